// Figure paths of lines, rectangles and elliptic arcs, in pixel units, filled, outlined or
// turned into a region through cairo. A path remembers the status of the last step that
// failed, so a caller can build a whole figure and check once.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/gdi/gdi.h"

namespace gdi {

// Status of a path step.
enum class PathStatus : int32_t { Ok = 0, InvalidParameter = 2 };

class Path {
 public:
  // One step of a figure; arcs are given by their ellipse's bounding box and angles in
  // degrees, clockwise from the positive x axis (y grows downwards).
  struct Step {
    enum Kind { Rectangle, Arc, Close } kind;
    double x, y, width, height;
    double start, sweep;
  };

  // Empties the path (the last status is kept).
  void Reset();
  // A closed rectangle figure of its own; a negative size is refused.
  PathStatus AddRectangle(double x, double y, double width, double height);
  // An arc joined to the open figure by a line (the first arc starts a figure); an empty
  // ellipse box is refused.
  PathStatus AddArc(double x, double y, double width, double height, double startDegrees, double sweepDegrees);
  // Closes the open figure (a line back to its start).
  PathStatus CloseFigure();

  const std::vector<Step>& Steps() const { return steps_; }
  bool Empty() const { return steps_.empty(); }
  PathStatus LastStatus() const { return lastStatus_; }
  void SetLastStatus(PathStatus status) { lastStatus_ = status; }

 private:
  PathStatus Fail(PathStatus status) { return lastStatus_ = status; }
  std::vector<Step> steps_;
  PathStatus lastStatus_ = PathStatus::Ok;
};

// Fills the path with a 0xAARRGGBB colour (source over), anti-aliased unless told not to,
// honouring the DC's clip and viewport origin. False without a surface.
bool FillPath(HDC dc, const Path& path, uint32_t argb, bool antialias);
// Outlines the path with a pen of the colour and width, centred on the path.
bool StrokePath(HDC dc, const Path& path, uint32_t argb, double width, bool antialias);
// A region of the pixels whose centres lie inside the path (owned by the caller); an empty
// region for an empty path.
HRGN PathRegion(const Path& path);

}  // namespace gdi
