// Behaviors that paint their elements, on a real page rendered into a plain pixel view: the
// painter's expansion widens what it may paint, it hears of its element's size before it paints
// and again only when the size changes, its hit test lets the pointer through to the element's
// parent (the page's own mouse events show where a click went), and an overlay hears where its
// element now is on the view whenever it moved.
#include <gtest/gtest.h>

#include <vector>

#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/host_site.h"
#include "platform/variant.h"

namespace platform::html {
namespace {

// Drives painting behaviors through a whole page and checks both the callbacks they get and the
// pixels they leave. A test first puts settings into a Factory, then builds a Page, whose
// constructor attaches the behaviors; FindBehavior copies the settings into a new PaintingBehavior
// at that moment, so later changes to the Factory do not reach it. Page renders into its own 100
// by 60 buffer, while the behavior records the arguments of its callbacks. The tests then read
// those records through Factory::made. Each test declares the Factory before the Page, so the page
// is destroyed first.
constexpr uint32_t kPaint = 0xFF123456;

// Fills its box in one colour; takes hits only on the right half of its element when asked to.
class PaintingBehavior : public AutomationObject,
                         public IElementBehavior,
                         public IElementBehaviorPainter,
                         public IElementBehaviorPainterOverlay {
 public:
  PaintingBehavior() : AutomationObject(1) {}
  // The overlay interface is given out only when info carries HTMLPAINTER_OVERLAY, so info must be
  // filled before the page asks. The casts pick the right base subobject, since the type is lost
  // once the pointer is stored as void*.
  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object == nullptr) return E_POINTER;
    if (iid == IID_IElementBehavior) {
      *object = static_cast<IElementBehavior*>(this);
    } else if (iid == IID_IElementBehaviorPainter) {
      *object = static_cast<IElementBehaviorPainter*>(this);
    } else if (iid == IID_IElementBehaviorPainterOverlay && (info.flags & HTMLPAINTER_OVERLAY) != 0) {
      *object = static_cast<IElementBehaviorPainterOverlay*>(this);
    } else {
      // Returns past the AddRef below: the base's own QueryInterface counts what it hands out, and
      // a second count would leak the object.
      return AutomationObject::QueryInterface(iid, object);
    }
    AddRef();
    return S_OK;
  }
  // One count serves all the inherited interfaces, whichever of them a caller holds.
  ULONG AddRef() override { return AutomationObject::AddRef(); }
  ULONG Release() override { return AutomationObject::Release(); }
  HRESULT Init(IElementBehaviorSite*) override { return S_OK; }
  HRESULT Notify(LONG, VARIANT*) override { return S_OK; }
  HRESULT Detach() override { return S_OK; }
  HRESULT GetDispID(BSTR, DWORD, DISPID* id) override {
    *id = DISPID_UNKNOWN;
    return DISP_E_UNKNOWNNAME;
  }
  HRESULT InvokeEx(DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) override {
    return DISP_E_MEMBERNOTFOUND;
  }
  HRESULT GetMemberName(DISPID, BSTR*) override { return E_NOTIMPL; }
  // S_FALSE ends an enumeration at once, in line with GetDispID, which knows no name.
  HRESULT GetNextDispID(DWORD, DISPID, DISPID*) override { return S_FALSE; }

  // The right and bottom edges are exclusive. A box of {18, 12, 44, 30} fills columns 18 to 43 and
  // rows 12 to 29.
  HRESULT Draw(uint32_t* pixels, int width, int height, int stride, int left, int top, int right,
               int bottom) override {
    // Recorded before clipping, so a test sees the box as it was handed over, even where it leaves
    // the view.
    drawn.push_back(RECT{left, top, right, bottom});
    for (int y = std::max(top, 0); y < std::min(bottom, height); ++y) {
      // The stride counts bytes, not pixels, hence the step through uint8_t*: with a stride of
      // 400, row 12 starts 4800 bytes in.
      uint32_t* row = reinterpret_cast<uint32_t*>(reinterpret_cast<uint8_t*>(pixels) + y * stride);
      for (int x = std::max(left, 0); x < std::min(right, width); ++x) row[x] = color;
    }
    return S_OK;
  }
  HRESULT GetPainterInfo(ElementPainterInfo* out) override {
    *out = info;
    return S_OK;
  }
  // The point is relative to the element. With halfWidth at 10, x = 2 misses and x = 15 hits; with
  // the default 0, any x from 0 on hits.
  HRESULT HitTestPoint(POINT point, BOOL* hit, LONG* partId) override {
    asked.push_back(point);
    *hit = point.x >= halfWidth ? TRUE : FALSE;
    *partId = 0;
    return S_OK;
  }
  HRESULT OnResize(SIZE size) override {
    sizes.push_back(size);
    return S_OK;
  }
  HRESULT OnMove(RECT device) override {
    moves.push_back(device);
    return S_OK;
  }

  ElementPainterInfo info;
  uint32_t color = kPaint;
  int halfWidth = 0;
  std::vector<RECT> drawn, moves;
  std::vector<SIZE> sizes;
  std::vector<POINT> asked;

 private:
  // Private, so that the object can go only through Release, not by delete or as a local.
  ~PaintingBehavior() override = default;
};

class Factory : public IElementBehaviorFactory {
 public:
  HRESULT QueryInterface(REFIID iid, void** object) override {
    *object = iid == IID_IUnknown || iid == IID_IElementBehaviorFactory ? this : nullptr;
    return *object != nullptr ? S_OK : E_NOINTERFACE;
  }
  // The counts are constants because the factory is not heap-owned; Release never reports 0, and
  // QueryInterface can hand out this without counting.
  ULONG AddRef() override { return 2; }
  ULONG Release() override { return 1; }  // lives on the test's stack
  // The behavior's name and the site are ignored, so #Painted, #A and #B all yield a
  // PaintingBehavior, a new one for each call.
  HRESULT FindBehavior(BSTR, BSTR, IElementBehaviorSite*, IElementBehavior** behavior) override {
    made = new PaintingBehavior();
    made->info = next;
    // Each call takes one entry from the front of both lists, so colors needs at least as many
    // entries as zOrders. With zOrders empty, the behavior keeps next's layer and the colour
    // kPaint.
    if (!zOrders.empty()) {
      made->info.zOrder = zOrders.front();
      made->color = colors.front();
      zOrders.erase(zOrders.begin());
      colors.erase(colors.begin());
    }
    made->halfWidth = nextHalf;
    // This reference belongs to kept and is dropped in ~Factory, so a test can read the records as
    // long as the factory lives.
    made->AddRef();
    kept.push_back(made);
    *behavior = made;
    return S_OK;
  }
  ~Factory() {
    for (PaintingBehavior* b : kept) b->Release();
  }
  ElementPainterInfo next;
  std::vector<LONG> zOrders;  // for the behaviors made next, in turn
  std::vector<uint32_t> colors;
  int nextHalf = 0;
  // The latest behavior made, null until the page asks for one. With several on a page, the
  // earlier ones are reached through kept.
  PaintingBehavior* made = nullptr;
  std::vector<PaintingBehavior*> kept;
};

// The result of ExecScript is not checked here; a script that fails shows only as an unexpected
// text in the caller's comparison.
std::string Eval(Document* doc, const std::u16string& code) {
  VARIANT r;
  VariantInit(&r);
  doc->Engine()->ExecScript(code, u"", &r);
  std::string text = VariantText(r);
  VariantClear(&r);
  return text;
}

struct Page {
  explicit Page(Factory* factory, const std::string& body) {
    doc = Document::Parse("<html><body style='margin:0;background:#FFFFFF'>" + body + "</body></html>",
                          "vyr:/app/page.html");
    // The factory has to be in place before AttachBehaviors, which is when the elements' behaviors
    // are looked up.
    doc->SetBehaviorFactory(factory);
    doc->AttachBehaviors();
    doc->RunScripts();
    doc->DocumentReady();
    doc->SetViewSize(100, 60);
  }
  // Clears the buffer first, so pixels of an earlier frame cannot satisfy a check. It returns one
  // pixel, and the whole frame stays in pixels for further reads.
  uint32_t Render(int x, int y) {
    pixels.assign(100 * 60, 0);
    doc->Render(pixels.data(), 100, 60, 100 * 4);
    return pixels[static_cast<size_t>(y) * 100 + x];
  }
  std::unique_ptr<Document> doc;
  std::vector<uint32_t> pixels;
};

// On the view the inner box covers 20,15 to 40,25: the offsets add up (10 + 10 and 10 + 5), then
// come its width of 20 and height of 10.
constexpr char kBox[] =
    "<div id='outer' style='position:absolute;left:10px;top:10px;width:60px;height:30px'>"
    "<div id='box' style='position:absolute;left:10px;top:5px;width:20px;height:10px;"
    "behavior:url(#default#Painted)'></div></div>";

TEST(BehaviorPainter, ExpansionWidensThePaintedBoxOnEachSide) {
  // box is the element's 20,15,40,25 moved outwards by expand: {2, 3, 4, 5} gives 20 - 2, 15 - 3,
  // 40 + 4 and 25 + 5.
  struct Case { RECT expand; RECT box; };
  const Case cases[] = {
      {{0, 0, 0, 0}, {20, 15, 40, 25}},
      {{2, 3, 4, 5}, {18, 12, 44, 30}},
      {{-1, 0, -1, 0}, {21, 15, 39, 25}},  // negative values paint inside the element
  };
  for (const Case& c : cases) {
    Factory factory;
    factory.next.expand = c.expand;
    Page page(&factory, kBox);
    page.Render(0, 0);
    ASSERT_EQ(factory.made->drawn.size(), 1u);
    const RECT& d = factory.made->drawn[0];
    EXPECT_EQ(d.left, c.box.left);
    EXPECT_EQ(d.top, c.box.top);
    EXPECT_EQ(d.right, c.box.right);
    EXPECT_EQ(d.bottom, c.box.bottom);
    // The pixels just inside and just outside the painted box.
    EXPECT_EQ(page.pixels[static_cast<size_t>(c.box.top) * 100 + c.box.left], kPaint);
    EXPECT_EQ(page.pixels[static_cast<size_t>(c.box.bottom - 1) * 100 + c.box.right - 1], kPaint);
    // In the negative case this is x = 20, a pixel of the element itself that has to stay
    // unpainted.
    EXPECT_NE(page.pixels[static_cast<size_t>(c.box.top) * 100 + c.box.left - 1], kPaint);
    EXPECT_NE(page.pixels[static_cast<size_t>(c.box.bottom) * 100 + c.box.right - 1], kPaint);
  }
}

TEST(BehaviorPainter, ResizeIsToldOnFirstPaintAndOnlyWhenTheSizeChanges) {
  Factory factory;
  Page page(&factory, kBox);
  page.Render(0, 0);
  page.Render(0, 0);
  ASSERT_EQ(factory.made->sizes.size(), 1u);
  EXPECT_EQ(factory.made->sizes[0].cx, 20);
  EXPECT_EQ(factory.made->sizes[0].cy, 10);
  // A move alone is no resize.
  Eval(page.doc.get(), u"document.getElementById('box').style.left = '12px'");
  page.Render(0, 0);
  EXPECT_EQ(factory.made->sizes.size(), 1u);
  Eval(page.doc.get(), u"document.getElementById('box').style.width = '30px'");
  page.Render(0, 0);
  ASSERT_EQ(factory.made->sizes.size(), 2u);
  EXPECT_EQ(factory.made->sizes[1].cx, 30);
  // One draw for each of the four renders: the renders without a size call did paint.
  EXPECT_EQ(factory.made->drawn.size(), 4u);
}

TEST(BehaviorPainter, HitTestingPainterLetsClicksThroughToTheParent) {
  // A click bubbles, so a hit on the box logs twice: 'box' from its own handler, then the source's
  // id from outer's. A click that falls through to outer logs 'outer' once.
  const char16_t* handlers =
      u"var got = []; document.getElementById('box').onclick = function() { got.push('box'); };"
      u"document.getElementById('outer').onclick = function() { got.push(event.srcElement.id); };";
  for (bool hitTesting : {true, false}) {
    Factory factory;
    factory.next.flags = hitTesting ? HTMLPAINTER_TRANSPARENT | HTMLPAINTER_HITTEST : HTMLPAINTER_TRANSPARENT;
    factory.nextHalf = 10;
    Page page(&factory, kBox);
    page.Render(0, 0);
    Eval(page.doc.get(), handlers);
    // Left half of the box (view 22,18: element point 2,3), then its right half.
    page.doc->PointerDown(22, 18);
    page.doc->PointerUp(22, 18);
    // Element x is 35 - 20 = 15, past the half at 10, so the painter takes this one.
    page.doc->PointerDown(35, 18);
    page.doc->PointerUp(35, 18);
    EXPECT_EQ(Eval(page.doc.get(), u"got.join(',')"), hitTesting ? "outer,box,box" : "box,box,box,box")
        << hitTesting;
    if (hitTesting) {
      ASSERT_FALSE(factory.made->asked.empty());
      EXPECT_EQ(factory.made->asked.front().x, 2);
      EXPECT_EQ(factory.made->asked.front().y, 3);
      // Script's elementFromPoint has to agree with the clicks about which element is hit.
      EXPECT_EQ(Eval(page.doc.get(), u"document.elementFromPoint(22, 18).id"), "outer");
      EXPECT_EQ(Eval(page.doc.get(), u"document.elementFromPoint(35, 18).id"), "box");
    } else {
      EXPECT_TRUE(factory.made->asked.empty());
    }
  }
}

TEST(BehaviorPainter, OverlayHearsWhereItsElementMovedOnTheView) {
  Factory factory;
  factory.next.flags = HTMLPAINTER_OVERLAY;
  // The spacer above puts the box at 200, below the 60 pixel view; its place is told all the same.
  // The one below leaves room to scroll.
  Page page(&factory, "<div style='height:200px'></div>"
                      "<div id='box' style='width:20px;height:10px;behavior:url(#default#Painted)'></div>"
                      "<div style='height:200px'></div>");
  page.Render(0, 0);
  page.Render(0, 0);
  ASSERT_EQ(factory.made->moves.size(), 1u);
  EXPECT_EQ(factory.made->moves[0].top, 200);
  EXPECT_EQ(factory.made->moves[0].bottom, 210);
  EXPECT_EQ(factory.made->moves[0].right, 20);
  // The element stays where it is in the document; on the view its top goes from 200 to 200 - 150
  // = 50.
  page.doc->ScrollTo(0, 150);
  page.Render(0, 0);
  ASSERT_EQ(factory.made->moves.size(), 2u);
  EXPECT_EQ(factory.made->moves[1].top, 50);
  // Without the overlay flag no place is told.
  Factory plain;
  Page other(&plain, kBox);
  other.Render(0, 0);
  EXPECT_TRUE(plain.made->moves.empty());
}

TEST(BehaviorPainter, OverlappingPaintersStackByZOrderThenDocumentOrder) {
  // Two painted boxes over each other; the pixel they share shows the one painted last.
  struct Case { LONG first, second; uint32_t shown; };
  constexpr uint32_t kFirst = 0xFF0000AA, kSecond = 0xFF00AA00;
  const Case cases[] = {
      {0, 0, kSecond},  // same layer: document order
      {7, 0, kFirst},   // above content over an unlayered painter
      {3, 0, kSecond},  // a background under it
      {8, 6, kFirst},   // the window's top over above-flow
      {4, 5, kSecond},  // below content under below flow
      {2, 3, kFirst},   // content replacement over a background
  };
  // The layers are not in numeric order: 0 lies above 3 but below 7, so comparing the two numbers
  // would give the wrong box for {3, 0}.
  for (const Case& c : cases) {
    Factory factory;
    factory.zOrders = {c.first, c.second};
    factory.colors = {kFirst, kSecond};
    Page page(&factory,
              "<div style='position:absolute;left:0;top:0;width:20px;height:20px;behavior:url(#default#A)'></div>"
              "<div style='position:absolute;left:10px;top:10px;width:20px;height:20px;behavior:url(#default#B)'></div>");
    EXPECT_EQ(page.Render(15, 15), c.shown) << c.first << " " << c.second;
    // Points that only one box covers show that both painted, so the shared pixel was decided by
    // stacking and not by a missing painter.
    EXPECT_EQ(page.pixels[5 * 100 + 5], kFirst);
    EXPECT_EQ(page.pixels[25 * 100 + 25], kSecond);
  }
}

}  // namespace
}  // namespace platform::html
