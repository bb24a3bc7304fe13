// Another program drops files on a container window on a real X server: this test is that
// program, speaking the display's drag protocol (enter, positions, drop, handing over the
// "text/uri-list" when asked) on its own connection, and the page under the pointer hears the
// drag and gets the dropped names, or hears it leave when the drag or its list is refused.
#include <gtest/gtest.h>

#include <chrono>
#include <cstring>
#include <functional>

#include "../../../host/host_fixture.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "platform/html/document/dom.h"
#include "platform/user/desktop_drop.h"
#include "platform/user/user.h"
#include "tests/interop/desktop/xvfb.h"
#include "ui/behavior/drag_session.h"
#include "ui/behavior/element_behavior.h"

extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

namespace vyr::ui {
namespace {

using platform::html::Document;
using vyr::test::Xvfb;

xcb_atom_t Atom(xcb_connection_t* c, const char* name) {
  xcb_intern_atom_reply_t* r =
      xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr);
  xcb_atom_t a = r != nullptr ? r->atom : 0;
  free(r);
  return a;
}

// The answers our windows sent the dragging program.
struct Answer {
  xcb_atom_t type = 0;
  uint32_t data[5] = {};
};

class XdndDropTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    if (!x_.Ready()) GTEST_SKIP() << "Xvfb could not be started";
    ASSERT_TRUE(platform::user::StartPresenter(x_.Name().c_str()));
    InstallElementBehaviors();
    UseFolder();
    Write("app/target.html",
          "<html><body><script>var log = []; var effect = 1;"
          "function VYROnDragEnter(d, kind, keys, e) { log.push('enter:' + (d === document) + ',' + kind + ','"
          "  + keys + ',' + e); return effect; }"
          "function VYROnDragOver(d, kind, keys, e) { log.push('over:' + kind + ',' + keys + ',' + e); return effect; }"
          "function VYROnDragLeave() { log.push('leave'); }"
          "function VYROnDrop(d, kind, keys, e) { var a = []; for (var i = 4; i < arguments.length; i++)"
          "  a.push(arguments[i]); log.push('drop:' + kind + ',' + keys + ',' + e + ':' + a.join('|')); }"
          "</script></body></html>");
    target_ = host::BrowserContainer::Create("target", host::WB_ALLOWSVYR);
    ASSERT_EQ(target_->Navigate("vyr:/target.html"), S_OK);
    SetWindowPos(target_->Window(), nullptr, 100, 100, 200, 200, SWP_NOZORDER | SWP_SHOWWINDOW);
    RegisterDropTarget(target_->Window());
    platform::user::PresenterSync();

    c_ = x_.Connection();
    for (auto& [name, atom] : atoms_) atom = Atom(c_, name);
    source_ = xcb_generate_id(c_);
    const uint32_t events = XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_create_window(c_, XCB_COPY_FROM_PARENT, source_, x_.Root(), 0, 0, 1, 1, 0, XCB_WINDOW_CLASS_INPUT_ONLY,
                      XCB_COPY_FROM_PARENT, XCB_CW_EVENT_MASK, &events);
    xcb_set_selection_owner(c_, source_, A("XdndSelection"), XCB_CURRENT_TIME);
    x_.Sync();
    target_xid_ = WindowAt(150, 150);
  }
  void TearDown() override {
    if (target_ != nullptr) {
      RevokeDropTarget(target_->Window());
      target_->Destroy();
    }
    platform::user::SetDesktopDropHandler(nullptr);
    host::SetBehaviorFactoryMaker(nullptr);
    platform::user::StopPresenter();
    HostFixture::TearDown();
  }

  xcb_atom_t A(const char* name) {
    for (auto& [n, atom] : atoms_) {
      if (std::strcmp(n, name) == 0) return atom;
    }
    return 0;
  }

  xcb_window_t WindowAt(int x, int y) {
    xcb_translate_coordinates_reply_t* r = xcb_translate_coordinates_reply(
        c_, xcb_translate_coordinates(c_, x_.Root(), x_.Root(), static_cast<int16_t>(x), static_cast<int16_t>(y)),
        nullptr);
    xcb_window_t child = r != nullptr ? r->child : 0;
    free(r);
    return child;
  }

  void Send(const char* type, uint32_t d0, uint32_t d1, uint32_t d2, uint32_t d3, uint32_t d4) {
    xcb_client_message_event_t m{};
    m.response_type = XCB_CLIENT_MESSAGE;
    m.format = 32;
    m.window = target_xid_;
    m.type = A(type);
    const uint32_t data[5] = {d0, d1, d2, d3, d4};
    std::memcpy(m.data.data32, data, sizeof data);
    xcb_send_event(c_, 0, target_xid_, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&m));
    xcb_flush(c_);
  }
  void Enter(uint32_t version = 5) { Send("XdndEnter", source_, version << 24, A("text/uri-list"), 0, 0); }
  void Position(int x, int y) {
    Send("XdndPosition", source_, 0, static_cast<uint32_t>(x) << 16 | static_cast<uint32_t>(y), XCB_CURRENT_TIME,
         A("XdndActionCopy"));
  }
  void Drop() { Send("XdndDrop", source_, 0, XCB_CURRENT_TIME, 0, 0); }
  void Leave() { Send("XdndLeave", source_, 0, 0, 0, 0); }

  // Runs the container's messages and the dragging program's events until an answer of the
  // type arrives; a request for the dropped list is answered with `list` on the way.
  bool Await(const char* type, Answer* answer) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      while (xcb_generic_event_t* ev = xcb_poll_for_event(c_)) {
        const uint8_t kind = ev->response_type & 0x7F;
        if (kind == XCB_SELECTION_REQUEST) HandOver(reinterpret_cast<xcb_selection_request_event_t*>(ev));
        if (kind == XCB_CLIENT_MESSAGE) {
          auto* m = reinterpret_cast<xcb_client_message_event_t*>(ev);
          if (m->type == A(type)) {
            answer->type = m->type;
            std::memcpy(answer->data, m->data.data32, sizeof answer->data);
            free(ev);
            return true;
          }
        }
        free(ev);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return false;
  }
  // Puts the list on the requesting window and says so, as a selection owner does.
  void HandOver(const xcb_selection_request_event_t* request) {
    ++requests_;
    xcb_selection_notify_event_t notify{};
    notify.response_type = XCB_SELECTION_NOTIFY;
    notify.requestor = request->requestor;
    notify.selection = request->selection;
    notify.target = request->target;
    notify.time = request->time;
    notify.property = XCB_ATOM_NONE;
    if (request->target == A("text/uri-list")) {
      xcb_change_property(c_, XCB_PROP_MODE_REPLACE, request->requestor, request->property, request->target, 8,
                          static_cast<uint32_t>(list_.size()), list_.data());
      notify.property = request->property;
    }
    xcb_send_event(c_, 0, request->requestor, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&notify));
    xcb_flush(c_);
  }

  std::string Eval(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    EXPECT_EQ(target_->CurrentDocument()->Engine()->ExecScript(code, u"", &v), S_OK);
    std::string s = platform::html::VariantText(v);
    VariantClear(&v);
    return s;
  }
  // The page's log once it reads `expected` (the display's messages arrive on their own
  // time), or as it stands after a generous deadline; the log starts again empty.
  std::string LogOnce(const std::string& expected) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (Eval(u"log.join(' ')") != expected && std::chrono::steady_clock::now() < deadline) {
      MSG msg;
      while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
        TranslateMessage(&msg);
        DispatchMessageA(&msg);
      }
      MsgWaitForMultipleObjects(0, nullptr, FALSE, 5, QS_ALLINPUT);
    }
    return Eval(u"var t = log.join(' '); log = []; t");
  }

  Xvfb x_;
  xcb_connection_t* c_ = nullptr;
  xcb_window_t source_ = 0;
  xcb_window_t target_xid_ = 0;
  host::BrowserContainer* target_ = nullptr;
  std::string list_;
  int requests_ = 0;
  std::pair<const char*, xcb_atom_t> atoms_[10] = {
      {"XdndAware", 0}, {"XdndEnter", 0},    {"XdndPosition", 0},  {"XdndStatus", 0},     {"XdndLeave", 0},
      {"XdndDrop", 0},  {"XdndFinished", 0}, {"XdndSelection", 0}, {"XdndActionCopy", 0}, {"text/uri-list", 0}};
};

TEST_F(XdndDropTest, DroppedFilesReachThePageUnderThePointer) {
  ASSERT_NE(target_xid_, 0u);
  // The window says it takes drops with version 5 of the protocol.
  xcb_get_property_reply_t* aware =
      xcb_get_property_reply(c_, xcb_get_property(c_, 0, target_xid_, A("XdndAware"), XCB_ATOM_ATOM, 0, 1), nullptr);
  ASSERT_NE(aware, nullptr);
  ASSERT_EQ(xcb_get_property_value_length(aware), 4);
  EXPECT_EQ(*static_cast<uint32_t*>(xcb_get_property_value(aware)), 5u);
  free(aware);

  list_ = "file:///tmp/dropped%20one.txt\r\n# a comment\r\nfile://localhost/home/u/two.doc\r\n";
  Enter();
  Position(150, 150);
  Answer status;
  ASSERT_TRUE(Await("XdndStatus", &status));
  EXPECT_EQ(status.data[0], target_xid_);
  EXPECT_EQ(status.data[1] & 1u, 1u);  // accepted
  EXPECT_EQ(status.data[4], A("XdndActionCopy"));
  Position(160, 170);
  ASSERT_TRUE(Await("XdndStatus", &status));
  Drop();
  Answer finished;
  ASSERT_TRUE(Await("XdndFinished", &finished));
  EXPECT_EQ(requests_, 1);
  EXPECT_EQ(finished.data[0], target_xid_);
  EXPECT_EQ(finished.data[1] & 1u, 1u);
  EXPECT_EQ(finished.data[2], A("XdndActionCopy"));
  const std::string expected = "enter:true,1,1,1 over:1,1,1 drop:1,0,1:C:\\tmp\\dropped one.txt|C:\\home\\u\\two.doc";
  EXPECT_EQ(LogOnce(expected), expected);

  // A program offering more than three types lists them on its window.
  const xcb_atom_t types[] = {XCB_ATOM_STRING, Atom(c_, "UTF8_STRING"), Atom(c_, "text/plain"), A("text/uri-list")};
  xcb_change_property(c_, XCB_PROP_MODE_REPLACE, source_, Atom(c_, "XdndTypeList"), XCB_ATOM_ATOM, 32, 4, types);
  list_ = "file:///x/listed.txt\r\n";
  Send("XdndEnter", source_, 5u << 24 | 1u, XCB_ATOM_STRING, Atom(c_, "UTF8_STRING"), Atom(c_, "text/plain"));
  Position(150, 150);
  ASSERT_TRUE(Await("XdndStatus", &status));
  EXPECT_EQ(status.data[1] & 1u, 1u);
  Drop();
  ASSERT_TRUE(Await("XdndFinished", &finished));
  EXPECT_EQ(finished.data[1] & 1u, 1u);
  EXPECT_EQ(LogOnce("enter:true,1,1,1 drop:1,0,1:C:\\x\\listed.txt"), "enter:true,1,1,1 drop:1,0,1:C:\\x\\listed.txt");
}

TEST_F(XdndDropTest, RefusedDragsAndListsEndWithALeave) {
  ASSERT_NE(target_xid_, 0u);
  // A page answering nothing refuses: the drop is refused without asking for the list.
  Eval(u"effect = 0");
  list_ = "file:///tmp/a.txt\r\n";
  Enter();
  Position(150, 150);
  Answer answer;
  ASSERT_TRUE(Await("XdndStatus", &answer));
  EXPECT_EQ(answer.data[1] & 1u, 0u);
  EXPECT_EQ(answer.data[4], 0u);
  Drop();
  ASSERT_TRUE(Await("XdndFinished", &answer));
  EXPECT_EQ(answer.data[1] & 1u, 0u);
  EXPECT_EQ(requests_, 0);
  EXPECT_EQ(LogOnce("enter:true,1,1,1 leave"), "enter:true,1,1,1 leave");

  // A list that names something other than local files is refused whole after it is read.
  Eval(u"effect = 1");
  const std::string bad[] = {"file:///tmp/a.txt\r\nhttp://example.com/b\r\n", "file:///bad%zz\r\n", ""};
  for (const std::string& text : bad) {
    SCOPED_TRACE(text);
    list_ = text;
    requests_ = 0;
    Enter();
    Position(150, 150);
    ASSERT_TRUE(Await("XdndStatus", &answer));
    EXPECT_EQ(answer.data[1] & 1u, 1u);
    Drop();
    ASSERT_TRUE(Await("XdndFinished", &answer));
    EXPECT_EQ(requests_, 1);
    EXPECT_EQ(answer.data[1] & 1u, 0u);
    EXPECT_EQ(answer.data[2], 0u);
    EXPECT_EQ(LogOnce("enter:true,1,1,1 leave"), "enter:true,1,1,1 leave");
  }

  // The drag leaves without a drop.
  Enter();
  Position(150, 150);
  ASSERT_TRUE(Await("XdndStatus", &answer));
  Leave();
  EXPECT_EQ(LogOnce("enter:true,1,1,1 leave"), "enter:true,1,1,1 leave");

  // A program that offers no file list is refused by the display side alone.
  Send("XdndEnter", source_, 5u << 24, XCB_ATOM_STRING, 0, 0);
  Position(150, 150);
  ASSERT_TRUE(Await("XdndStatus", &answer));
  EXPECT_EQ(answer.data[1] & 1u, 0u);
  Leave();
  EXPECT_EQ(LogOnce(""), "");
}

}  // namespace
}  // namespace vyr::ui
