// The painting of the container's HTML controls (element behaviours) that does not depend on
// the hosting layer: the behaviour type table, level bars, progress layers cut to a percentage,
// scroll bars, automatic button sizes and the animated film-strip frame. The hosting layer reads
// the "-vyr" style properties and calls these with the values.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>

#include "ui/image/draw.h"
#include "ui/skin/paint.h"
#include "package/drova.h"
#include "ui/skin/skin.h"

// Behaviour type codes by name (compared without case); 0 for an unknown name.
int32_t BehaviorTypeFromName(std::string_view name);

// Level bar orientation codes from the "Orientation" property; 0 (no bar) for anything else.
int32_t LevelBarOrientation(std::string_view text);

struct LevelBar {
  std::string imagePath;
  BitmapHandle image;
  uint32_t barColor = 0xFFFFFFFF;
  int32_t cornerSize = 0;
  int32_t orientation = 0;
  int32_t flags = 0;  // bit 0: transparent
  // Written by the meter's source on its own thread, read when painting.
  std::atomic<int32_t> level{0};
};

// Paints the band of the level (percent of the rectangle) in the bar's orientation: the image
// revealed over the whole rectangle, or the bar colour (rounded when a corner size is set).
// 0 when nothing was painted (no orientation or an empty band).
int PaintLevelBar(HDC dc, const RECT& rect, LevelBar* bar);

// Paints a skin with one layer (1-based `percentLayer`) cut to `percent` of its width; the
// layer's geometry is put back afterwards. 0 when the skin has fewer layers.
int PaintProgressLayers(VYRBASESKIN* skin, HDC dc, const RECT& rect, const RECT* update, int32_t percentLayer,
                        int32_t percent);

struct ScrollBarColors {
  SkinColorPair back, buttons, thumb;
};
// Draws a vertical scroll bar in the rightmost `width` pixels when the content does not fit.
// 0 when it fits (nothing drawn).
int PaintScrollBar(HDC dc, const RECT& rect, int32_t width, const ScrollBarColors& colors, int32_t clientHeight,
                   int32_t scrollHeight, int32_t scrollTop, int32_t arrowHeight);

// The size of an automatically sized button: text size plus margins (+2 in width), bounded
// by the minimum and maximum (a bound of 0 or less is not set).
SIZE AutosizeButton(const std::u16string& label, const std::string& face, int32_t size, int32_t marginWidth,
                    int32_t marginHeight, int32_t minWidth, int32_t maxWidth, int32_t minHeight, int32_t maxHeight);

// Draws the current frame of a film strip into the rectangle (clipped to the update rectangle).
int PaintFilmFrame(HDC dc, const RECT& rect, const RECT& update, const BitmapHandle& image, bool horizontal,
                   int32_t frame, int32_t frameWidth, int32_t frameHeight, int32_t offsetX, int32_t offsetY);

// The properties of a labelled rounded box ("VYRRoundRect"); the hosting layer fills them.
struct RoundBoxLine {
  int32_t x1 = 0, y1 = 0, x2 = 0, y2 = 0;
  uint32_t color = 0;
  int32_t width = 0;
};
struct RoundBoxData {
  int32_t diameters[4] = {0, 0, 0, 0};  // top-left, top-right, bottom-right, bottom-left
  int32_t lineWidth = 0;
  uint32_t lineColor = 0;
  uint32_t backColor = 0;
  int32_t headerHeight = 0;
  uint32_t headerBackColor = 0;
  int32_t footerHeight = 0;
  uint32_t footerBackColor = 0;
  std::u16string label;
  std::string labelFace;
  int32_t labelSize = 12;
  uint32_t labelColor = 0xFF000000;
  std::vector<RECT> exclusions;  // left, top, width, height each; at most 64 are used
  std::vector<RoundBoxLine> lines;  // at most 64 are used
};
// Paints the box in the rectangle: the label sits in a gap of the top edge, the header and
// footer bands, cut-outs and lines; the DC's clip is put back afterwards.
int PaintRoundBox(HDC dc, const RECT& rect, const RoundBoxData& data);
// Reads a rounded box's properties ("RoundRect..."; `get` gives a property's text, empty when
// absent) for an element of `width` x `height`: sizes may be percentages of the width or height,
// negative edges count from the far side.
RoundBoxData ReadRoundBoxStyles(const std::function<std::string(const std::string&)>& get, int32_t width,
                                int32_t height);

// Looks up the skin class a behaviour names: "#class", or "file#class" (the definitions file
// is loaded first). The window's private classes are found before global ones. 1 when `skin`
// now holds a skin; the state set in force before is selected again in the new skin, else
// `stateSet` ("default" when empty). The class the skin was made from goes to `drovaClass`
// when given.
int LoadBehaviorSkinClass(std::string_view classText, uint32_t window, const std::string& stateSet, SkinHandle* skin,
                          vyr::package::DrovaHandle* drovaClass = nullptr);
