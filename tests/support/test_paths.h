// Where a test finds the checkout and the build tree. The folders are known at run time only (one
// small generated file holds them), so a test's own objects carry no absolute path and another
// clone of the project reuses them from the compiler cache. Every test program includes this
// header through its compile options.
#pragma once

#include <string>

namespace vyr::test {

const char* SourceDir();
const char* BinaryDir();
// `relative` below the checkout or the build tree; the text stays valid for the whole run.
const char* SourcePath(const char* relative);
const char* BinaryPath(const char* relative);
// A copy of the built container executable at `exe`, with the program library it runs beside it
// (copied too unless that folder has one).
void CopyContainer(const std::string& exe);

}  // namespace vyr::test

#define VYR_SOURCE_DIR (::vyr::test::SourceDir())
#define VYR_BINARY_DIR (::vyr::test::BinaryDir())
// A file the build made, named relative to the build tree (as CMake passes it).
#define VYR_IN_BUILD(relative) (::vyr::test::BinaryPath(relative))
// The test program's own data folder (./data beside its sources).
#ifdef VYR_TEST_DATA_SUBDIR
#define VYR_TEST_DATA_DIR (::vyr::test::SourcePath(VYR_TEST_DATA_SUBDIR))
#endif
