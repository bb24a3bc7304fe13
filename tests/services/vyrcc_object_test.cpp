// The "VYRCC" object: its names, the two names a plain container sees, the failures of the
// chain, and the container-level methods called from a real page's script.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "core/startup.h"
#include "host/container.h"
#include "host/page_preparation.h"
#include "host/vyr_protocol.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/bstr.h"
#include "platform/html/document/dom.h"
#include "platform/variant.h"
#include "services/vyrcc_names.h"
#include "services/vyrcc_object.h"

namespace vyr::services {
namespace {

using vyr::host::BrowserContainer;

DISPID Resolve(IDispatchEx* object, const char16_t* name, HRESULT* hr) {
  BSTR n = SysAllocString(name);
  DISPID id = 0;
  *hr = object->GetDispID(n, fdexNameCaseSensitive, &id);
  SysFreeString(n);
  return id;
}

HRESULT Call(IDispatchEx* object, DISPID id, WORD flags, std::vector<VARIANT> args, VARIANT* result) {
  std::vector<VARIANT> reversed(args.rbegin(), args.rend());
  DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
  HRESULT hr = object->InvokeEx(id, 0, flags, &params, result, nullptr, nullptr);
  for (VARIANT& v : args) VariantClear(&v);
  return hr;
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
  EXPECT_EQ(VYRCCMemberCount(), 292u);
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
  auto dir = std::filesystem::temp_directory_path() / ("vyr_svc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  std::ofstream(dir / "Loader.html")
      << "<html><body><script>"
         "VYRCC.VYRSetApplicationAsReady();"
         "VYRCC.VYRCCSetExitCode(3);"
         "var mode = VYRCC.VYRCCGetMode();"
         "var external = window.external.VYRCCGetMode();"
         "try { new VYRCC(); } catch (e) { var constructFailed = true; }"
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
  engine->ExecScript(u"[mode, external, constructFailed].join(',')", u"", &v);
  EXPECT_EQ(platform::html::VariantText(v), "0,0,true");
  VariantClear(&v);
  EXPECT_EQ(VYRCCGetExitCode(), 3);
  EXPECT_TRUE(exits.empty());
  // The timer fires when the clock says so, not before.
  uint64_t now = 0;
  engine->SetClock([&] { return now; });
  c->PumpScriptTimers();
  now = 1u << 30;
  c->PumpScriptTimers();
  EXPECT_EQ(exits, (std::vector<std::pair<int, bool>>{{9, false}}));
  EXPECT_EQ(VYRCCGetExitCode(), 9);
  c->Destroy();
  vyr::host::VyrUnregisterProtocol();
  vyr::host::HostClearApplicationRootsForTesting();
  vyr::package::VfsClearProtocolsForTesting();
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace vyr::services
