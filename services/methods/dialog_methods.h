// The "VYRCC" dialog methods: files to open, a file to save, a folder, and the colour method.
// Each dialog runs on a thread of its own, so the call returns at once; the user's choice goes
// to the script callback named in the call, and a cancelled dialog delivers nothing. Who
// answers a dialog is the installed chooser (a desktop front end, a test, an automation);
// without one, a simple window of the dialog's own asks while the desktop is on screen
// (dialog_window.h), and with nobody to ask every dialog counts as cancelled.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "platform/user/user.h"
#include "script/dispatch_ex.h"

constexpr DISPID VYRCC_SHOWCOLORPICKER = 15200;
constexpr DISPID VYRCC_SELECTOPENFILENAME = 15201;
constexpr DISPID VYRCC_SELECTSAVEFILENAME = 15202;
constexpr DISPID VYRCC_SELECTOPENFOLDERNAME = 15203;

// Dialog flags as the system's dialogs know them.
constexpr uint32_t OFN_HIDEREADONLY = 0x4;
constexpr uint32_t OFN_NOCHANGEDIR = 0x8;
constexpr uint32_t OFN_ALLOWMULTISELECT = 0x200;
constexpr uint32_t OFN_PATHMUSTEXIST = 0x800;
constexpr uint32_t OFN_FILEMUSTEXIST = 0x1000;
constexpr uint32_t OFN_OVERWRITEPROMPT = 0x2;
constexpr uint32_t OFN_EXPLORER = 0x80000;
constexpr uint32_t OFN_NODEREFERENCELINKS = 0x100000;
constexpr uint32_t OFN_ENABLESIZING = 0x800000;
constexpr uint32_t BIF_RETURNONLYFSDIRS = 0x1;
constexpr uint32_t BIF_RETURNFSANCESTORS = 0x8;
constexpr uint32_t BIF_EDITBOX = 0x10;
constexpr uint32_t BIF_NEWDIALOGSTYLE = 0x40;
constexpr uint32_t BIF_BROWSEINCLUDEURLS = 0x80;
constexpr uint32_t BIF_BROWSEINCLUDEFILES = 0x4000;

struct FileDialogRequest {
  HWND owner = nullptr;
  bool save = false;
  std::string title;
  // (description, patterns joined by ";") in the script's order.
  std::vector<std::pair<std::string, std::string>> filters;
  int filterIndex = 0;
  std::string initialFile;
  uint32_t flags = 0;  // OFN_*
};
struct FolderDialogRequest {
  HWND owner = nullptr;
  std::string caption;
  std::string instruction;
  uint32_t flags = 0;  // BIF_*
};

// A chooser answers on the dialog's thread: true with the chosen paths (one, or several when
// OFN_ALLOWMULTISELECT is set) or the chosen folder; false when the user cancelled.
struct DialogChooser {
  std::function<bool(const FileDialogRequest&, std::vector<std::string>* paths)> chooseFiles;
  std::function<bool(const FolderDialogRequest&, std::string* folder)> chooseFolder;
};
void VYRSetDialogChooser(DialogChooser chooser);
bool VYRDialogChooserInstalled();

// The script's filter text ("Images:*.png,*.jpg;All:*.*") as (description, patterns) pairs.
std::vector<std::pair<std::string, std::string>> ConvertDialogFilter(const std::string& text);
// The text delivered for chosen files: each path quoted, joined by ",".
std::string ReportFileDialogResult(const std::vector<std::string>& paths);

// VYRShowColorPicker (colour) -> the colour, unsigned; no dialog.
// VYRSelectOpenFileName / VYRSelectSaveFileName (callback, title, filter, filter index, initial
// file, flags) -> 0 when the dialog's thread started, else 1. VYRSelectOpenFolderName
// (callback, caption, instruction, flags) -> the same. The callback is a function name or a
// script function.
HRESULT VYRCCDialogMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller);
