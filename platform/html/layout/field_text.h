// A text field's own text as the field shows it while the user edits it: set in the font the
// layout engine gave the field, on one line for an input and wrapped at the content box's
// width for a text area. The same setting answers where a caret goes, which character a point
// hits and where the line above or below is, and paints the text with its selection and caret,
// so what the user sees is what the pointer and the arrow keys move over. Offsets are byte
// offsets into the shown text.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/html/layout/page_layout.h"

typedef struct _PangoLayout PangoLayout;

namespace platform::html::layout {

// The highlight behind selected text and the selected text's colour.
inline constexpr uint32_t kSelectionBackground = 0x3399FF;
inline constexpr uint32_t kSelectionText = 0xFFFFFF;

// A password field shows one bullet for each character of its value.
inline constexpr const char kPasswordBullet[] = "\u25CF";
std::string PasswordShown(const std::string& value);

class FieldText {
 public:
  // Takes over `layout`; `top` is where the first line's top sits below the content box's top,
  // as the engine places a line of the font.
  FieldText(PangoLayout* layout, int top, uint32_t color);
  ~FieldText();
  FieldText(const FieldText&) = delete;
  FieldText& operator=(const FieldText&) = delete;

  const std::string& Text() const { return text_; }
  // The caret before the byte `index`, relative to the text's top left (unscrolled).
  Rect Caret(size_t index) const;
  // The caret position nearest to the point (relative to the text's top left).
  size_t IndexAt(int x, int y) const;
  // The caret position `lines` lines below (negative: above) at about `x`; the first or the
  // last position when there is no such line.
  size_t LineMove(size_t index, int lines, int x) const;
  // The start and end of the line holding `index` (the end before its line break).
  size_t LineStart(size_t index) const;
  size_t LineEnd(size_t index) const;
  int Width() const;
  int Height() const;
  int LineHeight() const;

  // Paints the text at `origin` (view coordinates of the text's top left, scrolling applied)
  // inside `clip`, the bytes [selectionStart, selectionEnd) highlighted and, unless `caret` is
  // npos, a caret before that byte; all of it taken through `matrix` (view coordinates) where
  // the field's transforms move it.
  void Paint(uint32_t* pixels, int width, int height, int stride, int originX, int originY, const Rect& clip,
             size_t selectionStart, size_t selectionEnd, size_t caret, const cairo_matrix_t* matrix = nullptr) const;

 private:
  PangoLayout* layout_;
  std::string text_;
  int top_;
  uint32_t color_;
};

}  // namespace platform::html::layout
