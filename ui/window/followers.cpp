// Follower windows and modal states. A position change is handed on to followers on the
// leader's thread; followers of other threads change asynchronously on their own threads.
#include "ui/window/followers.h"

#include <algorithm>
#include <vector>

#include "platform/user/input.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr UINT kNoOwnerZOrder = 0x0200;
constexpr UINT kNoCopyBits = 0x0100;

// Returns a reference into the record, so the caller must hold followersLock for as long as it
// uses the list.
std::vector<HWND>& ListOf(VYRBASEWINDOW& record, FollowerList list) {
  switch (list) {
    case FollowerList::kZOrder: return record.zOrderFollowers;
    case FollowerList::kVisibility: return record.visibilityFollowers;
    case FollowerList::kMove: return record.moveFollowers;
    case FollowerList::kLock: return record.lockFollowers;
  }
  return record.lockFollowers;
}

// The live followers of a list: the top-level windows of their hosts, each with a record.
std::vector<BaseWindowHandle> Followers(const BaseWindowHandle& record, FollowerList list) {
  // The hosts are copied under the lock and resolved after its release. Callers then move windows,
  // which can run window procedures on this thread; one that called SetFollower under this
  // non-recursive lock would deadlock.
  std::vector<HWND> hosts;
  {
    std::lock_guard<std::mutex> guard(record->followersLock);
    hosts = ListOf(*record.get(), list);
  }
  std::vector<BaseWindowHandle> out;
  for (HWND host : hosts) {
    if (!IsWindow(host)) continue;
    BaseWindowHandle f = GetTopBaseWindow(host);
    if (IsBaseWindowHandleValid(f) && f.get() != record.get() && IsWindow(f->window)) out.push_back(f);
  }
  return out;
}

// Records whose followers are being moved on this thread, outermost first.
thread_local std::vector<const VYRBASEWINDOW*> t_syncing;

// The pointers are only compared, never followed. The list is per thread, so it recognises just
// the chain running on this thread.
bool Syncing(const VYRBASEWINDOW* record) {
  return std::find(t_syncing.begin(), t_syncing.end(), record) != t_syncing.end();
}

}  // namespace

// True means the list now is as asked, also when the host was already there or already absent.
bool SetFollower(const BaseWindowHandle& leader, FollowerList list, HWND host, bool remove) {
  if (!IsBaseWindowHandleValid(leader) || !IsWindow(host)) return false;
  std::lock_guard<std::mutex> guard(leader->followersLock);
  std::vector<HWND>& hosts = ListOf(*leader.get(), list);
  // Followers whose windows went are dropped on the way.
  std::erase_if(hosts, [](HWND h) { return !IsWindow(h); });
  auto it = std::find(hosts.begin(), hosts.end(), host);
  if (remove && it != hosts.end()) hosts.erase(it);
  if (!remove && it == hosts.end()) hosts.push_back(host);
  return true;
}

// Does not drop destroyed windows, so a dead host still counts until the next SetFollower on that
// list.
bool IsFollower(const BaseWindowHandle& leader, FollowerList list, HWND host) {
  if (!IsBaseWindowHandleValid(leader)) return false;
  std::lock_guard<std::mutex> guard(leader->followersLock);
  const std::vector<HWND>& hosts = ListOf(*leader.get(), list);
  return std::find(hosts.begin(), hosts.end(), host) != hosts.end();
}

int SyncFollowerWindows(const WINDOWPOS* change, UINT mode, const BaseWindowHandle& record) {
  if (!IsBaseWindowHandleValid(record) || !IsWindow(record->window)) return 1;
  // If A and B follow each other, moving A puts A here; should B's move sync B's followers in
  // turn, A is found and skipped. Each path below must reach the pop at the end, or this record
  // would be skipped from then on.
  t_syncing.push_back(record.get());
  const UINT async = (mode & kFollowAsync) ? SWP_ASYNCWINDOWPOS : 0;
  if ((mode & kFollowMove) && change != nullptr && !(change->flags & SWP_NOMOVE)) {
    RECT now{};
    GetWindowRect(record->window, &now);
    // The step is the new place minus the present one, so this must run before the window has
    // moved. From (100, 50) to (130, 50) dx is 30 and dy 0, and a follower at (400, 200) goes to
    // (430, 200).
    const int dx = change->x - now.left, dy = change->y - now.top;
    const int limitX = 2 * GetSystemMetrics(SM_CXSCREEN), limitY = 2 * GetSystemMetrics(SM_CYSCREEN);
    if (dx != 0 || dy != 0) {
      for (const BaseWindowHandle& f : Followers(record, FollowerList::kMove)) {
        if (Syncing(f.get())) continue;
        RECT r{};
        GetWindowRect(f->window, &r);
        const int x = r.left + dx, y = r.top + dy;
        // A place far off every screen is not taken.
        if (x > limitX && y > limitY) continue;
        SetWindowPosExt(SWP_NOSIZE | SWP_NOZORDER | kNoOwnerZOrder | async, f->window, f->zOrderAnchor, x, y, 0, 0);
      }
    }
  }
  if (mode & kFollowVisibility) {
    // Show-all wins over hide-all, and both over the change's own flags. A change that neither
    // shows nor hides leaves 0, and no follower is touched; without a change the window's present
    // visibility is copied.
    UINT command = 0;
    if (mode & kFollowShowAll) {
      command = SWP_SHOWWINDOW;
    } else if (mode & kFollowHideAll) {
      command = SWP_HIDEWINDOW;
    } else if (change != nullptr) {
      if ((change->flags & SWP_SHOWWINDOW) && (mode & kFollowShow)) command = SWP_SHOWWINDOW;
      else if ((change->flags & SWP_HIDEWINDOW) && (mode & kFollowHide)) command = SWP_HIDEWINDOW;
    } else {
      command = IsWindowVisible(record->window) ? SWP_SHOWWINDOW : SWP_HIDEWINDOW;
    }
    if (command != 0) {
      for (const BaseWindowHandle& f : Followers(record, FollowerList::kVisibility)) {
        if (Syncing(f.get())) continue;
        SetWindowPosExt(command | SWP_NOMOVE | SWP_NOSIZE | async, f->window, f->zOrderAnchor, 0, 0, 0, 0);
      }
    }
  }
  const bool restack = (mode & kFollowRestackAll) ||
                       ((mode & kFollowRestack) && change != nullptr && !(change->flags & SWP_NOZORDER));
  if (restack) {
    for (const BaseWindowHandle& f : Followers(record, FollowerList::kZOrder)) {
      if (Syncing(f.get())) continue;
      // SWP_NOSENDCHANGING keeps followers from altering the new order in WM_WINDOWPOSCHANGING,
      // and SWP_NOACTIVATE leaves the active window as it is.
      const UINT flags = SWP_NOSIZE | SWP_NOMOVE | SWP_NOSENDCHANGING | SWP_NOACTIVATE | async |
                         ((mode & kFollowRestackAll) ? kNoCopyBits : 0);
      SetWindowPosExt(flags, f->window, f->zOrderAnchor, 0, 0, 0, 0);
    }
  }
  t_syncing.pop_back();
  return 1;
}

// 0x5 begins and 0x6 ends the modal state; 0x9 begins and 0xA ends input blocking. When 0x4 and
// 0x8 are both given, 0x4 alone takes effect.
int SetWindowModalState(HWND modal, UINT mode, const BaseWindowHandle& record) {
  if (!IsBaseWindowHandleValid(record)) return 0;
  // The record itself comes first, then its lock followers as they are at the time of the call.
  auto lockRecords = [&] {
    std::vector<BaseWindowHandle> all{record};
    for (const BaseWindowHandle& f : Followers(record, FollowerList::kLock)) all.push_back(f);
    return all;
  };
  if (mode & 0x1) {
    if (mode & 0x4) {
      record->modalChild = modal;
      AdjustCloseDisabled(1, record);
      ++record->modalCount;
      ++record->waitCursorCount;
    } else if (mode & 0x8) {
      for (const BaseWindowHandle& r : lockRecords()) ++r->inputDisableCount;
    }
  }
  if (mode & 0x2) {
    if (mode & 0x4) {
      record->modalChild = nullptr;
      if (record->modalCount > 0) --record->modalCount;
      AdjustCloseDisabled(0, record);
      if (record->waitCursorCount > 0) --record->waitCursorCount;
    } else if (mode & 0x8) {
      for (const BaseWindowHandle& r : lockRecords()) {
        // A follower that joined after the begin has nothing to give back; the test keeps its
        // count from going below 0.
        if (r->inputDisableCount > 0) --r->inputDisableCount;
      }
    }
  }
  return 1;
}

}  // namespace vyr::ui
