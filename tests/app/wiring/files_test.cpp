// What the wiring joins outside start-up: the runtime's file routines read files of a mounted
// package and ask a web server whether a web address names a file, programs are started from an argument vector with no shell in between, and Drova
// classes carry skin objects.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <thread>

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

// FileExists of a web address asks its server: a file it serves (200) exists, one it does not
// (404) and a server that is not there do not. The server is the test's own, on loopback.
TEST(WebFiles, FileExistsAsksTheServerOfAWebAddress) {
  VYRInstallContainerWiring();
  const int listener = socket(AF_INET, SOCK_STREAM, 0);
  ASSERT_GE(listener, 0);
  sockaddr_in at{};
  at.sin_family = AF_INET;
  at.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&at), sizeof at), 0);
  ASSERT_EQ(listen(listener, 4), 0);
  socklen_t length = sizeof at;
  getsockname(listener, reinterpret_cast<sockaddr*>(&at), &length);
  const std::string base = "http://127.0.0.1:" + std::to_string(ntohs(at.sin_port));
  // Answers two requests: 200 for /page.htm, 404 for anything else.
  std::thread server([listener] {
    for (int i = 0; i < 2; ++i) {
      const int c = accept(listener, nullptr, nullptr);
      if (c < 0) return;
      std::string request;
      char buf[1024];
      ssize_t n;
      while (request.find("\r\n\r\n") == std::string::npos && (n = read(c, buf, sizeof buf)) > 0) request.append(buf, static_cast<size_t>(n));
      const std::string reply = request.rfind("GET /page.htm ", 0) == 0
                                    ? "HTTP/1.0 200 OK\r\nContent-Length: 2\r\n\r\nok"
                                    : "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\n\r\n";
      (void)!write(c, reply.data(), reply.size());
      close(c);
    }
  });
  EXPECT_EQ(FileExists((base + "/page.htm").c_str()), 1);
  EXPECT_EQ(FileExists((base + "/missing.htm").c_str()), 0);
  server.join();
  close(listener);
  // Nobody listens there any more.
  EXPECT_EQ(FileExists((base + "/page.htm").c_str()), 0);
}
