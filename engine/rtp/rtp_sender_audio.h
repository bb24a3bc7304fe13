// The audio half of the RTP sender: one packet per encoded frame with the marker rules,
// the audio-level extension, RFC 2198 redundancy, and RFC 4733 telephone events played
// from a queue of at most 20.
#pragma once

#include <cstdint>
#include <deque>

#include "engine/rtp/rtp_rtcp_defines.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/sync.h"

namespace engine {

// Declares a bounded tone queue and the audio sender that inherits from it. The sender takes tones
// out of the queue while audio frames arrive, so a tone advances only as long as SendAudio is
// called. Settings, tone progress and marker state are shared between the setters and the send
// path under one lock.
class RTPSenderInterface;

// First-in, first-out queue in three parallel arrays, where one index describes one tone.
class DtmfEventQueue {
 public:
  static constexpr int kDtmfOutbandMax = 20;
  int16_t AddDTMF(uint8_t dtmfKey, uint16_t len, uint8_t level);
  int8_t NextDTMF(uint8_t* dtmfKey, uint16_t* len, uint8_t* level);
  bool PendingDTMF() const;
  void ResetDTMF();

 private:
  mutable CriticalSectionWrapper dtmf_critsect_;
  // Number of queued tones and also the next free index; it stays between 0 and kDtmfOutbandMax.
  uint8_t next_empty_index_ = 0;
  uint8_t dtmf_key_[kDtmfOutbandMax] = {0};
  uint16_t dtmf_length_[kDtmfOutbandMax] = {0};
  uint8_t dtmf_level_[kDtmfOutbandMax] = {0};
};

// NextDTMF runs with send_audio_critsect_ held, so dtmf_critsect_ is the inner lock and must not
// be held while taking the other.
class RTPSenderAudio : public DtmfEventQueue {
 public:
  RTPSenderAudio(int32_t id, RtpClock* clock, RTPSenderInterface* rtpSender);
  int32_t RegisterAudioPayload(const char payloadName[kRtpPayloadNameSize], int8_t payloadType, uint32_t frequency,
                               uint8_t channels, uint32_t rate, RtpPayload** payload);
  int32_t SendAudio(FrameType frameType, int8_t payloadType, uint32_t captureTimeStamp, const uint8_t* payloadData,
                    uint32_t payloadSize, const RTPFragmentationHeader* fragmentation);
  int32_t SetAudioPacketSize(uint16_t packetSizeSamples);
  int32_t SetAudioLevelIndicationStatus(bool enable, uint8_t ID);
  int32_t AudioLevelIndicationStatus(bool& enable, uint8_t& ID) const;
  int32_t SetAudioLevel(uint8_t level_dBov);
  int32_t SendTelephoneEvent(uint8_t key, uint16_t time_ms, uint8_t level);
  bool SendTelephoneEventActive(int8_t& telephoneEvent) const;
  int32_t SetRED(int8_t payloadType);
  int32_t RED(int8_t& payloadType) const;
  int32_t RegisterAudioCallback(RtpAudioFeedback* messagesCallback);
  uint32_t AudioFrequency() const { return frequency_; }
  int8_t TelephoneEventPayloadType() const;

 private:
  int32_t SendTelephoneEventPacket(bool ended, uint32_t dtmfTimeStamp, uint16_t duration, bool markerBit);
  bool MarkerBit(FrameType frameType, int8_t payloadType);

  int32_t id_;
  RtpClock* clock_;
  RTPSenderInterface* rtp_sender_;
  CriticalSectionWrapper audio_feedback_critsect_;
  RtpAudioFeedback* audio_feedback_ = nullptr;
  mutable CriticalSectionWrapper send_audio_critsect_;
  uint32_t frequency_ = 8000;
  // In timestamp units; 160 is 20 ms at 8000 Hz.
  uint16_t packet_size_samples_ = 160;
  bool dtmf_event_is_on_ = false;
  bool dtmf_event_first_packet_sent_ = false;
  int8_t dtmf_payload_type_ = -1;
  // Capture timestamp from which the tone's duration is counted.
  uint32_t dtmf_timestamp_ = 0;
  uint8_t dtmf_key_ = 0;
  uint32_t dtmf_length_samples_ = 0;
  uint8_t dtmf_level_ = 0;
  // Clock time in milliseconds at which the last tone ended, unlike dtmf_timestamp_last_sent_,
  // which is in RTP units.
  int64_t dtmf_time_last_sent_ = 0;
  uint32_t dtmf_timestamp_last_sent_ = 0;
  int8_t red_payload_type_ = -1;
  // Set by a comfort-noise frame, so that the next speech frame gets the marker.
  bool inband_vad_active_ = false;
  // For this and the other payload types, -1 means not set.
  int8_t cngnb_payload_type_ = -1;
  int8_t cngwb_payload_type_ = -1;
  int8_t cngswb_payload_type_ = -1;
  int8_t cngfb_payload_type_ = -1;
  int8_t last_payload_type_ = -1;
  bool include_audio_level_indication_ = false;
  uint8_t audio_level_indication_id_ = 0;
  uint8_t audio_level_dbov_ = 0;
};

}  // namespace engine
