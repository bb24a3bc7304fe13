// The Global Interface Table: cookies (slot + generation, never 0) for registered objects.
// The table holds one reference per cookie; references are released outside the table's
// lock, since a Release may run code that uses the table again.
#include "platform/git.h"

#include <mutex>
#include <vector>

namespace platform {
namespace {

// Registration queries the object, keeps the resulting pointer in a slot and packs slot and
// generation into the cookie; fetch and revoke both unpack it through Find. entries_ never
// shrinks, and free_ lists the emptied slots for reuse. One mutex guards both vectors, and a
// pointer from Find is good only while it is held. Revoking bumps the generation, which is what
// makes an old cookie miss.
struct Entry {
  IUnknown* object = nullptr;
  uint32_t generation = 1;
};

class GlobalTable : public IGlobalInterfaceTable {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (!object) return E_POINTER;
    if (IsEqualIID(iid, IID_IUnknown) || IsEqualIID(iid, IID_IGlobalInterfaceTable)) {
      *object = static_cast<IGlobalInterfaceTable*>(this);
      return S_OK;
    }
    *object = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return 2; }   // lives for the process
  ULONG Release() override { return 1; }

  HRESULT RegisterInterfaceInGlobal(IUnknown* object, REFIID iid, DWORD* cookie) override {
    if (!cookie) return E_INVALIDARG;
    *cookie = 0;
    if (!object) return E_INVALIDARG;
    void* held = nullptr;
    // The query runs before the lock is taken, since it is the object's own code; the reference it
    // gives becomes the table's.
    HRESULT hr = object->QueryInterface(iid, &held);
    if (FAILED(hr) || !held) return FAILED(hr) ? hr : E_NOINTERFACE;
    std::lock_guard<std::mutex> guard(lock_);
    uint32_t slot;
    if (!free_.empty()) {
      slot = free_.back();
      free_.pop_back();
    } else {
      // slot + 1 has to fit in the cookie's low 20 bits.
      if (entries_.size() >= 0xFFFFE) {
        static_cast<IUnknown*>(held)->Release();
        return E_OUTOFMEMORY;
      }
      entries_.emplace_back();
      slot = static_cast<uint32_t>(entries_.size() - 1);
    }
    // For example, slot 4 at generation 1 gives cookie 0x100005.
    entries_[slot].object = static_cast<IUnknown*>(held);
    *cookie = (entries_[slot].generation << 20) | (slot + 1);
    return S_OK;
  }

  HRESULT RevokeInterfaceFromGlobal(DWORD cookie) override {
    IUnknown* object;
    {
      std::lock_guard<std::mutex> guard(lock_);
      Entry* e = Find(cookie);
      if (!e) return E_INVALIDARG;
      object = e->object;
      e->object = nullptr;
      e->generation = (e->generation + 1) & 0xFFF;
      // After 0xFFF comes 1, so a cookie's high bits are never all zero.
      if (e->generation == 0) e->generation = 1;
      free_.push_back(static_cast<uint32_t>(e - entries_.data()));
    }
    object->Release();
    return S_OK;
  }

  HRESULT GetInterfaceFromGlobal(DWORD cookie, REFIID iid, void** object) override {
    if (!object) return E_INVALIDARG;
    *object = nullptr;
    IUnknown* held;
    {
      std::lock_guard<std::mutex> guard(lock_);
      Entry* e = Find(cookie);
      if (!e) return E_INVALIDARG;
      held = e->object;
      held->AddRef();  // keeps it alive across the query even if revoked meanwhile
    }
    HRESULT hr = held->QueryInterface(iid, object);
    // The caller's reference comes from the query, so the temporary one is dropped whether that
    // worked or not.
    held->Release();
    return hr;
  }

  size_t Size() {
    std::lock_guard<std::mutex> guard(lock_);
    return entries_.size() - free_.size();
  }

 private:
  Entry* Find(DWORD cookie) {
    uint32_t low = cookie & 0xFFFFF;
    // The low bits are slot + 1, so 0 names no slot.
    if (low == 0 || low > entries_.size()) return nullptr;
    Entry& e = entries_[low - 1];
    if (!e.object || e.generation != (cookie >> 20)) return nullptr;
    return &e;
  }

  std::mutex lock_;
  std::vector<Entry> entries_;
  std::vector<uint32_t> free_;
};

GlobalTable& Table() {
  static GlobalTable* t = new GlobalTable;
  return *t;
}

}  // namespace

IGlobalInterfaceTable* GlobalInterfaceTable() { return &Table(); }
size_t GlobalInterfaceTableSize() { return Table().Size(); }

}  // namespace platform
