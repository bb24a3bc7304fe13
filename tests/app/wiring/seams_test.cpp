// After the container's wiring, every hook that a lower library leaves for the product is
// installed: a hook that only a test ever installs is a feature the shipped program lacks.
// Hooks whose effect a test sees through the product are proved there instead (the window's
// modal and input states, application bars, web files for FileExists, the headless answer of
// message boxes and VYRCCExit ending the container in page_events_test). Hooks whose callers
// do the same without them (the system's host name resolution, headless menus, the exit
// handler, voice activity events sent to the phone) are not listed: their row could not fail.
#include <gtest/gtest.h>

#include "app/wiring/wiring.h"
#include "core/instance.h"
#include "core/main_window.h"
#include "core/runtime/files.h"
#include "core/script_events.h"
#include "core/waits.h"
#include "engine/system/trace.h"
#include "media/media_container.h"
#include "package/drova.h"
#include "platform/user/notify_icon.h"
#include "package/extract.h"
#include "script/core_classes.h"
#include "script/handles.h"
#include "services/container_object.h"
#include "services/methods/dialog_methods.h"
#include "services/methods/notify_icon_methods.h"
#include "services/methods/system_methods.h"
#include "services/sockets/socket_routines.h"
#include "services/vyrcc_object.h"
#include "ui/controls/native_list_tree.h"
#include "ui/menu/menu_window.h"
#include "ui/msgbox/message_box.h"
#include "ui/skin/paint.h"
#include "ui/window/child_controls.h"

namespace pkg = vyr::package;

TEST(ContainerWiring, EveryHookTheProductNeedsIsInstalled) {
  VYRInstallContainerWiring();
  struct Seam {
    const char* what;
    bool installed;
  } seams[] = {
      {"main container events (exit, instance messages, broadcasts, resume, devices)",
       VYRMainContainerEventHandlerInstalled()},
      {"plug-in calls into script", VYRPlugInInvokerInstalled()},
      {"script pages run from packages", pkg::VYRPackageScriptPageRunnerInstalled()},
      {"script message boxes (alert, prompt, echo)", VYRScriptMessageBoxHandlerInstalled()},
      {"pre-translate filter of the message loops", VYRPreTranslateFilterInstalled()},
      {"host address cache flush on resume", VYRCCHostAddressCacheFlushInstalled()},
      {"notification icon images", VYRNotifyIconLoaderInstalled()},
      {"notification icons in the system tray", platform::user::NotifyIconPresenterInstalled()},
      {"balloons through the notification service", platform::user::BalloonPresenterInstalled()},
      {"container prefix of private skin classes", pkg::DrovaWindowPrefixResolverInstalled()},
      {"engine trace sink", engine::Trace::Callback() != nullptr},
      {"maximized state for skin layers", SKINZoomedProbeInstalled()},
      {"registrations withdrawn when the application ends", VYRCCGetExitPreparation() != nullptr},
      {"file and folder dialogs", VYRDialogChooserInstalled()},
      {"paste offered while the clipboard holds text", vyr::ui::ClipboardTextProbeInstalled()},
      {"the interval of a delay handle", VYRHandleValueReaderInstalled(VYRHANDLE_TIMER)},
      {"clicks on tree items reach the page", vyr::ui::TreeItemEventsInstalled()},
  };
  for (const Seam& seam : seams) EXPECT_TRUE(seam.installed) << seam.what;
}
