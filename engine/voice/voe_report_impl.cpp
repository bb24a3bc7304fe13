// The remaining gates of the RTP/RTCP, network, video sync and encryption interfaces, the
// jitter buffer's network statistics and the call report: summaries of round-trip times,
// dead-or-alive verdicts and echo metrics, and the report as a text file.
#include <cstdio>
#include <cstring>
#include <memory>

#include "engine/voice/voe_errors.h"
#include "engine/voice/voe_locate.h"
#include "engine/voice/voice_engine_impl.h"

namespace engine::voe {

// Like the other one-line gates here, this adds no check of its own argument: a mode value the
// channel does not accept has to be refused by the channel.
int VoiceEngineImpl::SetNetEQBGNMode(int channel, NetEqBgnModes mode) {
  VOE_LOCATE("SetNetEQBGNMode");
  return ch->SetNetEQBGNMode(mode);
}

int VoiceEngineImpl::GetNetEQBGNMode(int channel, NetEqBgnModes& mode) {
  VOE_LOCATE("GetNetEQBGNMode");
  return ch->GetNetEQBGNMode(mode);
}

// RTP/RTCP.

int VoiceEngineImpl::RegisterRTPObserver(int channel, VoERTPObserver& observer) {
  VOE_LOCATE("RegisterRTPObserver");
  return ch->RegisterRTPObserver(observer);
}

int VoiceEngineImpl::DeRegisterRTPObserver(int channel) {
  VOE_LOCATE("DeRegisterRTPObserver");
  return ch->DeRegisterRTPObserver();
}

int VoiceEngineImpl::RegisterRTCPObserver(int channel, VoERTCPObserver& observer) {
  VOE_LOCATE("RegisterRTCPObserver");
  return ch->RegisterRTCPObserver(observer);
}

int VoiceEngineImpl::DeRegisterRTCPObserver(int channel) {
  VOE_LOCATE("DeRegisterRTCPObserver");
  return ch->DeRegisterRTCPObserver();
}

int VoiceEngineImpl::GetRTPAudioLevelIndicationStatus(int channel, bool& enabled, unsigned char& id) {
  VOE_LOCATE("GetRTPAudioLevelIndicationStatus");
  return ch->GetRTPAudioLevelIndicationStatus(enabled, id);
}

// Fifteen entries are enough for any packet, because the RTP header counts its contributing
// sources in a 4-bit field. The array size is not enforced by the compiler, so the caller must
// supply all fifteen.
int VoiceEngineImpl::GetRemoteCSRCs(int channel, unsigned int csrcs[15]) {
  VOE_LOCATE("GetRemoteCSRCs");
  return ch->GetRemoteCSRCs(csrcs);
}

// The caller must provide the full 256 bytes, since the size in the parameter is not passed on to
// the channel.
int VoiceEngineImpl::GetRTCP_CNAME(int channel, char name[256]) {
  VOE_LOCATE("GetRTCP_CNAME");
  return ch->GetRTCP_CNAME(name);
}

int VoiceEngineImpl::GetRemoteRTCPData(int channel, unsigned int& ntp_high, unsigned int& ntp_low,
                                       unsigned int& timestamp, unsigned int& playout_timestamp,
                                       unsigned int* jitter, unsigned short* fraction_lost) {
  VOE_LOCATE("GetRemoteRTCPData");
  return ch->GetRemoteRTCPData(ntp_high, ntp_low, timestamp, playout_timestamp, jitter, fraction_lost);
}

int VoiceEngineImpl::GetRemoteRTCPSenderInfo(int channel, SenderInfo* sender_info) {
  VOE_LOCATE("GetRemoteRTCPSenderInfo");
  return ch->GetRemoteRTCPSenderInfo(sender_info);
}

int VoiceEngineImpl::GetRemoteRTCPReportBlocks(int channel, std::vector<ReportBlock>* report_blocks) {
  VOE_LOCATE("GetRemoteRTCPReportBlocks");
  return ch->GetRemoteRTCPReportBlocks(report_blocks);
}

int VoiceEngineImpl::SendApplicationDefinedRTCPPacket(int channel, unsigned char sub_type, unsigned int name,
                                                      const char* data, unsigned short data_length_in_bytes) {
  VOE_LOCATE("SendApplicationDefinedRTCPPacket");
  return ch->SendApplicationDefinedRTCPPacket(sub_type, name, data, data_length_in_bytes);
}

int VoiceEngineImpl::GetFECStatus(int channel, bool& enabled, int& red_payload_type) {
  VOE_LOCATE("GetFECStatus");
  return ch->GetFECStatus(enabled, red_payload_type);
}

int VoiceEngineImpl::StartRTPDump(int channel, const char* file_name_utf8, RTPDirections direction) {
  VOE_LOCATE("StartRTPDump");
  return ch->StartRTPDump(file_name_utf8, direction);
}

int VoiceEngineImpl::StopRTPDump(int channel, RTPDirections direction) {
  VOE_LOCATE("StopRTPDump");
  return ch->StopRTPDump(direction);
}

// The result has three values: 1 for active, 0 for inactive and -1 when the engine or channel
// check fails. Testing it as a plain boolean would read the failure as active.
int VoiceEngineImpl::RTPDumpIsActive(int channel, RTPDirections direction) {
  VOE_LOCATE("RTPDumpIsActive");
  return ch->RTPDumpIsActive(direction) ? 1 : 0;
}

// Network.

int VoiceEngineImpl::GetLocalIP(char ip[64], bool ipv6) {
  if (!Ready()) return -1;
  if (!ip) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "GetLocalIP() invalid IP-address buffer");
    return -1;
  }
  // The text is built in a zeroed local buffer, so a failed address lookup leaves the caller's
  // buffer untouched and the final copy carries no stray bytes.
  char text[64] = {};
  if (ipv6) {
    uint8_t a[16] = {};
    // Fills the 16 bytes in the order they are printed, two bytes to a group. Each byte takes
    // exactly two hex digits, so 0x0A becomes "0a" and leading zeros are kept.
    if (UdpTransport::LocalHostAddressIPV6(a) != 0) {
      statistics_.SetLastError(VE_INVALID_IP_ADDRESS, kTraceError, "GetLocalIP() failed to retrieve local IP - 1");
      return -1;
    }
    // Every group written in full, no "::" shortening, so the text is always 39 characters.
    std::snprintf(text, sizeof text, "%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x:%.2x%.2x", a[0], a[1],
                  a[2], a[3], a[4], a[5], a[6], a[7], a[8], a[9], a[10], a[11], a[12], a[13], a[14], a[15]);
  } else {
    uint32_t a = 0;
    if (UdpTransport::LocalHostAddress(a) != 0) {
      statistics_.SetLastError(VE_INVALID_IP_ADDRESS, kTraceError, "GetLocalIP() failed to retrieve local IP - 2");
      return -1;
    }
    // The most significant byte is printed first: 0x01020304 gives the octets 1, 2, 3 and 4 in
    // that order. Shifts bind tighter than `&`, so each mask applies to the shifted value.
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", a >> 24 & 0xFF, a >> 16 & 0xFF, a >> 8 & 0xFF, a & 0xFF);
  }
  // Copies all 64 bytes, not just the text, so the caller's buffer must have the full size even
  // for a short IPv4 address. The zeros after the text terminate it.
  std::memcpy(ip, text, sizeof text);
  Trace::Add(kTraceStateInfo, kTraceVoice, VoEId(instance_id_, -1), "GetLocalIP() => ipAddr=%s", ip);
  return 0;
}

// Refuses socket settings on a channel whose packets travel through the client's transport. It
// needs `ch` in scope, so it goes after the channel lookup, and `method` must be a string literal
// because it is joined to the message text at compile time.
#define VOE_NOT_EXTERNAL(method)                                                                    \
  if (ch->ExternalTransport()) {                                                                    \
    statistics_.SetLastError(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError, method "() external transport is enabled"); \
    return -1;                                                                                      \
  }

int VoiceEngineImpl::EnableIPv6(int channel) {
  VOE_LOCATE("EnableIPv6");
  VOE_NOT_EXTERNAL("EnableIPv6");
  return ch->EnableIPv6();
}

// Written out instead of using the two macros because they return -1, which would convert to true
// in a bool method. A false result can mean either "disabled" or a failed check; only the last
// error tells them apart.
bool VoiceEngineImpl::IPv6IsEnabled(int channel) {
  if (!Ready()) return false;
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "IPv6IsEnabled");
  if (!ch) return false;
  if (ch->ExternalTransport()) {
    statistics_.SetLastError(VE_EXTERNAL_TRANSPORT_ENABLED, kTraceError, "IPv6IsEnabled() external transport is enabled");
    return false;
  }
  return ch->IPv6IsEnabled();
}

// The ports are checked as ints before being narrowed to uint16_t; without that, 65536 would
// silently become port 0. Port 0 itself is accepted, and `ip` is handed on without a check.
int VoiceEngineImpl::SetSourceFilter(int channel, int rtp_port, int rtcp_port, const char* ip) {
  if (!Ready()) return -1;
  if (rtp_port < 0 || rtp_port > 65535) {
    statistics_.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSourceFilter() invalid RTP port");
    return -1;
  }
  if (rtcp_port < 0 || rtcp_port > 65535) {
    statistics_.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSourceFilter() invalid RTCP port");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetSourceFilter");
  if (!ch) return -1;
  VOE_NOT_EXTERNAL("SetSourceFilter");
  return ch->SetSourceFilter(static_cast<uint16_t>(rtp_port), static_cast<uint16_t>(rtcp_port), ip);
}

// The buffer check comes before the channel lookup, so a null `ip` is reported even for a channel
// that does not exist. The channel fills the outputs only when it uses its own sockets.
int VoiceEngineImpl::GetSourceFilter(int channel, int& rtp_port, int& rtcp_port, char ip[64]) {
  if (!Ready()) return -1;
  if (!ip) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "GetSourceFilter() invalid IP-address buffer");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "GetSourceFilter");
  if (!ch) return -1;
  VOE_NOT_EXTERNAL("GetSourceFilter");
  return ch->GetSourceFilter(rtp_port, rtcp_port, ip);
}

// Checks run from the values themselves, to their combination, to the channel and its transport.
// The first failure decides the error and nothing has been changed by then.
int VoiceEngineImpl::SetSendTOS(int channel, int dscp, int priority, bool use_set_sockopt) {
  if (!Ready()) return -1;
  // DSCP is a six-bit field, hence 0 to 63.
  if (dscp < 0 || dscp > 63) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendTOS() Invalid DSCP value");
    return -1;
  }
  // The value -1 stands for no priority, which the next check relies on; 0 to 7 are real
  // priorities.
  if (priority < -1 || priority > 7) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendTOS() Invalid priority value");
    return -1;
  }
  // A priority and the setsockopt route exclude each other. Priority 0 counts as set, so 0 with
  // `use_set_sockopt` is refused, while -1 with it passes.
  if (priority >= 0 && use_set_sockopt) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "SetSendTOS() priority and useSetSockopt conflict");
    return -1;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "SetSendTOS");
  if (!ch) return -1;
  VOE_NOT_EXTERNAL("SetSendTOS");
  return ch->SetSendTOS(dscp, priority, use_set_sockopt);
}

int VoiceEngineImpl::GetSendTOS(int channel, int& dscp, int& priority, bool& use_set_sockopt) {
  VOE_LOCATE("GetSendTOS");
  VOE_NOT_EXTERNAL("GetSendTOS");
  return ch->GetSendTOS(dscp, priority, use_set_sockopt);
}

int VoiceEngineImpl::SetSendGQoS(int channel, bool enable, int service_type, int override_dscp) {
  VOE_LOCATE("SetSendGQOS");
  VOE_NOT_EXTERNAL("SetSendGQOS");
  return ch->SetSendGQoS(enable, service_type, override_dscp);
}

int VoiceEngineImpl::GetSendGQoS(int channel, bool& enabled, int& service_type, int& override_dscp) {
  VOE_LOCATE("GetSendGQOS");
  VOE_NOT_EXTERNAL("GetSendGQOS");
  return ch->GetSendGQoS(enabled, service_type, override_dscp);
}

// Video sync.

int VoiceEngineImpl::GetPlayoutBufferSize(int& buffer_ms) {
  if (!Ready()) return -1;
  uint16_t size = 0;
  // The null test must stay first, as it shields the device call. A missing device and a failed
  // query share one error, and `buffer_ms` keeps its old value in both cases.
  if (!device_ || device_->PlayoutBufferMs(&size) != 0) {
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "GetPlayoutBufferSize() failed to read buffer size");
    return -1;
  }
  buffer_ms = size;
  return 0;
}

int VoiceEngineImpl::GetRtpRtcp(int channel, RtpRtcp*& rtp_rtcp) {
  VOE_LOCATE("GetRtpRtcp");
  // The hold on the channel ends when this method returns, but the pointer stays with the caller.
  // Nothing here keeps the channel alive for it, so the caller must stop using the module before
  // the channel is deleted.
  rtp_rtcp = ch->RtpModule();
  return 0;
}

// Encryption: the built-in SRTP is not offered (call audio travels unencrypted unless the
// client registers its own cipher).

int VoiceEngineImpl::DisableSRTPSend(int) {
  // The error is set without a Ready() check or channel lookup, as in the two enabling methods, so
  // all four SRTP calls answer alike.
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "DisableSRTPSend() SRTP is not supported");
  return -1;
}

int VoiceEngineImpl::DisableSRTPReceive(int) {
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "DisableSRTPReceive() SRTP is not supported");
  return -1;
}

// Network statistics.

int VoiceEngineImpl::GetNetworkStatistics(int channel, NetworkStatistics& stats) {
  VOE_LOCATE("GetNetworkStatistics");
  return ch->GetNetworkStatistics(stats);
}

// Call report.

int VoiceEngineImpl::ResetCallReportStatistics(int channel) {
  // The echo metrics are engine-wide and are reset before the channel is examined. A call with an
  // unknown channel therefore returns -1 but has already restarted them; a failure in the audio
  // processing leaves the channel counters untouched.
  if (!Ready()) return -1;
  // Switching the metrics on restarts them; the previous on/off state is then put back.
  const bool was_on = apm_->EchoMetricsEnabled();
  Trace::Add(kTraceDebug, kTraceVoice, VoEId(instance_id_, -1), "  current AudioProcessingModule echo metric state %d)",
             was_on ? 1 : 0);
  // Enabling comes first whatever the old state was, as this is the step that does the restart. If
  // the metrics were off, they are on only until the next call below.
  if (apm_->EnableEchoMetrics(true) != 0) {
    statistics_.SetLastError(VE_APM_ERROR, kTraceError,
                             "ResetCallReportStatistics() unable to set the AudioProcessingModule echo metrics state");
    return -1;
  }
  apm_->EnableEchoMetrics(was_on);
  // Channel -1 means every channel. The one-argument ScopedChannel gives access to the whole list
  // and holds it until the loop is done.
  if (channel == -1) {
    ScopedChannel all(channel_manager_);
    for (Channel* ch : all.Channels()) {
      ch->ResetDeadOrAliveCounters();
      ch->ResetRTCPStatistics();
    }
    return 0;
  }
  ScopedChannel scoped(channel_manager_, channel);
  Channel* ch = Locate(scoped, "ResetCallReportStatistics");
  if (!ch) return -1;
  ch->ResetDeadOrAliveCounters();
  ch->ResetRTCPStatistics();
  return 0;
}

// Unavailable metrics are not an error for the caller: all twelve values become -100 and the
// result is still 0. Only the trace tells why, and the last error is not set here.
// WriteReportToFile depends on this to fill its echo section in any case.
int VoiceEngineImpl::GetEchoMetricSummary(EchoMetrics& metrics) {
  if (!Ready()) return -1;
  AudioProcessingAdapter::EchoMetricSummary s;
  const bool on = apm_->EchoMetricsEnabled();
  // The summary is requested only while the metrics are on; `on` is kept so that the trace below
  // can tell "disabled" from "query failed".
  if (on && apm_->GetEchoMetricSummary(&s) == 0) {
    auto copy = [](const AudioProcessingAdapter::EchoMetricSummary::Range& from, ValueSummary& to) {
      to.min = from.min;
      to.max = from.max;
      to.average = from.average;
    };
    copy(s.erl, metrics.erl);
    copy(s.erle, metrics.erle);
    copy(s.rerl, metrics.rerl);
    copy(s.a_nlp, metrics.a_nlp);
    return 0;
  }
  Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1),
             on ? "  AudioProcessingModule GetMetrics() => error" : "  AudioProcessingModule echo metrics is not enabled");
  Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1),
             "  unable to retrieve echo metrics from the AudioProcessingModule");
  // The list holds pointers into the caller's struct, so the marker value lands directly in
  // `metrics`.
  for (ValueSummary* v : {&metrics.erl, &metrics.erle, &metrics.rerl, &metrics.a_nlp}) v->min = v->max = v->average = -100;
  return 0;
}

int VoiceEngineImpl::GetRoundTripTimeSummary(int channel, ValueSummary& delays_ms) {
  VOE_LOCATE("GetRoundTripTimeSummary");
  return ch->GetRoundTripTimeSummary(delays_ms);
}

int VoiceEngineImpl::GetDeadOrAliveSummary(int channel, int& num_of_dead_detections, int& num_of_alive_detections) {
  VOE_LOCATE("GetDeadOrAliveSummary");
  return ch->GetDeadOrAliveCounters(num_of_dead_detections, num_of_alive_detections);
}

// Writes round-trip times, then dead-or-alive counts, then echo metrics, fetching each set of
// figures just before it is printed. The engine is not stopped meanwhile, so the sections may
// reflect slightly different moments.
int VoiceEngineImpl::WriteReportToFile(const char* file_name_utf8) {
  if (!Ready()) return -1;
  if (!file_name_utf8) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError, "WriteReportToFile() invalid filename");
    return -1;
  }
  // The unique_ptr releases the file object on every path out of this method, including the early
  // returns.
  std::unique_ptr<FileWrapper> f(FileWrapper::Create());
  if (!f || f->OpenFile(file_name_utf8, false, false, true) != 0) {
    statistics_.SetLastError(VE_BAD_FILE, kTraceError, "WriteReportToFile() unable to open the file");
    return -1;
  }
  // Fixed text goes through "%s" so that it is never itself read as a format string.
  f->WriteText("%s", "Engine VoiceEngine Call Report\n");
  f->WriteText("%s", "==============================\n");
  f->WriteText("%s", "\nNetwork Packet Round Trip Time (RTT)\n");
  f->WriteText("%s", "------------------------------------\n\n");
  int ids[32];
  // Goes in as the capacity of `ids` and comes back as the number of ids stored.
  int32_t count = 32;
  channel_manager_.GetChannelIds(ids, count);
  // Without channels the report ends after the round-trip heading: no further sections and no end
  // mark are written, yet the call succeeds.
  if (count == 0) {
    f->Flush();
    return 0;
  }
  // Channels are labelled by their position in ascending id order, not by their ids.
  int position = 0;
  for (int32_t i = 0; i < count; ++i) {
    ScopedChannel scoped(channel_manager_, ids[i]);
    Channel* ch = scoped.ChannelPtr();
    // A channel may have been deleted since the ids were collected. It is skipped without using up
    // a position: with ids 0, 2 and 5 and channel 2 gone, the labels are 0 and 1. Asking
    // ScopedChannel directly instead of Locate also leaves the last error alone.
    if (!ch) continue;
    ValueSummary rtt;
    ch->GetRoundTripTimeSummary(rtt);
    f->WriteText("channel %d:\n", position++);
    f->WriteText("  min:%5d [ms]\n", rtt.min);
    f->WriteText("  max:%5d [ms]\n", rtt.max);
    f->WriteText("  avg:%5d [ms]\n", rtt.average);
  }
  f->WriteText("%s", "\nDead-or-Alive Connection Detections\n");
  f->WriteText("%s", "------------------------------------\n\n");
  // Counting restarts so that a label means the same channel in both sections, provided no channel
  // disappeared between the two loops.
  position = 0;
  for (int32_t i = 0; i < count; ++i) {
    {
      // The inner braces end this hold before GetDeadOrAliveSummary looks the channel up again, so
      // the channel is not held twice at once.
      ScopedChannel scoped(channel_manager_, ids[i]);
      if (!scoped.ChannelPtr()) continue;
    }
    int dead = 0, alive = 0;
    // The channel can still vanish after the test above. It then gets an entry with zeros rather
    // than being left out, and the failed lookup may leave a last error although the report
    // succeeds.
    if (GetDeadOrAliveSummary(ids[i], dead, alive) != 0) dead = alive = 0;
    f->WriteText("channel %d:\n", position++);
    f->WriteText("  #dead :%6d\n", dead);
    f->WriteText("  #alive:%6d\n", alive);
  }
  EchoMetrics echo;
  // The result needs no check: Ready() has passed already, and missing metrics appear in the file
  // as -100.
  GetEchoMetricSummary(echo);
  f->WriteText("%s", "\nEcho Metrics\n");
  f->WriteText("%s", "------------\n\n");
  // The entries refer to `echo` instead of copying it, so `echo` must be filled before the loop
  // and outlive the table.
  const struct {
    const char* heading;
    const ValueSummary& values;
  } sections[] = {{"erl:\n", echo.erl}, {"\nerle:\n", echo.erle}, {"rerl:\n", echo.rerl}, {"a_nlp:\n", echo.a_nlp}};
  for (const auto& s : sections) {
    f->WriteText("%s", s.heading);
    f->WriteText("  min:%5d [dB]\n", s.values.min);
    f->WriteText("  max:%5d [dB]\n", s.values.max);
    f->WriteText("  avg:%5d [dB]\n", s.values.average);
  }
  // The end mark lets a reader of the file recognise a report that ran through all its sections.
  f->WriteText("%s", "\n<END>");
  f->Flush();
  return 0;
}

}  // namespace engine::voe
