// Creation flags of container windows (the WB_ words script passes and definition texts name),
// the window flag word kept in each window record, and the maps between them. Pure values:
// nothing here touches a window.
#pragma once

#include <cstdint>

#include "platform/types.h"

namespace vyr::ui {

// Creation flags.
constexpr DWORD WB_MODAL = 0x1;
constexpr DWORD WB_VISIBLE = 0x2;
constexpr DWORD WB_ALLOWSRENAVIGATION = 0x4;
constexpr DWORD WB_USESPLASH = 0x8;
constexpr DWORD WB_CENTERONDESKTOP = 0x10;
constexpr DWORD WB_SIZERELATIVETOCONTAINER = 0x20;
constexpr DWORD WB_VYRLOADERWINDOW = 0x80;
constexpr DWORD WB_DONTMOVEFRAME = 0x100;
constexpr DWORD WB_ALLOWSSCROLLBAR = 0x400;
constexpr DWORD WB_ROOTWINDOW = 0x800;
constexpr DWORD WB_ALLOWSMINIMIZE = 0x1000;
constexpr DWORD WB_ALLOWSMAXIMIZE = 0x2000;
constexpr DWORD WB_ASYNC = 0x4000;
constexpr DWORD WB_ALLOWSFULLSCREEN = 0x8000;
constexpr DWORD WB_ALLOWSRESIZEGRIP = 0x10000;
constexpr DWORD WB_DENYCLOSE = 0x20000;
constexpr DWORD WB_STARTMAXIMIZED = 0x40000;
constexpr DWORD WB_SEPARATEDTHREAD = 0x80000;
constexpr DWORD WB_ALLOWSVYR = 0x100000;
constexpr DWORD WB_EXCLUSIVE = 0x200000;
constexpr DWORD WB_STARTMINIMIZED = 0x400000;
constexpr DWORD WB_ALLOWSTITLEICON = 0x800000;
constexpr DWORD WB_WAITRENDERCOMPLETE = 0x1000000;
constexpr DWORD WB_SYSTEMAPPWINDOW = 0x2000000;
constexpr DWORD WB_MAINWINDOW = 0x4000000;
constexpr DWORD WB_USEADDRESSASCODE = 0x8000000;
constexpr DWORD WB_TRACKCHILDREN = 0x10000000;
constexpr DWORD WB_PROTECTED = 0x40000000;
constexpr DWORD WB_TOPWINDOW = 0x80000000;

// Friend flags of a container.
constexpr DWORD FRIEND_CALLER = 0x2;
constexpr DWORD FRIEND_PARENT = 0x4;
constexpr DWORD FRIEND_NOTIFYPARENT = 0x8;

// Window flag word of a window record.
constexpr uint32_t WF_DONTMOVE = 0x8;
constexpr uint32_t WF_MINIMIZE = 0x10;
constexpr uint32_t WF_MAXIMIZE = 0x20;
constexpr uint32_t WF_DENYCLOSE = 0x40;
constexpr uint32_t WF_TITLEICON = 0x200;
constexpr uint32_t WF_MESSAGEBOX = 0x400;
constexpr uint32_t WF_FULLSCREEN = 0x4000;
constexpr uint32_t WF_APPWINDOW = 0x80000;
constexpr uint32_t WF_RESIZEGRIP = 0x400000;
constexpr uint32_t WF_MODAL = 0x2000000;

// Flag words of the container's own windows.
constexpr uint32_t WF_MAIN_WINDOW = 0x18;
constexpr uint32_t WF_DEBUG_WINDOW = 0x80030;
constexpr uint32_t WF_POPUP_MENU = 0x48;
constexpr uint32_t WF_MESSAGEBOX_DETAILS = 0x408;
constexpr uint32_t WF_MESSAGEBOX_UNOWNED = 0x80600;

// State flags A and B of a window record.
constexpr uint32_t WSA_OPEN = 0x100;
constexpr uint32_t WSA_CLOSE_ASKED = 0x200;
constexpr uint32_t WSB_REFUSE_CLOSE = 0x20;
constexpr uint32_t WSB_EXIT_CLOSING = 0x40;
constexpr uint32_t WSB_CREATING = 0x80;
constexpr uint32_t WSB_CLOSING_EVENTS = 0x100;
constexpr uint32_t WSB_DONTMOVE = 0x400;

// The OR of the creation flags named by the words of a definition text (blanks, commas or
// semicolons between words, case ignored); 0 for an empty or null text.
DWORD ParseWindowFlags(const char* text);
DWORD ParseWindowFriendFlags(const char* text);
// The window-record flag word of a set of creation flags; bits without a window meaning drop.
uint32_t ContainerFlagsToWindowFlags(DWORD creationFlags);

}  // namespace vyr::ui
