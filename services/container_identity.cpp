// The instance identity of the "VYRCC" object: taking one (a named mutex plus the main
// window's title), giving it up, finding another instance by its identity and sending it a
// command; and the machine identity. Only the identity this process took can be given up, and
// a reply from another instance is read only inside the buffer it was written to.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <mutex>

#include "core/globals.h"
#include "core/instance.h"
#include "core/runtime/logging.h"
#include "core/window_classes.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "platform/user/machine.h"
#include "platform/volume.h"
#include "script/handles.h"
#include "script/values.h"
#include "services/container_level.h"
#include "services/vyrcc_object.h"

namespace vyr::services {

namespace {

constexpr DISPID kCreateID = 1004;
constexpr DISPID kCloseID = 1005;
constexpr DISPID kGetID = 1006;
constexpr DISPID kSendMessage = 1007;
// Kind stamped on the handle objects made by both CreateID and GetID. CloseID and SendCommand
// check it before they treat the handle's `object` as a window.
constexpr int32_t kWindowHandleKind = 20;
// First element of CreateID's answer when another holder has the identity; 2 stands for the other
// refusals and 0 for success.
constexpr int32_t kAlreadyExists = 105;
constexpr DWORD kGetInfoTimeoutMs = 5000;
constexpr char kMainWindowTitle[] = "VYRCC Main Window";

// The script's side of the identity: the handle object it was given. The name itself (mutex,
// title, the identifier commands are received under) is held by the core.
struct HeldIdentity {
  // Guards both fields below. CreateID and CloseID keep it for their whole run, so taking and
  // giving up cannot interleave. It is not recursive: calling VYRCCHeldIdentity from inside either
  // of them would deadlock.
  std::mutex lock;
  // Non-null exactly while an identity is held through the script; CreateID tests it to refuse a
  // second one.
  VYRHandleRef handle;
  // The title as it was taken, kept because giving the identity up needs the same text again.
  std::string text;
};
HeldIdentity& Held() {
  static HeldIdentity held;
  return held;
}

HWND HandleWindow(const VYRHANDLE& handle) { return reinterpret_cast<HWND>(handle.object); }

// A null `result` means that the caller wants no value; the list is then simply dropped.
void ResultList(VARIANT* result, VYRJSArray* list) {
  if (result != nullptr) JSArrayToVariant(list, result);
}

// Answers with the one-element list {2}, the failure shape shared by GetID and SendCommand.
void FailList(VARIANT* result) {
  VYRJSArray list;
  JSArrayInsertUInt(&list, 2, kJSArrayAppend);
  ResultList(result, &list);
}

// Text of a zero-terminated field of the GETINFO answer, never read past the field.
std::string Field(const uint8_t* area, size_t offset, size_t size) {
  const char* start = reinterpret_cast<const char*>(area + offset);
  return std::string(start, strnlen(start, size));
}
// Reads four bytes, lowest first, without needing `area` to be aligned: 01 02 00 00 gives 0x0201,
// that is 513. The top byte is widened to unsigned before its shift, so that a value of 0x80 or
// more does not shift into the sign bit of an int.
int32_t Word(const uint8_t* area, size_t offset) {
  return static_cast<int32_t>(area[offset] | (area[offset + 1] << 8) | (area[offset + 2] << 16) |
                              (static_cast<uint32_t>(area[offset + 3]) << 24));
}

// Answers {0, handle} when the identity was taken, {105} when it is held elsewhere and {2} when
// taking failed or this process already holds one. The call itself returns S_OK in all these
// cases, so a script has to look at the first element.
HRESULT CreateID(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  std::string title = VYRCCInstanceTitle(ArgText(params, 0));
  HeldIdentity& held = Held();
  std::lock_guard<std::mutex> guard(held.lock);
  VYRJSArray list;
  // Refused even for the title already held; CloseID has to come first.
  if (held.handle) {
    JSArrayInsertUInt(&list, 2, kJSArrayAppend);
    ResultList(result, &list);
    return S_OK;
  }
  DWORD error = 0;
  VYRCCIdentityTake taken = VYRCCTakeInstanceID(title, &error);
  if (taken == VYRCCIdentityTake::Failed) {
    VYRCCLogMessage("VYRCCCreateId: [FAILED] - VYRCCID: \"%s\", Error: %d", title.c_str(), static_cast<int>(error));
    JSArrayInsertUInt(&list, 2, kJSArrayAppend);
  } else if (taken == VYRCCIdentityTake::HeldElsewhere) {
    VYRCCLogMessage("VYRCCCreateId: [ALREADY EXISTE] - VYRCCID: \"%s\"", title.c_str());
    JSArrayInsertUInt(&list, kAlreadyExists, kJSArrayAppend);
  } else {
    // The core now answers commands under this identity and the main window carries it.
    HWND main = VYRGlobals().mainWindow;
    CVYRDispatchEx* made = VYRCreateHandleObject(nullptr, object->owner, kWindowHandleKind,
                                                 reinterpret_cast<uintptr_t>(main), reinterpret_cast<uintptr_t>(main));
    VARIANT v;
    VariantInit(&v);
    VariantFromDispatch(&v, made);
    // The reference kept here is what CloseID later compares with the script's handle to decide
    // whether it may end the identity.
    held.handle = VYRHandleFromVariant(v);
    VariantClear(&v);
    // SendCommand reads the identity to address from this text, so a handle without it could not
    // be used to send.
    held.handle->secondText = title;
    // Paired with the -1 in CloseID; a change to one needs the same change to the other.
    VYRHandleAdjustCount(1, held.handle);
    held.text = title;
    VYRCCLogMessage("VYRCCCreateId: [OK] - VYRCCID: \"%s\"", title.c_str());
    JSArrayInsertUInt(&list, 0, kJSArrayAppend);
    JSArrayAddDispatch(&list, made);
    made->Release();
  }
  ResultList(result, &list);
  return S_OK;
}

// Answers a plain integer, not a list: 0 when the identity was given up, else 2.
HRESULT CloseID(DISPPARAMS* params, VARIANT* result) {
  const VARIANT* arg = ScriptArg(params, 0);
  VYRHandleRef handle = arg != nullptr ? VYRHandleFromVariant(*arg) : nullptr;
  HeldIdentity& held = Held();
  std::lock_guard<std::mutex> guard(held.lock);
  // Only the handle of the identity this process holds gives it up: a window handle of
  // another instance (from VYRCCGetID) must not end this one's identity.
  if (!handle || handle->kind != kWindowHandleKind || handle != held.handle) {
    VYRCCLogMessage("VYRCCCloseId: [INVALID]");
    SetResultInt(result, 2);
    return S_OK;
  }
  // Comes before any change to the held state, so when it fails the identity stays held and the
  // script can call again.
  if (!VYRHandleDestroy(true, handle)) {
    SetResultInt(result, 2);
    return S_OK;
  }
  // Closes the mutex, restores the main window's title and stops the receiver answering.
  if (!VYRCCGiveUpInstanceID(held.text)) {
    // Reached when the core reports false: the title is put back here, and the method still goes
    // on to forget the identity and answer 0.
    if (HWND main = VYRGlobals().mainWindow) SetWindowTextA(main, kMainWindowTitle);
  }
  // The count is lowered while `held.handle` still refers to the handle, and the text is logged
  // before it is cleared; both need this order.
  VYRHandleAdjustCount(-1, held.handle);
  held.handle.reset();
  VYRCCLogMessage("VYRCCCloseId: [CLOSED] - VYRCCID: \"%s\"", held.text.c_str());
  held.text.clear();
  SetResultInt(result, 0);
  return S_OK;
}

// Answers {2} when no window matches, {0, handle} when one is found but gives no usable
// information, and {0, handle} followed by ten values when it does.
HRESULT GetID(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  std::string title = VYRCCInstanceTitle(ArgText(params, 0));
  (void)ArgInteger(params, 1);  // read, without effect
  // Searches the top-level windows by class and title. The match works because CreateID and this
  // method both pass the script's text through VYRCCInstanceTitle.
  HWND target = FindWindowExA(nullptr, nullptr, kVYRCCMainWindowClass, title.c_str());
  if (target == nullptr) {
    VYRCCLogMessage("VYRCCGetId: [FAILED] - VYRCCID: \"%s\"", title.c_str());
    FailList(result);
    return S_OK;
  }
  VYRCCLogMessage("VYRCCGetId: [FOUND] - VYRCCID: \"%s\"", title.c_str());
  CVYRDispatchEx* made = VYRCreateHandleObject(nullptr, object->owner, kWindowHandleKind,
                                               reinterpret_cast<uintptr_t>(target), reinterpret_cast<uintptr_t>(target));
  {
    VARIANT v;
    VariantInit(&v);
    VariantFromDispatch(&v, made);
    // Stored for SendCommand, which takes the identity from the handle and not from a script
    // argument.
    if (VYRHandleRef handle = VYRHandleFromVariant(v)) handle->secondText = title;
    VariantClear(&v);
  }
  uint8_t area[kVYRCCIPCInfoArea] = {};
  VYRCCIPCBlock reply{};
  bool answered = VYRCCIPCSendCommand(title, static_cast<long>(sizeof area), target, VYRCCMC_GETINFO, area,
                                      kGetInfoTimeoutMs, 1, &reply);
  VYRJSArray list;
  JSArrayInsertUInt(&list, 0, kJSArrayAppend);
  JSArrayAddDispatch(&list, made);
  made->Release();
  if (answered) {
    VYRCCLogMessage("VYRCCGetId: [GOT INFO] - VYRCCID: \"%s\", Result: %08X", title.c_str(),
                    static_cast<unsigned>(reply.result));
    // A silent instance or a non-zero result leaves the list at {0, handle}: the window was found,
    // so this is not reported as a failure.
    if (reply.result == 0) {
      // The fields lie back to back, each offset being the previous one plus its size: 4 + 1025 =
      // 1029, 1029 + 513 = 1542, 1542 + 514 = 2056. The last ends at 2394 + 66 = 2460, so the area
      // must hold at least that many bytes, and resizing one field moves all those after it.
      JSArrayAddInt(&list, Word(area, 0));
      JSArrayAddString(&list, Field(area, 4, 1025).c_str());
      JSArrayAddString(&list, Field(area, 1029, 513).c_str());
      JSArrayAddString(&list, Field(area, 1542, 514).c_str());
      JSArrayAddInt(&list, Word(area, 2056));
      JSArrayAddInt(&list, Word(area, 2060));
      JSArrayAddInt(&list, Word(area, 2064));
      JSArrayAddString(&list, Field(area, 2068, 65).c_str());
      JSArrayAddString(&list, Field(area, 2133, 261).c_str());
      JSArrayAddString(&list, Field(area, 2394, 66).c_str());
    }
  }
  ResultList(result, &list);
  return S_OK;
}

// Answers {0, number} or {0, text} when the command was completed, else {2}. Handles from CreateID
// and from GetID are both accepted, as they have the same kind.
HRESULT SendCommand(DISPPARAMS* params, VARIANT* result) {
  const VARIANT* arg = ScriptArg(params, 0);
  VYRHandleRef handle = arg != nullptr ? VYRHandleFromVariant(*arg) : nullptr;
  if (!handle || handle->kind != kWindowHandleKind) {
    VYRCCLogMessage("VYRCCSendMessage: [INVALID] Command Handle");
    FailList(result);
    return S_OK;
  }
  int32_t command = ArgInteger(params, 1);
  if (command < 0) {
    VYRCCLogMessage("VYRCCSendMessage: [INVALID] Command Id");
    FailList(result);
    return S_OK;
  }
  std::string message = ArgText(params, 2);
  // The conversion makes a negative argument a very large timeout: -1 becomes 0xFFFFFFFF.
  DWORD timeout = static_cast<DWORD>(ArgInteger(params, 3));
  // Just the low byte is passed on, so 257 arrives as 1.
  DWORD method = static_cast<DWORD>(ArgInteger(params, 4)) & 0xFF;
  // The message goes in a buffer of the block's full size; the reply comes back in it.
  std::vector<char> buffer(kVYRCCIPCUserArea, 0);
  // Copies at most one byte less than the buffer holds; a longer message is cut and the zero at
  // the end survives.
  std::memcpy(buffer.data(), message.data(), std::min(message.size(), buffer.size() - 1));
  const std::string& id = handle->secondText;
  VYRCCIPCBlock reply{};
  bool answered = VYRCCIPCSendCommand(id, static_cast<long>(buffer.size()), HandleWindow(*handle), command,
                                      buffer.data(), timeout, method, &reply);
  // The reply may have filled the buffer to its last byte, and it is read as zero-terminated text
  // below.
  buffer.back() = 0;
  VYRJSArray list;
  // An answer alone is not enough: the block must also be marked done, otherwise the script gets
  // {2}.
  if (answered && reply.state == VYRCCMR_STATE_DONE) {
    JSArrayInsertUInt(&list, 0, kJSArrayAppend);
    // The first byte chooses the form of the answer: zero means there is no text and the number in
    // `reply.result` is given instead. An empty text reply therefore reaches the script as a
    // number.
    if (buffer[0] == 0) {
      VYRCCLogMessage("VYRCCSendMessage: [OK] - VYRCCID: \"%s\", Id: %08X, Msg: \"%s\", Timeout: %d, Method: %08X - "
                      "Result: %08X",
                      id.c_str(), static_cast<unsigned>(command), message.c_str(), static_cast<int>(timeout),
                      static_cast<unsigned>(method), static_cast<unsigned>(reply.result));
      JSArrayInsertUInt(&list, reply.result, kJSArrayAppend);
    } else {
      VYRCCLogMessage("VYRCCSendMessage: [OK] - VYRCCID: \"%s\", Id: %08X, Msg: \"%s\", Timeout: %d, Method: %08X - "
                      "Result: \"%s\"",
                      id.c_str(), static_cast<unsigned>(command), message.c_str(), static_cast<int>(timeout),
                      static_cast<unsigned>(method), buffer.data());
      JSArrayAddString(&list, buffer.data());
    }
  } else {
    VYRCCLogMessage("VYRCCSendMessage: [FAILED] - VYRCCID: \"%s\", Id: %08X, Msg: \"%s\", Timeout: %d, Method: %08X",
                    id.c_str(), static_cast<unsigned>(command), message.c_str(), static_cast<int>(timeout),
                    static_cast<unsigned>(method));
    JSArrayInsertUInt(&list, 2, kJSArrayAppend);
  }
  ResultList(result, &list);
  return S_OK;
}

// The machine's first network adapter, as the platform finds it (loopback and all-zero
// addresses passed over).
bool FirstAdapterAddress(uint8_t address[8]) {
  // Zeroed first and copied whole, whatever `length` says, so a six-byte address ends in two zero
  // bytes. On failure `address` is left untouched.
  uint8_t bytes[8] = {};
  size_t length = 0;
  if (!platform::user::FirstAdapterAddress(bytes, &length)) return false;
  std::memcpy(address, bytes, 8);
  return true;
}

// Never null, since the setter puts the default in place of null; VYRCCMachineID can call it
// unchecked. Atomic, so it can be replaced while another thread reads it.
std::atomic<VYRCCAdapterAddressSource> gAdapterSource{&FirstAdapterAddress};

}  // namespace

// The argument count must match exactly and is checked before a method runs, so a wrong count has
// no side effects. The invoke flags are ignored.
HRESULT VYRCCIdentityMethodsInvoke(CVYRDispatchEx* object, DISPID id, WORD, DISPPARAMS* params, VARIANT* result) {
  UINT n = ArgCount(params);
  switch (id) {
    case kCreateID:
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      return CreateID(object, params, result);
    case kCloseID:
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      return CloseID(params, result);
    case kGetID:
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      return GetID(object, params, result);
    case kSendMessage:
      if (n != 5) return DISP_E_BADPARAMCOUNT;
      return SendCommand(params, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// The copy is made while the lock is held, so the caller's string is unaffected by a later
// CloseID.
std::string VYRCCHeldIdentity() {
  std::lock_guard<std::mutex> guard(Held().lock);
  return Held().text;
}

void VYRCCSetAdapterAddressSource(VYRCCAdapterAddressSource source) {
  gAdapterSource = source != nullptr ? source : &FirstAdapterAddress;
}

std::string VYRCCMachineID() {
  uint8_t address[8] = {};
  // Cleared again on failure, because a source may have written part of an address before it gave
  // up.
  if (!gAdapterSource.load()(address)) std::memset(address, 0, sizeof address);
  char hex[17];
  // Each pass writes two digits and a zero that the next pass overwrites; the last starts at 14
  // and puts its zero at 16, the final byte of `hex`.
  for (int i = 0; i < 8; ++i) std::snprintf(hex + 2 * i, 3, "%02X", address[i]);
  char windows[MAX_PATH] = {};
  DWORD serial = 0;
  UINT length = GetWindowsDirectoryA(windows, sizeof windows);
  // Zero means the call failed, and a length of the buffer's size or more means the path did not
  // fit. In both cases the serial stays 0.
  if (length >= 3 && length < sizeof windows) {
    // Keeps the first three characters, the root that the volume query expects: "C:\Windows" gives
    // "C:\".
    char root[4] = {windows[0], windows[1], windows[2], 0};
    GetVolumeInformationA(root, nullptr, 0, &serial, nullptr, nullptr, nullptr, 0);
  }
  char text[40];
  std::snprintf(text, sizeof text, "%s.%08X", hex, static_cast<unsigned>(serial));
  return text;
}

}  // namespace vyr::services
