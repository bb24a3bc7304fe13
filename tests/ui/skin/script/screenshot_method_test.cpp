// "VYRTakeScreenshot" called through a container's "VYRCC" object: the drag (posted to the
// thread) runs over the screen made of the shown windows' surfaces, and the saved BMP file
// holds exactly the dragged pixels.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "host/container.h"
#include "platform/bstr.h"
#include "platform/kernel.h"
#include "platform/safearray.h"
#include "platform/user/input.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "services/methods/own_methods.h"
#include "services/vyrcc_object.h"
#include "ui/skin/script/screenshot_method.h"

namespace {

// Each window paints its own colour, with one marked pixel at (1, 1).
LRESULT PatternProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_PAINT) {
    PAINTSTRUCT ps;
    // BeginPaint also validates the window; without it WM_PAINT would keep coming back.
    HDC dc = BeginPaint(hwnd, &ps);
    RECT client{};
    GetClientRect(hwnd, &client);
    // The colour travels in the window's user data, so one procedure serves every pattern window.
    const COLORREF colour = static_cast<COLORREF>(GetWindowLongPtrA(hwnd, GWLP_USERDATA));
    HBRUSH brush = CreateSolidBrush(colour);
    FillRect(dc, &client, brush);
    DeleteObject(brush);
    // Drawn after the fill, which would otherwise cover it.
    SetPixel(dc, 1, 1, RGB(1, 2, 3));
    EndPaint(hwnd, &ps);
    return 0;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

HWND PatternWindow(int x, int y, int width, int height, COLORREF colour) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PatternProc;
  wc.lpszClassName = "ScreenshotPattern";
  // From the second window on this fails because the class exists already; the result is ignored
  // and the first registration serves them all.
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "ScreenshotPattern", "", WS_POPUP, x, y, width, height, nullptr, nullptr, nullptr, nullptr);
  // Stored before the window is shown, since painting reads it.
  SetWindowLongPtrA(w, GWLP_USERDATA, static_cast<LONG_PTR>(colour));
  ShowWindow(w, SW_SHOWNORMAL);
  SetWindowPos(w, HWND_TOP, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE);  // the newest window on top
  // Paints at once: no message loop runs between here and the capture to deliver WM_PAINT.
  UpdateWindow(w);
  return w;
}

// Packs the point as mouse messages carry it: (17, 23) becomes 0x00170011. The key code of a key
// message goes in w.
void Post(UINT msg, int x, int y, WPARAM w = 0) {
  PostThreadMessageA(GetCurrentThreadId(), msg, w, static_cast<LPARAM>((y << 16) | (x & 0xFFFF)));
}

// The move in the middle is needed: a press and release without one captures nothing. All three
// messages must be queued before Take is called, because the capture loop runs inside that call.
void Drag(int x0, int y0, int x1, int y1) {
  Post(WM_LBUTTONDOWN, x0, y0);
  Post(WM_MOUSEMOVE, x1, y1);
  Post(WM_LBUTTONUP, x1, y1);
}

// A file that cannot be opened gives an empty vector, which the tests use to see that nothing was
// saved.
std::vector<uint8_t> ReadBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads a little-endian number; at + 3 must lie inside the data. The top byte is widened to
// unsigned first, so that a value of 0x80 or more is not shifted into the sign bit of an int.
uint32_t Le32(const std::vector<uint8_t>& b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<uint32_t>(b[at + 3]) << 24);
}

class ScreenshotMethod : public ::testing::Test {
 protected:
  void SetUp() override {
    // The script object and its methods are installed before the container is created and the
    // method name is looked up on its object.
    vyr::services::VYRCCInstallScriptObject();
    vyr::services::VYRCCRegisterOwnMethods(VYRCCOwnMethodsInvoke);
    SKINInstallScreenshotMethod();
    container_ = vyr::host::BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
    ASSERT_NE(container_, nullptr);
    object_ = static_cast<IDispatchEx*>(container_->ScriptObject());
    ASSERT_NE(object_, nullptr);
    BSTR name = SysAllocString(u"VYRTakeScreenshot");
    ASSERT_EQ(object_->GetDispID(name, fdexNameCaseSensitive, &id_), S_OK);
    SysFreeString(name);
    EXPECT_EQ(id_, 20710);
    dir_ = "/tmp/vyr_screenshot_" + std::to_string(::getpid());
    ::mkdir(dir_.c_str(), 0700);
  }
  void TearDown() override {
    for (HWND w : windows_) DestroyWindow(w);
    // TearDown also runs when an assertion in SetUp failed, so the container may still be null.
    if (container_) container_->Destroy();
    vyr::services::VYRCCRegisterOwnMethods(nullptr);
    // The file has to go first, as rmdir removes only an empty folder.
    std::remove((dir_ + "/shot.bmp").c_str());
    ::rmdir(dir_.c_str());
  }
  // Windows form of a file in the test's folder.
  std::string WinPath(const std::string& name) const {
    std::string p = "C:" + dir_ + "/" + name;
    for (char& c : p)
      if (c == '/') c = '\\';
    return p;
  }
  // The answer array as numbers; empty when the call failed or gave no array.
  std::vector<long> Take(const std::string& path) {
    VARIANT arg;
    VariantInit(&arg);
    VariantFromString(&arg, path.c_str());
    // One positional argument and no named ones.
    DISPPARAMS params{&arg, nullptr, 1, 0};
    VARIANT result;
    VariantInit(&result);
    const HRESULT hr = object_->InvokeEx(id_, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    VariantClear(&arg);
    std::vector<long> out;
    if (hr == S_OK && result.vt == (VT_ARRAY | VT_VARIANT)) {
      // Starting at -1 leaves the loop without a pass if the bound cannot be read. The bound is
      // the last index, not a count, hence the <= below.
      LONG high = -1;
      SafeArrayGetUBound(result.parray, 1, &high);
      for (LONG i = 0; i <= high; ++i) {
        VARIANT item;
        VariantInit(&item);
        SafeArrayGetElement(result.parray, &i, &item);
        out.push_back(VariantToInteger(item));
        // SafeArrayGetElement hands out a copy, so each item is cleared on its own and the array
        // is freed with the result.
        VariantClear(&item);
      }
    }
    VariantClear(&result);
    return out;
  }
  vyr::host::BrowserContainer* container_ = nullptr;
  IDispatchEx* object_ = nullptr;
  DISPID id_ = 0;
  std::string dir_;
  std::vector<HWND> windows_;
};

TEST_F(ScreenshotMethod, SavesTheDraggedRectangleOfTheWindowsOnScreen) {
  // A red window with a green one over its right part.
  windows_.push_back(PatternWindow(10, 20, 8, 6, RGB(200, 0, 0)));
  // The red window covers columns 10 to 17, and this one hides 14 to 17 of them.
  windows_.push_back(PatternWindow(14, 20, 8, 6, RGB(0, 150, 0)));
  // Dragged from the lower right to the upper left: columns 9..16, rows 20..22.
  Drag(17, 23, 9, 20);
  ASSERT_EQ(Take(WinPath("shot.bmp")), std::vector<long>{0});
  const std::vector<uint8_t> file = ReadBytes(dir_ + "/shot.bmp");
  // 17 - 9 = 8 columns and 23 - 20 = 3 rows: the larger coordinate on each axis is left out.
  const int width = 8, height = 3;
  // 14 bytes of file header, 40 of info header and 3 rows of 32 bytes, which need no padding: 150
  // in all.
  ASSERT_EQ(file.size(), 54u + width * 4 * height);
  EXPECT_EQ(file[0], 'B');
  EXPECT_EQ(file[1], 'M');
  EXPECT_EQ(Le32(file, 2), file.size());
  EXPECT_EQ(Le32(file, 6), 0u);
  EXPECT_EQ(Le32(file, 10), 54u);
  EXPECT_EQ(Le32(file, 14), 40u);
  EXPECT_EQ(static_cast<int32_t>(Le32(file, 18)), width);
  // A positive height marks the rows as stored bottom-up, which the pixel loop below relies on.
  EXPECT_EQ(static_cast<int32_t>(Le32(file, 22)), height);
  EXPECT_EQ(file[28] | (file[29] << 8), 32);
  // Expected screen pixels (B, G, R), rows top-down from y = 20, columns from x = 9.
  auto expected = [](int x, int y) -> uint32_t {
    // The green window lies on top, so it is tested first. Its marked pixel (1, 1) falls on screen
    // pixel (15, 21), that of the red one on (11, 21).
    if (x >= 14) return (x == 15 && y == 21) ? 0x010203u : 0x009600u;
    if (x >= 10) return (x == 11 && y == 21) ? 0x010203u : 0xC80000u;
    return 0x000000u;  // the desktop
  };
  for (int row = 0; row < height; ++row) {
    // The top screen row is last in the file: row 0 starts at 54 + 2 * 32 = 118.
    const size_t at = 54 + static_cast<size_t>(height - 1 - row) * width * 4;  // bottom-up
    for (int col = 0; col < width; ++col) {
      // Blue comes first in the file, so red ends up in the high byte. The fourth byte is not
      // compared.
      const uint32_t bgr = file[at + col * 4] | (file[at + col * 4 + 1] << 8) | (file[at + col * 4 + 2] << 16);
      EXPECT_EQ(bgr, expected(9 + col, 20 + row)) << "x " << 9 + col << " y " << 20 + row;
    }
  }
}

TEST_F(ScreenshotMethod, NothingCapturedAndUnwritableFile) {
  windows_.push_back(PatternWindow(0, 0, 4, 4, RGB(0, 0, 255)));
  // Escape before any drag ends the capture; the answer is 303 and no file appears.
  Post(WM_KEYDOWN, 0, 0, VK_ESCAPE);
  EXPECT_EQ(Take(WinPath("shot.bmp")), std::vector<long>{303});
  EXPECT_TRUE(ReadBytes(dir_ + "/shot.bmp").empty());
  // A click without a move gives the same answer as Escape.
  Post(WM_LBUTTONDOWN, 2, 2);
  Post(WM_LBUTTONUP, 2, 2);
  EXPECT_EQ(Take(WinPath("shot.bmp")), std::vector<long>{303});
  // This drag does select 3 x 3 pixels, so the 2 comes from saving into a folder that does not
  // exist, not from the capture.
  Drag(0, 0, 3, 3);
  EXPECT_EQ(Take(WinPath("no-such-folder\\shot.bmp")), std::vector<long>{2});
}

}  // namespace
