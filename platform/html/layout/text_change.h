// A page's new text told apart from the one laid out before when all that changed is the text
// of one element: the laid-out tree can then take the new words into that element alone instead
// of being built again from the whole text. Internal to the layout: only page_layout.cpp uses it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html::layout {

struct TextChange {
  uint32_t id = 0;            // the element's layout id
  std::string_view before;    // its whole content before, as written in `before`
  std::string_view after;     // and now
};

// The one element whose content alone differs between the two page texts, when that content is
// plain text (no markup, no character references) before and after, not empty, in an element
// whose text the HTML parser leaves where it stands; none for any other change.
std::optional<TextChange> FindTextChange(std::string_view before, std::string_view after);

// The pieces the layout engine makes of a text: its words, and each white-space character on
// its own. None when the engine's parser would read the text otherwise than as it stands
// (carriage returns, control characters, bytes that are no UTF-8) or would cut it into pieces
// of another kind (the ideographic scripts, set one character a piece).
std::optional<std::vector<std::string>> TextPieces(std::string_view text);

}  // namespace platform::html::layout
