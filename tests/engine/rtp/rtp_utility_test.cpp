// NTP and RTP time conversions, big-endian helpers, payload-name comparison, the rate
// meter's averaging window, and the process-wide SSRC registry.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <thread>
#include <vector>

#include "engine/rtp/rtp_utility.h"
#include "engine/rtp/ssrc_database.h"
#include "engine/system/clock_source.h"
#include "platform/random.h"
#include "rtp_test_support.h"

using namespace engine;
using namespace engine::test;

// Checks the time, byte-order and name helpers against values worked out by hand, the rate meter
// against a clock the test moves, and the SSRC registry through its public calls. The registry is
// shared by the whole process, so its tests pair GetSSRCDatabase with ReturnSSRCDatabase and hand
// back the SSRCs they took; otherwise those would stay in use for the tests that follow.
TEST(RtpUtility, NtpConversions) {
  EXPECT_EQ(12000u, NtpToRtp(1, 0x80000000u, 8000));
  EXPECT_EQ(2250u, NtpToMs(2, 0x40000000u));
  uint32_t secs, frac;
  FileTimeToNtp(kFileTimeTo1970 + 15000000ull, secs, frac);  // 1.5 s after 1970
  EXPECT_EQ(kNtpJan1970 + 1, secs);
  EXPECT_EQ(0x80000000u, frac);
  FakeRtpClock clock(2500);
  // The expected value comes from NtpToRtp, fed with the seconds and half second that 2500 ms
  // gives, so this checks that the two agree.
  EXPECT_EQ(NtpToRtp(FakeRtpClock::kBaseSeconds + 2, 0x80000000u, 16000), CurrentRtpTime(&clock, 16000));
}

TEST(RtpUtility, BigEndianAndNames) {
  uint8_t b[4] = {0};
  WriteBigEndian24(b, 0x12345678);
  EXPECT_EQ(0x34, b[0]);
  EXPECT_EQ(0x56, b[1]);
  EXPECT_EQ(0x78, b[2]);
  WriteBigEndian32(b, 0xA1B2C3D4);
  EXPECT_EQ(0xA1B2C3D4u, ReadBigEndian32(b));
  EXPECT_EQ(0xA1B2, ReadBigEndian16(b));
  EXPECT_TRUE(NameEquals("PCMU", "pcmu", 31));
  EXPECT_TRUE(NameEquals("red", "redx", 3));
  EXPECT_FALSE(NameEquals("red", "redx", 4));
}

TEST(RateMeter, AveragesTenIntervalsAndDiscardsStaleOnes) {
  FakeRtpClock clock(0);
  RateMeter meter(&clock);
  clock.now_ms = 50;
  meter.Update(1000);
  meter.Process();
  EXPECT_EQ(0u, meter.BitrateLast()) << "50 ms is too short an interval";
  clock.now_ms = 20000;
  meter.Process();
  EXPECT_EQ(0u, meter.BitrateLast()) << "an interval over 10 s is discarded";
  // Each round is 4 x 250 = 1000 bytes in 100 ms, so 8000 bits per 0.1 s gives 80000 bit/s and 4
  // packets give 40 per second.
  for (int i = 0; i < 10; ++i) {
    for (int k = 0; k < 4; ++k) meter.Update(250);
    clock.Advance(100);
    meter.Process();
  }
  EXPECT_EQ(80000u, meter.BitrateLast());
  EXPECT_EQ(40u, meter.PacketRate());
  clock.Advance(500);
  meter.Update(5000);
  // The running 500 ms are weighted against the last average, which counts as 1000 ms: (40000000 +
  // 80000000) / 1500 = 80000.
  EXPECT_EQ((5000u * 8000 + 80000u * 1000) / 1500, meter.BitrateNow());
}

TEST(SSRCDatabase, UniqueNonZeroAndRegistered) {
  SSRCDatabase* db = SSRCDatabase::GetSSRCDatabase();
  std::set<uint32_t> seen;
  for (int i = 0; i < 1000; ++i) {
    uint32_t s = db->CreateSSRC();
    EXPECT_NE(0u, s);
    EXPECT_NE(0xFFFFFFFFu, s);
    EXPECT_TRUE(seen.insert(s).second);
  }
  db->RegisterSSRC(0x12345678);
  EXPECT_TRUE(db->InUse(0x12345678));
  db->ReturnSSRC(0x12345678);
  EXPECT_FALSE(db->InUse(0x12345678));
  for (uint32_t s : seen) db->ReturnSSRC(s);
  SSRCDatabase::ReturnSSRCDatabase();
}

// Draws come from the platform's secure source; reserved values and SSRCs in use are
// drawn again.
TEST(SSRCDatabase, SkipsReservedAndUsedValuesOfTheSecureSource) {
  class Scripted : public platform::RandomSource {
   public:
    void Fill(void* buffer, size_t size) override {
      // One scripted value per call, at most four bytes of it; past the script a counter keeps the
      // draws distinct, so a redraw loop can end.
      uint32_t v = next < values.size() ? values[next++] : 0x0BADF00Du + static_cast<uint32_t>(next++);
      std::memcpy(buffer, &v, size < sizeof v ? size : sizeof v);
    }
    // 0 and 0xFFFFFFFF are passed over and 0x42 is handed out; the second call draws 0x42 again,
    // finds it in use and takes 0x43.
    std::vector<uint32_t> values{0, 0xFFFFFFFFu, 0x42, 0x42, 0x43};
    size_t next = 0;
  } scripted;
  platform::ScopedRandomOverride scope(&scripted);
  SSRCDatabase* db = SSRCDatabase::GetSSRCDatabase();
  EXPECT_EQ(0x42u, db->CreateSSRC());
  EXPECT_EQ(0x43u, db->CreateSSRC());
  db->ReturnSSRC(0x42);
  db->ReturnSSRC(0x43);
  SSRCDatabase::ReturnSSRCDatabase();
}

TEST(SSRCDatabase, RacingHoldersShareOneRegistry) {
  std::vector<std::thread> threads;
  std::vector<SSRCDatabase*> seen(8);
  // Held for the whole run, so the registry cannot be given up between two threads and every
  // pointer must equal keep.
  SSRCDatabase* keep = SSRCDatabase::GetSSRCDatabase();
  for (int i = 0; i < 8; ++i)
    threads.emplace_back([&seen, i] {
      seen[i] = SSRCDatabase::GetSSRCDatabase();
      seen[i]->ReturnSSRC(seen[i]->CreateSSRC());
      SSRCDatabase::ReturnSSRCDatabase();
    });
  for (auto& t : threads) t.join();
  for (SSRCDatabase* db : seen) EXPECT_EQ(keep, db);
  SSRCDatabase::ReturnSSRCDatabase();
}
