// RTP wire format: parser acceptance and rejection, the extension map, and the
// demultiplexing test on the second byte.
#include <gtest/gtest.h>

#include <vector>

#include "engine/rtp/rtp_header_parser.h"

using namespace engine;

namespace {
// Builds raw RTP packets in memory and checks what the parser reads from them, without sockets or
// a clock. Tables of packets, each with a verdict and a few decoded fields, go through a fresh
// RTPHeaderParser into a fresh RTPHeader, so no row sees values left by another. Extension
// elements are decoded through a RtpHeaderExtensionMap passed to Parse, and the map's own id rules
// and length sums are checked separately at the end.
std::vector<uint8_t> Header(uint8_t b0, size_t total, uint8_t b1 = 0) {
  std::vector<uint8_t> p(total, 0);
  if (total > 0) p[0] = b0;
  if (total > 1) p[1] = b1;
  return p;
}
}  // namespace

TEST(RtpHeaderParser, AcceptsAndRejectsByLength) {
  // 0x83 means version 2 with three CSRCs, so the header needs 12 + 3 * 4 = 24 bytes: 20 are
  // refused and 24 pass with no payload left. 0x90 sets the extension bit, and 15 bytes leave 3
  // where the extension's own header takes 4.
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    bool ok;
    uint16_t header_length;
  } cases[] = {
      {"11 bytes", Header(0x80, 11), false, 0},
      {"version 1", Header(0x40, 12), false, 0},
      {"version 3", Header(0xC0, 12), false, 0},
      {"plain 12", Header(0x80, 12), true, 12},
      {"CC=3 in 20 bytes", Header(0x83, 20), false, 0},
      {"CC=3 in 24 bytes", Header(0x83, 24), true, 24},
      {"X without room", Header(0x90, 15), false, 0},
  };
  for (const auto& c : cases) {
    RTPHeader h;
    RTPHeaderParser parser(c.packet.data(), c.packet.size());
    EXPECT_EQ(c.ok, parser.Parse(h)) << c.name;
    if (c.ok) EXPECT_EQ(c.header_length, h.header.headerLength) << c.name;
  }
  RTPHeader h;
  EXPECT_FALSE(RTPHeaderParser(nullptr, 0).Parse(h));
}

TEST(RtpHeaderParser, FixedFieldsAndCsrcs) {
  // 0xA2 is version 2, padding bit set, two CSRCs; 0xE0 is the marker bit plus payload type 96.
  // The header ends at 12 + 2 * 4 = 20, and the last byte, 3, is the padding count.
  const uint8_t p[] = {0xA2, 0xE0, 0x12, 0x34, 0xDE, 0xAD, 0xBE, 0xEF, 0x01, 0x02, 0x03, 0x04,
                       0, 0, 0, 9, 0, 0, 0, 10, 0xAA, 0xBB, 0x00, 0x03};
  RTPHeader h;
  ASSERT_TRUE(RTPHeaderParser(p, sizeof p).Parse(h));
  EXPECT_TRUE(h.header.markerBit);
  EXPECT_EQ(96, h.header.payloadType);
  EXPECT_EQ(0x1234, h.header.sequenceNumber);
  EXPECT_EQ(0xDEADBEEFu, h.header.timestamp);
  EXPECT_EQ(0x01020304u, h.header.ssrc);
  ASSERT_EQ(2, h.header.numCSRCs);
  EXPECT_EQ(9u, h.header.arrOfCSRCs[0]);
  EXPECT_EQ(10u, h.header.arrOfCSRCs[1]);
  EXPECT_EQ(3, h.header.paddingLength);
  EXPECT_EQ(20, h.header.headerLength);
}

TEST(RtpHeaderParser, OneByteExtensionElements) {
  RtpHeaderExtensionMap with_tto, with_both, none;
  with_tto.Register(kRtpExtensionTransmissionTimeOffset, 1);
  with_both.Register(kRtpExtensionAudioLevel, 2);
  with_both.Register(kRtpExtensionTransmissionTimeOffset, 1);
  const std::vector<uint8_t> base = {0x90, 0, 0, 1, 0, 0, 0, 1, 0, 0, 0, 1};
  // Copies the 12-byte base, whose 0x90 sets the extension bit, so a row changes nothing but the
  // bytes after the fixed header.
  auto with = [&](std::vector<uint8_t> ext) {
    std::vector<uint8_t> p = base;
    p.insert(p.end(), ext.begin(), ext.end());
    return p;
  };
  // Element byte 0x12 is id 1 with length nibble 2, meaning three data bytes; FF FF FE
  // sign-extends to -2. The header length covers the whole extension even when nothing in it is
  // decoded: 12 + 4 + one word = 20, with two words 24.
  struct Case {
    const char* name;
    std::vector<uint8_t> packet;
    const RtpHeaderExtensionMap* map;
    bool ok;
    int32_t offset;
    uint16_t header_length;
  } cases[] = {
      {"tto -2", with({0xBE, 0xDE, 0, 1, 0x12, 0xFF, 0xFF, 0xFE}), &with_tto, true, -2, 20},
      {"tto unregistered", with({0xBE, 0xDE, 0, 1, 0x12, 0xFF, 0xFF, 0xFE}), &none, true, 0, 20},
      {"id 15 stops", with({0xBE, 0xDE, 0, 1, 0xF0, 0x12, 0x00, 0x05}), &with_tto, true, 0, 20},
      {"level then tto", with({0xBE, 0xDE, 0, 2, 0x20, 0x9E, 0x12, 0x00, 0x00, 0x07, 0, 0}), &with_both, true, 7, 24},
      {"other profile skipped", with({0x10, 0x00, 0, 1, 0x12, 0x00, 0x00, 0x07}), &with_tto, true, 0, 20},
      {"length past packet", with({0xBE, 0xDE, 0, 2, 0x12, 0x00, 0x00, 0x07}), &with_tto, false, 0, 0},
      {"element past extension", with({0xBE, 0xDE, 0, 1, 0x00, 0x00, 0x00, 0x1F, 1, 2, 3}), &with_tto, true, 0, 20},
      {"element length past ext", with({0xBE, 0xDE, 0, 1, 0x0F, 0x12, 0, 0}), &with_tto, true, 0, 20},
  };
  for (const auto& c : cases) {
    RTPHeader h;
    EXPECT_EQ(c.ok, RTPHeaderParser(c.packet.data(), c.packet.size()).Parse(h, c.map)) << c.name;
    if (!c.ok) continue;
    EXPECT_EQ(c.offset, h.extension.transmissionTimeOffset) << c.name;
    EXPECT_EQ(c.header_length, h.header.headerLength) << c.name;
  }
}

TEST(RtpHeaderParser, SecondByteTellsRtcpFromRtp) {
  for (int b = 0; b < 256; ++b) {
    uint8_t p[12] = {0x80, static_cast<uint8_t>(b)};
    // These are the values a marked RTP packet of payload type 64, 67 or 72 to 79 would show, for
    // example 128 + 72 = 200.
    bool expected = b == 192 || b == 195 || (b >= 200 && b <= 207);
    EXPECT_EQ(expected, RTPHeaderParser(p, sizeof p).RTCP()) << b;
  }
}

TEST(RtpHeaderExtensionMap, RegistrationRulesAndLayout) {
  RtpHeaderExtensionMap map;
  // In the one-byte form id 0 is padding and 15 is reserved, so neither can name an extension.
  EXPECT_EQ(-1, map.Register(kRtpExtensionTransmissionTimeOffset, 15));
  EXPECT_EQ(-1, map.Register(kRtpExtensionTransmissionTimeOffset, 0));
  EXPECT_EQ(0, map.Register(kRtpExtensionAudioLevel, 2));
  EXPECT_EQ(-1, map.Register(kRtpExtensionTransmissionTimeOffset, 2));
  EXPECT_EQ(0, map.Register(kRtpExtensionTransmissionTimeOffset, 5));
  // The registered audio level adds nothing to these sums: the time offset block starts right
  // after the 4-byte extension header and takes 4 bytes itself, 8 in total. Once it is
  // deregistered the total is 0, although the level is still in the map.
  EXPECT_EQ(8, map.GetTotalLengthInBytes());
  EXPECT_EQ(4, map.GetLengthUntilBlockStartInBytes(kRtpExtensionTransmissionTimeOffset));
  EXPECT_EQ(kRtpExtensionAudioLevel, map.First());
  EXPECT_EQ(kRtpExtensionTransmissionTimeOffset, map.Next(kRtpExtensionAudioLevel));
  EXPECT_EQ(kRtpExtensionNone, map.Next(kRtpExtensionTransmissionTimeOffset));
  EXPECT_EQ(0, map.Deregister(kRtpExtensionTransmissionTimeOffset));
  // Removing an extension that is already gone still succeeds.
  EXPECT_EQ(0, map.Deregister(kRtpExtensionTransmissionTimeOffset));
  EXPECT_EQ(0, map.GetTotalLengthInBytes());
}
