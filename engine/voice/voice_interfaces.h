// Types a client of the voice engine implements or passes: observers, the external media
// hook, external encryption, and the mode enumerations of the sub-interfaces.
#pragma once

#include <cstdint>
#include <vector>

namespace engine::voe {

class VoiceEngineObserver {
 public:
  virtual ~VoiceEngineObserver() = default;
  // channel -1 for device problems; the channel id for its packet time-out events.
  virtual void CallbackOnError(int channel, int error_code) = 0;
};

class VoEConnectionObserver {  // the dead-or-alive observer
 public:
  virtual ~VoEConnectionObserver() = default;
  virtual void OnPeriodicDeadOrAlive(int channel, bool alive) = 0;
};

class VoERTPObserver {
 public:
  virtual ~VoERTPObserver() = default;
  virtual void OnIncomingCSRCChanged(int channel, unsigned int csrc, bool added) = 0;
  virtual void OnIncomingSSRCChanged(int channel, unsigned int ssrc) = 0;
};

class VoERTCPObserver {
 public:
  virtual ~VoERTCPObserver() = default;
  virtual void OnApplicationDataReceived(int channel, unsigned char sub_type, unsigned int name,
                                         const unsigned char* data, unsigned short length_in_bytes) = 0;
};

class VoERxVadCallback {
 public:
  virtual ~VoERxVadCallback() = default;
  // 1: the far end talks; 0: it does not. Called when the decision changes.
  virtual void OnRxVad(int channel, int vad_decision) = 0;
};

enum ProcessingTypes {
  kPlaybackPerChannel = 0,
  kPlaybackAllChannelsMixed = 1,
  kRecordingPerChannel = 2,
  kRecordingAllChannelsMixed = 3,
  kRecordingPreprocessing = 4,
};

class VoEMediaProcess {
 public:
  virtual ~VoEMediaProcess() = default;
  // One 10 ms block; the samples may be changed in place (interleaved when stereo).
  virtual void Process(int channel, ProcessingTypes type, int16_t audio[], int length, int sampling_freq,
                       bool is_stereo) = 0;
};

class Encryption {
 public:
  virtual ~Encryption() = default;
  virtual void encrypt(int channel, unsigned char* in, unsigned char* out, int bytes_in, int* bytes_out) = 0;
  virtual void decrypt(int channel, unsigned char* in, unsigned char* out, int bytes_in, int* bytes_out) = 0;
  virtual void encrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytes_in, int* bytes_out) = 0;
  virtual void decrypt_rtcp(int channel, unsigned char* in, unsigned char* out, int bytes_in, int* bytes_out) = 0;
};

enum OnHoldModes { kHoldSendAndPlay = 0, kHoldSendOnly = 1, kHoldPlayOnly = 2 };
enum NsModes { kNsUnchanged = 0, kNsDefault, kNsConference, kNsLowSuppression, kNsModerateSuppression,
               kNsHighSuppression, kNsVeryHighSuppression };
enum AgcModes { kAgcUnchanged = 0, kAgcDefault, kAgcAdaptiveAnalog, kAgcAdaptiveDigital, kAgcFixedDigital };
enum EcModes { kEcUnchanged = 0, kEcDefault, kEcConference, kEcAec, kEcAecm };
enum AecmModes { kAecmQuietEarpieceOrHeadset = 0, kAecmEarpiece, kAecmLoudEarpiece, kAecmSpeakerphone,
                 kAecmLoudSpeakerphone };
enum NetEqModes { kNetEqDefault = 0, kNetEqStreaming = 1, kNetEqFax = 2 };
enum NetEqBgnModes { kBgnOn = 0, kBgnFade = 1, kBgnOff = 2 };
enum PayloadFrequencies { kFreq8000Hz = 8000, kFreq16000Hz = 16000, kFreq32000Hz = 32000 };

struct AgcConfig {
  unsigned short targetLeveldBOv = 3;
  unsigned short digitalCompressionGaindB = 9;
  bool limiterEnable = true;
};

struct CallStatistics {
  unsigned short fractionLost = 0;
  unsigned int cumulativeLost = 0;
  unsigned int extendedMax = 0;
  unsigned int jitterSamples = 0;
  int rttMs = -1;
  int bytesSent = 0;
  int packetsSent = 0;
  int bytesReceived = 0;
  int packetsReceived = 0;
};

// The last RTCP sender report of the peer.
struct SenderInfo {
  uint32_t NTP_timestamp_high = 0;
  uint32_t NTP_timestamp_low = 0;
  uint32_t rtp_timestamp = 0;
  uint32_t sender_packet_count = 0;
  uint32_t sender_octet_count = 0;
};

// One RTCP report block, as the RTP/RTCP module keeps it.
struct ReportBlock {
  uint32_t sender_SSRC = 0;  // the reporter
  uint32_t source_SSRC = 0;
  uint32_t fraction_lost = 0;
  uint32_t cumulative_num_packets_lost = 0;
  uint32_t extended_highest_sequence_number = 0;
  uint32_t interarrival_jitter = 0;
  uint32_t last_SR_timestamp = 0;
  uint32_t delay_since_last_SR = 0;
};

// Minimum, maximum and average of a measured value; -1 (or -100 for echo metrics) when unknown.
struct ValueSummary {
  int min = 0;
  int max = 0;
  int average = 0;
};

struct EchoMetrics {
  ValueSummary erl;    // echo return loss
  ValueSummary erle;   // echo return loss enhancement
  ValueSummary rerl;   // residual echo return loss
  ValueSummary a_nlp;  // the canceller's non-linear processing measure
};

enum RTPDirections : int { kRtpIncoming = 0, kRtpOutgoing = 1 };

}  // namespace engine::voe
