// The dialogs' own window (see dialog_window.h). The controls keep their state and send their
// notifications; the window draws itself, its buttons and its field.
#include "services/methods/dialog_window.h"

#include <algorithm>
#include <mutex>

#include "platform/file.h"
#include "platform/gdi/gdi.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/input.h"

namespace {

constexpr int kWidth = 440;
constexpr int kHeight = 132;
constexpr RECT kPromptRect{12, 10, kWidth - 12, 30};
constexpr RECT kFieldRect{12, 36, kWidth - 12, 60};
constexpr RECT kOkRect{kWidth - 184, 88, kWidth - 100, 114};
constexpr RECT kCancelRect{kWidth - 92, 88, kWidth - 12, 114};
// A browsing window: the field, the folder it looks in, the list, then types and buttons.
constexpr int kBrowseWidth = 480;
constexpr int kBrowseHeight = 360;
constexpr RECT kBrowsePromptRect{12, 10, kBrowseWidth - 12, 30};
constexpr RECT kBrowseFieldRect{12, 36, kBrowseWidth - 12, 60};
constexpr RECT kFolderRect{12, 64, kBrowseWidth - 12, 84};
constexpr RECT kListRect{12, 88, kBrowseWidth - 12, 288};
constexpr RECT kTypesRect{12, 296, kBrowseWidth - 196, 420};
constexpr RECT kBrowseOkRect{kBrowseWidth - 184, 296, kBrowseWidth - 100, 322};
constexpr RECT kBrowseCancelRect{kBrowseWidth - 92, 296, kBrowseWidth - 12, 322};
constexpr uint32_t kBackground = 0xFFF0F0F0;
constexpr uint32_t kBorder = 0xFF7A7A7A;
constexpr uint32_t kFace = 0xFFE1E1E1;
constexpr uint32_t kPressed = 0xFFCCE4F7;
constexpr uint32_t kFieldFace = 0xFFFFFFFF;
constexpr UINT_PTR kOwnerCheckTimer = 1;
constexpr UINT kOwnerCheckMs = 250;
// List entries' item data: what each one is.
constexpr LPARAM kEntryFile = 0, kEntryFolder = 1, kEntryParent = 2;

struct PathWindow {
  const PathWindowRequest* request = nullptr;
  HWND field = nullptr;
  HWND ok = nullptr;
  HWND list = nullptr;
  HWND types = nullptr;
  std::string folder;        // the folder a browsing window looks in
  std::string replacing;     // an existing file OK was pressed for once
  std::string notice;        // shown in place of the prompt until the field changes
  bool confirmed = false;
  std::vector<std::string> paths;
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
  DrawLine(dc, TextOf(item->hwndItem), r, DT_CENTER);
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

bool IsAbsolute(const std::string& path) {
  return (path.size() >= 2 && path[1] == ':') || (!path.empty() && (path[0] == '\\' || path[0] == '/'));
}

// A name typed or picked, as a path: absolute as it is, else inside the folder looked in.
std::string InFolder(const std::string& folder, const std::string& name) {
  if (IsAbsolute(name) || folder.empty()) return name;
  return folder.back() == '\\' ? folder + name : folder + "\\" + name;
}

// The field's names: quoted ones each ("a.txt" "b c.txt"), else the whole text as one.
std::vector<std::string> NamesIn(const std::string& text, bool several) {
  std::vector<std::string> names;
  if (several && text.find('"') != std::string::npos) {
    for (size_t open = text.find('"'); open != std::string::npos; open = text.find('"', open)) {
      const size_t close = text.find('"', open + 1);
      if (close == std::string::npos) break;
      const std::string name = Trimmed(text.substr(open + 1, close - open - 1));
      if (!name.empty()) names.push_back(name);
      open = close + 1;
    }
    return names;
  }
  const std::string name = Trimmed(text);
  if (!name.empty()) names.push_back(name);
  return names;
}

// The patterns of the chosen file type ("*.png;*.jpg"); every file without types.
std::string ChosenPatterns(const PathWindow& state) {
  const auto& filters = state.request->filters;
  if (filters.empty()) return "*";
  LRESULT chosen = state.types ? SendMessageA(state.types, CB_GETCURSEL, 0, 0) : CB_ERR;
  if (chosen < 0 || chosen >= static_cast<LRESULT>(filters.size())) chosen = 0;
  return filters[static_cast<size_t>(chosen)].second;
}

bool MatchesAny(const std::string& patterns, const std::string& name) {
  size_t begin = 0;
  while (begin <= patterns.size()) {
    size_t end = patterns.find(';', begin);
    if (end == std::string::npos) end = patterns.size();
    const std::string pattern = Trimmed(patterns.substr(begin, end - begin));
    // "*.*" takes names without a dot too, as the system's dialogs do.
    if (!pattern.empty() && (pattern == "*.*" || platform::WildcardMatchNoCase(pattern, name))) return true;
    begin = end + 1;
  }
  return false;
}

// Fills the list with the folder's subfolders and (when asked) its files of the chosen type,
// each group sorted without regard to case, below the way up.
void ListFolder(HWND window, PathWindow* state) {
  if (!state->list) return;
  SendMessageA(state->list, LB_RESETCONTENT, 0, 0);
  std::vector<std::string> folders, files;
  const std::string patterns = ChosenPatterns(*state);
  WIN32_FIND_DATAA found;
  HANDLE find = FindFirstFileA(InFolder(state->folder, "*").c_str(), &found);
  if (find != INVALID_HANDLE_VALUE) {
    do {
      const std::string name = found.cFileName;
      if (name == "." || name == "..") continue;
      if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) folders.push_back(name);
      else if (state->request->listFiles && MatchesAny(patterns, name)) files.push_back(name);
    } while (FindNextFileA(find, &found));
    FindClose(find);
  }
  auto byName = [](const std::string& a, const std::string& b) {
    return platform::ToLowerAscii(a) < platform::ToLowerAscii(b);
  };
  std::sort(folders.begin(), folders.end(), byName);
  std::sort(files.begin(), files.end(), byName);
  auto add = [state](const std::string& text, LPARAM kind) {
    const LRESULT at = SendMessageA(state->list, LB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
    if (at >= 0) SendMessageA(state->list, LB_SETITEMDATA, static_cast<WPARAM>(at), kind);
  };
  if (!FolderOf(state->folder).empty() && FolderOf(state->folder) != state->folder) add("..", kEntryParent);
  for (const std::string& name : folders) add(name + "\\", kEntryFolder);
  for (const std::string& name : files) add(name, kEntryFile);
  PaintAll(window);
}

void OpenFolder(HWND window, PathWindow* state, const std::string& folder) {
  state->folder = folder;
  state->replacing.clear();
  ListFolder(window, state);
}

// The list's selected entry: its kind and its text without the folder mark.
bool SelectedEntry(const PathWindow& state, LPARAM* kind, std::string* name) {
  const LRESULT at = state.list ? SendMessageA(state.list, LB_GETCURSEL, 0, 0) : LB_ERR;
  if (at < 0) return false;
  std::string text(static_cast<size_t>(SendMessageA(state.list, LB_GETTEXTLEN, static_cast<WPARAM>(at), 0)) + 1, '\0');
  text.resize(static_cast<size_t>(
      SendMessageA(state.list, LB_GETTEXT, static_cast<WPARAM>(at), reinterpret_cast<LPARAM>(text.data()))));
  if (!text.empty() && text.back() == '\\') text.pop_back();
  *kind = SendMessageA(state.list, LB_GETITEMDATA, static_cast<WPARAM>(at), 0);
  *name = text;
  return true;
}

// Opens the selected folder (or the one above); false when the selection is no folder.
bool OpenSelectedFolder(HWND window, PathWindow* state) {
  LPARAM kind = kEntryFile;
  std::string name;
  if (!SelectedEntry(*state, &kind, &name) || kind == kEntryFile) return false;
  OpenFolder(window, state, kind == kEntryParent ? FolderOf(state->folder) : InFolder(state->folder, name));
  if (state->field) SetWindowTextA(state->field, "");
  return true;
}

// A click in the list: a file goes into the field (added to it, quoted, with Ctrl where
// several may be chosen); in a folder dialog a folder's path goes there.
void TakeSelectedEntry(PathWindow* state) {
  LPARAM kind = kEntryFile;
  std::string name;
  if (!state->field || !SelectedEntry(*state, &kind, &name) || kind == kEntryParent) return;
  if (kind == kEntryFolder) {
    if (!state->request->listFiles) SetWindowTextA(state->field, InFolder(state->folder, name).c_str());
    return;
  }
  if (state->request->multiSelect && (GetKeyState(VK_CONTROL) & 0x8000)) {
    std::string text = TextOf(state->field);
    if (text.find('"') == std::string::npos && !Trimmed(text).empty()) text = "\"" + Trimmed(text) + "\"";
    text += (text.empty() ? "\"" : " \"") + name + "\"";
    SetWindowTextA(state->field, text.c_str());
  } else {
    SetWindowTextA(state->field, name.c_str());
  }
}

void Build(HWND window, PathWindow* state) {
  SetWindowLongPtrA(window, GWLP_USERDATA, reinterpret_cast<LONG_PTR>(state));
  platform::user::RegisterCommonControlClasses();
  auto child = [window](const char* kind, DWORD style, const RECT& r, int id) {
    return CreateWindowExA(0, kind, "", WS_CHILD | WS_VISIBLE | WS_TABSTOP | style, r.left, r.top, r.right - r.left,
                           r.bottom - r.top, window, reinterpret_cast<HMENU>(static_cast<uintptr_t>(id)), nullptr,
                           nullptr);
  };
  const PathWindowRequest& request = *state->request;
  const bool browse = request.browse;
  HWND field = state->field = child("EDIT", ES_AUTOHSCROLL, browse ? kBrowseFieldRect : kFieldRect, kPathWindowField);
  if (browse) {
    state->list = child("LISTBOX", LBS_NOTIFY | WS_VSCROLL, kListRect, kPathWindowList);
    if (!request.filters.empty()) {
      state->types = child("COMBOBOX", CBS_DROPDOWNLIST, kTypesRect, kPathWindowTypes);
      for (const auto& [description, patterns] : request.filters) {
        const std::string text = description + " (" + patterns + ")";
        SendMessageA(state->types, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(text.c_str()));
      }
      const int chosen = request.filterIndex > 0 ? request.filterIndex - 1 : 0;
      SendMessageA(state->types, CB_SETCURSEL, chosen < static_cast<int>(request.filters.size()) ? chosen : 0, 0);
    }
    // It looks first where the initial path points, else in the current folder.
    std::string start = IsFolder(request.initialText) ? request.initialText : FolderOf(request.initialText);
    if (start.empty() || !IsFolder(start)) {
      char current[MAX_PATH] = {};
      GetCurrentDirectoryA(sizeof current, current);
      start = current;
    }
    state->folder = start;
    ListFolder(window, state);
  }
  // The buttons come last: a window with its buttons is complete.
  state->ok = child("BUTTON", BS_OWNERDRAW, browse ? kBrowseOkRect : kOkRect, kPathWindowOk);
  if (state->ok) SetWindowTextA(state->ok, "OK");
  if (HWND cancel = child("BUTTON", BS_OWNERDRAW, browse ? kBrowseCancelRect : kCancelRect, kPathWindowCancel))
    SetWindowTextA(cancel, "Cancel");
  // The dialog belongs to its owner's window: it goes when that window goes.
  if (request.owner) SetTimer(window, kOwnerCheckTimer, kOwnerCheckMs, nullptr);
  if (field) {
    // A browsing window shows the initial file by its name, in the folder it looks in.
    std::string initial = request.initialText;
    if (browse && !initial.empty() && IsFolder(request.initialText)) initial.clear();
    else if (browse && request.listFiles && !initial.empty() && FolderOf(initial) == state->folder)
      initial = initial.substr(initial.find_last_of("\\/") + 1);
    SetWindowTextA(field, initial.c_str());
    SendMessageA(field, EM_SETSEL, 0, static_cast<LPARAM>(-1));
    SetFocus(field);
  }
}

void Confirm(HWND window, PathWindow* state) {
  HWND field = state->field;
  const PathWindowRequest& request = *state->request;
  const std::string text = field ? TextOf(field) : std::string();
  std::vector<std::string> names = NamesIn(text, request.multiSelect);
  // A folder dialog with nothing typed takes the folder it looks in.
  if (names.empty() && request.browse && !request.listFiles) names.push_back(state->folder);
  if (names.empty()) return;
  std::vector<std::string> paths;
  for (const std::string& name : names) paths.push_back(request.browse ? InFolder(state->folder, name) : name);
  // A folder typed into a file dialog is opened, not taken.
  if (request.browse && request.listFiles && paths.size() == 1 && IsFolder(paths[0])) {
    OpenFolder(window, state, paths[0]);
    SetWindowTextA(field, "");
    return;
  }
  // A path the dialog does not take leaves the window as it is, for the user to correct.
  for (const std::string& path : paths)
    if (request.accept && !request.accept(path)) return;
  if (request.confirmReplace && paths.size() == 1 && IsFile(paths[0]) && state->replacing != paths[0]) {
    state->replacing = paths[0];
    state->notice = names[0] + " already exists. Replace it?";
    if (state->ok) SetWindowTextA(state->ok, "Replace");
    InvalidateRect(window, nullptr, TRUE);
    PaintAll(window);
    return;
  }
  state->paths = std::move(paths);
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
      switch (LOWORD(wParam)) {
        case kPathWindowOk:
          Confirm(window, state);
          return 0;
        case kPathWindowCancel:
          DestroyWindow(window);
          return 0;
        case kPathWindowField:
          if (HIWORD(wParam) == EN_CHANGE) {
            // Whatever the user types next is a new answer: the question about replacing goes.
            if (!state->notice.empty()) {
              state->notice.clear();
              state->replacing.clear();
              if (state->ok) SetWindowTextA(state->ok, "OK");
              InvalidateRect(window, nullptr, TRUE);
              PaintAll(window);
            }
            DrawField(reinterpret_cast<HWND>(lParam));
            return 0;
          }
          break;
        case kPathWindowList:
          if (HIWORD(wParam) == LBN_SELCHANGE) TakeSelectedEntry(state);
          if (HIWORD(wParam) == LBN_DBLCLK && !OpenSelectedFolder(window, state)) Confirm(window, state);
          return 0;
        case kPathWindowTypes:
          if (HIWORD(wParam) == CBN_SELCHANGE) ListFolder(window, state);
          return 0;
      }
      break;
    case WM_KEYDOWN:
      // Enter on a folder of the list opens it; otherwise it answers with the field.
      if (wParam == VK_RETURN && state && !(GetFocus() == state->list && OpenSelectedFolder(window, state)))
        Confirm(window, state);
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
        if (state) {
          const bool browse = state->request->browse;
          const std::string& line = state->notice.empty() ? state->request->prompt : state->notice;
          DrawLine(dc, line, browse ? kBrowsePromptRect : kPromptRect, DT_END_ELLIPSIS);
          if (browse) DrawLine(dc, "Look in: " + state->folder, kFolderRect, DT_END_ELLIPSIS);
        }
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
    wc.style = CS_DBLCLKS;
    wc.lpfnWndProc = CALLBACK_PathWindow;
    wc.lpszClassName = kPathWindowClass;
    RegisterClassA(&wc);
  });
}

}  // namespace

bool AskForPathsInWindow(const PathWindowRequest& request, std::vector<std::string>* paths) {
  RegisterWindowClass();
  PathWindow state;
  state.request = &request;
  const int width = request.browse ? kBrowseWidth : kWidth, height = request.browse ? kBrowseHeight : kHeight;
  // Centred over a visible owner, else on the screen; never off the screen.
  const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
  RECT area{0, 0, screenWidth, screenHeight};
  RECT owner{};
  if (request.owner && IsWindow(request.owner) && IsWindowVisible(request.owner) &&
      GetWindowRect(request.owner, &owner) && owner.right > owner.left && owner.bottom > owner.top)
    area = owner;
  const int x = std::clamp<int>(area.left + (area.right - area.left - width) / 2, 0, std::max(0, screenWidth - width));
  const int y =
      std::clamp<int>(area.top + (area.bottom - area.top - height) / 2, 0, std::max(0, screenHeight - height));
  HWND window = CreateWindowExA(0, kPathWindowClass, request.title.c_str(), WS_POPUP | WS_CAPTION, x, y, width,
                                height, nullptr, nullptr, nullptr, &state);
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
    // Enter and Escape in the field or the list act for the window.
    if (message.message == WM_KEYDOWN && (message.wParam == VK_RETURN || message.wParam == VK_ESCAPE) &&
        GetParent(message.hwnd) == window) {
      SendMessageA(window, WM_KEYDOWN, message.wParam, message.lParam);
      continue;
    }
    // Tab goes between the field, the list, the types and the buttons.
    if (message.message == WM_KEYDOWN && message.wParam == VK_TAB && IsDialogMessageA(window, &message)) continue;
    TranslateMessage(&message);
    DispatchMessageA(&message);
  }
  if (IsWindow(window)) DestroyWindow(window);
  if (state.confirmed) *paths = state.paths;
  return state.confirmed;
}

bool AskForPathInWindow(const PathWindowRequest& request, std::string* path) {
  std::vector<std::string> paths;
  if (!AskForPathsInWindow(request, &paths) || paths.empty()) return false;
  *path = paths.front();
  return true;
}

DialogChooser WindowDialogChooser() {
  DialogChooser chooser;
  chooser.chooseFiles = [](const FileDialogRequest& request, std::vector<std::string>* paths) {
    PathWindowRequest ask;
    ask.owner = request.owner;
    ask.title = !request.title.empty() ? request.title : request.save ? "Save As" : "Open";
    ask.prompt = (request.flags & OFN_ALLOWMULTISELECT) ? "File names:" : "File name:";
    ask.initialText = request.initialFile;
    ask.browse = ask.listFiles = true;
    ask.filters = request.filters;
    ask.filterIndex = request.filterIndex;
    ask.multiSelect = !request.save && (request.flags & OFN_ALLOWMULTISELECT);
    ask.confirmReplace = request.save && (request.flags & OFN_OVERWRITEPROMPT);
    const uint32_t flags = request.flags;
    ask.accept = [flags, save = request.save](const std::string& path) {
      if (IsFolder(path)) return false;
      if (!save && (flags & OFN_FILEMUSTEXIST)) return IsFile(path);
      const std::string folder = FolderOf(path);
      return !(flags & OFN_PATHMUSTEXIST) || folder.empty() || IsFolder(folder);
    };
    return AskForPathsInWindow(ask, paths);
  };
  chooser.chooseFolder = [](const FolderDialogRequest& request, std::string* folder) {
    PathWindowRequest ask;
    ask.owner = request.owner;
    ask.title = !request.caption.empty() ? request.caption : "Browse For Folder";
    ask.prompt = !request.instruction.empty() ? request.instruction : "Folder:";
    const bool files = (request.flags & BIF_BROWSEINCLUDEFILES) != 0;
    ask.browse = true;
    ask.listFiles = files;
    ask.accept = [files](const std::string& path) { return IsFolder(path) || (files && IsFile(path)); };
    return AskForPathInWindow(ask, folder);
  };
  return chooser;
}

DialogChooser DesktopDialogChooser() {
  const DialogChooser window = WindowDialogChooser();
  DialogChooser chooser;
  chooser.chooseFiles = [window](const FileDialogRequest& request, std::vector<std::string>* paths) {
    return platform::user::PresenterActive() && window.chooseFiles(request, paths);
  };
  chooser.chooseFolder = [window](const FolderDialogRequest& request, std::string* folder) {
    return platform::user::PresenterActive() && window.chooseFolder(request, folder);
  };
  return chooser;
}

platform::html::PageFileChooser PageFileDialogs(DialogChooser chooser) {
  return [chooser](const platform::html::PageFileRequest& request, std::vector<std::string>* paths) {
    if (!chooser.chooseFiles) return false;
    FileDialogRequest ask;
    ask.owner = request.owner;
    ask.title = "Choose File to Upload";
    ask.filters = request.filters;
    ask.filterIndex = 1;
    ask.flags = OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_HIDEREADONLY | OFN_EXPLORER |
                (request.multiple ? OFN_ALLOWMULTISELECT : 0);
    // The page waits in the call (its script may be inside a click handler): its window must not
    // start another chooser or anything else meanwhile. One that something else had disabled
    // stays so.
    const HWND top = request.owner != nullptr && IsWindow(request.owner) ? GetAncestorRoot(request.owner) : nullptr;
    const bool wasDisabled = top != nullptr && EnableWindow(top, FALSE) != FALSE;
    const bool chosen = chooser.chooseFiles(ask, paths);
    if (top != nullptr && IsWindow(top) && !wasDisabled) {
      EnableWindow(top, TRUE);
      SetForegroundWindow(top);
    }
    return chosen;
  };
}
