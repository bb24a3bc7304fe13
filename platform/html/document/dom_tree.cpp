// The node tree as pages walk and change it (parentNode, childNodes, siblings, insertBefore,
// removeChild, textContent...), and the element queries (by class, by name, by selector).
// Nodes are never freed while their document lives, so a node taken out of the tree stays a
// valid object that can be put back; a change that would make a node its own ancestor is
// refused with HIERARCHY_REQUEST_ERR.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <functional>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/selectors.h"
#include "platform/html/document/svg_markup.h"
#include "platform/bstr.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

// Arguments arrive last first.
const VARIANT* NodeMemberArg(DISPPARAMS* p, UINT i) {
  // Null means the argument was not passed, which callers keep apart from a passed null or
  // undefined. The pointer leads into the caller's own arguments, so it must not be cleared or
  // kept after the call.
  if (p == nullptr || i >= p->cArgs) return nullptr;
  // With three arguments, i = 0 reads rgvarg[2] and i = 2 reads rgvarg[0]. The loop below then
  // follows by-reference variants down to the value itself, so callers can test vt directly.
  const VARIANT* v = &p->rgvarg[p->cArgs - 1 - i];
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  return v;
}

// A missing argument, or one that will not convert to a boolean, counts as false. That is why
// cloneNode() without an argument makes a shallow copy.
bool NodeMemberArgTrue(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr) return false;
  // The conversion goes into a local variant, so the script's own argument keeps its type and
  // value.
  VARIANT b;
  VariantInit(&b);
  bool yes = SUCCEEDED(VariantChangeType(&b, v, 0, VT_BOOL)) && b.boolVal != 0;
  VariantClear(&b);
  return yes;
}

// Gives an empty string for a missing argument or a failed conversion, unlike ArgText, which gives
// "undefined" for a missing one. A string argument is read directly and needs no temporary
// variant.
std::u16string NodeMemberArgWide(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr) return {};
  if (v->vt == VT_BSTR) return BstrToU16(v->bstrVal);
  VARIANT text;
  VariantInit(&text);
  std::u16string out;
  if (SUCCEEDED(VariantChangeType(&text, v, 0, VT_BSTR))) out = BstrToU16(text.bstrVal);
  VariantClear(&text);
  return out;
}

namespace {

// A missing or undefined argument turns into the word "undefined", as script does when it makes a
// string of it: createTextNode() gives a node with that text. Callers that want an empty string
// instead must test the variant themselves, as textContent does.
std::string ArgText(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr || v->vt == VT_EMPTY) return "undefined";
  return VariantText(*v);
}


// The node behind a node object passed by script, of any document; null for anything else.
DomNode* AnyArgNode(DISPPARAMS* p, UINT i) {
  // The type has to be checked before pdispVal is read, because the variant is a union and that
  // field means nothing for other types.
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return nullptr;
  Document* owner = nullptr;
  DomNode* node = nullptr;
  return ElementObjectNode(v->pdispVal, &owner, &node) ? node : nullptr;
}

// The node compared with: any node object, or a document (its top node).
const DomNode* ComparedArgNode(DISPPARAMS* p, UINT i) {
  // Differs from AnyArgNode only in the lookup, which takes document objects too. The result is
  // const because these nodes are compared and never moved.
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return nullptr;
  Document* owner = nullptr;
  DomNode* node = nullptr;
  return NodeOrDocumentObjectNode(v->pdispVal, &owner, &node) ? node : nullptr;
}

// The node behind a node object of this document passed by script; null for anything else.
DomNode* ArgNode(Document* doc, DISPPARAMS* p, UINT i) {
  // A node of another document is treated like no node at all, so contains() answers false for it
  // and removeChild() reports it as not found.
  DomNode* node = AnyArgNode(p, i);
  return node != nullptr && node->owner == doc ? node : nullptr;
}

// A node to put into this document: one of a document this page's script made
// (createHTMLDocument) comes into this one first, as the mode's browser adopts it.
DomNode* ArgNodeToInsert(Document* doc, DISPPARAMS* p, UINT i) {
  // The node that AdoptNode returns is the one to use from here on. A node of a document that
  // shares no script with this one gives null, and RaiseBadNodeArgument then works out which
  // exception fits.
  DomNode* node = AnyArgNode(p, i);
  if (node != nullptr && node->owner != doc && doc->SharesScriptWith(node->owner)) return doc->AdoptNode(node);
  return node != nullptr && node->owner == doc ? node : nullptr;
}

// The nodes from the document (or the top of a detached tree) down to `n`.
std::vector<const DomNode*> PathFromTop(const DomNode* n) {
  // The walk follows parent links upwards and is then turned round, so index 0 is the top and two
  // paths can be compared index by index. The path includes `n` itself, so it is never empty for a
  // real node; DocumentPosition relies on this when it calls front().
  std::vector<const DomNode*> path;
  for (; n != nullptr; n = n->parent) path.push_back(n);
  std::reverse(path.begin(), path.end());
  return path;
}

// compareDocumentPosition: where `other` is seen from `node`.
int DocumentPosition(const DomNode* node, const DomNode* other) {
  // The values are bits that get combined: an ancestor gives 8 + 2 = 10, a descendant 16 + 4 = 20,
  // and a node in a separate tree 1 + 32 plus either 2 or 4.
  constexpr int kDisconnected = 1, kPreceding = 2, kFollowing = 4, kContains = 8, kContainedBy = 16,
                kImplementationSpecific = 32;
  if (node == other) return 0;
  const std::vector<const DomNode*> a = PathFromTop(node), b = PathFromTop(other);
  // Different tops mean that the nodes share no tree. The order then comes from the addresses
  // through std::less, which gives a consistent order even for unrelated pointers, where a plain <
  // does not promise one.
  if (a.front() != b.front()) {
    // Apart from each other: any order, but always the same one.
    return kDisconnected | kImplementationSpecific | (std::less<const DomNode*>()(other, node) ? kPreceding : kFollowing);
  }
  // Counts the leading nodes that both paths share. It ends at 1 or more because the tops are
  // equal, so common - 1 below is a valid index. For the paths [doc, html, body, p] and [doc,
  // html, body] it ends at 3, the whole second path, so `other` is an ancestor.
  size_t common = 0;
  while (common < a.size() && common < b.size() && a[common] == b[common]) ++common;
  if (common == b.size()) return kContains | kPreceding;    // `other` is an ancestor
  if (common == a.size()) return kContainedBy | kFollowing;  // `other` is a descendant
  // The children of the last shared ancestor that lead to each: their order decides.
  const auto& kids = a[common - 1]->children;
  // Neither path ends at the shared ancestor here, so a[common] and b[common] both exist and
  // differ. With children [head, body], a node inside body and `other` inside head, theirs is 0
  // and mine is 1, which gives kPreceding.
  const auto mine = std::find(kids.begin(), kids.end(), a[common]);
  const auto theirs = std::find(kids.begin(), kids.end(), b[common]);
  return theirs < mine ? kPreceding : kFollowing;
}

// Compares two whole subtrees by content, not identity. Children must match in order, while
// attributes are looked up by name, so their order does not matter. The attribute counts are
// compared first because the loop only goes through those of `a` and would not notice an extra one
// on `b`.
bool EqualNodes(const DomNode* a, const DomNode* b) {
  if (a->kind != b->kind || a->tag != b->tag || a->text != b->text || a->children.size() != b->children.size()) {
    return false;
  }
  if (a->attributes.size() != b->attributes.size()) return false;
  for (const auto& [name, value] : a->attributes) {
    const std::string* other = b->Attribute(name);
    if (other == nullptr || *other != value) return false;
  }
  for (size_t i = 0; i < a->children.size(); ++i) {
    if (!EqualNodes(a->children[i], b->children[i])) return false;
  }
  return true;
}

// Adjacent text nodes under `node` become one, and empty ones go.
void Normalize(Document* doc, DomNode* node) {
  // Collects the children that stay and swaps the list in at the end, so the loop never changes
  // the vector it walks. The children ["a", "", "b", br, "c"] become ["ab", br, "c"]: the empty
  // node is skipped before neighbours are compared, so it does not keep "a" and "b" apart. A
  // comment or an element between two texts does.
  std::vector<DomNode*> kept;
  for (DomNode* c : node->children) {
    if (c->kind == DomNode::kText) {
      if (c->text.empty()) {
        // A dropped node loses its parent, so script that still holds it sees a detached node.
        c->parent = nullptr;
        continue;
      }
      if (!kept.empty() && kept.back()->kind == DomNode::kText) {
        kept.back()->text += c->text;
        c->parent = nullptr;
        continue;
      }
    } else if (c->kind == DomNode::kElement) {
      Normalize(doc, c);
    }
    kept.push_back(c);
  }
  // Each dropped or merged node makes the list shorter by one, so equal sizes mean that nothing
  // changed at this level and no change is reported. Deeper levels report their own changes in
  // their own calls.
  if (kept.size() != node->children.size()) {
    node->children = std::move(kept);
    doc->TreeChanged();
  }
}

// A text offset argument in UTF-16 units; -1 for a negative one.
long OffsetArg(DISPPARAMS* p, UINT i) {
  const double d = DomArgDouble(p, i);
  // Only NaN differs from itself, so an argument that is not a number counts as offset 0.
  if (d != d) return 0;
  // The range is limited before the cast, because casting a double that does not fit into a long
  // is undefined. So 3.9 becomes 3 and 1e12 becomes 2147483647, which callers then compare with
  // the text's length.
  return d < 0 ? -1 : d > 2147483647.0 ? 2147483647L : static_cast<long>(d);
}

// Whether argument `i` is a node of another document (a frame's page, say).
bool ArgNodeOfOtherDocument(Document* doc, DISPPARAMS* p, UINT i) {
  // Used only to choose between two exceptions, once the argument has already been found unusable.
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return false;
  Document* owner = nullptr;
  DomNode* node = nullptr;
  return ElementObjectNode(v->pdispVal, &owner, &node) && owner != doc;
}

// The DOM exception for a node argument that cannot be put into the tree: one of another
// document, or anything that is no node.
HRESULT RaiseBadNodeArgument(Document* doc, DISPPARAMS* p, UINT i, EXCEPINFO* error) {
  if (ArgNodeOfOtherDocument(doc, p, i)) return RaiseDomException(error, "WRONG_DOCUMENT_ERR", 4);
  return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
}

// `out` is null when the caller wants no result. Clearing it first releases any string or object
// it still holds, so it must arrive as an initialised variant. SetBool and SetNull follow the same
// pattern.
void SetNumber(VARIANT* out, int value) {
  if (out == nullptr) return;
  VariantClear(out);
  out->vt = VT_I4;
  out->lVal = value;
}

void SetBool(VARIANT* out, bool value) {
  if (out == nullptr) return;
  VariantClear(out);
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetNull(VARIANT* out) {
  if (out == nullptr) return;
  VariantClear(out);
  out->vt = VT_NULL;
}

// The kind alone is not enough: a fragment is made as an element and then given kFragmentTag, so
// it and the document's top node are ruled out by tag. Null is accepted and gives false.
bool IsElementNode(const DomNode* n) {
  return n != nullptr && n->kind == DomNode::kElement && n->tag != "#document" && n->tag != kFragmentTag;
}

// `step` is 1 or -1. With children [p, text, div], going forward from p with elementsOnly skips
// the text and returns div. The index is a signed int because a backward walk ends at -1.
DomNode* Sibling(DomNode* n, int step, bool elementsOnly) {
  if (n->parent == nullptr) return nullptr;
  auto& kids = n->parent->children;
  auto at = std::find(kids.begin(), kids.end(), n);
  if (at == kids.end()) return nullptr;
  int i = static_cast<int>(at - kids.begin()) + step;
  for (; i >= 0 && i < static_cast<int>(kids.size()); i += step) {
    if (!elementsOnly || IsElementNode(kids[i])) return kids[i];
  }
  return nullptr;
}

// k counts from the chosen edge: with three children and `first` false, the indexes read are 2, 1,
// 0.
DomNode* EdgeChild(DomNode* n, bool first, bool elementsOnly) {
  auto& kids = n->children;
  for (size_t k = 0; k < kids.size(); ++k) {
    DomNode* c = kids[first ? k : kids.size() - 1 - k];
    if (!elementsOnly || IsElementNode(c)) return c;
  }
  return nullptr;
}

// Climbs from `n`, so the cost grows with the depth of the tree and not with its size. PutIn and
// replaceChild use it to refuse a move that would close a loop of parents, on which walks like
// this one would never end.
bool IsAncestorOrSelf(const DomNode* ancestor, const DomNode* n) {
  for (; n != nullptr; n = n->parent) {
    if (n == ancestor) return true;
  }
  return false;
}

// Unlinks the node from both sides, its parent's list and its own parent link, and does nothing
// for a node that is already detached. It does not call DetachBehaviors: removeChild does that
// itself, and a plain move through PutIn does not.
void TakeOut(Document* doc, DomNode* child) {
  if (child->parent == nullptr) return;
  auto& kids = child->parent->children;
  kids.erase(std::remove(kids.begin(), kids.end(), child), kids.end());
  child->parent = nullptr;
  doc->TreeChanged();
}

// Puts `child` into `parent` before `before` (at the end when null); false when it would make
// a node its own ancestor or `before` is no child of `parent`.
bool PutIn(Document* doc, DomNode* parent, DomNode* child, DomNode* before) {
  // These checks all come before TakeOut, so a refused child stays where it was. The document's
  // own top node can never be put anywhere.
  if (IsAncestorOrSelf(child, parent) || child->tag == "#document") return false;
  // A document type belongs to a document only, and holds nothing.
  if (parent->kind == DomNode::kDocumentType) return false;
  if (child->kind == DomNode::kDocumentType && parent->tag != "#document") return false;
  // A fragment's children go in its place, and it is left empty.
  if (child->tag == kFragmentTag) {
    // Tested here as well, because an empty fragment makes no inner call that would test it.
    if (before != nullptr && before->parent != parent) return false;
    // The list is copied because each PutIn below takes its node out of the fragment, which
    // shrinks child->children during the loop.
    const std::vector<DomNode*> kids = child->children;
    // Every child goes before the same node, which keeps their order: putting [a, b] before x
    // gives [a, x] and then [a, b, x].
    for (DomNode* k : kids) {
      if (!PutIn(doc, parent, k, before)) return false;
    }
    return true;
  }
  // The document holds one element and no text.
  if (parent->tag == "#document") {
    if (child->kind == DomNode::kText) return false;
    // The child itself is left out of the count, so the page's present top element can still be
    // moved, for example past a comment.
    if (child->kind == DomNode::kElement &&
        std::any_of(parent->children.begin(), parent->children.end(),
                    [&](const DomNode* c) { return c != child && IsElementNode(c); })) {
      return false;
    }
  }
  if (before != nullptr && before->parent != parent) return false;
  // The child is already in the asked place. Going on would take it out and then fail to find
  // `before` in the list.
  if (before == child) return true;
  // The child must leave its old place before `before` is looked up, since both may be in the same
  // list and an erase makes earlier iterators invalid. Moving a before c in [a, b, c] first gives
  // [b, c], then finds c at 1, and ends as [b, a, c].
  TakeOut(doc, child);
  auto& kids = parent->children;
  auto at = before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end();
  kids.insert(at, child);
  child->parent = parent;
  // The links and this notice come before ScriptsInserted, so a script that runs then sees the
  // finished change.
  doc->TreeChanged();
  // A script put into the document runs now, as in a browser.
  doc->ScriptsInserted(child);
  return true;
}

// The document creates the node as an element, and it is then turned into text or a comment. The
// tag "text" is only a placeholder; once it is cleared, all nodes made here have the same empty
// tag, so EqualNodes tells them apart by kind and text alone.
DomNode* NewTextNode(Document* doc, DomNode::Kind kind, const std::string& text) {
  DomNode* n = doc->CreateElement("text");
  n->kind = kind;
  n->tag.clear();
  n->text = text;
  return n;
}

// The copy belongs to `doc` but has no parent, so it stays outside the tree until script inserts
// it.
DomNode* Clone(Document* doc, const DomNode* n, bool deep) {
  DomNode* copy;
  if (n->kind == DomNode::kElement) {
    copy = doc->CreateElement(n->tag);
    copy->attributes = n->attributes;
    copy->defaults = n->defaults;
    // The copy carries the same script state as the original, so a script element that was already
    // started is marked so in its copy too.
    copy->scriptStarted = n->scriptStarted;
    copy->svg = InSvgDrawing(n);  // a copy of a drawing's element is SVG's, wherever it goes
  } else {
    copy = NewTextNode(doc, n->kind, n->text);
  }
  if (deep) {
    // Children are linked directly and not through PutIn, so building a copy reports no tree
    // change and runs no scripts.
    for (const DomNode* c : n->children) {
      DomNode* k = Clone(doc, c, true);
      k->parent = copy;
      copy->children.push_back(k);
    }
  }
  return copy;
}

// Walks depth first with its own stack, each entry holding a node and the index of its next child,
// so a deep page does not use up the call stack. Results come in document order and leave out
// `scope`: div(p(b), i) searched from div gives p, b, i when `keep` accepts all.
std::vector<DomNode*> Descendants(DomNode* scope, const std::function<bool(DomNode*)>& keep) {
  std::vector<DomNode*> out;
  std::vector<std::pair<DomNode*, size_t>> stack{{scope, 0}};
  while (!stack.empty()) {
    auto& [node, next] = stack.back();
    if (next >= node->children.size()) {
      stack.pop_back();
      continue;
    }
    DomNode* child = node->children[next++];
    if (!IsElementNode(child)) continue;
    if (keep(child)) out.push_back(child);
    // This has to be the last step of the round: growing the vector may move its entries, after
    // which `node` and `next` would refer to freed memory.
    stack.emplace_back(child, 0);
  }
  return out;
}

// Splits at runs of white space, so " a  b " gives ["a", "b"] and a blank string gives nothing.
// The casts to unsigned char are needed because isspace is undefined for the negative values that
// bytes of UTF-8 text can have.
std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    // After trailing white space the word is empty, with i equal to start, and is not added.
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

// Serves querySelector, querySelectorAll and matchesSelector. The selector is parsed first, so a
// malformed one raises SYNTAX_ERR whether or not anything could have matched.
HRESULT Query(Document* doc, DomNode* scope, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error, DISPID id) {
  SelectorList list;
  std::string reason;
  if (!ParseSelectors(ArgText(params, 0), &list, &reason)) return RaiseDomException(error, "SYNTAX_ERR", 12);
  // Focus and hover are read from the document at the time of the call, since selectors may depend
  // on them.
  SelectorState state;
  state.focused = doc->FocusedElement();
  state.hover = doc->HoverElement();
  // Here `scope` is the element being tested, not the place to search in.
  if (id == kMatchesSelector) {
    SetBool(result, SelectorMatches(list, scope, state));
    return S_OK;
  }
  std::vector<DomNode*> found = SelectElements(scope, list, id == kQuerySelector, state);
  if (id == kQuerySelector) {
    SetDispatch(result, found.empty() ? nullptr : NodeObject(doc, found.front()));
  } else {
    // The found nodes are handed over as a fixed list, so later tree changes do not alter it.
    // getElementsByClassName differs: it passes a function that searches again.
    SetDispatch(result, NewNodeCollection(doc, std::move(found)));
  }
  return S_OK;
}

}  // namespace

// These wrappers give code outside this file the same insertion and removal rules that the members
// below follow. PutNodeIn answers a refusal with a bare false, so its caller chooses the
// exception.
DomNode* NodeArgToInsert(Document* doc, DISPPARAMS* p, UINT i) { return ArgNodeToInsert(doc, p, i); }
HRESULT RaiseNodeArgumentError(Document* doc, DISPPARAMS* p, UINT i, EXCEPINFO* error) {
  return RaiseBadNodeArgument(doc, p, i, error);
}
bool PutNodeIn(Document* doc, DomNode* parent, DomNode* child, DomNode* before) {
  return PutIn(doc, parent, child, before);
}
void TakeNodeOut(Document* doc, DomNode* child) { TakeOut(doc, child); }
bool NodeIsAncestorOrSelf(const DomNode* ancestor, const DomNode* n) { return IsAncestorOrSelf(ancestor, n); }

// The top node is shown to script as the document object, so the parentNode of the html element is
// the document itself. Null passes through, which lets callers hand over the result of a search
// that found nothing.
IDispatch* NodeObject(Document* doc, DomNode* node) {
  if (node == nullptr) return nullptr;
  if (node == doc->Root()) return doc->DocumentObject();
  return doc->ElementObject(node);
}

// Digits, "-" and "." are allowed after the first character only: "h1" passes and "1h" does not.
// Bytes from 0x80 up, the parts of multi-byte UTF-8 characters, are accepted anywhere without a
// closer look.
bool IsValidNodeName(const std::string& name) {
  if (name.empty()) return false;
  for (size_t i = 0; i < name.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(name[i]);
    if (c >= 0x80 || std::isalpha(c) || c == '_' || c == ':') continue;
    if (i > 0 && (std::isdigit(c) || c == '-' || c == '.')) continue;
    return false;
  }
  return true;
}

// Looser than IsValidNodeName, since it only refuses characters that would break the markup: "1a"
// and "@x" pass, while "a b" and "a=b" do not.
bool IsValidAttributeName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '>' || c == '/' || c == '=' || c == '<') return false;
  }
  return true;
}

// Fills in the error if there is one and gives DISP_E_EXCEPTION in either case, so callers can
// return its result directly. For SYNTAX_ERR and 12 the description is "DOM Exception: SYNTAX_ERR
// (12)". The two strings allocated here belong to whoever receives the error.
HRESULT RaiseDomException(EXCEPINFO* error, const char* name, int code) {
  if (error != nullptr) {
    std::memset(error, 0, sizeof *error);
    // The source and code tell script to throw the page a DOM exception of this code.
    error->wCode = static_cast<WORD>(code);
    error->bstrSource = SysAllocString(u"DOMException");
    std::u16string text = Utf8ToUtf16(std::string("DOM Exception: ") + name + " (" + std::to_string(code) + ")");
    error->bstrDescription = SysAllocStringLen(text.data(), static_cast<UINT>(text.size()));
  }
  return DISP_E_EXCEPTION;
}

// One entry point for documents, elements, text, comments and document types. `document` says that
// the member was asked of the document object, which changes several answers although `node` is
// then an ordinary node pointer.
HRESULT InvokeNodeMember(Document* doc, DomNode* node, bool document, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error) {
  if (node == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (IsEventMember(id)) return InvokeEventMember(doc, node, document, id, flags, params, result, error);
  // Both kinds of assignment count, because a value assigned from script may arrive as a put by
  // reference.
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  // True for comments as well as text: it marks the nodes whose content is their own `text` and
  // which take no children.
  const bool text = node->kind == DomNode::kText || node->kind == DomNode::kComment;
  switch (id) {
    case kNodeType:
      // The document flag is tested first and decides whatever the node's kind is. The fragment
      // tag is tested last, since a fragment would otherwise count as an element and give 1.
      SetNumber(result, document ? 9 : node->kind == DomNode::kText ? 3 : node->kind == DomNode::kComment ? 8
                                       : node->kind == DomNode::kDocumentType ? 10
                                       : node->tag == kFragmentTag ? 11 : 1);
      return S_OK;
    case kNodeName:
      // HTML names are given in upper case, so a stored "div" reads as "DIV", while an XML
      // document keeps the case it was written in.
      SetVariantText(result, document ? "#document"
                             : node->kind == DomNode::kText ? "#text"
                             : node->kind == DomNode::kComment ? "#comment"
                             : node->kind == DomNode::kDocumentType ? node->tag
                             : node->tag == kFragmentTag ? "#document-fragment"
                             : doc->IsXml() ? node->tag
                                            : platform::ToUpperAscii(node->tag));
      return S_OK;
    case kDocumentTypeName:
    case kPublicId:
    case kSystemId: {
      if (node->kind != DomNode::kDocumentType) return DISP_E_MEMBERNOTFOUND;
      // A document type keeps its name in `tag` and its two identifiers as attributes; one that is
      // absent reads as an empty string.
      const std::string* value = node->Attribute(id == kPublicId ? "publicid" : "systemid");
      SetVariantText(result, id == kDocumentTypeName ? node->tag : value != nullptr ? *value : std::string());
      return S_OK;
    }
    case kDocumentTypeOf: {
      DomNode* type = nullptr;
      for (DomNode* c : node->children) {
        if (c->kind == DomNode::kDocumentType) type = c;
      }
      SetDispatch(result, NodeObject(doc, type));
      return S_OK;
    }
    case kNodeValue:
    case kData:
      if (!text) {
        if (!put) SetNull(result);
        return S_OK;  // an element's value is null, and setting it does nothing
      }
      if (put) {
        node->text = ArgText(params, 0);
        doc->TreeChanged();
        return S_OK;
      }
      SetVariantText(result, node->text);
      return S_OK;
    case kTextContent:
      if (document) {
        if (!put) SetNull(result);
        return S_OK;
      }
      if (put) {
        const VARIANT* v = NodeMemberArg(params, 0);
        // Null and undefined empty the node here, so ArgText is not used: it would write the word
        // "undefined".
        std::string value = v == nullptr || v->vt == VT_NULL || v->vt == VT_EMPTY ? std::string() : VariantText(*v);
        if (text) {
          node->text = value;
          doc->TreeChanged();
        } else if (value.empty()) {
          // No empty text node is left behind.
          for (DomNode* c : node->children) {
            // The removed children stay alive and become tops of detached trees, so script that
            // holds one can insert it again.
            doc->DetachBehaviors(c);
            c->parent = nullptr;
          }
          node->children.clear();
          doc->TreeChanged();
        } else {
          doc->SetInnerText(node, value);
        }
        return S_OK;
      }
      SetVariantText(result, text ? node->text : Document::InnerText(node));
      return S_OK;
    case kParentNode: SetDispatch(result, NodeObject(doc, node->parent)); return S_OK;
    case kOwnerDocument: SetDispatch(result, document ? nullptr : doc->DocumentObject()); return S_OK;
    // The function runs again when the collection needs its nodes, so script sees later changes.
    // Holding the bare node pointer works because nodes live as long as their document.
    case kChildNodes: SetDispatch(result, NewLiveNodeCollection(doc, [node] { return node->children; }, true)); return S_OK;
    case kFirstChild: SetDispatch(result, NodeObject(doc, EdgeChild(node, true, false))); return S_OK;
    case kLastChild: SetDispatch(result, NodeObject(doc, EdgeChild(node, false, false))); return S_OK;
    case kFirstElementChild: SetDispatch(result, NodeObject(doc, EdgeChild(node, true, true))); return S_OK;
    case kLastElementChild: SetDispatch(result, NodeObject(doc, EdgeChild(node, false, true))); return S_OK;
    case kNextSibling: SetDispatch(result, NodeObject(doc, Sibling(node, 1, false))); return S_OK;
    case kPreviousSibling: SetDispatch(result, NodeObject(doc, Sibling(node, -1, false))); return S_OK;
    case kNextElementSibling: SetDispatch(result, NodeObject(doc, Sibling(node, 1, true))); return S_OK;
    case kPreviousElementSibling: SetDispatch(result, NodeObject(doc, Sibling(node, -1, true))); return S_OK;
    case kChildElementCount:
      SetNumber(result, static_cast<int>(std::count_if(node->children.begin(), node->children.end(), IsElementNode)));
      return S_OK;
    case kHasChildNodes: SetBool(result, !node->children.empty()); return S_OK;
    case kContains: {
      // A node contains itself, so passing the same node gives true. Null, or a node of another
      // document, gives false.
      DomNode* other = ArgNode(doc, params, 0);
      SetBool(result, other != nullptr && IsAncestorOrSelf(node, other));
      return S_OK;
    }
    case kNodeAppendChild:
    case kInsertBefore: {
      DomNode* child = ArgNodeToInsert(doc, params, 0);
      if (child == nullptr) return RaiseBadNodeArgument(doc, params, 0, error);
      const VARIANT* ref = id == kInsertBefore ? NodeMemberArg(params, 1) : nullptr;
      DomNode* before = nullptr;
      // A missing or null reference leaves `before` null, which makes insertBefore act like
      // appendChild.
      if (ref != nullptr && ref->vt == VT_DISPATCH && ref->pdispVal != nullptr) {
        before = ArgNode(doc, params, 1);
        // Checked here because PutIn only answers false: a wrong reference has to give
        // NOT_FOUND_ERR, so that a refusal by PutIn can be reported as a hierarchy error.
        if (before == nullptr || before->parent != node) return RaiseDomException(error, "NOT_FOUND_ERR", 8);
      }
      if (text || !PutIn(doc, node, child, before)) return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
      // Returns the node that was passed in; for a fragment that is the fragment itself, now
      // empty.
      SetDispatch(result, NodeObject(doc, child));
      return S_OK;
    }
    case kRemoveChild: {
      DomNode* child = ArgNode(doc, params, 0);
      // Only a direct child can be removed; a deeper descendant gives NOT_FOUND_ERR too.
      if (child == nullptr || child->parent != node) return RaiseDomException(error, "NOT_FOUND_ERR", 8);
      doc->DetachBehaviors(child);
      TakeOut(doc, child);
      SetDispatch(result, NodeObject(doc, child));
      return S_OK;
    }
    case kReplaceChild: {
      DomNode* fresh = ArgNodeToInsert(doc, params, 0);
      DomNode* old = ArgNode(doc, params, 1);
      if (fresh == nullptr) return RaiseBadNodeArgument(doc, params, 0, error);
      if (old == nullptr || old->parent != node) return RaiseDomException(error, "NOT_FOUND_ERR", 8);
      // A fragment may bring several nodes, so they go in before the old child, which is then
      // removed: [a, old, b] with [x, y] becomes [a, x, y, old, b] and then [a, x, y, b].
      if (fresh->tag == kFragmentTag) {
        if (text || !PutIn(doc, node, fresh, old)) return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
        doc->DetachBehaviors(old);
        TakeOut(doc, old);
        SetDispatch(result, NodeObject(doc, old));
        return S_OK;
      }
      // Replacing a node with itself changes nothing and still returns it.
      if (fresh != old) {
        // PutIn is not used for a single node, because it would refuse a new top element while the
        // old one is still in the document. The checks needed are made here instead.
        if (text || IsAncestorOrSelf(fresh, node) || (node->tag == "#document" && fresh->kind == DomNode::kText)) {
          return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
        }
        // The new node may already be a child of the same parent. Taking it out first keeps it
        // from being listed twice: [fresh, x, old] becomes [x, old] and then [x, fresh].
        TakeOut(doc, fresh);
        auto& kids = node->children;
        std::replace(kids.begin(), kids.end(), old, fresh);
        fresh->parent = node;
        old->parent = nullptr;
        doc->DetachBehaviors(old);
        doc->TreeChanged();
        doc->ScriptsInserted(fresh);
      }
      SetDispatch(result, NodeObject(doc, old));
      return S_OK;
    }
    case kFocus:
      // An element that cannot have the focus (a plain block, a disabled or hidden control)
      // leaves it where it is.
      if (!text && doc->TakesFocus(node)) doc->Focus(node);
      return S_OK;
    case kBlur:
      // Only the element that has the focus can give it up, so blur() on another one leaves the
      // focus alone.
      if (doc->FocusedElement() == node) doc->Focus(nullptr);
      return S_OK;
    case kCloneNode: SetDispatch(result, NodeObject(doc, Clone(doc, node, NodeMemberArgTrue(params, 0)))); return S_OK;
    case kGetElementsByClassName: {
      std::vector<std::string> wanted = Words(ArgText(params, 0));
      // The words are captured by value because the collection outlives this call. The inner
      // function may use a reference, since Descendants finishes with it before returning.
      SetDispatch(result, NewLiveNodeCollection(doc, [node, wanted] {
                  // Without this test a blank argument would match every element that has a class
                  // attribute, because the loop below would find no word missing.
                  if (wanted.empty()) return std::vector<DomNode*>();
                  return Descendants(node, [&wanted](DomNode* n) {
                    const std::string* cls = n->Attribute("class");
                    if (cls == nullptr) return false;
                    std::vector<std::string> has = Words(*cls);
                    // Every wanted word must be present, in any order: "a b" matches the class "b
                    // x a" but not "a". Case matters.
                    for (const std::string& w : wanted) {
                      if (std::find(has.begin(), has.end(), w) == has.end()) return false;
                    }
                    return true;
                  });
                }));
      return S_OK;
    }
    case kGetElementsByName: {
      // The name is compared whole and with its case, and not split into words as a class is.
      std::string name = ArgText(params, 0);
      SetDispatch(result, NewLiveNodeCollection(doc, [node, name] {
                  return Descendants(node, [&name](DomNode* n) {
                    const std::string* v = n->Attribute("name");
                    return v != nullptr && *v == name;
                  });
                }));
      return S_OK;
    }
    case kQuerySelector:
    case kQuerySelectorAll:
    case kMatchesSelector:
      return Query(doc, node, params, result, error, id);
    case kCreateDocumentFragment: {
      // A fragment is an ordinary element with a special tag; PutIn, nodeType and IsElementNode
      // know it by that tag alone.
      DomNode* fragment = doc->CreateElement("div");
      fragment->tag = kFragmentTag;
      SetDispatch(result, NodeObject(doc, fragment));
      return S_OK;
    }
    case kCreateTextNode:
    case kCreateComment:
      SetDispatch(result, NodeObject(doc, NewTextNode(doc, id == kCreateTextNode ? DomNode::kText : DomNode::kComment,
                                                    ArgText(params, 0))));
      return S_OK;
    // This answer and the next are fixed, whatever document type the page has.
    case kDocumentMode: SetNumber(result, 9); return S_OK;
    case kCompatMode: SetVariantText(result, "CSS1Compat"); return S_OK;
    case kActiveElement: {
      DomNode* active = doc->FocusedElement();
      // With nothing focused the answer is the first body element, or null while the page has
      // none.
      if (active == nullptr) {
        std::vector<DomNode*> body = doc->GetElementsByTagName("body");
        active = body.empty() ? nullptr : body.front();
      }
      SetDispatch(result, NodeObject(doc, active));
      return S_OK;
    }
    case kHasFocus:
      if (result != nullptr) {
        result->vt = VT_BOOL;
        result->boolVal = doc->HasFocus() ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    case kHead: {
      std::vector<DomNode*> head = doc->GetElementsByTagName("head");
      SetDispatch(result, head.empty() ? nullptr : NodeObject(doc, head.front()));
      return S_OK;
    }
    case kDefaultView: SetDispatch(result, doc->Engine() ? doc->Engine()->WindowObject() : nullptr); return S_OK;
    case kCompareDocumentPosition: {
      const DomNode* other = ComparedArgNode(params, 0);
      // Anything that is no node raises an exception here, while isSameNode and isEqualNode simply
      // answer false. A node of another document is accepted and comes out as disconnected.
      if (other == nullptr) return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
      SetNumber(result, DocumentPosition(node, other));
      return S_OK;
    }
    case kIsSameNode:
      // `node` is not null at this point, so an argument that is no node, which gives null, never
      // compares equal.
      SetBool(result, ComparedArgNode(params, 0) == node);
      return S_OK;
    case kIsEqualNode: {
      const DomNode* other = ComparedArgNode(params, 0);
      SetBool(result, other != nullptr && EqualNodes(node, other));
      return S_OK;
    }
    case kNormalize:
      Normalize(doc, node);
      return S_OK;
    case kHasAttributes:
      SetBool(result, node->kind == DomNode::kElement && !node->attributes.empty());
      return S_OK;
    case kNamespaceUri:
    case kLocalName:
      if (node->kind != DomNode::kElement || document || node->tag == kFragmentTag) {
        SetNull(result);
      } else {
        // The local name keeps the case of the stored tag, unlike nodeName, which puts HTML names
        // in upper case.
        SetVariantText(result, id == kLocalName      ? node->tag
                               : InSvgDrawing(node) ? std::string(kSvgNamespace)
                                                    : std::string("http://www.w3.org/1999/xhtml"));
      }
      return S_OK;
    case kCharacterLength:
      // Text is stored as UTF-8 but script counts UTF-16 units: "é" takes two bytes and counts as
      // 1, and an emoji outside the basic plane takes four bytes and counts as 2.
      SetNumber(result, static_cast<int>(Utf8ToUtf16(node->text).size()));
      return S_OK;
    case kAppendData:
    case kDeleteData:
    case kInsertData:
    case kReplaceData:
    case kSubstringData:
    case kSplitText: {
      if (!text) return DISP_E_MEMBERNOTFOUND;
      // Offsets from script count UTF-16 units, so the edits work on a UTF-16 copy that is
      // converted back at the end. appendData needs no offset and adds to the stored text
      // directly.
      std::u16string data = Utf8ToUtf16(node->text);
      const size_t length = data.size();
      if (id == kAppendData) {
        node->text += ArgText(params, 0);
        doc->TreeChanged();
        return S_OK;
      }
      const long offset = OffsetArg(params, 0);
      // An offset equal to the length is allowed and means the end: for "hello", 5 passes and 6
      // raises. The test for a negative value comes first, because -1 would turn into a huge
      // number in the cast.
      if (offset < 0 || static_cast<size_t>(offset) > length) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
      const size_t at = static_cast<size_t>(offset);
      if (id == kSplitText) {
        // Splitting "hello" at 2 leaves "he" in this node and puts "llo" into a new one right
        // after it. If this node has no parent, the new one stays detached too.
        DomNode* rest = NewTextNode(doc, DomNode::kText, Utf16ToUtf8(data.substr(at)));
        node->text = Utf16ToUtf8(data.substr(0, at));
        if (node->parent != nullptr) {
          auto& kids = node->parent->children;
          kids.insert(std::find(kids.begin(), kids.end(), node) + 1, rest);
          rest->parent = node->parent;
        }
        doc->TreeChanged();
        SetDispatch(result, NodeObject(doc, rest));
        return S_OK;
      }
      if (id == kInsertData) {
        data.insert(at, Utf8ToUtf16(ArgText(params, 1)));
      } else {
        const long count = OffsetArg(params, 1);
        if (count < 0) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
        // A count past the end is cut to what is left: at 3 in a text of 5, a count of 10 gives 2.
        // The subtraction cannot wrap round, because `at` was checked against the length above.
        const size_t span = std::min(static_cast<size_t>(count), length - at);
        if (id == kSubstringData) {
          SetVariantText(result, Utf16ToUtf8(data.substr(at, span)));
          return S_OK;
        }
        // deleteData is a replacement with nothing: "hello" at 1 with a span of 3 becomes "ho".
        // Only replaceData reads a third argument.
        data.replace(at, span, id == kReplaceData ? Utf8ToUtf16(ArgText(params, 2)) : std::u16string());
      }
      // insertData, deleteData and replaceData all end here. substringData has returned already,
      // so reading a part never reports a tree change.
      node->text = Utf16ToUtf8(data);
      doc->TreeChanged();
      return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace platform::html
