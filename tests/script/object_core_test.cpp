// The object core without a document: name resolution per flag word, ordered names, deletion
// and revival, enumeration, declaration words, status members, value converters, argument
// lists, result objects, the registry, thread identity through the GIT and handler faults.
#include <gtest/gtest.h>

#include <thread>

#include "core/runtime/dispatch_kind.h"
#include "core/runtime/logging.h"
#include "platform/com.h"
#include "script/core_classes.h"
#include "script/dispatch_ex.h"
#include "script/values.h"

namespace {

// Lifecycle calls are accepted before id is looked at. After that, reading 7 gives 70, 9 throws
// for the fault test below, and the rest is refused. A value that comes back for another DISPID
// therefore came from the object core.
HRESULT NullHandler(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS*,
                    VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle) return S_OK;
  if (id == 7 && (flags & DISPATCH_PROPERTYGET)) return VariantSetLong(result, 70);
  if (id == 9) throw std::runtime_error("boom");
  return DISP_E_MEMBERNOTFOUND;
}

// Holds the one reference that Create hands out and gives it back at the end of the scope. A test
// that takes further references to p must release those itself, or the object outlives the scope.
struct Object {
  explicit Object(DWORD flags, const char16_t* name = u"Test")
      : p(CVYRDispatchEx::Create(name, nullptr, VYRFindMemberAdapter, NullHandler, flags)) {}
  ~Object() { p->Release(); }
  // GetDispID takes a BSTR, so a temporary one is made and freed whatever the result. On failure
  // the caller finds -1 in id.
  HRESULT Resolve(const char16_t* name, DWORD grfdex, DISPID* id) {
    BSTR text = SysAllocString(name);
    HRESULT hr = p->GetDispID(text, grfdex, id);
    SysFreeString(text);
    return hr;
  }
  CVYRDispatchEx* p;
};

TEST(NameResolution, EachFlagWordResolvesItsOwnNames) {
  struct Case {
    DWORD flags;
    const char16_t* name;
    HRESULT expected;
    DISPID id;
  };
  // Rows with the same name show what a flag changes. Success resolves under 0x10001 but not under
  // 0 or 0x60011, and Member needs a non-zero word here. Under 0x60011 the registered Member is
  // found while the built-in Define is not.
  const Case cases[] = {
      {0, u"Member", DISP_E_UNKNOWNNAME, -1},           // class objects resolve nothing
      {0, u"Success", DISP_E_UNKNOWNNAME, -1},
      {0x10001, u"Member", S_OK, 7},
      {0x10001, u"Success", S_OK, 0x801100},
      {0x10001, u"Define", S_OK, 0x800001},
      {0x10001, u"VYRReadyState", S_OK, 0x801010},
      {0x1, u"ErrorCode", DISP_E_UNKNOWNNAME, -1},      // no status members
      {0x1, u"VYROnReadyStateChange", S_OK, 0x801000},
      {0x60011, u"Define", DISP_E_UNKNOWNNAME, -1},     // raw: the handler alone
      {0x60011, u"Success", DISP_E_UNKNOWNNAME, -1},
      {0x60011, u"Member", S_OK, 7},
      {0x80001, u"Based", S_OK, 0x800002},
      {0x10001, u"member", DISP_E_UNKNOWNNAME, -1},     // exact letter case
  };
  for (const Case& c : cases) {
    // A fresh object per row keeps names and flags of one case out of the next.
    Object o(c.flags);
    VYRRegisterMember(o.p, 7, u"Member", VYRMEMBER_VALUE, 1);
    // Starts at 0, so the -1 expected in failing rows proves that a failed lookup writes the id.
    DISPID id = 0;
    EXPECT_EQ(o.Resolve(c.name, 0, &id), c.expected) << std::hex << c.flags;
    EXPECT_EQ(id, c.id) << std::hex << c.flags;
  }
}

TEST(NameResolution, EnsureMakesAnExpandoOfADifferentCase) {
  Object o(0x10001);
  VYRRegisterMember(o.p, 7, u"Member", VYRMEMBER_VALUE, 1);
  DISPID id = 0;
  // Lookup respects letter case, so "member" does not match the registered "Member". With
  // fdexNameEnsure the miss creates a new entry, whose DISPID lies in the expando range instead of
  // being 7.
  ASSERT_EQ(o.Resolve(u"member", fdexNameEnsure, &id), S_OK);
  EXPECT_NE(id, 7);
  EXPECT_EQ(id & VYRDISPID_RANGE_MASK, VYRDISPID_EXPANDO_BASE);
  DISPID again = 0;
  // Without the ensure flag the name now resolves to the same DISPID, so the entry made above was
  // kept.
  ASSERT_EQ(o.Resolve(u"member", 0, &again), S_OK);
  EXPECT_EQ(again, id);
  // Raw objects never get expandos.
  Object raw(0x60011);
  EXPECT_EQ(raw.Resolve(u"fresh", fdexNameEnsure, &id), DISP_E_UNKNOWNNAME);
}

TEST(NameResolution, OrderedObjectsReadLeadingDigitsAsPositions) {
  Object o(DEXF_ORDERED | DEXF_NAMED);
  const char16_t* names[] = {u"a", u"b", u"c", u"d", u"e"};
  // The DISPIDs run from 100 to 104, so an expected id of 102 stands for position 2, counted from
  // zero.
  for (int i = 0; i < 5; ++i) VYRRegisterMember(o.p, 100 + i, names[i], VYRMEMBER_VALUE, 1);
  struct Case {
    const char16_t* name;
    HRESULT expected;
    DISPID id;
  } cases[] = {{u"2", S_OK, 102}, {u"2x", S_OK, 102}, {u"0", S_OK, 100},
               {u"10", DISP_E_UNKNOWNNAME, -1}, {u"e", S_OK, 104}};
  // Leading digits are read as a position and what follows them is ignored: "2" and "2x" both give
  // c, which is 102. "10" lies beyond the five members and fails. "e" has no digit in front and is
  // found by name as 104.
  for (const auto& c : cases) {
    DISPID id = 0;
    EXPECT_EQ(o.Resolve(c.name, 0, &id), c.expected);
    EXPECT_EQ(id, c.id);
  }
}

TEST(MemberTable, DeleteHidesAndRegistrationRevives) {
  Object o(0x10001);
  VYRRegisterMember(o.p, 5, u"x", VYRMEMBER_VALUE, 1);
  BSTR x = SysAllocString(u"x");
  // Deletion by name hides a registered member from lookup and from enumeration, where S_FALSE
  // means that nothing is left to list.
  EXPECT_EQ(o.p->DeleteMemberByName(x, 0), S_OK);
  DISPID id = 0;
  EXPECT_EQ(o.p->GetDispID(x, 0, &id), DISP_E_UNKNOWNNAME);
  DISPID next = 0;
  EXPECT_EQ(o.p->GetNextDispID(0, DISPID_STARTENUM, &next), S_FALSE);
  // Registering the same name and DISPID again makes the hidden member visible, still under 5.
  VYRRegisterMember(o.p, 5, u"x", VYRMEMBER_VALUE, 1);
  EXPECT_EQ(o.p->GetDispID(x, 0, &id), S_OK);
  EXPECT_EQ(id, 5);
  // Deleting by a registered member's DISPID changes nothing; by an expando's it hides it.
  EXPECT_EQ(o.p->DeleteMemberByDispID(5), S_OK);
  EXPECT_EQ(o.p->GetDispID(x, 0, &id), S_OK);
  DISPID expando = 0;
  ASSERT_EQ(o.Resolve(u"extra", fdexNameEnsure, &expando), S_OK);
  EXPECT_EQ(o.p->DeleteMemberByDispID(expando), S_OK);
  EXPECT_EQ(o.Resolve(u"extra", 0, &id), DISP_E_UNKNOWNNAME);
  SysFreeString(x);
}

TEST(MemberTable, EnumerationShowsValueMembersAndStoredExpandos) {
  Object o(0x10001);
  VYRRegisterMember(o.p, 1, u"Method", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(o.p, 2, u"Id", VYRMEMBER_VALUE, 1);
  DISPID expando = 0;
  ASSERT_EQ(o.Resolve(u"note", fdexNameEnsure, &expando), S_OK);
  VARIANT value;
  VariantFromLong(&value, 9);
  // COM passes the new value of a property put as an argument named DISPID_PROPERTYPUT, hence one
  // argument and one named argument in put.
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(o.p->InvokeEx(expando, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  std::vector<std::u16string> seen;
  DISPID id = DISPID_STARTENUM;
  // Each round hands back the DISPID it just received to get the next one, starting from
  // DISPID_STARTENUM. Method is passed over because it was registered as VYRMEMBER_METHOD.
  while (o.p->GetNextDispID(0, id, &id) == S_OK) {
    BSTR name = nullptr;
    ASSERT_EQ(o.p->GetMemberName(id, &name), S_OK);
    seen.emplace_back(name);
    // GetMemberName returns a string that the caller has to free; seen keeps its own copy.
    SysFreeString(name);
  }
  EXPECT_EQ(seen, (std::vector<std::u16string>{u"Id", u"note"}));
  // An expando is a value, never a method.
  DISPPARAMS none{};
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(o.p->InvokeEx(expando, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  ASSERT_EQ(o.p->InvokeEx(expando, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.lVal, 9);
}

TEST(MemberTable, SharedTablesShareNamesButKeepValuesPerObjectName) {
  auto table = std::make_shared<MemberTable>(false);
  CVYRDispatchEx* a = CVYRDispatchEx::Create(u"One", nullptr, VYRFindMemberAdapter, NullHandler, 0x10001, table);
  CVYRDispatchEx* b = CVYRDispatchEx::Create(u"Two", nullptr, VYRFindMemberAdapter, NullHandler, 0x10001, table);
  BSTR name = SysAllocString(u"shared");
  DISPID ida = 0, idb = 0;
  // a creates the name and b then finds it without fdexNameEnsure, under the same DISPID, because
  // both use one table.
  ASSERT_EQ(a->GetDispID(name, fdexNameEnsure, &ida), S_OK);
  ASSERT_EQ(b->GetDispID(name, 0, &idb), S_OK);
  EXPECT_EQ(ida, idb);
  VARIANT value;
  VariantFromLong(&value, 1);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS put{&value, &named, 1, 1};
  ASSERT_EQ(a->InvokeEx(ida, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
  DISPPARAMS none{};
  VARIANT r;
  VariantInit(&r);
  // The value 1 was stored through the object named "One". "Two" knows the DISPID but has no value
  // under it, so the read fails.
  EXPECT_EQ(b->InvokeEx(idb, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  SysFreeString(name);
  a->Release();
  b->Release();
}

TEST(MemberTable, ListenersAreObjectsKeptUnderIdsOfTheirOwn) {
  Object o(0x10001);
  Object handler(0x1, u"Handler");
  VARIANT value;
  VariantFromDispatch(&value, handler.p);
  // A listener id is never 0, because 0 is the answer for a refusal, as the text value below
  // shows.
  uint32_t id = ListenerAdd(value, o.p, 3, nullptr, u"VYROnData");
  ASSERT_NE(id, 0u);
  VARIANT text;
  VariantFromString(&text, "not an object");
  EXPECT_EQ(ListenerAdd(text, o.p, 3, nullptr, u"VYROnData"), 0u);
  VariantClear(&text);
  // Removal gives 0 on success and 104 for an id that is not stored, the number script knows as
  // VYRERROR_NOTFOUND. A second removal of the same id therefore gives 104 too.
  EXPECT_EQ(ListenerRemove(o.p, id + 1000), 104);
  EXPECT_EQ(ListenerRemove(o.p, id), 0);
  EXPECT_EQ(ListenerRemove(o.p, id), 104);
  // A listener still stored when the table goes is freed with it.
  ListenerAdd(value, o.p, 4, nullptr, u"VYROnData");
  VariantClear(&value);
}

TEST(MemberTable, DeclarationWordsGiveAccessFlags) {
  struct Case {
    const char* text;
    const char* word;
    uint32_t expected;
  } cases[] = {{"public r", "public", 0xC},          {"private notify", "private", 0x40000001},
               {"public", "private", 0},             {"private r exclusive", "private", 0x80000003},
               {"public read", "public", 0x4},       {nullptr, "public", 0},
               {"republican r", "public", 0x4}};
  for (const auto& c : cases) {
    EXPECT_EQ(ParseMemberModifiers(c.text, c.word), c.expected) << (c.text ? c.text : "null");
  }
}

TEST(StatusMembers, SuccessFollowsTheBooleanRules) {
  Object o(0x10001);
  struct Case {
    VARTYPE vt;
    const char16_t* text;
    LONG number;
    bool expected;
  } cases[] = {{VT_BSTR, u"yes", 0, true}, {VT_BSTR, u"No", 0, false}, {VT_BSTR, u"", 0, false},
               {VT_BSTR, u"x", 0, true},   {VT_I4, nullptr, 5, true},   {VT_I4, nullptr, 0, false},
               {VT_NULL, nullptr, 0, false}};
  for (const auto& c : cases) {
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    if (c.vt == VT_BSTR) v.bstrVal = SysAllocString(c.text);
    if (c.vt == VT_I4) v.lVal = c.number;
    DISPID named = DISPID_PROPERTYPUT;
    DISPPARAMS put{&v, &named, 1, 1};
    // All rows write to the same object, so the put has to be able to turn Success off again as
    // well as on.
    ASSERT_EQ(o.p->InvokeEx(VYRDISPID_SUCCESS, 0, DISPATCH_PROPERTYPUT, &put, nullptr, nullptr, nullptr), S_OK);
    // The source value is freed before Success is read back, so the object must not depend on the
    // caller's string.
    VariantClear(&v);
    DISPPARAMS none{};
    VARIANT success, error;
    o.p->InvokeEx(VYRDISPID_SUCCESS, 0, DISPATCH_PROPERTYGET, &none, &success, nullptr, nullptr);
    o.p->InvokeEx(VYRDISPID_ERROR, 0, DISPATCH_PROPERTYGET, &none, &error, nullptr, nullptr);
    EXPECT_EQ(success.boolVal != 0, c.expected);
    EXPECT_EQ(error.boolVal != 0, !c.expected);
  }
  // Without the status flag the DISPID goes to the class's handler.
  Object plain(0x1);
  DISPPARAMS none{};
  VARIANT r;
  EXPECT_EQ(plain.p->InvokeEx(VYRDISPID_SUCCESS, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
}

TEST(ResultObjects, StatusByCompareMode) {
  struct Case {
    int32_t result, reference;
    uint32_t mode;
    bool success;
    // Modes 1 and 2 report the result itself as the error code and judge equal values in opposite
    // ways: 5 against 5 succeeds in mode 1 and fails in mode 2. Mode 4 sets its own code: 1
    // against 1 gives 0, and 0 against 1 gives 2.
    uint32_t code;
  } cases[] = {{5, 5, 1, true, 5}, {5, 5, 2, false, 5}, {0, 1, 4, false, 2}, {1, 1, 4, true, 0}};
  for (const auto& c : cases) {
    CVYRDispatchEx* r = VYRCreateReturnObject(nullptr, c.result, c.reference, 0xFFFFFFFF, c.mode);
    EXPECT_EQ(r->success != 0, c.success);
    EXPECT_EQ(r->errorCode, c.code);
    // The fourth argument of the call shows up here unchanged, whatever the mode.
    EXPECT_EQ(r->systemErrorCode, 0xFFFFFFFFu);
    EXPECT_EQ(r->ErrorDescription(), "");
    r->Release();
  }
}

TEST(ResultObjects, ReturnValuesReadButNeitherCallNorEnumerate) {
  CVYRDispatchEx* r = VYRCreateReturnObject(nullptr, 1, 1, 0xFFFFFFFF, 4);
  VYRReturnAddInt(r, u"a", 7);
  VYRReturnAddString(r, u"b", "text");
  BSTR a = SysAllocString(u"a");
  DISPID id = 0;
  ASSERT_EQ(r->GetDispID(a, 0, &id), S_OK);
  DISPPARAMS none{};
  VARIANT v;
  ASSERT_EQ(r->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), S_OK);
  EXPECT_EQ(v.lVal, 7);
  // The same DISPID that just read as 7 is refused as a method, and below it is missing from
  // enumeration.
  EXPECT_EQ(r->InvokeEx(id, 0, DISPATCH_METHOD, &none, &v, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  DISPID next = 0;
  EXPECT_EQ(r->GetNextDispID(0, DISPID_STARTENUM, &next), S_FALSE);
  // A DISPID that did not come from this object's lookup finds nothing.
  EXPECT_EQ(r->InvokeEx(0x12345678, 0, DISPATCH_PROPERTYGET, &none, &v, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  // Constructing from a result object ends in an exception code, not in the member-not-found
  // answer of the calls above.
  EXPECT_EQ(r->InvokeEx(0, 0, DISPATCH_CONSTRUCT, &none, &v, nullptr, nullptr), DISP_E_EXCEPTION);
  SysFreeString(a);
  r->Release();
  // The attribute line parser fills a result object.
  CVYRDispatchEx* parsed = VYRCreateReturnObject(nullptr, 1, 1, 0xFFFFFFFF, 4);
  // ResultCode is read as hexadecimal, so 1A becomes 1 * 16 + 10 = 26 in an unsigned value.
  // HRCounter gives 3, and Name loses its quotes.
  ParseResultCodeText(parsed, "ResultCode=1A,HRCounter=3,Name=\"x\"");
  const char16_t* names[] = {u"ResultCode", u"HRCounter", u"Name"};
  VARIANT values[3];
  for (int i = 0; i < 3; ++i) {
    BSTR n = SysAllocString(names[i]);
    ASSERT_EQ(parsed->GetDispID(n, 0, &id), S_OK);
    parsed->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &values[i], nullptr, nullptr);
    SysFreeString(n);
  }
  EXPECT_EQ(values[0].vt, VT_UI4);
  EXPECT_EQ(values[0].ulVal, 26u);
  EXPECT_EQ(values[1].lVal, 3);
  EXPECT_EQ(std::u16string(values[2].bstrVal), u"x");
  // Just the string value owns memory; the two numbers need no clearing.
  VariantClear(&values[2]);
  parsed->Release();
}

TEST(ResultObjects, HeaderLinesBecomeNamedValues) {
  std::vector<std::pair<std::string, std::string>> list;
  // Two of the five lines survive. The request line is skipped, "no colon" has no name to split
  // off, and "Tail: cut" lacks its line end. Blanks and tabs around name and value are trimmed,
  // while the blank inside "a b" stays.
  ParseHeaderLines(true, "GET / HTTP/1.1\r\nHost: 127.0.0.1\r\n X-Test :\t a b \r\nno colon\r\nTail: cut", nullptr, &list);
  ASSERT_EQ(list.size(), 2u);
  EXPECT_EQ(list[0], (std::pair<std::string, std::string>{"Host", "127.0.0.1"}));
  EXPECT_EQ(list[1], (std::pair<std::string, std::string>{"X-Test", "a b"}));
  list.clear();
  // A text that has no line end holds nothing but the request line, so no header is produced.
  ParseHeaderLines(true, "only a request line", nullptr, &list);
  EXPECT_TRUE(list.empty());
}

TEST(Converters, BooleansDoublesAndColours) {
  // The returned variant owns its string, so whoever calls this has to clear it.
  auto text = [](const char16_t* t) {
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_BSTR;
    v.bstrVal = SysAllocString(t);
    return v;
  };
  struct BoolCase {
    VARIANT v;
    bool expected;
  };
  VARIANT empty;
  VariantInit(&empty);
  VARIANT half;
  VariantFromDouble(&half, 0.5);
  VARIANT zero;
  VariantFromLong(&zero, 0);
  // 0.5 counts as false here, although script itself treats it as true. An empty variant and empty
  // text are false too, and unknown text is true.
  BoolCase bools[] = {{text(u"Yes"), true},  {text(u"TRUE"), true}, {text(u"1"), true},
                      {text(u"x"), true},    {text(u"no"), false},  {text(u"False"), false},
                      {text(u""), false},    {empty, false},        {zero, false},
                      {half, false}};
  // Taken by reference and not const, because VariantClear frees the strings that text()
  // allocated.
  for (BoolCase& c : bools) {
    EXPECT_EQ(VariantToBool(c.v), c.expected);
    VariantClear(&c.v);
  }
  VARIANT r4;
  VariantInit(&r4);
  r4.vt = VT_R4;
  r4.fltVal = 1.5f;
  VARIANT ui4;
  VariantFromULong(&ui4, 0xFFFFFFFF);
  VARIANT i1;
  VariantInit(&i1);
  i1.vt = VT_I1;
  i1.cVal = -3;
  VARIANT number = text(u"2.5");
  // A VT_R4 is not converted and gives 0 instead of 1.5. The unsigned 0xFFFFFFFF is read as signed
  // and becomes -1, VT_I1 keeps its sign, and text is parsed as a number.
  EXPECT_EQ(VariantToDouble(r4), 0);
  EXPECT_EQ(VariantToDouble(ui4), -1);
  EXPECT_EQ(VariantToDouble(i1), -3);
  EXPECT_EQ(VariantToDouble(number), 2.5);
  VariantClear(&number);
  VARIANT colour;
  VariantFromULong(&colour, 0x80112233);
  // The lowest and third bytes change places, 0x33 with 0x11, while 0x22 and the top byte 0x80
  // stay: 0x80112233 becomes 0x80332211. VariantToColorValue returns the number as it was.
  EXPECT_EQ(VariantToColorRef(colour), 0x80332211u);
  EXPECT_EQ(VariantToColorValue(colour), 0x80112233u);
}

TEST(ArgumentLists, PositionsAndFormats) {
  VYRJSArray list;
  JSArrayAddString(&list, "a");
  JSArrayAddString(&list, "b");
  // Starting from a, b, position 0 puts 1 in front, giving 1, a, b. kJSArrayAppend then adds 2 at
  // the end, and the null object goes last even though position 0 was asked for: 1, a, b, 2, null.
  JSArrayInsertUInt(&list, 1, 0);
  JSArrayInsertUInt(&list, 2, kJSArrayAppend);
  JSArrayInsertDispatch(&list, nullptr, 0);
  ASSERT_EQ(list.elements.size(), 5u);
  EXPECT_EQ(list.elements[0].vt, VT_UI4);
  EXPECT_EQ(list.elements[3].vt, VT_UI4);
  EXPECT_EQ(list.elements[4].vt, VT_NULL);  // a null object appends VT_NULL

  // Each format letter consumes one argument: u an unsigned, d a signed number, s a narrow string
  // and w a UTF-16 string. Letters and arguments must agree in type and order, since a variable
  // argument list carries no types. The caller owns the list.
  std::unique_ptr<VYRJSArray> built(BuildArgumentList(1, "uduuusswdd", 1u, -2, 3u, 4u, 5u, "s1",
                                                      "s2", u"w", 9, 10));
  ASSERT_TRUE(built);
  const VARTYPE expected[] = {VT_UI4, VT_I4, VT_UI4, VT_UI4, VT_UI4, VT_BSTR, VT_BSTR, VT_BSTR, VT_I4, VT_I4};
  ASSERT_EQ(built->elements.size(), 10u);
  for (int i = 0; i < 10; ++i) EXPECT_EQ(built->elements[i].vt, expected[i]) << i;
  EXPECT_EQ(built->elements[1].lVal, -2);
  EXPECT_EQ(std::u16string(built->elements[7].bstrVal), u"w");
  // The leading "<" takes no argument and adds no element, so two strings still give two elements.
  std::unique_ptr<VYRJSArray> reversed(BuildArgumentList(1, "<ss", "x", "y"));
  EXPECT_EQ(reversed->elements.size(), 2u);
  // With 0 as the first argument no list is built, whatever the format says, so callers must be
  // ready for null.
  EXPECT_EQ(BuildArgumentList(0, "ss", "x", "y"), nullptr);
}

TEST(ObjectCore, IdentityClassIdAndRegistry) {
  Object o(0x10001);
  EXPECT_EQ(o.p->References(), 1u);
  // The query returns the same pointer with a reference added, which the next line gives back.
  // Otherwise the object would outlive o.
  EXPECT_EQ(QueryVYRDispatchEx(o.p), o.p);
  o.p->Release();
  VARIANT held;
  VariantFromDispatch(&held, o.p);
  // The class name is compared with its letter case: "Test" matches and "test" does not.
  EXPECT_TRUE(VariantIsVYRObject(held, u"Test"));
  EXPECT_FALSE(VariantIsVYRObject(held, u"test"));
  VariantClear(&held);
  // A lookup by id also adds a reference, released below once the pointer has been compared.
  CVYRDispatchEx* found = VYRDispatchExFromId(o.p->Id());
  EXPECT_EQ(found, o.p);
  found->Release();
  uint32_t id;
  {
    Object gone(0x1);
    // The id is copied out because the object dies at the closing brace. The lookup afterwards
    // gives null, so being registered does not keep an object alive.
    id = gone.p->Id();
  }
  EXPECT_EQ(VYRDispatchExFromId(id), nullptr);
  // GetIDsOfNames resolves the first name only.
  VYRRegisterMember(o.p, 3, u"A", VYRMEMBER_VALUE, 1);
  VYRRegisterMember(o.p, 4, u"B", VYRMEMBER_VALUE, 1);
  const char16_t* names[] = {u"A", u"B"};
  // Both start at 0, so the second one still being 0 shows that the call left it alone.
  DISPID ids[2] = {0, 0};
  ASSERT_EQ(o.p->GetIDsOfNames(IID_NULL, const_cast<LPOLESTR*>(names), 2, 0, ids), S_OK);
  EXPECT_EQ(ids[0], 3);
  EXPECT_EQ(ids[1], 0);
}

TEST(ObjectCore, AnObjectFetchedFromTheGitOnAnotherThreadIsTheSameObject) {
  Object o(0x10001);
  DWORD cookie = GITRegisterInterface(o.p);
  ASSERT_NE(cookie, 0u);
  IDispatch* seen = nullptr;
  std::thread([&] { seen = GITGetDispatch(cookie); }).join();
  // The pointer must be identical to the original; a proxy made for the other thread would have a
  // different address.
  EXPECT_EQ(seen, static_cast<IDispatch*>(o.p));
  seen->Release();
  // Revoking before o goes out of scope keeps the table from holding the object beyond the test.
  GITRevokeInterface(cookie);
}

std::vector<std::string> gLog;
void CaptureLog(const char* text) { gLog.emplace_back(text); }

TEST(ObjectCore, AThrowingHandlerGivesAnExceptionAndALogLine) {
  VYRSetLogSink(CaptureLog);
  Object o(0x10001);
  DISPPARAMS none{};
  VARIANT r;
  // DISPID 9 makes NullHandler throw a C++ exception. InvokeEx has to catch it and turn it into a
  // result code, since exceptions must not cross a COM call.
  EXPECT_EQ(o.p->InvokeEx(9, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr), DISP_E_EXCEPTION);
  VYRSetLogSink(nullptr);
  bool found = false;
  // The text is searched for within each line, so other lines and anything written around the
  // message do not matter.
  for (const std::string& line : gLog) {
    found |= line.find("!CVYRDispatchEx::CommonInvoke: Unexpected exception...") != std::string::npos;
  }
  EXPECT_TRUE(found);
}

TEST(ObjectCore, ClassFactoryRefusesAggregation) {
  auto* factory = new CVYRDispatchExClassFactory();
  // Starts as a non-null pointer, so the null expected after the refusal proves that the factory
  // cleared it.
  void* out = reinterpret_cast<void*>(1);
  Object outer(0x1);
  EXPECT_EQ(factory->CreateInstance(outer.p, IID_IDispatch, &out), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(out, nullptr);
  // The outer object is the same as before, but asking for IID_IUnknown succeeds. The refusal thus
  // depends on the interface requested as well as on the outer object.
  ASSERT_EQ(factory->CreateInstance(outer.p, IID_IUnknown, &out), S_OK);
  static_cast<IUnknown*>(out)->Release();
  // The factory counts references like other COM objects, so it is released and not deleted.
  factory->Release();
}

}  // namespace

TEST(ObjectKinds, ContainerObjectsAreRecognisedByTheRuntimesClassifier) {
  Object object(0);
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  // The pointer is borrowed without adding a reference, which is why v is not cleared: clearing
  // would drop the reference that object releases itself.
  v.pdispVal = object.p;
  EXPECT_EQ(ClassifyDispatchVariant(v), kDispatchContainerObject);
}
