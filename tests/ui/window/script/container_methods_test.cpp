// The container members of the user-interface group on real container windows with pages:
// they find the caller's, the main, the base and the top container, measure, show, enable and
// point at containers, switch their users' input off and on, and run script in their pages.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "host/container.h"
#include "platform/html/document/dom.h"
#include "script/dispatch_ex.h"
#include "script/member_table.h"
#include "script/values.h"
#include "tests/host/host_fixture.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/container_window.h"
#include "ui/window/script/container_methods.h"
#include "ui/window/script/container_windows.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

using vyr::host::BrowserContainer;

// `seen` is the page's log: tests push to it through the members and read it back with Eval. It
// starts empty, so joining it gives "".
const char kPage[] =
    "<html><head><title>Page</title><script>var seen = [];</script></head><body>page</body></html>";

// The container objects made here serve only to carry their window as owner, so any member call on
// them is refused.
HRESULT NoMembers(CVYRDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  return DISP_E_MEMBERNOTFOUND;
}

// Script arguments in script order.
struct Args {
  // Held in reverse, because DISPPARAMS expects the last argument first.
  std::vector<VARIANT> values;
  DISPPARAMS params{};
  // The variants belong to this struct. Copying an Args would clear the same strings and
  // references twice, so it is passed by reference only.
  ~Args() {
    for (VARIANT& v : values) VariantClear(&v);
  }
  // Takes over what `v` holds and puts it in front: Text(u"x") followed by Number(17) leaves 17 at
  // index 0 and the text at index 1.
  Args& Add(const VARIANT& v) {
    values.insert(values.begin(), v);
    return *this;
  }
  Args& Text(const char16_t* text) {
    VARIANT v;
    VariantFromWideString(&v, text);
    return Add(v);
  }
  Args& Number(LONG n) {
    VARIANT v;
    VariantFromLong(&v, n);
    return Add(v);
  }
  Args& Bool(bool b) {
    VARIANT v;
    VariantFromBool(&v, b);
    return Add(v);
  }
  // The script object of the container on `host`.
  Args& Container(HWND host) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    // The new object's single reference moves into the variant and is released by the destructor.
    v.pdispVal = CVYRDispatchEx::Create(u"VYRIBC", host, VYRFindMemberAdapter, &NoMembers, 0);
    return Add(v);
  }
  // The pointer leads into the vector's storage, so another Add makes it stale. Call binds just
  // before it invokes.
  DISPPARAMS* Bind() {
    params.rgvarg = values.data();
    params.cArgs = static_cast<UINT>(values.size());
    return &params;
  }
};

// An answer as text: numbers as they are, container objects as "@" and their window's id.
std::string Dump(const VARIANT& v) {
  // An array answer is written element by element through recursion: status 0 and a container
  // whose window id is 5 become "[0,@5]". Variants that are neither objects, null nor arrays are
  // read as integers.
  if (v.vt == VT_DISPATCH) {
    // The conversion hands out a reference of its own, released below. An object of another kind
    // gives "@?".
    CVYRDispatchEx* o = VariantToVYRDispatchEx(v);
    std::string out = o ? "@" + std::to_string(HandleToId(o->owner)) : "@?";
    if (o) o->Release();
    return out;
  }
  if (v.vt == VT_NULL) return "null";
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return std::to_string(VariantToInteger(v));
  // With these starting values the loop runs zero times if the bounds can't be read, giving "[]".
  LONG low = 0, high = -1;
  SafeArrayGetLBound(v.parray, 1, &low);
  SafeArrayGetUBound(v.parray, 1, &high);
  std::string out = "[";
  for (LONG i = low; i <= high; ++i) {
    VARIANT e;
    VariantInit(&e);
    // The element is a copy, so it has to be cleared on every pass.
    SafeArrayGetElement(v.parray, &i, &e);
    out += (i > low ? "," : "") + Dump(e);
    VariantClear(&e);
  }
  return out + "]";
}

// Written exactly as Dump writes a container, so expected and actual texts can be compared
// directly.
std::string At(HWND host) { return "@" + std::to_string(HandleToId(host)); }

// The members are invoked straight on `object`, without a script in between. Its owner is the main
// window's host, so "the caller's container" means mainHost throughout.
class ContainerMembers : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // The page has to exist and the folder be in use before Open, which points both windows at it.
    Write("app/page.html", kPage);
    UseFolder();
    InstallContainerWindows();
    // Containers in the answers must be objects whose owner is their window, as Dump reads the id
    // from there.
    VYRSetIBCObjectFactory([](const VYRContainerRef& c) -> IDispatch* {
      return CVYRDispatchEx::Create(u"VYRIBC", c->window, VYRFindMemberAdapter, &NoMembers, 0);
    });
    main = Open(WB_MAINWINDOW, RECT{10, 20, 300, 200}, "main");
    second = Open(0, RECT{400, 50, 200, 150}, "second");
    // Members take and answer the host child inside each window, not the outer window, so the
    // tests compare against these handles.
    mainHost = FindBrowserHostChild(main);
    secondHost = FindBrowserHostChild(second);
    ASSERT_NE(mainHost, nullptr);
    ASSERT_NE(secondHost, nullptr);
    object = CVYRDispatchEx::Create(u"VYRCC", mainHost, VYRFindMemberAdapter, VYRCCUIContainerMethodsInvoke, 0);
  }
  void TearDown() override {
    if (object) object->Release();
    SetDeferredScriptRunner(nullptr);
    // Taking the test's windows down is no exit of the application: its exit sequence would run
    // on a thread of its own and could end the next test's pages while they load.
    if (IsWindow(main)) RemovePropA(main, kApplicationWindowProperty);
    // Works on a snapshot, since destroying windows can change the list of records. A window may
    // already have gone with an earlier one, hence the check.
    for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
      if (IsWindow(record->window)) DestroyWindow(record->window);
    }
    // The window threads are joined before the factory is removed, so none of them can still be
    // using it.
    JoinContainerWindowThreads(true);
    VYRSetIBCObjectFactory(nullptr);
    HostFixture::TearDown();
  }
  // Uses EXPECT because ASSERT can't be used in a function that returns a value; a failed creation
  // is recorded and the handle is returned as it stands.
  HWND Open(DWORD flags, const RECT& place, const char* name) {
    VYRIBCCreateParams p;
    p.windowName = name;
    p.title = name;
    p.containerText = "vyr:/page.html";
    p.flags = flags | WB_ALLOWSVYR;
    p.placement = place;
    p.hasPlacement = true;
    HWND w = nullptr;
    EXPECT_EQ(CreateContainerWindow(p, &w), 0);
    return w;
  }
  // Takes a bare `Args()`. A chained one such as `Args().Number(1)` is an Args& and picks the
  // other overload; both live until the call is over.
  std::string Call(DISPID id, Args&& args, WORD how = DISPATCH_METHOD) { return Call(id, args, how); }
  std::string Call(DISPID id, Args& args, WORD how = DISPATCH_METHOD) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = object->InvokeEx(id, 0, how, args.Bind(), &r, nullptr, nullptr);
    // Anything but S_OK is shown as its unsigned decimal code: DISP_E_MEMBERNOTFOUND, 0x80020003,
    // becomes "hr 2147614723".
    std::string out = hr == S_OK ? Dump(r) : "hr " + std::to_string(static_cast<uint32_t>(hr));
    VariantClear(&r);
    return out;
  }
  // Asks the page's engine directly and not through the members being tested, so their effect is
  // checked independently.
  static std::string Eval(HWND host, const char16_t* code) {
    BrowserContainer* c = BrowserContainer::FromWindow(host);
    if (c == nullptr || c->CurrentDocument() == nullptr) return "<no page>";
    VARIANT v;
    VariantInit(&v);
    c->CurrentDocument()->Engine()->ExecScript(code, u"", &v);
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }

  HWND main = nullptr, second = nullptr, mainHost = nullptr, secondHost = nullptr;
  CVYRDispatchEx* object = nullptr;
};

// Members that answer containers return an array with the status first; ValidateContainer returns
// the bare status. Status 0 means found and 2 means no such container, as for the number 17. The
// enumerations are compared in full, so the order, main before second, matters too.
TEST_F(ContainerMembers, FindTheCallersTheMainTheBaseAndTheTopContainer) {
  EXPECT_EQ(Call(kDispidGetContainer, Args()), "[0," + At(mainHost) + "]");
  EXPECT_EQ(Call(kDispidGetMainContainer, Args()), "[0," + At(mainHost) + "]");
  EXPECT_EQ(Call(kDispidGetBaseContainer, Args().Container(secondHost)), "[0," + At(secondHost) + "]");
  EXPECT_EQ(Call(kDispidGetTopContainer, Args()), "[0," + At(mainHost) + "]");
  EXPECT_EQ(Call(kDispidGetTopContainer, Args().Text(u"")), "[0," + At(mainHost) + "]");
  // A container window's container has no container above it.
  EXPECT_EQ(Call(kDispidGetParentContainer, Args()), "[2]");
  EXPECT_EQ(Call(kDispidValidateContainer, Args().Container(secondHost)), "0");
  EXPECT_EQ(Call(kDispidValidateContainer, Args().Number(17)), "2");
  EXPECT_EQ(Call(kDispidGetBaseContainer, Args().Number(17)), "[2]");
  EXPECT_EQ(Call(kDispidEnumContainers, Args()), "[0," + At(mainHost) + "," + At(secondHost) + "]");
  EXPECT_EQ(Call(kDispidEnumTopLevelContainers, Args()), "[0," + At(mainHost) + "," + At(secondHost) + "]");
}

TEST_F(ContainerMembers, MeasureShowEnableAndPointAtContainers) {
  RECT r{};
  GetWindowRect(secondHost, &r);
  // The answer gives left, top, width and height, not the right and bottom edges: a window from
  // 400 to 600 across answers 200 as its third number after the status.
  EXPECT_EQ(Call(kDispidGetContainerRect, Args().Container(secondHost)),
            "[0," + std::to_string(r.left) + "," + std::to_string(r.top) + "," + std::to_string(r.right - r.left) + "," +
                std::to_string(r.bottom - r.top) + "]");

  // ShowContainer takes the flag first and the container second, while EnableUserInput below takes
  // them the other way round.
  EXPECT_EQ(Call(kDispidShowContainer, Args().Bool(false).Container(secondHost)), "0");
  // Reads the style bit because IsWindowVisible also depends on the parent windows.
  EXPECT_FALSE(GetWindowLongA(secondHost, GWL_STYLE) & WS_VISIBLE);
  EXPECT_EQ(Call(kDispidShowContainer, Args().Bool(true).Container(secondHost)), "0");
  EXPECT_TRUE(GetWindowLongA(secondHost, GWL_STYLE) & WS_VISIBLE);

  // With no container given, the member acts on the caller's, here mainHost.
  EXPECT_EQ(Call(kDispidEnableContainer, Args().Bool(false)), "0");
  EXPECT_FALSE(IsWindowEnabled(mainHost));
  EXPECT_EQ(Call(kDispidEnableContainer, Args().Bool(true)), "0");
  EXPECT_TRUE(IsWindowEnabled(mainHost));

  // The cursor words 1 to 3 each set their property; 0 takes them all away; others do nothing.
  EXPECT_EQ(Call(kDispidSetContainerCursor, Args().Number(1)), "0");
  EXPECT_EQ(Call(kDispidSetContainerCursor, Args().Number(2)), "0");
  EXPECT_EQ(Call(kDispidSetContainerCursor, Args().Number(7)), "0");
  // The properties add up: setting 2 did not remove what 1 had set, and 7 changed neither. The
  // arrow stays absent since 3 was not passed.
  EXPECT_NE(GetPropA(mainHost, "HANDCURSOR"), nullptr);
  EXPECT_NE(GetPropA(mainHost, "WAITCURSOR"), nullptr);
  EXPECT_EQ(GetPropA(mainHost, "ARROWCURSOR"), nullptr);
  EXPECT_EQ(Call(kDispidSetContainerCursor, Args().Number(0)), "0");
  EXPECT_EQ(GetPropA(mainHost, "HANDCURSOR"), nullptr);
  EXPECT_EQ(GetPropA(mainHost, "WAITCURSOR"), nullptr);

  // Switching input off leaves a property on the host window and switching it on removes it, so
  // its presence is what gets checked.
  EXPECT_EQ(Call(kDispidEnableUserInput, Args().Container(secondHost).Bool(false)), "0");
  EXPECT_NE(GetPropA(secondHost, "VYRDISABLEUSERINPUT"), nullptr);
  EXPECT_EQ(Call(kDispidEnableUserInput, Args().Container(secondHost).Bool(true)), "0");
  EXPECT_EQ(GetPropA(secondHost, "VYRDISABLEUSERINPUT"), nullptr);
  EXPECT_EQ(Call(kDispidEnableUserInput, Args().Number(17).Bool(true)), "2");
}

// Without a container the code runs in the caller's page, otherwise in the named one. Each page
// has its own `seen`, which shows where the code ran.
TEST_F(ContainerMembers, RunScriptInAContainersPage) {
  EXPECT_EQ(Call(kDispidExecScript, Args().Text(u"seen.push('own')")), "0");
  EXPECT_EQ(Call(kDispidExecScript, Args().Text(u"seen.push('second')").Container(secondHost)), "0");
  EXPECT_EQ(Eval(mainHost, u"seen.join()"), "own");
  EXPECT_EQ(Eval(secondHost, u"seen.join()"), "second");
  // Only a text is code; an unknown container runs nothing.
  EXPECT_EQ(Call(kDispidExecScript, Args().Number(5)), "2");
  EXPECT_EQ(Call(kDispidExecScript, Args().Text(u"seen.push('x')").Number(17)), "2");
  // Still only "own": an unknown container is refused and does not fall back to the caller's page.
  EXPECT_EQ(Eval(mainHost, u"seen.join()"), "own");
}

TEST_F(ContainerMembers, RefuseWrongCountsAndCallForms) {
  // The same unsigned text that Call builds for a failure.
  const std::string badCount = "hr " + std::to_string(static_cast<uint32_t>(DISP_E_BADPARAMCOUNT));
  const std::string notFound = "hr " + std::to_string(static_cast<uint32_t>(DISP_E_MEMBERNOTFOUND));
  struct Case {
    DISPID id;
    int arguments;
  };
  // ShowContainer is tried below and above its range: 0 and 3 are refused, while 1 and 2 are used
  // in the tests above.
  for (const Case& c : {Case{kDispidGetContainer, 1}, Case{kDispidGetTopContainer, 2}, Case{kDispidValidateContainer, 0},
                        Case{kDispidShowContainer, 0}, Case{kDispidShowContainer, 3}, Case{kDispidShowSplash, 1},
                        Case{kDispidEnableUserInput, 3}, Case{kDispidExecScript, 0}}) {
    Args args;
    // The zeros name no container, yet the expected answer is the count error and not status 2, so
    // the count has to be judged before the values.
    for (int i = 0; i < c.arguments; ++i) args.Number(0);
    EXPECT_EQ(Call(c.id, args), badCount) << c.id;
  }
  // A known member read as a property and an id the group doesn't know end in the same error.
  EXPECT_EQ(Call(kDispidGetContainer, Args(), DISPATCH_PROPERTYGET), notFound);
  EXPECT_EQ(Call(15005, Args()), notFound);
}

TEST_F(ContainerMembers, PostedScriptRunsInTheHostsPageAfterTheCurrentMessage) {
  InstallDeferredScripts();
  // Text of nothing but blanks and line breaks is not posted at all.
  EXPECT_FALSE(PostDeferredScript(mainHost, " \r\n "));
  ASSERT_TRUE(PostDeferredScript(mainHost, "  seen.push('later')  "));
  // Nothing has been dispatched since the post, so the page must not have changed yet. The loop
  // below lets the script run.
  EXPECT_EQ(Eval(mainHost, u"seen.join()"), "");
  MSG msg;
  while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  EXPECT_EQ(Eval(mainHost, u"seen.join()"), "later");
}

}  // namespace
}  // namespace vyr::ui
