/*
 * Calls the message box methods by dispatch id, as a script would, and compares their answer
 * arrays as text. A test builds its arguments, Call binds and invokes them, and Dump flattens the
 * array, whose first element is a status: 0 for success, 2 for a handle or field that is refused.
 * A hook set before the call gets the box window and answers a modal box; for a modeless one it
 * does nothing, and the returned handle goes to the other methods.
 */
#include <gtest/gtest.h>

#include <cstdlib>

#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "script/handles.h"
#include "tests/ui/msgbox/box_test_support.h"
#include "ui/msgbox/message_box.h"
#include "ui/msgbox/script/message_box_methods.h"
#include "tests/ui/script_args.h"

namespace vyr::ui {
namespace {

// Boxes and menus here are answered by the program itself; a display must not take them over.
const bool kHeadless = [] { return setenv("VYRCC_HEADLESS", "1", 1) == 0; }();

// Arguments in script order, handed over last first.
using Args = test::ScriptArgs;

// Keeps only the low byte of each unit, which is enough for characters up to U+00FF; a null
// pointer gives an empty string.
std::string Narrow(const char16_t* text) {
  std::string out;
  for (const char16_t* p = text; p && *p; ++p) out += static_cast<char>(*p);
  return out;
}

// Joins the elements with bars, so a 0 and an object read as 0|[obj]. If second is given, it must
// be initialised; it gets its own copy of the element at index 1, which the caller has to clear.
std::string Dump(const VARIANT& v, VARIANT* second = nullptr) {
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return "not an array";
  // With these starting bounds the loop runs zero times if the array's bounds can't be read.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(v.parray, 1, &low);
  SafeArrayGetUBound(v.parray, 1, &high);
  std::string out;
  for (LONG i = low; i <= high; ++i) {
    VARIANT e;
    VariantInit(&e);
    SafeArrayGetElement(v.parray, &i, &e);
    if (i > low) out += '|';
    if (e.vt == VT_BSTR) out += Narrow(e.bstrVal);
    else if (e.vt == VT_DISPATCH) out += "[obj]";
    else if (e.vt == VT_NULL) out += "null";
    else out += std::to_string(static_cast<int64_t>(e.vt == VT_UI4 ? e.ulVal : VariantToInteger(e)));
    if (second && i == low + 1) VariantCopy(second, &e);
    VariantClear(&e);
  }
  return out;
}

using box_test::Child;

LRESULT Plain(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class Methods : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = Plain;
    wc.lpszClassName = "MessageBoxMethodsOwner";
    RegisterClassA(&wc);
    window = CreateWindowExA(0, "MessageBoxMethodsOwner", "", WS_POPUP, 0, 0, 300, 300, nullptr, nullptr, nullptr,
                             nullptr);
    object = CVYRDispatchEx::Create(u"VYRCC", window, VYRFindMemberAdapter, VYRCCUserInterfaceInvoke, 0);
  }
  void TearDown() override {
    // A hook may hold references to a finished test's locals, so it must not stay set for the next
    // test.
    SetMessageBoxShownHook(nullptr);
    object->Release();
    DestroyWindow(window);
  }
  // Returns the dumped answer, or just "hr" when the call gives anything but S_OK; the code itself
  // comes back through the hr pointer.
  std::string Call(DISPID id, Args& args, HRESULT* hr = nullptr, VARIANT* second = nullptr) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT got = object->InvokeEx(id, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr);
    if (hr) *hr = got;
    std::string out = got == S_OK ? Dump(r, second) : "hr";
    VariantClear(&r);
    return out;
  }
  // The fourteen arguments of VYRMessageBox.
  static Args Box(LONG options, const char16_t* check) {
    Args args;
    args.Text(u"").Text(u"Atender a chamada?").Text(u"").Text(u"Chamada").Number(options).Text(u"").Text(check)
        .Text(u"").Text(u"").Text(u"").Text(u"").Text(u"").Text(u"onBox").Number(42);
    return args;
  }
  HWND window = nullptr;
  CVYRDispatchEx* object = nullptr;
};

// The answer holds status, button, edit text and check state. The edit text is empty because these
// boxes have no body, and the check state is reported even when Escape closes the box with 8.
TEST_F(Methods, ModalBoxAnswersButtonEditTextAndCheckState) {
  struct Case {
    const char* what;
    bool untick;
    bool escape;
    std::string answer;
  } cases[] = {
      {"button 1, ticked", false, false, "0|6||true"},
      {"Escape, clear", true, true, "0|8||false"},
  };
  for (const Case& c : cases) {
    SetMessageBoxShownHook([&](HWND box) {
      if (c.untick) SendMessageA(Child(box, 5016), BM_CLICK, 0, 0);
      if (c.escape)
        PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0);
      else
        SendMessageA(Child(box, 5014), BM_CLICK, 0, 0);
    });
    Args args = Box(4, u"\"Sempre\",true");
    EXPECT_EQ(Call(kDispidMessageBox, args), c.answer) << c.what;
  }
}

TEST_F(Methods, ModelessBoxIsReadThroughItsHandle) {
  SetMessageBoxShownHook([](HWND) {});
  // 0x2000 makes the box modeless; together with set 1 the options are 8193, the number the info
  // call below reports.
  Args args = Box(0x2000 | 1, u"");
  VARIANT handle;
  VariantInit(&handle);
  EXPECT_EQ(Call(kDispidMessageBox, args, nullptr, &handle), "0|[obj]");
  ASSERT_EQ(handle.vt, VT_DISPATCH);

  Args info;
  info.Value(handle);
  EXPECT_EQ(Call(kDispidGetMessageBoxReturnInfo, info), "0|null|0|0|");
  Args full;
  full.Value(handle);
  // The value comes before the handler name.
  EXPECT_EQ(Call(kDispidGetMessageBoxInfo, full), "0|null|Atender a chamada?||Chamada|8193||||||||42|onBox");

  Args noImage;
  noImage.Value(handle).Text(u"noimage").Number(0);
  EXPECT_EQ(Call(kDispidSetMessageBoxInfo, noImage), "0");
  Args other;
  other.Value(handle).Text(u"Title").Number(1);
  EXPECT_EQ(Call(kDispidSetMessageBoxInfo, other), "2");
  Args yes;
  // The field name is matched without regard to case, since noimage was accepted above as well.
  yes.Value(handle).Text(u"NoImage").Number(1);
  EXPECT_EQ(Call(kDispidSetMessageBoxInfo, yes), "0");
  Args again;
  again.Value(handle);
  // The first 29 characters reach two letters into the caption, enough to show that text and
  // caption survived the change.
  EXPECT_EQ(Call(kDispidGetMessageBoxInfo, again).substr(0, 29), "0|null|Atender a chamada?||Ch");

  // Closing the box leaves the handle pointing at nothing.
  VYRHandleRef ref = VYRHandleFromVariant(handle);
  ASSERT_TRUE(ref);
  DestroyWindow(reinterpret_cast<HWND>(ref->owner));
  Args gone;
  gone.Value(handle);
  EXPECT_EQ(Call(kDispidGetMessageBoxReturnInfo, gone), "2");
  VariantClear(&handle);
}

// The quotes keep the comma inside the second item, and its true marks b, index 1 counted from
// zero. One step down reaches c, so the modal box returns 2, while the untouched modeless box
// reads 1.
TEST_F(Methods, AListBodyIsReadAsTheIndexOfItsItem) {
  auto box = [](LONG options) {
    Args args;
    args.Text(u"").Text(u"Linha").Text(u"").Text(u"").Number(options).Text(u"COMBOBOX,-2,100,0,a,\"b,true\",c")
        .Text(u"").Text(u"").Text(u"").Text(u"").Text(u"").Text(u"").Text(u"").Number(0);
    return args;
  };
  // Modal: one item down from the marked one, then OK.
  SetMessageBoxShownHook([](HWND b) {
    PostMessageA(Child(b, 5012), WM_KEYDOWN, VK_DOWN, 0);
    PostMessageA(b, WM_KEYDOWN, VK_RETURN, 0);
  });
  Args modal = box(0);
  EXPECT_EQ(Call(kDispidMessageBox, modal), "0|1|2|false");

  // Modeless: read while it is open.
  SetMessageBoxShownHook([](HWND) {});
  Args modeless = box(0x2000);
  VARIANT handle;
  VariantInit(&handle);
  EXPECT_EQ(Call(kDispidMessageBox, modeless, nullptr, &handle), "0|[obj]");
  Args info;
  info.Value(handle);
  EXPECT_EQ(Call(kDispidGetMessageBoxReturnInfo, info), "0|null|0|0|1");
  VYRHandleRef ref = VYRHandleFromVariant(handle);
  ASSERT_TRUE(ref);
  DestroyWindow(reinterpret_cast<HWND>(ref->owner));
  VariantClear(&handle);
}

TEST_F(Methods, CountsAndForeignHandles) {
  Args thirteen;
  for (int i = 0; i < 13; ++i) thirteen.Text(u"");
  HRESULT hr = S_OK;
  Call(kDispidMessageBox, thirteen, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  Args number;
  // A value that is no handle still gives S_OK with status 2 in the array; a wrong argument count
  // or an unknown id fails the call itself.
  number.Number(5);
  EXPECT_EQ(Call(kDispidGetMessageBoxInfo, number), "2");
  Args none;
  Call(20601, none, &hr);
  EXPECT_EQ(hr, DISP_E_MEMBERNOTFOUND);
}

}  // namespace
}  // namespace vyr::ui
