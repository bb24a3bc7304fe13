// The names and value forms of the properties that configure an element behavior: prefixed
// names built from the behavior's style class ("-vyr-big-image-file", "-vyr-layer2-image-index"),
// the style form of a name script reports in a property change ("style.vyrImageFile"), the base
// name the change handler decides on, and the value readers that the attribute and style
// sources share (booleans, integers, percentages, quads, alphas). Nothing here reads an element.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace vyr::ui {

// Longest property name a behavior forms: longer names are refused, never cut.
constexpr size_t kStylePropertyNameMax = 129;

// "-vyr" "-" class "-" base, or with a layer (1-based; -1 for none) "-vyr" "-" class "-layer"
// N "-" base; every run of hyphens outside double quotes collapsed to one. False (and `out`
// empty) when the base or prefix is empty or the name would pass the longest name.
bool FormatStylePropertyName(std::string_view base, std::string_view prefix, std::string_view styleClass,
                             int32_t layer, std::string* out);

// The style form of a name script uses ("style.vyrImageFile" -> "-vyr-image-file"): a leading
// "style." dropped, "-vyr..." kept, "vyr..." given a leading '-' and every capital letter
// turned into '-' and its small letter. False for any other name ("style.width").
bool StyleNameFromScriptName(std::string_view scriptName, std::string* out);

// The base name of a property name: after "-vyr-" class "-" (after "-vyr-" without a class)
// when the name holds it, else after its first five characters; a leading "style." is
// skipped first. Empty for a name of five characters or fewer.
std::string StylePropertyBaseName(std::string_view name, std::string_view styleClass);

// A style value as boolean: true exactly for "true" or "yes" in any case.
bool StyleValueBool(std::string_view text);
// An attribute value as boolean: "false", "no", "" and numbers equal to 0 are false; any other
// text is true.
bool AttributeValueBool(std::string_view text);
// A style value as integer: the decimal digits up to the first other character read as an
// unsigned 32-bit number (so "12px" is 12); `fallback` when the text starts with no digit.
int32_t StyleValueInt(std::string_view text, int32_t fallback);
// "50%" of a reference (integer part, 0 for a zero reference or a negative result), else the
// integer of the text.
int32_t ParseIntOrPercent(std::string_view text, int32_t reference);
// Four integers with ',' and ';' as blanks; the values read replace `out` from the first on.
// False when no number was read (outputs untouched).
bool ParseStyleQuad(std::string_view text, int32_t out[4]);

// The "image-effect-acb-alpha" value (integer part of percent x 2.55 in single precision: 100
// gives 254) and the "alpha" of a fill (255 minus that: 100 gives 1).
int32_t EffectAlphaFromPercent(int32_t percent);
int32_t FillAlphaFromPercent(int32_t percent);

// The painter z-order of a "z-order" word list; `current` when no word is found.
int32_t ZOrderFromWords(std::string_view words, int32_t current);

}  // namespace vyr::ui
