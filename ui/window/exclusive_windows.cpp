// The exclusive-window list behind one re-entrant lock.
#include "ui/window/exclusive_windows.h"

#include <algorithm>
#include <vector>

namespace vyr::ui {
namespace {

struct Entry {
  std::string key;
  HWND window;
};

// The lock is recursive because AddExclusiveWindow calls FindExclusiveWindow while holding it, and
// because a thread inside an ExclusiveWindowLock calls these functions too.
struct ExclusiveList {
  std::recursive_mutex lock;
  std::vector<Entry> entries;
};

// The list is never deleted, so it stays usable while other static objects are destroyed at exit.
ExclusiveList& List() {
  static ExclusiveList* list = new ExclusiveList;
  return *list;
}

// "[%d]" of the largest handle value, as a signed decimal.
constexpr size_t kHandleSuffix = 13;

}  // namespace

bool MakeExclusiveWindowKey(const std::string& name, const std::string& containerText, std::string* key) {
  // The 4 is for the brackets: "a" and "bc" give "[a][bc]", 7 characters. With 13 for the handle
  // and 1 for the terminator, name and text together may have at most 2291 characters; beyond that
  // `key` is left untouched.
  const size_t length = name.size() + containerText.size() + 4;
  if (length + kHandleSuffix + 1 > kExclusiveKeyLimit) return false;
  key->clear();
  key->reserve(length);
  key->append("[").append(name).append("][").append(containerText).append("]");
  return true;
}

ExclusiveWindowLock::ExclusiveWindowLock() { List().lock.lock(); }
ExclusiveWindowLock::~ExclusiveWindowLock() { List().lock.unlock(); }

HWND FindExclusiveWindow(const std::string& key) {
  ExclusiveList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  std::erase_if(list.entries, [](const Entry& e) { return !IsWindow(e.window); });
  for (const Entry& e : list.entries)
    if (e.key == key) return e.window;
  return nullptr;
}

bool AddExclusiveWindow(const std::string& key, HWND window) {
  if (key.empty() || !IsWindow(window)) return false;
  ExclusiveList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  // Check and insertion share one lock, and the look-up first drops destroyed windows, so a dead
  // holder does not block its key.
  if (FindExclusiveWindow(key)) return false;
  list.entries.push_back({key, window});
  return true;
}

bool RemoveExclusiveWindow(const std::string& key, HWND window) {
  ExclusiveList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  // Both parts must match, so a window that was refused the key cannot remove the holder's entry.
  auto it = std::find_if(list.entries.begin(), list.entries.end(),
                         [&](const Entry& e) { return e.key == key && e.window == window; });
  if (it == list.entries.end()) return false;
  list.entries.erase(it);
  return true;
}

// Counts without dropping destroyed windows, so it can exceed the number of live ones.
size_t ExclusiveWindowCount() {
  ExclusiveList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  return list.entries.size();
}

std::vector<HWND> ExclusiveWindowHandles() {
  ExclusiveList& list = List();
  std::lock_guard<std::recursive_mutex> guard(list.lock);
  std::erase_if(list.entries, [](const Entry& e) { return !IsWindow(e.window); });
  std::vector<HWND> out;
  for (const Entry& e : list.entries) out.push_back(e.window);
  return out;
}

}  // namespace vyr::ui
