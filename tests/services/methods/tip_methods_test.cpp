// Tips from script: a tracking tip of the page's container shows its title, icon and text at
// the place given (or at the cursor), hides, and goes with its window when destroyed.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../net/page_document.h"
#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "script/handles.h"
#include "services/methods/tip_methods.h"

namespace {

using vyr::services::net_test::PageDocument;

// Calls the tip methods through their dispatch entry point, as a page's script would, and compares
// the answers with the state of the real tooltip window. Small helpers build the argument
// VARIANTs, Invoke consumes them, and Status takes the number out of the returned array and frees
// it. A tip's handle therefore goes into a call as a copy, while the test keeps its own until the
// end.
class Tips : public ::testing::Test {
 protected:
  VARIANT Invoke(DISPID id, std::vector<VARIANT> args, HRESULT* hr = nullptr) {
    // DISPPARAMS holds its arguments last first, so script order is turned round here. These are
    // shallow copies: strings and objects still belong to args, and only args is cleared below, or
    // each would be freed twice.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    const HRESULT r = VYRCCTipMethodsInvoke(object, id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr);
    // A caller that passes hr judges the result itself; for the others a failed call is a test
    // failure.
    if (hr) *hr = r;
    else EXPECT_EQ(r, S_OK);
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
  static VARIANT Copy(const VARIANT& v) {
    VARIANT c;
    VariantInit(&c);
    VariantCopy(&c, &v);
    return c;
  }
  // Reads element 0 and leaves result empty, so the caller can assign the next answer to the same
  // variable without a leak.
  static int32_t Status(VARIANT& result) {
    LONG index = 0;
    VARIANT item;
    VariantInit(&item);
    if (result.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetElement(result.parray, &index, &item);
    const int32_t status = VariantToInteger(item);
    VariantClear(&item);
    VariantClear(&result);
    return status;
  }
  PageDocument document;
};

TEST_F(Tips, ShowHideAndDestroy) {
  VARIANT created = Invoke(VYRCC_CREATETIP, {Number(1)});
  LONG one = 1, zero = 0;
  VARIANT status, tip;
  VariantInit(&status);
  VariantInit(&tip);
  // The answer is [status, handle]. Both elements are copied out, so the array can be cleared
  // before they are used.
  SafeArrayGetElement(created.parray, &zero, &status);
  SafeArrayGetElement(created.parray, &one, &tip);
  VariantClear(&created);
  ASSERT_EQ(VariantToInteger(status), 0);
  VYRHandleRef handle = VYRHandleFromVariant(tip);
  ASSERT_TRUE(handle);
  // Kept apart from the handle, to ask about the window after the tip is destroyed.
  HWND window = handle->owner;
  ASSERT_TRUE(IsWindow(window));

  // The word before the comma picks the icon, here 2 for "Warning", and the rest without its
  // leading space becomes the title.
  VARIANT shown = Invoke(VYRCC_SHOWTIP, {Copy(tip), Text("Warning, Disk almost full"), Text("Free some space"),
                                         Number(300), Number(200)});
  EXPECT_EQ(Status(shown), 0);
  platform::user::TooltipContent content;
  ASSERT_TRUE(platform::user::GetTooltipContent(window, &content));
  EXPECT_EQ(content.title, "Disk almost full");
  EXPECT_EQ(content.icon, 2);
  EXPECT_EQ(content.text, "Free some space");
  EXPECT_TRUE(content.balloon);
  EXPECT_TRUE(IsWindowVisible(window));

  // No comma: the whole title and no icon; -1 and -1 put the tip at the cursor.
  SetCursorPos(40, 50);
  // The optional sixth argument is the greatest width of the tip, read back below as 120.
  shown = Invoke(VYRCC_SHOWTIP, {Copy(tip), Text("Plain title"), Text("t"), Number(-1), Number(-1), Number(120)});
  EXPECT_EQ(Status(shown), 0);
  ASSERT_TRUE(platform::user::GetTooltipContent(window, &content));
  EXPECT_EQ(content.title, "Plain title");
  EXPECT_EQ(content.icon, 0);
  EXPECT_EQ(SendMessageA(window, TTM_GETMAXTIPWIDTH, 0, 0), 120);

  VARIANT hidden = Invoke(VYRCC_HIDETIP, {Copy(tip)});
  EXPECT_EQ(Status(hidden), 0);
  EXPECT_FALSE(IsWindowVisible(window));

  VARIANT destroyed = Invoke(VYRCC_DESTROYTIP, {Copy(tip)});
  EXPECT_EQ(Status(destroyed), 0);
  EXPECT_FALSE(IsWindow(window));
  // The test's copy of the handle outlives the tip, so later calls with it must answer status 2
  // and not fail.
  destroyed = Invoke(VYRCC_DESTROYTIP, {Copy(tip)});
  EXPECT_EQ(Status(destroyed), 2);
  shown = Invoke(VYRCC_SHOWTIP, {Copy(tip), Text("a"), Text("b"), Number(0), Number(0)});
  EXPECT_EQ(Status(shown), 2);
  VariantClear(&tip);
}

TEST_F(Tips, WrongHandlesAndCounts) {
  VARIANT r = Invoke(VYRCC_HIDETIP, {Number(5)});
  EXPECT_EQ(Status(r), 2);
  HRESULT hr = S_OK;
  // A wrong handle is told in the status, but a wrong count fails the call itself, so hr is asked
  // for here.
  r = Invoke(VYRCC_SHOWTIP, {Number(5), Text("a")}, &hr);
  EXPECT_EQ(hr, DISP_E_BADPARAMCOUNT);
  VariantClear(&r);
}

}  // namespace
