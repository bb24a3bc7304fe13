// The "msctls_trackbar32" control: a position inside a range, moved by the keys (line and page
// steps, the ends), by dragging the thumb or by clicking beside it (a page toward the click).
// Every user move is told to the parent with WM_HSCROLL (WM_VSCROLL for TBS_VERT) carrying the
// TB_ code, the position for TB_THUMBTRACK and TB_THUMBPOSITION, and the trackbar; the move
// ends with TB_ENDTRACK. Messages that set the position tell nobody. Positions always stay
// inside the range; the selection range and the ticks are kept for painting.
#include <algorithm>
#include <vector>

#include "platform/user/controls_internal.h"
#include "platform/user/input.h"

namespace platform::user {

namespace controls {
namespace {

// Implements the trackbar as one window procedure over a TrackState that hangs on the window as a
// property from WM_NCCREATE to WM_NCDESTROY. Setter messages write that state directly and repaint
// on request; keys and mouse go through Move, which clamps and repaints, and then Tell, which
// notifies the parent. Geometry is worked out afresh from the client area and the state whenever
// needed, so hit testing, dragging and GetTrackbarGeometry share one layout. A drag or page click
// spans several messages: the press takes the capture and sets a flag, and the release or loss of
// capture clears it and sends the closing codes.
constexpr const char* kStateProperty = "TRACKBAR::STATE";
constexpr LRESULT DLGC_WANTARROWS = 0x1;

// max is kept at or above min by the range messages. A selection end of -1 means none is set.
// ticks holds the ticks added by TBM_SETTIC, sorted and without the two ends of the range.
// dragging and paging record which kind of press is open, and grabOffset is the distance from the
// thumb's centre to the point where it was grabbed.
struct TrackState {
  LONG min = 0, max = 100, pos = 0;
  LONG page = 20, line = 1;
  LONG selStart = -1, selEnd = -1;
  LONG frequency = 1;
  std::vector<LONG> ticks;
  bool dragging = false;
  bool paging = false;
  LONG grabOffset = 0;
};

TrackState* TrackOf(HWND hwnd) { return StateOf<TrackState>(hwnd, kStateProperty); }
bool Vertical(HWND hwnd) { return (GetWindowLongA(hwnd, GWL_STYLE) & TBS_VERT) != 0; }

TrackbarGeometry Geometry(HWND hwnd, const TrackState& s) {
  RECT c{};
  GetClientRect(hwnd, &c);
  const bool vertical = Vertical(hwnd);
  const int length = vertical ? c.bottom : c.right;
  const int across = vertical ? c.right : c.bottom;
  // A window shorter than both insets gets a channel of zero length instead of a reversed one;
  // PositionAt tests for that before it divides.
  const int start = kTrackChannelInset, end = std::max(length - kTrackChannelInset, start);
  const int middle = across / 2;
  const LONG span = s.max - s.min;
  // Scales the position onto the channel, with a 64-bit product so that a large range times the
  // pixel length does not overflow. With a channel from 10 to 210 and a range of 0 to 100,
  // position 25 gives 10 + 25 * 200 / 100 = 60. An empty range puts the thumb at the start.
  const int at = span <= 0 ? start : start + static_cast<int>(static_cast<int64_t>(s.pos - s.min) * (end - start) / span);
  const int half = kTrackThumbWidth / 2;
  // The thumb reaches 2 to 10 pixels either side of the middle: a control 20 across gives 8, one
  // 40 across gives 10.
  const int thumbHalfAcross = std::max(std::min(across / 2 - 2, 10), 2);
  TrackbarGeometry g{};
  if (vertical) {
    g.channel = RECT{middle - 2, start, middle + 2, end};
    g.thumb = RECT{middle - thumbHalfAcross, at - half, middle + thumbHalfAcross, at - half + kTrackThumbWidth};
  } else {
    g.channel = RECT{start, middle - 2, end, middle + 2};
    g.thumb = RECT{at - half, middle - thumbHalfAcross, at - half + kTrackThumbWidth, middle + thumbHalfAcross};
  }
  return g;
}

// std::clamp needs its low bound not to exceed the high one, hence the inner max.
LONG Clamp(const TrackState& s, LONG v) { return std::clamp(v, s.min, std::max(s.min, s.max)); }

// The position under a client point along the channel.
LONG PositionAt(HWND hwnd, const TrackState& s, POINT p) {
  const TrackbarGeometry g = Geometry(hwnd, s);
  const bool vertical = Vertical(hwnd);
  const int start = vertical ? g.channel.top : g.channel.left;
  const int end = vertical ? g.channel.bottom : g.channel.right;
  // Taking off the grab offset turns the pointer into the thumb's centre: grabbed 3 pixels past
  // the centre, a pointer at 83 counts as 80, so the thumb does not jump to the pointer.
  const int at = (vertical ? p.y : p.x) - s.grabOffset;
  if (end <= start) return s.min;
  const int64_t span = s.max - s.min;
  const int64_t offset = std::clamp<int64_t>(at - start, 0, end - start);
  // Adding half the channel length rounds to the nearest position. With a 200 pixel channel and a
  // range of 0 to 10, offset 65 gives (650 + 100) / 200 = 3 and offset 70 gives 800 / 200 = 4.
  return Clamp(s, s.min + static_cast<LONG>((offset * span + (end - start) / 2) / (end - start)));
}

// Callers store the new position first, because SendMessageA runs the parent's handler before it
// returns and that handler may ask for TBM_GETPOS. The high word holds just the low 16 bits, so
// position 70000 arrives as 4464.
void Tell(HWND hwnd, WORD code, LONG pos) {
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return;
  const WORD high = (code == TB_THUMBTRACK || code == TB_THUMBPOSITION) ? static_cast<WORD>(pos) : 0;
  SendMessageA(parent, Vertical(hwnd) ? WM_VSCROLL : WM_HSCROLL, MAKEWPARAM(code, high), reinterpret_cast<LPARAM>(hwnd));
}

// Leaves telling the parent to the caller, since keys and page clicks report even when the
// position did not change.
void Move(HWND hwnd, TrackState& s, LONG to) {
  to = Clamp(s, to);
  if (to == s.pos) return;
  s.pos = to;
  InvalidateRect(hwnd, nullptr, FALSE);
}

// For messages whose wParam is the redraw flag; with zero the state changes but the old picture
// stays until the next paint.
void Redraw(HWND hwnd, WPARAM redraw) {
  if (redraw) InvalidateRect(hwnd, nullptr, FALSE);
}

LRESULT TrackbarProc(HWND hwnd, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (LRESULT font = 0; ControlFontMessage(hwnd, msg, wParam, lParam, &font)) return font;
  TrackState* s = TrackOf(hwnd);
  // Handled before the null test below, as the property does not exist until this message creates
  // it.
  if (msg == WM_NCCREATE) {
    SetPropA(hwnd, kStateProperty, new TrackState);
    return DefWindowProcA(hwnd, msg, wParam, lParam);
  }
  if (s == nullptr) return DefWindowProcA(hwnd, msg, wParam, lParam);
  switch (msg) {
    case TBM_GETPOS: return s->pos;
    case TBM_GETRANGEMIN: return s->min;
    case TBM_GETRANGEMAX: return s->max;
    case TBM_SETPOS:
      s->pos = Clamp(*s, static_cast<LONG>(lParam));
      Redraw(hwnd, wParam);
      return 0;
    case TBM_SETRANGE:
      // Both words are read as unsigned, 0 to 65535. If the high word is below the low one, as in
      // 50 and 10, the range collapses to 50 to 50, and the position follows.
      s->min = static_cast<LONG>(lParam & 0xFFFF);
      s->max = std::max(s->min, static_cast<LONG>((lParam >> 16) & 0xFFFF));
      s->pos = Clamp(*s, s->pos);
      Redraw(hwnd, wParam);
      return 0;
    case TBM_SETRANGEMIN:
      s->min = static_cast<LONG>(lParam);
      // A minimum above the maximum pushes the maximum up with it; the position is clamped last,
      // against the final range.
      s->max = std::max(s->min, s->max);
      s->pos = Clamp(*s, s->pos);
      Redraw(hwnd, wParam);
      return 0;
    case TBM_SETRANGEMAX:
      s->max = std::max(s->min, static_cast<LONG>(lParam));
      s->pos = Clamp(*s, s->pos);
      Redraw(hwnd, wParam);
      return 0;
    case TBM_SETSEL:
      s->selStart = static_cast<LONG>(lParam & 0xFFFF);
      s->selEnd = static_cast<LONG>((lParam >> 16) & 0xFFFF);
      Redraw(hwnd, wParam);
      return 0;
    case TBM_SETSELSTART:
      s->selStart = static_cast<LONG>(lParam);
      Redraw(hwnd, wParam);
      return 0;
    case TBM_SETSELEND:
      s->selEnd = static_cast<LONG>(lParam);
      Redraw(hwnd, wParam);
      return 0;
    case TBM_GETSELSTART: return s->selStart;
    case TBM_GETSELEND: return s->selEnd;
    case TBM_CLEARSEL:
      s->selStart = s->selEnd = -1;
      Redraw(hwnd, wParam);
      return 0;
    case TBM_SETPAGESIZE: {
      const LONG old = s->page;
      s->page = static_cast<LONG>(lParam);
      return old;
    }
    case TBM_GETPAGESIZE: return s->page;
    case TBM_SETLINESIZE: {
      const LONG old = s->line;
      s->line = static_cast<LONG>(lParam);
      return old;
    }
    case TBM_GETLINESIZE: return s->line;
    case TBM_SETTICFREQ:
      // At least 1, because TBM_GETNUMTICS divides by it. wParam is the frequency here, not a
      // redraw flag, so the repaint is unconditional.
      s->frequency = std::max<LONG>(1, static_cast<LONG>(wParam));
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case TBM_SETTIC: {
      const auto tick = static_cast<LONG>(lParam);
      // The ends are refused because TBM_GETNUMTICS counts them separately. A tick already present
      // is not added again but still returns TRUE.
      if (tick <= s->min || tick >= s->max) return FALSE;
      if (std::find(s->ticks.begin(), s->ticks.end(), tick) == s->ticks.end()) s->ticks.push_back(tick);
      std::sort(s->ticks.begin(), s->ticks.end());
      return TRUE;
    }
    case TBM_CLEARTICS:
      s->ticks.clear();
      Redraw(hwnd, wParam);
      return 0;
    case TBM_GETNUMTICS: {
      const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
      if (style & TBS_NOTICKS) return 0;
      LONG interior = static_cast<LONG>(s->ticks.size());
      // Counts the multiples strictly between the ends: range 0 to 100 with frequency 20 gives 99
      // / 20 = 4 (20, 40, 60, 80), so 6 with the ends.
      if (style & TBS_AUTOTICKS) interior = s->max - s->min > 0 ? (s->max - s->min - 1) / s->frequency : 0;
      return 2 + interior;
    }
    case TBM_GETTIC: {
      const auto index = static_cast<LONG>(static_cast<intptr_t>(wParam));
      if (GetWindowLongA(hwnd, GWL_STYLE) & TBS_AUTOTICKS) {
        // Index 0 is the first tick after the minimum. With range 0 to 100 and frequency 20, index
        // 3 gives 80, while index 4 reaches 100 and returns -1.
        const LONG v = s->min + (index + 1) * s->frequency;
        return index >= 0 && v < s->max ? v : -1;
      }
      return index >= 0 && index < static_cast<LONG>(s->ticks.size()) ? s->ticks[static_cast<size_t>(index)] : -1;
    }
    case TBM_GETTHUMBRECT:
      if (lParam != 0) *reinterpret_cast<RECT*>(lParam) = Geometry(hwnd, *s).thumb;
      return 0;
    case TBM_GETCHANNELRECT:
      if (lParam != 0) *reinterpret_cast<RECT*>(lParam) = Geometry(hwnd, *s).channel;
      return 0;
    case WM_KEYDOWN: {
      WORD code;
      LONG to = s->pos;
      switch (wParam) {
        case VK_LEFT: case VK_UP: code = TB_LINEUP; to -= s->line; break;
        case VK_RIGHT: case VK_DOWN: code = TB_LINEDOWN; to += s->line; break;
        case VK_PRIOR: code = TB_PAGEUP; to -= s->page; break;
        case VK_NEXT: code = TB_PAGEDOWN; to += s->page; break;
        case VK_HOME: code = TB_TOP; to = s->min; break;
        case VK_END: code = TB_BOTTOM; to = s->max; break;
        default: return 0;
      }
      // At an end of the range Move does nothing, yet the parent still gets the key's code with
      // the unchanged position.
      Move(hwnd, *s, to);
      Tell(hwnd, code, s->pos);
      return 0;
    }
    case WM_KEYUP:
      switch (wParam) {
        case VK_LEFT: case VK_UP: case VK_RIGHT: case VK_DOWN: case VK_PRIOR: case VK_NEXT: case VK_HOME: case VK_END:
          Tell(hwnd, TB_ENDTRACK, s->pos);
          break;
        default: break;
      }
      return 0;
    case WM_LBUTTONDOWN: {
      if (GetFocus() != hwnd) SetFocus(hwnd);
      const POINT p = PointOf(lParam);
      const TrackbarGeometry g = Geometry(hwnd, *s);
      // Capture keeps the moves and the release coming here when the pointer leaves the window.
      SetCapture(hwnd);
      if (Inside(g.thumb, p)) {
        const bool vertical = Vertical(hwnd);
        const int centre = vertical ? (g.thumb.top + g.thumb.bottom) / 2 : (g.thumb.left + g.thumb.right) / 2;
        s->grabOffset = (vertical ? p.y : p.x) - centre;
        s->dragging = true;
        InvalidateRect(hwnd, nullptr, FALSE);
        return 0;
      }
      const bool before = Vertical(hwnd) ? p.y < g.thumb.top : p.x < g.thumb.left;
      // Move clamps the step: from 90 with a page of 20 in a range up to 100 it stops at 100. One
      // press makes one step.
      Move(hwnd, *s, before ? s->pos - s->page : s->pos + s->page);
      s->paging = true;
      Tell(hwnd, before ? TB_PAGEUP : TB_PAGEDOWN, s->pos);
      return 0;
    }
    case WM_MOUSEMOVE:
      if (s->dragging && GetCapture() == hwnd) {
        const LONG to = PositionAt(hwnd, *s, PointOf(lParam));
        if (to != s->pos) {
          Move(hwnd, *s, to);
          Tell(hwnd, TB_THUMBTRACK, s->pos);
        }
      }
      return 0;
    case WM_LBUTTONUP:
    case WM_CAPTURECHANGED: {
      const bool dragging = s->dragging, paging = s->paging;
      // Cleared before ReleaseCapture, which sends WM_CAPTURECHANGED back into this case; that
      // nested call then finds no open press and the closing codes go out once.
      s->dragging = s->paging = false;
      s->grabOffset = 0;
      if (msg == WM_LBUTTONUP && GetCapture() == hwnd) ReleaseCapture();
      if (dragging) {
        Tell(hwnd, TB_THUMBPOSITION, s->pos);
        InvalidateRect(hwnd, nullptr, FALSE);
      }
      if (dragging || paging) Tell(hwnd, TB_ENDTRACK, s->pos);
      return 0;
    }
    case WM_SETFOCUS:
    case WM_KILLFOCUS:
      InvalidateRect(hwnd, nullptr, FALSE);
      return 0;
    case WM_GETDLGCODE:
      // Makes a dialog leave the arrow keys to the trackbar instead of moving the focus with them.
      return DLGC_WANTARROWS;
    case WM_PAINT:
      if (PaintWithPainter(hwnd, ControlKind::kTrackbar)) return 0;
      // Without a painter the update region must still be emptied, or WM_PAINT would keep coming.
      ValidateRect(hwnd, nullptr);
      return 0;
    case WM_NCDESTROY:
      // The property goes before the state is freed, so a later TrackOf does not find a dead
      // pointer.
      RemovePropA(hwnd, kStateProperty);
      delete s;
      break;
  }
  return DefWindowProcA(hwnd, msg, wParam, lParam);
}

}  // namespace

void RegisterTrackbarClass() {
  WNDCLASSA track{};
  track.lpfnWndProc = TrackbarProc;
  track.lpszClassName = TRACKBAR_CLASSA;
  RegisterClassA(&track);
}

}  // namespace controls

// Returns false, with out untouched, for a window that has no trackbar state.
bool GetTrackbarGeometry(HWND trackbar, TrackbarGeometry* out) {
  controls::TrackState* s = controls::TrackOf(trackbar);
  if (s == nullptr || out == nullptr) return false;
  *out = controls::Geometry(trackbar, *s);
  return true;
}

}  // namespace platform::user
