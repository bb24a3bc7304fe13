// Files on a real temporary drive: CreateFile dispositions and sharing, reading and writing,
// attributes, searches with wildcards, copy/move/delete, folders, temp names, mappings
// (including one read from a second process) and environment strings.
#include <dirent.h>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/env.h"
#include "platform/file.h"
#include "platform/replace_file.h"
#include "temp_folder.h"

namespace {

using Files = TempDrive;

// Runs each disposition with and without an existing file and checks three results together:
// whether a handle comes back, the last error, and what is left on disk. Success does not imply
// ERROR_SUCCESS: CREATE_ALWAYS and OPEN_ALWAYS open an existing file and still report
// ERROR_ALREADY_EXISTS.
TEST_F(Files, DispositionsOnExistingAndMissingFiles) {
  struct Case {
    DWORD disposition;
    bool exists;
    bool opens;
    DWORD lastError;
    const char* contentAfter;  // null: no file
  } cases[] = {
      {CREATE_NEW, false, true, ERROR_SUCCESS, ""},
      {CREATE_NEW, true, false, ERROR_FILE_EXISTS, "old"},
      {CREATE_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {CREATE_ALWAYS, true, true, ERROR_ALREADY_EXISTS, ""},
      {OPEN_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {OPEN_EXISTING, true, true, ERROR_SUCCESS, "old"},
      {OPEN_ALWAYS, false, true, ERROR_SUCCESS, ""},
      {OPEN_ALWAYS, true, true, ERROR_ALREADY_EXISTS, "old"},
      {TRUNCATE_EXISTING, false, false, ERROR_FILE_NOT_FOUND, nullptr},
      {TRUNCATE_EXISTING, true, true, ERROR_SUCCESS, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << "disposition " << c.disposition << " exists " << c.exists);
    // Each case starts without the file in either spelling; the other one is removed at the end of
    // the loop.
    remove(Linux("f.txt").c_str());
    if (c.exists) Write("f.txt", "old");
    // The file is seeded as f.txt but opened as F.TXT, so the "exists" cases pass only if the
    // lookup ignores case on a file system that may not.
    HANDLE h = CreateFileA("C:\\F.TXT", GENERIC_READ | GENERIC_WRITE, 0, nullptr, c.disposition,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    // Read the last error before any other call can replace it, including the CloseHandle below.
    EXPECT_EQ(GetLastError(), c.lastError);
    EXPECT_EQ(h != INVALID_HANDLE_VALUE, c.opens);
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    if (c.contentAfter) {
      // An existing file keeps its spelling on disk, while a new one takes the spelling it was
      // opened with.
      EXPECT_EQ(Read(c.exists ? "f.txt" : "F.TXT"), c.contentAfter);
    } else {
      EXPECT_FALSE(Exists("f.txt") || Exists("F.TXT"));
    }
    remove(Linux("F.TXT").c_str());
  }
  // A missing folder gives ERROR_PATH_NOT_FOUND, unlike the missing file in the table above. An
  // empty name gives the same error.
  EXPECT_EQ(CreateFileA("C:\\nope\\f.txt", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr),
            INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  EXPECT_EQ(CreateFileA("", GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

// Opens one file twice per case. The check runs both ways: the second access must be allowed by
// the first handle's sharing, and the first access by the second handle's. With {W, SR, R, SR} the
// first handle allows reading, but the second does not allow the writing already going on, so the
// open fails.
TEST_F(Files, SharingModesBetweenHandlesOfThisProcess) {
  Write("shared.dat", "data");
  constexpr DWORD R = GENERIC_READ, W = GENERIC_WRITE, RW = R | W;
  constexpr DWORD SR = FILE_SHARE_READ, SW = FILE_SHARE_WRITE, SRW = SR | SW;
  struct Case {
    DWORD firstAccess, firstShare, secondAccess, secondShare;
    bool secondOpens;
  } cases[] = {
      {R, SR, R, SR, true},
      {R, SR, W, SRW, false},   // the first does not share writing
      {R, SRW, W, SRW, true},
      {W, SR, R, SR, false},    // the second does not share with the first's writing
      {RW, SRW, R, SRW, true},
      {R, 0, R, SRW, false},    // exclusive
      {0, 0, R, 0, true},       // an attribute-only handle conflicts with nothing
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.firstAccess << "/" << c.firstShare << " then " << c.secondAccess
                                    << "/" << c.secondShare);
    HANDLE first = CreateFileA("C:\\shared.dat", c.firstAccess, c.firstShare, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    // Another spelling of the name is the same file.
    HANDLE second = CreateFileA("c:/SHARED.DAT", c.secondAccess, c.secondShare, nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_EQ(second != INVALID_HANDLE_VALUE, c.secondOpens);
    if (second == INVALID_HANDLE_VALUE) EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
    else CloseHandle(second);
    CloseHandle(first);
  }
  // Deleting or renaming needs FILE_SHARE_DELETE from every open handle.
  HANDLE h = CreateFileA("C:\\shared.dat", R, SRW, nullptr, OPEN_EXISTING, 0, nullptr);
  // h shares reading and writing but not deletion, so both the delete and the rename are refused.
  EXPECT_FALSE(DeleteFileA("C:\\shared.dat"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  EXPECT_FALSE(MoveFileA("C:\\shared.dat", "C:\\moved.dat"));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(h);
  h = CreateFileA("C:\\shared.dat", R, SRW | FILE_SHARE_DELETE, nullptr, OPEN_EXISTING, 0, nullptr);
  // The delete succeeds while h is still open. That the name is gone is checked only after the
  // last handle closes.
  EXPECT_TRUE(DeleteFileA("C:\\shared.dat"));
  CloseHandle(h);
  EXPECT_FALSE(Exists("shared.dat"));
}

// Follows one handle through write, seek, short read and truncation; the file position carries
// over from step to step, so the order of the calls matters.
TEST_F(Files, ReadWriteSeekAndSize) {
  HANDLE h = CreateFileA("C:\\rw.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD n = 0;
  ASSERT_TRUE(WriteFile(h, "hello world", 11, &n, nullptr));
  EXPECT_EQ(n, 11u);
  // Eleven bytes were written, so 5 back from the end is position 6, where "world" begins.
  EXPECT_EQ(SetFilePointer(h, -5, nullptr, FILE_END), 6u);
  char buf[16] = {};
  // Asks for 16 bytes with 5 left: a short read is a success, and n tells how much of buf is
  // valid.
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));
  EXPECT_EQ(std::string(buf, n), "world");
  ASSERT_TRUE(ReadFile(h, buf, sizeof buf, &n, nullptr));  // end of file: success, nothing read
  EXPECT_EQ(n, 0u);
  // INVALID_SET_FILE_POINTER can also be the low half of a valid position, so the last error is
  // what settles that the seek failed.
  EXPECT_EQ(SetFilePointer(h, -1, nullptr, FILE_BEGIN), INVALID_SET_FILE_POINTER);
  EXPECT_EQ(GetLastError(), ERROR_NEGATIVE_SEEK);
  LONG high = 0;
  // Moves to 5 so that SetEndOfFile, which cuts at the current position, leaves "hello".
  EXPECT_EQ(SetFilePointer(h, 5, &high, FILE_BEGIN), 5u);
  ASSERT_TRUE(SetEndOfFile(h));
  // Starts at 1 so that the zero checked below must have been written by GetFileSize.
  DWORD sizeHigh = 1;
  EXPECT_EQ(GetFileSize(h, &sizeHigh), 5u);
  EXPECT_EQ(sizeHigh, 0u);
  CloseHandle(h);
  EXPECT_EQ(Read("rw.bin"), "hello");

  h = CreateFileA("C:\\rw.bin", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  // The right to write is fixed when the handle is opened: this one has GENERIC_READ only.
  EXPECT_FALSE(WriteFile(h, "x", 1, &n, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  CloseHandle(h);
  EXPECT_FALSE(ReadFile(h, buf, 1, &n, nullptr));  // closed handle
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);

  // The file exists under its name while the handle is open, and CloseHandle removes it without a
  // call to DeleteFile.
  h = CreateFileA("C:\\gone.tmp", GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_FLAG_DELETE_ON_CLOSE, nullptr);
  EXPECT_TRUE(Exists("gone.tmp"));
  CloseHandle(h);
  EXPECT_FALSE(Exists("gone.tmp"));
}

// Sets a write time, reads it back through the handle, then checks that a copy carries the same
// time. The file name holds an accented letter, so the test also covers the three encodings of one
// name: UTF-16 in the W call, UTF-8 on disk and the single byte E9 in the A call.
TEST_F(Files, LastWriteTimeRoundTripsAndSurvivesCopy) {
  HANDLE h = CreateFileW(u"C:\\t\u00E9.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_TRUE(Exists("t\xC3\xA9.bin"));  // UTF-8 on disk
  // The part below one second is 1234500 units of 100 ns, or 123.45 ms, so a time kept in whole
  // seconds or milliseconds would not compare equal.
  FILETIME when = platform::U64ToFileTime(132000000001234500ull);  // 100 ns resolution kept
  // Null for creation and access time leaves those two alone; only the last write time is set.
  ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &when));
  FILETIME got;
  ASSERT_TRUE(GetFileTime(h, nullptr, nullptr, &got));
  EXPECT_EQ(platform::FileTimeToU64(got), 132000000001234500ull);
  CloseHandle(h);
  ASSERT_TRUE(CopyFileA("C:\\t\xE9.bin", "C:\\copy.bin", FALSE));
  WIN32_FILE_ATTRIBUTE_DATA data;
  ASSERT_TRUE(GetFileAttributesExA("C:\\copy.bin", GetFileExInfoStandard, &data));
  EXPECT_EQ(platform::FileTimeToU64(data.ftLastWriteTime), 132000000001234500ull);
}

// Checks how attributes are reported and that the read-only one blocks both writing and deleting
// until it is cleared.
TEST_F(Files, AttributesAndReadOnlyProtection) {
  Write("ro.txt", "keep");
  MakeDir("dir");
  // FILE_ATTRIBUTE_NORMAL stands alone: it is reported only when no other attribute is set, which
  // is why the combined value further down is compared without it.
  EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_EQ(GetFileAttributesA("C:\\dir") & FILE_ATTRIBUTE_DIRECTORY, FILE_ATTRIBUTE_DIRECTORY);
  // Callers rely on the two errors to tell a missing file in an existing folder from a missing
  // folder.
  EXPECT_EQ(GetFileAttributesA("C:\\none.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(GetFileAttributesA("C:\\none\\x.txt"), INVALID_FILE_ATTRIBUTES);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);

  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN));
  EXPECT_EQ(GetFileAttributesA("C:\\RO.TXT"), FILE_ATTRIBUTE_READONLY | FILE_ATTRIBUTE_HIDDEN);
  EXPECT_EQ(CreateFileA("C:\\ro.txt", GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_FALSE(DeleteFileA("C:\\ro.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  // Setting NORMAL clears both attributes, and only then can the file be deleted.
  ASSERT_TRUE(SetFileAttributesA("C:\\ro.txt", FILE_ATTRIBUTE_NORMAL));
  EXPECT_EQ(GetFileAttributesA("C:\\ro.txt"), FILE_ATTRIBUTE_NORMAL);
  EXPECT_TRUE(DeleteFileA("C:\\ro.txt"));

  WIN32_FILE_ATTRIBUTE_DATA data;
  Write("sized.bin", std::string(1234, 'z'));
  ASSERT_TRUE(GetFileAttributesExA("C:\\sized.bin", GetFileExInfoStandard, &data));
  EXPECT_EQ(data.nFileSizeLow, 1234u);
  // FILETIME counts from 1601, so a real write time has to lie beyond the constant for the Unix
  // epoch.
  EXPECT_GT(platform::FileTimeToU64(data.ftLastWriteTime), platform::kFileTimeUnixEpoch);
}

// Each pattern must give its names in the listed order, with the spelling they have on disk. "*.*"
// and "noext.*" also match a name without a dot, while "*.txt" must not match data.txt.bak. The
// dot entries appear in a subfolder but not in the root of the drive.
TEST_F(Files, FindFirstFileMatchesWildcardsWithoutCase) {
  for (const char* f : {"a.txt", "B.TXT", "c.log", "data.txt.bak", "noext"}) Write(f, "");
  MakeDir("sub");
  struct Case {
    const char* pattern;
    std::vector<std::string> names;
  } cases[] = {
      {"C:\\*.txt", {"a.txt", "B.TXT"}},
      {"C:\\?.TXT", {"a.txt", "B.TXT"}},
      {"C:\\sub\\*", {".", ".."}},
      {"C:\\*.*", {"a.txt", "B.TXT", "c.log", "data.txt.bak", "noext", "sub"}},  // root: no dot entries
      {"C:\\noext.*", {"noext"}},
      {"C:\\D*", {"data.txt.bak"}},
      {"C:/SUB", {"sub"}},
  };
  for (const auto& c : cases) {
    WIN32_FIND_DATAA data;
    HANDLE h = FindFirstFileA(c.pattern, &data);
    ASSERT_NE(h, INVALID_HANDLE_VALUE) << c.pattern;
    std::vector<std::string> names;
    // FindFirstFileA has already filled data with the first match, so it is used before
    // FindNextFileA is asked for another.
    do {
      names.push_back(data.cFileName);
      if (names.back() == "sub") EXPECT_TRUE(data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY);
    } while (FindNextFileA(h, &data));
    // The loop also ends on a real error; only this code shows that the list was complete.
    EXPECT_EQ(GetLastError(), ERROR_NO_MORE_FILES);
    EXPECT_TRUE(FindClose(h));
    EXPECT_EQ(names, c.names) << c.pattern;
  }
  WIN32_FIND_DATAA data;
  // No match in an existing folder and a missing folder both return an invalid handle and differ
  // only in the error.
  EXPECT_EQ(FindFirstFileA("C:\\*.zip", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(FindFirstFileA("C:\\missing\\*", &data), INVALID_HANDLE_VALUE);
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  Write("\xC3\xA9t\xC3\xA9.txt", "");  // "été" on disk
  // Case is ignored beyond ASCII as well: C9 in the pattern has to match E9 in the name, which is
  // stored on disk as the two bytes C3 A9 and comes back as one byte.
  HANDLE accented = FindFirstFileA("C:\\\xC9T*", &data);  // "ÉT*" in 1252
  ASSERT_NE(accented, INVALID_HANDLE_VALUE);
  EXPECT_STREQ(data.cFileName, "\xE9t\xE9.txt");
  FindClose(accented);
  WIN32_FIND_DATAW wide;
  HANDLE h = FindFirstFileW(u"C:\\c.*", &wide);
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  EXPECT_EQ(std::u16string(wide.cFileName), u"c.log");
  FindClose(h);
  // A search handle closes once; the second close must fail.
  EXPECT_FALSE(FindClose(h));
}

// The steps build on each other: each one relies on the files and folders left by the one before.
TEST_F(Files, CopyMoveDeleteAndFolders) {
  Write("src.txt", "payload");
  // The last argument is bFailIfExists: TRUE refuses an existing target, FALSE overwrites it.
  EXPECT_TRUE(CopyFileA("C:\\src.txt", "C:\\dst.txt", TRUE));
  EXPECT_EQ(Read("dst.txt"), "payload");
  // DST.txt is spelled differently from dst.txt on disk and must still count as existing.
  EXPECT_FALSE(CopyFileA("C:\\src.txt", "C:\\DST.txt", TRUE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_EXISTS);
  Write("src.txt", "newer");
  EXPECT_TRUE(CopyFileA("C:\\src.txt", "C:\\dst.txt", FALSE));
  EXPECT_EQ(Read("dst.txt"), "newer");
  EXPECT_FALSE(CopyFileA("C:\\nothing.txt", "C:\\x.txt", FALSE));
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);

  // MoveFileA does not overwrite; replacing a target takes the flag used in the next move.
  EXPECT_FALSE(MoveFileA("C:\\src.txt", "C:\\dst.txt"));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_TRUE(MoveFileExA("C:\\src.txt", "C:\\dst.txt", MOVEFILE_REPLACE_EXISTING));
  EXPECT_FALSE(Exists("src.txt"));
  // The target is found to exist because it is the source itself, so this must not fail with
  // ERROR_ALREADY_EXISTS. The disk has to show the new spelling afterwards.
  EXPECT_TRUE(MoveFileA("C:\\dst.txt", "C:\\DST.TXT"));  // a change of case only
  EXPECT_TRUE(Exists("DST.TXT"));
  EXPECT_FALSE(Exists("dst.txt"));

  EXPECT_TRUE(CreateDirectoryA("C:\\Folder", nullptr));
  EXPECT_FALSE(CreateDirectoryA("C:\\folder", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  EXPECT_FALSE(CreateDirectoryA("C:\\no\\such", nullptr));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
  Write("Folder/inner.txt", "");
  // A folder goes only when it is empty, so inner.txt has to be deleted first.
  EXPECT_FALSE(RemoveDirectoryA("C:\\FOLDER"));
  EXPECT_EQ(GetLastError(), ERROR_DIR_NOT_EMPTY);
  // DeleteFileA does not remove folders, and the error is access denied, not file not found.
  EXPECT_FALSE(DeleteFileA("C:\\Folder"));
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_TRUE(DeleteFileA("C:\\folder\\INNER.txt"));
  EXPECT_TRUE(RemoveDirectoryA("C:\\folder"));
  // The folder was removed just above, so the path is missing now and not merely the file.
  EXPECT_FALSE(DeleteFileA("C:\\folder\\x"));
  EXPECT_EQ(GetLastError(), ERROR_PATH_NOT_FOUND);
}

TEST_F(Files, TempNamesAndFullPaths) {
  char name[MAX_PATH];
  // Only the first three letters of the prefix are used, so VYRCC gives VYR. A number of 0 asks
  // for an unused name and creates the file, which reserves the name; that is why the second call
  // must return another one.
  UINT first = GetTempFileNameA("C:\\", "VYRCC", 0, name);
  ASSERT_NE(first, 0u);
  std::string text = name;
  EXPECT_EQ(text.rfind("C:\\VYR", 0), 0u);
  EXPECT_EQ(text.substr(text.size() - 4), ".tmp");
  EXPECT_EQ(GetFileAttributesA(name), FILE_ATTRIBUTE_NORMAL);  // created, empty
  char second[MAX_PATH];
  ASSERT_NE(GetTempFileNameA("C:\\", "VYRCC", 0, second), 0u);
  EXPECT_STRNE(name, second);
  // A number given by the caller goes into the name in hexadecimal, 0x1F as "1F". No file is
  // created, so the name is not reserved.
  EXPECT_EQ(GetTempFileNameA("C:\\", "ab", 0x1F, second), 0x1Fu);  // named, not created
  EXPECT_STREQ(second, "C:\\ab1F.tmp");
  EXPECT_EQ(GetFileAttributesA(second), INVALID_FILE_ATTRIBUTES);

  char temp[MAX_PATH];
  DWORD n = GetTempPathA(sizeof temp, temp);
  ASSERT_GT(n, 0u);
  EXPECT_EQ(temp[n - 1], '\\');
  // On success the length leaves out the terminator; when the buffer is too small the needed size
  // includes it, hence n + 1.
  EXPECT_EQ(GetTempPathA(1, temp), n + 1);  // too small: the needed size

  MakeDir("cwd");
  ASSERT_TRUE(SetCurrentDirectoryA("C:\\CWD"));
  char full[MAX_PATH];
  LPSTR filePart = nullptr;
  // "x\.." is resolved in the text alone, so x need not exist. The result shows the folder as
  // spelled on disk, cwd, although it was set as CWD.
  n = GetFullPathNameA("x\\..\\y.txt", sizeof full, full, &filePart);
  EXPECT_STREQ(full, "C:\\cwd\\y.txt");
  EXPECT_EQ(n, std::strlen(full));
  ASSERT_NE(filePart, nullptr);
  // filePart points into full and is valid only as long as that buffer.
  EXPECT_STREQ(filePart, "y.txt");
  EXPECT_FALSE(SetCurrentDirectoryA("C:\\nowhere"));

  char module[4];
  // Four bytes hold three characters and the terminator. The return value equals the buffer size,
  // which together with the error marks a cut name.
  EXPECT_EQ(GetModuleFileNameA(nullptr, module, sizeof module), 4u);  // cut and terminated
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  EXPECT_EQ(module[3], '\0');
}

// Shares 1000 bytes of named memory between this process and a forked child, in both directions,
// and checks that the name disappears once the handles are closed.
TEST_F(Files, NamedMappingIsSharedWithAnotherProcessWithItsRealSize) {
  // The process id keeps runs at the same time from meeting in one mapping.
  std::string name = "vyrcc-test-map-" + std::to_string(getpid());
  HANDLE m = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1000, name.c_str());
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  auto* view = static_cast<char*>(MapViewOfFile(m, FILE_MAP_ALL_ACCESS, 0, 0, 0));
  ASSERT_NE(view, nullptr);
  // The size asked for comes back, not the size rounded up to whole memory pages.
  EXPECT_EQ(platform::GetMappedViewSize(view), 1000u);
  std::strcpy(view, "from parent");

  // Creating an existing name succeeds and opens it; only the last error tells the two apart.
  HANDLE again = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 1000, name.c_str());
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  CloseHandle(again);

  // The child opens the mapping by name to test the lookup, since it would inherit the parent's
  // view anyway. It reports through its exit code: 1 for no mapping, 2 for a wrong size, 3 for
  // wrong content.
  pid_t pid = fork();
  if (pid == 0) {
    HANDLE h = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
    if (!h) _exit(1);
    if (platform::GetFileMappingSize(h) != 1000) _exit(2);
    auto* v = static_cast<char*>(MapViewOfFile(h, FILE_MAP_ALL_ACCESS, 0, 0, 0));
    if (!v || std::strcmp(v, "from parent") != 0) _exit(3);
    // Written at offset 500, clear of the parent's text at the start, so the parent can check it
    // in its own view.
    std::strcpy(v + 500, "from child");
    // _exit skips destructors and exit handlers; a normal return would run the rest of the tests
    // and the fixture's cleanup in the child too.
    _exit(0);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_STREQ(view + 500, "from child");
  EXPECT_TRUE(UnmapViewOfFile(view));
  // The address is no longer a view, so unmapping it again fails.
  EXPECT_FALSE(UnmapViewOfFile(view));
  CloseHandle(m);
  // The child ended without closing its handle, and that must not keep the name alive.
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()), nullptr);  // gone with its creator
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Places a shared memory object under the name the library would use and opens its permissions to
// other users. Both opening and creating that mapping must then fail with ERROR_ACCESS_DENIED.
TEST_F(Files, SharedMemoryThatOthersCanReachIsRefused) {
  std::string name = "vyrcc-test-foreign-" + std::to_string(getpid());
  // Has to match the name the library builds, prefix, user id and mapping name; otherwise the
  // calls below would not meet this object.
  std::string shm = "/vyrcc-" + std::to_string(getuid()) + "-" + name;
  int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
  ASSERT_GE(fd, 0);
  // The mode given to shm_open is reduced by the umask, so the wider mode is set separately.
  fchmod(fd, 0666);  // as if planted by someone else for us to read
  // Gives the object a size, so that the refusal cannot come from its being empty.
  ASSERT_EQ(ftruncate(fd, 4096), 0);
  EXPECT_EQ(OpenFileMappingA(FILE_MAP_READ, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  EXPECT_EQ(CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0, 64, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_ACCESS_DENIED);
  close(fd);
  // Shared memory outlives the process until it is unlinked.
  shm_unlink(shm.c_str());
}

// Maps a file with size 0/0, which means its current length, here 10 bytes. A change through the
// view has to reach the file.
TEST_F(Files, FileMappingShowsTheFilesBytes) {
  Write("m.bin", "0123456789");
  HANDLE f = CreateFileA("C:\\m.bin", GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
  HANDLE m = CreateFileMappingA(f, nullptr, PAGE_READWRITE, 0, 0, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(platform::GetFileMappingSize(m), 10u);
  auto* v = static_cast<char*>(MapViewOfFile(m, FILE_MAP_WRITE, 0, 0, 0));
  ASSERT_NE(v, nullptr);
  EXPECT_EQ(std::string(v, 10), "0123456789");
  v[0] = 'X';
  // One byte more than the mapping is refused, even though the memory page behind it is larger.
  EXPECT_EQ(MapViewOfFile(m, FILE_MAP_READ, 0, 0, 11), nullptr);  // beyond the mapping
  UnmapViewOfFile(v);
  CloseHandle(m);
  CloseHandle(f);
  EXPECT_EQ(Read("m.bin"), "X123456789");
}

// Files written anew whole: the old content stays until the new one is on the disk, and every
// way the write can fail leaves it as it was with the reason as the last error.
TEST_F(Files, ReplacementsKeepTheOldFileUntilTheNewOneIsWhole) {
  // Mode, hidden attribute and a link to the file carry over; the link still names the file.
  Write("kept.txt", "old");
  // 0640 is unlikely to be what a new file gets by default, so finding it later shows that the
  // mode was carried over.
  chmod(Linux("kept.txt").c_str(), 0640);
  ASSERT_TRUE(SetFileAttributesA("C:\\kept.txt", FILE_ATTRIBUTE_HIDDEN));
  ASSERT_EQ(symlink(Linux("kept.txt").c_str(), Linux("link.txt").c_str()), 0);
  // Goes through the link on purpose: a rename onto link.txt itself would put a plain file in
  // place of the link and leave kept.txt old.
  ASSERT_TRUE(ReplaceFileContentsA("C:\\link.txt", "new content", 11));
  EXPECT_EQ(Read("kept.txt"), "new content");
  struct stat st {};
  // lstat looks at the link itself; the stat below follows it to the file.
  ASSERT_EQ(lstat(Linux("link.txt").c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  ASSERT_EQ(stat(Linux("kept.txt").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0640u);
  EXPECT_TRUE(GetFileAttributesA("C:\\kept.txt") & FILE_ATTRIBUTE_HIDDEN);

  // A handle written to and closed without its commit changes nothing and leaves nothing.
  HANDLE h = CreateReplacementFileA("C:\\kept.txt");
  ASSERT_NE(h, INVALID_HANDLE_VALUE);
  DWORD written = 0;
  ASSERT_TRUE(WriteFile(h, "dropped", 7, &written, nullptr));
  CloseHandle(h);
  EXPECT_EQ(Read("kept.txt"), "new content");

  // One way for a replacement to fail: before sets up the obstacle and after removes it, so that
  // kept.txt can be read again and the next case starts clean.
  struct Refusal {
    const char* what;
    std::function<void()> before, after;
    DWORD error;
  } refusals[] = {
      {"read-only", [&] { chmod(Linux("kept.txt").c_str(), 0444); }, [&] { chmod(Linux("kept.txt").c_str(), 0640); },
       ERROR_ACCESS_DENIED},
      {"a folder", [&] { MakeDir("kept.txt.d"); rename(Linux("kept.txt").c_str(), Linux("saved").c_str());
                         rename(Linux("kept.txt.d").c_str(), Linux("kept.txt").c_str()); },
       [&] { rmdir(Linux("kept.txt").c_str()); rename(Linux("saved").c_str(), Linux("kept.txt").c_str()); },
       ERROR_ACCESS_DENIED},
      {"no such folder", [] {}, [] {}, ERROR_PATH_NOT_FOUND},
  };
  HANDLE open = INVALID_HANDLE_VALUE;
  for (const Refusal& r : refusals) {
    SCOPED_TRACE(r.what);
    r.before();
    const char* path = std::string(r.what) == "no such folder" ? "C:\\none\\kept.txt" : "C:\\kept.txt";
    EXPECT_FALSE(ReplaceFileContentsA(path, "x", 1));
    // Checked before r.after(), whose calls could change the last error.
    EXPECT_EQ(GetLastError(), r.error);
    r.after();
    EXPECT_EQ(Read("kept.txt"), "new content");
  }
  // Another handle that does not share writing refuses the replacement, as it refuses a writer.
  open = CreateFileA("C:\\kept.txt", GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
  ASSERT_NE(open, INVALID_HANDLE_VALUE);
  EXPECT_FALSE(ReplaceFileContentsA("C:\\kept.txt", "x", 1));
  EXPECT_EQ(GetLastError(), ERROR_SHARING_VIOLATION);
  CloseHandle(open);
  EXPECT_EQ(Read("kept.txt"), "new content");

  // Temporary files of writers that died before their rename go at the next replacement; one of
  // a writer still running stays.
  const pid_t gone = fork();
  // A child that exits at once and is waited for supplies a process id that no longer belongs to a
  // running process.
  if (gone == 0) _exit(0);
  waitpid(gone, nullptr, 0);
  // The digits after ".tmp" and before the dash are the writer's process id: the first file
  // belongs to the ended child, the second to this process's parent, which is running. The third
  // has no dash and was written a moment ago, so it has to stay as well.
  Write("kept.txt.tmp" + std::to_string(gone) + "-77", "left by a dead writer");
  Write("kept.txt.tmp" + std::to_string(getppid()) + "-78", "a running writer's");
  Write("kept.txt.tmp12345", "an older writer's, just now");
  ASSERT_TRUE(ReplaceFileContentsA("C:\\kept.txt", "again", 5));
  EXPECT_FALSE(Exists("kept.txt.tmp" + std::to_string(gone) + "-77"));
  EXPECT_TRUE(Exists("kept.txt.tmp" + std::to_string(getppid()) + "-78"));
  EXPECT_TRUE(Exists("kept.txt.tmp12345"));
  EXPECT_EQ(Read("kept.txt"), "again");
}

// A full disk (a small file system of the test's own): the write fails with ERROR_DISK_FULL and
// the old content is there, whole, with no temporary file beside it.
TEST_F(Files, AFullDiskLeavesTheOldContent) {
  if (geteuid() != 0) GTEST_SKIP() << "mounting a small file system needs root";
  MakeDir("small");
  // 64k is enough for the 1000 old bytes but not for the 256k written below, so the write runs out
  // of space partway.
  if (mount("tmpfs", Linux("small").c_str(), "tmpfs", 0, "size=64k") != 0)
    GTEST_SKIP() << "no small file system can be mounted here: " << std::strerror(errno);
  Write("small/data.txt", std::string(1000, 'o'));
  const std::string big(256 * 1024, 'n');
  EXPECT_FALSE(ReplaceFileContentsA("C:\\small\\data.txt", big.data(), static_cast<DWORD>(big.size())));
  EXPECT_EQ(GetLastError(), ERROR_DISK_FULL);
  EXPECT_EQ(Read("small/data.txt"), std::string(1000, 'o'));
  int entries = 0;
  // Counts the entries not starting with a dot; a leftover temporary file beside data.txt would
  // make it 2. If the folder cannot be opened the loop does not run and the count stays 0, which
  // fails the check too.
  for (DIR* d = opendir(Linux("small").c_str()); d != nullptr;) {
    dirent* e = readdir(d);
    if (e == nullptr) {
      closedir(d);
      break;
    }
    if (e->d_name[0] != '.') ++entries;
  }
  EXPECT_EQ(entries, 1);
  // A mount point cannot be removed, so the file system has to come off before the folder can go.
  umount(Linux("small").c_str());
}

// Covers expansion of %NAME%, the size rules of the environment calls, and the command line,
// computer name, folder and version queries. Unknown names and single percent signs stay as
// written. In "%%VYR_TEST_DIR%" the first sign is kept and the second opens the name.
TEST(Environment, ExpandVariablesAndSizes) {
  ASSERT_TRUE(SetEnvironmentVariableA("VYR_TEST_DIR", "C:\\Data"));
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"%VYR_TEST_DIR%\\x", "C:\\Data\\x"},
      {"%vyr_test_dir_missing%\\x", "%vyr_test_dir_missing%\\x"},
      {"100%", "100%"},
      {"%%VYR_TEST_DIR%", "%C:\\Data"},
      {"a%VYR_TEST_DIR%b%VYR_TEST_DIR%", "aC:\\DatabC:\\Data"},
      {"%vyr_test_dir%", "C:\\Data"},  // names compare without case, as on Windows
      {"%WinDir%\\x", "C:\\Windows\\x"},  // a session variable that Linux lacks
  };
  for (const auto& c : cases) {
    char out[64];
    DWORD n = ExpandEnvironmentStringsA(c.in, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
    // The returned count includes the terminator: "100%" gives 5.
    EXPECT_EQ(n, std::strlen(c.out) + 1);
  }
  // Only without APPDATA in the real environment does the value have to come from the library, and
  // only then is its form known.
  if (!getenv("APPDATA")) {
    char appData[MAX_PATH];
    ASSERT_GT(GetEnvironmentVariableA("AppData", appData, sizeof appData), 0u);
    EXPECT_EQ(std::string(appData).rfind("C:\\", 0), 0u);
  }
  char small[4] = "abc";
  // "C:\Data" has 7 characters, so 8 bytes are needed and 4 are too few. GetEnvironmentVariableA
  // below reports the same 8.
  EXPECT_EQ(ExpandEnvironmentStringsA("%VYR_TEST_DIR%", small, sizeof small), 8u);
  EXPECT_STREQ(small, "abc");  // untouched when too small
  char value[4];
  EXPECT_EQ(GetEnvironmentVariableA("VYR_TEST_DIR", value, sizeof value), 8u);
  // A null value removes the variable, so the next query returns 0 with its own error.
  SetEnvironmentVariableA("VYR_TEST_DIR", nullptr);
  EXPECT_EQ(GetEnvironmentVariableA("VYR_TEST_DIR", value, sizeof value), 0u);
  EXPECT_EQ(GetLastError(), ERROR_ENVVAR_NOT_FOUND);
  char* argv[] = {const_cast<char*>("C:\\app.exe"), const_cast<char*>("a b"),
                  const_cast<char*>("q\"x"), const_cast<char*>("end\\"), const_cast<char*>("")};
  // Arguments are joined so that they can be split again: a blank or an empty argument needs
  // quotes, and an inner quote is escaped. The backslash in "end\" stays single because that
  // argument is not quoted.
  platform::SetCommandLine(5, argv);
  EXPECT_STREQ(GetCommandLineA(), "C:\\app.exe \"a b\" \"q\\\"x\" end\\ \"\"");
  char computer[64];
  // Goes in as the buffer size and comes back as the length without the terminator.
  DWORD computerSize = sizeof computer;
  ASSERT_TRUE(GetComputerNameA(computer, &computerSize));
  EXPECT_EQ(computerSize, std::strlen(computer));
  EXPECT_LE(computerSize, 15u);
  char folder[MAX_PATH];
  ASSERT_EQ(SHGetFolderPathA(nullptr, CSIDL_APPDATA, nullptr, SHGFP_TYPE_CURRENT, folder), S_OK);
  EXPECT_EQ(folder[1], ':');  // Windows form
  EXPECT_EQ(SHGetFolderPathA(nullptr, 0x7F, nullptr, SHGFP_TYPE_CURRENT, folder), E_INVALIDARG);
  OSVERSIONINFOA version = {};
  // The caller states the structure's size before the call; Windows uses it to tell which form was
  // passed.
  version.dwOSVersionInfoSize = sizeof version;
  ASSERT_TRUE(GetVersionExA(&version));
  // Puts both parts in one number: 6 * 10 + 1 stands for version 6.1.
  EXPECT_EQ(version.dwMajorVersion * 10 + version.dwMinorVersion, 61u);
}

}  // namespace
