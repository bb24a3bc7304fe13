// Shared fixtures of the package library's script-object tests: a temporary folder, a plain
// window, and a document whose script reaches the namespace classes, as a page would.
#pragma once

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/html/script_engine.h"
#include "platform/user/user.h"
#include "script/namespace.h"
#include "script/script_container.h"

namespace vyr::package::script_test {

namespace pkg = vyr::package;

// Paths from script resolve as they do after start-up.
inline const bool kPathResolverRegistered = (pkg::VYRRegisterPathResolver(), true);

// A temporary folder removed at the end, in host and Windows form.
class TempDir {
 public:
  TempDir() {
    char tmpl[] = "/tmp/vyrpkgscriptXXXXXX";
    host_ = mkdtemp(tmpl);
  }
  ~TempDir() {
    std::error_code ec;
    std::filesystem::remove_all(host_, ec);
  }
  std::string Write(const std::string& name, const std::string& content) const {
    std::ofstream(host_ + "/" + name, std::ios::binary) << content;
    return pkg::FromHostPath(host_ + "/" + name);
  }
  std::string host() const { return host_; }
  std::string win() const { return pkg::FromHostPath(host_); }
  std::string win(const std::string& name) const { return pkg::FromHostPath(host_ + "/" + name); }
  bool Exists(const std::string& name) const { return std::filesystem::exists(host_ + "/" + name); }
  std::string Read(const std::string& name) const {
    std::ifstream f(host_ + "/" + name, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
  }

 private:
  std::string host_;
};

inline HWND MakeWindow() {
  static bool registered = false;
  if (!registered) {
    WNDCLASSA wc{};
    wc.lpfnWndProc = DefWindowProcA;
    wc.lpszClassName = "VYRDrovaTestWindow";
    RegisterClassA(&wc);
    registered = true;
  }
  return CreateWindowExA(0, "VYRDrovaTestWindow", "w", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
}

// Call arguments in DISPPARAMS order (last first), cleared at the end.
struct Args {
  std::vector<VARIANT> values;
  DISPPARAMS params{};
  Args& Text(const char16_t* text) {
    VARIANT v;
    VariantFromWideString(&v, text);
    values.insert(values.begin(), v);
    return Bind();
  }
  Args& Object(IDispatch* object) {
    VARIANT v;
    VariantFromDispatch(&v, object);
    values.insert(values.begin(), v);
    return Bind();
  }
  Args& Number(LONG n) {
    VARIANT v;
    VariantFromLong(&v, n);
    values.insert(values.begin(), v);
    return Bind();
  }
  Args& Bind() {
    params.rgvarg = values.empty() ? nullptr : values.data();
    params.cArgs = static_cast<UINT>(values.size());
    return *this;
  }
  ~Args() {
    for (VARIANT& v : values) VariantClear(&v);
  }
};

inline std::u16string Wide(const std::string& text) { return std::u16string(text.begin(), text.end()); }

// A JavaScript string literal of a text (backslashes and quotes escaped).
inline std::u16string JsText(const std::string& text) {
  std::u16string out = u"'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += u'\\';
    out += static_cast<char16_t>(static_cast<unsigned char>(c));
  }
  return out + u"'";
}

class Document {
 public:
  // The page's window: a plain one unless the test needs its own window procedure.
  explicit Document(HWND pageWindow = nullptr) {
    window = pageWindow ? pageWindow : MakeWindow();
    engine = platform::html::ScriptEngine::Create();
    container = std::make_shared<VYRScriptContainer>();
    container->window = window;
    container->windowFlags = WB_ALLOWSVYR;
    container->engine = engine.get();
    VYRRegisterScriptContainer(container);
    RegisterScriptNamespace(container);
  }
  ~Document() {
    VYRUnregisterScriptContainer(container);
    container->engine = nullptr;
    engine.reset();
    DestroyWindow(window);
  }
  std::u16string Run(const std::u16string& code) {
    VARIANT r;
    VariantInit(&r);
    HRESULT hr = engine->ExecScript(code.c_str(), u"JScript", &r);
    EXPECT_EQ(hr, S_OK) << engine->LastError();
    std::u16string text = r.vt == VT_BSTR && r.bstrVal ? std::u16string(r.bstrVal) : u"<not a text>";
    VariantClear(&r);
    return text;
  }
  HWND window = nullptr;
  std::unique_ptr<platform::html::ScriptEngine> engine;
  VYRContainerRef container;
};

}  // namespace vyr::package::script_test
