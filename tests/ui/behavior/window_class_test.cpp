// The skin class a page names for its top-level window with "vyrWindowClass" on its
// initialisation element: a window without a skin takes the class's skin and is prepared as a
// skinned window when the document is ready; a later change of the property gives a window
// that has a skin the new class's window parts.
#include <gtest/gtest.h>

#include "../../host/host_fixture.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "package/drova.h"
#include "platform/html/document/dom.h"
#include "platform/user/controls.h"
#include "platform/user/user.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/window_class.h"
#include "ui/skin/drova_skins.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

class WindowClass : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    InstallElementBehaviors();
    platform::user::RegisterCommonControlClasses();  // as start-up does
    vyr::package::DrovaClearForTesting();
    SKINInstallDrovaSkins();
    UseFolder();
    Write("app/skins/win.dvc",
          "@define #win as public\r\n\tlayer1: 1\r\n\tlayer1.type: vector\r\n\tlayer1.hit: 1\r\n"
          "\tlayer1.hit.tip: Move the phone\r\n\tlabel: 1\r\n\tlabel.text: First\r\n"
          "@define #other as public\r\n\tlayer1: 1\r\n\tlayer1.type: vector\r\n\tlabel: 1\r\n\tlabel.text: Second\r\n");
    app_ = host::BrowserContainer::Create("app", host::WB_ALLOWSVYR);
    SetWindowLongA(app_->Window(), GWL_STYLE, static_cast<LONG>(WS_POPUP | WS_CAPTION));
    // The window layer's record of a top-level container window: a minimise box, on the task bar.
    record_ = BaseWindowHandle(new VYRBASEWINDOW);
    record_->window = app_->Window();
    record_->windowFlags = 0x10 | 0x80000;
    record_->title = "Phone";
    record_->preRender = 1;
    AttachBaseWindow(app_->Window(), record_);
  }
  void TearDown() override {
    if (record_ && record_->tooltip != nullptr) DestroyWindow(record_->tooltip);
    RemoveWindowParam(app_->Window());  // the window layer's own procedure does it as the window goes
    app_->Destroy();
    record_ = BaseWindowHandle();
    DeliverPendingBehaviorEvents();
    host::SetBehaviorFactoryMaker(nullptr);
    vyr::package::DrovaSetSkinFactory(nullptr);
    vyr::package::DrovaClearForTesting();
    HostFixture::TearDown();
  }
  void Open(const std::string& initialisation) {
    Write("app/index.html", "<html><body>" + initialisation + "</body></html>");
    ASSERT_EQ(app_->Navigate("vyr:/index.html"), S_OK);
  }
  host::BrowserContainer* app_ = nullptr;
  BaseWindowHandle record_;
};

TEST_F(WindowClass, AWindowWithoutASkinTakesTheClassAndIsPreparedAsASkinnedWindow) {
  Open("<div id='VYRInitialize' style='vyrWindowClass:url(/skins/win.dvc#win);behavior:url(#default#VYRBase)'></div>"
       "<div id='fill' style='behavior:url(#default#VYRBkColor)'></div>");
  SkinHandle skin = GetWindowSkin(app_->Window());
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->label.text, "First");
  EXPECT_TRUE(record_->skin);
  EXPECT_EQ(record_->skin.get(), skin.get());
  const LONG style = GetWindowLongA(app_->Window(), GWL_STYLE);
  EXPECT_EQ(style & static_cast<LONG>(WS_CAPTION), 0);
  EXPECT_NE(style & 0x00080000, 0);  // the system menu
  EXPECT_NE(style & 0x00020000, 0);  // the minimise box its flags ask for
  EXPECT_EQ(style & 0x00010000, 0);  // no maximise box
  EXPECT_NE(GetWindowLongA(app_->Window(), GWL_EXSTYLE) & 0x00040000, 0);  // an application window
  EXPECT_EQ(GetWindowLongA(app_->Window(), GWL_EXSTYLE) & static_cast<LONG>(WS_EX_TOOLWINDOW), 0);
  char title[32] = {};
  GetWindowTextA(app_->Window(), title, sizeof title);
  EXPECT_STREQ(title, "Phone");
  EXPECT_NE(record_->tooltip, nullptr);  // a layer of the skin has a tip
  EXPECT_EQ(record_->preRender, 0);

  // A new class, named on any element that hears its property changes, for a window that has
  // its skin: only the class's window parts come over.
  platform::html::Document* doc = app_->CurrentDocument();
  VARIANT v;
  VariantInit(&v);
  ASSERT_EQ(doc->Engine()->ExecScript(
                u"document.getElementById('fill').style.vyrWindowClass = 'url(/skins/win.dvc#other)'", u"", &v),
            S_OK);
  VariantClear(&v);
  SkinHandle after = GetWindowSkin(app_->Window());
  EXPECT_EQ(after.get(), skin.get());
  EXPECT_EQ(after->label.text, "Second");
}

TEST_F(WindowClass, OnlyTheInitialisationElementNamesTheWindowClass) {
  struct Case {
    const char* markup;
  } cases[] = {
      {"<div id='other' style='vyrWindowClass:url(/skins/win.dvc#win);behavior:url(#default#VYRBase)'></div>"},
      {"<div id='VYRInitialize' style='behavior:url(#default#VYRBase)'></div>"},
      {"<div id='VYRInitialize' style='vyrWindowClass:url(/skins/win.dvc#missing);behavior:url(#default#VYRBase)'>"
       "</div>"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.markup);
    Open(c.markup);
    EXPECT_FALSE(GetWindowSkin(app_->Window()));
    EXPECT_NE(GetWindowLongA(app_->Window(), GWL_STYLE) & static_cast<LONG>(WS_CAPTION), 0);
    EXPECT_EQ(record_->preRender, 1);
  }
}

}  // namespace
}  // namespace vyr::ui
