// "VYRSIP" members from a page's script: settings stay on the account, the password cannot be
// read back, wrong argument counts and accesses give their HRESULTs, refused actions answer
// their status numbers, headers go in and out, and RTP sockets are taken only by token.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include "../agent/agent_test_support.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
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
  // The transaction behind the page's script variable `name`.
  SIPTransactionHandle ScriptTransaction(const char16_t* name) {
    VARIANT value;
    VariantInit(&value);
    if (page.engine->GetGlobal(name, &value) != S_OK) return {};
    SIPTransactionHandle t = SIPTransactionHandleFromVariant(value);
    VariantClear(&value);
    return t;
  }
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

TEST_F(VYRSIPMembers, NamesAreStoredTrimmedAndUnquotedButTheProxyAsGiven) {
  struct Case {
    const char16_t* property;
    const char16_t* written;
    const char16_t* read;
  } cases[] = {
      {u"User", u"' alice'", u" alice"},  // trimmed first, then the quotes go
      {u"User", u"  \"bob\"  ", u"bob"},
      {u"DisplayName", u"\t'Alice Smith' ", u"Alice Smith"},
      {u"AuthenticationUser", u"\"auth\"", u"auth"},
      {u"Domain", u" 'example.com'", u"example.com"},
      {u"SDPIP", u"\"192.0.2.7\"", u"192.0.2.7"},
      {u"STUN", u" 'stun.example.com:3478' ", u"stun.example.com:3478"},
      {u"User", u"'", u"'"},             // one quote alone encloses nothing
      {u"User", u"\"\"", u""},
      {u"User", u"o'neil", u"o'neil"},    // quotes inside a name stay
      {u"ProxyURI", u" 'sip:proxy.example.com' ", u" 'sip:proxy.example.com' "},
  };
  for (const auto& c : cases) {
    // The written text reaches the script through a string literal: escape what the literal needs.
    std::u16string literal;
    for (char16_t ch : std::u16string(c.written)) {
      if (ch == u'\'') literal += u"\\'";
      else if (ch == u'"') literal += u"\\\"";
      else if (ch == u'\t') literal += u"\\t";
      else literal += ch;
    }
    std::u16string code = u"var a = new VYRSIP(); var c = new VYRSIP(a); c." + std::u16string(c.property) + u" = '" +
                          literal + u"'; a." + c.property;
    EXPECT_EQ(page.RunText(code.c_str()), c.read) << std::string(c.property, c.property + 4);
  }
  // The account's identity is made of the stored names.
  EXPECT_EQ(page.RunText(u"var a = new VYRSIP(); a.User = ' \"carol\" '; a.Domain = \"'example.org'\"; a.From.URI"),
            u"sip:carol@example.org");
}

TEST_F(VYRSIPMembers, SetCodecsTakesOnlyACodecTheEngineFound) {
  SIPMediaHooks saved = SIPMedia();
  // The media bridge answers 1 with the codec, 0 for a name it does not have, -1 when the
  // engine has no codecs at all.
  int engineAnswer = 1;
  SIPMedia().FindCodec = [&](std::string_view name, int frequency, engine::CodecInst* out) {
    if (engineAnswer != 1) return engineAnswer;
    if (!platform::EqualsNoCase(name, "PCMU") && !platform::EqualsNoCase(name, "iLBC") &&
        !platform::EqualsNoCase(name, "telephone-event"))
      return 0;
    if (frequency != -1 && frequency != 8000) return 0;
    *out = engine::CodecInst{};
    SIPSetCodecName(*out, name);
    out->plfreq = 8000;
    out->pltype = platform::EqualsNoCase(name, "PCMU") ? 0 : 102;
    return 1;
  };
  static std::vector<std::string> log;
  log.clear();
  VYRSetLogSink([](const char* text) {
    if (std::strstr(text, "VYRSetCodec")) log.push_back(text);
  });
  EXPECT_EQ(page.RunText(u"var a = new VYRSIP(); var c = new VYRSIP(a);"
                         u"[c.SetCodecs('', 0), c.SetCodecs(' pcmu ,,8000', 1), c.SetCodecs('iLBC,97,8000', 1),"
                         u" c.SetCodecs('iLBC,98', 1), c.SetCodecs('telephone-event,96,8000', 1),"
                         u" c.SetCodecs('PCMU,8,16000', 1), c.SetCodecs('speex,110,8000', 1), c.SetCodecs(',', 1)].join(',')"),
            u"0,0,0,0,0,2,2,2");
  engineAnswer = -1;
  EXPECT_EQ(page.RunText(u"String(c.SetCodecs('PCMU,0,8000', 1))"), u"2");
  engineAnswer = 0;
  EXPECT_EQ(page.RunText(u"String(c.SetCodecs('PCMU,0,8000', 1))"), u"2");
  VYRSetLogSink(nullptr);
  ASSERT_EQ(log.size(), 8u);  // an empty name is refused before any lookup
  EXPECT_EQ(log[0], "VYRSetCodec: [OK] \" pcmu ,,8000\"");
  EXPECT_EQ(log[4], "VYRSetCodec: [LOAD FAILED] \"PCMU,8,16000\"");
  EXPECT_EQ(log[6], "VYRSetCodec: [LOAD FAILED] \"PCMU,0,8000\"");  // the engine without codecs
  SIPMedia() = saved;
  SIPTransactionHandle call = ScriptTransaction(u"c");
  ASSERT_TRUE(call);
  struct Want {
    const char* name;
    int pltype, rate, pacsize;
  } want[] = {{"pcmu", 0, -2, -2}, {"iLBC", 97, 15200, 160}, {"iLBC", 98, 13300, 240}, {"telephone-event", 101, -2, -2}};
  ASSERT_EQ(call->CodecList.size(), std::size(want));  // the refused ones left the list alone
  for (size_t i = 0; i < std::size(want); ++i) {
    EXPECT_EQ(SIPCodecName(call->CodecList[i]), want[i].name) << i;
    EXPECT_EQ(call->CodecList[i].pltype, want[i].pltype) << i;
    if (want[i].rate != -2) EXPECT_EQ(call->CodecList[i].rate, want[i].rate) << i;
    if (want[i].pacsize != -2) EXPECT_EQ(call->CodecList[i].pacsize, want[i].pacsize) << i;
  }
}

TEST_F(VYRSIPMembers, InformationMembersAnswerAsPropertiesAndAsMethods) {
  // Before any codec is chosen every member is there: empty codec names, payload type -1.
  EXPECT_EQ(page.RunText(u"var a = new VYRSIP(); var c = new VYRSIP(a); var r = [];"
                         u"var members = { EncoderInfo: ['Description', 'RTPMapName', 'Payload', 'RTPIP', 'RTPPort', 'Address', 'Port'],"
                         u"  DecoderInfo: ['Description', 'RTPMapName', 'Payload', 'RTPIP', 'RTPPort', 'Address', 'Port'],"
                         u"  RTPStreamInfo: ['EncoderRTPMapName', 'EncoderPayload', 'EncoderRate', 'DecoderRTPMapName',"
                         u"                  'DecoderPayload', 'DecoderRate'],"
                         u"  ConnectionInfo: ['ProxyIP', 'ProxyPort', 'ListenerIP', 'ListenerPort', 'ContactIP', 'ContactPort'] };"
                         u"for (var name in members) { var called = c[name](), read = c[name];"
                         u"  members[name].forEach(function (m) {"
                         u"    if (typeof called[m] === 'undefined' || called[m] !== read[m]) r.push(name + '.' + m); }); }"
                         u"r.push(c.EncoderInfo().Payload, c.EncoderInfo.RTPMapName === '', c.RTPStreamInfo().EncoderPayload);"
                         u"r.join(',')"),
            u"-1,true,-1");
}

TEST_F(VYRSIPMembers, RecordOutputFileTellsTheOpenFilesSizeAndCreationTime) {
  char pattern[] = "/tmp/vyr-record-name-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  const std::string file = dir + "/call.wav";
  std::u16string name(file.begin(), file.end());
  // Not recording: the name only.
  EXPECT_EQ(page.RunText((u"var a = new VYRSIP(); var c = new VYRSIP(a); c.RecordOutputFile = '" + name +
                          u"'; var o = c.RecordOutputFile; [o.File, typeof o.Size, typeof o.CreationTime].join(',')")
                             .c_str()),
            name + u",undefined,undefined");
  // The recording's file is open (the media bridge opened it and wrote 1234 bytes so far).
  {
    std::ofstream out(file, std::ios::binary);
    out << std::string(1234, 'x');
  }
  SIPTransactionHandle call = ScriptTransaction(u"c");
  ASSERT_TRUE(call);
  {
    std::lock_guard<std::mutex> lock(call->RecordingLock);
    call->Recording = 1;
    call->RecordFile = 3;
  }
  EXPECT_EQ(page.RunText(u"var o = c.RecordOutputFile; [o.File === c.RecordOutputFile.File, o.Size,"
                         u" typeof o.CreationTime, o.CreationTime.length > 0].join(',')"),
            u"true,1234,string,true");
  // A memory recording has no file before it stops.
  {
    std::lock_guard<std::mutex> lock(call->RecordingLock);
    call->RecordToMemory = 1;
  }
  EXPECT_EQ(page.RunText(u"typeof c.RecordOutputFile.Size"), u"undefined");
  {
    std::lock_guard<std::mutex> lock(call->RecordingLock);
    call->Recording = 0;
    call->RecordFile = 0;
    call->RecordToMemory = 0;
  }
  std::filesystem::remove_all(dir);
}

TEST_F(VYRSIPMembers, HasInputConnectorAsksTheMediaSide) {
  SIPMediaHooks saved = SIPMedia();
  EXPECT_EQ(page.RunText(u"var a = new VYRSIP(); var c = new VYRSIP(a); String(c.HasInputConnector)"), u"false");
  SIPTransactionHandle connected;
  SIPMedia().HasInputConnector = [&](const SIPTransactionHandle& call) { return call.get() == connected.get(); };
  connected = ScriptTransaction(u"c");
  ASSERT_TRUE(connected);
  EXPECT_EQ(page.RunText(u"var d = new VYRSIP(a); [c.HasInputConnector, d.HasInputConnector].join(',')"), u"true,false");
  SIPMedia() = saved;
}

// Three calls of the page's container and one of another container: the focus is the
// container's alone, and a call that loses it is held unless it is in the conference or the
// user holds it already.
TEST_F(VYRSIPMembers, FocusIsExclusiveAndHoldsTheCallsThatLoseIt) {
  page.Run(u"var a = new VYRSIP(); var c1 = new VYRSIP(a), c2 = new VYRSIP(a), c3 = new VYRSIP(a),"
           u" ringing = new VYRSIP(a);");
  std::vector<SIPTransactionHandle> calls;
  for (const char16_t* name : {u"a", u"c1", u"c2", u"c3", u"ringing"}) calls.push_back(ScriptTransaction(name));
  for (auto& c : calls) ASSERT_TRUE(c);
  // Calls of the page's account, as the listener lists incoming calls; three are answered (no
  // dialog is needed to hold locally), the last still rings.
  for (size_t i = 1; i < 5; ++i) SIPPushTransaction(SIPKIND_INVITE_UAS, calls[i], {}, {});
  for (size_t i = 1; i < 4; ++i) calls[i]->AckPending = 1;
  // A call of another container's account.
  SIPTransactionHandle otherAccount = SIPCreateTransaction({}, {}, {});
  otherAccount->Settings.Container = calls[0]->Settings.Container + 77;
  SIPTransactionHandle otherCall = SIPCreateTransaction(otherAccount, {}, {});
  SIPPushTransaction(SIPKIND_INVITE_UAS, otherCall, {}, {});
  otherCall->AckPending = 1;
  otherCall->Focus = 1;
  // A request inside c1's call (its own re-INVITE) is no call of its own.
  SIPTransactionHandle reinvite = SIPCreateTransaction(calls[1], calls[1], {});
  SIPPushTransaction(SIPKIND_INVITE_UAC, reinvite, calls[1], {});
  reinvite->AckPending = 1;

  auto held = [&] {
    return page.RunText(u"[c1, c2, c3].map(function (c) { return (c.Focus ? 'F' : '-') + (c.HoldState.LocalHold ? 'H' : '-'); }).join(' ')");
  };
  page.Run(u"c3.PutOnConference = true;");
  page.Run(u"c1.Focus = true;");
  EXPECT_EQ(held(), u"F- -H --");  // c3 stays live in the conference
  EXPECT_EQ(SIPFocusedCall(calls[0]->Settings.Container), static_cast<int64_t>(calls[1]->Serial));
  page.Run(u"c3.PutOnConference = false;");
  EXPECT_EQ(held(), u"F- -H -H");  // out of the conference without the focus: held
  page.Run(u"c2.PutOnHold = true;");
  page.Run(u"c2.Focus = true;");
  EXPECT_EQ(held(), u"-H FH -H");  // the user's hold outlasts the focus
  page.Run(u"c2.PutOnHold = false; c3.Focus = true;");
  EXPECT_EQ(held(), u"-H -H F-");
  EXPECT_EQ(SIPFocusedCall(calls[0]->Settings.Container), static_cast<int64_t>(calls[3]->Serial));
  page.Run(u"c3.Focus = false;");
  EXPECT_EQ(held(), u"-H -H -H");
  EXPECT_EQ(SIPFocusedCall(calls[0]->Settings.Container), -1);
  // The ringing call, the other container's call and the re-INVITE were never touched.
  EXPECT_EQ(page.RunText(u"(ringing.Focus ? 'F' : '-') + (ringing.HoldState.LocalHold ? 'H' : '-')"), u"--");
  EXPECT_EQ(otherCall->Focus, 1);
  EXPECT_EQ(otherCall->LocalHoldActive.load(), 0);
  EXPECT_EQ(reinvite->LocalHoldActive.load(), 0);
  EXPECT_EQ(reinvite->Focus, 0);
  SIPDestroyTransaction(reinvite);
  SIPDestroyTransaction(otherCall);
  SIPDestroyTransaction(otherAccount);
}

}  // namespace
