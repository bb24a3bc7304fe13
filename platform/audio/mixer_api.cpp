// Mixer calls over the backend's endpoints. Every control reads and writes the endpoint's own
// volume and input objects on each call, so a level or input changed elsewhere is seen at once.
#include "platform/audio/mixer_api.h"

#include <algorithm>
#include <cstring>
#include <functional>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include "platform/audio/core_audio.h"
#include "platform/audio/wave_internal.h"
#include "platform/text.h"

using namespace platform::audio;

namespace {

// A mixer's handle is this base plus its id, so 0x20001 stands for mixer 1; Resolve subtracts the
// base again once it has found the handle in g_open.
constexpr UINT_PTR kHandleBase = 0x20000;
constexpr DWORD kDestinationLine = 0xFFFF0000;
constexpr DWORD kSourceLine = 0x00000000;  // source n is line n
// The numbers repeat from mixer to mixer, so an id means something only together with its mixer:
// playout mixers list the speaker ids, capture mixers the others.
enum ControlId : DWORD {
  kSpeakerVolume = 1,
  kSpeakerMute = 2,
  kMicrophoneVolume = 3,
  kMicrophoneMute = 4,
  kMicrophoneBoost = 5,
  kInputSelector = 6,
};
// The longest list Controls writes is volume, mute and boost on a microphone line; the selector
// sits on the capture destination, which VolumeLine does not return for capture. Controls relies
// on its caller's array having this size, so raise it when a line gains a control.
constexpr int kMaxControls = 3;
constexpr DWORD kMaxInputs = 32;

std::mutex g_mutex;
// The handles now open. g_mutex guards this set alone, and backend calls are made outside it.
std::set<UINT_PTR> g_open;

// One mixer as a single call sees it. Lookup builds it anew for each call and nothing in it is
// cached between calls; the shared pointers keep the endpoint and its controls alive until the
// call ends.
struct Mixer {
  EDataFlow flow;
  std::shared_ptr<AudioEndpoint> endpoint;
  std::shared_ptr<AudioInputControls> inputs;  // capture only, where the card has any
  std::vector<std::u16string> inputNames;      // the selector's inputs; empty without one
};

// Mixer ids run through the active playout endpoints and then the active capture endpoints: with
// two playouts and one capture, 0 and 1 are playouts and 2 is capture[0]. Resolve and FillLine
// convert by the same order, so it must change in all three together.
bool Lookup(UINT id, Mixer* m) {
  EndpointList render, capture;
  if (FAILED(CurrentBackend().EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &render)) ||
      FAILED(CurrentBackend().EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &capture)))
    return false;
  if (id < render.size()) {
    *m = {eRender, render[id], nullptr, {}};
    return true;
  }
  if (id - render.size() < capture.size()) {
    *m = {eCapture, capture[id - render.size()], nullptr, {}};
    if (SUCCEEDED(m->endpoint->ActivateInputControls(&m->inputs)) && m->inputs) {
      // An unreadable or overlong list counts as no selector, and the mixer then shows the single
      // Microphone source. A boost, if any, stays, since m->inputs is kept.
      if (FAILED(m->inputs->GetInputs(&m->inputNames)) || m->inputNames.size() > kMaxInputs) m->inputNames.clear();
    }
    return true;
  }
  return false;
}

bool Contains(const std::u16string& text, const char* word) {
  std::string lower;
  // Non-ASCII characters become a question mark, so they match none of the plain words searched
  // for; the words passed in must be lowercase.
  for (char16_t c : text) lower += c < 128 ? platform::AsciiLower(static_cast<char>(c)) : '?';
  return lower.find(word) != std::string::npos;
}

// The component type of an input by its name, as the card's selector names it.
DWORD InputComponentType(const std::u16string& name) {
  if (Contains(name, "mic")) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  if (Contains(name, "line")) return MIXERLINE_COMPONENTTYPE_SRC_LINE;
  if (Contains(name, "cd")) return MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC;
  return MIXERLINE_COMPONENTTYPE_SRC_ANALOG;
}

DWORD SourceCount(const Mixer& m) {
  // The condition groups as (playout or no names): such mixers have one source and the others one
  // per input name. The result is at least 1, so FillControl can subtract 1 from it.
  return m.flow == eRender || m.inputNames.empty() ? 1 : static_cast<DWORD>(m.inputNames.size());
}

DWORD SourceComponentType(const Mixer& m, DWORD source) {
  if (m.flow == eRender) return MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
  if (m.inputNames.empty()) return MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  return InputComponentType(m.inputNames[source]);
}

std::u16string SourceName(const Mixer& m, DWORD source) {
  if (m.flow == eRender) return u"Wave";
  if (m.inputNames.empty()) return u"Microphone";
  return m.inputNames[source];
}

// The line that carries the endpoint's volume: the speakers, or the microphone source.
DWORD VolumeLine(const Mixer& m) {
  if (m.flow == eRender) return kDestinationLine;
  for (DWORD s = 0; s < SourceCount(m); ++s)
    if (SourceComponentType(m, s) == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE) return kSourceLine + s;
  return kSourceLine;
}

// Source lines are numbered without gaps from kSourceLine, so one unsigned comparison covers both
// ends of the range.
bool ValidLine(const Mixer& m, DWORD line) { return line == kDestinationLine || line - kSourceLine < SourceCount(m); }

// The position of an open wave handle's endpoint in its direction's list.
bool IndexOfOpenHandle(UINT_PTR handle, EDataFlow flow, UINT* index) {
  auto endpoint = flow == eRender ? WaveOutEndpointOfHandle(handle) : WaveInEndpointOfHandle(handle);
  if (!endpoint) return false;
  EndpointList list;
  if (FAILED(CurrentBackend().EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &list))) return false;
  std::u16string id, other;
  endpoint->GetId(&id);
  for (size_t i = 0; i < list.size(); ++i) {
    // Matched by id, since enumeration may return new objects for the same endpoint. An endpoint
    // that is no longer active is not found, even while its handle is open.
    if (SUCCEEDED(list[i]->GetId(&other)) && other == id) {
      *index = static_cast<UINT>(i);
      return true;
    }
  }
  return false;
}

UINT RenderCount() {
  EndpointList render;
  CurrentBackend().EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &render);
  return static_cast<UINT>(render.size());
}

// The mixer id of an object given as a mixer id, an open mixer, or a wave device.
MMRESULT Resolve(HMIXEROBJ object, DWORD flags, UINT* id) {
  switch (flags & MIXER_OBJECTF_TYPEMASK) {
    case MIXER_OBJECTF_MIXER:
      *id = static_cast<UINT>(object);
      return object < mixerGetNumDevs() ? MMSYSERR_NOERROR : MMSYSERR_BADDEVICEID;
    case MIXER_OBJECTF_HMIXER: {
      std::lock_guard<std::mutex> l(g_mutex);
      if (!g_open.count(object)) return MMSYSERR_INVALHANDLE;
      *id = static_cast<UINT>(object - kHandleBase);
      return MMSYSERR_NOERROR;
    }
    case MIXER_OBJECTF_WAVEOUT:
      if (object >= waveOutGetNumDevs()) return MMSYSERR_BADDEVICEID;
      *id = static_cast<UINT>(object);
      return MMSYSERR_NOERROR;
    // Wave input n is mixer RenderCount() + n: with two playouts, input 0 gives mixer 2.
    case MIXER_OBJECTF_WAVEIN:
      if (object >= waveInGetNumDevs()) return MMSYSERR_BADDEVICEID;
      *id = RenderCount() + static_cast<UINT>(object);
      return MMSYSERR_NOERROR;
    case MIXER_OBJECTF_HWAVEOUT:
      return IndexOfOpenHandle(object, eRender, id) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
    case MIXER_OBJECTF_HWAVEIN: {
      UINT index = 0;
      if (!IndexOfOpenHandle(object, eCapture, &index)) return MMSYSERR_INVALHANDLE;
      *id = RenderCount() + index;
      return MMSYSERR_NOERROR;
    }
    default:
      return MMSYSERR_INVALPARAM;
  }
}

// size counts characters with the terminator and must be at least 1, or size - 1 would wrap. A
// 40-character name copied into a field of 32 keeps 31 characters and the closing zero.
void CopyName(WCHAR* out, size_t size, const std::u16string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = 0;
}

// The controls of one line: the endpoint volume's on the volume line (with the boost of a
// capture endpoint's microphone), the selector on a capture destination with inputs.
int Controls(const Mixer& m, DWORD line, DWORD* ids) {
  int n = 0;
  if (line == VolumeLine(m)) {
    std::shared_ptr<AudioEndpointVolume> v;
    if (SUCCEEDED(m.endpoint->ActivateVolume(&v))) {
      float level = 0;
      BOOL mute = FALSE;
      // A control is listed only if reading it works right now, so callers are not offered one the
      // endpoint cannot serve. The order matters to MIXER_GETLINECONTROLSF_ONEBYTYPE, which
      // returns the first match: asked for a volume on the microphone line, it yields the volume
      // before the boost.
      if (SUCCEEDED(v->GetMasterVolumeLevelScalar(&level))) ids[n++] = m.flow == eRender ? kSpeakerVolume : kMicrophoneVolume;
      if (SUCCEEDED(v->GetMute(&mute))) ids[n++] = m.flow == eRender ? kSpeakerMute : kMicrophoneMute;
    }
    float boost = 0;
    if (m.inputs && SUCCEEDED(m.inputs->GetBoostLevelScalar(&boost))) ids[n++] = kMicrophoneBoost;
  }
  if (line == kDestinationLine && m.flow == eCapture && !m.inputNames.empty()) ids[n++] = kInputSelector;
  return n;
}

// The line that holds a control of this mixer, or false when it has none by that id.
bool LineOfControl(const Mixer& m, DWORD id, DWORD* line) {
  // These are the two lines that can hold controls; for a playout mixer both are kDestinationLine,
  // and the second pass just repeats the first.
  for (DWORD l : {kDestinationLine, VolumeLine(m)}) {
    DWORD ids[kMaxControls];
    const int n = Controls(m, l, ids);
    if (std::find(ids, ids + n, id) != ids + n) {
      *line = l;
      return true;
    }
  }
  return false;
}

void FillLine(const Mixer& m, UINT mixerId, DWORD lineId, MIXERLINEW* line) {
  // cbStruct and dwUser belong to the caller and must survive the memset. lineId comes in by value
  // because a caller may take it from this same struct, which is cleared here.
  const DWORD cb = line->cbStruct;
  const DWORD_PTR user = line->dwUser;
  std::memset(line, 0, sizeof *line);
  line->cbStruct = cb;
  line->dwUser = user;
  line->dwLineID = lineId;
  line->fdwLine = MIXERLINE_LINEF_ACTIVE;
  line->cChannels = 1;
  DWORD ids[kMaxControls];
  line->cControls = static_cast<DWORD>(Controls(m, lineId, ids));
  std::u16string endpointName;
  m.endpoint->GetFriendlyName(&endpointName);
  CopyName(line->Target.szPname, MAXPNAMELEN, endpointName);
  line->Target.dwType = m.flow == eRender ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_WAVEIN;
  // The inverse of Resolve's numbering: with two playouts, mixer 2 is wave input 0.
  line->Target.dwDeviceID = m.flow == eRender ? mixerId : mixerId - RenderCount();
  if (lineId == kDestinationLine) {
    line->dwComponentType = m.flow == eRender ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    line->cConnections = SourceCount(m);
    const std::u16string name = m.flow == eRender ? u"Speakers" : u"Recording Control";
    CopyName(line->szShortName, MIXER_SHORT_NAME_CHARS, name);
    CopyName(line->szName, MIXER_LONG_NAME_CHARS, name);
  } else {
    const DWORD source = lineId - kSourceLine;
    line->dwSource = source;
    line->fdwLine |= MIXERLINE_LINEF_SOURCE;
    line->dwComponentType = SourceComponentType(m, source);
    CopyName(line->szShortName, MIXER_SHORT_NAME_CHARS, SourceName(m, source));
    CopyName(line->szName, MIXER_LONG_NAME_CHARS, SourceName(m, source));
  }
}

void FillControl(const Mixer& m, DWORD id, MIXERCONTROLW* c) {
  const DWORD cb = c->cbStruct;
  std::memset(c, 0, sizeof *c);
  c->cbStruct = cb;
  c->dwControlID = id;
  c->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
  std::u16string name;
  switch (id) {
    case kSpeakerVolume:
    case kMicrophoneVolume:
    case kMicrophoneBoost:
      c->dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
      c->Bounds.u.dwMaximum = 65535;
      c->Metrics.cSteps = 256;
      name = id == kMicrophoneBoost ? u"Microphone Boost" : u"Volume";
      break;
    case kInputSelector:
      c->dwControlType = MIXERCONTROL_CONTROLTYPE_MUX;
      c->fdwControl |= MIXERCONTROL_CONTROLF_MULTIPLE;
      c->cMultipleItems = SourceCount(m);
      // Items are indexed from 0, so three inputs give a maximum of 2.
      c->Bounds.u.dwMaximum = SourceCount(m) - 1;
      name = u"Recording Source";
      break;
    default:
      c->dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
      c->Bounds.u.dwMaximum = 1;
      name = u"Mute";
      break;
  }
  CopyName(c->szShortName, MIXER_SHORT_NAME_CHARS, name);
  CopyName(c->szName, MIXER_LONG_NAME_CHARS, name);
}

DWORD ControlType(DWORD id) {
  switch (id) {
    case kSpeakerVolume:
    case kMicrophoneVolume:
    case kMicrophoneBoost:
      return MIXERCONTROL_CONTROLTYPE_VOLUME;
    case kInputSelector:
      return MIXERCONTROL_CONTROLTYPE_MUX;
    default:
      return MIXERCONTROL_CONTROLTYPE_MUTE;
  }
}

}  // namespace

UINT mixerGetNumDevs() { return waveOutGetNumDevs() + waveInGetNumDevs(); }

MMRESULT mixerGetDevCapsW(UINT_PTR mixerId, MIXERCAPSW* caps, UINT size) {
  if (!caps || size < sizeof(MIXERCAPSW)) return MMSYSERR_INVALPARAM;
  Mixer m;
  if (!Lookup(static_cast<UINT>(mixerId), &m)) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof *caps);
  std::u16string name;
  m.endpoint->GetFriendlyName(&name);
  CopyName(caps->szPname, MAXPNAMELEN, name);
  caps->vDriverVersion = 0x0100;
  // mixerGetLineInfoW accepts only dwDestination 0 to match this single destination.
  caps->cDestinations = 1;
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetID(HMIXEROBJ object, UINT* mixerId, DWORD flags) {
  if (!mixerId) return MMSYSERR_INVALPARAM;
  return Resolve(object, flags, mixerId);
}

MMRESULT mixerOpen(HMIXER* handle, UINT mixerId, DWORD_PTR, DWORD_PTR, DWORD flags) {
  if (!handle) return MMSYSERR_INVALPARAM;
  UINT id = 0;
  const MMRESULT rc = Resolve(mixerId, flags & MIXER_OBJECTF_TYPEMASK, &id);
  if (rc != MMSYSERR_NOERROR) return rc;
  // Locked only after Resolve has returned, because Resolve itself locks g_mutex for an HMIXER
  // object and would deadlock.
  std::lock_guard<std::mutex> l(g_mutex);
  *handle = kHandleBase + id;
  g_open.insert(*handle);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER handle) {
  std::lock_guard<std::mutex> l(g_mutex);
  // erase returns the number removed, so an unknown or already closed handle is reported rather
  // than ignored.
  return g_open.erase(handle) ? MMSYSERR_NOERROR : MMSYSERR_INVALHANDLE;
}

MMRESULT mixerGetLineInfoW(HMIXEROBJ object, MIXERLINEW* line, DWORD flags) {
  if (!line || line->cbStruct < sizeof(MIXERLINEW)) return MMSYSERR_INVALPARAM;
  UINT id = 0;
  const MMRESULT rc = Resolve(object, flags & MIXER_OBJECTF_TYPEMASK, &id);
  if (rc != MMSYSERR_NOERROR) return rc;
  Mixer m;
  if (!Lookup(id, &m)) return MMSYSERR_BADDEVICEID;
  DWORD lineId;
  switch (flags & MIXER_GETLINEINFOF_QUERYMASK) {
    case MIXER_GETLINEINFOF_DESTINATION:
      if (line->dwDestination != 0) return MMSYSERR_INVALPARAM;
      lineId = kDestinationLine;
      break;
    case MIXER_GETLINEINFOF_SOURCE:
      if (line->dwDestination != 0 || line->dwSource >= SourceCount(m)) return MMSYSERR_INVALPARAM;
      lineId = kSourceLine + line->dwSource;
      break;
    case MIXER_GETLINEINFOF_LINEID:
      if (!ValidLine(m, line->dwLineID)) return MIXERR_INVALLINE;
      lineId = line->dwLineID;
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE: {
      const DWORD wanted = line->dwComponentType;
      if (wanted == (m.flow == eRender ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN)) {
        lineId = kDestinationLine;
        break;
      }
      // The first source of the type; a playout mixer's wave source is not searched for.
      DWORD s = 0;
      while (m.flow == eCapture && s < SourceCount(m) && SourceComponentType(m, s) != wanted) ++s;
      // s equal to the source count means the search ran off the end. With inputs "Line In" and
      // "Microphone", asking for a microphone stops at s = 1.
      if (m.flow == eRender || s == SourceCount(m)) return MIXERR_INVALLINE;
      lineId = kSourceLine + s;
      break;
    }
    default:
      return MMSYSERR_INVALPARAM;
  }
  FillLine(m, id, lineId, line);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerGetLineControlsW(HMIXEROBJ object, MIXERLINECONTROLSW* lc, DWORD flags) {
  if (!lc || lc->cbStruct < sizeof(MIXERLINECONTROLSW) || lc->cbmxctrl < sizeof(MIXERCONTROLW) || !lc->pamxctrl)
    return MMSYSERR_INVALPARAM;
  UINT id = 0;
  const MMRESULT rc = Resolve(object, flags & MIXER_OBJECTF_TYPEMASK, &id);
  if (rc != MMSYSERR_NOERROR) return rc;
  Mixer m;
  if (!Lookup(id, &m)) return MMSYSERR_BADDEVICEID;
  DWORD ids[kMaxControls];
  switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL: {
      if (!ValidLine(m, lc->dwLineID)) return MIXERR_INVALLINE;
      const int n = Controls(m, lc->dwLineID, ids);
      // The count must match exactly; the caller learns it from cControls of the line's
      // MIXERLINEW, which FillLine takes from the same Controls.
      if (lc->cControls != static_cast<DWORD>(n)) return MMSYSERR_INVALPARAM;
      for (int i = 0; i < n; ++i) {
        // Steps by the caller's cbmxctrl rather than sizeof, so an array of larger elements is
        // filled at the right places.
        auto* c = reinterpret_cast<MIXERCONTROLW*>(reinterpret_cast<char*>(lc->pamxctrl) + i * lc->cbmxctrl);
        c->cbStruct = lc->cbmxctrl;
        FillControl(m, ids[i], c);
      }
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYID: {
      DWORD line = 0;
      if (!LineOfControl(m, lc->dwControlID, &line)) return MIXERR_INVALCONTROL;
      // The control id alone finds the line, so dwLineID is an output here, not an input.
      lc->dwLineID = line;
      lc->pamxctrl->cbStruct = lc->cbmxctrl;
      FillControl(m, lc->dwControlID, lc->pamxctrl);
      return MMSYSERR_NOERROR;
    }
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      if (!ValidLine(m, lc->dwLineID)) return MIXERR_INVALLINE;
      const int n = Controls(m, lc->dwLineID, ids);
      for (int i = 0; i < n; ++i) {
        if (ControlType(ids[i]) == lc->dwControlType) {
          lc->pamxctrl->cbStruct = lc->cbmxctrl;
          FillControl(m, ids[i], lc->pamxctrl);
          return MMSYSERR_NOERROR;
        }
      }
      return MIXERR_INVALCONTROL;
    }
    default:
      return MMSYSERR_INVALPARAM;
  }
}

namespace {
// Unsigned levels (0..65535) of a volume or boost control, one per channel.
MMRESULT LevelDetails(MIXERCONTROLDETAILS* d, bool set, const std::function<HRESULT(float*)>& get,
                      const std::function<HRESULT(float)>& put) {
  if (d->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED)) return MMSYSERR_INVALPARAM;
  auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(d->paDetails);
  if (set) {
    DWORD level = 0;
    // The endpoint has one level for all channels, so the loudest wins: 20000 and 40000 set 40000
    // / 65535, about 0.61. Values above 65535 are cut to it first, so put is handed at most 1.0.
    for (DWORD c = 0; c < d->cChannels; ++c) level = std::max(level, std::min<DWORD>(values[c].dwValue, 65535));
    return FAILED(put(static_cast<float>(level) / 65535.0f)) ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }
  // On a read each channel gets the same value, and adding 0.5 rounds instead of cutting: 0.5
  // becomes 32767.5 + 0.5 = 32768. A level written as 40000 thus comes back as 40000 when the
  // endpoint returns the same float.
  float scalar = 0;
  if (FAILED(get(&scalar))) return MMSYSERR_ERROR;
  for (DWORD c = 0; c < d->cChannels; ++c)
    values[c].dwValue = static_cast<DWORD>(std::clamp(scalar, 0.0f, 1.0f) * 65535.0f + 0.5f);
  return MMSYSERR_NOERROR;
}

// The selector: its items' texts, or one boolean per input; a write selects the one input set.
MMRESULT SelectorDetails(const Mixer& m, MIXERCONTROLDETAILS* d, DWORD flags, bool set) {
  const DWORD items = SourceCount(m);
  // paDetails is walked by item count, so cMultipleItems must equal the number of inputs before
  // anything is read or written.
  if (d->cMultipleItems != items || d->cChannels != 1) return MMSYSERR_INVALPARAM;
  if (!set && (flags & MIXER_GETCONTROLDETAILSF_QUERYMASK) == MIXER_GETCONTROLDETAILSF_LISTTEXT) {
    if (d->cbDetails < sizeof(MIXERCONTROLDETAILS_LISTTEXTW)) return MMSYSERR_INVALPARAM;
    for (DWORD i = 0; i < items; ++i) {
      auto* t = reinterpret_cast<MIXERCONTROLDETAILS_LISTTEXTW*>(static_cast<char*>(d->paDetails) + i * d->cbDetails);
      // dwParam1 is the item's line id and dwParam2 its component type, so a caller can find the
      // microphone without comparing texts.
      t->dwParam1 = kSourceLine + i;
      t->dwParam2 = SourceComponentType(m, i);
      CopyName(t->szName, MIXER_LONG_NAME_CHARS, SourceName(m, i));
    }
    return MMSYSERR_NOERROR;
  }
  if (d->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) return MMSYSERR_INVALPARAM;
  auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails);
  if (set) {
    // A multiplexer records from one input: exactly one item must be set.
    DWORD chosen = items;
    for (DWORD i = 0; i < items; ++i) {
      if (!values[i].fValue) continue;
      // chosen equal to items stands for none yet. With three inputs, 0,1,0 selects input 1; 1,1,0
      // stops here at the second item; and 0,0,0 leaves chosen at 3 and is refused below.
      if (chosen != items) return MMSYSERR_INVALPARAM;
      chosen = i;
    }
    if (chosen == items) return MMSYSERR_INVALPARAM;
    return FAILED(m.inputs->SelectInput(chosen)) ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  }
  UINT selected = 0;
  if (FAILED(m.inputs->GetSelectedInput(&selected))) return MMSYSERR_ERROR;
  for (DWORD i = 0; i < items; ++i) values[i].fValue = i == selected ? 1 : 0;
  return MMSYSERR_NOERROR;
}

MMRESULT Details(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD flags, bool set) {
  if (!d || d->cbStruct < sizeof(MIXERCONTROLDETAILS) || !d->paDetails || d->cChannels == 0 || d->cChannels > 2)
    return MMSYSERR_INVALPARAM;
  UINT id = 0;
  const MMRESULT rc = Resolve(object, flags & MIXER_OBJECTF_TYPEMASK, &id);
  if (rc != MMSYSERR_NOERROR) return rc;
  Mixer m;
  if (!Lookup(id, &m)) return MMSYSERR_BADDEVICEID;
  DWORD line = 0;
  // Refuses ids this mixer does not list, which is what lets the code below use m.inputs for the
  // selector and the boost without a null test.
  if (!LineOfControl(m, d->dwControlID, &line)) return MIXERR_INVALCONTROL;
  if (d->dwControlID == kInputSelector) return SelectorDetails(m, d, flags, set);
  if (d->dwControlID == kMicrophoneBoost) {
    return LevelDetails(
        d, set, [&](float* level) { return m.inputs->GetBoostLevelScalar(level); },
        [&](float level) { return m.inputs->SetBoostLevelScalar(level); });
  }
  std::shared_ptr<AudioEndpointVolume> v;
  if (FAILED(m.endpoint->ActivateVolume(&v))) return MMSYSERR_ERROR;
  if (ControlType(d->dwControlID) == MIXERCONTROL_CONTROLTYPE_VOLUME) {
    return LevelDetails(
        d, set, [&](float* level) { return v->GetMasterVolumeLevelScalar(level); },
        [&](float level) { return v->SetMasterVolumeLevelScalar(level); });
  }
  if (d->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) return MMSYSERR_INVALPARAM;
  auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails);
  // One mute covers the whole endpoint, so a write looks at the first value alone, unlike levels,
  // where the loudest channel counts.
  if (set) return FAILED(v->SetMute(values[0].fValue ? TRUE : FALSE)) ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  BOOL mute = FALSE;
  if (FAILED(v->GetMute(&mute))) return MMSYSERR_ERROR;
  for (DWORD c = 0; c < d->cChannels; ++c) values[c].fValue = mute ? 1 : 0;
  return MMSYSERR_NOERROR;
}
}  // namespace

// Reading and writing share Details, so both apply the same checks and find controls the same way.
MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  return Details(object, details, flags, false);
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  return Details(object, details, flags, true);
}
