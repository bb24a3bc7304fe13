// Pages written with Bootstrap 3 (Debian's copy, with jQuery, laid beside the page as an author
// ships them) in the real container: the sizes its sheet gives a grid's fields, its bar and its
// tables, a tooltip placed by its script from the rectangle of the element it belongs to, and a
// bar's drop-down menu drawn over the columns that follow the bar on a private X server. The
// figures compared are those of Bootstrap's documentation and its sheet's variables: a bar
// 50px tall inside its 1px borders, fields 34px tall filling their column less its 15px
// gutters, a bottom tooltip 3px below its element and centred on it. A Select2 list opens on
// the press of the user's pointer with its search field focused, and takes the choice typed or
// clicked.
#include <gtest/gtest.h>

#include <cstdio>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

const std::vector<std::string> kBootstrap = {"jquery/jquery.js", "bootstrap/css/bootstrap.css",
                                             "bootstrap/js/bootstrap.js"};

// An element's border box in the view: "left,top,width,height".
constexpr char kHead[] = R"html(<script>
function box(selector) {
  var r = document.querySelector(selector).getBoundingClientRect();
  return [r.left, r.top, r.right - r.left, r.bottom - r.top].join(',');
}
</script>
)html";

// A 600px wide page: a bar, a horizontal form of two columns of 6 (each 315px, a field of
// 315 - 2 x 15, the row reaching 15px past the page on each side), a striped table and a button with a tooltip below it. SIZES is the boxes of
// the bar, the field, a drop-down list of the same class, the table's two header cells, the
// table and the caret in the bar;
// TIP is the button's box, the tooltip's box and the width $.extend copies from the button's
// rectangle.
// The boxes the page logged under SIZES ("left,top,width,height" each); none where one is not
// four numbers.
std::vector<std::vector<double>> LoggedBoxes(const std::string& log) {
  std::vector<std::vector<double>> boxes;
  std::istringstream in(Logged(log, "SIZES"));
  for (std::string one; in >> one;) {
    std::vector<double> b(4);
    if (sscanf(one.c_str(), "%lf,%lf,%lf,%lf", &b[0], &b[1], &b[2], &b[3]) != 4) return {};
    boxes.push_back(b);
  }
  return boxes;
}

TEST(PageBootstrap, GridFieldsBarTablesAndTooltipsTakeTheSizesTheSheetGives) {
  LibraryApp app(kBootstrap, kHead, R"html(
<div id="page" style="width:600px">
<nav class="navbar navbar-default"><div class="container-fluid">
  <div class="navbar-header"><a class="navbar-brand" href="#">Brand <span class="caret"></span></a></div>
</div></nav>
<form class="form-horizontal"><div class="form-group has-error">
  <label class="col-xs-6 control-label" for="mail">Mail</label>
  <div class="col-xs-6"><input id="mail" class="form-control" type="text"></div>
</div><div class="form-group">
  <label class="col-xs-6 control-label" for="pick">Pick</label>
  <div class="col-xs-6"><select id="pick" class="form-control"><option>one</option></select></div>
</div></form>
<table class="table table-striped"><thead><tr><th id="h1">#</th><th id="h2">Name</th></tr></thead>
<tbody><tr><td>1</td><td>Ann</td></tr><tr><td>2</td><td>Bob</td></tr></tbody></table>
<div style="padding-left:200px"><button id="tip" class="btn btn-info" data-toggle="tooltip" data-placement="bottom"
  title="Below">Tip</button></div>
</div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 0, 0, 800, 600);
  tell('SIZES', [box('.navbar'), box('#mail'), box('#pick'), box('#h1'), box('#h2'), box('table'), box('.caret')].join(' '));
  $('#tip').on('shown.bs.tooltip', function () {
    tell('TIP', [box('#tip'), box('.tooltip'), $.extend({}, document.getElementById('tip').getBoundingClientRect()).width].join(' '));
    VYRCC.VYRCCExit(64);
  }).tooltip({animation: false}).tooltip('show');
  setTimeout(function () { VYRCC.VYRCCExit(65); }, 5000);
}
</script>)html", "Bootstrap", 0x61);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;

  struct Box {
    double left = 0, top = 0, width = 0, height = 0;
  };
  auto boxes = [](const std::string& text) {
    std::vector<Box> out;
    for (size_t at = 0; at < text.size();) {
      Box b;
      if (sscanf(text.c_str() + at, "%lf,%lf,%lf,%lf", &b.left, &b.top, &b.width, &b.height) != 4) break;
      out.push_back(b);
      const size_t next = text.find(' ', at);
      at = next == std::string::npos ? text.size() : next + 1;
    }
    return out;
  };
  const std::vector<Box> sizes = boxes(Logged(log, "SIZES"));
  ASSERT_EQ(sizes.size(), 7u) << log;
  // The bar: 50px inside its two 1px borders, as wide as the page.
  EXPECT_EQ(sizes[0].height, 52) << log;
  EXPECT_EQ(sizes[0].width, 600) << log;
  // A field and a list: 34px tall (their paddings and borders inside), filling the right column.
  for (const Box& field : {sizes[1], sizes[2]}) {
    EXPECT_EQ(field.height, 34) << log;
    EXPECT_EQ(field.width, 285) << log;
    EXPECT_EQ(field.left, 315) << log;
  }
  // The table fills the page and its header cells share its whole width.
  EXPECT_EQ(sizes[5].width, 600) << log;
  EXPECT_EQ(sizes[3].left, 0) << log;
  EXPECT_EQ(sizes[4].left + sizes[4].width, 600) << log;
  // A caret: no room inside its 4px borders, a triangle 8px wide and 4px tall.
  EXPECT_EQ(sizes[6].width, 8) << log;
  EXPECT_EQ(sizes[6].height, 4) << log;

  const std::vector<Box> tip = boxes(Logged(log, "TIP"));
  ASSERT_GE(tip.size(), 2u) << log;
  const Box& button = tip[0];
  const Box& shown = tip[1];
  EXPECT_EQ(shown.top, button.top + button.height + 3) << log;
  EXPECT_NEAR(shown.left + shown.width / 2, button.left + button.width / 2, 1) << log;
  const std::string tipText = Logged(log, "TIP");
  EXPECT_EQ(tipText.substr(tipText.rfind(' ') + 1), std::to_string(static_cast<int>(button.width))) << log;
}

// A 600px page of two columns of 6 (each 300px, 15px gutters inside: 270px of content from 315):
// an input group's addon takes its "@" and its 12px paddings and one border (the sheet takes the
// border between it and the field away), and the field the rest of the column on the same line;
// a table 100% wide is as wide as the column's content, not the column; a check box pulled 20px
// left into its label's 20px padding stands at the label's left edge, 4px down.
TEST(PageBootstrap, InputGroupsTablesAndCheckBoxesFitTheirColumn) {
  LibraryApp app(kBootstrap, kHead, R"html(
<div id="page" style="width:600px"><div class="row" style="margin:0">
<div class="col-xs-6"><div class="checkbox"><label id="label"><input id="check" type="checkbox"> Register</label></div></div>
<div class="col-xs-6"><div class="input-group"><span class="input-group-addon" id="addon">@</span>
  <input class="form-control" id="user" value="alice"></div>
<table class="table" id="calls"><tr><td>Bob</td><td>09:12</td></tr></table></div>
</div></div><span id="at" style="font-size:14px">@</span>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 0, 0, 800, 600);
  tell('SIZES', [box('#addon'), box('#user'), box('#calls'), box('#label'), box('#check'), box('#at')].join(' '));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Bootstrap", 0x61);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  const std::vector<std::vector<double>> boxes = LoggedBoxes(log);
  ASSERT_EQ(boxes.size(), 6u) << log;
  const auto &addon = boxes[0], &user = boxes[1], &calls = boxes[2], &label = boxes[3], &check = boxes[4], &at = boxes[5];
  EXPECT_EQ(addon[0], 315) << log;
  EXPECT_EQ(addon[2], at[2] + 24 + 1) << log;
  EXPECT_EQ(user[0], addon[0] + addon[2]) << log;
  EXPECT_EQ(user[1], addon[1]) << log;
  EXPECT_EQ(user[0] + user[2], 585) << log;
  EXPECT_EQ(user[3], 34) << log;
  EXPECT_EQ(calls[0], 315) << log;
  EXPECT_EQ(calls[2], 270) << log;
  EXPECT_EQ(check[0], label[0]) << log;
  EXPECT_EQ(check[1], label[1] + 4) << log;
}

// A justified button group in a 600px block (the sheet lays it out as a table 100% wide at
// fixed widths, its buttons cells 1% wide): three buttons whose labels are of very different
// lengths take a third of the block each, side by side, and fill it.
TEST(PageBootstrap, JustifiedButtonsShareTheirGroupEqually) {
  LibraryApp app(kBootstrap, kHead, R"html(
<div style="width:600px"><div class="btn-group btn-group-justified" id="group">
  <a class="btn btn-default" id="b1">A</a><a class="btn btn-default" id="b2">Middle</a>
  <a class="btn btn-default" id="b3">A label much longer than the others, by far the longest</a>
</div></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 0, 0, 800, 600);
  tell('SIZES', [box('#group'), box('#b1'), box('#b2'), box('#b3')].join(' '));
  VYRCC.VYRCCExit(64);
}
</script>)html", "Bootstrap", 0x61);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  const std::vector<std::vector<double>> boxes = LoggedBoxes(log);
  ASSERT_EQ(boxes.size(), 4u) << log;
  const std::vector<double>& group = boxes[0];
  EXPECT_EQ(group[2], 600) << log;
  double right = group[0];
  for (size_t i = 1; i < boxes.size(); ++i) {
    EXPECT_NEAR(boxes[i][2], 200, 1) << i << "\n" << log;
    EXPECT_NEAR(boxes[i][0], right, 1) << i << "\n" << log;
    EXPECT_EQ(boxes[i][1], group[1]) << i << "\n" << log;
    right = boxes[i][0] + boxes[i][2];
  }
  EXPECT_NEAR(right, group[0] + 600, 1) << log;
}

// A bar whose drop-down menu (z-index 1000 inside the bar's positioned items, which have none)
// opens over the row of columns below the bar (a view of 768px or more, where the menu drops
// from the bar rather than opening in its flow): Bootstrap's columns are positioned too, and
// come later in the page. Where the menu covers the red column, the screen shows the menu's
// white.
TEST(PageBootstrap, BarMenuOpensOverTheColumnsBelowIt) {
  LibraryApp app(kBootstrap, kHead, R"html(
<nav class="navbar navbar-default"><div class="container-fluid"><ul class="nav navbar-nav">
  <li class="dropdown"><a href="#" id="toggle" class="dropdown-toggle" data-toggle="dropdown">Menu</a>
    <ul class="dropdown-menu"><li><a href="#">One</a></li><li><a href="#">Two</a></li>
    <li><a href="#">Three</a></li><li><a href="#">Four</a></li></ul></li>
</ul></div></nav>
<div class="container-fluid"><div class="row"><div class="col-xs-12" id="red" style="background:#ff0000;height:200px">x</div></div></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 820, 400);
  VYRCC.VYRShowWindow(true);
  $('.dropdown').on('shown.bs.dropdown', function () {
    var menu = $('.dropdown-menu')[0].getBoundingClientRect(), red = $('#red')[0].getBoundingClientRect();
    setTimeout(function () { tell('OPEN', Math.round(menu.left + 5) + ',' + Math.round(red.top + 5) + ';' +
                                  Math.round(menu.right + 20) + ',' + Math.round(red.top + 5)); }, 0);
  });
  tell('TOGGLE', middle('#toggle'));
}
function middle(selector) {
  var r = document.querySelector(selector).getBoundingClientRect();
  return Math.round((r.left + r.right) / 2) + ',' + Math.round((r.top + r.bottom) / 2);
}
</script>)html", "Bootstrap", 0x62);
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  auto pixel = [&](std::pair<int, int> p) { return screen.Pixels(p.first, p.second, 1, 1).front() & 0xffffff; };
  const auto toggle = screen.Places("TOGGLE");
  ASSERT_EQ(toggle.size(), 1u) << app.Log();
  ASSERT_EQ(screen.Click(toggle[0]), 0);
  const auto open = screen.Places("OPEN");
  ASSERT_EQ(open.size(), 2u) << app.Log();
  // Beside the menu the column shows; where the menu lies over it, the menu does.
  EXPECT_TRUE(vyr::test::Eventually([&] { return pixel(open[1]) == 0xff0000; }))
      << std::hex << pixel(open[1]) << "\n" << app.Log();
  EXPECT_TRUE(vyr::test::Eventually([&] { return pixel(open[0]) == 0xffffff; }))
      << std::hex << pixel(open[0]) << "\n" << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// Bootstrap 5 (Debian's copy) writes its colours as custom properties that its components
// set and read: a button's rule reads --bs-btn-bg, which the rule for its kind sets; a badge's
// background is rgba(var(--bs-danger-rgb), var(--bs-bg-opacity)); a striped table's odd rows set
// the accent their cells' inset shadow reads. The colours compared are those of its sheet
// (primary #0d6efd, hover #0b5ed7, dark #212529, danger #dc3545, the info alert's #cff4fc, a
// stripe of 5% black over white, 242). Each place is a point of the element's padding, clear of
// its text and corners; the pointer then rests on the button.
TEST(PageBootstrap, Bootstrap5ColoursComeFromItsCustomProperties) {
  LibraryApp app({"bootstrap5/css/bootstrap.css"}, "", R"html(
<nav class="navbar bg-dark" id="bar"><div class="container-fluid"><span class="navbar-brand text-white">B</span></div></nav>
<div class="p-3"><button class="btn btn-primary" id="primary">Primary</button>
<span class="badge bg-danger" id="badge">99</span>
<div class="alert alert-info mt-3" id="alert">Info</div>
<table class="table table-striped" id="table"><tbody><tr><td>1</td></tr><tr><td>2</td></tr><tr><td>3</td></tr></tbody></table></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 600, 400);
  VYRCC.VYRShowWindow(true);
  var cells = document.querySelectorAll('#table td');
  tell('PLACES', [edge('#bar'), edge('#primary'), edge('#badge'), edge('#alert'),
                  edge(cells[0]), edge(cells[1]), edge(cells[2])].join(';'));
}
// Three pixels inside the element's right edge, half way down.
function edge(what) {
  var r = (typeof what === 'string' ? document.querySelector(what) : what).getBoundingClientRect();
  return Math.round(r.right - 3) + ',' + Math.round((r.top + r.bottom) / 2);
}
</script>)html", "Bootstrap5", 0x68);
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const auto places = screen.Places("PLACES");
  ASSERT_EQ(places.size(), 7u) << app.Log();
  auto pixel = [&](std::pair<int, int> p) { return screen.Pixels(p.first, p.second, 1, 1).front() & 0xffffff; };
  const std::pair<uint32_t, const char*> want[] = {
      {0x212529, "the dark bar"},       {0x0d6efd, "the primary button"}, {0xdc3545, "the danger badge"},
      {0xcff4fc, "the info alert"},     {0xf2f2f2, "the first row"},      {0xffffff, "the second row"},
      {0xf2f2f2, "the third row"},
  };
  for (size_t i = 0; i < places.size(); ++i) {
    EXPECT_TRUE(vyr::test::Eventually([&] { return pixel(places[i]) == want[i].first; }))
        << want[i].second << ": " << std::hex << pixel(places[i]) << "\n" << app.Log();
  }
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(places[1].first), std::to_string(places[1].second)}), 0);
  EXPECT_TRUE(vyr::test::Eventually([&] { return pixel(places[1]) == 0x0b5ed7; }))
      << "the button under the pointer: " << std::hex << pixel(places[1]);
  EXPECT_EQ(pixel(places[5]), 0xffffffu) << "the second row, after the pointer's move";
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// A Select2 list: its box is a block inside an inline wrapper, and a press on it opens the list
// of choices (select2:open). The search field the page focuses while the press is handled keeps
// the focus once the press's own focusing and Select2's later request are done, so that what the
// user types next narrows the list (as Select2 hears keyup and input) and Enter picks the choice
// left; a click on a choice picks it too. Each opening and each pick is logged under its own
// number.
TEST(PageBootstrap, Select2OpensOnThePressAndPicksTheTypedOrClickedChoice) {
  LibraryApp app({"jquery/jquery.js", "select2.js/select2.css", "select2.js/select2.full.js"}, kHead, R"html(
<div style="padding:20px"><select id="fruit" style="width:220px"><option value="a">Apple</option>
<option value="b">Banana</option><option value="c">Cherry</option><option value="g">Grape</option></select></div>
<script>
var opened = 0, picked = 0;
function ready() {
  $('#fruit').select2();
  $('#fruit').on('select2:open', function () {
    // Select2 asks jQuery to focus its search field before the list is in the page, and
    // jQuery 3.6 then ignores its later requests for that field (browsers leave it unfocused
    // too): an author gives the field the focus here, once the list is shown.
    document.querySelector('.select2-search__field').focus();
    var n = ++opened;
    setTimeout(function () {
      var r = $('.select2-results__option:contains(Grape)')[0].getBoundingClientRect();
      tell('OPEN' + n, Math.round((r.left + r.right) / 2) + ',' + Math.round((r.top + r.bottom) / 2) + ' ' +
           document.activeElement.className);
    }, 0);
  }).on('select2:select', function (e) {
    tell('PICKED' + ++picked,
         e.params.data.id + ' ' + $('#fruit').val() + ' ' + $('.select2-selection__rendered').text());
  });
  VYRCC.VYRSetWindowPos('', 40, 50, 500, 400);
  VYRCC.VYRShowWindow(true);
  var r = $('.select2-selection')[0].getBoundingClientRect();
  tell('BOX', Math.round((r.left + r.right) / 2) + ',' + Math.round((r.top + r.bottom) / 2));
}
</script>)html", "Select2", 0x63);
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const auto box = screen.Places("BOX");
  ASSERT_EQ(box.size(), 1u) << app.Log();
  // Typed: the search field has the focus once the list is open, and "ch" leaves Cherry alone.
  ASSERT_EQ(screen.Click(box[0]), 0);
  EXPECT_NE(screen.Text("OPEN1").find(" select2-search__field"), std::string::npos) << app.Log();
  ASSERT_EQ(screen.Xdotool({"type", "ch"}), 0);
  ASSERT_EQ(screen.Xdotool({"key", "Return"}), 0);
  EXPECT_EQ(screen.Text("PICKED1"), "c c Cherry") << app.Log();
  // Clicked: the choice under the pointer.
  ASSERT_EQ(screen.Click(box[0]), 0);
  const auto second = screen.Places("OPEN2");
  ASSERT_EQ(second.size(), 1u) << app.Log();
  ASSERT_EQ(screen.Click(second[0]), 0);
  EXPECT_EQ(screen.Text("PICKED2"), "g g Grape") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

}  // namespace
