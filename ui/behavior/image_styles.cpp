// Image properties of element behaviors into their skins' layers.
#include "ui/behavior/image_styles.h"

#include <cstdlib>

#include "core/macros.h"
#include "core/runtime/strings.h"
#include "package/vfs.h"
#include "platform/html/document/dom.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/style_properties.h"
#include "ui/values/values.h"

namespace vyr::ui {
namespace {

// Fills skin images and layers from a behavior's class properties. The image's file, effect,
// offsets, size, index, area and placement are read first, into layer 0; that layer is then
// repeated down a strip of frames, and single layers can get their own index afterwards. Integer
// properties pass the current value as the fallback, so an unset one leaves the skin as it was.
// LoadImageIndexStyles belongs after LoadImageLayerStyles, which sets the layer count and
// overwrites the layers' indexes when it copies layer 0.
int32_t ClassInt(ElementBehavior& behavior, const char* base, int32_t fallback) {
  const std::string text = behavior.ClassText(base);
  return text.empty() ? fallback : StyleValueInt(text, fallback);
}

// A path property: its url( ) wrapper and quotes gone, macros expanded, resolved like a loader path.
std::string ClassPath(ElementBehavior& behavior, const char* base) {
  const std::string text = behavior.ClassText(base);
  if (text.empty()) return {};
  // StripCSSUrl gets a writable, null-terminated copy, so the property text itself stays
  // unchanged.
  std::vector<char> buffer(text.begin(), text.end());
  buffer.push_back('\0');
  std::string path = UnquoteString(StripCSSUrl(buffer.data()));
  // Macros are expanded before the path is resolved, so that resolving sees the real path and not
  // a macro name.
  path = ExpandMacros(path, 2);
  package::VYRResolvePath(&path, nullptr);
  return path;
}

}  // namespace

// Returns true whenever a type is given, even if it holds none of the known keywords; the type
// bits then stay as they were.
bool LoadImageEffectStyles(ElementBehavior& behavior, SkinImageEffect* effect) {
  const std::string type = behavior.ClassText("image-effect-type");
  if (type.empty()) return false;
  const std::pair<const char*, int32_t> kinds[] = {
      {"acb", SKIN_EFFECT_ACB}, {"gcb", SKIN_EFFECT_GCB}, {"mcb", SKIN_EFFECT_MCB}, {"dlb", SKIN_EFFECT_DLB}};
  for (const auto& kind : kinds) {
    if (!HasKeyword(type, kind.first)) continue;
    // The first keyword in table order wins: a text with both "gcb" and "dlb" sets only the gcb
    // bit.
    effect->type |= kind.second;
    break;
  }
  // The bit is tested, not the keyword just matched, so a type already set in the effect has its
  // values read too.
  if (effect->type & SKIN_EFFECT_ACB) {
    // For this effect `first` is the alpha, fully opaque unless a percentage is given; for the two
    // colour effects below it is the fore colour.
    effect->first = 255;
    const std::string alpha = behavior.ClassText("image-effect-acb-alpha");
    if (!alpha.empty()) effect->first = EffectAlphaFromPercent(StyleValueInt(alpha, 0));
  }
  if (effect->type & (SKIN_EFFECT_MCB | SKIN_EFFECT_DLB)) {
    const std::string name = (effect->type & SKIN_EFFECT_DLB) ? "dlb" : "mcb";
    const std::string fore = behavior.ClassText("image-effect-" + name + "-color-fore");
    const std::string back = behavior.ClassText("image-effect-" + name + "-color-back");
    if (!fore.empty()) effect->first = static_cast<int32_t>(ParseColorValue(fore));
    if (!back.empty()) effect->second = static_cast<int32_t>(ParseColorValue(back));
  }
  return true;
}

bool LoadImageStyles(ElementBehavior& behavior, SkinImage* image) {
  const std::string file = ClassPath(behavior, "image-file");
  // The file decides whether there is an image at all; without it the other properties are not
  // read and `image` stays unchanged.
  if (file.empty()) return false;
  image->file = file;
  LoadImageEffectStyles(behavior, &image->effect);
  image->offsetLeft = ClassInt(behavior, "image-offsetleft", image->offsetLeft);
  image->offsetTop = ClassInt(behavior, "image-offsettop", image->offsetTop);
  image->width = ClassInt(behavior, "image-width", image->width);
  image->height = ClassInt(behavior, "image-height", image->height);
  image->index = ClassInt(behavior, "image-index", image->index);
  const std::string area = behavior.ClassText("image-area");
  if (!area.empty()) ParseSkinRect(area.c_str(), &image->area, nullptr);
  const std::string alignment = behavior.ClassText("image-alignment");
  if (!alignment.empty()) image->alignment = ParseSkinKeywords(SKIN_KW_LEFTCENTER, alignment);
  const std::string position = behavior.ClassText("image-position");
  if (!position.empty()) {
    // A position replaces any alignment, including one read just above, so it has to be handled
    // last.
    image->alignment = 0;
    ParseSkinIntPair(position.c_str(), &image->position);
  }
  return true;
}

void LoadImageLayerStyles(ElementBehavior& behavior, VYRBASESKIN* skin, int32_t elementHeight) {
  if (skin == nullptr || !LoadImageStyles(behavior, &skin->layers[0].image)) return;
  SkinLayer& first = skin->layers[0];
  first.defined = 1;
  // Layer 0 now holds an image, so the count must be at least 1; a larger count survives only if
  // no strip is asked for.
  skin->layerCount = std::max(skin->layerCount, 1);
  const int32_t wanted = ClassInt(behavior, "layers", 1);
  if (wanted <= 1) return;
  // A vertical strip of equally sized frames, one per layer.
  const int32_t count = std::min<int32_t>(wanted, static_cast<int32_t>(skin->layers.size()));
  const SkinRect area = first.image.area;
  for (int32_t i = 1; i < count; ++i) {
    SkinLayer& layer = skin->layers[static_cast<size_t>(i)];
    // Copies file, effect, placement and the defined mark; only the area differs from layer 0.
    layer = first;
    // Frames are one element height apart, whatever the area's own height. With elementHeight 20
    // and an area from 0 to 20, layer index 2 gets 40 to 60.
    layer.image.area = SkinRect{area.left, area.top + i * elementHeight, area.right,
                                area.top + i * elementHeight + (area.bottom - area.top)};
  }
  skin->layerCount = count;
}

void LoadImageIndexStyles(ElementBehavior& behavior, VYRBASESKIN* skin) {
  if (skin == nullptr) return;
  skin->image.index = ClassInt(behavior, "image-index", skin->image.index);
  // Property names count layers from 1 while the array counts from 0, so number 1 sets layers[0].
  // The second test keeps a layerCount larger than the array from reading past its end.
  for (int32_t n = 1; n <= skin->layerCount && n <= static_cast<int32_t>(skin->layers.size()); ++n) {
    std::string name, text;
    bool fromAttribute = false;
    if (!FormatStylePropertyName("image-index", "-vyr", behavior.StyleClass(), n, &name)) continue;
    // A missing or empty property leaves the layer's index alone.
    if (!behavior.TextProperty(platform::html::Utf8ToUtf16(name).c_str(), &text, &fromAttribute) || text.empty()) continue;
    skin->layers[static_cast<size_t>(n - 1)].image.index =
        StyleValueInt(text, skin->layers[static_cast<size_t>(n - 1)].image.index);
  }
}

}  // namespace vyr::ui
