// Run-time libraries: a system library opened by its full path gives its functions, relative
// paths and missing files are refused with their errors, and resolved paths follow links.
#include <gtest/gtest.h>
#include <dlfcn.h>
#include <link.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/error.h"
#include "platform/module/module.h"
#include "platform/path.h"

namespace {

// The full path of the C math library this test program is linked with.
std::string MathLibraryPath() {
  void* self = dlopen("libm.so.6", RTLD_NOW | RTLD_NOLOAD);
  if (!self) self = dlopen("libm.so.6", RTLD_NOW);
  link_map* map = nullptr;
  std::string path;
  if (self && dlinfo(self, RTLD_DI_LINKMAP, &map) == 0 && map) path = map->l_name;
  if (self) dlclose(self);
  return path;
}

TEST(Module, FullPathsOnly) {
  const std::string libm = MathLibraryPath();
  ASSERT_FALSE(libm.empty());
  HMODULE module = LoadLibraryA(platform::LinuxToWindowsPath(libm).c_str());
  ASSERT_NE(module, nullptr);
  EXPECT_NE(GetProcAddress(module, "cos"), nullptr);
  EXPECT_EQ(GetProcAddress(module, "no_such_function_here"), nullptr);
  EXPECT_EQ(GetLastError(), 127u);
  EXPECT_TRUE(FreeLibrary(module));
  EXPECT_EQ(LoadLibraryA("libm.so.6"), nullptr);
  EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
  EXPECT_EQ(LoadLibraryA("C:\\no\\such\\library.so"), nullptr);
  EXPECT_EQ(GetLastError(), 126u);
  EXPECT_FALSE(FreeLibrary(nullptr));
}

TEST(Module, ResolvedPathsFollowLinks) {
  char tmpl[] = "/tmp/vyrmodXXXXXX";
  const std::string root = mkdtemp(tmpl);
  std::filesystem::create_directories(root + "/real");
  { std::FILE* f = std::fopen((root + "/real/lib.so").c_str(), "w"); std::fclose(f); }
  std::filesystem::create_symlink(root + "/real/lib.so", root + "/link.so");
  const std::string expected = platform::LinuxToWindowsPath(std::filesystem::canonical(root + "/real/lib.so").string());
  EXPECT_EQ(platform::module::ResolvedFilePath(platform::LinuxToWindowsPath(root + "/link.so")), expected);
  EXPECT_EQ(platform::module::ResolvedFilePath(platform::LinuxToWindowsPath(root + "/real/../real/lib.so")), expected);
  EXPECT_EQ(platform::module::ResolvedFilePath(platform::LinuxToWindowsPath(root + "/none.so")), "");
  EXPECT_EQ(platform::module::ResolvedFilePath(""), "");
  std::filesystem::remove_all(root);
}

}  // namespace
