// COM basics: BSTR layout, the VARIANT conversion table, copies and clears, SAFEARRAY bounds,
// GUID text, the Global Interface Table's cookies and the COM counters.
#include <atomic>
#include <cmath>
#include <cstring>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/com.h"
#include "platform/random.h"

namespace {

using platform::UniqueBstr;

// A counted object answering IDispatch, whose default property is a number.
class CountedObject : public IDispatch {
 public:
  // Both accepted IIDs yield the same IDispatch pointer, and a successful answer adds a reference
  // the caller has to release. The reference counts checked below depend on that.
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (!out) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IDispatch)) {
      *out = static_cast<IDispatch*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  // Reaching zero frees nothing, so a test can still read refs afterwards and compare it with its
  // starting value.
  ULONG Release() override { return --refs; }  // lives on the test's stack
  HRESULT GetTypeInfoCount(UINT* n) override {
    *n = 0;
    return S_OK;
  }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return DISP_E_UNKNOWNNAME; }
  HRESULT Invoke(DISPID id, REFIID, LCID, WORD flags, DISPPARAMS*, VARIANT* result, EXCEPINFO*, UINT*) override {
    // The flags are tested as a bit, so a call that combines property get with method call is
    // answered too. A null result is refused before anything is written.
    if (id != DISPID_VALUE || !(flags & DISPATCH_PROPERTYGET) || !result) return DISP_E_MEMBERNOTFOUND;
    // Tag and value are set together. 1234 also fits in 16 bits, which lets a test ask for the
    // default value as VT_I2.
    result->vt = VT_I4;
    result->lVal = 1234;
    return S_OK;
  }
  // Starts at 1 for the test's own reference, so a test that balances its references ends at 1
  // again. It is atomic because the interface table test also reaches the object from a second
  // thread.
  std::atomic<ULONG> refs{1};
};

TEST(Bstr, LengthPrefixInBytesAndTerminatorWithEmbeddedNuls) {
  const OLECHAR text[] = {u'a', 0, u'b'};
  // The length counts characters, not bytes, and the zero in the middle is one of them: 3
  // characters of 2 bytes give the 6 bytes checked below.
  BSTR b = SysAllocStringLen(text, 3);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(SysStringLen(b), 3u);
  EXPECT_EQ(SysStringByteLen(b), 6u);
  uint32_t prefix;
  // The prefix is copied out as bytes, which avoids reading the text through a pointer of another
  // type.
  std::memcpy(&prefix, reinterpret_cast<char*>(b) - 4, 4);
  EXPECT_EQ(prefix, 6u);  // the byte length sits just before the text
  EXPECT_EQ(b[1], 0);
  EXPECT_EQ(b[3], 0);  // terminator after the text
  SysFreeString(b);

  // Three bytes hold one whole character, 3 / 2 = 1, while the byte length stays 3. The two-byte
  // terminator then begins at the odd offset 3.
  BSTR bytes = SysAllocStringByteLen("abc", 3);  // odd byte count
  EXPECT_EQ(SysStringByteLen(bytes), 3u);
  EXPECT_EQ(SysStringLen(bytes), 1u);
  EXPECT_EQ(reinterpret_cast<char*>(bytes)[3], 0);
  EXPECT_EQ(reinterpret_cast<char*>(bytes)[4], 0);
  SysFreeString(bytes);

  // A null BSTR stands for empty text: it has length 0 and may be freed.
  EXPECT_EQ(SysAllocString(nullptr), nullptr);
  EXPECT_EQ(SysStringLen(nullptr), 0u);
  SysFreeString(nullptr);
  BSTR grow = SysAllocString(u"x");
  // The call replaces the pointer through its address, so only the new value of grow may be used
  // and freed afterwards.
  ASSERT_TRUE(SysReAllocString(&grow, u"longer text"));
  EXPECT_EQ(platform::BstrToU16(grow), u"longer text");
  SysFreeString(grow);
  // 0x7FFFFFFF characters take 0xFFFFFFFE bytes. Adding 4 for the prefix and 2 for the terminator
  // passes 32 bits and would wrap to a block of 4 bytes.
  EXPECT_EQ(SysAllocStringLen(nullptr, 0x7FFFFFFFu), nullptr);  // refused, not wrapped
}

// A case owns its source, which may hold a BSTR, so whoever runs the table has to clear it. The
// text is compared only when the conversion succeeds.
struct ConversionCase {
  VARIANT source;
  VARTYPE target;
  USHORT flags;
  HRESULT hr;
  std::string text;  // expected value, as text of the result (or empty on failure)
};

// Sets only the tag. The union member that belongs to vt must be filled before anything reads it
// or, for owning types, clears it.
VARIANT V(VARTYPE vt) {
  VARIANT v;
  VariantInit(&v);
  v.vt = vt;
  return v;
}
VARIANT I4(LONG x) { VARIANT v = V(VT_I4); v.lVal = x; return v; }
VARIANT R8(double x) { VARIANT v = V(VT_R8); v.dblVal = x; return v; }
VARIANT R4(float x) { VARIANT v = V(VT_R4); v.fltVal = x; return v; }
// VARIANT_TRUE is -1, all 16 bits set. That is why the table expects true to become -1 as VT_I4,
// 255 as VT_UI1 and 4294967295 as VT_UI4.
VARIANT Bool(bool x) { VARIANT v = V(VT_BOOL); v.boolVal = x ? VARIANT_TRUE : VARIANT_FALSE; return v; }
// Allocates the text, so the returned VARIANT owns it and needs a VariantClear or an in-place
// conversion to release it.
VARIANT Str(const char16_t* s) { VARIANT v = V(VT_BSTR); v.bstrVal = SysAllocString(s); return v; }
// The units are ten-thousandths: 25000 means 2.5, and 1.23456 is stored as 12346 after rounding.
VARIANT Cy(LONGLONG units) { VARIANT v = V(VT_CY); v.cyVal.int64 = units; return v; }
// Whole days count from 30 December 1899 and the fraction is the time of day. For a negative date
// the fraction still runs forward: -1.25 is 29 December at 6:00 AM.
VARIANT Date(double d) { VARIANT v = V(VT_DATE); v.date = d; return v; }
VARIANT UI8(ULONGLONG x) { VARIANT v = V(VT_UI8); v.ullVal = x; return v; }

// The result as text, read field by field so the table checks the stored value exactly.
std::string Describe(const VARIANT& v) {
  char buf[64];
  switch (v.vt) {
    case VT_EMPTY: return "empty";
    case VT_NULL: return "null";
    case VT_I1: return std::to_string(v.cVal);
    case VT_UI1: return std::to_string(v.bVal);
    case VT_I2: return std::to_string(v.iVal);
    case VT_UI2: return std::to_string(v.uiVal);
    case VT_I4: return std::to_string(v.lVal);
    case VT_UI4: return std::to_string(v.ulVal);
    case VT_I8: return std::to_string(v.llVal);
    case VT_UI8: return std::to_string(v.ullVal);
    // Nine significant digits tell any two float values apart, and a double needs the seventeen
    // used below. A rounded or narrowed result therefore shows up as different text.
    case VT_R4: snprintf(buf, sizeof buf, "%.9g", v.fltVal); return buf;
    case VT_R8: snprintf(buf, sizeof buf, "%.17g", v.dblVal); return buf;
    // Prints the raw number, so a true stored as 1 instead of -1 fails the comparison.
    case VT_BOOL: return std::to_string(v.boolVal);
    case VT_CY: return "cy" + std::to_string(v.cyVal.int64);
    case VT_DATE: snprintf(buf, sizeof buf, "date%.6f", v.date); return buf;
    // The quotes keep text apart from numbers: '42' is a string and 42 an integer. They also make
    // an empty string visible.
    case VT_BSTR: return "'" + platform::BstrToUtf8(v.bstrVal) + "'";
    // Shows the stored digits and scale rather than the value, so 12.5 must be held as 125 with
    // scale 1 and reads dec125e-1.
    case VT_DECIMAL: return "dec" + std::to_string(v.decVal.Lo64) + "e-" + std::to_string(v.decVal.scale);
    default: return "vt" + std::to_string(v.vt);
  }
}

TEST(VariantChangeType, ConversionTableOfLocale1033) {
  // Expected dates can be worked out by hand: 3:04:05 PM is 54245 seconds, and 54245 / 86400 gives
  // the .627836 after day 46024. &HFFFFFFFF is taken as a 32-bit pattern, hence -1 and not an
  // overflow.
  ConversionCase cases[] = {
      // number -> number: half to even, range checks
      {R8(2.5), VT_I4, 0, S_OK, "2"},
      {R8(3.5), VT_I4, 0, S_OK, "4"},
      {R8(-2.5), VT_I4, 0, S_OK, "-2"},
      {R8(-2.7), VT_I2, 0, S_OK, "-3"},
      {I4(40000), VT_I2, 0, DISP_E_OVERFLOW, ""},
      {I4(-1), VT_UI1, 0, DISP_E_OVERFLOW, ""},
      {I4(255), VT_UI1, 0, S_OK, "255"},
      {R8(4294967295.4), VT_UI4, 0, S_OK, "4294967295"},
      {R8(1e300), VT_R4, 0, DISP_E_OVERFLOW, ""},
      {R4(-0.4f), VT_UI4, 0, S_OK, "0"},
      {R4(-1.0f), VT_UI4, 0, DISP_E_OVERFLOW, ""},
      {UI8(18446744073709551615ull), VT_I8, 0, DISP_E_OVERFLOW, ""},
      {UI8(9007199254740993ull), VT_I8, 0, S_OK, "9007199254740993"},  // exact past 2^53
      {R8(1.23456), VT_CY, 0, S_OK, "cy12346"},
      {Cy(25000), VT_I4, 0, S_OK, "2"},  // 2.5 -> 2
      // booleans
      {Bool(true), VT_I4, 0, S_OK, "-1"},
      {Bool(true), VT_UI1, 0, S_OK, "255"},
      {Bool(true), VT_UI4, 0, S_OK, "4294967295"},
      {I4(7), VT_BOOL, 0, S_OK, "-1"},
      {R8(0.0), VT_BOOL, 0, S_OK, "0"},
      {Bool(true), VT_BSTR, 0, S_OK, "'-1'"},
      {Bool(true), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "'True'"},
      {Bool(false), VT_BSTR, VARIANT_ALPHABOOL, S_OK, "'False'"},
      // text -> value
      {Str(u" 42 "), VT_I4, 0, S_OK, "42"},
      {Str(u"1,234.5"), VT_R8, 0, S_OK, "1234.5"},
      {Str(u"2.5"), VT_I4, 0, S_OK, "2"},
      {Str(u"-1.5e3"), VT_I4, 0, S_OK, "-1500"},
      {Str(u"&HFF"), VT_I4, 0, S_OK, "255"},
      {Str(u"&HFFFFFFFF"), VT_I4, 0, S_OK, "-1"},
      {Str(u"12abc"), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {Str(u""), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {Str(u"1e400"), VT_R8, 0, DISP_E_OVERFLOW, ""},
      {Str(u"99999999999"), VT_I4, 0, DISP_E_OVERFLOW, ""},
      {Str(u"True"), VT_BOOL, 0, S_OK, "-1"},
      {Str(u"false"), VT_BOOL, 0, S_OK, "0"},
      {Str(u"0"), VT_BOOL, 0, S_OK, "0"},
      {Str(u"yes"), VT_BOOL, 0, DISP_E_TYPEMISMATCH, ""},
      {Str(u"1/2/2026 3:04:05 PM"), VT_DATE, 0, S_OK, "date46024.627836"},
      {Str(u"2026-01-02"), VT_DATE, 0, S_OK, "date46024.000000"},
      {Str(u"2/30/2026"), VT_DATE, 0, DISP_E_TYPEMISMATCH, ""},
      // value -> text
      {I4(-17), VT_BSTR, 0, S_OK, "'-17'"},
      {R8(0.1), VT_BSTR, 0, S_OK, "'0.1'"},
      {R8(1.0 / 3.0), VT_BSTR, 0, S_OK, "'0.333333333333333'"},
      {R8(1e20), VT_BSTR, 0, S_OK, "'1E+20'"},
      {R8(1.5e-7), VT_BSTR, 0, S_OK, "'1.5E-07'"},
      {R4(0.1f), VT_BSTR, 0, S_OK, "'0.1'"},
      {Cy(12345678), VT_BSTR, 0, S_OK, "'1234.5678'"},
      {Cy(-10000), VT_BSTR, 0, S_OK, "'-1'"},
      {Date(46024.5), VT_BSTR, 0, S_OK, "'1/2/2026 12:00:00 PM'"},
      {Date(46024.0), VT_BSTR, 0, S_OK, "'1/2/2026'"},
      {Date(0.25), VT_BSTR, 0, S_OK, "'6:00:00 AM'"},
      {Date(-1.25), VT_BSTR, 0, S_OK, "'12/29/1899 6:00:00 AM'"},
      {R8(1e7), VT_DATE, 0, DISP_E_OVERFLOW, ""},
      {R8(12.5), VT_DECIMAL, 0, S_OK, "dec125e-1"},
      // empty, null, errors
      {V(VT_EMPTY), VT_I4, 0, S_OK, "0"},
      {V(VT_EMPTY), VT_BSTR, 0, S_OK, "''"},
      {V(VT_NULL), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {V(VT_NULL), VT_BSTR, 0, DISP_E_TYPEMISMATCH, ""},
      {V(VT_ERROR), VT_I4, 0, DISP_E_TYPEMISMATCH, ""},
      {I4(1), VT_DISPATCH, 0, DISP_E_TYPEMISMATCH, ""},
      {I4(1), static_cast<VARTYPE>(99), 0, DISP_E_BADVARTYPE, ""},
  };
  // Taken by non-const reference because the loop clears the case's own source at the end. A copy
  // would leave a dangling BSTR in the table.
  for (auto& c : cases) {
    VARIANT out;
    // A fresh empty destination for each case is what lets the failure branch check that nothing
    // was written.
    VariantInit(&out);
    // The source is described before the call, so a failure message names the value that went in.
    std::string from = Describe(c.source);
    HRESULT hr = VariantChangeType(&out, &c.source, c.flags, c.target);
    EXPECT_EQ(hr, c.hr) << from << " -> vt " << c.target;
    if (SUCCEEDED(hr)) {
      EXPECT_EQ(out.vt, c.target);
      EXPECT_EQ(Describe(out), c.text) << from << " -> vt " << c.target;
    } else {
      EXPECT_EQ(out.vt, VT_EMPTY);  // a failed conversion leaves the destination alone
    }
    // Both sides are released whatever the outcome, since either may hold a BSTR. The empty
    // destination of a failed case clears without effect.
    VariantClear(&out);
    VariantClear(&c.source);
  }
}

TEST(VariantChangeType, InPlaceByrefAndObjectDefaultValue) {
  VARIANT v = Str(u"12");
  // Source and destination are the same VARIANT, so the text must be read before it is released.
  // Afterwards v is a plain number and needs no clear.
  ASSERT_EQ(VariantChangeType(&v, &v, 0, VT_I4), S_OK);  // the BSTR is freed, not leaked
  EXPECT_EQ(v.lVal, 12);

  LONG target = 99;
  VARIANT ref = V(VT_BYREF | VT_I4);
  // The reference points at a local variable, and the conversion has to read 99 through it. It
  // owns nothing, so it is not cleared.
  ref.plVal = &target;
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(VariantChangeType(&out, &ref, 0, VT_BSTR), S_OK);
  EXPECT_EQ(platform::BstrToU16(out.bstrVal), u"99");
  VariantClear(&out);

  CountedObject object;
  VARIANT disp = V(VT_DISPATCH);
  // The pointer is borrowed without AddRef, so disp must not be cleared: that would drop the
  // test's own reference.
  disp.pdispVal = &object;
  // The object is asked for its default property, which comes back as VT_I4 1234 and is then
  // narrowed to VT_I2.
  ASSERT_EQ(VariantChangeType(&out, &disp, 0, VT_I2), S_OK);
  EXPECT_EQ(out.iVal, 1234);
  // With this flag the default property is not consulted, which leaves an object with no number to
  // convert.
  EXPECT_EQ(VariantChangeType(&out, &disp, VARIANT_NOVALUEPROP, VT_I4), DISP_E_TYPEMISMATCH);
  // Asking for an interface type keeps the object itself instead of its value. out then owns a
  // reference, taking the count from 1 to 2 until it is cleared.
  ASSERT_EQ(VariantChangeType(&out, &disp, 0, VT_UNKNOWN), S_OK);
  EXPECT_EQ(object.refs.load(), 2u);
  VariantClear(&out);
  EXPECT_EQ(object.refs.load(), 1u);
}

TEST(Variant, CopyIsDeepAndClearReleases) {
  CountedObject object;
  VARIANT a = V(VT_DISPATCH);
  a.pdispVal = &object;
  // Gives a a reference of its own, since VariantClear will release one. The count goes 1, 2 here,
  // 3 after the copy, and back to 1 after both clears.
  object.AddRef();
  VARIANT b;
  VariantInit(&b);
  ASSERT_EQ(VariantCopy(&b, &a), S_OK);
  EXPECT_EQ(object.refs.load(), 3u);
  VariantClear(&a);
  VariantClear(&b);
  EXPECT_EQ(object.refs.load(), 1u);

  const OLECHAR withNul[] = {u'x', 0, u'y'};
  VARIANT s = V(VT_BSTR);
  // The explicit length is needed because SysAllocString would stop at the zero and keep only x.
  s.bstrVal = SysAllocStringLen(withNul, 3);
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &s), S_OK);
  EXPECT_NE(copy.bstrVal, s.bstrVal);
  EXPECT_EQ(SysStringLen(copy.bstrVal), 3u);  // embedded NUL kept

  VARIANT ref = V(VT_BYREF | VT_BSTR);
  // Points at the pointer field inside s, so s must outlive ref.
  ref.pbstrVal = &s.bstrVal;
  VARIANT ind;
  VariantInit(&ind);
  // Unlike VariantCopy, this follows the reference: ind gets VT_BSTR without the by-reference bit
  // and its own copy of the text.
  ASSERT_EQ(VariantCopyInd(&ind, &ref), S_OK);
  EXPECT_EQ(ind.vt, VT_BSTR);
  EXPECT_NE(ind.bstrVal, s.bstrVal);
  VariantClear(&ref);  // a reference owns nothing
  EXPECT_EQ(SysStringLen(s.bstrVal), 3u);
  // The three hold separate strings, so clearing them all is correct. If a copy had shared its
  // pointer, the text would be freed twice.
  for (VARIANT* v : {&s, &copy, &ind}) VariantClear(v);

  VARIANT bad = V(static_cast<VARTYPE>(0x7F));
  EXPECT_EQ(VariantClear(&bad), DISP_E_BADVARTYPE);
}

TEST(SafeArray, BoundsAreCheckedAndElementsOwned) {
  SAFEARRAY* a = SafeArrayCreateVector(VT_BSTR, 1, 3);  // indexes 1..3
  ASSERT_NE(a, nullptr);
  LONG lower = 0, upper = 0;
  SafeArrayGetLBound(a, 1, &lower);
  SafeArrayGetUBound(a, 1, &upper);
  EXPECT_EQ(lower, 1);
  EXPECT_EQ(upper, 3);
  // Dimensions are numbered from 1 and a vector has just one, so 2 is out of range.
  EXPECT_EQ(SafeArrayGetLBound(a, 2, &lower), DISP_E_BADINDEX);
  BSTR text = SysAllocString(u"abc");
  // 0 and 4 lie just outside the two ends of 1..3. A refused put leaves text with the test, so it
  // can be used again below.
  for (LONG i : {0, 4, -1}) EXPECT_EQ(SafeArrayPutElement(a, &i, text), DISP_E_BADINDEX) << i;
  LONG i = 3;
  ASSERT_EQ(SafeArrayPutElement(a, &i, text), S_OK);
  SysFreeString(text);  // the array keeps its own copy
  BSTR got = nullptr;
  // The element comes back as a new string that the caller frees, apart from the one the array
  // holds.
  ASSERT_EQ(SafeArrayGetElement(a, &i, &got), S_OK);
  EXPECT_EQ(platform::BstrToU16(got), u"abc");
  SysFreeString(got);
  VARTYPE vt = 0;
  SafeArrayGetVartype(a, &vt);
  EXPECT_EQ(vt, VT_BSTR);

  void* data = nullptr;
  // Access locks the array, and a locked array refuses to be destroyed. The refusal leaves it
  // intact, so the unlock and second destroy still work; one unlock too many is an error.
  ASSERT_EQ(SafeArrayAccessData(a, &data), S_OK);
  EXPECT_EQ(SafeArrayDestroy(a), DISP_E_ARRAYISLOCKED);
  SafeArrayUnaccessData(a);
  EXPECT_EQ(SafeArrayUnaccessData(a), E_UNEXPECTED);
  EXPECT_EQ(SafeArrayDestroy(a), S_OK);

  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 4);
  ASSERT_EQ(SafeArrayAccessData(bytes, &data), S_OK);
  // The literal also has a closing zero byte, so the size is given as 4 to stay within the array.
  std::memcpy(data, "\x01\x02\x03\x04", 4);
  SafeArrayUnaccessData(bytes);
  VARIANT v = V(VT_ARRAY | VT_UI1);
  // From here v owns the array, and VariantClear destroys it. A separate SafeArrayDestroy would
  // free it twice.
  v.parray = bytes;
  VARIANT copy;
  VariantInit(&copy);
  ASSERT_EQ(VariantCopy(&copy, &v), S_OK);
  EXPECT_NE(copy.parray, bytes);
  BYTE third = 0;
  // This array starts at index 0, so index 2 is the third byte.
  i = 2;
  SafeArrayGetElement(copy.parray, &i, &third);
  EXPECT_EQ(third, 3);
  VariantClear(&v);
  VariantClear(&copy);
  SAFEARRAYBOUND two[2] = {{2, 0}, {2, 0}};
  EXPECT_EQ(SafeArrayCreate(VT_I4, 2, two), nullptr);  // one dimension only
}

TEST(Guid, TextFormBothWaysAndFreshOnesAreVersion4) {
  const GUID known = {0x3050F1FF, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
  OLECHAR text[39];
  // The text has 38 characters with its braces, and both the size and the returned count include
  // the terminator. One place fewer gives 0 instead of cut-off text.
  ASSERT_EQ(StringFromGUID2(known, text, 39), 39);
  EXPECT_EQ(std::u16string(text), u"{3050F1FF-98B5-11CF-BB82-00AA00BDCE0B}");
  EXPECT_EQ(StringFromGUID2(known, text, 38), 0);
  GUID parsed;
  ASSERT_EQ(CLSIDFromString(u"{3050f1ff-98b5-11cf-bb82-00aa00bdce0b}", &parsed), S_OK);
  EXPECT_TRUE(IsEqualGUID(parsed, known));
  // Among the rejected forms are one without braces, one with G where a hex digit belongs and one
  // with a plus in place of a dash.
  for (const char16_t* bad : {u"3050F1FF-98B5-11CF-BB82-00AA00BDCE0B", u"{3050F1FF-98B5-11CF-BB82-00AA00BDCE0G}",
                              u"{3050F1FF+98B5-11CF-BB82-00AA00BDCE0B}", u""})
    EXPECT_EQ(CLSIDFromString(bad, &parsed), CO_E_CLASSSTRING);

  platform::FixedRandom fixed(3);
  platform::ScopedRandomOverride use(&fixed);
  GUID a, b;
  CoCreateGuid(&a);
  CoCreateGuid(&b);
  EXPECT_FALSE(IsEqualGUID(a, b));
  // The top four bits of Data3 hold the version. The top two bits of Data4[0] must be binary 10,
  // so that byte lies between 0x80 and 0xBF.
  EXPECT_EQ(a.Data3 >> 12, 4);
  EXPECT_EQ(a.Data4[0] & 0xC0, 0x80);
}

TEST(GlobalInterfaceTable, CookiesWorkAcrossThreadsAndAreRefusedAfterRevoke) {
  CountedObject object;
  IGlobalInterfaceTable* git = nullptr;
  ASSERT_EQ(CoCreateInstance(CLSID_StdGlobalInterfaceTable, nullptr, CLSCTX_INPROC_SERVER,
                             IID_IGlobalInterfaceTable, reinterpret_cast<void**>(&git)),
            S_OK);
  DWORD cookie = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IDispatch, &cookie), S_OK);
  EXPECT_NE(cookie, 0u);
  EXPECT_EQ(object.refs.load(), 2u);  // the table holds one reference

  IDispatch* fetched = nullptr;
  // The join comes before fetched is read, so the write on the other thread is complete. The table
  // is expected to hand out the object's own pointer there, not a proxy.
  std::thread([&] {
    git->GetInterfaceFromGlobal(cookie, IID_IDispatch, reinterpret_cast<void**>(&fetched));
  }).join();
  EXPECT_EQ(fetched, &object);
  // The fetch added a reference for its caller. Without this release the count after the revoke
  // would be 2 and not 1.
  fetched->Release();

  ASSERT_EQ(git->RevokeInterfaceFromGlobal(cookie), S_OK);
  EXPECT_EQ(object.refs.load(), 1u);
  // Starts as a non-null value so that the check for null proves the failed call wrote to it.
  void* out = reinterpret_cast<void*>(1);
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, &out), E_INVALIDARG);
  EXPECT_EQ(out, nullptr);
  EXPECT_EQ(git->RevokeInterfaceFromGlobal(cookie), E_INVALIDARG);
  // A new registration in the same slot gets a new cookie; the old one stays dead.
  DWORD second = 0;
  ASSERT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IUnknown, &second), S_OK);
  EXPECT_NE(second, cookie);
  EXPECT_EQ(git->GetInterfaceFromGlobal(cookie, IID_IUnknown, &out), E_INVALIDARG);
  // CountedObject answers only IUnknown and IDispatch, so this registration has to fail. The last
  // count check shows that it kept no reference.
  EXPECT_EQ(git->RegisterInterfaceInGlobal(&object, IID_IDispatchEx, &cookie), E_NOINTERFACE);
  git->RevokeInterfaceFromGlobal(second);
  EXPECT_EQ(object.refs.load(), 1u);
}

TEST(ComRuntime, InitialisationCountsPerThreadAndUnknownClassesAreRefused) {
  EXPECT_EQ(CoInitialize(nullptr), S_OK);
  // A repeated call on the same thread returns S_FALSE, even with another threading model, and
  // still needs its own CoUninitialize.
  EXPECT_EQ(CoInitializeEx(nullptr, COINIT_MULTITHREADED), S_FALSE);
  // Starts as a failure so the check cannot pass unless the thread stored a result. S_OK there
  // shows that this thread's earlier calls are not counted for the other one.
  HRESULT other = E_FAIL;
  std::thread([&] {
    other = OleInitialize(nullptr);
    OleUninitialize();
  }).join();
  EXPECT_EQ(other, S_OK);
  CoUninitialize();
  CoUninitialize();
  CoUninitialize();  // unbalanced: harmless
  // Two calls were balanced and a third was extra, so the depth must stop at 0 and not reach -1.
  EXPECT_EQ(platform::ComInitDepth(), 0);
  void* out = nullptr;
  const CLSID unknown = {1, 2, 3, {4, 5, 6, 7, 8, 9, 10, 11}};
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, &out), REGDB_E_CLASSNOTREG);
  // The missing out pointer is reported ahead of the unknown class.
  EXPECT_EQ(CoCreateInstance(unknown, nullptr, CLSCTX_ALL, IID_IUnknown, nullptr), E_POINTER);
}

}  // namespace
