// Nine-slice (mesh) layers: corners copied, edges repeated, centre filled with the state's
// back colour; the strip cache of small windows and the pieces of large ones paint alike.
#include <gtest/gtest.h>

#include "skin_fixture.h"

namespace {

// Three 6x6 frames; slices at 0, 2, 4, 6 both ways. Corner, edge and middle pixels of
// frame k carry k in their blue byte so the frame painted can be read back.
constexpr uint32_t kCorner = 0xFFC00000, kEdgeH = 0xFF00C000, kEdgeV = 0xFF0000C0;

uint32_t FramePixel(int k, int x, int y) {
  bool cornerX = x < 2 || x >= 4, cornerY = y < 2 || y >= 4;
  uint32_t base = cornerX && cornerY ? kCorner : cornerY ? kEdgeH : cornerX ? kEdgeV : 0xFF808080;
  return base | static_cast<uint32_t>(k);
}

SkinHandle MeshSkin() {
  std::vector<uint32_t> px(18 * 6);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 18; ++x) px[y * 18 + x] = FramePixel(x / 6, x % 6, y);
  std::string file = WritePng("mesh.png", 18, 6, px);
  auto defs = MakeDefs({{"layer1", "1"},
                        {"layer1.type", "mesh"},
                        {"layer1.image", "1"},
                        {"layer1.mesh.vertex", "1"},
                        {"layer1.mesh.vertex.horizontal", "0,2,4,6"},
                        {"layer1.mesh.vertex.vertical", "0,2,4,6"},
                        {"layer1.mesh.vertex.scan", "left, center, right"},
                        {"layer1.state.default", "1"},
                        {"layer1.state.default.color.back", "#000010"},
                        {"layer1.state.over", "1"},
                        {"layer1.state.over.color.back", "#000020"}});
  vyr::package::DefsSetValue(*defs, "#class.layer1.image.file", file);
  SkinHandle s = SKINCreateSkin(defs);
  SKINReadWindowParts(s.get());
  SKINLoadImages(s.get());
  return s;
}

TEST(MeshLayer, CornersEdgesAndCentreInStripsAndPieces) {
  struct Case {
    int w, h;
    int32_t state;
  } cases[] = {{10, 8, 0}, {10, 8, 1}, {1003, 8, 1}, {11, 9, 2}};
  for (const Case& c : cases) {
    SkinHandle s = MeshSkin();
    ASSERT_EQ(s->layers[0].frameCount, 3);
    Surface out(c.w, c.h, 0xFFFFFFFF);
    s->paintFlags = c.state;
    ASSERT_EQ(SKINPaintLayers(s.get(), out.dc(), nullptr, 0, 0, c.w, c.h), 1);
    uint32_t k = static_cast<uint32_t>(c.state);
    uint32_t back = c.state == 0 ? 0xFF000010u : 0xFF000020u;
    if (c.state == 2) back = 0xFFFFFFFFu;  // no "down" colours: colour 0 fills nothing
    EXPECT_EQ(out.At(0, 0), kCorner | k) << c.w;
    EXPECT_EQ(out.At(c.w - 1, 0), kCorner | k) << c.w;
    EXPECT_EQ(out.At(0, c.h - 1), kCorner | k) << c.w;
    EXPECT_EQ(out.At(c.w - 1, c.h - 1), kCorner | k) << c.w;
    EXPECT_EQ(out.At(2, 0), kEdgeH | k) << c.w;                 // top edge, repeated
    EXPECT_EQ(out.At(c.w / 2, c.h - 1), kEdgeH | k) << c.w;     // bottom edge
    EXPECT_EQ(out.At(0, 2), kEdgeV | k) << c.w;                 // left edge
    EXPECT_EQ(out.At(c.w - 1, 3), kEdgeV | k) << c.w;           // right edge
    EXPECT_EQ(out.At(c.w / 2, c.h / 2), back) << c.w << " state " << c.state;  // centre
    EXPECT_EQ(!s->layers[0].framePieces.empty(), c.w > 1000);
  }
}

// Edges repeat up to the window's far edge, the corner then drawn over the last copy: sizes
// that are no multiple of the edge leave no gap between the edges and the far corners.
TEST(MeshLayer, EdgesLeaveNoGapBeforeTheFarCorners) {
  for (int h : {7, 8, 9, 11}) {
    for (int w : {7, 9, 1001}) {
      SkinHandle s = MeshSkin();
      Surface out(w, h, 0xFFFFFFFF);
      ASSERT_EQ(SKINPaintLayers(s.get(), out.dc(), nullptr, 0, 0, w, h), 1);
      for (int y = 2; y < h - 2; ++y) {
        EXPECT_EQ(out.At(0, y), kEdgeV) << w << "x" << h << " row " << y;
        EXPECT_EQ(out.At(w - 1, y), kEdgeV) << w << "x" << h << " row " << y;
      }
      for (int x = 2; x < w - 2; ++x) {
        EXPECT_EQ(out.At(x, 0), kEdgeH) << w << "x" << h << " column " << x;
        EXPECT_EQ(out.At(x, h - 1), kEdgeH) << w << "x" << h << " column " << x;
      }
    }
  }
}

}  // namespace
