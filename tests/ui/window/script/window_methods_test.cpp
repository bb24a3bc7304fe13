/*
 * Calls the page's script object by member id through InvokeEx and checks both the answers and
 * what happened to real windows. The fixture gives each test a hidden popup with a window record
 * and a child that owns the object, and calls made on the child's object act on the popup. Answers
 * come back as VARIANTs, which are turned into short text so that one string comparison covers the
 * status code and the values after it. Close requests are counted in the window procedure, so a
 * test pumps messages before it reads the count.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "package/defs.h"
#include "platform/user/input.h"
#include "ui/skin/skin.h"
#include "ui/window/script/window_methods.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_flags.h"
#include "tests/ui/script_args.h"

namespace vyr::ui {
namespace {

using Args = test::ScriptArgs;

// Writes a plain result as its number and an array as a bracketed list, so a status of 0 followed
// by a rectangle reads "[0,10,20,410,320]". The starting bounds 0 and -1 make the loop run zero
// times if the bounds can't be read.
std::string Dump(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return std::to_string(VariantToInteger(v));
  LONG low = 0, high = -1;
  SafeArrayGetLBound(v.parray, 1, &low);
  SafeArrayGetUBound(v.parray, 1, &high);
  std::string out = "[";
  for (LONG i = low; i <= high; ++i) {
    VARIANT e;
    VariantInit(&e);
    SafeArrayGetElement(v.parray, &i, &e);
    out += (i > low ? "," : "") + std::to_string(VariantToInteger(e));
    // SafeArrayGetElement hands out a copy, so each element is cleared here while the array stays
    // with the caller's VARIANT.
    VariantClear(&e);
  }
  return out + "]";
}

// Narrows each character by a cast, which suits ASCII text only; a null string gives an empty
// result.
std::string Bstr(const VARIANT& v) {
  std::string out;
  for (const char16_t* c = v.bstrVal; c && *c; ++c) out += static_cast<char>(*c);
  return out;
}

int g_closeRequests = 0;
// Serves both the popup and its child. The close message's number comes from a call, so it is
// compared at run time, and the answer of the closing events goes back to the sender. The record
// is removed at WM_NCDESTROY, the last message a window gets.
LRESULT ContainerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == CloseWindowMessage()) {
    ++g_closeRequests;
    return FireClosingWindowEvents(h, static_cast<uint32_t>(l));
  }
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

class WindowMethods : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ContainerProc;
    wc.lpszClassName = "WindowMethodsTop";
    RegisterClassA(&wc);
    top = CreateWindowExA(0, "WindowMethodsTop", "", WS_POPUP, 100, 100, 400, 300, nullptr, nullptr, nullptr,
                          nullptr);
    host = CreateWindowExA(0, "WindowMethodsTop", "", WS_CHILD, 0, 0, 400, 300, top,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(2000)), nullptr, nullptr);
    CreateWindowAliveEvent(top, SkinHandle(), "Main", 0);
    // The page's object belongs to the browser host child, as a container's does.
    object = CVYRDispatchEx::Create(u"VYRCC", host, VYRFindMemberAdapter, VYRCCWindowsInvoke, 0);
    // The counter is global and would otherwise carry over from an earlier test.
    g_closeRequests = 0;
  }
  void TearDown() override {
    object->Release();
    // A test may already have closed the popup; destroying it takes the child along.
    if (IsWindow(top)) DestroyWindow(top);
  }
  // Any result but S_OK becomes "hr", so a test that expects a particular failure passes a pointer
  // to receive the code.
  std::string Call(DISPID id, Args& args, HRESULT* hr = nullptr) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT got = object->InvokeEx(id, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr);
    if (hr) *hr = got;
    std::string out = got == S_OK ? Dump(r) : "hr";
    VariantClear(&r);
    return out;
  }
  // Lets a test pass a temporary; the named parameter is an lvalue, so this picks the overload
  // above and doesn't recurse.
  std::string Call(DISPID id, Args&& args, HRESULT* hr = nullptr) { return Call(id, args, hr); }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  HWND top = nullptr, host = nullptr;
  CVYRDispatchEx* object = nullptr;
};

TEST_F(WindowMethods, MovesResizesShowsAndReportsFromScript) {
  EXPECT_EQ(Call(kDispidGetWindowRect, Args()), "[0,100,100,500,400]");
  // A size of -1 keeps the current one: the window stays 400 by 300, so its right edge is 10 + 400
  // = 410 and its bottom 20 + 300 = 320.
  EXPECT_EQ(Call(kDispidSetWindowPos, Args().Text(u"").Number(10).Number(20).Number(-1).Number(-1)), "0");
  EXPECT_EQ(Call(kDispidGetWindowRect, Args()), "[0,10,20,410,320]");
  EXPECT_EQ(Call(kDispidSetWindowSize, Args().Text(u"").Number(-1).Number(150)), "0");
  EXPECT_EQ(Call(kDispidGetWindowRect, Args().Text(u"")), "[0,10,20,410,170]");
  EXPECT_EQ(Call(kDispidSetWindowPos, Args().Text(u"").Number(30).Number(40).Number(200).Number(100)), "0");
  EXPECT_EQ(Call(kDispidGetWindowRect, Args()), "[0,30,40,230,140]");

  EXPECT_EQ(Call(kDispidShowWindow, Args().Bool(true)), "0");
  EXPECT_TRUE(IsWindowVisible(top));
  EXPECT_EQ(Call(kDispidGetWindowState, Args()), "[0," + std::to_string(0x200 | 0x400) + "]");
  // 65536 is 0x10000, whose low word is zero, so this nonzero number disables the window.
  EXPECT_EQ(Call(kDispidEnableWindow, Args().Number(65536)), "0");  // only the low 16 bits count
  EXPECT_FALSE(IsWindowEnabled(top));
  EXPECT_EQ(Call(kDispidEnableWindow, Args().Bool(true)), "0");
  EXPECT_TRUE(IsWindowEnabled(top));
  // Four arguments: activate, show, container, options.
  EXPECT_EQ(Call(kDispidShowWindow, Args().Bool(true).Bool(false).Text(u"").Text(u"")), "0");
  EXPECT_FALSE(IsWindowVisible(top));
  // With three arguments the single flag means show, not activate.
  EXPECT_EQ(Call(kDispidShowWindow, Args().Bool(true).Text(u"").Text(u"auto")), "0");
  EXPECT_TRUE(IsWindowVisible(top));
  RECT r{};
  GetWindowRect(top, &r);
  // The window has been 200 wide since the last SetWindowPos, so a centred one starts 100 left of
  // the screen's middle.
  EXPECT_EQ(r.left, GetSystemMetrics(SM_CXSCREEN) / 2 - 100);
}

TEST_F(WindowMethods, ClosingFromScriptRespectsDenialUnlessForced) {
  BaseWindowHandle record = GetTopBaseWindow(top);
  record->windowFlags |= WF_DENYCLOSE;
  // The refusal is the call's own return value, and the window procedure sees no close message
  // even after pumping.
  EXPECT_EQ(Call(kDispidCloseWindow, Args().Text(u"").Number(0).Number(0)), "502");
  Pump();
  EXPECT_TRUE(IsWindow(top));
  EXPECT_EQ(g_closeRequests, 0);
  // A last argument of 1 overrides the denial. This has to come second, because it destroys the
  // window.
  EXPECT_EQ(Call(kDispidCloseWindow, Args().Text(u"").Number(0).Number(1)), "0");
  Pump();
  EXPECT_EQ(g_closeRequests, 1);
  EXPECT_FALSE(IsWindow(top));
}

TEST_F(WindowMethods, OtherContainersCountsAndUnknownMembers) {
  // An unknown container is reported as status 2 under S_OK, in the shape the member normally
  // returns: a one-element array here, a plain number for the size call below. Wrong argument
  // counts and unknown ids fail through the HRESULT instead.
  EXPECT_EQ(Call(kDispidGetWindowRect, Args().Number(77)), "[2]");
  EXPECT_EQ(Call(kDispidSetWindowSize, Args().Number(77).Number(1).Number(1)), "2");
  HRESULT hr = S_OK;
  Call(kDispidSetWindowPos, Args().Text(u"").Number(1).Number(2).Number(3), &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  Call(kDispidCloseWindow, Args().Text(u""), &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  Call(20499, Args(), &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  Call(20403, Args(), &hr);  // VYRSetWindowCursor needs its cursor
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
}

TEST_F(WindowMethods, StateSetNamesAndSelectsTheWindowSkinsStateSet) {
  auto property = [&](WORD how, const char16_t* put, HRESULT* hr) {
    Args args;
    if (put) args.Text(put);
    VARIANT r;
    VariantInit(&r);
    *hr = object->InvokeEx(kDispidStateSet, 0, how, args.Bind(), &r, nullptr, nullptr);
    // The quotes keep an empty string apart from a VARIANT that was never filled.
    std::string out = r.vt == VT_BSTR ? "'" + Bstr(r) + "'" : r.vt == VT_EMPTY ? "empty" : "other";
    VariantClear(&r);
    return out;
  };
  HRESULT hr = E_FAIL;
  SkinHandle skin = SKINCreateSkin(package::DefsCreate());
  GetTopBaseWindow(top)->skin = skin;
  EXPECT_EQ(property(DISPATCH_PROPERTYGET, nullptr, &hr), "''");
  EXPECT_EQ(hr, S_OK);
  property(DISPATCH_PROPERTYPUT, u"pressed", &hr);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(property(DISPATCH_PROPERTYGET, nullptr, &hr), "'pressed'");
  // Putting "default" brings back the reading from before any state set was chosen.
  property(DISPATCH_PROPERTYPUT, u"default", &hr);
  EXPECT_EQ(property(DISPATCH_PROPERTYGET, nullptr, &hr), "''");
  // The member is a property only, so calling it as a method finds nothing.
  property(DISPATCH_METHOD, nullptr, &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
  GetTopBaseWindow(top)->skin = SkinHandle();
}

TEST_F(WindowMethods, DrovaClassIsNullWithoutASkinAndForegroundComesToTheFront) {
  VARIANT r;
  VariantInit(&r);
  Args args;
  args.Text(u"");
  EXPECT_EQ(object->InvokeEx(kDispidGetWindowDrovaClass, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_NULL);
  // The same id and argument as above; only the property-get flag changes the outcome.
  EXPECT_EQ(object->InvokeEx(kDispidGetWindowDrovaClass, 0, DISPATCH_PROPERTYGET, args.Bind(), &r, nullptr, nullptr),
            DISP_E_TYPEMISMATCH);
  HRESULT hr = S_OK;
  Call(kDispidGetWindowDrovaClass, Args(), &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);

  // Shown without activation, so the foreground check below depends on the script call.
  ShowWindow(top, SW_SHOWNOACTIVATE);
  EXPECT_EQ(Call(kDispidSetWindowForeground, Args()), "0");
  EXPECT_EQ(GetForegroundWindow(), top);
}

}  // namespace
}  // namespace vyr::ui
