// One-way iSAC calls on 127.0.0.1: the send side's coding module encodes 30 ms iSAC packets at
// 16 and 32 kHz that the RTP module sends through a real UDP transport; the receive side's
// coding module plays them out 10 ms at a time.
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "tests/engine/coding/loopback_channels.h"
#include "tests/support/udp_ports.h"

namespace engine {
namespace {

using loopback::ManualClock;
using loopback::ReceiveChannel;
using loopback::SendChannel;
using vyr::test::FreeEvenPort;

std::vector<int16_t> Speech16k() {
  std::ifstream in(std::string(VYR_SOURCE_DIR) + "/tests/engine/voice/data/speech16k.raw", std::ios::binary);
  std::vector<char> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  std::vector<int16_t> s(bytes.size() / 2);
  for (size_t i = 0; i < s.size(); ++i) {
    // Going through uint8_t stops a low byte of 0x80 or more from being sign-extended over the
    // high byte: bytes FF 00 give 255, not -1. The explicit shift makes the result independent of
    // the host's byte order.
    s[i] = static_cast<int16_t>(static_cast<uint8_t>(bytes[2 * i]) | (static_cast<uint8_t>(bytes[2 * i + 1]) << 8));
  }
  return s;
}

TEST(AcmIsacLoopback, CallsCarryIsacAtBothRates) {
  const auto speech = Speech16k();
  // A file that cannot be opened gives an empty vector, which stops the test here before any
  // sample is indexed.
  ASSERT_GT(speech.size(), 48000u);
  for (int row : {ACMCodecDB::kISAC, ACMCodecDB::kISACSWB}) {
    SCOPED_TRACE(row);
    ManualClock clock;
    CodecInst codec;
    ASSERT_EQ(ACMCodecDB::Codec(row, codec), 0);
    const int khz = codec.plfreq / 1000;
    SendChannel tx(&clock, codec);
    ReceiveChannel rx(&clock, codec);
    const uint16_t rx_port = FreeEvenPort();
    ASSERT_EQ(0, rx.udp->InitializeReceiveSockets(&rx, rx_port, "127.0.0.1"));
    // The receiver is bound and reading before the sender gets its destination, so the first
    // datagram already has a listener.
    ASSERT_EQ(0, rx.udp->StartReceiving(8));
    const uint16_t tx_port = FreeEvenPort();
    ASSERT_EQ(0, tx.udp->InitializeReceiveSockets(&tx, tx_port, "127.0.0.1"));
    ASSERT_EQ(0, tx.udp->InitializeSendSockets("127.0.0.1", rx_port));

    double energy = 0;
    int expands = 0;
    const int blocks = 150;  // 1.5 s
    for (int k = 0; k < blocks; ++k) {
      AudioFrame f;
      f.sample_rate_hz = codec.plfreq;
      f.samples_per_channel = khz * 10;
      f.num_channels = 1;
      f.timestamp = static_cast<uint32_t>(khz * 10 * k);
      // The fixture is 16 kHz, so at 32 kHz each sample is used twice: indices 0, 1, 2, 3 read
      // samples 0, 0, 1, 1.
      for (int i = 0; i < khz * 10; ++i) f.data[i] = speech[(khz * 10 * k + i) * 16 / khz];
      ASSERT_EQ(tx.acm.Add10MsData(f), 0);
      const int32_t bytes = tx.acm.Process();
      ASSERT_GE(bytes, 0);
      // Process returns 0 until the third block completes a packet. The datagram is then the
      // payload plus the 12-byte RTP header.
      if (bytes > 0) ASSERT_EQ(rx.DeliverOne(), 12 + bytes) << "one RTP datagram per 30 ms packet";
      AudioFrame out;
      ASSERT_EQ(rx.acm.PlayoutData10Ms(codec.plfreq, &out), 0);
      ASSERT_EQ(out.samples_per_channel, khz * 10);
      // Blocks 0 to 30 are left out so that start-up does not count as concealment. This is why
      // the mean below divides by blocks - 31, which is 119.
      if (k > 30) {
        for (int i = 0; i < out.samples_per_channel; ++i) energy += double(out.data[i]) * out.data[i];
        expands += out.speech_type == AudioFrame::kPLC;
      }
      // Time moves only here, 10 ms per block, so the timing seen by both channels does not depend
      // on how fast the test runs.
      clock.now_ms += 10;
    }
    ASSERT_EQ(rx.datagrams.size(), static_cast<size_t>(blocks / 3));
    // Each datagram: RTP version 2, the row's payload type, timestamps 30 ms apart.
    uint32_t previous_ts = 0;
    for (size_t i = 0; i < rx.datagrams.size(); ++i) {
      const auto& d = rx.datagrams[i];
      EXPECT_EQ(d[0], 0x80);
      EXPECT_EQ(d[1] & 0x7F, codec.pltype);
      const uint32_t ts = (uint32_t{d[4]} << 24) | (uint32_t{d[5]} << 16) | (uint32_t{d[6]} << 8) | d[7];
      // 30 ms are 480 ticks at 16 kHz and 960 at 32 kHz.
      if (i > 0) EXPECT_EQ(ts - previous_ts, static_cast<uint32_t>(khz * 30));
      previous_ts = ts;
    }
    EXPECT_LE(expands, 2);
    // A mean square of 1e4 is an RMS of 100, enough to tell played speech from silence.
    EXPECT_GT(energy / ((blocks - 31) * khz * 10), 1e4);
  }
}

}  // namespace
}  // namespace engine
