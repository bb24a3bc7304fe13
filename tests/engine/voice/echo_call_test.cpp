// Echo in a call between two engines: A talks, B plays A's speech out and B's microphone
// picks it up again later and weaker, as a loudspeaker in a room would (a close loud one, and
// a distant quiet one). What B's capture path hands to its encoder (after the echo canceller)
// must carry at least 20 dB less of that echo with the canceller on than with it off.
#include <gtest/gtest.h>

#include <cmath>
#include <mutex>
#include <string>
#include <vector>

#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

// Sums the energy of the processed capture signal over one second from block `first_from`,
// and once `from_block` blocks have passed.
class CaptureEnergy : public VoEMediaProcess {
 public:
  CaptureEnergy(int first_from, int from_block) : first_from_(first_from), from_block_(from_block) {}
  void Process(int, ProcessingTypes, int16_t audio[], int length, int, bool) override {
    std::lock_guard<std::mutex> l(lock_);
    double e = 0;
    for (int i = 0; i < length; ++i) e += static_cast<double>(audio[i]) * audio[i];
    if (block_ >= first_from_ && block_ < first_from_ + 100) first_ += e;
    if (block_++ >= from_block_) energy_ += e;
  }
  double Energy() {
    std::lock_guard<std::mutex> l(lock_);
    return energy_;
  }
  double First() {
    std::lock_guard<std::mutex> l(lock_);
    return first_;
  }
  int Blocks() {
    std::lock_guard<std::mutex> l(lock_);
    return block_;
  }

 private:
  std::mutex lock_;
  const int first_from_, from_block_;
  int block_ = 0;
  double energy_ = 0, first_ = 0;
};

struct Room {
  const char* name;
  int delay_ms;
  int divisor;  // the echo's amplitude is the loudspeaker's over this
};

// What A says, at 16 kHz, at least five seconds.
using Talk = std::vector<int16_t> (*)();

std::vector<int16_t> Speech() { return test::Speech16k(); }

// A steady 440 Hz at -12 dBFS, as a ringback or hold tone is steady.
std::vector<int16_t> SteadyTone() {
  std::vector<int16_t> x(6 * 16000);
  for (size_t i = 0; i < x.size(); ++i)
    x[i] = static_cast<int16_t>(8192 * std::sin(2 * 3.14159265358979323846 * 440.0 * static_cast<double>(i) / 16000));
  return x;
}

struct EchoLeft {
  double first_second = 0, last_three_seconds = 0;
};

// Energy of the echo left in B's sent signal over the first second the microphone hears (it
// gives digital silence, as a muted one does, for its first `muted_blocks` blocks; or B talks
// over a headset, the microphone hearing only the room's faint noise, for its first
// `headset_blocks` blocks and then switches to its loudspeaker) and over the last three seconds
// of a five-second call in which A says `talk`.
EchoLeft EchoLeftInCall(bool cancel, const Room& room, Talk talk = Speech, int muted_blocks = 0, int headset_blocks = 0) {
  constexpr int kRate = 16000, kBlock = kRate / 100, kBlocks = 500;
  const int kDelayMs = room.delay_ms;
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  EXPECT_TRUE(test::Connect(a, port_a, b, port_b));
  EXPECT_EQ(b.base->StartReceive(b.channel), 0);
  EXPECT_EQ(b.base->StartPlayout(b.channel), 0);
  EXPECT_EQ(a.base->StartSend(a.channel), 0);
  EXPECT_EQ(b.base->StartSend(b.channel), 0);
  EXPECT_EQ(b.apm->SetEcStatus(cancel, kEcAec), 0);
  bool enabled = !cancel;
  EcModes mode = kEcUnchanged;
  EXPECT_EQ(b.apm->GetEcStatus(enabled, mode), 0);
  EXPECT_EQ(enabled, cancel);

  VoEExternalMedia* media = VoEExternalMedia::GetInterface(b.engine);
  CaptureEnergy energy(std::max(muted_blocks, headset_blocks), kBlocks - 300);
  VoEHardware* hardware = VoEHardware::GetInterface(b.engine);
  if (headset_blocks > 0) EXPECT_EQ(hardware->SetPlayoutDevice(1), 0);
  uint32_t noise = 1;
  EXPECT_EQ(media->RegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed, energy), 0);

  const std::vector<int16_t> speech = talk();
  EXPECT_GE(speech.size(), static_cast<size_t>(kBlocks * kBlock));
  std::vector<int16_t> played;  // everything B's loudspeaker gave out
  std::vector<int16_t> mic(kBlock);
  for (int k = 0; k < kBlocks && !::testing::Test::HasFailure(); ++k) {
    a.device.Capture(speech.data() + kBlock * k, kRate);
    EXPECT_TRUE(WaitFor([&] { return b.PacketsReceived() >= a.PacketsSent(); })) << "block " << k;
    const std::vector<int16_t> out = b.device.Playout(kRate);
    EXPECT_EQ(out.size(), static_cast<size_t>(kBlock));
    played.insert(played.end(), out.begin(), out.end());
    // The room: B's microphone hears B's loudspeaker late and weaker.
    if (headset_blocks > 0 && k == headset_blocks) EXPECT_EQ(hardware->SetPlayoutDevice(0), 0);
    for (int i = 0; i < kBlock; ++i) {
      const long n = static_cast<long>(played.size()) - kBlock + i - kDelayMs * kRate / 1000;
      noise = noise * 1664525u + 1013904223u;
      if (k < headset_blocks) {
        mic[i] = static_cast<int16_t>(static_cast<int>(noise >> 26) - 32);  // about -60 dBFS
      } else {
        mic[i] = n >= 0 && k >= muted_blocks ? static_cast<int16_t>(played[n] / room.divisor) : 0;
      }
    }
    uint32_t level = 0;
    b.device.transport->RecordedDataIsAvailable(mic.data(), kBlock, 2, 1, kRate, kDelayMs, 0, 0, level);
    clock.Advance(10);
  }
  EXPECT_EQ(energy.Blocks(), kBlocks) << "every captured block passed the hook";
  EXPECT_EQ(media->DeRegisterExternalMediaProcessing(-1, kRecordingAllChannelsMixed), 0);
  media->Release();
  hardware->Release();
  // The echo path carried speech: without a canceller the sent signal is loud.
  double heard = 0;
  for (size_t i = played.size() - 300 * kBlock; i < played.size(); ++i) heard += static_cast<double>(played[i]) * played[i];
  EXPECT_GT(heard, 300.0 * kBlock * 300.0 * 300.0) << "B heard A's speech";
  return {energy.First(), energy.Energy()};
}

class EchoInACall : public ::testing::TestWithParam<Room> {};

TEST_P(EchoInACall, TheCancellerRemovesAtLeastTwentyDecibelsMoreEchoThanWithoutIt) {
  const double off = EchoLeftInCall(false, GetParam()).last_three_seconds;
  ASSERT_FALSE(HasFailure());
  const double on = EchoLeftInCall(true, GetParam()).last_three_seconds;
  ASSERT_FALSE(HasFailure());
  ASSERT_GT(off, 0);
  const double enhancement_db = 10 * std::log10(off / std::max(on, 1.0));
  EXPECT_GE(enhancement_db, 20.0) << "echo return loss enhancement " << enhancement_db << " dB";
  RecordProperty("erle_db", static_cast<int>(enhancement_db));
}

// The canceller's work is not put off until it has made sure of an echo path, nor left
// undone on a far end that never pauses: in the first second of a call (or of a microphone
// unmuted while the far end talks, or of a loudspeaker taking over from a headset) and once it has settled, on a steady tone as on speech, the
// echo goes at least 10 dB down (a canceller left out of the path takes none away).
TEST_P(EchoInACall, TheCancellerWorksFromTheFirstSecondOnSpeechAndOnASteadyTone) {
  const struct {
    const char* name;
    Talk talk;
    int muted_blocks;
    int headset_blocks;
  } talks[] = {{"speech", Speech, 0, 0},
               {"steady tone", SteadyTone, 0, 0},
               {"speech, microphone unmuted after 1 s", Speech, 100, 0},
               {"speech, a headset for 2 s and then the loudspeaker", Speech, 0, 200}};
  for (const auto& t : talks) {
    SCOPED_TRACE(t.name);
    const EchoLeft off = EchoLeftInCall(false, GetParam(), t.talk, t.muted_blocks, t.headset_blocks);
    ASSERT_FALSE(HasFailure());
    const EchoLeft on = EchoLeftInCall(true, GetParam(), t.talk, t.muted_blocks, t.headset_blocks);
    ASSERT_FALSE(HasFailure());
    ASSERT_GT(off.first_second, 0);
    const double first_db = 10 * std::log10(off.first_second / std::max(on.first_second, 1.0));
    const double settled_db = 10 * std::log10(off.last_three_seconds / std::max(on.last_three_seconds, 1.0));
    std::printf("%s, %s: echo %.1f dB down in the first second heard, %.1f dB once settled\n", GetParam().name, t.name,
                first_db, settled_db);
    EXPECT_GE(first_db, 10.0) << "in the first second";
    EXPECT_GE(settled_db, 10.0) << "once settled";
  }
}

INSTANTIATE_TEST_SUITE_P(Rooms, EchoInACall,
                         ::testing::Values(Room{"CloseLoudspeaker", 40, 2}, Room{"DistantQuietLoudspeaker", 120, 8}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace engine::voe
