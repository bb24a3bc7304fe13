// A page for the layout's tests, its elements marked as the document's serialiser marks them:
// `@n` after a tag name becomes the layout id n.
#pragma once

#include <cctype>
#include <string>

namespace vyr::testing {

inline std::string MarkedPage(const std::string& body, const std::string& head = "") {
  std::string out = "<html><head>" + head + "</head><body style=\"margin:0\">";
  for (size_t i = 0; i < body.size(); ++i) {
    if (body[i] == '@' && i + 1 < body.size() && std::isdigit(static_cast<unsigned char>(body[i + 1]))) {
      size_t end = i + 1;
      while (end < body.size() && std::isdigit(static_cast<unsigned char>(body[end]))) ++end;
      out += " data-vyr-layout-id=\"" + body.substr(i + 1, end - i - 1) + "\"";
      i = end - 1;
    } else {
      out += body[i];
    }
  }
  return out + "</body></html>";
}

}  // namespace vyr::testing
