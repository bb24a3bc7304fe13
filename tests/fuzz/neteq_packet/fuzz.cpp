// Feeds arbitrary RTP payloads (payload type, timestamp step and bytes taken from the input)
// into a jitter buffer set up like a receiving channel, pulling output between packets.
#include <cstddef>
#include <cstdint>

#include "engine/coding/acm_codec_database.h"
#include "engine/coding/g711.h"
#include "engine/coding/g722.h"
#include "engine/coding/opus_glue.h"
#include "engine/coding/neteq.h"

using namespace engine;

// The rate is narrowed to an unsigned 16-bit field, so it must not exceed 65535. Entries without a
// decoder object leave state null.
static CodecFuncInst Def(int type, int pt, int rate, NetEqDecodeFn fn, void* state = nullptr) {
  CodecFuncInst d;
  d.state = state;
  d.codec = type;
  d.payload_type = static_cast<int16_t>(pt);
  d.sample_rate = static_cast<uint16_t>(rate);
  d.decode = fn;
  return d;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  NetEq n;
  n.AssignBuffer(ACMCodecDB::NetEqDecoders(), 23);
  n.Init(8000);
  n.CodecDbAdd(Def(kDecoderCNG, 13, 8000, nullptr));
  n.CodecDbAdd(Def(kDecoderCNG, 98, 16000, nullptr));
  n.CodecDbAdd(Def(kDecoderRED, 127, 8000, nullptr));
  n.CodecDbAdd(Def(kDecoderAVT, 106, 8000, nullptr));
  n.CodecDbAdd(Def(kDecoderPCMu, 0, 8000, G711_DecodeU));
  n.CodecDbAdd(Def(kDecoderPCMa, 8, 8000, G711_DecodeA));
  n.CodecDbAdd(Def(kDecoderPCM16Bwb, 107, 16000, PCM16B_Decode));
  n.CodecDbAdd(Def(kDecoderG729, 18, 8000, nullptr));
  G722State g722;
  G722_Init(&g722);
  n.CodecDbAdd(Def(kDecoderG722, 9, 16000, G722_Decode, &g722));
  // Created on the first input and kept for later ones, so the init call below must run each time
  // to stop one input's decoder state reaching the next.
  static OpusDecRecord* opus = [] {
    OpusDecRecord* r = nullptr;
    OpusGlue_DecoderCreate(&r, 1);
    return r;
  }();
  OpusGlue_DecoderInit(opus);
  n.CodecDbAdd(Def(kDecoderOpus, 120, 32000, OpusGlue_Decode, opus));
  // Records: [pt][ts step hi][ts step lo][len hi][len lo][payload...]
  size_t pos = 0;
  uint32_t ts = 0;
  uint16_t seq = 0;
  int16_t out[320];
  int16_t len;
  while (pos + 5 <= size) {
    NetEqRtpInfo rtp;
    // The mask gives 0 to 127, so numbers that were not registered above reach the buffer too.
    rtp.payload_type = data[pos] & 0x7F;
    // The step is unsigned and scaled by 8: bytes 0x00 0x14 give 20 * 8 = 160. The sum wraps
    // modulo 2^32.
    ts += (static_cast<uint32_t>(data[pos + 1]) << 8 | data[pos + 2]) * 8;
    size_t plen = static_cast<size_t>(data[pos + 3]) << 8 | data[pos + 4];
    pos += 5;
    // A length beyond the input is cut to what remains, possibly zero, so pos never passes size.
    if (plen > size - pos) plen = size - pos;
    rtp.timestamp = ts;
    rtp.sequence_number = seq++;
    rtp.ssrc = 1;
    n.RecIn(rtp, data + pos, static_cast<int>(plen), 0);
    pos += plen;
    // The low two bits of the last byte consumed choose 0 to 3 pulls; with an empty payload that
    // is the low length byte.
    for (int i = 0; i < (data[pos - 1 < size ? pos - 1 : 0] & 3); ++i) n.RecOut(out, &len);
  }
  // Runs even when the input held no complete record, so output is also pulled from a buffer that
  // received nothing.
  for (int i = 0; i < 5; ++i) n.RecOut(out, &len);
  NetEqNetworkStatistics st;
  n.GetNetworkStatistics(&st);
  return 0;
}
