// CSS counters (counter-reset, counter-set, counter-increment) and the generated content that
// writes them (counter(), counters()), which the layout engine does not know: it wrote only the
// strings of such content ("1. " came out ". "). After the page's styles are worked out, the
// page is walked in document order keeping its counters as CSS scopes them, and each ::before
// and ::after whose content writes a counter gets its text anew. Never more than kMostCounterNames
// names, kDeepestCounterWalk levels or kLongestGeneratedText bytes of text for one box: a
// hostile page's counters cost no more than its elements.
#pragma once

#include <litehtml/litehtml.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html::layout {

inline constexpr size_t kMostCounterNames = 256;
inline constexpr int kDeepestCounterWalk = 4096;
inline constexpr size_t kLongestGeneratedText = 4096;

// Gives the generated content of the page under `root` that writes counters its text.
void FillCounters(const litehtml::element::ptr& root);

// The text of a `content` value, its counters read through `counter` (the values of the counter
// `name` in scope, outermost first; none: the counter is not in scope) and its attr() through
// `attribute` (empty for one the element lacks). False for a value this reader does not write
// (none, normal, a picture, what is not valid), which is left as the engine made it.
struct ContentSources {
  virtual std::vector<int64_t> Counter(const std::string& name) = 0;
  virtual std::string Attribute(const std::string& name) = 0;

 protected:
  ~ContentSources() = default;
};
bool ContentText(std::string_view content, ContentSources& sources, std::string* text);

}  // namespace platform::html::layout
