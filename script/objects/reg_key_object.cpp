// "VYRRegKey" (see reg_key_object.h). A root given by script is a predefined root, another
// "VYRRegKey" object, or the handle of a key that such an object holds open: any other
// number is refused as an invalid handle, never passed on. Value types the object cannot
// write are reported as a failure.
#include "script/objects/reg_key_object.h"

#include <cstdio>
#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "platform/env.h"
#include "platform/error.h"
#include "platform/registry.h"
#include "platform/time.h"
#include "script/arguments.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/objects/object_result.h"
#include "script/values.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Gives script objects that each hold one registry key open, and lets them read, write, list and
// delete beneath it. Construct works out the root, path and options; MakeKey then opens or creates
// the key, and CreateKey and OpenKey use it again with the current key as root. Each key opened
// this way is counted in a shared table until its object is destroyed, and RootFromArgument
// consults that table when script names a root by number. Member does the remaining work,
// reporting registry errors inside a result object and keeping failing HRESULTs for wrong calls.
constexpr int kNamespaceOrder = 6;
constexpr DWORD kMaxNameLength = 512;
constexpr DWORD kMaxValueData = 32768;

// Keys held open by live objects: the handles a script may name as a root.
std::mutex gOpenKeysLock;
// Maps a handle value to the number of live objects that hold it. The map is built on first use
// and must be touched only under gOpenKeysLock.
std::map<uintptr_t, int>& OpenKeys() {
  static std::map<uintptr_t, int> keys;
  return keys;
}

void TrackKey(HKEY key, int delta) {
  std::lock_guard<std::mutex> guard(gOpenKeysLock);
  auto& keys = OpenKeys();
  const auto value = reinterpret_cast<uintptr_t>(key);
  // A handle seen for the first time starts from 0. The entry goes when its count falls back to 0,
  // so mere presence in the map means that the key is open.
  if ((keys[value] += delta) <= 0) keys.erase(value);
}

bool IsOpenKey(uintptr_t value) {
  std::lock_guard<std::mutex> guard(gOpenKeysLock);
  return OpenKeys().count(value) != 0;
}

bool IsPredefinedRoot(uint32_t value) {
  // Both ends of the range count: 0x80000006 is accepted and 0x80000007 is not.
  return (value >= 0x80000000u && value <= 0x80000006u) || value == 0x80000050u || value == 0x80000060u;
}

// root and path are kept after the key is open because Delete without an argument needs them to
// remove the key itself. fullPath is text for script and for child objects; it is not used to open
// anything. A null key marks an object whose open failed.
struct RegKeyPayload {
  HKEY root = nullptr;
  std::string path;
  std::string fullPath;
  uint32_t options = 0;
  HKEY key = nullptr;
  int disposition = 0;
};

RegKeyPayload* PayloadOf(CVYRDispatchEx* object) {
  if (!object || object->methodHandler != VYRRegKeyInvoke) return nullptr;
  return static_cast<RegKeyPayload*>(object->payload);
}

// Removes spaces and tabs at both ends and keeps those inside: "  Software\My App " becomes
// "Software\My App". Text made of blanks alone becomes empty.
std::string TrimmedText(const VARIANT& argument) {
  std::string text = AnsiArgument(argument);
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const size_t last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

REGSAM AccessFor(uint32_t options) {
  // Full access outranks the other two bits, which otherwise add up. With none of the three set,
  // no access right is asked for.
  if (options & VYRREGKEY_FULL_ACCESS) return KEY_ALL_ACCESS;
  REGSAM access = 0;
  if (options & VYRREGKEY_READ) access |= KEY_READ;
  if (options & VYRREGKEY_WRITE) access |= KEY_WRITE;
  return access;
}

// Carries the registry's own code to script, with the success flag set for ERROR_SUCCESS alone.
CVYRDispatchEx* Status(CVYRDispatchEx* object, LONG code) {
  return VYRCreateReturnObject(object->owner, code == ERROR_SUCCESS ? 1 : 0, 1, static_cast<uint32_t>(code), 0);
}

}  // namespace

// Called only once a key is open, so an object whose open failed offers none of these names.
void VYRRegKeyRegisterMembers(CVYRDispatchEx* object) {
  VYRRegisterMember(object, VYRREGKEY_CREATEKEY, u"CreateKey", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_OPENKEY, u"OpenKey", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_GETINFO, u"GetInfo", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_FLUSH, u"Flush", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_ENUMSUBKEYS, u"EnumSubKeys", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_DELETE, u"Delete", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_GETVALUE, u"GetValue", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_SETVALUE, u"SetValue", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_ENUMVALUES, u"EnumValues", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRREGKEY_DELETEVALUE, u"DeleteValue", VYRMEMBER_METHOD, 1);
}

namespace {

// Opens or creates the key of a new object; on success the object gets its members.
CVYRDispatchEx* MakeKey(HWND owner, HKEY root, const std::string& path, const std::string& fullPath,
                        uint32_t options, LONG* error) {
  // Create runs the constructing pass of VYRRegKeyInvoke, which supplies the empty payload filled
  // in below.
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRRegKey", owner, VYRRegKeyGetIDsOfNames, VYRRegKeyInvoke,
                                                DEXF_NAMED | DEXF_STATUS);
  RegKeyPayload* payload = PayloadOf(made);
  if (!payload) {
    if (made) made->Release();
    *error = ERROR_NOT_ENOUGH_MEMORY;
    return nullptr;
  }
  payload->root = root;
  payload->path = path;
  payload->fullPath = fullPath;
  payload->options = options;
  DWORD disposition = 0;
  LONG rc;
  // A null root is how RootFromArgument says that it refused the argument. It ends here as an
  // error code and does not reach a registry call.
  if (!root) {
    rc = ERROR_INVALID_HANDLE;
  } else if (options & VYRREGKEY_CREATE) {
    rc = RegCreateKeyExA(root, path.c_str(), 0, nullptr, REG_OPTION_NON_VOLATILE, AccessFor(options), nullptr,
                         &payload->key, &disposition);
  } else {
    rc = RegOpenKeyExA(root, path.c_str(), 0, AccessFor(options), &payload->key);
    // Opening reports no disposition of its own, so it is set by hand; GetInfo then gives
    // "Created" as false.
    disposition = REG_OPENED_EXISTING_KEY;
  }
  *error = rc;
  // The object is returned after a failed open as well, so script can read the code from it.
  made->systemErrorCode = static_cast<uint32_t>(rc);
  if (rc == ERROR_SUCCESS) {
    payload->disposition = static_cast<int>(disposition);
    // Counted only after success. The destroying pass takes the count back under the same
    // condition, a key that is not null.
    TrackKey(payload->key, 1);
    VYRRegKeyRegisterMembers(made);
    made->success = 1;
  } else {
    // Keeps the handle null after a failure, so that VYRRegKeyInvoke refuses member calls and the
    // destroying pass has nothing to close.
    payload->key = nullptr;
    made->success = 0;
  }
  return made;
}

// A root argument: a predefined root, a "VYRRegKey" object, or a key such an object holds.
HKEY RootFromArgument(const VARIANT& argument, std::string* parentPath) {
  const VARIANT& v = Unwrapped(argument);
  if (v.vt == VT_DISPATCH) {
    CVYRDispatchEx* other = VariantToVYRDispatchEx(v);
    RegKeyPayload* payload = PayloadOf(other);
    HKEY key = payload ? payload->key : nullptr;
    // The path is copied before the reference is given up, since the payload belongs to the other
    // object. An object of another class has no payload here and leads to a null root.
    if (payload) *parentPath = payload->fullPath;
    if (other) other->Release();
    return key;
  }
  // Brings signed and unsigned forms of a root together: -2147483647 and 2147483649 both become
  // 0x80000001. A numeric root leaves parentPath empty, so the new object's full path starts with
  // the path that script gave.
  const auto value = static_cast<uint32_t>(VariantToInteger(v));
  if (IsPredefinedRoot(value)) return reinterpret_cast<HKEY>(static_cast<uintptr_t>(value));
  return IsOpenKey(value) ? reinterpret_cast<HKEY>(static_cast<uintptr_t>(value)) : nullptr;
}

std::string JoinedPath(const std::string& parent, const std::string& path) {
  // Without a parent path there is no leading backslash: "Software" stays as it is, while
  // "Software" and "Sub" give "Software\Sub".
  return parent.empty() ? path : parent + "\\" + path;
}

std::string DateText(const FILETIME& time) {
  // An unset time, such as the one left when GetInfo's query fails, gives the all-zero text
  // instead of a date in 1601.
  if (time.dwHighDateTime == 0 && time.dwLowDateTime == 0) return "00/00/0000 00:00:00";
  FILETIME local{};
  SYSTEMTIME t{};
  if (!FileTimeToLocalFileTime(&time, &local) || !FileTimeToSystemTime(&local, &t)) return "00/00/0000 00:00:00";
  char text[64];
  // Local time with the month first: 9 March 2024, 14:05:07 becomes "03/09/2024 14:05:07".
  std::snprintf(text, sizeof text, "%02d/%02d/%04d %02d:%02d:%02d", t.wMonth, t.wDay, t.wYear, t.wHour, t.wMinute,
                t.wSecond);
  return text;
}

// A registry value as a script value; false for a type the object does not read.
bool ValueToVariant(DWORD type, const std::vector<BYTE>& data, DWORD size, VARIANT* out) {
  // Done before the type is looked at, so the caller may clear the variant even when the answer is
  // false.
  VariantInit(out);
  const char* text = reinterpret_cast<const char*>(data.data());
  switch (type) {
    case REG_SZ: {
      // Registry text may be stored without a terminator, so the length is limited by the data
      // size as well as by the first zero byte.
      const std::string value(text, strnlen(text, size));
      VariantFromString(out, value.c_str());
      return true;
    }
    case REG_EXPAND_SZ: {
      const std::string value(text, strnlen(text, size));
      // The first call only measures, counting the terminator, and the second one fills the
      // buffer. Passing c_str() below drops the unused zeros at the end.
      const DWORD needed = ExpandEnvironmentStringsA(value.c_str(), nullptr, 0);
      std::string expanded(needed + 1, '\0');
      ExpandEnvironmentStringsA(value.c_str(), expanded.data(), needed + 1);
      VariantFromString(out, expanded.c_str());
      return true;
    }
    case REG_BINARY: {
      VYRJSArray bytes;
      // Script gets the bytes as an array of numbers, one element for each byte.
      for (DWORD i = 0; i < size; ++i) JSArrayInsertUInt(&bytes, data[i], kJSArrayAppend);
      JSArrayToVariant(&bytes, out);
      return true;
    }
    case REG_DWORD: {
      uint32_t value = 0;
      // Copies no more than the data holds; with fewer than four bytes the rest of the number
      // stays zero.
      std::memcpy(&value, data.data(), std::min<size_t>(4, size));
      VariantFromULong(out, value);
      return true;
    }
    case REG_MULTI_SZ: {
      VYRJSArray texts;
      size_t at = 0;
      // An empty text ends the list, as does the end of the data. For the six bytes of "ab", zero,
      // "c", zero, zero, the offset goes from 0 to 3 to 5 and stops there with two texts.
      while (at < size && data[at] != 0) {
        const size_t length = strnlen(text + at, size - at);
        JSArrayAddString(&texts, std::string(text + at, length).c_str());
        at += length + 1;
      }
      // An empty list reaches script as an array with one empty text, not as an array without
      // elements.
      if (at == 0) JSArrayAddString(&texts, "");
      JSArrayToVariant(&texts, out);
      return true;
    }
    default:
      return false;
  }
}

LONG ReadValue(HKEY key, const std::string& name, VARIANT* out) {
  DWORD type = 0, size = 0;
  // With no buffer given, this call only asks for type and size.
  LONG rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, nullptr, &size);
  if (rc != ERROR_SUCCESS) return rc;
  // Unreadable types are turned away before their data is fetched. The list must agree with the
  // cases of ValueToVariant.
  if (type != REG_SZ && type != REG_EXPAND_SZ && type != REG_BINARY && type != REG_MULTI_SZ && type != REG_DWORD)
    return ERROR_INVALID_DATA;
  // The spare byte keeps the buffer from being empty when the value has no data, so the next call
  // gets a real pointer and does not turn into another size query. The size passed leaves that
  // byte out.
  std::vector<BYTE> data(type == REG_DWORD ? 5 : static_cast<size_t>(size) + 1, 0);
  DWORD got = static_cast<DWORD>(data.size() - 1);
  if (type == REG_DWORD) got = 4;
  rc = RegQueryValueExA(key, name.c_str(), nullptr, &type, data.data(), &got);
  // If the value grew between the two calls, the second one fails and its code is returned.
  if (rc != ERROR_SUCCESS) return rc;
  return ValueToVariant(type, data, got, out) ? ERROR_SUCCESS : ERROR_INVALID_DATA;
}

LONG ListSubKeys(HKEY key, const std::string& prefix, const std::string& filter, bool recursive, VYRJSArray* out) {
  char name[kMaxNameLength + 1];
  for (DWORD index = 0;; ++index) {
    const LONG rc = RegEnumKeyA(key, index, name, sizeof name);
    if (rc == ERROR_NO_MORE_ITEMS) return ERROR_SUCCESS;
    if (rc != ERROR_SUCCESS) return rc;
    // The first level starts from an empty prefix, so reported paths begin with a backslash: "\A",
    // then "\A\B". They are relative to the key where the listing began.
    const std::string path = prefix + "\\" + name;
    // The filter sees the name alone, not the path. Descent below does not depend on it, so a
    // matching key is found under a parent that does not match. A parent comes before its
    // children.
    if (MatchWildcardList(filter.c_str(), name, 0)) JSArrayAddString(out, path.c_str());
    if (recursive) {
      HKEY child = nullptr;
      LONG opened = RegOpenKeyExA(key, name, 0, KEY_READ, &child);
      // One subkey that cannot be opened ends the whole listing with its error. The paths gathered
      // so far stay in out, and EnumSubKeys still hands them over beside the failed status.
      if (opened != ERROR_SUCCESS) return opened;
      const LONG listed = ListSubKeys(child, path, filter, true, out);
      // Closed before the result is tested, so an error deep in the tree leaves no handle open on
      // the way back.
      RegCloseKey(child);
      if (listed != ERROR_SUCCESS) return listed;
    }
  }
}

HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (!result) return E_POINTER;
  const UINT count = PositionalCount(params);
  if (count < 2 || count > 3) return DISP_E_BADPARAMCOUNT;
  std::string parentPath;
  HKEY root = RootFromArgument(ArgumentAt(params, 0), &parentPath);
  const std::string path = TrimmedText(ArgumentAt(params, 1));
  // Without a third argument the key is created if it is missing and opened with full access.
  // Options given by script replace this default entirely, so the create bit must then be named.
  const uint32_t options = count == 3 ? static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 2))))
                                      : VYRREGKEY_FULL_ACCESS | VYRREGKEY_CREATE;
  LONG error = 0;
  CVYRDispatchEx* made = MakeKey(object->owner, root, path, JoinedPath(parentPath, path), options, &error);
  return VYRObjectResult(made, result);
}

HRESULT Member(CVYRDispatchEx* object, RegKeyPayload* payload, DISPID dispid, DISPPARAMS* params, VARIANT* result) {
  const UINT count = PositionalCount(params);
  HKEY key = payload->key;
  switch (dispid) {
    case VYRREGKEY_CREATEKEY:
    case VYRREGKEY_OPENKEY: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string path = TrimmedText(ArgumentAt(params, 0));
      // A child takes over the access options of its parent. Only the create bit differs:
      // CreateKey adds it, and OpenKey removes it even if the parent was made with it.
      const uint32_t options = dispid == VYRREGKEY_CREATEKEY ? (payload->options | VYRREGKEY_CREATE)
                                                             : (payload->options & ~VYRREGKEY_CREATE);
      LONG error = 0;
      return VYRObjectResult(MakeKey(object->owner, key, path, JoinedPath(payload->fullPath, path), options, &error), result);
    }
    case VYRREGKEY_GETINFO: {
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      char className[512] = {0};
      DWORD classSize = sizeof className;
      DWORD subKeys = 0, values = 0;
      FILETIME written{};
      LONG rc = RegQueryInfoKeyA(key, className, &classSize, nullptr, &subKeys, nullptr, nullptr, &values, nullptr,
                                 nullptr, nullptr, &written);
      // This one error counts as success when the call filled in something anyway. If the class
      // name, both counts and the low half of the time are still zero, the error stands.
      if (rc == ERROR_INVALID_PARAMETER && (className[0] || subKeys || values || written.dwLowDateTime)) rc = 0;
      CVYRDispatchEx* made = Status(object, rc);
      if (made) {
        VYRReturnAddString(made, u"FullPath", payload->fullPath.c_str());
        VYRReturnAddUInt(made, u"SubKeys", subKeys);
        VYRReturnAddUInt(made, u"Values", values);
        VYRReturnAddString(made, u"LastModified", DateText(written).c_str());
        VYRReturnAddBool(made, u"Created", payload->disposition == REG_CREATED_NEW_KEY ? 1 : 0);
      }
      return VYRObjectResult(made, result);
    }
    case VYRREGKEY_FLUSH:
      if (count != 0) return DISP_E_BADPARAMCOUNT;
      return VYRObjectResult(Status(object, RegFlushKey(key)), result);
    case VYRREGKEY_ENUMSUBKEYS: {
      if (count > 2) return DISP_E_BADPARAMCOUNT;
      // A missing filter and an empty one both mean "*".
      const std::string filter = count >= 1 ? AnsiArgument(ArgumentAt(params, 0)) : std::string("*");
      // Subkeys of subkeys are listed unless script says otherwise. Only the lowest bit of the
      // argument counts: 1 and 3 descend, 0 and 2 do not.
      const bool recursive = count < 2 || (VariantToInteger(Unwrapped(ArgumentAt(params, 1))) & 0x1);
      VYRJSArray keys;
      const LONG rc = ListSubKeys(key, "", filter.empty() ? "*" : filter, recursive, &keys);
      CVYRDispatchEx* made = Status(object, rc);
      if (made) VYRReturnAddArray(made, u"SubKeys", &keys);
      return VYRObjectResult(made, result);
    }
    case VYRREGKEY_DELETE: {
      if (count > 1) return DISP_E_BADPARAMCOUNT;
      // With a path, the tree below the current key is deleted and the object stays usable.
      if (count == 1) return VYRObjectResult(Status(object, RegDeleteTreeA(key, TrimmedText(ArgumentAt(params, 0)).c_str())), result);
      // Without an argument the key itself must go, so it is named from its root; RegDeleteTreeA
      // removes the named key together with its contents. The member table is dropped only if this
      // succeeds.
      const LONG rc = RegDeleteTreeA(payload->root, payload->path.c_str());
      if (rc == ERROR_SUCCESS) {
        // The key is gone: the object answers no member any more.
        object->table = std::make_shared<MemberTable>(false);
      }
      return VYRObjectResult(Status(object, rc), result);
    }
    case VYRREGKEY_GETVALUE: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      VARIANT value;
      // ReadValue can fail before it writes to the variant, and the VariantClear below runs in
      // either case.
      VariantInit(&value);
      const LONG rc = ReadValue(key, TrimmedText(ArgumentAt(params, 0)), &value);
      CVYRDispatchEx* made = Status(object, rc);
      if (made && rc == ERROR_SUCCESS) VYRReturnAddVariant(made, u"Value", &value);
      VariantClear(&value);
      return VYRObjectResult(made, result);
    }
    case VYRREGKEY_SETVALUE: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const std::string name = TrimmedText(ArgumentAt(params, 0));
      const VARIANT& value = Unwrapped(ArgumentAt(params, 1));
      LONG rc;
      if (value.vt == VT_BSTR) {
        const std::string text = AnsiArgument(value);
        // The size counts the terminator, as the registry expects for text: "abc" is written as 4
        // bytes.
        rc = RegSetValueExA(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE*>(text.c_str()),
                            static_cast<DWORD>(text.size() + 1));
      } else if (IsNumericVariantType(value)) {
        // A number is stored as its 32-bit pattern, so -1 is written as 0xFFFFFFFF.
        const uint32_t number = static_cast<uint32_t>(VariantToInteger(value));
        rc = RegSetValueExA(key, name.c_str(), 0, REG_DWORD, reinterpret_cast<const BYTE*>(&number), 4);
      } else {
        // Nothing this object can store: said so, rather than claiming a write that never happened.
        rc = ERROR_INVALID_DATA;
      }
      return VYRObjectResult(Status(object, rc), result);
    }
    case VYRREGKEY_ENUMVALUES: {
      if (count > 1) return DISP_E_BADPARAMCOUNT;
      const std::string filter = count == 1 ? AnsiArgument(ArgumentAt(params, 0)) : std::string("*");
      // A second object collects the values, one member for each value name. It becomes the
      // "Values" member of the status object at the end.
      CVYRDispatchEx* values = VYRCreateReturnObject(object->owner, 1, 1, 0xFFFFFFFFu, 0);
      LONG rc = ERROR_SUCCESS;
      for (DWORD index = 0;; ++index) {
        char name[kMaxNameLength + 1];
        DWORD nameSize = sizeof name;
        DWORD type = 0;
        std::vector<BYTE> data(kMaxValueData + 1, 0);
        // Set again in each round, like nameSize, because the call overwrites both with the sizes
        // it delivered. Carrying them over would shrink the room for the next value.
        DWORD dataSize = kMaxValueData;
        rc = RegEnumValueA(key, index, name, &nameSize, nullptr, &type, data.data(), &dataSize);
        if (rc == ERROR_NO_MORE_ITEMS) {
          rc = ERROR_SUCCESS;
          break;
        }
        // Leaves the loop with the error kept in rc. The values read so far are still attached to
        // the result.
        if (rc != ERROR_SUCCESS) break;
        if (!MatchWildcardList(filter.empty() ? "*" : filter.c_str(), name, 0)) continue;
        VARIANT value;
        // A value of a type that cannot be read is left out without failing the listing.
        if (ValueToVariant(type, data, dataSize, &value) && values) {
          const std::u16string member(name, name + nameSize);
          VYRReturnAddVariant(values, member.c_str(), &value);
        }
        VariantClear(&value);
      }
      CVYRDispatchEx* made = Status(object, rc);
      if (made && values) VYRReturnAddDispatch(made, u"Values", values);
      // This function's own reference is given back whether or not the values were attached.
      if (values) values->Release();
      return VYRObjectResult(made, result);
    }
    case VYRREGKEY_DELETEVALUE:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      return VYRObjectResult(Status(object, RegDeleteValueA(key, TrimmedText(ArgumentAt(params, 0)).c_str())), result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

}  // namespace

HRESULT VYRRegKeyGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD, DISPID* dispid) {
  return VYRFindMember(object, name, dispid);
}

HRESULT VYRRegKeyInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    // Only an empty payload is made here; MakeKey fills it in once Create returns.
    object->payload = new RegKeyPayload;
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    auto* payload = static_cast<RegKeyPayload*>(object->payload);
    if (payload && payload->key) {
      // Taken off the table before the handle is closed, so that script cannot name a root that is
      // already closed.
      TrackKey(payload->key, -1);
      RegCloseKey(payload->key);
    }
    delete payload;
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  RegKeyPayload* payload = PayloadOf(object);
  // An object whose open failed has a null key, so calls on it end here.
  if (!payload || !payload->key || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (dispid < VYRREGKEY_CREATEKEY || dispid > VYRREGKEY_DELETEVALUE) return DISP_E_MEMBERNOTFOUND;
  // A deleted key's object answers no member, even by number.
  DISPID known = DISPID_UNKNOWN;
  // One name stands for the whole table, because members are registered together and dropped
  // together after a Delete without an argument.
  if (VYRFindMember(object, u"GetValue", &known) != S_OK) return DISP_E_MEMBERNOTFOUND;
  return Member(object, payload, dispid, params, result);
}

void VYRRegKeyRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRRegKey", u"VYRRegKey", VYRRegKeyGetIDsOfNames, VYRRegKeyInvoke});
}
