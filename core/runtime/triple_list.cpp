// Member tables of script objects. Stored member values are deleted exactly once, by the table;
// other item values belong to whoever inserted them and are left alone.
#include "core/runtime/triple_list.h"

namespace {

// Builds and tears down the lists of a member table. The constructor creates them; Destroy revokes
// the cookie, deletes the script values owned through list A, then deletes the lists. The cookie
// and the three list pointers are reset on the way, so a second run skips them.
LockedList* NewList() {
  LLHolder holder{};
  LLCreate(&holder);
  return holder.list;
}

void DeleteList(LockedList** list) {
  if (!*list) return;
  LLHolder holder{*list};
  LLDelete(&holder);
  *list = nullptr;
}

void DeleteOwnedScriptValues(LockedList* list) {
  if (!list) return;
  std::lock_guard<std::recursive_mutex> guard(*list->lock);
  for (LLITEM* item = list->head; item; item = item->next) {
    if (!(reinterpret_cast<uintptr_t>(item->value2) & kTripleListOwnsScriptValue)) continue;
    auto* value = static_cast<ScriptValue*>(item->value1);
    // Cleared before the delete, so the item is not left pointing at a freed value.
    item->value1 = nullptr;
    if (value) {
      value->Clear();
      delete value;
    }
  }
}

}  // namespace

TripleList::TripleList() {
  listA = NewList();
  listB = NewList();
  listC = NewList();
  LLCreate(&holderD);
  LLCreate(&holderE);
  built = 1;
}

TripleList::~TripleList() { Destroy(); }

void TripleList::Destroy() {
  if (cookie) {
    GITRevokeInterface(cookie);
    cookie = 0;
  }
  // Must precede DeleteList: the items hold the pointers to the owned values.
  DeleteOwnedScriptValues(listA);
  DeleteList(&listA);
  DeleteList(&listB);
  DeleteList(&listC);
  LLDelete(&holderD);
  LLDelete(&holderE);
  built = 0;
}

// The caller owns the result until it is inserted in list A with the ownership flag.
ScriptValue* NewMemberScriptValue(const VARIANT& value) {
  auto* stored = new ScriptValue;
  stored->Init();
  stored->Assign(value);
  return stored;
}

SharedHandle<TripleList> NewTripleListHandle() { return SharedHandle<TripleList>(new TripleList); }
