// RTCP sender: report timing, compound assembly and the packet builders.
#include "engine/rtp/rtcp_sender.h"

#include <cstring>

#include "engine/system/trace.h"
#include "engine/system/udp_transport.h"
#include "platform/random.h"

namespace engine {

namespace {
// Upper bound for a whole compound packet, not for one part of it. SendRTCP puts a buffer of this
// size on its stack, and the builders compare pos plus their own size with it before they write.
constexpr int kBufferSize = kIpPacketSize;

// The common header of a fixed-size packet: version and count/format byte, packet type, and
// the length in 32-bit words minus one (always below 256 here).
void WriteHeader(uint8_t* buf, int& pos, uint8_t first, uint8_t type, uint8_t length_words) {
  buf[pos++] = first;
  buf[pos++] = type;
  buf[pos++] = 0;
  buf[pos++] = length_words;
}
}  // namespace

// The owner may be null, since its uses check for that first, but the clock is used unchecked and
// has to outlive this object. The random source only spreads the report times in
// ScheduleNextReport.
RTCPSender::RTCPSender(int32_t id, bool audio, RtpClock* clock, RtcpModuleServices* owner)
    : id_(id), audio_(audio), clock_(clock), owner_(owner), interval_random_(platform::SecureRandomUInt32()) {
  Trace::Add(kTraceMemory, kTraceRtpRtcp, id, "%s created", "engine::RTCPSender::RTCPSender");
}

RTCPSender::~RTCPSender() { Trace::Add(kTraceMemory, kTraceRtpRtcp, id_, "%s deleted", "engine::RTCPSender::~RTCPSender"); }

// The transport has its own lock, so swapping it does not wait for packet building. It does wait
// for a send in progress on another thread, so once this returns that thread is done with the old
// pointer. Null is accepted and makes SendRTCP return -1.
int32_t RTCPSender::RegisterSendTransport(Transport* t) {
  ScopedCriticalSection l(critical_section_transport_);
  cb_transport_ = t;
  return 0;
}

RTCPMethod RTCPSender::Status() const {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  return method_;
}

int32_t RTCPSender::SetRTCPStatus(RTCPMethod method) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // The first report comes after half an interval: 500 ms for video, half of kRtcpIntervalAudioMs
  // for audio. Switching RTCP off leaves the old time in place, because TimeToSendRTCPReport
  // checks the method first.
  if (method != kRtcpOff) next_time_to_send_rtcp_ = clock_->TimeInMilliseconds() + (audio_ ? kRtcpIntervalAudioMs / 2 : 500);
  method_ = method;
  return 0;
}

bool RTCPSender::Sending() const {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  return sending_;
}

// A BYE goes out only on the change from sending to not sending while RTCP is on. The decision is
// made under the lock and the packet is sent after it is released. By then sending_ is already
// false, so in compound mode the BYE follows a receiver report, not a sender report.
int32_t RTCPSender::SetSendingStatus(bool sending) {
  bool send_bye = false;
  {
    ScopedCriticalSection l(critical_section_rtcp_sender_);
    if (method_ != kRtcpOff && !sending && sending_) send_bye = true;
    sending_ = sending;
  }
  return send_bye ? SendRTCP(kRtcpBye) : 0;
}

int32_t RTCPSender::SetNackStatus(bool) { return 0; }

void RTCPSender::SetStartTimestamp(uint32_t ts) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  start_timestamp_ = ts;
}

void RTCPSender::SetLastRtpTime(uint32_t rtp_timestamp, int64_t capture_time_ms) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  last_rtp_timestamp_ = rtp_timestamp;
  // A negative capture time means "now". BuildSR measures the elapsed time from this value, so it
  // must come from the same clock.
  last_frame_capture_time_ms_ = capture_time_ms < 0 ? clock_->TimeInMilliseconds() : capture_time_ms;
}

void RTCPSender::SetSSRC(uint32_t ssrc) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // Replacing an SSRC that was already set moves the next report to 100 ms from now, so the new
  // one is announced soon. The first assignment, from 0, keeps the schedule.
  if (ssrc_ != 0) next_time_to_send_rtcp_ = clock_->TimeInMilliseconds() + 100;
  ssrc_ = ssrc;
}

int32_t RTCPSender::SetRemoteSSRC(uint32_t ssrc) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  remote_ssrc_ = ssrc;
  return 0;
}

int32_t RTCPSender::SetCameraDelay(int32_t delay) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // Both limits are accepted: 1000 and -1000 pass, 1001 fails and leaves the old delay in place.
  if (delay > 1000 || delay < -1000) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument, delay can't be larger than 1 sec",
               "engine::RTCPSender::SetCameraDelay");
    return -1;
  }
  camera_delay_ms_ = delay;
  return 0;
}

int32_t RTCPSender::CNAME(char out[256]) {
  if (!out) return -1;
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // Copies the full 256 bytes whatever the length of the name, so the caller's buffer must really
  // be that large.
  std::memcpy(out, cname_, 256);
  return 0;
}

int32_t RTCPSender::SetCNAME(const char name[256]) {
  if (!name) return -1;
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // strncpy adds no terminator when the name has 255 or more characters, hence the explicit zero
  // in the last byte.
  std::strncpy(cname_, name, 255);
  cname_[255] = 0;
  return 0;
}

int32_t RTCPSender::AddMixedCNAME(uint32_t ssrc, const char name[256]) {
  if (!name) return -1;
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // BuildSDEC adds the map size to 0x81, and the count has five bits there. More than 30 entries
  // would spill into the neighbouring header bits, so the limit must not be raised beyond that.
  if (csrc_cnames_.size() >= kRtcpMaxMixedCnames) return -1;
  // Cutting at 255 keeps the length within the single byte that BuildSDEC writes for it.
  csrc_cnames_[ssrc] = std::string(name, strnlen(name, 255));
  return 0;
}

int32_t RTCPSender::RemoveMixedCNAME(uint32_t ssrc) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  return csrc_cnames_.erase(ssrc) ? 0 : -1;
}

// Maps the compact NTP value of one of our sender reports, as BuildSR stored it, back to its send
// time in milliseconds. Returns 0 if no report has been sent or the value has already been pushed
// out of the history.
uint32_t RTCPSender::SendTimeOfSendReport(uint32_t sendReport) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  if (last_send_report_[0] == 0 || sendReport == 0) return 0;
  for (int i = 0; i < kRtcpMaxSrTimestamps; ++i)
    if (last_send_report_[i] == sendReport) return last_rtcp_time_[i];
  return 0;
}

int32_t RTCPSender::AddReportBlock(uint32_t ssrc, const RTCPReportBlock* block) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // When the map is full, a block for an SSRC already in it may still be replaced; only a new SSRC
  // is refused. Our own block and these share a five-bit count, so together they must not exceed
  // 31.
  if (!block || (report_blocks_.size() >= kRtcpMaxReportBlocks && !report_blocks_.count(ssrc))) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::AddReportBlock");
    return -1;
  }
  report_blocks_[ssrc] = *block;
  return 0;
}

int32_t RTCPSender::RemoveReportBlock(uint32_t ssrc) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  return report_blocks_.erase(ssrc) ? 0 : -1;
}

bool RTCPSender::REMB() const {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  return remb_;
}

int32_t RTCPSender::SetREMBStatus(bool enable) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  remb_ = enable;
  return 0;
}

int32_t RTCPSender::SetREMBData(uint32_t bitrate, uint8_t count, const uint32_t* ssrcs) {
  // The packet's length field has room for 251 SSRCs after the fixed part.
  if (count > kRtcpMaxRembSsrcs || (count > 0 && !ssrcs)) return -1;
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  remb_bitrate_ = bitrate;
  remb_ssrcs_.assign(ssrcs, ssrcs + count);
  // Unlike the APP, TMMBN and VoIP flags, this one is not cleared by SendRTCP. Once data is set,
  // later packets repeat the REMB for as long as remb_ is on.
  send_remb_ = true;
  return 0;
}

bool RTCPSender::TMMBR() const {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  return tmmbr_;
}

int32_t RTCPSender::SetTMMBRStatus(bool enable) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  tmmbr_ = enable;
  return 0;
}

bool RTCPSender::IJ() const {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  return ij_;
}

int32_t RTCPSender::SetIJStatus(bool enable) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  ij_ = enable;
  return 0;
}

int32_t RTCPSender::SetTMMBN(const TMMBRSet* set, uint32_t max_kbit) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // The flag is raised only if the helper takes the set, so a rejected set does not cause a TMMBN
  // to be sent.
  if (tmmbr_help_.SetTMMBRBoundingSetToSend(set, max_kbit) == 0) {
    send_tmmbn_ = true;
    return 0;
  }
  return -1;
}

int32_t RTCPSender::SetTargetBitrate(uint32_t target_bitrate) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  // Kept in whole kbit, rounded down: 1999 becomes 1. Anything below 1000 becomes 0, for which
  // BuildTMMBR writes nothing.
  tmmbr_send_ = target_bitrate / 1000;
  return 0;
}

// The data must be a multiple of four bytes, because BuildAPP gives its length in 32-bit words and
// adds no padding. The request is one-shot: SendRTCP clears app_send_ when it picks it up.
int32_t RTCPSender::SetApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length) {
  // The subtype has five bits in the header: a larger one would overwrite the version.
  if (length % 4 != 0 || subType > 31 || (length > 0 && !data) || length > kBufferSize - 12) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::SetApplicationSpecificData");
    return -1;
  }
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  app_send_ = true;
  app_sub_type_ = subType;
  app_name_ = name;
  app_data_.assign(data, data + length);
  return 0;
}

int32_t RTCPSender::SetRTCPVoIPMetrics(const RTCPVoIPMetric* m) {
  if (!m) return -1;
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  xr_voip_metric_ = *m;
  xr_send_voip_metric_ = true;
  return 0;
}

// The list is used by BuildBYE, and only while include_csrcs_ is on. A count above kRtpCsrcSize is
// refused before anything is copied, so the old list survives.
int32_t RTCPSender::SetCSRCs(const uint32_t arr[kRtpCsrcSize], uint8_t n) {
  if (n > kRtpCsrcSize) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::SetCSRCs");
    return -1;
  }
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  for (int i = 0; i < n; ++i) csrcs_[i] = arr[i];
  csrcs_count_ = n;
  return 0;
}

int32_t RTCPSender::SetCSRCStatus(bool include) {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  include_csrcs_ = include;
  return 0;
}

bool RTCPSender::TimeToSendRTCPReport(bool sendKeyframeBeforeRTP) const {
  int64_t now = clock_->TimeInMilliseconds();
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  if (method_ == kRtcpOff) return false;
  // For video with a key frame about to go out, a report due within the next 100 ms counts as due
  // now, so it can go ahead of the frame.
  if (!audio_ && sendKeyframeBeforeRTP) now += 100;
  if (now > next_time_to_send_rtcp_) return true;
  // Covers a millisecond clock that wraps at 32 bits: with now at 0x10 and the due time at
  // 0xFFFFFFF0, the plain comparison would hold the report back for weeks.
  return now < 0x0000FFFF && next_time_to_send_rtcp_ > 0xFFFF0000LL;
}

int64_t RTCPSender::NextReportTimeForTesting() const {
  ScopedCriticalSection l(critical_section_rtcp_sender_);
  return next_time_to_send_rtcp_;
}

// Picks a random delay from half to just under one and a half times the base interval, so that
// participants don't report in step. Must be called with the state lock held, as SendRTCP does.
void RTCPSender::ScheduleNextReport(int64_t now) {
  uint32_t r = interval_random_() % 1000;
  uint32_t interval;
  if (audio_) {
    interval = kRtcpIntervalAudioMs / 2 + r * kRtcpIntervalAudioMs / 1000;
  } else {
    uint32_t min_interval = 1000;
    if (sending_ && owner_) {
      uint32_t kbit = owner_->TotalBitrateSent() / 1000;
      if (kbit != 0) {
        // The base interval shrinks as the bitrate grows: 720 kbit gives 500 ms, and so a delay of
        // 250 to 749 ms. Up to 360 kbit it stays at 1000 ms, which means 500 to 1499 ms. The zero
        // test above guards this division.
        min_interval = 360000 / kbit;
        if (min_interval > 1000) min_interval = 1000;
      }
    }
    interval = min_interval * r / 1000 + min_interval / 2;
  }
  next_time_to_send_rtcp_ = now + interval;
}

// Works in three stages: collect statistics from the owner without holding the lock, build the
// packets under the state lock, then send under the transport lock. The builders take no lock
// themselves and rely on the one held here. Returns 0 only if the transport reports more than zero
// bytes sent.
int32_t RTCPSender::SendRTCP(uint32_t flags, int32_t nackSize, const uint16_t* nackList, bool repeat,
                             uint64_t pictureID) {
  {
    ScopedCriticalSection l(critical_section_rtcp_sender_);
    if (method_ == kRtcpOff) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "engine::RTCPSender::SendRTCP");
      return -1;
    }
  }
  RTCPMethod method = Status();
  uint8_t fraction_lost = 0;
  uint32_t cum_lost = 0, ext_max = 0, jitter = 0, jitter_offset = 0;
  bool have_stats = false;
  RTCPReportBlock received{};
  uint32_t ntp_sec = 0, ntp_frac = 0;
  // Read once, so that the sender report and the delay since the last received report refer to the
  // same instant.
  clock_->CurrentNtp(ntp_sec, ntp_frac);
  // The statistics are needed only for a report block, so a lone feedback packet in non-compound
  // mode skips the calls to the owner.
  if (method == kRtcpCompound || (flags & (kRtcpReport | kRtcpSr | kRtcpRr))) {
    if (owner_ && owner_->ReportBlockStatistics(&fraction_lost, &cum_lost, &ext_max, &jitter, &jitter_offset) == 0) {
      have_stats = true;
      uint32_t last_sr = 0, arrival_secs = 0, arrival_frac = 0;
      owner_->LastReceivedNTP(arrival_secs, arrival_frac, last_sr);
      received.fractionLost = fraction_lost;
      received.cumulativeLost = cum_lost;
      received.extendedHighSeqNum = ext_max;
      received.jitter = jitter;
      received.lastSR = last_sr;
      // Zero seconds means no sender report has arrived yet; the delay then stays 0.
      if (arrival_secs != 0) {
        // Both times are reduced to the middle 32 bits of the NTP time, in units of 1/65536 s.
        // Arrival at 10.0 s and now at 12.5 s give 0x000C8000 - 0x000A0000 = 0x00028000, or 2.5 s.
        // Unsigned subtraction keeps the result right when the 16-bit seconds wrap.
        uint32_t now32 = (ntp_sec << 16) + (ntp_frac >> 16);
        uint32_t receive_time = (arrival_secs << 16) + (arrival_frac >> 16);
        received.delaySinceLastSR = now32 - receive_time;
      }
    }
  }
  uint8_t buffer[kBufferSize];
  int pos = 0;
  int32_t build_result = 0;
  {
    ScopedCriticalSection l(critical_section_rtcp_sender_);
    if (tmmbr_) flags |= kRtcpTmmbr;
    // This flag and the VoIP and TMMBN ones are one-shot: each is cleared while it is moved into
    // the local flags, under the same lock as its setter, so one request yields one attempt.
    if (app_send_) {
      flags |= kRtcpApp;
      app_send_ = false;
    }
    if (remb_ && send_remb_) flags |= kRtcpRemb;
    if (xr_send_voip_metric_) {
      flags |= kRtcpXrVoipMetric;
      xr_send_voip_metric_ = false;
    }
    if (send_tmmbn_) {
      flags |= kRtcpTmmbn;
      send_tmmbn_ = false;
    }
    // Compound mode puts a report at the front of each packet. Non-compound mode adds one only
    // when the caller asks with kRtcpReport, so feedback can go out alone.
    if (method_ == kRtcpCompound) {
      flags |= sending_ ? kRtcpSr : kRtcpRr;
      if (ij_ && have_stats) flags |= kRtcpTransmissionTimeOffset;
    } else if (method_ == kRtcpNonCompound && (flags & kRtcpReport)) {
      flags |= sending_ ? kRtcpSr : kRtcpRr;
    }
    // A report sent for any reason restarts the timer, including one that merely accompanies
    // feedback.
    if (flags & (kRtcpSr | kRtcpRr)) ScheduleNextReport(clock_->TimeInMilliseconds());

    const RTCPReportBlock* own = have_stats ? &received : nullptr;
    // Keeps the first negative result. Together with the build_result tests below, this stops the
    // chain at the first builder that fails.
    auto run = [&](int32_t r) {
      if (build_result < 0) return;
      build_result = r;
    };
    // The report has to come first in the compound packet, with the SDES right behind it. After a
    // receiver report the SDES is left out while no CNAME is set.
    if (flags & kRtcpSr) {
      run(BuildSR(buffer, pos, ntp_sec, ntp_frac, own));
      if (build_result == 0) run(BuildSDEC(buffer, pos));
    } else if (flags & kRtcpRr) {
      run(BuildRR(buffer, pos, own));
      if (build_result == 0 && cname_[0] != 0) run(BuildSDEC(buffer, pos));
    }
    if (build_result == 0 && (flags & kRtcpTransmissionTimeOffset)) run(BuildExtendedJitterReport(buffer, pos, jitter_offset));
    if (build_result == 0 && (flags & kRtcpPli)) run(BuildPLI(buffer, pos));
    if (build_result == 0 && (flags & kRtcpFir)) run(BuildFIR(buffer, pos, repeat));
    if (build_result == 0 && (flags & kRtcpSli)) run(BuildSLI(buffer, pos, static_cast<uint8_t>(pictureID)));
    if (build_result == 0 && (flags & kRtcpRpsi)) {
      // Reference pictures are a video request; an audio module has no payload type for it.
      run(audio_ ? -1 : BuildRPSI(buffer, pos, pictureID, 0));
    }
    if (build_result == 0 && (flags & kRtcpRemb)) run(BuildREMB(buffer, pos));
    if (build_result == 0 && (flags & kRtcpBye)) run(BuildBYE(buffer, pos));
    if (build_result == 0 && (flags & kRtcpApp)) run(BuildAPP(buffer, pos));
    if (build_result == 0 && (flags & kRtcpTmmbr)) run(BuildTMMBR(buffer, pos));
    if (build_result == 0 && (flags & kRtcpTmmbn)) run(BuildTMMBN(buffer, pos));
    if (build_result == 0 && (flags & kRtcpNack)) run(BuildNACK(buffer, pos, nackSize, nackList));
    if (build_result == 0 && (flags & kRtcpXrVoipMetric)) run(BuildVoIPMetric(buffer, pos));
  }
  // Only -1 discards the packet. A builder that runs out of room returns -2, and pos then still
  // ends on a complete packet, so what was built before it is sent.
  if (build_result == -1) return -1;
  // Nothing was written, for instance when TMMBR was the only request and BuildTMMBR found it
  // unnecessary.
  if (pos == 0) return -1;
  ScopedCriticalSection l(critical_section_transport_);
  if (!cb_transport_) return -1;
  return cb_transport_->SendRTCPPacket(id_, buffer, pos) > 0 ? 0 : -1;
}

int32_t RTCPSender::AddReportBlocks(uint8_t* buf, int& pos, uint8_t& count, const RTCPReportBlock* received) {
  count = 0;
  // Room for the whole list is checked before the first write, at 24 bytes a block. The failure is
  // -1, not -2, because the caller has already written a report header that would be left
  // incomplete.
  size_t needed = (received ? 24 : 0) + 24 * report_blocks_.size();
  if (pos + needed > static_cast<size_t>(kBufferSize)) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::AddReportBlocks");
    return -1;
  }
  auto write = [&](uint32_t ssrc, const RTCPReportBlock& b) {
    WriteBigEndian32(buf + pos, ssrc);
    buf[pos + 4] = b.fractionLost;
    // The loss count has only 24 bits on the wire; the mask keeps the upper byte out.
    WriteBigEndian24(buf + pos + 5, b.cumulativeLost & 0xFFFFFF);
    WriteBigEndian32(buf + pos + 8, b.extendedHighSeqNum);
    WriteBigEndian32(buf + pos + 12, b.jitter);
    WriteBigEndian32(buf + pos + 16, b.lastSR);
    WriteBigEndian32(buf + pos + 20, b.delaySinceLastSR);
    pos += 24;
    ++count;
  };
  // Our own statistics come first and are listed under the remote SSRC, the source they describe.
  if (received) write(remote_ssrc_, *received);
  for (const auto& e : report_blocks_) write(e.first, e.second);
  return 0;
}

int32_t RTCPSender::BuildSR(uint8_t* buf, int& pos, uint32_t ntp_sec, uint32_t ntp_frac, const RTCPReportBlock* received) {
  // 52 is the 28-byte sender report plus one 24-byte block. Further blocks are checked in
  // AddReportBlocks.
  if (pos + 52 >= kBufferSize) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::BuildSR");
    return -2;
  }
  // Shifts the history from the old end towards the new one, so no entry is overwritten before it
  // is copied. Slot 0 is then free for this report, and the oldest entry drops out.
  for (int i = kRtcpMaxSrTimestamps - 2; i >= 0; --i) {
    last_send_report_[i + 1] = last_send_report_[i];
    last_rtcp_time_[i + 1] = last_rtcp_time_[i];
  }
  last_rtcp_time_[0] = NtpToMs(ntp_sec, ntp_frac);
  last_send_report_[0] = (ntp_sec << 16) + (ntp_frac >> 16);
  uint32_t freq_hz = audio_ ? static_cast<uint32_t>(owner_ ? owner_->CurrentSendFrequencyHz() : 8000) : 90000;
  // Extrapolates the RTP timestamp from the last frame to now, so that it matches the NTP time in
  // the same report. For video, 40 ms after capture adds 40 * 90 = 3600 ticks. Overflow wraps
  // modulo 2^32, as RTP timestamps do.
  uint32_t rtp_timestamp =
      start_timestamp_ + last_rtp_timestamp_ +
      static_cast<uint32_t>(clock_->TimeInMilliseconds() - last_frame_capture_time_ms_) * (freq_hz / 1000);
  const int start = pos;
  buf[pos++] = 0x80;
  buf[pos++] = 200;
  pos += 2;
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, ntp_sec);
  WriteBigEndian32(buf + pos + 8, ntp_frac);
  WriteBigEndian32(buf + pos + 12, rtp_timestamp);
  WriteBigEndian32(buf + pos + 16, owner_ ? owner_->PacketCountSent() : 0);
  WriteBigEndian32(buf + pos + 20, owner_ ? owner_->ByteCountSent() : 0);
  pos += 24;
  uint8_t count = 0;
  if (AddReportBlocks(buf, pos, count, received) < 0) return -1;
  // Count and length are known only now, so they are patched in at the start. One block gives 52
  // bytes: first byte 0x81, length 52 / 4 - 1 = 12.
  buf[start] = static_cast<uint8_t>(0x80 + count);
  WriteBigEndian16(buf + start + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
  return 0;
}

int32_t RTCPSender::BuildRR(uint8_t* buf, int& pos, const RTCPReportBlock* received) {
  // 32 is the 8-byte header with SSRC plus one report block. With no blocks the packet is still
  // valid, with a count of 0 and a length of 1.
  if (pos + 32 >= kBufferSize) return -2;
  const int start = pos;
  buf[pos++] = 0x80;
  buf[pos++] = 201;
  pos += 2;
  WriteBigEndian32(buf + pos, ssrc_);
  pos += 4;
  uint8_t count = 0;
  if (AddReportBlocks(buf, pos, count, received) < 0) return -1;
  buf[start] = static_cast<uint8_t>(0x80 + count);
  WriteBigEndian16(buf + start + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
  return 0;
}

int32_t RTCPSender::BuildSDEC(uint8_t* buf, int& pos) {
  auto chunk_size = [&](size_t cname_length) {
    // SSRC, type, length, text, then 1..4 zero bytes up to the word boundary.
    size_t n = 4 + 2 + cname_length;
    // At least one zero byte must end the item list. A 5-character name gives 11 bytes, padded to
    // 12; a 6-character name gives 12 and grows to 16.
    return n + (4 - n % 4);
  };
  size_t cname_length = strnlen(cname_, 255);
  size_t total = 4 + chunk_size(cname_length);
  for (const auto& e : csrc_cnames_) total += chunk_size(e.second.size());
  if (pos + total >= static_cast<size_t>(kBufferSize)) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::BuildSDEC");
    return -2;
  }
  const int start = pos;
  buf[pos++] = static_cast<uint8_t>(0x81 + csrc_cnames_.size());
  buf[pos++] = 202;
  pos += 2;
  auto write_chunk = [&](uint32_t ssrc, const char* text, size_t len) {
    WriteBigEndian32(buf + pos, ssrc);
    pos += 4;
    buf[pos++] = 1;
    buf[pos++] = static_cast<uint8_t>(len);
    std::memcpy(buf + pos, text, len);
    pos += static_cast<int>(len);
    // Based on the position in the buffer, so it agrees with chunk_size only if the packet began
    // on a word boundary. The builders keep to that by writing multiples of four bytes.
    int padding = 4 - (pos % 4);
    for (int i = 0; i < padding; ++i) buf[pos++] = 0;
  };
  write_chunk(ssrc_, cname_, cname_length);
  for (const auto& e : csrc_cnames_) write_chunk(e.first, e.second.data(), e.second.size());
  WriteBigEndian16(buf + start + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
  return 0;
}

int32_t RTCPSender::BuildExtendedJitterReport(uint8_t* buf, int& pos, uint32_t jitter) {
  // Only the single jitter value of our own block is available here. With additional report blocks
  // the packet is skipped, and returning 0 lets the rest of the compound packet go on.
  if (!report_blocks_.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Not implemented.");
    return 0;
  }
  if (pos + 8 >= kBufferSize) return -2;
  WriteHeader(buf, pos, 0x81, 195, 1);
  WriteBigEndian32(buf + pos, jitter);
  pos += 4;
  return 0;
}

int32_t RTCPSender::BuildPLI(uint8_t* buf, int& pos) {
  if (pos + 12 >= kBufferSize) return -2;
  WriteHeader(buf, pos, 0x81, 206, 2);
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, remote_ssrc_);
  pos += 8;
  return 0;
}

int32_t RTCPSender::BuildFIR(uint8_t* buf, int& pos, bool repeat) {
  if (pos + 20 >= kBufferSize) return -2;
  // A repeat carries the same number, so the receiver can recognise it as the same request. The
  // step comes after the room check, so a packet that does not fit uses up no number.
  if (!repeat) ++sequence_number_fir_;
  WriteHeader(buf, pos, 0x84, 206, 4);
  WriteBigEndian32(buf + pos, ssrc_);
  // The media source field is zero for FIR; the stream it is meant for is named in the entry that
  // follows.
  WriteBigEndian32(buf + pos + 4, 0);
  WriteBigEndian32(buf + pos + 8, remote_ssrc_);
  buf[pos + 12] = sequence_number_fir_;
  buf[pos + 13] = buf[pos + 14] = buf[pos + 15] = 0;
  pos += 16;
  return 0;
}

int32_t RTCPSender::BuildSLI(uint8_t* buf, int& pos, uint8_t pictureID) {
  if (pos + 16 >= kBufferSize) return -2;
  WriteHeader(buf, pos, 0x82, 206, 3);
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, remote_ssrc_);
  // First macroblock 0 and the largest 13-bit count mark the whole picture as lost. Only six bits
  // of the picture ID remain: ID 5 gives 0x7FFC5, and ID 70 is sent as 6.
  uint32_t sli = (0u << 19) | (0x1FFFu << 6) | (pictureID & 0x3F);
  WriteBigEndian32(buf + pos + 8, sli);
  pos += 12;
  return 0;
}

// Writes the picture ID in groups of seven bits, highest first, with the top bit set on each byte
// but the last. ID 300 needs two bytes, 0x82 and 0x2C.
int32_t RTCPSender::BuildRPSI(uint8_t* buf, int& pos, uint64_t pictureID, uint8_t payloadType) {
  if (pos + 24 >= kBufferSize) return -2;
  uint32_t bits_required = 7;
  uint8_t bytes_required = 1;
  while ((pictureID >> bits_required) > 0 && bytes_required < 10) {
    bits_required += 7;
    ++bytes_required;
  }
  // Two bytes of padding count and payload type plus the ID are rounded up to whole words: 1 or 2
  // ID bytes fill one word, 3 to 6 fill two, and longer ones three. This must agree with the
  // padding computed below.
  uint8_t size = 3;
  if (bytes_required > 6) size = 5;
  else if (bytes_required > 2) size = 4;
  WriteHeader(buf, pos, 0x83, 206, size);
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, remote_ssrc_);
  pos += 8;
  uint8_t padding = static_cast<uint8_t>(4 - ((2 + bytes_required) % 4));
  if (padding == 4) padding = 0;
  // The field counts padding in bits: a one-byte ID needs one filler byte and so gives 8.
  buf[pos++] = static_cast<uint8_t>(padding * 8);
  buf[pos++] = payloadType;
  for (int i = 0; i < bytes_required - 1; ++i)
    buf[pos++] = static_cast<uint8_t>(0x80 | (pictureID >> (bits_required - 7 * (i + 1))));
  buf[pos++] = static_cast<uint8_t>(pictureID & 0x7F);
  for (int i = 0; i < padding; ++i) buf[pos++] = 0;
  return 0;
}

int32_t RTCPSender::BuildREMB(uint8_t* buf, int& pos) {
  if (pos + 20 + 4 * static_cast<int>(remb_ssrcs_.size()) >= kBufferSize) return -2;
  WriteHeader(buf, pos, 0x8F, 206, static_cast<uint8_t>(remb_ssrcs_.size() + 4));
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, 0);
  pos += 8;
  buf[pos++] = 'R';
  buf[pos++] = 'E';
  buf[pos++] = 'M';
  buf[pos++] = 'B';
  buf[pos++] = static_cast<uint8_t>(remb_ssrcs_.size());
  uint8_t exp = 0;
  // Finds the smallest exponent that lets the bitrate fit an 18-bit mantissa. 1000000 gives
  // exponent 2 and mantissa 250000, sent as 0x0B 0xD0 0x90. Bits shifted out are lost, so the
  // value sent may be slightly low.
  for (uint32_t i = 0; i < 64; ++i) {
    if (remb_bitrate_ <= (0x3FFFFu << (i % 32))) {
      exp = static_cast<uint8_t>(i);
      break;
    }
  }
  uint32_t mantissa = remb_bitrate_ >> exp;
  buf[pos++] = static_cast<uint8_t>((exp << 2) + ((mantissa >> 16) & 0x03));
  buf[pos++] = static_cast<uint8_t>(mantissa >> 8);
  buf[pos++] = static_cast<uint8_t>(mantissa);
  for (uint32_t s : remb_ssrcs_) {
    WriteBigEndian32(buf + pos, s);
    pos += 4;
  }
  return 0;
}

int32_t RTCPSender::BuildBYE(uint8_t* buf, int& pos) {
  int n = include_csrcs_ ? csrcs_count_ : 0;
  if (pos + 8 + 4 * n >= kBufferSize) return -2;
  // The count covers our own SSRC plus the CSRCs. With two CSRCs the first byte is 0x83 and the
  // length 3, for 16 bytes in total.
  buf[pos++] = static_cast<uint8_t>(0x81 + n);
  buf[pos++] = 203;
  buf[pos++] = 0;
  buf[pos++] = static_cast<uint8_t>(1 + n);
  WriteBigEndian32(buf + pos, ssrc_);
  pos += 4;
  for (int i = 0; i < n; ++i) {
    WriteBigEndian32(buf + pos, csrcs_[i]);
    pos += 4;
  }
  return 0;
}

int32_t RTCPSender::BuildAPP(uint8_t* buf, int& pos) {
  if (app_data_.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid state", "engine::RTCPSender::BuildAPP");
    return -1;
  }
  if (pos + 12 + static_cast<int>(app_data_.size()) >= kBufferSize) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::BuildAPP");
    return -2;
  }
  buf[pos++] = static_cast<uint8_t>(0x80 + app_sub_type_);
  buf[pos++] = 204;
  // Length in words minus one: 12 fixed bytes and 8 bytes of data give 8 / 4 + 2 = 4.
  WriteBigEndian16(buf + pos, static_cast<uint16_t>(app_data_.size() / 4 + 2));
  pos += 2;
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, app_name_);
  pos += 8;
  std::memcpy(buf + pos, app_data_.data(), app_data_.size());
  pos += static_cast<int>(app_data_.size());
  return 0;
}

// Sends our limit only if it would matter. Returning 0 without writing means there is nothing to
// say, and SendRTCP carries on with the next packet.
int32_t RTCPSender::BuildTMMBR(uint8_t* buf, int& pos) {
  bool owner = false;
  TMMBRSet* candidates = tmmbr_help_.CandidateSet();
  int32_t n = owner_ ? owner_->BoundingSet(owner, candidates) : -1;
  if (n > 0) {
    for (int32_t i = 0; i < n; ++i) {
      // The same rate and overhead are already in the current set, so a further request would
      // change nothing.
      if (candidates->Tmmbr(i) == tmmbr_send_ && candidates->PacketOH(i) == packet_oh_send_) return 0;
    }
    // We are not in the set yet, so our limit is added to a copy of the candidates and the
    // bounding set is worked out again. If our SSRC does not make it into the result, a stricter
    // limit already applies. A failed search counts as an empty set.
    if (!owner) {
      candidates->VerifyAndAllocateSetKeepingData(static_cast<uint32_t>(n + 1));
      candidates->AddEntry(tmmbr_send_, packet_oh_send_, ssrc_);
      TMMBRSet* bounding = nullptr;
      int32_t b = tmmbr_help_.FindTMMBRBoundingSet(bounding);
      if (!tmmbr_help_.IsOwner(ssrc_, b > 0 ? static_cast<uint32_t>(b) : 0)) return 0;
    }
  }
  if (tmmbr_send_ == 0) return 0;
  if (pos + 20 >= kBufferSize) return -2;
  WriteHeader(buf, pos, 0x83, 205, 4);
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, 0);
  WriteBigEndian32(buf + pos + 8, remote_ssrc_);
  pos += 12;
  // Cannot overflow, because SetTargetBitrate got tmmbr_send_ by dividing a 32-bit value by 1000.
  uint32_t bitrate = tmmbr_send_ * 1000;
  uint32_t exp = 0;
  // Same scheme as in BuildREMB but with a 17-bit mantissa: 1000000 gives exponent 3 and mantissa
  // 125000. The word holds 6 bits of exponent, 17 of mantissa and 9 of packet overhead, so the
  // overhead's top bit shares a byte with the mantissa.
  for (uint32_t i = 0; i < 64; ++i) {
    if (bitrate <= (0x1FFFFu << (i % 32))) {
      exp = i;
      break;
    }
  }
  uint32_t mantissa = bitrate >> exp;
  buf[pos++] = static_cast<uint8_t>((exp << 2) + ((mantissa >> 15) & 0x03));
  buf[pos++] = static_cast<uint8_t>(mantissa >> 7);
  buf[pos++] = static_cast<uint8_t>((mantissa << 1) + ((packet_oh_send_ >> 8) & 0x01));
  buf[pos++] = static_cast<uint8_t>(packet_oh_send_);
  return 0;
}

int32_t RTCPSender::BuildTMMBN(uint8_t* buf, int& pos) {
  TMMBRSet* set = tmmbr_help_.BoundingSetToSend();
  int entries = 0;
  // Entries with a zero rate are unused. The write loop below must skip by the same test, or the
  // room check would not match what is written.
  for (uint32_t i = 0; i < set->lengthOfSet(); ++i)
    if (set->Tmmbr(i) > 0) ++entries;
  if (pos + 12 + 8 * entries >= kBufferSize) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::BuildTMMBN");
    return -2;
  }
  const int start = pos;
  buf[pos++] = 0x84;
  buf[pos++] = 205;
  pos += 2;
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, 0);
  pos += 8;
  for (uint32_t i = 0; i < set->lengthOfSet(); ++i) {
    if (set->Tmmbr(i) == 0) continue;
    WriteBigEndian32(buf + pos, set->Ssrc(i));
    pos += 4;
    uint32_t bitrate = set->Tmmbr(i) * 1000;
    uint32_t oh = set->PacketOH(i);
    uint32_t exp = 0;
    for (uint32_t k = 0; k < 64; ++k) {
      if (bitrate <= (0x1FFFFu << (k % 32))) {
        exp = k;
        break;
      }
    }
    uint32_t mantissa = bitrate >> exp;
    buf[pos++] = static_cast<uint8_t>((exp << 2) + ((mantissa >> 15) & 0x03));
    buf[pos++] = static_cast<uint8_t>(mantissa >> 7);
    buf[pos++] = static_cast<uint8_t>((mantissa << 1) + ((oh >> 8) & 0x01));
    buf[pos++] = static_cast<uint8_t>(oh);
  }
  // Two entries make 28 bytes and a length of 6. An empty set still gives a 12-byte packet, which
  // tells the receivers that no limit is in force.
  WriteBigEndian16(buf + start + 2, static_cast<uint16_t>((pos - start) / 4 - 1));
  return 0;
}

// Packs the missing sequence numbers into items of a first number and a bitmask of those that
// follow it. The list must be in ascending order, allowing for wrap. For 100, 101, 103, 130 the
// first item is 100 with mask 0b101, and 130 starts the second.
int32_t RTCPSender::BuildNACK(uint8_t* buf, int& pos, int32_t nackSize, const uint16_t* nackList) {
  if (pos + 16 >= kBufferSize) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "%s invalid argument", "engine::RTCPSender::BuildNACK");
    return -2;
  }
  const int start = pos;
  buf[pos++] = 0x81;
  buf[pos++] = 205;
  buf[pos++] = 0;
  int length_pos = pos;
  buf[pos++] = 3;
  WriteBigEndian32(buf + pos, ssrc_);
  WriteBigEndian32(buf + pos + 4, remote_ssrc_);
  pos += 8;
  int items = 0;
  int i = 0;
  // The length is written to a single byte as items + 2, so kRtcpMaxNackFields must not exceed
  // 253.
  while (nackList && i < nackSize && items < kRtcpMaxNackFields) {
    uint16_t pid = nackList[i++];
    uint16_t bitmask = 0;
    while (i < nackSize) {
      uint16_t next = nackList[i];
      uint16_t b = static_cast<uint16_t>(pid + 16);
      // Ends the item when the next number is too far ahead. The second test handles a list that
      // wraps: after 0xFFE0, a next value of 5 is numerically smaller but belongs in a new item.
      if (b <= next || (b > 0xFF00 && next < 0x0FFF)) break;
      // The 16-bit arithmetic carries across the wrap: 0xFFFE followed by 1 gives 2, the third
      // bit. A duplicate of the first number gives 65535 and sets no bit.
      int shift = static_cast<uint16_t>(next - pid - 1);
      if (shift >= 0 && shift < 16) bitmask = static_cast<uint16_t>(bitmask | (1u << shift));
      ++i;
    }
    WriteBigEndian16(buf + pos, pid);
    WriteBigEndian16(buf + pos + 2, bitmask);
    pos += 4;
    ++items;
    // Checked after each item, so there is room for another one. When there isn't, the length is
    // set first, which leaves a valid, shorter NACK for SendRTCP to send despite the -2.
    if (pos + 4 >= kBufferSize) {
      buf[length_pos] = static_cast<uint8_t>(items + 2);
      return -2;
    }
  }
  buf[length_pos] = static_cast<uint8_t>(items + 2);
  (void)start;
  return 0;
}

int32_t RTCPSender::BuildVoIPMetric(uint8_t* buf, int& pos) {
  if (pos + 44 >= kBufferSize) return -2;
  // 44 bytes in all, hence a length of 10. The metrics block inside has its own length of 8, for
  // the eight words after its first. Both are fixed, so adding or dropping a field means changing
  // them and the room check together.
  WriteHeader(buf, pos, 0x80, 207, 10);
  WriteBigEndian32(buf + pos, ssrc_);
  pos += 4;
  buf[pos++] = 7;
  buf[pos++] = 0;
  buf[pos++] = 0;
  buf[pos++] = 8;
  WriteBigEndian32(buf + pos, remote_ssrc_);
  pos += 4;
  const RTCPVoIPMetric& m = xr_voip_metric_;
  buf[pos++] = m.lossRate;
  buf[pos++] = m.discardRate;
  buf[pos++] = m.burstDensity;
  buf[pos++] = m.gapDensity;
  WriteBigEndian16(buf + pos, m.burstDuration);
  WriteBigEndian16(buf + pos + 2, m.gapDuration);
  WriteBigEndian16(buf + pos + 4, m.roundTripDelay);
  WriteBigEndian16(buf + pos + 6, m.endSystemDelay);
  pos += 8;
  buf[pos++] = m.signalLevel;
  buf[pos++] = m.noiseLevel;
  buf[pos++] = m.RERL;
  buf[pos++] = m.Gmin;
  buf[pos++] = m.Rfactor;
  buf[pos++] = m.extRfactor;
  buf[pos++] = m.MOSLQ;
  buf[pos++] = m.MOSCQ;
  buf[pos++] = m.RXconfig;
  buf[pos++] = 0;
  WriteBigEndian16(buf + pos, m.JBnominal);
  WriteBigEndian16(buf + pos + 2, m.JBmax);
  WriteBigEndian16(buf + pos + 4, m.JBabsMax);
  pos += 6;
  return 0;
}

}  // namespace engine
