// Digests received compound RTCP: remote sender info, report blocks about us with
// round-trip times, CNAMEs, NACK lists, TMMBR/TMMBN sets, FIR dedup, and raises the
// module's reactions and the owner's callbacks afterwards. Malformed input never fails
// the call; what was gathered before the fault is still reported.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "engine/rtp/rtcp_owner.h"
#include "engine/rtp/rtcp_parser.h"
#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/rtp/tmmbr_help.h"
#include "engine/system/sync.h"

namespace engine {

// Limits the numbers kept from a NACK. One item can expand to 17 of them, so the list could
// otherwise grow far beyond the packet's own size.
constexpr int kRtcpMaxNackList = 256;

// Carries the findings of one compound packet from the parsing phase to the callback phase. A
// field means something only if its bit in rtcpPacketTypeFlags, or reportBlock for the block
// fields, is set. Most fields hold one value, so a later element of the same kind replaces an
// earlier one.
struct RTCPPacketInformation {
  uint32_t rtcpPacketTypeFlags = 0;
  uint32_t remoteSSRC = 0;
  std::vector<uint16_t> nackSequenceNumbers;
  uint8_t applicationSubType = 0;
  uint32_t applicationName = 0;
  std::vector<uint8_t> applicationData;
  bool reportBlock = false;
  uint8_t fractionLost = 0;
  // In milliseconds, from 1 to 65535; 0 means it could not be measured.
  uint16_t roundTripTime = 0;
  uint32_t lastReceivedExtendedHighSeqNum = 0;
  uint32_t jitter = 0;
  uint32_t interArrivalJitter = 0;
  uint8_t sliPictureId = 0;
  uint64_t rpsiPictureId = 0;
  uint32_t receiverEstimatedMaxBitrate = 0;
  uint32_t ntp_secs = 0;
  uint32_t ntp_frac = 0;
  uint32_t rtp_timestamp = 0;
  // Null unless a VoIP metric for our SSRC was received.
  std::unique_ptr<RTCPVoIPMetric> VoIPMetric;

  // Numbers beyond the limit are dropped silently, which keeps the earliest ones in the list.
  void AddNACKPacket(uint16_t packetID) {
    if (nackSequenceNumbers.size() < kRtcpMaxNackList) nackSequenceNumbers.push_back(packetID);
  }
};

// Works in two phases so that callbacks run without the receiver lock: IncomingRTCPPacket fills
// the tables and an RTCPPacketInformation, then TriggerCallbacksFromRTCPPacket acts on the latter.
// UpdateRTCPReceiveInformationTimers and PacketTimeout do nothing by themselves and have to be
// called regularly for sources and silence to expire. The getters return copies taken under the
// lock.
class RTCPReceiver : public TMMBRHelper {
 public:
  RTCPReceiver(int32_t id, RtpClock* clock, RtcpModuleServices* owner);
  ~RTCPReceiver() override;

  void RegisterRtcpObservers(RtcpIntraFrameObserver* intra, RtcpBandwidthObserver* bandwidth, RtcpFeedback* feedback);
  RTCPMethod Status() const;
  int32_t SetRTCPStatus(RTCPMethod method);
  int64_t LastReceived();
  void SetSSRC(uint32_t ssrc);
  int32_t SetRemoteSSRC(uint32_t ssrc);
  uint32_t RemoteSSRC() const;
  int32_t SetPacketTimeout(uint32_t timeoutMS);
  void PacketTimeout();

  int32_t IncomingRTCPPacket(RTCPPacketInformation& info, rtcp::RTCPParserV2* parser);
  void TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& info);

  int32_t NTP(uint32_t* ReceivedNTPsecs, uint32_t* ReceivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
              uint32_t* RTCPArrivalTimeFrac, uint32_t* rtcp_timestamp) const;
  int32_t SenderInfoReceived(RTCPSenderInfo* senderInfo) const;
  int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT, uint16_t* maxRTT) const;
  uint16_t RTT() const { return 0; }
  int32_t ResetRTT(uint32_t remoteSSRC);
  int32_t StatisticsReceived(std::vector<RTCPReportBlock>* receiveBlocks) const;
  int32_t CNAME(uint32_t remoteSSRC, char cName[256]) const;
  int32_t BoundingSet(bool& tmmbrOwner, TMMBRSet* boundingSetRec);
  bool UpdateRTCPReceiveInformationTimers();
  int32_t UpdateTMMBR();
  int32_t TMMBRReceived(uint32_t size, uint32_t accNumCandidates, TMMBRSet* candidateSet) const;

  // A call hears from a handful of sources. A peer that cycles through source ids must not
  // make the per-source tables grow without bound, so past this many a new source is not
  // remembered; the configured remote source always is.
  static constexpr size_t kMaxRemoteSources = 256;

 private:
  // Latest report from one remote about our stream, with RTT statistics in milliseconds gathered
  // over its reports.
  struct ReportBlockInformation {
    RTCPReportBlock remoteReceiveBlock{};
    uint32_t remoteMaxJitter = 0;
    uint16_t RTT = 0;
    uint16_t minRTT = 0;
    uint16_t maxRTT = 0;
    uint16_t avgRTT = 0;
    // Number of samples behind avgRTT, used as the weight of the old average.
    uint32_t numAverageCalcs = 0;
  };
  // State per remote source that must outlast a single packet: liveness, FIR filtering and bitrate
  // limits. Created by its first SR or RR.
  struct RTCPReceiveInformation {
    // Time of the last SR or RR; 0 once the source has expired.
    int64_t lastTimeReceived = 0;
    // -1 equals no number a FIR can carry, so the first command is never taken for a repeat.
    int32_t lastFIRSequenceNumber = -1;
    int64_t lastFIRRequest = 0;
    TMMBRSet TmmbnBoundingSet;
    TMMBRSet TmmbrSet;
    // Time of the last request for the TmmbrSet entry at the same index.
    std::vector<int64_t> tmmbrSetTimeouts;
    // Set by a BYE; the entry is erased only after lastTimeReceived has dropped to 0.
    bool readyForDelete = false;
  };

  // Must be asked before operator[] inserts into a per-source table. Sources already present pass
  // even when it is full, so their data keeps updating. Needs the receiver lock, as it reads
  // remote_ssrc_ and the table.
  template <typename Table>
  bool HasRoomFor(const Table& table, uint32_t ssrc) const {
    return ssrc == remote_ssrc_ || table.size() < kMaxRemoteSources || table.count(ssrc) != 0;
  }

  void HandleSenderReceiverReport(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleReportBlock(const rtcp::RTCPPacket& packet, RTCPPacketInformation& info, uint32_t remoteSSRC);
  void HandleSDES(rtcp::RTCPParserV2& parser);
  void HandleBYE(rtcp::RTCPParserV2& parser);
  void HandleXRVOIPMetric(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleNACK(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandlePLI(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleSLI(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleRPSI(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandlePsfbApp(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleIJ(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleTMMBR(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleTMMBN(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleSR_REQ(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleFIR(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleAPP(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);
  void HandleAPPItem(rtcp::RTCPParserV2& parser, RTCPPacketInformation& info);

  int32_t id_;
  RtpClock* clock_;
  RTCPMethod method_ = kRtcpOff;
  int64_t last_received_ = 0;
  RtcpModuleServices* owner_;
  // Guards the three observer pointers and is held while they are called.
  CriticalSectionWrapper critical_section_feedbacks_;
  RtcpFeedback* cb_rtcp_feedback_ = nullptr;
  RtcpBandwidthObserver* cb_rtcp_bandwidth_observer_ = nullptr;
  RtcpIntraFrameObserver* cb_rtcp_intra_frame_observer_ = nullptr;
  // Guards the SSRCs, timeouts, sender info and per-source tables. Mutable so that const getters
  // can lock it.
  mutable CriticalSectionWrapper critical_section_rtcp_receiver_;
  uint32_t main_ssrc_ = 0;
  uint32_t remote_ssrc_ = 0;
  RTCPSenderInfo remote_sender_info_{};
  // Our NTP time when the last SR from remote_ssrc_ arrived; 0 seconds means none yet.
  uint32_t last_received_sr_ntp_secs_ = 0;
  uint32_t last_received_sr_ntp_frac_ = 0;
  // Keyed by the SSRC of the reporter, not by the stream reported on, which is always ours.
  std::map<uint32_t, ReportBlockInformation> received_report_block_map_;
  std::map<uint32_t, RTCPReceiveInformation> received_info_map_;
  std::map<uint32_t, std::string> received_cname_map_;
  uint32_t packet_time_out_ms_ = 0;
};

}  // namespace engine
