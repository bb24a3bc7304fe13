// Lines without a registrar: a line that asks for no registration (expiry 0) or names no server
// listens on its own socket, is ready without a REGISTER, and calls and is called by address.
#include "agent_fixture.h"

#include <mutex>

#include "sip/sip_table.h"

namespace agenttest {
namespace {

class DirectLineTest : public AgentTest {
 protected:
  SIPTransactionHandle MakeLine(const std::string& user, const std::string& domain, int32_t expiration) {
    auto line = MakeAccount(0, user);
    line->Settings.Domain.Set(domain);
    line->Settings.RegisterExpiration = expiration;
    return line;
  }
  // Starts the line and waits until it reports that it listens.
  void Start(const SIPTransactionHandle& line) {
    ASSERT_EQ(SIPStartListener(line), 0);
    ASSERT_TRUE(sink.WaitForMatch("VYROnSIPLocalConnect", [&](const Event& e) { return On(e, line); }));
  }
  static bool On(const Event& e, const SIPTransactionHandle& t) {
    const auto* h = std::get_if<SIPTransactionHandle>(&e.Args[0]);
    return h && *h == t;
  }
  static bool OnLine(const Event& e, const SIPTransactionHandle& line) {
    const auto* h = std::get_if<SIPTransactionHandle>(&e.Args[0]);
    return h && *h && (*h)->Based == line;
  }
  static std::string Address(const SIPTransactionHandle& line) {
    return std::string(line->Connection.ListenerAddressText.View()) + ":" + std::to_string(line->Connection.ListenerPort);
  }
};

struct DirectCase {
  const char* Name;
  bool DomainIsPeer;  // the domain names a server that listens (and must hear nothing)
  int32_t Expiration;
};

TEST_F(DirectLineTest, ALineWithoutRegistrationListensAndIsReadyWithoutRegistering) {
  const DirectCase cases[] = {
      {"no domain, expiry 0", false, 0},
      {"a domain and expiry 0", true, 0},
      {"no domain, default expiry", false, 3600},
  };
  for (const DirectCase& c : cases) {
    SCOPED_TRACE(c.Name);
    LoopbackPeer server;
    int before = sink.Count("VYROnSIPLocalConnect");
    auto line = MakeLine("carol", c.DomainIsPeer ? "127.0.0.1:" + std::to_string(server.Port()) : "", c.Expiration);
    EXPECT_TRUE(SIPIsDirectLine(*line));
    Start(line);
    EXPECT_EQ(sink.Count("VYROnSIPLocalConnect"), before + 1);
    const SIPConnection& conn = line->Connection;
    EXPECT_EQ(conn.Status, 1);
    EXPECT_EQ(conn.Flags & 2, 0);
    EXPECT_EQ(conn.ListenerAddressText.View(), "127.0.0.1");
    EXPECT_GT(conn.ListenerPort, 0);
    EXPECT_EQ(line->Settings.ContactPort, conn.ListenerPort);
    // Without a domain the line is known by the address it listens on.
    EXPECT_EQ(line->Settings.Domain.View(),
              c.DomainIsPeer ? "127.0.0.1:" + std::to_string(server.Port()) : Address(line));
    EXPECT_TRUE(server.Nothing(300));
    EXPECT_EQ(sink.Count("VYROnSIPRegister"), 0);
    EXPECT_EQ(sink.Count("VYROnSIPError"), 0);
    // A second start is refused; a stop ends the listener.
    EXPECT_EQ(SIPStartListener(line), 105);
    int disconnects = sink.Count("VYROnSIPLocalDisconnect");
    EXPECT_EQ(SIPStopListener(line), 0);
    ASSERT_TRUE(sink.WaitFor("VYROnSIPLocalDisconnect", disconnects + 1));
  }
}

TEST_F(DirectLineTest, ALineWhosePortIsTakenReportsTheFailure) {
  LoopbackPeer occupant;
  auto line = MakeLine("dave", "", 0);
  line->Settings.ProxyLocalPort = occupant.Port();
  ASSERT_EQ(SIPStartListener(line), 0);
  auto error = sink.WaitForMatch("VYROnSIPError", [&](const Event& e) { return On(e, line); });
  ASSERT_TRUE(error);
  EXPECT_EQ(std::get<int32_t>(error->Args[2]), 503);
  EXPECT_EQ(line->Connection.Status, 0);
  EXPECT_EQ(sink.Count("VYROnSIPLocalConnect"), 0);
}

struct CallCase {
  int From;
  int To;
  bool CalleeHangsUp;
};

TEST_F(DirectLineTest, TwoLinesCallEachOtherByAddressBothWays) {
  SIPTransactionHandle lines[2] = {MakeLine("line1", "", 0), MakeLine("line2", "127.0.0.1", 0)};
  for (const auto& line : lines) Start(line);
  const CallCase cases[] = {{0, 1, false}, {1, 0, true}};
  for (const CallCase& c : cases) {
    SCOPED_TRACE("line" + std::to_string(c.From + 1) + " calls line" + std::to_string(c.To + 1));
    const SIPTransactionHandle& from = lines[c.From];
    const SIPTransactionHandle& to = lines[c.To];
    auto call = SIPCreateTransaction(from, {}, {});
    call->ScriptOwned = 1;
    std::string target = "sip:" + std::string(to->Settings.User.View()) + "@" + Address(to);
    ASSERT_EQ(SIPInviteTarget(call, target, nullptr), 0);
    // The callee's new call: the one call that arrived (mode 1) on the other line. The records
    // are read under the table lock only: the agent parses each message it builds back into
    // them under it, while this matcher runs under the sink's own lock.
    auto incoming = sink.WaitForMatch("VYROnSIPInvite", [&](const Event& e) {
      return OnLine(e, to) && std::get<uint32_t>(e.Args[1]) == 1u;
    });
    ASSERT_TRUE(incoming);
    auto answered = std::get<SIPTransactionHandle>(incoming->Args[0]);
    // The same call on both lines, and the callee sees who calls, from the caller's own address.
    {
      std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
      EXPECT_EQ(answered->Msg.CallID.View(), call->Msg.CallID.View());
      EXPECT_EQ(answered->Msg.From.URI.User.View(), from->Settings.User.View());
    }
    ASSERT_TRUE(sink.WaitForMatch("VYROnSIPInviteRinging", [&](const Event& e) { return On(e, call); }));
    ASSERT_EQ(SIPAcceptInvite(answered, nullptr), 0);
    ASSERT_TRUE(sink.WaitForMatch("VYROnAcceptSIPInvite", [&](const Event& e) { return On(e, call); }));
    const SIPTransactionHandle& ender = c.CalleeHangsUp ? answered : call;
    const SIPTransactionHandle& other = c.CalleeHangsUp ? call : answered;
    EXPECT_EQ(SIPFinalizeINVITE(0, ender), 1);
    EXPECT_TRUE(sink.WaitForMatch("VYROnSIPInviteFinalized", [&](const Event& e) { return On(e, ender); }));
    EXPECT_TRUE(sink.WaitForMatch("VYROnSIPInviteFinalized", [&](const Event& e) { return On(e, other); }));
    // Lines that register nothing keep nothing of the registrar's kind.
    for (const auto& line : lines) EXPECT_EQ(line->Connection.Flags & 2, 0);
    SIPDestroyTransaction(answered);
    SIPDestroyTransaction(call);
  }
  EXPECT_EQ(sink.Count("VYROnSIPError"), 0);
}

}  // namespace
}  // namespace agenttest
