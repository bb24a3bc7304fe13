// File fields in the real container on a desktop (Xvfb with openbox; the user's pointer and keys
// through xdotool): the field is a box and a "Browse..." button beside it; a click on either
// opens the container's file chooser over the page's window, where the user types the path of a
// file the test wrote and confirms it, or cancels. The page reads the path and hears change;
// its multipart form sends the files to a web server of the test's own on loopback, whose
// received body the test parses itself and compares with the files' bytes.
#include <gtest/gtest.h>

#include <array>
#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/support/multipart_parts.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::web_test::Answer;
using vyr::web_test::Html;
using vyr::web_test::ReceivedRequest;
using vyr::web_test::RecordingHttpServer;

constexpr char kChooserTitle[] = "Choose File to Upload";

// The page: a form of file fields that posts to `action`, and buttons whose clicks call a
// field's click() (inside the user's click). PLACES gives, in the view, the middle of each
// field's box and of its button (the box's left part, its right end), and of each button;
// FIELD and TEXT the rectangles of the first field and of a plain text field.
std::string FormPage(const std::string& action) {
  return R"html(<form id="f" method="post" enctype="multipart/form-data" action=")html" + action + R"html(">
<div><input type="file" id="one" name="one" accept=".txt,.csv"></div>
<div><input type="file" id="many" name="many" multiple></div>
<div><input type="file" id="none" name="none"></div>
<div><input id="text" name="text" value=""></div>
<button type="button" id="again">Again</button>
<button type="button" id="report">Report</button>
<input type="submit" id="send" value="Send">
</form>
<script>
var changes = 0, reports = 0;
function $(id) { return document.getElementById(id); }
function rect(el) { var r = el.getBoundingClientRect(); return [r.left, r.top, r.right - r.left, r.bottom - r.top]; }
function middle(el, dx) {
  var r = el.getBoundingClientRect();
  return Math.round(dx >= 0 ? r.left + dx : r.right + dx) + ',' + Math.round((r.top + r.bottom) / 2);
}
function ready() {
  var one = $('one'), many = $('many');
  one.onchange = many.onchange = function () { tell('CHANGE' + ++changes, this.id + ' ' + this.value); };
  $('again').onclick = function () { many.click(); tell('AGAIN', many.value + ' after ' + changes); };
  $('report').onclick = function () { tell('REPORT' + ++reports, one.value + ' ' + many.value); };
  // Script names no file, and its own click() opens nothing: the page goes on at once.
  one.value = '/etc/passwd';
  many.click();
  tell('SET', '[' + one.value + '][' + many.value + ']');
  VYRCC.VYRSetWindowPos('', 40, 50, 500, 320);
  VYRCC.VYRShowWindow(true);
  tell('PLACES', [middle(one, -10), middle(many, 10), middle($('again'), 10), middle($('report'), 10),
                  middle($('send'), 10)].join(';'));
  tell('FIELD', rect(one).join(','));
  tell('TEXT', rect($('text')).join(','));
}
</script>)html";
}

std::vector<std::pair<int, int>> PlacesIn(const std::string& text, int dx, int dy) {
  std::vector<std::pair<int, int>> out;
  for (size_t at = 0; at < text.size();) {
    int x = 0, y = 0;
    if (sscanf(text.c_str() + at, "%d,%d", &x, &y) != 2) break;
    out.emplace_back(x + dx, y + dy);
    const size_t next = text.find(';', at);
    at = next == std::string::npos ? text.size() : next + 1;
  }
  return out;
}

std::array<int, 4> RectIn(const std::string& text) {
  std::array<int, 4> r{-1, -1, -1, -1};
  sscanf(text.c_str(), "%d,%d,%d,%d", &r[0], &r[1], &r[2], &r[3]);
  return r;
}

using Part = vyr::testing::MultipartPart;
using vyr::testing::ParseMultipart;

// The desktop, the container showing the page, and the user at them.
class Desk {
 public:
  explicit Desk(LibraryApp& app) : app_(app) {}
  // False (with the reason in `why`) when the desktop or the page did not come up.
  bool Start(std::string* why) {
    if (!x_.Ready()) return *why = "Xvfb could not be started", false;
    wm_ = std::make_unique<vyr::test::WindowManager>(x_, app_.Folder());
    if (!wm_->Ready()) return *why = "openbox did not start", false;
    vyrcc_ = std::make_unique<vyr::test::Container>(x_.Name(), app_.Folder(), std::vector<std::string>{app_.File("Loader.html")});
    if (!vyrcc_->Started() || Text("PLACES") == "(none)") return *why = "the page did not come up\n" + app_.Log(), false;
    // The view is the page's window's client area, wherever the manager put its frame.
    xcb_window_t page = 0;
    if (!vyr::test::Eventually([&] { return (page = wm_->FindClient("File Fields")) != 0 && x_.IsViewable(page); }))
      return *why = "the page's window is not shown", false;
    const vyr::test::Xvfb::Geometry at = x_.Xwininfo(page);
    viewX_ = at.x;
    viewY_ = at.y;
    return true;
  }
  // Waits until the page logged `key`; what it gave ("(none)" when the container ended first).
  std::string Text(const std::string& key) {
    vyr::test::Eventually([&] { return Logged(app_.Log(), key) != "(none)" || vyrcc_->ExitCode() != -1; });
    return Logged(app_.Log(), key);
  }
  std::vector<std::pair<int, int>> Places() { return PlacesIn(Text("PLACES"), viewX_, viewY_); }
  bool Click(std::pair<int, int> at) { return x_.ClickWithXdotool(at.first, at.second); }
  // The chooser opened by the last click: given the keyboard, `typed` into its field, then
  // the key that answers (Return or Escape). False when no chooser came.
  bool Answer(const std::string& typed, const std::string& key) {
    xcb_window_t chooser = 0;
    if (!vyr::test::Eventually([&] { return (chooser = wm_->FindClient(kChooserTitle)) != 0 && x_.IsViewable(chooser); }))
      return false;
    wm_->Activate(chooser);
    if (!vyr::test::Eventually([&] { return x_.HasFocus(chooser); })) return false;
    if (!typed.empty() && !x_.Xdotool({"type", "--delay", "5", typed})) return false;
    return x_.Xdotool({"key", key}) && vyr::test::Eventually([&] { return wm_->FindClient(kChooserTitle) == 0; });
  }
  // Waits until the container ended; its exit code (-1 while it still runs).
  int Ended() {
    vyr::test::Eventually([&] { return vyrcc_->ExitCode() != -1; });
    return vyrcc_->ExitCode();
  }
  // Whether the file chooser is on the screen now.
  bool ChooserShown() {
    const xcb_window_t chooser = wm_->FindClient(kChooserTitle);
    return chooser != 0 && x_.IsViewable(chooser);
  }
  std::vector<uint32_t> Pixels(int x, int y, int width, int height) {
    return x_.Screenshot(viewX_ + x, viewY_ + y, width, height);
  }

 private:
  LibraryApp& app_;
  vyr::test::Xvfb x_;
  std::unique_ptr<vyr::test::WindowManager> wm_;
  std::unique_ptr<vyr::test::Container> vyrcc_;
  int viewX_ = 0, viewY_ = 0;
};

// The field as the user sees it: a white box as wide as a text field's and a grey button with
// dark text beside it; then one file through the button, two through the box of a field that
// takes several, a cancelled chooser that changes nothing, and the form sent: each file's
// bytes as its part, the empty field as a part without a file.
TEST(PageFileFields, TheUserPicksFilesAndTheFormSendsTheirBytes) {
  RecordingHttpServer server;
  server.Respond("/upload", Html("<html><body>received</body></html>"));
  LibraryApp app({}, "", FormPage(server.Base() + "/upload"), "File Fields", 0x71);
  const std::string a = app.File("notes.txt"), b = app.File("photo.png"), c = app.File("raw.dat");
  const std::string aBytes = "first line\r\nsecond line\n", bBytes("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16);
  std::string cBytes;
  for (int i = 0; i < 70000; ++i) cBytes += static_cast<char>(i * 7 % 256);
  vyr::testing::WriteFile(a, aBytes);
  vyr::testing::WriteFile(b, bBytes);
  vyr::testing::WriteFile(c, cBytes);
  Desk desk(app);
  std::string why;
  if (!desk.Start(&why)) GTEST_SKIP() << why;
  EXPECT_EQ(Logged(app.Log(), "SET"), "[][]") << app.Log();

  // The look: along the field's middle row, a box framed as a text field is (its frame's
  // pixels not white, nothing inside it) and as wide as one, then, 2 pixels on, the button's
  // frame and grey face with the dark pixels of its label.
  const std::array<int, 4> field = RectIn(desk.Text("FIELD")), text = RectIn(desk.Text("TEXT"));
  ASSERT_GT(field[2], 0) << app.Log();
  EXPECT_EQ(field[3], text[3]) << "the field is as tall as a text field";
  EXPECT_GT(field[2], text[2] + 50) << "the button stands beside the box";
  const int boxWidth = text[2];
  // The window may be on the screen before the page's first paint reaches it: the row is read
  // once the box's inside shows.
  std::vector<uint32_t> row;
  vyr::test::Eventually([&] {
    row = desk.Pixels(field[0], field[1] + field[3] / 2, field[2], 1);
    return static_cast<int>(row.size()) == field[2] && boxWidth > 4 && row[static_cast<size_t>(boxWidth / 2)] == 0xffffffu;
  });
  ASSERT_EQ(static_cast<int>(row.size()), field[2]);
  EXPECT_NE(row[0], 0xffffffu);
  EXPECT_NE(row[static_cast<size_t>(boxWidth - 1)], 0xffffffu);
  for (int i = 2; i < boxWidth - 2; ++i) ASSERT_EQ(row[static_cast<size_t>(i)], 0xffffffu) << "inside the box at " << i;
  int firstFace = -1, ink = 0;
  for (int i = boxWidth; i < field[2]; ++i) {
    const uint32_t p = row[static_cast<size_t>(i)];
    if (p == 0xe0e0e0 && firstFace < 0) firstFace = i;
    if (firstFace >= 0 && (p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff) < 300) ++ink;
  }
  EXPECT_EQ(firstFace, boxWidth + 2 + 2) << "the button's face after a 2-pixel gap and its frame";
  EXPECT_GT(ink, 5) << "the button's label";

  const std::vector<std::pair<int, int>> at = desk.Places();
  ASSERT_EQ(at.size(), 5u) << app.Log();
  // The first field's button: one file.
  ASSERT_TRUE(desk.Click(at[0]));
  ASSERT_TRUE(desk.Answer(a, "Return")) << app.Log();
  EXPECT_EQ(desk.Text("CHANGE1"), "one " + a);
  // The box shows the chosen path: dark text inside it.
  EXPECT_TRUE(vyr::test::Eventually([&] {
    for (uint32_t p : desk.Pixels(field[0] + 2, field[1] + 2, boxWidth - 4, field[3] - 4))
      if ((p >> 16 & 0xff) + (p >> 8 & 0xff) + (p & 0xff) < 300) return true;
    return false;
  })) << "no path in the box";
  // The second field's box: two files, the value the first.
  ASSERT_TRUE(desk.Click(at[1]));
  ASSERT_TRUE(desk.Answer("\"" + b + "\" \"" + c + "\"", "Return")) << app.Log();
  EXPECT_EQ(desk.Text("CHANGE2"), "many " + b);
  // script's click() inside the user's click opens it too; Cancel keeps the files.
  ASSERT_TRUE(desk.Click(at[2]));
  ASSERT_TRUE(desk.Answer("", "Escape")) << app.Log();
  EXPECT_EQ(desk.Text("AGAIN"), b + " after 2");

  ASSERT_TRUE(desk.Click(at[4]));
  ASSERT_TRUE(vyr::test::Eventually([&] { return server.Count("/upload") > 0; })) << app.Log();
  const std::vector<ReceivedRequest> got = server.Received("/upload");
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].method, "POST");
  const std::vector<Part> want = {
      {"form-data; name=\"one\"; filename=\"notes.txt\"", "text/plain", aBytes},
      {"form-data; name=\"many\"; filename=\"photo.png\"", "image/png", bBytes},
      {"form-data; name=\"many\"; filename=\"raw.dat\"", "application/octet-stream", cBytes},
      {"form-data; name=\"none\"; filename=\"\"", "application/octet-stream", ""},
      {"form-data; name=\"text\"", "(none)", ""},
  };
  EXPECT_EQ(ParseMultipart(got[0].Header("Content-Type"), got[0].body), want) << got[0].Header("Content-Type");
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// A file chosen and then gone before the form is sent: nothing goes to the server, the log says
// which file could not be read, and the page stays, still answering the user.
TEST(PageFileFields, AFileGoneBeforeTheFormIsSentKeepsTheFormBack) {
  RecordingHttpServer server;
  server.Respond("/upload", Html("<html><body>received</body></html>"));
  LibraryApp app({}, "", FormPage(server.Base() + "/upload"), "File Fields", 0x72);
  const std::string a = app.File("gone.txt");
  vyr::testing::WriteFile(a, "soon gone");
  Desk desk(app);
  std::string why;
  if (!desk.Start(&why)) GTEST_SKIP() << why;
  const std::vector<std::pair<int, int>> at = desk.Places();
  ASSERT_EQ(at.size(), 5u) << app.Log();
  ASSERT_TRUE(desk.Click(at[0]));
  ASSERT_TRUE(desk.Answer(a, "Return")) << app.Log();
  ASSERT_EQ(desk.Text("CHANGE1"), "one " + a);
  std::filesystem::remove(a);
  ASSERT_TRUE(desk.Click(at[4]));
  const std::string line = "The form was not sent: the file \"" + a + "\" of its field \"one\" could not be read (it is not there).";
  ASSERT_TRUE(vyr::test::Eventually([&] { return app.Log().find(line) != std::string::npos; })) << app.Log();
  ASSERT_TRUE(desk.Click(at[3]));
  EXPECT_EQ(desk.Text("REPORT1"), a + " ");
  EXPECT_EQ(server.Count("/upload"), 0u);
}

// The application ends while the user has the chooser up (its timer says so): the container
// ends with the application's code, the page waiting in the chooser taken down cleanly.
TEST(PageFileFields, TheApplicationEndsWhileTheChooserIsUp) {
  LibraryApp app({}, "", FormPage("/upload"), "File Fields", 0x73);
  const std::string go = app.File("go");
  vyr::testing::WriteFile(app.File("Watch.js"), "setInterval(function () { if (VYRCC.VYRIsFSFile('" + go +
                                                    "') == 0) VYRCC.VYRCCExit(7); }, 10);\n");
  std::string page = vyr::testing::ReadFile(app.File("Loader.html"));
  page.insert(page.find("</head>"), "<script src=\"Watch.js\"></script>\n");
  vyr::testing::WriteFile(app.File("Loader.html"), page);
  Desk desk(app);
  std::string why;
  if (!desk.Start(&why)) GTEST_SKIP() << why;
  const std::vector<std::pair<int, int>> at = desk.Places();
  ASSERT_EQ(at.size(), 5u) << app.Log();
  ASSERT_TRUE(desk.Click(at[0]));
  ASSERT_TRUE(vyr::test::Eventually([&] { return desk.ChooserShown(); })) << app.Log();
  vyr::testing::WriteFile(go, "now");
  EXPECT_EQ(desk.Ended(), 7) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "CHANGE1"), "(none)") << app.Log();
  // The page's timer stops with the page: it does not call into a container that is gone.
  EXPECT_EQ(app.Log().find("VYROnScriptError"), std::string::npos) << app.Log();
}

}  // namespace
