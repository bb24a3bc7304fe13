// RTCP receiver: packet handlers, round-trip times, TMMBR bookkeeping and callbacks.
#include "engine/rtp/rtcp_receiver.h"

#include <cstring>

#include "engine/system/trace.h"

namespace engine {

using namespace rtcp;

namespace {
// Serves two expiries: a single TMMBR entry in TMMBRReceived, and a whole source's set in
// UpdateRTCPReceiveInformationTimers. The first uses < and the second >, so an entry stamped at
// 100000 ms is usable up to 124999, while a source last heard at 100000 is cleared from 125001 on.
constexpr int64_t kTmmbrTimeoutMs = 25000;
// Upper bound on the entries one TMMBR or TMMBN packet may bring. It is compared with the length
// left in the packet before the sets are sized, so packet length alone cannot force a large
// allocation.
constexpr int kMaxTmmbrItems = 200;
}  // namespace

// Keeps the raw pointers without taking ownership, so the clock and owner have to outlive this
// object. The clock is used unchecked and must not be null; a null owner is tolerated and just
// disables RTT measurement, TMMBN updates and module reactions.
RTCPReceiver::RTCPReceiver(int32_t id, RtpClock* clock, RtcpModuleServices* owner)
    : id_(id), clock_(clock), owner_(owner) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "engine::RTCPReceiver::RTCPReceiver");
}

RTCPReceiver::~RTCPReceiver() {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "engine::RTCPReceiver::~RTCPReceiver");
}

// Replaces the three observers together, and null switches one off. Because callbacks run under
// this same lock, a call from another thread waits for a callback in progress, after which the old
// observers are no longer used.
void RTCPReceiver::RegisterRtcpObservers(RtcpIntraFrameObserver* intra, RtcpBandwidthObserver* bandwidth,
                                         RtcpFeedback* feedback) {
  ScopedCriticalSection l(critical_section_feedbacks_);
  cb_rtcp_intra_frame_observer_ = intra;
  cb_rtcp_bandwidth_observer_ = bandwidth;
  cb_rtcp_feedback_ = feedback;
}

RTCPMethod RTCPReceiver::Status() const {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  return method_;
}

int32_t RTCPReceiver::SetRTCPStatus(RTCPMethod method) {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  method_ = method;
  return 0;
}

int64_t RTCPReceiver::LastReceived() {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  return last_received_;
}

// Tells the intra-frame observer about a change of our own SSRC. The old value is copied out and
// the receiver lock dropped before the feedback lock is taken, so this code never holds the two
// together and cannot create a lock-order deadlock.
void RTCPReceiver::SetSSRC(uint32_t ssrc) {
  uint32_t old;
  {
    ScopedCriticalSection l(critical_section_rtcp_receiver_);
    old = main_ssrc_;
    main_ssrc_ = ssrc;
  }
  ScopedCriticalSection l(critical_section_feedbacks_);
  if (cb_rtcp_intra_frame_observer_ && old != ssrc) cb_rtcp_intra_frame_observer_->OnLocalSSRCChanged(old, ssrc);
}

// Forgets the stored sender report even when the same SSRC is set again. The zeroed arrival time
// makes SenderInfoReceived fail until an SR from the new remote comes in.
int32_t RTCPReceiver::SetRemoteSSRC(uint32_t ssrc) {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  std::memset(&remote_sender_info_, 0, sizeof remote_sender_info_);
  last_received_sr_ntp_secs_ = 0;
  last_received_sr_ntp_frac_ = 0;
  remote_ssrc_ = ssrc;
  return 0;
}

uint32_t RTCPReceiver::RemoteSSRC() const {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  return remote_ssrc_;
}

int32_t RTCPReceiver::SetPacketTimeout(uint32_t ms) {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  packet_time_out_ms_ = ms;
  return 0;
}

// Reports silence once per quiet period: clearing last_received_ disarms the check, and the next
// incoming packet arms it again. Nothing fires when the timeout is 0 or no packet has arrived
// since the last report.
void RTCPReceiver::PacketTimeout() {
  bool timed_out = false;
  {
    ScopedCriticalSection l(critical_section_rtcp_receiver_);
    if (packet_time_out_ms_ == 0 || last_received_ == 0) return;
    if (clock_->TimeInMilliseconds() > last_received_ + packet_time_out_ms_) {
      timed_out = true;
      last_received_ = 0;
    }
  }
  // The decision was made under the receiver lock, which is released by now, so the observer may
  // call getters of this class that need it.
  ScopedCriticalSection l(critical_section_feedbacks_);
  if (timed_out && cb_rtcp_feedback_) cb_rtcp_feedback_->OnRTCPTimeout(id_);
}

// Null outputs are skipped. The call returns 0 even before the first SR, when the values are
// zeros; SenderInfoReceived is the variant that fails in that case.
int32_t RTCPReceiver::NTP(uint32_t* secs, uint32_t* frac, uint32_t* arrival_secs, uint32_t* arrival_frac,
                          uint32_t* rtcp_timestamp) const {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  if (secs) *secs = remote_sender_info_.NTPseconds;
  if (frac) *frac = remote_sender_info_.NTPfraction;
  if (arrival_secs) *arrival_secs = last_received_sr_ntp_secs_;
  if (arrival_frac) *arrival_frac = last_received_sr_ntp_frac_;
  if (rtcp_timestamp) *rtcp_timestamp = remote_sender_info_.RTPtimeStamp;
  return 0;
}

int32_t RTCPReceiver::SenderInfoReceived(RTCPSenderInfo* info) const {
  if (!info) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPReceiver::SenderInfoReceived");
    return -1;
  }
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  // Arrival seconds of 0 mean that no SR from the configured remote has been stored since
  // construction or the last SetRemoteSSRC.
  if (last_received_sr_ntp_secs_ == 0) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s No received SR", "engine::RTCPReceiver::SenderInfoReceived");
    return -1;
  }
  *info = remote_sender_info_;
  return 0;
}

// Fails only when the remote has no report block about us. Success with zeros is possible too: the
// block was stored, but its LastSR could not be matched to a report we sent.
int32_t RTCPReceiver::RTT(uint32_t remote, uint16_t* rtt, uint16_t* avg, uint16_t* min, uint16_t* max) const {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  auto it = received_report_block_map_.find(remote);
  if (it == received_report_block_map_.end()) return -1;
  if (rtt) *rtt = it->second.RTT;
  if (avg) *avg = it->second.avgRTT;
  if (min) *min = it->second.minRTT;
  if (max) *max = it->second.maxRTT;
  return 0;
}

int32_t RTCPReceiver::ResetRTT(uint32_t remote) {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  auto it = received_report_block_map_.find(remote);
  if (it == received_report_block_map_.end()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "\tfailed to GetReportBlockInformation(%u)", remote);
    return -1;
  }
  it->second.RTT = it->second.avgRTT = it->second.minRTT = it->second.maxRTT = 0;
  return 0;
}

// Appends one block per reporting source and does not clear the vector first. The pointer is used
// unchecked, so it must not be null.
int32_t RTCPReceiver::StatisticsReceived(std::vector<RTCPReportBlock>* blocks) const {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  for (const auto& e : received_report_block_map_) blocks->push_back(e.second.remoteReceiveBlock);
  return 0;
}

int32_t RTCPReceiver::CNAME(uint32_t remote, char out[256]) const {
  if (!out) return -1;
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  auto it = received_cname_map_.find(remote);
  if (it == received_cname_map_.end()) return -1;
  // At most 255 bytes are copied, which leaves the last byte of the 256-byte buffer for the
  // terminator.
  size_t n = it->second.size() > 255 ? 255 : it->second.size();
  std::memcpy(out, it->second.data(), n);
  out[n] = 0;
  return 0;
}

// First half of the processing: each handler updates the per-source tables and notes in info what
// has to be announced. The caller then passes the same info to TriggerCallbacksFromRTCPPacket,
// after this lock is gone. Flags are only ever added here, so info should be fresh for each
// compound packet or old events would be announced again.
int32_t RTCPReceiver::IncomingRTCPPacket(RTCPPacketInformation& info, RTCPParserV2* parser) {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  last_received_ = clock_->TimeInMilliseconds();
  RTCPPacketTypes t = parser->Begin();
  // The loop relies on each branch advancing the parser at least once; a handler that returned
  // without calling Iterate would spin here forever. Handlers stop at the first element they do
  // not own, and PacketType hands that one to the next round.
  while (t != kRtcpNotValidCode) {
    switch (t) {
      case kRtcpSrCode:
      case kRtcpRrCode: HandleSenderReceiverReport(*parser, info); break;
      case kRtcpSdesCode: HandleSDES(*parser); break;
      case kRtcpXrVoipMetricCode: HandleXRVOIPMetric(*parser, info); break;
      case kRtcpByeCode: HandleBYE(*parser); break;
      case kRtcpRtpfbNackCode: HandleNACK(*parser, info); break;
      case kRtcpRtpfbTmmbrCode: HandleTMMBR(*parser, info); break;
      case kRtcpRtpfbTmmbnCode: HandleTMMBN(*parser, info); break;
      case kRtcpRtpfbSrReqCode: HandleSR_REQ(*parser, info); break;
      case kRtcpPsfbPliCode: HandlePLI(*parser, info); break;
      case kRtcpPsfbSliCode: HandleSLI(*parser, info); break;
      case kRtcpPsfbRpsiCode: HandleRPSI(*parser, info); break;
      case kRtcpExtendedIjCode: HandleIJ(*parser, info); break;
      case kRtcpPsfbFirCode: HandleFIR(*parser, info); break;
      case kRtcpPsfbAppCode: HandlePsfbApp(*parser, info); break;
      case kRtcpAppCode: HandleAPP(*parser, info); break;
      case kRtcpAppItemCode: HandleAPPItem(*parser, info); break;
      default: parser->Iterate(); break;
    }
    t = parser->PacketType();
  }
  return 0;
}

// The only place that creates entries in received_info_map_. TMMBR and TMMBN from a source without
// an entry are ignored, so a source must have sent an SR or RR before its bitrate limits count.
void RTCPReceiver::HandleSenderReceiverReport(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketTypes type = parser.PacketType();
  const RTCPPacket& p = parser.Packet();
  const uint32_t remote = type == kRtcpRrCode ? p.RR.SenderSSRC : p.SR.SenderSSRC;
  info.remoteSSRC = remote;
  if (type == kRtcpSrCode) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "Received SR(%d). SSRC:0x%x, from SSRC:0x%x, to us %d.", id_, main_ssrc_,
               remote, remote_ssrc_ == remote);
    // Only the configured remote may update the sender info and its arrival time. An SR from
    // another source is flagged as a plain receiver report, so its report blocks are still used
    // while its clock values are left alone.
    if (remote_ssrc_ == remote) {
      info.rtcpPacketTypeFlags |= kRtcpSr;
      info.ntp_secs = p.SR.NTPMostSignificant;
      info.ntp_frac = p.SR.NTPLeastSignificant;
      info.rtp_timestamp = p.SR.RTPTimestamp;
      remote_sender_info_.NTPseconds = p.SR.NTPMostSignificant;
      remote_sender_info_.NTPfraction = p.SR.NTPLeastSignificant;
      remote_sender_info_.RTPtimeStamp = p.SR.RTPTimestamp;
      remote_sender_info_.sendPacketCount = p.SR.SenderPacketCount;
      remote_sender_info_.sendOctetCount = p.SR.SenderOctetCount;
      // Our own NTP clock at arrival, kept beside the sender's timestamps so that NTP() can return
      // both sides of the pair.
      clock_->CurrentNtp(last_received_sr_ntp_secs_, last_received_sr_ntp_frac_);
    } else {
      info.rtcpPacketTypeFlags |= kRtcpRr;
    }
  } else {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "Received RR(%d). SSRC:0x%x, from SSRC:0x%x", id_, main_ssrc_, remote);
    info.rtcpPacketTypeFlags |= kRtcpRr;
  }
  if (HasRoomFor(received_info_map_, remote))
    received_info_map_[remote].lastTimeReceived = clock_->TimeInMilliseconds();
  else
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "Report from SSRC:0x%x not remembered: too many sources", remote);
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpReportBlockItemCode) {
    RTCPPacket copy = parser.Packet();
    HandleReportBlock(copy, info, remote);
    t = parser.Iterate();
  }
}

// Stores one block about our stream and derives the round-trip time from it. The receiver lock is
// released for a moment inside, so callers must not keep iterators or references into the tables
// across this call.
void RTCPReceiver::HandleReportBlock(const RTCPPacket& packet, RTCPPacketInformation& info, uint32_t remote) {
  const RTCPPacketReportBlockItem& rb = packet.ReportBlockItem;
  // Blocks about other senders' streams say nothing about ours and are dropped.
  if (rb.SSRC != main_ssrc_ || !HasRoomFor(received_report_block_map_, remote)) return;
  // The sender's lock is never waited for while this one is held.
  critical_section_rtcp_receiver_.Leave();
  // 0 stands for an unknown report: LastSR matches nothing the owner remembers, or there is no
  // owner. The RTT part below is then skipped and roundTripTime is reported as 0.
  uint32_t send_time = owner_ ? owner_->SendTimeOfSendReport(rb.LastSR) : 0;
  critical_section_rtcp_receiver_.Enter();
  // Looked up only once the lock is held again. While it was released another thread could have
  // processed a BYE and erased the entry, leaving an earlier reference dangling.
  ReportBlockInformation& b = received_report_block_map_[remote];
  b.remoteReceiveBlock.remoteSSRC = remote;
  b.remoteReceiveBlock.sourceSSRC = rb.SSRC;
  b.remoteReceiveBlock.fractionLost = rb.FractionLost;
  b.remoteReceiveBlock.cumulativeLost = rb.CumulativeNumOfPacketsLost;
  b.remoteReceiveBlock.extendedHighSeqNum = rb.ExtendedHighestSequenceNumber;
  b.remoteReceiveBlock.jitter = rb.Jitter;
  b.remoteReceiveBlock.delaySinceLastSR = rb.DelayLastSR;
  b.remoteReceiveBlock.lastSR = rb.LastSR;
  if (rb.Jitter > b.remoteMaxJitter) b.remoteMaxJitter = rb.Jitter;
  uint16_t rtt = 0;
  if (send_time) {
    uint32_t secs, frac;
    clock_->CurrentNtp(secs, frac);
    uint32_t now = NtpToMs(secs, frac);
    uint32_t delay = rb.DelayLastSR;
    // DelayLastSR is in units of 1/65536 second. For 0x00018000 the upper half gives 1000 ms and
    // the lower half 0x8000 * 1000 >> 16 = 500 ms, together 1500 ms. Converting the halves
    // separately keeps the products within 32 bits.
    uint32_t delay_ms = (delay >> 16) * 1000 + (((delay & 0xFFFF) * 1000) >> 16);
    // RTT is the time since our SR left, minus the time the remote held it: now 10000, sent 8300
    // and delay 1500 give 200 ms. The unsigned subtraction stays correct when the millisecond
    // counter wraps, and the signed cast exposes a negative result.
    int32_t r = static_cast<int32_t>(now - delay_ms - send_time);
    // Clock rounding or an overstated delay can give zero or less. The floor of 1 keeps 0 free to
    // mean "not measured", and the ceiling keeps the cast to 16 bits from wrapping.
    if (r <= 0) r = 1;
    if (r > 0xFFFF) r = 0xFFFF;
    rtt = static_cast<uint16_t>(r);
    if (rtt > b.maxRTT) b.maxRTT = rtt;
    // A minimum of 0 means no sample yet, so the first one is taken whatever its size.
    if (b.minRTT == 0 || b.minRTT > rtt) b.minRTT = rtt;
    b.RTT = rtt;
    if (b.numAverageCalcs != 0) {
      float n = static_cast<float>(b.numAverageCalcs);
      // Running mean without stored samples: with three earlier samples averaging 100 and a new
      // RTT of 140, this is 35 + 75 = 110. Adding 0.5 before the cast rounds to the nearest
      // integer instead of down.
      float avg = (static_cast<float>(rtt) / (n + 1)) + (static_cast<float>(b.avgRTT) * n / (n + 1));
      b.avgRTT = static_cast<uint16_t>(avg + 0.5f);
    } else {
      b.avgRTT = rtt;
    }
    ++b.numAverageCalcs;
  }
  Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, " -> Received report block(%d), from SSRC:0x%x, RTT:%d, loss:%d", id_,
             remote, rtt, rb.FractionLost);
  // info has room for one block, so when several in a compound packet concern us, the last one is
  // what the bandwidth observer sees.
  info.reportBlock = true;
  info.fractionLost = rb.FractionLost;
  info.roundTripTime = rtt;
  info.lastReceivedExtendedHighSeqNum = rb.ExtendedHighestSequenceNumber;
  info.jitter = rb.Jitter;
}

void RTCPReceiver::HandleSDES(RTCPParserV2& parser) {
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpSdesChunkCode) {
    const RTCPPacketSDESCName& c = parser.Packet().CName;
    // Once the table is full, new sources are skipped but a known source can still change its
    // name. strnlen bounds the read at 255 bytes in case the terminator is missing.
    if (HasRoomFor(received_cname_map_, c.SenderSSRC))
      received_cname_map_[c.SenderSSRC] = std::string(c.CName, strnlen(c.CName, 255));
    t = parser.Iterate();
  }
}

// Drops the report block and CNAME at once but only marks the receive information. That record
// holds the source's TMMBR limits, which stay in force until UpdateRTCPReceiveInformationTimers
// has expired them and erases the entry.
void RTCPReceiver::HandleBYE(RTCPParserV2& parser) {
  const uint32_t remote = parser.Packet().BYE.SenderSSRC;
  received_report_block_map_.erase(remote);
  auto it = received_info_map_.find(remote);
  if (it != received_info_map_.end()) it->second.readyForDelete = true;
  received_cname_map_.erase(remote);
  parser.Iterate();
}

void RTCPReceiver::HandleXRVOIPMetric(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketXRVOIPMetricItem& m = parser.Packet().XRVOIPMetricItem;
  if (m.SSRC == main_ssrc_) {
    // Copied into info because the metric is delivered later, when the parser has moved on.
    info.VoIPMetric = std::make_unique<RTCPVoIPMetric>(m.metric);
    info.rtcpPacketTypeFlags |= kRtcpXrVoipMetric;
  }
  parser.Iterate();
}

// Collects the sequence numbers the remote is missing from our stream. Each item names one packet
// and, through its bit mask, up to 16 that follow it.
void RTCPReceiver::HandleNACK(RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Packet().NACK.MediaSSRC != main_ssrc_) {
    parser.Iterate();
    return;
  }
  // The list is restarted for each NACK packet addressed to us, so it never mixes the requests of
  // two packets.
  info.nackSequenceNumbers.clear();
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpRtpfbNackItemCode) {
    const RTCPPacketRTPFBNACKItem& item = parser.Packet().NACKItem;
    info.AddNACKPacket(item.PacketID);
    uint16_t mask = item.BitMask;
    // Bit 0 stands for PacketID + 1. PacketID 100 with mask 0x0005 yields 100, 101 and 103. The
    // cast to 16 bits lets the numbers wrap, so the successor of 65535 is 0.
    for (int i = 1; i <= 16; ++i) {
      if (mask & 0x01) info.AddNACKPacket(static_cast<uint16_t>(item.PacketID + i));
      mask = static_cast<uint16_t>(mask >> 1);
    }
    info.rtcpPacketTypeFlags |= kRtcpNack;
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandlePLI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  if (parser.Packet().PLI.MediaSSRC == main_ssrc_) info.rtcpPacketTypeFlags |= kRtcpPli;
  parser.Iterate();
}

void RTCPReceiver::HandleSLI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpPsfbSliItemCode) {
    info.rtcpPacketTypeFlags |= kRtcpSli;
    // With several items the last picture id wins, since info holds only one.
    info.sliPictureId = parser.Packet().SLIItem.PictureId;
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleRPSI(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPPacketTypes t = parser.Iterate();
  if (t != kRtcpPsfbRpsiCode) return;
  info.rtcpPacketTypeFlags |= kRtcpRpsi;
  const RTCPPacketPSFBRPSI& r = parser.Packet().RPSI;
  if (r.NumberOfValidBits % 8 != 0 || r.NumberOfValidBits == 0) {
    parser.Iterate();
    return;
  }
  // The string holds at most 30 bytes; the parser has checked the bit count against it.
  uint32_t bytes = r.NumberOfValidBits / 8;
  if (bytes > sizeof r.NativeBitString) bytes = sizeof r.NativeBitString;
  uint64_t picture_id = 0;
  // Rebuilds the picture id from 7-bit groups, most significant first, ignoring the top bit of
  // each byte. Bytes 0x81 0x05 give 1 << 7 = 128, then 128 + 5 = 133. The last byte is added after
  // the loop so that no shift follows it. Groups beyond 64 bits push the oldest ones out.
  for (uint32_t n = 0; n + 1 < bytes; ++n) {
    picture_id += r.NativeBitString[n] & 0x7f;
    picture_id <<= 7;
  }
  picture_id += r.NativeBitString[bytes - 1] & 0x7f;
  info.rpsiPictureId = picture_id;
  parser.Iterate();
}

// Only REMB is understood among the application-layer feedback messages. Other content is left
// where the parser stands, for the main loop to step over.
void RTCPReceiver::HandlePsfbApp(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPPacketTypes t = parser.Iterate();
  if (t == kRtcpPsfbRembCode) {
    t = parser.Iterate();
    if (t == kRtcpPsfbRembItemCode) {
      info.rtcpPacketTypeFlags |= kRtcpRemb;
      info.receiverEstimatedMaxBitrate = parser.Packet().REMBItem.BitRate;
      parser.Iterate();
    }
  }
}

void RTCPReceiver::HandleIJ(RTCPParserV2& parser, RTCPPacketInformation& info) {
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpExtendedIjItemCode) {
    info.rtcpPacketTypeFlags |= kRtcpTransmissionTimeOffset;
    info.interArrivalJitter = parser.Packet().ExtendedJitterReportItem.Jitter;
    t = parser.Iterate();
  }
}

// Records the bitrate limits a known source asks of us, one entry per requester, with the time of
// each request kept beside it so that it can expire on its own.
void RTCPReceiver::HandleTMMBR(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketRTPFBTMMBR& h = parser.Packet().TMMBR;
  const uint32_t sender = h.SenderSSRC;
  auto it = received_info_map_.find(sender);
  if (it == received_info_map_.end()) {
    parser.Iterate();
    return;
  }
  // Entries are keyed by the media SSRC when the header carries one, otherwise by the packet's
  // sender.
  const uint32_t key = h.MediaSSRC ? h.MediaSSRC : sender;
  // Each entry occupies 8 bytes, so 24 remaining bytes allow at most 3. A packet claiming more
  // than the limit is ignored as a whole.
  ptrdiff_t max_items = parser.LengthLeft() / 8;
  if (max_items > kMaxTmmbrItems) {
    parser.Iterate();
    return;
  }
  RTCPReceiveInformation& ri = it->second;
  // Room for the existing entries plus everything this packet could add. Existing data has to
  // survive, because limits from earlier packets remain valid until they time out.
  ri.TmmbrSet.VerifyAndAllocateSetKeepingData(static_cast<uint32_t>(ri.TmmbrSet.lengthOfSet() + max_items));
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpRtpfbTmmbrItemCode) {
    const RTCPPacketRTPFBTMMBRItem& item = parser.Packet().TMMBRItem;
    // Items for other senders and items with a zero bitrate are skipped, and they do not raise the
    // TMMBR flag.
    if (item.SSRC == main_ssrc_ && item.MaxTotalMediaBitRate > 0) {
      bool updated = false;
      // A repeated request overwrites its old entry and renews its time. Appending instead would
      // let one requester fill the set and keep outdated limits alive.
      for (uint32_t i = 0; i < ri.TmmbrSet.lengthOfSet(); ++i) {
        if (ri.TmmbrSet.Ssrc(i) == key) {
          ri.TmmbrSet.SetEntry(i, item.MaxTotalMediaBitRate, item.MeasuredOverhead, key);
          if (ri.tmmbrSetTimeouts.size() <= i) ri.tmmbrSetTimeouts.resize(i + 1);
          ri.tmmbrSetTimeouts[i] = clock_->TimeInMilliseconds();
          updated = true;
          break;
        }
      }
      if (!updated && ri.TmmbrSet.lengthOfSet() < ri.TmmbrSet.sizeOfSet()) {
        uint32_t idx = ri.TmmbrSet.lengthOfSet();
        ri.TmmbrSet.AddEntry(item.MaxTotalMediaBitRate, item.MeasuredOverhead, key);
        // tmmbrSetTimeouts runs parallel to TmmbrSet, so index i in one must describe index i in
        // the other. A change that adds or removes entries has to touch both.
        if (ri.tmmbrSetTimeouts.size() <= idx) ri.tmmbrSetTimeouts.resize(idx + 1);
        ri.tmmbrSetTimeouts[idx] = clock_->TimeInMilliseconds();
      }
      info.rtcpPacketTypeFlags |= kRtcpTmmbr;
    }
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleTMMBN(RTCPParserV2& parser, RTCPPacketInformation& info) {
  auto it = received_info_map_.find(parser.Packet().TMMBN.SenderSSRC);
  if (it == received_info_map_.end()) {
    parser.Iterate();
    return;
  }
  info.rtcpPacketTypeFlags |= kRtcpTmmbn;
  ptrdiff_t max_items = parser.LengthLeft() / 8;
  if (max_items > kMaxTmmbrItems) {
    parser.Iterate();
    return;
  }
  RTCPReceiveInformation& ri = it->second;
  // Unlike the TMMBR set, the bounding set is taken from the latest notification alone, so nothing
  // needs to be kept when it is sized.
  ri.TmmbnBoundingSet.VerifyAndAllocateSet(static_cast<uint32_t>(max_items));
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpRtpfbTmmbnItemCode) {
    const RTCPPacketRTPFBTMMBRItem& item = parser.Packet().TMMBNItem;
    if (ri.TmmbnBoundingSet.lengthOfSet() < ri.TmmbnBoundingSet.sizeOfSet())
      ri.TmmbnBoundingSet.AddEntry(item.MaxTotalMediaBitRate, item.MeasuredOverhead, item.SSRC);
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleSR_REQ(RTCPParserV2& parser, RTCPPacketInformation& info) {
  info.rtcpPacketTypeFlags |= kRtcpSrReq;
  parser.Iterate();
}

// Turns FIR items addressed to us into a single key frame request, filtering out retransmissions
// of a command already acted on.
void RTCPReceiver::HandleFIR(RTCPParserV2& parser, RTCPPacketInformation& info) {
  auto it = received_info_map_.find(parser.Packet().FIR.SenderSSRC);
  RTCPPacketTypes t = parser.Iterate();
  while (t == kRtcpPsfbFirItemCode) {
    const RTCPPacketPSFBFIRItem& item = parser.Packet().FIRItem;
    if (item.SSRC == main_ssrc_) {
      // Without an entry there is nowhere to remember the last command, so the request is passed
      // on unfiltered.
      if (it == received_info_map_.end()) {
        info.rtcpPacketTypeFlags |= kRtcpFir;
      } else {
        int64_t now = clock_->TimeInMilliseconds();
        RTCPReceiveInformation& ri = it->second;
        // The command must carry a new number and come more than 17 ms after the last accepted
        // one. A rejected command changes no state: with 7 accepted at 1000 ms, 8 at 1010 is
        // ignored, yet 8 repeated at 1018 is accepted.
        if (item.CommandSequenceNumber != ri.lastFIRSequenceNumber && now - ri.lastFIRRequest > 17) {
          ri.lastFIRRequest = now;
          ri.lastFIRSequenceNumber = item.CommandSequenceNumber;
          info.rtcpPacketTypeFlags |= kRtcpFir;
        }
      }
    }
    t = parser.Iterate();
  }
}

void RTCPReceiver::HandleAPP(RTCPParserV2& parser, RTCPPacketInformation& info) {
  info.rtcpPacketTypeFlags |= kRtcpApp;
  info.applicationSubType = parser.Packet().APP.SubType;
  info.applicationName = parser.Packet().APP.Name;
  parser.Iterate();
}

void RTCPReceiver::HandleAPPItem(RTCPParserV2& parser, RTCPPacketInformation& info) {
  const RTCPPacketAPP& a = parser.Packet().APP;
  // Appends, because the payload of an APP packet can arrive from the parser in several pieces.
  info.applicationData.insert(info.applicationData.end(), a.Data, a.Data + a.Size);
  parser.Iterate();
}

// Copies the bounding set last announced by the configured remote and returns its length, or -1 if
// that remote is unknown or set is null. owner is only ever set to true, so the caller must
// initialise it to false. With an empty set, the output is left untouched.
int32_t RTCPReceiver::BoundingSet(bool& owner, TMMBRSet* set) {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  auto it = received_info_map_.find(remote_ssrc_);
  if (it == received_info_map_.end() || !set) return -1;
  const TMMBRSet& tmmbn = it->second.TmmbnBoundingSet;
  const uint32_t n = tmmbn.lengthOfSet();
  if (n > 0) {
    // One slot more than is copied, leaving room for a further entry.
    set->VerifyAndAllocateSet(n + 1);
    for (uint32_t i = 0; i < n; ++i) {
      if (tmmbn.Ssrc(i) == main_ssrc_) owner = true;
      set->SetEntry(i, tmmbn.Tmmbr(i), tmmbn.PacketOH(i), tmmbn.Ssrc(i));
    }
  }
  return static_cast<int32_t>(n);
}

// Expires sources in two steps. After more than 25 s of silence the TMMBR limits are cleared and
// lastTimeReceived becomes 0; a later pass erases the entry if a BYE had marked it. Returns true
// when at least one source was expired in this pass, meaning the bounding set may have changed.
bool RTCPReceiver::UpdateRTCPReceiveInformationTimers() {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  bool update_bounding_set = false;
  int64_t now = clock_->TimeInMilliseconds();
  for (auto it = received_info_map_.begin(); it != received_info_map_.end();) {
    RTCPReceiveInformation& ri = it->second;
    if (ri.lastTimeReceived) {
      if (now - ri.lastTimeReceived > kTmmbrTimeoutMs) {
        ri.TmmbrSet.clearSet();
        ri.tmmbrSetTimeouts.clear();
        ri.lastTimeReceived = 0;
        update_bounding_set = true;
      }
      ++it;
    } else if (ri.readyForDelete) {
      it = received_info_map_.erase(it);
    } else {
      ++it;
    }
  }
  return update_bounding_set;
}

// Works in two modes. Without a candidate set it only counts entries; with one it copies the
// unexpired limits into it, starting at index acc and stopping at size. Returns the resulting
// count, or -1 when no source is known.
int32_t RTCPReceiver::TMMBRReceived(uint32_t size, uint32_t acc, TMMBRSet* candidates) const {
  ScopedCriticalSection l(critical_section_rtcp_receiver_);
  if (received_info_map_.empty()) return -1;
  if (!candidates) {
    // Expired entries are counted too, so the result is an upper bound for sizing the set, not the
    // number of valid limits.
    for (const auto& e : received_info_map_) acc += e.second.TmmbrSet.lengthOfSet();
    return static_cast<int32_t>(acc);
  }
  int64_t now = clock_->TimeInMilliseconds();
  auto& map = const_cast<std::map<uint32_t, RTCPReceiveInformation>&>(received_info_map_);
  for (auto& e : map) {
    RTCPReceiveInformation& ri = e.second;
    for (uint32_t i = 0; i < ri.TmmbrSet.lengthOfSet() && acc < size; ++i) {
      // An entry without a recorded time is treated as stamped at 0.
      int64_t t = i < ri.tmmbrSetTimeouts.size() ? ri.tmmbrSetTimeouts[i] : 0;
      if (now - t < kTmmbrTimeoutMs) {
        candidates->SetEntry(acc++, ri.TmmbrSet.Tmmbr(i), ri.TmmbrSet.PacketOH(i), ri.TmmbrSet.Ssrc(i));
      } else {
        ri.TmmbrSet.RemoveEntry(i);
        if (i < ri.tmmbrSetTimeouts.size()) ri.tmmbrSetTimeouts.erase(ri.tmmbrSetTimeouts.begin() + i);
      }
    }
    if (acc >= size) break;
  }
  return static_cast<int32_t>(acc);
}

// Recomputes the bounding set from the collected limits, hands it to the owner for the TMMBN and
// reports the lowest limit as the bandwidth estimate. It takes both locks itself, one after the
// other, so call it with neither held.
int32_t RTCPReceiver::UpdateTMMBR() {
  int32_t count = TMMBRReceived(0, 0, nullptr);
  if (count < 0) count = 0;
  TMMBRSet* candidates = VerifyAndAllocateCandidateSet(static_cast<uint32_t>(count));
  // The receiver lock was free since the count was taken, so the table may have grown. Passing
  // count as size keeps the copy inside the allocated set.
  if (count > 0) TMMBRReceived(static_cast<uint32_t>(count), 0, candidates);
  TMMBRSet* bounding = nullptr;
  int32_t n = FindTMMBRBoundingSet(bounding);
  if (n == -1) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to find TMMBR bounding set.");
    return -1;
  }
  // An empty result is passed on as null, so the owner also learns that no limit remains.
  if (owner_) owner_->SetTMMBN(n > 0 ? bounding : nullptr);
  uint32_t min_kbit = 0;
  if (n > 0 && CalcMinBitRate(&min_kbit)) {
    ScopedCriticalSection l(critical_section_feedbacks_);
    if (cb_rtcp_bandwidth_observer_) {
      // The helper works in kbit/s while the observer expects bit/s, as for REMB.
      cb_rtcp_bandwidth_observer_->OnEstimatedBitrate(min_kbit * 1000);
      Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "Set TMMBR request:%d kbps", min_kbit);
    }
  }
  return 0;
}

// Second half of the processing, run after IncomingRTCPPacket has released the receiver lock.
// Bitrate limits come first, then the owner's reactions with no lock held, and finally the
// observers under the feedback lock.
void RTCPReceiver::TriggerCallbacksFromRTCPPacket(RTCPPacketInformation& info) {
  if (info.rtcpPacketTypeFlags & kRtcpTmmbr) {
    Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming TMMBR to id:%d", id_);
    UpdateTMMBR();
  }
  uint32_t local_ssrc;
  {
    ScopedCriticalSection l(critical_section_rtcp_receiver_);
    // Copied under its own lock so that the observer calls below use one consistent SSRC without
    // needing the receiver lock again.
    local_ssrc = main_ssrc_;
  }
  if (owner_) {
    if (info.rtcpPacketTypeFlags & kRtcpSrReq) owner_->OnRequestSendReport();
    if ((info.rtcpPacketTypeFlags & kRtcpNack) && !info.nackSequenceNumbers.empty()) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming NACK length:%d",
                 static_cast<int>(info.nackSequenceNumbers.size()));
      owner_->OnReceivedNACK(static_cast<uint16_t>(info.nackSequenceNumbers.size()), info.nackSequenceNumbers.data());
    }
  }
  // Held through the observer calls that follow, so an observer cannot be replaced while it is
  // being called.
  ScopedCriticalSection l(critical_section_feedbacks_);
  if (cb_rtcp_intra_frame_observer_) {
    // PLI and FIR both ask for a key frame, so a packet carrying both leads to one request; the
    // trace then names the PLI.
    if (info.rtcpPacketTypeFlags & (kRtcpPli | kRtcpFir)) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_,
                 (info.rtcpPacketTypeFlags & kRtcpPli) ? "SIG [RTCP] Incoming PLI from SSRC:0x%x"
                                                       : "SIG [RTCP] Incoming FIR from SSRC:0x%x",
                 info.remoteSSRC);
      cb_rtcp_intra_frame_observer_->OnIntraFrameRequest(local_ssrc);
    }
    if (info.rtcpPacketTypeFlags & kRtcpSli) cb_rtcp_intra_frame_observer_->OnSliceLoss(local_ssrc, info.sliPictureId);
    if (info.rtcpPacketTypeFlags & kRtcpRpsi)
      cb_rtcp_intra_frame_observer_->OnReferencePicture(local_ssrc, info.rpsiPictureId);
  }
  if (cb_rtcp_bandwidth_observer_) {
    if (info.rtcpPacketTypeFlags & kRtcpRemb) {
      Trace::Add(kTraceStateInfo, kTraceRtpRtcp, id_, "SIG [RTCP] Incoming REMB:%d", info.receiverEstimatedMaxBitrate);
      cb_rtcp_bandwidth_observer_->OnEstimatedBitrate(info.receiverEstimatedMaxBitrate);
    }
    // The reportBlock check matters because an SR or RR may carry no block about our stream, and
    // the loss and RTT fields would then be mere defaults.
    if ((info.rtcpPacketTypeFlags & (kRtcpSr | kRtcpRr)) && info.reportBlock)
      cb_rtcp_bandwidth_observer_->OnReceiverReportBlock(info.remoteSSRC, info.fractionLost, info.roundTripTime,
                                                         info.lastReceivedExtendedHighSeqNum,
                                                         clock_->TimeInMilliseconds());
  }
  if (cb_rtcp_feedback_) {
    if (info.rtcpPacketTypeFlags & kRtcpSr)
      cb_rtcp_feedback_->OnSenderReport(id_, info.remoteSSRC, info.ntp_secs, info.ntp_frac, info.rtp_timestamp);
    else
      cb_rtcp_feedback_->OnReceiverReport(id_, info.remoteSSRC);
    if ((info.rtcpPacketTypeFlags & kRtcpXrVoipMetric) && info.VoIPMetric)
      cb_rtcp_feedback_->OnVoIPMetricReport(id_, *info.VoIPMetric);
    if (info.rtcpPacketTypeFlags & kRtcpApp)
      cb_rtcp_feedback_->OnApplicationDataReceived(id_, info.applicationSubType, info.applicationName,
                                                   static_cast<uint16_t>(info.applicationData.size()),
                                                   info.applicationData.data());
  }
}

}  // namespace engine
