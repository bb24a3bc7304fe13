// Editing inside a page's text fields (inputs of the text kinds and text areas): a caret and a
// selection per field, kept in UTF-16 units as the page's selectionStart and selectionEnd
// count them, moved by the keys and the pointer, edited by typing, Backspace, Delete and the
// clipboard, and painted over the field with the field's own text.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/html/layout/page_layout.h"

namespace platform::html {

class Document;
struct DomNode;

// The script members of text fields (selectionStart, selectionEnd, setSelectionRange, select).
constexpr DISPID kFieldMemberFirst = 0x4000;
constexpr DISPID kFieldMemberLast = 0x40FF;
bool FindFieldMember(const DomNode* node, const std::u16string& name, bool caseSensitive, DISPID* id);
HRESULT InvokeFieldMember(Document* doc, DomNode* node, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* error);

// What a document keeps of its fields' carets (one per document, owned by it).
struct FieldEditing;
struct FieldState;
struct FieldShown;
namespace layout {
class FieldText;
}

class FieldEditor {
 public:
  // An input of a text kind (text, password, search...) or a text area.
  static bool IsTextField(const DomNode* node);
  // A key down the page did not cancel, for the focused field: true when the field used it.
  static bool Key(Document& doc, int virtualKey, bool shift, bool ctrl);
  // A typed character (or a text area's line break) for the focused field, inserted at the
  // caret in place of the selection.
  static void Type(Document& doc, char32_t character);
  // The pointer pressed on the focused field: the caret goes under it and a drag selects.
  static void Press(Document& doc, DomNode* field, int clientX, int clientY);
  // The pointer moved with its button down: true while it drags a selection.
  static bool Drag(Document& doc, int clientX, int clientY);
  static void Release(Document& doc);
  // A double click on the focused field selects the word under the pointer.
  static void DoubleClick(Document& doc, int clientX, int clientY);
  // The window lost or got the keyboard: the caret shows only while it has it.
  static void WindowFocus(Document& doc, bool has);
  // Whether the page's window has the keyboard (the caret and the focus ring show only then).
  static bool WindowFocused(Document& doc);
  // Script focused the field: the caret goes to its end.
  static void CaretToEnd(Document& doc, DomNode* field);
  // The selection in UTF-16 units, start <= end; and setting it (kept inside the value).
  static void Selection(Document& doc, DomNode* field, int* start, int* end);
  static void Select(Document& doc, DomNode* field, int start, int end);
  // What the focused field's own context menu offers: taking the last edit back, cutting,
  // copying and clearing the selection, pasting, as the field allows.
  struct MenuState {
    bool undo = false, cut = false, copy = false, paste = false, clear = false;
  };
  static MenuState MenuOf(Document& doc, DomNode* field);
  // The view rectangles whose page text the field painter replaces, and its painting.
  static std::vector<layout::Rect> PaintedAreas(Document& doc);
  static void Paint(Document& doc, uint32_t* pixels, int width, int height, int stride);

 private:
  static FieldEditing& StateOf(Document& doc);
  static void LookChanged(Document& doc);
  // The field's caret state, made to fit its value now.
  static FieldState& Sync(Document& doc, const DomNode* field);
  static std::unique_ptr<layout::FieldText> Measure(Document& doc, const DomNode* field, const FieldState& st,
                                                    FieldShown* shown);
  // The view rectangle of the field's text (its top left scrolled) and of its padding box.
  static bool TextOrigin(Document& doc, const DomNode* field, const FieldState& st, layout::Rect* content,
                         layout::Rect* clip);
  // Scrolls the field's text to show the caret; the page is painted again.
  static void ShowCaret(Document& doc, DomNode* field, FieldState& st);
  static void MoveTo(Document& doc, DomNode* field, FieldState& st, size_t to, bool extend);
  // Puts `insert` in place of [from, to) and tells the page; false when the value stayed.
  static bool Replace(Document& doc, DomNode* field, FieldState& st, size_t from, size_t to, std::u16string insert,
                      bool typed);
  // The field's new text given to its element and the page told (input too when `typed`).
  static void Show(Document& doc, DomNode* field, FieldState& st, bool typed);
  // Notes an edit to be taken back, joined to the step before where it goes on a run.
  static void Remember(FieldState& st, size_t at, const std::u16string& removed, const std::u16string& inserted,
                       bool typed);
  // Ctrl+Z (`again` false) or Ctrl+Y: false when there is no step to take.
  static bool TakeBack(Document& doc, DomNode* field, FieldState& st, bool again);
  static size_t PositionAt(Document& doc, const DomNode* field, FieldState& st, int clientX, int clientY);
};

}  // namespace platform::html
