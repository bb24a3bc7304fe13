// Any bytes as a sound file: the WAV, iLBC and pre-encoded readers must refuse or read them,
// never read or write outside their buffers, and never loop without end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/device/media_file_utility.h"

namespace {

class Bytes : public engine::InStream {
 public:
  Bytes(const uint8_t* d, size_t n, bool loop) : d_(d), n_(n), loop_(loop) {}
  int Read(void* buf, int len) override {
    const size_t k = len < 0 ? 0 : std::min(static_cast<size_t>(len), n_ - pos_);
    std::memcpy(buf, d_ + pos_, k);
    pos_ += k;
    return static_cast<int>(k);
  }
  int Rewind() override {
    if (!loop_) return -1;
    pos_ = 0;
    return 0;
  }

 private:
  const uint8_t* d_;
  size_t n_;
  size_t pos_ = 0;
  bool loop_;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t mode = data[0];
  const bool loop = mode & 1;
  const uint32_t start = (mode & 2) ? 30 : 0;
  const uint32_t stop = (mode & 4) ? 200 : 0;
  Bytes in(data + 1, size - 1, loop);
  std::vector<int8_t> a(4000), b(4000);
  // Enough reads to cross the end of the data and a loop or two.
  constexpr int kReads = 64;
  switch ((mode >> 3) & 3) {
    case 0: {
      engine::ModuleFileUtility u(0);
      if (u.InitWavReading(in, start, stop) != 0) break;
      for (int i = 0; i < kReads; ++i) {
        const int n = (mode & 0x20) ? u.ReadWavDataAsStereo(in, a.data(), b.data(), 2000)
                                    : u.ReadWavDataAsMono(in, a.data(), 4000);
        if (n <= 0) break;
      }
      break;
    }
    case 1: {
      engine::ModuleFileUtility u(0);
      if (u.InitCompressedReading(in, start, stop) != 0) break;
      for (int i = 0; i < kReads && u.ReadCompressedData(in, a.data(), 4000) > 0; ++i) {
      }
      break;
    }
    case 2: {
      engine::ModuleFileUtility u(0);
      engine::CodecInst c;
      std::strcpy(c.plname, "ilbc");
      c.pacsize = 160;
      if (u.InitPreEncodedReading(in, c) != 0) break;
      for (int i = 0; i < kReads && u.ReadPreEncodedData(in, a.data(), 4000) > 0; ++i) {
      }
      break;
    }
    default: {
      engine::ModuleFileUtility u(0);
      if (u.InitPCMReading(in, start, stop, 8000) != 0) break;
      for (int i = 0; i < kReads && u.ReadPCMData(in, a.data(), 4000) > 0; ++i) {
      }
      break;
    }
  }
  return 0;
}
