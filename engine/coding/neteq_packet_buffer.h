// The jitter buffer's packet store (fixed slots over one payload area) and its codec database
// keyed by decoder type and payload type. Every length that came from the network is checked
// against the area before a byte is copied. A bit per slot marks the ones holding a payload,
// so the 10 ms scans visit those few instead of every slot.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/coding/neteq_defines.h"

namespace engine {

class PacketBuffer {
 public:
  // Lays the buffer out over `memory_words` 16-bit words: 10 words per slot of bookkeeping,
  // the rest payload area. -4001 for fewer than 150 words or slots outside 2..600.
  int Init(int slots, int memory_words);
  void Flush();
  // Stores one frame. Returns 0 (flushed set when older payloads had to go) or -1.
  int Insert(const RtpPacket& packet, bool* flushed);
  // Copies the slot's payload into `out_payload` (at least the stored length) and clears it.
  int Extract(RtpPacket* out, uint8_t* out_payload, int slot, int32_t* waiting_time);
  int FindLowestTimestamp(uint32_t current_ts, uint32_t* ts, int* slot, bool discard_old,
                          int16_t* payload_type);
  int Samples() const;
  void AgeAll();
  // Drops the frame held in `slot`, counted with the frames discarded as too late.
  void Discard(int slot);

  int num_packets() const { return num_packets_; }
  int slots() const { return static_cast<int>(payload_type_.size()); }
  int payload_area_words() const { return static_cast<int>(area_.size() / 2); }
  int discarded() const { return discarded_; }
  void reset_discarded() { discarded_ = 0; }
  int16_t packet_size_samples = 0;
  bool initialized() const { return !area_.empty(); }
  // Slot views for the selection of the next frames.
  uint32_t slot_timestamp(int i) const { return timestamp_[i]; }
  uint16_t slot_seq(int i) const { return seq_[i]; }
  int16_t slot_payload_type(int i) const { return payload_type_[i]; }
  int16_t slot_length(int i) const { return length_[i]; }

 private:
  void ClearSlot(int i);
  void MarkHeld(int i) { held_[i >> 6] |= uint64_t{1} << (i & 63); }
  void MarkFree(int i) { held_[i >> 6] &= ~(uint64_t{1} << (i & 63)); }
  // The first slot with a payload after `from`, searching upward and then from slot 0 up to
  // `from` (not included); -1 when there is none.
  int NextHeldAfter(int from) const;
  // Calls f(i) for every slot with a payload (length above 0), in ascending order.
  template <class F>
  void ForEachHeld(F f) {
    for (std::size_t w = 0; w < held_.size(); ++w)
      for (uint64_t bits = held_[w]; bits != 0; bits &= bits - 1) f(static_cast<int>(w * 64 + __builtin_ctzll(bits)));
  }
  std::vector<uint8_t> area_;
  std::vector<uint32_t> timestamp_;
  std::vector<int32_t> location_;  // byte offset into the area
  std::vector<uint16_t> seq_;
  std::vector<int16_t> payload_type_;
  std::vector<int16_t> length_;
  std::vector<int16_t> rcu_level_;
  std::vector<int32_t> waiting_;
  std::vector<uint64_t> held_;  // bit i: length_[i] > 0
  int32_t write_pos_ = 0;
  int num_packets_ = 0;
  int insert_slot_ = 0;
  int discarded_ = 0;
};

// Recommended packet buffer size for a set of decoders (largest bytes and largest slots).
int PacketBufferSizeFor(const int32_t* types, int count, int* bytes, int* slots);
int NetEqRecommendedBufferSize(const int32_t* types, int count, int network_type, int* slots,
                               int* bytes);
// How a payload of one decoder type is cut into frames: size >= 0 bytes per frame with step
// samples, -1 whole, below -10 sample-based with step as shift.
int CodecSplitInfo(int type, int length, int16_t* split_size, int16_t* split_step);

class CodecDatabase {
 public:
  static constexpr int kMaxEntries = 47;
  CodecDatabase() { Reset(); }
  void Reset();
  int Add(const CodecFuncInst& def);
  int Remove(int type);
  int GetInfo(int type, CodecFuncInst* out) const;
  int PayloadTypeOf(int type) const;
  int TypeOf(int payload_type) const;
  bool IsComfortNoise(int payload_type) const;
  int SampleRateOf(int payload_type) const;
  int num_entries() const { return count_; }

 private:
  int16_t position_[kDecoderMaxType + 1];
  CodecFuncInst entries_[kMaxEntries];
  int count_ = 0;
  // Comfort-noise payload types at 8, 16, 32 and 48 kHz. Each rate keeps its own slot so that
  // a peer's static type 13 stays known after the wideband types are registered.
  int16_t cng_payload_type_[4];
};

}  // namespace engine
