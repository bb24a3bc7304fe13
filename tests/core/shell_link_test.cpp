// Shell links: a record saved by CreateShellLink reads back field for field; links built here
// byte by byte from the file layout (ANSI and Unicode string data, local and network targets)
// are read; damaged files are refused with a log line and leave the record alone; a link on
// the user's desktop or in the start menu gets a desktop entry beside it.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/runtime/logging.h"
#include "core/system_integration.h"
#include "platform/shell_link.h"
#include "tests/core/test_support.h"
#include "tests/support/run_tool.h"

namespace {

std::vector<std::string> g_log;
void CollectLog(const char* text) { g_log.emplace_back(text); }

class ShellLinkTest : public ::testing::Test {
 protected:
  void SetUp() override {
    g_log.clear();
    VYRSetLogSink(CollectLog);
  }
  void TearDown() override { VYRCCInstallLogSink(); }  // the container's own log again
  void WriteBytes(const std::string& name, const std::vector<uint8_t>& bytes) {
    std::ofstream(dir_.File(name), std::ios::binary).write(reinterpret_cast<const char*>(bytes.data()), bytes.size());
  }
  ScratchFolder dir_;
};

// Little-endian field writers for the hand-built links, kept apart from the product's writer.
struct Bytes {
  std::vector<uint8_t> b;
  Bytes& u8(uint8_t v) { b.push_back(v); return *this; }
  Bytes& u16(uint16_t v) { return u8(v & 0xFF).u8(v >> 8); }
  Bytes& u32(uint32_t v) { return u16(v & 0xFFFF).u16(v >> 16); }
  Bytes& ansiz(const char* s) { while (*s) u8(static_cast<uint8_t>(*s++)); return u8(0); }
  Bytes& widez(const char16_t* s) { while (*s) u16(*s++); return u16(0); }
  Bytes& counted(const char* s) { u16(static_cast<uint16_t>(std::strlen(s))); while (*s) u8(static_cast<uint8_t>(*s++)); return *this; }
  Bytes& countedWide(const char16_t* s) {
    size_t n = std::char_traits<char16_t>::length(s);
    u16(static_cast<uint16_t>(n));
    while (*s) u16(*s++);
    return *this;
  }
  Bytes& append(const std::vector<uint8_t>& o) { b.insert(b.end(), o.begin(), o.end()); return *this; }
};

// The 76-byte header: size 0x4C, the link class id {00021401-0000-0000-C000-000000000046}.
Bytes Header(uint32_t flags, int32_t iconIndex, uint32_t showCommand, uint16_t hotKey) {
  Bytes h;
  h.u32(0x4C).u32(0x00021401).u16(0).u16(0);
  for (uint8_t v : {0xC0, 0, 0, 0, 0, 0, 0, 0x46}) h.u8(v);
  h.u32(flags).u32(0x20);                               // archive attribute
  for (int i = 0; i < 3; i++) h.u32(0x89ABCDEF).u32(0x01D00000);  // times
  h.u32(12345).u32(static_cast<uint32_t>(iconIndex)).u32(showCommand).u16(hotKey).u16(0).u32(0).u32(0);
  return h;
}

// Link information with a volume and an ANSI local base path; the header has no Unicode offsets.
std::vector<uint8_t> LocalLinkInfo(const char* basePath, const char* suffix) {
  Bytes volume;
  volume.u32(0).u32(3).u32(0x1234ABCD).u32(0x10).ansiz("DATA");
  volume.b[0] = static_cast<uint8_t>(volume.b.size());
  uint32_t volumeAt = 0x1C;
  uint32_t baseAt = volumeAt + static_cast<uint32_t>(volume.b.size());
  uint32_t suffixAt = baseAt + static_cast<uint32_t>(std::strlen(basePath)) + 1;
  uint32_t total = suffixAt + static_cast<uint32_t>(std::strlen(suffix)) + 1;
  Bytes info;
  info.u32(total).u32(0x1C).u32(1).u32(volumeAt).u32(baseAt).u32(0).u32(suffixAt);
  info.append(volume.b).ansiz(basePath).ansiz(suffix);
  return info.b;
}

// Link information for a share, with a 0x24 header and a Unicode path suffix.
std::vector<uint8_t> NetworkLinkInfo(const char* netName, const char16_t* suffix) {
  Bytes net;
  net.u32(0).u32(0).u32(0x14).u32(0).u32(0).ansiz(netName);
  net.b[0] = static_cast<uint8_t>(net.b.size());
  uint32_t netAt = 0x24;
  uint32_t ansiSuffixAt = netAt + static_cast<uint32_t>(net.b.size());
  uint32_t wideSuffixAt = ansiSuffixAt + 1;
  uint32_t total = wideSuffixAt + 2 * static_cast<uint32_t>(std::char_traits<char16_t>::length(suffix) + 1);
  Bytes info;
  info.u32(total).u32(0x24).u32(2).u32(0).u32(0).u32(netAt).u32(ansiSuffixAt).u32(0).u32(wideSuffixAt);
  info.append(net.b).ansiz("").widez(suffix);
  return info.b;
}

ShellLinkInfo Filled(const char* target, const char* description, const char* arguments, const char* icon,
                     const char* folder, int32_t iconIndex, int32_t show, DWORD hotKey) {
  ShellLinkInfo info{};
  std::strcpy(info.targetPath, target);
  std::strcpy(info.description, description);
  std::strcpy(info.arguments, arguments);
  std::strcpy(info.iconLocation, icon);
  std::strcpy(info.workingDirectory, folder);
  info.iconIndex = iconIndex;
  info.showCommand = show;
  info.hotKey = hotKey;
  return info;
}

}  // namespace

TEST_F(ShellLinkTest, SavedRecordReadsBackFieldForField) {
  std::string longArgs(512, 'a');
  struct Case {
    ShellLinkInfo info;
    int32_t showReadBack;  // a link with no show command opens normally (1)
  } cases[] = {
      {Filled("C:\\Program Files\\App\\app.exe", "My app \xe9t\xe9", "-x \"a b\" 100%", "C:\\icons\\app.ico",
              "C:\\Program Files\\App", -3, 3, 0x0641), 3},
      // Arguments but no icon location keep their arguments.
      {Filled("C:\\tools\\run.exe", "", "--only-args", "", "", 0, 0, 0), 1},
      {Filled("\\\\server\\share\\folder\\tool.exe", "On a share", "", "", "", 7, 7, 0x0270), 7},
      {Filled("C:\\x.exe", "", longArgs.c_str(), "", "", 0, 1, 0), 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.targetPath);
    std::string link = dir_.WinFile("app.lnk");
    ASSERT_EQ(CreateShellLink(&c.info, link.c_str()), 1);
    ShellLinkInfo back;
    std::memset(&back, 0x5A, sizeof back);
    ASSERT_EQ(ReadShellLink(&back, link.c_str()), 1);
    EXPECT_STREQ(back.targetPath, c.info.targetPath);
    EXPECT_STREQ(back.description, c.info.description);
    EXPECT_STREQ(back.arguments, c.info.arguments);
    EXPECT_STREQ(back.iconLocation, c.info.iconLocation);
    EXPECT_STREQ(back.workingDirectory, c.info.workingDirectory);
    EXPECT_EQ(back.iconIndex, c.info.iconIndex);
    EXPECT_EQ(back.showCommand, c.showReadBack);
    EXPECT_EQ(back.hotKey, c.info.hotKey);
    EXPECT_EQ(back.arguments[515], 0) << "the record is zeroed before it is filled";
  }
}

TEST_F(ShellLinkTest, SavedLinkHasTheFileLayout) {
  ShellLinkInfo info = Filled("C:\\a\\b.exe", "D", "", "", "", 0, 0, 0x0241);
  ASSERT_EQ(CreateShellLink(&info, dir_.WinFile("x.lnk").c_str()), 1);
  std::string bytes = ReadFile(dir_.File("x.lnk"));
  ASSERT_GE(bytes.size(), 76u);
  Bytes header = Header(0, 0, 0, 0);
  EXPECT_EQ(bytes.substr(0, 20), std::string(header.b.begin(), header.b.begin() + 20));
  auto at32 = [&](size_t i) {
    return static_cast<uint32_t>(static_cast<uint8_t>(bytes[i]) | static_cast<uint8_t>(bytes[i + 1]) << 8 |
                                 static_cast<uint8_t>(bytes[i + 2]) << 16 | static_cast<uint8_t>(bytes[i + 3]) << 24);
  };
  uint32_t flags = at32(20);
  EXPECT_EQ(flags & 0x80, 0x80u) << "Unicode string data";
  EXPECT_EQ(flags & 0x02, 0x02u) << "link information";
  EXPECT_EQ(flags & 0x04, 0x04u) << "description";
  EXPECT_EQ(flags & 0x40, 0u) << "no icon location";
  EXPECT_EQ(at32(60), 1u) << "shown normally";
  EXPECT_EQ(static_cast<uint8_t>(bytes[64]), 0x41);
  EXPECT_EQ(static_cast<uint8_t>(bytes[65]), 0x02);
  // The link information names the local base path in ANSI text.
  uint32_t infoSize = at32(76);
  uint32_t baseAt = at32(76 + 16);
  ASSERT_LT(baseAt, infoSize);
  EXPECT_STREQ(bytes.c_str() + 76 + baseAt, "C:\\a\\b.exe");
  EXPECT_EQ(at32(bytes.size() - 4), 0u) << "terminal block";
}

TEST_F(ShellLinkTest, HandBuiltLinksAreRead) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    const char* target;
    const char* description;
    const char* folder;
    const char* arguments;
    const char* icon;
    int32_t iconIndex;
    int32_t show;
    DWORD hotKey;
  };
  // ANSI string data after an item id list that the reader skips.
  Bytes ansi = Header(0x1 | 0x2 | 0x4 | 0x10 | 0x20 | 0x40, 2, 3, 0x0241);
  ansi.u16(6).u16(4).u16(0xBEEF).u16(0);  // item id list: one item of 4 bytes, then the terminator
  ansi.append(LocalLinkInfo("C:\\Tools\\", "App.exe"));
  ansi.counted("Caf\xe9 tool").counted("C:\\Tools").counted("/q \"x y\"").counted("C:\\Tools\\app.ico");
  ansi.u32(0);
  // Unicode string data, a share as target, a relative path, and an extra data block.
  Bytes wide = Header(0x2 | 0x4 | 0x8 | 0x20 | 0x80, -1, 7, 0);
  wide.append(NetworkLinkInfo("\\\\srv\\pub", u"bin\\r\u00e9.exe"));
  wide.countedWide(u"\u00c9t\u00e9").countedWide(u"..\\r.exe").countedWide(u"--all");
  wide.u32(12).u32(0xA0000009).u32(0).u32(0);  // an unknown block, then the terminal block
  // No link information: the target is found from the relative path beside the link.
  Bytes relative = Header(0x8 | 0x80, 0, 1, 0);
  relative.countedWide(u"..\\bin\\go.exe").u32(0);
  std::string folder = dir_.WinFile("");
  std::string parent = folder.substr(0, folder.find_last_of('\\', folder.size() - 2) + 1);
  std::string relativeTarget = parent + "bin\\go.exe";
  Case cases[] = {
      {"ansi.lnk", ansi.b, "C:\\Tools\\App.exe", "Caf\xe9 tool", "C:\\Tools", "/q \"x y\"", "C:\\Tools\\app.ico", 2, 3,
       0x0241},
      {"wide.lnk", wide.b, "\\\\srv\\pub\\bin\\r\xe9.exe", "\xc9t\xe9", "", "--all", "", -1, 7, 0},
      {"relative.lnk", relative.b, relativeTarget.c_str(), "", "", "", "", 0, 1, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteBytes(c.name, c.bytes);
    ShellLinkInfo info{};
    ASSERT_EQ(ReadShellLink(&info, dir_.WinFile(c.name).c_str()), 1);
    EXPECT_STREQ(info.targetPath, c.target);
    EXPECT_STREQ(info.description, c.description);
    EXPECT_STREQ(info.workingDirectory, c.folder);
    EXPECT_STREQ(info.arguments, c.arguments);
    EXPECT_STREQ(info.iconLocation, c.icon);
    EXPECT_EQ(info.iconIndex, c.iconIndex);
    EXPECT_EQ(info.showCommand, c.show);
    EXPECT_EQ(info.hotKey, c.hotKey);
  }
}

TEST_F(ShellLinkTest, DamagedFilesAreRefusedWithALogLine) {
  Bytes good = Header(0x2 | 0x4, 0, 1, 0);
  good.append(LocalLinkInfo("C:\\a.exe", "")).counted("desc").u32(0);
  auto with = [&](size_t at, uint8_t value) {
    std::vector<uint8_t> b = good.b;
    b[at] = value;
    return b;
  };
  size_t stringAt = good.b.size() - 4 - 6;  // the description's count
  Bytes noTarget = Header(0x4, 0, 1, 0);
  noTarget.counted("only a name").u32(0);
  struct Case {
    const char* what;
    std::vector<uint8_t> bytes;
  } cases[] = {
      {"short header", std::vector<uint8_t>(good.b.begin(), good.b.begin() + 40)},
      {"empty file", {}},
      {"wrong header size", with(0, 0x4D)},
      {"wrong class id", with(4, 0x02)},
      {"string length past the end", with(stringAt, 0xFF)},
      {"link information size past the end", with(77, 0x10)},
      {"local path offset past its block", with(76 + 16, 0xF0)},
      {"item id list past the end", [&] {
         std::vector<uint8_t> b = with(20, 0x2 | 0x4 | 0x1);
         b.insert(b.begin() + 76, {0xFF, 0x7F});
         return b;
       }()},
      {"no target", noTarget.b},
      {"not a link", std::vector<uint8_t>(200, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    WriteBytes("bad.lnk", c.bytes);
    g_log.clear();
    ShellLinkInfo info;
    std::memset(&info, 0x5A, sizeof info);
    EXPECT_EQ(ReadShellLink(&info, dir_.WinFile("bad.lnk").c_str()), 0);
    EXPECT_EQ(static_cast<uint8_t>(info.targetPath[0]), 0x5A) << "the record is left alone";
    ASSERT_EQ(g_log.size(), 1u);
    EXPECT_NE(g_log[0].find("ReadShellLink: [FAILED]"), std::string::npos) << g_log[0];
  }
  // Every cut of a good link short of its string data is refused, never read past its end.
  for (size_t n = 0; n + 4 < good.b.size(); n++) {
    WriteBytes("cut.lnk", std::vector<uint8_t>(good.b.begin(), good.b.begin() + n));
    ShellLinkInfo info{};
    EXPECT_EQ(ReadShellLink(&info, dir_.WinFile("cut.lnk").c_str()), 0) << n;
  }
  ShellLinkInfo info{};
  EXPECT_EQ(ReadShellLink(&info, dir_.WinFile("missing.lnk").c_str()), 0);
  EXPECT_EQ(CreateShellLink(&info, dir_.WinFile("no-such-folder\\x.lnk").c_str()), 0);
}

TEST_F(ShellLinkTest, DesktopAndMenuLinksGetADesktopEntry) {
  // HOME (and with it the desktop and menu folders) points into the scratch folder for this
  // test only, restored however the test ends.
  struct EnvironmentGuard {
    std::string home = std::getenv("HOME") ? std::getenv("HOME") : "";
    const char* data = std::getenv("XDG_DATA_HOME");
    std::string dataValue = data ? data : "";
    ~EnvironmentGuard() {
      setenv("HOME", home.c_str(), 1);
      if (data != nullptr) setenv("XDG_DATA_HOME", dataValue.c_str(), 1);
    }
  } guard;
  std::string home = dir_.Path();
  setenv("HOME", home.c_str(), 1);
  unsetenv("XDG_DATA_HOME");
  mkdir((home + "/Desktop").c_str(), 0755);
  mkdir((home + "/.local").c_str(), 0755);
  mkdir((home + "/.local/share").c_str(), 0755);
  mkdir((home + "/.local/share/applications").c_str(), 0755);
  mkdir((home + "/other").c_str(), 0755);

  ShellLinkInfo info = Filled("C:\\opt\\my app\\run.exe", "Starts it\nnow", "-n \"two words\" C:\\a\\b 50% $HOME",
                              "C:\\opt\\my app\\run.png", "C:\\opt\\my app", 0, 1, 0);
  ASSERT_EQ(CreateShellLink(&info, platform::LinuxToWindowsPath(home + "/Desktop/My App.lnk").c_str()), 1);
  ASSERT_EQ(CreateShellLink(&info, platform::LinuxToWindowsPath(home + "/.local/share/applications/Menu.LNK").c_str()), 1);
  ASSERT_EQ(CreateShellLink(&info, platform::LinuxToWindowsPath(home + "/other/Plain.lnk").c_str()), 1);

  std::string entry = ReadFile(home + "/Desktop/My App.desktop");
  EXPECT_EQ(entry,
            "[Desktop Entry]\n"
            "Type=Application\n"
            "Name=My App\n"
            "Exec=\"/opt/my app/run.exe\" -n \"two words\" \"C:\\\\\\\\a\\\\\\\\b\" 50%% \"\\\\$HOME\"\n"
            "Path=/opt/my app\n"
            "Icon=/opt/my app/run.png\n"
            "Comment=Starts it\\nnow\n");
  struct stat st {};
  ASSERT_EQ(stat((home + "/Desktop/My App.desktop").c_str(), &st), 0);
  EXPECT_NE(st.st_mode & S_IXUSR, 0u);
  EXPECT_NE(ReadFile(home + "/.local/share/applications/Menu.desktop").find("Name=Menu\n"), std::string::npos);
  EXPECT_NE(access((home + "/other/Plain.lnk").c_str(), F_OK), -1);
  EXPECT_EQ(access((home + "/other/Plain.desktop").c_str(), F_OK), -1) << "only desktop and menu links";

}

// An independent reader of the link format reads what CreateShellLink saves. (Its show command
// and hot key lines repeat the file size in the packaged version, so they are not compared.)
TEST_F(ShellLinkTest, SavedLinksAreReadByAStandardReader) {
  if (access("/usr/bin/lnkinfo", X_OK) != 0) GTEST_SKIP() << "lnkinfo (liblnk-utils) is not installed";
  struct Case {
    ShellLinkInfo info;
    std::vector<std::string> expected;
  } cases[] = {
      {Filled("C:\\opt\\my app\\run.exe", "Caf\xe9 tool", "-x \"a b\"", "C:\\i.ico", "C:\\opt", 4, 3, 0x0241),
       {"Local path\t\t\t: C:\\opt\\my app\\run.exe", "Description\t\t\t: Caf\xc3\xa9 tool",
        "Working directory\t\t: C:\\opt", "Command line arguments\t\t: -x \"a b\"", "Icon location\t\t\t: C:\\i.ico"}},
      {Filled("\\\\srv\\pub\\x.exe", "", "", "", "", 0, 0, 0), {"Network path\t\t\t: \\\\srv\\pub\\x.exe"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.info.targetPath);
    ASSERT_EQ(CreateShellLink(&c.info, dir_.WinFile("std.lnk").c_str()), 1);
    ToolResult r = RunTool({"/usr/bin/lnkinfo", dir_.File("std.lnk")});
    EXPECT_EQ(r.status, 0) << r.out;
    for (const std::string& line : c.expected) EXPECT_NE(r.out.find(line), std::string::npos) << line << "\n" << r.out;
  }
}

// The desktop's own validator accepts the entry written beside a desktop link.
TEST_F(ShellLinkTest, DesktopEntryPassesTheValidator) {
  if (access("/usr/bin/desktop-file-validate", X_OK) != 0) GTEST_SKIP() << "desktop-file-utils is not installed";
  platform::DesktopEntry entry;
  entry.name = "Caf\xc3\xa9";
  entry.exec = {"/opt/my app/run", "a b", "C:\\x", "50%", "$HOME", ""};
  entry.path = "/opt/my app";
  entry.icon = "/opt/my app/run.png";
  entry.comment = "two\nlines";
  ASSERT_TRUE(platform::WriteDesktopEntry(dir_.File("x.desktop"), entry));
  ToolResult r = RunTool({"/usr/bin/desktop-file-validate", dir_.File("x.desktop")});
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(r.out, "");
}
