// A page laid out by the HTML/CSS layout engine and painted with cairo and pango. The page comes
// in as HTML text whose elements carry a layout id (kLayoutIdAttribute); every answer about boxes
// and hit tests is given by that id, so the caller's own tree stays the only document. Nothing
// here runs script or reaches the network: images come through the caller's fetcher.
#pragma once

#include <cairo.h>

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace platform::html::layout {

class FieldText;

// The attribute the serialiser writes on each element for the layout engine only.
inline constexpr const char* kLayoutIdAttribute = "data-vyr-layout-id";
// The label a submit button without a value of its own shows, and sends as its value when it
// sends its form; a reset button's.
inline constexpr const char* kSubmitLabel = "Submit Query";
inline constexpr const char* kResetLabel = "Reset";
// The text the serialiser writes before a line break that ends a line holding nothing else: a
// character of no width, which gives that line its height (the layout engine gives a line that
// only a break ends none, where browsers give it a line's). It is no text of the page's.
inline constexpr const char* kLineStrutText = "\xE2\x80\x8B";
// The number of a list item, which the layout engine draws as its marker.
inline constexpr const char* kListIndexAttribute = "list_index";
// An element the layout's HTML parser would not leave where the tree has it (a div that script
// put in a p would end the paragraph) is written under a name the parser knows nothing of, its
// own in this attribute; the layout gives it back its own name, so its styles, its selectors
// and its kind of box are those of its tag. Only the tags KeptUnderOwnName() names.
inline constexpr const char* kKeptElementTag = "vyr-element";
inline constexpr const char* kLayoutTagAttribute = "data-vyr-tag";
bool KeptUnderOwnName(const std::string& tag);
// The attribute the serialiser writes on a list box (a <select> of several rows or choices):
// the rows it shows. Its options are laid out one to a row, and it scrolls them.
inline constexpr const char* kListRowsAttribute = "data-vyr-rows";
// The attributes the serialiser writes on the body of a page a frame shows: the frame's
// marginwidth and marginheight, which give the body its margins unless the body's own
// attributes or the page's sheets give others.
inline constexpr const char* kFrameMarginWidthAttribute = "data-vyr-marginwidth";
inline constexpr const char* kFrameMarginHeightAttribute = "data-vyr-marginheight";
// The attribute the serialiser writes on an inline <svg> element: its whole drawing as SVG text,
// whose root <svg> start tag carries no width or height (the layout gives those).
inline constexpr const char* kSvgTextAttribute = "data-vyr-svg";

// Rectangles are in page coordinates (the top left of the laid-out page is 0,0).
struct Rect {
  int x = 0;
  int y = 0;
  int width = 0;
  int height = 0;
  // Kept inside the int range: a hostile page may place boxes anywhere in it.
  int Right() const { return Clamped(int64_t{x} + width); }
  int Bottom() const { return Clamped(int64_t{y} + height); }
  static int Clamped(int64_t v) {
    return static_cast<int>(v < INT32_MIN ? INT32_MIN : v > INT32_MAX ? INT32_MAX : v);
  }
  bool operator==(const Rect&) const = default;
};

// How wide a scroll bar is, of a box or of the view. The view's lie over the page; a box's take
// their room from its client area, the content laid out beside its vertical one. Its arrow
// buttons are as long as it is wide.
inline constexpr int kScrollbarWidth = 12;

struct ElementBox {
  Rect border;   // the border box
  Rect padding;  // the padding box (the client area, with the room of the bars)
  Rect content;
  // The rectangle round the border box where it is drawn: transforms (its own and those of the
  // boxes it lies in) move it; without any it is the border box.
  Rect drawn;
  // What takes a point of the layout (page coordinates; view coordinates when fixed) to where it
  // is drawn: the identity where no transform moves the box.
  cairo_matrix_t drawing{1, 0, 0, 1, 0, 0};
  int scrollWidth = 0;   // the client area grown to hold every descendant
  int scrollHeight = 0;
  // The box's own scroll bars (overflow auto that its content needs, or scroll), each way.
  bool verticalBar = false;
  bool horizontalBar = false;
  // The client area's height: the padding box's, less the room of a horizontal bar along its
  // bottom; and its width, less the room of a vertical bar at its right.
  int ClientHeight() const { return horizontalBar ? std::max(0, padding.height - kScrollbarWidth) : padding.height; }
  int ClientWidth() const { return verticalBar ? std::max(0, padding.width - kScrollbarWidth) : padding.width; }
  bool positioned = false;  // position other than static
  bool fixed = false;       // fixed to the view (itself or inside such an element): view coordinates
  bool displayed = true;  // false for display:none and elements outside the layout
};

// A piece of the page's text as the layout set it, in the page's order: a word, one white-space
// character, or a line break (a br element). The pieces between two elements of one element
// (its "stretch" of text: the text nodes there, one after another) follow each other with
// their offsets into that stretch.
struct TextRun {
  enum Kind { kWord, kSpace, kBreak };
  Kind kind = kWord;
  uint32_t owner = 0;   // the nearest element around the piece that carries a layout id
  uint32_t after = 0;   // the last element with a layout id inside `owner` before it (0: none)
  size_t offset = 0;    // where its text starts in the stretch, in bytes
  std::string text;     // as the page wrote it (a break's is empty)
  Rect box;             // page coordinates (view coordinates when fixed); empty when not shown
  bool visible = true;  // not hidden (visibility)
  bool shown = false;   // set on a line and visible (a space that a line collapsed is not)
  bool preserved = false;   // white space kept as written (pre)
  bool selectable = true;   // no user-select: none or unselectable="on" around it, outside controls
  bool fixed = false;
  // What it lies in, to tell one from another: its block, its table cell and row (0: none).
  uintptr_t block = 0;
  uintptr_t cell = 0;
  uintptr_t row = 0;
};

// Part of a piece of text painted as selected: the bytes [from, to) of the run's text.
struct SelectedText {
  size_t run = 0;
  size_t from = 0;
  size_t to = 0;
};

// A figure worked out in doubles as a whole pixel (rounded down), kept well inside the int
// range; 0 for one that is no number (a hostile page's transforms may make any figure).
int WholePixel(double v);

// The rectangle, in whole pixels, round where `r` (of a box's layout) is drawn when the box's
// transforms take it through `drawing` (its ElementBox's).
Rect DrawnBounds(const cairo_matrix_t& drawing, const Rect& r);

// Fetches the bytes of an image (address already made absolute); false when it cannot be had.
using ImageFetcher = std::function<bool(const std::string& url, std::string* bytes)>;

// The bitmap a canvas element shows, by the element's layout id (premultiplied ARGB, drawn
// scaled to its content box); null shows nothing, as a canvas no script drew on.
using CanvasSource = std::function<cairo_surface_t*(uint32_t id)>;

// A canvas's width or height as its attribute gives it: the attribute's leading whole number
// of pixels (signs and spaces before it read as the markup's rules read them), `fallback`
// (300 wide, 150 high) when it is absent, negative or no number.
int CanvasExtent(const char* attribute, int fallback);
constexpr int kCanvasDefaultWidth = 300;
constexpr int kCanvasDefaultHeight = 150;

// The thumb of a bar whose track is `track` long, over content `whole` long of which `shown`
// is seen from `position` on: its offset from the track's start and its length. The thumb's
// share of the track is the view's share of the content, never shorter than a thumb can be
// held by.
void PlaceThumb(int track, int shown, int whole, int position, int* offset, int* length);

// A scroll bar, of a box or of the view, either way: an arrow button at each end,
// which moves the content a line that way, and the track between them that the thumb runs along.
struct Scrollbar {
  // The pieces of a bar a press can fall on, from its start (top, left) to its end.
  enum Part { kOutside, kStartArrow, kBeforeThumb, kThumb, kAfterThumb, kEndArrow };
  uint32_t id = 0;  // the box's element; 0 for the view's
  bool vertical = true;
  Rect bar;    // the whole bar, page coordinates (the view's: view coordinates)
  Rect track;  // between the arrow buttons
  Rect thumb;
  int range = 0;  // how far the content scrolls
  // The arrow buttons: the squares (shorter in a bar too short for two) at either end.
  Rect StartArrow() const;
  Rect EndArrow() const;
  Part PartAt(int x, int y) const;
};
// Lays a bar out over `bar`: its arrow buttons, its track, and its thumb for content `whole`
// long of which `shown` is seen from `position` on.
Scrollbar PlaceScrollbar(const Rect& bar, bool vertical, int shown, int whole, int position);

class PageLayout {
 public:
  PageLayout();
  ~PageLayout();
  PageLayout(const PageLayout&) = delete;
  PageLayout& operator=(const PageLayout&) = delete;

  void SetImageFetcher(ImageFetcher fetcher);
  void SetCanvasSource(CanvasSource source);
  // The view the page is laid out for; a change of width lays the page out again.
  void SetViewSize(int width, int height);
  int ViewWidth() const;
  int ViewHeight() const;

  // Replaces the page and lays it out. `baseUrl` resolves images and style sheets. A page that
  // differs from the one laid out only in the text of one element takes the new text into the
  // laid-out tree instead of being built anew; what it reads is the same either way.
  void Load(const std::string& html, const std::string& baseUrl);
  bool Loaded() const;

  // The size of the laid-out page (at least the view).
  int PageWidth() const;
  int PageHeight() const;

  // The element's boxes; false when no element carries the id or it has no box.
  bool Box(uint32_t id, ElementBox* out) const;
  // Only the element's border box (left out of ElementBox's scroll extent, so it costs little
  // for an element with many descendants) and whether it is displayed; false when no element
  // carries the id. A box that is not displayed is empty.
  bool BorderBoxOf(uint32_t id, Rect* border, bool* displayed) const;
  // Whether a paint shows the element: displayed, visible, and inside nothing that is left out
  // of the paint (no opacity at all, or clipped to nothing). A field that is not shown has its
  // text and its focus drawn by no one.
  bool Shows(uint32_t id) const;
  // Whether the element draws an outline of its page's own (a line style and a width its style
  // gives it), which shows its focus in place of the focus ring.
  bool DrawsOutline(uint32_t id) const;
  // The own size of the picture at `url` (absolute), fetched through the image fetcher once
  // for this and the page's paints; false when it gives no picture.
  bool PictureSize(const std::string& url, int* width, int* height);
  // The element's computed value of a CSS property ("display", "color", "font-size"); false
  // when no element carries the id or the property has no value.
  bool ComputedStyle(uint32_t id, const std::string& property, std::string* out) const;

  // The innermost element under the page point, by its id; 0 for none. Elements fixed to the
  // view are found at the point of the view (the page point less the scroll position).
  uint32_t ElementAt(int x, int y) const { return ElementAt(x, y, x, y); }
  uint32_t ElementAt(int x, int y, int viewX, int viewY) const;
  // The ids of every element under the point, innermost first.
  std::vector<uint32_t> ElementsAt(int x, int y) const { return ElementsAt(x, y, x, y); }
  std::vector<uint32_t> ElementsAt(int x, int y, int viewX, int viewY) const;

  // The pointer over the page (page and view coordinates) and whether its button is down:
  // the :hover and :active styles follow them, also across later loads of the page. True when
  // the page looks different now.
  bool SetPointer(int x, int y, int viewX, int viewY, bool pressed);
  bool ClearPointer();
  // The element that has the keyboard, by its id (0 for none): the :focus styles follow it,
  // also across later loads of the page. True when the page looks different now.
  bool SetFocused(uint32_t id);

  // The view's scroll position (its top left in page coordinates), against which sticky boxes
  // stick: they are painted, measured and hit where it leaves them. Kept across loads of the
  // page; each paint sets it to the position it paints at.
  void SetViewScroll(int left, int top);

  // An element's own scroll position: its content is painted, measured and hit that far up and
  // left, inside the element's clip. Kept by id across loads of the page; 0,0 takes it off.
  void SetElementScroll(uint32_t id, int left, int top);

  // The scroll bars of an element whose content overflows it and that lets the user scroll
  // that way (overflow, overflow-x or overflow-y auto; or scroll, which shows the bar always):
  // the vertical one in the room at the right edge of its padding box, the horizontal one along its
  // bottom; where both show, the square corner between them is neither's.
  using Scrollbar = layout::Scrollbar;
  // The scroll bar under the page point, or the element's own of that way; false when there is
  // none.
  bool ScrollbarAt(int x, int y, Scrollbar* out) const;
  bool ScrollbarOf(uint32_t id, Scrollbar* out, bool vertical = true) const;

  // Paints bars in view coordinates into a 32-bit ARGB bitmap (premultiplied, top row first,
  // `stride` bytes per row), as the page's own bars are painted.
  static void PaintScrollbars(uint32_t* pixels, int width, int height, int stride,
                              const std::vector<Scrollbar>& bars);

  // Paints the page with the view's top left at (scrollX, scrollY) into a 32-bit ARGB bitmap
  // (premultiplied, top row first, `stride` bytes per row). The bitmap is first filled white.
  // `replaced`: view rectangles whose own text a painter draws instead (the page's text runs
  // inside them are left out).
  // `fields`: view rectangles of text fields whose text is painted apart (a text run that
  // starts inside one is left out, however far it reaches).
  void Render(uint32_t* pixels, int width, int height, int stride, int scrollX, int scrollY,
              const std::vector<Rect>& replaced = {}, const std::vector<Rect>& fields = {});

  // The page's text, piece by piece, as laid out now (worked out again after each layout).
  const std::vector<TextRun>& TextRuns() const;
  // Moves whenever TextRuns() is worked out again.
  uint64_t TextRunsVersion() const;
  // Where byte `at` of the run's text begins, in pixels from the run's left edge; and the byte
  // (at a character's start) nearest to `x` pixels from that edge.
  int TextRunX(size_t run, size_t at) const;
  size_t TextRunByteAt(size_t run, int x) const;
  // The parts of runs the following paints show as selected: white text on the selection's
  // blue. Runs are those of TextRuns() now; a later layout drops the parts.
  void SetSelectedText(std::vector<SelectedText> parts);

  // `shown` set in the element's font as its text field shows it: on one line, or wrapped at
  // the content box's width with `wrap`. Null when no element carries the id.
  std::unique_ptr<FieldText> FieldTextOf(uint32_t id, const std::string& shown, bool wrap) const;

 private:
  // Over a painted page: the selected parts of its text.
  void PaintSelectedText(cairo_t* cr, int scrollX, int scrollY);
  struct State;
  std::unique_ptr<State> state_;
};

}  // namespace platform::html::layout
