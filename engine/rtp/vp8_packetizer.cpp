// VP8 packet planning and descriptor writing for the video sender.
#include "engine/rtp/vp8_packetizer.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "engine/rtp/vp8_partition_grouper.h"

namespace engine {

// Plans how a frame is cut into packets, then writes them one at a time behind a VP8 descriptor.
// This constructor treats the whole frame as one partition, while the other copies the encoder's
// partition table and checks it. TakeNextPacket triggers the planning, which fills packets_ with
// byte ranges into the payload, and WritePacket turns one range into bytes. Planning is either the
// greedy loop in PlanPackets or, for balanced partition aggregation, the cost search in
// PlanBalancedAggregates. The payload is referenced, not copied, so it must outlive the
// packetizer.
Vp8Packetizer::Vp8Packetizer(const uint8_t* payload, size_t size, const RTPVideoHeaderVP8& info,
                             int max_payload_length)
    : payload_(payload),
      size_(size),
      partition_count_(1),
      mode_(kAggregateFragments),
      balance_(true),
      separate_first_(false),
      info_(info),
      max_payload_length_(max_payload_length) {
  partition_offset_[0] = 0;
  partition_length_[0] = static_cast<uint32_t>(size);
}

Vp8Packetizer::Vp8Packetizer(const uint8_t* payload, size_t size, const RTPFragmentationHeader& fragmentation,
                             Vp8AggregationMode mode, bool balance, bool separate_first,
                             const RTPVideoHeaderVP8& info, int max_payload_length)
    : payload_(payload),
      size_(size),
      partition_count_(std::min<int>(fragmentation.fragmentationVectorSize, RTPFragmentationHeader::kMaxFragments)),
      mode_(mode),
      balance_(balance),
      separate_first_(separate_first),
      info_(info),
      max_payload_length_(max_payload_length) {
  // The partitions must tile the frame in order; anything else is refused at planning.
  uint64_t expected = 0;
  // Lengths of 100 and 50 in a 150-byte frame need offsets 0 and 100. A gap, an overlap or a wrong
  // total sets plan_failed_, and both planners then return -1. The 64-bit sum keeps large lengths
  // from wrapping into a false match.
  for (int i = 0; i < partition_count_; ++i) {
    partition_offset_[i] = fragmentation.fragmentationOffset[i];
    partition_length_[i] = fragmentation.fragmentationLength[i];
    if (partition_offset_[i] != expected) plan_failed_ = true;
    expected += partition_length_[i];
  }
  if (partition_count_ < 1 || expected != size) plan_failed_ = true;
}

// Must count exactly the bytes WritePacket emits under the same conditions, because planning and
// the buffer check both rely on it. Picture ID 300, a tl0PicIdx and a temporalIdx give 2 + 1 + 1,
// plus the X byte itself, so 5.
int Vp8Packetizer::DescriptorExtensionLength() const {
  int length = 0;
  if (info_.pictureId >= 0) length += info_.pictureId <= 0x7F ? 1 : 2;
  if (info_.tl0PicIdx >= 0) length += 1;
  // temporalIdx and keyIdx share one byte, so having both costs no more than having one.
  if (info_.temporalIdx >= 0 || info_.keyIdx >= 0) length += 1;
  if (length > 0) length += 1;
  return length;
}

size_t Vp8Packetizer::PartitionEnd(int index) const {
  return static_cast<size_t>(partition_offset_[index]) + partition_length_[index];
}

// Works in two passes: first each run of small partitions is grouped into packets, then the
// packets are emitted in frame order, with large partitions split to sizes close to the grouped
// ones.
int Vp8Packetizer::PlanBalancedAggregates() {
  const int overhead = 1 + DescriptorExtensionLength();
  if (plan_failed_ || max_payload_length_ < overhead + 1) return -1;
  // With a maximum of 1200 and a 5-byte extension the overhead is 6, leaving 1194 bytes for VP8
  // data.
  const int limit = max_payload_length_ - overhead;
  // Packet number per partition; -1 for a partition too large to share a packet.
  std::vector<int> packet_of(static_cast<size_t>(partition_count_), -1);
  int min_size = -1, max_size = -1, packets_used = 0;
  for (int i = 0; i < partition_count_;) {
    if (partition_length_[i] >= static_cast<uint32_t>(limit)) {
      ++i;
      continue;
    }
    std::vector<size_t> run;
    const int run_start = i;
    // The partition at i has just passed the same size test, so a run holds at least one entry.
    while (i < partition_count_ && partition_length_[i] < static_cast<uint32_t>(limit))
      run.push_back(partition_length_[i++]);
    const PartitionGrouping grouping = GroupPartitions(run, limit, overhead, min_size, max_size);
    int run_packets = 0;
    for (size_t j = 0; j < run.size(); ++j) {
      // Each grouping numbers its packets from 0. Adding packets_used keeps the numbers distinct
      // between runs, which the second pass needs to tell where a packet ends.
      packet_of[static_cast<size_t>(run_start) + j] = grouping.packet_of_partition[j] + packets_used;
      run_packets = std::max(run_packets, grouping.packet_of_partition[j] + 1);
    }
    packets_used += run_packets;
    // A min_size of -1 means no packet has been sized yet, and std::min would keep that -1
    // forever.
    min_size = min_size < 0 ? grouping.min_size : std::min(min_size, grouping.min_size);
    max_size = std::max(max_size, grouping.max_size);
  }
  for (int i = 0; i < partition_count_;) {
    const size_t start = partition_offset_[i];
    if (packet_of[static_cast<size_t>(i)] < 0) {
      const int length = static_cast<int>(partition_length_[i]);
      const int count = FragmentCount(length, limit, overhead, min_size, max_size);
      // Rounds up so that the count suffices: 2500 bytes in 3 fragments gives 834, 834 and 832.
      // The loop stops on bytes done, so rounding can also yield fewer packets than count.
      const int fragment = (length + count - 1) / count;
      int done = 0;
      for (int f = 0; done < length; ++f) {
        const int bytes = std::min(fragment, length - done);
        packets_.push_back({start + static_cast<size_t>(done), static_cast<size_t>(bytes), i, f == 0});
        // Widening the range here lets the next large partition take these fragments into account.
        min_size = min_size < 0 ? bytes : std::min(min_size, bytes);
        max_size = std::max(max_size, bytes);
        done += bytes;
      }
      ++i;
      continue;
    }
    const int packet = packet_of[static_cast<size_t>(i)];
    size_t bytes = 0;
    const int first = i;
    while (i < partition_count_ && packet_of[static_cast<size_t>(i)] == packet) bytes += partition_length_[i++];
    packets_.push_back({start, bytes, first, true});
  }
  planned_ = true;
  return 0;
}

// Fills one packet per outer pass. The inner loop adds chunks until the packet is full, the
// partition ends, or the mode forbids going on.
int Vp8Packetizer::PlanPackets() {
  if (mode_ == kAggregatePartitions && balance_) return PlanBalancedAggregates();
  const int overhead = 1 + DescriptorExtensionLength();
  if (plan_failed_ || max_payload_length_ < overhead + 1) return -1;
  size_t processed = 0;
  int part_ix = 0;
  bool start_on_new_fragment = true;
  bool first_packet = true;
  while (processed < size_ && part_ix < partition_count_) {
    size_t room = static_cast<size_t>(max_payload_length_ - overhead);
    size_t remaining = PartitionEnd(part_ix) - processed;
    bool split_allowed = true;
    const int first_partition = part_ix;
    size_t packet_bytes = 0;
    while (true) {
      size_t chunk;
      if (room == 0 || remaining == 0) {
        chunk = 0;
      } else if (!split_allowed) {
        // Once whole partitions are being aggregated, a further one joins complete or not at all.
        chunk = remaining <= room ? remaining : 0;
      } else if (balance_) {
        // Equal shares of what is left, so the last packet is not a small remnant.
        const size_t parts = remaining / room + 1;
        // With 2500 bytes left and room for 1194, parts is 3 and the chunk 833. The next packets
        // then take 834 and 833.
        chunk = (remaining + parts / 2) / parts;
        chunk = std::min(chunk, room);
      } else {
        chunk = std::min(room, remaining);
      }
      if (chunk == 0) break;
      packet_bytes += chunk;
      room -= chunk;
      remaining -= chunk;
      // separate_first_ stops the first packet from running on into the second partition. Later
      // packets are not held back by it.
      if (remaining == 0 && !(first_packet && separate_first_)) {
        const bool more = part_ix + 1 < partition_count_;
        // Fragment mode runs on into the next partition freely. Partition mode does so just when
        // the packet began at a partition start, so the tail of a split partition travels alone.
        if ((more && mode_ == kAggregateFragments) || (more && mode_ == kAggregatePartitions && start_on_new_fragment)) {
          ++part_ix;
          remaining = partition_length_[part_ix];
          split_allowed = mode_ == kAggregateFragments;
          continue;
        }
      } else if (balance_ && remaining > 0) {
        // A balanced packet ends after its share, or the spare room would be filled from the same
        // partition and the shares would become uneven.
        break;
      }
      if (remaining == 0) break;
    }
    if (packet_bytes == 0) return -1;  // nothing fits: refuse rather than loop
    if (remaining == 0) ++part_ix;
    packets_.push_back({processed, packet_bytes, first_partition, start_on_new_fragment});
    // Since the partitions tile the frame from 0, this count is also the offset of the next
    // packet.
    processed += packet_bytes;
    // A packet that ends exactly where a partition begins leaves the next one starting it,
    // also when the partition was reached but nothing of it fitted.
    start_on_new_fragment = part_ix < partition_count_ && processed == partition_offset_[part_ix];
    first_packet = false;
  }
  planned_ = true;
  return 0;
}

// Returns the total bytes written, or -1 before touching the buffer when the packet does not fit.
int Vp8Packetizer::WritePacket(const InfoStruct& packet, uint8_t* buffer, size_t buffer_length) const {
  const int extension_length = DescriptorExtensionLength();
  const size_t total = 1 + static_cast<size_t>(extension_length) + packet.size;
  if (buffer == nullptr || total > buffer_length || packet.payload_start_pos + packet.size > size_) return -1;
  uint8_t* p = buffer;
  uint8_t first = 0;
  if (extension_length > 0) first |= 0x80;
  if (info_.nonReference) first |= 0x20;
  // A packet that starts partition 2 with an extension present gets 0x80 | 0x10 | 0x02 = 0x92,
  // plus 0x20 for a non-reference frame.
  if (packet.first_fragment) first |= 0x10;
  first |= static_cast<uint8_t>(packet.first_partition_ix & 0x0F);
  *p++ = first;
  if (extension_length > 0) {
    // Keeps the address of the X byte so that each field below can set its flag there as it is
    // written. The field order must match what ParseExtension reads.
    uint8_t* x = p++;
    *x = 0;
    if (info_.pictureId >= 0) {
      *x |= 0x80;
      // Up to 127 the ID takes one byte with the top bit clear. Above that the top bit marks two
      // bytes: 300 (0x12C) becomes 0x81, 0x2C.
      if (info_.pictureId <= 0x7F) {
        *p++ = static_cast<uint8_t>(info_.pictureId & 0x7F);
      } else {
        *p++ = static_cast<uint8_t>(0x80 | ((info_.pictureId >> 8) & 0x7F));
        *p++ = static_cast<uint8_t>(info_.pictureId & 0xFF);
      }
    }
    if (info_.tl0PicIdx >= 0) {
      *x |= 0x40;
      *p++ = static_cast<uint8_t>(info_.tl0PicIdx);
    }
    // temporalIdx 1 with layerSync and keyIdx 3 gives 0x40 | 0x20 | 0x03 = 0x63. layerSync is
    // dropped when there is no temporalIdx.
    if (info_.temporalIdx >= 0 || info_.keyIdx >= 0) {
      uint8_t tk = 0;
      if (info_.temporalIdx >= 0) {
        *x |= 0x20;
        tk |= static_cast<uint8_t>((info_.temporalIdx & 0x03) << 6);
        if (info_.layerSync) tk |= 0x20;
      }
      if (info_.keyIdx >= 0) {
        *x |= 0x10;
        tk |= static_cast<uint8_t>(info_.keyIdx & 0x1F);
      }
      *p++ = tk;
    }
  }
  std::memcpy(p, payload_ + packet.payload_start_pos, packet.size);
  return static_cast<int>(total);
}

int Vp8Packetizer::TakeNextPacket(uint8_t* buffer, size_t buffer_length, int* bytes_to_send, bool* last_packet) {
  if (!planned_ && PlanPackets() < 0) return -1;
  if (packets_.empty()) return -1;
  // Copied, because pop_front destroys the element and its partition index is still needed for the
  // return value.
  const InfoStruct packet = packets_.front();
  const int written = WritePacket(packet, buffer, buffer_length);
  if (written < 0) return -1;
  // Removed after a successful write, so a call that failed on a small buffer can be repeated with
  // a larger one and gets the same packet.
  packets_.pop_front();
  if (bytes_to_send != nullptr) *bytes_to_send = written;
  if (last_packet != nullptr) *last_packet = packets_.empty();
  return packet.first_partition_ix;
}

}  // namespace engine
