// The "VYRCC" object: its names, the two names a plain container sees, the failures of the
// chain, and the container-level methods called from a real page's script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <memory>
#include <fstream>
#include <sstream>
#include <tuple>
#include <vector>

#include "core/startup.h"
#include "host/container.h"
#include "loopback_http_server.h"
#include "host/page_preparation.h"
#include "host/vyr_protocol.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "platform/html/script_engine.h"
#include "platform/time.h"
#include "platform/variant.h"
#include "services/vyrcc_names.h"
#include "services/vyrcc_object.h"
#include "tests/services/vyrcc_test_support.h"

namespace vyr::services {
namespace {

using vyr::host::BrowserContainer;

using namespace vyr::services::testing;

struct MemberLine {
  int group;
  DISPID dispid;
  std::string name;
  bool operator<(const MemberLine& o) const { return std::tie(group, dispid, name) < std::tie(o.group, o.dispid, o.name); }
  bool operator==(const MemberLine& o) const { return group == o.group && dispid == o.dispid && name == o.name; }
};

std::ostream& operator<<(std::ostream& out, const MemberLine& m) {
  return out << m.group << " " << m.dispid << " " << m.name;
}

MemberLine LineOf(const VYRCCMemberName& m) {
  std::string name;
  for (const char16_t* c = m.name; *c; ++c) name.push_back(static_cast<char>(*c));
  return {m.group, m.dispid, name};
}

std::vector<MemberLine> ReadMemberList() {
  std::ifstream in(std::string(VYR_TEST_DATA_DIR) + "/vyrcc_members.txt");
  std::vector<MemberLine> lines;
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    MemberLine m{};
    fields >> m.group >> m.dispid >> m.name;
    lines.push_back(m);
  }
  return lines;
}

std::vector<MemberLine> Sorted(std::vector<MemberLine> lines) {
  std::sort(lines.begin(), lines.end());
  return lines;
}

class VYRCCObjectTest : public ::testing::Test {
 protected:
  void SetUp() override {
    VYRCCInstallScriptObject();
    VYRCCSetExitHandler([this](int code, bool immediately) { exits.emplace_back(code, immediately); });
  }
  void TearDown() override { VYRCCSetExitHandler(nullptr); }
  std::vector<std::pair<int, bool>> exits;
};

TEST_F(VYRCCObjectTest, NamesAndThePlainContainerView) {
  EXPECT_EQ(VYRCCMemberCount(), 295u);
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  BrowserContainer* web = BrowserContainer::Create("web", 0);
  auto* a = static_cast<IDispatchEx*>(app->ScriptObject());
  auto* w = static_cast<IDispatchEx*>(web->ScriptObject());
  ASSERT_NE(a, nullptr);
  HRESULT hr;
  EXPECT_EQ(Resolve(a, u"VYRCCExit", &hr), 1009);
  EXPECT_EQ(hr, S_OK);
  EXPECT_EQ(Resolve(a, u"VYRGetVersion", &hr), 1000);
  EXPECT_EQ(Resolve(a, u"VYRTCPSend", &hr), 60303);
  EXPECT_EQ(Resolve(a, u"VYRSetDebugMethod", &hr), 1049);
  Resolve(a, u"NoSuchMethod", &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  EXPECT_EQ(Resolve(w, u"VYRGetVersion", &hr), 1000);
  EXPECT_EQ(Resolve(w, u"VYRGetEnvironmentData", &hr), 10000);
  EXPECT_EQ(hr, S_OK);
  Resolve(w, u"VYRCCExit", &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  app->Destroy();
  web->Destroy();
}

TEST_F(VYRCCObjectTest, RemotePagesOnlyResolveTheVersion) {
  struct Case {
    const char* url;
    bool remote;
  } cases[] = {
      {"http://example.com/app.html", true}, {"https://127.0.0.1:8443/x", true}, {"ftp://host/file", true},
      {"vyr://loader/main.html", false},     {"file:///C:/app/main.html", false}, {"about:blank", false},
      {"", false},                           {"not a url", true},
      {"http:/example.com/app.html", true},  {"HTTP:///example.com/", true},
  };
  for (const Case& c : cases) EXPECT_EQ(VYRCCIsRemotePage(c.url), c.remote) << c.url;
  vyr::host::testing::LoopbackHttpServer server(std::map<std::string, std::string>{
      {"/page.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<p>remote</p>"}});
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  auto* a = static_cast<IDispatchEx*>(app->ScriptObject());
  ASSERT_NE(a, nullptr);
  HRESULT hr;
  EXPECT_EQ(Resolve(a, u"VYRCCExit", &hr), 1009);
  ASSERT_EQ(app->Navigate(server.Base() + "/page.html"), S_OK);
  EXPECT_EQ(app->Browser().LocationURL(), server.Base() + "/page.html");
  EXPECT_EQ(Resolve(a, u"VYRGetVersion", &hr), 1000);
  EXPECT_EQ(hr, S_OK);
  Resolve(a, u"VYRCCExit", &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  // The environment data names the user, the machine and the paths: not for a web page.
  Resolve(a, u"VYRGetEnvironmentData", &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  app->Destroy();
}

TEST_F(VYRCCObjectTest, ChainFailures) {
  BrowserContainer* c = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  IDispatchEx* o = static_cast<IDispatchEx*>(c->ScriptObject());
  o->AddRef();
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(Call(o, 1009, DISPATCH_CONSTRUCT, {}, &r), static_cast<HRESULT>(0x80020001));
  EXPECT_EQ(Call(o, 1085, DISPATCH_PROPERTYGET, {}, &r), DISP_E_MEMBERNOTFOUND);  // own method read as property
  EXPECT_EQ(Call(o, 1049, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);      // a dead name
  EXPECT_EQ(Call(o, 60303, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);     // group not built
  EXPECT_EQ(Call(o, 1008, DISPATCH_METHOD, {}, &r), static_cast<HRESULT>(0x8002000E));
  EXPECT_EQ(Call(o, 1009, DISPATCH_METHOD, {vyr::host::UIntArg(1), vyr::host::UIntArg(2), vyr::host::UIntArg(3)}, &r),
            static_cast<HRESULT>(0x8002000E));
  EXPECT_TRUE(exits.empty());  // a rejected call changes nothing
  EXPECT_EQ(Call(o, 1009, DISPATCH_METHOD, {vyr::host::UIntArg(4), vyr::host::UIntArg(0x80000000u)}, &r), S_OK);
  EXPECT_EQ(exits, (std::vector<std::pair<int, bool>>{{4, true}}));
  c->Destroy();
  // The container is gone: the object answers nothing.
  EXPECT_EQ(Call(o, 1001, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
  o->Release();
}

TEST_F(VYRCCObjectTest, ApplicationScriptReportsReadyAndExitsOnItsTimer) {
  platform::ManualClock clock(5000);
  platform::ScopedClockOverride useClock(&clock);
  auto dir = std::filesystem::temp_directory_path() / ("vyr_svc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Loader.html")
      << "<html><body><script>"
         "VYRCC.VYRSetApplicationAsReady();"
         "VYRCC.VYRCCSetExitCode(3);"
         "var mode = VYRCC.VYRCCGetMode();"
         "var external = window.external.VYRCCGetMode();"
         "try { new VYRCC(); } catch (e) { var constructFailed = true; }"
         "var machine = VYRCC.VYRCCGetMachineID();"
         "var ready = VYRCC.VYRReadyState;"
         "try { VYRCC.VYRGetTickCount(); } catch (e) { var notBuilt = true; }"
         "setTimeout(function () { VYRCC.VYRCCExit(9); }, 250);"
         "</script></body></html>";
  std::string win = vyr::package::FromHostPath(dir.string());
  vyr::package::VfsClearProtocolsForTesting();
  vyr::package::VYRDefineProtocol(win, "loader", true);
  vyr::host::HostAddApplicationRoot(win);
  vyr::host::VyrRegisterProtocol();
  BrowserContainer* c = BrowserContainer::Create("#vyrcc.loader", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(c->Navigate("vyr:/Loader.html"), S_OK);
  auto* engine = c->CurrentDocument()->Engine();
  VARIANT v;
  VariantInit(&v);
  engine->ExecScript(u"[mode, external, constructFailed, machine.length, machine[0], ready, notBuilt].join(',')",
                     u"", &v);
  EXPECT_EQ(platform::html::VariantText(v), "0,0,true,2,0,0,true");
  VariantClear(&v);
  EXPECT_EQ(VYRCCGetExitCode(), 3);
  EXPECT_TRUE(exits.empty());
  // The timer fires when the clock says so, not before: 250 ms after the page set it.
  clock.AdvanceMs(249);
  c->PumpScriptTimers();
  EXPECT_TRUE(exits.empty());
  EXPECT_EQ(VYRCCGetExitCode(), 3);
  clock.AdvanceMs(1);
  c->PumpScriptTimers();
  EXPECT_EQ(exits, (std::vector<std::pair<int, bool>>{{9, false}}));
  EXPECT_EQ(VYRCCGetExitCode(), 9);
  c->Destroy();
  vyr::host::VyrUnregisterProtocol();
  vyr::host::HostClearApplicationRootsForTesting();
  vyr::package::VfsClearProtocolsForTesting();
  std::filesystem::remove_all(dir);
}


namespace chain {

std::vector<int> trace;

// A group that records that the call reached it and answers one DISPID with its own number.
template <int Group, DISPID Answers>
HRESULT Probe(CVYRDispatchEx* object, DISPID id, LCID, WORD, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
              IServiceProvider*) {
  if (id == 0 && params == nullptr && result == nullptr) {
    // The construction call: a built group registers names of its own here.
    if (object->lifecycle.load() == DEXS_CONSTRUCTING) {
      VYRRegisterMember(object, 777000 + Group, u"ProbeRegisteredName", VYRMEMBER_METHOD, VYRACCESS_PRIVATE);
    }
    return S_OK;
  }
  trace.push_back(Group);
  if (id != Answers) return DISP_E_MEMBERNOTFOUND;
  SetResultInt(result, Group);
  return S_OK;
}

}  // namespace chain

TEST_F(VYRCCObjectTest, IsTheRuntimesObjectWithItsNamesAndBuiltins) {
  BrowserContainer* c = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  auto* o = static_cast<IDispatchEx*>(c->ScriptObject());
  CVYRDispatchEx* object = QueryVYRDispatchEx(o);
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->HasName(u"VYRCC"));
  EXPECT_EQ(object->flags, 0x80001u);
  EXPECT_EQ(object->owner, c->Window());
  HRESULT hr;
  // The names as written down apart from the product (tests/services/data): the product's
  // table holds exactly these, group by group, and the object answers each with its DISPID.
  const std::vector<MemberLine> expected = ReadMemberList();
  ASSERT_EQ(expected.size(), 296u);
  std::vector<MemberLine> product;
  for (size_t i = 0; i < kVYRCCGroupMemberCount; ++i) product.push_back(LineOf(kVYRCCGroupMembers[i]));
  for (size_t i = 0; i < kVYRCCOwnMemberCount; ++i) product.push_back(LineOf(kVYRCCOwnMembers[i]));
  // Groups are called in chain order, so the group numbers run in that order; within a group
  // the order of registration does not matter.
  std::vector<int> productGroups, expectedGroups;
  for (const MemberLine& m : product) productGroups.push_back(m.group);
  for (const MemberLine& m : expected) expectedGroups.push_back(m.group);
  EXPECT_TRUE(std::is_sorted(productGroups.begin(), productGroups.end() - static_cast<long>(kVYRCCOwnMemberCount)));
  EXPECT_EQ(Sorted(product), Sorted(expected));
  for (const MemberLine& m : expected) {
    SCOPED_TRACE(m.name);
    const std::u16string name(m.name.begin(), m.name.end());
    EXPECT_EQ(Resolve(o, name.c_str(), &hr), m.dispid);
    EXPECT_EQ(hr, S_OK);
    DISPID id = DISPID_UNKNOWN;
    const HRESULT found = VYRFindMember(object, name.c_str(), &id);
    if (m.dispid == VYRDISPID_GETVERSION) {
      EXPECT_EQ(found, DISP_E_UNKNOWNNAME);  // only the name lookup knows it
    } else {
      EXPECT_EQ(found, S_OK);
      EXPECT_EQ(id, m.dispid);
    }
  }
  EXPECT_EQ(Resolve(o, u"vyrccexit", &hr), DISPID_UNKNOWN);  // names are case-sensitive
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  // The ready-state pair is common to every object; status members are not the object's.
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(Resolve(o, u"VYRReadyState", &hr), VYRDISPID_READYSTATE);
  EXPECT_EQ(Call(o, VYRDISPID_READYSTATE, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(r.vt, VT_UI4);
  EXPECT_EQ(r.ulVal, 0u);
  Resolve(o, u"Success", &hr);
  EXPECT_EQ(hr, DISP_E_UNKNOWNNAME);
  EXPECT_EQ(Resolve(o, u"Define", &hr), VYRDISPID_DEFINE);
  EXPECT_EQ(Call(o, VYRDISPID_DEFINE, DISPATCH_METHOD, {Text("a"), Text("b")}, &r), DISP_E_MEMBERNOTFOUND);
  // A page may keep its own values on the object.
  DISPID expando = Resolve(o, u"appData", &hr, fdexNameCaseSensitive | fdexNameEnsure);
  ASSERT_EQ(hr, S_OK);
  DISPID put = DISPID_PROPERTYPUT;
  VARIANT value = Int(41);
  DISPPARAMS params{&value, &put, 1, 1};
  EXPECT_EQ(o->InvokeEx(expando, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr), S_OK);
  EXPECT_EQ(Call(o, expando, DISPATCH_PROPERTYGET, {}, &r), S_OK);
  EXPECT_EQ(VariantToInteger(r), 41);
  VariantClear(&r);
  object->Release();
  c->Destroy();
}

TEST_F(VYRCCObjectTest, CallsTravelTheGroupsInChainOrder) {
  chain::trace.clear();
  VYRCCRegisterGroup(kGroupObjectIds, &chain::Probe<2, 20001>);
  VYRCCRegisterGroup(kGroupWindows, &chain::Probe<5, 20001>);
  VYRCCRegisterGroup(kGroupTcp, &chain::Probe<8, 60303>);
  VYRCCRegisterOwnMethods(&chain::Probe<0, 1085>);
  BrowserContainer* c = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  auto* o = static_cast<IDispatchEx*>(c->ScriptObject());
  o->AddRef();
  HRESULT hr;
  EXPECT_EQ(Resolve(o, u"ProbeRegisteredName", &hr), 777008);  // the last group's registration stands
  EXPECT_EQ(VYRCCMemberCount(), 296u);
  struct Case {
    DISPID id;
    WORD flags;
    HRESULT hr;
    int answer;
    std::vector<int> reached;
  };
  const Case cases[] = {
      {60303, DISPATCH_METHOD, S_OK, 8, {2, 5, 8}},
      {20001, DISPATCH_METHOD, S_OK, 2, {2}},  // the earlier group wins
      {1085, DISPATCH_METHOD, S_OK, 0, {0}},   // own method
      // VYRGetVersion has a handler without a table entry; the own handler's answer stands.
      {1000, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, -1, {0}},
      {1085, DISPATCH_PROPERTYGET, DISP_E_MEMBERNOTFOUND, -1, {2, 5, 8}},  // own method read as property
      {1049, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, -1, {2, 5, 8}},       // dead name: the whole chain
      {1051, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, -1, {2, 5, 8}},
      {10000, DISPATCH_METHOD, DISP_E_MEMBERNOTFOUND, -1, {0}},  // the other name a plain page sees: own
      {1009, DISPATCH_METHOD, static_cast<HRESULT>(0x8002000E), -1, {}},   // container level answers first
      {1009, DISPATCH_CONSTRUCT, static_cast<HRESULT>(0x80020001), -1, {}},
  };
  for (const Case& k : cases) {
    chain::trace.clear();
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(Call(o, k.id, k.flags, {}, &r), k.hr) << k.id;
    EXPECT_EQ(chain::trace, k.reached) << k.id;
    if (k.answer >= 0) {
      EXPECT_EQ(VariantToInteger(r), k.answer) << k.id;
    }
    VariantClear(&r);
  }
  c->Destroy();
  chain::trace.clear();
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(Call(o, 60303, DISPATCH_METHOD, {}, &r), DISP_E_MEMBERNOTFOUND);
  EXPECT_TRUE(chain::trace.empty());  // a closed container's object reaches no group
  o->Release();
  VYRCCRegisterGroup(kGroupObjectIds, nullptr);
  VYRCCRegisterGroup(kGroupWindows, nullptr);
  VYRCCRegisterGroup(kGroupTcp, nullptr);
  VYRCCRegisterOwnMethods(nullptr);
  EXPECT_EQ(VYRCCMemberCount(), 295u);
}

// Page script that called the object's methods many times (its names are then read without
// asking it) still travels the chain on each call: a group registered later is reached, one
// taken away is not. A page the container navigated to the network sees only the version.
TEST_F(VYRCCObjectTest, PageScriptReachesTheGroupsOfEachCall) {
  vyr::host::testing::LoopbackHttpServer server(std::map<std::string, std::string>{
      {"/page.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: 13\r\n\r\n<p>remote</p>"}});
  BrowserContainer* c = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  std::unique_ptr<platform::html::ScriptEngine> engine = platform::html::ScriptEngine::Create();
  VARIANT object = Object(c->ScriptObject());
  ASSERT_EQ(engine->SetGlobal(u"VYRCC", object), S_OK);
  VariantClear(&object);
  auto run = [&](const char16_t* code) {
    VARIANT r;
    VariantInit(&r);
    EXPECT_EQ(engine->ExecScript(code, u"JScript", &r), S_OK) << engine->LastError();
    char* text = VariantToString(r);
    std::string out = text ? text : "";
    MemFree(text);
    VariantClear(&r);
    return out;
  };
  EXPECT_EQ(run(u"var failed = 0; for (var i = 0; i < 5; i++) { try { VYRCC.VYRTCPSend(); } catch (e) { failed++; } }"
                u" var send = VYRCC.VYRTCPSend; String(failed)"),
            "5");
  chain::trace.clear();
  VYRCCRegisterGroup(kGroupTcp, &chain::Probe<8, 60303>);
  EXPECT_EQ(run(u"String(VYRCC.VYRTCPSend()) + (send === VYRCC.VYRTCPSend)"), "8true");
  EXPECT_EQ(chain::trace, std::vector<int>{8});
  VYRCCRegisterGroup(kGroupTcp, nullptr);
  EXPECT_EQ(run(u"try { send(); 'reached' } catch (e) { 'not reached' }"), "not reached");
  ASSERT_EQ(c->Navigate(server.Base() + "/page.html"), S_OK);
  EXPECT_EQ(run(u"[typeof VYRCC.VYRCCExit, typeof VYRCC.VYRGetEnvironmentData, typeof VYRCC.VYRGetVersion].join()"),
            "undefined,undefined,function");
  engine.reset();
  c->Destroy();
}

}  // namespace
}  // namespace vyr::services
