// The bodies of a message box other than an edit field: a picture, a drop-down list, a slider
// and a page, each answered by synthetic input with its pixels checked; a page body never gets
// native access from its style word, may keep the box open and closes with it.
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <string>
#include <vector>

#include "platform/gdi/gdi.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "ui/image/draw.h"
#include "ui/image/image.h"
#include "tests/ui/msgbox/box_test_support.h"
#include "ui/msgbox/message_box.h"
#include "ui/window/child_controls.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/container_window.h"
#include "ui/window/window_closing.h"
#include "ui/window/window_events.h"

namespace vyr::ui {
namespace {

using namespace box_test;

const bool kHeadless = [] { return setenv("VYRCC_HEADLESS", "1", 1) == 0; }();

// A window that carries a window record and gives it back when it goes.
LRESULT RecordOwnerProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  if (m == WM_NCDESTROY) RemoveWindowParam(h);
  return DefWindowProcA(h, m, w, l);
}

TEST(MessageBoxBodies, APictureBodyShowsItsImageAtItsHeight) {
  // A 24 x 12 picture, red.
  HBITMAP bitmap = Create32BitDIBSection(24, 12);
  HDC dc = CreateCompatibleDC(nullptr);
  HGDIOBJ old = SelectObject(dc, bitmap);
  gdi::FillRectColor(dc, {0, 0, 24, 12}, 0xFFFF0000);
  SelectObject(dc, old);
  DeleteDC(dc);
  const std::string file = std::string(VYR_BINARY_DIR) + "/msgbox_body_" + std::to_string(::getpid()) + ".bmp";
  ASSERT_EQ(SaveBitmapFile(bitmap, file), 1);
  DeleteObject(bitmap);

  RECT picture{};
  uint32_t inside = 0;
  int textWidth = 0;
  Input input([&](HWND box) {
    HWND image = Child(box, 5012);
    ASSERT_NE(image, nullptr);
    picture = WindowRectOf(image);
    inside = Pixel(image, 5, 5);
    const RECT t = RecordOfBox(box)->layout.text;
    textWidth = t.right - t.left;
    Press(Child(box, 5013));
  });
  MessageBoxRequest request;
  request.text = "Foto do contato";
  request.body = "IMAGE,-1,-1,0,\"C:" + file + "\"";
  EXPECT_EQ(VYRCCMessageBox(request), 1);
  EXPECT_EQ(picture.bottom - picture.top, 12);          // height -1: the picture's own
  EXPECT_EQ(picture.right - picture.left, textWidth);  // width -1: the message text's
  EXPECT_EQ(inside, 0xFFFF0000u);
  unlink(file.c_str());

  // A picture that does not load leaves its control empty at the height it was given.
  Input none([](HWND box) {
    HWND image = Child(box, 5012);
    ASSERT_NE(image, nullptr);
    const RECT r = WindowRectOf(image);
    EXPECT_EQ(r.bottom - r.top, 40);
    PostMessageA(box, WM_KEYDOWN, VK_ESCAPE, 0);
  });
  request.body = "IMAGE,100,40,0,C:/nonexistent/none.bmp";
  EXPECT_EQ(VYRCCMessageBox(request), 8);
}

TEST(MessageBoxBodies, AListBodyAnswersTheIndexOfItsSelectedItem) {
  struct Case {
    const char* what;
    std::vector<WPARAM> keys;
    std::string entered;
  } cases[] = {
      {"as marked", {}, "1"},
      {"one down", {VK_DOWN}, "2"},
      {"to the first", {VK_UP, VK_UP}, "0"},
  };
  for (const Case& c : cases) {
    uint32_t border = 0, field = 0;
    int ink = 0;
    LRESULT count = 0;
    RECT list{};
    Input input([&](HWND box) {
      HWND combo = Child(box, 5012);
      ASSERT_NE(combo, nullptr);
      count = SendMessageA(combo, CB_GETCOUNT, 0, 0);
      list = WindowRectOf(combo);
      border = Pixel(combo, 0, 0);
      field = Pixel(combo, 2, 2);
      RECT client{};
      GetClientRect(combo, &client);
      for (int y = 1; y < client.bottom - 1; ++y)
        for (int x = 4; x < client.right - 20; ++x) ink += (Pixel(combo, x, y) & 0xFF) < 0x80;
      for (WPARAM key : c.keys) PostMessageA(combo, WM_KEYDOWN, key, 0);
      Press(Child(box, 5013));
    });
    MessageBoxRequest request;
    request.text = "Escolha a linha";
    request.body = "COMBOBOX,-2,120,0,one,\"two,true\",three";
    std::string entered;
    EXPECT_EQ(VYRCCMessageBox(request, nullptr, &entered), 1) << c.what;
    EXPECT_EQ(entered, c.entered) << c.what;
    EXPECT_EQ(count, 3) << c.what;
    EXPECT_EQ(border, kMessageBoxButtonBorder) << c.what;
    EXPECT_EQ(field, 0xFFFFFFFFu) << c.what;
    EXPECT_GT(ink, 0) << c.what;  // the selected item's text
    // As wide as its widest item plus 30, and the right margin (4).
    gdi::TextStyle font;
    font.face = "Segoe UI";
    font.height = 12;
    int widest = 0;
    for (const char16_t* item : {u"one", u"two", u"three"}) widest = std::max<int>(widest, gdi::MeasureText(font, item).cx);
    EXPECT_EQ(list.right - list.left, widest + 30 + 4) << c.what;
  }
}

TEST(MessageBoxBodies, ASliderBodyStartsAtTenAndFollowsItsKeys) {
  LRESULT start = 0, moved = 0, rangeMax = 0;
  RECT sliderRect{};
  uint32_t thumbBefore = 0, thumbAfter = 0, oldPlace = 0;
  Input input([&](HWND box) {
    HWND slider = Child(box, 5012);
    ASSERT_NE(slider, nullptr);
    sliderRect = WindowRectOf(slider);
    start = SendMessageA(slider, TBM_GETPOS, 0, 0);
    rangeMax = SendMessageA(slider, TBM_GETRANGEMAX, 0, 0);
    platform::user::TrackbarGeometry before{};
    ASSERT_TRUE(platform::user::GetTrackbarGeometry(slider, &before));
    const int bx = (before.thumb.left + before.thumb.right) / 2, by = (before.thumb.top + before.thumb.bottom) / 2;
    thumbBefore = Pixel(slider, bx, by);
    // Page down moves the thumb by the page size (4).
    SendMessageA(slider, WM_KEYDOWN, VK_NEXT, 0);
    moved = SendMessageA(slider, TBM_GETPOS, 0, 0);
    platform::user::TrackbarGeometry after{};
    platform::user::GetTrackbarGeometry(slider, &after);
    thumbAfter = Pixel(slider, (after.thumb.left + after.thumb.right) / 2, by);
    oldPlace = after.thumb.left > before.thumb.left ? Pixel(slider, before.thumb.left, by) : 0;
    Press(Child(box, 5013));
  });
  MessageBoxRequest request;
  request.text = "Volume";
  request.body = "TRACKBAR,200,30,0,";
  std::string entered = "x";
  EXPECT_EQ(VYRCCMessageBox(request, nullptr, &entered), 1);
  EXPECT_EQ(start, 10);
  EXPECT_EQ(rangeMax, 100);
  EXPECT_EQ(moved, 14);
  EXPECT_EQ(thumbBefore, kMessageBoxDefaultBorder);
  EXPECT_EQ(thumbAfter, kMessageBoxDefaultBorder);
  EXPECT_NE(oldPlace, kMessageBoxDefaultBorder);  // the thumb left its old place
  EXPECT_EQ(entered, "");                          // a slider's position is not read back
  EXPECT_EQ(sliderRect.right - sliderRect.left, 200);
  EXPECT_EQ(sliderRect.bottom - sliderRect.top, 30);
}

// A stand-in for the hosting layer's containers.
struct FakeContainers {
  std::vector<DWORD> flags;
  std::vector<std::string> urls;
  std::vector<HWND> destroyed;
  FakeContainers() {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "FakeBodyContainer";
    RegisterClassA(&wc);
    MessageBoxBrowserHooks hooks;
    hooks.create = [this](DWORD f) {
      flags.push_back(f);
      return CreateWindowExA(0, "FakeBodyContainer", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    };
    hooks.navigate = [this](HWND, const std::string& url) {
      urls.push_back(url);
      return true;
    };
    hooks.destroy = [this](HWND w) {
      destroyed.push_back(w);
      DestroyWindow(w);
    };
    SetMessageBoxBrowserHooks(hooks);
  }
  ~FakeContainers() { SetMessageBoxBrowserHooks({}); }
};

TEST(MessageBoxBodies, APageBodyHostsAContainerWithoutNativeAccessThatMayKeepTheBoxOpen) {
  FakeContainers containers;
  // The owner is a container window: its page hears the close requests.
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordOwnerProc;
  wc.lpszClassName = "MessageBoxPageOwner";
  RegisterClassA(&wc);
  HWND owner =
      CreateWindowExA(0, "MessageBoxPageOwner", "", WS_POPUP | WS_VISIBLE, 0, 0, 800, 600, nullptr, nullptr, nullptr, nullptr);
  CreateWindowAliveEvent(owner, SkinHandle(), "owner", 0);
  HWND page = CreateWindowExA(0, "MessageBoxPageOwner", "", WS_CHILD | WS_VISIBLE, 0, 0, 800, 600, owner,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(kBrowserHostControlId)), nullptr, nullptr);
  std::vector<int> closingAnswers{kEventActionCancel};
  int closingAsked = 0;
  SetWindowEventSink([&](HWND where, const char* event, const std::vector<WindowEventArg>&, DWORD flags) {
    EXPECT_EQ(where, page);
    EXPECT_STREQ(event, "VYROnMessageBoxClosing");
    EXPECT_EQ(flags, kEventActionAnswer);
    ++closingAsked;
    if (closingAnswers.empty()) return 8193;
    const int answer = closingAnswers.front();
    closingAnswers.erase(closingAnswers.begin());
    return answer;
  });
  HWND container = nullptr, host = nullptr;
  RECT hostRect{}, containerRect{};
  bool stillOpen = false;
  Input input([&](HWND box) {
    host = Child(box, 5012);
    ASSERT_NE(host, nullptr);
    EXPECT_NE(GetPropA(host, "WEBBROWSER"), nullptr);
    container = RecordOfBox(box)->bodyContainer;
    ASSERT_TRUE(IsWindow(container));
    EXPECT_EQ(GetParent(container), host);
    hostRect = WindowRectOf(host);
    containerRect = WindowRectOf(container);
    // The page answers the first close request with "cancel": the box stays.
    SendMessageA(box, WM_CLOSE, 0, 0);
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&msg);
    stillOpen = IsWindow(box);
    Press(Child(box, 5013));
  });
  MessageBoxRequest request;
  request.owner = owner;
  request.value = 0x2000;  // the owner is not blocked
  request.text = "Termos";
  // The style word asks for native access (0x100000) and scroll bars (0x400).
  request.body = "WEBBROWSER,300,200,1049600,\"vyr:termos.htm\"";
  EXPECT_EQ(VYRCCMessageBox(request), 1);
  ASSERT_EQ(containers.flags.size(), 1u);
  EXPECT_EQ(containers.flags[0], static_cast<DWORD>(WB_ALLOWSSCROLLBAR | WB_VISIBLE | WB_WAITRENDERCOMPLETE));
  EXPECT_EQ(containers.flags[0] & WB_ALLOWSVYR, 0u);
  EXPECT_EQ(containers.urls, std::vector<std::string>{"vyr:termos.htm"});
  EXPECT_TRUE(stillOpen);
  EXPECT_EQ(closingAsked, 2);
  EXPECT_EQ(hostRect.right - hostRect.left, 300);
  EXPECT_EQ(hostRect.bottom - hostRect.top, 200);
  EXPECT_EQ(containerRect.left, hostRect.left);
  EXPECT_EQ(containerRect.right, hostRect.right);
  EXPECT_EQ(containerRect.bottom, hostRect.bottom);
  EXPECT_EQ(containers.destroyed, std::vector<HWND>{container});
  EXPECT_FALSE(IsWindow(container));
  SetWindowEventSink(nullptr);
  DestroyWindow(owner);
}

TEST(MessageBoxBodies, AChildModalBoxStaysCentredInsideItsOwner) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordOwnerProc;
  wc.lpszClassName = "ChildModalOwner";
  RegisterClassA(&wc);
  HWND owner =
      CreateWindowExA(0, "ChildModalOwner", "", WS_POPUP | WS_VISIBLE, 200, 150, 600, 400, nullptr, nullptr, nullptr, nullptr);
  const BaseWindowHandle ownerRecord = CreateWindowAliveEvent(owner, SkinHandle(), "owner", 0);
  bool ownRecords = false;
  auto centre = [](HWND w) {
    const RECT r = WindowRectOf(w);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };
  POINT first{}, moved{}, ownerFirst{}, ownerMoved{};
  bool blocked = false;
  Input input([&](HWND box) {
    EXPECT_EQ(GetParent(box), owner);
    // The box lives inside the owner but keeps a record of its own; the owner keeps its own.
    const BaseWindowHandle boxRecord = MessageBoxWindowRecord(box);
    ownRecords = IsBaseWindowHandleValid(boxRecord) && boxRecord.get() != ownerRecord.get() &&
                 IsMessageBoxRecord(boxRecord->messageBox) && GetTopBaseWindow(owner).get() == ownerRecord.get();
    first = centre(box);
    ownerFirst = centre(owner);
    blocked = GetPropA(owner, "VYRDISABLEUSERINPUT") != nullptr;
    // The owner grows: the box follows its middle.
    SetWindowPos(owner, nullptr, 0, 0, 800, 500, SWP_NOMOVE | SWP_NOZORDER);
    SizeChildModalMessageBox(owner);
    moved = centre(box);
    ownerMoved = centre(owner);
    Press(Child(box, 5013));
  });
  MessageBoxRequest request;
  request.owner = owner;
  request.flags = MBF_CHILDMODAL;
  request.text = "Chamada em espera";
  EXPECT_EQ(VYRCCMessageBox(request), 1);
  EXPECT_TRUE(blocked);
  EXPECT_TRUE(ownRecords);
  EXPECT_EQ(GetTopBaseWindow(owner).get(), ownerRecord.get());
  EXPECT_EQ(GetPropA(owner, "VYRDISABLEUSERINPUT"), nullptr);  // given back when the box went
  EXPECT_LE(std::abs(first.x - ownerFirst.x), 1);
  EXPECT_LE(std::abs(first.y - ownerFirst.y), 1);
  EXPECT_LE(std::abs(moved.x - ownerMoved.x), 1);
  EXPECT_LE(std::abs(moved.y - ownerMoved.y), 1);
  DestroyWindow(owner);
}

// A child-modal box asked for inside a window nobody sees (the window, or a window around it,
// hidden) cannot be answered there: it comes up on its own, shown, and its caller gets the
// answer as from any box.
TEST(MessageBoxBodies, AChildModalBoxOfAHiddenOwnerComesUpOnItsOwn) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = RecordOwnerProc;
  wc.lpszClassName = "HiddenChildModalOwner";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "HiddenChildModalOwner", "", WS_POPUP, 200, 150, 600, 400, nullptr, nullptr, nullptr,
                             nullptr);
  HWND inner = CreateWindowExA(0, "HiddenChildModalOwner", "", WS_CHILD | WS_VISIBLE, 10, 10, 300, 200, top, nullptr,
                               nullptr, nullptr);
  CreateWindowAliveEvent(top, SkinHandle(), "owner", 0);
  for (HWND owner : {top, inner}) {
    SCOPED_TRACE(owner == top ? "hidden owner" : "owner inside a hidden window");
    bool own = false, shown = false;
    Input input([&](HWND box) {
      // On its own: no child of the owner (a dialog that the owner's window owns).
      own = (GetWindowLongA(box, GWL_STYLE) & WS_CHILD) == 0 && GetWindow(box, GW_OWNER) == top;
      shown = IsWindowVisible(box) != FALSE;
      Press(Child(box, 5013));
    });
    MessageBoxRequest request;
    request.owner = owner;
    request.flags = MBF_CHILDMODAL;
    request.text = "Chamada em espera";
    EXPECT_EQ(VYRCCMessageBox(request), 1);
    EXPECT_TRUE(own);
    EXPECT_TRUE(shown);
    EXPECT_EQ(GetPropA(owner, "MESSAGEBOX::CHILDMODAL"), nullptr);
  }
  DestroyWindow(top);
}

// The owner of a child-modal box is a container window, its browser host child or a child
// control: moving it or changing its size places the box in the middle of it again, with no
// call from its owner's code.
TEST(MessageBoxBodies, AChildModalBoxFollowsItsOwnerWhenItMovesOrChangesSize) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = CommonWindowProcEntry;
  wc.lpszClassName = "ChildModalContainer";
  RegisterClassA(&wc);
  wc.lpfnWndProc = RecordOwnerProc;
  wc.lpszClassName = "ChildModalPanel";
  RegisterClassA(&wc);
  enum Kind { kContainer, kHostChild, kControl };
  auto middle = [](HWND w) {
    RECT r{};
    GetClientRect(w, &r);
    POINT p{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ClientToScreen(w, &p);
    return p;
  };
  auto boxMiddle = [](HWND w) {
    const RECT r = WindowRectOf(w);
    return POINT{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
  };
  for (Kind kind : {kContainer, kHostChild, kControl}) {
    SCOPED_TRACE(kind);
    HWND top = CreateWindowExA(0, "ChildModalContainer", "", WS_POPUP | WS_VISIBLE, 100, 80, 600, 400, nullptr,
                               nullptr, nullptr, nullptr);
    CreateWindowAliveEvent(top, SkinHandle(), "owner", 0);
    HWND owner = top;
    if (kind != kContainer) {
      const int id = kind == kHostChild ? kBrowserHostControlId : 77;
      owner = CreateWindowExA(0, "ChildModalPanel", "", WS_CHILD | WS_VISIBLE, 20, 10, 500, 300, top,
                              reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr, nullptr);
      if (kind == kHostChild) SubclassWithWindowParam(owner, ContainerChildWindowProc);
      else ASSERT_TRUE(SubclassChildControl(owner));
    }
    // The owner changes size, then moves and changes size together; the box is looked at
    // after each change.
    std::vector<std::pair<POINT, POINT>> seen;  // the box's middle, the owner's
    Input input([&](HWND box) {
      seen.push_back({boxMiddle(box), middle(owner)});
      SetWindowPos(owner, nullptr, 0, 0, 300, 200, SWP_NOMOVE | SWP_NOZORDER);
      seen.push_back({boxMiddle(box), middle(owner)});
      SetWindowPos(owner, nullptr, 5, 5, 560, 380, SWP_NOZORDER);
      seen.push_back({boxMiddle(box), middle(owner)});
      Press(Child(box, 5013));
    });
    MessageBoxRequest request;
    request.owner = owner;
    request.flags = MBF_CHILDMODAL;
    request.text = "Chamada em espera";
    EXPECT_EQ(VYRCCMessageBox(request), 1);
    ASSERT_EQ(seen.size(), 3u);
    EXPECT_NE(seen[0].second.x, seen[1].second.x);  // the owner's middle really moved
    for (const auto& [box, mid] : seen) {
      EXPECT_LE(std::abs(box.x - mid.x), 1);
      EXPECT_LE(std::abs(box.y - mid.y), 1);
    }
    DestroyWindow(top);
  }
}

TEST(MessageBoxHandler, HearsTheBoxOpenAndCloseAndMayRefuseIt) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "HandlerOwner";
  RegisterClassA(&wc);
  HWND owner = CreateWindowExA(0, "HandlerOwner", "", WS_POPUP | WS_VISIBLE, 0, 0, 400, 300, nullptr, nullptr, nullptr,
                               nullptr);
  struct Heard {
    HWND box;
    std::string handler, what;
    int buttons;  // push buttons made by then
  };
  std::vector<Heard> heard;
  int openAnswer = 8193;
  SetMessageBoxNotifyHook([&](HWND from, HWND box, const std::string& handler, const char* what) {
    EXPECT_EQ(from, owner);
    heard.push_back({box, handler, what, Child(box, 5013) != nullptr ? 1 : 0});
    return std::string(what) == "VYRMessageBoxOpen" ? openAnswer : 104;
  });
  struct Case {
    const char* what;
    int openAnswer;
    intptr_t result;
    bool shown;
  } cases[] = {
      {"let open", 8193, 1, true},
      {"refused", 8194, 8, false},
  };
  for (const Case& c : cases) {
    heard.clear();
    openAnswer = c.openAnswer;
    bool shown = false;
    Input input([&](HWND box) {
      shown = true;
      Press(Child(box, 5013));
    });
    MessageBoxRequest request;
    request.owner = owner;
    request.value = 0x2000;
    request.text = "Gravar a chamada?";
    request.handlerName = "onGravar";
    EXPECT_EQ(VYRCCMessageBox(request), c.result) << c.what;
    EXPECT_EQ(shown, c.shown) << c.what;
    ASSERT_EQ(heard.size(), 2u) << c.what;
    EXPECT_EQ(heard[0].what, "VYRMessageBoxOpen");
    EXPECT_EQ(heard[0].handler, "onGravar");
    EXPECT_EQ(heard[0].buttons, 0) << c.what;  // asked before the controls are made
    EXPECT_EQ(heard[1].what, "VYRMessageBoxClose");
    EXPECT_EQ(heard[1].box, heard[0].box);
  }
  // Without an owner the handler hears nothing.
  heard.clear();
  Input input([&](HWND box) { Press(Child(box, 5013)); });
  MessageBoxRequest request;
  request.text = "x";
  request.handlerName = "onGravar";
  EXPECT_EQ(VYRCCMessageBox(request), 1);
  EXPECT_TRUE(heard.empty());
  SetMessageBoxNotifyHook(nullptr);
  DestroyWindow(owner);
}

}  // namespace
}  // namespace vyr::ui
