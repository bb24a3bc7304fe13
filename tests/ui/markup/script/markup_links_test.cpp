// The installed link handlers of drawn markup: a script link clicked in a window of a container
// runs in that container's page; web and mail links reach the desktop's opener as one checked
// argument; anything else goes nowhere.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/container.h"
#include "host_fixture.h"
#include "platform/html/document/dom.h"
#include "platform/variant.h"
#include "services/browser_methods.h"
#include "ui/markup/markup.h"
#include "ui/markup/script/markup_links.h"

namespace {

using vyr::host::BrowserContainer;

// Global because the recorder is a plain function. It is emptied before each test and again for
// each address, so an entry belongs to one click.
std::vector<std::vector<std::string>> gOpened;
// Takes the place of the desktop's opener: it keeps the argument list, starts no program and
// reports success.
bool RecordOpener(const std::vector<std::string>& argv) {
  gOpened.push_back(argv);
  return true;
}

// Clicks the word "here" of a one-link text in `window`.
void ClickLink(const std::u16string& href, HWND window) {
  std::unique_ptr<VYRTEXTOUT> text;
  TextDrawContext context;
  RECT rect{0, 0, 400, 100};
  DrawTextWithFont(&text, context, u"[link href=\"" + href + u"\"]here[/link]", &rect, "Segoe UI", 12, 0,
                   TEXTOUT_MEASURE);
  // A failed assertion leaves this helper and not the calling test, which carries on with its next
  // line.
  ASSERT_TRUE(text);
  for (const TextToken& token : text->tokens) {
    if (token.kind != 1 || token.text != u"here" || !token.run) continue;
    const int hit = text->HitTest(POINT{static_cast<LONG>(token.run->x + 1), static_cast<LONG>(token.run->y + 2)});
    ASSERT_GE(hit, 0);
    // A link that is refused later on still counts as clicked, so the answer is 1 for each address
    // in the tests below.
    EXPECT_EQ(text->ClickLink(hit, window), 1);
    return;
  }
  ADD_FAILURE() << "no link word";
}

// Each test gets a page whose script list records what ran, and an opener that only records. The
// opener is replaced before the handlers are installed, so no click can start a program. The
// handlers are taken out before the host fixture is torn down.
class MarkupLinksTest : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    Write("app/main.html", "<html><head><script>var clicked = [];</script></head><body></body></html>");
    UseFolder();
    gOpened.clear();
    SetMarkupOpenerForTesting(&RecordOpener);
    VYRInstallMarkupLinkHandlers();
  }
  void TearDown() override {
    SetMarkupLinkHandlers({});
    SetMarkupOpenerForTesting(nullptr);
    HostFixture::TearDown();
  }
  static std::string Clicked(BrowserContainer* c) {
    // Reads the page's list by running a script in its engine. The result is turned into text
    // before the variant that holds it is cleared.
    VARIANT v;
    VariantInit(&v);
    c->CurrentDocument()->Engine()->ExecScript(u"clicked.join('|')", u"JScript", &v);
    std::string text = platform::html::VariantText(v);
    VariantClear(&v);
    return text;
  }
};

TEST_F(MarkupLinksTest, ScriptLinksRunInTheClickedWindowsContainer) {
  BrowserContainer* app = BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
  ASSERT_EQ(app->Navigate("vyr:/main.html"), S_OK);
  ClickLink(u"js:clicked.push('one')", app->Window());
  ClickLink(u"javascript:clicked.push('two')", app->Window());
  // A label inside the container's window runs in the same page.
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "MarkupLinkLabel";
  RegisterClassA(&wc);
  // A child of the container's window: the click has to find the container through the label's
  // parent.
  HWND label = CreateWindowExA(0, "MarkupLinkLabel", "", WS_CHILD, 0, 0, 50, 20, app->Window(), nullptr, nullptr,
                               nullptr);
  ASSERT_NE(label, nullptr);
  ClickLink(u"js:clicked.push('label')", label);
  // A broken script changes nothing; a window of no container runs nothing.
  ClickLink(u"js:clicked.push(", app->Window());
  HWND loose = CreateWindowExA(0, "MarkupLinkLabel", "", 0, 0, 0, 50, 20, nullptr, nullptr, nullptr, nullptr);
  ClickLink(u"js:clicked.push('loose')", loose);
  // The list keeps the order of the clicks, so this also shows that neither the broken script nor
  // the loose window added an entry.
  EXPECT_EQ(Clicked(app), "one|two|label");
  EXPECT_TRUE(gOpened.empty());

  // The narrow script holds é as the single byte E9. It reads back as C3 A9, the UTF-8 form of the
  // same letter, so the bytes were converted and not passed through.
  EXPECT_EQ(VYRContainerExecScript(app->Window(), "clicked.push('ansi \xE9')", nullptr), 0);
  EXPECT_EQ(VYRContainerExecScript(label, nullptr, u"clicked.push('wide')"), 0);
  // The answer is 0 when the script ran and 2 when it did not complete: an empty script, a window
  // outside a container and a script that throws.
  EXPECT_EQ(VYRContainerExecScript(app->Window(), "", nullptr), 2);
  EXPECT_EQ(VYRContainerExecScript(loose, "clicked.push('x')", nullptr), 2);
  EXPECT_EQ(VYRContainerExecScript(app->Window(), "throw 1", nullptr), 2);
  EXPECT_EQ(Clicked(app), "one|two|label|ansi \xC3\xA9|wide");
  DestroyWindow(loose);
  DestroyWindow(label);
  app->Destroy();
}

TEST_F(MarkupLinksTest, AddressesReachTheOpenerAsOneCheckedArgument) {
  struct Case {
    const char16_t* href;
    const char* opened;  // null: nothing is started
  } cases[] = {
      {u"https://example.test/a?b=c", "https://example.test/a?b=c"},
      {u"HTTP://example.test/", "HTTP://example.test/"},
      {u"mailto:someone@example.test", "mailto:someone@example.test"},
      {u"www.example.test", "http://www.example.test"},
      {u"http://example.test/a b", nullptr},
      {u"ftp://example.test/file", nullptr},
      {u"file:///etc/passwd", nullptr},
      {u"C:\\Windows\\x.exe", nullptr},
  };
  for (const Case& c : cases) {
    gOpened.clear();
    // No window is needed, since an address goes to the opener and not to a page.
    ClickLink(c.href, nullptr);
    if (!c.opened) {
      EXPECT_TRUE(gOpened.empty()) << platform::html::Utf16ToUtf8(c.href);
      continue;
    }
    // Must hold before the first entry is read below.
    ASSERT_EQ(gOpened.size(), 1u) << platform::html::Utf16ToUtf8(c.href);
    EXPECT_EQ(gOpened[0], (std::vector<std::string>{"/usr/bin/xdg-open", c.opened}));
  }
  // Asked directly, the check answers a refused address with an empty string. A leading dash, a
  // tab inside and an empty address are all refused.
  EXPECT_EQ(MarkupExternalAddress("-http://x"), "");
  EXPECT_EQ(MarkupExternalAddress("http://x\ty"), "");
  EXPECT_EQ(MarkupExternalAddress(""), "");
}

}  // namespace
