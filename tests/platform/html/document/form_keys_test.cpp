// What the user's pointer and keys do to a form's labels and radio buttons: a label clicked
// clicks its control and gives it the focus; the arrows move through a radio button's group,
// checking what they reach; Tab stops once at a group. And the states a page's style sheets
// select controls by, as the user changes them.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

constexpr int kTab = 0x09, kLeft = 0x25, kUp = 0x26, kRight = 0x27, kDown = 0x28;

constexpr char kForm[] =
    "<div><input type=checkbox id=c><label id=lc for=c>Check</label></div>"
    "<div><label id=lt for=t>Name</label> <input id=t value=abc></div>"
    "<div><input type=radio name=r id=r1><input type=radio name=r id=r2 checked>"
    "<input type=radio name=r id=r3 disabled><input type=radio name=r id=r4></div>"
    "<div><input type=radio name=other id=o1><input type=radio name=other id=o2></div>"
    "<div><input id=after></div>";

std::unique_ptr<Document> Load() {
  auto doc = Document::Parse(std::string("<html><head></head><body style=\"margin:0\">") + kForm +
                                 "<script>var clicks = [];"
                                 "document.onclick = function () { clicks.push(event.srcElement.id); };</script>"
                                 "</body></html>",
                             "vyr:/app/index.html");
  doc->SetViewSize(400, 300);
  EXPECT_EQ(doc->RunScripts(), 0);
  return doc;
}

std::string Focused(Document* doc) { return Eval(doc, u"document.activeElement ? document.activeElement.id : ''"); }

std::string CheckedRadios(Document* doc) {
  return Eval(doc, u"(function () { var o = []; for (var i = 1; i <= 4; ++i) if (document.getElementById('r' + i).checked) "
                   u"o.push('r' + i); for (i = 1; i <= 2; ++i) if (document.getElementById('o' + i).checked) "
                   u"o.push('o' + i); return o.join(','); })()");
}

void ClickOn(Document* doc, const char* id) {
  layout::ElementBox box;
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById(id), &box)) << id;
  const int x = box.border.x + box.border.width / 2, y = box.border.y + box.border.height / 2;
  doc->PointerDown(x, y);
  doc->PointerUp(x, y);
}

TEST(FormKeys, ALabelClickedClicksItsControlAndGivesItTheFocus) {
  auto doc = Load();
  ClickOn(doc.get(), "lc");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('c').checked"), "true");
  EXPECT_EQ(Focused(doc.get()), "c");
  ClickOn(doc.get(), "lt");
  EXPECT_EQ(Focused(doc.get()), "t");
  // What the user types next goes into the field, after its text.
  doc->KeyDown('X');
  doc->KeyChar(U'x');
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('t').value"), "abcx");
  // A label clicked by script clicks its control and leaves the focus where it is.
  Eval(doc.get(), u"document.getElementById('lc').click()");
  EXPECT_EQ(Eval(doc.get(), u"document.getElementById('c').checked"), "false");
  EXPECT_EQ(Focused(doc.get()), "t");
}

// A drop-down list's label gives the list the focus without opening it (a page that hides the
// list behind a box of its own inside the label would otherwise show its options over the box's);
// a click on the list itself opens and closes it.
TEST(FormKeys, ALabelClickedFocusesItsDropDownListWithoutOpeningIt) {
  auto doc = Document::Parse("<html><body style=\"margin:0\"><label id=l for=s>Colour</label>"
                             "<div><select id=s><option>red<option>green</select></div></body></html>",
                             "vyr:/app/index.html");
  doc->SetViewSize(400, 300);
  ASSERT_EQ(doc->RunScripts(), 0);
  DomNode* select = doc->GetElementById("s");
  ClickOn(doc.get(), "l");
  EXPECT_EQ(Focused(doc.get()), "s");
  EXPECT_EQ(doc->OpenList(), nullptr);
  ClickOn(doc.get(), "s");
  EXPECT_EQ(doc->OpenList(), select);
  ClickOn(doc.get(), "l");
  EXPECT_EQ(doc->OpenList(), nullptr) << "a press outside the open list closes it";
}

TEST(FormKeys, TheArrowsMoveThroughARadioGroupAndTabStopsOnceAtIt) {
  struct Case {
    const char* start;  // focused first
    std::vector<int> keys;
    bool shift;
    const char* focused;
    const char* checked;
  } cases[] = {
      // Round the group both ways, past the disabled button, checking each one reached.
      {"r2", {kRight}, false, "r4", "r4"},
      {"r2", {kDown, kDown}, false, "r1", "r1"},
      {"r2", {kLeft}, false, "r1", "r1"},
      {"r2", {kUp, kUp}, false, "r4", "r4"},
      // The other group is apart.
      {"o1", {kRight}, false, "o2", "r2,o2"},
      // Tab stops at the group's checked button, and leaves the group at the next.
      {"t", {kTab}, false, "r2", "r2"},
      {"t", {kTab, kTab}, false, "o1", "r2"},
      {"after", {kTab}, true, "o2", "r2"},  // a group with none checked: its last one, going back
      {"o1", {kTab}, true, "r2", "r2"},
      {"r2", {kTab}, true, "t", "r2"},
  };
  for (const Case& c : cases) {
    auto doc = Load();
    Eval(doc.get(), (u"document.getElementById('" + Utf8ToUtf16(c.start) + u"').focus(); clicks = []").c_str());
    for (int key : c.keys) doc->KeyDown(key, c.shift, false);
    EXPECT_EQ(Focused(doc.get()), c.focused) << c.start << " " << c.keys.size();
    EXPECT_EQ(CheckedRadios(doc.get()), c.checked) << c.start << " " << c.keys.size();
    // A button reached by the arrows was clicked (the page heard it); Tab clicks nothing.
    const std::string heard = Eval(doc.get(), u"clicks.join(',')");
    if (c.keys.front() == kTab) EXPECT_EQ(heard, "") << c.start;
    else EXPECT_EQ(heard.substr(heard.rfind(',') + 1), c.focused) << c.start;
  }
}

// `:checked`, `:disabled`, `:enabled` and `:focus` style what follows a control (a switch drawn
// by the label after a hidden checkbox, a note beside a disabled field, a field's frame while
// it has the keyboard), and follow the user's click and script: each marker is 10px wide, 50px
// while its rule applies.
TEST(FormStates, StyleSheetsSelectControlsByTheirStateAsTheUserAndScriptChangeIt) {
  auto doc = Document::Parse(
      "<html><head><style>span { display: inline-block; width: 10px; height: 10px; }"
      "input:checked + span, input:disabled + span, select:enabled + span, textarea:disabled + span,"
      "button:enabled + span, #i:focus + span { width: 50px; }</style></head><body style=\"margin:0\">"
      "<div><input type=checkbox id=a><span id=sa></span></div>"
      "<div><input type=radio id=b checked><span id=sb></span></div>"
      "<div><input id=c disabled><span id=sc></span></div>"
      "<div><input id=d><span id=sd></span></div>"
      "<div><select id=e><option>x</option></select><span id=se></span></div>"
      "<div><select id=f disabled><option>x</option></select><span id=sf></span></div>"
      "<div><textarea id=g disabled></textarea><span id=sg></span></div>"
      "<div><button id=h>go</button><span id=sh></span></div>"
      "<div><input id=i><span id=si></span></div>"
      "</body></html>",
      "vyr:/app/index.html");
  doc->SetViewSize(400, 400);
  ASSERT_EQ(doc->RunScripts(), 0);
  auto width = [&](const char* id) {
    layout::ElementBox box;
    EXPECT_TRUE(doc->ElementBox(doc->GetElementById(id), &box)) << id;
    return box.border.width;
  };
  const std::pair<const char*, int> first[] = {{"sa", 10}, {"sb", 50}, {"sc", 50}, {"sd", 10},
                                                {"se", 50}, {"sf", 10}, {"sg", 50}, {"sh", 50}};
  for (const auto& [id, want] : first) EXPECT_EQ(width(id), want) << id;
  ClickOn(doc.get(), "a");
  EXPECT_EQ(width("sa"), 50);
  ClickOn(doc.get(), "a");
  EXPECT_EQ(width("sa"), 10);
  Eval(doc.get(), u"document.getElementById('c').disabled = false; document.getElementById('d').disabled = true;"
                  u"document.getElementById('b').checked = false");
  EXPECT_EQ(width("sc"), 10);
  EXPECT_EQ(width("sd"), 50);
  EXPECT_EQ(width("sb"), 10);
  EXPECT_EQ(width("si"), 10);
  ClickOn(doc.get(), "i");
  EXPECT_EQ(width("si"), 50);
  // It keeps them when the page is laid out again, and loses them with the keyboard.
  Eval(doc.get(), u"document.body.appendChild(document.createElement('p')).innerHTML = 'more'");
  EXPECT_EQ(width("si"), 50);
  Eval(doc.get(), u"document.getElementById('h').focus()");
  EXPECT_EQ(width("si"), 10);
}

}  // namespace
}  // namespace platform::html
