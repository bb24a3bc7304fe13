/*
 * Feeds hand-built RED datagrams to a ReceiverFEC and inspects what reaches a recording callback.
 * AddReceivedFECPacket splits and checks a datagram, and delivery waits for ProcessReceivedFEC, so
 * the tests call the two in that order. The FEC payload type has to be set before packets are
 * accepted. Delivered packets pile up in the sink across steps, which is why later checks look at
 * index 1.
 */
#include "engine/rtp/receiver_fec.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/rtp/rtp_header_parser.h"

namespace engine {
namespace {

constexpr uint8_t kRed = 116, kFec = 117, kMedia = 120;

class Sink : public RecoveredPacketReceiver {
 public:
  int32_t ReceiveRecoveredPacket(const RTPHeader& header, const uint8_t* payload, uint16_t length) override {
    delivered.push_back({header.header.sequenceNumber, header.header.payloadType, header.header.markerBit,
                         std::vector<uint8_t>(payload, payload + length)});
    return fail ? -1 : 0;
  }
  struct Packet {
    uint16_t seq;
    uint8_t pt;
    bool marker;
    std::vector<uint8_t> payload;
  };
  std::vector<Packet> delivered;
  bool fail = false;
};

std::vector<uint8_t> Rtp(uint8_t pt, uint16_t seq, bool marker, std::vector<uint8_t> payload) {
  std::vector<uint8_t> p = {0x80, static_cast<uint8_t>((marker ? 0x80 : 0) | pt), static_cast<uint8_t>(seq >> 8),
                            static_cast<uint8_t>(seq), 0, 0, 0x0B, 0xB8, 1, 2, 3, 4};
  p.insert(p.end(), payload.begin(), payload.end());
  return p;
}

// Passes the whole datagram but a length without the RTP header, which is the pairing
// AddReceivedFECPacket takes. The parser supplies the header length for that subtraction.
int32_t Add(ReceiverFEC& receiver, const std::vector<uint8_t>& datagram, bool* fec = nullptr) {
  RTPHeader header;
  RTPHeaderParser parser(datagram.data(), datagram.size());
  EXPECT_TRUE(parser.Parse(header));
  bool is_fec = false;
  const int32_t r = receiver.AddReceivedFECPacket(header, datagram.data(),
                                                  static_cast<uint16_t>(datagram.size() - header.header.headerLength), is_fec);
  if (fec) *fec = is_fec;
  return r;
}

TEST(ReceiverFEC, RedPacketsSplitAndCheckedAgainstTheirLength) {
  Sink sink;
  ReceiverFEC receiver(0, &sink);
  EXPECT_EQ(Add(receiver, Rtp(kRed, 1, true, {kMedia, 0xAA})), -1);  // no FEC payload type yet
  receiver.SetFecPayloadType(kFec);

  // A leading block header is 4 bytes: a follow-on bit with the payload type, a 14-bit timestamp
  // offset, and a 10-bit length. The offset crosses bytes, so 0x04 in the third byte is already
  // offset 1. A set high bit on the second block's type byte would announce a third.
  struct Case {
    const char* name;
    std::vector<uint8_t> red;
    int32_t result;
  } bad[] = {
      {"timestamp offset not 0", {0x80 | kMedia, 0x01, 0x00, 0x02, kFec, 1, 2}, -1},
      {"offset in third byte", {0x80 | kMedia, 0x00, 0x04, 0x02, kFec, 1, 2}, -1},
      {"third block announced", {0x80 | kMedia, 0x00, 0x00, 0x01, 0x80 | kFec, 1}, -1},
      {"first block longer than the packet", {0x80 | kMedia, 0x00, 0x00, 0x09, kFec, 1, 2, 3}, -1},
      {"two-block header cut short", {0x80 | kMedia, 0x00, 0x00}, -1},
  };
  for (const auto& c : bad) EXPECT_EQ(Add(receiver, Rtp(kRed, 2, false, c.red)), c.result) << c.name;
  EXPECT_EQ(receiver.ProcessReceivedFEC(), 0);
  EXPECT_TRUE(sink.delivered.empty());

  // One media block: delivered by the next processing with its own payload type, marker kept.
  bool fec = true;
  ASSERT_EQ(Add(receiver, Rtp(kRed, 3, true, {kMedia, 0xAA, 0xBB}), &fec), 0);
  EXPECT_FALSE(fec);
  ASSERT_EQ(receiver.ProcessReceivedFEC(), 0);
  ASSERT_EQ(sink.delivered.size(), 1u);
  EXPECT_EQ(sink.delivered[0].seq, 3);
  EXPECT_EQ(sink.delivered[0].pt, kMedia);
  EXPECT_TRUE(sink.delivered[0].marker);
  EXPECT_EQ(sink.delivered[0].payload, (std::vector<uint8_t>{0xAA, 0xBB}));

  // Two blocks: the media block of the stated length, then an FEC block.
  ASSERT_EQ(Add(receiver, Rtp(kRed, 4, false, {0x80 | kMedia, 0x00, 0x00, 0x02, kFec, 0x11, 0x22, 9, 9}), &fec), 0);
  EXPECT_TRUE(fec);
  ASSERT_EQ(receiver.ProcessReceivedFEC(), 0);
  ASSERT_EQ(sink.delivered.size(), 2u);
  EXPECT_EQ(sink.delivered[1].payload, (std::vector<uint8_t>{0x11, 0x22}));
}

TEST(ReceiverFEC, LostMediaRestoredAndDeliveredOnce) {
  Sink sink;
  ReceiverFEC receiver(0, &sink);
  receiver.SetFecPayloadType(kFec);
  // Two media packets and one FEC packet over both, built by the sender side.
  ForwardErrorCorrection sender(0);
  std::list<FecPacketRef> media;
  // Payloads are 15 and 16 bytes long and just the second has the marker, so restoring packet 11
  // must bring back its length and marker as well.
  for (uint16_t seq : {uint16_t{10}, uint16_t{11}}) {
    auto p = std::make_shared<FecPacket>();
    const auto bytes = Rtp(kMedia, seq, seq == 11, std::vector<uint8_t>(5 + seq, static_cast<uint8_t>(seq)));
    std::memcpy(p->data, bytes.data(), bytes.size());
    p->length = static_cast<uint16_t>(bytes.size());
    media.push_back(p);
  }
  std::list<FecPacketRef> fec_packets;
  ASSERT_EQ(sender.GenerateFEC(media, 255, 0, false, kFecMaskRandom, &fec_packets), 0);
  ASSERT_EQ(fec_packets.size(), 2u);
  // Media 10 arrives, media 11 is lost, the first FEC packet (covering both) arrives.
  std::vector<uint8_t> red = {kMedia};
  red.insert(red.end(), media.front()->data + 12, media.front()->data + media.front()->length);
  ASSERT_EQ(Add(receiver, Rtp(kRed, 10, false, red)), 0);
  // Packet 10 is delivered before the FEC packet comes in, yet the receiver must still hold it:
  // rebuilding 11 takes the XOR of the FEC packet with packet 10.
  ASSERT_EQ(receiver.ProcessReceivedFEC(), 0);
  std::vector<uint8_t> fec_red = {kFec};
  fec_red.insert(fec_red.end(), fec_packets.front()->data, fec_packets.front()->data + fec_packets.front()->length);
  ASSERT_EQ(Add(receiver, Rtp(kRed, 12, false, fec_red)), 0);
  ASSERT_EQ(receiver.ProcessReceivedFEC(), 0);
  ASSERT_EQ(sink.delivered.size(), 2u);
  EXPECT_EQ(sink.delivered[1].seq, 11);
  EXPECT_EQ(sink.delivered[1].pt, kMedia);
  EXPECT_TRUE(sink.delivered[1].marker);
  EXPECT_EQ(sink.delivered[1].payload, std::vector<uint8_t>(16, 11));
  // Another pass with no new input must not deliver the restored packet again.
  ASSERT_EQ(receiver.ProcessReceivedFEC(), 0);
  EXPECT_EQ(sink.delivered.size(), 2u);
}

}  // namespace
}  // namespace engine
