// Painter hooks of child containers on a real application window: a "Scrollable" container
// element's window follows the element when the page scrolls under it (a plain one waits for
// the element's own position events), and the window-background elements of a child's page are
// listed in the parent container for as long as they live.
#include <gtest/gtest.h>

#include <vector>

#include "../../host/host_fixture.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "platform/html/document/dom.h"
#include "platform/user/user.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/window_backgrounds.h"

namespace vyr::ui {
namespace {

class ContainerPainter : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    InstallElementBehaviors();
    UseFolder();
    Write("app/child.html",
          "<html><body><div id='bg' style='width:10px;height:10px;behavior:url(#default#VYRWindowBackground)'>"
          "</div></body></html>");
  }
  void Open(const std::string& attributes) {
    Write("app/index.html",
          "<html><body style='margin:0'><div style='height:300px'></div>"
          "<div id='box' Loader='vyr:/child.html' Method='vyr' Name='panel' " + attributes +
              " style='width:120px;height:50px;behavior:url(#default#VYRContainer)'></div>"
              "<div style='height:400px'></div></body></html>");
    app_ = host::BrowserContainer::Create("app", host::WB_ALLOWSVYR);
    ASSERT_EQ(app_->Navigate("vyr:/index.html"), S_OK);
    doc_ = app_->CurrentDocument();
    ASSERT_NE(doc_, nullptr);
    SetWindowPos(app_->Window(), nullptr, 0, 0, 300, 120, SWP_NOMOVE | SWP_NOZORDER);
  }
  void TearDown() override {
    if (app_ != nullptr) app_->Destroy();
    host::SetBehaviorFactoryMaker(nullptr);
    HostFixture::TearDown();
  }
  host::BrowserContainer* Child() {
    for (host::BrowserContainer* c : app_->Children()) {
      if (c->Name() == "panel") return c;
    }
    return nullptr;
  }
  int ChildTop() {
    RECT r{};
    GetWindowRect(Child()->Window(), &r);
    POINT corner{r.left, r.top};
    ScreenToClient(app_->Window(), &corner);
    return corner.y;
  }
  void Render() {
    std::vector<uint32_t> pixels(300 * 120, 0);
    doc_->Render(pixels.data(), 300, 120, 300 * 4);
  }
  host::BrowserContainer* app_ = nullptr;
  platform::html::Document* doc_ = nullptr;
};

TEST_F(ContainerPainter, AScrollableContainerFollowsItsElementWhenThePageScrolls) {
  struct Case { const char* attributes; int topAfterScroll; };
  const Case cases[] = {{"Scrollable='true'", 100}, {"", 300}, {"Scrollable='false'", 300}};
  for (const Case& c : cases) {
    Open(c.attributes);
    ASSERT_NE(Child(), nullptr) << c.attributes;
    Render();
    EXPECT_EQ(ChildTop(), 300) << c.attributes;
    doc_->ScrollTo(0, 200);
    Render();
    EXPECT_EQ(ChildTop(), c.topAfterScroll) << c.attributes;
    app_->Destroy();
    app_ = nullptr;
  }
}

TEST_F(ContainerPainter, WindowBackgroundsOfAChildPageAreListedInTheParent) {
  Open("");
  host::BrowserContainer* child = Child();
  ASSERT_NE(child, nullptr);
  ASSERT_NE(child->CurrentDocument(), nullptr);
  EXPECT_EQ(ParentContainerWindow(child->Window()), app_->Window());
  EXPECT_EQ(ParentContainerWindow(app_->Window()), nullptr);
  std::vector<ElementBehavior*> listed = WindowBackgroundsOf(app_->Window());
  ASSERT_EQ(listed.size(), 1u);
  EXPECT_EQ(listed[0]->ElementId(), "bg");
  EXPECT_EQ(listed[0]->Type().typeCode, 60003);
  EXPECT_TRUE(WindowBackgroundsOf(child->Window()).empty());
  // The element goes, and with it the entry.
  VARIANT v;
  VariantInit(&v);
  child->CurrentDocument()->Engine()->ExecScript(u"document.body.innerHTML = ''", u"", &v);
  VariantClear(&v);
  EXPECT_TRUE(WindowBackgroundsOf(app_->Window()).empty());
  // A top container's own window-background elements have no parent container to join.
  Write("app/top.html", "<html><body><div style='behavior:url(#default#VYRWindowBackground)'></div></body></html>");
  ASSERT_EQ(app_->Navigate("vyr:/top.html"), S_OK);
  EXPECT_TRUE(WindowBackgroundsOf(nullptr).empty());
}

}  // namespace
}  // namespace vyr::ui
