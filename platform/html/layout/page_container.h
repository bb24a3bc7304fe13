// The layout engine's view of this system: fonts and text through pango, drawing through cairo,
// PNG, JPEG, GIF and SVG pictures from bytes the page's fetcher supplies, and the view size as the
// media the page's style sheets test. One container serves one page on one thread; the pages of
// a thread share its font map.
//
// Images cost memory only where they show: a picture's size comes from its header, and it is
// decoded row by row straight to the size it is drawn at (never larger than its own), when a
// paint reaches it. Decoded copies count against a budget per page and one for the process;
// copies a paint no longer reached go first when a page holds more than a little, and a copy
// that would pass what the budgets leave is decoded smaller and drawn scaled.
#pragma once

#include <cairo.h>
#include <litehtml/litehtml.h>
#include <pango/pangocairo.h>

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "platform/html/layout/css_values.h"
#include "platform/html/layout/page_layout.h"
#include "platform/html/layout/parsed_declarations.h"

namespace platform::html::layout {

// Where the engine placed `el`'s content box, in page coordinates; for a box fixed in the view
// and everything inside it, in view coordinates. The engine keeps a fixed box's place relative
// to the view, so its parents' places are not added to it (the engine's own get_placement adds
// them, which put a fixed box inside a body with a margin off by the margin).
litehtml::position PlacementOf(const litehtml::element::ptr& el);

// How `el` lets its content overflow one way: its overflow-x or overflow-y where the page gave
// one, else its overflow (which the other way's scrolling made auto where it was visible).
litehtml::overflow OverflowAlong(const litehtml::element& el, bool vertical);

// How far right of `el`'s padding box's left edge what it holds reaches, in pixels (0 when it
// holds nothing that reaches right of that edge).
int64_t ContentReach(const litehtml::element::ptr& el);

// How far below `el`'s padding box's top edge what flows in it reaches, in pixels (boxes placed
// out of the flow are placed after it and not counted).
int64_t ContentDepth(const litehtml::element::ptr& el);

// Whether the layout made room in `el`'s box for a vertical scroll bar between its padding and
// its right border (the room counts in its right padding as the engine reads it, never in the
// padding its style gives): true or false where the layout decided it, none where it did not
// (a table's cell, whose bar lies over its content).
std::optional<bool> RoomForBarDown(const litehtml::element& el);

// Whether `el` draws the outline its style gives it (one of a line style of its own, with a
// width): false for an element without one, and for those drawn by classes of their own (table
// rows, checked check boxes and radio buttons, drop-down lists).
bool DrawsOwnOutline(const litehtml::element& el);

// Whether the pointer passes through `el` to what lies under it (`pointer-events: none`, its
// own or handed down): such an element is never the one the pointer meets, though an element
// inside it that asks for the pointer again (`pointer-events: auto`) is. A chart's layer of
// labels over its canvas leaves the canvas the pointer's moves and clicks.
bool PassesPointer(const litehtml::element& el);

// A sticky box (position: sticky or -webkit-sticky), which the layout engine does not know: it
// took such a box for one fixed in the view, out of the flow (a sticky header left the page's
// content to slide up under it, a sticky cell was made a block). It is laid out as a relative
// box instead, keeping its place in the flow and holding the placed boxes inside it, and its
// offsets move nothing there: they are kept aside here as written ("auto" where none is given),
// and the page's layout moves the box by them as what it sticks in scrolls (PageLayout).
struct StickyOffsets {
  std::string position;  // as written ("sticky" or "-webkit-sticky")
  std::string top = "auto", right = "auto", bottom = "auto", left = "auto";
};
// `el`'s offsets when it is a sticky box; false for any other.
bool StickyOffsetsOf(const litehtml::element& el, StickyOffsets* out);

// The text of a list item's marker numbered `number` in the list style `type` (without its
// dot): "3", "03", "c", "C", "iii", "III", "γ"; numbers a style cannot write in decimal.
std::string ListMarkerText(litehtml::list_style_type type, int64_t number);

// The families of a CSS font-family list, each mapped to an installed family, as a list pango
// reads.
std::string InstalledFamilies(const std::string& cssFamilies);

// The thread's text context, which pages and canvases set their text with: metrics unhinted,
// at 96 dots an inch, so that what script measures agrees with the layout.
PangoContext* ThreadTextContext();
// A new text context of `fontMap` set up as the thread's is.
PangoContext* MakeTextContext(PangoFontMap* fontMap);

class PageFonts;

class PageContainer : public litehtml::document_container {
 public:
  PageContainer();
  ~PageContainer();
  PageContainer(const PageContainer&) = delete;
  PageContainer& operator=(const PageContainer&) = delete;

  void SetFetcher(ImageFetcher fetcher) { fetcher_ = std::move(fetcher); }
  void SetCanvasSource(CanvasSource source) { canvasSource_ = std::move(source); }
  // Draws the bitmap of the canvas element `id` scaled into `box` (drawing coordinates).
  void DrawCanvas(cairo_t* cr, uint32_t id, const litehtml::position& box);
  // Draws the inline SVG drawing `text` (as the serialiser wrote it) into `box`.
  void DrawInlineSvg(cairo_t* cr, const char* text, const litehtml::position& box);
  void SetView(int width, int height) { viewWidth_ = width; viewHeight_ = height; }
  void SetBaseUrl(const std::string& url) { baseUrl_ = url; }
  // A new text of the page is about to be read: the sheets it imports are counted afresh.
  void BeginDocument();
  // Whether an element of the page read since BeginDocument is a sticky box (StickyOffsetsOf).
  bool HoldsStickyBoxes() const { return holdsSticky_; }
  void NoteStickyBox() { holdsSticky_ = true; }
  // The @font-face rules of a sheet's `text` at `base` are the page's (those of @media blocks
  // whose condition holds, in a sheet for `media`, empty for all).
  void DeclareFontFaces(const std::string& text, const std::string& base, const std::string& media,
                        const std::shared_ptr<litehtml::document>& document);
  // Areas (drawing coordinates) whose text is not drawn: a text run inside one is skipped.
  void SetHiddenText(std::vector<litehtml::position> areas);
  // Areas of text fields painted apart: a text run that starts inside one is skipped.
  void SetFieldAreas(std::vector<litehtml::position> areas);
  // `text` set in the font (of create_font) as the engine measures and draws it, `width`
  // pixels wide and wrapped at words and then characters (none: -1). `top` gets where the
  // line's top is to sit below the top of a line box of the font. Null without a font.
  PangoLayout* FieldLayout(litehtml::uint_ptr font, const char* text, int width, int* top) const;
  // Resolves a page address against a base ("a/b.png" beside the base's folder, "/x" at the
  // base's root, anything with a scheme as it stands).
  static std::string ResolveUrl(const std::string& url, const std::string& base);
  // Draws the outer ones of `shadows` of a box whose border box is at `box` (drawing
  // coordinates), outside it; `colour` for those that name none.
  void DrawShadows(cairo_t* cr, const litehtml::position& box, const litehtml::border_radiuses& radius,
                   const std::vector<BoxShadow>& shadows, const litehtml::web_color& colour);
  // Draws the inset ones of `shadows` of a box whose padding box is at `box`, with `radius` its
  // inner corners, inside it.
  void DrawInsetShadows(cairo_t* cr, const litehtml::position& box, const litehtml::border_radiuses& radius,
                        const std::vector<BoxShadow>& shadows, const litehtml::web_color& colour);
  // A box whose overflow cuts what it holds, in the drawing's matrix of when it was set (a
  // transformed box's cut turns with it; the cuts of the boxes around it do not).
  struct Clip {
    litehtml::position box;
    cairo_matrix_t matrix;
  };
  // The boxes whose overflow cuts what they hold cut nothing of a box placed in the view (a
  // fixed one), whose box is the view's: they are set aside while it is drawn.
  std::vector<Clip> SetClipsAside() { return std::exchange(clips_, {}); }
  // The engine cuts a box's overflow at its content box, where browsers cut it at its padding
  // box: while the box draws what it holds, the cut set for `content` (its content box, as
  // drawn) reaches out by `padding`. None stops it.
  struct WiderClip {
    litehtml::position content;
    litehtml::margins padding;
  };
  void WidenClip(std::optional<WiderClip> wider) { widerClip_ = wider; }
  void PutClipsBack(std::vector<Clip> clips) { clips_ = std::move(clips); }
  // While a transformed element is drawn: the drawing's matrix with its transform.
  void PushDrawingMatrix(const cairo_matrix_t& matrix) { drawingMatrices_.push_back(matrix); }
  void PopDrawingMatrix() {
    if (!drawingMatrices_.empty()) drawingMatrices_.pop_back();
  }
  // The text shadows of the element whose text is drawn now (none: null); the one before is
  // given back. The shadows stay the caller's.
  const std::vector<BoxShadow>* SetTextShadows(const std::vector<BoxShadow>* shadows) {
    return std::exchange(textShadows_, shadows);
  }
  // While a block's children are drawn: the right edge (drawing coordinates) where its text is
  // cut with an ellipsis and the lines (their tops and bottoms) that run past it, or none for a
  // block that cuts nothing (its inline content is its own). The text of such a line is drawn
  // as far as its last character that leaves room for the ellipsis before the edge; the
  // ellipsis is drawn right after it as the block's drawing ends, cut to `box`.
  void PushEllipsisEdge(std::optional<int> right, const litehtml::position& box = {},
                        const std::vector<std::pair<int, int>>& lines = {});
  void PopEllipsisEdge(litehtml::uint_ptr hdc);
  // The own size of the picture at `url`, found as a paint finds it; false for none.
  bool PictureSizeOf(const std::string& url, int* width, int* height);
  // How a picture element's picture is drawn into its content box (object-fit, object-position):
  // scaled as `fit` asks, then placed at a fraction of the room it leaves (0 at the box's start,
  // 0.5 centred, 1 at its end; the room is negative where it is larger than the box) moved by
  // some pixels, and cut at the box.
  struct FittedPicture {
    enum class Fit { kFill, kContain, kCover, kNone, kScaleDown };
    std::string src;  // the picture's address as the element gives it
    Fit fit = Fit::kFill;
    double fractionX = 0.5, fractionY = 0.5;
    double pixelsX = 0, pixelsY = 0;
  };
  // The picture drawn next from `fit.src` is drawn so (the element's own background drawn before
  // it is not); none draws it over its whole box.
  void FitNextPicture(std::optional<FittedPicture> fit) { nextFit_ = std::move(fit); }
  // The page's sheets' declaration blocks, read once for all its layouts.
  ParsedDeclarations& Declarations() { return declarations_; }
  // A page whose text measures more distinct (font, text) pairs than this measures the rest
  // afresh after the kept widths are dropped.
  static constexpr size_t kMaxKeptWidths = 65536;
  // A paint of the page goes between these two: copies it did not draw may go at its end.
  void BeginPaint();
  void EndPaint();
  // Bytes of decoded images this page holds, and the whole process.
  uint64_t DecodedImageBytes() const { return decodedBytes_; }
  static uint64_t ProcessDecodedImageBytes();

  litehtml::uint_ptr create_font(const litehtml::tchar_t* faceName, int size, int weight,
                                 litehtml::font_style italic, unsigned int decoration,
                                 litehtml::font_metrics* fm) override;
  void delete_font(litehtml::uint_ptr font) override;
  int text_width(const litehtml::tchar_t* text, litehtml::uint_ptr font) override;
  // Where each cluster of letters shaped together in `text` ends: its last byte's offset past
  // it, and how far from the text's start it ends in pixels, in the order of the text.
  std::vector<std::pair<size_t, int>> ClusterEnds(const char* text, litehtml::uint_ptr font);
  void draw_text(litehtml::uint_ptr hdc, const litehtml::tchar_t* text, litehtml::uint_ptr font,
                 litehtml::web_color color, const litehtml::position& pos) override;
  int pt_to_px(int pt) const override;
  int get_default_font_size() const override;
  const litehtml::tchar_t* get_default_font_name() const override;
  void draw_list_marker(litehtml::uint_ptr hdc, const litehtml::list_marker& marker) override;
  void load_image(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                  bool redraw_on_ready) override;
  void get_image_size(const litehtml::tchar_t* src, const litehtml::tchar_t* baseurl,
                      litehtml::size& sz) override;
  void draw_background(litehtml::uint_ptr hdc, const litehtml::background_paint& bg) override;
  void draw_borders(litehtml::uint_ptr hdc, const litehtml::borders& borders,
                    const litehtml::position& draw_pos, bool root) override;
  void set_caption(const litehtml::tchar_t*) override {}
  void set_base_url(const litehtml::tchar_t* base_url) override;
  void link(const std::shared_ptr<litehtml::document>&, const litehtml::element::ptr&) override {}
  void on_anchor_click(const litehtml::tchar_t*, const litehtml::element::ptr&) override {}
  void set_cursor(const litehtml::tchar_t*) override {}
  void transform_text(litehtml::tstring& text, litehtml::text_transform tt) override;
  void import_css(litehtml::tstring& text, const litehtml::tstring& url,
                  litehtml::tstring& baseurl) override;
  void set_clip(const litehtml::position& pos, const litehtml::border_radiuses& radius,
                bool valid_x, bool valid_y) override;
  void del_clip() override;
  void get_client_rect(litehtml::position& client) const override;
  std::shared_ptr<litehtml::element> create_element(
      const litehtml::tchar_t* tag, const litehtml::string_map& attributes,
      const std::shared_ptr<litehtml::document>& doc) override;

 private:
  // The element of `tag` as the page's layout draws it; null where the engine makes its own.
  std::shared_ptr<litehtml::element> CreateOwnElement(const litehtml::tchar_t* tag, const litehtml::string_map& attributes,
                                                      const std::shared_ptr<litehtml::document>& doc);

 public:
  void get_media_features(litehtml::media_features& media) const override;
  void get_language(litehtml::tstring& language, litehtml::tstring& culture) const override;

 private:
  struct Font;
  struct Picture;
  // The picture at the address (fetched and its header read once); null when it cannot be had.
  Picture* Find(const std::string& src, const std::string& base);
  // A decoded copy of the picture for drawing at `width` x `height`; null when none can be made.
  cairo_surface_t* Decoded(Picture& picture, int width, int height);
  // Drops decoded copies, those a paint reached longest ago first, until the page holds at
  // most `bytes`; copies drawn in the running paint stay unless `evenDrawn`.
  void DropCopies(uint64_t bytes, bool evenDrawn);
  void ApplyClips(cairo_t* cr) const;
  // `bg`, a picture of `ownWidth` x `ownHeight` over its content box, placed and sized as `fit` asks.
  static void FitPicture(const FittedPicture& fit, int ownWidth, int ownHeight, litehtml::background_paint* bg);
  PangoLayout* MakeLayout(const Font& font, const char* text) const;
  // Adds the font's letter and word spacing to the glyphs of a laid-out text; its width then,
  // in pango units (its widest line's).
  static int SpaceLetters(PangoLayout* layout, const Font& font);

  ImageFetcher fetcher_;
  ParsedDeclarations declarations_;
  // The width of each text measured, by its font's measure key and the text: each layout of
  // the page measures every word again, almost all of them as the last layout did.
  std::unordered_map<std::string, int> widths_;
  std::string widthKey_;  // the key looked up, kept to spare an allocation per look-up
  // The faces the page brings; none until a sheet of it declares one.
  std::unique_ptr<PageFonts> fonts_;
  std::weak_ptr<litehtml::document> document_;  // the one being read
  CanvasSource canvasSource_;
  std::string baseUrl_;
  std::vector<litehtml::position> hiddenText_;
  std::vector<litehtml::position> fieldAreas_;
  int viewWidth_ = 0;
  int viewHeight_ = 0;
  bool holdsSticky_ = false;
  std::optional<FittedPicture> nextFit_;
  std::map<std::string, std::unique_ptr<Picture>> pictures_;  // by absolute address; null when unreadable
  std::map<std::string, std::optional<std::string>> imports_;  // adapted imported sheets by address; none when unreadable
  std::set<std::string> importedInDocument_;  // sheets the text being read has imported
  uint64_t decodedBytes_ = 0;
  uint64_t paint_ = 1;  // the running (or last) paint
  std::vector<Clip> clips_;
  std::optional<WiderClip> widerClip_;
  std::vector<cairo_matrix_t> drawingMatrices_;
  const std::vector<BoxShadow>* textShadows_ = nullptr;
  // A line cut with an ellipsis, as its text is drawn: the last text kept whole, not drawn yet
  // (the ellipsis is drawn after it if no more is kept), its place, font and colour.
  struct CutLine {
    int top = 0, bottom = 0;
    bool met = false;  // a text of the line was drawn or left out
    bool done = false;  // the ellipsis is drawn
    std::string text;
    litehtml::position run;
    litehtml::uint_ptr font = 0;
    litehtml::web_color color;
  };
  void FlushKept(cairo_t* cr, CutLine* line);
  struct EllipsisEdge {
    int right = 0;
    litehtml::position box;  // the block's padding box, which cuts what it holds
    std::vector<CutLine> lines;
  };
  std::vector<std::optional<EllipsisEdge>> ellipsisEdges_;
  void DrawRun(cairo_t* cr, const char* text, const Font& font, const litehtml::web_color& color,
               const litehtml::position& pos);
  // The text shadows of the run `layout` with its top left at x, y, under it.
  void DrawTextShadows(cairo_t* cr, PangoLayout* layout, double x, double y, const litehtml::web_color& color);
  // Blurred shadow masks by their shape (size, corners, blur): a box is painted again and again
  // with the same shadow. The last few are kept, the oldest going first.
  struct ShadowMask {
    std::vector<int> shape;
    cairo_surface_t* surface = nullptr;
  };
  std::vector<ShadowMask> shadowMasks_;
  cairo_surface_t* KeptMask(const std::vector<int>& shape) const;
  // Blurs `mask` and keeps it under `shape`.
  cairo_surface_t* KeepMask(std::vector<int> shape, cairo_surface_t* mask, double sigma);
  // An outer shadow's: a box of `size` with `corners`, `pad` pixels of room all round.
  cairo_surface_t* BlurredMask(const litehtml::position& size, const litehtml::border_radiuses& corners, int pad,
                               double sigma);
  // An inset shadow's: `width` x `height` covered but for `hole` with `corners`.
  cairo_surface_t* InsetMask(int width, int height, const litehtml::position& hole,
                             const litehtml::border_radiuses& corners, double sigma);
};

}  // namespace platform::html::layout
