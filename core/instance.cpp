// Commands between running copies. One command at a time per process (the send section);
// the block lives for one command only. The receiver maps the block at its real size, writes
// the answer only inside it, and logs every step with its own name.
#include "core/instance.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <vector>

#include "core/globals.h"
#include "core/runtime/logging.h"
#include "core/script_events.h"
#include "core/startup.h"
#include "core/waits.h"
#include "core/window_classes.h"
#include "platform/error.h"
#include "platform/file.h"
#include "platform/kernel.h"

namespace {

// Part of each instance title, so it enters the window search, the mutex name and the block name
// alike; copies built with different values do not find each other.
constexpr const char* kClassId = "{59877CC3-064B-4bf9-BCFB-725899B35512}";

// Guards the three variables below, which change together. It is never held while the main
// window's title is set.
std::mutex g_idLock;
std::string g_instanceId;
// Null while g_instanceId is still set once VYRCCCloseInstanceID has run, so a set identifier does
// not prove that the mutex is held.
HANDLE g_instanceMutex = nullptr;
// The identifier was taken by the script (not the provisional one of the loaded application).
bool g_scriptIdentity = false;

// Writes the low byte first whatever the alignment of p: 600 (0x258) becomes the bytes 58 02 00
// 00.
void PutU32(uint8_t* p, DWORD v) {
  for (int i = 0; i < 4; i++) p[i] = static_cast<uint8_t>((v >> (8 * i)) & 0xFF);
}
DWORD GetU32(const uint8_t* p) {
  // The top byte is widened to DWORD before the shift, because a value of 0x80 or more shifted by
  // 24 would not fit a signed int.
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<DWORD>(p[3]) << 24);
}

// The state word is written by the other process while this one polls it.
DWORD LoadState(uint8_t* block) {
  // Needs a block aligned to four bytes, which a mapped view is. The default sequentially
  // consistent order also means that whoever reads a stored state sees the plain writes made
  // before it.
  return std::atomic_ref<DWORD>(*reinterpret_cast<DWORD*>(block + 16)).load();
}
void StoreState(uint8_t* block, DWORD v) {
  std::atomic_ref<DWORD>(*reinterpret_cast<DWORD*>(block + 16)).store(v);
}

// Text for the log only: it stops at the first zero byte or at length, so the message needs no
// terminator.
std::string Printable(const void* message, size_t length) {
  return message != nullptr ? std::string(static_cast<const char*>(message),
                                          strnlen(static_cast<const char*>(message), length))
                            : std::string();
}

// The section is an auto-reset event that starts signalled. The first thread creates it and its
// wait consumes the signal; later threads open the same event by name, where the initial state is
// ignored, and queue until ReleaseSendSection signals it. The process id in the name keeps other
// processes out of the queue.
HANDLE AcquireSendSection() {
  char name[128];
  std::snprintf(name, sizeof name, "VYRCC.EXCLUSIVESECTION.%08X.%s", GetCurrentProcessId(),
                "VYRCCIPCSendCommand::ES");
  HANDLE event = CreateEventA(nullptr, FALSE, TRUE, name);
  if (event == nullptr) return nullptr;
  HANDLE waited = event;
  WaitForHandleExt(VYRWAIT_COM | VYRWAIT_NOREGISTER, &waited, INFINITE, nullptr);
  return event;
}

// Signals first, since the handle is gone afterwards; the auto-reset event lets a single waiting
// sender through.
void ReleaseSendSection(HANDLE event) {
  SetEvent(event);
  CloseHandle(event);
}

}  // namespace

namespace {

// A process-local section held through a named mutex: created owned, then waited for, so a
// second thread of the process queues behind the first (the wait keeps messages flowing).
HANDLE AcquireSectionMutex(const char* name, DWORD waitFlags) {
  HANDLE mutex = CreateMutexA(nullptr, TRUE, name);
  if (mutex == nullptr) return nullptr;
  HANDLE waited = mutex;
  // A wait that fails closes the handle and answers null, so the caller has nothing to release.
  if (!WaitForHandleExt(waitFlags | VYRWAIT_COM | VYRWAIT_NOREGISTER, &waited, INFINITE, nullptr)) {
    CloseHandle(mutex);
    return nullptr;
  }
  return mutex;
}

}  // namespace

// The name carries this process's id, so only its own threads exclude each other. Unlike the exit
// mutex, the wait does not ask to go on during the exit sequence.
HANDLE VYRCCAcquireTextMeasureSection() {
  char name[128];
  std::snprintf(name, sizeof name, "VYRCC.EXCLUSIVESECTION.%08X.%s", GetCurrentProcessId(),
                "VYRID_CALCULATEHTMLTEXTEXTENTS");
  return AcquireSectionMutex(name, 0);
}

// Uses the id it is given, not the current one, so each process asking for the same id meets at
// the same mutex: 0x1A2C gives "VYRCC.EXCLUSIVESECTION.00001A2C.00001A2C".
HANDLE VYRCCAcquireExitMutex(DWORD processId) {
  char name[64];
  std::snprintf(name, sizeof name, "VYRCC.EXCLUSIVESECTION.%08X.%08X", processId, processId);
  // The exit sequence itself moves the application state on: its own wait must not give up.
  return AcquireSectionMutex(name, VYRWAIT_DURINGEXIT);
}

// Must run on the thread that acquired the mutex, as a mutex belongs to a thread. Null is
// accepted, so a failed acquire can be passed on unchecked.
void VYRCCReleaseSectionMutex(HANDLE mutex) {
  if (mutex == nullptr) return;
  ReleaseMutex(mutex);
  CloseHandle(mutex);
}

// Allocated once and never freed, so it stays usable while static objects are destroyed. There is
// no lock around the fields.
VYRCCAppInfo& VYRCCApplicationInfo() {
  static auto* info = new VYRCCAppInfo();
  return *info;
}

// This one string is the main window's title, the name of the identity mutex and the target
// identifier of the block, so its format must match between sender and receiver to the last
// character.
std::string VYRCCInstanceTitle(const std::string& name) {
  return "VYRCC Instance Name: \"" + name + "\", VYRCC GUID: \"" + kClassId + "\"";
}

// The sender builds this from the target's identifier and the receiver from its own; they meet
// only when both strings are equal.
std::string VYRCCIPCBlockName(const std::string& targetId) {
  // The reported system is NT 6.1, so the session-local namespace applies.
  return "Local\\VYRCC." + targetId;
}

// A shared name has 00000000 in place of the process id, so every process derives the same one:
// "a\b" of kind "EVENT" gives "VYRCC.EVENT.00000000.a-b". Backslashes must go because they
// separate the namespace in a kernel object name; "a\b" and "a-b" therefore end up as the same
// object.
std::string VYRCCNamedObjectName(const std::string& name, const std::string& kind, bool shared) {
  char pid[16];
  std::snprintf(pid, sizeof pid, "%08X", shared ? 0u : GetCurrentProcessId());
  std::string out = "VYRCC." + kind + "." + pid + "." + name;
  for (char& c : out) {
    if (c == '\\') c = '-';
  }
  return out;
}

// The first three words are the same 3, 1, 600 that the info area reports as text. State starts at
// 0, so a polling sender cannot mistake a fresh block for a finished one.
void VYRCCIPCWriteBlock(uint8_t* out, DWORD senderWindow, const void* message, size_t length) {
  PutU32(out + 0, 3);
  PutU32(out + 4, 1);
  PutU32(out + 8, 600);
  PutU32(out + 12, senderWindow);
  PutU32(out + 16, 0);
  PutU32(out + 20, 0);
  if (length > 0 && message != nullptr) std::memcpy(out + kVYRCCIPCHeaderSize, message, length);
  out[kVYRCCIPCHeaderSize + length] = 0;
}

void VYRCCWriteInfoArea(uint8_t area[kVYRCCIPCInfoArea]) {
  // Clearing first supplies the terminators and the padding, since putText copies only the
  // characters.
  std::memset(area, 0, kVYRCCIPCInfoArea);
  const VYRCCAppInfo& info = VYRCCApplicationInfo();
  auto putText = [&](size_t offset, size_t size, const std::string& text) {
    // Cuts at size - 1 so that the last byte of the field stays zero: the 1025-byte name field
    // takes at most 1024 characters.
    size_t n = std::min(text.size(), size - 1);
    std::memcpy(area + offset, text.data(), n);
  };
  // The fields follow each other without gaps, for example 4 + 1025 = 1029 and 1029 + 513 = 1542,
  // and the last one ends at 2394 + 66 = 2460, the size of the area. Resizing one moves all those
  // after it.
  PutU32(area + 0, info.id);
  putText(4, 1025, info.name);
  putText(1029, 513, info.versionText);
  putText(1542, 514, info.versionName);
  PutU32(area + 2056, info.publisherId);
  PutU32(area + 2060, static_cast<DWORD>(VYRGlobals().signedExecutable));
  PutU32(area + 2064, info.recordFirstWord);
  putText(2068, 65, "3.1.600");
  putText(2133, 261, VYRCCProcessPaths().fullExecutablePath);
  putText(2394, 66, "2.1.0");
}

// Creates the block, notifies the target window and, with bit 0 of flags, polls the state word
// until the receiver has finished. On failure neither buffer nor result is changed.
bool VYRCCIPCSendCommand(const std::string& targetId, long length, HWND target, LONG command,
                         void* buffer, DWORD timeoutMs, DWORD flags, VYRCCIPCBlock* result) {
  std::string name = VYRCCIPCBlockName(targetId);
  // A length of -1 measures the buffer as a string; other negative values count as 0. The
  // terminator is not part of n, hence n + 25 for the block: 24 header bytes, the message and one
  // zero.
  size_t n = length == -1 ? (buffer != nullptr ? std::strlen(static_cast<char*>(buffer)) : 0)
                          : static_cast<size_t>(std::max(length, 0L));
  std::string shown = Printable(buffer, n);
  HANDLE section = AcquireSendSection();
  if (section == nullptr) {
    VYRCCLogMessage("VYRCCIPCSendCommand: [FAILED] - Concurrent call - VYRCCID: \"%s\" - Id: %d, Msg: \"%s\"",
                    targetId.c_str(), static_cast<int>(command), shown.c_str());
    return false;
  }
  bool done = false;
  // A name still taken by another sender's block is tried again for a while.
  HANDLE mapping = nullptr;
  // Up to 21 tries with 20 pauses of 500 ms, about ten seconds, which come on top of timeoutMs.
  for (int attempt = 0; attempt < 21; attempt++) {
    mapping = CreateFileMappingA(INVALID_HANDLE_VALUE, nullptr, PAGE_READWRITE, 0,
                                 static_cast<DWORD>(n + 25), name.c_str());
    if (mapping != nullptr && GetLastError() != ERROR_ALREADY_EXISTS) break;
    // The call also returns a handle when the block belongs to someone else. Keeping it would hold
    // that block alive and the name would never become free.
    if (mapping != nullptr) CloseHandle(mapping);
    mapping = nullptr;
    if (attempt < 20) SleepWithMessages(500);
  }
  if (mapping == nullptr) {
    VYRCCLogMessage("VYRCCIPCSendCommand: [FAILED] CreateFileMapping failed, VYRCCID: \"%s\" - LastError: %d",
                    targetId.c_str(), static_cast<int>(GetLastError()));
    ReleaseSendSection(section);
    return false;
  }
  auto* view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, n + 25));
  if (view == nullptr) {
    VYRCCLogMessage("VYRCCIPCSendCommand: [FAILED] MapViewOfFile failed, VYRCCID: \"%s\" - LastError: %d",
                    targetId.c_str(), static_cast<int>(GetLastError()));
  } else {
    // The block must be complete before the message goes out, because the receiver may open it at
    // once.
    VYRCCIPCWriteBlock(view, HandleToId(VYRGlobals().mainContainerWindow.load()), buffer, n);
    VYRCCLogMessage("VYRCCIPCSendCommand: [ENTER] VYRCCID: \"%s\" - Id: %d, Msg: \"%s\"",
                    targetId.c_str(), static_cast<int>(command), shown.c_str());
    // Does not wait for a window of another thread, so success only means that the message was
    // passed on; the outcome comes through the state word.
    if (!SendNotifyMessageA(target, CMSG_VYRCCNOTIFY, n + 25, command)) {
      VYRCCLogMessage("VYRCCIPCSendCommand: [FAILED] SendNotifyMessage failed, VYRCCID: \"%s\" - LastError: %d",
                      targetId.c_str(), static_cast<int>(GetLastError()));
    } else {
      if (flags & 1) {
        DWORD start = GetTickCount();
        // The unsigned difference survives the wrap of the tick counter: from 0xFFFFFFF0 to 0x10
        // is 32 ms. With a timeoutMs of INFINITE the comparison always holds, so only the answer
        // ends the loop.
        while (LoadState(view) != VYRCCMR_STATE_DONE &&
               static_cast<DWORD>(GetTickCount() - start) <= timeoutMs) {
          SleepWithMessages(10);
        }
      } else {
        // Without bit 0 the sender marks the block done itself, so the call succeeds once the
        // message is sent and the result word is whatever the block holds at that moment.
        StoreState(view, VYRCCMR_STATE_DONE);
      }
      // Reads the state again, so an answer that arrives just as the time runs out still counts.
      if (LoadState(view) == VYRCCMR_STATE_DONE) {
        done = true;
        if (result != nullptr) {
          result->version = GetU32(view);
          result->release = GetU32(view + 4);
          result->build = GetU32(view + 8);
          result->senderWindow = GetU32(view + 12);
          result->state = GetU32(view + 16);
          result->result = GetU32(view + 20);
        }
        // The answer can be no longer than the request, because the block was sized by it; a
        // GETINFO caller passes 2460 bytes to receive the whole area.
        if (buffer != nullptr && n > 0) std::memcpy(buffer, view + kVYRCCIPCHeaderSize, n);
        VYRCCLogMessage("VYRCCIPCSendCommand: [OK] VYRCCID: \"%s\" - Target VYRCC Returned: %d",
                        targetId.c_str(), static_cast<int>(GetU32(view + 20)));
      } else {
        VYRCCLogMessage("VYRCCIPCSendCommand: [FAILED] VYRCCID: \"%s\" - Return State is not VYRCCMR_STATE_DONE - LastError: %d",
                        targetId.c_str(), static_cast<int>(GetLastError()));
      }
    }
    UnmapViewOfFile(view);
  }
  CloseHandle(mapping);
  // Released after the block is closed, so that the next sender of this process does not find the
  // name still taken by this one.
  ReleaseSendSection(section);
  return done;
}

void VYRCCIPCReceiveCommand(DWORD announcedSize, LONG command) {
  std::string id = VYRCCInstanceID();
  HWND container = VYRGlobals().mainContainerWindow.load();
  // Before a main container window exists, the main window stands in as the target in the log
  // lines.
  if (container == nullptr) container = VYRGlobals().mainWindow;
  // An empty identifier, as after VYRCCGiveUpInstanceID, means that commands are ignored.
  if (id.empty() || container == nullptr) return;
  std::string name = VYRCCIPCBlockName(id);
  DWORD ibc = HandleToId(container);
  VYRCCLogMessage("VYRCCIPCReceiveCommand: [ENTER] VYRCCID: \"%s\" - Target IBC: %d (\"%s\")...",
                  name.c_str(), static_cast<int>(ibc), "VYRCCMain");
  HANDLE mapping = OpenFileMappingA(FILE_MAP_ALL_ACCESS, FALSE, name.c_str());
  if (mapping == nullptr) {
    VYRCCLogMessage("VYRCCIPCReceiveCommand: [FAILED] Id: %d, VYRCCID: \"%s\" - PRE 1.4.5 Message - Target IBC: %d...",
                    static_cast<int>(command), name.c_str(), static_cast<int>(ibc));
    // With no block to open, only the command number is known: the script gets it with an empty
    // text, and no answer is collected.
    VYRRaiseMainContainerEvent("VYROnVYRCCMessage", {std::to_string(command), ""}, 0, nullptr);
    return;
  }
  // The sender's announced size is not trusted: the block is as large as it really is.
  uint64_t realSize = platform::GetFileMappingSize(mapping);
  (void)announcedSize;
  uint8_t* view = nullptr;
  // Accepts 25 bytes (an empty message) up to 24 + 65536 + 1 = 65561. A block outside this range
  // is left untouched, so its state never becomes done and a waiting sender runs into its timeout.
  if (realSize >= kVYRCCIPCHeaderSize + 1 && realSize <= kVYRCCIPCHeaderSize + kVYRCCIPCUserArea + 1) {
    view = static_cast<uint8_t*>(MapViewOfFile(mapping, FILE_MAP_ALL_ACCESS, 0, 0, realSize));
  }
  if (view == nullptr) {
    VYRCCLogMessage("VYRCCIPCReceiveCommand: [FAILED] Id: %d, VYRCCID: \"%s\" - Invalid argument - Target IBC: %d...",
                    static_cast<int>(command), name.c_str(), static_cast<int>(ibc));
    CloseHandle(mapping);
    return;
  }
  // At least 1 here; a 10-byte message gives a real size of 35 and an area of 11.
  size_t area = static_cast<size_t>(realSize) - kVYRCCIPCHeaderSize;  // message and terminator
  // State 1 marks the command as being handled; the sender keeps polling, as it looks only for 2.
  StoreState(view, 1);
  // The default result, which stays when no container takes the event or when a negative command
  // is not one of those below.
  PutU32(view + 20, 2);
  // Copied out before the answer overwrites the area, and bounded by it in case the terminator is
  // absent.
  std::string text(reinterpret_cast<char*>(view + kVYRCCIPCHeaderSize),
                   strnlen(reinterpret_cast<char*>(view + kVYRCCIPCHeaderSize), area));
  auto answerToResult = [&](const VYRScriptAnswer& a) {
    return a.kind == VYRScriptAnswer::Boolean ? (a.value ? 1 : 0) : static_cast<DWORD>(a.value);
  };
  if (command == VYRCCMC_GETINFO) {
    VYRCCLogMessage("VYRCCIPCReceiveCommand: [COMMAND] VYRCCID: \"%s\" - GETINFO - Target IBC: %d...",
                    name.c_str(), static_cast<int>(ibc));
    uint8_t info[kVYRCCIPCInfoArea];
    VYRCCWriteInfoArea(info);
    // A shorter block gets only the beginning: a 100-byte request has an area of 101 and receives
    // the first 101 bytes.
    std::memcpy(view + kVYRCCIPCHeaderSize, info, std::min(area, kVYRCCIPCInfoArea));
    PutU32(view + 20, 0);
  } else if (command == VYRCCMC_VYRCCINSTANCEMSG) {
    VYRCCLogMessage("VYRCCIPCReceiveCommand: [COMMAND] VYRCCID: \"%s\" - VYRCCMC_VYRCCINSTANCEMSG - Target IBC: %d...",
                    name.c_str(), static_cast<int>(ibc));
    VYRScriptAnswer answer;
    if (VYRRaiseMainContainerEvent("VYROnVYRCCInstanceMsg", {text}, 0, &answer)) {
      // Only the result word carries this answer; the message area keeps the text that was sent.
      PutU32(view + 20, answerToResult(answer));
    } else {
      VYRCCLogMessage("VYRCCIPCReceiveCommand: [FAILED] Id: %d, VYRCCID: \"%s\" - VYRCCMC_VYRCCINSTANCEMSG - Invalid Container - Target IBC: %d..",
                      static_cast<int>(command), name.c_str(), static_cast<int>(ibc));
    }
  } else if (command >= 0) {
    VYRCCLogMessage("VYRCCIPCReceiveCommand: [COMMAND] Id: %d, VYRCCID: \"%s\" - USER - Target IBC: %d...",
                    static_cast<int>(command), name.c_str(), static_cast<int>(ibc));
    VYRScriptAnswer answer;
    if (VYRRaiseMainContainerEvent("VYROnVYRCCMessage", {std::to_string(command), text}, 0, &answer)) {
      // The area may be 65537 with the terminator, so the answer is held to 65536. Room is at
      // least 1, which keeps room - 1 below from wrapping.
      size_t room = std::min(area, kVYRCCIPCUserArea);
      // Removes the request, so that a shorter answer is terminated and no old text follows it.
      std::memset(view + kVYRCCIPCHeaderSize, 0, room);
      if (answer.kind == VYRScriptAnswer::Text) {
        size_t len = std::min(answer.text.size(), room - 1);
        std::memcpy(view + kVYRCCIPCHeaderSize, answer.text.data(), len);
        PutU32(view + 20, 0);
      } else {
        PutU32(view + 20, answerToResult(answer));
      }
    } else {
      VYRCCLogMessage("VYRCCIPCReceiveCommand: [FAILED] Id: %d, VYRCCID: \"%s\" - USER - Invalid Container - Target IBC: %d...",
                      static_cast<int>(command), name.c_str(), static_cast<int>(ibc));
    }
  }
  DWORD result = GetU32(view + 20);
  // Must be the last write to the block: the sender copies the header and message as soon as it
  // sees this state.
  StoreState(view, VYRCCMR_STATE_DONE);
  VYRCCLogMessage("VYRCCIPCReceiveCommand: [LEAVE] Id: %d, VYRCCID: \"%s\" - Return Code: %d - Target IBC: %d...",
                  static_cast<int>(command), name.c_str(), static_cast<int>(result), static_cast<int>(ibc));
  UnmapViewOfFile(view);
  CloseHandle(mapping);
}

void VYRCCCheckSingleInstance(const std::string& instanceName) {
  std::string title = VYRCCInstanceTitle(instanceName);
  HWND target = FindWindowExA(nullptr, nullptr, kVYRCCMainWindowClass, title.c_str());
  if (target == nullptr) return;
  std::string line = VYRCCSwitches().commandLine;
  // Removes one pair of quotes around the whole line: "/a=1" in quotes is sent as /a=1.
  if (line.size() >= 2 && line.front() == '"' && line.back() == '"') line = line.substr(1, line.size() - 2);
  if (line.empty()) line = "/foreground=true";
  // A writable copy is needed because the send puts the receiver's answer back into the same
  // buffer.
  std::vector<char> buffer(line.begin(), line.end());
  buffer.push_back(0);
  VYRCCIPCBlock block{};
  // Waits up to five seconds for the answer. If the send fails or the result is not 8194, the
  // function returns and this copy goes on starting.
  if (VYRCCIPCSendCommand(title, static_cast<long>(line.size()), target, VYRCCMC_VYRCCINSTANCEMSG,
                          buffer.data(), 5000, 1, &block) &&
      block.result == static_cast<DWORD>(8194)) {
    VYRCCSetExitCode(0);
    VYRCCImmediateExit();
  }
}

int VYRCCCreateInstanceID(const std::string& instanceName) {
  std::string title = VYRCCInstanceTitle(instanceName);
  {
    std::lock_guard<std::mutex> lock(g_idLock);
    if (!g_instanceId.empty()) return 0;
    // A name that another process already holds is accepted here too; only VYRCCTakeInstanceID
    // tells that case apart.
    HANDLE mutex = CreateMutexA(nullptr, TRUE, title.c_str());
    if (mutex == nullptr) return 0;
    g_instanceMutex = mutex;
    g_instanceId = title;
    g_scriptIdentity = false;
  }
  // Outside the lock: the title may be sent to the main window's thread, which reads the
  // identifier when a command arrives.
  if (HWND main = VYRGlobals().mainWindow) SetWindowTextA(main, title.c_str());
  return 1;
}

VYRCCIdentityTake VYRCCTakeInstanceID(const std::string& title, DWORD* error) {
  if (error != nullptr) *error = 0;
  HANDLE previous = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_idLock);
    // The script must give up its identity before it can take another, even one with the same
    // title.
    if (g_scriptIdentity || title.empty()) {
      if (error != nullptr) *error = ERROR_INVALID_PARAMETER;
      return VYRCCIdentityTake::Failed;
    }
    if (title == g_instanceId && g_instanceMutex != nullptr) {
      // This process already holds that name provisionally: opening the mutex again would
      // look like another holder.
      g_scriptIdentity = true;
    } else {
      // Clears any older error, so that ERROR_ALREADY_EXISTS below can only come from this
      // CreateMutexA.
      SetLastError(0);
      HANDLE mutex = CreateMutexA(nullptr, TRUE, title.c_str());
      if (mutex == nullptr) {
        if (error != nullptr) *error = GetLastError();
        return VYRCCIdentityTake::Failed;
      }
      if (GetLastError() == ERROR_ALREADY_EXISTS) {
        // Dropping the handle keeps this process from holding the other's name alive. The
        // provisional identity, if there is one, remains as it was.
        CloseHandle(mutex);
        return VYRCCIdentityTake::HeldElsewhere;
      }
      // The old mutex is replaced only once the new one exists, so a failure above never leaves
      // the process without its provisional identity.
      previous = g_instanceMutex;
      g_instanceMutex = mutex;
      g_instanceId = title;
      g_scriptIdentity = true;
    }
  }
  if (previous != nullptr) CloseHandle(previous);
  if (HWND main = VYRGlobals().mainWindow) SetWindowTextA(main, title.c_str());
  return VYRCCIdentityTake::Taken;
}

bool VYRCCGiveUpInstanceID(const std::string& title) {
  HANDLE mutex = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_idLock);
    // A provisional identifier cannot be given up here, even when its title matches.
    if (!g_scriptIdentity || title != g_instanceId) return false;
    mutex = g_instanceMutex;
    g_instanceMutex = nullptr;
    g_instanceId.clear();
    g_scriptIdentity = false;
  }
  if (mutex != nullptr) CloseHandle(mutex);
  if (HWND main = VYRGlobals().mainWindow) SetWindowTextA(main, kVYRCCMainWindowClass);
  return true;
}

// Returns a copy made under the lock, so the caller can use it while another thread changes the
// identity.
std::string VYRCCInstanceID() {
  std::lock_guard<std::mutex> lock(g_idLock);
  return g_instanceId;
}

// Leaves the identifier text in place, so VYRCCCreateInstanceID still answers 0 afterwards. A
// second call finds null and does nothing.
void VYRCCCloseInstanceID() {
  std::lock_guard<std::mutex> lock(g_idLock);
  if (g_instanceMutex != nullptr) CloseHandle(g_instanceMutex);
  g_instanceMutex = nullptr;
}

namespace {
// Atomic because it may be installed on one thread while a plug-in calls on another.
std::atomic<VYRPlugInInvoker> g_plugInInvoker{nullptr};
}  // namespace

void VYRSetPlugInInvoker(VYRPlugInInvoker invoker) { g_plugInInvoker = invoker; }
bool VYRPlugInInvokerInstalled() { return g_plugInInvoker.load() != nullptr; }

extern "C" __attribute__((visibility("default"))) int VYRPlugInInvokeSZInterface(
    HWND window, const char* interfaceName, const char* text, DWORD flags) {
  // Loaded once, so the pointer that is checked is also the one that is called, even if the
  // invoker is replaced in between.
  VYRPlugInInvoker invoker = g_plugInInvoker.load();
  if (invoker == nullptr || window == nullptr || interfaceName == nullptr || !IsWindow(window)) {
    return VYRACTION_NOFUNCTION;
  }
  // The invoker receives an empty string for a null text, so it need not handle null there.
  return invoker(window, interfaceName, text != nullptr ? text : "", flags);
}
