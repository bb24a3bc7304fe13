// The test's own say over a private X server's monitors and work area, as a desktop's display
// settings and panel would set them: RandR 1.5 monitors (the requests `xrandr --setmonitor`
// sends, spoken on the test's connection) and the root window's _NET_WORKAREA.
#pragma once

#include <sys/uio.h>
#include <xcb/xcb.h>
#include <xcb/xcbext.h>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "tests/interop/desktop/xvfb.h"

namespace vyr::test {

struct TestMonitor {
  const char* name;
  int x, y, width, height;
  bool primary;
};

inline xcb_extension_t& RandrExtension() {
  static xcb_extension_t ext = {"RANDR", 0};
  return ext;
}

// One RandR request (the header's 4 bytes are the library's) and its reply; null on an error.
inline uint8_t* RandrCall(xcb_connection_t* c, uint8_t minor, std::vector<uint8_t> body, bool reply = true) {
  const xcb_query_extension_reply_t* ext = xcb_get_extension_data(c, &RandrExtension());
  if (ext == nullptr || !ext->present) return nullptr;
  xcb_protocol_request_t request{};
  request.count = 2;
  request.ext = &RandrExtension();
  request.opcode = minor;
  request.isvoid = reply ? 0 : 1;
  body.resize((body.size() + 3) & ~size_t{3});
  iovec parts[4];
  parts[2].iov_base = body.data();
  parts[2].iov_len = body.size();
  parts[3].iov_base = nullptr;
  parts[3].iov_len = 0;
  const unsigned int sequence = xcb_send_request(c, XCB_REQUEST_CHECKED, parts + 2, &request);
  if (!reply) {
    xcb_generic_error_t* error = xcb_request_check(c, xcb_void_cookie_t{sequence});
    const bool ok = error == nullptr;
    free(error);
    return ok ? static_cast<uint8_t*>(malloc(1)) : nullptr;
  }
  xcb_generic_error_t* error = nullptr;
  void* answer = xcb_wait_for_reply(c, sequence, &error);
  free(error);
  return static_cast<uint8_t*>(answer);
}

inline void Put16(std::vector<uint8_t>& b, uint32_t v) {
  b.push_back(static_cast<uint8_t>(v));
  b.push_back(static_cast<uint8_t>(v >> 8));
}
inline void Put32(std::vector<uint8_t>& b, uint32_t v) {
  Put16(b, v & 0xFFFF);
  Put16(b, v >> 16);
}

// Replaces the server's monitors by these: the first one takes the screen's output (so that the
// server's own monitor of that output goes), the others stand alone.
inline bool SetMonitors(Xvfb& x, const std::vector<TestMonitor>& monitors) {
  xcb_connection_t* c = x.Connection();
  std::vector<uint8_t> version(4);
  Put32(version, 1);
  Put32(version, 5);
  free(RandrCall(c, 0, version));
  // The screen's outputs (GetScreenResourcesCurrent).
  std::vector<uint8_t> resources(4);
  Put32(resources, x.Root());
  uint8_t* r = RandrCall(c, 25, resources);
  if (r == nullptr) return false;
  uint32_t output = 0;
  const uint16_t crtcs = static_cast<uint16_t>(r[16] | (r[17] << 8)), outputs = static_cast<uint16_t>(r[18] | (r[19] << 8));
  if (outputs > 0) std::memcpy(&output, r + 32 + 4 * crtcs, 4);
  free(r);
  for (size_t i = 0; i < monitors.size(); ++i) {
    const TestMonitor& m = monitors[i];
    const bool bound = i == 0 && output != 0;
    std::vector<uint8_t> set(4);
    Put32(set, x.Root());
    Put32(set, x.Atom(m.name));
    set.push_back(m.primary ? 1 : 0);
    set.push_back(0);
    Put16(set, bound ? 1 : 0);
    Put16(set, static_cast<uint16_t>(m.x));
    Put16(set, static_cast<uint16_t>(m.y));
    Put16(set, static_cast<uint16_t>(m.width));
    Put16(set, static_cast<uint16_t>(m.height));
    Put32(set, static_cast<uint32_t>(m.width / 4));  // millimetres at about 100 dots per inch
    Put32(set, static_cast<uint32_t>(m.height / 4));
    if (bound) Put32(set, output);
    uint8_t* done = RandrCall(c, 43, set, false);
    if (done == nullptr) return false;
    free(done);
  }
  return true;
}

// What a panel leaves to windows on desktop 0.
inline void SetWorkArea(Xvfb& x, uint32_t left, uint32_t top, uint32_t width, uint32_t height) {
  const uint32_t area[4] = {left, top, width, height};
  xcb_change_property(x.Connection(), XCB_PROP_MODE_REPLACE, x.Root(), x.Atom("_NET_WORKAREA"), XCB_ATOM_CARDINAL, 32,
                      4, area);
  x.Sync();
}

}  // namespace vyr::test
