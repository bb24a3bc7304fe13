// Records and callback interfaces shared by the RTP and RTCP parts and their owner (the
// voice channel): parsed RTP header, payload description, report blocks, VoIP metrics,
// packet-kind flags and the observer interfaces.
#pragma once

#include <cstdint>
#include <cstring>

namespace engine {

enum FrameType { kFrameEmpty = 0, kAudioFrameSpeech = 1, kAudioFrameCN = 2, kVideoFrameKey = 3, kVideoFrameDelta = 4 };

enum RTCPMethod { kRtcpOff = 0, kRtcpCompound = 1, kRtcpNonCompound = 2 };
enum NACKMethod { kNackOff = 0, kNackRtcp = 2 };
enum KeyFrameRequestMethod { kKeyFrameReqFirRtp = 1, kKeyFrameReqPliRtcp = 2, kKeyFrameReqFirRtcp = 3 };
enum StorageType { kDontStore = 0, kDontRetransmit = 1, kAllowRetransmission = 2 };

enum RTPExtensionType {
  kRtpExtensionNone = 0,
  kRtpExtensionTransmissionTimeOffset = 1,
  kRtpExtensionAudioLevel = 2,
};

enum RTCPPacketType : uint32_t {
  kRtcpReport = 0x0001,
  kRtcpSr = 0x0002,
  kRtcpRr = 0x0004,
  kRtcpBye = 0x0008,
  kRtcpPli = 0x0010,
  kRtcpNack = 0x0020,
  kRtcpFir = 0x0040,
  kRtcpTmmbr = 0x0080,
  kRtcpTmmbn = 0x0100,
  kRtcpSrReq = 0x0200,
  kRtcpXrVoipMetric = 0x0400,
  kRtcpApp = 0x0800,
  kRtcpSli = 0x4000,
  kRtcpRpsi = 0x8000,
  kRtcpRemb = 0x10000,
  kRtcpTransmissionTimeOffset = 0x20000,
};

enum RTPAliveType { kRtpDead = 0, kRtpNoRtp = 1, kRtpAlive = 2 };

constexpr int kRtpCsrcSize = 15;
constexpr int kIpPacketSize = 1500;

struct RTPAudioHeader {
  uint8_t numEnergy;
  uint8_t arrOfEnergy[kRtpCsrcSize];
  bool isCNG;
  uint8_t channel;
};

// The VP8 payload descriptor fields of a video packet: what the sender writes and what the
// receiver read (-1 for absent fields; a temporal index of -1 reads as 0xFF).
struct RTPVideoHeaderVP8 {
  bool nonReference = false;
  int16_t pictureId = -1;
  int16_t tl0PicIdx = -1;
  int8_t temporalIdx = -1;
  bool layerSync = false;
  int32_t keyIdx = -1;
  int partitionId = 0;
  bool beginningOfPartition = false;
};

// RTP video codec values of the header's video part.
enum RtpVideoCodecs { kRtpNoVideo = 0, kRtpFecVideoCodec = 11, kRtpVp8VideoCodec = 8 };

struct RTPVideoHeader {
  uint16_t width;
  uint16_t height;
  bool isFirstPacket;
  uint8_t simulcastIdx;
  int codec;
  RTPVideoHeaderVP8 vp8;
};

struct RTPHeaderFields {
  bool markerBit;
  uint8_t payloadType;
  uint16_t sequenceNumber;
  uint32_t timestamp;
  uint32_t ssrc;
  uint8_t numCSRCs;
  uint32_t arrOfCSRCs[kRtpCsrcSize];
  uint8_t paddingLength;
  uint16_t headerLength;
};

struct RTPHeaderExtension {
  int32_t transmissionTimeOffset;
};

struct RTPHeaderTypeSpecific {
  RTPAudioHeader Audio;
  RTPVideoHeader Video;
};

// The parsed RTP header handed from the receiver to the channel and the jitter buffer.
struct RTPHeader {
  RTPHeaderFields header;
  FrameType frameType;
  RTPHeaderTypeSpecific type;
  RTPHeaderExtension extension;
  // Every field zero, the VP8 fields at their "absent" values.
  RTPHeader() : header(), frameType(kFrameEmpty), type(), extension() {}
};

// Fragments of one encoded frame (the audio coding module uses it for RED).
struct RTPFragmentationHeader {
  static constexpr int kMaxFragments = 4;
  uint16_t fragmentationVectorSize = 0;
  uint32_t fragmentationOffset[kMaxFragments] = {0};
  uint32_t fragmentationLength[kMaxFragments] = {0};
  uint16_t fragmentationTimeDiff[kMaxFragments] = {0};
  uint8_t fragmentationPlType[kMaxFragments] = {0};
};

struct RTCPReportBlock {
  uint32_t remoteSSRC;
  uint32_t sourceSSRC;
  uint8_t fractionLost;
  uint32_t cumulativeLost;
  uint32_t extendedHighSeqNum;
  uint32_t jitter;
  uint32_t lastSR;
  uint32_t delaySinceLastSR;
};

struct RTCPSenderInfo {
  uint32_t NTPseconds;
  uint32_t NTPfraction;
  uint32_t RTPtimeStamp;
  uint32_t sendPacketCount;
  uint32_t sendOctetCount;
};

struct RTCPVoIPMetric {
  uint8_t lossRate;
  uint8_t discardRate;
  uint8_t burstDensity;
  uint8_t gapDensity;
  uint16_t burstDuration;
  uint16_t gapDuration;
  uint16_t roundTripDelay;
  uint16_t endSystemDelay;
  uint8_t signalLevel;
  uint8_t noiseLevel;
  uint8_t RERL;
  uint8_t Gmin;
  uint8_t Rfactor;
  uint8_t extRfactor;
  uint8_t MOSLQ;
  uint8_t MOSCQ;
  uint8_t RXconfig;
  uint16_t JBnominal;
  uint16_t JBmax;
  uint16_t JBabsMax;
};

constexpr int kRtpPayloadNameSize = 32;

// One registered payload type (send or receive).
struct RtpPayload {
  char name[kRtpPayloadNameSize];
  bool audio;
  struct {
    uint32_t frequency;
    uint8_t channels;
    uint32_t rate;
  } audioSpec;
  struct {
    uint8_t videoCodecType;
    uint32_t maxRate;
  } videoSpec;
};

// Callbacks of the owner (the voice channel).
class RtpData {
 public:
  virtual ~RtpData() = default;
  virtual int32_t OnReceivedPayloadData(const uint8_t* payloadData, uint16_t payloadSize, const RTPHeader* rtpHeader) = 0;
};

class RtpFeedback {
 public:
  virtual int32_t OnInitializeDecoder(int32_t id, int8_t payloadType, const char payloadName[kRtpPayloadNameSize],
                                      int frequency, uint8_t channels, uint32_t rate) = 0;
  virtual void OnPacketTimeout(int32_t id) = 0;
  virtual void OnReceivedPacket(int32_t id, int packetType) = 0;
  virtual void OnPeriodicDeadOrAlive(int32_t id, RTPAliveType alive) = 0;
  virtual void OnIncomingSSRCChanged(int32_t id, uint32_t SSRC) = 0;
  virtual void OnIncomingCSRCChanged(int32_t id, uint32_t CSRC, bool added) = 0;
  virtual ~RtpFeedback() = default;
};

class RtpAudioFeedback {
 public:
  virtual void OnReceivedTelephoneEvent(int32_t id, uint8_t event, bool endOfEvent) = 0;
  virtual void OnPlayTelephoneEvent(int32_t id, uint8_t event, uint16_t lengthMs, uint8_t volume) = 0;
  virtual ~RtpAudioFeedback() = default;
};

class RtcpFeedback {
 public:
  virtual void OnApplicationDataReceived(int32_t id, uint8_t subType, uint32_t name, uint16_t length,
                                         const uint8_t* data) {}
  virtual void OnVoIPMetricReport(int32_t id, const RTCPVoIPMetric& metric) {}
  virtual void OnRTCPTimeout(int32_t id) {}
  virtual void OnSenderReport(int32_t id, uint32_t senderSSRC, uint32_t ntpSeconds, uint32_t ntpFraction,
                              uint32_t rtpTimestamp) {}
  virtual void OnReceiverReport(int32_t id, uint32_t senderSSRC) {}
  virtual ~RtcpFeedback() = default;
};

class RtcpIntraFrameObserver {
 public:
  virtual void OnIntraFrameRequest(uint32_t ssrc) = 0;
  virtual void OnSliceLoss(uint32_t ssrc, uint8_t pictureId) = 0;
  virtual void OnReferencePicture(uint32_t ssrc, uint64_t pictureId) = 0;
  virtual void OnLocalSSRCChanged(uint32_t oldSsrc, uint32_t newSsrc) = 0;
  virtual ~RtcpIntraFrameObserver() = default;
};

class RtcpBandwidthObserver {
 public:
  virtual void OnEstimatedBitrate(uint32_t bitrate) = 0;
  virtual void OnReceiverReportBlock(uint32_t ssrc, uint8_t fractionLoss, uint32_t rtt, uint32_t lastReceivedExtendedHighSeqNum,
                                            int64_t now) = 0;
  virtual ~RtcpBandwidthObserver() = default;
};

}  // namespace engine
