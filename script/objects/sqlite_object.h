// "VYRSQLite": SQLite database files for pages. A database object opens a file and runs SQL
// text; a statement that returns rows becomes a cursor object of the same class, and rows come
// back as ordered result objects whose columns are reached by name or position. Values given
// after the SQL text are bound to its parameters, never pasted into it.
#pragma once

#include <string>

#include "script/dispatch_ex.h"

constexpr DISPID VYRSQLITE_CREATE = 1;
constexpr DISPID VYRSQLITE_OPEN = 2;
constexpr DISPID VYRSQLITE_EXECUTE = 3;
constexpr DISPID VYRSQLITE_CLOSE = 4;
constexpr DISPID VYRSQLITE_SETCUSTOMLIKE = 5;
constexpr DISPID VYRSQLITE_CURSOR_ALL = 30;
constexpr DISPID VYRSQLITE_CURSOR_FIRST = 31;
constexpr DISPID VYRSQLITE_CURSOR_NEXT = 33;
constexpr DISPID VYRSQLITE_CURSOR_NAMES = 34;
constexpr DISPID VYRSQLITE_CURSOR_CLOSE = 35;

HRESULT VYRSQLiteGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
HRESULT VYRSQLiteInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                        VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// The replacement LIKE's comparison: `pattern` may start with "*" (ignore accents) and "#"
// (ignore everything but letters and digits); then "%x%" finds x anywhere, "$list" matches a
// wildcard list, anything else compares whole texts, all without regard to case. UTF-8 texts.
bool VYRSQLiteCustomLike(const std::string& pattern, const std::string& text);

// How long a statement waits for a busy database before it fails (10 s).
void VYRSQLiteSetBusyLimit(uint32_t milliseconds);

void VYRSQLiteRegisterScriptClass();
