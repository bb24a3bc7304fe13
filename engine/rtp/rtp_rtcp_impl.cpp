// RTP/RTCP module facade: periodic processing, demultiplexing, collisions and NACK.
#include "engine/rtp/rtp_rtcp_impl.h"

#include <algorithm>
#include <cstdint>
#include <cstring>

#include "engine/system/trace.h"

namespace engine {

namespace {
// Joins an RTP sender, an RTP receiver, an RTCP sender and an RTCP receiver into one module and
// carries between them what each needs from the others. IncomingPacket splits arriving data
// between the two receivers, SendOutgoingData feeds the RTP sender, and Process runs the timers.
// The RTP sender, RTCP sender and RTCP receiver must agree on the local SSRC, so a change is
// passed to all three. Modules may form a tree: critical_section_module_ptrs_ guards the child
// list and stays held while children are called, so locks are taken parent first, then child.
RtpClock* MakeClock(const RtpRtcpSettings& s, std::unique_ptr<RtpClock>& owned) {
  if (s.clock) return s.clock;
  owned = std::make_unique<SystemRtpClock>();
  return owned.get();
}
}  // namespace

// The default module and its children hold plain pointers to one another and do not free them, so
// each module made here needs its own delete.
RtpRtcp* RtpRtcp::CreateRtpRtcp(const RtpRtcpSettings& settings) { return new ModuleRtpRtcpImpl(settings); }

// Members initialise in the order the class declares them, so owned_clock_ has to come before
// clock_, and clock_ before the protocol parts and last_process_time_ that use it here. Another
// order would hand them an unset pointer. All three timers start at the same reading, which makes
// the first bit-rate update due 10 ms after construction and the first timeout check due after 100
// ms.
ModuleRtpRtcpImpl::ModuleRtpRtcpImpl(const RtpRtcpSettings& s)
    : clock_(MakeClock(s, owned_clock_)),
      id_(s.id),
      audio_(s.audio),
      rtp_sender_(s.id, s.audio, clock_),
      rtp_receiver_(s.id, s.audio, clock_, this),
      rtcp_sender_(s.id, s.audio, clock_, this),
      rtcp_receiver_(s.id, clock_, this),
      last_process_time_(clock_->TimeInMilliseconds()),
      last_bitrate_process_time_(last_process_time_),
      last_packet_timeout_process_time_(last_process_time_),
      remote_bitrate_(s.remote_bitrate_observer) {
  send_video_codec_.codecType = kVideoCodecUnknown;
  rtp_receiver_.RegisterIncomingDataCallback(s.incoming_data);
  rtp_receiver_.RegisterIncomingRTPCallback(s.incoming_messages);
  rtp_receiver_.RegisterIncomingAudioCallback(s.audio_messages);
  rtcp_receiver_.RegisterRtcpObservers(s.intra_frame_callback, s.bandwidth_callback, s.rtcp_feedback);
  rtp_sender_.RegisterAudioCallback(s.audio_messages);
  rtp_sender_.RegisterSendTransport(s.outgoing_transport);
  rtcp_sender_.RegisterSendTransport(s.outgoing_transport);
  // The RTP sender's SSRC is the reference. The RTCP sender labels its packets with it and the
  // RTCP receiver needs it to recognise reports about this stream.
  uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_receiver_.SetSSRC(ssrc);
  rtcp_sender_.SetSSRC(ssrc);
  // Joining the parent comes after the wiring above because, once in the child list, this module
  // can be reached by another thread's call on the default module. The cast relies on the default
  // module also being a ModuleRtpRtcpImpl, as those from CreateRtpRtcp are.
  if (s.default_module) {
    default_module_ = static_cast<ModuleRtpRtcpImpl*>(s.default_module);
    default_module_->RegisterChildModule(this);
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s created", "ModuleRtpRtcpImpl::ModuleRtpRtcpImpl");
}

// Unlinks the module in both directions before its members go away, so neither the parent nor a
// surviving child keeps a pointer to freed memory.
ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl() {
  ModuleRtpRtcpImpl* parent;
  std::vector<ModuleRtpRtcpImpl*> children;
  {
    // Both links are taken out under this module's own lock, but parent and children are contacted
    // after its release. Holding it while taking the parent's lock would reverse the
    // parent-then-child order of the forwarding methods and could deadlock.
    ScopedCriticalSection l(critical_section_module_ptrs_);
    parent = default_module_;
    default_module_ = nullptr;
    children.swap(child_modules_);
  }
  if (parent) parent->DeRegisterChildModule(this);
  // Children that outlive this module forget it.
  for (ModuleRtpRtcpImpl* child : children) {
    // Without this the child's own destructor would later call DeRegisterChildModule on a parent
    // that no longer exists.
    ScopedCriticalSection l(child->critical_section_module_ptrs_);
    child->default_module_ = nullptr;
  }
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "ModuleRtpRtcpImpl::~ModuleRtpRtcpImpl");
}

// The argument is ignored and success reported, so id_ and the trace lines keep the number given
// at construction.
int32_t ModuleRtpRtcpImpl::ChangeUniqueId(int32_t) { return 0; }

// Children stay in the order they were registered, and that order has meaning: with simulcast the
// first child that sends media is layer 0, the next one layer 1, and so on.
void ModuleRtpRtcpImpl::RegisterChildModule(ModuleRtpRtcpImpl* module) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterChildModule(module:0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  ScopedCriticalSection l(critical_section_module_ptrs_);
  child_modules_.push_back(module);
}

// A module that is not in the list is ignored. Taking the lock also makes a child's destructor
// wait until a forwarding call in progress on the parent has finished, so the child is not
// destroyed in the middle of it.
void ModuleRtpRtcpImpl::DeRegisterChildModule(ModuleRtpRtcpImpl* module) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "DeRegisterChildModule(module:0x%x)",
             static_cast<unsigned>(reinterpret_cast<uintptr_t>(module)));
  ScopedCriticalSection l(critical_section_module_ptrs_);
  for (auto it = child_modules_.begin(); it != child_modules_.end(); ++it) {
    if (*it == module) {
      child_modules_.erase(it);
      return;
    }
  }
}

// Process is wanted every 5 ms. If it last ran at 1000, the answer at 1003 is 2, and at 1008 it is
// -3, meaning the call is overdue.
int32_t ModuleRtpRtcpImpl::TimeUntilNextProcess() {
  return static_cast<int32_t>(5 - (clock_->TimeInMilliseconds() - last_process_time_));
}

// Runs each periodic job whose interval has passed, all judged by the one clock reading taken at
// the top. Packets waiting in the RTP sender are served on each call, before the slower jobs.
int32_t ModuleRtpRtcpImpl::Process() {
  const int64_t now = clock_->TimeInMilliseconds();
  last_process_time_ = now;
  rtp_sender_.TimeToSendPackets();
  // The timeout checks run at most every 100 ms. The timer restarts from now and not from the
  // planned time, so a late call moves the later checks back as well.
  if (now >= last_packet_timeout_process_time_ + 100) {
    rtp_receiver_.PacketTimeout();
    rtcp_receiver_.PacketTimeout();
    last_packet_timeout_process_time_ = now;
  }
  if (now >= last_bitrate_process_time_ + 10) {
    rtp_sender_.ProcessBitrate();
    rtp_receiver_.ProcessBitrate();
    last_bitrate_process_time_ = now;
  }
  // The comparison is strict. With a timer at 1000 and a period of 2000 ms, a call at 3000 does
  // nothing and one at 3007 reports; the timer then becomes 3000, so the next report comes after
  // 5000 and not after 5007.
  if (dead_or_alive_active_ && now > dead_or_alive_last_timer_ + dead_or_alive_timeout_ms_) {
    // The cadence stays on the grid set when it was switched on, even when Process runs late.
    dead_or_alive_last_timer_ += dead_or_alive_timeout_ms_;
    // RTCP counts as alive if a packet arrived within the last 12 seconds. The RTP receiver gets
    // this as one input to its own verdict.
    bool rtcp_alive = rtcp_receiver_.LastReceived() + 12000 > now;
    rtp_receiver_.ProcessDeadOrAlive(rtcp_alive, now);
  }
  bool has_children;
  {
    // The lock covers just the look at the list and is released before a report is built and sent,
    // so RTCP output does not hold up callers that need the child list.
    ScopedCriticalSection l(critical_section_module_ptrs_);
    has_children = !child_modules_.empty();
  }
  // A module with children sends no timed report from here, because its children are full modules
  // with report timers of their own.
  if (!has_children && rtcp_sender_.TimeToSendRTCPReport()) {
    if (remote_bitrate_) {
      // The order matters: the estimator needs the round-trip time before it updates, and the
      // update must come before the estimate is read, or the report would work from the previous
      // round's figure.
      remote_bitrate_->SetRtt(RttForEstimator());
      const uint32_t remote_ssrc = rtp_receiver_.SSRC();
      remote_bitrate_->UpdateEstimate(remote_ssrc, now);
      uint32_t estimate = 0;
      // The target is set before SendRTCP below so that it is in place when this report is built.
      // If there is no estimate for the source, the earlier target stays.
      if (rtcp_sender_.TMMBR() && remote_bitrate_->LatestEstimate(remote_ssrc, &estimate))
        rtcp_sender_.SetTargetBitrate(estimate);
    }
    rtcp_sender_.SendRTCP(kRtcpReport);
  }
  // The bounding rates are worked out again when the timer update reports a change, so the cost is
  // not paid on each call.
  if (rtcp_receiver_.UpdateRTCPReceiveInformationTimers()) rtcp_receiver_.UpdateTMMBR();
  return 0;
}

// The result is that of the RTCP receiver; the RTP receiver's setter does not contribute to it.
int32_t ModuleRtpRtcpImpl::SetPacketTimeout(uint32_t rtp_ms, uint32_t rtcp_ms) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPacketTimeout(%u,%u)", rtp_ms, rtcp_ms);
  rtp_receiver_.SetPacketTimeout(rtp_ms);
  return rtcp_receiver_.SetPacketTimeout(rtcp_ms);
}

int32_t ModuleRtpRtcpImpl::SetPeriodicDeadOrAliveStatus(bool enable, uint8_t seconds) {
  if (enable) Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPeriodicDeadOrAliveStatus(enable, %d)", seconds);
  else Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetPeriodicDeadOrAliveStatus(disable)");
  // Zero is refused before anything is stored, so a period set here is at least 1000 ms. A period
  // of 0 would make the check in Process true on nearly every call.
  if (seconds == 0) return -1;
  dead_or_alive_active_ = enable;
  dead_or_alive_timeout_ms_ = seconds * 1000u;
  dead_or_alive_last_timer_ = clock_->TimeInMilliseconds();
  return 0;
}

int32_t ModuleRtpRtcpImpl::PeriodicDeadOrAliveStatus(bool& enable, uint8_t& seconds) {
  enable = dead_or_alive_active_;
  // The period is kept in milliseconds, so 5 seconds is stored as 5000 and read back as 5. The
  // largest value, 255000, still fits the 8-bit result after the division.
  seconds = static_cast<uint8_t>(dead_or_alive_timeout_ms_ / 1000);
  return 0;
}

int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const char name[kRtpPayloadNameSize], int8_t pt, uint32_t freq,
                                                  uint8_t channels, int32_t rate) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterReceivePayload(voiceCodec)");
  // The receiver takes an unsigned rate. Mapping negative values to 0 keeps -1 from turning into
  // 4294967295, and ReceivePayloadType does the same so that lookups match registrations.
  return rtp_receiver_.RegisterReceivePayload(name, pt, freq, channels, rate < 0 ? 0 : static_cast<uint32_t>(rate));
}

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const char name[kRtpPayloadNameSize], uint32_t freq, uint8_t channels,
                                              int32_t rate, int8_t* pt) const {
  return rtp_receiver_.ReceivePayloadType(name, freq, channels, rate < 0 ? 0 : static_cast<uint32_t>(rate), pt);
}

// Video goes through the same registration as audio, with a fixed 90000 Hz clock, no channels and
// the codec's maximum bit rate as the rate. The video lookup passes the same fixed values, and the
// two must stay alike for a codec to be found again.
int32_t ModuleRtpRtcpImpl::RegisterReceivePayload(const VideoCodec& codec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterReceivePayload(videoCodec)");
  return rtp_receiver_.RegisterReceivePayload(codec.plName, static_cast<int8_t>(codec.plType), 90000, 0,
                                              codec.maxBitrate);
}

bool ModuleRtpRtcpImpl::HasReceivePayload(int8_t pt) const { return rtp_receiver_.HasReceivePayload(pt); }

int32_t ModuleRtpRtcpImpl::ReceivePayloadType(const VideoCodec& codec, int8_t* pt) const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "ReceivePayloadType(videoCodec)");
  return rtp_receiver_.ReceivePayloadType(codec.plName, 90000, 0, codec.maxBitrate, pt);
}

int32_t ModuleRtpRtcpImpl::DeRegisterReceivePayload(int8_t pt) { return rtp_receiver_.DeRegisterReceivePayload(pt); }
int32_t ModuleRtpRtcpImpl::RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  return rtp_receiver_.RegisterRtpHeaderExtension(type, id);
}
int32_t ModuleRtpRtcpImpl::DeregisterReceiveRtpHeaderExtension(RTPExtensionType type) {
  return rtp_receiver_.DeregisterRtpHeaderExtension(type);
}
uint32_t ModuleRtpRtcpImpl::RemoteTimestamp() const { return rtp_receiver_.TimeStamp(); }
int64_t ModuleRtpRtcpImpl::LocalTimeOfRemoteTimeStamp() const { return rtp_receiver_.LastReceivedTimeMs(); }
int32_t ModuleRtpRtcpImpl::EstimatedRemoteTimeStamp(uint32_t& ts) const { return rtp_receiver_.EstimatedRemoteTimeStamp(ts); }
uint32_t ModuleRtpRtcpImpl::RemoteSSRC() const { return rtp_receiver_.SSRC(); }
int32_t ModuleRtpRtcpImpl::RemoteCSRCs(uint32_t arr[kRtpCsrcSize]) const { return rtp_receiver_.CSRCs(arr); }
int32_t ModuleRtpRtcpImpl::SSRCFilter(uint32_t& allowed) const { return rtp_receiver_.SSRCFilter(allowed); }
int32_t ModuleRtpRtcpImpl::SetSSRCFilter(bool enable, uint32_t allowed) { return rtp_receiver_.SetSSRCFilter(enable, allowed); }
int32_t ModuleRtpRtcpImpl::SetRTXReceiveStatus(bool enable, uint32_t ssrc) {
  rtp_receiver_.SetRTXStatus(enable, ssrc);
  return 0;
}
int32_t ModuleRtpRtcpImpl::RTXReceiveStatus(bool* enable, uint32_t* ssrc) const {
  rtp_receiver_.RTXStatus(enable, ssrc);
  return 0;
}

// Checks the buffer, lets the header parser decide between RTCP and RTP, and passes the packet to
// the matching receiver. The result of that receiver is returned, so a well-formed packet can
// still yield an error.
int32_t ModuleRtpRtcpImpl::IncomingPacket(const uint8_t* packet, uint16_t length) {
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "IncomingPacket(packetLength:%u)", length);
  // This has to come first, since the version check reads the first byte and the parser is given
  // the same buffer.
  if (length < 8 || !packet) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingPacket invalid buffer or length");
    return -1;
  }
  // The top two bits hold the RTP version, which must be 2. A first byte of 0x90 gives 0x80 and
  // passes, as the extension bit is masked out, while 0x40 is version 1 and is refused.
  if ((packet[0] & 0xC0) != 0x80) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingPacket invalid RTP version");
    return -1;
  }
  RTPHeaderParser rtp_parser(packet, length);
  if (rtp_parser.RTCP()) {
    rtcp::RTCPParserV2 rtcp_parser(packet, length, true);
    if (!rtcp_parser.IsValid()) {
      Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingPacket invalid RTCP packet");
      return -1;
    }
    RTCPPacketInformation info;
    int32_t r = rtcp_receiver_.IncomingRTCPPacket(info, &rtcp_parser);
    // Parsing first collects what it found in info, and the observers are told in a second step. A
    // packet the receiver rejects triggers no callbacks.
    if (r == 0) rtcp_receiver_.TriggerCallbacksFromRTCPPacket(info);
    return r;
  }
  RTPHeader header;
  // This fills header, which is then handed on together with the raw packet. It starts with zeroed
  // fields and absent VP8 values, so what the parser does not set stays at those values.
  if (!rtp_receiver_.ParseRtpHeader(rtp_parser, header)) {
    Trace::Add(kTraceDebug, kTraceRtpRtcp, id_, "IncomingPacket invalid RTP header");
    return -1;
  }
  return rtp_receiver_.IncomingRTPPacket(&header, packet, length);
}

// The sender works with the space left for the RTP packet itself, so the transport overhead is
// taken off here. With IPv4 and UDP, an MTU of 1500 less 28 leaves 1472.
int32_t ModuleRtpRtcpImpl::SetMaxTransferUnit(uint16_t mtu) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetMaxTransferUnit(%u)", mtu);
  if (mtu > kIpPacketSize) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Invalid in argument to SetMaxTransferUnit(%u)", mtu);
    return -1;
  }
  return rtp_sender_.SetMaxPayloadLength(static_cast<uint16_t>(mtu - packet_overhead_), packet_overhead_);
}

// Adds 20 bytes for IPv4 or 40 for IPv6, 20 for TCP or 8 for UDP, and the authentication bytes.
// The MTU is not stored, so it is kept constant by moving the payload limit by the difference:
// going from 28 to 48 bytes of overhead turns 1472 into 1452.
int32_t ModuleRtpRtcpImpl::SetTransportOverhead(bool tcp, bool ipv6, uint8_t auth) {
  uint16_t overhead = ipv6 ? 40 : 20;
  overhead = static_cast<uint16_t>(overhead + (tcp ? 20 : 8) + auth);
  if (overhead == packet_overhead_) return 0;
  int32_t diff = static_cast<int32_t>(overhead) - packet_overhead_;
  uint16_t length = static_cast<uint16_t>(rtp_sender_.MaxPayloadLength() - diff);
  // Must follow the difference computed above, which needs the old overhead. Later calls to
  // SetMaxTransferUnit subtract the new value.
  packet_overhead_ = overhead;
  return rtp_sender_.SetMaxPayloadLength(length, overhead);
}

uint16_t ModuleRtpRtcpImpl::MaxPayloadLength() const { return rtp_sender_.MaxPayloadLength(); }
// Takes the smallest limit of this module and its children, and children of children through the
// recursion. The result is capped at 1472, which is 1500 less the 28 bytes of IPv4 and UDP
// headers.
uint16_t ModuleRtpRtcpImpl::MaxDataPayloadLength() const {
  uint16_t n = rtp_sender_.MaxDataPayloadLength();
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    for (const ModuleRtpRtcpImpl* child : child_modules_) n = std::min(n, child->MaxDataPayloadLength());
  }
  return n < kIpPacketSize - 28 ? n : static_cast<uint16_t>(kIpPacketSize - 28);
}

int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const char name[kRtpPayloadNameSize], int8_t pt, uint32_t freq,
                                               uint8_t channels, int32_t rate) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterSendPayload(plName:%s plType:%d frequency:%u)", name, pt, freq);
  return rtp_sender_.RegisterPayload(name, pt, freq, channels, rate < 0 ? 0 : static_cast<uint32_t>(rate));
}

// Keeps a copy because later calls depend on it: SendOutgoingData uses simulcast_ to pick one
// child or all, and SetTargetSendBitrate reads the limits of each stream. The payload type is
// registered with this module's own sender and not with the children.
int32_t ModuleRtpRtcpImpl::RegisterSendPayload(const VideoCodec& codec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "RegisterSendPayload(plName:%s plType:%d)", codec.plName,
             codec.plType);
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    send_video_codec_ = codec;
    // Ensures the copied name ends inside its buffer, whatever the caller supplied. The
    // registration below uses this copy for that reason.
    send_video_codec_.plName[kPayloadNameSize - 1] = '\0';
    // SetTargetSendBitrate uses this count as the bound for indexing simulcastStream, so it must
    // not exceed the maximum.
    if (send_video_codec_.numberOfSimulcastStreams > kMaxSimulcastStreams)
      send_video_codec_.numberOfSimulcastStreams = kMaxSimulcastStreams;
    // One stream or none counts as no simulcast; then each frame goes to all the children.
    simulcast_ = send_video_codec_.numberOfSimulcastStreams > 1;
  }
  return rtp_sender_.RegisterPayload(send_video_codec_.plName, static_cast<int8_t>(codec.plType), 90000, 0,
                                     codec.maxBitrate);
}

int32_t ModuleRtpRtcpImpl::DeRegisterSendPayload(int8_t pt) { return rtp_sender_.DeRegisterSendPayload(pt); }
int32_t ModuleRtpRtcpImpl::RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) {
  return rtp_sender_.RegisterRtpHeaderExtension(type, id);
}
int32_t ModuleRtpRtcpImpl::DeregisterSendRtpHeaderExtension(RTPExtensionType type) {
  return rtp_sender_.DeregisterRtpHeaderExtension(type);
}
void ModuleRtpRtcpImpl::SetTransmissionSmoothingStatus(bool enable) { rtp_sender_.SetTransmissionSmoothingStatus(enable); }
bool ModuleRtpRtcpImpl::TransmissionSmoothingStatus() const { return rtp_sender_.TransmissionSmoothingStatus(); }
uint32_t ModuleRtpRtcpImpl::StartTimestamp() const { return rtp_sender_.StartTimestamp(); }

// Both senders need the same start value, because RTCP sender reports carry RTP timestamps that
// the peer compares with those in the media packets.
int32_t ModuleRtpRtcpImpl::SetStartTimestamp(uint32_t ts) {
  rtcp_sender_.SetStartTimestamp(ts);
  rtp_sender_.SetStartTimestamp(ts, true);
  return 0;
}

uint16_t ModuleRtpRtcpImpl::SequenceNumber() const { return rtp_sender_.SequenceNumber(); }
int32_t ModuleRtpRtcpImpl::SetSequenceNumber(uint16_t seq) {
  rtp_sender_.SetSequenceNumber(seq);
  return 0;
}
uint32_t ModuleRtpRtcpImpl::SSRC() const { return rtp_sender_.SSRC(); }

// All three parts have to change together. If the RTCP receiver kept the old value, for instance,
// report blocks about the new SSRC would not match it.
int32_t ModuleRtpRtcpImpl::SetSSRC(uint32_t ssrc) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSSRC(%d)", ssrc);
  rtp_sender_.SetSSRC(ssrc);
  rtcp_receiver_.SetSSRC(ssrc);
  rtcp_sender_.SetSSRC(ssrc);
  return 0;
}

int32_t ModuleRtpRtcpImpl::CSRCs(uint32_t arr[kRtpCsrcSize]) const { return rtp_sender_.CSRCs(arr); }

// With children, each one gets the list and this module's own senders are left untouched; the
// answer is then 0 whatever the children return. The length check below still protects them, since
// each child runs this same method.
int32_t ModuleRtpRtcpImpl::SetCSRCs(const uint32_t arr[kRtpCsrcSize], uint8_t n) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCSRCs(arrLength:%d)", n);
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    if (!child_modules_.empty()) {
      for (ModuleRtpRtcpImpl* child : child_modules_) child->SetCSRCs(arr, n);
      return 0;
    }
  }
  // The array holds 15 entries, so a larger count would read past its end.
  if (n > kRtpCsrcSize) return -1;
  rtcp_sender_.SetCSRCs(arr, n);
  return rtp_sender_.SetCSRCs(arr, n);
}

int32_t ModuleRtpRtcpImpl::SetCSRCStatus(bool include) {
  rtcp_sender_.SetCSRCStatus(include);
  rtp_sender_.SetCSRCStatus(include);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetRTXSendStatus(bool enable, bool set_ssrc, uint32_t ssrc) {
  rtp_sender_.SetRTXStatus(enable, set_ssrc, ssrc);
  return 0;
}

int32_t ModuleRtpRtcpImpl::RTXSendStatus(bool* enable, uint32_t* ssrc) const {
  rtp_sender_.RTXStatus(enable, ssrc);
  return 0;
}

// The RTCP sender holds the state that Sending reports, so it is what a repeated call is compared
// with. A failure there is logged and the switch goes on, which keeps the RTP and RTCP senders in
// the same state.
int32_t ModuleRtpRtcpImpl::SetSendingStatus(bool sending) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, sending ? "SetSendingStatus(sending)" : "SetSendingStatus(stopped)");
  if (rtcp_sender_.Sending() == sending) return 0;
  // Switched before the RTCP sender receives the refreshed SSRC further down, so a BYE sent here
  // still names the source that was in use.
  if (rtcp_sender_.SetSendingStatus(sending) != 0)
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Failed to send RTCP BYE");
  // SetRemoteSSRC reacts to one collision and then ignores more until this flag is cleared here.
  collision_detected_ = false;
  rtp_sender_.SetSendingStatus(sending);
  // Read after the RTP sender has switched, so the RTCP sender gets the start timestamp that is
  // valid for the new sending period. The SSRC is read back late for the same reason.
  if (sending) rtcp_sender_.SetStartTimestamp(rtp_sender_.StartTimestamp());
  uint32_t ssrc = rtp_sender_.SSRC();
  rtcp_receiver_.SetSSRC(ssrc);
  rtcp_sender_.SetSSRC(ssrc);
  return 0;
}

bool ModuleRtpRtcpImpl::Sending() const { return rtcp_sender_.Sending(); }
int32_t ModuleRtpRtcpImpl::SetSendingMediaStatus(bool sending) {
  rtp_sender_.SetSendingMediaStatus(sending);
  return 0;
}
// With children, the answer is whether at least one of them sends media, and this module's own
// flag is not consulted. SendOutgoingData and SetTargetSendBitrate use this on each child to
// decide which ones count as layers.
bool ModuleRtpRtcpImpl::SendingMedia() const {
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    if (!child_modules_.empty()) {
      for (const ModuleRtpRtcpImpl* child : child_modules_)
        if (child->SendingMedia()) return true;
      return false;
    }
  }
  return rtp_sender_.SendingMedia();
}

// With children the four rates are summed over them and this module's own sender is left out. Two
// children sending 300000 and 500000 in total give 800000.
void ModuleRtpRtcpImpl::BitrateSent(uint32_t* total, uint32_t* video, uint32_t* fec, uint32_t* nack) const {
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    if (!child_modules_.empty()) {
      uint32_t sums[4] = {0, 0, 0, 0};
      for (const ModuleRtpRtcpImpl* child : child_modules_) {
        // Local storage lets each child fill in all four rates, even when the caller passed null
        // for some of them.
        uint32_t rates[4] = {0, 0, 0, 0};
        child->BitrateSent(&rates[0], &rates[1], &rates[2], &rates[3]);
        for (int i = 0; i < 4; ++i) sums[i] += rates[i];
      }
      if (total) *total = sums[0];
      if (video) *video = sums[1];
      if (fec) *fec = sums[2];
      if (nack) *nack = sums[3];
      return;
    }
  }
  if (total) *total = TotalBitrateSentLocked();
  if (video) *video = rtp_sender_.VideoBitrateSent();
  if (fec) *fec = rtp_sender_.FecOverheadRate();
  if (nack) *nack = rtp_sender_.NackOverheadRate();
}

// The RTCP sender learns the frame's timestamp and capture time first, before the choice between
// children and own sender. A frame then goes to one child, to all children or to this module's own
// RTP sender. Calls into children are made with the lock held, which keeps a child from being
// removed and destroyed during the send.
int32_t ModuleRtpRtcpImpl::SendOutgoingData(FrameType frame_type, int8_t pt, uint32_t ts, int64_t capture_time_ms,
                                            const uint8_t* payload, uint32_t size,
                                            const RTPFragmentationHeader* fragmentation,
                                            const RTPVideoHeader* rtpVideoHdr) {
  Trace::Add(kTraceStream, kTraceRtpRtcp, id_, "SendOutgoingData(frameType:%d payloadType:%d timeStamp:%u size:%u)",
             frame_type, pt, ts, size);
  rtcp_sender_.SetLastRtpTime(ts, capture_time_ms);
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    if (!child_modules_.empty()) {
      if (simulcast_) {
        // The video header names the layer: the child at that place among the children
        // that send media.
        if (!rtpVideoHdr) return -1;
        // The index counts sending children, not list places. With the first of three children
        // stopped, simulcastIdx 0 selects the second child and 1 the third.
        uint8_t index = 0;
        for (ModuleRtpRtcpImpl* child : child_modules_) {
          if (!child->SendingMedia()) continue;
          // The increment happens whether or not the layer matches, so a skipped sending child
          // still uses up its number, while a stopped one was passed over above and does not.
          if (index++ != rtpVideoHdr->simulcastIdx) continue;
          Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendOutgoingData(SimulcastIdx:%u size:%u, ssrc:0x%x)",
                     rtpVideoHdr->simulcastIdx, size, child->SSRC());
          return child->SendOutgoingData(frame_type, pt, ts, capture_time_ms, payload, size, fragmentation,
                                         rtpVideoHdr);
        }
        // No child at that place is sending, so the frame is not sent and the caller is told.
        return -1;
      }
      // Each child's result replaces the one before it, so an earlier failure does not show if the
      // last child succeeds.
      int32_t result = -1;
      for (ModuleRtpRtcpImpl* child : child_modules_)
        result = child->SendOutgoingData(frame_type, pt, ts, capture_time_ms, payload, size, fragmentation,
                                         rtpVideoHdr);
      return result;
    }
  }
  // A due report goes out before the frame. The RTCP sender is told whether this is a key frame,
  // which can affect its decision.
  if (rtcp_sender_.TimeToSendRTCPReport(frame_type == kVideoFrameKey)) rtcp_sender_.SendRTCP(kRtcpReport);
  return rtp_sender_.SendOutgoingData(frame_type, pt, ts, capture_time_ms, payload, size, fragmentation, rtpVideoHdr);
}

// The sender being off settles the answer; otherwise the receiver's mode is reported.
// SetRTCPStatus gives both the same method, and it leaves the receiver alone if the sender
// refuses.
RTCPMethod ModuleRtpRtcpImpl::RTCP() const {
  return rtcp_sender_.Status() != kRtcpOff ? rtcp_receiver_.Status() : kRtcpOff;
}

int32_t ModuleRtpRtcpImpl::SetRTCPStatus(RTCPMethod method) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetRTCPStatus(%d)", method);
  if (rtcp_sender_.SetRTCPStatus(method) != 0) return -1;
  return rtcp_receiver_.SetRTCPStatus(method);
}

int32_t ModuleRtpRtcpImpl::SetCNAME(const char name[256]) { return rtcp_sender_.SetCNAME(name); }
int32_t ModuleRtpRtcpImpl::CNAME(char name[256]) { return rtcp_sender_.CNAME(name); }
int32_t ModuleRtpRtcpImpl::RemoteCNAME(uint32_t ssrc, char name[256]) const { return rtcp_receiver_.CNAME(ssrc, name); }
int32_t ModuleRtpRtcpImpl::RemoteNTP(uint32_t* s, uint32_t* f, uint32_t* as, uint32_t* af, uint32_t* ts) const {
  return rtcp_receiver_.NTP(s, f, as, af, ts);
}
int32_t ModuleRtpRtcpImpl::AddMixedCNAME(uint32_t ssrc, const char name[256]) { return rtcp_sender_.AddMixedCNAME(ssrc, name); }
int32_t ModuleRtpRtcpImpl::RemoveMixedCNAME(uint32_t ssrc) { return rtcp_sender_.RemoveMixedCNAME(ssrc); }
int32_t ModuleRtpRtcpImpl::RTT(uint32_t ssrc, uint16_t* rtt, uint16_t* avg, uint16_t* min, uint16_t* max) const {
  return rtcp_receiver_.RTT(ssrc, rtt, avg, min, max);
}
int32_t ModuleRtpRtcpImpl::ResetRTT(uint32_t ssrc) { return rtcp_receiver_.ResetRTT(ssrc); }
int32_t ModuleRtpRtcpImpl::SendRTCP(uint32_t type) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCP(0x%x)", type);
  return rtcp_sender_.SendRTCP(type);
}
int32_t ModuleRtpRtcpImpl::ResetStatisticsRTP() { return rtp_receiver_.ResetStatistics(); }

// The last argument is true while RTCP is off and false otherwise. With RTCP on,
// ReportBlockStatistics is the caller here that passes true, so reading statistics through this
// method stays distinct from building a report block.
int32_t ModuleRtpRtcpImpl::StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                         uint32_t* jitter, uint32_t* max_jitter) const {
  int32_t r = rtp_receiver_.Statistics(fraction_lost, cum_lost, ext_max, jitter, max_jitter, nullptr,
                                       rtcp_sender_.Status() == kRtcpOff);
  if (r == -1) Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "StatisticsRTP() no statisitics availble");
  return r;
}

int32_t ModuleRtpRtcpImpl::ResetReceiveDataCountersRTP() { return rtp_receiver_.ResetDataCounters(); }
int32_t ModuleRtpRtcpImpl::ResetSendDataCountersRTP() {
  rtp_sender_.ResetDataCounters();
  return 0;
}

// The sent counters are written just where a pointer was given. The result comes from the receiver
// alone.
int32_t ModuleRtpRtcpImpl::DataCountersRTP(uint32_t* bytes_sent, uint32_t* packets_sent, uint32_t* bytes_received,
                                           uint32_t* packets_received) const {
  if (bytes_sent) *bytes_sent = rtp_sender_.Bytes();
  if (packets_sent) *packets_sent = rtp_sender_.Packets();
  return rtp_receiver_.DataCounters(bytes_received, packets_received);
}

int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(RTCPSenderInfo* info) { return rtcp_receiver_.SenderInfoReceived(info); }
int32_t ModuleRtpRtcpImpl::RemoteRTCPStat(std::vector<RTCPReportBlock>* blocks) const {
  return rtcp_receiver_.StatisticsReceived(blocks);
}
int32_t ModuleRtpRtcpImpl::AddRTCPReportBlock(uint32_t ssrc, const RTCPReportBlock* block) {
  return rtcp_sender_.AddReportBlock(ssrc, block);
}
int32_t ModuleRtpRtcpImpl::RemoveRTCPReportBlock(uint32_t ssrc) { return rtcp_sender_.RemoveReportBlock(ssrc); }
int32_t ModuleRtpRtcpImpl::SetRTCPApplicationSpecificData(uint8_t sub, uint32_t name, const uint8_t* data, uint16_t len) {
  return rtcp_sender_.SetApplicationSpecificData(sub, name, data, len);
}
int32_t ModuleRtpRtcpImpl::SetRTCPVoIPMetrics(const RTCPVoIPMetric* m) { return rtcp_sender_.SetRTCPVoIPMetrics(m); }
bool ModuleRtpRtcpImpl::REMB() const { return rtcp_sender_.REMB(); }
int32_t ModuleRtpRtcpImpl::SetREMBStatus(bool enable) { return rtcp_sender_.SetREMBStatus(enable); }
int32_t ModuleRtpRtcpImpl::SetREMBData(uint32_t bitrate, uint8_t n, const uint32_t* ssrcs) {
  return rtcp_sender_.SetREMBData(bitrate, n, ssrcs);
}
bool ModuleRtpRtcpImpl::IJ() const { return rtcp_sender_.IJ(); }
int32_t ModuleRtpRtcpImpl::SetIJStatus(bool enable) { return rtcp_sender_.SetIJStatus(enable); }
bool ModuleRtpRtcpImpl::TMMBR() const { return rtcp_sender_.TMMBR(); }
int32_t ModuleRtpRtcpImpl::SetTMMBRStatus(bool enable) { return rtcp_sender_.SetTMMBRStatus(enable); }
// The first child with NACK switched on answers for the group, and this module's own setting
// counts only when the children all have it off.
int32_t ModuleRtpRtcpImpl::NACK() const {
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    for (const ModuleRtpRtcpImpl* child : child_modules_)
      if (child->NACK() != kNackOff) return child->NACK();
  }
  return nack_method_;
}

int32_t ModuleRtpRtcpImpl::SetNACKStatus(int32_t method) {
  nack_method_ = method;
  rtp_receiver_.SetNACKStatus(method);
  return 0;
}

// Asks the peer to resend the listed packets, but holds back a request that repeats the previous
// one too soon. The list is expected to end with its newest number, as that last entry is what
// identifies a repeat.
int32_t ModuleRtpRtcpImpl::SendNACK(const uint16_t* list, uint16_t size) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendNACK(size:%u)", size);
  // With so many packets missing, a fresh key frame is requested in place of the resends. The -1
  // tells the caller that no NACK went out.
  if (size > kRtcpMaxNackList) {
    RequestKeyFrame();
    return -1;
  }
  if (size == 0 || !list) return -1;
  uint16_t avg_rtt = 0;
  rtcp_receiver_.RTT(rtp_receiver_.SSRC(), nullptr, &avg_rtt, nullptr, nullptr);
  // Waits one and a half round trips plus 5 ms, giving an answer time to arrive: an average of 100
  // ms gives 155. The average stays 0 when there is no measurement, and then 100 ms is used.
  uint32_t wait = avg_rtt ? static_cast<uint32_t>(avg_rtt) * 3 / 2 + 5 : 100;
  const uint32_t now = static_cast<uint32_t>(clock_->TimeInMilliseconds());
  // Say the last request went out at 5000 ending in 812, with a wait of 155. At 5100 the same
  // ending is held back, as 4945 is not past 5000, and at 5156 it is sent, as 5001 is. A list with
  // another ending is sent at once. Holding back counts as success.
  if (now - wait <= nack_last_time_sent_ && nack_last_seq_number_sent_ == list[size - 1]) return 0;
  nack_last_time_sent_ = now;
  nack_last_seq_number_sent_ = list[size - 1];
  if (nack_method_ != kNackRtcp) return -1;
  return rtcp_sender_.SendRTCP(kRtcpNack, size, list);
}

int32_t ModuleRtpRtcpImpl::SetStorePacketsStatus(bool enable, uint16_t n) {
  rtp_sender_.SetStorePacketsStatus(enable, n);
  return 0;
}

int32_t ModuleRtpRtcpImpl::SetAudioPacketSize(uint16_t n) { return rtp_sender_.SetAudioPacketSize(n); }
int32_t ModuleRtpRtcpImpl::SetTelephoneEventStatus(bool enable, bool forward, bool detect_end) {
  return rtp_receiver_.SetTelephoneEventStatus(enable, forward, detect_end);
}
bool ModuleRtpRtcpImpl::TelephoneEvent() const { return rtp_receiver_.TelephoneEvent(); }
bool ModuleRtpRtcpImpl::TelephoneEventForwardToDecoder() const { return rtp_receiver_.TelephoneEventForwardToDecoder(); }
bool ModuleRtpRtcpImpl::SendTelephoneEventActive(int8_t& ev) const { return rtp_sender_.SendTelephoneEventActive(ev); }
int32_t ModuleRtpRtcpImpl::SendTelephoneEventOutband(uint8_t key, uint16_t ms, uint8_t level) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendTelephoneEventOutband(key:%u, timeMs:%u, level:%u)", key, ms, level);
  return rtp_sender_.SendTelephoneEvent(key, ms, level);
}
int32_t ModuleRtpRtcpImpl::SetSendREDPayloadType(int8_t pt) { return rtp_sender_.SetRED(pt); }
int32_t ModuleRtpRtcpImpl::SendREDPayloadType(int8_t& pt) const { return rtp_sender_.RED(pt); }

// One switch covers both directions: the extension is registered or removed for received packets
// and set for sent ones. The result is the sender's.
int32_t ModuleRtpRtcpImpl::SetRTPAudioLevelIndicationStatus(bool enable, uint8_t id) {
  if (enable) rtp_receiver_.RegisterRtpHeaderExtension(kRtpExtensionAudioLevel, id);
  else rtp_receiver_.DeregisterRtpHeaderExtension(kRtpExtensionAudioLevel);
  return rtp_sender_.SetAudioLevelIndicationStatus(enable, id);
}

int32_t ModuleRtpRtcpImpl::GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& id) const {
  return rtp_sender_.AudioLevelIndicationStatus(enable, id);
}
int32_t ModuleRtpRtcpImpl::SetAudioLevel(uint8_t level) { return rtp_sender_.SetAudioLevel(level); }
// A failing child does not stop the loop, so the others still get the delay, and one failure is
// enough to return -1.
int32_t ModuleRtpRtcpImpl::SetCameraDelay(int32_t delay_ms) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetCameraDelay(%d)", delay_ms);
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    if (!child_modules_.empty()) {
      int32_t result = 0;
      for (ModuleRtpRtcpImpl* child : child_modules_)
        if (child->SetCameraDelay(delay_ms) != 0) result = -1;
      return result;
    }
  }
  return rtcp_sender_.SetCameraDelay(delay_ms);
}

// Without simulcast each child gets the full bitrate, not a share of it. A module without children
// passes the value to its own RTP sender.
void ModuleRtpRtcpImpl::SetTargetSendBitrate(uint32_t bitrate) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetTargetSendBitrate: %ubit", bitrate);
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    if (!child_modules_.empty()) {
      if (simulcast_) {
        // Each sending layer in turn takes up to its stream's maximum; the rest goes on.
        uint32_t left = bitrate;
        uint8_t stream = 0;
        for (ModuleRtpRtcpImpl* child : child_modules_) {
          // Keeps the index below within the configured streams when more children are sending
          // than the codec has layers.
          if (stream >= send_video_codec_.numberOfSimulcastStreams) break;
          // A stopped child takes no share and no stream entry, so the entries match the numbering
          // SendOutgoingData uses for simulcastIdx.
          if (!child->SendingMedia()) continue;
          // The stream limit is in thousands of bits per second, and 64 bits keep the product from
          // overflowing. With limits of 300 and 900 and a target of 1000000, the first layer gets
          // 300000 and the second the remaining 700000. Had there been a third, it would get 0.
          const uint64_t cap = uint64_t{send_video_codec_.simulcastStream[stream++].maxBitrate} * 1000;
          const uint32_t give = static_cast<uint32_t>(std::min<uint64_t>(left, cap));
          child->SetTargetSendBitrate(give);
          // give is at most left, so this cannot go below zero. What remains after the last layer
          // is not handed out.
          left -= give;
        }
        return;
      }
      for (ModuleRtpRtcpImpl* child : child_modules_) child->SetTargetSendBitrate(bitrate);
      return;
    }
  }
  rtp_sender_.SetTargetSendBitrate(bitrate);
}

int32_t ModuleRtpRtcpImpl::SetKeyFrameRequestMethod(KeyFrameRequestMethod m) {
  key_frame_req_method_ = m;
  return 0;
}

// Uses the method chosen by SetKeyFrameRequestMethod: an RTP packet from the RTP sender, or a PLI
// or FIR through the RTCP sender. A stored value outside the three gives -1. SendNACK also comes
// here when its list is too long.
int32_t ModuleRtpRtcpImpl::RequestKeyFrame() {
  switch (key_frame_req_method_) {
    case kKeyFrameReqFirRtp: return rtp_sender_.SendRTPIntraRequest();
    case kKeyFrameReqPliRtcp: return rtcp_sender_.SendRTCP(kRtcpPli);
    case kKeyFrameReqFirRtcp: return rtcp_sender_.SendRTCP(kRtcpFir);
  }
  return -1;
}

int32_t ModuleRtpRtcpImpl::SetGenericFECStatus(bool enable, uint8_t red, uint8_t fec) {
  if (enable)
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetGenericFECStatus(enable, %u)", red);
  else
    Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetGenericFECStatus(disable)");
  return rtp_sender_.SetGenericFECStatus(enable, red, fec);
}

// This module's own sender fills in all three values and the result. Children can then turn enable
// to true but do not touch the payload types, and the search stops at the first child with FEC on.
int32_t ModuleRtpRtcpImpl::GenericFECStatus(bool& enable, uint8_t& red, uint8_t& fec) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "GenericFECStatus()");
  const int32_t ret = rtp_sender_.GenericFECStatus(enable, red, fec);
  ScopedCriticalSection l(critical_section_module_ptrs_);
  for (ModuleRtpRtcpImpl* child : child_modules_) {
    bool child_enabled = false;
    uint8_t child_red = 0, child_fec = 0;
    child->GenericFECStatus(child_enabled, child_red, child_fec);
    if (child_enabled) {
      enable = true;
      break;
    }
  }
  return ret;
}

// With children, the parameters go to them alone, and 0 is returned without looking at their
// results.
int32_t ModuleRtpRtcpImpl::SetFecParameters(const RtpFecParameters* delta_params, const RtpFecParameters* key_params) {
  {
    ScopedCriticalSection l(critical_section_module_ptrs_);
    if (!child_modules_.empty()) {
      for (ModuleRtpRtcpImpl* child : child_modules_) child->SetFecParameters(delta_params, key_params);
      return 0;
    }
  }
  return rtp_sender_.SetFecParameters(delta_params, key_params);
}

int32_t ModuleRtpRtcpImpl::SetSelectiveRetransmissions(uint8_t settings) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SetSelectiveRetransmissions(%u)", settings);
  return rtp_sender_.SetSelectiveRetransmissions(settings);
}

int32_t ModuleRtpRtcpImpl::SelectiveRetransmissions() const {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SelectiveRetransmissions()");
  return rtp_sender_.SelectiveRetransmissions();
}

// An audio module has no video codec to ask its sender for, so it answers with the generic type.
RtpVideoCodecType ModuleRtpRtcpImpl::SendVideoCodec() const {
  return audio_ ? kRtpGenericVideo : rtp_sender_.VideoCodecType();
}

RtpVideoCodecType ModuleRtpRtcpImpl::ReceivedVideoCodec() const { return rtp_receiver_.VideoCodecType(); }

// The estimate is for the source now being received. The answer is -1 without an estimator, with a
// null pointer or when the estimator has nothing for that source.
int32_t ModuleRtpRtcpImpl::EstimatedReceiveBandwidth(uint32_t* available_bandwidth) const {
  if (!remote_bitrate_ || !available_bandwidth) return -1;
  return remote_bitrate_->LatestEstimate(rtp_receiver_.SSRC(), available_bandwidth) ? 0 : -1;
}

// A sending module takes the time from the report blocks it received about its own stream, and one
// that only receives asks the RTCP receiver for its general figure. If either gives 0, the result
// is 200 ms, so the estimator gets a usable value. Since the last block decides, a last block
// without a measurement also leads to 200.
uint32_t ModuleRtpRtcpImpl::RttForEstimator() const {
  uint32_t rtt = 0;
  if (rtcp_sender_.Sending()) {
    std::vector<RTCPReportBlock> blocks;
    if (rtcp_receiver_.StatisticsReceived(&blocks) == 0) {
      for (const RTCPReportBlock& block : blocks) {
        uint16_t block_rtt = 0;
        rtcp_receiver_.RTT(block.remoteSSRC, &block_rtt, nullptr, nullptr, nullptr);
        rtt = block_rtt;  // the last source answers
      }
    }
  } else {
    rtt = rtcp_receiver_.RTT();
  }
  return rtt == 0 ? 200 : rtt;
}

// The picture number travels as the last argument; the NACK count and list before it are empty
// because this packet type does not use them. The reference picture selection below is sent in the
// same way.
int32_t ModuleRtpRtcpImpl::SendRTCPSliceLossIndication(uint8_t picture_id) {
  Trace::Add(kTraceModuleCall, kTraceRtpRtcp, id_, "SendRTCPSliceLossIndication (pictureID:%d)", picture_id);
  return rtcp_sender_.SendRTCP(kRtcpSli, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::SendRTCPReferencePictureSelection(uint64_t picture_id) {
  return rtcp_sender_.SendRTCP(kRtcpRpsi, 0, nullptr, false, picture_id);
}

int32_t ModuleRtpRtcpImpl::SendPayloadType() const { return rtp_sender_.SendPayloadType(); }
uint32_t ModuleRtpRtcpImpl::PacketCountSent() const { return rtp_sender_.Packets(); }
// Video RTP timestamps run at 90000 Hz whatever the codec, so only audio has to ask the sender.
int32_t ModuleRtpRtcpImpl::CurrentSendFrequencyHz() const {
  return audio_ ? static_cast<int32_t>(rtp_sender_.AudioFrequency()) : 90000;
}
uint32_t ModuleRtpRtcpImpl::ByteCountSent() const { return rtp_sender_.Bytes(); }

// Statistics for an outgoing report block. Unlike StatisticsRTP, it passes true as the last
// argument whatever the RTCP mode.
int32_t ModuleRtpRtcpImpl::ReportBlockStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max,
                                                 uint32_t* jitter, uint32_t* jitter_offset) {
  return rtp_receiver_.Statistics(fraction_lost, cum_lost, ext_max, jitter, nullptr, jitter_offset, true);
}

// Supplies what a report block needs to refer to the peer's last sender report. Arrival seconds of
// 0 mean that none has arrived, and then remote_sr is 0 and the result -1.
int32_t ModuleRtpRtcpImpl::LastReceivedNTP(uint32_t& arrival_secs, uint32_t& arrival_frac, uint32_t& remote_sr) {
  uint32_t ntp_secs = 0, ntp_frac = 0;
  rtcp_receiver_.NTP(&ntp_secs, &ntp_frac, &arrival_secs, &arrival_frac, nullptr);
  if (arrival_secs == 0) {
    remote_sr = 0;
    return -1;
  }
  // Keeps the middle 32 bits of the 64-bit NTP time, the short form that RTCP report blocks use.
  // Seconds 0x12345678 and fraction 0x9ABCDEF0 give 0x56789ABC.
  remote_sr = ((ntp_secs & 0x0000ffff) << 16) + ((ntp_frac & 0xffff0000) >> 16);
  return 0;
}

int32_t ModuleRtpRtcpImpl::BoundingSet(bool& owner, TMMBRSet* set) { return rtcp_receiver_.BoundingSet(owner, set); }
uint32_t ModuleRtpRtcpImpl::TotalBitrateSent() const { return TotalBitrateSentLocked(); }
uint32_t ModuleRtpRtcpImpl::SendTimeOfSendReport(uint32_t sr) { return rtcp_sender_.SendTimeOfSendReport(sr); }
void ModuleRtpRtcpImpl::OnRequestSendReport() { rtcp_sender_.SendRTCP(kRtcpSr); }

// The peer lists packets it is missing. Resending needs stored packets, so the request is dropped
// when storing is off. The average round-trip time goes along with the list, and is 0 when it is
// not known.
void ModuleRtpRtcpImpl::OnReceivedNACK(uint16_t count, const uint16_t* list) {
  if (!rtp_sender_.StorePackets() || count == 0 || !list) return;
  uint16_t avg_rtt = 0;
  rtcp_receiver_.RTT(rtp_receiver_.SSRC(), nullptr, &avg_rtt, nullptr, nullptr);
  rtp_sender_.OnReceivedNACK(count, list, avg_rtt);
}

void ModuleRtpRtcpImpl::SetTMMBN(const TMMBRSet* set) {
  // The configured maximum is passed on in thousands with the remainder dropped, so 512500 becomes
  // 512.
  rtcp_sender_.SetTMMBN(set, rtp_sender_.MaxConfiguredBitrateVideo() / 1000);
}

// Passes the peer's SSRC to both RTCP parts and then checks it against the local one. Two sources
// with one SSRC cannot be told apart, so on a match this side takes a new number.
void ModuleRtpRtcpImpl::SetRemoteSSRC(uint32_t ssrc) {
  rtcp_sender_.SetRemoteSSRC(ssrc);
  rtcp_receiver_.SetRemoteSSRC(ssrc);
  if (ssrc != rtp_sender_.SSRC() || collision_detected_) return;
  // Set before a new SSRC is generated, so each sending period handles one collision at most. It
  // stays set even when no new number is obtained.
  collision_detected_ = true;
  uint32_t new_ssrc = rtp_sender_.GenerateNewSSRC();
  // Zero means that the RTP sender has no new SSRC to offer; the RTCP parts then keep the present
  // one and no BYE is sent.
  if (new_ssrc == 0) return;
  // The BYE must go out before the RTCP sender gets the new SSRC, because it has to name the
  // source that is being given up.
  if (rtcp_sender_.Status() != kRtcpOff) rtcp_sender_.SendRTCP(kRtcpBye);
  rtcp_receiver_.SetSSRC(new_ssrc);
  rtcp_sender_.SetSSRC(new_ssrc);
}

// Returns 0 when the RTCP receiver has no measurement for that source, as the local value is then
// left as it was set.
uint16_t ModuleRtpRtcpImpl::MinRttFor(uint32_t remote_ssrc) {
  uint16_t min_rtt = 0;
  rtcp_receiver_.RTT(remote_ssrc, nullptr, nullptr, &min_rtt, nullptr);
  return min_rtt;
}

}  // namespace engine
