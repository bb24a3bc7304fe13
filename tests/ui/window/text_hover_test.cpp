// Link hover of a window's markup text, driven by mouse moves through the container's window
// procedure and by ticks of the hover timer with the cursor placed inside and outside.
#include <gtest/gtest.h>

#include <memory>

#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/text_hover.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

LRESULT HoverProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) {
    BaseWindowHandle record = GetTopBaseWindow(h);
    if (record.IsValid()) RemoveWindowRecord(record.get());
    RemoveWindowParam(h);
    return DefWindowProcA(h, m, w, l);
  }
  return CommonWindowProcEntry(h, m, w, l);
}

HWND MakeWindow() {
  WNDCLASSA wc{};
  wc.lpfnWndProc = HoverProc;
  wc.lpszClassName = "TextHoverWindow";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "TextHoverWindow", "", WS_POPUP, 30, 40, 400, 100, nullptr, nullptr, nullptr, nullptr);
  AddWindowRecord(CreateWindowAliveEvent(w, SkinHandle(), "hover", 0));
  return w;
}

VYRTEXTOUT* Layout(const std::u16string& text) {
  std::unique_ptr<VYRTEXTOUT> cache;
  TextDrawContext ctx;
  RECT r{0, 0, 400, 100};
  DrawTextWithFont(&cache, ctx, text, &r, "Segoe UI", 12, 0x000000, TEXTOUT_MEASURE);
  return cache.release();
}

TextRun* RunOf(VYRTEXTOUT* t, const std::u16string& word) {
  for (TextToken& tok : t->tokens)
    if (tok.kind == 1 && tok.text == word && tok.run) return tok.run.get();
  return nullptr;
}

POINT Middle(const VYRTEXTOUT* t, const TextRun* run) {
  return POINT{static_cast<LONG>(run->x + run->width / 2), static_cast<LONG>(run->y + t->verticalOffset + run->height / 2)};
}

void MoveTo(HWND w, POINT client) {
  SendMessageA(w, WM_MOUSEMOVE, 0, MAKELPARAM(client.x, client.y));
}

void CursorAt(HWND w, POINT client) {
  POINT screen = client;
  ClientToScreen(w, &screen);
  SetCursorPos(screen.x, screen.y);
}

bool HandCursor(HWND w) { return GetPropA(w, "HANDCURSOR") != nullptr; }

// Moving onto a link highlights every run of it, gives the window the hand cursor and the
// link's rectangle; moving onto plain text takes all of that back; the hover timer keeps the
// highlight while the cursor stays on the link and ends it once the cursor has left.
TEST(TextOutHover, LinkIsHotWhileThePointerIsOverIt) {
  HWND w = MakeWindow();
  VYRTEXTOUT* t = Layout(u"lead [link href=\"js:go()\"]two words[/link] after");
  SetPropA(w, kWindowTextOutProperty, t);
  TextOutManager manager;
  manager.window = w;
  SetPropA(w, kTextOutManagerProperty, &manager);
  TextRun* lead = RunOf(t, u"lead");
  TextRun* two = RunOf(t, u"two");
  TextRun* words = RunOf(t, u"words");
  TextRun* after = RunOf(t, u"after");
  ASSERT_TRUE(lead && two && words && after);

  MoveTo(w, Middle(t, words));
  EXPECT_EQ(two->state, 1);
  EXPECT_EQ(words->state, 1);
  EXPECT_EQ(lead->state, 0);
  EXPECT_EQ(after->state, 0);
  EXPECT_TRUE(HandCursor(w));
  EXPECT_EQ(manager.hot.left, static_cast<LONG>(two->x));
  EXPECT_EQ(manager.hot.right, static_cast<LONG>(words->x + words->width) + 1);
  EXPECT_EQ(manager.hot.top, static_cast<LONG>(two->y + t->verticalOffset));
  EXPECT_EQ(manager.hot.bottom, static_cast<LONG>(two->y + t->verticalOffset + two->height) + 1);
  UINT_PTR timer = TextOutHoverTimer(t);
  ASSERT_NE(timer, 0u);

  // The cursor is still on the link: the tick keeps the hover.
  CursorAt(w, Middle(t, two));
  HotTextTimerProc(nullptr, 0, timer, 0);
  EXPECT_EQ(two->state, 1);
  EXPECT_EQ(TextOutHoverTimer(t), timer);

  // Plain text after the link: nothing is hot, the cursor request is gone.
  for (TextRun* plain : {after, lead}) {
    MoveTo(w, Middle(t, two));
    MoveTo(w, Middle(t, plain));
    EXPECT_EQ(two->state, 0);
    EXPECT_EQ(words->state, 0);
    EXPECT_FALSE(HandCursor(w));
    EXPECT_EQ(manager.hot.right - manager.hot.left, 0);
  }

  // Back on the link, then the cursor leaves the window without a move reaching it.
  MoveTo(w, Middle(t, two));
  EXPECT_EQ(words->state, 1);
  timer = TextOutHoverTimer(t);
  ASSERT_NE(timer, 0u);
  CursorAt(w, POINT{1000, 1000});
  HotTextTimerProc(nullptr, 0, timer, 0);
  EXPECT_EQ(two->state, 0);
  EXPECT_EQ(words->state, 0);
  EXPECT_EQ(TextOutHoverTimer(t), 0u);

  RemovePropA(w, kTextOutManagerProperty);
  ReleaseWindowTextOut(w);
  DestroyWindow(w);
}

// Without a manager, or without a layout, mouse moves change nothing; the hover of a layout
// whose window has dropped it ends without touching the layout.
TEST(TextOutHover, NeedsLayoutAndManagerAndSurvivesADroppedLayout) {
  HWND w = MakeWindow();
  VYRTEXTOUT* t = Layout(u"[link href=\"js:go()\"]only[/link]");
  TextRun* only = RunOf(t, u"only");
  ASSERT_NE(only, nullptr);
  SetPropA(w, kWindowTextOutProperty, t);
  MoveTo(w, Middle(t, only));
  EXPECT_EQ(only->state, 0);
  EXPECT_EQ(TextOutHoverTimer(t), 0u);

  TextOutManager manager;
  manager.window = w;
  SetPropA(w, kTextOutManagerProperty, &manager);
  EXPECT_EQ(TrackTextOutHover(nullptr, 5, &manager, 5, 0), 0);
  EXPECT_EQ(TrackTextOutHover(t, 90, &manager, 390, 0) + TrackTextOutHover(t, Middle(t, only).y, &manager,
                                                                          Middle(t, only).x, 0),
            1);
  EXPECT_EQ(only->state, 1);
  UINT_PTR timer = TextOutHoverTimer(t);
  ASSERT_NE(timer, 0u);
  // The window's text goes (the layout is freed); the tick only ends the hover.
  ReleaseWindowTextOut(w);
  CursorAt(w, POINT{1, 1});
  HotTextTimerProc(nullptr, 0, timer, 0);
  EXPECT_EQ(TextOutHoverTimer(t), 0u);

  RemovePropA(w, kTextOutManagerProperty);
  DestroyWindow(w);
}

// Installed at start-up: a window that first lays out its text as markup gets its manager, so
// moving onto a link highlights it; releasing the manager frees it once.
TEST(TextOutHover, WindowsShowingMarkupGetTheirManager) {
  InstallTextOutHover();
  HWND w = MakeWindow();
  SetWindowTextA(w, "[link href=\"js:go()\"]only[/link]");
  HDC dc = GetDC(w);
  ASSERT_EQ(WindowTextToMarkup(w, dc, RECT{0, 0, 400, 100}, "Segoe UI", 12, 0x000000), 1);
  ReleaseDC(w, dc);
  auto* manager = static_cast<TextOutManager*>(GetPropA(w, kTextOutManagerProperty));
  ASSERT_NE(manager, nullptr);
  EXPECT_EQ(manager->window, w);
  auto* t = static_cast<VYRTEXTOUT*>(GetPropA(w, kWindowTextOutProperty));
  ASSERT_NE(t, nullptr);
  TextRun* only = RunOf(t, u"only");
  ASSERT_NE(only, nullptr);
  MoveTo(w, Middle(t, only));
  EXPECT_EQ(only->state, 1);
  MoveTo(w, POINT{399, 99});
  EXPECT_EQ(only->state, 0);
  SetTextOutManagerHook(nullptr);
  ReleaseWindowTextOut(w);
  ReleaseTextOutManager(w);  // what the container procedure does at WM_NCDESTROY
  EXPECT_EQ(GetPropA(w, kTextOutManagerProperty), nullptr);
  ReleaseTextOutManager(w);  // a second release finds nothing
  DestroyWindow(w);
}

}  // namespace
}  // namespace vyr::ui
