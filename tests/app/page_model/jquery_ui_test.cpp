// jQuery UI's widgets as an application's page uses them, in the real container on a private X
// server, worked through the display as a user would (xdotool): Debian's jQuery, jQuery UI and
// its base theme copied beside the page, the theme's sheet pulling in the others with @import.
// The tabs wear the theme's colours, a click on a tab shows its panel, a box dragged with the
// pointer moves by the pointer's distance, and typing into an autocomplete field opens its
// list with the matching words, of which a click picks one; a selectmenu opens and picks with the pointer, and the focus
// moved by Tab is heard by the page's focusin and focusout listeners. Each page logs where its
// parts are and what it heard.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <sstream>
#include <string>
#include <vector>

#include "tests/app/wiring/scratch.h"
#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

namespace fs = std::filesystem;
using vyr::testing::ReadFile;
using vyr::testing::WriteFile;

constexpr char kJQuery[] = "/usr/share/javascript/jquery/jquery.js";
constexpr char kJQueryUi[] = "/usr/share/javascript/jquery-ui/jquery-ui.js";
constexpr char kTheme[] = "/usr/share/javascript/jquery-ui/themes/base";
// The theme's colour of an active tab (theme.css, .ui-state-active).
constexpr uint32_t kActiveTab = 0x007fff;
// Where the container's view starts on the screen (the window is placed there, no frame).
constexpr int kViewX = 40, kViewY = 50;

// Every page: the theme and the libraries, and the script's helpers. tell(key, text) logs what
// the page heard and ends the application with 64 once every key of `awaited` was heard;
// ready() builds the page's widgets, places the window and logs "AT=" with the middle of each
// element of `places` (a selector list), or a corner just inside it for one that starts with
// "corner:".
const char kPageHead[] = R"html(<!DOCTYPE html>
<html><head><title>Widgets</title>
<link rel="stylesheet" href="theme/all.css">
<script src="jquery.js"></script><script src="jquery-ui.js"></script>
<style>body { margin: 0; font-family: sans-serif; font-size: 13px; }</style>
</head><body onload="ready()">
)html";

const char kPageScript[] = R"html(<script>
var heard = {};
function tell(key, text) {
  heard[key] = text;
  VYRCC.VYRLog(key + '=' + text + '|');
  for (var i = 0; i < awaited.length; ++i) if (!(awaited[i] in heard)) return;
  VYRCC.VYRCCExit(64);
}
function place(selector) {
  var corner = selector.indexOf('corner:') == 0, el = $(corner ? selector.substring(7) : selector), o = el.offset();
  if (corner) return Math.round(o.left + 4) + ',' + Math.round(o.top + 4);
  return Math.round(o.left + el.outerWidth() / 2) + ',' + Math.round(o.top + el.outerHeight() / 2);
}
window.onerror = function (message, file, line) { VYRCC.VYRLog('ERROR=' + message + ' at ' + line + '|'); };
function ready() {
  build();
  VYRCC.VYRSetWindowPos('', 40, 50, 640, 300);
  VYRCC.VYRShowWindow(true);
  VYRCC.VYRLog('AT=' + places.map(place).join(';') + '|');
}
</script></body></html>
)html";

// The text the page logged after "<key>=" (at the start of its log line's text) up to its
// closing "|".
std::string Logged(const std::string& log, const std::string& key) {
  size_t at = log.find("] " + key + "=");
  if (at == std::string::npos) return "";
  at += key.size() + 3;
  return log.substr(at, log.find('|', at) - at);
}

struct Point {
  int x = 0, y = 0;
};

// A page of widgets in the container on its own X server, and the user's pointer and keys.
class JQueryUiWidgets : public ::testing::Test {
 protected:
  // Starts the page (its markup and script, which defines build(), places and awaited) and
  // reads where its places are on the screen; false (with a failure) when it did not get there.
  bool Start(const std::string& page) {
    for (const char* file : {kJQuery, kJQueryUi}) {
      if (!fs::exists(file)) {
        skipped_ = std::string(file) + " is not installed (scripts/install-deps.sh installs it)";
        return false;
      }
    }
    if (!x_.Ready()) {
      skipped_ = "Xvfb could not be started";
      return false;
    }
    const std::string& folder = scratch_.path;
    fs::copy_file(kJQuery, folder + "/jquery.js");
    fs::copy_file(kJQueryUi, folder + "/jquery-ui.js");
    fs::copy(kTheme, folder + "/theme", fs::copy_options::recursive);
    WriteFile(folder + "/Loader.def", "application\r\n\tname: Widgets\r\n\tversion: 1.0.0.1\r\n\tid: 0x59\r\n");
    WriteFile(folder + "/Loader.html", kPageHead + page + kPageScript);
    logPath_ = folder + "/vyrcc.log";
    app_ = std::make_unique<vyr::test::Container>(x_.Name(), folder, std::vector<std::string>{folder + "/Loader.html"});
    EXPECT_TRUE(app_->Started());
    EXPECT_TRUE(vyr::test::Eventually([&] { return app_->ExitCode() != -1 || Log().find("] AT=") != std::string::npos; }))
        << Log();
    EXPECT_EQ(app_->ExitCode(), -1) << Log();
    std::istringstream places(Logged(Log(), "AT"));
    for (std::string place; std::getline(places, place, ';');) {
      Point p;
      EXPECT_EQ(sscanf(place.c_str(), "%d,%d", &p.x, &p.y), 2) << place;
      at_.push_back(Point{p.x + kViewX, p.y + kViewY});
    }
    return !HasFailure();
  }

  std::string Log() const { return ReadFile(logPath_); }
  // Where the place the page logged after "<key>=" is on the screen.
  Point LoggedPlace(const std::string& key) const {
    Point p;
    if (sscanf(Logged(Log(), key).c_str(), "%d,%d", &p.x, &p.y) != 2) return Point{};
    return Point{p.x + kViewX, p.y + kViewY};
  }
  // Where the page's n-th place is on the screen.
  Point At(size_t n) const { return n < at_.size() ? at_[n] : Point{}; }
  uint32_t Pixel(Point p) { return x_.Pixel(p.x, p.y); }

  int Xdotool(std::vector<std::string> args) {
    args.insert(args.begin(), {"/usr/bin/env", "DISPLAY=" + x_.Name(), "/usr/bin/xdotool"});
    return RunTool(args).status;
  }
  int Click(Point p) { return Xdotool({Text(p.x), Text(p.y), "click", "1"}, "mousemove"); }
  // Presses at `from`, moves by (dx, dy) in `steps` equal steps and lets go. The first move is
  // a pixel, as a hand starts: what was pressed (a handle, a corner) is taken before the pointer
  // leaves it.
  bool Drag(Point from, int dx, int dy, int steps) {
    bool ok = Xdotool({Text(from.x), Text(from.y), "mousedown", "1"}, "mousemove") == 0;
    ok = ok && Xdotool({Text(from.x + (dx > 0) - (dx < 0)), Text(from.y + (dy > 0) - (dy < 0))}, "mousemove") == 0;
    for (int step = 1; step <= steps; ++step) {
      ok = ok && Xdotool({Text(from.x + dx * step / steps), Text(from.y + dy * step / steps)}, "mousemove") == 0;
    }
    return ok && Xdotool({"mouseup", "1"}) == 0;
  }
  // Waits until the page logged `key`, or ended.
  bool Heard(const std::string& key) {
    return vyr::test::Eventually([&] { return !Logged(Log(), key).empty() || app_->ExitCode() != -1; }) &&
           !Logged(Log(), key).empty();
  }
  int Ended() {
    EXPECT_TRUE(vyr::test::Eventually([&] { return app_->ExitCode() != -1; })) << Log();
    return app_->ExitCode();
  }
  const std::string& Skipped() const { return skipped_; }

 private:
  static std::string Text(int v) { return std::to_string(v); }
  int Xdotool(std::vector<std::string> args, const char* command) {
    args.insert(args.begin(), command);
    return Xdotool(std::move(args));
  }

  vyr::test::Xvfb x_;
  ScratchDir scratch_{"jquery-ui"};
  std::unique_ptr<vyr::test::Container> app_;
  std::string logPath_;
  std::vector<Point> at_;
  std::string skipped_;
};

#define START_PAGE(page)                               \
  do {                                                 \
    if (!Start(page)) {                                \
      if (!Skipped().empty()) GTEST_SKIP() << Skipped(); \
      return;                                          \
    }                                                  \
  } while (false)

TEST_F(JQueryUiWidgets, ThemedTabsDragAndAutocompleteAnswerTheUsersPointerAndKeys) {
  START_PAGE(R"html(
<div id="tabs" style="position:absolute;left:0;top:0;width:380px">
  <ul><li><a href="#t1">First</a></li><li><a href="#t2">Second</a></li></ul>
  <div id="t1"><p>First panel</p></div><div id="t2"><p>Second panel</p></div>
</div>
<input id="auto" style="position:absolute;left:420px;top:10px;width:120px">
<div id="drag" style="position:absolute;left:420px;top:60px;width:60px;height:40px;background:#cde">drag</div>
<script>
var awaited = ['TAB', 'DRAG', 'MENU', 'PICKED'];
var places = ['corner:#tabs li:eq(0)', '#tabs li:eq(1) a', '#drag', '#auto'];
function build() {
  $('#tabs').tabs({activate: function (e, ui) {
    tell('TAB', $('#tabs').tabs('option', 'active') + ',' + $('#t2').is(':visible') + ',' + $('#t1').is(':visible'));
  }});
  var start;
  $('#drag').draggable({
    start: function () { start = $('#drag').offset(); },
    stop: function () {
      var end = $('#drag').offset();
      tell('DRAG', Math.round(end.left - start.left) + ',' + Math.round(end.top - start.top));
    }
  });
  var blurs = 0;
  $('#auto').on('blur', function () { ++blurs; });
  $('#auto').autocomplete({source: ['apple', 'apricot', 'banana'], delay: 100,
    open: function () {
      tell('SECOND', place('.ui-menu-item:visible:eq(1)'));
      tell('MENU', $('.ui-menu-item:visible').map(function () { return $(this).text(); }).get().join(','));
    },
    select: function (e, ui) {
      setTimeout(function () { tell('PICKED', [$('#auto').val(), document.activeElement.id, blurs].join(',')); }, 0);
    }
  });
}
</script>
)html");
  // The active tab is painted in the theme's colour: its sheet came in through two @imports.
  EXPECT_TRUE(vyr::test::Eventually([&] { return Pixel(At(0)) == kActiveTab; }))
      << std::hex << Pixel(At(0)) << "\n" << Log();

  ASSERT_EQ(Click(At(1)), 0);
  ASSERT_TRUE(Heard("TAB")) << Log();
  ASSERT_TRUE(Drag(At(2), 120, 60, 4));
  ASSERT_TRUE(Heard("DRAG")) << Log();
  ASSERT_EQ(Click(At(3)), 0);
  ASSERT_EQ(Xdotool({"type", "ap"}), 0);
  ASSERT_TRUE(Heard("MENU")) << Log();
  ASSERT_EQ(Click(LoggedPlace("SECOND")), 0);
  EXPECT_EQ(Ended(), 64);

  const std::string log = Log();
  EXPECT_EQ(Logged(log, "ERROR"), "") << log;
  EXPECT_EQ(Logged(log, "TAB"), "1,true,false") << log;  // the second tab active, its panel alone shown
  EXPECT_EQ(Logged(log, "DRAG"), "120,60") << log;       // the pointer's way
  EXPECT_EQ(Logged(log, "MENU"), "apple,apricot") << log;
  // The list's press is cancelled: the field keeps the focus while its item is picked.
  EXPECT_EQ(Logged(log, "PICKED"), "apricot,auto,0") << log;
}

// A selectmenu keeps the page's text selection across its button's press (it reads the
// window's selection): the press opens the list without an error, and a click on an item
// picks it for the hidden select. Tab then moves the focus from a numbered field to the next
// number (past an unnumbered field between them); the document's own focusin and focusout
// listeners hear both ends with the element on the other.
TEST_F(JQueryUiWidgets, SelectmenuPicksWithThePointerAndTabIsHeardAsFocusOutAndIn) {
  START_PAGE(R"html(
<select id="speed"><option>Slow</option><option>Medium</option><option selected>Fast</option></select>
<input id="first" tabindex="1" style="position:absolute;left:300px;top:10px">
<input id="unnumbered" style="position:absolute;left:300px;top:40px">
<input id="second" tabindex="2" style="position:absolute;left:300px;top:70px">
<script>
var awaited = ['PICKED', 'IN'];
var places = ['#speed-button', '#first'];
function build() {
  $('#speed').selectmenu({
    open: function () {
      tell('FIRST', place('.ui-menu-item:visible:eq(0)'));
      tell('OPEN', $('.ui-menu-item:visible').map(function () { return $(this).text(); }).get().join(','));
    },
    change: function (e, ui) { tell('PICKED', ui.item.value + ',' + $('#speed').val()); }
  });
  document.addEventListener('focusout', function (e) {
    if (e.target.id == 'first') tell('OUT', e.target.id + '>' + (e.relatedTarget && e.relatedTarget.id));
  });
  document.addEventListener('focusin', function (e) {
    if (e.target.id == 'second') tell('IN', e.target.id + '<' + (e.relatedTarget && e.relatedTarget.id) + ',' + document.activeElement.id);
  });
  tell('SELECTION', window.getSelection ? getSelection().rangeCount + ',' + String(getSelection()).length : 'none');
  $('<div>plain</div>').appendTo('body').trigger('focus');  // no control: the focus stays where it was
  tell('BLOCK', document.activeElement.tagName + ',' + $(':focus').length);
}
</script>
)html");
  ASSERT_EQ(Click(At(0)), 0);
  ASSERT_TRUE(Heard("OPEN")) << Log();
  EXPECT_EQ(Logged(Log(), "OPEN"), "Slow,Medium,Fast") << Log();
  ASSERT_EQ(Click(LoggedPlace("FIRST")), 0);
  ASSERT_TRUE(Heard("PICKED")) << Log();
  ASSERT_EQ(Click(At(1)), 0);
  ASSERT_EQ(Xdotool({"key", "Tab"}), 0);
  EXPECT_EQ(Ended(), 64);

  const std::string log = Log();
  EXPECT_EQ(Logged(log, "ERROR"), "") << log;
  EXPECT_EQ(Logged(log, "SELECTION"), "0,0") << log;  // no page text is selected
  EXPECT_EQ(Logged(log, "BLOCK"), "BODY,0") << log;
  EXPECT_EQ(Logged(log, "PICKED"), "Slow,Slow") << log;
  EXPECT_EQ(Logged(log, "OUT"), "first>second") << log;
  EXPECT_EQ(Logged(log, "IN"), "second<first,second") << log;
}

// The wheel scrolls a long page: the window's scroll listeners hear it, and the window, its
// document element and the page offset all tell the same distance. A dialog opened then is
// centred in the view the user sees (not at the page's top), follows its title bar dragged by
// the pointer, and closes with its close button.
TEST_F(JQueryUiWidgets, ScrolledPageHearsTheWheelAndItsDialogDragsByTheTitleAndCloses) {
  START_PAGE(R"html(
<div style="height:1500px;background:#eef">long page</div>
<div id="dlg" title="Note"><p>Dialog text</p></div>
<script>
var awaited = ['CLOSED'];
var places = [];
function view(selector) {
  var el = $(selector), o = el.offset();
  return Math.round(o.left + el.outerWidth() / 2) + ',' + Math.round(o.top - $(window).scrollTop() + el.outerHeight() / 2);
}
function build() {
  var start;
  $('#dlg').dialog({autoOpen: false, width: 200, height: 120,
    open: function () {
      var box = $('#dlg').parent(), top = box.offset().top - $(window).scrollTop();
      tell('CENTRED', Math.round(top - ($(window).height() - box.outerHeight()) / 2));
      tell('TITLE', view('#dlg').replace(/,.*/, '') + ',' + view('.ui-dialog-titlebar').replace(/.*,/, ''));
    },
    dragStart: function () { start = $('#dlg').parent().offset(); },
    dragStop: function () {
      var end = $('#dlg').parent().offset();
      tell('MOVED', Math.round(end.left - start.left) + ',' + Math.round(end.top - start.top));
      tell('CLOSER', view('.ui-dialog-titlebar-close'));
    },
    close: function () { tell('CLOSED', 1); }});
  $(document).on('mouseover', '.ui-dialog-titlebar-close', function () { tell('OVER', 1); });
  $(window).on('scroll', function () {
    tell('SCROLLED', [$(window).scrollTop(), window.pageYOffset, document.documentElement.scrollTop].join(','));
    if (!$('#dlg').dialog('isOpen')) $('#dlg').dialog('open');
  });
}
</script>
)html");
  ASSERT_EQ(Xdotool({"mousemove", "300", "200", "click", "5"}), 0);
  ASSERT_TRUE(Heard("TITLE")) << Log();
  const std::string scrolled = Logged(Log(), "SCROLLED");
  int window = 0, offset = 0, element = 0;
  ASSERT_EQ(sscanf(scrolled.c_str(), "%d,%d,%d", &window, &offset, &element), 3) << Log();
  EXPECT_GT(window, 0) << Log();
  EXPECT_EQ(offset, window) << Log();
  EXPECT_EQ(element, window) << Log();
  EXPECT_EQ(Logged(Log(), "CENTRED"), "0") << Log();  // as far from the view's top as from its bottom

  const Point title = LoggedPlace("TITLE");
  ASSERT_TRUE(Drag(title, 60, 40, 5));
  ASSERT_TRUE(Heard("MOVED")) << Log();
  EXPECT_EQ(Logged(Log(), "MOVED"), "60,40") << Log();
  // The press once the page heard the pointer come over the button: a press sent straight
  // after the pointer's jump from the dragged title was now and then not heard on a loaded
  // machine.
  // The pointer comes onto the button as a hand brings it: a few pixels short of its middle, then onto it.
  // The page tells the button's place just after the move: the log may hold the one and not yet the other.
  ASSERT_TRUE(Heard("CLOSER")) << Log();
  const Point closer = LoggedPlace("CLOSER");
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(closer.x - 3), std::to_string(closer.y)}), 0);
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(closer.x), std::to_string(closer.y)}), 0);
  ASSERT_TRUE(Heard("OVER")) << Log();
  ASSERT_EQ(Xdotool({"click", "1"}), 0);
  EXPECT_EQ(Ended(), 64) << Log();
  EXPECT_EQ(Logged(Log(), "ERROR"), "") << Log();
}

// The right button over the page asks for a context menu: the page's handler hears where the
// pointer is and which button, cancels the browser's menu and opens its own (a jQuery UI menu)
// at the pointer, whose item a click then picks.
TEST_F(JQueryUiWidgets, RightClickOpensThePagesOwnMenuAtThePointer) {
  START_PAGE(R"html(
<div id="area" style="position:absolute;left:0;top:0;width:300px;height:200px;background:#eef">right-click here</div>
<ul id="actions" style="position:absolute;width:100px;display:none"><li><div>Cut</div></li><li><div>Copy</div></li></ul>
<script>
var awaited = ['PICKED'];
var places = [];
function build() {
  $('#actions').menu({select: function (e, ui) { tell('PICKED', ui.item.text()); $('#actions').hide(); }});
  $('#area').on('contextmenu', function (e) {
    e.preventDefault();
    $('#actions').show().position({my: 'left top', of: e});
    var at = $('#actions').offset();
    tell('ASKED', [e.pageX, e.pageY, e.which, at.left, at.top].join(','));
    tell('SECOND', place('#actions li:eq(1)'));
  });
}
</script>
)html");
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(kViewX + 50), std::to_string(kViewY + 60), "click", "3"}), 0);
  ASSERT_TRUE(Heard("SECOND")) << Log();
  EXPECT_EQ(Logged(Log(), "ASKED"), "50,60,3,50,60") << Log();  // the right button, the menu's corner at the pointer
  ASSERT_EQ(Click(LoggedPlace("SECOND")), 0);
  EXPECT_EQ(Ended(), 64);
  EXPECT_EQ(Logged(Log(), "PICKED"), "Copy") << Log();
  EXPECT_EQ(Logged(Log(), "ERROR"), "") << Log();
}

// The pickers as a user works them: a date field's calendar opens when the field takes the
// focus, its next-month button turns the page and a click on a day fills the field; a click on
// the second header opens its accordion part; the slider's handle dragged over half its track
// is worth half its range and the arrow keys step it on; the spinner's up arrow steps once per
// click and, held down, goes on stepping by itself.
TEST_F(JQueryUiWidgets, DatepickerAccordionSliderAndSpinnerFollowThePointerAndKeys) {
  START_PAGE(R"html(
<div style="position:absolute;left:0;top:0"><input id="date"></div>
<div id="parts" style="position:absolute;left:0;top:40px;width:250px"><h3>One</h3><div>first</div><h3>Two</h3><div>second</div></div>
<div id="slider" style="position:absolute;left:300px;top:120px;width:200px"></div>
<div style="position:absolute;left:300px;top:160px"><input id="spin" value="5" style="width:60px"></div>
<script>
var awaited = ['DATE', 'PART', 'KEYED', 'HELD'];
var places = ['#date', '#parts h3:eq(1)', '#slider .ui-slider-handle', '.ui-spinner-up'];
function later(f) { setTimeout(f, 0); }
function build() {
  // Shown and hidden at once: a click soon after a pick is not taken by a calendar fading out.
  $('#date').datepicker({defaultDate: new Date(2027, 0, 1), showAnim: '',
    beforeShow: function () { later(function () { tell('NEXT', place('.ui-datepicker-next')); }); },
    onChangeMonthYear: function (year, month) {
      later(function () { tell('MONTH', month + '/' + year); tell('DAY', place('.ui-datepicker-calendar a[data-date=12]')); });
    },
    onSelect: function (text) { tell('DATE', text + ',' + $('#date').val()); }});
  $('#parts').accordion({activate: function () { tell('PART', $('#parts').accordion('option', 'active') + ',' + $('#parts div:eq(1)').is(':visible')); }});
  $('#slider').slider({min: 0, max: 100, stop: function (e, ui) {
    var by = e.originalEvent ? e.originalEvent.type : '';
    if (by == 'mouseup') tell('SLID', ui.value);
    if (by == 'keyup' && ui.value == 52) tell('KEYED', ui.value);
  }});
  $('#spin').spinner({spin: function (e, ui) {
    if (ui.value == 6) tell('STEPPED', ui.value);
    if (ui.value == 12) tell('HELD', ui.value);
  }});
}
</script>
)html");
  ASSERT_EQ(Click(At(0)), 0);
  ASSERT_TRUE(Heard("NEXT")) << Log();
  ASSERT_EQ(Click(LoggedPlace("NEXT")), 0);
  ASSERT_TRUE(Heard("DAY")) << Log();
  EXPECT_EQ(Logged(Log(), "MONTH"), "2/2027") << Log();
  ASSERT_EQ(Click(LoggedPlace("DAY")), 0);
  ASSERT_TRUE(Heard("DATE")) << Log();

  ASSERT_EQ(Click(At(1)), 0);
  ASSERT_TRUE(Heard("PART")) << Log();
  ASSERT_TRUE(Drag(At(2), 100, 0, 4));
  ASSERT_TRUE(Heard("SLID")) << Log();
  ASSERT_EQ(Xdotool({"key", "Right", "Right"}), 0);
  ASSERT_TRUE(Heard("KEYED")) << Log();

  ASSERT_EQ(Click(At(3)), 0);
  ASSERT_TRUE(Heard("STEPPED")) << Log();
  ASSERT_EQ(Xdotool({"mousedown", "1"}), 0);
  const bool held = Heard("HELD");
  ASSERT_EQ(Xdotool({"mouseup", "1"}), 0);
  EXPECT_TRUE(held) << Log();
  EXPECT_EQ(Ended(), 64);

  const std::string log = Log();
  EXPECT_EQ(Logged(log, "ERROR"), "") << log;
  EXPECT_EQ(Logged(log, "DATE"), "02/12/2027,02/12/2027") << log;
  EXPECT_EQ(Logged(log, "PART"), "1,true") << log;
  EXPECT_EQ(Logged(log, "SLID"), "50") << log;  // 100 of the track's 200 pixels
}

// Lists, boxes and menus as a user works them: an item dragged below two others is sorted
// there, a box's corner dragged resizes it by the pointer's way, a menu reached with Tab is
// walked with the arrow keys into its submenu and Enter picks there, a click on a check box's label checks it,
// a link's title shows as a tooltip while the pointer rests on it, and a modal dialog takes the
// pointer over the overlay that covers the page: its close button closes it.
TEST_F(JQueryUiWidgets, SortableResizableMenuCheckboxTooltipAndModalDialogAnswerTheUser) {
  START_PAGE(R"html(
<style>#sort { list-style: none; margin: 0; padding: 0; width: 120px; } #sort li { margin: 2px; padding: 4px; height: 16px; }</style>
<ul id="sort" style="position:absolute;left:0;top:0"><li class="ui-state-default">Item 1</li><li class="ui-state-default">Item 2</li><li class="ui-state-default">Item 3</li><li class="ui-state-default">Item 4</li></ul>
<div id="box" class="ui-widget-content" style="position:absolute;left:200px;top:0;width:100px;height:60px">box</div>
<ul id="menu" style="position:absolute;left:350px;top:0;width:120px"><li><div>Alpha</div></li><li><div>Beta</div><ul><li><div>Beta 1</div></li><li><div>Beta 2</div></li></ul></li></ul>
<div style="position:absolute;left:0;top:150px"><label for="check">Check</label><input type="checkbox" id="check"></div>
<a id="tip" href="#" title="What this does" style="position:absolute;left:200px;top:150px">help</a>
<button id="open" style="position:absolute;left:350px;top:150px">Open</button>
<div id="dlg" title="Modal"><p>Close me</p></div>
<script>
var awaited = ['SORTED', 'SIZED', 'PICKED', 'CHECKED', 'TIP', 'CLOSED'];
var places = ['#sort li:eq(0)', '#sort li:eq(2)', '#box .ui-resizable-se', 'label[for=check]', '#tip', '#open'];
function build() {
  $('#sort').sortable({update: function () { tell('SORTED', $('#sort li').map(function () { return $(this).text(); }).get().join(',')); }});
  $('#box').resizable({stop: function (e, ui) { tell('SIZED', ui.size.width + ',' + ui.size.height); }});
  $('#menu').menu({focus: function (e, ui) { tell('ON ' + ui.item.children('div').text(), 1); },
    select: function (e, ui) { if (ui.item.text() == 'Beta 2') tell('PICKED', ui.item.text()); }});
  $('#check').checkboxradio().on('change', function () { tell('CHECKED', this.checked + ',' + $('label[for=check]').hasClass('ui-checkboxradio-checked')); });
  $('#tip').tooltip({show: false, open: function (e, ui) { tell('TIP', ui.tooltip.text()); }});
  $('#dlg').dialog({autoOpen: false, modal: true, open: function () { tell('OPENED', place('.ui-dialog-titlebar-close')); }, close: function () { tell('CLOSED', $('.ui-widget-overlay').length); }});
  $('#open').on('click', function () { $('#dlg').dialog('open'); });
}
</script>
)html");
  ASSERT_TRUE(Drag(At(0), 0, At(1).y - At(0).y + 10, 6));
  ASSERT_TRUE(Heard("SORTED")) << Log();
  ASSERT_TRUE(Drag(At(2), 50, 30, 5));
  ASSERT_TRUE(Heard("SIZED")) << Log();
  // Tab brings the keyboard to the menu, the first element that takes it; then a key at a
  // time, each once the menu showed where it is (a submenu takes its focus later).
  ASSERT_EQ(Xdotool({"key", "Tab"}), 0);
  ASSERT_TRUE(Heard("ON Alpha")) << Log();
  const std::pair<const char*, const char*> walk[] = {
      {"Down", "ON Beta"}, {"Right", "ON Beta 1"}, {"Down", "ON Beta 2"}, {"Return", "PICKED"}};
  for (const auto& [key, then] : walk) {
    ASSERT_EQ(Xdotool({"key", key}), 0);
    ASSERT_TRUE(Heard(then)) << key << "\n" << Log();
  }
  ASSERT_EQ(Click(At(3)), 0);
  ASSERT_TRUE(Heard("CHECKED")) << Log();
  ASSERT_EQ(Xdotool({"mousemove", std::to_string(At(4).x), std::to_string(At(4).y)}), 0);
  ASSERT_TRUE(Heard("TIP")) << Log();
  ASSERT_EQ(Click(At(5)), 0);
  ASSERT_TRUE(Heard("OPENED")) << Log();
  ASSERT_EQ(Click(LoggedPlace("OPENED")), 0);
  EXPECT_EQ(Ended(), 64);

  const std::string log = Log();
  EXPECT_EQ(Logged(log, "ERROR"), "") << log;
  EXPECT_EQ(Logged(log, "SORTED"), "Item 2,Item 3,Item 1,Item 4") << log;
  EXPECT_EQ(Logged(log, "SIZED"), "150,90") << log;  // the pointer's way
  EXPECT_EQ(Logged(log, "CHECKED"), "true,true") << log;
  EXPECT_EQ(Logged(log, "TIP"), "What this does") << log;
  EXPECT_EQ(Logged(log, "CLOSED"), "0") << log;  // its overlay gone with it
}

}  // namespace
