/*
 * Checks how native values become what script sees: texts with macros expanded, file times as date
 * texts, string lists as arrays, and the named values of a return object. The first tests call the
 * conversions directly and look into the elements of a VYRJSArray. The last one fills a return
 * object through the VYRReturnAdd functions and reads each value back by name through Member, with
 * Texts unpacking the arrays of strings.
 */
#include <gtest/gtest.h>

#include "core/macros.h"
#include "core/runtime/locked_list.h"
#include "core/runtime/variants.h"
#include "platform/safearray.h"
#include "script/dispatch_ex.h"
#include "script/values.h"

namespace {

VARIANT Text(const char* text) {
  VARIANT v;
  VariantFromString(&v, text);
  return v;
}

TEST(ValuesText, ExpandedTexts) {
  DefineMacro("scripttestname", "Alpha");
  // Outer spaces and tabs are trimmed and a known macro is replaced, while an unknown one stays
  // with its percent signs.
  struct Case {
    const char* given;
    const char* text;
  } cases[] = {
      {"  %scripttestname% tools \t", "Alpha tools"},
      {"%unknownmacro%", "%unknownmacro%"},
      {"", ""},
      {"demoroot:pages/index.html", "demoroot:pages/index.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.given);
    VARIANT v = Text(c.given);
    EXPECT_EQ(VariantToExpandedText(v), c.text);
    VariantClear(&v);
  }
  // Values that are not text give nothing.
  VARIANT number;
  VariantFromLong(&number, 5);
  EXPECT_EQ(VariantToExpandedText(number), "");
  DefineMacro("-scripttestname", nullptr);
}

TEST(ValuesText, DateTextsOfFileTimes) {
  // A FILETIME counts 100 ns steps from 1601 in two halves: 0x01BF53EB and 0x256D4000 together
  // make 125911584000000000, the start of 2000. If either half is zero the text is all zeros, even
  // when the other half is a good one.
  struct Case {
    DWORD low, high;
    const char* text;
  } cases[] = {
      {0x256D4000u, 0x01BF53EBu, "01/01/2000 00:00:00"},  // 2000-01-01 00:00:00 UTC
      {0, 0x01BF53EBu, "00/00/0000 00:00:00"},
      {0x256D4000u, 0, "00/00/0000 00:00:00"},
      {0xD6534000u, 0x01BF53EBu, "00/00/0000 00:00:00"},
      {0x12345678u, 0x00DF1A8Cu, "00/00/0000 00:00:00"},
  };
  for (const Case& c : cases) {
    FILETIME time{c.low, c.high};
    EXPECT_EQ(FileTimeDateText(time, false), c.text) << std::hex << c.high << ":" << c.low;
  }
  VYRJSArray list;
  JSArrayAddFileTimeText(&list, FILETIME{0x256D4000u, 0x01BF53EBu}, false);
  ASSERT_EQ(list.elements.size(), 1u);
  EXPECT_EQ(std::u16string(list.elements[0].bstrVal), u"01/01/2000 00:00:00");
}

TEST(ValuesText, StringListsKeepTheirOrder) {
  LLHolder holder{};
  LLCreate(&holder);
  for (const char* text : {"b", "c", "a"}) {
    LLInsertString(0, text, holder.list, 0x7FFFFFFF, nullptr, nullptr);
  }
  VYRJSArray list;
  EXPECT_EQ(JSArrayAddStringList(&list, holder.list), 1);
  ASSERT_EQ(list.elements.size(), 3u);
  EXPECT_EQ(std::u16string(list.elements[0].bstrVal), u"b");
  EXPECT_EQ(std::u16string(list.elements[1].bstrVal), u"c");
  EXPECT_EQ(std::u16string(list.elements[2].bstrVal), u"a");
  EXPECT_EQ(JSArrayAddStringList(&list, nullptr), 1);
  EXPECT_EQ(list.elements.size(), 3u);
  LLDelete(&holder);
}

}  // namespace

namespace {

// Reads a named return value through the object's own members, as script would.
VARIANT Member(CVYRDispatchEx* object, const char16_t* name) {
  BSTR b = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  object->GetDispID(b, 0, &id);
  SysFreeString(b);
  // r starts as VT_EMPTY, so a failed read that writes nothing shows up as that type; both
  // HRESULTs are dropped. The caller owns the value and clears it.
  VARIANT r;
  VariantInit(&r);
  DISPPARAMS none{};
  object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr);
  return r;
}

std::vector<std::u16string> Texts(const VARIANT& array) {
  std::vector<std::u16string> out;
  if (array.vt != (VT_ARRAY | VT_VARIANT)) return out;
  // These defaults make the loop run zero times if the bounds cannot be read; the upper bound is
  // inclusive.
  LONG low = 0, high = -1;
  SafeArrayGetLBound(array.parray, 1, &low);
  SafeArrayGetUBound(array.parray, 1, &high);
  for (LONG i = low; i <= high; ++i) {
    VARIANT v;
    VariantInit(&v);
    SafeArrayGetElement(array.parray, &i, &v);
    out.push_back(v.vt == VT_BSTR ? std::u16string(v.bstrVal) : u"<?>");
    VariantClear(&v);
  }
  return out;
}

TEST(ValuesText, MoreReturnValues) {
  CVYRDispatchEx* result = VYRCreateReturnObject(nullptr, 1, 0, 0, 0);
  const char texts[] = "alpha\0beta\0\0ignored";
  // sizeof reaches past the double null, so the list must end there by itself and leave out
  // "ignored".
  VYRReturnAddStringList(u"List", texts, sizeof texts, result);
  VYRReturnAddStringList(u"Empty", nullptr, 0, result);
  // A list whose end marker is missing stops at the given size.
  const char cut[] = {'a', 'b', '\0', 'c', 'd'};
  VYRReturnAddStringList(u"Cut", cut, sizeof cut, result);
  VYRReturnAddCacheLocalFileSize(result, 1, 5);
  SAFEARRAY* bytes = SafeArrayCreateVector(VT_UI1, 0, 3);
  VYRReturnAddByteArray(result, u"Bytes", bytes);
  VYRReturnAddByteArray(result, u"NoBytes", nullptr);
  VYRJSArray list;
  JSArrayAddInt(&list, 3);
  VYRReturnAddJSArray(result, u"Numbers", &list);

  VARIANT v = Member(result, u"List");
  EXPECT_EQ(Texts(v), (std::vector<std::u16string>{u"alpha", u"beta"}));
  VariantClear(&v);
  v = Member(result, u"Empty");
  // No data gives one empty text, not an empty array.
  EXPECT_EQ(Texts(v), (std::vector<std::u16string>{u""}));
  VariantClear(&v);
  v = Member(result, u"Cut");
  EXPECT_EQ(Texts(v), (std::vector<std::u16string>{u"ab", u"cd"}));
  VariantClear(&v);
  v = Member(result, u"CacheLocalFileSize");
  EXPECT_EQ(v.vt, VT_R8);
  // The halves 1 and 5 make 1 * 4294967296 + 5 = 4294967301, which is beyond 32 bits but exact in
  // a double.
  EXPECT_EQ(v.dblVal, 4294967301.0);
  v = Member(result, u"Bytes");
  EXPECT_EQ(v.vt, VT_ARRAY | VT_UI1);
  VariantClear(&v);
  v = Member(result, u"NoBytes");
  // VT_NULL shows that the member exists with a null value; a missing one would leave the VT_EMPTY
  // set in Member.
  EXPECT_EQ(v.vt, VT_NULL);
  v = Member(result, u"Numbers");
  EXPECT_EQ(v.vt, VT_ARRAY | VT_VARIANT);
  VariantClear(&v);
  result->Release();
}

}  // namespace
