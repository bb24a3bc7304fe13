// The automation objects script sees for the document, its elements, their style and element
// collections. An object outliving its document answers E_ACCESSDENIED instead of touching
// freed nodes; members that a page may add by assignment are kept as expandos per object.
#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "platform/bstr.h"
#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/field_editing.h"
#include "platform/html/layout/page_layout.h"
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
    {u"options", kOptions},
};
const MemberName kDocumentMembers[] = {
    {u"getElementById", kGetElementById}, {u"getElementsByTagName", kGetElementsByTagName},
    {u"createElement", kCreateElement}, {u"title", kTitle}, {u"body", kBody},
    {u"documentElement", kDocumentElement}, {u"all", kAll}, {u"URL", kUrl}, {u"readyState", kReadyState},
    {u"parentWindow", kParentWindow}, {u"elementFromPoint", kElementFromPoint},
};
const MemberName kCollectionMembers[] = {{u"length", kLength}, {u"item", kItem}};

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

// Arguments arrive last first.
const VARIANT* Arg(DISPPARAMS* p, UINT i) {
  if (p == nullptr || i >= p->cArgs) return nullptr;
  const VARIANT* v = &p->rgvarg[p->cArgs - 1 - i];
  while (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal != nullptr) v = v->pvarVal;
  return v;
}

std::string ArgText(DISPPARAMS* p, UINT i) {
  const VARIANT* v = Arg(p, i);
  return v == nullptr ? std::string() : VariantText(*v);
}

// A whole number of pixels from a script argument; anything that is not a number is 0.
int ArgNumber(DISPPARAMS* p, UINT i) {
  const VARIANT* v = Arg(p, i);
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

  void Detach() { doc_ = nullptr; }
  Document* Owner() const { return doc_; }
  // The document and node of an element object whose document still lives.
  bool ElementOf(Document** doc, DomNode** node) const {
    if (kind_ != kElementKind || doc_ == nullptr || node_ == nullptr) return false;
    *doc = doc_;
    *node = node_;
    return true;
  }
  std::vector<DomNode*> items;  // collections

  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = DISPID_UNKNOWN;
    if (name == nullptr) return DISP_E_UNKNOWNNAME;
    std::u16string n(name, SysStringLen(name));
    bool caseSensitive = (grfdex & fdexNameCaseInsensitive) == 0;
    if (kind_ == kStyleKind) {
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
    if (kind_ == kCollectionKind) {
      if (find(kCollectionMembers, std::size(kCollectionMembers))) return S_OK;
      if (!n.empty() && std::all_of(n.begin(), n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; }) &&
          n.size() < 9) {
        *id = kIndexBase + std::stoi(Utf16ToUtf8(n));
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
    if (kind_ == kElementKind && id >= kFieldMemberFirst && id <= kFieldMemberLast) {
      return InvokeFieldMember(doc_, node_, id, flags, params, result, error);
    }
    if (kind_ == kElementKind && doc_->IsBehaviorMember(id)) {
      return doc_->InvokeBehaviorMember(id, LOCALE_USER_DEFAULT, flags, params, result, nullptr);
    }
    if (expandoNames_.count(id) != 0) {
      if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
        const VARIANT* v = Arg(params, 0);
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
      case kDocumentKind: return InvokeDocument(id, flags, params, result);
      case kElementKind: return InvokeElement(id, flags, params, result);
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
      case kCreateElement: case kItem: case kGetBoundingClientRect: case kScrollIntoView:
      case kElementFromPoint:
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
    std::string value = computed_ ? std::string() : node_->StyleValue(css);
    if (computed_) {
      // The layout's value: style sheets, inline style and inheritance together. A property
      // the layout leaves unset has its initial value.
      if (!doc_->Layout().ComputedStyle(node_->layoutId, css, &value)) {
        value = node_->StyleValue(css);
        if (value.empty()) value = css == "visibility" ? "inherit" : css == "display" ? "inline" : "auto";
      }
    }
    SetVariantText(result, value);
    return S_OK;
  }

  HRESULT InvokeCollection(DISPID id, DISPPARAMS* params, VARIANT* result) {
    if (id == kLength) {
      if (result) { result->vt = VT_I4; result->lVal = static_cast<LONG>(items.size()); }
      return S_OK;
    }
    size_t index = 0;
    if (id == kItem) {
      const VARIANT* v = Arg(params, 0);
      if (v == nullptr) return DISP_E_BADPARAMCOUNT;
      std::string key = VariantText(*v);
      if (key.empty() || !std::all_of(key.begin(), key.end(), ::isdigit)) {
        for (DomNode* n : items) {  // item("name") finds by id or name
          const std::string* i = n->Attribute("id");
          const std::string* nm = n->Attribute("name");
          if ((i && *i == key) || (nm && *nm == key)) { SetDispatch(result, doc_->ElementObject(n)); return S_OK; }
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
    if (index >= items.size()) { if (result) result->vt = VT_NULL; return S_OK; }
    SetDispatch(result, doc_->ElementObject(items[index]));
    return S_OK;
  }

  IDispatch* MakeCollection(std::vector<DomNode*> nodes) {
    auto* c = new DomObject(doc_, kCollectionKind, nullptr);
    c->items = std::move(nodes);
    c->AddRef();
    return c;
  }

  HRESULT InvokeDocument(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    switch (id) {
      case kGetElementById: {
        DomNode* n = doc_->GetElementById(ArgText(params, 0));
        SetDispatch(result, n ? doc_->ElementObject(n) : nullptr);
        return S_OK;
      }
      case kGetElementsByTagName: SetDispatch(result, MakeCollection(doc_->GetElementsByTagName(ArgText(params, 0)))); return S_OK;
      case kAll: SetDispatch(result, MakeCollection(doc_->GetElementsByTagName("*"))); return S_OK;
      case kCreateElement: SetDispatch(result, doc_->ElementObject(doc_->CreateElement(ArgText(params, 0)))); return S_OK;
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

  HRESULT InvokeElement(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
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
        return attribute("value", "value");
      case kChecked:
        if (put) {
          const VARIANT* v = Arg(params, 0);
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
      case kOptions: SetDispatch(result, MakeCollection(Document::SelectOptions(node_))); return S_OK;
      case kTagName: SetVariantText(result, [&] { std::string t = node_->tag; for (char& c : t) c = static_cast<char>(std::toupper(c)); return t; }()); return S_OK;
      case kGetAttribute: {
        const std::string* v = node_->Attribute(ArgText(params, 0));
        if (v == nullptr) { if (result) result->vt = VT_NULL; } else { SetVariantText(result, *v); }
        return S_OK;
      }
      case kSetAttribute:
        node_->SetAttribute(ArgText(params, 0), ArgText(params, 1));
        doc_->PropertyChanged(node_, ArgText(params, 0));
        return S_OK;
      case kRemoveAttribute: {
        bool had = node_->Attribute(ArgText(params, 0)) != nullptr;
        node_->RemoveAttribute(ArgText(params, 0));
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
        const VARIANT* fn = Arg(params, 1);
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
      case kAppendChild: {
        const VARIANT* v = Arg(params, 0);
        if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return E_INVALIDARG;
        DomObject* child = nullptr;
        std::unique_lock<std::mutex> guard(LiveLock());
        for (DomObject* o : LiveObjects()) {
          if (static_cast<IDispatch*>(static_cast<IDispatchEx*>(o)) == v->pdispVal && o->kind_ == kElementKind && o->doc_ == doc_) child = o;
        }
        guard.unlock();
        if (child == nullptr) return E_INVALIDARG;
        DomNode* c = child->node_;
        for (DomNode* p = node_; p != nullptr; p = p->parent) if (p == c) return E_INVALIDARG;  // no cycles
        if (c->parent != nullptr) {
          auto& sib = c->parent->children;
          sib.erase(std::remove(sib.begin(), sib.end(), c), sib.end());
        }
        c->parent = node_;
        node_->children.push_back(c);
        doc_->TreeChanged();
        if (result) VariantCopy(result, v);
        return S_OK;
      }
      case kParentElement:
        SetDispatch(result, node_->parent && node_->parent != doc_->Root() ? doc_->ElementObject(node_->parent) : nullptr);
        return S_OK;
      case kChildren: {
        std::vector<DomNode*> kids;
        for (DomNode* c : node_->children) if (c->kind == DomNode::kElement) kids.push_back(c);
        SetDispatch(result, MakeCollection(kids));
        return S_OK;
      }
      case kAll:
      case kGetElementsByTagName: {
        std::vector<DomNode*> all;
        std::string want = id == kAll ? "*" : ArgText(params, 0);
        for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        std::function<void(DomNode*)> walk = [&](DomNode* n) {
          for (DomNode* c : n->children) {
            if (c->kind != DomNode::kElement) continue;
            if (want == "*" || c->tag == want) all.push_back(c);
            walk(c);
          }
        };
        walk(node_);
        SetDispatch(result, MakeCollection(all));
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
        const VARIANT* top = Arg(params, 0);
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
  std::map<DISPID, std::u16string> styleNames_;
  std::map<DISPID, Held> expandoValues_;
};

}  // namespace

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
