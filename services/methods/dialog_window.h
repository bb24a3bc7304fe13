// Dialogs asked in a window of their own while the desktop is on screen: the request's title,
// a line that says what is wanted, one field holding the path or name (the initial file to
// begin with) and the buttons OK and Cancel. A browsing window adds the folder it looks in and
// a list of that folder's subfolders (and files, filtered by the chosen type): a click puts an
// entry in the field, a double click or Enter opens a folder, and a folder typed into the
// field is opened instead of taken. Where several files may be chosen, the field holds them
// quoted ("a.txt" "b.txt"; a click with Ctrl adds one). A file to save that exists is replaced
// only when the user answers the question that follows (OK becomes "Replace"). The window runs on the dialog's own thread until the
// user confirms paths the dialog accepts or cancels; a path it refuses leaves the window open.
// A dialog whose owner window goes away is cancelled.
#pragma once

#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/html/document/page_files.h"
#include "services/methods/dialog_methods.h"

struct PathWindowRequest {
  HWND owner = nullptr;
  std::string title;
  std::string prompt;
  std::string initialText;
  // Whether a confirmed path is taken; a refused one keeps the window open.
  std::function<bool(const std::string& path)> accept;
  // Browsing: a folder list, files in it too, the file types (description, patterns joined
  // by ";") with the one chosen first (1-based), several files, and the question before an
  // existing file is replaced.
  bool browse = false;
  bool listFiles = false;
  std::vector<std::pair<std::string, std::string>> filters;
  int filterIndex = 0;
  bool multiSelect = false;
  bool confirmReplace = false;
};

// Child ids of the window's controls, and its window class.
constexpr int kPathWindowField = 100;
constexpr int kPathWindowList = 101;
constexpr int kPathWindowTypes = 102;
constexpr int kPathWindowOk = 1;      // IDOK
constexpr int kPathWindowCancel = 2;  // IDCANCEL
constexpr const char* kPathWindowClass = "VYRPathDialog";

// Shows the window and runs its messages on the calling thread; true with the confirmed paths
// (blanks around each removed; names typed or picked in a browsing window are joined to the
// folder it looks in), false when the user cancelled or closed the window.
bool AskForPathsInWindow(const PathWindowRequest& request, std::vector<std::string>* paths);
// The same for one path.
bool AskForPathInWindow(const PathWindowRequest& request, std::string* path);

// The chooser that asks through such browsing windows: files to open must exist, a file to
// save needs an existing folder, and a folder must exist.
DialogChooser WindowDialogChooser();
// The chooser the container installs: the window chooser while the desktop is on screen;
// without it nobody can see a window, and every dialog counts as cancelled.
DialogChooser DesktopDialogChooser();
// A page's file fields ask through `chooser`'s file dialog, titled as the browser titles it,
// with the field's types and several files when the field takes them. The page's window takes
// no pointer or keys until the user answered.
platform::html::PageFileChooser PageFileDialogs(DialogChooser chooser);
