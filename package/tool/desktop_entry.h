// `vyrpack desktop-entry`: a desktop entry and an icon for a branded copy of the container, so
// that the application it carries shows in the desktop's menus and launchers like any other.
#pragma once

#include <string>

struct DesktopEntryRequest {
  std::string executable;  // the branded copy
  std::string name;        // "" : the branded application's name, else the file's name
  std::string comment;
  std::string icon;        // a PNG or SVG file; "" : the container's own icon
  std::string exec;        // the program the entry runs; "" : the executable's full path
  std::string dataDir;     // "" : $XDG_DATA_HOME
};

// Writes <data dir>/applications/<id>.desktop and, with an icon, the icon under
// <data dir>/icons/hicolor/; each file is replaced whole. 0 on success; 1 after naming the
// failure on standard error.
int MakeDesktopEntry(const DesktopEntryRequest& request);
