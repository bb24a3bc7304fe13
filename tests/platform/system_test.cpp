// Smaller system facilities: memory blocks, message texts, number and byte-size text, RPC
// UUID text, drives and volumes, and private profile files on a real temporary drive.
#include <cstring>
#include <string>

#include "platform/guid.h"
#include "platform/memory.h"
#include "platform/profile.h"
#include "platform/text.h"
#include "platform/volume.h"
#include "temp_folder.h"

namespace {

// Calls small Win32-style services and compares their results with fixed tables or with files on a
// temporary drive. Many calls report failure by a plain zero, false or null, so the tests read
// GetLastError straight after the call, before another can change it. Text functions are also
// given buffers that are too small, which some refuse and others fill with shortened text. The
// volume and profile tests rely on the fixture having mapped drive C: first.
TEST(Memory, BlocksAreCheckedAgainstTheLiveTable) {
  HGLOBAL g = GlobalAlloc(GHND, 16);
  ASSERT_NE(g, nullptr);
  EXPECT_EQ(GlobalSize(g), 16u);
  auto* p = static_cast<unsigned char*>(GlobalLock(g));
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(p[15], 0);  // zeroed
  // FALSE can mean either an error or the last lock being released; only the last error tells them
  // apart.
  EXPECT_FALSE(GlobalUnlock(g));
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);  // count reached zero: not a failure
  EXPECT_EQ(GlobalFree(g), nullptr);
  // Success returns null and failure returns the handle itself.
  EXPECT_EQ(GlobalFree(g), g);  // a freed block is refused, not freed twice
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  int local = 0;
  // The address of a stack variable is not in the table of blocks, so it is refused without being
  // treated as one.
  EXPECT_EQ(GlobalLock(&local), nullptr);
  EXPECT_EQ(LocalSize(&local), 0u);
  // The flag clears the bytes added by growing from 4 to 64. The block is fixed, so its handle can
  // be used as a pointer without locking.
  HLOCAL grown = LocalReAlloc(LocalAlloc(LPTR, 4), 64, LMEM_ZEROINIT);
  ASSERT_NE(grown, nullptr);
  EXPECT_EQ(static_cast<unsigned char*>(grown)[63], 0);
  LocalFree(grown);
}

TEST(FormatMessage, SystemTextsAndAllocatedBuffers) {
  char* text = nullptr;
  // With the allocate flag the buffer argument is really the address of a pointer, hence the cast.
  // The caller owns the text and frees it with LocalFree.
  DWORD n = FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_IGNORE_INSERTS,
                           nullptr, ERROR_FILE_NOT_FOUND, 0, reinterpret_cast<LPSTR>(&text), 0, nullptr);
  // Guards the n - 2 below, which looks at the closing line break.
  ASSERT_GT(n, 2u);
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(std::strlen(text), n);
  EXPECT_EQ(std::string(text + n - 2), "\r\n");
  EXPECT_EQ(LocalFree(text), nullptr);
  char small[4];
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, ERROR_ACCESS_DENIED, 0, small, sizeof small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  // An unknown code is reported as such even though the buffer is also tiny.
  EXPECT_EQ(FormatMessageA(FORMAT_MESSAGE_FROM_SYSTEM, nullptr, 0xDEAD, 0, small, sizeof small, nullptr), 0u);
  EXPECT_EQ(GetLastError(), ERROR_MR_MID_NOT_FOUND);
}

TEST(NumberFormat, Locale1033Table) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"1234567.891", "1,234,567.89"}, {"-1234.5", "-1,234.50"}, {"0.005", "0.01"},
      {"999.995", "1,000.00"},         {"-0.001", "0.00"},       {".5", "0.50"},
      {"12", "12.00"},                 {"1000000", "1,000,000.00"},
  };
  // Rounding works on the decimal digits, halves away from zero: "0.005" gives "0.01", and
  // "999.995" carries into a new group as "1,000.00". "-0.001" rounds to zero and loses its sign.
  for (const auto& c : cases) {
    char out[32];
    int n = GetNumberFormatA(1033, 0, c.in, nullptr, out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
    EXPECT_EQ(n, static_cast<int>(std::strlen(c.out)) + 1);
  }
  char out[8];
  // Size 0 asks for the room needed: 12 characters of "1,234,567.89" plus the terminator.
  EXPECT_EQ(GetNumberFormatA(1033, 0, "1234567.891", nullptr, nullptr, 0), 13);
  EXPECT_EQ(GetNumberFormatA(1033, 0, "1234567.891", nullptr, out, sizeof out), 0);
  EXPECT_EQ(GetLastError(), ERROR_INSUFFICIENT_BUFFER);
  for (const char* bad : {"", "1e5", "12,000", "--1", "1.2.3", " 1"}) {
    EXPECT_EQ(GetNumberFormatA(1033, 0, bad, nullptr, out, sizeof out), 0) << bad;
    EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  }
  // No decimals, no grouping and negative order 0, which means parentheses: -1234.6 rounds to 1235
  // and prints as "(1235)".
  NUMBERFMTA plain = {0, 1, 0, const_cast<LPSTR>("."), const_cast<LPSTR>(","), 0};
  GetNumberFormatA(1033, 0, "-1234.6", &plain, out, sizeof out);
  EXPECT_STREQ(out, "(1235)");
}

TEST(ByteSize, ThreeSignificantDigitsCut) {
  struct Case {
    LONGLONG size;
    const char* text;
  } cases[] = {
      {0, "0 bytes"},          {532, "532 bytes"},         {1023, "1023 bytes"},
      {1340, "1.30 KB"},       {23506, "22.9 KB"},         {2400016, "2.28 MB"},
      {2400000000LL, "2.23 GB"}, {1047552, "0.99 MB"},     {123456789, "117 MB"},
  };
  // Digits are cut, not rounded: 23506 / 1024 is 22.955 and gives "22.9". 1047552 is exactly 1023
  // KB, which would need four digits, so it moves up a unit to 0.999 MB and is cut to "0.99".
  for (const auto& c : cases) {
    char out[32];
    EXPECT_STREQ(StrFormatByteSize64A(c.size, out, sizeof out), c.text) << c.size;
  }
  char tiny[4];
  // Three characters and the terminator fit; the text is shortened instead of refused.
  EXPECT_STREQ(StrFormatByteSize64A(532, tiny, sizeof tiny), "532");
}

TEST(RpcUuid, LowerCaseTextWithoutBraces) {
  const UUID id = {0x3050F1FF, 0x98B5, 0x11CF, {0xBB, 0x82, 0x00, 0xAA, 0x00, 0xBD, 0xCE, 0x0B}};
  unsigned char* text = nullptr;
  ASSERT_EQ(UuidToStringA(&id, &text), RPC_S_OK);
  EXPECT_STREQ(reinterpret_cast<char*>(text), "3050f1ff-98b5-11cf-bb82-00aa00bdce0b");
  UUID back;
  ASSERT_EQ(UuidFromStringA(text, &back), RPC_S_OK);
  EXPECT_TRUE(IsEqualGUID(back, id));
  // Takes the pointer's address so that it can free the text and also set the pointer to null.
  RpcStringFreeA(&text);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(UuidFromStringA(reinterpret_cast<const unsigned char*>("{3050f1ff-98b5-11cf-bb82-00aa00bdce0b}"), &back),
            RPC_S_INVALID_STRING_UUID);
}

using Volumes = TempDrive;

TEST_F(Volumes, DriveCIsAFixedDriveWithAStableSerial) {
  // Bit 0 is A:, so bit 2 is C:.
  EXPECT_TRUE(GetLogicalDrives() & (1u << 2));
  EXPECT_EQ(GetDriveTypeA("C:\\"), DRIVE_FIXED);
  EXPECT_EQ(GetDriveTypeA("Q:\\"), DRIVE_NO_ROOT_DIR);
  char fsName[32], volume[32];
  // Different starting values, so the equality below also shows that both calls wrote a serial.
  DWORD serial = 0, again = 1;
  ASSERT_TRUE(GetVolumeInformationA("C:\\", volume, sizeof volume, &serial, nullptr, nullptr, fsName, sizeof fsName));
  ASSERT_TRUE(GetVolumeInformationA("c:\\", nullptr, 0, &again, nullptr, nullptr, nullptr, 0));
  EXPECT_EQ(serial, again);
  EXPECT_GT(std::strlen(fsName), 0u);
  char device[64];
  DWORD n = QueryDosDeviceA("C:", device, sizeof device);
  // The answer is a list closed by a second NUL, and both terminators are counted.
  EXPECT_EQ(n, std::strlen(device) + 2);
  EXPECT_EQ(std::string(device).rfind("\\Device\\", 0), 0u);
  EXPECT_EQ(QueryDosDeviceA("Q:", device, sizeof device), 0u);
}

using Profiles = TempDrive;

TEST_F(Profiles, ReadWriteAndRemoveKeepingOtherLines) {
  Write("app.ini", "; settings\r\n[Main]\r\nName = \"Quoted Value\" \r\nCount=12abc\r\n\r\n[Other]\r\nx=1\r\n");
  char out[64];
  // Spaces around the value go first, then the enclosing quotes, leaving 12 characters.
  EXPECT_EQ(GetPrivateProfileStringA("main", "NAME", "", out, sizeof out, "C:\\app.ini"), 12u);
  EXPECT_STREQ(out, "Quoted Value");
  // Reading stops at the first non-digit, so "12abc" gives 12.
  EXPECT_EQ(GetPrivateProfileIntA("Main", "Count", 5, "C:\\app.ini"), 12u);
  EXPECT_EQ(GetPrivateProfileIntA("Main", "Missing", 5, "C:\\app.ini"), 5u);
  EXPECT_EQ(GetPrivateProfileStringA("Main", "Missing", "fallback  ", out, sizeof out, "C:\\app.ini"), 8u);
  EXPECT_STREQ(out, "fallback");
  char cut[5];
  EXPECT_EQ(GetPrivateProfileStringA("Main", "Name", "", cut, sizeof cut, "C:\\app.ini"), 4u);
  EXPECT_STREQ(cut, "Quot");

  // A null section lists the section names. The count leaves out the closing NUL: 5 + 6 = 11, so n
  // + 1 takes in all 12 bytes.
  DWORD n = GetPrivateProfileStringA(nullptr, nullptr, "", out, sizeof out, "C:\\app.ini");
  EXPECT_EQ(std::string(out, n + 1), std::string("Main\0Other\0\0", 12));  // closed by an extra NUL

  ASSERT_TRUE(WritePrivateProfileStringA("Main", "Count", "13", "C:\\app.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("Main", "New", "v", "C:\\app.ini"));
  // A null key removes the whole section with its lines, not just one entry.
  ASSERT_TRUE(WritePrivateProfileStringA("Other", nullptr, nullptr, "C:\\app.ini"));
  ASSERT_TRUE(WritePrivateProfileStringA("Added", "k", "v2", "C:\\app.ini"));
  // "Count" changes in place, "New" goes before the blank line that ends its section, and "Added"
  // goes at the end. Untouched lines keep their spaces and quotes.
  EXPECT_EQ(Read("app.ini"),
            "; settings\r\n[Main]\r\nName = \"Quoted Value\" \r\nCount=13\r\nNew=v\r\n\r\n[Added]\r\nk=v2\r\n");
  // A value that would forge another line is refused.
  EXPECT_FALSE(WritePrivateProfileStringA("Main", "Name", "x\r\n[Evil]", "C:\\app.ini"));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // A key holding '=' would be split at that sign when read back.
  EXPECT_FALSE(WritePrivateProfileStringA("Main", "a=b", "x", "C:\\app.ini"));
}

}  // namespace
