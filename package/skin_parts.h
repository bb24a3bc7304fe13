// The window parts a Drova class carries for the skin system: the window-wide images (image,
// image list, overlay), the label and the title with its colours and font, read from the
// class's definitions. Only what classes read, load and hand on to each other lives here;
// painting stays with the skin system. Reading never runs anything a definition names.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "package/defs.h"

namespace vyr::package {

// Alignment codes of the skin position words used as defaults here.
constexpr uint32_t SKIN_ALIGN_LEFTCENTER = 0x80900000;
constexpr uint32_t SKIN_ALIGN_CENTER = 0x81E00000;

// An image file loaded for a window part: its resolved path and bytes (decoding is the
// painter's business).
struct SkinBitmap {
  std::string path;
  std::vector<uint8_t> bytes;
};

struct SkinFont {
  bool defined = false;
  std::string face;
  int32_t height = 0;
  int32_t weight = 0;
  std::string alignment;  // position words as written; empty when missing
};

struct SkinImage {
  bool defined = false;
  std::string file;  // image description: a path, then optional options after a comma
  int32_t offsetLeft = 0, offsetTop = 0;
  int32_t height = 0, width = 0;
  int32_t index = 0;
  std::string alignment = "leftcenter";  // cleared when a position is given
  bool hasPosition = false;
  int32_t positionX = 0, positionY = 0;
  std::string area;      // insets, as written
  std::string maskFile;  // as written
  bool stateRelative = false;
  std::shared_ptr<const SkinBitmap> bitmap;  // empty until the images are loaded
};

struct SkinLabel {
  bool defined = false;
  std::string text;
  bool hasColor = false;
  uint32_t color = 0;
  bool hasArea = false;
  std::string area;
};

struct SkinTitle {
  bool defined = false;
  int64_t activeFore = -1, activeBack = -1, inactiveFore = -1, inactiveBack = -1;  // -1: not set
  SkinFont font;
  std::string position;  // rectangle, as written
  std::string alignment = "leftcenter";
};

struct SkinWindowParts {
  SkinImage image, imageList, overlay;
  SkinLabel label;
  SkinTitle title;
};

// Colour text: blanks skipped, optional '#', "transparent" (any case) is 0, otherwise
// hexadecimal; fewer than seven characters left give alpha 255. Never fails.
uint32_t ParseColorValue(std::string_view text);

// Reads the window parts from the definitions (keys "#class.<part>..."); a part whose key is
// missing keeps its earlier values. Always true: missing keys leave defaults.
bool SKINReadWindowParts(const DefsRecord& defs, SkinWindowParts* parts);
// Loads the files of the image parts that have a file and no bitmap yet; a file that cannot
// be read is logged and leaves the part without a bitmap. Always true.
bool SKINLoadImages(SkinWindowParts* parts);
// Copies into `target` the image parts whose bitmap the source has loaded and the label when
// the source defines one. False only when either record is missing.
bool SKINCopyWindowParts(SkinWindowParts* target, const SkinWindowParts* source);

}  // namespace vyr::package
