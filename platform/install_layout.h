// Where the program's own files are: the folder of the running executable and the places an
// installation lays out around it (bin/, lib/vyrcc, libexec/vyrcc, share/vyrcc, share/locale).
// The build tree has the same shape seen from app/, so one rule finds both; nothing here names
// the build tree. Linux paths.
#pragma once

#include <string>
#include <vector>

namespace platform {

// The folder of the running executable ("/usr/bin"); "" when it cannot be read.
std::string ExecutableFolder();
// The helper program `name`: beside the executable when it is there (the build tree, a copy
// kept with its files), else in the installation's helper folder. "" when neither has it.
std::string InstalledHelper(const std::string& name);
// The installation's data file `name` (share/vyrcc/name); "" when there is none.
std::string InstalledDataFile(const std::string& name);
// The folders that may hold the text catalogues, in the order they are tried: the one of the
// installation the executable belongs to, then the configured installation's.
std::vector<std::string> CatalogueFolders();

}  // namespace platform
