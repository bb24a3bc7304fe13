// Helpers shared by the iLBC tests: the committed speech fixture, encoder/decoder handles
// that free themselves, and a segmental SNR measure.
#pragma once

#include <cmath>
#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "engine/speech/ilbc/ilbc.h"
#include "engine/speech/ilbc/ilbc_internal.h"

namespace engine::ilbc_test {

// 9.6 s of synthetic speech (two voices), raw signed 16-bit little-endian at 8 kHz.
inline std::vector<int16_t> LoadSpeech() {
  std::ifstream file(std::string(VYR_TEST_DATA_DIR) + "/speech_8k.raw", std::ios::binary);
  std::vector<int16_t> samples;
  uint8_t bytes[2];
  while (file.read(reinterpret_cast<char*>(bytes), 2))
    samples.push_back(static_cast<int16_t>(uint16_t(bytes[0]) | (uint16_t(bytes[1]) << 8)));
  return samples;
}

struct Encoder {
  IlbcEncoderInstance* instance = nullptr;
  explicit Encoder(int16_t mode) {
    IlbcEncoderCreate(&instance);
    IlbcEncoderInit(instance, mode);
  }
  ~Encoder() { EngineCodec_Free(instance); }
  Encoder(const Encoder&) = delete;
  Encoder& operator=(const Encoder&) = delete;
};

struct Decoder {
  IlbcDecoderInstance* instance = nullptr;
  explicit Decoder(int16_t mode) {
    IlbcDecoderCreate(&instance);
    IlbcDecoderInit(instance, mode);
  }
  ~Decoder() { EngineCodec_Free(instance); }
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
};

// Encodes the whole signal frame by frame; returns the frames as byte strings.
inline std::vector<std::vector<uint8_t>> EncodeAll(int16_t mode, const std::vector<int16_t>& speech) {
  Encoder encoder(mode);
  const size_t block = mode == 20 ? 160 : 240;
  std::vector<std::vector<uint8_t>> frames;
  for (size_t p = 0; p + block <= speech.size(); p += block) {
    int16_t words[25];
    int bytes = IlbcEncode(encoder.instance, &speech[p], int16_t(block), words);
    const uint8_t* b = reinterpret_cast<const uint8_t*>(words);
    frames.emplace_back(b, b + bytes);
  }
  return frames;
}

// Mean over active frames of the per-frame SNR in dB, each clamped to [-10, 35] dB;
// `delay` aligns the decoded signal with the reference.
inline double SegmentalSnr(const std::vector<int16_t>& reference, const std::vector<int16_t>& decoded,
                           size_t delay, size_t frame) {
  double sum = 0;
  int count = 0;
  for (size_t p = frame; p + frame + delay <= decoded.size() && p + frame <= reference.size(); p += frame) {
    double signal = 0, noise = 0;
    for (size_t i = 0; i < frame; ++i) {
      double x = reference[p + i];
      double y = decoded[p + i + delay];
      signal += x * x;
      noise += (x - y) * (x - y);
    }
    if (signal < double(frame) * 1e4) continue;  // skip pauses (below about 40 dB under full scale)
    double snr = 10.0 * std::log10(signal / (noise + 1.0));
    sum += std::fmin(35.0, std::fmax(-10.0, snr));
    ++count;
  }
  return count ? sum / count : 0.0;
}

}  // namespace engine::ilbc_test
