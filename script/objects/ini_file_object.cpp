// "VYRINIFile" and the INI text reader (see ini_file_object.h). Writes go to the file first and
// reach the in-memory table only when the file took them, so the table never claims a value
// the file does not hold.
#include "script/objects/ini_file_object.h"

#include <map>
#include <mutex>
#include <string>

#include "core/runtime/files.h"
#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "platform/file.h"
#include "platform/profile.h"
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

// Gives script an object over one INI file: construction loads the file into a sorted list, reads
// are answered from that list, and writes go to the file and then into the list. LoadINIFileText
// builds the list through ScanLines, which joins section and name with IniKey, just as Get and
// Write do for their lookups. The object's payload owns the list until the object is destroyed.
// Names starting with "@" can be diverted to a separate process-wide map with its own lock.
constexpr int kNamespaceOrder = 15;

// Guards the map behind AtValues, which returns a bare reference and takes no lock itself.
std::mutex gAtValuesLock;
std::map<std::string, std::string>& AtValues() {
  static std::map<std::string, std::string> values;
  return values;
}

// Returns a view into the caller's text, so that text must outlive the result.
std::string_view TrimBlanks(std::string_view text) {
  while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
  while (!text.empty() && (text.back() == ' ' || text.back() == '\t')) text.remove_suffix(1);
  return text;
}

// Section "a" and name "b" give "a:b". A section's own entry is stored as plain "a", so looking up
// "a" with an empty name, which asks for "a:", does not match it.
std::string IniKey(std::string_view section, std::string_view name) {
  std::string key(section);
  key += ':';
  key += name;
  return key;
}

// Stores a heap copy of `value`, which is freed here if the list does not take it. A null `value`
// makes an entry without a value, which ScanLines uses for section headers.
void PutEntry(LockedList* list, const std::string& key, const std::string* value) {
  char* copy = nullptr;
  if (value) {
    copy = static_cast<char*>(MemAlloc(value->size() + 1));
    std::memcpy(copy, value->c_str(), value->size() + 1);
  }
  if (!LLPutSortedString(key.c_str(), list, copy, nullptr, LL_COMPARE_NOCASE, copy ? LLF_VALUE1_HEAP : 0))
    MemFree(copy);
}

void ScanLines(LockedList* list, std::string_view text, bool shareAtNames) {
  std::string section;
  size_t start = 0;
  while (start < text.size()) {
    size_t end = start;
    while (end < text.size() && text[end] != '\r' && text[end] != '\n') ++end;
    std::string_view line = TrimBlanks(text.substr(start, end - start));
    // A CR LF pair is one line end; a lone LF ends a line too.
    start = end;
    if (start < text.size() && text[start] == '\r') ++start;
    if (start < text.size() && text[start] == '\n') ++start;

    // In "[abc]" the closing bracket is at 4, so 3 characters are taken; "[abc" takes the rest of
    // the line. "[]" is no header and leaves the section as it was, while "[ ]" empties it, so the
    // lines after it are skipped until the next header.
    if (line.size() > 1 && line.front() == '[' && line[1] != ']') {
      const size_t close = line.find(']');
      std::string_view name = TrimBlanks(line.substr(1, close == std::string_view::npos ? line.npos : close - 1));
      section.assign(name);
      if (!section.empty()) PutEntry(list, section, nullptr);
      continue;
    }
    // The first "=" splits the line, so "a = b=c" gives the name "a" and the value "b=c". Lines
    // without "=", starting with it, or standing before the first header are dropped.
    const size_t equals = line.find('=');
    if (equals == std::string_view::npos || equals == 0 || section.empty()) continue;
    const std::string name(TrimBlanks(line.substr(0, equals)));
    const std::string value(TrimBlanks(line.substr(equals + 1)));
    if (name.empty()) continue;
    // PutAtValue takes the value first; both parameters are string views, so swapped arguments
    // would still compile. A shared name is not put into this list, so Get does not find it there
    // after loading.
    if (shareAtNames && name.front() == '@') {
      PutAtValue(value, IniKey(section, name));
      continue;
    }
    PutEntry(list, IniKey(section, name), &value);
  }
}

struct IniPayload {
  std::mutex lock;
  std::string fileName;
  LLHolder holder{};
  int32_t options = 0;
};

// A section, name, value or default from script as the text the file holds. Texts (and null,
// the empty text) are taken as they are; a number, a boolean or an object is written the way
// script writes it ("5", "1.5", "true", an object's own text), so `Set(s, k, 5)` stores "5"
// rather than an empty value. What has no text (undefined) is the empty text.
std::string IniText(const VARIANT& argument) {
  const VARIANT& value = Unwrapped(argument);
  switch (value.vt) {
    case VT_BSTR:
    case VT_NULL:
    case VT_EMPTY:
    case VT_ERROR:
      return AnsiArgument(value);
    // Handled apart because VariantChangeType without flags writes a boolean as "-1" or "0".
    case VT_BOOL:
      return value.boolVal ? "true" : "false";
    default:
      break;
  }
  VARIANT text;
  VariantInit(&text);
  std::string out;
  if (VariantChangeType(&text, &value, 0, VT_BSTR) == S_OK) out = AnsiArgument(text);
  VariantClear(&text);
  return out;
}

IniPayload* PayloadOf(CVYRDispatchEx* object) {
  if (!object || object->methodHandler != VYRINIFileInvoke) return nullptr;
  return static_cast<IniPayload*>(object->payload);
}

// Runs on the class object and fills a new one. Create sends the constructing call that sets up
// the payload, so a missing payload means creation failed, and script gets null with S_OK.
HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (!result) return E_POINTER;
  const UINT count = PositionalCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(object->name.c_str(), object->owner, VYRINIFileGetIDsOfNames,
                                                VYRINIFileInvoke, DEXF_NAMED | DEXF_STATUS);
  IniPayload* payload = PayloadOf(made);
  if (!payload) {
    if (made) made->Release();
    VariantSetNull(result);
    return S_OK;
  }
  payload->fileName = AnsiArgument(ArgumentAt(params, 0));
  payload->options = count == 2 ? VariantToInteger(Unwrapped(ArgumentAt(params, 1))) : 0;
  if (!payload->fileName.empty() && (payload->options & (VYRINI_CREATE_EMPTY | VYRINI_CREATE_IF_MISSING))) {
    // VYRINI_CREATE_EMPTY wins when both bits are set: options 3 empties an existing file, while
    // options 2 keeps its content.
    const DWORD disposition = (payload->options & VYRINI_CREATE_EMPTY) ? CREATE_ALWAYS : OPEN_ALWAYS;
    HANDLE file = CreateFileExt(payload->fileName.c_str(), GENERIC_WRITE, 0, disposition, FILE_ATTRIBUTE_NORMAL, 0);
    // The handle was opened without sharing, so it must be closed before the load below can read
    // the file. A failed creation is not reported here; the load alone decides `success`.
    if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
  }
  payload->holder.list = payload->fileName.empty()
      ? nullptr
      : LoadINIFileText(payload->fileName.c_str(), (payload->options & VYRINI_SHARE_AT_NAMES) != 0, true);
  made->success = payload->holder.list ? 1 : 0;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = made;
  return S_OK;
}

HRESULT Get(CVYRDispatchEx* object, IniPayload* payload, DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 3) return DISP_E_BADPARAMCOUNT;
  const std::string key = IniKey(IniText(ArgumentAt(params, 0)), IniText(ArgumentAt(params, 1)));
  const std::string fallback = IniText(ArgumentAt(params, 2));
  std::string value = fallback;
  bool found = false;
  if (LockedList* list = payload->holder.list) {
    // The stored text belongs to the list, so it is copied into `value` before the lock is
    // released; otherwise a Set or Delete on another thread could free it during the copy.
    LLLock(list);
    const int32_t position = LLFindSorted(list, key.c_str(), static_cast<int32_t>(key.size() + 1),
                                          LL_COMPARE_NOCASE, nullptr);
    if (position >= 0) {
      found = true;
      const char* stored = static_cast<const char*>(LLGetValueAt(list, position));
      value = stored ? stored : "";
    }
    LLUnlock(list);
  }
  CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, found ? 1 : 0, 1, 0xFFFFFFFFu, 0);
  if (made) VYRReturnAddString(made, u"Value", value.c_str());
  return VYRObjectResult(made, result);
}

HRESULT Write(CVYRDispatchEx* object, IniPayload* payload, DISPID dispid, DISPPARAMS* params, VARIANT* result) {
  const UINT expected = dispid == VYRINIFILE_SET ? 3 : 2;
  if (PositionalCount(params) != expected) return DISP_E_BADPARAMCOUNT;
  const std::string section = IniText(ArgumentAt(params, 0));
  const std::string name = IniText(ArgumentAt(params, 1));
  const std::string value = dispid == VYRINIFILE_SET ? IniText(ArgumentAt(params, 2)) : std::string();
  SetLastError(0);
  // A null value makes Windows delete the name. When the list could not be loaded the file is
  // still written, but Get goes on answering with its default.
  const BOOL written = WritePrivateProfileStringA(section.c_str(), name.c_str(),
                                                  dispid == VYRINIFILE_SET ? value.c_str() : nullptr,
                                                  payload->fileName.c_str());
  const DWORD error = written ? 0 : GetLastError();
  if (written && payload->holder.list) {
    LockedList* list = payload->holder.list;
    const std::string key = IniKey(section, name);
    // One lock spans the search and the removal, because a position holds only while no other
    // thread changes the list.
    LLLock(list);
    if (dispid == VYRINIFILE_SET) {
      PutEntry(list, key, &value);
    } else {
      const int32_t position = LLFindSorted(list, key.c_str(), static_cast<int32_t>(key.size() + 1),
                                            LL_COMPARE_NOCASE, nullptr);
      if (position >= 0) LLRemoveAt(position, list);
    }
    LLUnlock(list);
  }
  CVYRDispatchEx* made = VYRCreateReturnObject(object->owner, written ? 1 : 0, 1, error, 0);
  return VYRObjectResult(made, result);
}

}  // namespace

void PutAtValue(std::string_view value, std::string_view key) {
  std::lock_guard<std::mutex> guard(gAtValuesLock);
  // A later value for the same key replaces the earlier one, whichever file it came from.
  AtValues()[std::string(key)] = std::string(value);
}

// Returns a copy, which stays valid after the lock is released; nullopt tells a missing key from
// an empty value.
std::optional<std::string> GetAtValue(std::string_view key) {
  std::lock_guard<std::mutex> guard(gAtValuesLock);
  auto found = AtValues().find(std::string(key));
  if (found == AtValues().end()) return std::nullopt;
  return found->second;
}

LockedList* LoadINIFileText(const char* textOrPath, bool shareAtNames, bool readFile) {
  if (!textOrPath) return nullptr;
  std::string text;
  if (readFile) {
    uint8_t* data = nullptr;
    int32_t size = 0;
    if (!ReadWholeFile(textOrPath, &data, &size) || !data) return nullptr;
    // Gets the addresses of both pointer and size and may change them, so the text is taken and
    // the buffer freed only afterwards.
    DecodeTextToAnsi(&data, &size);
    text.assign(reinterpret_cast<const char*>(data), size > 0 ? static_cast<size_t>(size) : 0);
    MemFree(data);
  } else {
    text = textOrPath;
  }
  LLHolder holder{};
  LLCreate(&holder);
  if (!holder.list) return nullptr;
  holder.list->mode |= LL_MODE_KEYED;
  ScanLines(holder.list, text, shareAtNames);
  return holder.list;
}

HRESULT VYRINIFileGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD, DISPID* dispid) {
  return VYRFindMember(object, name, dispid);
}

// Lifecycle calls are handled first: constructing makes the payload that the later branches need,
// and destroying frees the list with it. Other calls need a payload and DISPATCH_METHOD, so
// reading "Get" as a property answers DISP_E_MEMBERNOTFOUND.
HRESULT VYRINIFileInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new IniPayload;
    VYRRegisterMember(object, VYRINIFILE_GET, u"Get", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRINIFILE_SET, u"Set", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRINIFILE_DELETE, u"Delete", VYRMEMBER_METHOD, 1);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    auto* payload = static_cast<IniPayload*>(object->payload);
    if (payload && payload->holder.list) LLDelete(&payload->holder);
    delete payload;
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  IniPayload* payload = PayloadOf(object);
  if (!payload || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  switch (dispid) {
    case VYRINIFILE_GET:
      return Get(object, payload, params, result);
    case VYRINIFILE_SET:
    case VYRINIFILE_DELETE:
      return Write(object, payload, dispid, params, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRINIFileRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRINIFile", u"VYRINIFile", VYRINIFileGetIDsOfNames,
                          VYRINIFileInvoke});
}
