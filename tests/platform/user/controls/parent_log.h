// A parent window for control tests that writes down what its controls tell it, in order:
// "cmd <id> <code>", "notify <code> <item>", "hscroll <code> <pos>", "vscroll <code> <pos>",
// "measure <type> <item>", "draw <type> <item> <state>". Answers to WM_NOTIFY codes can be
// set (for the "-ing" codes that may refuse).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/user/controls.h"

namespace test_controls {

struct ParentLog {
  std::vector<std::string> lines;
  std::map<UINT, LRESULT> notifyAnswers;
  UINT measuredHeight = 0;
  // Set by WM_NOTIFY: the last record's item (list views, headers, trees: the new item's lParam).
  std::vector<std::string> Take() {
    auto out = std::move(lines);
    lines.clear();
    return out;
  }
};

inline ParentLog& Log() {
  static ParentLog log;
  return log;
}

// Item numbers by code family; trees report the new item's lParam.
inline long NotifyItem(const NMHDR* h) {
  const UINT code = h->code;
  char cls[32] = {};
  GetClassNameA(h->hwndFrom, cls, sizeof cls);
  const bool listView = std::string(cls) == WC_LISTVIEWA;
  if (code == LVN_KEYDOWN || code == TVN_KEYDOWN) return -1;
  if (listView && (code == NM_CLICK || code == NM_DBLCLK || code == NM_RCLICK))
    return reinterpret_cast<const NMLISTVIEW*>(h)->iItem;
  if (code >= static_cast<UINT>(-199) && code <= static_cast<UINT>(-100))
    return reinterpret_cast<const NMLISTVIEW*>(h)->iItem;
  if (code >= static_cast<UINT>(-399) && code <= static_cast<UINT>(-300))
    return reinterpret_cast<const NMHEADERA*>(h)->iItem;
  if (code == TVN_SELCHANGINGA || code == TVN_SELCHANGEDA || code == TVN_ITEMEXPANDINGA ||
      code == TVN_ITEMEXPANDEDA || code == TVN_DELETEITEMA) {
    const auto* t = reinterpret_cast<const NMTREEVIEWA*>(h);
    return static_cast<long>(code == TVN_DELETEITEMA ? t->itemOld.lParam : t->itemNew.lParam);
  }
  return -1;
}

inline LRESULT ParentProc(HWND h, UINT m, WPARAM w, LPARAM l) {
  ParentLog& log = Log();
  switch (m) {
    case WM_COMMAND:
      log.lines.push_back("cmd " + std::to_string(w & 0xFFFF) + " " + std::to_string((w >> 16) & 0xFFFF));
      return 0;
    case WM_NOTIFY: {
      const auto* hdr = reinterpret_cast<const NMHDR*>(l);
      log.lines.push_back("notify " + std::to_string(static_cast<int>(hdr->code)) + " " + std::to_string(NotifyItem(hdr)));
      auto it = log.notifyAnswers.find(hdr->code);
      return it == log.notifyAnswers.end() ? 0 : it->second;
    }
    case WM_HSCROLL:
    case WM_VSCROLL:
      log.lines.push_back(std::string(m == WM_HSCROLL ? "hscroll " : "vscroll ") + std::to_string(w & 0xFFFF) + " " +
                          std::to_string((w >> 16) & 0xFFFF));
      return 0;
    case WM_MEASUREITEM: {
      auto* mi = reinterpret_cast<MEASUREITEMSTRUCT*>(l);
      log.lines.push_back("measure " + std::to_string(mi->CtlType) + " " + std::to_string(mi->itemID));
      if (log.measuredHeight) mi->itemHeight = log.measuredHeight;
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* di = reinterpret_cast<const DRAWITEMSTRUCT*>(l);
      log.lines.push_back("draw " + std::to_string(di->CtlType) + " " + std::to_string(static_cast<int>(di->itemID)) + " " +
                          std::to_string(di->itemState));
      return TRUE;
    }
  }
  return DefWindowProcA(h, m, w, l);
}

inline HWND MakeParent(int width = 400, int height = 300) {
  platform::user::RegisterCommonControlClasses();
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = ParentProc;
    wc.lpszClassName = "ControlTestParent";
    RegisterClassA(&wc);
    registered = true;
  }
  Log().lines.clear();
  Log().notifyAnswers.clear();
  Log().measuredHeight = 0;
  return CreateWindowExA(0, "ControlTestParent", "", WS_POPUP, 0, 0, width, height, nullptr, nullptr, nullptr, nullptr);
}

inline HWND MakeChild(HWND parent, const char* cls, DWORD style, int id, int x, int y, int w, int h, const char* text = "") {
  return CreateWindowExA(0, cls, text, WS_CHILD | WS_VISIBLE | style, x, y, w, h, parent,
                         reinterpret_cast<HMENU>(static_cast<intptr_t>(id)), nullptr, nullptr);
}

inline LPARAM At(int x, int y) { return MAKELPARAM(x, y); }

}  // namespace test_controls
