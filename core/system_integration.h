// System functions that the container binds at start-up and small system helpers. On this
// desktop the bound functions are the platform layer's stand-ins: those without a meaning here
// (drive formatting, services, USB hubs) answer as an absent system would. The firewall
// routine is deliberately not provided: it would switch off the user's firewall.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"

// Binds the optional system functions; 1 when every entry of the table is available.
int VYRCCBindRuntimeFunctions();
int BindRuntimeAPIs();
// True when the named function of the binding table was bound.
bool IsRuntimeFunctionBound(const char* library, const char* function);
// 1 for a handle that is neither null nor -1.
int IsValidHandleValue(const HANDLE* handle);
// R, G and B of the low three bytes multiplied by alpha / 255, alpha in the top byte.
DWORD PremultiplyColor(DWORD color, BYTE alpha);
// ---- shell links ----
struct ShellLinkInfo {
  char targetPath[261];
  char description[513];
  char iconLocation[261];
  char workingDirectory[261];
  char arguments[516];
  int32_t iconIndex;
  int32_t showCommand;  // 0: not set
  DWORD hotKey;         // low 16 bits; 0: not set
};
// Shell links are .lnk files in their binary layout. ReadShellLink fills the zeroed record
// from a link (ours or another program's) and gives 1 when it names a target; a missing or
// damaged file gives 0 with a log line and leaves the record as it was. CreateShellLink saves
// the record's fields as a link (1 when saved); a link saved into the user's desktop or
// start menu folder also gets a desktop entry beside it ("<name>.desktop") that this desktop
// shows and starts.
int ReadShellLink(ShellLinkInfo* info, const char* linkPath);
int CreateShellLink(const ShellLinkInfo* info, const char* linkPath);

// ---- process enumeration ----
struct ProcessEnumAPI {
  uint8_t psapiBound;
  uint8_t toolhelpBound;
  DWORD state;  // 0 bound, 1 binding failed, 2 a library lacked a function
};
// The process-status way is the one this desktop has (the system's process list): the low
// byte is 1, the state 0 and the process-status flag set.
DWORD BindProcessEnumAPI(ProcessEnumAPI* api);
void UnbindProcessEnumAPI(ProcessEnumAPI* api);

// ---- account ----
int IsUserAdministrator();
// The user's name and the machine's name as its domain (a local account); each buffer holds
// `size` bytes and is always terminated.
int GetProcessAccountName(char* name, size_t nameSize, char* domain, size_t domainSize);

// ---- keyboard and mouse ----
int SendKeyEvent(bool down, BYTE virtualKey);
int IsPrimaryMouseButtonDown();
int IsSecondaryMouseButtonDown();
// Polls every 10 ms (through SleepExt) until the key is down or the time-out has passed on
// the tick count; key 0 waits the whole time. Always 1.
int WaitForKeyDown(BYTE virtualKey, DWORD timeoutMs);

// ---- machine ----
// 16 upper-case hexadecimal digits of the first adapter's first 8 address bytes (zeros past
// a shorter address); "0000000000000000" and 0 when there is no adapter. `out` holds 17.
int GetAdapterAddressText(char out[17]);
// "<adapter text>.<system volume serial as %08X>".
int GetMachineIdText(std::string* out);
// The instance id (device tree path) of the present USB device with that key, the kernel's
// name for it ("1-2"), as a new malloc'd text the caller frees; null when there is none.
char* FindUSBDeviceInstanceId(const char* driverKey);
// Adds the file's folder to the process PATH (when no entry of PATH already is that folder,
// case ignored) or removes every whole ";folder" entry (exact case). The process and its
// children only.
int EditPathVariable(const char* filePath, bool add);

// ---- small helpers ----
// A "+VYRTHUNKDATA" record with an event (named or not, not signalled); null when the event
// cannot be made. ThunkDataDelete closes the event with the record.
struct VYRTHUNKDATA;
VYRTHUNKDATA* NewThunkData(const char* eventName, bool manualReset);
int ReleaseAndCloseMutex(HANDLE mutex);
// A zeroed MemAlloc block of 2n + 2 bytes.
WCHAR* AllocWideBuffer(size_t count);
// The first occurrence of `word` in `text`; with `outsideQuotes` only one that starts outside
// double quotes. Null when there is none.
const WCHAR* FindTextW(const WCHAR* text, const WCHAR* word, bool outsideQuotes, bool caseSensitive);
// Reads one CSV field into `field` (grown by 1,024 characters when full; *capacity follows).
// Gives the delimiter, CR or LF that ended the field, or null at the end of the text.
const WCHAR* ReadCSVFieldW(WCHAR** field, const WCHAR* text, WCHAR delimiter, size_t* capacity);
// Cuts a location to what identifies it: at the last "\" when a "#" stands before it, then
// without its first "#{...}" section. 0 for an empty text.
int StripLocationMarker(char* location);

// The shell's short size text: "532 bytes", "1.50 KB", "22.9 KB", "117 MB".
std::string FormatByteSize(uint64_t size);
