// rtpdump files byte for byte: the text line, the zero header and the records.
#include "engine/device/rtp_dump.h"

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <memory>
#include <vector>

#include "platform/time.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

// Each test makes a dump, feeds it packets under a manual clock and then reads the finished file
// back as raw bytes. The sizes follow one layout: 30 bytes of file header, then for each packet an
// 8-byte record header and the packet itself. A file is read only after the dump was stopped,
// restarted on another file or destroyed, so that its contents are complete.
std::vector<uint8_t> ReadFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

class RtpDumpTest : public ::testing::Test {
 protected:
  // The clock is installed globally, so TearDown has to take it out again before clock_ is
  // destroyed with the fixture.
  void SetUp() override { platform::SetClock(&clock_); }
  void TearDown() override { platform::SetClock(nullptr); }
  platform::ManualClock clock_{0xFFFFF000ull};  // near the 32-bit tick wrap
  ScratchDir dir_;
};

TEST_F(RtpDumpTest, RecordsArePrecededByTheirLengthsAndOffset) {
  std::unique_ptr<RtpDump> dump(RtpDump::CreateRtpDump());
  std::vector<uint8_t> rtp(172, 0x80);
  rtp[1] = 0;  // PCMU
  EXPECT_EQ(0, dump->DumpPacket(rtp.data(), 172));  // not started: ignored
  EXPECT_FALSE(dump->IsActive());
  const std::string path = dir_.File("call.rtp");
  ASSERT_EQ(0, dump->Start(path.c_str()));
  EXPECT_TRUE(dump->IsActive());
  clock_.AdvanceMs(1500);  // crosses the tick's wrap
  ASSERT_EQ(0, dump->DumpPacket(rtp.data(), 172));
  // The two refused calls must leave no trace in the file; the size check below allows for a
  // single record.
  EXPECT_EQ(-1, dump->DumpPacket(nullptr, 10));
  EXPECT_EQ(-1, dump->DumpPacket(rtp.data(), 0));
  ASSERT_EQ(0, dump->Stop());
  EXPECT_FALSE(dump->IsActive());

  const auto bytes = ReadFile(path);
  // 14 bytes of text line, 16 of zero header, 8 of record header and the 172-byte packet.
  ASSERT_EQ(14u + 16 + 8 + 172, bytes.size());
  EXPECT_EQ("#!rtpplay1.0 \n", std::string(bytes.begin(), bytes.begin() + 14));
  for (int i = 14; i < 30; ++i) ASSERT_EQ(0, bytes[i]);
  // Big-endian fields: 0x00B4 = 180 is the record with its own 8-byte header, 0x00AC = 172 the
  // packet alone, and 0x05DC = 1500 the milliseconds since Start.
  EXPECT_EQ((std::vector<uint8_t>{0x00, 0xB4, 0x00, 0xAC, 0x00, 0x00, 0x05, 0xDC}),
            std::vector<uint8_t>(bytes.begin() + 30, bytes.begin() + 38));
  EXPECT_TRUE(std::equal(rtp.begin(), rtp.end(), bytes.begin() + 38));
}

TEST_F(RtpDumpTest, RtcpPacketsHaveNoRtpLength) {
  // The table sits on both sides of each edge: 192 alone, and the range 200 to 207.
  const struct {
    uint8_t type;
    bool rtcp;
  } cases[] = {{192, true}, {199, false}, {200, true}, {201, true}, {207, true}, {208, false}, {0, false}};
  std::unique_ptr<RtpDump> dump(RtpDump::CreateRtpDump());
  const std::string path = dir_.File("mix.rtp");
  ASSERT_EQ(0, dump->Start(path.c_str()));
  for (const auto& c : cases) {
    const uint8_t packet[12] = {0x80, c.type};
    ASSERT_EQ(0, dump->DumpPacket(packet, sizeof packet));
  }
  dump->Stop();
  const auto bytes = ReadFile(path);
  ASSERT_EQ(30u + 7 * 20, bytes.size());
  for (size_t i = 0; i < 7; ++i) {
    const uint8_t* r = &bytes[30 + i * 20];
    // Low bytes of the two lengths: 8 + 12 = 20 for the record, then 12 for RTP or 0 for RTCP.
    EXPECT_EQ(20, r[1]);
    EXPECT_EQ(cases[i].rtcp ? 0 : 12, r[3]) << int{cases[i].type};
  }
}

TEST_F(RtpDumpTest, StartingAgainBeginsAFreshFile) {
  std::unique_ptr<RtpDump> dump(RtpDump::CreateRtpDump());
  const uint8_t packet[4] = {0x80, 0, 1, 2};
  ASSERT_EQ(0, dump->Start(dir_.File("a.rtp").c_str()));
  dump->DumpPacket(packet, 4);
  ASSERT_EQ(0, dump->Start(dir_.File("b.rtp").c_str()));
  clock_.AdvanceMs(20);
  dump->DumpPacket(packet, 4);
  dump->DumpPacket(packet, 4);
  ASSERT_EQ(0, dump->Start(dir_.File("b.rtp").c_str()));  // truncates
  // Destroying the dump without Stop must also finish the file.
  dump.reset();
  // a.rtp keeps its one record, 30 + 8 + 4 = 42 bytes, while b.rtp lost its two to the last Start.
  EXPECT_EQ(42u, ReadFile(dir_.File("a.rtp")).size());
  EXPECT_EQ(30u, ReadFile(dir_.File("b.rtp")).size());
  std::unique_ptr<RtpDump> other(RtpDump::CreateRtpDump());
  EXPECT_EQ(-1, other->Start(nullptr));
  EXPECT_EQ(-1, other->Start((dir_.path + "/no/such/dir/x.rtp").c_str()));
}

}  // namespace
}  // namespace engine
