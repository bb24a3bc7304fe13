// The engine object: references taken by each interface and the warning of a Delete that
// leaves some, the version text, the trace filter, device problems reported to the observer
// with their codes, and a client's packet cipher on both ends of a call.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/system/trace.h"
#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::Traced;
using test::TraceLines;
using test::WaitFor;

// Drives engines through their public interfaces and checks what can be seen from outside: return
// values, LastError, trace lines, observer callbacks and packets on the wire. Tests built on
// Traced count matching trace lines, and those counts add up within a test, so an expected number
// depends on the calls before it. Device problems are raised by calling the observer that the
// engine gave the fake device. The cipher test runs a real call between two endpoints, then points
// the sender at a plain packet sink to look at the bytes.
TEST_F(Traced, InterfacesHoldTheEngineUntilTheirLastRelease) {
  EXPECT_EQ(VoEBase::GetInterface(nullptr), nullptr);
  // Delete takes the pointer by reference and clears it, as the check after the later Delete
  // shows, so a named variable is needed here.
  VoiceEngine* none = nullptr;
  EXPECT_FALSE(VoiceEngine::Delete(none));

  ManualModuleRunner runner;
  VoiceEngineConfig config;
  config.runner = &runner;
  VoiceEngine* engine = VoiceEngine::Create(config);
  ASSERT_NE(engine, nullptr);
  VoEBase* base = VoEBase::GetInterface(engine);
  VoECodec* codec = VoECodec::GetInterface(engine);
  VoECallReport* report = VoECallReport::GetInterface(engine);
  // Delete succeeds although base, codec and report still hold one reference apiece; it gives up
  // the caller's handle, and the object lives on until those are released.
  EXPECT_TRUE(VoiceEngine::Delete(engine));
  EXPECT_EQ(engine, nullptr);
  EXPECT_EQ(trace.Count("VoiceEngine::Delete did not release the very last reference.  3 references remain."), 1);
  // The engine still answers through the interfaces it handed out.
  EXPECT_EQ(base->MaxNumOfChannels(), 32);
  // Release returns the references that remain, here 2, 1 and 0. The call that returns 0 destroys
  // the engine, so none of the three pointers may be used after it.
  EXPECT_EQ(base->Release(), 2);
  EXPECT_EQ(codec->Release(), 1);
  EXPECT_EQ(trace.Count("VoiceEngineImpl self deleting"), 0);
  EXPECT_EQ(report->Release(), 0);
  EXPECT_EQ(trace.Count("VoiceEngineImpl self deleting"), 1);
}

TEST_F(Traced, VersionTextAndTraceFilter) {
  engine::test::FakeRtpClock clock;
  Endpoint e(&clock);
  char version[1024];
  // Filling the buffer first makes the string comparison prove that GetVersion writes its own
  // terminating zero.
  std::memset(version, 'x', sizeof version);
  ASSERT_EQ(e.base->GetVersion(version), 0);
  EXPECT_STREQ(version,
               "VoiceEngine 4.1.0\nBuild: svn:Unavailable(issue687) Apr 23 2013 22:09:03 r\n"
               "External recording and playout build\n");
  EXPECT_EQ(e.base->GetVersion(nullptr), -1);
  EXPECT_EQ(e.base->LastError(), VE_INVALID_ARGUMENT);

  // From a non-zero filter the line is written once (under the old filter)...
  ASSERT_EQ(VoiceEngine::SetTraceFilter(kTraceAll), 0);
  // The text stops at "0x" so that it matches whatever filter value is logged. The count is a
  // running total: 1, 2, then 3 as the filter changes.
  EXPECT_EQ(trace.Count("SetTraceFilter(filter=0x"), 1);
  // ...and from 0 to a non-zero filter once more under the new one; with 0 nothing is written.
  ASSERT_EQ(VoiceEngine::SetTraceFilter(0), 0);
  EXPECT_EQ(trace.Count("SetTraceFilter(filter=0x"), 2);
  ASSERT_EQ(VoiceEngine::SetTraceFilter(kTraceAll), 0);
  EXPECT_EQ(trace.Count("SetTraceFilter(filter=0x"), 3);
}

// Records the callbacks in order as pairs of channel and code, so that a whole sequence can be
// compared at once.
struct Errors : VoiceEngineObserver {
  void CallbackOnError(int channel, int code) override {
    std::lock_guard<std::mutex> l(lock);
    calls.emplace_back(channel, code);
  }
  std::mutex lock;
  std::vector<std::pair<int, int>> calls;
};

TEST_F(Traced, DeviceProblemsReachTheObserverWithTheirCodes) {
  engine::test::FakeRtpClock clock;
  Endpoint e(&clock);
  Errors errors;
  ASSERT_EQ(e.base->RegisterVoiceEngineObserver(errors), 0);
  // Even the same observer is refused a second time; the first registration stays in force, as the
  // reports below show.
  EXPECT_EQ(e.base->RegisterVoiceEngineObserver(errors), -1);
  EXPECT_EQ(trace.Count("RegisterVoiceEngineObserver() observer already enabled (error=8088)"), 1);
  ASSERT_NE(e.device.observer, nullptr);
  // Device code 0 stands for recording and 1 for playout, for errors and warnings alike. Warning 5
  // is neither, yet it still reaches the observer, with code 0. The channel is -1 throughout, as a
  // device problem belongs to no single channel.
  e.device.observer->OnErrorIsReported(0);
  e.device.observer->OnErrorIsReported(1);
  e.device.observer->OnWarningIsReported(0);
  e.device.observer->OnWarningIsReported(1);
  e.device.observer->OnWarningIsReported(5);
  const std::vector<std::pair<int, int>> expected = {{-1, VE_RUNTIME_REC_ERROR},
                                                     {-1, VE_RUNTIME_PLAY_ERROR},
                                                     {-1, VE_RUNTIME_REC_WARNING},
                                                     {-1, VE_RUNTIME_PLAY_WARNING},
                                                     {-1, 0}};
  EXPECT_EQ(errors.calls, expected);
  ASSERT_EQ(e.base->DeRegisterVoiceEngineObserver(), 0);
  // The device can still report to the engine after the client's observer is gone; the unchanged
  // call count shows that nothing is passed on.
  e.device.observer->OnErrorIsReported(0);
  EXPECT_EQ(errors.calls.size(), expected.size());
  EXPECT_EQ(e.base->DeRegisterVoiceEngineObserver(), 0) << "already off: the code is stored, the call succeeds";
  EXPECT_EQ(e.base->LastError(), VE_INVALID_OPERATION);
}

// A toy cipher: every byte XORed, one byte appended so lengths change too.
struct XorCipher : Encryption {
  void encrypt(int, unsigned char* in, unsigned char* out, int n, int* out_n) override { Apply(in, out, n, out_n, true); }
  void decrypt(int, unsigned char* in, unsigned char* out, int n, int* out_n) override { Apply(in, out, n, out_n, false); }
  void encrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* out_n) override {
    Apply(in, out, n, out_n, true);
  }
  void decrypt_rtcp(int, unsigned char* in, unsigned char* out, int n, int* out_n) override {
    Apply(in, out, n, out_n, false);
  }
  // Does the work for RTP and RTCP in both directions. Sealing turns n bytes into n + 1, so out
  // needs room for one more; opening takes the marker off again, for instance 173 bytes back to
  // 172.
  void Apply(unsigned char* in, unsigned char* out, int n, int* out_n, bool seal) {
    // The length test comes first because in[n - 1] would read before the buffer when n is 0.
    if (!seal && (n < 1 || in[n - 1] != 0xA5)) {
      *out_n = 0;  // not ours: refused
      return;
    }
    const int body = seal ? n : n - 1;
    // XOR with the same value undoes itself, so one loop serves both directions. Opening leaves
    // out the marker, which was added without being XORed.
    for (int i = 0; i < body; ++i) out[i] = in[i] ^ 0x5A;
    if (seal) out[body] = 0xA5;
    *out_n = seal ? n + 1 : n - 1;
  }
};

TEST(ExternalEncryption, BothEndsCipherTheCallAndTheWireCarriesNoPlainRtp) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort(), port_sink = test::FreeEvenPort();
  test::PacketSink sink(port_sink);
  ASSERT_TRUE(sink.ok);
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  XorCipher cipher_a, cipher_b;
  VoEEncryption* crypt_a = VoEEncryption::GetInterface(a.engine);
  VoEEncryption* crypt_b = VoEEncryption::GetInterface(b.engine);
  ASSERT_EQ(crypt_a->RegisterExternalEncryption(a.channel, cipher_a), 0);
  // One cipher per channel: a second registration fails, even with the same object.
  EXPECT_EQ(crypt_a->RegisterExternalEncryption(a.channel, cipher_a), -1);
  EXPECT_EQ(a.base->LastError(), VE_INVALID_OPERATION);
  ASSERT_EQ(crypt_b->RegisterExternalEncryption(b.channel, cipher_b), 0);
  // Sending starts after both ends have their cipher, so that B can open A's packets from the
  // first one on.
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  const std::vector<int16_t> speech = test::Speech16k();
  double energy = 0;
  for (int k = 0; k < 100; ++k) {
    a.device.Capture(speech.data() + 160 * k, 16000);
    // Waiting until B has received what A sent keeps the playout below from running ahead of the
    // network.
    ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); })) << "block " << k;
    for (int16_t s : b.device.Playout(16000)) energy += static_cast<double>(s) * s;
    clock.Advance(10);
  }
  // 100 blocks of 160 samples make 16000, so this is the mean square, compared with that of a
  // signal of RMS 300.
  EXPECT_GT(energy / 16000, 300.0 * 300.0) << "B decrypted and heard A";
  // What A puts on the wire, seen by a plain receiver: no RTP version-2 header in sight.
  ASSERT_EQ(a.base->StopSend(a.channel), 0);
  ASSERT_EQ(a.base->SetSendDestination(a.channel, port_sink, "127.0.0.1"), 0);
  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  // Four blocks of 10 ms fill the two packets awaited below, at 20 ms apiece.
  for (int k = 0; k < 4; ++k) a.device.Capture(speech.data() + 160 * k, 16000);
  ASSERT_TRUE(WaitFor([&] { return sink.RtpCount() == 2; }));
  {
    // The sink's packet list is shared with its receiving side, so it is read under the sink's
    // lock.
    std::lock_guard<std::mutex> l(sink.lock);
    for (const auto& p : sink.rtp) {
      // 12 bytes of RTP header, 160 of payload and the cipher's marker: the header is sealed
      // together with the payload.
      ASSERT_EQ(p.size(), 12u + 160u + 1u);
      // 0x80 ^ 0x5A is 0xDA, whose top two bits read 3, where plain RTP carries version 2.
      EXPECT_EQ(p[0], 0x80 ^ 0x5A);
      EXPECT_EQ(p.back(), 0xA5);
    }
  }
  ASSERT_EQ(crypt_a->DeRegisterExternalEncryption(a.channel), 0);
  // Interfaces hold references to their engine, so both are handed back before the endpoints go
  // out of scope.
  crypt_a->Release();
  crypt_b->Release();
}

}  // namespace
}  // namespace engine::voe
