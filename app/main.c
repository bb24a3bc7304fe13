// The `vyrcc` executable: the process entry of the container. It answers "--help", "--version"
// and a mistaken option itself, and otherwise runs the container's program (program.cpp, a
// library beside the executable that it links as an ordinary shared library: the loader maps it,
// and the libraries every page needs, at start, and a package's dependency list sees them).
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/utsname.h>
#include <unistd.h>

#include "vyrcc_build.h"

// What the container accepts on its command line; printed for "--help".
static const char kUsage[] =
    "usage: vyrcc [--verbose] [--msgbox-answer=WORD] [--msgbox-text=TEXT] [log(FILE)] [def(FILE)] [opt(WORDS)] [LOADER]\n"
    "       vyrcc --help | --version\n"
    "\n"
    "  LOADER        the application: a package (.pkg), a loader page (.html) or script (.vyr, .js);\n"
    "                by default the package named after the executable\n"
    "  log(FILE)     write the log to FILE (a relative name is taken from the current folder);\n"
    "                by default it goes to $XDG_STATE_HOME/vyrcc/<application id>.log\n"
    "  def(FILE)     read the start-up definitions from FILE instead of <executable name>.def\n"
    "  opt(WORDS)    naked: a branded copy runs the LOADER named here instead of its own;\n"
    "                noloader: ignore the LOADER named on the command line\n"
    "\n"
    "  --verbose     also print the console lines (loader opened, page console, call statistics)\n"
    "  --msgbox-answer=WORD\n"
    "                the answer of message boxes when no display is available (ok, cancel, yes, no...)\n"
    "  --msgbox-text=TEXT\n"
    "                the text typed into a message box's input field (a prompt) when no display\n"
    "                is available\n"
    "  --help        print this text and exit\n"
    "  --version     print the version line and exit\n"
    "\n"
    "Options may stand anywhere in the line; their names are matched with exact case.\n"
    "See vyrcc(1).\n";

// The version line of "--version": the container's versions and the system it runs on.
static void PrintVersionLine(void) {
  struct utsname kernel;
  char system[3 * sizeof kernel.sysname + 3] = "unknown system";
  if (uname(&kernel) == 0 && kernel.sysname[0] != '\0')
    snprintf(system, sizeof system, "%s %s %s", kernel.sysname, kernel.release, kernel.machine);
  // Texts come and go in UTF-8; inside, the container keeps code page 1252 as its ANSI text.
  printf("vyrcc " VYRCC_VERSION_TEXT " - VYRCC Version: %d.%d.%d - VYR Version: 2.1 - %s"
         " - text UTF-8 (ANSI code page 1252 inside)\n",
         VYRCC_VERSION_MAJOR, VYRCC_VERSION_MINOR, VYRCC_VERSION_BUILD, system);
}

// Options of this executable; anything else that starts with "--" is a mistake.
static int IsKnownOption(const char* arg) {
  return strcmp(arg, "--help") == 0 || strcmp(arg, "-h") == 0 || strcmp(arg, "--version") == 0 ||
         strcmp(arg, "--verbose") == 0 || strncmp(arg, "--msgbox-answer=", 16) == 0 || strncmp(arg, "--msgbox-text=", 14) == 0;
}

// Help, version and a mistaken option end the process before anything starts (no log, no box,
// no window): the exit code, or -1 when the command line asks for none of them.
static int AnswerInformationOptions(int argc, char** argv) {
  for (int i = 1; i < argc && argv[i] != NULL; i++) {
    if (strcmp(argv[i], "--help") == 0 || strcmp(argv[i], "-h") == 0) {
      fputs(kUsage, stdout);
      return 0;
    }
    if (strcmp(argv[i], "--version") == 0) {
      PrintVersionLine();
      return 0;
    }
    if (strncmp(argv[i], "--", 2) == 0 && !IsKnownOption(argv[i])) {
      fprintf(stderr, "vyrcc: unknown option \"%s\" (see vyrcc --help)\n", argv[i]);
      return 1;
    }
  }
  return -1;
}

// The program library's entry (program.cpp).
int VYRCCProgramMain(int argc, char** argv);

int main(int argc, char** argv) {
  const int answered = AnswerInformationOptions(argc, argv);
  if (answered >= 0) return answered;
  return VYRCCProgramMain(argc, argv);
}
