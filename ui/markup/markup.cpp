// Markup layout and painting. Words are measured with the current font, placed on lines,
// wrapped, cut with "..." under a maxwidth or no-break limit, aligned and painted; fitting
// fonts shrink one pixel per pass down to their minimum, and never below one pixel, so a
// text that never fits still ends its passes. Links follow only script, web and mail targets.
#include "ui/markup/markup.h"

#include <algorithm>
#include <cmath>
#include <atomic>
#include <mutex>

#include "core/macros.h"
#include "platform/text.h"
#include "ui/values/values.h"

namespace {

// Guards both Handlers() and MessageBoxOwner(). The setters and ClickLink take it around each
// access, since a click may come while another thread installs handlers.
std::mutex& HandlersLock() {
  static std::mutex m;
  return m;
}
// The object is allocated once and not deleted, so it stays valid for calls made while the
// program's statics are being destroyed. Hold HandlersLock() while touching it.
MarkupLinkHandlers& Handlers() {
  static auto* h = new MarkupLinkHandlers();
  return *h;
}
std::function<HWND(HWND)>& MessageBoxOwner() {
  static auto* o = new std::function<HWND(HWND)>();
  return *o;
}
// Window property that marks a message box. ClickLink tests whether it is present and does not
// read its value.
constexpr const char* kMessageBoxData = "MESSAGEBOX::DATA";

// The tag table: name and the number of leading characters compared.
struct TagName {
  const char16_t* name;
  size_t n;
};
// A prefix test on the lower-cased tag, so attributes after the name do not matter: "link" with 4
// matches "link href=x". It also means the short name "p" matches any tag that begins with p, so
// the order of the tests in TextOutRenderMarkup is part of the tag table.
bool IsTag(const std::u16string& lowered, TagName t) {
  size_t len = std::char_traits<char16_t>::length(t.name);
  size_t n = std::min(t.n, len);
  return lowered.size() >= n && lowered.compare(0, n, t.name, n) == 0;
}

// An attribute value: name at the start or after a separator, optional spaces, '=', value.
bool Attribute(const std::u16string& tag, const char16_t* name, std::u16string* value) {
  // The name is searched in the lowered copy but the value is cut from the original, which keeps
  // its case. This relies on lowering leaving every offset where it was.
  std::u16string lowered = platform::ToLowerAscii(tag), key = platform::ToLowerAscii(name);
  size_t at = 0;
  while ((at = lowered.find(key, at)) != std::u16string::npos) {
    // Rejects a name found inside a longer one. Looking for "size" in "font fitminsize=8 size=20",
    // the first hit follows an 'n' and is skipped, and the second follows a space and gives 20.
    bool startOk = at == 0 || std::u16string(u" \t\n,;").find(lowered[at - 1]) != std::u16string::npos;
    size_t p = at + key.size();
    while (p < tag.size() && tag[p] == u' ') ++p;
    // The '=' test rejects a name that is only the beginning of another: "fit" is found at the
    // start of "fitminsize" but is followed by 'm', so the search goes on.
    if (startOk && p < tag.size() && tag[p] == u'=') {
      ++p;
      while (p < tag.size() && tag[p] == u' ') ++p;
      if (p < tag.size() && tag[p] == u'"') {
        // A missing closing quote takes the rest of the tag. That case is normal here, because
        // TextOutTokenize strips a quote from the tag's end: font face="Arial" arrives without its
        // last quote and still gives Arial.
        size_t end = tag.find(u'"', p + 1);
        *value = tag.substr(p + 1, end == std::u16string::npos ? std::u16string::npos : end - p - 1);
      } else {
        // An unquoted value ends at white space alone, so commas and semicolons stay in it. The
        // align tag splits such lists itself.
        size_t end = tag.find_first_of(u" \t\n", p);
        *value = tag.substr(p, end == std::u16string::npos ? std::u16string::npos : end - p);
      }
      return true;
    }
    at += key.size();
  }
  // The output string is left untouched when nothing matched, so callers that ignore the result
  // see what they put in.
  return false;
}

// Returns the fallback when the attribute is missing, does not start with a number, or is infinite
// or not a number, so layout sums stay finite. Trailing text is ignored: "12px" gives 12.
float AttrFloat(const std::u16string& tag, const char16_t* name, float fallback) {
  std::u16string v;
  if (!Attribute(tag, name, &v)) return fallback;
  std::string n = platform::WideToUtf8(v);
  char* end = nullptr;
  float f = std::strtof(n.c_str(), &end);
  return end == n.c_str() || !std::isfinite(f) ? fallback : f;
}

// Unlike AttrFloat, the fallback covers a missing attribute only; a value without leading digits
// gives 0.
int32_t AttrInt(const std::u16string& tag, const char16_t* name, int32_t fallback) {
  std::u16string v;
  if (!Attribute(tag, name, &v)) return fallback;
  std::string n = platform::WideToUtf8(v);
  return static_cast<int32_t>(std::strtol(n.c_str(), nullptr, 10));
}

// Scales the alpha byte alone, and only in fade mode 2. With fadeValue 50, 0xFF112233 has alpha
// 255 * 50 / 100 = 127 and becomes 0x7F112233. The clamp keeps the result within one byte.
uint32_t Fade(uint32_t color, const TextDrawContext& ctx) {
  if (ctx.fadeMode != 2) return color;
  uint32_t a = (color >> 24) * static_cast<uint32_t>(std::clamp(ctx.fadeValue, 0, 100)) / 100;
  return (color & 0xFFFFFF) | (a << 24);
}

// Symbol characters of the symbol font and the glyphs that stand for them here.
char16_t SymbolGlyph(char16_t c) {
  switch (c) {
    case u'3': return u'\u25C0';
    case u'4': return u'\u25B6';
    case u'5': return u'\u25B2';
    case u'6': return u'\u25BC';
    case u'7': return u'\u23EA';
    case u'8': return u'\u23E9';
    case u'9': return u'\u23EE';
    case u':': return u'\u23ED';
    case u';': return u'\u23F8';
    case u'<': return u'\u25A0';
    case u'=': return u'\u25CF';
    case u'a': return u'\u2713';
    case u'q': return u'\u25CB';
    default: return c;
  }
}

// First of two steps from a symbol's name to its glyph: "circle" gives '=', which SymbolGlyph
// turns into U+25CF. A name outside the table gives its first character, so a tag can also name a
// table character directly, as in char=a for the check mark. An empty name gives '4'.
char16_t SymbolChar(const std::u16string& name) {
  static const struct {
    const char16_t* name;
    char16_t c;
  } kNames[] = {{u"rightarrow", u'3'}, {u"leftarrow", u'4'}, {u"play", u'4'},         {u"toparrow", u'5'},
                {u"bottomarrow", u'6'}, {u"doublerightarrow", u'7'}, {u"doubleleftarrow", u'8'},
                {u"rewind", u'9'},     {u"forward", u':'},   {u"pause", u';'},        {u"stop", u'<'},
                {u"square", u'<'},     {u"circle", u'='},    {u"check", u'a'},        {u"cicle", u'q'}};
  for (const auto& n : kNames) {
    if (name == n.name) return n.c;
  }
  return name.empty() ? u'4' : name[0];
}

// One laid-out line. Layout fills it while walking the tokens, and the alignment step at the end
// uses its width, height and ascent to move the runs.
struct Line {
  int record = -1;  // token of the line record
  float y = 0;
  float width = 0, height = 0, ascent = 0;
  uint32_t align = RUN_LEFT;
  // Indices into the token list. Tokens are inserted only at or after the one being handled, so
  // the indices stored here, and the open link's index, keep naming the same tokens.
  std::vector<int> runs;
};

using platform::StartsWithNoCase;

}  // namespace

// Replaces the whole set at once; a click already in progress finishes with the copy it took.
void SetMarkupLinkHandlers(MarkupLinkHandlers handlers) {
  std::lock_guard<std::mutex> lock(HandlersLock());
  Handlers() = std::move(handlers);
}

// The function maps a message box window to the window whose page runs the box's script links.
// While it is empty, or when it returns null, the script runs for the box itself.
void SetMarkupMessageBoxOwner(std::function<HWND(HWND box)> owner) {
  std::lock_guard<std::mutex> lock(HandlersLock());
  MessageBoxOwner() = std::move(owner);
}

std::vector<TextToken> TextOutTokenize(const std::u16string& markup, char16_t open, char16_t close) {
  std::vector<TextToken> out;
  for (MarkupToken& t : MarkupTokenList(markup, open, close)) {
    TextToken token;
    token.kind = t.kind;
    token.text = std::move(t.text);
    // Kind 2 is a tag. One double and then one single quote come off each end, so a tag written
    // entirely in quotes is read like a bare one. The closing quote of a last attribute goes too,
    // which Attribute allows for.
    if (token.kind == 2) {
      std::u16string& s = token.text;
      if (!s.empty() && s.front() == u'"') s.erase(0, 1);
      if (!s.empty() && s.front() == u'\'') s.erase(0, 1);
      if (!s.empty() && s.back() == u'"') s.pop_back();
      if (!s.empty() && s.back() == u'\'') s.pop_back();
    }
    out.push_back(std::move(token));
  }
  return out;
}

// Puts a backslash before both kinds of delimiter and before the backslash itself, so the result
// does not depend on which delimiters the text is later read with. "a[b]" becomes "a\[b\]".
std::u16string EscapeMarkup(const std::u16string& text) {
  std::u16string out;
  for (char16_t c : text) {
    if (c == u'[' || c == u']' || c == u'<' || c == u'>' || c == u'\\') out.push_back(u'\\');
    out.push_back(c);
  }
  return out;
}

// One layout pass. It walks the tokens with a pen, attaches a run to the tokens that need one,
// inserts break, bullet and "..." tokens as it goes, then aligns the lines and paints unless
// measuring. It returns -1 when a fitting font is still too large, in which case the runs are
// incomplete and the caller must run another pass; otherwise 0.
int TextOutRenderMarkup(const RECT& rect, VYRTEXTOUT* text, const std::string& face, int32_t size, uint32_t flags,
                        const TextDrawContext& context) {
  if (text == nullptr) return 0;
  const float boxLeft = static_cast<float>(rect.left), boxTop = static_cast<float>(rect.top);
  const float boxW = static_cast<float>(rect.right - rect.left), boxH = static_cast<float>(rect.bottom - rect.top);
  text->boxLeft = boxLeft;
  text->boxTop = boxTop;
  text->boxWidth = boxW;
  text->boxHeight = boxH;
  // A working copy that def tags may change. The final value is stored in the object at the end.
  uint32_t renderFlags = flags;

  gdi::TextStyle font;
  font.face = face.empty() ? GetSystemFontFace() : face;
  font.height = std::max(1, size);
  // One level of saving: a closing font tag goes back to the values before the most recent font
  // tag, not through a stack. Colour and line height work the same way.
  std::string savedFace = font.face;
  int32_t savedSize = font.height;
  // Counters rather than switches, so in nested bold tags the inner closing tag does not end the
  // outer one.
  int bold = 0, italic = 0, underline = 0, strike = 0;
  uint32_t color = 0xFF000000, savedColor = 0xFF000000;
  int32_t quality = 1;
  float penX = boxLeft, penY = boxTop;
  // Grows to the tallest run placed and is not reset by a line break, so later lines are at least
  // as high unless a height tag sets another value.
  float lineHeight = 0, savedLineHeight = 0;
  float indent = 0, bulletIndent = 0;
  bool bullets = false;
  float maxwidth = 0, sinceMaxwidth = 0;
  // States of a maxwidth span. ellipsisPending means the "..." token has been inserted but not yet
  // placed; clipping means it has been placed and the words after it are hidden.
  bool maxwidthOn = false, clipping = false, ellipsisPending = false;
  // Once fitting is set it stays set for the rest of the pass, even after the closing font tag, so
  // a later overflow also asks for a smaller size.
  bool nobr = false, fitting = false;
  bool autoHScroll = false;
  // Token index of the open link tag, or -1 outside a link. Runs carry it so that a click can find
  // the target.
  int32_t link = -1;
  int shadow = 0, glow = 0, outline = 0;
  uint32_t shadowColor = 0x60000000, glowColor = 0, outlineColor = 0, glowFill = 0, outlineFill = 0;
  bool glowFilled = false, outlineFilled = false;
  float shadowDistance = 0, shadowAngle = 315, glowSize = 0, outlineSize = 1;
  float maxAscent = 0;
  uint32_t align = RUN_LEFT;
  std::vector<Line> lines;
  bool hideRestOfLine = false;

  auto fontAscent = [&]() { return static_cast<float>(gdi::FontAscent(font)); };
  // A new line starts with the height and ascent reached so far, and ends the hiding that "..."
  // started on the line before.
  auto openLine = [&](int record) {
    Line l;
    l.record = record;
    l.y = penY;
    l.height = lineHeight;
    l.align = align;
    l.ascent = maxAscent;
    lines.push_back(l);
    hideRestOfLine = false;
  };
  auto current = [&]() -> Line* { return lines.empty() ? nullptr : &lines.back(); };
  // Rebuilds the style from the counters and attaches a font run to the tag. Callers change the
  // face, height or counters first. The line's ascent is raised here because the baseline step
  // needs the largest ascent on the line.
  auto newFontRun = [&](TextToken& t) {
    font.weight = bold > 0 ? FW_BOLD : FW_NORMAL;
    font.italic = italic > 0;
    font.underline = underline > 0;
    font.strikeOut = strike > 0;
    auto run = std::make_unique<TextRun>();
    run->type = RunType::Font;
    run->font = font;
    run->ascent = fontAscent();
    maxAscent = std::max(maxAscent, run->ascent);
    if (Line* l = current()) l->ascent = std::max(l->ascent, run->ascent);
    t.run = std::move(run);
  };
  // Closes the current line at no less than lineHeight and opens the next one. Without moveDown
  // the new line lies at the same height, which is how a break inside clipped text adds no empty
  // space.
  auto lineBreak = [&](int record, bool moveDown, float left) {
    if (Line* l = current()) l->height = std::max(l->height, lineHeight);
    if (moveDown) penY += lineHeight;
    penX = left;
    openLine(record);
  };
  auto dots = [&]() { return static_cast<float>(gdi::MeasureText(font, u"...").cx); };
  // Takes the room needed by the active effect off a word's width. The order is the one used when
  // the effect is applied: shadow before glow before outline.
  auto effectReduction = [&](float* w) {
    if (shadow > 0) {
      *w -= shadowDistance;
    } else if (glow > 0) {
      *w -= glowSize / 2;
    } else if (outline > 0) {
      *w -= outlineSize / 2;
    }
  };

  // The size is read again on each turn because the body inserts tokens.
  for (size_t i = 0; i < text->tokens.size(); ++i) {
    // Inserting into the list may move its storage, so this reference, and the tag text taken from
    // it, must not be used after an insert. Each insert below is therefore the last step of its
    // turn.
    TextToken& t = text->tokens[i];
    // Drops the run of an earlier pass. The token's fontSize is kept on purpose of the fitting
    // steps, which continue from it.
    t.run.reset();
    if (t.kind == 2) {
      std::u16string lowered = platform::ToLowerAscii(t.text);
      const std::u16string& tag = t.text;
      auto is = [&](const char16_t* name, size_t n) { return IsTag(lowered, TagName{name, n}); };
      if (is(u"start", 5)) {
        auto run = std::make_unique<TextRun>();
        run->type = RunType::Line;
        run->x = penX;
        run->y = penY;
        t.run = std::move(run);
        openLine(static_cast<int>(i));
      } else if (is(u"end", 3)) {
        if (Line* l = current()) l->height = std::max(l->height, lineHeight);
        auto run = std::make_unique<TextRun>();
        run->type = RunType::Line;
        run->x = penX;
        run->y = penY;
        t.run = std::move(run);
        // The closing record: size 0 at the pen, so the last text line is followed by one.
        openLine(static_cast<int>(i));
        // With no height the closing record adds nothing to the text's total height. Its presence
        // matters to the alignment step, which leaves the last record out.
        lines.back().height = 0;
        lines.back().ascent = 0;
      } else if (is(u"def", 3)) {
        std::u16string v;
        if (Attribute(tag, u"quality", &v)) {
          quality = v == u"none" ? 0 : v == u"high" ? 2 : v == u"max" ? 3 : 1;
        }
        if (Attribute(tag, u"valign", &v)) {
          // The three alignments are separate bits, so all are cleared before one is set. An
          // unknown word means top.
          renderFlags &= ~(TEXTOUT_VTOP | TEXTOUT_VCENTER | TEXTOUT_VBOTTOM);
          renderFlags |= v == u"center" ? TEXTOUT_VCENTER : v == u"bottom" ? TEXTOUT_VBOTTOM : TEXTOUT_VTOP;
        }
        if (Attribute(tag, u"ellipsis", &v)) {
          renderFlags &= ~(TEXTOUT_TRIM_ELLIPSIS | TEXTOUT_TRIM_PATH);
          if (v == u"end") renderFlags |= TEXTOUT_TRIM_ELLIPSIS;
          if (v == u"center") renderFlags |= TEXTOUT_TRIM_PATH;
        }
        // Offsets are relative to the box. A missing attribute falls back to the pen's own offset,
        // which leaves the pen where it is.
        penX = AttrFloat(tag, u"left", penX - boxLeft) + boxLeft;
        penY = AttrFloat(tag, u"top", penY - boxTop) + boxTop;
        if (Attribute(tag, u"autohscroll", &v) && v == u"yes") {
          // Wrapping goes off so that the line can grow past the box; the alignment step then
          // shifts it left until its end is in view.
          autoHScroll = true;
          renderFlags &= ~TEXTOUT_WRAP;
        }
      } else if (is(u"align", 5)) {
        std::u16string v;
        if (Attribute(tag, u"align", &v)) {
          std::u16string lv = platform::ToLowerAscii(v);
          // Accepts a whole word from a list parted by spaces, commas or semicolons: "center,top"
          // contains center, while "centered" does not.
          auto word = [&](const char16_t* w) {
            size_t at = lv.find(w);
            if (at == std::u16string::npos) return false;
            size_t end = at + std::char_traits<char16_t>::length(w);
            bool startOk = at == 0 || std::u16string(u" ,;").find(lv[at - 1]) != std::u16string::npos;
            bool endOk = end == lv.size() || std::u16string(u" ,;").find(lv[end]) != std::u16string::npos;
            return startOk && endOk;
          };
          uint32_t a = word(u"center") ? RUN_CENTER : word(u"right") ? RUN_RIGHT : word(u"left") ? RUN_LEFT : align;
          align = a;
          // Alignment belongs to the line, so the tag also moves the words already placed on the
          // current one.
          if (Line* l = current()) l->align = a;
        }
      } else if (is(u"link", 4)) {
        std::u16string v;
        Attribute(tag, u"href", &v);
        // Attribute removes double quotes only, so a target in single quotes still has its opening
        // quote here.
        if (!v.empty() && (v.front() == u'"' || v.front() == u'\'')) v.erase(0, 1);
        if (!v.empty() && (v.back() == u'"' || v.back() == u'\'')) v.pop_back();
        link = static_cast<int32_t>(i);
        auto run = std::make_unique<TextRun>();
        run->type = RunType::Link;
        run->flags = RUN_LINK_START;
        run->linkIndex = link;
        // The target is kept on the link tag's own run; words inside the link hold only its token
        // index. A tag without href gives an empty target, which ClickLink accepts without
        // following anything.
        run->linkTarget = platform::WideToAnsi(v);
        run->x = penX;
        run->y = penY;
        t.run = std::move(run);
      } else if (is(u"/link", 5)) {
        link = -1;
        auto run = std::make_unique<TextRun>();
        run->type = RunType::Link;
        run->flags = RUN_LINK_END;
        t.run = std::move(run);
      } else if (is(u"lid", 3)) {
        // A bare tag indents by 25 pixels. The indent takes effect at the next paragraph or break,
        // and also counts in the overflow tests for words.
        indent = AttrFloat(tag, u"lid", 25);
      } else if (is(u"/lid", 4)) {
        indent = 0;
      } else if (is(u"bl", 2)) {
        bullets = true;
      } else if (is(u"/bl", 3)) {
        bullets = false;
        bulletIndent = 0;
      } else if (is(u"symbol", 6)) {
        std::u16string name;
        Attribute(tag, u"char", &name);
        gdi::TextStyle symbolFont = font;
        std::u16string symbolFace;
        symbolFont.face = Attribute(tag, u"font", &symbolFace) ? platform::WideToUtf8(symbolFace) : "Webdings";
        // The default size is the text size less a quarter in whole pixels: 20 gives 15, and 10
        // gives 8.
        symbolFont.height = AttrInt(tag, u"size", font.height - font.height / 4);
        int32_t margin = AttrInt(tag, u"margin", 0);
        auto run = std::make_unique<TextRun>();
        run->type = RunType::Symbol;
        run->glyph = SymbolGlyph(SymbolChar(name));
        run->font = symbolFont;
        float glyphW = static_cast<float>(gdi::MeasureText(font, std::u16string(1, run->glyph)).cx);
        run->x = penX;
        run->y = penY;
        run->width = glyphW + margin;
        run->height = lineHeight;
        run->color = color;
        run->linkIndex = link;
        // Remembers how much room the bullet takes, so lines continued by a break start under the
        // text and not under the bullet. With a margin of 4 and a glyph 10 wide, that is 14
        // pixels.
        if (bullets) bulletIndent = margin + glyphW;
        penX += run->width;
        if (Line* l = current()) {
          l->width += run->width;
          l->runs.push_back(static_cast<int>(i));
        }
        t.run = std::move(run);
      } else if (is(u"p", 1)) {
        newFontRun(t);
        lineBreak(static_cast<int>(i), true, boxLeft + indent);
        penX = boxLeft + indent;
        // A paragraph ends an open maxwidth span, so text hidden after its "..." shows again from
        // here.
        maxwidthOn = false;
        clipping = false;
        if (bullets) {
          TextToken bullet;
          bullet.kind = 2;
          bullet.text = u"symbol char=circle margin=4";
          text->tokens.insert(text->tokens.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(bullet));
        }
      } else if (is(u"maxwidth", 2) && lowered.compare(0, 2, u"ma") == 0) {
        maxwidth = AttrFloat(tag, u"maxwidth", 0);
        maxwidthOn = maxwidth > 0;
        // The limit is measured from this tag on, not from the start of the line.
        sinceMaxwidth = 0;
      } else if (is(u"/maxwidth", 2) && lowered.compare(0, 2, u"/m") == 0) {
        maxwidthOn = false;
        clipping = false;
        ellipsisPending = false;
        newFontRun(t);
      } else if (is(u"br", 2)) {
        // In clipped text the break does not move down, since the words around it are hidden.
        lineBreak(static_cast<int>(i), !clipping, boxLeft + indent + bulletIndent);
        auto run = std::make_unique<TextRun>();
        run->type = RunType::Line;
        run->x = penX;
        run->y = penY;
        t.run = std::move(run);
      } else if (is(u"height", 6)) {
        savedLineHeight = lineHeight;
        lineHeight = AttrFloat(tag, u"height", lineHeight);
      } else if (is(u"/height", 7)) {
        lineHeight = savedLineHeight;
        openLine(static_cast<int>(i));
      } else if (is(u"nobr", 4)) {
        nobr = true;
      } else if (is(u"/nobr", 5)) {
        nobr = false;
      } else if (is(u"image", 5)) {
        std::u16string url;
        if (Attribute(tag, u"url", &url)) {
          BitmapHandle image = SKINLoadImage(platform::WideToUtf8(url), 0, nullptr);
          BITMAP bm{};
          // An image that cannot be loaded or sized gets no run, so it takes no room and paints
          // nothing.
          if (image && image->handle != nullptr && GetObjectA(image->handle, sizeof bm, &bm) != 0) {
            auto run = std::make_unique<TextRun>();
            run->type = RunType::Image;
            run->image = image;
            run->x = penX;
            run->y = penY;
            run->width = static_cast<float>(bm.bmWidth);
            run->height = static_cast<float>(bm.bmHeight);
            run->linkIndex = link;
            run->flags = link >= 0 ? RUN_IN_LINK : 0;
            // An image is placed where the pen stands, without the overflow test that words go
            // through.
            penX += run->width;
            lineHeight = std::max(lineHeight, run->height);
            if (Line* l = current()) {
              l->width += run->width;
              l->height = std::max(l->height, run->height);
              l->runs.push_back(static_cast<int>(i));
            }
            t.run = std::move(run);
          }
        }
      } else if (is(u"font", 4)) {
        savedFace = font.face;
        savedSize = font.height;
        std::u16string v;
        if (Attribute(tag, u"face", &v)) font.face = platform::WideToUtf8(v);
        int32_t wanted = AttrInt(tag, u"size", font.height);
        std::u16string fit;
        if (Attribute(tag, u"fit", &fit) && platform::ToLowerAscii(fit) == u"yes") {
          int32_t minSize = AttrInt(tag, u"fitminsize", -1);
          int32_t maxSize = AttrInt(tag, u"fitmaxsize", -1);
          // A recorded size means an earlier pass found the text too wide. With size=20 and
          // fitminsize=8 the passes try 20, 19 and so on to 8. The next one would give 7, so it
          // stays at 8 with fitting left off, and the text is then wrapped or cut instead of
          // asking for another pass.
          if (t.fontSize > 0) {
            int32_t shrunk = t.fontSize - 1;
            if (minSize > 0 && shrunk < minSize) {
              wanted = minSize;
            } else if (minSize <= 0 && maxSize > 0) {
              wanted = std::min(maxSize, shrunk);
            } else if (shrunk < 1) {
              // No minimum: one pixel is the floor, and there fitting ends.
              wanted = 1;
            } else {
              wanted = shrunk;
              fitting = true;
            }
          } else {
            fitting = true;
          }
        }
        font.height = std::max(1, wanted);
        // Kept in the token as the starting point of the next pass; it is the only fitting state
        // that outlives a pass.
        t.fontSize = font.height;
        newFontRun(t);
      } else if (is(u"/font", 5)) {
        font.face = savedFace;
        font.height = savedSize;
        newFontRun(t);
      } else if (lowered == u"b" || lowered == u"/b" || lowered == u"i" || lowered == u"/i" || lowered == u"s" ||
                 lowered == u"/s" || lowered == u"u" || lowered == u"/u") {
        // These names are compared in full, because a prefix test for "s" would also take the
        // shadow tag.
        int delta = lowered[0] == u'/' ? -1 : 1;
        char16_t which = lowered.back();
        int& counter = which == u'b' ? bold : which == u'i' ? italic : which == u's' ? strike : underline;
        counter += delta;
        newFontRun(t);
      } else if (is(u"color", 5)) {
        std::u16string v;
        savedColor = color;
        if (Attribute(tag, u"color", &v)) color = ParseColorValueW(v);
        // Painting takes the text colour from these runs as it meets them, not from the words, so
        // both the opening and the closing tag must leave one.
        auto run = std::make_unique<TextRun>();
        run->type = RunType::Color;
        run->color = color;
        t.run = std::move(run);
      } else if (is(u"/color", 6)) {
        color = savedColor;
        auto run = std::make_unique<TextRun>();
        run->type = RunType::Color;
        run->color = color;
        t.run = std::move(run);
      } else if (is(u"shadow", 6)) {
        ++shadow;
        std::u16string v;
        shadowColor = Attribute(tag, u"color", &v) ? ParseColorValueW(v) : 0x60000000;
        // Only the count nests: an inner shadow replaces the outer one's settings, and closing it
        // does not bring them back. Glow and outline behave alike. The default distance is a tenth
        // of the font height.
        shadowDistance = AttrFloat(tag, u"distance", font.height / 10.0f);
        shadowAngle = AttrFloat(tag, u"angle", 315);
      } else if (is(u"/shadow", 7)) {
        shadow = std::max(0, shadow - 1);
      } else if (is(u"glow", 4)) {
        ++glow;
        std::u16string v;
        // Without a colour the glow is the text colour at a quarter of its alpha: 255 becomes 63.
        glowColor = Attribute(tag, u"color", &v) ? ParseColorValueW(v) : ((color & 0xFFFFFF) | (((color >> 24) / 4) << 24));
        glowFilled = Attribute(tag, u"fill", &v) && platform::ToLowerAscii(v) != u"none";
        if (glowFilled) glowFill = ParseColorValueW(v);
        glowSize = AttrFloat(tag, u"size", 0.4f * font.height);
      } else if (is(u"/glow", 5)) {
        glow = std::max(0, glow - 1);
      } else if (is(u"outline", 7)) {
        ++outline;
        std::u16string v;
        outlineColor = Attribute(tag, u"color", &v) ? ParseColorValueW(v) : color;
        outlineFilled = Attribute(tag, u"fill", &v) && platform::ToLowerAscii(v) != u"none";
        if (outlineFilled) outlineFill = ParseColorValueW(v);
        // The default grows with the font but is at least one pixel: a height of 40 gives 3, and a
        // height of 12 gives 1.
        outlineSize = AttrFloat(tag, u"size", static_cast<float>(std::max(1, font.height / 10 - 1)));
      } else if (is(u"/outline", 8)) {
        outline = std::max(0, outline - 1);
      } else {
        newFontRun(t);  // unknown tags make a font run, as the known style tags do
      }
      continue;
    }

    // A plain-text token.
    const bool isDots = t.text == u"...";
    const bool isSpace = t.text == u" ";
    SIZE measured = gdi::MeasureText(font, t.text);
    float w = static_cast<float>(measured.cx), h = static_cast<float>(measured.cy);
    auto run = std::make_unique<TextRun>();
    run->type = RunType::Text;
    run->font = font;
    run->quality = quality;
    run->color = color;
    run->linkIndex = link;
    run->flags = link >= 0 ? RUN_IN_LINK : 0;
    run->ascent = fontAscent();
    bool insertDotsAfter = false, insertBreakBefore = false;
    Line* line = current();
    float lineW = line != nullptr ? line->width : 0;
    // Hidden words get no width, so the pen stays put and painting skips them.
    if (clipping || hideRestOfLine) {
      w = 0;
      h = 0;
      run->flags |= RUN_HIDDEN;
    } else if (maxwidthOn && ellipsisPending && isDots) {
      // This is the "..." inserted behind the last visible word. It is placed at its full width,
      // and everything after it is hidden.
      clipping = true;
      hideRestOfLine = true;
    } else if (maxwidthOn && sinceMaxwidth > maxwidth && !ellipsisPending) {
      float D = dots();
      float E = lineW + indent + w;
      if (E + D > boxW) {
        // Leaves room for the dots and a third of their width to spare. In a box of 200 with 150
        // already used, a word of 60 and dots of 12, the word loses 210 + 12 - 200 + 4 = 26 and
        // keeps 34, so the line ends at 196.
        w -= E + D - boxW + D / 3;
      } else if (w + 4 * D / 3 > boxW) {
        w -= 4 * D / 3;
      }
      effectReduction(&w);
      w = std::max(0.0f, w);
      insertDotsAfter = true;
      ellipsisPending = true;
    } else {
      float E = lineW + indent + w;
      // Unbreakable text must keep room for the dots. A fitting font does not, as it shrinks
      // rather than cuts.
      float D = (nobr && !fitting) ? dots() : 0;
      if (E + D > boxW) {
        // Leaves before the alignment and the painting, so a size that is too large is not drawn.
        if (fitting) return -1;
        // Without the wrap flag the word keeps its width and runs past the box, where the clip set
        // in TextOutPaint cuts it.
        if (renderFlags & TEXTOUT_WRAP) {
          if (isDots) {
            hideRestOfLine = true;
          } else if (nobr) {
            float Dd = dots();
            w -= E + Dd - boxW + Dd / 3;
            effectReduction(&w);
            w = std::max(0.0f, w);
            insertDotsAfter = true;
          } else if (isSpace) {
            // A space that would overflow takes no width, so it does not start the next line.
            w = 0;
          } else if (lineW > 0) {
            // A word wider than the whole box stays where it is when the line is empty. Breaking
            // there would put it on another empty line and insert breaks without end.
            insertBreakBefore = true;
          }
        }
      }
    }
    if (insertBreakBefore) {
      TextToken br;
      br.kind = 2;
      br.text = u"br";
      text->tokens.insert(text->tokens.begin() + static_cast<ptrdiff_t>(i), std::move(br));
      // For the first token the unsigned index wraps round and the loop's increment brings it back
      // to 0.
      --i;  // the break is handled first, then this word again on the new line
      continue;
    }
    run->x = penX;
    run->y = penY;
    run->width = w;
    run->height = h;
    if (shadow > 0) {
      double a = shadowAngle * M_PI / 180.0;
      // Reduces the angle to a direction on each axis, with values under 0.001 taken as 0 because
      // cosine and sine are not exact at right angles. At 315 degrees the shadow goes a full
      // distance right and down; at 90 it goes straight up. The minus sign for the vertical is
      // there because y grows downward.
      auto sign = [](double v) { return std::fabs(v) * 1000 < 1 ? 0.0 : (v > 0 ? 1.0 : -1.0); };
      run->effect = 1;
      run->effectColor = shadowColor;
      run->effectAngle = shadowAngle;
      run->effectSize = shadowDistance;
      run->shadowDx = static_cast<float>(shadowDistance * sign(std::cos(a)));
      run->shadowDy = static_cast<float>(-shadowDistance * sign(std::sin(a)));
      run->width += run->shadowDx;
      run->height += run->shadowDy;
    } else if (glow > 0 || outline > 0) {
      run->effect = glow > 0 ? 2 : 3;
      run->effectColor = glow > 0 ? glowColor : outlineColor;
      run->fill = (glow > 0 ? glowFilled : outlineFilled) ? 1 : 0;
      run->fillColor = glow > 0 ? glowFill : outlineFill;
      run->effectSize = glow > 0 ? glowSize : outlineSize;
      // Makes room on the left for the effect: a size of 8 moves the word 4 pixels right and the
      // pen 4 pixels further on.
      run->x += run->effectSize / 2;
      run->width += run->effectSize / 2;
    }
    penX += run->width;
    if (maxwidthOn) sinceMaxwidth += run->width;
    lineHeight = std::max(lineHeight, run->height);
    // There is no line before the start tag; a word there gets a run but is not aligned.
    if (line != nullptr) {
      line->width += run->width;
      line->height = std::max(line->height, run->height);
      line->runs.push_back(static_cast<int>(i));
    }
    t.run = std::move(run);
    // The dots follow the word as a token of their own, so the next turn measures and places them
    // like any text.
    if (insertDotsAfter) {
      TextToken d;
      d.kind = 1;
      d.text = u"...";
      text->tokens.insert(text->tokens.begin() + static_cast<ptrdiff_t>(i) + 1, std::move(d));
    }
  }

  // Alignment, baselines, size.
  float textW = 0, textH = 0;
  for (size_t li = 0; li < lines.size(); ++li) {
    Line& l = lines[li];
    textW = std::max(textW, l.width);
    textH += l.height;
    float shift = 0;
    // The last record is the empty one made by the end tag. Markup without that tag would have its
    // last text line left unshifted.
    if (li + 1 < lines.size()) {
      // In a box of 200, a line of 150 moves 25 when centred and 50 when right-aligned. A line of
      // 260 stays at the left edge when centred, but moves 60 to the left when right-aligned.
      if (l.align & RUN_CENTER) shift = std::max(0.0f, std::floor((boxW - l.width) / 2));
      if (l.align & RUN_RIGHT) shift = std::floor(boxW - l.width);
      if (autoHScroll && l.width > boxW) shift = std::floor(boxW - l.width);
    }
    for (int r : l.runs) {
      TextRun* run = text->tokens[r].run.get();
      if (run == nullptr) continue;
      run->x += shift;
      run->flags |= l.align;
      // Lowers smaller fonts to the common baseline: on a line with ascent 20, a word with ascent
      // 12 moves down 8. With centred or bottom text the runs keep the top of their line.
      if (!(renderFlags & (TEXTOUT_VCENTER | TEXTOUT_VBOTTOM))) run->y += l.ascent - run->ascent;
    }
  }
  text->textWidth = textW;
  text->textHeight = textH;
  text->verticalOffset = 0;
  // The offset is kept apart from the runs and added by painting, hit testing and highlighting. It
  // is negative when the text is taller than the box.
  if (renderFlags & TEXTOUT_VCENTER) text->verticalOffset = std::floor((boxH - textH) / 2);
  if (renderFlags & TEXTOUT_VBOTTOM) text->verticalOffset = std::floor(boxH - textH);
  text->flags = renderFlags;
  if (!(renderFlags & TEXTOUT_MEASURE)) TextOutPaint(text, context);
  return 0;
}

// Paints from the stored runs without measuring again, so a cached object can be painted any
// number of times. A missing object or device context paints nothing.
void TextOutPaint(VYRTEXTOUT* text, const TextDrawContext& context) {
  if (text == nullptr || context.dc == nullptr) return;
  int saved = SaveDC(context.dc);
  IntersectClipRect(context.dc, static_cast<int>(text->boxLeft), static_cast<int>(text->boxTop),
                    static_cast<int>(std::ceil(text->boxLeft + text->boxWidth)),
                    static_cast<int>(std::ceil(text->boxTop + text->boxHeight)));
  // Colour is a running state: each Color run changes it for the words and symbols that follow, so
  // every paint must begin from the same value.
  text->color = 0xFF000000;
  for (TextToken& t : text->tokens) {
    TextRun* run = t.run.get();
    if (run == nullptr || (run->flags & RUN_HIDDEN)) continue;
    int x = static_cast<int>(std::lround(run->x));
    int y = static_cast<int>(std::lround(run->y + text->verticalOffset));
    switch (run->type) {
      case RunType::Color:
        text->color = run->color;
        break;
      case RunType::Text: {
        // Words cut down to nothing are not drawn, since drawing uses the full text and not the
        // run's width.
        if (run->width <= 0) break;
        uint32_t c = Fade(text->color, context);
        if (run->effect == 1) {
          // The shadow goes first so that the word lies over it.
          gdi::DrawTextAt(context.dc, run->font, t.text, static_cast<int>(std::lround(run->x + run->shadowDx)),
                          static_cast<int>(std::lround(run->y + text->verticalOffset + run->shadowDy)),
                          Fade(run->effectColor, context));
          gdi::DrawTextAt(context.dc, run->font, t.text, x, y, c);
        } else if (run->effect == 2 || run->effect == 3) {
          // Glow and outline: the word in the effect colour around, then the fill (if any).
          int s = std::max(1, static_cast<int>(run->effectSize / 2));
          // Draws up to eight copies around the word, at -s, 0 and s on each axis. The step must
          // be at least 1, or these loops would not advance.
          for (int dx = -s; dx <= s; dx += s)
            for (int dy = -s; dy <= s; dy += s)
              if (dx != 0 || dy != 0) gdi::DrawTextAt(context.dc, run->font, t.text, x + dx, y + dy, Fade(run->effectColor, context));
          // The fill takes the place of the text colour. Without one the word itself is not drawn,
          // only the copies around it.
          if (run->fill) gdi::DrawTextAt(context.dc, run->font, t.text, x, y, Fade(run->fillColor, context));
        } else {
          gdi::DrawTextAt(context.dc, run->font, t.text, x, y, c);
        }
        // A highlighted link gets a line one pixel high just below the baseline.
        if (run->state != 0) {
          RECT line{x, y + static_cast<int>(run->ascent) + 1, static_cast<int>(std::lround(run->x + run->width)),
                    y + static_cast<int>(run->ascent) + 2};
          gdi::FillRectColor(context.dc, line, c);
        }
        break;
      }
      case RunType::Symbol:
        gdi::DrawTextAt(context.dc, run->font, std::u16string(1, run->glyph), x, y, Fade(text->color, context));
        break;
      case RunType::Image: {
        ImageDrawRequest r;
        r.context = context;
        r.bitmap = run->image;
        r.dc = context.dc;
        SKINDrawImage(RECT{x, y, x + static_cast<int>(run->width), y + static_cast<int>(run->height)},
                      static_cast<int32_t>(run->height), r);
        break;
      }
      default:
        break;
    }
  }
  RestoreDC(context.dc, saved);
}

// Gives the index of the first word or image under the point, or -1. The point is in the
// coordinates of the box used for layout. The edges are generous by a pixel: a run at x 10 with
// width 20 is hit from 10 to 31.
int VYRTEXTOUT::HitTest(POINT p) const {
  for (size_t i = 0; i < tokens.size(); ++i) {
    const TextRun* run = tokens[i].run.get();
    if (run == nullptr) continue;
    if (tokens[i].kind == 2 && run->type != RunType::Image) continue;
    if (static_cast<int>(run->x) <= p.x && p.x <= static_cast<int>(run->x + run->width) + 1 &&
        static_cast<int>(run->y + verticalOffset) <= p.y &&
        p.y <= static_cast<int>(run->y + verticalOffset + run->height) + 1) {
      return static_cast<int>(i);
    }
  }
  return -1;
}

// Returns 1 when the token belongs to a link, even if nothing was followed, and 0 otherwise. The
// index may come from an older layout, so both it and the link index are checked against the
// present tokens.
int VYRTEXTOUT::ClickLink(int token, HWND window) {
  if (token < 0 || static_cast<size_t>(token) >= tokens.size() || !tokens[token].run) return 0;
  int32_t link = tokens[token].run->linkIndex;
  if (link < 0 || static_cast<size_t>(link) >= tokens.size() || !tokens[link].run) return 0;
  const std::string& target = tokens[link].run->linkTarget;
  if (target.empty()) return 1;
  // The handlers are copied under the lock and called after it is released. A handler that
  // installs new handlers would otherwise wait for a lock its own thread holds.
  MarkupLinkHandlers handlers;
  std::function<HWND(HWND)> boxOwner;
  {
    std::lock_guard<std::mutex> lock(HandlersLock());
    handlers = Handlers();
    boxOwner = MessageBoxOwner();
  }
  if (StartsWithNoCase(target, "javascript:") || StartsWithNoCase(target, "js:")) {
    // The script is everything after the first colon: "js:go()" runs "go()".
    std::string script = target.substr(target.find(':') + 1);
    // A message box has no page of its own: its links run in the page of the box's owner.
    HWND runner = window;
    if (window != nullptr && boxOwner && GetPropA(window, kMessageBoxData) != nullptr) {
      if (HWND owner = boxOwner(window)) runner = owner;
    }
    if (handlers.runScript) handlers.runScript(runner, script);
  } else if (StartsWithNoCase(target, "mailto:") || StartsWithNoCase(target, "http:") ||
             StartsWithNoCase(target, "https:") || StartsWithNoCase(target, "www.")) {
    if (handlers.openExternal) handlers.openExternal(target);
  }
  // Any other scheme (file:, ftp:, a program path) is never followed.
  return 1;
}

// Undoes HighlightTextOutLink; the underlines are gone at the next paint.
void VYRTEXTOUT::ResetRunStates() {
  for (TextToken& t : tokens) {
    if (t.run) t.run->state = 0;
  }
}

// Marks the words and images from the link tag up to the first run outside a link, and returns the
// rectangle around them in hot for repainting. yOffset moves that rectangle only, not the runs.
int HighlightTextOutLink(int32_t link, VYRTEXTOUT* text, int32_t yOffset, RECT* hot) {
  if (hot != nullptr) *hot = RECT{0, 0, 0, 0};
  // The index comes from a hit test that may be older than the last layout: outside the
  // tokens there is nothing to mark.
  if (text == nullptr || link < 0 || static_cast<size_t>(link) >= text->tokens.size()) return 1;
  bool any = false;
  RECT area{0, 0, 0, 0};
  for (size_t i = static_cast<size_t>(link); i < text->tokens.size(); ++i) {
    TextToken& t = text->tokens[i];
    TextRun* run = t.run.get();
    if (run == nullptr) continue;
    if (run->linkIndex == -1) break;
    if (t.kind == 2 && run->type != RunType::Image) continue;
    run->state = 1;
    const float top = run->y + text->verticalOffset + static_cast<float>(yOffset);
    RECT r{static_cast<LONG>(run->x), static_cast<LONG>(top), static_cast<LONG>(run->x + run->width) + 1,
           static_cast<LONG>(top + run->height) + 1};
    // The first rectangle replaces the empty one. Joining it with zeros would stretch the area to
    // the origin.
    if (!any) {
      area = r;
      any = true;
    } else {
      area.left = std::min(area.left, r.left);
      area.top = std::min(area.top, r.top);
      area.right = std::max(area.right, r.right);
      area.bottom = std::max(area.bottom, r.bottom);
    }
  }
  if (hot != nullptr) *hot = area;
  return 1;
}

// Wraps plain parameters into markup, lays it out and paints it, or repaints the cached layout.
// Returns 1 when there was something to draw, 0 for a null rectangle or for empty text without a
// matching cached layout.
int DrawTextWithFont(std::unique_ptr<VYRTEXTOUT>* cache, const TextDrawContext& context, const std::u16string& text,
                     RECT* rect, const std::string& face, int32_t size, uint32_t color, uint32_t flags) {
  if (rect == nullptr) return 0;
  const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
  if (cache != nullptr && *cache) {
    VYRTEXTOUT* cached = cache->get();
    // The box alone decides whether the cache is used. A caller that changes the text, font,
    // colour or flags must clear the cache first, or the old layout is painted.
    if (cached->left == rect->left && cached->top == rect->top && cached->width == w && cached->height == h) {
      TextOutPaint(cached, context);
      return 1;
    }
    cache->reset();
  }
  if (text.empty()) {
    if (flags & TEXTOUT_MEASURE) *rect = RECT{0, 0, 0, 0};
    return 0;
  }
  char16_t open = (flags & TEXTOUT_ANGLE_DELIMITERS) ? u'<' : u'[';
  char16_t close = (flags & TEXTOUT_ANGLE_DELIMITERS) ? u'>' : u']';
  const char* alignWord = (flags & TEXTOUT_CENTER) ? "center" : (flags & TEXTOUT_RIGHT) ? "right" : "left";
  // An alpha of 0 is read as a colour given without alpha, so this function cannot be asked for
  // fully transparent text.
  if ((color >> 24) == 0) color |= 0xFF000000;  // 0xRRGGBB is opaque
  char head[512];
  // For Arial 12, left and black, this gives [start][font face="Arial"
  // size=12][align=left][color=#FF000000]. The start tag must come first because it opens the line
  // that the rest goes on.
  std::snprintf(head, sizeof head, "%cstart%c%cfont face=\"%s\" size=%d%c%calign=%s%c%ccolor=#%08X%c", open, close,
                open, face.c_str(), size, close, open, alignWord, close, open, color, close);
  std::u16string markup = platform::Utf8ToWide(head);
  auto tag = [&](const char* name) {
    markup += open;
    markup += platform::Utf8ToWide(name);
    markup += close;
  };
  if (flags & TEXTOUT_BOLD) tag("b");
  if (flags & TEXTOUT_ITALIC) tag("i");
  if (flags & TEXTOUT_UNDERLINE) tag("u");
  if (flags & TEXTOUT_STRIKEOUT) tag("s");
  // Macros are expanded before the text is split into tokens, and tags in the text or in an
  // expansion are obeyed. Text to be shown literally has to go through EscapeMarkup first.
  markup += platform::Utf8ToWide(ExpandMacros(platform::WideToUtf8(text), 2));
  if (flags & TEXTOUT_BOLD) tag("/b");
  if (flags & TEXTOUT_ITALIC) tag("/i");
  if (flags & TEXTOUT_UNDERLINE) tag("/u");
  if (flags & TEXTOUT_STRIKEOUT) tag("/s");
  tag("/font");
  tag("end");

  auto object = std::make_unique<VYRTEXTOUT>();
  object->left = rect->left;
  object->top = rect->top;
  object->width = w;
  object->height = h;
  object->tokens = TextOutTokenize(markup, open, close);
  object->flags = flags;
  // Every pass shrinks a fitting font by a pixel; a size of 1 ends fitting, so this ends.
  for (int pass = 0; pass < 4096; ++pass) {
    // The same object is used in every pass, as its tokens carry the size reached so far. Painting
    // happens inside the pass that succeeds.
    if (TextOutRenderMarkup(*rect, object.get(), face, size, flags, context) != -1) break;
  }
  // Measuring replaces the rectangle by the text's size at the origin, rounded up so that a
  // fraction of a pixel is not lost.
  if (flags & TEXTOUT_MEASURE) {
    *rect = RECT{0, 0, static_cast<LONG>(std::ceil(object->textWidth)), static_cast<LONG>(std::ceil(object->textHeight))};
  }
  // The cache takes ownership; without one the layout is destroyed on return.
  if (cache != nullptr) *cache = std::move(object);
  return 1;
}

namespace {
std::atomic<void (*)(HWND, const RECT&)> g_managerHook{nullptr};
constexpr const char* kWindowTextOut = "WINDOW::VYRTEXTOUT";
}  // namespace

// A null pointer turns the hook off.
void SetTextOutManagerHook(void (*create)(HWND window, const RECT& rect)) { g_managerHook.store(create); }

int WindowTextToMarkup(HWND window, HDC dc, const RECT& rect, const std::string& face, int32_t size, uint32_t color) {
  if (window == nullptr || !IsWindow(window)) return 0;
  int length = GetWindowTextLengthA(window);
  // The spare room holds the terminator and some growth of the text between the two calls; the
  // string is then cut to the count actually read.
  std::string text(static_cast<size_t>(std::max(0, length)) + 512, '\0');
  int got = GetWindowTextA(window, text.data(), static_cast<int>(text.size()));
  text.resize(static_cast<size_t>(std::max(0, got)));
  auto* held = static_cast<VYRTEXTOUT*>(GetPropA(window, kWindowTextOut));
  bool had = held != nullptr;
  // The window property holds a bare pointer that this window owns. The unique_ptr takes it over
  // for the call, because DrawTextWithFont may delete or replace the object.
  std::unique_ptr<VYRTEXTOUT> cache(held);
  TextDrawContext ctx;
  ctx.dc = dc;
  RECT r = rect;
  int result = DrawTextWithFont(&cache, ctx, platform::AnsiToWide(text), &r, face, size, color, TEXTOUT_WRAP);
  VYRTEXTOUT* now = cache.release();
  if (now != nullptr) {
    SetPropA(window, kWindowTextOut, now);
  } else {
    // Without an object the property must go, as it could still hold the address of one already
    // deleted.
    RemovePropA(window, kWindowTextOut);
  }
  // The hook runs when the window gets a layout object it did not have before, not on each
  // repaint.
  if (!had && now != nullptr) {
    if (auto hook = g_managerHook.load()) hook(window, rect);
  }
  return result;
}

// Must run before the window goes away, since the system does not free what a property points to.
// A second call finds no property and deletes null, which does nothing.
void ReleaseWindowTextOut(HWND window) {
  delete static_cast<VYRTEXTOUT*>(RemovePropA(window, kWindowTextOut));
}
