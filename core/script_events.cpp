// Delivery of the main container's events, with the container's own answers while no script
// runtime is installed: an instance message "/exit" or "/exit=N" asks the running copy to end
// with exit code N; every forwarded start is taken over (answer 8194), so the second copy ends.
#include "core/script_events.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/globals.h"
#include "core/runtime/logging.h"
#include "core/startup.h"

namespace {

std::atomic<VYRMainContainerEventFn> g_handler{nullptr};

// Finds "/exit" or "/exit=N" as a word of the forwarded command line.
bool ParseExitRequest(const std::string& text, int* code) {
  size_t pos = 0;
  while ((pos = text.find("/exit", pos)) != std::string::npos) {
    bool startsWord = pos == 0 || text[pos - 1] == ' ' || text[pos - 1] == '"' || text[pos - 1] == '\t';
    size_t end = pos + 5;
    if (startsWord && (end == text.size() || text[end] == ' ' || text[end] == '"' || text[end] == '=')) {
      *code = 0;
      if (end < text.size() && text[end] == '=') *code = std::atoi(text.c_str() + end + 1);
      return true;
    }
    pos = end;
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
