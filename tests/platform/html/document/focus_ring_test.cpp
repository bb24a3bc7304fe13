// The dotted ring around the focused link or control, and what takes it away: the element's
// outline style, the mode's hideFocus (its attribute, or the property script writes), and a box
// laid over the element.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

// The pixels of the line just above the focused link's box, where the ring goes and the link
// itself paints nothing.
std::vector<uint32_t> LineAbove(const std::string& linkAttributes, const char16_t* script) {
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
  std::vector<uint32_t> line;
  const int y = box.border.y - 1;
  for (int x = box.border.x; x < box.border.Right(); ++x) line.push_back(pixels[y * width + x] & 0xFFFFFF);
  return line;
}

// Whether anything but the page's white is painted there.
bool RingShown(const std::string& linkAttributes, const char16_t* script) {
  const std::vector<uint32_t> line = LineAbove(linkAttributes, script);
  return std::any_of(line.begin(), line.end(), [](uint32_t p) { return p != 0xFFFFFF; });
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
      // The ring is its element's: an overlay laid over the element's middle hides it with the
      // element, a box laid over a corner of it only does not.
      {"an overlay over the element hides it", "",
       u"var o = document.createElement('div');"
       u"o.setAttribute('style', 'position:fixed;left:0;top:0;width:200px;height:120px;background:#ffffff');"
       u"document.body.appendChild(o)",
       false},
      {"a box over a corner of it leaves it", "",
       u"var o = document.createElement('div');"
       u"o.setAttribute('style', 'position:absolute;left:45px;top:45px;width:15px;height:10px;background:#ffffff');"
       u"document.body.appendChild(o)",
       true},
  };
  for (const Case& c : cases) EXPECT_EQ(RingShown(c.attributes, c.script), c.shown) << c.what;
}

// An outline the page gives the element (a line style of its own) shows its focus instead: the
// line above it is the outline's colour all along, with none of the ring's dots.
TEST(FocusRing, APagesOwnOutlineTakesItsPlace) {
  const std::vector<uint32_t> line = LineAbove("", u"document.getElementById('l').style.outline = '1px solid #00ff00'");
  ASSERT_FALSE(line.empty());
  EXPECT_TRUE(std::all_of(line.begin(), line.end(), [](uint32_t p) { return p == 0x00FF00; }));
  const std::vector<uint32_t> automatic =
      LineAbove("", u"document.getElementById('l').style.outline = '1px auto #00ff00'");
  EXPECT_TRUE(std::any_of(automatic.begin(), automatic.end(), [](uint32_t p) { return p != 0xFFFFFF && p != 0x00FF00; }))
      << "the platform's own line, auto, is the ring";
}

// A drop-down list draws no outline of its own (its class draws its box and arrow): given one,
// it still shows its focus by the ring, so that the user sees where the keys go.
TEST(FocusRing, AListThatDrawsNoOutlineKeepsTheRing) {
  auto doc = Document::Parse(
      "<html><head></head><body style=\"margin:0;background:#ffffff\"><select id=s style=\"position:absolute;"
      "left:50px;top:50px;outline:1px solid #00ff00\"><option>one</option></select></body></html>",
      "vyr:/app/index.html");
  doc->SetViewSize(200, 120);
  EXPECT_EQ(doc->RunScripts(), 0);
  doc->WindowFocus(true);
  const int width = 200, height = 120;
  std::vector<uint32_t> before(width * height), after(width * height);
  doc->Render(before.data(), width, height, width * 4);
  Eval(doc.get(), u"document.getElementById('s').focus()");
  doc->Render(after.data(), width, height, width * 4);
  EXPECT_NE(before, after) << "the focused list shows the ring";
}

}  // namespace
}  // namespace platform::html
