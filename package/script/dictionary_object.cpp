// "VYRDictionary" (see dictionary_object.h). Values are kept as UTF-8 and reach script as
// whole Unicode text: nothing outside the ANSI code page is lost on the way. A dictionary bound
// to a process-wide table never frees it; one opened from a file owns its table.
#include "package/script/dictionary_object.h"

#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "package/paths.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/values.h"

namespace pkg = vyr::package;
using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Every script call on a dictionary enters through VYRDictionaryInvoke, which creates the payload
// in the constructing step, deletes it in the destroying step and otherwise picks the member by
// DISPID. Construct makes the object and lets OpenTable bind it to a process-wide table or to one
// loaded from a file; later calls copy that handle with TableOf and work on the copy. A dictionary
// that got no table stays usable: the getters give null, Enum an empty array, and Load, Set and
// Delete give 0.
constexpr int kNamespaceOrder = 16;
// Counted in bytes after expansion; a path of exactly 2048 bytes still passes.
constexpr size_t kMaxPathLength = 2048;

// Guards the two handles below, which are replaced together, but not the entries of the tables
// they point to.
std::mutex gSystemLock;
pkg::DefsHandle gContainerDefs;
pkg::DefsHandle gLoaderDefs;

// The lock covers the fields of this struct only. The entries of the table are guarded by the
// table's own lock, because several dictionaries can share one table.
struct DictionaryPayload {
  std::mutex lock;
  std::string source;
  pkg::DefsHandle table;
  bool owned = false;
};

// Comparing the handler proves that the payload really is a DictionaryPayload before the cast; an
// object of another class gives null.
DictionaryPayload* PayloadOf(CVYRDispatchEx* object) {
  if (!object || object->methodHandler != VYRDictionaryInvoke) return nullptr;
  return static_cast<DictionaryPayload*>(object->payload);
}

// The copied handle keeps the table alive for the whole call, so the payload lock need not be held
// while the table is searched or loaded.
pkg::DefsHandle TableOf(DictionaryPayload* payload) {
  std::lock_guard<std::mutex> guard(payload->lock);
  return payload->table;
}

// A script argument as UTF-8 text: strings whole, anything else through its ANSI text form.
std::string TextArgument(const VARIANT& argument) {
  const VARIANT& v = Unwrapped(argument);
  if (v.vt == VT_BSTR) {
    // By COM convention a null BSTR is an empty string, so it is empty text and not an error.
    if (!v.bstrVal) return {};
    int32_t length = 0;
    char* text = WideToUtf8(v.bstrVal, &length);
    std::string out = text ? std::string(text) : std::string();
    MemFree(text);
    return out;
  }
  // The number 5 becomes "5" here; a value without a text form becomes an empty key or value.
  std::string ansi = AnsiArgument(v);
  int32_t length = 0;
  char* utf8 = AnsiToUtf8(ansi.c_str(), &length);
  std::string out = utf8 ? std::string(utf8) : std::string();
  MemFree(utf8);
  return out;
}

// A null result means the caller wants no value. Text that cannot be converted is reported as an
// empty string, not as null.
void WideResult(VARIANT* result, const std::string& utf8) {
  if (!result) return;
  int32_t count = 0;
  WCHAR* wide = Utf8ToWide(utf8.c_str(), &count);
  VariantFromWideString(result, wide ? wide : reinterpret_cast<const WCHAR*>(u""));
  MemFree(wide);
}

// The limit is tested after expansion, so a short argument whose macros grow past it is refused
// too. It comes back empty instead of cut, since a cut path would name a different file.
std::string ExpandedPath(const VARIANT& argument) {
  std::string path = vyr::script::VariantToExpandedPath(Unwrapped(argument), true);
  return path.size() > kMaxPathLength ? std::string() : path;
}

// Chooses the table of a new dictionary from its source text.
void OpenTable(DictionaryPayload* payload, const std::string& source) {
  payload->source = source;
  pkg::DefsHandle table;
  const size_t marker = source.find("@system.language");
  if (marker != std::string::npos) {
    table = pkg::LanguageTable();
    const std::string file = source.substr(0, marker);
    if (!pkg::Trim(file).empty()) pkg::DefsLoadFile(file, table, false);
  } else if (platform::EqualsNoCase(source, "@system.vyrcc")) {
    std::lock_guard<std::mutex> guard(gSystemLock);
    table = gContainerDefs;
  } else if (platform::EqualsNoCase(source, "@system.loader")) {
    std::lock_guard<std::mutex> guard(gSystemLock);
    table = gLoaderDefs;
  }
  if (table) {
    payload->table = std::move(table);
    payload->owned = false;
    return;
  }
  // Empty text comes from a non-text argument or an over-long path; the table stays null and
  // Construct then reports success 0.
  if (source.empty()) return;
  payload->table = pkg::DefsLoadFile(source, nullptr, false);
  payload->owned = payload->table != nullptr;
}

// Create is expected to run the constructing step of VYRDictionaryInvoke, which installs the
// payload used here. A source that cannot be opened is no call error: script still gets an object,
// with success 0.
HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (!result) return E_POINTER;
  if (PositionalCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(object->name.c_str(), object->owner, VYRDictionaryGetIDsOfNames,
                                                VYRDictionaryInvoke, DEXF_NAMED | DEXF_STATUS);
  DictionaryPayload* payload = PayloadOf(made);
  // Script sees a failed creation as null rather than as an exception; Release drops whatever was
  // half made.
  if (!payload) {
    if (made) made->Release();
    VariantSetNull(result);
    return S_OK;
  }
  const VARIANT& argument = Unwrapped(ArgumentAt(params, 0));
  // The system names are not paths: expanding them would turn them into file names.
  std::string source = argument.vt == VT_BSTR ? TextArgument(argument) : std::string();
  // The test is case-sensitive and matches anywhere in the text, so a file name in front of a
  // system name also keeps its written form.
  if (source.find("@system.") == std::string::npos) source = ExpandedPath(argument);
  {
    // OpenTable writes the payload without locking it, so the lock must be held here. It takes
    // gSystemLock inside this one; nothing in this file nests them the other way round.
    std::lock_guard<std::mutex> guard(payload->lock);
    OpenTable(payload, source);
    made->success = payload->table ? 1 : 0;
  }
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = made;
  return S_OK;
}

// The second argument changes meaning with the count: (key, recursive) or (key, filter,
// recursive). The result is an array of [name, value] pairs.
HRESULT Enum(const pkg::DefsHandle& table, DISPPARAMS* params, UINT count, VARIANT* result) {
  if (count < 1 || count > 3) return DISP_E_BADPARAMCOUNT;
  const std::string key = TextArgument(ArgumentAt(params, 0));
  std::string filter;
  bool recursive = false;
  if (count == 2) recursive = VariantToBool(Unwrapped(ArgumentAt(params, 1)));
  if (count == 3) {
    filter = TextArgument(ArgumentAt(params, 1));
    recursive = VariantToBool(Unwrapped(ArgumentAt(params, 2)));
  }
  VYRJSArray list;
  if (table) {
    std::optional<pkg::DefsSection> section =
        pkg::DefsGetSection(*table, "", key, filter.empty() ? nullptr : filter.c_str(), recursive);
    if (section) {
      for (const auto& [name, entry] : *section) {
        VYRJSArray pair;
        VARIANT text;
        WideResult(&text, name);
        JSArrayAddVariant(&pair, &text);
        VariantClear(&text);
        // An entry without a value is listed with empty text, which script cannot tell from a
        // value that is empty.
        WideResult(&text, entry.value.value_or(""));
        JSArrayAddVariant(&pair, &text);
        VariantClear(&text);
        JSArrayAddArray(&list, &pair);
      }
    }
  }
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}

}  // namespace

// The sign is taken off first and applied last, so prefixes work behind it: "-0x10" reads 16 and
// then negates it. "x1F" gives 31 and "12" gives a signed 12.
void VYRDictionaryNumberFromText(const std::string& text, VARIANT* out) {
  const char* p = text.c_str();
  int sign = 1;
  if (*p == '-') {
    sign = -1;
    ++p;
  } else if (*p == '+') {
    ++p;
  }
  // This must come before the prefix tests: "0.5" would otherwise be read as octal and give 0.
  if (std::strchr(p, '.')) {
    VariantFromDouble(out, std::atof(p) * sign);
    return;
  }
  int base = 0;
  if (p[0] == '0' && (p[1] == 'x' || p[1] == 'X')) {
    base = 16;
    p += 2;
  } else if (p[0] == '0') {
    // The zero stays in the text, which strtoul accepts: "010" gives 8, "08" stops at the 8 and
    // gives 0, and plain "0" gives 0.
    base = 8;
  } else if (p[0] == 'x' || p[0] == 'X') {
    base = 16;
    p += 1;
  }
  if (base) {
    const unsigned long value = std::strtoul(p, nullptr, base);
    // The product wraps in 32 unsigned bits, so "-0x10" is reported as 4294967280, not as -16.
    VariantFromULong(out, static_cast<ULONG>(static_cast<uint32_t>(value) * static_cast<uint32_t>(sign)));
    return;
  }
  // Multiplying unsigned avoids signed overflow; "-12" becomes 12 * 0xFFFFFFFF, which wraps to
  // -12.
  VariantFromLong(out, static_cast<LONG>(static_cast<uint32_t>(std::atoi(p)) * static_cast<uint32_t>(sign)));
}

// Only empty text and the listed words, compared whole and ignoring case, are false. Blanks are
// not trimmed, so " no" is true, and so are "00" and "off".
bool VYRDictionaryBooleanFromText(const std::string& text) {
  static const char* const kFalse[] = {"0",        "-",     "NO",      "NEGATIVE", "NONE",
                                       "DISABLED", "FALSE", "UNCHECK", "UNCHECKED"};
  if (text.empty()) return false;
  for (const char* word : kFalse) {
    if (platform::EqualsNoCase(text, word)) return false;
  }
  return true;
}

// Dictionaries opened earlier keep the handle they copied; only later ones see the new tables.
void VYRDictionarySetSystemTables(pkg::DefsHandle container, pkg::DefsHandle loader) {
  std::lock_guard<std::mutex> guard(gSystemLock);
  gContainerDefs = std::move(container);
  gLoaderDefs = std::move(loader);
}

HRESULT VYRDictionaryGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD, DISPID* dispid) {
  return VYRFindMember(object, name, dispid);
}

HRESULT VYRDictionaryInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                            VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  // The lifecycle steps come before any payload check, because the payload does not exist until
  // this branch has run.
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new DictionaryPayload;
    VYRRegisterMember(object, VYRDICTIONARY_LOAD, u"Load", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRDICTIONARY_GET, u"Get", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRDICTIONARY_GETNUMBER, u"GetNumber", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRDICTIONARY_GETBOOLEAN, u"GetBoolean", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRDICTIONARY_SET, u"Set", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRDICTIONARY_ENUM, u"Enum", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRDICTIONARY_DELETE, u"Delete", VYRMEMBER_METHOD, 1);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    // An owned table goes with its last holder; the process-wide ones are only let go of.
    delete static_cast<DictionaryPayload*>(object->payload);
    object->payload = nullptr;
    return S_OK;
  }
  // Here the object only lends its name and owner to the new dictionary; its own payload is not
  // touched.
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  DictionaryPayload* payload = PayloadOf(object);
  if (!payload) return DISP_E_MEMBERNOTFOUND;
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  const pkg::DefsHandle table = TableOf(payload);
  switch (dispid) {
    case VYRDICTIONARY_LOAD: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      const std::string path = ExpandedPath(ArgumentAt(params, 0));
      // Entries go into the table already held, so Load cannot give a table to a dictionary that
      // was opened without one.
      const bool loaded = table && !path.empty() && pkg::DefsLoadFile(path, table, false) != nullptr;
      if (result) VariantFromLong(result, loaded ? 1 : 0);
      return S_OK;
    }
    case VYRDICTIONARY_GET:
    case VYRDICTIONARY_GETNUMBER:
    case VYRDICTIONARY_GETBOOLEAN: {
      if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
      std::optional<std::string> value;
      if (table) value = pkg::DefsGetValue(*table, TextArgument(ArgumentAt(params, 0)));
      if (!result) return S_OK;
      // A missing value is null for all three getters, which keeps it apart from empty text, 0 and
      // false.
      if (!value) {
        VariantSetNull(result);
      } else if (dispid == VYRDICTIONARY_GET) {
        WideResult(result, *value);
      } else if (dispid == VYRDICTIONARY_GETNUMBER) {
        VYRDictionaryNumberFromText(*value, result);
      } else {
        VariantFromBool(result, VYRDictionaryBooleanFromText(*value));
      }
      return S_OK;
    }
    case VYRDICTIONARY_SET: {
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const bool set = table && pkg::DefsSetValue(*table, TextArgument(ArgumentAt(params, 0)),
                                                  TextArgument(ArgumentAt(params, 1)));
      if (result) VariantFromLong(result, set ? 1 : 0);
      return S_OK;
    }
    case VYRDICTIONARY_ENUM:
      return Enum(table, params, count, result);
    case VYRDICTIONARY_DELETE: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      bool removed = false;
      if (table) {
        // Delete works on the entries directly, so it has to take the table's lock itself; other
        // dictionaries may be using the same table.
        std::lock_guard<std::recursive_mutex> guard(table->lock);
        removed = table->entries.erase(TextArgument(ArgumentAt(params, 0))) > 0;
      }
      if (result) VariantFromLong(result, removed ? 1 : 0);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRDictionaryRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRDictionary", u"VYRDictionary", VYRDictionaryGetIDsOfNames,
                          VYRDictionaryInvoke});
}
