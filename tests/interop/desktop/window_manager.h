// A window manager (openbox) on the test's X server, as a user's desktop has one: it frames,
// iconifies and activates windows and keeps the task list (_NET_CLIENT_LIST). It runs with a
// private home, so no user's settings apply, and it is ready once it owns the screen's WM_S0
// selection. The display's state is read back as the manager publishes it.
#pragma once

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"

namespace vyr::test {

class WindowManager {
 public:
  WindowManager(Xvfb& x, const std::string& home) : x_(x) {
    std::vector<std::string> env = {"DISPLAY=" + x.Name(), "HOME=" + home, "XDG_CONFIG_HOME=" + home + "/.config",
                                     "XDG_CACHE_HOME=" + home + "/.cache", "PATH=/usr/bin:/bin"};
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    std::string program = "/usr/bin/openbox", option = "--sm-disable";
    char* argv[] = {program.data(), option.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv, envp.data()) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    ready_ = pid_ > 0 && Eventually([&] { return Runs(); });
  }
  ~WindowManager() {
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      waitpid(pid_, nullptr, 0);
    }
  }
  WindowManager(const WindowManager&) = delete;
  WindowManager& operator=(const WindowManager&) = delete;

  bool Ready() const { return ready_; }

  // The windows the manager lists for the task bar.
  std::vector<xcb_window_t> ClientList() { return Windows(x_.Root(), "_NET_CLIENT_LIST"); }
  // The listed window with this title (WM_NAME); 0 when the manager lists none.
  xcb_window_t FindClient(const std::string& title) {
    for (xcb_window_t w : ClientList()) {
      xcb_get_property_reply_t* p = xcb_get_property_reply(
          x_.Connection(), xcb_get_property(x_.Connection(), 0, w, XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
      const bool same = p != nullptr && std::string(static_cast<const char*>(xcb_get_property_value(p)),
                                                    xcb_get_property_value_length(p)) == title;
      free(p);
      if (same) return w;
    }
    return 0;
  }
  // The ICCCM state the manager gave the window: 1 normal, 3 iconic, 0 withdrawn or none.
  uint32_t WmState(xcb_window_t w) {
    const std::vector<uint32_t> v = Cardinals(w, "WM_STATE", x_.Atom("WM_STATE"));
    return v.empty() ? 0 : v[0];
  }
  // Whether the window's _NET_WM_STATE holds the named state ("_NET_WM_STATE_HIDDEN", ...).
  bool HasNetState(xcb_window_t w, const char* state) {
    const xcb_atom_t wanted = x_.Atom(state);
    for (uint32_t a : Cardinals(w, "_NET_WM_STATE", XCB_ATOM_ATOM))
      if (a == wanted) return true;
    return false;
  }
  // The window that frames a client (its child of the root); the client itself when unframed.
  xcb_window_t FrameOf(xcb_window_t w) {
    xcb_window_t at = w;
    for (;;) {
      xcb_query_tree_reply_t* t = xcb_query_tree_reply(x_.Connection(), xcb_query_tree(x_.Connection(), at), nullptr);
      if (t == nullptr) return w;
      const xcb_window_t parent = t->parent, root = t->root;
      free(t);
      if (parent == root || parent == XCB_NONE) return at;
      at = parent;
    }
  }
  // Asks the manager to activate the window, as a task bar does (_NET_ACTIVE_WINDOW, source 2).
  void Activate(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = x_.Atom("_NET_ACTIVE_WINDOW");
    ev.data.data32[0] = 2;
    ev.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(x_.Connection(), 0, x_.Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    x_.Sync();
  }
  // Asks the manager to iconify the window, as its frame's button does (ICCCM WM_CHANGE_STATE).
  void Iconify(xcb_window_t w) {
    xcb_client_message_event_t ev{};
    ev.response_type = XCB_CLIENT_MESSAGE;
    ev.format = 32;
    ev.window = w;
    ev.type = x_.Atom("WM_CHANGE_STATE");
    ev.data.data32[0] = 3;
    xcb_send_event(x_.Connection(), 0, x_.Root(),
                   XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&ev));
    x_.Sync();
  }

 private:
  bool Runs() {
    xcb_get_selection_owner_reply_t* r = xcb_get_selection_owner_reply(
        x_.Connection(), xcb_get_selection_owner(x_.Connection(), x_.Atom("WM_S0")), nullptr);
    const bool owned = r != nullptr && r->owner != XCB_NONE;
    free(r);
    // The manager publishes its task list once it manages the screen.
    return owned && Cardinals(x_.Root(), "_NET_SUPPORTING_WM_CHECK", XCB_ATOM_WINDOW).size() == 1;
  }
  std::vector<uint32_t> Cardinals(xcb_window_t w, const char* name, xcb_atom_t type) {
    std::vector<uint32_t> out;
    xcb_get_property_reply_t* p = xcb_get_property_reply(
        x_.Connection(), xcb_get_property(x_.Connection(), 0, w, x_.Atom(name), type, 0, 1024), nullptr);
    if (p != nullptr && p->format == 32) {
      const auto* v = static_cast<const uint32_t*>(xcb_get_property_value(p));
      out.assign(v, v + xcb_get_property_value_length(p) / 4);
    }
    free(p);
    return out;
  }
  std::vector<xcb_window_t> Windows(xcb_window_t w, const char* name) {
    const std::vector<uint32_t> v = Cardinals(w, name, XCB_ATOM_WINDOW);
    return std::vector<xcb_window_t>(v.begin(), v.end());
  }

  Xvfb& x_;
  pid_t pid_ = -1;
  bool ready_ = false;
};

}  // namespace vyr::test
