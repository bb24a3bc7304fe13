// Catalogue lookup for the texts a user reads. The catalogues are gettext's own files, read
// here rather than through the C library's gettext: that one translates nothing in the C
// locale (the usual one of services and terminals without a locale), and for a language it
// has no catalogue for it answers the key, which here is Portuguese, where the user should
// get English. A catalogue is read once, checked entry by entry against its size, and never
// trusted further than its own bytes.
#include "core/runtime/texts.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <vector>

#include "platform/install_layout.h"
#include "platform/text.h"

namespace {

constexpr const char* kDomain = "vyrcc";
// The container's own texts are written in this language: it needs no catalogue.
constexpr const char* kSourceLanguage = "pt";
constexpr const char* kFallbackLanguage = "en";
// Far beyond any catalogue of this program; a larger file is not one of ours.
constexpr std::streamoff kLargestCatalogue = 1 << 20;

uint32_t ReadWord(std::string_view bytes, size_t at, bool bigEndian) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data()) + at;
  return bigEndian ? (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3]
                   : (uint32_t{p[3]} << 24) | (uint32_t{p[2]} << 16) | (uint32_t{p[1]} << 8) | p[0];
}

// The string of a table entry (length, offset); false when it lies outside the file or is not
// terminated where its length says.
bool ReadString(std::string_view bytes, size_t entry, bool bigEndian, std::string_view* out) {
  if (entry > bytes.size() || bytes.size() - entry < 8) return false;
  const uint64_t length = ReadWord(bytes, entry, bigEndian);
  const uint64_t offset = ReadWord(bytes, entry + 4, bigEndian);
  if (offset + length >= bytes.size() || bytes[offset + length] != '\0') return false;
  *out = bytes.substr(offset, length);
  return true;
}

struct Catalogue {
  std::string language = kSourceLanguage;
  std::map<std::string, std::string> entries;
};

bool LoadCatalogueFile(const std::string& path, std::map<std::string, std::string>* entries) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return false;
  in.seekg(0, std::ios::end);
  const std::streamoff size = in.tellg();
  if (size <= 0 || size > kLargestCatalogue) return false;
  in.seekg(0);
  std::string bytes(static_cast<size_t>(size), '\0');
  if (!in.read(bytes.data(), size)) return false;
  return VYRReadTextCatalogue(bytes, entries);
}

// The catalogue file of `language` in the first folder that has one; "" when none does.
std::string CatalogueFileOf(const std::string& language) {
  for (const std::string& folder : platform::CatalogueFolders()) {
    const std::string path = folder + "/" + language + "/LC_MESSAGES/" + kDomain + ".mo";
    std::ifstream probe(path, std::ios::binary);
    if (probe) return path;
  }
  return {};
}

std::string Environment(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr ? value : "";
}

// The languages the user asks for, most wanted first, each in the forms gettext tries
// ("pt_BR.UTF-8@x" gives pt_BR@x, pt_BR, pt@x, pt).
std::vector<std::string> WantedLanguages() {
  std::string locale = Environment("LC_ALL");
  if (locale.empty()) locale = Environment("LC_MESSAGES");
  if (locale.empty()) locale = Environment("LANG");
  // In the C locale gettext reads no language list: nothing is asked for.
  if (locale.empty() || locale == "C" || locale == "POSIX") return {};
  std::string list = Environment("LANGUAGE");
  if (list.empty()) list = locale;
  std::vector<std::string> wanted;
  std::stringstream entries(list);
  std::string entry;
  while (std::getline(entries, entry, ':')) {
    if (entry.empty()) continue;
    std::string modifier;
    if (const size_t at = entry.find('@'); at != std::string::npos) {
      modifier = entry.substr(at);
      entry.erase(at);
    }
    if (const size_t dot = entry.find('.'); dot != std::string::npos) entry.erase(dot);
    const std::string language = entry.substr(0, entry.find('_'));
    for (const std::string& form : {entry + modifier, entry, language + modifier, language}) {
      if (!form.empty() && form[0] != '@') wanted.push_back(form);
    }
  }
  return wanted;
}

Catalogue ChooseCatalogue() {
  Catalogue chosen;
  for (const std::string& language : WantedLanguages()) {
    const std::string file = CatalogueFileOf(language);
    if (!file.empty() && LoadCatalogueFile(file, &chosen.entries)) {
      chosen.language = language;
      return chosen;
    }
    // Portuguese is the language the texts are written in.
    if (language.rfind(kSourceLanguage, 0) == 0 &&
        (language.size() == 2 || language[2] == '_' || language[2] == '@')) {
      return chosen;
    }
  }
  const std::string fallback = CatalogueFileOf(kFallbackLanguage);
  if (!fallback.empty() && LoadCatalogueFile(fallback, &chosen.entries)) chosen.language = kFallbackLanguage;
  return chosen;
}

const Catalogue& ActiveCatalogue() {
  static const Catalogue* catalogue = new Catalogue(ChooseCatalogue());
  return *catalogue;
}

// The printf conversions of a text in order ("%04X", "%s"; "%%" is none): a translation is
// used only when it has the same ones, so a catalogue can never make a format read arguments
// that are not there.
std::vector<std::string> Conversions(std::string_view text) {
  std::vector<std::string> found;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') continue;
    if (i + 1 < text.size() && text[i + 1] == '%') {
      ++i;
      continue;
    }
    size_t end = i + 1;
    while (end < text.size() && std::string_view("-+ #0'").find(text[end]) != std::string_view::npos) ++end;
    while (end < text.size() && (std::isdigit(static_cast<unsigned char>(text[end])) || text[end] == '*' || text[end] == '.')) ++end;
    while (end < text.size() && std::string_view("hlLqjzt").find(text[end]) != std::string_view::npos) ++end;
    found.emplace_back(text.substr(i, std::min(end + 1, text.size()) - i));
    i = end;
  }
  return found;
}

}  // namespace

bool VYRReadTextCatalogue(std::string_view bytes, std::map<std::string, std::string>* entries) {
  if (entries == nullptr || bytes.size() < 28) return false;
  bool bigEndian;
  if (ReadWord(bytes, 0, false) == 0x950412DEu) {
    bigEndian = false;
  } else if (ReadWord(bytes, 0, true) == 0x950412DEu) {
    bigEndian = true;
  } else {
    return false;
  }
  // Major revision 0 is the only layout there is; minor revisions add tables we do not read.
  if ((ReadWord(bytes, 4, bigEndian) >> 16) != 0) return false;
  const uint64_t count = ReadWord(bytes, 8, bigEndian);
  const uint64_t originals = ReadWord(bytes, 12, bigEndian);
  const uint64_t translations = ReadWord(bytes, 16, bigEndian);
  if (count > bytes.size() / 8 || originals + count * 8 > bytes.size() || translations + count * 8 > bytes.size()) {
    return false;
  }
  std::map<std::string, std::string> read;
  for (uint64_t i = 0; i < count; ++i) {
    std::string_view key, value;
    if (!ReadString(bytes, originals + i * 8, bigEndian, &key) ||
        !ReadString(bytes, translations + i * 8, bigEndian, &value)) {
      return false;
    }
    // A plural or context form carries more after a NUL or EOT: only plain texts are ours.
    if (key.empty() || key.find('\0') != std::string_view::npos || key.find('\x04') != std::string_view::npos) continue;
    value = value.substr(0, value.find('\0'));
    if (!value.empty()) read.emplace(key, value);
  }
  entries->swap(read);
  return true;
}

std::string VYRCCTextLanguage() { return ActiveCatalogue().language; }

std::string VYRCCTranslate(std::string_view text) {
  const Catalogue& catalogue = ActiveCatalogue();
  if (catalogue.entries.empty()) return std::string(text);
  const auto found = catalogue.entries.find(platform::AnsiToUtf8(text));
  if (found == catalogue.entries.end() || Conversions(found->first) != Conversions(found->second)) {
    return std::string(text);
  }
  return platform::Utf8ToAnsi(found->second);
}
