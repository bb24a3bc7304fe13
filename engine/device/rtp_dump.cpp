// rtpdump writer. Offsets are taken modulo 2^32 from the engine's millisecond tick, so the
// tick's wrap-around does not disturb a long dump.
#include "engine/device/rtp_dump.h"

#include "engine/system/clock_source.h"
#include "engine/system/trace.h"

namespace engine {

namespace {
constexpr char kFirstLine[] = "#!rtpplay1.0 \n";

// Shifting gives big-endian bytes whatever the host's byte order: 0x1234 is stored as 12 34.
void PutBE16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}
void PutBE32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}
}  // namespace

RtpDump* RtpDump::CreateRtpDump() { return new RtpDumpImpl(); }

void RtpDump::DestroyRtpDump(RtpDump* object) { delete object; }

RtpDumpImpl::RtpDumpImpl() : file_(FileWrapper::Create()) {
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s created", "engine::RtpDumpImpl::RtpDumpImpl");
}

RtpDumpImpl::~RtpDumpImpl() {
  file_->Flush();
  file_->CloseFile();
  Trace::Add(kTraceMemory, kTraceUtility, -1, "%s deleted", "engine::RtpDumpImpl::~RtpDumpImpl");
}

int32_t RtpDumpImpl::Start(const char* fileNameUTF8) {
  if (!fileNameUTF8) return -1;
  ScopedCriticalSection lock(critSect_);
  // Starting while a dump is running closes that file first and begins a new one.
  file_->Flush();
  file_->CloseFile();
  // Raised before the open so that a concurrent DumpPacket goes on to wait for the lock instead of
  // dropping its packet; a failed open sets it back from the file's real state.
  mayBeOpen_ = true;
  if (file_->OpenFile(fileNameUTF8, false, false, false) == -1) {
    mayBeOpen_ = file_->Open();
    Trace::Add(kTraceError, kTraceUtility, -1, "failed to open the specified file");
    return -1;
  }
  startTime_ = TimeGetTime();
  const uint8_t header[16] = {};
  // The -1 leaves out the string's terminating zero, so 14 text bytes and 16 header bytes precede
  // the first record.
  if (!file_->Write(kFirstLine, sizeof kFirstLine - 1) || !file_->Write(header, sizeof header)) {
    Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
    return -1;
  }
  return 0;
}

int32_t RtpDumpImpl::Stop() {
  ScopedCriticalSection lock(critSect_);
  file_->Flush();
  file_->CloseFile();
  mayBeOpen_ = file_->Open();
  return 0;
}

bool RtpDumpImpl::IsActive() const {
  ScopedCriticalSection lock(critSect_);
  return file_->Open();
}

bool RtpDumpImpl::RTCP(const uint8_t* packet) {
  // Reads the second byte unchecked: callers must pass at least 2 bytes, as DumpPacket ensures.
  const uint8_t type = packet[1];
  return type == 192 || (type >= 200 && type <= 207);
}

int32_t RtpDumpImpl::DumpPacket(const uint8_t* packet, uint16_t packetLength) {
  if (!mayBeOpen_.load(std::memory_order_acquire)) return 0;  // not started: nothing to take the lock for
  ScopedCriticalSection lock(critSect_);
  // The flag may be true while the file is closed, so the state is checked again under the lock.
  // This comes before the argument checks, so a stopped dump returns 0 even for a null packet.
  if (!file_->Open()) return 0;
  if (!packet || packetLength == 0) return -1;
  // The record length field is 16 bits: a packet that leaves no room for the 8 header
  // bytes cannot be recorded faithfully.
  if (packetLength > 0xFFFF - 8) return -1;
  uint8_t header[8];
  PutBE16(header, static_cast<uint16_t>(packetLength + 8));
  // A 172-byte RTP packet gets record length 180 and 172 here; an RTCP packet of that size gets
  // 180 and 0, the zero marking it as RTCP.
  PutBE16(header + 2, (packetLength >= 2 && RTCP(packet)) ? 0 : packetLength);
  // Unsigned subtraction survives the wrap: a start at 0xFFFFFFF0 and a tick of 0x10 give 32 ms.
  PutBE32(header + 4, TimeGetTime() - startTime_);
  if (!file_->Write(header, sizeof header) || !file_->Write(packet, packetLength)) {
    Trace::Add(kTraceError, kTraceUtility, -1, "error writing to file");
    return -1;
  }
  return 0;
}

}  // namespace engine
