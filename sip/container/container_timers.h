// The SIP stack's timers on the container's timer service: each SIP timer is a periodic
// container timer delivered on the owning window's thread (the main window by default). The
// SIP callback is held here, not by the container record, so a killed timer's callback is
// never reached again and one that kills itself lives until it returns.
#pragma once

#include <cstdint>

#include "platform/types.h"
#include "platform/user/user.h"
#include "sip/sip_services.h"

class SIPContainerTimerService : public SIPTimerService {
 public:
  // `window` receives the deliveries (null: the container's main window at each set); the
  // flags are the container's delivery flags (0: on the window's thread).
  explicit SIPContainerTimerService(HWND window = nullptr, DWORD deliveryFlags = 0);
  ~SIPContainerTimerService() override;  // kills the timers it still has
  SIPContainerTimerService(const SIPContainerTimerService&) = delete;
  SIPContainerTimerService& operator=(const SIPContainerTimerService&) = delete;

  uint32_t SetTimer(uint32_t key, uint32_t intervalMs, std::function<void(uint32_t id)> callback) override;
  bool ResetTimer(uint32_t id, uint32_t intervalMs) override;
  bool KillTimer(uint32_t id) override;
  bool IsTimer(uint32_t id) const override;
  uint32_t FiredCount(uint32_t id) const override;
  uint32_t Interval(uint32_t id) const override;

 private:
  HWND window_;
  DWORD flags_;
};
