// "VYRRadio" from the script of a real application page, over a recording player installed as
// the media library installs its own.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/container.h"
#include "host_fixture.h"
#include "platform/html/document/dom.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "services/radio_object.h"
#include "services/vyrcc_object.h"

namespace {

using vyr::host::BrowserContainer;

// What the player was asked; each test starts from a fresh one.
struct FakePlayer {
  // Holds transport calls and destroy in the order made; load, the volume hooks and scope leave no
  // entry here.
  std::vector<std::string> calls;
  std::string source;
  int32_t device = -1;
  int32_t volume = 0;
  // When set, load still records its source and device, then answers 0.
  bool refuseLoad = false;
};
// The hooks capture nothing and reach the running test's player through this pointer, so it must
// be set before a hook other than create runs.
FakePlayer* gPlayer = nullptr;
bool gCreateFails = false;

VYRRadioPlayerHooks FakeHooks() {
  VYRRadioPlayerHooks h;
  // The handle handed out is the fixture's own player, which is why destroy below only records the
  // call and frees nothing.
  h.create = []() -> void* { return gCreateFails ? nullptr : gPlayer; };
  h.destroy = [](void*) { gPlayer->calls.push_back("destroy"); };
  // The format is written only when the load succeeds. Its numbers agree with each other: 44100
  // samples × 2 channels × 2 bytes gives 176400 bytes per second.
  h.load = [](void*, const char* source, int32_t device, VYRRadioSoundFormat* format) {
    gPlayer->source = source;
    gPlayer->device = device;
    if (gPlayer->refuseLoad) return 0;
    *format = {2, 16, 44100, 176400};
    return 1;
  };
  h.run = [](void*) { return gPlayer->calls.push_back("run"), 1; };
  h.pause = [](void*) { return gPlayer->calls.push_back("pause"), 1; };
  h.stop = [](void*) { return gPlayer->calls.push_back("stop"), 1; };
  h.seek = [](void*, double seconds) { return gPlayer->calls.push_back("seek " + std::to_string(seconds)), 1; };
  // Stores the value as given, without limits, so the 100 a script reads after setting 250 is not
  // this player's doing.
  h.setVolume = [](void*, int32_t v) { return gPlayer->volume = v, 1; };
  h.getVolume = [](void*, int32_t* v) { return *v = gPlayer->volume, 1; };
  h.scope = [](void*) -> uint32_t { return 77; };
  return h;
}

class RadioObjectTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    vyr::services::VYRCCInstallScriptObject();
    VYRRadioRegisterScriptClass();
    gPlayer = &player_;
    gCreateFails = false;
    VYRRadioSetPlayerHooks(FakeHooks());
    Write("app/main.html", "<html><body>main</body></html>");
    UseFolder();
    app_ = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
    ASSERT_EQ(app_->Navigate("vyr:/main.html"), S_OK);
  }
  void TearDown() override {
    // The page goes first, while the hooks and gPlayer are still in place: a destroy hook running
    // after gPlayer is cleared would dereference null.
    app_->Destroy();
    VYRRadioSetPlayerHooks({});
    gPlayer = nullptr;
    HostFixture::TearDown();
  }
  // Evaluates one expression in the page and returns its text: "throws" for a script exception,
  // "failed" when ExecScript itself fails. The extra parentheses keep a comma expression a single
  // argument to String. Names assigned without var become globals, so a later Run can use them.
  std::string Run(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = app_->CurrentDocument()->Engine()->ExecScript(
        u"(function () { try { return String((" + code + u")); } catch (e) { return 'throws'; } })()", u"JScript", &v);
    std::string text = hr == S_OK ? platform::html::VariantText(v) : "failed";
    VariantClear(&v);
    // Dispatches what is queued on this thread before returning, so messages posted during one Run
    // are handled before the next.
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
    return text;
  }

  FakePlayer player_;
  BrowserContainer* app_ = nullptr;
};

// The rows run in order on one page and share r, l and seen, so moving or removing a row changes
// the answers of later ones.
TEST_F(RadioObjectTest, TransportStateVolumeAndPosition) {
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"r = new VYRRadio(), [r.Success, r.State === '']", "true,true"},
      {u"r.Load('http://127.0.0.1/stream')", "throws"},
      // Nothing loaded: the transport refuses, a position is still kept.
      {u"[r.Play().Success, r.Pause().Success, r.Stop().Success]", "false,false,false"},
      {u"r.Position = 12.5, r.Position", "12.5"},
      // The function hears the state text and the object itself, as one list.
      {u"seen = [], r.VYROnStateChange = function (args) { seen.push(args[0] + (args[1] === r)); return 8193; },"
       u" typeof r.VYROnStateChange", "function"},
      {u"l = r.Load('http://127.0.0.1/stream', 2), [l.Success, l.PCMChannels, l.PCMBitsPerSample,"
       u" l.PCMSamplesPerSecond, l.PCMBytesPerSecond]", "true,2,16,44100,176400"},
      {u"'[' + r.State + ']'", "[ loaded ]"},
      {u"r.Position = 12.5, r.Position", "12.5"},
      {u"r.Play().Success && '[' + r.State + ']'", "[ loaded playing ]"},
      {u"r.Pause().Success && '[' + r.State + ']'", "[ loaded paused ]"},
      {u"r.Stop().Success && '[' + r.State + ']|' + r.Position", "[ loaded ]|0"},
      {u"seen.join('|')", " loaded true| loaded playing true| loaded paused true| loaded true"},
      {u"r.Volume = 100, r.Volume", "100"},
      {u"r.Volume = 0, r.Volume", "0.001"},
      {u"r.Volume = 250, r.Volume", "100"},
      {u"r.Scope", "77"},
      {u"r.Close().Success && [r.State === '', r.Play().Success, r.Close().Success, r.Volume]", "true,false,false,-1"},
      {u"r.Play = 1", "throws"},
      {u"r.State()", "throws"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Run(k.code), k.answer) << std::string(k.code, k.code + std::char_traits<char16_t>::length(k.code));
  }
  EXPECT_EQ(player_.source, "http://127.0.0.1/stream");
  EXPECT_EQ(player_.device, 2);
  // The list is exact, so an extra call fails too. Position is set to 12.5 twice but gives one
  // seek, Stop and the first Close each give a stop and a seek to 0, and the second Close adds
  // nothing.
  EXPECT_EQ(player_.calls, (std::vector<std::string>{"seek 12.500000", "run", "pause", "stop", "seek 0.000000",
                                                    "stop", "seek 0.000000", "destroy"}));
}

TEST_F(RadioObjectTest, NoPlayerAndRefusedSource) {
  gCreateFails = true;
  EXPECT_EQ(Run(u"r = new VYRRadio(), [r.Success, r.Load('x', 0).Success, r.Play().Success, r.State === '',"
                u" r.Scope, r.Volume]"),
            "false,false,false,true,0,-1");
  // The second object gets a player, so Success is true, but its refused load leaves Play
  // answering false.
  gCreateFails = false;
  player_.refuseLoad = true;
  EXPECT_EQ(Run(u"r = new VYRRadio(), [r.Success, r.Load('missing.mp3', 0).Success, r.Play().Success]"),
            "true,false,false");
}

}  // namespace
