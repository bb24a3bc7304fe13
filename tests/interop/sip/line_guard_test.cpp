// The real `vyrcc` with a direct line that strangers on loopback reach with raw SIP datagrams
// of the test's own: subscriptions the page did not take, NOTIFYs aimed at a third party, and
// floods of requests the line answers by itself. What the process keeps afterwards is read from
// /proc, against limits that come from the goal (back within 16 MB of where it started, a minute
// after the flood), and each flood first shows that it was large enough to be seen.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <set>

#include "tests/interop/sip/vyrcc_line.h"
#include "tests/sip/agent/agent_fixture.h"

namespace interop {
namespace {

using agenttest::Header;
using agenttest::LoopbackPeer;
using agenttest::PeerRequest;
using agenttest::ResponseTo;
using agenttest::StatusOf;

// What the process may keep of a flood a minute after it: the goal.
constexpr long kKeptAfterFloodKB = 16 * 1024;
constexpr int kMinuteMs = 60000;

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VYR_CHECKING_BUILD 1
#endif
#endif

// What the container may keep besides, for the heap size its flood reached: the checking build
// (AddressSanitizer) keeps one byte of shadow for every 8 bytes of heap it ever used, and gives
// it back to no one; and it pads every block it hands out with red zones and rounds it to its own
// size classes, so what stays of the goal's 16 MB weighs about twice as much there (the
// sanitizer's own account of its heap overhead is two to three times). The build of the product
// (VYR_LINE_CONTAINER naming it) keeps nothing besides.
long ShadowKB(long peakGrowthKB) {
#ifdef VYR_CHECKING_BUILD
  if (!std::getenv("VYR_LINE_CONTAINER")) return kKeptAfterFloodKB + peakGrowthKB / 8;
#endif
  (void)peakGrowthKB;
  return 0;
}

// The resident memory of process `pid` in kB, from /proc (0 when it cannot be read).
long ResidentKB(int pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line))
    if (line.rfind("VmRSS:", 0) == 0) return std::atol(line.c_str() + 6);
  return 0;
}

// The count the page wrote for `name` ("name:count" lines), 0 when absent.
int NoteCount(const std::string& notes, const std::string& name) {
  const size_t at = notes.find(name + ":");
  if (at == std::string::npos || (at > 0 && notes[at - 1] != '\n')) return 0;
  return std::atoi(notes.c_str() + at + name.size() + 1);
}

// A SUBSCRIBE from `peer` whose Contact names `contactPort` (another socket, or the peer's own).
std::string Subscribe(int peerPort, int linePort, const std::string& callId, int contactPort, int expires) {
  std::string r = PeerRequest("SUBSCRIBE", peerPort, linePort, callId, 1, "", "", "Event: presence\r\nExpires: " +
                                                                                 std::to_string(expires) + "\r\n");
  const std::string contact = "Contact: <sip:bob@127.0.0.1:" + std::to_string(peerPort) + ">";
  r.replace(r.find(contact), contact.size(), "Contact: <sip:bob@127.0.0.1:" + std::to_string(contactPort) + ">");
  return r;
}

class LineGuard : public VyrccLine {
 protected:
  // Starts the line, with a page that takes subscriptions when `takesSubscriptions`.
  void StartGuardedLine(bool takesSubscriptions, const std::vector<std::string>& environment = {}) {
    port_ = FreeUdpPort();
    std::filesystem::remove(dir_ + "/notes.txt");  // a line started before in this folder wrote there
    const std::string handler =
        takesSubscriptions ? "function VYROnSIPSubscribe(l) { count('subscribe'); return true; }" : "";
    ASSERT_TRUE(StartApp("guard_app",
                         {{"@ID@", "vyr.test.guard." + std::to_string(port_)},
                          {"@LOCAL_PORT@", std::to_string(port_)},
                          {"@SUBSCRIBE_HANDLER@", handler}},
                         environment));
    ASSERT_TRUE(WaitUntil([&] { return NoteCount(Notes(), "listening") == 1; }, 30000)) << Diagnostics();
  }
  std::string Log() const { return ReadFile(dir_ + "/vyrcc.log"); }
};

struct SubscriptionCase {
  const char* Name;
  bool PageTakesThem;
  int Status;
};

// A stranger's SUBSCRIBE names a third party as its Contact. A page without a handler for
// subscriptions refuses it (and the log says which handler was missing); a page that takes it
// has its NOTIFY sent where the SUBSCRIBE came from, which shows that NOTIFYs do leave: the third
// party hears nothing either way.
TEST_F(LineGuard, ASubscriptionGoesOnlyToAPageThatTakesItAndNotifiesOnlyItsSender) {
  const SubscriptionCase cases[] = {
      {"a page without a handler", false, 403},
      {"a page that takes subscriptions", true, 200},
  };
  for (const SubscriptionCase& c : cases) {
    SCOPED_TRACE(c.Name);
    StartGuardedLine(c.PageTakesThem);
    LoopbackPeer stranger, thirdParty;
    stranger.Send(Subscribe(stranger.Port(), port_, "sub-third", thirdParty.Port(), 600), port_);
    const std::string answer = stranger.ReceiveStarting("SIP/2.0", 30000);
    EXPECT_EQ(StatusOf(answer), c.Status) << answer << Diagnostics();
    if (c.PageTakesThem) {
      const std::string notify = stranger.ReceiveStarting("NOTIFY", 30000);
      ASSERT_FALSE(notify.empty()) << "the subscriber had no NOTIFY\n" << Diagnostics();
      EXPECT_EQ(Header(notify, "Call-ID"), "sub-third");
      stranger.Send(ResponseTo(notify, "200 OK", ""), stranger.LastPort());
      EXPECT_TRUE(WaitUntil([&] { return NoteCount(Notes(), "subscribe") == 1; }, 30000)) << Diagnostics();
    } else {
      EXPECT_NE(Log().find("the page defines no VYROnSIPSubscribe"), std::string::npos) << Log();
    }
    EXPECT_TRUE(thirdParty.Nothing(2000)) << "the Contact a stranger named was sent to";
    process_.Stop();
  }
}

// A page that takes every subscription still serves a bounded number at once: the SUBSCRIBEs
// beyond are refused 503 (with a time to come back), and once subscriptions end their places
// are free again.
TEST_F(LineGuard, SubscriptionsPerLineAreBoundedAndTheirPlacesComeBackWhenTheyEnd) {
  StartGuardedLine(true);
  LoopbackPeer subscriber;
  constexpr int kAsked = 48;
  int taken = 0, refused = 0;
  for (int i = 0; i < kAsked; ++i) {
    subscriber.Send(Subscribe(subscriber.Port(), port_, "sub" + std::to_string(i), subscriber.Port(), 20), port_);
    // The answer, and the NOTIFY of a subscription taken (answered so that it is not resent).
    std::string answer;
    for (int n = 0; n < 4 && answer.empty(); ++n) {
      std::string got = subscriber.Receive(30000);
      ASSERT_FALSE(got.empty()) << Diagnostics();
      if (got.rfind("NOTIFY", 0) == 0) subscriber.Send(ResponseTo(got, "200 OK", ""), subscriber.LastPort());
      else if (Header(got, "Call-ID") == "sub" + std::to_string(i)) answer = got;
    }
    if (StatusOf(answer) == 200) ++taken;
    if (StatusOf(answer) == 503) {
      ++refused;
      EXPECT_NE(Header(answer, "Retry-After"), "") << answer;
    }
  }
  EXPECT_EQ(taken + refused, kAsked);
  EXPECT_GT(refused, 0) << "every subscription was taken: nothing bounds them";
  EXPECT_GT(taken, 0);
  // The subscriptions asked for 20 s: once they ended a new one is taken again.
  EXPECT_TRUE(WaitUntil(
      [&] {
        subscriber.Send(Subscribe(subscriber.Port(), port_, "again", subscriber.Port(), 3), port_);
        for (std::string got; !(got = subscriber.Receive(1000)).empty();) {
          if (got.rfind("NOTIFY", 0) == 0) subscriber.Send(ResponseTo(got, "200 OK", ""), subscriber.LastPort());
          else if (Header(got, "Call-ID") == "again" && StatusOf(got) == 200) return true;
        }
        return false;
      },
      kMinuteMs))
      << "no place came back" << Diagnostics();
}

// One kind of flood: the requests a stranger sends for call `i`, and how it answers what the
// line sends back. `Settled` says when the line is done with call `i`.
struct Flood {
  const char* Name;
  int Calls;
  // Sends what starts call `i`.
  std::function<void(LoopbackPeer&, int linePort, int i)> Start;
  // Handles one datagram from the line; true once the call it belongs to is settled.
  std::function<bool(LoopbackPeer&, int linePort, const std::string& datagram)> Answer;
};

std::string CallIdOf(int i) { return "flood-" + std::to_string(i); }

std::string ToTagOf(const std::string& response) {
  const std::string to = Header(response, "To");
  const size_t at = to.find(";tag=");
  return at == std::string::npos ? std::string() : to.substr(at + 5);
}

// Out-of-dialog NOTIFYs, each of its own: the line answers them itself.
Flood NotifyFlood() {
  return {"out-of-dialog NOTIFYs", 3000,
          [](LoopbackPeer& peer, int line, int i) {
            peer.Send(PeerRequest("NOTIFY", peer.Port(), line, CallIdOf(i), 1, "", "",
                                  "Event: presence\r\nSubscription-State: active\r\n"),
                      line);
          },
          [](LoopbackPeer&, int, const std::string& datagram) { return StatusOf(datagram) >= 200; }};
}

// INVITEs that ring (or are refused for ringing too many) and are then cancelled.
Flood CancelledCallFlood() {
  return {"INVITEs then cancelled", 1500,
          [](LoopbackPeer& peer, int line, int i) {
            peer.Send(PeerRequest("INVITE", peer.Port(), line, CallIdOf(i), 1, "", agenttest::Sdp(7000)), line);
          },
          [](LoopbackPeer& peer, int line, const std::string& datagram) {
            const std::string callId = Header(datagram, "Call-ID");
            const std::string branch = "z9hG4bK" + callId + "1INVITE";
            const int status = StatusOf(datagram);
            if (status == 180) {
              peer.Send(PeerRequest("CANCEL", peer.Port(), line, callId, 1, "", "", "", "SIP/2.0", branch), line);
            } else if (status >= 300 && Header(datagram, "CSeq") == "1 INVITE") {
              peer.Send(PeerRequest("ACK", peer.Port(), line, callId, 1, ToTagOf(datagram), "", "", "SIP/2.0", branch),
                        line);
              return true;
            }
            return false;
          }};
}

// Runs `flood` with a few calls under way at once, as fast as the line answers; the number of
// calls settled.
int RunFlood(const Flood& flood, LoopbackPeer& peer, int line) {
  constexpr int kUnderWay = 16;
  int started = 0;
  std::set<std::string> settled;  // a repeated final answer settles nothing more
  while (static_cast<int>(settled.size()) < flood.Calls) {
    while (started < flood.Calls && started - static_cast<int>(settled.size()) < kUnderWay)
      flood.Start(peer, line, started++);
    const std::string datagram = peer.Receive(30000);
    if (datagram.empty()) break;  // the line stopped answering
    if (flood.Answer(peer, line, datagram)) settled.insert(Header(datagram, "Call-ID"));
  }
  return static_cast<int>(settled.size());
}

// A flood of requests that the line answers by itself: while it lasts the process grows (the
// control: a flood this size is seen), a minute after it the process is back within 16 MB of
// where it started, and the log took about one line per request, not kilobytes.
TEST_F(LineGuard, AFloodGivesItsMemoryBackAndIsLoggedALineARequest) {
  for (const Flood& flood : {NotifyFlood(), CancelledCallFlood()}) {
    SCOPED_TRACE(flood.Name);
    // The checking build's allocator holds freed blocks back for a while; the flood's own
    // records are what is measured, not that quarantine.
    StartGuardedLine(false, {"ASAN_OPTIONS=detect_leaks=0:quarantine_size_mb=1"});
    LoopbackPeer stranger;
    // A few requests first, so that what the line sets up once is in the baseline.
    Flood warmUp = flood;
    warmUp.Calls = 20;
    ASSERT_EQ(RunFlood(warmUp, stranger, port_), warmUp.Calls) << Diagnostics();
    const long baseline = ResidentKB(Pid());
    const size_t logBefore = Log().size();
    Flood measured = flood;
    measured.Start = [&](LoopbackPeer& peer, int line, int i) { flood.Start(peer, line, i + warmUp.Calls); };
    ASSERT_EQ(RunFlood(measured, stranger, port_), flood.Calls) << Diagnostics();
    const long peak = ResidentKB(Pid());
    const long allowed = kKeptAfterFloodKB + ShadowKB(peak - baseline);
    ASSERT_GT(peak - baseline, allowed)
        << "the flood did not grow the process past the limit: the probe could not see it keep anything";
    long now = peak;
    EXPECT_TRUE(WaitUntil(
        [&] {
          now = ResidentKB(Pid());
          return now - baseline <= allowed;
        },
        kMinuteMs))
        << "a minute after the flood the process holds " << (now - baseline) / 1024 << " MB more than before it (peak "
        << (peak - baseline) / 1024 << " MB, allowed " << allowed / 1024 << " MB)";
    // One line per request is at most a few hundred bytes; the first requests of a flood, before
    // it is known to be one, are traced whole.
    const size_t logged = Log().size() - logBefore;
    std::printf("%s: %d requests; resident %ld MB at the start, +%ld MB at the end of the flood, +%ld MB after; "
                "%zu bytes of log a request\n",
                flood.Name, flood.Calls, baseline / 1024, (peak - baseline) / 1024, (now - baseline) / 1024,
                logged / static_cast<size_t>(flood.Calls));
    EXPECT_LE(logged, static_cast<size_t>(flood.Calls) * 512 + 512 * 1024)
        << "the flood took " << logged / flood.Calls << " bytes of log a request";
    process_.Stop();
  }
}

}  // namespace
}  // namespace interop
