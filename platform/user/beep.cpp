// The system's beep. With windows on a display it is the display's bell, which rings as the
// user's desktop has it set; without a display nothing sounds. Either way the beep is
// counted, so that what a user would have heard can be read back.
#include <xcb/xcb.h>

#include <atomic>

#include "platform/user/presenter_dnd.h"
#include "platform/user/beep.h"

namespace {
std::atomic<uint32_t> g_beeps{0};
}  // namespace

BOOL MessageBeep(UINT) {
  g_beeps.fetch_add(1);
  platform::user::WithDisplayConnection([](xcb_connection_t* c) {
    xcb_bell(c, 0);  // the desktop's own volume
    xcb_flush(c);
  });
  return TRUE;
}

namespace platform::user {

uint32_t MessageBeepCount() { return g_beeps.load(); }

}  // namespace platform::user
