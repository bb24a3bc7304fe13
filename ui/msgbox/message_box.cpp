// The message box window: built on WM_CREATE from its record, answered by its buttons, Enter,
// Escape or a close request, and torn down so that nothing reaches a freed record.
#include "ui/msgbox/message_box.h"

#include <algorithm>
#include <mutex>
#include <cstring>
#include <set>

#include "platform/gdi/gdi.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/controls.h"
#include "platform/user/dialog.h"
#include "platform/user/dialog_navigation.h"
#include "platform/user/input.h"
#include "platform/user/nonclient.h"
#include "platform/window/static_control.h"
#include "core/macros.h"
#include "core/motions.h"
#include "core/timers.h"
#include "core/window_classes.h"
#include "core/runtime/logging.h"
#include "core/runtime/strings.h"
#include "core/runtime/texts.h"
#include "core/runtime/urls.h"
#include "platform/path.h"
#include "services/net/download_cache.h"
#include "ui/image/draw.h"
#include "ui/image/image.h"
#include "ui/markup/markup.h"
#include "ui/msgbox/message_box_skin.h"
#include "ui/skin/paint.h"
#include "ui/window/child_modal_sizer.h"
#include "ui/window/common_window_proc.h"
#include "ui/window/followers.h"
#include "ui/window/skin_frame.h"
#include "ui/window/skinned_setup.h"
#include "ui/window/window_brushes.h"
#include "ui/window/window_events.h"
#include "ui/window/window_flags.h"
#include "ui/window/window_utilities.h"

namespace vyr::ui {
namespace {

constexpr const char* kClassName = "VYRCC MessageBox Window";
constexpr const char* kDataProperty = "MESSAGEBOX::DATA";
constexpr const char* kChildModalProperty = "MESSAGEBOX::CHILDMODAL";
constexpr const char* kDisableInputProperty = "VYRDISABLEUSERINPUT";
constexpr const char* kDefaultButtonProperty = "DEFAULTBUTTON";
constexpr const char* kLooksDefaultProperty = "MESSAGEBOX::LOOKSDEFAULT";
constexpr const char* kTitle = "Aten\xE7\xE3o";
constexpr DWORD kTabStop = 0x00010000;  // WS_TABSTOP
constexpr DWORD kSystemMenu = 0x00080000;  // WS_SYSMENU
constexpr uint32_t kMessageBoxFocusRing = 0xFF000000;
constexpr DWORD kButtonStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN | kTabStop | BS_OWNERDRAW;

std::mutex g_lock;
std::set<const void*> g_records;
MessageBoxShownHook g_shownHook;
// The text a box's input field takes when nobody can type (the headless answer).
std::string g_headlessText;
bool g_hasHeadlessText = false;

bool HeadlessTextAnswer(std::string* text) {
  std::lock_guard<std::mutex> guard(g_lock);
  if (g_hasHeadlessText) *text = g_headlessText;
  return g_hasHeadlessText;
}
MessageBoxBrowserHooks g_browserHooks;
MessageBoxNotifyHook g_notifyHook;

// A box keeps its window record itself, also a child-modal box that lives inside its owner
// (the owner's own record must stay the owner's).
BaseWindowHandle AttachBoxRecord(HWND box, const BaseWindowHandle& record) {
  if (GetTopLevelAncestor(box) == box) return AttachBaseWindow(box, record);
  VYRWINDOWPARAM* param = GetOrCreateWindowParam(box);
  if (!param) return BaseWindowHandle();
  param->window = record;
  return record;
}

// The handler's answer to a notification (104 when nobody hears it).
int Notify(VYRMESSAGEBOX* m, HWND box, const char* notification) {
  if (!IsWindow(m->owner) || m->contents.handlerName.empty()) return 104;
  if (!IsBaseWindowHandleValid(MessageBoxWindowRecord(box))) return 104;
  MessageBoxNotifyHook hook;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    hook = g_notifyHook;
  }
  return hook ? hook(m->owner, box, m->contents.handlerName, notification) : 104;
}

constexpr const char* kImageProperty = "VYRIMAGE::MARSHAL";
constexpr const char* kMotionProperty = "VYRSPLASH";
constexpr const char* kWebBrowserProperty = "WEBBROWSER";
constexpr DWORD kHiddenStyle = WS_CHILD | WS_CLIPSIBLINGS | WS_CLIPCHILDREN;

MessageBoxBrowserHooks BrowserHooks() {
  std::lock_guard<std::mutex> guard(g_lock);
  return g_browserHooks;
}

std::string WithoutQuotes(std::string text) {
  UnquoteString(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// The current frame of an animated strip, the strip being frames side by side (or one below
// the other when its motion says so).
void PaintMotionFrame(HWND control, HDC dc, const VYRMOTION* motion) {
  RECT client;
  GetClientRect(control, &client);
  gdi::FillRectColor(dc, client, kMessageBoxBackground);
  auto strip = std::static_pointer_cast<BitmapHandle>(motion->image);
  if (!strip || !*strip || !(*strip)->handle || motion->frameCount <= 0) return;
  // At its own size in the top left corner (a picture body may be wider than a frame).
  const RECT dest{0, 0, motion->frameWidth, motion->frameHeight};
  const int32_t frame = motion->currentFrame % motion->frameCount;
  const int32_t sx = motion->vertical ? 0 : frame * motion->frameWidth;
  const int32_t sy = motion->vertical ? frame * motion->frameHeight : 0;
  SKINBlitImage(dc, sx, sy, motion->frameWidth, static_cast<HBITMAP>((*strip)->handle), motion->frameHeight, dest);
}

// The frame step of a box's strip, then the frame painted at once.
void MotionFrameStep(HWND window, UINT msg, UINT_PTR id, DWORD time) {
  VYRMotionSplashStep(window, msg, id, time);
  auto* motion = static_cast<VYRMOTION*>(VYRGetW32TimerData(nullptr, id));
  if (VYRMotionIsValid(motion) && IsWindow(motion->window)) UpdateWindow(motion->window);
}

// A static control that shows a picture it holds (the reference goes with the control).
LRESULT ImageControlProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(control, kWindowParamProperty));
  WNDPROC saved = param != nullptr && param->savedProcedure != nullptr ? param->savedProcedure : &DefWindowProcA;
  auto* image = static_cast<BitmapHandle*>(GetPropA(control, kImageProperty));
  auto* motion = static_cast<VYRMOTION*>(GetPropA(control, kMotionProperty));
  if (msg == WM_PAINT && VYRMotionIsValid(motion)) {
    PAINTSTRUCT paint;
    if (HDC dc = BeginPaint(control, &paint)) PaintMotionFrame(control, dc, motion);
    EndPaint(control, &paint);
    return 0;
  }
  if (msg == WM_DESTROY && VYRMotionIsValid(motion)) {
    // Stops the frame timer and lets go of the window's hold and of the control's own.
    VYRMotionRelease(motion);
  }
  if (msg == WM_PAINT && image != nullptr) {
    PAINTSTRUCT paint;
    if (HDC dc = BeginPaint(control, &paint)) {
      RECT client;
      GetClientRect(control, &client);
      ImageDrawRequest request;
      request.bitmap = *image;
      request.dc = dc;
      SKINDrawImage(client, -1, request);
    }
    EndPaint(control, &paint);
    return 0;
  }
  if (msg == WM_NCDESTROY) {
    RemovePropA(control, kImageProperty);
    delete image;
    RemoveWindowParam(control);
    return CallWindowProcA(saved, control, msg, wParam, lParam);
  }
  return CallWindowProcA(saved, control, msg, wParam, lParam);
}

// The box draws its list and slider bodies in its own look: a field with a border, the
// selected item and a drop arrow; a channel with the selected range and the thumb.
constexpr uint32_t kFieldColor = 0xFFFFFFFF;
gdi::TextStyle BoxFont();
void DrawBoxText(HDC dc, const std::string& text, RECT rect, UINT format);

void PaintComboBody(HWND combo, HDC dc, const RECT& client) {
  std::string text;
  const LRESULT selected = SendMessageA(combo, CB_GETCURSEL, 0, 0);
  if (selected >= 0) {
    text.assign(static_cast<size_t>(std::max<LRESULT>(0, SendMessageA(combo, CB_GETLBTEXTLEN, selected, 0))) + 1, '\0');
    SendMessageA(combo, CB_GETLBTEXT, static_cast<WPARAM>(selected), reinterpret_cast<LPARAM>(text.data()));
    text.resize(std::strlen(text.c_str()));
  }
  // A list with a skin of its own shows the selected item as its skin's label.
  if (PaintSkinnedComboBody(combo, dc, client, text)) return;
  gdi::FillRectColor(dc, client, kMessageBoxButtonBorder);
  gdi::FillRectColor(dc, {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1}, kFieldColor);
  if (!text.empty())
    DrawBoxText(dc, text, {client.left + 4, client.top, client.right - 20, client.bottom}, DT_SINGLELINE | DT_VCENTER);
  const int cx = client.right - 10, cy = (client.top + client.bottom) / 2;
  for (int k = 0; k < 4; ++k) gdi::FillRectColor(dc, {cx - 3 + k, cy - 1 + k, cx + 4 - k, cy + k}, 0xFF000000);
}

void PaintTrackbarBody(HWND trackbar, HDC dc, const RECT& client) {
  gdi::FillRectColor(dc, client, kMessageBoxBackground);
  platform::user::TrackbarGeometry geometry{};
  if (!platform::user::GetTrackbarGeometry(trackbar, &geometry)) return;
  gdi::FillRectColor(dc, geometry.channel, kMessageBoxButtonBorder);
  gdi::FillRectColor(dc, geometry.thumb, kMessageBoxDefaultBorder);
}

LRESULT BodyControlProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(control, kWindowParamProperty));
  WNDPROC saved = param != nullptr && param->savedProcedure != nullptr ? param->savedProcedure : &DefWindowProcA;
  if (msg == WM_PAINT) {
    PAINTSTRUCT paint;
    if (HDC dc = BeginPaint(control, &paint)) {
      RECT client;
      GetClientRect(control, &client);
      char kind[64] = {};
      GetClassNameA(control, kind, sizeof kind);
      if (platform::EqualsNoCase(kind, "COMBOBOX")) PaintComboBody(control, dc, client);
      else PaintTrackbarBody(control, dc, client);
    }
    EndPaint(control, &paint);
    return 0;
  }
  const LRESULT result = CallWindowProcA(saved, control, msg, wParam, lParam);
  // What the user changed shows at once.
  if (msg == WM_KEYDOWN || msg == WM_LBUTTONUP || msg == CB_SETCURSEL || msg == TBM_SETPOS) {
    InvalidateRect(control, nullptr, FALSE);
    UpdateWindow(control);
  }
  if (msg == WM_NCDESTROY) RemoveWindowParam(control);
  return result;
}

// Fills a list body from its item list and selects the marked item (else the first); the width
// its widest item needs.
int FillMessageBoxComboBox(const std::string& list, HWND combo) {
  const ComboItems items = ParseComboItems(list);
  int width = 0;
  for (const std::string& item : items.items) {
    SendMessageA(combo, CB_ADDSTRING, 0, reinterpret_cast<LPARAM>(item.c_str()));
    width = std::max<int>(width, gdi::MeasureText(BoxFont(), platform::AnsiToWide(item)).cx);
  }
  SendMessageA(combo, CB_SETCURSEL, 0, 0);
  if (!items.selected.empty()) {
    const LRESULT found =
        SendMessageA(combo, CB_FINDSTRINGEXACT, static_cast<WPARAM>(-1), reinterpret_cast<LPARAM>(items.selected.c_str()));
    if (found >= 0) SendMessageA(combo, CB_SETCURSEL, static_cast<WPARAM>(found), 0);
  }
  // A skin of its own frames the text: the list is that much wider.
  return width + SkinnedComboBodyInsets(combo);
}

// Loads the picture onto the static control; 1 with its size, 0 when nothing loaded. An image
// whose options ask for a motion ("path, motion, width, height, frames per second, first
// frame") shows its strip one frame at a time, at the motion's frame size.
int SetStaticImage(HWND control, const std::string& spec, int* width, int* height) {
  SetPropA(control, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  SubclassWithWindowParam(control, &ImageControlProc);
  SkinImageEffect effect;
  VYRMOTION* motion = nullptr;
  BitmapHandle image = SKINLoadImage(spec, 0, &effect, &motion);
  if (!image || !image->handle) {
    if (motion) VYRMotionRelease(motion);
    return 0;
  }
  *width = image->width;
  *height = image->height;
  if (motion) {
    motion->window = control;
    // The strip must hold at least one whole frame; otherwise the picture shows whole.
    const bool framed = motion->specifiedWidth > 0 && motion->specifiedHeight > 0 &&
                        motion->specifiedWidth <= image->width && motion->specifiedHeight <= image->height;
    if (framed && VYRMotionAttachSplash(motion)) {
      motion->frameCount = motion->vertical ? motion->imageHeight / motion->frameHeight
                                            : motion->imageWidth / motion->frameWidth;
      if (motion->currentFrame < 0 || motion->currentFrame >= motion->frameCount) motion->currentFrame = 0;
      *width = motion->frameWidth;
      *height = motion->frameHeight;
      if (motion->frameCount > 0 && motion->frameInterval > 0) {
        motion->lastFrameTick = GetTickCount();
        motion->frameTimer =
            VYRSetW32Timer(nullptr, 0, static_cast<UINT>(motion->frameInterval), MotionFrameStep, motion);
      }
      return 1;  // the control keeps the loader's reference until it goes
    }
    VYRMotionRelease(motion);
  }
  SetPropA(control, kImageProperty, new BitmapHandle(image));
  return 1;
}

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


// The image text of an icon or picture body named by its path or address; a picture on the web
// is fetched into the download cache first (the box is sized by it, so it must be there before
// the box is laid out). Empty for a name that is neither, or for a download that failed.
std::string PictureSpec(const std::string& name) {
  if (name.empty() || !IsURLOrPath(name.c_str())) return std::string();
  std::string text = name;  // "url(...)" read as the image loader reads it
  StripCSSUrl(text.data());
  text.resize(std::strlen(text.c_str()));
  if (!IsWebURL(text.c_str())) return name;
  // The address ends at the first comma; the image options after it stay as they are.
  const size_t comma = text.find(',');
  std::string address = text.substr(0, comma);
  address = TrimString(address.data());
  const std::string local = URLDownloadToCacheFile(address);
  if (local.empty()) {
    VYRCCLogMessage("VYRCCMessageBox: the picture \"%s\" could not be fetched", address.c_str());
    return std::string();
  }
  return platform::LinuxToWindowsPath(local) + (comma == std::string::npos ? std::string() : text.substr(comma));
}

// The procedure of a control that wears a skin and has no procedure of the box's: it keeps the
// control's own behaviour and lets the control's record go with it.
LRESULT SkinnedControlProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(control, kWindowParamProperty));
  WNDPROC saved = param != nullptr && param->savedProcedure != nullptr ? param->savedProcedure : &DefWindowProcA;
  const LRESULT result = CallWindowProcA(saved, control, msg, wParam, lParam);
  if (msg == WM_NCDESTROY) RemoveWindowParam(control);  // the skin goes with the control
  return result;
}

// A control of the box wears the application's skin for it, when there is one: the box draws
// its buttons and lists from it, and a field takes its colours. The control keeps its own
// behaviour (a list the procedure the box gave it); its record, which holds the skin, goes
// with it. The skin, or an empty handle.
SkinHandle WearOwnSkin(HWND control, VYRMESSAGEBOX* m, const char* className) {
  SkinHandle own = MessageBoxPartSkin(control, m->owner, className);
  if (!SkinDraws(own)) return SkinHandle();
  SetPropA(control, "TRANSPARENT", reinterpret_cast<HANDLE>(1));
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(control, kWindowParamProperty));
  if (param == nullptr) param = SubclassWithWindowParam(control, &SkinnedControlProc);
  if (param == nullptr) return SkinHandle();
  param->skin = own;
  return own;
}

struct BodySize {
  BodyClass kind = BodyClass::None;
  SIZE size{0, 0};
};

// Makes the body control (5012) a description asks for; its width and height, also when no
// control could be made.
BodySize CreateMessageBoxControls(HWND box, VYRMESSAGEBOX* m, const std::string& description) {
  BodySize out;
  const std::optional<BodyDescription> body = ParseBodyDescription(description);
  if (!body) return out;
  out.kind = body->kind;
  out.size = {body->width, body->height};
  HMENU id = reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxBody));
  switch (body->kind) {
    case BodyClass::WebBrowser: {
      platform::window::RegisterStaticControlClass();
      HWND host = CreateWindowExA(0, "STATIC", "", kHiddenStyle, 0, 0, 0, 0, box, id, nullptr, nullptr);
      if (!host) break;
      static const char kTrue[] = "TRUE";
      SetPropA(host, kWebBrowserProperty, const_cast<char*>(kTrue));
      const MessageBoxBrowserHooks hooks = BrowserHooks();
      if (!hooks.create) break;
      // The page gets what the box allows of the style word, never native access.
      const DWORD flags = (static_cast<DWORD>(body->style) & kMessageBoxBodyStyleFlags) | WB_VISIBLE |
                          WB_WAITRENDERCOMPLETE;
      HWND container = hooks.create(flags);
      if (!container || !IsWindow(container)) break;
      SetParent(container, host);
      SetWindowLongA(container, GWL_STYLE,
                     static_cast<LONG>((static_cast<DWORD>(GetWindowLongA(container, GWL_STYLE)) & ~WS_POPUP) |
                                       WS_CHILD | WS_VISIBLE));
      m->bodyContainer = container;
      if (hooks.navigate) hooks.navigate(container, WithoutQuotes(body->text));
      break;
    }
    case BodyClass::Image: {
      // A picture by its path or address, or one the box's skin names ("image.<name>").
      const std::string given = WithoutQuotes(body->text);
      const std::string name =
          PictureSpec(IsURLOrPath(given.c_str()) ? given : WithoutQuotes(MessageBoxSkinImage(m->skin, given)));
      if (name.empty()) break;
      platform::window::RegisterStaticControlClass();
      HWND picture = CreateWindowExA(0, "STATIC", "", kHiddenStyle, 0, 0, 0, 0, box, id, nullptr, nullptr);
      int width = 0, height = 0;
      if (picture && SetStaticImage(picture, name, &width, &height) && out.size.cy == -1) out.size.cy = height;
      break;
    }
    case BodyClass::Edit: {
      const std::string text = WithoutQuotes(body->text);
      const DWORD style = WS_CHILD | kTabStop | ES_AUTOHSCROLL | (static_cast<DWORD>(body->style) & 0xFFFF);
      HWND edit = CreateWindowExA(0, "EDIT", "", style, 0, 0, 0, 0, box, id, nullptr, nullptr);
      if (edit) {
        SetWindowTextA(edit, text.c_str());
        if (!text.empty()) SendMessageA(edit, EM_SETSEL, 0, static_cast<LPARAM>(-1));
        WearOwnSkin(edit, m, kMessageBoxEditSkinClass);
      }
      break;
    }
    case BodyClass::ComboBox: {
      // The style word is not used: a list always drops down and only lists its items.
      HWND combo = CreateWindowExA(WS_EX_CLIENTEDGE, "COMBOBOX", "",
                                   WS_CHILD | WS_VSCROLL | kTabStop | CBS_NOINTEGRALHEIGHT | CBS_HASSTRINGS |
                                       CBS_DROPDOWNLIST,
                                   0, 0, 0, 0, box, id, nullptr, nullptr);
      if (!combo) break;
      SubclassWithWindowParam(combo, &BodyControlProc);
      WearOwnSkin(combo, m, kMessageBoxComboBoxSkinClass);
      const int width = FillMessageBoxComboBox(body->text, combo);
      if (out.size.cx == -2) out.size.cx = width + 30;
      break;
    }
    case BodyClass::TrackBar: {
      HWND trackbar = CreateWindowExA(0, TRACKBAR_CLASSA, "", WS_CHILD | kTabStop | TBS_AUTOTICKS, 0, 0, 0, 0, box, id,
                                      nullptr, nullptr);
      if (!trackbar) break;
      SubclassWithWindowParam(trackbar, &BodyControlProc);
      SendMessageA(trackbar, TBM_SETRANGE, TRUE, MAKELPARAM(0, 100));
      SendMessageA(trackbar, TBM_SETPOS, TRUE, 10);
      SendMessageA(trackbar, TBM_SETPAGESIZE, 0, 4);
      SendMessageA(trackbar, TBM_SETSEL, FALSE, MAKELPARAM(0, 50));
      SendMessageA(trackbar, TBM_SETSELSTART, FALSE, 0);
      SendMessageA(trackbar, TBM_SETSELEND, FALSE, 40);
      break;
    }
    default:
      break;
  }
  return out;
}

SIZE MeasureBoxText(const std::string& text, int wrapWidth);
void DrawBoxMarkup(HDC dc, const std::string& text, RECT rect, bool wrap);

// The link line paints its markup on the box's background; a click on one of its links runs
// it as the box's text does.
LRESULT LinkLineProc(HWND control, UINT msg, WPARAM wParam, LPARAM lParam) {
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(control, kWindowParamProperty));
  WNDPROC saved = param != nullptr && param->savedProcedure != nullptr ? param->savedProcedure : &DefWindowProcA;
  if (msg == WM_PAINT) {
    PAINTSTRUCT paint;
    if (HDC dc = BeginPaint(control, &paint)) {
      RECT client;
      GetClientRect(control, &client);
      gdi::FillRectColor(dc, client, kMessageBoxBackground);
      char text[1024] = {};
      GetWindowTextA(control, text, sizeof text);
      DrawBoxMarkup(dc, text, client, false);
    }
    EndPaint(control, &paint);
    return 0;
  }
  if (msg == WM_ERASEBKGND) return 1;
  if (msg == WM_NCDESTROY) {
    RemoveWindowParam(control);
    return CallWindowProcA(saved, control, msg, wParam, lParam);
  }
  return CallWindowProcA(saved, control, msg, wParam, lParam);
}

// ---- The details window: the details text under the details button, with a close button ----

constexpr const char* kDetailsTextProperty = "MESSAGEBOXDETAILS::TEXT";

void DrawFlatButton(HDC dc, HWND button, const RECT& r, bool pressed) {
  char text[256] = {};
  GetWindowTextA(button, text, sizeof text);
  gdi::FillRectColor(dc, r, GetFocus() == button ? kMessageBoxDefaultBorder : kMessageBoxButtonBorder);
  gdi::FillRectColor(dc, {r.left + 1, r.top + 1, r.right - 1, r.bottom - 1},
                     pressed ? kMessageBoxButtonPressed : kMessageBoxButtonFace);
  DrawBoxText(dc, text, r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
}

INT_PTR DetailsProc(HWND details, UINT msg, WPARAM wParam, LPARAM lParam) {
  switch (msg) {
    case WM_INITDIALOG: {
      auto* m = reinterpret_cast<VYRMESSAGEBOX*>(lParam);
      if (!IsMessageBoxRecord(m)) return FALSE;
      std::string caption, text;
      ParseDetailsField(m->contents.details, &caption, &text);
      auto* kept = new std::string(text);
      SetPropA(details, kDetailsTextProperty, kept);
      HWND close = GetDlgItem(details, kMessageBoxDetailsClose);
      if (close) {
        SetWindowTextA(close, VYRCCTranslate("Fechar").c_str());
        SetWindowLongA(close, GWL_STYLE, static_cast<LONG>((GetWindowLongA(close, GWL_STYLE) & ~BS_TYPEMASK) | BS_OWNERDRAW));
      }
      // The text is drawn by the window itself; its control keeps it for those who read it.
      if (HWND label = GetDlgItem(details, kMessageBoxDetailsText)) {
        SetWindowTextA(label, text.c_str());
        ShowWindow(label, SW_HIDE);
      }
      constexpr int kMargin = 4;
      const int screenWidth = GetSystemMetrics(SM_CXSCREEN), screenHeight = GetSystemMetrics(SM_CYSCREEN);
      const SIZE measured = MeasureBoxText(text, screenWidth - screenWidth / 5);
      const int width = std::clamp<int>(measured.cx, 68, std::max(68, screenWidth - screenWidth / 5));
      const int height = std::min<int>(measured.cy + 20, screenHeight - screenHeight / 3);
      SetWindowPos(details, nullptr, 0, 0, width + 2 * kMargin, height + 2 * kMargin + 4,
                   SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
      if (close) SetWindowPos(close, nullptr, kMargin + width - 60, kMargin + measured.cy + 4, 60, 20, SWP_NOZORDER);
      // The details hang below the details button.
      RECT button{};
      if (HWND owner = GetDlgItem(m->box, kMessageBoxDetailsButton)) GetWindowRect(owner, &button);
      SetWindowPos(details, HWND_TOP, button.left, button.bottom, 0, 0, SWP_NOSIZE | SWP_NOACTIVATE);
      SetPropA(details, "NOACTIVATE", reinterpret_cast<HANDLE>(1));
      ShowWindow(details, SW_SHOWNA);
      return FALSE;
    }
    case WM_PAINT: {
      PAINTSTRUCT paint;
      if (HDC dc = BeginPaint(details, &paint)) {
        RECT client;
        GetClientRect(details, &client);
        gdi::FillRectColor(dc, client, kMessageBoxButtonBorder);
        gdi::FillRectColor(dc, {client.left + 1, client.top + 1, client.right - 1, client.bottom - 1},
                           kMessageBoxBackground);
        if (auto* text = static_cast<std::string*>(GetPropA(details, kDetailsTextProperty)))
          DrawBoxMarkup(dc, *text, {client.left + 4, client.top + 4, client.right - 4, client.bottom - 24}, true);
      }
      EndPaint(details, &paint);
      SetWindowLongPtrA(details, DWLP_MSGRESULT, 0);
      return TRUE;
    }
    case WM_DRAWITEM: {
      const auto* item = reinterpret_cast<const DRAWITEMSTRUCT*>(lParam);
      if (HDC dc = GetDC(item->hwndItem)) {
        DrawFlatButton(dc, item->hwndItem, item->rcItem, (item->itemState & ODS_SELECTED) != 0);
        ReleaseDC(item->hwndItem, dc);
      }
      SetWindowLongPtrA(details, DWLP_MSGRESULT, TRUE);
      return TRUE;
    }
    case WM_COMMAND:
      if (LOWORD(wParam) == kMessageBoxDetailsClose || LOWORD(wParam) == IDCANCEL) {
        ShowWindow(details, SW_HIDE);
        return TRUE;
      }
      return FALSE;
    case WM_NCDESTROY:
      delete static_cast<std::string*>(RemovePropA(details, kDetailsTextProperty));
      return FALSE;
    default:
      return FALSE;
  }
}

// The details window stays while the user works in it; a press anywhere else closes it (and
// takes effect there, unless it was on the details button, which only closes it).
void RunDetails(HWND box, VYRMESSAGEBOX* m) {
  HWND button = FindChildById(box, kMessageBoxDetailsButton);
  if (button) SendMessageA(button, BM_SETSTATE, 1, 0);
  HWND details = CreateDialogFromTemplate(nullptr, "MESSAGEBOXDETAILS", box, &DetailsProc, reinterpret_cast<LPARAM>(m));
  MSG msg;
  while (details != nullptr && IsWindow(details) && IsWindowVisible(details) && IsWindow(box)) {
    const BOOL got = GetMessageA(&msg, nullptr, 0, 0);
    if (got == 0) {
      PostQuitMessage(static_cast<int>(msg.wParam));
      break;
    }
    if (got == -1) {
      VYRCCLogMessage("*** CRITICAL: GetMessageExt: returned -1");
      break;
    }
    TranslateMessage(&msg);
    const bool press = msg.message == WM_LBUTTONDOWN || msg.message == WM_RBUTTONDOWN ||
                       msg.message == WM_NCLBUTTONDOWN || msg.message == WM_NCRBUTTONDOWN;
    if (press && msg.hwnd != nullptr && GetAncestorRoot(msg.hwnd) != details) {
      if (msg.hwnd != button) PostMessageA(msg.hwnd, msg.message, msg.wParam, msg.lParam);
      break;
    }
    DispatchMessageA(&msg);
  }
  if (button && IsWindow(button)) SendMessageA(button, BM_SETSTATE, 0, 0);
  if (details != nullptr && IsWindow(details)) DestroyWindow(details);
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

  // The box's window record, with the application's skin for boxes when it has one: that skin
  // then draws the box's frame, and the box's buttons, check box and fields wear theirs.
  BaseWindowHandle record(new VYRBASEWINDOW);
  record->window = box;
  record->name = "MessageBox";
  const bool parentShown = IsWindow(m->parent) && IsWindowVisible(m->parent);
  record->windowFlags = parentShown ? 0x600 : WF_MESSAGEBOX_UNOWNED;
  record->messageBox = m;
  const SkinHandle skin = MessageBoxPartSkin(box, m->owner, kMessageBoxSkinClass);
  const bool skinned = SkinDraws(skin);
  if (skinned) record->skin = m->skin = skin;
  SetPropA(box, kAliveEventProperty, CreateEventA(nullptr, TRUE, FALSE, nullptr));
  AttachBoxRecord(box, record);

  // The handler may refuse the box before anything is made: it closes at once with 8.
  const int opened = Notify(m, box, "VYRMessageBoxOpen");
  if (!IsWindow(box) || RecordOf(box) != m) return;
  if (opened == 8194) {
    m->refused = true;
    PostMessageA(box, CloseMessage(), 0, 0);
    return;
  }

  platform::user::RegisterCommonControlClasses();
  const MessageBoxButtonSet& set = MessageBoxButtonSetOf(c.value);
  MessageBoxLayoutInput in;
  in.value = c.value;
  in.childModal = childModal;
  in.screenWidth = GetSystemMetrics(SM_CXSCREEN);
  in.screenHeight = GetSystemMetrics(SM_CYSCREEN);
  const gdi::TextStyle font = BoxFont();
  // A skin that draws the box's frame makes the box a skinned window: no system caption, its
  // title drawn by the skin.
  if (skinned && !childModal) InitializeSkinnedWindow(box, VYRCCTranslate(kTitle).c_str(), skin);
  for (int i = 0; i < set.Count(); ++i) {
    m->buttonCaptions[i] =
        ExpandMacros(c.buttonTexts[i].empty() ? VYRCCTranslate(set.buttons[i].text) : c.buttonTexts[i], 2);
    HWND button = CreateWindowExA(0, "BUTTON", "", kButtonStyle, 0, 0, 0, 0, box,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxFirstButton + i)),
                                  nullptr, nullptr);
    if (!button) continue;
    // A skinned button is as wide as its caption plus its skin's text padding.
    int padding = 0;
    if (skinned) {
      if (SkinHandle own = WearOwnSkin(button, m, kMessageBoxButtonSkinClass)) {
        std::lock_guard<std::recursive_mutex> lock(own->paintLock);
        padding = SKINGetTextPadding(own.get());
      }
    }
    SetWindowTextA(button, m->buttonCaptions[i].c_str());
    const SIZE text = gdi::MeasureText(font, platform::AnsiToWide(m->buttonCaptions[i]));
    in.buttonWidths.push_back(std::max<int>(80, padding + text.cx));
  }
  if (!c.checkBox.empty()) {
    bool checked = false;
    m->checkCaption = ExpandMacros(ParseCheckBoxField(c.checkBox, &checked), 2);
    HWND check = CreateWindowExA(0, "BUTTON", "", kButtonStyle, 0, 0, 0, 0, box,
                                 reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxCheckBox)), nullptr,
                                 nullptr);
    if (check) {
      SetWindowTextA(check, m->checkCaption.c_str());
      if (checked) SendMessageA(check, BM_SETCHECK, BST_CHECKED, 0);
      const SIZE text = gdi::MeasureText(font, platform::AnsiToWide(m->checkCaption));
      in.checkBox = {text.cx + 18, std::max<int>(text.cy, 14)};
      // A skinned check box draws its own mark: its skin's text padding stands for the plain one's.
      if (skinned) {
        if (SkinHandle own = WearOwnSkin(check, m, kMessageBoxCheckBoxSkinClass)) {
          std::lock_guard<std::recursive_mutex> lock(own->paintLock);
          in.checkBox = {SKINGetTextPadding(own.get()) + text.cx, text.cy};
        }
      }
    }
  }
  // The details button: its caption is the field up to its first comma outside quotes, the
  // rest is what its window shows.
  std::string detailsCaption, detailsText;
  if (ParseDetailsField(c.details, &detailsCaption, &detailsText)) {
    HWND details = CreateWindowExA(0, "BUTTON", "", kButtonStyle, 0, 0, 0, 0, box,
                                   reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxDetailsButton)), nullptr,
                                   nullptr);
    if (details) {
      SetWindowTextA(details, detailsCaption.c_str());
      const SIZE text = gdi::MeasureText(font, platform::AnsiToWide(detailsCaption));
      in.details = {text.cx + 16, text.cy + 8};
    }
  }
  // The link line: one more line of markup under the message, its links live.
  if (!c.link.empty()) {
    platform::window::RegisterStaticControlClass();
    HWND link = CreateWindowExA(0, "STATIC", "", kHiddenStyle, 0, 0, 0, 0, box,
                                reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxLink)), nullptr, nullptr);
    if (link) {
      SetWindowTextA(link, c.link.c_str());
      SubclassWithWindowParam(link, &LinkLineProc);
      in.link = MeasureBoxText(c.link, 0);
    }
  }
  if (!c.caption.empty()) SetWindowTitleText(ExpandMacros(c.caption, 2).c_str(), box);

  // The body control.
  const BodySize body = CreateMessageBoxControls(box, m, c.body);
  in.hasBody = body.size.cy > 0;
  in.body = body.size;
  in.bodyIsComboBox = body.kind == BodyClass::ComboBox && FindChildById(box, kMessageBoxBody) != nullptr;

  // The icon left of the text (without icon bits 0xF0): a picture by its path or address, or
  // one the box's skin names ("image.<name>"; a box that names none takes its button set's).
  const std::string iconName = c.icon.empty() ? std::string(set.defaultIcon) : WithoutQuotes(c.icon);
  if ((c.value & MBV_ICON) != MBV_NOICON) {
    const std::string spec = PictureSpec(IsURLOrPath(iconName.c_str()) ? iconName
                                                                        : WithoutQuotes(MessageBoxSkinImage(skin, iconName)));
    if (!spec.empty()) {
      platform::window::RegisterStaticControlClass();
      HWND icon = CreateWindowExA(0, "STATIC", "", kHiddenStyle, 0, 0, 0, 0, box,
                                  reinterpret_cast<HMENU>(static_cast<uintptr_t>(kMessageBoxIcon)), nullptr, nullptr);
      int width = 0, height = 0;
      if (icon && SetStaticImage(icon, spec, &width, &height)) {
        in.iconLoaded = true;
        in.icon = {width, height};
      }
    }
  }

  if (skinned) {
    // The skin's frame layer keeps the margins and, in its footer, the button row; the skin
    // may ask for a least width.
    in.systemFrame = false;
    in.margins = MessageBoxSkinMargins(skin);
    in.footer = MessageBoxSkinFooter(skin);
    in.minTextWidth = MessageBoxSkinLeastTextWidth(skin);
  }
  RECT owner{};
  if (childModal) GetWindowRect(m->owner, &owner);
  const int wrap = MessageBoxWrapWidth(c.value, childModal, owner.right - owner.left, in.iconLoaded ? in.icon.cx : 0);
  in.text = MeasureBoxText(c.text, wrap);
  m->layout = ComputeMessageBoxLayout(in);
  const MessageBoxLayout& l = m->layout;
  SetWindowPos(box, nullptr, 0, 0, l.outer.cx, l.outer.cy, SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
  if (skinned && !childModal) {
    // The skin's shape at the box's size.
    {
      std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
      skin->resources.windowRegion = GDIObjectHandle();
    }
    ApplyWindowRegion(box, skin);
  }
  for (int i = 0; i < 3; ++i) PlaceControl(box, kMessageBoxFirstButton + i, l.buttons[i]);
  PlaceControl(box, kMessageBoxCheckBox, l.checkBox);
  PlaceControl(box, kMessageBoxDetailsButton, l.details);
  PlaceControl(box, kMessageBoxLink, l.link);
  PlaceControl(box, kMessageBoxBody, l.body);
  if (in.iconLoaded) PlaceControl(box, kMessageBoxIcon, l.icon);
  if (HWND host = FindChildById(box, kMessageBoxBody); host && m->bodyContainer) SizeChildModalMessageBox(host);

  if (const int id = MessageBoxDefaultButtonId(c.value)) {
    if (HWND button = FindChildById(box, id)) {
      SetPropA(box, kDefaultButtonProperty, reinterpret_cast<HANDLE>(static_cast<intptr_t>(id)));
      SendMessageA(button, BM_SETSTYLE, BS_OWNERDRAW, FALSE);
      SetFocus(button);
    }
  }
  if (c.value & MBV_BODYFOCUS)
    if (HWND body = FindChildById(box, kMessageBoxBody)) SetFocus(body);
  if (IsWindow(m->owner) && !(c.value & MBV_OWNERFREE)) {
    if (childModal) {
      SetPropA(m->owner, kDisableInputProperty, reinterpret_cast<HANDLE>(1));
    } else if (BaseWindowHandle held = GetTopBaseWindow(m->parent); IsBaseWindowHandleValid(held)) {
      // Until it is answered the owner's window takes no clicks (and cannot be closed), and the
      // window manager keeps the keys with the box.
      SetWindowModalState(box, 0x5, held);
      m->heldOwner = held;
      platform::user::SetWindowModalToOwner(box, true);
    }
  }
  if (c.value & MBV_SYSTEMMODAL) {
    for (HWND w : WindowListSnapshot())
      if (w != box && IsWindow(w)) EnableWindow(w, FALSE);
  }

  // Centred over the owner (inside it for a child-modal box), else on the work area; shown
  // once built by VYRCCMessageBox.
  if ((childModal || (c.value & MBV_CENTERONOWNER)) && IsWindow(m->owner))
    CenterWindowOnOwner(box, m->owner, c.flags | MBF_HIDDEN);
  else
    CenterWindowOnWorkArea(box, c.flags | MBF_HIDDEN);
  if (c.value & MBV_TOPMOST) SetWindowPos(box, HWND_TOPMOST, 0, 0, 0, 0, SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
}

void PaintBox(HWND box) {
  PAINTSTRUCT paint;
  HDC dc = BeginPaint(box, &paint);
  if (!dc) return;
  RECT client;
  GetClientRect(box, &client);
  VYRMESSAGEBOX* m = RecordOf(box);
  MemoryDC memory;
  const bool skinned = m != nullptr && SkinDraws(m->skin) && client.right > 0 && client.bottom > 0 &&
                       CreateMemoryDC(dc, &memory, client.right, client.bottom, &client, nullptr) != nullptr;
  HDC target = skinned ? memory.dc : dc;
  if (skinned) PaintMessageBoxSkin(box, m->skin, target);
  else gdi::FillRectColor(dc, client, kMessageBoxBackground);
  if (m != nullptr) {
    const bool wrap = MessageBoxWrapWidth(m->contents.value, (m->contents.flags & MBF_CHILDMODAL) != 0, 0, 0) != 0;
    DrawBoxMarkup(target, m->contents.text, m->layout.text, wrap);
  }
  if (skinned) FlushMemoryDC(&memory, dc, false);
  EndPaint(box, &paint);
}

void DrawItem(HWND box, const DRAWITEMSTRUCT* item) {
  HDC dc = GetDC(item->hwndItem);
  if (!dc) return;
  const RECT r = item->rcItem;
  char text[256] = {};
  GetWindowTextA(item->hwndItem, text, sizeof text);
  // A push button or check box with a skin of its own wears it.
  if (PaintSkinnedBoxButton(item->hwndItem, dc, r, item->itemState, text,
                            item->CtlID == static_cast<UINT>(kMessageBoxCheckBox), (item->itemState & ODS_CHECKED) != 0)) {
    ReleaseDC(item->hwndItem, dc);
    return;
  }
  if (item->CtlID == static_cast<UINT>(kMessageBoxCheckBox)) {
    gdi::FillRectColor(dc, r, kMessageBoxBackground);
    const RECT frame{r.left, r.top + 1, r.left + 13, r.top + 14};
    gdi::FillRectColor(dc, frame, kMessageBoxButtonBorder);
    const RECT inside{frame.left + 1, frame.top + 1, frame.right - 1, frame.bottom - 1};
    gdi::FillRectColor(dc, inside, 0xFFFFFFFF);
    if (item->itemState & ODS_CHECKED) gdi::FillRectColor(dc, {frame.left + 3, frame.top + 3, frame.right - 3, frame.bottom - 3}, 0xFF000000);
    DrawBoxText(dc, text, {r.left + 18, r.top, r.right, r.bottom}, DT_SINGLELINE | DT_VCENTER);
  } else {
    // Return presses the button that has the focus, else the default one: that button wears
    // the default look, and the focused one a dotted ring inside it.
    HWND focus = GetFocus();
    const int focusId = focus != nullptr && GetParent(focus) == box ? GetWindowLongA(focus, GWL_ID) : 0;
    const bool focusOnButton = focusId >= kMessageBoxFirstButton && focusId < kMessageBoxFirstButton + 3;
    const bool looksDefault =
        focusOnButton ? focus == item->hwndItem
                      : reinterpret_cast<intptr_t>(GetPropA(box, kDefaultButtonProperty)) == static_cast<intptr_t>(item->CtlID);
    if (looksDefault) {
      // The look moved here: the button that wore it before is drawn plain again.
      HWND before = static_cast<HWND>(GetPropA(box, kLooksDefaultProperty));
      SetPropA(box, kLooksDefaultProperty, item->hwndItem);
      if (before != item->hwndItem && before != nullptr && IsWindow(before)) InvalidateRect(before, nullptr, FALSE);
    }
    gdi::FillRectColor(dc, r, looksDefault ? kMessageBoxDefaultBorder : kMessageBoxButtonBorder);
    const RECT face{r.left + 1, r.top + 1, r.right - 1, r.bottom - 1};
    gdi::FillRectColor(dc, face, (item->itemState & ODS_SELECTED) ? kMessageBoxButtonPressed : kMessageBoxButtonFace);
    if (looksDefault) gdi::FillRectColor(dc, {face.left, face.top, face.right, face.top + 1}, kMessageBoxDefaultBorder);
    if (focus == item->hwndItem) {
      const RECT ring{r.left + 3, r.top + 3, r.right - 3, r.bottom - 3};
      for (int x = ring.left; x < ring.right; x += 2) {
        gdi::FillRectColor(dc, {x, ring.top, x + 1, ring.top + 1}, kMessageBoxFocusRing);
        gdi::FillRectColor(dc, {x, ring.bottom - 1, x + 1, ring.bottom}, kMessageBoxFocusRing);
      }
      for (int y = ring.top; y < ring.bottom; y += 2) {
        gdi::FillRectColor(dc, {ring.left, y, ring.left + 1, y + 1}, kMessageBoxFocusRing);
        gdi::FillRectColor(dc, {ring.right - 1, y, ring.right, y + 1}, kMessageBoxFocusRing);
      }
    }
    DrawBoxText(dc, text, r, DT_SINGLELINE | DT_CENTER | DT_VCENTER);
  }
  ReleaseDC(item->hwndItem, dc);
}

void CloseBox(HWND box, int result) {
  // The answer is kept at once: the window layer may take the close request before the box's
  // own procedure sees it, and the caller must still get what was pressed.
  if (VYRMESSAGEBOX* m = RecordOf(box)) m->result = result ? result : kMessageBoxClosed;
  PostMessageA(box, CloseMessage(), static_cast<WPARAM>(result), 0);
}

void DestroyBox(HWND box) {
  VYRMESSAGEBOX* m = RecordOf(box);
  if (!m) return;
  MessageBoxDataControls(box);
  // A page body's container closes with the box, before the box's children go.
  if (HWND container = m->bodyContainer; container && IsWindow(container)) {
    m->bodyContainer = nullptr;
    const MessageBoxBrowserHooks hooks = BrowserHooks();
    if (hooks.destroy) hooks.destroy(container);
    if (IsWindow(container)) DestroyWindow(container);
  }
  if (IsWindow(m->owner)) {
    if (GetPropA(m->owner, kChildModalProperty) == box) RemovePropA(m->owner, kChildModalProperty);
    if (!(m->contents.value & MBV_OWNERFREE)) RemovePropA(m->owner, kDisableInputProperty);
  }
  if (m->heldOwner) {
    // The owner takes input again.
    SetWindowModalState(box, 0x6, m->heldOwner);
    m->heldOwner = BaseWindowHandle();
    platform::user::SetWindowModalToOwner(box, false);
  }
  Notify(m, box, "VYRMessageBoxClose");
  if (m->contents.value & MBV_SYSTEMMODAL) {
    for (HWND w : WindowListSnapshot())
      if (w != box && IsWindow(w)) EnableWindow(w, TRUE);
  }
  // Nothing may lead to the record once it is gone: neither the property nor the window record.
  if (BaseWindowHandle record = MessageBoxWindowRecord(box); IsBaseWindowHandleValid(record)) record->messageBox = nullptr;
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
    // The page of a page body may keep the box open.
    if (VYRMESSAGEBOX* m = RecordOf(box); m && IsWindow(m->owner) && m->bodyContainer && IsWindow(m->bodyContainer)) {
      if (RaiseWindowEvent(m->owner, "VYROnMessageBoxClosing", {}, kEventActionAnswer) == kEventActionCancel) return 0;
    }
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
      if (id == kMessageBoxDetailsButton) {
        RunDetails(box, m);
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
    case WM_CTLCOLOREDIT:
    case WM_CTLCOLORLISTBOX:
      // A field with a skin of its own takes its colours from it.
      if (HBRUSH brush = AnswerControlColor(wParam, lParam)) return reinterpret_cast<LRESULT>(brush);
      break;
  }
  // A box its skin draws is a skinned window: the common procedure moves it by its caption
  // layer, runs its layers' buttons and keeps its shape.
  if (msg != WM_DESTROY && msg != WM_NCDESTROY && GetTopLevelAncestor(box) == box)
    if (VYRMESSAGEBOX* m = RecordOf(box); m != nullptr && SkinDraws(m->skin))
      return CommonWindowProcEntry(box, msg, wParam, lParam);
  return DefWindowProcA(box, msg, wParam, lParam);
}

void RegisterBoxClass() {
  static std::once_flag once;
  std::call_once(once, [] {
    WNDCLASSA wc{};
    wc.lpfnWndProc = CALLBACK_MessageBox;
    wc.lpszClassName = kClassName;
    RegisterClassA(&wc);
    // Start-up registers the container's classes first, this one among them, with a procedure
    // that forwards to whatever the window layer installs: the box installs its own.
    VYRCCSetContainerClassProc(kClassName, CALLBACK_MessageBox);
    // Windows that move or change size place the child-modal boxes inside them again.
    SetChildModalSizer(SizeChildModalMessageBox);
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

BaseWindowHandle MessageBoxWindowRecord(HWND box) {
  if (!IsWindow(box)) return BaseWindowHandle();
  if (GetTopLevelAncestor(box) == box) return GetTopBaseWindow(box);
  auto* param = static_cast<VYRWINDOWPARAM*>(GetPropA(box, kWindowParamProperty));
  return param ? BaseWindowHandle(param->window) : BaseWindowHandle();
}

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
    } else if (platform::EqualsNoCase(kind, "COMBOBOX")) {
      // The selected item's index, -1 for none.
      m->enteredText = std::to_string(static_cast<long>(SendMessageA(body, CB_GETCURSEL, 0, 0)));
    }
  }
  m->checkState = 0;
  if (HWND check = FindChildById(box, kMessageBoxCheckBox))
    m->checkState = SendMessageA(check, BM_GETCHECK, 0, 0) == BST_CHECKED ? 1 : 0;
  return 1;
}

void SetMessageBoxNotifyHook(MessageBoxNotifyHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_notifyHook = std::move(hook);
}

void SetMessageBoxBrowserHooks(MessageBoxBrowserHooks hooks) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_browserHooks = std::move(hooks);
}

int SizeChildModalMessageBox(HWND window) {
  if (!IsWindow(window)) return 1;
  // A child-modal box living in the window stays centred inside it.
  HWND box = static_cast<HWND>(GetPropA(window, kChildModalProperty));
  if (box != window && IsWindow(box) && GetParent(box) == window && RecordOf(box)) CenterWindowOnOwner(box, window, 5);
  RECT client{};
  GetClientRect(window, &client);
  if (IsRectEmpty(&client)) return 1;
  // A page body's container fills its host.
  if (GetPropA(window, kWebBrowserProperty)) {
    struct Fit {
      HWND host;
      RECT area;
    } fit{window, client};
    EnumChildWindows(
        window,
        [](HWND child, LPARAM param) -> BOOL {
          const auto* f = reinterpret_cast<const Fit*>(param);
          if (GetParent(child) == f->host)
            SetWindowPos(child, nullptr, 0, 0, f->area.right, f->area.bottom, SWP_NOZORDER | SWP_NOACTIVATE);
          return TRUE;
        },
        reinterpret_cast<LPARAM>(&fit));
  }
  return 1;
}

void SetHeadlessMessageBoxText(const std::string& text) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_headlessText = text;
  g_hasHeadlessText = true;
}

void SetMessageBoxShownHook(MessageBoxShownHook hook) {
  std::lock_guard<std::mutex> guard(g_lock);
  g_shownHook = std::move(hook);
}

bool MessageBoxShownHookInstalled() {
  std::lock_guard<std::mutex> guard(g_lock);
  return static_cast<bool>(g_shownHook);
}

void AnswerMessageBoxWithoutDisplay(HWND box) {
  if (platform::user::PresenterActive()) return;  // the user answers it
  VYRMESSAGEBOX* m = RecordOf(box);
  if (m == nullptr) return;
  // Nobody can press a button: the headless policy answers in the box's place, and fills an
  // input field with its text answer when it has one.
  const MessageBoxRequest& request = m->contents;
  const int answer =
      MessageBoxA(request.owner, request.text.c_str(), ExpandMacros(request.caption, 2).c_str(), request.value & 0xF);
  HWND body = FindChildById(box, kMessageBoxBody);
  char kind[16] = {0};
  if (body != nullptr) GetClassNameA(body, kind, sizeof kind);
  if (platform::EqualsNoCase(kind, "EDIT")) {
    std::string text;
    if (HeadlessTextAnswer(&text)) SetWindowTextA(body, text.c_str());
    char entered[1024] = {0};
    GetWindowTextA(body, entered, sizeof entered);
    VYRCCLogMessage("VYRCCMessageBox: no display, answered %d with the field text \"%s\"", answer, entered);
  }
  if (IsWindow(box)) CloseBox(box, answer);
}

intptr_t VYRCCMessageBox(const MessageBoxRequest& asked, int* checkState, std::string* enteredText) {
  RegisterBoxClass();
  // A box cannot live inside a window nobody sees: its caller would wait on a box no user can
  // answer. It comes up on its own instead, as a page's dialog does for a page nobody sees.
  MessageBoxRequest request = asked;
  if ((request.flags & MBF_CHILDMODAL) && IsWindow(request.owner) && !IsWindowVisible(request.owner))
    request.flags &= ~MBF_CHILDMODAL;
  auto* m = new VYRMESSAGEBOX;
  m->contents = request;
  m->owner = request.owner;
  m->parent = (request.flags & MBF_CHILDMODAL) ? request.owner : GetTopLevelAncestor(request.owner);
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_records.insert(m);
  }
  const bool childModal = (request.flags & MBF_CHILDMODAL) && IsWindow(request.owner);
  // The system draws the box's frame (unless the application's skin for boxes takes it over as
  // the box is built), so that a window manager gives it a title bar to read and move it by,
  // and a close button (which answers 8). A child-modal box lives inside its owner and has no
  // frame. Any other box is a dialog owned by its owner's top-level window: the desktop keeps
  // it with that window.
  const DWORD frame = childModal ? WS_CHILD : (WS_POPUP | WS_CAPTION | kSystemMenu);
  HWND box = CreateWindowExA(childModal ? 0 : WS_EX_DLGMODALFRAME, kClassName, VYRCCTranslate(kTitle).c_str(),
                             frame | WS_CLIPSIBLINGS | WS_CLIPCHILDREN, 0, 0, 0, 0,
                             childModal ? request.owner : m->parent, nullptr, nullptr, m);
  m->box = box;
  if (box && !m->refused && !(request.flags & MBF_HIDDEN)) ShowWindow(box, SW_SHOWNORMAL);
  if (box) PaintAll(box);

  MessageBoxShownHook hook;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    hook = g_shownHook;
  }
  if (box && m->refused) {
    // Refused by its handler: nobody is asked, the posted close ends it.
  } else if (box && hook) {
    hook(box);
  } else if (box) {
    AnswerMessageBoxWithoutDisplay(box);
  }

  if (request.flags & MBF_MODELESS) {
    BaseWindowHandle record = MessageBoxWindowRecord(box);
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
    // The box's keys are a dialog's: Tab goes between its field and buttons, Return presses
    // the focused button (else OK), Escape cancels.
    if (IsDialogMessageA(box, &msg)) continue;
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
