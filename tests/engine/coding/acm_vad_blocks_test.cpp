// How a codec wrapper cuts a frame into voice-detection blocks and what it sends for a
// silent first block: 40 ms frames are judged in two halves, longer ones as 30 ms and the
// rest, frames of up to 30 ms whole; with DTX only the first block turns into comfort noise.
#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "engine/coding/acm_generic_codec.h"

namespace engine {
namespace {

std::vector<int16_t> LoadSpeech() {
  std::ifstream file(std::string(VYR_SOURCE_DIR) + "/tests/engine/speech/ilbc/data/speech_8k.raw",
                     std::ios::binary);
  std::vector<int16_t> samples;
  uint8_t b[2];
  while (file.read(reinterpret_cast<char*>(b), 2))
    samples.push_back(static_cast<int16_t>(uint16_t(b[0]) | (uint16_t(b[1]) << 8)));
  return samples;
}

std::unique_ptr<ACMGenericCodec> Pcmu(int pacsize, bool dtx) {
  CodecInst c;
  EXPECT_EQ(ACMCodecDB::Codec(ACMCodecDB::kPCMU, c), 0);
  c.pacsize = pacsize;
  auto codec = CreateCodec(c);
  ACMEncoderParams params;
  params.codec = c;
  params.enable_dtx = dtx;
  params.enable_vad = true;
  params.vad_mode = 0;
  EXPECT_GE(codec->InitEncoder(params, true), 0);
  return codec;
}

TEST(AcmVadBlocks, FramesAreJudgedInTheirBlocks) {
  const std::vector<int16_t> voice = LoadSpeech();
  ASSERT_GT(voice.size(), 5600u) << "speech fixture missing";
  // Silence, then speech: the silent part is block 0 and the speech its own block.
  struct Case { int pacsize; int silent_blocks_10ms; int16_t labels[2]; EncodingType type; };
  const Case cases[] = {
      {320, 2, {0, 1}, kPassiveNormalEncoded},  // 40 ms: 20 + 20
      {480, 3, {0, 1}, kPassiveNormalEncoded},  // 60 ms: 30 + 30
      {160, 2, {0, 0}, kPassiveNormalEncoded},  // 20 ms: one block, all silent
  };
  for (const Case& c : cases) {
    auto codec = Pcmu(c.pacsize, false);
    const std::vector<int16_t> silence(80, 0);
    for (int k = 0; k < c.pacsize / 80; ++k) {
      const int16_t* block = k < c.silent_blocks_10ms ? silence.data() : &voice[1600 + 80 * k];
      ASSERT_EQ(codec->Add10MsData(80u * k, block, 80, 1), 0);
    }
    uint8_t payload[ACMGenericCodec::kMaxPayloadBytes];
    int16_t length = 0;
    uint32_t ts = 0;
    EncodingType type = kNoEncoding;
    ASSERT_EQ(codec->Encode(payload, &length, &ts, &type), c.pacsize);
    int16_t labels[6];
    codec->VadLabels(labels);
    EXPECT_EQ(labels[0], c.labels[0]) << c.pacsize;
    if (c.pacsize > 240) {
      EXPECT_EQ(labels[1], c.labels[1]) << c.pacsize;
    }
    EXPECT_EQ(type, c.type) << c.pacsize;
  }
}

TEST(AcmVadBlocks, DtxSendsOnlyTheSilentFirstBlockAsComfortNoise) {
  const std::vector<int16_t> voice = LoadSpeech();
  ASSERT_GT(voice.size(), 5600u) << "speech fixture missing";
  auto codec = Pcmu(480, true);  // 60 ms
  const std::vector<int16_t> silence(80, 0);
  for (int k = 0; k < 6; ++k)
    ASSERT_EQ(codec->Add10MsData(80u * k, k < 3 ? silence.data() : &voice[1600 + 80 * k], 80, 1), 0);
  uint8_t payload[ACMGenericCodec::kMaxPayloadBytes];
  int16_t length = 0;
  uint32_t ts = 0;
  EncodingType type = kNoEncoding;
  ASSERT_GT(codec->Encode(payload, &length, &ts, &type), 0);
  EXPECT_EQ(type, kPassiveDTXNB);
  EXPECT_EQ(ts, 0u);
  // The first 30 ms went out as comfort noise; the speech half waits for the next frame.
  EXPECT_EQ(codec->SamplesLeftToEncode(), 240);
  for (int k = 6; k < 9; ++k) ASSERT_EQ(codec->Add10MsData(80u * k, &voice[1600 + 80 * k], 80, 1), 0);
  ASSERT_EQ(codec->Encode(payload, &length, &ts, &type), 480);
  EXPECT_EQ(ts, 240u);
  EXPECT_EQ(type, kActiveNormalEncoded);
}

}  // namespace
}  // namespace engine
