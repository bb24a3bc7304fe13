// The channel's RTCP side for its clients: RTP and RTCP observers, what the peer's reports
// said (sender information, report blocks, round-trip times), application-defined packets,
// FEC state, packet dumps and the source filter a client may add on top of the agreed peer.
// None of these runs on the audio threads.
#include <cstdio>
#include <cstring>

#include "engine/voice/channel.h"
#include "engine/voice/statistics.h"
#include "engine/voice/voe_errors.h"

namespace engine::voe {

// Keeps the observer's address and not a copy, so the object must outlive its registration. A
// second observer is refused until the first is deregistered.
int32_t Channel::RegisterRTPObserver(VoERTPObserver& observer) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (rtp_observer_) return Error(VE_INVALID_OPERATION, kTraceError, "RegisterRTPObserver() observer already enabled");
  rtp_observer_ = &observer;
  return 0;
}

// The callbacks below run under callback_lock_, so this waits for one in progress on another
// thread, and the observer can be destroyed afterwards. The lock is recursive, so an observer may
// also deregister itself from inside its callback.
int32_t Channel::DeRegisterRTPObserver() {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (!rtp_observer_)
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "DeRegisterRTPObserver() observer already disabled");
  rtp_observer_ = nullptr;
  return 0;
}

// Follows the same rules as the RTP observer: one at a time, stored by address.
int32_t Channel::RegisterRTCPObserver(VoERTCPObserver& observer) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (rtcp_observer_) return Error(VE_INVALID_OPERATION, kTraceError, "RegisterRTCPObserver() observer already enabled");
  rtcp_observer_ = &observer;
  return 0;
}

int32_t Channel::DeRegisterRTCPObserver() {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (!rtcp_observer_)
    statistics_->SetLastError(VE_INVALID_OPERATION, kTraceWarning, "DeRegisterRTCPObserver() observer already disabled");
  rtcp_observer_ = nullptr;
  return 0;
}

// A new SSRC is a new stream, so the receive counters and statistics restart, with or without an
// observer, before the observer hears of it.
void Channel::OnIncomingSSRCChanged(int32_t /*id*/, uint32_t ssrc) {
  rtp_->ResetReceiveDataCountersRTP();
  rtp_->ResetStatisticsRTP();
  // A quick test without the lock for the case of no observer. The pointer is read again under the
  // lock, since it may have been cleared in between.
  if (!rtp_observer_) return;
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (VoERTPObserver* observer = rtp_observer_.load()) observer->OnIncomingSSRCChanged(channel_id_, ssrc);
}

void Channel::OnIncomingCSRCChanged(int32_t /*id*/, uint32_t csrc, bool added) {
  if (!rtp_observer_) return;
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (VoERTPObserver* observer = rtp_observer_.load()) observer->OnIncomingCSRCChanged(channel_id_, csrc, added);
}

// The module passes the length before the data and the observer takes them the other way round.
void Channel::OnApplicationDataReceived(int32_t /*id*/, uint8_t sub_type, uint32_t name, uint16_t length,
                                        const uint8_t* data) {
  if (!rtcp_observer_) return;
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (VoERTCPObserver* observer = rtcp_observer_.load())
    observer->OnApplicationDataReceived(channel_id_, sub_type, name, data, length);
}

int32_t Channel::GetRTPAudioLevelIndicationStatus(bool& enabled, unsigned char& id) {
  uint8_t ext_id = 0;
  if (rtp_->GetRTPAudioLevelIndicationStatus(enabled, ext_id) != 0) return -1;
  id = ext_id;
  return 0;
}

// Returns how many entries of `csrcs` were written, 0 to 15; the others are left untouched.
// Fifteen is the most an RTP header can carry, as its count field has four bits. A failure in the
// module gives 0 and sets no error.
int32_t Channel::GetRemoteCSRCs(unsigned int csrcs[15]) {
  if (!csrcs) return Error(VE_INVALID_ARGUMENT, kTraceError, "GetRemoteCSRCs() invalid array argument");
  uint32_t list[kRtpCsrcSize] = {};
  const int32_t n = rtp_->RemoteCSRCs(list);
  for (int32_t i = 0; i < n && i < 15; ++i) csrcs[i] = list[i];
  return n < 0 ? 0 : (n > 15 ? 15 : n);
}

// `name` must have room for 256 characters. A null buffer and a failing module give the same
// error.
int32_t Channel::GetRTCP_CNAME(char name[256]) {
  if (!name || rtp_->CNAME(name) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "GetRTCP_CNAME() failed to retrieve RTCP CNAME");
  return 0;
}

// Needs a sending channel with RTCP switched on.
int32_t Channel::SendApplicationDefinedRTCPPacket(unsigned char sub_type, unsigned int name, const char* data,
                                                  unsigned short data_length_in_bytes) {
  if (!sending_) return Error(VE_NOT_SENDING, kTraceError, "SendApplicationDefinedRTCPPacket() not sending");
  if (!data) return Error(VE_INVALID_ARGUMENT, kTraceError, "SendApplicationDefinedRTCPPacket() invalid data value");
  // RTCP packets are made of 32-bit words, so the data must fill whole ones: 12 bytes pass, 10 are
  // refused.
  if (data_length_in_bytes % 4 != 0)
    return Error(VE_INVALID_ARGUMENT, kTraceError, "SendApplicationDefinedRTCPPacket() invalid length value");
  if (rtp_->RTCP() == kRtcpOff)
    return Error(VE_RTCP_ERROR, kTraceError, "SendApplicationDefinedRTCPPacket() RTCP is disabled");
  // The data is handed to the module first and the send then builds the APP packet from it; if
  // storing fails, nothing is sent.
  if (rtp_->SetRTCPApplicationSpecificData(sub_type, name, reinterpret_cast<const uint8_t*>(data),
                                           data_length_in_bytes) != 0 ||
      rtp_->SendRTCP(kRtcpApp) != 0)
    return Error(VE_SEND_ERROR, kTraceError, "SendApplicationDefinedRTCPPacket() failed to send RTCP packet");
  return 0;
}

// Combines the peer's last sender information with the playout timestamp noted by
// IncomingRTCPPacket(). Jitter and loss come from the report blocks and are optional: with both
// pointers null the blocks aren't read. If blocks are asked for and there are none the result is
// -1, though the four timestamps have been written by then.
int32_t Channel::GetRemoteRTCPData(unsigned int& ntp_high, unsigned int& ntp_low, unsigned int& timestamp,
                                   unsigned int& playout_timestamp, unsigned int* jitter,
                                   unsigned short* fraction_lost) {
  RTCPSenderInfo info{};
  if (rtp_->RemoteRTCPStat(&info) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                 "GetRemoteRTCPData() failed to retrieve sender info for remote side");
  ntp_high = info.NTPseconds;
  ntp_low = info.NTPfraction;
  timestamp = info.RTPtimeStamp;
  playout_timestamp = playout_timestamp_rtcp_;
  if (!jitter && !fraction_lost) return 0;
  std::vector<RTCPReportBlock> blocks;
  if (rtp_->RemoteRTCPStat(&blocks) != 0 || blocks.empty()) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "GetRemoteRTCPData() failed to measure statistics due to lack of received RTP and/or RTCP packets");
    return -1;
  }
  // Prefers the block reported by the SSRC we currently receive from and falls back to the first
  // block, which exists because an empty list has already returned.
  const uint32_t remote = rtp_->RemoteSSRC();
  const RTCPReportBlock* chosen = &blocks.front();
  for (const RTCPReportBlock& b : blocks)
    if (b.remoteSSRC == remote) {
      chosen = &b;
      break;
    }
  if (jitter) *jitter = chosen->jitter;
  if (fraction_lost) *fraction_lost = chosen->fractionLost;
  return 0;
}

int32_t Channel::GetRemoteRTCPSenderInfo(SenderInfo* sender_info) {
  if (!sender_info) return Error(VE_INVALID_ARGUMENT, kTraceError, "GetRemoteRTCPSenderInfo() invalid sender_info.");
  RTCPSenderInfo info{};
  if (rtp_->RemoteRTCPStat(&info) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError, "GetRemoteRTCPSenderInfo() failed to read RTCP SR sender info.");
  sender_info->NTP_timestamp_high = info.NTPseconds;
  sender_info->NTP_timestamp_low = info.NTPfraction;
  sender_info->rtp_timestamp = info.RTPtimeStamp;
  sender_info->sender_packet_count = info.sendPacketCount;
  sender_info->sender_octet_count = info.sendOctetCount;
  return 0;
}

// Appends to the caller's vector without clearing it, so a vector that is used again keeps its
// earlier blocks. On failure nothing is added.
int32_t Channel::GetRemoteRTCPReportBlocks(std::vector<ReportBlock>* report_blocks) {
  if (!report_blocks)
    return Error(VE_INVALID_ARGUMENT, kTraceError, "GetRemoteRTCPReportBlock()s invalid report_blocks.");
  std::vector<RTCPReportBlock> blocks;
  if (rtp_->RemoteRTCPStat(&blocks) != 0)
    return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                 "GetRemoteRTCPReportBlocks() failed to read RTCP SR/RR report block.");
  for (const RTCPReportBlock& b : blocks) {
    ReportBlock r;
    // The sender is the party that wrote the report; the source on the next line is the stream the
    // report is about.
    r.sender_SSRC = b.remoteSSRC;
    r.source_SSRC = b.sourceSSRC;
    r.fraction_lost = b.fractionLost;
    r.cumulative_num_packets_lost = b.cumulativeLost;
    r.extended_highest_sequence_number = b.extendedHighSeqNum;
    r.interarrival_jitter = b.jitter;
    r.last_SR_timestamp = b.lastSR;
    r.delay_since_last_SR = b.delaySinceLastSR;
    report_blocks->push_back(r);
  }
  return 0;
}

int32_t Channel::ResetRTCPStatistics() { return rtp_->ResetRTT(rtp_->RemoteSSRC()); }

// A result of 0 doesn't mean there are figures: -1 in the three values says that no round trip
// could be measured, because RTCP is off or the module has no data for the peer.
int32_t Channel::GetRoundTripTimeSummary(ValueSummary& delays_ms) {
  delays_ms.min = delays_ms.max = delays_ms.average = -1;
  if (rtp_->RTCP() == kRtcpOff) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::GetRoundTripTimeSummary() RTCP is disabled => valid RTT measurements cannot be retrieved");
    return 0;
  }
  const uint32_t remote = rtp_->RemoteSSRC();
  // An SSRC of 0 is only traced here; the module is still asked and decides whether it has values.
  if (remote == 0)
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "Channel::GetRoundTripTimeSummary() unable to measure RTT since no RTP packet has been received yet");
  uint16_t rtt = 0, avg = 0, mn = 0, mx = 0;
  if (rtp_->RTT(remote, &rtt, &avg, &mn, &mx) != 0) {
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, channel_id_),
               "GetRoundTripTimeSummary unable to retrieve RTT values from the RTCP layer");
    return 0;
  }
  delays_ms.min = mn;
  delays_ms.max = mx;
  delays_ms.average = avg;
  return 0;
}

void Channel::ResetDeadOrAliveCounters() { count_alive_ = count_dead_ = 0; }

// The payload type is written only when FEC is on; otherwise `red_payload_type` keeps the caller's
// value.
int32_t Channel::GetFECStatus(bool& enabled, int& red_payload_type) {
  enabled = acm_->FECStatus();
  if (enabled) {
    int8_t pt = -1;
    if (rtp_->SendREDPayloadType(pt) != 0)
      return Error(VE_RTP_RTCP_MODULE_ERROR, kTraceError,
                   "GetFECStatus() failed to retrieve RED PT from RTP/RTCP module");
    red_payload_type = pt;
  }
  return 0;
}

// A dump already running in that direction is stopped before the new file is opened, so it has
// ended even when the new name is null or can't be opened.
int32_t Channel::StartRTPDump(const char* file_name, RTPDirections direction) {
  if (direction != kRtpIncoming && direction != kRtpOutgoing)
    return Error(VE_INVALID_ARGUMENT, kTraceError, "StartRTPDump() invalid RTP direction");
  RtpDump& dump = direction == kRtpIncoming ? *rtp_dump_in_ : *rtp_dump_out_;
  if (dump.IsActive()) dump.Stop();
  if (!file_name || dump.Start(file_name) != 0)
    return Error(VE_BAD_FILE, kTraceError, "StartRTPDump() failed to create file");
  return 0;
}

// Stopping a dump that isn't running succeeds.
int32_t Channel::StopRTPDump(RTPDirections direction) {
  if (direction != kRtpIncoming && direction != kRtpOutgoing)
    return Error(VE_INVALID_ARGUMENT, kTraceError, "StopRTPDump() invalid RTP direction");
  RtpDump& dump = direction == kRtpIncoming ? *rtp_dump_in_ : *rtp_dump_out_;
  return dump.IsActive() ? dump.Stop() : 0;
}

// An invalid direction also gives false; the last error tells it apart from an inactive dump.
bool Channel::RTPDumpIsActive(RTPDirections direction) {
  if (direction != kRtpIncoming && direction != kRtpOutgoing) {
    Error(VE_INVALID_ARGUMENT, kTraceError, "RTPDumpIsActive() invalid RTP direction");
    return false;
  }
  return (direction == kRtpIncoming ? *rtp_dump_in_ : *rtp_dump_out_).IsActive();
}

// Port 0 or a null or empty address drops that part of the filter. peer_lock_ is held throughout,
// so AcceptFrom() sees the new filter together with the released latches and never a mixture of
// old and new.
int32_t Channel::SetSourceFilter(uint16_t rtp_port, uint16_t rtcp_port, const char* ip) {
  std::lock_guard<std::mutex> l(peer_lock_);
  filter_rtp_port_ = rtp_port;
  filter_rtcp_port_ = rtcp_port;
  std::snprintf(filter_ip_, sizeof filter_ip_, "%s", ip ? ip : "");
  // A source latched outside the new filter must not keep the filtered one out.
  rtp_latch_.Unlatch();
  // RTCP has its own latch and has to be released as well, or reports from the old source would
  // still hold it.
  rtcp_latch_.Unlatch();
  return 0;
}

// Gives back what SetSourceFilter() stored: ports of 0 and an empty address when no filter is set.
// The lock keeps the three values from one and the same call.
int32_t Channel::GetSourceFilter(int& rtp_port, int& rtcp_port, char ip[64]) {
  if (!ip) return Error(VE_INVALID_ARGUMENT, kTraceError, "GetSourceFilter() invalid IP-address buffer");
  std::lock_guard<std::mutex> l(peer_lock_);
  rtp_port = filter_rtp_port_;
  rtcp_port = filter_rtcp_port_;
  std::snprintf(ip, 64, "%s", filter_ip_);
  return 0;
}

}  // namespace engine::voe
