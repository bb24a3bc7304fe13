// The dialogs' own window (see dialog_window.h). The controls keep their state and send their
// notifications; the window draws itself, its buttons and its field.
#include "services/methods/dialog_window.h"

#include <algorithm>
#include <mutex>

#include "platform/file.h"
#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 132;
constexpr RECT kPromptRect{12, 10, kWidth - 12, 30};
constexpr RECT kFieldRect{12, 36, kWidth - 12, 60};
constexpr RECT kOkRect{kWidth - 184, 88, kWidth - 100, 114};
constexpr RECT kCancelRect{kWidth - 92, 88, kWidth - 12, 114};
constexpr uint32_t kBackground = 0xFFF0F0F0;
constexpr uint32_t kBorder = 0xFF7A7A7A;
constexpr uint32_t kFace = 0xFFE1E1E1;
constexpr uint32_t kPressed = 0xFFCCE4F7;
constexpr uint32_t kFieldFace = 0xFFFFFFFF;
constexpr UINT_PTR kOwnerCheckTimer = 1;
constexpr UINT kOwnerCheckMs = 250;

struct PathWindow {
  const PathWindowRequest* request = nullptr;
  HWND field = nullptr;
  bool confirmed = false;
  std::string path;
};

PathWindow* StateOf(HWND window) { return reinterpret_cast<PathWindow*>(GetWindowLongPtrA(window, GWLP_USERDATA)); }

std::string TextOf(HWND window) {
  std::string text(static_cast<size_t>(SendMessageA(window, WM_GETTEXTLENGTH, 0, 0)) + 1, '\0');
  text.resize(static_cast<size_t>(SendMessageA(window, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
  return text;
}

std::string Trimmed(const std::string& text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(" \t") - first + 1);
}

void DrawLine(HDC dc, const std::string& text, RECT rect, UINT format) {
  HFONT font = CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Segoe UI");
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  const std::u16string wide = platform::AnsiToWide(text);
  DrawTextW(dc, reinterpret_cast<LPCWSTR>(wide.c_str()), static_cast<int>(wide.size()), &rect,
            format | DT_SINGLELINE | DT_VCENTER | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteObject(font);
}

void DrawField(HWND field) {
  HDC dc = GetDC(field);
  if (!dc) return;
  RECT r;
  GetClientRect(field, &r);
  gdi::FillRectColor(dc, r, kBorder);
  gdi::FillRectColor(dc, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1}, kFieldFace);
  DrawLine(dc, TextOf(field), {r.left + 4, r.top, r.right - 4, r.bottom}, DT_END_ELLIPSIS);
  ReleaseDC(field, dc);
  platform::user::PresentWindow(GetParent(field));
}

void DrawButton(const DRAWITEMSTRUCT* item) {
  HDC dc = GetDC(item->hwndItem);
  if (!dc) return;
  const RECT r = item->rcItem;
  gdi::FillRectColor(dc, r, kBorder);
  gdi::FillRectColor(dc, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1},
                     (item->itemState & ODS_SELECTED) ? kPressed : kFace);
  DrawLine(dc, item->CtlID == static_cast<UINT>(kPathWindowOk) ? "OK" : "Cancel", r, DT_CENTER);
  ReleaseDC(item->hwndItem, dc);
  platform::user::PresentWindow(GetParent(item->hwndItem));
}

// Paints the window and its controls and puts them on the display: painting happens only when
// asked for.
void PaintAll(HWND window) {
  InvalidateRect(window, nullptr, TRUE);
  UpdateWindow(window);
  for (HWND child = FindWindowExA(window, nullptr, nullptr, nullptr); child;
       child = FindWindowExA(window, child, nullptr, nullptr)) {
    InvalidateRect(child, nullptr, FALSE);
    UpdateWindow(child);
  }
  platform::user::PresentWindow(window);
}

void Build(HWND window, PathWindow* state) {
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  platform::user::RegisterCommonControlClasses();
  auto child = [window](const char* kind, DWORD style, const RECT& r, int id) {
    return CreateWindowExA(0, kind, "", WS_CHILD | WS_VISIBLE | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, window, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr,
                           nullptr);
  };
  HWND field = state->field = child("EDIT", ES_AUTOHSCROLL, kFieldRect, kPathWindowField);
  child("BUTTON", BS_OWNERDRAW, kOkRect, kPathWindowOk);
  child("BUTTON", BS_OWNERDRAW, kCancelRect, kPathWindowCancel);
  // The dialog belongs to its owner's window: it goes when that window goes.
  if (state->request->owner) SetTimer(window, kOwnerCheckTimer, kOwnerCheckMs, nullptr);
  if (field) {
    SetWindowTextA(field, state->request->initialText.c_str());
    SendMessageA(field, EM_SETSEL, 0, static_cast<LPARAM>(-1));
    SetFocus(field);
  }
}

void Confirm(HWND window, PathWindow* state) {
  HWND field = state->field;
  const std::string path = field ? Trimmed(TextOf(field)) : std::string();
  // A path the dialog does not take leaves the window as it is, for the user to correct.
  if (path.empty() || (state->request->accept && !state->request->accept(path))) return;
  state->path = path;
  state->confirmed = true;
  DestroyWindow(window);
}

LRESULT CALLBACK_PathWindow(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
  if (message == WM_CREATE) {
    Build(window, static_cast<PathWindow*>(reinterpret_cast<const CREATESTRUCTA*>(lParam)->lpCreateParams));
    return 0;
  }
  PathWindow* state = StateOf(window);
  switch (message) {
    case WM_COMMAND:
      if (!state) break;
      if (LOWORD(wParam) == kPathWindowOk) {
        Confirm(window, state);
        return 0;
      }
      if (LOWORD(wParam) == kPathWindowCancel) {
        DestroyWindow(window);
        return 0;
      }
      if (LOWORD(wParam) == kPathWindowField && HIWORD(wParam) == EN_CHANGE) {
        DrawField(reinterpret_cast<HWND>(lParam));
        return 0;
      }
      break;
    case WM_KEYDOWN:
      if (wParam == VK_RETURN && state) Confirm(window, state);
      if (wParam == VK_ESCAPE) DestroyWindow(window);
      return 0;
    case WM_CLOSE:
      DestroyWindow(window);
      return 0;
    case WM_TIMER:
      // An owner that has gone cancels the dialog: nobody is left to take the answer.
      if (wParam == kOwnerCheckTimer && state && !IsWindow(state->request->owner)) DestroyWindow(window);
      return 0;
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (HDC dc = BeginPaint(window, &paint)) {
        RECT client;
        GetClientRect(window, &client);
        gdi::FillRectColor(dc, client, kBackground);
        if (state) DrawLine(dc, state->request->prompt, kPromptRect, DT_END_ELLIPSIS);
        EndPaint(window, &paint);
      }
      if (state && state->field) DrawField(state->field);
      return 0;
    }
    case WM_DRAWITEM:
      DrawButton(reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_NCDESTROY:
      KillTimer(window, kOwnerCheckTimer);
      SetWindowLongPtrA(window, GWLP_USERDATA, 0);
      break;
  }
  return DefWindowProcA(window, message, wParam, lParam);
}

void RegisterWindowClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = CALLBACK_PathWindow;
    wc.lpszClassName = kPathWindowClass;
    RegisterClassA(&wc);
  });
}

bool IsFolder(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
}

bool IsFile(const std::string& path) {
  const DWORD attributes = GetFileAttributesA(path.c_str());
  return attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY);
}

// The folder part of a path; empty when the path names no folder.
std::string FolderOf(const std::string& path) {
  const size_t slash = path.find_last_of("\\/");
  if (slash == std::string::npos) return std::string();
  return slash == 0 || (slash == 2 && path[1] == ':') ? path.substr(0, slash + 1) : path.substr(0, slash);
}

}  // namespace

bool AskForPathInWindow(const PathWindowRequest& request, std::string* path) {
  RegisterWindowClass();
  PathWindow state;
  state.request = &request;
  // Centred over a visible owner, else on the screen; never off the screen.
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  RECT area{0, 0, screenWidth, screenHeight};
  RECT owner{};
  if (request.owner && IsWindow(request.owner) && IsWindowVisible(request.owner) &&
      GetWindowRect(request.owner, &owner) && owner.right > owner.left && owner.bottom > owner.top)
    area = owner;
  const int x = std::clamp<int>(area.left + (area.right - area.left - kWidth) / 2, 0, std::max(0, screenWidth - kWidth));
  const int y =
      std::clamp<int>(area.top + (area.bottom - area.top - kHeight) / 2, 0, std::max(0, screenHeight - kHeight));
  HWND window = CreateWindowExA(0, kPathWindowClass, request.title.c_str(), WS_POPUP | WS_CAPTION, x, y,
                                kWidth, kHeight, nullptr, nullptr, nullptr, &state);
  if (!window) return false;
  SetWindowTextA(window, request.title.c_str());
  ShowWindow(window, SW_SHOWNORMAL);
  PaintAll(window);
  MSG message;
  while (IsWindow(window)) {
    const BOOL got = GetMessageA(&message, nullptr, 0, 0);
    if (got == 0) {
      // A quit for this thread ends the dialog as cancelled; the quit stays for the loop above.
      PostQuitMessage(static_cast<int>(message.wParam));
      break;
    }
    if (got == -1) break;
    // Enter and Escape in the field act for the window.
    if (message.message == WM_KEYDOWN && (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE) &&
        GetParent(message.hwnd) == window) {
      SendMessageA(window, WM_KEYDOWN, message.wParam, message.lParam);
      continue;
    }
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (IsWindow(window)) DestroyWindow(window);
  if (state.confirmed) *path = state.path;
  return state.confirmed;
}

DialogChooser WindowDialogChooser() {
  DialogChooser chooser;
  chooser.chooseFiles = [](const FileDialogRequest& request, std::vector<std::string>* paths) {
    PathWindowRequest ask;
    ask.owner = request.owner;
    ask.title = !request.title.empty() ? request.title : request.save ? "Save As" : "Open";
    ask.prompt = "File name:";
    const int index = request.filterIndex > 0 ? request.filterIndex - 1 : 0;
    if (index < static_cast<int>(request.filters.size()))
      ask.prompt = "File name (" + request.filters[index].first + ": " + request.filters[index].second + "):";
    ask.initialText = request.initialFile;
    const uint32_t flags = request.flags;
    ask.accept = [flags, save = request.save](const std::string& path) {
      if (IsFolder(path)) return false;
      if (!save && (flags & OFN_FILEMUSTEXIST)) return IsFile(path);
      const std::string folder = FolderOf(path);
      return !(flags & OFN_PATHMUSTEXIST) || folder.empty() || IsFolder(folder);
    };
    std::string path;
    if (!AskForPathInWindow(ask, &path)) return false;
    *paths = {path};
    return true;
  };
  chooser.chooseFolder = [](const FolderDialogRequest& request, std::string* folder) {
    PathWindowRequest ask;
    ask.owner = request.owner;
    ask.title = !request.caption.empty() ? request.caption : "Browse For Folder";
    ask.prompt = !request.instruction.empty() ? request.instruction : "Folder:";
    const bool files = (request.flags & BIF_BROWSEINCLUDEFILES) != 0;
    ask.accept = [files](const std::string& path) { return IsFolder(path) || (files && IsFile(path)); };
    return AskForPathInWindow(ask, folder);
  };
  return chooser;
}
