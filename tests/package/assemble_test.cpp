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
  for (auto& c : cases) EXPECT_EQ(Page("a\r\n" + c.line + "\r\nb"), "a\r\n" + c.expect + "\r\nb") << c.line;
}

TEST_F(AssembleTest, ImportFormsInAScript) {
  EXPECT_EQ(Script("@import util.js\r\nx();"), "VYRInclude( \"" + Url("util.js") + "\", \"JScript\", false );\r\nx();");
  EXPECT_EQ(Script("@import util.js, inline\r\nx();"), "var u = 1;\r\nx();");
  EXPECT_EQ(Script("@import empty.js, inline\r\nx();"), "\r\nx();");
  EXPECT_EQ(Script("@import gone.js, nofail\r\n"), "VYRInclude( \"" + Url("gone.js") + "\", \"JScript\", false );\r\n");
  std::string out;
  dir.Write("bad.js", "@import gone.js\r\n");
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
  EXPECT_EQ(VYRAssembleContent(dir.win("twice.js"), &out, 0), 1);
  EXPECT_EQ(out, "var u = 1;\r\nvar u = 1;\r\n");
}

TEST_F(AssembleTest, LoaderWordsOnlyWithTheirFlag) {
  std::string text = "if (x) @exit;\r\n@noclose";
  std::string out = text;
  ASSERT_EQ(VYRAssembleContent("", &out, ASSEMBLE_IN_BUFFER | ASSEMBLE_LOADER_WORDS), 1);
  EXPECT_EQ(out, "if (x) break VYRLOADER; // @exit;\r\ndocument.body.onload = null; // @noclose");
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
  EXPECT_EQ(out.size(), in.size() - 2);
}

TEST_F(AssembleTest, CompilerDirectives) {
  DefsHandle d = DefsCreate();
  ASSERT_TRUE(DefsLoadText("compiler\r\n\tdirectives\r\n\t\tvar\r\n\t\t\tDEBUG: true\r\n\t\t\tLEVEL: 3\r\n"
                           "\t\tcc\r\n\t\t\tmode: 1\r\n\t\t\tsip: 2\r\n",
                           "C:\\c.def", *d, false));
  EXPECT_EQ(VYRBuildVarDirectives(*d), "var DEBUG=true;var LEVEL=3;");
  EXPECT_EQ(VYRBuildCCDirectives(*d), "@set mode=1;@set sip=2");
}

}  // namespace
}  // namespace vyr::package
