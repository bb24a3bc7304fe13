// The macro table: items in order of definition, a redefinition moving the macro to the end.
// Expansion holds the table lock for the whole walk, so concurrent definitions wait.
#include "core/macros.h"

#include <mutex>
#include <vector>

#include "platform/text.h"

namespace {

// The key includes its percent signs, so expansion can search for it directly. DefineMacro keeps
// at most one item for each key.
struct Macro {
  std::string key;  // "%name%"
  std::string value;
  DWORD flags;
};

struct MacroTable {
  // Recursive, so a thread that already holds the table may call another function of the table.
  std::recursive_mutex lock;
  std::vector<Macro> items;
  std::string language = "en-US";
  DWORD languageId = 1033;
};

MacroTable& T() {
  // Never destroyed, so macros can still be used while other static objects are being torn down.
  static auto* t = new MacroTable();
  return *t;
}

std::string TrimBlank(const std::string& s) {
  size_t b = s.find_first_not_of(" \t");
  if (b == std::string::npos) return "";
  return s.substr(b, s.find_last_not_of(" \t") - b + 1);
}

// Replaces every occurrence of one macro in one pass, so that the work follows the text's
// length; false, with the text left as it was, when the result would be longer than
// kMaxExpandedText. The search goes on after each inserted value, and the character before an
// occurrence is read as the text stands then: it may be the last one of the value inserted
// just before.
bool ReplaceOne(std::string& text, const Macro& m) {
  size_t pos = text.find(m.key);
  if (pos == std::string::npos) return true;
  std::string out;
  size_t copied = 0;  // the text before this is in `out`
  // The search continues in the original text, never in the output, so a value that contains its
  // own key cannot cause an endless loop.
  for (; pos != std::string::npos; pos = text.find(m.key, copied)) {
    out.append(text, copied, pos - copied);
    const size_t end = pos + m.key.size();
    const std::string* value = &m.value;
    std::string changed;
    // The doubled form inserts the value escaped for a script string. In %%name%% the key is found
    // at index 1 with one percent sign already in the output; that sign is removed, and the one
    // after the key is skipped.
    if (!out.empty() && out.back() == '%' && end < text.size() && text[end] == '%') {
      changed = ScriptEscape(m.value);
      value = &changed;
      out.pop_back();
      copied = end + 1;
    } else if (!out.empty() && out.back() == '#') {
      // In #%name% the # asks for the value in lower case and is itself removed.
      changed = platform::ToLowerAscii(m.value);
      value = &changed;
      out.pop_back();
      copied = end;
    } else {
      copied = end;
    }
    // Counts the output so far, the new value and the whole remaining text before anything is
    // appended. The text is swapped only at the end, so a refusal here leaves it untouched.
    if (out.size() + value->size() + (text.size() - copied) > kMaxExpandedText) return false;
    out += *value;
  }
  out.append(text, copied, std::string::npos);
  text.swap(out);
  return true;
}

}  // namespace

// Makes text fit between single or double quotes in a script: a"b becomes a\"b. Characters without
// a case below pass through unchanged.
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

// Percent signs in the name are optional and dropped wherever they stand. A leading - removes the
// macro, and a ! after it or in first place marks a built-in one. Returns 0 only for a null or
// empty name; removing an unknown macro still gives 1.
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
  // A redefinition takes over nothing from the old item: without a ! it is no longer built-in. A
  // null value is stored as an empty one.
  if (!removal) t.items.push_back(Macro{key, value != nullptr ? value : "", flags});
  return 1;
}

bool ExpandMacrosWithin(const std::string& text, DWORD flags, std::string* out) {
  *out = text;
  MacroTable& t = T();
  std::lock_guard<std::recursive_mutex> lock(t.lock);
  // Each macro gets one pass in order of definition, so a value may use macros defined after its
  // own. If A is %B% and B is defined later as x, %A% becomes x; with B defined first, %B%
  // remains. The output must not be the input string itself, which is needed to undo a partial
  // expansion.
  for (const Macro& m : t.items) {
    if ((flags & VYREXPAND_BUILTIN_ONLY) && !(m.flags & VYRMACRO_BUILTIN)) continue;
    if (!ReplaceOne(*out, m)) {
      *out = text;
      return false;
    }
  }
  return true;
}

std::string ExpandMacros(const std::string& text, DWORD flags) {
  std::string out;
  // The result can be ignored: when the expansion grows too long, out holds the original text.
  ExpandMacrosWithin(text, flags, &out);
  return out;
}

std::string ExpandMacrosOr(const std::string& text, const std::string& otherwise) {
  const std::string out = ExpandMacros(text);
  // Any percent sign left over selects the alternative, even a literal one as in "50%".
  return out.find('%') == std::string::npos ? out : otherwise;
}

// Reads "3.1.7 pt-BR Gold" as version 3.1.7, number 3, release 1, language pt-BR and version name
// Gold. The word after the version holds the language's place and is not part of the name; a word
// other than pt-BR leaves the language at en-US.
void DefineApplicationMacros(const std::string& applicationName, const std::string& versionText) {
  std::string version = versionText, language = "en-US", versionName;
  DWORD languageId = 1033;
  size_t space = version.find(' ');
  if (space != std::string::npos) {
    std::string rest = version.substr(space + 1);
    version = version.substr(0, space);
    std::string word = platform::ToLowerAscii(rest.substr(0, 5));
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
  // The leading ! makes these built-in, so they are replaced even when only built-in macros are
  // expanded.
  DefineMacro("!applicationname", applicationName.c_str());
  DefineMacro("!applicationversion", version.c_str());
  DefineMacro("!applicationversionnumber", number.c_str());
  DefineMacro("!applicationversionrelease", release.c_str());
  DefineMacro("!applicationversionname", versionName.c_str());
  DefineMacro("!applicationlanguage", language.c_str());
  std::lock_guard<std::recursive_mutex> lock(T().lock);
  // Text and id describe the same language and are changed under one lock.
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

namespace {
std::mutex g_languageLock;
std::map<std::string, std::string> g_language;
bool g_hasLanguage = false;

// Code page 1252 for the characters 0x80-0x9F; the rest of the page is Latin-1.
const char16_t kCp1252High[32] = {0x20AC, 0, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                  0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0, 0x017D, 0,
                                  0, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                  0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0, 0x017E, 0x0178};

char AnsiOf(uint32_t cp) {
  // Outside 0x80-0x9F the code page equals Latin-1, so the value is the byte. The others are
  // looked up: 0x201C stands at index 19 and becomes 0x93. Zero entries are unassigned positions.
  if (cp < 0x80 || (cp >= 0xA0 && cp <= 0xFF)) return static_cast<char>(cp);
  for (int i = 0; i < 32; i++) {
    if (kCp1252High[i] != 0 && kCp1252High[i] == cp) return static_cast<char>(0x80 + i);
  }
  return '?';
}
}  // namespace

void SetLanguageTable(const std::map<std::string, std::string>& table) {
  std::lock_guard<std::mutex> lock(g_languageLock);
  // Replaces the whole table; keys of the previous one do not survive.
  g_language = table;
  g_hasLanguage = true;
}

// Gives one character per sequence: C3 A9 becomes 0xE9. The length tests keep a sequence cut off
// at the end from being read past the text. A byte that starts no complete sequence becomes ? and
// only that byte is skipped.
std::string Utf8ToAnsi(const std::string& text) {
  std::string out;
  for (size_t i = 0; i < text.size();) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    uint32_t cp = 0;
    size_t n = 1;
    if (c < 0x80) {
      cp = c;
    } else if ((c >> 5) == 6 && i + 1 < text.size()) {
      cp = ((c & 0x1F) << 6) | (text[i + 1] & 0x3F);
      n = 2;
    } else if ((c >> 4) == 14 && i + 2 < text.size()) {
      cp = ((c & 0x0F) << 12) | ((text[i + 1] & 0x3F) << 6) | (text[i + 2] & 0x3F);
      n = 3;
    } else if ((c >> 3) == 30 && i + 3 < text.size()) {
      cp = 0x10000;  // outside the code page
      n = 4;
    } else {
      cp = 0xFFFD;  // a broken sequence
    }
    out.push_back(AnsiOf(cp));
    i += n;
  }
  return out;
}

std::string ExpandLanguageStrings(const std::string& text, bool convert) {
  std::lock_guard<std::mutex> lock(g_languageLock);
  if (!g_hasLanguage) return text;
  std::string out = text;
  size_t pos = 0;
  while ((pos = out.find("%[", pos)) != std::string::npos) {
    size_t keyStart = pos + 2;
    // Accepts %[[key]]% and the same form with d, t, n or $ between the brackets; the letter makes
    // no difference here. Anything else after %[ is ordinary text.
    if (keyStart < out.size() && std::string("dtn$").find(out[keyStart]) != std::string::npos &&
        keyStart + 1 < out.size() && out[keyStart + 1] == '[') {
      keyStart += 2;
    } else if (keyStart < out.size() && out[keyStart] == '[') {
      keyStart += 1;
    } else {
      pos += 2;
      continue;
    }
    size_t end = out.find("]]%", keyStart);
    // Without a closing mark from here on, no later marker can be complete either, so the search
    // ends.
    if (end == std::string::npos) break;
    auto it = g_language.find(out.substr(keyStart, end - keyStart));
    if (it == g_language.end() || it->second.empty()) {
      pos = end + 3;  // an unknown key, or one without a text, stays as it is
      continue;
    }
    std::string value = convert ? Utf8ToAnsi(it->second) : it->second;
    out.replace(pos, end + 3 - pos, value);
    // Continues behind the inserted value, so markers inside a translated text are not expanded.
    pos += value.size();
  }
  return out;
}

std::vector<MarkupToken> MarkupTokenList(const std::u16string& input, char16_t open, char16_t close) {
  // Line breaks and tabs are removed, not turned into spaces: words separated only by a line break
  // are joined.
  std::u16string text;
  for (char16_t c : input) {
    if (c != u'\r' && c != u'\n' && c != u'\t') text.push_back(c);
  }
  std::vector<MarkupToken> tokens;
  // Resolves the escapes, then emits words and spaces as tokens of kind 1, each space on its own:
  // "a  b" gives a, a space, a space and b. An escaped space also splits, because the splitting
  // comes after the resolving.
  auto emitText = [&](const std::u16string& raw) {
    std::u16string resolved;
    for (size_t i = 0; i < raw.size(); i++) {
      if (raw[i] == u'\\' && i + 1 < raw.size()) i++;
      resolved.push_back(raw[i]);
    }
    size_t start = 0;
    while (start <= resolved.size()) {
      size_t space = resolved.find(u' ', start);
      std::u16string word = resolved.substr(start, space == std::u16string::npos ? std::u16string::npos : space - start);
      if (!word.empty()) tokens.push_back(MarkupToken{1, word});
      if (space == std::u16string::npos) break;
      tokens.push_back(MarkupToken{1, u" "});
      start = space + 1;
    }
  };
  std::u16string pending;
  bool inTag = false;
  size_t tagStart = 0;
  for (size_t i = 0; i < text.size(); i++) {
    char16_t c = text[i];
    // An escaped character can neither open nor close a tag. Outside a tag the pair is kept whole
    // for emitText to resolve; inside one it is only stepped over, and the tag's text keeps its
    // backslash.
    if (c == u'\\' && i + 1 < text.size()) {
      if (!inTag) {
        pending.push_back(c);
        pending.push_back(text[i + 1]);
      }
      i++;
      continue;
    }
    if (!inTag && c == open) {
      // The text before a tag is emitted first, so the tokens keep the order of the input.
      if (!pending.empty()) emitText(pending);
      pending.clear();
      inTag = true;
      tagStart = i;
    } else if (inTag && c == close) {
      // A tag becomes one token of kind 2 without its delimiters and outer spaces. An empty tag
      // still gives a token, with empty text.
      std::u16string tag = text.substr(tagStart + 1, i - tagStart - 1);
      size_t b = tag.find_first_not_of(u' ');
      size_t e = tag.find_last_not_of(u' ');
      tokens.push_back(MarkupToken{2, b == std::u16string::npos ? u"" : tag.substr(b, e - b + 1)});
      inTag = false;
    } else if (!inTag) {
      pending.push_back(c);
    }
  }
  // An unterminated tag and everything after its opening character are dropped.
  if (!inTag && !pending.empty()) emitText(pending);
  return tokens;
}
