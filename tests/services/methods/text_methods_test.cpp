// Text services of "VYRCC" through the object's own method chain: wildcards, accents, GUIDs,
// macros, environment texts and the fixed formats.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "core/macros.h"
#include "method_call.h"
#include "services/methods/text_methods.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;

TEST(TextMethods, AnswersOfEachMethod) {
  setenv("VYR_TEXT_PROBE", "probe-value", 1);
  struct Case {
    DISPID id;
    std::vector<vyr::services::methods_test::Arg> args;
    Answer expected;
  } cases[] = {
      {VYRCC_MATCHWILDCARD, {T("*.txt,*.md"), T("notes.md"), N(0)}, {"0"}},
      {VYRCC_MATCHWILDCARD, {T("*.txt"), T("notes.doc"), N(0)}, {"2"}},
      {VYRCC_MATCHWILDCARD, {T(""), T("anything"), N(0)}, {"0"}},
      {VYRCC_REGISTERMACRO, {T("text_probe"), T("v1")}, {"status:0"}},
      {VYRCC_REGISTERMACRO, {T(""), T("v1")}, {"status:105"}},
      {VYRCC_PROCESSMACRO, {T("a %text_probe% b")}, {"0", "a v1 b"}},
      {VYRCC_PROCESSSYSTEMMACRO, {T("[%VYR_TEXT_PROBE%]")}, {"0", "[probe-value]"}},
      {VYRCC_GETFORMATEDTIME, {N(3600)}, {"0", "01 hr"}},
      {VYRCC_GETFORMATEDTIME, {N(61)}, {"0", "01 min 01 seg"}},
      {VYRCC_GETFORMATEDTIME, {N(3661)}, {"0", "01 hr 01 min 01 seg"}},
      {VYRCC_GETFORMATEDTIME, {N(3601)}, {"0", "01 hr 01 seg"}},
      {VYRCC_GETFORMATEDTIME, {N(0)}, {"0", ""}},
      {VYRCC_GETFORMATEDNUMBER, {N(1234567)}, {"0", "1,234,567.00"}},
      {VYRCC_GETFORMATEDFILESIZE, {N(2048)}, {"0", "2.00 KB"}},
      {VYRCC_REMOVESTRINGACCENTS, {T("plain")}, {"0", "plain"}},
      {VYRCC_PROCESSMACRO, {}, {"!", std::to_string(DISP_E_BADPARAMCOUNT)}},
      {VYRCC_ADJUSTURLSTRING, {T("example"), N(kAdjustURLComplete)}, {"0", "www.example.com"}},
      {VYRCC_ADJUSTURLSTRING, {T(" example "), N(0)}, {"0", "example"}},
      {VYRCC_ADJUSTURLSTRING, {T(""), N(kAdjustURLComplete)}, {"2"}},
      {VYRCC_ADJUSTURLSTRING, {T("example")}, {"!", std::to_string(DISP_E_BADPARAMCOUNT)}},
  };
  for (const Case& c : cases) EXPECT_EQ(Call(c.id, c.args), c.expected) << c.id;
  const Answer uuid = Call(VYRCC_CREATEUUID, {});
  ASSERT_EQ(uuid.size(), 2u);
  EXPECT_EQ(uuid[1].size(), 36u);
  EXPECT_NE(Call(VYRCC_CREATEUUID, {})[1], uuid[1]);
}

TEST(TextMethods, MacrosThatDoubleATextStopAtTheLimitOfATextAndAnswerTwo) {
  // Each macro is two copies of the next, so the text doubles with every macro expanded in
  // turn: from "dbl14" ten doublings make 1,024 letters apart; from "dbl0" the twenty-four would make
  // 16 M copies of a key, past what a text may grow to, and the page hears [2] at once.
  const auto name = [](int i) { return "dbl" + std::to_string(i); };
  for (int i = 0; i < 24; ++i)
    ASSERT_EQ(Call(VYRCC_REGISTERMACRO, {T(name(i)), T("%" + name(i + 1) + "% %" + name(i + 1) + "%")}), Answer{"status:0"});
  ASSERT_EQ(Call(VYRCC_REGISTERMACRO, {T(name(24)), T("x")}), Answer{"status:0"});
  std::string letters = "x";
  for (int i = 1; i < 1024; ++i) letters += " x";
  EXPECT_EQ(Call(VYRCC_PROCESSMACRO, {T("<%" + name(14) + "%>")}), (Answer{"0", "<" + letters + ">"}));
  EXPECT_EQ(Call(VYRCC_PROCESSMACRO, {T("<%" + name(0) + "%>")}), Answer{"2"});
  // Texts the container expands for itself keep their macros as written.
  EXPECT_EQ(ExpandMacros("<%" + name(0) + "%>"), "<%" + name(0) + "%>");
  for (int i = 0; i <= 24; ++i) DefineMacro(("-" + name(i)).c_str(), nullptr);
}

// Typed addresses completed as with Ctrl held, and left as typed without it.
TEST(AdjustTypedAddress, PrefixAndSuffixOnlyWhereMissing) {
  struct Case {
    const char* typed;
    bool complete;
    const char* expected;  // null: refused
  } cases[] = {
      {"example", true, "www.example.com"},
      {"www.example", true, "www.example.com"},
      {"WEB.example.org", true, "WEB.example.org"},
      {"ww2.example", true, "ww2.example.com"},
      {"example.org", true, "www.example.org"},
      {"http://example/path?q=a.b", true, "http://www.example.com/path?q=a.b"},
      {"https://user:pw@example:8443/x", true, "https://user:pw@www.example.com:8443/x"},
      {"example:8080", true, "www.example.com:8080"},
      {"192.168.1.10/admin", true, "192.168.1.10/admin"},
      {"localhost:7080/", true, "localhost:7080/"},
      {"  example  ", false, "example"},
      {"http://example/", false, "http://example/"},
      {"", true, nullptr},
      {"   ", false, nullptr},
      {"exa mple", true, nullptr},
      {"exam\nple", false, nullptr},
      {"http:///path", true, nullptr},
      {"www.", true, nullptr},
      {"example.", true, nullptr},
  };
  for (const Case& c : cases) {
    std::string adjusted = "untouched";
    EXPECT_EQ(VYRAdjustTypedAddress(c.typed, c.complete, &adjusted), c.expected != nullptr) << c.typed;
    if (c.expected) EXPECT_EQ(adjusted, c.expected) << c.typed;
  }
  std::string adjusted;
  EXPECT_FALSE(VYRAdjustTypedAddress(std::string(2049, 'a'), true, &adjusted));
  EXPECT_TRUE(VYRAdjustTypedAddress(std::string(2048, 'a'), true, &adjusted));
  EXPECT_EQ(adjusted.size(), 2048u + 8u);
}

}  // namespace
