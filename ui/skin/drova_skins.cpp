// The bridge from the class table to skin objects: the package layer holds the skin as an
// opaque pointer; only this file knows it is a SkinHandle.
#include "ui/skin/drova_skins.h"

#include <memory>

namespace {

std::shared_ptr<void> MakeSkin(const vyr::package::DrovaClass& cls, const vyr::package::DrovaClass* source) {
  auto handle = std::make_shared<SkinHandle>(SKINCreateSkin(cls.defs));
  VYRBASESKIN* skin = handle->get();
  if (source != nullptr && source->skin) {
    SKINCopySkin(skin, static_cast<const SkinHandle*>(source->skin.get())->get());
  } else {
    SKINReadWindowParts(skin);
  }
  skin->name = cls.skinName;
  skin->isPublic = cls.isPublic ? 1 : 0;
  return handle;
}

}  // namespace

void SKINInstallDrovaSkins() { vyr::package::DrovaSetSkinFactory(&MakeSkin); }

SkinHandle SKINFromDrovaClass(const vyr::package::DrovaClass& cls) {
  std::lock_guard<std::mutex> lock(vyr::package::DrovaPartsLock());
  if (!cls.skin) return SkinHandle();
  return *static_cast<const SkinHandle*>(cls.skin.get());
}
