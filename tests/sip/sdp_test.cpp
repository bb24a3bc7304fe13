// SDP offer, answer and hold bodies, the direction table and codec negotiation.
#include <gtest/gtest.h>

#include "sip/sip_sdp.h"
#include "sip_test_support.h"

namespace {

// The tests parse remote SDP bodies, negotiate a codec against the call's own list, and compare
// the bodies the call then writes. Most follow one path: SDPParseAudioMedia fills a session
// record, usually call->Msg.OfferSDP, SIPNegotiateCodecs leaves its choice in call->MediaChannel,
// and the answer or hold builder writes from both. That order matters, because an answer needs a
// codec that negotiation has already chosen. The call carries state from step to step, so several
// tables give it a new media channel for each row.
engine::CodecInst Codec(int pt, const char* name, int channels = 1) {
  engine::CodecInst c;
  c.pltype = pt;
  SIPSetCodecName(c, name);
  // All codecs made here start with an 8000 Hz clock, so 160 samples per packet are 20 ms. The
  // expected rtpmap lines take their "/8000/1" from this clock and the default single channel.
  c.plfreq = 8000;
  c.pacsize = 160;
  c.channels = channels;
  c.rate = 64000;
  return c;
}

// The extra text follows the audio line directly, so its attributes belong to the audio section
// until it brings an m= line of its own. The Annex B table uses that to put an fmtp line in a
// video section.
std::string RemoteOffer(const std::string& formats, const std::string& extra) {
  return "v=0\r\no=remote 123 456 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n"
         "m=audio 30000 RTP/AVP " + formats + "\r\n" + extra;
}

}  // namespace

class SIPSdp : public SIPStackTest {
 protected:
  void SetUp() override {
    SIPStackTest::SetUp();
    account = Account();
    call = Track(SIPCreateTransaction(account, {}, {}));
    // 0x90000001 is 2415919105, the number expected in the o= lines; written as a signed 32-bit
    // value it would come out as -1879048191.
    call->SDPSessionId = 0x90000001u;  // above 2^31: written unsigned
    call->SDPVersion = 5;
    call->MediaAddress.Set("10.0.0.2");
    call->MediaPort = 40000;
    // The order counts: offers list the codecs in this sequence, and the telephone-event test
    // reads the last entry by its index, 3.
    call->CodecList = {Codec(0, "PCMU"), Codec(8, "PCMA"), Codec(97, "iLBC"), Codec(101, "telephone-event")};
  }
  SIPTransactionHandle account, call;
};

TEST_F(SIPSdp, OfferListsEveryCodecInOrder) {
  std::string body;
  // The second argument selects the kind of body: 1 writes an offer, 0 an answer.
  ASSERT_EQ(SIPBuildSDP(body, 1, *call), 1);
  EXPECT_EQ(body,
            "v=0\r\n"
            "o=- 2415919105 5 IN IP4 10.0.0.2\r\n"
            "s=VYRCC 3.1\r\n"
            "c=IN IP4 10.0.0.2\r\n"
            "t=0 0\r\n"
            "m=audio 40000 RTP/AVP 0 8 97 101\r\n"
            "a=rtpmap:0 PCMU/8000/1\r\n"
            "a=rtpmap:8 PCMA/8000/1\r\n"
            "a=rtpmap:97 iLBC/8000/1\r\n"
            "a=fmtp:97 mode=20\r\n"
            "a=rtpmap:101 telephone-event/8000/1\r\n"
            "a=silenceSupp:off - - - -\r\n"
            "a=sendrecv\r\n");
  // Building also records what was written, so the call's own offer can be read back from
  // Msg.OfferSDP afterwards.
  EXPECT_EQ(call->Msg.OfferSDP.OriginSessionId, 0x90000001u);
  EXPECT_EQ(call->Msg.OfferSDP.Formats, "0 8 97 101");
  call->LocalHoldActive = 1;
  // The earlier body ended in sendrecv, so the sendonly searched for next can only come from this
  // second build with the local hold set.
  SIPBuildSDPOffer(body, *call);
  EXPECT_NE(body.find("a=silenceSupp:off - - - -\r\na=sendonly\r\n"), std::string::npos);
}

TEST_F(SIPSdp, G729IsOfferedWithAnnexBLeftAtItsDefault) {
  call->CodecList = {Codec(18, "G729"), Codec(0, "PCMU")};
  std::string body;
  ASSERT_EQ(SIPBuildSDPOffer(body, *call), 1);
  EXPECT_NE(body.find("m=audio 40000 RTP/AVP 18 0\r\n"
                      "a=rtpmap:18 G729/8000/1\r\n"
                      "a=rtpmap:0 PCMU/8000/1\r\n"),
            std::string::npos)
      << body;
  // G.729 without an annexb parameter means Annex B is accepted, so the default is expressed by
  // writing no fmtp line at all.
  EXPECT_EQ(body.find("fmtp"), std::string::npos) << body;
}

// The remote's fmtp value for the chosen payload type (static or dynamic, in the audio section
// only) becomes the call's format parameters; the answer and the hold bodies refuse G.729
// Annex B exactly when the remote did, and otherwise leave it at its default of accepted.
TEST_F(SIPSdp, G729AnswerMirrorsTheOffersAnnexB) {
  // Each row gives the offer's formats and attributes, then the expected payload type, kept
  // parameters and refusal. Name and value are compared without regard to case and as whole words:
  // "AnnexB=No" refuses, "annexb=noo" does not. Spaces around a separator go, but those inside a
  // parameter stay, as in "annexb = no". In the last row PCMU comes first and wins, so the
  // parameters of 18 do not apply.
  struct Case {
    const char* formats;
    const char* attributes;
    int pt;
    const char* parameters;
    bool refused;
  } cases[] = {
      {"18 0", "a=fmtp:18 annexb=no\r\n", 18, "annexb=no", true},
      {"18 0", "a=fmtp:18 annexb=yes\r\n", 18, "annexb=yes", false},
      {"18 0", "a=rtpmap:18 G729/8000\r\n", 18, "", false},
      {"18", "a=fmtp:18 AnnexB=No\r\n", 18, "AnnexB=No", true},
      {"18", "a=fmtp:18 foo=bar ; annexb = no \r\n", 18, "foo=bar;annexb = no", true},
      {"18", "a=fmtp:18 annexb=noo\r\n", 18, "annexb=noo", false},
      {"99 0", "a=rtpmap:99 G729/8000\r\na=fmtp:99 annexb=no\r\n", 99, "annexb=no", true},
      {"99 0", "a=rtpmap:99 G729/8000\r\na=fmtp:99 annexb=yes\r\n", 99, "annexb=yes", false},
      {"99 0", "a=rtpmap:99 G729/8000\r\na=fmtp:18 annexb=no\r\n", 99, "", false},
      {"18", "m=video 30002 RTP/AVP 18\r\na=fmtp:18 annexb=no\r\n", 18, "", false},
      {"0 18", "a=fmtp:18 annexb=no\r\n", 0, "", false},
  };
  call->CodecList = {Codec(18, "G729"), Codec(0, "PCMU")};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.formats) + " / " + c.attributes);
    // A new channel for each row keeps the parameters of the previous row from passing for the
    // result of this one, above all in rows that expect an empty string.
    call->MediaChannel = std::make_shared<SIPMediaChannel>();
    ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, RemoteOffer(c.formats, c.attributes)), 1);
    // With -1 as the second argument the choice follows the order of the offer's formats: "18 0"
    // gives 18 and "0 18" gives 0, although our own list has 18 first in both cases.
    ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
    EXPECT_EQ(call->MediaChannel->SendCodec.pltype, c.pt);
    EXPECT_EQ(call->MediaChannel->FormatParameters, c.parameters);
    std::string body;
    ASSERT_EQ(SIPBuildSDPAnswer(*call, body), 1);
    const std::string pt = std::to_string(c.pt);
    const std::string rtpmap = "a=rtpmap:" + pt + (c.pt == 0 ? " PCMU/8000/1\r\n" : " G729/8000/1\r\n");
    // When nothing is refused this is empty, and the searches below then need the rtpmap line to
    // be followed at once by silenceSupp, which also proves that no fmtp line was written. For the
    // row 99 with annexb=no it is "a=fmtp:99 annexb=no".
    const std::string fmtp = c.refused ? "a=fmtp:" + pt + " annexb=no\r\n" : "";
    EXPECT_NE(body.find("m=audio 40000 RTP/AVP " + pt + "\r\n" + rtpmap + fmtp + "a=silenceSupp:off - - - -\r\n"),
              std::string::npos)
        << body;
    EXPECT_EQ(body.find("annexb=yes"), std::string::npos);
    // Hold bodies for the call, offered or answered, say the same.
    for (int offer : {0, 1}) {
      std::string hold;
      // The second argument is our own hold. The remote's parameters must survive in the media
      // channel, because this body is built without parsing or negotiating again.
      ASSERT_EQ(SIPBuildHoldSDP(offer, 1, 0, hold, *call), 1);
      EXPECT_NE(hold.find(rtpmap + fmtp + "a=silenceSupp"), std::string::npos) << hold;
    }
  }
}

// As offerer we take the answer's parameters: an answer refusing Annex B makes the re-offer
// that puts the call on hold refuse it too; a later answer without fmtp accepts it again.
TEST_F(SIPSdp, G729AnswerRefusingAnnexBIsKeptForTheCall) {
  call->CodecList = {Codec(18, "G729"), Codec(0, "PCMU")};
  std::string offer;
  ASSERT_EQ(SIPBuildSDPOffer(offer, *call), 1);
  ASSERT_EQ(SDPParseAudioMedia(call->Msg.AnswerSDP, RemoteOffer("18", "a=fmtp:18 annexb=no\r\n")), 1);
  // The same negotiation serves both roles; here it reads the remote's answer instead of its
  // offer, and the refusal again lands in the channel.
  ASSERT_EQ(SIPNegotiateCodecs(call->Msg.AnswerSDP, -1, 0, *call), 1);
  EXPECT_EQ(call->MediaChannel->FormatParameters, "annexb=no");
  std::string hold;
  ASSERT_EQ(SIPBuildHoldSDP(1, 1, 0, hold, *call), 1);
  EXPECT_NE(hold.find("a=rtpmap:18 G729/8000/1\r\na=fmtp:18 annexb=no\r\na=silenceSupp"), std::string::npos) << hold;
  ASSERT_EQ(SDPParseAudioMedia(call->Msg.AnswerSDP, RemoteOffer("18", "")), 1);
  // The channel is not replaced between the two answers, so the empty string expected next shows
  // that negotiation overwrites the old "annexb=no" rather than only adding what it finds.
  ASSERT_EQ(SIPNegotiateCodecs(call->Msg.AnswerSDP, 18, 0, *call), 1);
  EXPECT_EQ(call->MediaChannel->FormatParameters, "");
  // With our hold at 0 this is the body that resumes the call, and it must no longer carry the
  // refusal.
  ASSERT_EQ(SIPBuildHoldSDP(1, 0, 0, hold, *call), 1);
  EXPECT_EQ(hold.find("fmtp:18"), std::string::npos) << hold;
}

// The remote's fmtp value is kept as whole parameters within the field: an overlong or
// control-character parameter is dropped, never cut into another value, so a refusal behind
// it still counts.
TEST_F(SIPSdp, RemoteFormatParametersAreBoundedToWholeParameters) {
  call->CodecList = {Codec(18, "G729")};
  // This parameter is 302 characters long, well over the 128 that the kept text may have, so it
  // cannot fit even on its own.
  const std::string longParam = "x=" + std::string(300, 'a');
  std::string many;
  // The first ten parameters take 11 characters each with their semicolon, the later ones 12.
  // Eleven of them, p0 to p10, make 121 characters without the last semicolon; p11 would bring
  // that to 133, past the limit of 128.
  for (int i = 0; i < 40; ++i) many += "p" + std::to_string(i) + "=1234567;";
  // A parameter that is too long or holds a control character is dropped alone, while its
  // neighbours are kept in order. Empty and blank parameters vanish together with their
  // separators, so ";; ;annexb=no;" leaves just "annexb=no".
  struct Case {
    std::string fmtp;
    std::string kept;
  } cases[] = {
      {longParam + ";annexb=no", "annexb=no"},
      {longParam, ""},
      {"a=1;b\x01c=2;annexb=no", "a=1;annexb=no"},
      {"a=1\x7f;annexb=no", "annexb=no"},
      {";; ;annexb=no;", "annexb=no"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fmtp.substr(0, 40));
    call->MediaChannel = std::make_shared<SIPMediaChannel>();
    ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, RemoteOffer("18", "a=fmtp:18 " + c.fmtp + "\r\n")), 1);
    ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
    EXPECT_EQ(call->MediaChannel->FormatParameters, c.kept);
  }
  // Many short parameters: those that fit are kept whole and in order, the rest left out.
  call->MediaChannel = std::make_shared<SIPMediaChannel>();
  ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, RemoteOffer("18", "a=fmtp:18 " + many + "\r\n")), 1);
  ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
  const std::string kept(call->MediaChannel->FormatParameters.View());
  EXPECT_LE(kept.size(), 128u);
  // The kept text must be an unbroken prefix of what was sent, so nothing is reordered or skipped;
  // ending in 7, the last digit of each value, shows that it stops at the end of a parameter
  // without a trailing semicolon.
  EXPECT_EQ(kept, many.substr(0, kept.size()));
  EXPECT_EQ(kept.back(), '7');
  EXPECT_EQ(kept.find_first_of("\r\n"), std::string::npos);
}

TEST_F(SIPSdp, AnswerNamesTheNegotiatedCodecAndOfferedTelephoneEvent) {
  SDPSessionInfo& remote = call->Msg.OfferSDP;
  // 18 is not in our list and is passed over, which leaves 8 as the first match. Our own list has
  // 0 before 8, so a choice by local order would give PCMU and fail here.
  ASSERT_EQ(SDPParseAudioMedia(remote, RemoteOffer("18 8 0 96", "a=rtpmap:96 telephone-event/8000\r\na=fmtp:96 0-15\r\n")), 1);
  ASSERT_EQ(SIPNegotiateCodecs(remote, -1, 0, *call), 1);
  EXPECT_EQ(call->MediaChannel->SendCodec.pltype, 8);  // the remote's order decides
  // The remote's number for telephone-event replaces our own 101, and the answer below has to use
  // it in its format list, rtpmap and fmtp lines.
  EXPECT_EQ(call->DTMFPayloadType, 96);
  std::string body;
  ASSERT_EQ(SIPBuildSDP(body, 0, *call), 1);
  EXPECT_EQ(body,
            "v=0\r\n"
            "o=- 2415919105 5 IN IP4 10.0.0.2\r\n"
            "s=VYRCC 3.1\r\n"
            "c=IN IP4 10.0.0.2\r\n"
            "t=0 0\r\n"
            "m=audio 40000 RTP/AVP 8 96\r\n"
            "a=rtpmap:8 PCMA/8000/1\r\n"
            "a=rtpmap:96 telephone-event/8000\r\n"
            "a=fmtp:96 0-15\r\n"
            "a=silenceSupp:off - - - -\r\n"
            "a=sendrecv\r\n");
  // An answer is recorded in AnswerSDP, leaving the remote's offer in OfferSDP as it was parsed.
  EXPECT_EQ(call->Msg.AnswerSDP.Formats, "8 96");
}

TEST_F(SIPSdp, AnswerLeavesOutTelephoneEventTheOfferDidNotCarry) {
  // Our list does hold telephone-event as 101, so its absence from the answer is due to the offer
  // alone.
  ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, RemoteOffer("0", "")), 1);
  ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
  std::string body;
  ASSERT_EQ(SIPBuildSDPAnswer(*call, body), 1);
  EXPECT_NE(body.find("m=audio 40000 RTP/AVP 0\r\na=rtpmap:0 PCMU/8000/1\r\na=silenceSupp"), std::string::npos) << body;
  EXPECT_EQ(body.find("telephone-event"), std::string::npos);
}

TEST_F(SIPSdp, NoCommonCodecGivesNoAnswer) {
  // Neither 18 nor 9 is in the call's list, so no voice codec can be chosen.
  ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, RemoteOffer("18 9", "")), 1);
  EXPECT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 0);
  // The old text must be gone after the failure, so that a caller who still used the string would
  // not send a body left from earlier.
  std::string body = "stale";
  EXPECT_EQ(SIPBuildSDPAnswer(*call, body), 0);
  EXPECT_EQ(body, "");
}

TEST_F(SIPSdp, NegotiationTable) {
  struct Case {
    const char* formats;
    const char* rtpmaps;
    int chosenPT;     // -1: none
    const char* name;
    int ptime;
  } cases[] = {
      {"18 8 0", "", 8, "PCMA", -1},
      // Dynamic types match by encoding name and clock rate; the remote's number is used.
      {"98 0", "a=rtpmap:98 iLBC/8000\r\na=fmtp:98 mode=20\r\n", 98, "iLBC", 30},
      {"97", "a=rtpmap:97 iLBC/8000\r\n", 97, "iLBC", 20},
      // A dynamic number that means something else is not our iLBC.
      {"97 0", "a=rtpmap:97 opus/48000/2\r\n", 0, "PCMU", -1},
      // Without an rtpmap a dynamic number means nothing.
      {"97", "", -1, "", -1},
      // telephone-event is never chosen as the voice codec.
      {"101 8", "a=rtpmap:101 telephone-event/8000\r\n", 8, "PCMA", -1},
  };
  for (const auto& c : cases) {
    // Without a new channel, a codec chosen in one row could hide a failed choice in the next.
    call->MediaChannel = std::make_shared<SIPMediaChannel>();
    SDPSessionInfo remote;
    ASSERT_EQ(SDPParseAudioMedia(remote, RemoteOffer(c.formats, c.rtpmaps)), 1);
    int chosen = SIPNegotiateCodecs(remote, -1, 0, *call);
    EXPECT_EQ(chosen, c.chosenPT >= 0 ? 1 : 0) << c.formats;
    // Where no codec matches there is no choice to inspect, so such a row checks only the return
    // value.
    if (c.chosenPT < 0) continue;
    EXPECT_EQ(call->MediaChannel->SendCodec.pltype, c.chosenPT) << c.formats;
    EXPECT_EQ(SIPCodecName(call->MediaChannel->SendCodec), c.name) << c.formats;
    EXPECT_EQ(remote.PTime, c.ptime) << c.formats;
  }
  // With no formats at all, the third argument decides the outcome: 1 lets negotiation succeed, 0
  // makes it fail.
  SDPSessionInfo empty;
  EXPECT_EQ(SIPNegotiateCodecs(empty, -1, 1, *call), 1);
  EXPECT_EQ(SIPNegotiateCodecs(empty, -1, 0, *call), 0);
}

TEST_F(SIPSdp, DirectionTable) {
  // In an offer only our own hold counts: 1, 0, 1 still gives sendrecv. In an answer both sides
  // count: our hold alone gives sendonly, the remote's alone recvonly, and both together inactive.
  struct Case {
    int offer, local, remote;
    const char* line;
  } cases[] = {
      {1, 1, 0, "a=sendonly\r\n"}, {1, 1, 1, "a=sendonly\r\n"}, {1, 0, 0, "a=sendrecv\r\n"},
      {1, 0, 1, "a=sendrecv\r\n"}, {0, 1, 1, "a=inactive\r\n"}, {0, 1, 0, "a=sendonly\r\n"},
      {0, 0, 1, "a=recvonly\r\n"}, {0, 0, 0, "a=sendrecv\r\n"},
  };
  // The function takes remote, local, offer, the reverse of the order in which the rows list them;
  // swapping the first two would turn sendonly into recvonly in an answer.
  for (const auto& c : cases)
    EXPECT_EQ(SDPDirectionAttribute(c.remote, c.local, c.offer), c.line) << c.offer << c.local << c.remote;
}

TEST_F(SIPSdp, HoldBodyUsesTheSendCodecAndGivenDirection) {
  // The codec is set by hand and no offer is parsed, so the voice codec comes from the channel
  // while telephone-event 101 comes from the call's codec list. Unlike the plain offer, this body
  // also gives 101 an fmtp line with its event range.
  call->MediaChannel->SendCodec = Codec(0, "PCMU");
  call->MediaChannel->CodecChosen = 1;
  std::string body;
  ASSERT_EQ(SIPBuildHoldSDP(1, 1, 0, body, *call), 1);
  EXPECT_EQ(body,
            "v=0\r\n"
            "o=- 2415919105 5 IN IP4 10.0.0.2\r\n"
            "s=VYRCC 3.1\r\n"
            "c=IN IP4 10.0.0.2\r\n"
            "t=0 0\r\n"
            "m=audio 40000 RTP/AVP 0 101\r\n"
            "a=rtpmap:0 PCMU/8000/1\r\n"
            "a=rtpmap:101 telephone-event/8000/1\r\n"
            "a=fmtp:101 0-15\r\n"
            "a=silenceSupp:off - - - -\r\n"
            "a=sendonly\r\n");
}

TEST_F(SIPSdp, ParseTakesMediaLevelConnectionDirectionAndPtime) {
  SDPSessionInfo s;
  // The audio section's own c= line must win over the session's, and nothing after the video m=
  // line may count. The session id is 2^32 - 1, the largest value that an unsigned 32-bit field
  // can hold.
  ASSERT_EQ(SDPParseAudioMedia(s, "v=0\r\no=x 4294967295 7 IN IP4 h\r\nc=IN IP4 203.0.113.1/127\r\nt=0 0\r\n"
                                  "m=audio 5004 RTP/AVP 0 8\r\nc=IN IP4 203.0.113.99\r\na=ptime:30\r\na=recvonly\r\n"
                                  "m=video 5006 RTP/AVP 96\r\na=sendonly\r\n"),
            1);
  EXPECT_EQ(s.ConnectionAddress, "203.0.113.99");
  EXPECT_EQ(s.MediaPort, 5004);
  EXPECT_EQ(s.Transport, "RTP/AVP");
  EXPECT_EQ(s.Formats, "0 8");
  EXPECT_EQ(s.PTime, 30);
  EXPECT_EQ(s.Direction, 2);  // the video section's sendonly is not ours
  EXPECT_EQ(s.OriginSessionId, 4294967295u);
  SDPSessionInfo untouched;
  // The 9 is a marker: a body without an audio stream must return 0 and leave the record
  // unchanged.
  untouched.MediaPort = 9;
  EXPECT_EQ(SDPParseAudioMedia(untouched, "v=0\r\nm=video 1 RTP/AVP 96\r\n"), 0);
  EXPECT_EQ(untouched.MediaPort, 9);
}

TEST_F(SIPSdp, TelephoneEventAndDtmfMode) {
  account->Settings.DTMFType = 0;  // the remote decides
  SDPSessionInfo with, without;
  // The mixed-case name must still be recognised, since encoding names are compared without regard
  // to case.
  SDPParseAudioMedia(with, RemoteOffer("0 100", "a=rtpmap:100 Telephone-Event/8000\r\n"));
  SDPParseAudioMedia(without, RemoteOffer("0", ""));
  SIPApplyTelephoneEvent(with, *call);
  EXPECT_EQ(call->DTMFMode, 2);
  EXPECT_EQ(call->DTMFPayloadType, 100);
  // The remote's number is also written into the call's own list, where 101 becomes 100.
  EXPECT_EQ(call->CodecList[3].pltype, 100);
  // This runs on the state left by the first call, so the number must go back from 100 to 101 when
  // the remote names no telephone-event.
  SIPApplyTelephoneEvent(without, *call);
  EXPECT_EQ(call->DTMFMode, 3);
  EXPECT_EQ(call->DTMFPayloadType, 101);
}

TEST_F(SIPSdp, MediaMoveDetection) {
  SDPParseAudioMedia(call->Msg.MediaSDP, RemoteOffer("0", ""));
  struct Case {
    const char* connection;
    int port;
    int moved;
  } cases[] = {{"198.51.100.7", 30000, 0}, {"198.51.100.8", 30000, 1}, {"198.51.100.7", 30002, 1}, {"0.0.0.0", 1, 0}};
  for (const auto& c : cases) {
    std::string body = "v=0\r\nc=IN IP4 " + std::string(c.connection) + "\r\nm=audio " + std::to_string(c.port) +
                       " RTP/AVP 0\r\n";
    SDPParseAudioMedia(call->Msg.OfferSDP, body);
    // The first argument, 2, selects the check for a move.
    EXPECT_EQ(SIPIsHoldSDP(2, *call), c.moved) << body;
  }
}

namespace {

// Changes only the clock; the single channel and the 160 samples from Codec stay. The "/2"
// expected for opus therefore cannot come from the channel count set here.
engine::CodecInst WideCodec(int pt, const char* name, int frequency) {
  engine::CodecInst c = Codec(pt, name);
  c.plfreq = frequency;
  return c;
}

}  // namespace

// opus is always announced at 48 kHz with two channels, G.722 with its 8 kHz RTP clock.
TEST_F(SIPSdp, WidebandCodecsAreWrittenAsTheirRtpProfilesNameThem) {
  // G.722 samples at 16000 Hz, but its RTP clock is 8000 Hz, so the rtpmap line must not simply
  // repeat the frequency given in this list.
  call->CodecList = {WideCodec(120, "opus", 48000), WideCodec(9, "G722", 16000), Codec(0, "PCMU")};
  std::string body;
  ASSERT_EQ(SIPBuildSDP(body, 1, *call), 1);
  EXPECT_NE(body.find("m=audio 40000 RTP/AVP 120 9 0\r\n"
                      "a=rtpmap:120 opus/48000/2\r\n"
                      "a=rtpmap:9 G722/8000\r\n"
                      "a=rtpmap:0 PCMU/8000/1\r\n"),
            std::string::npos)
      << body;
  // The answer to an opus offer names it the same way.
  ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, RemoteOffer("111", "a=rtpmap:111 opus/48000/2\r\n")), 1);
  // The remote calls opus 111 while our list has it as 120; the answer has to use the remote's
  // number.
  ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
  ASSERT_EQ(SIPBuildSDPAnswer(*call, body), 1);
  EXPECT_NE(body.find("m=audio 40000 RTP/AVP 111\r\na=rtpmap:111 opus/48000/2\r\n"), std::string::npos) << body;
}

TEST_F(SIPSdp, WidebandCodecsAreFoundInEitherSpelling) {
  call->CodecList = {WideCodec(120, "opus", 48000), WideCodec(9, "G722", 16000), Codec(0, "PCMU")};
  // opus matches whatever channel count is given, and in capitals too. G.722 matches at 8000 or
  // 16000, by name under a dynamic number, or by its static number 9 without any rtpmap. In the
  // last row opus at 16000 is no match, so the choice falls through to PCMU.
  struct Case {
    const char* formats;
    const char* rtpmaps;
    int chosenPT;
    const char* name;
  } cases[] = {
      {"111 0", "a=rtpmap:111 opus/48000/2\r\n", 111, "opus"},
      {"96 0", "a=rtpmap:96 opus/48000/1\r\n", 96, "opus"},
      {"96 0", "a=rtpmap:96 OPUS/48000\r\n", 96, "opus"},
      {"9 0", "a=rtpmap:9 G722/8000\r\n", 9, "G722"},
      {"9 0", "", 9, "G722"},
      {"100 0", "a=rtpmap:100 G722/8000\r\n", 100, "G722"},
      {"100 0", "a=rtpmap:100 G722/16000/1\r\n", 100, "G722"},
      // A rate that is neither is another codec.
      {"100 0", "a=rtpmap:100 opus/16000\r\n", 0, "PCMU"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.rtpmaps);
    call->MediaChannel = std::make_shared<SIPMediaChannel>();
    SDPSessionInfo remote;
    ASSERT_EQ(SDPParseAudioMedia(remote, RemoteOffer(c.formats, c.rtpmaps)), 1);
    ASSERT_EQ(SIPNegotiateCodecs(remote, -1, 0, *call), 1);
    EXPECT_EQ(call->MediaChannel->SendCodec.pltype, c.chosenPT);
    EXPECT_EQ(SIPCodecName(call->MediaChannel->SendCodec), c.name);
  }
}

// The answer table of offer/answer, from the offer's direction and our own hold.
TEST_F(SIPSdp, AnswerDirectionFollowsTheOffer) {
  // The answer is limited by what the peer is willing to do. A sendonly offer gives recvonly, and
  // inactive once we hold as well. A recvonly offer gives sendonly with or without our hold, as
  // the peer sends nothing that we could stop receiving.
  struct Case {
    const char* offer;
    int localHold;
    const char* answer;
    int peerReceives;
  } cases[] = {
      {"sendrecv", 0, "a=sendrecv", 1}, {"sendrecv", 1, "a=sendonly", 1}, {"sendonly", 0, "a=recvonly", 0},
      {"sendonly", 1, "a=inactive", 0}, {"recvonly", 0, "a=sendonly", 1}, {"recvonly", 1, "a=sendonly", 1},
      {"inactive", 0, "a=inactive", 0}, {"inactive", 1, "a=inactive", 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.offer) + " " + std::to_string(c.localHold));
    call->LocalHoldActive = c.localHold;
    ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, RemoteOffer("0", std::string("a=") + c.offer + "\r\n")), 1);
    ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
    std::string body;
    ASSERT_EQ(SIPBuildSDPAnswer(*call, body), 1);
    EXPECT_NE(body.find(std::string(c.answer) + "\r\n"), std::string::npos) << body;
    // Whether the peer receives depends on the direction of its offer alone: 1 for sendrecv and
    // recvonly, 0 for sendonly and inactive, whatever our own hold is.
    EXPECT_EQ(SDPPeerReceives(call->Msg.OfferSDP.Direction), c.peerReceives);
  }
}

// An answer has as many m-lines as the offer, in its order: the audio stream we take where
// the offer's first audio line stood, every other stream refused with port 0.
TEST_F(SIPSdp, AnswerRefusesEveryOtherOfferedStreamInItsPlace) {
  // A refused line keeps its media type and transport but only its first format, so "m=text 30008
  // RTP/AVP 98 100" becomes "m=text 0 RTP/AVP 98". A second audio stream is refused like any
  // other.
  const struct {
    const char* Streams;   // the offer's media lines after the session part
    const char* Expected;  // the answer's m-lines, joined by '|'
  } cases[] = {
      {"m=video 30002 RTP/AVP 96\r\na=rtpmap:96 VP8/90000\r\nm=audio 30000 RTP/AVP 0\r\n"
       "m=audio 30004 RTP/AVP 8\r\nm=application 30006 UDP/BFCP *\r\n",
       "m=video 0 RTP/AVP 96|m=audio 40000 RTP/AVP 0|m=audio 0 RTP/AVP 8|m=application 0 UDP/BFCP *"},
      {"m=audio 30000 RTP/AVP 0\r\n", "m=audio 40000 RTP/AVP 0"},
      {"m=audio 30000 RTP/AVP 0\r\nm=text 30008 RTP/AVP 98 100\r\n", "m=audio 40000 RTP/AVP 0|m=text 0 RTP/AVP 98"},
  };
  for (const auto& c : cases) {
    const std::string offer = "v=0\r\no=remote 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n" +
                              std::string(c.Streams);
    ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, offer), 1);
    ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
    std::string body;
    ASSERT_EQ(SIPBuildSDPAnswer(*call, body), 1);
    std::string lines;
    for (size_t at = 0; (at = body.find("m=", at)) != std::string::npos; at += 2) {
      // Skips an "m=" in the middle of a line, such as the end of a name like "param=", which
      // would otherwise be counted as a stream.
      if (at != 0 && body[at - 1] != '\n') continue;
      lines += (lines.empty() ? "" : "|") + body.substr(at, body.find("\r\n", at) - at);
    }
    EXPECT_EQ(lines, c.Expected) << body;
    // The record must hold the port of the stream we took; in the first row the last m-line
    // written has port 0.
    EXPECT_EQ(call->Msg.AnswerSDP.MediaPort, 40000) << body;
  }
}

// A 76-stream offer (as a conference bridge may send) gets a 76-stream answer.
TEST_F(SIPSdp, AnswerToAManyStreamOfferHasEveryStream) {
  std::string offer = "v=0\r\no=remote 1 1 IN IP4 198.51.100.7\r\ns=-\r\nc=IN IP4 198.51.100.7\r\nt=0 0\r\n";
  // Even numbers give audio and odd ones video, so there are 38 audio streams, of which only the
  // first, on port 30000, may be taken.
  for (int i = 0; i < 76; ++i) offer += "m=" + std::string(i % 2 ? "video" : "audio") + " " + std::to_string(30000 + 2 * i) + " RTP/AVP 0\r\n";
  ASSERT_EQ(SDPParseAudioMedia(call->Msg.OfferSDP, offer), 1);
  ASSERT_EQ(SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call), 1);
  std::string body;
  ASSERT_EQ(SIPBuildSDPAnswer(*call, body), 1);
  int streams = 0, refused = 0;
  for (size_t at = 0; (at = body.find("\r\nm=", at)) != std::string::npos; at += 4) {
    ++streams;
    // The text after the line's first space is the port. Comparing two characters, "0 ", matches a
    // port of exactly 0 and not the 40000 of the accepted stream, which starts with "40".
    refused += body.compare(body.find(' ', at) + 1, 2, "0 ") == 0;
  }
  EXPECT_EQ(streams, 76);
  EXPECT_EQ(refused, 75);
}
