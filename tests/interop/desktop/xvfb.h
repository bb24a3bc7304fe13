// A private X server for a test: Xvfb on a display number it picks itself (it reports the number
// once it accepts clients), no TCP, stopped with the test. A second connection takes
// screenshots and sends synthetic input through the XTEST extension, as a user would; the
// desktop's own tools (xdotool for the pointer and keys, xwininfo for where a window lies)
// work on it too.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>
#include <xcb/xcb_keysyms.h>
#include <xcb/xtest.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/support/run_tool.h"

extern char** environ;

namespace vyr::test {

class Xvfb {
 public:
  explicit Xvfb(const std::string& screen = "1024x768x24") {
    int ready[2];
    if (pipe(ready) != 0) return;
    std::string fd = std::to_string(ready[1]);
    std::vector<std::string> args = {"/usr/bin/Xvfb", "-displayfd", fd, "-screen", "0", screen,
                                     "-nolisten", "tcp", "-br", "-noreset"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addclose(&actions, ready[0]);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    close(ready[1]);
    // The server writes its display number once it accepts clients.
    std::string number;
    pollfd p{ready[0], POLLIN, 0};
    while (pid_ > 0 && poll(&p, 1, 30000) > 0) {
      char c;
      if (read(ready[0], &c, 1) != 1 || c == '\n') break;
      number += c;
    }
    close(ready[0]);
    if (number.empty()) return;
    name_ = ":" + number;
    c_ = xcb_connect(name_.c_str(), nullptr);
    if (xcb_connection_has_error(c_)) {
      xcb_disconnect(c_);
      c_ = nullptr;
      return;
    }
    screen_ = xcb_setup_roots_iterator(xcb_get_setup(c_)).data;
    keysyms_ = xcb_key_symbols_alloc(c_);
  }
  ~Xvfb() {
    if (keysyms_ != nullptr) xcb_key_symbols_free(keysyms_);
    if (c_ != nullptr) xcb_disconnect(c_);
    if (pid_ > 0) {
      kill(pid_, SIGTERM);
      int status = 0;
      waitpid(pid_, &status, 0);
    }
  }
  Xvfb(const Xvfb&) = delete;
  Xvfb& operator=(const Xvfb&) = delete;

  bool Ready() const { return c_ != nullptr; }
  const std::string& Name() const { return name_; }
  xcb_connection_t* Connection() { return c_; }
  // The atom of a name (interned if new); 0 when the server did not answer.
  xcb_atom_t Atom(const char* name) {
    xcb_intern_atom_reply_t* r =
        xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, static_cast<uint16_t>(strlen(name)), name), nullptr);
    if (r == nullptr) return 0;
    const xcb_atom_t a = r->atom;
    free(r);
    return a;
  }
  xcb_window_t Root() const { return screen_->root; }

  // The screen's pixels (0x00RRGGBB), top row first.
  std::vector<uint32_t> Screenshot(int x, int y, int width, int height) {
    std::vector<uint32_t> out;
    xcb_get_image_reply_t* r = xcb_get_image_reply(
        c_, xcb_get_image(c_, XCB_IMAGE_FORMAT_Z_PIXMAP, screen_->root, static_cast<int16_t>(x), static_cast<int16_t>(y),
                          static_cast<uint16_t>(width), static_cast<uint16_t>(height), ~0u),
        nullptr);
    if (r == nullptr) return out;
    const uint32_t* data = reinterpret_cast<const uint32_t*>(xcb_get_image_data(r));
    out.assign(data, data + static_cast<size_t>(width) * height);
    for (uint32_t& p : out) p &= 0xFFFFFF;
    free(r);
    return out;
  }
  uint32_t Pixel(int x, int y) {
    std::vector<uint32_t> p = Screenshot(x, y, 1, 1);
    return p.empty() ? 0xDEADBEEF : p[0];
  }

  void MoveTo(int x, int y) {
    xcb_test_fake_input(c_, XCB_MOTION_NOTIFY, 0, XCB_CURRENT_TIME, screen_->root, static_cast<int16_t>(x),
                        static_cast<int16_t>(y), 0);
    Sync();
  }
  void Button(int button, bool press) {
    xcb_test_fake_input(c_, press ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, static_cast<uint8_t>(button),
                        XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
  }
  void Click(int x, int y) {
    MoveTo(x, y);
    Button(1, true);
    Button(1, false);
  }
  // Two clicks the server takes in one go, so that they fall within the double-click time
  // however long this process waits for its turn between requests on a loaded machine.
  void DoubleClick(int x, int y) {
    MoveTo(x, y);
    for (int k = 0; k < 4; ++k)
      xcb_test_fake_input(c_, k % 2 == 0 ? XCB_BUTTON_PRESS : XCB_BUTTON_RELEASE, 1, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
    Sync();
  }
  xcb_keycode_t KeyCode(uint32_t keysym) {
    xcb_keycode_t* codes = xcb_key_symbols_get_keycode(keysyms_, keysym);
    xcb_keycode_t code = codes != nullptr ? codes[0] : 0;
    free(codes);
    return code;
  }
  void Key(uint32_t keysym, bool press) {
    xcb_test_fake_input(c_, press ? XCB_KEY_PRESS : XCB_KEY_RELEASE, KeyCode(keysym), XCB_CURRENT_TIME, XCB_NONE, 0,
                        0, 0);
    Sync();
  }
  void Type(uint32_t keysym) {
    Key(keysym, true);
    Key(keysym, false);
  }
  // Waits until the server has carried out this connection's requests.
  void Sync() { free(xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr)); }

  // A window's place and size as the server has it (all zero when it does not answer).
  struct Geometry {
    int x = 0, y = 0, width = 0, height = 0;
  };
  Geometry GeometryOf(xcb_window_t w) {
    Geometry g;
    xcb_get_geometry_reply_t* r = xcb_get_geometry_reply(c_, xcb_get_geometry(c_, w), nullptr);
    if (r != nullptr) {
      g = Geometry{r->x, r->y, r->width, r->height};
      free(r);
    }
    return g;
  }
  // Whether the window is on the screen (mapped, and all its parents too).
  bool IsViewable(xcb_window_t w) {
    xcb_get_window_attributes_reply_t* r =
        xcb_get_window_attributes_reply(c_, xcb_get_window_attributes(c_, w), nullptr);
    const bool viewable = r != nullptr && r->map_state == XCB_MAP_STATE_VIEWABLE;
    free(r);
    return viewable;
  }

  // Whether the display's keyboard focus is on the window.
  bool HasFocus(xcb_window_t w) {
    xcb_get_input_focus_reply_t* f = xcb_get_input_focus_reply(c_, xcb_get_input_focus(c_), nullptr);
    const bool focused = f != nullptr && f->focus == w;
    free(f);
    return focused;
  }

  // Runs xdotool on this display with the arguments ("key Escape", "mousemove X Y click
  // 3" as words); true when it succeeded.
  bool Xdotool(const std::vector<std::string>& words) {
    std::vector<std::string> args = {"/usr/bin/env", "DISPLAY=" + name_, "xdotool"};
    args.insert(args.end(), words.begin(), words.end());
    const bool ok = RunTool(args).status == 0;
    Sync();
    return ok;
  }
  // A click of a pointer button at a place of the screen, as a user's pointer does it.
  bool ClickWithXdotool(int x, int y, int button = 1) {
    return Xdotool({"mousemove", std::to_string(x), std::to_string(y), "click", std::to_string(button)});
  }

  // Where xwininfo finds the window on the screen, and its size (-1 for what it does not say).
  Geometry Xwininfo(xcb_window_t w) {
    char id[16];
    std::snprintf(id, sizeof id, "0x%x", w);
    const std::string info = RunTool({"/usr/bin/xwininfo", "-display", name_, "-id", id}).out;
    auto value = [&](const char* label) {
      const size_t at = info.find(label);
      return at == std::string::npos ? -1 : std::atoi(info.c_str() + at + std::strlen(label));
    };
    return Geometry{value("Absolute upper-left X:"), value("Absolute upper-left Y:"), value("Width:"), value("Height:")};
  }

  // The top-level window with this title (WM_NAME); 0 when none.
  xcb_window_t FindWindow(const std::string& title) {
    xcb_window_t found = 0;
    xcb_query_tree_reply_t* tree = xcb_query_tree_reply(c_, xcb_query_tree(c_, screen_->root), nullptr);
    if (tree == nullptr) return 0;
    xcb_window_t* kids = xcb_query_tree_children(tree);
    for (int i = 0; i < xcb_query_tree_children_length(tree) && found == 0; ++i) {
      xcb_get_property_reply_t* p = xcb_get_property_reply(
          c_, xcb_get_property(c_, 0, kids[i], XCB_ATOM_WM_NAME, XCB_ATOM_STRING, 0, 256), nullptr);
      if (p != nullptr) {
        std::string name(static_cast<const char*>(xcb_get_property_value(p)), xcb_get_property_value_length(p));
        if (name == title) found = kids[i];
        free(p);
      }
    }
    free(tree);
    return found;
  }

 private:
  pid_t pid_ = -1;
  std::string name_;
  xcb_connection_t* c_ = nullptr;
  xcb_screen_t* screen_ = nullptr;
  xcb_key_symbols_t* keysyms_ = nullptr;
};

}  // namespace vyr::test
