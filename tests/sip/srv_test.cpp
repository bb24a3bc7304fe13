// SRV answers are ordered by numeric priority, then by weight.
#include <gtest/gtest.h>

#include "sip/sip_random.h"
#include "sip/sip_srv.h"

namespace {

uint32_t g_draw = 0;
void FixedDraw(void* buffer, size_t size) {
  auto* p = static_cast<uint8_t*>(buffer);
  for (size_t i = 0; i < size; ++i) p[i] = static_cast<uint8_t>(g_draw >> (8 * (i % 4)));
}

std::vector<std::string> Targets(const std::vector<SIPSRVRecord>& records) {
  std::vector<std::string> t;
  for (const auto& r : records) t.push_back(r.Target);
  return t;
}

}  // namespace

TEST(SIPSRV, PriorityIsNumericAndWeightsDrawWithinAPriority) {
  SIPSetRandomSource(&FixedDraw);
  struct Case {
    uint32_t draw;
    std::vector<std::string> expected;
  } cases[] = {
      // draw % 101 == 0: the zero-weight record wins its first draw.
      {0, {"p5", "p10-zero", "p10-heavy", "p20"}},
      // draw % 101 == 100: past the zero-weight record.
      {100, {"p5", "p10-heavy", "p10-zero", "p20"}},
  };
  for (const auto& c : cases) {
    g_draw = c.draw;
    std::vector<SIPSRVRecord> records = {
        {10, 100, 5060, "p10-heavy"}, {20, 0, 5060, "p20"}, {5, 10, 5060, "p5"}, {10, 0, 5060, "p10-zero"}};
    SIPOrderSRVRecords(records);
    EXPECT_EQ(Targets(records), c.expected) << c.draw;
  }
  SIPSetRandomSource(nullptr);
}
