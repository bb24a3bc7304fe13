// Wave device calls over the backend's endpoints. Names are cut to the 31 characters the
// capability records hold; device ids outside the list answer MMSYSERR_BADDEVICEID.
#include "platform/audio/wave_api.h"

#include <algorithm>
#include <cstring>

#include "platform/audio/core_audio.h"
#include "platform/audio/wave_internal.h"

using namespace platform::audio;

namespace {

// Answers device counts, capabilities, volume and instance ids by resolving a number to an
// endpoint and asking that endpoint afresh on each call; nothing is cached here. Device does the
// resolving for both directions: it tries the number as an open handle first, then as WAVE_MAPPER,
// then as an index into the active endpoints, and answers null when none fits. Handles are
// numbered from 0x10000 up, which keeps them apart from small device ids. An index holds only as
// long as the enumeration keeps its order.
std::shared_ptr<AudioEndpoint> Device(EDataFlow flow, UINT_PTR id) {
  if (auto open = flow == eRender ? WaveOutEndpointOfHandle(id) : WaveInEndpointOfHandle(id)) return open;
  AudioDeviceEnumerator& backend = CurrentBackend();
  std::shared_ptr<AudioEndpoint> endpoint;
  // The cast keeps the low 32 bits, so a -1 widened to 64 bits selects the default device just as
  // 0xFFFFFFFF does.
  if (static_cast<UINT>(id) == WAVE_MAPPER) {
    if (FAILED(backend.GetDefaultAudioEndpoint(flow, eConsole, &endpoint))) return nullptr;
    return endpoint;
  }
  EndpointList list;
  if (FAILED(backend.EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &list)) || id >= list.size()) return nullptr;
  return list[id];
}

// A failed enumeration counts as no devices; the caller cannot tell the two apart.
UINT Count(EDataFlow flow) {
  EndpointList list;
  if (FAILED(CurrentBackend().EnumAudioEndpoints(flow, DEVICE_STATE_ACTIVE, &list))) return 0;
  return static_cast<UINT>(list.size());
}

// The name must have room for MAXPNAMELEN units. Formats and channels get their fallbacks (none,
// mono) before the client is activated, so a device that cannot be activated still reports its
// name.
void FillCommon(AudioEndpoint& e, WCHAR* name, DWORD* formats, WORD* channels) {
  std::u16string text;
  e.GetFriendlyName(&text);
  const size_t n = std::min<size_t>(text.size(), MAXPNAMELEN - 1);
  std::copy_n(text.begin(), n, name);
  name[n] = 0;
  *formats = 0;
  *channels = 1;
  std::unique_ptr<AudioClient> client;
  if (FAILED(e.ActivateClient(&client))) return;
  const struct {
    DWORD rate;
    DWORD mono, stereo;
  } rates[] = {{11025, WAVE_FORMAT_1M16, WAVE_FORMAT_1S16},
               {22050, WAVE_FORMAT_2M16, WAVE_FORMAT_2S16},
               {44100, WAVE_FORMAT_4M16, WAVE_FORMAT_4S16},
               {96000, WAVE_FORMAT_96M16, WAVE_FORMAT_96S16}};
  WAVEFORMATEX closest;
  for (const auto& r : rates) {
    // Only S_OK means the exact format is taken. S_FALSE, which offers a closest match, is also a
    // success code, so testing with SUCCEEDED would set bits for formats the device refuses.
    if (client->IsFormatSupported(MakePcm16Format(1, r.rate), &closest) == S_OK) *formats |= r.mono;
    if (client->IsFormatSupported(MakePcm16Format(2, r.rate), &closest) == S_OK) *formats |= r.stereo;
  }
  WAVEFORMATEX mix;
  if (SUCCEEDED(client->GetMixFormat(&mix))) *channels = mix.nChannels;
}

}  // namespace

UINT waveOutGetNumDevs() { return Count(eRender); }
UINT waveInGetNumDevs() { return Count(eCapture); }

MMRESULT waveOutGetDevCapsW(UINT_PTR deviceId, WAVEOUTCAPSW* caps, UINT size) {
  if (!caps || size < sizeof(WAVEOUTCAPSW)) return MMSYSERR_INVALPARAM;
  auto e = Device(eRender, deviceId);
  if (!e) return MMSYSERR_BADDEVICEID;
  // Clears the fields not set below, so dwSupport stays 0 when the endpoint has no volume control.
  std::memset(caps, 0, sizeof *caps);
  caps->vDriverVersion = 0x0100;
  FillCommon(*e, caps->szPname, &caps->dwFormats, &caps->wChannels);
  std::shared_ptr<AudioEndpointVolume> volume;
  if (SUCCEEDED(e->ActivateVolume(&volume))) caps->dwSupport = WAVECAPS_VOLUME;
  return MMSYSERR_NOERROR;
}

MMRESULT waveInGetDevCapsW(UINT_PTR deviceId, WAVEINCAPSW* caps, UINT size) {
  if (!caps || size < sizeof(WAVEINCAPSW)) return MMSYSERR_INVALPARAM;
  auto e = Device(eCapture, deviceId);
  if (!e) return MMSYSERR_BADDEVICEID;
  std::memset(caps, 0, sizeof *caps);
  caps->vDriverVersion = 0x0100;
  FillCommon(*e, caps->szPname, &caps->dwFormats, &caps->wChannels);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutGetVolume(HWAVEOUT device, DWORD* volume) {
  if (!volume) return MMSYSERR_INVALPARAM;
  auto e = Device(eRender, device);
  if (!e) return MMSYSERR_BADDEVICEID;
  std::shared_ptr<AudioEndpointVolume> v;
  if (FAILED(e->ActivateVolume(&v))) return MMSYSERR_NOTSUPPORTED;
  float level = 0;
  if (FAILED(v->GetMasterVolumeLevelScalar(&level))) return MMSYSERR_ERROR;
  // Rounds to the nearest step: level 0.5 gives 32768, so both halves read 0x8000. The clamp keeps
  // the result within 16 bits, or it would spill into the other channel's word.
  const DWORD word = static_cast<DWORD>(std::clamp(level, 0.0f, 1.0f) * 65535.0f + 0.5f);
  *volume = word | (word << 16);
  return MMSYSERR_NOERROR;
}

MMRESULT waveOutSetVolume(HWAVEOUT device, DWORD volume) {
  auto e = Device(eRender, device);
  if (!e) return MMSYSERR_BADDEVICEID;
  std::shared_ptr<AudioEndpointVolume> v;
  if (FAILED(e->ActivateVolume(&v))) return MMSYSERR_NOTSUPPORTED;
  // For 0x4000C000 the louder half is 0xC000, so the level becomes 49152 / 65535, about 0.75.
  const DWORD word = std::max(volume & 0xFFFFu, volume >> 16);
  return FAILED(v->SetMasterVolumeLevelScalar(static_cast<float>(word) / 65535.0f)) ? MMSYSERR_ERROR : MMSYSERR_NOERROR;
}

namespace {
MMRESULT InstanceIdMessage(EDataFlow flow, UINT_PTR device, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  if (message != DRV_QUERYFUNCTIONINSTANCEID && message != DRV_QUERYFUNCTIONINSTANCEIDSIZE)
    return MMSYSERR_NOTSUPPORTED;
  if (param1 == 0) return MMSYSERR_INVALPARAM;
  auto e = Device(flow, device);
  if (!e) return MMSYSERR_BADDEVICEID;
  std::u16string id;
  if (FAILED(e->GetId(&id))) return MMSYSERR_ERROR;
  // Counted in bytes with the terminating zero: an id of 10 units needs room for 11.
  const size_t bytes = (id.size() + 1) * sizeof(WCHAR);
  if (message == DRV_QUERYFUNCTIONINSTANCEIDSIZE) {
    *reinterpret_cast<ULONG*>(param1) = static_cast<ULONG>(bytes);
    return MMSYSERR_NOERROR;
  }
  // A buffer too short is refused untouched, never filled with a cut id.
  if (param2 < bytes) return MMSYSERR_INVALPARAM;
  auto* out = reinterpret_cast<WCHAR*>(param1);
  std::copy(id.begin(), id.end(), out);
  out[id.size()] = 0;
  return MMSYSERR_NOERROR;
}
}  // namespace

MMRESULT waveInMessage(HWAVEIN device, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  return InstanceIdMessage(eCapture, device, message, param1, param2);
}

// The direction is fixed per call: id 0 means the first active output here, but the first active
// input in waveInMessage.
MMRESULT waveOutMessage(HWAVEOUT device, UINT message, DWORD_PTR param1, DWORD_PTR param2) {
  return InstanceIdMessage(eRender, device, message, param1, param2);
}
