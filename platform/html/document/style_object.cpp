// An element's style objects: its inline style (element.style), kept as the text of its
// "style" attribute so that the attribute and the object always agree, and its computed style
// (getComputedStyle, currentStyle) as the page layout resolved it. Properties are read by their
// script name ("backgroundColor") or, through getPropertyValue, by their style name
// ("background-color").
#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <cmath>
#include <cstdio>
#include <string>

#include "platform/html/document/dom_object.h"
#include "platform/html/document/element_object.h"
#include "platform/html/document/page_function.h"
#include "platform/html/layout/css_values.h"
#include "platform/html/layout/page_layout.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// The declarations of an inline style text, in order ("name: value" separated by ';').
std::vector<std::pair<std::string, std::string>> Declarations(const std::string& text) {
  std::vector<std::pair<std::string, std::string>> out;
  size_t at = 0;
  while (at < text.size()) {
    size_t end = text.find(';', at);
    if (end == std::string::npos) end = text.size();
    const std::string declaration = text.substr(at, end - at);
    at = end + 1;
    const size_t colon = declaration.find(':');
    if (colon == std::string::npos) continue;
    std::string name = platform::ToLowerAscii(TrimWhitespace(declaration.substr(0, colon)));
    std::string value = TrimWhitespace(declaration.substr(colon + 1));
    if (!name.empty()) out.emplace_back(std::move(name), std::move(value));
  }
  return out;
}

// window.getComputedStyle(element): the element's computed style. Refused once its page went.
class ComputedStyleMethod : public PageFunction {
 public:
  explicit ComputedStyleMethod(std::shared_ptr<DocumentLink> link) : PageFunction(std::move(link)) {}
  HRESULT Call(Document* doc, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) override {
    const VARIANT* v = NodeMemberArg(params, 0);
    Document* owner = nullptr;
    DomNode* node = nullptr;
    if (v == nullptr || v->vt != VT_DISPATCH || !ElementObjectNode(v->pdispVal, &owner, &node) ||
        node->kind != DomNode::kElement || node->tag == kFragmentTag) {
      return RaiseDomException(error, "TYPE_MISMATCH_ERR", 17);
    }
    auto* style = new DomObject(owner, DomObject::kStyleKind, node);
    style->computed = true;
    style->AddRef();
    SetDispatch(result, style);
    return S_OK;
  }

 private:
  std::shared_ptr<DocumentLink> link_;
};

}  // namespace

std::string DomObject::OwnStyleText() const {
  if (runtime) return node_->runtimeStyle;
  const std::string* text = node_->Attribute("style");
  return text != nullptr ? *text : std::string();
}

void DomObject::SetOwnStyleText(const std::string& text) {
  if (!runtime) {
    node_->SetAttribute("style", text);
    return;
  }
  if (node_->runtimeStyle == text) return;
  node_->runtimeStyle = text;
  doc_->TreeChanged();
}

HRESULT DomObject::InvokeStyle(DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
  const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
  const bool readOnly = computed || current;
  switch (id) {
    case kGetPropertyValue: {
      // By its style name ("background-color"); anything else names no property.
      const std::string name = platform::ToLowerAscii(DomArgText(params, 0));
      SetVariantText(result, StyleNameKnown(name) ? StyleValueOf(name) : std::string());
      return S_OK;
    }
    case kGetPropertyPriority: {
      const std::string name = platform::ToLowerAscii(DomArgText(params, 0));
      const std::string value = readOnly ? std::string() : StyleTextValue(OwnStyleText(), name);
      const size_t bang = value.find('!');
      SetVariantText(result, bang != std::string::npos && platform::ToLowerAscii(TrimWhitespace(value.substr(bang + 1))) ==
                                         "important"
                                 ? "important"
                                 : "");
      return S_OK;
    }
    case kSetProperty:
    case kRemoveProperty: {
      const std::string name = platform::ToLowerAscii(DomArgText(params, 0));
      if (readOnly) return RaiseDomException(error, "NO_MODIFICATION_ALLOWED_ERR", 7);
      const std::string before = StyleTextValue(OwnStyleText(), name);
      if (id == kRemoveProperty) {
        if (!before.empty()) {
          SetOwnStyleText(StyleTextWith(OwnStyleText(), name, std::string()));
          doc_->PropertyChanged(node_, "style.cssText");
        }
        SetVariantText(result, before);
        return S_OK;
      }
      std::string value = DomArgText(params, 1);
      const std::string priority = platform::ToLowerAscii(DomArgText(params, 2));
      if (!StyleNameKnown(name) || !StyleValueKnown(name, value)) return S_OK;
      if (priority == "important" && !value.empty()) value += " !important";
      SetOwnStyleText(StyleTextWith(OwnStyleText(), name, value));
      doc_->PropertyChanged(node_, "style.cssText");
      return S_OK;
    }
    case kCssText: {
      if (readOnly) {
        if (!put) SetVariantText(result, "");
        return S_OK;
      }
      if (put) {
        SetOwnStyleText(DomArgText(params, 0));
        doc_->PropertyChanged(node_, "style.cssText");
        return S_OK;
      }
      SetVariantText(result, OwnStyleText());
      return S_OK;
    }
    case kPixelLeft:
    case kPixelTop:
    case kPixelWidth:
    case kPixelHeight:
    case kPosLeft:
    case kPosTop:
    case kPosWidth:
    case kPosHeight: {
      if (readOnly) return DISP_E_MEMBERNOTFOUND;
      return PlaceNumber(id, put, params, result);
    }
    case kStyleLength: {
      const size_t count = readOnly ? 0 : Declarations(OwnStyleText()).size();
      if (result != nullptr) {
        result->vt = VT_I4;
        result->lVal = static_cast<LONG>(count);
      }
      return S_OK;
    }
    default:
      break;
  }
  auto it = styleNames_.find(id);
  if (it == styleNames_.end()) return DISP_E_MEMBERNOTFOUND;
  const std::string css = StyleNameOf(it->second);
  if (put) {
    if (readOnly) return DISP_E_MEMBERNOTFOUND;  // a computed style is read-only
    // A value the page's mode does not know leaves the property as it was.
    if (!StyleValueKnown(css, DomArgText(params, 0))) return S_OK;
    SetOwnStyleText(StyleTextWith(OwnStyleText(), css, DomArgText(params, 0)));
    doc_->PropertyChanged(node_, "style." + Utf16ToUtf8(it->second));
    return S_OK;
  }
  SetVariantText(result, StyleValueOf(css));
  return S_OK;
}

namespace {

std::string Pixels(int value) { return std::to_string(value) + "px"; }

// The sizes the layout used for a displayed element: its width and height (of the box its
// box-sizing names), paddings and border widths, in pixels. False for any other property.
bool UsedSize(Document* doc, const DomNode* node, const std::string& css, std::string* out) {
  static const char* const kUsed[] = {"width", "height", "padding-top", "padding-right", "padding-bottom",
                                      "padding-left", "border-top-width", "border-right-width",
                                      "border-bottom-width", "border-left-width"};
  bool used = false;
  for (const char* name : kUsed) used = used || css == name;
  layout::ElementBox box;
  if (!used || !doc->ElementBox(node, &box)) return false;
  const layout::Rect& b = box.border;
  const layout::Rect& p = box.padding;
  const layout::Rect& c = box.content;
  if (css == "width" || css == "height") {
    std::string sizing;
    const bool borderBox = doc->Layout().ComputedStyle(node->layoutId, "box-sizing", &sizing) &&
                           platform::ToLowerAscii(sizing) == "border-box";
    const layout::Rect& r = borderBox ? b : c;
    *out = Pixels(css == "width" ? r.width : r.height);
  } else if (css == "padding-top") {
    *out = Pixels(c.y - p.y);
  } else if (css == "padding-right") {
    *out = Pixels(p.Right() - c.Right());
  } else if (css == "padding-bottom") {
    *out = Pixels(p.Bottom() - c.Bottom());
  } else if (css == "padding-left") {
    *out = Pixels(c.x - p.x);
  } else if (css == "border-top-width") {
    *out = Pixels(p.y - b.y);
  } else if (css == "border-right-width") {
    *out = Pixels(b.Right() - p.Right());
  } else if (css == "border-bottom-width") {
    *out = Pixels(b.Bottom() - p.Bottom());
  } else {
    *out = Pixels(p.x - b.x);
  }
  return true;
}

// Whether the node is in its document's tree (so in its layout).
bool InDocument(Document* doc, const DomNode* node) {
  const DomNode* top = node;
  while (top->parent != nullptr) top = top->parent;
  return top == doc->Root();
}

// An element's computed value of the property: what the layout resolved (used sizes when
// `used`), else its inline style's, else its parent's for an inherited property, else the
// property's initial value.
std::string ComputedValue(Document* doc, const DomNode* node, const std::string& css, bool used) {
  std::string value;
  if (used && UsedSize(doc, node, css, &value)) return value;
  if (InDocument(doc, node) && doc->Layout().ComputedStyle(node->layoutId, css, &value)) return value;
  value = node->StyleValue(css);
  if (!value.empty()) return value;
  std::string initial;
  bool inherited = false;
  if (!StyleInitialValue(css, &initial, &inherited)) return std::string();
  const DomNode* parent = node->parent;
  if (inherited && parent != nullptr && parent->kind == DomNode::kElement && parent->tag != "#document" &&
      parent->tag != kFragmentTag) {
    return ComputedValue(doc, parent, css, false);
  }
  return initial;
}

// A computed value in the form getComputedStyle answers it whatever form the sheet wrote:
// colours as "rgb(r, g, b)", "rgba(r, g, b, a)" with the alpha to two places, or "transparent";
// a weight as its number. Scripts that take colours apart (animations, colour pickers) read
// that form; the current style keeps what the sheets wrote.
std::string ComputedForm(const std::string& css, std::string value) {
  const bool colour = css == "color" || css == "background-color" || css == "outline-color" ||
                      (css.rfind("border-", 0) == 0 && css.size() > 6 && css.compare(css.size() - 6, 6, "-color") == 0);
  if (colour) {
    layout::CssColor c;
    if (!layout::ParseCssColor(value, &c)) return value;
    if (c.a == 0 && c.r == 0 && c.g == 0 && c.b == 0) return "transparent";
    char text[64];
    if (c.a == 255) {
      std::snprintf(text, sizeof text, "rgb(%d, %d, %d)", c.r, c.g, c.b);
    } else {
      std::snprintf(text, sizeof text, "rgba(%d, %d, %d, %g)", c.r, c.g, c.b, std::round(c.a * 100.0 / 255) / 100);
    }
    return text;
  }
  if (css == "font-weight") {
    const std::string lower = platform::ToLowerAscii(value);
    if (lower == "normal") return "400";
    if (lower == "bold") return "700";
  }
  return value;
}

}  // namespace

HRESULT DomObject::PlaceNumber(DISPID id, bool put, DISPPARAMS* params, VARIANT* result) {
  const bool pixels = id == kPixelLeft || id == kPixelTop || id == kPixelWidth || id == kPixelHeight;
  const char* css = (id == kPixelLeft || id == kPosLeft)   ? "left"
                    : (id == kPixelTop || id == kPosTop)   ? "top"
                    : (id == kPixelWidth || id == kPosWidth) ? "width"
                                                             : "height";
  const std::string value = TrimWhitespace(StyleTextValue(OwnStyleText(), css));
  char* end = nullptr;
  const double number = value.empty() ? 0 : std::strtod(value.c_str(), &end);
  const std::string unit = end != nullptr ? platform::ToLowerAscii(TrimWhitespace(end)) : std::string();
  if (put) {
    const VARIANT* given = NodeMemberArg(params, 0);
    double next = 0;
    if (given != nullptr) {
      const std::string text = VariantText(*given);
      char* stop = nullptr;
      next = std::strtod(text.c_str(), &stop);
      if (stop == text.c_str() || !std::isfinite(next)) return S_OK;  // no number: nothing changes
    }
    char written[64];
    if (pixels) {
      std::snprintf(written, sizeof written, "%lldpx", static_cast<long long>(std::clamp(next, -1e9, 1e9)));
    } else {
      std::snprintf(written, sizeof written, "%g%s", next, unit.empty() || unit == "auto" ? "px" : unit.c_str());
    }
    SetOwnStyleText(StyleTextWith(OwnStyleText(), css, written));
    doc_->PropertyChanged(node_, std::string("style.") + css);
    return S_OK;
  }
  double out = std::isfinite(number) ? number : 0;
  if (pixels) {
    // Absolute units in pixels at the mode's 96 to the inch; a font's and a parent's units count
    // as their number.
    if (unit == "pt") out = out * 96 / 72;
    if (unit == "pc") out = out * 16;
    if (unit == "in") out = out * 96;
    if (unit == "cm") out = out * 96 / 2.54;
    if (unit == "mm") out = out * 96 / 25.4;
    out = std::trunc(std::clamp(out, -2147483647.0, 2147483647.0));
  }
  if (result != nullptr) {
    VariantInit(result);
    if (pixels) {
      result->vt = VT_I4;
      result->lVal = static_cast<LONG>(out);
    } else {
      result->vt = VT_R8;
      result->dblVal = out;
    }
  }
  return S_OK;
}

std::string DomObject::StyleValueOf(const std::string& css) {
  if (!computed && !current) return StyleTextValue(OwnStyleText(), css);
  // A name that is no property of the mode's has no computed value; the current style keeps
  // what the style sheets and the element's style say of any name (the container's own).
  if (computed && !StyleNameKnown(css)) return std::string();
  // getComputedStyle gives the sizes the layout used; currentStyle what the style sheets say.
  std::string value = ComputedValue(doc_, node_, css, computed);
  // A colour that is the text's (a border's, as a sheet wrote it or as a shorthand without one
  // leaves it) reads as the text's colour.
  if (platform::ToLowerAscii(TrimWhitespace(value)) == "currentcolor" && css != "color") {
    value = ComputedValue(doc_, node_, "color", computed);
  }
  return computed ? ComputedForm(css, std::move(value)) : value;
}

void InstallComputedStyle(Document* doc) {
  ComPtr<IDispatch> method = ComPtr<IDispatch>::Adopt(new ComputedStyleMethod(doc->Link()));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = method.Get();
  doc->Engine()->SetGlobal(u"getComputedStyle", v);
}

}  // namespace platform::html
