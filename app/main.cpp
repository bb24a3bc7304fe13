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
#include "platform/machine/machine_info.h"
#include "platform/user/user.h"
#include "ui/msgbox/message_box.h"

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
    "  --msgbox-text=<text>\n"
    "                the text typed into a message box's input field (a prompt) when no display\n"
    "                is available\n"
    "\n"
    "Options may stand anywhere in the line; their names are matched with exact case.\n";

// The version line of "--version": the container's versions and the system it runs on.
std::string VersionLine() {
  const platform::machine::KernelIdentity kernel = platform::machine::RunningKernel();
  std::string line = "vyrcc " VYRCC_VERSION_TEXT " - VYRCC Version: 3.1.600 - VYR Version: 2.1 - ";
  line += kernel.name.empty() ? "unknown system" : kernel.name + " " + kernel.release + " " + kernel.machine;
  // Texts come and go in UTF-8; inside, the container keeps code page 1252 as its ANSI text.
  line += " - text UTF-8 (ANSI code page 1252 inside)";
  return line;
}

// Options of this executable; anything else that starts with "--" is a mistake.
bool IsKnownOption(const char* arg) {
  return std::strcmp(arg, "--help") == 0 || std::strcmp(arg, "-h") == 0 || std::strcmp(arg, "--version") == 0 ||
         std::strncmp(arg, "--msgbox-answer=", 16) == 0 || std::strncmp(arg, "--msgbox-text=", 14) == 0;
}

// Help, version and a mistaken option end the process before anything starts (no log, no box,
// no window): the exit code, or -1 when the command line asks for none of them.
int AnswerInformationOptions(int argc, char** argv) {
  for (int i = 1; i < argc && argv != nullptr && argv[i] != nullptr; i++) {
    if (std::strcmp(argv[i], "--help") == 0 || std::strcmp(argv[i], "-h") == 0) {
      std::fputs(kUsage, stdout);
      return 0;
    }
    if (std::strcmp(argv[i], "--version") == 0) {
      std::printf("%s\n", VersionLine().c_str());
      return 0;
    }
    if (std::strncmp(argv[i], "--", 2) == 0 && !IsKnownOption(argv[i])) {
      std::fprintf(stderr, "vyrcc: unknown option \"%s\" (see vyrcc --help)\n", argv[i]);
      return 1;
    }
  }
  return -1;
}

// The same answers before the static set-up of the libraries linked in (registered window
// messages, class and method tables) runs: the C library hands an initialiser the program's
// arguments as it hands them to main, and this one runs first. Such a run then costs little
// more than starting the program.
__attribute__((constructor(101))) void AnswerInformationOptionsFirst(int argc, char** argv, char**) {
  const int code = AnswerInformationOptions(argc, argv);
  if (code >= 0) std::exit(code);
}

}  // namespace

int main(int argc, char** argv) {
  // Where the C library gave the initialiser no arguments, the answers come from here.
  const int answered = AnswerInformationOptions(argc, argv);
  if (answered >= 0) return answered;
  std::string commandLine;
  for (int i = 1; i < argc; i++) {
    // The headless message box answers as told: --msgbox-answer=ok|cancel|yes|no|...
    if (std::strncmp(argv[i], "--msgbox-answer=", 16) == 0) {
      std::string word = argv[i] + 16;
      platform::user::SetMessageBoxPolicy(
          [word](const std::string&, const std::string&, UINT) { return platform::user::MessageBoxAnswerFromText(word); });
      continue;
    }
    if (std::strncmp(argv[i], "--msgbox-text=", 14) == 0) {
      vyr::ui::SetHeadlessMessageBoxText(argv[i] + 14);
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
