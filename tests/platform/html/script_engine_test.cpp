// The document engine and its bridge: native objects seen from script (Proxy traps), script
// values handed to native code, the value table both ways, thread affinity, the window
// object's dialogs, timers on an injected clock and event objects.
#include <gtest/gtest.h>

#include <thread>

#include "platform/html/document_access.h"
#include "platform/html/script_engine.h"
#include "platform/safearray.h"
#include "test_object.h"

using platform::ComPtr;
using platform::html::ScriptEngine;

namespace {

std::u16string Text(const VARIANT& v) {
  if (v.vt != VT_BSTR) return u"<not a text>";
  return std::u16string(v.bstrVal ? v.bstrVal : u"", v.bstrVal ? SysStringLen(v.bstrVal) : 0);
}

// Every case runs against an object that is asked for each name script reads, and against one
// that lists its names (whose members become plain properties once script calls a method again).
class EngineTest : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    engine = ScriptEngine::Create();
    ASSERT_TRUE(engine);
    native = new TestObject(GetParam());
    VARIANT v;
    VariantInit(&v);
    v.vt = VT_DISPATCH;
    v.pdispVal = native;
    ASSERT_EQ(engine->SetGlobal(u"native", v), S_OK);
  }
  void TearDown() override {
    VariantClear(&result);
    engine.reset();
    native->Release();
    EXPECT_EQ(TestObject::live.load(), 0);
    EXPECT_EQ(ScriptEngine::LiveWrapperCount(), 0u);
  }
  HRESULT Run(const char16_t* code) {
    VariantClear(&result);
    return engine->ExecScript(code, u"JScript", &result, nullptr);
  }
  std::u16string RunText(const char16_t* code) {
    EXPECT_EQ(Run(code), S_OK) << engine->LastError();
    return Text(result);
  }

  std::unique_ptr<ScriptEngine> engine;
  TestObject* native = nullptr;
  VARIANT result{};
};

TEST_P(EngineTest, PropertiesMethodsAndExpandosReachTheNativeObject) {
  EXPECT_EQ(RunText(u"native.Color = 'red'; native.Color"), u"red");
  ASSERT_NE(native->Value(u"Color"), nullptr);
  EXPECT_EQ(Text(*native->Value(u"Color")), u"red");
  EXPECT_EQ(RunText(u"String(native.Add(2, 3.5))"), u"5.5");
  EXPECT_EQ(RunText(u"native.Add(40, 2) === 42 ? 'yes' : 'no'"), u"yes");
  EXPECT_EQ(RunText(u"String('Color' in native) + String('Nope' in native)"), u"truefalse");
  EXPECT_EQ(RunText(u"delete native.Color; String('Color' in native)"), u"false");
  EXPECT_EQ(RunText(u"typeof native.Missing"), u"undefined");
}

// A host site standing for the document's container: counts its references.
class SiteStub : public IServiceProvider {
 public:
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (iid == IID_IUnknown || iid == IID_IServiceProvider) {
      *out = static_cast<IServiceProvider*>(this);
      AddRef();
      return S_OK;
    }
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT QueryService(REFGUID, REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  std::atomic<ULONG> refs{1};
};

// Every way script reaches a native member names the document's host site as the caller;
// without a site the caller is null. The engine holds the site while it has it.
TEST_P(EngineTest, NativeCallsNameTheDocumentsHostSiteAsCaller) {
  SiteStub site;
  engine->SetCaller(&site);
  EXPECT_EQ(site.refs.load(), 2u);
  EXPECT_EQ(engine->Caller(), &site);
  const char16_t* forms[] = {
      u"native.Add(1, 2)",        u"native.Add(3, 4)",  // the second call takes the cached method
      u"native.Color = 'blue'",   u"native.Color",
      u"native(1)",               u"new native()",
  };
  for (const char16_t* code : forms) {
    native->lastCaller = nullptr;
    ASSERT_EQ(Run(code), S_OK) << engine->LastError();
    EXPECT_EQ(native->lastCaller, &site) << std::string(code, code + std::char_traits<char16_t>::length(code));
  }
  engine->SetCaller(nullptr);
  EXPECT_EQ(site.refs.load(), 1u);
  ASSERT_EQ(Run(u"native.Add(5, 6)"), S_OK);
  EXPECT_EQ(native->lastCaller, nullptr);
  engine->SetCaller(&site);
  engine.reset();  // the engine lets its site go
  EXPECT_EQ(site.refs.load(), 1u);
  engine = ScriptEngine::Create();
}

// A method is looked up by name once per object; the function that calls it is the same one
// every time, and deleting the member from script forgets it.
TEST_P(EngineTest, MethodsAreResolvedOnceAndForgottenWhenDeleted) {
  EXPECT_EQ(RunText(u"String(native.Add(1, 2))"), u"3");
  const int lookups = native->nameLookups;
  EXPECT_EQ(RunText(u"var s = 0; for (var i = 0; i < 100; i++) s = native.Add(s, 1); String(s)"), u"100");
  EXPECT_EQ(native->nameLookups, lookups);
  EXPECT_EQ(RunText(u"String(native.Add === native.Add)"), u"true");
  // More arguments than are converted in place still arrive whole and last first.
  ASSERT_EQ(Run(u"native.Echo(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 'twelve')"), S_OK);
  ASSERT_EQ(native->lastArgs.size(), 12u);
  EXPECT_EQ(Text(native->lastArgs[0]), u"twelve");
  EXPECT_EQ(native->lastArgs[11].lVal, 1);
  EXPECT_EQ(result.lVal, 1);
  EXPECT_EQ(RunText(u"delete native.Add; typeof native.Add"), u"undefined");
}

// Members stay the object's own once script called its methods many times: values are read
// afresh, names it does not answer (in other case, or a function's) read as nothing, and names
// it gains or loses natively (in a call, or between runs) are seen.
TEST_P(EngineTest, MembersStayTheObjectsAfterManyCalls) {
  ASSERT_EQ(Run(u"native.Color = 1; for (var i = 0; i < 10; i++) native.Add(i, 1); native.Count()"), S_OK);
  const int lookups = native->nameLookups;
  native->SetValue(u"Color", 2);
  EXPECT_EQ(RunText(u"String(native.Color)"), u"2");
  native->SetValue(u"Color", 3);
  EXPECT_EQ(RunText(u"String(native.Color) + native.Add(1, 1)"), u"32");
  EXPECT_EQ(RunText(u"[typeof native.add, typeof native.color, typeof native.call, typeof native.hasOwnProperty,"
                    u" typeof native.constructor, typeof native.Missing, String(native)].join(',')"),
            u"undefined,undefined,undefined,undefined,undefined,undefined,[object]");
  EXPECT_EQ(RunText(u"native.Grow('Fresh', 7); String(native.Fresh + native.Add(1, 1))"), u"9");
  native->SetValue(u"Later", 9);
  EXPECT_EQ(RunText(u"String(native.Later)"), u"9");
  native->Remove(u"Later");
  EXPECT_EQ(RunText(u"typeof native.Later + ',' + native.Add(2, 2)"), u"undefined,4");
  EXPECT_EQ(RunText(u"native.Color = 4; String(native.Color)"), u"4");
  EXPECT_EQ(RunText(u"delete native.Fresh; typeof native.Fresh"), u"undefined");
  // Enumeration follows the member list, and the members read right after it are the object's.
  EXPECT_EQ(RunText(u"native.Add(1, 1); native.Add(1, 1); Object.keys(native).join() + '|' + native.Color +"
                    u" native.Add(1, 1) + typeof native.Missing"),
            u"Color|42undefined");
  EXPECT_GT(native->nameLookups, lookups);  // values and new names were asked for
}

TEST_P(EngineTest, ArgumentsArriveLastFirstAndCallsCarryThis) {
  ASSERT_EQ(Run(u"native.Echo(1, 'two', true)"), S_OK);
  ASSERT_EQ(native->lastArgs.size(), 3u);
  EXPECT_EQ(native->lastArgs[0].vt, VT_BOOL);
  EXPECT_EQ(Text(native->lastArgs[1]), u"two");
  EXPECT_EQ(native->lastArgs[2].vt, VT_I4);
  EXPECT_EQ(native->lastFlags, DISPATCH_METHOD);
  EXPECT_TRUE(native->lastNamed.empty());

  // Calling the object itself passes `this` as the named argument DISPID_THIS.
  ASSERT_EQ(Run(u"native('a', 'b')"), S_OK);
  EXPECT_EQ(native->lastId, DISPID_VALUE);
  ASSERT_EQ(native->lastNamed.size(), 1u);
  EXPECT_EQ(native->lastNamed[0], DISPID_THIS);
  ASSERT_EQ(native->lastArgs.size(), 3u);
  EXPECT_EQ(Text(native->lastArgs[1]), u"b");
  EXPECT_EQ(Text(native->lastArgs[2]), u"a");

  // `new` is DISPATCH_CONSTRUCT with the arguments alone.
  EXPECT_EQ(RunText(u"var made = new native(7); made.X = 'y'; made.X"), u"y");
  EXPECT_EQ(native->lastFlags, DISPATCH_CONSTRUCT);
  EXPECT_EQ(native->lastArgs.size(), 1u);
}

TEST_P(EngineTest, EnumerationFollowsTheMemberList) {
  EXPECT_EQ(RunText(u"native.b = 1; native.a = 2; var k = []; for (var n in native) k.push(n);"
                    u" k.join(',')"),
            u"b,a");
  EXPECT_EQ(RunText(u"Object.keys(native).join(',')"), u"b,a");
  EXPECT_EQ(RunText(u"delete native.b; Object.keys(native).join(',')"), u"a");
  EXPECT_EQ(RunText(u"native.c = 3; var k = []; for (var n in native) k.push(n); k.join(',')"),
            u"a,c");
}

TEST_P(EngineTest, NativeExceptionsBecomeScriptErrorsWithTheirText) {
  EXPECT_EQ(RunText(u"try { native.Fail(); 'no error' } catch (e) { e.message }"),
            u"native says no");
  EXPECT_EQ(RunText(u"try { native.Add(1); 'no error' } catch (e) { 'caught' }"), u"caught");
  // An uncaught script error reaches native code as DISP_E_EXCEPTION with the text.
  EXCEPINFO info{};
  VARIANT r;
  EXPECT_EQ(engine->ExecScript(u"throw new Error('boom')", u"", &r, &info), DISP_E_EXCEPTION);
  EXPECT_EQ(std::u16string(info.bstrDescription), u"boom");
  SysFreeString(info.bstrDescription);
  SysFreeString(info.bstrSource);
}

struct ToNativeCase {
  const char16_t* code;
  VARTYPE type;
};

TEST_P(EngineTest, ScriptValuesConvertToVariantsByOneTable) {
  const ToNativeCase cases[] = {
      {u"'text'", VT_BSTR},  {u"42", VT_I4},          {u"-2147483648", VT_I4},
      {u"2147483648", VT_R8}, {u"1.5", VT_R8},        {u"-0", VT_R8},
      {u"true", VT_BOOL},    {u"null", VT_NULL},      {u"undefined", VT_EMPTY},
      {u"({})", VT_DISPATCH}, {u"[1, 2]", VT_DISPATCH}, {u"(function () {})", VT_DISPATCH},
      {u"native", VT_DISPATCH},
  };
  for (const ToNativeCase& c : cases) {
    ASSERT_EQ(Run(c.code), S_OK) << engine->LastError();
    EXPECT_EQ(result.vt, c.type) << std::string(c.code, c.code + std::char_traits<char16_t>::length(c.code));
  }
  // A native object comes back as itself, not as a wrapper of its proxy.
  ASSERT_EQ(Run(u"native"), S_OK);
  EXPECT_EQ(result.pdispVal, static_cast<IDispatch*>(native));
}

// A method call converts its arguments and its result on a path of its own (numbers, flags
// and nothing skip the general conversion): each value goes out as the table's type and comes
// back as the value it was.
TEST_P(EngineTest, MethodArgumentsAndResultsKeepTheirTypes) {
  struct Case {
    const char16_t* code;
    VARTYPE type;
    const char16_t* echoed;  // typeof and text ("-0", or "same" for the very object)
  };
  const Case cases[] = {
      {u"42", VT_I4, u"number:42"},
      {u"-2147483648", VT_I4, u"number:-2147483648"},
      {u"2147483647", VT_I4, u"number:2147483647"},
      {u"2147483648", VT_R8, u"number:2147483648"},
      {u"-2147483649", VT_R8, u"number:-2147483649"},
      {u"1.5", VT_R8, u"number:1.5"},
      {u"-0", VT_R8, u"number:-0"},
      {u"0", VT_I4, u"number:0"},
      {u"NaN", VT_R8, u"number:NaN"},
      {u"-Infinity", VT_R8, u"number:-Infinity"},
      {u"'text'", VT_BSTR, u"string:text"},
      {u"''", VT_BSTR, u"string:"},
      {u"true", VT_BOOL, u"boolean:true"},
      {u"false", VT_BOOL, u"boolean:false"},
      {u"null", VT_NULL, u"object:null"},
      {u"undefined", VT_EMPTY, u"undefined:undefined"},
      {u"({a: 1})", VT_DISPATCH, u"object:same"},
      {u"native", VT_DISPATCH, u"function:same"},
  };
  ASSERT_EQ(Run(u"function show(r, x) {"
                u"  var t = typeof r;"
                u"  if (t === 'function' || (t === 'object' && r !== null)) return t + ':' + (r === x ? 'same' : 'other');"
                u"  return t + ':' + (r === 0 && 1 / r < 0 ? '-0' : String(r));"
                u"}"),
            S_OK)
      << engine->LastError();
  for (const Case& c : cases) {
    const std::u16string code = std::u16string(u"var x = (") + c.code + u"); show(native.Echo(x), x)";
    const std::string label(c.code, c.code + std::char_traits<char16_t>::length(c.code));
    // Twice: an object that lists its names calls through its settled members the second time.
    for (int pass = 0; pass < 2; ++pass) {
      EXPECT_EQ(RunText(code.c_str()), c.echoed) << label;
      ASSERT_EQ(native->lastArgs.size(), 1u) << label;
      EXPECT_EQ(native->lastArgs[0].vt, c.type) << label;
    }
  }
  // Many arguments (past those converted without heap work) arrive in order, last first.
  EXPECT_EQ(RunText(u"String(native.Echo(1, 2.5, 'c', true, null, 6, 7, 8, 9, 10))"), u"1");
  ASSERT_EQ(native->lastArgs.size(), 10u);
  EXPECT_EQ(native->lastArgs[9].vt, VT_I4);
  EXPECT_EQ(native->lastArgs[8].vt, VT_R8);
  EXPECT_EQ(Text(native->lastArgs[7]), u"c");
  EXPECT_EQ(native->lastArgs[0].lVal, 10);
}

TEST_P(EngineTest, VariantsConvertToScriptValuesByOneTable) {
  struct Case {
    VARIANT value;
    const char16_t* expected;  // typeof and text
  };
  std::vector<Case> cases;
  auto add = [&](VARTYPE vt, auto setter, const char16_t* expected) {
    VARIANT v;
    VariantInit(&v);
    v.vt = vt;
    setter(v);
    cases.push_back({v, expected});
  };
  add(VT_EMPTY, [](VARIANT&) {}, u"undefined:undefined");
  add(VT_NULL, [](VARIANT&) {}, u"object:null");
  add(VT_I4, [](VARIANT& v) { v.lVal = -7; }, u"number:-7");
  add(VT_UI4, [](VARIANT& v) { v.ulVal = 0xFFFFFFFFu; }, u"number:4294967295");
  add(VT_R8, [](VARIANT& v) { v.dblVal = 2.25; }, u"number:2.25");
  add(VT_BOOL, [](VARIANT& v) { v.boolVal = VARIANT_TRUE; }, u"boolean:true");
  add(VT_BSTR, [](VARIANT& v) { v.bstrVal = SysAllocString(u"Atenção"); }, u"string:Atenção");
  add(VT_ARRAY | VT_VARIANT, [](VARIANT& v) {
        v.parray = SafeArrayCreateVector(VT_VARIANT, 0, 2);
        VARIANT e;
        VariantInit(&e);
        e.vt = VT_I4;
        e.lVal = 7;
        LONG i = 0;
        SafeArrayPutElement(v.parray, &i, &e);
        e.vt = VT_BSTR;
        e.bstrVal = SysAllocString(u"x");
        i = 1;
        SafeArrayPutElement(v.parray, &i, &e);
        VariantClear(&e);
      }, u"object:7,x");
  for (Case& c : cases) {
    ASSERT_EQ(engine->SetGlobal(u"probe", c.value), S_OK);
    EXPECT_EQ(RunText(u"typeof probe + ':' + String(probe)"), c.expected);
    VariantClear(&c.value);
  }
}

TEST_P(EngineTest, ScriptFunctionsAndArraysHandedToNativeCode) {
  ASSERT_EQ(Run(u"(function (a, b) { 'use strict'; return this === undefined ? a - b : 'bound'; })"), S_OK);
  ASSERT_EQ(result.vt, VT_DISPATCH);
  ComPtr<IDispatch> function(result.pdispVal);
  VARIANT args[2];
  VariantInit(&args[0]);
  VariantInit(&args[1]);
  args[0].vt = VT_I4;  // last argument first
  args[0].lVal = 2;
  args[1].vt = VT_I4;
  args[1].lVal = 10;
  DISPPARAMS params{args, nullptr, 2, 0};
  VARIANT answer;
  ASSERT_EQ(function->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, &answer,
                             nullptr, nullptr),
            S_OK);
  EXPECT_EQ(answer.vt, VT_I4);
  EXPECT_EQ(answer.lVal, 8);

  ASSERT_EQ(Run(u"[7, 'x', [1]]"), S_OK);
  VARIANT array;
  ASSERT_EQ(platform::html::ScriptArrayToSafeArray(result, &array), 1);
  ASSERT_EQ(array.vt, VT_ARRAY | VT_VARIANT);
  LONG upper = -1;
  SafeArrayGetUBound(array.parray, 1, &upper);
  EXPECT_EQ(upper, 2);
  VariantClear(&array);
  // A plain object is not an array.
  ASSERT_EQ(Run(u"({ a: 1 })"), S_OK);
  EXPECT_EQ(platform::html::ScriptArrayToSafeArray(result, &array), 0);
}

TEST_P(EngineTest, WindowObjectTakesGlobalsAndExpandos) {
  ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(engine->WindowObject());
  ASSERT_TRUE(window);
  VARIANT value;
  VariantInit(&value);
  value.vt = VT_I4;
  value.lVal = 104;
  BSTR name = SysAllocString(u"VYRERROR_NOTFOUND");
  ASSERT_EQ(platform::html::PutPropertyByName(name, window.Get(), value), 1);
  EXPECT_EQ(RunText(u"String(VYRERROR_NOTFOUND)"), u"104");
  VARIANT read;
  ASSERT_EQ(platform::html::GetPropertyByName(window.Get(), name, &read), 1);
  EXPECT_EQ(read.lVal, 104);
  SysFreeString(name);
  // Names are case-sensitive: a name differing only in case is not found.
  BSTR lower = SysAllocString(u"vyrerror_notfound");
  EXPECT_EQ(platform::html::GetPropertyByName(window.Get(), lower, &read), 0);
  SysFreeString(lower);
  // execScript through the window object runs in the global scope.
  EXPECT_EQ(RunText(u"execScript('var fromExec = \"yes\"'); fromExec"), u"yes");
  EXPECT_EQ(Run(u"execScript('1', 'VBScript')"), DISP_E_EXCEPTION);
}

TEST_P(EngineTest, CallsFromAnotherThreadAreRefused) {
  ASSERT_EQ(Run(u"(function () { return 1; })"), S_OK);
  ComPtr<IDispatch> function(result.pdispVal);
  ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(engine->WindowObject());
  HRESULT fromWorker = S_OK, getDispId = S_OK, exec = S_OK;
  std::thread worker([&] {
    DISPPARAMS none{};
    VARIANT r;
    fromWorker = function->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &r,
                                  nullptr, nullptr);
    BSTR name = SysAllocString(u"native");
    DISPID id;
    getDispId = window->GetDispID(name, 0, &id);
    SysFreeString(name);
    exec = engine->ExecScript(u"1", u"", &r);
  });
  worker.join();
  EXPECT_EQ(fromWorker, E_ACCESSDENIED);
  EXPECT_EQ(getDispId, E_ACCESSDENIED);
  EXPECT_EQ(exec, E_ACCESSDENIED);
}

TEST(ScriptEngineLifetime, WrappersOutlivingTheEngineTurnInert) {
  auto engine = ScriptEngine::Create();
  VARIANT r;
  ASSERT_EQ(engine->ExecScript(u"(function () { return 1; })", u"", &r), S_OK);
  IDispatch* function = r.pdispVal;
  engine.reset();
  DISPPARAMS none{};
  VARIANT answer;
  EXPECT_EQ(function->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &none, &answer, nullptr,
                             nullptr),
            E_UNEXPECTED);
  function->Release();
  EXPECT_EQ(ScriptEngine::LiveWrapperCount(), 0u);
}

class RecordingHost : public platform::html::ScriptEngineHost {
 public:
  std::vector<std::u16string> seen;
  bool confirmAnswer = false;
  void Alert(const std::u16string& text) override { seen.push_back(u"alert:" + text); }
  bool Confirm(const std::u16string& text) override {
    seen.push_back(u"confirm:" + text);
    return confirmAnswer;
  }
  bool Prompt(const std::u16string& text, const std::u16string& def,
              std::u16string* answer) override {
    seen.push_back(u"prompt:" + text + u"/" + def);
    if (def == u"cancel") return false;
    *answer = u"typed";
    return true;
  }
};

TEST_P(EngineTest, DialogsGoToTheContainer) {
  RecordingHost host;
  engine->SetHost(&host);
  EXPECT_EQ(RunText(u"alert('hi'); String(confirm('sure?')) + ',' + prompt('name', 'x') + ','"
                    u" + prompt('again', 'cancel')"),
            u"false,typed,null");
  ASSERT_EQ(host.seen.size(), 4u);
  EXPECT_EQ(host.seen[0], u"alert:hi");
  EXPECT_EQ(host.seen[2], u"prompt:name/x");
  engine->SetHost(nullptr);
}

TEST_P(EngineTest, TimersRunByTheInjectedClock) {
  uint64_t now = 1000;
  engine->SetClock([&now] { return now; });
  ASSERT_EQ(Run(u"var log = []; setTimeout(function (a) { log.push('t' + a); }, 50, 'x');"
                u" var iv = setInterval(function () { log.push('i'); }, 20);"
                u" var gone = setTimeout(function () { log.push('never'); }, 10);"
                u" clearTimeout(gone); setTimeout('log.push(\"code\")', 0);"),
            S_OK);
  EXPECT_EQ(engine->TimerCount(), 3u);
  EXPECT_EQ(engine->RunDueTimers(), 1);  // the 0 ms text timer
  now += 20;
  EXPECT_EQ(engine->RunDueTimers(), 1);
  EXPECT_EQ(engine->NextTimerDelay(), 20);
  now += 30;
  EXPECT_EQ(engine->RunDueTimers(), 2);
  EXPECT_EQ(RunText(u"clearInterval(iv); log.join(',')"), u"code,i,i,tx");
  EXPECT_EQ(engine->TimerCount(), 0u);
}

// A page that is gone runs none of its timers again, those it had nor those it sets after,
// while something outside it (a dialog it waits in) keeps it alive.
TEST_P(EngineTest, TimersOfAPageThatIsGoneNeverRun) {
  uint64_t now = 1000;
  engine->SetClock([&now] { return now; });
  ASSERT_EQ(Run(u"var log = []; setInterval(function () { log.push('i'); }, 10);"
                u" setTimeout(function () { log.push('t'); }, 30);"),
            S_OK);
  now += 10;
  EXPECT_EQ(engine->RunDueTimers(), 1);
  engine->StopTimers();
  EXPECT_EQ(engine->TimerCount(), 0u);
  EXPECT_EQ(engine->NextTimerDelay(), -1);
  EXPECT_EQ(RunText(u"var id = setTimeout(function () { log.push('late'); }, 0); typeof id"), u"number");
  now += 100;
  EXPECT_EQ(engine->RunDueTimers(), 0);
  EXPECT_EQ(RunText(u"log.join(',')"), u"i");
}

TEST_P(EngineTest, EventObjectsCarryAttributesAndAnswers) {
  ComPtr<IDispatchEx> event = ComPtr<IDispatchEx>::Adopt(engine->CreateEventObject(u"click"));
  ASSERT_TRUE(event);
  ASSERT_EQ(Run(u"(function (e) { var d = window.event.getAttribute('VYREventData');"
                u" e.setAttribute('VYRReturnValue', d + 1); return e.type; })"),
            S_OK);
  ComPtr<IDispatch> handler(result.pdispVal);
  VARIANT data;
  VariantInit(&data);
  data.vt = VT_I4;
  data.lVal = 41;
  ASSERT_EQ(engine->SetGlobal(u"pending", data), S_OK);
  ASSERT_EQ(Run(u"(function (e) { e.setAttribute('VYREventData', pending); })"), S_OK);
  ComPtr<IDispatch> setter(result.pdispVal);
  VARIANT answer;
  ASSERT_EQ(engine->FireEvent(setter.Get(), event.Get(), &answer), S_OK);
  VariantClear(&answer);
  ASSERT_EQ(engine->FireEvent(handler.Get(), event.Get(), &answer), S_OK);
  EXPECT_EQ(Text(answer), u"click");
  VariantClear(&answer);
  VARIANT eventValue;
  VariantInit(&eventValue);
  eventValue.vt = VT_DISPATCH;
  eventValue.pdispVal = event.Get();
  ASSERT_EQ(engine->SetGlobal(u"ev", eventValue), S_OK);
  EXPECT_EQ(RunText(u"String(ev.getAttribute('VYRReturnValue')) + ',' + String(window.event)"),
            u"42,null");
}

TEST_P(EngineTest, ExternalIsTheContainerObject) {
  ASSERT_EQ(engine->SetExternal(native), S_OK);
  EXPECT_EQ(RunText(u"external.Echo('through external')"), u"through external");
  ASSERT_EQ(engine->SetExternal(nullptr), S_OK);
  EXPECT_EQ(RunText(u"String(window.external)"), u"null");
}

}  // namespace

namespace {

TEST(ScriptEngineLifetime, AWrapperReleasedOnAnotherThreadIsLetGoOnTheOwnerThread) {
  auto engine = ScriptEngine::Create();
  VARIANT r;
  ASSERT_EQ(engine->ExecScript(u"var kept = { n: 1 }; kept", u"", &r), S_OK);
  IDispatch* object = r.pdispVal;
  EXPECT_EQ(ScriptEngine::LiveWrapperCount(), 1u);
  std::thread([object] { object->Release(); }).join();
  EXPECT_EQ(ScriptEngine::LiveWrapperCount(), 0u);
  // The heap is still consistent and the value still reachable from script.
  ASSERT_EQ(engine->ExecScript(u"kept.n + 1", u"", &r), S_OK);
  EXPECT_EQ(r.lVal, 2);
}

}  // namespace

namespace {

VARIANT DispatchOf(IDispatch* object) {
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = object;
  return v;
}

TEST_P(EngineTest, OneNativeObjectIsOneProxy) {
  ASSERT_EQ(engine->SetGlobal(u"again", DispatchOf(native)), S_OK);
  EXPECT_EQ(RunText(u"String(again === native)"), u"true");
  // Back from native code as a member value, and through another interface of the object.
  EXPECT_EQ(RunText(u"native.Self = native; String(native.Self === native)"), u"true");
  IDispatchEx* ex = nullptr;
  ASSERT_EQ(native->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&ex)), S_OK);
  VARIANT v = DispatchOf(ex);
  ASSERT_EQ(engine->SetGlobal(u"viaEx", v), S_OK);
  ex->Release();
  EXPECT_EQ(RunText(u"String(viaEx === native)"), u"true");
  // Two objects are two proxies.
  auto* other = new TestObject();
  ASSERT_EQ(engine->SetGlobal(u"other", DispatchOf(other)), S_OK);
  other->Release();
  EXPECT_EQ(RunText(u"String(other === native)"), u"false");
  EXPECT_EQ(RunText(u"native.Self = null; other = viaEx = again = null; 'done'"), u"done");
}

TEST_P(EngineTest, ADroppedProxyReleasesItsObjectAndIsMadeAfreshLater) {
  auto* held = new TestObject();  // the test keeps one reference throughout
  int before = TestObject::live.load();
  ASSERT_EQ(engine->SetGlobal(u"h", DispatchOf(held)), S_OK);
  ASSERT_EQ(engine->SetGlobal(u"h2", DispatchOf(held)), S_OK);
  EXPECT_EQ(RunText(u"h.Mark = 'one'; String(h === h2)"), u"true");
  // A method read from the proxy keeps it (and its identity) alive.
  EXPECT_EQ(RunText(u"var f = h.Add; h = h2 = null; 'x'"), u"x");
  engine->CollectGarbage();
  ASSERT_EQ(engine->SetGlobal(u"h3", DispatchOf(held)), S_OK);
  EXPECT_EQ(RunText(u"String(f(1, 2))"), u"3");
  EXPECT_EQ(RunText(u"f = null; h3.Mark"), u"one");
  EXPECT_EQ(RunText(u"h3 = null; 'x'"), u"x");
  engine->CollectGarbage();
  // Script holds nothing now: only the test's own reference is left.
  EXPECT_EQ(held->Release(), 0u);
  EXPECT_EQ(TestObject::live.load(), before - 1);
}

TEST_P(EngineTest, ReusedAddressesNeverReachAStaleProxy) {
  // Objects made and dropped in turn land on reused addresses; each must get its own proxy.
  for (int i = 0; i < 200; ++i) {
    auto* object = new TestObject();
    ASSERT_EQ(engine->SetGlobal(u"t", DispatchOf(object)), S_OK);
    object->Release();
    ASSERT_EQ(RunText(u"var fresh = String(t.N === undefined); t.N = 1; t = null; fresh"), u"true")
        << i;
    if (i % 3 == 0) engine->CollectGarbage();
  }
  engine->CollectGarbage();
  EXPECT_EQ(TestObject::live.load(), 1);  // the fixture's object only
}

INSTANTIATE_TEST_SUITE_P(Objects, EngineTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "ListingTheirNames" : "AskedOnEveryRead";
                         });

}  // namespace
