// Delivery of the main container's events, with the container's own answers while no script
// runtime is installed: an instance message "/exit" or "/exit=N" asks the running copy to end
// with exit code N; every forwarded start is taken over (answer 8194), so the second copy ends.
#include "core/script_events.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/globals.h"
#include "core/runtime/logging.h"
#include "core/runtime/scanner.h"
#include "core/startup.h"

namespace {

std::atomic<VYRMainContainerEventFn> g_handler{nullptr};

// Finds "/exit" or "/exit=N" as a word of the forwarded command line.
bool ParseExitRequest(const std::string& text, int* code) {
  std::string_view rest = text;
  while (!rest.empty()) {
    const size_t begin = rest.find_first_not_of(" \t");
    if (begin == std::string_view::npos) break;
    rest.remove_prefix(begin);
    size_t end = rest.find_first_of(" \t");
    if (end == std::string_view::npos) end = rest.size();
    const std::string_view word = rest.substr(0, end);
    rest.remove_prefix(end);
    if (!IsExitSwitch(word)) continue;
    const size_t equals = word.find('=');
    *code = equals == std::string_view::npos ? 0 : std::atoi(std::string(word.substr(equals + 1)).c_str());
    return true;
  }
  return false;
}

bool BuiltInAnswer(const char* name, const std::vector<std::string>& args, DWORD,
                   VYRScriptAnswer* answer) {
  answer->kind = VYRScriptAnswer::Integer;
  answer->value = VYRACTION_NOFUNCTION;
  if (std::strcmp(name, "VYROnVYRCCInstanceMsg") == 0) {
    std::string text = args.empty() ? "" : args[0];
    VYRCCLogMessage("VYROnVYRCCInstanceMsg: forwarded command: \"%s\"", text.c_str());
    int code = 0;
    if (ParseExitRequest(text, &code)) {
      VYRCCSetExitCode(code);
      if (HWND main = VYRGlobals().mainWindow) PostMessageA(main, WM_COMMAND, 1001, 0);
    }
    answer->value = VYRACTION_CANCEL;
  } else if (std::strcmp(name, "VYROnVYRCCExit") == 0) {
    answer->value = VYRACTION_CONTINUE;
  }
  return true;
}

}  // namespace

void VYRSetMainContainerEventHandler(VYRMainContainerEventFn handler) { g_handler = handler; }
bool VYRMainContainerEventHandlerInstalled() { return g_handler.load() != nullptr; }

bool VYRRaiseMainContainerEvent(const char* name, const std::vector<std::string>& args,
                                DWORD flags, VYRScriptAnswer* answer) {
  VYRScriptAnswer local;
  if (answer == nullptr) answer = &local;
  VYRMainContainerEventFn handler = g_handler.load();
  if (handler != nullptr && handler(name, args, flags, answer)) return true;
  return BuiltInAnswer(name, args, flags, answer);
}
