// Colours as CSS writes them, read to the values Python's colorsys and the CSS colour tables
// give; declarations the layout engine would misread adapted or left out as a browser leaves
// an invalid one out, while everything else in a sheet stands as written.
#include "platform/html/layout/css_values.h"

#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <map>
#include <string>
#include <vector>

namespace {

using platform::html::layout::AdaptStyleText;
using platform::html::layout::CustomDeclarations;
using platform::html::layout::ResolveVars;
using platform::html::layout::BoxShadow;
using platform::html::layout::CalcLength;
using platform::html::layout::CssColor;
using platform::html::layout::EvaluateCalc;
using platform::html::layout::ParseBoxShadows;
using platform::html::layout::ParseCalc;
using platform::html::layout::ParseCssColor;

struct ColorCase {
  const char* text;
  int r, g, b, a;  // r < 0: not a colour
};

TEST(CssValues, ColoursAreReadInEveryFormCssWritesThem) {
  const ColorCase cases[] = {
      {"#abc", 0xaa, 0xbb, 0xcc, 255},
      {"#AbCdEf", 0xab, 0xcd, 0xef, 255},
      {"#11223380", 0x11, 0x22, 0x33, 0x80},
      {"#f008", 255, 0, 0, 0x88},
      {"rgb(1, 2, 3)", 1, 2, 3, 255},
      {"rgba(10,20,30,0.5)", 10, 20, 30, 128},
      {"rgb(100% 50% 0% / 25%)", 255, 128, 0, 64},
      {"RGB(300, -5, 7)", 255, 0, 7, 255},
      // hsl() as colorsys.hls_to_rgb converts it, rounded.
      {"hsl(200, 60%, 40%)", 41, 122, 163, 255},
      {"hsl(120, 100%, 25%)", 0, 128, 0, 255},
      {"hsl(300 76% 72%)", 238, 129, 238, 255},
      {"hsla(30, 100%, 50%, 0.2)", 255, 128, 0, 51},
      {"hsl(-330deg, 100%, 50%)", 255, 128, 0, 255},
      {"hsl(0.5turn, 100%, 50%)", 0, 255, 255, 255},
      {"hsl(45, 20%, 90%)", 235, 232, 224, 255},
      {"  red ", 255, 0, 0, 255},
      {"CornflowerBlue", 100, 149, 237, 255},
      {"black", 0, 0, 0, 255},
      {"transparent", 0, 0, 0, 0},
      {"ButtonFace", 240, 240, 240, 255},
      {"bogus", -1, 0, 0, 0},
      {"currentColor", -1, 0, 0, 0},
      {"#12345", -1, 0, 0, 0},
      {"#ggg", -1, 0, 0, 0},
      {"rgb(1, 2)", -1, 0, 0, 0},
      {"hsl(10, 20, x)", -1, 0, 0, 0},
      {"linear-gradient(red, blue)", -1, 0, 0, 0},
      {"", -1, 0, 0, 0},
  };
  for (const ColorCase& c : cases) {
    CssColor got;
    const bool parsed = ParseCssColor(c.text, &got);
    EXPECT_EQ(parsed, c.r >= 0) << c.text;
    if (!parsed || c.r < 0) continue;
    EXPECT_EQ(got.r, c.r) << c.text;
    EXPECT_EQ(got.g, c.g) << c.text;
    EXPECT_EQ(got.b, c.b) << c.text;
    EXPECT_NEAR(got.a, c.a, 1) << c.text;
  }
}

struct StyleCase {
  const char* css;
  const char* adapted;
};

TEST(CssValues, DeclarationsTheEngineWouldMisreadAreAdaptedOrLeftOut) {
  const StyleCase cases[] = {
      // What the engine reads well stands as written, comments, selectors and strings included.
      {"a:hover, p > b { color: red; font: 12px 'A;B' } /* x:y; */ @media screen { i { margin:0 } }",
       "a:hover, p > b { color: red; font: 12px 'A;B' } /* x:y; */ @media screen { i { margin:0 } }"},
      {"content: \"{color: bogus}\"", "content: \"{color: bogus}\""},
      // Colours the engine lacks become rgb(); a colour that is none leaves its declaration out.
      {"p { color: hsl(120, 100%, 25%); background-color: bogus; border-top-color: #f008 }",
       "p {color:rgb(0,128,0);;border-top-color:rgba(255,0,0,0.533)}"},
      {"color: ButtonText !important; color: currentColor", "color:rgb(0,0,0) !important;color:inherit"},
      {"color: inherit", "color: inherit"},
      {"border-color: red bogus", ""},
      {"border-color: red hsl(0, 0%, 100%)", "border-color:red rgb(255,255,255)"},
      {"border: 1px solid hsl(0,100%,50%)", "border:1px solid rgb(255,0,0)"},
      // A border whose colour is the text's (named so, or not named in a shorthand) is marked
      // for the painter: the engine would keep a colour set before.
      {"border: 2px dashed currentColor", "border:2px dashed;border-color:currentcolor"},
      {"b { border-color: red; border-top: 4px dashed }", "b { border-color: red;border-top:4px dashed;border-top-color:currentcolor}"},
      {"border-left: 1px solid !important", "border-left:1px solid !important;border-left-color:currentcolor !important"},
      {"border-color: currentColor red; border-left-color: CurrentColor",
       "border-color:currentcolor red;border-left-color:currentcolor"},
      // A keyword for a whole shorthand is written to each of its parts, which the engine reads.
      {"border-left: inherit; border-top: 1px solid red",
       "border-left-width:inherit;border-left-style:inherit;border-left-color:inherit; border-top: 1px solid red"},
      // An outline's parts are written beside it, each with its first value where none is given.
      {"outline: 2px dotted", "outline:2px dotted;outline-width:2px;outline-style:dotted;outline-color:currentcolor"},
      {"outline: inherit", "outline-width:inherit;outline-style:inherit;outline-color:inherit"},
      {"list-style: unset !important",
       "list-style-type:inherit !important;list-style-position:inherit !important;list-style-image:inherit !important"},
      {"background-color: currentColor", ""},
      {"border: 1px solid nonsense", ""},
      // The engine's font shorthand knows weights up to 700: a heavier one is set on its own.
      {"p { font: italic 800 12px/1.5 Arial, sans-serif }", "p {font:italic 12px/1.5 Arial, sans-serif;font-weight:800}"},
      {"font: 900 12px Arial !important", "font:12px Arial !important;font-weight:900 !important"},
      {"font: 12px Arial", "font: 12px Arial"},
      // Gradients become the picture addresses the page paints; one layer of several.
      {"background: linear-gradient(red, blue)",
       "background:url(\"vyr-gradient:6c696e6561722d6772616469656e74287265642c20626c756529\")"},
      {"background-image: url(a.png), linear-gradient(red, blue)", "background-image:url(a.png)"},
      {"background: url(a.png) no-repeat, #fff", "background:#fff"},
      {"background: url(a.png) no-repeat left top #fff", "background: url(a.png) no-repeat left top #fff"},
      {"background: -webkit-gradient(linear, left top, left bottom, from(#fff), to(#000))", ""},
      {"background: bogus", ""},
      // The place- shorthands: across, then along; one value for both.
      {"place-items: center", "align-items:center;justify-items:center"},
      {"place-content: end space-between !important",
       "align-content:end !important;justify-content:space-between !important"},
      {"place-self: a b c", ""},
      // Properties named by the text's flow are the physical ones of left-to-right text.
      {"margin-inline: 10px 20px", "margin-left:10px;margin-right:20px"},
      {"padding-block: calc(2px + 3px) !important", "padding-top:5px !important;padding-bottom:5px !important"},
      {"inset: 0 5%", "top:0;right:5%;bottom:0;left:5%"},
      {"inset-inline-start: 1em", "left:1em"},
      {"inline-size: 50px; max-block-size: 10%", "width:50px;max-height:10%"},
      {"border-block-end: 2px dashed hsl(0, 100%, 50%)", "border-bottom:2px dashed rgb(255,0,0)"},
      {"border-inline-start-color: blue", "border-left-color:blue"},
      {"margin-inline: 1px 2px 3px", ""},
      // :is() and its kin, which the engine does not know, written out as the selectors they stand for.
      {":is(h2, h3) a { color: red }", "h2 a, h3 a { color: red }"},
      {".card :where(p, .x > li), i { top: 0 }", "i, .card p, .card .x > li { top: 0 }"},
      {"div:is(.a .b) { top: 0 }", "div:is(.a .b) { top: 0 }"},
      {"a:not(:is(.x)) { top: 0 }", "a:not(:is(.x)) { top: 0 }"},
      // A reference to a custom property is replaced by the element it applies to, which adapts
      // the result: the adapter leaves it, and the custom property itself, as written.
      {"background-color: var(--main)", "background-color: var(--main)"},
      {"--Main: hsl(0, 100%, 50%); border: 1px solid VAR(--Main)", "--Main: hsl(0, 100%, 50%); border: 1px solid VAR(--Main)"},
      // Flexible boxes and grids are laid out as blocks, the display as written kept beside for
      // the flexible layout; the flexible box's shorthands become their longhands, a browser's
      // prefix is dropped.
      {"ul { display: flex } b { display:inline-grid; } i { display: none }",
       "ul {display:block;-vyr-display:flex} b {display:inline-block;-vyr-display:inline-grid; } i "
       "{display:none;-vyr-display:none}"},
      {"a, b.x { display: -ms-inline-flexbox !important }",
       "a, b.x {display:inline-block !important;-vyr-display:-ms-inline-flexbox !important}"},
      {"@media screen { .c { display: flex; flex-direction: column } }",
       "@media screen { .c {display:block;-vyr-display:flex; flex-direction: column } }"},
      {".col { flex-flow: column wrap } .r { -webkit-flex-flow: row-reverse }",
       ".col {flex-direction:column;flex-wrap:wrap} .r {flex-direction:row-reverse}"},
      {"flex: 1; flex: none; flex: auto !important",
       "flex-grow:1;flex-shrink:1;flex-basis:0%;flex-grow:0;flex-shrink:0;flex-basis:auto;flex-grow:1 "
       "!important;flex-shrink:1 !important;flex-basis:auto !important"},
      {"flex: 0 0 200px; flex: 2 30%; flex: 3 2; flex: 8em",
       "flex-grow:0;flex-shrink:0;flex-basis:200px;flex-grow:2;flex-shrink:1;flex-basis:30%;flex-grow:3;flex-shrink:2;"
       "flex-basis:0%;flex-grow:1;flex-shrink:1;flex-basis:8em"},
      {"-ms-flex: 1 1 0%; -webkit-align-items: center; flex-flow: sideways", "flex-grow:1;flex-shrink:1;flex-basis:0%;"
       "align-items:center;"},
      {"gap: 10px 2em; grid-gap: 4px", "row-gap:10px;column-gap:2em;row-gap:4px;column-gap:4px"},
      // An opacity reaches the painter as a number from 0 to 1; one that is none is left out.
      {".fade { opacity: 0 } .fade.in { opacity: 1.0 !important } i { opacity: 50% } b { opacity: .5 }",
       ".fade { opacity: 0 } .fade.in {opacity:1 !important} i {opacity:0.5} b {opacity:0.5}"},
      {"opacity: 0%; opacity: none; opacity: 2; opacity: -1", "opacity:0;;opacity:1;opacity:0"},
      // The document mode's alpha filter is the opacity it means; other filters stay as written.
      {".o { filter: alpha(opacity=50) } .p { -ms-filter: \"progid:DXImageTransform.Microsoft.Alpha(Opacity=80)\"; }",
       ".o { filter: alpha(opacity=50) ;opacity:0.5} .p { -ms-filter: "
       "\"progid:DXImageTransform.Microsoft.Alpha(Opacity=80)\";opacity:0.8; }"},
      {"filter: Alpha(Style=0, Opacity = 250) !important; filter: gray; filter: alpha(opacity=x)",
       "filter: Alpha(Style=0, Opacity = 250) !important;opacity:1 !important; filter: gray; filter: alpha(opacity=x)"},
      // Media features as this screen has them: light, a mouse, no wish for less motion.
      {"@media (prefers-color-scheme: dark) { a { color: red } }", "@media (max-width: 0px) { a { color: red } }"},
      {"@MEDIA screen and (prefers-color-scheme:light), print and (hover) {}",
       "@MEDIA screen and (min-width: 0px), print and (min-width: 0px) {}"},
      {"@media not all and (pointer: coarse) {}", "@media not all and (max-width: 0px) {}"},
      {"@media (prefers-reduced-motion) {} @media (forced-colors: active) {} @media (frobnicate) {}",
       "@media (max-width: 0px) {} @media (max-width: 0px) {} @media (max-width: 0px) {}"},
      {"@media screen and (max-width: 600px) and (orientation: portrait) {}",
       "@media screen and (max-width: 600px) and (orientation: portrait) {}"},
      // Ranges of width and height in the engine's min- and max- forms.
      {"@media (width >= 600px) {}", "@media (min-width: 600px) {}"},
      {"@media (400px < width <= 50em) {}", "@media (min-width: 400px) and (max-width: 50em) {}"},
      {"@media (height = 300px) {}", "@media (min-height: 300px) and (max-height: 300px) {}"},
      {"@media (600px > height) {}", "@media (max-height: 600px) {}"},
      {"@media (aspect-ratio > 1) {}", "@media (max-width: 0px) {}"},
      // Resolutions against this screen's 96 dots per inch (one per CSS pixel): sheets keep
      // their pictures for sharp screens behind these.
      {"@media (min-resolution: 1.5dppx), (min-resolution: 144dpi), (-webkit-min-device-pixel-ratio: 1.5) {}",
       "@media (max-width: 0px), (max-width: 0px), (max-width: 0px) {}"},
      {"@media (min-resolution: 96dpi) {} @media (max-resolution: 2x) {} @media (resolution: 1dppx) {}",
       "@media (min-width: 0px) {} @media (min-width: 0px) {} @media (min-width: 0px) {}"},
      {"/* @end */\n/* @group Retina */\n@media only screen and (min-resolution: 1.5dppx) {}",
       "/* @end */\n/* @group Retina */\n@media only screen and (max-width: 0px) {}"},
      {"@media (min-resolution: 38dpcm) {} @media (min-resolution: 2dpx) {}",
       "@media (max-width: 0px) {} @media (max-width: 0px) {}"},
      // An address holding a ';' (a picture written into the sheet) is quoted, as the engine
      // ends a declaration at the first ';' it sees.
      {".h { background-image: url(data:image/gif;base64,R0lG) }",
       ".h { background-image: url(\"data:image/gif;base64,R0lG\") }"},
      {"i { background: url( data:image/png;base64,iVBO ) no-repeat } b { background: url(a.png) }",
       "i { background: url( \"data:image/png;base64,iVBO\") no-repeat } b { background: url(a.png) }"},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(AdaptStyleText(c.css), c.adapted) << c.css;
}

// References replaced as a block is read for an element: by the property's value, or its
// fallback (which may hold commas, brackets and references of its own) where the property has
// none; a reference that finds neither, is not closed or names no custom property leaves its
// declaration out, and the rest of the block stands. What comes out is adapted as any value.
TEST(CssValues, CustomPropertyReferencesAreReplacedOrTheirDeclarationLeftOut) {
  const std::map<std::string, std::string> held = {{"--red", "hsl(0, 100%, 50%)"}, {"--gap", "4px"}, {"--Gap", "9px"}};
  const platform::html::layout::CustomLookup lookup = [&](const std::string& name, std::string* value) {
    const auto found = held.find(name);
    if (found == held.end()) return false;
    *value = found->second;
    return true;
  };
  struct Case {
    const char* block;
    const char* resolved;
  };
  const Case cases[] = {
      {"color: var(--red)", "color:rgb(255,0,0);"},
      {"margin: var(--gap) var( --Gap )", "margin:4px 9px;"},
      {"padding: var(--none, var(--gap))", "padding:4px;"},
      {"font-family: var(--none, Arial, sans-serif)", "font-family:Arial, sans-serif;"},
      {"width: calc(var(--gap) * 2)", "width:8px;"},
      {"color: var(--none); width: 3px", "width: 3px;"},
      {"color: var(--red; width: 3px", ""},
      {"color: var(red); width: var(--gap) !important", "width:4px !important;"},
      {"content: \"var(--gap)\"", "content:\"var(--gap)\";"},
      {"--mine: var(--red); color: blue", "--mine: var(--red);color: blue;"},
  };
  for (const Case& c : cases) EXPECT_EQ(ResolveVars(c.block, lookup), c.resolved) << c.block;
  const auto custom = CustomDeclarations("color: red; --a: 1px; /* note */ --B:  x y !important ; --c:");
  ASSERT_EQ(custom.size(), 3u);
  EXPECT_EQ(custom[0].name + "=" + custom[0].value, "--a=1px");
  EXPECT_EQ(custom[1].name + "=" + custom[1].value, "--B=x y");
  EXPECT_TRUE(custom[1].important);
  EXPECT_EQ(custom[2].value, "");
}

// Aspect ratios as CSS writes them: a width over a height, a number alone, "auto" beside them;
// none for "auto" alone, a side of 0 and what is no ratio.
TEST(CssValues, AspectRatiosAreReadAsWidthOverHeight) {
  const std::pair<const char*, double> cases[] = {
      {"16 / 9", 16.0 / 9}, {"1.5", 1.5}, {"auto 4/3", 4.0 / 3}, {"2/1 auto", 2}, {"auto", 0},
      {"0 / 1", 0},         {"1 / 0", 0}, {"16px / 9", 0},        {"", 0},          {"a / b", 0},
  };
  for (const auto& [text, ratio] : cases) EXPECT_NEAR(platform::html::layout::AspectRatio(text), ratio, 1e-9) << text;
}

// Box shadows as CSS writes them: inset or not, offsets, then blur and spread standing together,
// a colour before or after them, several separated by commas; what is not valid is left out whole.
TEST(CssValues, BoxShadowsAreReadAsWrittenOrLeftOut) {
  struct Case {
    const char* text;
    bool valid;
    std::vector<std::array<double, 5>> shadows;  // x, y, blur, spread, 1 for inset
    int red = -1;                                // the first shadow's colour, -1: none named
  };
  const Case cases[] = {
      {"2px 3px", true, {{2, 3, 0, 0, 0}}},
      {"0 0 1em 2px rgba(255, 0, 0, .5)", true, {{0, 0, 10, 2, 0}}, 255},
      {"#f00 1px 1px", true, {{1, 1, 0, 0, 0}}, 255},
      {"inset 0 0 5px #000, 1px 2px 3px hsl(0, 100%, 50%)", true, {{0, 0, 5, 0, 1}, {1, 2, 3, 0, 0}}, 0},
      {"1px 2px currentColor", true, {{1, 2, 0, 0, 0}}},
      {"inset 1px 1px", true, {{1, 1, 0, 0, 1}}},
      {"-1px -2px 0 -3px red inset", true, {{-1, -2, 0, -3, 1}}, 255},
      {"none", false, {}},
      {"1px", false, {}},
      {"1px 2px 3px 4px 5px", false, {}},
      {"1px 2px -3px", false, {}},
      {"1px 2px red blue", false, {}},
      {"1px 2px 3pt", false, {}},
      {"1px 2px, bogus", false, {}},
      {"1px inset 2px", false, {}},
      {"1px red 2px", false, {}},
      {"inset inset 1px 2px", false, {}},
  };
  for (const Case& c : cases) {
    std::vector<BoxShadow> shadows;
    EXPECT_EQ(ParseBoxShadows(c.text, 10, &shadows), c.valid) << c.text;
    if (!c.valid) continue;
    ASSERT_EQ(shadows.size(), c.shadows.size()) << c.text;
    for (size_t i = 0; i < shadows.size(); ++i) {
      EXPECT_EQ((std::array<double, 5>{shadows[i].x, shadows[i].y, shadows[i].blur, shadows[i].spread,
                                       shadows[i].inset ? 1.0 : 0.0}),
                c.shadows[i])
          << c.text;
    }
    if (!shadows.empty()) {
      EXPECT_EQ(shadows[0].colorGiven, c.red >= 0) << c.text;
      if (c.red >= 0) EXPECT_EQ(shadows[0].color.r, c.red) << c.text;
    }
  }
}

// calc() read as pixels, percentages and ems, and worked out with 100% being 600 pixels and 1em
// 10; what is not a length, or not arithmetic CSS allows, is refused.
TEST(CssValues, CalcLengthsAreWorkedOutOrRefused) {
  struct Case {
    const char* text;
    double pixels, percent, ems;  // pixels NAN: refused
    double at600;                 // with 100% 600 pixels and 1em 10
  };
  const Case cases[] = {
      {"calc(100% - 200px)", -200, 100, 0, 400},
      {"calc((100% - 20px) / 2)", -10, 50, 0, 290},
      {"calc(2 * 1.5em + 1rem)", 16, 0, 3, 46},
      {"-webkit-calc(50% + calc(10px * 3))", 30, 50, 0, 330},
      {"-moz-calc(3 * (1em - 10%))", 0, -30, 3, -150},
      {"CALC( 12pt )", 16, 0, 0, 16},
      {"calc(100% - -20px)", 20, 100, 0, 620},
      // An inch is 96 pixels, 2.54 centimetres, 6 picas; a millimetre 96 / 25.4 pixels.
      {"calc(1in - 2.54cm + 25.4mm + 1pc)", 112, 0, 0, 112},
      {"calc(10% * 3 - 30%)", 0, 0, 0, 0},
      {"calc(10px * 10px)", NAN, 0, 0, 0},
      {"calc(10px / 10px)", NAN, 0, 0, 0},
      {"calc(10px / 0)", NAN, 0, 0, 0},
      {"calc(10px + 2)", NAN, 0, 0, 0},
      {"calc(3)", NAN, 0, 0, 0},
      // Lengths of the view are kept for the box too (no view here: 100vw is nothing).
      {"calc(50vw - 10px)", 0, 0, 0, -10},
      {"calc(10ex)", NAN, 0, 0, 0},
      {"calc(10px", NAN, 0, 0, 0},
      {"calc(10px) 2px", NAN, 0, 0, 0},
      {"min(10px, 5%)", NAN, 0, 0, 0},
      // min(), max() and clamp() inside: over one kind of length worked out at once; over
      // several kinds kept whole and worked out for each box (marked as holding a percentage).
      {"calc(max(10px, 1rem, 2pt) * 2)", 32, 0, 0, 32},
      {"calc(clamp(5px, 20px, 12px) + 1px)", 13, 0, 0, 13},
      {"calc(min(100%, 500px))", 0, 1, 0, 500},
      {"calc(max(50%, 100px) - 10px)", 0, 1, 0, 290},
      {"calc(clamp(1em, 5%, 40px))", 0, 1, 0, 30},
      {"calc(min(10px, 2))", NAN, 0, 0, 0},
      {"calc(clamp(1px, 2px))", NAN, 0, 0, 0},
      {"calc(max())", NAN, 0, 0, 0},
      {"calc(((((((((((((((((((((((((((((((((((1px)))))))))))))))))))))))))))))))))))", NAN, 0, 0, 0},
      {"calc(1e308px * 10)", NAN, 0, 0, 0},
  };
  for (const Case& c : cases) {
    CalcLength length;
    const bool read = ParseCalc(c.text, &length);
    EXPECT_EQ(read, !std::isnan(c.pixels)) << c.text;
    double pixels = -1;
    EXPECT_EQ(EvaluateCalc(c.text, 600, 10, &pixels), read) << c.text;
    if (!read || std::isnan(c.pixels)) continue;
    EXPECT_NEAR(length.pixels, c.pixels, 1e-9) << c.text;
    EXPECT_NEAR(length.percent, c.percent, 1e-9) << c.text;
    EXPECT_NEAR(length.ems, c.ems, 1e-9) << c.text;
    EXPECT_NEAR(pixels, c.at600, 1e-9) << c.text;
  }
}

// A calc() of pixels alone reaches the engine as its pixels, in any property; one that needs the
// box or the font reaches it as "calc(...)", the shorthands of margins and paddings written side
// by side (the engine would cut a calc() at its spaces); one that is not valid, or that holds a
// unit this reader does not know, is left out as a browser leaves an invalid value out, so that
// the value written before it for browsers without calc() stands.
TEST(CssValues, CalcIsWorkedOutWhereItCanBeAndLeftForTheBoxWhereItCannot) {
  const StyleCase cases[] = {
      {".a { width: calc(100% - 2em) } .b { width: 5px !important }",
       ".a { width: calc(100% - 2em) } .b { width: 5px !important }"},
      // 2 x 10 + 96.
      {"height: calc(2 * 10px + 1in)", "height:116px"},
      {"top: calc(-0.5px - 1px)", "top:-1.5px"},
      {"border: calc(0.5px * 4) solid red", "border:2px solid red"},
      {"padding: calc(1px + 1px) 3px !important", "padding:2px 3px !important"},
      {"max-width: -webkit-calc(100% - 1em)", "max-width:calc(100% - 1em)"},
      {"font-size: CALC(1.5em)", "font-size:calc(1.5em)"},
      {"margin: 0 calc(10% + 2px) 1em", "margin-top:0;margin-right:calc(10% + 2px);margin-bottom:1em;"
                                         "margin-left:calc(10% + 2px)"},
      {"padding: calc(5%) !important", "padding-top:calc(5%) !important;padding-right:calc(5%) !important;"
                                        "padding-bottom:calc(5%) !important;padding-left:calc(5%) !important"},
      {"margin: calc(1%) 0 0 0 calc(2%)", ""},
      {"width: 90%; width: calc(100ex - 10px)", "width: 90%;"},
      {"width: calc(10px * 10px); height: calc(1px", ";"},
      {"background: url(calc(1px).png); content: 'calc(1px)'", "background: url(calc(1px).png); content: 'calc(1px)'"},
      {"left: recalc(1px)", "left: recalc(1px)"},
      // min(), max() and clamp() as a calc() holding them is.
      {"width: min(100%, 600px)", "width:calc(min(100%, 600px))"},
      {"font-size: clamp(12px, 1rem + 2px, 20px)", "font-size:18px"},
      {"grid-template-columns: repeat(auto-fill, minmax(max(100px, 20%), 1fr))",
       "grid-template-columns:repeat(auto-fill, minmax(calc(max(100px, 20%)), 1fr))"},
      {"padding: max(1px, 2px, 3px)", "padding:3px"},
      {"width: min(10px, 10vw)", "width:calc(min(10px, 10vw))"},
      {"width: min(10px, 10ex)", ""},
      // A length of the view alone where the engine would take its number for pixels is left
      // for the box; where the engine works it out itself, it stands.
      {"min-height: 100vh", "min-height:calc(100vh)"},
      {"margin: 0 10vw", "margin-top:0;margin-right:calc(10vw);margin-bottom:0;margin-left:calc(10vw)"},
      {"left: -5vmin !important", "left:calc(-5vmin) !important"},
      {"width: 50vw; max-width: 50vw; font-size: 2vmax", "width: 50vw; max-width: 50vw; font-size: 2vmax"},
  };
  for (const StyleCase& c : cases) EXPECT_EQ(AdaptStyleText(c.css), c.adapted) << c.css;
}

}  // namespace
