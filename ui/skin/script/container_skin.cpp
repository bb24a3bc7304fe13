// The container object's view of its window's skin (see container_skin.h). The container object
// may be called from any thread: the skin's state is read and changed under its paint lock, and
// the repaint is asked of the window, whose own thread paints.
#include "ui/skin/script/container_skin.h"

#include <mutex>

#include "package/script/drova_object.h"
#include "services/container_object.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/paint.h"
#include "ui/window/window_record.h"

SkinHandle SKINContainerSkin(HWND window) {
  if (!window || !IsWindow(window)) return SkinHandle();
  if (SkinHandle own = vyr::ui::GetWindowSkin(window)) return own;
  vyr::ui::BaseWindowHandle record = vyr::ui::GetTopBaseWindow(window);
  if (!vyr::ui::IsBaseWindowHandleValid(record)) return SkinHandle();
  return record->skin;
}

SkinHandle SKINGetObjectSkin(CVYRDispatchEx* object) {
  vyr::package::DrovaHandle cls = VYRDrovaClassOf(object);
  return cls ? SKINFromDrovaClass(*cls) : SkinHandle();
}

bool SKINContainerStateSet(HWND window, std::string* name) {
  SkinHandle skin = SKINContainerSkin(window);
  if (!skin) return false;
  std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
  if (name) *name = skin->customName;
  return true;
}

bool SKINContainerSetStateSet(HWND window, const std::string& name) {
  SkinHandle skin = SKINContainerSkin(window);
  if (!skin) return false;
  int changed;
  {
    std::lock_guard<std::recursive_mutex> lock(skin->paintLock);
    changed = SKINSetStateSet(skin.get(), name);
    if (changed) skin->cacheValid = 0;  // the layers of the new state set are painted afresh
  }
  if (!changed) return false;
  HWND painted = skin->window && IsWindow(skin->window) ? skin->window : window;
  for (HWND parent = GetParent(painted); parent; parent = GetParent(painted)) painted = parent;
  InvalidateRect(painted, nullptr, FALSE);
  return true;
}

CVYRDispatchEx* SKINContainerDrovaClass(HWND window) {
  vyr::package::DrovaHandle cls = SKINDrovaClassOfSkin(SKINContainerSkin(window));
  return cls ? VYRDrovaCreate(cls) : nullptr;
}

SkinHandle SKINTopWindowSkin(HWND window) {
  vyr::ui::BaseWindowHandle record = vyr::ui::GetTopBaseWindow(window);
  return vyr::ui::IsBaseWindowHandleValid(record) ? SkinHandle(record->skin) : SkinHandle();
}

namespace {

// A merge changed the window parts of the window's skin: the whole window, background
// included, is painted again.
void RepaintMergedWindow(HWND window) {
  if (window && IsWindow(window)) InvalidateRect(window, nullptr, TRUE);
}

}  // namespace

void SKINInstallWindowSkinHooks() {
  VYRIBCSetSkinHooks({SKINContainerStateSet, SKINContainerSetStateSet, SKINContainerDrovaClass});
  SKINSetWindowSkinLookup(SKINTopWindowSkin);
  VYRDrovaSkinHooks drova;
  drova.loadImages = SKINLoadDrovaClassImages;
  drova.copyWindowParts = SKINCopyDrovaWindowParts;
  VYRDrovaSetSkinHooks(drova);
  VYRDrovaSetRepaintHandler(RepaintMergedWindow);
}
