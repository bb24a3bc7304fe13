// Starting, writing and finishing call recordings (see call_recording_file.h).
#include "media/call_recording_file.h"

#include <cstring>

#include "core/runtime/files.h"
#include "media/wave_file.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "sip/sip_events.h"
#include "sip/sip_media_link.h"

namespace media {

// Turns call recordings into files. Starting and stopping work on the call under its
// RecordingLock, while the writer maps each opened handle to an integer id that Write, Finish and
// Close look up under the writer's own lock. Finish leaves the entry in the table, and only Close
// removes it and closes the handle, so Close comes last. An unknown id makes Write and Finish
// return 0 and Close do nothing.
int WaveRecordingWriter::Open(const std::string& fileName, const std::vector<uint8_t>&) {
  std::vector<uint8_t> trailer(kSoundTrailerSize, 0);
  DWORD error = 1;
  // The file is opened for reading too, so finishing can check the header it rewrites: a new
  // recording replaces the old file and starts with 44 bytes of room for the header.
  const bool append = !fileName.empty() && fileName[0] == '+';
  // A "+" name continues what is there, and the open below adds "+" even to a new name, so without
  // this delete old audio would survive: "a.wav" is deleted, then opened as "+a.wav".
  if (!append) DeleteFileExt(fileName.c_str());
  HANDLE h = OpenRecordWaveFile(&error, append ? fileName.c_str() : ("+" + fileName).c_str(), trailer.data());
  std::lock_guard<std::mutex> guard(lock_);
  if (h == INVALID_HANDLE_VALUE) {
    lastError_ = error ? error : GetLastError();
    return -1;
  }
  // A file shorter than the header is stretched to exactly its size and the pointer left there, so
  // the first block lands after the header. A longer file keeps the position the open left.
  if (GetFileSize(h, nullptr) < kWaveHeaderSize) {
    SetFilePointer(h, kWaveHeaderSize, nullptr, FILE_BEGIN);
    SetEndOfFile(h);
  }
  OpenFile f{h, {}};
  // The first 8 bytes, tag included, are dropped; Finish reuses the rest only if its size is
  // kTrailerContentSize.
  if (std::memcmp(trailer.data(), "xVYR", 4) == 0) f.trailer.assign(trailer.begin() + 8, trailer.end());
  const int id = next_++;
  files_[id] = std::move(f);
  return id;
}

int WaveRecordingWriter::Write(int file, const std::vector<uint8_t>& block) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = files_.find(file);
  if (it == files_.end()) return 0;
  DWORD written = 0;
  // A short write counts as failure: 100 bytes taken of 320 returns 0.
  return WriteFile(it->second.handle, block.data(), static_cast<DWORD>(block.size()), &written, nullptr) &&
                 written == block.size()
             ? 1
             : 0;
}

int WaveRecordingWriter::Finish(int file, const std::vector<uint8_t>& header, const std::string& password,
                                int channels, int sampleRate, int bitsPerSample) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = files_.find(file);
  if (it == files_.end()) return 0;
  uint8_t content[kTrailerContentSize];
  const uint8_t* trailer = nullptr;
  // New text wins over a trailer read back from the file; with neither, a password still gets a
  // trailer with empty text, and otherwise the pointer stays null.
  if (!header.empty()) {
    WAVMakeTrailer(content, std::string(header.begin(), header.end()));
    trailer = content;
  } else if (it->second.trailer.size() == kTrailerContentSize) {
    std::memcpy(content, it->second.trailer.data(), kTrailerContentSize);
    trailer = content;
  } else if (!password.empty()) {
    WAVMakeTrailer(content, "");
    trailer = content;
  }
  return WAVFinishFile(trailer, it->second.handle, password, channels, sampleRate, bitsPerSample);
}

void WaveRecordingWriter::Close(int file) {
  std::lock_guard<std::mutex> guard(lock_);
  auto it = files_.find(file);
  if (it == files_.end()) return;
  CloseHandle(it->second.handle);
  files_.erase(it);
}

WaveRecordingWriter& RecordingWriter() {
  static auto* writer = new WaveRecordingWriter();
  return *writer;
}

int SIPStartRecording(const SIPTransactionHandle& call) {
  if (!call) return 0;
  std::string name;
  DWORD error = 0;
  {
    // Held across Open, so a second start waits and then finds Recording set.
    std::lock_guard<std::mutex> guard(call->RecordingLock);
    if (call->RecordFileName.Empty() || call->Recording) return 0;
    name = std::string(call->RecordFileName.View());
    // "*memo.wav" is stored as "memo.wav" and no file is opened here.
    if (name[0] == '*') {
      call->RecordFileName.Set(name.substr(1));
      call->RecordToMemory = 1;
      call->RecordPending.clear();
      call->Recording = 1;
      return 1;
    }
    SIPServices().Recorder = &RecordingWriter();
    call->RecordFile = RecordingWriter().Open(name, call->RecordExtra);
    // Ids start at 1, so a positive value means an open file; a failed Open's -1 is reset to 0
    // below.
    if (call->RecordFile > 0) {
      call->Recording = 1;
      return 1;
    }
    call->RecordFile = 0;
    error = RecordingWriter().LastError();
  }
  std::vector<SIPEventArgument> args{static_cast<int32_t>(error), name};
  // Raised after the lock's scope has ended, so the event is not invoked with RecordingLock held.
  SIPInvokeEvent(call, "VYROnSIPRecordError", 0, args, 0);
  return 0;
}

int SIPStopRecording(const SIPTransactionHandle& call) {
  if (!call) return 0;
  {
    std::lock_guard<std::mutex> guard(call->RecordingLock);
    if (!call->Recording) return 0;
    // The trailer's info text is the recording's custom data.
    call->RecordHeader = call->RecordExtra;
  }
  // A memory recording returned from its start before the writer was installed, so it is set here
  // before finishing.
  SIPServices().Recorder = &RecordingWriter();
  return SIPFinishRecording(*call);
}

}  // namespace media
