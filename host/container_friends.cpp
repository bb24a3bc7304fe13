// Friend containers (see container_friends.h). Containers are named by their registry ids,
// never held: a friend that goes leaves only a number that no live container carries.
#include "host/container_friends.h"

#include <algorithm>

#include "script/scope_access.h"

namespace vyr::host {

// Resolves window handles to script container records and works on the friend list kept by the
// container being called into, so friendship runs one way: creation and removal edit that list,
// and the check searches it for the caller's id.
void AddCreationFriends(HWND window, bool callerFriend, HWND openerWindow, bool parentFriend, HWND parentWindow) {
  VYRContainerRef container = window ? VYRScriptContainerFromWindow(window) : nullptr;
  if (!container) return;
  auto add = [&](HWND other) {
    VYRContainerRef friendContainer = other ? VYRScriptContainerFromWindow(other) : nullptr;
    // A container never lists itself; the check accepts equal ids anyway.
    if (friendContainer && friendContainer->id != container->id) VYRAddContainerFriend(container, friendContainer->id);
  };
  if (callerFriend) add(openerWindow);
  if (parentFriend) add(parentWindow);
}

void RemoveContainerFriend(HWND window, HWND friendWindow) {
  VYRContainerRef container = window ? VYRScriptContainerFromWindow(window) : nullptr;
  VYRContainerRef gone = friendWindow ? VYRScriptContainerFromWindow(friendWindow) : nullptr;
  // The id comes from the friend's live record, so removal must run while that window still
  // resolves to one.
  if (!container || !gone) return;
  std::lock_guard<std::mutex> guard(container->friendsLock);
  auto& f = container->friends;
  // Drops duplicates too: {4, 7, 4} without 4 leaves {7}.
  f.erase(std::remove(f.begin(), f.end(), gone->id), f.end());
}

bool IsFriendContainer(const std::vector<uint32_t>* friends, const VYRContainerRef& a, const VYRContainerRef& b) {
  if (!a || !b) return false;
  // Only A's flag counts; a root B gives A no access.
  if (a->id == b->id || (a->windowFlags & WB_ROOTWINDOW)) return true;
  // Read without a lock, so the caller must keep this list unchanged meanwhile.
  if (friends && std::find(friends->begin(), friends->end(), a->id) != friends->end()) return true;
  std::lock_guard<std::mutex> guard(b->friendsLock);
  return std::find(b->friends.begin(), b->friends.end(), a->id) != b->friends.end();
}

}  // namespace vyr::host
