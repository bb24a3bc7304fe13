// Packet store and codec database of the jitter buffer. The store never grows: a frame that
// would overwrite an older payload flushes the store first; a length beyond the area is refused.
#include "engine/coding/neteq_packet_buffer.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace engine {

// Keeps incoming frames in slots until they are played, and holds the tables that size that store
// and describe the registered decoders. Insert writes payloads one after another round a single
// byte area and records each in the next slot; FindLowestTimestamp then picks a slot, and Extract
// copies it out and frees it. The per-slot arrays, the held_ bits and num_packets_ describe the
// same state and must change together, and Init has to run before frames are accepted. In the
// codec database, position_ maps a decoder type to its place in a gapless entries_ array, through
// which the lookups go.
int PacketBuffer::Init(int slots, int memory_words) {
  if (memory_words < 150 || slots < 2 || slots > 600 || memory_words - 10 * slots < 1)
    return kPbufferInitError;
  area_.assign(static_cast<size_t>(memory_words - 10 * slots) * 2, 0);
  timestamp_.assign(slots, 0);
  location_.assign(slots, 0);
  seq_.assign(slots, 0);
  payload_type_.assign(slots, -1);
  length_.assign(slots, 0);
  rcu_level_.assign(slots, 0);
  waiting_.assign(slots, 0);
  held_.assign((slots + 63) / 64, 0);
  write_pos_ = 0;
  num_packets_ = 0;
  insert_slot_ = 0;
  packet_size_samples = 0;
  discarded_ = 0;
  return 0;
}

// Leaves num_packets_ alone: Extract and Discard lower it themselves, while Flush zeroes it after
// clearing every slot. The payload bytes also stay in the area until overwritten.
void PacketBuffer::ClearSlot(int i) {
  payload_type_[i] = -1;
  length_[i] = 0;
  timestamp_[i] = 0;
  seq_[i] = 0;
  waiting_[i] = 0;
  location_[i] = 0;
  rcu_level_[i] = 0;
  MarkFree(i);
}

// Frames lost here are not added to discarded_, which counts only Discard and the late frames
// dropped by FindLowestTimestamp.
void PacketBuffer::Flush() {
  if (area_.empty()) return;
  for (int i = 0; i < slots(); ++i) ClearSlot(i);
  write_pos_ = 0;
  num_packets_ = 0;
  insert_slot_ = 0;
}

int PacketBuffer::NextHeldAfter(int from) const {
  const int n = slots();
  for (const auto& [begin, end] : {std::pair{from + 1, n}, std::pair{0, from}}) {
    // (i | 63) + 1 jumps to the next 64-bit word: starting at slot 6, the next word read begins at
    // slot 64.
    for (int i = begin; i < end; i = (i | 63) + 1) {
      const uint64_t bits = held_[i >> 6] >> (i & 63);
      if (bits == 0) continue;
      const int found = i + __builtin_ctzll(bits);
      // A hit at or past `end` can only occur in the second range, where the word holding `from`
      // also has bits for `from` itself and above; nothing lower is held then, so the answer is
      // -1.
      return found < end ? found : -1;
    }
  }
  return -1;
}

int PacketBuffer::Insert(const RtpPacket& packet, bool* flushed) {
  *flushed = false;
  const int32_t area_bytes = static_cast<int32_t>(area_.size());
  if (area_.empty() || packet.payload_len <= 0 || packet.payload_len > area_bytes ||
      packet.payload == nullptr)
    return -1;
  // A length of 33 takes 34 bytes. The area is an even number of bytes, so a length that passed
  // the check above still fits once rounded up.
  const int32_t need = ((packet.payload_len + 1) / 2) * 2;  // whole words
  const int n = slots();
  // With nothing held there is nothing to collide with, so writing restarts at the beginning and
  // the longest contiguous run is available.
  if (num_packets_ == 0) {
    write_pos_ = 0;
    insert_slot_ = 0;
  } else {
    insert_slot_ = (insert_slot_ + 1) % n;
    int32_t taken = -1;
    // Slots and payloads both advance in insertion order, so the next held slot after this one is
    // the oldest frame, and its payload is the first that the write position would run into.
    if (write_pos_ + need < area_bytes) {
      // The occupied slot following the insert slot (searching upward, then from 0).
      const int next = NextHeldAfter(insert_slot_);
      if (next >= 0) taken = location_[next];
    } else {
      write_pos_ = 0;
      // After wrapping to byte 0, the payload with the lowest offset is the first one in the way,
      // whichever slot it belongs to.
      for (int i = 0; i < n; ++i)
        if (length_[i] > 0 && (taken < 0 || location_[i] < taken)) taken = location_[i];
      if (taken < 0) {
        Flush();
        *flushed = true;
        return -1;
      }
    }
    // Testing only where the nearest payload starts is enough. With write_pos_ 100 and need 40, a
    // payload at 120 forces a flush while one at 140 does not.
    if (taken >= 0 && taken >= write_pos_ && taken < write_pos_ + need) {
      Flush();
      *flushed = true;
    } else if (length_[insert_slot_] > 0) {
      Flush();
      *flushed = true;
    }
  }
  if (write_pos_ + need > area_bytes) write_pos_ = 0;
  std::memcpy(&area_[write_pos_], packet.payload, packet.payload_len);
  int s = insert_slot_;
  location_[s] = write_pos_;
  length_[s] = packet.payload_len;
  payload_type_[s] = packet.payload_type;
  seq_[s] = packet.seq_number;
  timestamp_[s] = packet.timestamp;
  rcu_level_[s] = packet.rcu_level;
  waiting_[s] = 0;
  if (length_[s] > 0) MarkHeld(s);
  else MarkFree(s);
  ++num_packets_;
  write_pos_ += need;
  return 0;
}

int PacketBuffer::Extract(RtpPacket* out, uint8_t* out_payload, int slot, int32_t* waiting_time) {
  if (area_.empty()) return kPbufferNotInitialized;
  if (slot < 0 || slot >= slots()) return kNetEqOtherError;
  // payload_len is zeroed as well, so a caller that ignores the return code sees an empty packet
  // instead of a stale length.
  if (length_[slot] <= 0) {
    out->payload_len = 0;
    return kPbufferNonexistingPacket;
  }
  std::memcpy(out_payload, &area_[location_[slot]], length_[slot]);
  out->payload = out_payload;
  out->payload_len = length_[slot];
  out->payload_type = payload_type_[slot];
  out->seq_number = seq_[slot];
  out->timestamp = timestamp_[slot];
  out->rcu_level = rcu_level_[slot];
  if (waiting_time) *waiting_time = waiting_[slot];
  ClearSlot(slot);
  --num_packets_;
  return 0;
}

int PacketBuffer::FindLowestTimestamp(uint32_t current_ts, uint32_t* ts, int* slot,
                                      bool discard_old, int16_t* payload_type) {
  *ts = 0;
  *slot = -1;
  *payload_type = -1;
  if (area_.empty()) return kPbufferNotInitialized;
  if (num_packets_ == 0) return 0;
  int32_t best_d = 0;
  ForEachHeld([&](int i) {
    // The signed difference keeps the order right when the 32-bit timestamp wraps: with current_ts
    // 100 and a stored 4294967196, d is -200, which is late rather than far ahead.
    int32_t d = static_cast<int32_t>(timestamp_[i] - current_ts);
    // A frame 30000 or more behind is kept, so a large timestamp jump is not mistaken for
    // lateness; its strongly negative d then makes it the lowest.
    if (discard_old && d > -30000 && d < 0) {
      payload_type_[i] = -1;
      length_[i] = 0;
      // Clearing the bit in the middle of the scan is fine because ForEachHeld walks a local copy
      // of each word.
      MarkFree(i);
      --num_packets_;
      ++discarded_;
      return;
    }
    // On equal timestamps the lower rcu_level wins; if that ties too, the lower slot index stays.
    if (*slot < 0 || d < best_d || (d == best_d && rcu_level_[i] < rcu_level_[*slot])) {
      best_d = d;
      *slot = i;
    }
  });
  // When every frame was dropped as late the function still returns 0, so callers must test *slot
  // for -1.
  if (*slot >= 0) {
    *ts = timestamp_[*slot];
    *payload_type = payload_type_[*slot];
  }
  return 0;
}

void PacketBuffer::Discard(int slot) {
  if (slot < 0 || slot >= slots() || length_[slot] <= 0) return;
  ClearSlot(slot);
  --num_packets_;
  ++discarded_;
}

int PacketBuffer::Samples() const {
  int v = packet_size_samples * num_packets_;
  return v < 0 ? 0 : v;
}

void PacketBuffer::AgeAll() {
  ForEachHeld([&](int i) { ++waiting_[i]; });
}

namespace {

struct SizeRow {
  int bytes;
  int slots;
};

SizeRow SizeOf(int type, bool* known) {
  *known = true;
  switch (type) {
    case 1: case 2: case 3: case 4: return {1680, 30};
    case 5: return {380, 10};
    case 6: return {960, 8};
    case 7: return {1560, 8};
    case 8: case 12: return {3360, 15};
    case 9: case 13: case 20: return {6720, 15};
    case 10: case 14: return {13440, 15};
    case 11: return {20160, 15};
    case 15: case 16: return {1680, 15};
    // Known types that need no room of their own: they add nothing to the maxima but do not raise
    // the unknown-codec result.
    case 17: case 18: case 19: return {0, 0};
    case 21: return {210, 20};
    case 22: case 29: case 31: return {840, 10};
    case 23: return {400, 10};
    case 24: return {600, 10};
    case 25: return {800, 10};
    case 26: return {1000, 10};
    case 27: return {420, 10};
    case 28: case 30: return {630, 10};
    case 32: return {1260, 10};
    case 33: return {15300, 30};
    case 34: case 35: case 36: case 37: return {1250, 10};
    case 38: return {340, 10};
    case 39: return {384, 10};
    case 40: return {744, 10};
    default: *known = false; return {0, 0};
  }
}

}  // namespace

// Takes the largest bytes and the largest slots independently, then adds 20 bytes per slot, the 10
// words of bookkeeping that Init subtracts again. Types 5 and 6 give max(380, 960) = 960 bytes and
// max(10, 8) = 10 slots, so 1160 bytes. An unknown type sets the result but does not stop the
// others from being counted.
int PacketBufferSizeFor(const int32_t* types, int count, int* bytes, int* slots) {
  int result = 0;
  *bytes = 0;
  *slots = 0;
  for (int i = 0; i < count; ++i) {
    bool known;
    SizeRow r = SizeOf(types[i], &known);
    if (!known) result = kCodecDbUnknownCodec;
    *bytes = std::max(*bytes, r.bytes);
    *slots = std::max(*slots, r.slots);
  }
  *bytes += 20 * *slots;
  return result;
}

int NetEqRecommendedBufferSize(const int32_t* types, int count, int network_type, int* slots,
                               int* bytes) {
  int r = PacketBufferSizeFor(types, count, bytes, slots);
  if (r < 0) return r;
  // Bytes and slots grow by the same factor, so the bookkeeping share stays right. The largest
  // table value, 30 slots, times 20 gives 600, exactly the most Init accepts.
  static const int kFactor[] = {1, 4, 4, 8, 20};
  if (network_type < 0 || network_type > 4) return kFaultyNetworkType;
  *bytes *= kFactor[network_type];
  *slots *= kFactor[network_type];
  return 0;
}

int CodecSplitInfo(int type, int length, int16_t* size, int16_t* step) {
  switch (type) {
    case 1: case 2: case 3: case 4: *size = -12; *step = 1; return 0;
    case 5:
      // Tells the two frame sizes apart by divisibility: 100 bytes is 2 x 50, so size 50 and step
      // 240. No length can match both, since the smallest common multiple, 950, exceeds 12 x 50.
      // If neither matches, size and step are left unwritten.
      for (int k = 1; k <= 12; ++k) {
        if (length == 38 * k) { *size = 38; *step = 160; return 0; }
        if (length == 50 * k) { *size = 50; *step = 240; return 0; }
      }
      return kAmbiguousIlbcFrameSize;
    case 6: case 7: case 20: case 22: case 33: case 34: case 35: case 36: case 37: case 39:
    case 40: *size = -1; *step = 0; return 0;
    case 8: case 12: *size = -12; *step = 2; return 0;
    case 9: case 13: *size = -14; *step = 2; return 0;
    case 10: case 14: *size = -18; *step = 2; return 0;
    case 15: case 16: *size = -14; *step = 0; return 0;
    case 21: *size = 10; *step = 80; return 0;
    case 27: *size = 40; *step = 320; return 0;
    case 28: *size = 60; *step = 320; return 0;
    case 29: *size = 80; *step = 320; return 0;
    case 30: *size = 60; *step = 640; return 0;
    case 31: *size = 80; *step = 640; return 0;
    case 32: *size = 120; *step = 640; return 0;
    case 38: *size = 33; *step = 160; return 0;
    default: *size = -1; *step = 0; return kCodecDbUnknownCodec;
  }
}

void CodecDatabase::Reset() {
  for (auto& p : position_) p = -1;
  for (auto& e : entries_) e = CodecFuncInst{};
  count_ = 0;
  for (auto& c : cng_payload_type_) c = -1;
}

int CodecDatabase::Add(const CodecFuncInst& def) {
  const int type = def.codec;
  if (type < 1 || type > kDecoderMaxType) return kCodecDbUnsupportedCodec;
  const int rate = def.sample_rate;
  if (rate != 8000 && rate != 16000 && rate != 32000 && rate != 48000) return kCodecDbUnsupportedFs;
  if (type == 11 || (type >= 23 && type <= 26)) return kCodecDbUnsupportedCodec;
  int owner = TypeOf(def.payload_type);
  // A payload type belongs to one decoder, so registering the same codec again under its current
  // number is refused too. Comfort noise is exempt because it is registered once per rate.
  if (owner > 0 && !(owner == kDecoderCNG && type == kDecoderCNG)) return kCodecDbPayloadTaken;
  if (type == kDecoderCNG) {
    int slot = rate == 16000 ? 1 : rate == 32000 ? 2 : rate == 48000 ? 3 : 0;
    cng_payload_type_[slot] = def.payload_type;
    if (position_[type] >= 0) {
      // One comfort-noise decoder serves every rate; an 8 kHz registration refreshes it.
      if (rate == 8000) {
        CodecFuncInst& e = entries_[position_[type]];
        e = def;
      }
      return 0;
    }
  } else if (owner == kDecoderCNG) {
    return kCodecDbPayloadTaken;
  }
  // A known codec arriving with a new payload type replaces its old entry. Removing before the
  // capacity check lets the replacement succeed even in a full table.
  if (position_[type] >= 0) Remove(type);
  if (count_ >= kMaxEntries) return kCodecDbFull;
  entries_[count_] = def;
  position_[type] = static_cast<int16_t>(count_);
  ++count_;
  return 0;
}

int CodecDatabase::Remove(int type) {
  if (type < 1 || type > kDecoderMaxType) return kCodecDbUnsupportedCodec;
  int pos = position_[type];
  if (pos < 0) return kCodecDbNotExist4;
  position_[type] = -1;
  // Closes the gap, then lowers every position above it: with entries at 0, 1 and 2, removing the
  // one at 1 moves the last to 1 and its position_ from 2 to 1.
  for (int i = pos; i + 1 < count_; ++i) entries_[i] = entries_[i + 1];
  entries_[count_ - 1] = CodecFuncInst{};
  for (auto& p : position_)
    if (p > pos) --p;
  --count_;
  // All rates share the one entry just removed, so none of their payload types may stay known.
  if (type == kDecoderCNG)
    for (auto& c : cng_payload_type_) c = -1;
  return 0;
}

int CodecDatabase::GetInfo(int type, CodecFuncInst* out) const {
  if (type < 1 || type > kDecoderMaxType || position_[type] < 0) {
    *out = CodecFuncInst{};
    out->payload_type = -1;
    return kCodecDbNotExist1;
  }
  *out = entries_[position_[type]];
  return 0;
}

int CodecDatabase::PayloadTypeOf(int type) const {
  if (type < 1 || type > kDecoderMaxType || position_[type] < 0) return kCodecDbNotExist2;
  return entries_[position_[type]].payload_type;
}

int CodecDatabase::TypeOf(int payload_type) const {
  if (payload_type < 0) return kCodecDbNotExist3;
  for (int t = 0; t <= kDecoderMaxType; ++t)
    if (position_[t] >= 0 && entries_[position_[t]].payload_type == payload_type) return t;
  // The shared comfort-noise entry stores a single payload type; the numbers of the other rates
  // are found only in cng_payload_type_.
  if (IsComfortNoise(payload_type)) return kDecoderCNG;
  return kCodecDbNotExist3;
}

bool CodecDatabase::IsComfortNoise(int payload_type) const {
  if (payload_type < 0) return false;
  for (int16_t c : cng_payload_type_)
    if (c == payload_type) return true;
  return false;
}

int CodecDatabase::SampleRateOf(int payload_type) const {
  static const int kCngRates[4] = {8000, 16000, 32000, 48000};
  // Comfort noise is looked up first because its shared entry carries just one rate, which would
  // be wrong for a payload type registered at another.
  for (int i = 0; i < 4; ++i)
    if (payload_type >= 0 && cng_payload_type_[i] == payload_type) return kCngRates[i];
  for (int t = 0; t <= kDecoderMaxType; ++t)
    if (position_[t] >= 0 && entries_[position_[t]].payload_type == payload_type)
      return entries_[position_[t]].sample_rate;
  return 0;
}

}  // namespace engine
