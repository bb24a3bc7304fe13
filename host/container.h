// Browser containers: a host window on the creating thread, its browser object, the container's
// event sink turning browser notifications into bookkeeping and "VYROn..." script events, and
// the per-container script object. A container is used only on the thread that made it.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/script_events.h"  // VYRACTION_* answers
#include "platform/dispatch.h"
#include "platform/html/document/browser.h"

namespace vyr::host {

// Window flags.
constexpr DWORD WB_ALLOWSVYR = 0x100000;

// Container state bits.
constexpr uint32_t kStateDocumentComplete = 0x1;
constexpr uint32_t kStateLoaderCss = 0x10;
constexpr uint32_t kStateVyrReady = 0x20;
constexpr uint32_t kStateReadyFired = 0x40;
constexpr uint32_t kStateNavigating = 0x80;
constexpr uint32_t kStateNavigated = 0x100;
constexpr uint32_t kStateCompleteSeen = 0x8000000;


class BrowserContainer;
// Makes the container's script object ("VYRCC"), AddRef'd; installed by the services layer.
using ScriptObjectFactory = std::function<IDispatch*(BrowserContainer* container)>;
void HostSetScriptObjectFactory(ScriptObjectFactory factory);

class BrowserContainer final : public platform::html::WebBrowserEvents {
 public:
  // On the calling thread; the container lives until Destroy.
  static BrowserContainer* Create(const std::string& name, DWORD windowFlags, BrowserContainer* parent = nullptr);
  static BrowserContainer* FromWindow(HWND window);
  static std::vector<BrowserContainer*> All();
  void Destroy();

  HRESULT Navigate(const std::string& url);
  platform::html::WebBrowser& Browser() { return browser_; }
  platform::html::Document* CurrentDocument() { return browser_.document(); }
  HWND Window() const { return window_; }
  const std::string& Name() const { return name_; }
  DWORD WindowFlags() const { return windowFlags_; }
  bool AllowsVyr() const { return (windowFlags_ & WB_ALLOWSVYR) != 0; }
  bool Attached() const { return attached_; }
  uint32_t State() const { return state_; }
  BrowserContainer* Parent() const { return parent_; }
  const std::vector<BrowserContainer*>& Children() const { return children_; }
  IDispatch* ScriptObject() const { return scriptObject_.Get(); }
  void SetStateBits(uint32_t bits) { state_ |= bits; }
  int popupBlocker = 1;
  // Path of the style sheet put into the container's first page of each navigation.
  std::string loaderCss;
  std::string startUrl;

  // Calls the page's global function `name` with the arguments (script order); S_FALSE when
  // the page has no such function. The answer goes to `answer` when given.
  HRESULT FireScriptEvent(const std::string& name, const std::vector<VARIANT>& args, VARIANT* answer = nullptr);
  // Runs the page's due script timers and re-arms the window timer.
  void PumpScriptTimers();

  // WebBrowserEvents
  void BeforeNavigate2(const std::string& url, DWORD flags, bool* cancel) override;
  void NavigateComplete2(const std::string& url) override;
  void DocumentComplete(const std::string& url) override;
  void NavigateError(const std::string& url, HRESULT status, bool* cancel) override;
  void NewWindow3(bool* cancel, DWORD flags, const std::string& context, const std::string& url) override;
  void TitleChange(const std::string& title) override;
  void WindowClosing(bool childWindow, bool* cancel) override;
  void DocumentCreated(platform::html::Document* document) override;

  const std::string& Title() const { return title_; }
  bool NavigationErrorSeen() const { return navigationError_; }

 private:
  BrowserContainer() = default;
  ~BrowserContainer() override;
  void ArmTimer();

  std::string name_;
  DWORD windowFlags_ = 0;
  HWND window_ = nullptr;
  BrowserContainer* parent_ = nullptr;
  std::vector<BrowserContainer*> children_;
  platform::html::WebBrowser browser_;
  platform::ComPtr<IDispatch> scriptObject_;
  uint32_t state_ = 0;
  bool attached_ = true;
  bool navigationError_ = false;
  bool documentDone_ = false;
  std::string title_;
};

// Script argument helpers (VARIANTs owned by the caller's vector; free with ClearArgs).
VARIANT TextArg(const std::string& text);
VARIANT BoolArg(bool value);
VARIANT UIntArg(uint32_t value);
void ClearArgs(std::vector<VARIANT>* args);

}  // namespace vyr::host
