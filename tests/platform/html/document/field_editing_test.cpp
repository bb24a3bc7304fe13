// Editing inside text fields as the user and the page meet it: the caret and the selection
// moved by keys, the pointer and script, edits at the caret, what the page hears of them, and
// the caret and selection painted over the field.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "platform/variant.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

constexpr int kBack = 0x08, kEnter = 0x0D, kEnd = 0x23, kHome = 0x24, kLeft = 0x25, kUp = 0x26, kRight = 0x27,
              kDown = 0x28, kDelete = 0x2E;

std::unique_ptr<Document> Load(const std::string& body) {
  auto doc = Document::Parse("<html><head></head><body style=\"margin:0\">" + body + "</body></html>",
                             "vyr:/app/index.html");
  doc->SetViewSize(400, 300);
  EXPECT_EQ(doc->RunScripts(), 0);
  return doc;
}

// A key as the window sends it: the key down, then its character when it has one.
void Press(Document* doc, const std::string& token) {
  bool shift = false, ctrl = false;
  std::string name = token;
  for (;;) {
    if (name.rfind("S-", 0) == 0) shift = true;
    else if (name.rfind("C-", 0) == 0) ctrl = true;
    else break;
    name = name.substr(2);
  }
  struct Named { const char* name; int key; char32_t character; } keys[] = {
      {"Back", kBack, U'\b'}, {"Enter", kEnter, U'\r'}, {"End", kEnd, 0},      {"Home", kHome, 0},
      {"Left", kLeft, 0},     {"Up", kUp, 0},           {"Right", kRight, 0}, {"Down", kDown, 0},
      {"Del", kDelete, 0},    {"A", 'A', 1},            {"C", 'C', 3},        {"X", 'X', 24},
      {"V", 'V', 22},         {"Z", 'Z', 26},           {"Y", 'Y', 25}};
  for (const Named& k : keys) {
    if (name != k.name) continue;
    doc->KeyDown(k.key, shift, ctrl);
    // Ctrl+Backspace types DEL, a control key its control character.
    char32_t c = k.character;
    if (ctrl && k.key == kBack) c = 0x7F;
    if (c != 0) doc->KeyChar(c);
    return;
  }
  ASSERT_EQ(name.rfind("type:", 0), 0u) << token;
  std::u16string text = Utf8ToUtf16(name.substr(5));
  for (size_t i = 0; i < text.size(); ++i) {
    char32_t c = text[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < text.size()) c = 0x10000 + ((c - 0xD800) << 10) + (text[++i] - 0xDC00);
    doc->KeyDown(c >= 'a' && c <= 'z' ? static_cast<int>(c - 32) : 0x41);
    doc->KeyChar(c);
  }
}

std::string Selection(Document* doc) {
  return Eval(doc, u"f.selectionStart + ',' + f.selectionEnd");
}

// Keys pressed in a focused field, and the value and selection they leave.
struct KeysCase {
  const char* markup;  // the field, id f
  std::vector<std::string> keys;
  const char* value;
  const char* selection;
};

void ExpectKeysGive(const KeysCase& c) {
  std::string trace = std::string(c.markup) + " :";
  for (const std::string& k : c.keys) trace += " " + k;
  auto doc = Load(std::string(c.markup) + "<script>var f = document.getElementById('f'); f.focus();</script>");
  for (const std::string& k : c.keys) Press(doc.get(), k);
  EXPECT_EQ(Eval(doc.get(), u"f.value"), c.value) << trace;
  EXPECT_EQ(Selection(doc.get()), c.selection) << trace;
}

TEST(FieldEditing, KeySequencesEditAtTheCaret) {
  const KeysCase cases[] = {
      {"<input id=f value='hello world'>", {"Left", "Left", "type:X"}, "hello worXld", "10,10"},
      {"<input id=f value='hello world'>", {"Home", "type:>"}, ">hello world", "1,1"},
      {"<input id=f value='hello world'>", {"Home", "Del", "Del"}, "llo world", "0,0"},
      {"<input id=f value='hello world'>", {"Home", "Right", "Back"}, "ello world", "0,0"},
      {"<input id=f value='hello world'>", {"End", "Del"}, "hello world", "11,11"},
      {"<input id=f value='hello world'>", {"C-Left", "type:big "}, "hello big world", "10,10"},
      {"<input id=f value='hello world'>", {"Home", "C-Right", "C-Right"}, "hello world", "11,11"},
      {"<input id=f value='hello world'>", {"Home", "C-Right"}, "hello world", "6,6"},
      {"<input id=f value='hello world'>", {"C-Back"}, "hello ", "6,6"},
      {"<input id=f value='hello world'>", {"Home", "C-Del"}, "world", "0,0"},
      {"<input id=f value='hello world'>", {"S-Left", "S-Left", "S-Left", "S-Left", "S-Left"}, "hello world", "6,11"},
      {"<input id=f value='hello world'>", {"S-Left", "S-Left", "S-Left", "S-Left", "S-Left", "type:there"},
       "hello there", "11,11"},
      {"<input id=f value='hello world'>", {"Left", "S-Home"}, "hello world", "0,10"},
      {"<input id=f value='hello world'>", {"Home", "S-End", "S-Left"}, "hello world", "0,10"},
      {"<input id=f value='hello world'>", {"C-A", "type:new"}, "new", "3,3"},
      {"<input id=f value='hello world'>", {"C-A", "Left"}, "hello world", "0,0"},
      {"<input id=f value='hello world'>", {"C-A", "Right"}, "hello world", "11,11"},
      {"<input id=f value='hello world'>", {"Home", "S-Right", "S-Right", "Back"}, "llo world", "0,0"},
      {"<input id=f value='hello world'>", {"Home", "S-Right", "S-Right", "Del"}, "llo world", "0,0"},
      {"<input id=f value='hello world'>", {"Up", "Down", "Enter"}, "hello world", "11,11"},
      // An input keeps to its length; what is typed over a selection may take its room.
      {"<input id=f value='hello world' maxlength=12>", {"type:abc"}, "hello worlda", "12,12"},
      {"<input id=f value='hello world' maxlength=12>", {"Home", "S-Right", "S-Right", "type:xyzw"},
       "xyzllo world", "3,3"},
      // A readonly field moves and selects, and keeps its value.
      {"<input id=f value='hello world' readonly>", {"C-A", "type:x", "Back", "Del", "C-X"}, "hello world", "0,11"},
      {"<input id=f value='hello world' readonly>", {"Home", "S-Right"}, "hello world", "0,1"},
      // A character outside the basic plane is one step of the caret and one deletion.
      {"<input id=f value='a\xF0\x9F\x98\x80" "b'>", {"Left", "Left"}, "a\xF0\x9F\x98\x80" "b", "1,1"},
      {"<input id=f value='a\xF0\x9F\x98\x80" "b'>", {"Left", "Back"}, "ab", "1,1"},
      {"<input id=f value='a\xF0\x9F\x98\x80" "b'>", {"Home", "Right", "Del"}, "ab", "1,1"},
      {"<input id=f type=password value='secret'>", {"Left", "Left", "type:X", "Home", "Del"}, "ecrXet", "0,0"},
      // A text area: lines, Up and Down, Home and End of the line, Enter.
      {"<textarea id=f>ab\ncdef</textarea>", {"Up", "type:Z"}, "abZ\ncdef", "3,3"},
      {"<textarea id=f>ab\ncdef</textarea>", {"Up", "Down"}, "ab\ncdef", "7,7"},
      {"<textarea id=f>abcd\nxy\nlmnopq</textarea>", {"Up", "Up", "Down"}, "abcd\nxy\nlmnopq", "7,7"},
      {"<textarea id=f>abcd\nxy\nlmnopq</textarea>", {"Up", "Up", "Down", "Down"}, "abcd\nxy\nlmnopq", "14,14"},
      {"<textarea id=f>ab\ncdef</textarea>", {"Home", "type:Q"}, "ab\nQcdef", "4,4"},
      {"<textarea id=f>ab\ncdef</textarea>", {"Up", "Home", "S-Down", "S-End"}, "ab\ncdef", "0,7"},
      {"<textarea id=f>ab\ncdef</textarea>", {"Enter", "type:x"}, "ab\ncdef\nx", "9,9"},
      {"<textarea id=f>ab\ncdef</textarea>", {"Home", "Back"}, "abcdef", "2,2"},
      {"<textarea id=f>ab\ncdef</textarea>", {"C-Home", "S-Down", "Del"}, "cdef", "0,0"},
  };
  for (const KeysCase& c : cases) ExpectKeysGive(c);
}

// Ctrl+Z takes the user's edits back a step at a time, a run of typed characters or of
// Backspace or Delete being one step, and puts back the selection the edit replaced; Ctrl+Y and
// Ctrl+Shift+Z take them again until a new edit. A value script sets is a new start.
TEST(FieldEditing, TheUserTakesEditsBackAndAgain) {
  const KeysCase cases[] = {
      {"<input id=f value='hello'>", {"type: world", "C-Z"}, "hello", "5,5"},
      {"<input id=f value='hello'>", {"type: world", "C-Z", "C-Y"}, "hello world", "11,11"},
      {"<input id=f value='hello'>", {"type: world", "C-Z", "C-S-Z"}, "hello world", "11,11"},
      {"<input id=f value='hello'>", {"type:ab", "Left", "type:c", "C-Z"}, "helloab", "6,6"},
      {"<input id=f value='hello'>", {"type:ab", "Left", "type:c", "C-Z", "C-Z"}, "hello", "5,5"},
      {"<input id=f value='hello'>", {"type:ab", "Left", "type:c", "C-Z", "C-Z", "C-Z"}, "hello", "5,5"},
      {"<input id=f value='hello world'>", {"Back", "Back", "Back", "Back", "Back", "C-Z"}, "hello world", "11,11"},
      {"<input id=f value='hello world'>", {"Home", "Del", "Del", "C-Z"}, "hello world", "0,0"},
      {"<input id=f value='hello world'>", {"C-A", "type:new", "C-Z"}, "hello world", "0,11"},
      {"<input id=f value='hello world'>", {"C-A", "type:new", "C-Z", "C-Y"}, "new", "3,3"},
      {"<input id=f value='hello world'>", {"Home", "S-End", "C-X", "C-Z"}, "hello world", "0,11"},
      // A new edit leaves nothing to take again.
      {"<input id=f value='hello'>", {"type:a", "C-Z", "type:b", "C-Y"}, "hellob", "6,6"},
      {"<input id=f value='hello'>", {"C-Z", "C-Y"}, "hello", "5,5"},
      {"<textarea id=f>ab</textarea>", {"type:x", "Enter", "type:y", "C-Z"}, "ab", "2,2"},
      {"<input id=f value='hello' readonly>", {"C-A", "C-Z"}, "hello", "0,5"},
  };
  for (const KeysCase& c : cases) ExpectKeysGive(c);
  auto doc = Load("<input id=f value='hello'><script>var f = document.getElementById('f'); f.focus();</script>");
  Press(doc.get(), "type:x");
  Eval(doc.get(), u"f.value = 'set'");
  Press(doc.get(), "C-Z");
  EXPECT_EQ(Eval(doc.get(), u"f.value"), "set");
  // A long session keeps its most recent steps.
  for (int i = 0; i < 150; ++i) {
    Press(doc.get(), "type:w");
    Press(doc.get(), "Left");
    Press(doc.get(), "Right");
  }
  for (int i = 0; i < 200; ++i) Press(doc.get(), "C-Z");
  const std::string left = Eval(doc.get(), u"f.value");
  EXPECT_EQ(left, "set" + std::string(50, 'w'));
}

TEST(FieldEditing, ThePageHearsEditsAsBeforeAndCancelledKeysEditNothing) {
  auto doc = Load(
      "<input id=f value='abc' oninput=\"log.push('input')\" onpropertychange=\"log.push('prop:' + "
      "event.propertyName)\" onchange=\"log.push('change')\"><input id=g>"
      "<script>var log = [], f = document.getElementById('f'), g = document.getElementById('g'); f.focus();"
      "</script>");
  struct Step { std::vector<std::string> keys; const char* heard; const char* value; } steps[] = {
      {{"type:d"}, "input prop:value", "abcd"},
      {{"Left", "Back"}, "prop:value", "abd"},
      {{"Del"}, "prop:value", "ab"},
      {{"Left", "Right", "Home", "S-End"}, "", "ab"},
      {{"C-X"}, "prop:value", ""},  // headless the clipboard holds nothing, but the cut still cuts
      {{"Back", "Del"}, "", ""},
      {{"C-Z"}, "input prop:value", "ab"},  // taking an edit back is heard as typing is
  };
  for (const Step& s : steps) {
    Eval(doc.get(), u"log = []");
    for (const std::string& k : s.keys) Press(doc.get(), k);
    EXPECT_EQ(Eval(doc.get(), u"log.join(' ')"), s.heard) << s.keys.front();
    EXPECT_EQ(Eval(doc.get(), u"f.value"), s.value) << s.keys.front();
  }
  // Leaving the field after a change is a change.
  Eval(doc.get(), u"log = []; g.focus()");
  EXPECT_EQ(Eval(doc.get(), u"log.join(' ')"), "change");
  // A key down that a handler cancels moves and edits nothing.
  Eval(doc.get(), u"f.value = 'xyz'; f.focus(); f.onkeydown = function () { return false; }; log = []");
  for (const char* k : {"Left", "Back", "Home", "Del", "C-A", "type:q"}) Press(doc.get(), k);
  EXPECT_EQ(Eval(doc.get(), u"f.value + '|' + f.selectionStart + ',' + f.selectionEnd + '|' + log.join(' ')"),
            "xyz|3,3|");
}

TEST(FieldEditing, ScriptReadsAndSetsTheSelection) {
  auto doc = Load("<input id=f value='0123456789'><textarea id=t>ab</textarea><div id=d></div>"
                  "<script>var f = document.getElementById('f'), t = document.getElementById('t');</script>");
  struct Case { const char16_t* code; const char* want; } cases[] = {
      {u"f.setSelectionRange(2, 5); f.selectionStart + ',' + f.selectionEnd", "2,5"},
      {u"f.selectionStart = 7; f.selectionStart + ',' + f.selectionEnd", "7,7"},
      {u"f.selectionEnd = 3; f.selectionStart + ',' + f.selectionEnd", "3,3"},
      {u"f.setSelectionRange(-4, 99); f.selectionStart + ',' + f.selectionEnd", "0,10"},
      {u"f.setSelectionRange(6, 2); f.selectionStart + ',' + f.selectionEnd", "2,2"},
      {u"f.select(); f.selectionStart + ',' + f.selectionEnd", "0,10"},
      // A new value from script puts the caret after it.
      {u"f.value = 'abc'; f.selectionStart + ',' + f.selectionEnd", "3,3"},
      {u"t.select(); t.selectionStart + ',' + t.selectionEnd", "0,2"},
      {u"typeof f.setSelectionRange + ',' + typeof document.getElementById('d').setSelectionRange", "function,undefined"},
  };
  for (const Case& c : cases) EXPECT_EQ(Eval(doc.get(), c.code), c.want) << Utf16ToUtf8(c.code);
  // focus() puts the caret at the end; the keys then start from there.
  Eval(doc.get(), u"f.value = 'hello'; f.setSelectionRange(1, 1); f.focus()");
  Press(doc.get(), "type:!");
  EXPECT_EQ(Eval(doc.get(), u"f.value + '|' + f.selectionStart"), "hello!|6");
  // What script selected, typing replaces.
  Eval(doc.get(), u"f.setSelectionRange(0, 5)");
  Press(doc.get(), "type:J");
  EXPECT_EQ(Eval(doc.get(), u"f.value + '|' + f.selectionStart"), "J!|1");
}

// select() on a field that does not have the focus gives it the keys with its text selected, so
// that the user's typing replaces the text there (a rename box that selects the old name, as a
// tree's rename does), and the field hears its focus. A disabled field cannot have the focus:
// its text is selected and the keys stay where they were.
TEST(FieldEditing, SelectingAFieldsTextGivesItTheKeys) {
  auto doc = Load("<input id=start value='start'><input id=f value='old name'><textarea id=t>old text</textarea>"
                  "<input id=off value='off' disabled>"
                  "<script>var heard = []; var fields = document.getElementsByTagName('*');"
                  "for (var i = 0; i < fields.length; ++i) fields[i].onfocus = function () { heard.push(this.id); };"
                  "</script>");
  struct Case {
    const char16_t* field;
    const char* typed;   // what the user types after select()
    const char* wanted;  // the focused field, its value, and the focus events heard
  } cases[] = {
      {u"f", "type:new", "f|new|f"},
      {u"t", "type:fresh", "t|fresh|t"},
      {u"off", "type:x", "start|startx|"},
  };
  for (const Case& c : cases) {
    Eval(doc.get(), u"document.getElementById('start').focus(); document.getElementById('start').value = 'start'");
    Eval(doc.get(), (u"heard = []; document.getElementById('" + std::u16string(c.field) + u"').select()").c_str());
    Press(doc.get(), c.typed);
    EXPECT_EQ(Eval(doc.get(), u"var e = document.activeElement; e.id + '|' + e.value + '|' + heard.join()"), c.wanted)
        << Utf16ToUtf8(c.field);
  }
}

TEST(FieldEditing, ThePointerPlacesTheCaretSelectsWordsAndDrags) {
  // The reference span measures the field's text in the same font, laid out by the page.
  auto doc = Load("<input id=f value='iiiiimmmmm two' style='font:13px Arial'><br>"
                  "<span id=ref style='font:13px Arial'>iiiii</span>"
                  "<script>var f = document.getElementById('f');</script>");
  layout::ElementBox field;
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("f"), &field));
  const int prefix = std::stoi(Eval(doc.get(), u"document.getElementById('ref').offsetWidth"));
  ASSERT_GT(prefix, 5);
  const int y = field.content.y + field.content.height / 2;
  auto click = [&](int x) {
    doc->PointerDown(x, y);
    doc->PointerUp(x, y);
  };
  // Just inside the first "m" is before it; a point left of the text is its start, right of it
  // its end.
  click(field.content.x + prefix + 1);
  EXPECT_EQ(Selection(doc.get()), "5,5");
  click(field.border.x + 1);
  EXPECT_EQ(Selection(doc.get()), "0,0");
  click(field.border.Right() - 2);
  EXPECT_EQ(Selection(doc.get()), "14,14");
  Press(doc.get(), "type:!");
  EXPECT_EQ(Eval(doc.get(), u"f.value"), "iiiiimmmmm two!");
  // A double click selects the word under the pointer.
  doc->PointerDown(field.content.x + prefix + 3, y);
  doc->PointerUp(field.content.x + prefix + 3, y);
  doc->PointerDown(field.content.x + prefix + 3, y);
  doc->PointerDoubleClick(field.content.x + prefix + 3, y);
  doc->PointerUp(field.content.x + prefix + 3, y);
  EXPECT_EQ(Selection(doc.get()), "0,10");
  // A drag from the field's start to past its end selects everything.
  doc->PointerDown(field.content.x, y);
  doc->PointerMove(field.content.x + prefix, y);
  EXPECT_EQ(Selection(doc.get()), "0,5");
  doc->PointerMove(field.border.Right() + 40, y);
  doc->PointerUp(field.border.Right() + 40, y);
  EXPECT_EQ(Selection(doc.get()), "0,15");
  Press(doc.get(), "type:z");
  EXPECT_EQ(Eval(doc.get(), u"f.value"), "z");
}

TEST(FieldEditing, APasswordFieldIsMeasuredByItsBullets) {
  // Two bullets laid out by the page measure where the caret goes after the second character
  // (the narrow letters themselves would put it near the end).
  auto doc = Load("<input id=f type=password value='iiiiii' style='font:13px Arial'><br>"
                  "<span id=ref style='font:13px Arial'>\xE2\x97\x8F\xE2\x97\x8F</span>"
                  "<script>var f = document.getElementById('f');</script>");
  layout::ElementBox field;
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("f"), &field));
  const int bullets = std::stoi(Eval(doc.get(), u"document.getElementById('ref').offsetWidth"));
  ASSERT_GT(bullets, 4);
  const int y = field.content.y + field.content.height / 2;
  doc->PointerDown(field.content.x + bullets + 1, y);
  doc->PointerUp(field.content.x + bullets + 1, y);
  EXPECT_EQ(Selection(doc.get()), "2,2");
  doc->PointerDown(field.content.x + bullets - 2, y);
  doc->PointerUp(field.content.x + bullets - 2, y);
  EXPECT_EQ(Selection(doc.get()), "2,2");
}

uint32_t Rgb(uint32_t pixel) { return pixel & 0xFFFFFF; }

TEST(FieldEditing, TheCaretAndTheSelectionArePaintedInTheField) {
  auto doc = Load("<input id=f value='selected text' style='color:#000000'><input id=e style='color:#ff0000'>"
                  "<script>var f = document.getElementById('f'), e = document.getElementById('e');</script>");
  const int width = 400, height = 300;
  std::vector<uint32_t> pixels(width * height);
  auto count = [&](const char* id, uint32_t rgb) {
    layout::ElementBox box;
    EXPECT_TRUE(doc->ElementBox(doc->GetElementById(id), &box));
    int n = 0;
    for (int y = box.padding.y; y < box.padding.Bottom(); ++y) {
      for (int x = box.padding.x; x < box.padding.Right(); ++x) n += Rgb(pixels[y * width + x]) == rgb ? 1 : 0;
    }
    return n;
  };
  doc->Render(pixels.data(), width, height, width * 4);
  EXPECT_EQ(count("f", 0x3399FF), 0);  // nothing has the focus
  Eval(doc.get(), u"f.focus(); f.select()");
  doc->Render(pixels.data(), width, height, width * 4);
  // The highlight covers most of the text's height along its width.
  EXPECT_GT(count("f", 0x3399FF), 13 * 40);
  Eval(doc.get(), u"f.setSelectionRange(3, 3)");
  doc->Render(pixels.data(), width, height, width * 4);
  EXPECT_EQ(count("f", 0x3399FF), 0);
  // The caret of an empty field: a line of the text's colour, where nothing else of that
  // colour is.
  doc->Render(pixels.data(), width, height, width * 4);
  EXPECT_EQ(count("e", 0xFF0000), 0);
  Eval(doc.get(), u"e.focus()");
  doc->Render(pixels.data(), width, height, width * 4);
  EXPECT_GE(count("e", 0xFF0000), 10);
  // Without the keyboard the window shows no caret.
  doc->WindowFocus(false);
  doc->Render(pixels.data(), width, height, width * 4);
  EXPECT_EQ(count("e", 0xFF0000), 0);
  doc->WindowFocus(true);
  doc->Render(pixels.data(), width, height, width * 4);
  EXPECT_GE(count("e", 0xFF0000), 10);
}

TEST(FieldEditing, TheCaretKeepsItsPlaceOfALongValueInView) {
  // "x", a long run of spaces, "y": only one of the two letters fits in the field at a time.
  auto doc = Load("<input id=f style='color:#ff0000;width:100px' value='x" + std::string(80, ' ') +
                  "y'><script>var f = document.getElementById('f');</script>");
  const int width = 400, height = 300;
  std::vector<uint32_t> pixels(width * height);
  layout::ElementBox box;
  ASSERT_TRUE(doc->ElementBox(doc->GetElementById("f"), &box));
  auto inked = [&](int left) {
    int n = 0;
    for (int y = box.padding.y; y < box.padding.Bottom(); ++y) {
      for (int x = left; x < left + 20; ++x) n += (pixels[y * width + x] & 0xFF0000) > 0x800000 && (pixels[y * width + x] & 0xFF) < 0x80 ? 1 : 0;
    }
    return n;
  };
  Eval(doc.get(), u"f.focus()");  // the caret at the end: "y" shows at the right
  doc->Render(pixels.data(), width, height, width * 4);
  EXPECT_EQ(inked(box.padding.x), 0);
  EXPECT_GT(inked(box.padding.Right() - 20), 3);
  Press(doc.get(), "Home");
  doc->Render(pixels.data(), width, height, width * 4);
  EXPECT_GT(inked(box.padding.x), 3);
  EXPECT_EQ(inked(box.padding.Right() - 20), 0);
}

}  // namespace
}  // namespace platform::html
