// IUnknown and the COM method conventions. Interfaces are abstract C++ classes; no Windows
// binary layout is promised. QueryInterface with a null out pointer gives E_POINTER; an
// interface the object does not offer gives E_NOINTERFACE and a null out pointer.
#pragma once

#include <atomic>
#include <utility>

#include "platform/guid.h"
#include "platform/types.h"

#define STDMETHODCALLTYPE
#define STDMETHOD(method) virtual HRESULT method
#define STDMETHOD_(type, method) virtual type method
#define STDMETHODIMP HRESULT
#define STDMETHODIMP_(type) type

struct IUnknown {
  virtual HRESULT QueryInterface(REFIID iid, void** object) = 0;
  virtual ULONG AddRef() = 0;
  virtual ULONG Release() = 0;
  virtual ~IUnknown() = default;
};
using LPUNKNOWN = IUnknown*;

extern const IID IID_IUnknown;

namespace platform {
// Reference counting and QueryInterface of a native object that offers one interface besides
// IUnknown. It starts with one reference, owned by whoever made it.
template <class Interface>
class SingleInterfaceObject : public Interface {
 public:
  explicit SingleInterfaceObject(const IID& iid) : iid_(iid) {}
  HRESULT QueryInterface(REFIID iid, void** out) override {
    if (out == nullptr) return E_POINTER;
    *out = nullptr;
    if (iid == IID_IUnknown || iid == iid_) {
      *out = static_cast<Interface*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs_; }
  ULONG Release() override {
    ULONG r = --refs_;
    if (r == 0) delete this;
    return r;
  }

 protected:
  ~SingleInterfaceObject() override = default;

 private:
  IID iid_;
  std::atomic<ULONG> refs_{1};
};

// Holds one reference; the usual smart pointer for our own code.
template <class T>
class ComPtr {
 public:
  ComPtr() = default;
  ComPtr(T* p) : p_(p) { if (p_) p_->AddRef(); }  // NOLINT: adds a reference
  ComPtr(const ComPtr& o) : ComPtr(o.p_) {}
  ComPtr(ComPtr&& o) noexcept : p_(o.p_) { o.p_ = nullptr; }
  ~ComPtr() { if (p_) p_->Release(); }
  ComPtr& operator=(ComPtr o) noexcept { std::swap(p_, o.p_); return *this; }
  // Takes over a reference the caller already owns.
  static ComPtr Adopt(T* p) { ComPtr c; c.p_ = p; return c; }
  T* Get() const { return p_; }
  T* operator->() const { return p_; }
  explicit operator bool() const { return p_ != nullptr; }
  T** Out() { if (p_) { p_->Release(); p_ = nullptr; } return &p_; }
  T* Detach() { T* p = p_; p_ = nullptr; return p; }

 private:
  T* p_ = nullptr;
};
}  // namespace platform
