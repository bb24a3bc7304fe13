// The container object "VYRIBC" over its window, from real pages' script: the skin's state set
// and Drova class ("StateSet", "DrovaClass"), the frozen painting of the calling page's window
// ("FreezeUI", "UnfreezeUI") and the arguments of "DownloadFileAsync".
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "host/container.h"
#include "host/security.h"
#include "host_fixture.h"
#include "package/drova.h"
#include "package/script/drova_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/page_window.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "script/script_container.h"
#include "script/document_helpers.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/vyrcc_object.h"
#include "ui/image/image.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/paint.h"
#include "ui/skin/script/container_skin.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_record.h"

namespace {

using vyr::host::BrowserContainer;

class ContainerWindowTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    VYRIBCInstall();
    vyr::services::VYRCCInstallScriptObject();
    Write("app/main.html",
          "<html><head><style>body { margin: 0; background: #ff0000; }</style></head>"
          "<body><div id='d'>main</div></body></html>");
    UseFolder();
  }
  void TearDown() override {
    VYRIBCSetSkinHooks({});
    SKINSetWindowSkinLookup(nullptr);
    VYRDrovaSetSkinHooks({});
    VYRDrovaSetRepaintHandler(nullptr);
    vyr::package::DrovaSetSkinFactory(nullptr);
    vyr::package::DrovaClearForTesting();
    HostFixture::TearDown();
  }

  static std::string Run(BrowserContainer* c, const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = c->CurrentDocument()->Engine()->ExecScript(
        u"(function () { try { return String((" + code + u")); } catch (e) { return 'throws'; } })()", u"JScript", &v);
    std::string text = hr == S_OK ? platform::html::VariantText(v) : "failed";
    VariantClear(&v);
    return text;
  }
  static void Publish(BrowserContainer* page, BrowserContainer* target, const char16_t* name) {
    IDispatch* ibc = VYRCreateIBCObject(VYRScriptContainerFromWindow(target->Window()));
    ASSERT_NE(ibc, nullptr);
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = ibc;
    page->CurrentDocument()->Engine()->SetGlobal(name, v);
    VariantClear(&v);
  }
  static void Pump() {
    MSG message;
    while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
  }
  // The colour of the window's top-left pixel as it is shown now.
  static uint32_t ShownPixel(HWND window) {
    int w = 0, h = 0;
    uint32_t* pixels = GetWindowSurface(window, &w, &h);
    return pixels && w > 0 && h > 0 ? pixels[0] & 0xFFFFFFu : 0xDEADu;
  }
};

TEST_F(ContainerWindowTest, StateSetAndDrovaClassReachTheSkinOfTheWindow) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  Publish(app, app, u"ibc");
  // Without the window layer's hooks there is no skin to show.
  EXPECT_EQ(Run(app, u"[ibc.StateSet === '', typeof ibc.DrovaClass]"), "true,undefined");
  EXPECT_EQ(Run(app, u"ibc.StateSet = 'compact', ibc.StateSet"), "");

  vyr::package::DrovaClearForTesting();
  SKINInstallDrovaSkins();
  SKINInstallWindowSkinHooks();
  // A window without a skin of its own or a record: still nothing.
  EXPECT_EQ(Run(app, u"[ibc.StateSet === '', typeof ibc.DrovaClass]"), "true,undefined");

  const std::string text =
      "@define #frame as public\r\n"
      "\tlayer1: 1\r\n"
      "\tlayer1.type: vector\r\n"
      "\tlayer2: 1\r\n"
      "\tstateset.default: 1\r\n"
      "\tstateset.default.layer1: 1\r\n"
      "\tstateset.compact: 1\r\n"
      "\tstateset.compact.layer2: 1\r\n";
  size_t length = text.size();
  ASSERT_EQ(vyr::package::DrovaLoadDefinitions(0, text, &length), 1);
  SkinHandle skin = SKINWindowSkinFromClass(app->Window(), "#frame");
  ASSERT_TRUE(skin);
  vyr::ui::GetOrCreateWindowParam(app->Window())->skin = skin;
  vyr::package::DrovaHandle copy = SKINDrovaClassOfSkin(skin);
  ASSERT_TRUE(copy);
  EXPECT_NE(copy, vyr::package::VYRLookupSkin(0, "#frame", false));  // the window's own copy

  struct Case {
    const char16_t* code;
    std::string answer;
  } cases[] = {
      {u"ibc.StateSet", ""},
      {u"ibc.StateSet = 'compact', ibc.StateSet", "compact"},
      {u"ibc.StateSet = 'compact', ibc.StateSet", "compact"},
      {u"ibc.StateSet = 'default', ibc.StateSet", ""},
      {u"ibc.StateSet = 'compact', ibc.StateSet", "compact"},
      {u"ibc.StateSet()", "throws"},
      {u"ibc.StateSet = 'a', ibc.StateSet = 'b', ibc.StateSet", "b"},
      {u"ibc.StateSet = 'compact', ibc.StateSet", "compact"},
      // Each read makes a new "VYRDrova" object over the window's class.
      {u"ibc.DrovaClass != null", "true"},
      {u"ibc.DrovaClass.Id", std::to_string(copy->serial)},
      {u"ibc.DrovaClass !== ibc.DrovaClass", "true"},
      {u"ibc.DrovaClass = 1", "throws"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(app, c.code), c.answer) << platform::html::Utf16ToUtf8(c.code);
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    EXPECT_EQ(skin->customName, "compact");
    EXPECT_TRUE(skin->customSet.defined);
    EXPECT_EQ(skin->customSet.order[0], 1);  // the second layer
    EXPECT_EQ(skin->defaultSet.order[0], 0);
  }
  // The class's own skin is not the window's: it kept its state set.
  EXPECT_EQ(SKINFromDrovaClass(*vyr::package::VYRLookupSkin(0, "#frame", false))->customName, "");

  // Another container's window has neither a skin of its own nor a record.
  BrowserContainer* child = BrowserContainer::Create("child", vyr::host::WB_ALLOWSVYR, app);
  ASSERT_EQ(child->Navigate("vyr:/main.html"), S_OK);
  Publish(app, child, u"kid");
  EXPECT_EQ(Run(app, u"[kid.StateSet === '', typeof kid.DrovaClass]"), "true,undefined");
  // Without a skin of its own the window shows its top-level record's skin, the one painting
  // finds as well.
  vyr::ui::BaseWindowHandle record = vyr::ui::CreateWindowAliveEvent(app->Window(), skin, "app", 0);
  ASSERT_TRUE(vyr::ui::IsBaseWindowHandleValid(record));
  vyr::ui::GetOrCreateWindowParam(app->Window())->skin = SkinHandle();
  EXPECT_EQ(SKINTopWindowSkin(app->Window()).get(), skin.get());
  EXPECT_EQ(Run(app, u"ibc.StateSet"), "compact");
  EXPECT_EQ(Run(app, u"ibc.DrovaClass.Id"), std::to_string(copy->serial));
  vyr::ui::RemoveWindowParam(app->Window());
  EXPECT_EQ(Run(app, u"[ibc.StateSet === '', typeof ibc.DrovaClass]"), "true,undefined");
  app->Destroy();
  Pump();
}

// A page merges the window parts of a class it loaded into the class of its own window: the
// skin that paints the window gets the loaded overlay and the label, and the window is
// painted again, background included.
TEST_F(ContainerWindowTest, MergedWindowPartsReachThePaintedSkin) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  Publish(app, app, u"ibc");
  Pump();  // what the new window posted to itself is done before its skin is chosen
  vyr::package::DrovaClearForTesting();
  SKINInstallDrovaSkins();
  SKINInstallWindowSkinHooks();
  const std::string frame =
      "@define #frame as public\r\n"
      "\tlayer1: 1\r\n"
      "\tlayer1.type: vector\r\n";
  size_t length = frame.size();
  ASSERT_EQ(vyr::package::DrovaLoadDefinitions(0, frame, &length), 1);
  SkinHandle skin = SKINWindowSkinFromClass(app->Window(), "#frame");
  ASSERT_TRUE(skin);
  vyr::ui::GetOrCreateWindowParam(app->Window())->skin = skin;

  // A 2 x 1 picture written by the image layer, named by the merged class's overlay.
  HBITMAP picture = CreateCompatibleBitmap(nullptr, 2, 1);
  ASSERT_NE(picture, nullptr);
  Write("app/overlay.bmp", "");
  ASSERT_EQ(SaveBitmapFile(picture, Win("app/overlay.bmp")), 1);
  DeleteObject(picture);
  const std::string extra =
      "@define #extra as public\r\n"
      "\toverlay: 1\r\n"
      "\toverlay.file: " + Win("app/overlay.bmp") + "\r\n"
      "\tlabel: 1\r\n"
      "\tlabel.text: merged\r\n";
  VARIANT text;
  VariantInit(&text);
  text.vt = VT_BSTR;
  text.bstrVal = SysAllocString(platform::html::Utf8ToUtf16(extra).c_str());
  app->CurrentDocument()->Engine()->SetGlobal(u"extraText", text);
  VariantClear(&text);
  const std::u16string code =
      u"window.extra = ibc.DrovaClass, [extra.LoadDVC(extraText, '#extra'), ibc.DrovaClass.Merge(extra)]";
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    skin->cacheValid = 1;  // as after a paint
  }
  ValidateRect(app->Window(), nullptr);
  EXPECT_EQ(Run(app, code), "0,0");
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    ASSERT_TRUE(skin->overlay.bitmap);
    ASSERT_NE(skin->overlay.bitmap->handle, nullptr);
    EXPECT_EQ(skin->overlay.bitmap->width, 2);
    EXPECT_EQ(skin->label.defined, 1);
    EXPECT_EQ(skin->label.text, "merged");
    EXPECT_EQ(skin->cacheValid, 0);  // rebuilt at the next paint
  }
  RECT dirty{};
  EXPECT_TRUE(GetUpdateRect(app->Window(), &dirty, FALSE));
  // Merging a class into itself changes nothing and succeeds.
  EXPECT_EQ(Run(app, u"window.own = ibc.DrovaClass, own.Merge(own)"), "0");
  vyr::ui::RemoveWindowParam(app->Window());
  app->Destroy();
  Pump();
}

TEST_F(ContainerWindowTest, AFrozenWindowShowsItsPictureUntilUnfrozen) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  const HWND window = app->Window();
  SetWindowPos(window, nullptr, 0, 0, 40, 30, SWP_NOMOVE | SWP_NOZORDER);
  InvalidateRect(window, nullptr, FALSE);
  UpdateWindow(window);
  ASSERT_EQ(ShownPixel(window), 0xFF0000u);
  Publish(app, app, u"ibc");
  const auto repaint = [&] {
    platform::html::RefreshPageWindow(app->CurrentDocument(), window);
    InvalidateRect(window, nullptr, FALSE);
    UpdateWindow(window);
  };

  EXPECT_EQ(Run(app, u"ibc.FreezeUI()"), "true");
  EXPECT_NE(GetPropA(window, kFrozenPaintingProperty), nullptr);
  Run(app, u"document.body.style.background = '#0000ff'");
  repaint();
  EXPECT_EQ(ShownPixel(window), 0xFF0000u);  // the page changed behind the picture
  // Freezing again keeps the newer picture.
  EXPECT_EQ(Run(app, u"ibc.FreezeUI()"), "true");
  repaint();
  EXPECT_EQ(ShownPixel(window), 0xFF0000u);

  EXPECT_EQ(Run(app, u"ibc.UnfreezeUI()"), "true");
  EXPECT_EQ(GetPropA(window, kFrozenPaintingProperty), nullptr);
  repaint();
  EXPECT_EQ(ShownPixel(window), 0x0000FFu);
  // Thawing a window that is not frozen changes nothing.
  EXPECT_EQ(Run(app, u"ibc.UnfreezeUI()"), "true");
  Run(app, u"document.body.style.background = '#00ff00'");
  repaint();
  EXPECT_EQ(ShownPixel(window), 0x00FF00u);

  // A window destroyed while frozen lets its picture go with it.
  EXPECT_EQ(Run(app, u"ibc.FreezeUI()"), "true");
  app->Destroy();
  Pump();
  EXPECT_FALSE(VYRUnfreezeWindowPainting(window));
}

TEST_F(ContainerWindowTest, DownloadFileAsyncReadsTheLastArgument) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  Publish(app, app, u"ibc");
  struct Case {
    const char16_t* code;
    const char* answer;
  } cases[] = {
      {u"ibc.DownloadFileAsync('')", "false"},
      // Only the last argument is the address.
      {u"ibc.DownloadFileAsync('http://127.0.0.1:1/x', '')", "false"},
      {u"ibc.DownloadFileAsync()", "throws"},
      {u"ibc.DownloadFileAsync('', 'http://127.0.0.1:1/none.bin')", "true"},
  };
  for (const Case& c : cases) EXPECT_EQ(Run(app, c.code), c.answer) << platform::html::Utf16ToUtf8(c.code);
  // The download thread asks the container's thread for its event window: that thread keeps
  // serving its messages until the download (to a port nobody listens on) has ended.
  std::atomic<bool> ended{false};
  std::thread waiter([&] {
    vyr::host::HostWaitForDownloads();
    ended = true;
  });
  while (!ended) {
    Pump();
    std::this_thread::yield();
  }
  waiter.join();
  app->Destroy();
  Pump();
}

TEST_F(ContainerWindowTest, TheRuntimesNavigationMovesTheHostsContainers) {
  Write("app/other.html", "<html><head><title>Other</title></head><body>other</body></html>");
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR | vyr::host::WB_ALLOWSRENAVIGATION);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  VYRContainerRef container = VYRScriptContainerFromWindow(app->Window());
  ASSERT_TRUE(container);
  EXPECT_EQ(VYRContainerNavigate(0, "", "vyr:/other.html", "", "", container, nullptr), S_OK);
  EXPECT_EQ(app->Browser().LocationURL(), "vyr:/other.html");
  // Posted: on its way at once, done when the window's thread takes its messages.
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC, "", "vyr:/main.html", "", "", container, nullptr), S_OK);
  EXPECT_EQ(app->Browser().LocationURL(), "vyr:/other.html");
  Pump();
  EXPECT_EQ(app->Browser().LocationURL(), "vyr:/main.html");
  EXPECT_EQ(VYRPendingNavigateRequestCount(), 0u);
  EXPECT_EQ(VYRContainerNavigate(0, "", "", "", "", container, nullptr), E_INVALIDARG);
  const HWND window = app->Window();
  app->Destroy();
  Pump();
  // A container that went: nothing is posted for it.
  EXPECT_EQ(VYRContainerNavigate(VYRNAV_ASYNC, "", "vyr:/main.html", "", "", container, nullptr), E_FAIL);
  EXPECT_FALSE(IsWindow(window));
}

}  // namespace
