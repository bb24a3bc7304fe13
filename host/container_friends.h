// Friend containers: a container may name the container that opened it, or its parent, as a
// friend at creation; a friend's calls count as made from inside the container. A container
// with the root window flag is the friend of every container.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/user/user.h"
#include "script/script_container.h"

namespace vyr::host {

constexpr DWORD WB_ROOTWINDOW = 0x800;

// Enters the opener's (callerFriend) and the parent's (parentFriend) container, when the
// window has one, in the friend list of the container on `window`.
void AddCreationFriends(HWND window, bool callerFriend, HWND openerWindow, bool parentFriend, HWND parentWindow);
// Takes the container on `friendWindow` out of the friend list of the container on `window`.
void RemoveContainerFriend(HWND window, HWND friendWindow);
// True when A may call into B: one container, A with the root window flag, or A's id in
// `friends` (may be null) or in B's friend list.
bool IsFriendContainer(const std::vector<uint32_t>* friends, const VYRContainerRef& a, const VYRContainerRef& b);

}  // namespace vyr::host
