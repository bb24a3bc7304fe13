// The script libraries application authors build their pages with (Debian's copies, laid beside
// the page as an author ships them), in the real container: dates formatted and parsed by
// Moment and the texts Date reads, Underscore's, Handlebars' and Mustache's templates, a Backbone
// collection, view and router that follows the address's fragment (and, on a private X server,
// the links and the Back button a user clicks), the options a list takes by position, and a
// DataTables table of a few hundred rows, its page-length menu, sorting, searching and paging,
// and on screen its header clicked, its search box typed into and its paging buttons pressed as
// a user does, with the table's own sheet and pictures. The figures compared are the libraries'
// documented answers and sums worked by hand. Each page logs "key=value|" lines.
#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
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

// Each case: its key, the expression the page evaluates, and the documented answer.
struct Case {
  const char* key;
  const char* expression;
  const char* expected;
};

// Moment's formatting and parsing (its documentation's tokens; the local time zone is Lisbon,
// which moved to summer time at 01:00 UTC on 28 March 2021), the texts Date reads, Underscore's, Handlebars' and
// Mustache's templates with their escaping, and Backbone's models and collections.
const Case kScriptCases[] = {
    {"format", "moment('2021-03-04T05:06:07').format('dddd, MMMM Do YYYY, h:mm:ss a')",
     "Thursday, March 4th 2021, 5:06:07 am"},
    {"parse", "moment('04/03/2021', 'DD/MM/YYYY').add(1, 'month').format('LL')", "April 4, 2021"},
    {"strict", "moment('2021-13-45', 'YYYY-MM-DD', true).isValid()", "false"},
    {"days", "moment('2021-03-04').diff(moment('2020-01-01'), 'days')", "428"},  // 366 + 31 + 28 + 3
    {"weeks", "moment('2021-03-04').week() + ' ' + moment('2021-03-04').isoWeek()", "10 9"},
    {"humanize", "moment.duration(90, 'minutes').humanize()", "2 hours"},
    {"summer", "moment('2021-03-28 00:30').add(2, 'hours').format('HH:mm Z')", "03:30 +01:00"},
    {"utc", "moment('2021-07-04T05:06:07').utc().format()", "2021-07-04T04:06:07Z"},
    // Date texts as people and servers write them, read as browsers do (summer time in Lisbon
    // is UTC+1; an ISO date and time without a zone is local time, an ISO date alone UTC).
    {"isoLocal", "new Date('2021-07-04T10:00:00').getHours() + ' ' + new Date('2021-07-04').getUTCHours()", "10 0"},
    {"httpDate", "Date.parse('Sun, 04 Jul 2021 09:06:07 GMT')", "1625389567000"},
    {"words", "new Date('July 4, 2021 10:30 PM').toISOString()", "2021-07-04T21:30:00.000Z"},
    {"zoned", "new Date('Jul 4 2021 10:00:00 GMT+0200').toISOString()", "2021-07-04T08:00:00.000Z"},
    {"slashes", "new Date('07/04/2021').getDate() + ' ' + new Date('2021/07/04 10:00').getHours()", "4 10"},
    {"noDate", "isNaN(Date.parse('no date here')) + ' ' + isNaN(new Date('31/31/2021'))", "true true"},
    {"dateKind", "(new Date(2021, 6, 4) instanceof Date) + ' ' + Object.prototype.toString.call(new Date(0)) + ' ' + "
     "(new Date(0).constructor === Date) + ' ' + typeof Date()",
     "true [object Date] true string"},
    {"momentWords", "moment('July 4, 2021').format('YYYY-MM-DD')", "2021-07-04"},
    // Dates written as browsers write them (the zone's name they add in brackets left out), the
    // UTC form as HTTP and cookies have it, and each read back to the same time.
    {"written", "(function (d) { return d.toString() + ' / ' + d.toDateString() + ' / ' + d.toTimeString(); })"
                "(new Date(2021, 6, 4, 9, 6, 7))",
     "Sun Jul 04 2021 09:06:07 GMT+0100 / Sun Jul 04 2021 / 09:06:07 GMT+0100"},
    {"writtenInWinter", "'' + new Date(2021, 0, 5, 1, 2, 3)", "Tue Jan 05 2021 01:02:03 GMT+0000"},
    {"writtenAsUtc", "new Date(2021, 6, 4, 9, 6, 7).toUTCString() + ' / ' + new Date(0).toGMTString()",
     "Sun, 04 Jul 2021 08:06:07 GMT / Thu, 01 Jan 1970 00:00:00 GMT"},
    {"readBack", "(function (d) { return (Date.parse(String(d)) == d.getTime()) + ' ' + "
                 "(Date.parse(d.toUTCString()) == d.getTime()); })(new Date(2021, 6, 4, 9, 6, 7)) + ' ' + "
                 "new Date(NaN) + ' ' + new Date(NaN).toUTCString()",
     "true true Invalid Date Invalid Date"},
    {"noDateToWrite", "(function () { try { return Date.prototype.toString.call({}); } catch (e) { return e.name; } })()",
     "TypeError"},
    {"underscore",
     "_.template('<b><%- name %></b><% _.each(xs, function (x) { %>[<%= x * 2 %>]<% }); %>')({name: '<a&b>', xs: [1, 2]})",
     "<b>&lt;a&amp;b&gt;</b>[2][4]"},
    {"handlebars",
     "Handlebars.compile('{{#each people}}<li>{{name}}{{#if @last}}!{{/if}}</li>{{/each}}{{{raw}}}{{esc}}')"
     "({people: [{name: 'Ann'}, {name: 'Bob'}], raw: '<i>', esc: '<i>'})",
     "<li>Ann</li><li>Bob!</li><i>&lt;i&gt;"},
    {"mustache", "Mustache.render('{{#items}}<{{.}}>{{/items}}{{^none}}empty{{/none}} {{&raw}} {{esc}}', "
                 "{items: ['a', 'b'], none: [], raw: '<x>', esc: '<y>'})",
     "<a><b>empty <x> &lt;y&gt;"},
    {"collection",
     "(function () { var C = Backbone.Collection.extend({comparator: 'title'});"
     " var c = new C([{title: 'b'}, {title: 'a', done: true}, {title: 'c'}]);"
     " return c.pluck('title').join() + ' ' + c.where({done: true}).length; })()",
     "a,b,c 1"},
    {"validate",
     "(function () { var M = Backbone.Model.extend({validate: function (a) { if (!a.title) return 'no title'; }});"
     " var m = new M({title: 'x'}); return m.set({title: ''}, {validate: true}) + ' ' + m.validationError; })()",
     "false no title"},
};

TEST(PageLibraries, DatesTemplatesAndModelsGiveTheirDocumentedResults) {
  std::string script = "<script>\nfunction ready() {\n";
  for (const Case& c : kScriptCases) {
    script += "  try { tell('" + std::string(c.key) + "', " + c.expression + "); } catch (e) { tell('" + c.key +
              "', 'threw ' + e); }\n";
  }
  script += "  VYRCC.VYRCCExit(64);\n}\n</script>";
  LibraryApp app({"jquery/jquery.js", "underscore/underscore.js", "backbone/backbone.js", "handlebars/handlebars.js",
                  "mustache/mustache.js", "moment/moment.js"},
                 "", script);
  SKIP_WITHOUT(app);
  // Lisbon's rule written out, so that no time zone files are needed.
  ASSERT_EQ(app.RunHeadless({"TZ=WET0WEST,M3.5.0/1,M10.5.0/2"}), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  for (const Case& c : kScriptCases) EXPECT_EQ(Logged(log, c.key), c.expected) << c.expression;
}

// A Backbone view hears clicks on its items through its delegated events, and a router follows
// the address's fragment: navigate() with trigger runs the route at once, and an address set by
// the page (location.hash) reaches the route through the window's hashchange, after the script
// that set it. Each place is an entry of the window's history: back returns to the one before
// (the page stays), and back once more to the page's own address runs the page's home route.
TEST(PageLibraries, BackboneViewHearsItsClicksAndTheRouterFollowsTheFragment) {
  LibraryApp app({"jquery/jquery.js", "underscore/underscore.js", "backbone/backbone.js"}, "", R"html(
<div id="out"></div>
<script>
function ready() {
  var List = Backbone.View.extend({tagName: 'ul', events: {'click li': 'pick'},
    initialize: function () { this.picked = []; },
    render: function () {
      this.$el.html(_.map(['x', 'y'], function (s) { return '<li data-v="' + s + '">' + s + '</li>'; }).join(''));
      return this;
    },
    pick: function (e) { this.picked.push($(e.currentTarget).data('v')); }});
  var list = new List().render();
  $('#out').append(list.el);
  list.$('li').eq(1).trigger('click');
  list.$('li').get(0).click();
  tell('VIEW', $('#out').html() + ' ' + list.picked.join());

  var heard = [];
  var Router = Backbone.Router.extend({routes: {'item/:id': 'item', '': 'home'},
    item: function (id) {
      heard.push(id);
      tell('ROUTE', heard.join() + ' ' + location.hash + ' ' + history.length);
      if (heard.length == 2) history.back();
      if (heard.length == 3) history.go(-1);
    }, home: function () {
      if (heard.length < 3) return;  // the start, at the page's own address
      tell('HOME', heard.join() + ' ' + location.hash + ' ' + history.length);
      VYRCC.VYRCCExit(64);
    }});
  new Router();
  tell('WATCHES', 'onhashchange' in window);
  Backbone.history.start();
  Backbone.history.navigate('item/7', {trigger: true});
  location.hash = '#item/9';
  tell('SET', heard.join() + ' ' + location.hash + ' ' + location.href.split('#')[1]);
}
</script>)html");
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  EXPECT_EQ(Logged(log, "VIEW"), "<ul><li data-v=\"x\">x</li><li data-v=\"y\">y</li></ul> y,x") << log;
  EXPECT_EQ(Logged(log, "WATCHES"), "true") << log;
  // The fragment changed at once; its route waits for the hashchange.
  EXPECT_EQ(Logged(log, "SET"), "7 #item/9 item/9") << log;
  // The page's own entry and one for each place.
  EXPECT_NE(log.find("ROUTE=7,9 #item/9 3|"), std::string::npos) << log;
  EXPECT_NE(log.find("ROUTE=7,9,7 #item/7 3|"), std::string::npos) << log;
  // Back once more: the page's own entry, without a place, in the same page.
  EXPECT_EQ(Logged(log, "HOME"), "7,9,7  3") << log;
}

// The same router worked by the user: links to places in the page clicked, then the page's Back
// button (history.back()): each click's route runs, the page stays, and Back returns to the
// place before.
TEST(PageLibraries, BackboneRouterFollowsClickedLinksAndBack) {
  LibraryApp app({"jquery/jquery.js", "underscore/underscore.js", "backbone/backbone.js"}, "", R"html(
<a id="three" href="#item/3">Item three</a> <a id="four" href="#item/4">Item four</a>
<button id="back" onclick="history.back()">Back</button>
<script>
function middle(id) {
  var el = $('#' + id), o = el.offset();
  return Math.round(o.left + el.outerWidth() / 2) + ',' + Math.round(o.top + el.outerHeight() / 2);
}
function ready() {
  var heard = [];
  var Router = Backbone.Router.extend({routes: {'item/:id': 'item'}, item: function (id) {
    heard.push(id);
    tell('ROUTES', heard.join() + ' ' + location.hash + ' ' + history.length);
  }});
  new Router();
  Backbone.history.start();
  VYRCC.VYRSetWindowPos('', 40, 50, 400, 200);
  VYRCC.VYRShowWindow(true);
  tell('AT', [middle('three'), middle('four'), middle('back')].join(';'));
}
</script>)html");
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  auto log = [&] { return app.Log(); };
  const std::vector<std::pair<int, int>> at = screen.Places("AT");
  ASSERT_EQ(at.size(), 3u) << log();
  // The page's own entry, then one for each place; the routes heard add up, as the page stays.
  ASSERT_EQ(screen.Click(at[0]), 0);
  EXPECT_TRUE(screen.Heard("ROUTES", "3 #item/3 2")) << log();
  ASSERT_EQ(screen.Click(at[1]), 0);
  EXPECT_TRUE(screen.Heard("ROUTES", "3,4 #item/4 3")) << log();
  ASSERT_EQ(screen.Click(at[2]), 0);
  EXPECT_TRUE(screen.Heard("ROUTES", "3,4,3 #item/3 3")) << log();
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
}

// 300 rows: person i has the number 37 * i mod 1000 and the city i mod 5 of the list.
const char kTableScript[] = R"html(
<table id="t" class="display" style="width:600px"><thead><tr><th>Name</th><th>Number</th><th>City</th></tr></thead><tbody></tbody></table>
<script>
var cities = ['Lisbon', 'Porto', 'Braga', 'Faro', 'Coimbra'];
var table;
function names() { return table.rows({page: 'current'}).data().toArray().slice(0, 3).map(function (r) { return r[0]; }).join(); }
function build() {
  var rows = [];
  for (var i = 0; i < 300; ++i) rows.push(['Person ' + i, (i * 37) % 1000, cities[i % 5]]);
  table = $('#t').DataTable({data: rows, pageLength: 10});
}
</script>)html";

// The length menu DataTables fills with list[i] = new Option(...), then choosing 25 in it, a
// sort on the numbers, a search and the next page, through its own interface.
TEST(PageLibraries, DataTablesFillsItsLengthMenuAndSortsSearchesAndPages) {
  LibraryApp app({"jquery/jquery.js", "jquery-datatables/jquery.dataTables.js"}, "", std::string(kTableScript) + R"html(
<script>
function info() { return $('.dataTables_info').text(); }
function ready() {
  build();
  var menu = $('select[name=t_length]');
  tell('MENU', menu.find('option').map(function () { return this.text + ':' + this.value; }).get().join() + ' ' + menu.val());
  menu.val('25').trigger('change');
  tell('LENGTH', info());
  table.order([1, 'asc']).draw();
  tell('SORTED', names());
  table.search('Faro').draw();
  tell('SEARCHED', names() + ' ' + info());
  table.page('next').draw('page');
  tell('PAGED', info());
  VYRCC.VYRCCExit(64);
}
</script>)html");
  SKIP_WITHOUT(app);
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
  EXPECT_EQ(Logged(log, "MENU"), "10:10,25:25,50:50,100:100 10") << log;
  EXPECT_EQ(Logged(log, "LENGTH"), "Showing 1 to 25 of 300 entries") << log;
  // The smallest numbers: 0 (person 0), 26 (37 * 298 = 11026), 27 (37 * 271 = 10027).
  EXPECT_EQ(Logged(log, "SORTED"), "Person 0,Person 298,Person 271") << log;
  // Faro is every fifth person from 3: 60 of them, 298 (26), 163 (31), 28 (36) first.
  EXPECT_EQ(Logged(log, "SEARCHED"),
            "Person 298,Person 163,Person 28 Showing 1 to 25 of 60 entries (filtered from 300 total entries)")
      << log;
  EXPECT_EQ(Logged(log, "PAGED"), "Showing 26 to 50 of 60 entries (filtered from 300 total entries)") << log;
}

// What list[n] = option does, as the document model has it for a list and its options: a
// position past the end grows the list by empty options up to it, one at an option replaces it
// (the option given leaves its old place), null takes the option out, and what is no option is
// refused. A position a mistaken number names far past any list adds nothing.
TEST(PageLibraries, ListsTakeOptionsByPosition) {
  LibraryApp app({}, "", R"html(
<script>
function ready() {
  var s = document.createElement('select');
  function texts() { var t = []; for (var i = 0; i < s.length; ++i) t.push(s[i].text || '_'); return s.length + ':' + t.join(''); }
  s[0] = new Option('a', '1');
  s[2] = new Option('c', '3');
  tell('GROWN', texts());
  s[1] = new Option('b', '2');
  tell('REPLACED', texts() + ':' + s[1].value);
  s.options[3] = new Option('d');
  tell('OPTIONS', texts());
  s[0] = null;
  tell('REMOVED', texts());
  s[0] = s[2];
  tell('MOVED', texts());
  try { s[0] = 'x'; tell('REFUSED', 'no'); } catch (e) { tell('REFUSED', texts()); }
  s[4000000000] = new Option('z');
  tell('FAR', texts());
  // An option that holds its own list cannot go into it.
  var holder = new Option('h');
  holder.appendChild(s);
  try { s[0] = holder; tell('INSIDE', 'no'); } catch (e) { tell('INSIDE', texts() + ':' + (s.parentNode == holder)); }
  VYRCC.VYRCCExit(64);
}
</script>)html");
  ASSERT_EQ(app.RunHeadless(), 64) << app.Log();
  const std::string log = app.Log();
  const std::pair<const char*, const char*> expected[] = {
      {"GROWN", "3:a_c"}, {"REPLACED", "3:abc:2"}, {"OPTIONS", "4:abcd"}, {"REMOVED", "3:bcd"},
      {"MOVED", "2:dc"},  {"REFUSED", "2:dc"},     {"FAR", "2:dc"},     {"INSIDE", "2:dc:true"},
  };
  for (const auto& [key, value] : expected) EXPECT_EQ(Logged(log, key), value) << key << "\n" << log;
  EXPECT_EQ(Logged(log, "ERROR"), "(none)") << log;
}

// The colour of the arrows in the table's "sortable" picture (images/sort_both.png).
constexpr uint32_t kSortArrows = 0xdcdcdc;

// The same table on screen, with the table's sheet (which names its pictures from its own
// folder, and writes each gradient for several browsers, a comment before each): the length menu
// has room for its arrow beside its text, a click on the Number header sorts by it, typing into the search box filters, a click on Next pages, and the
// header's sort pictures and the current page's button are painted as the sheet has them.
TEST(PageLibraries, DataTablesOnScreenSortsSearchesAndPagesAsTheUserWorksIt) {
  LibraryApp app({"jquery/jquery.js", "jquery-datatables/jquery.dataTables.js", "jquery-datatables/css",
                  "jquery-datatables/images"},
                 "<link rel=\"stylesheet\" href=\"css/jquery.dataTables.css\">\n"
                 "<style>body { margin: 4px; font-family: sans-serif; font-size: 13px; }</style>\n",
                 std::string(kTableScript) + R"html(
<script>
function place(el, dx, dy) {
  var o = $(el).offset();
  return Math.round(o.left + (dx < 0 ? $(el).outerWidth() + dx : dx)) + ',' + Math.round(o.top + (dy < 0 ? $(el).outerHeight() / 2 : dy));
}
function ready() {
  build();
  table.on('draw', function () { tell('DRAW', names() + ' ' + $('.dataTables_info').text()); });
  VYRCC.VYRSetWindowPos('', 40, 50, 800, 600);
  VYRCC.VYRShowWindow(true);
  // The Number header's middle, the search box, the Next button, the current page's button
  // (just inside its top), and the corner of the City header's sort picture (19 pixels square,
  // at the right of the header, in the middle of its height).
  var city = $('th').eq(2);
  // The length menu beside its widest choice's text in the menu's own font.
  var menu = $('select[name=t_length]');
  var probe = $('<span>100</span>').css({'font-family': menu.css('font-family'), 'font-size': menu.css('font-size')}).appendTo('body');
  tell('MENUROOM', menu.outerWidth() - probe.width());
  tell('AT', [place($('th').eq(1), $('th').eq(1).outerWidth() / 2, -1), place($('.dataTables_filter input'), 10, -1),
              place($('.paginate_button.next'), $('.paginate_button.next').outerWidth() / 2, -1),
              place($('.paginate_button.current'), 6, 3),
              Math.round(city.offset().left + city.outerWidth() - 19) + ',' + Math.round(city.offset().top + city.outerHeight() / 2 - 9)].join(';'));
}
</script>)html");
  SKIP_WITHOUT(app);
  OnScreen screen(app);
  if (!screen.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ASSERT_TRUE(screen.Started());
  auto log = [&] { return app.Log(); };
  const std::vector<std::pair<int, int>> at = screen.Places("AT");
  ASSERT_EQ(at.size(), 5u) << log();
  auto pixel = [&](std::pair<int, int> p) { return screen.Pixels(p.first, p.second, 1, 1).front() & 0xffffff; };

  // The current page's button: the top of its white-to-grey gradient, not black.
  EXPECT_TRUE(vyr::test::Eventually([&] {
    const uint32_t top = pixel(at[3]);
    return (top & 0xff) > 0xe0 && ((top >> 8) & 0xff) > 0xe0 && ((top >> 16) & 0xff) > 0xe0;
  })) << std::hex << pixel(at[3]);
  // The City header's picture: its arrows' grey on the header's white.
  const std::vector<uint32_t> picture = screen.Pixels(at[4].first, at[4].second, 19, 19);
  int arrows = 0;
  for (uint32_t p : picture) arrows += (p & 0xffffff) == kSortArrows;
  EXPECT_GT(arrows, 10) << "the sort picture is not painted";

  // Each draw of the table logs its first rows and its count; the test waits for the one it
  // expects (typing draws once a letter).
  auto drawn = [&](const std::string& want) { return screen.Heard("DRAW", want); };
  // The sheet gives the menu 4 pixels of padding and a 1-pixel border on each side: its arrow
  // (16 pixels at the least) needs room beside the text inside the border, not over the text.
  int room = 0;
  EXPECT_EQ(sscanf(Logged(log(), "MENUROOM").c_str(), "%d", &room), 1) << log();
  EXPECT_GE(room, 2 * 1 + 4 + 16) << log();

  ASSERT_EQ(screen.Click(at[0]), 0);
  EXPECT_TRUE(drawn("Person 0,Person 298,Person 271 Showing 1 to 10 of 300 entries")) << log();
  ASSERT_EQ(screen.Click(at[1]), 0);
  ASSERT_EQ(screen.Xdotool({"type", "Faro"}), 0);
  EXPECT_TRUE(drawn("Person 298,Person 163,Person 28 Showing 1 to 10 of 60 entries (filtered from 300 total entries)"))
      << log();
  ASSERT_EQ(screen.Click(at[2]), 0);
  // The second page of ten: 248 (176), 113 (181), 168 (216) follow 58 (146), the first's last.
  EXPECT_TRUE(drawn("Person 248,Person 113,Person 168 Showing 11 to 20 of 60 entries (filtered from 300 total entries)"))
      << log();
  EXPECT_EQ(Logged(log(), "ERROR"), "(none)") << log();
  EXPECT_EQ(screen.ExitCode(), -1) << log();
}

}  // namespace
