// The exclusive-window list: at most one window per window name and container text. Entries
// read "[name][text][handle]"; a window is found by its whole "[name][text]" part, so a name
// that happens to be the start of another's never matches it. The key a window was registered
// under is the one its close removes.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "platform/user/user.h"

namespace vyr::ui {

// Longest entry text, terminating zero included; longer names and texts are refused rather
// than cut, since a cut key could name another window.
constexpr size_t kExclusiveKeyLimit = 2309;

// The "[name][text]" key, or false when the entry made from it would not fit.
bool MakeExclusiveWindowKey(const std::string& name, const std::string& containerText, std::string* key);

// Holds the list locked from a look-up until the window is placed, so two creators of one
// exclusive window serialise and the second finds the first's entry.
class ExclusiveWindowLock {
 public:
  ExclusiveWindowLock();
  ~ExclusiveWindowLock();
  ExclusiveWindowLock(const ExclusiveWindowLock&) = delete;
  ExclusiveWindowLock& operator=(const ExclusiveWindowLock&) = delete;
};

// The window registered under the key, or null. Entries of destroyed windows are dropped.
HWND FindExclusiveWindow(const std::string& key);
// False when the key is already taken by a live window.
bool AddExclusiveWindow(const std::string& key, HWND window);
// Removes the entry of the key for this window; true when there was one.
bool RemoveExclusiveWindow(const std::string& key, HWND window);
size_t ExclusiveWindowCount();
// The windows of the live entries, in the order they were registered.
std::vector<HWND> ExclusiveWindowHandles();

}  // namespace vyr::ui
