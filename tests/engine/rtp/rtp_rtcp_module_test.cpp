// The RTP/RTCP module: two modules exchanging media and reports through real UDP
// transports on 127.0.0.1 with an injected clock, and the facade's own rules.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/rtp/rtp_header_parser.h"
#include "engine/rtp/rtp_rtcp.h"
#include "engine/system/udp_transport.h"
#include "platform/net/winsock.h"
#include "rtp_test_support.h"
#include "tests/support/udp_ports.h"

using namespace engine;
using namespace engine::test;
namespace pn = platform::net;

namespace {

using vyr::test::FreeEvenPort;

// A minimal voice channel: its UDP transport queues what arrives, and the test thread
// hands the datagrams to the module at the clock time it chooses.
class Channel : public UdpTransportData, public Transport {
 public:
  // Wires one end of the call: the module sends through this object, which passes packets on to
  // udp, and reports to receiver. PCMU is registered for both directions, so either channel can
  // send and receive.
  explicit Channel(FakeRtpClock* clock) {
    uint8_t threads = 1;
    udp = UdpTransport::Create(0, threads);
    RtpRtcpSettings s;
    s.clock = clock;
    s.incoming_data = &receiver;
    s.incoming_messages = &receiver;
    s.rtcp_feedback = &receiver;
    s.audio_messages = &receiver;
    s.outgoing_transport = this;
    module.reset(RtpRtcp::CreateRtpRtcp(s));
    module->RegisterSendPayload("PCMU", 0, 8000, 1, 64000);
    module->RegisterReceivePayload("PCMU", 0, 8000, 1, 64000);
  }
  // The module goes first because it sends through this object and so through udp. The lock and
  // the queue are members, so they are still there while the transport is destroyed.
  ~Channel() override {
    module.reset();
    UdpTransport::Destroy(udp);
  }
  void IncomingRTPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override { Queue(p, n, false); }
  void IncomingRTCPPacket(const int8_t* p, int32_t n, const char*, uint16_t) override { Queue(p, n, true); }
  int SendPacket(int channel, const void* data, int len) override { return udp->SendPacket(channel, data, len); }
  // Counts reports as they leave, which lets a test see that Process has sent one without waiting
  // for the network.
  int SendRTCPPacket(int channel, const void* data, int len) override {
    ++rtcp_sent;
    return udp->SendRTCPPacket(channel, data, len);
  }
  int rtcp_sent = 0;

  // Waits (bounded) until n RTP and m RTCP datagrams are queued, then delivers them.
  bool Deliver(size_t rtp, size_t rtcp) {
    std::unique_lock<std::mutex> l(lock_);
    // The wait runs on real time, not on the fake clock, because the datagrams cross real sockets.
    // On timeout the queue is left untouched.
    if (!cv_.wait_for(l, std::chrono::seconds(5), [&] { return rtp_count_ >= rtp && rtcp_count_ >= rtcp; })) return false;
    std::deque<std::vector<uint8_t>> q;
    // Takes the whole queue, including datagrams beyond the numbers asked for, and clears both
    // counts with it so that counts and queue stay in step.
    q.swap(queue_);
    rtp_count_ = rtcp_count_ = 0;
    // Releases the lock before calling the module, so that arriving datagrams can be queued while
    // it works.
    l.unlock();
    for (const auto& d : q) module->IncomingPacket(d.data(), static_cast<uint16_t>(d.size()));
    return true;
  }

  // A plain pointer obtained from Create; the destructor hands it back to Destroy.
  UdpTransport* udp;
  RecordingReceiver receiver;
  std::unique_ptr<RtpRtcp> module;

 private:
  // Copies the bytes, since the transport's buffer need not outlive the callback, and raises the
  // count that matches the kind of datagram. The waiting test thread is woken to check its
  // condition again.
  void Queue(const int8_t* p, int32_t n, bool rtcp) {
    std::lock_guard<std::mutex> l(lock_);
    queue_.emplace_back(reinterpret_cast<const uint8_t*>(p), reinterpret_cast<const uint8_t*>(p) + n);
    ++(rtcp ? rtcp_count_ : rtp_count_);
    cv_.notify_all();
  }
  std::mutex lock_;
  std::condition_variable cv_;
  std::deque<std::vector<uint8_t>> queue_;
  size_t rtp_count_ = 0, rtcp_count_ = 0;
};

}  // namespace

TEST(RtpRtcpModule, TwoModulesExchangeMediaAndReportsOverLoopback) {
  FakeRtpClock clock;
  Channel a(&clock), b(&clock);
  const uint16_t a_port = FreeEvenPort(), b_port = FreeEvenPort();
  ASSERT_EQ(0, a.udp->InitializeReceiveSockets(&a, a_port, "127.0.0.1"));
  ASSERT_EQ(0, b.udp->InitializeReceiveSockets(&b, b_port, "127.0.0.1"));
  // Each side sends to the port the other one receives on.
  ASSERT_EQ(0, a.udp->InitializeSendSockets("127.0.0.1", b_port));
  ASSERT_EQ(0, b.udp->InitializeSendSockets("127.0.0.1", a_port));
  ASSERT_EQ(0, a.udp->StartReceiving(8));
  ASSERT_EQ(0, b.udp->StartReceiving(8));
  for (Channel* c : {&a, &b}) {
    // The status, the CNAME and sending are set before any media goes out, so the reports checked
    // later carry the CNAME and the sender figures.
    c->module->SetRTCPStatus(kRtcpCompound);
    c->module->SetCNAME(c == &a ? "a@test" : "b@test");
    c->module->SetSendingStatus(true);
  }

  // 20 ms of PCMU each way, 25 packets.
  std::vector<uint8_t> payload(160, 0xFF);
  for (uint32_t i = 0; i < 25; ++i) {
    for (Channel* c : {&a, &b}) ASSERT_EQ(0, c->module->SendOutgoingData(kAudioFrameSpeech, 0, 160 * i, -1, payload.data(), 160));
    clock.Advance(20);
  }
  // The fake clock already stands at the end of the 500 ms of media, so the whole batch is
  // delivered at one instant.
  ASSERT_TRUE(b.Deliver(25, 0));
  ASSERT_TRUE(a.Deliver(25, 0));
  EXPECT_EQ(25u, b.receiver.payloads.size());
  EXPECT_EQ(a.module->SSRC(), b.module->RemoteSSRC());
  EXPECT_EQ(b.module->SSRC(), a.module->RemoteSSRC());

  // Drive A's process step on the injected clock until its periodic report goes out.
  const int before = a.rtcp_sent;
  // Steps 10 ms at a time for at most 8 simulated seconds, so a module that does not report fails
  // the check below instead of looping forever.
  for (int ms = 0; ms < 8000 && a.rtcp_sent == before; ms += 10) {
    clock.Advance(10);
    a.module->Process();
  }
  ASSERT_EQ(before + 1, a.rtcp_sent);
  clock.Advance(30);  // the report's way to B
  ASSERT_TRUE(b.Deliver(0, 1)) << "A's sender report";
  // B answers 20 ms later; its report blocks name A's SR.
  clock.Advance(20);
  ASSERT_EQ(0, b.module->SendRTCP(kRtcpReport));
  clock.Advance(30);
  ASSERT_TRUE(a.Deliver(0, 1));
  uint16_t rtt = 0, avg = 0, min = 0, max = 0;
  ASSERT_EQ(0, a.module->RTT(b.module->SSRC(), &rtt, &avg, &min, &max));
  // From A's report to B's answer arriving, 30 + 20 + 30 = 80 ms pass. B states in its report
  // block that it held the report for 20 ms, which leaves 60. The tolerance covers rounding
  // between time units.
  EXPECT_NEAR(80 - 20, rtt, 2);

  // And the other way round: A's next report names B's SR.
  clock.Advance(40);
  ASSERT_EQ(0, a.module->SendRTCP(kRtcpReport));
  clock.Advance(15);
  ASSERT_TRUE(b.Deliver(0, 1));
  // Null is accepted for the figures the caller does not want.
  ASSERT_EQ(0, b.module->RTT(a.module->SSRC(), &rtt, nullptr, nullptr, nullptr));
  // B's report took 30 ms to reach A, A waited 40 and its own report took 15. The 40 ms are
  // subtracted, leaving 45.
  EXPECT_NEAR(30 + 15, rtt, 2);

  std::vector<RTCPReportBlock> blocks;
  ASSERT_EQ(0, a.module->RemoteRTCPStat(&blocks));
  ASSERT_EQ(1u, blocks.size());
  EXPECT_EQ(0, blocks[0].fractionLost);
  EXPECT_EQ(0u, blocks[0].cumulativeLost);
  // An SDES item holds at most 255 bytes, since its length is one byte; the extra one is for the
  // terminator.
  char cname[256];
  ASSERT_EQ(0, a.module->RemoteCNAME(b.module->SSRC(), cname));
  EXPECT_STREQ("b@test", cname);
  RTCPSenderInfo info{};
  ASSERT_EQ(0, b.module->RemoteRTCPStat(&info));
  EXPECT_EQ(25u, info.sendPacketCount);
  // Octets are payload only: 25 * 160 = 4000, without RTP headers.
  EXPECT_EQ(25u * 160, info.sendOctetCount);
}

// Holds a single module whose output lands in transport_ instead of on a socket, so a test can
// inspect sent bytes directly. The module is declared last and is therefore destroyed before the
// clock, transport and receiver it points to.
class ModuleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    RtpRtcpSettings s;
    s.clock = &clock_;
    s.outgoing_transport = &transport_;
    s.incoming_data = &receiver_;
    s.incoming_messages = &receiver_;
    s.rtcp_feedback = &receiver_;
    module_.reset(RtpRtcp::CreateRtpRtcp(s));
    module_->RegisterReceivePayload("PCMU", 0, 8000, 1, 0);
    module_->RegisterSendPayload("PCMU", 0, 8000, 1, 0);
  }
  FakeRtpClock clock_;
  CapturingTransport transport_;
  RecordingReceiver receiver_;
  std::unique_ptr<RtpRtcp> module_;
};

TEST_F(ModuleTest, ProcessCadence) {
  module_->Process();
  EXPECT_EQ(5, module_->TimeUntilNextProcess());
  clock_.Advance(7);
  // Process is due 5 ms after its last run. Seven milliseconds later the answer is -2, so a late
  // call shows as a negative number rather than as 0.
  EXPECT_EQ(-2, module_->TimeUntilNextProcess());
}

TEST_F(ModuleTest, IncomingDatagramsAreCheckedBeforeDemultiplexing) {
  const uint8_t short7[7] = {0x80, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(-1, module_->IncomingPacket(short7, 7));
  EXPECT_EQ(-1, module_->IncomingPacket(nullptr, 20));
  auto v1 = RtpPacket(0, 1, 0, 5, std::vector<uint8_t>(10, 0));
  // Rewrites the version bits to 1 in a packet that is long enough, so the version alone causes
  // the refusal.
  v1[0] = 0x40;
  EXPECT_EQ(-1, module_->IncomingPacket(v1.data(), static_cast<uint16_t>(v1.size())));
  // The length field 2 means three words, exactly these 12 bytes. A full sender report takes 28,
  // yet the call returns 0, which shows that the datagram went the RTCP way.
  const uint8_t sr_header[12] = {0x80, 200, 0, 2, 0, 0, 0, 9, 0, 0, 0, 0};
  EXPECT_EQ(0, module_->IncomingPacket(sr_header, 12)) << "second byte 200 goes to RTCP";
  EXPECT_TRUE(receiver_.payloads.empty());
}

TEST_F(ModuleTest, TransferUnitAndOverhead) {
  EXPECT_EQ(-1, module_->SetMaxTransferUnit(1501));
  ASSERT_EQ(0, module_->SetMaxTransferUnit(1500));
  // 1500 less 20 bytes of IPv4 and 8 of UDP header. Switching to IPv6 below costs 20 more, since
  // its header is 40 bytes, and gives 1452.
  EXPECT_EQ(1472, module_->MaxPayloadLength());
  ASSERT_EQ(0, module_->SetTransportOverhead(false, true, 0));
  EXPECT_EQ(1452, module_->MaxPayloadLength());
}

TEST_F(ModuleTest, NackRequestsAreBoundedAndNotRepeated) {
  module_->SetRTCPStatus(kRtcpNonCompound);
  module_->SetNACKStatus(kNackRtcp);
  std::vector<uint16_t> list(257);
  EXPECT_EQ(-1, module_->SendNACK(list.data(), 257));
  const uint16_t three[3] = {10, 11, 12};
  transport_.rtcp.clear();
  EXPECT_EQ(0, module_->SendNACK(three, 3));
  // The repeated request returns 0 as well, so the result does not tell whether a packet was sent.
  EXPECT_EQ(0, module_->SendNACK(three, 3));
  EXPECT_EQ(1u, transport_.rtcp.size()) << "the same list within the wait is sent once";
  // After 101 ms the wait is over and the same list goes out again.
  clock_.Advance(101);
  EXPECT_EQ(0, module_->SendNACK(three, 3));
  EXPECT_EQ(2u, transport_.rtcp.size());
}

TEST_F(ModuleTest, SsrcCollisionDrawsANewSsrcOnce) {
  // In non-compound mode the BYE stands at the start of its packet. A compound packet would begin
  // with a report, and the byte offsets read below would not fit.
  module_->SetRTCPStatus(kRtcpNonCompound);
  const uint32_t own = module_->SSRC();
  // A media packet that arrives with the module's own SSRC looks like another source using the
  // same number.
  auto p = RtpPacket(0, 1, 0, own, std::vector<uint8_t>(160, 0));
  module_->IncomingPacket(p.data(), static_cast<uint16_t>(p.size()));
  const uint32_t renewed = module_->SSRC();
  EXPECT_NE(own, renewed);
  ASSERT_EQ(1u, transport_.rtcp.size());
  EXPECT_EQ(203, transport_.rtcp[0][1]) << "a BYE for the old SSRC";
  EXPECT_EQ(own, ReadBigEndian32(&transport_.rtcp[0][4]));
  // The same collision again, now with the new SSRC, changes nothing and sends no second BYE.
  // Without this limit, media that loops back to its sender would force a new SSRC each time.
  auto again = RtpPacket(0, 2, 160, renewed, std::vector<uint8_t>(160, 0));
  module_->IncomingPacket(again.data(), static_cast<uint16_t>(again.size()));
  EXPECT_EQ(renewed, module_->SSRC());
  EXPECT_EQ(1u, transport_.rtcp.size());
}

TEST_F(ModuleTest, DeadOrAliveKeepsItsCadenceWhenProcessRunsLate) {
  EXPECT_EQ(-1, module_->SetPeriodicDeadOrAliveStatus(true, 0));
  ASSERT_EQ(0, module_->SetPeriodicDeadOrAliveStatus(true, 2));
  // The period is 2 s, so the first report is due at 2000 and comes out late at 2500. The next is
  // due at 4000; counted from the late run it would be 4500, and the call at 4100 would report
  // nothing.
  clock_.Advance(2500);
  module_->Process();
  EXPECT_EQ(1u, receiver_.alive_states.size());
  clock_.Advance(1600);  // 4100: past 4000 on the original grid
  module_->Process();
  EXPECT_EQ(2u, receiver_.alive_states.size());
  clock_.Advance(1000);  // 5100: next is at 6000
  module_->Process();
  EXPECT_EQ(2u, receiver_.alive_states.size());
}

TEST_F(ModuleTest, SendingStatusTwiceIsOneChange) {
  module_->SetRTCPStatus(kRtcpNonCompound);
  ASSERT_EQ(0, module_->SetSendingStatus(true));
  const uint32_t ssrc = module_->SSRC();
  // Turning sending on again must not draw a new SSRC, or the peer would see a new source in
  // mid-call.
  ASSERT_EQ(0, module_->SetSendingStatus(true));
  EXPECT_EQ(ssrc, module_->SSRC());
  ASSERT_EQ(0, module_->SetSendingStatus(false));
  // Stopping sends one BYE, and it is the only RTCP packet here, so neither start produced one.
  ASSERT_EQ(1u, transport_.rtcp.size());
  EXPECT_EQ(203, transport_.rtcp[0][1]);
}

TEST_F(ModuleTest, NackFromThePeerResendsStoredPackets) {
  module_->SetStorePacketsStatus(true, 100);
  // Fixes the numbering at 1000 to 1004, so the packet kept from index 2 is 1002, which the NACK
  // names as 0x03EA.
  module_->SetSequenceNumber(1000);
  std::vector<uint8_t> payload(160, 0x33);
  for (uint32_t i = 0; i < 5; ++i) module_->SendOutgoingData(kAudioFrameSpeech, 0, 160 * i, -1, payload.data(), 160);
  ASSERT_EQ(5u, transport_.rtp.size());
  const std::vector<uint8_t> original = transport_.rtp[2];
  transport_.rtp.clear();
  // Peer's RR, then its NACK for 1002 addressed to us.
  std::vector<uint8_t> nack = {0x80, 201, 0, 1, 0, 0, 0, 0x77, 0x81, 205, 0, 3, 0, 0, 0, 0x77, 0, 0, 0, 0, 0x03, 0xEA, 0, 0};
  // The receiver report takes 8 bytes, and the NACK's own header and sender SSRC another 8, so the
  // SSRC of the media source stands at offset 16. It must be the module's own for the request to
  // concern it.
  WriteBigEndian32(&nack[16], module_->SSRC());
  ASSERT_EQ(0, module_->IncomingPacket(nack.data(), static_cast<uint16_t>(nack.size())));
  ASSERT_EQ(1u, transport_.rtp.size());
  EXPECT_EQ(original, transport_.rtp[0]) << "the same bytes go out again";
  uint32_t packets = 0;
  module_->DataCountersRTP(nullptr, &packets, nullptr, nullptr);
  // The resend counts as a sent packet: five originals and one repeat.
  EXPECT_EQ(6u, packets);
}
