// The container's side of a page's script engine: the dialogs a page opens itself (alert,
// confirm, prompt) become the container's own message box over the page's window, as the
// "VYREcho" and "VYRPrompt" objects do, so a page never meets a plain box that nobody sees or
// that answers for the user; and script errors that no caller hears (timers, event handlers)
// are reported as the page's script errors.
#pragma once

#include <string>

#include "platform/html/script_engine.h"

namespace vyr::host {

class BrowserContainer;

class PageScriptHost final : public platform::html::ScriptEngineHost {
 public:
  explicit PageScriptHost(BrowserContainer* container) : container_(container) {}
  void Alert(const std::u16string& text) override;
  bool Confirm(const std::u16string& text) override;
  bool Prompt(const std::u16string& text, const std::u16string& defaultText, std::u16string* answer) override;
  void ScriptError(const std::string& message, int line, const std::string& source) override;
  // A console line of the page goes to the container's log and its debug console, marked with
  // the page's origin and, for a web page, within its origin's budget (page_console.h).
  void ConsoleMessage(const std::string& level, const std::string& text, const std::string& file, int line) override;

  // The page on show: its origin and whether it may have come from the web; set before its
  // scripts run.
  void ShowPage(const std::string& origin, bool webPage);
  // The page goes: what its origin's budget dropped is told.
  void PageGone();
  const std::string& PageOrigin() const { return origin_; }
  bool ShowsWebPage() const { return webPage_; }

 private:
  BrowserContainer* container_;
  std::string origin_;
  bool webPage_ = false;
};

// The box text of a page dialog: ANSI, each line break the markup's "[br]".
std::string PageDialogText(const std::u16string& text);

}  // namespace vyr::host
