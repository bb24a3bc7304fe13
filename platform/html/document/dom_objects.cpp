// The automation objects script sees for the document, its elements, their style and element
// collections. An object outliving its document answers E_ACCESSDENIED instead of touching
// freed nodes; members that a page may add by assignment are kept as expandos per object.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdlib>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/bstr.h"
#include "platform/html/document/automation_object.h"
#include "platform/html/document/document_cookie.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/field_editing.h"
#include "platform/html/layout/page_layout.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

enum Member : DISPID {
  kId = 1, kTagName, kClassName, kGetAttribute, kSetAttribute, kRemoveAttribute, kInnerText,
  kInnerHtml, kStyle, kCurrentStyle, kAttachEvent, kDetachEvent, kFireEvent, kClick, kAppendChild,
  kParentElement, kChildren, kGetElementById, kGetElementsByTagName, kCreateElement, kTitle, kBody,
  kDocumentElement, kAll, kUrl, kLength, kItem, kReadyState, kHref, kValue, kParentWindow,
  kOffsetLeft, kOffsetTop, kOffsetWidth, kOffsetHeight, kOffsetParent, kClientLeft, kClientTop,
  kClientWidth, kClientHeight, kScrollLeft, kScrollTop, kScrollWidth, kScrollHeight,
  kGetBoundingClientRect, kScrollIntoView, kElementFromPoint, kChecked, kSelectedIndex, kOptions,
  kForms, kImages, kLinks, kElements, kNamedItem, kHasAttribute,
  // Members of some kinds of element only (kTagMembers).
  kSubmit, kForm, kRows, kTBodies, kInsertRow, kDeleteRow, kCells, kInsertCell, kDeleteCell, kRowIndex,
  kCellIndex, kAdd, kRemove, kSelectLength, kOptionText, kOptionSelected, kOptionIndex, kReset, kDefaultValue,
  kDefaultChecked, kDefaultSelected,
  kAttributes, kGetAttributeNode,
  kInsertAdjacentHtml, kOuterHtml, kGetPropertyValue, kTabIndex, kDocumentLocation, kCookie,
};

// Element properties that stand for an attribute: text ones read "" while it is absent, flags
// read whether it is there and put it there or take it away.
constexpr DISPID kReflectedBase = 0x2000;
struct ReflectedAttribute {
  const char16_t* name;
  const char* attribute;
  bool flag;
  int number = kNotANumber;  // a number's value while the attribute is absent or no number
  static constexpr int kNotANumber = INT32_MIN;
};
const ReflectedAttribute kReflected[] = {
    {u"name", "name", false},     {u"type", "type", false},       {u"src", "src", false},
    {u"title", "title", false},   {u"alt", "alt", false},         {u"target", "target", false},
    {u"rel", "rel", false},       {u"action", "action", false},   {u"method", "method", false},
    {u"htmlFor", "for", false},   {u"lang", "lang", false},       {u"dir", "dir", false},
    {u"disabled", "disabled", true}, {u"readOnly", "readonly", true}, {u"multiple", "multiple", true},
    {u"maxLength", "maxlength", false, -1}, {u"size", "size", false, 0}, {u"colSpan", "colspan", false, 1},
    {u"rowSpan", "rowspan", false, 1},
};

struct MemberName { const char16_t* name; DISPID id; };
const MemberName kElementMembers[] = {
    {u"id", kId}, {u"tagName", kTagName}, {u"className", kClassName}, {u"getAttribute", kGetAttribute},
    {u"setAttribute", kSetAttribute}, {u"removeAttribute", kRemoveAttribute}, {u"innerText", kInnerText},
    {u"innerHTML", kInnerHtml}, {u"style", kStyle}, {u"currentStyle", kCurrentStyle},
    {u"attachEvent", kAttachEvent}, {u"detachEvent", kDetachEvent}, {u"fireEvent", kFireEvent},
    {u"click", kClick}, {u"appendChild", kAppendChild}, {u"parentElement", kParentElement},
    {u"children", kChildren}, {u"all", kAll}, {u"href", kHref}, {u"value", kValue},
    {u"getElementsByTagName", kGetElementsByTagName},
    {u"offsetLeft", kOffsetLeft}, {u"offsetTop", kOffsetTop}, {u"offsetWidth", kOffsetWidth},
    {u"offsetHeight", kOffsetHeight}, {u"offsetParent", kOffsetParent}, {u"clientLeft", kClientLeft},
    {u"clientTop", kClientTop}, {u"clientWidth", kClientWidth}, {u"clientHeight", kClientHeight},
    {u"scrollLeft", kScrollLeft}, {u"scrollTop", kScrollTop}, {u"scrollWidth", kScrollWidth},
    {u"scrollHeight", kScrollHeight}, {u"getBoundingClientRect", kGetBoundingClientRect},
    {u"scrollIntoView", kScrollIntoView}, {u"checked", kChecked}, {u"selectedIndex", kSelectedIndex},
    {u"options", kOptions}, {u"hasAttribute", kHasAttribute}, {u"insertAdjacentHTML", kInsertAdjacentHtml},
    {u"outerHTML", kOuterHtml}, {u"tabIndex", kTabIndex}, {u"attributes", kAttributes},
    {u"getAttributeNode", kGetAttributeNode},
};
const MemberName kDocumentMembers[] = {
    {u"getElementById", kGetElementById}, {u"getElementsByTagName", kGetElementsByTagName},
    {u"createElement", kCreateElement}, {u"title", kTitle}, {u"body", kBody},
    {u"documentElement", kDocumentElement}, {u"all", kAll}, {u"URL", kUrl}, {u"readyState", kReadyState},
    {u"parentWindow", kParentWindow}, {u"elementFromPoint", kElementFromPoint},
    {u"forms", kForms}, {u"images", kImages}, {u"links", kLinks}, {u"location", kDocumentLocation},
    {u"cookie", kCookie},
};
const MemberName kCollectionMembers[] = {{u"length", kLength}, {u"item", kItem}, {u"namedItem", kNamedItem}};
// Members that elements of the listed tags have (" form " or " table tbody ").
struct TagMember {
  const char* tags;
  const char16_t* name;
  DISPID id;
};
const TagMember kTagMembers[] = {
    {" form ", u"elements", kElements},
    {" form ", u"length", kLength},
    {" form ", u"submit", kSubmit},
    {" form ", u"reset", kReset},
    {" input textarea ", u"defaultValue", kDefaultValue},
    {" input ", u"defaultChecked", kDefaultChecked},
    {" option ", u"defaultSelected", kDefaultSelected},
    {" input select textarea button fieldset object label ", u"form", kForm},
    {" table thead tbody tfoot ", u"rows", kRows},
    {" table thead tbody tfoot ", u"insertRow", kInsertRow},
    {" table thead tbody tfoot ", u"deleteRow", kDeleteRow},
    {" table ", u"tBodies", kTBodies},
    {" tr ", u"cells", kCells},
    {" tr ", u"insertCell", kInsertCell},
    {" tr ", u"deleteCell", kDeleteCell},
    {" tr ", u"rowIndex", kRowIndex},
    {" td th ", u"cellIndex", kCellIndex},
    {" select ", u"length", kSelectLength},
    {" select ", u"add", kAdd},
    {" select ", u"remove", kRemove},
    {" option ", u"text", kOptionText},
    {" option ", u"selected", kOptionSelected},
    {" option ", u"index", kOptionIndex},
};

bool HasTag(const char* tags, const std::string& tag) {
  return !tag.empty() && std::string(tags).find(" " + tag + " ") != std::string::npos;
}

// The element children of `parent` with one of the tags.
std::vector<DomNode*> ChildrenTagged(DomNode* parent, const char* tags) {
  std::vector<DomNode*> out;
  for (DomNode* c : parent->children) {
    if (c->kind == DomNode::kElement && HasTag(tags, c->tag)) out.push_back(c);
  }
  return out;
}

// A table's rows (those of its sections and its own, not those of tables inside it) or a
// section's.
std::vector<DomNode*> RowsOf(DomNode* tableOrSection) {
  if (tableOrSection->tag != "table") return ChildrenTagged(tableOrSection, " tr ");
  std::vector<DomNode*> rows;
  for (DomNode* c : ChildrenTagged(tableOrSection, " thead tbody tfoot tr ")) {
    if (c->tag == "tr") {
      rows.push_back(c);
    } else {
      for (DomNode* r : ChildrenTagged(c, " tr ")) rows.push_back(r);
    }
  }
  return rows;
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

void CollectUnder(DomNode* scope, const std::function<bool(const DomNode*)>& keep, std::vector<DomNode*>* out) {
  for (DomNode* c : scope->children) {
    if (c->kind != DomNode::kElement) continue;
    if (keep(c)) out->push_back(c);
    CollectUnder(c, keep, out);
  }
}

std::vector<DomNode*> ElementsUnder(DomNode* scope, const std::function<bool(const DomNode*)>& keep) {
  std::vector<DomNode*> out;
  CollectUnder(scope, keep, &out);
  return out;
}

// Whether the element's id or name is `name`: how a collection and a form find their
// items by name.
bool NamedAs(const DomNode* n, const std::string& name) {
  const std::string* id = n->Attribute("id");
  const std::string* nm = n->Attribute("name");
  return (id != nullptr && *id == name) || (nm != nullptr && *nm == name);
}

constexpr DISPID kNamedBase = 0x20000;  // named items of collections and forms, per name

constexpr DISPID kExpandoBase = 0x10000;
constexpr DISPID kIndexBase = 0x40000000;  // collection index n is kIndexBase + n

bool SameNoCase(const std::u16string& a, const char16_t* b) {
  std::u16string bb(b);
  if (a.size() != bb.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    char16_t x = a[i] < 128 ? static_cast<char16_t>(std::tolower(a[i])) : a[i];
    char16_t y = bb[i] < 128 ? static_cast<char16_t>(std::tolower(bb[i])) : bb[i];
    if (x != y) return false;
  }
  return true;
}

std::string ArgText(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  return v == nullptr ? std::string() : VariantText(*v);
}

// A whole number of pixels from a script argument; anything that is not a number is 0.
int ArgNumber(DISPPARAMS* p, UINT i) {
  const VARIANT* v = NodeMemberArg(p, i);
  if (v == nullptr) return 0;
  VARIANT n;
  VariantInit(&n);
  int out = 0;
  if (SUCCEEDED(VariantChangeType(&n, v, 0, VT_R8)) && std::isfinite(n.dblVal)) {
    out = static_cast<int>(std::clamp(n.dblVal, -1e9, 1e9));
  }
  VariantClear(&n);
  return out;
}

// The rectangle getBoundingClientRect answers: read-only numbers in view coordinates.
class ClientRect : public AutomationObject {
 public:
  explicit ClientRect(const layout::Rect& r) : AutomationObject(1), rect_(r) {}
  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    static const char16_t* const kNames[] = {u"left", u"top", u"right", u"bottom", u"width", u"height"};
    std::u16string n = name != nullptr ? std::u16string(name, SysStringLen(name)) : std::u16string();
    for (DISPID i = 0; i < 6; ++i) {
      if (n == kNames[i]) { *id = i + 1; return S_OK; }
    }
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return S_OK;  // read-only
    const int values[] = {rect_.x, rect_.y, rect_.Right(), rect_.Bottom(), rect_.width, rect_.height};
    if (id < 1 || id > 6) return DISP_E_MEMBERNOTFOUND;
    if (result) { VariantInit(result); result->vt = VT_I4; result->lVal = values[id - 1]; }
    return S_OK;
  }

 private:
  layout::Rect rect_;
};

void SetDispatch(VARIANT* out, IDispatch* object) {  // takes over one reference
  if (out == nullptr) { if (object) object->Release(); return; }
  VariantClear(out);
  if (object == nullptr) { out->vt = VT_NULL; return; }
  out->vt = VT_DISPATCH;
  out->pdispVal = object;
}

class DomObject;
// Every live object, so that a document can cut its objects off when it goes. Documents live
// on several UI threads, hence the lock.
std::mutex& LiveLock() {
  static std::mutex lock;
  return lock;
}
std::set<DomObject*>& LiveObjects() {
  static std::set<DomObject*> live;
  return live;
}

class DomObject : public AutomationObject {
 public:
  enum Kind { kDocumentKind, kElementKind, kStyleKind, kCollectionKind };
  DomObject(Document* doc, Kind kind, DomNode* node, bool computed = false)
      : AutomationObject(0), doc_(doc), kind_(kind), node_(node), computed_(computed) {
    std::lock_guard<std::mutex> guard(LiveLock());
    LiveObjects().insert(this);
  }
  ~DomObject() override {
    std::lock_guard<std::mutex> guard(LiveLock());
    LiveObjects().erase(this);
  }

  // Elements, the document, styles and collections are objects to script, no functions.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && iid == IID_IScriptPlainObject) {
      *object = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    return AutomationObject::QueryInterface(iid, object);
  }

  void Detach() { doc_ = nullptr; }
  Document* Owner() const { return doc_; }
  // The document and node of an element object whose document still lives.
  bool ElementOf(Document** doc, DomNode** node) const {
    if (kind_ != kElementKind || doc_ == nullptr || node_ == nullptr) return false;
    *doc = doc_;
    *node = node_;
    return true;
  }
  std::vector<DomNode*> items;  // collections: a static list, or a live one's last answer
  // A live collection asks again once the tree changed since its last answer.
  std::function<std::vector<DomNode*>()> liveItems;
  uint64_t itemsVersion = 0;
  bool itemsKnown = false;
  const std::vector<DomNode*>& Items() {
    if (liveItems && doc_ != nullptr && (!itemsKnown || doc_->TreeVersion() != itemsVersion)) {
      items = liveItems();
      itemsVersion = doc_->TreeVersion();
      itemsKnown = true;
    }
    return items;
  }

  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = DISPID_UNKNOWN;
    if (name == nullptr) return DISP_E_UNKNOWNNAME;
    std::u16string n(name, SysStringLen(name));
    bool caseSensitive = (grfdex & fdexNameCaseInsensitive) == 0;
    if (kind_ == kStyleKind) {
      if (caseSensitive ? n == u"getPropertyValue" : SameNoCase(n, u"getPropertyValue")) {
        *id = kGetPropertyValue;
        return S_OK;
      }
      // A property the page's mode does not know is no member (a page may still add it).
      if (StylePropertyKnown(n)) {
        *id = StyleId(n);
        return S_OK;
      }
      if ((grfdex & fdexNameEnsure) == 0) {
        for (const auto& e : expandoNames_) {
          if (e.second == n) { *id = e.first; return S_OK; }
        }
        return DISP_E_UNKNOWNNAME;
      }
    }
    auto find = [&](const MemberName* table, size_t count) {
      for (size_t i = 0; i < count; ++i) {
        if (caseSensitive ? n == table[i].name : SameNoCase(n, table[i].name)) { *id = table[i].id; return true; }
      }
      return false;
    };
    if (kind_ == kElementKind && find(kElementMembers, std::size(kElementMembers))) return S_OK;
    if (kind_ == kElementKind && doc_ != nullptr && node_ != nullptr &&
        doc_->FindBehaviorMember(node_, name, grfdex, id)) {
      return S_OK;
    }
    if (kind_ == kDocumentKind && find(kDocumentMembers, std::size(kDocumentMembers))) return S_OK;
    if (kind_ == kElementKind && FindFieldMember(node_, n, caseSensitive, id)) return S_OK;
    if ((kind_ == kElementKind || kind_ == kDocumentKind) && FindNodeMember(kind_ == kDocumentKind, n, caseSensitive, id)) {
      return S_OK;
    }
    if (kind_ == kElementKind) {
      for (size_t i = 0; i < std::size(kReflected); ++i) {
        if (caseSensitive ? n == kReflected[i].name : SameNoCase(n, kReflected[i].name)) {
          *id = kReflectedBase + static_cast<DISPID>(i);
          return S_OK;
        }
      }
    }
    if (kind_ == kCollectionKind) {
      if (find(kCollectionMembers, std::size(kCollectionMembers))) return S_OK;
      if (!n.empty() && std::all_of(n.begin(), n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) &&
          n.size() < 9) {
        *id = kIndexBase + std::stoi(Utf16ToUtf8(n));
        return S_OK;
      }
    }
    if (kind_ == kElementKind && node_ != nullptr) {
      for (const TagMember& m : kTagMembers) {
        if (HasTag(m.tags, node_->tag) && (caseSensitive ? n == m.name : SameNoCase(n, m.name))) {
          *id = m.id;
          return S_OK;
        }
      }
    }
    // An item of the collection (a control of the form) by its id or name.
    const bool form = kind_ == kElementKind && node_ != nullptr && node_->tag == "form";
    if (doc_ != nullptr && (kind_ == kCollectionKind || form)) {
      const std::string key = Utf16ToUtf8(n);
      if (!NamedItems(key).empty()) {
        *id = NamedId(n);
        return S_OK;
      }
    }
    for (const auto& e : expandoNames_) {
      if (caseSensitive ? e.second == n : SameNoCase(e.second, n.c_str())) { *id = e.first; return S_OK; }
    }
    if ((grfdex & fdexNameEnsure) != 0) {
      DISPID fresh = kExpandoBase + static_cast<DISPID>(expandoNames_.size());
      expandoNames_[fresh] = n;
      *id = fresh;
      return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) override {
    if (doc_ == nullptr) return E_ACCESSDENIED;
    if (result != nullptr) VariantInit(result);
    if ((kind_ == kElementKind || kind_ == kDocumentKind) && id >= kNodeMemberFirst && id <= kNodeMemberLast) {
      return InvokeNodeMember(doc_, kind_ == kDocumentKind ? doc_->Root() : node_, kind_ == kDocumentKind, id, flags,
                              params, result, error);
    }
    if (namedIds_.count(id) != 0) {
      // A named item is read only: a write leaves it as it is.
      if ((flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) == 0) {
        SetDispatch(result, NamedItem(Utf16ToUtf8(namedIds_[id])));
      }
      return S_OK;
    }
    if (kind_ == kElementKind && id >= kFieldMemberFirst && id <= kFieldMemberLast) {
      return InvokeFieldMember(doc_, node_, id, flags, params, result, error);
    }
    if (kind_ == kElementKind && doc_->IsBehaviorMember(id)) {
      return doc_->InvokeBehaviorMember(id, LOCALE_USER_DEFAULT, flags, params, result, nullptr);
    }
    if (expandoNames_.count(id) != 0) {
      if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        const VARIANT* v = NodeMemberArg(params, 0);
        if (v == nullptr) return DISP_E_BADPARAMCOUNT;
        VariantCopy(&expandoValues_[id].v, v);
        // "element.onload = f" (or = null) takes the place of the markup's handler; the
        // document's handlers ("document.onkeydown = f") are its root node's.
        const std::u16string& name = expandoNames_[id];
        DomNode* handlerNode = kind_ == kDocumentKind ? doc_->Root() : kind_ == kElementKind ? node_ : nullptr;
        if (handlerNode != nullptr && name.size() > 2 && SameNoCase(name.substr(0, 2), u"on")) {
          std::string key = Utf16ToUtf8(name);
          for (char& c : key) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
          handlerNode->propertyHandlers[key] = v->vt == VT_DISPATCH ? ComPtr<IDispatch>(v->pdispVal) : ComPtr<IDispatch>();
        } else if (kind_ == kElementKind && node_ != nullptr) {
          doc_->PropertyChanged(node_, Utf16ToUtf8(name));
        }
        return S_OK;
      }
      auto it = expandoValues_.find(id);
      if (it != expandoValues_.end() && result != nullptr) VariantCopy(result, &it->second.v);
      return S_OK;
    }
    // A method read as a property is not a value: the script bridge then hands out a
    // function that calls it.
    if (IsMethod(id) && (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    switch (kind_) {
      case kStyleKind: return InvokeStyle(id, flags, params, result);
      case kCollectionKind: return InvokeCollection(id, params, result);
      case kElementKind:
        if ((id >= kSubmit && id <= kDefaultSelected) || id == kElements || id == kLength) {
          return InvokeTagMember(id, flags, params, result, error);
        }
        if (id >= kReflectedBase && id < kReflectedBase + static_cast<DISPID>(std::size(kReflected))) {
          return InvokeReflected(kReflected[id - kReflectedBase], flags, params, result);
        }
        return InvokeElement(id, flags, params, result, error);
      case kDocumentKind: return InvokeDocument(id, flags, params, result, error);
    }
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetMemberName(DISPID id, BSTR* name) override {
    if (name == nullptr) return E_POINTER;
    auto it = expandoNames_.find(id);
    if (it == expandoNames_.end()) return DISP_E_MEMBERNOTFOUND;
    *name = SysAllocStringLen(it->second.data(), static_cast<UINT>(it->second.size()));
    return S_OK;
  }
  HRESULT GetNextDispID(DWORD, DISPID id, DISPID* next) override {
    if (next == nullptr) return E_POINTER;
    auto it = id == DISPID_STARTENUM ? expandoNames_.begin() : expandoNames_.upper_bound(id);
    if (it == expandoNames_.end()) { *next = DISPID_UNKNOWN; return S_FALSE; }
    *next = it->first;
    return S_OK;
  }

 private:
  // Each pass of a script function to native code makes a new wrapper: identity is decided
  // by the engine, which unwraps both back to the script values.
  bool SameScriptObject(IDispatch* a, IDispatch* b) {
    if (a == b) return true;
    ScriptEngine* engine = doc_->Engine();
    VARIANT va, vb, r;
    VariantInit(&va);
    VariantInit(&vb);
    VariantInit(&r);
    va.vt = VT_DISPATCH;
    va.pdispVal = a;
    vb.vt = VT_DISPATCH;
    vb.pdispVal = b;
    engine->SetGlobal(u"__vyrSameA", va);
    engine->SetGlobal(u"__vyrSameB", vb);
    engine->ExecScript(u"var __vyrSame = __vyrSameA === __vyrSameB; delete __vyrSameA; delete __vyrSameB; __vyrSame", u"", &r);
    bool same = r.vt == VT_BOOL && r.boolVal != 0;
    VariantClear(&r);
    VARIANT empty;
    VariantInit(&empty);
    engine->SetGlobal(u"__vyrSameA", empty);
    engine->SetGlobal(u"__vyrSameB", empty);
    return same;
  }

  bool IsMethod(DISPID id) const {
    if (kind_ == kStyleKind) return false;
    switch (id) {
      case kGetAttribute: case kSetAttribute: case kRemoveAttribute: case kAttachEvent: case kDetachEvent:
      case kFireEvent: case kClick: case kAppendChild: case kGetElementById: case kGetElementsByTagName:
      case kCreateElement: case kItem: case kNamedItem: case kGetBoundingClientRect: case kScrollIntoView:
      case kHasAttribute: case kSubmit: case kInsertRow: case kDeleteRow: case kInsertCell: case kDeleteCell:
      case kAdd: case kRemove: case kInsertAdjacentHtml:
      case kElementFromPoint: case kReset: case kGetAttributeNode:
        return true;
      default:
        return false;
    }
  }

  struct Held {
    VARIANT v;
    Held() { VariantInit(&v); }
    ~Held() { VariantClear(&v); }
  };

  DISPID StyleId(const std::u16string& name) {
    for (const auto& e : expandoNames_) if (SameNoCase(e.second, name.c_str())) return e.first;
    DISPID fresh = kExpandoBase + static_cast<DISPID>(expandoNames_.size()) + 0x8000;
    styleNames_[fresh] = name;
    expandoNames_.erase(fresh);
    return fresh;
  }

  // Script spells style names in camel case ("backgroundColor", "vyrSnap"); the inline style
  // text uses hyphens ("background-color", "-vyr-snap").
  static std::string CssName(const std::u16string& name) {
    std::string s = Utf16ToUtf8(name);
    std::string out;
    if (s.rfind("vyr", 0) == 0 && s.size() > 3 && std::isupper(static_cast<unsigned char>(s[3]))) out = "-";
    for (char c : s) {
      if (std::isupper(static_cast<unsigned char>(c))) { out += '-'; out += static_cast<char>(std::tolower(c)); }
      else out += c;
    }
    return out;
  }

  HRESULT InvokeStyle(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    if (id == kGetPropertyValue) {
      // getPropertyValue("background-color"): the property by its style name.
      if ((flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
      SetVariantText(result, StyleValueOf(platform::ToLowerAscii(ArgText(params, 0))));
      return S_OK;
    }
    auto it = styleNames_.find(id);
    if (it == styleNames_.end()) return DISP_E_MEMBERNOTFOUND;
    std::string css = CssName(it->second);
    if (flags & DISPATCH_PROPERTYPUT) {
      if (computed_) return DISP_E_MEMBERNOTFOUND;  // currentStyle is read-only
      // A value the page's mode does not know leaves the property as it was.
      if (!StyleValueKnown(css, ArgText(params, 0))) return S_OK;
      node_->SetStyleValue(css, ArgText(params, 0));
      doc_->PropertyChanged(node_, "style." + Utf16ToUtf8(it->second));
      return S_OK;
    }
    SetVariantText(result, StyleValueOf(css));
    return S_OK;
  }

  std::string StyleValueOf(const std::string& css) {
    std::string value = computed_ ? std::string() : node_->StyleValue(css);
    if (computed_) {
      // The layout's value: style sheets, inline style and inheritance together. A property
      // the layout leaves unset has its initial value.
      if (!doc_->Layout().ComputedStyle(node_->layoutId, css, &value)) {
        value = node_->StyleValue(css);
        if (value.empty()) value = css == "visibility" ? "inherit" : css == "display" ? "inline" : "auto";
      }
    }
    return value;
  }

  HRESULT InvokeCollection(DISPID id, DISPPARAMS* params, VARIANT* result) {
    const std::vector<DomNode*>& list = Items();
    if (id == kLength) {
      if (result) { result->vt = VT_I4; result->lVal = static_cast<LONG>(list.size()); }
      return S_OK;
    }
    size_t index = 0;
    if (id == kItem || id == kNamedItem) {
      const VARIANT* v = NodeMemberArg(params, 0);
      if (v == nullptr) return DISP_E_BADPARAMCOUNT;
      std::string key = VariantText(*v);
      if (id == kNamedItem || key.empty() || !std::all_of(key.begin(), key.end(), ::isdigit)) {
        // item("name") finds by id or name
        for (DomNode* n : list) {
          if (NamedAs(n, key)) { SetDispatch(result, doc_->ElementObject(n)); return S_OK; }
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
    if (index >= list.size()) { if (result) result->vt = VT_NULL; return S_OK; }
    SetDispatch(result, doc_->ElementObject(list[index]));
    return S_OK;
  }

  HRESULT InvokeReflected(const ReflectedAttribute& member, WORD flags, DISPPARAMS* params, VARIANT* result) {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
      if (member.flag) {
        const VARIANT* v = NodeMemberArg(params, 0);
        VARIANT b;
        VariantInit(&b);
        const bool on = v != nullptr && SUCCEEDED(VariantChangeType(&b, v, 0, VT_BOOL)) && b.boolVal != 0;
        if (on) node_->SetAttribute(member.attribute, "");
        else node_->RemoveAttribute(member.attribute);
      } else {
        node_->SetAttribute(member.attribute, ArgText(params, 0));
      }
      doc_->PropertyChanged(node_, Utf16ToUtf8(member.name));
      return S_OK;
    }
    const std::string* value = node_->Attribute(member.attribute);
    if (member.number != ReflectedAttribute::kNotANumber) {
      int n = member.number;
      if (value != nullptr) {
        char* end = nullptr;
        const long parsed = std::strtol(value->c_str(), &end, 10);
        if (end != value->c_str() && parsed >= 0 && parsed <= INT32_MAX) n = static_cast<int>(parsed);
      }
      if (result) { result->vt = VT_I4; result->lVal = n; }
      return S_OK;
    }
    if (member.flag) {
      if (result) { result->vt = VT_BOOL; result->boolVal = value != nullptr ? VARIANT_TRUE : VARIANT_FALSE; }
      return S_OK;
    }
    std::string text = value != nullptr ? *value : std::string();
    if (std::string(member.attribute) == "type") {
      // A control's kind: lower case, and what it is without the attribute.
      text = platform::ToLowerAscii(text);
      if (node_->tag == "input" && text.empty()) text = "text";
      if (node_->tag == "button" && text.empty()) text = "submit";
      if (node_->tag == "select") text = node_->Attribute("multiple") != nullptr ? "select-multiple" : "select-one";
      if (node_->tag == "textarea") text = "textarea";
    }
    SetVariantText(result, text);
    return S_OK;
  }

  void SetNumber(VARIANT* result, int value) {
    if (result) { VariantClear(result); result->vt = VT_I4; result->lVal = value; }
  }

  // An index argument of the table and list methods; -1 when it is missing.
  int IndexArg(DISPPARAMS* params, UINT i) {
    const VARIANT* v = NodeMemberArg(params, i);
    return v == nullptr || v->vt == VT_EMPTY || v->vt == VT_ERROR ? -1 : ArgNumber(params, i);
  }

  // Puts a new element of `tag` into `parent` before `before` (at the end when null).
  DomNode* InsertNew(DomNode* parent, const std::string& tag, DomNode* before) {
    DomNode* fresh = doc_->CreateElement(tag);
    auto& kids = parent->children;
    kids.insert(before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end(), fresh);
    fresh->parent = parent;
    doc_->TreeChanged();
    return fresh;
  }

  void TakeOutNode(DomNode* n) {
    if (n->parent == nullptr) return;
    doc_->DetachBehaviors(n);
    auto& kids = n->parent->children;
    kids.erase(std::remove(kids.begin(), kids.end(), n), kids.end());
    n->parent = nullptr;
    doc_->TreeChanged();
  }

  // The members of forms, form controls, tables, rows, cells and lists.
  HRESULT InvokeTagMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    switch (id) {
      case kElements:
        SetDispatch(result, MakeLiveCollection(FormControls(node_)));
        return S_OK;
      case kLength:
        if (!put) SetNumber(result, static_cast<int>(FormControls(node_)().size()));
        return S_OK;
      case kSubmit:
        doc_->SubmitForm(node_, false);
        return S_OK;
      case kReset:
        doc_->ResetForm(node_, true);
        return S_OK;
      case kDefaultValue:
        if (put) {
          // The value in use follows while it is still the default (nobody changed it).
          const std::string now = node_->tag == "textarea" ? Document::InnerText(node_)
                                  : node_->Attribute("value") != nullptr ? *node_->Attribute("value")
                                                                          : std::string();
          const bool unchanged = now == node_->defaults.value.value_or(std::string());
          node_->defaults.value = ArgText(params, 0);
          if (unchanged && now != *node_->defaults.value) {
            if (node_->tag == "textarea") doc_->SetInnerText(node_, *node_->defaults.value);
            else node_->SetAttribute("value", *node_->defaults.value);
          }
          return S_OK;
        }
        SetVariantText(result, node_->defaults.value.value_or(std::string()));
        return S_OK;
      case kDefaultChecked:
      case kDefaultSelected: {
        bool& flag = id == kDefaultChecked ? node_->defaults.checked : node_->defaults.selected;
        if (put) {
          const VARIANT* v = NodeMemberArg(params, 0);
          VARIANT b;
          VariantInit(&b);
          const bool on = v != nullptr && SUCCEEDED(VariantChangeType(&b, v, 0, VT_BOOL)) && b.boolVal != 0;
          // A checkbox nobody changed follows its default.
          if (id == kDefaultChecked && Document::Checked(node_) == flag && flag != on) doc_->SetChecked(node_, on);
          flag = on;
          return S_OK;
        }
        if (result) { result->vt = VT_BOOL; result->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE; }
        return S_OK;
      }
      case kForm: {
        DomNode* form = Document::FormOf(node_);
        SetDispatch(result, form != nullptr ? doc_->ElementObject(form) : nullptr);
        return S_OK;
      }
      case kRows:
      case kTBodies:
      case kCells: {
        DomNode* scope = node_;
        std::function<std::vector<DomNode*>()> ask;
        if (id == kRows) ask = [scope] { return RowsOf(scope); };
        if (id == kTBodies) ask = [scope] { return ChildrenTagged(scope, " tbody "); };
        if (id == kCells) ask = [scope] { return ChildrenTagged(scope, " td th "); };
        SetDispatch(result, MakeLiveCollection(std::move(ask)));
        return S_OK;
      }
      case kInsertRow:
      case kInsertCell: {
        const bool row = id == kInsertRow;
        std::vector<DomNode*> now = row ? RowsOf(node_) : ChildrenTagged(node_, " td th ");
        const int index = IndexArg(params, 0);
        if (index < -1 || index > static_cast<int>(now.size())) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
        DomNode* parent = node_;
        DomNode* before = nullptr;
        if (index >= 0 && index < static_cast<int>(now.size())) {
          before = now[static_cast<size_t>(index)];
          parent = before->parent;
        } else if (row && !now.empty()) {
          parent = now.back()->parent;  // after the last row, in its section
        } else if (row && node_->tag == "table") {
          // A table without rows gets them in its (first) body.
          std::vector<DomNode*> bodies = ChildrenTagged(node_, " tbody ");
          parent = bodies.empty() ? InsertNew(node_, "tbody", nullptr) : bodies.back();
        }
        SetDispatch(result, doc_->ElementObject(InsertNew(parent, row ? "tr" : "td", before)));
        return S_OK;
      }
      case kDeleteRow:
      case kDeleteCell: {
        std::vector<DomNode*> now = id == kDeleteRow ? RowsOf(node_) : ChildrenTagged(node_, " td th ");
        int index = IndexArg(params, 0);
        if (index == -1 && !now.empty()) index = static_cast<int>(now.size()) - 1;
        if (index < 0 || index >= static_cast<int>(now.size())) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
        TakeOutNode(now[static_cast<size_t>(index)]);
        return S_OK;
      }
      case kRowIndex: {
        DomNode* table = node_->parent;
        while (table != nullptr && table->tag != "table") table = table->parent;
        int index = -1;
        if (table != nullptr) {
          std::vector<DomNode*> rows = RowsOf(table);
          auto at = std::find(rows.begin(), rows.end(), node_);
          if (at != rows.end()) index = static_cast<int>(at - rows.begin());
        }
        SetNumber(result, index);
        return S_OK;
      }
      case kCellIndex: {
        int index = -1;
        if (node_->parent != nullptr && node_->parent->tag == "tr") {
          std::vector<DomNode*> cells = ChildrenTagged(node_->parent, " td th ");
          index = static_cast<int>(std::find(cells.begin(), cells.end(), node_) - cells.begin());
        }
        SetNumber(result, index);
        return S_OK;
      }
      case kSelectLength: {
        std::vector<DomNode*> options = Document::SelectOptions(node_);
        if (!put) {
          SetNumber(result, static_cast<int>(options.size()));
          return S_OK;
        }
        // A shorter length drops the last options, a longer one adds empty ones.
        const int want = std::clamp(ArgNumber(params, 0), 0, 10000);
        for (int i = static_cast<int>(options.size()) - 1; i >= want; --i) TakeOutNode(options[static_cast<size_t>(i)]);
        for (int i = static_cast<int>(options.size()); i < want; ++i) InsertNew(node_, "option", nullptr);
        return S_OK;
      }
      case kAdd: {
        Document* owner = nullptr;
        DomNode* option = nullptr;
        const VARIANT* v = NodeMemberArg(params, 0);
        if (v == nullptr || v->vt != VT_DISPATCH || !ElementObjectNode(v->pdispVal, &owner, &option) || owner != doc_ ||
            (option->tag != "option" && option->tag != "optgroup")) {
          return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
        }
        // Before an option given as such or by its index; at the end without one.
        DomNode* before = nullptr;
        const VARIANT* b = NodeMemberArg(params, 1);
        if (b != nullptr && b->vt == VT_DISPATCH && b->pdispVal != nullptr) {
          Document* bo = nullptr;
          if (!ElementObjectNode(b->pdispVal, &bo, &before) || bo != doc_) before = nullptr;
          if (before == nullptr || before->parent == nullptr) return RaiseDomException(error, "NOT_FOUND_ERR", 8);
        } else if (b != nullptr && b->vt != VT_EMPTY && b->vt != VT_NULL && b->vt != VT_ERROR) {
          std::vector<DomNode*> options = Document::SelectOptions(node_);
          const int index = ArgNumber(params, 1);
          if (index >= 0 && index < static_cast<int>(options.size())) before = options[static_cast<size_t>(index)];
        }
        for (DomNode* p = node_; p != nullptr; p = p->parent) {
          if (p == option) return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
        }
        DomNode* parent = before != nullptr ? before->parent : node_;
        if (option->parent != nullptr) {
          auto& old = option->parent->children;
          old.erase(std::remove(old.begin(), old.end(), option), old.end());
        }
        auto& kids = parent->children;
        kids.insert(before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end(), option);
        option->parent = parent;
        doc_->TreeChanged();
        return S_OK;
      }
      case kOptionText:
        if (put) {
          doc_->SetInnerText(node_, ArgText(params, 0));
          return S_OK;
        }
        SetVariantText(result, Document::InnerText(node_));
        return S_OK;
      case kOptionSelected:
      case kOptionIndex: {
        // The option's place in its list, and whether it is the list's choice.
        DomNode* select = node_->parent;
        while (select != nullptr && select->tag != "select") select = select->parent;
        int index = id == kOptionIndex ? 0 : -1;
        if (select != nullptr) {
          std::vector<DomNode*> options = Document::SelectOptions(select);
          auto at = std::find(options.begin(), options.end(), node_);
          if (at != options.end()) index = static_cast<int>(at - options.begin());
        }
        if (id == kOptionIndex) {
          if (!put) SetNumber(result, index);
          return S_OK;
        }
        if (put) {
          const VARIANT* v = NodeMemberArg(params, 0);
          VARIANT b;
          VariantInit(&b);
          const bool on = v != nullptr && SUCCEEDED(VariantChangeType(&b, v, 0, VT_BOOL)) && b.boolVal != 0;
          if (select == nullptr || index < 0) {
            if (on) node_->SetAttribute("selected", "");
            else node_->RemoveAttribute("selected");
          } else if (on) {
            doc_->SetSelectedIndex(select, index);
          } else if (Document::SelectedIndex(select) == index) {
            node_->RemoveAttribute("selected");
          }
          return S_OK;
        }
        const bool selected = select != nullptr && index >= 0 ? Document::SelectedIndex(select) == index
                                                              : node_->Attribute("selected") != nullptr;
        if (result) { result->vt = VT_BOOL; result->boolVal = selected ? VARIANT_TRUE : VARIANT_FALSE; }
        return S_OK;
      }
      case kRemove: {
        std::vector<DomNode*> options = Document::SelectOptions(node_);
        const int index = ArgNumber(params, 0);
        if (index >= 0 && index < static_cast<int>(options.size())) TakeOutNode(options[static_cast<size_t>(index)]);
        return S_OK;
      }
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

  static std::function<std::vector<DomNode*>()> FormControls(DomNode* form) {
    return [form] { return ElementsUnder(form, IsFormControl); };
  }

  // The items (a form's controls) whose id or name is `name`, as they are now.
  std::vector<DomNode*> NamedItems(const std::string& name) {
    std::vector<DomNode*> found;
    if (doc_ == nullptr || name.empty()) return found;
    const std::vector<DomNode*> list = kind_ == kCollectionKind ? Items() : FormControls(node_)();
    for (DomNode* n : list) {
      if (NamedAs(n, name)) found.push_back(n);
    }
    return found;
  }

  // What a name reads on a collection or form: its one item, a live collection of the items
  // when several share it (a group of radio buttons), null when none has it now.
  IDispatch* NamedItem(const std::string& name) {
    std::vector<DomNode*> found = NamedItems(name);
    if (found.empty()) return nullptr;
    if (found.size() == 1) return doc_->ElementObject(found.front());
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

  DISPID NamedId(const std::u16string& name) {
    for (const auto& e : namedIds_) {
      if (e.second == name) return e.first;
    }
    DISPID fresh = kNamedBase + static_cast<DISPID>(namedIds_.size());
    namedIds_[fresh] = name;
    return fresh;
  }

  IDispatch* MakeLiveCollection(std::function<std::vector<DomNode*>()> ask) {
    auto* c = new DomObject(doc_, kCollectionKind, nullptr);
    c->liveItems = std::move(ask);
    c->AddRef();
    return c;
  }

  IDispatch* MakeCollection(std::vector<DomNode*> nodes) {
    auto* c = new DomObject(doc_, kCollectionKind, nullptr);
    c->items = std::move(nodes);
    c->AddRef();
    return c;
  }

  HRESULT InvokeDocument(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
    switch (id) {
      case kGetElementById: {
        DomNode* n = doc_->GetElementById(ArgText(params, 0));
        SetDispatch(result, n ? doc_->ElementObject(n) : nullptr);
        return S_OK;
      }
      case kGetElementsByTagName: {
        Document* doc = doc_;
        std::string tag = ArgText(params, 0);
        SetDispatch(result, MakeLiveCollection([doc, tag] { return doc->GetElementsByTagName(tag); }));
        return S_OK;
      }
      case kAll: {
        Document* doc = doc_;
        SetDispatch(result, MakeLiveCollection([doc] { return doc->GetElementsByTagName("*"); }));
        return S_OK;
      }
      case kForms:
      case kImages:
      case kLinks: {
        DomNode* root = doc_->Root();
        std::function<bool(const DomNode*)> keep;
        if (id == kForms) keep = [](const DomNode* n) { return n->tag == "form"; };
        if (id == kImages) keep = [](const DomNode* n) { return n->tag == "img"; };
        if (id == kLinks) {
          keep = [](const DomNode* n) {
            return (n->tag == "a" || n->tag == "area") && n->Attribute("href") != nullptr;
          };
        }
        SetDispatch(result, MakeLiveCollection([root, keep] { return ElementsUnder(root, keep); }));
        return S_OK;
      }
      case kCreateElement: {
        const std::string tag = ArgText(params, 0);
        if (!IsValidNodeName(tag)) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
        SetDispatch(result, doc_->ElementObject(doc_->CreateElement(tag)));
        return S_OK;
      }
      case kTitle:
        if (flags & DISPATCH_PROPERTYPUT) { doc_->SetTitle(ArgText(params, 0)); return S_OK; }
        SetVariantText(result, doc_->Title());
        return S_OK;
      case kBody:
      case kDocumentElement: {
        std::vector<DomNode*> n = doc_->GetElementsByTagName(id == kBody ? "body" : "html");
        SetDispatch(result, n.empty() ? nullptr : doc_->ElementObject(n.front()));
        return S_OK;
      }
      case kUrl: SetVariantText(result, doc_->Url()); return S_OK;
      case kDocumentLocation:
        // The window's location; assigning navigates as the window's does.
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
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
              DISPPARAMS put{&value, &named, 1, 1};
              hr = target.pdispVal->Invoke(href, IID_NULL, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr);
              VariantClear(&value);
            }
            SysFreeString(name);
          }
          VariantClear(&target);
          return SUCCEEDED(hr) ? S_OK : hr;
        }
        return doc_->Engine()->GetGlobal(u"location", result);
      case kCookie:
        if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
          SetDocumentCookie(*doc_, ArgText(params, 0));
          return S_OK;
        }
        SetVariantText(result, DocumentCookie(*doc_));
        return S_OK;
      case kReadyState: SetVariantText(result, "complete"); return S_OK;
      case kParentWindow: SetDispatch(result, doc_->Engine() ? doc_->Engine()->WindowObject() : nullptr); return S_OK;
      case kElementFromPoint: {
        DomNode* n = doc_->ElementFromPoint(ArgNumber(params, 0), ArgNumber(params, 1));
        SetDispatch(result, n ? doc_->ElementObject(n) : nullptr);
        return S_OK;
      }
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

  HRESULT InvokeElement(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
    bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    auto attribute = [&](const char* name, const char* scriptName) {
      if (put) {
        node_->SetAttribute(name, ArgText(params, 0));
        doc_->PropertyChanged(node_, scriptName);
        return S_OK;
      }
      const std::string* v = node_->Attribute(name);
      SetVariantText(result, v ? *v : std::string());
      return S_OK;
    };
    switch (id) {
      case kId: return attribute("id", "id");
      case kClassName: return attribute("class", "className");
      case kHref: return attribute("href", "href");
      case kValue:
        // A drop-down list's value is its chosen option's.
        if (node_->tag == "select") {
          if (put) {
            doc_->SetSelectValue(node_, ArgText(params, 0));
            doc_->PropertyChanged(node_, "value");
            return S_OK;
          }
          SetVariantText(result, Document::SelectValue(node_));
          return S_OK;
        }
        // A text area's value is its text.
        if (node_->tag == "textarea") {
          if (put) {
            doc_->SetInnerText(node_, ArgText(params, 0));
            doc_->PropertyChanged(node_, "value");
            return S_OK;
          }
          SetVariantText(result, Document::InnerText(node_));
          return S_OK;
        }
        // An option without a value attribute has its text as its value.
        if (node_->tag == "option" && !put) {
          SetVariantText(result, Document::OptionValue(node_));
          return S_OK;
        }
        return attribute("value", "value");
      case kChecked:
        if (put) {
          const VARIANT* v = NodeMemberArg(params, 0);
          VARIANT b;
          VariantInit(&b);
          const bool on = v != nullptr && SUCCEEDED(VariantChangeType(&b, v, 0, VT_BOOL)) && b.boolVal != 0;
          doc_->SetChecked(node_, on);
          doc_->PropertyChanged(node_, "checked");
          return S_OK;
        }
        if (result) { VariantInit(result); result->vt = VT_BOOL; result->boolVal = Document::Checked(node_) ? VARIANT_TRUE : 0; }
        return S_OK;
      case kSelectedIndex:
        if (put) {
          doc_->SetSelectedIndex(node_, ArgNumber(params, 0));
          doc_->PropertyChanged(node_, "selectedIndex");
          return S_OK;
        }
        if (result) { VariantInit(result); result->vt = VT_I4; result->lVal = Document::SelectedIndex(node_); }
        return S_OK;
      case kOptions: {
        DomNode* select = node_;
        SetDispatch(result, MakeLiveCollection([select] { return Document::SelectOptions(select); }));
        return S_OK;
      }
      case kTagName: SetVariantText(result, [&] { std::string t = node_->tag; for (char& c : t) c = static_cast<char>(std::toupper(c)); return t; }()); return S_OK;
      case kGetAttribute: {
        const std::string* v = node_->Attribute(ArgText(params, 0));
        if (v == nullptr) { if (result) result->vt = VT_NULL; } else { SetVariantText(result, *v); }
        return S_OK;
      }
      case kSetAttribute:
        if (!IsValidAttributeName(ArgText(params, 0))) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
        node_->SetAttribute(ArgText(params, 0), ArgText(params, 1));
        Document::AttributeDefaultWritten(node_, ArgText(params, 0));
        doc_->PropertyChanged(node_, ArgText(params, 0));
        return S_OK;
      case kAttributes:
      case kGetAttributeNode: {
        if (put) return S_OK;  // read only
        ComPtr<IDispatch> self = ComPtr<IDispatch>::Adopt(doc_->ElementObject(node_));
        if (id == kAttributes) {
          SetDispatch(result, NewAttributeList(self.Get()));
          return S_OK;
        }
        const std::string name = platform::ToLowerAscii(ArgText(params, 0));
        SetDispatch(result, node_->Attribute(name) != nullptr ? NewAttributeNode(self.Get(), name) : nullptr);
        return S_OK;
      }
      case kOuterHtml: {
        if (put) return S_OK;  // read only here
        // The element's own markup: serialised as the only child of a holder.
        DomNode holder;
        holder.tag = "div";
        holder.children.push_back(node_);
        SetVariantText(result, doc_->InnerHtml(&holder));
        return S_OK;
      }
      case kInsertAdjacentHtml: {
        const std::string where = platform::ToLowerAscii(ArgText(params, 0));
        DomNode* parent = node_;
        DomNode* before = nullptr;
        if (where == "beforebegin" || where == "afterend") {
          parent = node_->parent;
          if (parent == nullptr || parent == doc_->Root()) {
            return RaiseDomException(error, "NO_MODIFICATION_ALLOWED_ERR", 7);
          }
          auto& kids = parent->children;
          auto at = std::find(kids.begin(), kids.end(), node_);
          if (where == "afterend") ++at;
          before = at != kids.end() ? *at : nullptr;
        } else if (where == "afterbegin") {
          before = node_->children.empty() ? nullptr : node_->children.front();
        } else if (where != "beforeend") {
          return RaiseDomException(error, "SYNTAX_ERR", 12);
        }
        // Parsed apart, then moved into place.
        DomNode* parsed = doc_->CreateElement("div");
        doc_->SetInnerHtml(parsed, ArgText(params, 1));
        const std::vector<DomNode*> fresh = parsed->children;
        parsed->children.clear();
        auto& kids = parent->children;
        for (DomNode* n : fresh) {
          kids.insert(before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end(), n);
          n->parent = parent;
        }
        doc_->TreeChanged();
        return S_OK;
      }
      case kTabIndex: {
        if (put) {
          node_->SetAttribute("tabindex", std::to_string(ArgNumber(params, 0)));
          doc_->PropertyChanged(node_, "tabIndex");
          return S_OK;
        }
        // Without the attribute: 0 for what takes the focus by itself, -1 for the rest.
        const std::string* v = node_->Attribute("tabindex");
        int n = node_->tag == "input" || node_->tag == "select" || node_->tag == "textarea" || node_->tag == "button" ||
                        ((node_->tag == "a" || node_->tag == "area") && node_->Attribute("href") != nullptr)
                    ? 0
                    : -1;
        if (v != nullptr) {
          char* end = nullptr;
          const long parsed = std::strtol(v->c_str(), &end, 10);
          if (end != v->c_str() && parsed >= -32768 && parsed <= 32767) n = static_cast<int>(parsed);
        }
        if (result) { result->vt = VT_I4; result->lVal = n; }
        return S_OK;
      }
      case kHasAttribute:
        if (result) {
          result->vt = VT_BOOL;
          result->boolVal = node_->Attribute(ArgText(params, 0)) != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
      case kRemoveAttribute: {
        bool had = node_->Attribute(ArgText(params, 0)) != nullptr;
        node_->RemoveAttribute(ArgText(params, 0));
        Document::AttributeDefaultWritten(node_, ArgText(params, 0));
        if (had) doc_->PropertyChanged(node_, ArgText(params, 0));
        if (result) { result->vt = VT_BOOL; result->boolVal = had ? VARIANT_TRUE : 0; }
        return S_OK;
      }
      case kInnerText:
        if (put) { doc_->SetInnerText(node_, ArgText(params, 0)); return S_OK; }
        SetVariantText(result, Document::InnerText(node_));
        return S_OK;
      case kInnerHtml:
        if (put) { doc_->SetInnerHtml(node_, ArgText(params, 0)); return S_OK; }
        SetVariantText(result, doc_->InnerHtml(node_));
        return S_OK;
      case kStyle:
      case kCurrentStyle: {
        auto* s = new DomObject(doc_, kStyleKind, node_, id == kCurrentStyle);
        s->AddRef();
        SetDispatch(result, s);
        return S_OK;
      }
      case kAttachEvent:
      case kDetachEvent: {
        const VARIANT* fn = NodeMemberArg(params, 1);
        if (fn == nullptr) return DISP_E_BADPARAMCOUNT;
        std::string name = ArgText(params, 0);
        for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        auto& list = node_->handlers[name];
        if (fn->vt == VT_DISPATCH && fn->pdispVal != nullptr) {
          if (id == kAttachEvent) list.emplace_back(fn->pdispVal);
          else list.erase(std::remove_if(list.begin(), list.end(), [&](const ComPtr<IDispatch>& h) { return SameScriptObject(h.Get(), fn->pdispVal); }), list.end());
        }
        if (result && id == kAttachEvent) { result->vt = VT_BOOL; result->boolVal = VARIANT_TRUE; }
        return S_OK;
      }
      case kFireEvent: {
        bool ok = doc_->FireEvent(node_, ArgText(params, 0));
        if (result) { result->vt = VT_BOOL; result->boolVal = ok ? VARIANT_TRUE : 0; }
        return S_OK;
      }
      case kClick: doc_->Click(node_); return S_OK;
      case kAppendChild:
        // As a node's: a change the tree cannot take raises its DOM exception.
        return InvokeNodeMember(doc_, node_, false, kNodeAppendChild, flags, params, result, error);
      case kParentElement:
        SetDispatch(result, node_->parent && node_->parent != doc_->Root() ? doc_->ElementObject(node_->parent) : nullptr);
        return S_OK;
      case kChildren: {
        DomNode* parent = node_;
        SetDispatch(result, MakeLiveCollection([parent] {
          std::vector<DomNode*> kids;
          for (DomNode* c : parent->children) if (c->kind == DomNode::kElement) kids.push_back(c);
          return kids;
        }));
        return S_OK;
      }
      case kAll:
      case kGetElementsByTagName: {
        std::string want = id == kAll ? "*" : ArgText(params, 0);
        for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        DomNode* scope = node_;
        SetDispatch(result, MakeLiveCollection([scope, want] {
          return ElementsUnder(scope, [&want](const DomNode* n) { return want == "*" || n->tag == want; });
        }));
        return S_OK;
      }
      default: return InvokeGeometry(id, flags, params, result);
    }
  }

  // The view stands for the root element and the body: their client area is the window's
  // and their scroll position is the page's.
  bool IsViewElement() const { return node_->tag == "html" || node_->tag == "body"; }

  DomNode* OffsetParent(const layout::ElementBox& box) {
    if (node_->tag == "body" || node_->tag == "html" || box.fixed) return nullptr;
    for (DomNode* p = node_->parent; p != nullptr && p != doc_->Root(); p = p->parent) {
      if (p->kind != DomNode::kElement) continue;
      if (p->tag == "body") return p;
      layout::ElementBox pb;
      if (!doc_->ElementBox(p, &pb)) continue;
      if (pb.positioned || (!box.positioned && (p->tag == "td" || p->tag == "th" || p->tag == "table"))) return p;
    }
    return nullptr;
  }

  // Script scrolls the view: the page hears it at the body, as it does the user's scrolling.
  void ViewScrolled() {
    std::vector<DomNode*> body = doc_->GetElementsByTagName("body");
    if (!body.empty()) doc_->ScrolledByScript(body.front());
  }
  void ScrollViewTo(int left, int top) {
    const int beforeLeft = doc_->ScrollLeft(), beforeTop = doc_->ScrollTop();
    doc_->ScrollTo(left, top);
    if (doc_->ScrollLeft() != beforeLeft || doc_->ScrollTop() != beforeTop) ViewScrolled();
  }

  HRESULT InvokeGeometry(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
    layout::ElementBox box;
    bool laidOut = doc_->ElementBox(node_, &box);
    auto number = [&](int v) {
      if (result) { result->vt = VT_I4; result->lVal = v; }
      return S_OK;
    };
    switch (id) {
      case kOffsetWidth: return number(laidOut ? box.border.width : 0);
      case kOffsetHeight: return number(laidOut ? box.border.height : 0);
      case kOffsetLeft:
      case kOffsetTop: {
        if (!laidOut) return number(0);
        DomNode* parent = OffsetParent(box);
        layout::ElementBox pb;
        int originX = 0, originY = 0;
        if (parent != nullptr && parent->tag != "body" && doc_->ElementBox(parent, &pb)) {
          originX = pb.padding.x;
          originY = pb.padding.y;
        }
        // Boxes lie where scrolled ancestors show them; an offset is the layout's position,
        // so the scrolls between the element and its offset parent (its own included) go back.
        int scrollX = 0, scrollY = 0;
        for (const DomNode* a = node_->parent; a != nullptr; a = a->parent) {
          scrollX += a->scrollLeft;
          scrollY += a->scrollTop;
          if (a == parent) break;
        }
        return number(id == kOffsetLeft ? box.border.x + scrollX - originX : box.border.y + scrollY - originY);
      }
      case kOffsetParent: {
        DomNode* parent = laidOut ? OffsetParent(box) : nullptr;
        SetDispatch(result, parent ? doc_->ElementObject(parent) : nullptr);
        return S_OK;
      }
      case kClientLeft: return number(laidOut ? box.padding.x - box.border.x : 0);
      case kClientTop: return number(laidOut ? box.padding.y - box.border.y : 0);
      case kClientWidth: return number(IsViewElement() ? doc_->ViewWidth() : laidOut ? box.padding.width : 0);
      case kClientHeight: return number(IsViewElement() ? doc_->ViewHeight() : laidOut ? box.padding.height : 0);
      case kScrollWidth:
        if (IsViewElement()) return number(std::max(doc_->Layout().PageWidth(), doc_->ViewWidth()));
        return number(laidOut ? box.scrollWidth : 0);
      case kScrollHeight:
        if (IsViewElement()) return number(std::max(doc_->Layout().PageHeight(), doc_->ViewHeight()));
        return number(laidOut ? box.scrollHeight : 0);
      case kScrollLeft:
      case kScrollTop: {
        bool left = id == kScrollLeft;
        if (IsViewElement()) {
          if (put) {
            int v = ArgNumber(params, 0);
            ScrollViewTo(left ? v : doc_->ScrollLeft(), left ? doc_->ScrollTop() : v);
            return S_OK;
          }
          return number(left ? doc_->ScrollLeft() : doc_->ScrollTop());
        }
        // Elements keep their own position, within what their content allows.
        if (put) {
          int v = ArgNumber(params, 0);
          const int beforeLeft = node_->scrollLeft, beforeTop = node_->scrollTop;
          doc_->ScrollElement(node_, left ? v : node_->scrollLeft, left ? node_->scrollTop : v);
          if (node_->scrollLeft != beforeLeft || node_->scrollTop != beforeTop) doc_->ScrolledByScript(node_);
          return S_OK;
        }
        return number(left ? node_->scrollLeft : node_->scrollTop);
      }
      case kGetBoundingClientRect: {
        layout::Rect r = laidOut ? box.border : layout::Rect{};
        if (laidOut && !box.fixed) {  // fixed boxes are in view coordinates already
          r.x -= doc_->ScrollLeft();
          r.y -= doc_->ScrollTop();
        }
        SetDispatch(result, new ClientRect(r));
        return S_OK;
      }
      case kScrollIntoView: {
        const VARIANT* top = NodeMemberArg(params, 0);
        const int beforeLeft = doc_->ScrollLeft(), beforeTop = doc_->ScrollTop();
        doc_->ScrollIntoView(node_, top == nullptr || VariantText(*top) != "false");
        if (doc_->ScrollLeft() != beforeLeft || doc_->ScrollTop() != beforeTop) ViewScrolled();
        return S_OK;
      }
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

  Document* doc_;
  Kind kind_;
  DomNode* node_;
  bool computed_;
  std::map<DISPID, std::u16string> expandoNames_;
  std::map<DISPID, std::u16string> namedIds_;
  std::map<DISPID, std::u16string> styleNames_;
  std::map<DISPID, Held> expandoValues_;
};

// window.getComputedStyle(element): the element's computed style, as its currentStyle.
class ComputedStyleMethod : public AutomationObject {
 public:
  explicit ComputedStyleMethod(Document* doc) : AutomationObject(1), doc_(doc) {}
  HRESULT GetDispID(BSTR, DWORD, DISPID* id) override {
    if (id != nullptr) *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    if (id != DISPID_VALUE || (flags & DISPATCH_METHOD) == 0) return DISP_E_MEMBERNOTFOUND;
    const VARIANT* v = NodeMemberArg(params, 0);
    Document* owner = nullptr;
    DomNode* node = nullptr;
    if (v == nullptr || v->vt != VT_DISPATCH || !ElementObjectNode(v->pdispVal, &owner, &node) || owner != doc_ ||
        node->kind != DomNode::kElement) {
      return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
    }
    auto* style = new DomObject(doc_, DomObject::kStyleKind, node, true);
    style->AddRef();
    SetDispatch(result, style);
    return S_OK;
  }

 private:
  Document* doc_;
};

}  // namespace

void InstallComputedStyle(Document* doc) {
  ComPtr<IDispatch> method = ComPtr<IDispatch>::Adopt(new ComputedStyleMethod(doc));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = method.Get();
  doc->Engine()->SetGlobal(u"getComputedStyle", v);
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
  c->AddRef();
  return c;
}

IDispatch* NewLiveNodeCollection(Document* doc, std::function<std::vector<DomNode*>()> ask) {
  auto* c = new DomObject(doc, DomObject::kCollectionKind, nullptr);
  c->liveItems = std::move(ask);
  c->AddRef();
  return c;
}

bool ElementObjectNode(IDispatch* element, Document** doc, DomNode** node) {
  if (element == nullptr || doc == nullptr || node == nullptr) return false;
  *doc = nullptr;
  *node = nullptr;
  // Only a live element object of ours is looked at: any other object is never touched.
  std::lock_guard<std::mutex> guard(LiveLock());
  for (DomObject* o : LiveObjects()) {
    if (static_cast<IDispatch*>(o) == element) return o->ElementOf(doc, node);
  }
  return false;
}

Document::~Document() {
  // Behaviors may still call into the page while they detach: first of all.
  while (!behaviors_.empty()) DetachBehaviors(behaviors_.begin()->first);
  // Handlers are script functions of this engine: drop them before the engine goes.
  for (auto& n : nodes_) {
    n->handlers.clear();
    n->propertyHandlers.clear();
    n->listeners.clear();
  }
  windowListeners_.clear();
  {
    std::lock_guard<std::mutex> guard(LiveLock());
    for (DomObject* o : LiveObjects()) {
      if (o->Owner() == this) o->Detach();
    }
  }
  engine_.reset();
  wrappers_.clear();
  documentObject_ = ComPtr<IDispatchEx>();
}

}  // namespace platform::html
