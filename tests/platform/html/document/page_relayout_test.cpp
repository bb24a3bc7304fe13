// A page's script changes its styles and its text after a layout and reads boxes again: every
// change shows in what it reads, however little of the page the change touched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "platform/html/document/dom.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

std::unique_ptr<Document> Load(const std::string& head, const std::string& body) {
  auto doc = Document::Parse("<html><head>" + head + "</head><body style=\"margin:0\">" + body + "</body></html>",
                             "vyr:/app/index.html");
  doc->SetViewSize(400, 300);
  EXPECT_EQ(doc->RunScripts(), 0);
  return doc;
}

struct SheetChange {
  const char* name;
  const char* head;
  const char* first;       // #b's height as the page starts
  const char16_t* change;  // run after a first read of it
  const char* height;      // #b's height then
};

TEST(PageRelayout, StylesChangedByScriptAfterALayoutApplyAtTheNextRead) {
  const SheetChange changes[] = {
      {"a style element's text", "<style id=\"s\">#b{height:10px}</style>", "10",
       u"document.getElementById('s').textContent = '#b{height:33px}';", "33"},
      {"a style element added", "<style>#b{height:10px}</style>", "10",
       u"var st = document.createElement('style'); st.textContent = 'div#b{height:44px}';"
       u"document.getElementsByTagName('head')[0].appendChild(st);",
       "44"},
      {"a style element taken away", "<style>#b{height:10px}</style><style id=\"s\">div#b{height:44px}</style>", "44",
       u"var st = document.getElementById('s'); st.parentNode.removeChild(st);", "10"},
      {"a class toggled", "<style>#b{height:10px} #b.tall{height:20px}</style>", "10", u"b.className = 'tall';", "20"},
      {"an attribute rule starting to match", "<style>#b{height:10px} #b[data-x=\"1\"]{height:15px}</style>", "10",
       u"b.setAttribute('data-x', '1');", "15"},
      {"a block the page holds twice, one changed", "<style id=\"s\">#a{height:10px} #b{height:10px}</style>", "10",
       u"document.getElementById('s').textContent = '#a{height:10px} #b{height:12px}';", "12"},
      {"a custom property", "<style id=\"s\">:root{--h:10px} #b{height:var(--h)}</style>", "10",
       u"document.getElementById('s').textContent = ':root{--h:21px} #b{height:var(--h)}';", "21"},
      {"the element's own style", "<style>#b{height:10px}</style>", "10", u"b.style.height = '7px';", "7"},
  };
  for (const SheetChange& c : changes) {
    SCOPED_TRACE(c.name);
    auto doc = Load(c.head, "<div id=\"a\"></div><div id=\"b\"></div>");
    Eval(doc.get(), u"var b = document.getElementById('b');");
    EXPECT_EQ(Eval(doc.get(), u"b.offsetHeight"), c.first);
    Eval(doc.get(), c.change);
    EXPECT_EQ(Eval(doc.get(), u"b.offsetHeight"), c.height);
  }
}

// The width of a text is measured once per font: a measure must follow the font, not the text.
TEST(PageRelayout, TextIsMeasuredInTheFontItHasNow) {
  auto doc = Load("<style>span{font:16px sans-serif}</style>", "<span id=\"s\">iiiiiiii</span>");
  Eval(doc.get(), u"var s = document.getElementById('s');");
  const int narrow = std::atoi(Eval(doc.get(), u"s.offsetWidth").c_str());
  const int wide = std::atoi(Eval(doc.get(), u"s.textContent = 'mmmmmmmm'; s.offsetWidth").c_str());
  EXPECT_GT(wide, narrow * 2) << "m is far wider than i in a proportional face";
  // Twice the size, about twice the width (glyphs are not scaled exactly).
  const int doubled = std::atoi(Eval(doc.get(), u"s.style.fontSize = '32px'; s.offsetWidth").c_str());
  EXPECT_NEAR(doubled, wide * 2, wide / 10);
  // Letter spacing after each of the eight letters.
  const int spaced = std::atoi(Eval(doc.get(), u"s.style.fontSize = ''; s.style.letterSpacing = '3px'; s.offsetWidth").c_str());
  EXPECT_NEAR(spaced, wide + 8 * 3, 1);
  // In a monospaced face the two texts are as wide as each other.
  const int mono = std::atoi(Eval(doc.get(), u"s.style.letterSpacing = ''; s.style.fontFamily = 'monospace'; s.offsetWidth").c_str());
  EXPECT_EQ(Eval(doc.get(), u"s.textContent = 'iiiiiiii'; s.offsetWidth"), std::to_string(mono));
  EXPECT_LT(mono, wide);
}

// A cell's new words are laid out as the same words written in the page from the start.
TEST(PageRelayout, ACellsNewTextIsLaidOutAsIfWrittenSo) {
  auto doc = Load("<style>td{font:13px sans-serif;padding:2px}</style>",
                  "<table><tr><td id=\"c\">x</td><td>y</td></tr></table>"
                  "<table><tr><td id=\"d\">a rather longer text</td><td>y</td></tr></table><p id=\"p\">end</p>");
  Eval(doc.get(), u"var c = document.getElementById('c'), d = document.getElementById('d');");
  const std::string before = Eval(doc.get(), u"c.offsetWidth + ',' + document.getElementById('p').offsetTop");
  EXPECT_EQ(Eval(doc.get(), u"c.textContent = 'a rather longer text'; c.offsetWidth + ',' + c.offsetHeight"),
            Eval(doc.get(), u"d.offsetWidth + ',' + d.offsetHeight"));
  EXPECT_EQ(Eval(doc.get(), u"c.textContent = 'x'; c.offsetWidth + ',' + document.getElementById('p').offsetTop"), before);
}

}  // namespace
}  // namespace platform::html
