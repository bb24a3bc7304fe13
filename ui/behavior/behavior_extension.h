// The part of a behavior that another library supplies for one behavior type (the audio meter
// and scope come from the media library): the behavior record makes one extension when it is
// made, tells it when its element is ready and when it detaches, offers its script members on
// the element after the record's own, and lets it paint over the element.
#pragma once

#include <cstdint>
#include <memory>
#include <string>

#include "platform/dispatch.h"

namespace vyr::ui {

class ElementBehavior;

class BehaviorExtension {
 public:
  virtual ~BehaviorExtension() = default;
  virtual void ContentReady(ElementBehavior& behavior) { (void)behavior; }
  virtual void DocumentReady(ElementBehavior& behavior) { (void)behavior; }
  // The element leaves: timers and held sources go here, never later.
  virtual void Detach(ElementBehavior& behavior) { (void)behavior; }
  // Script members beyond the record's own (names case-sensitive).
  virtual HRESULT GetDispID(const std::u16string& name, DISPID* id) {
    (void)name;
    (void)id;
    return DISP_E_UNKNOWNNAME;
  }
  virtual const char16_t* MemberName(DISPID id) {
    (void)id;
    return nullptr;
  }
  virtual HRESULT Invoke(ElementBehavior& behavior, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result) {
    (void)behavior, (void)id, (void)flags, (void)params, (void)result;
    return DISP_E_MEMBERNOTFOUND;
  }
  // Whether the extension paints over its element; only then does the record offer a painter.
  virtual bool Paints() const { return false; }
  // Paints into the painted view (32-bit ARGB, `stride` bytes per row) over the element's
  // border box (`right` and `bottom` exclusive).
  virtual void Draw(ElementBehavior& behavior, uint32_t* pixels, int width, int height, int stride, int left, int top,
                    int right, int bottom) {
    (void)behavior, (void)pixels, (void)width, (void)height, (void)stride, (void)left, (void)top, (void)right,
        (void)bottom;
  }
};

using BehaviorExtensionMaker = std::unique_ptr<BehaviorExtension> (*)();
// Registers the maker of the extension of one behavior type code; null takes it away. Records
// made before keep what they have.
void RegisterBehaviorExtension(int32_t typeCode, BehaviorExtensionMaker maker);
std::unique_ptr<BehaviorExtension> MakeBehaviorExtension(int32_t typeCode);

}  // namespace vyr::ui
