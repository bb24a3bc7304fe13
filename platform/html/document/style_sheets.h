// The page's style sheets as script reads and changes them (style_sheets.cpp): the document's
// list of sheets, each sheet of a <style> or <link rel=stylesheet> element with its rules, and
// the members of the document and of those elements that lead to them. What script changes in a
// sheet is kept beside its element, never written into the element's text, and reaches the
// layout through the serialised page, as a change of the element's text does.
#pragma once

#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/html/document/selectors.h"
#include "platform/html/page_binding.h"

namespace platform::html {

class Document;
struct DomNode;
struct StyleSheetState;

constexpr DISPID kSheetMemberFirst = 0x4100;  // after the text fields' (field_editing.h)
constexpr DISPID kSheetMemberLast = 0x41FF;
enum SheetMember : DISPID {
  // document.styleSheets, document.createStyleSheet(href, index).
  kStyleSheets = kSheetMemberFirst, kCreateStyleSheet,
  // A <style> or <link> element's sheet (null out of the document), the mode's styleSheet (a
  // <style> element's even before it is put into the document, as pages that fill it first
  // expect) and whether its sheet is switched off.
  kElementSheet, kElementStyleSheet, kElementSheetDisabled,
};
constexpr bool IsSheetMember(DISPID id) { return id >= kSheetMemberFirst && id <= kSheetMemberLast; }

// Reads, writes or calls one of the members above for the node (the document's root node for
// the document object).
HRESULT InvokeSheetMember(Document* doc, DomNode* node, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* error);

// How the serialised page gives the layout a <style> or <link> element: as it is written, not
// at all (its sheet is switched off), or as a <style> element of `text` for `media` (script
// changed its rules; a linked sheet's addresses are made absolute against its own).
enum class SheetForLayout { kAsWritten, kLeftOut, kOwnText };
SheetForLayout SheetLayoutOf(const DomNode* node, std::string* text, std::string* media);

// The page's sheets as they reach the elements of its drawings (inline SVG): a drawing is drawn
// from its own text, apart from the page's layout, so what the sheets say of its elements (a
// class's fill, a label's font) is handed to each element as style text. Read once for a drawing
// being written out, then asked for each element: the style rules of the sheets switched on for
// the screen that set a property drawings take, in the order of the cascade.
class DrawingStyles {
 public:
  explicit DrawingStyles(Document* doc);
  // The element's declarations from the sheets as style text: `normal` ones, which the
  // element's own style attribute overrides, and `important` ones, which override it.
  void For(const DomNode* element, std::string* normal, std::string* important) const;

 private:
  struct Entry {
    SelectorList selector;  // one selector of a rule
    int specificity = 0;
    std::string normal, important;
  };
  std::vector<Entry> entries_;  // by specificity, then in the sheets' order
};

// The element of a sheet went (with its document): the sheet's objects that live on act no more.
void SheetElementGone(StyleSheetState* sheet);

// The interfaces script sees.
extern const PageInterface kStyleSheetListInterface;
extern const PageInterface kStyleSheetInterface;
extern const PageInterface kCssStyleSheetInterface;
extern const PageInterface kCssRuleListInterface;
extern const PageInterface kCssRuleInterface;
extern const PageInterface kCssStyleRuleInterface;
extern const PageInterface kCssMediaRuleInterface;
extern const PageInterface kCssImportRuleInterface;
extern const PageInterface kCssFontFaceRuleInterface;
extern const PageInterface kCssPageRuleInterface;
extern const PageInterface kMediaListInterface;

}  // namespace platform::html
