// VARIANT helpers: the integer and text conversions by type, builders and type tests, byte
// arrays, argument copies, and script values that carry an object to another thread.
#include <gtest/gtest.h>

#include <atomic>
#include <cmath>
#include <cstring>
#include <limits>
#include <thread>

#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/git.h"
#include "tests/core/runtime/counted_dispatch.h"

namespace {

// Initialising first makes the destructor's VariantClear valid even for a Var that was never
// filled, and strings are freed when an ASSERT leaves the test early.
struct Var {
  VARIANT v;
  Var() { VariantInit(&v); }
  ~Var() { VariantClear(&v); }
};

// The returned VARIANT is a shallow copy that shares the holder's string. It must not be cleared,
// and it is good only while the holder lives.
VARIANT Bstr(const char16_t* text, Var* holder) {
  VariantFromWideString(&holder->v, text);
  return holder->v;
}

TEST(Variants, ToIntegerByType) {
  Var a, b, c, d;
  // Leading blanks are skipped and reading stops at the first character that is not a digit.
  EXPECT_EQ(VariantToInteger(Bstr(u" 42abc", &a)), 42);
  // The 20 digits are cut to 1234567890123456, whose low 32 bits are 1015724736.
  EXPECT_EQ(VariantToInteger(Bstr(u"12345678901234567890", &b)),
            static_cast<int32_t>(static_cast<uint32_t>(1234567890123456ull)));  // the first 16 only
  EXPECT_EQ(VariantToInteger(Bstr(u"", &c)), 0);
  EXPECT_EQ(VariantToInteger(Bstr(u"-7", &d)), -7);

  VARIANT v;
  // A boolean converts to 0 even when true, neither to 1 nor to the stored VARIANT_TRUE, which is
  // -1.
  VariantFromBool(&v, true);
  EXPECT_EQ(VariantToInteger(v), 0);
  VariantFromDouble(&v, -2.7);
  EXPECT_EQ(VariantToInteger(v), -2);
  VariantFromDouble(&v, std::numeric_limits<double>::quiet_NaN());
  EXPECT_EQ(VariantToInteger(v), 0);
  // A double far out of range gives 0, but 4294967297 is 2^32 + 1 and wraps to 1.
  VariantFromDouble(&v, 1e300);
  EXPECT_EQ(VariantToInteger(v), 0);
  VariantFromDouble(&v, 4294967297.0);
  EXPECT_EQ(VariantToInteger(v), 1);  // low 32 bits
  VariantFromULong(&v, 0xFFFFFFFFu);
  EXPECT_EQ(VariantToInteger(v), -1);
  v.vt = VT_I1;
  v.cVal = -5;
  EXPECT_EQ(VariantToInteger(v), -5);
  v.vt = VT_UI1;
  v.bVal = 250;
  EXPECT_EQ(VariantToInteger(v), 250);
  v.vt = VT_I2;
  v.iVal = -300;
  EXPECT_EQ(VariantToInteger(v), -300);
  // VT_R4 follows other rules than VT_R8: 2.5 is rounded rather than truncated, and -1.0 gives 0
  // where the double -2.7 gave -2. Merging the two paths would break one of them.
  v.vt = VT_R4;
  v.fltVal = 2.5f;
  EXPECT_EQ(VariantToInteger(v), 2);  // rounded half to even
  v.fltVal = -1.0f;
  EXPECT_EQ(VariantToInteger(v), 0);
  VariantSetNull(&v);
  EXPECT_EQ(VariantToInteger(v), 0);

  // By reference, through a chain of VARIANT references.
  LONG target = 77;
  // Two hops lead to the number: outer refers to ref, and ref to target. None of them owns
  // anything, so nothing is cleared.
  VARIANT ref;
  ref.vt = VT_BYREF | VT_I4;
  ref.plVal = &target;
  VARIANT outer;
  VariantFromVariantRef(&outer, &ref);
  EXPECT_EQ(VariantToInteger(outer), 77);
  VARIANT loop;
  VariantFromVariantRef(&loop, &loop);  // a cycle ends, it never hangs
  EXPECT_EQ(VariantToInteger(loop), 0);
}

TEST(Variants, ToStringByType) {
  Var text;
  VariantFromString(&text.v, "caf\xE9");
  char* s = VariantToString(text.v, 4);
  ASSERT_NE(s, nullptr);
  EXPECT_STREQ(s, "caf\xE9");
  // Four characters, the terminator and the 4 extra bytes asked for make 9.
  EXPECT_GE(MemSize(s), 9u);
  MemFree(s);
  VARIANT v;
  // A number is not formatted but gives nullptr, whereas a null value gives an allocated empty
  // string that the caller must free.
  VariantFromLong(&v, 5);
  EXPECT_EQ(VariantToString(v), nullptr);
  VariantSetNull(&v);
  s = VariantToString(v);
  EXPECT_STREQ(s, "");
  MemFree(s);
  Var utf8;
  VariantFromUTF8(&utf8.v, "\xE2\x82\xAC");
  EXPECT_EQ(std::u16string(utf8.v.bstrVal), u"\u20AC");
  Var empty;
  VariantFromString(&empty.v, nullptr);
  EXPECT_EQ(empty.v.vt, VT_BSTR);
  EXPECT_EQ(SysStringLen(empty.v.bstrVal), 0u);
}

TEST(Variants, TypeTestsAndBuilders) {
  VARIANT v;
  // Currency, date and boolean values are stored as numbers, yet do not count as numeric.
  const struct { VARTYPE type; bool numeric; } kTypes[] = {
      {VT_I4, true}, {VT_R8, true}, {VT_UI8, true}, {VT_DECIMAL, true},
      {VT_BOOL, false}, {VT_CY, false}, {VT_DATE, false}, {VT_BSTR, false}, {VT_EMPTY, false},
  };
  for (const auto& t : kTypes) {
    VariantInit(&v);
    // Only the type tag is set, with no real string behind VT_BSTR, so v must not go to
    // VariantClear here.
    v.vt = t.type;
    EXPECT_EQ(IsNumericVariantType(v), t.numeric) << t.type;
  }
  // The value is high * 2^32 + low with low unsigned: 4294967296 + 5, then -4294967296 +
  // 4294967295 = -1.
  VariantFromInt64Parts(&v, 1, 5);
  EXPECT_DOUBLE_EQ(v.dblVal, 4294967301.0);
  VariantFromInt64Parts(&v, -1, 0xFFFFFFFFu);
  EXPECT_DOUBLE_EQ(v.dblVal, -1.0);
  EXPECT_EQ(VariantFromLong(nullptr, 1), 0);
  EXPECT_EQ(VariantSetLong(nullptr, 1), S_OK);
  VariantFromBool(&v, true);
  EXPECT_TRUE(IsBoolVariantType(v));
  EXPECT_EQ(v.boolVal, VARIANT_TRUE);
  VariantFromDispatch(&v, nullptr);
  EXPECT_EQ(v.vt, VT_NULL);
}

TEST(Variants, ByteArraysRoundTrip) {
  Var bytes;
  VariantFromByteString(&bytes.v, "ab\xFF");
  EXPECT_TRUE(IsVariantArrayType(bytes.v));
  int32_t count = 0;
  uint8_t* out = ByteVariantArrayToBuffer(&count, bytes.v);
  ASSERT_NE(out, nullptr);
  EXPECT_EQ(count, 3);
  // Six bytes are compared for a count of 3, so the buffer must carry zeros behind its data.
  // Reading "wxyz" as a C string below relies on such a terminator too.
  EXPECT_EQ(std::memcmp(out, "ab\xFF\0\0\0", 6), 0);
  MemFree(out);
  VARIANT number;
  VariantFromLong(&number, 1);
  EXPECT_EQ(ByteVariantArrayToBuffer(&count, number), nullptr);
  EXPECT_EQ(count, 0);

  SAFEARRAY* raw = SafeArrayCreateVector(VT_UI1, 0, 4);
  void* data = nullptr;
  ASSERT_TRUE(SUCCEEDED(SafeArrayAccessData(raw, &data)));
  std::memcpy(data, "wxyz", 4);
  // The access lock has to be given back before SafeArrayDestroy, which refuses a locked array.
  SafeArrayUnaccessData(raw);
  out = SafeArrayToBuffer(raw, &count);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out)), "wxyz");
  MemFree(out);
  SafeArrayDestroy(raw);
}

TEST(Variants, ArgumentCopiesSkipNamedArguments) {
  // DISPPARAMS holds named arguments first and the positional ones last to first. With one named,
  // 4 - 1 = 3 are copied from args[1] on, in the same order.
  VARIANT args[4];
  VariantFromLong(&args[0], 100);  // the named one (a property put's value slot)
  VariantFromLong(&args[1], 3);
  VariantFromString(&args[2], "two");
  VariantFromLong(&args[3], 1);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{args, &named, 4, 1};
  VariantArray copy = CopyVariantArguments(&params);
  ASSERT_EQ(copy.count, 3);
  EXPECT_EQ(copy.items[0].lVal, 3);
  EXPECT_NE(copy.items[1].bstrVal, args[2].bstrVal);  // a deep copy
  copy.Destroy();
  // When every argument is named there is nothing to copy, and items stays null.
  params.cNamedArgs = 4;
  copy = CopyVariantArguments(&params);
  EXPECT_EQ(copy.count, 0);
  EXPECT_EQ(copy.items, nullptr);
  VariantClear(&args[2]);
}

using Counter = CountedDispatch;

// Assign registers an object in the global interface table and keeps only the cookie, leaving
// value empty; a plain value is kept directly, with cookie 0.
TEST(ScriptValues, ObjectsTravelByCookieAndPlainValuesByCopy) {
  Counter object;
  const size_t cookiesBefore = platform::GlobalInterfaceTableSize();
  ScriptValue value;
  value.Init();
  VARIANT source;
  VariantFromDispatch(&source, &object);
  value.Assign(source);
  VariantClear(&source);
  EXPECT_NE(value.cookie, 0u);
  EXPECT_EQ(value.value.vt, VT_EMPTY);

  IDispatch* seen = nullptr;
  std::thread other([&] {
    VARIANT out;
    if (value.CopyTo(&out) && out.vt == VT_DISPATCH) {
      // The pointer is kept for comparison only, since VariantClear gives its reference back. The
      // join below makes reading it from the first thread race-free.
      seen = out.pdispVal;
      VariantClear(&out);
    }
  });
  other.join();
  EXPECT_EQ(seen, &object);
  value.Clear();
  // The table is shared by the whole process, so its size is compared with the one at the start
  // and not with zero.
  EXPECT_EQ(platform::GlobalInterfaceTableSize(), cookiesBefore);
  EXPECT_EQ(object.refs.load(), 1u);  // every reference taken was given back

  VARIANT number;
  VariantFromLong(&number, 9);
  value.Assign(number);
  EXPECT_EQ(value.cookie, 0u);
  VARIANT out;
  ASSERT_EQ(value.CopyTo(&out), 1);
  EXPECT_EQ(out.lVal, 9);
  value.Clear();
  EXPECT_EQ(GITRevokeInterface(0), 0);
  EXPECT_EQ(GITGetInterface(12345), nullptr);

  Counter second;
  EXPECT_TRUE(IsSameComObject(&object, &object));
  EXPECT_FALSE(IsSameComObject(&object, &second));
  EXPECT_FALSE(IsSameComObject(&object, nullptr));
  IDispatch* held = &object;
  // The extra reference is the one ComRelease gives back, 2 to 1. It also nulls the pointer, so a
  // second call finds nothing to release and returns 0.
  object.AddRef();
  EXPECT_EQ(ComRelease(&held), 1u);
  EXPECT_EQ(held, nullptr);
  EXPECT_EQ(ComRelease(&held), 0u);
}

}  // namespace
