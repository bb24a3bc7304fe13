// "VYRSplit": text into tokens by a separator character, a separator string or a set of
// separator characters, or into CSV rows; quoted parts may shield separators.
#include <cwctype>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/values.h"
#include "services/methods/text_methods.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Cuts a text into a script array that starts with a status: 0 followed by the pieces, or 2 alone
// when the separator is empty. VYRCCSplitInvoke reads the arguments, turns the option words into
// Options and picks one of two scanners. SplitTokens appends flat tokens, SplitCsv appends one
// nested array per row, and both write into the caller's list after the status. Both also end a
// piece at line breaks outside quotes and can pass each piece through Unquote.
std::u16string WideArgument(const VARIANT& value) {
  const VARIANT& v = Unwrapped(value);
  // Text arguments are taken as UTF-16 directly, because a detour through the ANSI form could lose
  // characters. A null string pointer reads as empty.
  if (v.vt == VT_BSTR) return v.bstrVal ? std::u16string(v.bstrVal) : std::u16string();
  return platform::AnsiToWide(AnsiArgument(v));
}

struct Options {
  bool csv = false, caseSensitive = false, quotes = false, singleQuotes = false, tokenArray = false;
};

// A character that is not a letter ends a word, so "case,quotes" and "Case | Quotes" mean the
// same. Unknown words are ignored.
Options ReadOptions(const std::string& text) {
  Options o;
  std::string word;
  auto take = [&] {
    if (platform::EqualsNoCase(word, "ascsv")) o.csv = true;
    else if (platform::EqualsNoCase(word, "case")) o.caseSensitive = true;
    else if (platform::EqualsNoCase(word, "quotes")) o.quotes = true;
    else if (platform::EqualsNoCase(word, "singlequotes")) o.singleQuotes = true;
    else if (platform::EqualsNoCase(word, "tokenarray")) o.tokenArray = true;
    word.clear();
  };
  for (char c : text) {
    if (std::isalpha(static_cast<unsigned char>(c))) word += c;
    else take();
  }
  // The last word has no character after it to end it, so it is taken here.
  take();
  return o;
}

char16_t Fold(char16_t c) { return static_cast<char16_t>(std::towlower(static_cast<wint_t>(c))); }

bool Same(char16_t a, char16_t b, bool caseSensitive) { return caseSensitive ? a == b : Fold(a) == Fold(b); }

// Trims blanks outside the quotes, then removes one matching pair; blanks inside the quotes stay.
// Text that opens with ' and closes with " keeps both, and the length test keeps a lone quote from
// counting as its own partner.
std::u16string Unquote(std::u16string text) {
  auto blank = [](char16_t c) { return c == u' ' || c == u'\t' || c == u'\r' || c == u'\n'; };
  while (!text.empty() && blank(text.front())) text.erase(0, 1);
  while (!text.empty() && blank(text.back())) text.pop_back();
  if (text.size() >= 2 && (text.front() == u'"' || text.front() == u'\'') && text.back() == text.front())
    text = text.substr(1, text.size() - 2);
  return text;
}

bool IsLineEnd(char16_t c) { return c == u'\r' || c == u'\n'; }

void SplitTokens(const std::u16string& text, const std::u16string& separators, const Options& o, bool unquote,
                 VYRJSArray* out) {
  // With separators ";," the default looks for the two characters in sequence, while the
  // tokenarray option splits at either one. A single separator character works the same in both
  // modes.
  const bool stringMode = !o.tokenArray && separators.size() >= 2;
  size_t position = 0;
  for (;;) {
    bool inDouble = false, inSingle = false;
    size_t end = position;
    size_t matched = 0;  // length of the separator found; 0 = none
    for (; end < text.size(); ++end) {
      const char16_t c = text[end];
      if (c == u'"' && o.quotes && !inSingle) inDouble = !inDouble;
      if (c == u'\'' && o.singleQuotes && !inDouble) inSingle = !inSingle;
      // Inside quotes nothing separates, not even a line break.
      if (inDouble || inSingle) continue;
      // Outside quotes a line break ends the token whatever separator was asked for, and it is
      // tested before the separators.
      if (IsLineEnd(c)) {
        matched = 1;
        break;
      }
      if (stringMode) {
        // The remaining length is checked first so that the comparison cannot read past the end of
        // the text.
        if (text.size() - end >= separators.size()) {
          bool all = true;
          for (size_t i = 0; i < separators.size() && all; ++i) all = Same(text[end + i], separators[i], o.caseSensitive);
          if (all) {
            matched = separators.size();
            break;
          }
        }
      } else {
        const size_t count = o.tokenArray ? separators.size() : 1;
        bool hit = false;
        for (size_t i = 0; i < count && !hit; ++i) hit = Same(c, separators[i], o.caseSensitive);
        if (hit) {
          matched = 1;
          break;
        }
      }
    }
    std::u16string token = text.substr(position, end - position);
    if (unquote) token = Unquote(token);
    JSArrayAddWideString(out, token.c_str());
    // No separator found means the end of the text, and the last token is already added. So "a,b,"
    // gives a, b and an empty token, and an empty text gives one empty token.
    if (!matched) return;
    // A run of line breaks counts as one separator, while adjacent separators such as "a,,b" yield
    // an empty token between them.
    if (IsLineEnd(text[end])) {
      while (end < text.size() && IsLineEnd(text[end])) ++end;
      position = end;
    } else {
      position = end + matched;
    }
  }
}

void SplitCsv(const std::u16string& text, char16_t separator, bool unquote, VYRJSArray* out) {
  size_t position = 0;
  // Unlike SplitTokens, this yields no rows for an empty text and no extra row after a final line
  // break.
  while (position < text.size()) {
    VYRJSArray row;
    bool rowEnded = false;
    while (!rowEnded) {
      std::u16string field;
      // A quote opens a quoted field only as the field's first character; later ones are plain
      // text.
      if (position < text.size() && text[position] == u'"') {
        // A quoted field: "" is one quote; separators and line breaks are plain characters.
        ++position;
        while (position < text.size()) {
          if (text[position] == u'"') {
            if (position + 1 < text.size() && text[position + 1] == u'"') {
              field += u'"';
              position += 2;
              continue;
            }
            ++position;
            break;
          }
          field += text[position++];
        }
      }
      // Text between a closing quote and the next separator is added to the field: "a"b becomes
      // ab.
      while (position < text.size() && text[position] != separator && !IsLineEnd(text[position]))
        field += text[position++];
      // A separator at the very end still leads to one more pass, so "a," gives a row of a and an
      // empty field.
      if (position >= text.size() || IsLineEnd(text[position])) rowEnded = true;
      else ++position;  // past the separator
      JSArrayAddWideString(&row, (unquote ? Unquote(field) : field).c_str());
    }
    JSArrayAddArray(out, &row);
    while (position < text.size() && IsLineEnd(text[position])) ++position;
  }
}

}  // namespace

HRESULT VYRCCSplitInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (dispid != VYRCC_SPLIT || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (PositionalCount(params) != 4) return DISP_E_BADPARAMCOUNT;
  const std::u16string text = WideArgument(ArgumentAt(params, 0));
  const std::u16string separators = WideArgument(ArgumentAt(params, 1));
  const VARIANT& unquoteValue = Unwrapped(ArgumentAt(params, 2));
  // A true VT_BOOL is stored as -1, so it is compared with zero, not with 1.
  const bool unquote = unquoteValue.vt == VT_BOOL ? unquoteValue.boolVal != 0 : VariantToInteger(unquoteValue) != 0;
  const Options options = ReadOptions(AnsiArgument(ArgumentAt(params, 3)));
  VYRJSArray list;
  // Both scanners read separators[0], so an empty separator must be caught before they are called.
  if (separators.empty()) {
    JSArrayAddInt(&list, 2);
  } else {
    JSArrayAddInt(&list, 0);
    // CSV mode uses only the first separator character, and the case, quotes, singlequotes and
    // tokenarray options have no effect on it.
    if (options.csv) SplitCsv(text, separators[0], unquote, &list);
    else SplitTokens(text, separators, options, unquote, &list);
  }
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}
