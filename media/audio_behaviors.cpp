// The audio meter and audio scope behaviors (see audio_behaviors.h). Timers run on the page's
// thread and find their behavior through the timer's data, checked against the live behavior
// records; painting happens on a device context over a copy of the element's part of the view.
#include "media/audio_behaviors.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/timers.h"
#include "media/call_media.h"
#include "media/media_container.h"
#include "media/radio_player.h"
#include "media/sound_buffer.h"
#include "media/sound_playback.h"
#include "platform/bstr.h"
#include "platform/gdi/gdi.h"
#include "platform/html/document/dom.h"
#include "platform/time.h"
#include "platform/variant.h"
#include "script/handles.h"
#include "sip/script/vyrsip_object.h"
#include "ui/behavior/behavior_extension.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/element_canvas.h"
#include "ui/behavior/painters.h"
#include "ui/image/draw.h"
#include "ui/image/image.h"
#include "ui/values/values.h"

namespace media {

using platform::ComPtr;
using vyr::ui::BehaviorExtension;
using vyr::ui::ElementCanvas;
using vyr::ui::ElementBehavior;

namespace {

// Shows sound on page elements, as a level bar (the meter) or as a drawn signal (the scope). Each
// is a behavior extension whose timer carries the ElementBehavior pointer; a tick invalidates the
// element, and Draw then paints it. The meter starts its timer when the document is ready and asks
// its source for a level at each tick. The scope binds to its source's sample rings in Reload and
// starts its timer only on the script call VYRPlay. Both find their source through SourceOf, which
// accepts a call, a sound handle or a radio's scope number.
constexpr int32_t kAudioMeterType = 600021;
constexpr int32_t kAudioScopeType = 600022;

// A value the element holds under `name`: a script property (an object the page put there),
// else its attribute or style text. False when it has none.
bool ElementValue(ElementBehavior& behavior, const char16_t* name, VARIANT* out) {
  // The output is initialised before the first exit, so it is valid even on false. On true the
  // caller owns the value and must clear it.
  VariantInit(out);
  ComPtr<IDispatch> element;
  if (!behavior.Element(&element)) return false;
  ComPtr<IDispatchEx> ex;
  if (SUCCEEDED(element->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(ex.Out()))) && ex) {
    BSTR n = SysAllocString(name);
    DISPID id = DISPID_UNKNOWN;
    HRESULT hr = ex->GetDispID(n, fdexNameCaseSensitive, &id);
    SysFreeString(n);
    if (SUCCEEDED(hr)) {
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      // A property that exists but is empty or null does not count as a value; the search then
      // goes on to the attribute or style text.
      if (SUCCEEDED(ex->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr)) &&
          out->vt != VT_EMPTY && out->vt != VT_NULL) {
        return true;
      }
      // The rejected result is released here because the text below is written into the same
      // variant.
      VariantClear(out);
    }
  }
  std::string text;
  bool fromAttribute = false;
  if (!behavior.TextProperty(name, &text, &fromAttribute)) return false;
  platform::html::SetVariantText(out, text);
  return true;
}

int32_t ElementInteger(ElementBehavior& behavior, const char16_t* name) {
  VARIANT v, n;
  VariantInit(&n);
  if (!ElementValue(behavior, name, &v)) return 0;
  int32_t value = 0;
  // Text is converted too, so "120" gives 120. A value that does not convert leaves 0, the same
  // answer as a missing one.
  if (SUCCEEDED(VariantChangeType(&n, &v, 0, VT_I4))) value = n.lVal;
  VariantClear(&v);
  VariantClear(&n);
  return value;
}

std::string ElementText(ElementBehavior& behavior, const char16_t* name, const std::string& fallback) {
  std::string text;
  bool fromAttribute = false;
  // The fallback stands in only when the element has no such text.
  return behavior.TextProperty(name, &text, &fromAttribute) ? text : fallback;
}

// The object a meter or scope watches.
struct WatchedSource {
  // A call excludes the other members, since SourceOf looks for a sound handle only when the
  // object is no call. All stay empty when the element names no usable source.
  SIPTransactionHandle call;
  std::shared_ptr<SoundPlayback> playback;
  std::shared_ptr<SoundRecording> recording;
  std::shared_ptr<AudioRing> grabbed;  // a radio's grabbed sound, named by its scope handle
};

WatchedSource SourceOf(ElementBehavior& behavior, const char16_t* name) {
  WatchedSource source;
  VARIANT v;
  if (!ElementValue(behavior, name, &v)) return source;
  if (v.vt == VT_DISPATCH || v.vt == (VT_DISPATCH | VT_BYREF)) source.call = SIPTransactionHandleFromVariant(v);
  // Anything but an object is taken as a number, so a scope handle may also be written as
  // attribute text.
  if (v.vt != VT_DISPATCH && v.vt != (VT_DISPATCH | VT_BYREF)) {
    VARIANT number;
    VariantInit(&number);
    if (SUCCEEDED(VariantChangeType(&number, &v, 0, VT_UI4))) source.grabbed = GrabbedSoundOfScopeHandle(number.ulVal);
    VariantClear(&number);
  } else if (!source.call) {
    VYRHandleRef handle = VYRHandleFromVariant(v);
    if (handle) {
      // The static casts rely on the type constant given to the lookup: constant and cast type
      // must be changed together.
      source.playback = std::static_pointer_cast<SoundPlayback>(VYRHandleSharedRecord(handle, VYRHANDLE_SOUND_PLAYBACK));
      source.recording =
          std::static_pointer_cast<SoundRecording>(VYRHandleSharedRecord(handle, VYRHANDLE_SOUND_RECORDING));
    }
  }
  VariantClear(&v);
  return source;
}

// The sound object of a playing playback or a live recording; null otherwise.
std::shared_ptr<VYRAUDIO> AudioOf(const WatchedSource& source) {
  // The meter uses this check so that a stopped sound reads as no sound. The scope does not:
  // Reload binds to the audio whether or not it is playing.
  if (source.playback && source.playback->playing.load() != 0) return source.playback->audio;
  if (source.recording && source.recording->alive.load() != 0) return source.recording->audio;
  return nullptr;
}

uint32_t Premultiplied(uint32_t argb) {
  const uint32_t a = argb >> 24;
  // Adding 127 before dividing by 255 rounds to the nearest value. For 0x80FF0000 alpha is 128 and
  // red becomes (255 * 128 + 127) / 255 = 128, giving 0x80800000.
  auto scale = [a](uint32_t c) { return (c * a + 127) / 255; };
  return (a << 24) | (scale((argb >> 16) & 0xFF) << 16) | (scale((argb >> 8) & 0xFF) << 8) | scale(argb & 0xFF);
}

// An image the element names, loaded once per path; empty for no path or one that does not load.
struct ElementImage {
  std::string path;
  BitmapHandle image;
  bool Load(const std::string& wanted) {
    if (wanted != path) {
      // The path is remembered before the load, so an image that fails is not tried again at every
      // paint. It also means that a file changed under the same path is not read again.
      path = wanted;
      image = wanted.empty() ? BitmapHandle() : SKINLoadImage(wanted, 0, nullptr);
    }
    return Loaded();
  }
  bool Loaded() const { return image && image->handle != nullptr && image->width > 0 && image->height > 0; }
};

// Copies a block of an image (SRCCOPY) to the canvas.
void CopyImageBlock(HDC target, const ElementImage& image, int x, int y, int width, int height, int sourceX,
                    int sourceY) {
  if (!image.Loaded() || width <= 0 || height <= 0) return;
  HDC source = CreateCompatibleDC(nullptr);
  HGDIOBJ previous = SelectObject(source, image.image->handle);
  BitBlt(target, x, y, width, height, source, sourceX, sourceY, SRCCOPY);
  // The image must be deselected before the context goes, because the bitmap belongs to the
  // ElementImage and is selected again for the next block.
  SelectObject(source, previous);
  DeleteDC(source);
}

void FillColor(HDC dc, int left, int top, int right, int bottom, uint32_t color) {
  // Right and bottom are exclusive, so equal edges mean nothing to fill.
  if (right <= left || bottom <= top) return;
  RECT r{left, top, right, bottom};
  HBRUSH brush = CreateColorBrush(dc, color);
  FillRect(dc, &r, brush);
  DeleteObject(brush);
}

// ---- the meter ----------------------------------------------------------------------------

class AudioMeterExtension : public BehaviorExtension {
 public:
  // The timer holds a plain pointer to the behavior, so it is ended here as well as in Detach.
  ~AudioMeterExtension() override { VYRKillW32TimerRef(&state_.timer, nullptr); }

  void DocumentReady(ElementBehavior& behavior) override { Start(behavior); }
  void Detach(ElementBehavior&) override { VYRKillW32TimerRef(&state_.timer, nullptr); }
  bool Paints() const override { return true; }

  void Draw(ElementBehavior& behavior, uint32_t* pixels, int width, int height, int stride, int left, int top,
            int right, int bottom) override {
    // The look is read again at each paint, so changed colours, image or orientation show without
    // a restart. The interval is not: it is read only in Start.
    ReadBar(behavior);
    ElementCanvas canvas(pixels, width, height, stride, left, top, right, bottom);
    if (canvas.dc() == nullptr) return;
    PaintLevelBar(canvas.dc(), RECT{0, 0, canvas.width(), canvas.height()}, &bar_);
  }

  // Reads the interval and (re)starts the meter's one timer.
  void Start(ElementBehavior& behavior) {
    ReadBar(behavior);
    // The interval defaults to 100 ms; zero and negative values become 1.
    state_.interval = std::max(1, behavior.IntProperty(u"Interval", 100));
    // The old timer goes first, so a second Start does not leave two timers ticking for one meter.
    VYRKillW32TimerRef(&state_.timer, nullptr);
    state_.timer = VYRSetW32Timer(nullptr, 0, static_cast<UINT>(state_.interval), &TimerProc, &behavior);
  }

  void Tick(ElementBehavior& behavior) {
    const int32_t level = AudioMeterReadLevel(behavior);
    // An unchanged level causes no repaint, which keeps a silent meter from redrawing at every
    // interval.
    if (level == state_.level) return;
    state_.level = level;
    // The painter reads the level from bar_, while state_ keeps the copy that the next tick
    // compares with.
    bar_.level.store(level);
    ++state_.repaints;
    behavior.Invalidate();
  }

  const AudioMeterState& state() const { return state_; }

 private:
  static void TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    void* data = VYRGetW32TimerData(nullptr, id);
    // The pointer may outlive its behavior, so it is checked before it is cast or followed.
    if (!ElementBehavior::IsBehaviorRecord(data)) return;
    auto* behavior = static_cast<ElementBehavior*>(data);
    // The cast gives null when the behavior carries another kind of extension, and the tick is
    // then ignored.
    if (auto* meter = dynamic_cast<AudioMeterExtension*>(behavior->Extension())) meter->Tick(*behavior);
  }

  void ReadBar(ElementBehavior& behavior) {
    const std::string path = ElementText(behavior, u"ImagePath", "");
    if (image_.Load(path)) {
      bar_.image = image_.image;
    } else {
      // The former image is dropped, so a bar whose ImagePath was removed or no longer loads falls
      // back to its colour. Colour and corner size are read only in this case.
      bar_.image = BitmapHandle();
      bar_.barColor = ParseColorValue(ElementText(behavior, u"BarColor", "FFFFFFFF"));
      bar_.cornerSize = behavior.IntProperty(u"BarRoundCorners", 0);
    }
    bar_.orientation = LevelBarOrientation(ElementText(behavior, u"Orientation", ""));
    // The word is matched in lower case anywhere in the text, so it may stand among other flags.
    bar_.flags = ElementText(behavior, u"Flags", "").find("transparent") != std::string::npos ? 1 : 0;
  }

  AudioMeterState state_;
  LevelBar bar_;
  ElementImage image_;
};

// ---- the scope ----------------------------------------------------------------------------

class AudioScopeExtension : public BehaviorExtension {
 public:
  ~AudioScopeExtension() override { VYRKillW32TimerRef(&timer_, nullptr); }

  void DocumentReady(ElementBehavior& behavior) override { Reload(behavior); }
  void Detach(ElementBehavior&) override {
    VYRKillW32TimerRef(&timer_, nullptr);
    // The scope object is shared through AudioScopeOf and may live on after the element, so its
    // sound source is released here explicitly.
    scope_->BindSource({});
  }
  bool Paints() const override { return true; }

  HRESULT GetDispID(const std::u16string& name, DISPID* id) override {
    // Names are compared exactly, including case.
    if (name == u"VYRPlay") *id = kScopeVYRPlay;
    else if (name == u"VYRStop") *id = kScopeVYRStop;
    else return DISP_E_UNKNOWNNAME;
    return S_OK;
  }
  const char16_t* MemberName(DISPID id) override {
    return id == kScopeVYRPlay ? u"VYRPlay" : id == kScopeVYRStop ? u"VYRStop" : nullptr;
  }
  HRESULT Invoke(ElementBehavior& behavior, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) override {
    if (id != kScopeVYRPlay && id != kScopeVYRStop) return DISP_E_MEMBERNOTFOUND;
    // A method read as a property is not a value: script then gets a function that calls it.
    if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    if (params != nullptr && params->cArgs != 0) return DISP_E_BADPARAMCOUNT;
    if (id == kScopeVYRPlay) {
      // Each play reads the properties and the source again, so changes made by the page since the
      // last one take effect. Without an element nothing starts.
      if (Reload(behavior)) {
        // Playing twice replaces the timer, which also applies a changed refresh interval.
        VYRKillW32TimerRef(&timer_, nullptr);
        timer_ = VYRSetW32Timer(nullptr, 0, static_cast<UINT>(std::max(1, scope_->properties().refreshInterval)),
                                &TimerProc, &behavior);
        scope_->Play();
      }
    } else if (!scope_->Stop()) {
      // The timer ends only when Stop returns false. When it returns true the ticks go on, and so
      // do Refresh and the repaints.
      VYRKillW32TimerRef(&timer_, nullptr);
    }
    if (result != nullptr) VariantInit(result);
    return S_OK;
  }

  void Draw(ElementBehavior&, uint32_t* pixels, int width, int height, int stride, int left, int top, int right,
            int bottom) override {
    ElementCanvas canvas(pixels, width, height, stride, left, top, right, bottom);
    if (canvas.dc() == nullptr) return;
    const int32_t w = canvas.width(), h = canvas.height();
    // The scope decides what to draw and returns a list, which is carried out in order, so later
    // entries cover earlier ones. It is told which images are loaded, and gets a peak width of 0
    // when there is no peak image.
    const std::vector<ScopeDraw> list =
        scope_->Paint(w, h, h, GetTickCount(), back_.Loaded(), power_.Loaded(), peak_.Loaded(),
                      peak_.Loaded() ? peak_.image->width : 0);
    const int32_t lineSize = std::max(1, scope_->properties().lineSize);
    for (const ScopeDraw& d : list) {
      switch (d.kind) {
        case ScopeDraw::kTileBackground:
          // Tiles at the right and bottom edges are cut to fit: a width of 250 with an image 100
          // wide gives blocks of 100, 100 and 50. The steps need a loaded image, whose width and
          // height are above zero.
          for (int y = 0; y < h; y += back_.image->height) {
            for (int x = 0; x < w; x += back_.image->width) {
              CopyImageBlock(canvas.dc(), back_, x, y, std::min(back_.image->width, w - x),
                             std::min(back_.image->height, h - y), 0, 0);
            }
          }
          break;
        case ScopeDraw::kFillBar:
        case ScopeDraw::kFillPeak:
          FillColor(canvas.dc(), d.left, d.top, d.right, d.bottom, d.color);
          break;
        case ScopeDraw::kCopyPower:
          // The source row selects the part of the image that matches the bar's place; columns
          // start at 0.
          CopyImageBlock(canvas.dc(), power_, d.left, d.top, d.right - d.left, d.bottom - d.top, 0, d.sourceRow);
          break;
        case ScopeDraw::kCopyPeak:
          CopyImageBlock(canvas.dc(), peak_, d.left, d.top, d.right - d.left, d.bottom - d.top, 0, d.sourceRow);
          break;
        case ScopeDraw::kPolyline:
          // Each segment joins a point to the one before it, so the loop starts at 1 and a list of
          // one point draws nothing.
          for (size_t i = 1; i < d.points.size(); ++i) {
            canvas.Line(d.points[i - 1].first, d.points[i - 1].second, d.points[i].first, d.points[i].second, lineSize,
                        Premultiplied(d.color));
          }
          break;
      }
    }
  }

  // Reads the properties for the element's size, sizes the buffers and binds the source.
  bool Reload(ElementBehavior& behavior) {
    ComPtr<IDispatch> element;
    if (!behavior.Element(&element)) return false;
    // The size comes from the element's script properties; a missing one counts as 0 and is passed
    // on to the property reader.
    const int32_t width = ElementInteger(behavior, u"offsetWidth");
    const int32_t height = ElementInteger(behavior, u"offsetHeight");
    AudioScopeProperties p = ReadAudioScopeProperties(width, height, [&](std::string_view name) {
      std::string text;
      bool fromAttribute = false;
      const std::u16string wide = platform::html::Utf8ToUtf16(std::string(name));
      return behavior.TextProperty(wide.c_str(), &text, &fromAttribute) ? std::optional<std::string>(text)
                                                                        : std::nullopt;
    });
    // Clamping comes before the images and the buffers, so both use the corrected values.
    p = ClampAudioScopeProperties(p);
    back_.Load(p.backBitmap);
    power_.Load(p.powerBitmap);
    peak_.Load(p.peakBitmap);
    scope_->Allocate(p);
    const WatchedSource source = SourceOf(behavior, u"ASSourceData");
    // A call wins over a grabbed radio sound, and that over a playback or recording.
    if (source.call) {
      scope_->BindSource(ScopeRingsOf(CallMediaFor(source.call), p.sourceType));
    } else if (source.grabbed) {
      scope_->BindSource({source.grabbed});
    } else {
      std::shared_ptr<VYRAUDIO> audio =
          source.playback ? source.playback->audio : source.recording ? source.recording->audio : nullptr;
      // With no source the audio is null, and binding it replaces what an earlier Reload had
      // bound. The result is still true, so a scope without a source can be started.
      scope_->BindSource(ScopeRingsOf(audio));
    }
    return true;
  }

  void Tick(ElementBehavior& behavior) {
    // New samples are taken in before the repaint is asked for. Unlike the meter, the scope
    // repaints at every tick.
    scope_->Refresh();
    behavior.Invalidate();
  }

  std::shared_ptr<AudioScope> scope() const { return scope_; }
  UINT_PTR timer() const { return timer_; }

 private:
  static void TimerProc(HWND, UINT, UINT_PTR id, DWORD) {
    void* data = VYRGetW32TimerData(nullptr, id);
    if (!ElementBehavior::IsBehaviorRecord(data)) return;
    auto* behavior = static_cast<ElementBehavior*>(data);
    if (auto* scope = dynamic_cast<AudioScopeExtension*>(behavior->Extension())) scope->Tick(*behavior);
  }

  std::shared_ptr<AudioScope> scope_ = std::make_shared<AudioScope>();
  UINT_PTR timer_ = 0;
  ElementImage back_, power_, peak_;
};

std::unique_ptr<BehaviorExtension> MakeMeter() { return std::make_unique<AudioMeterExtension>(); }
std::unique_ptr<BehaviorExtension> MakeScope() { return std::make_unique<AudioScopeExtension>(); }

}  // namespace

void InstallAudioBehaviors() {
  // The type number is tied to a factory, so each element with this behavior gets an extension,
  // and thus a timer, of its own.
  vyr::ui::RegisterBehaviorExtension(kAudioMeterType, &MakeMeter);
  vyr::ui::RegisterBehaviorExtension(kAudioScopeType, &MakeScope);
}

int32_t AudioMeterReadLevel(ElementBehavior& behavior) {
  ComPtr<IDispatch> element;
  if (!behavior.Element(&element)) return 0;
  // The level stays 0 when the source is a call for which no media is found.
  int32_t level = 0;
  const WatchedSource source = SourceOf(behavior, u"SourceData");
  if (source.call) {
    std::shared_ptr<CallMedia> media = FindCallMedia(source.call.get());
    if (media) {
      MediaContainer& container = MediaContainerOfCall(*source.call);
      // Both the input and output levels are read; SourceType, "BOTH" when not given, tells the
      // helper how to use them.
      level = AudioMeterCallLevel(ElementText(behavior, u"SourceType", "BOTH"),
                                  SIPGetSpeechInputLevel(media->channel, container),
                                  SIPGetSpeechOutputLevel(media->channel, container));
    }
  } else {
    // A stopped playback or a dead recording arrives here as a null audio object.
    level = AudioMeterLevelOf(AudioOf(source).get());
  }
  // A page may pin the meter to a value of its own.
  return behavior.IntProperty(u"Level", level);
}

const AudioMeterState* AudioMeterStateOf(ElementBehavior& behavior) {
  auto* meter = dynamic_cast<AudioMeterExtension*>(behavior.Extension());
  // The pointer leads into the extension itself, so it must not be kept longer than the behavior's
  // extension lives. It is null for other behaviors.
  return meter != nullptr ? &meter->state() : nullptr;
}

std::shared_ptr<AudioScope> AudioScopeOf(ElementBehavior& behavior) {
  auto* scope = dynamic_cast<AudioScopeExtension*>(behavior.Extension());
  // The caller shares ownership and may keep the scope after the element is gone, though Detach
  // will have unbound its source.
  return scope != nullptr ? scope->scope() : nullptr;
}

UINT_PTR AudioScopeTimerOf(ElementBehavior& behavior) {
  auto* scope = dynamic_cast<AudioScopeExtension*>(behavior.Extension());
  // Zero is also the answer for a behavior that is no scope, and for a scope that has not been
  // played yet.
  return scope != nullptr ? scope->timer() : 0;
}

}  // namespace media
