// The document's view of its layout: the view size, the serialised tree handed to the layout
// (laid out again only when the tree changed), element boxes, the view's scroll position,
// element-from-point, scrolling to an element or anchor, and painting the view.
#include <algorithm>
#include <map>
#include <utility>
#include <vector>

#include "platform/html/document/canvas.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/field_editing.h"
#include "platform/html/document/text_selection.h"
#include "platform/html/layout/page_layout.h"
#include "platform/text.h"

namespace platform::html {

void Document::SetViewSize(int width, int height) {
  width = std::clamp(width, 0, 32767);
  height = std::clamp(height, 0, 32767);
  if (width != viewWidth_ || height != viewHeight_) geometryChanged_ = true;
  viewWidth_ = width;
  viewHeight_ = height;
  if (layout_) layout_->SetViewSize(viewWidth_, viewHeight_);
  ScrollTo(scrollLeft_, scrollTop_);
}

void Document::SetScreenPlace(int left, int top) {
  if (screenPlaceSet_ && left == screenLeft_ && top == screenTop_) return;
  screenPlaceSet_ = true;
  screenLeft_ = left;
  screenTop_ = top;
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_I4;
  v.lVal = left;
  engine_->SetGlobal(u"screenLeft", v);
  v.lVal = top;
  engine_->SetGlobal(u"screenTop", v);
}

layout::PageLayout& Document::Layout() {
  if (!layout_) {
    layout_ = std::make_unique<layout::PageLayout>();
    layout_->SetImageFetcher([this](const std::string& url, std::string* bytes) {
      return fetcher_ && fetcher_(url, bytes);
    });
    layout_->SetCanvasSource([this](uint32_t id) { return CanvasBitmapOf(NodeOfLayoutId(id)); });
    layout_->SetViewSize(viewWidth_, viewHeight_);
  }
  // A script that measures many elements leaves the tree alone between them: the version says
  // so without looking at the tree. After a change, the serialised tree tells whether the
  // page really looks different, which costs far less than a layout.
  if (layout_->Loaded() && laidOutVersion_ == treeVersion_) return *layout_;
  std::string html = LayoutHtml();
  if (!layout_->Loaded() || html != laidOutHtml_) {
    layout_->Load(html, url_);
    laidOutHtml_ = std::move(html);
    // The element with the keyboard keeps its :focus styles in the new layout.
    layout_->SetFocused(focused_ != nullptr ? focused_->layoutId : 0);
  }
  laidOutVersion_ = treeVersion_;
  return *layout_;
}

bool Document::ElementBox(const DomNode* node, layout::ElementBox* out) {
  if (node == nullptr || node->kind != DomNode::kElement || out == nullptr) return false;
  // A node taken out of the tree has no box.
  const DomNode* top = node;
  while (top->parent != nullptr) top = top->parent;
  if (top != root_) return false;
  return Layout().Box(node->layoutId, out) && out->displayed;
}

void Document::ScrollTo(int left, int top) {
  int maxLeft = 0, maxTop = 0;
  if (left != 0 || top != 0) {
    layout::PageLayout& page = Layout();
    maxLeft = std::max(0, page.PageWidth() - viewWidth_);
    maxTop = std::max(0, page.PageHeight() - viewHeight_);
  }
  scrollLeft_ = std::clamp(left, 0, maxLeft);
  scrollTop_ = std::clamp(top, 0, maxTop);
  // Sticky boxes stick against the view where it stands now: script reads them there.
  if (layout_) layout_->SetViewScroll(scrollLeft_, scrollTop_);
}

void Document::ScrollElement(DomNode* node, int left, int top) {
  if (node == nullptr || node->kind != DomNode::kElement) return;
  layout::ElementBox box;
  bool laidOut = ElementBox(node, &box);
  int maxLeft = laidOut ? std::max(0, box.scrollWidth - box.ClientWidth()) : 0;
  int maxTop = laidOut ? std::max(0, box.scrollHeight - box.ClientHeight()) : 0;
  left = std::clamp(left, 0, maxLeft);
  top = std::clamp(top, 0, maxTop);
  if (left == node->scrollLeft && top == node->scrollTop) return;
  node->scrollLeft = left;
  node->scrollTop = top;
  geometryChanged_ = true;  // the element's content moved with it
  if (laidOut) {
    Layout().SetElementScroll(node->layoutId, left, top);
    lookChanged_ = true;
  }
}

bool Document::WantsViewScrollbars() { return viewScrollbarsAllowed_ && !PageFixesView(); }

bool Document::PageFixesView() {
  // The root and its body: either one's overflow hidden keeps the view still, as the body's own
  // word does in the mode's pages.
  DomNode* html = nullptr;
  for (DomNode* child : root_->children) {
    if (child->kind == DomNode::kElement && child->tag == "html") html = child;
  }
  DomNode* body = nullptr;
  for (DomNode* child : html != nullptr ? html->children : std::vector<DomNode*>{}) {
    if (child->kind == DomNode::kElement && child->tag == "body") body = child;
  }
  if (body != nullptr) {
    const std::string* scroll = body->Attribute("scroll");
    if (scroll != nullptr && platform::ToLowerAscii(*scroll) == "no") return true;
  }
  for (DomNode* node : {html, body}) {
    std::string overflow;
    if (node != nullptr && Layout().ComputedStyle(node->layoutId, "overflow", &overflow) && overflow == "hidden") {
      return true;
    }
  }
  if (frameParent_ != nullptr) {
    for (const auto& [frame, page] : frameParent_->frames_) {
      if (page.get() != this) continue;
      const std::string* scrolling = frame->Attribute("scrolling");
      if (scrolling != nullptr && platform::ToLowerAscii(*scrolling) == "no") return true;
    }
  }
  return false;
}

bool Document::ViewScrollbar(bool vertical, layout::Scrollbar* out) {
  constexpr int kWidth = layout::kScrollbarWidth;
  if (viewWidth_ < kWidth || viewHeight_ < kWidth) return false;
  layout::PageLayout& page = Layout();
  const int pageWidth = page.PageWidth(), pageHeight = page.PageHeight();
  const bool down = pageHeight > viewHeight_, across = pageWidth > viewWidth_;
  if (!(vertical ? down : across) || !WantsViewScrollbars()) return false;
  // Where both bars show, the corner between them is neither's.
  if (vertical) {
    *out = layout::PlaceScrollbar(layout::Rect{viewWidth_ - kWidth, 0, kWidth, viewHeight_ - (across ? kWidth : 0)},
                                  true, viewHeight_, pageHeight, scrollTop_);
  } else {
    *out = layout::PlaceScrollbar(layout::Rect{0, viewHeight_ - kWidth, viewWidth_ - (down ? kWidth : 0), kWidth},
                                  false, viewWidth_, pageWidth, scrollLeft_);
  }
  return true;
}

DomNode* Document::ElementFromPoint(int clientX, int clientY) {
  if (clientX < 0 || clientY < 0 || clientX >= viewWidth_ || clientY >= viewHeight_) return nullptr;
  // Innermost first; an element whose painter lets the point through gives way to its parent.
  DomNode* node = nullptr;
  for (uint32_t id : Layout().ElementsAt(clientX + scrollLeft_, clientY + scrollTop_, clientX, clientY)) {
    node = NodeOfLayoutId(id);
    if (node == nullptr || behaviors_.empty() || PaintersHit(node, clientX, clientY)) break;
    node = nullptr;
  }
  if (node == nullptr) {
    // Below the last element is still the page: the body answers, as it does in a browser.
    std::vector<DomNode*> body = GetElementsByTagName("body");
    return body.empty() ? nullptr : body.front();
  }
  return node;
}

void Document::ScrollIntoView(DomNode* node, bool alignTop) {
  layout::ElementBox box;
  if (!ElementBox(node, &box)) return;
  int top = alignTop ? box.border.y : box.border.Bottom() - viewHeight_;
  ScrollTo(box.border.x < scrollLeft_ || box.border.Right() > scrollLeft_ + viewWidth_ ? box.border.x : scrollLeft_,
           top);
}

bool Document::ScrollToAnchor(const std::string& name) {
  const int beforeLeft = scrollLeft_, beforeTop = scrollTop_;
  // A jump to a place in the page scrolls the view as the user's scrolling does: the page hears it.
  auto heard = [&] {
    if (scrollLeft_ == beforeLeft && scrollTop_ == beforeTop) return;
    std::vector<DomNode*> body = GetElementsByTagName("body");
    if (!body.empty()) ScrolledByScript(body.front());
  };
  if (name.empty()) {
    ScrollTo(0, 0);
    heard();
    return true;
  }
  DomNode* target = GetElementById(name);
  if (target == nullptr) {
    for (DomNode* a : GetElementsByTagName("a")) {
      const std::string* n = a->Attribute("name");
      if (n != nullptr && *n == name) {
        target = a;
        break;
      }
    }
  }
  if (target == nullptr) return false;
  ScrollIntoView(target, true);
  heard();
  return true;
}

void Document::Render(uint32_t* pixels, int width, int height, int stride) {
  layout::PageLayout& page = Layout();
  ScrollTo(scrollLeft_, scrollTop_);
  TextSelection::ShowSelected(*this);
  page.Render(pixels, width, height, stride, scrollLeft_, scrollTop_, ReplacedContentAreas(),
              FieldEditor::PaintedAreas(*this));
  PaintFrames(pixels, width, height, stride);
  FieldEditor::Paint(*this, pixels, width, height, stride);
  PaintFocusRing(pixels, width, height, stride);
  PaintBehaviors(pixels, width, height, stride);
  // The view's bars lie over everything of the page; an open list drops over them.
  std::vector<layout::PageLayout::Scrollbar> bars;
  for (bool vertical : {true, false}) {
    layout::Scrollbar bar;
    if (ViewScrollbar(vertical, &bar)) bars.push_back(bar);
  }
  layout::PageLayout::PaintScrollbars(pixels, width, height, stride, bars);
  PaintOpenList(pixels, width, height, stride);
}

void Document::ScrolledByScript(DomNode* node) {
  if (node == nullptr || node->kind != DomNode::kElement) return;
  if (std::find(scrolledByScript_.begin(), scrolledByScript_.end(), node) == scrolledByScript_.end())
    scrolledByScript_.push_back(node);
}

bool Document::ListensForLayout(const DomNode* node) const {
  return behaviors_.count(const_cast<DomNode*>(node)) != 0 || node->Hears({"move", "resize"});
}

bool Document::ReportLayoutChanges() {
  // Frames script added or sent elsewhere get their pages before the page is painted.
  LoadChangedFrames();
  std::vector<DomNode*> scrolled = std::move(scrolledByScript_);
  scrolledByScript_.clear();
  std::vector<std::pair<DomNode*, const char*>> due;
  if (geometryChanged_ || reportedVersion_ != treeVersion_) {
    geometryChanged_ = false;
    reportedVersion_ = treeVersion_;
    // The elements of the page (not those script took out of it) that listen.
    std::vector<DomNode*> listening;
    std::vector<DomNode*> pending;
    if (root_ != nullptr) pending.push_back(root_);
    while (!pending.empty()) {
      DomNode* node = pending.back();
      pending.pop_back();
      if (node->kind != DomNode::kElement) continue;
      if (node != root_ && ListensForLayout(node)) listening.push_back(node);
      pending.insert(pending.end(), node->children.rbegin(), node->children.rend());
    }
    std::map<const DomNode*, ReportedBox> now;
    if (!listening.empty()) {
      layout::PageLayout& page = Layout();
      for (DomNode* node : listening) {
        layout::Rect border;
        bool displayed = false;
        if (!page.BorderBoxOf(node->layoutId, &border, &displayed)) border = layout::Rect{};
        const ReportedBox box{border.x, border.y, border.width, border.height};
        auto was = reportedBoxes_.find(node);
        // An element heard of for the first time only has its box noted.
        if (was != reportedBoxes_.end()) {
          // The body's resize is the window's, which the window tells as it happens.
          if ((was->second.width != box.width || was->second.height != box.height) && node->tag != "body")
            due.emplace_back(node, "onresize");
          if (was->second.x != box.x || was->second.y != box.y) due.emplace_back(node, "onmove");
        }
        now.emplace(node, box);
      }
    }
    reportedBoxes_ = std::move(now);
  }
  // Handlers may change the page again: what they change is reported next time.
  for (DomNode* node : scrolled) {
    const DomNode* top = node;
    while (top->parent != nullptr) top = top->parent;
    if (top != root_) continue;
    // The view's scroll is the window's: its listeners hear it, and the body's handler is the
    // window's.
    if (node->tag == "body") {
      FireWindowEvent("onscroll");
    } else {
      FireEvent(node, "onscroll");
    }
  }
  for (const auto& [node, key] : due) FireEvent(node, key);
  return !due.empty() || !scrolled.empty();
}

}  // namespace platform::html
