// Style text as the layout engine can read it. The engine takes any word it does not know in a
// colour's place for black, knows no hsl() colour, no system colour and no gradient, and reads
// a gradient's pieces as colours: a page written for today's browsers would show black boxes
// with black text. Before the engine sees a style sheet or a style attribute, its declarations
// are adapted: colours of every form CSS writes become rgb()/rgba(); a declaration whose value
// is not valid (a colour that is none) is left out, as a browser leaves it out, so the rules
// before it keep their effect; a gradient becomes a picture address of our own scheme, which the
// page container paints as the gradient; of several background layers the engine gets one; a
// flexible box or a grid, which the engine would take for an inline element (breaking the
// blocks inside it), is handed to it as a block, the display as written kept beside it for the
// flexible layout (flex_layout.h), whose shorthands are written as their longhands; an opacity is
// kept as a number from 0 to 1 for the painter; a calc() the engine would read as "auto" is
// worked out in pixels where it holds pixels alone, and left for the layout in the box's own
// lengths where it needs the box (percentages, ems), as is a length of the view standing alone
// where the engine would take its number for pixels (a least size, a margin, a padding, an
// offset); media features the engine does not know (which it would take as holding everywhere)
// are answered as this screen has them.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace platform::html::layout {

// A style sheet, or the declarations of a style attribute, adapted as above. Text that is no
// declaration (selectors, at-rules, comments) stands as it is.
std::string AdaptStyleText(std::string_view css);

// Custom properties ("--name: value") and the var() references to them. The adapter leaves a
// declaration that refers to one as written: its value is known only for the element it
// applies to, which replaces the references (ResolveVars) and adapts the result then.
struct CustomDeclaration {
  std::string name;   // "--name", as written (custom property names keep their case)
  std::string value;  // as written, references included
  bool important = false;
};
// The custom property declarations of a declaration block, in the order written.
std::vector<CustomDeclaration> CustomDeclarations(std::string_view block);
// Whether a block or a value refers to a custom property.
bool HasVar(std::string_view text);
// What a custom property holds for the element, its own references replaced; false where it
// holds nothing.
using CustomLookup = std::function<bool(const std::string& name, std::string* value)>;
// `value` with each var() replaced by the custom property it names, or by its fallback where
// the property holds nothing. False when a reference has neither, or the references nest
// beyond reason: the declaration is then not valid.
bool SubstituteVars(std::string_view value, const CustomLookup& lookup, std::string* out);
// A declaration block with the references of its declarations replaced and the result adapted
// as AdaptStyleText adapts it. A declaration whose reference finds nothing is left out; custom
// property declarations stand as written.
std::string ResolveVars(std::string_view block, const CustomLookup& lookup);

struct CssColor {
  uint8_t r = 0, g = 0, b = 0, a = 255;
};
// A colour as CSS writes it: #rgb, #rgba, #rrggbb, #rrggbbaa, rgb()/rgba() and hsl()/hsla() in
// their comma and space forms, the named colours, "transparent" and the system colours. False
// for anything else ("currentcolor" included: it is no colour of its own).
bool ParseCssColor(std::string_view text, CssColor* color);

// One shadow of a box-shadow value, lengths in pixels.
struct BoxShadow {
  double x = 0, y = 0, blur = 0, spread = 0;
  CssColor color;
  bool colorGiven = false;  // else the element's own colour
  bool inset = false;       // cast inside the padding box rather than outside the border box
};
// The shadows of a box-shadow value in the order written (the first lies on top). `emPixels` is
// the element's font size. False for "none" and for a value that is not valid, as browsers leave
// such a value out.
bool ParseBoxShadows(std::string_view text, double emPixels, std::vector<BoxShadow>* shadows);

// A calc() length as the sum of its parts: pixels, a percentage of what the property measures
// against and ems of the font it measures against. The sheet is read before either is known,
// and every length calc() allows is such a sum (it multiplies and divides by numbers only).
// A min(), max() or clamp() of lengths of different kinds (a percentage and pixels), and a
// length of the view (vw, vh, vmin, vmax), is no such sum: it is kept as its text (`kept`) and
// worked out again for each box; where it holds a percentage it counts as one (the length
// needs what it is measured against).
struct CalcView {
  double width = 0, height = 0;  // the view's, in pixels
};
struct CalcLength {
  double pixels = 0, percent = 0, ems = 0;
  std::string kept;
  bool Absolute() const { return percent == 0 && ems == 0 && kept.empty(); }
  double At(double percentBase, double emPixels, CalcView view = {}) const;
};
// A calc() length ("calc(100% - 2em)", nested brackets and calc() included, with or without a
// browser's prefix, min(), max() and clamp() inside). False for anything else: a number, a unit
// it does not know, arithmetic CSS does not allow.
bool ParseCalc(std::string_view text, CalcLength* length);
// The same in pixels, with `percentBase` for 100%, `emPixels` for 1em and `view` for 100vw and
// 100vh.
bool EvaluateCalc(std::string_view text, double percentBase, double emPixels, double* pixels, CalcView view = {});
// Whether a value is a calc() left for the layout: the adapter writes such a value as
// "calc(...)", which the engine itself reads as it reads "auto" (its first keyword).
bool IsCalc(const char* value);

// The width over the height an aspect-ratio value gives ("16 / 9", "1.5", "auto 4/3"); 0 for
// "auto" alone, a ratio with a side of 0, and what is no ratio.
double AspectRatio(std::string_view value);

// A length in pixels as the engine reads it ("12.5px"): digits and a point, never an exponent.
std::string PixelText(double pixels);

// The picture addresses gradients become: the scheme, then the gradient's text in hex.
constexpr char kGradientScheme[] = "vyr-gradient:";

struct GradientStop {
  CssColor color;
  double offset = 0;  // along the gradient's line (radial: its ray), 0 to 1 for a plain gradient
};
struct Gradient {
  bool radial = false;
  bool repeating = false;
  // Linear: the line's direction in degrees, 0 upwards and clockwise; or a corner (the angle
  // then depends on the box): 1 top right, 2 bottom right, 3 bottom left, 4 top left.
  double angle = 180;
  int corner = 0;
  // Radial: a circle or an ellipse; its size by keyword (0 farthest-corner, 1 closest-side,
  // 2 farthest-side, 3 closest-corner) or explicit radii (pixels, or a fraction of the box with
  // `*Fraction`); its centre as a fraction of the box or in pixels.
  bool circle = false;
  int extent = 0;
  double radiusX = -1, radiusY = -1;
  bool radiusXFraction = false, radiusYFraction = false;
  double centerX = 0.5, centerY = 0.5;
  bool centerXFraction = true, centerYFraction = true;
  // Stops in order with their offsets in pixels (`inPixels`) or fractions of the line.
  struct RawStop {
    CssColor color;
    double position = 0;
    bool given = false;
    bool inPixels = false;
  };
  std::vector<RawStop> stops;
};
// A gradient picture address (of kGradientScheme) read back; false when it names none.
bool ParseGradientAddress(std::string_view address, Gradient* gradient);
// The stops of `gradient` on a line `length` pixels long: offsets filled in where not given
// (first 0, last the end, the others evenly between their neighbours) and never falling back.
std::vector<GradientStop> PlaceStops(const Gradient& gradient, double length);

}  // namespace platform::html::layout
