// Inline SVG drawings written out as SVG text for the layout to draw (see svg_markup.h).
#include "platform/html/document/svg_markup.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <optional>

#include "platform/html/document/dom.h"
#include "platform/html/document/style_sheets.h"
#include "platform/html/layout/page_layout.h"

namespace platform::html {

namespace {

// SVG 1.1's element and attribute names that are not all lower case.
constexpr const char* kMixedCase[] = {
    "altGlyph", "altGlyphDef", "altGlyphItem", "animateColor", "animateMotion", "animateTransform",
    "clipPath", "feBlend", "feColorMatrix", "feComponentTransfer", "feComposite", "feConvolveMatrix",
    "feDiffuseLighting", "feDisplacementMap", "feDistantLight", "feDropShadow", "feFlood", "feFuncA", "feFuncB",
    "feFuncG", "feFuncR", "feGaussianBlur", "feImage", "feMerge", "feMergeNode", "feMorphology", "feOffset",
    "fePointLight", "feSpecularLighting", "feSpotLight", "feTile", "feTurbulence", "foreignObject", "glyphRef",
    "linearGradient", "radialGradient", "textPath",
    "attributeName", "attributeType", "baseFrequency", "baseProfile", "calcMode", "clipPathUnits",
    "contentScriptType", "contentStyleType", "diffuseConstant", "edgeMode", "externalResourcesRequired",
    "filterRes", "filterUnits", "glyphRef", "gradientTransform", "gradientUnits", "kernelMatrix",
    "kernelUnitLength", "keyPoints", "keySplines", "keyTimes", "lengthAdjust", "limitingConeAngle",
    "markerHeight", "markerUnits", "markerWidth", "maskContentUnits", "maskUnits", "numOctaves", "pathLength",
    "patternContentUnits", "patternTransform", "patternUnits", "pointsAtX", "pointsAtY", "pointsAtZ",
    "preserveAlpha", "preserveAspectRatio", "primitiveUnits", "refX", "refY", "repeatCount", "repeatDur",
    "requiredExtensions", "requiredFeatures", "specularConstant", "specularExponent", "spreadMethod",
    "startOffset", "stdDeviation", "stitchTiles", "surfaceScale", "systemLanguage", "tableValues", "targetX",
    "targetY", "textLength", "viewBox", "viewTarget", "xChannelSelector", "yChannelSelector", "zoomAndPan"};

// The casts to unsigned char here and below matter: <cctype> functions are undefined for negative
// values, which bytes from 0x80 up are where char is signed.
bool NameChar(char c) {
  return std::isalnum(static_cast<unsigned char>(c)) || c == '-' || c == '_' || c == '.' || c == ':';
}

// A name XML takes as it stands, with no prefix but `xlink:` or `xml:` (the only ones the text
// declares).
bool WritableName(const std::string& name) {
  // The first character has to be a letter, so "_a" and "1a" are refused although NameChar takes
  // both characters further on.
  if (name.empty() || !std::isalpha(static_cast<unsigned char>(name[0])) ||
      !std::all_of(name.begin(), name.end(), NameChar)) {
    return false;
  }
  const size_t colon = name.find(':');
  if (colon == std::string::npos) return true;
  const std::string prefix = name.substr(0, colon);
  // "xlink:href" passes; "xlink:" fails for having nothing after the colon, and "xml:a:b" for its
  // second colon.
  return (prefix == "xlink" || prefix == "xml") && name.find(':', colon + 1) == std::string::npos &&
         colon + 1 < name.size();
}

// Text as XML character data: markup escaped, and what XML has no place for (control characters,
// U+FFFE and U+FFFF, surrogates, bytes that are no UTF-8) left out, as one would make the whole
// drawing unreadable.
void AppendEscaped(std::string* out, const std::string& text) {
  const auto* b = reinterpret_cast<const unsigned char*>(text.data());
  const size_t n = text.size();
  for (size_t i = 0; i < n;) {
    const unsigned char c = b[i];
    if (c < 0x80) {
      ++i;
      if (c < 0x20 && c != '\t' && c != '\n' && c != '\r') continue;
      switch (c) {
        case '&': *out += "&amp;"; break;
        case '<': *out += "&lt;"; break;
        case '>': *out += "&gt;"; break;
        // Quotes are escaped in element text too, since the same function writes attribute values,
        // which stand between double quotes.
        case '"': *out += "&quot;"; break;
        default: *out += static_cast<char>(c);
      }
      continue;
    }
    // The lead byte tells the length, 0xE2 giving 3. Zero marks a continuation byte (0x80 to
    // 0xBF), which cannot begin a character.
    const size_t length = c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 0;
    uint32_t point = length == 4 ? c & 0x07u : length == 3 ? c & 0x0Fu : c & 0x1Fu;
    // The length is checked against the end of the text before the loop reads further bytes, so a
    // sequence cut short at the end is never read past it.
    bool valid = length != 0 && i + length <= n && c <= 0xF4;
    // Each further byte adds six bits: for E2 82 AC the point goes from 0x2 to 0x82 to 0x20AC, the
    // euro sign.
    for (size_t k = 1; valid && k < length; ++k) {
      valid = (b[i + k] & 0xC0) == 0x80;
      point = point << 6 | (b[i + k] & 0x3Fu);
    }
    // The smallest code point that needs this many bytes. A longer form than needed is refused: C0
    // 80 decodes to 0, which is below 0x80.
    const uint32_t least = length == 2 ? 0x80 : length == 3 ? 0x800 : 0x10000;
    valid = valid && point >= least && point <= 0x10FFFF && (point < 0xD800 || point > 0xDFFF) && point != 0xFFFE &&
            point != 0xFFFF;
    if (valid) out->append(text, i, length);
    // After a bad sequence only one byte is skipped, so what follows gets its own chance: 0xC3
    // before "A" is dropped and the "A" kept.
    i += valid ? length : 1;
  }
}

// Whether a viewBox is one a browser takes: four numbers, its width and height not negative.
// The drawing library draws nothing at all of a drawing whose viewBox it cannot read, where a
// browser leaves the attribute out.
bool UsableViewBox(const std::string& value) {
  const char* at = value.c_str();
  double n[4] = {0, 0, 0, 0};
  for (double& d : n) {
    while (*at == ' ' || *at == ',' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f') ++at;
    char* end = nullptr;
    d = std::strtod(at, &end);
    // strtod leaves `end` at its start when it finds no number. It also reads "inf" and "nan", and
    // overflows "1e999" to infinity, hence the test for a finite value.
    if (end == at || !std::isfinite(d)) return false;
    at = end;
  }
  while (*at == ' ' || *at == '\t' || *at == '\n' || *at == '\r' || *at == '\f') ++at;
  // Anything left after the fourth number, a fifth one or a comma, refuses the value; a width or
  // height of zero passes.
  return *at == 0 && n[2] >= 0 && n[3] >= 0;
}

// Whether a reference may be written out: past leading white space it begins with "#" or, in any
// letter case, "data:". A relative name such as "pic.png" is refused.
bool FollowedReference(const std::string& value) {
  size_t at = 0;
  while (at < value.size() && std::isspace(static_cast<unsigned char>(value[at]))) ++at;
  if (at < value.size() && value[at] == '#') return true;
  // `at` is at most the size, where substr gives an empty string instead of throwing, so an empty
  // or blank value ends up refused.
  std::string scheme = value.substr(at, 5);
  for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return scheme == "data:";
}

}  // namespace

std::string SvgName(std::string_view lower) {
  for (const char* name : kMixedCase) {
    const std::string_view n(name);
    // The sizes are compared first because std::equal reads as many characters of `lower` as the
    // table's name has. Only the table's side is lowered, so `lower` must already be in lower case
    // to match.
    if (n.size() == lower.size() &&
        std::equal(n.begin(), n.end(), lower.begin(), [](char a, char b) {
          return std::tolower(static_cast<unsigned char>(a)) == b;
        })) {
      return std::string(n);
    }
  }
  return std::string(lower);
}

bool InSvgDrawing(const DomNode* node) {
  if (node == nullptr || node->kind != DomNode::kElement) return false;
  // The element's own flag answers without a walk, even for one that has no svg element above it.
  if (node->svg) return true;
  for (const DomNode* up = node; up != nullptr; up = up->parent) {
    if (up->kind == DomNode::kElement && up->tag == "svg") return true;
  }
  return false;
}

const DomNode* OutermostSvg(const DomNode* node) {
  const DomNode* found = nullptr;
  for (const DomNode* up = node; up != nullptr; up = up->parent) {
    // The walk goes on to the top and each svg element replaces the one found before, so a drawing
    // nested in another yields the outer one.
    if (up->kind == DomNode::kElement && up->tag == "svg") found = up;
  }
  return found;
}

std::string InlineSvgText(const DomNode* svg, size_t most, const DomNode* measured, const DrawingStyles* given) {
  std::string out;
  bool over = false;
  // What the page's sheets say of the drawing's elements goes into each element's style, before
  // its own style attribute (which overrides it), their important declarations after.
  std::optional<DrawingStyles> read;
  // `read` lives as long as the function, which keeps the reference good when the styles are built
  // here.
  const DrawingStyles& styles = given != nullptr ? *given : read.emplace(svg->owner);
  std::function<void(const DomNode*, bool)> write = [&](const DomNode* node, bool root) {
    // Once the limit is passed, calls still to come return at once, while those already begun only
    // finish their closing tags.
    if (over) return;
    if (node->kind == DomNode::kText) {
      AppendEscaped(&out, node->text);
    } else if (node->kind == DomNode::kElement) {
      // Returning before the children are reached drops the whole subtree, not just the element.
      if (!WritableName(node->tag) || node->tag == "script" || node->tag == "foreignobject") return;
      const std::string tag = root ? "svg" : SvgName(node->tag);
      out += "<" + tag;
      if (root) out += " xmlns=\"http://www.w3.org/2000/svg\" xmlns:xlink=\"http://www.w3.org/1999/xlink\"";
      if (node == measured) out += std::string(" id=\"") + kMeasuredSvgId + "\"";
      for (const auto& [name, value] : node->attributes) {
        if (!WritableName(name) || name == layout::kLayoutIdAttribute || name == layout::kSvgTextAttribute ||
            name.compare(0, 2, "on") == 0 || name.compare(0, 5, "xmlns") == 0) {
          continue;
        }
        // Only the root loses its size; an svg element nested in the drawing keeps its width and
        // height.
        if (root && (name == "width" || name == "height")) continue;
        // The marking id is already written, and XML refuses a start tag that has the same
        // attribute twice.
        if (node == measured && name == "id") continue;
        if ((name == "href" || name == "xlink:href") && !FollowedReference(value)) continue;
        if (name == "viewbox" && !UsableViewBox(value)) continue;
        if (name == "style") continue;  // with the sheets', below
        out += " " + SvgName(name) + "=\"";
        AppendEscaped(&out, value);
        out += "\"";
      }
      std::string style, important;
      styles.For(node, &style, &important);
      // The added "; " keeps the last declaration apart from the important ones when the attribute
      // ends without a semicolon.
      if (const std::string* own = node->Attribute("style")) style += *own + "; ";
      style += important;
      if (!style.empty()) {
        out += " style=\"";
        AppendEscaped(&out, style);
        out += "\"";
      }
      out += ">";
      for (const DomNode* c : node->children) write(c, false);
      out += "</" + tag + ">";
    }
    // The size is checked after a node is written, so `out` can grow past `most` before the walk
    // stops; a text of exactly `most` bytes is kept.
    if (out.size() > most) over = true;
  };
  write(svg, true);
  return over ? std::string() : out;
}

}  // namespace platform::html
