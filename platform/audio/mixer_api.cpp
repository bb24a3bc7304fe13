// Mixer calls over the backend's endpoints. Every control reads and writes the endpoint's own
// volume object on each call, so a level changed elsewhere is seen at once.
#include "platform/audio/mixer_api.h"

#include <algorithm>
#include <cstring>
#include <mutex>
#include <set>

#include "platform/audio/core_audio.h"
#include "platform/audio/wave_internal.h"

using namespace platform::audio;

namespace {

constexpr UINT_PTR kHandleBase = 0x20000;
constexpr DWORD kDestinationLine = 0xFFFF0000;
constexpr DWORD kSourceLine = 0x00000000;
enum ControlId : DWORD { kSpeakerVolume = 1, kSpeakerMute = 2, kMicrophoneVolume = 3, kMicrophoneMute = 4 };

std::mutex g_mutex;
std::set<UINT_PTR> g_open;

struct Mixer {
  EDataFlow flow;
  std::shared_ptr<AudioEndpoint> endpoint;
};

bool Lookup(UINT id, Mixer* m) {
  EndpointList render, capture;
  if (FAILED(CurrentBackend().EnumAudioEndpoints(eRender, DEVICE_STATE_ACTIVE, &render)) ||
      FAILED(CurrentBackend().EnumAudioEndpoints(eCapture, DEVICE_STATE_ACTIVE, &capture)))
    return false;
  if (id < render.size()) {
    *m = {eRender, render[id]};
    return true;
  }
  if (id - render.size() < capture.size()) {
    *m = {eCapture, capture[id - render.size()]};
    return true;
  }
  return false;
}

// The position of an open wave handle's endpoint in its direction's list.
bool IndexOfOpenHandle(UINT_PTR handle, EDataFlow flow, UINT* index) {
  auto endpoint = flow == eRender ? WaveOutEndpointOfHandle(handle) : WaveInEndpointOfHandle(handle);
  if (!endpoint) return false;
  EndpointList list;
  if (FAILED(CurrentBackend().EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &list))) return false;
  std::u16string id, other;
  endpoint->GetId(&id);
  for (size_t i = 0; i < list.size(); ++i) {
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

void CopyName(WCHAR* out, size_t size, const std::u16string& text) {
  const size_t n = std::min(text.size(), size - 1);
  std::copy_n(text.begin(), n, out);
  out[n] = 0;
}

// The controls the endpoint's volume object supports, on the line that carries them.
int Controls(const Mixer& m, DWORD* ids) {
  std::shared_ptr<AudioEndpointVolume> v;
  if (FAILED(m.endpoint->ActivateVolume(&v))) return 0;
  int n = 0;
  float level = 0;
  BOOL mute = FALSE;
  if (SUCCEEDED(v->GetMasterVolumeLevelScalar(&level))) ids[n++] = m.flow == eRender ? kSpeakerVolume : kMicrophoneVolume;
  if (SUCCEEDED(v->GetMute(&mute))) ids[n++] = m.flow == eRender ? kSpeakerMute : kMicrophoneMute;
  return n;
}

DWORD ControlLine(const Mixer& m) { return m.flow == eRender ? kDestinationLine : kSourceLine; }

void FillLine(const Mixer& m, UINT mixerId, DWORD lineId, MIXERLINEW* line) {
  const DWORD cb = line->cbStruct;
  const DWORD_PTR user = line->dwUser;
  std::memset(line, 0, sizeof *line);
  line->cbStruct = cb;
  line->dwUser = user;
  line->dwLineID = lineId;
  line->fdwLine = MIXERLINE_LINEF_ACTIVE;
  line->cChannels = 1;
  DWORD ids[2];
  const DWORD controls = lineId == ControlLine(m) ? static_cast<DWORD>(Controls(m, ids)) : 0;
  line->cControls = controls;
  std::u16string endpointName;
  m.endpoint->GetFriendlyName(&endpointName);
  CopyName(line->Target.szPname, MAXPNAMELEN, endpointName);
  line->Target.dwType = m.flow == eRender ? MIXERLINE_TARGETTYPE_WAVEOUT : MIXERLINE_TARGETTYPE_WAVEIN;
  line->Target.dwDeviceID = m.flow == eRender ? mixerId : mixerId - RenderCount();
  if (lineId == kDestinationLine) {
    line->dwComponentType = m.flow == eRender ? MIXERLINE_COMPONENTTYPE_DST_SPEAKERS : MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
    line->cConnections = 1;
    const std::u16string name = m.flow == eRender ? u"Speakers" : u"Recording Control";
    CopyName(line->szShortName, MIXER_SHORT_NAME_CHARS, name);
    CopyName(line->szName, MIXER_LONG_NAME_CHARS, name);
  } else {
    line->fdwLine |= MIXERLINE_LINEF_SOURCE;
    const bool microphone = m.flow == eCapture;
    line->dwComponentType = microphone ? MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE : MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT;
    const std::u16string name = microphone ? u"Microphone" : u"Wave";
    CopyName(line->szShortName, MIXER_SHORT_NAME_CHARS, name);
    CopyName(line->szName, MIXER_LONG_NAME_CHARS, name);
  }
}

void FillControl(DWORD id, MIXERCONTROLW* c) {
  const DWORD cb = c->cbStruct;
  std::memset(c, 0, sizeof *c);
  c->cbStruct = cb;
  c->dwControlID = id;
  const bool volume = id == kSpeakerVolume || id == kMicrophoneVolume;
  c->dwControlType = volume ? MIXERCONTROL_CONTROLTYPE_VOLUME : MIXERCONTROL_CONTROLTYPE_MUTE;
  c->fdwControl = MIXERCONTROL_CONTROLF_UNIFORM;
  const std::u16string name = volume ? u"Volume" : u"Mute";
  CopyName(c->szShortName, MIXER_SHORT_NAME_CHARS, name);
  CopyName(c->szName, MIXER_LONG_NAME_CHARS, name);
  c->Bounds.u.dwMinimum = 0;
  c->Bounds.u.dwMaximum = volume ? 65535 : 1;
  c->Metrics.cSteps = volume ? 256 : 0;
}

bool ControlOf(const Mixer& m, DWORD id) {
  DWORD ids[2];
  const int n = Controls(m, ids);
  return std::find(ids, ids + n, id) != ids + n;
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
  std::lock_guard<std::mutex> l(g_mutex);
  *handle = kHandleBase + id;
  g_open.insert(*handle);
  return MMSYSERR_NOERROR;
}

MMRESULT mixerClose(HMIXER handle) {
  std::lock_guard<std::mutex> l(g_mutex);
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
      if (line->dwDestination != 0 || line->dwSource != 0) return MMSYSERR_INVALPARAM;
      lineId = kSourceLine;
      break;
    case MIXER_GETLINEINFOF_LINEID:
      if (line->dwLineID != kDestinationLine && line->dwLineID != kSourceLine) return MIXERR_INVALLINE;
      lineId = line->dwLineID;
      break;
    case MIXER_GETLINEINFOF_COMPONENTTYPE:
      if (line->dwComponentType == MIXERLINE_COMPONENTTYPE_DST_SPEAKERS && m.flow == eRender) {
        lineId = kDestinationLine;
      } else if (line->dwComponentType == MIXERLINE_COMPONENTTYPE_DST_WAVEIN && m.flow == eCapture) {
        lineId = kDestinationLine;
      } else if (line->dwComponentType == MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE && m.flow == eCapture) {
        lineId = kSourceLine;
      } else {
        return MIXERR_INVALLINE;
      }
      break;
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
  DWORD ids[2];
  const int n = Controls(m, ids);
  switch (flags & MIXER_GETLINECONTROLSF_QUERYMASK) {
    case MIXER_GETLINECONTROLSF_ALL:
      if (lc->dwLineID != kSourceLine && lc->dwLineID != kDestinationLine) return MIXERR_INVALLINE;
      if (lc->dwLineID != ControlLine(m)) {
        if (lc->cControls != 0) return MMSYSERR_INVALPARAM;
        return MMSYSERR_NOERROR;
      }
      if (lc->cControls != static_cast<DWORD>(n)) return MMSYSERR_INVALPARAM;
      for (int i = 0; i < n; ++i) {
        auto* c = reinterpret_cast<MIXERCONTROLW*>(reinterpret_cast<char*>(lc->pamxctrl) + i * lc->cbmxctrl);
        c->cbStruct = lc->cbmxctrl;
        FillControl(ids[i], c);
      }
      return MMSYSERR_NOERROR;
    case MIXER_GETLINECONTROLSF_ONEBYID:
      if (!ControlOf(m, lc->dwControlID)) return MIXERR_INVALCONTROL;
      lc->dwLineID = ControlLine(m);
      lc->pamxctrl->cbStruct = lc->cbmxctrl;
      FillControl(lc->dwControlID, lc->pamxctrl);
      return MMSYSERR_NOERROR;
    case MIXER_GETLINECONTROLSF_ONEBYTYPE: {
      if (lc->dwLineID != ControlLine(m)) return MIXERR_INVALLINE;
      const DWORD wanted = lc->dwControlType;
      for (int i = 0; i < n; ++i) {
        const bool volume = ids[i] == kSpeakerVolume || ids[i] == kMicrophoneVolume;
        if ((volume ? MIXERCONTROL_CONTROLTYPE_VOLUME : MIXERCONTROL_CONTROLTYPE_MUTE) == wanted) {
          lc->pamxctrl->cbStruct = lc->cbmxctrl;
          FillControl(ids[i], lc->pamxctrl);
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
MMRESULT Details(HMIXEROBJ object, MIXERCONTROLDETAILS* d, DWORD flags, bool set) {
  if (!d || d->cbStruct < sizeof(MIXERCONTROLDETAILS) || !d->paDetails || d->cChannels == 0 || d->cChannels > 2)
    return MMSYSERR_INVALPARAM;
  UINT id = 0;
  const MMRESULT rc = Resolve(object, flags & MIXER_OBJECTF_TYPEMASK, &id);
  if (rc != MMSYSERR_NOERROR) return rc;
  Mixer m;
  if (!Lookup(id, &m)) return MMSYSERR_BADDEVICEID;
  if (!ControlOf(m, d->dwControlID)) return MIXERR_INVALCONTROL;
  std::shared_ptr<AudioEndpointVolume> v;
  if (FAILED(m.endpoint->ActivateVolume(&v))) return MMSYSERR_ERROR;
  const bool volume = d->dwControlID == kSpeakerVolume || d->dwControlID == kMicrophoneVolume;
  if (volume) {
    if (d->cbDetails < sizeof(MIXERCONTROLDETAILS_UNSIGNED)) return MMSYSERR_INVALPARAM;
    auto* values = static_cast<MIXERCONTROLDETAILS_UNSIGNED*>(d->paDetails);
    if (set) {
      DWORD level = 0;
      for (DWORD c = 0; c < d->cChannels; ++c) level = std::max(level, std::min<DWORD>(values[c].dwValue, 65535));
      return FAILED(v->SetMasterVolumeLevelScalar(static_cast<float>(level) / 65535.0f)) ? MMSYSERR_ERROR
                                                                                       : MMSYSERR_NOERROR;
    }
    float scalar = 0;
    if (FAILED(v->GetMasterVolumeLevelScalar(&scalar))) return MMSYSERR_ERROR;
    for (DWORD c = 0; c < d->cChannels; ++c)
      values[c].dwValue = static_cast<DWORD>(std::clamp(scalar, 0.0f, 1.0f) * 65535.0f + 0.5f);
    return MMSYSERR_NOERROR;
  }
  if (d->cbDetails < sizeof(MIXERCONTROLDETAILS_BOOLEAN)) return MMSYSERR_INVALPARAM;
  auto* values = static_cast<MIXERCONTROLDETAILS_BOOLEAN*>(d->paDetails);
  if (set) return FAILED(v->SetMute(values[0].fValue ? TRUE : FALSE)) ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
  BOOL mute = FALSE;
  if (FAILED(v->GetMute(&mute))) return MMSYSERR_ERROR;
  for (DWORD c = 0; c < d->cChannels; ++c) values[c].fValue = mute ? 1 : 0;
  return MMSYSERR_NOERROR;
}
}  // namespace

MMRESULT mixerGetControlDetailsW(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  return Details(object, details, flags, false);
}

MMRESULT mixerSetControlDetails(HMIXEROBJ object, MIXERCONTROLDETAILS* details, DWORD flags) {
  return Details(object, details, flags, true);
}
