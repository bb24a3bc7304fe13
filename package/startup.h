// The package side of container start-up, in the order start-up runs it: the start-up
// definition file and its settings first, then (after the options and the log) the VFS root,
// the signature check and the choice of the loader. Start-up calls these two and shows the
// fatal box for the codes they return.
#pragma once

#include <cstdint>
#include <string>

#include "package/defs.h"

namespace vyr::package {

constexpr uint32_t VYRCC_ERROR_SIGNATURE = 0x80000012;

struct PackageStartupInput {
  std::string exeHostPath;   // the running executable, as the system names it ("/opt/vyrcc/vyrcc")
  std::string argumentText;  // the command line left after the log(), def() and opt() options
  std::string defOption;     // the value of def(...), empty for "<executable>.def"
  uint32_t processId = 0;
};

// Fills the process facts of the loader state, defines the "vyrcc" root, loads the start-up
// definition file when it exists and applies its "arguments", "log", "vyrcc" and "package"
// settings. Returns the start-up definitions (a fresh record when there is no file).
DefsHandle VYRCCLoadStartupDefinitions(const PackageStartupInput& input);

// Builds the VFS root, checks the signature (naked: only the record) and chooses the loader.
// 1 go on; 2 the start was forwarded to a running instance (end with exit code 0); any other
// value is the fatal-error hook's result for 0x80000012, 0x80000016 or 0x80000019.
int VYRCCPackageStartup(bool naked, bool noLoader);

}  // namespace vyr::package
