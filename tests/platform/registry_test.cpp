// The registry: round trips of every value type, case-insensitive names, enumeration order,
// access and lookup errors, and a file store that keeps its data across reopening.
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "platform/registry.h"
#include "platform/time.h"

namespace {

// Drives the registry through its Win32 calls and checks both the result codes and the bytes that
// come back. The fixture selects the memory store before and after each test, so none of them
// depends on a store chosen by another. Most tests create a key, write through its handle and read
// through the same or a second handle; the last one switches to a file, closes it and opens it
// again to show that the data was kept.
class Registry : public ::testing::Test {
 protected:
  void SetUp() override { platform::RegistryUseMemoryStore(); }
  // Also leaves the file store when a failed ASSERT ends the last test before its own switch back.
  void TearDown() override { platform::RegistryUseMemoryStore(); }
};

TEST_F(Registry, EveryValueTypeRoundTripsByteForByte) {
  HKEY key;
  DWORD disposition = 0;
  ASSERT_EQ(RegCreateKeyExA(HKEY_CURRENT_USER, "Software\\Vyr\\Test", 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, &disposition),
            ERROR_SUCCESS);
  // The key must not have existed before, or the disposition would report an opened key.
  EXPECT_EQ(disposition, static_cast<DWORD>(REG_CREATED_NEW_KEY));
  const DWORD dword = 0xA1B2C3D4;
  const ULONGLONG qword = 0x0102030405060708ull;
  const BYTE binary[] = {0, 1, 0xFF, 0, 7};
  struct Case {
    const char* name;
    DWORD type;
    std::string stored;  // what is written
    std::string read;    // what comes back
  } cases[] = {
      {"Text", REG_SZ, std::string("h\xE9llo\0", 7), std::string("h\xE9llo\0", 7)},
      {"Unterminated", REG_SZ, "abc", std::string("abc\0", 4)},  // terminator added
      {"Path", REG_EXPAND_SZ, std::string("%TEMP%\\x\0", 9), std::string("%TEMP%\\x\0", 9)},
      {"List", REG_MULTI_SZ, std::string("one\0two\0\0", 9), std::string("one\0two\0\0", 9)},
      {"ShortList", REG_MULTI_SZ, std::string("one\0", 4), std::string("one\0\0", 5)},
      {"Number", REG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4),
       std::string(reinterpret_cast<const char*>(&dword), 4)},
      {"Big", REG_QWORD, std::string(reinterpret_cast<const char*>(&qword), 8),
       std::string(reinterpret_cast<const char*>(&qword), 8)},
      {"Blob", REG_BINARY, std::string(reinterpret_cast<const char*>(binary), 5),
       std::string(reinterpret_cast<const char*>(binary), 5)},
      {"Empty", REG_BINARY, "", ""},
      {"", REG_SZ, std::string("default\0", 8), std::string("default\0", 8)},
  };
  // All values are written before the first is read, so one that overwrote another would show up.
  // The empty name is the key's default value. Explicit lengths in the table keep the embedded
  // NULs: "abc" goes in as 3 bytes and comes back as 4, and "one\0" grows from 4 to 5 to close the
  // list.
  for (const auto& c : cases) {
    ASSERT_EQ(RegSetValueExA(key, c.name, 0, c.type, reinterpret_cast<const BYTE*>(c.stored.data()),
                             static_cast<DWORD>(c.stored.size())),
              ERROR_SUCCESS)
        << c.name;
  }
  for (const auto& c : cases) {
    DWORD type = 0, size = 0;
    // A null buffer asks only for type and size; that size then serves as the capacity for the
    // second query.
    ASSERT_EQ(RegQueryValueExA(key, c.name, nullptr, &type, nullptr, &size), ERROR_SUCCESS);
    EXPECT_EQ(size, c.read.size()) << c.name;
    // The spare byte keeps data() from being null for the "Empty" value, which would turn the read
    // into another size query.
    std::vector<BYTE> buf(size + 1);
    // Names compare without case.
    std::string upper = c.name;
    for (char& ch : upper) ch = static_cast<char>(toupper(ch));
    ASSERT_EQ(RegQueryValueExA(key, upper.c_str(), nullptr, &type, buf.data(), &size), ERROR_SUCCESS);
    EXPECT_EQ(type, c.type) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf.data()), size), c.read) << c.name;
  }
  // A too small buffer: ERROR_MORE_DATA and the needed size.
  BYTE small[2];
  DWORD size = sizeof small;
  EXPECT_EQ(RegQueryValueExA(key, "Text", nullptr, nullptr, small, &size), ERROR_MORE_DATA);
  // Seven bytes: five characters, the NUL written in the literal and the literal's own terminator,
  // all stored because the length said so.
  EXPECT_EQ(size, 7u);
  // A DWORD must be four bytes.
  EXPECT_EQ(RegSetValueExA(key, "Bad", 0, REG_DWORD, small, 2), ERROR_INVALID_PARAMETER);
  RegCloseKey(key);
}

TEST_F(Registry, EnumerationOrderAndInfo) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_LOCAL_MACHINE, "SOFTWARE\\Enum", &key), ERROR_SUCCESS);
  // Created out of order, so the sorted list below cannot simply be the order of creation.
  for (const char* sub : {"beta", "Alpha", "gamma"}) {
    HKEY child;
    ASSERT_EQ(RegCreateKeyA(key, sub, &child), ERROR_SUCCESS);
    RegCloseKey(child);
  }
  const DWORD one = 1;
  for (const char* v : {"z", "a", "m"})
    RegSetValueExA(key, v, 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);
  // "Z" names the value already stored as "z": it is replaced, keeps its first place and takes the
  // new spelling, so the count stays at three.
  RegSetValueExA(key, "Z", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&one), 4);  // same value

  std::vector<std::string> keys;
  char name[64];
  for (DWORD i = 0;; ++i) {
    // Reset on each pass, because the call replaces the capacity with the name's length. Left
    // alone, the 4 from "beta" would be too small for "gamma", which needs 6.
    DWORD size = sizeof name;
    LONG r = RegEnumKeyExA(key, i, name, &size, nullptr, nullptr, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(size, std::strlen(name));
    keys.push_back(name);
  }
  EXPECT_EQ(keys, (std::vector<std::string>{"Alpha", "beta", "gamma"}));  // sorted without case

  std::vector<std::string> values;
  for (DWORD i = 0;; ++i) {
    DWORD size = sizeof name, type = 0;
    LONG r = RegEnumValueA(key, i, name, &size, nullptr, &type, nullptr, nullptr);
    if (r == ERROR_NO_MORE_ITEMS) break;
    ASSERT_EQ(r, ERROR_SUCCESS);
    EXPECT_EQ(type, REG_DWORD);
    values.push_back(name);
  }
  EXPECT_EQ(values, (std::vector<std::string>{"Z", "a", "m"}));  // in order of creation

  DWORD size = 3;  // "gamma" needs 6
  // Index 2 is "gamma" because of the sorted order checked above.
  EXPECT_EQ(RegEnumKeyExA(key, 2, name, &size, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);

  DWORD subKeys = 0, maxSub = 0, valueCount = 0, maxValueName = 0, maxValue = 0;
  FILETIME written;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, &subKeys, &maxSub, nullptr, &valueCount,
                             &maxValueName, &maxValue, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(subKeys, 3u);
  // Name lengths leave out the terminator, so "Alpha" and "gamma" count 5; the largest data size
  // is in bytes, 4 for a DWORD.
  EXPECT_EQ(maxSub, 5u);
  EXPECT_EQ(valueCount, 3u);
  EXPECT_EQ(maxValueName, 1u);
  EXPECT_EQ(maxValue, 4u);
  RegCloseKey(key);
}

TEST_F(Registry, ErrorsForMissingReadOnlyDeletedAndStaleKeys) {
  HKEY key;
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "Software\\Missing", 0, KEY_READ, &key), ERROR_FILE_NOT_FOUND);
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\App", &key), ERROR_SUCCESS);
  DWORD type;
  // With neither buffer nor size, the query only asks whether the value exists.
  EXPECT_EQ(RegQueryValueExA(key, "nothing", nullptr, &type, nullptr, nullptr), ERROR_FILE_NOT_FOUND);
  EXPECT_EQ(RegDeleteValueA(key, "nothing"), ERROR_FILE_NOT_FOUND);
  RegCloseKey(key);

  HKEY readOnly;
  // This handle stays open through the deletions below, which is what makes it stale later.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "software\\APP", 0, KEY_READ, &readOnly), ERROR_SUCCESS);
  const BYTE text[] = "x";
  // Rights belong to the handle, not the key: the same key was opened with full use a moment ago,
  // yet this handle may not write values or create subkeys.
  EXPECT_EQ(RegSetValueExA(readOnly, "v", 0, REG_SZ, text, 2), ERROR_ACCESS_DENIED);
  HKEY child;
  EXPECT_EQ(RegCreateKeyExA(readOnly, "Child", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &child, nullptr),
            ERROR_ACCESS_DENIED);

  // A key with subkeys is not deleted by RegDeleteKey; the tree form removes it all.
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\App\\Deep\\Deeper", &child), ERROR_SUCCESS);
  RegCloseKey(child);
  // "App" now holds "Deep", which was created on the way to "Deeper", so the plain delete refuses.
  EXPECT_EQ(RegDeleteKeyA(HKEY_CURRENT_USER, "Software\\App"), ERROR_ACCESS_DENIED);
  EXPECT_EQ(RegDeleteTreeA(HKEY_CURRENT_USER, "Software\\App"), ERROR_SUCCESS);
  // The handle opened before names a deleted key now.
  EXPECT_EQ(RegQueryValueExA(readOnly, "v", nullptr, &type, nullptr, nullptr), ERROR_KEY_DELETED);
  // A handle to a deleted key is still a live handle and must be closed once. After that the error
  // changes from ERROR_KEY_DELETED to ERROR_INVALID_HANDLE, since the handle is checked before the
  // key.
  EXPECT_EQ(RegCloseKey(readOnly), ERROR_SUCCESS);
  EXPECT_EQ(RegCloseKey(readOnly), ERROR_INVALID_HANDLE);
  EXPECT_EQ(RegQueryValueExA(readOnly, "v", nullptr, &type, nullptr, nullptr), ERROR_INVALID_HANDLE);
  // Subkey paths are relative to the given key, so a leading backslash is refused as malformed.
  EXPECT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "\\Software", 0, KEY_READ, &key), ERROR_BAD_PATHNAME);
  // The made-up handle is rejected before the null name and size pointers matter.
  EXPECT_EQ(RegEnumKeyExA(reinterpret_cast<HKEY>(0x12345), 0, nullptr, nullptr, nullptr, nullptr,
                          nullptr, nullptr),
            ERROR_INVALID_HANDLE);
}

TEST_F(Registry, NamesWithQuotesAndSqlTextAreJustNames) {
  HKEY key;
  // The quote and semicolon would end an SQL statement if the name were pasted into it. Used as
  // both key name and value name, it has to be stored and found again unchanged.
  const char* odd = "x'); DROP TABLE reg_keys; --";
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, odd, &key), ERROR_SUCCESS);
  const BYTE v[] = "v";
  ASSERT_EQ(RegSetValueExA(key, odd, 0, REG_SZ, v, 2), ERROR_SUCCESS);
  RegCloseKey(key);
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, odd, 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD size = 0;
  EXPECT_EQ(RegQueryValueExA(key, odd, nullptr, nullptr, nullptr, &size), ERROR_SUCCESS);
  EXPECT_EQ(size, 2u);
  RegCloseKey(key);
}

TEST_F(Registry, FileStoreKeepsValuesAcrossReopening) {
  // An array, not a pointer to a literal, because mkdtemp writes the chosen name over the X
  // characters.
  char folder[] = "/tmp/vyrcc-registry-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string path = std::string(folder) + "/registry.db";
  platform::ManualClock clock(0, 133000000000000000ull);
  // The override has to be in place before the key is created, since the key's write time is taken
  // from this clock. Being declared after the clock, it is also destroyed before it.
  platform::ScopedClockOverride use(&clock);
  ASSERT_TRUE(platform::RegistryUseFileStore(path));
  HKEY key;
  ASSERT_EQ(RegCreateKeyA(HKEY_CURRENT_USER, "Software\\Persist", &key), ERROR_SUCCESS);
  const DWORD value = 77;
  ASSERT_EQ(RegSetValueExA(key, "Count", 0, REG_DWORD, reinterpret_cast<const BYTE*>(&value), 4), ERROR_SUCCESS);
  RegCloseKey(key);
  // Closing the store first means the values read below come from the file and not from the open
  // store.
  platform::RegistryCloseStore();

  ASSERT_TRUE(platform::RegistryUseFileStore(path));
  // The lookup ignores case in the reopened store too.
  ASSERT_EQ(RegOpenKeyExA(HKEY_CURRENT_USER, "SOFTWARE\\persist", 0, KEY_READ, &key), ERROR_SUCCESS);
  DWORD read = 0, size = 4, type = 0;
  ASSERT_EQ(RegQueryValueExA(key, "count", nullptr, &type, reinterpret_cast<BYTE*>(&read), &size), ERROR_SUCCESS);
  EXPECT_EQ(read, 77u);
  FILETIME written;
  ASSERT_EQ(RegQueryInfoKeyA(key, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                             nullptr, nullptr, &written),
            ERROR_SUCCESS);
  EXPECT_EQ(platform::FileTimeToU64(written), 133000000000000000ull);  // from the injected clock
  RegCloseKey(key);
  // Leaves the file before it is deleted; rmdir then needs the folder to be empty.
  platform::RegistryUseMemoryStore();
  remove(path.c_str());
  rmdir(folder);
}

}  // namespace
