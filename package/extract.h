// Package extraction: entries become files in a target folder, virtual files of the VFS, or
// the package's in-memory data. Output never leaves the target folder (absolute entry paths,
// ".." and links out are refused), mounting runs nothing, and a program entry runs only on
// an explicit extraction call, through the installed runner with an argv (never a shell).
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "package/package.h"

namespace vyr::package {

// Extraction bits.
constexpr uint32_t EXTRACT_EXECUTE = 0x1;
constexpr uint32_t EXTRACT_ROOT = 0x2;
constexpr uint32_t EXTRACT_RAWVFS = 0x8;
constexpr uint32_t EXTRACT_FILE = 0x10;
constexpr uint32_t EXTRACT_ENCRYPT = 0x20;
constexpr uint32_t EXTRACT_COMPRESS = 0x40;
constexpr uint32_t EXTRACT_RECURSIVE = 0x80;
constexpr uint32_t EXTRACT_KEY_IS_TEXT = 0x80000000;

struct PackageDirectives {
  std::string entryPath;
  std::string opt, ref, file, exec;
  std::string entryKey;
  std::string name;
};

// Runs an extracted program: argv[0] is the program's path. True when it started (and,
// with `wait`, ended). Installed by start-up; without one, running fails with code 18.
using ProgramRunner = std::function<bool(const std::vector<std::string>& argv, bool wait)>;
// Opens an extracted script as a page in a container window (page text, window flags, wait).
using ScriptPageRunner = std::function<bool(const std::string& page, uint32_t windowFlags, bool wait)>;
void VYRPackageSetProgramRunner(ProgramRunner runner);
void VYRPackageSetScriptPageRunner(ScriptPageRunner runner);
bool VYRPackageScriptPageRunnerInstalled();

// Cuts the directive markers from the last component of `entryPath` into `d`.
int VYRPackageParseDirectives(PackageDirectives* d, PackageObject* package, std::string* entryPath);
std::string JoinExtractPath(std::string_view target, std::string_view entry, uint32_t bits);
// 0 on success, else the extraction error code (1..21).
uint32_t VYRPackageExtract(PackageObject* package, const PackageDirectives* tmpl, bool toVfs, const char* targetFolder,
                           std::string_view nameFilter, std::string_view packageFilter, const char* password,
                           uint32_t bits);
// The whole package image (header and stored body) extracted into `targetFolder` while its body
// inflates: each file is written in pieces, so a package that expands to gigabytes needs no
// more memory than its stored bytes. Every entry is confined to the target as in
// VYRPackageExtract, with the same codes. Packages whose entries carry directives or macros,
// and single-entry packages, need the whole-body extraction: EXTRACT_NEEDS_WHOLE_BODY, and
// nothing is written.
constexpr uint32_t EXTRACT_NEEDS_WHOLE_BODY = 0x7FFFFFFF;
uint32_t VYRPackageExtractStreaming(const uint8_t* image, size_t length, std::string_view keyText,
                                    std::string_view name, const char* targetFolder);
uint32_t VYRPackageFireExtractError(const std::string& output, PackageObject* package, const PackageDirectives& d,
                                    uint32_t code);
// Mounts the package into the VFS as the running application's package (mode bit 0: keep
// an existing one). Nothing in it runs. 1 mounted, 0 refused or failed.
int VYRPackageMountVFS(PackageHandle package, const char* subFolder, uint32_t mode);

// Set by mounting: the mounted package's id text (its custom text).
std::string VYRMountedApplicationId();
// "enable raw access" of the loader definitions: keep the mounted package open.
void VYRSetVfsRawAccess(bool keepOpen);

}  // namespace vyr::package
