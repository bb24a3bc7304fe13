// Windows that follow a container window (moves, visibility, z-order) and the modal and
// input-blocking states a window takes over another's followers. A follower is a container,
// named by its browser host window; a follower whose window has gone is passed over.
#pragma once

#include "platform/user/user.h"
#include "ui/window/window_record.h"

namespace vyr::ui {

enum class FollowerList { kZOrder, kVisibility, kMove, kLock };

// Adds the container at `host` to the leader's list (once); removes it with `remove`. False
// when the leader has no valid record or the host is not a window.
bool SetFollower(const BaseWindowHandle& leader, FollowerList list, HWND host, bool remove);
bool IsFollower(const BaseWindowHandle& leader, FollowerList list, HWND host);

// Mode bits of SyncFollowerWindows.
constexpr UINT kFollowHide = 0x1;         // hide visibility followers when the window hides
constexpr UINT kFollowShow = 0x2;         // show them when it shows
constexpr UINT kFollowMove = 0x4;         // move followers by the window's move
constexpr UINT kFollowRestack = 0x8;      // restack z-order followers after the window's z-order change
constexpr UINT kFollowVisibility = 0x10;  // visibility followers take part
constexpr UINT kFollowRestackAll = 0x20;  // restack z-order followers whatever changed
constexpr UINT kFollowShowAll = 0x80;
constexpr UINT kFollowHideAll = 0x100;
constexpr UINT kFollowAsync = 0x200;

// Makes the followers of the record's window follow a position change (null: the window's
// current state). A follower already following up the call chain (two windows that follow
// each other) is passed over, so a change never comes back to its leader. Always 1.
int SyncFollowerWindows(const WINDOWPOS* change, UINT mode, const BaseWindowHandle& record);

// Mode bits: 0x1 begin, 0x2 end (both: begin then end), 0x4 the modal state (the modal
// window recorded, close refused, counts), 0x8 input blocking of the record's window and
// of its lock followers. 0 when the record is not valid.
int SetWindowModalState(HWND modal, UINT mode, const BaseWindowHandle& record);

}  // namespace vyr::ui
