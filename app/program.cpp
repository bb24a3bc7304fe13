// The container's program, loaded by the `vyrcc` executable (main.c) once the command line asks
// for more than its help or version: it hands the command line to the container's start-up and
// returns the exit code that the application set. Nothing here may keep running after the
// container has ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "app/wiring/wiring.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/runtime/logging.h"
#include "core/startup.h"
#include "platform/env.h"
#include "platform/text.h"
#include "platform/user/user.h"
#include "ui/msgbox/message_box.h"

extern "C" __attribute__((visibility("default"))) int VYRCCProgramMain(int argc, char** argv) {
  std::string commandLine;
  for (int i = 1; i < argc; i++) {
    // The headless message box answers as told: --msgbox-answer=ok|cancel|yes|no|...
    if (std::strncmp(argv[i], "--msgbox-answer=", 16) == 0) {
      std::string word = argv[i] + 16;
      platform::user::SetMessageBoxPolicy(
          [word](const std::string&, const std::string&, UINT) { return platform::user::MessageBoxAnswerFromText(word); });
      continue;
    }
    if (std::strcmp(argv[i], "--verbose") == 0) {
      VYRCCShowDebugConsole(true);
      continue;
    }
    if (std::strncmp(argv[i], "--msgbox-text=", 14) == 0) {
      vyr::ui::SetHeadlessMessageBoxText(platform::Utf8ToAnsi(argv[i] + 14));
      continue;
    }
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += platform::Utf8ToAnsi(argv[i]);
  }
  // The container reads its command line as Windows-1252 text, as it reads every path: a
  // loader in "/home/josé" is named the way its files are opened.
  std::vector<std::string> ansi(argv, argv + argc);
  std::vector<char*> ansiArgv;
  for (std::string& argument : ansi) {
    argument = platform::Utf8ToAnsi(argument);
    ansiArgv.push_back(argument.data());
  }
  platform::SetCommandLine(argc, ansiArgv.data());
  VYRCCEchoMessageBoxes(true);
  VYRInstallContainerWiring();
  try {
    return VYRCCMain(commandLine.c_str());
  } catch (...) {
    VYRCCLogMessage("!WinMain: Unexpected exception...");
    return -1;
  }
}
