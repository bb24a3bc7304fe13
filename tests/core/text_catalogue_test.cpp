// The reader of compiled text catalogues against catalogues that gettext's own msgfmt compiles,
// in both byte orders, and against damaged copies of them: a catalogue reads back as its .po
// file says, and a damaged one is refused whole, leaving what the caller held.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <sstream>
#include <string>

#include "core/runtime/texts.h"
#include "tests/support/run_tool.h"

namespace {

// A .po file as a translator writes it: translated texts, one left untranslated, a text with a
// context and a text with plural forms (neither of which the container asks for).
const char kPo[] = R"po(msgid ""
msgstr ""
"Content-Type: text/plain; charset=UTF-8\n"
"Plural-Forms: nplurals=2; plural=(n != 1);\n"

msgid "Cancelar"
msgstr "Cancel"

msgid "Não"
msgstr "No"

#, c-format
msgid "%s, Linha: %d"
msgstr "%s, line %d"

msgid "Sem tradução"
msgstr ""

msgctxt "menu"
msgid "Abrir"
msgstr "Open"

msgid "arquivo"
msgid_plural "arquivos"
msgstr[0] "file"
msgstr[1] "files"
)po";

std::string Compile(const ScratchDir& dir, const char* endianness) {
  std::ofstream(dir.File("texts.po")) << kPo;
  const std::string mo = dir.File(std::string("texts-") + endianness + ".mo");
  const ToolResult r = RunTool({"/usr/bin/msgfmt", std::string("--endianness=") + endianness, "-o", mo, dir.File("texts.po")});
  EXPECT_EQ(r.status, 0);
  std::ifstream in(mo, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

}  // namespace

TEST(TextCatalogue, ReadsWhatMsgfmtCompiledInEitherByteOrder) {
  ScratchDir dir("catalogue");
  const std::map<std::string, std::string> expected = {
      {"Cancelar", "Cancel"}, {"N\xC3\xA3o", "No"}, {"%s, Linha: %d", "%s, line %d"}};
  for (const char* order : {"little", "big"}) {
    SCOPED_TRACE(order);
    const std::string bytes = Compile(dir, order);
    ASSERT_FALSE(bytes.empty());
    std::map<std::string, std::string> entries;
    ASSERT_TRUE(VYRReadTextCatalogue(bytes, &entries));
    EXPECT_EQ(entries, expected);
  }
}

TEST(TextCatalogue, ADamagedCatalogueIsRefusedWhole) {
  ScratchDir dir("catalogue-damaged");
  const std::string good = Compile(dir, "little");
  ASSERT_GT(good.size(), 64u);
  auto with = [&](size_t at, const std::string& bytes) {
    std::string damaged = good;
    damaged.replace(at, bytes.size(), bytes);
    return damaged;
  };
  struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"header only", good.substr(0, 28)},
      {"wrong magic", with(0, "\x95\x04\x12\xdf")},
      {"major revision 1", with(4, std::string("\x00\x00\x01\x00", 4))},
      {"count past the file", with(8, "\xff\xff\xff\x0f")},
      {"table of texts past the file", with(12, "\xf0\xff\xff\x00")},
      {"table of translations past the file", with(16, "\xf0\xff\xff\x00")},
      // The first entry of the texts' table (offset 28 in msgfmt's layout) says its text is
      // longer than the file.
      {"text longer than the file", with(28, "\xff\xff\xff\x00")},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::map<std::string, std::string> entries = {{"kept", "as it was"}};
    EXPECT_FALSE(VYRReadTextCatalogue(c.bytes, &entries));
    EXPECT_EQ(entries, (std::map<std::string, std::string>{{"kept", "as it was"}}));
  }
  // The texts lie at the end: a file cut anywhere loses a text's end.
  for (size_t size = 0; size < good.size(); ++size) {
    std::map<std::string, std::string> entries;
    EXPECT_FALSE(VYRReadTextCatalogue(good.substr(0, size), &entries)) << "cut at " << size;
  }
}
