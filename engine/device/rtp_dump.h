// Packet dumps in the rtpdump format: a "#!rtpplay1.0" text line, a 16-byte zero header, then
// one record per packet (lengths and a millisecond offset, big-endian) with the packet bytes.
// A dump that is not started ignores packets, so callers hand it every packet; it tells so
// without taking its lock.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>

#include "engine/system/file_wrapper.h"
#include "engine/system/sync.h"

namespace engine {

class RtpDump {
 public:
  static RtpDump* CreateRtpDump();
  static void DestroyRtpDump(RtpDump* object);
  virtual int32_t Start(const char* fileNameUTF8) = 0;
  virtual int32_t Stop() = 0;
  virtual bool IsActive() const = 0;
  virtual int32_t DumpPacket(const uint8_t* packet, uint16_t packetLength) = 0;
  virtual ~RtpDump() = default;
};

class RtpDumpImpl : public RtpDump {
 public:
  RtpDumpImpl();
  ~RtpDumpImpl() override;
  int32_t Start(const char* fileNameUTF8) override;
  int32_t Stop() override;
  bool IsActive() const override;
  int32_t DumpPacket(const uint8_t* packet, uint16_t packetLength) override;

  // RTCP when the second byte is 192 or 200..207.
  static bool RTCP(const uint8_t* packet);

 private:
  mutable CriticalSectionWrapper critSect_;
  std::unique_ptr<FileWrapper> file_;
  std::atomic<bool> mayBeOpen_{false};  // false only while the file is surely closed; set under critSect_
  uint32_t startTime_ = 0;
};

}  // namespace engine
