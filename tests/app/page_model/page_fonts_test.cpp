// Fonts a page brings with @font-face, in the real container: text whose family the page
// declares is set in the face it ships, read back through the widths of its boxes. The figure
// needs no font tools: in a monospace face (DejaVu Sans Mono, copied beside the page under a
// family name no system knows) "iiiiiiii" and "MMMMMMMM" are exactly as wide, while in any
// proportional face the Ms are far wider. A family is the page's own: another page that does
// not declare it sets its text in the fallback face. The plain copies of the fonts the
// container writes for the font library go with the page.
#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/host/loopback_http_server.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;

constexpr char kDejaVu[] = "/usr/share/fonts/truetype/dejavu/";

// Widths written "a,b,c".
std::vector<int> WidthList(const std::string& text) {
  std::vector<int> out;
  std::stringstream in(text);
  std::string part;
  while (std::getline(in, part, ',')) out.push_back(std::atoi(part.c_str()));
  return out;
}

// Widths that "key" logged.
std::vector<int> Widths(const std::string& log, const std::string& key) { return WidthList(Logged(log, key)); }

// "iiiiiiii" and "MMMMMMMM" in the element's family, and tell(key, "<i>,<M>").
constexpr char kMeasure[] = R"html(<script>
function wide(id) { var r = document.getElementById(id).getBoundingClientRect(); return Math.round(r.right - r.left); }
function pair(family, weight) {
  var out = [];
  var texts = ['iiiiiiii', 'MMMMMMMM'];
  for (var i = 0; i < 2; i++) {
    var s = document.createElement('span');
    s.id = 'm' + i;
    s.style.fontFamily = family;
    s.style.fontWeight = weight || 'normal';
    s.style.fontSize = '20px';
    s.appendChild(document.createTextNode(texts[i]));
    document.body.appendChild(s);
    out.push(wide('m' + i));
    document.body.removeChild(s);
  }
  return out.join(',');
}
</script>)html";

bool Monospace(const std::vector<int>& pair) { return pair.size() == 2 && pair[0] > 0 && pair[0] == pair[1]; }
// Proportional: the Ms at least twice as wide as the is (about three times in the usual faces).
bool Proportional(const std::vector<int>& pair) { return pair.size() == 2 && pair[0] > 0 && pair[1] >= 2 * pair[0]; }

std::string Base64(const std::string& bytes) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (size_t i = 0; i < bytes.size(); i += 3) {
    uint32_t v = static_cast<uint8_t>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) v |= static_cast<uint8_t>(bytes[i + 2]);
    out += kDigits[v >> 18];
    out += kDigits[(v >> 12) & 63];
    out += i + 1 < bytes.size() ? kDigits[(v >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kDigits[v & 63] : '=';
  }
  return out;
}

void CopyFont(const LibraryApp& app, const std::string& file, const std::string& as) {
  std::filesystem::copy_file(std::string(kDejaVu) + file, app.File(as));
}

}  // namespace

// A declared family serves its text, each face its weight (a family whose regular face is
// proportional and whose bold one is monospace tells which face set the text); a family the
// page did not declare, or declared in a @media block or a sheet for a medium that does not
// apply, stays in the fallback face; and a second page, which declares nothing, does not see the first's family.
TEST(PageFonts, DeclaredFamilySetsItsTextInItsOwnFacesOnItsOwnPageOnly) {
  LibraryApp app({}, std::string(kMeasure) + R"html(<style>
@font-face { font-family: "PageMono"; src: url(fonts/mono.ttf) format("truetype"); }
@font-face { font-family: PageMix; src: url('fonts/serif.ttf'); font-weight: normal; }
@font-face { font-family: PageMix; src: url('fonts/monobold.ttf') format('truetype'); font-weight: bold; }
@media screen { @font-face { font-family: ScreenMono; src: url(fonts/mono.ttf); } }
@media print { @font-face { font-family: PrintMono; src: url(fonts/mono.ttf); } }
</style><style media="print">@font-face { font-family: PrintSheetMono; src: url(fonts/mono.ttf); }</style>)html", R"html(<script>
function ready() {
  tell('MONO', pair('PageMono, serif'));
  tell('UNDECLARED', pair('UndeclaredMono, serif'));
  tell('MIX', pair('PageMix'));
  tell('MIXBOLD', pair('PageMix', 'bold'));
  tell('SCREEN', pair('ScreenMono'));
  tell('PRINT', pair('PrintMono'));
  tell('PRINTSHEET', pair('PrintSheetMono'));
  location.href = 'second.html';
}
</script>)html", "Fonts", 0x81);
  std::filesystem::create_directory(app.File("fonts"));
  CopyFont(app, "DejaVuSansMono.ttf", "fonts/mono.ttf");
  CopyFont(app, "DejaVuSerif.ttf", "fonts/serif.ttf");
  CopyFont(app, "DejaVuSansMono-Bold.ttf", "fonts/monobold.ttf");
  // The font copies of a container that ended without removing them (no process has this id).
  const std::string runtime = app.File("run/vyrcc");
  std::filesystem::create_directories(runtime + "/page-fonts-2147480001");
  for (const std::string& folder : {app.File("run"), runtime}) {
    std::filesystem::permissions(folder, std::filesystem::perms::owner_all);
  }
  vyr::testing::WriteFile(runtime + "/page-fonts-2147480001/1.font", "left behind");
  vyr::testing::WriteFile(app.File("second.html"), std::string("<html><head>") + kMeasure +
                                                       R"html(</head><body onload="ready()"><script>
function ready() {
  VYRCC.VYRLog('SECOND=' + pair('PageMono, serif') + '|');
  VYRCC.VYRCCExit(64);
}
</script></body></html>)html");
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  EXPECT_TRUE(Monospace(Widths(log, "MONO"))) << Logged(log, "MONO");
  EXPECT_TRUE(Proportional(Widths(log, "UNDECLARED"))) << Logged(log, "UNDECLARED");
  EXPECT_TRUE(Proportional(Widths(log, "MIX"))) << Logged(log, "MIX");
  EXPECT_TRUE(Monospace(Widths(log, "MIXBOLD"))) << Logged(log, "MIXBOLD");
  EXPECT_TRUE(Monospace(Widths(log, "SCREEN"))) << Logged(log, "SCREEN");
  EXPECT_TRUE(Proportional(Widths(log, "PRINT"))) << Logged(log, "PRINT");
  EXPECT_TRUE(Proportional(Widths(log, "PRINTSHEET"))) << Logged(log, "PRINTSHEET");
  EXPECT_TRUE(Proportional(Widths(log, "SECOND"))) << Logged(log, "SECOND") << "\n" << log;
  // The page's font copies went with it, and those left behind went too.
  for (const auto& entry : std::filesystem::directory_iterator(runtime)) {
    EXPECT_NE(entry.path().filename().string().rfind("page-fonts-", 0), 0u) << entry.path();
  }
}

// An icon font as a page ships it: Font Awesome's own sheet and fonts copied beside the page,
// the sheet's family renamed to one no system knows. The container runs with a font
// configuration of DejaVu alone, so that no system copy of the font can draw an icon, not even
// as a fallback for a character no other face has: there a span that names the system's family
// shows boxes for missing glyphs, all of one width (the page's faces serve only the text that
// names them). Each icon is as wide as the same glyph in the system's copy, measured in a run
// with the machine's own configuration (the system's font is installed with the sheet). The sheet as shipped names Embedded OpenType
// first (passed over) and then WOFF2; the other cases keep one format of the same font each,
// and one the WOFF2 file written into the sheet as a data: address.
TEST(PageFonts, IconFontShowsItsIconsFromTheFilesBesideThePage) {
  const std::string kWebfont = "/usr/share/javascript/font-awesome/fonts/fontawesome-webfont.";
  const struct {
    const char* name;
    std::string sources;  // the src list of the sheet's @font-face; empty: as shipped
  } kCases[] = {
      {"as shipped", ""},
      {"WOFF", "url('../fonts/fontawesome-webfont.woff?v=4.7.0') format('woff')"},
      {"TrueType", "url('../fonts/fontawesome-webfont.ttf?v=4.7.0') format('truetype')"},
      {"SVG and EOT passed over", "url('../fonts/fontawesome-webfont.svg#fontawesomeregular') format('svg'), "
                                  "url('../fonts/fontawesome-webfont.eot?#iefix') format('embedded-opentype'), "
                                  "url('../fonts/fontawesome-webfont.ttf')"},
      {"data: address", "url(data:font/woff2;base64," + Base64(vyr::testing::ReadFile(kWebfont + "woff2")) +
                            ") format('woff2')"},
  };
  const char* const kIcons[] = {"home", "user", "ban", "bars", "check", "times", "star", "arrow-left"};
  const char* const kCodes[] = {"f015", "f007", "f05e", "f0c9", "f00c", "f00d", "f005", "f060"};
  std::string body = "<div style=\"font-size:28px\">";
  for (size_t i = 0; i < std::size(kIcons); ++i) {
    body += "<i class=\"fa fa-" + std::string(kIcons[i]) + "\" id=\"i" + std::to_string(i) + "\"></i>";
    body += "<span style=\"font-family:FontAwesome\" id=\"r" + std::to_string(i) + "\">&#x" + kCodes[i] + ";</span>";
  }
  body += R"html(</div><script>
function wide(id) { var r = document.getElementById(id).getBoundingClientRect(); return Math.round(r.right - r.left); }
function ready() {
  var icons = [], system = [];
  for (var i = 0; i < 8; i++) { icons.push(wide('i' + i)); system.push(wide('r' + i)); }
  tell('ICONS', icons.join(','));
  tell('SYSTEM', system.join(','));
  VYRCC.VYRCCExit(64);
}
</script>)html";
  std::vector<int> reference;  // the icons' widths in the system's copy
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LibraryApp app({"font-awesome"}, "<link rel=\"stylesheet\" href=\"font-awesome/css/font-awesome.css\">\n", body,
                   "Icons", 0x82);
    SKIP_WITHOUT(app);
    const std::string sheetFile = app.File("font-awesome/css/font-awesome.css");
    std::string sheet = vyr::testing::ReadFile(sheetFile);
    for (size_t at = sheet.find("FontAwesome"); at != std::string::npos; at = sheet.find("FontAwesome", at)) {
      sheet.replace(at, 11, "PageIcons");
    }
    if (!c.sources.empty()) {
      const size_t from = sheet.find("src: url('../fonts/fontawesome-webfont.eot?v=4.7.0');");
      const size_t to = sheet.find(";\n  font-weight", from);
      ASSERT_NE(to, std::string::npos) << "the sheet's @font-face rule is not where it was";
      sheet.replace(from, to - from, "src: " + c.sources);
    }
    std::filesystem::remove(sheetFile);
    vyr::testing::WriteFile(sheetFile, sheet);
    if (reference.empty()) {
      ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
      reference = Widths(app.Log(), "SYSTEM");
      ASSERT_GT(std::set<int>(reference.begin(), reference.end()).size(), 1u) << app.Log();
    }
    vyr::testing::WriteFile(app.File("fonts.conf"), "<?xml version=\"1.0\"?>\n<fontconfig>\n<dir>" +
                                                        std::string(kDejaVu) + "</dir>\n<cachedir>" +
                                                        app.File("font-cache") + "</cachedir>\n</fontconfig>\n");
    ASSERT_EQ(app.RunHeadless({"FONTCONFIG_FILE=" + app.File("fonts.conf")}), 64) << app.Log();
    const std::string log = app.Log();
    EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
    const std::vector<int> boxes = Widths(log, "SYSTEM");
    EXPECT_EQ(std::set<int>(boxes.begin(), boxes.end()).size(), 1u) << Logged(log, "SYSTEM");
    EXPECT_EQ(Widths(log, "ICONS"), reference) << log;
  }
}

// A font that cannot be used (not a font at all, cut short, larger than a page may load) is
// refused with a line in the log that names it and says why; the page runs on and sets the
// family's text in the fallback face.
TEST(PageFonts, UnusableFontIsRefusedWithALogLineAndTheTextFallsBack) {
  const std::string mono = vyr::testing::ReadFile(std::string(kDejaVu) + "DejaVuSansMono.ttf");
  const struct {
    const char* name;
    std::string bytes;
    const char* why;
  } kCases[] = {
      {"not a font", "<html>This is not the font you are looking for</html>", "cannot be read"},
      {"cut short", mono.substr(0, 2000), "cannot be read"},
      {"WOFF header over nothing", std::string("wOFF\0\1\0\0", 8) + std::string(200, '\xff'), "cannot be read"},
      {"too large", mono + std::string((size_t{16} << 20) + 1 - mono.size(), '\0'), "refused"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    LibraryApp app({}, std::string(kMeasure) + R"html(<style>
@font-face { font-family: Brand; src: url(brand.ttf) format("truetype"); }
</style>)html", R"html(<script>
function ready() {
  tell('BRAND', pair('Brand, serif'));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Broken fonts", 0x83);
    vyr::testing::WriteFile(app.File("brand.ttf"), c.bytes);
    ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
    const std::string log = app.Log();
    EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
    EXPECT_TRUE(Proportional(Widths(log, "BRAND"))) << Logged(log, "BRAND");
    EXPECT_NE(log.find(std::string("Page font \"Brand\" from ")), std::string::npos) << log;
    EXPECT_NE(log.find(std::string("brand.ttf ") + c.why), std::string::npos) << log;
  }
}

// A web page's fonts come with its rights: one its own server sends is used, one it names on
// the local disk is not fetched (its text falls back, and the log says the font could not be
// had). The web page runs in a frame of the application's page and reports to its server.
TEST(PageFonts, WebPageReachesNoFontOnTheLocalDisk) {
  const std::string mono = vyr::testing::ReadFile(std::string(kDejaVu) + "DejaVuSansMono.ttf");
  const std::string local = std::string("file://") + kDejaVu + "DejaVuSansMono.ttf";
  const std::string remote = std::string("<html><head>") + kMeasure + R"html(<style>
@font-face { font-family: Served; src: url(/mono.ttf) format("truetype"); }
@font-face { font-family: OnDisk; src: url(LOCAL) format("truetype"); }
</style></head><body><script>
var report = new XMLHttpRequest();
report.open('GET', '/report?' + pair('Served, serif') + ';' + pair('OnDisk, serif'), false);
report.send();
</script></body></html>)html";
  std::string page = remote;
  page.replace(page.find("LOCAL"), 5, local);
  vyr::host::testing::LoopbackHttpServer server(
      {{"/remote.html", "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(page.size()) +
                            "\r\nConnection: close\r\n\r\n" + page},
       {"/mono.ttf", "HTTP/1.1 200 OK\r\nContent-Type: font/ttf\r\nContent-Length: " + std::to_string(mono.size()) +
                         "\r\nConnection: close\r\n\r\n" + mono}});
  LibraryApp app({}, "", "<iframe src=\"" + server.Base() + "/remote.html\"></iframe>" + R"html(<script>
function ready() { VYRCC.VYRCCExit(64); }
</script>)html", "Web fonts", 0x84);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  std::vector<std::string> reports;
  for (const std::string& path : server.Paths()) {
    if (path.rfind("/report?", 0) == 0) reports.push_back(path.substr(8));
  }
  ASSERT_EQ(reports.size(), 1u) << log;
  const std::string served = reports[0].substr(0, reports[0].find(';'));
  const std::string onDisk = reports[0].substr(reports[0].find(';') + 1);
  EXPECT_TRUE(Monospace(WidthList(served))) << served;
  EXPECT_TRUE(Proportional(WidthList(onDisk))) << onDisk;
  EXPECT_NE(log.find("Page font \"OnDisk\" from " + local + " not loaded: it cannot be fetched"), std::string::npos)
      << log;
}

// Font Awesome's icons (Debian's sheet and web fonts, copied beside the page) are as large as
// the text they stand in: its sheet gives every icon `font-size: inherit` and a stack's small
// icon `line-height: inherit`, which take the parent's pixels. Under a 16px body an icon in a
// heading (2em) is 32px tall (its line height is 1); a stack in 1.5em text is 2em (48px)
// square, its small icon 24px in a line of the stack's 48px, as wide and tall as the stack and
// over it, its large icon 2em of 24px. Each place is logged as "left,top,width,height".
TEST(PageFonts, FontAwesomeIconsTakeTheSizeOfTheTextTheyStandIn) {
  LibraryApp app({"font-awesome"}, R"html(<link rel="stylesheet" href="font-awesome/css/font-awesome.css">
<style>body { font-family: sans-serif; font-size: 16px; margin: 0; }</style>)html", R"html(
<h1><i id="home" class="fa fa-home"></i> Home</h1>
<p><span id="stack" class="fa-stack" style="font-size:1.5em"><i id="large" class="fa fa-square-o fa-stack-2x"></i><i
 id="small" class="fa fa-twitter fa-stack-1x"></i></span> stacked</p>
<script>
function box(id) {
  var r = document.getElementById(id).getBoundingClientRect();
  return [r.left, r.top, r.right - r.left, r.bottom - r.top].join(',');
}
function ready() {
  tell('HOME', box('home'));
  tell('STACK', box('stack'));
  tell('SMALL', box('small'));
  tell('LARGE', box('large'));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Icons", 0x85);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  int left = 0, top = 0, width = 0, height = 0;
  ASSERT_EQ(sscanf(Logged(log, "HOME").c_str(), "%d,%d,%d,%d", &left, &top, &width, &height), 4) << log;
  EXPECT_EQ(height, 32) << Logged(log, "HOME");
  ASSERT_EQ(sscanf(Logged(log, "STACK").c_str(), "%d,%d,%d,%d", &left, &top, &width, &height), 4) << log;
  EXPECT_EQ(width, 48);
  EXPECT_EQ(height, 48);
  EXPECT_EQ(Logged(log, "SMALL"), Logged(log, "STACK"));
  int largeHeight = 0;
  ASSERT_EQ(sscanf(Logged(log, "LARGE").c_str(), "%*d,%*d,%*d,%d", &largeHeight), 1) << log;
  EXPECT_EQ(largeHeight, 48) << Logged(log, "LARGE");
}
