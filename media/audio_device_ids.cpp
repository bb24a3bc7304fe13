// Wave ids to endpoint indexes (see audio_device_ids.h). The wave device names
// its endpoint by the driver's function instance id; the endpoints are compared
// by id, ignoring case.
#include "media/audio_device_ids.h"

#include <string>
#include <vector>

#include "platform/audio/core_audio.h"
#include "platform/audio/wave_api.h"
#include "platform/text.h"

namespace media {

namespace {

using platform::audio::EDataFlow;

// Maps a wave device id to the position of its endpoint in the active list for one direction. The
// driver is asked first for the size of the endpoint id and then for the id itself, and that text
// is compared with each listed endpoint. A failed query at any stage, or no match, gives -1.
int EndpointIndex(EDataFlow flow, int waveId) {
  auto message = [flow](UINT_PTR device, UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
    return flow == platform::audio::eCapture
               ? waveInMessage(device, msg, p1, p2)
               : waveOutMessage(device, msg, p1, p2);
  };
  // Casting to UINT first keeps an id of -1 as 0xFFFFFFFF; widening the signed value directly
  // would also set the upper half of a 64-bit UINT_PTR.
  const UINT_PTR device = static_cast<UINT>(waveId);
  ULONG size = 0;
  if (message(device, DRV_QUERYFUNCTIONINSTANCEIDSIZE,
              reinterpret_cast<DWORD_PTR>(&size), 0) != MMSYSERR_NOERROR ||
      size < sizeof(WCHAR) || size > 64 * 1024)
    return -1;
  // The size is in bytes; the extra zero element guarantees a terminator for the string built
  // below.
  std::vector<WCHAR> text(size / sizeof(WCHAR) + 1, 0);
  if (message(device, DRV_QUERYFUNCTIONINSTANCEID,
              reinterpret_cast<DWORD_PTR>(text.data()),
              size) != MMSYSERR_NOERROR)
    return -1;
  const std::u16string wanted(text.data());
  platform::audio::EndpointList list;
  if (FAILED(platform::audio::CurrentBackend().EnumAudioEndpoints(
          flow, platform::audio::DEVICE_STATE_ACTIVE, &list)))
    return -1;
  for (size_t i = 0; i < list.size(); ++i) {
    std::u16string id;
    // An endpoint whose id cannot be read is skipped but still counted, so the index stays its
    // list position.
    if (SUCCEEDED(list[i]->GetId(&id)) &&
        platform::EqualsNoCase(std::u16string_view(id),
                               std::u16string_view(wanted)))
      return static_cast<int>(i);
  }
  return -1;
}

} // namespace

int WaveInIdToEndpointIndex(int waveInId) {
  return EndpointIndex(platform::audio::eCapture, waveInId);
}
int WaveOutIdToEndpointIndex(int waveOutId) {
  return EndpointIndex(platform::audio::eRender, waveOutId);
}

} // namespace media
