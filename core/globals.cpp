// Construction and destruction of the process-wide state, in the fixed order: messages 1 to
// 43, the global record (with the control window class), messages 44 and 45. An immediate exit
// skips the destroyers, so its log has no closing line.
#include "core/globals.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

#include "core/log.h"
#include "core/runtime/logging.h"
#include "core/window_classes.h"

void VYRCCRegisterMessages(int first, int last);

VYRCCGlobals& VYRGlobals() {
  static auto* globals = new VYRCCGlobals();
  return *globals;
}

namespace {
std::once_flag g_built;
std::atomic<bool> g_echoBoxes{false};

// The box texts are ANSI (code page 1252); the terminal reads UTF-8.
std::string AnsiToUtf8(const std::string& text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c >= 0xA0) {
      out.push_back(static_cast<char>(0xC0 | (c >> 6)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back('?');
    }
  }
  return out;
}

void LogMessageBox(const std::string& caption, const std::string& text, UINT type, int answer) {
  VYRCCLogMessage("MessageBox: Caption: \"%s\", Text: \"%s\", Type: %08X, Answer: %d", caption.c_str(),
                  text.c_str(), type, answer);
  if (g_echoBoxes) {
    std::fprintf(stderr, "[%s]\n%s\n(answer %d)\n", AnsiToUtf8(caption).c_str(), AnsiToUtf8(text).c_str(),
                 answer);
  }
}
std::atomic<bool> g_destroyed{false};
}  // namespace

void VYRCCBuildGlobals() {
  std::call_once(g_built, [] {
    VYRCCRegisterMessages(0, 43);
    VYRGlobals();
    VYRCCDefaultLogTarget();
    VYRCCInstallLogSink();
    platform::user::SetMessageBoxObserver(LogMessageBox);
    VYRCCRegisterControlClass();
    VYRCCRegisterMessages(43, 45);
    std::atexit(VYRCCDestroyGlobals);
  });
}

void VYRCCEchoMessageBoxes(bool on) { g_echoBoxes = on; }

void VYRCCDestroyGlobals() {
  if (g_destroyed.exchange(true)) return;
  VYRGlobals().applicationState = VYRCC_STATE_IMMEDIATE_EXIT;
  VYRCCDefaultLogTarget().Close();
}

namespace {
// The state exists before the entry point, as every part of the container expects.
struct BuildBeforeEntry {
  BuildBeforeEntry() { VYRCCBuildGlobals(); }
} g_buildBeforeEntry;
}  // namespace
