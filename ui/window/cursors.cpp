// Override cursors of skinned windows and the answer to WM_SETCURSOR.
#include "ui/window/cursors.h"

#include <atomic>
#include <map>
#include <mutex>

#include "platform/gdi/gdi.h"
#include "platform/kernel.h"
#include "platform/user/input.h"
#include "ui/image/image.h"
#include "ui/window/window_record.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

// What a skin keeps for cursors, beside the skin itself: its override slot and its own three
// cursors once loaded. Keyed by the skin and checked by its serial, so a skin made later at
// the same address never sees an earlier one's cursors.
struct SkinCursors {
  int32_t serial = 0;
  CursorSlot slot;
  HCURSOR given = nullptr;  // the cursor the holders asked for
  bool loaded[3] = {false, false, false};
  BitmapHandle own[3];  // hand, wait, arrow
};

std::mutex& CursorLock() {
  static std::mutex lock;
  return lock;
}
std::map<const VYRBASESKIN*, SkinCursors>& Table() {
  static auto* table = new std::map<const VYRBASESKIN*, SkinCursors>;
  return *table;
}
std::atomic<MenuCursorSlotLookup> g_menuLookup{nullptr};

// Held: CursorLock. The skin's entry, made when `create` is set; null otherwise when it has none.
SkinCursors* EntryLocked(VYRBASESKIN* skin, bool create) {
  if (skin == nullptr) return nullptr;
  auto it = Table().find(skin);
  if (it != Table().end() && it->second.serial != skin->serial) {
    // The skin the entry was made for is gone.
    Table().erase(it);
    it = Table().end();
  }
  if (it != Table().end()) return &it->second;
  if (!create) return nullptr;
  SkinCursors& e = Table()[skin];
  e.serial = skin->serial;
  return &e;
}

// The window's own skin: the one its parameter record names, or its record's when it is the
// record's window.
SkinHandle OwnSkin(HWND window) {
  SkinHandle skin = GetWindowSkin(window);
  if (skin.IsValid()) return skin;
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (IsBaseWindowHandleValid(record) && record->window == window) return record->skin;
  return SkinHandle();
}

HCURSOR SlotCursorOf(VYRBASESKIN* skin) {
  std::lock_guard<std::mutex> guard(CursorLock());
  SkinCursors* e = EntryLocked(skin, false);
  return e != nullptr ? e->slot.cursor : nullptr;
}

int KindIndex(int kind) { return kind == kCursorHand ? 0 : kind == kCursorWait ? 1 : kind == kCursorArrow ? 2 : -1; }

// Takes or releases a slot; `given` is what the holders asked for. True when the slot changed.
bool ChangeSlot(CursorSlot* slot, HCURSOR* given, HCURSOR cursor) {
  if (cursor != nullptr) {
    ++slot->useCount;
    if (*given == cursor) return false;  // one more holder of the same cursor
    slot->cursor = cursor;
    *given = cursor;
    return true;
  }
  if (slot->useCount > 0) --slot->useCount;
  if (slot->useCount > 0 || slot->cursor == nullptr) return false;
  slot->cursor = nullptr;
  *given = nullptr;
  return true;
}

}  // namespace

void SetMenuCursorSlotLookup(MenuCursorSlotLookup lookup) { g_menuLookup.store(lookup); }

HCURSOR GetSkinCursor(VYRBASESKIN* skin, int kind) {
  const int i = KindIndex(kind);
  if (skin == nullptr || i < 0) return nullptr;
  std::string spec;
  {
    std::lock_guard<std::mutex> guard(CursorLock());
    SkinCursors* e = EntryLocked(skin, true);
    if (e->loaded[i]) return e->own[i] ? static_cast<HCURSOR>(e->own[i]->handle) : nullptr;
  }
  {
    std::lock_guard<std::recursive_mutex> paint(skin->paintLock);
    const SkinResources& r = skin->resources;
    spec = i == 0 ? r.cursorHand : i == 1 ? r.cursorWait : r.cursorArrow;
  }
  BitmapHandle image = spec.empty() ? BitmapHandle() : SKINLoadImage(spec, 0, nullptr);
  // Only cursors and icons point; a picture file is no cursor.
  if (image && (image->handle == nullptr || (image->type != IMAGE_CURSOR && image->type != IMAGE_ICON))) {
    image = BitmapHandle();
  }
  std::lock_guard<std::mutex> guard(CursorLock());
  SkinCursors* e = EntryLocked(skin, true);
  if (!e->loaded[i]) {
    e->own[i] = image;
    e->loaded[i] = true;
  }
  return e->own[i] ? static_cast<HCURSOR>(e->own[i]->handle) : nullptr;
}

HCURSOR GetWindowCursorHandle(HWND window) {
  if (!IsWindow(window)) return nullptr;
  SkinHandle skin = OwnSkin(window);
  HWND top = GetTopLevelAncestor(window);
  if (!skin.IsValid() && top != nullptr) skin = OwnSkin(top);
  if (skin.IsValid()) return SlotCursorOf(skin.get());
  MenuCursorSlotLookup lookup = g_menuLookup.load();
  CursorSlot* slot = lookup != nullptr && top != nullptr ? lookup(top) : nullptr;
  return slot != nullptr ? slot->cursor : nullptr;
}

int GetWindowCursorKind(HWND window) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return kCursorNone;
  if (GetPropA(window, "HANDCURSOR")) return kCursorHand;
  if (GetPropA(window, "WAITCURSOR")) return kCursorWait;
  if (GetPropA(window, "ARROWCURSOR")) return kCursorArrow;
  HCURSOR current = GetWindowCursorHandle(window);
  VYRBASESKIN* skin = record->skin.get();
  if (current == nullptr || skin == nullptr) return kCursorNone;
  for (int kind : {kCursorHand, kCursorWait, kCursorArrow}) {
    HCURSOR own = GetSkinCursor(skin, kind);
    if (own == nullptr) continue;
    if (current == own) return kind;
  }
  return kCursorNone;
}

int ApplyWindowCursor(HWND window) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return 0;
  // An override cursor of the window or of one of its parents.
  for (HWND w = window; w != nullptr; w = GetParentNoDesktop(w)) {
    SkinHandle skin = OwnSkin(w);
    HCURSOR held = skin.IsValid() ? SlotCursorOf(skin.get()) : nullptr;
    if (held != nullptr) {
      SetCursor(held);
      return 1;
    }
  }
  // A popup menu under the pointer.
  if (MenuCursorSlotLookup lookup = g_menuLookup.load()) {
    HWND under = WindowFromCursor();
    HWND top = under != nullptr ? GetTopLevelAncestor(under) : nullptr;
    CursorSlot* slot = top != nullptr ? lookup(top) : nullptr;
    if (slot != nullptr && slot->cursor != nullptr) {
      SetCursor(slot->cursor);
      return 1;
    }
  }
  VYRBASESKIN* skin = record->skin.get();
  int kind = kCursorNone;
  LPCSTR system = nullptr;
  if (GetPropA(window, "ARROWCURSOR")) kind = kCursorArrow, system = IDC_ARROW;
  else if (GetPropA(window, "HANDCURSOR")) kind = kCursorHand, system = IDC_HAND;
  else if (GetPropA(window, "WAITCURSOR")) kind = kCursorWait, system = IDC_WAIT;
  else return 0;
  HCURSOR chosen = GetSkinCursor(skin, kind);
  SetCursor(chosen != nullptr ? chosen : LoadCursorA(nullptr, system));
  return 1;
}

int SetWindowCursor(HCURSOR cursor, HWND window, bool* handled) {
  if (handled != nullptr) *handled = false;
  if (!IsWindow(window) || GetTopLevelAncestor(window) == nullptr) return 0;
  if (cursor == nullptr) {
    RemovePropA(window, "HANDCURSOR");
    RemovePropA(window, "WAITCURSOR");
    RemovePropA(window, "ARROWCURSOR");
  }
  bool changed = false;
  SkinHandle skin = OwnSkin(window);
  if (skin.IsValid()) {
    if (handled != nullptr) *handled = true;
    std::lock_guard<std::mutex> guard(CursorLock());
    SkinCursors* e = EntryLocked(skin.get(), true);
    // The slot holds the cursor it is given: a stale handle is refused by SetCursor's users,
    // never followed, and a skin that goes leaves no copy behind.
    changed = ChangeSlot(&e->slot, &e->given, cursor);
  } else if (MenuCursorSlotLookup lookup = g_menuLookup.load()) {
    CursorSlot* slot = lookup(window);
    if (slot != nullptr) {
      if (handled != nullptr) *handled = true;
      // The menu record holds the handle it is given.
      HCURSOR given = slot->cursor;
      changed = ChangeSlot(slot, &given, cursor);
    }
  }
  if (!changed) return 0;
  const int applied = ApplyWindowCursor(window);
  // The pointer where it is: the window under it, when it is one of this thread's, is asked
  // for its cursor again (the others are asked when the pointer next moves).
  POINT p{};
  GetCursorPos(&p);
  SetCursorPos(p.x, p.y);
  HWND under = WindowFromPoint(p);
  if (applied == 0 && under != nullptr && GetWindowThreadProcessId(under, nullptr) == GetCurrentThreadId()) {
    platform::user::DeliverSetCursor(under, WM_MOUSEMOVE);
  }
  return applied;
}

int32_t WindowCursorUseCount(HWND window) {
  SkinHandle skin = OwnSkin(window);
  if (!skin.IsValid()) return 0;
  std::lock_guard<std::mutex> guard(CursorLock());
  SkinCursors* e = EntryLocked(skin.get(), false);
  return e != nullptr ? e->slot.useCount : 0;
}

}  // namespace vyr::ui
