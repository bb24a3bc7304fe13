// Call recordings as sound files: starting and ending a call's recording, and the writer the
// SIP stack hands recorded blocks and the finished file to. A name starting with "*" keeps the
// recording in memory until it ends (capped); one starting with "+" continues an existing file
// before its trailer.
#pragma once

#include <map>
#include <mutex>

#include "sip/sip_services.h"
#include "sip/sip_transaction.h"

namespace media {

class WaveRecordingWriter : public SIPRecordingWriter {
 public:
  int Open(const std::string& fileName, const std::vector<uint8_t>& header) override;
  int Write(int file, const std::vector<uint8_t>& block) override;
  // `header` is the custom data for the trailer's info text; a trailer read back from a
  // continued file is kept when no new text is given.
  int Finish(int file, const std::vector<uint8_t>& header, const std::string& password, int channels,
             int sampleRate, int bitsPerSample) override;
  void Close(int file) override;
  // The system error of the last failed Open.
  DWORD LastError() const { return lastError_; }

 private:
  struct OpenFile {
    HANDLE handle;
    std::vector<uint8_t> trailer;  // read back from a continued file, or empty
  };
  std::mutex lock_;
  std::map<int, OpenFile> files_;
  int next_ = 1;
  DWORD lastError_ = 0;
};

WaveRecordingWriter& RecordingWriter();

// Starts the call's recording (nothing when no file name is set or one runs); 1 started.
// A file that cannot be opened fires "VYROnSIPRecordError" with the error and the name.
int SIPStartRecording(const SIPTransactionHandle& call);
// Ends it: memory blocks are written, the file finished and closed; the result of finishing.
int SIPStopRecording(const SIPTransactionHandle& call);

}  // namespace media
