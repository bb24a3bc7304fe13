// What the RTCP sender and receiver ask of the module that owns them: receive
// statistics and send counters for reports, the remote bounding set, SR send times for
// round-trip times, and the module's reactions to received feedback.
#pragma once

#include <cstdint>

namespace engine {

class TMMBRSet;

class RtcpModuleServices {
 public:
  virtual ~RtcpModuleServices() = default;
  // 0 when receive statistics exist (a report block can be built).
  virtual int32_t ReportBlockStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                        uint32_t* jitter, uint32_t* jitter_transmission_time_offset) = 0;
  // Arrival time of the last SR and its compact NTP; -1 when none was received.
  virtual int32_t LastReceivedNTP(uint32_t& rtcp_arrival_secs, uint32_t& rtcp_arrival_frac, uint32_t& remote_sr) = 0;
  virtual int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) = 0;
  virtual int32_t CurrentSendFrequencyHz() const = 0;
  virtual uint32_t PacketCountSent() const = 0;
  virtual uint32_t ByteCountSent() const = 0;
  virtual uint32_t TotalBitrateSent() const = 0;
  virtual uint32_t SendTimeOfSendReport(uint32_t send_report) = 0;
  virtual void OnRequestSendReport() = 0;
  virtual void OnReceivedNACK(uint16_t count, const uint16_t* list) = 0;
  virtual void SetTMMBN(const TMMBRSet* bounding_set) = 0;
};

}  // namespace engine
