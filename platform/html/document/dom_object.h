// The objects of the document model as the document's own files make them (dom_objects.cpp,
// element_members.cpp, style_object.cpp): one class for the document, its nodes, their
// styles and the lists of nodes, each implementing the interface its kind and tag give
// (dom_interfaces.cpp), with members by DISPID. Used by the document's files only.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/page_binding.h"

namespace platform::html {

namespace layout {
struct ElementBox;
}

// The DISPIDs of the members the objects answer themselves (the node tree's are in
// dom_members.h, the text fields' in field_editing.h).
enum DomMember : DISPID {
  kId = 1, kTagName, kClassName, kGetAttribute, kSetAttribute, kRemoveAttribute, kInnerText,
  kInnerHtml, kStyle, kCurrentStyle, kAttachEvent, kDetachEvent, kFireEvent, kClick,
  kParentElement, kChildren, kGetElementById, kGetElementsByTagName, kCreateElement, kTitle, kBody,
  kDocumentElement, kAll, kUrl, kLength, kItem, kReadyState, kHref, kValue, kParentWindow,
  kOffsetLeft, kOffsetTop, kOffsetWidth, kOffsetHeight, kOffsetParent, kClientLeft, kClientTop,
  kClientWidth, kClientHeight, kScrollLeft, kScrollTop, kScrollWidth, kScrollHeight,
  kGetBoundingClientRect, kScrollIntoView, kElementFromPoint, kChecked, kSelectedIndex, kOptions,
  kForms, kImages, kLinks, kElements, kNamedItem, kHasAttribute,
  kSubmit, kForm, kRows, kTBodies, kInsertRow, kDeleteRow, kCells, kInsertCell, kDeleteCell, kRowIndex,
  kCellIndex, kAdd, kRemove, kSelectLength, kOptionText, kOptionSelected, kOptionIndex, kReset, kDefaultValue,
  kDefaultChecked, kDefaultSelected,
  kAttributes, kGetAttributeNode,
  kInsertAdjacentHtml, kOuterHtml, kGetPropertyValue, kTabIndex, kDocumentLocation, kCookie,
  kGetClientRects, kCssText, kSetProperty, kRemoveProperty, kGetPropertyPriority, kStyleLength,
  kImplementation, kWrite, kWriteln, kOpen, kClose, kText, kHash, kHost, kHostname, kPathname,
  kPort, kProtocol, kSearch, kToString, kContentWindow, kContentDocument, kNaturalWidth, kNaturalHeight, kTHead, kTFoot, kCaption,
  kSectionRowIndex, kInsertAdjacentText, kCharacterSet, kReferrer, kDomain, kAnchors, kScripts,
  kImportNode, kAdoptNode, kComplete, kIsDisabled, kRectLeft, kRectTop, kRectRight, kRectBottom,
  kRectWidth, kRectHeight, kReload, kAssign, kReplace, kCanvasWidth, kCanvasHeight, kGetContext, kToDataUrl,
  kCreateElementNs, kSetAttributeNs, kGetAttributeNs, kRemoveAttributeNs, kHasAttributeNs, kGetBBox, kSvgTransform,
  kSvgRectX, kSvgRectY, kSvgRectWidth, kSvgRectHeight, kBaseVal, kClearList, kAppendItem, kNumberOfItems,
  kCreateSvgTransform, kTransformType, kTransformAngle, kSetTranslate, kSetScale, kSetRotate, kSetSkewX, kSetSkewY,
  kSelectedOptions, kTags, kPixelLeft, kPixelTop, kPixelWidth, kPixelHeight, kPosLeft, kPosTop, kPosWidth, kPosHeight,
};

// Element properties that stand for an attribute (DISPID kReflectedBase + index): text ones
// read "" while it is absent, flags read whether it is there and put it there or take it away,
// numbers read their value or a default, addresses read the value resolved against the page.
constexpr DISPID kReflectedBase = 0x2000;
struct ReflectedAttribute {
  const char16_t* name;
  const char* attribute;
  enum Kind { kText, kFlag, kNumber, kAddress } kind = kText;
  int number = 0;  // a number's value while the attribute is absent or no number
};
// The reflected attribute of a DISPID; null for any other DISPID.
const ReflectedAttribute* ReflectedOf(DISPID id);

// The interfaces of the model (dom_interfaces.cpp).
const PageInterface* DocumentInterface();
const PageInterface* NodeInterfaceOf(const DomNode* node);  // an element by its tag, text, comment...
// A list's options (select.options) answer the list's length, selectedIndex, add and remove.
const PageInterface* CollectionInterface(bool nodeList, bool options, bool all = false);
const PageInterface* StyleInterface(bool computed, bool current);
const PageInterface* ClientRectInterface();
// An SVG element's box (getBBox), its list of transforms and one transform.
const PageInterface* SvgRectInterface();
const PageInterface* SvgTransformListInterface();
const PageInterface* SvgTransformInterface();
const PageInterface* ClientRectListInterface();
const PageInterface* ImplementationInterface();
const PageInterface* LocationInterface();
// Every interface script may name on the window.
const PageInterface* const* NamedPageInterfaces(size_t* count);

// The common half of every object of the model: the page object it is to script (no items
// unless it says otherwise) and its members found by name in its interface.
class PageObject : public AutomationObject, public IPageObject {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && iid == IID_IPageObject) {
      *object = static_cast<IPageObject*>(this);
      AddRef();
      return S_OK;
    }
    return AutomationObject::QueryInterface(iid, object);
  }
  ULONG AddRef() override { return AutomationObject::AddRef(); }
  ULONG Release() override { return AutomationObject::Release(); }
  HRESULT Item(uint32_t, VARIANT*) override { return S_FALSE; }
  HRESULT ItemCount(uint32_t* count) override {
    *count = 0;
    return S_OK;
  }
  HRESULT PutItem(uint32_t, const VARIANT&) override { return S_FALSE; }
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = DISPID_UNKNOWN;
    const std::u16string n = name != nullptr ? std::u16string(name, SysStringLen(name)) : std::u16string();
    const PageMember* member = FindPageMember(Interface(), n, (grfdex & fdexNameCaseInsensitive) == 0);
    if (member == nullptr || member->kind == PageMember::kConstant) return DISP_E_UNKNOWNNAME;
    *id = member->id;
    return S_OK;
  }

 protected:
  explicit PageObject(ULONG refs) : AutomationObject(refs) {}
};

class DomObject : public PageObject {
 public:
  enum Kind { kDocumentKind, kElementKind, kStyleKind, kCollectionKind };
  DomObject(Document* doc, Kind kind, DomNode* node);

  HRESULT QueryInterface(REFIID iid, void** object) override;

  // IPageObject
  const PageInterface* Interface() override;
  HRESULT Item(uint32_t index, VARIANT* item) override;
  HRESULT ItemCount(uint32_t* count) override;
  HRESULT PutItem(uint32_t index, const VARIANT& value) override;

  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override;
  HRESULT InvokeEx(DISPID id, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider* caller) override;
  HRESULT GetMemberName(DISPID id, BSTR* name) override;
  HRESULT GetNextDispID(DWORD flags, DISPID id, DISPID* next) override;
  HRESULT DeleteMemberByName(BSTR name, DWORD flags) override;

  // The document and node of an element (any node) object whose document still lives.
  bool NodeOf(Document** doc, DomNode** node) const;
  // A document's object: its document and top node.
  bool DocumentRootOf(Document** doc, DomNode** node) const;
  // The node moved to another document (adoption): the object follows it.
  void MoveTo(Document* doc);

  // Styles: the computed style of the element (getComputedStyle), its cascaded style
  // (currentStyle) or its inline style (style).
  bool computed = false;
  bool current = false;
  // The element's runtime style (runtimeStyle): declarations kept apart from its attribute,
  // which win over it and over the sheets.
  bool runtime = false;
  // Collections: a static list, or a live one's last answer; a live one asks again once the
  // tree changed since its last answer. A node list (childNodes, querySelectorAll) or an
  // HTMLCollection.
  std::vector<DomNode*> items;
  std::function<std::vector<DomNode*>()> liveItems;
  // A list's options (select.options): the list, whose options it replaces and adds.
  DomNode* optionsOf = nullptr;
  bool nodeList = false;
  // The mode's document.all (or an element's all): called as a function and asked by tags.
  bool allCollection = false;
  const std::vector<DomNode*>& Items();
  // A document's object: what `name` reads on the page's window (`window.box1`): its one
  // element, a live collection when several have it, null when none has it now.
  IDispatch* WindowNamedItem(const std::string& name);

 private:
  ~DomObject() override;
  bool Alive() const;
  bool IsMethod(DISPID id);
  IDispatch* MakeLiveCollection(std::function<std::vector<DomNode*>()> ask, bool asNodeList = false);
  IDispatch* MakeAllCollection(std::function<std::vector<DomNode*>()> ask);

  HRESULT InvokeDocument(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error);
  HRESULT InvokeCollection(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error);
  // element_members.cpp
  HRESULT InvokeElement(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error);
  HRESULT InvokeTagMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error);
  HRESULT InvokeReflected(const ReflectedAttribute& member, WORD flags, DISPPARAMS* params, VARIANT* result);
  HRESULT InvokeGeometry(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result);
  HRESULT InvokeAddressPart(DISPID id, VARIANT* result);
  bool IsViewElement() const;
  DomNode* OffsetParent(const layout::ElementBox& box);
  void ViewScrolled();
  void ScrollViewTo(int left, int top);
  DomNode* InsertNew(DomNode* parent, const std::string& tag, DomNode* before);
  void TakeOutNode(DomNode* n);
  // style_object.cpp
  DISPID StyleId(const std::u16string& name);
  HRESULT InvokeStyle(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error);
  std::string StyleValueOf(const std::string& css);
  // style.pixelLeft and its kin (pixels) and style.posLeft and its kin (the number in its unit)
  // of the element's own left, top, width or height: read, or written back in that form.
  HRESULT PlaceNumber(DISPID id, bool put, DISPPARAMS* params, VARIANT* result);
  // The declarations the style object writes: the style attribute's text, or the runtime style's.
  std::string OwnStyleText() const;
  void SetOwnStyleText(const std::string& text);

  // A form's controls, and the items (a form's controls) whose id or name is `name`.
  std::vector<DomNode*> NamedItems(const std::string& name);
  IDispatch* NamedItem(const std::string& name);
  DISPID NamedId(const std::u16string& name);

  struct Held {
    VARIANT v;
    Held() { VariantInit(&v); }
    ~Held() { VariantClear(&v); }
  };

  std::shared_ptr<DocumentLink> link_;
  Document* doc_;
  Kind kind_;
  DomNode* node_;
  const PageInterface* nodeInterface_;
  uint64_t itemsVersion_ = 0;
  bool itemsKnown_ = false;
  std::map<DISPID, std::u16string> expandoNames_;
  std::map<DISPID, std::u16string> namedIds_;
  std::map<DISPID, std::u16string> styleNames_;
  std::map<DISPID, Held> expandoValues_;
};

// The elements under `scope` (not itself) that `keep` takes, in document order.
std::vector<DomNode*> ElementsUnder(DomNode* scope, const std::function<bool(const DomNode*)>& keep);
// A form's controls as its elements list them.
bool IsFormControl(const DomNode* n);
// A member's argument as a whole number (anything that is no number is 0), and as text
// (empty past the last).
int DomArgNumber(DISPPARAMS* p, UINT i);
std::string DomArgText(DISPPARAMS* p, UINT i);
// The script object of a node follows it into another document (adoption); false when
// `object` is none of ours.
bool MoveNodeObject(IDispatch* object, Document* to);
// The document's implementation object (document.implementation); one reference.
IDispatch* NewDomImplementation(Document* doc);

}  // namespace platform::html
