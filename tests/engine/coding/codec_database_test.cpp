/*
 * Checks the codec table along its three ways in: by row number, by name with rate and channel
 * count, and by validating a filled-in CodecInst. A successful lookup or validation leads to a row
 * of the same table, so the row numbers expected in one test agree with those in another.
 * Validation reports the failing field through a distinct negative code and an optional text,
 * written into a buffer whose size the caller gives.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "engine/coding/acm_codec_database.h"

namespace engine {
namespace {

CodecInst Make(int pt, const char* name, int freq, int pac, int ch, int rate) {
  CodecInst c;
  c.pltype = pt;
  // The copy stops one byte short of the field and zero-fills what the name leaves over, so a name
  // shorter than that is terminated here.
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = freq;
  c.pacsize = pac;
  c.channels = ch;
  c.rate = rate;
  return c;
}

TEST(CodecTable, CatalogueRowsAndDynamicPayloadTypes) {
  EXPECT_EQ(AudioCodingModule::NumberOfCodecs(), 23);
  CodecInst c;
  // The numbers skip 110 because stereo PCMU holds it, as LookupByName checks below.
  const int l16_pts[6] = {105, 107, 108, 109, 111, 112};
  for (int i = 0; i < 6; ++i) {
    ASSERT_EQ(AudioCodingModule::Codec(2 + i, c), 0);
    EXPECT_STREQ(c.plname, "L16");
    EXPECT_EQ(c.pltype, l16_pts[i]);
  }
  ASSERT_EQ(AudioCodingModule::Codec(22, c), 0);
  EXPECT_STREQ(c.plname, "red");
  EXPECT_EQ(c.pltype, 127);
  // Rows run from 0 to 22, so 23 is the first index refused. The raw table does have an entry
  // there, the "Null" row read below, which Codec() does not hand out.
  EXPECT_EQ(AudioCodingModule::Codec(23, c), -1);
  // The index is taken as an unsigned byte: 256 + 8 is row 8.
  ASSERT_EQ(AudioCodingModule::Codec(256 + 8, c), 0);
  EXPECT_STREQ(c.plname, "PCMU");
  EXPECT_EQ(ACMCodecDB::Table()[23].pltype, -1);
  EXPECT_STREQ(ACMCodecDB::Table()[23].plname, "Null");
  EXPECT_EQ(ACMCodecDB::NetEqDecoders()[16], 33);
  EXPECT_EQ(ACMCodecDB::NetEqDecoders()[23], 41);
}

TEST(CodecTable, LookupByName) {
  // Names match without regard to case. A frequency of -1 accepts any rate and yields the first
  // match, so "isac" gives row 0 while 32000 selects row 1. The channel count matters too: PCMU
  // with two channels is row 10, and with three there is no row.
  struct Case {
    const char* name;
    int freq, ch, row;
  } cases[] = {
      {"isac", -1, 1, 0}, {"ISAC", 32000, 1, 1}, {"pcmu", 8000, 2, 10}, {"PCMU", 8000, 3, -1},
      {"CN", 48000, 1, 20}, {"Telephone-Event", 8000, 1, 21}, {"nothing", -1, 1, -1},
  };
  for (const Case& k : cases) EXPECT_EQ(ACMCodecDB::CodecId(k.name, k.freq, k.ch), k.row) << k.name;

  // The struct starts with junk so that the reset after a failed lookup shows: payload type, name
  // and frequency are cleared, while channels keeps its 7.
  CodecInst c = Make(5, "x", 1, 2, 7, 4);
  EXPECT_EQ(AudioCodingModule::CodecByName("PCMU", c, 8000, 3), -1);
  EXPECT_EQ(c.pltype, -1);
  EXPECT_STREQ(c.plname, "");
  EXPECT_EQ(c.plfreq, 0);
  EXPECT_EQ(c.channels, 7);  // untouched
  EXPECT_EQ(AudioCodingModule::CodecByName("PCMU", c, 8000, 2), 0);
  EXPECT_EQ(c.pltype, 110);
}

TEST(CodecTable, ValidationCodesAndTexts) {
  // The rows also fix the order and scope of the checks. ILBC with packet size 200 and rate 99 is
  // wrong twice and yields -40, so size is tested before rate. The valid ILBC rate depends on the
  // size: 15200 passes with 320 but not with 240. CN passes with size 7 and rate 99, so only its
  // payload number is limited. The opus range includes both ends, 6000 and 510000.
  struct Case {
    CodecInst codec;
    int result;
    const char* text;
  } cases[] = {
      {Make(0, "PCMU", 8000, 160, 1, 64000), 8, nullptr},
      {Make(0, "PCMU", 8000, 480, 1, 64000), 8, nullptr},
      {Make(0, "PCMU", 8000, 560, 1, 64000), -40,
       "Call to ACMCodecDB::CodecNumber failed, Packet size is out of range for PCMU"},
      {Make(0, "PCMU", 8000, 160, 1, 56000), -50,
       "Call to ACMCodecDB::CodecNumber failed, rate=56000 is not a valid rate for PCMU"},
      {Make(0, "PCMX", 8000, 160, 1, 64000), -10,
       "Call to ACMCodecDB::CodecNumber failed, Codec not found"},
      {Make(128, "CN", 8000, 1, 1, 99), -30,
       "Call to ACMCodecDB::CodecNumber failed, payload number 128 is out of range for CN"},
      {Make(-1, "CN", 8000, 1, 1, 99), -30,
       "Call to ACMCodecDB::CodecNumber failed, payload number -1 is out of range for CN"},
      {Make(13, "CN", 8000, 7, 1, 99), 17, nullptr},
      {Make(103, "ISAC", 16000, 480, 1, -1), 0, nullptr},
      {Make(103, "ISAC", 16000, 480, 1, 9999), -50,
       "Call to ACMCodecDB::CodecNumber failed, rate=9999 is not a valid rate for ISAC"},
      {Make(102, "ILBC", 8000, 240, 1, 15200), -50,
       "Call to ACMCodecDB::CodecNumber failed, rate=15200 is not a valid rate for ILBC"},
      {Make(102, "ILBC", 8000, 320, 1, 15200), 12, nullptr},
      {Make(102, "ILBC", 8000, 200, 1, 99), -40,
       "Call to ACMCodecDB::CodecNumber failed, Packet size is out of range for ILBC"},
      {Make(120, "opus", 48000, 960, 1, 6000), 16, nullptr},
      {Make(120, "opus", 48000, 960, 1, 510000), 16, nullptr},
      {Make(120, "opus", 48000, 960, 1, 5999), -50,
       "Call to ACMCodecDB::CodecNumber failed, rate=5999 is not a valid rate for opus"},
      {Make(120, "opus", 48000, 960, 1, 510001), -50, nullptr},
  };
  for (const Case& k : cases) {
    // The preset text shows that a successful call leaves the buffer alone. A null text in a
    // failing case means that only the code is compared.
    char msg[500] = "unchanged";
    int instance = -7;
    int r = ACMCodecDB::CodecNumber(k.codec, instance, msg, sizeof msg);
    EXPECT_EQ(r, k.result) << k.codec.plname << " " << k.codec.rate;
    if (r >= 0) {
      EXPECT_STREQ(msg, "unchanged");
      EXPECT_EQ(instance, ACMCodecDB::InstanceIndex(r));
    } else if (k.text) {
      EXPECT_STREQ(msg, k.text);
    }
  }
  // iSAC at 32 kHz still uses the shared iSAC slot.
  int instance = -1;
  EXPECT_EQ(ACMCodecDB::CodecNumber(Make(104, "ISAC", 32000, 960, 1, 56000), instance), 1);
  EXPECT_EQ(instance, 0);
}

TEST(CodecTable, MessageBufferIsBoundedAndTerminated) {
  // One byte has room for the terminator alone, so the preset 'x' must become a null.
  char one[1] = {'x'};
  int instance;
  EXPECT_EQ(ACMCodecDB::CodecNumber(Make(0, "nope", 8000, 160, 1, 0), instance, one, 1), -10);
  EXPECT_EQ(one[0], '\0');
  // Eight bytes hold the seven characters of "Call to" and the null; the fill with 'x' would
  // expose a missing terminator.
  char small[8];
  std::memset(small, 'x', sizeof small);
  ACMCodecDB::CodecNumber(Make(0, "nope", 8000, 160, 1, 0), instance, small, sizeof small);
  EXPECT_STREQ(small, "Call to");
  // An unterminated name never reads past the field.
  CodecInst c = Make(0, "", 8000, 160, 1, 64000);
  // This overwrites the last byte too, leaving no null anywhere in the name.
  std::memset(c.plname, 'A', sizeof c.plname);
  char msg[500];
  EXPECT_EQ(ACMCodecDB::CodecNumber(c, instance, msg, sizeof msg), -10);
  EXPECT_FALSE(AudioCodingModule::ValidateCodec(c));
  EXPECT_TRUE(AudioCodingModule::ValidateCodec(Make(8, "PCMA", 8000, 240, 1, 64000)));
}

}  // namespace
}  // namespace engine
