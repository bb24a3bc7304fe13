// The container's text markup: one renderer for every text it draws itself. A text with a
// font description becomes a small tag language ("[b]bold[/b] [color=#FF0000]red[/color]"),
// split into tokens, laid out into positioned runs (words, symbols, pictures, colour and font
// changes, line records, link boundaries) and painted. The laid-out VYRTEXTOUT is kept by its
// owner and repainted without new layout while its rectangle is unchanged.
// Outside text (names from the network, message bodies) must go through EscapeMarkup before
// it is put into markup, so that it can never open a tag or a link.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ui/image/draw.h"
#include "ui/image/image.h"

// Render and font flags of DrawTextWithFont.
constexpr uint32_t TEXTOUT_MEASURE = 0x1;
constexpr uint32_t TEXTOUT_WRAP = 0x2;
constexpr uint32_t TEXTOUT_TRIM_ELLIPSIS = 0x10;
constexpr uint32_t TEXTOUT_TRIM_PATH = 0x20;
constexpr uint32_t TEXTOUT_BOLD = 0x100;
constexpr uint32_t TEXTOUT_ITALIC = 0x200;
constexpr uint32_t TEXTOUT_UNDERLINE = 0x400;
constexpr uint32_t TEXTOUT_STRIKEOUT = 0x800;
constexpr uint32_t TEXTOUT_CENTER = 0x20000;
constexpr uint32_t TEXTOUT_RIGHT = 0x40000;
constexpr uint32_t TEXTOUT_VTOP = 0x80000;
constexpr uint32_t TEXTOUT_VCENTER = 0x100000;
constexpr uint32_t TEXTOUT_VBOTTOM = 0x200000;
constexpr uint32_t TEXTOUT_ANGLE_DELIMITERS = 0x10000000;

// Run types and flags.
enum class RunType { None = 0, Font = 1, Text = 2, Line = 3, Color = 4, Image = 5, Link = 6, Symbol = 7 };
constexpr uint32_t RUN_LEFT = 0x10;
constexpr uint32_t RUN_CENTER = 0x20;
constexpr uint32_t RUN_RIGHT = 0x40;
constexpr uint32_t RUN_IN_LINK = 0x200;
constexpr uint32_t RUN_LINK_START = 0x300;
constexpr uint32_t RUN_LINK_END = 0x400;
constexpr uint32_t RUN_HIDDEN = 0x10000;

struct TextRun {
  RunType type = RunType::None;
  char16_t glyph = 0;
  gdi::TextStyle font;
  int32_t state = 0;
  int32_t quality = 1;
  float x = 0, y = 0, width = 0, height = 0;
  uint32_t color = 0;
  int32_t effect = 0;  // 0 none, 1 shadow, 2 glow, 3 outline
  uint32_t effectColor = 0;
  int32_t fill = 0;
  uint32_t fillColor = 0;
  float effectAngle = 0, effectSize = 0, shadowDx = 0, shadowDy = 0;
  float ascent = 0;
  BitmapHandle image;
  uint32_t flags = 0;
  int32_t linkIndex = -1;
  std::string linkTarget;
};

struct TextToken {
  std::u16string text;
  int kind = 1;  // 1 plain text, 2 tag
  std::unique_ptr<TextRun> run;
  int32_t fontSize = 0;  // for font tags: the size used in the last pass
};

struct VYRTEXTOUT {
  int32_t left = 0, top = 0, width = 0, height = 0;
  std::vector<TextToken> tokens;
  float verticalOffset = 0;
  float boxLeft = 0, boxTop = 0, boxWidth = 0, boxHeight = 0;
  uint32_t color = 0xFF000000;
  uint32_t flags = 0;
  float textWidth = 0, textHeight = 0;

  // The first token whose run contains the point (tags only for pictures), or -1.
  int HitTest(POINT point) const;
  // Follows the link of a hit token: 1 when the run lies in a link.
  int ClickLink(int token, HWND window);
  void ResetRunStates();
};

// Marks the runs of the link that starts at token `link` hot (state 1: drawn underlined) and
// gives in `hot` the union of their rectangles, moved down by the layout's vertical offset and
// `yOffset` (edges cut to integers, right and bottom one past). Text and picture runs count;
// other tags are passed over; the walk ends at the first run outside any link. Always 1.
int HighlightTextOutLink(int32_t link, VYRTEXTOUT* text, int32_t yOffset, RECT* hot);

// Splits markup into tokens: carriage returns, line feeds and tabs are removed; a backslash
// makes the next character ordinary; plain text is cut into words and single spaces; a tag
// still open at the end is dropped.
std::vector<TextToken> TextOutTokenize(const std::u16string& markup, char16_t open, char16_t close);
// Backslash-escapes the delimiters and backslashes of outside text.
std::u16string EscapeMarkup(const std::u16string& text);

// Lays the tokens out (and paints unless measuring). -1 when a fitting font must shrink and
// the pass must run again.
int TextOutRenderMarkup(const RECT& rect, VYRTEXTOUT* text, const std::string& face, int32_t size, uint32_t flags,
                        const TextDrawContext& context);
void TextOutPaint(VYRTEXTOUT* text, const TextDrawContext& context);

// Draws (or measures) a text with a font; `cache` keeps the laid-out object between calls
// (an equal rectangle repaints it without layout). 0 for an empty text.
int DrawTextWithFont(std::unique_ptr<VYRTEXTOUT>* cache, const TextDrawContext& context, const std::u16string& text,
                     RECT* rect, const std::string& face, int32_t size, uint32_t color, uint32_t flags);

// Where links go. Script targets ("js:", "javascript:") run in the window's container; web and
// mail targets open in the user's programs. Installed by the hosting layer; unset handlers
// leave the link doing nothing.
struct MarkupLinkHandlers {
  std::function<void(HWND window, const std::string& script)> runScript;
  std::function<void(const std::string& target)> openExternal;
};
void SetMarkupLinkHandlers(MarkupLinkHandlers handlers);
// The window whose page runs the script links clicked in a message box (a window carrying
// "MESSAGEBOX::DATA"): the box's owner. Installed by the message box; without it, or when it
// names no window, the clicked window itself.
void SetMarkupMessageBoxOwner(std::function<HWND(HWND box)> owner);

// Draws a window's own text as wrapped markup, keeping the laid-out object in the window's
// "WINDOW::VYRTEXTOUT" property (repainted without layout while the rectangle is unchanged).
// The first time, the text-out manager hook (installed by the hosting layer) is told.
int WindowTextToMarkup(HWND window, HDC dc, const RECT& rect, const std::string& face, int32_t size, uint32_t color);
// Frees the laid-out object a window keeps (the window layer calls it when the window goes or
// its text, font or colour change).
void ReleaseWindowTextOut(HWND window);
void SetTextOutManagerHook(void (*create)(HWND window, const RECT& rect));
