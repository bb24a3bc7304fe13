// Plug-ins with a real library built for the tests: loaded only from the application's
// folders, called by name with script values and its own id first, refused when it declines
// to start, and uninitialised and closed when its handle goes.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "core/runtime/variants.h"
#include "method_call.h"
#include "package/paths.h"
#include "platform/safearray.h"
#include "script/handles.h"
#include "services/methods/plugin_methods.h"

namespace {

std::string ReadAll(const std::string& path) {
  std::ifstream in(path);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

class Plugins : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/vyrplugXXXXXX";
    root_ = mkdtemp(tmpl);
    std::filesystem::create_directories(root_ + "/app/plugins");
    std::filesystem::create_directories(root_ + "/elsewhere");
    std::filesystem::copy_file(VYR_IN_BUILD(VYR_TEST_PLUGIN_IN_BUILD), root_ + "/app/plugins/calc.so");
    std::filesystem::copy_file(VYR_IN_BUILD(VYR_TEST_PLUGIN_IN_BUILD), root_ + "/elsewhere/calc.so");
    // A link inside the folder to a library outside it is still outside.
    std::filesystem::create_symlink(root_ + "/elsewhere/calc.so", root_ + "/app/plugins/link.so");
    VYRSetPluginFolders({Win("/app")});
    setenv("VYR_TEST_PLUGIN_LOG", (root_ + "/log").c_str(), 1);
    object_ = CVYRDispatchEx::Create(u"VYRCC", nullptr, nullptr, nullptr, 0);
  }
  void TearDown() override {
    object_->Release();
    VYRSetPluginFolders({});
    unsetenv("VYR_TEST_PLUGIN_LOG");
    unsetenv("VYR_TEST_PLUGIN_REFUSE");
    std::filesystem::remove_all(root_);
  }
  std::string Win(const std::string& relative) const { return vyr::package::FromHostPath(root_ + relative); }

  // Calls a method; the answer's VARIANT (an array or a status).
  HRESULT Invoke(DISPID id, std::vector<VARIANT> args, VARIANT* result) {
    std::vector<VARIANT> reversed(args.rbegin(), args.rend());
    DISPPARAMS params{reversed.empty() ? nullptr : reversed.data(), nullptr, static_cast<UINT>(reversed.size()), 0};
    VariantInit(result);
    const HRESULT hr = VYRCCPluginMethodsInvoke(object_, id, 0, DISPATCH_METHOD, &params, result, nullptr, nullptr);
    for (VARIANT& v : args) VariantClear(&v);
    return hr;
  }
  static VARIANT Text(const std::string& text) {
    VARIANT v;
    VariantFromString(&v, text.c_str());
    return v;
  }
  static VARIANT Number(long n) {
    VARIANT v;
    VariantFromLong(&v, n);
    return v;
  }
  static VARIANT Element(const VARIANT& array, LONG index) {
    VARIANT item;
    VariantInit(&item);
    if (array.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetElement(array.parray, &index, &item);
    return item;
  }
  // [status, handle] of a load; the handle VARIANT (empty on failure) and the status.
  int32_t Load(const std::string& path, VARIANT* handle) {
    VARIANT result;
    EXPECT_EQ(Invoke(VYRCC_LOADPLUGIN, {Text(path), Number(0)}, &result), S_OK);
    VARIANT status = Element(result, 0);
    *handle = Element(result, 1);
    VariantClear(&result);
    return VariantToInteger(status);
  }
  // [status, value] of a call, the value as an integer (-100 when there is none).
  std::pair<int32_t, int32_t> CallPlugin(const VARIANT& handle, const std::string& name, std::vector<VARIANT> more) {
    VARIANT h;
    VariantInit(&h);
    VariantCopy(&h, &handle);
    std::vector<VARIANT> args{h, Text(name)};
    args.insert(args.end(), more.begin(), more.end());
    VARIANT result;
    EXPECT_EQ(Invoke(VYRCC_CALLFUNCTIONFROMPLUGIN, args, &result), S_OK);
    VARIANT status = Element(result, 0), value = Element(result, 1);
    LONG high = -1;
    if (result.vt == (VT_ARRAY | VT_VARIANT)) SafeArrayGetUBound(result.parray, 1, &high);
    std::pair<int32_t, int32_t> out{VariantToInteger(status), high >= 1 ? VariantToInteger(value) : -100};
    VariantClear(&value);
    VariantClear(&result);
    return out;
  }

  std::string root_;
  CVYRDispatchEx* object_ = nullptr;
};

TEST_F(Plugins, LoadCallAndUnload) {
  VARIANT handle;
  ASSERT_EQ(Load(Win("/app/plugins/calc.so"), &handle), 0);
  EXPECT_EQ(VYRLoadedPluginCount(), 1u);
  const std::string log = ReadAll(root_ + "/log");
  ASSERT_EQ(log.rfind("init ", 0), 0u) << log;
  const int32_t id = std::stoi(log.substr(5));
  EXPECT_EQ(CallPlugin(handle, "Add", {Number(2), Number(40)}), std::make_pair(0, 42));
  // Only the handle and the name: exactly one parameter, the plug-in's id.
  EXPECT_EQ(CallPlugin(handle, "Count", {}), std::make_pair(0, 1));
  EXPECT_EQ(CallPlugin(handle, "Id", {}), std::make_pair(0, id));
  // A failure HRESULT still answers what the function put in its result.
  EXPECT_EQ(CallPlugin(handle, "Fail", {}), std::make_pair(0, -1));
  EXPECT_EQ(CallPlugin(handle, "Missing", {}), std::make_pair(2, -100));
  VARIANT result;
  VARIANT h;
  VariantInit(&h);
  VariantCopy(&h, &handle);
  ASSERT_EQ(Invoke(VYRCC_UNLOADPLUGIN, {h, Number(0)}, &result), S_OK);
  EXPECT_EQ(result.vt, VT_I4);
  EXPECT_EQ(result.lVal, 0);
  EXPECT_EQ(VYRLoadedPluginCount(), 0u);
  EXPECT_EQ(ReadAll(root_ + "/log"), "init " + std::to_string(id) + "\nuninit " + std::to_string(id) + "\n");
  // Nothing is left to call.
  EXPECT_EQ(CallPlugin(handle, "Add", {Number(1)}), std::make_pair(2, -100));
  VariantClear(&handle);
}

TEST_F(Plugins, OnlyTheApplicationsFoldersAndStartedPlugins) {
  VARIANT handle;
  for (const std::string& path : {Win("/elsewhere/calc.so"), Win("/app/plugins/link.so"), Win("/app/plugins/none.so"),
                                  Win("/app/plugins/../../elsewhere/calc.so"), std::string("plugins/calc.so")}) {
    EXPECT_EQ(Load(path, &handle), 2) << path;
    VariantClear(&handle);
  }
  EXPECT_FALSE(VYRPluginPathAllowed(Win("/elsewhere/calc.so")));
  EXPECT_TRUE(VYRPluginPathAllowed(Win("/app/plugins/calc.so")));
  // A library that declines to start is closed at once, never uninitialised.
  setenv("VYR_TEST_PLUGIN_REFUSE", "1", 1);
  EXPECT_EQ(Load(Win("/app/plugins/calc.so"), &handle), 2);
  VariantClear(&handle);
  EXPECT_EQ(VYRLoadedPluginCount(), 0u);
  EXPECT_EQ(ReadAll(root_ + "/log"), "");
}

TEST_F(Plugins, CallFormsAndWrongHandles) {
  VARIANT result;
  EXPECT_EQ(Invoke(VYRCC_LOADPLUGIN, {Text("x")}, &result), DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Invoke(VYRCC_UNLOADPLUGIN, {Number(1), Number(2), Number(3)}, &result), DISP_E_BADPARAMCOUNT);
  ASSERT_EQ(Invoke(VYRCC_UNLOADPLUGIN, {Number(1), Number(0)}, &result), S_OK);
  EXPECT_EQ(result.lVal, 2);
  ASSERT_EQ(Invoke(VYRCC_CALLFUNCTIONFROMPLUGIN, {Number(1)}, &result), S_OK);
  VARIANT status = Element(result, 0);
  EXPECT_EQ(VariantToInteger(status), 2);
  VariantClear(&result);
  // A handle of another kind is no plug-in.
  CVYRDispatchEx* other = VYRCreateHandleObject(nullptr, nullptr, VYRHANDLE_PROFILER, 77, 77);
  VARIANT h;
  VariantFromDispatch(&h, other);
  other->Release();
  EXPECT_EQ(CallPlugin(h, "Add", {}), std::make_pair(2, -100));
  VariantClear(&h);
}

}  // namespace
