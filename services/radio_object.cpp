// "VYRRadio" (see radio_object.h).
#include "services/radio_object.h"

#include <cmath>
#include <mutex>
#include <string>

#include "core/runtime/variants.h"
#include "platform/variant.h"
#include "script/arguments.h"
#include "script/deliver.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/script_container.h"
#include "script/values.h"

namespace {

// Exposes an audio player, supplied as a table of hook functions, as a script object with methods,
// properties and a state-change callback. VYRRadioInvoke does everything by phase: constructing
// builds the payload and the player, destroying takes them down, and in between DISPIDs lead to
// Load, Transport or a property. The payload's state bits decide what is allowed: Play, Pause and
// Stop need a successful Load first. After a successful change the callback fires before the
// return object is built.
constexpr int kNamespaceOrder = 17;
// The playing and paused bits exclude one another and occur only together with the loaded bit.
constexpr uint32_t kLoaded = 0x1;
constexpr uint32_t kPlaying = 0x2;
constexpr uint32_t kPaused = 0x4;

std::mutex gHooksLock;
VYRRadioPlayerHooks& Hooks() {
  static VYRRadioPlayerHooks hooks;
  return hooks;
}
// Returns a copy, so hooks are called without the lock and a player keeps its own set when other
// hooks are installed later.
VYRRadioPlayerHooks CurrentHooks() {
  std::lock_guard<std::mutex> guard(gHooksLock);
  return Hooks();
}

struct Payload {
  std::string source;
  int32_t device = 0;
  VYRRadioPlayerHooks hooks;  // the player's own, taken when it was made
  // Made only in the constructing pass. After Close it stays null, and later Load, Play, Pause and
  // Stop calls answer failure.
  void* player = nullptr;
  uint32_t state = 0;
  // The last value written by script, or 0 after a successful Stop; it is not read back from the
  // player.
  double position = 0;
  DWORD handler = 0;  // interface table cookie of the state-change function
};

// Counts positional arguments only, and a missing parameter block counts as none.
UINT ArgCount(const DISPPARAMS* params) { return params ? params->cArgs - params->cNamedArgs : 0; }
// COM stores arguments in reverse: with two of them, index 0 reads rgvarg[1]. Check the count
// first, since the index is not tested here.
const VARIANT& Arg(const DISPPARAMS* params, UINT index) { return params->rgvarg[params->cArgs - 1 - index]; }

Payload* PayloadOf(CVYRDispatchEx* object) {
  return object && object->methodHandler == VYRRadioInvoke ? static_cast<Payload*>(object->payload) : nullptr;
}

// Uses the payload's own hooks, so a player is destroyed by the same set that created it. The
// pointer is cleared, which makes a second call harmless; the state-change function stays
// registered.
void ReleasePlayer(Payload* p) {
  if (p->player && p->hooks.destroy) p->hooks.destroy(p->player);
  p->player = nullptr;
  p->state = 0;
}

// Each word has a space on both sides, so script can search for " playing " as a whole. State 0x3
// gives " loaded playing ", and no bits or no player gives an empty text.
std::string StateText(const Payload& p) {
  if (!p.player) return std::string();
  std::string words = " ";
  if (p.state & kLoaded) words += "loaded ";
  if (p.state & kPlaying) words += "playing ";
  if (p.state & kPaused) words += "paused ";
  return words == " " ? std::string() : words;
}

// Calls the state-change function, when one is set: true when the script answered "continue".
bool FireStateChange(CVYRDispatchEx* object, Payload* p) {
  if (!p->handler) return false;
  VYRJSArray args;
  const std::string state = StateText(*p);
  JSArrayAddString(&args, state.c_str());
  JSArrayAddDispatch(&args, object);
  char name[16];
  snprintf(name, sizeof name, "%u", static_cast<unsigned>(p->handler));
  // The extra reference keeps the object alive during the call, as the script may drop its own
  // reference in the handler.
  object->AddRef();
  const int answer = VYRFireScriptEvent(object->owner, name, &args, nullptr, 0x700);
  object->Release();
  return answer == VYRACTION_CONTINUE;
}

void Answer(CVYRDispatchEx* object, bool ok, VARIANT* result, CVYRDispatchEx** made = nullptr) {
  if (!result) return;
  CVYRDispatchEx* answer = VYRCreateReturnObject(object->owner, ok ? 1 : 0, 1, 0xFFFFFFFFu, 0);
  if (!answer) return;
  // The pointer handed out is borrowed: its reference is released below, so it is good only while
  // the result variant holds the object. Without a result no object is made and the pointer stays
  // null.
  if (made) *made = answer;
  VariantFromDispatch(result, answer);
  answer->Release();
}

// A missing hook or player counts as failure (0), so callers need no null checks of their own.
int Call(int (*operation)(void*), void* player) { return operation && player ? operation(player) : 0; }

HRESULT Load(CVYRDispatchEx* object, Payload* p, DISPPARAMS* params, VARIANT* result) {
  if (ArgCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  // Source and device are recorded before the attempt and stay recorded when it fails.
  p->source = vyr::script::Utf8Argument(Arg(params, 0));
  p->device = VariantToInteger(Arg(params, 1));
  VYRRadioSoundFormat format;
  const bool built = p->player && p->hooks.load && p->hooks.load(p->player, p->source.c_str(), p->device, &format);
  if (built) {
    // Set before the event fires, so the handler already sees " loaded ". A failed load clears the
    // state without an event.
    p->state = kLoaded;
    FireStateChange(object, p);
  } else {
    // The player lets go of what it had before it tries the new source: after a failed load
    // nothing is loaded, whatever was playing before.
    p->state = 0;
  }
  CVYRDispatchEx* answer = nullptr;
  Answer(object, built, result, &answer);
  if (answer) {
    VYRReturnAddUInt(answer, u"PCMChannels", format.channels);
    VYRReturnAddUInt(answer, u"PCMBitsPerSample", format.bitsPerSample);
    VYRReturnAddUInt(answer, u"PCMSamplesPerSecond", format.samplesPerSecond);
    VYRReturnAddUInt(answer, u"PCMBytesPerSecond", format.bytesPerSecond);
  }
  return S_OK;
}

// Play, Pause and Stop: each needs a loaded player.
bool Transport(Payload* p, DISPID dispid) {
  // The state bits change only after the hook reports success, so a refused operation leaves the
  // state as it was.
  if (!p->player || !(p->state & kLoaded)) return false;
  switch (dispid) {
    case VYRRADIO_PLAY:
      if (!Call(p->hooks.run, p->player)) return false;
      // From paused, 0x5 becomes 0x3: playing is set, paused is cleared and loaded is kept.
      p->state = (p->state | kPlaying) & ~kPaused;
      return true;
    case VYRRADIO_PAUSE:
      if (!Call(p->hooks.pause, p->player)) return false;
      p->state = (p->state | kPaused) & ~kPlaying;
      return true;
    // Stands for Stop, the only other DISPID passed in. The loaded bit survives, so Play works
    // again without a new Load, and the outcome of the rewind does not affect the answer.
    default:
      if (!Call(p->hooks.stop, p->player)) return false;
      p->state &= ~(kPlaying | kPaused);
      if (p->hooks.seek) p->hooks.seek(p->player, 0);
      p->position = 0;
      return true;
  }
}

// Converts percent to hundredths of a decibel, limited to -10000 through 0. 100 and above give 0,
// and 50 gives 20 * log10(0.5) = -6.02 dB, so -602. The negated test also sends NaN to -10000,
// along with zero and negative values, before the logarithm is taken.
int32_t VolumeToHundredths(double percent) {
  if (!(percent > 0)) return -10000;
  const double db = 20.0 * std::log10(std::min(percent, 100.0) / 100.0);
  return std::max<int32_t>(-10000, static_cast<int32_t>(std::lround(db * 100.0)));
}

}  // namespace

void VYRRadioSetPlayerHooks(const VYRRadioPlayerHooks& hooks) {
  std::lock_guard<std::mutex> guard(gHooksLock);
  Hooks() = hooks;
}

HRESULT VYRRadioInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                       EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (result) VariantInit(result);
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    // Only players are created with DEXF_STATUS; an object without it gets no payload and serves
    // just for construction.
    if (object->flags & DEXF_STATUS) {
      auto* p = new Payload;
      p->hooks = CurrentHooks();
      // A missing or failing create hook still leaves a valid object. Its player is null, and the
      // construct branch reports that as status 0.
      if (p->hooks.create) p->player = p->hooks.create();
      object->payload = p;
      static const struct {
        DISPID id;
        const char16_t* name;
        uint32_t kind;
      } kMembers[] = {
          {VYRRADIO_LOAD, u"Load", VYRMEMBER_METHOD},         {VYRRADIO_CLOSE, u"Close", VYRMEMBER_METHOD},
          {VYRRADIO_PLAY, u"Play", VYRMEMBER_METHOD},         {VYRRADIO_PAUSE, u"Pause", VYRMEMBER_METHOD},
          {VYRRADIO_STOP, u"Stop", VYRMEMBER_METHOD},         {VYRRADIO_POSITION, u"Position", VYRMEMBER_VALUE},
          {VYRRADIO_VOLUME, u"Volume", VYRMEMBER_VALUE},      {VYRRADIO_STATE, u"State", VYRMEMBER_VALUE},
          {VYRRADIO_SCOPE, u"Scope", VYRMEMBER_VALUE},        {VYRRADIO_ONSTATECHANGE, u"VYROnStateChange", VYRMEMBER_VALUE},
      };
      for (const auto& m : kMembers) VYRRegisterMember(object, m.id, m.name, m.kind, 1);
    }
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    if (auto* p = static_cast<Payload*>(object->payload)) {
      // The stop hook is called directly, not through Transport, so it also runs when nothing is
      // loaded, and no event is fired during destruction.
      if (p->player) Call(p->hooks.stop, p->player);
      ReleasePlayer(p);
      if (p->handler) GITRevokeInterface(p->handler);
      delete p;
      object->payload = nullptr;
    }
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) {
    if (VYRIsScriptShutdown()) return DISP_E_UNKNOWNINTERFACE;
    if (!result) return E_POINTER;
    CVYRDispatchEx* made =
        CVYRDispatchEx::Create(object->name.c_str(), object->owner, VYRFindMemberAdapter, VYRRadioInvoke,
                               DEXF_NAMED | DEXF_STATUS);
    if (!made) return VariantSetNull(result), S_OK;
    // The constructing pass of this same function has already filled the payload by the time
    // Create returns.
    Payload* p = PayloadOf(made);
    VYRReturnSetStatus(made, p && p->player ? 1 : 0, 1, 0xFFFFFFFFu, 0);
    VariantFromDispatch(result, made);
    made->Release();
    return S_OK;
  }
  Payload* p = PayloadOf(object);
  if (!p) return DISP_E_MEMBERNOTFOUND;
  const UINT count = ArgCount(params);
  const bool call = (flags & DISPATCH_METHOD) != 0;
  const bool get = (flags & DISPATCH_PROPERTYGET) != 0;
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // Tests the raw argument count, because a property put passes its value as a named argument and
  // ArgCount would then report 0.
  const VARIANT* value = put && params && params->cArgs == 1 ? &params->rgvarg[0] : nullptr;
  switch (dispid) {
    case VYRRADIO_LOAD:
      if (!call) return DISP_E_MEMBERNOTFOUND;
      return Load(object, p, params, result);
    case VYRRADIO_CLOSE: {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      bool stopped = false;
      if (p->player) {
        // The answer is success only when a loaded player stopped, but the player is released
        // either way. Closing again answers failure, and no state-change event is fired.
        stopped = Transport(p, VYRRADIO_STOP);
        ReleasePlayer(p);
      }
      Answer(object, stopped, result);
      return S_OK;
    }
    case VYRRADIO_PLAY:
    case VYRRADIO_PAUSE:
    case VYRRADIO_STOP: {
      if (!call) return DISP_E_MEMBERNOTFOUND;
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      const bool ok = Transport(p, dispid);
      if (ok) FireStateChange(object, p);
      Answer(object, ok, result);
      return S_OK;
    }
    case VYRRADIO_POSITION:
      if (put) {
        if (!value) return DISP_E_BADPARAMCOUNT;
        // The value is stored even with nothing loaded; only the seek depends on a loaded player.
        p->position = VariantToDouble(*value);
        if (p->player && (p->state & kLoaded) && p->hooks.seek) p->hooks.seek(p->player, p->position);
        return S_OK;
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result) VariantFromDouble(result, p->position);
      return S_OK;
    case VYRRADIO_VOLUME:
      if (put) {
        if (!value) return DISP_E_BADPARAMCOUNT;
        // The volume is not kept in the payload, so a value set without a player is dropped and
        // S_OK is still returned.
        if (p->player && p->hooks.setVolume) p->hooks.setVolume(p->player, VolumeToHundredths(VariantToDouble(*value)));
        return S_OK;
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        int32_t hundredths = 0;
        if (p->player && p->hooks.getVolume && p->hooks.getVolume(p->player, &hundredths)) {
          VariantFromDouble(result, 100.0 * std::pow(10.0, static_cast<double>(hundredths / 100) / 20.0));
        } else {
          // Percent values computed above are positive, so -1 clearly says that no volume could be
          // read.
          VariantFromDouble(result, -1);
        }
      }
      return S_OK;
    case VYRRADIO_STATE:
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result) VariantFromString(result, StateText(*p).c_str());
      return S_OK;
    case VYRRADIO_ONSTATECHANGE:
      if (put) {
        if (!value) return DISP_E_BADPARAMCOUNT;
        // The old registration goes first, whatever the new value is, so assigning null or any
        // other non-object simply removes the handler.
        if (p->handler) GITRevokeInterface(p->handler);
        p->handler = 0;
        const VARIANT& v = vyr::script::Unwrapped(*value);
        if (v.vt == VT_DISPATCH && v.pdispVal) p->handler = GITRegisterInterface(v.pdispVal);
        return S_OK;
      }
      if (!get) return DISP_E_MEMBERNOTFOUND;
      // With no handler set, the result stays empty, as VariantInit left it at the top.
      if (result && p->handler) {
        if (IDispatch* handler = GITGetDispatch(p->handler)) {
          VariantFromDispatch(result, handler);
          handler->Release();
        }
      }
      return S_OK;
    case VYRRADIO_SCOPE:
      if (!get) return DISP_E_MEMBERNOTFOUND;
      if (result) {
        result->vt = VT_UI4;
        // Answers 0 when there is no player or no hook for it.
        result->ulVal = p->player && p->hooks.scope ? p->hooks.scope(p->player) : 0;
      }
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRRadioRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRRadio", u"VYRRadio", VYRFindMemberAdapter, VYRRadioInvoke});
}
