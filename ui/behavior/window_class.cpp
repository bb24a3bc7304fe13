// A page's window skin: the record of the top-level window is the one the window layer keeps
// ("VYRWINDOWPARAM"); the skin is loaded like a behavior's class, found first among the
// window's own classes. Runs on the page's UI thread.
#include "ui/behavior/window_class.h"

#include "platform/user/controls.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/painters.h"
#include "ui/skin/paint.h"
#include "ui/window/child_controls.h"
#include "ui/window/skinned_setup.h"
#include "ui/window/window_record.h"

namespace vyr::ui {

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
    InitializeSkinnedWindow(record->window, record->title.c_str(), skin);
  } else if (SKINCopyWindowParts(own.get(), skin.get()) == 1) {
    // The layers it took may carry tips.
    AddSkinLayerTooltip(record->window);
    InvalidateRect(record->window, nullptr, TRUE);
  }
  return 1;
}

}  // namespace vyr::ui
