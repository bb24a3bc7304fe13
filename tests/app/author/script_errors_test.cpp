// Script errors where the author looks: the real container runs a small application whose page
// fails in one place (its top-level script, onload, onclick, a handler set by script, a timer's
// function or text, a native object's member, a function of a script file). Every such error
// reaches the error box, whose text names the file and the line, and the log; the box's Cancel
// ends the application. The expected lines are counted in the page's own text.
#include <gtest/gtest.h>

#include <cctype>
#include <string>

#include "tests/app/author/running_container.h"

namespace {

using vyr::test::LineOf;
using vyr::test::RunningContainer;
using vyr::test::WriteWhole;

const char kDefinitions[] = "application\r\n\tname: Slips\r\n\tversion: 1.0\r\n\tid: 0x57\r\n";

struct ErrorCase {
  const char* where;
  const char* page;
  const char* script;      // lib.js beside the page ("" for none)
  const char* identifier;  // the missing name the error is about
  bool inScriptFile;       // the error is raised in lib.js, not in the page
  int line;                // the line the box names; 0: the line of `identifier` in its file
};

const ErrorCase kCases[] = {
    {"top-level script",
     "<html><body><script>\nvar ready = 1;\ntopLevelMissing();\n</script></body></html>", "", "topLevelMissing", false,
     0},
    {"onload attribute", "<html>\n<head><title>x</title></head>\n<body onload=\"onloadMissing()\">\n<p>x</p>\n</body></html>",
     "", "onloadMissing", false, 0},
    {"onclick attribute",
     "<html><body>\n<p>pad</p>\n<button id=\"b\" onclick=\"onclickMissing()\">Go</button>\n<script>\n"
     "window.setTimeout(function () { document.getElementById('b').click(); }, 10);\n</script></body></html>",
     "", "onclickMissing", false, 0},
    {"handler set by script",
     "<html><body>\n<button id=\"b\">Go</button>\n<script>\nvar b = document.getElementById('b');\n"
     "b.onclick = function () {\n  var here = 1;\n  handlerMissing();\n};\n"
     "window.setTimeout(function () { b.click(); }, 10);\n</script></body></html>",
     "", "handlerMissing", false, 0},
    {"timer function",
     "<html><body><script>\nwindow.setTimeout(function () {\n  var here = 1;\n  timerMissing();\n}, 10);\n"
     "</script></body></html>",
     "", "timerMissing", false, 0},
    // A timer's text is a program of its own: its lines are counted within the text.
    {"timer text", "<html><body><script>\nwindow.setTimeout(\"var here = 1;\\ntimerTextMissing();\", 10);\n</script></body></html>",
     "", "timerTextMissing", false, 2},
    // A native member called without its arguments fails at the line that called it.
    {"native member", "<html><body><script>\nvar ready = 1;\nVYRCC.VYRWriteTextFile();\n</script></body></html>", "",
     "VYRWriteTextFile", false, 0},
    {"function of a script file",
     "<html><head><script src=\"lib.js\"></script></head>\n<body onload=\"fromFile()\"></body></html>",
     "// helpers of the page\nfunction fromFile() {\n  var here = 1;\n  fileMissing();\n}\n", "fileMissing", true, 0},
};

// The text after "URL: " on its line in the box text.
std::string UrlLine(const std::string& console) {
  const size_t at = console.find("URL: ");
  if (at == std::string::npos) return "";
  const size_t end = console.find_first_of("\r\n", at);
  return console.substr(at + 5, end == std::string::npos ? std::string::npos : end - at - 5);
}

std::string Lower(std::string text) {
  for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return text;
}

}  // namespace

TEST(ScriptErrors, EveryErrorReachesTheBoxWithItsFileAndLine) {
  for (const ErrorCase& c : kCases) {
    SCOPED_TRACE(c.where);
    ScratchDir scratch("author-errors");
    WriteWhole(scratch.File("Loader.def"), kDefinitions);
    WriteWhole(scratch.File("Loader.html"), c.page);
    if (*c.script != 0) WriteWhole(scratch.File("lib.js"), c.script);
    const int line = c.line != 0 ? c.line : LineOf(c.inScriptFile ? c.script : c.page, c.identifier);
    ASSERT_GT(line, 0);

    // Cancel in the error box ends the application.
    RunningContainer app(scratch.path, {"--msgbox-answer=cancel", scratch.File("Loader.html")});
    ASSERT_TRUE(app.Started());
    EXPECT_EQ(app.Finish(), 1) << "the error did not reach the box\n" << app.Err() << app.Log();
    const std::string err = app.Err();
    const std::string log = app.Log();
    // The box shows the error, its file and its line.
    EXPECT_NE(err.find(c.identifier), std::string::npos) << err;
    const std::string url = UrlLine(err);
    EXPECT_NE(Lower(url).find(c.inScriptFile ? "lib.js" : "loader.html"), std::string::npos) << err;
    const std::string lineText = ", Linha: " + std::to_string(line);
    ASSERT_GE(url.size(), lineText.size()) << err;
    EXPECT_EQ(url.substr(url.size() - lineText.size()), lineText) << err;
    // The log keeps it.
    EXPECT_NE(log.find("VYRCCError: Description: \""), std::string::npos) << log;
    EXPECT_NE(log.find(c.identifier), std::string::npos) << log;
    EXPECT_NE(log.find("Linha: " + std::to_string(line)), std::string::npos) << log;
  }
}

TEST(ScriptErrors, APageThatHandlesItsErrorsHearsThemAndGoesOn) {
  ScratchDir scratch("author-handled");
  WriteWhole(scratch.File("Loader.def"), kDefinitions);
  // The page's own handler hears the line and ends with a code made of it.
  WriteWhole(scratch.File("Loader.html"),
             "<html><body>\n<button id=\"b\" onclick=\"handledMissing()\">Go</button>\n<script>\n"
             "function VYROnScriptError(line, character, message, code, url) {\n"
             "  VYRCC.VYRCCExit(100 + line);\n  return 0;\n}\n"
             "window.setTimeout(function () { document.getElementById('b').click(); }, 10);\n"
             "</script></body></html>");
  RunningContainer app(scratch.path, {"--msgbox-answer=cancel", scratch.File("Loader.html")});
  ASSERT_TRUE(app.Started());
  EXPECT_EQ(app.Finish(), 102) << app.Err() << app.Log();
  EXPECT_EQ(app.Err().find("VYRCC.0017"), std::string::npos) << "the box showed for a handled error";
}
