/*
 * Builds a skin from a window's check-box class, loads its images and paints one of its two state
 * sets into a fixed square.
 */
#include "ui/behavior/check_box_skin.h"

#include "package/drova.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/paint.h"

namespace vyr::ui {

SkinHandle FindCheckBoxSkin(HWND window) {
  vyr::package::DrovaHandle cls = vyr::package::VYRLookupSkin(HandleToId(window), "#messagebox.checkbox", true);
  if (!cls) return SkinHandle();
  SkinHandle skin = SKINFromDrovaClass(*cls);
  if (skin) SKINLoadImages(skin.get());
  return skin;
}

bool PaintCheckBoxSkin(const SkinHandle& skin, HDC dc, int x, int y, bool checked) {
  if (!skin || dc == nullptr) return false;
  // The state set is chosen before every paint because the skin keeps the one from the last box
  // drawn.
  SKINSetStateSet(skin.get(), checked ? "selected" : "default");
  const RECT update{x, y, x + kCheckBoxSkinSize, y + kCheckBoxSkinSize};
  return SKINPaintLayers(skin.get(), dc, &update, x, y, kCheckBoxSkinSize, kCheckBoxSkinSize) != 0;
}

}  // namespace vyr::ui
