/*
 * Checks VP8 over RTP in both directions: reading a received payload descriptor, and cutting an
 * encoded frame into packets. The parser tests run byte tables through ParseVp8Payload and compare
 * the decoded fields. The packetizer tests call TakeNextPacket until it reports the last packet or
 * a negative result, then compare sizes, descriptor bytes and rejoined data. The grouping
 * functions are tested on their own first, then through the packetizer's balanced mode, where the
 * grouped sizes set the range for a large partition's fragments.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/rtp/vp8_packetizer.h"
#include "engine/rtp/vp8_partition_grouper.h"
#include "engine/rtp/vp8_payload_descriptor.h"

namespace engine {
namespace {

std::vector<uint8_t> Bytes(std::initializer_list<int> values) {
  std::vector<uint8_t> out;
  for (int v : values) out.push_back(static_cast<uint8_t>(v));
  return out;
}

TEST(Vp8PayloadDescriptor, ParsesFieldsAndFrameKind) {
  // Byte 0 holds 0x80 for extensions, 0x20 for non-reference, 0x10 for a partition start and the
  // partition number in its low four bits, so 0xB3 is all three flags with partition 3. In the
  // extension byte 0x80, 0x40, 0x20 and 0x10 announce the picture id, TL0, T and K fields. The
  // shared T/K byte 0xA7 (10 1 00111) reads as tid 2, sync set, key index 7.
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool ok;
    // -1 means the field is absent. A set top bit in the first picture id byte announces a second
    // one: 0x81 0x02 gives 0x0102, while 0x7F alone gives 127.
    int kind, picture_id, tl0, tid, key_idx, partition;
    // The sync bit counts only when the T flag is present: "key index only" has it set in 0x3F,
    // yet sync must stay false.
    bool sync, begin, non_ref;
    size_t data_length;
  } cases[] = {
      {"two-byte picture id, delta", Bytes({0x90, 0x80, 0x81, 0x02, 0x01, 0xAA}), true, kRtpVideoDeltaFrame, 0x0102,
       -1, -1, -1, 0, false, true, false, 2},
      {"single byte picture id 127", Bytes({0x90, 0x80, 0x7F, 0x01}), true, kRtpVideoDeltaFrame, 127, -1, -1, -1, 0,
       false, true, false, 1},
      {"all extensions", Bytes({0xB3, 0xF0, 0x05, 0x11, 0xA7, 0x55}), true, kRtpVideoDeltaFrame, 5, 0x11, 2, 7, 3,
       true, true, true, 1},
      {"key index only", Bytes({0x80, 0x10, 0x3F, 0x01}), true, kRtpVideoDeltaFrame, -1, -1, -1, 31, 0, false, false,
       false, 1},
      {"continuation of a key partition is delta", Bytes({0x00, 0x00}), true, kRtpVideoDeltaFrame, -1, -1, -1, -1, 0,
       false, false, false, 1},
      {"partition 8", Bytes({0x08, 0x00}), true, kRtpVideoDeltaFrame, -1, -1, -1, -1, 8, false, false, false, 1},
      {"partition 9 refused", Bytes({0x09, 0x00}), false, 0, 0, 0, 0, 0, 0, false, false, false, 0},
      {"descriptor byte alone", Bytes({0x10}), false, 0, 0, 0, 0, 0, 0, false, false, false, 0},
      {"extension byte missing", Bytes({0x80}), false, 0, 0, 0, 0, 0, 0, false, false, false, 0},
      {"second picture id byte missing", Bytes({0x80, 0x80, 0x81}), false, 0, 0, 0, 0, 0, 0, false, false, false, 0},
      {"TL0 byte missing", Bytes({0x80, 0x40}), false, 0, 0, 0, 0, 0, 0, false, false, false, 0},
      {"T/K byte missing", Bytes({0x80, 0x20}), false, 0, 0, 0, 0, 0, 0, false, false, false, 0},
      {"key frame with 9 bytes", Bytes({0x10, 0x00, 1, 2, 3, 4, 5, 6, 7, 8}), false, 0, 0, 0, 0, 0, 0, false, false,
       false, 0},
  };
  for (const auto& c : cases) {
    RTPPayloadVP8Parsed parsed;
    ASSERT_EQ(ParseVp8Payload(c.bytes.data(), c.bytes.size(), &parsed), c.ok) << c.name;
    if (!c.ok) continue;
    // A clear low bit in the first data byte marks a key frame only in a packet that begins a
    // partition, so {0x00, 0x00} is a delta.
    EXPECT_EQ(parsed.frameType, c.kind) << c.name;
    EXPECT_EQ(parsed.vp8.pictureID, c.picture_id) << c.name;
    EXPECT_EQ(parsed.vp8.tl0PicIdx, c.tl0) << c.name;
    EXPECT_EQ(parsed.vp8.tID, c.tid) << c.name;
    EXPECT_EQ(parsed.vp8.keyIdx, c.key_idx) << c.name;
    EXPECT_EQ(parsed.vp8.partitionID, c.partition) << c.name;
    EXPECT_EQ(parsed.vp8.layerSync, c.sync) << c.name;
    EXPECT_EQ(parsed.vp8.beginningOfPartition, c.begin) << c.name;
    EXPECT_EQ(parsed.vp8.nonReferenceFrame, c.non_ref) << c.name;
    EXPECT_EQ(parsed.vp8.dataLength, c.data_length) << c.name;
    // The data pointer must point into the input buffer just past the descriptor, not at a copy,
    // so the input has to outlive parsed.
    EXPECT_EQ(parsed.vp8.data, c.bytes.data() + c.bytes.size() - c.data_length) << c.name;
  }
}

TEST(Vp8PayloadDescriptor, KeyFrameSizeFromTenBytesOfData) {
  // Key frame header: 3-byte frame tag, start code 9d 01 2a, then 14-bit width and height
  // with their scaling bits on top.
  const auto bytes = Bytes({0x10, 0x50, 0x00, 0x00, 0x9D, 0x01, 0x2A, 0x80, 0xC2, 0xE0, 0x41});
  RTPPayloadVP8Parsed parsed;
  ASSERT_TRUE(ParseVp8Payload(bytes.data(), bytes.size(), &parsed));
  EXPECT_EQ(parsed.frameType, kRtpVideoKeyFrame);
  // The bytes 0x80 0xC2 are little-endian 0xC280, and keeping 14 bits leaves 0x0280. In the same
  // way 0xE0 0x41 is 0x41E0, then 0x01E0.
  EXPECT_EQ(parsed.vp8.frameWidth, 0x0280);   // 640, scale bits cleared
  EXPECT_EQ(parsed.vp8.frameHeight, 0x01E0);  // 480
  EXPECT_EQ(parsed.vp8.dataLength, 10u);
}

struct Packet {
  std::vector<uint8_t> bytes;
  int partition;
  bool last;
};

// Drains the packetizer in order. An empty result means that the very first call was refused,
// which the tiling check further down relies on.
std::vector<Packet> TakeAll(Vp8Packetizer& packetizer, size_t buffer_length = 1500) {
  std::vector<Packet> out;
  // The cap keeps a packetizer that never reports a last packet from hanging the test.
  for (int guard = 0; guard < 100; ++guard) {
    std::vector<uint8_t> buffer(buffer_length);
    int bytes = 0;
    bool last = false;
    const int partition = packetizer.TakeNextPacket(buffer.data(), buffer.size(), &bytes, &last);
    if (partition < 0) break;
    buffer.resize(static_cast<size_t>(bytes));
    out.push_back({buffer, partition, last});
    if (last) break;
  }
  return out;
}

TEST(Vp8Packetizer, EqualSizeFragmentsCarryTheFrameInOrder) {
  std::vector<uint8_t> frame(3000);
  // The pattern repeats every 256 bytes and 750 is no multiple of that, so swapped fragments would
  // show up when joined is compared with frame.
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i * 7);
  RTPVideoHeaderVP8 info;  // no extension fields: 1-byte descriptor
  // Room 1001 less the descriptor byte leaves 1000 data bytes. Three full packets would hold the
  // frame, but the expected plan is four of 750, or 751 with the descriptor.
  Vp8Packetizer packetizer(frame.data(), frame.size(), info, 1001);
  const auto packets = TakeAll(packetizer);
  ASSERT_EQ(packets.size(), 4u);
  std::vector<uint8_t> joined;
  for (size_t i = 0; i < packets.size(); ++i) {
    ASSERT_EQ(packets[i].bytes.size(), 751u);
    EXPECT_EQ(packets[i].bytes[0], i == 0 ? 0x10 : 0x00);
    EXPECT_EQ(packets[i].partition, 0);
    EXPECT_EQ(packets[i].last, i == 3);
    joined.insert(joined.end(), packets[i].bytes.begin() + 1, packets[i].bytes.end());
  }
  EXPECT_EQ(joined, frame);
  std::vector<uint8_t> buffer(1500);
  int bytes = 0;
  bool last = false;
  EXPECT_EQ(packetizer.TakeNextPacket(buffer.data(), buffer.size(), &bytes, &last), -1);
}

TEST(Vp8Packetizer, DescriptorBytesByHeaderInformation) {
  struct Case {
    const char* name;
    // In braces: non-reference, picture id, TL0 index, temporal layer, sync, key index, with -1
    // for a field to leave out. Picture ids from 128 take two bytes with the top bit set, so 300
    // (0x012C) becomes 0x81 0x2C. Key index 33 keeps its low five bits and is sent as 1.
    RTPVideoHeaderVP8 info;
    std::vector<uint8_t> descriptor;
  } cases[] = {
      {"nothing", {}, Bytes({0x10})},
      {"non-reference", {true, -1, -1, -1, false, -1}, Bytes({0x30})},
      {"picture id 127", {false, 127, -1, -1, false, -1}, Bytes({0x90, 0x80, 0x7F})},
      {"picture id 128", {false, 128, -1, -1, false, -1}, Bytes({0x90, 0x80, 0x80, 0x80})},
      {"picture id 0x7FFF", {false, 0x7FFF, -1, -1, false, -1}, Bytes({0x90, 0x80, 0xFF, 0xFF})},
      {"temporal 2 with sync", {false, -1, -1, 2, true, -1}, Bytes({0x90, 0x20, 0xA0})},
      {"TL0 and key index", {false, -1, 200, -1, false, 33}, Bytes({0x90, 0x50, 200, 0x01})},
      {"everything", {true, 300, 7, 1, false, 5}, Bytes({0xB0, 0xF0, 0x81, 0x2C, 7, 0x45})},
  };
  // The low bit of the first byte is set so that the parser sees a delta frame; as a key frame,
  // three bytes would be refused as too short.
  const uint8_t frame[] = {0x01, 0x02, 0x03};
  for (const auto& c : cases) {
    Vp8Packetizer packetizer(frame, sizeof frame, c.info, 100);
    const auto packets = TakeAll(packetizer);
    ASSERT_EQ(packets.size(), 1u) << c.name;
    std::vector<uint8_t> expected = c.descriptor;
    expected.insert(expected.end(), frame, frame + 3);
    EXPECT_EQ(packets[0].bytes, expected) << c.name;
    EXPECT_EQ(packetizer.DescriptorExtensionLength(), static_cast<int>(c.descriptor.size()) - 1) << c.name;
    // What we write, the receive side reads back.
    RTPPayloadVP8Parsed parsed;
    ASSERT_TRUE(ParseVp8Payload(packets[0].bytes.data(), packets[0].bytes.size(), &parsed)) << c.name;
    EXPECT_EQ(parsed.vp8.pictureID, c.info.pictureId) << c.name;
    EXPECT_EQ(parsed.vp8.tl0PicIdx, c.info.tl0PicIdx) << c.name;
    EXPECT_EQ(parsed.vp8.tID, c.info.temporalIdx) << c.name;
    EXPECT_EQ(parsed.vp8.keyIdx, c.info.keyIdx < 0 ? -1 : c.info.keyIdx & 0x1F) << c.name;
    EXPECT_EQ(parsed.vp8.nonReferenceFrame, c.info.nonReference) << c.name;
  }
}

TEST(Vp8Packetizer, RefusesRoomTooSmallAndShortBuffers) {
  const uint8_t frame[10] = {0};
  RTPVideoHeaderVP8 info;
  info.pictureId = 200;  // 3 extension bytes + descriptor byte
  // All four bytes go to the descriptor and its extension, which leaves no room for data.
  Vp8Packetizer tiny(frame, sizeof frame, info, 4);
  uint8_t buffer[64];
  int bytes = 0;
  bool last = false;
  EXPECT_EQ(tiny.TakeNextPacket(buffer, sizeof buffer, &bytes, &last), -1);
  // Five bytes leave one data byte per packet, so the 10-byte frame needs ten packets.
  Vp8Packetizer fits(frame, sizeof frame, info, 5);
  EXPECT_EQ(fits.TakeNextPacket(buffer, 4, &bytes, &last), -1);  // caller's buffer too short
  EXPECT_EQ(fits.TakeNextPacket(buffer, sizeof buffer, &bytes, &last), 0);
  EXPECT_EQ(bytes, 5);
  // Nine remain after one success, so the call refused for its short buffer must not use up a
  // packet.
  EXPECT_EQ(fits.PlannedPackets(), 9u);
}

TEST(Vp8Packetizer, PartitionAwareModes) {
  std::vector<uint8_t> frame(900);
  RTPFragmentationHeader frag;
  frag.fragmentationVectorSize = 3;
  const uint32_t lengths[] = {300, 200, 400};
  uint32_t offset = 0;
  // Running offsets make the partitions tile the 900 bytes without gap or overlap, which the
  // packetizer requires.
  for (int i = 0; i < 3; ++i) {
    frag.fragmentationOffset[i] = offset;
    frag.fragmentationLength[i] = lengths[i];
    offset += lengths[i];
  }
  RTPVideoHeaderVP8 info;
  struct Case {
    const char* name;
    Vp8AggregationMode mode;
    bool separate_first;
    // Includes the descriptor byte, so 251 leaves 250 data bytes and partition 0 is cut into 250 +
    // 50. With the first partition alone and 500 bytes, the second packet takes all 200 of
    // partition 1 plus 300 of partition 2, and 100 are left. With intact partitions and 600 bytes,
    // 300 + 200 fit but another 400 would not.
    int room;
    std::vector<size_t> sizes;
    std::vector<int> partitions;
    // The start bit describes the first data byte of the packet, so a packet that opens in the
    // middle of a partition has it clear.
    std::vector<bool> starts;
  } cases[] = {
      {"no aggregation", kAggregateNone, false, 251, {250, 50, 200, 250, 150}, {0, 0, 1, 2, 2},
       {true, false, true, true, false}},
      {"fragments", kAggregateFragments, false, 501, {500, 400}, {0, 2}, {true, true}},
      {"fragments, first alone", kAggregateFragments, true, 501, {300, 500, 100}, {0, 1, 2}, {true, true, false}},
      {"intact partitions", kAggregatePartitions, false, 601, {500, 400}, {0, 2}, {true, true}},
  };
  for (const auto& c : cases) {
    Vp8Packetizer packetizer(frame.data(), frame.size(), frag, c.mode, false, c.separate_first, info, c.room);
    const auto packets = TakeAll(packetizer);
    ASSERT_EQ(packets.size(), c.sizes.size()) << c.name;
    for (size_t i = 0; i < packets.size(); ++i) {
      EXPECT_EQ(packets[i].bytes.size() - 1, c.sizes[i]) << c.name << " packet " << i;
      EXPECT_EQ(packets[i].partition, c.partitions[i]) << c.name << " packet " << i;
      EXPECT_EQ((packets[i].bytes[0] & 0x10) != 0, c.starts[i]) << c.name << " packet " << i;
    }
  }
  // Partitions that do not tile the frame are refused.
  frag.fragmentationLength[2] = 500;
  // The lengths now add up to 1000 for a 900-byte frame.
  Vp8Packetizer bad(frame.data(), frame.size(), frag, kAggregateFragments, false, false, info, 500);
  EXPECT_TRUE(TakeAll(bad).empty());
}

}  // namespace
}  // namespace engine

namespace engine {
namespace {

TEST(Vp8PartitionGrouper, EvenPacketsWithAPenaltyPerPacket) {
  // Partitions stay in order and only neighbours share a packet. {300, 200, 400} exceeds 800 in
  // total and needs two packets: 300 | 600 differ by 300 but 500 | 400 only by 100, so the second
  // split is expected.
  struct Case {
    std::vector<size_t> sizes;
    int limit, penalty;
    std::vector<int> packets;
    int min_size, max_size;
  } cases[] = {
      {{300, 200, 400}, 800, 2, {0, 0, 1}, 400, 500},
      {{100, 100, 100, 100}, 1000, 2, {0, 0, 0, 0}, 400, 400},
      {{100, 100, 100, 100}, 200, 2, {0, 0, 1, 1}, 200, 200},
      {{500, 10, 10, 500}, 520, 1, {0, 0, 1, 1}, 510, 510},
      {{700}, 800, 2, {0}, 700, 700},
  };
  for (const auto& c : cases) {
    const PartitionGrouping g = GroupPartitions(c.sizes, c.limit, c.penalty);
    EXPECT_EQ(g.packet_of_partition, c.packets) << c.sizes.size() << " partitions, limit " << c.limit;
    EXPECT_EQ(g.min_size, c.min_size);
    EXPECT_EQ(g.max_size, c.max_size);
  }
}

TEST(Vp8PartitionGrouper, FragmentCountFitsTheKnownPacketSizes) {
  struct Case {
    // One 900-byte fragment is 500 above the range 300..400, and two of 450 are 50 above it. The
    // second fragment thus saves 450 bytes of misfit, which is worth a penalty of 50 but not one
    // of 500. A third would save 50 and cost as much, so two are expected.
    int size, limit, penalty, min_size, max_size, count;
  } cases[] = {
      {3000, 1000, 2, -1, -1, 3},   // no range known: the fewest
      {3000, 1000, 2, 500, 600, 5},  // 600-byte fragments fit the range
      {1000, 1000, 2, 300, 400, 3},  // 334 bytes, inside the range
      {900, 1000, 50, 300, 400, 2},  // 450 bytes: a small misfit beats a third packet
      {900, 1000, 500, 300, 400, 1},  // packets cost more than the misfit
  };
  for (const auto& c : cases)
    EXPECT_EQ(FragmentCount(c.size, c.limit, c.penalty, c.min_size, c.max_size), c.count)
        << c.size << " bytes, range " << c.min_size << ".." << c.max_size;
}

TEST(Vp8Packetizer, BalancedAggregatesGroupSmallAndSplitLargePartitions) {
  std::vector<uint8_t> frame(300 + 200 + 400 + 1500);
  for (size_t i = 0; i < frame.size(); ++i) frame[i] = static_cast<uint8_t>(i);
  RTPFragmentationHeader frag;
  frag.fragmentationVectorSize = 4;
  // Only the 1500-byte partition exceeds the limit of 800. Two fragments of 750 would respect the
  // limit but miss the 400..500 range of the other packets, while three of 500 meet both.
  const uint32_t lengths[] = {300, 200, 400, 1500};
  uint32_t offset = 0;
  for (int i = 0; i < 4; ++i) {
    frag.fragmentationOffset[i] = offset;
    frag.fragmentationLength[i] = lengths[i];
    offset += lengths[i];
  }
  RTPVideoHeaderVP8 info;
  info.pictureId = 5;  // 2 extension bytes: overhead 3, limit 800
  Vp8Packetizer packetizer(frame.data(), frame.size(), frag, kAggregatePartitions, true, false, info, 803);
  std::vector<std::pair<size_t, int>> got;
  std::vector<uint8_t> joined;
  for (int guard = 0; guard < 20; ++guard) {
    uint8_t buffer[1500];
    int bytes = 0;
    bool last = false;
    const int partition = packetizer.TakeNextPacket(buffer, sizeof buffer, &bytes, &last);
    if (partition < 0) break;
    got.emplace_back(static_cast<size_t>(bytes - 3), partition);
    // Packets one to three each open a partition; the last two continue partition 3, so their
    // start bit is clear.
    EXPECT_EQ(buffer[0] & 0x10, got.size() <= 3 ? 0x10 : 0) << "packet " << got.size();
    joined.insert(joined.end(), buffer + 3, buffer + bytes);
    if (last) break;
  }
  // {300, 200} and {400} (range 400..500), then 1500 bytes in three 500-byte fragments.
  const std::vector<std::pair<size_t, int>> expected = {{500, 0}, {400, 2}, {500, 3}, {500, 3}, {500, 3}};
  EXPECT_EQ(got, expected);
  EXPECT_EQ(joined, frame);
}

}  // namespace
}  // namespace engine
