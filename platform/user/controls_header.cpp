// The "SysHeader32" control: a row of column titles laid out left to right by their widths.
// Clicking a title tells the parent HDN_ITEMCLICK (a press and release on the same title),
// dragging a divider (the few pixels around a title's right edge) resizes the title before
// it with HDN_BEGINTRACK (a non-zero answer refuses), HDN_TRACK and HDN_ENDTRACK, every width
// change asked with HDN_ITEMCHANGING (non-zero refuses) and told with HDN_ITEMCHANGED.
#include <algorithm>
#include <vector>

#include "platform/user/controls_internal.h"

namespace platform::user::controls {
namespace {

constexpr const char* kStateProperty = "HEADER::STATE";
constexpr UINT HDN_DIVIDERDBLCLICKA = static_cast<UINT>(-305);

struct HeaderItem {
  std::string text;
  int width = 0;
  int fmt = HDF_LEFT;
  LPARAM lParam = 0;
};
// pressed and tracking are item indexes that last from button down to button up, or until the
// capture is lost; -1 means none.
struct HeaderState {
  std::vector<HeaderItem> items;
  int pressed = -1;
  int tracking = -1;
};

HeaderState* HeaderOf(HWND hwnd) { return StateOf<HeaderState>(hwnd, kStateProperty); }

// The left edge is the sum of the widths before it: widths 50, 80 and 30 put title 2 at 130 to
// 160. index must be valid, and the result may reach past the client area.
RECT ItemRect(HWND hwnd, const HeaderState& s, int index) {
  RECT c{};
  GetClientRect(hwnd, &c);
  int left = 0;
  for (int i = 0; i < index; ++i) left += s.items[i].width;
  return RECT{left, 0, left + s.items[index].width, c.bottom};
}

int HitTest(HWND hwnd, const HeaderState& s, POINT p, UINT* flags) {
  RECT c{};
  GetClientRect(hwnd, &c);
  *flags = 0;
  // Outside the client area the flags combine, so a point beyond a corner gets two of them, and no
  // title is returned.
  if (p.y < 0) *flags |= HHT_ABOVE;
  if (p.y >= c.bottom) *flags |= HHT_BELOW;
  if (p.x < 0) *flags |= HHT_TOLEFT;
  if (p.x >= c.right) *flags |= HHT_TORIGHT;
  if (*flags) return -1;
  const int n = static_cast<int>(s.items.size());
  // A divider wins over the title it ends; the last one counts from the right.
  for (int i = n - 1; i >= 0; --i) {
    // Going from the right lets a title of width 0 be widened again: with widths 50 and 0 both
    // edges lie at 50, and a press there takes title 1, not title 0.
    const RECT r = ItemRect(hwnd, s, i);
    if (std::abs(p.x - r.right) <= kHeaderDividerGrip) {
      *flags = HHT_ONDIVIDER;
      return i;
    }
  }
  for (int i = 0; i < n; ++i) {
    const RECT r = ItemRect(hwnd, s, i);
    if (p.x >= r.left && p.x < r.right) {
      *flags = HHT_ONHEADER;
      return i;
    }
  }
  *flags = HHT_NOWHERE;
  return -1;
}

// Returns the parent's answer, which is 0 when there is no parent, so a header without one is free
// to resize. data may be null for notices that carry no item values.
LRESULT Tell(HWND hwnd, UINT code, int item, HDITEMA* data) {
  NMHEADERA n{};
  n.iItem = item;
  n.iButton = 0;
  n.pitem = data;
  return NotifyParent(hwnd, code, &n.hdr);
}

bool ChangeWidth(HWND hwnd, HeaderState& s, int index, int width) {
  HDITEMA change{};
  change.mask = HDI_WIDTH;
  change.cxy = std::max(width, 0);
  // The parent is asked before anything changes. It receives a pointer to change, so it may also
  // adjust the width, and the line below stores whatever cxy holds afterwards.
  if (Tell(hwnd, HDN_ITEMCHANGINGA, index, &change) != 0) return false;
  s.items[index].width = change.cxy;
  InvalidateRect(hwnd, nullptr, FALSE);
  Tell(hwnd, HDN_ITEMCHANGEDA, index, &change);
  return true;
}

// Writes only the fields the caller named in the mask. For text the caller must have set pszText
// and cchTextMax.
void Fill(const HeaderItem& item, int index, HDITEMA* out) {
  if (out->mask & HDI_WIDTH) out->cxy = item.width;
  if (out->mask & HDI_TEXT) CopyText(item.text, out->pszText, out->cchTextMax);
  if (out->mask & HDI_FORMAT) out->fmt = item.fmt;
  if (out->mask & HDI_LPARAM) out->lParam = item.lParam;
  if (out->mask & HDI_ORDER) out->iOrder = index;
}

// Copies only the fields named in the mask and leaves the others as they were. Negative widths
// become 0, since ItemRect adds the widths up.
void Take(const HDITEMA& in, HeaderItem* item) {
  if (in.mask & HDI_WIDTH) item->width = std::max(in.cxy, 0);
  if (in.mask & HDI_TEXT) item->text = BoundedText(in.pszText);
  if (in.mask & HDI_FORMAT) item->fmt = in.fmt;
  if (in.mask & HDI_LPARAM) item->lParam = in.lParam;
}

// The state is attached at WM_NCCREATE and freed at WM_NCDESTROY. Messages outside that span, such
// as those sent before WM_NCCREATE, find no state and go to the default procedure.
LRESULT HeaderProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  HeaderState* s = HeaderOf(hwnd);
  if (msg == WM_NCCREATE) {
    SetPropA(hwnd, kStateProperty, new HeaderState);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  if (s == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  const int n = static_cast<int>(s->items.size());
  const int index = static_cast<int>(static_cast<intptr_t>(wParam));
  switch (msg) {
    case HDM_GETITEMCOUNT:
      return n;
    case HDM_INSERTITEMA: {
      const auto* in = reinterpret_cast<const HDITEMA*>(lParam);
      if (in == nullptr) return -1;
      HeaderItem item;
      Take(*in, &item);
      // An index outside 0 to n appends, and the position really used is returned.
      const int at = index < 0 || index > n ? n : index;
      s->items.insert(s->items.begin() + at, std::move(item));
      InvalidateRect(hwnd, nullptr, FALSE);
      return at;
    }
    case HDM_DELETEITEM:
      if (index < 0 || index >= n) return FALSE;
      s->items.erase(s->items.begin() + index);
      InvalidateRect(hwnd, nullptr, FALSE);
      return TRUE;
    case HDM_GETITEMA:
      if (index < 0 || index >= n || lParam == 0) return FALSE;
      Fill(s->items[index], index, reinterpret_cast<HDITEMA*>(lParam));
      return TRUE;
    case HDM_SETITEMA: {
      auto* in = reinterpret_cast<HDITEMA*>(lParam);
      if (index < 0 || index >= n || in == nullptr) return FALSE;
      // The parent may refuse the change, or edit the structure before Take reads it.
      if (Tell(hwnd, HDN_ITEMCHANGINGA, index, in) != 0) return FALSE;
      Take(*in, &s->items[index]);
      InvalidateRect(hwnd, nullptr, FALSE);
      Tell(hwnd, HDN_ITEMCHANGEDA, index, in);
      return TRUE;
    }
    case HDM_GETITEMRECT:
      if (index < 0 || index >= n || lParam == 0) return FALSE;
      *reinterpret_cast<RECT*>(lParam) = ItemRect(hwnd, *s, index);
      return TRUE;
    case HDM_HITTEST: {
      auto* info = reinterpret_cast<HDHITTESTINFO*>(lParam);
      if (info == nullptr) return -1;
      info->iItem = HitTest(hwnd, *s, info->pt, &info->flags);
      return info->iItem;
    }
    case WM_LBUTTONDOWN: {
      UINT flags = 0;
      const int hit = HitTest(hwnd, *s, PointOf(lParam), &flags);
      if (hit < 0) return 0;
      if (flags & HHT_ONDIVIDER) {
        HDITEMA now{};
        now.mask = HDI_WIDTH;
        now.cxy = s->items[hit].width;
        // A refusal returns before tracking is set and the mouse captured, so the moves that
        // follow resize nothing.
        if (Tell(hwnd, HDN_BEGINTRACKA, hit, &now) != 0) return 0;
        s->tracking = hit;
      } else {
        s->pressed = hit;
      }
      // With the capture, moves and the release arrive here even when the mouse has left the
      // header.
      SetCapture(hwnd);
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->tracking >= 0 && s->tracking < n && GetCapture() == hwnd) {
        const RECT r = ItemRect(hwnd, *s, s->tracking);
        HDITEMA track{};
        track.mask = HDI_WIDTH;
        // The new width is the distance from the title's own left edge, which stays put during the
        // drag: left edge 130 and mouse at 190 give 60. Dragging past the left edge gives 0.
        track.cxy = std::max(PointOf(lParam).x - static_cast<int>(r.left), 0);
        // A move that leaves the width the same sends nothing. Otherwise HDN_TRACK is answered
        // first, and only after a zero answer does ChangeWidth ask again with HDN_ITEMCHANGING.
        if (track.cxy != s->items[s->tracking].width && Tell(hwnd, HDN_TRACKA, s->tracking, &track) == 0)
          ChangeWidth(hwnd, *s, s->tracking, track.cxy);
      }
      return 0;
    case WM_LBUTTONUP: {
      // Both indexes are copied and cleared before the capture is released, because ReleaseCapture
      // sends WM_CAPTURECHANGED at once, and that handler should find nothing left to cancel. The
      // copies decide what to report.
      const int tracking = s->tracking, pressed = s->pressed;
      s->tracking = s->pressed = -1;
      if (GetCapture() == hwnd) ReleaseCapture();
      InvalidateRect(hwnd, nullptr, FALSE);
      if (tracking >= 0 && tracking < n) {
        HDITEMA now{};
        now.mask = HDI_WIDTH;
        // Reports the width in force now, which may differ from the last mouse position if the
        // parent refused or adjusted a step.
        now.cxy = s->items[tracking].width;
        Tell(hwnd, HDN_ENDTRACKA, tracking, &now);
      } else if (pressed >= 0) {
        UINT flags = 0;
        // A release on the title's divider returns the same index but with HHT_ONDIVIDER, so the
        // flag must be checked too. Releasing elsewhere cancels the click.
        if (HitTest(hwnd, *s, PointOf(lParam), &flags) == pressed && (flags & HHT_ONHEADER))
          Tell(hwnd, HDN_ITEMCLICKA, pressed, nullptr);
      }
      return 0;
    }
    case WM_CAPTURECHANGED:
      // Reached when something else takes the mouse during a press or drag. The action is dropped
      // without a click, while widths already applied stay.
      if (s->tracking >= 0 || s->pressed >= 0) {
        s->tracking = s->pressed = -1;
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      return 0;
    case WM_LBUTTONDBLCLK: {
      UINT flags = 0;
      const int hit = HitTest(hwnd, *s, PointOf(lParam), &flags);
      if (hit >= 0) Tell(hwnd, (flags & HHT_ONDIVIDER) ? HDN_DIVIDERDBLCLICKA : HDN_ITEMDBLCLICKA, hit, nullptr);
      return 0;
    }
    case WM_PAINT:
      // If no painter handles it, the area is only marked as painted, so that WM_PAINT does not
      // repeat.
      if (PaintWithPainter(hwnd, ControlKind::kHeader)) return 0;
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_NCDESTROY:
      RemovePropA(hwnd, kStateProperty);
      delete s;
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

// The title a header shows as pressed (-1: none), for the painter.
int HeaderPressedItem(HWND header) {
  HeaderState* s = HeaderOf(header);
  return s == nullptr ? -1 : s->pressed;
}

void RegisterHeaderClass() {
  WNDCLASSA header{};
  // Without CS_DBLCLKS the window would get no WM_LBUTTONDBLCLK, and the double-click notices
  // would not be sent.
  header.style = CS_DBLCLKS;
  header.lpfnWndProc = HeaderProc;
  header.lpszClassName = WC_HEADERA;
  RegisterClassA(&header);
}

}  // namespace platform::user::controls
