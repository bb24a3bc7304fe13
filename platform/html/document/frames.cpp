// Frame documents: the page an IFRAME or FRAME element shows is loaded by the frame host (the
// browser showing the holding page), with the rights its own address gives it, and kept with
// the holding document; a frame nested inside a frame is its own document's business. The
// page runs its scripts, hears load, and is painted into its frame's client area; pointer and
// keys go to it through its holder.
#include <algorithm>
#include <climits>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/html/document/browser.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/protocol.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/layout/presentational_hints.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

// Frames inside frames are followed this deep at most, and a top page with the frames under
// it holds at most this many frame pages at once.
constexpr int kMaxFrameDepth = 8;
constexpr int kMaxFramePages = 64;

bool IsFrameElement(const DomNode* node) {
  return node != nullptr && node->kind == DomNode::kElement && (node->tag == "iframe" || node->tag == "frame");
}

void SetDispatchGlobal(ScriptEngine* engine, std::u16string_view name, IDispatch* value) {
  VARIANT v;
  VariantInit(&v);
  if (value != nullptr) {
    v.vt = VT_DISPATCH;
    v.pdispVal = value;
  } else {
    v.vt = VT_NULL;
  }
  engine->SetGlobal(name, v);  // the engine takes its own reference
}

// What a page sees of a window of another origin: an object that only posts messages to it.
void SetSealedGlobal(ScriptEngine* engine, std::u16string_view name, IDispatch* target) {
  VARIANT sealed;
  VariantInit(&sealed);
  Document::SealedWindow(engine, target, &sealed);
  engine->SetGlobal(name, sealed);
  VariantClear(&sealed);
}

// A frame set's rows or columns ("30,*", "20%,2*,100") over `total` pixels: fixed sizes and
// shares of the whole first, what is left by the relative weights ("*" is one); without a
// relative one, what is left (or missing) goes to the last.
std::vector<int> FramesetSizes(const std::string* list, int total) {
  constexpr size_t kMaxTracks = 256;
  constexpr long kMaxValue = 1000000;
  struct Track {
    long value;
    char kind;  // 'p' pixels, '%' share of the whole, '*' weight
  };
  std::vector<Track> tracks;
  const std::string text = list != nullptr ? *list : std::string();
  for (size_t at = 0; at <= text.size() && tracks.size() < kMaxTracks;) {
    size_t end = text.find(',', at);
    if (end == std::string::npos) end = text.size();
    const std::string item = TrimWhitespace(text.substr(at, end - at));
    at = end + 1;
    long value = 0;
    size_t i = 0;
    while (i < item.size() && item[i] >= '0' && item[i] <= '9') value = std::min(kMaxValue, value * 10 + (item[i++] - '0'));
    const bool digits = i > 0;
    while (i < item.size() && item[i] != '%' && item[i] != '*') ++i;  // a fraction is dropped
    const char kind = i < item.size() ? item[i] : 'p';
    tracks.push_back({kind == '*' && !digits ? 1 : value, kind});
  }
  if (tracks.empty()) tracks.push_back({1, '*'});
  std::vector<int> sizes(tracks.size(), 0);
  long used = 0, weights = 0;
  for (size_t i = 0; i < tracks.size(); ++i) {
    if (tracks[i].kind == '*') {
      weights += tracks[i].value;
      continue;
    }
    const long size = tracks[i].kind == '%' ? static_cast<long>(total) * tracks[i].value / 100 : tracks[i].value;
    sizes[i] = static_cast<int>(std::max(0L, std::min(size, static_cast<long>(total) - used)));
    used += sizes[i];
  }
  long left = std::max(0L, static_cast<long>(total) - used);
  if (weights > 0) {
    long given = 0;
    size_t last = 0;
    for (size_t i = 0; i < tracks.size(); ++i) {
      if (tracks[i].kind != '*') continue;
      sizes[i] = static_cast<int>(left * tracks[i].value / weights);
      given += sizes[i];
      last = i;
    }
    sizes[last] += static_cast<int>(left - given);
  } else {
    sizes.back() += static_cast<int>(left);
  }
  return sizes;
}

// The borders between a frame set's frames: as wide as its border attribute says (framespacing
// in the mode's spelling), else as its holding set's, 6 pixels at the top; none where the set, or
// the set holding it, says frameborder="no" or "0". They show in the set's bordercolor, else in
// the grey of the window's frames.
struct FrameBorders {
  int width = 6;
  std::string colour = "#d4d0c8";
};

FrameBorders BordersOf(const DomNode* frameset, FrameBorders held) {
  if (const std::string* shown = frameset->Attribute("frameborder")) {
    const std::string says = ToLowerAscii(TrimWhitespace(*shown));
    if (says == "no" || says == "0") held.width = 0;
  }
  const std::string* width = frameset->Attribute("border");
  if (width == nullptr) width = frameset->Attribute("framespacing");
  if (width != nullptr && held.width > 0) {
    if (std::optional<int> pixels = layout::LegacyPixels(*width)) held.width = std::min(100, *pixels);
  }
  if (const std::string* colour = frameset->Attribute("bordercolor")) {
    if (std::optional<std::string> read = layout::LegacyColour(*colour)) held.colour = *read;
  }
  return held;
}

// Where a frame or frame set stands in the view; a set shows its borders' colour between its frames.
std::string FramePlace(int left, int top, int width, int height, const std::string& background = std::string()) {
  return "display:block;position:absolute;margin:0;padding:0;border:0;left:" + std::to_string(left) +
         "px;top:" + std::to_string(top) + "px;width:" + std::to_string(width) + "px;height:" + std::to_string(height) +
         "px" + (background.empty() ? std::string() : ";background:" + background);
}

void PlaceFrameset(const DomNode* frameset, int width, int height, FrameBorders borders,
                   std::map<const DomNode*, std::string>* places, int depth) {
  // The borders take their room first; the frames share what is left.
  const int gap = borders.width;
  const auto share = [gap](const std::string* list, int total) {
    std::vector<int> sizes = FramesetSizes(list, total);
    const int64_t borders = int64_t{gap} * static_cast<int64_t>(sizes.size() - 1);
    if (borders > 0) sizes = FramesetSizes(list, static_cast<int>(std::max<int64_t>(0, int64_t{total} - borders)));
    return sizes;
  };
  const std::vector<int> rows = share(frameset->Attribute("rows"), height);
  const std::vector<int> cols = share(frameset->Attribute("cols"), width);
  size_t cell = 0;
  int y = 0;
  std::vector<int> xs(cols.size(), 0);
  for (size_t c = 1; c < cols.size(); ++c) xs[c] = xs[c - 1] + cols[c - 1] + gap;
  for (const DomNode* child : frameset->children) {
    if (child->kind != DomNode::kElement || (child->tag != "frame" && child->tag != "frameset")) continue;
    if (cell >= rows.size() * cols.size()) {
      (*places)[child] = "display:none";  // more frames than the set has places for
      continue;
    }
    const size_t row = cell / cols.size(), col = cell % cols.size();
    if (col == 0 && row > 0) y += rows[row - 1] + gap;
    ++cell;
    if (child->tag != "frameset") {
      (*places)[child] = FramePlace(xs[col], y, cols[col], rows[row]);
      continue;
    }
    const FrameBorders inner = BordersOf(child, borders);
    (*places)[child] = FramePlace(xs[col], y, cols[col], rows[row], inner.colour);
    if (depth < kMaxFrameDepth) PlaceFrameset(child, cols[col], rows[row], inner, places, depth + 1);
  }
}

}  // namespace

std::map<const DomNode*, std::string> Document::FramesetPlaces(const DomNode* root, int width, int height) {
  std::map<const DomNode*, std::string> places;
  // The page's frame set stands where its body would: it fills the view.
  for (const DomNode* html : root->children) {
    if (html->kind != DomNode::kElement || html->tag != "html") continue;
    for (const DomNode* set : html->children) {
      if (set->kind != DomNode::kElement || set->tag != "frameset") continue;
      const FrameBorders borders = BordersOf(set, FrameBorders{});
      places[set] = FramePlace(0, 0, width, height, borders.colour);
      PlaceFrameset(set, width, height, borders, &places, 1);
      return places;
    }
  }
  return places;
}

IDispatchEx* Document::WindowObject() {
  if (!windowObject_ && engine_) windowObject_ = ComPtr<IDispatchEx>::Adopt(engine_->WindowObject());
  if (windowObject_) windowObject_->AddRef();
  return windowObject_.Get();
}

std::string Document::Origin() const {
  if (frameParent_ != nullptr && url_ == kBlankFramePage) return frameParent_->Origin();
  return OriginOf(url_);
}

void Document::SealedWindow(ScriptEngine* in, IDispatch* target, VARIANT* out) {
  VariantInit(out);
  out->vt = VT_NULL;
  VARIANT make;
  VariantInit(&make);
  if (in == nullptr || target == nullptr ||
      FAILED(in->ExecScript(u"(function (t) { return Object.freeze({postMessage: function (m, o) {"
                            u" t.postMessage(m, o); }}); })",
                            u"", &make)) ||
      make.vt != VT_DISPATCH || make.pdispVal == nullptr) {
    VariantClear(&make);
    return;
  }
  VARIANT arg;
  VariantInit(&arg);
  arg.vt = VT_DISPATCH;
  arg.pdispVal = target;
  DISPPARAMS params{&arg, nullptr, 1, 0};
  VARIANT made;
  VariantInit(&made);
  if (SUCCEEDED(make.pdispVal->Invoke(DISPID_VALUE, IID_NULL, 0, DISPATCH_METHOD, &params, &made, nullptr, nullptr))) {
    *out = made;
  } else {
    VariantClear(&made);
  }
  VariantClear(&make);
}

std::string Document::OriginOfAddress(const std::string& url) const { return OriginOf(url); }

bool Document::PagesReachEachOther(const Document& a, const Document& b) {
  const std::string origin = a.Origin();
  return !origin.empty() && origin == b.Origin() && a.Rights() == b.Rights();
}

void Document::RetireFrame(std::unique_ptr<Document> page) {
  if (!page) return;
  page->FireUnload();
  paintedFrames_.erase(page.get());
  // A page whose script may be running now (it asked for this change itself) goes later.
  if (ScriptsRunningOnThread() > 0) {
    retiredFrames_.push_back(std::move(page));
  } else {
    page.reset();
  }
}

Document* Document::LoadedFrame(const DomNode* frame) const {
  auto known = frames_.find(frame);
  return known != frames_.end() ? known->second.get() : nullptr;
}

Document* Document::FrameDocument(DomNode* frame) {
  if (frame == nullptr || frame->owner != this || !IsFrameElement(frame)) return nullptr;
  if (!retiredFrames_.empty() && ScriptsRunningOnThread() == 0) retiredFrames_.clear();
  auto known = frames_.find(frame);
  const std::string* src = frame->Attribute("src");
  const std::string url = src && !src->empty() ? CombineUrl(*src) : std::string();
  if (known != frames_.end() && known->second && known->second->frameSource_ == url) {
    Document* shown = known->second.get();
    layout::ElementBox box;
    if (ElementBox(frame, &box)) shown->SetViewSize(box.padding.width, box.padding.height);
    return shown;
  }
  if (known != frames_.end()) {
    RetireFrame(std::move(known->second));
    frames_.erase(known);
  }
  if (auto failed = failedFrames_.find(frame); failed != failedFrames_.end() && failed->second == url) return nullptr;
  return ShowInFrame(frame, url.empty() ? std::string(kBlankFramePage) : url, url, rights_);
}

void Document::NavigateFrame(DomNode* frame, const std::string& url, PageRights requester,
                             const BindRequest& request) {
  // Only a frame still of this page (the request waited; the frame may have gone since).
  bool ours = false;
  for (DomNode* n : GetElementsByTagName("*")) ours = ours || (n == frame && IsFrameElement(n));
  if (!ours || frameHost_ == nullptr) return;
  if (auto known = frames_.find(frame); known != frames_.end()) {
    RetireFrame(std::move(known->second));
    frames_.erase(known);
  }
  const std::string* src = frame->Attribute("src");
  const std::string source = src && !src->empty() ? CombineUrl(*src) : std::string();
  // A page of the web leads only where a page of the web may go, whichever of the two asks.
  const PageRights asker = requester == PageRights::kRemote ? requester : rights_;
  if (ShowInFrame(frame, url, source, asker, request) == nullptr) failedFrames_[frame] = source;
}

Document* Document::ShowInFrame(DomNode* frame, const std::string& url, const std::string& source, PageRights asker,
                                const BindRequest& request) {
  int depth = 0;
  Document* topPage = this;
  for (; topPage->frameParent_ != nullptr; topPage = topPage->frameParent_) ++depth;
  // A frame shows a page from a place, never one its address carries ("data:"); an address
  // that failed is not fetched again for every look at the frame.
  if (url.empty() || UrlScheme(url) == "data" || depth >= kMaxFrameDepth || frameHost_ == nullptr ||
      topPage->framePages_ >= kMaxFramePages) {
    return nullptr;
  }
  // A script address shows a blank page, in which its code then runs.
  const bool scriptAddress = IsScriptAddress(url);
  std::unique_ptr<Document> page = frameHost_->LoadFramePage(scriptAddress ? kBlankFramePage : url, asker, request);
  if (!page) {
    failedFrames_[frame] = source;
    return nullptr;
  }
  failedFrames_.erase(frame);
  ++topPage->framePages_;
  page->countedIn_ = topPage;
  page->frameParent_ = this;
  page->frameHost_ = frameHost_;
  page->frameSource_ = source;
  page->frameSite_ = std::make_unique<FrameSite>(page.get());
  page->SetSite(page->frameSite_.get());
  layout::ElementBox box;
  if (ElementBox(frame, &box)) page->SetViewSize(box.padding.width, box.padding.height);
  Document* shown = page.get();
  // Kept before its scripts run: they may ask for it through their parent.
  frames_[frame] = std::move(page);
  ScriptEngine* inner = shown->Engine();
  ScriptEngine* outer = Engine();
  if (inner != nullptr && outer != nullptr) {
    if (PagesReachEachOther(*this, *shown)) {
      // The frame's window answers to this page's: its parent, its top and the element
      // showing it.
      ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(WindowObject());
      SetDispatchGlobal(inner, u"parent", window.Get());
      // The top page is reached only when it too is of the frame's origin.
      ComPtr<IDispatchEx> top = ComPtr<IDispatchEx>::Adopt(topPage->WindowObject());
      if (PagesReachEachOther(*topPage, *shown)) {
        SetDispatchGlobal(inner, u"top", top.Get());
      } else {
        SetSealedGlobal(inner, u"top", top.Get());
      }
      ComPtr<IDispatchEx> element = ComPtr<IDispatchEx>::Adopt(ElementObject(frame));
      SetDispatchGlobal(inner, u"frameElement", element.Get());
    } else {
      // Another origin (or other rights): the frame knows it is framed, and reaches nothing
      // but what posts messages to them.
      ComPtr<IDispatchEx> window = ComPtr<IDispatchEx>::Adopt(WindowObject());
      ComPtr<IDispatchEx> top = ComPtr<IDispatchEx>::Adopt(topPage->WindowObject());
      SetSealedGlobal(inner, u"parent", window.Get());
      SetSealedGlobal(inner, u"top", top.Get());
      SetDispatchGlobal(inner, u"frameElement", nullptr);
    }
  }
  shown->RunScripts();
  if (scriptAddress) shown->RunScriptAddress(url);
  shown->DocumentReady();
  shown->FireLoad();
  // Its scripts may have dropped the frame, or this page's may have replaced its page.
  if (LoadedFrame(frame) != shown) return LoadedFrame(frame);
  frameHost_->FramePageComplete(shown);
  if (LoadedFrame(frame) != shown) return LoadedFrame(frame);
  // The frame's element hears that its page loaded.
  FireEvent(frame, "onload");
  return LoadedFrame(frame);
}

bool Document::FollowLinkToTarget(const std::string& target, const std::string& url) {
  const std::string name = ToLowerAscii(target);
  Document* topPage = this;
  while (topPage->frameParent_ != nullptr) topPage = topPage->frameParent_;
  Document* goes = name == "_self" ? this : name == "_parent" ? (frameParent_ ? frameParent_ : this)
                 : name == "_top" ? topPage : nullptr;
  if (goes != nullptr) {
    // A page of the web takes no page of the application's elsewhere by a click.
    if (rights_ == PageRights::kRemote && goes->rights_ != PageRights::kRemote) return true;
    if (goes->site_ != nullptr) goes->site_->RequestNavigate(url);
    return true;
  }
  // The frames of the whole window by name, the top page's first.
  std::vector<Document*> pages{topPage};
  for (size_t i = 0; i < pages.size(); ++i) {
    Document* holder = pages[i];
    for (DomNode* n : holder->GetElementsByTagName("*")) {
      const std::string* frameName = IsFrameElement(n) ? n->Attribute("name") : nullptr;
      if (frameName != nullptr && *frameName == target) {
        if (holder->frameHost_ != nullptr) holder->frameHost_->NavigateFrame(holder, n, url, rights_);
        return true;
      }
    }
    for (auto& [node, page] : holder->frames_) {
      if (page) pages.push_back(page.get());
    }
  }
  return false;
}

DocumentSite* FrameSite::TopSite() const {
  Document* topPage = page_;
  while (topPage->frameParent_ != nullptr) topPage = topPage->frameParent_;
  return topPage->rights_ == page_->rights_ ? topPage->site_ : nullptr;
}

void FrameSite::RequestNewWindow(const std::string& url) {
  if (DocumentSite* top = TopSite()) top->RequestNewWindow(url);
}

IDispatch* FrameSite::OpenWindow(const std::string& url, const std::string& name, const std::string& features,
                                 bool userInitiated) {
  DocumentSite* top = TopSite();
  return top != nullptr ? top->OpenWindow(url, name, features, userInitiated) : nullptr;
}

bool FrameSite::ShowDialog(const std::string& url, const VARIANT& arguments, const std::string& features, bool modal,
                           bool userInitiated, VARIANT* result) {
  DocumentSite* top = TopSite();
  return top != nullptr && top->ShowDialog(url, arguments, features, modal, userInitiated, result);
}

void FrameSite::RequestNavigate(const std::string& url) { RequestPost(url, std::string(), std::string(), false); }

void FrameSite::RequestPost(const std::string& url, const std::string& headers, const std::string& body,
                            bool newWindow) {
  const bool post = !headers.empty() || !body.empty();
  if (newWindow) {
    // A form sent to a new window goes there as the top page's would.
    if (DocumentSite* top = TopSite()) {
      if (post) {
        top->RequestPost(url, headers, body, true);
      } else {
        top->RequestNewWindow(url);
      }
    }
    return;
  }
  Document* holder = page_->frameParent_;
  // A page that is going goes nowhere else.
  if (holder == nullptr || page_->frameHost_ == nullptr || page_->unloaded_) return;
  for (auto& [node, page] : holder->frames_) {
    if (page.get() != page_) continue;
    const PageRights requester = CallingPageIsRemote() ? PageRights::kRemote : page_->rights_;
    page_->frameHost_->NavigateFrame(holder, const_cast<DomNode*>(node), url, requester,
                                     post ? BindRequest{headers, body, true} : BindRequest{});
    return;
  }
}

bool Document::FrameIsCurrent(const DomNode* frame) const {
  const std::string* src = frame->Attribute("src");
  const std::string url = src && !src->empty() ? CombineUrl(*src) : std::string();
  const Document* page = LoadedFrame(frame);
  if (page != nullptr) return page->frameSource_ == url;
  auto failed = failedFrames_.find(frame);
  return failed != failedFrames_.end() && failed->second == url;
}

void Document::LoadChangedFrames() {
  if (frameHost_ == nullptr || readyState_ != "complete") return;
  if (framesCheckedVersion_ != treeVersion_) {
    framesCheckedVersion_ = treeVersion_;
    LoadFrames();
  }
  std::vector<Document*> pages;
  for (auto& [node, page] : frames_) {
    if (page) pages.push_back(page.get());
  }
  for (Document* page : pages) {
    // A page its frame's load replaced is not looked into.
    bool kept = false;
    for (auto& [node, shown] : frames_) kept = kept || shown.get() == page;
    if (kept) page->LoadChangedFrames();
  }
}

void Document::LoadFrames() {
  if (frameHost_ == nullptr) return;
  // Frames the pages' own scripts add while these load are loaded when they are looked at.
  std::vector<DomNode*> frames;
  for (DomNode* n : GetElementsByTagName("*")) {
    if (IsFrameElement(n)) frames.push_back(n);
  }
  for (DomNode* frame : frames) {
    // Only frames still in this page (a page's script may take one out), whose page is not
    // there yet.
    const DomNode* top = frame;
    while (top->parent != nullptr) top = top->parent;
    if (top == root_ && frame->owner == this && !FrameIsCurrent(frame)) FrameDocument(frame);
  }
}

namespace {

// Where a frame's client area starts in its holder's view: a box at the ends of the layout's
// numbers is kept within reach.
int64_t ViewStart(int boxStart, bool fixed, int scroll) { return int64_t{boxStart} - (fixed ? 0 : scroll); }
int Clamped(int64_t value) { return static_cast<int>(std::clamp<int64_t>(value, INT_MIN, INT_MAX)); }

// A frame is painted from its corner to the view's edge: a frame reaching farther than this
// outside the view (an absurd page) is not painted.
constexpr int64_t kMaxFramePaintSide = 8192;

}  // namespace

bool Document::FrameViewPoint(DomNode* frame, int clientX, int clientY, int* x, int* y) {
  layout::ElementBox box;
  if (!ElementBox(frame, &box) || !box.displayed) return false;
  const int64_t px = clientX - ViewStart(box.padding.x, box.fixed, scrollLeft_);
  const int64_t py = clientY - ViewStart(box.padding.y, box.fixed, scrollTop_);
  *x = Clamped(px);
  *y = Clamped(py);
  return px >= 0 && px < box.padding.width && py >= 0 && py < box.padding.height;
}

DomNode* Document::FrameAt(int clientX, int clientY, int* x, int* y) {
  DomNode* under = ElementFromPoint(clientX, clientY);
  if (!IsFrameElement(under) || LoadedFrame(under) == nullptr) return nullptr;
  return FrameViewPoint(under, clientX, clientY, x, y) ? under : nullptr;
}

void Document::PaintFrames(uint32_t* pixels, int width, int height, int stride) {
  for (auto& [node, page] : frames_) {
    if (!page) continue;
    paintedFrames_[page.get()] = page->TreeVersion();
    layout::ElementBox box;
    if (!ElementBox(node, &box) || !box.displayed || box.padding.width <= 0 || box.padding.height <= 0) continue;
    const int64_t left = ViewStart(box.padding.x, box.fixed, scrollLeft_);
    const int64_t top = ViewStart(box.padding.y, box.fixed, scrollTop_);
    if (left >= width || top >= height || left + box.padding.width <= 0 || top + box.padding.height <= 0) continue;
    // The frame's page is drawn from its corner as far as this view shows it.
    const int64_t drawWidth = std::min<int64_t>(box.padding.width, width - left);
    const int64_t drawHeight = std::min<int64_t>(box.padding.height, height - top);
    if (drawWidth > kMaxFramePaintSide || drawHeight > kMaxFramePaintSide) continue;
    page->SetViewSize(box.padding.width, box.padding.height);
    std::vector<uint32_t> view(static_cast<size_t>(drawWidth) * static_cast<size_t>(drawHeight));
    page->Render(view.data(), static_cast<int>(drawWidth), static_cast<int>(drawHeight), static_cast<int>(drawWidth) * 4);
    const int64_t from = std::max<int64_t>(0, -left);
    for (int64_t row = std::max<int64_t>(0, -top); row < drawHeight; ++row) {
      auto* out = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + static_cast<size_t>(top + row) * stride);
      std::copy(view.begin() + row * drawWidth + from, view.begin() + row * drawWidth + drawWidth, out + left + from);
    }
  }
}

bool Document::FramesChanged() {
  bool changed = false;
  for (auto& [node, page] : frames_) {
    if (!page) continue;
    auto painted = paintedFrames_.find(page.get());
    if (page->TakeLookChange() || painted == paintedFrames_.end() || painted->second != page->TreeVersion()) {
      changed = true;
    }
  }
  return changed;
}

}  // namespace platform::html
