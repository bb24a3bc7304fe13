// Telephone events between two engines: digits sent out of band (RFC 4733) and in band must
// be heard at the far end as the same digits, in order, found by a Goertzel filter bank.
#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "tests/engine/voice/call_support.h"
#include "tests/support/tone_power.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

// The digit sounding in one block (or -1): both strongest row and column tones must carry
// most of the block's energy.
int DetectDigit(const int16_t* x, int n, int rate) {
  static const double kLow[4] = {697, 770, 852, 941}, kHigh[4] = {1209, 1336, 1477, 1633};
  static const int kDigit[4][4] = {{1, 2, 3, 12}, {4, 5, 6, 13}, {7, 8, 9, 14}, {10, 0, 11, 15}};
  auto power = [&](double f) { return TonePower(x, static_cast<size_t>(n), f, rate); };
  double total = 0;
  for (int i = 0; i < n; ++i) total += static_cast<double>(x[i]) * x[i];
  if (total < n * 100.0 * 100.0) return -1;
  int lo = 0, hi = 0;
  double plo = 0, phi = 0;
  for (int i = 0; i < 4; ++i) {
    const double p1 = power(kLow[i]), p2 = power(kHigh[i]);
    if (p1 > plo) plo = p1, lo = i;
    if (p2 > phi) phi = p2, hi = i;
  }
  // Goertzel power of a pure tone is about (n/2)^2 * A^2 / 2 per tone; total is n * A^2 / 2.
  const double share = (plo + phi) * 2 / (n * total);
  return share > 0.6 ? kDigit[lo][hi] : -1;
}

class TelephoneEvents : public ::testing::TestWithParam<bool> {};

TEST_P(TelephoneEvents, DigitsAreHeardAtTheFarEndInOrder) {
  const bool out_of_band = GetParam();
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);

  const int digits[] = {1, 5, 11, 9};
  std::vector<int16_t> silence(160, 0);
  std::string trace_line;
  int next = 0;
  for (int k = 0; k < 300; ++k) {
    if (k % 50 == 10 && next < 4) {
      ASSERT_EQ(a.dtmf->SendTelephoneEvent(a.channel, digits[next++], out_of_band, 160, 10), 0);
    }
    a.device.Capture(silence.data(), 16000);
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); }));
    auto out = b.device.Playout(16000);
    clock.Advance(10);
    const int d = DetectDigit(out.data(), static_cast<int>(out.size()), 16000);
    const char c = d < 0 ? '-' : "0123456789*#ABCD"[d];
    trace_line.push_back(c);
  }
  // As a receiver's detector does, a digit counts once it has sounded for 40 ms.
  std::string digits_heard;
  for (size_t i = 0; i < trace_line.size();) {
    size_t j = i;
    while (j < trace_line.size() && trace_line[j] == trace_line[i]) ++j;
    if (trace_line[i] != '-' && j - i >= 4) digits_heard.push_back(trace_line[i]);
    i = j;
  }
  EXPECT_EQ(digits_heard, "15#9") << trace_line;
}

INSTANTIATE_TEST_SUITE_P(Modes, TelephoneEvents, ::testing::Values(true, false),
                         [](const auto& info) { return std::string(info.param ? "OutOfBand" : "InBand"); });

}  // namespace
}  // namespace engine::voe
