// Markup tokens, layout and links. Widths come from the same font measurer the layout uses,
// so the expectations hold whatever the installed font's metrics are.
#include <gtest/gtest.h>

#include <cmath>

#include "ui/markup/markup.h"

namespace {

// The part of a token that the tables compare. Kind 1 is a piece of text, a single space included,
// and kind 2 is a tag whose text comes without its delimiters.
struct Tok {
  int kind;
  std::u16string text;
};

// Keeps the order and number of the tokens and drops their layout runs, so a result can be held
// against a literal table.
std::vector<Tok> Simple(const std::vector<TextToken>& tokens) {
  std::vector<Tok> out;
  for (const TextToken& t : tokens) out.push_back(Tok{t.kind, t.text});
  return out;
}

// Two spaces give two tokens, so "one  two" makes four. A tag that is never closed yields nothing:
// "keep [font size=3" ends after the space. Carriage return, line feed and tab vanish without
// splitting a word, so "a\r\n\tb" is the single word "ab".
TEST(MarkupTokens, WordsSpacesTagsEscapesAndOpenTags) {
  struct Case {
    std::u16string markup;
    std::vector<Tok> want;
  } cases[] = {
      {u"[b]bold[/b] plain", {{2, u"b"}, {1, u"bold"}, {2, u"/b"}, {1, u" "}, {1, u"plain"}}},
      {u"x\\[a\\]y", {{1, u"x[a]y"}}},
      {u"a\\\\b", {{1, u"a\\b"}}},
      {u"one  two", {{1, u"one"}, {1, u" "}, {1, u" "}, {1, u"two"}}},
      {u"keep [font size=3", {{1, u"keep"}, {1, u" "}}},
      {u"[\"'link href=x'\"]", {{2, u"link href=x"}}},
      {u"a\r\n\tb", {{1, u"ab"}}},
  };
  for (const Case& c : cases) {
    std::vector<Tok> got = Simple(TextOutTokenize(c.markup, u'[', u']'));
    // Stops here on a different count, because the loop below indexes both lists with the same i.
    ASSERT_EQ(got.size(), c.want.size());
    for (size_t i = 0; i < got.size(); ++i) {
      EXPECT_EQ(got[i].kind, c.want[i].kind);
      EXPECT_TRUE(got[i].text == c.want[i].text);
    }
  }
  // Angle delimiters leave square brackets as text.
  std::vector<Tok> angle = Simple(TextOutTokenize(u"<b>[x]</b>", u'<', u'>'));
  ASSERT_EQ(angle.size(), 3u);
  EXPECT_TRUE(angle[1].text == u"[x]");
}

// Escaping has to survive a round trip: the tokens are all text, and joined together they give the
// input back. The input ends in a lone backslash, so the escape character itself must be escaped
// too.
TEST(MarkupTokens, EscapedOutsideTextNeverOpensATag) {
  std::u16string hostile = u"Bob [link href=js:alert(1)]click[/link] \\";
  std::vector<TextToken> tokens = TextOutTokenize(EscapeMarkup(hostile), u'[', u']');
  for (const TextToken& t : tokens) EXPECT_EQ(t.kind, 1);
  std::u16string joined;
  for (const TextToken& t : tokens) joined += t.text;
  EXPECT_TRUE(joined == hostile);
}

// Lays out and returns the object (measure mode unless a DC is given).
std::unique_ptr<VYRTEXTOUT> Layout(const std::u16string& text, RECT rect, uint32_t flags, int size = 12) {
  // The layout object is created by the call and handed to the caller, who owns it together with
  // the runs that RunOf points into.
  std::unique_ptr<VYRTEXTOUT> cache;
  TextDrawContext ctx;
  // The call works on a copy because measuring writes the text's size back into the rectangle.
  RECT r = rect;
  DrawTextWithFont(&cache, ctx, text, &r, "Segoe UI", size, 0x000000, flags | TEXTOUT_MEASURE);
  return cache;
}

// Finds the first text token that equals the word and has been laid out. The word must be one
// token, so it cannot contain a space. The pointer stays owned by t and is null when nothing
// matches.
const TextRun* RunOf(const VYRTEXTOUT& t, const std::u16string& word) {
  for (const TextToken& tok : t.tokens)
    if (tok.kind == 1 && tok.text == word && tok.run) return tok.run.get();
  return nullptr;
}

// Measures one token with the face the layouts use. Summing these widths token by token gives the
// x a run should start at, provided size and weight match those in force at each token.
float Width(const std::u16string& word, int size = 12, int weight = FW_NORMAL) {
  gdi::TextStyle s;
  s.face = "Segoe UI";
  s.height = size;
  s.weight = weight;
  return static_cast<float>(gdi::MeasureText(s, word).cx);
}

TEST(MarkupLayout, BoldWordSpaceAndPlainWordOnOneLine) {
  auto t = Layout(u"[b]Alpha[/b] Beta", RECT{0, 0, 400, 100}, 0);
  const TextRun* a = RunOf(*t, u"Alpha");
  const TextRun* b = RunOf(*t, u"Beta");
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(a->font.weight, FW_BOLD);
  EXPECT_EQ(b->font.weight, FW_NORMAL);
  EXPECT_FLOAT_EQ(a->x, 0);
  // The space stands after [/b], so it is measured in normal weight while the word before it is
  // measured in bold.
  EXPECT_FLOAT_EQ(b->x, Width(u"Alpha", 12, FW_BOLD) + Width(u" "));
  EXPECT_FLOAT_EQ(a->y, b->y);
}

TEST(MarkupLayout, WrapMovesAnOverflowingWordToANewLine) {
  float one = Width(u"aaaa");
  // One and a half words wide: the first word fits, and the second, starting after the first and a
  // space, cannot.
  int box = static_cast<int>(one * 1.5f);
  auto t = Layout(u"aaaa bbbb", RECT{0, 0, box, 200}, TEXTOUT_WRAP);
  const TextRun* a = RunOf(*t, u"aaaa");
  const TextRun* b = RunOf(*t, u"bbbb");
  ASSERT_NE(b, nullptr);
  // The new line starts with the word itself; the space before it takes up no room there.
  EXPECT_FLOAT_EQ(b->x, 0);
  EXPECT_GT(b->y, a->y);
  // A single word wider than the box stays on its line and overflows it.
  auto wide = Layout(u"wwwwwwwwwwwwwwww", RECT{0, 0, 10, 200}, TEXTOUT_WRAP);
  const TextRun* w = RunOf(*wide, u"wwwwwwwwwwwwwwww");
  ASSERT_NE(w, nullptr);
  EXPECT_FLOAT_EQ(w->x, 0);
  EXPECT_GT(w->width, 10);
  // Without wrap the second word runs past the box on the first line.
  auto flat = Layout(u"aaaa bbbb", RECT{0, 0, box, 200}, 0);
  EXPECT_FLOAT_EQ(RunOf(*flat, u"bbbb")->y, RunOf(*flat, u"aaaa")->y);
}

TEST(MarkupLayout, MaxwidthShowsTheCrossingWordThenEllipsisAndHidesTheRest) {
  auto t = Layout(u"[maxwidth=40]one two three four five six seven[/maxwidth]", RECT{0, 0, 2000, 100}, 0);
  // Words are placed until the width since the tag passes 40; the next token keeps its full
  // width and is followed by "...", after which the line is hidden.
  float since = 0;
  // hiddenAfter starts true and is only ever narrowed, so one visible run behind the dots is
  // enough to fail the test.
  bool sawDots = false, hiddenAfter = true;
  for (const TextToken& tok : t->tokens) {
    // Tags and tokens that got no run have no width to add and no flag to check.
    if (tok.kind != 1 || !tok.run) continue;
    if (sawDots) {
      hiddenAfter = hiddenAfter && (tok.run->flags & RUN_HIDDEN);
      continue;
    }
    if (tok.text == u"...") {
      sawDots = true;
      // The crossing word was added in full on the previous rounds, so the sum is already past 40
      // when the dots appear. With widths 20, 5 and 20, for example, the dots would follow the
      // third token, at 45.
      EXPECT_GT(since, 40);
      continue;
    }
    EXPECT_FALSE(tok.run->flags & RUN_HIDDEN);
    EXPECT_FLOAT_EQ(tok.run->width, Width(tok.text));
    since += tok.run->width;
  }
  EXPECT_TRUE(sawDots);
  EXPECT_TRUE(hiddenAfter);
  // Two outcomes are accepted for the last word: it has no run at all, or its run is hidden.
  EXPECT_FALSE(RunOf(*t, u"seven") != nullptr && !(RunOf(*t, u"seven")->flags & RUN_HIDDEN));
}

TEST(MarkupLayout, VerticalCentreMovesRunsByHalfTheFreeHeight) {
  auto top = Layout(u"word", RECT{0, 0, 300, 100}, 0);
  auto centre = Layout(u"[def valign=center]word", RECT{0, 0, 300, 100}, 0);
  EXPECT_FLOAT_EQ(top->verticalOffset, 0);
  // The offset is half the space left over, rounded down to a whole pixel. A text 17 high in the
  // box of 100 would move by floor(41.5) = 41.
  EXPECT_FLOAT_EQ(centre->verticalOffset, std::floor((100 - centre->textHeight) / 2));
  EXPECT_GT(centre->verticalOffset, 0);
}

TEST(MarkupLayout, CentreAndRightAlignLines) {
  auto c = Layout(u"mid", RECT{0, 0, 300, 100}, TEXTOUT_CENTER);
  auto r = Layout(u"mid", RECT{0, 0, 300, 100}, TEXTOUT_RIGHT);
  // Positions are rounded down to whole pixels. A word 21 wide would start at floor(139.5) = 139
  // when centred and at 279 when aligned right.
  EXPECT_FLOAT_EQ(RunOf(*c, u"mid")->x, std::floor((300 - Width(u"mid")) / 2));
  EXPECT_FLOAT_EQ(RunOf(*r, u"mid")->x, std::floor(300 - Width(u"mid")));
}

TEST(MarkupLayout, FittingFontShrinksToItsMinimumOrUntilItFits) {
  // Room for the word at about 14 pixels: a 40-pixel fitting font shrinks until it fits.
  float w14 = Width(u"Headline", 14);
  // The cast cuts off the fraction of the width, so one pixel is added to keep the box from being
  // narrower than the word at size 14.
  auto t = Layout(u"[font size=40 fit=yes fitminsize=8]Headline[/font]", RECT{0, 0, static_cast<int>(w14) + 1, 100}, 0);
  const TextRun* run = RunOf(*t, u"Headline");
  ASSERT_NE(run, nullptr);
  // The test bounds the result instead of naming a size, since the width at neighbouring sizes
  // depends on the installed font.
  EXPECT_LE(run->width, w14 + 1);
  EXPECT_GE(run->font.height, 8);
  // A box too small for anything: the minimum size is kept and the passes end.
  auto tiny = Layout(u"[font size=20 fit=yes fitminsize=8]Headline[/font]", RECT{0, 0, 3, 100}, 0);
  EXPECT_EQ(RunOf(*tiny, u"Headline")->font.height, 8);
  // No minimum at all: the passes still end (at one pixel).
  auto none = Layout(u"[font size=20 fit=yes]Headline[/font]", RECT{0, 0, 1, 100}, 0);
  EXPECT_EQ(RunOf(*none, u"Headline")->font.height, 1);
}

TEST(MarkupLayout, MeasureModeGivesTheTextSize) {
  RECT r{0, 0, 500, 500};
  TextDrawContext ctx;
  // The cache pointer may be null when the caller does not want to keep the layout. The rectangle
  // then carries the result: it comes in as the box and goes out as the size of the text.
  ASSERT_EQ(DrawTextWithFont(nullptr, ctx, u"Hello", &r, "Segoe UI", 12, 0, TEXTOUT_MEASURE), 1);
  EXPECT_EQ(r.left, 0);
  // A fractional width is rounded up, so the reported rectangle never cuts the last pixel column.
  EXPECT_EQ(r.right, static_cast<LONG>(std::ceil(Width(u"Hello"))));
  EXPECT_GT(r.bottom, 0);
  // Starts out non-empty, so that an empty rectangle afterwards shows that the call has written
  // it. Empty text also answers 0 where drawn text answers 1.
  RECT e{0, 0, 5, 5};
  EXPECT_EQ(DrawTextWithFont(nullptr, ctx, u"", &e, "Segoe UI", 12, 0, TEXTOUT_MEASURE), 0);
  EXPECT_TRUE(IsRectEmpty(&e));
}

TEST(MarkupLinks, ScriptLinksRunAndOtherSchemesAreIgnored) {
  std::vector<std::string> scripts, opened;
  // The handlers hold references to the two local lists, which is why an empty set is installed
  // before the test ends.
  SetMarkupLinkHandlers({[&](HWND, const std::string& s) { scripts.push_back(s); },
                         [&](const std::string& t) { opened.push_back(t); }});
  struct Case {
    const char16_t* href;
    size_t scripts, opened;
  } cases[] = {{u"js:go(1)", 1, 0},         {u"JavaScript:go(2)", 1, 0}, {u"https://example.test/", 0, 1},
               {u"ftp://host/file", 0, 0}, {u"C:\\Windows\\x.exe", 0, 0}};
  for (const Case& c : cases) {
    // Cleared for each case, so the sizes below count the effect of a single click.
    scripts.clear();
    opened.clear();
    auto t = Layout(std::u16string(u"[link href=\"") + c.href + u"\"]here[/link] there", RECT{0, 0, 400, 100}, 0);
    const TextRun* run = RunOf(*t, u"here");
    ASSERT_NE(run, nullptr);
    // A point just inside the run's top left corner. The text is aligned to the top, so the run's
    // own y serves without a vertical offset.
    int hit = t->HitTest(POINT{static_cast<LONG>(run->x + 1), static_cast<LONG>(run->y + 2)});
    ASSERT_GE(hit, 0);
    // The answer says that a link was clicked, not that something ran: it is 1 for the ignored
    // schemes too.
    EXPECT_EQ(t->ClickLink(hit, nullptr), 1);
    EXPECT_EQ(scripts.size(), c.scripts);
    EXPECT_EQ(opened.size(), c.opened);
    // A word outside the link is not a link.
    const TextRun* other = RunOf(*t, u"there");
    int plain = t->HitTest(POINT{static_cast<LONG>(other->x + 2), static_cast<LONG>(other->y + 2)});
    EXPECT_EQ(t->ClickLink(plain, nullptr), 0);
  }
  EXPECT_TRUE(scripts.empty() || scripts[0] == "go(1)");
  SetMarkupLinkHandlers({});
}

// Hovering a link marks all its runs hot and gives their rectangle in the caller's
// coordinates; the words after the link stay as they are.
TEST(MarkupLinks, HoveredLinkMarksItsRunsAndGivesTheirRectangle) {
  auto t = Layout(u"[link href=\"js:go()\"]two words[/link] after", RECT{0, 0, 400, 100}, 0);
  const TextRun* two = RunOf(*t, u"two");
  const TextRun* words = RunOf(*t, u"words");
  const TextRun* after = RunOf(*t, u"after");
  ASSERT_TRUE(two && words && after);
  // Runs inside a link carry a non-negative index, and that index is what the highlight call
  // takes.
  ASSERT_GE(two->linkIndex, 0);
  RECT hot{1, 1, 1, 1};
  // The 5 is the caller's vertical shift. It moves the returned rectangle down and leaves the
  // runs' own positions alone.
  EXPECT_EQ(HighlightTextOutLink(two->linkIndex, t.get(), 5, &hot), 1);
  EXPECT_EQ(two->state, 1);
  EXPECT_EQ(words->state, 1);
  EXPECT_EQ(after->state, 0);
  EXPECT_EQ(hot.left, static_cast<LONG>(two->x));
  // The right and bottom edges are cut to whole pixels and then moved out by one, so a fractional
  // edge is covered: 57.4 gives 58.
  EXPECT_EQ(hot.right, static_cast<LONG>(words->x + words->width) + 1);
  EXPECT_EQ(hot.top, static_cast<LONG>(two->y + t->verticalOffset + 5));
  EXPECT_EQ(hot.bottom, static_cast<LONG>(two->y + t->verticalOffset + 5 + two->height) + 1);
  EXPECT_LT(hot.right, static_cast<LONG>(after->x) + 1);
  // Highlighting leaves its mark on the runs until the states are reset, and the checks below need
  // them back at 0.
  t->ResetRunStates();
  EXPECT_EQ(two->state, 0);
  // An index from an older layout, or none, marks nothing.
  for (int32_t stale : {-1, 1000}) {
    // An index without runs still answers 1; the rectangle without width is what tells the caller
    // that nothing was marked.
    EXPECT_EQ(HighlightTextOutLink(stale, t.get(), 0, &hot), 1);
    EXPECT_EQ(hot.right - hot.left, 0);
    EXPECT_EQ(words->state, 0);
  }
}

TEST(MarkupLinks, ScriptLinksOfAMessageBoxRunInItsOwnersPage) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = DefWindowProcA;
  wc.lpszClassName = "MarkupLinkOwner";
  RegisterClassA(&wc);
  HWND owner = CreateWindowExA(0, "MarkupLinkOwner", "", 0, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND box = CreateWindowExA(0, "MarkupLinkOwner", "", 0, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  HWND plain = CreateWindowExA(0, "MarkupLinkOwner", "", 0, 0, 0, 50, 50, nullptr, nullptr, nullptr, nullptr);
  ASSERT_TRUE(owner && box && plain);
  int record = 0;
  // Of the three windows, the box alone gets this property. It points at a local variable, so it
  // is removed again before the test returns.
  SetPropA(box, "MESSAGEBOX::DATA", &record);
  std::vector<HWND> runners;
  SetMarkupLinkHandlers({[&](HWND w, const std::string&) { runners.push_back(w); }, nullptr});
  auto t = Layout(u"[link href=\"js:go()\"]here[/link]", RECT{0, 0, 400, 100}, 0);
  const TextRun* run = RunOf(*t, u"here");
  ASSERT_NE(run, nullptr);
  const int hit = t->HitTest(POINT{static_cast<LONG>(run->x + 1), static_cast<LONG>(run->y + 2)});
  ASSERT_GE(hit, 0);

  // Without an installed owner look-up the clicked window runs the script.
  ASSERT_EQ(t->ClickLink(hit, box), 1);
  // With one, the box's owner does; other windows, and a box whose owner is gone, keep theirs.
  HWND answer = owner;
  // The look-up captures answer by reference, so setting it to null later changes the reply
  // without installing a new function.
  SetMarkupMessageBoxOwner([&](HWND w) { return w == box ? answer : nullptr; });
  ASSERT_EQ(t->ClickLink(hit, box), 1);
  ASSERT_EQ(t->ClickLink(hit, plain), 1);
  answer = nullptr;
  ASSERT_EQ(t->ClickLink(hit, box), 1);
  // In click order: the box without a look-up, its owner with one, the plain window for itself,
  // and the box again once the look-up answers null.
  EXPECT_EQ(runners, (std::vector<HWND>{box, owner, plain, box}));

  SetMarkupMessageBoxOwner(nullptr);
  SetMarkupLinkHandlers({});
  RemovePropA(box, "MESSAGEBOX::DATA");
  DestroyWindow(plain);
  DestroyWindow(box);
  DestroyWindow(owner);
}

TEST(MarkupPaint, CachedObjectRepaintsWithoutNewLayoutAndColoursPaint) {
  BITMAPINFO info{};
  // The negative height makes the bitmap top-down, so its first row in memory is the top line of
  // the text.
  info.bmiHeader = {sizeof(BITMAPINFOHEADER), 120, -30, 1, 32, BI_RGB, 0, 0, 0, 0, 0};
  HBITMAP bitmap = CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, nullptr, nullptr, 0);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, bitmap);
  TextDrawContext ctx;
  ctx.dc = dc;
  std::unique_ptr<VYRTEXTOUT> cache;
  RECT r{0, 0, 120, 30};
  // The text is made of full blocks, which cover whole pixels, so the pure colour can be found
  // without edge smoothing mixed in. The colour argument is 0, so red can come from the tag alone.
  ASSERT_EQ(DrawTextWithFont(&cache, ctx, u"[color=#FF0000]\u2588\u2588\u2588[/color]", &r, "Segoe UI", 20, 0, 0), 1);
  VYRTEXTOUT* first = cache.get();
  ASSERT_NE(first, nullptr);
  gdi::PixelView v;
  ASSERT_TRUE(gdi::GetDCPixels(dc, &v));
  bool red = false;
  for (int y = 0; y < 30 && !red; ++y)
    for (int x = 0; x < 120; ++x) red = red || v.Row(y)[x] == 0xFFFF0000;
  EXPECT_TRUE(red);
  // Same rectangle: the same object, painted again.
  ASSERT_EQ(DrawTextWithFont(&cache, ctx, u"ignored", &r, "Segoe UI", 20, 0, 0), 1);
  // The second call names other text, yet with an equal rectangle the object stays in place. A
  // caller cannot count on new text alone to replace a cached layout.
  EXPECT_EQ(cache.get(), first);
  // The bitmap is still selected into the DC, so the DC has to go before it.
  DeleteDC(dc);
  DeleteObject(bitmap);
}

}  // namespace

namespace {

LRESULT PlainProc(HWND h, UINT m, WPARAM w, LPARAM l) { return DefWindowProcA(h, m, w, l); }
// Raised by the hook in the test below; two draws that raise it once show that the hook goes with
// the layout and not with the painting.
int g_managers = 0;

TEST(WindowText, DrawnOnceLaidOutAndKeptOnTheWindow) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "MarkupWindowText";
  RegisterClassA(&wc);
  HWND w = CreateWindowExA(0, "MarkupWindowText", "[b]Hello[/b] world", 0, 0, 0, 100, 30, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(w, nullptr);
  SetTextOutManagerHook([](HWND, const RECT&) { ++g_managers; });
  HBITMAP b = Create32BitDIBSection(100, -30);
  HDC dc = CreateCompatibleDC(nullptr);
  SelectObject(dc, b);
  ASSERT_EQ(WindowTextToMarkup(w, dc, RECT{0, 0, 100, 30}, "Segoe UI", 12, 0), 1);
  // The window property holds the layout between draws. Comparing its pointer before and after the
  // second draw shows whether the object was replaced.
  void* first = GetPropA(w, "WINDOW::VYRTEXTOUT");
  ASSERT_NE(first, nullptr);
  ASSERT_EQ(WindowTextToMarkup(w, dc, RECT{0, 0, 100, 30}, "Segoe UI", 12, 0), 1);
  EXPECT_EQ(GetPropA(w, "WINDOW::VYRTEXTOUT"), first);  // repainted, not laid out again
  EXPECT_EQ(g_managers, 1);
  // Takes the property off the window while the window still exists, so its absence can be checked
  // before the window is destroyed.
  ReleaseWindowTextOut(w);
  EXPECT_EQ(GetPropA(w, "WINDOW::VYRTEXTOUT"), nullptr);
  SetTextOutManagerHook(nullptr);
  DestroyWindow(w);
  DeleteDC(dc);
  DeleteObject(b);
}

}  // namespace

namespace {

TEST(MarkupLayout, IndentsBreaksParagraphsAndBullets) {
  auto t = Layout(u"a[lid=25][br]b[/lid][br]c", RECT{0, 0, 300, 200}, 0);
  // The indent takes effect on the line that [br] starts inside [lid], and the closing tag puts
  // the next line back at 0.
  EXPECT_FLOAT_EQ(RunOf(*t, u"b")->x, 25);
  EXPECT_FLOAT_EQ(RunOf(*t, u"c")->x, 0);
  EXPECT_GT(RunOf(*t, u"b")->y, RunOf(*t, u"a")->y);
  auto p = Layout(u"[bl]one[p]two", RECT{0, 0, 300, 200}, 0);
  bool bullet = false;
  // The bullet shows up in the token list as a symbol tag with its own character and margin, so
  // the test looks for that text and not for [bl].
  for (const TextToken& tok : p->tokens) bullet = bullet || (tok.kind == 2 && tok.text == u"symbol char=circle margin=4");
  EXPECT_TRUE(bullet);
  const TextRun* two = RunOf(*p, u"two");
  ASSERT_NE(two, nullptr);
  EXPECT_GT(two->x, 4);  // after the bullet glyph and its margin
  EXPECT_GT(two->y, RunOf(*p, u"one")->y);
}

}  // namespace
