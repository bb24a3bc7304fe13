// Drives and volumes as Windows reports them: C: is the mapped root (a fixed drive), other
// letters exist only when a root was set for them. Volume serials come from the Linux file
// system id, so they stay the same from run to run on one machine.
#pragma once

#include "platform/error.h"
#include "platform/types.h"

constexpr UINT DRIVE_UNKNOWN = 0;
constexpr UINT DRIVE_NO_ROOT_DIR = 1;
constexpr UINT DRIVE_REMOVABLE = 2;
constexpr UINT DRIVE_FIXED = 3;
constexpr UINT DRIVE_REMOTE = 4;
constexpr UINT DRIVE_CDROM = 5;

DWORD GetLogicalDrives();  // bit 0 = A:, bit 2 = C:
UINT GetDriveTypeA(LPCSTR root);  // null: the current directory's drive
BOOL GetVolumeInformationA(LPCSTR root, LPSTR volumeName, DWORD volumeNameSize, DWORD* serial,
                           DWORD* maxComponentLength, DWORD* fileSystemFlags,
                           LPSTR fileSystemName, DWORD fileSystemNameSize);
// "C:" -> "\Device\HarddiskVolume3" (a list of NUL-terminated texts ending in an empty one);
// gives the characters written including both terminators.
DWORD QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD size);
BOOL GetDiskFreeSpaceExA(LPCSTR directory, ULONGLONG* freeToCaller, ULONGLONG* total,
                         ULONGLONG* totalFree);
