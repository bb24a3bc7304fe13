// The buttons of a form as the user works them: the one that sends the form goes with its
// fields (a named submit button its name and value, the label it shows when it has none; an
// image input the place in its picture that the pointer clicked, as name.x and name.y, 0 and 0
// from the keyboard), read from what a web server of the test's own on loopback received; and
// a reset button puts the form's fields back as the markup had them, unless the page cancels
// its reset. The picture is a PNG that PIL makes.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/html/document/browser.h"
#include "platform/html/layout/page_layout.h"
#include "platform/user/input.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/platform/html/document/page_eval.h"
#include "tests/support/run_tool.h"

namespace platform::html {
namespace {

using vyr::web_test::Answer;
using vyr::web_test::Html;
using vyr::web_test::ReceivedRequest;
using vyr::web_test::RecordingHttpServer;

// A PNG of 40 x 20 pixels, red.
std::string RedPicture() {
  ToolResult made = RunTool({"/usr/bin/python3", "-c",
                             "import io, sys\nfrom PIL import Image\nb = io.BytesIO()\n"
                             "Image.new('RGB', (40, 20), (255, 0, 0)).save(b, 'PNG')\nsys.stdout.buffer.write(b.getvalue())"});
  EXPECT_EQ(made.status, 0);
  return made.out;
}

layout::ElementBox BoxOf(Document* doc, const char* id) {
  layout::ElementBox box;
  EXPECT_TRUE(doc->ElementBox(doc->GetElementById(id), &box)) << id;
  return box;
}

class FormButtons : public ::testing::Test {
 protected:
  void SetUp() override { server.Respond("/pic.png", Answer("200 OK", "Content-Type: image/png\r\n", picture)); }
  // Shows a page of the form `form` (its controls after a field q=a) laid out in a 400 x 300
  // view.
  Document* Show(const std::string& form, const std::string& method = "post") {
    const std::string path = "/page" + std::to_string(++pages_);
    server.Respond(path, Html("<html><body style='margin:0'><form id=f method=" + method + " action='/sent'>"
                              "<input name=q id=q value=a>" + form + "</form></body></html>"));
    EXPECT_EQ(browser.Navigate2(server.Base() + path), S_OK);
    Document* doc = browser.document();
    doc->SetViewSize(400, 300);
    return doc;
  }
  RecordingHttpServer server;
  WebBrowser browser;
  const std::string picture = RedPicture();

 private:
  int pages_ = 0;
};

TEST_F(FormButtons, TheButtonThatSendsTheFormGoesWithItAndAnImageInputSendsWhereItWasClicked) {
  enum How { kClick, kTabEnter, kTabSpace, kEnterInField };
  const struct Case {
    const char* controls;
    How how;
    int x, y;          // the click's place from the border box's top left corner of #b
    const char* sent;  // the body posted to /sent; null for nothing sent
  } cases[] = {
      // The picture's own size, 40 x 20; the place is the picture's, from its top left corner.
      {"<input type=image id=b name=pic src=/pic.png>", kClick, 7, 5, "q=a&pic.x=7&pic.y=5"},
      {"<input type=image id=b name=pic src=/pic.png>", kClick, 39, 19, "q=a&pic.x=39&pic.y=19"},
      // Shown larger by its attributes, the place is the shown picture's.
      {"<input type=image id=b name=pic src=/pic.png width=80 height=40>", kClick, 61, 33, "q=a&pic.x=61&pic.y=33"},
      // A border is no part of the picture: the place counts from inside it.
      {"<input type=image id=b name=pic src=/pic.png style='border:3px solid blue'>", kClick, 10, 10,
       "q=a&pic.x=7&pic.y=7"},
      // Without a name, the bare x and y; a picture that is missing still sends its place.
      {"<input type=image id=b src=/pic.png>", kClick, 2, 3, "q=a&x=2&y=3"},
      {"<input type=image id=b name=pic src=/none.png alt='Go on'>", kClick, 3, 4, "q=a&pic.x=3&pic.y=4"},
      // Reached by Tab and pressed by a key, or Enter in a field clicking the form's first
      // submit button: no place in the picture.
      {"<input type=image id=b name=pic src=/pic.png>", kTabEnter, 0, 0, "q=a&pic.x=0&pic.y=0"},
      {"<input type=image id=b name=pic src=/pic.png>", kTabSpace, 0, 0, "q=a&pic.x=0&pic.y=0"},
      {"<input type=image id=b name=pic src=/pic.png><input type=submit name=later value=L>", kEnterInField, 0, 0,
       "q=a&pic.x=0&pic.y=0"},
      // A submit button: its name and value, the label it shows without a value of its own,
      // and only the one clicked.
      {"<input type=submit id=b name=go value=Send>", kClick, 3, 3, "q=a&go=Send"},
      {"<input type=submit id=b name=go>", kClick, 3, 3, "q=a&go=Submit+Query"},
      {"<input type=submit id=b name=go value=''>", kClick, 3, 3, "q=a&go="},
      {"<input type=submit id=b>", kClick, 3, 3, "q=a"},
      {"<input type=submit name=one value=1><input type=submit id=b name=two value=2>", kClick, 3, 3, "q=a&two=2"},
      {"<input type=submit id=b name=go value=Send>", kTabEnter, 0, 0, "q=a&go=Send"},
      // A button without a type submits, with its value; by key as well.
      {"<button id=b name=n value=v>Go</button>", kClick, 3, 3, "q=a&n=v"},
      {"<button id=b name=n value=v>Go</button>", kTabSpace, 0, 0, "q=a&n=v"},
      {"<button type=submit id=b name=n>Go</button>", kClick, 3, 3, "q=a&n="},
      // Buttons that send nothing.
      {"<button type=button id=b name=n>Go</button>", kClick, 3, 3, nullptr},
      {"<input type=button id=b name=n value=Go>", kClick, 3, 3, nullptr},
      {"<input type=reset id=b name=n>", kClick, 3, 3, nullptr},
      {"<input type=image id=b name=pic src=/pic.png disabled>", kClick, 7, 5, nullptr},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.controls) + " #" + std::to_string(c.how));
    const size_t before = server.Count("/sent");
    server.Respond("/sent", Html("<title>Sent</title>"));
    Document* doc = Show(c.controls);
    ASSERT_NE(doc, nullptr);
    const layout::ElementBox box = BoxOf(doc, "b");
    switch (c.how) {
      case kClick:
        doc->PointerDown(box.border.x + c.x, box.border.y + c.y);
        doc->PointerUp(box.border.x + c.x, box.border.y + c.y);
        break;
      case kTabEnter:
      case kTabSpace:
        Eval(doc, u"document.getElementById('q').focus()");
        doc->KeyDown(VK_TAB);
        ASSERT_EQ(Eval(doc, u"document.activeElement.id"), "b");
        doc->KeyDown(c.how == kTabEnter ? VK_RETURN : VK_SPACE);
        break;
      case kEnterInField:
        Eval(doc, u"document.getElementById('q').focus()");
        doc->KeyDown(VK_RETURN);
        break;
    }
    RunPendingNavigations();
    if (c.sent == nullptr) {
      EXPECT_EQ(server.Count("/sent"), before);
      continue;
    }
    ASSERT_EQ(server.Count("/sent"), before + 1);
    const ReceivedRequest got = server.Received("/sent").back();
    EXPECT_EQ(got.method, "POST");
    EXPECT_EQ(got.body, c.sent);
    EXPECT_EQ(browser.LocationURL(), server.Base() + "/sent");
  }
}

TEST_F(FormButtons, AFormSentByGetCarriesTheImageInputsPlaceInItsQuery) {
  server.Respond("/sent?q=a&pic.x=12&pic.y=9", Html("<title>Sent</title>"));
  Document* doc = Show("<input type=image id=b name=pic src=/pic.png>", "get");
  const layout::ElementBox box = BoxOf(doc, "b");
  EXPECT_EQ(box.content.width, 40);
  EXPECT_EQ(box.content.height, 20);
  doc->PointerDown(box.border.x + 12, box.border.y + 9);
  doc->PointerUp(box.border.x + 12, box.border.y + 9);
  RunPendingNavigations();
  EXPECT_EQ(server.Count("/sent?q=a&pic.x=12&pic.y=9"), 1u);
  EXPECT_EQ(browser.LocationURL(), server.Base() + "/sent?q=a&pic.x=12&pic.y=9");
}

// A reset button, an input or a button, clicked or pressed by a key, and the form's reset():
// the page hears reset first and may cancel it; else every field shows what its markup says,
// whatever the user and script did to it. A reset button outside a form does nothing.
TEST_F(FormButtons, AResetButtonPutsTheFieldsBackUnlessThePageCancels) {
  const std::string form =
      "<textarea id=area>def</textarea><input type=checkbox id=box checked><input type=checkbox id=off>"
      "<input type=radio name=r id=r1 checked><input type=radio name=r id=r2>"
      "<select id=sel><option>one</option><option selected>two</option><option>three</option></select>"
      "<select id=many multiple size=3><option selected>a</option><option>b</option></select>"
      "<input type=reset id=ir><button type=reset id=br>Clear</button><button id=plain type=button>No</button>";
  enum How { kClickInput, kClickButton, kKeyInput, kScript, kClickPlain };
  const struct Case {
    How how;
    bool allow;  // what onreset answers
    bool reset;
  } cases[] = {
      {kClickInput, true, true}, {kClickButton, true, true}, {kKeyInput, true, true}, {kScript, true, true},
      {kClickInput, false, false}, {kClickButton, false, false}, {kScript, false, false}, {kClickPlain, true, false},
  };
  const std::string defaults = "a|def|true|false|true|false|1|true,false", changed = "typed|new|false|true|false|true|2|false,true";
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.how) + (c.allow ? " allowed" : " cancelled"));
    Document* doc = Show(form + "<script>var resets = 0, allow = " + (c.allow ? "true" : "false") +
                         "; document.getElementById('f').onreset = function () { resets++; return allow; };</script>");
    auto state = [doc] {
      return Eval(doc, u"(function () { var g = function (id) { return document.getElementById(id); };"
                       u"return [g('q').value, g('area').value, g('box').checked, g('off').checked, g('r1').checked,"
                       u"g('r2').checked, g('sel').selectedIndex, [g('many').options[0].selected,"
                       u"g('many').options[1].selected].join()].join('|'); })()");
    };
    ASSERT_EQ(state(), defaults);
    // The user types into the field and clicks; script changes the rest.
    Eval(doc, u"document.getElementById('q').focus()");
    doc->KeyDown(VK_BACK);
    for (char32_t ch : std::u32string(U"typed")) doc->KeyChar(ch);
    for (const char* id : {"box", "off", "r2"}) {
      const layout::ElementBox box = BoxOf(doc, id);
      doc->PointerDown(box.border.x + 2, box.border.y + 2);
      doc->PointerUp(box.border.x + 2, box.border.y + 2);
    }
    Eval(doc, u"document.getElementById('area').value = 'new'; document.getElementById('sel').selectedIndex = 2;"
              u"document.getElementById('many').options[0].selected = false;"
              u"document.getElementById('many').options[1].selected = true");
    ASSERT_EQ(state(), changed);
    auto click = [doc](const char* id) {
      const layout::ElementBox box = BoxOf(doc, id);
      doc->PointerDown(box.border.x + 3, box.border.y + 3);
      doc->PointerUp(box.border.x + 3, box.border.y + 3);
    };
    switch (c.how) {
      case kClickInput: click("ir"); break;
      case kClickButton: click("br"); break;
      case kClickPlain: click("plain"); break;
      case kKeyInput:
        Eval(doc, u"document.getElementById('ir').focus()");
        doc->KeyDown(VK_SPACE);
        break;
      case kScript: Eval(doc, u"document.getElementById('f').reset()"); break;
    }
    EXPECT_EQ(state(), c.reset ? defaults : changed);
    EXPECT_EQ(Eval(doc, u"resets"), c.how == kClickPlain ? "0" : "1");
  }
  // Outside a form a reset button has nothing to put back.
  Document* doc = Show("</form><input id=alone value=x><input type=reset id=lone><form>");
  Eval(doc, u"document.getElementById('alone').value = 'y'");
  const layout::ElementBox box = BoxOf(doc, "lone");
  doc->PointerDown(box.border.x + 3, box.border.y + 3);
  doc->PointerUp(box.border.x + 3, box.border.y + 3);
  EXPECT_EQ(Eval(doc, u"document.getElementById('alone').value"), "y");
}

}  // namespace
}  // namespace platform::html
