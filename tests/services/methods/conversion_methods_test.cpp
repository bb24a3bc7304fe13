// Conversions, digests and ciphers of "VYRCC", called as script calls them: text encodings
// recognised by their marks, digests against
// RFC 1321's own examples and a real file, Base64 both ways, cipher lengths, round trips and
// key limits, and bit fields.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "package/paths.h"
#include "core/runtime/records.h"
#include "method_call.h"
#include "services/methods/conversion_methods.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Arg;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;


// Each row is one call and its whole answer: the status first, then the outputs. "2" alone is a
// refusal that yields no output, while "!" heads a call that itself failed and is followed by its
// HRESULT in decimal. Among the decoding rows, "YQBi" holds the bytes 'a', 0, 'b', and the answer
// ends at the zero byte.
TEST(Conversions, DigestsAndBase64) {
  struct Case {
    DISPID id;
    std::vector<Arg> args;
    // Left empty in the row of 60 x's and filled in below the table by index 7, so a row inserted
    // above that one must move the index too.
    Answer expected;
  } cases[] = {
      {VYRCC_MD5, {T("a")}, {"0", "0cc175b9c0f1b6a831c399e269772661"}},
      {VYRCC_MD5, {T("abc"), N(0)}, {"0", "900150983cd24fb0d6963f7d28e17f72"}},
      {VYRCC_MD5, {T("message digest")}, {"0", "f96b697d7cb7938d525a2f31aaf161d0"}},
      {VYRCC_MD5, {T("")}, {"2"}},
      {VYRCC_MD5, {T("/no/such/file"), N(1)}, {"2"}},
      {VYRCC_CONVERTTOBASE64, {T("hello"), N(0)}, {"0", "aGVsbG8="}},
      {VYRCC_CONVERTTOBASE64, {T(""), N(0)}, {"2"}},
      {VYRCC_CONVERTTOBASE64, {T(std::string(60, 'x')), N(2)}, {}},
      {VYRCC_CONVERTFROMBASE64, {T("aGVs\r\nbG8=")}, {"0", "hello"}},
      {VYRCC_CONVERTFROMBASE64, {T("YQBi")}, {"0", "a"}},
      {VYRCC_CONVERTFROMBASE64, {T("***")}, {"2"}},
      {VYRCC_CONVERTFROMBASE64, {T("a"), N(1)}, {"!", std::to_string(DISP_E_BADPARAMCOUNT)}},
      {VYRCC_MD5, {}, {"!", std::to_string(DISP_E_BADPARAMCOUNT)}},
      {VYRCC_ANSITOUTF8, {T("plain"), N(0)}, {"0", "plain", "0"}},
      {VYRCC_UTF8TOUTF16, {T("\xEF\xBB\xBFhi"), N(0)}, {"0", "hi", "2147483650"}},
      {VYRCC_UTF8TOANSI, {T("\xEF\xBB\xBFok"), N(0)}, {"0", "ok", "2147483650"}},
      {VYRCC_UTF8TOANSI, {T("x")}, {"!", std::to_string(DISP_E_BADPARAMCOUNT)}},
  };
  // 60 bytes give 80 characters: a line break after the 76th.
  cases[7].expected = {"0", std::string("eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4eHh4\r\neHh4")};
  // The MD5 row without arguments has no first argument to show in a failure message.
  for (const Case& c : cases) EXPECT_EQ(Call(c.id, c.args), c.expected) << c.id << " " << (c.args.empty() ? "" : c.args[0].text);
}

TEST(Conversions, DigestOfAFile) {
  const std::string host = std::filesystem::temp_directory_path() / "vyr_md5_probe.bin";
  // The temporary stream is closed at the end of this statement, so the bytes are on file before
  // the digest reads them. Eighty bytes also exceed one 64-byte MD5 block.
  std::ofstream(host, std::ios::binary) << std::string("12345678901234567890123456789012345678901234567890123456789012345678901234567890");
  // With 1 as the second argument the text is a path to read, not the data to digest.
  EXPECT_EQ(Call(VYRCC_MD5, {T(vyr::package::FromHostPath(host)), N(1)}),
            (Answer{"0", "57edf4a22be3c955ac49da2e2107b67a"}));
  std::filesystem::remove(host);
}

TEST(Ciphers, LengthsRoundTripsAndKeyLimits) {
  // Padding is always added: 7 bytes fill one 8-byte block, 12 characters in Base64, while 8 bytes
  // take a second block, and 16 bytes give 24 characters.
  const Answer seven = Call(VYRCC_ENCRYPTBUFFER, {T("1234567"), T("key"), N(0)});
  const Answer eight = Call(VYRCC_ENCRYPTBUFFER, {T("12345678"), T("key"), N(0)});
  // A refused call answers with its status alone, so the size is checked before the second element
  // is read.
  ASSERT_EQ(seven.size(), 2u);
  ASSERT_EQ(eight.size(), 2u);
  EXPECT_EQ(seven[1].size(), 12u);
  EXPECT_EQ(eight[1].size(), 24u);
  // The longest key accepted; one byte more is refused below.
  const std::string widestKey(56, 'k');
  struct Case {
    const char* text;
    std::string key;
    int flags;
  } cases[] = {{"12345678", "key", 0}, {"a longer text, sixteen+", "another key", 1}, {"x", "", 2},
               {"Ol\xE1", widestKey, 0}};
  for (const Case& c : cases) {
    const Answer sealed = Call(VYRCC_ENCRYPTBUFFER, {T(c.text), T(c.key), N(c.flags)});
    ASSERT_EQ(sealed.size(), 2u) << c.text;
    // Key and flags must match those used to encrypt. The row ending in 0xE1 shows that a byte
    // outside ASCII survives the trip.
    EXPECT_EQ(Call(VYRCC_DECRYPTBUFFER, {T(sealed[1]), T(c.key), N(c.flags)}), (Answer{"0", c.text})) << c.text;
  }
  // ECB and CBC differ once a second block follows a first equal one.
  EXPECT_NE(Call(VYRCC_ENCRYPTBUFFER, {T("abcdefghabcdefgh"), T("k"), N(0)}),
            Call(VYRCC_ENCRYPTBUFFER, {T("abcdefghabcdefgh"), T("k"), N(1)}));
  const std::string longKey(57, 'k');
  EXPECT_EQ(Call(VYRCC_ENCRYPTBUFFER, {T("text"), T(longKey), N(0)}), (Answer{"2"}));
  // The ciphertext is a good one from above, so only the key's length can cause the refusal.
  EXPECT_EQ(Call(VYRCC_DECRYPTBUFFER, {T(eight[1]), T(longKey), N(0)}), (Answer{"2"}));
  EXPECT_EQ(Call(VYRCC_ENCRYPTBUFFER, {T(""), T("key"), N(0)}), (Answer{"2"}));
  // "YWJj" decodes to three bytes, which is no whole cipher block.
  EXPECT_EQ(Call(VYRCC_DECRYPTBUFFER, {T("YWJj"), T("key"), N(0)}), (Answer{"2"}));
  EXPECT_EQ(VYRContainerCipherKey().size(), 48u);
}

// The arguments are the value, the field's width in bits and its index, then the new content when
// writing. Width 4 and index 1 shift 0xABCD by 4 and give 0xC. A negative index reads field 0, and
// width 8 with index 5 gives 0xAB, as a shift of 40 wrapped to 8 does. Written content is not cut
// to the width: 0x1F at width 4, index 2 gives 0x1F00.
TEST(Bits, FieldsAreReadAndWrittenUnsigned) {
  struct Case {
    DISPID id;
    std::vector<Arg> args;
    uint32_t expected;
  } cases[] = {
      {VYRCC_GETBITS, {N(0xABCD), N(4), N(1)}, 0xC},
      {VYRCC_GETBITS, {N(0xABCD), N(4), N(-3)}, 0xD},
      {VYRCC_GETBITS, {N(static_cast<long>(0x80000000u)), N(1), N(31)}, 1},
      {VYRCC_GETBITS, {N(0xABCD), N(8), N(5)}, 0xAB},
      {VYRCC_SETBITS, {N(0), N(4), N(2), N(0x1F)}, 0x1F00},
      {VYRCC_SETBITS, {N(0xFFFF), N(4), N(1), N(0)}, 0xFF0F},
      {VYRCC_SETBITS, {N(0), N(1), N(31), N(1)}, 0x80000000u},
  };
  // The expected value is printed from an unsigned type, so bit 31 alone must come back as
  // 2147483648, not as a negative number.
  for (const Case& c : cases)
    EXPECT_EQ(Call(c.id, c.args), (Answer{"0", std::to_string(c.expected)})) << c.id << " " << c.expected;
}

}  // namespace
