// Traffic marking of a transport: DSCP through the IP TOS / traffic-class option and
// 802.1p priority through the socket priority. A QoS request marks the packets with the
// code point of its service type or the caller's override (the socket's SetQos).
#include "engine/system/trace.h"
#include "engine/system/udp_transport_impl.h"

namespace engine {

// Marks a transport's outgoing packets in one of two exclusive ways: through a QoS request, or
// through an explicit DSCP or priority value. Each setter first checks its argument and that the
// other way is not active, then applies the value to the RTP socket and after it to the RTCP
// socket. A new marking is stored at the very end, so a refused request leaves the reported values
// as they were. The getters copy that stored state under crit_ and do not ask the sockets.
int32_t UdpTransportImpl::SetQoS(bool QoS, int32_t serviceType, uint32_t maxBitrate, int32_t overrideDSCP, bool audio) {
  if (!QoS) {
    if (!qos_) return 0;
    ScopedCriticalSection l(crit_);
    UdpSocketWrapper *rtp, *rtcp;
    if (!SendSocketPair(rtp, rtcp)) return -1;
    // Service type 0 with the stored override takes the marking off again.
    if (!rtp->SetQos(0, -1, -1, -1, -1, -1, remote_rtp_addr_, override_dscp_)) {
      last_error_ = kQosError;
      return -1;
    }
    if (!rtcp->SetQos(0, -1, -1, -1, -1, -1, remote_rtcp_addr_, override_dscp_)) last_error_ = kQosError;
    qos_ = false;
    return 0;
  }
  if (ip_v6_enabled_) {
    Trace::Add(kTraceError, kTraceTransport, id_, "QOS is enabled but will be ignored since IPv6 is enabled");
    last_error_ = kQosError;
    return -1;
  }
  // SetToS stores its argument in tos_, so a nonzero code point blocks QoS until SetToS is called
  // with 0. The pcp_ test below works the same way with SetPCP(0).
  if (tos_) {
    Trace::Add(kTraceError, kTraceTransport, id_, "TOS already enabled, can't use TOS and QoS at the same time");
    last_error_ = kQosError;
    return -1;
  }
  if (pcp_) {
    Trace::Add(kTraceError, kTraceTransport, id_, "PCP already enabled, can't use PCP and QoS at the same time");
    last_error_ = kQosError;
    return -1;
  }
  if (dest_port_ == 0) {
    Trace::Add(kTraceError, kTraceTransport, id_,
               "QOS is enabled but not started since we have not yet configured the send destination");
    return -1;
  }
  ScopedCriticalSection l(crit_);
  UdpSocketWrapper* rtp = RtpSendSocket();
  // The RTP socket is required here, while a missing or invalid RTCP socket is passed over further
  // down.
  if (!rtp || !rtp->ValidHandle()) {
    Trace::Add(kTraceError, kTraceTransport, id_, "QOS is enabled but not started since we have not yet created the RTP socket");
    return -1;
  }
  // With an override of 0 the socket derives the code point from the service type, so type 3 gives
  // 40. A nonzero override such as 46 replaces it.
  if (!rtp->SetQos(serviceType, 0, 0, 0, 12, 1500, remote_rtp_addr_, overrideDSCP)) {
    Trace::Add(kTraceError, kTraceTransport, id_, "QOS failed on the RTP socket");
    last_error_ = kQosError;
    return -1;
  }
  UdpSocketWrapper* rtcp = RtcpSendSocket();
  if (rtcp && rtcp->ValidHandle() && !rtcp->SetQos(serviceType, 0, 0, 0, 12, 1500, remote_rtcp_addr_, overrideDSCP)) {
    Trace::Add(kTraceError, kTraceTransport, id_, "QOS failed on the RTCP socket");
    last_error_ = kQosError;
    return -1;
  }
  // maxBitrate is only recorded here and has no influence on the marking applied above.
  service_type_ = serviceType;
  max_bitrate_ = maxBitrate;
  override_dscp_ = overrideDSCP;
  qos_ = true;
  return 0;
}

int32_t UdpTransportImpl::QoS(bool& QoS, int32_t& serviceType, int32_t& overrideDSCP) const {
  ScopedCriticalSection l(crit_);
  // One lock covers the three copies, so the caller gets values that belong to the same request.
  QoS = qos_;
  serviceType = service_type_;
  overrideDSCP = override_dscp_;
  return 0;
}

int32_t UdpTransportImpl::SetToS(int32_t DSCP, bool useSetSockOpt) {
  if (qos_) {
    Trace::Add(kTraceError, kTraceTransport, id_, "QoS already enabled");
    last_error_ = kQosError;
    return -1;
  }
  // A DSCP has six bits, hence 0 to 63. Zero is valid and serves to take the marking off.
  if (DSCP < 0 || DSCP > 63) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Invalid DSCP");
    last_error_ = kTosInvalid;
    return -1;
  }
  // After SetToS(46, true), a call of SetToS(46, false) fails here. SetToS(0, true) has to come
  // first: it leaves tos_ at 0, which lets the next call choose either method.
  if (tos_ && use_set_sockopt_ != useSetSockOpt) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Can't switch SetSockOpt method without disabling TOS first");
    last_error_ = kTosInvalid;
    return -1;
  }
  ScopedCriticalSection l(crit_);
  UdpSocketWrapper *rtp, *rtcp;
  if (!SendSocketPair(rtp, rtcp)) return -1;
  // Both methods set the same option here; they differ only in how a failure is reported.
  Trace::Add(kTraceDebug, kTraceTransport, id_,
             useSetSockOpt ? "Setting TOS using SetSockopt" : "Setting TOS NOT using SetSockopt");
  const int32_t failure = useSetSockOpt ? kTosInvalid : kTosError;
  if (rtp->SetTOS(DSCP) != 0) {
    Trace::Add(kTraceError, kTraceTransport, id_,
               useSetSockOpt ? "Could not SetSockopt tos value on RTP socket" : "Could not set tos value on RTP socket");
    last_error_ = failure;
    return -1;
  }
  if (rtcp->SetTOS(DSCP) != 0) {
    Trace::Add(kTraceError, kTraceTransport, id_,
               useSetSockOpt ? "Could not sSetSockopt tos value on RTCP socket" : "Could not set tos value on RTCP socket");
    last_error_ = failure;
    return -1;
  }
  use_set_sockopt_ = useSetSockOpt;
  tos_ = DSCP;
  return 0;
}

int32_t UdpTransportImpl::ToS(int32_t& DSCP, bool& useSetSockOpt) const {
  ScopedCriticalSection l(crit_);
  DSCP = tos_;
  useSetSockOpt = use_set_sockopt_;
  return 0;
}

int32_t UdpTransportImpl::SetPCP(int32_t PCP) {
  if (qos_) {
    Trace::Add(kTraceError, kTraceTransport, id_, "QoS already enabled");
    last_error_ = kQosError;
    return -1;
  }
  // The 802.1p priority is a three-bit field, hence 0 to 7.
  if (PCP < 0 || PCP > 7) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Invalid PCP");
    last_error_ = kPcpError;
    return -1;
  }
  ScopedCriticalSection l(crit_);
  UdpSocketWrapper *rtp, *rtcp;
  if (!SendSocketPair(rtp, rtcp)) return -1;
  if (rtp->SetPCP(PCP) != 0) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Could not set PCP value on RTP socket");
    last_error_ = kPcpError;
    return -1;
  }
  if (rtcp->SetPCP(PCP) != 0) {
    Trace::Add(kTraceError, kTraceTransport, id_, "Could not set PCP value on RTCP socket");
    last_error_ = kPcpError;
    return -1;
  }
  // Any nonzero value kept here makes SetQoS refuse until the priority is set back to 0.
  pcp_ = PCP;
  return 0;
}

int32_t UdpTransportImpl::PCP(int32_t& PCP) const {
  ScopedCriticalSection l(crit_);
  PCP = pcp_;
  return 0;
}

}  // namespace engine
