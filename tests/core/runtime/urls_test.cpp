// Location spellings, URL splitting and rebuilding, space escaping and address completion.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/runtime/records.h"
#include "core/runtime/urls.h"

namespace {

// The last three columns are the expected answers of IsLocalPath, IsWebURL and
// IsValidLocalFileName. The classes can overlap: "//server/share" counts as local and web at once,
// while a relative path or empty text is neither. A vyr: prefix in either case is looked through.
TEST(Urls, ClassificationTable) {
  const struct { const char* text; int local, web, valid; } kCases[] = {
      {"VYR:http://a.b/c", 0, 1, 0},
      {"vyr:C:\\dir\\f.htm", 1, 0, 0},
      {"//server/share", 1, 1, 1},
      {"\\\\server\\share\\f.txt", 1, 0, 1},
      {"file:///C:/x", 1, 0, 0},
      {"www.example.com", 0, 1, 0},
      {"HTTPS://x", 0, 1, 0},
      {"C:\\a:b", 1, 0, 0},
      {"C:\\what?.txt", 1, 0, 0},
      {"relative\\path", 0, 0, 0},
      {"", 0, 0, 0},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(IsLocalPath(c.text), c.local) << c.text;
    EXPECT_EQ(IsWebURL(c.text), c.web) << c.text;
    EXPECT_EQ(IsValidLocalFileName(c.text), c.valid) << c.text;
    // Widening char by char is enough because the table holds ASCII only; bytes from 0x80 up could
    // be sign-extended into other characters.
    const std::u16string wide(c.text, c.text + std::strlen(c.text));
    EXPECT_EQ(IsLocalPathW(wide.c_str()), c.local) << c.text;
    EXPECT_EQ(IsWebURLW(wide.c_str()), c.web) << c.text;
  }
  EXPECT_EQ(IsURLOrPath("URL(img.png)"), 1);
  EXPECT_EQ(IsLocalPath(nullptr), 0);
}

TEST(Urls, PrefixesExtensionsAndInstanceRoot) {
  // The prefix is removed in place, so the text must be a writable array. The second call returns
  // 0 and leaves "loader:" alone, although it also ends in a colon.
  char path[] = "Vyr:loader:/x";
  EXPECT_EQ(StripVYRPrefix(path, 1), 1);
  EXPECT_STREQ(path, "loader:/x");
  EXPECT_EQ(StripVYRPrefix(path, 1), 0);
  WCHAR wide[] = u"vyr:abc";
  EXPECT_EQ(StripVYRPrefixW(wide), 1);
  EXPECT_EQ(std::u16string(wide), u"abc");
  EXPECT_EQ(HasFileExtension("PAGE.HTM", "htm"), 1);
  EXPECT_EQ(HasFileExtension("noext", "htm"), 0);
  char slash[] = "C:\\dir\\";
  EXPECT_EQ(RemoveTrailingSlash(slash), 1);
  EXPECT_STREQ(slash, "C:\\dir");
  char empty[] = "";
  EXPECT_EQ(RemoveTrailingSlash(empty), 0);

  // Without a root nothing counts as inside. Once one is set, the match ignores case and a leading
  // vyr:, and the result starts at the backslash that follows the root.
  EXPECT_EQ(VYRStripInstanceRoot("C:\\tmp\\appid.1.ic\\a"), nullptr);
  VYRSetInstanceRoot("C:\\Tmp\\appid.1.ic");
  const char* inside = "vyr:c:\\tmp\\APPID.1.IC\\page.htm";
  EXPECT_STREQ(VYRStripInstanceRoot(inside), "\\page.htm");
  EXPECT_EQ(VYRStripInstanceRoot("C:\\other\\x"), nullptr);
  // The root outlives this test, so it is reset here; the first check above expects to start with
  // none set.
  VYRSetInstanceRoot(nullptr);
}

// ParseURL writes into the text it is given, so each Split owns a writable copy, and the
// destructor frees the parts at the end of the scope.
struct Split {
  UrlComponents parts;
  std::string text;
  explicit Split(const char* url) : text(url) { EXPECT_EQ(ParseURL(text.data(), &parts), 1); }
  ~Split() { FreeUrlComponents(&parts); }
};

TEST(Urls, ParseUrlGivesSevenParts) {
  Split s("http://user:pw@host.example:8080/a/b.htm?x=http://y");
  EXPECT_STREQ(s.parts.scheme, "http:");
  EXPECT_STREQ(s.parts.marker, "//");
  EXPECT_STREQ(s.parts.user, "user:pw@");
  EXPECT_STREQ(s.parts.host, "host.example");
  EXPECT_STREQ(s.parts.port, "8080");
  EXPECT_STREQ(s.parts.path, "/a/b.htm");
  EXPECT_STREQ(s.parts.query, "?x=http://y");
  EXPECT_STREQ(s.text.c_str(), "http://user:pw@host.example:8080/a/b.htm");  // cut at the '?'
  char rebuilt[128];
  s.text = "http://user:pw@host.example:8080/a/b.htm";
  RebuildURL(s.parts, rebuilt, sizeof rebuilt);
  EXPECT_STREQ(rebuilt, "http://user:pw@host.example:8080/a/b.htm?x=http://y");

  // A colon after the '?' must not be taken for the end of a scheme.
  Split q("host/p?mailto:x");
  EXPECT_STREQ(q.parts.scheme, "");
  EXPECT_STREQ(q.parts.host, "host");
  // The vyr: prefix is dropped and the marker is reported as "//" even when typed with
  // backslashes, but the path keeps its own.
  Split w("vyr:file:\\\\srv\\dir\\f");
  EXPECT_STREQ(w.parts.scheme, "file:");
  EXPECT_STREQ(w.parts.marker, "//");
  EXPECT_STREQ(w.parts.host, "srv");
  EXPECT_STREQ(w.parts.path, "\\dir\\f");
  UrlComponents none;
  EXPECT_EQ(ParseURL(nullptr, &none), 0);
}

TEST(Urls, OversizedPartsAreCut) {
  // The 5000-character host and the 39-digit port exceed their limits, and each part keeps one
  // place for its terminator.
  const std::string host(5000, 'h');
  Split s(("http://" + host + ":123456789012345678901234567890123456789/p").c_str());
  EXPECT_EQ(std::strlen(s.parts.host), UrlComponents::kHostSize - 1);
  EXPECT_EQ(std::strlen(s.parts.port), UrlComponents::kPortSize - 1);
}

TEST(Urls, SpaceEscaping) {
  char text[32] = "a b c";
  // Each space grows by two characters, so "a b c" needs 9 plus the terminator, 10 in all. That
  // fits 32 but not 8, and a text that does not fit stays whole instead of being half escaped.
  EXPECT_EQ(EscapeURLSpaces(text, sizeof text), 1);
  EXPECT_STREQ(text, "a%20b%20c");
  char tight[8] = "a b c";
  EXPECT_EQ(EscapeURLSpaces(tight, sizeof tight), 0);
  EXPECT_STREQ(tight, "a b c");
  char* copy = EscapeURLSpacesCopy("x y");
  EXPECT_STREQ(copy, "x%20y");
  MemFree(copy);
}

TEST(Urls, TypedAddressCompletion) {
  // Ctrl adds ".com", shift adds ".br", and both give ".com.br". The suffix belongs to the host,
  // so it goes in before ":8080/x".
  const struct { const char* typed; bool ctrl, shift; const char* result; } kCases[] = {
      {"example", true, false, "http://www.example.com"},
      {"example", false, true, "http://www.example.br"},
      {"example", true, true, "http://www.example.com.br"},
      {"example:8080/x", true, false, "http://www.example.com:8080/x"},
      {"ww2.example", true, false, "http://ww2.example.com"},
      {"example", false, false, "http://example"},
      {"https://site", true, false, "https://site.com"},
  };
  for (const auto& c : kCases) {
    char address[256];
    std::strcpy(address, c.typed);
    EXPECT_EQ(CompleteTypedAddress(address, sizeof address, TYPED_ADDRESS_COMPLETE, c.ctrl, c.shift), 1);
    EXPECT_STREQ(address, c.result) << c.typed;
  }
}

}  // namespace

namespace {

TEST(Urls, WideNormalisers) {
  // The result tells the kind of text, not success: the local path returns 0 and is rewritten all
  // the same.
  WCHAR a[64] = u"C:/x/y.htm";
  EXPECT_EQ(NormalizePathToURLFormatW(a, 64), 0);
  EXPECT_EQ(std::u16string(a), u"file://C:\\x\\y.htm");
  WCHAR b[64] = u"http:\\\\host\\p";
  EXPECT_EQ(NormalizePathToURLFormatW(b, 64), 1);
  EXPECT_EQ(std::u16string(b), u"http://host/p");
  // Percent escapes are undone one byte to one character, so %E9 becomes U+00E9 and is not read as
  // UTF-8.
  WCHAR c[64] = u"vyr:file:///C:/a%20b/%E9.txt";
  EXPECT_EQ(NormalizeURLOrPathW(c, 64), 1);
  EXPECT_EQ(std::u16string(c), u"C:\\a b\\\u00E9.txt");
  WCHAR d[64] = u"relative\\x";
  EXPECT_EQ(NormalizeURLOrPathW(d, 64), 0);
  WCHAR tight[8] = u"//s/x";
  // The capacity passed in decides, not the array's real size: five characters and a terminator do
  // not fit in 4, so the text stays as it was.
  EXPECT_EQ(NormalizePathToFSFormatW(tight, 4), 0);  // "\\s\x" needs 6 characters
  EXPECT_EQ(std::u16string(tight), u"//s/x");
}

}  // namespace
