// Network shares: names that are no share or no drive letter are refused before anything runs;
// the desktop's own `gio` answers where its file system is missing; and a stand-in `gio` that
// records what it was given shows the address, the password on its input only, and the drive
// letter mapped onto the folder where the share shows.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

#include "platform/network_share.h"
#include "platform/path.h"

namespace {

using platform::ConnectNetworkShare;

std::string ReadText(const std::string& path) {
  std::ifstream in(path);
  std::stringstream text;
  text << in.rdbuf();
  return text.str();
}

// Sets an environment variable for one scope.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = getenv(name)) saved_ = old, had_ = true;
    setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() { had_ ? setenv(name_, saved_.c_str(), 1) : unsetenv(name_); }

 private:
  const char* name_;
  std::string saved_;
  bool had_ = false;
};

TEST(NetworkShare, NamesThatAreNoShareOrDriveAreRefusedFirst) {
  struct Case {
    const char *local, *remote, *user;
    DWORD expected;
  } cases[] = {
      {"", "server\\share", "", platform::ERROR_BAD_NET_NAME},
      {"", "\\\\server", "", platform::ERROR_BAD_NET_NAME},
      {"", "\\\\ser ver\\share", "", platform::ERROR_BAD_NET_NAME},
      {"", "\\\\server\\share;rm", "", platform::ERROR_BAD_NET_NAME},
      {"", "\\\\evil@host\\share", "", platform::ERROR_BAD_NET_NAME},
      {"", "\\\\server\\..", "", platform::ERROR_BAD_NET_NAME},
      {"", "\\\\server\\share", "a@b", platform::ERROR_BAD_NET_NAME},
      {"ZZ", "\\\\server\\share", "", platform::ERROR_BAD_DEVICE},
      {"1:", "\\\\server\\share", "", platform::ERROR_BAD_DEVICE},
      {"C:", "\\\\server\\share", "", platform::ERROR_ALREADY_ASSIGNED},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ConnectNetworkShare(c.local, c.remote, c.user, "secret"), c.expected) << c.remote << " " << c.local;
  }
}

TEST(NetworkShare, WithoutTheDesktopFileSystemTheNetworkIsNotThere) {
  // This machine's gio has no file system daemon behind it (or no server on loopback).
  char pattern[] = "/tmp/vyrcc-share-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  ScopedEnv runtime("XDG_RUNTIME_DIR", pattern);
  const DWORD code = ConnectNetworkShare("", "\\\\127.0.0.1\\share", "user", "secret");
  EXPECT_TRUE(code == platform::ERROR_NO_NETWORK || code == platform::ERROR_BAD_NET_NAME) << code;
  std::filesystem::remove_all(pattern);
}

TEST(NetworkShare, TheToolGetsTheAddressAndThePasswordOnItsInputOnly) {
  char pattern[] = "/tmp/vyrcc-share-XXXXXX";
  ASSERT_NE(mkdtemp(pattern), nullptr);
  const std::string dir = pattern;
  std::filesystem::create_directories(dir + "/bin");
  // The stand-in mounts by making the folder the desktop's file system would show.
  std::ofstream(dir + "/bin/gio") << "#!/bin/sh\n"
                                     "printf '%s\\n' \"$@\" > \"" << dir << "/args\"\n"
                                     "cat > \"" << dir << "/input\"\n"
                                     "mkdir -p \"$XDG_RUNTIME_DIR/gvfs/smb-share:server=files.local,share=docs\"\n";
  std::filesystem::permissions(dir + "/bin/gio", std::filesystem::perms::owner_all);
  ScopedEnv path("PATH", dir + "/bin:" + std::string(getenv("PATH") ? getenv("PATH") : ""));
  ScopedEnv runtime("XDG_RUNTIME_DIR", dir + "/run");
  const std::string saved = platform::DriveRoot('Q');
  platform::SetDriveRoot('Q', dir + "/no-such-folder");

  EXPECT_EQ(ConnectNetworkShare("q:", "\\\\Files.Local\\Docs", "OFFICE\\anna", "pa ss"), 0u);
  EXPECT_EQ(ReadText(dir + "/args"), "mount\nsmb://OFFICE;anna@Files.Local/Docs\n");
  EXPECT_EQ(ReadText(dir + "/input"), "pa ss\n");
  EXPECT_EQ(platform::DriveRoot('Q'), dir + "/run/gvfs/smb-share:server=files.local,share=docs");

  // Without an account: anonymous, nothing on the input, no letter.
  EXPECT_EQ(ConnectNetworkShare("", "\\\\files.local\\docs", "", "ignored"), 0u);
  EXPECT_EQ(ReadText(dir + "/args"), "mount\n--anonymous\nsmb://files.local/docs\n");
  EXPECT_EQ(ReadText(dir + "/input"), "");
  platform::SetDriveRoot('Q', saved);
  std::filesystem::remove_all(dir);
}

}  // namespace
