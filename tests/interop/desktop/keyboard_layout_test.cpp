// Typing with a keyboard layout other than the US one, as a user does it: the real container on
// an X server with a window manager, the layout switched to German with setxkbmap while the
// container runs, keys pressed with xdotool (umlauts, the sharp s, the euro sign and the at-sign
// row on the third level, a dead accent, a character beyond the first Unicode plane on a key of
// the user's own map). The page logs what its field holds and what its key press events saw.
#include <gtest/gtest.h>
#include <xcb/xcb.h>
#include <xcb/xtest.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/page_log.h"
#include "tests/interop/desktop/window_manager.h"
#include "tests/interop/desktop/xvfb.h"

namespace {

using vyr::test::Container;
using vyr::test::Desktop;
using vyr::test::Eventually;
using vyr::test::Xvfb;

// Gives a key code that has no symbol the symbol `keysym`, as a user's own key map may
// (xmodmap does it so); 0 when every code is taken.
xcb_keycode_t MapSpareKey(xcb_connection_t* c, uint32_t keysym) {
  const xcb_setup_t* setup = xcb_get_setup(c);
  const int count = setup->max_keycode - setup->min_keycode + 1;
  xcb_get_keyboard_mapping_reply_t* map = xcb_get_keyboard_mapping_reply(
      c, xcb_get_keyboard_mapping(c, setup->min_keycode, static_cast<uint8_t>(count)), nullptr);
  if (map == nullptr) return 0;
  const int per = map->keysyms_per_keycode;
  const xcb_keysym_t* syms = xcb_get_keyboard_mapping_keysyms(map);
  xcb_keycode_t spare = 0;
  for (int i = count - 1; i >= 0 && spare == 0; --i) {
    bool empty = true;
    for (int j = 0; j < per; ++j) empty = empty && syms[i * per + j] == 0;
    if (empty) spare = static_cast<xcb_keycode_t>(setup->min_keycode + i);
  }
  if (spare != 0) {
    std::vector<xcb_keysym_t> values(static_cast<size_t>(per), 0);
    values[0] = keysym;
    if (per > 1) values[1] = keysym;
    xcb_change_keyboard_mapping(c, 1, spare, static_cast<uint8_t>(per), values.data());
  }
  free(map);
  free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
  return spare;
}

TEST(KeyboardLayout, EveryCharacterAGermanLayoutTypesReachesTheFieldAndItsKeyPresses) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("keys-layout");
  const std::string& folder = scratch.path;
  std::filesystem::create_directories(folder + "/home");
  vyr::test::WindowManager wm(x, folder + "/home");
  ASSERT_TRUE(wm.Ready()) << "openbox did not start";
  vyr::test::CopyTestApp("keys_app", folder);
  // The container's own language settings must not choose its compose tables.
  Container app(x.Name(), folder, {folder + "/Loader.html"}, {"LC_ALL=C"});
  ASSERT_TRUE(app.Started());
  Desktop d(x, folder);
  std::string ready;
  ASSERT_TRUE(d.Logged(app, "ready", &ready)) << d.LogFrom(0);
  std::string window;
  int originX = 0, originY = 0;
  ASSERT_TRUE(d.ShownWindow("Keys Test", &window, &originX, &originY)) << "the window did not show";
  d.Do({"mousemove", "--window", window, "100", "20", "click", "1"});

  // The user switches to the German layout while the container runs.
  ASSERT_EQ(d.Tool({"/usr/bin/setxkbmap", "de"}).status, 0) << "setxkbmap did not switch the layout";
  const xcb_keycode_t smileyKey = MapSpareKey(x.Connection(), 0x101F600);
  ASSERT_NE(smileyKey, 0) << "no spare key code for the user's own key";

  // Each step adds to the field; its key presses carry the characters' code points.
  struct Step {
    const char* what;
    std::vector<std::string> keys;
    const char* field;
    const char* pressed;
  } steps[] = {
      {"umlauts and the sharp s", {"key", "odiaeresis", "adiaeresis", "udiaeresis", "ssharp"}, "246,228,252,223",
       "246,228,252,223"},
      {"capital O umlaut", {"key", "shift+odiaeresis"}, "246,228,252,223,214", "246,228,252,223,214"},
      {"the euro sign with AltGr", {"key", "ISO_Level3_Shift+e"}, "246,228,252,223,214,8364",
       "246,228,252,223,214,8364"},
      // AltGr is Ctrl and Alt to the page, but AltGr+A types a character and selects nothing.
      {"ae with AltGr, no select-all", {"key", "ISO_Level3_Shift+a"}, "246,228,252,223,214,8364,230",
       "246,228,252,223,214,8364,230"},
      {"e with the dead acute", {"key", "dead_acute", "e"}, "246,228,252,223,214,8364,230,233",
       "246,228,252,223,214,8364,230,233"},
      {"a dead accent the next letter does not take", {"key", "dead_acute", "x"},
       "246,228,252,223,214,8364,230,233,180,120", "246,228,252,223,214,8364,230,233,180,120"},
  };
  for (const Step& s : steps) {
    const std::string line = std::string("field [") + s.field + "] pressed [" + s.pressed + "]";
    EXPECT_TRUE(d.Heard(s.keys, line)) << s.what << "\n" << d.LogFrom(0);
  }
  // Beyond the first plane: two UTF-16 units in the field, one character pressed. The key is
  // pressed by its code (xdotool would bind a key of its own for a symbol it does not find).
  const size_t from = d.LogSize();
  for (uint8_t type : {XCB_KEY_PRESS, XCB_KEY_RELEASE}) {
    xcb_test_fake_input(x.Connection(), type, smileyKey, XCB_CURRENT_TIME, XCB_NONE, 0, 0, 0);
  }
  x.Sync();
  EXPECT_TRUE(Eventually([&] {
    return d.LogFrom(from).find("field [246,228,252,223,214,8364,230,233,180,120,55357,56832] "
                                "pressed [246,228,252,223,214,8364,230,233,180,120,128512]") != std::string::npos;
  })) << d.LogFrom(from);
}

}  // namespace
