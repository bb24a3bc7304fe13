// String helpers for the SIP stack: trimming, quote-aware searches (case rules are platform's).
// Every helper works on views and bounded copies; none writes into caller memory.
#include "sip/sip_text.h"

#include <cstdarg>
#include <cstdio>

// Trims, searches, converts and formats text for the rest of the stack. The two searches and
// SIPRemoveBlanks share SIPQuoteScanner, which has to see each character in order. The trimming
// functions return views into the caller's text, so that text must outlive them.
std::string_view SIPTrim(std::string_view v) {
  while (!v.empty() && (v.front() == ' ' || v.front() == '\t')) v.remove_prefix(1);
  while (!v.empty() && (v.back() == ' ' || v.back() == '\t')) v.remove_suffix(1);
  return v;
}

std::string_view SIPTrimAll(std::string_view v) {
  auto blank = [](char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; };
  while (!v.empty() && blank(v.front())) v.remove_prefix(1);
  while (!v.empty() && blank(v.back())) v.remove_suffix(1);
  return v;
}

size_t SIPFindOutsideQuotes(std::string_view text, char c, size_t from) {
  SIPQuoteScanner q;
  // Scans from 0 even when from is larger, because the quote state depends on what came before. In
  // "a;b";c with from 3 the semicolon at 5 is found; a scan begun at 3 would take the closing
  // quote for an opening one and miss it.
  for (size_t i = 0; i < text.size(); ++i)
    if (!q.Step(text[i]) && text[i] == c && i >= from) return i;
  return std::string_view::npos;
}

size_t SIPFindLastOutsideQuotes(std::string_view text, char c) {
  SIPQuoteScanner q;
  size_t found = std::string_view::npos;
  for (size_t i = 0; i < text.size(); ++i)
    if (!q.Step(text[i]) && text[i] == c) found = i;
  return found;
}

std::string SIPRemoveBlanks(std::string_view v) {
  std::string out;
  out.reserve(v.size());
  SIPQuoteScanner q;
  for (char c : v) {
    // Step comes first in the test so that it runs for each character; skipping blanks before it
    // would lose an escaped blank's effect on the state.
    if (!q.Step(c) && (c == ' ' || c == '\t')) continue;
    out.push_back(c);
  }
  return out;
}

int32_t SIPAtoi(std::string_view v) {
  size_t i = 0;
  while (i < v.size() && (v[i] == ' ' || v[i] == '\t')) ++i;
  bool negative = false;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) negative = v[i++] == '-';
  int64_t value = 0;
  for (; i < v.size() && v[i] >= '0' && v[i] <= '9'; ++i) {
    value = value * 10 + (v[i] - '0');
    // Clamping at each digit keeps the next multiplication within 64 bits: "99999999999" gives
    // 2147483647, and with a minus sign -2147483647.
    if (value > INT32_MAX) value = INT32_MAX;  // saturate instead of overflowing
  }
  return static_cast<int32_t>(negative ? -value : value);
}

std::string SIPFormat(const char* format, ...) {
  va_list args;
  va_start(args, format);
  va_list copy;
  va_copy(copy, args);
  // Measuring uses up the argument list, so it works on the copy and leaves args for the real
  // write.
  int n = std::vsnprintf(nullptr, 0, format, copy);
  va_end(copy);
  std::string out;
  if (n > 0) {
    // One extra byte for the terminator, dropped again below.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), format, args);
    out.resize(static_cast<size_t>(n));
  }
  va_end(args);
  return out;
}

void SIPWipeText(std::string& secret) {
  volatile char* p = secret.data();
  for (size_t i = 0; i < secret.size(); ++i) p[i] = 0;
}

std::string SIPHex(const uint8_t* data, size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string out(size * 2, '0');
  for (size_t i = 0; i < size; ++i) {
    out[2 * i] = digits[data[i] >> 4];
    out[2 * i + 1] = digits[data[i] & 15];
  }
  return out;
}
