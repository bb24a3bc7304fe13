// "VYRINIFile": an INI file read into a sorted table ("section:name" keys, case ignored) and
// written through to the file. `LoadINIFileText` is the one INI text reader of the container;
// names beginning with "@" may go to the process-wide table of shared "@" values instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "core/runtime/locked_list.h"
#include "script/dispatch_ex.h"

constexpr DISPID VYRINIFILE_GET = 1;
constexpr DISPID VYRINIFILE_SET = 2;
constexpr DISPID VYRINIFILE_DELETE = 3;

constexpr int32_t VYRINI_CREATE_EMPTY = 0x1;
constexpr int32_t VYRINI_CREATE_IF_MISSING = 0x2;
constexpr int32_t VYRINI_SHARE_AT_NAMES = 0x4;

// A new sorted list (free with LLDestroy and MemFree, or hold it in an LLHolder and LLDelete),
// or null when the file cannot be read. With `readFile` the argument is a path (virtual files
// too, encoding detected), otherwise the text itself. Lines end at CR, CR LF or a lone LF.
LockedList* LoadINIFileText(const char* textOrPath, bool shareAtNames, bool readFile);

// The process-wide table of "@" values (exact-case "section:name" keys).
void PutAtValue(std::string_view value, std::string_view key);
std::optional<std::string> GetAtValue(std::string_view key);

HRESULT VYRINIFileGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
HRESULT VYRINIFileInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

void VYRINIFileRegisterScriptClass();
