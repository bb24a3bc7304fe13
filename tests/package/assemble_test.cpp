// Page and script assembly: import forms in pages and scripts, options, missing files,
// loader words, the start-up tag, charset fix-up, directives and import cycles.
#include <gtest/gtest.h>

#include "package/assemble.h"
#include "package/vfs.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::LogCapture;
using test::TempDir;

// Each test writes small source files into a temporary directory, assembles one with
// VYRAssembleContent and checks the resulting text or return value. SetUp supplies the files that
// imports name. Page and Script write the text, assemble it and return the output, recording a
// failure when the call does not return 1. The hook test also uses globals outside the fixture:
// RecordPrepare appends to gPrepared and answers gPrepareAnswer, so that test resets both and
// removes the hook at its end.
class AssembleTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VfsClearProtocolsForTesting();
    dir.Write("lib.js", "function lib() {}");
    dir.Write("util.js", "var u = 1;");
    dir.Write("empty.js", "");
  }
  std::string Page(const std::string& text, uint32_t flags = 0) {
    dir.Write("page.html", text);
    std::string out;
    // An ASSERT_ macro needs a void function, so a failed assembly is only recorded here and the
    // caller goes on with whatever out holds.
    EXPECT_EQ(VYRAssembleContent(dir.win("page.html"), &out, flags), 1) << text;
    return out;
  }
  std::string Script(const std::string& text) {
    dir.Write("main.js", text);
    std::string out;
    EXPECT_EQ(VYRAssembleContent(dir.win("main.js"), &out, 0), 1) << text;
    return out;
  }
  std::string Url(const char* name) {
    std::string u = dir.win(name);
    // Resolved paths appear in the output with forward slashes, while dir.win gives them with
    // backslashes.
    std::replace(u.begin(), u.end(), '\\', '/');
    return u;
  }
  TempDir dir;
};

TEST_F(AssembleTest, ImportFormsInAPage) {
  struct Case {
    std::string line, expect;
  } cases[] = {
      {"@import lib.js", "<script language=\"javascript\" type=\"text/javascript\" src=\"" + Url("lib.js") + "\" ></script>"},
      {"@import lib.js, defer",
       "<script language=\"javascript\" type=\"text/javascript\" src=\"" + Url("lib.js") + "\" defer></script>"},
      {"@import lib.js, defer, nofail",
       "<script language=\"javascript\" type=\"text/javascript\" src=\"" + Url("lib.js") + "\" ></script>"},
      {"@import lib.js, inline",
       "<script language=\"javascript\" type=\"text/javascript\" >\r\n\r\nfunction lib() {}\r\n\r\n</script>"},
      {"@import lib.js, inline untagged", "function lib() {}"},
      {"@import \"lib.js\"", "<script language=\"javascript\" type=\"text/javascript\" src=\"" + Url("lib.js") + "\" ></script>"},
      {"@import missing.js, inline nofail",
       "<script language=\"javascript\" type=\"text/javascript\" >\r\n\r\n<!--@import missing.js, inline nofail-->\r\n\r\n\r\n</script>"},
      {"@import missing.js, nofail",
       "<script language=\"javascript\" type=\"text/javascript\" src=\"" + Url("missing.js") + "\" ></script>"},
      {"text @import lib.js", "text @import lib.js"},  // not at the start of its line
      {"@import", "@import"},
  };
  // The line breaks around each row put the directive at the start of its line and show that
  // replacing it leaves the neighbouring text untouched. Options share one field: "inline nofail"
  // applies both, while in "defer, nofail" the second comma leaves a tag without defer.
  for (auto& c : cases) EXPECT_EQ(Page("a\r\n" + c.line + "\r\nb"), "a\r\n" + c.expect + "\r\nb") << c.line;
}

TEST_F(AssembleTest, ImportFormsInAScript) {
  EXPECT_EQ(Script("@import util.js\r\nx();"), "VYRInclude( \"" + Url("util.js") + "\", \"JScript\", false );\r\nx();");
  EXPECT_EQ(Script("@import util.js, inline\r\nx();"), "var u = 1;\r\nx();");
  // The directive is replaced but the line break after it stays, so an empty file leaves "\r\n"
  // and still counts as found.
  EXPECT_EQ(Script("@import empty.js, inline\r\nx();"), "\r\nx();");
  EXPECT_EQ(Script("@import gone.js, nofail\r\n"), "VYRInclude( \"" + Url("gone.js") + "\", \"JScript\", false );\r\n");
  std::string out;
  dir.Write("bad.js", "@import gone.js\r\n");
  // Without nofail a missing file fails the assembly, even though the import would only have
  // become a VYRInclude call.
  EXPECT_EQ(VYRAssembleContent(dir.win("bad.js"), &out, 0), 0);
}

TEST_F(AssembleTest, NestedImportCycleEndsWithAnError) {
  dir.Write("a.js", "@import b.js, inline\r\n");
  dir.Write("b.js", "@import a.js, inline\r\n");
  std::string out;
  LogCapture log;
  EXPECT_EQ(VYRAssembleContent(dir.win("a.js"), &out, 0), 0);
  EXPECT_TRUE(log.Contains("Import cycle")) << log.All();
  // The same file imported twice side by side is not a cycle.
  dir.Write("twice.js", "@import util.js, inline\r\n@import util.js, inline\r\n");
  // A check that remembered every file already imported, instead of those still being assembled,
  // would refuse this.
  EXPECT_EQ(VYRAssembleContent(dir.win("twice.js"), &out, 0), 1);
  EXPECT_EQ(out, "var u = 1;\r\nvar u = 1;\r\n");
}

TEST_F(AssembleTest, LoaderWordsOnlyWithTheirFlag) {
  std::string text = "if (x) @exit;\r\n@noclose";
  std::string out = text;
  // With ASSEMBLE_IN_BUFFER the source comes from out itself, which also receives the result, so
  // the path can be empty.
  ASSERT_EQ(VYRAssembleContent("", &out, ASSEMBLE_IN_BUFFER | ASSEMBLE_LOADER_WORDS), 1);
  EXPECT_EQ(out, "if (x) break VYRLOADER; // @exit;\r\ndocument.body.onload = null; // @noclose");
  // Page passes no flags, so the same words must come back unchanged.
  EXPECT_EQ(Page(text), text);
}

TEST_F(AssembleTest, InitializeTagAndCharset) {
  std::string out = Page("<head><meta charset=UTF-16><VYR:Initialize class=\"x\" /></head>");
  EXPECT_EQ(out,
            "<head><meta charset=UTF-8><meta http-equiv=\"X-UA-Compatible\" content=\"IE=EmulateIE9; IE=EmulateIE8; "
            "IE=EmulateIE7;\"><script language=\"javascript\" type=\"text/javascript\" id=\"VYRInitialize\" "
            "style=\"behavior: url( #default#VYRBase )\" src=\"vyr:/VYRCCCore.js\"  class=\"x\" ></script>\r\n</head>");
  std::string in = "charset=utf-16 and CHARSET=UTF-16";
  out = Page(in);
  // Both names match whatever their case, and each loses one character going from UTF-16 to UTF-8:
  // 33 characters become 31.
  EXPECT_EQ(out.size(), in.size() - 2);
}

TEST_F(AssembleTest, CompilerDirectives) {
  DefsHandle d = DefsCreate();
  ASSERT_TRUE(DefsLoadText("compiler\r\n\tdirectives\r\n\t\tvar\r\n\t\t\tDEBUG: true\r\n\t\t\tLEVEL: 3\r\n"
                           "\t\tcc\r\n\t\t\tmode: 1\r\n\t\t\tsip: 2\r\n",
                           "C:\\c.def", *d, false));
  // Here each variable ends with a semicolon, while the @set directives below are only separated
  // by one.
  EXPECT_EQ(VYRBuildVarDirectives(*d), "var DEBUG=true;var LEVEL=3;");
  EXPECT_EQ(VYRBuildCCDirectives(*d), "@set mode=1;@set sip=2");
}

// The page-preparation step that the document host installs: every pre-parsed file and every
// nested import reaches it once, last, with the encoding the file had and the flags in force.
struct PrepareCall {
  std::string path, text;
  uint32_t encoding, flags;
};
// RecordPrepare gets no context argument, so the test reads its calls and sets its answer through
// these globals.
std::vector<PrepareCall> gPrepared;
int gPrepareAnswer = 1;
int RecordPrepare(std::string_view path, std::string* text, uint32_t encoding, uint32_t flags) {
  // The text is copied before the marker is added, so the record holds what the hook was given and
  // the marker shows where its result went.
  gPrepared.push_back({std::string(path), *text, encoding, flags});
  *text += "<prepared>";
  return gPrepareAnswer;
}

TEST_F(AssembleTest, PreparationHookSeesEveryPreParsedText) {
  gPrepared.clear();
  gPrepareAnswer = 1;
  VYRSetPrepareContentHook(RecordPrepare);
  // lib.js as UTF-16 with its byte-order mark: the hook learns it was UTF-16.
  dir.Write("wide.js", std::string("\xFF\xFE" "v\0a\0r\0", 8));
  std::string out = Page("@import wide.js, inline\r\n@import util.js\r\n");
  // Only wide.js and the page are prepared: util.js is imported by reference, so its text is never
  // assembled here.
  ASSERT_EQ(gPrepared.size(), 2u);
  EXPECT_EQ(gPrepared[0].path, dir.win("wide.js"));
  EXPECT_EQ(gPrepared[0].text, "var");
  EXPECT_EQ(gPrepared[0].encoding, ASSEMBLE_TEXT_UTF16);
  EXPECT_EQ(gPrepared[0].flags & ASSEMBLE_NESTED, ASSEMBLE_NESTED);
  EXPECT_EQ(gPrepared[1].path, dir.win("page.html"));
  EXPECT_EQ(gPrepared[1].encoding, ASSEMBLE_TEXT_PLAIN);
  EXPECT_EQ(gPrepared[1].flags, 0u);
  // The nested result went into the page as the hook left it; the page's own step ran last.
  EXPECT_NE(out.find("var<prepared>"), std::string::npos);
  EXPECT_EQ(out.substr(out.size() - 10), "<prepared>");

  // A UTF-8 byte-order mark is reported too; a text file that is no page is left alone.
  gPrepared.clear();
  // The literal is split because "a" is a hex digit and would otherwise be read as part of the
  // \xBF escape.
  dir.Write("bom.css", "\xEF\xBB\xBF" "a{}");
  std::string css;
  ASSERT_EQ(VYRAssembleContent(dir.win("bom.css"), &css, 0), 1);
  ASSERT_EQ(gPrepared.size(), 1u);
  EXPECT_EQ(gPrepared[0].encoding, ASSEMBLE_TEXT_UTF8_BOM);
  EXPECT_EQ(gPrepared[0].text, "a{}");
  gPrepared.clear();
  dir.Write("notes.txt", "@import util.js");
  std::string notes;
  ASSERT_EQ(VYRAssembleContent(dir.win("notes.txt"), &notes, 0), 1);
  EXPECT_TRUE(gPrepared.empty());
  EXPECT_EQ(notes, "@import util.js");

  // A refusal fails the whole assembly.
  gPrepareAnswer = 0;
  std::string failed;
  dir.Write("page.html", "<p>x</p>");
  EXPECT_EQ(VYRAssembleContent(dir.win("page.html"), &failed, 0), 0);
  // The hook is global; left installed, it would add its marker to the output of later tests.
  VYRSetPrepareContentHook(nullptr);
  gPrepareAnswer = 1;
}

}  // namespace
}  // namespace vyr::package
