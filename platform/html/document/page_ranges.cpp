// Ranges and the selection as a page's script makes them: document.createRange and the Range's
// boundary points as the DOM standard keeps them, the selection's methods that select
// (addRange, collapse, extend, selectAllChildren...), the page's commands (execCommand copy,
// selectAll, unselect) and the mode's own forms of the same: document.selection and the text
// ranges of the body and of text fields (createTextRange).
//
// The ranges are script of the page's own heap, written on the nodes' members; what only the
// document knows (the text as laid out between two points, its boxes, the selection drawn, the
// clipboard) is asked of one native function the script keeps to itself. A range does not
// follow the page's later changes to its nodes: its ends stay where they were set, and an
// offset past a node's end reads as its end.
//
// A web page copies to the clipboard only while it handles the user's own click, as browsers
// let a copy button work and keep pages from filling the clipboard on their own; the
// application's pages copy whenever they ask.
#include <climits>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/page_function.h"
#include "platform/html/document/field_editing.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/text_selection.h"
#include "platform/text.h"
#include "platform/user/clipboard.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// The node behind an argument (an element, text, comment or the document) of `doc`; null for
// anything else.
DomNode* NodeArg(Document* doc, DISPPARAMS* params, UINT i) {
  // The index counts arguments in the order the script writes them, so native('select', aN, aO,
  // fN, fO) has the word at 0, the nodes at 1 and 3 and the offsets at 2 and 4. COM itself keeps
  // DISPPARAMS::rgvarg last argument first; going through the helper keeps that reversal out of
  // this code.
  const VARIANT* v = NodeMemberArg(params, i);
  // Both are filled by NodeOrDocumentObjectNode and start as null, so a lookup that writes nothing
  // leaves no stray pointer to compare or return.
  Document* owner = nullptr;
  DomNode* node = nullptr;
  // The tests run left to right and each one makes the next possible: the type must be VT_DISPATCH
  // before pdispVal may be read, the pointer must be set before the lookup gets it, and owner
  // means something only once the lookup has succeeded. The last test turns away a node of another
  // document, such as one from a frame's page, because the positions asked for here are looked up
  // in doc alone.
  if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr ||
      !NodeOrDocumentObjectNode(v->pdispVal, &owner, &node) || owner != doc) {
    // A wrong argument raises no error at this point. Null goes on to the TextSelection call, so
    // the script makes its own checks (needNode, checkPoint, inPage) before it calls in, and that
    // is where the page gets its TypeError or DOM exception.
    return nullptr;
  }
  // No reference is taken on the node: the pointer is meant for use within the current call and
  // not for keeping.
  return node;
}

// Reads a script number as an offset or code in the range 0 to 2147483647. Fractions are cut off
// and values outside the range go to its nearer end: 3.7 gives 3, -5 gives 0 and 5000000000 gives
// 2147483647.
int IntArg(DISPPARAMS* params, UINT i) {
  const double v = DomArgDouble(params, i);
  // The comparison of v with itself is true only for NaN and has to come first. NaN fails both
  // range tests too, so it would otherwise reach the cast, and converting a double that doesn't
  // fit an int is undefined behaviour in C++. The two range tests guard the same cast against
  // numbers that are too small or too large.
  return v != v ? 0 : v < 0 ? 0 : v > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(v);
}

// The focused text field's selected text, when the page's focus is in one (a password field's
// never leaves it).
bool FieldSelection(Document* doc, std::string* text) {
  // The return value says whether the focus is in a text field, not whether anything is selected
  // there. With false the text is left untouched and CopiedText goes on to the page's selection;
  // with true the text counts as the answer even when it is empty.
  DomNode* field = doc->FocusedElement();
  if (field == nullptr || !FieldEditor::IsTextField(field)) return false;
  // The attribute is null on a field that doesn't write a type, and on a textarea without one, so
  // the pointer is tested before it is read below. Such a field is treated as holding plain text.
  const std::string* type = field->Attribute("type");
  // Attribute values of type are compared without regard to case in HTML, so type="PASSWORD" has
  // to be caught as well as type="password"; hence the lowering before the comparison.
  if (field->tag == "input" && type != nullptr && platform::ToLowerAscii(*type) == "password") {
    // Clearing the text and still returning true is what keeps the password in. Returning false
    // would instead make CopiedText take the page's selection while the focus is in the password
    // field.
    text->clear();
    return true;
  }
  int start = 0, end = 0;
  // The selection is handled as a pair of UTF-16 offsets, the unit script uses for selectionStart
  // and selectionEnd.
  FieldEditor::Selection(*doc, field, &start, &end);
  // The value is UTF-8, so it is converted before it is cut. In "né1" the digit is at UTF-16
  // offset 2 but at byte 3, because é takes two bytes; cutting the UTF-8 string by these offsets
  // could split a character in the middle.
  const std::u16string value = Utf8ToUtf16(Document::ControlValue(field));
  // Both ends are held to the value's length, in case the value is shorter than the offsets say. A
  // selection of 2 to 9 in a value of 5 units becomes 2 to 5 and gives 3 units. For the start this
  // also prevents an exception, since substr throws std::out_of_range when it begins past the end
  // of the string.
  start = std::min<int>(start, static_cast<int>(value.size()));
  // The test for start < end that follows gives an empty text for a bare caret. It also keeps a
  // negative difference out of substr, whose count is unsigned: -1 would be read as a huge count
  // and take everything up to the end of the value.
  end = std::min<int>(end, static_cast<int>(value.size()));
  *text = start < end ? Utf16ToUtf8(value.substr(start, end - start)) : std::string();
  return true;
}

// What "copy" takes: a text field's selection when the focus is in one, else the page's.
std::string CopiedText(Document* doc) {
  // Shared by "canCopy", "copy" and Document::SelectedText, so that all of them agree on what is
  // selected. A change to the choice made here changes all three.
  std::string text;
  // A focused field with nothing selected ends the search here with an empty text. Text selected
  // elsewhere on the page is not taken in its place.
  if (FieldSelection(doc, &text)) return text;
  return TextSelection::Text(*doc);
}

// The one native function of the ranges' script: its first argument names what is asked.
class RangeSupport : public PageFunction {
 public:
  explicit RangeSupport(std::shared_ptr<DocumentLink> link) : PageFunction(std::move(link)) {}
  // Each branch handles one word and returns, reading the arguments after the word by fixed
  // position. The words and positions are a private agreement with the calls to native(...) in
  // kRangeScript, so the two have to be changed together. The result may be null when the caller
  // wants no value, as IDispatch allows, which is why the branches that write to it directly test
  // it first.
  HRESULT Call(Document* doc, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) override {
    const std::string what = DomArgText(params, 0);
    // The script's fail() ends up here. Its callers write no return after it: checkPoint, for one,
    // would go on to return an offset it has just refused. They count on the HRESULT handed back
    // from this branch making the engine throw, so the branch must not end in S_OK.
    if (what == "fail") {
      const std::string name = DomArgText(params, 1);
      // The script passes the name and the number together, as in fail('INDEX_SIZE_ERR', 1) or
      // fail('INVALID_NODE_TYPE_ERR', 24), and nothing here checks that they belong to each other.
      // A new kind of failure needs the matching pair written in the script.
      return RaiseDomException(error, name.c_str(), IntArg(params, 2));
    }
    // The offsets come from the range's raw fields _so and _eo when the script's Held.update makes
    // the call, not from startOffset and endOffset, which are cut to the node's length. After the
    // page has shortened a text, an offset given here can therefore lie past the node's end.
    if (what == "select") {
      // The anchor comes first and the focus second, which is not always the order in the
      // document. If the user drags from offset 8 back to 3, getRangeAt builds a range from 3 to 8
      // and marks it as backward; when that range changes later, Held.update passes its end first
      // and its start second. Sorting the two points here would turn such a selection round.
      TextSelection::SelectByScript(*doc, NodeArg(doc, params, 1), IntArg(params, 2), NodeArg(doc, params, 3),
                                    IntArg(params, 4));
      // The selection has to be changed by the time this returns. Held.update reads the ends back
      // from the selection object straight afterwards and keeps them; Held.showing later compares
      // them with the current ends to tell whether the selection is still the one its range made.
      // If the change came later, the range would lose its tie to the selection.
      return S_OK;
    }
    // Selects in the page only. The script's run() has already dealt with a focused text field by
    // calling field.select(), and it answers true to the page whatever this call returns.
    if (what == "selectAll") {
      if (result != nullptr) *result = BoolVariant(TextSelection::SelectAll(*doc));
      return S_OK;
    }
    // Serves the text property of the mode's page ranges, which then turns each line break into a
    // carriage return and a line feed. Range.toString doesn't come here: it joins the data of the
    // text nodes in script, so the two can differ for the same ends, for instance where layout
    // breaks lines.
    if (what == "text") {
      // The script passes startOffset and endOffset, which are already cut to the current length
      // of their nodes: an end set at 9 in a text since shortened to 4 units arrives as 4.
      SetVariantText(result, TextSelection::TextBetween(*doc, NodeArg(doc, params, 1), IntArg(params, 2),
                                                        NodeArg(doc, params, 3), IntArg(params, 4)));
      return S_OK;
    }
    // The boxes travel as one string, which spares this side from building script arrays and
    // objects. The script's rects() splits the string on semicolons and commas and makes the
    // objects for getClientRects and getBoundingClientRect.
    if (what == "rects") {
      std::string out;
      // When there are no boxes the string stays empty. The script then makes an empty list, and
      // getBoundingClientRect answers with a box of zeros.
      for (const layout::Rect& r : TextSelection::BoxesBetween(*doc, NodeArg(doc, params, 1), IntArg(params, 2),
                                                                NodeArg(doc, params, 3), IntArg(params, 4))) {
        // The order x, y, width, height is what the script reads back by position. Two boxes could
        // give "10,20,300,16;10,36,120,16;"; from the first the script works out right as 10 + 300
        // = 310 and bottom as 20 + 16 = 36. Each box ends in a semicolon, so splitting leaves an
        // empty last piece, which the script skips.
        out += std::to_string(r.x) + "," + std::to_string(r.y) + "," + std::to_string(r.width) + "," +
               std::to_string(r.height) + ";";
      }
      SetVariantText(result, out);
      return S_OK;
    }
    // Asked by queryCommandEnabled('copy'). It looks only at whether there is text to take;
    // whether the page may copy at this moment is decided in "copy". A password field in focus
    // gives false, since its text comes back empty.
    if (what == "canCopy") {
      if (result != nullptr) *result = BoolVariant(!CopiedText(doc).empty());
      return S_OK;
    }
    // Reached in two ways: document.execCommand('copy') passes no text and means the current
    // selection, while the execCommand of a text range passes the range's own text, which need not
    // be selected at all. The rule about the user's click covers both, as it is worked out before
    // the text is chosen.
    if (what == "copy") {
      // A web page fills the clipboard only for the user's own click.
      const bool allowed = doc->Rights() != PageRights::kRemote || doc->HandlingUserClick();
      // An argument left undefined by the script is not a VT_BSTR, and that is how the two uses
      // are told apart.
      const VARIANT* given = NodeMemberArg(params, 1);
      // The type of the argument decides, not its content. An empty text range passes an empty
      // string, which is still a VT_BSTR, so the copy comes to nothing instead of falling back to
      // whatever is selected on the page.
      const std::string text = given != nullptr && given->vt == VT_BSTR ? DomArgText(params, 1) : CopiedText(doc);
      // The clipboard is written last in the chain of conditions, so neither a refused page nor an
      // empty text reaches it, and what the user had copied before stays there. True goes back to
      // the page only when the write itself reports success.
      if (result != nullptr) {
        *result = BoolVariant(allowed && !text.empty() && platform::user::WriteClipboardText(text));
      }
      // A refused or failed copy is an ordinary false for the page and not an exception, so a
      // script can test what execCommand returns and offer another way.
      return S_OK;
    }
    // A word none of the branches knows fails the call with an error code instead of quietly
    // returning nothing, so a misspelt or newly added word in the script shows up at once.
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  std::shared_ptr<DocumentLink> link_;
};

// The function runs at once and keeps its third argument as native, so its methods still reach it
// after the global name is gone. Most comparisons rest on position(): in one node the offsets
// decide, in separate branches tree order does, and for an ancestor the index of its child on the
// way to the other node is compared with the offset. Point (list, 2) against a text inside the
// list's child 1 gives 1, after, because 1 < 2; point (list, 1) gives -1. Changes to a range go
// through setEnds, which moves the selection along while held still shows that range.
constexpr char16_t kRangeScript[] = uR"js((function (w, d, native) {
  var hidden = {writable: true, configurable: true, enumerable: false};
  function define(object, name, value) { hidden.value = value; Object.defineProperty(object, name, hidden); }
  function getter(object, name, get) { Object.defineProperty(object, name, {get: get, configurable: true, enumerable: true}); }
  function fail(name, code) { native('fail', name, code); }
  function isNode(n) { return n !== null && typeof n == 'object' && typeof n.nodeType == 'number'; }
  function needNode(n) { if (!isNode(n)) throw new TypeError('Argument is not a node'); return n; }
  function isCharacters(n) { var t = n.nodeType; return t == 3 || t == 4 || t == 7 || t == 8; }
  function nodeLength(n) { return n.nodeType == 10 ? 0 : isCharacters(n) ? n.data.length : n.childNodes.length; }
  function indexOf(n) { var i = 0; for (n = n.previousSibling; n; n = n.previousSibling) ++i; return i; }
  function rootOf(n) { while (n.parentNode) n = n.parentNode; return n; }
  function chain(n) { var c = []; for (; n; n = n.parentNode) c.unshift(n); return c; }
  function offsetArg(offset) { return Number(offset) >>> 0; }
  // -1 when a comes before b in tree order (an ancestor comes before its descendants).
  function treeOrder(a, b) {
    if (a === b) return 0;
    var ca = chain(a), cb = chain(b), i = 0;
    while (i < ca.length && i < cb.length && ca[i] === cb[i]) ++i;
    if (i == ca.length) return -1;
    if (i == cb.length) return 1;
    return indexOf(ca[i]) < indexOf(cb[i]) ? -1 : 1;
  }
  // Where boundary point A is from boundary point B: -1 before, 0 equal, 1 after.
  function position(nA, oA, nB, oB) {
    if (nA === nB) return oA == oB ? 0 : oA < oB ? -1 : 1;
    if (treeOrder(nA, nB) > 0) return -position(nB, oB, nA, oA);
    var child = nB;
    while (child && child.parentNode !== nA) child = child.parentNode;
    if (child && indexOf(child) < oA) return 1;
    return -1;
  }
  function checkPoint(node, offset) {
    needNode(node);
    if (node.nodeType == 10) fail('INVALID_NODE_TYPE_ERR', 24);
    offset = offsetArg(offset);
    if (offset > nodeLength(node)) fail('INDEX_SIZE_ERR', 1);
    return offset;
  }
  function nextSkipping(n) { while (n && !n.nextSibling) n = n.parentNode; return n ? n.nextSibling : null; }
  function nextInTree(n) { return n.firstChild || nextSkipping(n); }

  // The selection's range while the selection is still where it put it (see Selection below).
  var held = null;

  function Range() {
    define(this, '_sc', d); define(this, '_so', 0); define(this, '_ec', d); define(this, '_eo', 0);
  }
  var R = Range.prototype;
  var how = ['START_TO_START', 'START_TO_END', 'END_TO_END', 'END_TO_START'];
  for (var h = 0; h < how.length; ++h) {
    Object.defineProperty(Range, how[h], {value: h, enumerable: true});
    Object.defineProperty(R, how[h], {value: h, enumerable: true});
  }
  getter(R, 'startContainer', function () { return this._sc; });
  getter(R, 'startOffset', function () { return Math.min(this._so, nodeLength(this._sc)); });
  getter(R, 'endContainer', function () { return this._ec; });
  getter(R, 'endOffset', function () { return Math.min(this._eo, nodeLength(this._ec)); });
  getter(R, 'collapsed', function () { return this._sc === this._ec && this._so == this._eo; });
  getter(R, 'commonAncestorContainer', function () {
    var ce = chain(this._ec);
    for (var n = this._sc; n; n = n.parentNode) { if (ce.indexOf(n) >= 0) return n; }
    return null;
  });
  function setEnds(r, sc, so, ec, eo) {
    // The selection follows its range only while it still shows it (not once the user or
    // the page selected anew).
    var showing = held && held.range === r && held.showing();
    r._sc = sc; r._so = so; r._ec = ec; r._eo = eo;
    if (showing) held.update();
  }
  define(R, 'setStart', function setStart(node, offset) {
    offset = checkPoint(node, offset);
    if (rootOf(node) !== rootOf(this._ec) || position(node, offset, this._ec, this._eo) > 0) setEnds(this, node, offset, node, offset);
    else setEnds(this, node, offset, this._ec, this._eo);
  });
  define(R, 'setEnd', function setEnd(node, offset) {
    offset = checkPoint(node, offset);
    if (rootOf(node) !== rootOf(this._sc) || position(node, offset, this._sc, this._so) < 0) setEnds(this, node, offset, node, offset);
    else setEnds(this, this._sc, this._so, node, offset);
  });
  function parentOf(node) { var p = needNode(node).parentNode; if (!p) fail('INVALID_NODE_TYPE_ERR', 24); return p; }
  define(R, 'setStartBefore', function setStartBefore(node) { this.setStart(parentOf(node), indexOf(node)); });
  define(R, 'setStartAfter', function setStartAfter(node) { this.setStart(parentOf(node), indexOf(node) + 1); });
  define(R, 'setEndBefore', function setEndBefore(node) { this.setEnd(parentOf(node), indexOf(node)); });
  define(R, 'setEndAfter', function setEndAfter(node) { this.setEnd(parentOf(node), indexOf(node) + 1); });
  define(R, 'collapse', function collapse(toStart) {
    if (toStart) setEnds(this, this._sc, this._so, this._sc, this._so);
    else setEnds(this, this._ec, this._eo, this._ec, this._eo);
  });
  define(R, 'selectNode', function selectNode(node) {
    var p = parentOf(node), i = indexOf(node);
    setEnds(this, p, i, p, i + 1);
  });
  define(R, 'selectNodeContents', function selectNodeContents(node) {
    if (needNode(node).nodeType == 10) fail('INVALID_NODE_TYPE_ERR', 24);
    setEnds(this, node, 0, node, nodeLength(node));
  });
  define(R, 'compareBoundaryPoints', function compareBoundaryPoints(kind, source) {
    kind = Number(kind);
    if (!(kind >= 0 && kind <= 3 && kind % 1 == 0)) fail('NOT_SUPPORTED_ERR', 9);
    if (!(source instanceof Range)) throw new TypeError('Argument is not a range');
    if (rootOf(this._sc) !== rootOf(source._sc)) fail('WRONG_DOCUMENT_ERR', 4);
    var mine = kind == 0 || kind == 3 ? [this._sc, this._so] : [this._ec, this._eo];
    var theirs = kind == 0 || kind == 1 ? [source._sc, source._so] : [source._ec, source._eo];
    return position(mine[0], mine[1], theirs[0], theirs[1]);
  });
  define(R, 'comparePoint', function comparePoint(node, offset) {
    if (rootOf(needNode(node)) !== rootOf(this._sc)) fail('WRONG_DOCUMENT_ERR', 4);
    offset = checkPoint(node, offset);
    if (position(node, offset, this._sc, this._so) < 0) return -1;
    return position(node, offset, this._ec, this._eo) > 0 ? 1 : 0;
  });
  define(R, 'isPointInRange', function isPointInRange(node, offset) {
    if (rootOf(needNode(node)) !== rootOf(this._sc)) return false;
    offset = checkPoint(node, offset);
    return position(node, offset, this._sc, this._so) >= 0 && position(node, offset, this._ec, this._eo) <= 0;
  });
  define(R, 'intersectsNode', function intersectsNode(node) {
    if (rootOf(needNode(node)) !== rootOf(this._sc)) return false;
    var p = node.parentNode;
    if (!p) return true;
    var i = indexOf(node);
    return position(p, i, this._ec, this._eo) < 0 && position(p, i + 1, this._sc, this._so) > 0;
  });
  define(R, 'cloneRange', function cloneRange() {
    var r = new Range();
    r._sc = this._sc; r._so = this._so; r._ec = this._ec; r._eo = this._eo;
    return r;
  });
  define(R, 'detach', function detach() {});
  // The data of the text between the ends, as the standard joins it (no layout involved).
  define(R, 'toString', function toString() {
    var sc = this._sc, so = this.startOffset, ec = this._ec, eo = this.endOffset;
    if (sc === ec && (sc.nodeType == 3 || sc.nodeType == 4)) return sc.data.substring(so, eo);
    var out = '';
    if (sc.nodeType == 3 || sc.nodeType == 4) out += sc.data.substring(so);
    var first = isCharacters(sc) ? nextSkipping(sc) : so < sc.childNodes.length ? sc.childNodes[so] : nextSkipping(sc);
    var stop = isCharacters(ec) ? ec : eo < ec.childNodes.length ? ec.childNodes[eo] : nextSkipping(ec);
    for (var n = first; n && n !== stop; n = nextInTree(n)) {
      if (n.nodeType == 3 || n.nodeType == 4) out += n.data;
    }
    if (ec.nodeType == 3 || ec.nodeType == 4) out += ec.data.substring(0, eo);
    return out;
  });
  function rects(r) {
    var list = [], text = native('rects', r._sc, r.startOffset, r._ec, r.endOffset).split(';');
    for (var i = 0; i < text.length; ++i) {
      if (!text[i]) continue;
      var v = text[i].split(',');
      var x = +v[0], y = +v[1], width = +v[2], height = +v[3];
      list.push({left: x, top: y, right: x + width, bottom: y + height, width: width, height: height, x: x, y: y});
    }
    return list;
  }
  define(R, 'getClientRects', function getClientRects() { return rects(this); });
  define(R, 'getBoundingClientRect', function getBoundingClientRect() {
    var list = rects(this), box = {left: 0, top: 0, right: 0, bottom: 0};
    for (var i = 0; i < list.length; ++i) {
      var b = list[i];
      if (i == 0) { box.left = b.left; box.top = b.top; box.right = b.right; box.bottom = b.bottom; continue; }
      box.left = Math.min(box.left, b.left); box.top = Math.min(box.top, b.top);
      box.right = Math.max(box.right, b.right); box.bottom = Math.max(box.bottom, b.bottom);
    }
    box.width = box.right - box.left; box.height = box.bottom - box.top; box.x = box.left; box.y = box.top;
    return box;
  });
  // The nodes wholly inside the range whose parent is not (the standard's "contained children").
  function partition(r) {
    var sc = r._sc, so = r.startOffset, ec = r._ec, eo = r.endOffset, common = r.commonAncestorContainer;
    var firstPartial = null, lastPartial = null, contained = [];
    if (!(sc === ec) && chain(ec).indexOf(sc) < 0) { firstPartial = sc; while (firstPartial.parentNode !== common) firstPartial = firstPartial.parentNode; }
    if (!(sc === ec) && chain(sc).indexOf(ec) < 0) { lastPartial = ec; while (lastPartial.parentNode !== common) lastPartial = lastPartial.parentNode; }
    for (var c = common.firstChild; c; c = c.nextSibling) {
      var p = c.parentNode, i = indexOf(c);
      if (position(p, i, sc, so) >= 0 && position(p, i + 1, ec, eo) <= 0) contained.push(c);
    }
    return {common: common, first: firstPartial, last: lastPartial, contained: contained};
  }
  function cloneOrExtract(r, extract) {
    var owner = r._sc.ownerDocument || d, fragment = owner.createDocumentFragment();
    var sc = r._sc, so = r.startOffset, ec = r._ec, eo = r.endOffset;
    if (sc === ec && so == eo) return fragment;
    if (sc === ec && isCharacters(sc)) {
      var copy = sc.cloneNode(false);
      copy.data = sc.data.substring(so, eo);
      fragment.appendChild(copy);
      if (extract) { sc.deleteData(so, eo - so); setEnds(r, sc, so, sc, so); }
      return fragment;
    }
    var parts = partition(r);
    for (var k = 0; k < parts.contained.length; ++k) {
      if (parts.contained[k].nodeType == 10) fail('HIERARCHY_REQUEST_ERR', 3);
    }
    var newNode, newOffset;
    if (extract) {
      if (chain(ec).indexOf(sc) >= 0) { newNode = sc; newOffset = so; }
      else {
        var ref = sc;
        while (ref.parentNode && chain(ec).indexOf(ref.parentNode) < 0) ref = ref.parentNode;
        newNode = ref.parentNode; newOffset = indexOf(ref) + 1;
      }
    }
    if (parts.first) {
      if (isCharacters(parts.first)) {
        var head = parts.first.cloneNode(false);
        head.data = sc.data.substring(so);
        fragment.appendChild(head);
        if (extract) sc.deleteData(so, sc.data.length - so);
      } else {
        var clone = parts.first.cloneNode(false);
        fragment.appendChild(clone);
        var sub = new Range();
        sub._sc = sc; sub._so = so; sub._ec = parts.first; sub._eo = nodeLength(parts.first);
        clone.appendChild(cloneOrExtract(sub, extract));
      }
    }
    for (var m = 0; m < parts.contained.length; ++m) {
      fragment.appendChild(extract ? parts.contained[m] : parts.contained[m].cloneNode(true));
    }
    if (parts.last) {
      if (isCharacters(parts.last)) {
        var tail = parts.last.cloneNode(false);
        tail.data = ec.data.substring(0, eo);
        fragment.appendChild(tail);
        if (extract) ec.deleteData(0, eo);
      } else {
        var clone2 = parts.last.cloneNode(false);
        fragment.appendChild(clone2);
        var sub2 = new Range();
        sub2._sc = parts.last; sub2._so = 0; sub2._ec = ec; sub2._eo = eo;
        clone2.appendChild(cloneOrExtract(sub2, extract));
      }
    }
    if (extract) setEnds(r, newNode, newOffset, newNode, newOffset);
    return fragment;
  }
  define(R, 'cloneContents', function cloneContents() { return cloneOrExtract(this, false); });
  define(R, 'extractContents', function extractContents() { return cloneOrExtract(this, true); });
  define(R, 'deleteContents', function deleteContents() { cloneOrExtract(this, true); });
  define(R, 'insertNode', function insertNode(node) {
    needNode(node);
    var sc = this._sc, so = this.startOffset;
    if (sc.nodeType == 7 || sc.nodeType == 8 || ((sc.nodeType == 3 || sc.nodeType == 4) && !sc.parentNode) || node === sc) {
      fail('HIERARCHY_REQUEST_ERR', 3);
    }
    var ref = isCharacters(sc) ? sc : sc.childNodes[so] || null;
    var parent = ref ? ref.parentNode : sc;
    if (sc.nodeType == 3) ref = sc.splitText(so);
    if (node === ref) ref = ref.nextSibling;
    if (node.parentNode) node.parentNode.removeChild(node);
    var at = ref ? indexOf(ref) : parent.childNodes.length;
    var added = node.nodeType == 11 ? node.childNodes.length : 1;
    parent.insertBefore(node, ref);
    if (this.collapsed) setEnds(this, this._sc, this._so, parent, at + added);
    else if (this._ec === parent && this._eo >= at) setEnds(this, this._sc, this._so, parent, this._eo + added);
  });
  define(R, 'surroundContents', function surroundContents(parent) {
    needNode(parent);
    var parts = partition(this);
    if ((parts.first && !isCharacters(parts.first)) || (parts.last && !isCharacters(parts.last))) fail('INVALID_STATE_ERR', 11);
    var t = parent.nodeType;
    if (t == 9 || t == 10 || t == 11) fail('INVALID_NODE_TYPE_ERR', 24);
    var fragment = this.extractContents();
    while (parent.firstChild) parent.removeChild(parent.firstChild);
    this.insertNode(parent);
    parent.appendChild(fragment);
    this.selectNode(parent);
  });
  define(Range, 'toString', function () { return 'function Range() { [native code] }'; });
  Object.defineProperty(R, 'constructor', {value: Range, writable: true, configurable: true});
  if (typeof Symbol == 'function' && Symbol.toStringTag) Object.defineProperty(R, Symbol.toStringTag, {value: 'Range', configurable: true});
  define(w, 'Range', Range);
  var D = w.Document.prototype;
  define(D, 'createRange', function createRange() { return new Range(); });

  // ---- the selection ----
  var S = w.Selection.prototype, sel = w.getSelection();
  function select(aN, aO, fN, fO) { native('select', aN, aO, fN, fO); }
  function inPage(node) { return rootOf(node) === d; }
  // The selection's ends now: [anchorNode, anchorOffset, focusNode, focusOffset], or null.
  function ends() { var n = sel.anchorNode; return n ? [n, sel.anchorOffset, sel.focusNode, sel.focusOffset] : null; }
  function sameEnds(a, b) { return a && b && a[0] === b[0] && a[1] == b[1] && a[2] === b[2] && a[3] == b[3]; }
  // The range the selection shows stays the selection's while the selection is where it put
  // it: changing the range moves the selection, and getRangeAt gives the same range back.
  function Held(range, backward, shown) { this.range = range; this.backward = backward; this.ends = shown; }
  Held.prototype.update = function () {
    var r = this.range;
    if (this.backward) select(r._ec, r._eo, r._sc, r._so); else select(r._sc, r._so, r._ec, r._eo);
    this.ends = ends();
  };
  Held.prototype.showing = function () { return sameEnds(this.ends, ends()); };
  function hold(range, backward) {
    held = new Held(range, backward, null);
    held.update();
  }
  function heldRange() { return held && held.showing() ? held.range : null; }
  define(S, 'addRange', function addRange(range) {
    if (!(range instanceof Range)) throw new TypeError('Argument is not a range');
    if (sel.rangeCount > 0 || !inPage(range._sc)) return;
    hold(range, false);
  });
  define(S, 'getRangeAt', function getRangeAt(index) {
    var e = ends();
    if (!e || Number(index) != 0) fail('INDEX_SIZE_ERR', 1);
    var kept = heldRange();
    if (kept) return kept;
    var r = new Range(), backward = position(e[2], e[3], e[0], e[1]) < 0;
    if (backward) { r._sc = e[2]; r._so = e[3]; r._ec = e[0]; r._eo = e[1]; }
    else { r._sc = e[0]; r._so = e[1]; r._ec = e[2]; r._eo = e[3]; }
    held = new Held(r, backward, e);
    return r;
  });
  var clearAll = S.removeAllRanges;
  define(S, 'removeAllRanges', function removeAllRanges() { held = null; clearAll.call(this); });
  define(S, 'empty', function empty() { held = null; clearAll.call(this); });
  define(S, 'removeRange', function removeRange(range) {
    if (!(range instanceof Range)) throw new TypeError('Argument is not a range');
    if (heldRange() !== range && !(ends() && range === this.getRangeAt(0))) fail('NOT_FOUND_ERR', 8);
    held = null;
    clearAll.call(this);
  });
  function collapseTo(node, offset) {
    if (node === null || node === undefined) { held = null; clearAll.call(sel); return; }
    offset = checkPoint(node, offset);
    if (!inPage(node)) return;
    held = null;
    select(node, offset, node, offset);
  }
  define(S, 'collapse', function collapse(node, offset) { collapseTo(node, offset === undefined ? 0 : offset); });
  define(S, 'setPosition', function setPosition(node, offset) { collapseTo(node, offset === undefined ? 0 : offset); });
  define(S, 'collapseToStart', function collapseToStart() {
    if (!ends()) fail('INVALID_STATE_ERR', 11);
    var r = this.getRangeAt(0);
    collapseTo(r._sc, r._so);
  });
  define(S, 'collapseToEnd', function collapseToEnd() {
    if (!ends()) fail('INVALID_STATE_ERR', 11);
    var r = this.getRangeAt(0);
    collapseTo(r._ec, r._eo);
  });
  define(S, 'extend', function extend(node, offset) {
    var e = ends();
    if (!e) fail('INVALID_STATE_ERR', 11);
    offset = checkPoint(node, offset === undefined ? 0 : offset);
    if (!inPage(node)) return;
    held = null;
    select(e[0], e[1], node, offset);
  });
  define(S, 'setBaseAndExtent', function setBaseAndExtent(anchorNode, anchorOffset, focusNode, focusOffset) {
    anchorOffset = checkPoint(anchorNode, anchorOffset);
    focusOffset = checkPoint(focusNode, focusOffset);
    if (!inPage(anchorNode) || !inPage(focusNode)) return;
    held = null;
    select(anchorNode, anchorOffset, focusNode, focusOffset);
  });
  define(S, 'selectAllChildren', function selectAllChildren(node) {
    if (needNode(node).nodeType == 10) fail('INVALID_NODE_TYPE_ERR', 24);
    if (!inPage(node)) return;
    held = null;
    select(node, 0, node, node.childNodes.length);
  });
  define(S, 'containsNode', function containsNode(node, allowPartial) {
    var e = ends();
    if (!e || !isNode(node) || !inPage(node)) return false;
    var r = this.getRangeAt(0), length = nodeLength(node);
    if (allowPartial) return position(r._sc, r._so, node, length) <= 0 && position(r._ec, r._eo, node, 0) >= 0;
    return position(r._sc, r._so, node, 0) <= 0 && position(r._ec, r._eo, node, length) >= 0;
  });
  define(S, 'deleteFromDocument', function deleteFromDocument() {
    if (ends()) this.getRangeAt(0).deleteContents();
  });

  // ---- the page's commands ----
  function textField(n) {
    if (!n || n.nodeType != 1) return false;
    var tag = n.tagName.toLowerCase(), type = String(n.type || 'text').toLowerCase();
    return tag == 'textarea' || (tag == 'input' && /^(text|password|search|email|url|tel|number)$/.test(type));
  }
  function commandName(name) { return String(name).toLowerCase(); }
  var commands = {copy: true, selectall: true, unselect: true};
  function run(name, text) {
    switch (commandName(name)) {
      case 'copy': return native('copy', text);
      case 'selectall':
        var field = d.activeElement;
        if (textField(field)) { field.select(); return true; }
        native('selectAll');
        return true;
      case 'unselect':
        held = null;
        clearAll.call(sel);
        return true;
    }
    return false;
  }
  define(D, 'execCommand', function execCommand(name) { return run(name); });
  define(D, 'queryCommandSupported', function queryCommandSupported(name) { return commands[commandName(name)] === true; });
  define(D, 'queryCommandEnabled', function queryCommandEnabled(name) {
    name = commandName(name);
    return name == 'copy' ? native('canCopy') : commands[name] === true;
  });
  define(D, 'queryCommandState', function queryCommandState() { return false; });
  define(D, 'queryCommandIndeterm', function queryCommandIndeterm() { return false; });
  define(D, 'queryCommandValue', function queryCommandValue() { return ''; });

  // ---- the mode's text ranges ----
  // A text field's range: UTF-16 offsets into its value.
  function FieldRange(field, start, end) { this._field = field; this._start = start; this._end = end; }
  // A range of the page's text: a Range.
  function TextRange(range) { this._range = range; }
  function unitCount(unit, count) {
    unit = String(unit).toLowerCase();
    count = count === undefined ? 1 : Math.floor(Number(count)) || 0;
    return unit == 'character' ? count : unit == 'textedit' ? (count < 0 ? -Infinity : Infinity) : 0;
  }
  function clampTo(v, most) { return v < 0 ? 0 : v > most ? most : v; }
  var F = FieldRange.prototype;
  Object.defineProperty(F, 'text', {configurable: true, enumerable: true,
    get: function () { return String(this._field.value).substring(this._start, this._end); },
    set: function (text) {
      var v = String(this._field.value);
      text = String(text);
      this._field.value = v.substring(0, this._start) + text + v.substring(this._end);
      this._end = this._start + text.length;
    }});
  getter(F, 'htmlText', function () { return this.text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'); });
  define(F, 'collapse', function collapse(toStart) {
    if (toStart === undefined || toStart) this._end = this._start; else this._start = this._end;
  });
  define(F, 'move', function move(unit, count) {
    var length = String(this._field.value).length, by = unitCount(unit, count);
    var from = by < 0 ? this._start : this._end, to = clampTo(from + by, length);
    this._start = this._end = to;
    return to - from;
  });
  define(F, 'moveStart', function moveStart(unit, count) {
    var length = String(this._field.value).length, from = this._start;
    this._start = clampTo(from + unitCount(unit, count), length);
    if (this._start > this._end) this._end = this._start;
    return this._start - from;
  });
  define(F, 'moveEnd', function moveEnd(unit, count) {
    var length = String(this._field.value).length, from = this._end;
    this._end = clampTo(from + unitCount(unit, count), length);
    if (this._end < this._start) this._start = this._end;
    return this._end - from;
  });
  define(F, 'select', function select() {
    if (d.activeElement !== this._field) this._field.focus();
    this._field.setSelectionRange(this._start, this._end);
  });
  define(F, 'parentElement', function parentElement() { return this._field; });
  define(F, 'duplicate', function duplicate() { return new FieldRange(this._field, this._start, this._end); });
  function fieldEnd(r, which) { which = String(which).toLowerCase(); return which == 'start' ? r._start : r._end; }
  function endPoints(how) {
    var m = /^(start|end)to(start|end)$/i.exec(String(how));
    if (!m) throw new TypeError('Invalid argument');
    return m;
  }
  define(F, 'compareEndPoints', function compareEndPoints(how, other) {
    var m = endPoints(how), a = fieldEnd(this, m[1]), b = other instanceof FieldRange ? fieldEnd(other, m[2]) : 0;
    return a < b ? -1 : a > b ? 1 : 0;
  });
  define(F, 'setEndPoint', function setEndPoint(how, other) {
    var m = endPoints(how), at = other instanceof FieldRange ? fieldEnd(other, m[2]) : 0;
    if (m[1].toLowerCase() == 'start') { this._start = at; if (this._end < at) this._end = at; }
    else { this._end = at; if (this._start > at) this._start = at; }
  });
  define(F, 'isEqual', function isEqual(other) {
    return other instanceof FieldRange && other._field === this._field && other._start == this._start && other._end == this._end;
  });
  define(F, 'inRange', function inRange(other) {
    return other instanceof FieldRange && other._field === this._field && other._start >= this._start && other._end <= this._end;
  });
  // A password field's text never leaves it.
  function copiesOut(field) { return String(field.type).toLowerCase() != 'password'; }
  define(F, 'execCommand', function execCommand(name) {
    return commandName(name) == 'copy' && copiesOut(this._field) ? native('copy', this.text) : false;
  });
  define(F, 'queryCommandEnabled', function queryCommandEnabled(name) {
    return commandName(name) == 'copy' && copiesOut(this._field) && this._start < this._end;
  });
  define(F, 'scrollIntoView', function scrollIntoView() {});
  // A bookmark is the range's place written out: another range of the field moves there.
  define(F, 'getBookmark', function getBookmark() { return 'field:' + this._start + ':' + this._end; });
  define(F, 'moveToBookmark', function moveToBookmark(mark) {
    var m = /^field:(\d+):(\d+)$/.exec(String(mark));
    if (!m) return false;
    var length = String(this._field.value).length;
    this._start = Math.min(+m[1], length);
    this._end = Math.max(this._start, Math.min(+m[2], length));
    return true;
  });

  var T = TextRange.prototype;
  getter(T, 'text', function () {
    var r = this._range;
    return native('text', r._sc, r.startOffset, r._ec, r.endOffset).replace(/\r?\n/g, '\r\n');
  });
  getter(T, 'htmlText', function () { return this.text.replace(/&/g, '&amp;').replace(/</g, '&lt;').replace(/>/g, '&gt;'); });
  define(T, 'collapse', function collapse(toStart) { this._range.collapse(toStart === undefined || !!toStart); });
  define(T, 'moveToElementText', function moveToElementText(element) { this._range.selectNodeContents(element); });
  define(T, 'select', function select() {
    var r = this._range;
    held = null;
    clearAll.call(sel);
    hold(r.cloneRange(), false);
  });
  define(T, 'parentElement', function parentElement() {
    var n = this._range.commonAncestorContainer;
    while (n && n.nodeType != 1) n = n.parentNode;
    return n;
  });
  define(T, 'duplicate', function duplicate() { return new TextRange(this._range.cloneRange()); });
  // Moves an end by characters of the page's text nodes.
  function moveBy(node, offset, count) {
    var moved = 0;
    while (count > 0) {
      if (isCharacters(node) && node.nodeType != 8 && offset < node.data.length) {
        var step = Math.min(count, node.data.length - offset);
        offset += step; count -= step; moved += step;
        continue;
      }
      var next = isCharacters(node) ? nextSkipping(node) : offset < node.childNodes.length ? node.childNodes[offset] : nextSkipping(node);
      while (next && next.nodeType != 3) next = nextInTree(next);
      if (!next) break;
      node = next; offset = 0;
    }
    while (count < 0) {
      if (node.nodeType == 3 && offset > 0) {
        var back = Math.min(-count, offset);
        offset -= back; count += back; moved -= back;
        continue;
      }
      var previous = null, walk = d;
      for (var n = nextInTree(walk); n; n = nextInTree(n)) {
        if (n === node || (!isCharacters(node) && position(n, 0, node, offset) >= 0)) break;
        if (n.nodeType == 3) previous = n;
      }
      if (!previous) break;
      node = previous; offset = previous.data.length;
    }
    return [node, offset, moved];
  }
  function moveEnd(r, start, unit, count) {
    var by = unitCount(unit, count);
    if (by == Infinity || by == -Infinity) {
      var body = d.body || d.documentElement, edge = by > 0 ? [body, body.childNodes.length] : [body, 0];
      if (start) r.setStart(edge[0], edge[1]); else r.setEnd(edge[0], edge[1]);
      return by > 0 ? 1 : -1;
    }
    var m = start ? moveBy(r._sc, r._so, by) : moveBy(r._ec, r._eo, by);
    if (start) r.setStart(m[0], m[1]); else r.setEnd(m[0], m[1]);
    return m[2];
  }
  define(T, 'moveStart', function moveStart(unit, count) { return moveEnd(this._range, true, unit, count); });
  define(T, 'moveEnd', function moveEnd_(unit, count) { return moveEnd(this._range, false, unit, count); });
  define(T, 'move', function move(unit, count) {
    var by = unitCount(unit, count);
    this._range.collapse(by < 0);
    var moved = moveEnd(this._range, by < 0, unit, count);
    this._range.collapse(by < 0);
    return moved;
  });
  function rangeEnd(r, which) { return String(which).toLowerCase() == 'start' ? [r._sc, r._so] : [r._ec, r._eo]; }
  define(T, 'compareEndPoints', function compareEndPoints(how, other) {
    var m = endPoints(how);
    if (!(other instanceof TextRange)) throw new TypeError('Invalid argument');
    var a = rangeEnd(this._range, m[1]), b = rangeEnd(other._range, m[2]);
    return position(a[0], a[1], b[0], b[1]);
  });
  define(T, 'setEndPoint', function setEndPoint(how, other) {
    var m = endPoints(how);
    if (!(other instanceof TextRange)) throw new TypeError('Invalid argument');
    var at = rangeEnd(other._range, m[2]);
    if (m[1].toLowerCase() == 'start') this._range.setStart(at[0], at[1]); else this._range.setEnd(at[0], at[1]);
  });
  define(T, 'isEqual', function isEqual(other) {
    return other instanceof TextRange && this._range.compareBoundaryPoints(0, other._range) == 0 &&
           this._range.compareBoundaryPoints(2, other._range) == 0;
  });
  define(T, 'inRange', function inRange(other) {
    return other instanceof TextRange && this._range.compareBoundaryPoints(0, other._range) <= 0 &&
           this._range.compareBoundaryPoints(2, other._range) >= 0;
  });
  define(T, 'execCommand', function execCommand(name) {
    return commandName(name) == 'copy' ? native('copy', this.text) : false;
  });
  define(T, 'queryCommandEnabled', function queryCommandEnabled(name) { return commandName(name) == 'copy' && !this._range.collapsed; });
  define(T, 'getBoundingClientRect', function getBoundingClientRect() { return this._range.getBoundingClientRect(); });
  define(T, 'getClientRects', function getClientRects() { return this._range.getClientRects(); });
  define(T, 'scrollIntoView', function scrollIntoView() {});
  // The page's bookmarks stand for ranges kept here, which a bookmark moves a range to.
  var bookmarks = [];
  define(T, 'getBookmark', function getBookmark() { bookmarks.push(this._range.cloneRange()); return 'text:' + (bookmarks.length - 1); });
  define(T, 'moveToBookmark', function moveToBookmark(mark) {
    var m = /^text:(\d+)$/.exec(String(mark)), kept = m ? bookmarks[+m[1]] : null;
    if (!kept) return false;
    this._range = kept.cloneRange();
    return true;
  });

  function fieldRange(field) { return new FieldRange(field, 0, String(field.value).length); }
  define(w.HTMLInputElement.prototype, 'createTextRange', function createTextRange() { return fieldRange(this); });
  define(w.HTMLTextAreaElement.prototype, 'createTextRange', function createTextRange() { return fieldRange(this); });
  define(w.HTMLBodyElement.prototype, 'createTextRange', function createTextRange() {
    var r = new Range();
    r.selectNodeContents(this);
    return new TextRange(r);
  });

  // document.selection: the focused text field's selection, else the page's.
  function SelectionObject() {}
  var O = SelectionObject.prototype;
  getter(O, 'type', function () {
    var field = d.activeElement;
    if (textField(field)) return field.selectionStart < field.selectionEnd ? 'Text' : 'None';
    return sel.rangeCount > 0 && !sel.isCollapsed ? 'Text' : 'None';
  });
  getter(O, 'typeDetail', function () { return 'undefined'; });
  define(O, 'createRange', function createRange() {
    var field = d.activeElement;
    if (textField(field)) return new FieldRange(field, field.selectionStart, field.selectionEnd);
    if (sel.rangeCount > 0) return new TextRange(sel.getRangeAt(0).cloneRange());
    var r = new Range(), body = d.body || d.documentElement;
    if (body) r.setStart(body, 0);
    return new TextRange(r);
  });
  define(O, 'empty', function empty() {
    var field = d.activeElement;
    if (textField(field)) field.setSelectionRange(field.selectionEnd, field.selectionEnd);
    held = null;
    clearAll.call(sel);
  });
  define(O, 'clear', function clear() {
    var field = d.activeElement;
    if (textField(field)) {
      var v = String(field.value), at = field.selectionStart;
      field.value = v.substring(0, at) + v.substring(field.selectionEnd);
      field.setSelectionRange(at, at);
      return;
    }
    if (sel.rangeCount > 0) sel.getRangeAt(0).deleteContents();
  });
  var selectionObject = new SelectionObject();
  getter(D, 'selection', function () { return selectionObject; });
})(window, document, __vyrRangeSupport))js";

}  // namespace

// Gives the text without touching the clipboard, and so without the test of rights and of the
// user's click that "copy" makes. It is empty when nothing is selected and when the focus is in a
// password field.
std::string Document::SelectedText() { return CopiedText(this); }

// Makes the same choice as the script's 'selectall' command: a focused text field has only its own
// text selected, and the page is selected only when no such field has the focus.
void Document::SelectAllText() {
  if (focused_ != nullptr && FieldEditor::IsTextField(focused_)) {
    // INT_MAX stands for an end beyond any value's length, which saves measuring the text in
    // UTF-16 units first. FieldSelection cuts both ends to the value's size when it reads them, so
    // an end this large does no harm there.
    FieldEditor::Select(*this, focused_, 0, INT_MAX);
    // Returning here leaves the page's own selection alone while the field's text is selected.
    return;
  }
  TextSelection::SelectAll(*this);
}

// Gives the document its ranges in three steps: it lends the native function to the script under a
// global name, runs the script, which keeps the function in its closure, and takes the name away
// again. The script builds on window.Document, Selection, getSelection and the input, textarea and
// body element classes, so these have to be in place before this is called.
void InstallRanges(Document* doc) {
  ScriptEngine* engine = doc->Engine();
  // Without a script engine there is no page script to use ranges. SelectedText and SelectAllText
  // go on working, since they don't pass through the script.
  if (engine == nullptr) return;
  // The object is given the document's link and not a bare pointer to the document; Call receives
  // the document as an argument each time. The smart pointer keeps the object alive until the end
  // of this function, through both uses of v below.
  ComPtr<IDispatch> support = ComPtr<IDispatch>::Adopt(new RangeSupport(doc->Link()));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  // The variant only borrows the pointer from support: no reference is added for it. That is why v
  // is never passed to VariantClear, which would release a reference it doesn't own.
  v.pdispVal = support.Get();
  // The name has to exist before the script runs, because the script's last line reads it as the
  // argument for native. It must be spelt the same here, in that line and in the two steps that
  // remove it.
  engine->SetGlobal(u"__vyrRangeSupport", v);
  VARIANT ignored;
  VariantInit(&ignored);
  // This run replaces removeAllRanges on the selection's prototype after saving the earlier one as
  // clearAll, which the new methods call to do the clearing. The built-in method therefore has to
  // be there already when the script starts.
  engine->ExecScript(kRangeScript, u"", &ignored);
  // Clearing releases whatever the run returned and leaves the variant empty, so it can take the
  // result of the second ExecScript below.
  VariantClear(&ignored);
  // Only the ranges' script keeps it.
  VariantInit(&v);
  // The variant is empty by now, and script sees an empty variant as undefined. Overwriting the
  // value first means the name no longer leads to the function, whatever becomes of the delete
  // that follows. The script's own native is a separate variable and still holds it.
  engine->SetGlobal(u"__vyrRangeSupport", v);
  // Removes the name as well as its value, so that a page listing the members of window doesn't
  // come across a leftover undefined entry.
  engine->ExecScript(u"delete window.__vyrRangeSupport", u"", &ignored);
  VariantClear(&ignored);
}

}  // namespace platform::html
