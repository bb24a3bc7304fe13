// What small applications meet in the real container executable where the container joins its
// libraries at start-up: a plug-in library calls back into the page that loaded it through the
// executable's exported entry; a package entry marked to run at once runs as a page when script
// extracts the package with execution; and, on a real X server, F5 reloads a plain web page
// shown inside an application's page, while the application's own page hears the key instead;
// and a key pressed right after a click goes where the click put the focus, however busy the
// application was when the click came.
#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/interop/sip/peers.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::test::Container;
using vyr::test::Eventually;
using vyr::test::Xvfb;

// A Linux path as the container's script names it (drive C: is the root); script text needs
// its backslashes doubled.
std::string ScriptPath(const std::string& path) {
  std::string out = "C:";
  for (char c : path) out += c == '/' ? std::string("\\\\") : std::string(1, c);
  return out;
}

// An application of one page in `folder`: its definitions and its page with `body` (the
// page's elements and script), with every key of `values` replaced.
void WriteApplication(const std::string& folder, const std::string& title, const std::string& body,
                      const std::map<std::string, std::string>& values = {}) {
  interop::WriteFile(folder + "/Loader.def", "application\r\n\tname: " + title + "\r\n\tversion: 1.0.0.0\r\n\tid: 0x63\r\n");
  std::string page = "<html><head><title>" + title + "</title></head>\n" + body + "\n</html>";
  for (const auto& [key, value] : values)
    for (size_t p; (p = page.find(key)) != std::string::npos;) page.replace(p, key.size(), value);
  interop::WriteFile(folder + "/Loader.html", page);
}

// An application whose page, at 40,50 and 300 x 200, shows the plain web page frame.html of its
// folder in a frame (20,20, 200 x 100), and ends the container with 65 when it hears the key
// `keyCode` itself.
void WriteFramingApplication(const std::string& folder, const std::string& title, int keyCode) {
  WriteApplication(folder, title, R"html(<body style="margin:0;background:#ffffff" onload="ready()" onkeydown="heard(event)">
<div id="frame" Loader="vyr:/frame.html" style="position:absolute;left:20px;top:20px;width:200px;height:100px;behavior:url(#default#VYRContainer)"></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 300, 200);
  VYRCC.VYRShowWindow(true);
  VYRCC.VYRLog('the application page loaded');
}
function heard(e) {
  if (e.keyCode == KEY) VYRCC.VYRCCExit(64 | 1);
}
</script></body>)html", {{"KEY", std::to_string(keyCode)}});
}

// Runs the application headless (no display) to its end; its exit code, -1 when it did not end.
int RunHeadless(const std::string& folder) {
  Container app("", folder, {folder + "/Loader.html"}, {"VYR_AUDIO_BACKEND=file"});
  if (!app.Started()) return -1;
  if (!Eventually([&] { return app.ExitCode() != -1; }, std::chrono::seconds(45))) return -1;
  return app.ExitCode();
}

TEST(ContainerSeams, APlugInCallsIntoTheScriptOfThePageThatLoadedIt) {
  ScratchDir scratch("seams-plugin");
  const std::string& folder = scratch.path;
  // Plug-ins load from the application's own folder.
  fs::copy_file(VYR_IN_BUILD(VYR_ECHO_PLUGIN_IN_BUILD), folder + "/echo_plugin.so");
  // Bits of the exit code: 1 the plug-in's answer carried what the page's function returned,
  // 2 the page's function got the plug-in's text, 4 the plug-in's call from its own thread
  // reached the page (which ends the container from there); 3 alone: the plug-in did not load.
  WriteApplication(folder, "Plug-in Test", R"html(<body onload="ready()"><script>
var code = 64, heard = null;
function PlugInAsks(text) { heard = text; return 7; }
function PlugInAsksFromThread(text) {
  if (text === 'hello from a thread') code |= 4;
  VYRCC.VYRCCExit(code);
  return 1;
}
function ready() {
  var loaded = VYRCC.VYRLoadPlugin('@PLUGIN@', 0);
  if (loaded[0] != 0) { VYRCC.VYRCCExit(3); return; }
  var r = VYRCC.VYRCallFunctionFromPlugin(loaded[1], 'Ask');
  if (r[0] == 0 && r[1] == 1007) code |= 1;
  if (heard === 'hello from the plug-in') code |= 2;
  VYRCC.VYRLog('the plug-in answered ' + r[1] + ', the page heard ' + heard);
  if (VYRCC.VYRCallFunctionFromPlugin(loaded[1], 'AskFromThread')[0] != 0) VYRCC.VYRCCExit(code);
}
</script></body>)html",
                   {{"@PLUGIN@", ScriptPath(folder + "/echo_plugin.so")}});
  EXPECT_EQ(RunHeadless(folder), 64 | 1 | 2 | 4) << interop::ReadFile(folder + "/vyrcc.log");
}

TEST(ContainerSeams, APackageEntryMarkedToRunAtOnceRunsAsAPageWhenExtractedWithExecution) {
  ScratchDir scratch("seams-package");
  const std::string& folder = scratch.path;
  // The package, made by the packing tool from a folder: an entry whose name carries the
  // directive to run it once written, and waits for it; and a plain file.
  fs::create_directories(folder + "/setup");
  interop::WriteFile(folder + "/setup/hello.js:exec(immediate wait)", "VYRCC.VYRLog('the immediate entry ran');\r\n");
  interop::WriteFile(folder + "/setup/readme.txt", "written, never run\r\n");
  ToolResult packed = RunTool({VYR_IN_BUILD(VYRPACK_IN_BUILD), "pack", folder + "/setup", folder + "/setup.pkg"});
  ASSERT_EQ(packed.status, 0) << packed.out;
  fs::create_directories(folder + "/out");
  // Bits of the exit code: 1 the package opened, 2 the extraction succeeded.
  WriteApplication(folder, "Package Test", R"html(<body onload="ready()"><script>
function ready() {
  var code = 64;
  var p = new VYRPackage('@PACKAGE@');
  if (p.Open('').Success) code |= 1;
  var r = p.Extract('@TARGET@', '*', 'execute');
  VYRCC.VYRLog('the extraction answered ' + r.Success);
  if (r.Success) code |= 2;
  VYRCC.VYRCCExit(code);
}
</script></body>)html",
                   {{"@PACKAGE@", ScriptPath(folder + "/setup.pkg")}, {"@TARGET@", ScriptPath(folder + "/out")}});
  EXPECT_EQ(RunHeadless(folder), 64 | 1 | 2) << interop::ReadFile(folder + "/vyrcc.log");
  // Both files were written under their names without the directive; the entry ran as a page
  // before the extraction (which waited for it) answered.
  EXPECT_TRUE(fs::exists(folder + "/out/hello.js"));
  EXPECT_EQ(interop::ReadFile(folder + "/out/readme.txt"), "written, never run\r\n");
  const std::string log = interop::ReadFile(folder + "/vyrcc.log");
  const size_t ran = log.find("the immediate entry ran"), answered = log.find("the extraction answered true");
  ASSERT_NE(ran, std::string::npos) << log;
  ASSERT_NE(answered, std::string::npos) << log;
  EXPECT_LT(ran, answered);
}

// The frame's colour at its centre on the screen: the application's window at 40,50 and the
// frame 20 pixels into its page.
constexpr int kFrameX = 40 + 20 + 100, kFrameY = 50 + 20 + 50;

TEST(ContainerSeams, F5ReloadsAPlainPageInsideTheApplicationAndNotTheApplicationsOwnPage) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("seams-reload");
  const std::string& folder = scratch.path;
  interop::WriteFile(folder + "/frame.html", "<html><body style=\"margin:0;background:#ff0000\"></body></html>");
  // A plain web page (no native access) in a frame of the application's page. The application's
  // page ends the container with 65 when it hears F5 itself.
  WriteFramingApplication(folder, "Reload Test", 116);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x.Pixel(kFrameX, kFrameY) == 0xFF0000; }))
      << "the frame never showed its page";
  ASSERT_EQ(app.ExitCode(), -1);

  // The page changes on disk; F5 with the frame focused shows the new one.
  interop::WriteFile(folder + "/frame.html", "<html><body style=\"margin:0;background:#00ff00\"></body></html>");
  auto pressF5 = [&] {
    ToolResult pressed = RunTool({"/usr/bin/env", "DISPLAY=" + x.Name(), "xdotool", "key", "F5"});
    EXPECT_EQ(pressed.status, 0);
  };
  x.Click(kFrameX, kFrameY);
  pressF5();
  EXPECT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x.Pixel(kFrameX, kFrameY) == 0x00FF00; }))
      << "F5 did not reload the frame's page";
  EXPECT_EQ(app.ExitCode(), -1) << "F5 in the frame reached the application's page";

  // F5 on the application's own page is the page's key: it hears it, and it was not reloaded.
  x.Click(40 + 250, 50 + 150);
  pressF5();
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the application's page never heard F5";
  EXPECT_EQ(app.ExitCode(), 64 | 1);
  const std::string log = interop::ReadFile(folder + "/vyrcc.log");
  const size_t first = log.find("the application page loaded");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("the application page loaded", first + 1), std::string::npos) << "the application's page was reloaded";
}

// The user clicks on the application's page while the frame inside it, which has the keys, is
// busy with the last key (half a second of script), and types at once: the key waits for the
// click to be handled and reaches the application's page, where the click moved the focus.
TEST(ContainerSeams, AKeyPressedRightAfterAClickGoesWhereTheClickPutTheFocus) {
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("seams-typeahead");
  const std::string& folder = scratch.path;
  interop::WriteFile(folder + "/frame.html",
                     "<html><body style=\"margin:0;background:#ff0000\" onkeydown=\"var t = new Date().getTime();"
                     " while (new Date().getTime() - t < 500) {}\"></body></html>");
  // The application's page ends the container with 65 when it hears Q.
  WriteFramingApplication(folder, "Type Ahead", 81);
  Container app(x.Name(), folder, {folder + "/Loader.html"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x.Pixel(kFrameX, kFrameY) == 0xFF0000; }))
      << "the frame never showed its page";
  ASSERT_EQ(app.ExitCode(), -1);
  x.Click(kFrameX, kFrameY);
  x.Type('a');  // the frame is busy with it for half a second
  x.Click(40 + 250, 50 + 150);
  x.Type('q');
  x.Sync();
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the key went to the frame the click had left";
  EXPECT_EQ(app.ExitCode(), 64 | 1);
}

}  // namespace
