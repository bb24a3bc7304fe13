// The element tree and script elements: pages parse into elements that script reaches through
// `document`, scripts run in document order (inline and src), inline style with the -vyr-
// properties, events, and markup that libxml2 has to repair.
#include <gtest/gtest.h>

#include <thread>

#include "platform/html/document/dom.h"
#include "platform/html/document/element_object.h"
#include "tests/platform/html/document/page_eval.h"
#include "platform/variant.h"

namespace platform::html {
namespace {

std::string Global(Document* doc, const char16_t* name) {
  VARIANT v;
  VariantInit(&v);
  doc->Engine()->GetGlobal(name, &v);
  std::string text = VariantText(v);
  VariantClear(&v);
  return text;
}

TEST(Dom, ScriptsRunInDocumentOrderWithSrcFetchedInPlace) {
  auto doc = Document::Parse(
      "<html><head><title> Sample </title><script>var order = 'a';</script>"
      "<script src='lib/b.js'></script></head>"
      "<body><div id='x' class='c'>Hi <b>there</b></div><script>order += 'c:' + document.getElementById('x').innerText;</script>"
      "<script type='text/x-template'>order += 'never';</script></body></html>",
      "vyr:/pages/index.html");
  std::vector<std::string> fetched;
  doc->SetFetcher([&](const std::string& url, std::string* bytes) {
    fetched.push_back(url);
    *bytes = "order += 'b';";
    return true;
  });
  EXPECT_EQ(doc->RunScripts(), 0);
  EXPECT_EQ(Global(doc.get(), u"order"), "abc:Hi there");
  ASSERT_EQ(fetched.size(), 1u);
  EXPECT_EQ(fetched[0], "vyr:/pages/lib/b.js");
  EXPECT_EQ(doc->Title(), "Sample");
}

TEST(Dom, FailedScriptIsCountedAndLaterScriptsStillRun) {
  auto doc = Document::Parse("<script>throw new Error('boom');</script><script src='gone.js'></script>"
                             "<script>var after = 1;</script>", "vyr:/a.html");
  doc->SetFetcher([](const std::string&, std::string*) { return false; });
  EXPECT_EQ(doc->RunScripts(), 2);
  EXPECT_EQ(doc->ScriptErrors().size(), 2u);
  EXPECT_EQ(Global(doc.get(), u"after"), "1");
}

// Numbers that are no finite ones, and large ones, become the text script gives them.
TEST(Dom, NumbersPassedAsTextReadAsScriptWritesThem) {
  auto doc = Document::Parse("<body><div id='box'></div></body>", "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  VARIANT r;
  VariantInit(&r);
  const char16_t* code =
      u"var b = document.getElementById('box'), out = [];"
      u"var numbers = [NaN, Infinity, -Infinity, 1e300, -2.5, 42];"
      u"for (var i = 0; i < numbers.length; i++) { b.setAttribute('data-n', numbers[i]); out.push(b.getAttribute('data-n')); }"
      u"out.join('|');";
  ASSERT_EQ(doc->Engine()->ExecScript(code, u"", &r), S_OK) << doc->Engine()->LastError();
  EXPECT_EQ(VariantText(r), "NaN|Infinity|-Infinity|1e+300|-2.5|42");
  VariantClear(&r);
}

TEST(Dom, ElementMembersFromScript) {
  auto doc = Document::Parse(
      "<body><div id='box' style='width: 10px; -vyr-snap: left'></div><ul id='list'><li>1</li><li>2</li></ul></body>",
      "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  VARIANT r;
  VariantInit(&r);
  const char16_t* code =
      u"var b = document.getElementById('box');"
      u"var out = [b.tagName, b.style.width, b.style.vyrSnap, b.currentStyle.display, String(b.getAttribute('missing'))];"
      u"b.style.vyrSnap = 'top'; b.style.height = '5px';"
      u"var n = document.createElement('span'); n.innerText = 'a<b'; n.setAttribute('data-k', 'v'); b.appendChild(n);"
      u"out.push(b.innerHTML, document.getElementById('list').children.length, document.all.item('list').tagName,"
      u"  document.getElementsByTagName('li')[1].innerText, n.parentElement.id);"
      u"b.expando = 7; out.push(b.expando);"
      u"out.join('|');";
  ASSERT_EQ(doc->Engine()->ExecScript(code, u"", &r), S_OK) << doc->Engine()->LastError();
  EXPECT_EQ(VariantText(r), "DIV|10px|left|block|null|<span data-k=\"v\">a&lt;b</span>|2|UL|2|box|7");
  VariantClear(&r);
  DomNode* box = doc->GetElementById("box");
  EXPECT_EQ(*box->Attribute("style"), "width: 10px; -vyr-snap: top; height: 5px");
}

// The names a page's elements give its window and document, as pages of the mode use them:
// any element by its id (box1, window.box1), forms and pictures by their name on the window and
// the document, several of one name as a collection. A name the page's script already uses
// stays the page's; a name the page assigns becomes its own; names come and go with their
// elements from the next time script runs.
TEST(Dom, ElementsAreReachedByTheirNamesOnTheWindowAndTheDocument) {
  auto doc = Document::Parse(
      "<body><div id='box1'>a</div><form name='f1' id='fid'><input name='q' value='qq'></form>"
      "<img name='pic'><img name='two'><img id='two'><div id='mine'></div><div id='alert'></div>"
      "<script>var early = box1.id, mine = 5;</script></body>",
      "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  struct Case {
    const char16_t* code;
    const char* reads;
  } cases[] = {
      {u"early + ' ' + box1.innerHTML + ' ' + (window.box1 === document.getElementById('box1'))", "box1 a true"},
      {u"f1.q.value + ' ' + document.f1.q.value + ' ' + (document.fid === document.f1) + ' ' + fid.tagName",
       "qq qq true FORM"},
      {u"document.pic.tagName + ' ' + pic.tagName + ' ' + two.length + ' ' + document.two.length", "IMG IMG 2 2"},
      {u"typeof document.box1 + ' ' + typeof document.q + ' ' + typeof window.q", "undefined undefined undefined"},
      {u"mine + ' ' + typeof alert + ' ' + ('box1' in window)", "5 function true"},
      {u"box1 = 7; box1 + ' ' + document.getElementById('box1').id", "7 box1"},
      {u"document.body.removeChild(document.getElementById('fid'));"
       u"var d = document.createElement('div'); d.id = 'later'; document.body.appendChild(d); typeof fid",
       "undefined"},
      {u"typeof fid + ' ' + typeof f1 + ' ' + later.tagName + ' ' + typeof document.f1", "undefined undefined DIV undefined"},
  };
  for (const auto& c : cases) EXPECT_EQ(Eval(doc.get(), c.code), c.reads) << Utf16ToUtf8(c.code);
}

TEST(Dom, AttachEventFireEventAndReturnValue) {
  auto doc = Document::Parse(
      "<body><a id='l' href='next.html' onclick='clicks += \"i\"'>x</a><script>"
      "var clicks = '';"
      "var l = document.getElementById('l');"
      "function h() { clicks += 'h'; }"
      "l.attachEvent('onclick', h);"
      "l.attachEvent('onfocus', function () { event.returnValue = false; });"
      "</script></body>",
      "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  DomNode* l = doc->GetElementById("l");
  EXPECT_TRUE(doc->FireEvent(l, "onclick"));
  EXPECT_FALSE(doc->FireEvent(l, "focus"));
  EXPECT_EQ(Global(doc.get(), u"clicks"), "hi");
  VARIANT r;
  VariantInit(&r);
  doc->Engine()->ExecScript(u"l.detachEvent('onclick', h); l.fireEvent('onclick'); clicks", u"", &r);
  EXPECT_EQ(VariantText(r), "hii");
  VariantClear(&r);
}

// An attribute handler is the body of a function, as in a browser: "return false" cancels,
// the event is its argument and window.event, and a broken handler cancels nothing.
TEST(Dom, AttributeHandlersAreFunctionBodies) {
  auto doc = Document::Parse(
      "<body><a id='stop' onclick='seen.push(event.type); return false'>s</a>"
      "<a id='go' onclick='seen.push(window.event.type); return true'>g</a>"
      "<a id='broken' onclick='return ((('>b</a><script>var seen = [];</script></body>",
      "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  EXPECT_FALSE(doc->FireEvent(doc->GetElementById("stop"), "onclick"));
  EXPECT_TRUE(doc->FireEvent(doc->GetElementById("go"), "onclick"));
  EXPECT_TRUE(doc->FireEvent(doc->GetElementById("broken"), "onclick"));
  VARIANT r;
  VariantInit(&r);
  doc->Engine()->ExecScript(u"seen.join('|') + ' ' + window.event", u"", &r);
  EXPECT_EQ(VariantText(r), "click|click null");
  VariantClear(&r);
}

TEST(Dom, BrokenMarkupIsRepairedNotFatal) {
  const char* const kPages[] = {
      "", "<", "<<<>>>", "<div id='a'><p>unclosed <b>bold</div>", "<script>var x = '</scr",
      "\xff\xfe\x00<\x00", "<html><body><table><tr><td>cell</table><div id=z>after",
  };
  for (const char* page : kPages) {
    auto doc = Document::Parse(page, "vyr:/bad.html");
    doc->RunScripts();
  }
  auto doc = Document::Parse("<div id='a'><p>unclosed <b>bold</div><span id=z>after</span>", "vyr:/bad.html");
  ASSERT_NE(doc->GetElementById("z"), nullptr);
  EXPECT_EQ(Document::InnerText(doc->GetElementById("a")), "unclosed bold");
}

TEST(Dom, ObjectOutlivingItsDocumentIsRefused) {
  auto doc = Document::Parse("<div id='a'></div>", "vyr:/a.html");
  IDispatchEx* element = doc->ElementObject(doc->GetElementById("a"));
  doc.reset();
  DISPPARAMS none{nullptr, nullptr, 0, 0};
  VARIANT r;
  VariantInit(&r);
  EXPECT_EQ(element->InvokeEx(1, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), E_ACCESSDENIED);
  element->Release();
}

TEST(Dom, AnElementsScriptObjectLeadsBackToItsNodeAndNothingElseDoes) {
  auto doc = Document::Parse("<div id='a'><span id='b'></span></div>", "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  // The objects script holds: an element, the document, a style and a plain script object.
  VARIANT element, document, style, plain;
  for (VARIANT* v : {&element, &document, &style, &plain}) VariantInit(v);
  doc->Engine()->ExecScript(u"document.getElementById('b')", u"", &element);
  doc->Engine()->ExecScript(u"document", u"", &document);
  doc->Engine()->ExecScript(u"document.getElementById('a').style", u"", &style);
  doc->Engine()->ExecScript(u"({name: 'x'})", u"", &plain);
  ASSERT_EQ(element.vt, VT_DISPATCH);
  Document* found = nullptr;
  DomNode* node = nullptr;
  EXPECT_TRUE(ElementObjectNode(element.pdispVal, &found, &node));
  EXPECT_EQ(found, doc.get());
  EXPECT_EQ(node, doc->GetElementById("b"));
  for (VARIANT* other : {&document, &style, &plain}) {
    ASSERT_EQ(other->vt, VT_DISPATCH);
    EXPECT_FALSE(ElementObjectNode(other->pdispVal, &found, &node));
    EXPECT_EQ(found, nullptr);
    EXPECT_EQ(node, nullptr);
  }
  EXPECT_FALSE(ElementObjectNode(nullptr, &found, &node));
  // Once its document is gone the element leads nowhere.
  IDispatch* kept = element.pdispVal;
  kept->AddRef();
  for (VARIANT* v : {&element, &document, &style, &plain}) VariantClear(v);
  doc.reset();
  EXPECT_FALSE(ElementObjectNode(kept, &found, &node));
  kept->Release();
}

TEST(Dom, CombineUrlKeepsSchemeAndFolder) {
  auto doc = Document::Parse("", "vyr:/pages/index.html#top");
  EXPECT_EQ(doc->CombineUrl("a.js"), "vyr:/pages/a.js");
  EXPECT_EQ(doc->CombineUrl("/root.js"), "vyr:/root.js");
  EXPECT_EQ(doc->CombineUrl("#x"), "vyr:/pages/index.html#x");
  EXPECT_EQ(doc->CombineUrl("http://h/x.js"), "http://h/x.js");
  auto web = Document::Parse("", "http://host:81/d/p.html");
  EXPECT_EQ(web->CombineUrl("/s.js"), "http://host:81/s.js");
  // "//host/x" keeps the page's scheme and names another host (as Python's urljoin reads it).
  EXPECT_EQ(web->CombineUrl("//cdn.test:82/lib/x.js"), "http://cdn.test:82/lib/x.js");
  EXPECT_EQ(Document::Parse("", "https://a.test/p")->CombineUrl("//b.test/y"), "https://b.test/y");
}

// Dot segments go as RFC 3986 section 5.4 resolves them (its examples against
// "http://a/b/c/d;p?q"), and never climb above an address's root: the host, the container's
// drive or protocol root.
TEST(Dom, CombineUrlResolvesDotSegmentsBelowTheRoot) {
  auto rfc = Document::Parse("", "http://a/b/c/d;p?q");
  const std::pair<const char*, const char*> kRfcExamples[] = {
      {"g", "http://a/b/c/g"},           {"./g", "http://a/b/c/g"},      {"g/", "http://a/b/c/g/"},
      {"?y", "http://a/b/c/d;p?y"},      {"g?y", "http://a/b/c/g?y"},    {"#s", "http://a/b/c/d;p?q#s"},
      {".", "http://a/b/c/"},            {"./", "http://a/b/c/"},        {"..", "http://a/b/"},
      {"../", "http://a/b/"},            {"../g", "http://a/b/g"},       {"../..", "http://a/"},
      {"../../g", "http://a/g"},         {"../../../g", "http://a/g"},   {"../../../../g", "http://a/g"},
      {"/./g", "http://a/g"},            {"/../g", "http://a/g"},        {"g.", "http://a/b/c/g."},
      {"..g", "http://a/b/c/..g"},       {"./../g", "http://a/b/g"},     {"./g/.", "http://a/b/c/g/"},
      {"g/./h", "http://a/b/c/g/h"},     {"g/../h", "http://a/b/c/h"},   {"g;x=1/./y", "http://a/b/c/g;x=1/y"},
      {"//other/x", "http://other/x"},
  };
  for (const auto& [relative, absolute] : kRfcExamples) EXPECT_EQ(rfc->CombineUrl(relative), absolute) << relative;
  auto app = Document::Parse("", "vyr:C:\\app\\pages\\index.html");
  EXPECT_EQ(app->CombineUrl("../lib/x.js"), "vyr:C:\\app/lib/x.js");
  EXPECT_EQ(app->CombineUrl("../../../../x.js"), "vyr:C:/x.js");
  auto root = Document::Parse("", "vyr:loader:\\pages\\index.html");
  EXPECT_EQ(root->CombineUrl("../../../lib/x.js"), "vyr:loader:/lib/x.js");
  // A base element's address is the page's base.
  auto based = Document::Parse("<html><head><base href='../assets/'></head></html>", "http://h/a/b/page.html");
  EXPECT_EQ(based->CombineUrl("x.png"), "http://h/a/assets/x.png");
}

// Page objects answer only on their page's thread, and an element of a page that went is
// refused in script as well: the next page's script catches a script error, never the node.
TEST(Dom, PageObjectsAnswerTheirOwnThreadAndOnlyWhileTheirPageLives) {
  auto doc = Document::Parse("<div id='a' style='width:5px'></div>", "vyr:/a.html");
  ASSERT_EQ(doc->RunScripts(), 0);
  IDispatchEx* element = doc->ElementObject(doc->GetElementById("a"));
  BSTR name = SysAllocString(u"id");
  DISPID id = DISPID_UNKNOWN;
  HRESULT elsewhere = S_OK;
  std::thread([&] { elsewhere = element->GetDispID(name, 0, &id); }).join();
  EXPECT_EQ(elsewhere, E_ACCESSDENIED);
  ASSERT_EQ(element->GetDispID(name, 0, &id), S_OK);
  auto next = Document::Parse("", "vyr:/b.html");
  ASSERT_EQ(next->RunScripts(), 0);
  VARIANT kept;
  VariantInit(&kept);
  kept.vt = VT_DISPATCH;
  kept.pdispVal = element;  // the reference goes with the value
  doc.reset();
  next->Engine()->SetGlobal(u"kept", kept);
  VariantClear(&kept);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(next->Engine()->ExecScript(u"var seen = [];\n"
                                       u"try { seen.push(kept.id); } catch (e) { seen.push(e.message); }\n"
                                       u"try { kept.setAttribute('x', '1'); } catch (e) { seen.push(e.message); }\n"
                                       u"try { seen.push(kept.expando); } catch (e) { seen.push(e.message); }\n"
                                       u"seen.push(Object.prototype.toString.call(kept));\n"
                                       u"seen.join('|')",
                                       u"", &r),
            S_OK)
      << next->Engine()->LastError();
  EXPECT_EQ(VariantText(r), "Permission denied|Permission denied|Permission denied|[object HTMLDivElement]");
  VariantClear(&r);
  SysFreeString(name);
}

// Text crossing into script is converted by the platform's rules: an over-long form of a
// character never turns into that character, and every malformed byte is one U+FFFD.
TEST(Dom, TextConversionsRefuseMalformedUtf8) {
  const struct {
    std::string utf8;
    std::u16string wide;
  } kCases[] = {
      {"a\xC3\xA9z", u"a\u00E9z"},
      {"\xF0\x9F\x98\x80", u"\U0001F600"},
      {"\xC0\xBC", u"\uFFFD\uFFFD"},              // over-long '<'
      {"\xE0\x80\xA2", u"\uFFFD\uFFFD\uFFFD"},   // over-long '"'
      {"\xED\xA0\x80", u"\uFFFD\uFFFD\uFFFD"},   // an encoded surrogate
      {"x\xE2\x82", u"x\uFFFD\uFFFD"},             // cut short at the end
  };
  for (const auto& c : kCases) EXPECT_EQ(Utf8ToUtf16(c.utf8), c.wide) << c.utf8;
  EXPECT_EQ(Utf16ToUtf8(std::u16string{u'a', static_cast<char16_t>(0xD800), u'b'}), "a\xEF\xBF\xBD" "b");  // a lone surrogate
}

}  // namespace
}  // namespace platform::html

namespace platform::html {
namespace {

// A node of another document (a frame's page, say) cannot be put into this one: the page
// catches WRONG_DOCUMENT_ERR (4), the DOM Core code, and both trees stay as they were.
TEST(Dom, ANodeOfAnotherDocumentRaisesWrongDocument) {
  auto home = Document::Parse("<html><body><div id='here'></div></body></html>", "vyr:/pages/home.html");
  auto other = Document::Parse("<html><body><p id='there'>p</p></body></html>", "vyr:/pages/other.html");
  ASSERT_EQ(home->RunScripts(), 0);
  ASSERT_EQ(other->RunScripts(), 0);
  VARIANT foreign;
  VariantInit(&foreign);
  foreign.vt = VT_DISPATCH;
  foreign.pdispVal = other->ElementObject(other->GetElementById("there"));
  home->Engine()->SetGlobal(u"foreign", foreign);
  VariantClear(&foreign);
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(home->Engine()->ExecScript(
                u"var here = document.getElementById('here'), seen = [];\n"
                u"try { here.appendChild(foreign); seen.push('none'); } catch (e) { seen.push(e.code + ':' + e.name); }\n"
                u"try { here.insertBefore(foreign, null); seen.push('none'); } catch (e) { seen.push(e.code + ':' + e.name); }\n"
                u"seen.push(here.childNodes.length); seen = seen.join(',');",
                u"", &r),
            S_OK)
      << home->Engine()->LastError();
  VariantClear(&r);
  EXPECT_EQ(Global(home.get(), u"seen"), "4:WRONG_DOCUMENT_ERR,4:WRONG_DOCUMENT_ERR,0");
  EXPECT_EQ(other->GetElementById("there")->parent, other->GetElementsByTagName("body").front());
  home->Engine()->SetGlobal(u"foreign", VARIANT{});
}

}  // namespace
}  // namespace platform::html
