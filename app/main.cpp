// The `vyrcc` executable: the process entry of the container. It hands the command line to
// the container's start-up and returns the exit code that the application set. Nothing here
// may keep running after the container has ended.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "app/wiring/wiring.h"
#include "core/globals.h"
#include "core/log.h"
#include "core/runtime/logging.h"
#include "core/startup.h"
#include "platform/env.h"
#include "platform/user/user.h"

namespace {

// What the container accepts on its command line; printed for "--help".
const char kUsage[] =
    "usage: vyrcc [log(<log file>)] [def(<start-up definition file>)] [opt(naked noloader)] [<loader>]\n"
    "\n"
    "  log(<file>)   write the log to <file> (relative names are taken from the executable's folder)\n"
    "  def(<file>)   read the start-up definitions from <file> instead of <executable name>.def\n"
    "  opt(<words>)  naked: start without the application package; noloader: ignore the loader\n"
    "                named on the command line\n"
    "  <loader>      the loader page or script (.html, .vyr or .js); by default Loader.html\n"
    "\n"
    "  --help        print this text and exit\n"
    "  --version     print the version line and exit\n"
    "  --msgbox-answer=<ok|cancel|yes|no|...>\n"
    "                the answer of message boxes when no display is available\n"
    "\n"
    "Options may stand anywhere in the line; their names are matched with exact case.\n";

}  // namespace

int main(int argc, char** argv) {
  // Help and version end the process before anything starts (no log, no box, no window).
  for (int i = 1; i < argc; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", VYRCCVersionBanner().c_str());
      return 0;
    }
  }
  std::string commandLine;
  for (int i = 1; i < argc; i++) {
    // The headless message box answers as told: --msgbox-answer=ok|cancel|yes|no|...
    if (std::strncmp(argv[i], "--msgbox-answer=", 16) == 0) {
      std::string word = argv[i] + 16;
      platform::user::SetMessageBoxPolicy(
          [word](const std::string&, const std::string&, UINT) { return platform::user::MessageBoxAnswerFromText(word); });
      continue;
    }
    if (!commandLine.empty()) commandLine += ' ';
    commandLine += argv[i];
  }
  platform::SetCommandLine(argc, argv);
  VYRCCEchoMessageBoxes(true);
  VYRInstallContainerWiring();
  try {
    return VYRCCMain(commandLine.c_str());
  } catch (...) {
    VYRCCLogMessage("!WinMain: Unexpected exception...");
    return -1;
  }
}
