// Running copies of the container find each other by the main window's title (the instance
// title) and exchange one command at a time through a named shared block and the registered
// message "CMSG_VYRCCNOTIFY". The receiver trusts only the block's real size, never the size
// the sender announces, and writes only inside it.
#pragma once

#include <cstdint>
#include <string>

#include "platform/types.h"
#include "platform/user/user.h"

// Command identifiers.
constexpr LONG VYRCCMC_USER = 0;
constexpr LONG VYRCCMC_GETINFO = -1;
constexpr LONG VYRCCMC_VYRCCINSTANCEMSG = -2;
constexpr DWORD VYRCCMR_STATE_DONE = 2;

// The block: six 32-bit little-endian words, the message bytes and a terminator.
constexpr size_t kVYRCCIPCHeaderSize = 24;
constexpr size_t kVYRCCIPCUserArea = 65536;
constexpr size_t kVYRCCIPCInfoArea = 2460;

struct VYRCCIPCBlock {
  DWORD version;
  DWORD release;
  DWORD build;
  DWORD senderWindow;
  DWORD state;
  DWORD result;
};

// What GETINFO reports of the application (filled by the loader from its definitions).
struct VYRCCAppInfo {
  DWORD id = 0;
  std::string name;
  std::string versionText;
  std::string versionName;
  DWORD publisherId = 0;
  DWORD recordFirstWord = 0;
};
VYRCCAppInfo& VYRCCApplicationInfo();

// "VYRCC Instance Name: "<name>", VYRCC GUID: "{...}"" (any length of name).
std::string VYRCCInstanceTitle(const std::string& name);
// The block's name for a target identifier: "Local\VYRCC." and the identifier.
std::string VYRCCIPCBlockName(const std::string& targetId);
// Writes the block header and message into `out` (N + 25 bytes).
void VYRCCIPCWriteBlock(uint8_t* out, DWORD senderWindow, const void* message, size_t length);
// The GETINFO answer area (2,460 bytes).
void VYRCCWriteInfoArea(uint8_t area[kVYRCCIPCInfoArea]);

// Sends a command; true with the header copy when the target finished. `buffer` receives the
// message area as the receiver left it (at most `length` bytes).
bool VYRCCIPCSendCommand(const std::string& targetId, long length, HWND target, LONG command,
                         void* buffer, DWORD timeoutMs, DWORD flags, VYRCCIPCBlock* result);
// The main window's handler of "CMSG_VYRCCNOTIFY".
void VYRCCIPCReceiveCommand(DWORD announcedSize, LONG command);
// Forwards this start to a running copy of the instance and ends this process when it answers
// 8194; otherwise returns.
void VYRCCCheckSingleInstance(const std::string& instanceName);

// The instance identifier: the main window takes the instance title and a mutex of the same
// name is held for the life of the process. This one is provisional: an identity the script
// takes later replaces it. 0 when the process already has an identifier.
int VYRCCCreateInstanceID(const std::string& instanceName);
std::string VYRCCInstanceID();
void VYRCCCloseInstanceID();

// The identity the script takes and gives up (a full instance title). Taking it creates the
// owned mutex of that name, gives the main window the title and makes the receiver answer to
// it; a provisional identifier gives way (a script asking for the very same title keeps its
// mutex). Failed when the script already holds one or the mutex cannot be made (`error` gets
// the system error); HeldElsewhere when another holder has the name.
enum class VYRCCIdentityTake { Taken, HeldElsewhere, Failed };
VYRCCIdentityTake VYRCCTakeInstanceID(const std::string& title, DWORD* error);
// Gives up the script's identity: the mutex is closed, the main window's title returns to the
// class name and commands are ignored until an identity is taken again. False (nothing
// changes) when `title` is not the identity the script holds.
bool VYRCCGiveUpInstanceID(const std::string& title);

// Exclusive sections of this process, held through owned named mutexes (null when the mutex
// cannot be made): the text measurement of the system methods, and the exit mutex of the
// exit sequence for a process id. Released with VYRCCReleaseSectionMutex.
HANDLE VYRCCAcquireTextMeasureSection();
HANDLE VYRCCAcquireExitMutex(DWORD processId);
void VYRCCReleaseSectionMutex(HANDLE mutex);

// "VYRCC.%s.%08X.%s" with every "\" turned into "-".
std::string VYRCCNamedObjectName(const std::string& name, const std::string& kind, bool shared);

// The one function the executable exports for plug-in libraries: calls the named script
// interface of the container attached to the window with the text as its argument and
// returns the answer (104 when there is no such container or function).
extern "C" int VYRPlugInInvokeSZInterface(HWND window, const char* interfaceName, const char* text,
                                          DWORD flags);
// The window layer's entry that finds the window's container and makes the call.
using VYRPlugInInvoker = int (*)(HWND window, const char* interfaceName, const char* text, DWORD flags);
void VYRSetPlugInInvoker(VYRPlugInInvoker invoker);
bool VYRPlugInInvokerInstalled();
