// Script object classification: which interface answers decides the kind, only VT_DISPATCH is
// looked at, and no reference is left behind whatever the object answers (or throws).
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

#include "core/runtime/dispatch_kind.h"
#include "platform/dispatch.h"

namespace {

// Classifies scripted objects by the interface they admit to, using a probe whose mode fixes its
// answers. QueryInterface takes a reference for each positive answer, and Release only counts
// down, so a probe can live on the stack and its count can be read after the classifier returns.
// Back at 1 means that every reference taken was given back.
class Probe : public IDispatch {
 public:
  enum Mode { kPlain, kElement, kContainer, kThrows };
  explicit Probe(Mode mode) : mode_(mode) {}
  HRESULT QueryInterface(REFIID iid, void** object) override {
    // Thrown before a reference is taken, so the count stays 1; the classifier has to absorb the
    // exception and answer kDispatchOther.
    if (mode_ == kThrows) throw std::runtime_error("broken object");
    bool yes = iid == IID_IUnknown || iid == IID_IDispatch ||
               (mode_ == kElement && iid == IID_IHTMLElement) ||
               (mode_ == kContainer && iid == ContainerScriptClassId());
    *object = yes ? static_cast<IDispatch*>(this) : nullptr;
    if (yes) AddRef();
    return yes ? S_OK : E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  HRESULT GetTypeInfoCount(UINT* count) override { *count = 0; return S_OK; }
  HRESULT GetTypeInfo(UINT, LCID, ITypeInfo**) override { return E_NOTIMPL; }
  HRESULT GetIDsOfNames(REFIID, LPOLESTR*, UINT, LCID, DISPID*) override { return E_NOTIMPL; }
  HRESULT Invoke(DISPID, REFIID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, UINT*) override {
    return E_NOTIMPL;
  }
  // Starts at one for the test's own hold on the object.
  std::atomic<ULONG> refs{1};

 private:
  Mode mode_;
};

}  // namespace

TEST(DispatchKind, ClassifiesByAnsweredInterfaceAndReleasesEverything) {
  struct Case {
    Probe::Mode mode;
    VARTYPE vt;
    int expected;
  } cases[] = {
      {Probe::kElement, VT_DISPATCH, kDispatchHtmlElement},
      {Probe::kContainer, VT_DISPATCH, kDispatchContainerObject},
      {Probe::kPlain, VT_DISPATCH, kDispatchOther},
      {Probe::kThrows, VT_DISPATCH, kDispatchOther},
      {Probe::kElement, VT_UNKNOWN, kDispatchOther},  // only dispatch values are looked at
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.mode));
    Probe object(c.mode);
    VARIANT v;
    VariantInit(&v);
    v.vt = c.vt;
    v.pdispVal = &object;
    EXPECT_EQ(ClassifyDispatchVariant(v), c.expected);
    EXPECT_EQ(object.refs.load(), 1u);
  }
  VARIANT none;
  VariantInit(&none);
  none.vt = VT_DISPATCH;
  EXPECT_EQ(ClassifyDispatchVariant(none), kDispatchOther);
}

TEST(DispatchKind, ContainerIdIsFixedForTheRunAndNotNull) {
  const GUID first = ContainerScriptClassId();
  EXPECT_NE(first, GUID_NULL);
  EXPECT_EQ(ContainerScriptClassId(), first);
  // If both ids were equal, an HTML element and a container object could not be told apart.
  EXPECT_NE(first, IID_IHTMLElement);
}
