// Member registration and name lookup, expando creation, enumeration and deletion, named
// values and the declaration words. Expando DISPIDs are per-table serial numbers, so a DISPID
// from one object never reaches another object's records.
#include "script/member_table.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "platform/bstr.h"
#include "platform/html/script_engine.h"
#include "platform/kernel.h"
#include "script/dispatch_ex.h"
#include "script/values.h"

namespace {
// A name becomes a DISPID here in stages: VYRFindBuiltinMember tries the built-in names, then the
// object's property handler, and last makes an expando if the caller asked for the name to be
// ensured. Registration and expando creation both write through MemberTable::Put. Deletion only
// sets a bit, so lookup, listing and enumeration each have to test it. Values and listener
// handlers are heap records owned by the table. Find, Put, MarkDeleted and ListNames take no lock
// themselves; their callers must already hold the table's recursive lock.
std::atomic<uint32_t> gNextTableId{1};
std::atomic<uint32_t> gNextListenerId{1};

// The members every named object answers before its class is asked.
struct Builtin {
  const char16_t* name;
  DISPID id;
  DWORD needs;     // flag that must be set
  DWORD excludes;  // flag that must be clear
};
// The status members answer only with DEXF_STATUS set, and Define and Based vanish with
// DEXF_NO_DEFINE. Names are compared exactly, so "define" does not match the first row.
constexpr Builtin kBuiltins[] = {
    {u"Define", VYRDISPID_DEFINE, 0, DEXF_NO_DEFINE},
    {u"Based", VYRDISPID_BASED, 0, DEXF_NO_DEFINE},
    {u"VYROnReadyStateChange", VYRDISPID_ONREADYSTATECHANGE, 0, 0},
    {u"VYRReadyState", VYRDISPID_READYSTATE, 0, 0},
    {u"Success", VYRDISPID_SUCCESS, DEXF_STATUS, 0},
    {u"Error", VYRDISPID_ERROR, DEXF_STATUS, 0},
    {u"ErrorCode", VYRDISPID_ERRORCODE, DEXF_STATUS, 0},
    {u"SystemErrorCode", VYRDISPID_SYSTEMERRORCODE, DEXF_STATUS, 0},
    {u"ErrorDescription", VYRDISPID_ERRORDESCRIPTION, DEXF_STATUS, 0},
};

// A row with zero in both columns passes for any flags. Lookup and ListMemberNames share this
// test, so the built-ins listed are the ones that are answered.
bool BuiltinApplies(const Builtin& builtin, DWORD flags) {
  return (flags & builtin.needs) == builtin.needs && !(flags & builtin.excludes);
}
}  // namespace

MemberTable::MemberTable(bool isOrdered) : ordered(isOrdered), id(gNextTableId++) {}

// The maps hold raw pointers and handles, which their own destructors would not release.
MemberTable::~MemberTable() {
  for (auto& entry : namedValues) ScriptValueFree(entry.second);
  for (MemberListener& listener : listeners) ScriptValueFree(listener.handler);
  for (auto& entry : exclusiveEvents) CloseHandle(entry.second);
}

// A deleted item is still found, so callers that resolve names must test VYRMEMBER_DELETED. The
// ordered table is searched from the front, which returns the earliest of several equal names; the
// sorted one uses binary search and relies on Put to keep the order.
int MemberTable::Find(const std::u16string& name) const {
  if (ordered) {
    for (size_t i = 0; i < items.size(); ++i) {
      if (items[i].name == name) return static_cast<int>(i);
    }
    return -1;
  }
  auto it = std::lower_bound(items.begin(), items.end(), name,
                             [](const MemberItem& item, const std::u16string& key) {
                               return item.name < key;
                             });
  if (it == items.end() || it->name != name) return -1;
  return static_cast<int>(it - items.begin());
}

void MemberTable::Put(const std::u16string& name, DISPID dispid, uint32_t kind) {
  if (ordered) {
    // No search for an equal name here: in an ordered table the position itself serves as a name,
    // so existing items must not move.
    items.push_back(MemberItem{name, dispid, kind});
    if (listed) platform::html::ScriptMemberNamesChanged();
    return;
  }
  auto it = std::lower_bound(items.begin(), items.end(), name,
                             [](const MemberItem& item, const std::u16string& key) {
                               return item.name < key;
                             });
  if (it != items.end() && it->name == name) {
    // A page may hold a method function made for the old DISPID.
    const bool changed = it->dispid != dispid || ((it->kind ^ kind) & VYRMEMBER_DELETED);
    it->dispid = dispid;
    it->kind = kind;
    if (changed && listed) platform::html::ScriptMemberNamesChanged();
    return;
  }
  items.insert(it, MemberItem{name, dispid, kind});
  if (listed) platform::html::ScriptMemberNamesChanged();
}

void MemberTable::MarkDeleted(size_t position) {
  MemberItem& item = items[position];
  // A second deletion of the same item returns early, so the pages are not told twice.
  if (item.kind & VYRMEMBER_DELETED) return;
  item.kind |= VYRMEMBER_DELETED;
  if (listed) platform::html::ScriptMemberNamesChanged();
}

void MemberTable::ListNames(std::vector<std::u16string>* names) {
  listed = true;
  for (const MemberItem& item : items) {
    if (!(item.kind & VYRMEMBER_DELETED) && !item.name.empty()) names->push_back(item.name);
  }
}

int VYRRegisterMember(CVYRDispatchEx* object, DISPID dispid, const char16_t* name, uint32_t kind,
                      uint32_t access) {
  if (!object || !name) return 0;
  MemberTable& table = *object->table;
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  // An empty name still takes a slot in an ordered table, which keeps later positions right. A
  // sorted table gets no item for it, though the declaration below is recorded all the same.
  if (table.ordered || *name) table.Put(name, dispid, kind);
  if (!(object->flags & DEXF_NO_DEFINE)) {
    // Registering the same DISPID again overwrites its declaration and sets the use count back to
    // zero.
    table.declarations[dispid] = MemberDeclaration{access, kind, 0};
  }
  return 1;
}

HRESULT VYRFindMember(CVYRDispatchEx* object, const char16_t* name, DISPID* dispid) {
  *dispid = DISPID_UNKNOWN;
  if (!object || !name || !*name) return DISP_E_UNKNOWNNAME;
  MemberTable& table = *object->table;
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  int position = -1;
  if (table.ordered && name[0] >= u'0' && name[0] <= u'9') {
    // A leading number is a position in registration order ("2x" reads as 2).
    long index = 0;
    // The bound stops the loop before a 32-bit long can overflow: the largest index that may still
    // grow is 134217726, which gives at most 1342177269. A longer number is cut off there and then
    // fails the size check unless the table is that large.
    for (const char16_t* p = name; *p >= u'0' && *p <= u'9' && index < 0x7FFFFFF; ++p) {
      index = index * 10 + (*p - u'0');
    }
    if (index < static_cast<long>(table.items.size())) position = static_cast<int>(index);
  } else {
    position = table.Find(name);
  }
  if (position < 0) return DISP_E_UNKNOWNNAME;
  const MemberItem& item = table.items[static_cast<size_t>(position)];
  if (item.kind & VYRMEMBER_DELETED) return DISP_E_UNKNOWNNAME;
  *dispid = item.dispid;
  return S_OK;
}

HRESULT VYRFindMemberAdapter(CVYRDispatchEx* object, const char16_t* name, DWORD,
                             DISPID* dispid) {
  return VYRFindMember(object, name, dispid);
}

HRESULT VYRNoNamesAdapter(CVYRDispatchEx*, const char16_t*, DWORD, DISPID* dispid) {
  *dispid = DISPID_UNKNOWN;
  return DISP_E_UNKNOWNNAME;
}

// Built-in names win over class members of the same name. A DEXF_RAW object skips them and gets
// its handler's answer unchanged, with no expando made; an object with neither DEXF_RAW nor
// DEXF_NAMED resolves nothing.
HRESULT VYRFindBuiltinMember(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex,
                             DISPID* dispid) {
  *dispid = DISPID_UNKNOWN;
  if (!object->propertyHandler) return DISP_E_UNKNOWNNAME;
  std::u16string key(name ? name : u"");
  if (!(object->flags & DEXF_RAW)) {
    if (!(object->flags & DEXF_NAMED)) return DISP_E_UNKNOWNNAME;
    for (const Builtin& b : kBuiltins) {
      if (!BuiltinApplies(b, object->flags)) continue;
      if (key == b.name) {
        *dispid = b.id;
        return S_OK;
      }
    }
  }
  HRESULT hr = object->propertyHandler(object, key.c_str(), grfdex, dispid);
  if (object->flags & DEXF_RAW) return hr;
  if (hr == DISP_E_UNKNOWNNAME && (grfdex & fdexNameEnsure) && !key.empty()) {
    MemberTable& table = *object->table;
    std::lock_guard<std::recursive_mutex> guard(table.lock);
    // The mask keeps the serial within 28 bits, so it cannot spill into the range nibble. The
    // first expando of a table gets 0xA0000001, the next 0xA0000002.
    DISPID id = VYRDISPID_EXPANDO_BASE | static_cast<DISPID>(table.nextExpando++ & 0x0FFFFFFF);
    table.Put(key, id, 0);
    // IsExpando and DeleteMemberByDispID know an expando only by this map, so it must be filled
    // along with the item.
    table.expandos[id] = key;
    *dispid = id;
    return S_OK;
  }
  return hr;
}

bool CVYRDispatchEx::MemberNamesListable() const {
  // Result objects only carry values: nothing of theirs is called, so nothing is gained.
  if (methodHandler == VYRReturnInvoke) return false;
  // Without a lister of its own, an object is listable only if its handler is the plain lookup on
  // a sorted table; any other handler may answer names the table does not hold.
  return nameLister != nullptr || (propertyHandler == VYRFindMemberAdapter && !table->ordered);
}

HRESULT CVYRDispatchEx::ListMemberNames(std::vector<std::u16string>* names) {
  if (!names) return E_POINTER;
  if (!MemberNamesListable()) return E_NOTIMPL;
  // What VYRFindBuiltinMember answers: the built-in members first, then the class's.
  if (!(flags & DEXF_RAW)) {
    // Such an object answers no name at all, so an empty list is the correct result and not an
    // error.
    if (!(flags & DEXF_NAMED)) return S_OK;
    for (const Builtin& b : kBuiltins) {
      if (BuiltinApplies(b, flags)) names->push_back(b.name);
    }
  }
  return nameLister ? nameLister(this, names) : VYRListTableNames(this, names);
}

HRESULT VYRListTableNames(CVYRDispatchEx* object, std::vector<std::u16string>* names) {
  std::lock_guard<std::recursive_mutex> guard(object->table->lock);
  if (object->table->ordered) return E_NOTIMPL;
  object->table->ListNames(names);
  return S_OK;
}

// ---- enumeration and deletion ----

HRESULT CVYRDispatchEx::GetNextDispID(DWORD, DISPID id, DISPID* next) {
  if (!next) return E_POINTER;
  *next = DISPID_UNKNOWN;
  std::lock_guard<std::recursive_mutex> guard(table->lock);
  // Ids in this enumeration are positions in the item list, not member DISPIDs, and GetMemberName
  // reads them the same way. DISPID_STARTENUM is -1 and so starts at 0; passing 4 resumes at 5.
  // Methods and items of kind 0 are passed over.
  size_t start = id < 0 ? 0 : static_cast<size_t>(id) + 1;
  for (size_t i = start; i < table->items.size(); ++i) {
    uint32_t kind = table->items[i].kind;
    if (kind & VYRMEMBER_DELETED) continue;
    if (!(kind & (VYRMEMBER_VALUE | VYRMEMBER_NAMEDVALUE))) continue;
    *next = static_cast<DISPID>(i);
    return S_OK;
  }
  return S_FALSE;
}

HRESULT CVYRDispatchEx::GetMemberName(DISPID id, BSTR* name) {
  if (!name) return E_POINTER;
  *name = nullptr;
  std::lock_guard<std::recursive_mutex> guard(table->lock);
  if (id < 0 || static_cast<size_t>(id) >= table->items.size()) return DISP_E_UNKNOWNNAME;
  const MemberItem& item = table->items[static_cast<size_t>(id)];
  if (item.kind & VYRMEMBER_DELETED) return DISP_E_UNKNOWNNAME;
  *name = platform::BstrFromU16(item.name);
  return S_OK;
}

// Success is returned whether or not something was deleted. With keepsRegisteredMembers set, only
// expandos can go. The stored named value is not touched.
HRESULT CVYRDispatchEx::DeleteMemberByName(BSTR name, DWORD) {
  std::lock_guard<std::recursive_mutex> guard(table->lock);
  int position = table->Find(name ? name : u"");
  if (position < 0) return S_OK;
  if (table->keepsRegisteredMembers && !table->IsExpando(table->items[static_cast<size_t>(position)].dispid)) {
    return S_OK;
  }
  table->MarkDeleted(static_cast<size_t>(position));
  return S_OK;
}

HRESULT CVYRDispatchEx::DeleteMemberByDispID(DISPID id) {
  std::lock_guard<std::recursive_mutex> guard(table->lock);
  auto it = table->expandos.find(id);
  if (it == table->expandos.end()) return S_OK;  // registered members are not affected
  int position = table->Find(it->second);
  if (position >= 0) table->MarkDeleted(static_cast<size_t>(position));
  return S_OK;
}

// ---- declarations ----

uint32_t ParseMemberModifiers(const char* text, const char* accessWord) {
  if (!text || !accessWord) return 0;
  const char* found = strstr(text, accessWord);
  if (!found) return 0;
  bool isPublic = strcmp(accessWord, "public") == 0;
  bool isPrivate = strcmp(accessWord, "private") == 0;
  uint32_t flags = isPrivate ? VYRACCESS_PRIVATE : isPublic ? VYRACCESS_PUBLIC : 0;
  const char* after = found + strlen(accessWord);
  if (*after == ' ' || *after == '\t' || *after == ',') {
    const char* word = after + 1;
    size_t length = strcspn(word, " ");
    if (length == 1 && word[0] == 'r') {
      flags |= isPublic ? VYRACCESS_PUBLIC_READONLY : isPrivate ? VYRACCESS_PRIVATE_READONLY : 0;
    }
  }
  if (strstr(text, "exclusive")) flags |= VYRACCESS_EXCLUSIVE;
  if (strstr(text, "notify")) flags |= VYRACCESS_NOTIFY;
  return flags;
}

// ---- named values ----

std::u16string ExpandoValueKey(const CVYRDispatchEx* object, const std::u16string& member) {
  char id[16];
  snprintf(id, sizeof id, "%08X", object->table->id);
  std::u16string key = u"VYRCC.";
  key += object->name;
  key += u".";
  for (const char* p = id; *p; ++p) key.push_back(static_cast<char16_t>(*p));
  key += u".";
  key += member;
  return key;
}

// The caller owns the record and must hand it to ScriptValueFree or to a table that does so.
ScriptValue* ScriptValueCreate(const VARIANT& value) {
  auto* record = new ScriptValue;
  record->Init();
  record->Assign(value);
  return record;
}

int ScriptValueGetVariant(const ScriptValue* record, VARIANT* out) {
  if (!out) return 0;
  VariantInit(out);
  if (!record) return 0;
  return record->CopyTo(out);
}

int ScriptValueFree(ScriptValue* record) {
  if (!record) return 0;
  record->Clear();
  delete record;
  return 1;
}

bool NamedValueListSet(const std::u16string& key, MemberTable* table, const VARIANT& value) {
  ScriptValue* record = ScriptValueCreate(value);
  std::lock_guard<std::recursive_mutex> guard(table->lock);
  auto it = table->namedValues.find(key);
  // The old record is freed before its entry goes, since the map holds only a raw pointer.
  if (it != table->namedValues.end()) {
    ScriptValueFree(it->second);
    table->namedValues.erase(it);
  }
  if (key.empty()) {
    ScriptValueFree(record);
    return false;
  }
  table->namedValues[key] = record;
  return true;
}

int NamedValueListGet(const std::u16string& key, VARIANT* value, MemberTable* table,
                      DWORD* cookie) {
  if (cookie) *cookie = static_cast<DWORD>(-1);
  if (value) VariantInit(value);
  std::lock_guard<std::recursive_mutex> guard(table->lock);
  auto it = table->namedValues.find(key);
  if (it == table->namedValues.end()) return 0;
  int produced = ScriptValueGetVariant(it->second, value);
  // The cookie is passed on only when the produced value is an object; otherwise the caller keeps
  // the -1 set above.
  if (produced == 1 && cookie && value && value->vt == VT_DISPATCH) *cookie = it->second->cookie;
  return produced;
}

int NamedValueListRemove(const std::u16string& key, MemberTable* table) {
  std::lock_guard<std::recursive_mutex> guard(table->lock);
  auto it = table->namedValues.find(key);
  if (it == table->namedValues.end()) return 0;
  ScriptValueFree(it->second);
  table->namedValues.erase(it);
  return 1;
}

// One level of VT_BYREF | VT_VARIANT is unwrapped first. The number 255 becomes "ff", and a null
// BSTR becomes empty text. The explicit length keeps embedded zero characters.
std::u16string& VariantToKeyText(std::u16string& buffer, const VARIANT& value) {
  const VARIANT* v = &value;
  if (v->vt == (VT_BYREF | VT_VARIANT) && v->pvarVal) v = v->pvarVal;
  if (v->vt == VT_BSTR) {
    buffer.assign(v->bstrVal ? v->bstrVal : u"", v->bstrVal ? SysStringLen(v->bstrVal) : 0);
  } else if (IsNumericVariantType(*v)) {
    char text[16];
    snprintf(text, sizeof text, "%x", static_cast<unsigned>(VariantToInteger(*v)));
    buffer.clear();
    for (const char* p = text; *p; ++p) buffer.push_back(static_cast<char16_t>(*p));
  }
  return buffer;
}

// ---- listeners ----

uint32_t ListenerAdd(const VARIANT& handler, CVYRDispatchEx* object, int32_t callerSerial,
                     HWND callerWindow, const char16_t* eventName) {
  if (!object || handler.vt != VT_DISPATCH || !handler.pdispVal) return 0;
  ScriptValue* held = ScriptValueCreate(handler);
  // The handler is named in the key by its table cookie, never by its address.
  char suffix[48];
  snprintf(suffix, sizeof suffix, ":%08x.%d", static_cast<unsigned>(held->cookie), callerSerial);
  std::u16string key(eventName ? eventName : u"");
  for (const char* p = suffix; *p; ++p) key.push_back(static_cast<char16_t>(*p));
  uint32_t id;
  // Zero tells the caller that nothing was stored, so it is skipped when the counter wraps.
  do {
    id = gNextListenerId++;
  } while (id == 0);
  MemberTable& table = *object->table;
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  table.listeners.push_back(MemberListener{id, key, held, callerWindow});
  return id;
}

int ListenerRemove(CVYRDispatchEx* object, uint32_t listenerId) {
  if (!object) return 104;
  MemberTable& table = *object->table;
  std::lock_guard<std::recursive_mutex> guard(table.lock);
  for (auto it = table.listeners.begin(); it != table.listeners.end(); ++it) {
    if (it->id == listenerId) {
      // The handler record must be freed before the erase, which drops the last pointer to it.
      ScriptValueFree(it->handler);
      table.listeners.erase(it);
      return 0;
    }
  }
  return 104;
}
