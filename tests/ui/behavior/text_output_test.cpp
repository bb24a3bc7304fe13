// The text-output record of "VYRText" behaviors: format flags by style values, defaults, the
// record read from a real page's element only after its styles changed, and released when the
// behavior leaves its element.
#include <gtest/gtest.h>

#include "platform/html/document/dom.h"
#include "ui/behavior/element_behavior.h"
#include "ui/behavior/text_output.h"

namespace vyr::ui {
namespace {

TEST(TextOutput, FormatFlagsByStyleValues) {
  struct Case { TextStyleValues values; uint32_t flags; };
  auto with = [](auto set) { TextStyleValues v; set(v); return v; };
  const Case cases[] = {
      {TextStyleValues{}, kTextWrap | kTextLeft},
      {with([](TextStyleValues& v) { v.whiteSpace = "No-Wrap"; }), kTextLeft},
      {with([](TextStyleValues& v) { v.fontWeight = "BOLD"; }), kTextWrap | kTextLeft | kTextBold},
      {with([](TextStyleValues& v) { v.fontWeight = "700"; }), kTextWrap | kTextLeft | kTextBold},
      {with([](TextStyleValues& v) { v.fontWeight = "699"; }), kTextWrap | kTextLeft},
      {with([](TextStyleValues& v) { v.fontStyle = "italic"; v.textDecoration = "underline"; }),
       kTextWrap | kTextLeft | kTextItalic | kTextUnderline},
      {with([](TextStyleValues& v) { v.textDecoration = "line-through"; v.textOverflow = "ellipsiscenter"; }),
       kTextWrap | kTextLeft | kTextStrikeOut | kTextEllipsisCentre},
      {with([](TextStyleValues& v) { v.textOverflow = "ellipsis"; v.textAlign = "center"; }),
       kTextWrap | kTextEllipsisEnd | kTextCentre},
      {with([](TextStyleValues& v) { v.textAlign = "right"; v.verticalAlign = "middle"; }), kTextWrap | kTextRight | kTextMiddle},
      // "baseline" and "top" give the same flags.
      {with([](TextStyleValues& v) { v.verticalAlign = "baseline"; }), kTextWrap | kTextLeft | kTextTop},
      {with([](TextStyleValues& v) { v.verticalAlign = "top"; }), kTextWrap | kTextLeft | kTextTop},
      {with([](TextStyleValues& v) { v.verticalAlign = "bottom"; v.textAlign = "justify"; }), kTextWrap | kTextLeft | kTextBottom},
  };
  for (const Case& c : cases) EXPECT_EQ(TextFormatFlags(c.values), c.flags) << std::hex << c.flags;
}

TEST(TextOutput, DefaultsForMissingValues) {
  BehaviorTextOut r;
  EXPECT_FALSE(r.loaded);
  ApplyTextStyles(TextStyleValues{}, &r);
  EXPECT_EQ(r.prefix, "");
  EXPECT_EQ(r.fontFace, "Segoe UI");
  EXPECT_EQ(r.fontSize, 12);
  EXPECT_EQ(r.color, -1);
  EXPECT_EQ(r.paddingLeft, 0);
  TextStyleValues v;
  v.color = "#80FF0000";
  v.paddingTop = "'7px'";
  v.paddingLeft = "3px";
  v.fontSize = "14px";
  ApplyTextStyles(v, &r);
  EXPECT_EQ(static_cast<uint32_t>(r.color), 0x80FF0000u);
  EXPECT_EQ(r.paddingLeft, 3);
  EXPECT_EQ(r.fontSize, 14);
}

TEST(TextOutput, ReadFromThePageWhenTheStylesChanged) {
  auto* factory = new BehaviorFactory(kWindowFlagAllowsVyr, nullptr);
  auto doc = platform::html::Document::Parse(
      "<body><span id='t' textPrefix='[' textSufix=']' style='font-family:Mono;font-size:15px;color:#00FF00;"
      "text-align:center;padding-left:4px;behavior:url(#default#VYRText)'>hi</span>"
      "<div id='b' style='behavior:url(#default#VYRButton)'></div></body>",
      "vyr:/app/index.html");
  doc->SetBehaviorFactory(factory);
  doc->AttachBehaviors();
  doc->RunScripts();
  doc->DocumentReady();
  // The span's behavior was made before the button's.
  ElementBehavior* text = nullptr;
  for (uint32_t id = factory->LastCreated()->Id(); id > 0 && text == nullptr; --id) {
    ElementBehavior* b = ElementBehavior::FromId(id);
    if (b != nullptr && b->Type().typeCode == 60005) text = b;
  }
  ASSERT_NE(text, nullptr);
  EXPECT_EQ(factory->LastCreated()->TextOut(), nullptr);  // a button has no text record
  BehaviorTextOut* r = text->TextOut();
  ASSERT_NE(r, nullptr);
  EXPECT_EQ(r->prefix, "[");
  EXPECT_EQ(r->suffix, "]");
  EXPECT_EQ(r->fontFace, "Mono");
  EXPECT_EQ(r->fontSize, 15);
  EXPECT_EQ(static_cast<uint32_t>(r->color), 0xFF00FF00u);
  EXPECT_EQ(r->paddingLeft, 4);
  EXPECT_EQ(r->format, kTextWrap | kTextCentre);
  // Changed behind the behavior's back (no property change reported): the record stays.
  doc->GetElementById("t")->SetAttribute("textPrefix", "<");
  EXPECT_EQ(text->TextOut()->prefix, "[");
  // Changed by script: read again at the next use.
  VARIANT v;
  VariantInit(&v);
  doc->Engine()->ExecScript(u"document.getElementById('t').setAttribute('textSufix', '>')", u"", &v);
  VariantClear(&v);
  EXPECT_EQ(text->TextOut()->prefix, "<");
  EXPECT_EQ(text->TextOut()->suffix, ">");
  // The element goes: the record goes with its behavior's detach.
  text->AddRef();
  doc->Engine()->ExecScript(u"document.body.innerHTML = ''", u"", &v);
  VariantClear(&v);
  EXPECT_EQ(text->TextOut(), nullptr);
  text->Release();
  doc.reset();
  factory->Release();
}

}  // namespace
}  // namespace vyr::ui
