// Fonts a page brings: @font-face rules read from sheets as CSS writes them; WOFF and WOFF2
// unpacked to plain files that keep the OpenType file rules (table records sorted by tag, each
// table on a four-byte boundary, the whole file summing to 0xB1B0AFBA); broken fonts refused
// with a reason; and a family one layout declares set in its face there, and nowhere else on
// the same thread. The monospace figure needs no font tools: in DejaVu Sans Mono "iiiiiiii"
// and "MMMMMMMM" are exactly as wide, in a proportional face the Ms are far wider.
#include "platform/html/layout/font_faces.h"

#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <memory>
#include <string>
#include <tuple>
#include <vector>

#include "platform/html/layout/page_layout.h"

namespace {

using platform::html::layout::FontFaceRule;
using platform::html::layout::PageLayout;
using platform::html::layout::PlainFontFile;
using platform::html::layout::ReadFontFaces;

std::string ReadWhole(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A rule as "family|weight|i or n|media;media|source;source", each source "url:<address>:<format>"
// or "local:<name>".
std::string Described(const FontFaceRule& r) {
  std::string out = r.family + "|" + std::to_string(r.weight) + "|" + (r.italic ? "i" : "n") + "|";
  for (size_t i = 0; i < r.media.size(); ++i) out += (i ? ";" : "") + r.media[i];
  out += "|";
  for (size_t i = 0; i < r.sources.size(); ++i) {
    const auto& s = r.sources[i];
    out += (i ? ";" : "") + (s.local ? "local:" + s.address : "url:" + s.address + ":" + s.format);
  }
  return out;
}

TEST(FontFaces, RulesAreReadFromSheetsAsCssWritesThem) {
  const struct {
    const char* css;
    std::vector<std::string> rules;
  } kCases[] = {
      {"@font-face { font-family: 'Brand'; src: url(brand.woff2) format('woff2'), url(\"brand.ttf\"); }",
       {"Brand|400|n||url:brand.woff2:woff2;url:brand.ttf:"}},
      // A later src replaces an earlier one; local() names an installed face; !important is no
      // part of a value; a format list names the face's own format first.
      {"@FONT-FACE{font-family:Icons;src:url(a.eot);src:local( \"Icons Regular\" ),url(a.woff)format(\"woff\", \"x\")"
       " !important;font-weight:bold;font-style:italic}",
       {"Icons|700|i||local:Icons Regular;url:a.woff:woff"}},
      {"@font-face { font-family: Thin; src: url(t.otf); font-weight: 100 900; font-style: oblique 10deg }",
       {"Thin|100|i||url:t.otf:"}},
      // Rules in @media blocks carry their conditions; rule sets, strings and comments that look
      // like rules are not rules.
      {"p { content: \"@font-face { font-family: No; src: url(n.ttf) }\" } /* @font-face{font-family:No;src:url(c)} */"
       "@media screen { a { color: red } @media (min-width: 10px) { @font-face { font-family: Deep; src: url(d.ttf) } } }"
       "@import url(x.css); @font-face { font-family: Last; src: url('l;}.ttf') }",
       {"Deep|400|n|screen;(min-width: 10px)|url:d.ttf:", "Last|400|n||url:l;}.ttf:"}},
      // Without a family or a source there is no face; an unclosed rule ends with the sheet.
      {"@font-face { src: url(a.ttf) } @font-face { font-family: Empty } @font-face { font-family: Open; src: url(o.ttf)",
       {"Open|400|n||url:o.ttf:"}},
      {"@font-face", {}},
      {"", {}},
  };
  for (const auto& c : kCases) {
    std::vector<std::string> got;
    for (const FontFaceRule& r : ReadFontFaces(c.css)) got.push_back(Described(r));
    EXPECT_EQ(got, c.rules) << c.css;
  }
}

uint32_t Word(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 24) | (uint32_t{static_cast<uint8_t>(s[at + 1])} << 16) |
         (uint32_t{static_cast<uint8_t>(s[at + 2])} << 8) | static_cast<uint8_t>(s[at + 3]);
}
uint32_t Half(const std::string& s, size_t at) {
  return (uint32_t{static_cast<uint8_t>(s[at])} << 8) | static_cast<uint8_t>(s[at + 1]);
}

// The table `tag` of a plain file, or empty.
std::string Table(const std::string& file, const char* tag) {
  const uint32_t want = Word(tag, 0);
  for (uint32_t i = 0, n = Half(file, 4); i < n; ++i) {
    const size_t record = 12 + 16 * i;
    if (Word(file, record) == want) return file.substr(Word(file, record + 8), Word(file, record + 12));
  }
  return {};
}

TEST(FontFaces, PackedFontsUnpackToPlainFilesThatKeepTheFileRules) {
  const std::string folder = "/usr/share/javascript/font-awesome/fonts/fontawesome-webfont.";
  const std::string ttf = ReadWhole(folder + "ttf");
  if (ttf.empty()) GTEST_SKIP() << "Font Awesome is not installed (scripts/install-deps.sh installs it)";
  for (const char* packing : {"woff", "woff2"}) {
    SCOPED_TRACE(packing);
    std::string plain, why;
    ASSERT_TRUE(PlainFontFile(ReadWhole(folder + packing), &plain, &why)) << why;
    ASSERT_GE(plain.size(), 12u);
    EXPECT_EQ(Word(plain, 0), 0x00010000u);  // TrueType outlines
    const uint32_t tables = Half(plain, 4);
    ASSERT_GE(plain.size(), 12 + 16 * tables);
    uint32_t searchRange = 16;
    while (searchRange * 2 <= tables * 16) searchRange *= 2;
    EXPECT_EQ(Half(plain, 6), searchRange);
    uint32_t previous = 0, sum = 0;
    for (uint32_t i = 0; i < tables; ++i) {
      const size_t record = 12 + 16 * i;
      EXPECT_GT(Word(plain, record), previous);
      previous = Word(plain, record);
      EXPECT_EQ(Word(plain, record + 8) % 4, 0u);
      EXPECT_LE(uint64_t{Word(plain, record + 8)} + Word(plain, record + 12), plain.size());
    }
    for (size_t at = 0; at + 4 <= plain.size(); at += 4) sum += Word(plain, at);
    EXPECT_EQ(sum, 0xB1B0AFBAu);
    // Tables WOFF2 stores as they are come back as the TrueType file holds them.
    for (const char* tag : {"cmap", "name", "hhea", "hmtx", "maxp", "post"}) EXPECT_EQ(Table(plain, tag), Table(ttf, tag)) << tag;
  }
}

TEST(FontFaces, BrokenFontsAreRefusedWithAReason) {
  const std::string mono = ReadWhole("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  const std::string kCases[] = {
      "",
      "not a font at all, just text",
      std::string("\0\1\0\0", 4) + std::string(64, '\0'),
      std::string("wOFF\0\1\0\0", 8) + std::string(300, '\xff'),
      std::string("wOF2\0\1\0\0", 8) + std::string(300, '\x7f'),
      mono.substr(0, 1024),
      std::string("ttcf\0\2\0\0\0\0\0\1\0\0\0\xff", 16),
  };
  for (const std::string& bytes : kCases) {
    std::string plain, why;
    EXPECT_FALSE(PlainFontFile(bytes, &plain, &why)) << bytes.size() << " bytes";
    EXPECT_FALSE(why.empty());
  }
}

// Boxes of "iiiiiiii" (1) and "MMMMMMMM" (2) in `family`, 20px.
std::string MeasuredPage(const std::string& family, const std::string& head) {
  const std::string style = " style=\"font-family:" + family + ";font-size:20px\"";
  return "<html><head>" + head + "</head><body><span data-vyr-layout-id=\"1\"" + style +
         ">iiiiiiii</span><br><span data-vyr-layout-id=\"2\"" + style + ">MMMMMMMM</span></body></html>";
}

std::pair<int, int> Widths(PageLayout& page) {
  platform::html::layout::ElementBox a, b;
  if (!page.Box(1, &a) || !page.Box(2, &b)) return {0, 0};
  return {a.border.width, b.border.width};
}

// A runtime folder of the test's own while it lives (the plain font copies are written there).
class PrivateRuntimeFolder {
 public:
  PrivateRuntimeFolder() {
    char pattern[] = "/tmp/vyrcc-fonts-XXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
    if (const char* was = getenv("XDG_RUNTIME_DIR")) saved_ = was, hadOne_ = true;
    setenv("XDG_RUNTIME_DIR", path_.c_str(), 1);
  }
  ~PrivateRuntimeFolder() {
    if (hadOne_) {
      setenv("XDG_RUNTIME_DIR", saved_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::error_code ignored;
    if (!path_.empty()) std::filesystem::remove_all(path_, ignored);
  }
  // The font copies this process holds there now.
  size_t FontFiles() const {
    const std::string folder = path_ + "/vyrcc/page-fonts-" + std::to_string(getpid());
    std::error_code missing;
    size_t count = 0;
    for (auto it = std::filesystem::directory_iterator(folder, missing); !missing && it != std::filesystem::directory_iterator();
         ++it) {
      ++count;
    }
    return count;
  }

 private:
  std::string path_, saved_;
  bool hadOne_ = false;
};

// A family one page declares is set in its face there, across layouts of the page, and is no
// family of another page of the same thread; a text of the page that no longer declares it
// sets it in the fallback face again. Its plain copy goes when the page goes.
TEST(FontFaces, DeclaredFamilyIsThePagesOwn) {
  PrivateRuntimeFolder runtime;
  const std::string mono = ReadWhole("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf");
  ASSERT_FALSE(mono.empty());
  const std::string declared = "<style>@font-face { font-family: PageMono; src: url(fonts/mono.ttf) }</style>";
  std::vector<std::string> asked;
  auto owned = std::make_unique<PageLayout>();
  PageLayout& first = *owned;
  PageLayout second;
  first.SetImageFetcher([&](const std::string& url, std::string* bytes) {
    asked.push_back(url);
    *bytes = mono;
    return url == "http://example.test/app/fonts/mono.ttf";
  });
  first.Load(MeasuredPage("PageMono, serif", declared), "http://example.test/app/page.html");
  auto [i, m] = Widths(first);
  EXPECT_GT(i, 0);
  EXPECT_EQ(i, m);
  second.Load(MeasuredPage("PageMono, serif", ""), "http://example.test/app/other.html");
  std::tie(i, m) = Widths(second);
  EXPECT_GE(m, 2 * i);
  EXPECT_GT(i, 0);
  // Laid out again, the page loads nothing again.
  first.Load(MeasuredPage("PageMono, serif", declared), "http://example.test/app/page.html");
  std::tie(i, m) = Widths(first);
  EXPECT_EQ(i, m);
  EXPECT_EQ(asked, std::vector<std::string>{"http://example.test/app/fonts/mono.ttf"});
  first.Load(MeasuredPage("PageMono, serif", ""), "http://example.test/app/page.html");
  std::tie(i, m) = Widths(first);
  EXPECT_GE(m, 2 * i);
  EXPECT_EQ(runtime.FontFiles(), 1u);
  owned.reset();
  EXPECT_EQ(runtime.FontFiles(), 0u);
}

// local() names an installed face by its PostScript or full name; a name nothing has is passed
// over for the next source. The installed file serves as it is: nothing is fetched or copied.
TEST(FontFaces, LocalSourcesNameInstalledFaces) {
  PrivateRuntimeFolder runtime;
  for (const char* name : {"DejaVuSansMono", "'DejaVu Sans Mono'"}) {
    SCOPED_TRACE(name);
    PageLayout page;
    bool fetched = false;
    page.SetImageFetcher([&](const std::string&, std::string*) { return fetched = true, false; });
    page.Load(MeasuredPage("LocalMono, serif", std::string("<style>@font-face { font-family: LocalMono; src: "
                                                          "local('No Face Has This Name'), local(") +
                                                  name + "), url(never.ttf) }</style>"),
              "http://example.test/app/page.html");
    auto [i, m] = Widths(page);
    EXPECT_GT(i, 0);
    EXPECT_EQ(i, m);
    EXPECT_FALSE(fetched);
    EXPECT_EQ(runtime.FontFiles(), 0u);
  }
}

}  // namespace
