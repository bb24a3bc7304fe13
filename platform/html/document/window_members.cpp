// The mode's own window members that pages of its time test for before they use them:
// navigate, offscreenBuffering, maxConnectionsPerServer, msWriteProfilerMark and toStaticHTML.
// toStaticHTML is a safety function: the markup is parsed as the page's own is and rebuilt from
// what is known to be inert (tags, attributes, address schemes, style declarations). Nothing of
// the input is copied through unparsed; anything not on the lists is left out, never repaired.
#include <libxml/HTMLparser.h>
#include <libxml/tree.h>

#include <string>
#include <string_view>

#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/html/document/page_function.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

bool InList(std::string_view name, std::initializer_list<std::string_view> list) {
  for (std::string_view known : list) {
    if (name == known) return true;
  }
  return false;
}

// Elements whose content is code, a page of its own or a control: left out with all they hold.
bool DropsWithContent(std::string_view tag) {
  return InList(tag, {"script", "style", "object", "embed", "applet", "iframe", "frame", "frameset", "noframes",
                      "noscript", "xml", "template", "title", "textarea", "select", "option", "optgroup", "svg",
                      "math", "head", "link", "meta", "base", "param", "audio", "video", "canvas", "button"});
}

// Elements that only show what they hold; any other is left out and its content kept.
bool StaticElement(std::string_view tag) {
  return InList(tag, {"a",       "abbr",   "acronym", "address", "b",     "bdo",    "big",   "blockquote",
                      "br",      "caption", "center", "cite",    "code",  "col",    "colgroup", "dd",
                      "del",     "dfn",    "dir",     "div",     "dl",    "dt",     "em",    "font",
                      "h1",      "h2",     "h3",      "h4",      "h5",    "h6",     "hr",    "i",
                      "img",     "ins",    "kbd",     "li",      "ol",    "p",      "pre",   "q",
                      "s",       "samp",   "small",   "span",    "strike", "strong", "sub",  "sup",
                      "table",   "tbody",  "td",      "tfoot",   "th",    "thead",  "tr",    "tt",
                      "u",       "ul",     "var",     "label",   "nobr",  "wbr"});
}

bool VoidElement(std::string_view tag) { return InList(tag, {"br", "col", "hr", "img", "wbr"}); }

// Attributes that describe how the content looks; addresses and style are checked further.
bool StaticAttribute(std::string_view name) {
  return InList(name, {"id",      "class",   "title",  "lang",    "dir",     "align",   "valign", "width",
                       "height",  "border",  "cellpadding", "cellspacing", "colspan", "rowspan", "color",
                       "face",    "size",    "alt",    "href",    "src",     "style",   "nowrap", "bgcolor",
                       "span",    "start",   "type",   "value",   "cite",    "datetime", "abbr",  "scope",
                       "headers", "summary", "hspace", "vspace",  "clear",   "noshade", "name",   "rules",
                       "frame",   "char",    "charoff"});
}

// An address that only names a place: no scheme (relative), or one that loads a page or starts a
// mail. The scheme is read as a browser reads it, with the blanks and control characters that
// hide "javascript:" taken out.
bool SafeAddress(const std::string& address) {
  std::string squeezed;
  for (char c : address) {
    if (static_cast<unsigned char>(c) > 0x20) squeezed += c;
  }
  const size_t colon = squeezed.find(':');
  if (colon == std::string::npos) return true;
  if (squeezed.find_first_of("/?#") < colon) return true;
  const std::string scheme = platform::ToLowerAscii(squeezed.substr(0, colon));
  return InList(scheme, {"http", "https", "ftp", "mailto"});
}

// A style attribute's declarations, each kept only when its property is a plain name and its
// value can neither run script (expression()), bind a behavior, load anything (url(), @import)
// nor hide one of those behind escapes or comments.
std::string StaticStyle(const std::string& style) {
  std::string out;
  size_t at = 0;
  while (at < style.size()) {
    size_t end = style.find(';', at);
    if (end == std::string::npos) end = style.size();
    const std::string declaration = style.substr(at, end - at);
    at = end + 1;
    const size_t colon = declaration.find(':');
    if (colon == std::string::npos) continue;
    const std::string property = platform::ToLowerAscii(TrimWhitespace(declaration.substr(0, colon)));
    const std::string value = TrimWhitespace(declaration.substr(colon + 1));
    bool plain = !property.empty() && !value.empty();
    for (char c : property) plain = plain && ((c >= 'a' && c <= 'z') || c == '-');
    if (!plain || property.find("behavior") != std::string::npos || property.find("binding") != std::string::npos) {
      continue;
    }
    const std::string lower = platform::ToLowerAscii(value);
    bool inert = true;
    for (char c : lower) inert = inert && c != '\\' && c != '(' && c != '@' && c != '<' && c != '>' && c != '"' &&
                                 static_cast<unsigned char>(c) >= 0x20;
    for (const char* bad : {"expression", "javascript", "vbscript", "behavior", "binding", "url", "/*"}) {
      inert = inert && lower.find(bad) == std::string::npos;
    }
    // rgb(...) colours are the one call a static look needs.
    if (!inert && lower.rfind("rgb(", 0) == 0 && lower.back() == ')' &&
        lower.find_first_not_of("rgb(0123456789, %.)") == std::string::npos) {
      inert = true;
    }
    if (!inert) continue;
    if (!out.empty()) out += " ";
    out += property + ": " + value + ";";
  }
  return out;
}

std::string XmlText(const xmlChar* text) { return text != nullptr ? reinterpret_cast<const char*>(text) : ""; }

void AppendStatic(std::string& out, xmlNode* node, int depth);

// Rows written straight in a table lie in a body, as the page's own parser puts them: a run of
// rows, with what lies between them, goes into one tbody, which the table's next other element
// ends.
void AppendTableContent(std::string& out, xmlNode* node, int depth) {
  bool inBody = false;
  for (xmlNode* x = node; x != nullptr; x = x->next) {
    const bool element = x->type == XML_ELEMENT_NODE;
    const std::string tag = element ? platform::ToLowerAscii(XmlText(x->name)) : std::string();
    if (element && tag == "tr" && !inBody) {
      out += "<tbody>";
      inBody = true;
    } else if (element && tag != "tr" && inBody) {
      out += "</tbody>";
      inBody = false;
    }
    xmlNode* next = x->next;
    x->next = nullptr;  // one node at a time
    AppendStatic(out, x, depth);
    x->next = next;
  }
  if (inBody) out += "</tbody>";
}

void AppendStatic(std::string& out, xmlNode* node, int depth) {
  // Markup nested deeper than any page needs is left out rather than followed.
  constexpr int kDeepest = 200;
  if (depth > kDeepest) return;
  for (xmlNode* x = node; x != nullptr; x = x->next) {
    if (x->type == XML_TEXT_NODE || x->type == XML_CDATA_SECTION_NODE) {
      out += EscapeText(XmlText(x->content), false);
      continue;
    }
    if (x->type != XML_ELEMENT_NODE) continue;  // comments, processing instructions, types
    const std::string tag = platform::ToLowerAscii(XmlText(x->name));
    if (DropsWithContent(tag)) continue;
    if (!StaticElement(tag)) {
      AppendStatic(out, x->children, depth + 1);
      continue;
    }
    out += "<" + tag;
    for (xmlAttr* a = x->properties; a != nullptr; a = a->next) {
      const std::string name = platform::ToLowerAscii(XmlText(a->name));
      if (!StaticAttribute(name)) continue;
      xmlChar* raw = xmlNodeListGetString(x->doc, a->children, 1);
      std::string value = XmlText(raw);
      xmlFree(raw);
      if ((name == "href" || name == "src" || name == "cite") && !SafeAddress(value)) continue;
      if (name == "style") {
        value = StaticStyle(value);
        if (value.empty()) continue;
      }
      out += " " + name + "=\"";
      out += EscapeText(value, true);
      out += "\"";
    }
    out += ">";
    if (VoidElement(tag)) continue;
    if (tag == "table") {
      AppendTableContent(out, x->children, depth + 1);
    } else {
      AppendStatic(out, x->children, depth + 1);
    }
    out += "</" + tag + ">";
  }
}

// A window function (toStaticHTML, msWriteProfilerMark): called with its arguments, whatever
// page it came from.
class WindowFunction : public PageFunction {
 public:
  enum class Use { kToStaticHtml, kProfilerMark };
  explicit WindowFunction(Use use) : use_(use) {}
  HRESULT Call(Document*, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    if (use_ == Use::kProfilerMark) return S_OK;  // no profiler watches the container's pages
    const VARIANT* markup = CallArgument(params, 0);
    const std::string html = markup != nullptr && markup->vt != VT_EMPTY && markup->vt != VT_NULL
                                 ? VariantText(*markup)
                                 : std::string();
    if (result != nullptr) SetVariantText(result, ToStaticHtml(html));
    return S_OK;
  }

 private:
  Use use_;
};

// The window's members written as script: navigate goes where location.assign goes; the
// others are settings the container keeps as the mode's browser reports them.
constexpr char16_t kScriptMembers[] = uR"js((function (w) {
  function define(name, value) {
    Object.defineProperty(w, name, {value: value, writable: true, configurable: true, enumerable: false});
  }
  define('navigate', function navigate(url) { w.location.assign(String(url)); });
  var buffering = 'auto';
  Object.defineProperty(w, 'offscreenBuffering', {
    get: function () { return buffering; },
    set: function (value) { buffering = typeof value === 'boolean' ? value : String(value); },
    configurable: true, enumerable: false});
  define('maxConnectionsPerServer', 6);
})(window))js";

}  // namespace

std::string ToStaticHtml(const std::string& html) {
  if (html.empty()) return std::string();
  const int options = HTML_PARSE_RECOVER | HTML_PARSE_NOERROR | HTML_PARSE_NOWARNING | HTML_PARSE_NONET |
                      HTML_PARSE_NOIMPLIED;
  const std::string wrapped = "<div>" + html + "</div>";
  htmlDocPtr parsed = htmlReadMemory(wrapped.data(), static_cast<int>(wrapped.size()), "about:blank", "UTF-8", options);
  if (parsed == nullptr) return std::string();
  std::string out;
  if (xmlNode* div = xmlDocGetRootElement(parsed)) AppendStatic(out, div->children, 0);
  xmlFreeDoc(parsed);
  return out;
}

void InstallWindowMembers(Document* doc) {
  ScriptEngine* engine = doc->Engine();
  if (engine == nullptr) return;
  using Use = WindowFunction::Use;
  InstallPageFunctions(
      engine,
      {{u"toStaticHTML", ComPtr<IDispatch>::Adopt(new WindowFunction(Use::kToStaticHtml))},
       {u"msWriteProfilerMark", ComPtr<IDispatch>::Adopt(new WindowFunction(Use::kProfilerMark))}},
      kScriptMembers);
}

}  // namespace platform::html
