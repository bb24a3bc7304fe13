// Container windows on real windows of the user layer, with a stand-in container (a plain
// window) as the browser host child: creation, placement, the events of the common procedure
// as the page would receive them, close requests and refusals, windows on their own thread.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/main_window.h"
#include "core/timers.h"
#include "package/defs.h"
#include "platform/kernel.h"
#include "platform/time.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/window_frame.h"
#include "platform/window/window_region.h"
#include "ui/skin/paint.h"
#include "platform/user/input.h"
#include "ui/window/common_window_proc.h"
#include "platform/user/app_bar.h"
#include "platform/user/beep.h"
#include "platform/user/nonclient.h"
#include "ui/window/tracking_tooltips.h"
#include "ui/window/app_bar.h"
#include "ui/window/container_window.h"
#include "ui/window/followers.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

struct Raised {
  std::string text;  // "event(arg,arg)/flags"
  HWND target;
};

std::string Describe(const char* event, const std::vector<WindowEventArg>& args, DWORD flags) {
  std::string s = std::string(event) + "(";
  for (size_t i = 0; i < args.size(); ++i) {
    if (i) s += ",";
    if (auto* n = std::get_if<int32_t>(&args[i])) s += std::to_string(*n);
    else if (auto* b = std::get_if<bool>(&args[i])) s += *b ? "true" : "false";
    else s += "'" + std::get<std::string>(args[i]) + "'";
  }
  return s + ")/" + std::to_string(flags);
}

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }

class ContainerWindows : public ::testing::Test {
 protected:
  void SetUp() override {
    WNDCLASSA wc{};
    wc.lpfnWndProc = PlainProc;
    wc.lpszClassName = "StandInContainer";
    RegisterClassA(&wc);
    ASSERT_TRUE(InstallContainerWindowProcedures());
    BrowserContainerHooks hooks;
    hooks.create = [this](const VYRIBCCreateParams& p) -> HWND {
      if (failCreate) return nullptr;
      return CreateWindowExA(0, "StandInContainer", p.windowName.c_str(), WS_POPUP, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
    };
    hooks.navigate = [this](HWND, const std::string& address) {
      navigated.push_back(address);
      return true;
    };
    hooks.destroy = [this](HWND host) {
      ++destroyed;
      DestroyWindow(host);
    };
    SetBrowserContainerHooks(hooks);
    SetWindowEventSink([this](HWND host, const char* event, const std::vector<WindowEventArg>& args, DWORD flags) {
      raised.push_back({Describe(event, args, flags), host});
      return answers.count(event) ? answers[event] : kActionNoHandler;
    });
    SetCursorElementEventSink([this](HWND window, const char* event, DWORD flags) {
      raised.push_back({std::string(event) + "(element at cursor)/" + std::to_string(flags), window});
      return answers.count(event) ? answers[event] : kActionNoHandler;
    });
    SetClosingEventSink([this](HWND host, const char* event, bool flag, DWORD, HWND) {
      raised.push_back({std::string(event) + (flag ? "(true)" : "(false)"), host});
      return closingAnswer;
    });
  }
  void TearDown() override {
    for (HWND w : made) {
      if (IsWindow(w) && GetWindowThreadProcessId(w, nullptr) == GetCurrentThreadId()) DestroyWindow(w);
    }
    JoinContainerWindowThreads(true);
    SetBrowserContainerHooks({});
    SetWindowEventSink(nullptr);
    SetCursorElementEventSink(nullptr);
    SetClosingEventSink(nullptr);
  }
  HWND Make(DWORD flags, const RECT* placement = nullptr, const char* name = "win", const char* text = "vyr:/a.html") {
    VYRIBCCreateParams p;
    p.windowName = name;
    p.title = "Title";
    p.containerText = text;
    p.flags = flags;
    if (placement) {
      p.placement = *placement;
      p.hasPlacement = true;
    }
    HWND w = nullptr;
    lastResult = CreateContainerWindow(p, &w);
    made.push_back(w);
    return w;
  }
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // What was raised since the last call, events only, in order.
  std::vector<std::string> Take() {
    Pump();
    std::vector<std::string> out;
    for (const Raised& r : raised) out.push_back(r.text);
    raised.clear();
    return out;
  }

  bool failCreate = false;
  int destroyed = 0;
  int lastResult = -1;
  int closingAnswer = kActionNoHandler;
  std::map<std::string, int> answers;
  std::vector<std::string> navigated;
  std::vector<Raised> raised;
  std::vector<HWND> made;
};

using Events = std::vector<std::string>;

TEST_F(ContainerWindows, CreationGivesRecordHostChildPlacementAndFirstAddress) {
  const RECT place{30, 40, 320, 240};  // left, top, width, height
  HWND w = Make(WB_VISIBLE, &place);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(lastResult, 0);
  char cls[64] = {};
  GetClassNameA(w, cls, sizeof cls);
  EXPECT_STREQ(cls, "VYRCC Window");
  BaseWindowHandle record = GetTopBaseWindow(w);
  ASSERT_TRUE(IsBaseWindowHandleValid(record));
  EXPECT_EQ(record->window, w);
  EXPECT_EQ(record->name, "win");
  EXPECT_EQ(record->stateB & WSB_CREATING, 0u);
  EXPECT_NE(GetPropA(w, kAliveEventProperty), nullptr);
  const auto records = WindowRecordsSnapshot();
  EXPECT_TRUE(std::any_of(records.begin(), records.end(), [&](const BaseWindowHandle& h) { return h->window == w; }));

  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 30);
  EXPECT_EQ(r.top, 40);
  EXPECT_EQ(r.right - r.left, 320);
  EXPECT_EQ(r.bottom - r.top, 240);
  EXPECT_TRUE(IsWindowVisible(w));

  HWND host = FindBrowserHostChild(w);
  ASSERT_NE(host, nullptr);
  EXPECT_EQ(GetParent(host), w);
  EXPECT_TRUE(IsWindowVisible(host));
  RECT hr{};
  GetClientRect(host, &hr);
  EXPECT_EQ(hr.right, 320);
  EXPECT_EQ(hr.bottom, 240);
  EXPECT_EQ(navigated, std::vector<std::string>{"vyr:/a.html"});
}

TEST_F(ContainerWindows, ASkinnedWindowTakesItsSkinsShapeAtEverySize) {
  const RECT place{30, 40, 100, 100};
  HWND w = Make(WB_VISIBLE, &place);
  ASSERT_NE(w, nullptr);
  BaseWindowHandle record = GetTopBaseWindow(w);
  ASSERT_TRUE(IsBaseWindowHandleValid(record));
  SkinHandle skin(new VYRBASESKIN);
  skin->definitions = std::make_shared<vyr::package::DefsRecord>();
  skin->layerCount = 1;
  skin->layers[0].type = SKIN_LAYER_VECTOR;
  skin->layers[0].vectorCorners = SkinRect{20, 20, 20, 20};
  skin->window = w;
  record->skin = skin;
  auto shape = [&](RECT* box) {
    HRGN r = CreateRectRgn(0, 0, 0, 0);
    const int kind = GetWindowRgn(w, r);
    GetRgnBox(r, box);
    return std::pair<int, HRGN>{kind, r};
  };
  struct Case {
    int width, height;
  } sizes[] = {{200, 100}, {120, 80}, {120, 80}};
  for (const Case& c : sizes) {
    MoveWindow(w, 30, 40, c.width, c.height, TRUE);
    RECT box{};
    auto [kind, r] = shape(&box);
    EXPECT_EQ(kind, COMPLEXREGION) << c.width;
    EXPECT_EQ(box.right, c.width);
    EXPECT_EQ(box.bottom, c.height);
    EXPECT_FALSE(PtInRegion(r, 0, 0));
    EXPECT_FALSE(PtInRegion(r, c.width - 1, c.height - 1));
    EXPECT_TRUE(PtInRegion(r, c.width / 2, 0));
    EXPECT_TRUE(PtInRegion(r, c.width - 1, c.height / 2));
    DeleteObject(r);
  }
  // Another state set of the skin: the window is shaped again once its message arrives.
  skin->layers[0].vectorCorners = SkinRect{0, 0, 0, 0};
  ASSERT_EQ(SKINSetStateSet(skin.get(), "pressed"), 1);
  Pump();
  RECT box{};
  auto [kind, r] = shape(&box);
  EXPECT_EQ(kind, SIMPLEREGION);
  EXPECT_TRUE(PtInRegion(r, 0, 0));
  EXPECT_TRUE(PtInRegion(r, 119, 79));
  DeleteObject(r);
  // A skin that leaves the frame to the system takes the shape away.
  skin->definitions = nullptr;
  MoveWindow(w, 30, 40, 150, 90, TRUE);
  HRGN none = CreateRectRgn(0, 0, 0, 0);
  EXPECT_EQ(GetWindowRgn(w, none), 0);
  DeleteObject(none);
}

// The container's own list of open container windows (the container count and the exit
// sequence read it) follows the windows as they are made and go.
TEST_F(ContainerWindows, OpenWindowsAreCountedAndTheExitSequenceClosesThem) {
  VYRCCGlobals& g = VYRGlobals();
  auto listed = [&] {
    std::lock_guard<std::recursive_mutex> lock(g.windowListLock);
    return g.windowList;
  };
  const size_t before = listed().size();
  HWND first = Make(WB_VISIBLE, nullptr, "first");
  HWND second = Make(WB_VISIBLE, nullptr, "second");
  ASSERT_NE(first, nullptr);
  ASSERT_NE(second, nullptr);
  std::vector<HWND> now = listed();
  EXPECT_EQ(now.size(), before + 2);
  EXPECT_EQ(std::count(now.begin(), now.end(), first), 1);
  EXPECT_EQ(std::count(now.begin(), now.end(), second), 1);
  // The window's own skin belongs to it, so a state set chosen by its page reshapes it.
  for (HWND w : {first, second}) {
    BaseWindowHandle record = GetTopBaseWindow(w);
    ASSERT_TRUE(IsBaseWindowHandleValid(record));
    ASSERT_TRUE(record->skin.IsValid());
    EXPECT_EQ(record->skin->window, w);
  }

  // A window that closes on its own leaves the list.
  DestroyWindow(second);
  now = listed();
  EXPECT_EQ(now.size(), before + 1);
  EXPECT_EQ(std::count(now.begin(), now.end(), second), 0);

  HWND third = Make(WB_VISIBLE, nullptr, "third");
  ASSERT_NE(third, nullptr);
  EXPECT_EQ(listed().size(), before + 2);
  g.applicationState = VYRCC_STATE_RUNNING;
  VYRCCRunExitSequence();
  EXPECT_FALSE(IsWindow(first));
  EXPECT_FALSE(IsWindow(third));
  EXPECT_EQ(listed().size(), before);
  EXPECT_EQ(g.applicationState.load(), VYRCC_STATE_CLOSING_MAIN);
  g.applicationState = VYRCC_STATE_RUNNING;
}

TEST_F(ContainerWindows, PlacementCasesAndCentring) {
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  struct Case {
    bool placed;
    RECT placement;
    RECT want;  // left, top, width, height
  } cases[] = {
      // Without a placement: (100, 100) at the screen less 200 each way, then centred.
      {false, {}, {100, 100, W - 200, H - 200}},
      // Left and top -1: centred by the size.
      {true, {-1, -1, 200, 100}, {W / 2 - (200 + 1) / 2, H / 2 - (100 + 1) / 2, 200, 100}},
      {true, {5, 6, 70, 80}, {5, 6, 70, 80}},
  };
  for (const Case& c : cases) {
    HWND w = Make(0, c.placed ? &c.placement : nullptr);
    ASSERT_NE(w, nullptr);
    RECT r{};
    GetWindowRect(w, &r);
    EXPECT_EQ(r.left, c.want.left);
    EXPECT_EQ(r.top, c.want.top);
    EXPECT_EQ(r.right - r.left, c.want.right);
    EXPECT_EQ(r.bottom - r.top, c.want.bottom);
    EXPECT_FALSE(IsWindowVisible(w)) << "shown only with WB_VISIBLE";
    DestroyWindow(w);
  }
}

TEST_F(ContainerWindows, AContainerThatCannotBeMadeFailsTheWindow) {
  failCreate = true;
  const size_t before = WindowRecordsSnapshot().size();
  HWND w = Make(WB_VISIBLE);
  EXPECT_EQ(lastResult, 0);
  EXPECT_EQ(w, nullptr);
  EXPECT_EQ(WindowRecordsSnapshot().size(), before);
  EXPECT_EQ(FindWindowA("VYRCC Window", "Title"), nullptr);
  EXPECT_TRUE(navigated.empty());
}

TEST_F(ContainerWindows, WindowChangesBecomeThePagesEvents) {
  const RECT place{0, 0, 100, 100};
  HWND w = Make(0, &place);
  ASSERT_NE(w, nullptr);
  HWND host = FindBrowserHostChild(w);
  Take();
  struct Case {
    std::function<void()> act;
    Events want;
  } cases[] = {
      {[&] { ShowWindow(w, SW_SHOW); },
       {"VYROnBeforeWindowVisible(true)/1", "VYROnAfterWindowVisible(true)/1"}},
      {[&] { MoveWindow(w, -20, 15, 100, 100, FALSE); }, {"VYROnWindowMoved(-20,15)/1"}},
      // The window's size reaches the page twice: the window's, then its host child's.
      {[&] { MoveWindow(w, -20, 15, 300, 200, FALSE); },
       {"VYROnWindowSized(300,200,0)/1", "VYROnContainerSized(300,200,0)/1"}},
      {[&] { SendMessageA(w, WM_ACTIVATE, WA_ACTIVE, 0); }, {"VYROnActivateWindow()/1"}},
      {[&] { SendMessageA(w, WM_ACTIVATE, WA_INACTIVE, 0); }, {"VYROnDeactivateWindow()/1"}},
      {[&] { EnableWindow(w, FALSE); }, {"VYROnDisableWindow()/1"}},
      {[&] { EnableWindow(w, TRUE); }, {"VYROnEnableWindow()/1"}},
      {[&] {
         RECT r{10, 20, 310, 220};
         SendMessageA(w, WM_SIZING, 8, reinterpret_cast<LPARAM>(&r));
         r.right = 330;
         SendMessageA(w, WM_SIZING, 8, reinterpret_cast<LPARAM>(&r));
         SendMessageA(w, WM_EXITSIZEMOVE, 0, 0);
       },
       {"VYROnEnterUserWindowSizing(310,220)/1", "VYROnWindowResizing(10,20,330,220,'12345')/1",
        "VYROnLeaveUserWindowSizing(300,200)/1"}},
      {[&] {
         RECT r{1, 2, 301, 202};
         SendMessageA(w, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
         SendMessageA(w, WM_MOVING, 0, reinterpret_cast<LPARAM>(&r));
         SendMessageA(w, WM_EXITSIZEMOVE, 0, 0);
       },
       {"VYROnEnterUserWindowMoving(1,2)/1", "VYROnWindowMoving(1,2,301,202)/1", "VYROnLeaveUserWindowMoving(-20,15)/1"}},
      {[&] { ShowWindow(w, SW_HIDE); },
       {"VYROnBeforeWindowVisible(false)/1", "VYROnAfterWindowVisible(false)/1"}},
      // The host child's own place inside the window.
      {[&] { MoveWindow(host, 4, 5, 300, 200, FALSE); }, {"VYROnContainerMoved(4,5,0)/1"}},
  };
  int i = 0;
  for (const Case& c : cases) {
    c.act();
    EXPECT_EQ(Take(), c.want) << "case " << i;
    ++i;
  }
  // Every event went to the host child.
  MoveWindow(w, 0, 0, 300, 200, FALSE);
  Pump();
  for (const Raised& r : raised) EXPECT_EQ(r.target, host);
}

TEST_F(ContainerWindows, FocusAndDoubleClickReadThePagesAnswer) {
  const RECT place{0, 0, 100, 100};
  HWND w = Make(WB_VISIBLE, &place);
  HWND host = FindBrowserHostChild(w);
  Take();
  SetFocus(w);
  // The page's own window takes the keyboard after the window's focus event (waited for).
  EXPECT_EQ(GetFocus(), host);
  Events seen = Take();
  ASSERT_GE(seen.size(), 1u);
  EXPECT_EQ(seen[0], "VYROnWindowFocus()/0");
  SetFocus(nullptr);
  Take();
  answers["VYROnWindowFocus"] = kEventActionCancel;
  SetFocus(w);
  EXPECT_EQ(GetFocus(), w) << "a cancelled focus event keeps the keyboard on the window";
  EXPECT_EQ(Take(), Events{"VYROnWindowFocus()/0"});

  EXPECT_EQ(SendMessageA(w, WM_LBUTTONDBLCLK, 0, 0), 0);
  EXPECT_EQ(Take(), Events{"VYROnWindowDblClick()/512"});
  // A window whose input is disabled raises nothing.
  SetPropA(w, "VYRDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(SendMessageA(w, WM_LBUTTONDBLCLK, 0, 0), 0);
  EXPECT_EQ(Take(), Events{});
  RemovePropA(w, "VYRDISABLEUSERINPUT");
}

TEST_F(ContainerWindows, CloseRequestsAskThePageAndMayBeRefused) {
  const RECT place{0, 0, 100, 100};
  HWND w = Make(WB_VISIBLE, &place);
  BaseWindowHandle record = GetTopBaseWindow(w);
  Take();

  // The page says no: the window stays and may be asked again.
  closingAnswer = kActionCancel;
  EXPECT_EQ(SendMessageA(w, WM_CLOSE, 0, 0), 1);
  EXPECT_EQ(Take(), Events{"VYROnClosingWindow(true)"});
  EXPECT_TRUE(IsWindow(w));
  EXPECT_EQ(record->stateB & WSB_CLOSING_EVENTS, 0u);

  // Refusals that never ask the page.
  record->stateB |= WSB_REFUSE_CLOSE;
  EXPECT_EQ(SendMessageA(w, WM_CLOSE, 0, 0), 0);
  record->stateB &= ~WSB_REFUSE_CLOSE;
  record->windowFlags |= WF_DENYCLOSE;
  EXPECT_EQ(SendMessageA(w, WM_SYSCOMMAND, SC_CLOSE, 0), 1);
  EXPECT_EQ(Take(), Events{});
  EXPECT_TRUE(IsWindow(w));
  record->windowFlags &= ~WF_DENYCLOSE;
  // The whole command word: a caption drag's move is not the refused SC_MOVE.
  record->windowFlags |= WF_DONTMOVE;
  EXPECT_EQ(SendMessageA(w, WM_SYSCOMMAND, SC_MOVE, 0), 1);
  EXPECT_EQ(SendMessageA(w, WM_SYSCOMMAND, 0xF012, 0), 0);

  // No handler: the window closes, its container first, and the alive event is signalled.
  HANDLE alive = GetPropA(w, kAliveEventProperty);
  HWND host = FindBrowserHostChild(w);
  closingAnswer = kActionNoHandler;
  SendMessageA(w, WM_CLOSE, 0, 0);
  Events seen = Take();
  EXPECT_EQ(seen.front(), "VYROnClosingWindow(true)");
  EXPECT_FALSE(IsWindow(w));
  EXPECT_FALSE(IsWindow(host));
  EXPECT_EQ(destroyed, 1);
  (void)alive;  // closed with the window
  const auto records = WindowRecordsSnapshot();
  EXPECT_TRUE(std::none_of(records.begin(), records.end(), [&](const BaseWindowHandle& h) { return h.get() == record.get(); }));
}

TEST_F(ContainerWindows, AContainerClosedByItsPageTakesItsWindowAlong) {
  HWND w = Make(WB_VISIBLE);
  HWND host = FindBrowserHostChild(w);
  ASSERT_NE(host, nullptr);
  DestroyWindow(host);
  EXPECT_FALSE(IsWindow(w));
  EXPECT_EQ(destroyed, 0) << "the container was closing already";
}

TEST_F(ContainerWindows, AnExclusiveWindowIsMadeOnce) {
  HWND first = Make(WB_EXCLUSIVE, nullptr, "one", "vyr:/x.html");
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(lastResult, 0);
  HWND second = Make(WB_EXCLUSIVE, nullptr, "one", "vyr:/x.html");
  EXPECT_EQ(lastResult, kErrorAlreadyExists);
  EXPECT_EQ(second, first);
  HWND other = Make(WB_EXCLUSIVE, nullptr, "one", "vyr:/y.html");
  EXPECT_EQ(lastResult, 0);
  EXPECT_NE(other, first);
  // Closed, the key is free again.
  BaseWindowHandle record = GetTopBaseWindow(first);
  SendMessageA(first, CloseWindowMessage(), 0, 0);
  EXPECT_FALSE(IsWindow(first));
  HWND again = Make(WB_EXCLUSIVE, nullptr, "one", "vyr:/x.html");
  EXPECT_EQ(lastResult, 0);
  EXPECT_TRUE(IsWindow(again));
}

TEST_F(ContainerWindows, AWindowWithItsOwnThreadLivesThereUntilItCloses) {
  const RECT place{0, 0, 120, 90};
  HWND w = Make(WB_SEPARATEDTHREAD | WB_VISIBLE, &place);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(lastResult, 0);
  const DWORD thread = GetWindowThreadProcessId(w, nullptr);
  EXPECT_NE(thread, GetCurrentThreadId());
  BaseWindowHandle record = GetTopBaseWindow(w);
  ASSERT_TRUE(IsBaseWindowHandleValid(record));
  EXPECT_EQ(reinterpret_cast<uintptr_t>(record->uiThread), thread);
  EXPECT_EQ(GetWindowThreadProcessId(FindBrowserHostChild(w), nullptr), thread);
  // A close request from this thread is carried out on the window's, whose thread then ends.
  ASSERT_TRUE(PostCloseRequest(0, w, 0));
  EXPECT_EQ(JoinContainerWindowThreads(true), 0u);
  EXPECT_FALSE(IsWindow(w));

  // The loader window never gets a thread of its own.
  HWND loader = Make(WB_SEPARATEDTHREAD | WB_VYRLOADERWINDOW, &place);
  ASSERT_NE(loader, nullptr);
  EXPECT_EQ(GetWindowThreadProcessId(loader, nullptr), GetCurrentThreadId());
}

TEST_F(ContainerWindows, FollowersMoveShowAndHideWithTheirLeaderOnce) {
  const RECT a{100, 100, 200, 100}, b{400, 100, 100, 80}, c{100, 300, 100, 80};
  HWND leader = Make(0, &a, "leader", "vyr:/a.html");
  HWND mover = Make(0, &b, "mover", "vyr:/b.html");
  HWND shower = Make(0, &c, "shower", "vyr:/c.html");
  BaseWindowHandle leaderRecord = GetTopBaseWindow(leader), moverRecord = GetTopBaseWindow(mover);
  ASSERT_TRUE(SetFollower(leaderRecord, FollowerList::kMove, FindBrowserHostChild(mover), false));
  ASSERT_TRUE(SetFollower(leaderRecord, FollowerList::kMove, FindBrowserHostChild(mover), false));  // once only
  ASSERT_TRUE(SetFollower(leaderRecord, FollowerList::kVisibility, FindBrowserHostChild(shower), false));
  // The mover leads the leader back: a change never returns to where it started.
  ASSERT_TRUE(SetFollower(moverRecord, FollowerList::kMove, FindBrowserHostChild(leader), false));

  MoveWindow(leader, 130, 80, 200, 100, FALSE);
  RECT r{};
  GetWindowRect(leader, &r);
  EXPECT_EQ(r.left, 130);
  EXPECT_EQ(r.top, 80);
  GetWindowRect(mover, &r);
  EXPECT_EQ(r.left, 430);
  EXPECT_EQ(r.top, 80);
  EXPECT_EQ(r.right - r.left, 100) << "followers keep their size";
  GetWindowRect(shower, &r);
  EXPECT_EQ(r.left, 100) << "a visibility follower does not move";

  ShowWindow(leader, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(shower));
  EXPECT_FALSE(IsWindowVisible(mover));
  ShowWindow(leader, SW_HIDE);
  EXPECT_FALSE(IsWindowVisible(shower));

  // Taken out of the list, it stays where it is.
  ASSERT_TRUE(SetFollower(leaderRecord, FollowerList::kMove, FindBrowserHostChild(mover), true));
  EXPECT_FALSE(IsFollower(leaderRecord, FollowerList::kMove, FindBrowserHostChild(mover)));
  MoveWindow(leader, 0, 0, 200, 100, FALSE);
  GetWindowRect(mover, &r);
  EXPECT_EQ(r.left, 430);
  // A follower that has gone is passed over.
  DestroyWindow(shower);
  ShowWindow(leader, SW_SHOW);
  EXPECT_TRUE(IsWindowVisible(leader));
}

TEST_F(ContainerWindows, AModalWindowHoldsItsOpenerUntilItGoes) {
  HWND opener = Make(WB_VISIBLE, nullptr, "opener", "vyr:/a.html");
  HWND locked = Make(0, nullptr, "locked", "vyr:/b.html");
  HWND modal = Make(WB_VISIBLE, nullptr, "modal", "vyr:/c.html");
  BaseWindowHandle openerRecord = GetTopBaseWindow(opener), lockedRecord = GetTopBaseWindow(locked);
  GetTopBaseWindow(modal)->opener = opener;
  SetFollower(openerRecord, FollowerList::kLock, FindBrowserHostChild(locked), false);

  ASSERT_EQ(SetWindowModalState(modal, 0x5, openerRecord), 1);
  EXPECT_EQ(openerRecord->modalChild, modal);
  EXPECT_NE(openerRecord->windowFlags & WF_DENYCLOSE, 0u);
  EXPECT_EQ(openerRecord->modalCount, 1);
  // A close request of the opener is refused while the modal window is there.
  Take();
  SendMessageA(opener, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_TRUE(IsWindow(opener));

  // Input blocking reaches the lock followers and is undone in the same way.
  SetWindowModalState(modal, 0x9, openerRecord);
  EXPECT_EQ(openerRecord->inputDisableCount, 1);
  EXPECT_EQ(lockedRecord->inputDisableCount, 1);
  EXPECT_EQ(CanWindowTakeInput(locked), 0);
  SetWindowModalState(modal, 0xA, openerRecord);
  EXPECT_EQ(lockedRecord->inputDisableCount, 0);
  EXPECT_EQ(CanWindowTakeInput(locked), 1);

  // However the modal window goes, its opener is given back.
  DestroyWindow(modal);
  EXPECT_EQ(openerRecord->modalChild, nullptr);
  EXPECT_EQ(openerRecord->modalCount, 0);
  EXPECT_EQ(openerRecord->windowFlags & WF_DENYCLOSE, 0u);
  SendMessageA(opener, WM_CLOSE, 0, 0);
  Pump();
  EXPECT_FALSE(IsWindow(opener));
}

TEST_F(ContainerWindows, ApplicationBarsTakeTheirStripAndGiveItBack) {
  const int W = GetSystemMetrics(SM_CXSCREEN), H = GetSystemMetrics(SM_CYSCREEN);
  const RECT place{200, 150, 300, 120};
  HWND w = Make(0, &place);
  BaseWindowHandle record = GetTopBaseWindow(w);
  Take();
  ASSERT_TRUE(VYRAppBarAttachWindow(w, 2, -1, true));
  Pump();  // the placement follows on the window's thread
  RECT r{};
  GetWindowRect(w, &r);
  // A right-edge bar keeps the window's own width and takes the screen's height.
  EXPECT_EQ(r.left, W - 300);
  EXPECT_EQ(r.right, W);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.bottom, H);
  EXPECT_TRUE(IsWindowVisible(w));
  EXPECT_NE(record->windowFlags & WF_DONTMOVE, 0u);
  EXPECT_NE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0) << "no task-bar button while docked";
  auto bars = platform::user::RegisteredAppBars();
  ASSERT_EQ(bars.size(), 1u);
  EXPECT_EQ(bars[0].reserved.left, W - 300);
  EXPECT_EQ(bars[0].edge, 2u);
  Events seen = Take();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "VYROnAfterAppBarPosChange(true)/1"), seen.end());
  EXPECT_EQ(HideWindowExt(w), 0) << "a bar is never hidden";

  // Another bar on the same edge takes the strip inside the first one.
  HWND second = Make(0, &place, "second", "vyr:/b.html");
  ASSERT_TRUE(VYRAppBarAttachWindow(second, 2, 40, true));
  Pump();
  GetWindowRect(second, &r);
  EXPECT_EQ(r.right, W - 300);
  EXPECT_EQ(r.left, W - 340);
  // Destroyed, it leaves the shell.
  DestroyWindow(second);
  EXPECT_EQ(platform::user::RegisteredAppBars().size(), 1u);

  // Moved to the top edge with a thickness, then undocked: back where it was.
  ASSERT_TRUE(VYRAppBarAttachWindow(w, 1, 50, true));
  Pump();
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 0);
  EXPECT_EQ(r.top, 0);
  EXPECT_EQ(r.right, W);
  EXPECT_EQ(r.bottom, 50);
  ASSERT_TRUE(VYRAppBarAttachWindow(w, 0, 0, false));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 200);
  EXPECT_EQ(r.top, 150);
  EXPECT_EQ(r.right - r.left, 300);
  EXPECT_EQ(r.bottom - r.top, 120);
  EXPECT_EQ(record->windowFlags & WF_DONTMOVE, 0u);
  EXPECT_EQ(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  EXPECT_EQ(GetPropA(w, kAppBarProperty), nullptr);
  EXPECT_TRUE(platform::user::RegisteredAppBars().empty());
  EXPECT_FALSE(VYRAppBarAttachWindow(w, 0, 0, false)) << "not docked";
  EXPECT_FALSE(VYRAppBarAttachWindow(w, 4, -1, true)) << "no such edge";
}

TEST_F(ContainerWindows, AToolWindowStaysOneAfterItsBarGoes) {
  const RECT place{10, 10, 100, 100};
  HWND w = Make(0, &place);
  SetWindowLongA(w, GWL_EXSTYLE, GetWindowLongA(w, GWL_EXSTYLE) | WS_EX_TOOLWINDOW);
  ASSERT_TRUE(VYRAppBarAttachWindow(w, 0, -1, true));
  Pump();
  ASSERT_TRUE(VYRAppBarAttachWindow(w, 3, -1, true));  // docked again, at another edge
  Pump();
  ASSERT_TRUE(VYRAppBarAttachWindow(w, 0, 0, false));
  EXPECT_NE(GetWindowLongA(w, GWL_EXSTYLE) & WS_EX_TOOLWINDOW, 0);
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 10);
  EXPECT_EQ(r.bottom - r.top, 100);
}

TEST_F(ContainerWindows, MinimiseMaximiseRestoreAndCloseAskThePageFirst) {
  const RECT place{20, 30, 200, 100};
  HWND w = Make(WB_VISIBLE | WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE, &place);
  Take();
  SendMessageA(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_TRUE(IsIconic(w));
  Events seen = Take();
  ASSERT_GE(seen.size(), 2u);
  EXPECT_EQ(seen.front(), "VYROnBeforeMinimizeWindow()/512");
  EXPECT_EQ(seen.back(), "VYROnAfterMinimizeWindow()/1");
  // The restore command of a minimised window restores it.
  SendMessageA(w, WM_SYSCOMMAND, SC_RESTORE, 0);
  EXPECT_FALSE(IsIconic(w));
  seen = Take();
  EXPECT_EQ(seen.front(), "VYROnBeforeRestoreWindow()/512");
  // Maximised it fills the screen and the page hears the size type; restored it is back.
  SendMessageA(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_TRUE(IsZoomed(w));
  RECT r{};
  GetWindowRect(w, &r);
  EXPECT_EQ(r.right - r.left, GetSystemMetrics(SM_CXSCREEN));
  seen = Take();
  EXPECT_NE(std::find(seen.begin(), seen.end(),
                      "VYROnWindowSized(" + std::to_string(GetSystemMetrics(SM_CXSCREEN)) + "," +
                          std::to_string(GetSystemMetrics(SM_CYSCREEN)) + ",2)/1"),
            seen.end());
  SendMessageA(w, WM_SYSCOMMAND, SC_MAXIMIZE, 0);  // a maximised window is restored
  EXPECT_FALSE(IsZoomed(w));
  GetWindowRect(w, &r);
  EXPECT_EQ(r.left, 20);
  EXPECT_EQ(r.right - r.left, 200);
  Take();

  // The page refuses: nothing happens after the question.
  answers["VYROnBeforeMinimizeWindow"] = kActionCancel;
  SendMessageA(w, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  EXPECT_FALSE(IsIconic(w));
  EXPECT_EQ(Take(), Events{"VYROnBeforeMinimizeWindow()/512"});
  answers.clear();
  // Without events the window just goes.
  FireMinimizeWindowEvents(w, false);
  EXPECT_TRUE(IsIconic(w));
  EXPECT_EQ(Take(), (Events{"VYROnWindowSized(200,100,1)/1"}));
  ShowWindow(w, SW_RESTORE);
  Take();

  // The close button: refused by the page, then let through.
  answers["VYROnCloseWindow"] = kActionCancel;
  FireCloseWindowEvent(w);
  Pump();
  EXPECT_TRUE(IsWindow(w));
  answers.clear();
  FireCloseWindowEvent(w);
  Pump();
  EXPECT_FALSE(IsWindow(w));
}

TEST_F(ContainerWindows, WindowsThatMayNotChangeStayAsTheyAre) {
  const RECT place{0, 0, 100, 100};
  HWND plain = Make(WB_VISIBLE, &place);  // neither minimising nor maximising allowed
  Take();
  SendMessageA(plain, WM_SYSCOMMAND, SC_MINIMIZE, 0);
  SendMessageA(plain, WM_SYSCOMMAND, SC_MAXIMIZE, 0);
  EXPECT_FALSE(IsIconic(plain));
  EXPECT_FALSE(IsZoomed(plain));
  EXPECT_EQ(Take(), Events{});
  HWND bar = Make(WB_VISIBLE | WB_ALLOWSMINIMIZE | WB_ALLOWSMAXIMIZE, &place, "bar", "vyr:/b.html");
  ASSERT_TRUE(VYRAppBarAttachWindow(bar, 0, -1, true));
  Pump();
  FireMinimizeWindowEvents(bar, true);
  FireRestoreMaximizeWindowEvents(bar, true);
  EXPECT_FALSE(IsIconic(bar));
  EXPECT_FALSE(IsZoomed(bar));
  BaseWindowHandle record = GetTopBaseWindow(plain);
  record->windowFlags |= WF_DENYCLOSE;
  FireCloseWindowEvent(plain);
  Pump();
  EXPECT_TRUE(IsWindow(plain));
  record->windowFlags &= ~WF_DENYCLOSE;
}

namespace {
int g_menusHidden = 0;
bool CountHiddenMenu() {
  ++g_menusHidden;
  return true;
}
}  // namespace

// An open popup menu goes when the user starts moving or sizing the window, and, for a window
// that asked for it once, when the window goes; a skinned window enabled or disabled draws
// itself again; mouse presses and releases the window may not take ring the system's beep and
// are refused, while those it takes ring nothing.
TEST_F(ContainerWindows, MenusLooksAndTheBeepAroundTheUsersInput) {
  SetPopupMenuHider(&CountHiddenMenu);
  g_menusHidden = 0;
  const RECT place{0, 0, 100, 100};
  HWND w = Make(WB_VISIBLE, &place);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SendMessageA(w, WM_ENTERSIZEMOVE, 0, 0), 0);
  EXPECT_EQ(g_menusHidden, 1);

  BaseWindowHandle record = GetTopBaseWindow(w);
  SkinHandle skin(new VYRBASESKIN);
  skin->definitions = std::make_shared<vyr::package::DefsRecord>();
  skin->layerCount = 1;
  skin->layers[0].type = SKIN_LAYER_VECTOR;
  skin->window = w;
  record->skin = skin;
  for (BOOL enable : {FALSE, TRUE}) {
    ValidateRect(w, nullptr);
    RECT pending{};
    ASSERT_FALSE(GetUpdateRect(w, &pending, FALSE));
    EnableWindow(w, enable);
    EXPECT_TRUE(GetUpdateRect(w, &pending, FALSE)) << "not drawn again when " << (enable ? "enabled" : "disabled");
  }

  struct Press {
    UINT message;
    const char* name;
  } presses[] = {{WM_LBUTTONDOWN, "down"},     {WM_LBUTTONUP, "up"},          {WM_NCLBUTTONDOWN, "frame down"},
                 {WM_NCLBUTTONUP, "frame up"}, {WM_RBUTTONDOWN, "right down"}, {WM_NCRBUTTONDOWN, "frame right down"},
                 {WM_LBUTTONDBLCLK, "double click"}};
  record->inputDisableCount = 1;
  for (const Press& p : presses) {
    const uint32_t before = platform::user::MessageBeepCount();
    EXPECT_EQ(SendMessageA(w, p.message, 0, MAKELONG(5, 5)), 0) << p.name;
    EXPECT_EQ(platform::user::MessageBeepCount(), before + 1) << p.name;
  }
  record->inputDisableCount = 0;
  Take();
  for (const Press& p : presses) {
    const uint32_t before = platform::user::MessageBeepCount();
    SendMessageA(w, p.message, 0, MAKELONG(5, 5));
    EXPECT_EQ(platform::user::MessageBeepCount(), before) << p.name;
  }
  EXPECT_EQ(Take(), Events{"VYROnWindowDblClick()/512"}) << "a taken double click reaches the page";

  // Destroyed: the menu goes only for a window that asked, and only once.
  HWND asked = Make(WB_VISIBLE, &place, "asked", "vyr:/b.html");
  SetPropA(asked, "IGNOREHIDEPOPUPMENU", reinterpret_cast<HANDLE>(1));
  g_menusHidden = 0;
  DestroyWindow(w);
  EXPECT_EQ(g_menusHidden, 0);
  DestroyWindow(asked);
  EXPECT_EQ(g_menusHidden, 1);
  SetPopupMenuHider(nullptr);
}

TEST_F(ContainerWindows, InputSwitchedOffByThePageMayBeLetThroughByIt) {
  const RECT place{0, 0, 100, 100};
  HWND w = Make(WB_VISIBLE | WB_ALLOWSVYR, &place);
  HWND other = Make(WB_VISIBLE, &place, "other", "vyr:/b.html");
  EXPECT_EQ(CheckUserInput(w), 1);
  SetPropA(w, "VYRDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  SetPropA(other, "VYRDISABLEUSERINPUT", reinterpret_cast<HANDLE>(1));
  Take();
  EXPECT_EQ(CheckUserInput(w), 0);
  EXPECT_EQ(Take(), Events{"VYROnUserInputEnabled(element at cursor)/512"});
  answers["VYROnUserInputEnabled"] = 8193;
  EXPECT_EQ(CheckUserInput(w), 1);
  // A page without the application's rights is not asked.
  EXPECT_EQ(CheckUserInput(other), 0);
  Take();
  EXPECT_EQ(CheckUserInput(other), 0);
  EXPECT_EQ(Take(), Events{});
  // Blocked by a modal state, nobody is asked.
  RemovePropA(w, "VYRDISABLEUSERINPUT");
  GetTopBaseWindow(w)->inputDisableCount = 1;
  EXPECT_EQ(CheckUserInput(w), 0);
  EXPECT_EQ(Take(), Events{});
  GetTopBaseWindow(w)->inputDisableCount = 0;
}

// The application window hears the user come to the application and leave it (from any of
// its windows), and a window that asked for attention stops flashing then; other container
// windows hear nothing of it.
TEST_F(ContainerWindows, TheApplicationWindowHearsTheApplicationComeAndGo) {
  const RECT place{0, 0, 100, 100}, elsewhere{200, 0, 300, 100};
  HWND app = Make(0, &place, "app");
  HWND plain = Make(0, &elsewhere, "plain");
  ASSERT_NE(app, nullptr);
  ASSERT_NE(plain, nullptr);
  SetPropA(app, kApplicationWindowProperty, reinterpret_cast<HANDLE>(1));
  platform::user::SetApplicationActive(false);
  Take();
  BaseWindowHandle record = GetTopBaseWindow(app);
  record->attentionCounter = 1;
  FlashWindow(app, TRUE);

  SetForegroundWindow(plain);
  EXPECT_EQ(Take(), (Events{"VYROnVYRCCActivate()/1"}));
  EXPECT_TRUE(VYRGlobals().applicationActive.load());
  EXPECT_EQ(record->attentionCounter, 0);
  platform::user::FlashState flash;
  ASSERT_TRUE(platform::user::GetFlashState(app, &flash));
  EXPECT_FALSE(flash.inverted);

  platform::user::SetApplicationActive(false);
  EXPECT_EQ(Take(), (Events{"VYROnVYRCCDeactivate()/1"}));
  EXPECT_FALSE(VYRGlobals().applicationActive.load());
  // The test's windows go without ending the container.
  RemovePropA(app, kApplicationWindowProperty);
}

// The frame, dialog and notification rows of the common procedure as the window layer sends
// them: activation of the frame, the dialog code, the client area, element notifications and
// the end of the mouse mode when the window is disabled.
TEST_F(ContainerWindows, FrameDialogAndNotificationMessages) {
  const RECT place{0, 0, 100, 80};
  HWND w = Make(0, &place);
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(SendMessageA(w, WM_NCACTIVATE, TRUE, 0), 1);  // the system never draws the frame
  SetPropA(w, "NOACTIVATE", reinterpret_cast<HANDLE>(1));
  EXPECT_EQ(SendMessageA(w, WM_NCACTIVATE, TRUE, 0), 0);
  RemovePropA(w, "NOACTIVATE");
  EXPECT_EQ(SendMessageA(w, WM_GETDLGCODE, 0, 0), DLGC_WANTALLKEYS);

  // The client area of a skinned window covers the whole window, at every new size.
  BaseWindowHandle record = GetTopBaseWindow(w);
  SkinHandle skin(new VYRBASESKIN);
  skin->definitions = std::make_shared<vyr::package::DefsRecord>();
  skin->layerCount = 1;
  skin->layers[0].type = SKIN_LAYER_VECTOR;
  skin->window = w;
  record->skin = skin;
  NCCALCSIZE_PARAMS calc{};
  calc.rgrc[0] = RECT{10, 20, 210, 120};
  EXPECT_EQ(SendMessageA(w, WM_NCCALCSIZE, TRUE, reinterpret_cast<LPARAM>(&calc)), 0);
  EXPECT_EQ(calc.rgrc[0].left, 10);
  EXPECT_EQ(calc.rgrc[0].bottom, 120);
  MoveWindow(w, 0, 0, 160, 90, FALSE);
  RECT client{};
  GetClientRect(w, &client);
  EXPECT_EQ(client.right, 160);
  EXPECT_EQ(client.bottom, 90);

  // Notifications of element controls get their behavior's answer.
  SetBehaviorNotifySink([](HWND, NMHDR* header, bool* handled) -> LRESULT {
    *handled = header->code == 77;
    return 55;
  });
  NMHDR note{nullptr, 1, 77};
  EXPECT_EQ(SendMessageA(w, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&note)), 55);
  note.code = 78;
  EXPECT_EQ(SendMessageA(w, WM_NOTIFY, 1, reinterpret_cast<LPARAM>(&note)), 0);
  SetBehaviorNotifySink(nullptr);

  // Disabling the window ends the capture the container took.
  SetCapture(w);
  SetPropA(w, "HWNDCAPTUREMOUSE", reinterpret_cast<HANDLE>(3));
  EnableWindow(w, FALSE);
  EXPECT_EQ(GetCapture(), nullptr);
  EXPECT_EQ(GetPropA(w, "HWNDCAPTUREMOUSE"), nullptr);
  EnableWindow(w, TRUE);
  record->skin = SkinHandle();
}

// A timer the container sets on one of its windows runs on that window's thread, through the
// common procedure.
TEST_F(ContainerWindows, ATimerSetOnTheWindowReachesItsHandlerThere) {
  platform::ManualClock clock{1000};
  platform::ScopedClockOverride use{&clock};
  const RECT place{0, 0, 100, 80};
  HWND w = Make(0, &place);
  ASSERT_NE(w, nullptr);
  static DWORD ranOn = 0;
  static int runs = 0;
  ranOn = 0;
  runs = 0;
  VYRTIMER* timer = VYRSetTimer(
      w, 0x51AB, 10,
      [](VYRTIMER*) {
        ranOn = GetCurrentThreadId();
        ++runs;
      },
      nullptr, nullptr, 0);
  ASSERT_NE(timer, nullptr);
  clock.AdvanceMs(10);
  VYRTimerTick();
  Pump();
  EXPECT_EQ(runs, 1);
  EXPECT_EQ(ranOn, GetCurrentThreadId());
  clock.AdvanceMs(10);
  VYRTimerTick();
  Pump();
  EXPECT_EQ(runs, 2);
  VYRKillTimer(&timer);
}

}  // namespace
}  // namespace vyr::ui
