// Reference-counted owners of heap records (payloads). Each handle value has its own lock, so
// handles are copied and released from any thread; the payload is destroyed exactly once, by
// the release that drops the last reference. A payload can also be named by a 32-bit id (a
// weak reference kept in a process-wide registry) and handed across threads as a HandleRef.
#pragma once

#include <atomic>
#include <cstdint>
#include <mutex>

// Count block shared by every handle of one payload. Type-erased so that one registry serves
// all payload types; `type` names the payload type so an id never yields a payload as another.
struct SharedCountBlock {
  std::atomic<int32_t> references{1};
  void* payload = nullptr;
  uint32_t id = 0;
  const void* type = nullptr;
};

namespace shared_handle_detail {
// Drops one reference; true when it was the last one (the block is then out of the registry
// and must be freed by the caller). Only the drop to zero takes the registry lock.
bool DropReference(SharedCountBlock* block);
uint32_t GetId(SharedCountBlock* block);
// One more reference to the registered block of this id and type, or null.
SharedCountBlock* FindById(uint32_t id, const void* type);
size_t RegistrySize();
}  // namespace shared_handle_detail

// How the last release destroys a payload; specialise for records with their own destroy.
template <typename T>
struct SharedHandleTraits {
  static void Destroy(T* payload) { delete payload; }
};

template <typename T>
class SharedHandle;

// A heap handle that travels as a plain pointer (a message or thread parameter, a list value).
// A temporary reference is consumed by the first handle filled from it; any other is
// remembered by that handle and freed by FreeRef.
template <typename T>
struct HandleRef {
  SharedHandle<T>* heapHandle = nullptr;
  int32_t temporary = 0;

  static void Delete(HandleRef* reference) {
    if (!reference) return;
    delete reference->heapHandle;
    delete reference;
  }
};

template <typename T>
class SharedHandle {
 public:
  using ReleaseCallback = void (*)(T* payload);

  SharedHandle() = default;
  // Owns a new payload (may be null), one reference.
  explicit SharedHandle(T* payload) { Attach(payload); }
  SharedHandle(const SharedHandle& source) { CopyFrom(source); }
  SharedHandle& operator=(const SharedHandle& source) {
    Assign(source);
    return *this;
  }
  // A remembered reference is freed too, so a handle never leaks the reference it was filled from.
  ~SharedHandle() {
    Release();
    FreeRef();
  }

  // Fresh handles only: the previous content is overwritten, not released.
  void Attach(T* payload) {
    std::lock_guard<std::mutex> guard(lock_);
    block_ = new SharedCountBlock;
    block_->payload = payload;
    block_->type = TypeKey();
    payload_ = payload;
  }

  void Assign(const SharedHandle& source) {
    if (&source == this) return;
    std::lock_guard<std::mutex> sourceGuard(source.lock_);
    Release();
    std::lock_guard<std::mutex> guard(lock_);
    ShareLocked(source);
  }

  // Drops this handle's reference; the last one destroys the payload. The handle is empty after,
  // but a remembered reference stays until FreeRef (or the destructor) so it is never lost.
  void Release() {
    std::lock_guard<std::mutex> guard(lock_);
    if (block_ && shared_handle_detail::DropReference(block_)) {
      const bool detached = detached_;
      T* payload = static_cast<T*>(block_->payload);
      ReleaseCallback callback = callback_;
      delete block_;
      if (!detached && payload) {
        if (callback) callback(payload);
        SharedHandleTraits<T>::Destroy(payload);
      }
    }
    callback_ = nullptr;
    source_ = nullptr;
    block_ = nullptr;
    payload_ = nullptr;
    detached_ = false;
  }

  // A new reference holding one more reference to the payload.
  HandleRef<T>* NewRef(int32_t temporary) const {
    auto* reference = new HandleRef<T>;
    reference->heapHandle = new SharedHandle(*this);
    reference->temporary = temporary;
    return reference;
  }

  // Fills this handle from a reference (or, with none, forgets a remembered one; a copied
  // handle is then released, an owning handle keeps its payload).
  void AssignRef(HandleRef<T>* reference) {
    if (reference && reference->heapHandle) {
      SharedHandle* heap = reference->heapHandle;
      {
        std::lock_guard<std::mutex> sourceGuard(heap->lock_);
        Release();
        std::lock_guard<std::mutex> guard(lock_);
        ShareLocked(*heap);
      }
      if (reference->temporary) {
        HandleRef<T>::Delete(reference);
      } else {
        FreeRef();
        std::lock_guard<std::mutex> guard(lock_);
        reference_ = reference;
      }
      return;
    }
    bool copied;
    {
      std::lock_guard<std::mutex> guard(lock_);
      copied = source_ != nullptr;
      reference_ = nullptr;
    }
    if (copied) Release();
  }
  void SetRef(HandleRef<T>* reference) { AssignRef(reference); }
  void Reset() { AssignRef(nullptr); }

  // Frees a remembered reference (one reference less).
  void FreeRef() {
    HandleRef<T>* reference;
    {
      std::lock_guard<std::mutex> guard(lock_);
      reference = reference_;
      reference_ = nullptr;
    }
    HandleRef<T>::Delete(reference);
  }

  // The payload's id, made on first use (the first id in a process is 1). 0 for an empty handle.
  uint32_t GetId() const {
    std::lock_guard<std::mutex> guard(lock_);
    return block_ && block_->payload ? shared_handle_detail::GetId(block_) : 0;
  }

  // A handle for the payload an id names; empty when the id is 0 or the payload is gone (or of
  // another type). `found` is 1 when the id was found or was 0.
  static SharedHandle FromId(uint32_t id, int32_t* found = nullptr) {
    SharedHandle handle;
    SharedCountBlock* block = id ? shared_handle_detail::FindById(id, TypeKey()) : nullptr;
    if (found) *found = (id == 0 || block) ? 1 : 0;
    if (block) {
      handle.block_ = block;
      handle.payload_ = static_cast<T*>(block->payload);
    }
    return handle;
  }

  void SetReleaseCallback(ReleaseCallback callback) {
    std::lock_guard<std::mutex> guard(lock_);
    callback_ = callback;
  }
  void SetDetached(bool detached) {
    std::lock_guard<std::mutex> guard(lock_);
    detached_ = detached;
  }

  T* get() const { return payload_; }
  T* operator->() const { return payload_; }
  explicit operator bool() const { return payload_ != nullptr; }
  bool IsValid() const { return payload_ != nullptr; }
  bool IsCopy() const { return source_ != nullptr; }
  int32_t UseCount() const {
    std::lock_guard<std::mutex> guard(lock_);
    return block_ ? block_->references.load() : 0;
  }

 private:
  static const void* TypeKey() {
    static const char key = 0;
    return &key;
  }

  // Only the source is locked: a handle under construction is seen by no other thread yet.
  void CopyFrom(const SharedHandle& source) {
    std::lock_guard<std::mutex> sourceGuard(source.lock_);
    ShareLocked(source);
  }

  // The source's lock held (and this handle's, unless it is being constructed); this handle is empty.
  void ShareLocked(const SharedHandle& source) {
    if (source.block_) {
      source.block_->references.fetch_add(1, std::memory_order_relaxed);
      block_ = source.block_;
      payload_ = source.payload_;
      callback_ = source.callback_;
      source_ = &source;
    }
  }

  ReleaseCallback callback_ = nullptr;
  mutable std::mutex lock_;
  const SharedHandle* source_ = nullptr;  // marks a copy; never dereferenced
  HandleRef<T>* reference_ = nullptr;
  SharedCountBlock* block_ = nullptr;
  T* payload_ = nullptr;
  bool detached_ = false;
};
