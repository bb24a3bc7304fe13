// The argument and state checks in front of a channel's network settings, each with its code
// and text, and the source filter a client may add on top of the agreed peer.
#include <gtest/gtest.h>

#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "engine/system/trace.h"
#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

using test::Endpoint;
using test::WaitFor;

// Drives one endpoint's network, RTP and base interfaces with values at and just past their
// limits, and checks the error code and trace text left by refused calls. The fixture tests share
// no state with each other, since each gets its own clock and endpoint, but within a test the
// order matters: later steps rely on the sockets, transport or settings made earlier. The last
// test stands outside the fixture and sends real UDP packets over loopback from two senders to one
// receiver, to see which of them the source filter lets in.
struct NoTransport : Transport {
  int SendPacket(int, const void*, int len) override { return len; }
  int SendRTCPPacket(int, const void*, int len) override { return len; }
};

// The clock is declared before the endpoint because the endpoint takes its address: it is built
// first and destroyed last.
struct NetworkGates : test::Traced {
  NetworkGates() : e(&clock) {}
  // Call this straight after the refused call, before another engine call can change the last
  // error. The code is checked twice, once through LastError() and once inside the trace line,
  // which must hold the text followed by " (error=N)".
  void ExpectError(int code, const std::string& text) {
    EXPECT_EQ(e.base->LastError(), code) << text;
    EXPECT_TRUE(trace.Contains(text + " (error=" + std::to_string(code) + ")")) << text;
  }
  engine::test::FakeRtpClock clock;
  Endpoint e;
};

TEST_F(NetworkGates, ReceivedPacketsAreCheckedBeforeTheyReachTheChannel) {
  uint8_t packet[900] = {0x80};
  // Lengths sit on both sides of each limit: RTP passes from 12 to 807 bytes, RTCP from 4. A
  // length that passes still fails, now on the missing transport, which shows that the length is
  // checked first. The 900-byte array is longer than the largest length given, 808.
  struct Case {
    bool rtcp;
    unsigned length;
    int code;
    const char* text;
  } cases[] = {
      {false, 11, VE_INVALID_PACKET, "ReceivedRTPPacket() invalid packet length"},
      {false, 808, VE_INVALID_PACKET, "ReceivedRTPPacket() invalid packet length"},
      {false, 12, VE_INVALID_OPERATION, "ReceivedRTPPacket() external transport is not enabled"},
      {false, 807, VE_INVALID_OPERATION, "ReceivedRTPPacket() external transport is not enabled"},
      {true, 3, VE_INVALID_PACKET, "ReceivedRTCPPacket() invalid packet length"},
      {true, 4, VE_INVALID_OPERATION, "ReceivedRTCPPacket() external transport is not enabled"},
  };
  for (const Case& c : cases) {
    const int r = c.rtcp ? e.network->ReceivedRTCPPacket(e.channel, packet, c.length)
                         : e.network->ReceivedRTPPacket(e.channel, packet, c.length);
    EXPECT_EQ(r, -1) << c.length;
    ExpectError(c.code, c.text);
  }
  // The length 100 is within range and no transport is registered yet, so this error shows that
  // the null check comes before the transport check.
  EXPECT_EQ(e.network->ReceivedRTPPacket(e.channel, nullptr, 100), -1);
  ExpectError(VE_INVALID_ARGUMENT, "ReceivedRTPPacket() invalid data vector");

  // On external transport the socket settings are refused.
  NoTransport transport;
  ASSERT_EQ(e.network->RegisterExternalTransport(e.channel, transport), 0);
  int port = 0, rtcp = 0, dscp = 0, priority = 0;
  bool sockopt = false;
  char ip[64];
  EXPECT_EQ(e.network->GetSourceInfo(e.channel, port, rtcp, ip), -1);
  ExpectError(VE_EXTERNAL_TRANSPORT_ENABLED, "GetSourceInfo() external transport is enabled");
  EXPECT_EQ(e.network->SetSourceFilter(e.channel, 5000), -1);
  ExpectError(VE_EXTERNAL_TRANSPORT_ENABLED, "SetSourceFilter() external transport is enabled");
  EXPECT_EQ(e.network->GetSendTOS(e.channel, dscp, priority, sockopt), -1);
  ExpectError(VE_EXTERNAL_TRANSPORT_ENABLED, "GetSendTOS() external transport is enabled");
  // The return value is a bool, so false means both "off" and "refused"; only the last error tells
  // them apart.
  EXPECT_FALSE(e.network->IPv6IsEnabled(e.channel));
  ExpectError(VE_EXTERNAL_TRANSPORT_ENABLED, "IPv6IsEnabled() external transport is enabled");
  // A minimal RTCP packet is accepted now (a receiver report without blocks).
  const uint8_t rr[8] = {0x80, 201, 0, 1, 1, 2, 3, 4};
  // The length field holds 1, the packet's 32-bit words less one: (1 + 1) * 4 gives the 8 bytes
  // passed here.
  EXPECT_EQ(e.network->ReceivedRTCPPacket(e.channel, rr, sizeof rr), 0);
  // The transport is a local of this test body, while the endpoint lives until the fixture is
  // destroyed, so the channel must let go of it here.
  ASSERT_EQ(e.network->DeRegisterExternalTransport(e.channel), 0);
}

TEST_F(NetworkGates, ServiceClassesTimeOutsAndExtensionIdsAreRangeChecked) {
  // Only the receiving side is set up here. The first SetSendGQoS() call further down relies on
  // the sending side still being missing.
  ASSERT_EQ(e.base->SetLocalReceiver(e.channel, test::FreeEvenPort(), -1, "127.0.0.1"), 0);
  // A DSCP has six bits, so 64 and -1 fall just outside 0..63. Priority -1 is accepted and goes
  // together with sockopt, while priority 0 with sockopt is a conflict. The one accepted row comes
  // last, and the read-back after the loop expects its values, 46 and true.
  struct Tos {
    int dscp, priority;
    bool sockopt;
    const char* text;  // null: accepted
  } tos[] = {
      {64, -1, false, "SetSendTOS() Invalid DSCP value"},
      {-1, -1, false, "SetSendTOS() Invalid DSCP value"},
      {10, 8, false, "SetSendTOS() Invalid priority value"},
      {10, -2, false, "SetSendTOS() Invalid priority value"},
      {10, 0, true, "SetSendTOS() priority and useSetSockopt conflict"},
      {46, -1, true, nullptr},
  };
  for (const Tos& t : tos) {
    const int r = e.network->SetSendTOS(e.channel, t.dscp, t.priority, t.sockopt);
    if (t.text) {
      EXPECT_EQ(r, -1) << t.text;
      ExpectError(VE_INVALID_ARGUMENT, t.text);
    } else {
      EXPECT_EQ(r, 0) << e.base->LastError();
    }
  }
  int dscp = 0, priority = 0;
  bool sockopt = false;
  ASSERT_EQ(e.network->GetSendTOS(e.channel, dscp, priority, sockopt), 0);
  EXPECT_EQ(dscp, 46);
  EXPECT_TRUE(sockopt);

  // Both calls take 1 to 150 seconds when enabling. When disabling, the seconds are not held to
  // that range, so 0 passes.
  struct Seconds {
    bool enable;
    int seconds;
    bool ok;
  } seconds[] = {{false, 0, true}, {true, 0, false}, {true, 151, false}, {true, 150, true}, {true, 1, true}};
  for (const Seconds& s : seconds) {
    EXPECT_EQ(e.network->SetPacketTimeoutNotification(e.channel, s.enable, s.seconds), s.ok ? 0 : -1) << s.seconds;
    EXPECT_EQ(e.network->SetPeriodicDeadOrAliveStatus(e.channel, s.enable, s.seconds), s.ok ? 0 : -1) << s.seconds;
  }
  // The loop ended on accepted calls and checked return values only, so one refusal is repeated to
  // check its code and text.
  EXPECT_EQ(e.network->SetPacketTimeoutNotification(e.channel, true, 0), -1);
  ExpectError(VE_INVALID_ARGUMENT, "SetPacketTimeoutNotification() invalid timeout size");

  // Port and id checks come before the channel is looked up.
  EXPECT_EQ(e.network->SetSourceFilter(9, 65536), -1);
  ExpectError(VE_INVALID_PORT_NMBR, "SetSourceFilter() invalid RTP port");
  EXPECT_EQ(e.network->SetSourceFilter(9, 5000, 65536), -1);
  ExpectError(VE_INVALID_PORT_NMBR, "SetSourceFilter() invalid RTCP port");
  // These ids lie just outside 1..14 and are refused even though the call asks to disable the
  // indication.
  for (int id : {0, 15}) {
    EXPECT_EQ(e.rtp->SetRTPAudioLevelIndicationStatus(9, false, static_cast<unsigned char>(id)), -1);
    ExpectError(VE_INVALID_ARGUMENT, "SetRTPAudioLevelIndicationStatus() invalid ID parameter");
  }
  // With id 14 the same call passes the id check and gets as far as the channel lookup, which
  // fails.
  EXPECT_EQ(e.rtp->SetRTPAudioLevelIndicationStatus(9, true, 14), -1);
  ExpectError(VE_CHANNEL_NOT_VALID, "SetRTPAudioLevelIndicationStatus() failed to locate channel");
  ASSERT_EQ(e.rtp->SetRTPAudioLevelIndicationStatus(e.channel, true, 14), 0);
  bool enabled = false;
  unsigned char id = 0;
  ASSERT_EQ(e.rtp->GetRTPAudioLevelIndicationStatus(e.channel, enabled, id), 0);
  EXPECT_TRUE(enabled);
  EXPECT_EQ(id, 14);

  // Generic QoS needs both sides' sockets, then a known service type and a DSCP in range.
  EXPECT_EQ(e.network->SetSendGQoS(e.channel, true, 1), -1);
  ExpectError(VE_DESTINATION_NOT_INITED, "SetSendGQoS() GQoS state must be set after sending side is initialized");
  ASSERT_EQ(e.base->SetSendDestination(e.channel, test::FreeEvenPort(), "127.0.0.1"), 0);
  EXPECT_EQ(e.network->SetSendGQoS(e.channel, true, 4), -1);
  ExpectError(VE_INVALID_ARGUMENT, "SetSendGQoS() Invalid service type");
  // Type 13 gets past the service type check that stopped 4, so this refusal comes from the DSCP,
  // 64 being one past the six-bit range.
  EXPECT_EQ(e.network->SetSendGQoS(e.channel, true, 13, 64), -1);
  ExpectError(VE_INVALID_ARGUMENT, "SetSendGQoS() Invalid overrideDSCP value");

  // IPv6 can only be chosen before the sockets exist.
  EXPECT_EQ(e.network->EnableIPv6(e.channel), -1);
  ExpectError(VE_INVALID_OPERATION, "EnableIPv6() socket layer is already initialized");
  // A new channel has no sockets yet, so it can still take IPv6. The setting belongs to the
  // channel: the fixture's own channel stays without it.
  const int fresh = e.base->CreateChannel();
  ASSERT_EQ(e.network->EnableIPv6(fresh), 0);
  EXPECT_TRUE(e.network->IPv6IsEnabled(fresh));
  EXPECT_FALSE(e.network->IPv6IsEnabled(e.channel));
  ASSERT_EQ(e.base->DeleteChannel(fresh), 0);
}

TEST_F(NetworkGates, LocalAddressTextsHaveTheirFixedShapes) {
  char ip[64];
  EXPECT_EQ(e.network->GetLocalIP(nullptr), -1);
  ExpectError(VE_INVALID_ARGUMENT, "GetLocalIP() invalid IP-address buffer");
  ASSERT_EQ(e.network->GetLocalIP(ip, false), 0) << e.base->LastError();
  unsigned a, b, c, d;
  char tail;
  // sscanf returns the number of fields it filled. Four means the text ended after the last
  // number; any trailing character would fill `tail` and make it five.
  EXPECT_EQ(std::sscanf(ip, "%u.%u.%u.%u%c", &a, &b, &c, &d, &tail), 4) << ip;
  EXPECT_LE(std::max(std::max(a, b), std::max(c, d)), 255u);
  // A host may have no IPv6 address; when it has one the text is eight full groups.
  if (e.network->GetLocalIP(ip, true) == 0) {
    // Eight groups of four digits and seven colons make 8 * 4 + 7 = 39 characters. The colons then
    // stand at 4, 9, 14 and so on up to 34. The length is asserted first because the loop indexes
    // by it.
    ASSERT_EQ(std::strlen(ip), 39u) << ip;
    for (int i = 4; i < 39; i += 5) EXPECT_EQ(ip[i], ':') << ip;
  } else {
    ExpectError(VE_INVALID_IP_ADDRESS, "GetLocalIP() failed to retrieve local IP - 1");
  }
}

TEST_F(NetworkGates, EncryptionPlayoutBufferAndBackgroundNoiseAnswers) {
  VoEEncryption* crypt = VoEEncryption::GetInterface(e.engine);
  // Lambdas without captures convert to plain function pointers, so one loop can run four
  // different methods and match each with its own text.
  struct {
    int (*call)(VoEEncryption*);
    const char* text;
  } srtp[] = {
      {[](VoEEncryption* c) { return c->EnableSRTPSend(7); }, "EnableSRTPSend() SRTP is not supported"},
      {[](VoEEncryption* c) { return c->DisableSRTPSend(7); }, "DisableSRTPSend() SRTP is not supported"},
      {[](VoEEncryption* c) { return c->EnableSRTPReceive(7); }, "EnableSRTPReceive() SRTP is not supported"},
      {[](VoEEncryption* c) { return c->DisableSRTPReceive(7); }, "DisableSRTPReceive() SRTP is not supported"},
  };
  for (const auto& s : srtp) {
    EXPECT_EQ(s.call(crypt), -1);
    ExpectError(VE_FUNC_NOT_SUPPORTED, s.text);
  }
  crypt->Release();

  VoEVideoSync* sync = VoEVideoSync::GetInterface(e.engine);
  int buffer = -1;
  EXPECT_EQ(sync->GetPlayoutBufferSize(buffer), -1) << "the fake device cannot tell";
  ExpectError(VE_AUDIO_DEVICE_MODULE_ERROR, "GetPlayoutBufferSize() failed to read buffer size");
  RtpRtcp* module = nullptr;
  ASSERT_EQ(sync->GetRtpRtcp(e.channel, module), 0);
  EXPECT_NE(module, nullptr);
  sync->Release();

  for (NetEqBgnModes mode : {kBgnFade, kBgnOff, kBgnOn}) {
    ASSERT_EQ(e.base->SetNetEQBGNMode(e.channel, mode), 0);
    // Starts from -1 so that a getter which returned 0 without writing its result would not pass
    // by chance.
    NetEqBgnModes read = static_cast<NetEqBgnModes>(-1);
    ASSERT_EQ(e.base->GetNetEQBGNMode(e.channel, read), 0);
    EXPECT_EQ(read, mode);
  }
  EXPECT_EQ(e.base->SetNetEQBGNMode(5, kBgnOff), -1);
  ExpectError(VE_CHANNEL_NOT_VALID, "SetNetEQBGNMode() failed to locate channel");

  // An RTCP CNAME has a one-byte length, so 255 characters and the terminator fit in 256.
  char cname[256] = {};
  ASSERT_EQ(e.rtp->SetRTCP_CNAME(e.channel, "alice@127.0.0.1"), 0);
  ASSERT_EQ(e.rtp->GetRTCP_CNAME(e.channel, cname), 0);
  EXPECT_STREQ(cname, "alice@127.0.0.1");
  // The CSRC count in an RTP header is four bits wide, so 15 entries are enough for one packet.
  // The call returns the number of sources, so 0 is a success here.
  unsigned csrcs[15];
  EXPECT_EQ(e.rtp->GetRemoteCSRCs(e.channel, csrcs), 0) << "no contributing sources yet";
  EXPECT_EQ(e.rtp->GetRemoteCSRCs(e.channel, nullptr), -1);
  ExpectError(VE_INVALID_ARGUMENT, "GetRemoteCSRCs() invalid array argument");
  SenderInfo info;
  EXPECT_EQ(e.rtp->GetRemoteRTCPSenderInfo(e.channel, nullptr), -1);
  ExpectError(VE_INVALID_ARGUMENT, "GetRemoteRTCPSenderInfo() invalid sender_info.");
  EXPECT_EQ(e.rtp->GetRemoteRTCPSenderInfo(e.channel, &info), -1) << "no sender report yet";
  ExpectError(VE_RTP_RTCP_MODULE_ERROR, "GetRemoteRTCPSenderInfo() failed to read RTCP SR sender info.");
}

// The source filter narrows the agreed peer to a given port; packets of the peer's address
// from any other port are dropped.
TEST(SourceFilter, OnlyTheFilteredPortOfThePeerIsHeard) {
  engine::test::FakeRtpClock clock;
  Endpoint a(&clock), b(&clock);
  const uint16_t port_a = test::FreeEvenPort(), port_b = test::FreeEvenPort();
  ASSERT_TRUE(test::Connect(a, port_a, b, port_b));
  ASSERT_EQ(b.base->StartReceive(b.channel), 0);
  ASSERT_EQ(b.base->StartPlayout(b.channel), 0);
  // Only another sender on the peer's host, at its own port, may reach B.
  const uint16_t other_port = test::FreeEvenPort();
  // The sink is given other_port, the port the filter is set to below, and its send side points at
  // B's receive port.
  test::PacketSink other(other_port);
  ASSERT_TRUE(other.ok);
  ASSERT_EQ(other.udp->InitializeSendSockets("127.0.0.1", port_b), 0);
  // The filter must be in place before A starts sending, or A's packets would be counted too.
  ASSERT_EQ(b.network->SetSourceFilter(b.channel, other_port, 0, "127.0.0.1"), 0);
  int rtp = 0, rtcp = 0;
  char ip[64];
  ASSERT_EQ(b.network->GetSourceFilter(b.channel, rtp, rtcp, ip), 0);
  EXPECT_EQ(rtp, other_port);
  EXPECT_EQ(rtcp, 0);
  EXPECT_STREQ(ip, "127.0.0.1");

  ASSERT_EQ(a.base->StartSend(a.channel), 0);
  int16_t x[160] = {};
  for (int k = 0; k < 10; ++k) {
    a.device.Capture(x, 16000);
    clock.Advance(10);
  }
  // Ten captures of 160 samples at 16 kHz are 100 ms of sound, and five packets make that 20 ms
  // each.
  ASSERT_EQ(a.PacketsSent(), 5);
  // The other sender's packet lands behind A's five in B's socket queue.
  uint8_t packet[12 + 160] = {0x80, 0x00, 0x00, 0x01, 0, 0, 0, 0, 0x0A, 0x0B, 0x0C, 0x0D};
  // The packet is a 12-byte header, version 2, payload type 0, sequence number 1, and 160 zero
  // payload bytes. Its last four header bytes are the SSRC checked at the end.
  ASSERT_EQ(other.udp->SendPacket(0, packet, sizeof packet), static_cast<int>(sizeof packet));
  ASSERT_TRUE(WaitFor([&] { return b.PacketsReceived() > 0; }));
  // A's packets were queued first, so once this later one has been counted they have already been
  // read and dropped, not merely delayed.
  EXPECT_EQ(b.PacketsReceived(), 1) << "none of A's packets came through";
  unsigned ssrc = 0;
  ASSERT_EQ(b.rtp->GetRemoteSSRC(b.channel, ssrc), 0);
  EXPECT_EQ(ssrc, 0x0A0B0C0Du);
}

}  // namespace
}  // namespace engine::voe
