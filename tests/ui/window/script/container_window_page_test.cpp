// Container windows around real pages: the page hears its window being shown, moved, sized and
// asked to close, keeps it open by answering false, and script opens a window, waits for it
// and closes it with a value that the waiter receives.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/globals.h"
#include "core/runtime/variants.h"
#include "host/container.h"
#include "platform/html/document/dom.h"
#include "platform/kernel.h"
#include "script/values.h"
#include "tests/host/host_fixture.h"
#include "platform/time.h"
#include "platform/user/input.h"
#include "ui/window/container_window.h"
#include "ui/window/slide.h"
#include "ui/window/script/container_windows.h"
#include "ui/window/script/window_methods.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

using vyr::host::BrowserContainer;

// Drives container windows from both sides: with Win32 calls on the HWND, and with script objects
// whose calls go through VYRCCWindowsInvoke. The fixture writes one page that logs what it hears
// in `seen`, opens windows on it and reads the log by running script in the page. Queued messages
// must be dispatched before a read, and a read empties the log, so an expectation covers what
// happened since the read before it. Windows, their threads, hooks and sinks are shared by the
// whole process, so TearDown has to remove them before the next test.
const char kPage[] =
    "<html><head><title>Page</title><script>"
    "var seen = []; var keep = false;"
    "function VYROnWindowMoved(a) { seen.push('moved:' + a.join(',')); }"
    "function VYROnWindowSized(a) { seen.push('sized:' + a.join(',')); }"
    "function VYROnContainerSized(a) { seen.push('csized:' + a.join(',')); }"
    "function VYROnBeforeWindowVisible(v) { seen.push('before:' + v); }"
    "function VYROnAfterWindowVisible(v) { seen.push('after:' + v); }"
    "function VYROnClosingWindow(closing, byUser) {"
    "  seen.push('closing:' + (closing && typeof closing != 'boolean' ? 'container' : 'none') + ':' + byUser);"
    "  return !keep; }"
    "</script></head><body>page</body></html>";

// The test's container objects have no members of their own.
HRESULT NoMembers(CVYRDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  // A member call always fails, so these objects serve only as identities: the page just checks
  // that `closing` is truthy and not a boolean.
  return DISP_E_MEMBERNOTFOUND;
}

// Tests may leave their windows open, since TearDown destroys whatever window records remain.
class ContainerPages : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    // An exit begun by an earlier test must not pass for one of these pages'.
    VYRGlobals().applicationState = VYRCC_STATE_RUNNING;
    // The page has to be written before a window asks for vyr:/page.html.
    Write("app/page.html", kPage);
    UseFolder();
    InstallContainerWindows();
    // Containers appear in script as objects that name their window.
    VYRSetIBCObjectFactory([](const VYRContainerRef& c) -> IDispatch* {
      return CVYRDispatchEx::Create(u"VYRIBC", c->window, VYRFindMemberAdapter, &NoMembers, 0);
    });
  }
  void TearDown() override {
    // Walks a snapshot because destroying a window can change the live set of records. IsWindow is
    // asked again for each one, as destroying an owner takes its owned windows with it.
    for (const BaseWindowHandle& record : WindowRecordsSnapshot()) {
      if (IsWindow(record->window)) DestroyWindow(record->window);
    }
    // Joined while hooks and sinks are still installed, since a window closing on its own thread
    // may still call them; they are cleared only afterwards.
    JoinContainerWindowThreads(true);
    SetBrowserContainerHooks({});
    SetWindowEventSink(nullptr);
    SetClosingEventSink(nullptr);
    SetCloseArgumentsSource(nullptr);
    VYRSetIBCObjectFactory(nullptr);
    HostFixture::TearDown();
  }
  // Callers use the last two RECT fields as width and height: RECT{300, 0, 100, 100} has a right
  // edge left of its left edge if read as edges. A failed creation is recorded but does not stop
  // the test, so the caller has to check the handle where it matters.
  HWND Open(DWORD flags, const RECT& place, const char* name = "first") {
    VYRIBCCreateParams p;
    p.windowName = name;
    p.title = "Window";
    p.containerText = "vyr:/page.html";
    p.flags = flags | WB_ALLOWSVYR;
    p.placement = place;
    p.hasPlacement = true;
    HWND w = nullptr;
    EXPECT_EQ(CreateContainerWindow(p, &w), 0);
    return w;
  }
  // Dispatches what this thread has queued and returns as soon as the queue is empty. It never
  // waits, so it says nothing about windows that live on other threads.
  static void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // The result is the script's last expression as text, so code whose result matters ends with
  // one. A host without a container or document gives "<no page>", which makes a comparison fail
  // readably instead of dereferencing null.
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
  // The joined log is kept in `out` before `seen` is emptied, and `out` as the last expression
  // becomes the result. Pumping first lets queued events reach the page.
  static std::string Seen(HWND host) {
    Pump();
    return Eval(host, u"var out = seen.join(' '); seen = []; out");
  }
};

TEST_F(ContainerPages, ThePageHearsItsWindowAndMayKeepItOpen) {
  HWND w = Open(0, RECT{10, 10, 300, 200});
  ASSERT_NE(w, nullptr);
  HWND host = FindBrowserHostChild(w);
  ASSERT_NE(host, nullptr);
  ASSERT_NE(BrowserContainer::FromWindow(host), nullptr);
  EXPECT_EQ(BrowserContainer::FromWindow(host)->Title(), "Page");
  // Discards what the page logged while opening, so that the next read holds only the show and the
  // move.
  Seen(host);

  ShowWindow(w, SW_SHOW);
  MoveWindow(w, 40, 50, 320, 240, FALSE);
  // One MoveWindow that changes both place and size is heard as a move, then the window's size,
  // then the container's size, after the before and after pair of the show.
  EXPECT_EQ(Seen(host), "before:true after:true moved:40,50 sized:320,240,0 csized:320,240,0");
  // The page is laid out at its window's content size.
  EXPECT_EQ(Eval(host, u"document.body.clientWidth > 300 ? 'wide' : 'narrow'"), "wide");

  // The page says no: the window stays.
  Eval(host, u"keep = true");
  // `keep` set to true makes VYROnClosingWindow return false. The window belongs to this thread,
  // so SendMessage returns only after its procedure has dealt with WM_CLOSE.
  SendMessageA(w, WM_CLOSE, 0, 0);
  // The page received an object as its first argument, and `true` for byUser, which is how a
  // WM_CLOSE is reported.
  EXPECT_EQ(Seen(host), "closing:container:true");
  EXPECT_TRUE(IsWindow(w));
  // It says yes: window, host child and container go.
  Eval(host, u"keep = false");
  SendMessageA(w, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(IsWindow(host));
  // The handle is dead by now and serves only as a key: the lookup must no longer find a container
  // for it.
  EXPECT_EQ(BrowserContainer::FromWindow(host), nullptr);
}

TEST_F(ContainerPages, TheLoaderWindowShowsItsPageOnAThreadOfItsOwn) {
  // SetUp writes no missing.html, so the first creation fails. Comparing the number of records
  // before and after shows that the failed window leaves none behind.
  const size_t before = WindowRecordsSnapshot().size();
  EXPECT_FALSE(CreateLoaderContainerWindow("#vyrcc.loader", "Loader", "vyr:/missing.html", WB_ALLOWSVYR));
  JoinContainerWindowThreads(true);  // the failed window's thread ends with it
  EXPECT_EQ(WindowRecordsSnapshot().size(), before);

  ASSERT_TRUE(CreateLoaderContainerWindow("#vyrcc.loader", "Loader", "vyr:/page.html", WB_ALLOWSVYR | WB_VYRLOADERWINDOW));
  // Creation reports only success, not the handle, so the window is looked up by its class and the
  // title given above.
  HWND loader = FindWindowA("VYRCC Window", "Loader");
  ASSERT_NE(loader, nullptr);
  // Being on another thread, the loader takes its messages from a queue of its own, and Pump here
  // would not serve it.
  EXPECT_NE(GetWindowThreadProcessId(loader, nullptr), GetCurrentThreadId());
  // Closed from here, it goes on its own thread, which then ends.
  PostCloseRequest(0, loader, 0);
  // The join has to come before the IsWindow check: the request is handled on the loader's thread,
  // and only that thread's end shows that the window has had its chance to go.
  EXPECT_EQ(JoinContainerWindowThreads(true), 0u);
  EXPECT_FALSE(IsWindow(loader));
}

// Collects arguments in the order script writes them and hands them over as COM expects, last one
// first. `values` owns the VARIANTs and the destructor clears them; the call lambdas take an Args
// by reference so that each VARIANT keeps a single owner.
struct Args {
  std::vector<VARIANT> values;  // script order
  DISPPARAMS params{};
  ~Args() {
    for (VARIANT& v : values) VariantClear(&v);
  }
  Args& Text(const char* text) {
    VARIANT v;
    VariantFromString(&v, text);
    values.push_back(v);
    return *this;
  }
  Args& Number(LONG n) {
    VARIANT v;
    VariantFromLong(&v, n);
    values.push_back(v);
    return *this;
  }
  Args& Object(IDispatch* object) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = object;
    // This reference is given back by VariantClear in the destructor. The caller keeps its own and
    // still has to Release it.
    object->AddRef();
    values.push_back(v);
    return *this;
  }
  // Rebuilds `reversed` each time, so one Args can be bound for several calls.
  // Object(o).Number(7).Number(0) becomes rgvarg[0] = 0, rgvarg[1] = 7 and rgvarg[2] = o. The
  // pointer returned refers into this Args and must not outlive it.
  DISPPARAMS* Bind() {
    reversed.assign(values.rbegin(), values.rend());
    params.rgvarg = reversed.data();
    params.cArgs = static_cast<UINT>(reversed.size());
    return &params;
  }
  std::vector<VARIANT> reversed;  // shallow copies, owned by `values`
};

// Reads either form of result: a plain number, or an array with the status in element 0 and a
// value in element 1. An array of 0 and 7 returns 0 and sets `second` to 7. A plain number leaves
// `second` untouched, so callers give it a starting value they can recognise.
int32_t FirstOf(const VARIANT& v, int32_t* second = nullptr) {
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return VariantToInteger(v);
  LONG i = 0;
  VARIANT e;
  VariantInit(&e);
  SafeArrayGetElement(v.parray, &i, &e);
  const int32_t first = VariantToInteger(e);
  // SafeArrayGetElement hands out a copy, so `e` is cleared after each read and before it is
  // filled again.
  VariantClear(&e);
  if (second) {
    i = 1;
    SafeArrayGetElement(v.parray, &i, &e);
    *second = VariantToInteger(e);
    VariantClear(&e);
  }
  return first;
}

TEST_F(ContainerPages, ScriptOpensAWindowWaitsForItAndClosesItWithAValue) {
  HWND first = Open(WB_VISIBLE, RECT{0, 0, 200, 100});
  HWND firstHost = FindBrowserHostChild(first);
  // Built on the first window's host child, the object makes its calls on behalf of that window,
  // which is why the window opened below has `first` as its opener.
  CVYRDispatchEx* vyrcc = CVYRDispatchEx::Create(u"VYRCC", firstHost, VYRFindMemberAdapter, VYRCCWindowsInvoke, 0);
  auto call = [&](DISPID id, Args& args, VARIANT* r) {
    // Initialises without clearing, so the caller must clear `r` after a successful call before
    // passing it in again.
    VariantInit(r);
    return vyrcc->InvokeEx(id, 0, DISPATCH_METHOD, args.Bind(), r, nullptr, nullptr);
  };

  // Twelve arguments are not enough and open nothing.
  const size_t before = WindowRecordsSnapshot().size();
  Args shortList;
  for (int i = 0; i < 12; ++i) shortList.Number(0);
  VARIANT r;
  EXPECT_EQ(call(kDispidNewWindow, shortList, &r), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(WindowRecordsSnapshot().size(), before);

  // Thirteen arguments, one more than the refused list. The address has blanks around it that must
  // not stop the load, the third argument is the title searched for below, and the sixth and
  // seventh are the size.
  Args open;
  open.Text("").Text(" vyr:/page.html ").Text("Second").Number(5).Number(6).Number(220).Number(110).Number(0)
      .Number(0).Text("second").Text("").Number(static_cast<LONG>(WB_VISIBLE)).Text("");
  ASSERT_EQ(call(kDispidNewWindow, open, &r), S_OK);
  EXPECT_EQ(FirstOf(r), 0);
  VariantClear(&r);
  ASSERT_EQ(WindowRecordsSnapshot().size(), before + 1);
  HWND second = FindWindowA("VYRCC Window", "Second");
  ASSERT_NE(second, nullptr);
  HWND secondHost = FindBrowserHostChild(second);
  ASSERT_NE(BrowserContainer::FromWindow(secondHost), nullptr);
  EXPECT_EQ(BrowserContainer::FromWindow(secondHost)->Title(), "Page");
  EXPECT_EQ(GetTopBaseWindow(second)->opener, first);
  // Measured on the host child, not on the outer window: the 220 by 110 asked for is the size of
  // the content.
  RECT content{};
  GetClientRect(secondHost, &content);
  EXPECT_EQ(content.right, 220);
  EXPECT_EQ(content.bottom, 110);

  // The second window's own object names it.
  CVYRDispatchEx* other = CVYRDispatchEx::Create(u"VYRCC", secondHost, VYRFindMemberAdapter, VYRCCWindowsInvoke, 0);
  // Bound a second time after the close: the same question answers 0 while the window lives and 2
  // once it is gone.
  Args validate;
  validate.Object(other);
  EXPECT_EQ(call(kDispidValidateWindow, validate, &r), S_OK);
  EXPECT_EQ(FirstOf(r), 0);
  VariantClear(&r);

  // Closed with 7; the waiter (on this thread, messages flowing) receives it.
  Args close;
  close.Object(other).Number(7).Number(0);
  ASSERT_EQ(call(kDispidCloseWindow, close, &r), S_OK);
  EXPECT_EQ(FirstOf(r), 0);
  VariantClear(&r);
  // The wait starts only after the close was asked for, so the closing value has to be kept until
  // then. The result is an array of 0 and 7.
  Args wait;
  wait.Object(other);
  ASSERT_EQ(call(kDispidWaitWindowToClose, wait, &r), S_OK);
  int32_t value = 0;
  EXPECT_EQ(FirstOf(r, &value), 0);
  EXPECT_EQ(value, 7);
  VariantClear(&r);
  EXPECT_FALSE(IsWindow(second));
  EXPECT_EQ(call(kDispidValidateWindow, validate, &r), S_OK);
  EXPECT_EQ(FirstOf(r), 2);
  VariantClear(&r);
  // These give back the test's own references; the Args that hold `other` release theirs when they
  // go out of scope.
  other->Release();
  vyrcc->Release();
}

TEST_F(ContainerPages, ScriptRelatesWindowsAndSetsTheirAttributes) {
  HWND first = Open(WB_VISIBLE, RECT{0, 0, 200, 100}, "first");
  HWND second = Open(0, RECT{300, 0, 100, 100}, "second");
  CVYRDispatchEx* one = CVYRDispatchEx::Create(u"VYRCC", FindBrowserHostChild(first), VYRFindMemberAdapter,
                                               VYRCCWindowsInvoke, 0);
  CVYRDispatchEx* two = CVYRDispatchEx::Create(u"VYRCC", FindBrowserHostChild(second), VYRFindMemberAdapter,
                                               VYRCCWindowsInvoke, 0);
  // Turns a result into text for easy comparison: a plain 502 reads "502", an array of 0 and 32
  // reads "0,32". -1 marks a missing second element, so a real value of -1 would not be shown.
  auto call = [&](CVYRDispatchEx* on, DISPID id, Args& args) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(on->InvokeEx(id, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr), S_OK);
    int32_t second = -1;
    const int32_t first = FirstOf(r, &second);
    VariantClear(&r);
    return std::to_string(first) + (second != -1 ? "," + std::to_string(second) : "");
  };

  // The second window follows the first's moves and shows.
  Args placement;
  placement.Text("").Text("").Text("").Object(one).Object(one).Text("").Number(0);
  EXPECT_EQ(call(two, kDispidSetWindowPlacement, placement), "0");
  // The first window goes from 0,0 to 10,20, so the second goes from 300,0 to 310,20: it shifts by
  // the same distance and does not take over the first's position.
  MoveWindow(first, 10, 20, 200, 100, FALSE);
  RECT r{};
  GetWindowRect(second, &r);
  EXPECT_EQ(r.left, 310);
  EXPECT_EQ(r.top, 20);
  // The first window is already visible, so it is hidden first to make the show a real change. The
  // second was opened without WB_VISIBLE and is never shown directly.
  ShowWindow(first, SW_HIDE);
  ShowWindow(first, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(second));

  // Owned by the first window, and refusing to close until the denial is taken back.
  Args parent;
  parent.Text("").Object(one);
  EXPECT_EQ(call(two, kDispidSetWindowParent, parent), "0");
  EXPECT_EQ(GetWindow(second, GW_OWNER), first);
  Args deny;
  // The first number names the attribute and the second switches it, on here and off in `allow`.
  // While it is on, the close below answers 502.
  deny.Text("").Number(1).Number(1);
  EXPECT_EQ(call(two, kDispidSetWindowAttributes, deny), "0");
  Args close;
  close.Text("").Number(0).Number(0);
  EXPECT_EQ(call(two, kDispidCloseWindow, close), "502");
  Args refuse;
  // 0x20 is 32, hence the "0,32" read back below. Attribute 1 is still on at that point but does
  // not appear in the value.
  refuse.Text("").Number(0x20).Number(1);
  EXPECT_EQ(call(two, kDispidSetWindowAttributes, refuse), "0");
  Args attributes;
  attributes.Text("");
  EXPECT_EQ(call(two, kDispidGetWindowAttributes, attributes), "0,32");
  Args unknown;
  unknown.Text("").Number(0x1000).Number(1);
  EXPECT_EQ(call(two, kDispidSetWindowAttributes, unknown), "2");
  Args allow;
  allow.Text("").Number(1).Number(0);
  EXPECT_EQ(call(two, kDispidSetWindowAttributes, allow), "0");
  Args allow2;
  allow2.Text("").Number(0x20).Number(0);
  EXPECT_EQ(call(two, kDispidSetWindowAttributes, allow2), "0");
  Args closeNow;
  // The same arguments as the refused close; only the attributes have changed in between, so the 0
  // is owed to them.
  closeNow.Text("").Number(0).Number(0);
  EXPECT_EQ(call(two, kDispidCloseWindow, closeNow), "0");
  Pump();
  EXPECT_FALSE(IsWindow(second));
  one->Release();
  two->Release();
}

TEST_F(ContainerPages, ScriptFindsWindowsByTheirRelations) {
  HWND first = Open(WB_VISIBLE, RECT{0, 0, 200, 100}, "first");
  HWND second = Open(WB_EXCLUSIVE, RECT{300, 0, 100, 100}, "second");
  CVYRDispatchEx* one = CVYRDispatchEx::Create(u"VYRCC", FindBrowserHostChild(first), VYRFindMemberAdapter,
                                               VYRCCWindowsInvoke, 0);
  CVYRDispatchEx* two = CVYRDispatchEx::Create(u"VYRCC", FindBrowserHostChild(second), VYRFindMemberAdapter,
                                               VYRCCWindowsInvoke, 0);
  // `how` lets the same helper read a property, which is how the focus is asked for below.
  auto status = [&](CVYRDispatchEx* on, DISPID id, Args& args, int32_t* second = nullptr, WORD how = DISPATCH_METHOD) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(on->InvokeEx(id, 0, how, args.Bind(), &r, nullptr, nullptr), S_OK);
    const int32_t first = FirstOf(r, second);
    VariantClear(&r);
    return first;
  };
  Args none;
  EXPECT_EQ(status(two, kDispidGetParentWindow, none), 2) << "opened by nobody";
  // Written straight into the record, in place of a window really opened by script from the first
  // one.
  GetTopBaseWindow(second)->opener = first;
  EXPECT_EQ(status(two, kDispidGetParentWindow, none), 0);
  EXPECT_EQ(status(one, kDispidGetWindow, none), 0);
  EXPECT_EQ(status(one, kDispidGetBaseWindow, none), 0);
  EXPECT_EQ(status(one, kDispidGetMainWindow, none), 2) << "no application window yet";
  // The flag is lent to the first window for one lookup and then taken off, so the checks that
  // follow see it as it was opened.
  GetTopBaseWindow(first)->creationFlags |= WB_MAINWINDOW;
  EXPECT_EQ(status(two, kDispidGetMainWindow, none), 0);
  GetTopBaseWindow(first)->creationFlags &= ~WB_MAINWINDOW;
  int32_t listed = 0;
  EXPECT_EQ(status(one, kDispidEnumExclusiveWindows, none, &listed), 0);
  // The second window is the one opened with WB_EXCLUSIVE, and the value listed is its id, not its
  // handle.
  EXPECT_EQ(static_cast<DWORD>(listed), HandleToId(second));
  EXPECT_EQ(status(one, kDispidGetWindowOpenerType, none), 0);
  // The focus is put in the second window while the first one's object is asked, so a focus in
  // another container window counts as found. With no focus at all the answer is 2.
  SetFocus(FindBrowserHostChild(second));
  EXPECT_EQ(status(one, kDispidGetFocus, none, nullptr, DISPATCH_PROPERTYGET), 0);
  SetFocus(nullptr);
  EXPECT_EQ(status(one, kDispidGetFocus, none, nullptr, DISPATCH_PROPERTYGET), 2);
  Args title;
  title.Text("Novo titulo");
  EXPECT_EQ(status(two, kDispidSetWindowTitleBarText, title), 0);
  char text[32] = {};
  GetWindowTextA(second, text, sizeof text);
  EXPECT_STREQ(text, "Novo titulo");
  one->Release();
  two->Release();
}

TEST_F(ContainerPages, ScriptSlidesItsWindowWithInputHeldMeanwhile) {
  HWND w = Open(WB_VISIBLE, RECT{0, 0, 120, 60}, "slider");
  CVYRDispatchEx* vyrcc = CVYRDispatchEx::Create(u"VYRCC", FindBrowserHostChild(w), VYRFindMemberAdapter,
                                                 VYRCCWindowsInvoke, 0);
  // Other threads' waits begun meanwhile may still read the clock after the test: it stays.
  static platform::ManualClock clock(5000);
  platform::ScopedClockOverride useClock(&clock);
  int heldSteps = 0, steps = 0;
  // Replaces the real wait between steps with a 10 ms jump of the manual clock, so the slide takes
  // no real time. The lambda refers to locals of this test, so it has to be taken out again before
  // they go, at the end.
  SetSlideStepWait([&] {
    ++steps;
    // The count must be exactly 1 at every step, meaning input is held once for the whole slide;
    // `heldSteps` equals `steps` only then.
    heldSteps += GetTopBaseWindow(w)->inputDisableCount == 1 ? 1 : 0;
    clock.AdvanceMs(10);
  });
  Args slide;
  slide.Text("").Number(300).Number(200).Number(420).Number(260).Number(0).Number(0);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(vyrcc->InvokeEx(kDispidSlideWindow, 0, DISPATCH_METHOD, slide.Bind(), &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(FirstOf(r), 0);
  VariantClear(&r);
  // Shows a gradual move rather than one jump: at least 11 steps, or 110 ms on the manual clock.
  EXPECT_GT(steps, 10);
  EXPECT_EQ(heldSteps, steps);
  // Holds are counted, so the slide has to give back the one it took.
  EXPECT_EQ(GetTopBaseWindow(w)->inputDisableCount, 0);
  RECT at{};
  GetWindowRect(w, &at);
  EXPECT_EQ(at.left, 300);
  EXPECT_EQ(at.top, 200);
  EXPECT_TRUE(IsWindowVisible(w));

  Args in;
  in.Text("").Number(1).Number(0);
  ASSERT_EQ(vyrcc->InvokeEx(kDispidShowWindowAsSlideRL, 0, DISPATCH_METHOD, in.Bind(), &r, nullptr, nullptr), S_OK);
  VariantClear(&r);
  GetWindowRect(w, &at);
  // The window comes to rest in the bottom right corner, one pixel short of the screen size: on a
  // 1920 by 1080 screen its right is 1919 and its bottom 1079.
  EXPECT_EQ(at.right, GetSystemMetrics(SM_CXSCREEN) - 1);
  EXPECT_EQ(at.bottom, GetSystemMetrics(SM_CYSCREEN) - 1);
  SetSlideStepWait(nullptr);
  vyrcc->Release();
}

}  // namespace
}  // namespace vyr::ui
