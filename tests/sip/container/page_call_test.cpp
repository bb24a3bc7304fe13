// A page registers an account and places a call through "VYRSIP", against a registrar and
// callee on a loopback socket; the page's event handlers run on its own thread, in order.
#include <gtest/gtest.h>

#include <thread>

#include "../agent/agent_test_support.h"
#include "event_document.h"
#include "sip/container/container_events.h"
#include "sip/script/vyrsip_members.h"
#include "sip/script/vyrsip_object.h"

namespace {

using agenttest::Header;
using agenttest::LoopbackPeer;
using agenttest::ResponseTo;

// The container's sink, which also wakes the page's thread once the call's last event was handled.
class LastEventSink : public SIPContainerEventSink {
 public:
  // The lambda given to the base turns a transaction handle into the "VYRSIP" script object that
  // the page's handlers receive as l[0].
  LastEventSink() : SIPContainerEventSink([](const SIPTransactionHandle& t) -> IDispatch* { return VYRSIPCreateObject(t); }) {}
  uint32_t FireScriptEvent(uint32_t container, std::string_view name, std::vector<SIPEventArgument>& args,
                           uint32_t flags) override {
    // Delivery comes before the count. If `done` were set first, the page's thread could leave its
    // pump while the handler still needed it.
    uint32_t answer = SIPContainerEventSink::FireScriptEvent(container, name, args, flags);
    // The name is compared first, so `seen` rises only for finalized events. With finals = 2 the
    // first one leaves `done` false and the second sets it.
    if (name == "VYROnSIPInviteFinalized" && ++seen >= finals) {
      // The flag must be stored before the wake-up is posted. A pump woken while it still reads
      // false would go back to blocking in GetMessageA.
      done = true;
      WakeThread(ui);
    }
    return answer;
  }
  std::atomic<bool> done{false};
  std::atomic<int> seen{0};
  int finals = 1;  // how many calls end before the page is done
  DWORD ui = 0;
};

TEST(VYRSIPPage, RegistersAndCallsWithEventsInOrder) {
  VYRSIPRegisterScriptClass();
  agenttest::ManualTimers timers;
  LastEventSink sink;
  // Set on the thread that creates the page and later pumps, before any listener starts, since the
  // sink posts its wake-up to this id.
  sink.ui = CurrentThread();
  auto& services = SIPServices();
  services.Timers = &timers;
  services.Events = &sink;
  services.GlobalState = [] { return 1; };
  {
    // The page lives in an inner scope so that it is gone before the leftover transactions are
    // destroyed, while the sink and timers outlive both.
    PageDocument page;
    LoopbackPeer peer;
    std::string port = std::to_string(peer.Port());
    // Each handler appends to `events`, which becomes the record compared at the end. The call is
    // placed from inside VYROnSIPRegister, so no INVITE leaves before the registrar has answered.
    // The last expression is the text RunText returns.
    std::u16string script =
        u"var events = []; var call; var acct;"
        u"function VYROnSIPLocalConnect(l) { events.push('local'); }"
        u"function VYROnSIPRemoteConnect(l) { events.push('remote'); }"
        u"function VYROnSIPRegister(l) { events.push('register:' + l[0].ConnectionStatus);"
        u"  call = new VYRSIP(acct); var r = call.Invite('sip:bob@127.0.0.1:' + port, 0); events.push('invite:' + r[0]); }"
        u"function VYROnSIPInvite(l) { events.push('calling:' + l[0].Type); return true; }"
        u"function VYROnSIPInviteRinging(l) { events.push('ringing'); }"
        u"function VYROnAcceptSIPInvite(l) { var e = l[0].EncoderInfo(), d = l[0].DecoderInfo;"
        u"  events.push('answered:' + l[0].IsSessionActive + ':' + e.RTPMapName + '/' + d.Payload + '/' + e.Port +"
        u"    '/' + (e.Address == d.Address) + '/' + (e.RTPPort > 0)); }"
        u"function VYROnSIPInviteFinalized(l) { events.push('ended:' + l[0].Status); }"
        u"acct = new VYRSIP(); acct.User = 'alice'; acct.DisplayName = 'Alice';"
        u"acct.Domain = '127.0.0.1:' + port; acct.AuthenticationUser = 'alice'; acct.AuthenticationPassword = 's';"
        u"[acct.StartListener(0), acct.StartListener(0), acct.AuthenticationPassword === ''].join(',')";
    // The port is declared as a quoted string ahead of everything that uses it. Its digits are
    // ASCII, so widening them one by one is enough.
    script = u"var port = '" + std::u16string(port.begin(), port.end()) + u"';" + script;
    // The first StartListener answers 0, the repeated one 105, and the password just written reads
    // back as an empty string.
    EXPECT_EQ(page.RunText(script.c_str()), u"0,105,true");
    // The registrar and callee, on a worker thread while the page's thread serves its events.
    std::thread peerThread([&] {
      std::string reg = peer.ReceiveStarting("REGISTER");
      peer.Send(ResponseTo(reg, "200 OK", "r", "Contact: " + Header(reg, "Contact") + ";expires=600\r\n"), peer.LastPort());
      std::string invite = peer.ReceiveStarting("INVITE");
      int agent = peer.LastPort();
      // The 180 and the 200 carry the same tag, "callee", so both belong to one dialog. The BYE
      // below has to repeat that tag.
      peer.Send(ResponseTo(invite, "180 Ringing", "callee"), agent);
      peer.Send(ResponseTo(invite, "200 OK", "callee", "Contact: <sip:bob@127.0.0.1:" + port + ">\r\n",
                           agenttest::Sdp(7000)),
                agent);
      std::string ack = peer.ReceiveStarting("ACK");
      // The callee sends the BYE, so the INVITE's headers swap roles: its To plus the callee's tag
      // becomes the BYE's From, and its From becomes the To. Call-ID stays the same, while CSeq 7
      // is free to differ because each side numbers its own requests.
      std::string from = Header(invite, "From");
      std::string to = Header(invite, "To") + ";tag=callee";
      peer.Send("BYE sip:alice@127.0.0.1:" + std::to_string(agent) + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + port +
                    ";branch=z9hG4bKpagebye\r\nFrom: " + to + "\r\nTo: " + from + "\r\nCall-ID: " +
                    Header(invite, "Call-ID") + "\r\nCSeq: 7 BYE\r\nMax-Forwards: 70\r\nContent-Length: 0\r\n\r\n",
                agent);
      peer.ReceiveStarting("SIP/2.0 200");
    });
    // Pumping has to come before the join. The peer waits for an INVITE that is sent only when
    // this thread runs the register handler, so joining first would block both threads.
    PumpMessagesUntil(sink.done);
    peerThread.join();
    // "calling" precedes "invite:0" because the invite event is handled before Invite returns its
    // status. In the answered entry, 7000 is the port given to Sdp, and the two trailing values
    // say that both directions share an address and that the local RTP port is set.
    EXPECT_EQ(page.RunText(u"events.join(',')"),
              u"local,remote,register:3,calling:4,invite:0,ringing,answered:true:PCMU/0/7000/true/true,ended:destroyed");
    page.Run(u"acct.DestroyTransaction(); call.DestroyTransaction();");
    page.Run(u"acct = null; call = null;");
  }
  // Transactions left in the table are destroyed and the agent threads waited for before the
  // service pointers are cleared, since they point at this test's local timers and sink.
  for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
  EXPECT_TRUE(SIPWaitAgentThreads(5000));
  services.Timers = nullptr;
  services.Events = nullptr;
  services.GlobalState = nullptr;
}

// Two lines of one page without a registrar: each is ready once it listens, the first calls
// the second by its address, the second answers and the first hangs up.
TEST(VYRSIPPage, TwoLinesWithoutARegistrarCallEachOtherByAddress) {
  VYRSIPRegisterScriptClass();
  agenttest::ManualTimers timers;
  LastEventSink sink;
  sink.ui = CurrentThread();
  // Both ends of the call live in this page and each reports its own end, so stopping at the first
  // would miss the second.
  sink.finals = 2;
  auto& services = SIPServices();
  services.Timers = &timers;
  services.Events = &sink;
  services.GlobalState = [] { return 1; };
  {
    PageDocument page;
    // The second line to become ready places the call, when a and b are both listening.
    // VYROnSIPInvite runs for both ends: they share a CallID, so a Type different from call.Type
    // marks the incoming one, which is kept in `answered` and accepted once the caller hears
    // ringing. VYROnAcceptSIPInvite ignores the callee's side, so only the caller hangs up.
    const char16_t* script =
        u"var events = []; var ready = 0; var call = null; var answered = null;"
        u"function line(user) { var l = new VYRSIP(); l.User = user; l.RegisterExpiration = 0;"
        u"  events.push(l.StartListener(0)); return l; }"
        u"function VYROnSIPLocalConnect(l) { events.push('local:' + l[0].User);"
        u"  if (++ready < 2) return; call = new VYRSIP(a);"
        u"  events.push('invite:' + call.Invite('sip:bob@' + b.Domain, 0)[0]); }"
        u"function VYROnSIPInvite(l) { if (call && l[0].CallID == call.CallID && !answered && l[0].Type != call.Type) {"
        u"  answered = l[0]; events.push('incoming:' + l[0].From.URI.split('@')[0]); } else events.push('calling');"
        u"  return true; }"
        u"function VYROnSIPInviteRinging(l) { events.push('ringing:' + answered.AcceptInvite(0)); }"
        u"function VYROnAcceptSIPInvite(l) { if (l[0].Type != call.Type) return; events.push('answered');"
        u"  events.push('bye:' + call.FinalizeSession(0, 0)); }"
        u"function VYROnSIPInviteFinalized(l) { events.push(l[0].Type == call.Type ? 'caller ended' : 'callee ended'); }"
        u"function VYROnSIPRegister(l) { events.push('register'); }"
        u"var a = line('alice'); var b = line('bob'); events.join(',')";
    // Just the two StartListener results are there, as the events are handled later, in the pump.
    EXPECT_EQ(page.RunText(script), u"0,0");
    PumpMessagesUntil(sink.done);
    std::u16string events = page.RunText(u"events.join(',')");
    // The lines may become ready in either order; everything after that is one road.
    EXPECT_TRUE(events.find(u"local:alice") != std::u16string::npos && events.find(u"local:bob") != std::u16string::npos)
        << std::string(events.begin(), events.end());
    // Cuts off the listener results and both "local" entries, whose order may vary. Without any
    // "calling" entry, find gives npos and substr throws.
    std::u16string road = events.substr(events.find(u"calling"));
    // Both ends learn the call is over; which line hears first is theirs to race.
    EXPECT_TRUE(road == u"calling,invite:0,incoming:sip:alice,ringing:0,answered,bye:0,caller ended,callee ended" ||
                road == u"calling,invite:0,incoming:sip:alice,ringing:0,answered,bye:0,callee ended,caller ended")
        << std::string(events.begin(), events.end());
    // RegisterExpiration = 0 on both lines means no registration takes place, so its handler must
    // not have run.
    EXPECT_EQ(events.find(u"register"), std::u16string::npos);
    page.Run(u"a.StopListener(0); b.StopListener(0);");
    page.Run(u"answered.DestroyTransaction(); call.DestroyTransaction(); a.DestroyTransaction(); b.DestroyTransaction();");
    page.Run(u"a = null; b = null; call = null; answered = null;");
  }
  // Same order as in the first test: transactions, then agent threads, then the pointers to the
  // locals they may use.
  for (auto& t : SIPTableMembers()) SIPDestroyTransaction(t);
  EXPECT_TRUE(SIPWaitAgentThreads(5000));
  services.Timers = nullptr;
  services.Events = nullptr;
  services.GlobalState = nullptr;
}

}  // namespace
