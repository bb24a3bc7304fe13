// The pictures of img elements as pages wait for them: an element whose address is set (by
// script, new Image() included, or by markup) hears load, or error when its address gives no
// picture, after the script that set it has returned, as a task of its own; the window's load
// comes after those of the page's markup. Only an element with a handler or listener for either
// has its picture fetched for it, through the fetcher the page's paints use (each address once);
// the others' pictures wait for a paint.
#include <algorithm>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/document/next_turn.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/script_engine.h"
#include "platform/user/user.h"

namespace platform::html {

void Document::ImageSourceChanged(DomNode* img) {
  if (img == nullptr || img->owner != this || img->tag != "img") return;
  if (!img->imageWaiting) {
    img->imageWaiting = true;
    waitingImages_.push_back(img);
  }
  // Settled as a turn of its own, once for all the document's pictures waiting then; those
  // its handlers set then wait for the next turn (an error handler that sets another missing
  // address must not hold the loop).
  DeferToNextTurn(this, [this] { SettleImages(); }, true);
}

void Document::StopWaitingForImages() {
  for (DomNode* img : waitingImages_) img->imageWaiting = false;
  waitingImages_.clear();
  ForgetDeferred(this);
}

void Document::SettleImages() {
  std::vector<DomNode*> due;
  due.swap(waitingImages_);
  ForgetDeferred(this);
  for (DomNode* img : due) img->imageWaiting = false;
  if (Engine() == nullptr || scriptsStopped_) return;
  for (DomNode* img : due) {
    // Moved to another document, or its address taken away, since: nothing to tell.
    if (img->owner != this || img->Attribute("src") == nullptr || !img->Hears({"load", "error"})) continue;
    int width = 0, height = 0;
    FireEvent(img, NaturalSize(img, &width, &height) ? "onload" : "onerror");
    if (scriptsStopped_) return;
  }
}

bool Document::NaturalSize(DomNode* img, int* width, int* height) {
  *width = *height = 0;
  const std::string* src = img != nullptr ? img->Attribute("src") : nullptr;
  if (src == nullptr || src->empty()) return false;
  return Layout().PictureSize(CombineUrl(*src), width, height);
}

int Document::ImageExtent(DomNode* img, bool width) {
  // Drawn: the size of its content box. Not drawn (not in the page, or hidden): its own.
  bool inPage = false;
  for (const DomNode* n = img; n != nullptr && !inPage; n = n->parent) inPage = n == root_;
  if (inPage) {
    layout::ElementBox box;
    if (ElementBox(img, &box) && box.displayed) return width ? box.content.width : box.content.height;
  }
  int w = 0, h = 0;
  NaturalSize(img, &w, &h);
  return width ? w : h;
}

}  // namespace platform::html
