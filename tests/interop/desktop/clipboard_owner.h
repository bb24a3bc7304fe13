// Another program holding the display's CLIPBOARD selection: xclip, started on the test's X
// server with the text on its standard input, in the foreground so that the test stops it.
// Ready() waits until the server names it as the selection's owner.
#pragma once

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/process.h"

namespace vyr::test {

class ClipboardOwner {
 public:
  // `textFile` holds the text; `c` is a connection of the test's own to the same server.
  ClipboardOwner(const std::string& display, const std::string& textFile, xcb_connection_t* c) : c_(c) {
    std::vector<std::string> env = EnvironmentWithout({"DISPLAY="});
    env.push_back("DISPLAY=" + display);
    pid_ = Spawn({"/usr/bin/xclip", "-quiet", "-selection", "clipboard", "-i"}, env,
                 {textFile, "/dev/null", "/dev/null", ""});
  }
  ~ClipboardOwner() { Stop(); }
  ClipboardOwner(const ClipboardOwner&) = delete;
  ClipboardOwner& operator=(const ClipboardOwner&) = delete;

  // True once the selection has an owner (within a generous deadline).
  bool Ready() {
    if (pid_ <= 0) return false;
    const xcb_atom_t clipboard = Clipboard();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
      xcb_get_selection_owner_reply_t* r =
          xcb_get_selection_owner_reply(c_, xcb_get_selection_owner(c_, clipboard), nullptr);
      const bool owned = r != nullptr && r->owner != XCB_NONE;
      free(r);
      if (owned) return true;
      if (waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      std::this_thread::yield();
    }
    return false;
  }
  // Ends the owner; the selection then has none.
  void Stop() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    waitpid(pid_, nullptr, 0);
    pid_ = -1;
  }

 private:
  xcb_atom_t Clipboard() {
    xcb_intern_atom_reply_t* r = xcb_intern_atom_reply(c_, xcb_intern_atom(c_, 0, 9, "CLIPBOARD"), nullptr);
    const xcb_atom_t a = r != nullptr ? r->atom : 0;
    free(r);
    return a;
  }

  xcb_connection_t* c_;
  pid_t pid_ = -1;
};

}  // namespace vyr::test
