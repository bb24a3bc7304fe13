// The pictures of img elements as pages wait for them: an element whose address is set (by
// script, new Image() included, or by markup) hears load, or error when its address gives no
// picture, after the script that set it has returned, as a task of its own; the window's load
// comes after those of the page's markup. Only an element with a handler or listener for either
// has its picture fetched for it, through the fetcher the page's paints use (each address once);
// the others' pictures wait for a paint.
#include <algorithm>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/script_engine.h"
#include "platform/user/user.h"

namespace platform::html {

namespace {

// The documents of this thread with pictures waiting, oldest first, and the timer that settles
// them from the message loop. A plain pointer, made when the first document waits and freed
// when the last is settled: it can be read whenever a document goes, also while the thread ends.
thread_local std::vector<Document*>* tWaiting = nullptr;
thread_local UINT_PTR tSettleTimer = 0;

void Forget(Document* d) {
  if (tWaiting == nullptr) return;
  tWaiting->erase(std::remove(tWaiting->begin(), tWaiting->end(), d), tWaiting->end());
  if (tWaiting->empty()) {
    delete tWaiting;
    tWaiting = nullptr;
  }
}

void SettleTimerProc(HWND, UINT, UINT_PTR, DWORD);

void ArmSettleTimer() {
  if (tSettleTimer != 0 || tWaiting == nullptr) return;
  tSettleTimer = SetTimer(nullptr, 0, 0, SettleTimerProc);
}

void SettleTimerProc(HWND, UINT, UINT_PTR, DWORD) {
  if (tSettleTimer != 0) {
    KillTimer(nullptr, tSettleTimer);
    tSettleTimer = 0;
  }
  if (tWaiting == nullptr) return;
  if (ScriptsRunningOnThread() > 0) {
    // A script still runs (a dialog's loop brought us here): after it.
    WhenThreadScriptsReturn(&ArmSettleTimer);
    return;
  }
  // The documents waiting now, one at a time; addresses their handlers set wait for the next
  // turn (a page whose error handler sets another missing address must not hold the loop).
  // A document a handler let go leaves the list as it goes.
  const std::vector<Document*> due = *tWaiting;
  for (Document* d : due) {
    if (tWaiting == nullptr || std::find(tWaiting->begin(), tWaiting->end(), d) == tWaiting->end()) continue;
    Forget(d);
    d->SettleImages();
  }
}

}  // namespace

void Document::ImageSourceChanged(DomNode* img) {
  if (img == nullptr || img->owner != this || img->tag != "img") return;
  if (!img->imageWaiting) {
    img->imageWaiting = true;
    waitingImages_.push_back(img);
  }
  if (tWaiting == nullptr) tWaiting = new std::vector<Document*>();
  if (std::find(tWaiting->begin(), tWaiting->end(), this) != tWaiting->end()) return;  // the timer is asked for
  tWaiting->push_back(this);
  WhenThreadScriptsReturn(&ArmSettleTimer);
}

void Document::StopWaitingForImages() {
  for (DomNode* img : waitingImages_) img->imageWaiting = false;
  waitingImages_.clear();
  Forget(this);
}

void Document::SettleImages() {
  std::vector<DomNode*> due;
  due.swap(waitingImages_);
  Forget(this);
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
