// The container object "VYRIBC" of real containers, from their pages' script: the document and
// browser properties, navigation through "LocationURL", the window's state, printing and zoom,
// screenshots written as BMP files, "RegisterObject", the stored audio switches, the container's
// own voice engine and the thread object of the containers that run script threads.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/container.h"
#include "host_fixture.h"
#include "media/container_voice_engine.h"
#include "platform/audio/file_backend.h"
#include "platform/html/document/dom.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/browser_methods.h"
#include "services/container_object.h"
#include "services/vyrcc_object.h"

namespace {

using vyr::host::BrowserContainer;

class ContainerObjectPageTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    VYRIBCInstall();
    // As at start-up: each container has its script object, which its pages' calls name.
    vyr::services::VYRCCInstallScriptObject();
    Write("app/main.html", "<html><head><title>Main</title><style>body { margin: 0; background: #ff0000; }</style>"
                           "</head><body><div id='d'>main</div></body></html>");
    Write("app/other.html", "<html><head><title>Other</title></head><body>other</body></html>");
    Write("app/untitled.html", "<html><body>no title</body></html>");
    UseFolder();
  }

  static std::string Run(BrowserContainer* c, const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = c->CurrentDocument()->Engine()->ExecScript(u"(function () { try { return String((" + code +
                                                                u")); } catch (e) { return 'throws'; } })()",
                                                            u"JScript", &v);
    std::string text = hr == S_OK ? platform::html::VariantText(v) : "failed";
    VariantClear(&v);
    return text;
  }
  static void Publish(BrowserContainer* page, BrowserContainer* target, const char16_t* name) {
    IDispatch* ibc = VYRCreateIBCObject(VYRScriptContainerFromWindow(target->Window()));
    ASSERT_NE(ibc, nullptr);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = ibc;
    page->CurrentDocument()->Engine()->SetGlobal(name, v);
    VariantClear(&v);
  }
  static void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
};

TEST_F(ContainerObjectPageTest, MemberAnswers) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR | vyr::host::WB_ALLOWSRENAVIGATION);
  BrowserContainer* child =
      BrowserContainer::Create("child", vyr::host::WB_ALLOWSVYR | vyr::host::WB_ALLOWSRENAVIGATION, app);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  ASSERT_EQ(child->Navigate("vyr:/untitled.html"), S_OK);
  Publish(app, app, u"ibc");
  Publish(app, app, u"same");
  Publish(app, child, u"kid");
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"ibc.URL", "vyr:/main.html"},
      {u"ibc.NameProp", "Main"},
      {u"kid.NameProp", "untitled.html"},
      {u"ibc.LocationName", "Main"},
      {u"ibc.LocationURL", "vyr:/main.html"},
      {u"kid.LocationURL", "vyr:/untitled.html"},
      {u"ibc.Protocol", "VYR Protocol"},
      {u"ibc.Domain", ""},
      {u"ibc.MIMEType", "text/html"},
      {u"ibc.Security", "This type of document does not have a security certificate."},
      {u"[ibc.IsTopLevel, kid.IsTopLevel]", "true,false"},
      {u"[ibc.IsBusy, ibc.IsBrowser, ibc.IsDropTarget, ibc.IsDocumentComplete]", "false,false,false,true"},
      {u"ibc.IsChild", "false"},
      // A top-level container's window takes no focus from script.
      {u"ibc.SetFocus()", "false"},
      {u"ibc.SetFocus(1)", "false"},
      {u"ibc.URL = 'x'", "throws"},
      // Stored values, shared by every object of the container.
      {u"[ibc.Zoom, ibc.OnMouseMoveEvent, ibc.MuteMicrophone, ibc.MuteSpeaker, ibc.SetDefaultStateSet === '']",
       "0,false,false,false,true"},
      {u"ibc.Zoom = 150, ibc.OnMouseMoveEvent = true, ibc.MuteMicrophone = true, ibc.SetDefaultStateSet = 'compact',"
       u" ibc.SetMaximizedStateSet = 'wide', [same.Zoom, same.OnMouseMoveEvent, same.MuteMicrophone,"
       u" same.MuteSpeaker, same.SetDefaultStateSet, same.SetMaximizedStateSet]",
       "150,true,true,false,compact,wide"},
      {u"[kid.Zoom, kid.MuteMicrophone, kid.SetDefaultStateSet === '']", "0,false,true"},
      {u"ibc.MuteMicrophone = false, ibc.MuteMicrophone", "false"},
      // No voice engine of the container's own: the volumes read -1 and ignore writes.
      {u"ibc.MicrophoneVolume = 50, ibc.SpeakerVolume = 80, [ibc.MicrophoneVolume, ibc.SpeakerVolume]", "-1,-1"},
      // Without the media library's audio hooks no engine can be opened.
      {u"ibc.OpenAudioDevice()", "false"},
      {u"ibc.MicrophoneVolume", "-1"},
      // Printing is handed to the browser (and its host) after the script returned.
      {u"[ibc.Print(), ibc.ShowPrintPreview(), ibc.ShowPageSetup()]", "true,true,true"},
      // Objects put into the page's script.
      {u"ibc.RegisterObject('kidObject', kid)", "true"},
      {u"kidObject.Id == kid.Id && kidObject.LocationURL", "vyr:/untitled.html"},
      {u"ibc.RegisterObject('plain', {})", "false"},
      {u"ibc.RegisterObject('plain', 7)", "false"},
      {u"ibc.RegisterObject('lone')", "throws"},
      {u"typeof plain", "undefined"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Run(app, k.code), k.answer) << std::string(k.code, k.code + std::char_traits<char16_t>::length(k.code));
  }
  Pump();
  child->Destroy();
  app->Destroy();
}

TEST_F(ContainerObjectPageTest, LocationUrlNavigatesAfterTheScriptAndKeepsTheRenavigationRule) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR | vyr::host::WB_ALLOWSRENAVIGATION);
  BrowserContainer* locked = BrowserContainer::Create("locked", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  ASSERT_EQ(locked->Navigate("vyr:/main.html"), S_OK);
  Publish(app, app, u"ibc");
  Publish(app, locked, u"lockedIbc");
  // The page writes its own container's address: its script runs on, the page changes after.
  EXPECT_EQ(Run(app, u"ibc.LocationURL = '  vyr:/other.html  ', document.title"), "Main");
  EXPECT_EQ(app->Browser().LocationURL(), "vyr:/main.html");
  Pump();
  EXPECT_EQ(app->Browser().LocationURL(), "vyr:/other.html");
  Publish(app, locked, u"lockedIbc");
  EXPECT_EQ(Run(app, u"lockedIbc.LocationURL = 'vyr:/other.html', lockedIbc.LocationURL"), "vyr:/main.html");
  Pump();
  EXPECT_EQ(locked->Browser().LocationURL(), "vyr:/main.html");
  // A put result is the member's own: true when the navigation is on its way.
  IDispatch* ibc = VYRCreateIBCObject(VYRScriptContainerFromWindow(app->Window()));
  IDispatchEx* ex = nullptr;
  ibc->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex));
  struct Put {
    const char* url;
    bool accepted;
  } puts[] = {{"vyr:/main.html", true}, {"   ", false}, {"", false}};
  for (const Put& p : puts) {
    VARIANT value, result;
    VariantInit(&value);
    VariantInit(&result);
    VariantFromString(&value, p.url);
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS params{&value, &named, 1, 1};
    IServiceProvider* page = app->CurrentDocument()->Engine()->Caller();
    EXPECT_EQ(ex->InvokeEx(VYRIBC_LOCATIONURL, 0, DISPATCH_PROPERTYPUT, &params, &result, nullptr, page), S_OK);
    EXPECT_EQ(result.vt, VT_BOOL) << p.url;
    EXPECT_EQ(result.boolVal != 0, p.accepted) << p.url;
    // Without a page calling, nothing is written.
    EXPECT_EQ(ex->InvokeEx(VYRIBC_LOCATIONURL, 0, DISPATCH_PROPERTYPUT, &params, &result, nullptr, nullptr),
              DISP_E_EXCEPTION);
    VariantClear(&value);
  }
  Pump();
  EXPECT_EQ(app->Browser().LocationURL(), "vyr:/main.html");
  // A page of another container has no script of the target's to wait for: the target moves
  // while the writing script runs.
  BrowserContainer* moved = BrowserContainer::Create("moved", vyr::host::WB_ALLOWSVYR | vyr::host::WB_ALLOWSRENAVIGATION);
  ASSERT_EQ(moved->Navigate("vyr:/main.html"), S_OK);
  Publish(app, moved, u"movedIbc");
  EXPECT_EQ(Run(app, u"movedIbc.LocationURL = 'vyr:/other.html', movedIbc.LocationURL"), "vyr:/other.html");
  EXPECT_EQ(app->Browser().LocationURL(), "vyr:/main.html");
  ex->Release();
  ibc->Release();
  moved->Destroy();
  locked->Destroy();
  app->Destroy();
}

TEST_F(ContainerObjectPageTest, OpenAudioDeviceGivesTheContainerItsOwnEngine) {
  // Sound devices without sound hardware, whatever the machine has.
  platform::audio::FileBackend devices;
  platform::audio::SetBackend(&devices);
  VYRIBCSetAudioDeviceHooks({media::OpenContainerVoiceEngine, media::CloseContainerVoiceEngine,
                             media::ContainerMicrophoneVolume, media::SetContainerMicrophoneVolume,
                             media::ContainerSpeakerVolume, media::SetContainerSpeakerVolume});
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  BrowserContainer* child = BrowserContainer::Create("child", vyr::host::WB_ALLOWSVYR, app);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  ASSERT_EQ(child->Navigate("vyr:/untitled.html"), S_OK);
  Publish(app, app, u"ibc");
  Publish(app, app, u"same");
  Publish(app, child, u"kid");
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"[ibc.MicrophoneVolume, ibc.SpeakerVolume]", "-1,-1"},
      {u"ibc.OpenAudioDevice()", "true"},
      // Percent of the engine's 0..255 scale, fractions dropped both ways; the speaker goes
      // above 100 as gain, a negative percent is silence.
      {u"ibc.SpeakerVolume = 50, same.SpeakerVolume", "49"},
      {u"ibc.SpeakerVolume = 100, ibc.SpeakerVolume", "100"},
      {u"ibc.SpeakerVolume = 150, ibc.SpeakerVolume", "149"},
      {u"ibc.SpeakerVolume = -5, ibc.SpeakerVolume", "0"},
      {u"ibc.MicrophoneVolume = 40, ibc.MicrophoneVolume", "40"},
      {u"ibc.MicrophoneVolume = 100, ibc.MicrophoneVolume", "100"},
      // The engine is the container's own: another container still has none.
      {u"kid.MicrophoneVolume = 30, [kid.MicrophoneVolume, kid.SpeakerVolume]", "-1,-1"},
      // Opening again replaces the engine: the speaker volume set through the old one is gone.
      {u"ibc.SpeakerVolume = 20, ibc.OpenAudioDevice()", "true"},
      {u"ibc.SpeakerVolume == 19", "false"},
      {u"kid.OpenAudioDevice(), kid.SpeakerVolume = 60, [kid.SpeakerVolume, ibc.SpeakerVolume == 60]", "60,false"},
      {u"ibc.OpenAudioDevice = 1", "throws"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Run(app, k.code), k.answer) << std::string(k.code, k.code + std::char_traits<char16_t>::length(k.code));
  }
  // A container that goes takes its engine with it; its objects answer no more.
  child->Destroy();
  EXPECT_EQ(Run(app, u"kid.SpeakerVolume"), "throws");
  EXPECT_EQ(Run(app, u"ibc.SpeakerVolume = 80, ibc.SpeakerVolume"), "80");
  app->Destroy();
  VYRIBCSetAudioDeviceHooks({});
  platform::audio::SetBackend(nullptr);
}

// The thread library's answer in the test: the "VYRIBC" object of one container stands for the
// thread object of another.
uint32_t gThreadContainer = 0;
VYRContainerRef gThreadObjectOf;
IDispatch* ThreadObjectOf(uint32_t containerId) {
  return containerId == gThreadContainer ? VYRCreateIBCObject(gThreadObjectOf) : nullptr;
}

TEST_F(ContainerObjectPageTest, ThreadObjectOnlyForTheContainersOfScriptThreads) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  BrowserContainer* worker = BrowserContainer::Create("worker", vyr::host::WB_ALLOWSVYR | VYRIBC_WB_PROTECTED);
  BrowserContainer* idle = BrowserContainer::Create("idle", vyr::host::WB_ALLOWSVYR | VYRIBC_WB_PROTECTED);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  Publish(app, app, u"ibc");
  Publish(app, worker, u"worker");
  Publish(app, idle, u"idle");
  // Before the thread library names any: none for the thread's container, nothing for others.
  EXPECT_EQ(Run(app, u"[typeof ibc.ThreadObject, worker.ThreadObject === null]"), "undefined,true");
  gThreadContainer = VYRScriptContainerFromWindow(worker->Window())->id;
  gThreadObjectOf = VYRScriptContainerFromWindow(app->Window());
  VYRIBCSetThreadObjectLookup(ThreadObjectOf);
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"[typeof ibc.ThreadObject, worker.ThreadObject.Id == ibc.Id, idle.ThreadObject === null]",
       "undefined,true,true"},
      {u"worker.ThreadObject = 1", "throws"},
      {u"worker.ThreadObject()", "throws"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Run(app, k.code), k.answer) << std::string(k.code, k.code + std::char_traits<char16_t>::length(k.code));
  }
  VYRIBCSetThreadObjectLookup(nullptr);
  gThreadObjectOf.reset();
  idle->Destroy();
  worker->Destroy();
  app->Destroy();
}

uint32_t Read32(const std::vector<unsigned char>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

TEST_F(ContainerObjectPageTest, ScreenshotsKeepTheAspectAndCutTheRest) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  app->CurrentDocument()->SetViewSize(400, 300);
  Publish(app, app, u"ibc");
  VARIANT path;
  VariantInit(&path);
  VariantFromString(&path, Win("shot.bmp").c_str());
  app->CurrentDocument()->Engine()->SetGlobal(u"shotPath", path);
  VariantClear(&path);
  VariantFromString(&path, Win("shot.png").c_str());
  app->CurrentDocument()->Engine()->SetGlobal(u"otherPath", path);
  VariantClear(&path);
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"ibc.TakeScreenshot(shotPath, 0, 50)", "false"},
      {u"ibc.TakeScreenshot(shotPath, 200, -1)", "false"},
      {u"ibc.TakeScreenshot(shotPath, 200)", "throws"},
      {u"ibc.TakeScreenshot(otherPath, 20, 20)", "true"},
      {u"ibc.TakeScreenshot(shotPath, 200, 50)", "true"},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(Run(app, k.code), k.answer) << std::string(k.code, k.code + std::char_traits<char16_t>::length(k.code));
  }
  // Only BMP files are written.
  EXPECT_FALSE(std::filesystem::exists(root_ / "shot.png"));
  std::ifstream in(root_ / "shot.bmp", std::ios::binary);
  std::vector<unsigned char> bmp((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  ASSERT_EQ(bmp.size(), 54u + 200u * 50u * 4u);
  EXPECT_EQ(bmp[0], 'B');
  EXPECT_EQ(bmp[1], 'M');
  EXPECT_EQ(Read32(bmp, 2), bmp.size());
  EXPECT_EQ(Read32(bmp, 10), 54u);
  EXPECT_EQ(Read32(bmp, 18), 200u);
  EXPECT_EQ(Read32(bmp, 22), 50u);
  EXPECT_EQ(bmp[28], 32);
  // The 200 x 150 drawing of the page is cut to the canvas: every row is the page's red.
  for (size_t at : {size_t{54}, size_t{54 + 4 * 199}, bmp.size() - 4, size_t{54 + 4 * (200 * 25 + 100)}}) {
    EXPECT_EQ(Read32(bmp, at), 0xFFFF0000u) << at;
  }
  app->Destroy();
}

}  // namespace
