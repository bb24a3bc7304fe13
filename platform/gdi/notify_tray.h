// Notification-area icons on an X desktop: every icon the shell records is docked into the
// system tray that owns the screen's "_NET_SYSTEM_TRAY_S<n>" selection (the freedesktop tray
// and XEmbed protocols), drawn from its icon, shows its tip while the pointer rests on it, and
// the user's clicks reach the icon's window as its callback message. Without a tray (or
// without a display) icons stay records only; a tray that starts later gets the icons then.
#pragma once

#include "platform/user/notify_icon.h"

namespace gdi {

// The presenter to hand to platform::user::SetNotifyIconPresenter at start-up.
platform::user::NotifyIconPresenter XEmbedTrayPresenter();

}  // namespace gdi
