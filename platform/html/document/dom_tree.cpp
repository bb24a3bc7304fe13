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
#include "platform/bstr.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

// Arguments arrive last first.
const VARIANT* NodeMemberArg(DISPPARAMS* p, UINT i) {
  if (p == nullptr || i >= p->cArgs) return nullptr;
  const VARIANT* v = &p->rgvarg[p->cArgs - 1 - i];
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  return v;
}

bool NodeMemberArgTrue(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr) return false;
  VARIANT b;
  VariantInit(&b);
  bool yes = SUCCEEDED(VariantChangeType(&b, v, 0, VT_BOOL)) && b.boolVal != 0;
  VariantClear(&b);
  return yes;
}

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

struct NodeMemberName {
  const char16_t* name;
  DISPID id;
  enum Where { kBoth, kElementOnly, kDocumentOnly } where;
  bool method;
};

const NodeMemberName kNodeMembers[] = {
    {u"nodeType", kNodeType, NodeMemberName::kBoth, false},
    {u"nodeName", kNodeName, NodeMemberName::kBoth, false},
    {u"nodeValue", kNodeValue, NodeMemberName::kBoth, false},
    {u"parentNode", kParentNode, NodeMemberName::kBoth, false},
    {u"childNodes", kChildNodes, NodeMemberName::kBoth, false},
    {u"firstChild", kFirstChild, NodeMemberName::kBoth, false},
    {u"lastChild", kLastChild, NodeMemberName::kBoth, false},
    {u"nextSibling", kNextSibling, NodeMemberName::kElementOnly, false},
    {u"previousSibling", kPreviousSibling, NodeMemberName::kElementOnly, false},
    {u"ownerDocument", kOwnerDocument, NodeMemberName::kBoth, false},
    {u"textContent", kTextContent, NodeMemberName::kBoth, false},
    {u"hasChildNodes", kHasChildNodes, NodeMemberName::kBoth, true},
    {u"insertBefore", kInsertBefore, NodeMemberName::kBoth, true},
    {u"removeChild", kRemoveChild, NodeMemberName::kBoth, true},
    {u"replaceChild", kReplaceChild, NodeMemberName::kBoth, true},
    {u"appendChild", kNodeAppendChild, NodeMemberName::kDocumentOnly, true},
    {u"cloneNode", kCloneNode, NodeMemberName::kElementOnly, true},
    {u"contains", kContains, NodeMemberName::kBoth, true},
    {u"firstElementChild", kFirstElementChild, NodeMemberName::kBoth, false},
    {u"lastElementChild", kLastElementChild, NodeMemberName::kBoth, false},
    {u"nextElementSibling", kNextElementSibling, NodeMemberName::kElementOnly, false},
    {u"previousElementSibling", kPreviousElementSibling, NodeMemberName::kElementOnly, false},
    {u"childElementCount", kChildElementCount, NodeMemberName::kBoth, false},
    {u"data", kData, NodeMemberName::kElementOnly, false},
    {u"focus", kFocus, NodeMemberName::kElementOnly, true},
    {u"blur", kBlur, NodeMemberName::kElementOnly, true},
    {u"getElementsByClassName", kGetElementsByClassName, NodeMemberName::kBoth, true},
    {u"getElementsByName", kGetElementsByName, NodeMemberName::kDocumentOnly, true},
    {u"querySelector", kQuerySelector, NodeMemberName::kBoth, true},
    {u"querySelectorAll", kQuerySelectorAll, NodeMemberName::kBoth, true},
    {u"msMatchesSelector", kMatchesSelector, NodeMemberName::kElementOnly, true},
    {u"createTextNode", kCreateTextNode, NodeMemberName::kDocumentOnly, true},
    {u"createComment", kCreateComment, NodeMemberName::kDocumentOnly, true},
    {u"createDocumentFragment", kCreateDocumentFragment, NodeMemberName::kDocumentOnly, true},
    {u"documentMode", kDocumentMode, NodeMemberName::kDocumentOnly, false},
    {u"compatMode", kCompatMode, NodeMemberName::kDocumentOnly, false},
    {u"activeElement", kActiveElement, NodeMemberName::kDocumentOnly, false},
    {u"head", kHead, NodeMemberName::kDocumentOnly, false},
    {u"defaultView", kDefaultView, NodeMemberName::kDocumentOnly, false},
    {u"addEventListener", kAddEventListener, NodeMemberName::kBoth, true},
    {u"removeEventListener", kRemoveEventListener, NodeMemberName::kBoth, true},
    {u"dispatchEvent", kDispatchEvent, NodeMemberName::kBoth, true},
    {u"createEvent", kCreateEvent, NodeMemberName::kDocumentOnly, true},
    {u"attachEvent", kDocumentAttachEvent, NodeMemberName::kDocumentOnly, true},
    {u"detachEvent", kDocumentDetachEvent, NodeMemberName::kDocumentOnly, true},
};

const NodeMemberName* MemberOf(DISPID id) {
  for (const NodeMemberName& m : kNodeMembers) {
    if (m.id == id) return &m;
  }
  return nullptr;
}


std::string ArgText(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr || v->vt == VT_EMPTY) return "undefined";
  return VariantText(*v);
}


// The node behind a node object of this document passed by script; null for anything else.
DomNode* ArgNode(Document* doc, DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return nullptr;
  Document* owner = nullptr;
  DomNode* node = nullptr;
  if (!ElementObjectNode(v->pdispVal, &owner, &node) || owner != doc) return nullptr;
  return node;
}

// Whether argument `i` is a node of another document (a frame's page, say).
bool ArgNodeOfOtherDocument(Document* doc, DISPPARAMS* p, UINT i) {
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

void SetObject(VARIANT* out, IDispatch* object) {  // takes over one reference
  if (out == nullptr) {
    if (object != nullptr) object->Release();
    return;
  }
  VariantClear(out);
  if (object == nullptr) {
    out->vt = VT_NULL;
    return;
  }
  out->vt = VT_DISPATCH;
  out->pdispVal = object;
}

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

bool IsElementNode(const DomNode* n) {
  return n != nullptr && n->kind == DomNode::kElement && n->tag != "#document" && n->tag != kFragmentTag;
}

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

DomNode* EdgeChild(DomNode* n, bool first, bool elementsOnly) {
  auto& kids = n->children;
  for (size_t k = 0; k < kids.size(); ++k) {
    DomNode* c = kids[first ? k : kids.size() - 1 - k];
    if (!elementsOnly || IsElementNode(c)) return c;
  }
  return nullptr;
}

bool IsAncestorOrSelf(const DomNode* ancestor, const DomNode* n) {
  for (; n != nullptr; n = n->parent) {
    if (n == ancestor) return true;
  }
  return false;
}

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
  if (IsAncestorOrSelf(child, parent) || child->tag == "#document") return false;
  // A fragment's children go in its place, and it is left empty.
  if (child->tag == kFragmentTag) {
    if (before != nullptr && before->parent != parent) return false;
    const std::vector<DomNode*> kids = child->children;
    for (DomNode* k : kids) {
      if (!PutIn(doc, parent, k, before)) return false;
    }
    return true;
  }
  // The document holds one element and no text.
  if (parent->tag == "#document") {
    if (child->kind == DomNode::kText) return false;
    if (child->kind == DomNode::kElement &&
        std::any_of(parent->children.begin(), parent->children.end(),
                    [&](const DomNode* c) { return c != child && IsElementNode(c); })) {
      return false;
    }
  }
  if (before != nullptr && before->parent != parent) return false;
  if (before == child) return true;
  TakeOut(doc, child);
  auto& kids = parent->children;
  auto at = before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end();
  kids.insert(at, child);
  child->parent = parent;
  doc->TreeChanged();
  return true;
}

DomNode* NewTextNode(Document* doc, DomNode::Kind kind, const std::string& text) {
  DomNode* n = doc->CreateElement("text");
  n->kind = kind;
  n->tag.clear();
  n->text = text;
  return n;
}

DomNode* Clone(Document* doc, const DomNode* n, bool deep) {
  DomNode* copy;
  if (n->kind == DomNode::kElement) {
    copy = doc->CreateElement(n->tag);
    copy->attributes = n->attributes;
    copy->defaults = n->defaults;
  } else {
    copy = NewTextNode(doc, n->kind, n->text);
  }
  if (deep) {
    for (const DomNode* c : n->children) {
      DomNode* k = Clone(doc, c, true);
      k->parent = copy;
      copy->children.push_back(k);
    }
  }
  return copy;
}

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
    stack.emplace_back(child, 0);
  }
  return out;
}

std::vector<std::string> Words(const std::string& text) {
  std::vector<std::string> words;
  size_t i = 0;
  while (i < text.size()) {
    while (i < text.size() && std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    size_t start = i;
    while (i < text.size() && !std::isspace(static_cast<unsigned char>(text[i]))) ++i;
    if (i > start) words.push_back(text.substr(start, i - start));
  }
  return words;
}

HRESULT Query(Document* doc, DomNode* scope, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error, DISPID id) {
  SelectorList list;
  std::string reason;
  if (!ParseSelectors(ArgText(params, 0), &list, &reason)) return RaiseDomException(error, "SYNTAX_ERR", 12);
  SelectorState state;
  state.focused = doc->FocusedElement();
  state.hover = doc->HoverElement();
  if (id == kMatchesSelector) {
    SetBool(result, SelectorMatches(list, scope, state));
    return S_OK;
  }
  std::vector<DomNode*> found = SelectElements(scope, list, id == kQuerySelector, state);
  if (id == kQuerySelector) {
    SetObject(result, found.empty() ? nullptr : NodeObject(doc, found.front()));
  } else {
    SetObject(result, NewNodeCollection(doc, std::move(found)));
  }
  return S_OK;
}

}  // namespace

bool FindNodeMember(bool document, const std::u16string& name, bool caseSensitive, DISPID* id) {
  for (const NodeMemberName& m : kNodeMembers) {
    if (document ? m.where == NodeMemberName::kElementOnly : m.where == NodeMemberName::kDocumentOnly) continue;
    if (caseSensitive ? name == m.name : platform::EqualsNoCase(name, m.name)) {
      *id = m.id;
      return true;
    }
  }
  return false;
}

IDispatch* NodeObject(Document* doc, DomNode* node) {
  if (node == nullptr) return nullptr;
  if (node == doc->Root()) return doc->DocumentObject();
  return doc->ElementObject(node);
}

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

bool IsValidAttributeName(const std::string& name) {
  if (name.empty()) return false;
  for (unsigned char c : name) {
    if (c <= 0x20 || c == 0x7F || c == '"' || c == '\'' || c == '>' || c == '/' || c == '=' || c == '<') return false;
  }
  return true;
}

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

HRESULT InvokeNodeMember(Document* doc, DomNode* node, bool document, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error) {
  const NodeMemberName* member = MemberOf(id);
  if (member == nullptr || node == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (member->method && (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  if (IsEventMember(id)) return InvokeEventMember(doc, node, document, id, flags, params, result, error);
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const bool text = node->kind == DomNode::kText || node->kind == DomNode::kComment;
  switch (id) {
    case kNodeType:
      SetNumber(result, document ? 9 : node->kind == DomNode::kText ? 3 : node->kind == DomNode::kComment ? 8
                                       : node->tag == kFragmentTag ? 11 : 1);
      return S_OK;
    case kNodeName:
      SetVariantText(result, document ? "#document"
                             : node->kind == DomNode::kText ? "#text"
                             : node->kind == DomNode::kComment ? "#comment"
                             : node->tag == kFragmentTag ? "#document-fragment"
                                                                : platform::ToUpperAscii(node->tag));
      return S_OK;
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
        std::string value = v == nullptr || v->vt == VT_NULL || v->vt == VT_EMPTY ? std::string() : VariantText(*v);
        if (text) {
          node->text = value;
          doc->TreeChanged();
        } else {
          doc->SetInnerText(node, value);
          if (value.empty()) {
            node->children.clear();  // no empty text node is left behind
            doc->TreeChanged();
          }
        }
        return S_OK;
      }
      SetVariantText(result, text ? node->text : Document::InnerText(node));
      return S_OK;
    case kParentNode: SetObject(result, NodeObject(doc, node->parent)); return S_OK;
    case kOwnerDocument: SetObject(result, document ? nullptr : doc->DocumentObject()); return S_OK;
    case kChildNodes: SetObject(result, NewLiveNodeCollection(doc, [node] { return node->children; })); return S_OK;
    case kFirstChild: SetObject(result, NodeObject(doc, EdgeChild(node, true, false))); return S_OK;
    case kLastChild: SetObject(result, NodeObject(doc, EdgeChild(node, false, false))); return S_OK;
    case kFirstElementChild: SetObject(result, NodeObject(doc, EdgeChild(node, true, true))); return S_OK;
    case kLastElementChild: SetObject(result, NodeObject(doc, EdgeChild(node, false, true))); return S_OK;
    case kNextSibling: SetObject(result, NodeObject(doc, Sibling(node, 1, false))); return S_OK;
    case kPreviousSibling: SetObject(result, NodeObject(doc, Sibling(node, -1, false))); return S_OK;
    case kNextElementSibling: SetObject(result, NodeObject(doc, Sibling(node, 1, true))); return S_OK;
    case kPreviousElementSibling: SetObject(result, NodeObject(doc, Sibling(node, -1, true))); return S_OK;
    case kChildElementCount:
      SetNumber(result, static_cast<int>(std::count_if(node->children.begin(), node->children.end(), IsElementNode)));
      return S_OK;
    case kHasChildNodes: SetBool(result, !node->children.empty()); return S_OK;
    case kContains: {
      DomNode* other = ArgNode(doc, params, 0);
      SetBool(result, other != nullptr && IsAncestorOrSelf(node, other));
      return S_OK;
    }
    case kNodeAppendChild:
    case kInsertBefore: {
      DomNode* child = ArgNode(doc, params, 0);
      if (child == nullptr) return RaiseBadNodeArgument(doc, params, 0, error);
      const VARIANT* ref = id == kInsertBefore ? NodeMemberArg(params, 1) : nullptr;
      DomNode* before = nullptr;
      if (ref != nullptr && ref->vt == VT_DISPATCH && ref->pdispVal != nullptr) {
        before = ArgNode(doc, params, 1);
        if (before == nullptr || before->parent != node) return RaiseDomException(error, "NOT_FOUND_ERR", 8);
      }
      if (text || !PutIn(doc, node, child, before)) return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
      SetObject(result, NodeObject(doc, child));
      return S_OK;
    }
    case kRemoveChild: {
      DomNode* child = ArgNode(doc, params, 0);
      if (child == nullptr || child->parent != node) return RaiseDomException(error, "NOT_FOUND_ERR", 8);
      doc->DetachBehaviors(child);
      TakeOut(doc, child);
      SetObject(result, NodeObject(doc, child));
      return S_OK;
    }
    case kReplaceChild: {
      DomNode* fresh = ArgNode(doc, params, 0);
      DomNode* old = ArgNode(doc, params, 1);
      if (fresh == nullptr) return RaiseBadNodeArgument(doc, params, 0, error);
      if (old == nullptr || old->parent != node) return RaiseDomException(error, "NOT_FOUND_ERR", 8);
      if (fresh->tag == kFragmentTag) {
        if (text || !PutIn(doc, node, fresh, old)) return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
        doc->DetachBehaviors(old);
        TakeOut(doc, old);
        SetObject(result, NodeObject(doc, old));
        return S_OK;
      }
      if (fresh != old) {
        if (text || IsAncestorOrSelf(fresh, node) || (node->tag == "#document" && fresh->kind == DomNode::kText)) {
          return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
        }
        TakeOut(doc, fresh);
        auto& kids = node->children;
        std::replace(kids.begin(), kids.end(), old, fresh);
        fresh->parent = node;
        old->parent = nullptr;
        doc->DetachBehaviors(old);
        doc->TreeChanged();
      }
      SetObject(result, NodeObject(doc, old));
      return S_OK;
    }
    case kFocus:
      if (!text) doc->Focus(node);
      return S_OK;
    case kBlur:
      if (doc->FocusedElement() == node) doc->Focus(nullptr);
      return S_OK;
    case kCloneNode: SetObject(result, NodeObject(doc, Clone(doc, node, NodeMemberArgTrue(params, 0)))); return S_OK;
    case kGetElementsByClassName: {
      std::vector<std::string> wanted = Words(ArgText(params, 0));
      SetObject(result, NewLiveNodeCollection(doc, [node, wanted] {
                  if (wanted.empty()) return std::vector<DomNode*>();
                  return Descendants(node, [&wanted](DomNode* n) {
                    const std::string* cls = n->Attribute("class");
                    if (cls == nullptr) return false;
                    std::vector<std::string> has = Words(*cls);
                    for (const std::string& w : wanted) {
                      if (std::find(has.begin(), has.end(), w) == has.end()) return false;
                    }
                    return true;
                  });
                }));
      return S_OK;
    }
    case kGetElementsByName: {
      std::string name = ArgText(params, 0);
      SetObject(result, NewLiveNodeCollection(doc, [node, name] {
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
      DomNode* fragment = doc->CreateElement("div");
      fragment->tag = kFragmentTag;
      SetObject(result, NodeObject(doc, fragment));
      return S_OK;
    }
    case kCreateTextNode:
    case kCreateComment:
      SetObject(result, NodeObject(doc, NewTextNode(doc, id == kCreateTextNode ? DomNode::kText : DomNode::kComment,
                                                    ArgText(params, 0))));
      return S_OK;
    case kDocumentMode: SetNumber(result, 9); return S_OK;
    case kCompatMode: SetVariantText(result, "CSS1Compat"); return S_OK;
    case kActiveElement: {
      DomNode* active = doc->FocusedElement();
      if (active == nullptr) {
        std::vector<DomNode*> body = doc->GetElementsByTagName("body");
        active = body.empty() ? nullptr : body.front();
      }
      SetObject(result, NodeObject(doc, active));
      return S_OK;
    }
    case kHead: {
      std::vector<DomNode*> head = doc->GetElementsByTagName("head");
      SetObject(result, head.empty() ? nullptr : NodeObject(doc, head.front()));
      return S_OK;
    }
    case kDefaultView: SetObject(result, doc->Engine() ? doc->Engine()->WindowObject() : nullptr); return S_OK;
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace platform::html
