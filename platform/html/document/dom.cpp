// Parsing pages into the element tree and the tree operations that script and the host use.
// libxml2 recovers from broken markup; whatever it gives up on is left out, never guessed.
// Nodes are owned by their document and never freed before it, so a node pointer stays valid.
#include "platform/html/document/dom.h"
#include "platform/html/document/conditional_comments.h"
#include "platform/html/document/dom_members.h"

#include <libxml/HTMLparser.h>
#include <libxml/tree.h>
#include <libxml/xmlmemory.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <functional>
#include <vector>

#include "platform/bstr.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/protocol.h"
#include "platform/kernel.h"
#include "platform/html/document/style_sheets.h"
#include "platform/html/document/svg_markup.h"
#include "platform/html/document/web_storage.h"
#include "platform/html/document/xml_http_request.h"
#include "platform/html/layout/css_values.h"
#include "platform/html/layout/page_layout.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// The library's free function is a variable of the library, which is opened only when first
// called; the library hands it out through a function.
void FreeXmlText(xmlChar* text) {
  if (text == nullptr) return;
  xmlFreeFunc release = nullptr;
  xmlMemGet(&release, nullptr, nullptr, nullptr);
  if (release != nullptr) release(text);
}

bool IsVoidTag(const std::string& tag) {
  static const char* const kVoid[] = {"br", "img", "input", "meta", "link", "hr", "area", "base", "col", "param"};
  for (const char* v : kVoid) if (tag == v) return true;
  return false;
}

// A table cell's span as the layout gets it, read the way browsers read it: a leading number
// (white space and a '+' before it allowed), colspan from 1 to 1000 and rowspan from 0 to
// 65534, anything else 1. The layout builds its table grid from these numbers as they stand,
// and a page's absurd span must not take it outside that grid.
std::string LayoutSpan(const std::string& name, const std::string& value) {
  const bool column = name == "colspan";
  char* end = nullptr;
  const long long parsed = std::strtoll(value.c_str(), &end, 10);  // saturates on overflow
  long long span = end != value.c_str() && parsed >= 0 ? std::min<long long>(parsed, column ? 1000 : 65534) : 1;
  if (column && span == 0) span = 1;
  return std::to_string(span);
}

}  // namespace

std::string EscapeText(std::string_view s, bool attribute) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    switch (c) {
      case '&': out += "&amp;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += attribute ? "&quot;" : "\""; break;
      default: out += c;
    }
  }
  return out;
}

std::string TrimWhitespace(const std::string& s) {
  size_t b = s.find_first_not_of(" \t\r\n\f");
  if (b == std::string::npos) return {};
  size_t e = s.find_last_not_of(" \t\r\n\f");
  return s.substr(b, e - b + 1);
}

std::string PercentDecoded(const std::string& text) {
  auto hex = [](char c) {
    return c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
  };
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '%' && i + 2 < text.size() && hex(text[i + 1]) >= 0 && hex(text[i + 2]) >= 0) {
      out += static_cast<char>(hex(text[i + 1]) * 16 + hex(text[i + 2]));
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

bool IsScriptAddress(const std::string& url) { return UrlScheme(TrimWhitespace(url)) == "javascript"; }

const std::string* DomNode::Attribute(const std::string& name) const {
  // An XML element's names keep their case; an HTML element's are lower case.
  for (const auto& a : attributes) if (a.first == name) return &a.second;
  std::string key = platform::ToLowerAscii(name);
  for (const auto& a : attributes) if (a.first == key) return &a.second;
  return nullptr;
}

bool DomNode::Hears(std::initializer_list<std::string_view> types) const {
  for (std::string_view type : types) {
    const std::string key = "on" + std::string(type);
    auto attached = handlers.find(key);
    if (attached != handlers.end() && !attached->second.empty()) return true;
    if (propertyHandlers.count(key) != 0) return true;
    const std::string* text = Attribute(key);
    if (text != nullptr && !text->empty()) return true;
  }
  for (const Listener& l : listeners) {
    const std::string type = platform::ToLowerAscii(l.type);
    for (std::string_view wanted : types) {
      if (type == wanted) return true;
    }
  }
  return false;
}

DomNode::~DomNode() {
  if (sheet) SheetElementGone(sheet.get());
}

void DomNode::SetAttribute(const std::string& name, const std::string& value) {
  std::string key = platform::ToLowerAscii(name);
  for (auto& a : attributes) {
    if (a.first == key) {
      if (a.second != value && owner != nullptr) owner->TreeChanged();
      a.second = value;
      if (key == "style" && owner != nullptr) owner->StyleChanged(this);
      if (key == "src" && tag == "img" && owner != nullptr) owner->ImageSourceChanged(this);
      return;
    }
  }
  if (owner != nullptr) owner->TreeChanged();
  attributes.emplace_back(key, value);
  if (key == "style" && owner != nullptr) owner->StyleChanged(this);
  if (key == "src" && tag == "img" && owner != nullptr) owner->ImageSourceChanged(this);
}

void DomNode::RemoveAttribute(const std::string& name) {
  std::string key = platform::ToLowerAscii(name);
  if (owner != nullptr) owner->TreeChanged();
  attributes.erase(std::remove_if(attributes.begin(), attributes.end(),
                                  [&](const auto& a) { return a.first == key; }),
                   attributes.end());
  if (key == "style" && owner != nullptr) owner->StyleChanged(this);
}

// Inline style is kept as the attribute text so that getAttribute("style") and the style
// object always agree; declarations are "name: value" separated by ';'.
std::string StyleTextValue(const std::string& style, const std::string& property) {
  std::string want = platform::ToLowerAscii(property);
  size_t pos = 0;
  while (pos <= style.size()) {
    size_t end = style.find(';', pos);
    if (end == std::string::npos) end = style.size();
    std::string decl = style.substr(pos, end - pos);
    size_t colon = decl.find(':');
    if (colon != std::string::npos && platform::ToLowerAscii(TrimWhitespace(decl.substr(0, colon))) == want) {
      return TrimWhitespace(decl.substr(colon + 1));
    }
    pos = end + 1;
  }
  return {};
}

std::string StyleTextWith(const std::string& style, const std::string& property, const std::string& value) {
  std::string want = platform::ToLowerAscii(property);
  std::string out;
  bool replaced = false;
  size_t pos = 0;
  while (pos < style.size()) {
    size_t end = style.find(';', pos);
    if (end == std::string::npos) end = style.size();
    std::string decl = TrimWhitespace(style.substr(pos, end - pos));
    pos = end + 1;
    if (decl.empty()) continue;
    size_t colon = decl.find(':');
    if (colon != std::string::npos && platform::ToLowerAscii(TrimWhitespace(decl.substr(0, colon))) == want) {
      if (value.empty()) { replaced = true; continue; }
      decl = want + ": " + value;
      replaced = true;
    }
    if (!out.empty()) out += "; ";
    out += decl;
  }
  if (!replaced && !value.empty()) {
    if (!out.empty()) out += "; ";
    out += want + ": " + value;
  }
  return out;
}

std::string DomNode::StyleValue(const std::string& property) const {
  const std::string* style = Attribute("style");
  return style != nullptr ? StyleTextValue(*style, property) : std::string();
}

void DomNode::SetStyleValue(const std::string& property, const std::string& value) {
  const std::string* style = Attribute("style");
  SetAttribute("style", StyleTextWith(style != nullptr ? *style : std::string(), property, value));
}

namespace {

// The runtime style's declarations as inline style that wins over every other: each important,
// each after a ';' so that it follows whatever text comes before it.
std::string RuntimeStyleText(const std::string& declarations) {
  std::string out;
  size_t pos = 0;
  while (pos < declarations.size()) {
    size_t end = declarations.find(';', pos);
    if (end == std::string::npos) end = declarations.size();
    std::string decl = TrimWhitespace(declarations.substr(pos, end - pos));
    pos = end + 1;
    if (decl.empty() || decl.find(':') == std::string::npos) continue;
    out += ";" + layout::AdaptStyleText(decl);
    if (platform::ToLowerAscii(decl).find("!important") == std::string::npos) out += " !important";
  }
  return out;
}

}  // namespace

struct DocumentBuilder {
  Document* doc;
  // Rows written straight in a table lie in a body the parser makes for them, as every browser's
  // parser does: a run of rows, with the blanks and comments after them, goes into one tbody,
  // which the table's next other element ends.
  void GroupLooseRows(DomNode* table) {
    std::vector<DomNode*> kids;
    kids.swap(table->children);
    DomNode* body = nullptr;
    for (DomNode* c : kids) {
      const bool element = c->kind == DomNode::kElement;
      if (element && c->tag == "tr" && body == nullptr) {
        body = doc->NewNode(DomNode::kElement);
        body->tag = "tbody";
        body->sourceLine = c->sourceLine;
        body->parent = table;
        table->children.push_back(body);
      } else if (element && c->tag != "tr") {
        body = nullptr;
      }
      DomNode* into = body != nullptr ? body : table;
      c->parent = into;
      into->children.push_back(c);
    }
  }
  void Add(xmlNode* x, DomNode* parent) {
    for (; x != nullptr; x = x->next) {
      DomNode* n = nullptr;
      if (x->type == XML_ELEMENT_NODE) {
        n = doc->NewNode(DomNode::kElement);
        n->tag = platform::ToLowerAscii(reinterpret_cast<const char*>(x->name));
        n->sourceLine = static_cast<int>(xmlGetLineNo(x));
        for (xmlAttr* a = x->properties; a != nullptr; a = a->next) {
          xmlChar* v = xmlNodeListGetString(x->doc, a->children, 1);
          n->attributes.emplace_back(platform::ToLowerAscii(reinterpret_cast<const char*>(a->name)),
                                     v != nullptr ? reinterpret_cast<const char*>(v) : "");
          FreeXmlText(v);
        }
        n->parent = parent;
        parent->children.push_back(n);
        Add(x->children, n);
        if (n->tag == "table") GroupLooseRows(n);
        Document::KeepDefaults(n);
        if (n->tag == "img" && n->Attribute("src") != nullptr) doc->ImageSourceChanged(n);
      } else if (x->type == XML_DTD_NODE && parent == doc->root_) {
        // The page's document type: its name and ids.
        auto* dtd = reinterpret_cast<xmlDtd*>(x);
        n = doc->NewNode(DomNode::kDocumentType);
        n->tag = dtd->name != nullptr ? reinterpret_cast<const char*>(dtd->name) : "html";
        if (dtd->ExternalID != nullptr) n->attributes.emplace_back("publicid", reinterpret_cast<const char*>(dtd->ExternalID));
        if (dtd->SystemID != nullptr) n->attributes.emplace_back("systemid", reinterpret_cast<const char*>(dtd->SystemID));
        n->parent = parent;
        parent->children.push_back(n);
      } else if (x->type == XML_TEXT_NODE || x->type == XML_CDATA_SECTION_NODE ||
                 x->type == XML_COMMENT_NODE) {
        n = doc->NewNode(x->type == XML_COMMENT_NODE ? DomNode::kComment : DomNode::kText);
        if (x->content != nullptr) n->text = reinterpret_cast<const char*>(x->content);
        n->parent = parent;
        parent->children.push_back(n);
      }
    }
  }
};

DomNode* Document::NewNode(DomNode::Kind kind) {
  nodes_.push_back(std::make_unique<DomNode>());
  nodes_.back()->kind = kind;
  nodes_.back()->owner = this;
  TreeChanged();
  nodes_.back()->layoutId = static_cast<uint32_t>(nodes_.size());
  return nodes_.back().get();
}

DomNode* Document::NodeOfLayoutId(uint32_t id) const {
  return id == 0 || id > nodes_.size() ? nullptr : nodes_[id - 1].get();
}

namespace {
// Marks, for the layout only, the option a closed drop-down list shows.
constexpr const char* kShownOptionAttribute = "data-vyr-selected";
}  // namespace

namespace {

bool TagIn(const std::string& tag, std::initializer_list<const char*> tags) {
  for (const char* t : tags) {
    if (tag == t) return true;
  }
  return false;
}

// Whether an element below `el`, found before one of `stops`, is one of `tags`.
bool HoldsBefore(const DomNode* el, std::initializer_list<const char*> tags, std::initializer_list<const char*> stops) {
  for (const DomNode* c : el->children) {
    if (c->kind != DomNode::kElement) continue;
    if (TagIn(c->tag, tags)) return true;
    if (!TagIn(c->tag, stops) && HoldsBefore(c, tags, stops)) return true;
  }
  return false;
}

// Whether the layout's HTML parser (an HTML5 one) would build another tree from what `el`
// holds than the one the document has: a start tag inside it that the parser reads as the end
// of `el` (a block in a p, an item in an item, a heading straight in a heading, a link in a
// link, a button in a button), or one it drops while `el` is open (a form in a form). Such an
// element is written under a name the parser leaves alone. (A table is left as it is: the
// engine's table takes row groups only, which the parser adds round rows that script put
// straight in it.)
bool ParserMoves(const DomNode* el) {
  const std::initializer_list<const char*> kScope = {"table",  "td",      "th",     "caption", "button",
                                                     "object", "marquee", "applet", "template"};
  const std::string& tag = el->tag;
  if (tag == "p") {
    return HoldsBefore(el,
                       {"address", "article", "aside", "blockquote", "center", "details", "dialog", "dir", "div",
                        "dl", "fieldset", "figcaption", "figure", "footer", "header", "hgroup", "main", "menu",
                        "nav", "ol", "p", "section", "summary", "ul", "h1", "h2", "h3", "h4", "h5", "h6", "pre",
                        "listing", "form", "plaintext", "table", "hr", "xmp", "li", "dd", "dt", "search"},
                       kScope);
  }
  if (tag == "li") return HoldsBefore(el, {"li"}, {"ul", "ol", "menu", "dir", "table", "td", "th", "button", "object"});
  if (tag == "dd" || tag == "dt") return HoldsBefore(el, {"dd", "dt"}, {"dl", "table", "td", "th", "button", "object"});
  if (TagIn(tag, {"h1", "h2", "h3", "h4", "h5", "h6"})) {
    for (const DomNode* c : el->children) {
      if (c->kind == DomNode::kElement && TagIn(c->tag, {"h1", "h2", "h3", "h4", "h5", "h6"})) return true;
    }
    return false;
  }
  if (tag == "a" || tag == "button" || tag == "nobr") return HoldsBefore(el, {tag.c_str()}, kScope);
  if (tag == "form") return HoldsBefore(el, {"form"}, {});
  return false;
}

// The numbers of a list's items, as HTML gives them: from the list's `start` (1, or the count
// of its items for a `reversed` one), one up (or down) an item, an item's own `value` setting
// the number it and the following ones count from.
class ListNumbers {
 public:
  explicit ListNumbers(const DomNode* list) {
    if (list->tag != "ol") return;
    down_ = list->Attribute("reversed") != nullptr;
    if (down_) {
      next_ = 0;
      for (const DomNode* c : list->children) next_ += c->kind == DomNode::kElement && c->tag == "li";
    }
    if (const std::string* start = list->Attribute("start")) Whole(*start, &next_);
  }
  int64_t Next(const DomNode* item) {
    if (const std::string* value = item->Attribute("value")) Whole(*value, &next_);
    const int64_t number = next_;
    next_ += down_ ? -1 : 1;
    return number;
  }

 private:
  static void Whole(const std::string& text, int64_t* out) {
    char* end = nullptr;
    const long long v = std::strtoll(text.c_str(), &end, 10);
    if (end != text.c_str() && v > -1000000000LL && v < 1000000000LL) *out = v;
  }
  int64_t next_ = 1;
  bool down_ = false;
};

}  // namespace

// An inline drawing longer than this as text shows nothing.
constexpr size_t kMostInlineSvgBytes = size_t{4} << 20;

namespace {

// Elements whose box is a block of its own (a line begins inside them and after them), and the
// inline elements that are something on their line whatever they hold.
bool StartsLines(const std::string& tag) {
  return TagIn(tag, {"address", "article", "aside", "blockquote", "body", "caption", "center", "dd", "details",
                     "dialog", "dir", "div", "dl", "dt", "fieldset", "figcaption", "figure", "footer", "form",
                     "frameset", "h1", "h2", "h3", "h4", "h5", "h6", "header", "hr", "html", "legend", "li",
                     "listing", "main", "menu", "nav", "ol", "p", "plaintext", "pre", "section", "summary",
                     "table", "tbody", "td", "tfoot", "th", "thead", "tr", "ul", "xmp"});
}

bool StandsOnItsLine(const std::string& tag) {
  return TagIn(tag, {"img", "input", "button", "select", "textarea", "iframe", "object", "embed", "svg", "canvas",
                     "video", "audio"});
}

// Whether text written in `parent` stays where it is written (the parser moves text out of a
// table's own parts, and a list of options holds none).
bool StrutsFit(const std::string& parent) {
  return !TagIn(parent, {"table", "tbody", "thead", "tfoot", "tr", "colgroup", "select", "optgroup"});
}

}  // namespace

std::string Document::FrameMargins() const {
  if (frameParent_ == nullptr) return {};
  std::string out;
  for (const auto& [frame, page] : frameParent_->frames_) {
    if (page.get() != this) continue;
    for (const auto& [name, attribute] : {std::pair{"marginwidth", layout::kFrameMarginWidthAttribute},
                                          std::pair{"marginheight", layout::kFrameMarginHeightAttribute}}) {
      if (const std::string* value = frame->Attribute(name)) {
        out += std::string(" ") + attribute + "=\"" + EscapeText(*value, true) + "\"";
      }
    }
  }
  return out;
}

std::string Document::LayoutHtml() const {
  std::string out;
  std::optional<DrawingStyles> drawingStyles;
  // Style text cannot end its element early and slip markup into the layout ("<\/" is the
  // same text to the style sheet).
  auto writeStyle = [&](const std::string& text) {
    for (size_t i = 0; i < text.size(); ++i) {
      out += text[i];
      if (text[i] == '<' && i + 1 < text.size() && text[i + 1] == '/') out += '\\';
    }
  };
  // The host's sheet comes first, so the page's own rules win over it.
  if (!hostCss_.empty()) {
    out += "<style>";
    writeStyle(layout::AdaptStyleText(hostCss_));
    out += "</style>";
  }
  // Frame sets share the view out among their frames by their rows and columns.
  const std::map<const DomNode*, std::string> placed = FramesetPlaces(root_, viewWidth_, viewHeight_);
  // Whether the line being written holds something yet: a break that ends a line of nothing
  // gets a strut.
  bool lineHolds = false;
  std::function<void(const DomNode*)> write = [&](const DomNode* node) {
    ListNumbers numbers(node);
    for (const DomNode* c : node->children) {
      if (c->kind == DomNode::kText) {
        if (node->tag == "script") continue;  // code has no box
        if (node->tag != "style") {
          if (c->text.find_first_not_of(" \t\n\r\f") != std::string::npos) lineHolds = true;
          out += EscapeText(c->text, false);
          continue;
        }
        writeStyle(layout::AdaptStyleText(c->text));
      } else if (c->kind == DomNode::kElement) {
        // A sheet switched off is left out; one whose rules script changed goes as their text.
        std::string sheetText, sheetMedia;
        const SheetForLayout sheet = SheetLayoutOf(c, &sheetText, &sheetMedia);
        if (sheet == SheetForLayout::kLeftOut) continue;
        if (sheet == SheetForLayout::kOwnText) {
          out += sheetMedia.empty() ? "<style>" : "<style media=\"" + EscapeText(sheetMedia, true) + "\">";
          writeStyle(layout::AdaptStyleText(sheetText));
          out += "</style>";
          continue;
        }
        const bool kept = layout::KeptUnderOwnName(c->tag) && ParserMoves(c);
        const std::string name = kept ? layout::kKeptElementTag : c->tag;
        if (c->tag == "br") {
          if (!lineHolds && StrutsFit(node->tag)) out += layout::kLineStrutText;
          lineHolds = false;
        } else if (StartsLines(c->tag)) {
          lineHolds = false;
        } else if (StandsOnItsLine(c->tag)) {
          const std::string* type = c->tag == "input" ? c->Attribute("type") : nullptr;
          if (type == nullptr || platform::ToLowerAscii(*type) != "hidden") lineHolds = true;
        }
        out += "<" + name;
        if (kept) out += std::string(" ") + layout::kLayoutTagAttribute + "=\"" + c->tag + "\"";
        // The controls' state is shown, not their markup's defaults.
        const bool checkable = IsCheckable(c);
        const bool option = c->tag == "option";
        // A file field shows its files, whatever its markup's value says.
        const bool fileField = IsFileField(c);
        const bool liveValue = c->tag == "input" && (c->live.value.has_value() || fileField);
        // An empty text area shows its hint, greyed, until it holds text.
        const std::string* hint = c->tag == "textarea" ? c->Attribute("placeholder") : nullptr;
        if (hint != nullptr && (hint->empty() || !InnerText(c).empty())) hint = nullptr;
        constexpr char kHintStyle[] = ";color:#757575";
        // What script set through the runtime style wins over the element's own style and its
        // sheets': each of its declarations made important, after the attribute's.
        const std::string runtime = RuntimeStyleText(c->runtimeStyle);
        if (c->Attribute("style") == nullptr && placed.find(c) == placed.end() && (hint != nullptr || !runtime.empty())) {
          out += " style=\"" + EscapeText((hint != nullptr ? std::string(kHintStyle + 1) : std::string()) + runtime, true) + "\"";
        }
        for (const auto& a : c->attributes) {
          // Only the serialiser names elements to the layout: a page's own attribute of that
          // name would make one element answer for another.
          if (a.first == layout::kLayoutIdAttribute || a.first == layout::kSvgTextAttribute ||
              a.first == kShownOptionAttribute || a.first == layout::kLayoutTagAttribute ||
              a.first == layout::kListIndexAttribute ||
              a.first == layout::kListRowsAttribute || a.first == layout::kFrameMarginWidthAttribute ||
              a.first == layout::kFrameMarginHeightAttribute) {
            continue;
          }
          if ((checkable && a.first == "checked") || (option && a.first == "selected") ||
              (liveValue && a.first == "value")) {
            continue;
          }
          if ((a.first == "colspan" || a.first == "rowspan") && (c->tag == "td" || c->tag == "th")) {
            out += " " + a.first + "=\"" + LayoutSpan(a.first, a.second) + "\"";
            continue;
          }
          const auto place = placed.find(c);
          if (place != placed.end() && a.first == "style") continue;
          if (a.first == "style") {
            out += " style=\"" + EscapeText(layout::AdaptStyleText(a.second) + (hint != nullptr ? kHintStyle : "") + runtime, true) + "\"";
            continue;
          }
          out += " " + a.first + "=\"" + EscapeText(a.second, true) + "\"";
        }
        if (const auto place = placed.find(c); place != placed.end()) out += " style=\"" + place->second + "\"";
        if (checkable && Checked(c)) out += " checked";
        if (option && OptionSelected(c)) out += " selected";
        if (liveValue) out += " value=\"" + EscapeText(fileField ? FileFieldText(c) : *c->live.value, true) + "\"";
        // A closed drop-down list shows its chosen option only.
        if (c->tag == "option" && IsSelectOptionShown(c)) out += std::string(" ") + kShownOptionAttribute;
        if (const int rows = ListBoxRows(c); rows > 0) {
          out += std::string(" ") + layout::kListRowsAttribute + "=\"" + std::to_string(rows) + "\"";
        }
        // A drawing goes over whole, as the SVG text it is drawn from; its content has no boxes
        // of its own. Its text is in the serialised tree, so that any change to the drawing is a
        // change the page shows.
        const bool drawing = c->tag == "svg";
        if (drawing) {
          if (!drawingStyles) drawingStyles.emplace(c->owner);  // the sheets read once for every drawing
          out += std::string(" ") + layout::kSvgTextAttribute + "=\"" +
                 EscapeText(InlineSvgText(c, kMostInlineSvgBytes, nullptr, &*drawingStyles), true) + "\"";
        }
        if (c->tag == "body") out += FrameMargins();
        if (c->tag == "li") out += std::string(" ") + layout::kListIndexAttribute + "=\"" + std::to_string(numbers.Next(c)) + "\"";
        out += std::string(" ") + layout::kLayoutIdAttribute + "=\"" + std::to_string(c->layoutId) + "\">";
        if (IsVoidTag(c->tag)) continue;
        // A canvas's content is for browsers without one; a drawing's went over as its text.
        // A list box shows its groups' labels, each on a row of its own above the group's options.
        if (const std::string* label = c->tag == "optgroup" ? c->Attribute("label") : nullptr;
            label != nullptr && ListBoxRows(SelectOfOption(c)) > 0) {
          out += EscapeText(*label, false);
        }
        if (hint != nullptr) out += EscapeText(*hint, false);
        else if (c->tag != "canvas" && !drawing) write(c);
        out += "</" + name + ">";
        if (StartsLines(c->tag)) lineHolds = false;
      }
    }
  };
  write(root_);
  return out;
}

std::unique_ptr<Document> Document::Parse(const std::string& html, const std::string& url) {
  std::unique_ptr<Document> doc(new Document());
  doc->url_ = url;
  doc->link_ = std::make_shared<DocumentLink>(DocumentLink{doc.get(), GetCurrentThreadId()});
  doc->engine_ = ScriptEngine::Create();
  doc->engine_->SetErrorListeners([page = doc.get()](const std::u16string& message, const std::string& source,
                                                     int line) { return page->HearError(message, source, line); });
  std::shared_ptr<DocumentLink> link = doc->link_;
  doc->engine_->SetNamedGlobals(
      [link] { return link->Here() != nullptr ? link->Here()->TreeVersion() : 0; },
      [link](std::vector<std::string>* names) {
        if (Document* page = link->Here()) page->WindowNames(names);
      },
      [link](const std::string& name, VARIANT* value) {
        Document* page = link->Here();
        return page != nullptr && page->WindowNamedValue(name, value);
      });
  doc->Build(html);
  doc->SetScreenPlace(0, 0);
  return doc;
}

void Document::Build(const std::string& html) {
  root_ = NewNode(DomNode::kElement);
  root_->tag = "#document";
  ParsePage(html);
}

void Document::ParsePage(const std::string& html) {
  // NONET: the parser never fetches anything; the browser alone decides what is loaded.
  int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                HTML_PARSE_NODEFDTD;  // a page without a document type has none
  // Markup written for the mode shows or hides parts of itself by the browser's version.
  const std::string markup = ResolveConditionalComments(html);
  htmlDocPtr parsed = htmlReadMemory(markup.data(), static_cast<int>(markup.size()), url_.c_str(), "UTF-8", options);
  if (parsed != nullptr) {
    DocumentBuilder builder{this};
    builder.Add(parsed->children, root_);
    xmlFreeDoc(parsed);
  }
  TreeChanged();
}

Document::~Document() {
  // The frames' pages hold this page's window: they go while it still answers.
  frames_.clear();
  retiredFrames_.clear();
  if (countedIn_ != nullptr) --countedIn_->framePages_;
  StopWaitingForImages();
  // Documents this page's script made use its engine: they go first.
  made_.clear();
  // Behaviors may still call into the page while they detach: first of all.
  while (!behaviors_.empty()) DetachBehaviors(behaviors_.begin()->first);
  // Handlers are script functions of this engine: drop them before the engine goes.
  for (auto& n : nodes_) {
    if (!n) continue;
    n->handlers.clear();
    n->propertyHandlers.clear();
    n->listeners.clear();
  }
  windowListeners_.clear();
  // The objects handed out answer E_ACCESSDENIED from now on, never touching what goes here.
  if (link_) link_->document = nullptr;
  windowObject_ = ComPtr<IDispatchEx>();
  engine_.reset();
  wrappers_.clear();
  documentObject_ = ComPtr<IDispatchEx>();
}

std::string Document::Title() const {
  for (const auto& n : nodes_) {
    if (n && n->kind == DomNode::kElement && n->tag == "title" && n->parent != nullptr) return TrimWhitespace(InnerText(n.get()));
  }
  return {};
}

void Document::SetTitle(const std::string& title) {
  DomNode* t = nullptr;
  for (const auto& n : nodes_) {
    if (n && n->kind == DomNode::kElement && n->tag == "title" && n->parent != nullptr) { t = n.get(); break; }
  }
  if (t == nullptr) {
    std::vector<DomNode*> heads = GetElementsByTagName("head");
    DomNode* parent = heads.empty() ? root_ : heads.front();
    t = NewNode(DomNode::kElement);
    t->tag = "title";
    t->parent = parent;
    parent->children.push_back(t);
  }
  SetInnerText(t, title);
  if (site_ != nullptr) site_->TitleChanged(title);
}

namespace {
void Collect(DomNode* n, const std::function<bool(DomNode*)>& visit) {
  for (DomNode* c : n->children) {
    if (c->kind != DomNode::kElement) continue;
    if (!visit(c)) return;
    Collect(c, visit);
  }
}
}  // namespace

DomNode* Document::GetElementById(const std::string& id) {
  DomNode* found = nullptr;
  Collect(root_, [&](DomNode* n) {
    const std::string* v = n->Attribute("id");
    if (v != nullptr && *v == id) { found = n; return false; }
    return found == nullptr;
  });
  return found;
}

std::vector<DomNode*> Document::GetElementsByTagName(const std::string& tag) {
  std::vector<DomNode*> out;
  std::string want = xml_ ? tag : platform::ToLowerAscii(tag);
  Collect(root_, [&](DomNode* n) {
    if (want == "*" || n->tag == want) out.push_back(n);
    return true;
  });
  return out;
}

DomNode* Document::CreateElement(const std::string& tag) {
  DomNode* n = NewNode(DomNode::kElement);
  n->tag = platform::ToLowerAscii(tag);
  return n;
}

DomNode* Document::CreateElementFromMarkup(const std::string& markup) {
  DomNode* holder = NewNode(DomNode::kElement);
  holder->tag = "div";
  ParseFragment(holder, markup);
  DomNode* made = nullptr;
  for (DomNode* c : holder->children) {
    if (c->kind == DomNode::kElement) {
      made = c;
      break;
    }
  }
  for (DomNode* c : holder->children) c->parent = nullptr;
  holder->children.clear();
  if (made == nullptr) return nullptr;
  // Only its start tag is read: what the markup put inside it is not the element's.
  for (DomNode* c : made->children) c->parent = nullptr;
  made->children.clear();
  return made;
}

std::string Document::InnerText(const DomNode* node) {
  if (node->kind == DomNode::kText) return node->text;
  std::string out;
  if (node->kind != DomNode::kElement) return out;
  for (const DomNode* c : node->children) out += InnerText(c);
  return out;
}

std::string Document::InnerHtml(const DomNode* node) const {
  std::string out;
  for (const DomNode* c : node->children) {
    if (c->kind == DomNode::kText) {
      bool raw = node->tag == "script" || node->tag == "style";
      out += raw ? c->text : EscapeText(c->text, false);
    } else if (c->kind == DomNode::kComment) {
      out += "<!--" + c->text + "-->";
    } else if (c->kind == DomNode::kDocumentType) {
      out += "<!DOCTYPE " + c->tag + ">";
    } else {
      out += "<" + c->tag;
      for (const auto& a : c->attributes) out += " " + a.first + "=\"" + EscapeText(a.second, true) + "\"";
      out += ">";
      if (IsVoidTag(c->tag)) continue;
      out += InnerHtml(c);
      out += "</" + c->tag + ">";
    }
  }
  return out;
}

void Document::SetInnerText(DomNode* node, const std::string& text) {
  TreeChanged();
  for (DomNode* c : node->children) DetachBehaviors(c);
  for (DomNode* c : node->children) c->parent = nullptr;
  node->children.clear();
  DomNode* t = NewNode(DomNode::kText);
  t->text = text;
  t->parent = node;
  node->children.push_back(t);
}

void Document::ParseFragment(DomNode* into, const std::string& html) {
  TreeChanged();
  // Parsed as a fragment of a body; libxml2 wraps it in html/body, which we unwrap.
  int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                HTML_PARSE_NOIMPLIED;
  std::string wrapped = "<div>" + html + "</div>";
  htmlDocPtr parsed = htmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), url_.c_str(), "UTF-8", options);
  if (parsed == nullptr) return;
  xmlNode* div = xmlDocGetRootElement(parsed);
  if (div != nullptr) {
    DocumentBuilder builder{this};
    builder.Add(div->children, into);
  }
  xmlFreeDoc(parsed);
}

void Document::SetInnerHtml(DomNode* node, const std::string& html) {
  TreeChanged();
  for (DomNode* c : node->children) DetachBehaviors(c);
  for (DomNode* c : node->children) c->parent = nullptr;
  node->children.clear();
  ParseFragment(node, html);
  // Scripts that markup put into an element never run, now or when it is put elsewhere.
  std::vector<DomNode*> pending(node->children.begin(), node->children.end());
  while (!pending.empty()) {
    DomNode* n = pending.back();
    pending.pop_back();
    if (n->kind != DomNode::kElement) continue;
    if (n->tag == "script") n->scriptStarted = true;
    pending.insert(pending.end(), n->children.begin(), n->children.end());
  }
}

namespace {

bool IsSeparator(char c) { return c == '/' || c == '\\'; }

// Where an address's path begins: after its scheme and authority ("http://host:81"), after the
// root of the container's scheme ("vyr:C:", "vyr:loader:"), after "file://" and a drive. Dot
// segments never climb above it.
size_t PathRootEnd(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos) return 0;
  size_t at = colon + 1;
  if (url.compare(at, 2, "//") == 0) {
    at = url.find_first_of("/\\?#", at + 2);
    if (at == std::string::npos) return url.size();
    if (url[at] == '/' && at + 2 < url.size() && std::isalpha(static_cast<unsigned char>(url[at + 1])) &&
        url[at + 2] == ':') {
      at += 3;  // "file:///C:" keeps its drive
    }
    return at;
  }
  const size_t separator = url.find_first_of("/\\?#", at);
  const size_t root = url.find(':', at);
  if (root != std::string::npos && root < separator) return root + 1;
  return at;
}

// The path without its "." and ".." segments, as RFC 3986 removes them; either separator
// counts, and each segment keeps the one written before it.
std::string RemoveDotSegments(const std::string& path) {
  std::vector<std::pair<char, std::string>> kept;
  size_t i = 0;
  while (i < path.size()) {
    char separator = 0;
    if (IsSeparator(path[i])) separator = path[i++];
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string segment = path.substr(i, end - i);
    const bool last = end >= path.size();
    i = end;
    if (segment == "." || segment == "..") {
      if (segment == ".." && !kept.empty()) kept.pop_back();
      if (last && separator != 0) kept.emplace_back(separator, std::string());
      continue;
    }
    kept.emplace_back(separator, segment);
  }
  std::string out;
  for (const auto& [separator, segment] : kept) {
    if (separator != 0) out += separator;
    out += segment;
  }
  return out;
}

bool HasDotSegment(const std::string& path) {
  size_t i = 0;
  while (i <= path.size()) {
    size_t end = i;
    while (end < path.size() && !IsSeparator(path[end])) ++end;
    const std::string segment = path.substr(i, end - i);
    if (segment == "." || segment == "..") return true;
    i = end + 1;
  }
  return false;
}

// The address with its path's dot segments resolved.
std::string ResolveDots(const std::string& url) {
  const size_t tail = url.find_first_of("?#");
  const std::string head = url.substr(0, tail);
  const size_t root = PathRootEnd(head);
  const std::string path = head.substr(root);
  if (!HasDotSegment(path)) return url;
  return head.substr(0, root) + RemoveDotSegments(path) + (tail == std::string::npos ? std::string() : url.substr(tail));
}

}  // namespace

// `relative` against the address `base`.
std::string Combine(const std::string& base, const std::string& relative) {
  if (relative.empty()) return base;
  size_t colon = relative.find(':');
  // An address with its own scheme (more than one letter: "C:" is a drive) stands alone.
  if (colon != std::string::npos && colon > 1 && relative.find_first_of("/\\") > colon) return ResolveDots(relative);
  // A drive path ("C:/app/x.js", as page assembly writes it) is loaded the way the page was.
  if (relative.size() > 2 && std::isalpha(static_cast<unsigned char>(relative[0])) && relative[1] == ':' &&
      IsSeparator(relative[2])) {
    return ResolveDots((base.compare(0, 4, "vyr:") == 0 ? "vyr:" : "file:///") + relative);
  }
  if (relative[0] == '#') return base.substr(0, base.find('#')) + relative;
  // The base without its query and fragment.
  const std::string address = base.substr(0, base.find_first_of("?#"));
  if (relative[0] == '?') return address + relative;
  size_t cut = address.find_last_of("/\\");
  // "mem:page.html" has no folder: a relative address stays under the same scheme.
  if (cut == std::string::npos) cut = address.find(':');
  const std::string folder = cut == std::string::npos ? std::string() : address.substr(0, cut + 1);
  if (IsSeparator(relative[0])) {
    const size_t schemeEnd = address.find(':');
    const std::string scheme = schemeEnd == std::string::npos ? std::string() : address.substr(0, schemeEnd + 1);
    if (address.compare(scheme.size(), 2, "//") == 0) {
      if (relative.size() > 1 && relative[1] == '/') return ResolveDots(scheme + relative);  // "//host/x"
      const size_t hostEnd = address.find('/', scheme.size() + 2);
      return ResolveDots(address.substr(0, hostEnd == std::string::npos ? address.size() : hostEnd) + relative);
    }
    return ResolveDots(scheme + relative);
  }
  return ResolveDots(folder + relative);
}

std::string Document::BaseUrl() const {
  // The first base element with an address in the page's head.
  for (const DomNode* html : root_->children) {
    if (html->kind != DomNode::kElement || html->tag != "html") continue;
    for (const DomNode* head : html->children) {
      if (head->kind != DomNode::kElement || head->tag != "head") continue;
      for (const DomNode* n : head->children) {
        const std::string* href = n->kind == DomNode::kElement && n->tag == "base" ? n->Attribute("href") : nullptr;
        if (href != nullptr && !href->empty()) return Combine(url_, *href);
      }
    }
  }
  return url_;
}

std::string Document::CombineUrl(const std::string& relative) const { return Combine(BaseUrl(), relative); }

void Document::Click(DomNode* node) {
  // A disabled control takes no click.
  if (node->kind == DomNode::kElement && node->Attribute("disabled") != nullptr &&
      (node->tag == "input" || node->tag == "button" || node->tag == "select" || node->tag == "textarea")) {
    return;
  }
  ClickWithDefault(node, EventDetails{}, false);
}

void Document::SetSite(DocumentSite* site) {
  site_ = site;
  if (engine_) engine_->SetWindowSite(site != nullptr ? static_cast<ScriptWindowSite*>(this) : nullptr);
}

void Document::SetRights(PageRights rights) {
  rights_ = rights;
  if (engine_) engine_->SetRemotePage(rights == PageRights::kRemote);
}

IDispatch* Document::OpenWindow(const std::string& url, const std::string& name, const std::string& features) {
  if (site_ == nullptr) return nullptr;
  // An empty address opens a blank window, as in a browser.
  return site_->OpenWindow(url.empty() ? std::string("about:blank") : CombineUrl(url), name, features, userClicks_ > 0);
}

bool Document::ShowDialog(const std::string& url, const VARIANT& arguments, const std::string& features, bool modal,
                          VARIANT* result) {
  if (site_ == nullptr) return false;
  return site_->ShowDialog(url.empty() ? std::string("about:blank") : CombineUrl(url), arguments, features, modal,
                           userClicks_ > 0, result);
}

void Document::TravelHistory(int steps) {
  if (site_ != nullptr) site_->RequestTravel(steps);
}

int Document::HistoryLength() const { return site_ != nullptr ? site_->TravelLength() : 1; }

void Document::CloseWindow() {
  if (site_ != nullptr) site_->CloseWindow();
}

void Document::StatusTextChanged(const std::string& text) {
  if (site_ != nullptr) site_->StatusTextChanged(text);
}

void Document::PlaceWindow(long left, long top, long width, long height) {
  if (site_ != nullptr) site_->PlaceWindow(left, top, width, height);
}

ScreenRect Document::WindowRect() const { return site_ != nullptr ? site_->WindowRect() : ScreenRect{}; }

void Document::FocusWindow() {
  if (site_ != nullptr) site_->FocusWindow();
}

void Document::PrintPage() {
  if (site_ != nullptr) site_->PrintPage();
}

void Document::FollowLink(DomNode* node) {
  if (node->tag != "a") return;
  const std::string* href = node->Attribute("href");
  if (href == nullptr) return;
  if (RunScriptAddress(*href)) return;
  // A link to a place in this page scrolls there instead of loading the page again.
  const std::string url = CombineUrl(*href);
  if (IsFragmentOfPage(url)) {
    NavigateToFragment(url);
    return;
  }
  if (site_ == nullptr) return;
  const std::string* target = node->Attribute("target");
  if (target != nullptr && (platform::ToLowerAscii(*target) == "_blank" || platform::ToLowerAscii(*target) == "_new")) {
    site_->RequestNewWindow(url);
  } else if (target != nullptr && !target->empty() && FollowLinkToTarget(*target, url)) {
    return;
  } else {
    site_->RequestNavigate(url);
  }
}

bool Document::IsFragmentOfPage(const std::string& url) const {
  const size_t hash = url.find('#');
  return hash != std::string::npos && url.compare(0, hash, url_, 0, url_.find('#')) == 0;
}

namespace {

// `text` as a script's string literal.
std::string ScriptString(const std::string& text) {
  std::string out = "'";
  for (unsigned char c : text) {
    if (c == '\\' || c == '\'' || c < 0x20) {
      char escaped[8];
      snprintf(escaped, sizeof escaped, "\\u%04x", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  return out + "'";
}

}  // namespace

void Document::NavigateToFragment(const std::string& url, bool record) {
  const size_t hash = url.find('#');
  if (hash != std::string::npos) ScrollToAnchor(url.substr(hash + 1));
  if (url == url_ || !engine_ || scriptsStopped_) return;
  const std::string old = url_;
  url_ = url;
  if (record && site_ != nullptr) site_->FragmentNavigated(url);
  // Heard after the script that changed the address has ended, as a task of its own.
  const std::string task = "setTimeout(function () { var e = document.createEvent('HTMLEvents');"
                           " e.initEvent('hashchange', false, false); e.oldURL = " + ScriptString(old) +
                           "; e.newURL = " + ScriptString(url) + "; window.dispatchEvent(e); }, 0)";
  VARIANT ignored;
  VariantInit(&ignored);
  engine_->ExecScript(Utf8ToUtf16(task), u"", &ignored);
  VariantClear(&ignored);
}

bool Document::DispatchWindowEvent(IDispatchEx* event) {
  if (scriptsStopped_ || event == nullptr) return true;
  VARIANT typeValue = EventMember(event, u"type");
  const std::string type = VariantText(typeValue);
  VariantClear(&typeValue);
  ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(engine_->WindowObject());
  VARIANT self;
  VariantInit(&self);
  self.vt = VT_DISPATCH;
  self.pdispVal = window.Get();
  SetEventMember(event, u"target", self);
  SetEventMember(event, u"srcElement", self);
  SetEventMember(event, u"currentTarget", self);
  SetEventMember(event, u"eventPhase", NumberVariant(2));
  if (!type.empty()) {
    if (!CallWindowHandler("on" + type, event, window.Get())) SetEventMember(event, u"defaultPrevented", BoolVariant(true));
    if (!RunWindowAttached("on" + type, event)) SetEventMember(event, u"defaultPrevented", BoolVariant(true));
    RunWindowListeners(type, event, 2);
  }
  return !EventMemberIsTrue(event, u"defaultPrevented");
}

bool Document::CallWindowHandler(const std::string& key, IDispatchEx* given, IDispatch* self) {
  bool allowed = true;
  VARIANT fn;
  VariantInit(&fn);
  if (SUCCEEDED(engine_->GetGlobal(Utf8ToUtf16(key), &fn)) && fn.vt == VT_DISPATCH && fn.pdispVal != nullptr) {
    // An event of the key's type is made only for a handler that hears it.
    ComPtr<IDispatchEx> made;
    if (given == nullptr) made = ComPtr<IDispatchEx>::Adopt(engine_->CreateEventObject(Utf8ToUtf16(key.substr(2))));
    IDispatchEx* event = given != nullptr ? given : made.Get();
    if (event != nullptr) {
      VARIANT r;
      VariantInit(&r);
      CallEventHandler(engine_.get(), fn.pdispVal, self, event, &r);
      allowed = !(r.vt == VT_BOOL && r.boolVal == VARIANT_FALSE);
      VariantClear(&r);
    }
  }
  VariantClear(&fn);
  return allowed;
}

namespace {

// What the window tells of its view and its place, as the mode has them: the view's size and
// scroll position, scrolling it, its parent and top window (itself, unless a frame shows it), how
// many frames it holds, the constructors of options and images, and a location that navigates
// when assigned.
constexpr char16_t kWindowView[] = uR"js((function (w, d) {
  function view() { return d.documentElement; }
  function define(name, value) {
    Object.defineProperty(w, name, {value: value, writable: true, configurable: true, enumerable: false});
  }
  define('scrollTo', function (x, y) { var v = view(); v.scrollLeft = x; v.scrollTop = y; });
  define('scroll', w.scrollTo);
  define('scrollBy', function (x, y) { var v = view(); v.scrollLeft += x; v.scrollTop += y; });
  // Moves and sizes by an amount, from where the window is and the size its page has.
  define('moveBy', function (x, y) { w.moveTo(w.screenX + Number(x), w.screenY + Number(y)); });
  define('resizeBy', function (x, y) {
    var v = view();
    w.resizeTo(v.clientWidth + Number(x), v.clientHeight + Number(y));
  });
  var read = {innerWidth: 'clientWidth', innerHeight: 'clientHeight',
              pageXOffset: 'scrollLeft', pageYOffset: 'scrollTop'};
  for (var name in read) {
    (function (property) {
      Object.defineProperty(w, name, {get: function () { return view()[property]; },
                                      configurable: true, enumerable: false});
    })(read[name]);
  }
  // The window of a page that no frame shows is its own parent and top.
  if (!('parent' in w)) define('parent', w);
  if (!('top' in w)) define('top', w);
  if (!('frameElement' in w)) define('frameElement', null);
  // The window stands for its list of frames, and counts them (a frame's own window is its
  // element's contentWindow).
  define('frames', w);
  // A frame's window by its place among the page's frames (frames[0]), while there is one.
  for (var i = 0; i < 32; i++) {
    (function (index) {
      Object.defineProperty(w, String(index), {get: function () {
        var frame = d.querySelectorAll('iframe, frame')[index];
        return frame ? frame.contentWindow : undefined;
      }, configurable: true, enumerable: false});
    })(i);
  }
  // A page's own global of that name (var length = ...) replaces it, as in browsers.
  Object.defineProperty(w, 'length', {get: function () {
    return d.getElementsByTagName('iframe').length + d.getElementsByTagName('frame').length;
  }, set: function (value) { define('length', value); }, configurable: true, enumerable: false});
  if (!('opener' in w)) define('opener', null);
  if (!('closed' in w)) define('closed', false);
  if (!('defaultStatus' in w)) define('defaultStatus', '');
  if (!('clientInformation' in w)) define('clientInformation', w.navigator);
  // The window's handlers of its own events and the body's of the same names are one: the last
  // one set is the one that runs, and reading gives it (the markup's, compiled, when it was the
  // last), so that a page keeps <body onload="..."> when it adds its own. Set before the page has
  // a body, the window's waits for it. Routers look for the handler of address changes.
  var own = {};
  var shared = ['onload', 'onunload', 'onbeforeunload', 'onresize', 'onscroll', 'onhashchange'];
  for (var k = 0; k < shared.length; k++) {
    (function (key) {
      if (key in w && key !== 'onhashchange') own[key] = w[key];
      Object.defineProperty(w, key, {
        get: function () {
          var body = d.body, held = body ? body[key] : null;
          return held != null ? held : own[key] === undefined ? null : own[key];
        },
        set: function (handler) {
          own[key] = handler;
          if (d.body) d.body[key] = handler;
        },
        configurable: true, enumerable: true});
    })(shared[k]);
  }
  // Assigning the window's location navigates, as setting its href does.
  var location = w.location;
  Object.defineProperty(w, 'location', {get: function () { return location; },
                                        set: function (address) { location.href = address; },
                                        configurable: false, enumerable: false});
  // new Option(text, value, defaultSelected, selected) and new Image(width, height).
  define('Option', function Option(text, value, defaultSelected, selected) {
    var option = d.createElement('option');
    if (text !== undefined) option.text = String(text);
    if (value !== undefined) option.setAttribute('value', String(value));
    if (defaultSelected || selected) option.setAttribute('selected', '');
    return option;
  });
  define('Image', function Image(width, height) {
    var image = d.createElement('img');
    if (width !== undefined) image.setAttribute('width', String(width));
    if (height !== undefined) image.setAttribute('height', String(height));
    return image;
  });
})(window, document))js";

void InstallWindowView(ScriptEngine* engine) {
  VARIANT ignored;
  VariantInit(&ignored);
  engine->ExecScript(kWindowView, u"", &ignored);
  VariantClear(&ignored);
}

}  // namespace

int Document::RunScripts() {
  ComPtr<IDispatchEx> docObject = ComPtr<IDispatchEx>::Adopt(DocumentObject());
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = docObject.Get();
  engine_->SetGlobal(u"document", v);
  size_t interfaces = 0;
  const PageInterface* const* named = NamedPageInterfaces(&interfaces);
  engine_->DefinePageInterfaces(named, interfaces);
  InstallXmlHttpRequest(this);
  InstallWebStorage(this);
  InstallWindowListeners();
  InstallComputedStyle(this);
  InstallLocation(this);
  InstallWindowView(engine_.get());
  InstallWindowMembers(this);
  InstallXmlDocuments(this);
  InstallRanges(this);
  readyState_ = "loading";
  return RunParserScripts();
}

int Document::RunParserScripts() {
  int failures = 0;
  parsing_ = true;
  // In document order, each script once: a script the page's scripts write (document.write)
  // runs in its turn, one they insert runs as it is inserted, one markup made never.
  for (;;) {
    if (scriptsStopped_) break;
    DomNode* next = nullptr;
    for (DomNode* script : GetElementsByTagName("script")) {
      if (!script->scriptStarted) {
        next = script;
        break;
      }
    }
    if (next == nullptr) break;
    next->scriptStarted = true;
    DomNode* const outer = currentScript_;
    currentScript_ = next;
    writtenAfter_ = next;
    if (!RunScriptElement(next)) ++failures;
    currentScript_ = outer;
  }
  parsing_ = false;
  currentScript_ = nullptr;
  writtenAfter_ = nullptr;
  return failures;
}

void Document::ScriptsInserted(DomNode* inserted) {
  if (engine_ == nullptr || scriptsStopped_) return;  // a document made by script runs nothing
  // Only what is in the document runs.
  const DomNode* top = inserted;
  while (top->parent != nullptr) top = top->parent;
  if (top != root_) return;
  std::vector<DomNode*> scripts;
  if (inserted->kind == DomNode::kElement && inserted->tag == "script") scripts.push_back(inserted);
  for (DomNode* script : ElementsUnder(inserted, [](const DomNode* n) { return n->tag == "script"; })) {
    scripts.push_back(script);
  }
  for (DomNode* script : scripts) {
    if (script->scriptStarted) continue;
    // A script without code or address waits for one, as an empty one does in a browser.
    if (script->Attribute("src") == nullptr && InnerText(script).empty()) continue;
    script->scriptStarted = true;
    const bool external = script->Attribute("src") != nullptr;
    const size_t errorsBefore = scriptErrors_.size();
    RunScriptElement(script);
    // An external script tells how its loading went; one that failed to load hears error.
    if (external) {
      const bool loadFailed = scriptErrors_.size() > errorsBefore &&
                              (scriptErrors_.back().rfind("cannot load script", 0) == 0 ||
                               scriptErrors_.back().rfind("script include refused", 0) == 0);
      FireEvent(script, loadFailed ? "onerror" : "onload");
    }
  }
}

void Document::SetReadyState(const std::string& state) {
  if (readyState_ == state) return;
  readyState_ = state;
  if (engine_ == nullptr || scriptsStopped_) return;
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(engine_->CreateEventObject(u"readystatechange"));
  if (!event) return;
  VARIANT no;
  VariantInit(&no);
  no.vt = VT_BOOL;
  no.boolVal = VARIANT_FALSE;
  SetEventMember(event.Get(), u"bubbles", no);
  SetEventMember(event.Get(), u"cancelable", no);
  DispatchEvent(root_, "onreadystatechange", event.Get(), false);
}

void Document::Write(const std::string& html) {
  if (parsing_ && currentScript_ != nullptr) {
    // Into the page right after the running script (after what it wrote before).
    DomNode* holder = CreateElement("div");
    ParseFragment(holder, html);
    DomNode* after = writtenAfter_ != nullptr && writtenAfter_->parent != nullptr ? writtenAfter_ : currentScript_;
    DomNode* parent = after->parent;
    if (parent == nullptr) {
      std::vector<DomNode*> bodies = GetElementsByTagName("body");
      parent = bodies.empty() ? root_ : bodies.front();
      after = parent->children.empty() ? nullptr : parent->children.back();
    }
    auto& kids = parent->children;
    auto at = after != nullptr ? std::find(kids.begin(), kids.end(), after) : kids.end();
    if (at != kids.end()) ++at;
    const std::vector<DomNode*> fresh = holder->children;
    holder->children.clear();
    for (DomNode* n : fresh) {
      at = kids.insert(at, n) + 1;
      n->parent = parent;
      writtenAfter_ = n;
    }
    TreeChanged();
    return;
  }
  // Once the page was parsed, writing makes a new page.
  if (!openForWriting_) OpenForWriting();
  written_ += html;
}

void Document::OpenForWriting() {
  if (parsing_ || engine_ == nullptr) return;  // while the page is parsed, writes go into it
  for (DomNode* c : root_->children) {
    DetachBehaviors(c);
    c->parent = nullptr;
  }
  root_->children.clear();
  TreeChanged();
  openForWriting_ = true;
  written_.clear();
  readyState_ = "loading";
}

void Document::CloseWriting() {
  if (!openForWriting_) return;
  openForWriting_ = false;
  const std::string html = std::move(written_);
  written_.clear();
  ParsePage(html);
  RunParserScripts();
  SetReadyState("interactive");
  SetReadyState("complete");
}

bool Document::RunScriptElement(DomNode* s) {
  // A script bound to an object's event ("for" and "event") is a handler, not page code.
  if (s->Attribute("for") != nullptr && s->Attribute("event") != nullptr) return true;
  std::string code;
  const std::string* src = s->Attribute("src");
  if (src != nullptr) {
    std::string url = CombineUrl(*src);
    if (scriptSourceCheck_ && !scriptSourceCheck_(url)) {
      scriptErrors_.push_back("script include refused " + url);
      return false;
    }
    const ResourceFetcher& fetch = scriptFetcher_ ? scriptFetcher_ : fetcher_;
    if (!fetch || !fetch(url, &code)) {
      scriptErrors_.push_back("cannot load script " + url);
      return false;
    }
  } else {
    // The engine numbers lines from the text's first: an inline script is moved down to the
    // line of the page its element starts on, so every error it raises later (in a timer or
    // an event handler too) names the page's line.
    code = std::string(s->sourceLine > 1 ? static_cast<size_t>(s->sourceLine - 1) : 0, '\n') + InnerText(s);
  }
  const std::string* lang = s->Attribute("language");
  std::u16string language = lang != nullptr ? Utf8ToUtf16(*lang) : std::u16string();
  const std::string* type = s->Attribute("type");
  if (type != nullptr && platform::ToLowerAscii(*type).find("javascript") == std::string::npos &&
      platform::ToLowerAscii(*type).find("jscript") == std::string::npos) {
    return true;  // a data block or another language: not ours to run
  }
  // Its functions name the script's own address as their file; code compiled later (handler
  // attributes) names the page's.
  return ExecPageScript(code, language, src != nullptr ? CombineUrl(*src) : url_);
}

bool Document::ExecPageScript(const std::string& code, const std::u16string& language, const std::string& source) {
  VARIANT result;
  VariantInit(&result);
  EXCEPINFO error{};
  engine_->SetSourceName(source);
  HRESULT hr = engine_->ExecScript(Utf8ToUtf16(code), language, &result, &error);
  engine_->SetSourceName(url_);
  VariantClear(&result);
  if (FAILED(hr)) {
    std::string text = engine_->LastError();
    scriptErrors_.push_back(text.empty() ? "script failed" : text);
    ScriptErrorInfo info;
    info.message = scriptErrors_.back();
    info.line = engine_->LastErrorLine();
    info.code = error.scode != 0 ? error.scode : hr;
    // The file the error was raised in: another script file when a function of its failed.
    const std::string raisedIn = engine_->LastErrorSource();
    info.url = !raisedIn.empty() ? raisedIn : source;
    // The page hears its error first (window.onerror); one it handled goes no further.
    if (!engine_->OfferErrorToPage(info.message, info.url, info.line) && scriptErrorHandler_) scriptErrorHandler_(info);
  }
  SysFreeString(error.bstrSource);
  SysFreeString(error.bstrDescription);
  SysFreeString(error.bstrHelpFile);
  return SUCCEEDED(hr);
}

bool Document::RunScriptAddress(const std::string& url) {
  if (!IsScriptAddress(url)) return false;
  const std::string address = TrimWhitespace(url);
  const std::string code = address.substr(address.find(':') + 1);
  if (engine_ != nullptr && !scriptsStopped_) ExecPageScript(PercentDecoded(code), u"", url_);
  return true;
}

bool Document::FireEvent(DomNode* node, const std::string& name) {
  std::string key = platform::ToLowerAscii(name);
  if (key.rfind("on", 0) != 0) key = "on" + key;
  if (Engine() == nullptr) return true;
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(Engine()->CreateEventObject(Utf8ToUtf16(key.substr(2))));
  if (!event) return true;
  return DispatchEvent(node, key, event.Get(), EventBubbles(key));
}

bool Document::FireEvent(DomNode* node, const std::string& name, IDispatchEx* event) {
  if (event == nullptr) return FireEvent(node, name);
  std::string key = platform::ToLowerAscii(name);
  if (key.rfind("on", 0) != 0) key = "on" + key;
  VARIANT type;
  VariantInit(&type);
  type.vt = VT_BSTR;
  const std::u16string bare = Utf8ToUtf16(key.substr(2));
  type.bstrVal = SysAllocStringLen(bare.data(), static_cast<UINT>(bare.size()));
  SetEventMember(event, u"type", type);
  VariantClear(&type);
  return DispatchEvent(node, key, event, EventBubbles(key));
}

bool Document::CompileMarkupHandler(DomNode* node, const std::string& key, VARIANT* function) {
  VariantInit(function);
  const std::string* inlineHandler = node != nullptr ? node->Attribute(key) : nullptr;
  if (inlineHandler == nullptr || inlineHandler->empty() || Engine() == nullptr) return false;
  // The attribute's text is the body of the handler function, as in a browser: it may
  // "return false", and it sees the event as window.event and as its argument.
  // Its first line is the line of the page its element starts on, so that an error names
  // the page's line.
  const std::u16string lead(node->sourceLine > 1 ? static_cast<size_t>(node->sourceLine - 1) : 0, u'\n');
  EXCEPINFO compileError{};
  const HRESULT compiled = Engine()->ExecScript(lead + u"(function (event) {" + Utf8ToUtf16(*inlineHandler) + u"\n})",
                                               u"", function, &compileError);
  SysFreeString(compileError.bstrSource);
  SysFreeString(compileError.bstrDescription);
  SysFreeString(compileError.bstrHelpFile);
  if (FAILED(compiled) && scriptErrorHandler_) {
    // A handler that does not compile is the page's script error, as a failing script is.
    ScriptErrorInfo info;
    info.message = Engine()->LastError();
    info.line = Engine()->LastErrorLine();
    info.code = compileError.scode != 0 ? compileError.scode : compiled;
    info.url = url_;
    scriptErrorHandler_(info);
  }
  if (function->vt == VT_DISPATCH && function->pdispVal != nullptr) return true;
  VariantClear(function);
  return false;
}

bool Document::FireEventWith(DomNode* node, const std::string& key, IDispatchEx* eventObject) {
  ComPtr<IDispatchEx> event(eventObject);
  bool allowed = true;
  auto check = [&](const VARIANT& r) {
    if (r.vt == VT_BOOL && r.boolVal == 0) allowed = false;
    BSTR rv = SysAllocString(u"returnValue");
    DISPID id = 0;
    if (SUCCEEDED(event->GetDispID(rv, fdexNameCaseSensitive, &id))) {
      VARIANT value;
      VariantInit(&value);
      DISPPARAMS none{nullptr, nullptr, 0, 0};
      if (SUCCEEDED(event->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)) &&
          value.vt == VT_BOOL && value.boolVal == 0) {
        allowed = false;
      }
      VariantClear(&value);
    }
    SysFreeString(rv);
  };
  if (!BehaviorsSeeEvent(node, key, event.Get())) return false;
  // Handlers of the property and the attribute run with the element (the document) as `this`;
  // attached ones with the window.
  ComPtr<IDispatch> self = ComPtr<IDispatch>::Adopt(NodeObject(this, node));
  // Copy: a handler may detach itself while it runs.
  auto handlers = node->handlers[key];
  for (auto& h : handlers) {
    VARIANT r;
    VariantInit(&r);
    CallEventHandler(Engine(), h.Get(), nullptr, event.Get(), &r);
    check(r);
    VariantClear(&r);
  }
  auto assigned = node->propertyHandlers.find(key);
  if (assigned != node->propertyHandlers.end()) {
    if (assigned->second) {
      ComPtr<IDispatch> handler = assigned->second;  // kept while it runs
      VARIANT r;
      VariantInit(&r);
      CallEventHandler(Engine(), handler.Get(), self.Get(), event.Get(), &r);
      check(r);
      VariantClear(&r);
    }
    return allowed;
  }
  VARIANT function;
  VariantInit(&function);
  if (CompileMarkupHandler(node, key, &function)) {
    VARIANT r;
    VariantInit(&r);
    CallEventHandler(Engine(), function.pdispVal, self.Get(), event.Get(), &r);
    check(r);
    VariantClear(&r);
  }
  VariantClear(&function);
  return allowed;
}

void Document::FireLoad() {
  // The content is there: pages that wait for it hear it before load.
  SetReadyState("interactive");
  ComPtr<IDispatchEx> ready = ComPtr<IDispatchEx>::Adopt(engine_->CreateEventObject(u"DOMContentLoaded"));
  if (ready && !scriptsStopped_) DispatchEvent(root_, "ondomcontentloaded", ready.Get(), true);
  // The frames' pages load before this one is complete, as a browser's do.
  LoadFrames();
  SetReadyState("complete");
  SettleImages();
  FireWindowEvent("onload");
}

bool Document::WantsUserAskedBeforeUnload(std::u16string* message) {
  bool ask = false;
  if (engine_ && !scriptsStopped_ && !unloaded_) {
    ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(engine_->CreateEventObject(u"beforeunload"));
    if (event) {
      FireWindowEvent("onbeforeunload", event.Get());
      // Text set or returned asks; nothing, or a value of no text, lets the page go.
      VARIANT answer = EventMember(event.Get(), u"returnValue");
      if (answer.vt == VT_BSTR && SysStringLen(answer.bstrVal) > 0) {
        ask = true;
        if (message != nullptr) message->assign(answer.bstrVal, SysStringLen(answer.bstrVal));
      } else if (answer.vt == VT_I4 || answer.vt == VT_R8) {
        ask = true;
        if (message != nullptr) *message = Utf8ToUtf16(VariantText(answer));
      }
      VariantClear(&answer);
    }
  }
  if (ask) return true;
  for (auto& [element, page] : frames_) {
    if (page && page->WantsUserAskedBeforeUnload(message)) return true;
  }
  return false;
}

void Document::FireUnload() {
  if (unloaded_) return;
  unloaded_ = true;
  if (engine_ && !scriptsStopped_) {
    engine_->RefuseDialogs();
    FireWindowEvent("onunload");
  }
  // A page that is gone runs no more timers, even while a dialog it waits in holds it.
  if (engine_) engine_->StopTimers();
  // The frames' pages go with the page, after it.
  for (auto& [element, page] : frames_) {
    if (page) page->FireUnload();
  }
}

void Document::FireWindowEvent(const std::string& key, IDispatchEx* event) {
  if (scriptsStopped_) return;
  std::vector<DomNode*> bodies = GetElementsByTagName("body");
  // A page of frames has its frame set where the body would be, with the window's handlers (a
  // body the parser made inside its noframes is not the page's).
  for (const DomNode* html : root_->children) {
    if (html->kind != DomNode::kElement || html->tag != "html") continue;
    for (DomNode* set : html->children) {
      if (set->kind == DomNode::kElement && set->tag == "frameset") {
        bodies.insert(bodies.begin(), set);
        break;
      }
    }
  }
  DomNode* body = bodies.empty() ? nullptr : bodies.front();
  bool bodyHandler = body != nullptr && (body->propertyHandlers.count(key) != 0 ||
                                         (body->Attribute(key) != nullptr && !body->Attribute(key)->empty()) ||
                                         !body->handlers[key].empty());
  // The window's own handler, then those attached to it.
  if (bodyHandler) {
    FireEvent(body, key, event);
  } else {
    // "window.onload = f" without a body handler.
    CallWindowHandler(key, event, nullptr);
  }
  RunWindowAttached(key, event);
  RunWindowListeners(key.substr(2), event, 2);
}

std::string DecodeContentBytes(const std::string& bytes) {
  auto at = [&](size_t i) { return static_cast<uint8_t>(bytes[i]); };
  if (bytes.size() >= 3 && at(0) == 0xEF && at(1) == 0xBB && at(2) == 0xBF) return bytes.substr(3);
  bool little = bytes.size() >= 2 && at(0) == 0xFF && at(1) == 0xFE;
  bool big = bytes.size() >= 2 && at(0) == 0xFE && at(1) == 0xFF;
  if (!little && !big) return bytes;
  std::u16string wide;
  wide.reserve(bytes.size() / 2);
  for (size_t i = 2; i + 1 < bytes.size(); i += 2) {
    wide.push_back(static_cast<char16_t>(little ? at(i) | (at(i + 1) << 8) : (at(i) << 8) | at(i + 1)));
  }
  return Utf16ToUtf8(wide);  // a lone surrogate becomes U+FFFD there
}

// The platform's conversions: malformed or over-long input becomes U+FFFD, a lone surrogate
// too.
std::u16string Utf8ToUtf16(const std::string& text) { return platform::Utf8ToWide(text); }

std::string Utf16ToUtf8(const std::u16string& text) { return platform::WideToUtf8(text); }

std::string VariantText(const VARIANT& value) {
  char buffer[64];
  switch (value.vt) {
    case VT_BSTR:
      return value.bstrVal == nullptr ? std::string()
                                      : Utf16ToUtf8(std::u16string(value.bstrVal, SysStringLen(value.bstrVal)));
    case VT_I4: return std::to_string(value.lVal);
    case VT_UI4: return std::to_string(value.ulVal);
    case VT_R8:
      // As script writes them; a number past the whole numbers' range is never cast to one.
      if (std::isnan(value.dblVal)) return "NaN";
      if (std::isinf(value.dblVal)) return value.dblVal > 0 ? "Infinity" : "-Infinity";
      if (std::fabs(value.dblVal) < 9e18 &&
          value.dblVal == static_cast<double>(static_cast<long long>(value.dblVal))) {
        return std::to_string(static_cast<long long>(value.dblVal));
      }
      std::snprintf(buffer, sizeof buffer, "%.15g", value.dblVal);
      return buffer;
    case VT_BOOL: return value.boolVal != 0 ? "true" : "false";
    case VT_NULL: return "null";
    default: return {};
  }
}

void SetVariantText(VARIANT* out, const std::string& text) {
  if (out == nullptr) return;
  VariantClear(out);
  std::u16string w = Utf8ToUtf16(text);
  out->vt = VT_BSTR;
  out->bstrVal = SysAllocStringLen(w.data(), static_cast<UINT>(w.size()));
}

}  // namespace platform::html
