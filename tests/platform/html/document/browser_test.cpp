// The browser object: events in a browser's order, a cancelled navigation, the travel log,
// failed loads, new-window requests, and what a protocol handler's MIME type decides.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>

#include "platform/html/document/browser.h"
#include "platform/html/layout/page_layout.h"
#include "platform/text.h"
#include "platform/user/input.h"
#include "platform/variant.h"
#include "tests/platform/html/document/memory_protocol.h"
#include "tests/platform/html/document/page_eval.h"

namespace platform::html {
namespace {

// Pages served from memory under "mem:"; the MIME type comes from the table.
std::map<std::string, std::pair<std::string, std::string>>& Pages() {
  // Maps a full URL to its MIME type and bytes. The table outlives a single test, which is why
  // SetUp empties it; the handler looks it up at load time, so a test may add or replace pages
  // right before navigating.
  static std::map<std::string, std::pair<std::string, std::string>> pages;
  return pages;
}

class Recorder : public WebBrowserEvents {
 public:
  // Logs first and cancels after, so a refused navigation still leaves its "before" entry.
  void BeforeNavigate2(const std::string& url, DWORD, bool* cancel) override {
    log.push_back("before " + url);
    if (url == cancelUrl) *cancel = true;
  }
  void NavigateComplete2(const std::string& url) override { log.push_back("navigated " + url); }
  void DocumentComplete(const std::string& url) override {
    log.push_back("complete " + url);
    // Runs inside the event itself, so a test can look at the page in the state the host finds it
    // in at DocumentComplete.
    if (onComplete) onComplete();
  }
  void NavigateError(const std::string& url, HRESULT, bool*) override { log.push_back("error " + url); }
  // Refuses every new window, so a test sees the request and no page is loaded for it.
  void NewWindow3(bool* cancel, DWORD flags, const std::string& context, const std::string& url) override {
    log.push_back("newwindow " + url + " from " + context + " flags " + std::to_string(flags));
    *cancel = true;
  }
  void TitleChange(const std::string& title) override { log.push_back("title " + title); }
  void DocumentCreated(Document*) override { log.push_back("created"); }
  std::vector<std::string> log;
  std::string cancelUrl;
  std::function<void()> onComplete;
};

class BrowserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Registers a factory rather than a handler: each call makes a MemoryProtocol of its own, and
    // all of them read the one table.
    RegisterNameSpace("mem", [] {
      return std::make_unique<MemoryProtocol>([](const std::string& url, std::string* mime, std::string* bytes) {
        auto it = Pages().find(url);
        // A URL that is not in the table makes the load fail; the tests use mem:missing.html for
        // that.
        if (it == Pages().end()) return false;
        *mime = it->second.first;
        *bytes = it->second.second;
        return true;
      });
    });
    Pages().clear();
    // The script changes the title that the markup set, so the two title events can be told apart
    // in the log.
    Pages()["mem:one.html"] = {"text/html", "<title>One</title><script>var ran = 1; document.title = 'Uno';</script>"};
    Pages()["mem:two.html"] = {"text/html;charset=utf-8", "<a id='n' href='three.html' target='_blank'>x</a>"};
    Pages()["mem:text.html"] = {"text/plain", "<script>var ran = 1;</script>"};
    browser.Advise(&events);
  }
  // The registration is not tied to the fixture object, so it is taken back here and does not
  // reach other tests.
  void TearDown() override { UnregisterNameSpace("mem"); }
  WebBrowser browser;
  Recorder events;
};

TEST_F(BrowserTest, EventsComeInBrowserOrder) {
  ASSERT_EQ(browser.Navigate2("mem:one.html"), S_OK);
  // The markup's title is told before the document is announced, the script's change after it, and
  // completion comes last. The whole log is compared, so an extra or repeated event fails too.
  std::vector<std::string> expected = {"before mem:one.html", "navigated mem:one.html", "title One", "created",
                                       "title Uno", "complete mem:one.html"};
  EXPECT_EQ(events.log, expected);
  EXPECT_EQ(browser.document()->Title(), "Uno");
}

// The window's chrome, the load bracket and the page's security, as the sink hears them.
class ChromeRecorder : public Recorder {
 public:
  // Recorder does not log any of the events from here down, which keeps the exact logs of the
  // other tests free of them.
  void DownloadBegin() override { log.push_back("download begin"); }
  void DownloadComplete() override { log.push_back("download complete"); }
  void OnVisible(bool v) override { log.push_back(std::string("visible ") + (v ? "1" : "0")); }
  void OnToolBar(bool v) override { log.push_back(std::string("toolbar ") + (v ? "1" : "0")); }
  void OnMenuBar(bool v) override { log.push_back(std::string("menubar ") + (v ? "1" : "0")); }
  void OnStatusBar(bool v) override { log.push_back(std::string("statusbar ") + (v ? "1" : "0")); }
  void OnFullScreen(bool v) override { log.push_back(std::string("fullscreen ") + (v ? "1" : "0")); }
  void OnTheaterMode(bool v) override { log.push_back(std::string("theater ") + (v ? "1" : "0")); }
  void OnAddressBar(bool v) override { log.push_back(std::string("addressbar ") + (v ? "1" : "0")); }
  void WindowSetResizable(bool v) override { log.push_back(std::string("resizable ") + (v ? "1" : "0")); }
  void SetSecureLockIcon(long level) override { log.push_back("secure " + std::to_string(level)); }
};

TEST_F(BrowserTest, ChromeChangesAndLoadsAreHeard) {
  ChromeRecorder heard;
  // From here on this local recorder is the sink. The fixture's browser lives longer, so events is
  // put back at the end.
  browser.Advise(&heard);
  // Each property is heard when it changes, and only then.
  const struct {
    void (WebBrowser::*put)(bool);
    bool BrowserChrome::*field;
    const char* name;
  } kProperties[] = {
      {&WebBrowser::put_Visible, &BrowserChrome::visible, "visible"},
      {&WebBrowser::put_ToolBar, &BrowserChrome::toolBar, "toolbar"},
      {&WebBrowser::put_MenuBar, &BrowserChrome::menuBar, "menubar"},
      {&WebBrowser::put_StatusBar, &BrowserChrome::statusBar, "statusbar"},
      {&WebBrowser::put_FullScreen, &BrowserChrome::fullScreen, "fullscreen"},
      {&WebBrowser::put_TheaterMode, &BrowserChrome::theaterMode, "theater"},
      {&WebBrowser::put_AddressBar, &BrowserChrome::addressBar, "addressbar"},
      {&WebBrowser::put_Resizable, &BrowserChrome::resizable, "resizable"},
  };
  for (const auto& p : kProperties) {
    SCOPED_TRACE(p.name);
    heard.log.clear();
    // Starts from the value the browser has, so the test does not depend on the defaults.
    const bool was = browser.Chrome().*p.field;
    (browser.*p.put)(was);
    EXPECT_TRUE(heard.log.empty());
    (browser.*p.put)(!was);
    (browser.*p.put)(!was);
    // Three calls, one entry: setting the old value is silent, the first flip is heard, and the
    // repeated flip is silent again. A property that began as true logs " 0".
    EXPECT_EQ(heard.log, std::vector<std::string>({std::string(p.name) + (was ? " 0" : " 1")}));
    EXPECT_EQ(browser.Chrome().*p.field, !was);
  }
  // A load is bracketed by the download pair, also when it fails.
  heard.log.clear();
  ASSERT_EQ(browser.Navigate2("mem:one.html"), S_OK);
  std::vector<std::string> expected = {"before mem:one.html", "download begin", "download complete",
                                       "navigated mem:one.html", "title One", "created", "title Uno",
                                       "complete mem:one.html"};
  EXPECT_EQ(heard.log, expected);
  heard.log.clear();
  EXPECT_NE(browser.Navigate2("mem:missing.html"), S_OK);
  // The bracket closes before the outcome is told, here the error and above the "navigated" event.
  expected = {"before mem:missing.html", "download begin", "download complete", "error mem:missing.html"};
  EXPECT_EQ(heard.log, expected);
  // The lock follows the shown page's scheme and is heard when it changes.
  RegisterNameSpace("https", [] {
    // Answers every https URL with the same small page from memory, so no connection is made.
    return std::make_unique<MemoryProtocol>([](const std::string&, std::string* mime, std::string* bytes) {
      *mime = "text/html";
      *bytes = "<p>secure</p>";
      return true;
    });
  });
  // The rows build on each other: the second page has the same lock as the first, so nothing is
  // heard, and its upper-case scheme shows that case does not matter. Changing the order changes
  // what heard must be.
  const struct {
    const char* url;
    long lock;
    bool heard;
  } kPages[] = {
      {"https://127.0.0.1/a.html", SECURELOCKICON_SECURE_UNKNOWN_BITS, true},
      {"HTTPS://127.0.0.1/b.html", SECURELOCKICON_SECURE_UNKNOWN_BITS, false},
      {"mem:one.html", SECURELOCKICON_UNSECURE, true},
  };
  for (const auto& page : kPages) {
    heard.log.clear();
    ASSERT_EQ(browser.Navigate2(page.url), S_OK) << page.url;
    EXPECT_EQ(browser.SecureLockIcon(), page.lock) << page.url;
    // Searches the log instead of comparing it, since the load's other events are in it as well.
    const bool told = std::find(heard.log.begin(), heard.log.end(), "secure " + std::to_string(page.lock)) !=
                      heard.log.end();
    EXPECT_EQ(told, page.heard) << page.url;
  }
  UnregisterNameSpace("https");
  browser.Advise(&events);
}

// A cancelled navigation is no failure: Navigate2 answers S_OK, neither an error nor a "navigated"
// event follows, and the travel log does not grow.
TEST_F(BrowserTest, CancelledNavigationKeepsThePage) {
  browser.Navigate2("mem:one.html");
  events.log.clear();
  events.cancelUrl = "mem:two.html";
  EXPECT_EQ(browser.Navigate2("mem:two.html"), S_OK);
  EXPECT_EQ(events.log, std::vector<std::string>{"before mem:two.html"});
  EXPECT_EQ(browser.LocationURL(), "mem:one.html");
  EXPECT_EQ(browser.TravelLog().size(), 1u);
}

TEST_F(BrowserTest, TravelLogBackAndForward) {
  browser.Navigate2("mem:one.html");
  browser.Navigate2("mem:two.html");
  // Going back moves the position and keeps the later entry, which is what lets GoForward return
  // to the second page.
  ASSERT_EQ(browser.GoBack(), S_OK);
  EXPECT_EQ(browser.LocationURL(), "mem:one.html");
  EXPECT_NE(browser.GoBack(), S_OK);  // nothing before the first page
  ASSERT_EQ(browser.GoForward(), S_OK);
  EXPECT_EQ(browser.LocationURL(), "mem:two.html");
  browser.GoBack();
  // The position is at one.html again, so two.html is cut off before text.html is added. The list
  // ends with two entries, not three.
  browser.Navigate2("mem:text.html");  // a new page drops the forward entries
  EXPECT_EQ(browser.TravelLog(), (std::vector<std::string>{"mem:one.html", "mem:text.html"}));
  EXPECT_NE(browser.GoForward(), S_OK);
  EXPECT_EQ(browser.ExecWB(OLECMDID_REFRESH, 0), S_OK);
  // A refresh loads the current page again without adding an entry.
  EXPECT_EQ(browser.TravelLog().size(), 2u);
}

TEST_F(BrowserTest, FailedLoadFiresNavigateErrorAndKeepsThePage) {
  browser.Navigate2("mem:one.html");
  events.log.clear();
  // The error for a page its handler does not have is passed on to the caller, not only to the
  // sink.
  EXPECT_EQ(browser.Navigate2("mem:missing.html"), INET_E_RESOURCE_NOT_FOUND);
  EXPECT_EQ(events.log, (std::vector<std::string>{"before mem:missing.html", "error mem:missing.html"}));
  EXPECT_EQ(browser.LocationURL(), "mem:one.html");
  // No handler is registered for this scheme, so the navigation has to fail without one being
  // asked.
  EXPECT_NE(browser.Navigate2("nosuchscheme:x"), S_OK);
}

TEST_F(BrowserTest, PlainTextIsShownNotRun) {
  browser.Navigate2("mem:text.html");
  VARIANT v;
  VariantInit(&v);
  browser.document()->Engine()->GetGlobal(u"ran", &v);
  // The global must not exist with the value 1, which it would have if the text had been parsed as
  // HTML and its script run.
  EXPECT_NE(VariantText(v), "1");
  VariantClear(&v);
  // The text sits in a pre element, and its tags come back as characters, unparsed.
  EXPECT_EQ(Document::InnerText(browser.document()->GetElementsByTagName("pre").front()),
            "<script>var ran = 1;</script>");
}

TEST_F(BrowserTest, BlankTargetLinkAsksForANewWindow) {
  browser.Navigate2("mem:two.html");
  events.log.clear();
  VARIANT r;
  VariantInit(&r);
  browser.document()->Engine()->ExecScript(u"document.getElementById('n').click()", u"", &r);
  // The relative href is resolved against the page that holds the link. The target page is not in
  // the table, which does no harm because Recorder cancels the request.
  EXPECT_EQ(events.log, std::vector<std::string>{"newwindow mem:three.html from mem:two.html flags 6"});
}

TEST_F(BrowserTest, NavigationFromRunningScriptWaitsForTheScript) {
  Pages()["mem:jump.html"] = {"text/html", "<a id='a' href='one.html'></a><script>document.getElementById('a').click(); var after = 2;</script>"};
  // The script's click asks for one.html while jump.html is still loading. When Navigate2 returns,
  // that second navigation has already been done, with no call to RunPendingNavigations.
  browser.Navigate2("mem:jump.html");
  EXPECT_EQ(browser.LocationURL(), "mem:one.html");
  EXPECT_EQ(events.log.back(), "complete mem:one.html");
}

// A link or a form's button that the user clicks or presses a key on: the page's handling of
// that input goes on after it asked for the next page (the click's end, the window's hold on
// the pointer), so the page stays the browser's and answers until it has returned; the next
// page comes in the thread's next turn.
TEST_F(BrowserTest, APageLeftByTheUsersClickOrKeyStaysUntilItsInputHasReturned) {
  Pages()["mem:leave.html"] = {
      "text/html",
      "<body style='margin:0'><a id=link href='one.html' style='display:block;height:20px'>on</a>"
      "<form action='one.html' method=get><input type=submit id=get value=Get></form>"
      "<form action='one.html' method=post><input type=submit id=post name=p value=Post></form>"
      "<script>var stays = 'here';</script></body>"};
  // The GET form's button has no name, so the form sends no fields and its address ends in a bare
  // question mark. The table is keyed by the full URL and needs an entry for that form too.
  Pages()["mem:one.html?"] = Pages()["mem:one.html"];
  enum How { kClick, kEnter, kSpace };
  // lands is the address after the turn. A POST carries its field in the request's body, so its
  // address stays mem:one.html, while the GET one gains the question mark.
  const struct Case {
    const char* id;
    How how;
    const char* lands;
  } cases[] = {
      {"link", kClick, "mem:one.html"},   {"link", kEnter, "mem:one.html"},
      {"get", kClick, "mem:one.html?"},   {"get", kSpace, "mem:one.html?"},
      {"post", kClick, "mem:one.html"},   {"post", kEnter, "mem:one.html"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.id) + " #" + std::to_string(c.how));
    // Each case starts from a newly loaded page, since the case before it has navigated away.
    ASSERT_EQ(browser.Navigate2("mem:leave.html"), S_OK);
    Document* page = browser.document();
    ASSERT_NE(page, nullptr);
    // The layout needs a view size before ElementBox can tell where the element lies.
    page->SetViewSize(400, 300);
    layout::ElementBox box;
    ASSERT_TRUE(page->ElementBox(page->GetElementById(c.id), &box));
    if (c.how == kClick) {
      // Three pixels in from the border's corner, so that the point falls on the element and not
      // on its edge.
      page->PointerDown(box.border.x + 3, box.border.y + 3);
      page->PointerUp(box.border.x + 3, box.border.y + 3);
    } else {
      // The key goes to the focused element, so focus has to be set first.
      Eval(page, (u"document.getElementById('" + Utf8ToWide(c.id) + u"').focus()").c_str());
      page->KeyDown(c.how == kEnter ? VK_RETURN : VK_SPACE);
    }
    // Compares the pointer, not just the address: the very same document must still be the
    // browser's after the input has returned.
    ASSERT_EQ(browser.document(), page);
    EXPECT_EQ(browser.LocationURL(), "mem:leave.html");
    EXPECT_EQ(Eval(page, u"stays"), "here");
    // Exactly one navigation waits; a press and release, or a key, must not queue it twice.
    EXPECT_EQ(browser.PendingNavigations(), 1u);
    // Plays the part of the thread's next turn. From here page must not be used, because the
    // browser moves to another document.
    RunPendingNavigations();
    EXPECT_EQ(browser.LocationURL(), c.lands);
    EXPECT_NE(browser.document(), nullptr);
    EXPECT_EQ(events.log.back(), std::string("complete ") + c.lands);
  }
}

// The page's load event runs after its scripts and before the host hears DocumentComplete;
// a handler assigned by script replaces the markup's, and null removes it.
TEST_F(BrowserTest, LoadEventFiresBeforeDocumentComplete) {
  // order is what the page's own array holds, joined with '|', at the moment the host hears
  // DocumentComplete.
  struct Case { const char* body; const char* order; } cases[] = {
      {"<body onload=\"order.push('load')\"><script>var order = ['script'];</script>", "script|load"},
      {"<body onload=\"order.push('load')\"><script>var order = ['script']; document.body.onload = null;</script>",
       "script"},
      {"<body onload=\"order.push('inline')\"><script>var order = ['script'];"
       "document.body.onload = function () { order.push('assigned'); };</script>", "script|assigned"},
      {"<body><script>var order = ['script']; window.onload = function () { order.push('window'); };</script>",
       "script|window"},
      {"<body><script>var order = ['script'];"
       "document.body.attachEvent('onload', function () { order.push('attached'); });</script>", "script|attached"},
  };
  for (const Case& c : cases) {
    // Closes the tags that the cases leave open, and replaces the page of the case before.
    Pages()["mem:load.html"] = {"text/html", std::string("<html>") + c.body + "</body></html>"};
    std::string seen;
    // Reads the array inside the event. A load handler that ran only after DocumentComplete would
    // be missing from seen, although it would show up if the array were read after Navigate2.
    events.onComplete = [&] {
      VARIANT v;
      VariantInit(&v);
      browser.document()->Engine()->ExecScript(u"order.join('|')", u"", &v);
      seen = VariantText(v);
      VariantClear(&v);
    };
    ASSERT_EQ(browser.Navigate2("mem:load.html"), S_OK);
    EXPECT_EQ(seen, c.order) << c.body;
  }
  // The callback refers to seen, a local of the loop that is gone by now, so it must not stay set.
  events.onComplete = nullptr;
}

// Prepared pages arrive behind a byte-order mark, as UTF-8 or UTF-16 in either order.
TEST_F(BrowserTest, PagesBehindAByteOrderMarkAreDecoded) {
  // Widens ASCII only: each character becomes a pair with a zero byte, second for little-endian
  // and first for big-endian. 'W' is 57 00 in one and 00 57 in the other.
  auto utf16 = [](const std::string& ascii, bool little) {
    std::string out = little ? std::string("\xFF\xFE", 2) : std::string("\xFE\xFF", 2);
    for (char c : ascii) {
      out.push_back(little ? c : '\0');
      out.push_back(little ? '\0' : c);
    }
    return out;
  };
  const std::string page = "<title>Wide</title><script>var ran = 'yes';</script>";
  // The same page in three encodings. The MIME type given below names no charset, so the mark
  // alone tells how to read the bytes.
  const std::pair<std::string, std::string> kPages[] = {
      {"mem:le.html", utf16(page, true)},
      {"mem:be.html", utf16(page, false)},
      {"mem:bom.html", "\xEF\xBB\xBF" + page},
  };
  for (const auto& [url, bytes] : kPages) {
    Pages()[url] = {"text/html", bytes};
    ASSERT_EQ(browser.Navigate2(url), S_OK) << url;
    EXPECT_EQ(browser.document()->Title(), "Wide") << url;
    VARIANT v;
    VariantInit(&v);
    // The title shows that the markup was decoded; this shows that the script's text was too, and
    // that it ran.
    browser.document()->Engine()->GetGlobal(u"ran", &v);
    EXPECT_EQ(VariantText(v), "yes") << url;
    VariantClear(&v);
  }
  // The length is given because the literal holds a zero byte that would otherwise end the string.
  // E9 00 is U+00E9 in little-endian, which is C3 A9 in UTF-8.
  EXPECT_EQ(DecodeContentBytes(std::string("\xFF\xFE\xE9\0", 4)), "\xC3\xA9");
  // 00 D8 is D800, the first half of a pair with nothing after it; it becomes the replacement
  // character U+FFFD, EF BF BD in UTF-8.
  EXPECT_EQ(DecodeContentBytes(std::string("\xFF\xFE\x00\xD8", 4)), "\xEF\xBF\xBD");  // a lone surrogate
  // Without a mark the bytes come back unchanged, even where they are not valid UTF-8.
  EXPECT_EQ(DecodeContentBytes("\xFF"), "\xFF");
}

TEST(Protocol, FileUrlServesBytesAndMimeTypes) {
  // The process id keeps test processes that run side by side out of each other's directory.
  auto dir = std::filesystem::temp_directory_path() / ("vyr_doc_" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  // Eight characters of markup, a zero byte and FF make ten. They show that a file is read in full
  // and as raw bytes, neither cut at the zero nor converted.
  std::string bytes("<p>x</p>\0\xff", 10);
  std::ofstream(dir / "a b.html", std::ios::binary) << bytes;
  // The file on disk has a space in its name and the URL has %20, so the load works only if the
  // escape is decoded.
  std::string url = "file:///C:" + (dir / "a%20b.html").string();
  LoadResult r = LoadUrl(url);
  EXPECT_EQ(r.result, S_OK);
  EXPECT_EQ(r.bytes, bytes);
  EXPECT_EQ(r.mimeType, "text/html");
  EXPECT_NE(LoadUrl("file:///C:" + (dir / "none.html").string()).result, S_OK);
  std::filesystem::remove_all(dir);

  // The extension is matched without regard to case, and a query after it is ignored. An unknown
  // one gives text/plain, and so does a name without one: the dot in "dir.d/noext" belongs to the
  // directory. Only the empty address gives an empty type.
  const std::pair<const char*, const char*> kTypes[] = {
      {"vyr:/a.JS", "text/javascript"}, {"x.vyr", "text/javascript"}, {"a.htm", "text/html"},
      {"a.HTML?x=1", "text/html"}, {"s.css", "text/css"}, {"b.htc", "text/x-component"},
      {"d.dvc", "text/x-drovadefs"}, {"img.png", "text/plain"}, {"dir.d/noext", "text/plain"}, {"", ""}};
  for (const auto& [u, type] : kTypes) EXPECT_EQ(MimeTypeFromExtension(u), type) << u;
}

}  // namespace
}  // namespace platform::html

namespace platform::html {
namespace {

TEST(WindowFeaturesText, ReadsBarsPlacesAndSizes) {
  // The last four fields are checked through value_or(-1), so a place that really is -1 would look
  // the same as one not named; no row uses it.
  struct Case {
    const char* text;
    bool toolBar, menuBar, statusBar, addressBar, resizable, fullScreen, theater;
    int left, top, width, height;  // -1: not named
  } cases[] = {
      // Nothing named: every bar shows, nothing placed.
      {"", true, true, true, true, true, false, false, -1, -1, -1, -1},
      {"  ", true, true, true, true, true, false, false, -1, -1, -1, -1},
      // Anything named: the bars not named are off.
      {"width=300", false, false, false, false, false, false, false, -1, -1, 300, -1},
      {"toolbar, STATUS=Yes ,menubar=1,location=0", true, true, true, false, false, false, false, -1, -1, -1, -1},
      {"statusbar=true,addressbar=yes,resizable", false, false, true, true, true, false, false, -1, -1, -1, -1},
      {"fullscreen=yes,channelmode=1", false, false, false, false, false, true, true, -1, -1, -1, -1},
      {"left=-20,top=+15,width=300px,height=200", false, false, false, false, false, false, false, -20, 15, 300, 200},
      // Unreadable values are skipped; sizes and places are kept in range.
      {"toolbar=maybe,width=abc,height=0,left=99999999999999999999", false, false, false, false, false, false, false,
       32767, -1, -1, 1},
      {",,,=,toolbar=yes,unknown=5", true, false, false, false, false, false, false, -1, -1, -1, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // Naming anything switches the unnamed bars off, even if its value cannot be read:
    // "toolbar=maybe" leaves all of them off. Numbers too large for the range are clamped, not
    // wrapped, so the huge left becomes 32767, and a height of 0 becomes 1.
    const WindowFeatures f = ParseWindowFeatures(c.text);
    EXPECT_EQ(f.toolBar, c.toolBar);
    EXPECT_EQ(f.menuBar, c.menuBar);
    EXPECT_EQ(f.statusBar, c.statusBar);
    EXPECT_EQ(f.addressBar, c.addressBar);
    EXPECT_EQ(f.resizable, c.resizable);
    EXPECT_EQ(f.fullScreen, c.fullScreen);
    EXPECT_EQ(f.theaterMode, c.theater);
    EXPECT_EQ(f.left.value_or(-1), c.left);
    EXPECT_EQ(f.top.value_or(-1), c.top);
    EXPECT_EQ(f.width.value_or(-1), c.width);
    EXPECT_EQ(f.height.value_or(-1), c.height);
  }
}

// A dialog's features as the mode documents them: ';' between items, ':' or '=' in one, px or
// bare numbers, em of 16 pixels, a height of at least 100 pixels; centred, not resizable, with
// a status bar and scroll bars unless the text says otherwise.
TEST(WindowFeaturesText, ReadsADialogsFeatures) {
  // As in the test above, -1 stands for a size or place that was not named.
  struct Case {
    const char* text;
    int width, height, left, top;  // -1: not named
    bool center, resizable, status, scroll;
  } cases[] = {
      {"", -1, -1, -1, -1, true, false, true, true},
      {"dialogWidth:300px; dialogHeight:200px", 300, 200, -1, -1, true, false, true, true},
      {" DIALOGWIDTH = 20em ;dialogheight=15EM;", 320, 240, -1, -1, true, false, true, true},
      {"dialogWidth:450; dialogHeight:50px", 450, 100, -1, -1, true, false, true, true},
      {"dialogLeft:-10px; dialogTop:30; center:no; resizable:yes; status:off; scroll:0", -1, -1, -10, 30, false, true,
       false, false},
      {"dialogWidth:300.7px; dialogHeight:2.5em; center=1; status=on", 300, 100, -1, -1, true, false, true, true},
      // Garbage is skipped, item by item; commas are no separators.
      {"%%%;;:=;dialogWidth:wide;dialogHeight:-5px;center:maybe;==;scroll", -1, -1, -1, -1, true, false, true, true},
      {"dialogwidth:400px,dialogheight:300px; resizable:1", -1, -1, -1, -1, true, true, true, true},
      {"dialogWidth:99999999999999em; dialogTop:-99999999px", 32767, -1, -1, -32768, true, false, true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // 20em gives 20 * 16 = 320. 2.5em gives 40, which the least height lifts to 100, and 300.7px
    // is cut to 300. In the row with a comma the whole stretch up to ';' is one unreadable value,
    // so neither size is taken, yet the resizable item after it is.
    const DialogFeatures f = ParseDialogFeatures(c.text);
    EXPECT_EQ(f.width.value_or(-1), c.width);
    EXPECT_EQ(f.height.value_or(-1), c.height);
    EXPECT_EQ(f.left.value_or(-1), c.left);
    EXPECT_EQ(f.top.value_or(-1), c.top);
    EXPECT_EQ(f.center, c.center);
    EXPECT_EQ(f.resizable, c.resizable);
    EXPECT_EQ(f.status, c.status);
    // A bare "scroll" or an unreadable value leaves the default of true as it was.
    EXPECT_EQ(f.scroll, c.scroll);
  }
}

// The opened window's browser hears what a page's window.open asked for, in order.
class OpenedRecorder : public WebBrowserEvents {
 public:
  void BeforeNavigate2(const std::string& url, DWORD, bool*) override { log.push_back("before " + url); }
  void DocumentComplete(const std::string& url) override { log.push_back("complete " + url); }
  void OnVisible(bool v) override { log.push_back(std::string("visible ") + (v ? "1" : "0")); }
  void OnToolBar(bool v) override { log.push_back(std::string("toolbar ") + (v ? "1" : "0")); }
  void OnMenuBar(bool v) override { log.push_back(std::string("menubar ") + (v ? "1" : "0")); }
  void OnStatusBar(bool v) override { log.push_back(std::string("statusbar ") + (v ? "1" : "0")); }
  void OnFullScreen(bool v) override { log.push_back(std::string("fullscreen ") + (v ? "1" : "0")); }
  void OnTheaterMode(bool v) override { log.push_back(std::string("theater ") + (v ? "1" : "0")); }
  void OnAddressBar(bool v) override { log.push_back(std::string("addressbar ") + (v ? "1" : "0")); }
  void WindowSetResizable(bool v) override { log.push_back(std::string("resizable ") + (v ? "1" : "0")); }
  void WindowSetLeft(long v) override { log.push_back("left " + std::to_string(v)); }
  void WindowSetTop(long v) override { log.push_back("top " + std::to_string(v)); }
  void WindowSetWidth(long v) override { log.push_back("width " + std::to_string(v)); }
  void WindowSetHeight(long v) override { log.push_back("height " + std::to_string(v)); }
  // Cancels the close, so the window and its document stay and can be checked afterwards.
  void WindowClosing(bool child, bool* cancel) override {
    log.push_back(std::string("closing ") + (child ? "1" : "0"));
    *cancel = true;
  }
  void StatusTextChange(const std::string& text) override {
    // A colon is taken as the sign of the loader's own messages, which carry an address. A page's
    // status text in these tests must therefore have none, or it will be missing from the log.
    if (!text.empty() && text.find(':') == std::string::npos) log.push_back("status " + text);  // not the loader's
  }
  void CommandStateChange(long command, bool enabled) override {
    log.push_back("command " + std::to_string(command) + (enabled ? " on" : " off"));
  }
  std::vector<std::string> log;
};

class Opener : public OpenedRecorder {
 public:
  // This form of the event can hand back a browser. With giveTo set, the page opens in it; with
  // giveTo null, the request is cancelled.
  void NewWindow3(WebBrowser** target, bool* cancel, DWORD flags, const std::string& context,
                  const std::string& url) override {
    log.push_back("newwindow " + url + " from " + context + " flags " + std::to_string(flags));
    *target = giveTo;
    *cancel = giveTo == nullptr;
  }
  // Not owned: the test that sets it keeps the browser alive while pages may open windows.
  WebBrowser* giveTo = nullptr;
};

TEST_F(BrowserTest, WindowOpenGivesTheNewBrowserItsFeaturesAndPage) {
  Pages()["mem:opener.html"] = {"text/html", "<body></body>"};
  Pages()["mem:popup.html"] = {"text/html", "<script>var greeting = 'hi from ' + window.name; window.status = 'ready';</script>"};
  Opener opener;
  OpenedRecorder opened;
  // Declared after its recorder, so it is destroyed before it and never outlives its own sink.
  WebBrowser popup;
  popup.Advise(&opened);
  opener.giveTo = &popup;
  browser.Advise(&opener);
  ASSERT_EQ(browser.Navigate2("mem:opener.html"), S_OK);
  // Drops the opener page's own load events, so that only the window request is compared below.
  opener.log.clear();
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(browser.document()->Engine()->ExecScript(
                u"var w = window.open('popup.html', 'named', 'toolbar=no,status=yes,left=30,top=40,width=300,height=200');"
                u"w.greeting",
                u"", &r),
            S_OK);
  // The opened page has run its script by the time window.open returns, since the next statement
  // already reads greeting. The name was set before that script, which uses it.
  EXPECT_EQ(VariantText(r), "hi from named");
  VariantClear(&r);
  // Not the user's click: the window is asked for as the page's own.
  EXPECT_EQ(opener.log, std::vector<std::string>{"newwindow mem:popup.html from mem:opener.html flags 4"});
  // The features are told first, then the window is shown, and only then does its page load. A
  // host thus knows the size and bars before anything is visible. Bars that the text does not
  // name, such as the menu bar, are told as off.
  const std::vector<std::string> expected = {
      "toolbar 0",    "menubar 0",    "statusbar 1", "addressbar 0",        "fullscreen 0",
      "theater 0",    "resizable 0",  "left 30",     "top 40",              "width 300",
      "height 200",   "visible 1",    "before mem:popup.html",              "command 2 off",
      "command 1 off", "status ready", "complete mem:popup.html"};
  EXPECT_EQ(opened.log, expected);
  EXPECT_EQ(popup.LocationURL(), "mem:popup.html");
  // The opener asks the opened window to close; its browser only passes the request on.
  opened.log.clear();
  // The opener's script makes this call, but the request reaches the opened window's sink.
  // OpenedRecorder refuses it, so popup keeps its document.
  ASSERT_EQ(browser.document()->Engine()->ExecScript(u"w.close(); window.status", u"", &r), S_OK);
  EXPECT_EQ(opened.log, std::vector<std::string>{"closing 0"});
  EXPECT_NE(popup.document(), nullptr);
  VariantClear(&r);
  // Refused by the host: window.open answers null and nothing loads.
  opener.giveTo = nullptr;
  ASSERT_EQ(browser.document()->Engine()->ExecScript(u"window.open('one.html') === null", u"", &r), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  // True is -1 in a VARIANT_BOOL, so the value is compared with 0 and not with 1.
  EXPECT_NE(r.boolVal, 0);
  VariantClear(&r);  browser.Advise(&events);  // the local recorders go first
}

TEST_F(BrowserTest, AnOpenerReachesOnlyAPageFromItsOwnPlace) {
  Pages()["mem:opener.html"] = {"text/html", "<body></body>"};
  Opener opener;
  WebBrowser popup;
  // Both window.open calls below get this one browser, so the second page replaces the first in
  // it.
  opener.giveTo = &popup;
  browser.Advise(&opener);
  ASSERT_EQ(browser.Navigate2("mem:opener.html"), S_OK);
  // The same pages under another scheme: another place.
  RegisterNameSpace("alt", [] {
    return std::make_unique<MemoryProtocol>([](const std::string& url, std::string* mime, std::string* bytes) {
      // Cuts off the four characters of "alt:" and looks the rest up under "mem:", so alt:one.html
      // serves the bytes of mem:one.html and only the scheme differs.
      auto it = Pages().find("mem:" + url.substr(4));
      if (it == Pages().end()) return false;
      *mime = it->second.first;
      *bytes = it->second.second;
      return true;
    });
  });
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(browser.document()->Engine()->ExecScript(
                u"[window.open('alt:one.html') === null, window.open('one.html') === null].join()", u"", &r),
            S_OK);
  // Both loads ended inside ExecScript, so the scheme is no longer needed.
  UnregisterNameSpace("alt");
  // Both windows opened and showed their pages; only the one from the opener's place is reachable.
  EXPECT_EQ(VariantText(r), "true,false");
  VariantClear(&r);
  EXPECT_EQ(popup.LocationURL(), "mem:one.html");
  // The first page was loaded as well: its entry is here although window.open answered null for
  // it. The null means the opener may not reach the page, not that the window was refused.
  EXPECT_EQ(popup.TravelLog(), (std::vector<std::string>{"alt:one.html", "mem:one.html"}));  browser.Advise(&events);
}

// window.status: a text reaches the browser's host; a page that keeps its own value under that
// name (an element, an object) keeps it, and the host hears nothing of it.
TEST_F(BrowserTest, StatusTextReachesTheHostAndAPagesOwnStatusValueStays) {
  // A global var is a property of window, so var status and window.status share one name. kept can
  // read 'x' only if the element was stored as it is and not turned into text; the later string
  // replaces it, and text reads it back.
  Pages()["mem:status.html"] = {"text/html",
                                "<p id='s'>x</p><script>var status = document.getElementById('s');"
                                "var kept = status.innerText; window.status = 'working'; var text = status;</script>"};
  OpenedRecorder heard;
  browser.Advise(&heard);
  ASSERT_EQ(browser.Navigate2("mem:status.html"), S_OK);
  std::vector<std::string> statuses;
  for (const std::string& line : heard.log) {
    // Picks the lines that start with "status ", as the log also holds the load's other events.
    if (line.rfind("status ", 0) == 0) statuses.push_back(line);
  }
  // A single entry: storing the element under that name told the host nothing.
  EXPECT_EQ(statuses, std::vector<std::string>{"status working"});
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(browser.document()->Engine()->ExecScript(u"kept + ',' + text", u"", &r), S_OK);
  EXPECT_EQ(VariantText(r), "x,working");
  VariantClear(&r);  browser.Advise(&events);
}

}  // namespace
}  // namespace platform::html
