// "VYRList" and "VYRBinaryList" (see list_object.h). Every member but "Length" and "Sequence"
// runs under the list's own lock, the same lock script takes with "Lock". A lock that script
// keeps never stalls other threads for ever: their calls wait a bounded time and then fail.
// An entry's "Id" is its record's registry id, never its address.
#include "script/objects/list_object.h"

#include <atomic>
#include <chrono>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include "core/runtime/locked_list.h"
#include "core/runtime/variants.h"
#include "platform/kernel.h"
#include "script/arguments.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/objects/object_result.h"
#include "script/values.h"

using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Serves two kinds of script list from the same code, one ordered by position and one sorted by
// text key; the payload's sorted flag picks between them. VYRListInvoke is the way in: it builds
// and tears down the payload, makes new objects and sends method calls to a handler. A handler
// checks its argument count, takes the list lock through ListLock, finds the entry, works on it
// and answers with a status object. Script's own Lock and Release use that same list lock, with
// the owner thread and depth kept in the payload.
constexpr int kListOrder = 13;
constexpr int kBinaryListOrder = 14;
// Limits the values of one entry. Place checks it before CopyValues runs, because CopyValues
// itself has no bound.
constexpr int32_t kMaxValues = 16;
// How long a call waits for a list that another thread's script keeps locked.
std::atomic<uint32_t> gLockTimeoutMs{30000};

// One per script object, made in the constructing pass and deleted in the destroying pass of
// VYRListInvoke. The two flags are set while the object is being made and stay fixed afterwards,
// so they are read without a lock.
struct ListPayload {
  // holder.list stays null when the list could not be created, and Construct then answers null
  // instead of an object.
  LLHolder holder{};
  bool sorted = false;
  bool caseSensitive = false;
  // The script lock ("Lock" ... "Release") belongs to one thread at a time.
  std::mutex ownerLock;
  // Means something only while depth is above zero. Both are guarded by ownerLock, not by the
  // list's lock.
  std::thread::id owner;
  int depth = 0;
};

// The handler comparison shows that the payload really is a ListPayload. An object of another
// class gives null here rather than a wrong cast.
ListPayload* PayloadOf(CVYRDispatchEx* object) {
  if (!object || object->methodHandler != VYRListInvoke) return nullptr;
  return static_cast<ListPayload*>(object->payload);
}

LockedList* ListOf(ListPayload* payload) { return payload ? payload->holder.list : nullptr; }

int CompareOption(const ListPayload* payload) {
  return payload->caseSensitive ? LL_COMPARE_EXACT : LL_COMPARE_WIDE_NOCASE;
}

// Takes the list's lock, waiting at most the time-out when another thread holds it.
bool AcquireBounded(LockedList* list) {
  // The first try comes before the clock is read, so a free list costs no wait and a time-out of 0
  // still gets one attempt.
  if (LLTryLock(list)) return true;
  // The deadline is fixed once, from the steady clock, so a change of the system time cannot
  // stretch or cut the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(gLockTimeoutMs.load());
  while (std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (LLTryLock(list)) return true;
  }
  return false;
}

// Holds the list's lock for a scope, so each early return gives it back. The wait may fail: a
// caller must test held() before it touches the list, and the destructor unlocks only what was
// really taken.
class ListLock {
 public:
  explicit ListLock(LockedList* list) : list_(list), held_(AcquireBounded(list)) {}
  ~ListLock() {
    if (held_) LLUnlock(list_);
  }
  bool held() const { return held_; }

 private:
  LockedList* list_;
  bool held_;
};

bool IsNumericKind(VARTYPE vt) {
  switch (vt) {
    case VT_I1: case VT_UI1: case VT_I2: case VT_UI2: case VT_I4: case VT_UI4: case VT_INT:
    case VT_UINT: case VT_I8: case VT_UI8: case VT_R4: case VT_R8: case VT_DECIMAL:
      return true;
    default:
      return false;
  }
}

// Lower-case hexadecimal without leading zeros: id 255 gives "ff". Eight digits and the terminator
// are the longest case, well inside the buffer. Place files plain entries under this same text, so
// its form must not change in one place alone.
std::u16string IdText(const LLITEM* item) {
  char text[16];
  std::snprintf(text, sizeof text, "%" PRIx32, item->header.id);
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// The key text a binary list files an entry under: a string as it is, a number in decimal.
std::u16string KeyText(const VARIANT& argument) {
  const VARIANT& v = Unwrapped(argument);
  if (v.vt == VT_BSTR) {
    // Kept whole: a shortened key would no longer find its entry, and two keys that begin
    // alike would overwrite each other.
    return v.bstrVal ? std::u16string(v.bstrVal) : std::u16string();
  }
  // Anything that is neither text nor number gives an empty key, which Place refuses as a type
  // mismatch.
  if (!IsNumericKind(v.vt)) return {};
  char text[64];
  double number = VariantToDouble(v);
  if (v.vt == VT_R4 || v.vt == VT_R8 || v.vt == VT_DECIMAL) {
    // Whole numbers drop their fraction so that 5.0 and the integer 5 share the key "5". The
    // 9.2e18 bound keeps the cast inside the range of long long; 1e19 goes to the other branch and
    // becomes "1e+19", and 0.5 becomes "0.5".
    if (std::floor(number) == number && std::fabs(number) < 9.2e18)
      std::snprintf(text, sizeof text, "%lld", static_cast<long long>(number));
    else
      std::snprintf(text, sizeof text, "%.17g", number);
  } else if (v.vt == VT_UI8) {
    // The 64-bit kinds are printed from their own fields, because a double cannot hold every
    // integer above 2^53 and neighbouring keys would merge.
    std::snprintf(text, sizeof text, "%llu", static_cast<unsigned long long>(v.ullVal));
  } else if (v.vt == VT_I8) {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(v.llVal));
  } else {
    std::snprintf(text, sizeof text, "%lld", static_cast<long long>(VariantToInteger(v)));
    // Replaces the text just written, so that an unsigned value above 2147483647 is not filed
    // under a negative key.
    if (v.vt == VT_UI4 || v.vt == VT_UINT) std::snprintf(text, sizeof text, "%u", v.ulVal);
  }
  return std::u16string(text, text + std::char_traits<char>::length(text));
}

// Counts two bytes per UTF-16 unit plus two for the terminator: "ab" gives 6. Storing and finding
// must use the same count.
int32_t KeyBytes(const std::u16string& key) { return static_cast<int32_t>(2 * key.size() + 2); }

// An index or key argument to a position; -1 when nothing matches. The caller holds the lock.
int32_t ResolvePosition(ListPayload* payload, const VARIANT& argument) {
  LockedList* list = ListOf(payload);
  const VARIANT& v = Unwrapped(argument);
  // A number is an index here for both kinds of list. On a binary list, Get(5) therefore means the
  // sixth entry, while Get("5") means the entry whose key is "5".
  if (IsNumericKind(v.vt)) {
    const double number = VariantToDouble(v);
    // Written as a negated test so that not-a-number fails it too. With 3 entries, 2.9 is cut to
    // position 2, while 3 and -0.5 match nothing.
    if (!(number >= 0) || number >= LLCount(list)) return -1;
    return static_cast<int32_t>(number);
  }
  if (v.vt != VT_BSTR || !v.bstrVal || !*v.bstrVal) return -1;
  // On a plain list the text is compared with the entry's id text, on a binary list with its key.
  // A case-sensitive plain list finds "ff" but not "FF".
  const std::u16string key(v.bstrVal);
  if (payload->sorted) return LLFindSorted(list, key.c_str(), KeyBytes(key), CompareOption(payload), nullptr);
  return LLFind(list, key.c_str(), KeyBytes(key), CompareOption(payload));
}

void CopyValues(LLITEM* item, DISPPARAMS* params, UINT first, UINT count) {
  // Old values go first, which lets Change reuse an entry. For Insert(2, "a", "b") the caller
  // passes first 1 and count 3, so only "a" and "b" are stored.
  item->variants.Clear();
  for (UINT i = first; i < count; ++i) {
    VARIANT& slot = item->variants.values[item->variants.count];
    VariantInit(&slot);
    VariantCopy(&slot, &Unwrapped(ArgumentAt(params, i)));
    // Raised only after the slot is filled, so count covers initialised slots at each step.
    ++item->variants.count;
  }
}

// The success flag tells script how the call went, while the HRESULT stays S_OK. The result may be
// null, so callers test it before adding members.
CVYRDispatchEx* Status(CVYRDispatchEx* object, bool success) {
  return VYRCreateReturnObject(object->owner, success ? 1 : 0, 1, 0xFFFFFFFFu, 0);
}

// "Index", "Id", "Length" and "Sequence" of an entry just placed or changed.
void AddPlacedMembers(CVYRDispatchEx* made, LockedList* list, const LLITEM* item) {
  // Position, length and counter are read from the live list, so the caller must still hold the
  // lock.
  VYRReturnAddUInt(made, u"Index", static_cast<uint32_t>(item->position));
  std::u16string id = IdText(item);
  VYRReturnAddWideString(made, u"Id", id.c_str());
  VYRReturnAddUInt(made, u"Length", static_cast<uint32_t>(LLCount(list)));
  VYRReturnAddUInt(made, u"Sequence", static_cast<uint32_t>(list->counter));
}

// AddFirst, AddLast, Insert and Change.
HRESULT Place(CVYRDispatchEx* object, ListPayload* payload, DISPID dispid, DISPPARAMS* params, VARIANT* result) {
  LockedList* list = ListOf(payload);
  const UINT count = PositionalCount(params);
  // A sorted list decides the position from the key, so inserting at a chosen place is refused.
  if (payload->sorted && dispid == VYRLIST_INSERT) return DISP_E_TYPEMISMATCH;
  // Tells whether the first argument is a key or position rather than a value. On a plain list,
  // AddFirst("x", 1) stores two values; on a binary list the same call stores one value under the
  // key "x".
  const bool takesLead = payload->sorted || dispid == VYRLIST_INSERT || dispid == VYRLIST_CHANGE;
  const UINT first = takesLead ? 1 : 0;
  // At least one value must follow the lead argument, so Insert(0) alone is refused. All the
  // argument checks come before the lock and before the new entry exists, so these returns leave
  // nothing to undo.
  if (count <= first) return DISP_E_BADPARAMCOUNT;
  if (count - first > static_cast<UINT>(kMaxValues)) return DISP_E_BADPARAMCOUNT;
  std::u16string key;
  if (payload->sorted) {
    key = KeyText(ArgumentAt(params, 0));
    if (key.empty()) return DISP_E_TYPEMISMATCH;
  }

  ListLock lock(list);
  // A wait that ran out is an ordinary failed result for script, not an error HRESULT.
  if (!lock.held()) return VYRObjectResult(Status(object, false), result);

  LLITEM* placed = nullptr;
  if (dispid == VYRLIST_CHANGE) {
    // On a binary list Change takes its first argument as a key even when it is a number:
    // Change(5, "x") looks for the key "5", not for index 5 as Get(5) does.
    const int32_t position = payload->sorted
        ? LLFindSorted(list, key.c_str(), KeyBytes(key), CompareOption(payload), nullptr)
        : ResolvePosition(payload, ArgumentAt(params, 0));
    // A key or position that matches nothing leaves placed null, and script gets a failed status.
    // Change never creates an entry.
    auto* item = position >= 0 ? static_cast<LLITEM*>(LLGetItem(list, position, true)) : nullptr;
    if (item) {
      CopyValues(item, params, first, count);
      placed = item;
    }
  } else {
    LLITEM* item = LLItemNew();
    CopyValues(item, params, first, count);
    if (payload->sorted) {
      // Insertion uses the same key size and compare option as the lookups. If they differed, a
      // search could miss an entry that is there.
      placed = LLPutSorted(key.c_str(), list, KeyBytes(key), nullptr, nullptr, CompareOption(payload),
                           LLF_TEXT_KEY, item);
    } else {
      // AddLast keeps this default, the position just past the last entry.
      int32_t position = LLCount(list);
      if (dispid == VYRLIST_ADDFIRST) {
        position = 0;
      } else if (dispid == VYRLIST_INSERT) {
        const VARIANT& where = Unwrapped(ArgumentAt(params, 0));
        if (IsNumericKind(where.vt)) {
          // Judged as the number the script gave: a huge, negative or not-a-number position
          // inserts nothing, where its 32-bit form could land the entry somewhere in the list.
          const double number = VariantToDouble(where);
          // Unlike ResolvePosition, this accepts the count itself, which appends. With 3 entries,
          // 3 appends, 2.5 is cut to 2, and 3.5 or -1 inserts nothing.
          position = number >= 0 && number <= LLCount(list) ? static_cast<int32_t>(number) : -1;
        } else {
          // Text names an existing entry by its id, and the new one takes that entry's position.
          position = ResolvePosition(payload, where);
        }
      }
      if (position >= 0) {
        // The id text becomes the stored key of a plain entry, which is what lets ResolvePosition
        // find it by id later.
        const std::u16string id = IdText(item);
        placed = LLInsertWideString(0, reinterpret_cast<const WCHAR*>(id.c_str()), list, position, nullptr,
                                    nullptr, item);
      }
    }
    if (!placed) {
      // Refused: the new entry never joined the list, so it is freed here.
      item->variants.Clear();
      TaggedObjectRelease(&item->header);
      // The entry comes from LLItemNew and is given back with an explicit destructor call and
      // MemFree, not with delete. The steps before it need the members still alive.
      item->~LLITEM();
      MemFree(item);
    }
  }
  CVYRDispatchEx* made = Status(object, placed != nullptr);
  // Runs while the lock is still held, so the reported index, length and sequence belong to this
  // very change. If no result object could be made, the change to the list stands all the same.
  if (placed && made) AddPlacedMembers(made, list, placed);
  return VYRObjectResult(made, result);
}

HRESULT Get(CVYRDispatchEx* object, ListPayload* payload, DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  LockedList* list = ListOf(payload);
  ListLock lock(list);
  if (!lock.held()) return VYRObjectResult(Status(object, false), result);
  const int32_t position = ResolvePosition(payload, ArgumentAt(params, 0));
  auto* item = position >= 0 ? static_cast<LLITEM*>(LLGetItem(list, position, true)) : nullptr;
  CVYRDispatchEx* made = Status(object, item != nullptr);
  if (item && made) {
    // The key is offered as "Token" only on a binary list; on a plain list the stored key is the
    // id text, which script gets as "Id".
    if (payload->sorted && item->key && item->keyLength > 0)
      VYRReturnAddWideString(made, u"Token", static_cast<const char16_t*>(item->key));
    VYRReturnAddUInt(made, u"Index", static_cast<uint32_t>(position));
    const std::u16string id = IdText(item);
    VYRReturnAddWideString(made, u"Id", id.c_str());
    VYRReturnAddUInt(made, u"Length", static_cast<uint32_t>(LLCount(list)));
    VYRReturnAddUInt(made, u"Sequence", static_cast<uint32_t>(list->counter));
    // Entries are not reference counted by script (the counter members are not offered).
    VYRReturnAddUInt(made, u"RefCount", 0);
    VYRReturnAddUInt(made, u"TickCount", item->tick);
    VYRReturnAddUInt(made, u"ParamCount", static_cast<uint32_t>(item->variants.count));
    // Values are numbered from 1 for script: slot 0 becomes "Param1" and slot 15 "Param16".
    for (int32_t i = 0; i < item->variants.count; ++i) {
      char name[16];
      std::snprintf(name, sizeof name, "Param%d", i + 1);
      const std::u16string wide(name, name + std::char_traits<char>::length(name));
      VYRReturnAddVariant(made, wide.c_str(), &item->variants.values[i]);
    }
  }
  return VYRObjectResult(made, result);
}

HRESULT Remove(CVYRDispatchEx* object, ListPayload* payload, DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  LockedList* list = ListOf(payload);
  ListLock lock(list);
  if (!lock.held()) return VYRObjectResult(Status(object, false), result);
  const int32_t position = ResolvePosition(payload, ArgumentAt(params, 0));
  // The test for -1 comes first, so LLRemoveAt is not called for an entry that was not found.
  const bool removed = position >= 0 && LLRemoveAt(position, list) != 0;
  return VYRObjectResult(Status(object, removed), result);
}

HRESULT ClearAll(CVYRDispatchEx* object, ListPayload* payload, VARIANT* result) {
  LockedList* list = ListOf(payload);
  ListLock lock(list);
  if (!lock.held()) return VYRObjectResult(Status(object, false), result);
  // Emptying re-initialises the list, but its insertion counter never goes back.
  const int32_t sequence = list->counter;
  LLClear(list, false);
  list->counter = sequence;
  // The keyed mode set in the constructing pass must be set again, because re-initialising the
  // list does not keep it.
  if (payload->sorted) list->mode |= LL_MODE_KEYED;
  return VYRObjectResult(Status(object, LLCount(list) == 0), result);
}

// "Lock", "TryLock" and "Release": the lock is re-entrant for its owner thread; a "Release"
// from a thread that does not hold it, or more often than "Lock", changes nothing.
HRESULT ScriptLock(CVYRDispatchEx* object, ListPayload* payload, DISPID dispid, VARIANT* result) {
  LockedList* list = ListOf(payload);
  const auto self = std::this_thread::get_id();
  if (dispid == VYRLIST_RELEASE) {
    bool release = false;
    {
      std::lock_guard<std::mutex> guard(payload->ownerLock);
      // Both tests are needed: depth refuses a surplus release, and owner refuses one from another
      // thread. After two Locks, the first Release takes depth from 2 to 1 and the owner stays.
      if (payload->depth > 0 && payload->owner == self) {
        release = true;
        if (--payload->depth == 0) payload->owner = std::thread::id();
      }
    }
    // Comes after owner and depth are brought up to date. If the list were unlocked first, another
    // thread could take it and record itself, and this thread would then change that thread's
    // record.
    if (release) LLUnlock(list);
    return S_OK;
  }
  // The wait happens without ownerLock. Holding it here would stop the owner thread from getting
  // through Release, and the wait could only end by time-out.
  const bool taken = dispid == VYRLIST_TRYLOCK ? LLTryLock(list) : AcquireBounded(list);
  if (taken) {
    std::lock_guard<std::mutex> guard(payload->ownerLock);
    payload->owner = self;
    ++payload->depth;
  }
  // Lock gives its outcome through this flag alone and returns no value; TryLock also returns it
  // as a boolean. Release leaves the flag as it was.
  object->success = taken ? 1 : 0;
  if (dispid == VYRLIST_TRYLOCK && result) VariantFromBool(result, taken);
  return S_OK;
}

HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (!result) return E_POINTER;
  const UINT count = PositionalCount(params);
  if (count > 1) return DISP_E_BADPARAMCOUNT;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(object->name.c_str(), object->owner, VYRListGetIDsOfNames,
                                                VYRListInvoke, DEXF_NAMED | DEXF_STATUS);
  ListPayload* payload = PayloadOf(made);
  // Covers both an object that could not be made and one whose list could not be created.
  // Releasing the half-made object runs its destroying pass, and script receives null.
  if (!payload || !payload->holder.list) {
    if (made) made->Release();
    VariantSetNull(result);
    return S_OK;
  }
  // Without an argument, text is compared without regard to case.
  payload->caseSensitive = count == 1 && VariantToBool(Unwrapped(ArgumentAt(params, 0)));
  made->success = 1;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  // The reference from Create passes to the result, so it is not released here.
  result->pdispVal = made;
  return S_OK;
}

void RegisterMembers(CVYRDispatchEx* object, bool sorted) {
  VYRRegisterMember(object, VYRLIST_LOCK, u"Lock", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_TRYLOCK, u"TryLock", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_RELEASE, u"Release", VYRMEMBER_METHOD, 1);
  // A second name for the AddFirst id. On a binary list both names, and AddLast too, file the
  // entry by its key.
  if (sorted) VYRRegisterMember(object, VYRLIST_ADDFIRST, u"AddToken", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_ADDFIRST, u"AddFirst", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_ADDLAST, u"AddLast", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_INSERT, u"Insert", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_CHANGE, u"Change", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_JOIN, u"Join", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_GET, u"Get", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_FIND, u"Find", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_REMOVE, u"Remove", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_CLEARALL, u"ClearAll", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_LENGTH, u"Length", VYRMEMBER_VALUE, 1);
  VYRRegisterMember(object, VYRLIST_SEQUENCE, u"Sequence", VYRMEMBER_VALUE, 1);
  VYRRegisterMember(object, VYRLIST_INCREFCOUNTER, u"IncRefCounter", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_DECREFCOUNTER, u"DecRefCounter", VYRMEMBER_METHOD, 1);
  VYRRegisterMember(object, VYRLIST_REFCOUNTER, u"RefCounter", VYRMEMBER_METHOD, 1);
}

}  // namespace

// A wait already under way keeps the deadline it worked out at its start; the new value counts
// from the next wait.
void VYRListSetLockTimeout(uint32_t milliseconds) { gLockTimeoutMs = milliseconds; }

HRESULT VYRListGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD, DISPID* dispid) {
  return VYRFindMember(object, name, dispid);
}

HRESULT VYRListInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                      VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  // The constructing and destroying passes come before everything else, since the payload is made
  // in one and goes away in the other.
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    auto* payload = new ListPayload;
    // The object's name alone decides the kind, so any name other than "VYRList" gives a sorted
    // list.
    payload->sorted = object->name != u"VYRList";
    LLCreate(&payload->holder);
    if (payload->sorted && payload->holder.list) payload->holder.list->mode |= LL_MODE_KEYED;
    object->payload = payload;
    RegisterMembers(object, payload->sorted);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    auto* payload = static_cast<ListPayload*>(object->payload);
    if (payload) {
      // A script lock still held by the dying object's owner thread is given back.
      {
        std::lock_guard<std::mutex> guard(payload->ownerLock);
        if (payload->owner == std::this_thread::get_id()) {
          // The lock counts its entries, so it takes one unlock for each level: a script that
          // locked twice needs two. The inner block must end before the payload is deleted,
          // because the guard's mutex lives in it.
          while (payload->depth > 0) {
            LLUnlock(payload->holder.list);
            --payload->depth;
          }
        }
      }
      if (payload->holder.list) LLDelete(&payload->holder);
      delete payload;
    }
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  ListPayload* payload = PayloadOf(object);
  if (!payload || !payload->holder.list) return DISP_E_MEMBERNOTFOUND;

  if (dispid == VYRLIST_LENGTH || dispid == VYRLIST_SEQUENCE) {
    if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_MEMBERNOTFOUND;
    LockedList* list = payload->holder.list;
    // Read without the lock, so these two answer at once even while another thread keeps the list.
    // The value may be out of date by the time script uses it.
    const uint32_t value = static_cast<uint32_t>(dispid == VYRLIST_LENGTH ? list->count : list->counter);
    if (result) VariantFromULong(result, value);
    return S_OK;
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  switch (dispid) {
    case VYRLIST_LOCK:
    case VYRLIST_TRYLOCK:
    case VYRLIST_RELEASE:
      return ScriptLock(object, payload, dispid, result);
    case VYRLIST_ADDFIRST:
    case VYRLIST_ADDLAST:
    case VYRLIST_INSERT:
    case VYRLIST_CHANGE:
      return Place(object, payload, dispid, params, result);
    case VYRLIST_GET:
      return Get(object, payload, params, result);
    case VYRLIST_REMOVE:
      return Remove(object, payload, params, result);
    case VYRLIST_CLEARALL:
      return ClearAll(object, payload, result);
    default:  // "Join", "Find" and the reference counters are names without a member
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRListRegisterScriptClasses() {
  VYRRegisterScriptClass({kListOrder, u"VYRList", u"VYRList", VYRListGetIDsOfNames, VYRListInvoke});
  VYRRegisterScriptClass({kBinaryListOrder, u"VYRBinaryList", u"VYRBinaryList", VYRListGetIDsOfNames,
                          VYRListInvoke});
}
