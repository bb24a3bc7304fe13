// The members of elements: their attributes and content, their place and size from the page
// layout, and the members of the kinds of element that have more (forms and their controls,
// tables, lists, links). Each runs only for an element whose interface lists it.
#include <algorithm>
#include <climits>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <functional>

#include "platform/bstr.h"
#include "platform/html/document/canvas.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/svg_markup.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/layout/pictures.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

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


// A rectangle of an element's box (getBoundingClientRect, getClientRects): read-only numbers in
// view coordinates.
class ClientRect : public PageObject {
 public:
  explicit ClientRect(const layout::Rect& r) : PageObject(1), rect_(r) {}
  const PageInterface* Interface() override { return ClientRectInterface(); }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return S_OK;  // read-only
    const int values[] = {rect_.x, rect_.y, rect_.Right(), rect_.Bottom(), rect_.width, rect_.height};
    if (id < kRectLeft || id > kRectHeight) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      VariantInit(result);
      result->vt = VT_I4;
      result->lVal = values[id - kRectLeft];
    }
    return S_OK;
  }

 private:
  layout::Rect rect_;
};

// An SVG element's box (getBBox): read-only numbers in the element's own user units.
class SvgRect : public PageObject {
 public:
  SvgRect(double x, double y, double width, double height) : PageObject(1), values_{x, y, width, height} {}
  const PageInterface* Interface() override { return SvgRectInterface(); }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, IServiceProvider*) override {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return S_OK;  // read-only
    if (id < kSvgRectX || id > kSvgRectHeight) return DISP_E_MEMBERNOTFOUND;
    if (result) {
      VariantInit(result);
      result->vt = VT_R8;
      result->dblVal = values_[id - kSvgRectX];
    }
    return S_OK;
  }

 private:
  double values_[4];
};

// One transform of a drawing (createSVGTransform): what it does and its numbers, as its set
// methods gave them; a new one does nothing (the identity matrix). Put in an element's list, it
// is written into the element's transform attribute in the attribute's own words.
class SvgTransform : public PageObject {
 public:
  // SVG's numbers for the kinds of transform.
  enum Type { kMatrix = 1, kTranslate = 2, kScale = 3, kRotate = 4, kSkewX = 5, kSkewY = 6 };

  SvgTransform() : PageObject(1) {}
  const PageInterface* Interface() override { return SvgTransformInterface(); }

  // The transform as the transform attribute writes it.
  std::string Text() const {
    auto number = [](double v) {
      char text[32];
      std::snprintf(text, sizeof text, "%.10g", v);
      return std::string(text);
    };
    switch (type_) {
      case kTranslate: return "translate(" + number(n_[0]) + " " + number(n_[1]) + ")";
      case kScale: return "scale(" + number(n_[0]) + " " + number(n_[1]) + ")";
      case kRotate: return "rotate(" + number(n_[0]) + " " + number(n_[1]) + " " + number(n_[2]) + ")";
      case kSkewX: return "skewX(" + number(n_[0]) + ")";
      case kSkewY: return "skewY(" + number(n_[0]) + ")";
      default: return "matrix(1 0 0 1 0 0)";
    }
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) override {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return S_OK;  // read-only
    if (id == kTransformType || id == kTransformAngle) {
      if (result) {
        VariantInit(result);
        result->vt = VT_R8;
        const bool angled = type_ == kRotate || type_ == kSkewX || type_ == kSkewY;
        result->dblVal = id == kTransformType ? static_cast<double>(type_) : angled ? n_[0] : 0;
      }
      return S_OK;
    }
    const struct {
      DISPID id;
      Type type;
      UINT count;
    } kSets[] = {{kSetTranslate, kTranslate, 2}, {kSetScale, kScale, 2}, {kSetRotate, kRotate, 3},
                 {kSetSkewX, kSkewX, 1},         {kSetSkewY, kSkewY, 1}};
    for (const auto& set : kSets) {
      if (set.id != id) continue;
      double n[3] = {0, 0, 0};
      for (UINT i = 0; i < set.count; ++i) {
        n[i] = DomArgDouble(params, i);
        // A number that is none would make the attribute unreadable: refused, as browsers do.
        if (!std::isfinite(n[i])) return RaiseDomException(error, "NOT_SUPPORTED_ERR", 9);
      }
      type_ = set.type;
      std::copy(std::begin(n), std::end(n), n_);
      if (result) VariantInit(result);
      return S_OK;
    }
    return DISP_E_MEMBERNOTFOUND;
  }

 private:
  Type type_ = kMatrix;
  double n_[3] = {0, 0, 0};
};

// The transform a value holds; null for anything else.
SvgTransform* SvgTransformOf(const VARIANT* v) {
  if (v == nullptr || v->vt != VT_DISPATCH || v->pdispVal == nullptr) return nullptr;
  IPageObject* page = nullptr;
  if (FAILED(v->pdispVal->QueryInterface(IID_IPageObject, reinterpret_cast<void**>(&page))) || page == nullptr) {
    return nullptr;
  }
  SvgTransform* transform = page->Interface() == SvgTransformInterface() ? static_cast<SvgTransform*>(page) : nullptr;
  page->Release();
  return transform;
}

// An SVG element's transforms as a list (transform.baseVal), kept in the element's transform
// attribute, which is what is drawn: appending a transform writes it at the attribute's end,
// clearing the list takes the attribute away, and the list counts the transforms the attribute
// names. The list holds the element's script object and reaches the element through it, so it
// does nothing once the element's page is gone.
class SvgTransformList : public PageObject {
 public:
  explicit SvgTransformList(IDispatch* element) : PageObject(1), element_(element) { element_->AddRef(); }
  const PageInterface* Interface() override { return SvgTransformListInterface(); }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) return S_OK;  // read-only
    Document* doc = nullptr;
    DomNode* node = nullptr;
    const bool alive = ElementObjectNode(element_, &doc, &node);
    switch (id) {
      case kBaseVal:
        AddRef();
        if (result) {
          VariantInit(result);
          result->vt = VT_DISPATCH;
          result->pdispVal = this;
        } else {
          Release();
        }
        return S_OK;
      case kNumberOfItems: {
        const std::string* written = alive ? node->Attribute("transform") : nullptr;
        if (result) {
          VariantInit(result);
          result->vt = VT_I4;
          result->lVal = written == nullptr ? 0 : static_cast<LONG>(std::count(written->begin(), written->end(), '('));
        }
        return S_OK;
      }
      case kClearList:
        if (alive && node->Attribute("transform") != nullptr) {
          node->RemoveAttribute("transform");
          doc->PropertyChanged(node, "transform");
        }
        return S_OK;
      case kAppendItem: {
        const VARIANT* item = NodeMemberArg(params, 0);
        const SvgTransform* transform = SvgTransformOf(item);
        if (transform == nullptr) return DISP_E_TYPEMISMATCH;
        if (alive) {
          const std::string* written = node->Attribute("transform");
          node->SetAttribute("transform", (written != nullptr && !written->empty() ? *written + " " : "") +
                                              transform->Text());
          doc->PropertyChanged(node, "transform");
        }
        if (result != nullptr) VariantCopy(result, item);
        return S_OK;
      }
      default: return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  ~SvgTransformList() override { element_->Release(); }
  IDispatch* element_;
};

// The rectangles of an element's boxes: one for a displayed element, none for one that is not.
class ClientRectList : public PageObject {
 public:
  explicit ClientRectList(std::vector<layout::Rect> rects) : PageObject(1), rects_(std::move(rects)) {}
  const PageInterface* Interface() override { return ClientRectListInterface(); }
  HRESULT Item(uint32_t index, VARIANT* item) override {
    VariantInit(item);
    if (index >= rects_.size()) return S_FALSE;
    SetDispatch(item, new ClientRect(rects_[index]));
    return S_OK;
  }
  HRESULT ItemCount(uint32_t* count) override {
    *count = static_cast<uint32_t>(rects_.size());
    return S_OK;
  }
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    if (id == kLength && !(flags & DISPATCH_METHOD)) {
      if (result != nullptr) {
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(rects_.size());
      }
      return S_OK;
    }
    if (id != kItem) return DISP_E_MEMBERNOTFOUND;
    if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
    const int index = DomArgNumber(params, 0);
    if (index < 0 || Item(static_cast<uint32_t>(index), result) != S_OK) {
      if (result != nullptr) result->vt = VT_NULL;
    }
    return S_OK;
  }

 private:
  std::vector<layout::Rect> rects_;
};

void SetNumber(VARIANT* result, int value) {
  if (result) {
    VariantClear(result);
    result->vt = VT_I4;
    result->lVal = value;
  }
}

// An index argument of the table and list methods; -1 when it is missing.
int IndexArg(DISPPARAMS* params, UINT i) {
  const VARIANT* v = NodeMemberArg(params, i);
  return v == nullptr || v->vt == VT_EMPTY || v->vt == VT_ERROR ? -1 : DomArgNumber(params, i);
}

bool ArgTrue(DISPPARAMS* params, UINT i) { return NodeMemberArgTrue(params, i); }

}  // namespace

HRESULT DomObject::InvokeReflected(const ReflectedAttribute& member, WORD flags, DISPPARAMS* params, VARIANT* result) {
  const std::string attribute = member.attribute;
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (member.kind == ReflectedAttribute::kFlag) {
      if (ArgTrue(params, 0)) {
        node_->SetAttribute(attribute, "");
      } else {
        node_->RemoveAttribute(attribute);
      }
    } else if (member.kind == ReflectedAttribute::kNumber) {
      node_->SetAttribute(attribute, std::to_string(DomArgNumber(params, 0)));
    } else {
      node_->SetAttribute(attribute, DomArgText(params, 0));
    }
    Document::AttributeDefaultWritten(node_, attribute);
    doc_->PropertyChanged(node_, Utf16ToUtf8(member.name));
    return S_OK;
  }
  const std::string* value = node_->Attribute(attribute);
  if (value == nullptr && node_->tag == "img" && (attribute == "width" || attribute == "height")) {
    // A picture without the attribute answers its size as drawn, or its own.
    SetNumber(result, doc_->ImageExtent(node_, attribute == "width"));
    return S_OK;
  }
  switch (member.kind) {
    case ReflectedAttribute::kNumber: {
      int n = member.number;
      if (value != nullptr) {
        char* end = nullptr;
        const long parsed = std::strtol(value->c_str(), &end, 10);
        if (end != value->c_str() && parsed >= 0 && parsed <= INT32_MAX) n = static_cast<int>(parsed);
      }
      SetNumber(result, n);
      return S_OK;
    }
    case ReflectedAttribute::kFlag:
      if (result) {
        result->vt = VT_BOOL;
        result->boolVal = value != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    case ReflectedAttribute::kAddress:
      // The address the attribute names, made absolute against the page (its base).
      SetVariantText(result, value != nullptr ? doc_->CombineUrl(*value) : std::string());
      return S_OK;
    case ReflectedAttribute::kText:
      break;
  }
  std::string text = value != nullptr ? *value : std::string();
  if (attribute == "type") {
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

// Puts a new element of `tag` into `parent` before `before` (at the end when null).
DomNode* DomObject::InsertNew(DomNode* parent, const std::string& tag, DomNode* before) {
  DomNode* fresh = doc_->CreateElement(tag);
  auto& kids = parent->children;
  kids.insert(before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end(), fresh);
  fresh->parent = parent;
  doc_->TreeChanged();
  return fresh;
}

void DomObject::TakeOutNode(DomNode* n) {
  if (n->parent == nullptr) return;
  doc_->DetachBehaviors(n);
  auto& kids = n->parent->children;
  kids.erase(std::remove(kids.begin(), kids.end(), n), kids.end());
  n->parent = nullptr;
  doc_->TreeChanged();
}

// The most options a list is made to have by its length or by a position written past its end:
// a script's mistaken number makes no million of them.
constexpr int kMostOptions = 10000;

// list[n] = option, on a list or on its options: at an option the one given takes its place,
// past the last the list grows by empty options up to it, and null takes the option out.
// Libraries fill a list this way (list[i] = new Option(text, value)).
HRESULT DomObject::PutItem(uint32_t index, const VARIANT& value) {
  if (!Alive()) return E_ACCESSDENIED;
  if (index >= static_cast<uint32_t>(kMostOptions)) return S_OK;
  DomNode* select = kind_ == kElementKind && node_->tag == "select" ? node_ : optionsOf;
  if (select == nullptr) return S_FALSE;
  const std::vector<DomNode*> options = Document::SelectOptions(select);
  if (value.vt == VT_NULL || value.vt == VT_EMPTY || (value.vt == VT_DISPATCH && value.pdispVal == nullptr)) {
    if (index < options.size()) TakeOutNode(options[index]);
    return S_OK;
  }
  Document* owner = nullptr;
  DomNode* option = nullptr;
  if (value.vt != VT_DISPATCH || !ElementObjectNode(value.pdispVal, &owner, &option) || owner != doc_ ||
      option->tag != "option") {
    return DISP_E_TYPEMISMATCH;
  }
  // An option holding its own list would become its own ancestor.
  for (const DomNode* up = select; up != nullptr; up = up->parent) {
    if (up == option) return E_INVALIDARG;
  }
  DomNode* before = nullptr;
  if (index < options.size()) {
    if (options[index] == option) return S_OK;
    before = options[index];
  } else {
    for (size_t i = options.size(); i < index; ++i) InsertNew(select, "option", nullptr);
  }
  if (option->parent != nullptr) {
    auto& old = option->parent->children;
    old.erase(std::remove(old.begin(), old.end(), option), old.end());
  }
  DomNode* parent = before != nullptr ? before->parent : select;
  auto& kids = parent->children;
  kids.insert(before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end(), option);
  option->parent = parent;
  if (before != nullptr) TakeOutNode(before);
  doc_->TreeChanged();
  return S_OK;
}

// The members of forms, form controls, tables, rows, cells and lists.
HRESULT DomObject::InvokeTagMember(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  switch (id) {
    case kCanvasWidth:
    case kCanvasHeight:
    case kGetContext:
    case kToDataUrl:
      return InvokeCanvasMember(doc_, node_, id, flags, params, result, error);
    case kElements:
      SetDispatch(result, MakeLiveCollection([form = node_] { return ElementsUnder(form, IsFormControl); }));
      return S_OK;
    case kLength:
      if (!put) SetNumber(result, static_cast<int>(ElementsUnder(node_, IsFormControl).size()));
      return S_OK;
    case kSubmit:
      doc_->SubmitForm(node_, false);
      return S_OK;
    case kReset:
      doc_->ResetForm(node_, true);
      return S_OK;
    case kDefaultValue:
      if (node_->tag == "textarea") {
        if (put) {
          // The text in use follows while it is still the default (nobody changed it).
          const std::string now = Document::InnerText(node_);
          const bool unchanged = now == node_->defaults.value.value_or(std::string());
          node_->defaults.value = DomArgText(params, 0);
          if (unchanged && now != *node_->defaults.value) doc_->SetInnerText(node_, *node_->defaults.value);
          return S_OK;
        }
        SetVariantText(result, node_->defaults.value.value_or(std::string()));
        return S_OK;
      }
      // An input's default is its "value" attribute.
      if (put) {
        node_->SetAttribute("value", DomArgText(params, 0));
        Document::AttributeDefaultWritten(node_, "value");
        return S_OK;
      }
      SetVariantText(result, node_->defaults.value.value_or(std::string()));
      return S_OK;
    case kDefaultChecked:
    case kDefaultSelected: {
      // The "checked" or "selected" attribute; the state follows it until changed.
      const char* attribute = id == kDefaultChecked ? "checked" : "selected";
      if (put) {
        if (ArgTrue(params, 0)) {
          if (node_->Attribute(attribute) == nullptr) node_->SetAttribute(attribute, "");
        } else {
          node_->RemoveAttribute(attribute);
        }
        Document::AttributeDefaultWritten(node_, attribute);
        return S_OK;
      }
      const bool flag = id == kDefaultChecked ? node_->defaults.checked : node_->defaults.selected;
      if (result) {
        result->vt = VT_BOOL;
        result->boolVal = flag ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    }
    case kForm: {
      DomNode* form = Document::FormOf(node_);
      SetDispatch(result, form != nullptr ? doc_->ElementObject(form) : nullptr);
      return S_OK;
    }
    case kTHead:
    case kTFoot:
    case kCaption: {
      const char* tag = id == kTHead ? " thead " : id == kTFoot ? " tfoot " : " caption ";
      const std::vector<DomNode*> found = ChildrenTagged(node_, tag);
      SetDispatch(result, found.empty() ? nullptr : doc_->ElementObject(found.front()));
      return S_OK;
    }
    case kSectionRowIndex: {
      int index = -1;
      if (node_->parent != nullptr) {
        const std::vector<DomNode*> rows = RowsOf(node_->parent);
        auto at = std::find(rows.begin(), rows.end(), node_);
        if (at != rows.end()) index = static_cast<int>(at - rows.begin());
      }
      SetNumber(result, index);
      return S_OK;
    }
    case kItem:
    case kNamedItem: {
      if (node_->tag != "select") return DISP_E_MEMBERNOTFOUND;
      // A list's options, by position or by name.
      const std::vector<DomNode*> options = Document::SelectOptions(node_);
      DomNode* found = nullptr;
      if (id == kItem) {
        const int index = DomArgNumber(params, 0);
        if (index >= 0 && index < static_cast<int>(options.size())) found = options[static_cast<size_t>(index)];
      } else {
        const std::string name = DomArgText(params, 0);
        for (DomNode* option : options) {
          const std::string* optionId = option->Attribute("id");
          const std::string* optionName = option->Attribute("name");
          if ((optionId != nullptr && *optionId == name) || (optionName != nullptr && *optionName == name)) {
            found = option;
            break;
          }
        }
      }
      SetDispatch(result, found != nullptr ? doc_->ElementObject(found) : nullptr);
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
      const int want = std::clamp(DomArgNumber(params, 0), 0, kMostOptions);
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
        const int index = DomArgNumber(params, 1);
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
        doc_->SetInnerText(node_, DomArgText(params, 0));
        return S_OK;
      }
      SetVariantText(result, Document::OptionText(node_));
      return S_OK;
    case kOptionSelected:
      if (put) {
        doc_->SetOptionSelected(node_, ArgTrue(params, 0));
        return S_OK;
      }
      if (result) {
        result->vt = VT_BOOL;
        result->boolVal = Document::OptionSelected(node_) ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    case kOptionIndex: {
      // The option's place in its list.
      int index = 0;
      if (DomNode* select = Document::SelectOfOption(node_)) {
        std::vector<DomNode*> options = Document::SelectOptions(select);
        auto at = std::find(options.begin(), options.end(), node_);
        if (at != options.end()) index = static_cast<int>(at - options.begin());
      }
      if (!put) SetNumber(result, index);
      return S_OK;
    }
    case kRemove: {
      std::vector<DomNode*> options = Document::SelectOptions(node_);
      const int index = DomArgNumber(params, 0);
      if (index >= 0 && index < static_cast<int>(options.size())) TakeOutNode(options[static_cast<size_t>(index)]);
      return S_OK;
    }
    default: return DISP_E_MEMBERNOTFOUND;
  }
}


HRESULT DomObject::InvokeElement(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
  // The members of forms, their controls, tables and lists first.
  const HRESULT tagged = InvokeTagMember(id, flags, params, result, error);
  if (tagged != DISP_E_MEMBERNOTFOUND) return tagged;
  bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  auto attribute = [&](const char* name, const char* scriptName) {
    if (put) {
      node_->SetAttribute(name, DomArgText(params, 0));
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
    case kValue:
      // A list's value is its first selected option's.
      if (node_->tag == "select") {
        if (put) {
          doc_->SetSelectValue(node_, DomArgText(params, 0));
          doc_->PropertyChanged(node_, "value");
          return S_OK;
        }
        SetVariantText(result, Document::SelectValue(node_));
        return S_OK;
      }
      // An option without a value attribute has its text as its value.
      if (node_->tag == "option" && !put) {
        SetVariantText(result, Document::OptionValue(node_));
        return S_OK;
      }
      if (node_->tag == "input" || node_->tag == "textarea") {
        if (put) {
          doc_->SetControlValue(node_, DomArgText(params, 0));
          doc_->PropertyChanged(node_, "value");
          return S_OK;
        }
        SetVariantText(result, Document::ControlValue(node_));
        return S_OK;
      }
      return attribute("value", "value");
    case kChecked:
      if (put) {
        doc_->SetChecked(node_, ArgTrue(params, 0));
        doc_->PropertyChanged(node_, "checked");
        return S_OK;
      }
      if (result) {
        VariantInit(result);
        result->vt = VT_BOOL;
        result->boolVal = Document::Checked(node_) ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    case kSelectedIndex:
      if (put) {
        doc_->SetSelectedIndex(node_, DomArgNumber(params, 0));
        doc_->PropertyChanged(node_, "selectedIndex");
        return S_OK;
      }
      if (result) { VariantInit(result); result->vt = VT_I4; result->lVal = Document::SelectedIndex(node_); }
      return S_OK;
    case kOptions: {
      DomNode* select = node_;
      IDispatch* options = MakeLiveCollection([select] { return Document::SelectOptions(select); });
      static_cast<DomObject*>(options)->optionsOf = select;
      SetDispatch(result, options);
      return S_OK;
    }
    case kSelectedOptions: {
      // The options chosen now, in their order, as the list changes.
      DomNode* select = node_;
      SetDispatch(result, MakeLiveCollection([select] {
        std::vector<DomNode*> chosen = Document::SelectOptions(select);
        chosen.erase(std::remove_if(chosen.begin(), chosen.end(), [](DomNode* o) { return !Document::OptionSelected(o); }),
                     chosen.end());
        return chosen;
      }));
      return S_OK;
    }
    case kTagName: SetVariantText(result, [&] { std::string t = node_->tag; if (!doc_->IsXml()) for (char& c : t) c = static_cast<char>(std::toupper(c)); return t; }()); return S_OK;
    case kGetAttribute: {
      const std::string* v = node_->Attribute(DomArgText(params, 0));
      if (v == nullptr) { if (result) result->vt = VT_NULL; } else { SetVariantText(result, *v); }
      return S_OK;
    }
    case kSetAttributeNs:
    case kGetAttributeNs:
    case kRemoveAttributeNs:
    case kHasAttributeNs: {
      // The tree names attributes as markup does: xlink's with their prefix, the others by
      // their local name.
      const std::string space = DomArgText(params, 0), given = DomArgText(params, 1);
      const size_t colon = given.find(':');
      const std::string local = colon == std::string::npos ? given : given.substr(colon + 1);
      const std::string name = platform::ToLowerAscii(
          space == "http://www.w3.org/1999/xlink" ? "xlink:" + local
          : space == "http://www.w3.org/XML/1998/namespace" ? "xml:" + local : id == kSetAttributeNs ? given : local);
      if (id == kGetAttributeNs) {
        const std::string* v = node_->Attribute(name);
        if (v == nullptr) { if (result) result->vt = VT_NULL; } else { SetVariantText(result, *v); }
        return S_OK;
      }
      if (id == kHasAttributeNs) {
        if (result) {
          VariantInit(result);
          result->vt = VT_BOOL;
          result->boolVal = node_->Attribute(name) != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
        }
        return S_OK;
      }
      if (!IsValidAttributeName(name)) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
      if (id == kRemoveAttributeNs) node_->RemoveAttribute(name);
      else node_->SetAttribute(name, DomArgText(params, 2));
      doc_->PropertyChanged(node_, name);
      return S_OK;
    }
    case kGetBBox: {
      // Measured in the drawing it is in, as it stands now: the drawing written out with the
      // element marked, and the element's box asked of the drawing library.
      double box[4] = {0, 0, 0, 0};
      if (const DomNode* root = OutermostSvg(node_)) {
        const std::string text = InlineSvgText(root, size_t{4} << 20, node_);
        if (!layout::SvgElementBounds(text, (std::string("#") + kMeasuredSvgId).c_str(), &box[0], &box[1], &box[2],
                                      &box[3])) {
          box[0] = box[1] = box[2] = box[3] = 0;
        }
      }
      SetDispatch(result, new SvgRect(box[0], box[1], box[2], box[3]));
      return S_OK;
    }
    case kSvgTransform:
      if (put) return S_OK;  // read only
      SetDispatch(result, new SvgTransformList(this));
      return S_OK;
    case kCreateSvgTransform:
      SetDispatch(result, new SvgTransform());
      return S_OK;
    case kSetAttribute:
      if (!IsValidAttributeName(DomArgText(params, 0))) return RaiseDomException(error, "INVALID_CHARACTER_ERR", 5);
      node_->SetAttribute(DomArgText(params, 0), DomArgText(params, 1));
      Document::AttributeDefaultWritten(node_, DomArgText(params, 0));
      doc_->PropertyChanged(node_, DomArgText(params, 0));
      return S_OK;
    case kAttributes:
    case kGetAttributeNode: {
      if (put) return S_OK;  // read only
      if (node_->kind != DomNode::kElement || node_->tag == kFragmentTag) {
        if (result != nullptr) result->vt = VT_NULL;  // only elements have attributes
        return S_OK;
      }
      ComPtr<IDispatch> self = ComPtr<IDispatch>::Adopt(doc_->ElementObject(node_));
      if (id == kAttributes) {
        SetDispatch(result, NewAttributeList(self.Get()));
        return S_OK;
      }
      const std::string name = platform::ToLowerAscii(DomArgText(params, 0));
      SetDispatch(result, node_->Attribute(name) != nullptr ? NewAttributeNode(self.Get(), name) : nullptr);
      return S_OK;
    }
    case kOuterHtml: {
      if (put) {
        // The element gives its place to what the markup makes; the document's own element
        // has no place to give.
        DomNode* parent = node_->parent;
        if (parent == nullptr || parent == doc_->Root()) {
          return RaiseDomException(error, "NO_MODIFICATION_ALLOWED_ERR", 7);
        }
        DomNode* parsed = doc_->CreateElement("div");
        doc_->SetInnerHtml(parsed, DomArgText(params, 0));
        const std::vector<DomNode*> fresh = parsed->children;
        parsed->children.clear();
        auto& kids = parent->children;
        for (DomNode* n : fresh) {
          kids.insert(std::find(kids.begin(), kids.end(), node_), n);
          n->parent = parent;
        }
        TakeOutNode(node_);
        return S_OK;
      }
      // The element's own markup: serialised as the only child of a holder.
      DomNode holder;
      holder.tag = "div";
      holder.children.push_back(node_);
      SetVariantText(result, doc_->InnerHtml(&holder));
      return S_OK;
    }
    case kInsertAdjacentHtml:
    case kInsertAdjacentText: {
      const std::string where = platform::ToLowerAscii(DomArgText(params, 0));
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
      // Parsed apart (or taken as text), then moved into place.
      DomNode* parsed = doc_->CreateElement("div");
      if (id == kInsertAdjacentText) {
        doc_->SetInnerText(parsed, DomArgText(params, 1));
      } else {
        doc_->SetInnerHtml(parsed, DomArgText(params, 1));
      }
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
        node_->SetAttribute("tabindex", std::to_string(DomArgNumber(params, 0)));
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
        result->boolVal = node_->Attribute(DomArgText(params, 0)) != nullptr ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    case kRemoveAttribute: {
      bool had = node_->Attribute(DomArgText(params, 0)) != nullptr;
      node_->RemoveAttribute(DomArgText(params, 0));
      Document::AttributeDefaultWritten(node_, DomArgText(params, 0));
      if (had) doc_->PropertyChanged(node_, DomArgText(params, 0));
      if (result) { result->vt = VT_BOOL; result->boolVal = had ? VARIANT_TRUE : 0; }
      return S_OK;
    }
    case kInnerText:
      if (put) { doc_->SetInnerText(node_, DomArgText(params, 0)); return S_OK; }
      SetVariantText(result, Document::InnerText(node_));
      return S_OK;
    case kInnerHtml:
      if (put) { doc_->SetInnerHtml(node_, DomArgText(params, 0)); return S_OK; }
      SetVariantText(result, doc_->InnerHtml(node_));
      return S_OK;
    case kStyle:
    case kCurrentStyle: {
      auto* s = new DomObject(doc_, kStyleKind, node_);
      s->current = id == kCurrentStyle;
      s->AddRef();
      SetDispatch(result, s);
      return S_OK;
    }
    case kAttachEvent:
    case kDetachEvent: {
      const VARIANT* fn = NodeMemberArg(params, 1);
      if (fn == nullptr) return DISP_E_BADPARAMCOUNT;
      std::string name = DomArgText(params, 0);
      for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      auto& list = node_->handlers[name];
      if (fn->vt == VT_DISPATCH && fn->pdispVal != nullptr) {
        if (id == kAttachEvent) list.emplace_back(fn->pdispVal);
        else list.erase(std::remove_if(list.begin(), list.end(), [&](const ComPtr<IDispatch>& h) { return SameScriptFunction(doc_->Engine(), h.Get(), fn->pdispVal); }), list.end());
      }
      if (result && id == kAttachEvent) { result->vt = VT_BOOL; result->boolVal = VARIANT_TRUE; }
      return S_OK;
    }
    case kFireEvent: {
      // An event object the page made (document.createEventObject) is the one its handlers see.
      const VARIANT* given = NodeMemberArg(params, 1);
      ComPtr<IDispatchEx> made;
      if (given != nullptr && given->vt == VT_DISPATCH && given->pdispVal != nullptr) {
        given->pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(made.Out()));
      }
      bool ok = doc_->FireEvent(node_, DomArgText(params, 0), made.Get());
      if (result) { result->vt = VT_BOOL; result->boolVal = ok ? VARIANT_TRUE : 0; }
      return S_OK;
    }
    case kClick: doc_->Click(node_); return S_OK;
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
      std::string want = id == kAll ? "*" : DomArgText(params, 0);
      if (!doc_->IsXml()) for (char& c : want) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      DomNode* scope = node_;
      auto under = [scope, want] {
        return ElementsUnder(scope, [&want](const DomNode* n) { return want == "*" || n->tag == want; });
      };
      SetDispatch(result, id == kAll ? MakeAllCollection(under) : MakeLiveCollection(under));
      return S_OK;
    }
    case kText:
      // A script's text is its code, a title's its text.
      if (put) {
        doc_->SetInnerText(node_, DomArgText(params, 0));
        return S_OK;
      }
      SetVariantText(result, Document::InnerText(node_));
      return S_OK;
    case kHash:
    case kHost:
    case kHostname:
    case kPathname:
    case kPort:
    case kProtocol:
    case kSearch:
    case kToString:
      return InvokeAddressPart(id, result);
    case kContentWindow:
    case kContentDocument: {
      Document* shown = doc_->FrameDocument(node_);
      if (shown == nullptr || shown->Engine() == nullptr) {
        if (result != nullptr) result->vt = VT_NULL;
        return S_OK;
      }
      if (!Document::PagesReachEachOther(*doc_, *shown)) {
        // A page of another origin: its document is none of this page's business, and its
        // window an object that only posts messages to it.
        if (result == nullptr) return S_OK;
        if (id == kContentDocument) {
          result->vt = VT_NULL;
          return S_OK;
        }
        ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(shown->WindowObject());
        Document::SealedWindow(doc_->Engine(), window.Get(), result);
        return S_OK;
      }
      SetDispatch(result, id == kContentWindow ? static_cast<IDispatch*>(shown->WindowObject())
                                               : static_cast<IDispatch*>(shown->DocumentObject()));
      return S_OK;
    }
    case kNaturalWidth:
    case kNaturalHeight: {
      int width = 0, height = 0;
      doc_->NaturalSize(node_, &width, &height);
      SetNumber(result, id == kNaturalWidth ? width : height);
      return S_OK;
    }
    case kComplete:
      // A picture is fetched whenever it is asked for (its size, its load event): nothing is
      // left to load.
      if (result != nullptr) {
        result->vt = VT_BOOL;
        result->boolVal = VARIANT_TRUE;
      }
      return S_OK;
    case kIsDisabled: {
      // Disabled itself, or inside a disabled fieldset.
      bool disabled = false;
      for (const DomNode* n = node_; n != nullptr && !disabled; n = n->parent) {
        disabled = n->kind == DomNode::kElement && n->Attribute("disabled") != nullptr &&
                   (n == node_ || n->tag == "fieldset");
      }
      if (result != nullptr) {
        result->vt = VT_BOOL;
        result->boolVal = disabled ? VARIANT_TRUE : VARIANT_FALSE;
      }
      return S_OK;
    }
    default: return InvokeGeometry(id, flags, params, result);
  }
}

// The parts of a link's address (hash, host...), and the whole address as its text.
HRESULT DomObject::InvokeAddressPart(DISPID id, VARIANT* result) {
  const std::string* href = node_->Attribute("href");
  const std::string url = href != nullptr ? doc_->CombineUrl(*href) : std::string();
  if (id == kToString) {
    SetVariantText(result, url);
    return S_OK;
  }
  const AddressParts parts = SplitAddress(url);
  const std::string* part = id == kHash       ? &parts.hash
                            : id == kHost     ? &parts.host
                            : id == kHostname ? &parts.hostname
                            : id == kPathname ? &parts.pathname
                            : id == kPort     ? &parts.port
                            : id == kProtocol ? &parts.protocol
                                              : &parts.search;
  SetVariantText(result, *part);
  return S_OK;
}

// The view stands for the root element and the body: their client area is the window's
// and their scroll position is the page's.
bool DomObject::IsViewElement() const { return node_->tag == "html" || node_->tag == "body"; }

DomNode* DomObject::OffsetParent(const layout::ElementBox& box) {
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
void DomObject::ViewScrolled() {
  std::vector<DomNode*> body = doc_->GetElementsByTagName("body");
  if (!body.empty()) doc_->ScrolledByScript(body.front());
}
void DomObject::ScrollViewTo(int left, int top) {
  const int beforeLeft = doc_->ScrollLeft(), beforeTop = doc_->ScrollTop();
  doc_->ScrollTo(left, top);
  if (doc_->ScrollLeft() != beforeLeft || doc_->ScrollTop() != beforeTop) ViewScrolled();
}

HRESULT DomObject::InvokeGeometry(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
  bool put = (flags & DISPATCH_PROPERTYPUT) != 0;
  auto number = [&](int v) {
    if (result) { result->vt = VT_I4; result->lVal = v; }
    return S_OK;
  };
  // The size alone needs no scroll extent, which is worked out over every descendant (a
  // table's height read after each change of it). A node taken out of the tree has no box.
  if (id == kOffsetWidth || id == kOffsetHeight) {
    const DomNode* top = node_;
    while (top->parent != nullptr) top = top->parent;
    layout::Rect border;
    bool displayed = false;
    if (node_->kind != DomNode::kElement || top != doc_->Root() ||
        !doc_->Layout().BorderBoxOf(node_->layoutId, &border, &displayed) || !displayed) {
      return number(0);
    }
    return number(id == kOffsetWidth ? border.width : border.height);
  }
  layout::ElementBox box;
  bool laidOut = doc_->ElementBox(node_, &box);
  switch (id) {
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
    case kClientWidth: return number(IsViewElement() ? doc_->ViewWidth() : laidOut ? box.ClientWidth() : 0);
    case kClientHeight: return number(IsViewElement() ? doc_->ViewHeight() : laidOut ? box.ClientHeight() : 0);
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
          int v = DomArgNumber(params, 0);
          ScrollViewTo(left ? v : doc_->ScrollLeft(), left ? doc_->ScrollTop() : v);
          return S_OK;
        }
        return number(left ? doc_->ScrollLeft() : doc_->ScrollTop());
      }
      // Elements keep their own position, within what their content allows.
      if (put) {
        int v = DomArgNumber(params, 0);
        const int beforeLeft = node_->scrollLeft, beforeTop = node_->scrollTop;
        doc_->ScrollElement(node_, left ? v : node_->scrollLeft, left ? node_->scrollTop : v);
        if (node_->scrollLeft != beforeLeft || node_->scrollTop != beforeTop) doc_->ScrolledByScript(node_);
        return S_OK;
      }
      return number(left ? node_->scrollLeft : node_->scrollTop);
    }
    case kGetClientRects: {
      // One rectangle for an element the layout displays (its border box where it is drawn,
      // in view coordinates), none for one it does not.
      std::vector<layout::Rect> rects;
      if (laidOut) {
        layout::Rect r = box.drawn;
        if (!box.fixed) {
          r.x -= doc_->ScrollLeft();
          r.y -= doc_->ScrollTop();
        }
        rects.push_back(r);
      }
      SetDispatch(result, new ClientRectList(std::move(rects)));
      return S_OK;
    }
    case kGetBoundingClientRect: {
      // Where the box is drawn: a transform moves it here, not in offsetLeft and offsetTop.
      layout::Rect r = laidOut ? box.drawn : layout::Rect{};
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


}  // namespace platform::html
