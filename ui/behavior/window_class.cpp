// A page's window skin: the record of the top-level window is the one the window layer keeps
// ("VYRWINDOWPARAM"); the skin is loaded like a behavior's class, found first among the
// window's own classes. Runs on the page's UI thread.
#include "ui/behavior/window_class.h"

#include "platform/user/controls.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/painters.h"
#include "ui/skin/paint.h"
#include "ui/window/child_controls.h"
#include "ui/window/window_record.h"

namespace vyr::ui {

namespace {

// Window and class styles the window layer's header does not name.
constexpr LONG kStyleSysMenu = 0x00080000, kStyleThickFrame = 0x00040000, kStyleMinimizeBox = 0x00020000,
               kStyleMaximizeBox = 0x00010000;
constexpr LONG kExStyleAppWindow = 0x00040000;
constexpr DWORD kClassRedraw = 0x3;  // CS_VREDRAW | CS_HREDRAW
constexpr UINT kSwpFrameChanged = 0x0020;
// Window flags of the record.
constexpr uint32_t kFlagMinimizeBox = 0x10, kFlagSizable = 0x20, kFlagCloseDisabled = 0x40,
                   kFlagTaskBar = 0x80000, kFlagResizable = 0x400000;

bool AnyLayerHasTip(const VYRBASESKIN& skin) {
  for (int i = 0; i < std::min(skin.layerCount, kSkinMaxLayers); ++i) {
    if (!skin.layers[i].tip.empty()) return true;
  }
  return false;
}

}  // namespace

int InitializeSkinnedWindow(HWND window, const std::string& title, SkinHandle skin) {
  BaseWindowHandle record = GetTopBaseWindow(window);
  if (!IsBaseWindowHandleValid(record)) return 0;
  const uint32_t flags = record->windowFlags;
  LONG style = GetWindowLongA(window, GWL_STYLE);
  style = (style & ~static_cast<LONG>(WS_CAPTION)) | kStyleSysMenu;
  if (flags & (kFlagSizable | kFlagResizable)) style |= kStyleThickFrame;
  if (flags & kFlagMinimizeBox) style |= kStyleMinimizeBox;
  if (flags & kFlagSizable) style |= kStyleMaximizeBox;
  SetWindowLongA(window, GWL_STYLE, style);
  SetClassLongA(window, GCL_STYLE, static_cast<LONG>(GetClassLongA(window, GCL_STYLE) & ~kClassRedraw));
  if (flags & kFlagCloseDisabled) AdjustCloseDisabled(1, record);
  // On the task bar as an application window, or off it as a tool window.
  LONG exStyle = GetWindowLongA(window, GWL_EXSTYLE);
  if (flags & kFlagTaskBar) {
    exStyle = (exStyle & ~static_cast<LONG>(WS_EX_TOOLWINDOW)) | kExStyleAppWindow;
  } else {
    exStyle = (exStyle & ~kExStyleAppWindow) | static_cast<LONG>(WS_EX_TOOLWINDOW);
  }
  SetWindowLongA(window, GWL_EXSTYLE, exStyle);
  SetWindowTitleText(title.c_str(), window);
  SubclassChildWindows(window);
  SetWindowPos(window, nullptr, 0, 0, 0, 0, kSwpFrameChanged | SWP_NOZORDER | SWP_NOMOVE | SWP_NOSIZE | SWP_NOACTIVATE);
  if (skin && AnyLayerHasTip(*skin.get()) && record->tooltip == nullptr) {
    record->tooltip = CreateWindowExA(0, TOOLTIPS_CLASSA, nullptr, WS_POPUP | TTS_NOANIMATE | TTS_ALWAYSTIP,
                                      CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, CW_USEDEFAULT, nullptr, nullptr,
                                      nullptr, nullptr);
    if (record->tooltip != nullptr) {
      TOOLINFOA tool{};
      tool.cbSize = sizeof tool;
      tool.uFlags = TTF_IDISHWND;
      tool.hwnd = window;
      tool.uId = reinterpret_cast<UINT_PTR>(window);
      SendMessageA(record->tooltip, TTM_ADDTOOLA, 0, reinterpret_cast<LPARAM>(&tool));
    }
  }
  record->preRender = 0;
  return 1;
}

int ApplyWindowClassStyle(ElementBehavior& behavior, const char16_t* name) {
  std::string text;
  bool fromAttribute = false;
  if (!behavior.TextProperty(name, &text, &fromAttribute) || text.empty()) return 0;
  const std::string path = ResolveSkinClassPath(text);
  if (path.empty()) return 0;
  BaseWindowHandle record = GetTopBaseWindow(behavior.ContainerWindow());
  if (!IsBaseWindowHandleValid(record) || record->window == nullptr) return 0;
  SkinHandle skin;
  if (LoadBehaviorSkinClass(path, HandleToId(record->window), "default", &skin) != 1 || !skin) return 0;
  SKINLoadImages(skin.get());
  SkinHandle own = GetWindowSkin(record->window);
  // A window whose frame the system draws (no skin, or one without definitions) takes the new
  // skin whole; one whose skin draws it keeps that and takes the new class's window parts.
  if (!own.IsValid() || own->definitions == nullptr) {
    skin->window = record->window;
    SKINAttachChildWindow(record->window, skin);
    InitializeSkinnedWindow(record->window, record->title, skin);
  } else if (SKINCopyWindowParts(own.get(), skin.get()) == 1) {
    InvalidateRect(record->window, nullptr, TRUE);
  }
  return 1;
}

}  // namespace vyr::ui
