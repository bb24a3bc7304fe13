// Drags between two container windows on the headless desktop: an element of one page starts a
// drag through StartDragDrop, the steps move the desktop's cursor and press and release its
// keys, and both pages hear the drag through their script in order, with the data the receiving
// page is given and the effect it chose.
#include <gtest/gtest.h>

#include "../../host/host_fixture.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "platform/html/document/dom.h"
#include "tests/ui/behavior/page_eval.h"
#include "platform/kernel.h"
#include "platform/user/input.h"
#include "platform/user/user.h"
#include "ui/behavior/drag_session.h"
#include "ui/behavior/element_behavior.h"

namespace vyr::ui {
namespace {

using platform::html::Document;

using vyr::ui::test::Eval;

struct Step {
  int x, y;
  bool left;
  bool escape = false;
  std::u16string sourceScript = u"";  // run in the source page before the step is read
};

// The source window at (0, 0) and the target window at (400, 0), both 200 x 200. The source's
// page answers the drag start with `window.answer` and each query to continue with
// `window.goOn`; the target's page answers entering and moving with `window.effect`.
class DragSessionTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    InstallElementBehaviors();
    UseFolder();
    Write("app/source.html",
          "<html><body><div id='item' style='behavior:url(#default#VYRButton)'></div><script>var log = [];"
          "var answer = ''; var goOn = 0;"
          "function VYROnDragStart(e, v, t) { log.push('start:' + e.id + ',' + v + ',' + t); return answer; }"
          "function VYROnDragQueryFeedback(e, v, t, effect) { log.push('feedback:' + effect); return 1; }"
          "function VYROnDragQueryContinue(e, v, t, keys) { log.push('continue:' + keys); return goOn; }"
          "function VYROnDrop(e, v, t, same, effect) { log.push('drop:' + v + ',' + same + ',' + effect); }"
          "function VYROnDragEnd(e, v, t) { log.push('end:' + v + ',' + t); }</script></body></html>");
    Write("app/target.html",
          "<html><body><script>var log = []; var effect = 1;"
          "function VYROnDragEnter(d, kind, keys, e) { log.push('enter:' + (d === document) + ',' + kind + ',' + keys"
          "  + ',' + e); return effect; }"
          "function VYROnDragOver(d, kind, keys, e) { log.push('over:' + kind + ',' + keys + ',' + e); return effect; }"
          "function VYROnDragLeave() { log.push('leave'); }"
          "function VYROnDrop(d, kind, keys, e) { var a = []; for (var i = 4; i < arguments.length; i++)"
          "  a.push(arguments[i]); log.push('drop:' + kind + ',' + e + ':' + a.join('|')); }"
          "</script></body></html>");
    source_ = host::BrowserContainer::Create("source", host::WB_ALLOWSVYR);
    target_ = host::BrowserContainer::Create("target", host::WB_ALLOWSVYR);
    ASSERT_EQ(source_->Navigate("vyr:/source.html"), S_OK);
    ASSERT_EQ(target_->Navigate("vyr:/target.html"), S_OK);
    SetWindowPos(source_->Window(), nullptr, 0, 0, 200, 200, SWP_NOZORDER | SWP_SHOWWINDOW);
    SetWindowPos(target_->Window(), nullptr, 400, 0, 200, 200, SWP_NOZORDER | SWP_SHOWWINDOW);
    RegisterDropTarget(target_->Window());
  }
  void TearDown() override {
    SetDragStepFunction(nullptr);
    platform::user::ResetInput();
    RevokeDropTarget(target_->Window());
    target_->Destroy();
    source_->Destroy();
    host::SetBehaviorFactoryMaker(nullptr);
    HostFixture::TearDown();
  }
  // Runs a drag of the element through the steps; each moves the desktop's cursor and sets
  // its keys before the drag reads them.
  void Drag(const std::string& answer, std::vector<Step> steps) {
    Eval(source_->CurrentDocument(), u"answer = '" + platform::html::Utf8ToUtf16(answer) + u"'");
    size_t next = 0;
    SetDragStepFunction([this, steps, next](DragStep* step) mutable {
      if (next == steps.size()) return false;
      const Step& s = steps[next++];
      if (!s.sourceScript.empty()) Eval(source_->CurrentDocument(), s.sourceScript);
      SetCursorPos(s.x, s.y);
      platform::user::SetKeyDown(VK_LBUTTON, s.left);
      platform::user::SetKeyDown(VK_ESCAPE, s.escape);
      return ReadDesktopDragStep(step);
    });
    platform::user::SetKeyDown(VK_LBUTTON, true);
    EXPECT_EQ(Eval(source_->CurrentDocument(), u"document.getElementById('item').StartDragDrop(7, 'seven')"), "0");
  }
  std::string SourceLog() { return Eval(source_->CurrentDocument(), u"var t = log.join(' '); log = []; t"); }
  std::string TargetLog() { return Eval(target_->CurrentDocument(), u"var t = log.join(' '); log = []; t"); }

  host::BrowserContainer* source_ = nullptr;
  host::BrowserContainer* target_ = nullptr;
};

TEST_F(DragSessionTest, DataDroppedOnAnotherWindowReachesItsPage) {
  struct Case {
    std::string answer;
    std::string kindAndData;  // what the target page's drop gets after the effect
  };
  const Case cases[] = {
      {"1, 0, C:\\\\a.txt\\\",\\\"C:\\\\b.txt", "1,1:C:\\a.txt|C:\\b.txt"},
      {"2, 0, report<hello>", "2,1:report<hello>"},
      {"2, 0, plain", "2,1:plain"},
      {"4, , some text", "4,1:some text"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    Drag(c.answer, {{10, 10, true}, {450, 50, true}, {460, 60, true}, {460, 60, false}});
    EXPECT_EQ(SourceLog(),
              "start:item,7,seven continue:1 feedback:0 continue:1 feedback:1 continue:1 feedback:1 "
              "drop:7,true,1 drop:7,true,1");
    const std::string kind = c.kindAndData.substr(0, 1);
    EXPECT_EQ(TargetLog(), "enter:true," + kind + ",1,7 over:" + kind + ",1,7 drop:" + c.kindAndData);
  }
}

TEST_F(DragSessionTest, DragsEndWithoutADropWhenCancelledOrRefused) {
  // Escape over the target: it hears the drag leave, the source hears the end.
  Drag("4,0,x", {{450, 50, true}, {450, 50, true, true}});
  EXPECT_EQ(SourceLog(), "start:item,7,seven continue:1 feedback:1 end:7,seven");
  EXPECT_EQ(TargetLog(), "enter:true,4,1,7 leave");

  // A source answering 1 to the query cancels as well.
  Eval(source_->CurrentDocument(), u"goOn = 1");
  Drag("4,0,x", {{450, 50, true}});
  EXPECT_EQ(SourceLog(), "start:item,7,seven continue:1 end:7,seven");
  EXPECT_EQ(TargetLog(), "");

  // A target answering nothing gets no drop: the released buttons still ask the source.
  Eval(source_->CurrentDocument(), u"goOn = 0");
  Eval(target_->CurrentDocument(), u"effect = undefined");
  Drag("4,0,x", {{450, 50, true}, {450, 50, false}});
  EXPECT_EQ(SourceLog(), "start:item,7,seven continue:1 feedback:0 drop:7,true,0 end:7,seven");
  EXPECT_EQ(TargetLog(), "enter:true,4,1,7 leave");

  // Released over no window of the program: not the same process, no drop.
  Drag("4,0,x", {{900, 900, false}});
  EXPECT_EQ(SourceLog(), "start:item,7,seven drop:7,false,0 end:7,seven");

  // Answer 2 to the query drops with the buttons still held.
  Eval(target_->CurrentDocument(), u"effect = 2");
  Drag("4,0,x", {{450, 50, true}, {450, 50, true, false, u"goOn = 2"}});
  EXPECT_EQ(SourceLog(), "start:item,7,seven continue:1 feedback:2 continue:1 drop:7,true,2 drop:7,true,2");
  EXPECT_EQ(TargetLog(), "enter:true,4,1,7 drop:4,2:x");
}

// A target window whose container runs on a UI thread of its own: its page is asked there.
TEST_F(DragSessionTest, PagesOnOtherThreadsAreAskedOnTheirOwn) {
  Write("app/threaded.html",
        "<html><body><script>var log = [];"
        "function VYROnDragEnter(d, kind, keys, e) { log.push('enter:' + (d === document) + ',' + kind); return 2; }"
        "function VYROnDragOver(d, kind, keys, e) { log.push('over'); return 2; }"
        "function VYROnDrop(d, kind, keys, e, text) { log.push('drop:' + e + ',' + text); }"
        "</script></body></html>");
  host::ContainerRequest request;
  request.name = "threaded";
  request.url = "vyr:/threaded.html";
  request.windowFlags = host::WB_ALLOWSVYR;
  const HWND window = host::VYRRequestNewContainer(request).window;
  ASSERT_NE(window, nullptr);
  host::BrowserContainer::CallOnThread(window, [](host::BrowserContainer& c) {
    SetWindowPos(c.Window(), nullptr, 700, 0, 200, 200, SWP_NOZORDER | SWP_SHOWWINDOW);
  });
  RegisterDropTarget(window);
  Drag("4,0,far", {{750, 50, true}, {760, 50, true}, {760, 50, false}});
  EXPECT_EQ(SourceLog(), "start:item,7,seven continue:1 feedback:2 continue:1 feedback:2 drop:7,true,2 drop:7,true,2");
  std::string heard;
  DWORD testThread = GetCurrentThreadId(), pageThread = 0;
  host::BrowserContainer::CallOnThread(window, [&](host::BrowserContainer& c) {
    pageThread = c.ThreadId();
    heard = Eval(c.CurrentDocument(), u"log.join(' ')");
  });
  EXPECT_NE(pageThread, testThread);
  EXPECT_EQ(heard, "enter:true,4 over drop:2,far");
  RevokeDropTarget(window);
  host::BrowserContainer::DestroyWindowContainer(window);
}

// While a drag runs it owns the mouse and keyboard: their queued messages never reach the
// pages, and the window that held the mouse for the press lets it go.
TEST_F(DragSessionTest, TheDragTakesTheMouseAndKeyboard) {
  Eval(source_->CurrentDocument(), u"document.onmouseup = function () { log.push('page:up'); }; 0");
  SetCapture(source_->Window());
  PostMessageA(source_->Window(), WM_LBUTTONUP, 0, MAKELONG(5, 5));
  PostMessageA(source_->Window(), WM_KEYDOWN, VK_ESCAPE, 0);
  Drag("4,0,x", {{450, 50, true}, {450, 50, false}});
  EXPECT_EQ(SourceLog(), "start:item,7,seven continue:1 feedback:1 drop:7,true,1 drop:7,true,1");
  EXPECT_EQ(GetCapture(), nullptr);
  MSG msg;
  EXPECT_FALSE(PeekMessageA(&msg, source_->Window(), 0, 0, PM_NOREMOVE));
  EXPECT_EQ(TargetLog(), "enter:true,4,1,7 drop:4,1:x");
}

TEST_F(DragSessionTest, TargetsTakeOnlyTheKindsTheyAccept) {
  DropTarget* target = FindDropTarget(target_->Window());
  ASSERT_NE(target, nullptr);
  target->SetAcceptedKinds(kDragKindFiles);
  // Text is not taken: the page hears no enter, its over gets kind 0, and the drop is refused.
  Drag("4,0,x", {{450, 50, true}, {450, 60, true}, {450, 60, false}});
  EXPECT_EQ(TargetLog(), "over:0,1,7");
  EXPECT_EQ(SourceLog(), "start:item,7,seven continue:1 feedback:0 continue:1 feedback:1 drop:7,true,1 end:7,seven");
  // Files are.
  Drag("1,0,C:\\\\a.txt", {{450, 50, true}, {450, 50, false}});
  EXPECT_EQ(TargetLog(), "enter:true,1,1,7 drop:1,1:C:\\a.txt");
  SourceLog();

  // Nothing acceptable: Drop refuses with effect 0.
  const DragData text(ParseDragStartAnswer("4,0,x"), 0, 0);
  DWORD effect = kDropEffectCopy;
  EXPECT_EQ(target->Drop(text, 0, POINT{450, 50}, &effect), kDropUnexpected);
  EXPECT_EQ(effect, kDropEffectNone);
  // A window that is gone loses its registration.
  HWND gone = target_->Window();
  EXPECT_EQ(DropWindowAt(POINT{450, 50}), gone);
  ShowWindow(gone, SW_HIDE);
  EXPECT_EQ(DropWindowAt(POINT{450, 50}), nullptr);
}

}  // namespace
}  // namespace vyr::ui
