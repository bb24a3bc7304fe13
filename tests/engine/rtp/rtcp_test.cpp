// RTCP: byte-exact packets from the sender, the compound parser's stop and skip rules,
// the receiver's round-trip time, NACK lists and FIR de-duplication, and bounding sets.
#include <gtest/gtest.h>

#include <cstring>
#include <initializer_list>
#include <memory>
#include <set>

#include "engine/rtp/rtcp_parser.h"
#include "engine/rtp/rtcp_receiver.h"
#include "engine/rtp/rtcp_sender.h"
#include "engine/rtp/tmmbr_help.h"
#include "rtp_test_support.h"

using namespace engine;
using namespace engine::rtcp;
using namespace engine::test;

namespace {

// Each test feeds one class by hand and compares what comes out, with kOwn as the local SSRC and
// kRemote as the peer's. Sender tests set up state, call SendRTCP and compare the newest captured
// datagram with words written out in the test. Parser tests turn a datagram into the list of codes
// that Begin and Iterate return. Receiver tests pass datagrams through a parser into RTCPReceiver
// and then read its getters, the recorded callbacks or the fake services. Time comes from a fake
// clock that the tests advance themselves, so intervals and round trips are exact.
constexpr uint32_t kOwn = 0x11111111;
constexpr uint32_t kRemote = 0x22222222;

// Writes each word in network byte order, so a packet can be read as its 32-bit rows.
// Words({0x80C90001, kOwn}) gives the eight bytes 80 C9 00 01 11 11 11 11.
std::vector<uint8_t> Words(std::initializer_list<uint32_t> words) {
  std::vector<uint8_t> out;
  for (uint32_t w : words) {
    uint8_t b[4];
    WriteBigEndian32(b, w);
    out.insert(out.end(), b, b + 4);
  }
  return out;
}

// Joins parts without adding padding, so byte strings placed between words must bring their own
// zeros to end on a 32-bit boundary.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// Answers the questions the sender and receiver ask of their module, from fields a test can set,
// and records what they report back. With the defaults there are no statistics, no received sender
// report and no remote limits.
class FakeServices : public RtcpModuleServices {
 public:
  int32_t ReportBlockStatistics(uint8_t* f, uint32_t* c, uint32_t* e, uint32_t* j, uint32_t* jo) override {
    // Failure here makes the sender leave out the report block, so the packet's count field is 0.
    if (!have_stats) return -1;
    *f = 25;
    *c = 10;
    *e = 65538;
    *j = 12;
    if (jo) *jo = 7;
    return 0;
  }
  int32_t LastReceivedNTP(uint32_t& s, uint32_t& f, uint32_t& sr) override {
    s = arrival_secs;
    f = arrival_frac;
    sr = remote_sr;
    // Zero seconds means no sender report has arrived, and the block's last two words are then
    // expected to be 0.
    return s ? 0 : -1;
  }
  int32_t BoundingSet(bool& owner, TMMBRSet* set) override {
    owner = false;
    if (remote_bounding.empty()) return 0;
    set->VerifyAndAllocateSet(static_cast<uint32_t>(remote_bounding.size() + 1));
    for (size_t i = 0; i < remote_bounding.size(); ++i)
      set->SetEntry(static_cast<unsigned>(i), remote_bounding[i][0], remote_bounding[i][1], remote_bounding[i][2]);
    return static_cast<int32_t>(remote_bounding.size());
  }
  int32_t CurrentSendFrequencyHz() const override { return 8000; }
  uint32_t PacketCountSent() const override { return 10; }
  uint32_t ByteCountSent() const override { return 1600; }
  uint32_t TotalBitrateSent() const override { return 0; }
  // Just the one registered LSR has a send time. Any other value gives 0, which the receiver must
  // take as a report it did not send.
  uint32_t SendTimeOfSendReport(uint32_t sr) override { return sr == lsr_known ? send_time : 0; }
  void OnRequestSendReport() override { ++sr_requests; }
  // Replaces the list from the previous call, so a test that expects no NACK has to clear it
  // first.
  void OnReceivedNACK(uint16_t count, const uint16_t* list) override { nacks.assign(list, list + count); }
  void SetTMMBN(const TMMBRSet*) override { ++tmmbn_sets; }

  bool have_stats = false;
  uint32_t arrival_secs = 0, arrival_frac = 0, remote_sr = 0;
  uint32_t lsr_known = 0, send_time = 0;
  std::vector<std::array<uint32_t, 3>> remote_bounding;
  std::vector<uint16_t> nacks;
  int sr_requests = 0;
  int tmmbn_sets = 0;
};

class RtcpSenderTest : public ::testing::Test {
 protected:
  // Builds an audio module, as the second argument says, and leaves the RTCP mode to each test,
  // because compound and reduced-size mode give different bytes for the same request.
  void SetUp() override {
    sender_ = std::make_unique<RTCPSender>(0, true, &clock_, &services_);
    sender_->RegisterSendTransport(&transport_);
    sender_->SetSSRC(kOwn);
    sender_->SetRemoteSSRC(kRemote);
  }
  // Needs at least one captured packet. The reference points into the transport's vector, so
  // another send may invalidate it.
  const std::vector<uint8_t>& Last() { return transport_.rtcp.back(); }
  FakeRtpClock clock_;
  FakeServices services_;
  CapturingTransport transport_;
  // Declared last so that it is destroyed first, while the clock, services and transport it was
  // given still exist.
  std::unique_ptr<RTCPSender> sender_;
};

// The third parser argument allows reduced-size RTCP, so a datagram may start with a packet other
// than SR or RR.
std::vector<int> Kinds(const std::vector<uint8_t>& datagram) {
  std::vector<int> kinds;
  RTCPParserV2 parser(datagram.data(), datagram.size(), true);
  for (auto t = parser.Begin(); t != kRtcpNotValidCode; t = parser.Iterate()) kinds.push_back(t);
  return kinds;
}

}  // namespace

TEST_F(RtcpSenderTest, SenderReportWithBlockAndSdesIsByteExact) {
  sender_->SetRTCPStatus(kRtcpCompound);
  sender_->SetCNAME("alice");
  sender_->SetSendingStatus(true);
  sender_->SetStartTimestamp(1000);
  // The report is sent at this same clock time, so its RTP timestamp is the start offset plus this
  // value, 1000 + 160 = 1160, with no elapsed time added.
  sender_->SetLastRtpTime(160, clock_.now_ms);
  services_.have_stats = true;
  ASSERT_EQ(0, sender_->SendRTCP(kRtcpReport));
  uint32_t secs, frac;
  clock_.CurrentNtp(secs, frac);
  // The SR length field 0x0C counts words less one: 7 words of sender data and 6 of report block
  // make 13. The SDES item is type 1, length 5, the five letters and one zero, which fills two
  // words.
  const std::vector<uint8_t> expected = Cat({
      Words({0x81C8000C, kOwn, secs, frac, 1160, 10, 1600}),
      Words({kRemote, (25u << 24) | 10, 65538, 12, 0, 0}),
      Words({0x81CA0003, kOwn}), {0x01, 0x05, 'a', 'l', 'i', 'c', 'e', 0x00},
  });
  EXPECT_EQ(expected, Last());
}

TEST_F(RtcpSenderTest, ReceiverReportWithoutStatisticsOrCname) {
  sender_->SetRTCPStatus(kRtcpCompound);
  ASSERT_EQ(0, sender_->SendRTCP(kRtcpReport));
  // A count of 0 and a length of 1 leave just the header and the own SSRC. No SDES follows because
  // no CNAME was set.
  EXPECT_EQ(Words({0x80C90001, kOwn}), Last());
  services_.have_stats = true;
  services_.arrival_secs = FakeRtpClock::kBaseSeconds + 999;
  services_.remote_sr = 0xABCD1234;
  ASSERT_EQ(0, sender_->SendRTCP(kRtcpReport));
  // Receipt one second before now: DLSR is 65536 in 1/65536 s.
  EXPECT_EQ(Words({0x81C90007, kOwn, kRemote, (25u << 24) | 10, 65538, 12, 0xABCD1234, 65536}), Last());
}

TEST_F(RtcpSenderTest, ByeAppXrTmmbrAndRembAreByteExact) {
  sender_->SetRTCPStatus(kRtcpNonCompound);
  const uint32_t csrcs[2] = {7, 8};
  sender_->SetCSRCs(csrcs, 2);
  ASSERT_EQ(0, sender_->SendRTCP(kRtcpBye));
  // The count of 3 covers the own SSRC and the two CSRCs.
  EXPECT_EQ(Words({0x83CB0003, kOwn, 7, 8}), Last());

  const uint8_t data[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  ASSERT_EQ(-1, sender_->SetApplicationSpecificData(32, 0x54455354, data, 8)) << "subtype has five bits";
  // Application data must be a multiple of four bytes long, so 6 is refused.
  ASSERT_EQ(-1, sender_->SetApplicationSpecificData(3, 0x54455354, data, 6));
  ASSERT_EQ(0, sender_->SetApplicationSpecificData(3, 0x54455354, data, 8));
  // No flag is needed, because the stored data itself causes the APP packet. It is used up by this
  // send, as the XR packet below comes out without it.
  ASSERT_EQ(0, sender_->SendRTCP(0));
  EXPECT_EQ(Cat({Words({0x83CC0004, kOwn, 0x54455354}), {1, 2, 3, 4, 5, 6, 7, 8}}), Last());

  RTCPVoIPMetric m{};
  // The values rise byte by byte through the block, so a swapped field or a wrong byte order shows
  // up in the expected words. The one gap is the zero byte after RXconfig.
  m.lossRate = 1;
  m.discardRate = 2;
  m.burstDensity = 3;
  m.gapDensity = 4;
  m.burstDuration = 0x0506;
  m.gapDuration = 0x0708;
  m.roundTripDelay = 0x090A;
  m.endSystemDelay = 0x0B0C;
  m.signalLevel = 13;
  m.noiseLevel = 14;
  m.RERL = 15;
  m.Gmin = 16;
  m.Rfactor = 17;
  m.extRfactor = 18;
  m.MOSLQ = 19;
  m.MOSCQ = 20;
  m.RXconfig = 21;
  m.JBnominal = 0x1617;
  m.JBmax = 0x1819;
  m.JBabsMax = 0x1A1B;
  sender_->SetRTCPVoIPMetrics(&m);
  ASSERT_EQ(0, sender_->SendRTCP(0));
  // Length 0x0A means 11 words in the packet. The block's own length of 8 counts the remote SSRC
  // and the seven metric words.
  EXPECT_EQ(Words({0x80CF000A, kOwn, 0x07000008, kRemote, 0x01020304, 0x05060708, 0x090A0B0C, 0x0D0E0F10,
                   0x11121314, 0x15001617, 0x18191A1B}),
            Last());

  sender_->SetTMMBRStatus(true);
  sender_->SetTargetBitrate(1024000);
  ASSERT_EQ(0, sender_->SendRTCP(0));
  // The last word holds exponent 3 in its top six bits, mantissa 128000 in the next 17 and
  // overhead 0 in the low nine: 128000 << 3 = 1024000 bit/s.
  EXPECT_EQ(Words({0x83CD0004, kOwn, 0, kRemote, 0x0FE80000}), Last());
  // TMMBR stays on until switched off and would otherwise share the next datagram with REMB.
  sender_->SetTMMBRStatus(false);

  const uint32_t remb_ssrcs[1] = {kRemote};
  uint32_t too_many[252] = {0};
  EXPECT_EQ(-1, sender_->SetREMBData(1000000, 252, too_many));
  sender_->SetREMBStatus(true);
  ASSERT_EQ(0, sender_->SetREMBData(1000000, 1, remb_ssrcs));
  ASSERT_EQ(0, sender_->SendRTCP(0));
  // In 0x010BD090 the first byte counts one SSRC, the next six bits are exponent 2 and the low 18
  // bits are mantissa 250000, so 250000 << 2 = 1000000 bit/s.
  EXPECT_EQ(Words({0x8FCE0005, kOwn, 0, 0x52454D42, 0x010BD090, kRemote}), Last());
}

TEST_F(RtcpSenderTest, NackListsBecomeItems) {
  sender_->SetRTCPStatus(kRtcpNonCompound);
  // Bit n of the mask stands for PID + n + 1. After 100, the numbers 101 and 105 set bits 0 and 4,
  // giving 0x0011. The distance wraps at 16 bits, so 2 lies 8 after 65530 and sets bit 7, giving
  // 0x0080.
  struct Case {
    std::vector<uint16_t> list;
    std::vector<uint32_t> items;  // PID << 16 | bitmask
  } cases[] = {
      {{100, 101, 105, 116, 117}, {(100u << 16) | 0x0011, (116u << 16) | 0x0001}},
      {{65530, 2}, {(65530u << 16) | 0x0080}},
      {{65530, 65531}, {65530u << 16, 65531u << 16}},
      {{100, 116}, {100u << 16, 116u << 16}},
  };
  for (const auto& c : cases) {
    ASSERT_EQ(0, sender_->SendRTCP(kRtcpNack, static_cast<int32_t>(c.list.size()), c.list.data()));
    std::vector<uint8_t> expected = Words({0x81CD0000u | static_cast<uint32_t>(2 + c.items.size()), kOwn, kRemote});
    for (uint32_t item : c.items) {
      auto w = Words({item});
      expected.insert(expected.end(), w.begin(), w.end());
    }
    EXPECT_EQ(expected, Last()) << c.list.front();
  }
  std::vector<uint16_t> many;
  // A spacing of 20 is wider than a bitmask reaches, so each number needs an item of its own.
  for (int i = 0; i < 300; ++i) many.push_back(static_cast<uint16_t>(i * 20));
  ASSERT_EQ(0, sender_->SendRTCP(kRtcpNack, 300, many.data()));
  // Of 300 items 253 are kept. With the two SSRC words the length field becomes 255, the largest
  // value its low byte can hold, and the packet is (255 + 1) * 4 = 1024 bytes.
  EXPECT_EQ(12u + 4 * 253, Last().size());
  EXPECT_EQ(255, Last()[3]);
}

TEST_F(RtcpSenderTest, ReportIntervalForAudio) {
  sender_->SetRTCPStatus(kRtcpCompound);
  EXPECT_EQ(clock_.now_ms + 2500, sender_->NextReportTimeForTesting());
  EXPECT_FALSE(sender_->TimeToSendRTCPReport());
  clock_.Advance(2501);
  EXPECT_TRUE(sender_->TimeToSendRTCPReport());
  std::set<int64_t> seen;
  for (int i = 0; i < 200; ++i) {
    // Each send picks a new report time. The clock stands still in this loop, so the difference is
    // the interval itself.
    sender_->SendRTCP(kRtcpReport);
    int64_t interval = sender_->NextReportTimeForTesting() - clock_.now_ms;
    EXPECT_GE(interval, 2500);
    EXPECT_LE(interval, 7495);
    seen.insert(interval);
  }
  EXPECT_GT(seen.size(), 50u) << "intervals are randomised";
  sender_->SetRTCPStatus(kRtcpOff);
  EXPECT_EQ(-1, sender_->SendRTCP(kRtcpReport));
  EXPECT_FALSE(sender_->TimeToSendRTCPReport());
}

TEST_F(RtcpSenderTest, StoppingMediaSendsOnlyAByeAndSrTimesAreRemembered) {
  sender_->SetRTCPStatus(kRtcpNonCompound);
  sender_->SetSendingStatus(true);
  uint32_t compact[3];
  uint32_t times[3];
  for (int i = 0; i < 3; ++i) {
    sender_->SendRTCP(kRtcpReport);
    const auto& sr = Last();
    // The compact form is the middle 32 bits of the NTP time, the low half of the seconds and the
    // high half of the fraction. A peer returns it as LSR. Offsets 8 and 12 follow the header and
    // the SSRC.
    compact[i] = (ReadBigEndian32(&sr[8]) << 16) | (ReadBigEndian32(&sr[12]) >> 16);
    times[i] = NtpToMs(ReadBigEndian32(&sr[8]), ReadBigEndian32(&sr[12]));
    clock_.Advance(1000);
  }
  // The oldest of the three reports must still be found after two later ones, and a value that was
  // not sent gives 0.
  EXPECT_EQ(times[0], sender_->SendTimeOfSendReport(compact[0]));
  EXPECT_EQ(0u, sender_->SendTimeOfSendReport(12345));
  EXPECT_EQ(0, sender_->SetSendingStatus(false));
  EXPECT_EQ(Words({0x81CB0001, kOwn}), Last());
}

TEST(RtcpParser, StopAndSkipRules) {
  const auto rr = Words({0x80C90001, 1});
  const auto sr0 = Words({0x80C80006, 1, 2, 3, 4, 5, 6});
  const auto bye3 = Words({0x83CB0003, 1, 2, 3});
  // Most cases append a plain RR to show whether parsing goes on. A bad length field, or an SR
  // shorter than its 28 bytes, ends the walk, since the next packet cannot be trusted to start
  // where expected. Bad content inside a sound length loses just that item, and the RR is still
  // reported.
  struct Case {
    const char* name;
    std::vector<uint8_t> datagram;
    // A packet with items gives its own code first and then one code per item. A REMB that claims
    // five SSRCs but carries none still gives its two codes, and an RR claiming two blocks but
    // holding one gives a single block.
    std::vector<int> kinds;
  } cases[] = {
      {"APP first is accepted", Cat({Words({0x80CC0002, 1, 0x41424344}), rr}), {kRtcpAppCode, kRtcpRrCode}},
      {"SR count 0 then next", Cat({sr0, rr}), {kRtcpSrCode, kRtcpRrCode}},
      {"SR of 24 bytes stops", Cat({Words({0x80C80005, 1, 2, 3, 4, 5}), rr}), {}},
      {"length 0xFFFF stops", Cat({rr, Words({0x80C9FFFF, 1})}), {kRtcpRrCode}},
      {"length past datagram stops", Cat({rr, Words({0x80C90009, 1})}), {kRtcpRrCode}},
      {"CNAME with | dropped", Cat({Words({0x81CA0003, 5}), {1, 3, 'a', '|', 'b', 0}, {0, 0}, rr}), {kRtcpSdesCode, kRtcpRrCode}},
      {"CNAME without end", Cat({Words({0x81CA0002, 5}), {1, 2, 'a', 'b'}, rr}), {kRtcpSdesCode, kRtcpRrCode}},
      {"good CNAME", Cat({Words({0x81CA0003, 5}), {1, 3, 'a', 'b', 'c', 0, 0, 0}, rr}),
       {kRtcpSdesCode, kRtcpSdesChunkCode, kRtcpRrCode}},
      {"BYE with 3 then next", Cat({bye3, rr}), {kRtcpByeCode, kRtcpRrCode}},
      {"NACK with 3 items", Words({0x81CD0005, 1, 2, 0x00640000, 0x00650000, 0x00660000}),
       {kRtcpRtpfbNackCode, kRtcpRtpfbNackItemCode, kRtcpRtpfbNackItemCode, kRtcpRtpfbNackItemCode}},
      {"RPSI 8-byte FCI", Cat({Words({0x83CE0004, 1, 2, 0x10600102, 0x03040000}), rr}),
       {kRtcpPsfbRpsiCode, kRtcpPsfbRpsiCode, kRtcpRrCode}},
      {"RPSI padding past string", Cat({Words({0x83CE0003, 1, 2, 0xFF600102}), rr}), {kRtcpPsfbRpsiCode, kRtcpRrCode}},
      {"XR other block first", Cat({Words({0x80CF000B, 1, 0x04000002, 0, 0, 0x07000008}), std::vector<uint8_t>(24, 0), rr}),
       {kRtcpRrCode}},
      {"RR claims more blocks than present", Words({0x82C90007, 1, 9, 0, 0, 0, 0, 0}), {kRtcpRrCode, kRtcpReportBlockItemCode}},
      {"unknown type skipped", Cat({Words({0x80C60001, 1}), rr}), {kRtcpRrCode}},
      {"FMT 7 skipped", Cat({Words({0x87CD0002, 1, 2}), rr}), {kRtcpRrCode}},
      {"REMB without SSRCs room", Words({0x8FCE0004, 1, 0, 0x52454D42, 0x050BD090}), {kRtcpPsfbAppCode, kRtcpPsfbRembCode}},
  };
  for (const auto& c : cases) EXPECT_EQ(c.kinds, Kinds(c.datagram)) << c.name;

  RTCPParserV2 invalid(nullptr, 0, true);
  EXPECT_FALSE(invalid.IsValid());
  EXPECT_EQ(kRtcpNotValidCode, invalid.Begin());
  const auto app = Words({0x80CC0002, 1, 2});
  // The same bytes would do in reduced-size mode; here the last argument switches that off.
  EXPECT_FALSE(RTCPParserV2(app.data(), app.size(), false).IsValid()) << "full-size compound must start with SR/RR";
}

TEST(RtcpParser, ItemValues) {
  // TMMBR exponent 10, mantissa 1000 = 1,024,000 bit/s.
  const uint32_t mmbr = (10u << 26) | (1000u << 9) | 40;
  auto tmmbr = Words({0x83CD0004, 1, 0, 2, mmbr});
  RTCPParserV2 p(tmmbr.data(), tmmbr.size(), true);
  ASSERT_EQ(kRtcpRtpfbTmmbrCode, p.Begin());
  ASSERT_EQ(kRtcpRtpfbTmmbrItemCode, p.Iterate());
  // The parser reports kbit/s, so 1,024,000 bit/s is read as 1024.
  EXPECT_EQ(1024u, p.Packet().TMMBRItem.MaxTotalMediaBitRate);
  EXPECT_EQ(40u, p.Packet().TMMBRItem.MeasuredOverhead);

  std::vector<uint8_t> app = Words({0x80CC0034, 1, 0x41424344});
  // Length 0x34 means 53 words, or 212 bytes: 12 of header, SSRC and name, then 200 of data. The
  // parser hands the data out in pieces of at most 128 bytes, here 128 and 72.
  app.resize(app.size() + 200, 7);
  RTCPParserV2 a(app.data(), app.size(), true);
  ASSERT_EQ(kRtcpAppCode, a.Begin());
  ASSERT_EQ(kRtcpAppItemCode, a.Iterate());
  EXPECT_EQ(128, a.Packet().APP.Size);
  ASSERT_EQ(kRtcpAppItemCode, a.Iterate());
  EXPECT_EQ(72, a.Packet().APP.Size);
  EXPECT_EQ(kRtcpNotValidCode, a.Iterate());

  auto rpsi = Words({0x83CE0004, 1, 2, 0x10600102, 0x03040000});
  RTCPParserV2 r(rpsi.data(), rpsi.size(), true);
  // RPSI gives the same code twice, for the packet and then for its item; the values are read
  // after the second.
  r.Begin();
  ASSERT_EQ(kRtcpPsfbRpsiCode, r.Iterate());
  // The FCI has 8 bytes. Two hold the padding count and the payload type, leaving 6 * 8 = 48 bits,
  // and the padding count 0x10 takes off 16, so 32 remain.
  EXPECT_EQ(6 * 8 - 16, r.Packet().RPSI.NumberOfValidBits);
  EXPECT_EQ(0x60, r.Packet().RPSI.PayloadType);
}

class RtcpReceiverTest : public ::testing::Test {
 protected:
  void SetUp() override {
    receiver_ = std::make_unique<RTCPReceiver>(0, &clock_, &services_);
    receiver_->SetSSRC(kOwn);
    receiver_->SetRemoteSSRC(kRemote);
    receiver_->RegisterRtcpObservers(&intra_, nullptr, &feedback_);
  }
  // Parsing fills a fresh info object, and the callbacks run from it afterwards, so both calls are
  // needed before observers are checked. A failed ASSERT here leaves this helper but not the test
  // that called it.
  void Deliver(const std::vector<uint8_t>& datagram) {
    RTCPParserV2 parser(datagram.data(), datagram.size(), true);
    RTCPPacketInformation info;
    ASSERT_EQ(0, receiver_->IncomingRTCPPacket(info, &parser));
    receiver_->TriggerCallbacksFromRTCPPacket(info);
  }
  struct Intra : RtcpIntraFrameObserver {
    void OnIntraFrameRequest(uint32_t) override { ++requests; }
    void OnSliceLoss(uint32_t, uint8_t) override {}
    void OnReferencePicture(uint32_t, uint64_t) override {}
    void OnLocalSSRCChanged(uint32_t, uint32_t) override {}
    int requests = 0;
  };
  FakeRtpClock clock_;
  FakeServices services_;
  RecordingReceiver feedback_;
  Intra intra_;
  std::unique_ptr<RTCPReceiver> receiver_;
};

TEST_F(RtcpReceiverTest, RoundTripTimeFromLsrAndDlsr) {
  uint32_t secs, frac;
  clock_.CurrentNtp(secs, frac);
  services_.lsr_known = 0x12345678;
  // Taken before the clock moves, so the report counts as sent 250 ms before the block arrives.
  services_.send_time = NtpToMs(secs, frac);
  clock_.Advance(250);
  Deliver(Words({0x81C90007, kRemote, kOwn, 0, 100, 0, 0x12345678, 6554}));
  uint16_t rtt = 0, avg = 0, min = 0, max = 0;
  ASSERT_EQ(0, receiver_->RTT(kRemote, &rtt, &avg, &min, &max));
  // The peer held the report for 6554 / 65536 s, about 100 ms, so 250 - 100 = 150 ms were spent on
  // the network.
  EXPECT_EQ(150, rtt);
  EXPECT_EQ(150, avg);
  EXPECT_EQ(150, min);
  // A block naming an SR we never sent keeps the previous values.
  Deliver(Words({0x81C90007, kRemote, kOwn, 0, 101, 0, 0x0BADBEEF, 6554}));
  receiver_->RTT(kRemote, &rtt, nullptr, nullptr, nullptr);
  EXPECT_EQ(150, rtt);
  // A block about another source is not ours.
  Deliver(Words({0x81C90007, 0x33333333, 0x44444444, 0, 100, 0, 0x12345678, 6554}));
  EXPECT_EQ(-1, receiver_->RTT(0x33333333, &rtt, nullptr, nullptr, nullptr));
  std::vector<RTCPReportBlock> blocks;
  receiver_->StatisticsReceived(&blocks);
  // The two reports from kRemote share one entry, and the block about another source adds none.
  EXPECT_EQ(1u, blocks.size());
}

TEST_F(RtcpReceiverTest, NackBitmaskExpandsAndOnlyOursCounts) {
  // In 0x8001, bit 0 stands for 101 and bit 15 for 116, next to the PID 100 itself.
  Deliver(Words({0x81CD0003, kRemote, kOwn, (100u << 16) | 0x8001}));
  EXPECT_EQ((std::vector<uint16_t>{100, 101, 116}), services_.nacks);
  services_.nacks.clear();
  Deliver(Words({0x81CD0003, kRemote, 0x99999999, (100u << 16) | 0x8001}));
  EXPECT_TRUE(services_.nacks.empty());
}

TEST_F(RtcpReceiverTest, RepeatedFirRaisesOneRequest) {
  // The receiver hears an ordinary report first, so the FIR comes from a source it already knows.
  Deliver(Words({0x80C90001, kRemote}));
  // The top byte of the last word is the FIR sequence number, 5. The same number again marks a
  // repeat and must not ask for a second key frame.
  const auto fir = Words({0x84CE0004, kRemote, 0, kOwn, 0x05000000});
  Deliver(fir);
  clock_.Advance(20);
  Deliver(fir);
  EXPECT_EQ(1, intra_.requests);
}

TEST_F(RtcpReceiverTest, SenderInfoCallbacksAndTimeout) {
  Deliver(Words({0x80C80006, kRemote, 0xE8000000, 0x80000000, 4000, 10, 1600}));
  RTCPSenderInfo info{};
  ASSERT_EQ(0, receiver_->SenderInfoReceived(&info));
  EXPECT_EQ(4000u, info.RTPtimeStamp);
  Deliver(Words({0x80C80006, 0x77777777, 1, 2, 3, 4, 5}));
  receiver_->SenderInfoReceived(&info);
  EXPECT_EQ(4000u, info.RTPtimeStamp) << "an SR from another source is not the remote's";
  Deliver(Cat({Words({0x83CC0003, kRemote, 0x54455354}), {9, 9, 9, 9}}));
  // Two sender reports were delivered but a single "sr" is recorded, so the one from another
  // source does not count as the remote's.
  EXPECT_EQ((std::vector<std::string>{"sr", "rr", "rr", "app"}), feedback_.order);
  // The record shows the subtype, the name as a decimal number (0x54455354 is 1413829460) and the
  // data size in bytes.
  EXPECT_EQ((std::vector<std::string>{"3/1413829460/4"}), feedback_.app);

  receiver_->SetPacketTimeout(5000);
  clock_.Advance(5001);
  receiver_->PacketTimeout();
  // A second check during the same silence must not report again. The next packet from the peer
  // re-arms the timeout, which is why the count later reaches 2.
  receiver_->PacketTimeout();
  EXPECT_EQ(1, feedback_.rtcp_timeouts);
  Deliver(Words({0x80C90001, kRemote}));
  clock_.Advance(5001);
  receiver_->PacketTimeout();
  EXPECT_EQ(2, feedback_.rtcp_timeouts);
}

TEST_F(RtcpReceiverTest, TmmbrRequestsFeedTheBoundingSet) {
  Deliver(Words({0x80C90001, kRemote}));
  const uint32_t mmbr = (3u << 26) | ((128000u) << 9) | 40;  // 1024 kbit/s, overhead 40
  Deliver(Words({0x83CD0004, kRemote, 0, kOwn, mmbr}));
  EXPECT_EQ(1, services_.tmmbn_sets);
  const uint32_t zero_overhead = (3u << 26) | ((128000u) << 9);
  Deliver(Words({0x83CD0004, kRemote, 0, kOwn, zero_overhead}));  // must not divide by zero
  EXPECT_EQ(2, services_.tmmbn_sets);
}

// Each candidate is a line: the media rate left is its total rate minus overhead times packet
// rate. A candidate stays in the set if its line is the lowest somewhere before the rate reaches
// zero. For {200, 40} and {300, 60} the lines meet at 100000 / (20 * 8) = 625 packets/s, just
// where the first runs out at 200000 / (40 * 8), so one is enough. For {200, 20} and {300, 100}
// they meet at 156.25, well below 1250, so both count.
TEST(TmmbrHelper, BoundingSetCases) {
  struct Case {
    const char* name;
    std::vector<std::array<uint32_t, 2>> candidates;  // kbit/s, overhead
    int32_t result;
    std::vector<uint32_t> bounding_rates;
  } cases[] = {
      {"one", {{200, 40}}, 1, {200}},
      {"same overhead keeps smallest", {{300, 40}, {200, 40}}, 1, {200}},
      {"crossing equals max rate", {{200, 40}, {300, 60}}, 1, {200}},
      {"crossing below max rate", {{200, 20}, {300, 100}}, 2, {200, 300}},
      {"smaller overhead than minimum dropped", {{200, 60}, {300, 40}}, 1, {200}},
      {"zero overhead", {{100, 0}, {300, 40}}, 2, {100, 300}},
      {"two zero overheads", {{100, 0}, {300, 0}}, 1, {100}},
  };
  for (const auto& c : cases) {
    TMMBRHelper helper;
    TMMBRSet* set = helper.VerifyAndAllocateCandidateSet(static_cast<uint32_t>(c.candidates.size()));
    for (size_t i = 0; i < c.candidates.size(); ++i)
      set->SetEntry(static_cast<unsigned>(i), c.candidates[i][0], c.candidates[i][1], static_cast<uint32_t>(i + 1));
    TMMBRSet* bounding = nullptr;
    ASSERT_EQ(c.result, helper.FindTMMBRBoundingSet(bounding)) << c.name;
    for (size_t i = 0; i < c.bounding_rates.size(); ++i) EXPECT_EQ(c.bounding_rates[i], bounding->Tmmbr(static_cast<int>(i))) << c.name;
  }
  TMMBRHelper helper;
  TMMBRSet* set = helper.VerifyAndAllocateCandidateSet(2);
  set->SetEntry(0, 10, 40, 1);
  set->SetEntry(1, 500, 40, 2);
  uint32_t min = 0;
  ASSERT_TRUE(helper.CalcMinBitRate(&min));
  // The smallest candidate is 10 kbit/s, but the result is held at a floor of 30.
  EXPECT_EQ(30u, min);
  EXPECT_FALSE(helper.IsOwner(1, 0));
  TMMBRSet* none = nullptr;
  EXPECT_EQ(0, TMMBRHelper().FindTMMBRBoundingSet(none));
}

TEST_F(RtcpSenderTest, FeedbackRequestsAreByteExact) {
  // The second argument makes this a video module. It shares the fixture's transport, so Last()
  // sees its packets too.
  RTCPSender video(1, false, &clock_, &services_);
  video.RegisterSendTransport(&transport_);
  video.SetSSRC(kOwn);
  video.SetRemoteSSRC(kRemote);
  video.SetRTCPStatus(kRtcpNonCompound);
  ASSERT_EQ(0, video.SendRTCP(kRtcpPli));
  EXPECT_EQ(Words({0x81CE0002, kOwn, kRemote}), Last());
  ASSERT_EQ(0, video.SendRTCP(kRtcpFir));
  EXPECT_EQ(Words({0x84CE0004, kOwn, 0, kRemote, 0x01000000}), Last());
  ASSERT_EQ(0, video.SendRTCP(kRtcpFir, 0, nullptr, true));
  EXPECT_EQ(Words({0x84CE0004, kOwn, 0, kRemote, 0x01000000}), Last()) << "a repeat keeps the sequence number";
  ASSERT_EQ(0, video.SendRTCP(kRtcpSli, 0, nullptr, false, 0x45));
  // The picture id goes in the low six bits, and 0x45 & 0x3F is 5. The 0x1FFF above it fills the
  // 13-bit count, with the first macroblock left at 0.
  EXPECT_EQ(Words({0x82CE0003, kOwn, kRemote, (0x1FFFu << 6) | 0x05}), Last());
  ASSERT_EQ(0, video.SendRTCP(kRtcpRpsi, 0, nullptr, false, 200));
  // 200 = 0b1_1001000: two 7-bit groups fill the FCI word, so no padding follows.
  EXPECT_EQ(Words({0x83CE0003, kOwn, kRemote, 0x00008148}), Last());
  ASSERT_EQ(0, video.SendRTCP(kRtcpRpsi, 0, nullptr, false, 5));
  EXPECT_EQ(Words({0x83CE0003, kOwn, kRemote, 0x08000500}), Last()) << "one group, one padding byte";
  EXPECT_EQ(-1, sender_->SendRTCP(kRtcpRpsi)) << "an audio module has no picture to refer to";
}

TEST_F(RtcpSenderTest, ExtendedJitterFollowsTheReportWhenEnabled) {
  sender_->SetRTCPStatus(kRtcpCompound);
  sender_->SetIJStatus(true);
  services_.have_stats = true;
  ASSERT_EQ(0, sender_->SendRTCP(kRtcpReport));
  const auto& p = Last();
  // The RR with one block takes 32 bytes, and the jitter packet adds a header and one word, the 7
  // supplied by the fake services.
  ASSERT_EQ(32u + 8, p.size());
  EXPECT_EQ(Words({0x81C30001, 7}), std::vector<uint8_t>(p.begin() + 32, p.end()));
}

TEST_F(RtcpSenderTest, CompoundNeverGrowsPastTheBuffer) {
  sender_->SetRTCPStatus(kRtcpCompound);
  sender_->SetCNAME(std::string(255, 'c').c_str());
  // Each chunk takes 4 bytes of SSRC, 2 of item header, 255 of text and its zero padding, 264 in
  // all. Sixteen chunks need over 4200 bytes, far more than the buffer. Fifteen mixed names are
  // the limit, so the next is refused.
  for (uint32_t i = 0; i < 15; ++i) ASSERT_EQ(0, sender_->AddMixedCNAME(i + 1, std::string(255, 'm').c_str()));
  EXPECT_EQ(-1, sender_->AddMixedCNAME(99, "x"));
  std::vector<uint16_t> many(300);
  for (size_t i = 0; i < many.size(); ++i) many[i] = static_cast<uint16_t>(i * 20);
  ASSERT_EQ(0, sender_->SendRTCP(kRtcpReport | kRtcpNack, 300, many.data()));
  const auto& p = Last();
  EXPECT_LT(p.size(), 1500u);
  EXPECT_EQ(Words({0x80C90001, kOwn}), std::vector<uint8_t>(p.begin(), p.begin() + 8))
      << "the SDES that does not fit ends the compound";
}

TEST_F(RtcpReceiverTest, ByeForgetsTheSourceAndTheTimerDeletesIt) {
  Deliver(Cat({Words({0x81C90007, kRemote, kOwn, 0, 100, 0, 0, 0}), Words({0x81CA0003, kRemote}),
               {1, 3, 'b', 'o', 'b', 0, 0, 0}}));
  char cname[256];
  ASSERT_EQ(0, receiver_->CNAME(kRemote, cname));
  EXPECT_STREQ("bob", cname);
  TMMBRSet set;
  bool owner = false;
  // 0 means the source is known and has set no limits, while -1 would mean it is unknown.
  EXPECT_EQ(0, receiver_->BoundingSet(owner, &set));
  Deliver(Words({0x81CB0001, kRemote}));
  // The BYE drops the name and the report data at once, but the entry behind BoundingSet stays
  // until the timer removes it.
  EXPECT_EQ(-1, receiver_->CNAME(kRemote, cname));
  EXPECT_EQ(-1, receiver_->RTT(kRemote, nullptr, nullptr, nullptr, nullptr));
  EXPECT_FALSE(receiver_->UpdateRTCPReceiveInformationTimers());
  clock_.Advance(25001);
  // Removal takes two runs after the silence: this one expires the source's requests and returns
  // true, and the next deletes the entry.
  EXPECT_TRUE(receiver_->UpdateRTCPReceiveInformationTimers()) << "its requests expire first";
  EXPECT_EQ(0, receiver_->BoundingSet(owner, &set));
  receiver_->UpdateRTCPReceiveInformationTimers();
  EXPECT_EQ(-1, receiver_->BoundingSet(owner, &set)) << "deleted at the next run";
}

TEST_F(RtcpReceiverTest, APeerCyclingThroughSourceIdsIsNotRememberedWithoutBound) {
  // Every datagram names a new source: a receiver report about us and its CNAME.
  const uint32_t kSources = 4 * RTCPReceiver::kMaxRemoteSources;
  const auto from = [](uint32_t ssrc, char name) {
    return Cat({Words({0x81C90007, ssrc, kOwn, 0, 100, 0, 0, 0}), Words({0x81CA0003, ssrc}),
                {1, 3, 'e', 'v', static_cast<uint8_t>(name), 0, 0, 0}});
  };
  for (uint32_t n = 1; n <= kSources; ++n) Deliver(from(0x50000000 + n, 'e'));
  char cname[256];
  size_t names = 0;
  // Counts the sources whose name can still be looked up. Which ones were kept is left open; the
  // checks fix just the upper bound and that some remain.
  for (uint32_t n = 1; n <= kSources; ++n) names += receiver_->CNAME(0x50000000 + n, cname) == 0 ? 1 : 0;
  std::vector<RTCPReportBlock> blocks;
  receiver_->StatisticsReceived(&blocks);
  EXPECT_LE(names, RTCPReceiver::kMaxRemoteSources);
  EXPECT_LE(blocks.size(), RTCPReceiver::kMaxRemoteSources);
  EXPECT_GT(names, 0u) << "sources within the bound are still heard";

  // The call's own peer is heard however many others came first.
  Deliver(from(kRemote, 'b'));
  ASSERT_EQ(0, receiver_->CNAME(kRemote, cname));
  // The flood used names ending in 'e', so the 'b' proves that this name came from the peer's own
  // report.
  EXPECT_STREQ("evb", cname);
  EXPECT_EQ(0, receiver_->RTT(kRemote, nullptr, nullptr, nullptr, nullptr));
  Deliver(Words({0x80C80006, kRemote, 0xE8000000, 0x80000000, 4000, 10, 1600}));
  RTCPSenderInfo info{};
  ASSERT_EQ(0, receiver_->SenderInfoReceived(&info));
  EXPECT_EQ(4000u, info.RTPtimeStamp);
}
