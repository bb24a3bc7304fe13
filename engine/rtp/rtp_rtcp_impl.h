// The RTP/RTCP module: wires the four parts together and answers their questions of
// each other (statistics for reports, RTT for retransmission tests, SR send times).
#pragma once

#include <memory>
#include <vector>

#include "engine/rtp/rtcp_owner.h"
#include "engine/rtp/rtcp_receiver.h"
#include "engine/rtp/rtcp_sender.h"
#include "engine/rtp/rtp_receiver.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/rtp/rtp_sender.h"

namespace engine {

// Puts one RtpRtcp interface in front of an RTP sender, an RTP receiver, an RTCP sender and an
// RTCP receiver, all held by value so they live exactly as long as the module. Application calls
// arrive through RtpRtcp, while RtcpModuleServices and RTPReceiverOwner are the way back in,
// letting one part reach another through the module. Periodic work goes through
// TimeUntilNextProcess and Process, with its timestamps kept here. For video, a default module can
// also hold a list of child modules, which has its own lock.
class ModuleRtpRtcpImpl : public RtpRtcp, public RtcpModuleServices, public RTPReceiverOwner {
 public:
  // Must set clock_, id_, audio_, the three last-process times and remote_bitrate_, since none of
  // these has a default initialiser. Members are built in declaration order whatever order the
  // initialiser list uses.
  explicit ModuleRtpRtcpImpl(const RtpRtcpSettings& settings);
  ~ModuleRtpRtcpImpl() override;

  // Module
  int32_t ChangeUniqueId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t SetPacketTimeout(uint32_t RTPtimeoutMS, uint32_t RTCPtimeoutMS) override;
  // The period is given in whole seconds, unlike the millisecond timeouts of SetPacketTimeout. The
  // 8-bit argument tops out at 255 s, which is 255000 ms, so the millisecond field needs more than
  // 16 bits.
  int32_t SetPeriodicDeadOrAliveStatus(bool enable, uint8_t sampleTimeSeconds) override;
  int32_t PeriodicDeadOrAliveStatus(bool& enable, uint8_t& sampleTimeSeconds) override;
  // The bound on name is not enforced, because an array parameter is really a pointer. The caller
  // has to supply a suitable buffer itself.
  int32_t RegisterReceivePayload(const char name[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                                 uint8_t channels, int32_t rate) override;
  int32_t ReceivePayloadType(const char name[kRtpPayloadNameSize], uint32_t frequency, uint8_t channels, int32_t rate,
                             int8_t* payloadType) const override;
  int32_t RegisterReceivePayload(const VideoCodec& videoCodec) override;
  int32_t ReceivePayloadType(const VideoCodec& videoCodec, int8_t* payloadType) const override;
  bool HasReceivePayload(int8_t payloadType) const override;
  int32_t DeRegisterReceivePayload(int8_t payloadType) override;
  int32_t RegisterReceiveRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterReceiveRtpHeaderExtension(RTPExtensionType type) override;
  uint32_t RemoteTimestamp() const override;
  int64_t LocalTimeOfRemoteTimeStamp() const override;
  int32_t EstimatedRemoteTimeStamp(uint32_t& timestamp) const override;
  uint32_t RemoteSSRC() const override;
  // The caller must provide room for kRtpCsrcSize entries; the compiler accepts a shorter array
  // without complaint.
  int32_t RemoteCSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const override;
  int32_t SSRCFilter(uint32_t& allowedSSRC) const override;
  int32_t SetSSRCFilter(bool enable, uint32_t allowedSSRC) override;
  int32_t SetRTXReceiveStatus(bool enable, uint32_t SSRC) override;
  int32_t RTXReceiveStatus(bool* enable, uint32_t* SSRC) const override;
  int32_t IncomingPacket(const uint8_t* incomingPacket, uint16_t incomingPacketLength) override;

  int32_t SetMaxTransferUnit(uint16_t size) override;
  int32_t SetTransportOverhead(bool TCP, bool IPV6, uint8_t authenticationOverhead) override;
  uint16_t MaxPayloadLength() const override;
  uint16_t MaxDataPayloadLength() const override;
  int32_t RegisterSendPayload(const char name[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                              uint8_t channels, int32_t rate) override;
  int32_t RegisterSendPayload(const VideoCodec& videoCodec) override;
  int32_t DeRegisterSendPayload(int8_t payloadType) override;
  int32_t RegisterSendRtpHeaderExtension(RTPExtensionType type, uint8_t id) override;
  int32_t DeregisterSendRtpHeaderExtension(RTPExtensionType type) override;
  void SetTransmissionSmoothingStatus(bool enable) override;
  bool TransmissionSmoothingStatus() const override;
  uint32_t StartTimestamp() const override;
  int32_t SetStartTimestamp(uint32_t timestamp) override;
  uint16_t SequenceNumber() const override;
  int32_t SetSequenceNumber(uint16_t seq) override;
  uint32_t SSRC() const override;
  int32_t SetSSRC(uint32_t ssrc) override;
  int32_t CSRCs(uint32_t arrOfCSRC[kRtpCsrcSize]) const override;
  int32_t SetCSRCs(const uint32_t arrOfCSRC[kRtpCsrcSize], uint8_t arrLength) override;
  int32_t SetCSRCStatus(bool include) override;
  // setSSRC is separate from SSRC because any 32-bit number can be a valid SSRC, so no value is
  // free to mean "none given".
  int32_t SetRTXSendStatus(bool enable, bool setSSRC, uint32_t SSRC) override;
  int32_t RTXSendStatus(bool* enable, uint32_t* SSRC) const override;
  int32_t SetSendingStatus(bool sending) override;
  bool Sending() const override;
  int32_t SetSendingMediaStatus(bool sending) override;
  bool SendingMedia() const override;
  void BitrateSent(uint32_t* totalRate, uint32_t* videoRate, uint32_t* fecRate, uint32_t* nackRate) const override;
  // Two time bases travel together: timeStamp counts ticks of the payload's RTP clock and wraps at
  // 32 bits, while capture_time_ms is in milliseconds. With a 90 kHz video clock, frames 40 ms
  // apart differ by 3600 in timeStamp but by 40 in capture_time_ms.
  int32_t SendOutgoingData(FrameType frameType, int8_t payloadType, uint32_t timeStamp, int64_t capture_time_ms,
                           const uint8_t* payloadData, uint32_t payloadSize,
                           const RTPFragmentationHeader* fragmentation,
                           const RTPVideoHeader* rtpVideoHdr) override;

  RTCPMethod RTCP() const override;
  int32_t SetRTCPStatus(RTCPMethod method) override;
  int32_t SetCNAME(const char cName[256]) override;
  // Writes through a plain pointer, so the caller's buffer must really hold 256 bytes.
  int32_t CNAME(char cName[256]) override;
  int32_t RemoteCNAME(uint32_t remoteSSRC, char cName[256]) const override;
  int32_t RemoteNTP(uint32_t* ReceivedNTPsecs, uint32_t* ReceivedNTPfrac, uint32_t* RTCPArrivalTimeSecs,
                    uint32_t* RTCPArrivalTimeFrac, uint32_t* rtcp_timestamp) const override;
  int32_t AddMixedCNAME(uint32_t SSRC, const char cName[256]) override;
  int32_t RemoveMixedCNAME(uint32_t SSRC) override;
  int32_t RTT(uint32_t remoteSSRC, uint16_t* RTT, uint16_t* avgRTT, uint16_t* minRTT, uint16_t* maxRTT) const override;
  int32_t ResetRTT(uint32_t remoteSSRC) override;
  int32_t SendRTCP(uint32_t rtcpPacketType) override;
  int32_t ResetStatisticsRTP() override;
  // These follow RTCP report units. The lost fraction is in 256ths, so 25% loss reads as 64. The
  // extended maximum carries the wrap count above the 16-bit sequence number, so sequence 5 after
  // one wrap reads as 65541.
  int32_t StatisticsRTP(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                        uint32_t* max_jitter) const override;
  int32_t ResetReceiveDataCountersRTP() override;
  int32_t ResetSendDataCountersRTP() override;
  int32_t DataCountersRTP(uint32_t* bytesSent, uint32_t* packetsSent, uint32_t* bytesReceived,
                          uint32_t* packetsReceived) const override;
  // The pointer type alone selects between the two overloads, so a bare nullptr argument would be
  // ambiguous.
  int32_t RemoteRTCPStat(RTCPSenderInfo* senderInfo) override;
  int32_t RemoteRTCPStat(std::vector<RTCPReportBlock>* receiveBlocks) const override;
  int32_t AddRTCPReportBlock(uint32_t SSRC, const RTCPReportBlock* receiveBlock) override;
  int32_t RemoveRTCPReportBlock(uint32_t SSRC) override;
  int32_t SetRTCPApplicationSpecificData(uint8_t subType, uint32_t name, const uint8_t* data, uint16_t length) override;
  int32_t SetRTCPVoIPMetrics(const RTCPVoIPMetric* VoIPMetric) override;
  bool REMB() const override;
  int32_t SetREMBStatus(bool enable) override;
  // numberOfSSRC must match the entries behind SSRC, as the pointer carries no length; 8 bits
  // limit it to 255.
  int32_t SetREMBData(uint32_t bitrate, uint8_t numberOfSSRC, const uint32_t* SSRC) override;
  bool IJ() const override;
  int32_t SetIJStatus(bool enable) override;
  bool TMMBR() const override;
  int32_t SetTMMBRStatus(bool enable) override;
  int32_t NACK() const override;
  int32_t SetNACKStatus(int32_t method) override;
  int32_t SendNACK(const uint16_t* nackList, uint16_t size) override;
  int32_t SetStorePacketsStatus(bool enable, uint16_t numberToStore) override;
  int32_t SetAudioPacketSize(uint16_t packetSizeSamples) override;
  int32_t SetTelephoneEventStatus(bool enable, bool forwardToDecoder, bool detectEndOfTone) override;
  bool TelephoneEvent() const override;
  bool TelephoneEventForwardToDecoder() const override;
  bool SendTelephoneEventActive(int8_t& telephoneEvent) const override;
  int32_t SendTelephoneEventOutband(uint8_t key, uint16_t time_ms, uint8_t level) override;
  int32_t SetSendREDPayloadType(int8_t payloadType) override;
  int32_t SendREDPayloadType(int8_t& payloadType) const override;
  int32_t SetRTPAudioLevelIndicationStatus(bool enable, uint8_t ID) override;
  int32_t GetRTPAudioLevelIndicationStatus(bool& enable, uint8_t& ID) const override;
  int32_t SetAudioLevel(uint8_t level_dBov) override;
  int32_t SetCameraDelay(int32_t delayMs) override;
  void SetTargetSendBitrate(uint32_t bitrate) override;
  int32_t SetKeyFrameRequestMethod(KeyFrameRequestMethod method) override;
  int32_t RequestKeyFrame() override;
  int32_t SendPayloadType() const override;
  uint32_t PacketCountSent() const override;
  int32_t CurrentSendFrequencyHz() const override;
  uint32_t ByteCountSent() const override;

  int32_t SetGenericFECStatus(bool enable, uint8_t payloadTypeRED, uint8_t payloadTypeFEC) override;
  int32_t GenericFECStatus(bool& enable, uint8_t& payloadTypeRED, uint8_t& payloadTypeFEC) override;
  int32_t SetFecParameters(const RtpFecParameters* delta_params, const RtpFecParameters* key_params) override;
  int32_t SetSelectiveRetransmissions(uint8_t settings) override;
  int32_t SelectiveRetransmissions() const override;
  RtpVideoCodecType SendVideoCodec() const override;
  RtpVideoCodecType ReceivedVideoCodec() const override;
  int32_t EstimatedReceiveBandwidth(uint32_t* available_bandwidth) const override;
  // The picture ID is 8 bits here but 64 bits in SendRTCPReferencePictureSelection. Passing 300
  // here would silently arrive as 44.
  int32_t SendRTCPSliceLossIndication(uint8_t pictureID) override;
  int32_t SendRTCPReferencePictureSelection(uint64_t pictureID) override;

  // Children of a default module (video).
  void RegisterChildModule(ModuleRtpRtcpImpl* module);
  // The list holds raw pointers, so a child has to be taken out before it is destroyed or its
  // entry dangles.
  void DeRegisterChildModule(ModuleRtpRtcpImpl* module);

  // RtcpModuleServices
  int32_t ReportBlockStatistics(uint8_t* fraction_lost, uint32_t* cum_lost, uint32_t* ext_max, uint32_t* jitter,
                                uint32_t* jitter_transmission_time_offset) override;
  int32_t LastReceivedNTP(uint32_t& rtcp_arrival_secs, uint32_t& rtcp_arrival_frac, uint32_t& remote_sr) override;
  int32_t BoundingSet(bool& tmmbr_owner, TMMBRSet* bounding_set) override;
  uint32_t TotalBitrateSent() const override;
  // The report is identified by a single 32-bit word, whereas a full NTP time takes two, seconds
  // and fraction, as in LastReceivedNTP.
  uint32_t SendTimeOfSendReport(uint32_t send_report) override;
  void OnRequestSendReport() override;
  void OnReceivedNACK(uint16_t count, const uint16_t* list) override;
  void SetTMMBN(const TMMBRSet* bounding_set) override;

  // RTPReceiverOwner
  void SetRemoteSSRC(uint32_t ssrc) override;
  // The 16-bit result cannot express more than 65535.
  uint16_t MinRttFor(uint32_t remote_ssrc) override;

 private:
  // Scales kilobits to bits per second, so 300 becomes 300000. The result is 32 bits wide, which
  // leaves room for at most 4294967 kbit.
  uint32_t TotalBitrateSentLocked() const { return rtp_sender_.ActualSendBitrateKbit() * 1000u; }
  // The round-trip time a regular report hands the bit-rate estimator.
  uint32_t RttForEstimator() const;
  std::unique_ptr<RtpClock> owned_clock_;
  // The pointer to use for reading time. Keeping it apart from owned_clock_ allows a clock that
  // the module does not own.
  RtpClock* clock_;
  int32_t id_;
  // Fixed for the module's lifetime, and declared ahead of the four parts so it is already set
  // when they are constructed.
  const bool audio_;
  // The four parts come after the clock members, so they are destroyed before an owned clock goes
  // away. They also come before the child-list lock, which does not exist yet while they are
  // constructed and is already gone when they are destroyed; their constructors and destructors
  // must not call back into anything that takes it.
  RTPSender rtp_sender_;
  RTPReceiver rtp_receiver_;
  RTCPSender rtcp_sender_;
  RTCPReceiver rtcp_receiver_;
  bool collision_detected_ = false;
  // Separate timestamps let the periodic jobs run at different intervals.
  int64_t last_process_time_;
  int64_t last_bitrate_process_time_;
  int64_t last_packet_timeout_process_time_;
  uint16_t packet_overhead_ = 28;
  bool dead_or_alive_active_ = false;
  uint32_t dead_or_alive_timeout_ms_ = 0;
  int64_t dead_or_alive_last_timer_ = 0;
  // A plain integer, as in NACK and SetNACKStatus, so the compiler does not reject values outside
  // the known methods.
  int32_t nack_method_ = kNackOff;
  // Only 32 bits, unlike the 64-bit process times, so elapsed time has to be computed in unsigned
  // 32-bit arithmetic. Across a wrap, 5 minus 4294967290 then correctly gives 11.
  uint32_t nack_last_time_sent_ = 0;
  // RTP sequence numbers wrap from 65535 to 0, so a plain less-than does not tell which of two is
  // newer.
  uint16_t nack_last_seq_number_sent_ = 0;
  KeyFrameRequestMethod key_frame_req_method_ = kKeyFrameReqFirRtp;
  RemoteBitrateObserver* remote_bitrate_;

  // Guarded by the child-list lock: the last video send codec and whether the children are
  // its simulcast layers.
  VideoCodec send_video_codec_{};
  bool simulcast_ = false;

  // Guards the child list and the default module pointer.
  mutable CriticalSectionWrapper critical_section_module_ptrs_;
  // Null until set, so it needs a check before use, made under the lock above. That lock is
  // mutable so const methods can take it too.
  ModuleRtpRtcpImpl* default_module_ = nullptr;
  // Non-owning: clearing the vector or destroying this module does not delete the children.
  std::vector<ModuleRtpRtcpImpl*> child_modules_;
};

}  // namespace engine
