// The canvas element: its bitmap and the 2D context script draws on it with (canvas.cpp).
#pragma once

#include <cairo.h>

#include <cstdint>

#include "platform/dispatch.h"
#include "platform/html/page_binding.h"

namespace platform::html {

class Document;
struct DomNode;
struct Canvas;

// A bitmap holds at most this many pixels a side and this many bytes; a larger one is not made
// and its canvas shows nothing, as a browser that cannot hold it.
constexpr int kCanvasMostSide = 8192;
constexpr int64_t kCanvasMostBytes = int64_t{64} << 20;

// The interfaces of the context, its gradients and its patterns.
extern const PageInterface kCanvasRenderingContext2DInterface;
extern const PageInterface kCanvasGradientInterface;
extern const PageInterface kCanvasPatternInterface;

// The bitmap the canvas element shows, at the size its attributes give now; null when no
// script drew on it or it cannot be held.
cairo_surface_t* CanvasBitmapOf(DomNode* node);

// The canvas element's own members: width, height, getContext, toDataURL (DISPIDs of
// dom_object.h).
HRESULT InvokeCanvasMember(Document* doc, DomNode* node, DISPID id, WORD flags, DISPPARAMS* params, VARIANT* result,
                           EXCEPINFO* error);

}  // namespace platform::html
