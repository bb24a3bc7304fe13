// What the document mode that pages are written for knows of style: the properties of CSS 2.1
// and the later ones the mode added (opacity, rounded borders, box sizing, transforms, also by
// their -ms- names, text shadows, and the properties of SVG drawings: fill, stroke, markers,
// text anchors, pointer events), with each one's initial value and whether it is
// inherited; none of the flexible box properties and display values. A page that sets an unknown value reads back what it had, and a feature
// test that looks for an unknown property finds none, so pages take their fallback layout. The
// container's own properties ("-vyr-...", and the plain names behaviors read, "DrawEnabled")
// are style properties too.
#include <cctype>
#include <string>

#include "platform/html/document/dom_members.h"
#include "platform/text.h"

namespace platform::html {

namespace {

struct CssProperty {
  const char* name;     // as style text writes it
  const char* initial;  // the computed value of an element that sets nothing
  bool inherited;
};

// CSS 2.1's property index (visual media) and the mode's later additions.
const CssProperty kProperties[] = {
    {"alignment-baseline", "auto", false},
    {"background-attachment", "scroll", false},
    {"background-color", "transparent", false},
    {"background-image", "none", false},
    {"background-position", "0% 0%", false},
    {"background-repeat", "repeat", false},
    {"background", "", false},
    {"background-clip", "border-box", false},
    {"background-origin", "padding-box", false},
    {"background-size", "auto", false},
    {"baseline-shift", "baseline", false},
    {"behavior", "", false},
    {"border-collapse", "separate", true},
    {"border-color", "", false},
    {"border-spacing", "0px 0px", true},
    {"border-style", "", false},
    {"border-top", "", false},
    {"border-right", "", false},
    {"border-bottom", "", false},
    {"border-left", "", false},
    {"border-top-color", "rgb(0, 0, 0)", false},
    {"border-right-color", "rgb(0, 0, 0)", false},
    {"border-bottom-color", "rgb(0, 0, 0)", false},
    {"border-left-color", "rgb(0, 0, 0)", false},
    {"border-top-style", "none", false},
    {"border-right-style", "none", false},
    {"border-bottom-style", "none", false},
    {"border-left-style", "none", false},
    {"border-top-width", "0px", false},
    {"border-right-width", "0px", false},
    {"border-bottom-width", "0px", false},
    {"border-left-width", "0px", false},
    {"border-width", "", false},
    {"border", "", false},
    {"border-radius", "", false},
    {"border-top-left-radius", "0px", false},
    {"border-top-right-radius", "0px", false},
    {"border-bottom-right-radius", "0px", false},
    {"border-bottom-left-radius", "0px", false},
    {"bottom", "auto", false},
    {"box-shadow", "none", false},
    {"box-sizing", "content-box", false},
    {"caption-side", "top", true},
    {"clear", "none", false},
    {"clip", "auto", false},
    {"clip-path", "none", false},
    {"clip-rule", "nonzero", true},
    {"color", "rgb(0, 0, 0)", true},
    {"content", "normal", false},
    {"counter-increment", "none", false},
    {"counter-reset", "none", false},
    {"cursor", "auto", true},
    {"direction", "ltr", true},
    {"display", "inline", false},
    {"dominant-baseline", "auto", false},
    {"empty-cells", "show", true},
    {"fill", "rgb(0, 0, 0)", true},
    {"fill-opacity", "1", true},
    {"fill-rule", "nonzero", true},
    {"filter", "", false},
    {"float", "none", false},
    {"font-family", "", true},
    {"font-size", "16px", true},
    {"font-style", "normal", true},
    {"font-variant", "normal", true},
    {"font-weight", "400", true},
    {"font", "", true},
    {"height", "auto", false},
    {"ime-mode", "auto", false},
    {"left", "auto", false},
    {"letter-spacing", "normal", true},
    {"line-height", "normal", true},
    {"list-style-image", "none", true},
    {"list-style-position", "outside", true},
    {"list-style-type", "disc", true},
    {"list-style", "", true},
    {"margin-top", "0px", false},
    {"margin-right", "0px", false},
    {"margin-bottom", "0px", false},
    {"margin-left", "0px", false},
    {"margin", "", false},
    {"marker", "", true},
    {"marker-end", "none", true},
    {"marker-mid", "none", true},
    {"marker-start", "none", true},
    {"mask", "none", false},
    {"max-height", "none", false},
    {"max-width", "none", false},
    {"min-height", "0px", false},
    {"min-width", "0px", false},
    {"-ms-transform", "none", false},
    {"-ms-transform-origin", "50% 50% 0px", false},
    {"opacity", "1", false},
    {"orphans", "2", true},
    {"outline-color", "invert", false},
    {"outline-style", "none", false},
    {"outline-width", "0px", false},
    {"outline", "", false},
    {"overflow", "visible", false},
    {"overflow-x", "visible", false},
    {"overflow-y", "visible", false},
    {"padding-top", "0px", false},
    {"padding-right", "0px", false},
    {"padding-bottom", "0px", false},
    {"padding-left", "0px", false},
    {"padding", "", false},
    {"page-break-after", "auto", false},
    {"page-break-before", "auto", false},
    {"page-break-inside", "auto", false},
    {"pointer-events", "auto", true},
    {"position", "static", false},
    {"quotes", "none", true},
    {"right", "auto", false},
    {"scrollbar-3dlight-color", "", true},
    {"scrollbar-arrow-color", "", true},
    {"scrollbar-base-color", "", true},
    {"scrollbar-darkshadow-color", "", true},
    {"scrollbar-face-color", "", true},
    {"scrollbar-highlight-color", "", true},
    {"scrollbar-shadow-color", "", true},
    {"scrollbar-track-color", "", true},
    {"stop-color", "rgb(0, 0, 0)", false},
    {"stop-opacity", "1", false},
    {"stroke", "none", true},
    {"stroke-dasharray", "none", true},
    {"stroke-dashoffset", "0px", true},
    {"stroke-linecap", "butt", true},
    {"stroke-linejoin", "miter", true},
    {"stroke-miterlimit", "4", true},
    {"stroke-opacity", "1", true},
    {"stroke-width", "1px", true},
    {"table-layout", "auto", false},
    {"text-align", "left", true},
    {"text-anchor", "start", true},
    {"text-decoration", "none", false},
    {"text-indent", "0px", true},
    {"text-overflow", "clip", false},
    {"text-shadow", "none", true},
    {"text-transform", "none", true},
    {"top", "auto", false},
    {"transform", "none", false},
    {"transform-origin", "50% 50% 0px", false},
    {"unicode-bidi", "normal", false},
    {"vertical-align", "baseline", false},
    {"visibility", "visible", true},
    {"white-space", "normal", true},
    {"widows", "2", true},
    {"width", "auto", false},
    {"word-spacing", "normal", true},
    {"word-wrap", "normal", true},
    {"z-index", "auto", false},
    {"zoom", "normal", false},
};

// The flexible boxes of later modes: no property, no display value.
bool IsFlexibleBoxName(const std::string& cssName) {
  static const char* const kNames[] = {"flex",        "flex-basis",    "flex-direction", "flex-flow",
                                       "flex-grow",   "flex-shrink",   "flex-wrap",      "align-items",
                                       "align-content", "align-self",  "justify-content", "order"};
  for (const char* name : kNames) {
    if (cssName == name) return true;
  }
  return false;
}

}  // namespace

std::string StyleNameOf(std::u16string_view scriptName) {
  const std::string name = platform::WideToUtf8(scriptName);
  if (name == "cssFloat" || name == "styleFloat") return "float";
  std::string out;
  if ((name.rfind("ms", 0) == 0 || name.rfind("vyr", 0) == 0) && name.size() > 3 &&
      std::isupper(static_cast<unsigned char>(name[name[0] == 'm' ? 2 : 3]))) {
    out = "-";
  }
  for (char c : name) {
    if (c >= 'A' && c <= 'Z') {
      out += '-';
      out += static_cast<char>(c + 32);
    } else {
      out += c;
    }
  }
  return out;
}

namespace {

const CssProperty* FindProperty(const std::string& cssName) {
  for (const CssProperty& p : kProperties) {
    if (cssName == p.name) return &p;
  }
  return nullptr;
}

// The container's own properties: "-vyr-..." by their style names.
bool IsContainerStyleName(const std::string& cssName) { return cssName.rfind("-vyr-", 0) == 0; }

}  // namespace

bool StylePropertyKnown(const std::u16string& scriptName) {
  if (scriptName.empty()) return false;
  // The plain names behaviors read ("DrawEnabled") begin with a capital.
  if (scriptName[0] >= u'A' && scriptName[0] <= u'Z') return true;
  for (char16_t c : scriptName) {
    if (c == u'-') return false;  // script names are camel case
  }
  const std::string css = StyleNameOf(scriptName);
  if (IsContainerStyleName(css)) return true;
  return FindProperty(css) != nullptr;
}

bool StyleNameKnown(const std::string& cssName) {
  return IsContainerStyleName(cssName) || FindProperty(cssName) != nullptr;
}

bool StyleInitialValue(const std::string& cssName, std::string* value, bool* inherited) {
  const CssProperty* p = FindProperty(cssName);
  if (p == nullptr) return false;
  *value = p->initial;
  *inherited = p->inherited;
  return true;
}

bool StyleValueKnown(const std::string& cssName, const std::string& value) {
  if (IsFlexibleBoxName(cssName)) return false;
  if (cssName != "display") return true;
  std::string v = platform::ToLowerAscii(value);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.pop_back();
  size_t start = v.find_first_not_of(" \t");
  v = start == std::string::npos ? std::string() : v.substr(start);
  return v.find("flex") == std::string::npos && v.find("grid") == std::string::npos;
}

}  // namespace platform::html
