// The fixture of the agent tests: the stack's services replaced by the test doubles, accounts
// that register with a loopback peer, and an orderly stop of the agent's threads.
#pragma once

#include "agent_test_support.h"
#include <cstdio>
#include <cstdlib>

#include "core/runtime/logging.h"
#include "sip/sip_digest.h"
#include "sip/sip_random.h"

namespace agenttest {

// Points the global SIP services at timers, a clock and an event sink that are members of the
// fixture, so each test works with its own. The agent's threads can use these objects, which is
// why TearDown stops the threads and then clears the pointers before the members are destroyed. A
// test usually calls MakeAccount, then Register with a loopback peer, and goes on with requests
// built by PeerRequest.
class AgentTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // VYR_TEST_LOG=1 shows the stack's log lines while a test runs.
    if (std::getenv("VYR_TEST_LOG")) VYRSetLogSink([](const char* text) { std::fprintf(stderr, "%s\n", text); });
    SIPInstallAgent();
    // Assigned after the install, so the test doubles are what stays in these slots.
    auto& s = SIPServices();
    s.Timers = &timers;
    s.Clock = &clock;
    s.Events = &sink;
    s.GlobalState = [] { return 1; };
  }
  void TearDown() override {
    if (std::getenv("VYR_TEST_LOG")) VYRSetLogSink(nullptr);
    for (auto& a : accounts) {
      SIPSignalToClose(a);
      a->Connection.Socket = -1;
    }
    // The threads must have ended before transactions are destroyed and services set to null
    // below. A timeout fails the test but lets the rest of the cleanup run.
    EXPECT_TRUE(SIPWaitAgentThreads(5000));
    for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
    for (auto& a : accounts) SIPDestroyTransaction(a);
    for (auto& s : SIPSubscriptionListMembers()) SIPSubscriptionListRemove(s);
    accounts.clear();
    auto& s = SIPServices();
    s.Timers = nullptr;
    s.Clock = nullptr;
    s.Events = nullptr;
    s.GlobalState = nullptr;
  }

  SIPTransactionHandle MakeAccount(int proxyPort, const std::string& user = "alice") {
    auto a = SIPCreateTransaction({}, {}, {});
    a->ScriptOwned = 1;
    SIPSettings& s = a->Settings;
    s.Container = 7;
    s.User.Set(user);
    s.DisplayName.Set("Alice");
    s.Domain.Set("127.0.0.1:" + std::to_string(proxyPort));
    s.AuthenticationUser.Set(user);
    s.AuthenticationPassword = "secret";
    s.RegisterExpiration = 3600;
    // Comes after the settings are filled in, since it is given only the transaction that holds
    // them.
    SIPSetAccountIdentity(*a);
    // TearDown closes and destroys just the accounts kept in this list.
    accounts.push_back(a);
    return a;
  }

  // Starts the account and answers its REGISTER with 200 (Contact expiry `expires`).
  std::string Register(const SIPTransactionHandle& account, LoopbackPeer& peer, int expires = 600) {
    EXPECT_EQ(SIPStartListener(account), 0);
    std::string reg = peer.ReceiveStarting("REGISTER");
    EXPECT_FALSE(reg.empty());
    // Echoes the Contact of the request with the expiry added, so the binding confirmed is the one
    // the account asked for.
    peer.Send(ResponseTo(reg, "200 OK", "reg1", "Contact: " + Header(reg, "Contact") + ";expires=" +
                                                    std::to_string(expires) + "\r\n"),
              peer.LastPort());
    // Returning only after this event means the test goes on once the agent has reported the
    // registration.
    EXPECT_TRUE(sink.WaitFor("VYROnSIPRegister"));
    return reg;
  }

  int ListenerPort(const SIPTransactionHandle& account) { return account->Connection.ListenerPort; }

  ManualTimers timers;
  ManualClock clock;
  WaitingSink sink;
  std::vector<SIPTransactionHandle> accounts;
};

// A request from the peer to the account, with its own Via branch and tags.
inline std::string PeerRequest(const std::string& method, int peerPort, int accountPort, const std::string& callId,
                               int cseq, const std::string& toTag = "", const std::string& body = "",
                               const std::string& extra = "", const std::string& version = "SIP/2.0",
                               const std::string& branch = "") {
  // Call id "c1", cseq 2 and BYE give z9hG4bKc12BYE. Pass a branch to repeat an earlier one, as a
  // CANCEL must to match its INVITE.
  std::string b = branch.empty() ? "z9hG4bK" + callId + std::to_string(cseq) + method : branch;
  std::string r = method + " sip:alice@127.0.0.1:" + std::to_string(accountPort) + " " + version + "\r\n";
  r += "Via: SIP/2.0/UDP 127.0.0.1:" + std::to_string(peerPort) + ";branch=" + b + "\r\n";
  r += "From: <sip:bob@127.0.0.1:" + std::to_string(peerPort) + ">;tag=peertag\r\n";
  // Without a tag the request stands outside a dialog; pass the account's tag to send it within
  // one.
  r += "To: <sip:alice@127.0.0.1:" + std::to_string(accountPort) + ">" + (toTag.empty() ? "" : ";tag=" + toTag) + "\r\n";
  r += "Call-ID: " + callId + "\r\nCSeq: " + std::to_string(cseq) + " " + method + "\r\n";
  // The extra text is inserted as it is, so it must consist of whole header lines, each ending in
  // CRLF.
  r += "Contact: <sip:bob@127.0.0.1:" + std::to_string(peerPort) + ">\r\nMax-Forwards: 70\r\n" + extra;
  if (!body.empty()) r += "Content-Type: application/sdp\r\n";
  r += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  return r;
}

// The status code follows the 8 characters of "SIP/2.0 ", so "SIP/2.0 200 OK" gives 200; a request
// or an empty string gives 0.
inline int StatusOf(const std::string& response) {
  if (response.rfind("SIP/2.0 ", 0) != 0) return 0;
  return std::atoi(response.c_str() + 8);
}

// Takes the first place where the name is followed by an equals sign; a missing name gives an
// empty string. For nonce="ab", qop=auth and the name nonce, start moves from 6 to 7 past the
// quote, end is 9, and the result is ab.
inline std::string Param(const std::string& header, const std::string& name) {
  size_t at = header.find(name + "=");
  if (at == std::string::npos) return {};
  size_t start = at + name.size() + 1;
  bool quoted = start < header.size() && header[start] == '"';
  if (quoted) ++start;
  // A quoted value runs to its closing quote, so it may contain commas; an unquoted one ends at
  // the next comma or at the end of the header.
  size_t end = header.find(quoted ? "\"" : ",", start);
  return header.substr(start, end == std::string::npos ? std::string::npos : end - start);
}

}  // namespace agenttest
