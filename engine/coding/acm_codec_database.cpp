// The codec catalogue and its validation. The table is written once before any module exists
// and only read afterwards; failure texts are fixed because callers log and compare them.
#include "engine/coding/acm_codec_database.h"

#include <cstdio>
#include <cstring>

#include "engine/system/trace.h"
#include "platform/text.h"

namespace engine {
namespace {

// Dynamic payload numbers handed out in order to the rows that have no static type.
constexpr int kDynamicPayloadTypes[] = {105, 107, 108, 109, 111, 112, 113, 114,
                                        115, 116, 117, 121, 92,  91,  90,  89};

// A name longer than plname is cut to fit and always terminated, so later comparisons can treat it
// as a C string.
CodecInst Row(int pt, const char* name, int freq, int pac, int ch, int rate) {
  CodecInst c;
  c.pltype = pt;
  std::snprintf(c.plname, sizeof c.plname, "%s", name);
  c.plfreq = freq;
  c.pacsize = pac;
  c.channels = ch;
  c.rate = rate;
  return c;
}

// A row's position is its codec id: ACMCodecDB::Row, kSettings and kNetEqDecoders use the same
// order, so inserting or moving a row means changing all of them together.
struct Catalogue {
  CodecInst rows[ACMCodecDB::kMaxNumCodecs];
  bool isac[ACMCodecDB::kMaxNumCodecs] = {};  // rows that share the one iSAC instance
  Catalogue() {
    int next = 0;
    rows[0] = Row(103, "ISAC", 16000, 480, 1, 32000);
    rows[1] = Row(104, "ISAC", 32000, 960, 1, 56000);
    // Each next++ takes the following number from the list, so rows 2 to 7 get 105, 107, 108, 109,
    // 111 and 112. Adding a dynamic row between them shifts the default payload type of those
    // after it.
    rows[2] = Row(kDynamicPayloadTypes[next++], "L16", 8000, 80, 1, 128000);
    rows[3] = Row(kDynamicPayloadTypes[next++], "L16", 16000, 160, 1, 256000);
    rows[4] = Row(kDynamicPayloadTypes[next++], "L16", 32000, 320, 1, 512000);
    rows[5] = Row(kDynamicPayloadTypes[next++], "L16", 8000, 80, 2, 128000);
    rows[6] = Row(kDynamicPayloadTypes[next++], "L16", 16000, 160, 2, 256000);
    rows[7] = Row(kDynamicPayloadTypes[next++], "L16", 32000, 320, 2, 512000);
    rows[8] = Row(0, "PCMU", 8000, 160, 1, 64000);
    rows[9] = Row(8, "PCMA", 8000, 160, 1, 64000);
    rows[10] = Row(110, "PCMU", 8000, 160, 2, 64000);
    rows[11] = Row(118, "PCMA", 8000, 160, 2, 64000);
    rows[12] = Row(102, "ILBC", 8000, 240, 1, 13300);
    rows[13] = Row(9, "G722", 16000, 320, 1, 64000);
    rows[14] = Row(119, "G722", 16000, 320, 2, 64000);
    rows[15] = Row(18, "G729", 8000, 240, 1, 8000);
    rows[16] = Row(120, "opus", 48000, 960, 1, 32000);
    rows[17] = Row(13, "CN", 8000, 240, 1, 0);
    rows[18] = Row(98, "CN", 16000, 480, 1, 0);
    rows[19] = Row(99, "CN", 32000, 960, 1, 0);
    rows[20] = Row(100, "CN", 48000, 1440, 1, 0);
    rows[21] = Row(106, "telephone-event", 8000, 240, 1, 0);
    rows[22] = Row(127, "red", 8000, 0, 1, 0);
    // The terminator sits at index kNumCodecs, just past the last real codec. Lookups by name or
    // index stop before it; only a caller scanning Table() meets it.
    rows[23] = Row(-1, "Null", -1, -1, -1, -1);
    for (int i = 24; i < ACMCodecDB::kMaxNumCodecs; ++i) rows[i] = Row(0, "", 0, 0, 0, 0);
    // Flags rows 0 and 1, and lets InstanceIndex answer without comparing names.
    for (int i = 0; i < ACMCodecDB::kMaxNumCodecs; ++i) isac[i] = platform::EqualsNoCase(rows[i].plname, "isac");
  }
};

// The table is built on the first call, and the language makes that initialisation happen once
// even when several threads arrive together.
const Catalogue& Cat() {
  static const Catalogue catalogue;
  return catalogue;
}

// One entry per catalogue row, in the same order: number of packet sizes, the sizes in samples,
// basic coding block, channel support. Row 0 allows 480 or 960 samples, which at 16000 Hz is 30 or
// 60 ms. Each row's default packet size must appear in its list, or its unmodified description
// would fail CodecNumber. The last entry answers for out-of-range indexes.
const CodecSettings kSettings[ACMCodecDB::kNumCodecs + 1] = {
    {2, {480, 960}, 0, 1},
    {1, {960}, 0, 1},
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {4, {80, 160, 240, 320}, 0, 2},
    {4, {160, 320, 480, 640}, 0, 2},
    {2, {320, 640}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 2},
    {4, {160, 240, 320, 480}, 0, 1},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2},
    {6, {160, 320, 480, 640, 800, 960}, 0, 2},
    {6, {80, 160, 240, 320, 400, 480}, 0, 1},
    {1, {960}, 0, 2},
    {1, {240}, 240, 1},
    {1, {480}, 480, 1},
    {1, {960}, 960, 1},
    {1, {1440}, 1440, 1},
    {1, {240}, 240, 1},
    {1, {0}, 0, 1},
    {-1, {-1}, -1, -1},
};

// Decoder types by catalogue row, with one more entry for the terminator. The four CN rows share a
// single type.
const int32_t kNetEqDecoders[ACMCodecDB::kNumCodecs + 1] = {
    6, 7, 8, 9, 10, 12, 13, 14, 1, 2, 3, 4, 5, 15, 16, 21, 33, 19, 19, 19, 19, 18, 17, 41};

// Copies at most length - 1 characters and always terminates, so a short buffer is safe.
void WriteMessage(char* message, size_t length, const char* text) {
  // A zero length has to stop here, because length - 1 would otherwise wrap to a huge value and
  // defeat the limit below.
  if (message == nullptr || length == 0) return;
  size_t n = std::strlen(text);
  if (n > length - 1) n = length - 1;
  std::memcpy(message, text, n);
  message[n] = '\0';
}

}  // namespace

const CodecInst* ACMCodecDB::Table() { return Cat().rows; }

// The cast turns a negative index into a large number, so one comparison covers both ends: -1 and
// 23 both give the terminator's entry, whose packet size count is -1.
const CodecSettings& ACMCodecDB::Settings(int index) {
  unsigned i = static_cast<unsigned>(index);
  return kSettings[i < kNumCodecs ? i : kNumCodecs];
}

// An index outside 0..22 returns -1 and leaves out untouched.
int ACMCodecDB::Codec(int index, CodecInst& out) {
  if (static_cast<unsigned>(index) >= kNumCodecs) return -1;
  out = Cat().rows[index];
  return 0;
}

// The first matching row wins and a frequency of -1 matches any rate, so "L16" with -1 and one
// channel gives row 2, the 8000 Hz one. Channels have no such wildcard: "opus" with two channels
// is not found.
int ACMCodecDB::CodecId(const char* name, int frequency, int channels) {
  if (name == nullptr) return -1;
  for (int i = 0; i < kNumCodecs; ++i) {
    const CodecInst& row = Cat().rows[i];
    if (platform::EqualsNoCase(row.plname, name) && (frequency == -1 || row.plfreq == frequency) &&
        row.channels == channels) {
      return i;
    }
  }
  return -1;
}

int ACMCodecDB::CodecFrequency(int index) {
  return static_cast<unsigned>(index) >= kNumCodecs ? -1 : Cat().rows[index].plfreq;
}

int ACMCodecDB::BasicCodingBlock(int index) {
  return static_cast<unsigned>(index) >= kNumCodecs ? -1 : kSettings[index].basic_coding_block;
}

const int32_t* ACMCodecDB::NetEqDecoders() { return kNetEqDecoders; }

// Both iSAC rows map to 0; other values come back unchanged, out-of-range ones included.
int ACMCodecDB::InstanceIndex(int index) {
  return static_cast<unsigned>(index) < kNumCodecs && Cat().isac[index] ? 0 : index;
}

bool ACMCodecDB::ValidPayloadType(int pt) { return static_cast<unsigned>(pt) <= 127; }

bool ACMCodecDB::ValidISACRate(int rate) { return rate == -1 || (rate >= 10000 && rate <= 56000); }

// Each rate belongs to one frame length: 13300 to multiples of 30 ms (240 samples at 8000 Hz),
// 15200 to multiples of 20 ms (160). This narrows the four sizes kSettings allows, so 13300 with
// 160 samples is refused.
bool ACMCodecDB::ValidILBCRate(int rate, int packet_size) {
  if (rate == 13300) return packet_size == 240 || packet_size == 480;
  if (rate == 15200) return packet_size == 160 || packet_size == 320;
  return false;
}

// Looks up the row without checking payload type, packet size or rate. For an unknown codec the
// result is -1, and so is instance unless the name is iSAC.
int ACMCodecDB::ReceiverCodecNumber(const CodecInst& codec, int& instance) {
  int row = CodecId(codec.plname, codec.plfreq, codec.channels);
  instance = platform::EqualsNoCase(codec.plname, "ISAC") ? 0 : row;
  return row;
}

int ACMCodecDB::CodecNumber(const CodecInst& codec, int& instance) {
  return CodecNumber(codec, instance, nullptr, 0);
}

// Checks run in a fixed order and the first failure decides the code: -10 for name, frequency or
// channels, -30 payload type, -40 packet size, -50 rate. On success the result is the row, and
// message is not written.
int ACMCodecDB::CodecNumber(const CodecInst& codec, int& instance, char* message, size_t length) {
  char text[1000];
  int result;
  // The name is always terminated before use so an unterminated caller field cannot leak.
  char name[sizeof codec.plname + 1];
  std::memcpy(name, codec.plname, sizeof codec.plname);
  name[sizeof codec.plname] = '\0';
  int row = CodecId(name, codec.plfreq, codec.channels);
  if (row < 0) {
    result = -10;
  } else if (!ValidPayloadType(codec.pltype)) {
    // These two are accepted before the size and rate checks; "red" has a default packet size of
    // 0, which the test for sizes below 1 would reject.
    result = -30;
  } else if (platform::EqualsNoCase(name, "CN") || platform::EqualsNoCase(name, "red")) {
    instance = row;
    return row;
  } else {
    const CodecSettings& s = kSettings[row];
    bool size_ok = true;
    if (s.num_packet_sizes > 0) {
      size_ok = false;
      for (int i = 0; i < s.num_packet_sizes; ++i) size_ok |= s.packet_sizes[i] == codec.pacsize;
    }
    if (!size_ok || codec.pacsize < 1) {
      result = -40;
    } else {
      // Set before the rate is known, so a -50 result still leaves the row in instance, while the
      // earlier failures leave it alone.
      instance = row;
      bool rate_ok;
      if (platform::EqualsNoCase(name, "isac")) {
        rate_ok = ValidISACRate(codec.rate);
        if (rate_ok) instance = 0;
      } else if (platform::EqualsNoCase(name, "ilbc")) {
        rate_ok = ValidILBCRate(codec.rate, codec.pacsize);
      } else if (platform::EqualsNoCase(name, "opus")) {
        rate_ok = codec.rate >= 6000 && codec.rate <= 510000;
      } else {
        // Codecs without a rate range must give exactly the catalogue rate: PCMU at 64000 passes,
        // at 32000 it yields -50.
        rate_ok = codec.rate == Cat().rows[row].rate;
      }
      if (rate_ok) return row;
      result = -50;
    }
  }
  switch (result) {
    case -10:
      std::snprintf(text, sizeof text, "Call to ACMCodecDB::CodecNumber failed, Codec not found");
      break;
    case -30:
      std::snprintf(text, sizeof text,
                    "Call to ACMCodecDB::CodecNumber failed, payload number %d is out of range for %s",
                    codec.pltype, name);
      break;
    case -40:
      std::snprintf(text, sizeof text,
                    "Call to ACMCodecDB::CodecNumber failed, Packet size is out of range for %s", name);
      break;
    case -50:
      std::snprintf(text, sizeof text,
                    "Call to ACMCodecDB::CodecNumber failed, rate=%d is not a valid rate for %s",
                    codec.rate, name);
      break;
    default:
      std::snprintf(text, sizeof text,
                    "invalid codec parameters to be registered, ACMCodecDB::CodecNumber failed");
  }
  WriteMessage(message, length, text);
  return result;
}

namespace AudioCodingModule {

int NumberOfCodecs() { return ACMCodecDB::kNumCodecs; }

int Codec(int index, CodecInst& out) { return ACMCodecDB::Codec(static_cast<uint8_t>(index), out); }

// On failure the fields below are reset so that out cannot pass for a usable codec; channels is
// left as it was. On success out receives the row's complete default description.
int CodecByName(const char* name, CodecInst& out, int frequency, int channels) {
  int row = ACMCodecDB::CodecId(name, frequency, channels);
  if (row < 0) {
    out.pltype = -1;
    out.plname[0] = '\0';
    out.plfreq = 0;
    out.pacsize = 0;
    out.rate = 0;
    return -1;
  }
  return ACMCodecDB::Codec(row, out);
}

bool ValidateCodec(const CodecInst& codec) {
  char message[500];
  int instance = 0;
  if (ACMCodecDB::CodecNumber(codec, instance, message, sizeof message) < 0) {
    // The message can contain the caller's codec name, so it goes through "%s"; a percent sign in
    // it would otherwise be read as a format.
    Trace::Add(kTraceError, kTraceAudioCoding, -1, "%s", message);
    return false;
  }
  return true;
}

}  // namespace AudioCodingModule
}  // namespace engine
