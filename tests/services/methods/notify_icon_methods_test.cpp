// Notification-area icons from script against the headless notification area: create with tip
// and balloon, modify keeping what was set, texts cut to their fields, removal through the
// handle, and wrong handles refused.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../net/page_document.h"
#include "core/globals.h"
#include "core/notify_icons.h"
#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "platform/user/notify_icon.h"
#include "script/handles.h"
#include "services/methods/notify_icon_methods.h"

namespace {

using vyr::services::net_test::MakePageWindow;
using vyr::services::net_test::PageDocument;

// A made-up handle value that is only compared and handed around. The test's own loader returns
// it, so no real icon is needed.
HICON gLoadedIcon = reinterpret_cast<HICON>(0x1234);
// Counts the calls to the loader's destroy function, to show that the icon is given back exactly
// once.
int gDestroyed = 0;

// Replaces the main window, the icon loader and the balloon presenter, all shared by the process,
// and puts them back afterwards. Methods run through Invoke, and the outcome is read from the
// headless notification area by window and icon id.
class NotifyIcons : public ::testing::Test {
 protected:
  void SetUp() override {
    main_ = MakePageWindow();
    savedMain_ = VYRGlobals().mainWindow;
    VYRGlobals().mainWindow = main_;
    gDestroyed = 0;
    // Only "app.ico" loads, other paths give a null icon. The destroy function just counts, since
    // the handle isn't real.
    VYRSetNotifyIconLoader({[](const std::string& path) { return path == "app.ico" ? gLoadedIcon : HICON(nullptr); },
                            [](HICON) { ++gDestroyed; }});
    // A notification service that shows every balloon.
    platform::user::SetBalloonPresenter({[](HWND, UINT, const platform::user::NotifyIconState&) { return true; }, nullptr});
  }
  void TearDown() override {
    platform::user::SetBalloonPresenter({});
    VYRSetNotifyIconLoader({});
    // The saved main window is put back before the test's own one is destroyed, so the global
    // never names a dead window.
    VYRGlobals().mainWindow = savedMain_;
    DestroyWindow(main_);
  }
  // Calls a method with the arguments; the result VARIANT.
  VARIANT Invoke(DISPID id, std::vector<VARIANT> args) {
    // Shallow copies in reverse order. The values in args are cleared after the call, so whatever
    // a caller passes in is used up.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    EXPECT_EQ(VYRCCNotifyIconMethodsInvoke(object, id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    object->Release();
    for (VARIANT& v : args) VariantClear(&v);
    return result;
  }
  static VARIANT Text(const std::string& text) {
    VARIANT v;
    VariantFromString(&v, text.c_str());
    return v;
  }
  static VARIANT Number(long n) {
    VARIANT v;
    VariantFromLong(&v, n);
    return v;
  }
  static VARIANT Element(const VARIANT& array, LONG index) {
    // If the value is no array, or has no such index, the caller gets an empty VARIANT. Otherwise
    // the element is a copy of its own to clear.
    VARIANT item;
    VariantInit(&item);
    if (array.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetElement(array.parray, &index, &item);
    return item;
  }
  static UINT IdOf(const VARIANT& handle) {
    // The handle's object value is the icon's id in the notification area. A value that is no
    // handle gives 0, which the test takes as failure.
    VYRHandleRef ref = VYRHandleFromVariant(handle);
    return ref ? static_cast<UINT>(ref->object) : 0;
  }

  PageDocument document;
  HWND main_ = nullptr;
  HWND savedMain_ = nullptr;
};

TEST_F(NotifyIcons, CreateModifyAndDestroy) {
  const std::string longTitle(80, 't'), longText(300, 'x');
  // The arguments 5 and 1 at the end come back below as the balloon's timeout and its info flags.
  VARIANT created = Invoke(VYRCC_NACREATE, {Number(0), Text("app.ico"), Text("My tip"),
                                            Text("\"Hello, you\", " + longText), Number(5), Number(1)});
  VARIANT status = Element(created, 0), handle = Element(created, 1);
  EXPECT_EQ(VariantToInteger(status), 0);
  const UINT id = IdOf(handle);
  ASSERT_NE(id, 0u);
  platform::user::NotifyIconState state;
  ASSERT_TRUE(platform::user::GetNotifyIcon(main_, id, &state));
  // With tip and balloon both given, all four parts are marked as set.
  EXPECT_EQ(state.flags, NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_INFO);
  EXPECT_EQ(state.icon, gLoadedIcon);
  EXPECT_EQ(state.tip, "My tip");
  // The quoted title keeps its comma; the text is cut to 255 characters.
  EXPECT_EQ(state.infoTitle, "Hello, you");
  // 300 characters go in and 255 come out, so one place of a 256-character field stays for the
  // ending zero.
  EXPECT_EQ(state.infoText, std::string(255, 'x'));
  EXPECT_EQ(state.infoFlags, 1u);
  EXPECT_EQ(state.timeout, 5u);
  ASSERT_NE(NotifyIconFind(id), nullptr);
  // The icon remembers the page's window, although it is registered under the main window.
  EXPECT_EQ(NotifyIconFind(id)->containerWindow, document.window);

  // Only a new tip: the balloon set before stays; a title is cut to 63 characters.
  VARIANT h;
  VariantInit(&h);
  // Invoke clears what it is given, so each call gets a fresh copy and the original handle stays
  // usable to the end.
  VariantCopy(&h, &handle);
  VARIANT modified = Invoke(VYRCC_NAMODIFY, {h, Text(""), Text("Second tip")});
  VARIANT modifiedStatus = Element(modified, 0);
  EXPECT_EQ(VariantToInteger(modifiedStatus), 0);
  ASSERT_TRUE(platform::user::GetNotifyIcon(main_, id, &state));
  EXPECT_EQ(state.tip, "Second tip");
  EXPECT_TRUE(state.flags & NIF_INFO);
  // Initialised again and not cleared: Invoke already released the value through its own copy, and
  // h still holds the old pointer, which VariantCopy would release a second time.
  VariantInit(&h);
  VariantCopy(&h, &handle);
  // The earlier answer is freed before its variable is used again.
  VariantClear(&modified);
  modified = Invoke(VYRCC_NAMODIFY, {h, Text(""), Text(""), Text(longTitle)});
  ASSERT_TRUE(platform::user::GetNotifyIcon(main_, id, &state));
  // The balloon text has no comma, so all 80 characters count as title, cut to 63, and the text
  // part becomes empty.
  EXPECT_EQ(state.infoTitle, std::string(63, 't'));
  EXPECT_EQ(state.infoText, "");

  VariantInit(&h);
  VariantCopy(&h, &handle);
  VARIANT destroyed = Invoke(VYRCC_NADESTROY, {h});
  EXPECT_EQ(destroyed.lVal, 0);
  EXPECT_FALSE(platform::user::GetNotifyIcon(main_, id, &state));
  // One destroy call in all: neither of the two changes with an empty icon path gave the icon back
  // early.
  EXPECT_EQ(gDestroyed, 1);
  VariantInit(&h);
  VariantCopy(&h, &handle);
  destroyed = Invoke(VYRCC_NADESTROY, {h});
  // The handle is still a valid value, but its icon is gone, so a second removal answers 2.
  EXPECT_EQ(destroyed.lVal, 2);
  VariantClear(&modified);
  VariantClear(&handle);
  VariantClear(&created);
}

TEST_F(NotifyIcons, WrongHandlesAndCounts) {
  VARIANT r = Invoke(VYRCC_NADESTROY, {Number(7)});
  EXPECT_EQ(r.lVal, 2);
  r = Invoke(VYRCC_NAMODIFY, {Number(7), Text("x")});
  // Modify answers an array with the status first, while destroy gives the plain number read
  // directly above.
  VARIANT status = Element(r, 0);
  EXPECT_EQ(VariantToInteger(status), 2);
  VariantClear(&r);
  // Made by hand because Invoke expects S_OK, and this call without arguments must be refused.
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT result;
  VariantInit(&result);
  EXPECT_EQ(VYRCCNotifyIconMethodsInvoke(object, VYRCC_NACREATE, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr),
            DISP_E_BADPARAMCOUNT);
  object->Release();
}

}  // namespace
