// The macro table: items in order of definition, a redefinition moving the macro to the end.
// Expansion holds the table lock for the whole walk, so concurrent definitions wait.
#include "core/macros.h"

#include <mutex>
#include <vector>

namespace {

struct Macro {
  std::string key;  // "%name%"
  std::string value;
  DWORD flags;
};

struct MacroTable {
  std::recursive_mutex lock;
  std::vector<Macro> items;
  std::string language = "en-US";
  DWORD languageId = 1033;
};

MacroTable& T() {
  static auto* t = new MacroTable();
  return *t;
}

std::string TrimBlank(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

std::string LowerAscii(std::string s) {
  for (char& c : s) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return s;
}

void ReplaceOne(std::string& text, const Macro& m) {
  size_t pos = 0;
  while ((pos = text.find(m.key, pos)) != std::string::npos) {
    size_t end = pos + m.key.size();
    if (pos > 0 && text[pos - 1] == '%' && end < text.size() && text[end] == '%') {
      std::string v = ScriptEscape(m.value);
      text.replace(pos - 1, m.key.size() + 2, v);
      pos = pos - 1 + v.size();
    } else if (pos > 0 && text[pos - 1] == '#') {
      std::string v = LowerAscii(m.value);
      text.replace(pos - 1, m.key.size() + 1, v);
      pos = pos - 1 + v.size();
    } else {
      text.replace(pos, m.key.size(), m.value);
      pos += m.value.size();
    }
  }
}

}  // namespace

std::string ScriptEscape(const std::string& text) {
  std::string out;
  for (char c : text) {
    switch (c) {
      case '\\': out += "\\\\"; break;
      case '\r': out += "\\r"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      case '"': out += "\\\""; break;
      case '\'': out += "\\'"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

int DefineMacro(const char* name, const char* value) {
  if (name == nullptr) return 0;
  std::string n;
  for (char c : TrimBlank(name)) {
    if (c != '%') n.push_back(c);
  }
  bool removal = false;
  DWORD flags = 0;
  if (!n.empty() && n[0] == '-') {
    removal = true;
    n.erase(0, 1);
  }
  if (!n.empty() && n[0] == '!') {
    flags = VYRMACRO_BUILTIN;
    n.erase(0, 1);
  }
  if (n.empty()) return 0;
  std::string key = "%" + n + "%";
  MacroTable& t = T();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  for (auto it = t.items.begin(); it != t.items.end(); ++it) {
    if (it->key == key) {
      t.items.erase(it);
      break;
    }
  }
  if (!removal) t.items.push_back(Macro{key, value != nullptr ? value : "", flags});
  return 1;
}

std::string ExpandMacros(const std::string& text, DWORD flags) {
  std::string out = text;
  MacroTable& t = T();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  for (const Macro& m : t.items) {
    if ((flags & VYREXPAND_BUILTIN_ONLY) && !(m.flags & VYRMACRO_BUILTIN)) continue;
    ReplaceOne(out, m);
  }
  return out;
}

void DefineApplicationMacros(const std::string& applicationName, const std::string& versionText) {
  std::string version = versionText, language = "en-US", versionName;
  DWORD languageId = 1033;
  size_t space = version.find(' ');
  if (space != std::string::npos) {
    std::string rest = version.substr(space + 1);
    version = version.substr(0, space);
    std::string word = LowerAscii(rest.substr(0, 5));
    if (word == "pt-br") {
      language = "pt-BR";
      languageId = 1046;
    }
    size_t next = rest.find(' ');
    if (next != std::string::npos) versionName = rest.substr(next + 1);
  }
  size_t dot1 = version.find('.');
  std::string number = dot1 == std::string::npos ? "0" : version.substr(0, dot1);
  std::string release = "0";
  if (dot1 != std::string::npos) {
    size_t dot2 = version.find('.', dot1 + 1);
    if (dot2 != std::string::npos) release = version.substr(dot1 + 1, dot2 - dot1 - 1);
  }
  number = number.substr(0, 10);
  release = release.substr(0, 10);
  DefineMacro("!applicationname", applicationName.c_str());
  DefineMacro("!applicationversion", version.c_str());
  DefineMacro("!applicationversionnumber", number.c_str());
  DefineMacro("!applicationversionrelease", release.c_str());
  DefineMacro("!applicationversionname", versionName.c_str());
  DefineMacro("!applicationlanguage", language.c_str());
  std::lock_guard<std::recursive_mutex> lock(T().lock);
  T().language = language;
  T().languageId = languageId;
}

std::string ApplicationLanguage() {
  std::lock_guard<std::recursive_mutex> lock(T().lock);
  return T().language;
}

DWORD ApplicationLanguageId() {
  std::lock_guard<std::recursive_mutex> lock(T().lock);
  return T().languageId;
}
