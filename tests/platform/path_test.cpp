// Windows path text: normalisation, the drive mapping and the case-insensitive resolution
// against real files, and the shlwapi-style helpers.
#include <cstring>

#include "platform/path.h"
#include "temp_folder.h"

namespace {

using PathNormalization = TempDrive;

// Compares path text with its expected form at three levels. Normalisation works on the spelling
// and the current directory, mapping also looks at the names on disk, and the shlwapi-style
// helpers change text alone. The first two run on a temporary folder standing in for drive C:, so
// they create the folders they need before resolving anything.
TEST_F(PathNormalization, SpellingsOfOnePathBecomeOne) {
  ASSERT_TRUE(platform::SetCurrentDirectoryPath("C:\\"));
  MakeDir("work");
  // Entered in another case on purpose: the relative rows below expect "C:\work", the spelling on
  // disk, not the one given here.
  ASSERT_TRUE(platform::SetCurrentDirectoryPath("c:/WORK"));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a\\b\\..\\c", "C:\\a\\c"},
      {"c:/a//b/./c/", "C:\\a\\b\\c"},
      {"C:\\..\\..\\x", "C:\\x"},  // never above the drive
      {"C:\\", "C:\\"},
      {"C:", "C:\\work"},  // drive-relative: the current directory
      {"rel\\f.txt", "C:\\work\\rel\\f.txt"},
      {"..\\up.txt", "C:\\up.txt"},
      {"\\top", "C:\\top"},
      {"/tmp/x", "C:\\tmp\\x"},
      {"\\\\server\\share\\a\\..\\b", "\\\\server\\share\\b"},
      {"//server/share/../..", "\\\\server\\share"},  // never above the share
      {"\\\\?\\C:\\x\\y", "C:\\x\\y"},
      {"\\\\?\\UNC\\srv\\sh\\f", "\\\\srv\\sh\\f"},
  };
  for (const auto& c : cases) {
    std::string out;
    ASSERT_TRUE(platform::NormalizeWindowsPath(c.in, &out)) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
  // In order: empty text, a control character, a colon past the drive, a digit as drive letter, a
  // server without a share, an empty server name, and a long-path prefix with nothing behind it.
  for (const char* bad : {"", "a\x01z", "C:\\a:b", "1:\\x", "\\\\server", "\\\\\\share", "\\\\?\\"}) {
    std::string out;
    EXPECT_FALSE(platform::NormalizeWindowsPath(bad, &out)) << bad;
  }
}

using PathMapping = TempDrive;

TEST_F(PathMapping, MissingExactCaseIsFoundCaseInsensitively) {
  MakeDir("Data");
  MakeDir("Data/Sub");
  Write("Data/Sub/File.TXT", "x");
  MakeDir("Caf\xC3\xA9");  // "Café" on disk, in UTF-8
  struct Case {
    const char* windows;
    std::string linux;
  } cases[] = {
      {"C:\\Data\\Sub\\File.TXT", Linux("Data/Sub/File.TXT")},
      {"C:\\data\\SUB\\file.txt", Linux("Data/Sub/File.TXT")},
      {"c:/DATA/sub/new.txt", Linux("Data/Sub/new.txt")},  // a new name is kept as given
      {"C:\\DATA\\missing\\x.txt", Linux("Data/missing/x.txt")},
      {"C:\\..\\..\\etc\\passwd", Linux("etc/passwd")},
      {"C:\\CAF\xC9", Linux("Caf\xC3\xA9")},  // 1252 "CAFÉ": Latin-1 letters fold too
      {"C:\\", root_},
  };
  // Each part is matched in turn. For "C:\DATA\missing\x.txt" the first part becomes "Data",
  // "missing" has no match, and the rest is kept as given. The byte C9 becomes C3 89 in UTF-8 and
  // still has to find C3 A9.
  for (const auto& c : cases) {
    std::string linux;
    ASSERT_TRUE(platform::MapToLinuxPath(c.windows, &linux)) << c.windows;
    EXPECT_EQ(linux, c.linux) << c.windows;
  }
  std::string exact;
  // The exact form does no case search, so "data/sub" stays in lower case although the disk has
  // "Data/Sub".
  ASSERT_TRUE(platform::MapToLinuxPathExact("C:\\data\\sub", &exact));
  EXPECT_EQ(exact, Linux("data/sub"));

  std::string linux;
  // A share has no folder under a drive root, so the mapping fails and sets the last error.
  EXPECT_FALSE(platform::MapToLinuxPath("\\\\server\\share\\x", &linux));
  EXPECT_EQ(GetLastError(), ERROR_BAD_PATHNAME);
  EXPECT_EQ(platform::LinuxToWindowsPath(Linux("Data/Sub")), "C:\\Data\\Sub");
  EXPECT_EQ(platform::LinuxToWindowsPath(root_), "C:\\");
  // The files are reachable through the Win32 calls with any case.
  EXPECT_NE(GetFileAttributesA("c:\\DATA\\sub\\FILE.txt"), INVALID_FILE_ATTRIBUTES);
}

TEST(PathHelpers, CanonicalizeAndUnescape) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"C:\\a\\.\\b\\..\\c", "C:\\a\\c"},
      {"\\\\srv\\share\\x\\..\\y", "\\\\srv\\share\\y"},
      {"a\\..\\..\\b", "b"},
      {"C:\\a\\b\\", "C:\\a\\b\\"},
  };
  // A ".." too many is dropped, and a trailing backslash stays, unlike in NormalizeWindowsPath.
  for (const auto& c : cases) {
    char out[MAX_PATH];
    ASSERT_TRUE(PathCanonicalizeA(out, c.in));
    EXPECT_STREQ(out, c.out) << c.in;
  }
  char url[] = "file:///C:/My%20Files/a%2Bb.htm?q=%20x";
  // The result overwrites url, which is long enough because unescaping only shortens. The
  // extra-info flag stops the work at '?', so the later "%20" survives.
  ASSERT_EQ(UrlUnescapeA(url, nullptr, nullptr, URL_UNESCAPE_INPLACE | URL_DONT_UNESCAPE_EXTRA_INFO), S_OK);
  EXPECT_STREQ(url, "file:///C:/My Files/a+b.htm?q=%20x");
  char escaped[64];
  DWORD size = sizeof escaped;
  ASSERT_EQ(UrlEscapeA("a b/c d", escaped, &size, URL_ESCAPE_SPACES_ONLY), S_OK);
  EXPECT_STREQ(escaped, "a%20b/c%20d");
  EXPECT_EQ(size, std::strlen(escaped));
  size = 4;
  EXPECT_EQ(UrlEscapeA("a b/c d", escaped, &size, URL_ESCAPE_SPACES_ONLY), E_POINTER);
  // On failure the size counts the terminator, 11 + 1; on success above it is the bare length, 11.
  EXPECT_EQ(size, 12u);
}

}  // namespace
