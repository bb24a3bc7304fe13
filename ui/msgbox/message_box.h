// The container's own message box: a pop-up window of the class "VYRCC MessageBox Window"
// with a text and up to three push buttons (and an optional check box), modal by default
// (the caller runs the box's message loop and gets the pressed button back; the box is a
// dialog of its owner's window, which takes no input meanwhile) or modeless. An application's
// skin for boxes draws it (message_box_skin.h).
// Without anybody to answer it (no display and no input source) the box takes the headless
// answer of the user layer's message-box policy.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "platform/user/user.h"
#include "ui/msgbox/message_box_model.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_record.h"

namespace vyr::ui {

struct MessageBoxRequest {
  HWND owner = nullptr;
  std::string text;
  std::string details;
  std::string caption;
  uint32_t value = 0;
  uint32_t flags = 0;
  std::string buttonTexts[3];
  std::string body;
  std::string checkBox;
  std::string link;
  std::string icon;
  std::string handlerName;
  // A script value kept with the box for its caller (null for none).
  std::shared_ptr<void> scriptValue;
};

struct VYRMESSAGEBOX {
  char tag[65] = "+VYRMESSAGEBOX";
  HWND box = nullptr;
  HWND owner = nullptr;
  HWND parent = nullptr;
  MessageBoxRequest contents;
  int result = 0;
  int checkState = 0;
  std::string enteredText;
  MessageBoxLayout layout;
  std::string buttonCaptions[3];
  std::string checkCaption;
  HWND bodyContainer = nullptr;  // the window of a page body's container
  bool refused = false;          // the handler refused the box when it opened
  // The box holds its owner's top-level window in the modal state until it goes (a box that
  // leaves its owner free, a child-modal one and one without an owner do not).
  BaseWindowHandle heldOwner;
  // The application's skin for boxes when it draws this box ("#messagebox"); empty otherwise.
  SkinHandle skin;
};

// The window record of a box (a child-modal box keeps its own, apart from its owner's).
BaseWindowHandle MessageBoxWindowRecord(HWND box);

// True only for a live record of a box (records are looked up, never probed).
bool IsMessageBoxRecord(const void* record);

// Modal: the code of the button that closed the box (8 when closed otherwise; 0 when no box
// could be made), with the check state and entered text when asked for. Modeless (flags 0x8):
// the id of the box's window record, or 0.
intptr_t VYRCCMessageBox(const MessageBoxRequest& request, int* checkState = nullptr,
                         std::string* enteredText = nullptr);
// Copies the check box state and the body's value into the record; 1.
int MessageBoxDataControls(HWND box);

// Called with each box once it is built, painted and shown, before its loop runs: an input
// source (a test, an automation) answers it from here. While a source is set, the headless
// policy is not used.
// Start-up installs AnswerMessageBoxWithoutDisplay (also used while none is set).
using MessageBoxShownHook = std::function<void(HWND box)>;
void SetMessageBoxShownHook(MessageBoxShownHook hook);
bool MessageBoxShownHookInstalled();
// On a display the box waits for the user; without one the headless policy answers it.
void AnswerMessageBoxWithoutDisplay(HWND box);
// Without a display, the text an input field of a box is answered with (by default the field
// keeps its initial text); the answer is logged with the pressed button.
void SetHeadlessMessageBoxText(const std::string& text);

// A box whose body is a page ("WEBBROWSER") hosts a browser container of the hosting layer; a
// close request then asks the owner's page first ("VYROnMessageBoxClosing", 8194 keeps the box).
struct MessageBoxBrowserHooks {
  // Makes a container on the calling thread with the creation flags; its window, which the
  // box makes a child of the body, or null.
  std::function<HWND(DWORD flags)> create;
  // Takes the container to its address.
  std::function<bool(HWND container, const std::string& url)> navigate;
  // Closes the container (its window goes with it).
  std::function<void(HWND container)> destroy;
};
void SetMessageBoxBrowserHooks(MessageBoxBrowserHooks hooks);
// The style word of a page body adds only these creation flags; native access and the other
// flags of application windows never come from it.
constexpr DWORD kMessageBoxBodyStyleFlags = WB_ALLOWSRENAVIGATION | WB_USESPLASH | WB_ALLOWSSCROLLBAR;

// A box with a handler name tells the owner's page, through that script function, that it
// opens ("VYRMessageBoxOpen", answered with an action code: 8194 closes the box at once) and
// that it closes ("VYRMessageBoxClose"). Installed by the script layer; without it the handler
// hears nothing.
using MessageBoxNotifyHook =
    std::function<int(HWND owner, HWND box, const std::string& handler, const char* notification)>;
void SetMessageBoxNotifyHook(MessageBoxNotifyHook hook);

// Keeps a child-modal box centred inside `window` and fits a page body's container into its
// host; 1.
int SizeChildModalMessageBox(HWND window);

// Colours of a box drawn without a skin.
constexpr uint32_t kMessageBoxBackground = 0xFFF0F0F0;
constexpr uint32_t kMessageBoxButtonFace = 0xFFE1E1E1;
constexpr uint32_t kMessageBoxButtonPressed = 0xFFCCE4F7;
constexpr uint32_t kMessageBoxButtonBorder = 0xFFADADAD;
constexpr uint32_t kMessageBoxDefaultBorder = 0xFF0078D7;

}  // namespace vyr::ui
