// The real container executable on a real X server, with openbox managing the desktop, and
// small applications whose windows are drawn by their skins: the pointer resting on a skin
// layer with a tip shows a tip window below it with that layer's text; a window is drawn with
// the state sets its page named for its normal and maximised looks; a click the window may not
// take rings the display's bell; and a container element gives its new container the markup,
// style sheet and value the page put on it.
#include <cairo.h>
#include <gtest/gtest.h>
#include <xcb/xcb.h>
// The extension's header names a field `explicit`, which C++ reserves.
#define explicit explicit_components
#include <xcb/xkb.h>
#undef explicit

#include <filesystem>
#include <functional>
#include <fstream>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::WindowManager;
using vyr::test::WindowsPath;
using vyr::test::Xvfb;

constexpr uint32_t kTipFace = 0xFFFFE1;  // the tips' own background
constexpr uint32_t kCaption = 0x2040A0, kMinimise = 0x20A020, kClose = 0xC02020;

// A picture of `frames` cells of `width` x `height` side by side, each filled with the colour.
void WritePicture(const std::string& path, int width, int height, int frames, uint32_t rgb) {
  cairo_surface_t* s = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, width * frames, height);
  cairo_t* cr = cairo_create(s);
  cairo_set_source_rgb(cr, ((rgb >> 16) & 0xFF) / 255.0, ((rgb >> 8) & 0xFF) / 255.0, (rgb & 0xFF) / 255.0);
  cairo_paint(cr);
  cairo_destroy(cr);
  cairo_surface_write_to_png(s, path.c_str());
  cairo_surface_destroy(s);
}

// A static layer of the skin: a picture of one colour, placed by its alignment (none: by the
// position its state set gives it).
std::string StaticLayer(int n, const std::string& picture, int width, int height, const char* alignment) {
  const std::string l = "\tlayer" + std::to_string(n);
  const std::string aligned = alignment != nullptr ? l + ".static.alignment: " + alignment + "\r\n" : std::string();
  return l + ": 1\r\n" + l + ".type: static\r\n" + l + ".static.size: " + std::to_string(width) + "," +
         std::to_string(height) + "\r\n" + aligned + l + ".image: 1\r\n" + l + ".image.file: " + WindowsPath(picture) +
         "\r\n";
}

// The window of the page with this title, as the manager lists it (0 until it does).
xcb_window_t Shown(Xvfb& x, WindowManager& wm, const std::string& title) {
  xcb_window_t w = wm.FindClient(title);
  return w != 0 ? w : x.FindWindow(title);
}

// Where the window's top-left corner is on the screen.
bool Origin(Xvfb& x, xcb_window_t w, int* left, int* top) {
  xcb_translate_coordinates_reply_t* at = xcb_translate_coordinates_reply(
      x.Connection(), xcb_translate_coordinates(x.Connection(), w, x.Root(), 0, 0), nullptr);
  if (at == nullptr) return false;
  *left = at->dst_x;
  *top = at->dst_y;
  free(at);
  return true;
}

// Waits until the application's window with this title is on the screen and `drawn` holds for
// its corner (left, top); false when it never is or the container ended first.
struct ShownWindow {
  xcb_window_t window = 0;
  int left = 0, top = 0;
};
bool WaitShown(Xvfb& x, WindowManager& wm, Container& app, const std::string& title, ShownWindow* shown,
               const std::function<bool(int left, int top)>& drawn) {
  const bool ended = !Eventually([&] {
    if (app.ExitCode() != -1) return true;
    shown->window = Shown(x, wm, title);
    return shown->window != 0 && Origin(x, shown->window, &shown->left, &shown->top) && drawn(shown->left, shown->top);
  });
  return !ended && app.ExitCode() == -1;
}

// A shown top-level window left to nobody's management whose corner is near (x, y): a tip.
struct Tip {
  xcb_window_t window = 0;
  Xvfb::Geometry at;
};
Tip TipNear(Xvfb& x, int left, int top) {
  Tip found;
  xcb_query_tree_reply_t* tree = xcb_query_tree_reply(x.Connection(), xcb_query_tree(x.Connection(), x.Root()), nullptr);
  if (tree == nullptr) return found;
  xcb_window_t* kids = xcb_query_tree_children(tree);
  for (int i = 0; i < xcb_query_tree_children_length(tree) && found.window == 0; ++i) {
    const Xvfb::Geometry g = x.GeometryOf(kids[i]);
    if (std::abs(g.x - left) > 4 || std::abs(g.y - top) > 4 || !x.IsViewable(kids[i])) continue;
    if (x.Pixel(g.x + 2, g.y + 2) == kTipFace) found = Tip{kids[i], g};
  }
  free(tree);
  return found;
}

int DarkPixels(Xvfb& x, const Xvfb::Geometry& g) {
  int dark = 0;
  for (uint32_t p : x.Screenshot(g.x, g.y, g.width, g.height)) {
    if (((p >> 16) & 0xFF) < 0x80 && ((p >> 8) & 0xFF) < 0x80 && (p & 0xFF) < 0x80) ++dark;
  }
  return dark;
}

void WriteDefinition(const std::string& folder, const std::string& name) {
  std::ofstream(folder + "/Loader.def") << "application\r\n\tname: " << name << "\r\n\tversion: 1.0\r\n\tid: 0x71\r\n";
}

}  // namespace

// The pointer resting on a skin layer with a tip (the minimise and close marks, hit-tested
// buttons beside the caption): a tip window shows below the pointer with the layer's text, and goes when the pointer moves to a layer with another tip, whose tip
// shows then; on the page, where no layer has a tip, none shows.
TEST(SkinStatesDesktop, ALayerTipShowsWhereThePointerRests) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("layer-tips");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  const std::string& folder = scratch.path;
  fs::create_directories(folder + "/skins");
  WritePicture(folder + "/skins/caption.png", 240, 24, 1, kCaption);
  WritePicture(folder + "/skins/minimise.png", 16, 16, 1, kMinimise);
  WritePicture(folder + "/skins/close.png", 16, 16, 1, kClose);
  std::ofstream(folder + "/skins/win.dvc")
      << "@define #win as public\r\n"
         "\tlayer1: 1\r\n\tlayer1.type: vector\r\n\tlayer1.state.default: 1\r\n"
         "\tlayer1.state.default.color.back: #E0E0E0\r\n\tlayer1.client: 1\r\n\tlayer1.client.area: 0,24,0,0\r\n"
      << StaticLayer(2, folder + "/skins/caption.png", 240, 24, "lefttop")
      << "\tlayer2.hit: 1\r\n\tlayer2.hit.action: move\r\n"
      << StaticLayer(3, folder + "/skins/minimise.png", 16, 16, nullptr)
      << "\tlayer3.hit: 1\r\n\tlayer3.hit.onclick: $system.minimize()\r\n\tlayer3.hit.tip: Min\r\n"
         "\tstateset.default.layer3.position: -36,4\r\n"
      << StaticLayer(4, folder + "/skins/close.png", 16, 16, "righttop")
      << "\tlayer4.hit: 1\r\n\tlayer4.hit.onclick: $system.close()\r\n"
         "\tlayer4.hit.tip: Close this window and end the application\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n\tstateset.default.layer1.property: nomouseclick\r\n"
         "\tstateset.default.layer2: 1\r\n\tstateset.default.layer3: 1\r\n\tstateset.default.layer3.property: hit\r\n"
         "\tstateset.default.layer4: 1\r\n\tstateset.default.layer4.property: hit\r\n";
  WriteDefinition(folder, "Tip Layers");
  std::ofstream(folder + "/Loader.html")
      << "<html><head><title>Tip Layers</title></head>"
         "<body style='margin:0;background:#ffffff' onload='ready()'>"
         "<div id='VYRInitialize' style='vyrWindowClass:url(/skins/win.dvc#win);behavior:url(#default#VYRBase)'></div>"
         "<script>function ready() { VYRCC.VYRSetWindowPos('', 100, 100, 300, 150); VYRCC.VYRShowWindow(true); }"
         "</script></body></html>";
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ShownWindow on;
  ASSERT_TRUE(WaitShown(x, wm, app, "Tip Layers", &on, [&](int left, int top) {
    return x.Pixel(left + 40, top + 10) == kCaption &&
           x.Pixel(left + 300 - 8, top + 8) == kClose;
  })) << "the skinned window never showed its caption and close mark\n"
       << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  const int left = on.left, top = on.top;

  // Resting on the close mark: its tip below the pointer.
  const int closeX = left + 300 - 8, closeY = top + 8;
  x.MoveTo(closeX - 1, closeY);
  x.MoveTo(closeX, closeY);
  Tip close;
  ASSERT_TRUE(Eventually([&] { return (close = TipNear(x, closeX, closeY + 20)).window != 0; }))
      << "no tip showed over the close mark";
  EXPECT_GT(DarkPixels(x, close.at), 20) << "the tip shows no text";

  // On to the minimise mark, 36 pixels from the right edge: the close mark's tip goes and the
  // shorter text shows.
  const int minX = left + 300 - 20 - 8, minY = top + 4 + 8;
  ASSERT_EQ(x.Pixel(minX, minY), kMinimise);
  x.MoveTo(minX, minY);
  Tip minimise;
  ASSERT_TRUE(Eventually([&] { return (minimise = TipNear(x, minX, minY + 20)).window != 0; }))
      << "no tip showed over the minimise mark";
  EXPECT_FALSE(x.IsViewable(close.window) && TipNear(x, closeX, closeY + 20).window != 0)
      << "the close mark's tip stayed";
  EXPECT_GT(DarkPixels(x, minimise.at), 5);
  // "Min" is a fraction of the close mark's forty characters.
  EXPECT_LT(minimise.at.width * 3, close.at.width) << minimise.at.width << " " << close.at.width;

  // On the page: no layer has a tip there, and the shown one goes.
  x.MoveTo(left + 150, top + 100);
  EXPECT_TRUE(Eventually([&] { return TipNear(x, minX, minY + 20).window == 0; })) << "the tip stayed off its layer";
}

// A page names the state sets of its window's normal and maximised looks: the window is shown
// with the normal one, drawn with the maximised one while maximised (a double click on its
// caption), and with the normal one again when restored.
TEST(SkinStatesDesktop, TheWindowFollowsTheStateSetsItsPageNamed) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("state-sets");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  const std::string& folder = scratch.path;
  constexpr uint32_t kGrey = 0xA0A0A0, kCalm = 0x3060C0, kBig = 0xC03060;
  fs::create_directories(folder + "/skins");
  WritePicture(folder + "/skins/caption.png", 200, 20, 1, kCaption);
  // One layer per look under the caption: the default set shows grey, "calm" blue, "big" red.
  auto fill = [](int n, const char* colour) {
    const std::string l = "\tlayer" + std::to_string(n);
    return l + ": 1\r\n" + l + ".type: vector\r\n" + l + ".state.default: 1\r\n" + l +
           ".state.default.color.back: " + colour + "\r\n" + l + ".client: 1\r\n" + l + ".client.area: 0,20,0,0\r\n";
  };
  std::ofstream(folder + "/skins/win.dvc")
      << "@define #win as public\r\n"
      << fill(1, "#A0A0A0") << fill(2, "#3060C0") << fill(3, "#C03060")
      << StaticLayer(4, folder + "/skins/caption.png", 200, 20, "lefttop")
      << "\tlayer4.hit: 1\r\n\tlayer4.hit.action: move\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n\tstateset.default.layer1.property: nomouseclick\r\n"
         "\tstateset.default.layer4: 1\r\n"
         "\tstateset.calm: 1\r\n\tstateset.calm.layer2: 1\r\n\tstateset.calm.layer2.property: nomouseclick\r\n"
         "\tstateset.calm.layer4: 1\r\n"
         "\tstateset.big: 1\r\n\tstateset.big.layer3: 1\r\n\tstateset.big.layer3.property: nomouseclick\r\n"
         "\tstateset.big.layer4: 1\r\n";
  WriteDefinition(folder, "State Sets");
  // The page covers the client area; the skin shows in the caption strip.
  std::ofstream(folder + "/Loader.html")
      << "<html><head><title>State Sets</title></head>"
         "<body style='margin:0;background:transparent' onload='ready()'>"
         "<div id='VYRInitialize' style='vyrWindowClass:url(/skins/win.dvc#win);behavior:url(#default#VYRBase)'></div>"
         "<script>var ibc = VYRCC.VYRGetContainer()[1];"
         "function ready() { ibc.SetDefaultStateSet = 'calm'; ibc.SetMaximizedStateSet = 'big';"
         "  VYRCC.VYRSetWindowPos('', 100, 100, 300, 150); VYRCC.VYRShowWindow(true); }"
         "</script></body></html>";
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ShownWindow on;
  ASSERT_TRUE(WaitShown(x, wm, app, "State Sets", &on, [&](int left, int top) {
    return x.Pixel(left + 20, top + 10) == kCaption &&
           x.IsViewable(on.window);
  })) << "the skinned window never showed\n"
       << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  const xcb_window_t shown = on.window;
  const int left = on.left, top = on.top;
  // Shown with the look its page named for it, not the skin's default: the caption strip
  // beside the caption picture is the only part of the skin the page leaves in sight.
  EXPECT_TRUE(Eventually([&] { return x.Pixel(left + 250, top + 10) == kCalm; }))
      << std::hex << x.Pixel(left + 250, top + 10) << " (the default set is " << kGrey << ")";

  // A double click on the caption maximises it: its caption strip across the screen shows
  // the maximised look.
  x.MoveTo(left + 40, top + 10);
  x.DoubleClick(left + 40, top + 10);
  EXPECT_TRUE(Eventually([&] { return x.Pixel(900, 10) == kBig; }))
      << "not drawn with the maximised look: " << std::hex << x.Pixel(900, 10) << "\n"
      << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  // Restored, by a double click again: the normal look again.
  int nowLeft = 0, nowTop = 0;
  ASSERT_TRUE(Origin(x, shown, &nowLeft, &nowTop));
  x.MoveTo(nowLeft + 40, nowTop + 10);
  x.DoubleClick(nowLeft + 40, nowTop + 10);
  EXPECT_TRUE(Eventually([&] {
    return Origin(x, shown, &nowLeft, &nowTop) && x.Pixel(nowLeft + 250, nowTop + 10) == kCalm &&
           x.Pixel(900, 10) != kBig;
  })) << "not back to the normal look";
}

// Bell notifications of the display, as another program on it sees them.
class BellWatch {
 public:
  explicit BellWatch(const std::string& display) : c_(xcb_connect(display.c_str(), nullptr)) {
    if (xcb_connection_has_error(c_)) return;
    xcb_xkb_use_extension_reply_t* use =
        xcb_xkb_use_extension_reply(c_, xcb_xkb_use_extension(c_, XCB_XKB_MAJOR_VERSION, XCB_XKB_MINOR_VERSION), nullptr);
    const bool supported = use != nullptr && use->supported;
    free(use);
    const xcb_query_extension_reply_t* extension = xcb_get_extension_data(c_, &xcb_xkb_id);
    if (!supported || extension == nullptr || !extension->present) return;
    firstEvent_ = extension->first_event;
    xcb_xkb_select_events(c_, XCB_XKB_ID_USE_CORE_KBD, XCB_XKB_EVENT_TYPE_BELL_NOTIFY, 0,
                          XCB_XKB_EVENT_TYPE_BELL_NOTIFY, 0, 0, nullptr);
    free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr));
    ready_ = true;
  }
  ~BellWatch() { xcb_disconnect(c_); }
  bool Ready() const { return ready_; }
  // The bells rung since the last look.
  int Rung() {
    while (xcb_generic_event_t* e = xcb_poll_for_event(c_)) {
      const auto* xkb = reinterpret_cast<const xcb_xkb_bell_notify_event_t*>(e);
      if ((e->response_type & 0x7F) == firstEvent_ && xkb->xkbType == XCB_XKB_BELL_NOTIFY) ++rung_;
      free(e);
    }
    return rung_;
  }

 private:
  xcb_connection_t* c_;
  uint8_t firstEvent_ = 0;
  bool ready_ = false;
  int rung_ = 0;
};

// A click the window may not take (its input is locked, as while a modal window of it is open)
// rings the display's bell, and moves nothing; once its input is free the click is its own.
TEST(SkinStatesDesktop, AClickTheWindowRefusesRingsTheBell) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("refused-bell");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  BellWatch bells(x.Name());
  ASSERT_TRUE(bells.Ready()) << "the display offers no bell notifications";
  const std::string& folder = scratch.path;
  fs::create_directories(folder + "/skins");
  WritePicture(folder + "/skins/caption.png", 300, 24, 1, kCaption);
  std::ofstream(folder + "/skins/win.dvc")
      << "@define #win as public\r\n"
         "\tlayer1: 1\r\n\tlayer1.type: vector\r\n\tlayer1.state.default: 1\r\n"
         "\tlayer1.state.default.color.back: #E0E0E0\r\n\tlayer1.client: 1\r\n\tlayer1.client.area: 0,24,0,0\r\n"
      << StaticLayer(2, folder + "/skins/caption.png", 300, 24, "lefttop")
      << "\tlayer2.hit: 1\r\n\tlayer2.hit.action: move\r\n"
         "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n\tstateset.default.layer1.property: nomouseclick\r\n"
         "\tstateset.default.layer2: 1\r\n";
  WriteDefinition(folder, "Refused Input");
  // Its input is locked from the start; a double click on the page frees it.
  std::ofstream(folder + "/Loader.html")
      << "<html><head><title>Refused Input</title></head>"
         "<body style='margin:0;background:#ffffff' onload='ready()'>"
         "<div id='VYRInitialize' style='vyrWindowClass:url(/skins/win.dvc#win);behavior:url(#default#VYRBase)'></div>"
         "<script>function ready() { VYRCC.VYRSetWindowPos('', 100, 100, 300, 150); VYRCC.VYRShowWindow(true);"
         "  VYRCC.VYRWindowSimulateModal('', 9); }"
         "</script></body></html>";
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ShownWindow on;
  ASSERT_TRUE(WaitShown(x, wm, app, "Refused Input", &on, [&](int left, int top) {
    return x.Pixel(left + 40, top + 10) == kCaption;
  })) << "the skinned window never showed\n"
       << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
  const xcb_window_t shown = on.window;
  const int left = on.left, top = on.top;
  const int before = bells.Rung();
  // A press and release on the caption: refused, with the bell; the window stays.
  x.MoveTo(left + 40, top + 10);
  x.Click(left + 40, top + 10);
  EXPECT_TRUE(Eventually([&] { return bells.Rung() > before; })) << "no bell rang for the refused click";
  int nowLeft = 0, nowTop = 0;
  ASSERT_TRUE(Origin(x, shown, &nowLeft, &nowTop));
  EXPECT_EQ(nowLeft, left);
  EXPECT_EQ(nowTop, top);
}

// A container element gives its new container the markup it holds as code, the text of its
// style sheet file as the style of the container's pages, and the value it holds as the
// container's arguments: the child's page, made from the code, is drawn on the style sheet's
// background with a square of the colour its arguments name.
TEST(SkinStatesDesktop, AContainerElementGivesItsContainerCodeStyleAndArguments) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("element-given");
  WindowManager wm(x, scratch.path);
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  const std::string& folder = scratch.path;
  constexpr uint32_t kStyled = 0x20A060, kArgued = 0x6020C0;
  std::ofstream(folder + "/child.css") << "body { background: #20A060; margin: 0; }";
  WriteDefinition(folder, "Element Given");
  std::ofstream(folder + "/Loader.html")
      << "<html><head><title>Element Given</title></head>"
         "<body style='margin:0;background:#ffffff' onload='ready()'>"
         "<script>function ready() {"
         "  VYRCC.VYRSetWindowPos('', 100, 100, 300, 200); VYRCC.VYRShowWindow(true);"
         "  var e = document.createElement('div');"
         "  e.setAttribute('Method', 'vyr'); e.setAttribute('LoaderCSS', 'vyr:/child.css');"
         "  e.Arguments = {colour: '#6020C0'};"
         "  e.setAttribute('LoaderAsCode', \"<html><body><div id='m' style='position:absolute;left:40px;top:40px;"
         "width:40px;height:40px'></div><script>var a = VYRCC.VYRGetContainer()[1].Arguments;"
         "document.getElementById('m').style.background = a.colour;</scr\" + \"ipt></body></html>\");"
         "  e.style.position = 'absolute'; e.style.left = '20px'; e.style.top = '20px';"
         "  e.style.width = '160px'; e.style.height = '120px';"
         "  document.body.appendChild(e); e.style.behavior = 'url(#default#VYRContainer)';"
         "}</script></body></html>";
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ShownWindow on;
  ASSERT_TRUE(WaitShown(x, wm, app, "Element Given", &on, [&](int left, int top) {
    return x.Pixel(left + 20 + 10, top + 20 + 10) == kStyled &&
           x.Pixel(left + 20 + 60, top + 20 + 60) == kArgued;
  })) << "the child's page is not drawn from its code, style sheet and arguments: " << std::hex
      << x.Pixel(on.left + 30, on.top + 30) << " " << x.Pixel(on.left + 80, on.top + 80) << "\n"
      << RunTool({"/bin/cat", scratch.File("vyrcc.log")}).out;
}
