// Blocks of a call recording (see call_frame_processing.h). The file itself, its header and
// trailer, belong to the recording writer; this file only keys the cipher and hands blocks on.
#include <algorithm>
#include <cstring>
#include <vector>

#include "media/call_frame_processing.h"
#include "media/call_media.h"
#include "platform/error.h"
#include "sip/sip_services.h"

namespace media {

void SIPRecordIdle(CallMedia& media) {
  if (media.recordKeyed) std::memset(&media.recordKey, 0, sizeof(media.recordKey));
  media.recordStarted = false;
  media.recordKeyed = false;
  media.recordMemoryBytes = 0;
  media.recordWriteFailed = false;
}

int SIPRecordWrite(int16_t* block, int bytes, SIPTransaction& call, CallMedia& media, int rate) {
  if (!call.Recording || bytes <= 0) return 1;
  if (!media.recordStarted) {
    media.recordStarted = true;
    media.recordMemoryBytes = 0;
    if (!call.RecordPassword.empty()) {
      const size_t keyLength = std::min(call.RecordPassword.size(), kBlowfishMaxKeyBytes);
      BlowfishInit(call.RecordPassword.data(), &media.recordKey, keyLength, nullptr);
      media.recordKeyed = true;
    }
  }
  call.RecordSampleRate = rate;
  if (media.recordKeyed && bytes % 8 == 0) BlowfishEncrypt(bytes, block, BLOWFISH_MODE_CBC, &media.recordKey, block);
  const uint8_t* data = reinterpret_cast<const uint8_t*>(block);
  if (call.RecordToMemory) {
    if (media.recordMemoryBytes + bytes > kMaxMemoryRecordingBytes) return 1;
    media.recordMemoryBytes += bytes;
    call.RecordPending.emplace_back(data, data + bytes);
    return 1;
  }
  SIPRecordingWriter* writer = SIPServices().Recorder;
  if (writer != nullptr && call.RecordFile != 0 && call.RecordFile != -1 && !media.recordWriteFailed &&
      !writer->Write(call.RecordFile, std::vector<uint8_t>(data, data + bytes))) {
    // Never a silent stop: the page hears of it from the session thread (this is the audio path).
    const DWORD error = GetLastError();
    media.recordWriteFailed = true;
    media.recordWriteError = error ? error : ERROR_WRITE_FAULT;
  }
  return 1;
}

}  // namespace media
