// A "VYRMenu" made by a page: the script of a chosen item runs in that page once the menu has
// closed (never inside the menu's own loop), and the page hears the menu's tracking events and
// may cancel the showing or keep the press that closed the menu.
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "platform/gdi/gdi.h"
#include "script/member_table.h"
#include "script/objects/image_list_object.h"
#include "ui/image/draw.h"
#include "ui/menu/menu_window.h"
#include "ui/menu/script/menu_object.h"
#include "ui/window/container_window.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"
#include "tests/ui/script_args.h"

namespace vyr::ui {
namespace {

// Left presses that reached TopProc. The count is global because a window procedure has no fixture
// to write to, so SetUp zeroes it before each test.
int g_topPresses = 0;

// Class procedure of both the top window and its host child, though the host is subclassed
// afterwards. A left press is counted and goes no further than here.
LRESULT TopProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_LBUTTONDOWN) {
    ++g_topPresses;
    return 0;
  }
  // WM_NCDESTROY is the last message a window receives, so what RemoveWindowParam drops stays
  // available to every earlier message.
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

using Args = test::ScriptArgs;

using test::TrackingAnswer;

// Flattens an event's arguments so that one string comparison checks them. The comma goes in once
// there is text before it, so an empty string in the middle or at the end still shows as a field:
// -1, "" and 4 give "-1,,4".
std::string Join(const std::vector<WindowEventArg>& args) {
  std::string out;
  for (const WindowEventArg& a : args) {
    if (!out.empty()) out += ",";
    if (auto* n = std::get_if<int32_t>(&a)) out += std::to_string(*n);
    else if (auto* b = std::get_if<bool>(&a)) out += *b ? "true" : "false";
    else out += std::get<std::string>(a);
  }
  return out;
}

// The middle of an item, packed the way mouse messages carry their point. It has to be posted to
// the window of the same menu, since the item's rectangle is relative to that window.
LPARAM Center(VMENUWINDOW* m, int index) {
  const RECT r = MenuItemRect(m, index);
  return MAKELPARAM((r.left + r.right) / 2, (r.top + r.bottom) / 2);
}

// Fixture that plays the page. SetUp builds the windows and records what the menu reports, Make
// constructs a menu, Track shows it and feeds it input, and Pump stands for the page's own message
// loop, in which a chosen script finally runs.
class MenuPage : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::user::ResetInput();
    WNDCLASSA wc{};
    wc.lpfnWndProc = TopProc;
    wc.lpszClassName = "MenuPageTop";
    RegisterClassA(&wc);
    top = CreateWindowExA(0, "MenuPageTop", "", WS_POPUP | WS_VISIBLE, 400, 400, 300, 200, nullptr, nullptr, nullptr,
                          nullptr);
    CreateWindowAliveEvent(top, SkinHandle(), "menus", 0);
    // For a child window the menu parameter carries the control id, hence the cast of
    // kBrowserHostControlId.
    host = CreateWindowExA(0, "MenuPageTop", "", WS_CHILD | WS_VISIBLE, 0, 0, 300, 200, top,
                           reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserHostControlId)), nullptr, nullptr);
    SubclassWithWindowParam(host, ContainerChildWindowProc);
    // Narrows the code one character at a time, which is enough for the plain ASCII scripts used
    // here.
    SetDeferredScriptRunner([this](HWND where, const std::u16string& code) {
      ran.push_back(std::string(code.begin(), code.end()));
      ranAt.push_back(where);
      // The menu is closed and its loop is gone by the time the script runs.
      ranWhileTracking.push_back(shown != nullptr && shown->tracking != 0);
    });
    // Hears the events as the page would. An event without an entry in the answers map gets 8193,
    // with which the trackings here go ahead; a test puts kEventActionCancel in the map to refuse.
    SetWindowEventSink([this](HWND where, const char* event, const std::vector<WindowEventArg>& args, DWORD flags) {
      events.push_back(std::string(event) + ":" + Join(args));
      // Runs inside the menu's own event, so the menu is destroyed while its tracking is still on
      // the stack.
      if (destroyOn == event) EXPECT_EQ(Call(kMenuDestroy, Args()), "0");
      EXPECT_EQ(where, host);
      // The question for the menu's class is only told: its answer is not read.
      EXPECT_EQ(flags, std::string(event) == "VYROnQueryMenuClass" ? DWORD{0} : kEventActionAnswer);
      auto found = answers.find(event);
      return found == answers.end() ? 8193 : found->second;
    });
    // The class object, not a menu: Make asks it for instances through DISPATCH_CONSTRUCT.
    cls = CVYRDispatchEx::Create(u"VYRMenu", host, VYRFindMemberAdapter, VYRMenuInvoke, 0);
    g_topPresses = 0;
  }
  // The hooks go first because they capture the fixture or locals of a test body that has already
  // ended; releasing the menu or destroying the windows could otherwise call into them.
  void TearDown() override {
    SetMenuShownHook(nullptr);
    SetMenuContextHook(nullptr);
    SetMenuCallbackHook(nullptr);
    SetWindowEventSink(nullptr);
    SetDeferredScriptRunner(nullptr);
    if (menu) menu->Release();
    cls->Release();
    if (IsWindow(top)) DestroyWindow(top);
    // Takes what is still queued on this thread, so that no message is left for the next test.
    Pump();
  }
  // Drains the whole thread's queue without waiting: the null window matches every window, and
  // PeekMessageA returns false once nothing is left.
  void Pump() {
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
  }
  // Replaces the current menu and releases the previous one, so a test that needs both must hold
  // its own reference to the first. A failed assertion leaves only this helper, not the calling
  // test.
  void Make() {
    Args args;
    args.Text(u"main");
    VARIANT r;
    VariantInit(&r);
    ASSERT_EQ(cls->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, args.Bind(), &r, nullptr, nullptr), S_OK);
    if (menu) menu->Release();
    menu = VariantToVYRDispatchEx(r);
    VariantClear(&r);
  }
  // Lets a bare Args() be passed. Inside, the named parameter is an lvalue, so the call goes to
  // the other overload and does not recurse.
  std::string Call(DISPID id, Args&& args) { return Call(id, args); }
  // Gives the answer as text so it compares with a literal. Any result other than S_OK becomes "hr
  // " and the unsigned code, for example "hr 2147500037" for E_FAIL.
  std::string Call(DISPID id, Args& args) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = menu->InvokeEx(id, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr);
    std::string out = hr == S_OK ? TrackingAnswer(r) : "hr " + std::to_string(static_cast<uint32_t>(hr));
    VariantClear(&r);
    return out;
  }
  // Tracks at (100, 100); the input runs once the menu window is shown.
  std::string Track(std::function<void(HWND, VMENUWINDOW*)> input) {
    // Cleared first, so a null pointer after the call means that no menu came up.
    shown = nullptr;
    // Called for a submenu too, so the input has to tell by its record which menu it was given.
    // Input is posted rather than sent: it waits in the queue until the menu's loop takes it.
    SetMenuShownHook([this, input](HWND w, VMENUWINDOW* m) {
      shown = m;
      input(w, m);
    });
    return Call(kMenuTrack, Args().Number(100).Number(100).Number(0).Number(0).Text(u"visible"));
  }
  // With nothing selected at first, the first Down lands on the first item, so Keys(2) chooses the
  // second. The count is captured by value because the function outlives this call.
  static std::function<void(HWND, VMENUWINDOW*)> Keys(int downs) {
    return [downs](HWND w, VMENUWINDOW*) {
      for (int i = 0; i < downs; ++i) PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
    };
  }

  HWND top = nullptr;
  HWND host = nullptr;
  CVYRDispatchEx* cls = nullptr;
  // Owned reference, replaced by Make and released in TearDown.
  CVYRDispatchEx* menu = nullptr;
  // Borrowed from the shown hook. The record outlasts the menu's window, so tests still read its
  // place and alignment after tracking, as long as the menu is not destroyed.
  VMENUWINDOW* shown = nullptr;
  std::vector<std::string> ran;
  std::vector<HWND> ranAt;
  std::vector<bool> ranWhileTracking;
  std::vector<std::string> events;
  // Answer for each event by name. It holds across trackings until a test assigns a new map.
  std::map<std::string, int> answers;
  std::string destroyOn;  // the event whose handler destroys the menu
};

TEST_F(MenuPage, AChosenItemsScriptRunsInThePageOnceTheMenuHasClosed) {
  Make();
  // The spaces and line break around the code are deliberate: the script is expected to arrive
  // trimmed, as "record(1)". The returned text is the command the menu gave the item.
  const std::string scripted = Call(kMenuAppendScript, Args().Text(u"Gravar").Text(u"  record(1)\r\n"));
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"Atender").Number(7)), "7");
  const std::string other = Call(kMenuAppendScript, Args().Text(u"Parar").Text(u"stop()"));

  // Chosen with the pointer: the command is the tracking's answer, the script waits for the
  // page's own loop.
  auto click = [](HWND w, VMENUWINDOW* m) {
    PostMessageA(w, WM_MOUSEMOVE, 0, Center(m, 0));
    PostMessageA(w, WM_LBUTTONDOWN, MK_LBUTTON, Center(m, 0));
    PostMessageA(w, WM_LBUTTONUP, 0, Center(m, 0));
  };
  EXPECT_EQ(Track(click), scripted);
  // The tracking has already answered, yet the script is still only queued. Pump delivers it.
  EXPECT_TRUE(ran.empty());
  Pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"record(1)"}));
  EXPECT_EQ(ranAt, (std::vector<HWND>{host}));
  EXPECT_EQ(ranWhileTracking, (std::vector<bool>{false}));

  // An item without a script runs nothing; the next scripted item runs its own script once.
  EXPECT_EQ(Track(Keys(2)), "7");
  Pump();
  EXPECT_EQ(ran.size(), 1u);
  EXPECT_EQ(Track(Keys(3)), other);
  Pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"record(1)", "stop()"}));
  EXPECT_EQ(ranWhileTracking, (std::vector<bool>{false, false}));
}

TEST_F(MenuPage, AScriptThatTracksAMenuItselfRunsAfterTheFirstMenuIsGone) {
  Make();
  const std::string scripted = Call(kMenuAppendScript, Args().Text(u"Again").Text(u"again()"));
  int nested = 0;
  // Takes the place of the fixture's runner, so the ran list stays empty here and only the counter
  // tells.
  SetDeferredScriptRunner([&](HWND, const std::u16string&) {
    ++nested;
    // The page tracks the same menu again from the item's script and escapes it.
    if (nested == 1) EXPECT_EQ(Track([](HWND w, VMENUWINDOW*) { PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0); }), "-1");
  });
  EXPECT_EQ(Track(Keys(1)), scripted);
  Pump();
  // Still one: the inner tracking ended by Escape, so it queued no second script.
  EXPECT_EQ(nested, 1);
}

TEST_F(MenuPage, ThePageHearsTheTrackingAndMayCancelIt) {
  Make();
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"Atender").Number(7).Text(u"answer").Text(u"")), "7");
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"Transferir").Number(8)), "8");

  EXPECT_EQ(Track(Keys(2)), "8");
  ASSERT_NE(shown, nullptr);
  const RECT r = shown->rect;
  const std::string align = std::to_string(shown->alignment);
  // The middle fields of VYROnTrackMenu in order: the window's left and top, the requested point
  // 100,100, its width and height, false, and the alignment.
  const std::string placed = std::to_string(r.left) + "," + std::to_string(r.top) + ",100,100," +
                             std::to_string(r.right - r.left) + "," + std::to_string(r.bottom - r.top) + ",false," +
                             align;
  // The closing event reads as command, typed text, close reason, alignment and tag. Here "8,,4,"
  // means item 8, nothing typed, reason 4 for a choice, and the tag after the alignment is empty.
  EXPECT_EQ(events, (std::vector<std::string>{"VYROnBeforeTrackMenu:-1,0,", "VYROnQueryMenuClass:main",
                                              "VYROnTrackMenu:-1," + placed + ",",
                                              "VYROnAfterTrackMenu:8,,4," + align + ","}));

  // The chosen item's tag goes with its command; Escape chooses nothing: no command, no tag,
  // close reason 2.
  events.clear();
  EXPECT_EQ(Track([](HWND w, VMENUWINDOW*) {
              PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
              PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
            }),
            "7");
  EXPECT_EQ(events.back(), "VYROnAfterTrackMenu:7,,4," + align + ",answer");
  events.clear();
  EXPECT_EQ(Track([](HWND w, VMENUWINDOW*) { PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0); }), "-1");
  EXPECT_EQ(events.back(), "VYROnAfterTrackMenu:-1,,2," + align + ",");

  // A cancelled showing shows nothing and answers no command.
  for (const char* cancelled : {"VYROnBeforeTrackMenu", "VYROnTrackMenu"}) {
    // Assigning the whole map drops the previous round's entry, so one event alone is cancelled
    // each time.
    answers = {{cancelled, kEventActionCancel}};
    events.clear();
    EXPECT_EQ(Track(Keys(1)), "-1") << cancelled;
    EXPECT_EQ(shown, nullptr) << cancelled;
    // The refused event is the last one heard, so a cancelled showing has no VYROnAfterTrackMenu.
    EXPECT_EQ(events.back().substr(0, events.back().find(':')), cancelled);
    Pump();
  }
}

TEST_F(MenuPage, ThePressThatClosedTheMenuReachesItsWindowUnlessThePageKeepsIt) {
  Make();
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"Atender").Number(7)), "7");
  // Posted to the page's window, not the menu's. The top window starts at 400,400 and has no
  // frame, so client point 250,150 is 650,550 on screen, away from the menu at 100,100.
  auto outside = [this](HWND, VMENUWINDOW*) { PostMessageA(top, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(250, 150)); };
  EXPECT_EQ(Track(outside), "-1");
  Pump();
  EXPECT_EQ(g_topPresses, 1);
  // Cuts the last two fields, alignment and tag, by finding the second comma from the end. What
  // remains ends in close reason 1, a press outside.
  EXPECT_EQ(events.back().substr(0, events.back().rfind(',', events.back().rfind(',') - 1)),
            "VYROnAfterTrackMenu:-1,,1");

  answers = {{"VYROnAfterTrackMenu", kEventActionCancel}};
  EXPECT_EQ(Track(outside), "-1");
  Pump();
  // Still one from the first round: the cancel answer kept the second press from the window.
  EXPECT_EQ(g_topPresses, 1);
}

TEST_F(MenuPage, TheRightButtonOnAnItemTellsThePageAndLeavesTheMenuOpen) {
  Make();
  Call(kMenuAppendString, Args().Text(u"Atender").Number(7).Text(u"answer").Text(u""));
  Call(kMenuAppendSeparator, Args());
  Call(kMenuAppendString, Args().Text(u"Transferir").Number(8));
  std::vector<std::string> pressed;
  SetMenuContextHook([&](VMENUWINDOW* m, uint32_t command, const std::string& tag) {
    EXPECT_EQ(m, shown);
    EXPECT_TRUE(IsWindowVisible(m->menuWindow));
    pressed.push_back(std::to_string(command) + ":" + tag);
  });
  EXPECT_EQ(Track([](HWND w, VMENUWINDOW* m) {
              // One right press on each row, the separator included. The Escape after them still
              // has a menu to close, which shows that none of the presses ended the tracking.
              for (int index : {0, 1, 2}) PostMessageA(w, WM_RBUTTONDOWN, MK_RBUTTON, Center(m, index));
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
            }),
            "-1");
  EXPECT_EQ(pressed, (std::vector<std::string>{"7:answer", "8:"}));  // the separator has no command
  EXPECT_EQ(events.back(), "VYROnAfterTrackMenu:-1,,2," + std::to_string(shown->alignment) + ",");
}

TEST_F(MenuPage, AnEventsMenuObjectReachesTheMenuButNeverDeletesIt) {
  Make();
  Call(kMenuAppendString, Args().Text(u"Atender").Number(7));
  VMENUWINDOW* record = nullptr;
  Track([&](HWND w, VMENUWINDOW* m) {
    // The shown hook is where the test gets hold of the record behind the script object.
    record = m;
    PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  ASSERT_NE(record, nullptr);
  CVYRDispatchEx* borrowed = VYRMenuObjectFor(record, host);
  ASSERT_NE(borrowed, nullptr);
  auto call = [](CVYRDispatchEx* o, DISPID id, Args& args) {
    VARIANT r;
    VariantInit(&r);
    const HRESULT hr = o->InvokeEx(id, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr);
    const std::string out = hr == S_OK ? TrackingAnswer(r) : "hr";
    VariantClear(&r);
    return out;
  };
  EXPECT_EQ(call(borrowed, kMenuAppendString, Args().Text(u"Transferir").Number(8)), "8");
  EXPECT_EQ(record->items.size(), 2u);
  // Needs a name because the lambda takes a non-const reference, to which a bare Args() cannot
  // bind. The chained calls return an lvalue and so pass directly.
  Args none;
  // Destroy answers 0 but only cuts this object off: its next call answers 2, while the record
  // stays valid and can still be tracked.
  EXPECT_EQ(call(borrowed, kMenuDestroy, none), "0");
  EXPECT_EQ(call(borrowed, kMenuAppendString, Args().Text(u"x").Number(9)), "2");
  borrowed->Release();
  EXPECT_TRUE(VMenuWindowIsValid(record));
  // The second item is the one appended through the borrowed object, so that change reached the
  // real menu.
  EXPECT_EQ(Track(Keys(2)), "8");

  // Once the menu is gone, an event's object answers 2 and no object is made for it any more.
  borrowed = VYRMenuObjectFor(record, host);
  ASSERT_NE(borrowed, nullptr);
  EXPECT_EQ(Call(kMenuDestroy, Args()), "0");
  EXPECT_EQ(call(borrowed, kMenuAppendString, Args().Text(u"x").Number(9)), "2");
  borrowed->Release();
  EXPECT_EQ(VYRMenuObjectFor(record, host), nullptr);
}

TEST_F(MenuPage, SubmenusOpenFromTheirItemAndTheirCommandClosesEveryLevel) {
  // The submenu: Gravar (20), Parar (21, script).
  Make();
  CVYRDispatchEx* sub = menu;
  // The second Make releases the fixture's reference to this menu. Without a reference of its own
  // the submenu could be gone before it is attached.
  sub->AddRef();
  Call(kMenuAppendString, Args().Text(u"Gravar").Number(20));
  const std::string stop = Call(kMenuAppendScript, Args().Text(u"Parar").Text(u"stop()"));
  // The root: Atender (7), Mais (sub-menu), Dinamico (30, callback).
  std::string subAnswer;
  Make();
  Call(kMenuAppendString, Args().Text(u"Atender").Number(7));
  {
    Args a;
    a.Text(u"Mais");
    VARIANT v;
    VariantFromDispatch(&v, sub);
    // DISPPARAMS holds its arguments last first, so inserting at the front makes the submenu the
    // argument that follows "Mais".
    a.values.insert(a.values.begin(), v);
    a.Text(u"more").Text(u"sub-menu");
    subAnswer = Call(kMenuAppendString, a);
  }
  Call(kMenuAppendString, Args().Text(u"Dinamico").Number(30).Text(u"dyn").Text(u"callback"));

  VMENUWINDOW* root = nullptr;
  VMENUWINDOW* opened = nullptr;
  RECT opener{};
  // Keys reach the innermost open menu, so the root's input stops at the key that opens the
  // submenu; whoever leaves the root open afterwards escapes it.
  auto input = [&](std::function<void(HWND)> inSub, int downs) {
    // The hook runs once for the root and again for the submenu. The parameters are copied because
    // they die when the outer lambda returns, while root, opened and opener are test locals that
    // outlive every tracking.
    return [&, inSub, downs](HWND w, VMENUWINDOW* m) {
      if (!root || m == root) {
        root = m;
        for (int i = 0; i < downs; ++i) PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
        PostMessageA(w, WM_KEYDOWN, VK_RIGHT, 0);
        return;
      }
      opened = m;
      // The submenu's left edge should meet the right edge of the item that opened it, to within
      // one pixel, once both are in screen coordinates.
      opener = MenuItemRect(root, root->selection);
      POINT corner{opener.right, opener.top};
      ClientToScreen(root->menuWindow, &corner);
      EXPECT_EQ(m->parentMenu, root);
      EXPECT_LE(std::abs(m->rect.left - corner.x), 1);
      EXPECT_TRUE(IsWindowVisible(root->menuWindow));
      inSub(w);
    };
  };
  auto choose = [](int downs) {
    return [downs](HWND w) {
      for (int i = 0; i < downs; ++i) PostMessageA(w, WM_KEYDOWN, VK_DOWN, 0);
      PostMessageA(w, WM_KEYDOWN, VK_RETURN, 0);
    };
  };
  // A command in the submenu is the root's answer; its script runs once both have closed.
  EXPECT_EQ(Track(input(choose(2), 2)), stop);
  ASSERT_NE(opened, nullptr);
  // The link to the parent holds only while the submenu is open.
  EXPECT_EQ(opened->parentMenu, nullptr);
  // The sub-menu item answered its menu's id, by which the menu's events know the item.
  EXPECT_EQ(subAnswer, std::to_string(opened->id));
  EXPECT_TRUE(ran.empty());
  Pump();
  EXPECT_EQ(ran, (std::vector<std::string>{"stop()"}));
  EXPECT_EQ(Track(input(choose(1), 2)), "20");

  // Escape or Left closes only the submenu.
  auto back = [&](WPARAM key) {
    return [&, key](HWND w) {
      PostMessageA(w, WM_KEYDOWN, key, 0);
      // Goes to the root's window by name, because closing the submenu leaves the root's loop
      // running until it gets an Escape of its own.
      PostMessageA(root->menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
    };
  };
  EXPECT_EQ(Track(input(back(VK_ESCAPE), 2)), "-1");
  // Keeps the text up to the second comma, that is the command and its separator.
  EXPECT_EQ(events.back().substr(0, events.back().find(',', events.back().find(',') + 1)),
            "VYROnAfterTrackMenu:-1,");
  EXPECT_EQ(Track(input(back(VK_LEFT), 2)), "-1");

  // A callback item asks for its submenu each time: none opens nothing, a menu opens it.
  VMENUWINDOW* answer = nullptr;
  std::vector<std::string> asked;
  SetMenuCallbackHook([&](VMENUWINDOW* m, uint32_t command, const std::string& tag) {
    EXPECT_EQ(m, root);
    asked.push_back(std::to_string(command) + ":" + tag);
    // With no submenu opened, the input meant for it is never posted, so the root needs this
    // Escape for its loop to end.
    if (!answer) PostMessageA(m->menuWindow, WM_KEYDOWN, VK_ESCAPE, 0);
    return answer;
  });
  // Saved before the pointer is cleared, since opened then serves to tell whether the next
  // tracking opens a submenu.
  VMENUWINDOW* subRecord = opened;
  opened = nullptr;
  EXPECT_EQ(Track(input(choose(1), 3)), "-1");
  EXPECT_EQ(opened, nullptr);
  answer = subRecord;
  EXPECT_EQ(Track(input(choose(1), 3)), "20");
  EXPECT_EQ(opened, subRecord);
  // The item keeps the menu it was answered with as its command, and is asked with it next
  // time; an answer of nothing then opens nothing.
  const std::string kept = std::to_string(subRecord->id);
  // The command changes from 30 to the submenu's id, which is why the third question carries that
  // id while the first two carry 30.
  EXPECT_EQ(root->items[2]->command, static_cast<intptr_t>(subRecord->id));
  answer = nullptr;
  opened = nullptr;
  EXPECT_EQ(Track(input(choose(1), 3)), "-1");
  EXPECT_EQ(opened, nullptr);
  EXPECT_EQ(asked, (std::vector<std::string>{"30:dyn", "30:dyn", kept + ":dyn"}));
  // Pairs with the AddRef taken before the second Make.
  sub->Release();
}

TEST_F(MenuPage, AMenuThePageDestroysDuringAnEventEndsItsTrackingWithoutCommand) {
  for (const char* event : {"VYROnBeforeTrackMenu", "VYROnTrackMenu", "VYROnAfterTrackMenu"}) {
    // A new menu for each round, because the previous round destroyed its own.
    Make();
    Call(kMenuAppendString, Args().Text(u"Atender").Number(7));
    destroyOn = event;
    events.clear();
    // Keys(1) would choose item 7. Even when the menu goes in the closing event, after the choice,
    // the answer is -1.
    EXPECT_EQ(Track(Keys(1)), "-1") << event;
    EXPECT_EQ(events.back().substr(0, events.back().find(':')), event);
    EXPECT_EQ(Call(kMenuTrack, Args()), "2") << event;
    Pump();
  }
}

// A member of a result object, as script reads it.
std::string Member(IDispatch* object, const char16_t* name) {
  // The object must really be an IDispatchEx, since the cast does not check.
  auto* ex = static_cast<IDispatchEx*>(object);
  BSTR n = SysAllocString(name);
  DISPID id = 0;
  const HRESULT found = ex->GetDispID(n, 0, &id);
  SysFreeString(n);
  if (FAILED(found)) return "missing";
  DISPPARAMS none{};
  VARIANT r;
  VariantInit(&r);
  // Tries a property read first and then a call, so a member that answers to just one of them can
  // still be read.
  if (FAILED(ex->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr)) &&
      FAILED(ex->InvokeEx(id, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr)))
    return "unreadable";
  const std::string out = r.vt == VT_BOOL ? (r.boolVal ? "true" : "false") : std::to_string(VariantToInteger(r));
  VariantClear(&r);
  return out;
}

TEST_F(MenuPage, CalculateAreaAnswersWhereTheMenuWouldShowWithoutShowingIt) {
  Make();
  Call(kMenuAppendString, Args().Text(u"Atender").Number(7));
  Call(kMenuAppendString, Args().Text(u"Transferir").Number(8));
  // Hides the fixture's member of the same name: here it is a plain flag that must stay false.
  bool shown = false;
  SetMenuShownHook([&](HWND, VMENUWINDOW*) { shown = true; });
  Args args;
  args.Number(100).Number(100).Number(0).Number(0).Text(u"calculatearea");
  VARIANT r;
  VariantInit(&r);
  // Invoked directly because Call reduces the answer to text, and this test needs the array
  // itself: the status at index 0 and the placement object at index 1.
  ASSERT_EQ(menu->InvokeEx(kMenuTrack, 0, DISPATCH_METHOD, args.Bind(), &r, nullptr, nullptr), S_OK);
  ASSERT_EQ(r.vt, VT_ARRAY | VT_VARIANT);
  LONG first = 0, second = 1;
  VARIANT status, placement;
  VariantInit(&status);
  VariantInit(&placement);
  ASSERT_EQ(SafeArrayGetElement(r.parray, &first, &status), S_OK);
  ASSERT_EQ(SafeArrayGetElement(r.parray, &second, &placement), S_OK);
  EXPECT_EQ(VariantToInteger(status), 0);
  ASSERT_EQ(placement.vt, VT_DISPATCH);
  EXPECT_FALSE(shown);
  IDispatch* p = placement.pdispVal;
  EXPECT_EQ(Member(p, u"mouseX"), "100");
  EXPECT_EQ(Member(p, u"mouseY"), "100");
  EXPECT_EQ(Member(p, u"Left"), "100");
  EXPECT_EQ(Member(p, u"Top"), "100");
  EXPECT_GT(std::stoi(Member(p, u"Width")), 40);
  EXPECT_GT(std::stoi(Member(p, u"Height")), 16);
  EXPECT_EQ(Member(p, u"Arrows"), "false");
  // The two bits together are 12, so the member has to read "12".
  EXPECT_EQ(Member(p, u"Alignment"), std::to_string(0x8 | 0x4));
  // SafeArrayGetElement hands out copies, so each element is cleared as well as the array.
  VariantClear(&placement);
  VariantClear(&status);
  VariantClear(&r);
  // The page heard it placed, and no end of a tracking.
  ASSERT_EQ(events.size(), 3u);
  EXPECT_EQ(events[2].substr(0, events[2].find(':')), "VYROnTrackMenu");
}

TEST_F(MenuPage, ANonModalTrackingAnswersOnlyItsStatusAtOnce) {
  Make();
  Call(kMenuAppendString, Args().Text(u"Atender").Number(7));
  // The call returns with the menu still up, so there is no command to answer and the last event
  // is the placing. Destroying the menu is what ends it.
  EXPECT_EQ(Call(kMenuTrack, Args().Text(u"nomodal visible")), "none");  // [0]
  EXPECT_EQ(events.back().substr(0, events.back().find(':')), "VYROnTrackMenu");
  EXPECT_EQ(Call(kMenuDestroy, Args()), "0");
  Pump();
}

TEST_F(MenuPage, AnItemWithAnImageListDrawsItsCell) {
  // Image lists load a 32 x 16 strip: cell 1 blue.
  VYRImageListSetLoader([](const std::string&, int, VYRImageListImage* out) {
    HBITMAP bitmap = Create32BitDIBSection(32, 16);
    HDC dc = CreateCompatibleDC(nullptr);
    HGDIOBJ old = SelectObject(dc, bitmap);
    gdi::FillRectColor(dc, {0, 0, 16, 16}, 0xFFFF0000);
    // Cells are 16 wide in a strip of 32, so cell 1 covers x from 16 to 31.
    gdi::FillRectColor(dc, {16, 0, 32, 16}, 0xFF0000FF);
    // The bitmap leaves the DC before the DC is deleted, and only then goes into the image handle.
    SelectObject(dc, old);
    DeleteDC(dc);
    out->image = std::make_shared<BitmapHandle>(NewBitmapObjectHandle(bitmap));
    out->width = 32;
    out->height = 16;
    return true;
  });
  CVYRDispatchEx* lists = CVYRDispatchEx::Create(u"VYRImageList", host, VYRFindMemberAdapter, VYRImageListInvoke, 0);
  Args path;
  path.Text(u"C:/icons/strip.png");
  VARIANT list;
  VariantInit(&list);
  ASSERT_EQ(lists->InvokeEx(DISPID_VALUE, 0, DISPATCH_CONSTRUCT, path.Bind(), &list, nullptr, nullptr), S_OK);
  ASSERT_EQ(list.vt, VT_DISPATCH);
  Make();
  {
    Args a;
    a.Text(u"Gravar").Number(7);
    VARIANT copy;
    VariantInit(&copy);
    // The copy takes a reference of its own, so the original variant stays usable until it is
    // cleared at the end.
    VariantCopy(&copy, &list);
    a.values.insert(a.values.begin(), copy);
    // The cell index, given after the image list: 1 picks the blue half.
    a.Number(1);
    EXPECT_EQ(Call(kMenuAppendString, a), "7");
  }
  uint32_t icon = 0;
  EXPECT_EQ(Track([&](HWND w, VMENUWINDOW* m) {
              int width = 0, height = 0;
              uint32_t* pixels = GetWindowSurface(w, &width, &height);
              const RECT r = MenuItemRect(m, 0);
              const RECT box = MenuItemLayout(*m->items[0], r, false).icon;
              // Eight pixels in is the middle of a 16-pixel cell, and y is the middle of the row,
              // clear of the icon's edges.
              const int x = box.left + 8, y = (r.top + r.bottom) / 2;
              // If the surface is missing or the point lies outside it, icon stays 0 and the
              // colour check below fails.
              if (pixels && x < width && y < height) icon = pixels[y * width + x];
              PostMessageA(w, WM_KEYDOWN, VK_ESCAPE, 0);
            }),
            "-1");
  EXPECT_EQ(icon, 0xFF0000FFu);
  VariantClear(&list);
  lists->Release();
  VYRImageListSetLoader(nullptr);
}

TEST_F(MenuPage, AnEditBoxItemHandsWhatWasTypedToTheEndOfTracking) {
  Make();
  Call(kMenuAppendString, Args().Text(u"Atender").Number(7));
  EXPECT_EQ(Call(kMenuAppendString, Args().Text(u"Ramal").Number(12).Text(u"ext").Text(u"edit-box")), "12");
  // Input goes to the item's own edit window, not the menu's. Return typed there still ends the
  // tracking with the item's command, 12.
  EXPECT_EQ(Track([](HWND, VMENUWINDOW* m) {
              HWND field = m->items[1]->editWindow;
              ASSERT_TRUE(IsWindow(field));
              PostMessageA(field, WM_LBUTTONDOWN, MK_LBUTTON, MAKELPARAM(2, 2));
              PostMessageA(field, WM_CHAR, '2', 0);
              PostMessageA(field, WM_CHAR, '0', 0);
              PostMessageA(field, WM_KEYDOWN, VK_RETURN, 0);
            }),
            "12");
  // The typed "20" fills the second field, which is empty in the other tests, between command 12
  // and close reason 4.
  EXPECT_EQ(events.back(), "VYROnAfterTrackMenu:12,20,4," + std::to_string(shown->alignment) + ",ext");
}

}  // namespace
}  // namespace vyr::ui
