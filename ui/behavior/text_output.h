// The text-output record of a "VYRText" behavior: the prefix and suffix drawn around the
// element's text, its font, colour, paddings and format flags, read from the element's
// properties only when the behavior's styles changed since the last reading. The behavior owns
// the record and releases it with itself.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "ui/markup/markup.h"
#include "ui/window/text_hover.h"

namespace vyr::ui {

class ElementBehavior;

// Format flags of the text renderer.
constexpr uint32_t kTextWrap = 0x2, kTextEllipsisEnd = 0x10, kTextEllipsisCentre = 0x20, kTextBold = 0x100,
                   kTextItalic = 0x200, kTextUnderline = 0x400, kTextStrikeOut = 0x800, kTextLeft = 0x10000,
                   kTextCentre = 0x20000, kTextRight = 0x40000, kTextTop = 0x80000, kTextMiddle = 0x100000,
                   kTextBottom = 0x200000;

struct BehaviorTextOut {
  ElementBehavior* owner = nullptr;  // not owned
  // Nothing read yet: the texts have no value until the first reading.
  bool loaded = false;
  std::string prefix, suffix, fontFace;
  int32_t paddingLeft = 0, paddingTop = 0, paddingRight = 0, paddingBottom = 0;
  uint32_t format = 0;
  int32_t color = 0;  // ARGB; -1 when the style gives none
  int32_t fontSize = 0;
  // The text as last laid out, kept for the next paint of the same text in the same place, and
  // the text it was laid out from.
  std::unique_ptr<VYRTEXTOUT> layout;
  std::u16string layoutText;
  // The record's own manager (no window): the rectangle of the link lit under the pointer.
  TextOutManager manager;
};

// The text style values as the element gives them (missing ones empty).
struct TextStyleValues {
  std::string prefix, suffix, fontFamily, fontSize, color;
  std::string paddingLeft, paddingTop, paddingRight, paddingBottom;
  std::string fontWeight, whiteSpace, fontStyle, textDecoration, textOverflow, verticalAlign, textAlign;
};

// Fills the record from the values (defaults for the missing ones; the flags from zero).
void ApplyTextStyles(const TextStyleValues& values, BehaviorTextOut* record);
// The format flags alone.
uint32_t TextFormatFlags(const TextStyleValues& values);

// Reads the owner's element into the record when `stylesChanged`; clears it. 1.
int LoadTextStyles(BehaviorTextOut* record, bool* stylesChanged);

// Draws prefix, text and suffix with the record's font, colour and format into the rectangle
// from the top-left padding to (width, height); nothing for an empty text. The layout is kept
// and reused while text and rectangle stay the same.
void DrawBehaviorText(BehaviorTextOut* record, HDC dc, const std::u16string& text, int width, int height);
// Lights the link of the laid-out text under (x, y), element coordinates; true when the lit
// link changed (the element needs painting again).
bool TextOutUpdateLinkHover(BehaviorTextOut* record, int x, int y);
// Drops the kept layout (and with it any lit link).
void ResetBehaviorText(BehaviorTextOut* record);

}  // namespace vyr::ui
