// What start-up does without a running container: the command-line options, the fatal-error
// box texts and its exits, the browser version tests and the macros.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>

#include "core/browser_features.h"
#include "core/macros.h"
#include "core/startup.h"
#include "platform/user/user.h"

// Each test feeds a small table of inputs, or a scripted sequence of calls, to one part of
// start-up and compares the results. The fatal box normally ends the process, so its test swaps in
// an exit function that throws and a message-box policy that supplies the answer, then catches the
// exit code. Macros, the language table, the exit code and both hooks outlive a single call, so
// the order of definitions matters. The language test expects that no table was set before it
// runs.
TEST(CommandLine, OptionsAreExtractedAsDocumented) {
  struct Case {
    const char* line;
    const char* name;
    const char* value;
    // What is left of the line after the call: matched options are cut out and the outer blanks go
    // with them. An option that is not found or not closed leaves the line as it was.
    const char* rest;
  } cases[] = {
      {"log(c:\\x.log) app.vyr def( my.def )", "log", "c:\\x.log", "app.vyr def( my.def )"},
      {"app.vyr def( my.def )", "def", "my.def", "app.vyr"},
      {"log(a) x log(b)", "log", "a b", "x"},
      {"opt(\"a)b\" c) z", "opt", "\"a)b\" c", "z"},
      {"opt(\\\"a)b) z", "opt", "\\\"a", "b) z"},
      {"Log(x) app", "log", "", "Log(x) app"},
      {"  \tlog(  spaced  )\t ", "log", "spaced", ""},
      {"log(unclosed app", "log", "", "log(unclosed app"},
  };
  for (const Case& c : cases) {
    std::string line = c.line;
    // The call both returns the value and rewrites the line. Repeated options are joined, so
    // "log(a) x log(b)" gives "a b" and leaves "x". A quote hides a closing parenthesis, but a
    // quote after a backslash does not.
    EXPECT_EQ(VYRCCExtractOption(&line, c.name), c.value) << c.line;
    EXPECT_EQ(line, c.rest) << c.line;
  }
  std::string longLine = "log(" + std::string(400, 'a') + ")";
  // Values are cut at 260 characters; the 400 given here shrink without an error.
  EXPECT_EQ(VYRCCExtractOption(&longLine, "log").size(), 260u);
}

TEST(FatalBox, TextsCarryCodeDescriptionUrlAndAdvice) {
  // A leading "-" removes a macro. The caption then shows the placeholder itself, because an
  // unknown macro is left unexpanded.
  DefineMacro("-applicationname", nullptr);
  EXPECT_EQ(VYRCCErrorCaption(), "%applicationname% - Erro durante execu\xE7\xE3o...");
  // The literals are split after \xF3 and \xE9 because a hex escape swallows every hex digit after
  // it, and "d" and "c" are such digits.
  EXPECT_EQ(VYRCCErrorText(nullptr, VYRCCERR_LOG_FILE, "c:\\x.log"),
            "C\xF3" "digo: VYRCC.0006\r\n\r\nURL: c:\\x.log\r\nSe este erro persistir, consulte seu servi\xE7o de "
            "suporte t\xE9" "cnico ou tente reinstalar a aplica\xE7\xE3o.");
  DefineMacro("!applicationname", "Dialer");
  EXPECT_EQ(VYRCCErrorCaption(), "Dialer - Erro durante execu\xE7\xE3o...");
  // Only the low digits of the code are shown, in hex: 0x80000019 becomes 0019. The description is
  // macro-expanded too. The first 52 characters reach just past "Se este".
  EXPECT_EQ(VYRCCErrorText("Bad %applicationname%", 0x80000019, nullptr).substr(0, 52),
            "C\xF3" "digo: VYRCC.0019\r\n\r\nDescri\xE7\xE3o: Bad Dialer\r\nSe este");
  DefineMacro("-applicationname", nullptr);
}

namespace {
struct ExitCalled {
  int code;
};
// Throwing leaves the box routine without returning to it, as a real exit would.
void ThrowingExit(int code) { throw ExitCalled{code}; }
}  // namespace

TEST(FatalBox, FatalOrCancelledBoxesEndTheProcessWithTheExitCode) {
  VYRCCSetExitProcess(ThrowingExit);
  int answer = IDOK;
  UINT seenType = 0;
  std::string seenText;
  // The policy holds references to these locals, so it must be removed before the test returns.
  platform::user::SetMessageBoxPolicy([&](const std::string&, const std::string& text, UINT type) {
    seenType = type;
    seenText = text;
    return answer;
  });
  VYRCCSetExitCode(5);
  try {
    VYRCCError(nullptr, VYRCCERR_CODE_PAGE, nullptr, true);
    ADD_FAILURE() << "a fatal box returned";
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, 5);
  }
  EXPECT_EQ(seenType, MB_SYSTEMMODAL | MB_ICONHAND | MB_OK);
  EXPECT_EQ(seenText.substr(0, 18), "C\xF3" "digo: VYRCC.0014");
  // The one non-fatal use: OK goes on, Cancel ends like a fatal box.
  EXPECT_EQ(VYRCCError("script", VYRCCERR_SCRIPT_ERROR, nullptr, false), 1);
  EXPECT_EQ(seenType, MB_SYSTEMMODAL | MB_ICONHAND | MB_OKCANCEL);
  answer = IDCANCEL;
  EXPECT_THROW(VYRCCError("script", VYRCCERR_SCRIPT_ERROR, nullptr, false), ExitCalled);
  // Without an exit code from the script, an error that ends the process is a failure.
  VYRCCResetExitCode();
  answer = IDOK;
  // Both ways to end are tried: a fatal box answered with OK, and a non-fatal one answered with
  // Cancel.
  for (bool fatal : {true, false}) {
    answer = fatal ? IDOK : IDCANCEL;
    try {
      VYRCCError(nullptr, fatal ? VYRCCERR_LOG_FILE : VYRCCERR_SCRIPT_ERROR, nullptr, fatal);
      ADD_FAILURE() << "the box returned";
    } catch (const ExitCalled& e) {
      EXPECT_EQ(e.code, kVYRCCFatalExitCode) << fatal;
    }
  }
  VYRCCSetExitCode(0);  // a code of 0 that the script set is kept
  try {
    VYRCCError(nullptr, VYRCCERR_LOG_FILE, nullptr, true);
  } catch (const ExitCalled& e) {
    EXPECT_EQ(e.code, 0);
  }
  platform::user::SetMessageBoxPolicy(nullptr);
  VYRCCSetExitProcess(nullptr);
  VYRCCResetExitCode();
}

TEST(BrowserVersion, StartUpTestAndEngineVersion) {
  // Text without a readable version passes. The limit lies above 5.0.1 and no higher than
  // 5.50.4134.0.
  struct {
    const char* version;
    bool acceptable;
  } startup[] = {{"", true}, {"5.0.1", false}, {"5.50.4134.0", true}, {"6.0", true}, {"4.72", false},
                 {"junk", true}, {"11.0.9600.1", true}};
  for (const auto& c : startup) EXPECT_EQ(VYRCCBrowserVersionAcceptable(c.version), c.acceptable) << c.version;
  struct {
    const char* version;
    int expected;
  } engine[] = {{"9.11.9600.17843", 11}, {"9.10.9200.16384", 10}, {"9.0.8112.16421", 9},
                {"8.0.7600.16385", 8}, {"9.12.0.0", 7}, {"", 7}};
  // After a leading 9 the second part decides: 9.11 gives 11, 9.10 gives 10 and 9.0 gives 9. The 7
  // passed in is the fallback, returned for 9.12 and for empty text.
  for (const auto& c : engine) EXPECT_EQ(MSHTMLVersionFromText(c.version, 7), c.expected) << c.version;
}

TEST(Macros, DefinitionExpansionAndApplicationVersion) {
  EXPECT_EQ(DefineMacro("appname", "One"), 1);
  EXPECT_EQ(ExpandMacros("[%appname%]"), "[One]");
  // Percent signs around the name are not part of the key, so this replaces the value "One".
  DefineMacro("%appname%", "Two");  // the same key
  EXPECT_EQ(ExpandMacros("[%appname%]"), "[Two]");
  DefineMacro("-appname", nullptr);
  EXPECT_EQ(ExpandMacros("[%appname%]"), "[%appname%]");
  DefineMacro("-appname", nullptr);  // removing a missing macro changes nothing
  // A blank name is refused with 0.
  EXPECT_EQ(DefineMacro("  ", "x"), 0);
  DefineMacro("x", "It's");
  // The three forms differ: doubled percent signs put a backslash before the apostrophe, a leading
  // "#" gives lower case, and the plain form inserts the value unchanged.
  EXPECT_EQ(ExpandMacros("%%x%% #%x% %x%"), "It\\'s it's It's");
  DefineMacro("-x", nullptr);
  DefineMacro("y", "user");
  EXPECT_EQ(ExpandMacros("%y%", VYREXPAND_BUILTIN_ONLY), "%y%");
  DefineMacro("-y", nullptr);
  // The text is split at its blanks into version, language and name, and the language's case is
  // normalised from pt-br to pt-BR.
  DefineApplicationMacros("App", "1.2.3 pt-br Beta");
  EXPECT_EQ(ExpandMacros("%applicationversionnumber%|%applicationversionrelease%|%applicationversion%|"
                         "%applicationlanguage%|%applicationversionname%"),
            "1|2|1.2.3|pt-BR|Beta");
  // 1046 is 0x0416, the Windows language identifier of Brazilian Portuguese.
  EXPECT_EQ(ApplicationLanguageId(), 1046u);
  // Defining again without a language gives en-US; the earlier pt-BR does not linger.
  DefineApplicationMacros("App", "1.2");
  EXPECT_EQ(ExpandMacros("%applicationversionnumber%.%applicationversionrelease% %applicationlanguage%"),
            "1.0 en-US");
}

TEST(Macros, LanguageReferencesAndMarkupTokens) {
  EXPECT_EQ(ExpandLanguageStrings("x %[[hello]]% y", false), "x %[[hello]]% y");  // no table yet
  SetLanguageTable({{"hello", "Ol\xC3\xA1"}, {"empty", ""}});
  // With true the UTF-8 table text comes out as ANSI, so the bytes C3 A1 become E1; with false
  // they stay as stored.
  EXPECT_EQ(ExpandLanguageStrings("x %[[hello]]% y %[d[hello]]%", true), "x Ol\xE1 y Ol\xE1");
  EXPECT_EQ(ExpandLanguageStrings("%[[hello]]%", false), "Ol\xC3\xA1");
  // A missing key, an empty translation and an unknown letter before the inner bracket all leave
  // the reference as written.
  EXPECT_EQ(ExpandLanguageStrings("%[[missing]]% %[[empty]]% %[x[hello]]%", true),
            "%[[missing]]% %[[empty]]% %[x[hello]]%");
  EXPECT_EQ(Utf8ToAnsi("\xE2\x82\xAC \xE4\xB8\xAD"), "\x80 ?");

  // Kind 1 is text outside the brackets and kind 2 is text inside them. The escaped bracket stays
  // in "d[e" as a character, while the line break and the unterminated bracket yield no token.
  auto tokens = MarkupTokenList(u"ab c[b]d\\[e\r\n[unterminated x", u'[', u']');
  std::vector<std::pair<int, std::u16string>> got;
  for (const auto& t : tokens) got.emplace_back(t.kind, t.text);
  std::vector<std::pair<int, std::u16string>> expected = {
      {1, u"ab"}, {1, u" "}, {1, u"c"}, {2, u"b"}, {1, u"d[e"}};
  EXPECT_EQ(got, expected);
}
