// The skins of a message box and its controls (see message_box_skin.h). Every skin here is the
// box's own copy of its class: painting changes its state and label, never another window's.
#include "ui/msgbox/message_box_skin.h"

#include <algorithm>
#include <mutex>

#include "package/drova.h"
#include "platform/user/controls.h"
#include "ui/image/draw.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/paint.h"
#include "ui/values/values.h"
#include "ui/window/captions.h"
#include "ui/window/skin_frame.h"
#include "ui/window/window_brushes.h"
#include "ui/window/window_record.h"

namespace vyr::ui {
namespace {

// The skin's longest picture path, as its other image keys are read.
constexpr size_t kImagePathLimit = 260;

// The frame layer's area of one part (client or footer) as insets, none below 0.
RECT FrameInsets(const SkinHandle& skin, bool footer) {
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  const int frame = SkinFrameLayer(skin.get());
  if (frame < 0) return RECT{0, 0, 0, 0};
  const SkinLayer& layer = skin->layers[frame];
  const SkinRect& a = footer ? layer.footer.area : layer.client.area;
  if (footer) return RECT{a.left, a.top, a.right, a.bottom};  // a negative edge counts from the other side
  return RECT{std::max(0, a.left), std::max(0, a.top), std::max(0, a.right), std::max(0, a.bottom)};
}

// Paints the skin's layers for the rectangle of `dc` (the control's client area) with the
// label and paint flags given, then puts the skin's state back.
void PaintLayersAs(const SkinHandle& skin, HDC dc, const RECT& rect, const std::string& label, int32_t paintFlags) {
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  const int32_t previousFlags = skin->paintFlags;
  const std::string previousLabel = skin->label.text;
  skin->paintFlags = paintFlags;
  skin->label.text = label;
  SKINPaintLayers(skin.get(), dc, &rect, rect.left, rect.top, rect.right - rect.left, rect.bottom - rect.top);
  skin->label.text = previousLabel;
  skin->paintFlags = previousFlags;
}

}  // namespace

SkinHandle MessageBoxPartSkin(HWND wearer, HWND owner, const char* className) {
  // Classes are looked up as the owner's page sees them: its container's own classes first.
  HWND from = IsWindow(owner) ? owner : wearer;
  vyr::package::DrovaHandle cls = vyr::package::VYRLookupSkin(HandleToId(from), className, true);
  if (!cls) return SkinHandle();
  SkinHandle skin = SKINFromDrovaClass(*cls);
  if (!skin.IsValid()) return SkinHandle();
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    skin->window = wearer;
  }
  SKINLoadImages(skin.get());
  return skin;
}

bool SkinDraws(const SkinHandle& skin) { return skin.IsValid() && skin->definitions != nullptr; }

RECT MessageBoxSkinMargins(const SkinHandle& skin) {
  return SkinDraws(skin) ? FrameInsets(skin, false) : RECT{4, 4, 4, 4};
}

RECT MessageBoxSkinFooter(const SkinHandle& skin) {
  return SkinDraws(skin) ? FrameInsets(skin, true) : RECT{0, 0, 0, 0};
}

int MessageBoxSkinLeastTextWidth(const SkinHandle& skin) {
  if (!SkinDraws(skin)) return 0;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  return std::max(0, skin->extentsMinTracking.first);
}

std::string MessageBoxSkinImage(const SkinHandle& skin, const std::string& name) {
  if (!SkinDraws(skin) || name.empty()) return std::string();
  std::string path;
  DefsGetString(*skin->definitions, "#class", "image." + name, &path, kImagePathLimit, nullptr);
  return path;
}

void PaintMessageBoxSkin(HWND box, const SkinHandle& skin, HDC dc) {
  if (!SkinDraws(skin) || dc == nullptr) return;
  RECT r{};
  GetWindowRect(box, &r);
  const int width = r.right - r.left, height = r.bottom - r.top;
  if (width <= 0 || height <= 0) return;
  const RECT whole{0, 0, width, height};
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    SKINPaintLayers(skin.get(), dc, &whole, 0, 0, width, height);
  }
  PaintSkinCaption(box, dc, GetActiveWindow() == box, skin);
}

bool PaintSkinnedBoxButton(HWND button, HDC dc, const RECT& rect, UINT itemState, const std::string& caption,
                           bool checkBox, bool checked) {
  SkinHandle skin = GetWindowSkin(button);
  if (!SkinDraws(skin) || dc == nullptr) return false;
  // What lies behind a rounded or shaped button is the box's own skin.
  PaintControlBackground(button, dc, rect);
  int32_t flags = GetButtonPaintState(button) & 0xFFFF;
  if (itemState & ODS_SELECTED) flags = SKIN_STATE_DOWN;
  if (GetFocus() == button) flags |= SKIN_PAINT_FOCUSED;
  if (!IsWindowEnabled(button)) flags |= SKIN_PAINT_DISABLED;
  if (checkBox) {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    SKINSetStateSet(skin.get(), checked ? "selected" : "default");
  }
  PaintLayersAs(skin, dc, rect, caption, flags);
  return true;
}

bool PaintSkinnedComboBody(HWND combo, HDC dc, const RECT& client, const std::string& selected) {
  SkinHandle skin = GetWindowSkin(combo);
  if (!SkinDraws(skin) || dc == nullptr) return false;
  PaintControlBackground(combo, dc, client);
  int32_t flags = GetButtonPaintState(combo) & 0xFFFF;
  if (GetFocus() == combo) flags |= SKIN_PAINT_FOCUSED;
  PaintLayersAs(skin, dc, client, selected, flags);
  return true;
}

int SkinnedComboBodyInsets(HWND combo) {
  SkinHandle skin = GetWindowSkin(combo);
  if (!SkinDraws(skin)) return 0;
  const RECT insets = FrameInsets(skin, false);
  return insets.left + insets.right;
}

}  // namespace vyr::ui
