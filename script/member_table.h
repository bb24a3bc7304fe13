// The member table of script objects: registered members with their DISPIDs, expando names,
// named values (script values kept under a text key, objects through the Global Interface
// Table), access declarations per DISPID and the listener store. One table may be shared by
// several objects. Every operation takes the table's lock; items are only marked deleted,
// never freed while the table lives, so a DISPID handed out stays meaningful.
#pragma once

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "core/runtime/variants.h"
#include "platform/dispatch.h"
#include "platform/user/user.h"

class CVYRDispatchEx;

// Member kinds.
constexpr uint32_t VYRMEMBER_METHOD = 1;
constexpr uint32_t VYRMEMBER_VALUE = 2;
constexpr uint32_t VYRMEMBER_NAMEDVALUE = 8;
constexpr uint32_t VYRMEMBER_DELETED = 0x80000000;

// Access flags of members.
constexpr uint32_t VYRACCESS_PRIVATE = 0x1;
constexpr uint32_t VYRACCESS_PRIVATE_READONLY = 0x2;
constexpr uint32_t VYRACCESS_PUBLIC = 0x4;
constexpr uint32_t VYRACCESS_PUBLIC_READONLY = 0x8;
constexpr uint32_t VYRACCESS_NOTIFY = 0x40000000;
constexpr uint32_t VYRACCESS_EXCLUSIVE = 0x80000000;

// DISPID ranges that are ids of this process, never addresses: expando members of a table and
// return-data members of a result object. Both lie outside every class's member numbers.
constexpr DISPID VYRDISPID_EXPANDO_BASE = static_cast<DISPID>(0xA0000000);
constexpr DISPID VYRDISPID_RETURNDATA_BASE = static_cast<DISPID>(0xB0000000);
constexpr DISPID VYRDISPID_RANGE_MASK = static_cast<DISPID>(0xF0000000);

struct MemberItem {
  std::u16string name;
  DISPID dispid;
  uint32_t kind;
};

// A listener added with "AddEventListener": the handler (an object, held as a script value so
// that any thread can fetch it), the caller's window, and its key "event:handler.serial".
struct MemberListener {
  uint32_t id;
  std::u16string key;
  ScriptValue* handler;
  HWND callerWindow;
};

struct MemberDeclaration {
  uint32_t access;
  uint32_t kind;
  uint32_t uses;
};

class MemberTable {
 public:
  explicit MemberTable(bool ordered);
  ~MemberTable();
  MemberTable(const MemberTable&) = delete;
  MemberTable& operator=(const MemberTable&) = delete;

  std::recursive_mutex lock;
  const bool ordered;
  const uint32_t id;  // process-unique; part of the expando value keys
  std::vector<MemberItem> items;  // sorted by name unless ordered
  std::map<DISPID, MemberDeclaration> declarations;
  std::map<DISPID, std::u16string> expandos;  // expando DISPID -> name
  std::map<std::u16string, ScriptValue*> namedValues;
  std::vector<MemberListener> listeners;
  // Scope declarations made by "Define": the auto-reset event of each exclusive member (closed
  // with the table) and the ids of friend containers.
  std::map<DISPID, HANDLE> exclusiveEvents;
  std::vector<uint32_t> friends;
  uint32_t defaultAccess = 1;
  uint32_t nextExpando = 1;
  // Set for objects that pages of several containers reach (a container's own object, the
  // guard in front of an object, the process-wide store): a page may delete the values
  // script put on such an object, but not the members the runtime gave it, which every other
  // page (and the owner behind a guard) still relies on.
  bool keepsRegisteredMembers = false;
  // Some object handed this table's names to a page: from then on every change of the names
  // is told to the pages (see ScriptMemberNamesChanged).
  bool listed = false;

  // Position of the first item named `name` (exact), or -1.
  int Find(const std::u16string& name) const;
  // Puts (sorted) or appends (ordered) an item; a sorted put of a present name replaces it.
  void Put(const std::u16string& name, DISPID dispid, uint32_t kind);
  // The item at `position` no longer answers its name.
  void MarkDeleted(size_t position);
  // Appends every name the table answers (deleted items and unnamed ones left out), and
  // from now on tells the pages of any change.
  void ListNames(std::vector<std::u16string>* names);
  bool IsExpando(DISPID id) const { return expandos.count(id) != 0; }
};

using MemberTableRef = std::shared_ptr<MemberTable>;

// ---- registration and lookup ----
int VYRRegisterMember(CVYRDispatchEx* object, DISPID dispid, const char16_t* name, uint32_t kind,
                      uint32_t access);
HRESULT VYRFindMember(CVYRDispatchEx* object, const char16_t* name, DISPID* dispid);
HRESULT VYRFindBuiltinMember(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex,
                             DISPID* dispid);
// The plain property handler of nearly every class.
HRESULT VYRFindMemberAdapter(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex,
                             DISPID* dispid);
// The name lister of a class whose property handler is the plain lookup under its own name:
// the names of the object's table (none listed for a table kept in order, whose positions
// are names too).
HRESULT VYRListTableNames(CVYRDispatchEx* object, std::vector<std::u16string>* names);
// Handlers of objects that resolve no names at all.
HRESULT VYRNoNamesAdapter(CVYRDispatchEx* object, const char16_t* name, DWORD grfdex,
                          DISPID* dispid);

uint32_t ParseMemberModifiers(const char* text, const char* accessWord);

// ---- named values ----
// The key under which an expando member's value is kept for an object of this name.
std::u16string ExpandoValueKey(const CVYRDispatchEx* object, const std::u16string& member);
bool NamedValueListSet(const std::u16string& key, MemberTable* table, const VARIANT& value);
// 1 when found and produced; `cookie` (when given) receives the object cookie or -1.
int NamedValueListGet(const std::u16string& key, VARIANT* value, MemberTable* table,
                      DWORD* cookie = nullptr);
int NamedValueListRemove(const std::u16string& key, MemberTable* table);

ScriptValue* ScriptValueCreate(const VARIANT& value);
int ScriptValueGetVariant(const ScriptValue* record, VARIANT* out);
int ScriptValueFree(ScriptValue* record);

// ---- listeners ----
// Only an object handler is stored; returns the listener id that script receives (never an
// address), or 0 when nothing was stored.
uint32_t ListenerAdd(const VARIANT& handler, CVYRDispatchEx* object, int32_t callerSerial,
                     HWND callerWindow, const char16_t* eventName);
// 0 when removed, 104 when no listener has that id.
int ListenerRemove(CVYRDispatchEx* object, uint32_t listenerId);

// ---- keyed helpers ----
// A text value as is, a number as lower-case hex of its integer; else the buffer unchanged.
std::u16string& VariantToKeyText(std::u16string& buffer, const VARIANT& value);
