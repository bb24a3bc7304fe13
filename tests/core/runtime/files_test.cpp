// File routines on real files in a temporary folder: the retry rule with an injected pause,
// the exact log lines, normalisation of path spellings, the case-insensitive lookup, whole-file
// reading, folder creation, file digests and the virtual-file hook.
#include <gtest/gtest.h>

#include <stdlib.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/crypto.h"
#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "core/runtime/records.h"
#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/path.h"

namespace {

// Exercises the file routines on real files in a fresh temporary folder, with log lines and retry
// pauses diverted into global lists that the tests compare exactly. The fixture clears these
// lists, installs the hooks before each test and removes them afterwards, since hooks and lists
// outlive a single test. Files are prepared through their Linux path and handed to the routines
// under the Windows spelling of the same folder. One test also installs a small virtual file
// system, to see that its paths are served by the hook.
std::mutex gLock;
std::vector<std::string> gLog;
std::vector<DWORD> gPauses;

// The lock covers appending only. The tests read and clear gLog without it, after the calls that
// log have returned.
void Collect(const char* line) {
  std::lock_guard<std::mutex> guard(gLock);
  gLog.emplace_back(line);
}
// Notes the requested pause without sleeping, so the retry tests finish at once.
void RecordPause(DWORD ms) { gPauses.push_back(ms); }

class FilesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A writable array is needed because mkdtemp replaces the XXXXXX in place with the name it
    // chose.
    char pattern[] = "/tmp/vyr-files-XXXXXX";
    ASSERT_NE(mkdtemp(pattern), nullptr);
    linux_ = pattern;
    root_ = platform::LinuxToWindowsPath(linux_);
    gLog.clear();
    gPauses.clear();
    VYRSetLogSink(Collect);
    VYRSetRetrySleep(RecordPause);
  }
  void TearDown() override {
    VYRSetRetrySleep(nullptr);
    VYRSetLogSink(nullptr);
    VYRSetVirtualFileOps(nullptr);
    std::filesystem::remove_all(linux_);
  }
  std::string Win(const std::string& name) const { return root_ + "\\" + name; }
  void Write(const std::string& name, const std::string& bytes) {
    // The stream is a temporary, closed at the end of the statement, so the bytes are in the file
    // before Write returns. Binary mode keeps them unchanged.
    std::ofstream(linux_ + "/" + name, std::ios::binary) << bytes;
  }
  std::string linux_, root_;
};

TEST_F(FilesTest, SharingViolationRetriesFiveTimesWithFourPauses) {
  Write("locked.txt", "x");
  const std::string path = Win("locked.txt");
  // Share mode 0 lets nobody else open the file while this handle lives, which produces error 32
  // below on demand.
  HANDLE holder = CreateFileA(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(holder, INVALID_HANDLE_VALUE);

  HANDLE h = CreateFileExt(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, CREATEFILE_RETRY);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  // Pauses lie between attempts, so five attempts make four of them, 2000 ms in total.
  EXPECT_EQ(gPauses, (std::vector<DWORD>{500, 500, 500, 500}));
  // The fifth failure is logged with the same "Retrying" text, although no pause follows it. Hence
  // five lines against four pauses.
  ASSERT_EQ(gLog.size(), 5u);
  const std::string retry = "CreateFileExt: \"" + path + "\" - Failed (32) - Retrying in 500 ms";
  for (const auto& line : gLog) EXPECT_EQ(line, retry);

  gLog.clear();
  gPauses.clear();
  // Without the retry flag there is a single attempt, and the log line ends after the error
  // number.
  h = CreateFileExt(path.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, 0);
  EXPECT_EQ(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(gPauses.empty());
  EXPECT_EQ(gLog, (std::vector<std::string>{"CreateFileExt: \"" + path + "\" - Failed (32)"}));
  CloseHandle(holder);
}

TEST_F(FilesTest, NotFoundNeverRetries) {
  const std::string missing = Win("missing.txt");
  // The retry flag is set, yet error 2 ends the call at once: waiting helps with a busy file, not
  // with an absent one.
  EXPECT_EQ(CreateFileExt(missing.c_str(), GENERIC_READ, 0, OPEN_EXISTING, 0, CREATEFILE_RETRY), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(gLog, (std::vector<std::string>{"CreateFileExt: \"" + missing + "\" - Failed (2)"}));
  gLog.clear();
  DWORD error = 0;
  EXPECT_EQ(DeleteFileExt(missing.c_str(), &error), 0);
  EXPECT_EQ(error, ERROR_FILE_NOT_FOUND);
  // The line of DeleteFileExt ends with a space after the bracket, unlike that of CreateFileExt,
  // and is compared exactly.
  EXPECT_EQ(gLog, (std::vector<std::string>{"DeleteFileExt: \"" + missing + "\" - Failed (2) "}));
  EXPECT_TRUE(gPauses.empty());
}

TEST_F(FilesTest, CopyMoveAndDelete) {
  Write("a.txt", "alpha");
  const std::string a = Win("a.txt"), upper = Win("A.TXT"), b = Win("b.txt"), c = Win("c.txt");
  EXPECT_EQ(CopyFileExt(a.c_str(), upper.c_str()), 1);  // same file: nothing to do
  EXPECT_EQ(CopyFileExt(a.c_str(), b.c_str()), 1);
  EXPECT_EQ(MoveFileExt(b.c_str(), c.c_str()), 1);
  EXPECT_EQ(FileExists(b.c_str()), 0);
  // The "vyr:" prefix is accepted in front of a full path and does not change which file is meant.
  EXPECT_EQ(FileExists(("vyr:" + c).c_str()), 1);
  EXPECT_EQ(DeleteFileExt(c.c_str()), 1);
  EXPECT_EQ(FileExists(c.c_str()), 0);
  EXPECT_EQ(CopyFileExt("", b.c_str()), 0);
  EXPECT_TRUE(gPauses.empty());
}

TEST_F(FilesTest, CaseInsensitiveLookupAndWholeFileReading) {
  // The explicit length 9 keeps the zero byte and what follows it; a plain literal would stop
  // after "line".
  Write("Mixed.TXT", std::string("line\0data", 9));
  uint8_t* data = nullptr;
  int32_t size = 0;
  ASSERT_EQ(ReadWholeFile(Win("mixed.txt").c_str(), &data, &size), 1);
  EXPECT_EQ(size, 9);
  EXPECT_EQ(std::memcmp(data, "line\0data", 9), 0);
  // At least 516 zero bytes follow the data, here 525 in all, so text can be read up to a
  // terminator although the file has none. They are not counted in size.
  EXPECT_GE(MemSize(data), 9u + 516u);
  for (int i = 9; i < 9 + 516; ++i) ASSERT_EQ(data[i], 0);
  MemFree(data);

  // On failure the pointer is set to null and the size to -1, which replaces the stale pointer
  // from the block freed above.
  EXPECT_EQ(ReadWholeFile(Win("nothing.txt").c_str(), &data, &size), 0);
  EXPECT_EQ(data, nullptr);
  EXPECT_EQ(size, -1);
  // A folder opens on some systems but has no data: never a success.
  EXPECT_EQ(ReadWholeFile(root_.c_str(), &data, &size), 0);
  EXPECT_EQ(data, nullptr);

  Write("empty.txt", "");
  // An empty file is a success with size 0. The block is still allocated and must be freed, so
  // size alone does not tell failure from emptiness.
  ASSERT_EQ(ReadWholeFile(Win("empty.txt").c_str(), &data, &size), 1);
  EXPECT_NE(data, nullptr);
  EXPECT_EQ(size, 0);
  MemFree(data);
}

TEST_F(FilesTest, NormalisationOfSpellings) {
  // The number is the expected return value: 1 if the path was brought into file system form, 0 if
  // it was left alone. In the fourth row the %20 of the path is decoded while the one after '?'
  // stays as it is.
  const struct { const char* in; int fs; const char* out; } kFs[] = {
      {"file:///C:/Program%20Files/x.txt", 1, "C:\\Program Files\\x.txt"},
      {"file://server/share/x", 1, "\\\\server\\share\\x"},
      {"C:/dir/file.htm", 1, "C:\\dir\\file.htm"},
      {"file:///C:/a%20b/c.htm?x=%20", 1, "C:\\a b\\c.htm?x=%20"},
      {"http://host/x", 0, "http://host/x"},
      {"relative/x", 0, "relative/x"},
  };
  for (const auto& c : kFs) {
    char buffer[128];
    // The routine rewrites its argument in place, so each literal is copied into a writable buffer
    // first.
    std::strcpy(buffer, c.in);
    EXPECT_EQ(NormalizePathToFSFormat(buffer, sizeof buffer), c.fs) << c.in;
    EXPECT_STREQ(buffer, c.out) << c.in;
  }
  char url[64] = "http:\\\\host\\a\\b.htm";
  EXPECT_EQ(NormalizePathToURLFormat(url, sizeof url), 1);
  EXPECT_STREQ(url, "http://host/a/b.htm");
  char tight[12] = "file://s/x";
  // The result would be two backslashes, "s", a backslash and "x": 5 characters and a terminator.
  // With a limit of 5 the call fails and must not leave a half-changed text.
  EXPECT_EQ(NormalizePathToFSFormat(tight, 5), 0);  // the UNC form needs 6 bytes
  EXPECT_STREQ(tight, "file://s/x");

  char* smart = SmartNormalizePath("vyr:C:/a/./b/../c.txt");
  ASSERT_NE(smart, nullptr);
  // The prefix is dropped, "." vanishes and "b/.." cancels out. The result is a new block that the
  // caller frees with MemFree.
  EXPECT_STREQ(smart, "C:\\a\\c.txt");
  MemFree(smart);
  smart = SmartNormalizePath("vyr:http:\\\\host\\p\\q.htm");
  ASSERT_NE(smart, nullptr);
  EXPECT_STREQ(smart, "http://host/p/q.htm");
  MemFree(smart);
  gLog.clear();
  EXPECT_EQ(SmartNormalizePath(""), nullptr);
  EXPECT_EQ(gLog, (std::vector<std::string>{"@SmartNormalizePath: Path Is Empty"}));
}

TEST_F(FilesTest, FolderPartsAndNames) {
  char folder[MAX_PATH];
  EXPECT_EQ(GetPathFolder(folder, "C:/dir/sub/file.txt", sizeof folder), 1);
  EXPECT_STREQ(folder, "C:\\dir\\sub\\");
  // The folder "C:\dir\sub\" takes 11 characters and a terminator, so 8 bytes are refused.
  EXPECT_EQ(GetPathFolder(folder, "C:/dir/sub/file.txt", 8), 0);
  char name[MAX_PATH];
  EXPECT_EQ(GetPathFileName(name, "http://host/a/page.htm"), 1);
  EXPECT_STREQ(name, "page.htm");
  const std::string longName = "C:\\d\\" + std::string(300, 'n') + ".html";
  EXPECT_EQ(GetPathFileName(name, longName.c_str()), 1);
  // The name has 305 characters and is cut to MAX_PATH - 1 = 259. The cut is made before the
  // extension: 254 times 'n', then the 5 characters of ".html".
  EXPECT_EQ(std::strlen(name), 259u);
  EXPECT_STREQ(name + 254, ".html");
  // Both sides are normalised before comparing, so prefix, slashes, "." and letter case make no
  // difference. An empty path and a null one count as equal.
  EXPECT_EQ(IsSameFSFullPath("C:/A/b.txt", "vyr:c:\\a\\.\\B.TXT"), 1);
  EXPECT_EQ(IsSameFSFullPath("", nullptr), 1);
  EXPECT_EQ(IsSameFSFullPath("C:\\a", ""), 0);
}

TEST_F(FilesTest, FolderCreation) {
  const std::string deep = Win("one\\two\\three");
  EXPECT_EQ(CreateDirectoryPath(deep.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(linux_ + "/one/two/three"));
  EXPECT_EQ(CreateDirectoryExt(deep.c_str()), 1);  // already there
  const std::string file = Win("x\\y\\file.txt");
  // Only the folders above the last part are made; the last part is taken as a file name and not
  // created.
  EXPECT_EQ(CreateParentDirectory(file.c_str()), 1);
  EXPECT_TRUE(std::filesystem::is_directory(linux_ + "/x/y"));
  EXPECT_FALSE(std::filesystem::exists(linux_ + "/x/y/file.txt"));
  EXPECT_EQ(DirectoryExists(Win("x").c_str()), 1);
  EXPECT_EQ(FileExists(Win("x").c_str()), 0);
  DWORD error = 0;
  // The error output comes first here, while DeleteFileExt takes it last. Only "y" is removed, not
  // its parent.
  EXPECT_EQ(RemoveDirectoryExt(&error, Win("x\\y").c_str()), 1);
  EXPECT_EQ(DirectoryExists(Win("x\\y").c_str()), 0);
}

TEST_F(FilesTest, FileDigestMatchesTheBufferDigest) {
  std::string bytes(70000, '\0');
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<char>(i * 31);
  Write("big.bin", bytes);
  char fromFile[kMD5TextSize], fromBuffer[kMD5TextSize];
  // The digest taken through the file has to equal the one over the same 70000 bytes in memory.
  ASSERT_EQ(GetFileMD5(Win("big.bin").c_str(), fromFile), 1);
  MD5BufferToHex(static_cast<DWORD>(bytes.size()), bytes.data(), fromBuffer);
  EXPECT_STREQ(fromFile, fromBuffer);
  EXPECT_EQ(GetFileMD5(Win("none.bin").c_str(), fromFile), 0);
}

// A web address is no file to open: it fails at once, without the retries of a busy file.
TEST_F(FilesTest, WebAddressesAreNoFilesToOpen) {
  EXPECT_EQ(CreateFileExt("vyr:http://127.0.0.1:9/x.htm", GENERIC_READ, 0, OPEN_EXISTING, 0, CREATEFILE_RETRY),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_TRUE(gPauses.empty());
}

// A one-file virtual file system standing in for the mounted package.
int gVirtualHandleStorage;
const std::string kVirtualBytes = "virtual content";
struct VirtualState {
  DWORD position = 0;
  bool open = false;
} gVirtual;

// The functions are matched to the hook table by position: open, handle test, size, read and
// close. Reordering them would break the table.
const VYRVirtualFileOps kFakeVfs = {
    [](const char* path) -> HANDLE {
      // The path is accepted with and without the prefix and in any letter case; other paths get
      // null.
      if (strcasecmp(path, "vyr:C:\\VFS\\app\\page.htm") != 0 && strcasecmp(path, "C:\\VFS\\app\\page.htm") != 0) {
        return nullptr;
      }
      // Each open rewinds to the start, because there is only one shared state for all handles.
      gVirtual = {0, true};
      return &gVirtualHandleStorage;
    },
    [](HANDLE h) { return h == &gVirtualHandleStorage; },
    [](HANDLE) { return static_cast<DWORD>(kVirtualBytes.size()); },
    [](HANDLE, void* buffer, DWORD count, DWORD* read) -> BOOL {
      // A read is cut to what is left. Reading 10 bytes at a time gives 10, then 5, then 0, and
      // the read at the end still returns success.
      const DWORD n = std::min<DWORD>(count, static_cast<DWORD>(kVirtualBytes.size()) - gVirtual.position);
      std::memcpy(buffer, kVirtualBytes.data() + gVirtual.position, n);
      gVirtual.position += n;
      if (read) *read = n;
      return 1;
    },
    [](HANDLE* h) -> BOOL {
      gVirtual.open = false;
      *h = INVALID_HANDLE_VALUE;
      return 1;
    },
};

TEST_F(FilesTest, VirtualFilesOpenThroughTheHookEvenForWriting) {
  VYRSetVirtualFileOps(&kFakeVfs);
  // Write access and CREATE_ALWAYS would create a file on disk, but a virtual path is offered to
  // the hook first and its handle comes back.
  HANDLE h = CreateFileExt("vyr:C:\\VFS\\app\\page.htm", GENERIC_WRITE, 0, CREATE_ALWAYS, 0, 0);
  EXPECT_EQ(h, &gVirtualHandleStorage);
  EXPECT_EQ(GetLastError(), 0u);
  EXPECT_EQ(VYRFileClose(&h), 1);
  EXPECT_EQ(GetFileAttributesExt("C:\\VFS\\app\\page.htm"), kVirtualFileAttributes);
  uint8_t* data = nullptr;
  int32_t size = 0;
  ASSERT_EQ(ReadWholeFile("vyr:C:\\VFS\\app\\page.htm", &data, &size), 1);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(data), static_cast<size_t>(size)), kVirtualBytes);
  // Shows that ReadWholeFile closed the virtual handle through the hook.
  EXPECT_FALSE(gVirtual.open);
  MemFree(data);
  EXPECT_EQ(IsRelativePath("C:\\VFS\\app\\page.htm"), 0);
  char shortName[8];
  // With only 8 bytes of room the path is cut to 7 characters and a terminator, and the size of
  // the buffer is returned.
  EXPECT_EQ(GetShortPathNameExt("C:\\VFS\\app\\page.htm", shortName, sizeof shortName), sizeof shortName);
  EXPECT_STREQ(shortName, "C:\\VFS\\");
  EXPECT_EQ(IsRelativePath("pages\\x.htm"), 1);
}

}  // namespace

namespace {

TEST_F(FilesTest, RecordingFilesStartAfterTheHeaderOrAppendWithoutTheTrailer) {
  const std::string wave = Win("rec.wav");
  HANDLE h = OpenRecordWaveFile(nullptr, wave.c_str(), nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  WriteFile(h, "pcm", 3, &written, nullptr);
  CloseHandle(h);
  // The header space is reserved on opening, so the first write lands behind it: 44 + 3 = 47.
  EXPECT_EQ(std::filesystem::file_size(linux_ + "/rec.wav"), 47u);  // 44 header bytes, then data

  // An enciphered recording ends with its trailer; appending cuts it off and hands it over.
  std::string body(100, 'd');
  // The marker "VYR" stands one byte into the trailer, and the filler brings the whole to
  // kSoundTrailerSize bytes.
  std::string trailerBytes = "xVYR" + std::string(kSoundTrailerSize - 4, 't');
  Write("enc.wav", body + trailerBytes);
  std::vector<uint8_t> trailer(kSoundTrailerSize);
  DWORD error = 1;
  // The leading "+" asks for appending. The error variable starts at 1 so that the expected code
  // must have been stored by the call.
  h = OpenRecordWaveFile(&error, ("+" + Win("enc.wav")).c_str(), trailer.data());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(error, ERROR_ALREADY_EXISTS);
  EXPECT_EQ(std::memcmp(trailer.data(), trailerBytes.data(), trailer.size()), 0);
  WriteFile(h, "more", 4, &written, nullptr);
  CloseHandle(h);
  // 100 bytes of body plus 4 new ones: the write began where the trailer had been.
  EXPECT_EQ(std::filesystem::file_size(linux_ + "/enc.wav"), 104u);

  // A plain file keeps everything when appended to.
  Write("plain.wav", std::string(5000, 'p'));
  // A trailer buffer is passed here as well, but the file has no marker, so nothing is cut off and
  // the new byte makes 5001.
  h = OpenRecordWaveFile(nullptr, ("+" + Win("plain.wav")).c_str(), trailer.data());
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  WriteFile(h, "x", 1, &written, nullptr);
  CloseHandle(h);
  EXPECT_EQ(std::filesystem::file_size(linux_ + "/plain.wav"), 5001u);
}

}  // namespace
