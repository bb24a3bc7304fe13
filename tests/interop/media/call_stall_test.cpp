// A container that stops running in the middle of a call (a debugger, a suspended machine, a
// desktop under load) for about a second: once it runs again, its call's audio goes on both
// ways. Two real containers on the file audio backend call each other, each saying a tone of
// its own; the callee is stopped with SIGSTOP and continued. The caller's speaker must hear the
// callee's tone again (the callee captures and sends RTP again) and the callee's speaker must
// play the caller's tone again (it plays what it receives), with no device error in its log.
#include <signal.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <thread>

#include "tests/interop/media/container_call.h"
#include "tests/interop/media/media_interop_support.h"
#include "tests/interop/sip/peers.h"

namespace interop {
namespace {

constexpr int kCallerTone = 1000;
constexpr int kCalleeTone = 440;

class CallStall : public ContainerCallFixture {
 protected:
  // A WAV of a steady tone for a side's microphone (48 kHz mono).
  std::string Tone(const std::string& name, int hz) {
    const std::string path = dir_ + "/" + name + ".wav";
    ChildProcess sox;
    EXPECT_TRUE(sox.Start({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", path, "synth",
                           "60", "sine", std::to_string(hz), "vol", "0.3"},
                          dir_ + "/sox.out"));
    EXPECT_EQ(sox.Wait(10000), 0) << ReadFile(dir_ + "/sox.out");
    return path;
  }
  // What a side's speaker has played so far, at 8 kHz (the file grows while the call runs).
  static std::vector<int16_t> Played(const Side& side) {
    WavContent w;
    if (!ReadWavFile(side.folder + "/playout.wav", &w)) return {};
    return Channel0At8k(w);
  }
  // The share of the 100 ms blocks of x[from, to) whose strongest frequency is `hz`.
  static double ShareAt(const std::vector<int16_t>& x, size_t from, size_t to, int hz) {
    if (to <= from || to > x.size()) return 0;
    const std::vector<int16_t> part(x.begin() + static_cast<long>(from), x.begin() + static_cast<long>(to));
    const size_t blocks = part.size() / 800;
    if (blocks == 0) return 0;
    return static_cast<double>(BlocksAt(DominantFrequencies(part, 8000), hz)) / static_cast<double>(blocks);
  }
  // The callee's application and the caller's account; the caller talks for `talkMs` once the
  // call is up.
  void MakeSides(Side& callee, Side& caller, const std::string& calleeId, int talkMs) {
    callee.role = "callee", callee.user = "bob", callee.password = "builder";
    caller.role = "caller", caller.user = "alice", caller.password = "wonderland";
    callee.localPort = FreeUdpPort();
    talkMs_ = talkMs;
    MakeApplication(callee, calleeId, "");
  }
  // Stops the callee for a second and lets it run again, then waits for both sides to end the
  // call. Answers where the caller's speaker was when the callee ran again.
  size_t StopCalleeForASecond(Side& callee, Side& caller) {
    EXPECT_EQ(0, kill(callee.process.Pid(), SIGSTOP));
    std::this_thread::sleep_for(std::chrono::milliseconds(1000));  // the stop under test
    const size_t callerAtResume = Played(caller).size();
    EXPECT_EQ(0, kill(callee.process.Pid(), SIGCONT));
    EXPECT_EQ(caller.process.Wait(120000), 0) << caller.Notes() << ReadFile(caller.folder + "/console.txt");
    EXPECT_EQ(callee.process.Wait(60000), 0) << callee.Notes() << ReadFile(callee.folder + "/console.txt");
    return callerAtResume;
  }
};

TEST_F(CallStall, AContainerStoppedForASecondComesBackToTheCallsAudio) {
  Side callee, caller;
  // Room for the stop and for seconds of audio after it on a loaded machine.
  MakeSides(callee, caller, "0x5107", 14000);
  ASSERT_TRUE(StartSide(callee, Tone("callee", kCalleeTone)));
  ASSERT_TRUE(WaitUntil([&] { return callee.Notes().find("registered") != std::string::npos; }, 60000))
      << callee.Notes() << ReadFile(callee.folder + "/vyrcc.log");
  ASSERT_TRUE(MakeAndStartCaller(caller, "0x5108", callee.localPort, Tone("caller", kCallerTone)));

  // The call carries both tones before the stop: a second of each in the other's speaker.
  constexpr size_t kSecond = 8000;
  auto hears = [&](const Side& side, int hz) {
    const std::vector<int16_t> p = Played(side);
    return p.size() >= kSecond && ShareAt(p, p.size() - kSecond, p.size(), hz) >= 0.8;
  };
  ASSERT_TRUE(WaitUntil([&] { return hears(caller, kCalleeTone) && hears(callee, kCallerTone); }, 60000))
      << caller.Notes() << callee.Notes() << "caller's log:\n"
      << ReadFile(caller.folder + "/vyrcc.log") << "callee's log:\n"
      << ReadFile(callee.folder + "/vyrcc.log");

  const size_t calleeAtStop = Played(callee).size();
  const size_t callerAtResume = StopCalleeForASecond(callee, caller);
  ASSERT_NE(IndexOf(caller.NoteLines(), "hangup:0"), -1) << caller.Notes();

  // After the stop: the callee's tone fills the caller's speaker again (the callee sent RTP
  // again), from half a second after it ran again to the hang-up.
  const std::vector<int16_t> callerHeard = Played(caller);
  const size_t from = callerAtResume + kSecond / 2, to = callerHeard.size() - kSecond / 4;
  ASSERT_GE(to, from + 2 * kSecond) << "two seconds of the call after the stop";
  EXPECT_GE(ShareAt(callerHeard, from, to, kCalleeTone), 0.8);
  // The callee's speaker keeps the device's time: the stop shows as a gap of about a second,
  // and from half a second after it the caller's tone plays again to the end of the call.
  const std::vector<int16_t> calleeHeard = Played(callee);
  const size_t calleeFrom = calleeAtStop + kSecond * 3 / 2, calleeTo = calleeHeard.size() - kSecond / 4;
  ASSERT_GE(calleeTo, calleeFrom + 2 * kSecond);
  EXPECT_GE(ShareAt(calleeHeard, calleeFrom, calleeTo, kCallerTone), 0.8);

  // No side's device ended: neither stream took the stop for a failed device.
  for (const Side* side : {&caller, &callee}) {
    const std::string log = ReadFile(side->folder + "/vyrcc.log");
    EXPECT_EQ(log.find("ended pre-maturely"), std::string::npos) << side->role << "\n" << log;
  }
}

}  // namespace
}  // namespace interop
