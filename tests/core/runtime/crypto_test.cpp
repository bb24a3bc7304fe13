// Digest, cipher and base64 vectors: published test sets where they exist, and vectors from
// an independent cipher implementation for the container's zero-vector chaining modes.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"

namespace {

// Runs digest, cipher and base64 routines against fixed vectors and turns binary results into hex
// or text so that a mismatch is readable. The cipher tests encrypt, compare with the vector, then
// decrypt the result and compare with the plain text, so both directions are covered. The base64
// tests go through a context that holds an unfinished group between calls; it must be initialised
// before the first call, and an encoded text is complete only after Base64Finish.
std::vector<uint8_t> FromHex(const std::string& hex) {
  std::vector<uint8_t> out;
  // The bound i + 1 < size drops an odd last digit, so "abc" gives the single byte 0xab. A pair
  // such as "zz" makes stoul throw, which fails the test.
  for (size_t i = 0; i + 1 < hex.size(); i += 2) out.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return out;
}

std::string ToHex(const uint8_t* data, size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (size_t i = 0; i < n; ++i) {
    s += kHex[data[i] >> 4];
    s += kHex[data[i] & 15];
  }
  return s;
}

// The length is passed along, so data holding zero bytes is hashed in full. The check is EXPECT
// because the ASSERT macros return without a value and cannot be used in a function that returns a
// string.
std::string Md5Text(const std::string& data) {
  char text[kMD5TextSize];
  EXPECT_EQ(MD5BufferToHex(static_cast<DWORD>(data.size()), data.data(), text), 1);
  return text;
}

TEST(MD5, MatchesTheReferenceSuite) {
  const struct { const char* input; const char* digest; } kCases[] = {
      {"", "d41d8cd98f00b204e9800998ecf8427e"},
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
      {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789", "d174ab98d277d9f5a5611c2c9f419d9f"},
      {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
       "57edf4a22be3c955ac49da2e2107b67a"},
  };
  for (const auto& c : kCases) EXPECT_EQ(Md5Text(c.input), c.digest) << c.input;
}

TEST(MD5, PiecewiseFeedingAndBlockBoundariesGiveTheSameDigest) {
  // 55, 56, 63 and 64 bytes exercise every padding branch; a large buffer crosses the 32 KB
  // feeding step. The piecewise digest must equal the one-shot one.
  for (size_t n : {55u, 56u, 63u, 64u, 65u, 70000u}) {
    std::string data(n, '\0');
    for (size_t i = 0; i < n; ++i) data[i] = static_cast<char>(i * 7 + 3);
    MD5Context context;
    MD5Init(&context);
    // Steps of 13 do not divide the 64-byte block, so pieces straddle block edges. The minimum
    // shortens the last one: 55 bytes go in as 13, 13, 13, 13 and 3.
    for (size_t off = 0; off < n; off += 13) MD5Update(&context, data.data() + off, std::min<size_t>(13, n - off));
    uint8_t digest[kMD5DigestSize];
    MD5Final(digest, &context);
    EXPECT_EQ(ToHex(digest, 16), Md5Text(data)) << n;
    MD5Context zero{};
    EXPECT_EQ(std::memcmp(&context, &zero, sizeof zero), 0) << "context must be wiped";
  }
  // A million 'a' (from the published extended test set).
  EXPECT_EQ(Md5Text(std::string(1000000, 'a')), "7707d6ae4e027c70eea2a935c2296f21");
}

// A null text pointer is accepted and still counts as success, with the same result 1 as a call
// that delivers the text.
TEST(MD5, BufferToHexWithoutTextWritesNothing) { EXPECT_EQ(MD5BufferToHex(3, "abc", nullptr), 1); }

TEST(Blowfish, PublishedEcbVectors) {
  const struct { const char* key; const char* plain; const char* cipher; } kCases[] = {
      {"0000000000000000", "0000000000000000", "4ef997456198dd78"},
      {"ffffffffffffffff", "ffffffffffffffff", "51866fd5b85ecb8a"},
      {"3000000000000000", "1000000000000001", "7d856f9a613063f2"},
      {"1111111111111111", "1111111111111111", "2466dd878b963c9d"},
      {"0123456789abcdef", "1111111111111111", "61f9c3802281b096"},
      {"fedcba9876543210", "0123456789abcdef", "0aceab0fc6a0a28d"},
  };
  for (const auto& c : kCases) {
    const auto key = FromHex(c.key), plain = FromHex(c.plain);
    uint8_t out[8], back[8];
    ASSERT_EQ(BlowfishEncryptWithKey(key.size(), 8, key.data(), plain.data(), out, BLOWFISH_MODE_ECB), 1);
    EXPECT_EQ(ToHex(out, 8), c.cipher) << c.key;
    // Decrypting the block just produced checks the inverse. The round trip alone would not notice
    // an error that cancels itself out, which is why the cipher text is compared first.
    ASSERT_EQ(BlowfishDecryptWithKey(key.size(), 8, key.data(), out, back, BLOWFISH_MODE_ECB), 1);
    EXPECT_EQ(ToHex(back, 8), c.plain);
  }
}

TEST(Blowfish, PublishedChainingVectorsWithAnInitialVector) {
  const auto key = FromHex("0123456789abcdeff0e1d2c3b4a59687");
  const auto iv = FromHex("fedcba9876543210");
  uint8_t plain[32] = {};
  // The text is 28 bytes, copied without its terminator into a zeroed array. The CBC case takes
  // all 32 bytes, so its last block ends in four zeros; the CFB64 case takes only the first 24.
  std::memcpy(plain, "7654321 Now is the time for ", 28);
  struct { int mode; size_t length; const char* cipher; } kCases[] = {
      {BLOWFISH_MODE_CBC, 32, "6b77b4d63006dee605b156e27403979358deb9e7154616d959f1652bd5ff92cc"},
      {BLOWFISH_MODE_CFB64, 24, "e73214a2822139caf26ecf6d2eb9e76e3da3de04d1517200"},
  };
  for (const auto& c : kCases) {
    BlowfishContext context;
    BlowfishInit(key.data(), &context, key.size(), iv.data());
    uint8_t out[32];
    // The context form takes length, output, mode, context and input, with the output ahead of the
    // input. The WithKey form has the input first, so arguments cannot be carried over from one to
    // the other in the same order.
    ASSERT_EQ(BlowfishEncrypt(c.length, out, c.mode, &context, plain), 1);
    EXPECT_EQ(ToHex(out, c.length), c.cipher) << c.mode;
    // Setting up again gives decryption the same starting vector that encryption had, whatever the
    // first pass left in the context.
    BlowfishInit(key.data(), &context, key.size(), iv.data());
    ASSERT_EQ(BlowfishDecrypt(c.length, out, c.mode, &context, out), 1);  // in place
    EXPECT_EQ(std::memcmp(out, plain, c.length), 0) << c.mode;
  }
}

TEST(Blowfish, ZeroVectorModesUnderAPasswordDigestKey) {
  // The package form: key = MD5 text of the password (32 bytes), zero initial vector.
  char key[kMD5TextSize];
  // The length 6 leaves out the terminator of "secret"; counting it would give another digest and
  // so another key.
  MD5BufferToHex(6, "secret", key);
  ASSERT_STREQ(key, "5ebe2294ecd0e0f08eab7690d2a6ee69");
  uint8_t plain[24];
  for (int i = 0; i < 24; ++i) plain[i] = static_cast<uint8_t>(i);
  // With a zero vector the first CBC block equals the first ECB block, ece68afdb521d487, since XOR
  // with zeros changes nothing. From the second block on they part: 88b1c405... against
  // 3cdf3083...
  const struct { int mode; const char* cipher; } kCases[] = {
      {BLOWFISH_MODE_CBC, "ece68afdb521d48788b1c40555242305ff74a1b7efb305f6"},
      {BLOWFISH_MODE_CFB64, "d61ae17b163132870efef03083dfe5df04c6589d3898260e"},
      {BLOWFISH_MODE_ECB, "ece68afdb521d4873cdf3083c9e3ec6a5ff79d85f8243d43"},
      {7, "ece68afdb521d4873cdf3083c9e3ec6a5ff79d85f8243d43"},  // unknown modes are ECB
  };
  for (const auto& c : kCases) {
    uint8_t out[24], back[24];
    // The key length is 32 although the array is larger: the terminator after the digest text is
    // not part of the key.
    ASSERT_EQ(BlowfishEncryptWithKey(32, 24, key, plain, out, c.mode), 1);
    EXPECT_EQ(ToHex(out, 24), c.cipher) << c.mode;
    ASSERT_EQ(BlowfishDecryptWithKey(32, 24, key, out, back, c.mode), 1);
    EXPECT_EQ(std::memcmp(back, plain, 24), 0) << c.mode;
  }
}

// ECB enciphers each block alone, so two blocks of 'x' come out equal. CBC mixes the previous
// cipher block into the next one, so the halves differ.
TEST(Blowfish, EqualBlocksDifferOnlyWhenChained) {
  uint8_t plain[16];
  std::memset(plain, 'x', 16);
  uint8_t ecb[16], cbc[16];
  ASSERT_EQ(BlowfishEncryptWithKey(4, 16, "key!", plain, ecb, BLOWFISH_MODE_ECB), 1);
  ASSERT_EQ(BlowfishEncryptWithKey(4, 16, "key!", plain, cbc, BLOWFISH_MODE_CBC), 1);
  EXPECT_EQ(std::memcmp(ecb, ecb + 8, 8), 0);
  EXPECT_NE(std::memcmp(cbc, cbc + 8, 8), 0);
}

TEST(Blowfish, RefusesPartialBlocksAndEmptyDataWithoutTouchingOutput) {
  uint8_t in[16] = {1, 2, 3}, out[16];
  BlowfishContext context;
  BlowfishInit("k", &context, 1, nullptr);
  for (int mode : {BLOWFISH_MODE_ECB, BLOWFISH_MODE_CBC, BLOWFISH_MODE_CFB64}) {
    // The fill is renewed for each mode. As 12 is no multiple of 8 the whole call is refused, and
    // the check below shows that not even the first full block was written.
    std::memset(out, 0xAB, sizeof out);
    EXPECT_EQ(BlowfishEncrypt(12, out, mode, &context, in), 0);
    EXPECT_EQ(BlowfishDecrypt(12, out, mode, &context, in), 0);
    EXPECT_EQ(BlowfishEncryptWithKey(1, 12, "k", in, out, mode), 0);
    EXPECT_EQ(BlowfishEncryptWithKey(1, 0, "k", in, out, mode), 0);
    EXPECT_EQ(BlowfishDecryptWithKey(1, 0, "k", in, out, mode), 0);
    for (uint8_t b : out) ASSERT_EQ(b, 0xAB);
  }
  // Keys beyond 56 bytes are cut to 56: both give the same cipher text.
  const std::string longKey(80, 'k');
  uint8_t a[8], b[8];
  BlowfishEncryptWithKey(80, 8, longKey.data(), in, a, BLOWFISH_MODE_ECB);
  BlowfishEncryptWithKey(56, 8, longKey.data(), in, b, BLOWFISH_MODE_ECB);
  EXPECT_EQ(std::memcmp(a, b, 8), 0);
}

TEST(Blowfish, EncryptToBase64TextPadsAndStaysInsideTheBuffer) {
  const struct { const char* text; const char* base64; } kCases[] = {
      {"hello", "dnvOxD/H/Mw="},                         // 5 bytes padded to 8
      {"12345678", "5kf7hH9hOfsbOeSbnfU28w=="},          // a whole block gains a block of zeros
  };
  for (const auto& c : kCases) {
    char buffer[32] = {};
    std::strcpy(buffer, c.text);
    // The text is padded with zeros up to the next multiple of 8, so the size passed must cover
    // the padded length, not just the string. "hello" becomes 8 bytes and 12 base64 characters;
    // "12345678" becomes 16 bytes and 24 characters. The caller releases the result with
    // std::free.
    char* result = EncryptToBase64Text(buffer, sizeof buffer, "k3yk3y");
    ASSERT_NE(result, nullptr);
    EXPECT_STREQ(result, c.base64);
    std::free(result);
  }
  // Nine bytes hold the text and its terminator, but not the padded 16. The call returns null and
  // leaves the text as it was.
  char tight[9] = "12345678";  // needs 16 bytes of room
  EXPECT_EQ(EncryptToBase64Text(tight, sizeof tight, "k3yk3y"), nullptr);
  EXPECT_STREQ(tight, "12345678");
}

// The three numbers are written as hex text of 2, 4 and 2 digits, together 8 characters, which is
// exactly one cipher block.
TEST(Blowfish, SoundFileKeyBlock) {
  // Block made with an independent implementation: "01" "1F40" "10" under MD5("pw").
  const auto block = FromHex("54bedde2d6ee7019");
  uint8_t work[8];
  // The block is copied afresh before each call, so whatever a call does to the work area cannot
  // influence the next check.
  std::memcpy(work, block.data(), 8);
  EXPECT_EQ(VerifySoundFileKey("pw", work, 1, 0x1F40, 0x10), 1);
  std::memcpy(work, block.data(), 8);
  EXPECT_EQ(VerifySoundFileKey("pw", work, 1, 0x1F40, 0x11), 0);
  std::memcpy(work, block.data(), 8);
  EXPECT_EQ(VerifySoundFileKey("other", work, 1, 0x1F40, 0x10), 0);
  uint8_t zero[8] = {};
  EXPECT_EQ(VerifySoundFileKey("", zero, 1, 2, 3), 1);
  EXPECT_EQ(VerifySoundFileKey(nullptr, zero, 1, 2, 3), 1);
}

std::string Encode(const std::string& data, unsigned flags) {
  Base64Context context;
  Base64InitContext(&context);
  std::string out(Base64EncodedLength(data.size(), flags) + 8, '\0');
  size_t n = Base64Encode(out.data(), data.data(), &context, data.size(), flags);
  // Base64Finish returns the length of the whole text, not just what it adds, so n is subtracted
  // and ends up as that total. For "a" with BASE64_CARRY, Encode returns 0 and Finish returns 4.
  n += Base64Finish(out.data() + n, &context) - n;
  out.resize(n);
  return out;
}

std::string Decode(const std::string& text) {
  Base64Context context;
  Base64InitContext(&context);
  // The output gets exactly the length reported beforehand, so the count returned by the decoder
  // has to match it, noise and padding included.
  std::string out(Base64DecodedLength(text.c_str()), '\0');
  const size_t n = Base64Decode(&context, text.c_str(), out.data());
  EXPECT_EQ(n, out.size()) << text;
  return out;
}

TEST(Base64, StandardVectorsRoundTrip) {
  const struct { const char* plain; const char* text; } kCases[] = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(Encode(c.plain, 0), c.text);
    // Carrying changes only when the last group is written. Once Finish has run, the text is the
    // same as without the flag.
    EXPECT_EQ(Encode(c.plain, BASE64_CARRY), c.text);
    EXPECT_EQ(Decode(c.text), c.plain);
    EXPECT_EQ(Base64EncodedLength(std::strlen(c.plain), 0), std::strlen(c.text));
  }
}

TEST(Base64, CarriedGroupIsWrittenByFinish) {
  Base64Context context;
  Base64InitContext(&context);
  char out[16] = {};
  // One byte does not fill a group of three, so it waits in the context and the output stays
  // untouched until Finish pads it to "YQ==".
  EXPECT_EQ(Base64Encode(out, "a", &context, 1, BASE64_CARRY), 0u);
  EXPECT_EQ(out[0], '\0');
  EXPECT_EQ(Base64Finish(out, &context), 4u);
  EXPECT_STREQ(out, "YQ==");

  // Bytes split across calls at every position give the one-shot text.
  const std::string data = "any carnal pleasure.";
  // The range includes 0 and the full size, so an empty first or second call is covered too. The
  // 20 bytes make six groups and two spare bytes, hence seven groups of four characters, 28 in
  // all.
  for (size_t split = 0; split <= data.size(); ++split) {
    Base64InitContext(&context);
    std::string text(64, '\0');
    size_t n = Base64Encode(text.data(), data.data(), &context, split, BASE64_CARRY);
    n += Base64Encode(text.data() + n, data.data() + split, &context, data.size() - split, BASE64_CARRY);
    EXPECT_EQ(Base64Finish(text.data() + n, &context), 28u);
    text.resize(28);
    EXPECT_EQ(text, "YW55IGNhcm5hbCBwbGVhc3VyZS4=") << split;
  }
}

TEST(Base64, LineBreaksEveryNineteenGroups) {
  const std::string data(120, 'z');  // 40 groups: two full lines and two groups
  const std::string text = Encode(data, BASE64_LINEBREAKS);
  // A line is 19 groups of 4, or 76 characters. The breaks therefore stand at 76 and at 78 + 76 =
  // 154, and the last 8 characters get none: 160 of text plus two breaks of 2.
  ASSERT_EQ(text.size(), 160u + 4u);
  EXPECT_EQ(text.substr(76, 2), "\r\n");
  EXPECT_EQ(text.substr(154, 2), "\r\n");
  EXPECT_EQ(text.find('\r', 157), std::string::npos);
  EXPECT_GE(Base64EncodedLength(data.size(), BASE64_LINEBREAKS), text.size());
  EXPECT_EQ(Decode(text), data);  // line breaks are skipped on the way back
}

TEST(Base64, DecodeSkipsNoiseAndNeverWritesPastTheReportedLength) {
  EXPECT_EQ(Decode("Zm9v\r\nYm Fy"), "foobar");
  EXPECT_EQ(Decode(" Z g = = "), "f");
  // Eight characters are two groups, or 6 bytes, less one for each of the two pads.
  EXPECT_EQ(Base64DecodedLength("Zm9vYg=="), 4u);
  // Hostile texts: a trailing pad after a whole group, a lone partial group, pads only.
  for (const char* text : {"Zm9v=", "Zm9vY", "====", "=", "!!!!", "Zm9v=\n=", "A===B"}) {
    const size_t n = Base64DecodedLength(text);
    // The extra byte at the end is a guard: if the decoder wrote beyond the reported length, 0xCD
    // would be gone.
    std::vector<uint8_t> out(n + 1, 0xCD);
    Base64Context context;
    Base64InitContext(&context);
    EXPECT_EQ(Base64Decode(&context, text, out.data()), n) << text;
    EXPECT_EQ(out[n], 0xCD) << text;
  }
}

TEST(Base64, PartialGroupCarriesToTheNextDecodeCall) {
  Base64Context context;
  Base64InitContext(&context);
  uint8_t out[8] = {};
  // Five characters hold one full group, "Zm9v", and a lone 'Y'. The 'Y' stays in the context and
  // "mFy" completes it, so both calls deliver 3 bytes.
  EXPECT_EQ(Base64Decode(&context, "Zm9vY", out), 3u);
  EXPECT_EQ(Base64Decode(&context, "mFy", out + 3), 3u);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out), 6), "foobar");
}

}  // namespace
