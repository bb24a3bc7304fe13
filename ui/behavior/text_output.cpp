// The "VYRText" text-output record: style values to record fields and format flags.
#include "ui/behavior/text_output.h"

#include <cstdlib>

#include "platform/html/document/dom.h"
#include "platform/text.h"
#include "ui/behavior/element_behavior.h"
#include "ui/values/values.h"

namespace vyr::ui {

namespace {

// Reads a number with an optional sign and ignores what follows, so "12px" gives 12 and "-3" gives
// -3. Empty text and words such as "auto" give the fallback.
int32_t LeadingInt(const std::string& text, int32_t fallback) {
  if (text.empty()) return fallback;
  char* end = nullptr;
  const long v = std::strtol(text.c_str(), &end, 10);
  return end == text.c_str() ? fallback : static_cast<int32_t>(v);
}

}  // namespace

uint32_t TextFormatFlags(const TextStyleValues& v) {
  auto is = [](const std::string& text, const char* word) { return platform::EqualsNoCase(text, word); };
  uint32_t flags = 0;
  if (is(v.fontWeight, "bold")) {
    flags |= kTextBold;
  } else if (!v.fontWeight.empty()) {
    char* end = nullptr;
    const long weight = std::strtol(v.fontWeight.c_str(), &end, 10);
    // Numeric weights are bold from 700 up. A word other than "bold" has no leading number and
    // sets nothing.
    if (end != v.fontWeight.c_str() && weight > 699) flags |= kTextBold;
  }
  if (!is(v.whiteSpace, "no-wrap")) flags |= kTextWrap;
  if (is(v.fontStyle, "italic")) flags |= kTextItalic;
  // The whole value is compared, so a list such as "underline line-through" matches neither word
  // and sets no flag.
  if (is(v.textDecoration, "underline")) {
    flags |= kTextUnderline;
  } else if (is(v.textDecoration, "line-through")) {
    flags |= kTextStrikeOut;
  }
  if (is(v.textOverflow, "ellipsis")) {
    flags |= kTextEllipsisEnd;
  } else if (is(v.textOverflow, "ellipsiscenter")) {
    flags |= kTextEllipsisCentre;
  }
  // Any other value, the empty one included, sets none of the three vertical flags. Horizontal
  // alignment below differs: one of its flags is always set, left being the default.
  if (is(v.verticalAlign, "baseline") || is(v.verticalAlign, "top")) {
    flags |= kTextTop;
  } else if (is(v.verticalAlign, "middle")) {
    flags |= kTextMiddle;
  } else if (is(v.verticalAlign, "bottom")) {
    flags |= kTextBottom;
  }
  if (is(v.textAlign, "right")) {
    flags |= kTextRight;
  } else if (is(v.textAlign, "center")) {
    flags |= kTextCentre;
  } else {
    flags |= kTextLeft;
  }
  return flags;
}

void ApplyTextStyles(const TextStyleValues& v, BehaviorTextOut* r) {
  r->prefix = v.prefix;
  r->suffix = v.suffix;
  r->fontFace = v.fontFamily.empty() ? std::string(GetSystemFontFace()) : v.fontFamily;
  r->fontSize = LeadingInt(v.fontSize, GetSystemFontSize());
  // -1 marks a missing colour, and DrawBehaviorText passes it on as 0xFFFFFFFF. A colour that
  // parses to that same value cannot be told apart from it.
  r->color = v.color.empty() ? -1 : static_cast<int32_t>(ParseColorValue(v.color));
  r->paddingLeft = LeadingInt(v.paddingLeft, 0);
  r->paddingTop = LeadingInt(v.paddingTop, 0);
  r->paddingRight = LeadingInt(v.paddingRight, 0);
  r->paddingBottom = LeadingInt(v.paddingBottom, 0);
  r->format = TextFormatFlags(v);
  r->loaded = true;
}

void DrawBehaviorText(BehaviorTextOut* r, HDC dc, const std::u16string& text, int width, int height) {
  // The test is on the text itself, so an empty text draws nothing even when a prefix or suffix is
  // set.
  if (r == nullptr || dc == nullptr || text.empty()) return;
  const std::u16string whole = platform::html::Utf8ToUtf16(r->prefix) + text + platform::html::Utf8ToUtf16(r->suffix);
  // Another text must be laid out afresh even in the same rectangle.
  if (r->layout && whole != r->layoutText) ResetBehaviorText(r);
  r->layoutText = whole;
  RECT rect{r->paddingLeft, r->paddingTop, width, height};
  TextDrawContext context;
  context.dc = dc;
  // The layout is handed over by address and stays in the record between calls.
  // TextOutUpdateLinkHover works on it, so hover tracking does nothing until a text has been
  // drawn.
  DrawTextWithFont(&r->layout, context, whole, &rect, r->fontFace, r->fontSize, static_cast<uint32_t>(r->color),
                   r->format);
}

bool TextOutUpdateLinkHover(BehaviorTextOut* r, int x, int y) {
  if (r == nullptr || !r->layout) return false;
  // A copy is needed because the tracking call updates the manager in place. The result is true
  // only if the hot rectangle differs afterwards, so a move that leaves it unchanged reports
  // false.
  const RECT before = r->manager.hot;
  TrackTextOutHover(r->layout.get(), y, &r->manager, x, 0);
  const RECT& after = r->manager.hot;
  return before.left != after.left || before.top != after.top || before.right != after.right ||
         before.bottom != after.bottom;
}

void ResetBehaviorText(BehaviorTextOut* r) {
  if (r == nullptr) return;
  r->layout.reset();
  r->layoutText.clear();
  // The hot rectangle was found in the layout just released, so it is cleared along with it;
  // otherwise the next hover test would compare against a place in the old text.
  r->manager.hot = RECT{0, 0, 0, 0};
}

int LoadTextStyles(BehaviorTextOut* record, bool* stylesChanged) {
  // Without an owner the changed flag stays set, so a later call that has one still loads the
  // styles. The flag pointer itself must not be null once there is an owner.
  if (record == nullptr || record->owner == nullptr || !*stylesChanged) return 1;
  ElementBehavior& b = *record->owner;
  // Whether a value came from an attribute or from the style makes no difference here. A property
  // that yields no text stays empty, and ApplyTextStyles replaces that with its default, such as
  // the system font or a padding of 0.
  auto text = [&](const char16_t* name) {
    std::string value;
    bool fromAttribute = false;
    b.TextProperty(name, &value, &fromAttribute);
    return value;
  };
  TextStyleValues v;
  v.prefix = text(u"textPrefix");
  v.suffix = text(u"textSufix");
  v.fontFamily = text(u"fontFamily");
  v.fontSize = text(u"fontSize");
  v.color = text(u"color");
  v.paddingLeft = text(u"paddingLeft");
  v.paddingTop = text(u"paddingTop");
  v.paddingRight = text(u"paddingRight");
  v.paddingBottom = text(u"paddingBottom");
  v.fontWeight = text(u"fontWeight");
  v.whiteSpace = text(u"whiteSpace");
  v.fontStyle = text(u"fontStyle");
  v.textDecoration = text(u"textDecoration");
  v.textOverflow = text(u"textOverflow");
  v.verticalAlign = text(u"verticalAlign");
  v.textAlign = text(u"textAlign");
  ApplyTextStyles(v, record);
  *stylesChanged = false;
  return 1;
}

}  // namespace vyr::ui
