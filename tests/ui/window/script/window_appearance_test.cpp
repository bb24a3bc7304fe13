// The window members that set a container window's cursor, icons and size limits and flash
// it, called as script calls them on a container window that runs the common window
// procedure: the override cursor and its properties, the cursor the window answers when the
// pointer arrives, icon files of one or two sizes, limits honoured by sizes set from script
// and by maximising, and flashing only a window that is not in front.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "package/defs.h"
#include "platform/gdi/gdi.h"
#include "platform/user/cursor.h"
#include "platform/user/input.h"
#include "platform/user/window_frame.h"
#include "ui/skin/skin.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/cursors.h"
#include "ui/window/script/window_appearance_methods.h"
#include "ui/window/script/window_methods.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"
#include "tests/ui/script_args.h"

namespace vyr::ui {
namespace {

using Args = test::ScriptArgs;

// An icon file with one 32-bit image per side given, each filled with one colour.
std::vector<uint8_t> IconFile(const std::vector<int>& sides) {
  std::vector<std::vector<uint8_t>> images;
  for (int side : sides) {
    std::vector<uint8_t> image(40 + side * side * 4 + ((side + 31) / 32) * 4 * side, 0);
    BITMAPINFOHEADER h{sizeof(BITMAPINFOHEADER), side, side * 2, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
    std::memcpy(image.data(), &h, sizeof h);
    for (int i = 0; i < side * side; ++i) {
      const uint32_t p = 0xFF336699;
      std::memcpy(image.data() + 40 + i * 4, &p, 4);
    }
    images.push_back(image);
  }
  std::vector<uint8_t> file = {0, 0, 1, 0, static_cast<uint8_t>(sides.size()), 0};
  uint32_t offset = static_cast<uint32_t>(6 + 16 * sides.size());
  for (size_t i = 0; i < sides.size(); ++i) {
    const auto side = static_cast<uint8_t>(sides[i]);
    file.insert(file.end(), {side, side, 0, 0, 1, 0, 32, 0});
    const auto size = static_cast<uint32_t>(images[i].size());
    for (uint32_t v : {size, offset}) {
      file.insert(file.end(), {uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)});
    }
    offset += size;
  }
  for (const auto& image : images) file.insert(file.end(), image.begin(), image.end());
  return file;
}

std::string WriteTemp(const std::string& name, const std::vector<uint8_t>& bytes) {
  const std::string path = (std::filesystem::temp_directory_path() /
                            ("vyr-appearance-" + std::to_string(::getpid()) + "-" + name)).string();
  std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()),
                                              static_cast<std::streamsize>(bytes.size()));
  return path;
}

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

class WindowAppearance : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = CommonWindowProcEntry;
    wc.lpszClassName = "AppearanceTop";
    RegisterClassA(&wc);
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "AppearanceChild";
    RegisterClassA(&wc);
    wc.lpszClassName = "Internet Explorer_Server";
    RegisterClassA(&wc);
    top = CreateWindowExA(0, "AppearanceTop", "", WS_POPUP, 3000, 3000, 400, 300, nullptr, nullptr, nullptr, nullptr);
    host = CreateWindowExA(0, "AppearanceChild", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, top,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(2000)), nullptr, nullptr);
    browser = CreateWindowExA(0, "Internet Explorer_Server", "", WS_CHILD | WS_VISIBLE, 0, 0, 400, 300, host, nullptr,
                              nullptr, nullptr);
    skin = SKINCreateSkin(package::DefsCreate());
    CreateWindowAliveEvent(top, skin, "Main", 0);
    object = CVYRDispatchEx::Create(u"VYRCC", host, VYRFindMemberAdapter, VYRCCWindowsInvoke, 0);
  }
  void TearDown() override {
    object->Release();
    if (IsWindow(top)) DestroyWindow(top);
    for (const std::string& p : files) std::remove(p.c_str());
  }
  std::string Call(DISPID id, Args& args, HRESULT* hr = nullptr) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT got = object->InvokeEx(id, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr);
    if (hr) *hr = got;
    std::string out = got == S_OK ? std::to_string(VariantToInteger(r)) : "hr";
    VariantClear(&r);
    return out;
  }
  std::string Call(DISPID id, Args&& args, HRESULT* hr = nullptr) { return Call(id, args, hr); }
  RECT Rect() {
    RECT r{};
    GetWindowRect(top, &r);
    return r;
  }
  std::string File(const std::string& name, const std::vector<uint8_t>& bytes) {
    files.push_back(WriteTemp(name, bytes));
    return files.back();
  }
  HWND top = nullptr, host = nullptr, browser = nullptr;
  SkinHandle skin;
  CVYRDispatchEx* object = nullptr;
  std::vector<std::string> files;
};

TEST_F(WindowAppearance, CursorTakesAndReleasesInPairsAndAnswersThePointer) {
  const HCURSOR wait = LoadCursorA(nullptr, IDC_WAIT);
  SetCursor(nullptr);
  EXPECT_EQ(Call(kDispidSetWindowCursor, Args().Number(2)), "0");
  EXPECT_NE(GetPropA(browser, "WAITCURSOR"), nullptr);
  EXPECT_EQ(GetWindowCursorHandle(top), wait);  // the skin has no wait cursor: the system's
  EXPECT_EQ(GetCursor(), wait);                 // shown at once
  EXPECT_EQ(GetWindowCursorKind(browser), kCursorWait);
  // Two takes need two releases: the first release leaves the wait cursor in place.
  EXPECT_EQ(Call(kDispidSetWindowCursor, Args().Number(2).Text("")), "0");
  EXPECT_EQ(WindowCursorUseCount(top), 2);
  EXPECT_EQ(Call(kDispidSetWindowCursor, Args().Number(0)), "0");
  EXPECT_EQ(GetPropA(browser, "WAITCURSOR"), nullptr);
  EXPECT_EQ(GetWindowCursorHandle(top), wait);
  // Any other number releases one holder as well.
  EXPECT_EQ(Call(kDispidSetWindowCursor, Args().Number(5)), "0");
  EXPECT_EQ(GetWindowCursorHandle(top), nullptr);
  EXPECT_EQ(WindowCursorUseCount(top), 0);
  EXPECT_EQ(Call(kDispidSetWindowCursor, Args().Number(5)), "0");  // nothing left: still fine
  EXPECT_EQ(WindowCursorUseCount(top), 0);

  // The skin's own hand cursor wins over the system's; the pointer arriving over the page asks
  // the window, whose procedure shows the held cursor.
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    skin->resources.cursorHand = File("hand.ico", IconFile({32}));
  }
  EXPECT_EQ(Call(kDispidSetWindowCursor, Args().Number(1)), "0");
  const HCURSOR own = GetSkinCursor(skin.get(), kCursorHand);
  ASSERT_NE(own, nullptr);
  EXPECT_NE(own, LoadCursorA(nullptr, IDC_HAND));
  HCURSOR held = GetWindowCursorHandle(browser);
  ASSERT_NE(held, nullptr);
  EXPECT_EQ(GetWindowCursorKind(browser), kCursorHand);
  ShowWindow(top, SW_SHOWNA);
  SetCursorPos(3100, 3100);
  SetCursor(nullptr);
  EXPECT_EQ(WindowFromPoint(POINT{3100, 3100}), browser);
  EXPECT_EQ(platform::user::DeliverSetCursor(browser, WM_MOUSEMOVE), HTCLIENT);
  EXPECT_EQ(GetCursor(), held);
  EXPECT_EQ(Call(kDispidSetWindowCursor, Args().Number(0)), "0");
  EXPECT_EQ(GetWindowCursorHandle(top), nullptr);
  // Without an override or a property the system chooses (the page's class has no cursor).
  SetCursor(wait);
  platform::user::DeliverSetCursor(browser, WM_MOUSEMOVE);
  EXPECT_EQ(GetCursor(), wait);

  // A container that does not resolve; a cursor that is not a number.
  EXPECT_EQ(Call(kDispidSetWindowCursor, Args().Number(1).Number(77)), "2");
  HRESULT hr = S_OK;
  Call(kDispidSetWindowCursor, Args().Text("hand"), &hr);
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  Call(kDispidSetWindowCursor, Args().Number(1).Text("").Text(""), &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
}

TEST_F(WindowAppearance, IconFilesGiveTheWindowItsBigAndSmallIcons) {
  EXPECT_EQ(Call(kDispidSetWindowIcon, Args().Text("").Text("/nonexistent/none.ico")), "2");
  EXPECT_EQ(SendMessageA(top, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_EQ(Call(kDispidSetWindowIcon, Args().Text("").Text(File("both.ico", IconFile({16, 32})))), "0");
  const auto big = reinterpret_cast<HICON>(SendMessageA(top, WM_GETICON, ICON_BIG, 0));
  const auto small = reinterpret_cast<HICON>(SendMessageA(top, WM_GETICON, ICON_SMALL, 0));
  ASSERT_NE(big, nullptr);
  ASSERT_NE(small, nullptr);
  ICONINFO info{};
  ASSERT_TRUE(GetIconInfo(big, &info));
  BITMAP bm{};
  GetObjectA(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 32);
  DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  ASSERT_TRUE(GetIconInfo(small, &info));
  GetObjectA(info.hbmColor, sizeof bm, &bm);
  EXPECT_EQ(bm.bmWidth, 16);
  DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  // A file holding only the small size: the small icon, and no big one.
  EXPECT_EQ(Call(kDispidSetWindowIcon, Args().Text("").Text(File("small.ico", IconFile({16})))), "0");
  EXPECT_EQ(SendMessageA(top, WM_GETICON, ICON_BIG, 0), 0);
  EXPECT_NE(SendMessageA(top, WM_GETICON, ICON_SMALL, 0), 0);
  // A file that holds no icon changes nothing it could not load... and says so.
  EXPECT_EQ(Call(kDispidSetWindowIcon, Args().Text("").Text(File("bad.ico", {1, 2, 3}))), "2");
  HRESULT hr = S_OK;
  Call(kDispidSetWindowIcon, Args().Text(""), &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
}

TEST_F(WindowAppearance, LimitsSetFromScriptHoldForResizesAndMaximising) {
  // max size, max position, max tracking, min tracking
  EXPECT_EQ(Call(kDispidSetWindowMinMaxInfo,
                 Args().Text("").Number(600).Number(500).Number(5).Number(6).Number(450).Number(350).Number(200).Number(150)),
            "0");
  struct Case {
    int width, height, wantWidth, wantHeight;
  };
  const Case cases[] = {{1000, 1000, 450, 350}, {50, 50, 200, 150}, {300, 40, 300, 150}, {320, 240, 320, 240}};
  for (const Case& c : cases) {
    EXPECT_EQ(Call(kDispidSetWindowSize, Args().Text("").Number(c.width).Number(c.height)), "0");
    const RECT r = Rect();
    EXPECT_EQ(r.right - r.left, c.wantWidth) << c.width << "x" << c.height;
    EXPECT_EQ(r.bottom - r.top, c.wantHeight) << c.width << "x" << c.height;
  }
  EXPECT_EQ(Call(kDispidSetWindowPos, Args().Text("").Number(10).Number(10).Number(900).Number(20)), "0");
  EXPECT_EQ(Rect().right - Rect().left, 450);
  EXPECT_EQ(Rect().bottom - Rect().top, 150);

  // -1 leaves the system's value: no largest size of the window's own.
  EXPECT_EQ(Call(kDispidSetWindowMinMaxInfo,
                 Args().Text("").Number(600).Number(500).Number(5).Number(6).Number(-1).Number(-1).Number(-1).Number(-1)),
            "0");
  EXPECT_EQ(Call(kDispidSetWindowSize, Args().Text("").Number(1000).Number(10)), "0");
  EXPECT_EQ(Rect().right - Rect().left, 1000);
  EXPECT_EQ(Rect().bottom - Rect().top, 10);
  ShowWindow(top, SW_SHOWMAXIMIZED);
  EXPECT_EQ(Rect().left, 5);
  EXPECT_EQ(Rect().top, 6);
  EXPECT_EQ(Rect().right, 605);
  EXPECT_EQ(Rect().bottom, 506);

  HRESULT hr = S_OK;
  Call(kDispidSetWindowMinMaxInfo, Args().Text("").Number(1), &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  Call(kDispidSetWindowMinMaxInfo,
       Args().Text("").Number(1).Number(1).Number(1).Number(1).Text("x").Number(1).Number(1).Number(1), &hr);
  EXPECT_EQ(hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Call(kDispidSetWindowMinMaxInfo,
                 Args().Number(77).Number(1).Number(1).Number(1).Number(1).Number(1).Number(1).Number(1).Number(1)),
            "2");
}

TEST_F(WindowAppearance, FlashingAsksForAttentionOnlyBehindOtherWindows) {
  ShowWindow(top, SW_SHOWNA);
  HWND front = CreateWindowExA(0, "AppearanceChild", "", WS_POPUP | WS_VISIBLE, 0, 0, 10, 10, nullptr, nullptr,
                               nullptr, nullptr);
  SetForegroundWindow(front);
  EXPECT_EQ(Call(kDispidFlashWindow, Args()), "0");
  platform::user::FlashState state;
  ASSERT_TRUE(platform::user::GetFlashState(top, &state));
  EXPECT_EQ(state.calls, 2);  // off, then on
  EXPECT_TRUE(state.inverted);
  EXPECT_EQ(GetTopBaseWindow(top)->attentionCounter, 1);
  SetForegroundWindow(top);
  EXPECT_EQ(Call(kDispidFlashWindow, Args().Text("")), "0");
  ASSERT_TRUE(platform::user::GetFlashState(top, &state));
  EXPECT_EQ(state.calls, 2);
  EXPECT_EQ(Call(kDispidFlashWindow, Args().Number(77)), "2");
  DestroyWindow(front);
}

}  // namespace
}  // namespace vyr::ui
