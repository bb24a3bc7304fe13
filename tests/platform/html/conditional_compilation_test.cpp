// Conditional compilation as the pages' core-script prologue uses it, the directive forms,
// text that must pass untouched, and malformed directives that must give an error text.
#include <gtest/gtest.h>

#include "platform/html/conditional_compilation.h"
#include "platform/html/script_engine.h"

using platform::html::ConditionalCompiler;

namespace {

// Feeds script text to ConditionalCompiler and compares the rewritten text character by character,
// or checks that a malformed directive is turned down. Plain is for sources that must be accepted;
// the caller passes the compiler in and can look at its variables afterwards. The table tests take
// a new compiler for each row, so nothing set by one source can change the next.
std::string Plain(ConditionalCompiler& cc, const std::string& source) {
  std::string out, error;
  EXPECT_TRUE(cc.Process(source, &out, &error)) << error;
  return out;
}

TEST(ConditionalCompilation, PrologueSetsTheContainerVariables) {
  ConditionalCompiler cc;
  std::string out = Plain(cc,
      "@cc_on;@set @vyrcctype=0;@set @vyrcclang=1046;@set @vyrccwin32pe=0;"
      "@set @vyrccwin32activex=1;@set @vyrccwin32npapi=2;@set @vyrccmode=0;"
      "@set @vyrccrelease=0;@set @vyrccdebug=1;@set @vyrccsigned=false;"
      "var lang = @vyrcclang; var signed = @vyrccsigned;");
  // A directive disappears but the semicolon after it stays: one from @cc_on and nine from the
  // @set lines make the ten here.
  EXPECT_EQ(out, ";;;;;;;;;;var lang = 1046; var signed = false;");
  EXPECT_TRUE(cc.enabled());
  EXPECT_EQ(cc.Get("vyrccdebug").number, 1);
}

struct Case {
  const char* source;
  const char* expected;
};

TEST(ConditionalCompilation, DirectivesBecomePlainScript) {
  // In the second row @x is 3, so the @if fails, and the @elif holds because 3 > 2 and the unset
  // @y counts as false: B remains. In the fifth, -2 * (3 + 1) is -8, written in parentheses so
  // that it stays one operand after the minus. 0x10 | 1 gives 17.
  const Case cases[] = {
      {"/*@cc_on @if (@_jscript) var a = 1; @else var a = 2; @end @*/", " var a = 1;  "},
      {"/*@cc_on @set @x = 3 @if (@x == 1) A @elif (@x > 2 && !@y) B @else C @end @*/", " B  "},
      {"@cc_on @if (@nothing) x @end y", "  y"},
      {"@cc_on @if (1) @if (0) in @else out @end @end", "  out  "},
      {"@cc_on @set @n = -2 * (3 + 1) v = 1 - @n;", " v = 1 - (-8);"},
      {"@cc_on @set @m = 0x10 | 1 w = @m;", " w = 17;"},
      // Text inside strings, comments and regular expressions is never read as a directive.
      {"@cc_on s = '@if (1)'; /* @end */ r = /@x/g; // @set @y = 1", " s = '@if (1)'; /* @end */ r = /@x/g; // @set @y = 1"},
      // Without @cc_on a /*@ comment stays a comment and an @ stays as it is.
      {"/*@ hidden @*/ e@mail", "/*@ hidden @*/ e@mail"},
      {"//@cc_on\n//@set @z = 5\nz = @z;", "\n\nz = 5;"},
      {"a / b / c", "a / b / c"},
  };
  for (const Case& c : cases) {
    ConditionalCompiler cc;
    EXPECT_EQ(Plain(cc, c.source), c.expected) << c.source;
  }
}

TEST(ConditionalCompilation, MalformedDirectivesGiveAnErrorNotAFault) {
  // The parentheses balance, yet 200 levels must end in an error: nesting depth has a limit.
  const std::string deep = "@cc_on @if (" + std::string(200, '(') + "1" + std::string(200, ')') + ") x @end";
  const std::string bad[] = {"@cc_on @end", "@cc_on @if (1) x", "@cc_on @else", "@cc_on @elif (1)",
                             "@cc_on @set x = 1", "@cc_on @set @x", "@cc_on @if (1 +) x @end",
                             "@cc_on @if x @end", "/*@cc_on unterminated", deep};
  for (const std::string& source : bad) {
    ConditionalCompiler cc;
    // The old text shows that a failed run empties the output instead of leaving it alone.
    std::string out = "stale", error;
    EXPECT_FALSE(cc.Process(source, &out, &error)) << source;
    EXPECT_FALSE(error.empty());
    EXPECT_TRUE(out.empty());
  }
}

TEST(ConditionalCompilation, TheEngineRunsPagesThatUseIt) {
  auto engine = platform::html::ScriptEngine::Create();
  VARIANT r;
  ASSERT_EQ(engine->ExecScript(u"@cc_on;@set @vyrcclang=1033;", u"", &r), S_OK);
  VariantClear(&r);
  // The variables persist for later scripts of the same document.
  ASSERT_EQ(engine->ExecScript(u"/*@if (@vyrcclang == 1033) 'en' @else 'pt' @end @*/", u"", &r), S_OK);
  ASSERT_EQ(r.vt, VT_BSTR);
  EXPECT_EQ(std::u16string(r.bstrVal), u"en");
  VariantClear(&r);
  // The compiler's error reaches the caller as a script exception, with its text in LastError.
  EXPECT_EQ(engine->ExecScript(u"@if (1) 'open'", u"", &r), DISP_E_EXCEPTION);
  EXPECT_NE(engine->LastError().find("@if without @end"), std::string::npos);
}

}  // namespace
