// Numbers as text for people: GetNumberFormatA in the form of locale 1033 and byte sizes with
// units. Input is checked character by character; output never exceeds the caller's buffer.
#include <cmath>
#include <cstdio>
#include <cstring>
#include <string>

#include "platform/text.h"

namespace {

// Adds one to a string of decimal digits (with carry): "199" -> "200", "99" -> "100".
void IncrementDigits(std::string* digits) {
  for (size_t i = digits->size(); i-- > 0;) {
    if ((*digits)[i] == '9') {
      (*digits)[i] = '0';
    } else {
      ++(*digits)[i];
      return;
    }
  }
  digits->insert(digits->begin(), '1');
}

}  // namespace

int GetNumberFormatA(LCID locale, DWORD flags, LPCSTR value, const NUMBERFMTA* format, LPSTR out, int size) {
  if (!value || size < 0 || (size > 0 && !out) || (format && flags) ||
      (locale != 1033 && locale != 0x0400 && locale != 0x0800 && locale != 0x0409)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  UINT digits = format ? format->NumDigits : 2;
  bool leadingZero = format ? format->LeadingZero != 0 : true;
  UINT grouping = format ? format->Grouping : 3;
  std::string decimalSep = format && format->lpDecimalSep ? format->lpDecimalSep : ".";
  std::string thousandSep = format && format->lpThousandSep ? format->lpThousandSep : ",";
  UINT negativeOrder = format ? format->NegativeOrder : 1;
  if (digits > 9 || negativeOrder > 4 || (grouping != 0 && grouping != 3)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }

  std::string text(value);
  bool negative = !text.empty() && text[0] == '-';
  if (negative) text.erase(0, 1);
  size_t dot = text.find('.');
  std::string whole = text.substr(0, dot);
  std::string fraction = dot == std::string::npos ? "" : text.substr(dot + 1);
  if ((whole.empty() && fraction.empty()) || whole.find_first_not_of("0123456789") != std::string::npos ||
      fraction.find_first_not_of("0123456789") != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  // Round half away from zero on the digits themselves (no binary floating point).
  if (fraction.size() > digits) {
    bool up = fraction[digits] >= '5';
    fraction.resize(digits);
    if (up) {
      std::string all = whole + fraction;
      if (all.empty()) all = "0";
      IncrementDigits(&all);
      whole = all.substr(0, all.size() - digits);
      fraction = all.substr(all.size() - digits);
    }
  }
  fraction.resize(digits, '0');
  bool isZero = whole.find_first_not_of('0') == std::string::npos &&
                fraction.find_first_not_of('0') == std::string::npos;
  size_t firstNonZero = whole.find_first_not_of('0');
  whole = firstNonZero == std::string::npos ? "" : whole.substr(firstNonZero);
  if (whole.empty() && leadingZero) whole = "0";
  if (grouping == 3) {
    for (size_t i = whole.size(); i > 3; i -= 3) whole.insert(i - 3, thousandSep);
  }
  std::string number = whole;
  if (digits) number += decimalSep + fraction;
  if (negative && !isZero) {
    switch (negativeOrder) {
      case 0: number = "(" + number + ")"; break;
      case 1: number = "-" + number; break;
      case 2: number = "- " + number; break;
      case 3: number += "-"; break;
      case 4: number += " -"; break;
    }
  }
  int needed = static_cast<int>(number.size()) + 1;
  if (size == 0) return needed;
  if (needed > size) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(out, number.c_str(), number.size() + 1);
  return needed;
}

namespace {

// The text of a whole number of bytes: "532 bytes" below 1 KB, else three significant digits
// (cut, not rounded) of the largest unit that keeps the figure below 1000, EB at most, where
// the figure keeps all its digits.
std::string ByteSizeText(long double size) {
  char text[400];
  if (size < 1024) {
    snprintf(text, sizeof text, "%.0Lf bytes", size);
    return text;
  }
  static const char* units[] = {"KB", "MB", "GB", "TB", "PB", "EB"};
  long double v = size / 1024;
  int unit = 0;
  while (v >= 1000 && unit < 5) {
    v /= 1024;
    ++unit;
  }
  int decimals = v < 10 ? 2 : v < 100 ? 1 : 0;
  long double scale = decimals == 2 ? 100 : decimals == 1 ? 10 : 1;
  long double cut = truncl(v * scale) / scale;
  snprintf(text, sizeof text, "%.*Lf %s", decimals, cut, units[unit]);
  return text;
}

LPSTR CopyOut(const std::string& text, LPSTR out, UINT outSize) {
  size_t n = text.size();
  if (n + 1 > outSize) n = outSize - 1;
  std::memcpy(out, text.data(), n);
  out[n] = '\0';
  return out;
}

}  // namespace

LPSTR StrFormatByteSize64A(LONGLONG size, LPSTR out, UINT outSize) {
  if (!out || outSize == 0) return nullptr;
  return CopyOut(ByteSizeText(static_cast<long double>(size)), out, outSize);
}

LPSTR StrFormatByteSizeDoubleA(double size, LPSTR out, UINT outSize) {
  if (!out || outSize == 0) return nullptr;
  if (!std::isfinite(size)) size = 0;
  long double whole = truncl(static_cast<long double>(size));
  if (whole == 0) whole = 0;  // a fraction below one byte, of either sign, is "0 bytes"
  return CopyOut(ByteSizeText(whole), out, outSize);
}
