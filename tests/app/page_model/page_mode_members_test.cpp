// The members the mode's browser gives elements and the document beside the standard ones, and
// the standard tree walkers and node iterators, proved through the real container executable:
// each page rebuilds a small tree (fresh(markup) fills #box) and logs what each expression gives.
// The expected values are the mode's browser's documented behaviour and the DOM's traversal
// orders, worked out by hand for the trees written here.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tests/app/page_model/headless_page.h"
#include "tests/app/wiring/scratch.h"
#include "tests/support/process.h"

namespace {

using vyr::test::headless::Logged;
using vyr::test::headless::Outcome;
using vyr::test::headless::RunHeadless;

using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

// The helpers every page has: fresh(markup) puts the markup into #box and gives #box; $(id).
constexpr char kHelpers[] = R"js(
function $(id) { return document.getElementById(id); }
function fresh(markup) { var box = $('box'); box.innerHTML = markup; return box; }
)js";

// The start of the page is fixed: html, head and title come first, then what the caller adds to
// the head, then the body with #box as its first element. With an empty head argument that gives
// document.all the places 0 to 4 for html, head, title, body and #box, which
// ElementIdentityAndFacts checks by number. The function ready() named in onload is not among the
// helpers, so the script passed in has to define it.
std::string Page(const std::string& head, const std::string& markup, const std::string& script) {
  // The order inside the body matters: #box stands before the caller's markup, so that markup
  // cannot shift its place, and the script comes last, so the elements it looks up are already
  // parsed. DocumentMembers searches the finished text for the body tag exactly as it is spelled
  // here, so a change to the tag must be made there too.
  return "<html><head><title>Mode Members</title>" + head + "</head>\n<body onload=\"ready()\">\n<div id=\"box\"></div>" +
         markup + "\n<script>\n" + kHelpers + script + "\n</script></body></html>\n";
}

// The three pointers own nothing. Most probes point at string literals, but the traversal test
// points into an array of built strings, which has to outlive the call that reads them.
struct Probe {
  const char* what;
  // Probes run in array order in one page and share its document, so what one leaves behind
  // (attributes, counters, added elements) is seen by those after it. A body without a return is
  // one that is expected to throw.
  const char* expression;  // run as a function body: `return` gives what it reads
  // The whole text has to match. Lists are mostly joined with commas, and join() writes null and
  // undefined as nothing, so a null in the middle shows as two commas in a row, as in "p1,p2,,p2".
  // An error reads as "threw: " and its message; for a DOM exception that message ends with the
  // exception's code in brackets.
  const char* reads;
};

// Runs the probes one after another in one page, each its own function; what each gives (as
// text, or "threw: <message>") is logged under CASE<n>. Returns the run's log.
template <size_t N>
std::string ExpectProbes(const Probe (&probes)[N], const std::string& markup = std::string(),
                         const std::string& head = std::string()) {
  // A call has its own directory and its own run, so nothing carries over from one test's page to
  // another's. The directory has to stay until the run is over, which is why it is a local of the
  // whole function.
  Scratch dir;
  // The definition and the page share the base name Loader and lie side by side in the directory,
  // which is the one thing RunHeadless is told. Lines of the definition end in CR LF and its
  // fields are indented by a tab.
  WriteFile(dir.Path() + "/Loader.def", "application\r\n\tname: Mode Members\r\n\tversion: 1.0.0.1\r\n\tid: 0x55\r\n");
  // The probes' count N is taken from the array's type, so a probe added to an array is run and
  // checked without a number to keep in step. The page has to be written before the run below
  // starts.
  WriteFile(dir.Path() + "/Loader.html", Page(head, markup, vyr::test::headless::ProbeScript(probes, true)));
  Outcome run = RunHeadless(dir);
  // The same array that made the script is used to check the log, so case numbers and expected
  // texts stay matched by position.
  vyr::test::headless::ExpectProbesRead(run, probes);
  // The log is handed back for checks beyond the probes' own; the tests here that call this
  // function leave it unused.
  return run.log;
}

// An element's identity and facts: uniqueID ("ms__id" and a count of the document's, kept by the
// element, a new one at each read of the document's), canHaveChildren (false for the elements
// that hold nothing), sourceIndex (its place in document.all), and the constant members.
TEST(PageModeMembers, ElementIdentityAndFacts) {
  // The order of these probes is part of the test. The membership probes use "in", which reads no
  // value and so takes no id. Then a and b take 1 and 2, a repeats 1, two reads of the document
  // take 3 and 4, and the new element takes 5. A probe that asks for a uniqueID put in earlier
  // would shift these numbers. The list probes filter for the names that fail, so the expected
  // text is empty and a failure names the culprits. The hideFocus probes also build on one
  // another: read without the attribute, written true, then written false.
  const Probe probes[] = {
      {"the members are there", "return ['uniqueID','insertAdjacentElement','outerText','removeNode','replaceNode',"
       "'swapNode','applyElement','mergeAttributes','clearAttributes','canHaveChildren','sourceIndex','document',"
       "'readyState','scopeName','tagUrn','hideFocus','runtimeStyle','getAdjacentText','replaceAdjacentText']"
       ".filter(function (n) { return !(n in document.body); }).join()",
       ""},
      {"the document's members are there", "return ['uniqueID','createAttribute','dir','fgColor','bgColor',"
       "'linkColor','alinkColor','vlinkColor','lastModified','frames','getSelection','createTreeWalker',"
       "'createNodeIterator','defaultCharset','URLUnencoded','fileSize','embeds','plugins','applets',"
       "'onreadystatechange','createEventObject'].filter(function (n) { return !(n in document); }).join()",
       ""},
      {"ids count from 1 in the order they are asked for, an element keeps its own",
       "var a = $('a'), b = $('b'); return [a.uniqueID, b.uniqueID, a.uniqueID].join()", "ms__id1,ms__id2,ms__id1"},
      {"each read of the document's hands out the next", "return [document.uniqueID, document.uniqueID].join()",
       "ms__id3,ms__id4"},
      {"a new element takes the next when first asked", "var e = document.createElement('i'); return e.uniqueID",
       "ms__id5"},
      {"uniqueID cannot be written", "var a = $('a'); a.uniqueID = 'x'; return a.uniqueID", "ms__id1"},
      {"elements that hold nothing",
       "return ['br','img','input','hr','meta','link','area','base','col','embed','param','basefont','isindex','wbr']"
       ".filter(function (t) { return document.createElement(t).canHaveChildren; }).join()",
       ""},
      {"elements that hold", "return ['div','p','span','table','select','script','textarea','b']"
       ".filter(function (t) { return !document.createElement(t).canHaveChildren; }).join()",
       ""},
      {"sourceIndex: html, head, title are the first three",
       "return [document.documentElement.sourceIndex, document.getElementsByTagName('head')[0].sourceIndex, "
       "document.getElementsByTagName('title')[0].sourceIndex].join()",
       "0,1,2"},
      {"sourceIndex: body after them, #box after the body", "return [document.body.sourceIndex, $('box').sourceIndex].join()",
       "3,4"},
      {"sourceIndex names the element in document.all", "var b = $('b'); return document.all[b.sourceIndex] === b",
       "true"},
      {"an element out of the tree has none", "return document.createElement('p').sourceIndex", "-1"},
      {"its document", "return $('a').document === document", "true"},
      {"parsed elements are complete", "return $('a').readyState", "complete"},
      {"in the HTML scope, of no namespace", "return $('a').scopeName + ',[' + $('a').tagUrn + ']'", "HTML,[]"},
      {"hideFocus: false without the attribute", "return $('a').hideFocus", "false"},
      {"hideFocus: the markup's attribute", "return $('h').hideFocus", "true"},
      {"hideFocus written true is the attribute", "var a = $('a'); a.hideFocus = true; return a.hideFocus + ',' + "
       "a.hasAttribute('hidefocus')",
       "true,true"},
      {"hideFocus written false takes it away", "var a = $('a'); a.hideFocus = false; return a.hideFocus + ',' + "
       "a.hasAttribute('hidefocus')",
       "false,false"},
  };
  // No head argument is given, since another element in the head would move the body from place 3
  // and #box from 4. The link has hidefocus in its markup while the paragraphs have none, which
  // gives hideFocus both of its starting values.
  ExpectProbes(probes, "<p id=\"a\">a</p><p id=\"b\">b</p><a id=\"h\" href=\"#\" hidefocus=\"true\">h</a>");
}

// Putting elements and text next to an element, and an element's outer markup and text written:
// the four positions (any case), the element given back, and the element taking its new
// content's place.
TEST(PageModeMembers, AdjacentContentAndOuterWrites) {
  // Probes that need a tree build it anew with fresh(), so they do not depend on what the one
  // before did to #box. The markup is written with bare ids (id=t) and innerHTML gives them back
  // quoted, hence the difference between input and expected text. In the move case
  // "<b>t</b>x<u></u>" becomes b, u, x: the u is taken out of its old place, not copied.
  const Probe probes[] = {
      {"beforeBegin", "fresh('<b id=t>t</b>'); var e = document.createElement('i'); "
       "return ($('t').insertAdjacentElement('beforeBegin', e) === e) + ' ' + $('box').innerHTML",
       "true <i></i><b id=\"t\">t</b>"},
      {"AFTERBEGIN in capitals", "fresh('<b id=t>t</b>'); $('t').insertAdjacentElement('AFTERBEGIN', "
       "document.createElement('i')); return $('box').innerHTML",
       "<b id=\"t\"><i></i>t</b>"},
      {"beforeEnd", "fresh('<b id=t>t</b>'); $('t').insertAdjacentElement('beforeEnd', document.createElement('i')); "
       "return $('box').innerHTML",
       "<b id=\"t\">t<i></i></b>"},
      {"afterEnd, moving an element from elsewhere", "fresh('<b id=t>t</b>x<u id=u></u>'); "
       "$('t').insertAdjacentElement('afterEnd', $('u')); return $('box').innerHTML",
       "<b id=\"t\">t</b><u id=\"u\"></u>x"},
      {"a position it does not know", "fresh('<b id=t></b>'); $('t').insertAdjacentElement('inside', "
       "document.createElement('i'))",
       "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"null for the element", "fresh('<b id=t></b>'); $('t').insertAdjacentElement('beforeEnd', null)",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"text for the element", "fresh('<b id=t></b>'); $('t').insertAdjacentElement('beforeEnd', 'text')",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"its own ancestor", "fresh('<b id=t></b>'); $('t').insertAdjacentElement('afterBegin', $('box'))",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"itself inside itself", "fresh('<b id=t></b>'); $('t').insertAdjacentElement('afterBegin', $('t'))",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"beside an element out of the tree", "document.createElement('p').insertAdjacentElement('afterEnd', "
       "document.createElement('i'))",
       "threw: DOM Exception: NO_MODIFICATION_ALLOWED_ERR (7)"},
      {"outerHTML written: the markup takes the element's place", "fresh('a<b id=t>t</b>c'); "
       "$('t').outerHTML = '<i>1</i><u>2</u>'; return $('box').innerHTML + ',' + ($('t') === null)",
       "a<i>1</i><u>2</u>c,true"},
      {"outerHTML written empty takes the element away", "fresh('a<b id=t>t</b>c'); $('t').outerHTML = ''; "
       "return $('box').innerHTML",
       "ac"},
      {"outerHTML of the root element cannot be written", "document.documentElement.outerHTML = '<p></p>'",
       "threw: DOM Exception: NO_MODIFICATION_ALLOWED_ERR (7)"},
      {"outerText reads the text", "fresh('<b id=t>x<i>y</i></b>'); return $('t').outerText", "xy"},
      {"outerText written: text in the element's place", "fresh('a<b id=t>t</b>c'); $('t').outerText = '<x>'; "
       "var box = $('box'); return box.innerHTML + ',' + box.childNodes.length",
       "a&lt;x&gt;c,3"},
      {"getAdjacentText at the four places", "fresh('1<b id=t>2<i></i>3</b>4'); var t = $('t'); "
       "return ['beforeBegin','afterBegin','beforeEnd','afterEnd'].map(function (w) { "
       "return t.getAdjacentText(w); }).join()",
       "1,2,3,4"},
      {"getAdjacentText where an element is", "fresh('<u></u><b id=t><i></i></b>'); var t = $('t'); "
       "return '[' + t.getAdjacentText('beforeBegin') + t.getAdjacentText('afterBegin') + ']'",
       "[]"},
      {"replaceAdjacentText gives the old text back", "fresh('1<b id=t>2</b>4'); var t = $('t'); "
       "var old = t.replaceAdjacentText('afterBegin', 'two'); return old + ',' + $('box').innerHTML",
       "2,1<b id=\"t\">two</b>4"},
      {"replaceAdjacentText where there is none puts text there", "fresh('<b id=t><i></i></b>'); "
       "$('t').replaceAdjacentText('beforeEnd', 'z'); $('t').replaceAdjacentText('afterEnd', 'w'); "
       "return $('box').innerHTML",
       "<b id=\"t\"><i></i>z</b>w"},
      {"getAdjacentText at no position", "fresh('<b id=t></b>'); $('t').getAdjacentText('nowhere')",
       "threw: DOM Exception: SYNTAX_ERR (12)"},
  };
  // The page needs no markup of its own: the probes work in #box or on elements they create.
  // Refusing to replace the root element also matters to the probes after that one, because they
  // still need #box in the document. Text written through outerText stays a node of its own: "a",
  // "<x>" and "c" are three children of #box, not one joined text.
  ExpectProbes(probes);
}

// removeNode, replaceNode, swapNode and applyElement: where the nodes end up, what comes back,
// and the arguments refused.
TEST(PageModeMembers, MovingSwappingAndWrappingElements) {
  // The refused cases fall into groups. An ancestor or a descendant as the argument would make a
  // node its own ancestor, and null, a number or a text node is no element; both give
  // HIERARCHY_REQUEST_ERR. An unknown position word gives SYNTAX_ERR, and a node of another
  // document gives WRONG_DOCUMENT_ERR. For the moves the probes check the return value as well as
  // the tree: removeNode, replaceNode and swapNode give back the element they were called on,
  // applyElement gives back the wrapper.
  const Probe probes[] = {
      {"removeNode() leaves the children in its place", "fresh('a<b id=t>1<i>2</i></b>c'); var t = $('t'); "
       "var r = t.removeNode(); return (r === t) + ',' + $('box').innerHTML + ',' + t.childNodes.length",
       "true,a1<i>2</i>c,0"},
      {"removeNode(true) takes them along", "fresh('a<b id=t>1<i>2</i></b>c'); var t = $('t'); t.removeNode(true); "
       "return $('box').innerHTML + ',' + t.innerHTML",
       "ac,1<i>2</i>"},
      {"removeNode of an element out of the tree", "var e = document.createElement('p'); return e.removeNode() === e",
       "true"},
      {"replaceNode: the new one in its place, the old one given back", "fresh('a<b id=t>t</b>c'); var t = $('t'); "
       "var n = document.createElement('i'); var r = t.replaceNode(n); "
       "return (r === t) + ',' + $('box').innerHTML + ',' + (t.parentNode === null)",
       "true,a<i></i>c,true"},
      {"replaceNode with an element from elsewhere in the tree", "fresh('<b id=t></b><p id=p><u id=u></u></p>'); "
       "$('t').replaceNode($('u')); return $('box').innerHTML",
       "<u id=\"u\"></u><p id=\"p\"></p>"},
      {"replaceNode with its own ancestor", "fresh('<p id=p><b id=t></b></p>'); $('t').replaceNode($('p'))",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"replaceNode with null", "fresh('<b id=t></b>'); $('t').replaceNode(null)",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"replaceNode with a number", "fresh('<b id=t></b>'); $('t').replaceNode(5)",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"swapNode of two siblings", "fresh('<b id=x></b>-<i id=y></i>'); var r = $('x').swapNode($('y')); "
       "return (r === $('x')) + ',' + $('box').innerHTML",
       "true,<i id=\"y\"></i>-<b id=\"x\"></b>"},
      {"swapNode across parents", "fresh('<p><b id=x></b></p><div><i id=y></i></div>'); $('y').swapNode($('x')); "
       "return $('box').innerHTML",
       "<p><i id=\"y\"></i></p><div><b id=\"x\"></b></div>"},
      {"swapNode with an element out of the tree", "fresh('<b id=x></b>'); var e = document.createElement('i'); "
       "var x = $('x'); x.swapNode(e); return $('box').innerHTML + ',' + (x.parentNode === null)",
       "<i></i>,true"},
      {"swapNode with its own ancestor", "fresh('<p id=p><b id=x></b></p>'); $('x').swapNode($('p'))",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"swapNode with its own child", "fresh('<p id=p><b id=x></b></p>'); $('p').swapNode($('x'))",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"swapNode with itself changes nothing", "fresh('<b id=x></b>'); $('x').swapNode($('x')); "
       "return $('box').innerHTML",
       "<b id=\"x\"></b>"},
      {"swapNode with null", "fresh('<b id=x></b>'); $('x').swapNode(null)",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"applyElement wraps it by default", "fresh('a<b id=t>t</b>c'); var w = document.createElement('u'); "
       "var r = $('t').applyElement(w); return (r === w) + ',' + $('box').innerHTML",
       "true,a<u><b id=\"t\">t</b></u>c"},
      {"applyElement 'inside' comes between it and its children", "fresh('<b id=t>1<i>2</i></b>'); "
       "$('t').applyElement(document.createElement('u'), 'inside'); return $('box').innerHTML",
       "<b id=\"t\"><u>1<i>2</i></u></b>"},
      {"applyElement 'Outside' in any case", "fresh('<b id=t></b>'); "
       "$('t').applyElement(document.createElement('u'), 'Outside'); return $('box').innerHTML",
       "<u><b id=\"t\"></b></u>"},
      {"applyElement with its own ancestor", "fresh('<p id=p><b id=t></b></p>'); $('t').applyElement($('p'))",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"applyElement with its own child", "fresh('<p id=p><b id=t></b></p>'); $('p').applyElement($('t'), 'inside')",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"applyElement with text", "fresh('<b id=t></b>'); $('t').applyElement(document.createTextNode('x'))",
       "threw: DOM Exception: HIERARCHY_REQUEST_ERR (3)"},
      {"applyElement at no position", "fresh('<b id=t></b>'); $('t').applyElement(document.createElement('u'), 'over')",
       "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"a node of a frame's page is of another document", "fresh('<b id=t></b>'); "
       "$('t').replaceNode(frames[0].document.createElement('i'))",
       "threw: DOM Exception: WRONG_DOCUMENT_ERR (4)"},
  };
  // The frame is there for the last probe, which needs an element created by another document. It
  // stands after #box, not in it, so the many fresh() calls before that probe do not take it away
  // and frames[0] is still there.
  ExpectProbes(probes, "<iframe src=\"about:blank\"></iframe>");
}

// mergeAttributes copies the other element's attributes, keeping the element's own id and name
// unless told not to; clearAttributes takes away all but the id, the name and the style.
TEST(PageModeMembers, AttributesMergedAndCleared) {
  // In the first merge d has class k and the source has m: the class is overwritten, the title is
  // added, and id and name stay d and dn. With false as second argument the id becomes s as well,
  // so the result is read through the variable d, since a lookup of 'd' would no longer find the
  // element. The names left after clearing are sorted before they are compared, so the test does
  // not depend on the order in which attributes are kept.
  const Probe probes[] = {
      {"merged, the identity kept", "fresh('<p id=d name=dn class=k></p><b id=s name=sn title=t class=m></b>'); "
       "var d = $('d'); d.mergeAttributes($('s')); "
       "return [d.id, d.getAttribute('name'), d.title, d.className].join()",
       "d,dn,t,m"},
      {"merged with preserveIdentity false", "fresh('<p id=d name=dn></p><b id=s name=sn title=t></b>'); "
       "var d = $('d'); d.mergeAttributes($('s'), false); return [d.id, d.getAttribute('name'), d.title].join()",
       "s,sn,t"},
      {"the source keeps its own", "fresh('<p id=d></p><b id=s title=t></b>'); $('d').mergeAttributes($('s')); "
       "return $('s').title",
       "t"},
      {"merged from null", "fresh('<p id=d></p>'); $('d').mergeAttributes(null)",
       "threw: DOM Exception: TYPE_MISMATCH_ERR (17)"},
      {"merged from a plain object", "fresh('<p id=d></p>'); $('d').mergeAttributes({title: 'x'})",
       "threw: DOM Exception: TYPE_MISMATCH_ERR (17)"},
      {"merged from text", "fresh('<p id=d></p>'); $('d').mergeAttributes(document.createTextNode('x'))",
       "threw: DOM Exception: TYPE_MISMATCH_ERR (17)"},
      {"cleared", "fresh('<p id=d name=n class=k title=t style=\"color: red\" align=left></p>'); var d = $('d'); "
       "d.clearAttributes(); var out = []; for (var i = 0; i < d.attributes.length; i++) "
       "out.push(d.attributes[i].name); return out.sort().join()",
       "id,name,style"},
  };
  ExpectProbes(probes);
}

// Tree walkers and node iterators over one tree, each order worked out by hand from the DOM's
// traversal steps:
//   #r: DIV
//     P#p1: "a", B#b1: "b"
//     <!--c-->
//     P#p2: I#i1: "i"
TEST(PageModeMembers, TreeWalkersAndNodeIterators) {
  // The markup is put between single quotes in a script, so it must not contain one. There is also
  // no white space between the tags, because it would become text nodes and change the text walk
  // and the counts. Below the root there are eight nodes: p1, "a", b1, "b", the comment, p2, i1
  // and "i", which is the 8 expected of a walk with whatToShow -1.
  const char* tree = "<div id=r><p id=p1>a<b id=b1>b</b></p><!--c--><p id=p2><i id=i1>i</i></p></div>";
  // The steps that begin with this build the tree again, so a filter that removes nodes does no
  // harm to the steps after it. It leaves the root element in the variable r.
  const std::string start = std::string("fresh('") + tree + "'); var r = $('r'); ";
  // This piece expects a walker in the variable w and collects its nodes in out until nextNode()
  // gives null. Text nodes and comments have no id, so their value is logged instead: p1 for an
  // element, but "a" for a text. The walker's root is not among the results, because nextNode()
  // moves on from it first.
  const std::string walk = "var out = []; var n; while ((n = w.nextNode())) out.push(n.id || n.nodeValue); ";
  // Position in this array is what ties a step to its expected text below. In the child and
  // sibling step the walker goes to p1, then over the comment to p2, where the next sibling is
  // null and the current node stays p2. Put back at r, its last child is p2, the previous sibling
  // p1, and the first child b1, over the text "a". In the removing filter p1 is cut out and
  // accepted, then b1 is cut out of p1. From there the walker has no parent to climb to, so it
  // ends without reaching p2, and r keeps two children, the comment and p2.
  const std::string steps[] = {
      start + "var w = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, null, false); " + walk +
          "return out.join()",
      start + "var w = document.createTreeWalker(r, NodeFilter.SHOW_TEXT | NodeFilter.SHOW_COMMENT, null, false); " +
          walk + "return out.join()",
      start + "var w = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, function (n) { "
              "return n.nodeName == 'P' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT; }, false); " +
          walk + "return '[' + out.join() + ']'",
      start + "var w = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, function (n) { "
              "return n.nodeName == 'P' ? NodeFilter.FILTER_SKIP : NodeFilter.FILTER_ACCEPT; }, false); " +
          walk + "return out.join()",
      start + "var w = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, null, false); w.currentNode = $('i1'); "
              "var out = []; var n; while ((n = w.previousNode())) out.push(n.id); return out.join()",
      start + "var w = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, null, false); w.currentNode = $('i1'); "
              "var out = []; var n; while ((n = w.parentNode())) out.push(n.id); return out.join() + ',' + "
              "w.currentNode.id",
      start + "var w = document.createTreeWalker(r, NodeFilter.SHOW_ELEMENT, null, false); "
              "return [w.firstChild().id, w.nextSibling().id, w.nextSibling(), w.currentNode.id, "
              "(w.currentNode = r, w.lastChild().id), w.previousSibling().id, w.firstChild().id].join()",
      start + "var it = document.createNodeIterator(r, NodeFilter.SHOW_ELEMENT, null, false); var out = []; "
              "var n; while ((n = it.nextNode())) out.push(n.id); out.push('/'); "
              "for (var k = 0; k < 3; k++) out.push(it.previousNode().id); return out.join()",
      start + "var it = document.createNodeIterator(r, NodeFilter.SHOW_ELEMENT, function (n) { "
              "return n.nodeName == 'P' ? NodeFilter.FILTER_REJECT : NodeFilter.FILTER_ACCEPT; }, false); "
              "var out = []; var n; while ((n = it.nextNode())) out.push(n.id); return out.join()",
      start + "var w = document.createTreeWalker(r, NodeFilter.SHOW_ALL, { acceptNode: function (n) { "
              "return n.id == 'b1' ? 1 : 3; } }, false); " + walk + "return out.join()",
      start + "var w = document.createTreeWalker(r, -1, null, false); " + walk + "return out.length + ',' + "
              "w.whatToShow + ',' + w.root.id + ',' + w.filter + ',' + w.expandEntityReferences",
      "return [NodeFilter.FILTER_ACCEPT, NodeFilter.FILTER_REJECT, NodeFilter.FILTER_SKIP, NodeFilter.SHOW_ALL, "
      "NodeFilter.SHOW_ELEMENT, NodeFilter.SHOW_TEXT, NodeFilter.SHOW_COMMENT, NodeFilter.SHOW_DOCUMENT].join()",
      start + "var w = document.createTreeWalker(r, 1, function () { throw new Error('boom'); }, false); "
              "w.nextNode()",
      start + "var w = document.createTreeWalker(r, 1, function () { return w.nextNode(); }, false); w.nextNode()",
      start + "var w = document.createTreeWalker(r, 1, function (n) { n.parentNode.removeChild(n); return 1; }, "
              "false); var out = []; var n; while ((n = w.nextNode())) out.push(n.id); return out.join() + ',' + "
              "r.childNodes.length",
      "document.createTreeWalker(null, 1, null, false)",
      "document.createNodeIterator({}, 1, null, false)",
      start + "var w = document.createTreeWalker(r, 1, null, false); w.currentNode = null",
      "var w = document.createTreeWalker(document, 1, null, false); return w.nextNode().nodeName",
  };
  // The pointers from c_str() stay valid because steps is a constant local array that lives until
  // the test ends. A step put in the middle of it shifts the indexes used here. The two kinds of
  // traversal differ in two expected texts. A rejected P hides its children from a walker but not
  // from an iterator, giving "[]" against "r,b1,i1". An iterator also returns its root first, and
  // after reaching the end its first step back gives i1 again, since it stands behind that node
  // and not on it.
  const Probe probes[] = {
      {"elements in document order", steps[0].c_str(), "p1,b1,p2,i1"},
      {"text and comments", steps[1].c_str(), "a,b,c,i"},
      {"a rejected node's children are passed over too", steps[2].c_str(), "[]"},
      {"a skipped node's children are not", steps[3].c_str(), "b1,i1"},
      {"previousNode from the last one ends at the root", steps[4].c_str(), "p2,b1,p1,r"},
      {"parentNode up to the root and no further", steps[5].c_str(), "p2,r,r"},
      {"children and siblings, over the comment", steps[6].c_str(), "p1,p2,,p2,p2,p1,b1"},
      {"an iterator starts with its root and goes back from its last", steps[7].c_str(), "r,p1,b1,p2,i1,/,i1,p2,b1"},
      {"an iterator takes rejection as a skip", steps[8].c_str(), "r,b1,i1"},
      {"a filter object's acceptNode", steps[9].c_str(), "b1"},
      {"whatToShow -1 is every node, read as the unsigned mask", steps[10].c_str(), "8,4294967295,r,null,false"},
      {"the filter's constants", steps[11].c_str(), "1,2,3,4294967295,1,4,128,256"},
      {"a filter's error reaches the caller", steps[12].c_str(), "threw: boom"},
      {"a filter that walks its own walker", steps[13].c_str(), "threw: DOM Exception: INVALID_STATE_ERR (11)"},
      {"a filter that takes the nodes out as they come", steps[14].c_str(), "p1,b1,2"},
      {"a root of null", steps[15].c_str(), "threw: DOM Exception: NOT_SUPPORTED_ERR (9)"},
      {"a root that is no node", steps[16].c_str(), "threw: DOM Exception: NOT_SUPPORTED_ERR (9)"},
      {"a current node of null", steps[17].c_str(), "threw: DOM Exception: NOT_SUPPORTED_ERR (9)"},
      {"the document as the root", steps[18].c_str(), "HTML"},
  };
  ExpectProbes(probes);
}

// The document's own: its colours (the body's attributes), its direction (the root element's),
// its charset, address, size and date, the frames and selection of its window, its lists of
// embedded objects, attribute nodes, and event objects it makes for fireEvent.
TEST(PageModeMembers, DocumentMembers) {
  // Several probes depend on their place. The colours are read before they are written, and dir is
  // read empty before it is set. The embeds are counted as 2 before the live-list probe appends a
  // third and reads 3. The probe of the heard states comes last. The slice lengths fit the texts:
  // "Page.html?q=a b" has 15 characters, and 17 with the space escaped as %20. In the start-tag
  // probe the text "inside" is dropped, so the new paragraph has no children. Checking the second
  // radio button unchecks the first, which shows that the two share a group.
  const Probe probes[] = {
      {"colours are the body's attributes", "return [document.fgColor, document.bgColor, document.linkColor, "
       "document.alinkColor, document.vlinkColor].join()",
       "#111111,#222222,#333333,#444444,#555555"},
      {"colours written are the body's", "document.bgColor = '#abcdef'; document.fgColor = 'red'; "
       "return document.body.getAttribute('bgcolor') + ',' + document.body.getAttribute('text')",
       "#abcdef,red"},
      {"dir is the root element's", "var before = document.dir; document.dir = 'rtl'; "
       "return '[' + before + '],' + document.documentElement.getAttribute('dir')",
       "[],rtl"},
      {"the default charset", "return document.defaultCharset", "windows-1252"},
      {"the address, unescaped", "return document.URLUnencoded.slice(-15) + ',' + document.URL.slice(-17)",
       "Page.html?q=a b,Page.html?q=a%20b"},
      {"the date's form", "return /^\\d\\d\\/\\d\\d\\/\\d{4} \\d\\d:\\d\\d:\\d\\d$/.test(document.lastModified)",
       "true"},
      {"frames is the window's", "return document.frames === window.frames && document.frames.length", "1"},
      {"getSelection is the window's", "return document.getSelection() === window.getSelection()", "true"},
      {"embeds and plugins", "return document.embeds.length + ',' + document.plugins.length + ',' + "
       "document.embeds[0].id",
       "2,2,e1"},
      {"applets", "return document.applets.length", "0"},
      {"the lists are live", "var list = document.embeds; document.body.appendChild(document.createElement('embed')); "
       "return list.length",
       "3"},
      {"an event object for fireEvent", "var e = document.createEventObject(); e.detailText = 'd'; var heard; "
       "var b = document.createElement('b'); document.body.appendChild(b); "
       "b.attachEvent('onclick', function () { heard = window.event.detailText + ':' + window.event.type; }); "
       "b.fireEvent('onclick', e); return heard",
       "d:click"},
      {"an event object made from another starts as its copy", "var from = document.createEventObject(); "
       "from.keyCode = 13; from.note = 'n'; var e = document.createEventObject(from); from.keyCode = 1; "
       "return e.keyCode + ',' + e.note",
       "13,n"},
      {"an event object made from something that is no object", "return typeof document.createEventObject(5)",
       "object"},
      {"an attribute node made by the document", "var a = document.createAttribute('Title'); a.value = 'v'; "
       "return [a.name, a.value, a.nodeType, a.ownerElement, a.specified].join()",
       "title,v,2,,true"},
      {"set on an element, the old one given back", "fresh('<p id=p title=old></p>'); var p = $('p'); "
       "var a = document.createAttribute('title'); a.value = 'new'; var old = p.setAttributeNode(a); "
       "return [p.title, old.value, a.ownerElement === p].join()",
       "new,old,true"},
      {"an attribute node in use elsewhere", "fresh('<p id=p></p>'); var a = document.createAttribute('title'); "
       "$('p').setAttributeNode(a); document.createElement('b').setAttributeNode(a)",
       "threw: DOM Exception: INUSE_ATTRIBUTE_ERR (10)"},
      {"setAttributeNode with no attribute node", "document.body.setAttributeNode({name: 'x', value: 'y'})",
       "threw: DOM Exception: TYPE_MISMATCH_ERR (17)"},
      {"an element made from its start tag, as the mode makes it",
       "var i = document.createElement(' <input name=\"pick\" type=\"checkbox\" checked> '); "
       "var p = document.createElement('<p class=\"note\" title=\"t\">inside</p>'); "
       "return [i.tagName, i.name, i.type, i.checked, i.parentNode, p.className, p.title, p.childNodes.length].join()",
       "INPUT,pick,checkbox,true,,note,t,0"},
      {"radio buttons made so are one group by their name", "var f = document.createElement('form'); "
       "document.body.appendChild(f); for (var k = 0; k < 2; k++) { "
       "var r = document.createElement('<input type=\"radio\" name=\"g\" value=\"' + k + '\">'); f.appendChild(r); } "
       "f.elements[0].checked = true; f.elements[1].checked = true; "
       "return f.elements.g.length + ',' + f.elements[0].checked + ',' + f.elements[1].checked",
       "2,false,true"},
      {"markup that makes no element", "document.createElement('<>')",
       "threw: DOM Exception: INVALID_CHARACTER_ERR (5)"},
      {"an attribute name that cannot be", "document.createAttribute('a b')",
       "threw: DOM Exception: INVALID_CHARACTER_ERR (5)"},
      {"the page's changes of state were heard", "return heardStates.join()", "interactive,complete"},
  };
  // This test sets up its directory itself instead of calling ExpectProbes, because it needs two
  // pages, attributes on the body tag, and the final text of the page to compare its size.
  Scratch dir;
  // The page's address has a query with a space it escapes.
  const std::string head = "<script>var heardStates = []; document.onreadystatechange = function () { "
                           "heardStates.push(document.readyState); };</script>";
  // The two embeds and the one frame give the counts 2, 2 and 1 that the probes expect, with e1
  // first in document order. They stand outside #box, so the probes that call fresh() leave them
  // in place.
  const std::string markup = "<embed id=\"e1\"><embed id=\"e2\"><iframe src=\"about:blank\"></iframe>";
  WriteFile(dir.Path() + "/Loader.def", "application\r\n\tname: Mode Members\r\n\tversion: 1.0.0.1\r\n\tid: 0x55\r\n");
  // The extra script logs the size the page sees for itself, between "SIZE=" and a bar. It is not
  // a probe because its expected value depends on the finished page, which contains the probes'
  // own script; the size is known only once the text is complete.
  const std::string html =
      Page(head, markup, vyr::test::headless::ProbeScript(probes, true, "  VYRCC.VYRLog('SIZE=' + document.fileSize + '|');"));
  // The body's attributes are added to a copy, since Page() has no argument for them.
  std::string page = html;
  // The closing bracket of the tag is left out on purpose, so that what is appended lands inside
  // the tag. The text has to occur in the page as Page() writes it: if find() came back with
  // nothing, replace() would throw for a position out of range. The first match is taken, so the
  // head must not contain the same text.
  const std::string body = "<body onload=\"ready()\"";
  // Five different colours are used so that a member reading the wrong attribute shows up: fgColor
  // comes from text (#111111), bgColor from bgcolor, linkColor from link, alinkColor from alink
  // and vlinkColor from vlink.
  page.replace(page.find(body), body.size(),
               body + " text=\"#111111\" bgcolor=\"#222222\" link=\"#333333\" alink=\"#444444\" vlink=\"#555555\"");
  // The page is written after the attributes are in, so the file holds the same text whose length
  // is compared at the end. Any later change to the string would make that comparison wrong.
  WriteFile(dir.Path() + "/Page.html", page);
  // The first page does nothing but move on to the second, since a file name alone carries no
  // query. The address it goes to has %20 for the space, which is what lets the probes tell the
  // escaped URL from URLUnencoded.
  WriteFile(dir.Path() + "/Loader.html", "<html><body><script>location.href = 'Page.html?q=a%20b';</script>"
                                         "</body></html>");
  Outcome run = RunHeadless(dir);
  // The probes are checked against the log of the whole run, to which the second page writes after
  // the first has moved on to it.
  vyr::test::headless::ExpectProbesRead(run, probes);
  // Both sides are compared as text. The expected number counts the bytes of the string, which
  // here is the length of the file, with the added body attributes and the probes' script
  // included.
  EXPECT_EQ(Logged(run.log, "SIZE"), std::to_string(page.size()));
}

// The runtime style wins over the element's inline style and over an important rule of a sheet,
// is read back as set, and leaves the inline style (and its attribute) as they were; taking a
// value out of it gives the others back their say.
TEST(PageModeMembers, RuntimeStyleWinsWithoutTouchingTheInlineStyle) {
  // These probes are one sequence on #c. The runtime colour and width are set first, then read
  // back, then seen in the layout as 70 pixels. Emptying the runtime width gives 40, not 20,
  // because the sheet's important rule beats the inline style. Writing cssText replaces the whole
  // runtime style, so the colour set at the start is gone and reads as empty: "9,". Reordering
  // them would change the expected values.
  const Probe probes[] = {
      {"set: the inline style is unchanged", "var c = $('c'); c.runtimeStyle.color = 'red'; "
       "c.runtimeStyle.width = '70px'; return c.style.cssText + '/' + c.getAttribute('style')",
       "color: blue; width: 20px/color: blue; width: 20px"},
      {"read back as set", "var c = $('c'); return c.runtimeStyle.color + ';' + c.runtimeStyle.cssText",
       "red;color: red; width: 70px"},
      {"it takes effect over the inline style and the sheet's important rule",
       "var c = $('c'); return c.currentStyle.color + ',' + c.offsetWidth", "red,70"},
      {"taken out, the sheet's important rule is back", "var c = $('c'); c.runtimeStyle.width = ''; "
       "return c.offsetWidth",
       "40"},
      {"its whole text written", "var c = $('c'); c.runtimeStyle.cssText = 'height: 9px'; "
       "return c.offsetHeight + ',' + c.runtimeStyle.color",
       "9,"},
      {"an element's runtime style is empty at first", "return '[' + document.body.runtimeStyle.cssText + ']'", "[]"},
  };
  // The three sources of the width have different values, so offsetWidth tells which one won: 20
  // from the inline style, 40 from the sheet and 70 from the runtime style. Margin, padding and
  // border are set to zero so that offsetWidth and offsetHeight are exactly the width and height
  // that were set.
  ExpectProbes(probes, "<p id=\"c\" style=\"color: blue; width: 20px\">x</p>",
               "<style>#c { width: 40px !important; color: green; margin: 0; padding: 0; border: 0 }</style>");
}

}  // namespace

namespace {

// Conditional comments, as pages written for the mode's browser mark parts for it and for
// others: what a condition true for its version guards is part of the page (a style sheet, a
// script, elements), what a false one guards is not, in the head and in the body.
TEST(PageModeMembers, ConditionalCommentsShowWhatTheModesBrowserShows) {
  // The expected values are those of version 9. The first probe joins the inline width, which is
  // empty, to the measured one, so "37" shows both that the width came from a sheet and that the
  // rule of 11 pixels was left out. The script that must not run is asked for with typeof, because
  // naming an undeclared variable directly would throw instead of reading "undefined".
  const Probe probes[] = {
      {"its style sheet, not an older version's", "return $('box').style.width + $('box').offsetWidth;", "37"},
      {"a script for other browsers does not run", "return typeof notThisBrowser;", "undefined"},
      {"a script for this one runs", "return modeScript;", "ran"},
      {"its elements are there, the others' not",
       "return [!!$('forIE'), !!$('forOthers'), !!$('forOld'), !!$('forNine')].join();", "true,false,false,true"},
  };
  // The markup is the first of these arguments and the head the second. Both forms of the
  // condition are covered: the one inside a comment, which other browsers take for an ordinary
  // comment, and the bare one, whose content they show. The head also has the mixed form around
  // the script for other browsers, where the extra comment marks leave the script visible to a
  // browser that knows no conditions.
  ExpectProbes(probes,
               "<!--[if IE]><p id=\"forIE\">IE</p><![endif]--><![if !IE]><p id=\"forOthers\">others</p><![endif]>\n"
               "<!--[if lt IE 9]><p id=\"forOld\">old</p><![endif]--><![if IE 9]><p id=\"forNine\">9</p><![endif]>",
               "<!--[if IE 9]><style>#box { width: 37px; }</style><![endif]-->\n"
               "<!--[if lt IE 9]><style>#box { width: 11px; }</style><![endif]-->\n"
               "<!--[if !IE]><!--><script>var notThisBrowser = true;</script><!--<![endif]-->\n"
               "<!--[if gte IE 9]><script>var modeScript = 'ran';</script><![endif]-->");
}

}  // namespace

namespace {

// The mode's all collection called as a function and asked by tags (old DHTML's
// document.all("id")), the inline style's numbers of a place and a size (style.pixelLeft in
// pixels, style.posLeft in the value's own unit, both written back in their form), and the
// navigator's languages.
TEST(PageModeMembers, AllCalledAsAFunctionStylePixelsAndTheNavigatorsLanguages) {
  // The points and inches are worked out at 96 pixels to the inch: 12pt is 12 * 96 / 72 = 16
  // pixels and 1in is 96, while the height is not set and reads 0. The reading probes come before
  // the writing one, which changes the same style. There 20.6 written to pixelLeft becomes 20px
  // without its fraction, posTop keeps the unit pt and posWidth the unit in, and 'x' is no number,
  // so the height stays empty.
  const Probe probes[] = {
      {"all(id) is the element", "return document.all('d') === $('d');", "true"},
      {"all(name) of several is their collection, all(name, n) the n-th",
       "return document.all('two').length + ' ' + (document.all('two', 1) === $('second'));", "2 true"},
      {"all(n) is the n-th element, all(unknown) null", "return document.all(0).tagName + ' ' + document.all('none');",
       "HTML null"},
      {"all.item(name) of several is their collection", "return document.all.item('two').length;", "2"},
      {"all.tags(tag) in any case, also of an element",
       "return document.all.tags('SPAN').length + ' ' + $('box').all.tags('span').length + ' ' + document.body.all('d').id;",
       "2 0 d"},
      {"all is still a collection", "return document.all.length == document.getElementsByTagName('*').length;", "true"},
      {"pixels of the place and size, each unit in pixels",
       "var s = $('d').style; return [s.pixelLeft, s.pixelTop, s.pixelWidth, s.pixelHeight].join();", "7,16,96,0"},
      {"the numbers in their own units", "var s = $('d').style; return [s.posLeft, s.posTop, s.posWidth].join();",
       "7,12,1"},
      {"written back in pixels, and in the value's own unit",
       "var s = $('d').style; s.pixelLeft = 20.6; s.posTop = 2.5; s.posWidth = 2; s.pixelHeight = 'x';"
       " return [s.left, s.top, s.width, s.height, $('d').offsetLeft].join();",
       "20px,2.5pt,2in,,20"},
      {"the navigator's languages", "return [navigator.browserLanguage, navigator.systemLanguage, navigator.userLanguage].join();",
       "en-us,en-us,en-us"},
  };
  // The block is positioned absolutely so that left and top take effect and offsetLeft can confirm
  // the written 20 pixels. Its three lengths use three different units, and the height is left out
  // for the unset case. Both spans lie outside #box, hence 2 of them in the document and 0 in
  // #box; only the second has an id, by which all('two', 1) is recognised, as the index counts
  // from 0.
  ExpectProbes(probes,
               "<div id=\"d\" style=\"position: absolute; left: 7px; top: 12pt; width: 1in\">x</div>"
               "<span name=\"two\"></span><span name=\"two\" id=\"second\"></span>");
}

}  // namespace

// The mode's style object knows the properties of SVG drawings (fill, stroke, pointer events
// and the others), on every element as on the drawing's: set through script they go into the
// element's style and are read back, and the computed style hands the inherited ones down
// (the initial values are CSS's). It still knows no flexible box.
TEST(PageModeMembers, StyleKnowsTheDrawingsProperties) {
  // The last probe depends on the one before it: pointer-events is set on d there, and the span c
  // inside d then inherits none. Nothing sets fill or stroke on c or above it, so these read their
  // initial values, black and none. The flexGrow check after the semicolon is the opposite case, a
  // name the style object must not have.
  const Probe probes[] = {
      {"the members are there", "var s = document.body.style; return ['fill', 'fillOpacity', 'stroke', 'strokeWidth',"
       " 'strokeDasharray', 'pointerEvents', 'textAnchor', 'stopColor', 'markerEnd'].map(function (n) {"
       " return n in s; }).join() + ';' + ('flexGrow' in s)",
       "true,true,true,true,true,true,true,true,true;false"},
      {"set on a drawing's rectangle", "var r = $('r'); r.style.fill = '#00ff00'; r.style.strokeWidth = '3px';"
       " return r.style.fill + ',' + r.style.strokeWidth + ';' + r.getAttribute('style')",
       "#00ff00,3px;fill: #00ff00; stroke-width: 3px"},
      {"set on a block", "var d = $('d'); d.style.pointerEvents = 'none'; return d.style.cssText",
       "pointer-events: none"},
      {"handed down", "var c = getComputedStyle($('c')); return c.pointerEvents + ',' + c.fill + ',' + c.stroke",
       "none,rgb(0, 0, 0),none"},
  };
  // Neither the rectangle nor the block has a style attribute, so the style texts the probes read
  // contain just what the script put there, in the order it was set. The span is nested in the
  // block because inheritance needs a parent to take the value from.
  ExpectProbes(probes, "<svg width=\"20\" height=\"20\"><rect id=\"r\" width=\"10\" height=\"10\"/></svg>"
                       "<div id=\"d\"><span id=\"c\">x</span></div>");
}
