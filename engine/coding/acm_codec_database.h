// The fixed catalogue of the audio coding module: 23 codecs with their default descriptions,
// packet sizes, channel support and jitter-buffer decoder types, and validation of a caller's
// description with exact failure texts. Lookups never trace and never write outside the table.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/coding/codec_inst.h"

namespace engine {

struct CodecSettings {
  int32_t num_packet_sizes;
  int32_t packet_sizes[6];
  int32_t basic_coding_block;
  int32_t channel_support;
};

class ACMCodecDB {
 public:
  static constexpr int kNumCodecs = 23;
  static constexpr int kMaxNumCodecs = 50;
  // Rows of the catalogue that other code names directly.
  enum Row {
    kISAC = 0, kISACSWB = 1, kPCM16B = 2, kPCM16Bwb = 3, kPCM16Bswb32kHz = 4,
    kPCM16B_2ch = 5, kPCM16Bwb_2ch = 6, kPCM16Bswb32kHz_2ch = 7, kPCMU = 8, kPCMA = 9,
    kPCMU_2ch = 10, kPCMA_2ch = 11, kILBC = 12, kG722 = 13, kG722_2ch = 14, kG729 = 15,
    kOpus = 16, kCNNB = 17, kCNWB = 18, kCNSWB = 19, kCNFB = 20, kAVT = 21, kRED = 22
  };

  static int Codec(int index, CodecInst& out);
  static int CodecId(const char* name, int frequency, int channels);
  static int CodecFrequency(int index);
  static int BasicCodingBlock(int index);
  static const int32_t* NetEqDecoders();
  static int InstanceIndex(int index);
  static bool ValidPayloadType(int pt);
  static bool ValidISACRate(int rate);
  static bool ValidILBCRate(int rate, int packet_size);
  static int ReceiverCodecNumber(const CodecInst& codec, int& instance);
  static int CodecNumber(const CodecInst& codec, int& instance);
  static int CodecNumber(const CodecInst& codec, int& instance, char* message, size_t length);
  static const CodecSettings& Settings(int index);
  // The full 50-row table (23 codecs, the terminator, zeros), for callers that scan it.
  static const CodecInst* Table();
};

// Static catalogue access of the module, as the voice engine sees it.
namespace AudioCodingModule {
int NumberOfCodecs();
int Codec(int index, CodecInst& out);
int CodecByName(const char* name, CodecInst& out, int frequency, int channels);
bool ValidateCodec(const CodecInst& codec);
}  // namespace AudioCodingModule

}  // namespace engine
