// The message box window: built on WM_CREATE from its record, answered by its buttons, Enter,
// Escape or a close request, and torn down so that nothing reaches a freed record.
#include "ui/msgbox/message_box.h"

#include <algorithm>
#include <mutex>
#include <set>

#include "platform/gdi/gdi.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/input.h"
#include "ui/markup/markup.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr const char* kClassName = "VYRCC MessageBox Window";
constexpr const char* kDataProperty = "MESSAGEBOX::DATA";
constexpr const char* kChildModalProperty = "MESSAGEBOX::CHILDMODAL";
constexpr const char* kDisableInputProperty = "VYRDISABLEUSERINPUT";
constexpr const char* kDefaultButtonProperty = "DEFAULTBUTTON";
constexpr const char* kTitle = "Aten\xE7\xE3o";
constexpr DWORD kTabStop = 0x00010000;  // WS_TABSTOP
constexpr DWORD kButtonStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | BS_OWNERDRAW;

std::mutex g_lock;
std::set<const void*> g_records;
MessageBoxShownHook g_shownHook;

UINT CloseMessage() {
  static const UINT id = RegisterWindowMessageA("CMSG_CLOSEWINDOW");
  return id;
}

gdi::TextStyle BoxFont() {
  gdi::TextStyle style;
  style.face = "Segoe UI";
  style.height = 12;
  return style;
}

HFONT CreateBoxFont() {
  return CreateFontA(-12, 0, 0, 0, FW_NORMAL, 0, 0, 0, 0, 0, 0, 0, 0, "Segoe UI");
}

// The message text is markup (its own formatting and line breaks); outside text reaches it
// escaped (AlertTextToMarkup). Measured unwrapped, or wrapped at `wrapWidth` when positive.
SIZE MeasureBoxText(const std::string& text, int wrapWidth) {
  if (text.empty()) return {0, 0};
  TextDrawContext context;
  RECT rect{0, 0, wrapWidth > 0 ? wrapWidth : 0, 0};
  DrawTextWithFont(nullptr, context, platform::AnsiToWide(text), &rect, "Segoe UI", 12, 0xFF000000,
                   TEXTOUT_MEASURE | (wrapWidth > 0 ? TEXTOUT_WRAP : 0));
  return {rect.right - rect.left, rect.bottom - rect.top};
}

void DrawBoxMarkup(HDC dc, const std::string& text, RECT rect, bool wrap) {
  TextDrawContext context;
  context.dc = dc;
  DrawTextWithFont(nullptr, context, platform::AnsiToWide(text), &rect, "Segoe UI", 12, 0xFF000000,
                   wrap ? TEXTOUT_WRAP : 0);
}

void DrawBoxText(HDC dc, const std::string& text, RECT rect, UINT format) {
  HFONT font = CreateBoxFont();
  HGDIOBJ old = SelectObject(dc, font);
  SetBkMode(dc, TRANSPARENT);
  SetTextColor(dc, RGB(0, 0, 0));
  const std::u16string wide = platform::AnsiToWide(text);
  DrawTextW(dc, reinterpret_cast<LPCWSTR>(wide.c_str()), static_cast<int>(wide.size()), &rect,
            format | DT_NOPREFIX);
  SelectObject(dc, old);
  DeleteObject(font);
}

VYRMESSAGEBOX* RecordOf(HWND box) {
  auto* record = static_cast<VYRMESSAGEBOX*>(GetPropA(box, kDataProperty));
  return IsMessageBoxRecord(record) ? record : nullptr;
}

void ForgetRecord(VYRMESSAGEBOX* record) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_records.erase(record);
}

// The window layer has no dialog manager: find a child by its control id.
HWND FindChildById(HWND parent, int id) {
  struct Search {
    int id;
    HWND found;
  } search{id, nullptr};
  EnumChildWindows(
      parent,
      [](HWND child, LPARAM param) -> BOOL {
        auto* s = reinterpret_cast<Search*>(param);
        if (GetWindowLongA(child, GWL_ID) == s->id && GetParent(child) != nullptr) {
          s->found = child;
          return FALSE;
        }
        return TRUE;
      },
      reinterpret_cast<LPARAM>(&search));
  return search.found;
}

void PlaceControl(HWND box, int id, const RECT& rect) {
  HWND control = FindChildById(box, id);
  if (!control) return;
  SetWindowPos(control, nullptr, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top,
               SWP_NOZORDER | SWP_NOACTIVATE);
  ShowWindow(control, SW_SHOWNA);
}


void BuildBox(HWND box, VYRMESSAGEBOX* m) {
  // Script links in a box's text run in the page of the box's owner.
  static std::once_flag linkOwnerOnce;
  std::call_once(linkOwnerOnce, [] {
    SetMarkupMessageBoxOwner([](HWND w) -> HWND {
      VYRMESSAGEBOX* record = RecordOf(w);
      return record ? record->owner : nullptr;
    });
  });
  SetPropA(box, kDataProperty, m);
  const MessageBoxRequest& c = m->contents;
  const bool childModal = (c.flags & MBF_CHILDMODAL) && IsWindow(m->owner);
  if (childModal) {
    SetPropA(m->owner, kChildModalProperty, box);
    SetPropA(box, kChildModalProperty, reinterpret_cast<HANDLE>(1));
  }

  // The box's window record.
  BaseWindowHandle record(new VYRBASEWINDOW);
  record->window = box;
  record->name = "MessageBox";
  const bool parentShown = IsWindow(m->parent) && IsWindowVisible(m->parent);
  record->windowFlags = parentShown ? 0x600 : WF_MESSAGEBOX_UNOWNED;
  record->messageBox = m;
  SetPropA(box, kAliveEventProperty, CreateEventA(nullptr, TRUE, FALSE, nullptr));
  AttachBaseWindow(box, record);

  platform::user::RegisterCommonControlClasses();
  const MessageBoxButtonSet& set = MessageBoxButtonSetOf(c.value);
  MessageBoxLayoutInput in;
  in.value = c.value;
  in.childModal = childModal;
  in.screenWidth = GetSystemMetrics(SM_CXSCREEN);
  in.screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const gdi::TextStyle font = BoxFont();
  for (int i = 0; i < set.Count(); ++i) {
    m->buttonCaptions[i] = c.buttonTexts[i].empty() ? set.buttons[i].text : c.buttonTexts[i];
    HWND button = CreateWindowExA(0, "BUTTON", "", kButtonStyle, 0, 0, 0, 0, box,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxFirstButton + i)),
                                  nullptr, nullptr);
    if (!button) continue;
    SetWindowTextA(button, m->buttonCaptions[i].c_str());
    const SIZE text = gdi::MeasureText(font, platform::AnsiToWide(m->buttonCaptions[i]));
    in.buttonWidths.push_back(std::max<int>(80, text.cx));
  }
  if (!c.checkBox.empty()) {
    bool checked = false;
    m->checkCaption = ParseCheckBoxField(c.checkBox, &checked);
    HWND check = CreateWindowExA(0, "BUTTON", "", kButtonStyle, 0, 0, 0, 0, box,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxCheckBox)), nullptr,
                                 nullptr);
    if (check) {
      SetWindowTextA(check, m->checkCaption.c_str());
      if (checked) SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
      const SIZE text = gdi::MeasureText(font, platform::AnsiToWide(m->checkCaption));
      in.checkBox = {text.cx + 18, std::max<int>(text.cy, 14)};
    }
  }
  if (!c.caption.empty()) SetWindowTitleText(c.caption.c_str(), box);

  // The body control; only an edit field is made here.
  if (auto body = ParseBodyDescription(c.body); body && body->kind == BodyClass::Edit) {
    std::string text = body->text;
    if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
    const DWORD style = WS_CHILD | WS_VISIBLE | kTabStop | ES_AUTOHSCROLL | (static_cast<DWORD>(body->style) & 0xFFFF);
    HWND edit = CreateWindowExA(0, "EDIT", "", style & ~(WS_POPUP | WS_VISIBLE), 0, 0, 0, 0, box,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxBody)), nullptr, nullptr);
    if (edit) {
      SetWindowTextA(edit, text.c_str());
      if (!text.empty()) SendMessageA(edit, EM_SETSEL, 0, static_cast<LPARAM>(-1));
      in.hasBody = true;
      in.body = {body->width, body->height};
    }
  }

  RECT owner{};
  if (childModal) GetWindowRect(m->owner, &owner);
  const int wrap = MessageBoxWrapWidth(c.value, childModal, owner.right - owner.left, 0);
  in.text = MeasureBoxText(c.text, wrap);
  m->layout = ComputeMessageBoxLayout(in);
  const MessageBoxLayout& l = m->layout;
  SetWindowPos(box, nullptr, 0, 0, l.outer.cx, l.outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  for (int i = 0; i < 3; ++i) PlaceControl(box, kMessageBoxFirstButton + i, l.buttons[i]);
  PlaceControl(box, kMessageBoxCheckBox, l.checkBox);
  PlaceControl(box, kMessageBoxBody, l.body);

  if (const int id = MessageBoxDefaultButtonId(c.value)) {
    if (HWND button = FindChildById(box, id)) {
      SetPropA(box, kDefaultButtonProperty, reinterpret_cast<HANDLE>(static_cast<intptr_t>(id)));
      SendMessageA(button, BM_SETSTYLE, BS_OWNERDRAW, FALSE);
      SetFocus(button);
    }
  }
  if (c.value & MBV_BODYFOCUS)
    if (HWND body = FindChildById(box, kMessageBoxBody)) SetFocus(body);
  if (IsWindow(m->owner) && !(c.value & MBV_OWNERFREE) && childModal)
    SetPropA(m->owner, kDisableInputProperty, reinterpret_cast<HANDLE>(1));
  if (c.value & MBV_SYSTEMMODAL) {
    for (HWND w : WindowListSnapshot())
      if (w != box && IsWindow(w)) EnableWindow(w, FALSE);
  }

  // Centred on the work area, or over the owner.
  RECT area{0, 0, in.screenWidth, in.screenHeight};
  if ((childModal || (c.value & MBV_CENTERONOWNER)) && IsWindow(m->owner)) GetWindowRect(m->owner, &area);
  const int x = area.left + (area.right - area.left - l.outer.cx) / 2;
  const int y = area.top + (area.bottom - area.top - l.outer.cy) / 2;
  SetWindowPos(box, (c.value & MBV_TOPMOST) ? HWND_TOPMOST : nullptr, x, y, 0, 0,
               SWP_NOSIZE | ((c.value & MBV_TOPMOST) ? 0 : SWP_NOZORDER));
}

void PaintBox(HWND box) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(box, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(box, &client);
  gdi::FillRectColor(dc, client, kMessageBoxBackground);
  if (VYRMESSAGEBOX* m = RecordOf(box)) {
    const bool wrap = MessageBoxWrapWidth(m->contents.value, (m->contents.flags & MBF_CHILDMODAL) != 0, 0, 0) != 0;
    DrawBoxMarkup(dc, m->contents.text, m->layout.text, wrap);
  }
  EndPaint(box, &paint);
}

void DrawItem(HWND box, const DRAWITEMSTRUCT* item) {
  HDC dc = GetDC(item->hwndItem);
  if (!dc) return;
  const RECT r = item->rcItem;
  char text[256] = {};
  GetWindowTextA(item->hwndItem, text, sizeof text);
  if (item->CtlID == static_cast<UINT>(kMessageBoxCheckBox)) {
    gdi::FillRectColor(dc, r, kMessageBoxBackground);
    const RECT frame{r.left, r.top + 1, r.left + 13, r.top + 14};
    gdi::FillRectColor(dc, frame, kMessageBoxButtonBorder);
    const RECT inside{frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1};
    gdi::FillRectColor(dc, inside, 0xFFFFFFFF);
    if (item->itemState & ODS_CHECKED) gdi::FillRectColor(dc, {frame.left + 3, frame.top + 3, frame.right - 3, frame.bottom - 3}, 0xFF000000);
    DrawBoxText(dc, text, {r.left + 18, r.top, r.right, r.bottom}, DT_SINGLELINE | DT_VCENTER);
  } else {
    const bool isDefault =
        reinterpret_cast<intptr_t>(GetPropA(box, kDefaultButtonProperty)) == static_cast<intptr_t>(item->CtlID);
    gdi::FillRectColor(dc, r, isDefault ? kMessageBoxDefaultBorder : kMessageBoxButtonBorder);
    const RECT face{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    gdi::FillRectColor(dc, face, (item->itemState & ODS_SELECTED) ? kMessageBoxButtonPressed : kMessageBoxButtonFace);
    DrawBoxText(dc, text, r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
  ReleaseDC(item->hwndItem, dc);
}

void CloseBox(HWND box, int result) { PostMessageA(box, CloseMessage(), static_cast<WPARAM>(result), 0); }

void DestroyBox(HWND box) {
  VYRMESSAGEBOX* m = RecordOf(box);
  if (!m) return;
  MessageBoxDataControls(box);
  if (IsWindow(m->owner)) {
    if (GetPropA(m->owner, kChildModalProperty) == box) RemovePropA(m->owner, kChildModalProperty);
    if (!(m->contents.value & MBV_OWNERFREE)) RemovePropA(m->owner, kDisableInputProperty);
  }
  if (m->contents.value & MBV_SYSTEMMODAL) {
    for (HWND w : WindowListSnapshot())
      if (w != box && IsWindow(w)) EnableWindow(w, TRUE);
  }
  // Nothing may lead to the record once it is gone: neither the property nor the window record.
  if (BaseWindowHandle record = GetTopBaseWindow(box); IsBaseWindowHandleValid(record)) record->messageBox = nullptr;
  RemovePropA(box, kDataProperty);
  if (m->contents.flags & MBF_MODELESS) {
    ForgetRecord(m);
    delete m;
  }
}

LRESULT CALLBACK_MessageBox(HWND box, UINT msg, WPARAM wParam, LPARAM lParam) {
  if (msg == WM_CREATE) {
    const auto* create = reinterpret_cast<const CREATESTRUCTA*>(lParam);
    auto* m = static_cast<VYRMESSAGEBOX*>(create->lpCreateParams);
    if (IsMessageBoxRecord(m)) BuildBox(box, m);
    return 0;
  }
  if (msg == CloseMessage()) {
    if (VYRMESSAGEBOX* m = RecordOf(box)) m->result = wParam ? static_cast<int>(wParam) : kMessageBoxClosed;
    DestroyWindow(box);
    return 0;
  }
  switch (msg) {
    case WM_COMMAND: {
      VYRMESSAGEBOX* m = RecordOf(box);
      const int id = LOWORD(wParam);
      if (!m) break;
      if (id == IDOK) {
        HWND focus = GetFocus();
        const int focusId = focus && GetParent(focus) == box ? GetWindowLongA(focus, GWL_ID) : 0;
        const int target = (focusId >= kMessageBoxFirstButton && focusId < kMessageBoxFirstButton + 3)
                               ? focusId
                               : MessageBoxDefaultButtonId(m->contents.value);
        if (HWND button = target ? FindChildById(box, target) : nullptr)
          PostMessageA(box, WM_COMMAND, MAKEWPARAM(static_cast<WORD>(target), BN_CLICKED),
                       reinterpret_cast<LPARAM>(button));
        return 0;
      }
      if (id == IDCANCEL) {
        CloseBox(box, 0);
        return 0;
      }
      if (id >= kMessageBoxFirstButton && id < kMessageBoxFirstButton + 3) {
        m->result = MessageBoxButtonResult(m->contents.value, id, m->result);
        CloseBox(box, m->result);
        return 0;
      }
      if (id == kMessageBoxCheckBox) {
        HWND check = reinterpret_cast<HWND>(lParam);
        SendMessageA(check, BM_SETCHECK, SendMessageA(check, BM_GETCHECK, 0, 0) == BST_CHECKED ? BST_UNCHECKED
                                                                                             : BST_CHECKED, 0);
        return 0;
      }
      break;
    }
    case WM_KEYDOWN:
      if (wParam == VK_RETURN) return SendMessageA(box, WM_COMMAND, IDOK, 0);
      if (wParam == VK_ESCAPE) return SendMessageA(box, WM_COMMAND, IDCANCEL, 0);
      break;
    case WM_CLOSE:
      CloseBox(box, 0);
      return 0;
    case WM_PAINT:
      PaintBox(box);
      return 0;
    case WM_DRAWITEM:
      DrawItem(box, reinterpret_cast<const DRAWITEMSTRUCT*>(lParam));
      return TRUE;
    case WM_DESTROY:
      DestroyBox(box);
      break;
    case WM_NCDESTROY:
      RemoveWindowParam(box);
      break;
  }
  return DefWindowProcA(box, msg, wParam, lParam);
}

void RegisterBoxClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = CALLBACK_MessageBox;
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
  });
}

void PaintAll(HWND box) {
  InvalidateRect(box, nullptr, TRUE);
  UpdateWindow(box);
  EnumChildWindows(
      box,
      [](HWND child, LPARAM) -> BOOL {
        InvalidateRect(child, nullptr, FALSE);
        UpdateWindow(child);
        return TRUE;
      },
      0);
}

}  // namespace

bool IsMessageBoxRecord(const void* record) {
  if (!record) return false;
  std::lock_guard<std::mutex> guard(g_lock);
  return g_records.count(record) != 0;
}

int MessageBoxDataControls(HWND box) {
  VYRMESSAGEBOX* m = RecordOf(box);
  if (!m) return 1;
  m->enteredText.clear();
  if (HWND body = FindChildById(box, kMessageBoxBody)) {
    char kind[129] = {};
    GetClassNameA(body, kind, sizeof kind);
    if (platform::EqualsNoCase(kind, "EDIT")) {
      // The box reads its own field, password fields included.
      platform::user::PasswordReadGuard guard(body);
      std::string text(static_cast<size_t>(SendMessageA(body, WM_GETTEXTLENGTH, 0, 0)) + 1, '\0');
      text.resize(static_cast<size_t>(
          SendMessageA(body, WM_GETTEXT, text.size(), reinterpret_cast<LPARAM>(text.data()))));
      m->enteredText = text;
    }
  }
  m->checkState = 0;
  if (HWND check = FindChildById(box, kMessageBoxCheckBox))
    m->checkState = SendMessageA(check, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
  return 1;
}

void SetMessageBoxShownHook(MessageBoxShownHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_shownHook = std::move(hook);
}

intptr_t VYRCCMessageBox(const MessageBoxRequest& request, int* checkState, std::string* enteredText) {
  RegisterBoxClass();
  auto* m = new VYRMESSAGEBOX;
  m->contents = request;
  m->owner = request.owner;
  m->parent = (request.flags & MBF_CHILDMODAL) ? request.owner : GetTopLevelAncestor(request.owner);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.insert(m);
  }
  const bool childModal = (request.flags & MBF_CHILDMODAL) && IsWindow(request.owner);
  HWND box = CreateWindowExA(0, kClassName, kTitle, (childModal ? WS_CHILD : WS_POPUP) | WS_CLIPSIBLINGS | WS_CLIPCHILDREN,
                             0, 0, 0, 0, childModal ? request.owner : nullptr, nullptr, nullptr, m);
  m->box = box;
  if (box && !(request.flags & MBF_HIDDEN)) ShowWindow(box, SW_SHOWNORMAL);
  if (box) PaintAll(box);

  MessageBoxShownHook hook;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    hook = g_shownHook;
  }
  if (box && hook) {
    hook(box);
  } else if (box && !platform::user::PresenterActive()) {
    // Nobody can press a button: the headless policy answers in the box's place.
    const int answer = MessageBoxA(request.owner, request.text.c_str(), request.caption.c_str(), request.value & 0xF);
    if (IsWindow(box)) CloseBox(box, answer);
  }

  if (request.flags & MBF_MODELESS) {
    BaseWindowHandle record = GetTopBaseWindow(box);
    if (!box) {
      ForgetRecord(m);
      delete m;
    }
    return IsBaseWindowHandleValid(record) ? static_cast<intptr_t>(record.GetId()) : 0;
  }

  MSG msg;
  while (box && IsWindow(box)) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) break;
    TranslateMessage(&msg);
    DispatchMessageA(&msg);
  }
  if (checkState) *checkState = m->checkState;
  if (enteredText) *enteredText = m->enteredText;
  if (IsWindow(request.owner)) SetFocus(request.owner);
  const int result = m->result;
  ForgetRecord(m);
  delete m;
  return result;
}

}  // namespace vyr::ui
