// Snap layout: an element with the "VYRSnap" behavior (the anchor) follows the client rectangle
// of another element (the target) named by id in its "Snap" property (inside "SnapParent" when
// given). The target gets a "VYRSnap" behavior of its own that holds the parameters and hears
// the target's position events. The target remembers its behavior in an attribute as the
// behavior's id, checked against the live behaviors of that element, never as an address.
#pragma once

#include <cstdint>
#include <string>

namespace vyr::ui {

class ElementBehavior;

constexpr const char16_t* kSnapAttribute = u"VYRSnap_47E727AF-4758-46A7-B5CF-FEEB4266874D";

struct SnapParams {
  int32_t padding[4] = {0, 0, 0, 0};    // left, top, right, bottom (from the target)
  int32_t expansion[4] = {0, 0, 0, 0};  // left, top, right, bottom (from the anchor)
  bool noSize = false;
  std::string position[4] = {"a", "a", "a", "a"};  // left, top, width, height; 'a...' is automatic
};

struct SnapState {
  uint32_t partner = 0;  // id of the other behavior of the pair
  bool active = false;   // on the target's behavior while it drives the anchor
  SnapParams params;
};

struct SnapBox {
  int32_t left = 0, top = 0, width = 0, height = 0;
};
// The anchor's box from the target's client box (x, y, width, height).
SnapBox ComputeSnap(const SnapBox& target, const SnapParams& params);

// Reads the anchor's "SnapParent" and "Snap", finds the target, pairs the two behaviors and
// places the anchor. 1.
int LoadSnapStyles(ElementBehavior& anchor);
// Moves and sizes the target behavior's anchor: 1 when it ran, 0 when the pair is not active.
int ApplySnap(ElementBehavior& target);
// The target's visibility or display changed: the anchor copies it.
void MirrorSnapVisibility(ElementBehavior& target, const char16_t* property);
// Either behavior of a pair leaves: its partner stops.
void DetachSnap(ElementBehavior& behavior);

}  // namespace vyr::ui
