// A page that is left, in the real container run headless: it hears that it goes (unload) by
// the body's handler, the window's attached handlers and its listeners, its frames' pages after
// it, when another page replaces it and when the application ends, while the application's
// objects still answer it; from its unload it can neither hold the user on a box nor go
// elsewhere. Before it is replaced it may ask the user to stay (beforeunload): the text it
// returns or sets is shown with OK and Cancel, and Cancel keeps it.
#include <gtest/gtest.h>

#include <string>

#include "tests/app/page_model/headless_page.h"

namespace {

using vyr::test::headless::Outcome;
using vyr::test::headless::RunHeadless;
using vyr::test::headless::Scratch;
using vyr::testing::WriteFile;

constexpr int kSecondPage = 65;
constexpr int kStayed = 66;

void WriteApp(const Scratch& dir, const std::string& first, const std::string& second, const std::string& frame) {
  WriteFile(dir.File("Loader.def"), "application\r\n\tname: Unload Test\r\n\tversion: 1.0.0.0\r\n\tid: 0x5a1\r\n");
  WriteFile(dir.File("Loader.html"), first);
  WriteFile(dir.File("second.html"), second);
  WriteFile(dir.File("frame.html"), frame);
  WriteFile(dir.File("elsewhere.html"),
            "<html><body><script>VYRCC.VYRLog('went elsewhere|'); VYRCC.VYRCCExit(67);</script></body></html>");
}

// The lines the pages logged ("name|"), in the order logged.
std::string Heard(const std::string& log) {
  std::string heard;
  size_t at = 0;
  while ((at = log.find("HEARD ", at)) != std::string::npos) {
    at += 6;
    const size_t end = log.find('|', at);
    if (end == std::string::npos) break;
    heard += (heard.empty() ? "" : ", ") + log.substr(at, end - at);
    at = end;
  }
  return heard;
}

TEST(PageUnload, APageHearsThatItGoesWhenReplacedAndWhenTheApplicationEnds) {
  Scratch dir;
  WriteApp(dir,
           R"js(<html><body onunload="VYRCC.VYRLog('HEARD first: body|')">First
<script>
window.attachEvent('onunload', function () {
  VYRCC.VYRLog('HEARD first: attached, ' + (this === window) + '|');
  // Going is not to be held up or turned elsewhere.
  alert('do not go');
  VYRCC.VYRLog('HEARD first: confirm answers ' + confirm('really?') + '|');
  location.href = 'elsewhere.html';
});
window.addEventListener('unload', function (e) { VYRCC.VYRLog('HEARD first: listener ' + e.type + '|'); }, false);
setTimeout(function () { location.href = 'second.html'; }, 0);
</script></body></html>)js",
           R"js(<html><body>Second<iframe src="frame.html"></iframe>
<script>
window.onunload = function () { VYRCC.VYRLog('HEARD second: window|'); };
window.onload = function () { VYRCC.VYRLog('HEARD second: loaded|'); VYRCC.VYRCCExit(65); };
</script></body></html>)js",
           R"js(<html><body>Frame<script>
window.onunload = function () { VYRCC.VYRLog('HEARD frame: ' + (parent.document.body.innerText.indexOf('Second') == 0) + '|'); };
</script></body></html>)js");
  // Every box would be answered OK: the unload's confirm answers false all the same.
  const Outcome run = RunHeadless(dir, "ok");
  EXPECT_EQ(run.code, kSecondPage) << run.log;
  // The body's handler (the window's own), those attached, then the listeners; the page that
  // ends with the application hears it too, and its frame's page after it, its parent still
  // there.
  EXPECT_EQ(Heard(run.log),
            "first: body, first: attached, true, first: confirm answers false, first: listener unload, second: loaded, "
            "second: window, frame: true")
      << run.log;
  EXPECT_EQ(run.log.find("do not go"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("went elsewhere"), std::string::npos) << run.log;
  EXPECT_EQ(run.log.find("Error"), std::string::npos) << run.log;
}

struct Asking {
  const char* what;
  const char* handler;  // the first page's, run before it is replaced
  const char* answer;   // the user's, to every box
  const char* shown;    // the text the box shows, or "" for none
  int exitCode;
};

TEST(PageUnload, APageMayAskTheUserToStayAndCancelKeepsIt) {
  const Asking cases[] = {
      {"text returned, OK", "window.onbeforeunload = function () { return 'Your notes are not saved.'; };", "ok",
       "Your notes are not saved.", kSecondPage},
      {"text returned, Cancel", "window.onbeforeunload = function () { return 'Your notes are not saved.'; };",
       "cancel", "Your notes are not saved.", kStayed},
      {"returnValue set by the markup's handler, Cancel",
       "document.body.setAttribute('onbeforeunload', \"event.returnValue = 'Leave the call?'\");", "cancel",
       "Leave the call?", kStayed},
      {"returnValue set by an attached handler, Cancel",
       "window.attachEvent('onbeforeunload', function () { event.returnValue = 'Attached asks'; });", "cancel",
       "Attached asks", kStayed},
      {"nothing returned", "window.onbeforeunload = function () { var saved = true; };", "cancel", "", kSecondPage},
      {"null returned", "window.onbeforeunload = function () { return null; };", "cancel", "", kSecondPage},
  };
  for (const Asking& c : cases) {
    SCOPED_TRACE(c.what);
    Scratch dir;
    // The handler's timer runs only when the page was kept: a page that goes takes its timers.
    WriteApp(dir,
             std::string("<html><body>First<script>\n") + c.handler +
                 R"js(
window.attachEvent('onbeforeunload', function () {
  setTimeout(function () { VYRCC.VYRLog('HEARD stayed|'); VYRCC.VYRCCExit(66); }, 0);
});
setTimeout(function () { location.href = 'second.html'; }, 0);
</script></body></html>)js",
             "<html><body>Second<script>VYRCC.VYRCCExit(65);</script></body></html>", "<html></html>");
    const Outcome run = RunHeadless(dir, c.answer);
    EXPECT_EQ(run.code, c.exitCode) << run.log;
    const std::string asked = "Are you sure you want to leave this page?";
    if (*c.shown == '\0') {
      EXPECT_EQ(run.log.find(asked), std::string::npos) << run.log;
    } else {
      EXPECT_NE(run.log.find(asked + "[br][br]" + c.shown + "[br][br]Press OK to continue, or Cancel to stay on the "
                                                             "current page."),
                std::string::npos)
          << run.log;
    }
  }
}

}  // namespace
