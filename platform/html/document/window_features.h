// The features text a page gives when it opens a window ("toolbar=no,width=300,..."): which
// parts of the browser window it shows and where the window goes.
#pragma once

#include <optional>
#include <string_view>

namespace platform::html {

struct WindowFeatures {
  bool toolBar = true;
  bool menuBar = true;
  bool statusBar = true;
  bool addressBar = true;
  bool scrollBars = true;
  bool resizable = true;
  bool fullScreen = false;
  bool theaterMode = false;
  // Screen place of the window and size of its page, in pixels, when the text names them.
  std::optional<int> left, top, width, height;
};

// Reads "name=value" items separated by commas (spaces around them ignored, names in any
// case): toolbar, menubar, status (or statusbar), location (or addressbar), scrollbars,
// resizable, fullscreen and channelmode take yes/no/1/0/true/false, a bare name meaning yes;
// left, top, width and height take a whole number ("px" after it is allowed). As in a
// browser, a text that names anything at all turns off the bars it does not name. Unknown
// names and unreadable values are skipped; sizes are kept between 1 and 32767 and places
// between -32768 and 32767.
WindowFeatures ParseWindowFeatures(std::string_view text);

// The features text of a page's dialog ("dialogWidth:300px; center:no; ..."): items separated
// by semicolons, ':' or '=' between name and value, names in any case. Sizes and places take
// pixels ("px" or a bare number) or em (16 pixels, the dialog's default font); center,
// resizable, status and scroll take yes/no/1/0/on/off. Anything unknown or unreadable is
// skipped, so a text of garbage gives the defaults.
struct DialogFeatures {
  // The page's size (the content, without the window's frame) and the window's place; none:
  // the window's own size, and a place chosen by `center`.
  std::optional<int> width, height, left, top;
  bool center = true;
  bool resizable = false;
  bool status = true;  // the page is no trusted one of the browser's own
  bool scroll = true;
};
// The dialog's least height: a smaller one is raised to it.
constexpr int kLeastDialogHeight = 100;
DialogFeatures ParseDialogFeatures(std::string_view text);

}  // namespace platform::html
