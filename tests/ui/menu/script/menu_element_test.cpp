// A menu tracked for a page element: the element's "oncontextmenu" handler hears every menu
// event (its name first, then its arguments) instead of the page's own script, answers the
// tracking events with action codes and a callback item with the submenu to open.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/html/document/dom.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "script/member_table.h"
#include "ui/menu/menu_window.h"
#include "ui/menu/script/menu_object.h"
#include "ui/window/container_window.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"
#include "tests/ui/script_args.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

// Serves both the top window and the host child, which are created from one class. WM_NCDESTROY is
// the last message a window gets, so its window param stays available to all messages before that
// one.
LRESULT TopProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

// The element's handler writes down what it hears (an object as "object") and answers an
// event with the value kept for its name in `answers`.
constexpr const char kPage[] =
    "<body><div id='anchor'>x</div><script>"
    "var heard = [];"
    "var answers = {};"
    "document.getElementById('anchor').attachEvent('oncontextmenu', function() {"
    "  var a = event.getAttribute('VYREventData');"
    "  var parts = [];"
    "  for (var i = 0; i < a.length; ++i) {"
    "    var t = typeof a[i];"
    "    parts.push(t == 'string' || t == 'number' || t == 'boolean' ? String(a[i]) : 'object');"
    "  }"
    "  heard.push(parts.join(','));"
    "  if (answers[a[0]] !== undefined) event.setAttribute('VYRReturnValue', answers[a[0]]);"
    "});"
    "</script></body>";

using Args = test::ScriptArgs;

using test::TrackingAnswer;

// Gives the midpoint of the item's rectangle, packed as a mouse message's lParam. A rectangle
// running 10 to 30 across and 40 to 60 down gives x 20 and y 50. The tests call it from the shown
// hook, when the menu window exists.
LPARAM Center(VMENUWINDOW* m, int index) {
  const RECT r = MenuItemRect(m, index);
  return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Sets up two listeners so a test can tell who was told about a menu: the page's event sink fills
// `pageHeard`, and the element's script handler fills the script variable `heard`. The menus are
// made from a class object bound to the host window, a child of the top window.
class MenuElement : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::ResetInput();
    VYRMenuRegisterScriptClass();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TopProc;
    wc.lpszClassName = "MenuElementTop";
    // The class outlives a single test, so from the second test on this registration fails. The
    // result is left unchecked because the first registration still serves.
    RegisterClassA(&wc);
    top = CreateWindowExA(0, "MenuElementTop", "", WS_POPUP | WS_VISIBLE, 400, 400, 300, 200, nullptr, nullptr,
                          nullptr, nullptr);
    CreateWindowAliveEvent(top, SkinHandle(), "menus", 0);
    // For a WS_CHILD window the menu parameter carries the control id, which is how the host gets
    // the browser host's id.
    host = CreateWindowExA(0, "MenuElementTop", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, top,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserHostControlId)), nullptr, nullptr);
    SubclassWithWindowParam(host, ContainerChildWindowProc);
    // Keeps the event's name and drops its arguments. The answer is 8193 for any event, and with
    // it the trackings below run through to VYROnAfterTrackMenu. The lambda holds `this`, so
    // TearDown has to remove the sink before the fixture goes.
    SetWindowEventSink([this](HWND, const char* event, const std::vector<WindowEventArg>&, DWORD) {
      pageHeard.push_back(event);
      return 8193;
    });
    doc = Document::Parse(kPage, "file:///menu.html");
    // The script must run before any tracking: it defines `heard` and `answers`, which Heard and
    // Run rely on, and attaches the handler.
    ASSERT_EQ(doc->RunScripts(), 0);
    element = doc->ElementObject(doc->GetElementById("anchor"));
    cls = CVYRDispatchEx::Create(u"VYRMenu", host, VYRFindMemberAdapter, VYRMenuInvoke, 0);
  }
  // The hooks go first because the shown hook still refers to locals of a test body that has
  // already ended. The element is released before its document is dropped.
  void TearDown() override {
    SetMenuShownHook(nullptr);
    SetMenuContextHook(nullptr);
    SetMenuCallbackHook(nullptr);
    SetMenuElementEventHook(nullptr);
    SetWindowEventSink(nullptr);
    for (CVYRDispatchEx* m : menus) m->Release();
    cls->Release();
    if (element) element->Release();
    doc.reset();
    if (IsWindow(top)) DestroyWindow(top);
    // Drains what is still posted, so that a leftover key or click doesn't stay in the thread's
    // queue for the next test.
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // Constructs a menu the way script's `new` does, through DISPID_VALUE with DISPATCH_CONSTRUCT.
  // The pointer is used after the variant is cleared and is released once in TearDown, so it must
  // carry a reference of its own.
  CVYRDispatchEx* Make() {
    Args args;
    args.Text(u"main");
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(cls->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, args.Bind(), &r, nullptr, nullptr), S_OK);
    menus.push_back(VariantToVYRDispatchEx(r));
    VariantClear(&r);
    return menus.back();
  }
  // Folds both outcomes into one string to compare: the answer on S_OK, otherwise "hr " and the
  // HRESULT as an unsigned number. The variant is cleared only after the text has been built from
  // it.
  static std::string Call(CVYRDispatchEx* menu, DISPID id, Args& args) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = menu->InvokeEx(id, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr);
    std::string out = hr == S_OK ? TrackingAnswer(r) : "hr " + std::to_string(static_cast<uint32_t>(hr));
    VariantClear(&r);
    return out;
  }
  // Tracks at (100, 100) for the element (or, without it, as the page does); the input runs
  // once each menu window is shown.
  std::string Track(CVYRDispatchEx* menu, bool forElement, std::function<void(HWND, VMENUWINDOW*)> input) {
    // The tracking call returns with the final answer, so input can't be given after it. The hook
    // posts it while the menu is up, and runs again for a submenu's window.
    SetMenuShownHook([input](HWND w, VMENUWINDOW* m) { input(w, m); });
    if (!forElement) return Call(menu, kMenuTrack, Args().Text(u"visible"));
    // The element travels as the third argument, after the position. The short form above passes
    // neither.
    return Call(menu, kMenuTrack, Args().Number(100).Number(100).Object(element).Number(0).Text(u"visible"));
  }
  // Returns the handler's log and empties it, so each call covers only what was heard since the
  // last one. It needs a live `doc`.
  std::vector<std::string> Heard() {
    VARIANT r;
    VariantInit(&r);
    doc->Engine()->ExecScript(u"heard.join('|')", u"", &r);
    std::vector<std::string> out;
    std::string all = r.vt == VT_BSTR && r.bstrVal ? platform::html::Utf16ToUtf8(r.bstrVal) : "";
    VariantClear(&r);
    // Splits at the bars: "a,1|b,2" has its bar at 3, giving "a,1", then the search resumes at 4
    // and the rest, "b,2", ends the loop. An empty log skips the loop and gives no entries, not
    // one empty entry.
    for (size_t at = 0; !all.empty();) {
      const size_t bar = all.find('|', at);
      out.push_back(all.substr(at, bar == std::string::npos ? std::string::npos : bar - at));
      if (bar == std::string::npos) break;
      at = bar + 1;
    }
    // The handler looks `heard` up by name on each event, so later entries land in the new array.
    doc->Engine()->ExecScript(u"heard = []", u"", &r);
    VariantClear(&r);
    return out;
  }
  void Run(const char16_t* code) {
    VARIANT r;
    VariantInit(&r);
    doc->Engine()->ExecScript(code, u"", &r);
    VariantClear(&r);
  }

  HWND top = nullptr;
  HWND host = nullptr;
  std::unique_ptr<Document> doc;
  IDispatchEx* element = nullptr;
  CVYRDispatchEx* cls = nullptr;
  // Holds one reference for each menu made, released in TearDown.
  std::vector<CVYRDispatchEx*> menus;
  // Not emptied between trackings, so an expectation on it covers the whole test so far.
  std::vector<std::string> pageHeard;
};

TEST_F(MenuElement, TheElementHearsTheMenuInsteadOfThePageAndMayCancelIt) {
  CVYRDispatchEx* menu = Make();
  Call(menu, kMenuAppendString, Args().Text(u"Atender").Number(7).Text(u"answer").Text(u""));
  Call(menu, kMenuAppendString, Args().Text(u"Transferir").Number(8));
  VMENUWINDOW* shown = nullptr;
  // The right button on an item, then the item chosen.
  EXPECT_EQ(Track(menu, true,
                  [&](HWND w, VMENUWINDOW* m) {
                    shown = m;
                    // The right press reports the item under it without ending the tracking. The
                    // Down key then selects the first item and Return chooses it, hence the answer
                    // 7.
                    PostMessageA(w, WM_RBUTTONDOWN, MK_RBUTTON, Center(m, 0));
                    PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
                    PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
                  }),
            "7");
  ASSERT_NE(shown, nullptr);
  const RECT r = shown->rect;
  const std::string align = std::to_string(shown->alignment);
  // An empty place between or after commas is an empty string argument:
  // "VYROnBeforeTrackMenu,-1,0," carries -1, 0 and "". Position, size and alignment come from the
  // menu window itself, so the expectation doesn't depend on how large the items are laid out.
  EXPECT_EQ(Heard(), (std::vector<std::string>{
                         "VYROnBeforeTrackMenu,-1,0,",
                         "VYROnQueryMenuClass,object,main",
                         "VYROnTrackMenu,-1," + std::to_string(r.left) + "," + std::to_string(r.top) + ",100,100," +
                             std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + ",false," +
                             align + ",",
                         "VYROnMenuContextMenu,7,answer",
                         "VYROnAfterTrackMenu,7,,4," + align + ",answer",
                     }));
  EXPECT_TRUE(pageHeard.empty());

  // The menu keeps its element: a later tracking without one still reports to it, and the
  // element's answers are action codes.
  for (const char16_t* cancel : {u"VYROnBeforeTrackMenu", u"VYROnTrackMenu"}) {
    // `answers` is replaced in each round so that only one event cancels at a time; the first
    // round's cancel would otherwise stop the second before VYROnTrackMenu.
    Run((u"answers = {}; answers." + std::u16string(cancel) + u" = 8194;").c_str());
    bool opened = false;
    EXPECT_EQ(Track(menu, false,
                    [&](HWND w, VMENUWINDOW*) {
                      opened = true;
                      // Only reached if the cancel fails to work: Escape then closes the menu, so
                      // the test can fail on `opened` and not wait for input.
                      PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
                    }),
              "-1");
    EXPECT_FALSE(opened);
    const std::vector<std::string> heard = Heard();
    ASSERT_FALSE(heard.empty());
    // The cancelled event is the last one heard, so not even VYROnAfterTrackMenu follows a cancel.
    EXPECT_EQ(heard.back().substr(0, heard.back().find(',')), platform::html::Utf16ToUtf8(cancel));
  }
  EXPECT_TRUE(pageHeard.empty());
}

TEST_F(MenuElement, ACallbackItemAsksTheElementForItsSubmenu) {
  CVYRDispatchEx* sub = Make();
  Call(sub, kMenuAppendString, Args().Text(u"Gravar").Number(20));
  CVYRDispatchEx* menu = Make();
  Call(menu, kMenuAppendString, Args().Text(u"Dinamico").Number(30).Text(u"dyn").Text(u"callback"));
  VARIANT v;
  VariantFromDispatch(&v, sub);
  // Makes the submenu reachable from script under the name `sub`, so that the handler's answer can
  // be the object itself.
  doc->Engine()->SetGlobal(u"sub", v);
  VariantClear(&v);
  Run(u"answers.VYROnCallbackMenu = sub;");
  VMENUWINDOW* root = nullptr;
  VMENUWINDOW* opened = nullptr;
  EXPECT_EQ(Track(menu, true,
                  [&](HWND w, VMENUWINDOW* m) {
                    // One hook serves both windows. The first call is the root menu, where Down
                    // selects the callback item and Right opens its submenu; the second is that
                    // submenu, where Down and Return choose item 20.
                    if (!root) {
                      root = m;
                      PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
                      PostMessageA(w, WM_KEYDOWN, VK_RIGHT, 0);
                      return;
                    }
                    opened = m;
                    PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
                    PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
                  }),
            "20");
  ASSERT_NE(opened, nullptr);
  const std::vector<std::string> heard = Heard();
  ASSERT_GE(heard.size(), 4u);
  // Index 3 follows the before, class and track events of the root menu.
  EXPECT_EQ(heard[3], "VYROnCallbackMenu,object,30,dyn");
  // Cuts at the second comma to keep the name and the chosen number. The root reports 20, the
  // submenu's command, not its own item 30.
  EXPECT_EQ(heard.back().substr(0, heard.back().find(',', heard.back().find(',') + 1)), "VYROnAfterTrackMenu,20");
  // The submenu was opened without an element: its own tracking is the page's to hear.
  EXPECT_EQ(pageHeard, (std::vector<std::string>{"VYROnBeforeTrackMenu", "VYROnQueryMenuClass", "VYROnTrackMenu",
                                                  "VYROnAfterTrackMenu"}));
}

TEST_F(MenuElement, AnObjectThatIsNoElementLeavesTheEventsWithThePage) {
  // A second menu stands in the element's place: a valid script object, but not a page element.
  CVYRDispatchEx* other = Make();
  CVYRDispatchEx* menu = Make();
  Call(menu, kMenuAppendString, Args().Text(u"Atender").Number(7));
  SetMenuShownHook([](HWND w, VMENUWINDOW*) { PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0); });
  EXPECT_EQ(Call(menu, kMenuTrack, Args().Number(100).Number(100).Object(other).Number(0).Text(u"visible")), "-1");
  EXPECT_TRUE(Heard().empty());
  EXPECT_EQ(pageHeard, (std::vector<std::string>{"VYROnBeforeTrackMenu", "VYROnQueryMenuClass", "VYROnTrackMenu",
                                                  "VYROnAfterTrackMenu"}));
}

TEST_F(MenuElement, AMenuWhoseElementsPageIsGoneStillTracksAndTellsNobody) {
  CVYRDispatchEx* menu = Make();
  Call(menu, kMenuAppendString, Args().Text(u"Atender").Number(7));
  EXPECT_EQ(Track(menu, true, [](HWND w, VMENUWINDOW*) { PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0); }), "-1");
  // Four events show that the element was attached and answering. Reading them must come before
  // the reset, since Heard runs script in the document.
  EXPECT_EQ(Heard().size(), 4u);
  doc.reset();
  // The menu still remembers its element, so the events don't fall back to the page, and the
  // choice is answered as usual.
  EXPECT_EQ(Track(menu, false,
                  [](HWND w, VMENUWINDOW*) {
                    PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
                    PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
                  }),
            "7");
  EXPECT_TRUE(pageHeard.empty());
}

}  // namespace
}  // namespace vyr::ui
