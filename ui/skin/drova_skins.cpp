// The bridge from the class table to skin objects: the package layer holds the skin as an
// opaque pointer; only this file knows it is a SkinHandle.
#include "ui/skin/drova_skins.h"

#include <map>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/user/user.h"
#include "ui/skin/paint.h"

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

// The class copy of each window that took one. The copy holds its skin and nothing holds the
// copy but this table, so it lives as long as its window; entries of windows that are gone are
// dropped at the next change.
std::mutex gCopiesLock;
std::map<HWND, vyr::package::DrovaHandle>& Copies() {
  static std::map<HWND, vyr::package::DrovaHandle> copies;
  return copies;
}

}  // namespace

void SKINInstallDrovaSkins() { vyr::package::DrovaSetSkinFactory(&MakeSkin); }

SkinHandle SKINFromDrovaClass(const vyr::package::DrovaClass& cls) {
  std::lock_guard<std::mutex> lock(vyr::package::DrovaPartsLock());
  if (!cls.skin) return SkinHandle();
  return *static_cast<const SkinHandle*>(cls.skin.get());
}

SkinHandle SKINWindowSkinFromClass(HWND window, std::string_view name) {
  if (!window || !IsWindow(window)) return SkinHandle();
  vyr::package::DrovaHandle copy = vyr::package::VYRLookupSkin(HandleToId(window), name, true);
  if (!copy) return SkinHandle();
  SkinHandle skin = SKINFromDrovaClass(*copy);
  if (!skin) return SkinHandle();
  skin->window = window;
  std::vector<vyr::package::DrovaHandle> dropped;  // released outside the lock
  std::lock_guard<std::mutex> guard(gCopiesLock);
  for (auto it = Copies().begin(); it != Copies().end();) {
    if (!IsWindow(it->first)) {
      dropped.push_back(std::move(it->second));
      it = Copies().erase(it);
    } else {
      ++it;
    }
  }
  auto& slot = Copies()[window];
  dropped.push_back(std::move(slot));
  slot = std::move(copy);
  return skin;
}

vyr::package::DrovaHandle SKINDrovaClassOfSkin(const SkinHandle& skin) {
  if (!skin) return nullptr;
  vyr::package::DrovaHandle found;
  {
    std::lock_guard<std::mutex> guard(gCopiesLock);
    auto it = Copies().find(skin->window);
    if (it != Copies().end()) found = it->second;
  }
  if (!found || SKINFromDrovaClass(*found).get() != skin.get()) found = vyr::package::VYRLookupSkin(0, skin->name, false);
  if (!found || SKINFromDrovaClass(*found).get() != skin.get()) return nullptr;
  return found;
}

void SKINLoadDrovaClassImages(const vyr::package::DrovaClass& cls) {
  SkinHandle skin = SKINFromDrovaClass(cls);
  if (skin) SKINLoadImages(skin.get());
}

int SKINCopyDrovaWindowParts(const vyr::package::DrovaClass& target, const vyr::package::DrovaClass& source) {
  SkinHandle to = SKINFromDrovaClass(target), from = SKINFromDrovaClass(source);
  if (!to || !from) return 0;
  return SKINCopyWindowParts(to.get(), from.get());
}
