// "VYRList" and "VYRBinaryList": thread-safe lists of entries of up to 16 script values that
// scripts on any UI thread may share. A plain list keeps the order the script gives; a binary
// list is sorted by a unique text key. The list's lock is lent to script (Lock/TryLock/Release).
#pragma once

#include "script/dispatch_ex.h"

constexpr DISPID VYRLIST_LOCK = 1;
constexpr DISPID VYRLIST_TRYLOCK = 2;
constexpr DISPID VYRLIST_RELEASE = 3;
constexpr DISPID VYRLIST_ADDFIRST = 4;  // also "AddToken" on a binary list
constexpr DISPID VYRLIST_ADDLAST = 5;
constexpr DISPID VYRLIST_INSERT = 6;
constexpr DISPID VYRLIST_CHANGE = 7;
constexpr DISPID VYRLIST_JOIN = 8;
constexpr DISPID VYRLIST_GET = 9;
constexpr DISPID VYRLIST_FIND = 10;
constexpr DISPID VYRLIST_REMOVE = 11;
constexpr DISPID VYRLIST_CLEARALL = 12;
constexpr DISPID VYRLIST_LENGTH = 13;
constexpr DISPID VYRLIST_SEQUENCE = 14;
constexpr DISPID VYRLIST_INCREFCOUNTER = 15;
constexpr DISPID VYRLIST_DECREFCOUNTER = 16;
constexpr DISPID VYRLIST_REFCOUNTER = 17;

HRESULT VYRListGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex, DISPID* dispid);
HRESULT VYRListInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);

// How long a call waits for a list whose lock another thread's script keeps (30 s).
void VYRListSetLockTimeout(uint32_t milliseconds);

// Puts both classes into the document namespace (at their registration positions).
void VYRListRegisterScriptClasses();
