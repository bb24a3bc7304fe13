// The page's engine host (see page_script_host.h). The box answers 1 for OK; anything else
// (cancel, closed, refused) counts as the user declining.
#include "host/page_script_host.h"

#include "core/runtime/logging.h"
#include "host/container.h"
#include "core/browser_features.h"
#include "host/document_host_site.h"
#include "host/page_console.h"
#include "platform/text.h"
#include "script/core_classes.h"

namespace vyr::host {

namespace {

constexpr uint32_t kButtonsOk = 0;
// OK and Cancel with "OK" as the default button: confirming is the page's own choice.
constexpr uint32_t kButtonsOkCancelOkDefault = 0x101;
constexpr int kAnswerOk = 1;
const char kCaption[] = "%applicationname%";
// The box lives inside the page it speaks for and holds that page's input, while someone sees
// the page; a page nobody sees gets a box of its own.
constexpr uint32_t kChildModal = 0x40;

// The window a page dialog belongs to: the page's browser window, or the container's window
// when the page is drawn straight into it.
HWND DialogOwner(HWND window) {
  HWND browser = FindBrowserServerWindow(window);
  return browser != nullptr ? browser : window;
}

uint32_t DialogFlags(HWND owner) { return IsWindowVisible(owner) ? kChildModal : 0; }

}  // namespace

std::string PageDialogText(const std::u16string& text) {
  std::string ansi = platform::WideToAnsi(text);
  std::string out;
  out.reserve(ansi.size());
  for (size_t i = 0; i < ansi.size(); i++) {
    if (ansi[i] == '\r' && i + 1 < ansi.size() && ansi[i + 1] == '\n') {
      out += "[br]";
      i++;
    } else if (ansi[i] == '\n') {
      out += "[br]";
    } else {
      out.push_back(ansi[i]);
    }
  }
  return out;
}

void PageScriptHost::Alert(const std::u16string& text) {
  std::string unused;
  const HWND owner = DialogOwner(container_->Window());
  VYRShowScriptMessageBox(owner, PageDialogText(text), kCaption, kButtonsOk, DialogFlags(owner), "", &unused);
}

bool PageScriptHost::Confirm(const std::u16string& text) {
  std::string unused;
  const HWND owner = DialogOwner(container_->Window());
  return VYRShowScriptMessageBox(owner, PageDialogText(text), kCaption, kButtonsOkCancelOkDefault, DialogFlags(owner),
                                 "", &unused) == kAnswerOk;
}

bool PageScriptHost::Prompt(const std::u16string& text, const std::u16string& defaultText, std::u16string* answer) {
  const std::string initial = platform::WideToAnsi(defaultText);
  std::string entered = initial;
  // The field has the keys from the start, as a browser's prompt does.
  constexpr uint32_t kFieldFocus = 0x20000;
  const HWND owner = DialogOwner(container_->Window());
  const int button = VYRShowScriptMessageBox(owner, PageDialogText(text), kCaption,
                                             kButtonsOkCancelOkDefault | kFieldFocus, DialogFlags(owner),
                                             VYRPromptFieldDescription(initial), &entered);
  if (button != kAnswerOk) return false;
  if (answer != nullptr) *answer = platform::AnsiToWide(entered);
  return true;
}

}  // namespace vyr::host

namespace vyr::host {

void PageScriptHost::ScriptError(const std::string& message, int line, const std::string& source) {
  platform::html::ScriptErrorInfo info;
  info.line = line;
  info.message = message;
  info.code = static_cast<int32_t>(DISP_E_EXCEPTION);
  info.url = source;
  platform::html::Document* document = container_->CurrentDocument();
  if (info.url.empty() && document != nullptr) info.url = document->Url();
  DeliverPageScriptError(container_, info);
}

void PageScriptHost::ConsoleMessage(const std::string& level, const std::string& text, const std::string& file,
                                    int line) {
  WritePageConsoleLine(origin_, webPage_, level, text, file, line);
}

void PageScriptHost::ShowPage(const std::string& origin, bool webPage) {
  origin_ = origin;
  webPage_ = webPage;
}

void PageScriptHost::PageGone() {
  if (webPage_) FlushPageConsole(origin_);
  origin_.clear();
  webPage_ = false;
}

}  // namespace vyr::host
