// Any text as the values of skins and style properties (colours, rectangles, pairs, quads,
// keywords, integers, percentages) and as a rounded box's properties: parsing never crashes,
// never reads past the text, and a rectangle's rest lies inside the text it came from.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <string>

#include "ui/behavior/painters.h"
#include "ui/behavior/style_properties.h"
#include "ui/values/values.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > 1024) return 0;
  const std::string text(reinterpret_cast<const char*>(data), size);
  const std::string cText(text.c_str());  // the parsers taking C text stop at the first NUL
  ParseColorValue(text);
  ParseColorValueW(std::u16string(text.begin(), text.end()));
  ParseColorRef(text);
  SkinColorPair pair;
  ParseColorPair(text, &pair);
  const SkinRect reference{0, 0, 640, 480};
  SkinRect rect;
  if (const char* rest = ParseSkinRect(cText.c_str(), &rect, &reference)) {
    if (rest < cText.c_str() || rest > cText.c_str() + cText.size()) std::abort();
  }
  ParseSkinRect(cText.c_str(), &rect, nullptr);
  SkinIntPair intPair;
  if (const char* rest = ParseSkinIntPair(cText.c_str(), &intPair)) {
    if (rest < cText.c_str() || rest > cText.c_str() + cText.size()) std::abort();
  }
  SkinQuad quad;
  ParseSkinQuad(cText.c_str(), &quad);
  ParseSkinKeywords(0, text);
  ParseSkinInteger(text);
  AlphaFromPercent(text);
  vyr::ui::ParseIntOrPercent(text, 0);
  vyr::ui::ParseIntOrPercent(text, INT32_MAX);
  int32_t four[4] = {0, 0, 0, 0};
  vyr::ui::ParseStyleQuad(text, four);
  vyr::ui::StyleValueInt(text, -1);
  vyr::ui::StyleValueBool(text);
  vyr::ui::AttributeValueBool(text);
  // A rounded box whose every property is this text, at a few sizes.
  for (int32_t side : {0, 1, 97, 4000}) {
    ReadRoundBoxStyles([&](const std::string&) { return text; }, side, side / 2 + 1);
  }
  return 0;
}
