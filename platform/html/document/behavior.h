// Element behaviors: objects a host attaches to page elements that carry the style
// "behavior: url(#default#Name)" (inline, in the host's style sheet by tag, or given later
// by script). The document asks the host's factory for each name, hands the behavior a site
// for its element, tells it when its content and the document are ready, offers its members
// on the element's script object, lets it see the element's events first and detaches it when
// the element or the page goes.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "platform/dispatch.h"
#include "platform/gdi/gdi.h"

struct IElementBehaviorSite;

// Notifications a behavior hears after Init.
constexpr LONG BEHAVIOREVENT_CONTENTREADY = 0;
constexpr LONG BEHAVIOREVENT_DOCUMENTREADY = 1;

struct IElementBehavior : IUnknown {
  virtual HRESULT Init(IElementBehaviorSite* site) = 0;
  virtual HRESULT Notify(LONG event, VARIANT* value) = 0;
  virtual HRESULT Detach() = 0;
};

// What a behavior may ask of its element's place in the page.
struct IElementBehaviorSite : IUnknown {
  // The element's script object (AddRef'd); E_UNEXPECTED once the element has gone.
  virtual HRESULT GetElement(IDispatch** element) = 0;
  virtual HRESULT RegisterNotification(LONG event) = 0;
  // Fires the event `name` ("onchange" or "change") at the element, on to its ancestors when
  // `bubble`, with `data` (when not VT_EMPTY) as the event's "VYREventData". `returnValue`
  // (may be null) gets the event's returnValue. S_OK when it fired; E_UNEXPECTED once the
  // element has gone.
  virtual HRESULT FireElementEvent(BSTR name, BOOL bubble, const VARIANT* data, VARIANT* returnValue) = 0;
};

struct IElementBehaviorFactory : IUnknown {
  // `name` is the text after "#default#" ("VYRButton", may carry "#class"), `url` the whole
  // behavior address; E_NOINTERFACE for a name the host does not serve.
  virtual HRESULT FindBehavior(BSTR name, BSTR url, IElementBehaviorSite* site, IElementBehavior** behavior) = 0;
};

// Offered by a behavior that wants its element's events before the page's handlers:
// `name` is the handler key ("onclick"), `event` the event object. Setting *cancel to
// VARIANT_TRUE keeps the page's handlers from running and cancels the default action.
struct IElementBehaviorEvents : IUnknown {
  virtual HRESULT OnElementEvent(BSTR name, IDispatch* event, VARIANT_BOOL* cancel) = 0;
};

// Painter flags a behavior gives with its painter information.
constexpr LONG HTMLPAINTER_OPAQUE = 0x1;
constexpr LONG HTMLPAINTER_TRANSPARENT = 0x2;
constexpr LONG HTMLPAINTER_OVERLAY = 0x10;
constexpr LONG HTMLPAINTER_HITTEST = 0x20;

// What a painter tells the page before each paint: its flags, its z-order, and how far its
// drawing reaches past each side of the element's border box (`expand`, pixels; negative
// values draw inside it).
struct ElementPainterInfo {
  LONG flags = 0;
  LONG zOrder = 0;
  RECT expand{0, 0, 0, 0};
};

// Offered by a behavior that paints over its element once the page is painted: `pixels` is the
// painted view (32-bit ARGB, top row first, `stride` bytes per row) and left, top, right, bottom
// the element's border box in its coordinates widened by the painter's `expand`, `right` and
// `bottom` exclusive (it may reach past the view's edges).
struct IElementBehaviorPainter : IUnknown {
  virtual HRESULT Draw(uint32_t* pixels, int width, int height, int stride, int left, int top, int right,
                       int bottom) = 0;
  // Asked before every paint.
  virtual HRESULT GetPainterInfo(ElementPainterInfo* info) = 0;
  // Only painters with HTMLPAINTER_HITTEST are asked: `point` is in the element's border box
  // (0, 0 at its top left). *hit comes in TRUE; a painter that sets it FALSE lets the pointer
  // through to the element's ancestors. `partId` may be set to a part of the painter.
  virtual HRESULT HitTestPoint(POINT point, BOOL* hit, LONG* partId) = 0;
  // The element's border box got a new size (also when it is first painted).
  virtual HRESULT OnResize(SIZE size) = 0;
};

// Offered while the painter's flags hold HTMLPAINTER_OVERLAY: told the element's border box in
// view coordinates whenever it moved or changed size on the view.
struct IElementBehaviorPainterOverlay : IUnknown {
  virtual HRESULT OnMove(RECT device) = 0;
};

extern const IID IID_IElementBehavior;
extern const IID IID_IElementBehaviorPainter;
extern const IID IID_IElementBehaviorPainterOverlay;
extern const IID IID_IElementBehaviorSite;
extern const IID IID_IElementBehaviorEvents;

namespace platform::html {

// The behavior names of a "behavior" style value: every "url(#default#Name)" in order; other
// addresses (script files, remote components) are not behaviors this host runs and are left out.
std::vector<std::string> BehaviorNamesOfStyle(const std::string& value);

// The "behavior" values a style sheet gives to tag selectors ("FORM{ behavior: ... }"), as
// (lower-case tag, value) pairs in sheet order. Other selectors are left out.
std::vector<std::pair<std::string, std::string>> TagBehaviorsOfSheet(const std::string& css);

}  // namespace platform::html
