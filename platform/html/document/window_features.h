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

}  // namespace platform::html
