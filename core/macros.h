// Application macros: words between percent signs replaced by process-wide values, such as
// the application's name or the container's version, in texts of the application and of the
// fatal-error box.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "platform/types.h"

constexpr DWORD VYRMACRO_BUILTIN = 4;
constexpr DWORD VYREXPAND_BUILTIN_ONLY = 8;

// Defines, replaces ("name" or "%name%") or removes ("-name") a macro; "!name" marks a
// built-in. 0 for an empty name.
int DefineMacro(const char* name, const char* value);
// Replaces every defined macro: "%%key%%" by the script-escaped value, "#%key%" by the value
// in lower case, "%key%" by the value.
std::string ExpandMacros(const std::string& text, DWORD flags = 0);
// The same into `out`; false, with `out` the text as given, when the expansion would grow past
// kMaxExpandedText (macros defined as copies of other macros grow a text exponentially).
bool ExpandMacrosWithin(const std::string& text, DWORD flags, std::string* out);
// The text with its macros expanded, or `otherwise` while any of them is not defined (its
// name would stand in the text).
std::string ExpandMacrosOr(const std::string& text, const std::string& otherwise);
constexpr size_t kMaxExpandedText = size_t{16} << 20;
// Escapes a text for a script string literal (\\, \r, \n, \t, \", \').
std::string ScriptEscape(const std::string& text);
// Splits the version text and defines the application macros.
void DefineApplicationMacros(const std::string& applicationName, const std::string& versionText);
// "en-US" or "pt-BR" and its language id.
std::string ApplicationLanguage();
DWORD ApplicationLanguageId();

// The application's language table (its unnamed section: key -> UTF-8 text), set when the
// definition files are loaded.
void SetLanguageTable(const std::map<std::string, std::string>& table);
// Replaces every "%[[key]]%" (also "%[d[key]]%", "%[t[...", "%[n[...", "%[$[...") whose key has
// a non-empty text; with `convert` the UTF-8 text is turned into ANSI first. Unknown keys stay.
std::string ExpandLanguageStrings(const std::string& text, bool convert);
// UTF-8 to ANSI (code page 1252); characters outside it become "?".
std::string Utf8ToAnsi(const std::string& text);

// Markup tokens: kind 1 text (words, each followed by a one-space token), kind 2 tag.
struct MarkupToken {
  int kind;
  std::u16string text;
};
std::vector<MarkupToken> MarkupTokenList(const std::u16string& text, char16_t open, char16_t close);
