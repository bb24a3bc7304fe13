// Decides when a compound RTCP packet is due, assembles it in a 1,500-byte buffer in a
// fixed order and hands it to the transport. A packet that does not fit ends the
// compound (what was built so far is sent); nothing is ever written past the buffer.
#pragma once

#include <cstdint>
#include <map>
#include <random>
#include <string>
#include <vector>

#include "engine/rtp/rtcp_owner.h"
#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/rtp/tmmbr_help.h"
#include "engine/system/sync.h"

namespace engine {

// Declares the object that holds what goes into outgoing RTCP packets and the time the next one is
// due. Setters and registration calls store values in members, and SendRTCP is the public request
// to send. The private Build methods share one calling form, a buffer plus a position passed by
// reference, so the position carries from one block to the next. Two locks are kept apart, one
// declared beside the transport pointer and one beside the report state.
class Transport;

constexpr int kRtcpMaxNackFields = 253;
// The count field in an RTCP report header is five bits wide, so one packet can state at most 31
// blocks.
constexpr int kRtcpMaxReportBlocks = 31;
constexpr int kRtcpMaxMixedCnames = 15;
// Length of the parallel arrays last_send_report_ and last_rtcp_time_, which bounds the memory of
// past reports to 60 entries.
constexpr int kRtcpMaxSrTimestamps = 60;
constexpr int kRtcpIntervalAudioMs = 5000;
constexpr int kRtcpMaxRembSsrcs = 251;

// The clock, owner and transport are held as raw pointers, so they must stay valid for as long as
// this object uses them.
class RTCPSender {
 public:
  RTCPSender(int32_t id, bool audio, RtpClock* clock, RtcpModuleServices* owner);
  virtual ~RTCPSender();

  int32_t RegisterSendTransport(Transport* outgoingTransport);
  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  bool Sending() const;
  int32_t SetSendingStatus(bool enabled);
  int32_t SetNackStatus(bool enable);
  void SetStartTimestamp(uint32_t start_timestamp);
  void SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms);
  void SetSSRC(uint32_t ssrc);
  int32_t SetRemoteSSRC(uint32_t ssrc);
  int32_t SetCameraDelay(int32_t delayInMs);
  // An array parameter is a plain pointer to the compiler, so the size of 256 is a promise the
  // caller makes and nothing here checks it.
  int32_t CNAME(char cName[256]);
  int32_t SetCNAME(const char cName[256]);
  int32_t AddMixedCNAME(uint32_t SSRC, const char cName[256]);
  int32_t RemoveMixedCNAME(uint32_t SSRC);
  uint32_t SendTimeOfSendReport(uint32_t sendReport);
  // Being const, this query cannot move next_time_to_send_rtcp_; asking twice leaves the schedule
  // as it was.
  bool TimeToSendRTCPReport(bool sendKeyframeBeforeRTP = false) const;
  int64_t NextReportTimeForTesting() const;
  // nackSize and nackList belong together: the defaults are zero entries and a null list, so a
  // call without NACK data can omit both.
  int32_t SendRTCP(uint32_t rtcpPacketTypeFlags, int32_t nackSize = 0, const uint16_t* nackList = nullptr,
                   bool repeat = false, uint64_t pictureID = 0);
  int32_t AddReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock);
  int32_t RemoveReportBlock(uint32_t SSRC);
  bool REMB() const;
  int32_t SetREMBStatus(bool enable);
  int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC);
  bool TMMBR() const;
  int32_t SetTMMBRStatus(bool enable);
  int32_t SetTMMBN(const TMMBRSet* boundingSet, uint32_t maxBitrateKbit);
  int32_t SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length);
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric);
  bool IJ() const;
  int32_t SetIJStatus(bool enable);
  int32_t SetTargetBitrate(uint32_t target_bitrate);
  int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength);
  int32_t SetCSRCStatus(bool include);

 private:
  void ScheduleNextReport(int64_t now);
  int32_t BuildSR(uint8_t* rtcpbuffer, int& pos, uint32_t NTPsec, uint32_t NTPfrac, const RTCPReportBlock* received);
  int32_t BuildRR(uint8_t* rtcpbuffer, int& pos, const RTCPReportBlock* received);
  // The block count is handed back by reference because it belongs in the first byte of the report
  // header, which lies ahead of the blocks in the packet.
  int32_t AddReportBlocks(uint8_t* rtcpbuffer, int& pos, uint8_t& numberOfReportBlocks,
                          const RTCPReportBlock* received);
  int32_t BuildSDEC(uint8_t* rtcpbuffer, int& pos);
  int32_t BuildExtendedJitterReport(uint8_t* rtcpbuffer, int& pos, uint32_t jitterTransmissionTimeOffset);
  int32_t BuildPLI(uint8_t* rtcpbuffer, int& pos);
  int32_t BuildFIR(uint8_t* rtcpbuffer, int& pos, bool repeat);
  int32_t BuildSLI(uint8_t* rtcpbuffer, int& pos, uint8_t pictureID);
  int32_t BuildRPSI(uint8_t* rtcpbuffer, int& pos, uint64_t pictureID, uint8_t payloadType);
  int32_t BuildREMB(uint8_t* rtcpbuffer, int& pos);
  int32_t BuildBYE(uint8_t* rtcpbuffer, int& pos);
  int32_t BuildAPP(uint8_t* rtcpbuffer, int& pos);
  int32_t BuildTMMBR(uint8_t* rtcpbuffer, int& pos);
  int32_t BuildTMMBN(uint8_t* rtcpbuffer, int& pos);
  int32_t BuildNACK(uint8_t* rtcpbuffer, int& pos, int32_t nackSize, const uint16_t* nackList);
  int32_t BuildVoIPMetric(uint8_t* rtcpbuffer, int& pos);

  int32_t id_;
  const bool audio_;
  RtpClock* clock_;
  RtcpModuleServices* owner_;
  CriticalSectionWrapper critical_section_transport_;
  Transport* cb_transport_ = nullptr;
  // Mutable so that const getters can take the lock too.
  mutable CriticalSectionWrapper critical_section_rtcp_sender_;
  RTCPMethod method_ = kRtcpOff;
  bool sending_ = false;
  bool send_tmmbn_ = false;
  bool remb_ = false;
  bool send_remb_ = false;
  bool tmmbr_ = false;
  bool ij_ = false;
  int64_t next_time_to_send_rtcp_ = 0;
  uint32_t start_timestamp_ = 0;
  uint32_t last_rtp_timestamp_ = 0;
  // Starts at -1 rather than 0, which keeps the unset state apart from a real clock value of zero.
  int64_t last_frame_capture_time_ms_ = -1;
  uint32_t ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  char cname_[256] = {0};
  // Keyed by SSRC, so a source has at most one block here.
  std::map<uint32_t, RTCPReportBlock> report_blocks_;
  std::map<uint32_t, std::string> csrc_cnames_;
  int32_t camera_delay_ms_ = 0;
  uint32_t last_send_report_[kRtcpMaxSrTimestamps] = {0};
  uint32_t last_rtcp_time_[kRtcpMaxSrTimestamps] = {0};
  uint8_t csrcs_count_ = 0;
  uint32_t csrcs_[kRtpCsrcSize] = {0};
  bool include_csrcs_ = true;
  uint8_t sequence_number_fir_ = 0;
  std::vector<uint32_t> remb_ssrcs_;
  uint32_t remb_bitrate_ = 0;
  TMMBRHelper tmmbr_help_;
  uint32_t tmmbr_send_ = 0;
  uint32_t packet_oh_send_ = 0;
  bool app_send_ = false;
  uint8_t app_sub_type_ = 0;
  uint32_t app_name_ = 0;
  std::vector<uint8_t> app_data_;
  bool xr_send_voip_metric_ = false;
  RTCPVoIPMetric xr_voip_metric_{};
  // Drawing a number changes the generator and it is not mutable, so const methods such as
  // TimeToSendRTCPReport cannot draw from it.
  std::minstd_rand interval_random_;
};

}  // namespace engine
