// Console lines and script errors of a web page, shown by a small application run by the real
// container executable, headless, from a web server of the test's own on loopback. The page
// tries to start lines of its own in the container's log and standard output (line breaks, a
// NUL, Unicode line separators, a terminal's escape), floods its console, and throws errors
// ten times a second. Every line the page gets into the log is one line, marked with its
// origin; the flood is cut to a small share of what the page wrote, with the rest counted;
// the errors never open the application's error box (whose Cancel would end the application).
// The controls: the application's own page writes its lines without a limit, and its own
// unhandled error does open the box.
#include <gtest/gtest.h>

#include <regex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "tests/interop/web/page_findings.h"
#include "tests/interop/web/recording_http_server.h"
#include "tests/services/net/load_clients.h"

namespace {

using vyr::testing::ReadFile;
using vyr::web_test::Answer;
using vyr::web_test::RecordingHttpServer;

std::vector<std::string> LinesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::stringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    if (!line.empty() && line.back() == '\r') line.pop_back();
    lines.push_back(line);
  }
  return lines;
}

size_t CountWith(const std::vector<std::string>& lines, const std::string& part) {
  size_t n = 0;
  for (const std::string& line : lines) n += line.find(part) != std::string::npos ? 1 : 0;
  return n;
}

// What a log line looks like before its text: marker, thread, time and the two intervals.
const std::regex kLogLine(R"(^.{7}[0-9A-F]{8} \d\d:\d\d:\d\d \d{6}\.\d{3} \d{6}\.\d{3} - .*)");

constexpr int kFlood = 6000;
const char kForged[] = "00001234 12:00:00 000000.000 000000.000 - loader window opened";

TEST(PageConsole, AWebPageWritesOneLineEachWithinItsBudgetAndNamesItsOrigin) {
  RecordingHttpServer web;
  web.Respond("/page", Answer("200 OK", "Content-Type: text/html\r\n",
                              std::string("<html><body><script>\n") + "var FORGED = '" + kForged + "', FLOOD = " +
                                  std::to_string(kFlood) + ";\n" + R"js(
console.log('forged\r\n' + FORGED);
console.warn('carriage\r' + FORGED);
console.info('cut\0kept after the NUL');
console.error('separators\u2028' + FORGED + '\u2029\u202eaway \u001b[2Jcleared');
var long = new Array(20).join('0123456789');
for (var i = 0; i < FLOOD; i++) console.log('flood ' + i + ' ' + long);
setTimeout(function () {
  console.log('after the flood');
  var x = new XMLHttpRequest();
  x.open('POST', '/report', false);
  x.send('flooded');
}, 200);
</script></body></html>)js"));
  web.Respond("/report", Answer("204 No Content", "", ""));

  vyr::testing::Scratch dir;
  // The application's own page: more lines than a web page's burst, and a forging attempt.
  vyr::web_test::WriteOpener(dir, web.Base() + "/page", R"js(
  for (var i = 0; i < 300; i++) console.log('own ' + i);
  console.log('own\n' + 'forged');)js");
  vyr::test::Process p = vyr::testing::StartApplication(dir);
  std::string out;
  std::thread reader([&] { out = vyr::test::ReadAll(p.out); });
  const bool reported = vyr::services::net_test::WaitUntil(
      [&] { return web.Count("/report") > 0 && ReadFile(dir.File("run.log")).find("after the flood") != std::string::npos; },
      180000);
  vyr::web_test::StopContainer(p, &reader);
  const std::string log = ReadFile(dir.File("run.log"));
  ASSERT_TRUE(reported) << log.substr(0, 4000);
  const std::vector<std::string> lines = LinesOf(log);
  const std::string origin = web.Base();

  // No line of the log or of standard output begins with what the page wrote: its forged
  // line is only ever inside a line of its console.
  for (const std::vector<std::string>& text : {lines, LinesOf(out)}) {
    size_t forged = 0;
    for (const std::string& line : text) {
      if (line.find(kForged) == std::string::npos) continue;
      SCOPED_TRACE(line);
      ++forged;
      EXPECT_NE(line.find(origin + " console."), std::string::npos);
      EXPECT_LT(line.find(origin + " console."), line.find(kForged));
    }
    EXPECT_EQ(forged, 3u);
  }
  for (const std::string& line : lines) {
    if (line.find(" console.") == std::string::npos) continue;
    EXPECT_TRUE(std::regex_match(line, kLogLine)) << line;
  }
  EXPECT_EQ(CountWith(lines, origin + " console.log: forged\\r\\n" + kForged), 1u);
  EXPECT_EQ(CountWith(lines, origin + " console.warn: carriage\\r" + kForged), 1u);
  EXPECT_EQ(CountWith(lines, origin + " console.info: cut\\0kept after the NUL"), 1u);
  EXPECT_EQ(CountWith(lines, origin + " console.error: separators\\u2028" + std::string(kForged) +
                                 "\\u2029\\u202eaway \\x1b[2Jcleared"),
            1u);

  // The flood: a small share written, the rest counted, together all the page wrote.
  const size_t written = CountWith(lines, origin + " console.log: flood ");
  size_t dropped = 0;
  const std::regex summary(".*" + std::regex_replace(origin, std::regex(R"([.:/])"), R"(\$&)") +
                           R"( console: (\d+) lines of the page dropped.*)");
  for (const std::string& line : lines) {
    std::smatch m;
    if (std::regex_match(line, m, summary)) dropped += std::stoul(m[1]);
  }
  EXPECT_GT(written, 0u);
  EXPECT_LT(written, static_cast<size_t>(kFlood) / 4) << "the flood filled the log";
  EXPECT_EQ(written + dropped, static_cast<size_t>(kFlood));
  EXPECT_EQ(CountWith(lines, origin + " console.log: after the flood"), 1u);

  // The application's own lines: all of them, escaped the same way.
  EXPECT_EQ(CountWith(lines, " console.log: own "), 300u);
  EXPECT_EQ(CountWith(lines, " console.log: own\\nforged"), 1u);
}

TEST(PageConsole, AWebPagesErrorsGoToItsConsoleNeverToTheApplicationsBox) {
  RecordingHttpServer web;
  web.Respond("/page", Answer("200 OK", "Content-Type: text/html\r\n", R"html(<html><body><script>
var thrown = 0;
var every = setInterval(function () {
  if (++thrown > 30) {
    clearInterval(every);
    var x = new XMLHttpRequest();
    x.open('POST', '/report', false);
    x.send('thrown ' + (thrown - 1));
    return;
  }
  throw new Error('web failure ' + thrown);
}, 100);
missingFunction();
</script></body></html>)html"));
  web.Respond("/report", Answer("204 No Content", "", ""));
  vyr::testing::Scratch dir;
  vyr::web_test::WriteOpener(dir, web.Base() + "/page");
  // Every box answers Cancel: the application's error box would end the container at once.
  vyr::test::Process p = vyr::test::StartProcess(
      dir.path, {vyr::testing::ContainerPath(), "log(" + dir.File("run.log") + ")", "--msgbox-answer=cancel",
                 dir.File("Loader.html")});
  const bool reported = vyr::services::net_test::WaitUntil([&] { return web.Count("/report") > 0; }, 120000);
  const bool stillRunning = vyr::testing::ContainerPid(p.pid) > 0;
  vyr::web_test::StopContainer(p);
  const std::string log = ReadFile(dir.File("run.log"));
  ASSERT_TRUE(reported) << log;
  EXPECT_EQ(web.Received("/report")[0].body, "thrown 30");
  EXPECT_TRUE(stillRunning);
  EXPECT_EQ(log.find("VYRCCError"), std::string::npos) << log;
  const std::vector<std::string> lines = LinesOf(log);
  EXPECT_EQ(CountWith(lines, web.Base() + " console.error: script error: "), 31u) << log;
  EXPECT_EQ(CountWith(lines, "web failure 30"), 1u);

  // The control: the application's own page with the same unhandled error opens the box, and
  // its Cancel ends the container.
  vyr::testing::Scratch own;
  vyr::testing::WriteApplication(own, "function ready() { missingFunction(); }");
  vyr::test::Process q = vyr::test::StartProcess(
      own.path, {vyr::testing::ContainerPath(), "log(" + own.File("run.log") + ")", "--msgbox-answer=cancel",
                 own.File("Loader.html")});
  vyr::testing::FinishProcess(q);
  const std::string ownLog = ReadFile(own.File("run.log"));
  EXPECT_NE(ownLog.find("VYRCCError"), std::string::npos) << ownLog;
  EXPECT_NE(ownLog.find("80000017"), std::string::npos) << ownLog;
}

}  // namespace
