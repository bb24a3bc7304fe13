// Input and screen methods against the desktop's input state: cursor, buttons (swapped too),
// key states, simulated keys with the extended flag for navigation keys, screen layout, and
// HTML measuring through the page's own function, which a second measurement gets as well.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "../net/page_document.h"
#include "core/runtime/variants.h"
#include "method_call.h"
#include "platform/user/input.h"
#include "services/methods/input_methods.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;
using vyr::services::net_test::PageDocument;

// Drives the input state shared by the whole process, so it is reset before and after each test. A
// key left down or a button swap would otherwise show up in the next test.
class Input : public ::testing::Test {
 protected:
  // Which buttons "VYRGetButtonsState" says are down ("primary", "secondary", both or none).
  static std::string Buttons() {
    // Invoked by hand and not through Call, because Call turns booleans into number texts and the
    // check for VT_BOOL would be lost.
    VARIANT result;
    VariantInit(&result);
    CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    VYRCCInputMethodsInvoke(object, VYRCC_GETBUTTONSSTATE, 0, DISPATCH_METHOD, &none, &result, nullptr, nullptr);
    object->Release();
    std::string out;
    // Reads elements 1 and 2 of the answer, primary then secondary. Element 0 is not looked at
    // here.
    for (LONG i = 1; i <= 2; ++i) {
      VARIANT item;
      VariantInit(&item);
      SafeArrayGetElement(result.parray, &i, &item);
      EXPECT_EQ(item.vt, VT_BOOL);
      // The first button found down gives its own name, a second one is appended, so both down
      // read "primary+secondary".
      if (item.boolVal) out += out.empty() ? (i == 1 ? "primary" : "secondary") : "+secondary";
      VariantClear(&item);
    }
    // Clearing the result frees the array, so the elements had to be read before this.
    VariantClear(&result);
    return out.empty() ? "none" : out;
  }
  void SetUp() override { platform::user::ResetInput(); }
  void TearDown() override { platform::user::ResetInput(); }
};

TEST_F(Input, CursorButtonsAndKeys) {
  SetCursorPos(120, 45);
  // Anything that is no container gives screen coordinates.
  EXPECT_EQ(Call(VYRCC_GETCURSORPOS, {N(0)}), (Answer{"0", "120", "45"}));
  platform::user::SetKeyDown(VK_LBUTTON, true);
  EXPECT_EQ(Buttons(), "primary");
  // Swapped buttons: the right one is the primary.
  platform::user::SetMouseButtonsSwapped(true);
  // The left key is still down from the step above. Only the swap changed, which moves the same
  // key from the first flag to the second.
  EXPECT_EQ(Buttons(), "secondary");
  // The left key is let go first, otherwise both flags would be set and the text would be
  // "primary+secondary".
  platform::user::SetKeyDown(VK_LBUTTON, false);
  platform::user::SetKeyDown(VK_RBUTTON, true);
  EXPECT_EQ(Buttons(), "primary");
  // 0x8000 as a signed 16-bit value is -32768, so the expected text is "status:-32768". The cast
  // matters, as 32768 would not match.
  EXPECT_EQ(Call(VYRCC_GETKEYSTATE, {N(VK_RBUTTON)}), (Answer{"status:" + std::to_string(static_cast<int16_t>(0x8000))}));  // down, read before
  // Only the shape is checked for the released key: one element, whatever its value.
  EXPECT_EQ(Call(VYRCC_GETKEYSTATE, {N(VK_LBUTTON)}).size(), 1u);
  // Throws away events recorded so far, so that the count of three below covers just the simulated
  // keys.
  platform::user::TakeKeyEvents();
  EXPECT_EQ(Call(VYRCC_SIMULATEKEYBOARDEVENT, {N(VK_LEFT), N(0)}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_SIMULATEKEYBOARDEVENT, {N(VK_LEFT), N(1)}), (Answer{"status:0"}));
  EXPECT_EQ(Call(VYRCC_SIMULATEKEYBOARDEVENT, {N('A'), N(0x10000)}), (Answer{"status:0"}));  // only 16 bits count
  const std::vector<platform::user::KeyEventRecord> events = platform::user::TakeKeyEvents();
  // Asserted rather than expected, since the lines below index the events and must not run on a
  // shorter list.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[0].flags, KEYEVENTF_EXTENDEDKEY);
  EXPECT_EQ(events[1].flags, KEYEVENTF_EXTENDEDKEY | KEYEVENTF_KEYUP);
  // 0x10000 cut to its low 16 bits is 0, which means key down. 'A' is no navigation key, so the
  // extended flag is missing as well.
  EXPECT_EQ(events[2].flags, 0u);
  EXPECT_EQ(events[2].virtualKey, 'A');
  EXPECT_EQ(events[0].scanCode, MapVirtualKeyA(VK_LEFT, MAPVK_VK_TO_VSC));
}

TEST_F(Input, ScreenScrollBarsAndInputTime) {
  // The size is asked from the system and not written down, so the test holds for whatever screen
  // the desktop reports.
  const std::string w = std::to_string(GetSystemMetrics(SM_CXSCREEN)), h = std::to_string(GetSystemMetrics(SM_CYSCREEN));
  // Fourteen elements: the status 0, a 1, then the same four numbers 0, 0, width, height three
  // times over.
  EXPECT_EQ(Call(VYRCC_GETSCREENINFO, {}), (Answer{"0", "1", "0", "0", w, h, "0", "0", w, h, "0", "0", w, h}));
  EXPECT_EQ(Call(VYRCC_GETSYSTEMSCROLLINFO, {}), (Answer{"0", "17", "17", "17", "17"}));
  EXPECT_EQ(Call(VYRCC_GETLASTINPUTTICKCOUNT, {}), (Answer{"503"}));
  // Call puts "!" before the HRESULT of a refused call, so a wrong argument count can't be
  // mistaken for a status inside an answer.
  const std::string badCount = std::to_string(DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(VYRCC_GETCURSORPOS, {}), (Answer{"!", badCount}));
  EXPECT_EQ(Call(VYRCC_SIMULATEKEYBOARDEVENT, {N(1)}), (Answer{"!", badCount}));
  EXPECT_EQ(Call(VYRCC_CALCULATEHTMLTEXTEXTENTS, {T("x")}), (Answer{"!", badCount}));
}

TEST(HTMLTextExtents, ThePagesFunctionMeasuresEveryCallInTurn) {
  PageDocument document;
  // Returns the answer's elements joined by commas: the status alone when it failed, or status,
  // width and height.
  auto measure = [&document](const std::string& html, const std::string& face) {
    std::vector<VARIANT> values(3);
    // DISPPARAMS holds arguments last first. Script order is HTML, font face, width 200, so the
    // width goes to index 0 and the HTML to index 2.
    VariantFromLong(&values[0], 200);
    VariantFromString(&values[1], face.c_str());
    VariantFromString(&values[2], html.c_str());
    DISPPARAMS params{values.data(), nullptr, 3, 0};
    VARIANT result;
    VariantInit(&result);
    CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    EXPECT_EQ(VYRCCInputMethodsInvoke(object, VYRCC_CALCULATEHTMLTEXTEXTENTS, 0, DISPATCH_METHOD, &params, &result,
                                      nullptr, nullptr),
              S_OK);
    object->Release();
    for (VARIANT& v : values) VariantClear(&v);
    std::string out;
    // Starting at -1 keeps the loop below from running if no upper bound is delivered.
    LONG high = -1;
    SafeArrayGetUBound(result.parray, 1, &high);
    for (LONG i = 0; i <= high; ++i) {
      VARIANT item;
      VariantInit(&item);
      SafeArrayGetElement(result.parray, &i, &item);
      out += (i ? "," : "") + std::to_string(VariantToInteger(item));
      VariantClear(&item);
    }
    VariantClear(&result);
    return out;
  };
  // Without the page's measuring function there is nothing to answer.
  EXPECT_EQ(measure("<b>x</b>", ""), "2");
  document.Run(u"var seen = []; function VYRCC59877CC3064B4bf9BCFB725899B35512_VYRCalculateTextRect(h, f, w) {"
               u"  seen.push(f + '/' + w); return (h.length * 7) + ', ' + 16; }");
  // "<b>hello</b>" has 12 characters, so 12 * 7 = 84, after the status 0 and before the fixed
  // height 16.
  EXPECT_EQ(measure("<b>hello</b>", ""), "0,84,16");
  // A second measurement is not held up by the first.
  EXPECT_EQ(measure("ab", "Arial"), "0,14,16");
  const std::u16string seen = document.Run(u"seen.join('|')");
  // The empty face of the first call reached the page as "Segoe UI", while a given face is passed
  // on as it is.
  EXPECT_EQ(seen, u"Segoe UI/200|Arial/200");
  // Declaring the function again replaces the first one. A text without a comma can't be split
  // into width and height, so just the status 2 comes back.
  document.Run(u"function VYRCC59877CC3064B4bf9BCFB725899B35512_VYRCalculateTextRect() { return 'no comma'; }");
  EXPECT_EQ(measure("x", ""), "2");
}

}  // namespace

namespace {

// The image hooks are set for the whole process. The test starts by emptying them, puts its own
// in, and empties them again at the end.
TEST(ImageMethods, TheDrawingLayerMeasuresScalesAndCaptures) {
  PageDocument document;
  // Static so that the hook lambdas can write to it without a capture. Its content outlives one
  // run of the test, hence the clear.
  static std::string seen;
  seen.clear();
  auto call = [&document](DISPID id, std::vector<VARIANT> args) {
    // A shallow copy in reverse order: both vectors point at the same strings. Only args is
    // cleared after the call, as clearing both would free each string twice.
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VARIANT result;
    VariantInit(&result);
    CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRCC", document.window, nullptr, nullptr, 0);
    EXPECT_EQ(VYRCCInputMethodsInvoke(object, id, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr), S_OK);
    object->Release();
    for (VARIANT& v : args) VariantClear(&v);
    std::string out;
    // Two shapes of answer are told apart: a plain VT_I4 becomes "status:N", an array becomes its
    // elements joined by commas.
    if (result.vt == VT_I4) out = "status:" + std::to_string(result.lVal);
    LONG high = -1;
    if (result.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetUBound(result.parray, 1, &high);
    for (LONG i = 0; i <= high; ++i) {
      VARIANT item;
      VariantInit(&item);
      SafeArrayGetElement(result.parray, &i, &item);
      out += (i ? "," : "") + std::to_string(VariantToInteger(item));
      VariantClear(&item);
    }
    VariantClear(&result);
    return out;
  };
  auto text = [](const char* t) {
    VARIANT v;
    VariantFromString(&v, t);
    return v;
  };
  auto number = [](long n) {
    VARIANT v;
    VariantFromLong(&v, n);
    return v;
  };
  // Without a drawing layer: nothing to measure, scale or capture with.
  VYRCCSetImageHooks({});
  EXPECT_EQ(call(VYRCC_CALCULATETEXTEXTENTS, {text("abc"), text("0,0,100,20"), number(0)}), "2");
  // Resizing answers a plain status, while measuring and the screenshot answer arrays, so the
  // "status:" prefix appears only here.
  EXPECT_EQ(call(VYRCC_RESIZEIMAGE, {text("C:\\a.png"), text("C:\\b.png"), number(10), number(10), number(0)}),
            "status:2");
  EXPECT_EQ(call(VYRCC_TAKESCREENSHOT, {text("C:\\s.bmp")}), "303");
  VYRCCImageHooks hooks;
  hooks.measureText = [](HWND, const std::string& t, const std::string& r, uint32_t flags, int* w, int* h) {
    seen = t + "|" + r + "|" + std::to_string(flags);
    *w = 7 * static_cast<int>(t.size());
    *h = 16;
    return true;
  };
  hooks.resizeImage = [](const std::string& s, const std::string& d, int w, int h, bool keep) {
    seen = s + ">" + d + ":" + std::to_string(w) + "x" + std::to_string(h) + (keep ? " keep" : "");
    return true;
  };
  hooks.takeScreenshot = [](const std::string& path) { return path.find("fail") == std::string::npos ? 0 : 2; };
  VYRCCSetImageHooks(hooks);
  // The hook reports 7 per character: "abc" gives 21, with height 16.
  EXPECT_EQ(call(VYRCC_CALCULATETEXTEXTENTS, {text("abc"), text("0,0,100,20"), number(0x10)}), "0,21,16");
  // Script passed 0x10, which is 16, and the hook saw 19. The method itself adds the bits 1 and 2
  // to the flags.
  EXPECT_EQ(seen, "abc|0,0,100,20|19");
  EXPECT_EQ(call(VYRCC_RESIZEIMAGE, {text("C:\\a.png"), text("C:\\b.png"), number(64), number(0), number(1)}),
            "status:0");
  // A height of 0 is passed to the hook unchanged, and the last argument 1 arrives as keep being
  // true.
  EXPECT_EQ(seen, "C:\\a.png>C:\\b.png:64x0 keep");
  // The hook would answer true for anything, so the 2 comes from the method refusing the empty
  // source path.
  EXPECT_EQ(call(VYRCC_RESIZEIMAGE, {text(""), text("C:\\b.png"), number(64), number(64), number(0)}), "status:2");
  EXPECT_EQ(call(VYRCC_TAKESCREENSHOT, {text("C:\\shot.bmp")}), "0");
  // The hook's own code is handed through to script as the array's single element.
  EXPECT_EQ(call(VYRCC_TAKESCREENSHOT, {text("C:\\fail.bmp")}), "2");
  VYRCCSetImageHooks({});
}

}  // namespace
