// The container's own answers to the hooks that the core, the script runtime, the package and
// window libraries leave open for a higher layer: the main container's events, the plug-in
// entry, script pages from packages, script message boxes, the loader path, the pre-translate
// filter (browser accelerators, then Tab between native controls), web files, the interval of
// delay handles, host addresses, notification icons, private skin classes, the clipboard probe
// of edit menus and engine traces. Each adapter only joins two libraries; the decisions stay in
// them.
#include "app/wiring/seams.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/globals.h"
#include "core/instance.h"
#include "core/main_window.h"
#include "core/runtime/files.h"
#include "core/runtime/variants.h"
#include "core/script_events.h"
#include "core/waits.h"
#include "engine/system/trace.h"
#include "host/container.h"
#include "host/document_host_site.h"
#include "host/hosting.h"
#include "media/media_container.h"
#include "media/media_session.h"
#include "media/voice_engine_holder.h"
#include "package/defs.h"
#include "package/drova.h"
#include "package/extract.h"
#include "package/loader.h"
#include "platform/dbus/notifications.h"
#include "platform/gdi/gdi.h"
#include "platform/gdi/icon_pixels.h"
#include "platform/gdi/notify_tray.h"
#include "platform/html/script_engine.h"
#include "platform/user/clipboard.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/input.h"
#include "platform/user/window_frame.h"
#include "script/arguments.h"
#include "script/core_classes.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/methods/dialog_window.h"
#include "services/methods/notify_icon_methods.h"
#include "services/methods/system_methods.h"
#include "services/net/http_get.h"
#include "services/sockets/socket_routines.h"
#include "services/vyrcc_object.h"
#include "sip/agent/sip_agent.h"
#include "ui/behavior/tree_view.h"
#include "ui/controls/native_list_tree.h"
#include "ui/image/image.h"
#include "ui/menu/menu_window.h"
#include "ui/msgbox/message_box.h"
#include "ui/skin/paint.h"
#include "ui/window/app_bar.h"
#include "ui/window/child_controls.h"
#include "ui/window/container_window.h"
#include "ui/window/window_events.h"
#include "ui/window/window_record.h"

namespace pkg = vyr::package;

namespace {

// ---- the main container's events ----

// The page that hears the application's events: the container the script named as its main
// window, else the application window's (the loader's) page.
HWND MainContainerTarget() {
  HWND named = VYRGlobals().mainContainerWindow.load();
  if (named != nullptr && IsWindow(named)) return named;
  for (const vyr::ui::BaseWindowHandle& record : vyr::ui::WindowRecordsSnapshot()) {
    if (vyr::ui::IsBaseWindowHandleValid(record) && (record->creationFlags & vyr::ui::WB_MAINWINDOW) != 0) {
      if (HWND host = vyr::ui::FindBrowserHostChild(record->window)) return host;
    }
  }
  HWND loader = vyr::host::VYRHostLoaderWindow();
  return loader != nullptr && IsWindow(loader) ? vyr::ui::FindBrowserHostChild(loader) : nullptr;
}

// How many of an event's leading arguments the page receives as numbers (the rest are texts):
// a broadcast's two words, a message's identifier, a device's kind (and a volume's mask and flags).
size_t NumericArgumentCount(const char* name, const std::vector<std::string>& args) {
  if (std::strcmp(name, "VYROnVYRCCBroadcastNotification") == 0) return args.size();
  if (std::strcmp(name, "VYROnVYRCCMessage") == 0) return 1;
  if (std::strcmp(name, "VYROnDeviceInsert") == 0 || std::strcmp(name, "VYROnDeviceRemove") == 0) {
    return !args.empty() && args[0] == "1" ? args.size() : 1;
  }
  return 0;
}

void AnswerFromVariant(const VARIANT& value, VYRScriptAnswer* answer) {
  if (value.vt == VT_BSTR) {
    answer->kind = VYRScriptAnswer::Text;
    answer->text = vyr::script::AnsiArgument(value);
  } else if (value.vt == VT_BOOL) {
    answer->kind = VYRScriptAnswer::Boolean;
    answer->value = value.boolVal ? 1 : 0;
  } else {
    answer->kind = VYRScriptAnswer::Integer;
    answer->value = IsNumericVariantType(value) ? VariantToInteger(value) : 0;
  }
}

bool RaiseInMainContainer(const char* name, const std::vector<std::string>& args, DWORD flags,
                          VYRScriptAnswer* answer) {
  HWND target = MainContainerTarget();
  if (target == nullptr) return false;
  VYRJSArray list;
  const size_t numbers = NumericArgumentCount(name, args);
  for (size_t i = 0; i < args.size(); i++) {
    if (i < numbers) {
      JSArrayAddInt(&list, static_cast<int32_t>(std::strtoll(args[i].c_str(), nullptr, 10)));
    } else {
      JSArrayAddString(&list, args[i].c_str());
    }
  }
  VARIANT result;
  VariantInit(&result);
  // The page's function gets the arguments as one list, as every container event; an event
  // without arguments passes none. Only the application's own page hears them: a web page the
  // main window shows would read the command lines of later starts and could refuse the exit.
  const int code = VYRFireScriptEventToPage(target, 0, name, args.empty() ? nullptr : &list, &result, flags);
  if (code == VYRERROR_NOTFOUND || code == VYRERROR_NOTALLOWED) {
    // The page has no such function, or is not the application's: the container answers as it
    // does without a page.
    VariantClear(&result);
    return false;
  }
  if (flags & VYRDF_ACTION_ANSWER) {
    answer->kind = VYRScriptAnswer::Integer;
    answer->value = code;
  } else if (code != VYRERROR_NOERROR) {
    answer->kind = VYRScriptAnswer::Integer;
    answer->value = code;
  } else {
    AnswerFromVariant(result, answer);
  }
  VariantClear(&result);
  return true;
}

// ---- the plug-in entry: a plug-in library calls a script interface of a container ----

int InvokePlugInInterface(HWND window, const char* interfaceName, const char* text, DWORD flags) {
  HWND host = vyr::ui::FindBrowserHostChild(window);
  HWND target = host != nullptr ? host : window;
  // The text is the interface's one argument.
  VARIANT argument;
  VariantFromString(&argument, text);
  VARIANT result;
  VariantInit(&result);
  int code = VYRDeliverAPC(target, interfaceName, nullptr, nullptr, &argument, &result, flags);
  if (code == VYRERROR_NOERROR && !(flags & VYRDF_ACTION_ANSWER)) {
    code = result.vt == VT_BOOL ? (result.boolVal ? 1 : 0) : VariantToInteger(result);
  }
  VariantClear(&result);
  return code;
}

// ---- script pages run from packages ----

bool RunScriptPage(const std::string& page, uint32_t windowFlags, bool wait) {
  std::string url = pkg::VYRPrepareStartURL(page.c_str(), pkg::WB_USEADDRESSASCODE, windowFlags);
  if (url.empty()) return false;
  if (url.rfind("vyr:", 0) != 0 && url.find("://") == std::string::npos) url = "vyr:" + url;
  vyr::ui::VYRIBCCreateParams params;
  params.containerText = url;
  params.flags = windowFlags;
  HWND window = nullptr;
  vyr::ui::CreateContainerWindow(params, &window);
  if (window == nullptr) return false;
  if (wait) {
    if (GetWindowThreadProcessId(window, nullptr) == GetCurrentThreadId()) {
      RunModalMessageLoop(window);
    } else {
      // A page with a thread of its own: this thread keeps its messages flowing meanwhile.
      while (IsWindow(window)) SleepWithMessages(20);
    }
  }
  return true;
}

// ---- script message boxes: the container's own box ----

int ShowContainerMessageBox(HWND owner, const std::string& text, const std::string& caption, uint32_t value,
                            uint32_t flags, const std::string& field, std::string* answer) {
  vyr::ui::MessageBoxRequest request;
  request.owner = owner;
  request.text = text;
  request.caption = caption;
  request.value = value;
  // Only the box's own flags pass; the alert's 0x10 and 0x20 mean nothing to it.
  request.flags = flags & (vyr::ui::MBF_HIDDEN | vyr::ui::MBF_CHILDMODAL);
  request.body = field;
  std::string entered;
  const int result = static_cast<int>(vyr::ui::VYRCCMessageBox(request, nullptr, &entered));
  if (answer != nullptr && !field.empty()) *answer = entered;
  return result;
}

// ---- keys for the browser's accelerators and dialog navigation before they are dispatched ----

BOOL PreTranslateContainerKeys(HWND dialog, MSG* msg) {
  if (msg == nullptr || msg->message < 0x100 || msg->message > 0x109 || msg->hwnd == nullptr) return TRUE;
  for (HWND w = msg->hwnd; w != nullptr; w = GetParent(w)) {
    if (vyr::host::BrowserContainer* container = vyr::host::BrowserContainer::FromWindow(w)) {
      // A page moves its own focus between its fields: its keys are not the dialog's.
      if (!container->Attached()) return TRUE;
      return vyr::host::TranslateBrowserAccelerator(container, msg) == 0 ? FALSE : TRUE;
    }
  }
  // Native controls of the loop's window: Tab goes between them. Return and Escape stay the
  // controls' own: a container window has no OK or Cancel of its own to press.
  const bool tab = msg->message == WM_KEYDOWN && msg->wParam == VK_TAB;
  return tab && dialog != nullptr && IsDialogMessageA(dialog, msg) ? FALSE : TRUE;
}

// ---- the smaller services ----

// "Value" of a delay handle: the interval of its call while the call is still to run, else 0.
bool DelayedCallInterval(VYRHANDLE* handle, VARIANT* value) {
  DWORD interval = 0;
  if (handle == nullptr || !VYRDelayedInvokeInterval(static_cast<UINT_PTR>(handle->object), &interval)) return false;
  VariantClear(value);
  VariantFromULong(value, interval);
  return true;
}

int WebFileAnswers(const char* url) { return HTTPGetBySocket(url); }

HICON LoadNotifyIcon(const std::string& path) {
  BitmapHandle image = SKINLoadImage(path, 16, nullptr);
  return image && image->handle ? image->CopyAsIcon() : nullptr;
}
void DestroyNotifyIcon(HICON icon) { DestroyIcon(icon); }

// Private skin classes belong to a container: every window of one page finds them, another
// container does not.
std::string ContainerClassPrefix(uint32_t window) {
  HWND w = reinterpret_cast<HWND>(static_cast<uintptr_t>(window));
  char buf[40];
  if (VYRContainerRef container = VYRScriptContainerFromWindow(w)) {
    std::snprintf(buf, sizeof buf, "vyrcontainer.%u:", container->id);
  } else {
    std::snprintf(buf, sizeof buf, "vyrwin.%u:", window);
  }
  return buf;
}

// A container is modal while its top-level window shows the wait cursor; it takes mouse input
// unless that window shows the wait cursor or its input is disabled (a window without a record
// takes it).
bool ContainerIsModal(HWND window) {
  vyr::ui::BaseWindowHandle record = vyr::ui::GetTopBaseWindow(window);
  return vyr::ui::IsBaseWindowHandleValid(record) && record->waitCursorCount > 0;
}
bool ContainerAcceptsInput(HWND window) {
  vyr::ui::BaseWindowHandle record = vyr::ui::GetTopBaseWindow(window);
  return !vyr::ui::IsBaseWindowHandleValid(record) || (record->waitCursorCount < 1 && record->inputDisableCount < 1);
}

// The application is ending: its calls are hung up (or cancelled, or refused), their media
// sessions end and the phone's registrations are withdrawn first, while the container's threads
// still run; the window thread keeps its messages going meanwhile (a session's last events
// reach the page through it).
void WithdrawPhoneRegistrations() {
  SIPEndCalls(3000, [] { SleepWithMessages(10); });
  media::SIPEndMediaSessions(3000, [] { SleepWithMessages(10); });
  SIPUnregisterAccounts(3000, [] { SleepWithMessages(10); });
}

// The edit fields' context menu offers paste while the display's clipboard holds text.
bool ClipboardHoldsText() { return IsClipboardFormatAvailable(CF_TEXT) != FALSE; }

// Skin layers shown only for a maximized (or only for a normal) window ask the window's state.
bool WindowIsZoomed(HWND window) { return IsZoomed(window) != FALSE; }

}  // namespace

void VYRInstallContainerSeams() {
  VYRSetMainContainerEventHandler(RaiseInMainContainer);
  VYRSetPlugInInvoker(InvokePlugInInterface);
  pkg::VYRPackageSetScriptPageRunner(RunScriptPage);
  VYRSetScriptMessageBoxHandler(ShowContainerMessageBox);
  VYRSetPreTranslateFilter(PreTranslateContainerKeys);
  VYRSetWebFileProbe(WebFileAnswers);
  VYRSetHandleValueReader(VYRHANDLE_TIMER, DelayedCallInterval);
  VYRCCSetHostAddressCacheFlush(ClearHostCache);
  // The product's own answers, installed here so that each seam says what the program does;
  // tests put their own source or fake in front of them.
  SetHostResolver(SystemResolve);
  media::SetMediaContainerEventSink(media::FireContainerEventToSIP);
  vyr::ui::SetMenuShownHook(vyr::ui::HideMenuWithoutDisplay);
  vyr::ui::SetMessageBoxShownHook(vyr::ui::AnswerMessageBoxWithoutDisplay);
  vyr::services::VYRCCSetExitHandler(vyr::services::VYRCCExitContainer);
  VYRSetNotifyIconLoader({LoadNotifyIcon, DestroyNotifyIcon});
  // Notification-area icons dock into the desktop's system tray when one runs.
  platform::user::SetNotifyIconPresenter(gdi::XEmbedTrayPresenter());
  // Their balloons show through the desktop's notification service.
  platform::user::SetBalloonPresenter(platform::dbus::SessionNotificationBalloons());
  platform::user::SetIconPixelsReader(gdi::ReadIconPixels);
  pkg::DrovaSetWindowPrefixResolver(ContainerClassPrefix);
  SKINSetZoomedProbe(WindowIsZoomed);
  vyr::ui::SetClipboardTextProbe(ClipboardHoldsText);
  VYRIBCSetWindowInputHooks({ContainerIsModal, ContainerAcceptsInput});
  // Clicks on a tree's items reach the page through the tree's behaviour, and its buttons open
  // and fold items through the routine that asks the page.
  vyr::ui::SetTreeItemEvents({vyr::ui::FireTreeItemEventToPage, vyr::ui::ToggleTreeItemThroughPage});
  VYRSetAppBarDocker(vyr::ui::VYRAppBarAttachWindow);
  // File and folder dialogs browse in the container's own window while the desktop is on
  // screen; nobody can answer them headless, so they count as cancelled there.
  VYRSetDialogChooser(DesktopDialogChooser());
  // A page's file field asks the same way, its chooser owned by the page's window.
  platform::html::SetPageFileChooser(PageFileDialogs(DesktopDialogChooser()));
  VYRCCSetExitPreparation(WithdrawPhoneRegistrations);
  // Ended from outside (SIGTERM), the container ends as its own exit does: registrations are
  // withdrawn and windows closed. Script running now is ended first, or a page that never
  // returns would keep its thread from closing anything.
  OnTerminationRequest([] {
    platform::html::StopRunningScripts();
    VYRCCRunExitSequence();
  });
  // Engine traces go to the log through the container's sink; the engine's filter decides
  // which lines there are (none unless the definitions ask).
  engine::Trace::SetTraceCallback(&media::VoiceEngineTraceCallback());
}

void VYRApplyLoaderSeams() {
  const pkg::LoaderState& state = pkg::VYRLoaderState();
  VYRSetScriptLoaderPath(state.loaderPath);
}

void VYRApplyEngineTraceLevel() {
  const pkg::LoaderState& state = pkg::VYRLoaderState();
  if (!state.startupDefs) return;
  // "log" / "enginetrace": the engine's trace level mask (0, the default, writes nothing).
  const int64_t mask = pkg::DefsGetNumber(*state.startupDefs, pkg::DefsMakeKey("log", "enginetrace"), 0);
  if (mask > 0) engine::Trace::SetLevelFilter(static_cast<uint32_t>(mask & 0xFFFF));
}
