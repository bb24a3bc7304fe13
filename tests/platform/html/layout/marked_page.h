// A page for the layout's tests, its elements marked as the document's serialiser marks them:
// `@n` after a tag name becomes the layout id n.
#pragma once

#include <cctype>
#include <string>

namespace vyr::testing {

// Markup with each `@n` after a tag name written as the layout id n.
inline std::string MarkedIds(const std::string& html) {
  std::string out;
  for (size_t i = 0; i < html.size(); ++i) {
    if (html[i] == '@' && i + 1 < html.size() && std::isdigit(static_cast<unsigned char>(html[i + 1]))) {
      size_t end = i + 1;
      while (end < html.size() && std::isdigit(static_cast<unsigned char>(html[end]))) ++end;
      out += " data-vyr-layout-id=\"" + html.substr(i + 1, end - i - 1) + "\"";
      i = end - 1;
    } else {
      out += html[i];
    }
  }
  return out;
}

inline std::string MarkedPage(const std::string& body, const std::string& head = "") {
  return "<html><head>" + head + "</head><body style=\"margin:0\">" + MarkedIds(body) + "</body></html>";
}

}  // namespace vyr::testing
