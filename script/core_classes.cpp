// "VYRBinary", "VYRCCGlobal", "VYREcho", "VYRPrompt" and the result-text parsers. The global
// object's lock is counted per object, so a "Release" without a matching "Lock" never unlocks
// a lock its caller does not hold.
#include "script/core_classes.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "core/runtime/variants.h"
#include "platform/file.h"
#include "platform/kernel.h"
#include "script/arguments.h"
#include "script/values.h"

namespace {

// Implements the invoke handlers behind four small script objects, plus two parsers that turn
// result texts into members of a script object. A class handler answers a construct call by
// creating an instance bound to its instance handler, which sets up its payload and members while
// constructing and frees the payload while destroying. Instances of VYRCCGlobal share one member
// table and so one lock, and each payload counts the locks its own object holds. Echo and prompt
// calls both end in ShowBox, which uses the installed handler or else the platform's box. The
// loader path and that handler are process-wide and are read and written only under this mutex.
std::mutex gSettingsLock;
std::string gLoaderPath;
VYRScriptMessageBoxFn gMessageBox = nullptr;

// Null parameters count as 0, so a caller that requires a non-zero count rejects them before it
// touches rgvarg.
UINT PositionalCount(DISPPARAMS* params) {
  if (!params) return 0;
  return params->cArgs;
}

// ---- VYRBinary ----

HRESULT VYRBinaryInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS*,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    // Zeroed memory from calloc, so the destroying branch must give it back with free, not delete.
    object->payload = calloc(3, sizeof(uint32_t));
    VYRRegisterMember(object, 2, u"Id", VYRMEMBER_VALUE, 1);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    free(object->payload);
    object->payload = nullptr;
    return S_OK;
  }
  if (id == 2 && (flags & DISPATCH_PROPERTYGET)) {
    // Reading "Id" succeeds with an empty VARIANT. A write to it falls through to the
    // member-not-found answer.
    if (result) VariantInit(result);
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// ---- VYRCCGlobal ----

struct GlobalPayload {
  int held = 0;  // times this object entered the shared lock
};

HRESULT VYRCCGlobalInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS*,
                          VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new GlobalPayload;
    VYRRegisterTableLockMembers(object);
    VYRRegisterMember(object, 4, u"VYRCCPath", VYRMEMBER_VALUE, 1);
    VYRRegisterMember(object, 5, u"LoaderPath", VYRMEMBER_VALUE, 1);
    return S_OK;
  }
  // Valid only after the constructing branch has run, which is why that branch returns before this
  // line.
  auto* payload = static_cast<GlobalPayload*>(object->payload);
  if (object->lifecycle & DEXS_DESTROYING) {
    // A script that locked and never released must not leave the process-wide store locked.
    VYRTableLockReleaseAll(object, &payload->held);
    // The payload holds the lock count, so it may go only after the locks are given back.
    delete payload;
    object->payload = nullptr;
    return S_OK;
  }
  switch (id) {
    case 1:
    case 2:
    case 3:
      // Ids 1 to 3 are methods only: reading one as a property is answered as not found.
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      VYRTableLockMember(object, id, &payload->held, result);
      return S_OK;
    case 4:
    case 5: {
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
      std::string text;
      if (id == 4) {
        // The folder of the container's executable, in its long form.
        char module[MAX_PATH + 1] = {0};
        char longForm[MAX_PATH + 1] = {0};
        // Each buffer is zeroed and one byte longer than the size passed, so a module path cut at
        // MAX_PATH still ends in a null.
        if (GetModuleFileNameA(nullptr, module, MAX_PATH) != 0) {
          text = GetLongPathNameA(module, longForm, MAX_PATH) != 0 ? longForm : module;
        }
        // Keeps what precedes the last separator: "C:\App\host.exe" becomes "C:\App", without a
        // trailing slash. If the module name could not be read, the text is empty and stays so.
        const size_t slash = text.find_last_of("\\/");
        text.resize(slash == std::string::npos ? 0 : slash);
      } else {
        std::lock_guard<std::mutex> guard(gSettingsLock);
        text = gLoaderPath;
      }
      if (result) VariantFromString(result, text.c_str());
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

int ShowBox(HWND owner, const std::string& text, const std::string& caption, uint32_t value,
            uint32_t boxFlags, const std::string& field, std::string* answer) {
  // Copied under the lock but called after it is released: a box can stay open for long, and the
  // setters would block on the mutex meanwhile.
  VYRScriptMessageBoxFn handler;
  {
    std::lock_guard<std::mutex> guard(gSettingsLock);
    handler = gMessageBox;
  }
  if (handler) return handler(owner, text, caption, value, boxFlags, field, answer);
  // The plain box has no input field and leaves `answer` untouched, so a prompt confirmed here
  // returns the text its caller put in beforehand. Its OK button is 1, the same value the handler
  // uses.
  UINT type = field.empty() ? MB_OK : MB_OKCANCEL;
  return MessageBoxA(owner, text.c_str(), caption.c_str(), type);
}

}  // namespace

MemberTableRef VYRCCGlobalTable() {
  // Built once, on first use, even when several threads arrive together. The static reference
  // keeps the table alive when no instance exists.
  static MemberTableRef table = [] {
    auto made = std::make_shared<MemberTable>(false);
    made->keepsRegisteredMembers = true;  // every page of every container shares it
    return made;
  }();
  return table;
}

void VYRSetScriptLoaderPath(const std::string& path) {
  std::lock_guard<std::mutex> guard(gSettingsLock);
  gLoaderPath = path;
}

void VYRSetScriptMessageBoxHandler(VYRScriptMessageBoxFn handler) {
  std::lock_guard<std::mutex> guard(gSettingsLock);
  gMessageBox = handler;
}

bool VYRScriptMessageBoxHandlerInstalled() {
  std::lock_guard<std::mutex> guard(gSettingsLock);
  return gMessageBox != nullptr;
}

std::string VYRPromptFieldDescription(const std::string& defaultText) {
  // The box takes everything after the description's fourth comma as the field's text and
  // strips only the quotes round it, so the default goes in as it is: quotes and commas in it
  // end nothing early.
  return "EDIT, -1, 20, 0, \"" + defaultText + "\"";
}

int VYRShowScriptMessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t value,
                            uint32_t flags, const std::string& field, std::string* answer) {
  return ShowBox(owner, text, caption, value, flags, field, answer);
}

// Class objects: they answer only construction.
HRESULT VYRBinaryClassInvoke(CVYRDispatchEx* object, DISPID, LCID, WORD flags,
                             DISPPARAMS* params, VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  // The class object has no payload, so construction and destruction need no work.
  if (object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_CONSTRUCT)) return DISP_E_MEMBERNOTFOUND;
  if (PositionalCount(params) != 0) return DISP_E_BADPARAMCOUNT;
  // Checked before Create, since without a result there would be nobody to take over the new
  // object's reference.
  if (!result) return E_POINTER;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRBinary", object->owner, VYRFindMemberAdapter,
                                                VYRBinaryInvoke, DEXF_NAMED | DEXF_STATUS);
  made->success = 1;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = made;  // the constructor's reference goes to the caller
  return S_OK;
}

// Works as the VYRBinary constructor does, but accepts any number of arguments and passes the
// shared table, so each instance locks the same lock.
HRESULT VYRCCGlobalClassInvoke(CVYRDispatchEx* object, DISPID, LCID, WORD flags, DISPPARAMS*,
                               VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle) return S_OK;
  if (!(flags & DISPATCH_CONSTRUCT)) return DISP_E_MEMBERNOTFOUND;
  if (!result) return E_POINTER;
  CVYRDispatchEx* made =
      CVYRDispatchEx::Create(u"VYRCCGlobal", object->owner, VYRFindMemberAdapter,
                             VYRCCGlobalInvoke, DEXF_NAMED | DEXF_STATUS, VYRCCGlobalTable());
  made->success = 1;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = made;
  return S_OK;
}

HRESULT VYREchoInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle) return S_OK;
  if (id != 0 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // The count includes the `this` that the engine passes as a named argument.
  if (PositionalCount(params) != 2) return DISP_E_BADPARAMCOUNT;
  // Arguments arrive in reverse order: with a count of 2, rgvarg[1] is the text and rgvarg[0] is
  // `this`.
  std::string text = vyr::script::AnsiArgument(params->rgvarg[params->cArgs - 1]);
  std::string unused;
  int button = ShowBox(object->owner, text, "%applicationname%, VYR Alert", 0, 48, "", &unused);
  if (result) VariantFromBool(result, button == 1);
  return S_OK;
}

// Takes a text and an optional default. With a count of 3, rgvarg[2] is the text, rgvarg[1] the
// default and rgvarg[0] `this`.
HRESULT VYRPromptInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle) return S_OK;
  if (id != 0 || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  UINT count = PositionalCount(params);
  if (count != 2 && count != 3) return DISP_E_BADPARAMCOUNT;
  std::string text = vyr::script::AnsiArgument(params->rgvarg[count - 1]);
  std::string defaultText;
  if (count == 3) {
    const VARIANT& given = params->rgvarg[count - 2];
    if (given.vt == VT_BSTR) {
      defaultText = vyr::script::AnsiArgument(given);
    } else if (IsNumericVariantType(given)) {
      // A numeric default goes through an integer, so the field starts with whole-number text.
      defaultText = std::to_string(VariantToInteger(given));
    } else {
      defaultText = vyr::script::AnsiArgument(given);
    }
  }
  std::string field = VYRPromptFieldDescription(defaultText);
  // Preset to the default, so OK still returns it when the box writes no answer.
  std::string answer = defaultText;
  int button = ShowBox(object->owner, text, "VYR Prompt, VYR Prompt", 0x20101, 0, field, &answer);
  if (answer.size() > 1023) answer.resize(1023);  // the answer buffer holds 1,024 characters
  if (result) {
    if (button == 1) {
      VariantFromString(result, answer.c_str());
    } else {
      // Null tells script that the prompt was not confirmed, as distinct from the empty string of
      // an empty field.
      VariantSetNull(result);
    }
  }
  return S_OK;
}

// ---- result texts ----

namespace {

// Strips spaces and tabs only, at both ends: "  a b" plus a tab has start 2 and end 4, giving the
// 3 characters "a b". Blank text gives an empty string.
std::string TrimBlanks(const std::string& s) {
  size_t start = s.find_first_not_of(" \t");
  if (start == std::string::npos) return std::string();
  size_t end = s.find_last_not_of(" \t");
  return s.substr(start, end - start + 1);
}

// Widens byte by byte without a code page. The unsigned type matters: byte 0xE9 becomes 0x00E9,
// where a signed char would extend to 0xFFE9.
std::u16string Wide(const std::string& s) {
  std::u16string out;
  for (unsigned char c : s) out.push_back(c);
  return out;
}

}  // namespace

// Scans comma-separated name=value pairs and adds each to `result`. For example, ResultCode=1F,
// HRCounter=5, Note="a,b" adds the unsigned 31, the integer 5 and the string a,b. The return value
// is 1 on every path, null text included.
int ParseResultCodeText(CVYRDispatchEx* result, const char* text) {
  if (!text) return 1;
  std::string s(text);
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && (s[i] == ' ' || s[i] == '\t')) ++i;
    size_t nameStart = i;
    bool quoted = false;
    // Only an unquoted '=' ends a name. A comma does not, so "x, y=1" yields the name "x, y".
    while (i < s.size() && (quoted || s[i] != '=')) {
      if (s[i] == '"') quoted = !quoted;
      ++i;
    }
    // Trailing text without '=' is dropped. "a=" passes this test and is stored with an empty
    // value.
    if (i >= s.size()) break;
    std::string name = TrimBlanks(s.substr(nameStart, i - nameStart)).substr(0, 2048);
    size_t valueStart = ++i;
    quoted = false;
    // A comma inside double quotes belongs to the value; an unclosed quote runs to the end of the
    // text.
    while (i < s.size() && (quoted || s[i] != ',')) {
      if (s[i] == '"') quoted = !quoted;
      ++i;
    }
    std::string value = TrimBlanks(s.substr(valueStart, i - valueStart)).substr(0, 2048);
    // The size test keeps a lone quote character from counting as both the opening and the closing
    // one.
    if (value.size() >= 2 && (value.front() == '"' || value.front() == '\'') &&
        value.back() == value.front()) {
      value = value.substr(1, value.size() - 2);
    }
    if (i < s.size()) ++i;  // the comma
    if (name == "ResultCode") {
      // Read as hexadecimal, with or without 0x, while HRCounter below is decimal. Text that is
      // not a number gives 0 in both.
      VYRReturnAddUInt(result, u"ResultCode", static_cast<uint32_t>(strtoul(value.c_str(), nullptr, 16)));
    } else if (name == "HRCounter") {
      VYRReturnAddInt(result, u"HRCounter", atoi(value.c_str()));
    } else if (!name.empty()) {
      VYRReturnAddString(result, Wide(name).c_str(), value.c_str());
    }
  }
  return 1;
}

// Splits CR LF lines at their first colon and hands each pair to `result`, `list` or both; either
// may be null. The list keeps repeated names in the order they came.
int ParseHeaderLines(bool skipFirstLine, const char* text, CVYRDispatchEx* result,
                     std::vector<std::pair<std::string, std::string>>* list) {
  if (!text) return 1;
  std::string s(text);
  size_t i = 0;
  if (skipFirstLine) {
    size_t end = s.find("\r\n");
    // Without a CR LF the first line is the whole text, so nothing is left to parse.
    if (end == std::string::npos) return 1;
    i = end + 2;
  }
  for (;;) {
    size_t end = s.find("\r\n", i);
    if (end == std::string::npos) break;  // a final line without CR LF is ignored
    std::string line = s.substr(i, end - i);
    // Advanced before the colon test, so that `continue` moves on to the next line instead of
    // reading this one again.
    i = end + 2;
    size_t colon = line.find(':');
    // A blank line has no colon either: it is skipped and does not end the parsing.
    if (colon == std::string::npos) continue;
    std::string name = TrimBlanks(line.substr(0, colon));
    // Later colons stay in the value: "Host: a:80" gives "Host" and "a:80".
    std::string value = TrimBlanks(line.substr(colon + 1));
    if (result) VYRReturnAddString(result, Wide(name).c_str(), value.c_str());
    if (list) list->emplace_back(name, value);
  }
  return 1;
}

// The ids must match those VYRTableLockMember tests; an object's own members start after them, as
// VYRCCGlobal's do at 4.
void VYRRegisterTableLockMembers(CVYRDispatchEx* object) {
  VYRRegisterMember(object, 1, u"Lock", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, 2, u"TryLock", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, 3, u"Release", VYRMEMBER_METHOD, 1);
}

void VYRTableLockMember(CVYRDispatchEx* object, DISPID id, int* held, VARIANT* result) {
  if (id == 1) {
    // Blocks the calling thread until the lock is free; the count rises only once it is held.
    object->table->lock.lock();
    ++*held;
  } else if (id == 2) {
    bool got = object->table->lock.try_lock();
    // A failed attempt leaves the count alone, so a later "Release" does not undo a lock that was
    // never taken.
    if (got) ++*held;
    if (result) VariantFromBool(result, got);
  } else if (id == 3 && *held > 0) {
    object->table->lock.unlock();
    --*held;
  }
}

void VYRTableLockReleaseAll(CVYRDispatchEx* object, int* held) {
  // One unlock per counted lock: a count of 2 unlocks twice and ends at 0, so a second call does
  // nothing.
  while (*held > 0) {
    object->table->lock.unlock();
    --*held;
  }
}
