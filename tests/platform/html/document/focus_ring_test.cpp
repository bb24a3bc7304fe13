// The dotted ring around the focused link or control, and what takes it away: the element's
// outline style, and the mode's hideFocus (its attribute, or the property script writes).
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

// Whether anything but the page's white is painted on the line just above the link's box,
// where the ring goes and the link itself paints nothing.
bool RingShown(const std::string& linkAttributes, const char16_t* script) {
  auto doc = Document::Parse(
      "<html><head></head><body style=\"margin:0;background:#ffffff\"><a id=l href=\"#\" " + linkAttributes +
          " style=\"position:absolute;left:50px;top:50px;width:60px;height:20px;display:block;"
          "background:#ffffff;color:#ffffff\">x</a></body></html>",
      "vyr:/app/index.html");
  doc->SetViewSize(200, 120);
  EXPECT_EQ(doc->RunScripts(), 0);
  doc->WindowFocus(true);
  Eval(doc.get(), u"document.getElementById('l').focus()");
  if (script != nullptr) Eval(doc.get(), script);
  const int width = 200, height = 120;
  std::vector<uint32_t> pixels(width * height);
  doc->Render(pixels.data(), width, height, width * 4);
  layout::ElementBox box;
  EXPECT_TRUE(doc->ElementBox(doc->GetElementById("l"), &box));
  int painted = 0;
  const int y = box.border.y - 1;
  for (int x = box.border.x; x < box.border.Right(); ++x) painted += (pixels[y * width + x] & 0xFFFFFF) != 0xFFFFFF;
  return painted > 0;
}

TEST(FocusRing, ShownUnlessTheElementHidesIt) {
  struct Case {
    const char* what;
    const char* attributes;
    const char16_t* script;
    bool shown;
  } cases[] = {
      {"a focused link shows it", "", nullptr, true},
      {"the hidefocus attribute hides it", "hidefocus", nullptr, false},
      {"hidefocus=\"true\" hides it", "hidefocus=\"true\"", nullptr, false},
      {"hidefocus=\"false\" leaves it", "hidefocus=\"false\"", nullptr, true},
      {"hideFocus written true hides it", "", u"document.getElementById('l').hideFocus = true", false},
      {"hideFocus written false shows it again", "hidefocus", u"document.getElementById('l').hideFocus = false", true},
      {"an outline of none hides it", "", u"document.getElementById('l').style.outline = 'none'", false},
  };
  for (const Case& c : cases) EXPECT_EQ(RingShown(c.attributes, c.script), c.shown) << c.what;
}

}  // namespace
}  // namespace platform::html
