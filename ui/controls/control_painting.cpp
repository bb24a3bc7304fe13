// The painters of the common controls. Each runs the paint cycle of its control and draws it
// whole from what the control answers to its messages.
#include "ui/controls/control_painting.h"

#include <algorithm>
#include <string>

#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/edit_painting.h"

namespace vyr::ui {
namespace {

using platform::user::ControlKind;

// All bits set is what a list view (CLR_NONE) or a tree view (-1) answers when it has no colour of
// its own. It has to be tested before Argb, which would turn it into opaque white.
constexpr COLORREF kNoColor = 0xFFFFFFFF;

// 0x00BBGGRR to opaque 0xAARRGGBB.
uint32_t Argb(COLORREF c) { return 0xFF000000u | ((c & 0xFF) << 16) | (c & 0xFF00) | ((c >> 16) & 0xFF); }

// The face and height set here stand when the control answers WM_GETFONT with null, which means
// that no font was set for it.
gdi::TextStyle FontOf(HWND control) {
  gdi::TextStyle style;
  style.face = "Segoe UI";
  style.height = 12;
  if (auto font = reinterpret_cast<HFONT>(SendMessageA(control, WM_GETFONT, 0, 0))) gdi::GetFontStyle(font, &style);
  return style;
}

// One line of text inside a rectangle: clipped to it, centred vertically, `align` 0 left,
// 1 right, 2 centred, with a margin of `pad` pixels.
void TextIn(HDC dc, const gdi::TextStyle& style, const std::string& text, const RECT& r, uint32_t argb, int align = 0,
            int pad = 2) {
  if (text.empty() || r.right <= r.left) return;
  const std::u16string wide = platform::AnsiToWide(text);
  const SIZE size = gdi::MeasureText(style, wide);
  int x = r.left + pad;
  // In a rectangle from 10 to 110 with a text 40 wide and a pad of 2, right alignment starts at
  // 110 - 2 - 40 = 68 and centring at 10 + (100 - 40) / 2 = 40. Centring leaves the pad out; a
  // text wider than the rectangle then sticks out on both sides and is cut by the clip.
  if (align == 1) x = r.right - pad - size.cx;
  if (align == 2) x = r.left + (r.right - r.left - size.cx) / 2;
  const int y = r.top + (r.bottom - r.top - size.cy) / 2;
  // The clip region can only shrink through IntersectClipRect, so the DC is saved and restored;
  // without that the next text would be cut to this rectangle too.
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, r.left, r.top, r.right, r.bottom);
  gdi::DrawTextAt(dc, style, wide, x, y, argb);
  RestoreDC(dc, saved);
}

// What the parent answers to the control's colour message (WM_CTLCOLOR*): its brush fills the
// background and the text colour it set draws the texts. False when it answered no brush.
struct ParentColors {
  bool given = false;
  uint32_t text = kControlTextColor;
};
ParentColors AskParentColors(HWND control, HDC dc, UINT message, const RECT& area) {
  ParentColors colors;
  HWND parent = GetParent(control);
  if (parent == nullptr) return colors;
  // Black is set before the parent is asked, so a parent that answers a brush but sets no text
  // colour gives black text and not whatever the DC held. When no brush comes back the earlier
  // colour is put back.
  const COLORREF before = SetTextColor(dc, 0);
  auto brush = reinterpret_cast<HBRUSH>(
      SendMessageA(parent, message, reinterpret_cast<WPARAM>(dc), reinterpret_cast<LPARAM>(control)));
  if (brush == nullptr) {
    SetTextColor(dc, before);
    return colors;
  }
  FillRect(dc, &area, brush);
  colors.given = true;
  colors.text = Argb(GetTextColor(dc));
  return colors;
}

// Draws four lines one pixel thick inside the rectangle. Right and bottom are exclusive, so the
// last lines start at right - 1 and bottom - 1.
void Frame(HDC dc, const RECT& r, uint32_t argb) {
  gdi::FillRectColor(dc, RECT{r.left, r.top, r.right, r.top + 1}, argb);
  gdi::FillRectColor(dc, RECT{r.left, r.bottom - 1, r.right, r.bottom}, argb);
  gdi::FillRectColor(dc, RECT{r.left, r.top, r.left + 1, r.bottom}, argb);
  gdi::FillRectColor(dc, RECT{r.right - 1, r.top, r.right, r.bottom}, argb);
}

// Serves list boxes and combo boxes alike, as the caller passes the matching pair of messages. An
// error answer (-1) and an empty item both give an empty string. The buffer has one byte more than
// the length because the control writes a terminator, which the final resize drops.
std::string ListText(HWND list, UINT lenMsg, UINT textMsg, int index) {
  const LRESULT n = SendMessageA(list, lenMsg, static_cast<WPARAM>(index), 0);
  if (n <= 0) return std::string();
  std::string s(static_cast<size_t>(n) + 1, '\0');
  SendMessageA(list, textMsg, static_cast<WPARAM>(index), reinterpret_cast<LPARAM>(s.data()));
  s.resize(static_cast<size_t>(n));
  return s;
}

void PaintListBox(HWND hwnd, HDC dc, const RECT& client) {
  // The window colour goes down first, and the parent's brush, if it answers one, covers it. No
  // test of `given` is needed here.
  gdi::FillRectColor(dc, client, kControlWindowColor);
  const ParentColors colors = AskParentColors(hwnd, dc, WM_CTLCOLORLISTBOX, client);
  const gdi::TextStyle style = FontOf(hwnd);
  const int count = static_cast<int>(SendMessageA(hwnd, LB_GETCOUNT, 0, 0));
  const int selected = static_cast<int>(SendMessageA(hwnd, LB_GETCURSEL, 0, 0));
  // Starts at the first visible row and stops at the first row that begins below the client area.
  // An error answer for the count is -1, so the loop does not run; with no selection `selected` is
  // -1 and matches no row.
  for (int i = static_cast<int>(SendMessageA(hwnd, LB_GETTOPINDEX, 0, 0)); i >= 0 && i < count; ++i) {
    RECT r{};
    if (SendMessageA(hwnd, LB_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)) == LB_ERR) break;
    if (r.top >= client.bottom) break;
    const bool on = i == selected;
    if (on) gdi::FillRectColor(dc, r, kControlHighlightColor);
    TextIn(dc, style, ListText(hwnd, LB_GETTEXTLEN, LB_GETTEXT, i), r, on ? kControlHighlightTextColor : colors.text);
  }
}

void PaintComboBox(HWND hwnd, HDC dc, const RECT& client) {
  gdi::FillRectColor(dc, client, kControlWindowColor);
  const ParentColors colors = AskParentColors(hwnd, dc, WM_CTLCOLOREDIT, client);
  Frame(dc, client, kControlShadowColor);
  // The button is 17 pixels wide and lies inside the one-pixel frame. The text field further down
  // ends just before its left edge.
  const RECT button{client.right - 18, client.top + 1, client.right - 1, client.bottom - 1};
  gdi::FillRectColor(dc, button, kControlFaceColor);
  // The drop arrow: a small triangle of rows.
  const int cx = (button.left + button.right) / 2, cy = (button.top + button.bottom) / 2 - 1;
  // The rows are 7, 5, 3 and 1 pixels wide: row 0 spans cx - 3 to cx + 4, row 3 spans cx to cx +
  // 1, which makes the arrow point down.
  for (int row = 0; row < 4; ++row)
    gdi::FillRectColor(dc, RECT{cx - 3 + row, cy + row, cx + 4 - row, cy + row + 1}, kControlTextColor);
  if (GetWindow(hwnd, GW_CHILD) != nullptr) return;  // the edit part shows the text
  const int selected = static_cast<int>(SendMessageA(hwnd, CB_GETCURSEL, 0, 0));
  // CB_ERR is -1, so a combo box without a selection shows an empty field.
  if (selected < 0) return;
  RECT field{client.left + 2, client.top + 2, button.left - 1, client.bottom - 2};
  const bool focused = GetFocus() == hwnd;
  if (focused) gdi::FillRectColor(dc, field, kControlHighlightColor);
  TextIn(dc, FontOf(hwnd), ListText(hwnd, CB_GETLBTEXTLEN, CB_GETLBTEXT, selected), field,
         focused ? kControlHighlightTextColor : colors.text);
}

void PaintTrackbar(HWND hwnd, HDC dc, const RECT& client) {
  gdi::FillRectColor(dc, client, kControlFaceColor);
  // The answer is not used, because a trackbar draws no text; the call matters for the parent's
  // brush, which covers the face colour.
  AskParentColors(hwnd, dc, WM_CTLCOLORSTATIC, client);
  platform::user::TrackbarGeometry g{};
  if (!platform::user::GetTrackbarGeometry(hwnd, &g)) return;
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  const bool vertical = (style & TBS_VERT) != 0;
  gdi::FillRectColor(dc, g.channel, kControlShadowColor);
  const LONG min = static_cast<LONG>(SendMessageA(hwnd, TBM_GETRANGEMIN, 0, 0));
  const LONG max = static_cast<LONG>(SendMessageA(hwnd, TBM_GETRANGEMAX, 0, 0));
  const int length = vertical ? g.channel.bottom - g.channel.top : g.channel.right - g.channel.left;
  // Maps a value to a pixel along the channel. With a range of 0 to 10 and a channel from 8 to
  // 108, the value 3 lands on 8 + 3 * 100 / 10 = 38. The product is taken in 64 bits so that a
  // wide range does not overflow it, and an empty range gives the start of the channel instead of
  // a division by zero.
  auto at = [&](LONG v) {
    const int start = vertical ? g.channel.top : g.channel.left;
    return max > min ? start + static_cast<int>(static_cast<int64_t>(v - min) * length / (max - min)) : start;
  };
  const LONG selStart = static_cast<LONG>(SendMessageA(hwnd, TBM_GETSELSTART, 0, 0));
  const LONG selEnd = static_cast<LONG>(SendMessageA(hwnd, TBM_GETSELEND, 0, 0));
  // The selection is drawn when the style allows it and it is not empty. It covers the channel's
  // full thickness, so it must come after the channel and before the thumb.
  if ((style & TBS_ENABLESELRANGE) && selStart >= 0 && selEnd > selStart) {
    const RECT sel = vertical ? RECT{g.channel.left, at(selStart), g.channel.right, at(selEnd)}
                              : RECT{at(selStart), g.channel.top, at(selEnd), g.channel.bottom};
    gdi::FillRectColor(dc, sel, kControlHighlightColor);
  }
  if (!(style & TBS_NOTICKS)) {
    const int ticks = static_cast<int>(SendMessageA(hwnd, TBM_GETNUMTICS, 0, 0));
    // A tick is one pixel thick and three long, and begins two pixels beyond the thumb: to its
    // right on a vertical bar, below it on a horizontal one.
    auto tick = [&](LONG v) {
      const int p = at(v);
      const RECT t = vertical ? RECT{g.thumb.right + 2, p, g.thumb.right + 5, p + 1} : RECT{p, g.thumb.bottom + 2, p + 1, g.thumb.bottom + 5};
      gdi::FillRectColor(dc, t, kControlTextColor);
    };
    tick(min);
    tick(max);
    // TBM_GETNUMTICS counts the two end ticks, while TBM_GETTIC numbers just those between them
    // from 0. With 11 ticks the loop asks for 0 to 8, and the ends come from the two calls above.
    for (int i = 0; i + 2 < ticks; ++i) tick(static_cast<LONG>(SendMessageA(hwnd, TBM_GETTIC, static_cast<WPARAM>(i), 0)));
  }
  gdi::FillRectColor(dc, g.thumb, GetFocus() == hwnd ? kControlHighlightColor : kControlShadowColor);
  Frame(dc, g.thumb, kControlTextColor);
}

void PaintHeader(HWND hwnd, HDC dc, const RECT& client) {
  gdi::FillRectColor(dc, client, kControlFaceColor);
  const gdi::TextStyle style = FontOf(hwnd);
  const int count = static_cast<int>(SendMessageA(hwnd, HDM_GETITEMCOUNT, 0, 0));
  for (int i = 0; i < count; ++i) {
    RECT r{};
    // A column dragged to zero width has an empty rectangle and is skipped, so that no divider is
    // drawn for it.
    if (!SendMessageA(hwnd, HDM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r)) || r.right <= r.left) continue;
    char text[260] = {};
    HDITEMA item{};
    item.mask = HDI_TEXT | HDI_FORMAT;
    // The control writes into this buffer, at most 260 bytes with the terminator. It starts
    // zeroed, so a failed request draws an empty title.
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(hwnd, HDM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    gdi::FillRectColor(dc, RECT{r.right - 1, r.top + 2, r.right, r.bottom - 2}, kControlShadowColor);
    // The low two bits of the header format are 0 left, 1 right and 2 centre, the same numbering
    // that TextIn takes. The rectangle ends one pixel early to keep the text off the divider.
    TextIn(dc, style, text, RECT{r.left, r.top, r.right - 1, r.bottom}, kControlTextColor, item.fmt & 3, 5);
  }
  // Drawn after the items so that the bottom line runs unbroken across them and the empty space
  // behind the last column.
  gdi::FillRectColor(dc, RECT{client.left, client.bottom - 1, client.right, client.bottom}, kControlShadowColor);
}

void PaintTab(HWND hwnd, HDC dc, const RECT& client) {
  gdi::FillRectColor(dc, client, kControlFaceColor);
  RECT area = client;
  // With FALSE, TCM_ADJUSTRECT turns the control's rectangle into the display area below the tabs.
  // The page is drawn two pixels larger on each side, so its frame lies outside the area where the
  // tab's contents go.
  SendMessageA(hwnd, TCM_ADJUSTRECT, FALSE, reinterpret_cast<LPARAM>(&area));
  const RECT page{area.left - 2, area.top - 2, area.right + 2, area.bottom + 2};
  gdi::FillRectColor(dc, page, kControlWindowColor);
  Frame(dc, page, kControlShadowColor);
  const gdi::TextStyle style = FontOf(hwnd);
  const int count = static_cast<int>(SendMessageA(hwnd, TCM_GETITEMCOUNT, 0, 0));
  const int selected = static_cast<int>(SendMessageA(hwnd, TCM_GETCURSEL, 0, 0));
  for (int i = 0; i < count; ++i) {
    RECT r{};
    if (!SendMessageA(hwnd, TCM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&r))) continue;
    char text[260] = {};
    TCITEMA item{};
    item.mask = TCIF_TEXT;
    item.pszText = text;
    item.cchTextMax = sizeof text;
    SendMessageA(hwnd, TCM_GETITEMA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&item));
    RECT tab = r;
    // The selected tab grows by two pixels to the left, right and top and by one at the bottom, so
    // it stands out from its neighbours and reaches down to the page.
    if (i == selected) tab = RECT{r.left - 2, r.top - 2, r.right + 2, r.bottom + 1};
    gdi::FillRectColor(dc, tab, i == selected ? kControlWindowColor : kControlFaceColor);
    // Both kinds of tab get their bottom line in the same pixel row. With r.bottom at 20, the
    // selected tab already ends at 21, and another tab's frame is extended to 21, so the line is
    // row 20 in both cases.
    Frame(dc, RECT{tab.left, tab.top, tab.right, tab.bottom + (i == selected ? 0 : 1)}, kControlShadowColor);
    // Covers the selected tab's bottom line between its two side lines, so that the tab opens into
    // the page.
    if (i == selected) gdi::FillRectColor(dc, RECT{tab.left + 1, tab.bottom - 1, tab.right - 1, tab.bottom}, kControlWindowColor);
    TextIn(dc, style, text, r, kControlTextColor, 2);
  }
}

// Custom drawing: the control's parent hears NM_CUSTOMDRAW at the stages it asks for. The
// parent's answer, or 0 when the control has no parent.
LRESULT AskCustomDraw(HWND hwnd, NMCUSTOMDRAW* draw) {
  HWND parent = GetParent(hwnd);
  if (parent == nullptr) return CDRF_DODEFAULT;
  // The caller sets the stage, DC, rectangle and item; the sender fields are filled here.
  // NMCUSTOMDRAW is the first member of the list view and tree view structures, so the parent can
  // read the larger structure from this pointer, and the colours it changes there come back to the
  // caller.
  draw->hdr.hwndFrom = hwnd;
  draw->hdr.idFrom = static_cast<UINT_PTR>(GetWindowLongA(hwnd, GWL_ID));
  draw->hdr.code = NM_CUSTOMDRAW;
  return SendMessageA(parent, WM_NOTIFY, draw->hdr.idFrom, reinterpret_cast<LPARAM>(draw));
}

// The vertical scroll bar of a scrolling control, over its content along the right edge: the
// arrow buttons and the track in the face colour, the thumb in the shadow colour.
void PaintVerticalScrollBar(HWND hwnd, HDC dc) {
  SCROLLBARINFO info{};
  info.cbSize = sizeof info;
  // Nothing is drawn when the window has no vertical bar or when the bar is currently hidden.
  if (!GetScrollBarInfo(hwnd, OBJID_VSCROLL, &info) || (info.rgstate[0] & STATE_SYSTEM_INVISIBLE)) return;
  POINT corner{info.rcScrollBar.left, info.rcScrollBar.top};
  // GetScrollBarInfo answers in screen coordinates while the DC draws in client ones. One corner
  // is converted, and the width and height come from the differences, which do not depend on the
  // origin.
  ScreenToClient(hwnd, &corner);
  const RECT bar{corner.x, corner.y, corner.x + (info.rcScrollBar.right - info.rcScrollBar.left),
                 corner.y + (info.rcScrollBar.bottom - info.rcScrollBar.top)};
  gdi::FillRectColor(dc, bar, kControlFaceColor);
  const int cx = (bar.left + bar.right) / 2, button = info.dxyLineButton;
  for (int row = 0; row < 4; ++row) {  // the arrows: small triangles of rows
    // Rows widen from 1 to 7 pixels. The upper arrow grows downwards and so points up; the lower
    // one grows upwards from its tip and points down.
    gdi::FillRectColor(dc, RECT{cx - row, bar.top + button / 2 - 2 + row, cx + row + 1, bar.top + button / 2 - 1 + row},
                       kControlTextColor);
    gdi::FillRectColor(dc, RECT{cx - row, bar.bottom - button / 2 + 2 - row, cx + row + 1, bar.bottom - button / 2 + 3 - row},
                       kControlTextColor);
  }
  // The thumb positions are measured from the top of the bar, hence the added bar.top. Two pixels
  // of track stay visible on either side.
  gdi::FillRectColor(dc, RECT{bar.left + 2, bar.top + info.xyThumbTop, bar.right - 2, bar.top + info.xyThumbBottom},
                     kControlShadowColor);
}

void PaintListView(HWND hwnd, HDC dc, const RECT& client) {
  const COLORREF back = static_cast<COLORREF>(SendMessageA(hwnd, LVM_GETBKCOLOR, 0, 0));
  const COLORREF text = static_cast<COLORREF>(SendMessageA(hwnd, LVM_GETTEXTCOLOR, 0, 0));
  const COLORREF textBack = static_cast<COLORREF>(SendMessageA(hwnd, LVM_GETTEXTBKCOLOR, 0, 0));
  gdi::FillRectColor(dc, client, back == kNoColor ? kControlWindowColor : Argb(back));
  const gdi::TextStyle listStyle = FontOf(hwnd);
  const DWORD ex = static_cast<DWORD>(SendMessageA(hwnd, LVM_GETEXTENDEDLISTVIEWSTYLE, 0, 0));
  // LVM_GETCOLUMN fails for the first index past the last column, which ends the count. A list
  // without columns gives 0, and the cell loop further down still draws one cell for the item's
  // own text.
  int columns = 0;
  LVCOLUMNA probe{};
  probe.mask = LVCF_WIDTH;
  while (SendMessageA(hwnd, LVM_GETCOLUMNA, static_cast<WPARAM>(columns), reinterpret_cast<LPARAM>(&probe))) ++columns;
  NMLVCUSTOMDRAW whole{};
  whole.nmcd.dwDrawStage = CDDS_PREPAINT;
  whole.nmcd.hdc = dc;
  whole.nmcd.rc = client;
  // The parent is asked once for the whole list. Unless it answers CDRF_NOTIFYITEMDRAW it gets no
  // item messages, and the rows are drawn with the list's own colours and font.
  const bool perItem = (AskCustomDraw(hwnd, &whole.nmcd) & CDRF_NOTIFYITEMDRAW) != 0;
  const int count = static_cast<int>(SendMessageA(hwnd, LVM_GETITEMCOUNT, 0, 0));
  for (int i = static_cast<int>(SendMessageA(hwnd, LVM_GETTOPINDEX, 0, 0)); i < count; ++i) {
    // The `left` field is also an input: it names the part of the item whose rectangle is wanted,
    // and the answer then overwrites it. It has to be set anew for each request.
    RECT bounds{LVIR_BOUNDS, 0, 0, 0};
    if (!SendMessageA(hwnd, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&bounds))) break;
    if (bounds.top >= client.bottom) break;
    RECT label{LVIR_LABEL, 0, 0, 0};
    SendMessageA(hwnd, LVM_GETITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&label));
    const bool selected = (SendMessageA(hwnd, LVM_GETITEMSTATE, static_cast<WPARAM>(i), LVIS_SELECTED) & LVIS_SELECTED) != 0;
    // The selection shows while the list has the focus; LVS_SHOWSELALWAYS keeps it, dimmed.
    const bool showSelection = selected && GetFocus() == hwnd;
    // The parent may give the item its colours and font, and draw over it afterwards.
    NMLVCUSTOMDRAW draw{};
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    draw.nmcd.hdc = dc;
    draw.nmcd.rc = bounds;
    draw.nmcd.dwItemSpec = static_cast<ULONG_PTR>(i);
    draw.nmcd.uItemState = (selected ? CDIS_SELECTED : 0) | (showSelection ? CDIS_FOCUS : 0);
    // The item's own parameter is fetched for the notification, since a parent commonly uses it to
    // find its data for the row.
    LVITEMA param{};
    param.mask = LVIF_PARAM;
    param.iItem = i;
    SendMessageA(hwnd, LVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&param));
    draw.nmcd.lItemlParam = param.lParam;
    // The list's colours are filled in before the parent is asked and read back after, so a parent
    // that changes neither leaves the row as the list has it.
    draw.clrText = text;
    draw.clrTextBk = textBack;
    // The parent may select a font or change other DC state while it handles the message. The
    // state is saved before it is asked and restored at the end of the row, so that nothing
    // carries over to the next row.
    const int saved = perItem ? SaveDC(dc) : 0;
    const LRESULT answer = perItem ? AskCustomDraw(hwnd, &draw.nmcd) : CDRF_DODEFAULT;
    gdi::TextStyle style = listStyle;
    // With CDRF_NEWFONT the parent has selected its font into the DC. The text here is drawn from
    // a TextStyle and not from the selected font, so the style has to be read back from the DC.
    if (answer & CDRF_NEWFONT) {
      if (auto font = reinterpret_cast<HFONT>(GetCurrentObject(dc, OBJ_FONT))) gdi::GetFontStyle(font, &style);
    }
    // A parent that answers CDRF_SKIPDEFAULT has drawn the row itself, so background, cells and
    // grid line are left out. It can still ask for the message after the item.
    if (!(answer & CDRF_SKIPDEFAULT)) {
      // The selection covers the whole row with the full-row style, otherwise just the label. A
      // focused selection comes first, the dimmed one second, and the background colour from the
      // list or the parent applies when neither is shown.
      const RECT band = (ex & LVS_EX_FULLROWSELECT) ? bounds : label;
      if (showSelection) {
        gdi::FillRectColor(dc, band, kControlHighlightColor);
      } else if (selected && (GetWindowLongA(hwnd, GWL_STYLE) & LVS_SHOWSELALWAYS)) {
        gdi::FillRectColor(dc, band, kControlFaceColor);
      } else if (draw.clrTextBk != kNoColor) {
        gdi::FillRectColor(dc, label, Argb(draw.clrTextBk));
      }
      for (int c = 0; c < std::max(columns, 1); ++c) {
        // LVM_GETSUBITEMRECT takes two inputs in the rectangle: the wanted part in `left` and the
        // column index in `top`. A column for which it fails is skipped.
        RECT cell{LVIR_LABEL, c, 0, 0};
        if (!SendMessageA(hwnd, LVM_GETSUBITEMRECT, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&cell))) continue;
        char buffer[512] = {};
        LVITEMA get{};
        get.iSubItem = c;
        get.pszText = buffer;
        get.cchTextMax = sizeof buffer;
        SendMessageA(hwnd, LVM_GETITEMTEXTA, static_cast<WPARAM>(i), reinterpret_cast<LPARAM>(&get));
        // Without the full-row style the highlight lies under the first column alone, so the other
        // columns must keep their normal text colour to stay readable.
        const bool onSelection = showSelection && (c == 0 || (ex & LVS_EX_FULLROWSELECT));
        LVCOLUMNA col{};
        col.mask = LVCF_FMT;
        SendMessageA(hwnd, LVM_GETCOLUMNA, static_cast<WPARAM>(c), reinterpret_cast<LPARAM>(&col));
        // The icon view's label sits centred under its icon.
        const bool iconView = (GetWindowLongA(hwnd, GWL_STYLE) & LVS_TYPEMASK) == LVS_ICON;
        TextIn(dc, style, buffer, cell, onSelection ? kControlHighlightTextColor : Argb(draw.clrText),
               iconView ? 2 : col.fmt & 3, 4);
      }
      if (ex & LVS_EX_GRIDLINES)
        gdi::FillRectColor(dc, RECT{bounds.left, bounds.bottom - 1, bounds.right, bounds.bottom}, kControlShadowColor);
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) {
      // The same structure is sent again with the later stage, so the parent finds the same item,
      // rectangle and parameter as before. This comes before RestoreDC, while the changes it made
      // to the DC still hold.
      draw.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
      AskCustomDraw(hwnd, &draw.nmcd);
    }
    if (perItem) RestoreDC(dc, saved);
  }
  // The bar lies over the content, so it must be drawn after the rows or they would cover it.
  PaintVerticalScrollBar(hwnd, dc);
}

void PaintTreeView(HWND hwnd, HDC dc, const RECT& client) {
  const auto back = static_cast<COLORREF>(SendMessageA(hwnd, TVM_GETBKCOLOR, 0, 0));
  const auto text = static_cast<COLORREF>(SendMessageA(hwnd, TVM_GETTEXTCOLOR, 0, 0));
  gdi::FillRectColor(dc, client, back == kNoColor ? kControlWindowColor : Argb(back));
  const uint32_t ink = text == kNoColor ? kControlTextColor : Argb(text);
  const gdi::TextStyle style = FontOf(hwnd);
  const DWORD windowStyle = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  const int indent = static_cast<int>(SendMessageA(hwnd, TVM_GETINDENT, 0, 0));
  // Holds the room that an item's image takes to the left of its label, with a gap of 3 pixels. It
  // stays 0 without an image list. The image itself is not drawn here; the width is needed to
  // place the expand button.
  int imageWidth = 0, imageHeight = 0;
  if (auto images = reinterpret_cast<HIMAGELIST>(SendMessageA(hwnd, TVM_GETIMAGELIST, 0, 0)))
    if (ImageList_GetIconSize(images, &imageWidth, &imageHeight)) imageWidth += 3;
  NMTVCUSTOMDRAW whole{};
  whole.nmcd.dwDrawStage = CDDS_PREPAINT;
  whole.nmcd.hdc = dc;
  whole.nmcd.rc = client;
  const LRESULT wholeAnswer = AskCustomDraw(hwnd, &whole.nmcd);
  const bool perItem = (wholeAnswer & CDRF_NOTIFYITEMDRAW) != 0;
  // The parent that skips the whole drawing (its painting is held back) gets no rows.
  auto item = (wholeAnswer & CDRF_SKIPDEFAULT)
                  ? nullptr
                  : reinterpret_cast<HTREEITEM>(SendMessageA(hwnd, TVM_GETNEXTITEM, TVGN_FIRSTVISIBLE, 0));
  while (item != nullptr) {
    // TVM_GETITEMRECT reads the item's handle from the start of the rectangle that it then fills.
    // That is why the handle is written over both rectangles before the calls.
    RECT line{}, label{};
    *reinterpret_cast<HTREEITEM*>(&line) = item;
    *reinterpret_cast<HTREEITEM*>(&label) = item;
    // FALSE asks for the whole row, TRUE further down for the text alone. The call fails for an
    // item that is not visible, which ends the walk.
    if (!SendMessageA(hwnd, TVM_GETITEMRECT, FALSE, reinterpret_cast<LPARAM>(&line))) break;
    if (line.top >= client.bottom) break;
    SendMessageA(hwnd, TVM_GETITEMRECT, TRUE, reinterpret_cast<LPARAM>(&label));
    char buffer[512] = {};
    TVITEMEXA get{};
    get.mask = TVIF_TEXT | TVIF_STATE | TVIF_CHILDREN;
    get.hItem = item;
    get.pszText = buffer;
    get.cchTextMax = sizeof buffer;
    SendMessageA(hwnd, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&get));
    // An item that is the target of a drag is drawn like a selected one. Unlike in the list view,
    // the focus makes no difference.
    const bool selected = (get.state & (TVIS_SELECTED | TVIS_DROPHILITED)) != 0;
    // The parent may draw over the item afterwards (its image, for one).
    NMTVCUSTOMDRAW draw{};
    draw.nmcd.hdc = dc;
    draw.nmcd.rc = line;
    draw.nmcd.dwItemSpec = reinterpret_cast<ULONG_PTR>(item);
    draw.nmcd.uItemState = selected ? CDIS_SELECTED : 0;
    TVITEMEXA param{};
    param.mask = TVIF_PARAM;
    param.hItem = item;
    SendMessageA(hwnd, TVM_GETITEMA, 0, reinterpret_cast<LPARAM>(&param));
    draw.nmcd.lItemlParam = param.lParam;
    draw.nmcd.dwDrawStage = CDDS_ITEMPREPAINT;
    const LRESULT answer = perItem ? AskCustomDraw(hwnd, &draw.nmcd) : CDRF_DODEFAULT;
    // The walk has to move to the next item before `continue`, or the loop would stay on this row
    // for ever.
    if (answer & CDRF_SKIPDEFAULT) {
      // The parent drew the whole row itself.
      item = reinterpret_cast<HTREEITEM>(SendMessageA(hwnd, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)));
      continue;
    }
    const RECT band = (windowStyle & TVS_FULLROWSELECT) ? line : label;
    if (selected) gdi::FillRectColor(dc, band, kControlHighlightColor);
    TextIn(dc, style, buffer, label, selected ? kControlHighlightTextColor : ink, 0, 2);
    // With a label at 60, images 16 wide plus the gap of 3 and an indent of 19, the button column
    // ends at 41, cx is 41 - 9 - 1 = 31 and the box spans 27 to 36. An item with less than one
    // indent of room to its left gets no button.
    const int buttonRight = label.left - imageWidth;
    if ((windowStyle & TVS_HASBUTTONS) && get.cChildren != 0 && buttonRight - indent >= 0) {
      // A 9 x 9 box with a minus, and a plus while collapsed.
      const int cx = buttonRight - indent / 2 - 1, cy = (line.top + line.bottom) / 2;
      const RECT box{cx - 4, cy - 4, cx + 5, cy + 5};
      gdi::FillRectColor(dc, box, kControlWindowColor);
      Frame(dc, box, kControlShadowColor);
      gdi::FillRectColor(dc, RECT{cx - 2, cy, cx + 3, cy + 1}, kControlTextColor);
      if (!(get.state & TVIS_EXPANDED)) gdi::FillRectColor(dc, RECT{cx, cy - 2, cx + 1, cy + 3}, kControlTextColor);
    }
    if (answer & CDRF_NOTIFYPOSTPAINT) {
      draw.nmcd.dwDrawStage = CDDS_ITEMPOSTPAINT;
      AskCustomDraw(hwnd, &draw.nmcd);
    }
    item = reinterpret_cast<HTREEITEM>(SendMessageA(hwnd, TVM_GETNEXTITEM, TVGN_NEXTVISIBLE, reinterpret_cast<LPARAM>(item)));
  }
  // A tree whose bar the container draws beside it ("SCROLLBAR:NO") shows none of its own.
  if (GetPropA(hwnd, "SCROLLBAR:NO") == nullptr) PaintVerticalScrollBar(hwnd, dc);
}

// A one-line field: the window colour (or the parent's brush), a frame that takes the
// highlight colour while the field has the focus, its text (stars for a password), the
// selection on the highlight and, while focused, the caret where typing goes. A text longer
// than the field scrolls so that the caret stays in view.
void PaintEdit(HWND hwnd, HDC dc, const RECT& client) {
  const DWORD style = static_cast<DWORD>(GetWindowLongA(hwnd, GWL_STYLE));
  // A disabled field is treated as read-only, so it asks the parent with the message for static
  // texts, as Windows edit controls do.
  const bool readOnly = (style & ES_READONLY) != 0 || !IsWindowEnabled(hwnd);
  const bool focused = GetFocus() == hwnd;
  const ParentColors colors = AskParentColors(hwnd, dc, readOnly ? WM_CTLCOLORSTATIC : WM_CTLCOLOREDIT, client);
  if (!colors.given) gdi::FillRectColor(dc, client, readOnly ? kControlFaceColor : kControlWindowColor);
  Frame(dc, client, focused ? kControlHighlightColor : kControlShadowColor);
  if (focused) {
    const RECT inner{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
    Frame(dc, inner, kControlHighlightColor);
  }
  std::string text;
  const int length = std::max(GetWindowTextLengthA(hwnd), 0);
  // For a password just the length is used and the text is not fetched. Selection and caret are
  // then measured on the stars, so they match what is shown.
  if (style & ES_PASSWORD) {
    text.assign(static_cast<size_t>(length), '*');
  } else {
    text.assign(static_cast<size_t>(length) + 1, '\0');
    // Cut to the count that was really copied, which drops the terminator and covers a text
    // shorter than the length reported before.
    text.resize(static_cast<size_t>(std::max(GetWindowTextA(hwnd, text.data(), static_cast<int>(text.size())), 0)));
  }
  DWORD start = 0, end = 0;
  SendMessageA(hwnd, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
  // Keeps 0 <= start <= end <= text size, which the substr calls and the subtraction below rely
  // on. For a text of 5 characters an answer of 3 to 9 becomes 3 to 5.
  start = std::min<DWORD>(start, static_cast<DWORD>(text.size()));
  end = std::min<DWORD>(std::max(end, start), static_cast<DWORD>(text.size()));
  const gdi::TextStyle font = FontOf(hwnd);
  const auto widthOf = [&](size_t n) {
    return n == 0 ? 0 : static_cast<int>(gdi::MeasureText(font, platform::AnsiToWide(text.substr(0, n))).cx);
  };
  const RECT area{client.left + 3, client.top + 2, client.right - 3, client.bottom - 2};
  // A field too small for its frame and margins shows no text. The return comes before SaveDC, so
  // nothing is left to restore.
  if (area.right <= area.left || area.bottom <= area.top) return;
  // Measured on a fixed sample, so an empty field still has a line height for its caret.
  const int lineHeight = std::max<int>(gdi::MeasureText(font, u"Ag").cy, 1);
  const int y = area.top + (area.bottom - area.top - lineHeight) / 2;
  const int caretAt = widthOf(end);
  // The caret is taken to be at the end of the selection. In an area 100 wide with the caret at
  // 130, the shift is 130 - 98 = 32, which puts the caret 98 pixels from the left edge, just
  // inside. A text whose caret fits is not shifted.
  const int shift = std::max(0, caretAt - (area.right - area.left - 2));
  const int x = area.left - shift;
  const int saved = SaveDC(dc);
  IntersectClipRect(dc, area.left, area.top, area.right, area.bottom);
  if (!text.empty()) gdi::DrawTextAt(dc, font, platform::AnsiToWide(text), x, y, readOnly && !colors.given ? kControlShadowColor : colors.text);
  if (focused && end > start) {
    const int left = x + widthOf(start), right = x + caretAt;
    // The highlight is opaque and covers the part of the text drawn above, so the selected part is
    // drawn a second time on top of it in its own colour.
    gdi::FillRectColor(dc, RECT{left, y, right, y + lineHeight}, kControlHighlightColor);
    gdi::DrawTextAt(dc, font, platform::AnsiToWide(text.substr(start, end - start)), left, y, kControlHighlightTextColor);
  } else if (focused && !readOnly) {
    // The caret is a one-pixel bar, drawn when nothing is selected. A read-only field shows none.
    gdi::FillRectColor(dc, RECT{x + caretAt, y, x + caretAt + 1, y + lineHeight}, colors.text);
  }
  RestoreDC(dc, saved);
}

// Runs one paint cycle for the control kinds below. BeginPaint marks the window as valid, and each
// successful call needs its EndPaint; when there is no DC nothing is drawn and the answer is
// false.
bool Paint(HWND hwnd, ControlKind kind) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return false;
  RECT client{};
  GetClientRect(hwnd, &client);
  switch (kind) {
    case ControlKind::kListBox: PaintListBox(hwnd, dc, client); break;
    case ControlKind::kComboBox: PaintComboBox(hwnd, dc, client); break;
    case ControlKind::kTrackbar: PaintTrackbar(hwnd, dc, client); break;
    case ControlKind::kHeader: PaintHeader(hwnd, dc, client); break;
    case ControlKind::kTab: PaintTab(hwnd, dc, client); break;
    case ControlKind::kListView: PaintListView(hwnd, dc, client); break;
    case ControlKind::kTreeView: PaintTreeView(hwnd, dc, client); break;
  }
  EndPaint(hwnd, &ps);
  return true;
}

}  // namespace

// Edit fields come in through a hook of their own and not through ControlKind, so the paint cycle
// is run here around PaintEdit.
bool PaintEditField(HWND hwnd) {
  PAINTSTRUCT ps;
  HDC dc = BeginPaint(hwnd, &ps);
  if (dc == nullptr) return false;
  RECT client{};
  GetClientRect(hwnd, &client);
  PaintEdit(hwnd, dc, client);
  EndPaint(hwnd, &ps);
  return true;
}

// Hands both painters to the platform layer, which calls them for its controls from then on.
void InstallControlPainting() {
  platform::user::SetControlPainter(&Paint);
  platform::user::SetEditPainter(&PaintEditField);
}

namespace {

// The window property that keeps the edit's previous window procedure. Its presence also marks an
// edit that has already been taken over.
constexpr const char* kLabelEditProc = "LABELEDIT::PAINTPROC";

LRESULT LabelEditBoxProc(HWND edit, UINT message, WPARAM wParam, LPARAM lParam) {
  // Read before anything else, because WM_NCDESTROY removes the property below and must still
  // reach the previous procedure.
  auto saved = reinterpret_cast<WNDPROC>(GetPropA(edit, kLabelEditProc));
  if (message == WM_PAINT) {
    PAINTSTRUCT ps;
    HDC dc = BeginPaint(edit, &ps);
    if (dc != nullptr) {
      RECT client{};
      GetClientRect(edit, &client);
      gdi::FillRectColor(dc, client, kControlWindowColor);
      Frame(dc, client, kControlTextColor);
      std::string text(static_cast<size_t>(std::max(GetWindowTextLengthA(edit), 0)) + 1, '\0');
      text.resize(static_cast<size_t>(std::max(GetWindowTextA(edit, text.data(), static_cast<int>(text.size())), 0)));
      DWORD start = 0, end = 0;
      SendMessageA(edit, EM_GETSEL, reinterpret_cast<WPARAM>(&start), reinterpret_cast<LPARAM>(&end));
      // The highlight is drawn just when the selection covers the whole text, as when label
      // editing begins; a partial selection shows as plain text. For "abc" a selection of 0 to 3
      // counts, 1 to 3 does not.
      const bool all = !text.empty() && start == 0 && end >= text.size();
      const gdi::TextStyle style = FontOf(edit);
      const RECT inner{client.left + 1, client.top + 1, client.right - 1, client.bottom - 1};
      if (all) {
        const SIZE size = gdi::MeasureText(style, platform::AnsiToWide(text));
        // TextIn starts the text 2 pixels inside, so the highlight runs from 1 to 3 + width: a
        // text 40 wide takes 2 to 42 and the highlight 1 to 43. A long text is limited to the
        // inside of the frame.
        gdi::FillRectColor(dc, RECT{inner.left + 1, inner.top + 1, std::min(inner.left + 3 + size.cx, inner.right), inner.bottom - 1},
                           kControlHighlightColor);
      }
      TextIn(dc, style, text, inner, all ? kControlHighlightTextColor : kControlTextColor);
    }
    EndPaint(edit, &ps);
    return 0;
  }
  if (message == WM_NCDESTROY) RemovePropA(edit, kLabelEditProc);
  const LRESULT result = saved != nullptr ? CallWindowProcA(saved, edit, message, wParam, lParam)
                                          : DefWindowProcA(edit, message, wParam, lParam);
  // Typing, keys and new texts change what the box shows.
  if (message == WM_CHAR || message == WM_KEYDOWN || message == WM_SETTEXT || message == EM_SETSEL) {
    // Done after the previous procedure has run, so the repaint shows the new text. That procedure
    // may have destroyed the box, for example when a key ends the editing, hence the IsWindow
    // test. No erase is asked for, as the painting fills the whole box.
    if (IsWindow(edit)) InvalidateRect(edit, nullptr, FALSE);
  }
  return result;
}

}  // namespace

void PaintLabelEditBox(HWND edit) {
  // A second call must do nothing: it would store LabelEditBoxProc as its own previous procedure,
  // and forwarding a message would then never end.
  if (edit == nullptr || !IsWindow(edit) || GetPropA(edit, kLabelEditProc) != nullptr) return;
  const LONG_PTR saved = SetWindowLongPtrA(edit, GWLP_WNDPROC, reinterpret_cast<LONG_PTR>(&LabelEditBoxProc));
  // Until this is stored, LabelEditBoxProc finds no previous procedure and falls back on
  // DefWindowProcA, so it follows directly on the exchange.
  SetPropA(edit, kLabelEditProc, reinterpret_cast<HANDLE>(saved));
  InvalidateRect(edit, nullptr, FALSE);
}

}  // namespace vyr::ui
