// Events through the tree as a page listens for them: capturing from the window down, the
// target, bubbling back up, with the old handlers beside the listeners.
#include <gtest/gtest.h>

#include "platform/html/document/dom.h"
#include "platform/variant.h"

namespace platform::html {
namespace {

std::string Eval(Document* doc, const char16_t* code) {
  VARIANT r;
  VariantInit(&r);
  doc->Engine()->ExecScript(code, u"", &r);
  std::string text = VariantText(r);
  VariantClear(&r);
  return text;
}

TEST(DomEvents, CaptureTargetAndBubbleInOrder) {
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
  EXPECT_TRUE(doc->FireEvent(doc->GetElementById("leaf"), "onclick"));
  EXPECT_EQ(Eval(doc.get(), u"seq.join(' ')"),
            "wc@win:1>leaf dc@doc:1>leaf oc@outer:1>leaf lb@leaf:2>leaf iattach:leaf oprop:true db@doc:3>leaf "
            "wb@win:3>leaf");
  // Focus does not bubble: the document hears it only while capturing.
  EXPECT_EQ(Eval(doc.get(), u"seq = []; document.addEventListener('focus', rec('df'), false);"
                            u"document.addEventListener('focus', rec('dfc'), true); ''"),
            "");
  doc->FireEvent(doc->GetElementById("leaf"), "onfocus");
  EXPECT_EQ(Eval(doc.get(), u"seq.join(' ')"), "dfc@doc:1>leaf");
}

TEST(DomEvents, StyleTheModeLacksIsNoMember) {
  auto doc = Document::Parse("<body><div id='b' style='display: block'></div><script>"
                             "var b = document.getElementById('b'); b.style.display = 'flex';"
                             "var out = b.style.display + ('flexBasis' in b.style) + ('width' in b.style);"
                             "</script></body>",
                             "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  EXPECT_EQ(Eval(doc.get(), u"out"), "blockfalsetrue");
}

}  // namespace
}  // namespace platform::html
