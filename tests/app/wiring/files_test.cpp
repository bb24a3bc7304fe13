// What the wiring joins outside start-up: the runtime's file routines read files of a mounted
// package, programs are started from an argument vector with no shell in between, and Drova
// classes carry skin objects.
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/wiring/wiring.h"
#include "core/runtime/files.h"
#include "core/runtime/records.h"
#include "package/drova.h"
#include "package/extract.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/process.h"
#include "ui/skin/drova_skins.h"

namespace pkg = vyr::package;

TEST(VirtualFiles, RuntimeFileRoutinesReadTheMountedPackage) {
  VYRInstallContainerWiring();
  pkg::VfsResetRootForTesting();
  pkg::VYRCCBuildVFSRoot(0x4d2);
  pkg::PackageHandle package =
      pkg::VYRPackageOpen(pkg::FromHostPath(std::string(VYR_IN_BUILD(VYR_TEST_PACKAGE_IN_BUILD)) + "/phone.pkg"), "", nullptr, 0);
  ASSERT_TRUE(package);
  ASSERT_EQ(pkg::VYRPackageMountVFS(package, nullptr, 0), 1);

  const std::string mounted = pkg::VfsRoot() + "\\img\\logo.txt";
  EXPECT_EQ(FileExists(mounted.c_str()), 1);
  uint8_t* data = nullptr;
  int32_t size = 0;
  ASSERT_EQ(ReadWholeFile(mounted.c_str(), &data, &size), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), size), "logo");
  MemFree(data);
  // A name beside the mounted ones is not invented.
  const std::string absent = pkg::VfsRoot() + "\\img\\other.txt";
  EXPECT_EQ(ReadWholeFile(absent.c_str(), &data, &size), 0);

  pkg::VfsClear();
  EXPECT_EQ(ReadWholeFile(mounted.c_str(), &data, &size), 0);
  pkg::VfsResetRootForTesting();
}

TEST(Programs, ArgumentsReachTheProgramUnchangedAndNoShellRuns) {
  char tmpl[] = "/tmp/vyr-wiring-spawn-XXXXXX";
  std::string dir = mkdtemp(tmpl);
  // Shell syntax in an argument stays part of one file name.
  const std::string name = dir + "/a;touch b $(touch c) *";
  int code = -2;
  ASSERT_TRUE(platform::SpawnProgram({"/usr/bin/touch", name}, true, &code));
  EXPECT_EQ(code, 0);
  EXPECT_TRUE(std::filesystem::exists(name));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir), std::filesystem::directory_iterator()), 1);

  EXPECT_TRUE(platform::SpawnProgram({"/bin/false"}, true, &code));
  EXPECT_EQ(code, 1);
  EXPECT_FALSE(platform::SpawnProgram({dir + "/missing-program"}, true, &code));
  EXPECT_FALSE(platform::SpawnProgram({}, true, &code));
  std::filesystem::remove_all(dir);
}

// The wiring installs the skin maker: a Drova class loaded after start-up carries its skin.
TEST(Skins, DrovaClassesLoadedAfterTheWiringCarryTheirSkins) {
  VYRInstallContainerWiring();
  pkg::DrovaClearForTesting();
  const std::string text = "@define #wired as public\r\n\tlayer1: 1\r\n\tlayer1.name: face\r\n";
  size_t n = text.size();
  ASSERT_EQ(pkg::DrovaLoadDefinitions(0, text, &n), 1);
  pkg::DrovaHandle cls = pkg::VYRLookupSkin(0, "#wired", false);
  ASSERT_TRUE(cls);
  SkinHandle skin = SKINFromDrovaClass(*cls);
  ASSERT_TRUE(skin);
  EXPECT_EQ(skin->layerCount, 1);
  EXPECT_EQ(skin->layers[0].name, "face");
  pkg::DrovaClearForTesting();
}
