// Menu records and items, their flag words and the separator rules.
#include "ui/menu/menu_model.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <set>

#include "core/globals.h"
#include "core/runtime/scanner.h"

namespace vyr::ui {
namespace {

// Guards `g_live` and `g_nextMenuId`. It is not recursive, so code holding it must not call
// `VMenuWindowIsValid`, or destroy a menu window, whose procedure calls it.
std::mutex g_lock;
// Membership here is what makes a record valid: a pointer is looked up by address and not
// dereferenced, so a stale one can be tested.
std::set<const VMENUWINDOW*> g_live;
// Menu ids start far above the automatic commands, so a sub-menu item's command (its menu's id)
// is rarely met by one; an automatic command skips it when it is.
uint32_t g_nextMenuId = 0x00100000;

struct Keyword {
  const char* word;
  uint32_t bits;
};

constexpr Keyword kItemWords[] = {
    {"unselectable", MIF_UNSELECTABLE},
    {"disabled", MIF_DISABLED},
    {"bold", MIF_BOLD},
    {"title-separator", MIF_TITLE_SEPARATOR},
    {"sub-menu", MIF_SUBMENU},
    {"color-item", MIF_COLOR},
    {"callback", MIF_CALLBACK},
    {"ascending", MIF_ASCENDING},
    {"descending", MIF_DESCENDING},
    {"checked", MIF_CHECKED},
    {"large-icon", MIF_LARGE_ICON},
    {"no-icon-area", MIF_NO_ICON_AREA},
    {"title-description", MIF_TITLE_DESCRIPTION},
    {"no-mark-area", MIF_NO_MARK_AREA},
    {"no-margins", MIF_NO_MARGINS},
    {"edit-box", MIF_EDIT},
};

constexpr Keyword kTrackWords[] = {
    {"takefocus", MTF_TAKEFOCUS},
    {"calculatearea", MTF_CALCULATEAREA},
    {"nomodal", MTF_NOMODAL},
    {"visible", MTF_VISIBLE},
};

bool HasWord(const char* text, const char* word) { return text && FindKeywordInList(text, word, true) != nullptr; }

// Null becomes an empty string, and the cut counts bytes.
std::string Bounded(const char* text, size_t limit) {
  std::string out = text ? text : "";
  if (out.size() > limit) out.resize(limit);
  return out;
}

// Adds the flags that others entail, so painting and selection need test only the resulting bits.
// A title separator 0x20 becomes 0x25 (unselectable and bold), a disabled item 0x2 becomes 0x3.
uint32_t ImpliedFlags(uint32_t flags) {
  if (flags & MIF_TITLE_SEPARATOR) flags |= MIF_UNSELECTABLE | MIF_BOLD;
  if (flags & (MIF_DISABLED | MIF_SEPARATOR)) flags |= MIF_UNSELECTABLE;
  return flags;
}

}  // namespace

// The caller owns the record until `VMENUWINDOW_Delete`. It is filled before it enters the
// registry, so a lookup by id finds it complete.
VMENUWINDOW* CreateVMenuWindowRecord(const char* name, const char* skinName, HWND owner, int32_t width,
                                     int32_t height) {
  auto* record = new VMENUWINDOW;
  record->name = Bounded(name, kMenuNameLimit);
  record->skinName = Bounded(skinName, kMenuSkinNameLimit);
  record->ownerWindow = owner;
  record->requestedWidth = width;
  record->requestedHeight = height;
  std::lock_guard<std::mutex> guard(g_lock);
  record->id = g_nextMenuId++;
  // Id 0 means "no menu" to `VMenuWindowFromId`, so a wrapped counter goes back to the start of
  // the range.
  if (g_nextMenuId == 0) g_nextMenuId = 0x00100000;
  g_live.insert(record);
  return record;
}

bool VMenuWindowIsValid(const VMENUWINDOW* record) {
  if (!record) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  return g_live.count(record) != 0;
}

VMENUWINDOW* VMenuWindowFromId(uint32_t id) {
  if (id == 0) return nullptr;
  std::lock_guard<std::mutex> guard(g_lock);
  for (const VMENUWINDOW* record : g_live)
    if (record->id == id) return const_cast<VMENUWINDOW*>(record);
  return nullptr;
}

int ResetMenuItems(VMENUWINDOW* record) {
  if (!VMenuWindowIsValid(record)) return 0;
  // The tracking loop runs only while the window is visible, so hiding it also ends a tracking in
  // progress.
  if (IsWindow(record->menuWindow)) ShowWindow(record->menuWindow, SW_HIDE);
  // Fields go before their items, because each field window carries a pointer to its item as a
  // property.
  for (auto& item : record->items)
    if (IsWindow(item->editWindow)) DestroyWindow(item->editWindow);
  record->items.clear();
  ResetMenuItemLayouts(record);
  return 1;
}

void ResetMenuItemLayouts(VMENUWINDOW* record) {
  if (!VMenuWindowIsValid(record)) return;
  record->selection = -1;
  record->hoverStart = 0xFFFFFFFF;
  for (auto& item : record->items) {
    // Painting uses states 0 and 1, so -1 matches neither and the next paint lays the text out
    // afresh.
    item->paintedState = -1;
    item->markup.reset();
  }
}

void VMENUWINDOW_Delete(VMENUWINDOW* record) {
  if (!VMenuWindowIsValid(record)) return;
  // Runs before the lock is taken and while the record is still registered, as it checks validity
  // itself.
  ResetMenuItems(record);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_live.erase(record);
    // Menus that point at this one forget it, so no link outlives the record.
    for (const VMENUWINDOW* other : g_live) {
      auto* menu = const_cast<VMENUWINDOW*>(other);
      if (menu->openSubmenu == record) menu->openSubmenu = nullptr;
      if (menu->parentMenu == record) menu->parentMenu = nullptr;
      if (menu->attachedSubmenu == record) menu->attachedSubmenu = nullptr;
      for (auto& item : menu->items)
        if (item->submenu == record) item->submenu = nullptr;
    }
  }
  // Destroyed after the lock is released, because the window procedure takes it. The record is
  // already unregistered, so the procedure treats the window as having no menu and leaves the
  // record alone.
  if (IsWindow(record->menuWindow)) DestroyWindow(record->menuWindow);
  delete record;
}

uint32_t ParseMenuItemFlags(const char* style) {
  uint32_t flags = 0;
  for (const Keyword& k : kItemWords)
    if (HasWord(style, k.word)) flags |= k.bits;
  // An item shows one sort arrow; when both words are given, descending wins.
  if ((flags & MIF_ASCENDING) && (flags & MIF_DESCENDING)) flags &= ~MIF_ASCENDING;
  return flags;
}

void ParseMenuOptions(const char* options, VMENUWINDOW* record) {
  record->shadow = HasWord(options, "shadow") ? 1 : 0;
  record->ignoreAutoHide = HasWord(options, "ignoreautohide") ? 1 : 0;
}

uint32_t ParseTrackOptions(const char* options) {
  // Only a null text defaults to visible; a text that leaves out "visible" gives a menu that is
  // not shown.
  if (!options) return MTF_VISIBLE;
  uint32_t flags = 0;
  for (const Keyword& k : kTrackWords)
    if (HasWord(options, k.word)) flags |= k.bits;
  return flags;
}

// Draws numbers until one is free in this menu; a taken number is skipped for good, not handed
// back.
int32_t NextAutomaticCommand(const VMENUWINDOW* menu) {
  constexpr DWORD kFirstAutomatic = 65536;
  std::atomic<DWORD>& counter = VYRGlobals().menuCommandCounter;
  for (;;) {
    DWORD next = counter.fetch_add(1);
    if (next < kFirstAutomatic || next > 0x7FFFFFFF) {
      // Past the commands an item can hold: start the range again.
      DWORD seen = next + 1;
      // Resets the counter only if no other thread has moved it since. Drawing 0x80000000, for
      // example, yields 65536 and leaves 65537 as the next number.
      counter.compare_exchange_strong(seen, kFirstAutomatic + 1);
      next = kFirstAutomatic;
    }
    const auto command = static_cast<int32_t>(next);
    const bool taken = menu != nullptr && std::any_of(menu->items.begin(), menu->items.end(),
                                                      [command](const std::unique_ptr<MenuItem>& item) {
                                                        return item->command == command;
                                                      });
    if (!taken) return command;
  }
}

int AddMenuItem(uint32_t flags, VMENUWINDOW* menu, intptr_t command, const char* text, const char* script,
                int32_t position, int32_t imageIndex, const char* tag, BitmapHandle image, VMENUWINDOW* submenu) {
  if (!VMenuWindowIsValid(menu)) return 0;
  auto item = std::make_unique<MenuItem>();
  item->command = command;
  item->script = script ? script : "";
  item->imageIndex = imageIndex;
  item->image = std::move(image);
  // An invalid submenu is stored as null, and such an item opens nothing.
  item->submenu = VMenuWindowIsValid(submenu) ? submenu : nullptr;
  item->flags = ImpliedFlags(flags);
  item->text = text ? text : "";
  item->tag = tag ? tag : "";
  // A negative position appends and one past the end is clamped: position 10 in a menu of 3 items
  // inserts at 3.
  const size_t at = position < 0 ? menu->items.size() : std::min<size_t>(static_cast<size_t>(position), menu->items.size());
  menu->items.insert(menu->items.begin() + static_cast<ptrdiff_t>(at), std::move(item));
  return 1;
}

// The title becomes the item's text, which is not drawn for this kind of separator; layout only
// searches it for "rindent".
int AddMenuSeparator(int32_t position, VMENUWINDOW* menu, const char* title) {
  return AddMenuItem(MIF_SEPARATOR, menu, 0, title, nullptr, position, -1, nullptr);
}

int AppendMenuCommandItem(const char* text, VMENUWINDOW* menu, intptr_t command) {
  return AddMenuItem(0, menu, command, text, nullptr, -1, -1, nullptr);
}

int CollapseMenuSeparators(VMENUWINDOW* record) {
  if (!VMenuWindowIsValid(record)) return 0;
  auto& items = record->items;
  auto destroy = [&](size_t index) {
    if (IsWindow(items[index]->editWindow)) DestroyWindow(items[index]->editWindow);
    items.erase(items.begin() + static_cast<ptrdiff_t>(index));
  };
  // After a removal `i` stays put, so the survivor is compared with its new neighbour. Plain,
  // title, plain first loses item 0, then the last one, leaving the title. Of two adjacent titles
  // the later one stays.
  for (size_t i = 1; i < items.size();) {
    if (items[i]->IsSeparator() && items[i - 1]->IsSeparator()) {
      destroy((items[i]->flags & MIF_TITLE_SEPARATOR) ? i - 1 : i);
      continue;
    }
    ++i;
  }
  auto plain = [](const MenuItem& item) {
    return (item.flags & MIF_SEPARATOR) && !(item.flags & MIF_TITLE_SEPARATOR);
  };
  // One removal at each end is enough, since no two separators are adjacent by now. Emptiness is
  // tested again for the front because a lone separator has just gone from the back.
  if (!items.empty() && plain(*items.back())) destroy(items.size() - 1);
  if (!items.empty() && plain(*items.front())) destroy(0);
  return 1;
}

// A request of -200 gives 200 for a natural extent of 350, but 120 for one of 120.
int32_t MenuExtent(int32_t requested, int32_t natural) {
  if (requested > 0) return requested;
  if (requested < -1) return std::min(natural, -requested);
  return natural;
}

}  // namespace vyr::ui
