// The member table of a script object: three locked lists, two list holders and an optional
// Global Interface Table cookie, shared through SharedHandle<TripleList>. Destroy is the one
// place that frees them, and it may run more than once (the destructor calls it too).
#pragma once

#include <cstdint>

#include "core/runtime/locked_list.h"
#include "core/runtime/shared_handle.h"
#include "core/runtime/variants.h"

// Bit of a list A item's second value: the first value is an owned ScriptValue (a stored
// member value, made with NewMemberScriptValue) that the table deletes with itself.
constexpr uintptr_t kTripleListOwnsScriptValue = 0x8;

struct TripleList {
  LockedList* listA = nullptr;  // members; stored values as ScriptValue records
  LockedList* listB = nullptr;
  LockedList* listC = nullptr;
  LLHolder holderD{};
  LLHolder holderE{};
  DWORD cookie = 0;   // Global Interface Table cookie, revoked on Destroy
  int32_t built = 0;  // 1 once constructed, 0 after Destroy

  TripleList();
  ~TripleList();
  TripleList(const TripleList&) = delete;
  TripleList& operator=(const TripleList&) = delete;
  void Destroy();
};

// A heap ScriptValue holding a copy of `value`, for list A items flagged with
// kTripleListOwnsScriptValue.
ScriptValue* NewMemberScriptValue(const VARIANT& value);

SharedHandle<TripleList> NewTripleListHandle();
