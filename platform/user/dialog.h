// Dialogs made from templates: a template names the dialog's style, size, title and font and
// lists its controls, all placed in dialog units (a quarter of the font's average character
// width across, an eighth of its height down). The dialog is a window of the class "#32770",
// whose procedure hands each message to the dialog procedure first: a dialog procedure answers
// TRUE for a message it handled (the result then is what it stored under DWLP_MSGRESULT) and
// FALSE to leave the message to the default processing.
//
// Programs of this system carry no resource section: the templates a program names are
// registered by name with the layer, once, before they are used.
#pragma once

#include <string>
#include <vector>

#include "platform/user/user.h"

using DLGPROC = INT_PTR (*)(HWND, UINT, WPARAM, LPARAM);

constexpr const char* kDialogClassName = "#32770";
// The dialog's window longs: the answer of the last message, the dialog procedure and a
// word for the program.
constexpr int DWLP_DLGPROC = 8;
constexpr int DWLP_USER = 16;
constexpr int DLGWINDOWEXTRA = 24;
constexpr int DWL_MSGRESULT = DWLP_MSGRESULT;

// Dialog styles.
constexpr DWORD DS_SETFONT = 0x0040;
constexpr DWORD DS_MODALFRAME = 0x0080;
constexpr DWORD DS_CONTROL = 0x0400;
constexpr DWORD DS_CENTER = 0x0800;
constexpr DWORD WS_GROUP = 0x00020000;

struct DialogItemTemplate {
  std::string className;
  std::string text;
  WORD id = 0;
  DWORD style = 0;  // WS_CHILD is added
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
};

struct DialogTemplate {
  DWORD style = 0;
  DWORD exStyle = 0;
  short x = 0, y = 0, cx = 0, cy = 0;  // dialog units
  std::string title;
  std::string fontFace;  // with DS_SETFONT
  WORD pointSize = 8;
  std::vector<DialogItemTemplate> items;
};

// Makes the dialog and its controls, sends the dialog procedure WM_INITDIALOG (wParam the first
// tab stop, lParam `init`; TRUE gives that control the focus) and shows the dialog when the
// template has WS_VISIBLE. A DS_CENTER dialog is centred on the screen. Null, with nothing
// left behind, when the template is unknown or a control cannot be made.
HWND CreateDialogIndirectParamA(HINSTANCE instance, const DialogTemplate* dialog, HWND parent, DLGPROC proc,
                                LPARAM init);
HWND CreateDialogParamA(HINSTANCE instance, LPCSTR templateName, HWND parent, DLGPROC proc, LPARAM init);
// The procedure of the class "#32770".
LRESULT DefDlgProcA(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam);
HWND GetDlgItem(HWND dialog, int id);
// Dialog units to pixels for the dialog's font (left and right across, top and bottom down).
BOOL MapDialogRect(HWND dialog, RECT* rect);

namespace platform::user {

// Keeps a template under a name (case ignored) for CreateDialogParamA; a later one replaces it.
void RegisterDialogTemplate(const std::string& name, const DialogTemplate& dialog);
// The base units of a font of the point size: its average character width (x) and height (y)
// in pixels.
POINT DialogBaseUnits(int pointSize);

}  // namespace platform::user
