// Windows: creation messages and parameters, refusal in WM_CREATE, destruction order and
// ownership, subclassing, properties, text, finding and enumeration, placement and surfaces,
// and the headless message box.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/user/input.h"
#include "platform/user/user.h"

namespace {

// Shared by the tests that use LifecycleProc. Windows destroyed at the end of a test add entries
// too, so a test clears it right before the sequence it compares.
std::vector<std::string> g_log;

// Also called while a window is being destroyed, so the title must stay readable up to
// WM_NCDESTROY. A title longer than 63 characters is cut to fit the buffer.
std::string Name(HWND h) {
  char buf[64];
  GetWindowTextA(h, buf, sizeof buf);
  return buf;
}

// Logs creation and both destruction messages with the window's title. lpCreateParams must be null
// or point to an int: its value goes into the log, and -1 makes WM_CREATE refuse the window.
LRESULT LifecycleProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_CREATE: {
      auto* cs = reinterpret_cast<CREATESTRUCTA*>(lParam);
      int param = cs->lpCreateParams ? *static_cast<int*>(cs->lpCreateParams) : 0;
      g_log.push_back("create " + std::string(cs->lpszName) + " " + std::to_string(param));
      return param == -1 ? -1 : 0;
    }
    case WM_DESTROY:
      g_log.push_back("destroy " + Name(hwnd));
      return 0;
    case WM_NCDESTROY:
      g_log.push_back("ncdestroy " + Name(hwnd));
      return 0;
    default:
      return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
}

// A class outlives the test that registered it, so a second registration of the same name is
// accepted. The first procedure then stays in force, which means a class name must go with the
// same procedure in every test. It returns void because ASSERT_EQ leaves the function with a plain
// return.
void Register(const char* name, WNDPROC proc, int extra = 0) {
  WNDCLASSEXA wc{};
  wc.cbSize = sizeof wc;
  wc.lpfnWndProc = proc;
  wc.lpszClassName = name;
  wc.cbWndExtra = extra;
  if (RegisterClassExA(&wc) == 0) ASSERT_EQ(GetLastError(), ERROR_CLASS_ALREADY_EXISTS);
}

// Makes a 20 by 10 window at the origin. The default style lacks WS_VISIBLE, so the window starts
// hidden; param arrives in WM_CREATE as lpCreateParams.
HWND Make(const char* cls, const char* title, HWND parent = nullptr, DWORD style = WS_POPUP,
          void* param = nullptr) {
  return CreateWindowExA(0, cls, title, style, 0, 0, 20, 10, parent, nullptr, nullptr, param);
}

}  // namespace

TEST(Windows, CreateParamsReachWmCreateAndMinusOneRefusesTheWindow) {
  Register("LifeClass", LifecycleProc);
  g_log.clear();
  // Locals are enough here, because WM_CREATE is handled before CreateWindowExA returns.
  int ok = 5, refuse = -1;
  HWND w = Make("LifeClass", "w", nullptr, WS_POPUP, &ok);
  ASSERT_NE(w, nullptr);
  HWND refused = Make("LifeClass", "r", nullptr, WS_POPUP, &refuse);
  EXPECT_EQ(refused, nullptr);
  // The refused window still goes through both destruction messages with its title intact, while w
  // is alive and has only its create entry.
  EXPECT_EQ(g_log, std::vector<std::string>({"create w 5", "create r -1", "destroy r", "ncdestroy r"}));
  EXPECT_EQ(Make("NoSuchClass", "x"), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_CANNOT_FIND_WND_CLASS);
  DestroyWindow(w);
}

TEST(Windows, DestroyRunsParentThenChildrenAndOnlyOnTheOwningThread) {
  Register("LifeClass", LifecycleProc);
  HWND parent = Make("LifeClass", "p");
  HWND child = Make("LifeClass", "c", parent, WS_CHILD);
  HWND grandchild = Make("LifeClass", "g", child, WS_CHILD);
  ASSERT_NE(grandchild, nullptr);
  BOOL fromOther = TRUE;
  DWORD error = 0;
  // The last error is kept per thread, so the worker has to read it itself before it ends.
  std::thread other([&] {
    fromOther = DestroyWindow(parent);
    error = GetLastError();
  });
  other.join();
  EXPECT_FALSE(fromOther);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
  // Drops the three create entries, so only the destruction is compared.
  g_log.clear();
  ASSERT_TRUE(DestroyWindow(parent));
  // WM_DESTROY runs from the parent down and WM_NCDESTROY from the deepest child up, so a parent's
  // WM_NCDESTROY comes after its whole subtree is finished.
  EXPECT_EQ(g_log, std::vector<std::string>({"destroy p", "destroy c", "destroy g", "ncdestroy g",
                                             "ncdestroy c", "ncdestroy p"}));
  for (HWND h : {parent, child, grandchild}) EXPECT_FALSE(IsWindow(h));
  // A handle is never valid again, even after many more windows were made.
  HWND next = Make("LifeClass", "n");
  EXPECT_NE(next, parent);
  // The old handle must fail here instead of reaching the window made after it.
  EXPECT_FALSE(SetPropA(parent, "X", reinterpret_cast<HANDLE>(1)));
  DestroyWindow(next);
}

namespace {
// Holds the procedure that was in place before Subclass; it must be set before the next message is
// sent, as Subclass forwards every message through it.
WNDPROC g_original = nullptr;
// Adds 100 to the original answer for WM_USER + 1, so a result of 101 (100 + 1 from BaseProc)
// proves that both procedures ran.
LRESULT Subclass(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 1) return 100 + CallWindowProcA(g_original, hwnd, msg, wParam, lParam);
  return CallWindowProcA(g_original, hwnd, msg, wParam, lParam);
}
LRESULT BaseProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_USER + 1) return 1;
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

TEST(Windows, LongsSubclassingPropertiesAndText) {
  // The 16 extra bytes hold two pointer-sized values, at offsets 0 and 8; offset 16 is the first
  // one outside.
  Register("LongClass", BaseProc, 16);
  HWND w = Make("LongClass", "Title");
  g_original = reinterpret_cast<WNDPROC>(
      SetWindowLongPtrA(w, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(Subclass)));
  EXPECT_EQ(g_original, BaseProc);
  EXPECT_EQ(SendMessageA(w, WM_USER + 1, 0, 0), 101);
  // The call returns the previous value, so 0 also shows that the extra bytes start out zeroed.
  EXPECT_EQ(SetWindowLongPtrA(w, 8, 0x1234), 0);
  EXPECT_EQ(GetWindowLongPtrA(w, 8), 0x1234);
  EXPECT_EQ(GetWindowLongPtrA(w, 16), 0);  // past the extra bytes
  // WS_POPUP is the top bit, which makes the signed LONG negative; casting both sides keeps the
  // comparison between equal types. The mask ignores other style bits.
  EXPECT_EQ(GetWindowLongA(w, GWL_STYLE) & static_cast<LONG>(WS_POPUP), static_cast<LONG>(WS_POPUP));
  // Class styles are shared by every window of the class.
  HWND w2 = Make("LongClass", "Other");
  // Written through w and read back through w2, which was never touched itself.
  SetClassLongA(w, GCL_STYLE, CS_DBLCLKS);
  EXPECT_EQ(GetClassLongA(w2, GCL_STYLE), CS_DBLCLKS);
  // Property names ignore case; a missing one reads as null.
  EXPECT_TRUE(SetPropA(w, "POSTQUITONDESTROY", reinterpret_cast<HANDLE>(1)));
  EXPECT_EQ(GetPropA(w, "PostQuitOnDestroy"), reinterpret_cast<HANDLE>(1));
  // Properties belong to one window, unlike the class style above.
  EXPECT_EQ(GetPropA(w2, "POSTQUITONDESTROY"), nullptr);
  // Removal hands back the stored value, and the next read finds nothing.
  EXPECT_EQ(RemovePropA(w, "postquitondestroy"), reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(GetPropA(w, "POSTQUITONDESTROY"), nullptr);
  char small[4];
  // Four bytes leave room for three characters and the terminator, so "Title" becomes "Tit"; the
  // count leaves the terminator out.
  EXPECT_EQ(GetWindowTextA(w, small, sizeof small), 3);
  EXPECT_STREQ(small, "Tit");
  EXPECT_TRUE(SetWindowTextA(w, "New"));
  EXPECT_EQ(GetWindowTextLengthA(w), 3);
  char cls[32];
  EXPECT_EQ(GetClassNameA(w, cls, sizeof cls), 9);
  EXPECT_STREQ(cls, "LongClass");
  DestroyWindow(w);
  DestroyWindow(w2);
}

namespace {
// lParam carries the address of the caller's vector. Returning TRUE keeps the enumeration going;
// FALSE would end it after the first window.
BOOL Collect(HWND h, LPARAM lParam) {
  reinterpret_cast<std::vector<std::string>*>(lParam)->push_back(Name(h));
  return TRUE;
}
}  // namespace

TEST(Windows, FindAndEnumerate) {
  Register("FindClass", BaseProc);
  // The tree is top with the children a and b, and a1 under a.
  HWND top = Make("FindClass", "Top Find");
  HWND a = Make("FindClass", "a", top, WS_CHILD);
  HWND a1 = Make("FindClass", "a1", a, WS_CHILD);
  HWND b = Make("FindClass", "b", top, WS_CHILD);
  ASSERT_NE(a1, nullptr);
  // Class names ignore case; titles match exactly.
  EXPECT_EQ(FindWindowA("findclass", "Top Find"), top);
  EXPECT_EQ(FindWindowA("FindClass", "top find"), nullptr);
  // A null start begins at the first child and a null title matches any title. Passing a as the
  // start in the next call continues after it, which gives b.
  EXPECT_EQ(FindWindowExA(top, nullptr, "FindClass", nullptr), a);
  EXPECT_EQ(FindWindowExA(top, a, "FindClass", nullptr), b);
  EXPECT_EQ(FindWindowExA(top, nullptr, nullptr, "a1"), nullptr);  // grandchildren are not direct
  std::vector<std::string> names;
  EnumChildWindows(top, Collect, reinterpret_cast<LPARAM>(&names));
  // The enumeration goes depth first: a1 comes right after its parent and before the sibling b.
  EXPECT_EQ(names, std::vector<std::string>({"a", "a1", "b"}));
  EXPECT_EQ(GetParent(a1), a);
  EXPECT_TRUE(IsChild(top, a1));
  EXPECT_EQ(GetWindow(top, GW_CHILD), a);
  EXPECT_EQ(GetWindow(a, GW_HWNDNEXT), b);
  DestroyWindow(top);
}

namespace {
// WM_WINDOWPOSCHANGING arrives before the change is applied, so editing the structure in place
// changes the result. Only the width is limited, to 100.
LRESULT ClampingProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_WINDOWPOSCHANGING) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
    if (pos->cx > 100) pos->cx = 100;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

TEST(Windows, PlacementVisibilityFocusAndSurface) {
  Register("PlaceClass", ClampingProc);
  HWND w = Make("PlaceClass", "p");
  EXPECT_FALSE(IsWindowVisible(w));
  ShowWindow(w, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(w));
  // The receiver edits the proposed size; the surface follows the applied size.
  ASSERT_TRUE(SetWindowPos(w, nullptr, 5, 6, 300, 40, SWP_NOZORDER));
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 5);
  EXPECT_EQ(r.right - r.left, 100);
  int width = 0, height = 0;
  uint32_t* px = GetWindowSurface(w, &width, &height);
  ASSERT_NE(px, nullptr);
  EXPECT_EQ(width, 100);
  EXPECT_EQ(height, 40);
  // With 100 by 40 pixels this is index 3999, the last one.
  px[width * height - 1] = 0xFF00FF00u;  // the whole surface is writable
  // The zero position and size are ignored because of SWP_NOMOVE and SWP_NOSIZE, so the left edge
  // stays at 5.
  SetWindowPos(w, nullptr, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOSENDCHANGING);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 5);
  // SetFocus returns the window that had the focus before, and there was none. Destroying the
  // focused window below leaves the thread without a focus again.
  EXPECT_EQ(SetFocus(w), nullptr);
  EXPECT_EQ(GetFocus(), w);
  DestroyWindow(w);
  EXPECT_EQ(GetFocus(), nullptr);
}

// Positions and sizes from scripts can be anything: the far edges stop at the end of the
// coordinate range, children far out keep a place on it, and the surface keeps its limit.
TEST(Windows, PlacesFarOutOfRangeStayInTheCoordinateRange) {
  Register("FarClass", DefWindowProcA);
  // Left plus width would overflow a 32-bit integer. The right edge stops at INT32_MAX instead,
  // which leaves a rectangle 5 wide.
  HWND w = CreateWindowExA(0, "FarClass", "", WS_POPUP, INT32_MAX - 5, INT32_MAX, INT32_MAX, INT32_MAX, nullptr, nullptr,
                           nullptr, nullptr);
  ASSERT_NE(w, nullptr);
  RECT r{};
  ASSERT_TRUE(GetWindowRect(w, &r));
  EXPECT_EQ(r.left, INT32_MAX - 5);
  EXPECT_EQ(r.right, INT32_MAX);
  EXPECT_EQ(r.bottom, INT32_MAX);
  // Parent origin plus child offset passes the limit too, so both the left and the right edge land
  // on INT32_MAX and the rectangle has no width.
  HWND child = CreateWindowExA(0, "FarClass", "", WS_CHILD, INT32_MAX, INT32_MAX, 10, 10, w, nullptr, nullptr, nullptr);
  ASSERT_TRUE(GetWindowRect(child, &r));
  EXPECT_EQ(r.left, INT32_MAX);
  EXPECT_EQ(r.right, INT32_MAX);
  ASSERT_TRUE(SetWindowPos(w, nullptr, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX, SWP_NOZORDER));
  ASSERT_TRUE(GetWindowRect(w, &r));
  // INT32_MIN + INT32_MAX is -1, which fits the range, so nothing is cut off here.
  EXPECT_EQ(r.right, -1);
  int width = 0, height = 0;
  EXPECT_NE(GetWindowSurface(w, &width, &height), nullptr);
  // The surface can be much smaller than the window, so pixels must be addressed with the width
  // and height returned here, not with the window rectangle.
  EXPECT_LE(width, 8192);
  DestroyWindow(w);
}

namespace {
std::vector<std::string> g_shows;
// Records each message together with the visibility at that moment: WM_WINDOWPOSCHANGING still
// sees the old state, WM_WINDOWPOSCHANGED the new one.
LRESULT ShowWatchProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SHOWWINDOW) g_shows.push_back(wParam ? "show" : "hide");
  if (msg == WM_WINDOWPOSCHANGING || msg == WM_WINDOWPOSCHANGED) {
    auto* pos = reinterpret_cast<WINDOWPOS*>(lParam);
    std::string what = msg == WM_WINDOWPOSCHANGING ? "changing" : "changed";
    what += (pos->flags & SWP_SHOWWINDOW) ? "+show" : (pos->flags & SWP_HIDEWINDOW) ? "+hide" : "";
    what += IsWindowVisible(hwnd) ? " visible" : " hidden";
    g_shows.push_back(what);
    // A window marked so never appears.
    if (msg == WM_WINDOWPOSCHANGING && GetPropA(hwnd, "NEVERSHOW")) pos->flags &= ~SWP_SHOWWINDOW;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

TEST(Windows, ShowingAndHidingArePositionChangesTheWindowMayRefuse) {
  Register("ShowWatchClass", ShowWatchProc);
  HWND w = Make("ShowWatchClass", "s");
  g_shows.clear();
  ShowWindow(w, SW_SHOW);
  ShowWindow(w, SW_SHOW);  // no change, no messages
  ShowWindow(w, SW_HIDE);
  // Each real change gives three entries, WM_SHOWWINDOW first and then the two position messages;
  // the second SW_SHOW adds none.
  EXPECT_EQ(g_shows, (std::vector<std::string>{"show", "changing+show hidden", "changed+show visible", "hide",
                                               "changing+hide visible", "changed+hide hidden"}));
  SetPropA(w, "NEVERSHOW", reinterpret_cast<HANDLE>(1));
  // ShowWindow returns the earlier visibility, so FALSE only says the window was hidden before.
  // The refusal itself shows in the next check.
  EXPECT_FALSE(ShowWindow(w, SW_SHOW));
  EXPECT_FALSE(IsWindowVisible(w));
  DestroyWindow(w);
}

TEST(Windows, AnAsynchronousPositionChangeHappensOnTheWindowsThread) {
  Register("AsyncPlaceClass", DefWindowProcA);
  HWND w = CreateWindowExA(0, "AsyncPlaceClass", "a", WS_POPUP, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  BOOL asked = FALSE;
  // SWP_ASYNCWINDOWPOS leaves the change to the window's own thread. That thread is blocked in
  // join and handles no messages, so a call that waited for it would hang.
  std::thread other([&] { asked = SetWindowPos(w, nullptr, 70, 80, 90, 60, SWP_NOZORDER | SWP_ASYNCWINDOWPOS); });
  other.join();  // the other thread did not wait for this one
  EXPECT_TRUE(asked);
  RECT r{};
  GetWindowRect(w, &r);
  // Nothing has moved yet; the change is applied by the message loop below.
  EXPECT_EQ(r.left, 0);
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 70);
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(r.right - r.left, 90);
  DestroyWindow(w);
}

namespace {
std::vector<WPARAM> g_sizeTypes;
LRESULT SizeTypeProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_SIZE) g_sizeTypes.push_back(wParam);
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}
}  // namespace

TEST(Windows, MinimisedAndMaximisedWindowsComeBackToTheirPlace) {
  Register("ShowStateClass", SizeTypeProc);
  HWND w = CreateWindowExA(0, "ShowStateClass", "s", WS_POPUP, 30, 40, 200, 100, nullptr, nullptr, nullptr, nullptr);
  ShowWindow(w, SW_SHOW);
  // Drops the WM_SIZE entries from creation and the first show.
  g_sizeTypes.clear();
  ShowWindow(w, SW_MINIMIZE);
  EXPECT_TRUE(IsIconic(w));
  EXPECT_TRUE(IsWindowVisible(w)) << "a minimised window stays visible to its program";
  ShowWindow(w, SW_RESTORE);
  EXPECT_FALSE(IsIconic(w));
  ShowWindow(w, SW_SHOWMAXIMIZED);
  EXPECT_TRUE(IsZoomed(w));
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.right, GetSystemMetrics(SM_CXSCREEN));
  // Minimised from maximised, it comes back maximised; restored again, to its first place.
  ShowWindow(w, SW_SHOWMINIMIZED);
  ShowWindow(w, SW_RESTORE);
  EXPECT_TRUE(IsZoomed(w));
  ShowWindow(w, SW_RESTORE);
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 200);
  // The fifth entry is SIZE_MAXIMIZED although SW_RESTORE was asked for, because that restore went
  // from minimised back to maximised.
  EXPECT_EQ(g_sizeTypes, (std::vector<WPARAM>{SIZE_MINIMIZED, SIZE_RESTORED, SIZE_MAXIMIZED, SIZE_MINIMIZED,
                                              SIZE_MAXIMIZED, SIZE_RESTORED}));
  DestroyWindow(w);
}

TEST(Windows, ClientPointsCountFromEachParentAndParentsNeverLoop) {
  Register("NestClass", DefWindowProcA);
  HWND top = CreateWindowExA(0, "NestClass", "top", WS_POPUP, 100, 50, 300, 200, nullptr, nullptr, nullptr, nullptr);
  HWND mid = CreateWindowExA(0, "NestClass", "mid", WS_CHILD, 10, 20, 100, 100, top, nullptr, nullptr, nullptr);
  HWND leaf = CreateWindowExA(0, "NestClass", "leaf", WS_CHILD, 3, 4, 10, 10, mid, nullptr, nullptr, nullptr);
  // Origins add up along the parents: mid lies at (100+10, 50+20) = (110, 70) and leaf at (113,
  // 74), so the client point (-5, -6) of leaf is (108, 68) on the screen.
  struct Case {
    HWND hwnd;
    POINT client;
    POINT screen;
  } cases[] = {
      {top, {0, 0}, {100, 50}},
      {mid, {1, 2}, {111, 72}},
      {leaf, {0, 0}, {113, 74}},
      {leaf, {-5, -6}, {108, 68}},
  };
  for (const Case& c : cases) {
    POINT p = c.client;
    ASSERT_TRUE(ClientToScreen(c.hwnd, &p));
    EXPECT_EQ(p.x, c.screen.x);
    EXPECT_EQ(p.y, c.screen.y);
    ASSERT_TRUE(ScreenToClient(c.hwnd, &p));
    EXPECT_EQ(p.x, c.client.x);
    EXPECT_EQ(p.y, c.client.y);
  }
  // Window rectangles are on the screen for children too; moving a window back and forth
  // between client coordinates of any two windows (or the screen) is a plain shift.
  struct RectCase {
    HWND hwnd;
    RECT screen;
  } rects[] = {
      {top, {100, 50, 400, 250}},
      {mid, {110, 70, 210, 170}},
      {leaf, {113, 74, 123, 84}},
  };
  for (const RectCase& c : rects) {
    RECT r{};
    ASSERT_TRUE(GetWindowRect(c.hwnd, &r));
    EXPECT_EQ(r.left, c.screen.left);
    EXPECT_EQ(r.top, c.screen.top);
    EXPECT_EQ(r.right, c.screen.right);
    EXPECT_EQ(r.bottom, c.screen.bottom);
  }
  RECT inMid{};
  GetWindowRect(leaf, &inMid);
  // The rectangle is mapped as two points. The answer packs the shift, horizontal in the low word
  // and vertical in the high word; going through WORD keeps the sign bits of -110 from spilling
  // into the high half.
  EXPECT_EQ(MapWindowPoints(nullptr, mid, reinterpret_cast<POINT*>(&inMid), 2),
            static_cast<int>(static_cast<WORD>(-110)) | (static_cast<int>(static_cast<WORD>(-70)) << 16));
  EXPECT_EQ(inMid.left, 3);
  EXPECT_EQ(inMid.top, 4);
  EXPECT_EQ(inMid.right, 13);
  EXPECT_EQ(inMid.bottom, 14);
  POINT between{1, 1};
  // leaf starts at (10+3, 20+4) = (13, 24) inside top, so (1, 1) becomes (14, 25).
  MapWindowPoints(leaf, top, &between, 1);
  EXPECT_EQ(between.x, 14);
  EXPECT_EQ(between.y, 25);
  // An unknown target window gives 0 and leaves the point as it was.
  EXPECT_EQ(MapWindowPoints(leaf, reinterpret_cast<HWND>(0x7777), &between, 1), 0);
  EXPECT_EQ(between.x, 14);
  // Moving the child inside its parent takes client coordinates of the parent; the rectangle
  // follows on the screen.
  MoveWindow(mid, 20, 30, 100, 100, FALSE);
  RECT moved{};
  GetWindowRect(leaf, &moved);
  // The leaf follows its parent: 100+20+3 = 123 and 50+30+4 = 84.
  EXPECT_EQ(moved.left, 123);
  EXPECT_EQ(moved.top, 84);

  // Puts mid back first, so that with top at the origin the leaf's screen position is just the sum
  // of the child offsets, (13, 24).
  MoveWindow(mid, 10, 20, 100, 100, FALSE);
  MoveWindow(top, 0, 0, 300, 200, FALSE);
  POINT p{0, 0};
  ASSERT_TRUE(ClientToScreen(leaf, &p));
  EXPECT_EQ(p.x, 13);
  EXPECT_EQ(p.y, 24);
  EXPECT_FALSE(ClientToScreen(leaf, nullptr));

  // A window may not go under itself or under one of its own children.
  EXPECT_EQ(SetParent(top, leaf), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  EXPECT_EQ(SetParent(mid, mid), nullptr);
  // The refused calls left the tree as it was.
  EXPECT_EQ(GetParent(mid), top);
  EXPECT_EQ(GetAncestorRoot(leaf), top);
  DestroyWindow(top);
  p = POINT{0, 0};
  // leaf was destroyed along with top, so its handle no longer converts points.
  EXPECT_FALSE(ClientToScreen(leaf, &p));
  UnregisterClassA("NestClass", nullptr);
}

TEST(MessageBox, AnswerComesFromPolicyThenEnvironmentThenDefaultButton) {
  std::vector<std::string> seen;
  // The observer holds a reference to the local list, so it has to be removed before the test
  // ends.
  platform::user::SetMessageBoxObserver(
      [&](const std::string& c, const std::string& t, UINT, int a) { seen.push_back(c + "|" + t + "|" + std::to_string(a)); });
  // A policy result of 0 means no decision and passes the question on to the environment variable.
  platform::user::SetMessageBoxPolicy([](const std::string&, const std::string& text, UINT) {
    return text == "ask" ? IDCANCEL : 0;
  });
  // A value inherited from the shell would otherwise decide the next answers.
  unsetenv("VYRCC_MSGBOX_ANSWER");
  EXPECT_EQ(MessageBoxA(nullptr, "ask", "Cap", MB_OKCANCEL), IDCANCEL);
  EXPECT_EQ(MessageBoxA(nullptr, "other", "Cap", MB_YESNO), IDYES);
  setenv("VYRCC_MSGBOX_ANSWER", "no", 1);
  EXPECT_EQ(MessageBoxA(nullptr, "other", "Cap", MB_YESNO), IDNO);
  // Text that names no button is skipped, and the default button of MB_OKCANCEL, IDOK, answers.
  setenv("VYRCC_MSGBOX_ANSWER", "bogus", 1);
  EXPECT_EQ(MessageBoxA(nullptr, "other", "Cap", MB_OKCANCEL), IDOK);
  unsetenv("VYRCC_MSGBOX_ANSWER");
  platform::user::SetMessageBoxPolicy(nullptr);
  platform::user::SetMessageBoxObserver(nullptr);
  // The observer is told of every box, whichever source answered it: IDCANCEL is 2, IDYES 6, IDNO
  // 7 and IDOK 1.
  EXPECT_EQ(seen, std::vector<std::string>({"Cap|ask|2", "Cap|other|6", "Cap|other|7", "Cap|other|1"}));
  EXPECT_EQ(platform::user::MessageBoxAnswerFromText("Retry"), IDRETRY);
  EXPECT_EQ(platform::user::MessageBoxAnswerFromText("99"), 0);
}

TEST(Windows, AThreadThatEndsTakesItsWindowsWithIt) {
  // Registered again so that this test also works when it runs alone.
  Register("FindClass", BaseProc);
  HWND left = nullptr;
  // join makes the handle written by the thread visible here, and by then the thread's windows
  // must be gone.
  std::thread t([&] { left = Make("FindClass", "left behind"); });
  t.join();
  EXPECT_FALSE(IsWindow(left));
  EXPECT_EQ(FindWindowA("FindClass", "left behind"), nullptr);
}
