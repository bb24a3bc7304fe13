/*
 * Opens message boxes through VYRCCMessageBox and checks how they look, what they answer and what
 * they hand back. A test first builds an Input from a callable that gets the box window, then
 * makes the call; the callable presses buttons, posts keys or measures the window while the box is
 * open. A modal call returns only once the box is answered, so locals the callable fills by
 * reference are checked after it. A modeless box returns at once and is closed by its test.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <functional>
#include <vector>

#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "tests/ui/msgbox/box_test_support.h"
#include "ui/msgbox/message_box.h"

namespace vyr::ui {
namespace {

using namespace box_test;

// Boxes and menus here are answered by the program itself; a display must not take them over.
const bool kHeadless = [] { return setenv("VYRCC_HEADLESS", "1", 1) == 0; }();

// Value 4 shows two buttons: child 5014 answers 6 and child 5013 answers 7. Enter gives 7 because
// 5013 is the default, while Escape and WM_CLOSE pick neither button and give 8.
TEST(MessageBoxWindow, YesNoButtonsAnswerTheirCodesAndOtherClosesGiveEight) {
  struct Case {
    const char* what;
    std::function<void(HWND)> input;
    intptr_t result;
  } cases[] = {
      {"Sim", [](HWND box) { Press(Child(box, 5014)); }, 6},
      {"N\xE3o", [](HWND box) { Press(Child(box, 5013)); }, 7},
      {"Escape", [](HWND box) { PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0); }, 8},
      {"close request", [](HWND box) { PostMessageA(box, WM_CLOSE, 0, 0); }, 8},
      {"Enter on the default", [](HWND box) { PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0); }, 7},
      // Released outside the button: no click; then the second button.
      {"moved off",
       [](HWND box) {
         // The button is 80 wide, so a release at x = 500 falls outside it. If that still counted
         // as a click, the box would answer 7 rather than the 6 of the second button.
         HWND no = Child(box, 5013);
         PostMessageA(no, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(5, 5));
         PostMessageA(no, WM_LBUTTONUP, 0, MAKELPARAM(500, 5));
         Press(Child(box, 5014));
       },
       6},
  };
  for (const Case& c : cases) {
    Input input(c.input);
    MessageBoxRequest request;
    request.text = "Deseja atender?";
    request.value = 4;
    EXPECT_EQ(VYRCCMessageBox(request), c.result) << c.what;
    ASSERT_EQ(input.shown.size(), 1u);
    EXPECT_FALSE(IsWindow(input.shown[0])) << c.what;
  }
}

TEST(MessageBoxWindow, NoRightmostSimToItsLeftAndPaintedFaces) {
  HWND no = nullptr, yes = nullptr;
  uint32_t background = 0, noBorder = 0, noFace = 0, yesBorder = 0, yesFace = 0, pressedFace = 0, released = 0;
  RECT noRect{}, yesRect{}, boxRect{};
  // Rectangles and pixels have to be read in here, while the box is open, since its windows are
  // gone once the call returns.
  Input input([&](HWND box) {
    no = Child(box, 5013);
    yes = Child(box, 5014);
    noRect = WindowRectOf(no);
    yesRect = WindowRectOf(yes);
    boxRect = WindowRectOf(box);
    background = Pixel(box, 1, 1);
    noBorder = Pixel(no, 0, 0);
    noFace = Pixel(no, 2, 2);
    yesBorder = Pixel(yes, 0, 0);
    yesFace = Pixel(yes, 2, 2);
    // Sent rather than posted, so the button has handled the press before the next line reads its
    // face.
    SendMessageA(yes, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(3, 3));
    pressedFace = Pixel(yes, 2, 2);
    SendMessageA(yes, WM_LBUTTONUP, 0, MAKELPARAM(3, 3));
    // The click answers the box, so the button is read only if its window still exists.
    released = IsWindow(yes) ? Pixel(yes, 2, 2) : 0;
  });
  MessageBoxRequest request;
  request.text = "Deseja atender?";
  request.value = 4;
  EXPECT_EQ(VYRCCMessageBox(request), 6);
  EXPECT_GT(noRect.left, yesRect.left);
  EXPECT_EQ(noRect.left - yesRect.right, 4);
  EXPECT_EQ(noRect.right - noRect.left, 80);
  EXPECT_EQ(noRect.bottom - noRect.top, 30);
  // Window rectangles are on the screen: margin 4, and the row 4 more in.
  EXPECT_EQ(boxRect.right - noRect.right, 8);
  EXPECT_EQ(boxRect.bottom - noRect.bottom, 8);
  EXPECT_EQ(background, kMessageBoxBackground);
  EXPECT_EQ(noBorder, kMessageBoxDefaultBorder);  // set 4's default is the first button
  EXPECT_EQ(noFace, kMessageBoxButtonFace);
  EXPECT_EQ(yesBorder, kMessageBoxButtonBorder);
  EXPECT_EQ(yesFace, kMessageBoxButtonFace);
  EXPECT_EQ(pressedFace, kMessageBoxButtonPressed);
  EXPECT_EQ(released, kMessageBoxButtonFace);
}

// Value 7 names no button set, so the box falls back to a single OK in child 5013, and even that
// button answers 8 instead of 1.
TEST(MessageBoxWindow, UnknownSetGivesOneOkAnsweringEightAndSecondDefaultAnswersEnter) {
  {
    Input input([](HWND box) {
      EXPECT_EQ(Child(box, 5014), nullptr);
      char text[16] = {};
      GetWindowTextA(Child(box, 5013), text, sizeof text);
      EXPECT_STREQ(text, "OK");
      Press(Child(box, 5013));
    });
    MessageBoxRequest request;
    request.text = "x";
    request.value = 7;
    EXPECT_EQ(VYRCCMessageBox(request), 8);
  }
  {
    Input input([](HWND box) { PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0); });
    MessageBoxRequest request;
    request.text = "Continuar?";
    // The low part 1 picks OK and Cancel, and 0x100 moves the default to the second button. That
    // is OK, so Enter answers 1.
    request.value = 0x101;
    EXPECT_EQ(VYRCCMessageBox(request), 1);
  }
}

TEST(MessageBoxWindow, CheckBoxStateComesBackAndTitleIsTheCaption) {
  Input input([](HWND box) {
    char title[64] = {};
    GetWindowTextA(box, title, sizeof title);
    EXPECT_STREQ(title, "Chamada");
    HWND check = Child(box, 5016);
    ASSERT_NE(check, nullptr);
    EXPECT_EQ(SendMessageA(check, BM_GETCHECK, 0, 0), BST_CHECKED);
    Press(check);
    Press(Child(box, 5013));
  });
  MessageBoxRequest request;
  request.text = "Atender?";
  request.caption = "Chamada";
  // The quoted part is the label, and the word after the comma is the starting state.
  request.checkBox = "\"N\xE3o perguntar\",true";
  // Starts at a value that is neither state, so a 0 afterwards shows that the call wrote it.
  int checked = -1;
  EXPECT_EQ(VYRCCMessageBox(request, &checked), 1);
  EXPECT_EQ(checked, 0);
}

TEST(MessageBoxWindow, ModelessBoxAnswersAtOnceAndForgetsItsRecord) {
  HWND box = nullptr;
  Input input([&](HWND shown) { box = shown; });
  MessageBoxRequest request;
  request.text = "Aguarde";
  request.flags = MBF_MODELESS;
  // For a modeless box the result is the id of its base window, not a button code, which is why it
  // is compared with the record's id below.
  const intptr_t id = VYRCCMessageBox(request);
  ASSERT_NE(id, 0);
  ASSERT_TRUE(IsWindow(box));
  BaseWindowHandle record = GetTopBaseWindow(box);
  ASSERT_TRUE(IsBaseWindowHandleValid(record));
  // This pointer outlives the box, so after DestroyWindow it is only tested with
  // IsMessageBoxRecord and not followed.
  void* data = record->messageBox;
  EXPECT_TRUE(IsMessageBoxRecord(data));
  EXPECT_EQ(record.GetId(), static_cast<uint32_t>(id));
  DestroyWindow(box);
  EXPECT_FALSE(IsMessageBoxRecord(data));
  EXPECT_EQ(record->messageBox, nullptr);
}

// Keys typed into the input field answer the box: Return as its default button, Escape as a
// close (8), and the typed text comes back.
TEST(MessageBoxWindow, ReturnAndEscapeInTheFieldAnswerTheBox) {
  struct Case {
    WPARAM key;
    intptr_t result;
  } cases[] = {{VK_RETURN, 1}, {VK_ESCAPE, 8}};
  for (const Case& c : cases) {
    Input input([&](HWND box) {
      HWND edit = Child(box, 5012);
      ASSERT_NE(edit, nullptr);
      // The characters are sent, so they are in the field before the posted key is handled. That
      // key goes to the field and not to the box, so the box has to pick it up from its child.
      SendMessageA(edit, WM_CHAR, 'o', 0);
      SendMessageA(edit, WM_CHAR, 'k', 0);
      PostMessageA(edit, WM_KEYDOWN, c.key, 0);
    });
    MessageBoxRequest request;
    request.text = "Nome?";
    request.value = 0x101;  // OK and Cancel, OK the default
    request.body = "EDIT,-1,20,0,\"\"";
    std::string entered;
    EXPECT_EQ(VYRCCMessageBox(request, nullptr, &entered), c.result) << c.key;
    EXPECT_EQ(entered, "ok") << c.key;
  }
}

TEST(MessageBoxWindow, WithoutInputTheHeadlessPolicyAnswers) {
  std::vector<std::string> asked;
  platform::user::SetMessageBoxPolicy([&](const std::string&, const std::string& text, UINT type) {
    asked.push_back(text);
    return type == 4 ? IDYES : IDOK;
  });
  MessageBoxRequest request;
  request.text = "Sair?";
  request.value = 4;
  EXPECT_EQ(VYRCCMessageBox(request), 6);
  // The policy holds a reference to the local list of questions, so it has to go before that list
  // does.
  platform::user::SetMessageBoxPolicy(nullptr);
  EXPECT_EQ(asked, std::vector<std::string>{"Sair?"});
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST(MessageBoxWindow, PasswordBodyIsAsWideAsTheTextAndComesBackEntered) {
  RECT body{};
  int textWidth = -1;
  DWORD start = 9, end = 9;
  char seen[16] = "x";
  LRESULT seenLength = -1;
  Input input([&](HWND box) {
    HWND edit = Child(box, 5012);
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(GetWindowLongA(edit, GWL_STYLE) & ES_PASSWORD, static_cast<LONG>(ES_PASSWORD));
    body = WindowRectOf(edit);
    auto* record = static_cast<VYRMESSAGEBOX*>(GetTopBaseWindow(box)->messageBox);
    ASSERT_TRUE(IsMessageBoxRecord(record));
    textWidth = record->layout.text.right - record->layout.text.left;
    SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
    seenLength = SendMessageA(edit, WM_GETTEXT, sizeof seen, reinterpret_cast<LPARAM>(seen));
    SendMessageA(edit, WM_CHAR, 'x', 0);  // typed over the selected text
    SendMessageA(edit, WM_CHAR, 'y', 0);
    PostMessageA(box, WM_KEYDOWN, VK_RETURN, 0);
  });
  MessageBoxRequest request;
  request.text = "Senha do ramal";
  // The fields are kind, width, height, style and starting text; 32 is ES_PASSWORD.
  request.body = "EDIT,-1,20,32,abc";
  std::string entered;
  EXPECT_EQ(VYRCCMessageBox(request, nullptr, &entered), 1);
  EXPECT_EQ(entered, "xy");
  EXPECT_EQ(seenLength, 0);  // nobody else reads a password field
  EXPECT_EQ(start, 0u);
  // The selection 0 to 3 covers all of abc, which is why typing x and y leaves xy and not abcxy.
  EXPECT_EQ(end, 3u);
  EXPECT_EQ(body.bottom - body.top, 20);
  // Width -1: as wide as the measured message text.
  EXPECT_GT(textWidth, 40);
  EXPECT_EQ(body.right - body.left, textWidth);
}

}  // namespace
}  // namespace vyr::ui

namespace vyr::ui {
namespace {

TEST(MessageBoxWindow, MessageTextIsMarkupAndPainted) {
  struct Seen {
    int textHeight = 0;
    int inkPixels = 0;
  };
  auto show = [](const std::string& text) {
    Seen seen;
    Input input([&](HWND box) {
      auto* record = static_cast<VYRMESSAGEBOX*>(GetTopBaseWindow(box)->messageBox);
      const RECT t = record->layout.text;
      seen.textHeight = t.bottom - t.top;
      // The text rectangle is in the box's own coordinates, and a pixel in it that differs from
      // the background counts as ink.
      for (int y = t.top; y < t.bottom; ++y)
        for (int x = t.left; x < t.right; ++x)
          if (Pixel(box, x, y) != kMessageBoxBackground) ++seen.inkPixels;
      PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0);
    });
    MessageBoxRequest request;
    request.text = text;
    EXPECT_EQ(VYRCCMessageBox(request), 8);
    return seen;
  };
  const Seen one = show("linha um");
  const Seen two = show("linha um[br]linha dois");
  // AlertTextToMarkup turns the newline into a break, so this box must be as tall as the one with
  // [br] written out.
  const Seen escaped = show(AlertTextToMarkup("linha um\nlinha dois"));
  EXPECT_GT(one.inkPixels, 0);
  EXPECT_GT(two.textHeight, one.textHeight);
  EXPECT_EQ(escaped.textHeight, two.textHeight);
  // Page markup in an alert stays text: one line, brackets and all.
  const Seen page = show(AlertTextToMarkup("[br]"));
  EXPECT_EQ(page.textHeight, one.textHeight);
}

}  // namespace
}  // namespace vyr::ui
