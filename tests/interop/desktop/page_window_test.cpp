// Pages in windows on a real X server: the sample application's page looks as its reference
// image, and a user's click on a button and typing into a field reach the page's script and
// show on the screen.
#include <cairo.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <sstream>

#include "platform/html/document/page_window.h"
#include "platform/html/layout/page_layout.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "tests/interop/desktop/xvfb.h"

// Runs a parsed page in a window of this process and checks it from two sides: the script engine's
// state and the pixels read back from the X server. The fixture starts the presenter on its own
// Xvfb; Open parses the page, runs its scripts and shows the window, whose messages PageProc hands
// to the document through g_page. Clicks and keys are injected on the display, so the page hears
// them only while Pump dispatches this thread's messages. Each test calls PresenterSync after a
// change and before it reads pixels.
extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

namespace {

using platform::html::Document;
using platform::user::PresenterSync;
using vyr::test::Xvfb;

// Not an owner: doc_ holds the document. It is set before the window is created, because
// CreateWindowExA already sends messages to PageProc.
Document* g_page = nullptr;

LRESULT PageProc(HWND hwnd, UINT m, WPARAM w, LPARAM l) {
  LRESULT result = 0;
  if (platform::html::PageWindowMessage(g_page, hwnd, m, w, l, &result)) return result;
  return DefWindowProcA(hwnd, m, w, l);
}

// A file that cannot be opened gives an empty string, which the fetcher in Open reports as a
// failed load.
std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

class PageWindow : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!x_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(platform::user::StartPresenter(x_.Name().c_str()));
    WNDCLASSA wc{};
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = PageProc;
    wc.lpszClassName = "PageWindowTest";
    RegisterClassA(&wc);
  }
  // Also runs when SetUp skipped or failed, hence the null check. The window goes first, since its
  // last messages still reach the document through g_page, and its class can be unregistered only
  // once no window uses it.
  void TearDown() override {
    if (hwnd_ != nullptr) DestroyWindow(hwnd_);
    g_page = nullptr;
    doc_.reset();
    platform::user::StopPresenter();
    UnregisterClassA("PageWindowTest", nullptr);
  }

  void Open(const std::string& html, const std::string& folder, int x, int y, int width, int height) {
    doc_ = Document::Parse(html, folder + "/page.html");
    // Only the URL's last segment counts: "img/a.png" is read as folder + "/a.png", and a name
    // without a slash is kept whole because npos + 1 is 0. The folder is captured by value, as the
    // fetcher outlives this call's arguments.
    doc_->SetFetcher([folder](const std::string& url, std::string* bytes) {
      std::string name = url.substr(url.find_last_of('/') + 1);
      *bytes = ReadFile(folder + "/" + name);
      return !bytes->empty();
    });
    doc_->SetViewSize(width, height);
    doc_->RunScripts();
    g_page = doc_.get();
    // A WS_POPUP window without border styles has no frame, so a page point (px, py) lies at (x +
    // px, y + py) on the screen.
    hwnd_ = CreateWindowExA(0, "PageWindowTest", "page", WS_POPUP, x, y, width, height, nullptr, nullptr, nullptr,
                            nullptr);
    ShowWindow(hwnd_, SW_SHOW);
    InvalidateRect(hwnd_, nullptr, TRUE);
    UpdateWindow(hwnd_);
    PresenterSync();
  }

  // Runs this thread's messages until `done` holds or a generous deadline passes.
  bool Pump(const std::function<bool()>& done) {
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      // Tested after the queue is drained and before the deadline, so a condition met by the last
      // message still counts.
      if (done()) return true;
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      // Sleeps until new input arrives or the remaining time runs out, instead of spinning.
      MsgWaitForMultipleObjects(0, nullptr, FALSE, static_cast<DWORD>(left.count()), QS_ALLINPUT);
    }
  }

  std::string Eval(const char16_t* code) {
    VARIANT r;
    VariantInit(&r);
    doc_->Engine()->ExecScript(code, u"", &r);
    std::string text = platform::html::VariantText(r);
    VariantClear(&r);
    return text;
  }

  // Gives the border box in page coordinates. A failed lookup is only an EXPECT, because ASSERT
  // cannot be used in a function that returns a value.
  platform::html::layout::Rect BoxOf(const char* id) {
    platform::html::layout::ElementBox box;
    EXPECT_TRUE(doc_->ElementBox(doc_->GetElementById(id), &box)) << id;
    return box.border;
  }

  Xvfb x_;
  std::unique_ptr<Document> doc_;
  HWND hwnd_ = nullptr;
};

// Pixels differing by more than a few levels in a channel (text smoothing may differ by a
// level between font library builds); at most a handful of them may differ.
int CountDifferent(const std::vector<uint32_t>& a, const std::vector<uint32_t>& b) {
  int different = 0;
  // Stops at the shorter image, so callers must check the sizes themselves.
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    for (int shift = 0; shift < 24; shift += 8) {
      int d = static_cast<int>((a[i] >> shift) & 0xFF) - static_cast<int>((b[i] >> shift) & 0xFF);
      // 255 against 231 differs by 24 and passes; 255 against 230 counts. The break counts a pixel
      // once, however many channels differ.
      if (d > 24 || d < -24) {
        ++different;
        break;
      }
    }
  }
  return different;
}

TEST_F(PageWindow, TheSamplePageLooksAsItsReferenceImage) {
  const int width = 320, height = 80;
  std::string folder = std::string(VYR_SOURCE_DIR) + "/app/sample/files";
  // The container replaces its "@import" directive lines before the page is parsed.
  std::string page, line;
  std::istringstream lines(ReadFile(folder + "/Loader.html"));
  while (std::getline(lines, line)) {
    if (line.rfind("@import", 0) != 0) page += line + "\n";
  }
  Open(page, folder, 30, 40, width, height);
  std::vector<uint32_t> shot = x_.Screenshot(30, 40, width, height);
  ASSERT_EQ(shot.size(), static_cast<size_t>(width * height));
  std::string reference = std::string(VYR_TEST_DATA_DIR) + "/sample_page.png";
  // With this variable set, the shot becomes the new reference and the comparison below then reads
  // it back.
  if (std::getenv("VYRCC_UPDATE_REFERENCE") != nullptr) {
    cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_RGB24, width, height);
    auto* data = reinterpret_cast<uint32_t*>(cairo_image_surface_get_data(s));
    std::copy(shot.begin(), shot.end(), data);
    cairo_surface_mark_dirty(s);
    cairo_surface_write_to_png(s, reference.c_str());
    cairo_surface_destroy(s);
  }
  cairo_surface_t* ref = cairo_image_surface_create_from_png(reference.c_str());
  ASSERT_EQ(cairo_surface_status(ref), CAIRO_STATUS_SUCCESS) << reference;
  ASSERT_EQ(cairo_image_surface_get_width(ref), width);
  ASSERT_EQ(cairo_image_surface_get_height(ref), height);
  std::vector<uint32_t> want(static_cast<size_t>(width) * height);
  auto* data = reinterpret_cast<const uint8_t*>(cairo_image_surface_get_data(ref));
  // Rows are stepped by cairo's stride in bytes, which need not follow from the width.
  int stride = cairo_image_surface_get_stride(ref);
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      want[static_cast<size_t>(y) * width + x] = *reinterpret_cast<const uint32_t*>(data + y * stride + x * 4) & 0xFFFFFF;
    }
  }
  cairo_surface_destroy(ref);
  // Half a percent: 320 * 80 / 200 allows 128 differing pixels.
  EXPECT_LE(CountDifferent(shot, want), width * height / 200);
  // The page's own text is there: dark pixels where the status line is.
  int dark = 0;
  // Looks at the blue channel alone.
  for (uint32_t p : shot) dark += (p & 0xFF) < 0x80 ? 1 : 0;
  EXPECT_GT(dark, 50);
}

TEST_F(PageWindow, AClickReachesTheButtonAndTypingReachesTheField) {
  std::string page =
      "<html><body style=\"margin:8px;background:#ffffff\">"
      "<button id=\"go\" style=\"width:80px;height:24px\" onclick=\"clicks++; status.innerText = 'clicked ' + clicks\">Go</button>"
      "<div id=\"status\" style=\"height:20px;font:16px Arial\"></div>"
      "<input id=\"name\" type=\"text\" value=\"\" style=\"font:16px Arial\">"
      "<script>var clicks = 0; var status = document.getElementById('status');</script>"
      "</body></html>";
  Open(page, std::string(VYR_SOURCE_DIR), 100, 100, 300, 150);
  platform::html::layout::Rect go = BoxOf("go"), status = BoxOf("status"), name = BoxOf("name");
  // Counts the pixels that are not the body's white; the 100s are the window's place on the
  // screen.
  auto inked = [&](const platform::html::layout::Rect& r) {
    int n = 0;
    for (uint32_t p : x_.Screenshot(100 + r.x, 100 + r.y, r.width, r.height)) n += p != 0xFFFFFF ? 1 : 0;
    return n;
  };
  EXPECT_EQ(inked(status), 0);

  x_.Click(100 + go.x + go.width / 2, 100 + go.y + go.height / 2);
  ASSERT_TRUE(Pump([&] { return Eval(u"clicks") == "1"; }));
  // Pump dispatched the pending paint messages before its check, so only the presenter has to
  // catch up.
  PresenterSync();
  EXPECT_EQ(Eval(u"status.innerText"), "clicked 1");
  EXPECT_GT(inked(status), 20);  // the page was painted again with the new text

  // Three pixels are cut from each side to keep the field's border out of the count, and the
  // baseline is taken before anything is typed.
  int emptyField = inked(platform::html::layout::Rect{name.x + 3, name.y + 3, name.width - 6, name.height - 6});
  // The click comes before the keys because it gives the field the focus.
  x_.Click(100 + name.x + 5, 100 + name.y + name.height / 2);
  for (uint32_t key : {'h', 'i'}) x_.Type(key);
  ASSERT_TRUE(Pump([&] { return Eval(u"document.getElementById('name').value") == "hi"; }));
  PresenterSync();
  EXPECT_GT(inked(platform::html::layout::Rect{name.x + 3, name.y + 3, name.width - 6, name.height - 6}), emptyField + 10);
}

}  // namespace
