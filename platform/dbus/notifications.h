// Balloons of notification-area icons shown by the desktop's notification service
// (org.freedesktop.Notifications on the user's session bus). Each icon has at most one
// balloon; what becomes of it comes back to the icon's window through the icon's callback
// message: shown, clicked, timed out (or dismissed by the user), hidden.
#pragma once

#include "platform/user/notify_icon.h"

namespace platform::dbus {

// The presenter to hand to platform::user::SetBalloonPresenter at start-up. The session bus is
// reached on first use; without a bus or a service on it a balloon is not shown.
platform::user::BalloonPresenter SessionNotificationBalloons();

// How long a balloon stays, in milliseconds, for the time-out its icon asks (milliseconds);
// the desktop keeps balloons between 10 and 30 seconds.
int BalloonTimeoutMilliseconds(UINT requested);
// The balloon's body as the service reads it: its markup characters escaped.
std::string BalloonBody(const std::string& text);

}  // namespace platform::dbus
