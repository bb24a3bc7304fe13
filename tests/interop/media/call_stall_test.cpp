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
  // The two sides' applications, the caller calling the callee, each with its own id; the
  // caller talks for `talkMs` once the call is up.
  void MakeSides(Side& callee, Side& caller, const std::string& calleeId, const std::string& callerId, int talkMs) {
    callee.role = "callee", callee.user = "bob", callee.password = "builder";
    caller.role = "caller", caller.user = "alice", caller.password = "wonderland";
    callee.localPort = FreeUdpPort();
    caller.localPort = FreeUdpPort();
    talkMs_ = talkMs;
    MakeApplication(callee, calleeId, "");
    MakeApplication(caller, callerId, "sip:bob@127.0.0.1:" + std::to_string(callee.localPort));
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
  // Where beeps begin in x[from, to) (8 kHz): a sample above `level` after 300 ms below it.
  static std::vector<size_t> Onsets(const std::vector<int16_t>& x, size_t from, size_t to, int level) {
    std::vector<size_t> found;
    size_t last = 0;
    bool any = false;
    for (size_t i = from; i < std::min(to, x.size()); ++i) {
      if (std::abs(static_cast<int>(x[i])) < level) continue;
      if (!any || i - last >= 2400) found.push_back(i);
      last = i, any = true;
    }
    return found;
  }
};

TEST_F(CallStall, AContainerStoppedForASecondComesBackToTheCallsAudio) {
  Side callee, caller;
  // Room for the stop and for seconds of audio after it on a loaded machine.
  MakeSides(callee, caller, "0x5107", "0x5108", 14000);
  ASSERT_TRUE(StartSide(callee, Tone("callee", kCalleeTone)));
  ASSERT_TRUE(WaitUntil([&] { return callee.Notes().find("registered") != std::string::npos; }, 60000))
      << callee.Notes() << ReadFile(callee.folder + "/vyrcc.log");
  ASSERT_TRUE(StartSide(caller, Tone("caller", kCallerTone)));

  // The call carries both tones before the stop: a second of each in the other's speaker.
  constexpr size_t kSecond = 8000;
  auto hears = [&](const Side& side, int hz) {
    const std::vector<int16_t> p = Played(side);
    return p.size() >= kSecond && ShareAt(p, p.size() - kSecond, p.size(), hz) >= 0.8;
  };
  ASSERT_TRUE(WaitUntil([&] { return hears(caller, kCalleeTone) && hears(callee, kCallerTone); }, 60000))
      << caller.Notes() << callee.Notes();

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

// The playout delay once a stopped container runs again, on both sides of the call. Each side
// says a short beep of its own every 700 ms, and each speaker, which keeps its device's time through the
// stop, plays each beep at a moment whose place in the 700 ms cycle is the delay (plus a
// constant of the two devices' start times, the same before and after). In the stopped side
// the second of the other side's audio waiting in its socket, played through, would stand as
// extra delay that time-stretching works off over many seconds; in the other side a burst of
// the stopped side's stale capture would do the same. From five seconds after the stop both
// speakers play the beeps within 30 ms of their moment before it.
TEST_F(CallStall, BothSidesPlayoutDelaysAreBackWithinFiveSecondsOfAStop) {
  Side callee, caller;
  // Room for the beeps before the stop and for seconds of them after it on a loaded machine.
  MakeSides(callee, caller, "0x5109", "0x510A", 20000);
  // A beep of its own for each side, so that neither's echo canceller takes the other's for
  // its echo.
  auto beeps = [&](const std::string& name, int hz) {
    const std::string path = dir_ + "/" + name + ".wav";
    ChildProcess sox;
    EXPECT_TRUE(sox.Start({"sox", "-n", "-r", "48000", "-c", "1", "-b", "16", "-e", "signed-integer", path, "synth",
                           "0.1", "sine", std::to_string(hz), "vol", "0.3", "pad", "0", "0.6", "repeat", "85"},
                          dir_ + "/sox.out"));
    EXPECT_EQ(sox.Wait(10000), 0) << ReadFile(dir_ + "/sox.out");
    return path;
  };
  ASSERT_TRUE(StartSide(callee, beeps("callee", kCalleeTone)));
  ASSERT_TRUE(WaitUntil([&] { return callee.Notes().find("registered") != std::string::npos; }, 60000))
      << callee.Notes() << ReadFile(callee.folder + "/vyrcc.log");
  ASSERT_TRUE(StartSide(caller, beeps("caller", kCallerTone)));

  // Four seconds of beeps in both speakers before the stop.
  constexpr size_t kSecond = 8000, kCycle = 5600;  // 700 ms at 8 kHz
  auto firstBeep = [](const std::vector<int16_t>& p) {
    const std::vector<size_t> on = Onsets(p, 0, p.size(), 2000);
    return on.empty() ? p.size() : on.front();
  };
  ASSERT_TRUE(WaitUntil(
      [&] {
        for (const Side* side : {&caller, &callee}) {
          const std::vector<int16_t> p = Played(*side);
          if (p.size() < firstBeep(p) + 4 * kSecond) return false;
        }
        return true;
      },
      60000))
      << callee.Notes() << caller.Notes();
  const size_t calleeAtStop = Played(callee).size(), callerAtStop = Played(caller).size();
  const size_t callerAtResume = StopCalleeForASecond(callee, caller);

  // `resumed`: where the side's speaker was when the callee ran again (the stopped speaker's
  // time runs on through the stop, however long it took on this machine: there, the first beep
  // after the gap).
  auto check = [&](const Side& side, size_t atStop, size_t resumed) {
    SCOPED_TRACE(side.role);
    const std::vector<int16_t> heard = Played(side);
    const size_t from = firstBeep(heard);
    int peak = 0;
    for (size_t i = from; i < atStop && i < heard.size(); ++i) peak = std::max(peak, std::abs(static_cast<int>(heard[i])));
    ASSERT_GT(peak, 4000) << "the beeps are heard before the stop";
    if (resumed == 0) {
      const std::vector<size_t> next = Onsets(heard, atStop, heard.size(), peak / 4);
      ASSERT_FALSE(next.empty());
      resumed = next.front();
    }
    // Each beep's place in the cycle against the first one's, in ms, folded into (-350, 350].
    const std::vector<size_t> before = Onsets(heard, from + kSecond, atStop, peak / 4);
    ASSERT_GE(before.size(), 3u) << "beeps from " << from / 8 << " ms to the stop at " << atStop / 8 << " ms";
    auto offsetMs = [&](size_t at) {
      long d = static_cast<long>((at - before.front()) % kCycle);
      if (d > static_cast<long>(kCycle / 2)) d -= static_cast<long>(kCycle);
      return static_cast<double>(d) / 8.0;
    };
    double latestBefore = 0;
    for (size_t at : before) latestBefore = std::max(latestBefore, offsetMs(at));
    const std::vector<size_t> after = Onsets(heard, resumed + 5 * kSecond, heard.size() - kSecond / 4, peak / 4);
    ASSERT_GE(after.size(), 5u) << "beeps heard from five seconds after the stop: stopped at " << atStop / 8
                                << " ms, resumed at " << resumed / 8 << " ms, heard to " << heard.size() / 8 << " ms";
    for (size_t at : after) EXPECT_LE(offsetMs(at), latestBefore + 30.0) << "beep at " << at / 8 << " ms";
  };
  check(callee, calleeAtStop, 0);
  check(caller, callerAtStop, callerAtResume);
}

}  // namespace
}  // namespace interop
