// An element's CSS transform: the functions of its `transform` (or a browser's prefixed form)
// about its `transform-origin`, read once with its styles and worked out against its border
// box whenever it is drawn or hit. The transform moves what is drawn of the element and all it
// holds, and where the pointer meets them; it never moves the layout of anything.
#pragma once

#include <cairo.h>
#include <litehtml/litehtml.h>

#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

namespace platform::html::layout {

class PageContainer;

// One length of a transform: pixels and a percentage of the border box's width or height.
struct TransformLength {
  double pixels = 0;
  double percent = 0;
  double Of(double size) const { return pixels + percent * size / 100; }
};

// One function of a transform list: a translation by lengths that may hold percentages of the
// box, or any other function as its matrix (it needs nothing of the box).
struct TransformStep {
  enum Kind { kMatrix, kTranslate };
  Kind kind = kMatrix;
  cairo_matrix_t matrix{1, 0, 0, 1, 0, 0};
  TransformLength x, y;
};

struct Transform {
  std::vector<TransformStep> steps;  // in the order written: the last applies first
  TransformLength originX{0, 50}, originY{0, 50};
  // The matrix that takes a point of the untransformed border box at x, y (`width` x `height`)
  // to where it is drawn, in the coordinates the box is given in. False when nothing can be drawn with it (it squeezes
  // the box to a line or a point, or its figures are beyond drawing).
  bool About(double x, double y, double width, double height, cairo_matrix_t* out) const;
};

// A transform list ("none" is none) with `emPixels` for 1em; false for a value that is not
// valid, which browsers leave out.
bool ParseTransform(std::string_view text, double emPixels, std::vector<TransformStep>* steps);
// A transform-origin: one or two keywords, lengths or percentages (a third, the depth, is
// read and left out); false for a value that is not valid.
bool ParseTransformOrigin(std::string_view text, double emPixels, TransformLength* x, TransformLength* y);

// The transform the element's styles ask for; null for none, for an inline box (which CSS does
// not transform) and for a value that is not valid.
std::unique_ptr<Transform> ReadTransform(const litehtml::element& el);

// An element whose transform is kept with it: the container's own elements.
class Transformable {
 public:
  virtual const Transform* OwnTransform() const = 0;

 protected:
  ~Transformable() = default;
};

// The element's own transform, if it has one.
const Transform* TransformOf(const litehtml::element& el);

// The border box of a box the engine laid out, from its content box at `content`.
litehtml::position BorderBoxAt(const litehtml::element& el, int64_t contentX, int64_t contentY);

// What takes the point `el`'s layout gives in page coordinates to where it is drawn, through
// its own transform and those of all boxes around it. False when nothing moves it (`out` then
// is the identity); `shown` (when given) false when one of them leaves nothing to draw.
bool PageMatrix(const litehtml::element& el, cairo_matrix_t* out, bool* shown = nullptr);

// The rectangle that bounds `r` (x, y, width, height) taken through `m`, in whole pixels.
void BoundingBox(const cairo_matrix_t& m, double* x, double* y, double* width, double* height);

// While a transformed element (or a part of it) is drawn: the drawing's matrix turned about its
// border box, its parent's content box at x, y of the drawing. An element drawn once from
// another of its own drawing steps is turned once. `Shown()` is false for a transform that
// leaves nothing to draw. The engine leaves out the boxes that lie outside the area a paint
// redraws, by their layout: `Clip()` is that area (`clip`) where the element's layout lies,
// so that a box moved into it from outside is drawn.
class TransformedDrawing {
 public:
  // `turning`: the element's count of its drawing steps under way.
  TransformedDrawing(const litehtml::element& el, const Transform* transform, int* turning, litehtml::uint_ptr hdc,
                     int x, int y, const litehtml::position* clip);
  ~TransformedDrawing();
  TransformedDrawing(const TransformedDrawing&) = delete;
  TransformedDrawing& operator=(const TransformedDrawing&) = delete;
  bool Shown() const { return shown_; }
  const litehtml::position* Clip() const { return clip_; }

 private:
  int* turning_;
  cairo_t* cr_ = nullptr;
  PageContainer* container_ = nullptr;
  bool shown_ = true;
  const litehtml::position* clip_;
  litehtml::position turnedClip_;
};

// A point the engine tests against a transformed element (its parent's content box at 0,0 of
// the point's coordinates): the point where it lies in the untransformed layout. An element
// tested from another of its own tests maps the point once. `Meets()` is false where the
// transform leaves nothing to meet.
class TransformedPoint {
 public:
  TransformedPoint(const litehtml::element& el, const Transform* transform, int* turning, int x, int y, int clientX,
                   int clientY);
  ~TransformedPoint();
  TransformedPoint(const TransformedPoint&) = delete;
  TransformedPoint& operator=(const TransformedPoint&) = delete;
  bool Meets() const { return meets_; }
  int x, y, clientX, clientY;

 private:
  int* turning_;
  bool meets_ = true;
};

}  // namespace platform::html::layout
