// What a page's console line may put into the container's log and terminal: text on one line
// only. Control characters (line breaks, NUL, escape sequences), the Unicode line separators
// and the marks that reorder a line's display become visible escapes ("\n", "\x1b", "\u2028"),
// bytes that are no UTF-8 become "\xHH", and a line stops after kConsoleLineCharacters
// characters of the page's text, saying how many more there were.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace platform::html {

constexpr size_t kConsoleLineCharacters = 4096;

std::string ConsoleSafeText(std::string_view utf8);

}  // namespace platform::html
