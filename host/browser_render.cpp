// The element under a point through frames, and a container's page drawn into a bitmap. The
// bitmap's size comes from script: it is bounded before any memory is taken for it.
#include <algorithm>
#include <vector>

#include "host/browser_utilities.h"
#include "host/container.h"
#include "platform/gdi/gdi.h"
#include "platform/html/layout/page_layout.h"
#include "platform/text.h"

namespace vyr::host {

using platform::html::Document;
using platform::html::DomNode;

DomNode* ElementFromPointThroughFrames(Document* document, int x, int y) {
  // Each frame level is a document of its own; nesting is bounded by the frame documents.
  while (document != nullptr) {
    DomNode* element = document->ElementFromPoint(x, y);
    if (element == nullptr) return nullptr;
    if (!platform::EqualsNoCase(element->tag, "frame") && !platform::EqualsNoCase(element->tag, "iframe")) {
      return element;
    }
    Document* inner = document->FrameDocument(element);
    platform::html::layout::ElementBox box;
    if (inner == nullptr || !document->ElementBox(element, &box)) return inner == nullptr ? element : nullptr;
    // The frame's client area in view coordinates.
    const int left = box.padding.x - (box.fixed ? 0 : document->ScrollLeft());
    const int top = box.padding.y - (box.fixed ? 0 : document->ScrollTop());
    if (!(x - left > 0 && x - left < box.padding.width && y - top > 0 && y - top < box.padding.height)) return element;
    document = inner;
    x -= left;
    y -= top;
  }
  return nullptr;
}

void* RenderContainerToBitmap(int x, int y, int width, int height, HWND containerWindow) {
  if (width <= 0 || height <= 0 || width > kMaxRenderSide || height > kMaxRenderSide) return nullptr;
  HBITMAP bitmap = nullptr;
  BrowserContainer::CallOnThread(containerWindow, [&](BrowserContainer& c) {
    if (!c.Attached()) return;
    HDC windowDc = GetWindowDC(c.Window());
    bitmap = CreateCompatibleBitmap(windowDc, width, height);
    if (windowDc) ReleaseDC(c.Window(), windowDc);
    Document* document = c.CurrentDocument();
    ::gdi::PixelView target;
    if (bitmap == nullptr || document == nullptr || !::gdi::GetBitmapPixels(bitmap, &target)) return;
    const int viewWidth = document->ViewWidth(), viewHeight = document->ViewHeight();
    // The drawing rectangle runs from (x, y) to (width, height), as the caller gives it.
    const int drawWidth = width - x, drawHeight = height - y;
    if (viewWidth <= 0 || viewHeight <= 0 || drawWidth <= 0 || drawHeight <= 0) return;
    std::vector<uint32_t> view(static_cast<size_t>(viewWidth) * viewHeight);
    document->Render(view.data(), viewWidth, viewHeight, viewWidth * 4);
    for (int row = std::max(0, y); row < std::min(height, target.height); ++row) {
      const int sy = static_cast<int>(static_cast<int64_t>(row - y) * viewHeight / drawHeight);
      uint32_t* out = target.Row(row);
      for (int col = std::max(0, x); col < std::min(width, target.width); ++col) {
        const int sx = static_cast<int>(static_cast<int64_t>(col - x) * viewWidth / drawWidth);
        out[col] = view[static_cast<size_t>(sy) * viewWidth + sx];
      }
    }
  });
  return bitmap;
}

}  // namespace vyr::host
