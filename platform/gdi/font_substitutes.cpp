// The one table of font substitutes. DejaVu is on every machine this runs on (a declared
// dependency); the sans, serif and monospace families stand in for the Windows faces of the
// same kind so that metrics stay close to what skins were designed with.
#include "platform/gdi/font_substitutes.h"

#include <array>
#include <utility>

#include "platform/text.h"

namespace gdi {
namespace {

constexpr std::string_view kSans = "DejaVu Sans";
constexpr std::string_view kSerif = "DejaVu Serif";
constexpr std::string_view kMono = "DejaVu Sans Mono";

constexpr std::array<std::pair<std::string_view, std::string_view>, 22> kSubstitutes{{
    {"segoe ui", kSans},
    {"tahoma", kSans},
    {"arial", kSans},
    {"verdana", kSans},
    {"helvetica", kSans},
    {"ms sans serif", kSans},
    {"microsoft sans serif", kSans},
    {"ms shell dlg", kSans},
    {"ms shell dlg 2", kSans},
    {"trebuchet ms", kSans},
    {"calibri", kSans},
    {"sans-serif", kSans},
    {"system-ui", kSans},
    {"times new roman", kSerif},
    {"times", kSerif},
    {"georgia", kSerif},
    {"serif", kSerif},
    {"courier new", kMono},
    {"courier", kMono},
    {"consolas", kMono},
    {"lucida console", kMono},
    {"monospace", kMono},
}};

std::string_view Trimmed(std::string_view face) {
  while (!face.empty() && (face.front() == ' ' || face.front() == '"' || face.front() == '\''))
    face.remove_prefix(1);
  while (!face.empty() && (face.back() == ' ' || face.back() == '"' || face.back() == '\''))
    face.remove_suffix(1);
  return face;
}

}  // namespace

std::string_view DefaultUIFontFace() { return "Segoe UI"; }

std::string SubstituteFontFamily(std::string_view face) {
  face = Trimmed(face);
  if (face.empty()) face = DefaultUIFontFace();
  for (const auto& [name, family] : kSubstitutes) {
    if (platform::EqualsNoCase(face, name)) return std::string(family);
  }
  return std::string(face);
}

}  // namespace gdi
