// The image properties of a skinned element behavior read into its skin: the image of the
// first layer ("-vyr-image-file" with its offsets, cell size, index, area, alignment, position
// and effect), the layers cut from that image one element height apart ("-vyr-layers"), and the
// image indexes of the skin and of each layer ("-vyr-image-index", "-vyr-layerN-image-index").
#pragma once

#include "ui/image/image.h"
#include "ui/skin/skin.h"

namespace vyr::ui {

class ElementBehavior;

// The effect named by "image-effect-type": the first of "acb", "gcb", "mcb", "dlb" found (in
// this order) is added to the effect's type, with its alpha ("acb": percent x 2.55, 255 when
// not given) or its fore and back colours. False when the type is empty.
bool LoadImageEffectStyles(ElementBehavior& behavior, SkinImageEffect* effect);
// The image properties into one image record; false (the record untouched) when
// "image-file" is empty.
bool LoadImageStyles(ElementBehavior& behavior, SkinImage* image);
// The behavior's image into the skin's first layer, then "layers" layers cut from it: layer i
// shows the image's area moved down by i element heights. Nothing without an image file.
void LoadImageLayerStyles(ElementBehavior& behavior, VYRBASESKIN* skin, int32_t elementHeight);
// The skin's image index and each layer's, each defaulting to its current value.
void LoadImageIndexStyles(ElementBehavior& behavior, VYRBASESKIN* skin);

}  // namespace vyr::ui
