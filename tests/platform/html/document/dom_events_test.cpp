// Events through the tree as a page listens for them: capturing from the window down, the
// target, bubbling back up, with the old handlers beside the listeners.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document/dom.h"
#include "platform/html/layout/page_layout.h"
#include "platform/variant.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

// Listeners sit on different levels and in different styles, so one click shows both the order of
// the walk and how addEventListener, attachEvent and an onclick property mix.
TEST(DomEvents, CaptureTargetAndBubbleInOrder) {
  // A record reads tag@currentTarget:phase>target, with !this added if the listener's this is not
  // its currentTarget. The window and document are told apart by identity because they have no id
  // to print.
  auto doc = Document::Parse(
      "<body><div id='outer'><div id='inner'><span id='leaf'>x</span></div></div><script>"
      "var seq = [];"
      "function name(o) { return o === window ? 'win' : o === document ? 'doc' : o ? o.id : String(o); }"
      "function rec(tag) { return function (e) { seq.push(tag + '@' + name(e.currentTarget) + ':' + e.eventPhase +"
      "  '>' + name(e.target) + (this === e.currentTarget ? '' : '!this')); }; }"
      "var outer = document.getElementById('outer'), inner = document.getElementById('inner'),"
      "    leaf = document.getElementById('leaf');"
      "window.addEventListener('click', rec('wc'), true);"
      "window.addEventListener('click', rec('wb'), false);"
      "document.addEventListener('click', rec('dc'), true);"
      "document.addEventListener('click', rec('db'), false);"
      "outer.addEventListener('click', rec('oc'), true);"
      "outer.onclick = function () { seq.push('oprop:' + (this === outer)); };"
      "inner.attachEvent('onclick', function () { seq.push('iattach:' + window.event.srcElement.id); });"
      "leaf.addEventListener('click', rec('lb'), false);"
      "</script></body>",
      "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0) << (doc->ScriptErrors().empty() ? "" : doc->ScriptErrors().front());
  // True means that no handler cancelled the event.
  EXPECT_TRUE(doc->FireEvent(doc->GetElementById("leaf"), "onclick"));
  // Phase 1 runs window, document, outer; phase 2 is the leaf itself; phase 3 climbs back. The
  // attachEvent handler on inner runs before outer's onclick property because inner is nearer the
  // leaf, not because of its kind.
  EXPECT_EQ(Eval(doc.get(), u"seq.join(' ')"),
            "wc@win:1>leaf dc@doc:1>leaf oc@outer:1>leaf lb@leaf:2>leaf iattach:leaf oprop:true db@doc:3>leaf "
            "wb@win:3>leaf");
  // Focus does not bubble: the document hears it only while capturing.
  EXPECT_EQ(Eval(doc.get(), u"seq = []; document.addEventListener('focus', rec('df'), false);"
                            u"document.addEventListener('focus', rec('dfc'), true); ''"),
            "");
  // Two document listeners now wait for focus, and the one registered for bubbling must stay
  // silent.
  doc->FireEvent(doc->GetElementById("leaf"), "onfocus");
  EXPECT_EQ(Eval(doc.get(), u"seq.join(' ')"), "dfc@doc:1>leaf");
}

TEST(DomEvents, StyleTheModeLacksIsNoMember) {
  auto doc = Document::Parse("<body><div id='b' style='display: block'></div><script>"
                             "var b = document.getElementById('b'); b.style.display = 'flex';"
                             "var out = b.style.display + ('flexBasis' in b.style) + ('width' in b.style);"
                             "</script></body>",
                             "vyr:/a.html");
  // Assigning flex is ignored, so the earlier block survives. The in operator reports what the
  // mode supports, not what is set: width is true although the markup never gives one.
  ASSERT_EQ(doc->RunScripts(), 0);
  EXPECT_EQ(Eval(doc.get(), u"out"), "blockfalsetrue");
}

// Keys as the page window hands them over: the focused field hears each before the document,
// key down, key press, input and key up; leaving the changed field fires change before blur; a
// cancelled key down types nothing.
TEST(DomEvents, KeysReachFieldThenDocumentInOrder) {
  // The recorder prints keyCode, or the field's value when there is no code. An input entry of
  // f:input:a thus also proves that the character was already in the field when the event fired.
  auto doc = Document::Parse(
      "<body><input id='f' type='text'><input id='g' type='text'><script>"
      "var seq = [], f = document.getElementById('f');"
      "function rec(who) { return function (e) { seq.push(who + ':' + e.type + ':' + (e.keyCode || f.value)); }; }"
      "var kinds = ['keydown', 'keypress', 'keyup'];"
      "for (var i = 0; i < kinds.length; i++) {"
      "  f.addEventListener(kinds[i], rec('f'), false); document.addEventListener(kinds[i], rec('d'), false); }"
      "f.addEventListener('input', rec('f'), false);"
      "f.onchange = function () { seq.push('f:change:' + f.value); };"
      "f.onblur = function () { seq.push('f:blur'); };"
      "</script></body>",
      "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  EXPECT_EQ(Eval(doc.get(), u"f.focus(); document.activeElement.id"), "f");
  // The key is reported by its key code, 65, while the key press that follows carries the
  // character code, 97 for a small a.
  doc->KeyDown('A');
  doc->KeyChar(U'a');
  doc->KeyUp('A');
  // 0x09 is Tab, which moves the focus to the next field. The value went from empty to a since the
  // field gained focus, so change fires before blur.
  doc->KeyDown(0x09);
  EXPECT_EQ(Eval(doc.get(), u"seq.join(' ')"),
            "f:keydown:65 d:keydown:65 f:keypress:97 d:keypress:97 f:input:a f:keyup:65 d:keyup:65 "
            "f:keydown:9 d:keydown:9 f:change:a f:blur");
  // Back in the field, a key down the document cancels takes its character with it.
  Eval(doc.get(), u"seq = []; f.focus(); document.addEventListener('keydown', function (e) { e.preventDefault(); }, false); ''");
  // The cancelling listener was added after the recording one on the document, so this key down is
  // still recorded. Its cancellation must be remembered until KeyChar, which then yields no key
  // press, no input and no change to the value.
  doc->KeyDown('B');
  doc->KeyChar(U'b');
  EXPECT_EQ(Eval(doc.get(), u"f.value + '|' + seq.join(' ')"), "a|f:keydown:66 d:keydown:66");
}

// A host that keeps console messages as level|text|file|line in order of arrival and answers the
// dialogs as dismissed.
class ConsoleLines : public ScriptEngineHost {
 public:
  void Alert(const std::u16string&) override {}
  bool Confirm(const std::u16string&) override { return false; }
  bool Prompt(const std::u16string&, const std::u16string&, std::u16string*) override { return false; }
  void ConsoleMessage(const std::string& level, const std::string& text, const std::string& file, int line) override {
    lines.push_back(level + "|" + text + "|" + file + "|" + std::to_string(line));
  }
  std::vector<std::string> lines;
};

TEST(DomEvents, ConsoleLinesNameTheirScriptAndLine) {
  auto doc = Document::Parse("<body><script src='lib/app.js'></script>\n<script>\nlater();\n"
                             "console.error('inline', {}, null)</script></body>",
                             "vyr:/pages/index.html");
  ConsoleLines host;
  // The host must be set before the scripts run, or their messages would not reach it.
  doc->Engine()->SetHost(&host);
  // The format takes 3.7 as the integer 3, puts x in place of %s and appends the unused argument
  // after a space.
  doc->SetFetcher([](const std::string&, std::string* bytes) {
    *bytes = "// app\nconsole.log('%d of %s', 3.7, 'x', 'more');\nfunction later() {\n  console.warn(100 + '%');\n}\n";
    return true;
  });
  ASSERT_EQ(doc->RunScripts(), 0) << (doc->ScriptErrors().empty() ? "" : doc->ScriptErrors().front());
  std::vector<std::string> expected = {"log|3 of x more|vyr:/pages/lib/app.js|2", "warn|100%|vyr:/pages/lib/app.js|4",
                                       "error|inline [object Object] null|vyr:/pages/index.html|4"};
  EXPECT_EQ(host.lines, expected);
  // The document is declared before the host and so outlives it; clearing the pointer keeps the
  // engine from holding the address of a destroyed object.
  doc->Engine()->SetHost(nullptr);
}

}  // namespace
}  // namespace platform::html
