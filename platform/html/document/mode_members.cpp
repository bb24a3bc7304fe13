// The mode's own members of elements and of the document (mode_members.h). Every member that
// moves nodes refuses what would make a node its own ancestor (HIERARCHY_REQUEST_ERR), as the
// node tree's own members do, and a position it does not know (SYNTAX_ERR), as
// insertAdjacentHTML does.
#include "platform/html/document/mode_members.h"

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/element_object.h"
#include "platform/text.h"
#include "platform/time.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

void SetBool(VARIANT* out, bool value) {
  if (out == nullptr) return;
  VariantClear(out);
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}

void SetNumber(VARIANT* out, long value) {
  if (out == nullptr) return;
  VariantClear(out);
  out->vt = VT_I4;
  out->lVal = value;
}

bool Writes(WORD flags) { return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }

std::string UniqueId(int number) { return "ms__id" + std::to_string(number); }

// The element behind argument `i` of any of our documents; null for anything else.
DomNode* ElementArg(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return nullptr;
  Document* owner = nullptr;
  DomNode* node = nullptr;
  if (!ElementObjectNode(v->pdispVal, &owner, &node)) return nullptr;
  return node->kind == DomNode::kElement && node->tag != kFragmentTag && node->tag != "#document" ? node : nullptr;
}

// Where one of the adjacent positions is: the parent a node goes into there and the node it
// goes before (null: at the end). False for a name that is none of the four (any case).
enum class Adjacent { kBeforeBegin, kAfterBegin, kBeforeEnd, kAfterEnd };
bool AdjacentOf(const std::string& name, Adjacent* where) {
  const std::string n = platform::ToLowerAscii(name);
  if (n == "beforebegin") *where = Adjacent::kBeforeBegin;
  else if (n == "afterbegin") *where = Adjacent::kAfterBegin;
  else if (n == "beforeend") *where = Adjacent::kBeforeEnd;
  else if (n == "afterend") *where = Adjacent::kAfterEnd;
  else return false;
  return true;
}

// The sibling or child of `node` next to the position: the text node read and replaced there.
DomNode* NodeAt(DomNode* node, Adjacent where) {
  auto sibling = [&](int step) -> DomNode* {
    if (node->parent == nullptr) return nullptr;
    auto& kids = node->parent->children;
    auto at = std::find(kids.begin(), kids.end(), node);
    if (at == kids.end()) return nullptr;
    if (step < 0) return at == kids.begin() ? nullptr : *(at - 1);
    return at + 1 == kids.end() ? nullptr : *(at + 1);
  };
  switch (where) {
    case Adjacent::kBeforeBegin: return sibling(-1);
    case Adjacent::kAfterBegin: return node->children.empty() ? nullptr : node->children.front();
    case Adjacent::kBeforeEnd: return node->children.empty() ? nullptr : node->children.back();
    case Adjacent::kAfterEnd: return sibling(1);
  }
  return nullptr;
}

// The elements that hold nothing in the mode's browser (canHaveChildren is false).
bool HoldsNothing(const std::string& tag) {
  static const char* const kTags[] = {"br",  "img",   "input", "hr",       "meta",   "link", "area",
                                      "base", "col", "embed", "param", "basefont", "isindex", "wbr"};
  return std::any_of(std::begin(kTags), std::end(kTags), [&](const char* t) { return tag == t; });
}

// The children `holder` was given (by markup or text), moved before `before` in `parent`.
void MoveChildrenIn(Document* doc, DomNode* holder, DomNode* parent, DomNode* before) {
  const std::vector<DomNode*> fresh = holder->children;
  holder->children.clear();
  auto& kids = parent->children;
  for (DomNode* n : fresh) {
    kids.insert(before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end(), n);
    n->parent = parent;
  }
  doc->TreeChanged();
}

// Puts `fresh` where `old` is (fresh taken from wherever it was); `old` leaves the tree.
void PutInPlaceOf(Document* doc, DomNode* old, DomNode* fresh) {
  DomNode* parent = old->parent;
  TakeNodeOut(doc, fresh);
  std::replace(parent->children.begin(), parent->children.end(), old, fresh);
  fresh->parent = parent;
  old->parent = nullptr;
  doc->DetachBehaviors(old);
  doc->TreeChanged();
  doc->ScriptsInserted(fresh);
}

// Whether `node` may stand where `old` stands: the document holds elements only.
bool MayStandAt(const DomNode* old, const DomNode* node) {
  if (node->kind == DomNode::kDocumentType || node->tag == "#document" || node->tag == kFragmentTag) return false;
  return old->parent == nullptr || old->parent->tag != "#document" || node->kind == DomNode::kElement;
}

// The value of a member of the page's window (a method's result when `call`).
void WindowMember(Document* doc, const char16_t* name, bool call, VARIANT* result) {
  if (doc->Engine() == nullptr || result == nullptr) return;
  ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(doc->Engine()->WindowObject());
  if (!window) return;
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  if (SUCCEEDED(window->GetDispID(n, fdexNameCaseSensitive, &id))) {
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    window->InvokeEx(id, LOCALE_USER_DEFAULT, call ? DISPATCH_METHOD : DISPATCH_PROPERTYGET, &none, result, nullptr,
                     nullptr);
  }
  SysFreeString(n);
}

// The members `from` lists (its own, as for-in sees them) set on `to`; a few hundred at most.
void CopyEventMembers(IDispatchEx* from, IDispatchEx* to) {
  DISPID id = DISPID_STARTENUM;
  for (int count = 0; count < 512; ++count) {
    DISPID next = DISPID_UNKNOWN;
    if (from->GetNextDispID(fdexEnumAll, id, &next) != S_OK) break;
    id = next;
    BSTR name = nullptr;
    if (FAILED(from->GetMemberName(next, &name)) || name == nullptr) continue;
    VARIANT value;
    VariantInit(&value);
    DISPPARAMS none{nullptr, nullptr, 0, 0};
    if (SUCCEEDED(from->InvokeEx(next, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr))) {
      const std::u16string member(name, SysStringLen(name));
      SetEventMember(to, member.c_str(), value);
    }
    VariantClear(&value);
    SysFreeString(name);
  }
}

DomNode* FirstTagged(Document* doc, const char* tag) {
  std::vector<DomNode*> found = doc->GetElementsByTagName(tag);
  return found.empty() ? nullptr : found.front();
}

HRESULT InvokeDocumentMember(Document* doc, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                             EXCEPINFO* error) {
  const bool put = Writes(flags);
  // An attribute of the html element or of the body, read and written through the document.
  auto reflect = [&](const char* tag, const char* attribute) {
    DomNode* element = FirstTagged(doc, tag);
    if (put) {
      if (element != nullptr) {
        element->SetAttribute(attribute, DomArgText(params, 0));
        doc->PropertyChanged(element, attribute);
      }
      return S_OK;
    }
    const std::string* value = element != nullptr ? element->Attribute(attribute) : nullptr;
    SetVariantText(result, value != nullptr ? *value : std::string());
    return S_OK;
  };
  if (put && id != kDocumentDir && id != kFgColor && id != kDocumentBgColor && id != kLinkColor &&
      id != kAlinkColor && id != kVlinkColor) {
    return S_OK;  // the others read only
  }
  switch (id) {
    case kUniqueId:
      // Each read hands out a new one, as the mode's browser does.
      SetVariantText(result, UniqueId(doc->NextUniqueNumber()));
      return S_OK;
    case kDocumentDir: return reflect("html", "dir");
    case kFgColor: return reflect("body", "text");
    case kDocumentBgColor: return reflect("body", "bgcolor");
    case kLinkColor: return reflect("body", "link");
    case kAlinkColor: return reflect("body", "alink");
    case kVlinkColor: return reflect("body", "vlink");
    case kLastModified: {
      // The page's own date is nowhere to be had from its bytes: now, as the mode's browser
      // says for a page served without one.
      SYSTEMTIME now{};
      GetLocalTime(&now);
      char text[48];
      std::snprintf(text, sizeof text, "%02u/%02u/%04u %02u:%02u:%02u", now.wMonth, now.wDay, now.wYear, now.wHour,
                    now.wMinute, now.wSecond);
      SetVariantText(result, text);
      return S_OK;
    }
    case kFrames: WindowMember(doc, u"frames", false, result); return S_OK;
    case kGetSelection: WindowMember(doc, u"getSelection", true, result); return S_OK;
    case kCreateTreeWalker:
    case kCreateNodeIterator:
      return NewNodeTraversal(doc, id == kCreateTreeWalker, params, result, error);
    case kDefaultCharset:
      // What the mode's browser answers in the container's locale (English).
      SetVariantText(result, "windows-1252");
      return S_OK;
    case kUrlUnencoded: SetVariantText(result, PercentDecoded(doc->Url())); return S_OK;
    case kFileSize: {
      std::string url = doc->Url();
      const size_t hash = url.find('#');
      if (hash != std::string::npos) url.resize(hash);
      std::string bytes;
      SetVariantText(result, doc->FetchBytes(url, &bytes) ? std::to_string(bytes.size()) : std::string("-1"));
      return S_OK;
    }
    case kEmbeds:
    case kPlugins:
    case kApplets: {
      const char* tag = id == kApplets ? "applet" : "embed";
      SetDispatch(result, NewLiveNodeCollection(doc, [doc, tag] { return doc->GetElementsByTagName(tag); }));
      return S_OK;
    }
    case kCreateAttribute: {
      const std::string name = platform::ToLowerAscii(DomArgText(params, 0));
      if (!IsValidAttributeName(name)) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
      SetDispatch(result, NewDetachedAttribute(name));
      return S_OK;
    }
    case kCreateEventObject: {
      // An event object of no type yet: fireEvent gives it the type of the event it fires. One
      // made from another event (window.event, say) starts with a copy of its members.
      if (doc->Engine() == nullptr) return S_OK;
      IDispatchEx* made = doc->Engine()->CreateEventObject(u"");
      const VARIANT* from = NodeMemberArg(params, 0);
      ComPtr<IDispatchEx> source;
      if (made != nullptr && from != nullptr && from->vt == VT_DISPATCH && from->pdispVal != nullptr &&
          SUCCEEDED(from->pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(source.Out())))) {
        CopyEventMembers(source.Get(), made);
      }
      SetDispatch(result, made);
      return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

HRESULT InvokeModeMember(Document* doc, DomNode* node, bool document, DISPID id, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error) {
  if (node == nullptr) return DISP_E_MEMBERNOTFOUND;
  if (document) return InvokeDocumentMember(doc, id, flags, params, result, error);
  if (node->kind != DomNode::kElement) return DISP_E_MEMBERNOTFOUND;
  const bool put = Writes(flags);
  switch (id) {
    case kUniqueId:
      if (put) return S_OK;  // read only
      if (node->uniqueNumber == 0) node->uniqueNumber = doc->NextUniqueNumber();
      SetVariantText(result, UniqueId(node->uniqueNumber));
      return S_OK;
    case kCanHaveChildren:
      if (!put) SetBool(result, !HoldsNothing(node->tag));
      return S_OK;
    case kSourceIndex: {
      if (put) return S_OK;
      const std::vector<DomNode*> all = doc->GetElementsByTagName("*");
      auto at = std::find(all.begin(), all.end(), node);
      SetNumber(result, at == all.end() ? -1 : static_cast<long>(at - all.begin()));
      return S_OK;
    }
    case kElementDocument:
      if (!put) SetDispatch(result, doc->DocumentObject());
      return S_OK;
    case kElementReadyState:
      // Elements are whole once parsed, and a picture is fetched as soon as it is asked for.
      if (!put) SetVariantText(result, "complete");
      return S_OK;
    case kScopeName:
      if (!put) SetVariantText(result, "HTML");
      return S_OK;
    case kTagUrn:
      if (!put) SetVariantText(result, "");
      return S_OK;
    case kSetAttributeNode: {
      // The attribute node's name and value become the element's; the node it replaces comes back.
      const VARIANT* v = NodeMemberArg(params, 0);
      ComPtr<IDispatch> self = ComPtr<IDispatch>::Adopt(doc->ElementObject(node));
      std::string name, value;
      const AttributeTaking taking = v != nullptr && v->vt == VT_DISPATCH
                                         ? TakeAttributeNode(v->pdispVal, self.Get(), &name, &value)
                                         : AttributeTaking::kNoAttribute;
      if (taking == AttributeTaking::kInUse) return RaiseDomException(error, "INUSE_ATTRIBUTE_ERR", 10);
      if (taking == AttributeTaking::kNoAttribute) return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
      IDispatch* replaced = node->Attribute(name) != nullptr ? NewDetachedAttribute(name) : nullptr;
      if (replaced != nullptr) {
        // The node that was there keeps the value it had, of no element now.
        VARIANT old;
        VariantInit(&old);
        SetVariantText(&old, *node->Attribute(name));
        DISPID putId = DISPID_PROPERTYPUT;
        DISPPARAMS put{&old, &putId, 1, 1};
        BSTR valueName = SysAllocString(u"value");
        DISPID valueId = DISPID_UNKNOWN;
        IDispatchEx* ex = static_cast<IDispatchEx*>(replaced);
        if (SUCCEEDED(ex->GetDispID(valueName, fdexNameCaseSensitive, &valueId))) {
          ex->InvokeEx(valueId, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
        }
        SysFreeString(valueName);
        VariantClear(&old);
      }
      node->SetAttribute(name, value);
      Document::AttributeDefaultWritten(node, name);
      doc->PropertyChanged(node, name);
      SetDispatch(result, replaced);
      return S_OK;
    }
    case kRemoveAttributeNode: {
      const VARIANT* v = NodeMemberArg(params, 0);
      std::string name;
      if (v != nullptr && v->vt == VT_DISPATCH && v->pdispVal != nullptr) {
        VARIANT got;
        VariantInit(&got);
        ComPtr<IDispatchEx> attribute;
        BSTR nameName = SysAllocString(u"name");
        DISPID nameId = DISPID_UNKNOWN;
        if (SUCCEEDED(v->pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(attribute.Out()))) &&
            SUCCEEDED(attribute->GetDispID(nameName, fdexNameCaseSensitive, &nameId))) {
          DISPPARAMS none{nullptr, nullptr, 0, 0};
          if (SUCCEEDED(attribute->InvokeEx(nameId, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, &got, nullptr,
                                            nullptr))) {
            name = platform::ToLowerAscii(VariantText(got));
          }
        }
        SysFreeString(nameName);
        VariantClear(&got);
      }
      if (name.empty() || node->Attribute(name) == nullptr) return RaiseDomException(error, "NOT_FOUND_ERR", 8);
      node->RemoveAttribute(name);
      Document::AttributeDefaultWritten(node, name);
      doc->PropertyChanged(node, name);
      // The node handed in keeps the value it had: it reads its last one once the element's went.
      v->pdispVal->AddRef();
      SetDispatch(result, v->pdispVal);
      return S_OK;
    }
    case kRuntimeStyle: {
      if (put) return S_OK;  // read only
      auto* style = new DomObject(doc, DomObject::kStyleKind, node);
      style->runtime = true;
      style->AddRef();
      SetDispatch(result, style);
      return S_OK;
    }
    case kHideFocus:
      if (put) {
        if (NodeMemberArgTrue(params, 0)) {
          node->SetAttribute("hidefocus", "true");
        } else {
          node->RemoveAttribute("hidefocus");
        }
        doc->PropertyChanged(node, "hideFocus");
        return S_OK;
      }
      {
        const std::string* v = node->Attribute("hidefocus");
        SetBool(result, v != nullptr && platform::ToLowerAscii(*v) != "false");
      }
      return S_OK;
    case kOuterText: {
      if (!put) {
        SetVariantText(result, Document::InnerText(node));
        return S_OK;
      }
      // The element gives its place to its text.
      DomNode* parent = node->parent;
      if (parent == nullptr || parent->tag == "#document") {
        return RaiseDomException(error, "NO_MODIFICATION_ALLOWED_ERR", 7);
      }
      DomNode* holder = doc->CreateElement("div");
      doc->SetInnerText(holder, DomArgText(params, 0));
      MoveChildrenIn(doc, holder, parent, node);
      doc->DetachBehaviors(node);
      TakeNodeOut(doc, node);
      return S_OK;
    }
    case kInsertAdjacentElement: {
      Adjacent where;
      if (!AdjacentOf(DomArgText(params, 0), &where)) return RaiseDomException(error, "SYNTAX_ERR", 12);
      DomNode* inserted = NodeArgToInsert(doc, params, 1);
      if (inserted == nullptr || inserted->kind != DomNode::kElement) {
        return RaiseNodeArgumentError(doc, params, 1, error);
      }
      DomNode* parent = node;
      DomNode* before = nullptr;
      if (where == Adjacent::kBeforeBegin || where == Adjacent::kAfterEnd) {
        parent = node->parent;
        if (parent == nullptr || parent->tag == "#document") {
          return RaiseDomException(error, "NO_MODIFICATION_ALLOWED_ERR", 7);
        }
        before = where == Adjacent::kBeforeBegin ? node : NodeAt(node, Adjacent::kAfterEnd);
      } else if (where == Adjacent::kAfterBegin) {
        before = NodeAt(node, Adjacent::kAfterBegin);
      }
      if (!PutNodeIn(doc, parent, inserted, before)) return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
      SetDispatch(result, NodeObject(doc, inserted));
      return S_OK;
    }
    case kGetAdjacentText:
    case kReplaceAdjacentText: {
      Adjacent where;
      if (!AdjacentOf(DomArgText(params, 0), &where)) return RaiseDomException(error, "SYNTAX_ERR", 12);
      DomNode* text = NodeAt(node, where);
      if (text != nullptr && text->kind != DomNode::kText) text = nullptr;
      const std::string before = text != nullptr ? text->text : std::string();
      if (id == kReplaceAdjacentText) {
        const std::string fresh = DomArgText(params, 1);
        if (text != nullptr) {
          text->text = fresh;
          doc->TreeChanged();
        } else if (!fresh.empty()) {
          DomNode* parent = where == Adjacent::kAfterBegin || where == Adjacent::kBeforeEnd ? node : node->parent;
          if (parent == nullptr || parent->tag == "#document") {
            return RaiseDomException(error, "NO_MODIFICATION_ALLOWED_ERR", 7);
          }
          DomNode* at = where == Adjacent::kBeforeBegin ? node
                        : where == Adjacent::kAfterBegin ? NodeAt(node, Adjacent::kAfterBegin)
                        : where == Adjacent::kAfterEnd   ? NodeAt(node, Adjacent::kAfterEnd)
                                                         : nullptr;
          DomNode* holder = doc->CreateElement("div");
          doc->SetInnerText(holder, fresh);
          MoveChildrenIn(doc, holder, parent, at);
        }
      }
      SetVariantText(result, before);
      return S_OK;
    }
    case kRemoveNode: {
      // Without `deep` the children stay where the element was.
      DomNode* parent = node->parent;
      if (parent != nullptr) {
        if (!NodeMemberArgTrue(params, 0) && !node->children.empty()) {
          if (parent->tag == "#document") return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
          DomNode* holder = doc->CreateElement("div");
          holder->children = node->children;
          node->children.clear();
          MoveChildrenIn(doc, holder, parent, node);
        }
        doc->DetachBehaviors(node);
        TakeNodeOut(doc, node);
      }
      SetDispatch(result, NodeObject(doc, node));
      return S_OK;
    }
    case kReplaceNode: {
      DomNode* fresh = NodeArgToInsert(doc, params, 0);
      if (fresh == nullptr) return RaiseNodeArgumentError(doc, params, 0, error);
      if (fresh != node && node->parent != nullptr) {
        if (NodeIsAncestorOrSelf(fresh, node) || !MayStandAt(node, fresh)) {
          return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
        }
        PutInPlaceOf(doc, node, fresh);
      }
      SetDispatch(result, NodeObject(doc, node));
      return S_OK;
    }
    case kSwapNode: {
      DomNode* other = NodeArgToInsert(doc, params, 0);
      if (other == nullptr) return RaiseNodeArgumentError(doc, params, 0, error);
      if (other != node) {
        // Neither may hold the other, and each must be able to stand where the other stood.
        if (NodeIsAncestorOrSelf(other, node) || NodeIsAncestorOrSelf(node, other) || !MayStandAt(node, other) ||
            !MayStandAt(other, node)) {
          return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
        }
        DomNode* a = node->parent;
        DomNode* b = other->parent;
        if (a != nullptr) std::replace(a->children.begin(), a->children.end(), node, static_cast<DomNode*>(nullptr));
        if (b != nullptr) std::replace(b->children.begin(), b->children.end(), other, node);
        if (a != nullptr) std::replace(a->children.begin(), a->children.end(), static_cast<DomNode*>(nullptr), other);
        node->parent = b;
        other->parent = a;
        doc->TreeChanged();
      }
      SetDispatch(result, NodeObject(doc, node));
      return S_OK;
    }
    case kApplyElement: {
      DomNode* wrapper = NodeArgToInsert(doc, params, 0);
      if (wrapper == nullptr || wrapper->kind != DomNode::kElement || wrapper->tag == kFragmentTag) {
        return RaiseNodeArgumentError(doc, params, 0, error);
      }
      const VARIANT* given = NodeMemberArg(params, 1);
      const std::string where = given == nullptr || given->vt == VT_EMPTY || given->vt == VT_ERROR
                                    ? std::string("outside")
                                    : platform::ToLowerAscii(DomArgText(params, 1));
      if (where != "outside" && where != "inside") return RaiseDomException(error, "SYNTAX_ERR", 12);
      if (NodeIsAncestorOrSelf(wrapper, node) || NodeIsAncestorOrSelf(node, wrapper)) {
        return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
      }
      TakeNodeOut(doc, wrapper);
      if (where == "outside") {
        // The wrapper takes the element's place and holds it.
        if (node->parent != nullptr) {
          std::replace(node->parent->children.begin(), node->parent->children.end(), node, wrapper);
          wrapper->parent = node->parent;
        }
        wrapper->children.push_back(node);
        node->parent = wrapper;
      } else {
        // The wrapper comes between the element and its children.
        for (DomNode* c : node->children) {
          wrapper->children.push_back(c);
          c->parent = wrapper;
        }
        node->children.assign(1, wrapper);
        wrapper->parent = node;
      }
      doc->TreeChanged();
      SetDispatch(result, NodeObject(doc, wrapper));
      return S_OK;
    }
    case kMergeAttributes: {
      DomNode* source = ElementArg(params, 0);
      if (source == nullptr) return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
      // The element keeps its own id and name unless told not to.
      const VARIANT* preserve = NodeMemberArg(params, 1);
      const bool keepIdentity =
          preserve == nullptr || preserve->vt == VT_EMPTY || preserve->vt == VT_ERROR || NodeMemberArgTrue(params, 1);
      if (source == node) return S_OK;
      const auto attributes = source->attributes;
      for (const auto& a : attributes) {
        if (keepIdentity && (a.first == "id" || a.first == "name")) continue;
        node->SetAttribute(a.first, a.second);
        Document::AttributeDefaultWritten(node, a.first);
        doc->PropertyChanged(node, a.first);
      }
      return S_OK;
    }
    case kClearAttributes: {
      // Its identity (id, name) and its style stay, as in the mode's browser.
      std::vector<std::string> gone;
      for (const auto& a : node->attributes) {
        if (a.first != "id" && a.first != "name" && a.first != "style") gone.push_back(a.first);
      }
      for (const std::string& name : gone) {
        node->RemoveAttribute(name);
        Document::AttributeDefaultWritten(node, name);
        doc->PropertyChanged(node, name);
      }
      return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace platform::html
