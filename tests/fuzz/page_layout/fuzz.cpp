// Any bytes as a page (and as every sheet it links or imports, and every frame's page) laid out and painted: the layout, every element's box and scroll, hit tests,
// selecting its text, scrolling and painting a small view must never crash or read out of bounds. Scripts are not
// run (they are the page's own code).
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/script_engine.h"

extern "C" const char* __lsan_default_suppressions() {
  // The font and drawing libraries keep process-wide caches that live until exit.
  return "leak:libfontconfig.so\nleak:libcairo.so\nleak:libpango\nleak:libgumbo.so\n";
}

namespace {

// Every frame shows the page itself (its scripts stopped), a few times per page: frames inside
// frames, frame sets, and their pages painted into and pointed at through their holders.
class SelfFrames : public platform::html::FrameHost {
 public:
  explicit SelfFrames(const std::string& page) : page_(page) {}
  std::unique_ptr<platform::html::Document> LoadFramePage(const std::string& url, platform::html::PageRights,
                                                          const platform::html::BindRequest&) override {
    if (++loads_ > 4) return nullptr;
    auto doc = platform::html::Document::Parse(page_, url);
    doc->StopScripts();
    return doc;
  }
  void FramePageComplete(platform::html::Document*) override {}
  void NavigateFrame(platform::html::Document*, platform::html::DomNode*, const std::string&,
                     platform::html::PageRights, const platform::html::BindRequest&) override {}

 private:
  const std::string& page_;
  int loads_ = 0;
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  // The pointer runs the page's handlers (its markup's own): a handler that never ends is ended
  // soon, and none takes much memory.
  static const bool limited = [] {
    platform::html::SetScriptLimits({50, uint64_t{32} << 20});
    return true;
  }();
  (void)limited;
  if (size > 4096) return 0;  // layout time grows with the page; small pages find the faults
  std::string page = platform::html::DecodeContentBytes(std::string(reinterpret_cast<const char*>(data), size));
  auto doc = platform::html::Document::Parse(page, "vyr:/fuzz.html");
  // Every style sheet the page links or imports is the page itself: sheets that import
  // themselves or each other, at any depth.
  doc->SetFetcher([&page](const std::string& url, std::string* bytes) {
    if (url.size() < 4 || url.compare(url.size() - 4, 4, ".css") != 0) return false;
    *bytes = page;
    return true;
  });
  doc->SetViewSize(64, 48);
  SelfFrames frames(page);
  doc->SetFrameHost(&frames);
  doc->StopScripts();
  doc->LoadFrames();
  platform::html::layout::ElementBox box;
  for (platform::html::DomNode* n : doc->GetElementsByTagName("*")) doc->ElementBox(n, &box);
  // Every element scrolled: content moved inside tables, inline boxes and replaced elements.
  for (platform::html::DomNode* n : doc->GetElementsByTagName("*")) doc->ScrollElement(n, 5, 7);
  for (int y = 0; y < 48; y += 12) {
    for (int x = 0; x < 64; x += 16) doc->ElementFromPoint(x, y);
  }
  // The pointer pressed and released, and a key typed, wherever the frames are.
  for (int y = 4; y < 48; y += 20) {
    for (int x = 4; x < 64; x += 20) {
      doc->PointerDown(x, y, platform::html::kMouseLeft);
      doc->PointerUp(x, y, platform::html::kMouseLeft);
      doc->KeyChar(U'x');
    }
  }
  // The page's text selected by a drag, a double click and Ctrl+A; the paint below shows it.
  doc->PointerDown(2, 2, platform::html::kMouseLeft);
  doc->PointerMove(60, 40);
  doc->PointerUp(60, 40, platform::html::kMouseLeft);
  doc->PointerDoubleClick(30, 20);
  doc->KeyDown('A', false, true);
  doc->ScrollTo(10, 1000);
  doc->ScrollToAnchor("a");
  std::vector<uint32_t> pixels(64 * 48);
  doc->Render(pixels.data(), 64, 48, 64 * 4);
  return 0;
}
