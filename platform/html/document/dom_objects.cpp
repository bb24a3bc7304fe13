// The objects script sees for the document, its nodes and the lists of nodes (their styles are
// style_object.cpp's, the members of elements element_members.cpp's). Each answers the members
// of the interface its kind and tag give, then the names it knows by itself (a collection's or
// form's items by name, a behavior's members, the expandos a page added). An object outliving
// its document, or called from another thread than its page's, answers E_ACCESSDENIED and
// touches nothing.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>

#include "platform/bstr.h"
#include "platform/html/document/document_cookie.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/field_editing.h"
#include "platform/html/document/mode_members.h"
#include "platform/html/document/style_sheets.h"
#include "platform/html/document/svg_markup.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// {5E0B1C93-27D4-4A8F-B6E1-9C3F7A20D815}: hands out the DomObject behind an interface pointer.
const IID IID_IDomObject = {0x5E0B1C93, 0x27D4, 0x4A8F, {0xB6, 0xE1, 0x9C, 0x3F, 0x7A, 0x20, 0xD8, 0x15}};

constexpr DISPID kExpandoBase = 0x10000;
constexpr DISPID kNamedBase = 0x20000;  // named items of collections and forms, per name
constexpr DISPID kStyleNameBase = 0x30000;  // style properties, per name
constexpr DISPID kIndexBase = 0x40000000;  // collection index n is kIndexBase + n

bool SameNoCase(const std::u16string& a, const std::u16string& b) { return platform::EqualsNoCase(a, b); }

// Whether the element's id or name is `name`: how a collection and a form find their
// items by name.
bool NamedAs(const DomNode* n, const std::string& name) {
  const std::string* id = n->Attribute("id");
  const std::string* nm = n->Attribute("name");
  return (id != nullptr && *id == name) || (nm != nullptr && *nm == name);
}

bool OneOfTags(const DomNode* n, std::initializer_list<const char*> tags) {
  for (const char* tag : tags) {
    if (n->tag == tag) return true;
  }
  return false;
}

// The elements a name reaches on the document (document.f1): forms, pictures and embedded
// objects by their name or id.
bool NamedOnDocument(const DomNode* n, const std::string& name) {
  return n->kind == DomNode::kElement && OneOfTags(n, {"form", "img", "embed", "object", "applet"}) &&
         NamedAs(n, name);
}

// The elements a name reaches on the window (window.box1, or box1 alone): any element by its
// id, and those above and frames by their name.
bool NamedOnWindow(const DomNode* n, const std::string& name) {
  if (n->kind != DomNode::kElement) return false;
  const std::string* id = n->Attribute("id");
  if (id != nullptr && *id == name) return true;
  const std::string* nm = n->Attribute("name");
  return nm != nullptr && *nm == name &&
         OneOfTags(n, {"form", "img", "embed", "object", "applet", "frame", "iframe"});
}

void CollectUnder(DomNode* scope, const std::function<bool(const DomNode*)>& keep, std::vector<DomNode*>* out) {
  for (DomNode* c : scope->children) {
    if (c->kind != DomNode::kElement) continue;
    if (keep(c)) out->push_back(c);
    CollectUnder(c, keep, out);
  }
}

// The member of the interface (or one it inherits) with this DISPID.
const PageMember* MemberById(const PageInterface* iface, DISPID id) {
  for (; iface != nullptr; iface = iface->parent) {
    for (size_t i = 0; i < iface->memberCount; ++i) {
      if (iface->members[i].kind != PageMember::kConstant && iface->members[i].id == id) return &iface->members[i];
    }
  }
  return nullptr;
}

std::function<std::vector<DomNode*>()> FormControls(DomNode* form) {
  return [form] { return ElementsUnder(form, IsFormControl); };
}

}  // namespace

std::vector<DomNode*> ElementsUnder(DomNode* scope, const std::function<bool(const DomNode*)>& keep) {
  std::vector<DomNode*> out;
  CollectUnder(scope, keep, &out);
  return out;
}

// The controls a form submits and lists in its elements, in document order (an image button
// is left out, as the form's elements leave it).
bool IsFormControl(const DomNode* n) {
  if (n->kind != DomNode::kElement) return false;
  if (n->tag == "input") {
    const std::string* type = n->Attribute("type");
    return type == nullptr || platform::ToLowerAscii(*type) != "image";
  }
  return n->tag == "select" || n->tag == "textarea" || n->tag == "button" || n->tag == "fieldset" ||
         n->tag == "object";
}

void SetDispatch(VARIANT* out, IDispatch* object) {
  if (out == nullptr) {
    if (object) object->Release();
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

std::string DomArgText(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  return v == nullptr ? std::string() : VariantText(*v);
}

double DomArgDouble(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr) return std::nan("");
  VARIANT n;
  VariantInit(&n);
  const double out = SUCCEEDED(VariantChangeType(&n, v, 0, VT_R8)) ? n.dblVal : std::nan("");
  VariantClear(&n);
  return out;
}

int DomArgNumber(DISPPARAMS* p, UINT i) {
  const double d = DomArgDouble(p, i);
  return std::isfinite(d) ? static_cast<int>(std::clamp(d, -1e9, 1e9)) : 0;
}

DomObject::DomObject(Document* doc, Kind kind, DomNode* node)
    : PageObject(0), link_(doc->Link()), doc_(doc), kind_(kind), node_(node),
      // A node's kind and tag never change: its interface is known now, and asked for again
      // without touching the node (which may have gone with its page).
      nodeInterface_(kind == kElementKind ? NodeInterfaceOf(node) : nullptr) {}

DomObject::~DomObject() = default;

HRESULT DomObject::QueryInterface(REFIID iid, void** object) {
  if (object != nullptr && iid == IID_IDomObject) {
    *object = this;
    AddRef();
    return S_OK;
  }
  return PageObject::QueryInterface(iid, object);
}

bool DomObject::Alive() const {
  return link_ != nullptr && doc_ != nullptr && link_->Here() == doc_;
}

bool DomObject::NodeOf(Document** doc, DomNode** node) const {
  if (kind_ != kElementKind || node_ == nullptr || link_ == nullptr || doc_ == nullptr || link_->Here() != doc_) {
    return false;
  }
  *doc = doc_;
  *node = node_;
  return true;
}

bool DomObject::DocumentRootOf(Document** doc, DomNode** node) const {
  if (kind_ != kDocumentKind || link_ == nullptr || doc_ == nullptr || link_->Here() != doc_ || doc_->Root() == nullptr) {
    return false;
  }
  *doc = doc_;
  *node = doc_->Root();
  return true;
}

void DomObject::MoveTo(Document* doc) {
  doc_ = doc;
  link_ = doc->Link();
}

const PageInterface* DomObject::Interface() {
  switch (kind_) {
    case kDocumentKind: return DocumentInterface();
    case kElementKind: return nodeInterface_;
    case kStyleKind: return StyleInterface(computed, current);
    case kCollectionKind: return CollectionInterface(nodeList, optionsOf != nullptr, allCollection);
  }
  return nullptr;
}

const std::vector<DomNode*>& DomObject::Items() {
  if (liveItems && doc_ != nullptr && (!itemsKnown_ || doc_->TreeVersion() != itemsVersion_)) {
    items = liveItems();
    itemsVersion_ = doc_->TreeVersion();
    itemsKnown_ = true;
  }
  return items;
}

// The items by position: a collection's nodes, a form's controls, a list's options.
HRESULT DomObject::Item(uint32_t index, VARIANT* item) {
  if (item != nullptr) VariantInit(item);
  if (!Alive()) return E_ACCESSDENIED;
  std::vector<DomNode*> list;
  if (kind_ == kCollectionKind) {
    list = Items();
  } else if (kind_ == kElementKind && node_->tag == "form") {
    list = FormControls(node_)();
  } else if (kind_ == kElementKind && node_->tag == "select") {
    list = Document::SelectOptions(node_);
  }
  if (index >= list.size()) return S_FALSE;
  SetDispatch(item, NodeObject(doc_, list[index]));
  return S_OK;
}

HRESULT DomObject::ItemCount(uint32_t* count) {
  *count = 0;
  if (!Alive()) return E_ACCESSDENIED;
  if (kind_ == kCollectionKind) {
    *count = static_cast<uint32_t>(Items().size());
  } else if (kind_ == kElementKind && node_->tag == "form") {
    *count = static_cast<uint32_t>(FormControls(node_)().size());
  } else if (kind_ == kElementKind && node_->tag == "select") {
    *count = static_cast<uint32_t>(Document::SelectOptions(node_).size());
  }
  return S_OK;
}

namespace {

// The event handler properties every element and the document have.
bool IsEventHandlerName(const std::u16string& name) {
  static const char16_t* const kNames[] = {
      u"onabort", u"onblur", u"onchange", u"onclick", u"oncontextmenu", u"oncopy", u"oncut", u"ondblclick",
      u"ondrag", u"ondragend", u"ondragenter", u"ondragleave", u"ondragover", u"ondragstart", u"ondrop",
      u"onerror", u"onfocus", u"onfocusin", u"onfocusout", u"oninput", u"onkeydown", u"onkeypress", u"onkeyup",
      u"onload", u"onlosecapture", u"onmousedown", u"onmouseenter", u"onmouseleave", u"onmousemove", u"onmouseout",
      u"onmouseover", u"onmouseup", u"onmousewheel", u"onpaste", u"onreadystatechange", u"onreset", u"onresize",
      u"onscroll", u"onselect",
      u"onselectstart", u"onsubmit", u"onunload", u"onwheel"};
  for (const char16_t* known : kNames) {
    if (name == known) return true;
  }
  return false;
}

}  // namespace

HRESULT DomObject::GetDispID(BSTR name, DWORD grfdex, DISPID* id) {
  if (id == nullptr) return E_POINTER;
  *id = DISPID_UNKNOWN;
  if (name == nullptr) return DISP_E_UNKNOWNNAME;
  if (!Alive()) return E_ACCESSDENIED;
  const std::u16string n(name, SysStringLen(name));
  const bool caseSensitive = (grfdex & fdexNameCaseInsensitive) == 0;
  // A form's controls by name or id come before the form's own members: a field called
  // "name" or "action" is what form.name or form.action reads.
  const PageInterface* iface = Interface();
  if (iface != nullptr && (iface->flags & kPageNamedFirst) && !n.empty() && !NamedItems(Utf16ToUtf8(n)).empty()) {
    *id = NamedId(n);
    return S_OK;
  }
  if (const PageMember* member = FindPageMember(iface, n, caseSensitive)) {
    if (member->kind != PageMember::kConstant) {
      *id = member->id;
      return S_OK;
    }
  }
  if (kind_ == kStyleKind) {
    // A property the page's mode does not know is no member (a page may still add it).
    if (StylePropertyKnown(n)) {
      *id = StyleId(n);
      return S_OK;
    }
  }
  if (kind_ == kElementKind && node_->kind == DomNode::kElement) {
    if (doc_->FindBehaviorMember(node_, name, grfdex, id)) return S_OK;
    if (FindFieldMember(node_, n, caseSensitive, id)) return S_OK;
  }
  if (kind_ == kCollectionKind && !n.empty() && n.size() < 9 &&
      std::all_of(n.begin(), n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
    *id = kIndexBase + std::stoi(Utf16ToUtf8(n));
    return S_OK;
  }
  // An item of the collection by its id or name.
  if (kind_ == kCollectionKind && !nodeList) {
    if (!NamedItems(Utf16ToUtf8(n)).empty()) {
      *id = NamedId(n);
      return S_OK;
    }
  }
  for (const auto& e : expandoNames_) {
    if (caseSensitive ? e.second == n : SameNoCase(e.second, n)) {
      *id = e.first;
      return S_OK;
    }
  }
  // The document's forms, pictures and embedded objects by name (document.f1), after what the
  // page set on the document itself.
  if (kind_ == kDocumentKind && !NamedItems(Utf16ToUtf8(n)).empty()) {
    *id = NamedId(n);
    return S_OK;
  }
  // The event handler properties of elements and the document are there before a page sets
  // them (null, or the markup's handler), so that pages can test for them and keep what the
  // markup gave when they add their own.
  const bool handlerName = (kind_ == kDocumentKind || (kind_ == kElementKind && node_->kind == DomNode::kElement)) &&
                           IsEventHandlerName(n);
  if ((grfdex & fdexNameEnsure) != 0 || handlerName) {
    const DISPID fresh = kExpandoBase + (expandoNames_.empty() ? 0 : expandoNames_.rbegin()->first - kExpandoBase + 1);
    expandoNames_[fresh] = n;
    *id = fresh;
    return S_OK;
  }
  return DISP_E_UNKNOWNNAME;
}

bool DomObject::IsMethod(DISPID id) {
  const PageMember* member = MemberById(Interface(), id);
  return member != nullptr && member->kind == PageMember::kMethod;
}

HRESULT DomObject::InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                            IServiceProvider*) {
  if (!Alive()) return E_ACCESSDENIED;
  if (result != nullptr) VariantInit(result);
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  if (namedIds_.count(id) != 0) {
    // A named item is read only: a write leaves it as it is.
    if (!put) SetDispatch(result, NamedItem(Utf16ToUtf8(namedIds_[id])));
    return S_OK;
  }
  if (kind_ == kElementKind && id >= kFieldMemberFirst && id <= kFieldMemberLast) {
    return InvokeFieldMember(doc_, node_, id, flags, params, result, error);
  }
  if (kind_ == kElementKind && doc_->IsBehaviorMember(id)) {
    return doc_->InvokeBehaviorMember(id, LOCALE_USER_DEFAULT, flags, params, result, nullptr);
  }
  if (expandoNames_.count(id) != 0) {
    if (put) {
      const VARIANT* v = NodeMemberArg(params, 0);
      if (v == nullptr) return DISP_E_BADPARAMCOUNT;
      VariantCopy(&expandoValues_[id].v, v);
      // "element.onload = f" (or = null) takes the place of the markup's handler; the
      // document's handlers ("document.onkeydown = f") are its root node's.
      const std::u16string& name = expandoNames_[id];
      DomNode* handlerNode = kind_ == kDocumentKind ? doc_->Root() : kind_ == kElementKind ? node_ : nullptr;
      if (handlerNode != nullptr && name.size() > 2 && SameNoCase(name.substr(0, 2), u"on")) {
        const std::string key = platform::ToLowerAscii(Utf16ToUtf8(name));
        handlerNode->propertyHandlers[key] =
            v->vt == VT_DISPATCH ? ComPtr<IDispatch>(v->pdispVal) : ComPtr<IDispatch>();
      } else if (kind_ == kElementKind && node_->kind == DomNode::kElement) {
        doc_->PropertyChanged(node_, Utf16ToUtf8(name));
      }
      return S_OK;
    }
    auto it = expandoValues_.find(id);
    if (it != expandoValues_.end()) {
      if (result != nullptr) VariantCopy(result, &it->second.v);
    } else if (result != nullptr && IsEventHandlerName(expandoNames_[id])) {
      // Not set by script: the markup's handler, or none.
      DomNode* handlerNode = kind_ == kDocumentKind ? doc_->Root() : node_;
      if (!doc_->CompileMarkupHandler(handlerNode, Utf16ToUtf8(expandoNames_[id]), result)) result->vt = VT_NULL;
    }
    return S_OK;
  }
  // A method read as a property is not a value: the script bridge then hands out a function
  // that calls it.
  if (IsMethod(id) && (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
  if (kind_ == kStyleKind) return InvokeStyle(id, flags, params, result, error);
  if (IsSheetMember(id) && (kind_ == kDocumentKind || kind_ == kElementKind)) {
    return InvokeSheetMember(doc_, kind_ == kDocumentKind ? doc_->Root() : node_, id, flags, params, result, error);
  }
  if (IsModeMember(id) && (kind_ == kDocumentKind || kind_ == kElementKind)) {
    return InvokeModeMember(doc_, kind_ == kDocumentKind ? doc_->Root() : node_, kind_ == kDocumentKind, id, flags,
                            params, result, error);
  }
  if (kind_ == kCollectionKind) return InvokeCollection(id, flags, params, result, error);
  if (id >= kNodeMemberFirst && id <= kNodeMemberLast) {
    return InvokeNodeMember(doc_, kind_ == kDocumentKind ? doc_->Root() : node_, kind_ == kDocumentKind, id, flags,
                            params, result, error);
  }
  if (kind_ == kDocumentKind) return InvokeDocument(id, flags, params, result, error);
  if (const ReflectedAttribute* reflected = ReflectedOf(id)) return InvokeReflected(*reflected, flags, params, result);
  return InvokeElement(id, flags, params, result, error);
}

HRESULT DomObject::GetMemberName(DISPID id, BSTR* name) {
  if (name == nullptr) return E_POINTER;
  auto it = expandoNames_.find(id);
  if (it == expandoNames_.end()) return DISP_E_MEMBERNOTFOUND;
  *name = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
  return S_OK;
}

HRESULT DomObject::GetNextDispID(DWORD, DISPID id, DISPID* next) {
  if (next == nullptr) return E_POINTER;
  auto it = id == DISPID_STARTENUM ? expandoNames_.begin() : expandoNames_.upper_bound(id);
  if (it == expandoNames_.end()) {
    *next = DISPID_UNKNOWN;
    return S_FALSE;
  }
  *next = it->first;
  return S_OK;
}

HRESULT DomObject::DeleteMemberByName(BSTR name, DWORD) {
  if (name == nullptr) return S_FALSE;
  if (!Alive()) return E_ACCESSDENIED;
  const std::u16string n(name, SysStringLen(name));
  for (auto it = expandoNames_.begin(); it != expandoNames_.end(); ++it) {
    if (it->second == n) {
      expandoValues_.erase(it->first);
      expandoNames_.erase(it);
      return S_OK;
    }
  }
  return S_FALSE;
}

HRESULT DomObject::InvokeCollection(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
  // A list's options change through their list, as the list's own members do.
  if (optionsOf != nullptr && (id == kSelectLength || id == kSelectedIndex || id == kAdd || id == kRemove)) {
    ComPtr<IDispatchEx> select = ComPtr<IDispatchEx>::Adopt(doc_->ElementObject(optionsOf));
    if (!select) return DISP_E_MEMBERNOTFOUND;
    return select->InvokeEx(id, LOCALE_USER_DEFAULT, flags, params, result, error, nullptr);
  }
  const std::vector<DomNode*>& list = Items();
  if (id == kLength) {
    if (result) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(list.size());
    }
    return S_OK;
  }
  if (allCollection && id == kTags) {
    std::string tag = DomArgText(params, 0);
    if (!doc_->IsXml()) tag = platform::ToLowerAscii(tag);
    std::function<std::vector<DomNode*>()> all = liveItems ? liveItems : [list = items] { return list; };
    SetDispatch(result, MakeLiveCollection([all, tag] {
      std::vector<DomNode*> out;
      for (DomNode* n : all()) {
        if (n->kind == DomNode::kElement && n->tag == tag) out.push_back(n);
      }
      return out;
    }));
    return S_OK;
  }
  // all("name") and all.item("name"): the one element of that id or name, a collection of them
  // when several have it, and all("name", n) the n-th of them; all(n) the n-th element.
  if (allCollection && (id == DISPID_VALUE || id == kItem) && (flags & DISPATCH_METHOD) != 0) {
    const VARIANT* v = NodeMemberArg(params, 0);
    if (v == nullptr) return DISP_E_BADPARAMCOUNT;
    const std::string key = VariantText(*v);
    const bool number = v->vt == VT_I4 || v->vt == VT_R8 || v->vt == VT_I2 ||
                        (!key.empty() && key.size() < 10 && std::all_of(key.begin(), key.end(), ::isdigit));
    if (!number) {
      const VARIANT* sub = NodeMemberArg(params, 1);
      if (sub != nullptr && sub->vt != VT_EMPTY && sub->vt != VT_ERROR) {
        const std::vector<DomNode*> named = NamedItems(key);
        const double at = std::strtod(VariantText(*sub).c_str(), nullptr);
        if (at >= 0 && at < static_cast<double>(named.size())) {
          SetDispatch(result, doc_->ElementObject(named[static_cast<size_t>(at)]));
        } else if (result != nullptr) {
          result->vt = VT_NULL;
        }
        return S_OK;
      }
      IDispatch* found = NamedItem(key);
      if (found != nullptr) {
        SetDispatch(result, found);
      } else if (result != nullptr) {
        result->vt = VT_NULL;
      }
      return S_OK;
    }
    id = kItem;
  }
  size_t index = 0;
  if (id == kItem || id == kNamedItem) {
    const VARIANT* v = NodeMemberArg(params, 0);
    if (v == nullptr) return DISP_E_BADPARAMCOUNT;
    std::string key = VariantText(*v);
    if (id == kNamedItem || key.empty() || !std::all_of(key.begin(), key.end(), ::isdigit)) {
      // item("name") finds by id or name
      for (DomNode* n : list) {
        if (NamedAs(n, key)) {
          SetDispatch(result, doc_->ElementObject(n));
          return S_OK;
        }
      }
      if (result) result->vt = VT_NULL;
      return S_OK;
    }
    index = std::stoul(key.substr(0, 9));
  } else if (id >= kIndexBase) {
    index = static_cast<size_t>(id - kIndexBase);
  } else {
    return DISP_E_MEMBERNOTFOUND;
  }
  if (index >= list.size()) {
    if (result) result->vt = VT_NULL;
    return S_OK;
  }
  SetDispatch(result, NodeObject(doc_, list[index]));
  return S_OK;
}

std::vector<DomNode*> DomObject::NamedItems(const std::string& name) {
  std::vector<DomNode*> found;
  if (doc_ == nullptr || name.empty()) return found;
  if (kind_ == kDocumentKind) {
    CollectUnder(doc_->Root(), [&name](const DomNode* n) { return NamedOnDocument(n, name); }, &found);
    return found;
  }
  const std::vector<DomNode*> list = kind_ == kCollectionKind ? Items() : FormControls(node_)();
  for (DomNode* n : list) {
    if (NamedAs(n, name)) found.push_back(n);
  }
  return found;
}

// What a name reads on a collection or form: its one item, a live collection of the items
// when several share it (a group of radio buttons), null when none has it now.
IDispatch* DomObject::NamedItem(const std::string& name) {
  std::vector<DomNode*> found = NamedItems(name);
  if (found.empty()) return nullptr;
  if (found.size() == 1) return doc_->ElementObject(found.front());
  if (kind_ == kDocumentKind) {
    Document* doc = doc_;
    return MakeLiveCollection([doc, name] {
      std::vector<DomNode*> out;
      CollectUnder(doc->Root(), [&name](const DomNode* n) { return NamedOnDocument(n, name); }, &out);
      return out;
    });
  }
  std::function<std::vector<DomNode*>()> all;
  if (kind_ != kCollectionKind) {
    all = FormControls(node_);
  } else if (liveItems) {
    all = liveItems;
  } else {
    all = [list = items] { return list; };
  }
  return MakeLiveCollection([all, name] {
    std::vector<DomNode*> out;
    for (DomNode* n : all()) {
      if (NamedAs(n, name)) out.push_back(n);
    }
    return out;
  });
}

IDispatch* DomObject::WindowNamedItem(const std::string& name) {
  if (kind_ != kDocumentKind || doc_ == nullptr || name.empty()) return nullptr;
  std::vector<DomNode*> found;
  // The name is kept by value: the live collection below asks it again long after the caller's
  // text (the script's property name, on the engine's stack) has gone.
  auto named = [name](const DomNode* n) { return NamedOnWindow(n, name); };
  CollectUnder(doc_->Root(), named, &found);
  if (found.empty()) return nullptr;
  if (found.size() == 1) return doc_->ElementObject(found.front());
  Document* doc = doc_;
  return MakeLiveCollection([doc, named] {
    std::vector<DomNode*> out;
    CollectUnder(doc->Root(), named, &out);
    return out;
  });
}

void Document::WindowNames(std::vector<std::string>* names) {
  std::function<void(const DomNode*)> walk = [&](const DomNode* scope) {
    for (const DomNode* c : scope->children) {
      if (c->kind != DomNode::kElement) continue;
      if (const std::string* id = c->Attribute("id")) names->push_back(*id);
      if (const std::string* nm = c->Attribute("name");
          nm != nullptr && OneOfTags(c, {"form", "img", "embed", "object", "applet", "frame", "iframe"})) {
        names->push_back(*nm);
      }
      walk(c);
    }
  };
  if (root_ != nullptr) walk(root_);
}

bool Document::WindowNamedValue(const std::string& name, VARIANT* value) {
  if (root_ == nullptr || value == nullptr) return false;
  // A frame by its name is its window.
  std::vector<DomNode*> frames;
  CollectUnder(root_, [&name](const DomNode* n) {
    const std::string* nm = n->Attribute("name");
    return (n->tag == "frame" || n->tag == "iframe") && nm != nullptr && *nm == name;
  }, &frames);
  if (!frames.empty()) {
    ComPtr<IDispatchEx> frame = ComPtr<IDispatchEx>::Adopt(ElementObject(frames.front()));
    BSTR member = SysAllocString(u"contentWindow");
    DISPID id = DISPID_UNKNOWN;
    DISPPARAMS none{};
    const bool read = frame && SUCCEEDED(frame->GetDispID(member, fdexNameCaseSensitive, &id)) &&
                      SUCCEEDED(frame->InvokeEx(id, LOCALE_USER_DEFAULT, DISPATCH_PROPERTYGET, &none, value, nullptr,
                                                nullptr));
    SysFreeString(member);
    if (read && value->vt == VT_DISPATCH && value->pdispVal != nullptr) return true;
    VariantClear(value);
  }
  ComPtr<IDispatchEx> document = ComPtr<IDispatchEx>::Adopt(DocumentObject());
  IDispatch* found = static_cast<DomObject*>(document.Get())->WindowNamedItem(name);
  if (found == nullptr) return false;
  value->vt = VT_DISPATCH;
  value->pdispVal = found;
  return true;
}

DISPID DomObject::NamedId(const std::u16string& name) {
  for (const auto& e : namedIds_) {
    if (e.second == name) return e.first;
  }
  DISPID fresh = kNamedBase + static_cast<DISPID>(namedIds_.size());
  namedIds_[fresh] = name;
  return fresh;
}

DISPID DomObject::StyleId(const std::u16string& name) {
  for (const auto& e : styleNames_) {
    if (SameNoCase(e.second, name)) return e.first;
  }
  const DISPID fresh = kStyleNameBase + static_cast<DISPID>(styleNames_.size());
  styleNames_[fresh] = name;
  return fresh;
}

IDispatch* DomObject::MakeAllCollection(std::function<std::vector<DomNode*>()> ask) {
  auto* c = new DomObject(doc_, kCollectionKind, nullptr);
  c->liveItems = std::move(ask);
  c->allCollection = true;
  c->AddRef();
  return c;
}

IDispatch* DomObject::MakeLiveCollection(std::function<std::vector<DomNode*>()> ask, bool asNodeList) {
  auto* c = new DomObject(doc_, kCollectionKind, nullptr);
  c->liveItems = std::move(ask);
  c->nodeList = asNodeList;
  c->AddRef();
  return c;
}

HRESULT DomObject::InvokeDocument(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  switch (id) {
    case kAttributes:
      // A node's member that only elements fill: the document has none (libraries walking a
      // node's attributes ask the document too).
      if (!put && result != nullptr) result->vt = VT_NULL;
      return S_OK;
    case kGetElementById: {
      DomNode* n = doc_->GetElementById(DomArgText(params, 0));
      SetDispatch(result, n ? doc_->ElementObject(n) : nullptr);
      return S_OK;
    }
    case kGetElementsByTagName: {
      Document* doc = doc_;
      std::string tag = DomArgText(params, 0);
      SetDispatch(result, MakeLiveCollection([doc, tag] { return doc->GetElementsByTagName(tag); }));
      return S_OK;
    }
    case kAll: {
      Document* doc = doc_;
      SetDispatch(result, MakeAllCollection([doc] { return doc->GetElementsByTagName("*"); }));
      return S_OK;
    }
    case kForms:
    case kImages:
    case kLinks:
    case kAnchors:
    case kScripts: {
      DomNode* root = doc_->Root();
      std::function<bool(const DomNode*)> keep;
      if (id == kForms) keep = [](const DomNode* n) { return n->tag == "form"; };
      if (id == kImages) keep = [](const DomNode* n) { return n->tag == "img"; };
      if (id == kScripts) keep = [](const DomNode* n) { return n->tag == "script"; };
      if (id == kAnchors) keep = [](const DomNode* n) { return n->tag == "a" && n->Attribute("name") != nullptr; };
      if (id == kLinks) {
        keep = [](const DomNode* n) { return (n->tag == "a" || n->tag == "area") && n->Attribute("href") != nullptr; };
      }
      SetDispatch(result, MakeLiveCollection([root, keep] { return ElementsUnder(root, keep); }));
      return S_OK;
    }
    case kCreateElement: {
      const std::string tag = DomArgText(params, 0);
      const size_t first = tag.find_first_not_of(" \t\r\n"), last = tag.find_last_not_of(" \t\r\n");
      if (first != std::string::npos && tag[first] == '<' && tag[last] == '>') {
        DomNode* made = doc_->CreateElementFromMarkup(tag.substr(first, last + 1 - first));
        if (made == nullptr) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
        SetDispatch(result, doc_->ElementObject(made));
        return S_OK;
      }
      if (!IsValidNodeName(tag)) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
      SetDispatch(result, doc_->ElementObject(doc_->CreateElement(tag)));
      return S_OK;
    }
    case kCreateElementNs: {
      // The tree holds names only, in lower case, as markup makes them: an SVG element made
      // here is the element the same markup would make (its mixed case comes back when the
      // drawing is written out). The prefix of a qualified name is left off.
      const std::string qualified = DomArgText(params, 1);
      if (!IsValidNodeName(qualified)) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
      const size_t colon = qualified.find(':');
      const std::string local = colon == std::string::npos ? qualified : qualified.substr(colon + 1);
      if (local.empty() || local.find(':') != std::string::npos) return RaiseDomException(error, "NAMESPACE_ERR", 14);
      DomNode* made = doc_->CreateElement(local);
      made->svg = DomArgText(params, 0) == kSvgNamespace;
      SetDispatch(result, doc_->ElementObject(made));
      return S_OK;
    }
    case kTitle:
      if (put) {
        doc_->SetTitle(DomArgText(params, 0));
        return S_OK;
      }
      SetVariantText(result, doc_->Title());
      return S_OK;
    case kBody: {
      std::vector<DomNode*> n = doc_->GetElementsByTagName("body");
      SetDispatch(result, n.empty() ? nullptr : doc_->ElementObject(n.front()));
      return S_OK;
    }
    case kDocumentElement: {
      // The document's one element.
      DomNode* element = nullptr;
      for (DomNode* c : doc_->Root()->children) {
        if (element == nullptr && c->kind == DomNode::kElement) element = c;
      }
      SetDispatch(result, element != nullptr ? doc_->ElementObject(element) : nullptr);
      return S_OK;
    }
    case kUrl:
      SetVariantText(result, doc_->Url());
      return S_OK;
    case kDocumentLocation:
      // The window's location; assigning navigates as the window's does.
      if (put) {
        if (NodeMemberArg(params, 0) == nullptr) return DISP_E_BADPARAMCOUNT;
        VARIANT target;
        VariantInit(&target);
        HRESULT hr = E_FAIL;
        if (SUCCEEDED(doc_->Engine()->GetGlobal(u"location", &target)) && target.vt == VT_DISPATCH &&
            target.pdispVal != nullptr) {
          DISPID href = DISPID_UNKNOWN;
          BSTR name = SysAllocString(u"href");
          LPOLESTR names[1] = {name};
          if (SUCCEEDED(target.pdispVal->GetIDsOfNames(IID_NULL, names, 1, 0, &href))) {
            DISPID named = DISPID_PROPERTYPUT;
            VARIANT value;
            VariantInit(&value);
            VariantCopy(&value, NodeMemberArg(params, 0));
            DISPPARAMS args{&value, &named, 1, 1};
            hr = target.pdispVal->Invoke(href, IID_NULL, 0, DISPATCH_PROPERTYPUT, &args, nullptr, nullptr, nullptr);
            VariantClear(&value);
          }
          SysFreeString(name);
        }
        VariantClear(&target);
        return SUCCEEDED(hr) ? S_OK : hr;
      }
      return doc_->Engine()->GetGlobal(u"location", result);
    case kCookie:
      if (put) {
        SetDocumentCookie(*doc_, DomArgText(params, 0));
        return S_OK;
      }
      SetVariantText(result, DocumentCookie(*doc_));
      return S_OK;
    case kReadyState:
      SetVariantText(result, doc_->ReadyState());
      return S_OK;
    case kCharacterSet:
      SetVariantText(result, "utf-8");
      return S_OK;
    case kReferrer:
      SetVariantText(result, "");
      return S_OK;
    case kDomain: {
      // The host of a web page; the container's own pages have none.
      const std::string& url = doc_->Url();
      const size_t start = url.find("://");
      std::string host;
      if (start != std::string::npos) {
        host = url.substr(start + 3, url.find_first_of("/?#", start + 3) - start - 3);
        host = host.substr(host.rfind('@') == std::string::npos ? 0 : host.rfind('@') + 1);
        if (host.find(':') != std::string::npos && host.front() != '[') host.erase(host.find(':'));
      }
      SetVariantText(result, platform::ToLowerAscii(host));
      return S_OK;
    }
    case kImplementation:
      SetDispatch(result, NewDomImplementation(doc_));
      return S_OK;
    case kParentWindow:
      SetDispatch(result, doc_->Engine() ? doc_->Engine()->WindowObject() : nullptr);
      return S_OK;
    case kElementFromPoint: {
      DomNode* n = doc_->ElementFromPoint(DomArgNumber(params, 0), DomArgNumber(params, 1));
      SetDispatch(result, n ? doc_->ElementObject(n) : nullptr);
      return S_OK;
    }
    case kWrite:
    case kWriteln: {
      // Every argument's text, in order.
      std::string text;
      for (UINT i = 0; params != nullptr && i < params->cArgs; ++i) text += DomArgText(params, i);
      if (id == kWriteln) text += "\n";
      doc_->Write(text);
      return S_OK;
    }
    case kOpen:
      doc_->OpenForWriting();
      SetDispatch(result, doc_->DocumentObject());
      return S_OK;
    case kClose:
      doc_->CloseWriting();
      return S_OK;
    case kImportNode:
    case kAdoptNode: {
      const VARIANT* v = NodeMemberArg(params, 0);
      Document* owner = nullptr;
      DomNode* node = nullptr;
      if (v == nullptr || v->vt != VT_DISPATCH || !ElementObjectNode(v->pdispVal, &owner, &node)) {
        return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
      }
      DomNode* taken = id == kImportNode ? doc_->ImportNode(node, NodeMemberArgTrue(params, 1)) : doc_->AdoptNode(node);
      if (taken == nullptr) return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
      SetDispatch(result, NodeObject(doc_, taken));
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

IDispatchEx* Document::DocumentObject() {
  if (!documentObject_) documentObject_ = ComPtr<IDispatchEx>(new DomObject(this, DomObject::kDocumentKind, nullptr));
  documentObject_->AddRef();
  return documentObject_.Get();
}

IDispatchEx* Document::ElementObject(DomNode* node) {
  if (node == nullptr) return nullptr;
  auto it = wrappers_.find(node);
  if (it == wrappers_.end()) {
    it = wrappers_.emplace(node, ComPtr<IDispatchEx>(new DomObject(this, DomObject::kElementKind, node))).first;
  }
  it->second->AddRef();
  return it->second.Get();
}

IDispatch* NewNodeCollection(Document* doc, std::vector<DomNode*> nodes) {
  auto* c = new DomObject(doc, DomObject::kCollectionKind, nullptr);
  c->items = std::move(nodes);
  c->nodeList = true;
  c->AddRef();
  return c;
}

IDispatch* NewLiveNodeCollection(Document* doc, std::function<std::vector<DomNode*>()> ask, bool nodeList) {
  auto* c = new DomObject(doc, DomObject::kCollectionKind, nullptr);
  c->liveItems = std::move(ask);
  c->nodeList = nodeList;
  c->AddRef();
  return c;
}

bool ElementObjectNode(IDispatch* element, Document** doc, DomNode** node) {
  if (element == nullptr || doc == nullptr || node == nullptr) return false;
  *doc = nullptr;
  *node = nullptr;
  // Only an object of ours answers the private interface: any other is never looked into.
  DomObject* object = nullptr;
  if (FAILED(element->QueryInterface(IID_IDomObject, reinterpret_cast<void**>(&object))) || object == nullptr) {
    return false;
  }
  const bool found = object->NodeOf(doc, node);
  object->Release();
  return found;
}

bool NodeOrDocumentObjectNode(IDispatch* object, Document** doc, DomNode** node) {
  if (ElementObjectNode(object, doc, node)) return true;
  if (object == nullptr || doc == nullptr || node == nullptr) return false;
  DomObject* dom = nullptr;
  if (FAILED(object->QueryInterface(IID_IDomObject, reinterpret_cast<void**>(&dom))) || dom == nullptr) return false;
  const bool found = dom->DocumentRootOf(doc, node);
  dom->Release();
  return found;
}

bool MoveNodeObject(IDispatch* object, Document* to) {
  DomObject* dom = nullptr;
  if (object == nullptr || FAILED(object->QueryInterface(IID_IDomObject, reinterpret_cast<void**>(&dom))) ||
      dom == nullptr) {
    return false;
  }
  dom->MoveTo(to);
  dom->Release();
  return true;
}

}  // namespace platform::html
