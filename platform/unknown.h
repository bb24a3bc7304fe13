// IUnknown and the COM method conventions. Interfaces are abstract C++ classes; no Windows
// binary layout is promised. QueryInterface with a null out pointer gives E_POINTER; an
// interface the object does not offer gives E_NOINTERFACE and a null out pointer.
#pragma once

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
