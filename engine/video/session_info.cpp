/*
 * Gathers the packets of one frame in sequence order and keeps their payloads packed back to back
 * in a buffer the caller supplies. Insertion opens a gap in that buffer and removal closes one,
 * and both adjust the data pointers of the later packets, so the packet list and the buffer must
 * change together. Each stored media packet triggers a new completeness check. Empty packets are
 * tracked only as a range of sequence numbers. The NACK builders compare the stored packets with
 * the caller's list of sequence numbers and overwrite the entries that need no retransmission.
 */
#include "engine/video/session_info.h"

#include <cstring>
#include <iterator>

#include "engine/video/sequence_compare.h"

namespace engine {

namespace {

constexpr uint8_t kStartCode[4] = {0, 0, 0, 1};

// Packet data always points into the frame's own writable buffer once stored.
uint8_t* Writable(const uint8_t* p) { return const_cast<uint8_t*>(p); }

}  // namespace

void SessionInfo::Reset() {
  session_nack_ = false;
  complete_ = false;
  decodable_ = false;
  frame_type_ = kVideoFrameDelta;
  previous_frame_loss_ = false;
  packets_.clear();
  // -1 stands for no empty packet seen, which LatestSequenceNumber and the low and high getters
  // rely on.
  empty_seq_num_low_ = -1;
  empty_seq_num_high_ = -1;
  packets_not_decodable_ = 0;
}

// The cast wraps the sum to 16 bits, so 0 directly follows 65535.
bool SessionInfo::InSequence(const VideoPacket& prev, const VideoPacket& packet) {
  return static_cast<uint16_t>(prev.seqNum + 1) == packet.seqNum;
}

// Counts the numbers strictly between the two packets, modulo 65536: from 65534 to 1 the
// difference is 3, so 2 are missing (65535 and 0). The packet must be newer than prev; equal
// numbers give -1.
int SessionInfo::PacketsMissing(const VideoPacket& prev, const VideoPacket& packet) {
  return static_cast<uint16_t>(packet.seqNum - prev.seqNum) - 1;
}

// Null without a stored packet or when the first one is not VP8; the getters built on it then
// return -1 or false.
const ReceivedVp8Header* SessionInfo::FirstVp8() const {
  if (packets_.empty() || packets_.front().codecSpecificHeader.codec != kRtpVideoVp8) return nullptr;
  return &packets_.front().codecSpecificHeader.vp8;
}

int32_t SessionInfo::LowSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_low_;
  return packets_.front().seqNum;
}

int32_t SessionInfo::HighSequenceNumber() const {
  if (packets_.empty()) return empty_seq_num_high_;
  return LatestSequenceNumber(packets_.back().seqNum, empty_seq_num_high_);
}

int SessionInfo::PictureId() const {
  const auto* vp8 = FirstVp8();
  return vp8 ? vp8->pictureId : -1;
}

int SessionInfo::TemporalId() const {
  const auto* vp8 = FirstVp8();
  return vp8 ? vp8->temporalIdx : -1;
}

int SessionInfo::Tl0PicId() const {
  const auto* vp8 = FirstVp8();
  return vp8 ? vp8->tl0PicIdx : -1;
}

bool SessionInfo::LayerSync() const {
  const auto* vp8 = FirstVp8();
  return vp8 ? vp8->layerSync : false;
}

// Keeps each packet's offset when the frame buffer moves: a pointer 300 bytes into the old buffer
// ends up 300 bytes into the new one. old_base must be the buffer the pointers currently refer to.
// Emptied packets have no pointer to move.
void SessionInfo::UpdateDataPointers(const uint8_t* old_base, uint8_t* new_base) {
  for (auto& packet : packets_) {
    if (packet.dataPtr) packet.dataPtr = new_base + (packet.dataPtr - old_base);
  }
}

// Moves the data of the packets after the given one, forward for a positive step and back for a
// negative one. It can move them as a single block because their payloads are contiguous. The
// start address is saved before the pointers change, and memmove is needed since the old and new
// ranges may overlap.
void SessionInfo::ShiftSubsequentPackets(PacketIterator it, int steps_to_shift) {
  ++it;
  if (it == packets_.end()) return;
  uint8_t* first = nullptr;
  size_t shift_length = 0;
  for (auto later = it; later != packets_.end(); ++later) {
    if (!later->dataPtr) continue;
    if (!first) first = Writable(later->dataPtr);
    shift_length += later->sizeBytes;
    later->dataPtr += steps_to_shift;
  }
  if (first && shift_length > 0) std::memmove(first + steps_to_shift, first, shift_length);
}

// Puts the payload where the sizes of the earlier packets end. The buffer's capacity is not known
// here, so the caller must have made room for the payload and a possible start code. Returns the
// bytes added, such as 104 for a 100-byte payload with a start code.
int SessionInfo::InsertBuffer(uint8_t* frame_buffer, PacketIterator packet_it) {
  VideoPacket& packet = *packet_it;
  const uint8_t* source = packet.dataPtr;
  const uint32_t payload = packet.sizeBytes;
  // The stored size includes the start code, because offsets and shifts are computed from it.
  if (packet.insertStartCode) packet.sizeBytes += sizeof kStartCode;
  size_t offset = 0;
  for (auto it = packets_.begin(); it != packet_it; ++it) offset += it->sizeBytes;
  uint8_t* destination = frame_buffer + offset;
  packet.dataPtr = destination;
  // The later data must move away before the copies below, which would otherwise overwrite it.
  ShiftSubsequentPackets(packet_it, static_cast<int>(packet.sizeBytes));
  if (packet.insertStartCode) {
    std::memcpy(destination, kStartCode, sizeof kStartCode);
    destination += sizeof kStartCode;
  }
  if (source && payload > 0) std::memcpy(destination, source, payload);
  // A packet without any bytes keeps a null pointer, so that shifts and pointer updates pass over
  // it.
  if (!source && packet.sizeBytes == 0) packet.dataPtr = nullptr;
  return static_cast<int>(packet.sizeBytes);
}

// A frame is complete when it begins with a first packet, ends with the marker bit and has no gap
// between them.
void SessionInfo::UpdateCompleteSession() {
  if (packets_.empty() || !packets_.front().isFirstPacket || !packets_.back().markerBit) return;
  bool in_sequence = true;
  auto prev = packets_.begin();
  for (auto it = std::next(prev); it != packets_.end(); prev = it++) {
    if (!InSequence(*prev, *it)) {
      in_sequence = false;
      break;
    }
  }
  complete_ = in_sequence;
}

int SessionInfo::InsertPacket(const VideoPacket& packet, uint8_t* frame_buffer, bool /*allow_decodable*/,
                              int /*rtt_ms*/) {
  if (packet.isFirstPacket) {
    frame_type_ = packet.frameType;
  } else if (frame_type_ == kFrameEmpty && packet.frameType != kFrameEmpty) {
    frame_type_ = packet.frameType;
  }
  // Empty packets only widen the tracked range; they take no slot in the list and no space in the
  // buffer.
  if (packet.frameType == kFrameEmpty) {
    empty_seq_num_high_ = LatestSequenceNumber(packet.seqNum, empty_seq_num_high_);
    if (empty_seq_num_low_ == -1 || LatestSequenceNumber(packet.seqNum, empty_seq_num_low_) == empty_seq_num_low_) {
      empty_seq_num_low_ = packet.seqNum;
    }
    return 0;
  }
  if (packets_.size() >= static_cast<size_t>(kMaxPackets)) return -1;

  // The packet goes after the newest stored packet that is not newer than it.
  auto rit = packets_.rbegin();
  for (; rit != packets_.rend(); ++rit) {
    // Searching from the back makes in-order arrival cheap. With 65535 stored, packet 0 counts as
    // newer and goes after it; a packet older than all others reaches rend and goes to the front.
    if (LatestSequenceNumber(packet.seqNum, rit->seqNum) == packet.seqNum) break;
  }
  if (rit != packets_.rend() && rit->seqNum == packet.seqNum && rit->dataPtr) return -2;
  auto inserted = packets_.insert(rit.base(), packet);
  const int added = InsertBuffer(frame_buffer, inserted);
  UpdateCompleteSession();
  return added;
}

// Finds the last stored packet of the NAL unit that packet_it belongs to: an end packet itself,
// the one before the next unit begins, or the last in the list. Emptied packets marked complete do
// not stop the search.
SessionInfo::PacketIterator SessionInfo::FindNaluEnd(PacketIterator packet_it) {
  if (packet_it->completeNALU == kNaluEnd || packet_it->completeNALU == kNaluComplete) return packet_it;
  for (++packet_it; packet_it != packets_.end(); ++packet_it) {
    if ((packet_it->completeNALU == kNaluComplete && packet_it->sizeBytes > 0) ||
        packet_it->completeNALU == kNaluStart) {
      return std::prev(packet_it);
    }
    if (packet_it->completeNALU == kNaluEnd) return packet_it;
  }
  return std::prev(packet_it);
}

// Empties the packets from start to end inclusive but leaves them in the list, so their sequence
// numbers still count as received.
int SessionInfo::DeletePacketData(PacketIterator start, PacketIterator end) {
  int bytes_to_delete = 0;
  auto stop = std::next(end);
  for (auto it = start; it != stop; ++it) {
    bytes_to_delete += static_cast<int>(it->sizeBytes);
    it->sizeBytes = 0;
    it->dataPtr = nullptr;
    ++packets_not_decodable_;
  }
  if (bytes_to_delete > 0) ShiftSubsequentPackets(end, -bytes_to_delete);
  return bytes_to_delete;
}

int SessionInfo::MakeDecodable() {
  if (packets_.empty()) return 0;
  int removed = 0;
  // A frame that opens in the middle of a NAL unit has lost that unit's start, so the rest of the
  // unit is dropped.
  auto it = packets_.begin();
  if (it->completeNALU == kNaluIncomplete || it->completeNALU == kNaluEnd) {
    auto nalu_end = FindNaluEnd(it);
    removed += DeletePacketData(it, nalu_end);
    it = nalu_end;
  }
  auto prev = it;
  for (++it; it != packets_.end(); ++it) {
    const bool start_of_partition = it->completeNALU == kNaluStart || it->completeNALU == kNaluComplete;
    // A gap before a continuation packet costs the remainder of its unit, while a packet that
    // starts a new unit is kept even after a gap.
    if (!start_of_partition && !InSequence(*prev, *it)) {
      auto nalu_end = FindNaluEnd(it);
      removed += DeletePacketData(it, nalu_end);
      it = nalu_end;
    }
    prev = it;
  }
  return removed;
}

// Expects consecutive sequence numbers in the list. Received entries become -1 and missing ones
// stay: with 10, 12 and 13 stored, {10, 11, 12, 13} becomes {-1, 11, -1, -1}.
int SessionInfo::BuildHardNackList(int32_t* seq_num_list, int length) {
  if (!seq_num_list || length < 1) return -1;
  if (packets_.empty()) return 0;
  int index = 0;
  for (; index < length; ++index) {
    if (seq_num_list[index] == packets_.front().seqNum) {
      seq_num_list[index] = -1;
      break;
    }
  }
  // If the first packet was not found, index is now beyond length and the loop leaves the list
  // alone.
  ++index;
  auto prev = packets_.begin();
  for (auto it = std::next(prev); it != packets_.end() && index < length; prev = it++) {
    if (!InSequence(*prev, *it)) {
      index += PacketsMissing(*prev, *it);
      session_nack_ = true;
      if (index >= length) break;
    }
    seq_num_list[index++] = -1;
  }
  if (!packets_.front().isFirstPacket) session_nack_ = true;
  return 0;
}

int SessionInfo::BuildSoftNackList(int32_t* seq_num_list, int length, int /*rtt_ms*/) {
  if (!seq_num_list || length < 1) return -1;
  if (packets_.empty() && empty_seq_num_low_ == -1) return 0;

  const int32_t low = packets_.empty() ? empty_seq_num_low_ : packets_.front().seqNum;
  int index = 0;
  for (; index < length; ++index) {
    if (seq_num_list[index] == low) {
      seq_num_list[index] = -1;
      break;
    }
  }
  const bool found = index < length;
  // The entry just before this frame counts as settled if it was already overwritten with -1 or
  // -2.
  const bool base_available = found && index > 0 && (seq_num_list[index - 1] == -1 || seq_num_list[index - 1] == -2);
  bool allow_nack = (!packets_.empty() && !packets_.front().isFirstPacket) || !base_available;

  int32_t highest_media;
  // The last branch may read back() because an empty packet list without empty packets has
  // returned above.
  if (!packets_.empty() && packets_.back().markerBit) highest_media = packets_.back().seqNum;
  else if (empty_seq_num_low_ != -1) highest_media = static_cast<uint16_t>(empty_seq_num_low_ - 1);
  else highest_media = static_cast<uint16_t>(packets_.back().seqNum + 1);

  // Packets of higher temporal layers are not worth a retransmission. A stream without
  // temporal layers counts as the base layer.
  const int temporal = TemporalId();
  // TemporalId gives -1 for other codecs, so they count as base layer too: 1.0 exceeds the
  // threshold and missing entries stay. Layer 1 scores 0.0 and its missing entries become -1.
  const double multiplier = (temporal <= 0 || temporal == 255) ? 1.0 : 0.0;
  constexpr double kThreshold = 0.25;

  ++index;
  if (!packets_.empty()) {
    auto prev = packets_.begin();
    for (auto it = std::next(prev); it != packets_.end() && index < length; prev = it++) {
      if (it->seqNum != highest_media && LatestSequenceNumber(it->seqNum, highest_media) == it->seqNum) break;
      if (!InSequence(*prev, *it)) {
        const int missing = PacketsMissing(*prev, *it);
        for (int i = 0; i < missing && index < length; ++i, ++index) {
          if (1.0 * multiplier > kThreshold) allow_nack = true;
          else seq_num_list[index] = -1;
        }
        if (index >= length) break;
      }
      seq_num_list[index++] = -1;
    }
  }

  // Empty packets are marked -2: with 20 stored and empty packets 22 and 23, {20, 21, 22, 23}
  // becomes {-1, 21, -2, -2}.
  if (empty_seq_num_low_ != -1) {
    while (index < length && seq_num_list[index] < empty_seq_num_low_) ++index;
    while (index < length && seq_num_list[index] <= empty_seq_num_high_) seq_num_list[index++] = -2;
  }
  // Replaces the flag, whereas the hard variant only ever raises it.
  session_nack_ = allow_nack;
  return 0;
}

}  // namespace engine
