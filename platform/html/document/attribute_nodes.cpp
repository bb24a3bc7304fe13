// An element's attributes as nodes: element.attributes, the live list of the attributes the
// element has now (length, item(i), [i], getNamedItem(name) and the names as members), and the
// attribute nodes it and getAttributeNode hand out (name, value, specified, ...). Both hold the
// element's script object and answer E_ACCESSDENIED once its document is gone.
#include <algorithm>
#include <string>
#include <vector>

#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/element_object.h"
#include "platform/html/script_engine.h"
#include "platform/text.h"

namespace platform::html {

namespace {

constexpr int kAttributeNodeType = 2;

bool WritesValue(WORD flags) { return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }

// The lists and nodes are objects to script, not functions.
class PlainObject : public AutomationObject {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && iid == IID_IScriptPlainObject) {
      *object = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    return AutomationObject::QueryInterface(iid, object);
  }

 protected:
  explicit PlainObject(IDispatch* element) : AutomationObject(1), element_(element) {}
  // The element's document and node while the document lives.
  bool Element(Document** doc, DomNode** node) const { return ElementObjectNode(element_.Get(), doc, node); }
  ComPtr<IDispatch> element_;
};

// One attribute of an element. While the element has it, it reads and writes the element's;
// once it was taken away the node keeps the value it last had.
// Answered only by an attribute node of ours: what script passes back is looked into no further.
const IID IID_IAttributeNode = {0x3C8E51A2, 0x9B47, 0x4D0E, {0x8F, 0x13, 0x62, 0xA9, 0x0D, 0x5B, 0xC4, 0x71}};

class AttributeNode : public PlainObject {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && iid == IID_IAttributeNode) {
      *object = this;
      AddRef();
      return S_OK;
    }
    return PlainObject::QueryInterface(iid, object);
  }
  // An attribute of no element yet (document.createAttribute): its name and value are its own
  // until an element takes it (setAttributeNode).
  explicit AttributeNode(std::string name) : PlainObject(nullptr), name_(std::move(name)) {}
  bool Detached() const { return !element_; }
  const std::string& Name() const { return name_; }
  const std::string& Value() const { return last_; }
  void TakenBy(IDispatch* element) { element_ = ComPtr<IDispatch>(element); }
  AttributeNode(IDispatch* element, std::string name) : PlainObject(element), name_(std::move(name)) {
    Document* doc = nullptr;
    DomNode* node = nullptr;
    if (Element(&doc, &node) && node->Attribute(name_) != nullptr) last_ = *node->Attribute(name_);
  }

  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    static const std::pair<const char16_t*, DISPID> kNames[] = {
        {u"name", kName},         {u"nodeName", kName},   {u"value", kValue},         {u"nodeValue", kValue},
        {u"specified", kSpecified}, {u"nodeType", kType}, {u"ownerElement", kOwner},
    };
    return DispIdFromTable(kNames, name, id);
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    // A node of no element is specified and owned by none; one of an element follows what the
    // element has now.
    const bool attached = static_cast<bool>(element_);
    Document* doc = nullptr;
    DomNode* node = nullptr;
    if (attached && !Element(&doc, &node)) return E_ACCESSDENIED;
    if (result != nullptr) VariantInit(result);
    const std::string* now = attached ? node->Attribute(name_) : nullptr;
    if (now != nullptr) last_ = *now;
    if (WritesValue(flags)) {
      if (id != kValue) return S_OK;  // the others read only
      const VARIANT* v = NodeMemberArg(params, 0);
      last_ = v != nullptr ? VariantText(*v) : std::string();
      if (now != nullptr) {
        node->SetAttribute(name_, last_);
        Document::AttributeDefaultWritten(node, name_);
        doc->PropertyChanged(node, name_);
      }
      return S_OK;
    }
    switch (id) {
      case kName: SetVariantText(result, name_); return S_OK;
      case kValue: SetVariantText(result, last_); return S_OK;
      case kSpecified:
        if (result != nullptr) {
          result->vt = VT_BOOL;
          result->boolVal = !attached || now != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
      case kType:
        if (result != nullptr) {
          result->vt = VT_I4;
          result->lVal = kAttributeNodeType;
        }
        return S_OK;
      case kOwner:
        SetDispatch(result, now != nullptr ? doc->ElementObject(node) : nullptr);
        return S_OK;
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  enum : DISPID { kName = 1, kValue, kSpecified, kType, kOwner };
  std::string name_;
  std::string last_;
};

// element.attributes: what the element has now, in the order the attributes were written.
class AttributeList : public PlainObject {
 public:
  explicit AttributeList(IDispatch* element) : PlainObject(element) {}

  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = DISPID_UNKNOWN;
    const std::u16string n = name != nullptr ? std::u16string(name, SysStringLen(name)) : std::u16string();
    static const std::pair<const char16_t*, DISPID> kNames[] = {
        {u"length", kLength}, {u"item", kItem}, {u"getNamedItem", kGetNamedItem}};
    if (SUCCEEDED(DispIdFromTable(kNames, name, id))) return S_OK;
    if (!n.empty() && n.size() < 9 && std::all_of(n.begin(), n.end(), [](char16_t c) { return c >= u'0' && c <= u'9'; })) {
      *id = kIndexBase + std::stoi(Utf16ToUtf8(n));
      return S_OK;
    }
    // An attribute the element has now, by its name.
    Document* doc = nullptr;
    DomNode* node = nullptr;
    const std::string key = platform::ToLowerAscii(Utf16ToUtf8(n));
    if (Element(&doc, &node) && node->Attribute(key) != nullptr) {
      auto at = std::find(names_.begin(), names_.end(), key);
      if (at == names_.end()) at = names_.insert(names_.end(), key);
      *id = kNameBase + static_cast<DISPID>(at - names_.begin());
      return S_OK;
    }
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    Document* doc = nullptr;
    DomNode* node = nullptr;
    if (!Element(&doc, &node)) return E_ACCESSDENIED;
    if (result != nullptr) VariantInit(result);
    if (WritesValue(flags)) return S_OK;  // read only
    const bool call = (flags & DISPATCH_METHOD) != 0;
    if (id == kLength) {
      if (result != nullptr) {
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(node->attributes.size());
      }
      return S_OK;
    }
    if (id == kItem || id == kGetNamedItem) {
      // A method read as a property: script then gets a function that calls it.
      if (!call) return DISP_E_MEMBERNOTFOUND;
      const VARIANT* v = NodeMemberArg(params, 0);
      std::string name;
      if (id == kItem) {
        VARIANT number;
        VariantInit(&number);
        double index = -1;
        if (v != nullptr && SUCCEEDED(VariantChangeType(&number, v, 0, VT_R8))) index = number.dblVal;
        if (index >= 0 && index < static_cast<double>(node->attributes.size())) {
          name = node->attributes[static_cast<size_t>(index)].first;
        }
      } else if (v != nullptr) {
        name = platform::ToLowerAscii(VariantText(*v));
        if (node->Attribute(name) == nullptr) name.clear();
      }
      SetDispatch(result, name.empty() ? nullptr : NewAttributeNode(element_.Get(), name));
      return S_OK;
    }
    std::string name;
    if (id >= kIndexBase) {
      const size_t index = static_cast<size_t>(id - kIndexBase);
      if (index < node->attributes.size()) name = node->attributes[index].first;
    } else if (id >= kNameBase && static_cast<size_t>(id - kNameBase) < names_.size()) {
      name = names_[static_cast<size_t>(id - kNameBase)];
      if (node->Attribute(name) == nullptr) name.clear();
    } else {
      return DISP_E_MEMBERNOTFOUND;
    }
    // Past the end, or a name the element no longer has: nothing there.
    if (!name.empty()) SetDispatch(result, NewAttributeNode(element_.Get(), name));
    return S_OK;
  }

 private:
  enum : DISPID { kLength = 1, kItem, kGetNamedItem };
  static constexpr DISPID kNameBase = 0x1000;
  static constexpr DISPID kIndexBase = 0x40000000;
  std::vector<std::string> names_;
};

}  // namespace

IDispatch* NewAttributeNode(IDispatch* element, const std::string& name) {
  return new AttributeNode(element, name);
}

IDispatch* NewAttributeList(IDispatch* element) { return new AttributeList(element); }

IDispatch* NewDetachedAttribute(const std::string& name) { return new AttributeNode(name); }

AttributeTaking TakeAttributeNode(IDispatch* attribute, IDispatch* element, std::string* name, std::string* value) {
  AttributeNode* node = nullptr;
  if (attribute == nullptr ||
      FAILED(attribute->QueryInterface(IID_IAttributeNode, reinterpret_cast<void**>(&node))) || node == nullptr) {
    return AttributeTaking::kNoAttribute;
  }
  ComPtr<AttributeNode> held = ComPtr<AttributeNode>::Adopt(node);
  if (!node->Detached()) return AttributeTaking::kInUse;
  *name = node->Name();
  *value = node->Value();
  node->TakenBy(element);
  return AttributeTaking::kTaken;
}

}  // namespace platform::html
