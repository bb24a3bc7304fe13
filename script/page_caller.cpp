// The page caller and the shown-page record. The caller is found by a private interface id
// that answers with the object itself, so no other object's private data is ever read as ours.
#include "script/page_caller.h"

#include <atomic>
#include <mutex>
#include <typeinfo>
#include <vector>

namespace {

// {6E0B3F4A-52C1-4D7E-9A61-0C8D2B7F4E13}
const IID IID_VYRPageCaller = {0x6E0B3F4A, 0x52C1, 0x4D7E, {0x9A, 0x61, 0x0C, 0x8D, 0x2B, 0x7F, 0x4E, 0x13}};

class PageCaller final : public IServiceProvider {
 public:
  PageCaller(IServiceProvider* site, uint32_t page, bool remote) : site_(site), page_(page), remote_(remote) {
    if (site_) site_->AddRef();
  }
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    if (iid == IID_IUnknown || iid == IID_IServiceProvider || iid == IID_VYRPageCaller) {
      *object = static_cast<IServiceProvider*>(this);
      AddRef();
      return S_OK;
    }
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++references_; }
  ULONG Release() override {
    ULONG left = --references_;
    if (left == 0) delete this;
    return left;
  }
  HRESULT QueryService(REFGUID service, REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    *object = nullptr;
    return site_ ? site_->QueryService(service, iid, object) : E_NOINTERFACE;
  }
  uint32_t Page() const { return page_; }
  bool Remote() const { return remote_; }

 private:
  ~PageCaller() {
    if (site_) site_->Release();
  }
  std::atomic<ULONG> references_{1};
  IServiceProvider* site_;
  const uint32_t page_;
  const bool remote_;
};

std::mutex& ObserverLock() {
  static std::mutex lock;
  return lock;
}
std::vector<VYRPageEndObserver>& Observers() {
  static std::vector<VYRPageEndObserver> observers;
  return observers;
}

}  // namespace

uint32_t VYRNewPageNumber() {
  static std::atomic<uint32_t> next{0};
  uint32_t page;
  do page = ++next; while (page == 0);
  return page;
}

IServiceProvider* VYRCreatePageCaller(IServiceProvider* site, uint32_t page, bool remote) {
  return new PageCaller(site, page, remote);
}

bool VYRGetCallerPage(IServiceProvider* caller, VYRCallerPage* out) {
  if (caller == nullptr) return false;
  // Every native call asks: a caller that is a page caller itself is read without a query and
  // its two counted references (its class tells it, so nothing else is read as one).
  if (typeid(*caller) == typeid(PageCaller)) {
    const auto* page = static_cast<const PageCaller*>(caller);
    if (out) {
      out->page = page->Page();
      out->remote = page->Remote();
    }
    return true;
  }
  void* found = nullptr;
  if (FAILED(caller->QueryInterface(IID_VYRPageCaller, &found)) || found == nullptr) return false;
  auto* page = static_cast<PageCaller*>(static_cast<IServiceProvider*>(found));
  if (out) {
    out->page = page->Page();
    out->remote = page->Remote();
  }
  page->Release();
  return true;
}

bool VYRCallerIsRemotePage(IServiceProvider* caller) {
  VYRCallerPage page;
  return VYRGetCallerPage(caller, &page) && page.remote;
}

// The shown page's number and rights change together: one word holds both.
constexpr uint64_t kShownPageRemote = uint64_t{1} << 32;

bool VYRIsPageShown(const VYRContainerRef& container, uint32_t page) {
  if (!container) return false;
  const uint64_t shown = container->shownPage.load();
  if (shown & kShownPageRemote) return false;
  return page == 0 || page == static_cast<uint32_t>(shown);
}

void VYRSetShownPage(const VYRContainerRef& container, uint32_t page, bool remote) {
  if (!container) return;
  container->shownPage.store(page | (remote ? kShownPageRemote : 0));
}

void VYRAddPageEndObserver(VYRPageEndObserver observer) {
  std::lock_guard<std::mutex> guard(ObserverLock());
  Observers().push_back(std::move(observer));
}

void VYRPageEnded(uint32_t container, uint32_t page) {
  if (page == 0) return;
  std::vector<VYRPageEndObserver> observers;
  {
    std::lock_guard<std::mutex> guard(ObserverLock());
    observers = Observers();
  }
  for (const VYRPageEndObserver& observer : observers) observer(container, page);
}
