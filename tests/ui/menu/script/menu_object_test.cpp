// "VYRMenu" as script uses it: made with new in its forms, filled with command, script and
// separator items at the end or at a position, tracked and answered by synthetic input, and
// refused with every member once destroyed.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "script/member_table.h"
#include "ui/menu/menu_window.h"
#include "ui/menu/script/menu_object.h"
#include "tests/ui/script_args.h"

namespace vyr::ui {
namespace {

using Args = test::ScriptArgs;

// Writes an array result as "[0,3]" and any other result as a plain integer, so a test can tell
// the two shapes apart.
std::string Dump(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return std::to_string(VariantToInteger(v));
  // With these starting bounds the loop doesn't run if the bounds can't be read, and the text is
  // "[]".
  LONG low = 0, high = -1;
  SafeArrayGetLBound(v.parray, 1, &low);
  SafeArrayGetUBound(v.parray, 1, &high);
  std::string out = "[";
  for (LONG i = low; i <= high; ++i) {
    VARIANT e;
    VariantInit(&e);
    // SafeArrayGetElement hands out a copy, so each element is cleared on its own.
    SafeArrayGetElement(v.parray, &i, &e);
    out += (i > low ? "," : "") + std::to_string(VariantToInteger(e));
    VariantClear(&e);
  }
  return out + "]";
}

LPARAM Center(VMENUWINDOW* m, int index) {
  const RECT r = MenuItemRect(m, index);
  return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Drives one menu at a time, made from a class object with no window behind it. Results and
// failures come back as strings, so each expectation is one comparison.
class MenuObject : public ::testing::Test {
 protected:
  void SetUp() override {
    cls = CVYRDispatchEx::Create(u"VYRMenu", nullptr, VYRFindMemberAdapter, VYRMenuInvoke, 0);
  }
  void TearDown() override {
    SetMenuShownHook(nullptr);
    if (menu) menu->Release();
    cls->Release();
  }
  // A bare `Args()` is a temporary and needs this overload, while a chained call such as
  // `Args().Text(...)` yields an lvalue and takes the other. Inside, `args` is a named lvalue, so
  // the call goes to the other overload and not back here.
  HRESULT Make(Args&& args) { return Make(args); }
  HRESULT Make(Args& args) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = cls->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, args.Bind(), &r, nullptr, nullptr);
    // The previous menu is released only once a new one has been made; a refused construction
    // leaves `menu` as it was.
    if (hr == S_OK && r.vt == VT_DISPATCH) {
      if (menu) menu->Release();
      menu = VariantToVYRDispatchEx(r);
    }
    VariantClear(&r);
    return hr;
  }
  std::string Call(DISPID id, Args&& args, WORD how = DISPATCH_METHOD) { return Call(id, args, how); }
  std::string Call(DISPID id, Args& args, WORD how = DISPATCH_METHOD) {
    VARIANT r;
    VariantInit(&r);
    // `how` is passed through so that a test can also reach a method as a property.
    const HRESULT hr = menu->InvokeEx(id, 0, how, args.Bind(), &r, nullptr, nullptr);
    std::string out = hr == S_OK ? Dump(r) : "hr " + std::to_string(static_cast<uint32_t>(hr));
    VariantClear(&r);
    return out;
  }
  // Tracks the menu; the input runs once the menu window is shown.
  std::string Track(std::function<void(HWND, VMENUWINDOW*)> input, Args&& args) { return Track(std::move(input), args); }
  std::string Track(std::function<void(HWND, VMENUWINDOW*)> input, Args& args) {
    // The hook must be in place before the call, which returns only with the tracking's answer. It
    // stays set until the next Track or TearDown.
    SetMenuShownHook(std::move(input));
    return Call(kMenuTrack, args);
  }

  CVYRDispatchEx* cls = nullptr;
  // Owns one reference, replaced by Make and released in TearDown.
  CVYRDispatchEx* menu = nullptr;
};

// Has the same form as a failed Call: DISP_E_BADPARAMCOUNT, 0x8002000E, becomes "hr 2147614734".
const std::string kBadCount = "hr " + std::to_string(static_cast<uint32_t>(DISP_E_BADPARAMCOUNT));
const std::string kNotFound = "hr " + std::to_string(static_cast<uint32_t>(DISP_E_MEMBERNOTFOUND));

TEST_F(MenuObject, IsMadeInItsFormsOnly) {
  // None and three arguments are refused; five and one are accepted below.
  EXPECT_EQ(Make(Args()), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Make(Args().Text(u"a").Text(u"").Number(1)), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Make(Args().Text(u"main").Text(u"").Number(-1).Number(-1).Text(u"shadow")), S_OK);
  ASSERT_NE(menu, nullptr);
  EXPECT_EQ(menu->success.load(), 1);
  EXPECT_EQ(Make(Args().Text(u"main")), S_OK);
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"x")), kBadCount);
  EXPECT_EQ(Call(kMenuAppendSeparator, Args().Number(1).Number(2)), kBadCount);
  EXPECT_EQ(Call(kMenuInsertSeparator, Args()), kBadCount);
  EXPECT_EQ(Call(kMenuReset, Args().Number(1)), kBadCount);
  EXPECT_EQ(Call(7, Args()), kNotFound);  // named, without behaviour
  // The arguments would suit a method call, so it is the property get that is refused, and as an
  // unknown member, not a bad count.
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"x").Number(1), DISPATCH_PROPERTYGET), kNotFound);
}

TEST_F(MenuObject, ItemsAreAddedWhereAskedAndTrackingAnswersTheChosenCommand) {
  ASSERT_EQ(Make(Args().Text(u"main")), S_OK);
  // Adding a command item answers with its own number, while a separator answers 0.
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"Atender").Number(7)), "7");
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"Transferir").Number(8).Text(u"tag").Text(u"disabled")), "8");
  EXPECT_EQ(Call(kMenuAppendSeparator, Args()), "0");
  const std::string scripted = Call(kMenuAppendScript, Args().Text(u"Gravar").Text(u"record()"));
  EXPECT_GE(std::stoi(scripted), 65536);  // clear of the numbers the page gives its items
  // The last argument is the position: 0 puts the item first and moves the others down by one.
  EXPECT_EQ(Call(kMenuInsertString, Args().Text(u"Primeiro").Number(3).Number(0)), "3");

  // Items now: Primeiro (3), Atender (7), Transferir (8, disabled), separator, Gravar.
  auto click = [](int index) {
    return [index](HWND w, VMENUWINDOW* m) {
      PostMessageA(w, WM_MOUSEMOVE, 0, Center(m, index));
      PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, Center(m, index));
      PostMessageA(w, WM_LBUTTONUP, 0, Center(m, index));
      // A click on a disabled item leaves the menu open, so Escape is needed to end that tracking.
      PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
    };
  };
  // Index 2 is the disabled Transferir, so no command is chosen and the second element is -1.
  EXPECT_EQ(Track(click(2), Args().Text(u"visible")), "[0,-1]");
  EXPECT_EQ(Track(click(0), Args()), "[0,3]");
  // Presses are held off for a moment after a command ran; keys are not.
  auto keys = [](HWND w, VMENUWINDOW*) {
    // Down steps over the disabled item and the separator: the three presses reach Primeiro,
    // Atender and then Gravar.
    for (int i = 0; i < 3; ++i) PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
  };
  EXPECT_EQ(Track(keys, Args().Number(100).Number(100).Number(0).Number(0).Text(u"visible")), "[0," + scripted + "]");
  EXPECT_EQ(Track(click(1), Args().Number(1).Number(2).Number(3).Number(4).Number(5).Number(6).Number(7)), kBadCount);

  EXPECT_EQ(Call(kMenuReset, Args()), "0");
  // The reset removed the items, so index 0 no longer gives 3 and the answer is -1.
  EXPECT_EQ(Track(click(0), Args()), "[0,-1]");
}

// The fixture still holds its reference after kMenuDestroy, so the object can be called. The calls
// succeed as such and answer 2 in place of a result, a second destroy included.
TEST_F(MenuObject, ADestroyedMenuAnswersTwo) {
  ASSERT_EQ(Make(Args().Text(u"main")), S_OK);
  EXPECT_EQ(Call(kMenuDestroy, Args()), "0");
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"Atender").Number(7)), "2");
  EXPECT_EQ(Call(kMenuTrack, Args()), "2");
  EXPECT_EQ(Call(kMenuDestroy, Args()), "2");
}

}  // namespace
}  // namespace vyr::ui
