// A page in a headless window: painting fills the window's surface with the view, a new size
// is a new view, mouse and character messages reach the page (a character outside the first
// plane arrives in two messages), a refresh paints only when the page changed, and script sees
// the window's place and hears its resizes.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/html/document/page_window.h"
#include "platform/variant.h"

namespace platform::html {
namespace {

Document* g_doc = nullptr;
int g_paints = 0;

LRESULT Proc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  LRESULT r = 0;
  if (m == WM_PAINT) ++g_paints;
  if (PageWindowMessage(g_doc, hwnd, m, w, l, &r)) return r;
  return DefWindowProcA(hwnd, m, w, l);
}

class HeadlessPageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Proc;
    wc.lpszClassName = "HeadlessPage";
    RegisterClassA(&wc);
    doc_ = Document::Parse(
        "<html><body style=\"margin:0\"><div id=\"bar\" style=\"height:10px;background:#00ff00\" onclick=\"n++\"></div>"
        "<input id=\"f\" style=\"position:absolute;left:0;top:20px\"><script>var n = 0;</script></body></html>",
        "vyr:/p.html");
    doc_->RunScripts();
    g_doc = doc_.get();
    hwnd_ = CreateWindowExA(0, "HeadlessPage", "p", WS_POPUP, 0, 0, 40, 40, nullptr, nullptr, nullptr, nullptr);
    InvalidateRect(hwnd_, nullptr, TRUE);
    UpdateWindow(hwnd_);
  }
  void TearDown() override {
    DestroyWindow(hwnd_);
    g_doc = nullptr;
    UnregisterClassA("HeadlessPage", nullptr);
  }
  uint32_t Pixel(int x, int y) {
    int w = 0, h = 0;
    uint32_t* px = GetWindowSurface(hwnd_, &w, &h);
    return px[y * w + x];
  }
  std::string Eval(const char16_t* code) {
    VARIANT r;
    VariantInit(&r);
    doc_->Engine()->ExecScript(code, u"", &r);
    std::string text = VariantText(r);
    VariantClear(&r);
    return text;
  }
  std::unique_ptr<Document> doc_;
  HWND hwnd_ = nullptr;
};

TEST_F(HeadlessPageWindow, PaintingShowsTheViewAndASizeIsANewView) {
  EXPECT_EQ(doc_->ViewWidth(), 40);
  EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
  // The page's field makes it taller and wider than the view: the view's bars lie over its
  // right 12 and bottom 12 pixels.
  EXPECT_EQ(Pixel(27, 9), 0xFF00FF00u);
  EXPECT_EQ(Pixel(27, 10), 0xFFFFFFFFu);
  SetWindowPos(hwnd_, nullptr, 0, 0, 60, 30, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(doc_->ViewWidth(), 60);
  EXPECT_EQ(doc_->ViewHeight(), 30);
  UpdateWindow(hwnd_);
  EXPECT_EQ(Pixel(47, 0), 0xFF00FF00u);
}

TEST_F(HeadlessPageWindow, ARefreshPaintsOnlyWhenThePageChanged) {
  int w = 0, h = 0;
  uint32_t* px = GetWindowSurface(hwnd_, &w, &h);
  px[0] = 0x12345678u;  // a mark a paint would cover
  RefreshPageWindow(doc_.get(), hwnd_);
  EXPECT_EQ(Pixel(0, 0), 0x12345678u);
  Eval(u"document.getElementById('bar').style.backgroundColor = '#0000ff'");
  RefreshPageWindow(doc_.get(), hwnd_);
  EXPECT_EQ(Pixel(0, 0), 0xFF0000FFu);
}

TEST_F(HeadlessPageWindow, HoverStylesRepaintTheWindow) {
  Eval(u"var s = document.createElement('style'); s.innerText = '#bar:hover { background-color: #ff00ff !important }';"
       u"document.body.appendChild(s);");
  RefreshPageWindow(doc_.get(), hwnd_);
  EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
  SendMessageA(hwnd_, WM_MOUSEMOVE, 0, MAKELONG(5, 5));
  EXPECT_EQ(Pixel(0, 0), 0xFFFF00FFu);
  SendMessageA(hwnd_, WM_MOUSELEAVE, 0, 0);
  EXPECT_EQ(Pixel(0, 0), 0xFF00FF00u);
}

TEST_F(HeadlessPageWindow, ScriptSeesWhereTheWindowIsAndHearsItsResizes) {
  EXPECT_EQ(Eval(u"window.screenLeft + ',' + window.screenTop"), "0,0");
  Eval(u"var sizes = []; window.onresize = function () { sizes.push(document.body.offsetWidth); };");
  SetWindowPos(hwnd_, nullptr, 150, 70, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(Eval(u"screenLeft + ',' + screenTop"), "150,70");
  EXPECT_EQ(Eval(u"sizes.length"), "0");  // a move is no resize
  SetWindowPos(hwnd_, nullptr, 0, 0, 90, 40, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(Eval(u"sizes.join()"), "90");
  SetWindowPos(hwnd_, nullptr, 0, 0, 90, 40, SWP_NOMOVE | SWP_NOZORDER);
  EXPECT_EQ(Eval(u"sizes.join()"), "90");

  // A page inside a child window is where the child is on the screen.
  HWND child = CreateWindowExA(0, "HeadlessPage", "c", WS_CHILD, 5, 6, 20, 20, hwnd_, nullptr, nullptr, nullptr);
  SetWindowPos(child, nullptr, 7, 8, 0, 0, SWP_NOSIZE | SWP_NOZORDER);
  EXPECT_EQ(Eval(u"screenLeft + ',' + screenTop"), "157,78");
  DestroyWindow(child);
}

TEST_F(HeadlessPageWindow, TheFocusedFieldHearsTheWindowLoseAndRegainTheKeyboard) {
  Eval(u"var log = []; var f = document.getElementById('f');"
       u"f.onfocus = function () { log.push('focus'); }; f.onblur = function () { log.push('blur'); };");
  SendMessageA(hwnd_, WM_KILLFOCUS, 0, 0);  // nothing focused in the page: nothing to tell
  SendMessageA(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(3, 22));
  SendMessageA(hwnd_, WM_LBUTTONUP, 0, MAKELONG(3, 22));
  SendMessageA(hwnd_, WM_KILLFOCUS, 0, 0);
  SendMessageA(hwnd_, WM_SETFOCUS, 0, 0);
  EXPECT_EQ(Eval(u"log.join()"), "focus,blur,focus");
  EXPECT_EQ(doc_->FocusedElement(), doc_->GetElementById("f"));
}

TEST_F(HeadlessPageWindow, ABurstOfInputIsPaintedOnceAfterItsLastMessage) {
  Eval(u"document.getElementById('f').style.color = '#ff0000'");
  SendMessageA(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(3, 22));
  SendMessageA(hwnd_, WM_LBUTTONUP, 0, MAKELONG(3, 22));
  g_paints = 0;
  for (char c : std::string("abcde")) PostMessageA(hwnd_, WM_CHAR, static_cast<WPARAM>(c), 0);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(Document::ControlValue(doc_->GetElementById("f")), "abcde");
  EXPECT_EQ(g_paints, 1);
  // What was painted is the page after the last character.
  std::vector<uint32_t> want(40 * 40);
  doc_->Render(want.data(), 40, 40, 40 * 4);
  int w = 0, h = 0;
  uint32_t* px = GetWindowSurface(hwnd_, &w, &h);
  EXPECT_TRUE(std::equal(want.begin(), want.end(), px));
  // A single message is painted at once. (Headless, reading the pixels above may have been a
  // paint of its own: the one the window left for its reader.)
  const int painted = g_paints;
  SendMessageA(hwnd_, WM_CHAR, 'f', 0);
  EXPECT_EQ(g_paints, painted + 1);
}

TEST_F(HeadlessPageWindow, MouseAndCharacterMessagesReachThePage) {
  SendMessageA(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(5, 5));
  SendMessageA(hwnd_, WM_LBUTTONUP, 0, MAKELONG(5, 5));
  EXPECT_EQ(Eval(u"n"), "1");
  EXPECT_EQ(GetCapture(), nullptr);  // captured while pressed only
  SendMessageA(hwnd_, WM_LBUTTONDOWN, MK_LBUTTON, MAKELONG(3, 22));
  SendMessageA(hwnd_, WM_LBUTTONUP, 0, MAKELONG(3, 22));
  EXPECT_EQ(doc_->FocusedElement(), doc_->GetElementById("f"));
  SendMessageA(hwnd_, WM_CHAR, 'o', 0);
  SendMessageA(hwnd_, WM_CHAR, 0xD83D, 0);  // U+1F600 in two halves
  SendMessageA(hwnd_, WM_CHAR, 0xDE00, 0);
  SendMessageA(hwnd_, WM_CHAR, 0xDE00, 0);  // a lone second half is dropped
  EXPECT_EQ(Document::ControlValue(doc_->GetElementById("f")), "o\xF0\x9F\x98\x80");
  SendMessageA(hwnd_, WM_KEYDOWN, 0x08, 0);
  EXPECT_EQ(Document::ControlValue(doc_->GetElementById("f")), "o");
}

}  // namespace
}  // namespace platform::html
