// VARIANT lifetime (init, clear, copy) and conversions with the rules of locale 1033:
// numbers round half to even when they become integers, a value out of the target's range is
// DISP_E_OVERFLOW, text that is not a number is DISP_E_TYPEMISMATCH, and a failed conversion
// leaves the destination untouched. long double carries every 64-bit integer exactly.
#include "platform/variant.h"

#include <cfloat>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "platform/dispatch.h"
#include "platform/safearray.h"
#include "platform/text.h"

namespace {

constexpr VARTYPE kBase = VT_TYPEMASK;
constexpr double kMinDate = -657434.0;          // 0100-01-01
constexpr double kMaxDate = 2958465.99999999;   // 9999-12-31 23:59:59
constexpr int kMaxValueDepth = 4;               // default-value chains followed at most

// Types are matched as a whole value, so one that still carries VT_ARRAY or VT_BYREF is not known.
// VT_VARIANT passes here, which is why the callers that need a plain value refuse it themselves.
bool IsKnownBase(VARTYPE t) {
  switch (t) {
    case VT_EMPTY: case VT_NULL: case VT_I2: case VT_I4: case VT_R4: case VT_R8: case VT_CY:
    case VT_DATE: case VT_BSTR: case VT_DISPATCH: case VT_ERROR: case VT_BOOL: case VT_VARIANT:
    case VT_UNKNOWN: case VT_DECIMAL: case VT_I1: case VT_UI1: case VT_UI2: case VT_UI4:
    case VT_I8: case VT_UI8: case VT_INT: case VT_UINT:
      return true;
    default:
      return false;
  }
}

// The value a VT_BYREF VARIANT points to, as a plain VARIANT (shallow: nothing is owned).
bool Deref(const VARIANT* src, VARIANT* out) {
  if (!(src->vt & VT_BYREF)) {
    *out = *src;
    return true;
  }
  VARTYPE t = src->vt & ~VT_BYREF;
  // The pointer members share one slot with byref, so this single test covers each dereference
  // below.
  if (!src->byref) return false;
  VariantInit(out);
  // Arrays go first because the switch lists element types without flags. The array pointer is
  // borrowed here, not copied.
  if (t & VT_ARRAY) {
    out->vt = t;
    out->parray = *src->pparray;
    return true;
  }
  switch (t) {
    case VT_VARIANT:
      if (src->pvarVal->vt == (VT_BYREF | VT_VARIANT)) return false;  // no chains of references
      // The target may itself be a reference to a plain type: VT_BYREF|VT_VARIANT leading to
      // VT_BYREF|VT_I4 ends as VT_I4. The test above keeps this to one further step.
      return Deref(src->pvarVal, out);
    case VT_I1: out->cVal = *src->pcVal; break;
    case VT_UI1: out->bVal = *src->pbVal; break;
    case VT_I2: out->iVal = *src->piVal; break;
    case VT_UI2: out->uiVal = *src->puiVal; break;
    case VT_BOOL: out->boolVal = *src->pboolVal; break;
    case VT_I4: out->lVal = *src->plVal; break;
    case VT_UI4: out->ulVal = *src->pulVal; break;
    case VT_INT: out->intVal = *src->pintVal; break;
    case VT_UINT: out->uintVal = *src->puintVal; break;
    case VT_ERROR: out->scode = *src->pscode; break;
    case VT_R4: out->fltVal = *src->pfltVal; break;
    case VT_R8: out->dblVal = *src->pdblVal; break;
    case VT_DATE: out->date = *src->pdate; break;
    case VT_CY: out->cyVal = *src->pcyVal; break;
    case VT_I8: out->llVal = *src->pllVal; break;
    case VT_UI8: out->ullVal = *src->pullVal; break;
    case VT_BSTR: out->bstrVal = *src->pbstrVal; break;
    case VT_DISPATCH: out->pdispVal = *src->ppdispVal; break;
    case VT_UNKNOWN: out->punkVal = *src->ppunkVal; break;
    case VT_DECIMAL: {
      DECIMAL d = *src->pdecVal;
      out->decVal = d;
      break;
    }
    default: return false;
  }
  // The type is written last because storing decVal overwrites vt. An unsupported type has already
  // returned, leaving out as VT_EMPTY.
  out->vt = t;
  return true;
}

// ---- decimal --------------------------------------------------------------------------

long double DecimalToLongDouble(const DECIMAL& d) {
  // Hi32 counts in units of 2^64, and each step of scale divides by ten: Lo64 = 12345 with scale 2
  // gives 123.45.
  long double v = static_cast<long double>(d.Hi32) * 18446744073709551616.0L + static_cast<long double>(d.Lo64);
  for (int i = 0; i < d.scale; ++i) v /= 10;
  return (d.sign & DECIMAL_NEG) ? -v : v;
}

// Scales the magnitude up by tens until it is whole or another digit would pass the 15-digit
// limit, then rounds. 0.5 becomes 5 with scale 1; one third stops at 333333333333333 with scale
// 15. False means NaN or a magnitude of 2^96 and above, infinity included.
bool DecimalFromLongDouble(long double v, DECIMAL* d) {
  *d = DECIMAL{};
  if (std::isnan(v)) return false;
  bool neg = v < 0;
  long double a = neg ? -v : v;
  // Below this bound the rounded magnitude fits in 96 bits, so the cast to Hi32 drops nothing.
  if (a >= 79228162514264337593543950336.0L) return false;  // 2^96
  // Keep at most 15 significant digits, as the double it came from carries no more.
  int scale = 0;
  while (scale < 28 && a != std::floor(a) && a * 10 < 1e15L) {
    a *= 10;
    ++scale;
  }
  a = std::nearbyint(a);
  unsigned __int128 m = static_cast<unsigned __int128>(a);
  d->Lo64 = static_cast<uint64_t>(m);
  d->Hi32 = static_cast<uint32_t>(m >> 64);
  d->scale = static_cast<BYTE>(scale);
  // A tiny negative value that rounds to zero loses its sign, so there is no negative zero: -1e-30
  // still rounds to 0 at scale 28.
  d->sign = neg && m != 0 ? DECIMAL_NEG : 0;
  return true;
}

// Writes the 96-bit magnitude digit by digit and places the point by scale, so no digit passes
// through floating point.
std::string DecimalToText(const DECIMAL& d) {
  unsigned __int128 m = (static_cast<unsigned __int128>(d.Hi32) << 64) | d.Lo64;
  std::string digits;
  // The do-while runs once even for zero, so the text has at least one digit.
  do {
    digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(m % 10)));
    m /= 10;
  } while (m);
  // Zeros are put in front until a digit is left before the point: 5 with scale 3 becomes "0005",
  // then "0.005". Trailing zeros and a bare point then go, so 1500 with scale 2 gives "15".
  if (d.scale) {
    while (digits.size() <= d.scale) digits.insert(digits.begin(), '0');
    digits.insert(digits.size() - d.scale, ".");
    while (digits.back() == '0') digits.pop_back();
    if (digits.back() == '.') digits.pop_back();
  }
  if ((d.sign & DECIMAL_NEG) && digits != "0") digits.insert(digits.begin(), '-');
  return digits;
}

// ---- text -> number -------------------------------------------------------------------

std::string Trimmed(BSTR text) {
  // Spaces, tabs and no-break spaces (0xA0) are dropped at both ends only; one inside the text
  // stays and makes number parsing fail.
  std::u16string w = platform::BstrToU16(text);
  size_t b = 0, e = w.size();
  while (b < e && (w[b] == u' ' || w[b] == u'\t' || w[b] == 0xA0)) ++b;
  while (e > b && (w[e - 1] == u' ' || w[e - 1] == u'\t' || w[e - 1] == 0xA0)) --e;
  std::string out;
  for (size_t i = b; i < e; ++i) {
    // The one-character result is not empty and matches no digit, sign or boolean word, so
    // ParseNumber, ParseDate and the VT_BOOL conversion each reject it as a type mismatch.
    if (w[i] > 0x7F) return std::string(1, '\x01');  // never a number
    out += static_cast<char>(w[i]);
  }
  return out;
}

// Takes either a prefixed hexadecimal or octal integer, or a decimal number with optional sign,
// commas, point and exponent. The whole trimmed text must be used up, and out is written only on
// success.
HRESULT ParseNumber(BSTR text, long double* out) {
  std::string s = Trimmed(text);
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  // At least one character must follow the prefix. A bare "&H" falls through to the decimal path
  // and fails there for lack of digits.
  if (s.size() > 2 && s[0] == '&' && (s[1] == 'H' || s[1] == 'h' || s[1] == 'O' || s[1] == 'o')) {
    int base = (s[1] == 'H' || s[1] == 'h') ? 16 : 8;
    uint64_t v = 0;
    for (size_t i = 2; i < s.size(); ++i) {
      char c = platform::AsciiLower(s[i]);
      // A character that is no digit gets 99, which is above both bases, so one comparison rejects
      // it along with digits too large for the base, such as 8 in octal text.
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : 99;
      if (d >= base) return DISP_E_TYPEMISMATCH;
      // Tested before multiplying, since unsigned arithmetic would wrap silently and a wrapped
      // value could not be told from a real one.
      if (v > (UINT64_MAX - static_cast<uint64_t>(d)) / static_cast<uint64_t>(base)) return DISP_E_OVERFLOW;
      v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    }
    // Hexadecimal text up to 32 bits reads as a signed 32-bit value ("&HFFFFFFFF" is -1).
    if (v <= 0xFFFFFFFFu) *out = static_cast<int32_t>(static_cast<uint32_t>(v));
    else *out = static_cast<long double>(v);
    return S_OK;
  }
  // Collects the text without its commas for strtold: "-1,234.5e2" becomes "-1234.5e2". As nothing
  // but digits, a sign, a point and an exponent gets in, words such as "inf" and "nan" cannot
  // reach strtold.
  std::string clean;
  size_t i = 0;
  if (s[i] == '+' || s[i] == '-') clean += s[i++];
  bool digits = false, dot = false;
  for (; i < s.size(); ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      clean += c;
      digits = true;
    } else if (c == ',' && !dot && digits) {
      // A comma counts after the first digit and before the point, and the group length is not
      // checked: "1,2,3" reads as 123.
      continue;  // thousands separator
    } else if (c == '.' && !dot) {
      clean += c;
      dot = true;
    } else {
      break;
    }
  }
  // One digit on either side of the point is enough, so ".5" and "5." are numbers while "-" and
  // "." are not.
  if (!digits) return DISP_E_TYPEMISMATCH;
  if (i < s.size() && (s[i] == 'e' || s[i] == 'E')) {
    std::string exp = "e";
    size_t j = i + 1;
    if (j < s.size() && (s[j] == '+' || s[j] == '-')) exp += s[j++];
    size_t start = j;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') exp += s[j++];
    // An exponent mark needs digits after it, so "1e" and "1e+" are refused instead of being read
    // as 1.
    if (j == start) return DISP_E_TYPEMISMATCH;
    clean += exp;
    i = j;
  }
  if (i != s.size()) return DISP_E_TYPEMISMATCH;
  long double v = std::strtold(clean.c_str(), nullptr);
  if (std::isinf(v)) return DISP_E_OVERFLOW;
  *out = v;
  return S_OK;
}

// ---- dates ----------------------------------------------------------------------------

int64_t DaysFromCivil(int64_t y, unsigned m, unsigned d) {
  // Years are counted from March, so that the leap day is the last day of its year and month
  // lengths follow one formula. January and February belong to the year before.
  y -= m <= 2;
  const int64_t era = (y >= 0 ? y : y - 399) / 400;
  const unsigned yoe = static_cast<unsigned>(y - era * 400);
  // The month is counted from March = 0, and (153 * month + 2) / 5 gives the days before it: May
  // is 2 and gives 61, the lengths of March and April together.
  const unsigned doy = (153 * (m + (m > 2 ? -3 : 9)) + 2) / 5 + d - 1;
  const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
  // The last term makes 1970-01-01 day 0. That date is year 369 of era 4, day 306 of its
  // March-based year, so 584388 + 135080 - 719468 = 0.
  return era * 146097 + static_cast<int64_t>(doe) - 719468;
}

// The inverse of DaysFromCivil, using the same March-based years and 400-year eras of 146097 days.
// The era division rounds down for negative counts too, so doe stays between 0 and 146096.
void CivilFromDays(int64_t z, int* year, unsigned* month, unsigned* day) {
  z += 719468;
  const int64_t era = (z >= 0 ? z : z - 146096) / 146097;
  const unsigned doe = static_cast<unsigned>(z - era * 146097);
  // The corrections take out the leap days before dividing by 365. Day 0 has doe 135080, which
  // gives 134991 / 365 = 369, the year of the era that DaysFromCivil started from.
  const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
  const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
  const unsigned mp = (5 * doy + 2) / 153;
  *day = doy - (153 * mp + 2) / 5 + 1;
  *month = mp < 10 ? mp + 3 : mp - 9;
  *year = static_cast<int>(static_cast<int64_t>(yoe) + era * 400 + (*month <= 2));
}

// Day 0 of a DATE, as a count from 1970-01-01. The value is -25569, so the DATE 25569 is
// 1970-01-01.
const int64_t kDateEpoch = DaysFromCivil(1899, 12, 30);

bool ValidDate(int y, unsigned m, unsigned d) {
  static const unsigned days[] = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  // The month must be checked before it indexes the table below. The years 100 to 9999 match the
  // range of kMinDate and kMaxDate.
  if (y < 100 || y > 9999 || m < 1 || m > 12 || d < 1) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return d <= (m == 2 && leap ? 29u : days[m - 1]);
}

// Dates before 1899-12-30 keep the time as a positive fraction after a negative day count.
double DateFromParts(int y, unsigned mo, unsigned d, unsigned h, unsigned mi, unsigned s, unsigned ms) {
  double days = static_cast<double>(DaysFromCivil(y, mo, d) - kDateEpoch);
  // The time of day becomes a fraction of a day that grows away from zero on both sides: 06:00 on
  // 1899-12-31 is 1.25, and 06:00 on 1899-12-29 is -1.25.
  double frac = (h * 3600.0 + mi * 60.0 + s + ms / 1000.0) / 86400.0;
  return days >= 0 ? days + frac : days - frac;
}

// A DATE taken apart. Month and day count from 1, and ms is 0 when PartsFromDate was asked to
// round to seconds.
struct DateParts {
  int year;
  unsigned month, day, hour, minute, second, ms;
};

DateParts PartsFromDate(double date, bool roundToSecond) {
  // Truncating toward zero mirrors DateFromParts: -1.25 splits into day -1 and 0.25, which is
  // 06:00 on 1899-12-29. Rounding down would give day -2 instead.
  double days = std::trunc(date);
  double frac = std::fabs(date - days);
  // Rounding to whole milliseconds absorbs the binary error of the fraction, so a time such as
  // 10:20:30 does not come out one millisecond short.
  int64_t ms = static_cast<int64_t>(std::llround(frac * 86400000.0));
  if (roundToSecond) ms = (ms + 500) / 1000 * 1000;
  if (ms >= 86400000) {
    ms -= 86400000;
    days += date >= 0 ? 1 : -1;
  }
  DateParts p;
  CivilFromDays(static_cast<int64_t>(days) + kDateEpoch, &p.year, &p.month, &p.day);
  p.hour = static_cast<unsigned>(ms / 3600000);
  p.minute = static_cast<unsigned>(ms / 60000 % 60);
  p.second = static_cast<unsigned>(ms / 1000 % 60);
  p.ms = static_cast<unsigned>(ms % 1000);
  return p;
}

std::string DateToText(double date) {
  DateParts p = PartsFromDate(date, true);
  bool hasDate = std::trunc(date) != 0;
  bool hasTime = p.hour || p.minute || p.second;
  char buf[64];
  std::string out;
  if (hasDate) {
    snprintf(buf, sizeof buf, "%u/%u/%d", p.month, p.day, p.year);
    out = buf;
  }
  if (hasTime || !hasDate) {
    // On the 12-hour clock hours 0 and 12 both show as 12, told apart by AM and PM; 13 shows as 1.
    unsigned h12 = p.hour % 12 == 0 ? 12 : p.hour % 12;
    snprintf(buf, sizeof buf, "%u:%02u:%02u %s", h12, p.minute, p.second, p.hour < 12 ? "AM" : "PM");
    if (!out.empty()) out += ' ';
    out += buf;
  }
  return out;
}

// Reads "M/D/YYYY", "YYYY-MM-DD" or "YYYY/MM/DD", then an optional "H:MM[:SS] [AM|PM]";
// a time alone is a time on day 0.
HRESULT ParseDate(BSTR text, double* out) {
  std::string s = Trimmed(text);
  if (s.empty()) return DISP_E_TYPEMISMATCH;
  size_t i = 0;
  // Reads up to maxDigits digits from position i and moves i past them. True means at least one
  // digit was there; a longer run leaves its remainder for the next check to reject.
  auto number = [&](unsigned* v, int maxDigits) {
    size_t start = i;
    unsigned n = 0;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9' && static_cast<int>(i - start) < maxDigits) n = n * 10 + static_cast<unsigned>(s[i++] - '0');
    *v = n;
    return i > start;
  };
  // These defaults are day 0, so a text with only a time gives just the fraction: "6:00" becomes
  // 0.25.
  int year = 1899;
  unsigned month = 12, day = 30;
  bool hasDate = false;
  size_t save = i;
  unsigned a, b, c;
  if (number(&a, 4) && i < s.size() && (s[i] == '/' || s[i] == '-')) {
    char sep = s[i++];
    // The separator has already been passed, hence the 1 taken off.
    size_t aDigits = i - 1 - save;
    if (!number(&b, 2) || i >= s.size() || s[i] != sep) return DISP_E_TYPEMISMATCH;
    ++i;
    size_t cStart = i;
    if (!number(&c, 4)) return DISP_E_TYPEMISMATCH;
    size_t cDigits = i - cStart;
    // The length of the first number picks the order: "2024-3-5" is year first, while "3/5/2024"
    // is month first with either separator.
    if (aDigits == 4) {
      year = static_cast<int>(a); month = b; day = c;
    } else {
      month = a; day = b; year = static_cast<int>(c);
      // A year of one or two digits falls between 1930 and 2029: 24 becomes 2024 and 85 becomes
      // 1985.
      if (cDigits <= 2) year += year < 30 ? 2000 : 1900;
    }
    if (!ValidDate(year, month, day)) return DISP_E_TYPEMISMATCH;
    hasDate = true;
    while (i < s.size() && (s[i] == ' ' || s[i] == 'T')) ++i;
  } else {
    // The digits just read may be an hour, so reading starts again from the beginning for the
    // time.
    i = save;
  }
  unsigned h = 0, mi = 0, sec = 0;
  if (i < s.size()) {
    if (!number(&h, 2) || i >= s.size() || s[i] != ':') return DISP_E_TYPEMISMATCH;
    ++i;
    if (!number(&mi, 2)) return DISP_E_TYPEMISMATCH;
    if (i < s.size() && s[i] == ':') {
      ++i;
      if (!number(&sec, 2)) return DISP_E_TYPEMISMATCH;
    }
    while (i < s.size() && s[i] == ' ') ++i;
    if (i < s.size()) {
      std::string ampm = platform::ToUpperAscii(s.substr(i));
      // With a suffix the hour must be 1 to 12, so "0:30 AM" and "13:00 PM" are refused.
      if ((ampm != "AM" && ampm != "PM") || h == 0 || h > 12) return DISP_E_TYPEMISMATCH;
      // 12 AM is hour 0 and 12 PM stays 12; the other PM hours move up by 12, so 3 PM is 15.
      if (ampm == "AM" && h == 12) h = 0;
      if (ampm == "PM" && h != 12) h += 12;
    }
    if (h > 23 || mi > 59 || sec > 59) return DISP_E_TYPEMISMATCH;
  } else if (!hasDate) {
    return DISP_E_TYPEMISMATCH;
  }
  *out = DateFromParts(year, month, day, h, mi, sec, 0);
  return S_OK;
}

// ---- number -> text -------------------------------------------------------------------

std::string RealToText(long double v, int digits) {
  // The comparison is true for negative zero as well, so "-0" is not printed.
  if (v == 0) return "0";
  char buf[64];
  // %G drops trailing zeros and switches to an exponent once the number has more whole digits than
  // asked for: with 15 digits 0.1 gives "0.1" and 1e15 gives "1E+15".
  snprintf(buf, sizeof buf, "%.*G", digits, static_cast<double>(v));
  return buf;
}

std::string CurrencyToText(int64_t units) {
  bool neg = units < 0;
  // Negated as unsigned, because the smallest int64_t has no positive counterpart and negating it
  // as signed would overflow.
  uint64_t a = neg ? 0 - static_cast<uint64_t>(units) : static_cast<uint64_t>(units);
  std::string out = std::to_string(a / 10000);
  uint64_t frac = a % 10000;
  // Four padded digits keep the inner zeros: 10500 units give 1 and ".0500", trimmed to "1.05". As
  // the fraction is not zero, trimming stops at a digit before it reaches the point.
  if (frac) {
    char buf[8];
    snprintf(buf, sizeof buf, ".%04u", static_cast<unsigned>(frac));
    std::string f = buf;
    while (f.back() == '0') f.pop_back();
    out += f;
  }
  return neg ? "-" + out : out;
}

// ---- conversions ----------------------------------------------------------------------

HRESULT DefaultValue(IDispatch* object, LCID lcid, VARIANT* out) {
  if (!object) return DISP_E_TYPEMISMATCH;
  DISPPARAMS none = {nullptr, nullptr, 0, 0};
  VariantInit(out);
  // Reads the object's default property without arguments. On success the caller owns what out
  // holds and must clear it.
  HRESULT hr = object->Invoke(DISPID_VALUE, IID_NULL, lcid, DISPATCH_PROPERTYGET, &none, out, nullptr, nullptr);
  // Whatever the object reported, the conversion sees a type mismatch. Anything it had already
  // stored in out is released first.
  if (FAILED(hr)) {
    VariantClear(out);
    return DISP_E_TYPEMISMATCH;
  }
  return S_OK;
}

// Converts an object through its default value, handing the plain value to `convert`. The
// chain is cut at kMaxValueDepth so that an object whose value is itself cannot loop.
template <class Converter>
HRESULT ConvertDefaultValue(IDispatch* object, LCID lcid, USHORT flags, int depth, Converter convert) {
  // Depth starts at 0 and each nested object adds 1, so four default values can be read in a row
  // and the fifth is refused. VARIANT_NOVALUEPROP forbids even the first.
  if ((flags & VARIANT_NOVALUEPROP) || depth >= kMaxValueDepth) return DISP_E_TYPEMISMATCH;
  VARIANT inner;
  HRESULT hr = DefaultValue(object, lcid, &inner);
  if (FAILED(hr)) return hr;
  VARIANT plain;
  // plain only borrows from inner, so the conversion must finish, with its own copy of any text,
  // before inner is cleared.
  hr = Deref(&inner, &plain) ? convert(plain) : DISP_E_TYPEMISMATCH;
  VariantClear(&inner);
  return hr;
}

HRESULT Convert(const VARIANT& value, VARTYPE to, LCID lcid, USHORT flags, VARIANT* out, int depth);

// The numeric value of a plain VARIANT.
HRESULT ToNumber(const VARIANT& v, LCID lcid, USHORT flags, long double* n, int depth) {
  switch (v.vt) {
    case VT_EMPTY: *n = 0; return S_OK;
    case VT_I1: *n = v.cVal; return S_OK;
    case VT_UI1: *n = v.bVal; return S_OK;
    case VT_I2: *n = v.iVal; return S_OK;
    case VT_UI2: *n = v.uiVal; return S_OK;
    case VT_I4: *n = v.lVal; return S_OK;
    case VT_UI4: *n = v.ulVal; return S_OK;
    case VT_INT: *n = v.intVal; return S_OK;
    case VT_UINT: *n = v.uintVal; return S_OK;
    case VT_I8: *n = v.llVal; return S_OK;
    case VT_UI8: *n = v.ullVal; return S_OK;
    case VT_R4: *n = v.fltVal; return S_OK;
    case VT_R8: *n = v.dblVal; return S_OK;
    case VT_DATE: *n = v.date; return S_OK;
    // Currency is held as a count of ten-thousandths, so 12345 is 1.2345.
    case VT_CY: *n = static_cast<long double>(v.cyVal.int64) / 10000; return S_OK;
    // True is -1 as a number, so a signed integer target gets -1 as well.
    case VT_BOOL: *n = v.boolVal ? -1 : 0; return S_OK;
    case VT_DECIMAL: *n = DecimalToLongDouble(v.decVal); return S_OK;
    case VT_BSTR: return ParseNumber(v.bstrVal, n);
    case VT_DISPATCH:
      return ConvertDefaultValue(v.pdispVal, lcid, flags, depth, [&](const VARIANT& p) { return ToNumber(p, lcid, flags, n, depth + 1); });
    default: return DISP_E_TYPEMISMATCH;
  }
}

bool IsUnsignedTarget(VARTYPE t) { return t == VT_UI1 || t == VT_UI2 || t == VT_UI4 || t == VT_UI8 || t == VT_UINT; }

HRESULT ToInteger(const VARIANT& v, VARTYPE to, LCID lcid, USHORT flags, VARIANT* out, int depth) {
  // A boolean becomes all bits set in an unsigned target (0xFF for VT_UI1), as the system does.
  long double n;
  if (v.vt == VT_BOOL && IsUnsignedTarget(to)) {
    // Every bit is set here and the cases below mask it to the width of the target. n is not used
    // on this path.
    out->ullVal = v.boolVal ? ~0ull : 0;
    n = 0;
  } else {
    HRESULT hr = ToNumber(v, lcid, flags, &n, depth);
    if (FAILED(hr)) return hr;
    if (std::isnan(n)) return DISP_E_OVERFLOW;
    // Rounding comes before the range tests: 255.4 becomes 255 and fits VT_UI1, 255.5 becomes 256
    // and overflows, and -0.5 becomes zero and fits an unsigned target.
    n = std::nearbyint(n);  // round half to even
  }
  // The range must be tested before each cast, since casting a floating value outside the target's
  // range is undefined.
  auto in = [&](long double lo, long double hi) { return n >= lo && n <= hi; };
  bool boolToUnsigned = v.vt == VT_BOOL && IsUnsignedTarget(to);
  switch (to) {
    case VT_I1: if (!in(-128, 127)) return DISP_E_OVERFLOW; out->cVal = static_cast<CHAR>(n); break;
    case VT_I2: if (!in(-32768, 32767)) return DISP_E_OVERFLOW; out->iVal = static_cast<SHORT>(n); break;
    case VT_I4:
    case VT_INT: if (!in(-2147483648.0L, 2147483647.0L)) return DISP_E_OVERFLOW; out->lVal = static_cast<LONG>(n); break;
    case VT_I8: if (!in(-9223372036854775808.0L, 9223372036854775807.0L)) return DISP_E_OVERFLOW; out->llVal = static_cast<LONGLONG>(n); break;
    case VT_UI1:
      if (boolToUnsigned) { out->ullVal &= 0xFF; break; }
      if (!in(0, 255)) return DISP_E_OVERFLOW;
      out->ullVal = 0;
      out->bVal = static_cast<BYTE>(n);
      break;
    case VT_UI2:
      if (boolToUnsigned) { out->ullVal &= 0xFFFF; break; }
      if (!in(0, 65535)) return DISP_E_OVERFLOW;
      out->ullVal = 0;
      out->uiVal = static_cast<USHORT>(n);
      break;
    case VT_UI4:
    case VT_UINT:
      if (boolToUnsigned) { out->ullVal &= 0xFFFFFFFFu; break; }
      if (!in(0, 4294967295.0L)) return DISP_E_OVERFLOW;
      out->ullVal = 0;
      out->ulVal = static_cast<ULONG>(n);
      break;
    case VT_UI8:
      if (boolToUnsigned) break;
      if (!in(0, 18446744073709551615.0L)) return DISP_E_OVERFLOW;
      out->ullVal = static_cast<ULONGLONG>(n);
      break;
    default: return DISP_E_BADVARTYPE;
  }
  // The type is set on success only. After a failure out is still VT_EMPTY, so the caller can
  // clear it without releasing anything.
  out->vt = to;
  return S_OK;
}

HRESULT ToText(const VARIANT& v, LCID lcid, USHORT flags, VARIANT* out, int depth) {
  std::string text;
  switch (v.vt) {
    case VT_EMPTY: break;
    case VT_BSTR: {
      // Copying by stored length keeps embedded null characters. A null BSTR comes out as an
      // allocated empty string.
      out->bstrVal = v.bstrVal ? SysAllocStringLen(v.bstrVal, SysStringLen(v.bstrVal)) : SysAllocStringLen(nullptr, 0);
      if (!out->bstrVal) return E_OUTOFMEMORY;
      out->vt = VT_BSTR;
      return S_OK;
    }
    case VT_I1: text = std::to_string(v.cVal); break;
    case VT_UI1: text = std::to_string(v.bVal); break;
    case VT_I2: text = std::to_string(v.iVal); break;
    case VT_UI2: text = std::to_string(v.uiVal); break;
    case VT_I4: text = std::to_string(v.lVal); break;
    case VT_UI4: text = std::to_string(v.ulVal); break;
    case VT_INT: text = std::to_string(v.intVal); break;
    case VT_UINT: text = std::to_string(v.uintVal); break;
    case VT_I8: text = std::to_string(v.llVal); break;
    case VT_UI8: text = std::to_string(v.ullVal); break;
    // Seven digits for a float and fifteen for a double hide the binary tail, so 0.1 held as a
    // float prints as "0.1".
    case VT_R4: text = RealToText(v.fltVal, 7); break;
    case VT_R8: text = RealToText(v.dblVal, 15); break;
    case VT_CY: text = CurrencyToText(v.cyVal.int64); break;
    case VT_DATE:
      // Written as a negated range so that NaN, which fails both comparisons, is refused too.
      if (!(v.date >= kMinDate && v.date <= kMaxDate)) return DISP_E_OVERFLOW;
      text = DateToText(v.date);
      break;
    case VT_DECIMAL: text = DecimalToText(v.decVal); break;
    case VT_BOOL:
      // Both flags give the same English words; without them a boolean reads as its number.
      if (flags & (VARIANT_ALPHABOOL | VARIANT_LOCALBOOL)) text = v.boolVal ? "True" : "False";
      else text = v.boolVal ? "-1" : "0";
      break;
    case VT_DISPATCH:
      return ConvertDefaultValue(v.pdispVal, lcid, flags, depth, [&](const VARIANT& p) { return ToText(p, lcid, flags, out, depth + 1); });
    default: return DISP_E_TYPEMISMATCH;
  }
  out->bstrVal = platform::BstrFromAnsi(text);
  if (!out->bstrVal) return E_OUTOFMEMORY;
  out->vt = VT_BSTR;
  return S_OK;
}

HRESULT Convert(const VARIANT& value, VARTYPE to, LCID lcid, USHORT flags, VARIANT* out, int depth) {
  // Done before any check, so each failure leaves a VARIANT that VariantChangeTypeEx can clear.
  VariantInit(out);
  if ((value.vt & VT_ARRAY) || (to & VT_ARRAY)) {
    // Arrays are copied whole and only to exactly their own type; their elements are not
    // converted.
    if (value.vt != to) return DISP_E_TYPEMISMATCH;
    return VariantCopy(out, &value);
  }
  if (!IsKnownBase(value.vt & kBase) || value.vt == VT_VARIANT || !IsKnownBase(to) || to == VT_VARIANT)
    return DISP_E_BADVARTYPE;
  // Null converts to nothing but itself, so it does not turn into 0 or empty text as VT_EMPTY
  // does.
  if (value.vt == VT_NULL) {
    if (to == VT_NULL) {
      out->vt = VT_NULL;
      return S_OK;
    }
    return DISP_E_TYPEMISMATCH;
  }
  // Equal types need only an owned copy, which is also how VT_ERROR and object pointers reach
  // their own type. Text is left to ToText, which turns a null BSTR into an empty one.
  if (value.vt == to && to != VT_BSTR) return VariantCopy(out, &value);
  switch (to) {
    case VT_EMPTY:
      if (value.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      return S_OK;
    case VT_NULL:
      if (value.vt != VT_EMPTY) return DISP_E_TYPEMISMATCH;
      out->vt = VT_NULL;
      return S_OK;
    case VT_BSTR: return ToText(value, lcid, flags, out, depth);
    case VT_BOOL: {
      if (value.vt == VT_BSTR) {
        // The words match in any letter case, with or without the # marks. Other text must be a
        // number, so "0.0" is false and "2" is true.
        std::string s = platform::ToLowerAscii(Trimmed(value.bstrVal));
        if (s == "true" || s == "#true#") {
          out->boolVal = VARIANT_TRUE;
        } else if (s == "false" || s == "#false#") {
          out->boolVal = VARIANT_FALSE;
        } else {
          long double n;
          HRESULT hr = ParseNumber(value.bstrVal, &n);
          if (FAILED(hr)) return hr;
          out->boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
        }
      } else {
        long double n;
        HRESULT hr = ToNumber(value, lcid, flags, &n, depth);
        if (FAILED(hr)) return hr;
        out->boolVal = n != 0 ? VARIANT_TRUE : VARIANT_FALSE;
      }
      out->vt = VT_BOOL;
      return S_OK;
    }
    case VT_R4:
    case VT_R8: {
      long double n;
      HRESULT hr = ToNumber(value, lcid, flags, &n, depth);
      if (FAILED(hr)) return hr;
      if (to == VT_R4) {
        if (std::fabs(static_cast<double>(n)) > FLT_MAX) return DISP_E_OVERFLOW;
        out->fltVal = static_cast<float>(n);
      } else {
        // An infinite source is greater than DBL_MAX and so ends as an overflow; the float branch
        // does the same with FLT_MAX.
        if (std::fabs(n) > DBL_MAX) return DISP_E_OVERFLOW;
        out->dblVal = static_cast<double>(n);
      }
      out->vt = to;
      return S_OK;
    }
    case VT_DATE: {
      double d;
      if (value.vt == VT_BSTR) {
        // Text must have the form of a date or time. A plain number such as "36526" is refused
        // here, although the same number held as VT_R8 converts.
        HRESULT hr = ParseDate(value.bstrVal, &d);
        if (FAILED(hr)) return hr;
      } else {
        long double n;
        HRESULT hr = ToNumber(value, lcid, flags, &n, depth);
        if (FAILED(hr)) return hr;
        if (!(n >= kMinDate && n <= kMaxDate)) return DISP_E_OVERFLOW;
        d = static_cast<double>(n);
      }
      out->date = d;
      out->vt = VT_DATE;
      return S_OK;
    }
    case VT_CY: {
      long double n;
      HRESULT hr = ToNumber(value, lcid, flags, &n, depth);
      if (FAILED(hr)) return hr;
      // Scaled first and then rounded, so four decimals remain: 1.23456 becomes 12346 units, which
      // is 1.2346.
      long double units = std::nearbyint(n * 10000);
      if (!(units >= -9223372036854775808.0L && units <= 9223372036854775807.0L)) return DISP_E_OVERFLOW;
      out->cyVal.int64 = static_cast<LONGLONG>(units);
      out->vt = VT_CY;
      return S_OK;
    }
    case VT_DECIMAL: {
      long double n;
      HRESULT hr = ToNumber(value, lcid, flags, &n, depth);
      if (FAILED(hr)) return hr;
      // Built in a local so that a failed conversion does not touch out, whose vt shares storage
      // with the DECIMAL.
      DECIMAL d;
      if (!DecimalFromLongDouble(n, &d)) return DISP_E_OVERFLOW;
      out->decVal = d;
      out->vt = VT_DECIMAL;  // after decVal: its first word overlays vt
      return S_OK;
    }
    case VT_I1: case VT_I2: case VT_I4: case VT_INT: case VT_I8:
    case VT_UI1: case VT_UI2: case VT_UI4: case VT_UINT: case VT_UI8:
      return ToInteger(value, to, lcid, flags, out, depth);
    case VT_DISPATCH:
      if (value.vt == VT_UNKNOWN) {
        if (!value.punkVal) {
          out->pdispVal = nullptr;
        } else {
          void* p = nullptr;
          // QueryInterface returns a counted reference, which passes to the result without another
          // AddRef. A null pointer stays null instead of failing.
          if (FAILED(value.punkVal->QueryInterface(IID_IDispatch, &p))) return DISP_E_TYPEMISMATCH;
          out->pdispVal = static_cast<IDispatch*>(p);
        }
        out->vt = VT_DISPATCH;
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    case VT_UNKNOWN:
      if (value.vt == VT_DISPATCH) {
        out->punkVal = value.pdispVal;
        // The result owns its reference, separate from the one the source keeps.
        if (out->punkVal) out->punkVal->AddRef();
        out->vt = VT_UNKNOWN;
        return S_OK;
      }
      return DISP_E_TYPEMISMATCH;
    case VT_ERROR:
    default:
      return DISP_E_TYPEMISMATCH;
  }
}

// Makes a copy that owns its contents. It is built in a local, so dest is written only once
// nothing can fail any more.
HRESULT CopyPlain(VARIANT* dest, const VARIANT& src) {
  VARIANT v = src;
  VARTYPE t = src.vt;
  // A reference is copied as a pointer and owns nothing, so this test must come before those for
  // arrays and strings.
  if (t & VT_BYREF) {
    *dest = v;
    return S_OK;
  }
  if (t & VT_ARRAY) {
    SAFEARRAY* copy = nullptr;
    HRESULT hr = SafeArrayCopy(src.parray, &copy);
    if (FAILED(hr)) return hr;
    v.parray = copy;
  } else if (!IsKnownBase(t) || t == VT_VARIANT) {
    return DISP_E_BADVARTYPE;
  } else if (t == VT_BSTR) {
    if (src.bstrVal) {
      // The length is taken in bytes, so binary data with an odd length or embedded nulls is
      // copied whole. A null BSTR stays null.
      v.bstrVal = SysAllocStringByteLen(reinterpret_cast<LPCSTR>(src.bstrVal), SysStringByteLen(src.bstrVal));
      if (!v.bstrVal) return E_OUTOFMEMORY;
    }
  } else if ((t == VT_DISPATCH || t == VT_UNKNOWN) && src.punkVal) {
    // IDispatch and IUnknown pointers share one slot, so counting through punkVal serves both
    // types.
    src.punkVal->AddRef();
  }
  *dest = v;
  return S_OK;
}

}  // namespace

// Does not release what v held, which makes it right for raw storage; a VARIANT that owns
// something needs VariantClear.
void VariantInit(VARIANT* v) {
  if (!v) return;
  v->vt = VT_EMPTY;
  v->wReserved1 = v->wReserved2 = v->wReserved3 = 0;
  // Clearing all 8 bytes means that a narrower field written later leaves zeros above it.
  v->llVal = 0;
}

// Releases what the type says is owned and resets v to VT_EMPTY, so clearing twice does nothing
// more. A reference is only forgotten and its target stays as it was.
HRESULT VariantClear(VARIANT* v) {
  if (!v) return E_INVALIDARG;
  VARTYPE t = v->vt;
  if (!(t & VT_BYREF)) {
    if (t & VT_ARRAY) {
      HRESULT hr = SafeArrayDestroy(v->parray);
      // If the array cannot be destroyed, v keeps its type and pointer, so the caller still holds
      // it.
      if (FAILED(hr)) return hr;
    } else if (!IsKnownBase(t) || t == VT_VARIANT) {
      return DISP_E_BADVARTYPE;
    } else if (t == VT_BSTR) {
      SysFreeString(v->bstrVal);
    } else if ((t == VT_DISPATCH || t == VT_UNKNOWN) && v->punkVal) {
      v->punkVal->Release();
    }
  }
  VariantInit(v);
  return S_OK;
}

HRESULT VariantCopy(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  // Without this, copying a VARIANT to itself would allocate a new copy only to replace the old
  // one.
  if (dest == source) return S_OK;
  VARIANT copy;
  // The copy is complete before dest is cleared, so a failed allocation leaves dest as it was, and
  // clearing dest cannot destroy data that is still to be read.
  HRESULT hr = CopyPlain(&copy, *source);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantCopyInd(VARIANT* dest, const VARIANT* source) {
  if (!dest || !source) return E_INVALIDARG;
  VARIANT plain;
  // plain only borrows what the reference points to; CopyPlain below makes the owned copy. This
  // order also lets dest and source be the same VARIANT.
  if (!Deref(source, &plain)) return E_INVALIDARG;
  VARIANT copy;
  HRESULT hr = CopyPlain(&copy, plain);
  if (FAILED(hr)) return hr;
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&copy);
    return hr;
  }
  *dest = copy;
  return S_OK;
}

HRESULT VariantChangeTypeEx(VARIANT* dest, const VARIANT* source, LCID lcid, USHORT flags, VARTYPE type) {
  if (!dest || !source) return E_INVALIDARG;
  if (type & VT_BYREF) return DISP_E_TYPEMISMATCH;
  VARIANT plain;
  if (!Deref(source, &plain)) return E_INVALIDARG;
  VARIANT result;
  // The result is built apart from dest, so dest may be the source itself: the old value is
  // released only after the new one is complete.
  HRESULT hr = Convert(plain, type, lcid, flags, &result, 0);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  hr = VariantClear(dest);
  if (FAILED(hr)) {
    VariantClear(&result);
    return hr;
  }
  *dest = result;
  return S_OK;
}

HRESULT VariantChangeType(VARIANT* dest, const VARIANT* source, USHORT flags, VARTYPE type) {
  return VariantChangeTypeEx(dest, source, LOCALE_EN_US, flags, type);
}

namespace {
// Converts one value held in a VARIANT of type `from` (filled in by `set`) to type `to`, and
// hands the result's field (read by `get`) to `out` on success.
template <class Setter, class Getter, class Out>
HRESULT ConvertScalar(VARTYPE from, Setter set, VARTYPE to, Getter get, Out* out, USHORT flags = 0) {
  VARIANT src;
  VariantInit(&src);
  src.vt = from;
  set(&src);
  VARIANT r;
  HRESULT hr = Convert(src, to, LOCALE_EN_US, flags, &r, 0);
  // r is not cleared: when it holds a BSTR, ownership moves to out. On failure out keeps its old
  // value.
  if (SUCCEEDED(hr)) *out = get(r);
  return hr;
}

template <class Getter, class Out>
HRESULT ConvertText(LPCOLESTR text, VARTYPE to, Getter get, Out* out) {
  // b holds the string until the conversion has returned, while the VARIANT only borrows the
  // pointer.
  platform::UniqueBstr b(SysAllocString(text));
  return ConvertScalar(VT_BSTR, [&](VARIANT* v) { v->bstrVal = b.Get(); }, to, get, out);
}

// Hands over the pointer without copying, so whoever receives the BSTR has to free it.
BSTR BstrOf(const VARIANT& r) { return r.bstrVal; }
}  // namespace

// The locale and flags are not used; the text is read by the rules of LOCALE_EN_US. Fractions
// round half to even, so "2.5" gives 2 and "3.5" gives 4.
HRESULT VarI4FromStr(LPCOLESTR text, LCID, ULONG, LONG* out) {
  if (!text || !out) return E_INVALIDARG;
  return ConvertText(text, VT_I4, [](const VARIANT& r) { return r.lVal; }, out);
}

HRESULT VarR8FromStr(LPCOLESTR text, LCID, ULONG, DOUBLE* out) {
  if (!text || !out) return E_INVALIDARG;
  return ConvertText(text, VT_R8, [](const VARIANT& r) { return r.dblVal; }, out);
}

HRESULT VarBstrFromR8(DOUBLE value, LCID, ULONG flags, BSTR* out) {
  if (!out) return E_INVALIDARG;
  return ConvertScalar(VT_R8, [&](VARIANT* v) { v->dblVal = value; }, VT_BSTR, BstrOf, out, static_cast<USHORT>(flags));
}

HRESULT VarBstrFromI4(LONG value, LCID, ULONG flags, BSTR* out) {
  if (!out) return E_INVALIDARG;
  return ConvertScalar(VT_I4, [&](VARIANT* v) { v->lVal = value; }, VT_BSTR, BstrOf, out, static_cast<USHORT>(flags));
}

// Values that round to zero are accepted, so -0.4 gives 0 while -1 is an overflow.
HRESULT VarUI4FromR4(FLOAT value, ULONG* out) {
  if (!out) return E_INVALIDARG;
  return ConvertScalar(VT_R4, [&](VARIANT* v) { v->fltVal = value; }, VT_UI4, [](const VARIANT& r) { return r.ulVal; }, out);
}

HRESULT VarI4FromR8(DOUBLE value, LONG* out) {
  if (!out) return E_INVALIDARG;
  return ConvertScalar(VT_R8, [&](VARIANT* v) { v->dblVal = value; }, VT_I4, [](const VARIANT& r) { return r.lVal; }, out);
}

HRESULT VarDateFromStr(LPCOLESTR text, LCID, ULONG, DATE* out) {
  if (!text || !out) return E_INVALIDARG;
  return ConvertText(text, VT_DATE, [](const VARIANT& r) { return r.date; }, out);
}

HRESULT VarBstrFromDate(DATE value, LCID, ULONG flags, BSTR* out) {
  if (!out) return E_INVALIDARG;
  return ConvertScalar(VT_DATE, [&](VARIANT* v) { v->date = value; }, VT_BSTR, BstrOf, out, static_cast<USHORT>(flags));
}

INT VariantTimeToSystemTime(DOUBLE time, SYSTEMTIME* system) {
  // The negated range also turns away NaN, before PartsFromDate casts the day count to an integer.
  if (!system || !(time >= kMinDate && time <= kMaxDate)) return FALSE;
  // Milliseconds are kept here, unlike in DateToText, which rounds to the second.
  DateParts p = PartsFromDate(time, false);
  system->wYear = static_cast<WORD>(p.year);
  system->wMonth = static_cast<WORD>(p.month);
  system->wDay = static_cast<WORD>(p.day);
  system->wHour = static_cast<WORD>(p.hour);
  system->wMinute = static_cast<WORD>(p.minute);
  system->wSecond = static_cast<WORD>(p.second);
  system->wMilliseconds = static_cast<WORD>(p.ms);
  int64_t days = DaysFromCivil(p.year, p.month, p.day);
  // Sunday is 0. The remainder can be as low as -6, and adding 11 keeps the sum positive: day 0
  // gives 11 % 7 = 4, Thursday, and day -1 gives 10 % 7 = 3, Wednesday.
  system->wDayOfWeek = static_cast<WORD>(((days % 7) + 11) % 7);  // 1970-01-01 was a Thursday
  return TRUE;
}

INT SystemTimeToVariantTime(const SYSTEMTIME* system, DOUBLE* time) {
  // wDayOfWeek is not looked at, since the date alone decides it. On failure time is left
  // unchanged.
  if (!system || !time || !ValidDate(system->wYear, system->wMonth, system->wDay) || system->wHour > 23 ||
      system->wMinute > 59 || system->wSecond > 59 || system->wMilliseconds > 999)
    return FALSE;
  *time = DateFromParts(system->wYear, system->wMonth, system->wDay, system->wHour, system->wMinute,
                        system->wSecond, system->wMilliseconds);
  return TRUE;
}
