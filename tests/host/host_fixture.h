// A temporary application folder and a clean VFS, protocol roots and "vyr:" registration for
// each hosting test; everything is removed again at the end.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "host/container.h"
#include "host/page_preparation.h"
#include "host/vyr_protocol.h"
#include "package/extract.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/html/document/dom.h"
#include "platform/variant.h"

namespace vyr::host::testing {

// The value of a script expression in the container's current page, as text.
inline std::string EvalInPage(BrowserContainer* container, const char16_t* code) {
  VARIANT v;
  VariantInit(&v);
  container->CurrentDocument()->Engine()->ExecScript(code, u"", &v);
  std::string text = platform::html::VariantText(v);
  VariantClear(&v);
  return text;
}

class HostFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    // A fresh folder for every run of a test: process-wide registrations (safe addresses) of
    // an earlier run never match it.
    static int run = 0;
    root_ = std::filesystem::temp_directory_path() /
            ("vyr_host_" + std::to_string(::getpid()) + "_" + std::to_string(++run) + "_" +
             ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(root_);
    std::filesystem::create_directories(root_ / "app");
    std::filesystem::create_directories(root_ / "outside");
    vyr::package::VfsClear();
    vyr::package::VfsResetRootForTesting();
    vyr::package::VfsClearProtocolsForTesting();
    HostClearApplicationRootsForTesting();
    VyrRegisterProtocol();
  }
  void TearDown() override {
    VyrSetImportErrorHandler(nullptr);
    VyrUnregisterProtocol();
    vyr::package::VfsClear();
    vyr::package::VfsResetRootForTesting();
    vyr::package::VfsClearProtocolsForTesting();
    HostClearApplicationRootsForTesting();
    std::filesystem::remove_all(root_);
  }
  void Write(const std::string& relative, const std::string& bytes) {
    std::filesystem::create_directories((root_ / relative).parent_path());
    std::ofstream(root_ / relative, std::ios::binary) << bytes;
  }
  std::string Win(const std::string& relative) const { return vyr::package::FromHostPath((root_ / relative).string()); }

  // The application served from its folder: the loader root and an application root.
  void UseFolder() {
    vyr::package::VYRDefineProtocol(Win("app"), "loader", true);
    HostAddApplicationRoot(Win("app"));
  }
  // The application folder packed into a package, mounted into the VFS and used as loader root.
  void UsePackage() {
    using namespace vyr::package;
    PackageHandle p = VYRPackageCreate(PKG_COMPRESSED | PKG_TAGGED, Win("app.pkg"), PKG_MODE_MULTI, "");
    ASSERT_TRUE(p);
    ASSERT_TRUE(VYRPackageAddFolder(p.get(), "", Win("app"), "*", 1));
    ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 1));
    std::filesystem::rename(root_ / "app", root_ / "app.moved");  // only the package remains
    VYRCCBuildVFSRoot(0x4D2);
    PackageHandle opened = VYRPackageOpen(Win("app.pkg"), "", nullptr, 0);
    ASSERT_TRUE(opened);
    ASSERT_EQ(VYRPackageMountVFS(opened, nullptr, 0), 1);
    VYRDefineProtocol(VfsRoot(), "loader", true);
  }

  std::filesystem::path root_;
};

}  // namespace vyr::host::testing
