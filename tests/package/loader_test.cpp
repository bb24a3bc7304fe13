// Loader selection at start-up: a package beside the executable or named on the command
// line is mounted and its loader chosen; missing definition files, failed mounts and the
// loader policy end with their fatal codes; start scripts become generated pages.
#include <gtest/gtest.h>

#include "package/defs.h"
#include "package/extract.h"
#include "package/loader.h"
#include "package/package.h"
#include "package/signature.h"
#include "package/vfs.h"
#include "test_util.h"

namespace vyr::package {
namespace {

using test::LogCapture;
using test::TempDir;

// Holds what the fatal error hook received. A code of 0 means that the hook was not called since
// the last clearing.
struct Fatal {
  std::string description;
  uint32_t code = 0;
  std::string url;
};

class LoaderTest : public ::testing::Test {
 protected:
  // Also called directly, after Reset, by tests that need a second start within one body, so it
  // must set up everything a start depends on. It does not clear fatal or the window fields.
  void SetUp() override {
    Reset();
    LoaderState& s = VYRLoaderState();
    s.exePath = dir.win("app\\vyrcc");
    s.exeFolder = dir.win("app");
    s.exeBaseName = "vyrcc";
    // 0x1F4 is 500. The id shows up in hex in the mount root, PID.1F4, and in decimal in the
    // instance folder, appid.500.ic, so both expectations change with it.
    s.processId = 0x1F4;
    VYRCCBuildVFSRoot(0x1F4);
    LoaderHooks hooks;
    // Records the error instead of ending the process. The -1 is also what the tests expect from a
    // start that failed.
    hooks.fatalError = [this](const char* d, uint32_t c, const char* u) {
      fatal = Fatal{d, c, u};
      return -1;
    };
    // No window is opened; the arguments are kept for comparison, and true reports success.
    hooks.createLoaderWindow = [this](const std::string& name, const std::string&, const std::string& address,
                                      uint32_t flags) {
      windowName = name;
      windowAddress = address;
      windowFlags = flags;
      return true;
    };
    VYRSetLoaderHooks(hooks);
    // The literal is split because E is a hex digit and would otherwise be read as part of the
    // \x7F escape.
    dir.Write("app/vyrcc", "\x7F" "ELF");
  }
  // The loader state is global and outlives the fixture, so it is cleared again to keep the next
  // test from inheriting it.
  void TearDown() override { Reset(); }
  void Reset() { test::ResetLoaderState(); }
  // The sample application as a real package made by our writer from a folder.
  void WriteAppPackage(const std::string& rel, uint32_t flags = PKG_TAGGED | PKG_COMPRESSED,
                       const char* custom = "sample.app") {
    dir.Write("src/Loader.html", "<html><VYR:Initialize /></html>");
    // The id is written in hex and must come back as 16. The VYRCC line is there to be refused,
    // since a definition file may not redefine a system protocol.
    dir.Write("src/Loader.def",
              "application\r\n\tname: Sample Phone\r\n\tversion: 1.2.3.4\r\n\tid: 0x10\r\n"
              "protocols\r\n\timg: C:\\images\r\n\tVYRCC: C:\\elsewhere\r\n");
    dir.Write("src/Loader.dvc", "@define #main as public\r\n\tcolor: red\r\n");
    PackageHandle p = VYRPackageCreate(flags, dir.win(rel), PKG_MODE_MULTI, "");
    p->customText = custom;
    // The empty prefix puts the files at the package root, which is why the mounted loader is
    // found directly under PID.1F4.
    ASSERT_TRUE(VYRPackageAddFolder(p.get(), "", dir.win("src"), "*", 1));
    ASSERT_TRUE(VYRPackageClose(p.get(), nullptr, 1));
  }
  TempDir dir;
  // Tests that go through two starts must reset this themselves, or a code from the first would
  // still be seen after the second.
  Fatal fatal;
  std::string windowName, windowAddress;
  uint32_t windowFlags = 0;
};

TEST_F(LoaderTest, PackageBesideTheExecutableIsMountedAndItsLoaderChosen) {
  WriteAppPackage("app\\vyrcc.pkg");
  LogCapture log;
  ASSERT_EQ(VYRCCAdjustLoader(), 1) << log.All();
  const LoaderState& s = VYRLoaderState();
  EXPECT_EQ(s.loaderPath, "C:\\VYRCVFS\\PID.1F4\\Loader.html");
  EXPECT_TRUE(log.Contains("VYRCCAdjustLoader: Adjusted to \"C:\\VYRCVFS\\PID.1F4\\Loader.html\""));
  // Both definition paths are the loader path with another extension, so the three files have to
  // share a folder and a base name.
  EXPECT_EQ(s.loaderDefsPath, "C:\\VYRCVFS\\PID.1F4\\Loader.def");
  EXPECT_EQ(s.compiledDefsPath, "C:\\VYRCVFS\\PID.1F4\\Loader.dvc");
  EXPECT_TRUE(s.haveLoaderDefs);
  EXPECT_EQ(s.name, "Sample Phone");
  EXPECT_EQ(s.version, "1.2.3.4");
  EXPECT_EQ(s.id, 16u);
  EXPECT_EQ(s.applicationId, "sample.app");
  EXPECT_EQ(s.instanceRoot, dir.win("app\\appid.500.ic"));
  std::string root;
  ASSERT_TRUE(VYRLookupProtocol("loader", &root, nullptr));
  EXPECT_EQ(root, "C:\\VYRCVFS\\PID.1F4");
  ASSERT_TRUE(VYRLookupProtocol("img", &root, nullptr));
  EXPECT_EQ(root, "C:\\images");
  EXPECT_FALSE(VYRLookupProtocol("VYRCC", nullptr, nullptr));
  EXPECT_TRUE(log.Contains(">Definition of Protocol \"VYRCC\" to \"C:\\elsewhere\" ignored because \"VYRCC\" is a "
                           "system protocol and cannot be redefined."));
  // The loader window opens on the mounted page with the loader flags, and the Drova file loads.
  ASSERT_EQ(VYRCCOpenLoader(), 0);
  EXPECT_EQ(windowName, "#vyrcc.loader");
  EXPECT_EQ(windowAddress, s.loaderPath);
  EXPECT_EQ(windowFlags, kLoaderWindowFlags);
}

// The single-instance check needs an id before the start goes on. The package's custom text comes
// first, and with no text the id is formed from the definitions, where 0x10 lands in the third
// group as 0010.
TEST_F(LoaderTest, RunningCopyIsFoundByThePackageIdOrElseByTheDefinitionsId) {
  struct Case {
    const char* custom;
    const char* checkedId;
  } cases[] = {{"sample.app", "sample.app"}, {"", ".VYR{0000.0000.0010.0000}"}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.custom);
    Reset();
    SetUp();
    WriteAppPackage("app\\vyrcc.pkg", PKG_TAGGED | PKG_COMPRESSED, c.custom);
    LoaderHooks hooks;
    std::vector<std::string> checked;
    hooks.singleInstance = [&](const std::string& id) {
      checked.push_back(id);
      return false;  // a running copy took the start
    };
    VYRSetLoaderHooks(hooks);
    // 2 tells the caller that a running copy has taken over, as distinct from 1 for a chosen
    // loader and -1 for a fatal error.
    EXPECT_EQ(VYRCCAdjustLoader(), 2);
    // Comparing the whole list also proves that the hook was asked exactly once.
    EXPECT_EQ(checked, std::vector<std::string>({c.checkedId}));
    std::filesystem::remove(dir.hostPath("app/vyrcc.pkg"));
  }
}

TEST_F(LoaderTest, PackageNamedOnTheCommandLine) {
  WriteAppPackage("elsewhere\\my.pkg");
  // The quoted path is taken off the front of the argument text once it is recognised as a
  // package, so only "--rest" is left for the application.
  VYRLoaderState().argumentText = "\"" + dir.win("elsewhere\\my.pkg") + "\" --rest";
  ASSERT_EQ(VYRCCAdjustLoader(), 1);
  EXPECT_EQ(VYRLoaderState().loaderPath, "C:\\VYRCVFS\\PID.1F4\\Loader.html");
  EXPECT_EQ(VYRLoaderState().argumentText, "--rest");
}

TEST_F(LoaderTest, MissingDefinitionFileIsFatalUnlessTheLoaderIsAVyrScript) {
  dir.Write("app/start.html", "<html/>");
  VYRLoaderState().argumentText = "start.html";
  EXPECT_EQ(VYRCCAdjustLoader(), -1);
  EXPECT_EQ(fatal.code, 0x80000019u);
  EXPECT_EQ(fatal.description, "Arquivo de definições do Loader (.DEF) não encontrado!");
  EXPECT_EQ(fatal.url, dir.win("app\\start.html"));

  // The second half is a new start with a script and no definition file, which has to succeed on
  // defaults: the name is the executable's base name and the id is all zeros.
  Reset();
  SetUp();
  fatal = Fatal();
  dir.Write("app/start.vyr", "say();");
  VYRLoaderState().argumentText = "start.vyr";
  EXPECT_EQ(VYRCCAdjustLoader(), 1);
  EXPECT_EQ(fatal.code, 0u);
  EXPECT_EQ(VYRLoaderState().name, "vyrcc");
  EXPECT_EQ(VYRLoaderState().version, "0.0.0000.0000 en-US (DEBUG)");
  EXPECT_EQ(VYRLoaderState().applicationId, ".VYR{0000.0000.0000.0000}");
}

TEST_F(LoaderTest, RelativeLoaderIsTakenFromTheExecutableFolder) {
  // Long enough that the name lives on the heap: the choice must not read the replaced text.
  dir.Write("app/pages/a-rather-long-loader-name.html", "<html/>");
  dir.Write("app/pages/a-rather-long-loader-name.def", "application\r\n\tname: Long\r\n");
  VYRLoaderState().argumentText = "pages\\a-rather-long-loader-name.html";
  ASSERT_EQ(VYRCCAdjustLoader(), 1);
  EXPECT_EQ(VYRLoaderState().loaderPath, dir.win("app\\pages\\a-rather-long-loader-name.html"));
  EXPECT_TRUE(VYRLoaderState().haveLoaderDefs);
  // "Long" can only come from the definition file, as the fallback name would be "vyrcc".
  EXPECT_EQ(VYRLoaderState().name, "Long");
}

TEST_F(LoaderTest, FailedMountIsFatal) {
  WriteAppPackage("app\\vyrcc.pkg");
  VYRSetPackagePassword("configured");  // only enciphered packages may be mounted now
  // The package itself is sound, since the same one mounts in the first test. What makes it fail
  // here is the password configured after it was written.
  EXPECT_EQ(VYRCCAdjustLoader(), -1);
  EXPECT_EQ(fatal.code, 0x80000016u);
}

TEST_F(LoaderTest, LoaderPolicyUnderAConfiguredPassword) {
  WriteAppPackage("plain.pkg");
  WriteAppPackage("sealed.pkg", PKG_TAGGED | PKG_COMPRESSED | PKG_ENCRYPTED);
  VYRSetPackagePassword("configured");
  // The path is set directly, without VYRCCAdjustLoader, so only the check made on opening is
  // tested. The two packages hold the same files and differ in the encryption flag.
  VYRLoaderState().loaderPath = dir.win("plain.pkg");
  EXPECT_EQ(VYRCCOpenLoader(), -1);
  EXPECT_EQ(fatal.code, 0x80000001u);
  EXPECT_EQ(fatal.url, dir.win("plain.pkg"));
  fatal = Fatal();
  VYRLoaderState().loaderPath = dir.win("sealed.pkg");
  EXPECT_EQ(VYRCCOpenLoader(), 0);
  EXPECT_EQ(fatal.code, 0u);
}

TEST_F(LoaderTest, RemoteLoaderGetsNoNativeNamespace) {
  VYRLoaderState().argumentText = "http://127.0.0.1:9/loader.vyr";
  ASSERT_EQ(VYRCCAdjustLoader(), 1);
  ASSERT_EQ(VYRCCOpenLoader(), 0);
  EXPECT_EQ(windowAddress, "http://127.0.0.1:9/loader.vyr");
  EXPECT_EQ(windowFlags & WB_ALLOWSVYR, 0u);
  // The whole value is compared so that losing the native namespace is the only difference from a
  // local loader.
  EXPECT_EQ(windowFlags, kLoaderWindowFlags & ~WB_ALLOWSVYR);
}

TEST_F(LoaderTest, StartScriptBecomesAGeneratedPage) {
  // Set by hand because VYRCCAdjustLoader, which fills it in during a normal start, does not run
  // here.
  VYRLoaderState().instanceRoot = dir.win("app\\appid.500.ic");
  // The script begins with a UTF-8 byte order mark. It must not reach the page, where the text
  // expected below has run() directly after the line break.
  dir.Write("app/go.js", "\xEF\xBB\xBFrun();");
  std::string url = VYRPrepareStartURL(dir.win("app\\go.js").c_str(), 0, WB_VYRLOADERWINDOW);
  ASSERT_EQ(url.substr(0, 4), "vyr:");
  std::string page;
  ASSERT_TRUE(ReadWholeFileText(url, &page));
  EXPECT_NE(page.find("<body onload=\"window.external.VYRCCExit( 0 );\">"), std::string::npos);
  EXPECT_NE(page.find("defer=\"false\">\r\n\nVYRLOADER: {\r\nrun();\r\n}\r\n</script>\r\n</body></html>"),
            std::string::npos);
  // A page that is not a script keeps its path and gains the "vyr:" prefix only for the loader
  // window, while a script that cannot be found gives an empty string.
  EXPECT_EQ(VYRPrepareStartURL("C:\\x\\page.html", 0, 0), "C:\\x\\page.html");
  EXPECT_EQ(VYRPrepareStartURL("C:\\x\\page.html", 0, WB_VYRLOADERWINDOW), "vyr:C:\\x\\page.html");
  EXPECT_EQ(VYRPrepareStartURL("C:\\missing.js", 0, 0), "");
}

TEST_F(LoaderTest, StartupSettings) {
  DefsHandle d = DefsCreate();
  // The text covers the value rules: outer spaces and quotes are dropped, YES counts as true, and
  // a relative core script is resolved against the executable folder. Ignoring log errors is left
  // out and must stay false.
  ASSERT_TRUE(DefsLoadText("arguments:  app.pkg  \r\nlog\r\n\tname: \"my.log\"\r\n\tenable: YES\r\n"
                           "vyrcc\r\n\tcore script: \"core\\x.js\"\r\npackage\r\n\tpassword: pw\r\n",
                           "C:\\s.def", *d, false));
  VYRCCReadStartupSettings(d);
  VYRCCReadPackageSettings(d);
  const LoaderState& s = VYRLoaderState();
  EXPECT_EQ(s.argumentText, "app.pkg");
  EXPECT_EQ(s.logName, "my.log");
  EXPECT_TRUE(s.logEnable);
  EXPECT_FALSE(s.logIgnoreErrors);
  EXPECT_EQ(s.coreScript, dir.win("app\\core\\x.js"));
  EXPECT_EQ(VYRGetPackagePassword(false), "pw");
}


TEST(LoaderFlags, OnlyLoadersFromDiskOrPackageGetTheApplicationsRights) {
  const std::pair<const char*, bool> kCases[] = {
      {"C:\\app\\Loader.html", true},
      {"vyr:C:\\VYRCVFS\\PID.4D2\\Loader.html", true},
      {"\\\\server\\share\\Loader.html", true},
      {"file:///C:/app/Loader.html", true},
      {"\\app\\Loader.html", true},
      {"http://example.com/Loader.html", false},
      {"http:/example.com/Loader.html", false},
      {"HTTP:///example.com/Loader.html", false},
      {"vyr:https://example.com/Loader.html", false},
      {"view-source:http://example.com/", false},
      {"ftp://example.com/Loader.html", false},
  };
  for (const auto& [address, local] : kCases) {
    EXPECT_EQ((VYRLoaderWindowFlags(address) & WB_ALLOWSVYR) != 0, local) << address;
    // Setting the bit on both sides removes it from the comparison, which proves that no other
    // flag depends on the address.
    EXPECT_EQ(VYRLoaderWindowFlags(address) | WB_ALLOWSVYR, kLoaderWindowFlags | WB_ALLOWSVYR) << address;
  }
}

}  // namespace
}  // namespace vyr::package
