// Dialogs asked in a simple window of their own while the desktop is on screen: the request's
// title, a line that says what is wanted, one field holding the path (the initial file to
// begin with) and the buttons OK and Cancel. The window runs on the dialog's own thread until
// the user confirms a path the dialog accepts or cancels; a path it refuses leaves the window
// open. Several files cannot be picked here: a confirmed path is one file. A dialog whose
// owner window goes away is cancelled.
#pragma once

#include <functional>
#include <string>

#include "services/methods/dialog_methods.h"

struct PathWindowRequest {
  HWND owner = nullptr;
  std::string title;
  std::string prompt;
  std::string initialText;
  // Whether a confirmed path is taken; a refused one keeps the window open.
  std::function<bool(const std::string& path)> accept;
};

// Child ids of the window's controls, and its window class.
constexpr int kPathWindowField = 100;
constexpr int kPathWindowOk = 1;      // IDOK
constexpr int kPathWindowCancel = 2;  // IDCANCEL
constexpr const char* kPathWindowClass = "VYRPathDialog";

// Shows the window and runs its messages on the calling thread; true with the confirmed path
// (blanks around it removed), false when the user cancelled or closed the window.
bool AskForPathInWindow(const PathWindowRequest& request, std::string* path);

// The chooser that asks through such windows: files to open must exist, a file to save needs
// an existing folder, and a folder must exist.
DialogChooser WindowDialogChooser();
