// Sound files: what we write is read by sox/soxi and Python's wave; what sox makes is read
// block by block with the samples sox itself decodes; hostile headers give clear refusals.
#include "engine/device/media_file_utility.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "engine/coding/g711.h"
#include "engine/system/trace.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

// An in-memory stream; looping streams can rewind.
class MemStream : public InStream, public OutStream {
 public:
  // The members are read and changed directly by the tests. A stream given bytes starts reading at
  // the first one; an empty one serves for writing.
  explicit MemStream(std::vector<uint8_t> bytes = {}, bool loop = false) : bytes(std::move(bytes)), loop(loop) {}
  // Gives fewer bytes than asked near the end and 0 once there, as a file does. pos must not lie
  // beyond the bytes, or the unsigned difference would turn huge.
  int Read(void* buf, int len) override {
    const int n = static_cast<int>(std::min<size_t>(static_cast<size_t>(len), bytes.size() - pos));
    std::memcpy(buf, bytes.data() + pos, static_cast<size_t>(n));
    pos += static_cast<size_t>(n);
    return n;
  }
  bool Write(const void* buf, int len) override {
    const auto* p = static_cast<const uint8_t*>(buf);
    // Overwrites from pos and grows the stream only when the end is passed, so a header can be
    // rewritten in place after a rewind.
    if (pos + static_cast<size_t>(len) > bytes.size()) bytes.resize(pos + static_cast<size_t>(len));
    std::memcpy(bytes.data() + pos, p, static_cast<size_t>(len));
    pos += static_cast<size_t>(len);
    return true;
  }
  int Rewind() override {
    // The refusal is how a reader learns that the sound is over; a looping stream goes back to its
    // first byte instead.
    if (!loop) return -1;
    pos = 0;
    return 0;
  }
  std::vector<uint8_t> bytes;
  // Reading and writing share this one position, so bytes just written are read back through a
  // second stream made from them.
  size_t pos = 0;
  bool loop;
};

std::vector<uint8_t> ReadFile(const std::string& path) {
  // A file that cannot be opened comes back as an empty vector, which the size checks of the
  // callers then catch.
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

void WriteFile(const std::string& path, const std::vector<uint8_t>& bytes) {
  // Replaces an existing file, and closes it on return, so it can be read straight away.
  std::ofstream f(path, std::ios::binary);
  f.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// Gathers the trace lines, so a test can tell for which reason a call failed and not just that it
// did.
class Lines : public TraceCallback {
 public:
  // The text is copied, since the pointer need not outlive the call.
  void Print(int32_t, const char* line, uint16_t) override { lines.emplace_back(line); }
  bool Has(const std::string& text) const {
    for (const auto& l : lines)
      if (l.find(text) != std::string::npos) return true;
    return false;
  }
  std::vector<std::string> lines;
};

// A RIFF file from chunks given as (tag, declared size, content).
struct Chunk {
  std::string tag;
  // Kept apart from the content's real length, so that a test can declare a size the file does not
  // hold.
  uint32_t size;
  std::vector<uint8_t> content;
};
std::vector<uint8_t> Riff(const std::vector<Chunk>& chunks, const char* riff = "RIFF", const char* wave = "WAVE") {
  std::vector<uint8_t> out(riff, riff + 4);
  // The size field of the RIFF header stays 0. Files built this way are accepted below, so the
  // reader does not depend on it.
  out.insert(out.end(), {0, 0, 0, 0});
  out.insert(out.end(), wave, wave + 4);
  for (const Chunk& c : chunks) {
    out.insert(out.end(), c.tag.begin(), c.tag.end());
    // Low byte first, as RIFF demands: 1600 is written as 40 06 00 00 in hex. No pad byte is added
    // after an odd chunk; the content must bring its own.
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(c.size >> (8 * i)));
    out.insert(out.end(), c.content.begin(), c.content.end());
  }
  return out;
}
// Gives the 16 bytes of a plain fmt chunk. The derived fields follow from the arguments even where
// these are absurd, so one bad value reaches the reader in an otherwise consistent header.
std::vector<uint8_t> Fmt(uint16_t tag, uint16_t channels, uint32_t rate, uint16_t bits) {
  // Bytes of one frame: 2 channels of 16 bits give 4.
  const uint16_t align = static_cast<uint16_t>(channels * bits / 8);
  // Unsigned, so it wraps without harm for the huge rate of the refusal test: 4000000000 * 2
  // becomes 3705032704.
  const uint32_t byteRate = rate * align;
  std::vector<uint8_t> f;
  // Appends the n low bytes of v, lowest first.
  auto put = [&](uint32_t v, int n) {
    for (int i = 0; i < n; ++i) f.push_back(static_cast<uint8_t>(v >> (8 * i)));
  };
  put(tag, 2);
  put(channels, 2);
  put(rate, 4);
  put(byteRate, 4);
  put(align, 2);
  put(bits, 2);
  return f;
}

// A packet size of 0 is enough for the WAV tests; the compressed and pre-encoded ones pass 160 or
// 240, which there choose between 20 and 30 ms frames.
CodecInst Codec(const char* name, int freq, int channels = 1, int pacsize = 0) {
  CodecInst c;
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = freq;
  c.channels = channels;
  c.pacsize = pacsize;
  return c;
}

TEST(WavWriting, HeaderCountsEverySampleByteAndToolsAgree) {
  ScratchDir dir;
  const std::string path = dir.File("l16.wav");
  std::unique_ptr<FileWrapper> out(FileWrapper::Create());
  ASSERT_EQ(0, out->OpenFile(path.c_str(), false, true));  // rewindable for the header
  ModuleFileUtility u(1);
  ASSERT_EQ(0, u.InitWavWriting(*out, Codec("L16", 16000)));
  // 1234 bytes are no whole number of 10 ms blocks of 320, so a header that counted blocks instead
  // of bytes would be wrong.
  std::vector<int8_t> data(1234);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<int8_t>(i * 7);
  ASSERT_EQ(1234, u.WriteWavData(*out, data.data(), 1234));
  // The sizes are known only now: the header written at the start is gone over again, which is why
  // the file was opened so that it can be rewound.
  ASSERT_EQ(0, u.RewriteRiffHeader(*out));
  // Closed before it is read, so that buffered bytes are in the file.
  out->CloseFile();

  const auto bytes = ReadFile(path);
  ASSERT_EQ(44u + 1234, bytes.size());
  // The sizes are little-endian: 0x04F6 = 1270 is 36 header bytes after that field plus 1234 of
  // data, and 0x04D2 is the 1234 themselves. 0x3E80 is 16000 Hz and 0x7D00 the 32000 bytes a
  // second.
  const uint8_t expected[44] = {'R', 'I', 'F', 'F', 0xF6, 0x04, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ',
                                16, 0, 0, 0, 1, 0, 1, 0, 0x80, 0x3E, 0, 0, 0x00, 0x7D, 0, 0,
                                2, 0, 16, 0, 'd', 'a', 't', 'a', 0xD2, 0x04, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(expected, expected + 44), std::vector<uint8_t>(bytes.begin(), bytes.begin() + 44));
  EXPECT_TRUE(std::equal(data.begin(), data.end(), reinterpret_cast<const int8_t*>(bytes.data() + 44)));
  const auto py = RunTool({"/usr/bin/python3", "-c",
                           "import wave,sys\nw=wave.open(sys.argv[1])\n"
                           "print(w.getnchannels(),w.getsampwidth(),w.getframerate(),w.getnframes())",
                           path});
  ASSERT_EQ(0, py.status);
  // 1234 bytes of 16-bit mono are 617 frames.
  EXPECT_EQ("1 2 16000 617\n", py.out);
  EXPECT_EQ("617\n", RunTool({"/usr/bin/soxi", "-s", path}).out);
}

TEST(WavWriting, G711FilesAreDescribedForSox) {
  ScratchDir dir;
  const struct {
    const char* codec;
    const char* encoding;
  } cases[] = {{"PCMU", "u-law"}, {"PCMA", "A-law"}};
  for (const auto& c : cases) {
    const std::string path = dir.File(std::string(c.codec) + ".wav");
    std::unique_ptr<FileWrapper> out(FileWrapper::Create());
    ASSERT_EQ(0, out->OpenFile(path.c_str(), false, true));
    ModuleFileUtility u(1);
    ASSERT_EQ(0, u.InitWavWriting(*out, Codec(c.codec, 8000)));
    // G.711 takes one byte a sample, so 800 bytes must be reported as 800 samples; their value
    // plays no part.
    std::vector<int8_t> data(800, 0x55);
    u.WriteWavData(*out, data.data(), 800);
    u.RewriteRiffHeader(*out);
    out->CloseFile();
    EXPECT_EQ(std::string(c.encoding) + "\n", RunTool({"/usr/bin/soxi", "-e", path}).out) << c.codec;
    EXPECT_EQ("800\n", RunTool({"/usr/bin/soxi", "-s", path}).out);
    EXPECT_EQ("8000\n", RunTool({"/usr/bin/soxi", "-r", path}).out);
  }
  ModuleFileUtility u(1);
  MemStream s;
  EXPECT_EQ(-1, u.InitWavWriting(s, Codec("ilbc", 8000, 1, 160)));  // a codec, but not for WAV
  EXPECT_EQ(-1, u.InitWavWriting(s, Codec("G7221", 16000)));
  // Raw PCM has no header to name its rate, and 44100 Hz is refused for it.
  EXPECT_EQ(-1, u.InitPCMWriting(s, 44100));
}

// Files sox makes, read block by block: the block count gives the duration, and the samples
// are those sox decodes from the same file.
TEST(WavReading, SoxFilesOfEveryRateChannelCountAndEncoding) {
  ScratchDir dir;
  const uint32_t rates[] = {8000, 16000, 32000, 44100, 48000};
  const struct {
    const char* encoding;
    int bits;
  } encodings[] = {{"signed-integer", 16}, {"u-law", 8}, {"a-law", 8}};
  for (uint32_t rate : rates) {
    for (int channels : {1, 2}) {
      for (const auto& e : encodings) {
        const std::string tag = std::to_string(rate) + "-" + std::to_string(channels) + "-" + e.encoding;
        SCOPED_TRACE(tag);
        const std::string wav = dir.File(tag + ".wav");
        const std::string raw = dir.File(tag + ".raw");
        ASSERT_EQ(0, RunTool({"/usr/bin/sox", "-n", "-r", std::to_string(rate), "-c", std::to_string(channels), "-e",
                              e.encoding, "-b", std::to_string(e.bits), wav, "synth", "1", "sine", "440", "sine",
                              "660", "vol", "0.6"})
                         .status);
        ASSERT_EQ(0, RunTool({"/usr/bin/sox", wav, "-t", "raw", "-e", "signed-integer", "-b", "16", raw}).status);
        const auto decoded = ReadFile(raw);
        // The samples of both channels alternate here, so frame f of channel c is ref[f * channels
        // + c].
        const int16_t* ref = reinterpret_cast<const int16_t*>(decoded.data());

        std::unique_ptr<FileWrapper> in(FileWrapper::Create());
        ASSERT_EQ(0, in->OpenFile(wav.c_str(), true));
        ModuleFileUtility u(1);
        ASSERT_EQ(0, u.InitWavReading(*in));
        CodecInst codec;
        ASSERT_EQ(0, u.codec_info(codec));
        EXPECT_EQ(channels, codec.channels);
        // Linear sound at 44.1 kHz is cut into blocks of 440 frames, which leaves 100 of the 44100
        // over. G.711 at that rate uses 441, and 100 blocks take the whole second.
        const uint32_t framesPerBlock = rate == 44100 && e.bits == 16 ? 440 : rate / 100;
        // For example 440 frames of 16-bit stereo: 440 * 2 * 16 / 8 = 1760 bytes.
        EXPECT_EQ(static_cast<int32_t>(framesPerBlock * channels * e.bits / 8), u.block_size());

        // The largest block for one channel is 480 frames of 16 bits, 960 bytes, so 2000 leave
        // room to spare.
        std::vector<int8_t> left(2000), right(2000), mono(2000);
        uint32_t blocks = 0;
        size_t frame = 0;
        bool samplesMatch = true;
        for (;;) {
          int32_t n;
          if (channels == 2) {
            // The stereo read splits the channels into two buffers. It is called only while the
            // reader is still reading; the mono read is left to report the end by its own result.
            n = u.reading() ? u.ReadWavDataAsStereo(*in, left.data(), right.data(), 2000) : 0;
          } else {
            n = u.ReadWavDataAsMono(*in, mono.data(), 2000);
          }
          if (n <= 0) break;
          ++blocks;
          // frame runs on over the blocks, so a block skipped or given twice puts the rest out of
          // step and fails the match.
          for (uint32_t i = 0; i < framesPerBlock; ++i, ++frame) {
            int16_t l, r = 0;
            if (e.bits == 16) {
              l = reinterpret_cast<const int16_t*>(channels == 2 ? left.data() : mono.data())[i];
              if (channels == 2) r = reinterpret_cast<const int16_t*>(right.data())[i];
            } else {
              // G.711 bytes are handed out still encoded, so the test decodes them itself before
              // comparing with sox.
              auto decode = [&](int8_t b) {
                return std::strcmp(e.encoding, "u-law") == 0 ? G711_MuLawToLinear(static_cast<uint8_t>(b))
                                                            : G711_ALawToLinear(static_cast<uint8_t>(b));
              };
              l = decode(channels == 2 ? left[i] : mono[i]);
              if (channels == 2) r = decode(right[i]);
            }
            if (l != ref[frame * channels] || (channels == 2 && r != ref[frame * channels + 1])) samplesMatch = false;
          }
        }
        EXPECT_TRUE(samplesMatch);
        // One second: 100 whole blocks (44.1 kHz PCM: 100 blocks of 440 frames, the rest of
        // a block is never delivered).
        EXPECT_EQ(100u, blocks);
        EXPECT_FALSE(u.reading());
      }
    }
  }
}

TEST(WavReading, StereoFilesMixDownToMonoRoundingUp) {
  std::vector<uint8_t> data;
  // Chosen for the rounding (l + r + 1) >> 1: 1 and 2 give 2, -1 and -2 give -1, 3 and -4 give 0.
  // The extreme pairs must stay 32767 and -32768, which a sum kept in 16 bits would spoil.
  const int16_t pairs[][2] = {{1, 2}, {-1, -2}, {32767, 32767}, {-32768, -32768}, {3, -4}};
  // 32 rounds of 5 pairs are 160 frames, two blocks of 10 ms at 8 kHz.
  for (int block = 0; block < 80 / 5 * 2; ++block)
    for (const auto& p : pairs)
      for (int16_t v : p) {
        data.push_back(static_cast<uint8_t>(v));
        data.push_back(static_cast<uint8_t>(v >> 8));
      }
  MemStream s(Riff({{"fmt ", 16, Fmt(1, 2, 8000, 16)}, {"data", static_cast<uint32_t>(data.size()), data}}));
  ModuleFileUtility u(1);
  ASSERT_EQ(0, u.InitWavReading(s));
  int16_t out[80];
  // The mono block needs 80 * 2 = 160 bytes. The refusal takes nothing from the stream, since the
  // next read still begins with the first pair.
  EXPECT_EQ(-1, u.ReadWavDataAsMono(s, reinterpret_cast<int8_t*>(out), 159));  // too short
  ASSERT_EQ(160, u.ReadWavDataAsMono(s, reinterpret_cast<int8_t*>(out), 160));
  EXPECT_EQ((std::vector<int16_t>{2, -1, 32767, -32768, 0}), std::vector<int16_t>(out, out + 5));
}

TEST(WavReading, PartialLastBlockEndsOrLoops) {
  std::vector<uint8_t> data(160 * 10 + 80, 1);  // 10.5 blocks at 8 kHz
  const auto file = Riff({{"fmt ", 16, Fmt(1, 1, 8000, 16)}, {"data", static_cast<uint32_t>(data.size()), data}});
  for (bool loop : {false, true}) {
    MemStream s(file, loop);
    ModuleFileUtility u(1);
    ASSERT_EQ(0, u.InitWavReading(s));
    int8_t buf[160];
    int blocks = 0;
    while (blocks < 25 && u.ReadWavDataAsMono(s, buf, 160) == 160) ++blocks;
    // The half block at the end is not delivered in either case. The bound of 25 in the loop above
    // is needed because a looping stream gives no end.
    EXPECT_EQ(loop ? 25 : 10, blocks) << loop;
    if (loop) {
      // The position starts from 0 again with each pass, so it tells the place in the file and not
      // the time played.
      EXPECT_EQ(50u, u.PlayoutPosition());  // restarted twice: 25 - 20 blocks
    }
  }
}

TEST(WavReading, DataShorterThanOneBlockPlaysNothingOfTheNextChunk) {
  // 100 bytes of sound (less than the 160 of 10 ms at 8 kHz), then another chunk, as a
  // recording with its trailer or a file with its tags after the sound has.
  const auto file = Riff({{"fmt ", 16, Fmt(1, 1, 8000, 16)},
                          {"data", 100, std::vector<uint8_t>(100, 1)},
                          {"LIST", 200, std::vector<uint8_t>(200, 0x7F)}});
  for (bool loop : {false, true}) {
    MemStream s(file, loop);
    ModuleFileUtility u(1);
    // The header is in order, so the start succeeds; the shortage shows at the first read.
    ASSERT_EQ(0, u.InitWavReading(s)) << loop;
    int8_t buf[160];
    // The end of the sound, looping or not; after it, no more reads.
    EXPECT_EQ(0, u.ReadWavDataAsMono(s, buf, 160)) << loop;
    // The first read gives 0 for the end and later ones a negative result. This holds for a
    // looping stream too, which with less than one block could otherwise rewind without end.
    EXPECT_GT(0, u.ReadWavDataAsMono(s, buf, 160)) << loop;
  }
}

TEST(WavReading, HostileHeadersAreRefused) {
  const std::vector<uint8_t> pcm(1600, 0);
  const auto fmt = Fmt(1, 1, 8000, 16);
  std::vector<uint8_t> longFmt = fmt;
  // The declared 19 bytes are the 16 known ones and 3 more, which the reader must skip along with
  // the pad byte to find the next chunk.
  longFmt.insert(longFmt.end(), {0xAA, 0xBB, 0xCC});  // 19 bytes: odd, with a pad byte
  longFmt.push_back(0);
  const struct {
    const char* name;
    std::vector<uint8_t> file;
    // The text is looked for within the trace lines, so each refusal must come from the check
    // meant for it and not from an earlier one.
    const char* error;  // null: accepted
  } cases[] = {
      {"too short", {'R', 'I', 'F', 'F', 0, 0}, "Not a wave file (too short)"},
      {"no RIFF", Riff({{"fmt ", 16, fmt}, {"data", 1600, pcm}}, "RIFX"), "Not a wave file (does not have RIFF)"},
      {"no WAVE", Riff({{"fmt ", 16, fmt}, {"data", 1600, pcm}}, "RIFF", "AVI "), "Not a wave file (does not have WAVE)"},
      {"short fmt chunk", Riff({{"fmt ", 10, std::vector<uint8_t>(fmt.begin(), fmt.begin() + 10)}, {"data", 1600, pcm}}),
       "fmt chunk of 10 bytes is too short"},
      {"data before fmt", Riff({{"data", 1600, pcm}, {"fmt ", 16, fmt}}), "Coding formatTag value=0 not supported!"},
      {"float samples", Riff({{"fmt ", 16, Fmt(3, 1, 8000, 32)}, {"data", 1600, pcm}}), "Coding formatTag value=3 not supported!"},
      {"three channels", Riff({{"fmt ", 16, Fmt(1, 3, 8000, 16)}, {"data", 1600, pcm}}), "nChannels value=3 not supported!"},
      {"24-bit", Riff({{"fmt ", 16, Fmt(1, 1, 8000, 24)}, {"data", 1600, pcm}}), "nBitsPerSample value=24 not supported!"},
      {"96 kHz PCM", Riff({{"fmt ", 16, Fmt(1, 1, 96000, 16)}, {"data", 1600, pcm}}), "Unsupported PCM frequency!"},
      {"50 Hz", Riff({{"fmt ", 16, Fmt(1, 1, 50, 16)}, {"data", 1600, pcm}}), "nSamplesPerSec value=50 not supported!"},
      {"huge mu-law rate", Riff({{"fmt ", 16, Fmt(7, 2, 4000000000u, 8)}, {"data", 1600, pcm}}),
       "nSamplesPerSec value=4000000000 not supported!"},
      {"chunk past the end", Riff({{"fmt ", 16, fmt}, {"LIST", 0x7FFFFFF0, {1, 2, 3}}}),
       "File corrupted, reached EOF (reading other)"},
      {"chunk of 4 GiB less one", Riff({{"fmt ", 16, fmt}, {"LIST", 0xFFFFFFFF, {}}, {"data", 1600, pcm}}),
       "File corrupted, reached EOF (reading other)"},
      {"no data chunk", Riff({{"fmt ", 16, fmt}}), "WAV file has no data chunk"},
      {"LIST between", Riff({{"fmt ", 16, fmt}, {"LIST", 4, {'I', 'N', 'F', 'O'}}, {"data", 1600, pcm}}), nullptr},
      {"odd chunk with pad", Riff({{"fmt ", 19, longFmt}, {"odd ", 3, {1, 2, 3, 0}}, {"data", 1600, pcm}}), nullptr},
      {"data past the end", Riff({{"fmt ", 16, fmt}, {"data", 0xFFFFFFFF, pcm}}), nullptr},
  };
  Lines lines;
  Trace::Create();
  Trace::SetLevelFilter(kTraceAll);
  // The trace keeps the address of lines, a local, so it is taken back after the loop, before
  // lines goes out of scope.
  Trace::SetTraceCallback(&lines);
  for (const auto& c : cases) {
    MemStream s(c.file);
    ModuleFileUtility u(1);
    // Cleared for each file, so a message of the one before cannot satisfy the check.
    lines.lines.clear();
    EXPECT_EQ(c.error ? -1 : 0, u.InitWavReading(s)) << c.name;
    if (c.error) {
      EXPECT_TRUE(lines.Has(c.error)) << c.name;
      continue;
    }
    int8_t buf[160];
    int blocks = 0;
    while (u.ReadWavDataAsMono(s, buf, 160) == 160) ++blocks;
    // 1600 bytes are 10 blocks of 160. A data chunk that declares far more than the file holds
    // still plays just what is there.
    EXPECT_EQ(10, blocks) << c.name;
  }
  Trace::SetTraceCallback(nullptr);
  Trace::SetLevelFilter(kTraceDefault);
  Trace::Release();
}

TEST(FileDuration, FromWhatTheFileHolds) {
  ScratchDir dir;
  ModuleFileUtility u(1);
  // The same 32000 bytes last 1000 ms as 16-bit sound at 16 kHz and 2000 ms at 8 kHz.
  WriteFile(dir.File("pcm16.raw"), std::vector<uint8_t>(32000));
  WriteFile(dir.File("pcm8.raw"), std::vector<uint8_t>(32000));
  // A 20 ms iLBC frame takes 38 bytes. The duration is reckoned from the full length, the 9 header
  // bytes included: 3809 * 20 / 38 gives 2004 ms, rounded down.
  std::vector<uint8_t> ilbc(3809);
  std::memcpy(ilbc.data(), "#!iLBC20\n", 9);
  WriteFile(dir.File("a.ilbc"), ilbc);
  // A frame length that iLBC does not have gives no duration.
  std::memcpy(ilbc.data(), "#!iLBC99\n", 9);
  WriteFile(dir.File("b.ilbc"), ilbc);
  // 800 Hz A-law: 800 bytes a second, below one byte per millisecond.
  WriteFile(dir.File("slow.wav"), Riff({{"fmt ", 16, Fmt(6, 1, 800, 8)}, {"data", 1600, std::vector<uint8_t>(1600)}}));
  // A LIST chunk before the data, and trailing bytes after it that are not audio.
  auto listed = Riff({{"fmt ", 16, Fmt(1, 1, 8000, 16)}, {"LIST", 100, std::vector<uint8_t>(100)},
                      {"data", 16000, std::vector<uint8_t>(16000)}});
  // 500 more zero bytes after the sound. The result must still be 16000 bytes at 16000 a second,
  // 1000 ms, so the data chunk's size counts and not the file's.
  listed.resize(listed.size() + 500);
  WriteFile(dir.File("listed.wav"), listed);
  const struct {
    const char* file;
    FileFormat format;
    int32_t ms;
  } cases[] = {{"pcm16.raw", kFilePcm16kHz, 1000}, {"pcm8.raw", kFilePcm8kHz, 2000},
               {"a.ilbc", kFileCompressed, 2004},   {"b.ilbc", kFileCompressed, -1},
               {"slow.wav", kFileWav, 2000},        {"listed.wav", kFileWav, 1000},
               {"pcm16.raw", kFilePreEncoded, -1},  {"pcm16.raw", kFileAvi, -1},
               {"missing.wav", kFileWav, -1},       {"pcm16.raw", kFileWav, -1}};
  for (const auto& c : cases) {
    // One utility object measures all the files in turn, so a failed measurement must not disturb
    // the next.
    EXPECT_EQ(c.ms, u.FileDuration(dir.File(c.file).c_str(), c.format)) << c.file;
  }
  EXPECT_EQ(-1, u.FileDuration(nullptr, kFileWav));
}

TEST(CompressedFiles, HeaderStartPointAndLooping) {
  std::vector<uint8_t> file = {'#', '!', 'i', 'L', 'B', 'C', '3', '0', '\n'};
  // Six 30 ms frames of 50 bytes, filled with their own number, so the first byte read tells which
  // frame it was.
  for (int frame = 0; frame < 6; ++frame) file.insert(file.end(), 50, static_cast<uint8_t>(frame));
  MemStream s(file, true);
  ModuleFileUtility u(1);
  ASSERT_EQ(0, u.InitCompressedReading(s, 60));
  int8_t buf[50];
  // A buffer one byte short is refused, and no frame is lost by it: the next read gives frame 3.
  EXPECT_EQ(-1, u.ReadCompressedData(s, buf, 49));
  ASSERT_EQ(50, u.ReadCompressedData(s, buf, 50));
  EXPECT_EQ(3, buf[0]);  // frames at 30, 60 and 90 ms were skipped
  // These two reads take frames 4 and 5, the last in the file.
  u.ReadCompressedData(s, buf, 50);
  u.ReadCompressedData(s, buf, 50);
  ASSERT_EQ(50, u.ReadCompressedData(s, buf, 50));  // past the end: back to the start point
  EXPECT_EQ(3, buf[0]);

  MemStream noNewline(std::vector<uint8_t>(100, 'x'));
  // Without a newline the header line has no end, and the file is refused.
  EXPECT_EQ(-1, u.InitCompressedReading(noNewline));
  MemStream other(std::vector<uint8_t>{'#', '!', 'A', 'M', 'R', '\n'});
  EXPECT_EQ(-1, u.InitCompressedReading(other));

  MemStream out;
  ModuleFileUtility w(1);
  // 200 samples are neither a 20 ms nor a 30 ms iLBC frame.
  EXPECT_EQ(-1, w.InitCompressedWriting(out, Codec("ilbc", 8000, 1, 200)));
  ASSERT_EQ(0, w.InitCompressedWriting(out, Codec("iLBC", 8000, 1, 160)));
  // 160 samples at 8 kHz are 20 ms, hence the 20 in the header. The name is matched without regard
  // to case.
  EXPECT_EQ("#!iLBC20\n", std::string(out.bytes.begin(), out.bytes.end()));
}

TEST(PreEncodedFiles, CodecByteMustMatchAndReadingLoops) {
  MemStream out;
  ModuleFileUtility w(1);
  ASSERT_EQ(0, w.InitPreEncodedWriting(out, Codec("ilbc", 8000, 1, 160)));
  const int8_t a[3] = {1, 2, 3}, b[2] = {4, 5};
  // The result counts the two length bytes in front of the data: 3 + 2 = 5.
  EXPECT_EQ(5, w.WritePreEncodedData(out, a, 3));
  EXPECT_EQ(4, w.WritePreEncodedData(out, b, 2));
  // One byte for the codec, then the records, each a 16-bit length with the low byte first and the
  // data after it.
  EXPECT_EQ((std::vector<uint8_t>{9, 3, 0, 1, 2, 3, 2, 0, 4, 5}), out.bytes);

  MemStream wrong(out.bytes);
  ModuleFileUtility r1(1);
  // The packet size is part of what the codec byte stands for, so the same codec with 30 ms
  // packets does not match.
  EXPECT_EQ(-1, r1.InitPreEncodedReading(wrong, Codec("ilbc", 8000, 1, 240)));

  MemStream in(out.bytes, true);
  ModuleFileUtility r(1);
  ASSERT_EQ(0, r.InitPreEncodedReading(in, Codec("ilbc", 8000, 1, 160)));
  int8_t buf[8];
  EXPECT_EQ(3, r.ReadPreEncodedData(in, buf, 8));
  EXPECT_EQ(-1, r.ReadPreEncodedData(in, buf, 1));  // a 2-byte record does not fit 1 byte
  // The failed read may have moved the stream, so it is set to the second record by hand: 1 codec
  // byte, 2 length bytes and 3 of data come before it.
  in.pos = 6;
  EXPECT_EQ(2, r.ReadPreEncodedData(in, buf, 8));
  // The rewind must step over the codec byte, or it would be taken for part of a length.
  EXPECT_EQ(3, r.ReadPreEncodedData(in, buf, 8));  // past the end: the first record again
  EXPECT_EQ(1, buf[0]);
}

TEST(PcmFiles, BlocksStopPointAndEnd) {
  std::vector<uint8_t> file(320 * 5 + 100);
  for (size_t i = 0; i < file.size(); ++i) file[i] = static_cast<uint8_t>(i / 320);
  MemStream s(file);
  ModuleFileUtility u(1);
  EXPECT_EQ(-1, u.InitPCMReading(s, 0, 0, 44100));
  // The start point of 10 ms skips the first 320 bytes of the file.
  ASSERT_EQ(0, u.InitPCMReading(s, 10, 0, 16000));
  int8_t buf[320];
  // Refused for lack of room, and without using up a block, as the count below shows.
  EXPECT_EQ(-1, u.ReadPCMData(s, buf, 319));
  int n = 0, blocks = 0;
  while ((n = u.ReadPCMData(s, buf, 320)) > 0) ++blocks;
  EXPECT_EQ(5, blocks);  // 4 whole blocks after the start point, then the 100-byte tail
  // Once the short tail is delivered the stream cannot be rewound, so reading ends.
  EXPECT_FALSE(u.reading());
}

}  // namespace
}  // namespace engine
