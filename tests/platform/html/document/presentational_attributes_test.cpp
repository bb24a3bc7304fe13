// A page's script changes a presentational attribute after the page was laid out (through the
// element's property or setAttribute): what the page then reads and paints is what the changed
// attribute makes, worked out by hand in a view 400 pixels wide.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <string>

#include "platform/html/document/dom.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

// One row of the table below. Each row gets a document of its own, so a change made by one row
// can't show up in the next. Readings are compared as text, which lets pixel counts, colours and
// font sizes share one table.
struct ScriptChange {
  const char* name;
  const char* body;        // the body element and all it holds
  // Must leave the page as it is, since it runs twice and only the change may tell the two
  // readings apart.
  const char16_t* read;    // an expression read before and after the change
  const char* before;
  const char16_t* change;
  const char* after;
};

// Expected numbers follow from the 400 pixel view. A 20 wide picture aligned right stands at 400 -
// 20 = 380, and a 100 wide table centred at (400 - 100) / 2 = 150. A cell of height 40 reads 42
// with its padding of 1 above and below, while a row's height of 30 already includes it. A rule of
// 50% is 200 plus a border of 1 on each side. In "chucknorris" every character that is no hex
// digit counts as 0, giving c00c0000000, padded to c00c 0000 0000; the first two digits of each
// third make #c00000.
TEST(PresentationalAttributes, ChangedByScriptTheyChangeWhatIsLaidOut) {
  const ScriptChange changes[] = {
      {"a picture's align", "<body style=\"margin:0\"><img id=\"e\" width=\"20\" height=\"10\">x</body>", u"e.offsetLeft", "0",
       u"e.align = 'right'", "380"},
      {"a picture's align taken away", "<body style=\"margin:0\"><img id=\"e\" align=\"right\" width=\"20\" height=\"10\"></body>",
       u"e.offsetLeft", "380", u"e.removeAttribute('align')", "0"},
      {"a picture's hspace", "<body style=\"margin:0\"><img id=\"e\" width=\"20\" height=\"10\"></body>", u"e.offsetLeft", "0",
       u"e.hspace = 12", "12"},
      {"a cell's height", "<body style=\"margin:0\"><table><tr><td id=\"e\"></td></tr></table></body>", u"e.offsetHeight", "2",
       u"e.setAttribute('height', '40')", "42"},
      {"a row's height", "<body style=\"margin:0\"><table><tr id=\"r\"><td id=\"e\"></td></tr></table></body>", u"e.offsetHeight",
       "2", u"document.getElementById('r').height = '30'", "30"},
      {"a table's cellpadding", "<body style=\"margin:0\"><table><tr><td id=\"e\"></td></tr></table></body>", u"e.offsetWidth", "2",
       u"document.getElementsByTagName('table')[0].cellPadding = '8'", "16"},
      {"a table's align", "<body style=\"margin:0\"><table id=\"e\" width=\"100\"><tr><td></td></tr></table></body>",
       u"e.offsetLeft", "0", u"e.align = 'center'", "150"},
      {"a rule's width", "<body style=\"margin:0\"><hr id=\"e\"></body>", u"e.offsetWidth", "400", u"e.width = '50%'", "202"},
      {"a rule's size", "<body style=\"margin:0\"><hr id=\"e\"></body>", u"e.offsetHeight", "2", u"e.size = '7'", "7"},
      {"the body's leftMargin", "<body><div id=\"e\"></div></body>", u"e.offsetLeft", "8", u"document.body.leftMargin = '30'",
       "30"},
      {"the body's bgColor", "<body></body>", u"document.body.currentStyle.backgroundColor", "transparent",
       u"document.body.bgColor = 'red'", "#ff0000"},
      {"a font's size", "<body><font id=\"e\">x</font></body>", u"e.currentStyle.fontSize", "16px", u"e.size = '+3'", "32px"},
      {"a font's color", "<body><font id=\"e\">x</font></body>", u"e.currentStyle.color", "rgb(0, 0, 0)",
       u"e.setAttribute('color', 'chucknorris')", "#c00000"},
  };
  for (const ScriptChange& c : changes) {
    SCOPED_TRACE(c.name);
    // The fragment brings its own body tag, so its attributes are those of the page's real body.
    auto doc = Document::Parse(std::string("<html><head></head>") + c.body + "</html>", "vyr:/app/index.html");
    doc->SetViewSize(400, 300);
    ASSERT_EQ(doc->RunScripts(), 0);
    // The global e lasts through the later Eval calls. It is null in the bgColor row, whose page
    // has no such element and whose scripts don't use it.
    Eval(doc.get(), u"var e = document.getElementById('e');");
    // Besides checking the starting value, this read makes the page work out its layout or style
    // before the change, so a stale result would show in the second read.
    EXPECT_EQ(Eval(doc.get(), c.read), c.before);
    Eval(doc.get(), c.change);
    EXPECT_EQ(Eval(doc.get(), c.read), c.after);
  }
}

// Frames show the pages of a map by their address.
class PageMap : public FrameHost {
 public:
  explicit PageMap(std::map<std::string, std::string> pages) : pages_(std::move(pages)) {}
  // Matches on the end of the address, so "inner.html" also answers for a full address that ends
  // in it. The length test comes first because the subtraction would wrap around for an address
  // shorter than the name. Each call parses a fresh document, which the caller owns.
  std::unique_ptr<Document> LoadFramePage(const std::string& url, PageRights, const BindRequest&) override {
    for (const auto& [name, html] : pages_) {
      if (url.size() >= name.size() && url.compare(url.size() - name.size(), name.size(), name) == 0) {
        return Document::Parse(html, url);
      }
    }
    return nullptr;
  }
  void FramePageComplete(Document*) override {}
  void NavigateFrame(Document*, DomNode*, const std::string&, PageRights, const BindRequest&) override {}

 private:
  std::map<std::string, std::string> pages_;
};

// A frame's marginwidth and marginheight are its page's body's margins, unless the body's own
// attributes or the page's sheet give others.
TEST(PresentationalAttributes, AFramesMarginsAreItsPagesBodys) {
  // The two sides are settled separately: with leftmargin 3 on the body and a frame giving 20 and
  // 0, the left becomes 3 while the top stays 0. With nothing given, both are the default 8.
  struct Case {
    const char* name;
    const char* frame;  // the frame's attributes
    const char* page;   // the page it shows
    const char* left;   // where the page's first block stands
    const char* top;
  } cases[] = {
      {"none", "", "<html><body><div id=\"d\"></div></body></html>", "8", "8"},
      {"marginwidth and marginheight", " marginwidth=\"20\" marginheight=\"0\"",
       "<html><body><div id=\"d\"></div></body></html>", "20", "0"},
      {"the body's own attributes over them", " marginwidth=\"20\" marginheight=\"0\"",
       "<html><body leftmargin=\"3\"><div id=\"d\"></div></body></html>", "3", "0"},
      {"the page's sheet over them", " marginwidth=\"20\" marginheight=\"20\"",
       "<html><head><style>body{margin:1px}</style></head><body><div id=\"d\"></div></body></html>", "1", "1"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Declared before the document, which is handed its address, so that it is destroyed after it.
    PageMap pages({{"inner.html", c.page}});
    auto doc = Document::Parse(std::string("<html><body><iframe id=\"f\" src=\"inner.html\" width=\"200\" height=\"100\"") +
                                   c.frame + "></iframe></body></html>",
                               "vyr:/app/index.html");
    // The host is in place before scripts run and the frame's document is asked for, as the
    // frame's page comes from it.
    doc->SetFrameHost(&pages);
    doc->SetViewSize(400, 300);
    ASSERT_EQ(doc->RunScripts(), 0);
    Document* inner = doc->FrameDocument(doc->GetElementById("f"));
    ASSERT_NE(inner, nullptr);
    // Runs in the frame's own page, so the offsets count from that page's corner and not from
    // where the frame stands in the outer one.
    Eval(inner, u"var d = document.getElementById('d');");
    EXPECT_EQ(Eval(inner, u"d.offsetLeft"), c.left);
    EXPECT_EQ(Eval(inner, u"d.offsetTop"), c.top);
  }
}

}  // namespace
}  // namespace platform::html
