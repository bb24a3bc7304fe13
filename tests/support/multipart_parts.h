// The parts of a multipart/form-data body as a server reads them, parsed here apart from the
// code that writes them: each part's Content-Disposition and Content-Type and its bytes.
#pragma once

#include <ostream>
#include <string>
#include <vector>

namespace vyr::testing {

struct MultipartPart {
  std::string disposition;  // the Content-Disposition header's value
  std::string type;         // the Content-Type header's value, "(none)" without one
  std::string bytes;
  bool operator==(const MultipartPart& o) const {
    return disposition == o.disposition && type == o.type && bytes == o.bytes;
  }
};

inline std::ostream& operator<<(std::ostream& out, const MultipartPart& p) {
  return out << "{" << p.disposition << " | " << p.type << " | " << p.bytes.size() << " bytes}";
}

// The parts between the boundaries that `typeText` names ("...boundary=X", a Content-Type value
// or the request's headers); empty when the body does not hold to the form (a part's head with
// another header, or no closing delimiter last).
inline std::vector<MultipartPart> ParseMultipart(const std::string& typeText, const std::string& body) {
  const std::string key = "boundary=";
  const size_t at = typeText.find(key);
  if (at == std::string::npos) return {};
  const size_t end = typeText.find("\r\n", at);
  const std::string delimiter =
      "--" + typeText.substr(at + key.size(), end == std::string::npos ? std::string::npos : end - at - key.size());
  if (body.compare(0, delimiter.size(), delimiter) != 0) return {};
  std::vector<MultipartPart> parts;
  size_t pos = delimiter.size();
  while (body.compare(pos, 2, "--") != 0) {
    if (body.compare(pos, 2, "\r\n") != 0) return {};
    pos += 2;
    const size_t headEnd = body.find("\r\n\r\n", pos);
    if (headEnd == std::string::npos) return {};
    MultipartPart part{"", "(none)", ""};
    const std::string head = body.substr(pos, headEnd - pos) + "\r\n";
    for (size_t line = 0; line < head.size();) {
      const size_t lineEnd = head.find("\r\n", line);
      const std::string text = head.substr(line, lineEnd - line);
      line = lineEnd + 2;
      const size_t colon = text.find(": ");
      if (colon == std::string::npos) return {};
      const std::string name = text.substr(0, colon);
      if (name == "Content-Disposition") part.disposition = text.substr(colon + 2);
      else if (name == "Content-Type") part.type = text.substr(colon + 2);
      else return {};
    }
    pos = headEnd + 4;
    const size_t next = body.find("\r\n" + delimiter, pos);
    if (next == std::string::npos) return {};
    part.bytes = body.substr(pos, next - pos);
    parts.push_back(part);
    pos = next + 2 + delimiter.size();
  }
  return body.substr(pos) == "--\r\n" ? parts : std::vector<MultipartPart>{};
}

}  // namespace vyr::testing
