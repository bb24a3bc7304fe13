// The RTP/RTCP module a voice channel uses: one object owning an RTP sender and
// receiver and an RTCP sender and receiver, driven by the process thread (Process),
// the UDP worker (IncomingPacket) and the capture thread (SendOutgoingData).
#pragma once

#include <cstdint>
#include <vector>

#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_sender_video.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/rtp/video_codec_record.h"
#include "engine/system/module.h"

namespace engine {

// Declares the entry point for one RTP/RTCP session: a caller fills RtpRtcpSettings, gets a module
// from the static factory and then drives it from several sides. Received packets of both
// protocols go in through IncomingPacket and come out through the callbacks in the settings.
// Outgoing frames go in through SendOutgoingData and leave through the outgoing transport, while
// the inherited Process call does the timed work. A module given a default module becomes its
// child, so that one call on the default module can fan out to several streams.
class Transport;
class TMMBRSet;
class RtpRtcp;

// A receive-side bit-rate estimator the module consults at each regular report: it is given
// the round-trip time, asked to bring its estimate for the remote source up to date, and its
// latest estimate answers EstimatedReceiveBandwidth (and, with TMMBR on, becomes the rate the
// module asks the peer for).
class RemoteBitrateObserver {
 public:
  virtual ~RemoteBitrateObserver() = default;
  // Called before UpdateEstimate in the same round, so the new estimate can use the fresh value.
  // The module passes 200 when it has no measured round-trip time, so zero is not sent here.
  virtual void SetRtt(uint32_t rtt_ms) = 0;
  // now_ms is the module clock's reading from the start of the current Process call, and ssrc is
  // the source the RTP receiver currently reports. LatestEstimate may be asked about the same
  // source straight afterwards.
  virtual void UpdateEstimate(uint32_t ssrc, int64_t now_ms) = 0;
  // False when there is no estimate for that source.
  virtual bool LatestEstimate(uint32_t ssrc, uint32_t* bitrate_bps) const = 0;
};

// The clock, the default module and the estimator are kept by pointer and not freed by the module,
// so a clock or estimator given here must outlive it. A default module and its children may be
// destroyed in either order, because each side unlinks itself from the other.
struct RtpRtcpSettings {
  int32_t id = 0;
  // Handed to the RTP sender, the RTP receiver and the RTCP sender at construction. There is no
  // setter, so audio or video is settled for the life of the module.
  bool audio = true;
  RtpClock* clock = nullptr;  // null: the module makes and owns a system clock
  RtpData* incoming_data = nullptr;
  RtpFeedback* incoming_messages = nullptr;
  Transport* outgoing_transport = nullptr;
  RtcpFeedback* rtcp_feedback = nullptr;
  RtcpIntraFrameObserver* intra_frame_callback = nullptr;
  RtcpBandwidthObserver* bandwidth_callback = nullptr;
  RtpAudioFeedback* audio_messages = nullptr;
  // Video: a module made with a default module is one of its children; frames and several
  // settings given to the default module go to every child.
  RtpRtcp* default_module = nullptr;
  // May be null; then no estimate is gathered and EstimatedReceiveBandwidth returns -1.
  RemoteBitrateObserver* remote_bitrate_observer = nullptr;
};

// Most setters act on the module they are called on, but some calls on a module with children go
// to the children instead, and some getters combine the children's answers. Check the
// implementation before assuming that a value set on a default module reaches its streams. Methods
// returning int32_t mostly use 0 for success and -1 for failure.
class RtpRtcp : public Module {
 public:
  // The caller owns the returned module and must delete it.
  static RtpRtcp* CreateRtpRtcp(const RtpRtcpSettings& settings);

  virtual int32_t SetPacketTimeout(uint32_t RTPtimeoutMS, uint32_t RTCPtimeoutMS) = 0;
  // The period runs from 1 to 255 seconds; 0 is refused with -1 and changes nothing. Each accepted
  // call restarts the period from the current time.
  virtual int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) = 0;
  virtual int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) = 0;
  // A negative rate is passed on as 0, here as in the matching lookup and in the send
  // registration.
  virtual int32_t RegisterReceivePayload(const char name[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                                         uint8_t channels, int32_t rate) = 0;
  virtual int32_t ReceivePayloadType(const char name[kRtpPayloadNameSize], uint32_t frequency, uint8_t channels,
                                     int32_t rate, int8_t* payloadType) const = 0;
  // Video codecs: the codec's name and payload type at 90 kHz.
  virtual int32_t RegisterReceivePayload(const VideoCodec& videoCodec) = 0;
  virtual int32_t ReceivePayloadType(const VideoCodec& videoCodec, int8_t* payloadType) const = 0;
  virtual int32_t DeRegisterReceivePayload(int8_t payloadType) = 0;
  // Whether packets of this payload type are ours (registered for receiving).
  virtual bool HasReceivePayload(int8_t payloadType) const = 0;
  virtual int32_t RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterReceiveRtpHeaderExtension(RTPExtensionType type) = 0;
  virtual uint32_t RemoteTimestamp() const = 0;
  virtual int64_t LocalTimeOfRemoteTimeStamp() const = 0;
  virtual int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const = 0;
  virtual uint32_t RemoteSSRC() const = 0;
  virtual int32_t RemoteCSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const = 0;
  virtual int32_t SSRCFilter(uint32_t& allowedSSRC) const = 0;
  virtual int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC) = 0;
  virtual int32_t SetRTXReceiveStatus(bool enable, uint32_t SSRC) = 0;
  virtual int32_t RTXReceiveStatus(bool* enable, uint32_t* SSRC) const = 0;
  // Takes RTP and RTCP alike and tells them apart by content. Returns -1 for a null buffer, fewer
  // than 8 bytes, a version other than 2 or a header that does not parse.
  virtual int32_t IncomingPacket(const uint8_t* incomingPacket, uint16_t incomingPacketLength) = 0;

  // The size covers the transport headers too and may be at most 1500. The payload limit is what
  // remains after the overhead set by SetTransportOverhead.
  virtual int32_t SetMaxTransferUnit(uint16_t size) = 0;
  virtual int32_t SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead = 0) = 0;
  virtual uint16_t MaxPayloadLength() const = 0;
  // With children this is the smallest limit in the whole group, so a payload cut to it suits each
  // stream it may be sent on.
  virtual uint16_t MaxDataPayloadLength() const = 0;
  virtual int32_t RegisterSendPayload(const char name[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                                      uint8_t channels, int32_t rate) = 0;
  // Keeps a copy of the codec; with more than one simulcast stream the children of a default
  // module are its simulcast layers.
  virtual int32_t RegisterSendPayload(const VideoCodec& videoCodec) = 0;
  virtual int32_t DeRegisterSendPayload(int8_t payloadType) = 0;
  virtual int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) = 0;
  virtual int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) = 0;
  virtual void SetTransmissionSmoothingStatus(bool enable) = 0;
  virtual bool TransmissionSmoothingStatus() const = 0;
  virtual uint32_t StartTimestamp() const = 0;
  virtual int32_t SetStartTimestamp(uint32_t timestamp) = 0;
  virtual uint16_t SequenceNumber() const = 0;
  virtual int32_t SetSequenceNumber(uint16_t seq) = 0;
  virtual uint32_t SSRC() const = 0;
  virtual int32_t SetSSRC(uint32_t ssrc) = 0;
  virtual int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const = 0;
  // At most 15 entries are accepted; a longer list gives -1 on a module without children.
  virtual int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength) = 0;
  virtual int32_t SetCSRCStatus(bool include) = 0;
  virtual int32_t SetRTXSendStatus(bool enable, bool setSSRC, uint32_t SSRC) = 0;
  virtual int32_t RTXSendStatus(bool* enable, uint32_t* SSRC) const = 0;
  // Repeating the current state does nothing. A real change also refreshes the SSRC held by the
  // RTCP parts and allows a new SSRC collision to be handled.
  virtual int32_t SetSendingStatus(bool sending) = 0;
  virtual bool Sending() const = 0;
  virtual int32_t SetSendingMediaStatus(bool sending) = 0;
  virtual bool SendingMedia() const = 0;
  // Each pointer may be null when that rate is not wanted. With children the results are sums over
  // them.
  virtual void BitrateSent(uint32_t* totalRate, uint32_t* videoRate, uint32_t* fecRate, uint32_t* nackRate) const = 0;
  // With simulcast, rtpVideoHdr is required and its simulcastIdx picks the one child that gets the
  // frame. Without simulcast, each child gets it and the last child's result is returned.
  virtual int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp, int64_t capture_time_ms,
                                   const uint8_t* payloadData, uint32_t payloadSize,
                                   const RTPFragmentationHeader* fragmentation = nullptr,
                                   const RTPVideoHeader* rtpVideoHdr = nullptr) = 0;

  virtual RTCPMethod RTCP() const = 0;
  virtual int32_t SetRTCPStatus(RTCPMethod method) = 0;
  virtual int32_t SetCNAME(const char cName[256]) = 0;
  virtual int32_t CNAME(char cName[256]) = 0;
  virtual int32_t RemoteCNAME(uint32_t remoteSSRC, char cName[256]) const = 0;
  virtual int32_t RemoteNTP(uint32_t* ReceivedNTPsecs, uint32_t* ReceivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
                            uint32_t* RTCPArrivalTimeFrac, uint32_t* rtcp_timestamp) const = 0;
  virtual int32_t AddMixedCNAME(uint32_t SSRC, const char cName[256]) = 0;
  virtual int32_t RemoveMixedCNAME(uint32_t SSRC) = 0;
  virtual int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT, uint16_t* maxRTT) const = 0;
  virtual int32_t ResetRTT(uint32_t remoteSSRC) = 0;
  virtual int32_t SendRTCP(uint32_t rtcpPacketType = kRtcpReport) = 0;
  virtual int32_t ResetStatisticsRTP() = 0;
  virtual int32_t StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                uint32_t* max_jitter = nullptr) const = 0;
  virtual int32_t ResetReceiveDataCountersRTP() = 0;
  virtual int32_t ResetSendDataCountersRTP() = 0;
  virtual int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                                  uint32_t* packetsReceived) const = 0;
  virtual int32_t RemoteRTCPStat(RTCPSenderInfo* senderInfo) = 0;
  virtual int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receiveBlocks) const = 0;
  virtual int32_t AddRTCPReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock) = 0;
  virtual int32_t RemoveRTCPReportBlock(uint32_t SSRC) = 0;
  virtual int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data,
                                                 uint16_t length) = 0;
  virtual int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) = 0;
  virtual bool REMB() const = 0;
  virtual int32_t SetREMBStatus(bool enable) = 0;
  virtual int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) = 0;
  virtual bool IJ() const = 0;
  virtual int32_t SetIJStatus(bool enable) = 0;
  virtual bool TMMBR() const = 0;
  virtual int32_t SetTMMBRStatus(bool enable) = 0;
  virtual int32_t NACK() const = 0;
  virtual int32_t SetNACKStatus(int32_t method) = 0;
  // Returns 0 without sending when the same list end was requested a short while ago. A list over
  // the allowed size leads to a key frame request and -1.
  virtual int32_t SendNACK(const uint16_t* nackList, uint16_t size) = 0;
  virtual int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore = 200) = 0;
  virtual int32_t SetAudioPacketSize(uint16_t packetSizeSamples) = 0;
  virtual int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone = false) = 0;
  virtual bool TelephoneEvent() const = 0;
  virtual bool TelephoneEventForwardToDecoder() const = 0;
  virtual bool SendTelephoneEventActive(int8_t& telephoneEvent) const = 0;
  virtual int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) = 0;
  virtual int32_t SetSendREDPayloadType(int8_t payloadType) = 0;
  virtual int32_t SendREDPayloadType(int8_t& payloadType) const = 0;
  virtual int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID) = 0;
  virtual int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& ID) const = 0;
  virtual int32_t SetAudioLevel(uint8_t level_dBov) = 0;
  virtual int32_t SetCameraDelay(int32_t delayMs) = 0;
  // In bits per second. With simulcast the amount is shared out among the sending children, lower
  // layers first.
  virtual void SetTargetSendBitrate(uint32_t bitrate) = 0;
  virtual int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) = 0;
  virtual int32_t RequestKeyFrame() = 0;
  virtual int32_t SendPayloadType() const = 0;
  virtual uint32_t PacketCountSent() const = 0;
  virtual int32_t CurrentSendFrequencyHz() const = 0;
  virtual uint32_t ByteCountSent() const = 0;

  // Video module only (-1 on an audio module).
  virtual int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) = 0;
  // enable is true if this module or one of its children has FEC on, while the two payload types
  // are this module's own.
  virtual int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) = 0;
  virtual int32_t SetFecParameters(const RtpFecParameters* delta_params, const RtpFecParameters* key_params) = 0;
  virtual int32_t SetSelectiveRetransmissions(uint8_t settings) = 0;
  virtual int32_t SelectiveRetransmissions() const = 0;
  virtual RtpVideoCodecType SendVideoCodec() const = 0;
  virtual RtpVideoCodecType ReceivedVideoCodec() const = 0;
  virtual int32_t EstimatedReceiveBandwidth(uint32_t* available_bandwidth) const = 0;
  virtual int32_t SendRTCPSliceLossIndication(uint8_t pictureID) = 0;
  virtual int32_t SendRTCPReferencePictureSelection(uint64_t pictureID) = 0;
};

}  // namespace engine
