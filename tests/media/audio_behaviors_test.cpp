// The audio meter and audio scope behaviors on a real page: the page's elements get them from
// the behavior host, script hands them a sound object, their window timers (driven by an
// injected clock) refresh the level and the scope's samples, and the page's painting shows the
// bar and the trace inside the elements' boxes.
#include <gtest/gtest.h>

#include <cmath>
#include <memory>
#include <vector>

#include "core/timers.h"
#include "media/audio_behaviors.h"
#include "media/sound_buffer.h"
#include "media/radio_player.h"
#include "media/sound_playback.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/user.h"
#include "script/handles.h"
#include "ui/behavior/element_behavior.h"

namespace media {
namespace {

using platform::html::Document;
using vyr::ui::BehaviorFactory;
using vyr::ui::ElementBehavior;

// Loads small pages whose element carries an audio behavior, feeds that behavior from a sound
// object or a radio's handle number, and checks its state and the rendered pixels. Load() builds
// the page and returns the behavior, GiveSound() puts a sound into script as the global "sound",
// Eval() runs script against the element, and Advance() moves the manual clock and dispatches the
// timers that came due. Render() then paints into a buffer that At() and CountColor() examine.
// Nothing refreshes unless Advance() is called, so each test decides exactly how many refreshes
// happen.
constexpr int kViewWidth = 200, kViewHeight = 120;

// Owns the clock, its override and the document for one test. Teardown order matters: behaviors
// are detached and the document goes while the overridden clock is still in force, and the
// override goes before the clock it points to.
class AudioBehaviorPage : public ::testing::Test {
 protected:
  void SetUp() override {
    InstallAudioBehaviors();
    clock_ = std::make_unique<platform::ManualClock>(1000);
    override_ = std::make_unique<platform::ScopedClockOverride>(clock_.get());
  }
  void TearDown() override {
    // A test may have dropped its document already, as the painting test does after each case, so
    // doc_ can be null here.
    if (doc_) doc_->DetachBehaviors(doc_->Root());
    doc_.reset();
    override_.reset();
  }

  // Loads a page with one behavior element; the behavior made.
  std::vector<ElementBehavior*> Load(const std::string& body) {
    auto* factory = new BehaviorFactory(vyr::ui::kWindowFlagAllowsVyr, nullptr);
    doc_ = Document::Parse("<html><body style='margin:0'>" + body + "</body></html>", "vyr:/app/index.html");
    doc_->SetBehaviorFactory(factory);
    std::vector<ElementBehavior*> made;
    doc_->AttachBehaviors();
    // One entry only: the behavior created last. It is read before Release gives up this
    // function's reference to the factory.
    made.push_back(factory->LastCreated());
    factory->Release();
    doc_->SetViewSize(kViewWidth, kViewHeight);
    doc_->RunScripts();
    doc_->DocumentReady();
    return made;
  }

  // Returns the script result as text, or "error" when execution fails, which lets a test expect a
  // refused call. The variant is cleared on both paths.
  std::string Eval(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = doc_->Engine()->ExecScript(code, u"", &v);
    std::string s = SUCCEEDED(hr) ? platform::html::VariantText(v) : "error";
    VariantClear(&v);
    return s;
  }

  // Hands script a handle object of a playing sound whose audio object is `audio`.
  std::shared_ptr<SoundPlayback> GiveSound(const std::shared_ptr<VYRAUDIO>& audio) {
    auto playback = std::make_shared<SoundPlayback>();
    playback->playing = 1;
    playback->audio = audio;
    CVYRDispatchEx* object = VYRCreateSharedHandleObject(nullptr, VYRHANDLE_SOUND_PLAYBACK, playback);
    EXPECT_NE(object, nullptr);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = reinterpret_cast<IDispatch*>(object);
    doc_->Engine()->SetGlobal(u"sound", v);
    // The variant only borrows the object's pointer and is not cleared, so this Release alone
    // gives up the reference from creation.
    object->Release();
    return playback;
  }

  // Runs the page thread's timers that are due after `ms` more milliseconds.
  void Advance(uint64_t ms) {
    // The clock moves before the messages are pumped, since due timers are found by the clock's
    // time. It then stands still, so the loop ends once the due timers have run.
    clock_->AdvanceMs(ms);
    MSG message;
    while (PeekMessageA(&message, nullptr, WM_TIMER, WM_TIMER, PM_REMOVE)) DispatchMessageA(&message);
  }

  std::vector<uint32_t> Render() {
    std::vector<uint32_t> pixels(static_cast<size_t>(kViewWidth) * kViewHeight, 0);
    doc_->Render(pixels.data(), kViewWidth, kViewHeight, kViewWidth * 4);
    return pixels;
  }
  static uint32_t At(const std::vector<uint32_t>& pixels, int x, int y) {
    // The mask drops the top byte, so colours compare by red, green and blue alone.
    return pixels[static_cast<size_t>(y) * kViewWidth + x] & 0xFFFFFFu;
  }
  // Pixels of exactly this colour inside the box and outside it.
  static std::pair<int, int> CountColor(const std::vector<uint32_t>& pixels, uint32_t rgb, int left, int top,
                                        int right, int bottom) {
    // The right and bottom edges are exclusive: a box from 10 to 110 holds the 100 columns 10 to
    // 109.
    int inside = 0, outside = 0;
    for (int y = 0; y < kViewHeight; ++y) {
      for (int x = 0; x < kViewWidth; ++x) {
        if (At(pixels, x, y) != rgb) continue;
        (x >= left && x < right && y >= top && y < bottom ? inside : outside)++;
      }
    }
    return {inside, outside};
  }

  // Declared before override_, which keeps a raw pointer to it; members are destroyed in reverse
  // order, so the clock goes last of the two.
  std::unique_ptr<platform::ManualClock> clock_;
  std::unique_ptr<platform::ScopedClockOverride> override_;
  std::unique_ptr<Document> doc_;
};

// Walks one meter through its sources of level in turn: the playing sound, a Level attribute that
// pins it, and a stopped sound. The repaint counter separates a timer tick from a real change of
// level.
TEST_F(AudioBehaviorPage, MeterShowsTheSoundLevelRepaintsOnlyOnChangeAndFollowsAPinnedLevel) {
  auto made = Load(
      "<div id='m' Interval='50' Orientation='leftright' BarColor='FFFF0000' "
      "style='behavior:url(#default#VYRAudioMeter);position:absolute;left:10px;top:10px;width:100px;height:20px'>"
      "</div>");
  ElementBehavior* meter = made.back();
  ASSERT_TRUE(ElementBehavior::IsBehaviorRecord(meter));
  const AudioMeterState* state = AudioMeterStateOf(*meter);
  ASSERT_NE(state, nullptr);
  EXPECT_NE(state->timer, 0u);
  EXPECT_EQ(state->interval, 50);

  auto audio = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
  // The level is cut to a whole number, not rounded, so 42.9 shows as 42.
  audio->meter.scaledPercent = 42.9;
  auto playback = GiveSound(audio);
  Eval(u"document.getElementById('m').SourceData = sound;");

  // 49 ms and then 1 ms make exactly the 50 ms of the Interval attribute, which shows that the
  // timer fires neither early nor late.
  Advance(49);
  EXPECT_EQ(state->level, 0) << "the timer is not due yet";
  Advance(1);
  EXPECT_EQ(state->level, 42);
  EXPECT_EQ(state->repaints, 1);
  Advance(50);
  EXPECT_EQ(state->repaints, 1) << "an unchanged level does not repaint";

  // The bar covers the level's share of the element from the left.
  auto pixels = Render();
  // 42 percent of the 100-pixel width is 42 columns, x = 10 to 51. Column 51 must be lit and
  // column 53 must not; column 52, right at the edge, is left unchecked.
  EXPECT_EQ(At(pixels, 10, 20), 0xFF0000u);
  EXPECT_EQ(At(pixels, 10 + 41, 20), 0xFF0000u);
  EXPECT_NE(At(pixels, 10 + 43, 20), 0xFF0000u);
  EXPECT_EQ(CountColor(pixels, 0xFF0000, 10, 10, 110, 30).second, 0);

  Eval(u"document.getElementById('m').setAttribute('Level', '77');");
  Advance(50);
  EXPECT_EQ(state->level, 77) << "a pinned level wins over the source";
  // The second repaint in all: one for the change from 0 to 42, one for 42 to 77.
  EXPECT_EQ(state->repaints, 2);

  // The pin has to go first, otherwise the level would stay 77 whatever the sound does.
  Eval(u"document.getElementById('m').removeAttribute('Level');");
  playback->playing = 0;
  Advance(50);
  EXPECT_EQ(state->level, 0) << "a sound that stopped shows nothing";

  // Detached, the meter's timer is gone.
  const size_t timers = VYRW32TimerCount();
  // The count is compared with the one taken just before, so timers other than the meter's do not
  // matter.
  doc_->DetachBehaviors(doc_->Root());
  EXPECT_EQ(VYRW32TimerCount(), timers - 1);
}

TEST_F(AudioBehaviorPage, ScopeRunsBetweenPlayAndItsMatchingStop) {
  auto made = Load(
      "<div id='s' style='behavior:url(#default#VYRAudioScope);position:absolute;left:0;top:0;width:64px;"
      "height:40px'></div>");
  ElementBehavior* scopeBehavior = made.back();
  std::shared_ptr<AudioScope> scope = AudioScopeOf(*scopeBehavior);
  ASSERT_NE(scope, nullptr);
  // Defaults at 8000 Hz: 80 bytes rounded up to 128, a 64-point transform.
  EXPECT_EQ(scope->properties().sampleWidth, 128);
  EXPECT_EQ(scope->fftSize(), 64);
  // The bars default to the element's width in pixels, 64 here.
  EXPECT_EQ(scope->properties().bars, 64);

  // After each step the timer must exist exactly while the count is above zero. The second VYRPlay
  // therefore needs a second VYRStop, and the surplus VYRStop at the end leaves the count at 0.
  struct Step { const char16_t* code; int32_t running; bool timer; };
  const Step steps[] = {
      {u"s.VYRPlay()", 1, true}, {u"s.VYRPlay()", 2, true}, {u"s.VYRStop()", 1, true},
      {u"s.VYRStop()", 0, false}, {u"s.VYRStop()", 0, false},
  };
  Eval(u"var s = document.getElementById('s');");
  for (const Step& step : steps) {
    EXPECT_NE(Eval(step.code), "error");
    EXPECT_EQ(scope->running(), step.running) << platform::html::Utf16ToUtf8(step.code);
    EXPECT_EQ(AudioScopeTimerOf(*scopeBehavior) != 0, step.timer) << platform::html::Utf16ToUtf8(step.code);
  }
  EXPECT_EQ(Eval(u"s.VYRPlay(1)"), "error") << "VYRPlay takes no arguments";
  EXPECT_EQ(scope->running(), 0);
}

// A 1 kHz tone at 8000 Hz, 16-bit mono, `bytes` long.
std::vector<uint8_t> Tone(size_t bytes) {
  // The samples are written low byte first. At 8000 Hz the 1 kHz tone repeats every 8 samples, so
  // 128 bytes hold 64 samples, or 8 full periods. An odd last byte stays 0.
  std::vector<uint8_t> out(bytes);
  for (size_t i = 0; i + 1 < bytes; i += 2) {
    const auto s = static_cast<int16_t>(20000 * std::sin(2 * 3.14159265358979 * 1000 * (i / 2) / 8000.0));
    out[i] = static_cast<uint8_t>(s & 0xFF);
    out[i + 1] = static_cast<uint8_t>((s >> 8) & 0xFF);
  }
  return out;
}

// Compares three renderings for each mode: before VYRPlay, after one refresh with sound, and after
// VYRStop. The trace colour may appear only in the middle one, and there only inside the element.
TEST_F(AudioBehaviorPage, ScopePaintsTheSoundInsideItsElementOnlyWhileRunning) {
  struct Case { const char* mode; uint32_t rgb; int minimumPixels; };
  const Case cases[] = {
      {"1", 0x00FF00, 40},  // oscilloscope trace
      {"0", 0x00FF00, 20},  // spectrum bars and peak marks
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    // 16 bars of 4 pixels fill the 64-pixel width exactly, so a bar drawn too far right would show
    // up in the outside count.
    auto made = Load(std::string("<div id='s' ASMode='") + c.mode +
                     "' ASColor='FF00FF00' ASRefreshInterval='40' ASWidth='16' ASBarWidth='4' "
                     "style='behavior:url(#default#VYRAudioScope);position:absolute;left:20px;top:30px;"
                     "width:64px;height:40px'></div>");
    auto audio = VYRAUDIO::Init(1, 8000, 16, -1, 1.0);
    GiveSound(audio);
    Eval(u"var s = document.getElementById('s'); s.ASSourceData = sound;");
    auto idle = Render();
    EXPECT_EQ(CountColor(idle, c.rgb, 0, 0, kViewWidth, kViewHeight).first, 0) << "nothing before VYRPlay";

    Eval(u"s.VYRPlay();");
    const std::vector<uint8_t> tone = Tone(128);
    audio->levelRing.Write(tone.data(), tone.size());
    // Exactly one refresh interval. A refresh consumes the ring, so a second one would replace the
    // tone with silence before it could be compared.
    Advance(40);
    std::shared_ptr<AudioScope> scope = AudioScopeOf(*made.back());
    EXPECT_EQ(scope->sampleBuffer(), tone) << "the refresh took the ring's samples";
    auto pixels = Render();
    // The element's box: left 20 plus width 64 gives 84, top 30 plus height 40 gives 70.
    auto [inside, outside] = CountColor(pixels, c.rgb, 20, 30, 84, 70);
    EXPECT_GE(inside, c.minimumPixels);
    EXPECT_EQ(outside, 0);

    Eval(u"s.VYRStop();");
    auto stopped = Render();
    EXPECT_EQ(CountColor(stopped, c.rgb, 0, 0, kViewWidth, kViewHeight).first, 0) << "stopped: background only";
    // The behaviors are detached before their document goes, as in TearDown, and the next case
    // then loads a fresh page.
    doc_->DetachBehaviors(doc_->Root());
    doc_.reset();
  }
}

// Here the source is a plain number that script can hold, not an object. The number does not keep
// the player alive, so the second half checks what a lookup gives once the player has gone.
TEST_F(AudioBehaviorPage, ScopeShowsARadiosGrabbedSoundThroughItsHandleNumber) {
  auto made = Load(
      "<div id='s' ASMode='1' style='behavior:url(#default#VYRAudioScope);position:absolute;left:0;top:0;"
      "width:64px;height:40px'></div>");
  auto player = std::make_unique<RadioPlayer>();
  const uint32_t handle = player->ScopeHandle();
  ASSERT_NE(handle, 0u);
  EXPECT_EQ(player->ScopeHandle(), handle) << "one handle for the player's life";
  // The lookup yields the player's own buffer, not a copy; that is why a write to Grabbed() below
  // reaches the scope.
  EXPECT_EQ(GrabbedSoundOfScopeHandle(handle).get(), &player->Grabbed());
  VARIANT number;
  VariantInit(&number);
  number.vt = VT_UI4;
  number.ulVal = handle;
  doc_->Engine()->SetGlobal(u"radioScope", number);
  Eval(u"var s = document.getElementById('s'); s.ASSourceData = radioScope; s.VYRPlay();");
  const std::vector<uint8_t> tone = Tone(128);
  player->Grabbed().Write(tone.data(), tone.size());
  Advance(40);
  std::shared_ptr<AudioScope> scope = AudioScopeOf(*made.back());
  EXPECT_EQ(scope->sampleBuffer(), tone) << "the refresh took the grabbed samples";

  // Gone with its player; numbers that were never a scope handle name nothing.
  player.reset();
  EXPECT_EQ(GrabbedSoundOfScopeHandle(handle), nullptr);
  EXPECT_EQ(GrabbedSoundOfScopeHandle(0), nullptr);
  // A live handle of another kind, so the lookup has to tell kinds of handle apart and cannot
  // accept a number just because it is a valid handle.
  HANDLE event = CreateEventW(nullptr, TRUE, FALSE, nullptr);
  EXPECT_EQ(GrabbedSoundOfScopeHandle(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(event))), nullptr);
  CloseHandle(event);
  // ASSourceData still holds the old number, so the scope starts again on a handle whose player is
  // gone.
  Eval(u"s.VYRStop(); s.VYRPlay();");
  EXPECT_EQ(scope->Refresh(), 0) << "a stale handle binds nothing";
  for (uint8_t b : scope->sampleBuffer()) EXPECT_EQ(b, 0);
}

}  // namespace
}  // namespace media
