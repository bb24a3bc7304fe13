// The user's pointer moving inside a skinned element, in its container window: the element
// hears every move, and a skin layer that follows the pointer is painted hot while the pointer
// is over it and plain again once it leaves it, read from the window's surface.
#include <gtest/gtest.h>

#include <filesystem>

#include "../../host/host_fixture.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "package/drova.h"
#include "platform/html/document/dom.h"
#include "platform/user/user.h"
#include "ui/behavior/element_behavior.h"
#include "ui/skin/drova_skins.h"

namespace vyr::ui {
namespace {

constexpr uint32_t kRed = 0xFFFF0000, kGreen = 0xFF00FF00;

// A 40 x 10 button at 10,10 of two layers of the red/green/blue state strip: the left one
// follows the pointer ("hit"), the right one always shows the element's state.
class HoverLayers : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    InstallElementBehaviors();
    vyr::package::DrovaClearForTesting();
    SKINInstallDrovaSkins();
    UseFolder();
    std::filesystem::copy_file(std::string(VYR_TEST_DATA_DIR) + "/button_states.png", root_ / "app" / "states.png");
    const std::string image = Win("app/states.png");
    Write("app/skins/pair.dvc",
          "@define #pair as public\r\n"
          "\tlayer1: 1\r\n\tlayer1.type: static\r\n\tlayer1.static.size: 20,10\r\n"
          "\tlayer1.static.alignment: lefttop\r\n\tlayer1.image: 1\r\n\tlayer1.image.file: " + image + "\r\n"
          "\tlayer2: 1\r\n\tlayer2.type: static\r\n\tlayer2.static.size: 20,10\r\n"
          "\tlayer2.static.alignment: righttop\r\n\tlayer2.image: 1\r\n\tlayer2.image.file: " + image + "\r\n"
          "\tstateset.default: 1\r\n\tstateset.default.layer1: 1\r\n\tstateset.default.layer1.property: hit\r\n"
          "\tstateset.default.layer2: 1\r\n");
    Write("app/index.html",
          "<html><body style='margin:0;background:#FFFFFF'>"
          "<div id='pair' style='position:absolute;left:10px;top:10px;width:40px;height:10px;"
          "-vyr-class:url(/skins/pair.dvc#pair);behavior:url(#default#VYRButton)'></div>"
          "<script>var moves = 0, last = '';"
          "document.getElementById('pair').attachEvent('onmousemove', function () {"
          "  moves++; last = event.offsetX + ',' + event.offsetY; });</script></body></html>");
    app_ = host::BrowserContainer::Create("app", host::WB_ALLOWSVYR);
    ASSERT_EQ(app_->Navigate("vyr:/index.html"), S_OK);
    SetWindowPos(app_->Window(), nullptr, 0, 0, 100, 40, SWP_NOMOVE | SWP_NOZORDER);
    InvalidateRect(app_->Window(), nullptr, FALSE);
    UpdateWindow(app_->Window());
  }
  void TearDown() override {
    app_->Destroy();
    DeliverPendingBehaviorEvents();
    host::SetBehaviorFactoryMaker(nullptr);
    vyr::package::DrovaSetSkinFactory(nullptr);
    vyr::package::DrovaClearForTesting();
    HostFixture::TearDown();
  }
  uint32_t Pixel(int x, int y) {
    int w = 0, h = 0;
    uint32_t* px = GetWindowSurface(app_->Window(), &w, &h);
    return px != nullptr && x < w && y < h ? px[y * w + x] : 0;
  }
  // A move as the window gets it from the desktop; the window paints what it invalidated.
  void MoveTo(int x, int y) {
    SendMessageA(app_->Window(), WM_MOUSEMOVE, 0, MAKELONG(x, y));
    UpdateWindow(app_->Window());
  }
  std::string Eval(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(app_->CurrentDocument()->Engine()->ExecScript(code, u"", &v), S_OK);
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
  host::BrowserContainer* app_ = nullptr;
};

TEST_F(HoverLayers, ALayerFollowingThePointerIsHotOnlyUnderIt) {
  EXPECT_EQ(Pixel(15, 15), kRed);
  EXPECT_EQ(Pixel(45, 15), kRed);
  // Over the right half: the element is hovered, the left layer is not.
  MoveTo(45, 15);
  EXPECT_EQ(Pixel(45, 15), kGreen);
  EXPECT_EQ(Pixel(15, 15), kRed);
  // A move within the element to the left layer: only the move tells it.
  MoveTo(15, 15);
  EXPECT_EQ(Pixel(15, 15), kGreen);
  EXPECT_EQ(Pixel(45, 15), kGreen);
  MoveTo(46, 16);
  EXPECT_EQ(Pixel(15, 15), kRed);
  // The page heard each move inside the element, with the place in it.
  EXPECT_EQ(Eval(u"moves + ':' + last"), "3:36,6");
  // Leaving the element: everything plain again.
  MoveTo(90, 35);
  EXPECT_EQ(Pixel(15, 15), kRed);
  EXPECT_EQ(Pixel(45, 15), kRed);
}

}  // namespace
}  // namespace vyr::ui
