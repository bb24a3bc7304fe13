// Frame documents: the page an IFRAME or FRAME element shows is fetched through the showing
// document's fetcher, as its scripts are, and kept with that document; a frame nested inside
// a frame is its own document's business. Frames never fetch by themselves beyond that.
#include "platform/html/document/dom.h"
#include "platform/html/document/protocol.h"
#include "platform/html/layout/page_layout.h"
#include "platform/variant.h"

namespace platform::html {

// Frames inside frames are followed this deep at most.
constexpr int kMaxFrameDepth = 8;

Document* Document::FrameDocument(DomNode* frame) {
  if (frame == nullptr || frame->owner != this || frame->kind != DomNode::kElement ||
      (frame->tag != "iframe" && frame->tag != "frame")) {
    return nullptr;
  }
  auto known = frames_.find(frame);
  const std::string* src = frame->Attribute("src");
  const std::string url = src && !src->empty() ? CombineUrl(*src) : std::string();
  if (known != frames_.end() && known->second && known->second->Url() == url) {
    Document* shown = known->second.get();
    layout::ElementBox box;
    if (ElementBox(frame, &box)) shown->SetViewSize(box.padding.width, box.padding.height);
    return shown;
  }
  int depth = 0;
  for (const Document* d = this; d != nullptr && d->frameParent_ != nullptr; d = d->frameParent_) ++depth;
  std::string bytes;
  // A frame shows a page from a place, never one its address carries ("data:").
  if (url.empty() || UrlScheme(url) == "data" || depth >= kMaxFrameDepth || !fetcher_ || !fetcher_(url, &bytes)) {
    frames_.erase(frame);
    return nullptr;
  }
  std::unique_ptr<Document> page = Parse(bytes, url);
  page->fetcher_ = fetcher_;
  page->SetRights(rights_);  // a frame runs with the rights of the page that holds it
  page->frameParent_ = this;
  page->readyState_ = "complete";  // its scripts do not run: it is as loaded as it gets
  layout::ElementBox box;
  if (ElementBox(frame, &box)) page->SetViewSize(box.padding.width, box.padding.height);
  Document* shown = page.get();
  frames_[frame] = std::move(page);
  // The frame's window answers to this page's: its parent, its top and the element showing it.
  if (ScriptEngine* inner = shown->Engine(); inner != nullptr && Engine() != nullptr) {
    VARIANT value;
    VariantInit(&value);
    value.vt = VT_DISPATCH;
    value.pdispVal = Engine()->WindowObject();
    inner->SetGlobal(u"parent", value);
    VariantClear(&value);
    if (SUCCEEDED(Engine()->GetGlobal(u"top", &value))) inner->SetGlobal(u"top", value);
    VariantClear(&value);
    value.vt = VT_DISPATCH;
    value.pdispVal = ElementObject(frame);
    inner->SetGlobal(u"frameElement", value);
    VariantClear(&value);
    // contentWindow.document is the frame's document, as contentDocument is.
    value.vt = VT_DISPATCH;
    value.pdispVal = shown->DocumentObject();
    inner->SetGlobal(u"document", value);
    VariantClear(&value);
  }
  return shown;
}

}  // namespace platform::html
