// The package side of start-up as the container runs it: an executable with the sample
// application's package (built by vyrpack) beside it, or a page without definitions.
#include <gtest/gtest.h>

#include <filesystem>

#include "core/runtime/files.h"

#include "package/loader.h"
#include "package/package.h"
#include "package/signature.h"
#include "package/startup.h"
#include "package/vfs.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::LogCapture;
using test::TempDir;

// Runs package start-up in-process against a temporary folder laid out like an installation, and
// checks what it leaves behind. Each test puts a package, page or definition file on disk, then
// calls Start, which loads the definitions and runs the package start-up step, returning 1 on
// success and 0 on a fatal error. Fatal errors reach a hook that stores text and code in the
// fixture instead of showing a box. The loader, protocol and signature state is process-wide, so
// it is reset before and after each test.
class StartupTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Reset();
    std::filesystem::create_directories(dir.hostPath("bin"));
    // A real executable with no package of its own, so each test decides what start-up finds
    // beside it.
    std::filesystem::copy_file("/bin/true", dir.hostPath("bin/vyrcc"));
    LoaderHooks hooks;
    hooks.fatalError = [this](const char* d, uint32_t c, const char*) {
      box = d;
      code = c;
      return 0;
    };
    VYRSetLoaderHooks(hooks);
  }
  void TearDown() override { Reset(); }
  void Reset() { test::ResetLoaderState(); }
  int Start(const std::string& args) {
    PackageStartupInput in;
    in.exeHostPath = dir.hostPath("bin/vyrcc");
    in.argumentText = args;
    // Shows up in hexadecimal in the virtual root, hence the "PID.2A" in the expected paths.
    in.processId = 0x2A;
    // Must run first: only this call gets the executable path and arguments, and the start-up step
    // below works from what it stored.
    VYRCCLoadStartupDefinitions(in);
    return VYRCCPackageStartup(false, false);
  }
  TempDir dir;
  std::string box;
  uint32_t code = 0;
};

#ifdef VYR_SAMPLE_PACKAGE_IN_BUILD
TEST_F(StartupTest, ExecutableBesideTheSamplePackageMountsItAndLogsItsLoader) {
  // The package shares the executable's base name and folder, which is how it is found with empty
  // arguments.
  std::filesystem::copy_file(VYR_IN_BUILD(VYR_SAMPLE_PACKAGE_IN_BUILD), dir.hostPath("bin/vyrcc.pkg"));
  LogCapture log;
  ASSERT_EQ(Start(""), 1) << log.All();
  EXPECT_TRUE(log.Contains("VYRCCAdjustLoader: Adjusted to \"C:\\VYRCVFS\\PID.2A\\Loader.html\"")) << log.All();
  const LoaderState& s = VYRLoaderState();
  EXPECT_EQ(s.name, "Sample Phone");
  EXPECT_EQ(s.applicationId, "sampleapp");
  EXPECT_TRUE(IsVirtualFile("C:\\VYRCVFS\\PID.2A\\img\\logo.png"));
  std::string root;
  ASSERT_TRUE(VYRLookupProtocol("vyrcc", &root, nullptr));
  // "vyrcc" maps to the real folder of the executable, while "skins" maps into the mounted package
  // and so carries the "vyr:" prefix.
  EXPECT_EQ(root, dir.win("bin"));
  ASSERT_TRUE(VYRLookupProtocol("skins", &root, nullptr));
  EXPECT_EQ(root, "vyr:C:\\VYRCVFS\\PID.2A\\skins");
}

TEST_F(StartupTest, PackageOnTheCommandLine) {
  // Stored outside bin under another name, so only the argument can lead to it.
  std::filesystem::copy_file(VYR_IN_BUILD(VYR_SAMPLE_PACKAGE_IN_BUILD), dir.hostPath("app.pkg"));
  LogCapture log;
  ASSERT_EQ(Start(dir.hostPath("app.pkg")), 1) << log.All();
  EXPECT_TRUE(log.Contains("Adjusted to \"C:\\VYRCVFS\\PID.2A\\Loader.html\""));
}
#endif

TEST_F(StartupTest, MissingDefinitionFileGivesTheBoxText) {
  dir.Write("bin/start.html", "<html/>");
  EXPECT_EQ(Start("start.html"), 0);
  EXPECT_EQ(code, 0x80000019u);
  EXPECT_EQ(box, "Arquivo de definições do Loader (.DEF) não encontrado!");
}

TEST_F(StartupTest, StartupFileSuppliesArgumentsAndPassword) {
  dir.Write("bin/vyrcc.def", "arguments: other.vyr\r\npackage\r\n\tpassword: pw\r\n");
  dir.Write("bin/other.vyr", "x();");
  // "ignored.html" is never created; success depends on the arguments from vyrcc.def replacing the
  // ones passed here.
  ASSERT_EQ(Start("ignored.html"), 1);
  EXPECT_EQ(VYRLoaderState().loaderPath, dir.win("bin\\other.vyr"));
  EXPECT_EQ(VYRGetPackagePassword(false), "pw");
}

// Start-up makes the package's resolver the one that script arguments and the lower layers
// use, so a "name:" root written in a script reaches the folder it names.
TEST_F(StartupTest, StartupRegistersThePathResolverOfTheLowerLayers) {
  // With no resolver the call returns 0 and leaves the path alone, so the later success can only
  // come from Start.
  VYRSetPathResolver(nullptr);
  std::string path = "vyrcc:\\page.html";
  EXPECT_EQ(VYRResolveRegisteredPath(&path, nullptr), 0);
  EXPECT_EQ(path, "vyrcc:\\page.html");
  dir.Write("bin/x.vyr", "x();");
  ASSERT_EQ(Start("x.vyr"), 1);
  EXPECT_EQ(VYRResolveRegisteredPath(&path, nullptr), 1);
  EXPECT_EQ(path, dir.win("bin\\page.html"));
}

// The expansion limit of packages is a setting of the start-up file (MiB and a ratio);
// values that are no positive number leave the default alone.
TEST_F(StartupTest, StartupFileSetsThePackageExpansionLimit) {
  const PackageExpansionLimits defaults;
  struct Case {
    const char* settings;
    uint64_t maxTotalBytes;
    uint32_t maxRatio;
  } cases[] = {
      {"\tmax expansion: 512\r\n\tmax expansion ratio: 40\r\n", 512ull << 20, 40},
      {"\tmax expansion: 0\r\n\tmax expansion ratio: -3\r\n", defaults.maxTotalBytes, defaults.maxRatio},
      {"\tmax expansion: lots\r\n\tmax expansion ratio: 12x\r\n", defaults.maxTotalBytes, defaults.maxRatio},
      {"\tmax expansion: 99999999999999\r\n", defaults.maxTotalBytes, defaults.maxRatio},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.settings);
    // Limits outlast a start, so without this the 512 MiB of the first case would still be set
    // when the rejected values are checked.
    VYRPackageSetExpansionLimits(defaults);
    dir.Write("bin/vyrcc.def", std::string("package\r\n") + c.settings);
    dir.Write("bin/x.vyr", "x();");
    ASSERT_EQ(Start("x.vyr"), 1);
    // 512 MiB becomes 536,870,912 bytes; 99999999999999 MiB would not fit 64 bits and leaves the
    // default.
    EXPECT_EQ(VYRPackageExpansionLimits().maxTotalBytes, c.maxTotalBytes);
    EXPECT_EQ(VYRPackageExpansionLimits().maxRatio, c.maxRatio);
  }
  VYRPackageSetExpansionLimits(defaults);
}

TEST_F(StartupTest, FailedSignatureCheckIsFatal) {
  SignatureRecord bad;
  bad.info.loader = "\xC7";
  // Retries, if any, then cost the test no time.
  VYRCCSetRetryPause([](unsigned) {});
  // Signs the copied executable before Start, so the check meets the bad record during start-up.
  ASSERT_TRUE(VYRCCSign(dir.win("bin\\vyrcc"), &bad, nullptr, 0, 0));
  EXPECT_EQ(Start(""), 0);
  EXPECT_EQ(code, 0x80000012u);
}

}  // namespace
}  // namespace vyr::package
