// Changing a sound file's password: the key block, the rounded-up enciphered data, removal
// giving the same bytes back deciphered, a wrong old password leaving the file byte for byte,
// and the status codes of files that are not plain PCM WAV.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <unistd.h>

#include "core/runtime/crypto.h"
#include "media/wave_file.h"
#include "platform/file.h"
#include "platform/kernel.h"

namespace media {
namespace {

std::vector<uint8_t> ReadAll(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}
void WriteAll(const std::string& path, const std::vector<uint8_t>& bytes) {
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
}
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

// A mono 8 kHz 16-bit file with `dataBytes` of data, as another program would write it.
std::vector<uint8_t> PlainWave(uint32_t dataBytes) {
  std::vector<uint8_t> b = {'R', 'I', 'F', 'F', 0, 0, 0, 0, 'W', 'A', 'V', 'E', 'f', 'm', 't', ' ', 16, 0, 0, 0,
                            1,   0,   1,   0,   0x40, 0x1F, 0, 0, 0x80, 0x3E, 0, 0, 2, 0, 16, 0, 'd', 'a', 't', 'a'};
  for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(dataBytes >> (8 * i)));
  for (uint32_t i = 0; i < dataBytes; ++i) b.push_back(static_cast<uint8_t>(i * 7 + 3));
  const uint32_t riff = static_cast<uint32_t>(b.size() - 8);
  for (int i = 0; i < 4; ++i) b[4 + i] = static_cast<uint8_t>(riff >> (8 * i));
  return b;
}

class WavePassword : public ::testing::Test {
 protected:
  WavePassword() : path(::testing::TempDir() + "media_pw_" + std::to_string(::getpid()) + ".wav") {}
  ~WavePassword() override { std::remove(path.c_str()); }
  std::string path;
};

TEST_F(WavePassword, SetAndRemoveRoundTrip) {
  const auto original = PlainWave(1001);
  WriteAll(path, original);
  ASSERT_EQ(WAVWriteFile("s3cret", path.c_str(), ""), 0);
  const auto locked = ReadAll(path);
  ASSERT_EQ(locked.size(), 44u + 1008u + 4114u);
  EXPECT_EQ(Le32(locked, 40), 1008u);
  EXPECT_EQ(Le32(locked, 4), 1044u);  // 44 + 1,008 - 8: the trailer is outside
  const size_t t = 44 + 1008;
  EXPECT_EQ(std::string(locked.begin() + t, locked.begin() + t + 4), "xVYR");
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(&locked[t + 8 + 9])), "1234567890");
  // The key block deciphers to the format text under the digest of the password.
  char key[kMD5TextSize];
  MD5BufferToHex(6, "s3cret", key);
  uint8_t block[8];
  ASSERT_EQ(BlowfishDecryptWithKey(32, 8, key, &locked[t + 8], block, BLOWFISH_MODE_CBC), 1);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(block), 8), "011F4010");
  // The data is one chain over 1,008 bytes (the original padded with zeros).
  std::vector<uint8_t> plain(1008);
  ASSERT_EQ(BlowfishDecryptWithKey(6, 1008, "s3cret", &locked[44], plain.data(), BLOWFISH_MODE_CBC), 1);
  EXPECT_TRUE(std::equal(original.begin() + 44, original.end(), plain.begin()));
  EXPECT_EQ(plain[1001], 0);

  // A wrong old password changes nothing.
  EXPECT_EQ(WAVWriteFile("", path.c_str(), "guess"), 501);
  EXPECT_EQ(ReadAll(path), locked);

  ASSERT_EQ(WAVWriteFile("", path.c_str(), "s3cret"), 0);
  const auto open = ReadAll(path);
  ASSERT_EQ(open.size(), 44u + 1008u + 4114u);
  EXPECT_TRUE(std::equal(plain.begin(), plain.end(), open.begin() + 44));
  for (int i = 0; i < 9; ++i) EXPECT_EQ(open[t + 8 + i], 0) << i;  // no key block any more
  SoundInfo info;
  ASSERT_EQ(WAVReadFile(path.c_str(), &info), 1);
  EXPECT_EQ(info.trailerPresent, 1);
  EXPECT_EQ(info.trailer[0], 0);
  EXPECT_NEAR(info.durationMs, 63.0f, 0.01f);
}

TEST_F(WavePassword, StatusCodesOfFilesItWillNotChange) {
  EXPECT_EQ(WAVWriteFile("x", (path + ".mp3").c_str(), ""), 502);
  EXPECT_EQ(WAVWriteFile("x", (path + ".missing.wav").c_str(), ""), 104);
  auto alaw = PlainWave(16);
  alaw[20] = 6;  // A-law, not PCM
  WriteAll(path, alaw);
  EXPECT_EQ(WAVWriteFile("x", path.c_str(), ""), 502);
  auto listed = PlainWave(16);
  listed[36] = 'L';  // a chunk other than "data" after the format
  WriteAll(path, listed);
  EXPECT_EQ(WAVWriteFile("x", path.c_str(), ""), 2);
  EXPECT_EQ(ReadAll(path), listed);
  WriteAll(path, std::vector<uint8_t>{'n', 'o', 't', ' ', 'a', ' ', 'w', 'a', 'v', 'e', ' ', '!'});
  EXPECT_EQ(WAVWriteFile("x", path.c_str(), ""), 2);
}

TEST(WaveHeader, EightKilohertzMonoFileHeader) {
  const std::string path = ::testing::TempDir() + "media_hdr_" + std::to_string(::getpid()) + ".wav";
  WriteAll(path, std::vector<uint8_t>(44 + 16000, 0));
  HANDLE h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  ASSERT_EQ(WAVFinishFile(nullptr, h, "", 1, 8000, 16), 1);
  CloseHandle(h);
  auto b = ReadAll(path);
  EXPECT_EQ(Le32(b, 4), 16036u);
  EXPECT_EQ(Le32(b, 28), 16000u);
  EXPECT_EQ(b[32], 2);
  EXPECT_EQ(Le32(b, 40), 16000u);
  WriteAll(path, std::vector<uint8_t>(44 + 384, 0));
  h = CreateFileA(path.c_str(), GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_EQ(WAVFinishFile(nullptr, h, "", 2, 96000, 16), 1);
  CloseHandle(h);
  b = ReadAll(path);
  EXPECT_EQ(Le32(b, 28), 384000u);
  std::remove(path.c_str());
}

}  // namespace
}  // namespace media
