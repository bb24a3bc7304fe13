/*
 * Runs the script calls echo and prompt against a fake message box and checks both what they pass
 * to it and how its result becomes a script value. The fixture resets gBox and installs FakeBox
 * before each test, then removes the handler afterwards. A test sets the button and answer in
 * gBox, runs script through doc and reads the recorded arguments back from gBox.
 */
#include <gtest/gtest.h>

#include <string>

#include "script/core_classes.h"
#include "test_document.h"

namespace {

// button and answer are set by the test and returned by FakeBox; the other members record the
// latest call, and shown counts the calls.
struct Box {
  std::string text, caption, field, answer;
  uint32_t value = 0, flags = 0;
  int button = 1;
  int shown = 0;
} gBox;

int FakeBox(HWND, const std::string& text, const std::string& caption, uint32_t value,
            uint32_t flags, const std::string& field, std::string* answer) {
  ++gBox.shown;
  gBox.text = text;
  gBox.caption = caption;
  gBox.value = value;
  gBox.flags = flags;
  gBox.field = field;
  // The answer pointer may be null, so it is filled in only when the caller gave one.
  if (answer) *answer = gBox.answer;
  return gBox.button;
}

class AlertPrompt : public ::testing::Test {
 protected:
  void SetUp() override {
    gBox = Box{};
    VYRSetScriptMessageBoxHandler(FakeBox);
  }
  void TearDown() override { VYRSetScriptMessageBoxHandler(nullptr); }
  TestDocument doc;
};

TEST_F(AlertPrompt, EchoShowsTheTextAndAnswersWhetherOkWasPressed) {
  EXPECT_EQ(doc.RunText(u"String(echo('hello'))"), u"true");
  EXPECT_EQ(gBox.text, "hello");
  EXPECT_EQ(gBox.caption, "%applicationname%, VYR Alert");
  EXPECT_EQ(gBox.value, 0u);
  EXPECT_EQ(gBox.flags, 48u);
  EXPECT_EQ(gBox.field, "");
  gBox.button = 2;
  // Only the button differs from the first call, so the false answer comes from it alone.
  EXPECT_EQ(doc.RunText(u"String(echo('again'))"), u"false");
  // Without its text the call fails and shows nothing.
  gBox.shown = 0;
  EXPECT_NE(doc.Run(u"echo()"), S_OK);
  EXPECT_NE(doc.Run(u"echo('a', 'b')"), S_OK);
  EXPECT_EQ(gBox.shown, 0);
}

TEST_F(AlertPrompt, PromptFieldsAndAnswers) {
  struct Case {
    const char16_t* call;
    int button;
    const char* answer;
    const char* field;
    std::u16string result;
  } cases[] = {
      {u"prompt('Name?', 'Ana')", 1, "Bia", "EDIT, -1, 20, 0, \"Ana\"", u"Bia"},
      {u"prompt('Count?', 5)", 1, "5", "EDIT, -1, 20, 0, \"5\"", u"5"},
      {u"prompt('Name?')", 1, "", "EDIT, -1, 20, 0, \"\"", u""},  // an empty field is a text
      {u"prompt('Name?', 'x')", 2, "ignored", "EDIT, -1, 20, 0, \"x\"", u"null"},
      // Quotes and commas in the default go in as they are (the box reads them back whole).
      {u"prompt('Q', 'say \"hi\", 1')", 1, "ok", "EDIT, -1, 20, 0, \"say \"hi\", 1\"", u"ok"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.field));
    gBox.button = c.button;
    gBox.answer = c.answer;
    // Turns a null result into the text 'null', so a cancelled prompt can be told apart from an
    // empty field, which gives an empty string.
    std::u16string code = u"var r = " + std::u16string(c.call) + u"; r === null ? 'null' : r";
    EXPECT_EQ(doc.RunText(code.c_str()), c.result);
    EXPECT_EQ(gBox.field, c.field);
    EXPECT_EQ(gBox.caption, "VYR Prompt, VYR Prompt");
    EXPECT_EQ(gBox.value, 0x20101u);
    EXPECT_EQ(gBox.flags, 0u);
  }
  EXPECT_NE(doc.Run(u"prompt()"), S_OK);
}

}  // namespace
