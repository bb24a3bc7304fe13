// The coding module's iLBC wrapper: packets of one or two 20 or 30 ms frames by packet size,
// the rate switch between the two frame lengths while audio keeps coming, the codec's decoder
// reading what the wrapper sent, and trace lines that carry the wrapper's id.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <string>
#include <vector>

#include "engine/coding/acm_ilbc.h"
#include "engine/speech/ilbc/ilbc.h"
#include "engine/system/trace.h"

namespace engine {
namespace {

// Only packet size and rate replace the database row's values, and nothing here checks that they
// fit together. The trace test relies on this to hand the wrapper a 200-sample packet size that it
// must refuse.
ACMEncoderParams IlbcParams(int packet_size, int rate) {
  ACMEncoderParams p;
  EXPECT_EQ(ACMCodecDB::Codec(ACMCodecDB::kILBC, p.codec), 0);
  p.codec.pacsize = packet_size;
  p.codec.rate = rate;
  return p;
}

// 10 ms of a 440 Hz tone starting at sample `start`.
void AddBlock(ACMGenericCodec& wrapper, int start) {
  int16_t block[80];
  // The phase comes from the absolute sample position, so consecutive blocks join without a jump
  // as long as the caller moves start on by 80 each time.
  for (int i = 0; i < 80; ++i)
    block[i] = static_cast<int16_t>(6000 * std::sin(2 * M_PI * 440 * (start + i) / 8000.0));
  ASSERT_EQ(wrapper.Add10MsData(static_cast<uint32_t>(start), block, 80, 1), 0);
}

// Feeds 10 ms blocks until the wrapper gives a packet; its bytes (empty on failure).
std::vector<uint8_t> NextPacket(ACMGenericCodec& wrapper, int* position) {
  // Eight blocks are 80 ms, longer than the largest packet used here (480 samples, 60 ms), so
  // reaching the end means the encoder never completed one.
  for (int k = 0; k < 8; ++k) {
    AddBlock(wrapper, *position);
    *position += 80;
    uint8_t payload[ACMGenericCodec::kMaxPayloadBytes];
    int16_t length = 0;
    uint32_t timestamp = 0;
    EncodingType type;
    // A negative result ends the wait with an empty vector. A zero length only means that the
    // packet is still filling, so the loop adds another block.
    if (wrapper.Encode(payload, &length, &timestamp, &type) < 0) return {};
    if (length > 0) return std::vector<uint8_t>(payload, payload + length);
  }
  return {};
}

// The byte counts follow from rate and frame length: 15200 bit/s over 20 ms is 304 bits or 38
// bytes, and 13300 bit/s over 30 ms is 399 bits, rounded up to 50 bytes. Two-frame packets double
// these to 76 and 100.
struct PacketCase {
  int packet_size, rate, bytes, samples_decoded;
};

TEST(AcmIlbc, PacketSizeChoosesFrameLengthAndFrameCount) {
  const PacketCase cases[] = {{160, 15200, 38, 160}, {320, 15200, 76, 320}, {240, 13300, 50, 240}, {480, 13300, 100, 480}};
  for (const PacketCase& c : cases) {
    SCOPED_TRACE(c.packet_size);
    ACMILBC wrapper(ACMCodecDB::kILBC);
    ASSERT_EQ(wrapper.InitEncoder(IlbcParams(c.packet_size, c.rate), true), 0);
    IlbcDecoderInstance* decoder = nullptr;
    ASSERT_EQ(IlbcDecoderCreate(&decoder), 0);
    ASSERT_EQ(IlbcDecoderInitDefault(decoder), 0);
    int position = 0;
    for (int p = 0; p < 3; ++p) {
      const std::vector<uint8_t> packet = NextPacket(wrapper, &position);
      ASSERT_EQ(static_cast<int>(packet.size()), c.bytes);
      // The decoder takes 16-bit words, so the bytes are copied into an aligned array. It holds
      // 150 bytes, and the size check above has already limited the packet to 100 at most.
      int16_t words[75];
      std::memcpy(words, packet.data(), packet.size());
      int16_t out[720], type = 0;
      // The decoder is given just the packet and its length, not the frame length of the case, so
      // the sample count shows that it worked out the framing itself.
      EXPECT_EQ(IlbcDecode(decoder, words, static_cast<int16_t>(packet.size()), out, &type), c.samples_decoded);
    }
    EngineCodec_Free(decoder);
  }
}

// The new packet size keeps the number of frames, not the duration: 480 samples are two 30 ms
// frames, which become two 20 ms frames, or 320 samples. The last case sets the rate already in
// use and must change nothing.
struct SwitchCase {
  int packet_size, rate, new_rate, new_packet_size, bytes;
};

TEST(AcmIlbc, RateSwitchKeepsThePacketsFrameCountAndEncodingGoesOn) {
  const SwitchCase cases[] = {{240, 13300, 15200, 160, 38},
                              {480, 13300, 15200, 320, 76},
                              {160, 15200, 13300, 240, 50},
                              {320, 15200, 13300, 480, 100},
                              {240, 13300, 13300, 240, 50}};
  for (const SwitchCase& c : cases) {
    SCOPED_TRACE(std::to_string(c.packet_size) + " -> " + std::to_string(c.new_rate));
    ACMILBC wrapper(ACMCodecDB::kILBC);
    ASSERT_EQ(wrapper.InitEncoder(IlbcParams(c.packet_size, c.rate), true), 0);
    int position = 0;
    ASSERT_FALSE(NextPacket(wrapper, &position).empty());
    AddBlock(wrapper, position);  // audio buffered across the switch is coded, not lost
    position += 80;
    ASSERT_EQ(wrapper.SetBitRate(c.new_rate), 0);
    ACMEncoderParams now;
    ASSERT_EQ(wrapper.EncoderParams(&now), 0);
    EXPECT_EQ(now.codec.rate, c.new_rate);
    EXPECT_EQ(now.codec.pacsize, c.new_packet_size);
    // The first of these packets includes the block added before the switch, yet it must already
    // have the new size.
    for (int p = 0; p < 4; ++p) EXPECT_EQ(static_cast<int>(NextPacket(wrapper, &position).size()), c.bytes) << p;
    // A reset restarts the encoder with the switched parameters.
    ASSERT_EQ(wrapper.ResetEncoder(), 0);
    EXPECT_EQ(static_cast<int>(NextPacket(wrapper, &position).size()), c.bytes);
  }
}

TEST(AcmIlbc, OtherRatesAndAnUninitialisedEncoderAreRefused) {
  // This wrapper never sees InitEncoder, so even a rate that iLBC supports must be refused.
  ACMILBC fresh(ACMCodecDB::kILBC);
  EXPECT_EQ(fresh.SetBitRate(15200), -1);
  ACMILBC wrapper(ACMCodecDB::kILBC);
  ASSERT_EQ(wrapper.InitEncoder(IlbcParams(240, 13300), true), 0);
  // 13301 and 15199 lie right beside the two valid rates, which shows that the wrapper wants an
  // exact match and does not round to the nearest one.
  for (int32_t rate : {0, -1, 13301, 15199, 64000}) EXPECT_EQ(wrapper.SetBitRate(rate), -1) << rate;
  ACMEncoderParams now;
  // A refused rate must leave the encoder as it was: parameters unchanged, and the next packet
  // still one 30 ms frame of 50 bytes.
  ASSERT_EQ(wrapper.EncoderParams(&now), 0);
  EXPECT_EQ(now.codec.rate, 13300);
  EXPECT_EQ(now.codec.pacsize, 240);
  int position = 0;
  EXPECT_EQ(NextPacket(wrapper, &position).size(), 50u);
}

// Each line is copied by its given length, so the text can still be searched after tracing has
// been shut down.
struct Lines : TraceCallback {
  std::vector<std::string> lines;
  void Print(int32_t, const char* line, uint16_t length) override { lines.emplace_back(line, length); }
};

TEST(AcmIlbc, TraceLinesCarryTheWrappersId) {
  Lines lines;
  Trace::Create();
  Trace::SetLevelFilter(kTraceAll);
  Trace::SetTraceCallback(&lines);
  ACMILBC wrapper(ACMCodecDB::kILBC);
  // The id packs two numbers, 3 in the upper 16 bits and 5 in the lower, and the trace prints them
  // as separate columns.
  wrapper.SetUniqueID((3 << 16) | 5);
  EXPECT_EQ(wrapper.InitEncoder(IlbcParams(200, 13300), true), -1);
  ACMEncoderParams receive = IlbcParams(200, 13300);
  EXPECT_EQ(wrapper.InitDecoder(receive, true), -1);
  CodecFuncInst def;
  // This fails because the decoder was refused just above, so the order of the three calls matters
  // for the expected messages.
  EXPECT_EQ(wrapper.CodecDef(&def, receive.codec), -1);
  // The trace settings are global to the process, so the callback is detached before lines goes
  // out of scope and the filter is put back for later tests.
  Trace::SetTraceCallback(nullptr);
  Trace::SetLevelFilter(kTraceDefault);
  Trace::Release();
  const char* expected[] = {"InitEncoderSafe: error, codec number negative", "InternalInitDecoder: invalid processing block",
                            "CodeDef: decoder not initialized for ILBC"};
  for (const char* text : expected) {
    bool found = false;
    for (const std::string& line : lines.lines) {
      // The search does not stop at the first match: every line with the expected text must carry
      // the id.
      if (line.find(text) == std::string::npos) continue;
      found = true;
      EXPECT_NE(line.find("AUDIO CODING:    3     5;"), std::string::npos) << line;
    }
    EXPECT_TRUE(found) << text;
  }
}

}  // namespace
}  // namespace engine
