// Pages built on AngularJS and on common jQuery plugins (Debian's copies, laid beside the page as
// an author ships them) in the real container: an AngularJS controller with its bindings,
// filters, repeated list and form checks, worked headless and on a private X server with the
// user's keys and pointer, and the pictures that style sheets carry in their own text
// (tablesorter's sort arrows, toastr's icons) drawn while a table is sorted by header clicks.
// The figures compared are the libraries' documented answers and lists sorted by hand. Each
// page logs "key=value|" lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "tests/app/page_model/library_app.h"
#include "tests/app/page_model/on_screen.h"
#include "tests/app/wiring/scratch.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/process.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::testing::WriteFile;

using vyr::test::pages::kViewX;
using vyr::test::pages::kViewY;
using vyr::test::pages::LibraryApp;
using vyr::test::pages::Logged;
using vyr::test::pages::OnScreen;

// What every page here has in its head: its font, and where an element's middle is in the view.
constexpr char kHead[] = R"html(<style>body { margin: 0; font-family: sans-serif; font-size: 13px; }</style>
<script>
function middle(selector) {
  var el = document.querySelector(selector), r = el.getBoundingClientRect();
  return Math.round((r.left + r.right) / 2) + ',' + Math.round((r.top + r.bottom) / 2);
}
</script>
)html";

// The page's application: the libraries and sheets, `head` after the common one.
LibraryApp FrameworkApp(const std::vector<std::string>& libraries, const std::string& body,
                        const std::string& head = "") {
  return LibraryApp(libraries, kHead + head, body, "Frameworks", 0x5e);
}

// The AngularJS page: a controller whose services are named in an array (the engine gives no
// function's text, so AngularJS cannot read them from its parameters), a greeting bound
// to a field, a check box that shows a note, a list filtered by a field and ordered by a button
// (by name, or by price falling), a counter button and an e-mail field that must be filled in
// and valid before its form is sent. STATE is what the page shows once AngularJS drew it: the
// greeting, the note's display, the list, the counter's text and the e-mail field's validity.
const char kAngularPage[] = R"html(
<div ng-app="shop" ng-controller="Main">
<p id="greet">Hello {{name}}!</p>
<input id="name" type="text" ng-model="name">
<input id="agree" type="checkbox" ng-model="agree"> <span id="note" ng-show="agree">Agreed</span>
<select id="colour" ng-model="colour" ng-options="c for c in colours"></select>
<div><input id="query" type="text" ng-model="query"> <button id="sort" ng-click="flip()">Sort</button>
<button id="count" ng-click="clicks = clicks + 1">Clicked {{clicks}}</button></div>
<form name="f" ng-submit="send()" novalidate>
<input id="email" type="email" name="email" ng-model="user.email" required> <button id="go" type="submit">Go</button>
</form>
<ul><li ng-repeat="it in items | filter:query | orderBy:order" ng-class="{done: it.done}">{{it.name}}</li></ul>
</div>
<script>
var scope;
angular.module('shop', []).controller('Main', ['$scope', '$timeout', '$filter', function ($scope, $timeout, $filter) {
  scope = $scope;
  $scope.name = 'World';
  $scope.agree = false;
  $scope.colours = ['red', 'green', 'blue'];
  $scope.colour = 'green';
  $scope.query = '';
  $scope.order = 'name';
  $scope.clicks = 0;
  $scope.user = {email: ''};
  $scope.items = [{name: 'pear', price: 6}, {name: 'apple', price: 5, done: true}, {name: 'plum', price: 1},
                  {name: 'banana', price: 2}, {name: 'grape', price: 4}];
  $scope.flip = function () { $scope.order = $scope.order == 'name' ? '-price' : 'name'; };
  $scope.send = function () { tell('SENT', $scope.user.email + ' ' + $scope.f.$valid); };
  $scope.filters = [$filter('currency')(1234.5), $filter('number')(1234.5678, 2),
                    $filter('date')(0, 'yyyy-MM-dd HH:mm', 'UTC'), $filter('limitTo')([1, 2, 3, 4], 2).join(),
                    $filter('uppercase')('ab')].join(' ');
  function state() {
    var items = [], lis = document.querySelectorAll('li');
    for (var i = 0; i < lis.length; ++i) items.push(lis[i].innerHTML);
    return [document.getElementById('greet').innerHTML, getComputedStyle(document.getElementById('note')).display,
            items.join(), document.getElementById('count').innerHTML, $scope.f.email.$valid].join(';');
  }
  // What the page shows once the list and the bindings are drawn.
  $scope.$watch(function () {
    return [$scope.name, $scope.agree, $scope.query, $scope.order, $scope.clicks, $scope.user.email].join('/');
  }, function () { $timeout(function () { tell('STATE', state()); }, 0, false); });
  $timeout(function () { tell('LATER', 'ticked'); }, 20);
}]);
</script>)html";

// Headless: the bindings drawn, the filters' documented answers and the form's checks as the
// model changes.
TEST(PageFrameworks, AngularControllerBindsFiltersAndChecksItsForm) {
  LibraryApp app = FrameworkApp({"angular.js/angular.js"}, std::string(kAngularPage) + R"html(
<script>
function ready() {
  tell('FILTERS', scope.filters);
  tell('DONE', document.querySelectorAll('li.done').length + ' ' + document.querySelector('li.done').innerHTML);
  tell('COLOUR', document.getElementById('colour').options.length + ' ' +
       document.getElementById('colour').options[document.getElementById('colour').selectedIndex].text);
  scope.$apply(function () { scope.query = 'p'; scope.order = '-price'; scope.user.email = 'nope'; });
  tell('FILTERED', state2());
  scope.$apply(function () { scope.user.email = 'a@b.c'; scope.name = 'Ann'; });
  tell('VALID', scope.f.email.$valid + ' ' + scope.f.$valid + ' ' + document.getElementById('greet').innerHTML);
  setTimeout(function () { VYRCC.VYRCCExit(64); }, 100);
}
function state2() {
  var items = [], lis = document.querySelectorAll('li');
  for (var i = 0; i < lis.length; ++i) items.push(lis[i].innerHTML);
  return items.join() + ' ' + scope.f.email.$valid + ' ' + JSON.stringify(scope.f.email.$error);
}
</script>)html");
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  // AngularJS's documented answers in the en-us locale it ships with.
  EXPECT_EQ(Logged(log, "FILTERS"), "$1,234.50 1,234.57 1970-01-01 00:00 1,2 AB") << log;
  EXPECT_EQ(Logged(log, "DONE"), "1 apple") << log;
  EXPECT_EQ(Logged(log, "COLOUR"), "3 green") << log;
  // The names holding a p, by price falling (6, 5, 4, 1).
  EXPECT_EQ(Logged(log, "FILTERED"), "pear,apple,grape,plum false {\"email\":true}") << log;
  EXPECT_EQ(Logged(log, "VALID"), "true true Hello Ann!") << log;
  EXPECT_EQ(Logged(log, "LATER"), "ticked") << log;
}

// The same page worked by the user: typed into, its box ticked, its list filtered and sorted,
// its counter clicked twice and its form filled in and sent with Return.
TEST(PageFrameworks, AngularPageAnswersTheUsersKeysAndPointer) {
  LibraryApp app = FrameworkApp({"angular.js/angular.js"}, std::string(kAngularPage) + R"html(
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 500, 360);
  VYRCC.VYRShowWindow(true);
  tell('AT', ['#name', '#agree', '#query', '#sort', '#count', '#email'].map(middle).join(';'));
}
</script>)html");
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<std::pair<int, int>> at = screen.Places("AT");
  ASSERT_EQ(at.size(), 6u) << app.Log();
  const std::string all = "apple,banana,grape,pear,plum";
  ASSERT_TRUE(screen.Heard("STATE", "Hello World!;none;" + all + ";Clicked 0;false")) << app.Log();

  ASSERT_EQ(screen.Click(at[0]), 0);
  ASSERT_EQ(screen.Xdotool({"key", "ctrl+a"}), 0);
  ASSERT_EQ(screen.Xdotool({"type", "Ann"}), 0);
  EXPECT_TRUE(screen.Heard("STATE", "Hello Ann!;none;" + all + ";Clicked 0;false")) << app.Log();
  ASSERT_EQ(screen.Click(at[1]), 0);
  EXPECT_TRUE(screen.Heard("STATE", "Hello Ann!;inline;" + all + ";Clicked 0;false")) << app.Log();
  ASSERT_EQ(screen.Click(at[2]), 0);
  ASSERT_EQ(screen.Xdotool({"type", "p"}), 0);
  EXPECT_TRUE(screen.Heard("STATE", "Hello Ann!;inline;apple,grape,pear,plum;Clicked 0;false")) << app.Log();
  ASSERT_EQ(screen.Click(at[3]), 0);
  EXPECT_TRUE(screen.Heard("STATE", "Hello Ann!;inline;pear,apple,grape,plum;Clicked 0;false")) << app.Log();
  ASSERT_EQ(screen.Click(at[4]), 0);
  ASSERT_EQ(screen.Click(at[4]), 0);
  EXPECT_TRUE(screen.Heard("STATE", "Hello Ann!;inline;pear,apple,grape,plum;Clicked 2;false")) << app.Log();
  ASSERT_EQ(screen.Click(at[5]), 0);
  ASSERT_EQ(screen.Xdotool({"type", "a@b.c"}), 0);
  EXPECT_TRUE(screen.Heard("STATE", "Hello Ann!;inline;pear,apple,grape,plum;Clicked 2;true")) << app.Log();
  ASSERT_EQ(screen.Xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(screen.Heard("SENT", "a@b.c true")) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// Pictures written into the text of an address ("data:"): tablesorter's sort arrows (GIFs
// written unquoted into its sheet) and toastr's icons (PNGs) are drawn, as is a picture of the
// page's own; a table sorts by its header clicks (names without regard to case, ages by
// number); a script or a frame at such an address is not run or shown.
TEST(PageFrameworks, SheetPicturesInTheirAddressesAreDrawnWhileTheTableSorts) {
  // A 2 by 2 PNG of pure red (0xff0000), written by hand.
  const char kRedPng[] =
      "iVBORw0KGgoAAAANSUhEUgAAAAIAAAACCAIAAAD91JpzAAAAEElEQVR4nGP4z8AARAwQCgAf7gP9i18U1AAAAABJRU5ErkJggg==";
  LibraryApp app = FrameworkApp({"jquery-tablesorter/css/theme.default.css", "toastr/toastr.css", "jquery/jquery.js",
                                 "jquery-tablesorter/js/jquery.tablesorter.js", "toastr/toastr.js"},
                                R"html(
<table id="t" style="width:300px"><thead><tr><th>Name</th><th>Age</th></tr></thead>
<tbody><tr><td>Carol</td><td>35</td></tr><tr><td>alice</td><td>9</td></tr><tr><td>Bob</td><td>120</td></tr>
<tr><td>dave</td><td>42</td></tr></tbody></table>
<div id="own" style="width:20px;height:20px;background:url(data:image/png;base64,)html" +
                       std::string(kRedPng) + R"html() 0 0 / 20px 20px"></div>
<img id="small" src="data:image/png;base64,)html" + std::string(kRedPng) + R"html(">
<script src="data:text/javascript,tell('RAN','a script at a data address')"></script>
<iframe id="fr" src="data:text/html,<p>framed</p>" style="width:50px;height:20px"></iframe>
<script>
function names() { return $('#t tbody tr').map(function () { return $(this).find('td').eq(0).text(); }).get().join(); }
function box(selector) {
  var r = document.querySelector(selector).getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.right - r.left), Math.round(r.bottom - r.top)].join(',');
}
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 600, 400);
  $('#t').tablesorter({theme: 'default'}).on('sortEnd', function () { tell('SORTED', names()); });
  toastr.options.timeOut = 0;
  toastr.options.extendedTimeOut = 0;
  toastr.success('Saved', 'Done');
  var img = document.getElementById('small'), frame = document.getElementById('fr');
  tell('IMG', img.offsetWidth + 'x' + img.offsetHeight);
  tell('FRAME', frame.contentWindow ? frame.contentWindow.document.body.innerHTML : 'no window');
  VYRCC.VYRShowWindow(true);
  tell('BOXES', [box('#t th'), box('#toast-container .toast'), box('#own')].join(';'));
  tell('AT', [middle('#t th'), middle('#t th + th')].join(';'));
}
</script>)html");
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<std::pair<int, int>> at = screen.Places("AT");
  ASSERT_EQ(at.size(), 2u) << app.Log();
  int header[4] = {}, toast[4] = {}, own[4] = {};
  ASSERT_EQ(sscanf(Logged(app.Log(), "BOXES").c_str(), "%d,%d,%d,%d;%d,%d,%d,%d;%d,%d,%d,%d", &header[0], &header[1],
                   &header[2], &header[3], &toast[0], &toast[1], &toast[2], &toast[3], &own[0], &own[1], &own[2], &own[3]),
            12)
      << app.Log();
  // Whether the screen shows `colour` in the box `b` (x, y, width, height in the view), from
  // `x0` in it for `width` pixels.
  auto has = [&](const int* b, int x0, int width, uint32_t colour) {
    return vyr::test::Eventually([&] {
      for (uint32_t p : screen.Pixels(b[0] + x0 + kViewX, b[1] + kViewY, width, b[3]))
        if (p == colour) return true;
      return false;
    });
  };
  // The unsorted header's arrows (the theme's GIF, of colour 0x232d30) at the cell's right.
  EXPECT_TRUE(has(header, header[2] - 21, 21, 0x232d30)) << app.Log();
  // The success icon: white on the toast's green, in its left 48 pixels.
  EXPECT_TRUE(has(toast, 0, 48, 0xffffff)) << app.Log();
  EXPECT_TRUE(has(own, 0, own[2], 0xff0000)) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "IMG"), "2x2") << app.Log();

  ASSERT_EQ(screen.Click(at[0]), 0);
  EXPECT_TRUE(screen.Heard("SORTED", "alice,Bob,Carol,dave")) << app.Log();
  ASSERT_EQ(screen.Click(at[1]), 0);
  EXPECT_TRUE(screen.Heard("SORTED", "alice,Carol,dave,Bob")) << app.Log();  // 9, 35, 42, 120
  ASSERT_EQ(screen.Click(at[1]), 0);
  EXPECT_TRUE(screen.Heard("SORTED", "Bob,dave,Carol,alice")) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "RAN"), "(none)") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "FRAME"), "no window") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// A Chosen select over a jsTree, as a form lays them out: the select's closed list (clipped to
// nothing by its sheet) hides nothing and takes no click, so a click on the tree's node under it
// selects that node; the select opened by the pointer, narrowed by typing and picked with Return
// shows its pick and closes, leaving the tree's names drawn where its search field was; the
// tree's first node opens by its triangle. The sheet's pictures for sharp screens are left alone.
TEST(PageFrameworks, ChosenSelectOverAJsTreeLeavesTheTreeSeenAndClickable) {
  LibraryApp app = FrameworkApp({"chosen/chosen-sprite.png", "jstree/themes", "chosen/chosen.css", "jquery/jquery.js",
                                 "chosen/chosen.jquery.js", "jstree/jstree.js"},
                                R"html(
<select id="fruit" data-placeholder="Pick a fruit"><option value=""></option><option value="ap">Apple</option>
<option value="ba">Banana</option><option value="ch">Cherry</option><option value="gr">Grape</option></select>
<div id="tree"></div>
<script>
function box(selector) {
  var r = document.querySelector(selector).getBoundingClientRect();
  return [Math.round(r.left), Math.round(r.top), Math.round(r.right - r.left), Math.round(r.bottom - r.top)].join(',');
}
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 500, 400);
  $('#fruit').chosen({width: '200px'}).on('change', function () {
    tell('PICKED', $(this).val() + ' ' + $('.chosen-single span').text());
  });
  $('#tree').on('ready.jstree', function () {
    VYRCC.VYRShowWindow(true);
    tell('DROP', box('.chosen-drop') + ' over ' + box('#n4_anchor'));
    tell('NAME', box('#n1_anchor'));
    tell('AT', ['#n4_anchor', '.chosen-single', '#n1 > .jstree-ocl'].map(middle).join(';'));
  }).on('changed.jstree', function (e, d) { tell('SELECTED', d.selected.join()); })
    .on('open_node.jstree', function (e, d) { tell('OPENED', d.node.id + ' ' + $('#n1 li').length); })
    .jstree({core: {data: [{id: 'n1', text: 'Root', children: [{id: 'n2', text: 'Child A'}, {id: 'n3', text: 'Child B'}]},
                           {id: 'n4', text: 'Other'}]}});
}
</script>)html",
                                "<link rel=\"stylesheet\" href=\"themes/default/style.css\">\n");
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<std::pair<int, int>> at = screen.Places("AT");
  ASSERT_EQ(at.size(), 3u) << app.Log();
  int drop[4] = {}, other[4] = {};
  ASSERT_EQ(sscanf(Logged(app.Log(), "DROP").c_str(), "%d,%d,%d,%d over %d,%d,%d,%d", &drop[0], &drop[1], &drop[2],
                   &drop[3], &other[0], &other[1], &other[2], &other[3]),
            8)
      << app.Log();
  // The node clicked lies under the closed list.
  ASSERT_TRUE(at[0].first - kViewX > drop[0] && at[0].first - kViewX < drop[0] + drop[2] &&
              at[0].second - kViewY > drop[1] && at[0].second - kViewY < drop[1] + drop[3])
      << app.Log();
  ASSERT_EQ(screen.Click(at[0]), 0);
  EXPECT_TRUE(screen.Heard("SELECTED", "n4")) << app.Log();

  ASSERT_EQ(screen.Click(at[1]), 0);
  ASSERT_EQ(screen.Xdotool({"type", "ch"}), 0);
  ASSERT_EQ(screen.Xdotool({"key", "Return"}), 0);
  EXPECT_TRUE(screen.Heard("PICKED", "ch Cherry")) << app.Log();
  // The first node's name (black text on the page's white) is drawn again.
  int name[4] = {};
  ASSERT_EQ(sscanf(Logged(app.Log(), "NAME").c_str(), "%d,%d,%d,%d", &name[0], &name[1], &name[2], &name[3]), 4);
  EXPECT_TRUE(vyr::test::Eventually([&] {
    for (uint32_t p : screen.Pixels(name[0] + 28 + kViewX, name[1] + kViewY, name[2] - 28, name[3]))
      if (p == 0x000000) return true;
    return false;
  })) << app.Log();
  ASSERT_EQ(screen.Click(at[2]), 0);
  EXPECT_TRUE(screen.Heard("OPENED", "n1 2")) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
  // The sheet's sprite for sharp screens (behind a resolution of 1.5 dots per CSS pixel) is no
  // picture of this screen's, and was not asked for.
  EXPECT_EQ(app.Log().find("chosen-sprite@2x"), std::string::npos) << app.Log();
}

}  // namespace

// A flot chart that hears the pointer (its grid hoverable and clickable): flot sets its tick
// labels in a layer over the chart, and the page's sheet lets the pointer through that layer
// and the legend (`pointer-events: none`, which the layer asks for through a style property
// the mode's style object does not have), so the pointer that comes to rest on a point and
// clicks there reaches the canvas flot listens on: the page hears plothover and plotclick with
// that point (series 0, the third of its data).
TEST(PageFrameworks, FlotChartHearsThePointerThroughItsLabelLayer) {
  LibraryApp app = FrameworkApp({"jquery/jquery.js", "jquery-flot/jquery.flot.js"}, R"html(
<div id="chart" style="width:400px;height:300px"></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 500, 400);
  var plot = $.plot('#chart', [{label: 'rising', data: [[0, 0], [1, 4], [2, 2], [3, 6]]}],
                    {series: {lines: {show: true}, points: {show: true}}, grid: {hoverable: true, clickable: true}});
  function said(item) { return item ? item.seriesIndex + ',' + item.dataIndex : 'none'; }
  $('#chart').on('plothover', function (e, pos, item) { if (item) tell('HOVER', said(item)); });
  $('#chart').on('plotclick', function (e, pos, item) { tell('CLICK', said(item)); });
  VYRCC.VYRShowWindow(true);
  var at = plot.offset(), axes = plot.getAxes();
  tell('POINT', Math.round(at.left + axes.xaxis.p2c(2)) + ',' + Math.round(at.top + axes.yaxis.p2c(2)));
}
</script>)html", R"html(<script>window.CustomEvent = function (type) {
  var e = document.createEvent('Event');
  e.initEvent(type, false, false);
  return e;
};</script>
<style>.flot-svg, .legend { pointer-events: none; }</style>
)html");
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<std::pair<int, int>> point = screen.Places("POINT");
  ASSERT_EQ(point.size(), 1u) << app.Log();
  const std::string x = std::to_string(point[0].first), y = std::to_string(point[0].second);
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(point[0].first - 30), y}), 0);
  ASSERT_EQ(screen.Xdotool({"mousemove", x, y}), 0);
  EXPECT_EQ(screen.Text("HOVER"), "0,2") << app.Log();
  ASSERT_EQ(screen.Click(point[0]), 0);
  EXPECT_EQ(screen.Text("CLICK"), "0,2") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// A jsTree with whole rows (the wholerow plugin): each node's row is placed against the tree's
// list, `width: 100%` of it, so every row is as wide as the 300px tree whatever its node's
// depth, and a click at a row's right end, far right of a nested node's name, selects that
// node as the row is clicked. Each row is logged as "left,width".
TEST(PageFrameworks, JsTreeRowsSpanTheTreeAtEveryDepth) {
  LibraryApp app = FrameworkApp({"jstree/themes", "jquery/jquery.js", "jstree/jstree.js"}, R"html(
<div id="tree" style="width:300px"></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 500, 400);
  $('#tree').on('ready.jstree', function () {
    $('#tree').jstree('open_all');
    VYRCC.VYRShowWindow(true);
    tell('ROWS', $('#tree .jstree-wholerow').map(function () {
      var r = this.getBoundingClientRect();
      return Math.round(r.left) + ',' + Math.round(r.right - r.left);
    }).get().join(';'));
    var leaf = document.getElementById('leaf_anchor').getBoundingClientRect();
    tell('AT', '290,' + Math.round((leaf.top + leaf.bottom) / 2));
  }).on('changed.jstree', function (e, d) { tell('SELECTED', d.selected.join()); })
    .jstree({plugins: ['wholerow'], core: {data: [{id: 'root', text: 'Root', state: {opened: true}, children: [
      {id: 'folder', text: 'Folder', state: {opened: true}, children: [{id: 'leaf', text: 'Leaf'}]}]}]}});
}
</script>)html",
                                "<link rel=\"stylesheet\" href=\"themes/default/style.css\">\n");
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<std::pair<int, int>> at = screen.Places("AT");
  ASSERT_EQ(at.size(), 1u) << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ROWS"), "0,300;0,300;0,300") << app.Log();
  ASSERT_EQ(screen.Click(at[0]), 0);
  EXPECT_EQ(screen.Text("SELECTED"), "leaf") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// flot raises its hover events with `new CustomEvent(...)`, which this browser mode does not
// have; a page that uses it carries this small stand-in, as the tests' pages do.
const char kCustomEventShim[] = R"html(<script>window.CustomEvent = function (type) {
  var e = document.createEvent('Event');
  e.initEvent(type, false, false);
  return e;
};</script>
)html";

// The same chart as flot makes it with nothing of the page's own: flot asks through the mode's
// style object for its label layer and legend to let the pointer through (`pointerEvents`)
// and for its legend's colour (`fill` of the legend's rectangle, green here), so the pointer
// that comes to rest on the third point is heard there, and the legend's right end, clear of
// its labels, shows green. The legend's box is logged as "left,top,width,height".
TEST(PageFrameworks, FlotSetsItsLayersAndLegendThroughTheStyleObject) {
  LibraryApp app = FrameworkApp({"jquery/jquery.js", "jquery-flot/jquery.flot.js"}, R"html(
<div id="chart" style="width:400px;height:300px"></div>
<script>
function ready() {
  VYRCC.VYRSetWindowPos('', 40, 50, 500, 400);
  var plot = $.plot('#chart', [{label: 'rising', data: [[0, 0], [1, 4], [2, 2], [3, 6]]}],
                    {series: {lines: {show: true}, points: {show: true}}, grid: {hoverable: true},
                     legend: {show: true, position: 'nw', backgroundColor: '#00ff00', backgroundOpacity: 1}});
  $('#chart').on('plothover', function (e, pos, item) { if (item) tell('HOVER', item.seriesIndex + ',' + item.dataIndex); });
  VYRCC.VYRShowWindow(true);
  var at = plot.offset(), axes = plot.getAxes(), legend = $('#chart .legend')[0].getBoundingClientRect();
  tell('LEGEND', [legend.left, legend.top, legend.right - legend.left, legend.bottom - legend.top].map(Math.round).join());
  tell('POINT', Math.round(at.left + axes.xaxis.p2c(2)) + ',' + Math.round(at.top + axes.yaxis.p2c(2)));
}
</script>)html", kCustomEventShim);
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  const std::vector<std::pair<int, int>> point = screen.Places("POINT");
  ASSERT_EQ(point.size(), 1u) << app.Log();
  int legend[4] = {};
  ASSERT_EQ(sscanf(Logged(app.Log(), "LEGEND").c_str(), "%d,%d,%d,%d", &legend[0], &legend[1], &legend[2], &legend[3]), 4)
      << app.Log();
  ASSERT_GT(legend[2], 8) << app.Log();
  EXPECT_TRUE(vyr::test::Eventually([&] {
    const std::vector<uint32_t> p = screen.Pixels(kViewX + legend[0] + legend[2] - 4, kViewY + legend[1] + 4, 1, 1);
    return !p.empty() && p[0] == 0x00ff00;
  })) << app.Log();
  const std::string x = std::to_string(point[0].first), y = std::to_string(point[0].second);
  ASSERT_EQ(screen.Xdotool({"mousemove", std::to_string(point[0].first - 30), y}), 0);
  ASSERT_EQ(screen.Xdotool({"mousemove", x, y}), 0);
  EXPECT_EQ(screen.Text("HOVER"), "0,2") << app.Log();
  EXPECT_EQ(Logged(app.Log(), "ERROR"), "(none)") << app.Log();
}

// A flot chart with axis titles (its axisLabel option): flot writes each title as drawing text
// and places it with transforms it makes on the drawing (createSVGTransform), moved beside its
// axis, the y axis's title also turned a quarter back to read upwards. The chart is drawn
// whole, its titles placed, without a script error.
TEST(PageFrameworks, FlotPlacesItsAxisTitlesWithTransforms) {
  LibraryApp app = FrameworkApp({"jquery/jquery.js", "jquery-flot/jquery.flot.js"}, R"html(
<div id="chart" style="width:400px;height:300px"></div>
<script>
function ready() {
  $.plot('#chart', [{data: [[0, 0], [1, 4], [2, 2]]}], {xaxis: {axisLabel: 'Month'}, yaxis: {axisLabel: 'Euro'}});
  tell('TITLES', $('#chart .axisLabels').map(function () {
    var t = this.getAttribute('transform') || '';
    return $(this).text() + ':' + (/^translate\([-\d.]+ [-\d.]+\)/.test(t) ? 'moved' : 'left') +
           (/rotate\(-90 /.test(t) ? ',turned' : '');
  }).get().sort().join(' '));
  tell('TICKS', $('#chart .flot-x-axis .flot-tick-label').length > 0);
  VYRCC.VYRCCExit(64);
}
</script>)html", kCustomEventShim);
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  EXPECT_EQ(Logged(log, "TITLES"), "Euro:moved,turned Month:moved") << log;
  EXPECT_EQ(Logged(log, "TICKS"), "true") << log;
}

// jQuery UI's menu (its base theme) marks an item that opens a submenu with an arrow placed
// against the item's box between `top: 0` and `bottom: 0`, 16 pixels square, with margins that
// are auto: the arrow stands in the middle of the item's height, at its right edge, and shows
// its one picture of the theme's sheet of icons. Boxes are logged as "left,top,width,height".
TEST(PageFrameworks, JQueryUiMenuArrowStandsInTheMiddleOfItsItem) {
  LibraryApp app = FrameworkApp({"jquery-ui/themes/base", "jquery/jquery.js", "jquery-ui/jquery-ui.js"}, R"html(
<ul id="menu" style="width:200px"><li><div>Aberdeen</div></li><li><div>Delphi</div><ul><li><div>Ada</div></li>
<li><div>Saarland</div></li></ul></li><li><div>Salzburg</div></li></ul>
<script>
function box(el) {
  var r = el.getBoundingClientRect();
  return [r.left, r.top, r.right - r.left, r.bottom - r.top].join(',');
}
function ready() {
  $('#menu').menu();
  var icon = $('#menu .ui-menu-icon')[0];
  tell('ITEM', box(icon.parentNode));
  tell('ARROW', box(icon));
  VYRCC.VYRCCExit(64);
}
</script>)html", "<link rel=\"stylesheet\" href=\"base/all.css\">\n");
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  int item[4] = {}, arrow[4] = {};
  ASSERT_EQ(sscanf(Logged(log, "ITEM").c_str(), "%d,%d,%d,%d", &item[0], &item[1], &item[2], &item[3]), 4) << log;
  ASSERT_EQ(sscanf(Logged(log, "ARROW").c_str(), "%d,%d,%d,%d", &arrow[0], &arrow[1], &arrow[2], &arrow[3]), 4) << log;
  EXPECT_EQ(arrow[2], 16) << log;
  EXPECT_EQ(arrow[3], 16) << log;
  EXPECT_EQ(arrow[0] + arrow[2], item[0] + item[2]) << log;  // at the item's right edge
  EXPECT_NEAR(arrow[1] - item[1], (item[3] - 16) / 2.0, 0.5) << log;
}
