// The video jitter buffer: up to 100 frame slots ordered by timestamp, the state of what
// was last decoded, the list of missing sequence numbers to ask again for (NACK), incoming
// rates and the jitter estimate. Packets arrive on the network thread; frames are taken on
// the decoding thread; both sides lock the buffer.
#pragma once

#include <cstdint>
#include <list>
#include <memory>
#include <mutex>
#include <vector>

#include "engine/rtp/rtp_utility.h"
#include "engine/system/event_wrapper.h"
#include "engine/video/frame_buffer.h"
#include "engine/video/jitter_estimator.h"

namespace engine {

enum VideoNackMode { kNackInfinite = 0, kNackHybrid = 1, kNoNack = 2 };

class JitterBuffer {
 public:
  static constexpr int kStartNumberOfFrames = 6;
  static constexpr int kMaxNumberOfFrames = 100;
  static constexpr int kNackHistoryLength = 450;
  static constexpr int kMaxConsecutiveOldPackets = 300;
  static constexpr int kMaxConsecutiveOldFrames = 60;
  static constexpr uint16_t kNackKeyFrameRequest = 0xFFFF;

  JitterBuffer(RtpClock* clock, int32_t id, bool master);
  ~JitterBuffer();
  JitterBuffer(const JitterBuffer&) = delete;
  JitterBuffer& operator=(const JitterBuffer&) = delete;

  void Start();
  void Stop();
  void Flush();
  bool Running() const;

  // The slot of the packet's frame: 0 and the slot, 4 after a flush, -7 stopped, -9 no
  // slot, -10 an old packet.
  int32_t GetFrame(const VideoPacket& packet, FrameBuffer** frame);
  FrameBufferResult InsertPacket(FrameBuffer* frame, const VideoPacket& packet);
  // Timestamp of the oldest frame, -1 when none arrived within max_wait_ms.
  int64_t NextTimestamp(uint32_t max_wait_ms, FrameType* frame_type, int64_t* render_time_ms);
  FrameBuffer* GetCompleteFrameForDecoding(uint32_t max_wait_ms);
  FrameBuffer* MaybeGetIncompleteFrameForDecoding();
  bool CompleteSequenceWithNextFrame();
  void ReleaseFrame(FrameBuffer* frame);
  // Takes over the other buffer's state and a deep copy of its frames (the dual receiver's
  // snapshot from which it can decode retransmissions).
  void CopyFrom(const JitterBuffer& other);
  int64_t LastPacketTime(const FrameBuffer* frame, bool* retransmitted) const;

  // The missing sequence numbers; null with the length 0 for none, or 0xFFFF when a key
  // frame must be asked for.
  const uint16_t* CreateNackList(uint16_t* nack_list_size, bool* list_extended);
  void SetNackMode(VideoNackMode mode, int low_rtt_threshold_ms, int high_rtt_threshold_ms);
  VideoNackMode GetNackMode() const;
  void UpdateRtt(uint32_t rtt_ms);

  void IncomingRateStatistics(uint32_t* frame_rate, uint32_t* bit_rate);
  uint32_t EstimatedJitterMs();
  void FrameStatistics(uint32_t* received_delta_frames, uint32_t* received_key_frames) const;
  uint32_t DiscardedPackets() const;
  uint32_t LastDecodedTimestamp() const;
  uint32_t DropCount() const;
  int NumberOfSlots() const;

 private:
  using FrameList = std::list<FrameBuffer*>;

  FrameBuffer* GetEmptyFrame();
  void FlushLocked();
  int UpdateFrameState(FrameBuffer* frame);
  FrameList::iterator FindOldestCompleteContinuousFrame(bool allow_decodable);
  void CleanUpOldOrEmptyFrames();
  bool RecycleFramesUntilKeyFrame();
  FrameBuffer* GetFrameForDecodingNACK();
  void VerifyAndSetPreviousFrameLost(FrameBuffer* frame);
  bool WaitForRetransmissions() const;
  void GetLowHighSequenceNumbers(int32_t* low, int32_t* high) const;
  void UpdateJitterEstimate(int64_t latest_packet_time_ms, uint32_t timestamp, uint32_t frame_size,
                            bool incomplete_frame);
  void UpdateJitterEstimateForFrame(const FrameBuffer& frame, bool incomplete_frame);
  void FeedWaitingSampleAsIncomplete();
  void InsertInTimestampOrder(FrameBuffer* frame);
  void FreeUnlessDecoding(FrameBuffer* frame);
  uint32_t EstimatedJitterMsLocked();
  bool IsPacketRetransmitted(uint16_t seq) const;

  RtpClock* clock_;
  int32_t id_;
  bool running_ = false;
  mutable std::mutex mutex_;
  bool master_;
  std::unique_ptr<EventWrapper> frame_event_;
  std::unique_ptr<EventWrapper> packet_event_;
  std::vector<std::unique_ptr<FrameBuffer>> slots_;
  FrameList frame_list_;
  DecodingState last_decoded_state_;
  bool first_packet_ = true;
  int num_not_decodable_packets_ = 0;
  uint32_t receive_statistics_[4] = {0, 0, 0, 0};
  uint32_t incoming_frame_rate_ = 0;
  uint32_t incoming_frame_count_ = 0;
  int64_t time_last_incoming_frame_count_ = 0;
  uint32_t incoming_bit_count_ = 0;
  uint32_t incoming_bit_rate_ = 0;
  uint32_t drop_count_ = 0;
  uint32_t num_consecutive_old_frames_ = 0;
  uint32_t num_consecutive_old_packets_ = 0;
  uint32_t num_discarded_packets_ = 0;
  JitterEstimator jitter_estimate_;
  InterFrameDelay inter_frame_delay_;
  struct {
    uint32_t timestamp = 0;
    uint32_t frame_size = 0;
    int64_t latest_packet_time = -1;
  } waiting_for_completion_;
  uint32_t rtt_ms_ = 0;
  VideoNackMode nack_mode_ = kNoNack;
  int low_rtt_nack_threshold_ms_ = -1;
  int high_rtt_nack_threshold_ms_ = -1;
  int32_t nack_seq_internal_[kNackHistoryLength];
  uint16_t nack_seq_[kNackHistoryLength];
  uint32_t nack_seq_num_ = 0;
  bool waiting_for_key_frame_ = false;
};

}  // namespace engine
