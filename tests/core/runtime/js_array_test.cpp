// Script array builder: element kinds and order, positions, ownership of object references,
// the conversion to a VT_ARRAY of VARIANTs, and refusal of records that are not live lists.
#include <gtest/gtest.h>

#include <atomic>
#include <string>

#include "core/runtime/js_array.h"
#include "core/runtime/records.h"
#include "core/runtime/variants.h"
#include "platform/bstr.h"
#include "platform/safearray.h"
#include "tests/core/runtime/counted_dispatch.h"

namespace {

using RefCounted = CountedDispatch;

std::string Text(const VARIANT& v) {
  if (v.vt == VT_R8) return std::to_string(static_cast<int>(v.dblVal * 10)) + "/10";
  if (v.vt == VT_BOOL) return std::to_string(v.boolVal);
  if (v.vt != VT_BSTR) return std::to_string(VariantToInteger(v));
  // The conversion returns a heap block that the caller must free. A null result prints as
  // "<null>", which keeps a failed conversion apart from an empty text.
  char* text = VariantToString(v);
  std::string out = text ? text : "<null>";
  MemFree(text);
  return out;
}

// Elements of a VT_ARRAY|VT_VARIANT as "type:text" for comparison.
std::string Describe(const VARIANT& v) {
  if (v.vt != (VT_ARRAY | VT_VARIANT)) return "not an array";
  // Starting at -1 makes a lower-bound call that failed show up as "lb-1" instead of passing for a
  // zero-based array.
  LONG lower = -1, upper = -1;
  SafeArrayGetLBound(v.parray, 1, &lower);
  SafeArrayGetUBound(v.parray, 1, &upper);
  std::string out = "lb" + std::to_string(lower);
  for (LONG i = lower; i <= upper; ++i) {
    VARIANT element;
    VariantInit(&element);
    // SafeArrayGetElement hands out a copy with its own BSTR or object reference, so each pass has
    // to clear the element or it would leak.
    SafeArrayGetElement(v.parray, &i, &element);
    out += " " + std::to_string(element.vt) + ":" + Text(element);
    VariantClear(&element);
  }
  return out;
}

}  // namespace

// The list grows from -5, "abc", "" to 7, -5, "abc", "" and then 7, -5, true, "abc", "". The two
// appends put 9 and false at the end, giving the seven elements that the expected text names in
// that order.
TEST(JSArray, BuildsTypedElementsInPositionOrder) {
  JSARRAY* array = JSArrayCreate();
  ASSERT_TRUE(IsJSArray(array));
  EXPECT_EQ(JSArrayAddInt(array, -5), 1);
  EXPECT_EQ(JSArrayAddString(array, "abc"), 1);
  EXPECT_EQ(JSArrayAddString(array, nullptr), 1);  // empty text, not a missing element
  EXPECT_EQ(JSArrayInsertUInt(array, 0, 7), 1);    // goes first
  EXPECT_EQ(JSArrayInsertBool(array, 2, true), 1);  // between -5 and "abc"
  EXPECT_EQ(JSArrayInsertUInt(array, kJSArrayAppend, 9), 1);
  EXPECT_EQ(JSArrayInsertBool(array, 1000, false), 1);  // past the end appends
  EXPECT_EQ(JSArrayCount(array), 7);

  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(JSArrayToVariant(array, &out), 1);
  // A true VT_BOOL is stored as -1, not 1. The empty text leaves nothing after its colon, which is
  // why a space follows it directly.
  const std::string expected = "lb0 " + std::to_string(VT_UI4) + ":7 " + std::to_string(VT_I4) +
                               ":-5 " + std::to_string(VT_BOOL) + ":-1 " +
                               std::to_string(VT_BSTR) + ":abc " + std::to_string(VT_BSTR) + ": " +
                               std::to_string(VT_UI4) + ":9 " + std::to_string(VT_BOOL) + ":0";
  EXPECT_EQ(Describe(out), expected);
  VariantClear(&out);
  JSArrayDelete(array);
}

TEST(JSArray, ConversionCopiesSoTheListStaysUsableAndEmptyLeavesDestination) {
  JSARRAY* array = JSArrayCreate();
  VARIANT out;
  // The destination starts with a recognisable value, so the checks below can tell "left alone"
  // from "cleared".
  VariantFromLong(&out, 42);
  EXPECT_EQ(JSArrayToVariant(array, &out), 0);  // empty list: untouched
  EXPECT_EQ(out.vt, VT_I4);
  EXPECT_EQ(out.lVal, 42);

  JSArrayAddDouble(array, 2.5);
  JSArrayAddWideString(array, u"wide");
  // Zero comes back although the array is built, so this result must not be read as the success
  // flag that JSArrayToVariant returns; the description below is what proves the conversion.
  EXPECT_EQ(SetVariantFromJSArray(&out, array), 0);
  EXPECT_EQ(Describe(out), "lb0 " + std::to_string(VT_R8) + ":25/10 " + std::to_string(VT_BSTR) +
                               ":wide");
  VariantClear(&out);
  EXPECT_EQ(JSArrayCount(array), 2);  // the list still owns its own elements

  VARIANT first;
  ASSERT_TRUE(JSArrayFirstItem(array, &first));
  EXPECT_EQ(first.vt, VT_R8);
  VariantClear(&first);

  // The reset drops both earlier elements and leaves the given number as the sole one, so the
  // count goes from 2 to 1. Here too the result is 0 when it works.
  EXPECT_EQ(JSArrayResetToUInt(array, 8194), 0);
  EXPECT_EQ(JSArrayCount(array), 1);
  ASSERT_TRUE(JSArrayFirstItem(array, &first));
  EXPECT_EQ(first.vt, VT_UI4);
  EXPECT_EQ(first.ulVal, 8194u);
  VariantClear(&first);

  EXPECT_EQ(JSArrayClear(array), 1);
  EXPECT_EQ(JSArrayCount(array), 0);
  // The variant was cleared just above, so it is VT_EMPTY going in and must still be so after a
  // miss on the empty list.
  EXPECT_FALSE(JSArrayFirstItem(array, &first));
  EXPECT_EQ(first.vt, VT_EMPTY);
  JSArrayDelete(array);
}

TEST(JSArray, FileTimeTextIsMonthFirst) {
  JSARRAY* array = JSArrayCreate();
  // The initialiser gives the low half of the FILETIME first, then the high half.
  JSArrayAddFileTimeText(array, FILETIME{0x256D4000, 0x01BF53EB}, false);  // 2000-01-01 UTC
  // An all-zero time is written as zeros in the same layout, not as the 1601 date that a plain
  // FILETIME conversion would give.
  JSArrayAddFileTimeText(array, FILETIME{0, 0}, false);                    // no date
  VARIANT out;
  VariantInit(&out);
  ASSERT_EQ(JSArrayToVariant(array, &out), 1);
  const std::string bstr = std::to_string(VT_BSTR);
  EXPECT_EQ(Describe(out), "lb0 " + bstr + ":01/01/2000 00:00:00 " + bstr + ":00/00/0000 00:00:00");
  VariantClear(&out);
  JSArrayDelete(array);
}

TEST(JSArray, ObjectReferencesAreHeldAndAllGivenBack) {
  // The object starts with one reference, held by the test. The list takes it to 2 and the
  // converted array to 3; clearing the array and deleting the list bring it back to 1. It lives on
  // the stack, so every reference must be returned before the test ends.
  RefCounted object;
  {
    JSARRAY* array = JSArrayCreate();
    JSArrayAddDispatch(array, &object);
    JSArrayInsertDispatch(array, 0, nullptr);  // null object becomes VT_NULL
    EXPECT_EQ(object.refs.load(), 2u);
    VARIANT out;
    VariantInit(&out);
    ASSERT_EQ(JSArrayToVariant(array, &out), 1);
    EXPECT_EQ(object.refs.load(), 3u);  // the copy holds its own reference
    // VT_NULL is 1, so the first six characters are "lb0 1:". The object's own entry follows them
    // and is left out of the comparison.
    EXPECT_EQ(Describe(out).substr(0, 6), "lb0 " + std::to_string(VT_NULL) + ":");
    VariantClear(&out);
    EXPECT_EQ(object.refs.load(), 2u);
    JSArrayDelete(array);
  }
  EXPECT_EQ(object.refs.load(), 1u);
}

TEST(JSArray, RefusesRecordsThatAreNotLiveLists) {
  RefCounted object;
  JSARRAY* array = JSArrayCreate();
  JSArrayDelete(array);  // released: the pointer must no longer be used

  JSARRAY fake;  // never registered
  struct Case {
    const char* name;
    JSARRAY* list;
  } cases[] = {{"null", nullptr}, {"unregistered", &fake}};
  // Each call has its own way to refuse: the count is -1, the adders and the clear return 0, and
  // the conversion returns 0 while leaving the VT_I4 in place.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_FALSE(IsJSArray(c.list));
    EXPECT_EQ(JSArrayCount(c.list), -1);
    EXPECT_EQ(JSArrayAddInt(c.list, 1), 0);
    EXPECT_EQ(JSArrayAddString(c.list, "x"), 0);
    EXPECT_EQ(JSArrayAddDispatch(c.list, &object), 0);
    EXPECT_EQ(JSArrayClear(c.list), 0);
    VARIANT out;
    VariantFromLong(&out, 3);
    EXPECT_EQ(JSArrayToVariant(c.list, &out), 0);
    EXPECT_EQ(out.vt, VT_I4);
    // Deleting has to check the registration as well, because the unregistered record is on the
    // stack and must not reach the heap's free.
    JSArrayDelete(c.list);  // ignored
  }
  EXPECT_EQ(object.refs.load(), 1u);  // no reference leaked to a list that refused it
}
