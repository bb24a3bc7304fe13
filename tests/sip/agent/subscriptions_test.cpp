// How long a subscription lives: the expiry a notifier grants, read from its NOTIFY.
#include "agent_fixture.h"

namespace agenttest {
namespace {

// The NOTIFY a notifier sends with the expiry it grants.
std::string Notify(const std::string& expires) {
  return "NOTIFY sip:alice@127.0.0.1:5062 SIP/2.0\r\n"
         "Via: SIP/2.0/UDP 127.0.0.1:5070;branch=z9hG4bKn1\r\n"
         "Max-Forwards: 70\r\n"
         "From: <sip:bob@127.0.0.1:5070>;tag=b1\r\n"
         "To: <sip:alice@127.0.0.1:5062>;tag=a1\r\n"
         "Call-ID: sub-1\r\n"
         "CSeq: 1 NOTIFY\r\n"
         "Event: presence\r\n"
         "Subscription-State: active;expires=" + expires + "\r\n"
         "Content-Length: 0\r\n\r\n";
}

TEST_F(AgentTest, ASubscriptionGrantedForMonthsDoesNotRunOutWithinASecond) {
  // 4294968 s is 2^32 ms and 704 ms, 8589935 s is 2^33 ms and 408 ms: reckoned in 32-bit
  // milliseconds either would run out at once. Each lasts the longest wait (2^31 - 1 ms).
  struct Case {
    const char* Expires;
    uint64_t LastsMs;
  } cases[] = {{"4294968", 2147483647}, {"8589935", 2147483647}, {"600", 600000}};
  auto account = MakeAccount(5060);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.Expires);
    SIPTransactionHandle notify = SIPCreateParsed(Notify(c.Expires), "", true, SIPCreateTransaction(account, {}, {}));
    ASSERT_TRUE(notify);
    SIPSubscriptionHandle s = SIPCreateSubscription(notify, "SUBSCRIBE", "presence", -1);
    ASSERT_TRUE(s);
    ASSERT_EQ(SIPUpdateSubscription(s, notify), 1);
    ASSERT_EQ(SIPScheduleSubscriptionExpiry(s), 1);
    timers.Advance(c.LastsMs - 1);
    EXPECT_EQ(s->State, 2) << "still active just before its expiry";
    timers.Advance(1);
    EXPECT_EQ(s->State, 4) << "terminated when it runs out";
    SIPSubscriptionListRemove(s);
    SIPDestroyTransaction(notify);
  }
}

}  // namespace
}  // namespace agenttest
