// The element under a point followed into a frame's page, and a container's page drawn into a
// bitmap whose pixels are read back.
#include "page_fixture.h"

#include "host/browser_utilities.h"
#include "platform/gdi/gdi.h"

namespace vyr::ui::testing {
namespace {

class FramesAndBitmaps : public PageCalls {
 protected:
  void Show(const char* page) {
    Write("app/inner.html",
          "<html><body style=\"margin:0\"><div id=\"in\" style=\"width:100px;height:50px;background:#00ff00\"></div>"
          "</body></html>");
    Write("app/framed.html",
          "<html><body style=\"margin:0\">"
          "<div id=\"top\" style=\"position:absolute;left:0;top:0;width:400px;height:30px;background:#ff0000\"></div>"
          "<iframe id=\"frame\" src=\"inner.html\" style=\"position:absolute;left:50px;top:40px;width:200px;"
          "height:100px;border:0;display:block\"></iframe></body></html>");
    ASSERT_EQ(app_->Navigate(std::string("vyr:/") + page), S_OK);
  }
  static std::string IdAt(platform::html::Document* document, int x, int y) {
    platform::html::DomNode* node = vyr::host::ElementFromPointThroughFrames(document, x, y);
    if (node == nullptr) return "none";
    const std::string* id = node->Attribute("id");
    return id ? *id : node->tag;
  }
};

TEST_F(FramesAndBitmaps, ElementFromPointFollowsThePointIntoTheFrame) {
  Show("framed.html");
  platform::html::Document* document = app_->CurrentDocument();
  ASSERT_NE(document, nullptr);
  struct Case {
    int x, y;
    const char* id;
  } cases[] = {
      {10, 10, "top"},
      {60, 50, "in"},       // inside the frame, on its page's element
      {50, 40, "frame"},    // on the frame's left and top edge: the frame itself
      {50, 60, "frame"},    // on its left edge
      {200, 120, "html"},   // inside the frame, below its page's content
      {249, 139, "html"},
      {250, 140, "frame"},  // on its far corner: not strictly inside
      {260, 150, "html"},   // outside: the outer page (its body holds only placed boxes)
  };
  for (const Case& k : cases) EXPECT_EQ(IdAt(document, k.x, k.y), k.id) << k.x << "," << k.y;
  // A frame whose page cannot be had answers for itself.
  ASSERT_EQ(InApp(u"document.getElementById('frame').setAttribute('src', 'missing.html'), 1"), "1");
  EXPECT_EQ(IdAt(document, 60, 50), "frame");
}

TEST_F(FramesAndBitmaps, PageIsDrawnIntoABitmapOfTheAskedSize) {
  Show("framed.html");
  platform::html::Document* document = app_->CurrentDocument();
  ASSERT_NE(document, nullptr);
  const int viewWidth = document->ViewWidth();
  ASSERT_GT(viewWidth, 400);
  HBITMAP bitmap = vyr::host::RenderContainerToBitmap(0, 0, viewWidth / 2, 100, app_->Window());
  ASSERT_NE(bitmap, nullptr);
  ::gdi::PixelView view;
  ASSERT_TRUE(::gdi::GetBitmapPixels(bitmap, &view));
  EXPECT_EQ(view.width, viewWidth / 2);
  EXPECT_EQ(view.height, 100);
  // The page's view is scaled to the bitmap: the red bar covers the left half of its width.
  const int viewHeight = document->ViewHeight();
  const int barRows = 30 * 100 / viewHeight;
  EXPECT_EQ(view.Row(0)[0] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(view.Row(barRows - 1)[viewWidth / 4 - 2] & 0xFFFFFF, 0xFF0000u);
  EXPECT_NE(view.Row(barRows - 1)[viewWidth / 4 + 2] & 0xFFFFFF, 0xFF0000u);
  EXPECT_NE(view.Row(barRows + 2)[10] & 0xFFFFFF, 0xFF0000u);
  DeleteObject(bitmap);

  // Drawn into the rectangle from (100, 0) to (200, 100): nothing left of it.
  bitmap = vyr::host::RenderContainerToBitmap(100, 0, 200, 100, app_->Window());
  ASSERT_NE(bitmap, nullptr);
  ASSERT_TRUE(::gdi::GetBitmapPixels(bitmap, &view));
  EXPECT_NE(view.Row(0)[50] & 0xFFFFFF, 0xFF0000u);
  EXPECT_EQ(view.Row(0)[110] & 0xFFFFFF, 0xFF0000u);
  DeleteObject(bitmap);
}

TEST_F(FramesAndBitmaps, BitmapSizesOutsideTheBoundsGiveNone) {
  Show("framed.html");
  const struct {
    int width, height;
  } sizes[] = {{0, 10}, {10, 0}, {-5, 10}, {vyr::host::kMaxRenderSide + 1, 10}, {10, 1 << 30}};
  for (const auto& s : sizes) {
    EXPECT_EQ(vyr::host::RenderContainerToBitmap(0, 0, s.width, s.height, app_->Window()), nullptr)
        << s.width << "x" << s.height;
  }
  // No container on the window: none either.
  EXPECT_EQ(vyr::host::RenderContainerToBitmap(0, 0, 10, 10, nullptr), nullptr);
}

}  // namespace
}  // namespace vyr::ui::testing
