// Chains the own-method groups of "VYRCC" (see own_methods.h). Each group answers only its
// own DISPIDs, so the group that answered an id is remembered and asked first the next time;
// when it does not answer, the whole chain is walked in order as before.
#include "services/methods/own_methods.h"

#include <algorithm>
#include <atomic>
#include <memory>
#include <vector>

#include "services/methods/conversion_methods.h"
#include "services/methods/device_methods.h"
#include "services/methods/dialog_methods.h"
#include "services/methods/event_methods.h"
#include "services/methods/input_methods.h"
#include "services/methods/log_methods.h"
#include "services/methods/mail_method.h"
#include "services/methods/notify_icon_methods.h"
#include "services/methods/plugin_methods.h"
#include "services/methods/process_methods.h"
#include "services/methods/system_methods.h"
#include "services/methods/text_methods.h"
#include "services/methods/tip_methods.h"
#include "services/vyrcc_names.h"

namespace {

constexpr VYRMethodHandler kGroups[] = {VYRCCConversionMethodsInvoke, VYRCCTextMethodsInvoke,
                                        VYRCCSplitInvoke, VYRCCEventMethodsInvoke, VYRCCMailMethodsInvoke,
                                        VYRCCProcessMethodsInvoke, VYRCCLogMethodsInvoke,
                                        VYRCCSystemMethodsInvoke, VYRCCDialogMethodsInvoke,
                                        VYRCCPluginMethodsInvoke, VYRCCInputMethodsInvoke,
                                        VYRCCNotifyIconMethodsInvoke, VYRCCDeviceMethodsInvoke,
                                        VYRCCTipMethodsInvoke};
constexpr int kNoRoute = -1;

// The own DISPIDs, sorted, each with the index of the group that last answered it.
class Routes {
 public:
  Routes() {
    for (size_t i = 0; i < vyr::services::kVYRCCOwnMemberCount; ++i)
      ids_.push_back(vyr::services::kVYRCCOwnMembers[i].dispid);
    std::sort(ids_.begin(), ids_.end());
    ids_.erase(std::unique(ids_.begin(), ids_.end()), ids_.end());
    groups_ = std::make_unique<std::atomic<int>[]>(ids_.size());
    for (size_t i = 0; i < ids_.size(); ++i) groups_[i].store(kNoRoute, std::memory_order_relaxed);
  }
  std::atomic<int>* Of(DISPID id) const {
    const auto it = std::lower_bound(ids_.begin(), ids_.end(), id);
    return it != ids_.end() && *it == id ? &groups_[it - ids_.begin()] : nullptr;
  }

 private:
  std::vector<DISPID> ids_;
  std::unique_ptr<std::atomic<int>[]> groups_;
};

}  // namespace

HRESULT VYRCCOwnMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                              VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  static const Routes routes;
  // Objects being built or torn down go through the whole chain.
  std::atomic<int>* route = object != nullptr && object->lifecycle == 0 ? routes.Of(dispid) : nullptr;
  if (route != nullptr) {
    const int known = route->load(std::memory_order_relaxed);
    if (known != kNoRoute) {
      const HRESULT hr = kGroups[known](object, dispid, lcid, flags, params, result, error, caller);
      if (hr != DISP_E_MEMBERNOTFOUND) return hr;
    }
  }
  for (int g = 0; g < static_cast<int>(std::size(kGroups)); ++g) {
    const HRESULT hr = kGroups[g](object, dispid, lcid, flags, params, result, error, caller);
    if (hr != DISP_E_MEMBERNOTFOUND) {
      if (route != nullptr) route->store(g, std::memory_order_relaxed);
      return hr;
    }
  }
  return DISP_E_MEMBERNOTFOUND;
}
