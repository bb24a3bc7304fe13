// The user's selection of a page's text outside its fields: a press and drag selects from the
// press to the pointer in the page's order, Shift+press extends, a double click takes a word,
// Ctrl+A the whole page, and Ctrl+C (Ctrl+Insert) copies it. Its two ends are text nodes and
// offsets in them (UTF-16 units, as script counts), so that a new layout keeps it; a selection
// whose nodes left the page is dropped. Text the page keeps from the user (user-select: none,
// unselectable="on", a cancelled selectstart) is never selected. The page's script may select
// too, between any two boundary points of its ranges (page_ranges.cpp).
#pragma once

#include <string>
#include <vector>

#include "platform/html/layout/page_layout.h"

namespace platform::html {

class Document;
struct DomNode;
struct TextSelecting;

class TextSelection {
 public:
  // A press of the left button on `target`, which the page let through. A press on a text
  // field, a button, a list or a link does what it does and leaves the selection; elsewhere it
  // starts a new selection at the text nearest the point (after selectstart), or with `extend`
  // moves the selection's moving end there.
  static void Press(Document& doc, DomNode* target, int clientX, int clientY, bool extend);
  // The pointer moved with the button down: the moving end follows it while a press selects.
  static void Drag(Document& doc, int clientX, int clientY);
  static void Release(Document& doc);
  // A double click on `target` outside the fields: the word under the pointer.
  static void SelectWord(Document& doc, DomNode* target, int clientX, int clientY);
  // A key down outside a text field: Ctrl+A selects the page's text, Ctrl+C and Ctrl+Insert
  // copy the selection; true when the key was used.
  static bool Key(Document& doc, int virtualKey, bool shift, bool ctrl);
  // Nothing selected any more (removeAllRanges()); the page hears selectionchange.
  static void Clear(Document& doc);
  // The page's script selects from (anchor, anchorOffset) to (focus, focusOffset), boundary
  // points as the page's ranges have them (a node of any kind and an offset in it). The ends
  // are told back as given; what is drawn and copied is the text laid out between them. The
  // user's next press, double click or Ctrl+A replaces it.
  static void SelectByScript(Document& doc, DomNode* anchor, int anchorOffset, DomNode* focus, int focusOffset);
  // Ctrl+A's selection, for the page's "selectAll" command; false when the page refused it.
  static bool SelectAll(Document& doc);
  // The text laid out between two boundary points in either order, as Text() gives the
  // selection's, and the boxes of the pieces of it that show (view coordinates).
  static std::string TextBetween(Document& doc, DomNode* from, int fromOffset, DomNode* to, int toOffset);
  static std::vector<layout::Rect> BoxesBetween(Document& doc, DomNode* from, int fromOffset, DomNode* to,
                                                int toOffset);
  // The selected text as the clipboard gets it: a line break between blocks and table rows,
  // a tab between table cells, white space collapsed as the page shows it.
  static std::string Text(Document& doc);
  // The selection's ends, anchor (where it began) and focus (where it moves); false when
  // there is no selection. A collapsed selection (a click's) has both at one place.
  struct Ends {
    DomNode* anchorNode = nullptr;
    int anchorOffset = 0;
    DomNode* focusNode = nullptr;
    int focusOffset = 0;
    bool backward = false;  // the focus lies before the anchor
  };
  static bool Read(Document& doc, Ends* ends);
  // Hands the layout the selected parts of its text before a paint.
  static void ShowSelected(Document& doc);

 private:
  static TextSelecting& StateOf(Document& doc);
  // The script's ends as text of the layout (TextSelecting::anchor and focus).
  static void PlaceScriptEnds(Document& doc, TextSelecting& st);
  // Tells the page (selectionchange) and paints again.
  static void Changed(Document& doc);
};

}  // namespace platform::html
