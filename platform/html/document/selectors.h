// Selectors as pages pass them to querySelector and querySelectorAll: type, universal, id,
// class and attribute selectors, the descendant, child and sibling combinators and the
// structural and state pseudo-classes. A text that is not a selector is refused as a whole
// (the page hears SYNTAX_ERR); nothing here ever reads past the text it is given.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace platform::html {

struct DomNode;

struct SimpleSelector {
  enum Kind {
    kId,          // #name
    kClass,       // .name
    kAttribute,   // [name], [name op value]
    kPseudo,      // :name or :name(argument)
    kNegation,    // :not(simple selector)
  } kind = kId;
  std::string name;   // lower case for attributes and pseudo-classes
  std::string value;  // the attribute value or the pseudo-class argument
  // Attribute operators: 0 presence, '=' equal, '~' word in a list, '|' equal or followed by
  // '-', '^' prefix, '$' suffix, '*' substring.
  char op = 0;
  int a = 0, b = 0;  // nth-child(an+b)
  std::vector<SimpleSelector> inner;  // the negated selector
};

struct CompoundSelector {
  std::string tag;  // lower case; empty for any element
  std::vector<SimpleSelector> simple;
  // How this compound relates to the one before it: ' ' descendant, '>' child, '+' next
  // sibling, '~' later sibling; 0 for the first.
  char combinator = 0;
  bool pseudoElement = false;  // ::before and the like: matches no element
};

using ComplexSelector = std::vector<CompoundSelector>;

struct SelectorList {
  std::vector<ComplexSelector> selectors;
};

// The state a few pseudo-classes look at (:focus, :hover, :active).
struct SelectorState {
  const DomNode* focused = nullptr;
  const DomNode* hover = nullptr;
  const DomNode* active = nullptr;
};

// Parses a group of selectors; false, with the reason in `error`, when the text is not one.
bool ParseSelectors(std::string_view text, SelectorList* out, std::string* error);

// Whether the element matches any selector of the list.
bool SelectorMatches(const SelectorList& list, const DomNode* element, const SelectorState& state = SelectorState());

// The elements under `scope` (not the scope itself) that match, in document order; only the
// first when `firstOnly`.
std::vector<DomNode*> SelectElements(DomNode* scope, const SelectorList& list, bool firstOnly,
                                     const SelectorState& state = SelectorState());

}  // namespace platform::html
