// Parsing and matching of selectors (see selectors.h). The parser takes the text byte by byte
// with an explicit end, so any bytes are safe; a selector is matched from its last compound
// backwards, through its combinators. Names of elements, attributes and pseudo-classes
// compare without case, class names, ids and attribute values with case.
#include "platform/html/document/selectors.h"

#include <cstdlib>
#include <set>
#include <utility>

#include "platform/html/document/dom.h"
#include "platform/text.h"

namespace platform::html {

namespace {

// Bytes from 0x80 up count as letters, so a UTF-8 name passes through byte by byte without being
// decoded.
bool IsNameStart(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c >= 0x80; }
bool IsNameChar(unsigned char c) { return IsNameStart(c) || (c >= '0' && c <= '9') || c == '-'; }
bool IsSpace(unsigned char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool IsHex(unsigned char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Nesting of :not() is refused after one level (as the selector grammar allows), so a hostile
// text cannot recurse deeply.
class Parser {
 public:
  // The text is not copied and must outlive the parser. p_ only moves forward, and the first
  // method to fail ends the whole parse, each caller passing false on.
  explicit Parser(std::string_view text) : t_(text) {}

  // Every pass has to read a selector, so empty text and a trailing comma, as in "a,", both fail.
  // On failure `out` may already hold the earlier selectors; ParseSelectors clears them.
  bool Group(SelectorList* out) {
    SkipSpace();
    for (;;) {
      ComplexSelector complex;
      if (!Complex(&complex)) return false;
      out->selectors.push_back(std::move(complex));
      SkipSpace();
      if (AtEnd()) return true;
      if (Peek() != ',') return Fail("unexpected character in selector");
      ++p_;
      SkipSpace();
    }
  }

  const std::string& Error() const { return error_; }

 private:
  bool AtEnd() const { return p_ >= t_.size(); }
  // Gives 0 past the end, so a comparison with a real character simply fails there. A NUL byte in
  // the text gives 0 too, which is why loops ask AtEnd().
  unsigned char Peek(size_t ahead = 0) const { return p_ + ahead < t_.size() ? static_cast<unsigned char>(t_[p_ + ahead]) : 0; }
  // The first message stands. In "[a=1]" the "name expected" from Ident is kept, and the later
  // "attribute value expected" is dropped.
  bool Fail(const char* why) {
    if (error_.empty()) error_ = why;
    return false;
  }
  // The answer tells whether there was any space, which Complex needs because space can itself be
  // a combinator.
  bool SkipSpace() {
    size_t start = p_;
    while (!AtEnd() && IsSpace(Peek())) ++p_;
    return p_ != start;
  }

  // A backslash escape: up to six hex digits (and one space after them) or the next
  // character as it is.
  bool Escape(std::string* out) {
    ++p_;  // the backslash
    if (AtEnd()) return Fail("escape at the end of the selector");
    if (IsHex(Peek())) {
      uint32_t code = 0;
      int digits = 0;
      // In "\31 a" the digits give 0x31, the space after them is consumed, and the name goes on
      // with "a", making "1a". Six digits give at most 0xFFFFFF, so `code` cannot overflow.
      while (digits < 6 && !AtEnd() && IsHex(Peek())) {
        unsigned char c = Peek();
        // Setting bit 0x20 turns a capital into a small letter: 'B' becomes 'b', which is 11.
        code = code * 16 + static_cast<uint32_t>(c <= '9' ? c - '0' : (c | 0x20) - 'a' + 10);
        ++p_;
        ++digits;
      }
      if (!AtEnd() && IsSpace(Peek())) ++p_;
      // Zero, surrogates and values beyond Unicode become U+FFFD, so only valid code points reach
      // AppendUtf8.
      if (code == 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) code = 0xFFFD;
      platform::AppendUtf8(*out, code);
      return true;
    }
    if (Peek() == '\n' || Peek() == '\r' || Peek() == '\f') return Fail("line break escaped in a name");
    // Of a multi-byte character only the first byte is taken here; Ident then accepts the others
    // as name characters.
    out->push_back(static_cast<char>(Peek()));
    ++p_;
    return true;
  }

  // Reads a name and stops, without error, at the first character that cannot belong to it. One
  // leading hyphen is allowed when a letter or escape follows: "-a" is a name, "-1" and "--a" are
  // not.
  bool Ident(std::string* out) {
    out->clear();
    if (Peek() == '-') {
      out->push_back('-');
      ++p_;
    }
    if (AtEnd() || !(IsNameStart(Peek()) || Peek() == '\\')) return Fail("name expected");
    while (!AtEnd()) {
      unsigned char c = Peek();
      if (c == '\\') {
        if (!Escape(out)) return false;
      } else if (IsNameChar(c)) {
        out->push_back(static_cast<char>(c));
        ++p_;
      } else {
        break;
      }
    }
    return true;
  }

  // Called with the opening quote at p_. Only the same quote closes the string, so the other kind
  // may stand inside.
  bool String(std::string* out) {
    unsigned char quote = Peek();
    ++p_;
    out->clear();
    while (!AtEnd()) {
      unsigned char c = Peek();
      if (c == quote) {
        ++p_;
        return true;
      }
      if (c == '\n' || c == '\r' || c == '\f') return Fail("line break inside a string");
      if (c == '\\') {
        if (Peek(1) == '\n') {  // an escaped line break continues the string
          p_ += 2;
          continue;
        }
        if (!Escape(out)) return false;
        continue;
      }
      out->push_back(static_cast<char>(c));
      ++p_;
    }
    return Fail("string not closed");
  }

  // Each combinator is stored with the compound on its right: "ul > li a" becomes ul, li with '>',
  // a with ' '. The first compound's combinator is never read when matching.
  bool Complex(ComplexSelector* out) {
    CompoundSelector first;
    if (!Compound(&first, 0)) return false;
    out->push_back(std::move(first));
    for (;;) {
      // Space is a combinator only if nothing else follows: in "a > b" the '>' wins, and the space
      // at the end of "a " or before a comma means nothing.
      bool space = SkipSpace();
      if (AtEnd() || Peek() == ',') return true;
      char combinator = ' ';
      if (Peek() == '>' || Peek() == '+' || Peek() == '~') {
        combinator = static_cast<char>(Peek());
        ++p_;
        SkipSpace();
      } else if (!space) {
        // Two compounds touch without a combinator, as in "a*" or "[x]b".
        return Fail("unexpected character in selector");
      }
      if (out->back().pseudoElement) return Fail("a pseudo-element ends its selector");
      CompoundSelector next;
      if (!Compound(&next, 0)) return false;
      next.combinator = combinator;
      out->push_back(std::move(next));
    }
  }

  // `depth` 1 inside :not(), where only one simple selector may stand.
  bool Compound(CompoundSelector* out, int depth) {
    // Notes that something was read. "*" sets it but leaves the tag empty, which CompoundMatches
    // takes as any element.
    bool any = false;
    if (Peek() == '*') {
      ++p_;
      any = true;
    } else if (IsNameStart(Peek()) || Peek() == '\\' || (Peek() == '-' && (IsNameStart(Peek(1)) || Peek(1) == '\\'))) {
      if (!Ident(&out->tag)) return false;
      // Matching compares tags with ==, so the case is settled here once.
      out->tag = platform::ToLowerAscii(out->tag);
      any = true;
    }
    for (;;) {
      if (AtEnd()) break;
      unsigned char c = Peek();
      SimpleSelector simple;
      if (c == '#') {
        ++p_;
        simple.kind = SimpleSelector::kId;
        // An id may start with a digit ("#1a" is no identifier, but "#\31 a" is): names only.
        if (!Ident(&simple.name)) return false;
      } else if (c == '.') {
        ++p_;
        simple.kind = SimpleSelector::kClass;
        if (!Ident(&simple.name)) return false;
      } else if (c == '[') {
        if (!Attribute(&simple)) return false;
      } else if (c == ':') {
        ++p_;
        bool doubled = Peek() == ':';
        if (doubled) ++p_;
        std::string name;
        if (!Ident(&name)) return false;
        name = platform::ToLowerAscii(name);
        // These four names are accepted with one colon or two; "selection" needs two, and any
        // other name after two colons is an error.
        if (doubled || name == "before" || name == "after" || name == "first-line" || name == "first-letter") {
          if (depth > 0) return Fail("a pseudo-element cannot be negated");
          if (!doubled || name == "before" || name == "after" || name == "first-line" || name == "first-letter" ||
              name == "selection") {
            // Only the flag is kept, not the name. CompoundMatches refuses a compound that has it,
            // so "p::before" parses but matches no element.
            out->pseudoElement = true;
            any = true;
            // A combinator is let through here so that Complex can refuse what follows it with its
            // own check.
            if (depth == 0 && !AtEnd() && !IsSpace(Peek()) && Peek() != ',' && Peek() != '>' && Peek() != '+' &&
                Peek() != '~') {
              return Fail("a pseudo-element ends its selector");
            }
            return true;
          }
          return Fail("unknown pseudo-element");
        }
        if (!Pseudo(name, &simple, depth)) return false;
      } else {
        break;
      }
      out->simple.push_back(std::move(simple));
      any = true;
      // One simple selector is read inside :not(), also after a tag name. In ":not(.a.b)" the
      // second dot is left where Pseudo expects the parenthesis, so it fails.
      if (depth > 0) break;
    }
    if (!any) return Fail(AtEnd() ? "selector expected" : "unexpected character in selector");
    return true;
  }

  // Called with '[' at p_. For "[href]" no operator is set, and SimpleMatches then asks only
  // whether the attribute is there.
  bool Attribute(SimpleSelector* out) {
    ++p_;  // '['
    out->kind = SimpleSelector::kAttribute;
    SkipSpace();
    if (!Ident(&out->name)) return false;
    out->name = platform::ToLowerAscii(out->name);
    SkipSpace();
    if (Peek() == ']') {
      ++p_;
      return true;
    }
    unsigned char c = Peek();
    if (c == '=') {
      out->op = '=';
      ++p_;
    } else if ((c == '~' || c == '|' || c == '^' || c == '$' || c == '*') && Peek(1) == '=') {
      out->op = static_cast<char>(c);
      p_ += 2;
    } else {
      return Fail("attribute operator expected");
    }
    SkipSpace();
    // An unquoted value must be a name, so "[a=b]" works while a value that starts with a digit
    // needs quotes, as in "[a='1']".
    if (Peek() == '"' || Peek() == '\'') {
      if (!String(&out->value)) return false;
    } else if (!Ident(&out->value)) {
      return Fail("attribute value expected");
    }
    SkipSpace();
    if (Peek() != ']') return Fail("']' expected");
    ++p_;
    return true;
  }

  // an+b, "odd", "even", or a whole number.
  bool NthArgument(const std::string& text, int* a, int* b) {
    // Spaces go and letters become small, so " 2N + 1 " is read as "2n+1".
    std::string s;
    for (char c : text) if (!IsSpace(static_cast<unsigned char>(c))) s.push_back(platform::AsciiLower(c));
    if (s == "odd") { *a = 2; *b = 1; return true; }
    if (s == "even") { *a = 2; *b = 0; return true; }
    auto number = [](const std::string& digits, int* value) {
      // Six digits at most keep the value well inside an int, here and in the subtraction in
      // NthMatches.
      if (digits.empty() || digits.size() > 6) return false;
      for (char c : digits) if (c < '0' || c > '9') return false;
      *value = std::atoi(digits.c_str());
      return true;
    };
    size_t n = s.find('n');
    // A plain number is the case a = 0, which matches that one position only.
    if (n == std::string::npos) {
      bool negative = !s.empty() && s[0] == '-';
      std::string digits = !s.empty() && (s[0] == '-' || s[0] == '+') ? s.substr(1) : s;
      if (!number(digits, b)) return false;
      if (negative) *b = -*b;
      *a = 0;
      return true;
    }
    // Split at the 'n': "-n+3" gives the head "-" and the tail "+3", so a is -1 and b is 3, which
    // selects the first three.
    std::string head = s.substr(0, n), tail = s.substr(n + 1);
    if (head.empty() || head == "+") *a = 1;
    else if (head == "-") *a = -1;
    else {
      bool negative = head[0] == '-';
      std::string digits = head[0] == '-' || head[0] == '+' ? head.substr(1) : head;
      if (!number(digits, a)) return false;
      if (negative) *a = -*a;
    }
    *b = 0;
    if (tail.empty()) return true;
    // The second number needs its sign: "2n1" is refused, and so is "2n+", whose digits are empty.
    if (tail[0] != '+' && tail[0] != '-') return false;
    if (!number(tail.substr(1), b)) return false;
    if (tail[0] == '-') *b = -*b;
    return true;
  }

  bool Pseudo(const std::string& name, SimpleSelector* out, int depth) {
    out->kind = SimpleSelector::kPseudo;
    out->name = name;
    // The names that stand without parentheses. Each has a branch in SimpleMatches; a name added
    // only here would parse and then never match.
    static const char* const kPlain[] = {"first-child", "last-child", "only-child", "first-of-type", "last-of-type",
                                         "only-of-type", "empty", "root", "link", "visited", "hover", "active",
                                         "focus", "checked", "disabled", "enabled", "target"};
    // The parenthesis has to follow the name directly. Without it "nth-child" is looked up among
    // the plain names and refused.
    bool functional = Peek() == '(';
    if (!functional) {
      for (const char* p : kPlain) if (name == p) return true;
      return Fail("unknown pseudo-class");
    }
    ++p_;  // '('
    SkipSpace();
    if (name == "not") {
      // This stops the recursion between Compound and Pseudo after one level.
      if (depth > 0) return Fail(":not() inside :not()");
      out->kind = SimpleSelector::kNegation;
      CompoundSelector negated;
      if (!Compound(&negated, 1)) return false;
      if (!negated.tag.empty()) {
        // A negated tag becomes a test like the others, under a name that no selector text can
        // bring in, since Pseudo rejects it as unknown.
        SimpleSelector tag;
        tag.kind = SimpleSelector::kPseudo;
        tag.name = "#tag";
        tag.value = negated.tag;
        out->inner.push_back(std::move(tag));
      }
      for (auto& s : negated.simple) out->inner.push_back(std::move(s));
      SkipSpace();
      if (Peek() != ')') return Fail("')' expected");
      ++p_;
      return true;
    }
    // The argument's text up to the closing parenthesis.
    size_t start = p_;
    // The argument is taken as raw text; what it may hold is decided by name below.
    while (!AtEnd() && Peek() != ')') {
      if (Peek() == '(') return Fail("'(' inside a pseudo-class argument");
      ++p_;
    }
    if (AtEnd()) return Fail("')' expected");
    out->value = std::string(t_.substr(start, p_ - start));
    ++p_;
    if (name == "lang") {
      std::string lang;
      // Cleaned and lowered here because the matcher compares it with a lowered attribute value.
      for (char c : out->value) if (!IsSpace(static_cast<unsigned char>(c))) lang.push_back(platform::AsciiLower(c));
      if (lang.empty()) return Fail("language expected");
      out->value = lang;
      return true;
    }
    if (name == "nth-child" || name == "nth-last-child" || name == "nth-of-type" || name == "nth-last-of-type") {
      if (!NthArgument(out->value, &out->a, &out->b)) return Fail("bad nth argument");
      return true;
    }
    return Fail("unknown pseudo-class");
  }

  std::string_view t_;
  size_t p_ = 0;
  std::string error_;
};

bool IsElement(const DomNode* n) { return n != nullptr && n->kind == DomNode::kElement; }

// Elements before (negative `step`) or after the node among its parent's children; only those
// of its tag when `sameTag`.
int SiblingsBeside(const DomNode* n, int step, bool sameTag) {
  // A node without a parent has no siblings, so it counts as first, last and only child.
  const DomNode* parent = n->parent;
  if (parent == nullptr) return 0;
  const auto& kids = parent->children;
  // The node's own place is found by pointer, so each call walks the parent's list. Text and
  // comments are passed over in the count.
  int at = -1;
  for (size_t i = 0; i < kids.size(); ++i) {
    if (kids[i] == n) {
      at = static_cast<int>(i);
      break;
    }
  }
  if (at < 0) return 0;
  int count = 0;
  for (int i = at + step; i >= 0 && i < static_cast<int>(kids.size()); i += step) {
    if (IsElement(kids[i]) && (!sameTag || kids[i]->tag == n->tag)) ++count;
  }
  return count;
}

// For 2n+1 at position 5 the difference is 4, divisible by 2 with quotient 2: a match. For -n+3,
// position 2 gives quotient 1 and matches, position 4 gives -1 and does not. a = 0 is handled
// first, as it would divide by zero.
bool NthMatches(int a, int b, int position) {  // position counts from 1
  if (a == 0) return position == b;
  int diff = position - b;
  return diff % a == 0 && diff / a >= 0;
}

// Compares whole words only: "nav" is in "top nav" but not in "navbar". A word that is empty or
// holds a space is never found.
bool WordInList(const std::string& list, const std::string& word) {
  if (word.empty()) return false;
  size_t i = 0;
  while (i < list.size()) {
    while (i < list.size() && IsSpace(static_cast<unsigned char>(list[i]))) ++i;
    size_t start = i;
    while (i < list.size() && !IsSpace(static_cast<unsigned char>(list[i]))) ++i;
    if (i > start && list.compare(start, i - start, word) == 0) return true;
  }
  return false;
}

// A checked checkbox or radio button, a selected option: as the user or script left them.
bool CheckableChecked(const DomNode* n) {
  if (n->tag == "option") return Document::OptionSelected(n);
  return Document::Checked(n);
}

// Both :disabled and :enabled ask this first, so an element such as a div matches neither,
// whatever its attributes.
bool IsFormControl(const DomNode* n) {
  return n->tag == "input" || n->tag == "button" || n->tag == "select" || n->tag == "textarea" ||
         n->tag == "option" || n->tag == "optgroup" || n->tag == "fieldset";
}

bool SimpleMatches(const SimpleSelector& s, const DomNode* n, const SelectorState& state) {
  switch (s.kind) {
    case SimpleSelector::kId: {
      const std::string* id = n->Attribute("id");
      return id != nullptr && *id == s.name;
    }
    case SimpleSelector::kClass: {
      const std::string* cls = n->Attribute("class");
      return cls != nullptr && WordInList(*cls, s.name);
    }
    case SimpleSelector::kAttribute: {
      const std::string* v = n->Attribute(s.name);
      if (v == nullptr) return false;
      const std::string& want = s.value;
      switch (s.op) {
        case 0: return true;
        case '=': return *v == want;
        case '~': return WordInList(*v, want);
        // "en" matches "en" and "en-us" but not "english". The length is tested first, so the
        // character after the prefix exists.
        case '|': return *v == want || (v->size() > want.size() && v->compare(0, want.size(), want) == 0 && (*v)[want.size()] == '-');
        // An empty value matches nothing here or in the next two cases, although every text starts
        // with, ends with and contains the empty one.
        case '^': return !want.empty() && v->compare(0, want.size(), want) == 0;
        // The length test comes first because the unsigned subtraction would wrap for a shorter
        // value.
        case '$': return !want.empty() && v->size() >= want.size() && v->compare(v->size() - want.size(), want.size(), want) == 0;
        case '*': return !want.empty() && v->find(want) != std::string::npos;
        default: return false;
      }
    }
    // The negation holds as soon as one inner test fails, so ":not(p.a)" matches a p without the
    // class. ":not(*)" has no inner tests and matches nothing.
    case SimpleSelector::kNegation:
      for (const SimpleSelector& inner : s.inner) {
        if (!SimpleMatches(inner, n, state)) return true;
      }
      return false;
    case SimpleSelector::kPseudo: break;
  }
  const std::string& p = s.name;
  if (p == "#tag") return n->tag == s.value;
  if (p == "first-child") return SiblingsBeside(n, -1, false) == 0;
  if (p == "last-child") return SiblingsBeside(n, 1, false) == 0;
  if (p == "only-child") return SiblingsBeside(n, -1, false) == 0 && SiblingsBeside(n, 1, false) == 0;
  if (p == "first-of-type") return SiblingsBeside(n, -1, true) == 0;
  if (p == "last-of-type") return SiblingsBeside(n, 1, true) == 0;
  if (p == "only-of-type") return SiblingsBeside(n, -1, true) == 0 && SiblingsBeside(n, 1, true) == 0;
  // Position is the number of elements before the node plus one; the "last" forms count from the
  // other end.
  if (p == "nth-child") return NthMatches(s.a, s.b, SiblingsBeside(n, -1, false) + 1);
  if (p == "nth-last-child") return NthMatches(s.a, s.b, SiblingsBeside(n, 1, false) + 1);
  if (p == "nth-of-type") return NthMatches(s.a, s.b, SiblingsBeside(n, -1, true) + 1);
  if (p == "nth-last-of-type") return NthMatches(s.a, s.b, SiblingsBeside(n, 1, true) + 1);
  // Comments do not count as content, but text does, even if it is only white space.
  if (p == "empty") {
    for (const DomNode* c : n->children) {
      if (c->kind == DomNode::kElement || (c->kind == DomNode::kText && !c->text.empty())) return false;
    }
    return true;
  }
  // The root is any element directly under the "#document" node, whatever its tag.
  if (p == "root") return n->parent != nullptr && n->parent->tag == "#document";
  if (p == "link") return n->tag == "a" && n->Attribute("href") != nullptr;
  if (p == "visited") return false;  // no history is kept to tell visited links by
  // Ancestors of the hovered node match as well, while :active and :focus match only the node
  // itself.
  if (p == "hover") {
    for (const DomNode* h = state.hover; h != nullptr; h = h->parent) if (h == n) return true;
    return false;
  }
  if (p == "active") return n == state.active;
  if (p == "focus") return n == state.focused;
  if (p == "checked") return CheckableChecked(n);
  if (p == "disabled") return IsFormControl(n) && n->Attribute("disabled") != nullptr;
  if (p == "enabled") return IsFormControl(n) && n->Attribute("disabled") == nullptr;
  if (p == "target") return false;
  if (p == "lang") {
    // The nearest ancestor with the attribute decides, match or not: inside lang="fr" nothing
    // matches :lang(en), even if the page around it is English.
    for (const DomNode* a = n; a != nullptr; a = a->parent) {
      const std::string* lang = a->Attribute("lang");
      if (lang == nullptr) continue;
      std::string l = platform::ToLowerAscii(*lang);
      return l == s.value || (l.size() > s.value.size() && l.compare(0, s.value.size(), s.value) == 0 && l[s.value.size()] == '-');
    }
    return false;
  }
  return false;
}

bool CompoundMatches(const CompoundSelector& c, const DomNode* n, const SelectorState& state) {
  // The element check also covers null, so callers may pass a node they have not tested.
  if (!IsElement(n) || c.pseudoElement) return false;
  if (!c.tag.empty() && n->tag != c.tag) return false;
  for (const SimpleSelector& s : c.simple) {
    if (!SimpleMatches(s, n, state)) return false;
  }
  return true;
}

// Walks the parent's children from the front and keeps the last element seen before the node. Null
// means that no element precedes it.
const DomNode* PreviousElement(const DomNode* n) {
  if (n->parent == nullptr) return nullptr;
  const DomNode* before = nullptr;
  for (const DomNode* k : n->parent->children) {
    if (k == n) return before;
    if (IsElement(k)) before = k;
  }
  return nullptr;
}

// Whether compounds [0, last] match with `last` on `n`. Descendant and later-sibling steps try
// each candidate; a pair of compound and node found not to match is remembered, so a selector
// of many descendant steps over a deep page costs compounds times nodes, not their powers.
using Failures = std::set<std::pair<size_t, const DomNode*>>;

// The rightmost compound is tested on the node itself, then the rest on the nodes its combinator
// leads to. For "div > p a" with nested p elements, a nearest p whose parent is no div fails, and
// the loop goes on to the outer p.
bool ComplexMatches(const ComplexSelector& c, size_t last, const DomNode* n, const SelectorState& state,
                    Failures* failed) {
  if (failed->count({last, n}) != 0) return false;
  bool match = CompoundMatches(c[last], n, state);
  if (match && last > 0) {
    match = false;
    switch (c[last].combinator) {
      case '>': {
        const DomNode* p = n->parent;
        // The "#document" node ends the climb and never stands for a compound, so "* > html" does
        // not match the top element.
        match = IsElement(p) && p->tag != "#document" && ComplexMatches(c, last - 1, p, state, failed);
        break;
      }
      case ' ':
        for (const DomNode* p = n->parent; !match && IsElement(p) && p->tag != "#document"; p = p->parent) {
          match = ComplexMatches(c, last - 1, p, state, failed);
        }
        break;
      case '+': {
        const DomNode* s = PreviousElement(n);
        match = s != nullptr && ComplexMatches(c, last - 1, s, state, failed);
        break;
      }
      case '~':
        for (const DomNode* s = PreviousElement(n); !match && s != nullptr; s = PreviousElement(s)) {
          match = ComplexMatches(c, last - 1, s, state, failed);
        }
        break;
      default: break;
    }
  }
  // A failure depends only on the compound's index and the node while selector and state stay the
  // same, so the set must not be shared between selectors.
  if (!match) failed->insert({last, n});
  return match;
}

}  // namespace

// All or nothing: one bad selector in the list empties the whole result. `error` may be null and
// is left alone on success.
bool ParseSelectors(std::string_view text, SelectorList* out, std::string* error) {
  out->selectors.clear();
  Parser parser(text);
  if (parser.Group(out)) return true;
  out->selectors.clear();
  if (error != nullptr) *error = parser.Error();
  return false;
}

bool SelectorMatches(const SelectorList& list, const DomNode* element, const SelectorState& state) {
  if (!IsElement(element) || element->tag == "#document") return false;
  for (const ComplexSelector& c : list.selectors) {
    // A fresh set for each selector, because the index in its entries means another compound in
    // the next one.
    Failures failed;
    if (!c.empty() && ComplexMatches(c, c.size() - 1, element, state, &failed)) return true;
  }
  return false;
}

// The scope itself is never tested, only what lies below it. Matching still climbs above the
// scope, so "body p" finds a p inside a div even when that div is the scope.
std::vector<DomNode*> SelectElements(DomNode* scope, const SelectorList& list, bool firstOnly,
                                     const SelectorState& state) {
  std::vector<DomNode*> out;
  if (scope == nullptr) return out;
  // Iterative walk in document order: a deep page cannot exhaust the stack.
  std::vector<std::pair<DomNode*, size_t>> stack{{scope, 0}};
  while (!stack.empty()) {
    // These references point into the vector, so neither may be used after the emplace_back below,
    // which can move its contents.
    auto& [node, next] = stack.back();
    if (next >= node->children.size()) {
      stack.pop_back();
      continue;
    }
    // The index is advanced before going down, so the walk resumes with the next child once this
    // one's subtree is done.
    DomNode* child = node->children[next++];
    if (!IsElement(child)) continue;
    // Tested before its children are visited, which gives document order and makes the first match
    // found the first in the document.
    if (SelectorMatches(list, child, state)) {
      out.push_back(child);
      if (firstOnly) return out;
    }
    stack.emplace_back(child, 0);
  }
  return out;
}

}  // namespace platform::html
