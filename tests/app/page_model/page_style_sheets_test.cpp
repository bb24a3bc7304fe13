// Style sheets as pages read and change them through script, proved through the real container
// executable: the document's list of sheets in the order of their elements, themes switched by
// turning sheets off and on, rules inserted, deleted, added and rewritten (each change laid out
// at once, read back from the boxes), sheets made by createStyleSheet, rules of every kind read
// back as text, and the errors of rules and indices that cannot be. Each page runs its steps in
// order and logs what each gave; the expected values were worked out by hand from the DOM and
// CSSOM standards and the document mode pages are written for.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/support/process.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::Scratch;
using vyr::testing::WriteFile;

// One step of a page: an expression (statements may come before it, separated by ';'), what it
// stands for and what it reads as text ("threw: <message>" for an exception).
struct Step {
  const char* what;
  const char* expression;
  const char* reads;
};

// A script expression as a JavaScript string literal.
std::string JsText(const std::string& text) {
  std::string out = "'";
  for (char c : text) {
    if (c == '\\' || c == '\'') out += '\\';
    if (c == '\n') {
      out += "\\n";
      continue;
    }
    out += c;
  }
  return out + "'";
}

// The text the page logged after "<key>=" up to its closing "|".
std::string Logged(const std::string& log, const std::string& key) {
  size_t at = log.find("] " + key + "=");
  if (at == std::string::npos) return "(nothing logged as " + key + ")";
  at += key.size() + 3;
  const size_t end = log.find('|', at);
  return log.substr(at, end == std::string::npos ? std::string::npos : end - at);
}

// Runs the steps, in order, in a page whose head is `head` and body `body`, with `files` beside
// it; each step's value is checked against what it should read.
template <size_t N>
void ExpectSteps(const std::vector<std::pair<std::string, std::string>>& files, const std::string& head,
                 const std::string& body, const Step (&steps)[N]) {
  Scratch dir;
  for (const auto& [name, text] : files) {
    std::filesystem::create_directories(std::filesystem::path(dir.File(name)).parent_path());
    WriteFile(dir.File(name), text);
  }
  std::string list;
  for (const Step& s : steps) list += (list.empty() ? "" : ",\n  ") + JsText(s.expression);
  WriteFile(dir.File("Loader.def"),
            "application\r\n\tname: Style Sheets\r\n\tversion: 1.0.0.1\r\n\tid: 0x57\r\n");
  WriteFile(dir.File("Loader.html"), "<html><head><title>Style Sheets</title>\n" + head +
                                         "\n</head>\n<body onload=\"ready()\">\n" + body +
                                         "\n<script>\nvar steps = [\n  " + list + R"js(];
function $(id) { return document.getElementById(id); }
function width(id) { return $(id).offsetWidth; }
function colour(id) { return getComputedStyle($(id)).backgroundColor; }
// The colour of the element's background by the name of the sample of the page that has it.
function looks(id) {
  var samples = document.getElementById('samples');
  if (!samples) return colour(id);
  for (var i = 0; i < samples.children.length; i++) {
    if (colour(samples.children[i].id) == colour(id)) return samples.children[i].id;
  }
  return 'none of the samples';
}
function owners() {
  var out = [];
  for (var i = 0; i < document.styleSheets.length; i++) out.push(document.styleSheets[i].ownerNode.id);
  return out.join(',');
}
function ready() {
  // The steps' own variables live in this function too: the loop's has a name none of them uses.
  for (var stepAt = 0; stepAt < steps.length; stepAt++) {
    var text;
    try { text = String(eval(steps[stepAt])); } catch (e) { text = 'threw: ' + e.message; }
    VYRCC.VYRLog('STEP' + stepAt + '=' + text.replace(/\n/g, '/') + '|');
  }
  VYRCC.VYRCCExit(64);
}
</script></body></html>
)js");
  const std::vector<std::string> argv = {std::string(VYR_BINARY_DIR) + "/app/vyrcc",
                                         "log(" + dir.File("run.log") + ")", "--msgbox-answer=ok",
                                         dir.File("Loader.html")};
  vyr::test::Process p = vyr::test::StartProcess(dir.Path(), argv, {"XDG_DATA_HOME=" + dir.File("data")});
  std::string out = vyr::test::ReadAll(p.out);
  out += vyr::test::ReadAll(p.err);
  const int code = vyr::test::Wait(p);
  const std::string log = ReadFile(dir.File("run.log")) + out;
  ASSERT_EQ(code, 64) << log;
  for (size_t i = 0; i < N; ++i) {
    EXPECT_EQ(Logged(log, "STEP" + std::to_string(i)), steps[i].reads) << "step " << i << ": " << steps[i].what;
  }
}

// Elements whose inline style gives them the colours the sheets use, to compare with.
constexpr char kSamples[] =
    "<div id=\"samples\"><div id=\"red\" style=\"background-color: rgb(255, 0, 0)\"></div>"
    "<div id=\"navy\" style=\"background-color: rgb(0, 0, 128)\"></div>"
    "<div id=\"tint\" style=\"background-color: rgb(1, 2, 3)\"></div></div>";

const std::vector<std::pair<std::string, std::string>> kThemeFiles = {
    {"dark.css", "#box { background-color: rgb(0, 0, 128) }\n"},
    {"big.css", "#box { width: 300px }\n"},
};

// The sheets of <style> and <link rel=stylesheet> elements (an alternative one among them, an
// icon link not), wherever they are, in document order, with what each says of itself; the
// list follows the document, and createStyleSheet puts its sheet at the index it is given.
TEST(PageStyleSheets, ListedInTheOrderOfTheirElementsWithWhatEachSaysOfItself) {
  const Step steps[] = {
      {"one for each sheet element", "document.styleSheets.length", "4"},
      {"in document order", "owners()", "base,dark,big,late"},
      {"by item() and as the element's sheet",
       "document.styleSheets.item(1) === $('dark').sheet && document.styleSheets[3] === $('late').styleSheet", "true"},
      {"past the end", "document.styleSheets.item(4) + ' ' + document.styleSheets[4]", "null undefined"},
      {"owner, the mode's owner", "document.styleSheets[0].owningElement === $('base')", "true"},
      {"the kinds script names", "(document.styleSheets instanceof StyleSheetList) + ' ' + "
                                 "(document.styleSheets[0] instanceof CSSStyleSheet) + ' ' + document.styleSheets[0].type",
       "true true text/css"},
      {"a linked sheet's address is absolute", "/^vyr:.*dark\\.css$/.test(document.styleSheets[1].href)", "true"},
      {"a style element's sheet has none", "document.styleSheets[0].href", "null"},
      {"titles", "document.styleSheets[2].title + ' ' + document.styleSheets[0].title", "Big null"},
      {"media as text", "document.styleSheets[1].media.mediaText", "screen, print"},
      {"media as a list",
       "var m = document.styleSheets[1].media; m.length + ' ' + m.item(1) + ' ' + m[0] + ' ' + String(m)",
       "2 print screen screen, print"},
      {"an alternative sheet waits switched off", "document.styleSheets[2].disabled + ' ' + document.styleSheets[1].disabled",
       "true false"},
      {"a top sheet has no parent", "document.styleSheets[0].parentStyleSheet", "null"},
      {"out of the document: no sheet, the mode's styleSheet all the same",
       "var s = document.createElement('style'); (s.sheet === null) + ' ' + (s.styleSheet !== null)", "true true"},
      {"the list is live", "var s = document.createElement('style'); s.id = 'added'; document.body.appendChild(s); "
                           "document.styleSheets.length + ' ' + owners()",
       "5 base,dark,big,late,added"},
      {"createStyleSheet at an index", "var made = document.createStyleSheet('big.css', 1); made.ownerNode.id = 'made'; "
                                       "made.ownerNode.tagName + ' ' + made.ownerNode.parentNode.tagName + ' ' + owners()",
       "LINK HEAD base,made,dark,big,late,added"},
      {"createStyleSheet without an index: the last of the head",
       "var made = document.createStyleSheet(); made.ownerNode.id = 'end'; made.ownerNode.tagName + ' ' + owners()",
       "STYLE base,made,dark,big,end,late,added"},
      {"a removed element's sheet leaves the list", "$('late').parentNode.removeChild($('late')); owners()",
       "base,made,dark,big,end,added"},
  };
  ExpectSteps(kThemeFiles,
              "<style id=\"base\">#box { width: 100px }</style>\n"
              "<link id=\"dark\" rel=\"stylesheet\" href=\"dark.css\" media=\"screen, print\">\n"
              "<link id=\"icon\" rel=\"icon\" href=\"icon.png\">\n"
              "<link id=\"big\" rel=\"alternate stylesheet\" title=\"Big\" href=\"big.css\">",
              "<div id=\"box\">box</div>\n<style id=\"late\">p { margin: 0 }</style>", steps);
}

// Themes switched as pages switch them: a link's or a style element's `disabled`, or its
// sheet's, turns its rules off and on again at once; an alternative sheet applies once chosen.
TEST(PageStyleSheets, ASheetSwitchedOffStopsApplyingAndAppliesAgainWhenSwitchedOn) {
  const Step steps[] = {
      {"the base and the dark sheet", "width('box') + ' ' + looks('box')", "100 navy"},
      {"the link switched off", "$('dark').disabled = true; "
                                "[$('dark').disabled, document.styleSheets[1].disabled, width('box'), looks('box')].join(' ')",
       "true true 100 red"},
      {"its sheet switched on", "document.styleSheets[1].disabled = false; $('dark').disabled + ' ' + looks('box')",
       "false navy"},
      {"the alternative chosen", "$('big').disabled = false; width('box') + ' ' + document.styleSheets[2].disabled",
       "300 false"},
      {"the style element switched off", "$('base').disabled = true; width('box') + ' ' + looks('box')",
       "300 navy"},
      {"every sheet off: the box is as one without rules",
       "$('big').disabled = true; document.styleSheets[1].disabled = true; "
       "(width('box') == width('plain')) + ' ' + (colour('box') == colour('plain'))",
       "true true"},
      {"the base on again", "document.styleSheets[0].disabled = false; width('box') + ' ' + looks('box')",
       "100 red"},
  };
  ExpectSteps(kThemeFiles,
              "<style id=\"base\">#box { width: 100px; background-color: rgb(255, 0, 0) }</style>\n"
              "<link id=\"dark\" rel=\"stylesheet\" href=\"dark.css\">\n"
              "<link id=\"big\" rel=\"alternate stylesheet\" title=\"Big\" href=\"big.css\">",
              "<div id=\"box\">box</div><div id=\"plain\">plain</div>" + std::string(kSamples), steps);
}

// Rules changed through the sheet, as grids size their columns and widgets add their rules:
// each change is laid out at once, in the order the rules then stand in.
TEST(PageStyleSheets, RulesChangedByScriptApplyAtOnceInTheirOrder) {
  const Step steps[] = {
      {"the sheet's rules", "sheet = document.styleSheets[0]; sheet.cssRules.length", "2"},
      {"a column no rule sizes", "width('c3') == width('plain')", "true"},
      {"a rule inserted at the end", "sheet.insertRule('.col3 { width: 120px }', 2) + ' ' + width('c3')", "2 120"},
      {"a rule inserted first loses to a later one",
       "sheet.insertRule('.col3 { width: 130px }', 0) + ' ' + width('c3') + ' ' + sheet.cssRules.length", "0 120 4"},
      {"the rules as text", "var t = []; for (var i = 0; i < sheet.cssRules.length; i++) t.push(sheet.cssRules[i].cssText); "
                            "t.join(' ')",
       ".col3 { width: 130px; } .col1 { width: 50px; } .col2 { width: 60px; } .col3 { width: 120px; }"},
      {"the later rule deleted", "sheet.deleteRule(3); width('c3') + ' ' + sheet.cssRules.length", "130 3"},
      {"the mode's addRule", "sheet.addRule('.col1', 'width: 70px') + ' ' + width('c1') + ' ' + sheet.rules.length",
       "-1 70 4"},
      {"addRule at an index", "sheet.addRule('.col2', 'width: 5px', 0); width('c2') + ' ' + sheet.rules[0].selectorText",
       "60 .col2"},
      {"the mode's removeRule", "sheet.removeRule(0); sheet.rules.length + ' ' + sheet.rules[0].selectorText", "4 .col3"},
      {"a rule's style written", "sheet.cssRules[0].style.width = '90px'; "
                                 "width('c3') + ' ' + sheet.cssRules[0].style.width + ' ' + sheet.cssRules[0].cssText",
       "90 90px .col3 { width: 90px; }"},
      {"a property set with its priority",
       "sheet.cssRules[0].style.setProperty('background-color', 'rgb(1, 2, 3)', 'important'); "
       "looks('c3') + ' ' + sheet.cssRules[0].style.cssText",
       "tint width: 90px; background-color: rgb(1, 2, 3) !important;"},
      {"a property taken away", "sheet.cssRules[0].style.removeProperty('background-color') + ' ' + "
                                "sheet.cssRules[0].style.length + ' ' + (colour('c3') == colour('plain'))",
       "rgb(1, 2, 3) 1 true"},
      {"a selector written", "sheet.cssRules[0].selectorText = '#c2'; width('c2') + ' ' + (width('c3') == width('plain'))",
       "90 true"},
      {"one object for one rule", "(sheet.cssRules[0] === sheet.cssRules.item(0)) + ' ' + "
                                  "(sheet.cssRules[0].parentStyleSheet === sheet) + ' ' + sheet.cssRules[0].type",
       "true true 1"},
      {"the sheet's text written", "sheet.cssText = '.col1 { width: 33px }'; "
                                   "sheet.cssRules.length + ' ' + width('c1') + ' ' + (width('c2') == width('plain')) + ' ' + sheet.cssText",
       "1 33 true .col1 { width: 33px; }"},
      {"the element's own text is left as it was", "$('grid').innerHTML", ".col1 { width: 50px } .col2 { width: 60px }"},
      {"a change of the element's text makes the sheet anew",
       "$('grid').appendChild(document.createTextNode(' .col1 { width: 21px }')); "
       "sheet.cssRules.length + ' ' + width('c1') + ' ' + width('c2')",
       "3 21 60"},
      {"a rule taken out keeps its text and has no sheet",
       "var r = sheet.cssRules[0]; sheet.deleteRule(0); r.cssText + ' ' + r.parentStyleSheet + ' ' + width('c1')",
       ".col1 { width: 50px; } null 21"},
  };
  ExpectSteps({}, "<style id=\"grid\">.col1 { width: 50px } .col2 { width: 60px }</style>",
              "<div id=\"c1\" class=\"col1\">1</div><div id=\"c2\" class=\"col2\">2</div>"
              "<div id=\"c3\" class=\"col3\">3</div><div id=\"plain\">plain</div>" + std::string(kSamples),
              steps);
}

// Sheets made by script: createStyleSheet() makes an empty <style> whose rules are added at
// once; with an address, a <link> whose file's rules are read and apply, and which script then
// changes like any other sheet. The mode's cssText filled before the element is in the page.
TEST(PageStyleSheets, SheetsMadeByScriptApplyAndTakeRules) {
  const Step steps[] = {
      {"an empty sheet", "made = document.createStyleSheet(); made.cssRules.length + ' ' + made.ownerNode.tagName",
       "0 STYLE"},
      {"a rule added to it", "made.addRule('#box', 'width: 44px'); width('box')", "44"},
      {"a linked one after it wins", "linked = document.createStyleSheet('big.css'); "
                                     "width('box') + ' ' + linked.cssRules.length + ' ' + linked.cssText",
       "300 1 #box { width: 300px; }"},
      {"a rule inserted into the linked sheet", "linked.insertRule('#box { height: 25px }', 1); $('box').offsetHeight",
       "25"},
      {"its file's rule deleted", "linked.deleteRule(0); width('box')", "44"},
      {"the mode's way: styleSheet.cssText before the element is put in",
       "var s = document.createElement('style'); s.styleSheet.cssText = '#box { width: 55px }'; "
       "document.getElementsByTagName('head')[0].appendChild(s); width('box') + ' ' + s.sheet.cssRules.length",
       "55 1"},
  };
  ExpectSteps(kThemeFiles, "", "<div id=\"box\">box</div>", steps);
}

// A linked sheet in a folder of its own that script changes is laid out from its rules as they
// now stand, with the addresses it holds still read against its own address: its import still
// applies after the change.
TEST(PageStyleSheets, ALinkedSheetChangedByScriptKeepsReadingItsAddressesAgainstItsOwn) {
  const Step steps[] = {
      {"the sheet and the one it imports", "width('box') + ' ' + $('box').offsetHeight", "40 33"},
      {"a rule inserted", "document.styleSheets[0].insertRule('#box { width: 20px }', 2); "
                          "width('box') + ' ' + $('box').offsetHeight",
       "20 33"},
      {"its rules as text", "document.styleSheets[0].cssRules[0].cssText", "@import \"more.css\";"},
  };
  ExpectSteps({{"skin/theme.css", "@import \"more.css\";\n#box { width: 40px }\n"},
               {"skin/more.css", "#box { height: 33px }\n"}},
              "<link rel=\"stylesheet\" href=\"skin/theme.css\">", "<div id=\"box\">box</div>", steps);
}

// Rules of every kind the mode knows, read back as script reads them: an import, style rules
// whose text holds braces in strings and comments, a media rule with its own rules, a font
// face and a page rule; an at-rule the mode does not know is left out.
TEST(PageStyleSheets, RulesOfEveryKindAreReadBackAsText) {
  const Step steps[] = {
      {"the rules the mode knows", "r = document.styleSheets[0].cssRules; var t = []; "
                                   "for (var i = 0; i < r.length; i++) t.push(r[i].type); t.join(' ')",
       "3 1 4 5 6 1"},
      {"an import", "r[0].href + ' ' + r[0].media.mediaText + ' ' + r[0].cssText", "print.css print @import url(\"print.css\") print;"},
      {"a style rule with braces in a string",
       "r[1].selectorText + ' ; ' + r[1].style.getPropertyValue('content') + ' ; ' + r[1].cssText",
       ".a, .b > p ; \"}{;\" ; .a, .b > p { color: red; content: \"}{;\"; }"},
      {"a media rule", "r[2].media.mediaText + ' ; ' + r[2].cssRules.length + ' ; ' + r[2].cssRules[1].cssText + ' ; ' + "
                       "(r[2].cssRules[0].parentRule === r[2])",
       "screen and (min-width: 100px) ; 2 ; .d:hover { color: blue !important; } ; true"},
      {"a media rule as text", "r[2].cssText",
       "@media screen and (min-width: 100px) {/  .c { margin: 1px; }/  .d:hover { color: blue !important; }/}"},
      {"a rule inserted into a media rule", "r[2].insertRule('.f { top: 1px }', 2) + ' ' + r[2].cssRules.length + ' ' + "
                                            "r[2].cssRules[2].parentStyleSheet.ownerNode.id",
       "2 3 kinds"},
      {"a font face", "r[3].style.getPropertyValue('font-family') + ' ' + r[3].cssText",
       "Mine @font-face { font-family: Mine; src: url(mine.ttf); }"},
      {"a page rule", "r[4].selectorText + ' ' + r[4].cssText", ":first @page :first { margin: 1in; }"},
      {"a pseudo-element", "r[5].selectorText + ' ' + (r[5] instanceof CSSStyleRule) + ' ' + (r[2] instanceof CSSMediaRule)",
       ".e::before true true"},
  };
  ExpectSteps({{"print.css", "p { color: black }"},
               {"kinds.css", "@import url(\"print.css\") print;\n/* a comment { with braces } */\n"
                             ".a,\n .b  >  p { color: red; content: \"}{;\" }\n"
                             "@media screen and (min-width: 100px) { .c { margin: 1px } .d:hover { color: blue ! important } }\n"
                             "@font-face { font-family: Mine; src: url(mine.ttf) }\n@page :first { margin: 1in }\n"
                             "@-vyr-unknown { x: y }\n.e::before { content: \"x\" }\n"}},
              "<link id=\"kinds\" rel=\"stylesheet\" href=\"kinds.css\">", "", steps);
}

// Rules that cannot be read throw a syntax error, indices outside the list an index error, and
// neither changes the sheet.
TEST(PageStyleSheets, BadRulesAndIndicesThrowAndChangeNothing) {
  const Step steps[] = {
      {"no block", "sheet = document.styleSheets[0]; sheet.insertRule('.y width: 1px', 0)",
       "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"two rules", "sheet.insertRule('.y { } .z { }', 0)", "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"no selector", "sheet.insertRule('{ width: 1px }', 0)", "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"a selector that is none", "sheet.insertRule('.a..b { width: 1px }', 0)", "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"nothing", "sheet.insertRule('', 0)", "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"past the end", "sheet.insertRule('.y { }', 2)", "threw: DOM Exception: INDEX_SIZE_ERR (1)"},
      {"before the start", "sheet.insertRule('.y { }', -1)", "threw: DOM Exception: INDEX_SIZE_ERR (1)"},
      {"deleting past the end", "sheet.deleteRule(1)", "threw: DOM Exception: INDEX_SIZE_ERR (1)"},
      {"the mode's remove past the end", "sheet.removeRule(5)", "threw: DOM Exception: INDEX_SIZE_ERR (1)"},
      {"the mode's add without a selector", "sheet.addRule('', 'width: 1px')", "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"the mode's add of more than one rule", "sheet.addRule('.y', 'width: 1px } .z { width: 2px')",
       "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"deleting without an index", "sheet.deleteRule()", "threw: DOM Exception: INDEX_SIZE_ERR (1)"},
      {"inserting nothing at all", "sheet.insertRule()", "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"an index that is no number", "sheet.insertRule('.y { }', 'first')", "0"},
      {"which the mode's remove takes as the first", "sheet.removeRule('first'); sheet.cssRules.length", "1"},
      {"adding nothing", "sheet.addRule()", "threw: DOM Exception: SYNTAX_ERR (12)"},
      {"media past the end", "sheet.media.item(3) + ' ' + sheet.media[3] + ' ' + sheet.media.length", "null undefined 0"},
      {"the code pages test", "try { sheet.insertRule('oops', 0); } catch (e) { e.code }", "12"},
      {"the sheet as it was", "sheet.cssText + ' ' + width('x')", ".x { width: 10px; } 10"},
  };
  ExpectSteps({}, "<style>.x { width: 10px }</style>", "<div id=\"x\" class=\"x\">x</div>", steps);
}

}  // namespace
