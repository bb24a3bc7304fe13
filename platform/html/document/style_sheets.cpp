// The page's style sheets as script reads and changes them: document.styleSheets, a sheet's
// rules (cssRules, the mode's rules) with their selectors and declarations, the rules script
// inserts, deletes and rewrites, sheets switched off, and the sheets createStyleSheet makes.
// A sheet's rules are read from its element's text (a <style>) or its file (a <link>) when
// script first asks; what script changes is kept here, beside the element, and the element's
// text is never rewritten. The serialised page gives the layout the changed sheet instead of
// the element's own text (SheetLayoutOf), and every change tells the document its tree changed,
// so the next layout reads the page, and its sheets, anew. Text of another origin is never
// shown to a web page's script.
#include "platform/html/document/style_sheets.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/html/document/browser.h"
#include "platform/html/document/dom_object.h"
#include "platform/html/document/page_rights.h"
#include "platform/html/document/selectors.h"
#include "platform/text.h"

namespace platform::html {

// ---- the rules of a sheet ----

struct StyleSheetState;

struct CssDeclaration {
  std::string name;  // lower case
  std::string value;
  bool important = false;
};

struct CssRule {
  // The rule kinds as script numbers them (CSSRule.type).
  enum Type { kStyle = 1, kCharset = 2, kImport = 3, kMedia = 4, kFontFace = 5, kPage = 6, kNamespace = 10 };
  int type = kStyle;
  // A style or page rule's selector, a media rule's condition, a statement's text after its
  // keyword ("url(a.css) print" of an @import).
  std::string prelude;
  std::vector<CssDeclaration> declarations;
  std::vector<std::shared_ptr<CssRule>> rules;  // a media rule's own
  std::weak_ptr<CssRule> parent;                 // the media rule that holds it
  std::weak_ptr<StyleSheetState> sheet;          // none once taken out of its sheet
  // The script objects that stand for it while they live (so script compares them as one).
  IDispatch* object = nullptr;
  IDispatch* style = nullptr;
  IDispatch* list = nullptr;
  IDispatch* media = nullptr;
};
using CssRules = std::vector<std::shared_ptr<CssRule>>;

// What a <style> or <link> element's sheet is beside its element (DomNode::sheet).
struct StyleSheetState {
  DomNode* owner = nullptr;  // null once the element went
  bool read = false;     // `rules` were read from `source`
  std::string source;    // the element's text, or the linked file's, that they were read from
  std::string address;   // a linked sheet's absolute address when it was read
  bool changed = false;  // script changed the rules since they were read
  // The document's tree version when the rules were last compared with their element: until
  // the tree changes they are not compared again (a page walking a long sheet's rules).
  uint64_t checkedVersion = 0;
  const Document* checkedIn = nullptr;
  std::optional<bool> disabled;  // as script set it
  CssRules rules;
  IDispatch* object = nullptr;
  IDispatch* list = nullptr;
  IDispatch* media = nullptr;
};

namespace {

// ---- reading style text ----

bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }

std::string Trim(std::string_view text) {
  size_t begin = 0, end = text.size();
  while (begin < end && IsSpace(text[begin])) ++begin;
  while (end > begin && IsSpace(text[end - 1])) --end;
  return std::string(text.substr(begin, end - begin));
}

// Runs of white space as one space, none at the ends (selectors and values as browsers give
// them back).
std::string Collapse(std::string_view text) {
  std::string out;
  bool space = false;
  for (char c : text) {
    if (IsSpace(c)) {
      space = !out.empty();
      continue;
    }
    if (space) out += ' ';
    space = false;
    out += c;
  }
  return out;
}

// Walks style text: comments and strings are skipped as wholes, so that no brace, semicolon or
// colon inside them ends anything; brackets are counted so that a ';' inside url(...) or a
// '{' inside [...] does not either. Never reads past the text.
class CssReader {
 public:
  explicit CssReader(std::string_view text) : t_(text) {}
  bool AtEnd() const { return at_ >= t_.size(); }
  char Peek() const { return AtEnd() ? '\0' : t_[at_]; }
  void Take() {
    if (!AtEnd()) ++at_;
  }
  // White space, comments and the markup comment marks a sheet may be wrapped in.
  void SkipSpace() {
    while (!AtEnd()) {
      if (IsSpace(t_[at_])) {
        ++at_;
      } else if (t_.compare(at_, 2, "/*") == 0) {
        SkipComment();
      } else if (t_.compare(at_, 4, "<!--") == 0) {
        at_ += 4;
      } else if (t_.compare(at_, 3, "-->") == 0) {
        at_ += 3;
      } else {
        return;
      }
    }
  }
  // The text up to the first of `stops` outside brackets (not taken), comments left out.
  std::string ReadUntil(std::string_view stops) {
    std::string out;
    int depth = 0;
    while (!AtEnd()) {
      const char c = t_[at_];
      if (depth == 0 && stops.find(c) != std::string_view::npos) break;
      if (TakeWhole(&out)) continue;
      if (c == '(' || c == '[') ++depth;
      if ((c == ')' || c == ']') && depth > 0) --depth;
      out += c;
      ++at_;
    }
    return out;
  }
  // After a '{': the block's text up to its matching '}', which is taken; `closed` false when
  // the text ended first (the block then ends there, as a browser ends it).
  std::string ReadBlock(bool* closed) {
    std::string out;
    int depth = 0;
    *closed = false;
    while (!AtEnd()) {
      const char c = t_[at_];
      if (TakeWhole(&out)) continue;
      ++at_;
      if (c == '{') ++depth;
      if (c == '}') {
        if (depth == 0) {
          *closed = true;
          return out;
        }
        --depth;
      }
      out += c;
    }
    return out;
  }

 private:
  // A comment (left out), a quoted string or an escaped character (kept) at the reader, taken
  // whole; false when none lies there.
  bool TakeWhole(std::string* out) {
    const char c = t_[at_];
    if (t_.compare(at_, 2, "/*") == 0) {
      SkipComment();
      return true;
    }
    if (c == '"' || c == '\'') {
      *out += ReadString();
      return true;
    }
    if (c == '\\' && at_ + 1 < t_.size()) {
      *out += t_.substr(at_, 2);
      at_ += 2;
      return true;
    }
    return false;
  }
  void SkipComment() {
    const size_t end = t_.find("*/", at_ + 2);
    at_ = end == std::string_view::npos ? t_.size() : end + 2;
  }
  // A quoted string with its quotes; an unclosed one ends at the line's end.
  std::string ReadString() {
    const char quote = t_[at_];
    std::string out(1, quote);
    ++at_;
    while (!AtEnd()) {
      const char c = t_[at_];
      if (c == '\\' && at_ + 1 < t_.size()) {
        out += t_.substr(at_, 2);
        at_ += 2;
        continue;
      }
      if (c == '\n') break;
      out += c;
      ++at_;
      if (c == quote) break;
    }
    return out;
  }

  std::string_view t_;
  size_t at_ = 0;
};

std::vector<CssDeclaration> ParseDeclarations(std::string_view block) {
  std::vector<CssDeclaration> out;
  CssReader reader(block);
  while (!reader.AtEnd()) {
    const std::string text = reader.ReadUntil(";");
    reader.Take();
    const size_t colon = text.find(':');
    if (colon == std::string::npos) continue;
    CssDeclaration d;
    d.name = platform::ToLowerAscii(Trim(std::string_view(text).substr(0, colon)));
    std::string value = Trim(std::string_view(text).substr(colon + 1));
    const size_t bang = value.rfind('!');
    if (bang != std::string::npos && platform::ToLowerAscii(Trim(std::string_view(value).substr(bang + 1))) == "important") {
      d.important = true;
      value = Trim(std::string_view(value).substr(0, bang));
    }
    d.value = Collapse(value);
    if (d.name.empty() || d.value.empty()) continue;
    // A later declaration of the same property takes the earlier one's place.
    out.erase(std::remove_if(out.begin(), out.end(), [&](const CssDeclaration& e) { return e.name == d.name; }),
              out.end());
    out.push_back(std::move(d));
  }
  return out;
}

// The rules of a sheet's text (or of a media rule's block), in order. Rules of kinds the mode
// does not know, and text that is no rule, are left out as a browser leaves them out;
// `wellFormed` says whether there was any such text.
CssRules ParseRules(std::string_view text, bool* wellFormed) {
  CssRules out;
  *wellFormed = true;
  CssReader reader(text);
  for (;;) {
    reader.SkipSpace();
    if (reader.AtEnd()) break;
    auto rule = std::make_shared<CssRule>();
    if (reader.Peek() == '@') {
      reader.Take();
      std::string keyword;
      while (!reader.AtEnd() && (std::isalnum(static_cast<unsigned char>(reader.Peek())) || reader.Peek() == '-')) {
        keyword += reader.Peek();
        reader.Take();
      }
      keyword = platform::ToLowerAscii(keyword);
      const std::string prelude = Collapse(reader.ReadUntil("{;"));
      if (reader.AtEnd()) {
        *wellFormed = false;
        break;
      }
      rule->prelude = prelude;
      if (reader.Peek() == ';') {
        reader.Take();
        if (keyword == "import") rule->type = CssRule::kImport;
        else if (keyword == "charset") rule->type = CssRule::kCharset;
        else if (keyword == "namespace") rule->type = CssRule::kNamespace;
        else {
          *wellFormed = false;
          continue;
        }
        if (prelude.empty()) {
          *wellFormed = false;
          continue;
        }
        out.push_back(std::move(rule));
        continue;
      }
      reader.Take();
      bool closed = false;
      const std::string block = reader.ReadBlock(&closed);
      if (keyword == "media") {
        rule->type = CssRule::kMedia;
        bool inner = true;
        rule->rules = ParseRules(block, &inner);
        for (auto& child : rule->rules) child->parent = rule;
      } else if (keyword == "font-face" || keyword == "page") {
        rule->type = keyword == "page" ? CssRule::kPage : CssRule::kFontFace;
        rule->declarations = ParseDeclarations(block);
      } else {
        *wellFormed = false;
        continue;
      }
      out.push_back(std::move(rule));
      continue;
    }
    if (reader.Peek() == '}') {
      reader.Take();
      *wellFormed = false;
      continue;
    }
    const std::string selector = Collapse(reader.ReadUntil("{"));
    if (reader.AtEnd()) {
      *wellFormed = false;
      break;
    }
    reader.Take();
    bool closed = false;
    const std::string block = reader.ReadBlock(&closed);
    if (selector.empty()) {
      *wellFormed = false;
      continue;
    }
    rule->prelude = selector;
    rule->declarations = ParseDeclarations(block);
    out.push_back(std::move(rule));
  }
  return out;
}

// ---- writing rules back as text ----

std::string DeclarationsText(const std::vector<CssDeclaration>& declarations) {
  std::string out;
  for (const CssDeclaration& d : declarations) {
    if (!out.empty()) out += ' ';
    out += d.name + ": " + d.value + (d.important ? " !important" : "") + ";";
  }
  return out;
}

std::string BlockText(const std::vector<CssDeclaration>& declarations) {
  const std::string inside = DeclarationsText(declarations);
  return inside.empty() ? "{ }" : "{ " + inside + " }";
}

std::string RuleText(const CssRule& rule) {
  switch (rule.type) {
    case CssRule::kStyle:
      return rule.prelude + " " + BlockText(rule.declarations);
    case CssRule::kPage:
      return "@page " + (rule.prelude.empty() ? std::string() : rule.prelude + " ") + BlockText(rule.declarations);
    case CssRule::kFontFace:
      return "@font-face " + BlockText(rule.declarations);
    case CssRule::kMedia: {
      std::string out = "@media " + rule.prelude + " {\n";
      for (const auto& child : rule.rules) out += "  " + RuleText(*child) + "\n";
      return out + "}";
    }
    case CssRule::kImport:
      return "@import " + rule.prelude + ";";
    case CssRule::kCharset:
      return "@charset " + rule.prelude + ";";
    default:
      return "@namespace " + rule.prelude + ";";
  }
}

std::string RulesText(const CssRules& rules) {
  std::string out;
  for (const auto& rule : rules) {
    if (!out.empty()) out += '\n';
    out += RuleText(*rule);
  }
  return out;
}

// The address an @import names: its url(...) or its string.
std::string ImportAddress(const std::string& prelude) {
  std::string_view p = prelude;
  if (p.size() > 4 && platform::ToLowerAscii(std::string(p.substr(0, 4))) == "url(") {
    const size_t close = p.find(')');
    p = p.substr(4, close == std::string_view::npos ? std::string_view::npos : close - 4);
  } else if (!p.empty() && (p[0] == '"' || p[0] == '\'')) {
    const size_t close = p.find(p[0], 1);
    return std::string(p.substr(1, close == std::string_view::npos ? std::string_view::npos : close - 1));
  } else {
    return std::string();
  }
  std::string inside = Trim(p);
  if (inside.size() >= 2 && (inside[0] == '"' || inside[0] == '\'') && inside.back() == inside[0]) {
    inside = inside.substr(1, inside.size() - 2);
  }
  return inside;
}

// The media an @import's prelude names after its address.
std::string ImportMedia(const std::string& prelude) {
  size_t end = 0;
  if (!prelude.empty() && (prelude[0] == '"' || prelude[0] == '\'')) {
    end = prelude.find(prelude[0], 1);
  } else {
    end = prelude.find(')');
  }
  return end == std::string::npos ? std::string() : Trim(std::string_view(prelude).substr(end + 1));
}

// The addresses of a linked sheet's text (url(...), @import strings) made absolute against the
// sheet's own, so that the text means the same written into the page.
std::string AbsoluteAddresses(const std::string& text, const std::string& base) {
  std::string out;
  size_t at = 0;
  auto absolute = [&](const std::string& address) {
    const std::string lower = platform::ToLowerAscii(address.substr(0, 5));
    return address.empty() || lower == "data:" || address[0] == '#' ? address : Combine(base, address);
  };
  while (at < text.size()) {
    if (text.compare(at, 2, "/*") == 0) {
      const size_t end = text.find("*/", at + 2);
      const size_t stop = end == std::string::npos ? text.size() : end + 2;
      out.append(text, at, stop - at);
      at = stop;
      continue;
    }
    const bool url = text.size() - at >= 4 && platform::ToLowerAscii(text.substr(at, 4)) == "url(";
    const bool import = text.size() - at >= 7 && platform::ToLowerAscii(text.substr(at, 7)) == "@import";
    if (url) {
      // A quoted address may hold a ')' of its own (a data: address's text).
      size_t open = at + 4;
      while (open < text.size() && IsSpace(text[open])) ++open;
      const bool quoted = open < text.size() && (text[open] == '"' || text[open] == '\'');
      const size_t endQuote = quoted ? text.find(text[open], open + 1) : open;
      const size_t close = endQuote == std::string::npos ? std::string::npos : text.find(')', endQuote);
      if (close == std::string::npos) break;
      // Written back in the quotes it had (none holds them), or none.
      const std::string quote = quoted ? std::string(1, text[open]) : std::string();
      const std::string inside = quoted ? text.substr(open + 1, endQuote - open - 1)
                                        : Trim(std::string_view(text).substr(open, close - open));
      out += "url(" + quote + absolute(inside) + quote + ")";
      at = close + 1;
      continue;
    }
    if (import) {
      out += "@import";
      at += 7;
      while (at < text.size() && IsSpace(text[at])) out += text[at++];
      if (at < text.size() && (text[at] == '"' || text[at] == '\'')) {
        const size_t close = text.find(text[at], at + 1);
        if (close == std::string::npos) break;
        const char quote = text[at];
        out += quote + absolute(text.substr(at + 1, close - at - 1)) + quote;
        at = close + 1;
      }
      continue;
    }
    out += text[at++];
  }
  if (at < text.size()) out.append(text, at, std::string::npos);
  return out;
}

// ---- the sheets of the page ----

bool RelHas(const DomNode* node, std::string_view word) {
  const std::string* rel = node->Attribute("rel");
  if (rel == nullptr) return false;
  const std::string words = platform::ToLowerAscii(*rel);
  size_t at = 0;
  while (at < words.size()) {
    while (at < words.size() && IsSpace(words[at])) ++at;
    size_t end = at;
    while (end < words.size() && !IsSpace(words[end])) ++end;
    if (end > at && std::string_view(words).substr(at, end - at) == word) return true;
    at = end;
  }
  return false;
}

bool IsLinkedSheet(const DomNode* node) { return node->tag == "link" && RelHas(node, "stylesheet"); }

bool IsSheetElement(const DomNode* node) {
  return node != nullptr && node->kind == DomNode::kElement && !node->svg &&
         (node->tag == "style" || IsLinkedSheet(node));
}

bool InDocument(const DomNode* node, const Document* doc) {
  const DomNode* top = node;
  while (top->parent != nullptr) top = top->parent;
  return top == const_cast<Document*>(doc)->Root();
}

std::string LinkAddress(Document* doc, const DomNode* node) {
  const std::string* href = node->Attribute("href");
  return href == nullptr ? std::string() : doc->CombineUrl(TrimWhitespace(*href));
}

// A sheet's switch: as script set it, else off for a link the markup marks disabled and for an
// alternative sheet (which waits for script to choose it).
bool Disabled(const DomNode* node) {
  if (node->sheet && node->sheet->disabled) return *node->sheet->disabled;
  return node->tag == "link" && (node->Attribute("disabled") != nullptr || RelHas(node, "alternate"));
}

void Detach(CssRules& rules) {
  for (auto& rule : rules) {
    rule->sheet.reset();
    rule->parent.reset();
  }
}

void Adopt(const std::shared_ptr<StyleSheetState>& state, CssRules& rules) {
  for (auto& rule : rules) {
    rule->sheet = state;
    Adopt(state, rule->rules);
  }
}

void ReadRules(const std::shared_ptr<StyleSheetState>& state, const std::string& text) {
  Detach(state->rules);
  bool wellFormed = true;
  state->rules = ParseRules(text, &wellFormed);
  Adopt(state, state->rules);
}

std::shared_ptr<StyleSheetState> StateOf(DomNode* node) {
  if (!node->sheet) {
    node->sheet = std::make_shared<StyleSheetState>();
    node->sheet->owner = node;
  }
  return node->sheet;
}

// Brings the rules up to the element: read again, and script's changes dropped, when its text
// or its address changed since (a browser makes a new sheet then).
void Sync(const std::shared_ptr<StyleSheetState>& state) {
  DomNode* node = state->owner;
  if (node == nullptr || node->owner == nullptr) return;
  Document* doc = node->owner;
  if (state->read && state->checkedIn == doc && state->checkedVersion == doc->TreeVersion()) return;
  state->checkedIn = doc;
  state->checkedVersion = doc->TreeVersion();
  if (node->tag == "style") {
    const std::string text = Document::InnerText(node);
    if (state->read && text == state->source) return;
    state->source = text;
  } else {
    const std::string address = LinkAddress(doc, node);
    if (state->read && address == state->address) return;
    state->address = address;
    std::string bytes;
    state->source.clear();
    if (!address.empty() && !AddressHasNul(address) && MayLoadResource(doc->Rights(), address, false) &&
        doc->FetchBytes(address, &bytes)) {
      state->source = DecodeContentBytes(bytes);
    }
  }
  state->read = true;
  state->changed = false;
  ReadRules(state, state->source);
}

// Script changed the sheet's rules: the layout takes them from now on.
void SheetChanged(const std::shared_ptr<StyleSheetState>& state) {
  if (!state) return;
  state->changed = true;
  if (state->owner != nullptr && state->owner->owner != nullptr) state->owner->owner->TreeChanged();
}

// A web page reads no rules of a sheet from another origin.
bool ReadRefused(Document* doc, const StyleSheetState& state) {
  if (state.owner == nullptr) return false;
  if (state.owner->tag != "link" || doc->Rights() != PageRights::kRemote) return false;
  return OriginOf(LinkAddress(doc, state.owner)) != doc->Origin();
}

HRESULT RaiseSecurityError(EXCEPINFO* error) { return RaiseDomException(error, "SECURITY_ERR", 18); }

// An index argument as script converts it: a number past what a list may hold is none of it.
double IndexArg(DISPPARAMS* params, UINT i, double missing) {
  if (NodeMemberArg(params, i) == nullptr) return missing;
  const double d = DomArgDouble(params, i);
  return d != d ? 0 : std::trunc(d);
}

void SetNumber(VARIANT* out, long value) {
  if (out == nullptr) return;
  out->vt = VT_I4;
  out->lVal = value;
}
void SetBoolean(VARIANT* out, bool value) {
  if (out == nullptr) return;
  out->vt = VT_BOOL;
  out->boolVal = value ? VARIANT_TRUE : VARIANT_FALSE;
}
void SetNull(VARIANT* out) {
  if (out != nullptr) out->vt = VT_NULL;
}

bool IsPut(WORD flags) { return (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0; }

// A style rule's text as insertRule and addRule take it: one rule whose selector the mode
// reads; null for anything else.
std::shared_ptr<CssRule> ParseOneRule(const std::string& text) {
  bool wellFormed = true;
  CssRules rules = ParseRules(text, &wellFormed);
  if (!wellFormed || rules.size() != 1) return nullptr;
  std::shared_ptr<CssRule> rule = rules.front();
  if (rule->type == CssRule::kStyle || rule->type == CssRule::kPage) {
    SelectorList selectors;
    std::string why;
    if (rule->type == CssRule::kStyle && !ParseSelectors(rule->prelude, &selectors, &why)) return nullptr;
  }
  return rule;
}

// ---- script objects ----

enum SheetObjectMember : DISPID {
  kListLength = 0x100, kListItem,
  kSheetType, kSheetHref, kSheetTitle, kSheetOwnerNode, kSheetParent, kSheetMedia, kSheetDisabled, kSheetCssRules,
  kSheetInsertRule, kSheetDeleteRule, kSheetAddRule, kSheetRemoveRule, kSheetCssText, kSheetOwnerRule,
  kRuleType, kRuleCssText, kRuleParentSheet, kRuleParentRule, kRuleSelectorText, kRuleStyle, kRuleMedia,
  kRuleCssRules, kRuleInsertRule, kRuleDeleteRule, kRuleHref, kRuleStyleSheet,
  kMediaText, kMediaAppend, kMediaDelete, kMediaToString,
};
// The ids the style properties of a rule's style get, by name.
constexpr DISPID kRulePropertyBase = 0x1000;

constexpr PageMember Method(const char16_t* name, DISPID id, uint8_t length) {
  return PageMember{name, PageMember::kMethod, id, length};
}
constexpr PageMember Property(const char16_t* name, DISPID id) { return PageMember{name, PageMember::kProperty, id}; }
constexpr PageMember ReadOnly(const char16_t* name, DISPID id) { return PageMember{name, PageMember::kReadOnly, id}; }
constexpr PageMember Constant(const char16_t* name, int value) {
  return PageMember{name, PageMember::kConstant, static_cast<DISPID>(value)};
}

const PageMember kListMembers[] = {ReadOnly(u"length", kListLength), Method(u"item", kListItem, 1)};
const PageMember kStyleSheetMembers[] = {
    ReadOnly(u"type", kSheetType),          ReadOnly(u"href", kSheetHref),
    ReadOnly(u"title", kSheetTitle),        ReadOnly(u"ownerNode", kSheetOwnerNode),
    ReadOnly(u"owningElement", kSheetOwnerNode), ReadOnly(u"parentStyleSheet", kSheetParent),
    ReadOnly(u"media", kSheetMedia),        Property(u"disabled", kSheetDisabled),
};
const PageMember kCssStyleSheetMembers[] = {
    ReadOnly(u"cssRules", kSheetCssRules),   ReadOnly(u"rules", kSheetCssRules),
    ReadOnly(u"ownerRule", kSheetOwnerRule), Method(u"insertRule", kSheetInsertRule, 2),
    Method(u"deleteRule", kSheetDeleteRule, 1), Method(u"addRule", kSheetAddRule, 3),
    Method(u"removeRule", kSheetRemoveRule, 1), Property(u"cssText", kSheetCssText),
};
const PageMember kCssRuleMembers[] = {
    Constant(u"STYLE_RULE", 1),       Constant(u"CHARSET_RULE", 2),  Constant(u"IMPORT_RULE", 3),
    Constant(u"MEDIA_RULE", 4),       Constant(u"FONT_FACE_RULE", 5), Constant(u"PAGE_RULE", 6),
    Constant(u"NAMESPACE_RULE", 10),  ReadOnly(u"type", kRuleType),  Property(u"cssText", kRuleCssText),
    ReadOnly(u"parentStyleSheet", kRuleParentSheet), ReadOnly(u"parentRule", kRuleParentRule),
};
const PageMember kCssStyleRuleMembers[] = {Property(u"selectorText", kRuleSelectorText), ReadOnly(u"style", kRuleStyle)};
const PageMember kCssMediaRuleMembers[] = {ReadOnly(u"media", kRuleMedia), ReadOnly(u"cssRules", kRuleCssRules),
                                           Method(u"insertRule", kRuleInsertRule, 2),
                                           Method(u"deleteRule", kRuleDeleteRule, 1)};
const PageMember kCssImportRuleMembers[] = {ReadOnly(u"href", kRuleHref), ReadOnly(u"media", kRuleMedia),
                                            ReadOnly(u"styleSheet", kRuleStyleSheet)};
const PageMember kCssFontFaceRuleMembers[] = {ReadOnly(u"style", kRuleStyle)};
const PageMember kCssPageRuleMembers[] = {Property(u"selectorText", kRuleSelectorText), ReadOnly(u"style", kRuleStyle)};
const PageMember kMediaListMembers[] = {Property(u"mediaText", kMediaText), ReadOnly(u"length", kListLength),
                                        Method(u"item", kListItem, 1), Method(u"appendMedium", kMediaAppend, 1),
                                        Method(u"deleteMedium", kMediaDelete, 1),
                                        Method(u"toString", kMediaToString, 0)};

const PageMember* MemberOf(const PageInterface* iface, DISPID id) {
  for (; iface != nullptr; iface = iface->parent) {
    for (size_t i = 0; i < iface->memberCount; ++i) {
      if (iface->members[i].id == id && iface->members[i].kind != PageMember::kConstant) return &iface->members[i];
    }
  }
  return nullptr;
}

// The common half of the objects here: they act while their page lives, and a method read as
// a property is left to the script bridge, which hands out a function that calls it.
class SheetPageObject : public PageObject {
 public:
  explicit SheetPageObject(std::shared_ptr<DocumentLink> link) : PageObject(1), link_(std::move(link)) {}
  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    Document* doc = link_->Here();
    if (doc == nullptr) return E_ACCESSDENIED;
    const PageMember* member = MemberOf(Interface(), id);
    if (member != nullptr && member->kind == PageMember::kMethod && (flags & DISPATCH_METHOD) == 0) {
      return DISP_E_MEMBERNOTFOUND;
    }
    if (member != nullptr && member->kind == PageMember::kReadOnly && IsPut(flags)) return S_OK;
    return Act(doc, id, flags, params, result, error);
  }

 protected:
  virtual HRESULT Act(Document* doc, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* error) = 0;
  std::shared_ptr<DocumentLink> link_;
};

IDispatch* SheetObjectOf(Document* doc, DomNode* node);
IDispatch* RuleObjectOf(Document* doc, const std::shared_ptr<CssRule>& rule);
IDispatch* RuleListOf(Document* doc, const std::shared_ptr<StyleSheetState>& state, const std::shared_ptr<CssRule>& rule);

// Hands out an object cached in `slot` (one reference), made by `make` when none lives.
template <class Make>
IDispatch* Cached(IDispatch*& slot, Make make) {
  if (slot == nullptr) {
    slot = make();
    return slot;
  }
  slot->AddRef();
  return slot;
}

// The rules a list holds: a sheet's (brought up to its element) or a media rule's.
CssRules* RulesOf(const std::shared_ptr<StyleSheetState>& state, const std::shared_ptr<CssRule>& rule) {
  if (rule) return &rule->rules;
  Sync(state);
  return &state->rules;
}

// insertRule on a sheet or a media rule.
HRESULT InsertRule(Document* doc, CssRules& rules, const std::shared_ptr<StyleSheetState>& state,
                   const std::shared_ptr<CssRule>& parent, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) {
  (void)doc;
  const double index = IndexArg(params, 1, 0);
  std::shared_ptr<CssRule> rule = ParseOneRule(DomArgText(params, 0));
  if (!rule) return RaiseDomException(error, "SYNTAX_ERR", 12);
  if (index < 0 || index > static_cast<double>(rules.size())) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
  // A media rule holds style rules only, and no statement goes after a sheet's style rules.
  if (parent && rule->type != CssRule::kStyle && rule->type != CssRule::kFontFace && rule->type != CssRule::kPage) {
    return RaiseDomException(error, "HIERARCHY_REQUEST_ERR", 3);
  }
  rule->parent = parent;
  CssRules one{rule};
  if (state) Adopt(state, one);
  rules.insert(rules.begin() + static_cast<long>(index), rule);
  SheetChanged(state);
  SetNumber(result, static_cast<long>(index));
  return S_OK;
}

HRESULT DeleteRule(CssRules& rules, const std::shared_ptr<StyleSheetState>& state, double index, EXCEPINFO* error) {
  if (index < 0 || index >= static_cast<double>(rules.size())) return RaiseDomException(error, "INDEX_SIZE_ERR", 1);
  CssRules gone{rules[static_cast<size_t>(index)]};
  Detach(gone);
  rules.erase(rules.begin() + static_cast<long>(index));
  SheetChanged(state);
  return S_OK;
}

// A list of media: a sheet's (its element's media attribute) or a media or import rule's.
class MediaListObject : public SheetPageObject {
 public:
  MediaListObject(std::shared_ptr<DocumentLink> link, std::shared_ptr<StyleSheetState> state,
                  std::shared_ptr<CssRule> rule)
      : SheetPageObject(std::move(link)), state_(std::move(state)), rule_(std::move(rule)) {}
  const PageInterface* Interface() override { return &kMediaListInterface; }
  HRESULT Item(uint32_t index, VARIANT* item) override {
    if (link_->Here() == nullptr) return E_ACCESSDENIED;
    const std::vector<std::string> media = Media();
    if (index >= media.size()) return S_FALSE;
    SetVariantText(item, media[index]);
    return S_OK;
  }
  HRESULT ItemCount(uint32_t* count) override {
    *count = link_->Here() == nullptr ? 0 : static_cast<uint32_t>(Media().size());
    return S_OK;
  }

 private:
  ~MediaListObject() override {
    IDispatch*& slot = rule_ ? rule_->media : state_->media;
    if (slot == this) slot = nullptr;
  }
  std::string Text() const {
    if (rule_) return rule_->type == CssRule::kImport ? ImportMedia(rule_->prelude) : rule_->prelude;
    if (state_->owner == nullptr) return std::string();
    const std::string* media = state_->owner->Attribute("media");
    return media != nullptr ? Collapse(*media) : std::string();
  }
  std::vector<std::string> Media() const {
    std::vector<std::string> out;
    const std::string text = Text();
    size_t at = 0;
    while (at <= text.size() && !text.empty()) {
      size_t comma = text.find(',', at);
      if (comma == std::string::npos) comma = text.size();
      const std::string one = Trim(std::string_view(text).substr(at, comma - at));
      if (!one.empty()) out.push_back(one);
      at = comma + 1;
    }
    return out;
  }
  void SetText(const std::string& text) {
    if (rule_) {
      // An import's media stay as its text says: its address is written with them.
      if (rule_->type != CssRule::kMedia) return;
      rule_->prelude = Collapse(text);
      SheetChanged(rule_->sheet.lock());
      return;
    }
    if (state_->owner != nullptr) state_->owner->SetAttribute("media", Collapse(text));
  }
  static std::string Join(const std::vector<std::string>& media) {
    std::string out;
    for (const std::string& m : media) out += (out.empty() ? "" : ", ") + m;
    return out;
  }
  HRESULT Act(Document*, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    switch (id) {
      case kMediaText:
        if (IsPut(flags)) {
          SetText(DomArgText(params, 0));
          return S_OK;
        }
        SetVariantText(result, Join(Media()));
        return S_OK;
      case kMediaToString:
        SetVariantText(result, Join(Media()));
        return S_OK;
      case kListLength:
        SetNumber(result, static_cast<long>(Media().size()));
        return S_OK;
      case kListItem: {
        const std::vector<std::string> media = Media();
        const double index = IndexArg(params, 0, 0);
        if (index < 0 || index >= static_cast<double>(media.size())) {
          SetNull(result);
        } else {
          SetVariantText(result, media[static_cast<size_t>(index)]);
        }
        return S_OK;
      }
      case kMediaAppend:
      case kMediaDelete: {
        const std::string medium = Collapse(DomArgText(params, 0));
        std::vector<std::string> media = Media();
        media.erase(std::remove(media.begin(), media.end(), medium), media.end());
        if (id == kMediaAppend && !medium.empty()) media.push_back(medium);
        SetText(Join(media));
        return S_OK;
      }
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  std::shared_ptr<StyleSheetState> state_;
  std::shared_ptr<CssRule> rule_;
};

// A rule's declarations as script reads and writes them (rule.style): by script name
// ("backgroundColor"), by style name through getPropertyValue and setProperty, and as a whole
// (cssText). A value the mode does not know leaves the declaration as it was.
class RuleStyleObject : public SheetPageObject {
 public:
  RuleStyleObject(std::shared_ptr<DocumentLink> link, std::shared_ptr<CssRule> rule)
      : SheetPageObject(std::move(link)), rule_(std::move(rule)) {}
  const PageInterface* Interface() override { return StyleInterface(true, false); }
  HRESULT GetDispID(BSTR name, DWORD grfdex, DISPID* id) override {
    if (SUCCEEDED(PageObject::GetDispID(name, grfdex, id))) return S_OK;
    const std::u16string n = name != nullptr ? std::u16string(name, SysStringLen(name)) : std::u16string();
    if (!StylePropertyKnown(n)) return DISP_E_UNKNOWNNAME;
    for (size_t i = 0; i < names_.size(); ++i) {
      if (platform::EqualsNoCase(names_[i], n)) {
        *id = kRulePropertyBase + static_cast<DISPID>(i);
        return S_OK;
      }
    }
    names_.push_back(n);
    *id = kRulePropertyBase + static_cast<DISPID>(names_.size() - 1);
    return S_OK;
  }

 private:
  ~RuleStyleObject() override {
    if (rule_->style == this) rule_->style = nullptr;
  }
  CssDeclaration* Find(const std::string& name) {
    for (CssDeclaration& d : rule_->declarations) {
      if (d.name == name) return &d;
    }
    return nullptr;
  }
  void Changed() { SheetChanged(rule_->sheet.lock()); }
  // Sets (or with an empty value takes away) one declaration; false when the mode does not
  // know the property or the value.
  bool Set(const std::string& name, const std::string& value, bool important) {
    const std::string v = Collapse(value);
    if (v.empty()) {
      const size_t before = rule_->declarations.size();
      rule_->declarations.erase(std::remove_if(rule_->declarations.begin(), rule_->declarations.end(),
                                               [&](const CssDeclaration& d) { return d.name == name; }),
                                rule_->declarations.end());
      if (rule_->declarations.size() != before) Changed();
      return true;
    }
    if (!StyleNameKnown(name) || !StyleValueKnown(name, v)) return false;
    if (CssDeclaration* d = Find(name)) {
      d->value = v;
      d->important = important;
    } else {
      rule_->declarations.push_back(CssDeclaration{name, v, important});
    }
    Changed();
    return true;
  }
  HRESULT Act(Document*, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    const bool put = IsPut(flags);
    switch (id) {
      case kCssText:
        if (put) {
          rule_->declarations = ParseDeclarations(DomArgText(params, 0));
          Changed();
          return S_OK;
        }
        SetVariantText(result, DeclarationsText(rule_->declarations));
        return S_OK;
      case kStyleLength:
        SetNumber(result, static_cast<long>(rule_->declarations.size()));
        return S_OK;
      case kGetPropertyValue: {
        const CssDeclaration* d = Find(platform::ToLowerAscii(Trim(DomArgText(params, 0))));
        SetVariantText(result, d != nullptr ? d->value : std::string());
        return S_OK;
      }
      case kGetPropertyPriority: {
        const CssDeclaration* d = Find(platform::ToLowerAscii(Trim(DomArgText(params, 0))));
        SetVariantText(result, d != nullptr && d->important ? "important" : "");
        return S_OK;
      }
      case kSetProperty:
        Set(platform::ToLowerAscii(Trim(DomArgText(params, 0))), DomArgText(params, 1),
            platform::ToLowerAscii(DomArgText(params, 2)) == "important");
        return S_OK;
      case kRemoveProperty: {
        const std::string name = platform::ToLowerAscii(Trim(DomArgText(params, 0)));
        const CssDeclaration* d = Find(name);
        SetVariantText(result, d != nullptr ? d->value : std::string());
        if (d != nullptr) Set(name, std::string(), false);
        return S_OK;
      }
      default:
        break;
    }
    if (id < kRulePropertyBase || id - kRulePropertyBase >= static_cast<DISPID>(names_.size())) {
      return DISP_E_MEMBERNOTFOUND;
    }
    const std::string name = StyleNameOf(names_[id - kRulePropertyBase]);
    if (put) {
      const CssDeclaration* d = Find(name);
      Set(name, DomArgText(params, 0), d != nullptr && d->important);
      return S_OK;
    }
    const CssDeclaration* d = Find(name);
    SetVariantText(result, d != nullptr ? d->value : std::string());
    return S_OK;
  }
  std::shared_ptr<CssRule> rule_;
  std::vector<std::u16string> names_;
};

// A live list of rules: a sheet's, or a media rule's.
class RuleListObject : public SheetPageObject {
 public:
  RuleListObject(std::shared_ptr<DocumentLink> link, std::shared_ptr<StyleSheetState> state,
                 std::shared_ptr<CssRule> rule)
      : SheetPageObject(std::move(link)), state_(std::move(state)), rule_(std::move(rule)) {}
  const PageInterface* Interface() override { return &kCssRuleListInterface; }
  HRESULT Item(uint32_t index, VARIANT* item) override {
    Document* doc = link_->Here();
    if (doc == nullptr) return E_ACCESSDENIED;
    CssRules& rules = *RulesOf(state_, rule_);
    if (index >= rules.size()) return S_FALSE;
    SetDispatch(item, RuleObjectOf(doc, rules[index]));
    return S_OK;
  }
  HRESULT ItemCount(uint32_t* count) override {
    *count = link_->Here() == nullptr ? 0 : static_cast<uint32_t>(RulesOf(state_, rule_)->size());
    return S_OK;
  }

 private:
  ~RuleListObject() override {
    IDispatch*& slot = rule_ ? rule_->list : state_->list;
    if (slot == this) slot = nullptr;
  }
  HRESULT Act(Document* doc, DISPID id, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    CssRules& rules = *RulesOf(state_, rule_);
    if (id == kListLength) {
      SetNumber(result, static_cast<long>(rules.size()));
      return S_OK;
    }
    if (id != kListItem) return DISP_E_MEMBERNOTFOUND;
    const double index = IndexArg(params, 0, 0);
    if (index < 0 || index >= static_cast<double>(rules.size())) {
      SetNull(result);
    } else {
      SetDispatch(result, RuleObjectOf(doc, rules[static_cast<size_t>(index)]));
    }
    return S_OK;
  }
  std::shared_ptr<StyleSheetState> state_;  // null for a media rule's
  std::shared_ptr<CssRule> rule_;
};

class RuleObject : public SheetPageObject {
 public:
  RuleObject(std::shared_ptr<DocumentLink> link, std::shared_ptr<CssRule> rule)
      : SheetPageObject(std::move(link)), rule_(std::move(rule)) {}
  const PageInterface* Interface() override {
    switch (rule_->type) {
      case CssRule::kStyle: return &kCssStyleRuleInterface;
      case CssRule::kMedia: return &kCssMediaRuleInterface;
      case CssRule::kImport: return &kCssImportRuleInterface;
      case CssRule::kFontFace: return &kCssFontFaceRuleInterface;
      case CssRule::kPage: return &kCssPageRuleInterface;
      default: return &kCssRuleInterface;
    }
  }

 private:
  ~RuleObject() override {
    if (rule_->object == this) rule_->object = nullptr;
  }
  HRESULT Act(Document* doc, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) override {
    const std::shared_ptr<StyleSheetState> sheet = rule_->sheet.lock();
    switch (id) {
      case kRuleType:
        SetNumber(result, rule_->type);
        return S_OK;
      case kRuleCssText:
        // A rule's text is written through its parts; the whole is read only, as browsers have it.
        if (!IsPut(flags)) SetVariantText(result, RuleText(*rule_));
        return S_OK;
      case kRuleParentSheet:
        SetDispatch(result, sheet && sheet->owner != nullptr ? SheetObjectOf(doc, sheet->owner) : nullptr);
        return S_OK;
      case kRuleParentRule: {
        const std::shared_ptr<CssRule> parent = rule_->parent.lock();
        SetDispatch(result, parent ? RuleObjectOf(doc, parent) : nullptr);
        return S_OK;
      }
      case kRuleSelectorText: {
        if (!IsPut(flags)) {
          SetVariantText(result, rule_->prelude);
          return S_OK;
        }
        // A selector the mode cannot read leaves the rule as it was.
        const std::string selector = Collapse(DomArgText(params, 0));
        SelectorList selectors;
        std::string why;
        if (selector.empty() || (rule_->type == CssRule::kStyle && !ParseSelectors(selector, &selectors, &why))) {
          return S_OK;
        }
        rule_->prelude = selector;
        SheetChanged(sheet);
        return S_OK;
      }
      case kRuleStyle:
        SetDispatch(result, Cached(rule_->style, [&] { return new RuleStyleObject(link_, rule_); }));
        return S_OK;
      case kRuleMedia:
        SetDispatch(result, Cached(rule_->media, [&] { return new MediaListObject(link_, nullptr, rule_); }));
        return S_OK;
      case kRuleCssRules:
        SetDispatch(result, RuleListOf(doc, nullptr, rule_));
        return S_OK;
      case kRuleInsertRule:
        return InsertRule(doc, rule_->rules, sheet, rule_, params, result, error);
      case kRuleDeleteRule:
        return DeleteRule(rule_->rules, sheet, IndexArg(params, 0, -1), error);
      case kRuleHref:
        SetVariantText(result, ImportAddress(rule_->prelude));
        return S_OK;
      case kRuleStyleSheet:
        SetNull(result);
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }
  std::shared_ptr<CssRule> rule_;
};

class SheetObject : public SheetPageObject {
 public:
  SheetObject(std::shared_ptr<DocumentLink> link, std::shared_ptr<StyleSheetState> state)
      : SheetPageObject(std::move(link)), state_(std::move(state)) {}
  const PageInterface* Interface() override { return &kCssStyleSheetInterface; }

 private:
  ~SheetObject() override {
    if (state_->object == this) state_->object = nullptr;
  }
  HRESULT Act(Document* doc, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO* error) override {
    DomNode* node = state_->owner;
    if (node == nullptr) return E_ACCESSDENIED;
    const bool put = IsPut(flags);
    switch (id) {
      case kSheetType:
        SetVariantText(result, "text/css");
        return S_OK;
      case kSheetHref:
        if (node->tag == "link") {
          SetVariantText(result, LinkAddress(doc, node));
        } else {
          SetNull(result);
        }
        return S_OK;
      case kSheetTitle: {
        const std::string* title = node->Attribute("title");
        if (title != nullptr) {
          SetVariantText(result, *title);
        } else {
          SetNull(result);
        }
        return S_OK;
      }
      case kSheetOwnerNode:
        SetDispatch(result, (node->owner != nullptr ? node->owner : doc)->ElementObject(node));
        return S_OK;
      case kSheetParent:
      case kSheetOwnerRule:
        SetNull(result);
        return S_OK;
      case kSheetMedia:
        SetDispatch(result, Cached(state_->media, [&] { return new MediaListObject(link_, state_, nullptr); }));
        return S_OK;
      case kSheetDisabled:
        if (put) {
          SetSheetDisabled(node, NodeMemberArgTrue(params, 0));
          return S_OK;
        }
        SetBoolean(result, Disabled(node));
        return S_OK;
      default:
        break;
    }
    // What follows reads or changes the rules, which a web page may not do for another origin's.
    if (ReadRefused(doc, *state_)) return RaiseSecurityError(error);
    CssRules& rules = *RulesOf(state_, nullptr);
    switch (id) {
      case kSheetCssRules:
        SetDispatch(result, RuleListOf(doc, state_, nullptr));
        return S_OK;
      case kSheetInsertRule:
        return InsertRule(doc, rules, state_, nullptr, params, result, error);
      case kSheetDeleteRule:
        // The index is no optional argument here, as it is to the mode's removeRule.
        return DeleteRule(rules, state_, IndexArg(params, 0, -1), error);
      case kSheetAddRule: {
        // The mode's form: a selector and its declarations, at the end unless an index within
        // the list is given; it answers -1.
        const std::string selector = Collapse(DomArgText(params, 0));
        const std::string declarations = DomArgText(params, 1);
        if (selector.empty() || selector.find_first_of("{}") != std::string::npos ||
            declarations.find_first_of("{}") != std::string::npos) {
          return RaiseDomException(error, "SYNTAX_ERR", 12);
        }
        double index = IndexArg(params, 2, -1);
        if (index < 0 || index > static_cast<double>(rules.size())) index = static_cast<double>(rules.size());
        std::shared_ptr<CssRule> rule = ParseOneRule(selector + " { " + declarations + " }");
        if (!rule || rule->type != CssRule::kStyle) return RaiseDomException(error, "SYNTAX_ERR", 12);
        CssRules one{rule};
        Adopt(state_, one);
        rules.insert(rules.begin() + static_cast<long>(index), rule);
        SheetChanged(state_);
        SetNumber(result, -1);
        return S_OK;
      }
      case kSheetRemoveRule:
        return DeleteRule(rules, state_, IndexArg(params, 0, 0), error);
      case kSheetCssText:
        if (put) {
          ReadRules(state_, DomArgText(params, 0));
          SheetChanged(state_);
          return S_OK;
        }
        SetVariantText(result, RulesText(rules));
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 public:
  // Switches the element's sheet off or on; an alternative sheet switched on is read now, so
  // that the layout can take its text.
  static void SetSheetDisabled(DomNode* node, bool disabled) {
    std::shared_ptr<StyleSheetState> state = StateOf(node);
    const bool was = Disabled(node);
    state->disabled = disabled;
    if (was == disabled) return;
    if (!disabled && node->tag == "link") Sync(state);
    if (node->owner != nullptr) node->owner->TreeChanged();
  }

 private:
  std::shared_ptr<StyleSheetState> state_;
};

// The document's sheets, in the order of their elements.
class SheetListObject : public SheetPageObject {
 public:
  explicit SheetListObject(std::shared_ptr<DocumentLink> link) : SheetPageObject(std::move(link)) {}
  const PageInterface* Interface() override { return &kStyleSheetListInterface; }
  HRESULT Item(uint32_t index, VARIANT* item) override {
    Document* doc = link_->Here();
    if (doc == nullptr) return E_ACCESSDENIED;
    const std::vector<DomNode*> sheets = Sheets(doc);
    if (index >= sheets.size()) return S_FALSE;
    SetDispatch(item, SheetObjectOf(doc, sheets[index]));
    return S_OK;
  }
  HRESULT ItemCount(uint32_t* count) override {
    Document* doc = link_->Here();
    *count = doc == nullptr ? 0 : static_cast<uint32_t>(Sheets(doc).size());
    return S_OK;
  }
  static std::vector<DomNode*> Sheets(Document* doc) { return ElementsUnder(doc->Root(), IsSheetElement); }

 private:
  HRESULT Act(Document* doc, DISPID id, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*) override {
    const std::vector<DomNode*> sheets = Sheets(doc);
    if (id == kListLength) {
      SetNumber(result, static_cast<long>(sheets.size()));
      return S_OK;
    }
    if (id != kListItem) return DISP_E_MEMBERNOTFOUND;
    const double index = IndexArg(params, 0, 0);
    if (index < 0 || index >= static_cast<double>(sheets.size())) {
      SetNull(result);
    } else {
      SetDispatch(result, SheetObjectOf(doc, sheets[static_cast<size_t>(index)]));
    }
    return S_OK;
  }
};

IDispatch* SheetObjectOf(Document* doc, DomNode* node) {
  std::shared_ptr<StyleSheetState> state = StateOf(node);
  return Cached(state->object, [&] { return new SheetObject(doc->Link(), state); });
}

IDispatch* RuleObjectOf(Document* doc, const std::shared_ptr<CssRule>& rule) {
  return Cached(rule->object, [&] { return new RuleObject(doc->Link(), rule); });
}

IDispatch* RuleListOf(Document* doc, const std::shared_ptr<StyleSheetState>& state,
                      const std::shared_ptr<CssRule>& rule) {
  IDispatch*& slot = rule ? rule->list : state->list;
  return Cached(slot, [&] { return new RuleListObject(doc->Link(), state, rule); });
}

// document.createStyleSheet(href, index): a <style> element, or a <link> to `href`, in the
// head, whose sheet is the index-th of the document's (the last without one).
IDispatch* CreateStyleSheet(Document* doc, const std::string& href, double index) {
  const std::vector<DomNode*> sheets = SheetListObject::Sheets(doc);
  DomNode* parent = nullptr;
  DomNode* before = nullptr;
  if (index >= 0 && index < static_cast<double>(sheets.size())) {
    before = sheets[static_cast<size_t>(index)];
    parent = before->parent;
  } else {
    const std::vector<DomNode*> heads = doc->GetElementsByTagName("head");
    parent = !heads.empty() ? heads.front() : nullptr;
    if (parent == nullptr) {
      for (DomNode* c : doc->Root()->children) {
        if (parent == nullptr && c->kind == DomNode::kElement) parent = c;
      }
    }
  }
  if (parent == nullptr) return nullptr;
  DomNode* element = doc->CreateElement(href.empty() ? "style" : "link");
  if (href.empty()) {
    element->SetAttribute("type", "text/css");
  } else {
    element->SetAttribute("rel", "stylesheet");
    element->SetAttribute("type", "text/css");
    element->SetAttribute("href", href);
  }
  auto& kids = parent->children;
  kids.insert(before != nullptr ? std::find(kids.begin(), kids.end(), before) : kids.end(), element);
  element->parent = parent;
  doc->TreeChanged();
  return SheetObjectOf(doc, element);
}

}  // namespace

// ---- the interfaces ----

const PageInterface kStyleSheetListInterface = {"StyleSheetList", nullptr, kListMembers, std::size(kListMembers),
                                                kPageIndexed};
const PageInterface kStyleSheetInterface = {"StyleSheet", nullptr, kStyleSheetMembers, std::size(kStyleSheetMembers)};
const PageInterface kCssStyleSheetInterface = {"CSSStyleSheet", &kStyleSheetInterface, kCssStyleSheetMembers,
                                               std::size(kCssStyleSheetMembers)};
const PageInterface kCssRuleListInterface = {"CSSRuleList", nullptr, kListMembers, std::size(kListMembers),
                                             kPageIndexed};
const PageInterface kCssRuleInterface = {"CSSRule", nullptr, kCssRuleMembers, std::size(kCssRuleMembers)};
const PageInterface kCssStyleRuleInterface = {"CSSStyleRule", &kCssRuleInterface, kCssStyleRuleMembers,
                                              std::size(kCssStyleRuleMembers)};
const PageInterface kCssMediaRuleInterface = {"CSSMediaRule", &kCssRuleInterface, kCssMediaRuleMembers,
                                              std::size(kCssMediaRuleMembers)};
const PageInterface kCssImportRuleInterface = {"CSSImportRule", &kCssRuleInterface, kCssImportRuleMembers,
                                               std::size(kCssImportRuleMembers)};
const PageInterface kCssFontFaceRuleInterface = {"CSSFontFaceRule", &kCssRuleInterface, kCssFontFaceRuleMembers,
                                                 std::size(kCssFontFaceRuleMembers)};
const PageInterface kCssPageRuleInterface = {"CSSPageRule", &kCssRuleInterface, kCssPageRuleMembers,
                                             std::size(kCssPageRuleMembers)};
const PageInterface kMediaListInterface = {"MediaList", nullptr, kMediaListMembers, std::size(kMediaListMembers),
                                           kPageIndexed};

void SheetElementGone(StyleSheetState* sheet) { sheet->owner = nullptr; }

// ---- the members of the document and the elements ----

HRESULT InvokeSheetMember(Document* doc, DomNode* node, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                          EXCEPINFO* error) {
  (void)error;
  if (result != nullptr) VariantInit(result);
  const bool put = IsPut(flags);
  switch (id) {
    case kStyleSheets:
      if (!put) SetDispatch(result, new SheetListObject(doc->Link()));
      return S_OK;
    case kCreateStyleSheet: {
      const double index = IndexArg(params, 1, -1);
      SetDispatch(result, CreateStyleSheet(doc, TrimWhitespace(DomArgText(params, 0)), index));
      return S_OK;
    }
    case kElementSheet:
    case kElementStyleSheet: {
      if (put) return S_OK;
      // The mode's styleSheet of a <style> is there before the element is in the document, so
      // that a page may fill it first.
      const bool early = id == kElementStyleSheet && node->tag == "style";
      if (!IsSheetElement(node) || (!early && !InDocument(node, doc))) {
        SetNull(result);
        return S_OK;
      }
      SetDispatch(result, SheetObjectOf(doc, node));
      return S_OK;
    }
    case kElementSheetDisabled:
      if (put) {
        SheetObject::SetSheetDisabled(node, NodeMemberArgTrue(params, 0));
        return S_OK;
      }
      SetBoolean(result, Disabled(node));
      return S_OK;
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

namespace {

// The properties a drawing's elements take from style text (as the drawing library reads them).
bool DrawingProperty(const std::string& name) {
  static const char* const kNames[] = {
      "fill", "fill-opacity", "fill-rule", "stroke", "stroke-width", "stroke-opacity", "stroke-dasharray",
      "stroke-dashoffset", "stroke-linecap", "stroke-linejoin", "stroke-miterlimit", "opacity", "visibility",
      "display", "color", "font", "font-family", "font-size", "font-style", "font-weight", "font-variant",
      "font-stretch", "text-anchor", "dominant-baseline", "text-decoration", "letter-spacing", "word-spacing",
      "stop-color", "stop-opacity", "marker", "marker-start", "marker-mid", "marker-end", "clip-path",
      "clip-rule", "mask", "shape-rendering", "text-rendering", "paint-order"};
  return std::any_of(std::begin(kNames), std::end(kNames), [&](const char* n) { return name == n; });
}

// Whether a value names only the drawing's own elements or data, as drawings may (a url() of a
// file or of the network is left out: drawings reach no files).
bool DrawingValue(const std::string& value) {
  for (size_t at = value.find("url("); at != std::string::npos; at = value.find("url(", at + 4)) {
    size_t i = at + 4;
    while (i < value.size() && (IsSpace(value[i]) || value[i] == '"' || value[i] == '\'')) ++i;
    if (i >= value.size() || value[i] != '#') return false;
  }
  return value.find_first_of("<>") == std::string::npos;
}

// Media the screen is: none named, all, or screen.
bool ForScreen(const std::string& media) {
  const std::string m = platform::ToLowerAscii(Trim(media));
  return m.empty() || m == "all" || m == "screen";
}

// A selector's weight in the cascade: ids, then classes, attributes and pseudo-classes, then
// element names.
int Specificity(const ComplexSelector& selector) {
  int ids = 0, classes = 0, names = 0;
  std::function<void(const SimpleSelector&)> simple = [&](const SimpleSelector& s) {
    if (s.kind == SimpleSelector::kId) ++ids;
    else if (s.kind == SimpleSelector::kNegation) for (const SimpleSelector& inner : s.inner) simple(inner);
    else ++classes;
  };
  for (const CompoundSelector& compound : selector) {
    if (!compound.tag.empty() && compound.tag != "*") ++names;
    for (const SimpleSelector& s : compound.simple) simple(s);
  }
  return std::min(ids, 99) * 10000 + std::min(classes, 99) * 100 + std::min(names, 99);
}

}  // namespace

DrawingStyles::DrawingStyles(Document* doc) {
  if (doc == nullptr || doc->Root() == nullptr) return;
  std::function<void(const CssRules&)> take = [&](const CssRules& rules) {
    for (const std::shared_ptr<CssRule>& rule : rules) {
      if (rule->type == CssRule::kMedia) {
        if (ForScreen(rule->prelude)) take(rule->rules);
        continue;
      }
      if (rule->type != CssRule::kStyle) continue;
      std::string normal, important;
      for (const CssDeclaration& d : rule->declarations) {
        if (!DrawingProperty(d.name) || !DrawingValue(d.value)) continue;
        (d.important ? important : normal) += d.name + ": " + d.value + "; ";
      }
      if (normal.empty() && important.empty()) continue;
      SelectorList list;
      std::string error;
      if (!ParseSelectors(rule->prelude, &list, &error)) continue;
      for (ComplexSelector& selector : list.selectors) {
        Entry entry;
        entry.specificity = Specificity(selector);
        entry.selector.selectors.push_back(std::move(selector));
        entry.normal = normal;
        entry.important = important;
        entries_.push_back(std::move(entry));
      }
    }
  };
  std::function<void(DomNode*)> walk = [&](DomNode* node) {
    for (DomNode* child : node->children) {
      if (child->kind != DomNode::kElement) continue;
      if (IsSheetElement(child) && !Disabled(child)) {
        const std::string* media = child->Attribute("media");
        if (media == nullptr || ForScreen(*media)) {
          const std::shared_ptr<StyleSheetState> state = StateOf(child);
          Sync(state);
          take(state->rules);
        }
      }
      walk(child);
    }
  };
  walk(doc->Root());
  std::stable_sort(entries_.begin(), entries_.end(),
                   [](const Entry& a, const Entry& b) { return a.specificity < b.specificity; });
}

void DrawingStyles::For(const DomNode* element, std::string* normal, std::string* important) const {
  for (const Entry& entry : entries_) {
    if (!SelectorMatches(entry.selector, element)) continue;
    *normal += entry.normal;
    *important += entry.important;
  }
}

SheetForLayout SheetLayoutOf(const DomNode* node, std::string* text, std::string* media) {
  if (!IsSheetElement(node)) return SheetForLayout::kAsWritten;
  if (Disabled(node)) return SheetForLayout::kLeftOut;
  const std::shared_ptr<StyleSheetState>& state = node->sheet;
  if (!state || !state->read) return SheetForLayout::kAsWritten;
  const std::string* m = node->Attribute("media");
  *media = m != nullptr ? *m : std::string();
  if (node->tag == "style") {
    if (!state->changed || Document::InnerText(node) != state->source) return SheetForLayout::kAsWritten;
    *text = RulesText(state->rules);
    return SheetForLayout::kOwnText;
  }
  // A linked sheet: as script changed it, or an alternative one script switched on (which the
  // layout would not apply as it is written).
  if (state->address != LinkAddress(node->owner, node)) return SheetForLayout::kAsWritten;
  if (!state->changed && !RelHas(node, "alternate")) return SheetForLayout::kAsWritten;
  *text = AbsoluteAddresses(state->changed ? RulesText(state->rules) : state->source, state->address);
  return SheetForLayout::kOwnText;
}

}  // namespace platform::html
