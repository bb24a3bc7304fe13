// Drives and volumes over statfs of the mapped drive roots. Nothing here names a real Windows
// device; the answers only need to be stable and distinct per drive.
#include "platform/volume.h"

#include <sys/stat.h>
#include <sys/statfs.h>

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/path.h"
#include "platform/text.h"

namespace {

// Only the first two characters decide, so "c:\temp\x" gives 'C'. A null root means the current
// directory's drive; an empty text or a path without a drive letter gives false and leaves *letter
// unset.
bool DriveLetter(LPCSTR root, char* letter) {
  std::string path = root ? root : platform::CurrentDirectory();
  if (path.size() < 2 || path[1] != ':') return false;
  char c = platform::AsciiUpper(path[0]);
  if (c < 'A' || c > 'Z') return false;
  *letter = c;
  return true;
}

// The mapped root must be a directory that statfs can read. `fs` is filled only when this returns
// true.
bool RootExists(char letter, struct statfs* fs = nullptr) {
  std::string linux = platform::DriveRoot(letter);
  struct stat st;
  if (stat(linux.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  struct statfs unused;
  return statfs(linux.c_str(), fs ? fs : &unused) == 0;
}

// A null `out` means the caller did not ask for the text and counts as success. `size` includes
// the terminator: "EXT4" needs 5. A buffer that is too small is left untouched.
bool CopyText(const std::string& text, LPSTR out, DWORD size) {
  if (!out) return true;
  if (size < text.size() + 1) return false;
  std::memcpy(out, text.c_str(), text.size() + 1);
  return true;
}

// The cast keeps 0x9123683E matching where long has 32 bits and f_type would come out negative.
std::string FileSystemName(long type) {
  switch (static_cast<unsigned long>(type)) {
    case 0xEF53: return "EXT4";
    case 0x9123683E: return "BTRFS";
    case 0x58465342: return "XFS";
    case 0x01021994: return "TMPFS";
    case 0x794C7630: return "OVERLAY";
    case 0x4D44: return "FAT32";
    case 0x5346544E: return "NTFS";
    default: return "LINUXFS";
  }
}

}  // namespace

DWORD GetLogicalDrives() {
  DWORD mask = 0;
  for (char c = 'A'; c <= 'Z'; ++c)
    if (RootExists(c)) mask |= 1u << (c - 'A');
  return mask;
}

UINT GetDriveTypeA(LPCSTR root) {
  char letter;
  if (!DriveLetter(root, &letter)) return DRIVE_NO_ROOT_DIR;
  return RootExists(letter) ? DRIVE_FIXED : DRIVE_NO_ROOT_DIR;
}

BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, DWORD* serial,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags, LPSTR fileSystemName,
                           DWORD fileSystemNameSize) {
  char letter;
  struct statfs fs;
  if (!DriveLetter(root, &letter) || !RootExists(letter, &fs)) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  // The texts go first, so a buffer that is too small fails the call before any number is written,
  // though volumeName may already be filled.
  if (!CopyText("", volumeName, volumeNameSize) ||
      !CopyText(FileSystemName(fs.f_type), fileSystemName, fileSystemNameSize)) {
    SetLastError(ERROR_BAD_LENGTH);
    return FALSE;
  }
  if (serial) {
    // f_fsid is opaque, so its bytes are copied out as two ints. Mixing in the letter keeps two
    // drives on one file system apart.
    int words[2];
    std::memcpy(words, &fs.f_fsid, sizeof words);
    *serial = static_cast<DWORD>(words[0]) ^ (static_cast<DWORD>(words[1]) * 2654435761u) ^
              static_cast<DWORD>(letter);
  }
  if (maxComponentLength) *maxComponentLength = static_cast<DWORD>(fs.f_namelen);
  if (fileSystemFlags) *fileSystemFlags = 0x3;  // case-preserved and case-sensitive names
  return TRUE;
}

DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD size) {
  char letter;
  // DriveLetter has proved two characters, so index 2 is at worst the terminator. "C:" passes,
  // "C:\" does not.
  if (!deviceName || !DriveLetter(deviceName, &letter) || deviceName[2] != '\0' || !RootExists(letter)) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return 0;
  }
  char text[64];
  int n = snprintf(text, sizeof text, "\\Device\\HarddiskVolume%d", letter - 'A' + 1);
  // For C: the text has 23 characters, so 25 are needed: the copy below brings the first
  // terminator, and index 24 takes the second.
  DWORD needed = static_cast<DWORD>(n) + 2;
  if (!targetPath || size < needed) {
    SetLastError(ERROR_INSUFFICIENT_BUFFER);
    return 0;
  }
  std::memcpy(targetPath, text, static_cast<size_t>(n) + 1);
  targetPath[n + 1] = '\0';
  return needed;
}

BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULONGLONG* freeToCaller, ULONGLONG* total,
                         ULONGLONG* totalFree) {
  std::string linux;
  if (!platform::MapToLinuxPath(directory ? directory : platform::CurrentDirectory(), &linux)) return FALSE;
  struct statfs fs;
  if (statfs(linux.c_str(), &fs) != 0) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  ULONGLONG block = static_cast<ULONGLONG>(fs.f_bsize);
  // f_bavail leaves out the blocks reserved for root, so this can be less than totalFree.
  if (freeToCaller) *freeToCaller = fs.f_bavail * block;
  if (total) *total = fs.f_blocks * block;
  if (totalFree) *totalFree = fs.f_bfree * block;
  return TRUE;
}
