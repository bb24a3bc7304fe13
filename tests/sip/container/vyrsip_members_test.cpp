// "VYRSIP" members from a page's script: settings stay on the account, the password cannot be
// read back, wrong argument counts and accesses give their HRESULTs, refused actions answer
// their status numbers, headers go in and out, and RTP sockets are taken only by token.
#include <gtest/gtest.h>

#include "../agent/agent_test_support.h"
#include "event_document.h"
#include "services/sockets/udp_port_group.h"
#include "sip/container/container_events.h"
#include "sip/script/vyrsip_members.h"
#include "sip/script/vyrsip_object.h"

namespace {

class VYRSIPMembers : public ::testing::Test {
 protected:
  void SetUp() override {
    auto& s = SIPServices();
    s.Timers = &timers;
    s.Events = &sink;
    s.GlobalState = [] { return 1; };
  }
  void TearDown() override {
    for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
    auto& s = SIPServices();
    s.Timers = nullptr;
    s.Events = nullptr;
    s.GlobalState = nullptr;
  }
  // The class joins the namespace before the page asks for it.
  struct Registered {
    Registered() { VYRSIPRegisterScriptClass(); }
  } registered;
  agenttest::ManualTimers timers;
  SIPContainerEventSink sink{[](const SIPTransactionHandle& t) -> IDispatch* { return VYRSIPCreateObject(t); }};
  PageDocument page;
};

TEST_F(VYRSIPMembers, SettingsLiveOnTheAccountAndThePasswordIsWriteOnly) {
  EXPECT_EQ(page.RunText(u"var a = new VYRSIP(); var c = new VYRSIP(a);"
                         u"c.User = 'alice'; c.Domain = 'example.com'; c.AuthenticationPassword = 'secret';"
                         u"c.RTPFrameSize = 5; c.BaseTimeout = 10; c.Outbound = 2;"
                         u"[a.User, a.Domain, a.AuthenticationPassword === '', a.RTPFrameSize, a.BaseTimeout,"
                         u" a.Outbound, a.ProxyRemotePort, a.RegisterExpiration, a.DTMFPayload, a.From.URI,"
                         u" c.Type, a.Status, a.Alive].join(',')"),
            u"alice,example.com,true,10,64,2,5060,3600,101,sip:alice@example.com,4294967295,idle,true");
}

TEST_F(VYRSIPMembers, RefusedActionsAnswerTheirStatusNumbers) {
  EXPECT_EQ(page.RunText(u"var a = new VYRSIP(); var c = new VYRSIP(a);"
                         u"[c.StartListener(0), c.Invite('sip:', 0)[0], c.RefuseInvite(486, 0),"
                         u" c.Transfer('sip:carol@example.com', 0)[0], c.SendDTMF(1, 1), a.StopListener(0)].join(',')"),
            u"1,2,504,2,0,2");
}

TEST_F(VYRSIPMembers, ArgumentCountsAndAccessKindsAreChecked) {
  EXPECT_EQ(page.RunText(u"var a = new VYRSIP(); var r = [];"
                         u"try { a.StartListener(); r.push('ran'); } catch (e) { r.push('count'); }"
                         u"try { a.SetHeader('out', 'X'); r.push('ran'); } catch (e) { r.push('count'); }"
                         u"try { a.CallID = 'x'; r.push('ran'); } catch (e) { r.push('access'); }"
                         u"try { new VYRSIP(a, a); r.push('ran'); } catch (e) { r.push('count'); }"
                         u"r.join(',')"),
            u"count,count,access,count");
}

TEST_F(VYRSIPMembers, HeadersGoIntoRequestsAndLinesCannotBeInjected) {
  EXPECT_EQ(page.RunText(u"var a = new VYRSIP();"
                         u"[a.SetHeader(' \"OUT\" ', 'X-Account', 'blue'), a.SetHeader('out', 'X-Bad', 'a\\r\\nVia: x'),"
                         u" a.SetHeader('out', 'X-Account', ''), a.SetHeader('out', 'X-Account', ''),"
                         u" a.GetHeader('OUT', 'Call-ID') === ''].join(',')"),
            u"1,0,1,0,true");
}

TEST_F(VYRSIPMembers, AnRtpPortIsTakenOnlyByALiveToken) {
  VYRGetValidUDPPortResult r = VYRGetValidUDPPort(43000, 43100, true, false);
  ASSERT_EQ(r.Status, 0);
  int32_t port = VYRUDPPortReservationPort(r.Token);
  std::string t = std::to_string(r.Token);
  std::u16string code = u"var a = new VYRSIP(); var c = new VYRSIP(a); c.RTPPort = 12345; var before = c.RTPPort;"
                        u"c.RTPPort = " + std::u16string(t.begin(), t.end()) + u"; [before, c.RTPPort].join(',')";
  std::string expected = "0," + std::to_string(port);
  EXPECT_EQ(page.RunText(code.c_str()), std::u16string(expected.begin(), expected.end()));
  EXPECT_EQ(VYRUDPPortReservationPort(r.Token), 0);  // taken over by the call
}

}  // namespace
