// "VYRDrova" objects: the members and their DISPIDs, loading Drova text and files with a class
// pick, merging window parts between classes, argument checks, construction from the class
// object, and the class reached from real page script through the document namespace.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <memory>
#include <vector>

#include "core/runtime/variants.h"
#include "package/drova.h"
#include "package/paths.h"
#include "package/script/drova_object.h"
#include "package/vfs.h"
#include "platform/html/script_engine.h"
#include "script/namespace.h"
#include "script/script_container.h"
#include "script_test_util.h"

namespace pkg = vyr::package;

namespace {

using vyr::package::script_test::Args;
using vyr::package::script_test::Document;
using vyr::package::script_test::MakeWindow;
using vyr::package::script_test::TempDir;

// Each member is called by DISPID through InvokeEx, and Call keeps the HRESULT apart from the
// returned number, because a refused call and an accepted one that reports a failure status are
// different outcomes here. Construct makes empty objects through the class object, and
// VYRDrovaClassOf then shows which class an object holds after LoadDVC or Merge. Loaded
// definitions go into a registry that outlives the objects, so the fixture empties it around each
// test, together with the record of repainted windows.
struct Call {
  HRESULT hr;
  LONG value;
};

// A value of -1 means that no number came back: the call was refused, or it succeeded with an
// empty result. The variant is cleared here, so callers have nothing to free.
Call Invoke(CVYRDispatchEx* object, DISPID id, WORD flags, Args& args) {
  VARIANT r;
  VariantInit(&r);
  HRESULT hr = object->InvokeEx(id, 0, flags, &args.Bind().params, &r, nullptr, nullptr);
  LONG value = hr == S_OK && r.vt != VT_EMPTY ? VariantToInteger(r) : -1;
  VariantClear(&r);
  return {hr, value};
}

Call Method(CVYRDispatchEx* object, DISPID id, Args& args) { return Invoke(object, id, DISPATCH_METHOD, args); }
// A bare Args() is a temporary and cannot bind to Args&, so it needs this overload. Chained calls
// such as Args().Number(5) already yield an lvalue reference, which is why Invoke does without
// one.
Call Method(CVYRDispatchEx* object, DISPID id, Args&& args) { return Invoke(object, id, DISPATCH_METHOD, args); }

// The result is read straight from ulVal, so its type is checked first. A VT_UI4 owns no memory
// and needs no VariantClear.
uint32_t IdOf(CVYRDispatchEx* object) {
  VARIANT r;
  VariantInit(&r);
  DISPPARAMS none{};
  EXPECT_EQ(object->InvokeEx(VYRDROVA_ID, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_UI4);
  return r.ulVal;
}

// The objects are reference counted, so the smart pointer gives back its one reference instead of
// deleting.
struct Released {
  void operator()(CVYRDispatchEx* o) const {
    if (o) o->Release();
  }
};
using ObjectPtr = std::unique_ptr<CVYRDispatchEx, Released>;

// An empty object, as script's `new VYRDrova()` makes it.
ObjectPtr Construct(HWND owner = nullptr) {
  // The class object is needed only for the construct call; it is released on return while the
  // object it made lives on.
  ObjectPtr cls(CVYRDispatchEx::Create(u"VYRDrova", owner, VYRDrovaGetIDsOfNames, VYRDrovaInvoke, 0));
  VARIANT r;
  VariantInit(&r);
  DISPPARAMS none{};
  EXPECT_EQ(cls->InvokeEx(0, 0, DISPATCH_CONSTRUCT, &none, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_DISPATCH);
  // The pointer is still used after the variant has given up its reference, so it must carry one
  // of its own, which ObjectPtr releases later.
  CVYRDispatchEx* made = VariantToVYRDispatchEx(r);
  VariantClear(&r);
  return ObjectPtr(made);
}

// RecordRepaint receives nothing but the window, so its record has to be global. It keeps order
// and repeats, which lets a test demand exactly one repaint.
std::vector<HWND> gRepainted;
void RecordRepaint(HWND window) { gRepainted.push_back(window); }

class DrovaObject : public ::testing::Test {
 protected:
  // Clearing first as well as last keeps a class such as "#card" from being found because an
  // earlier test registered it.
  void SetUp() override {
    pkg::DrovaClearForTesting();
    gRepainted.clear();
    VYRDrovaSetRepaintHandler(RecordRepaint);
  }
  void TearDown() override {
    VYRDrovaSetRepaintHandler(nullptr);
    pkg::DrovaClearForTesting();
  }
};

TEST_F(DrovaObject, MembersAnswerUnderTheirDispids) {
  ObjectPtr d = Construct();
  // The first pair fixes the element type for the braced ones after it; its literal decays to a
  // pointer, so names of different lengths fit.
  for (auto [name, want] : {std::pair{u"Id", VYRDROVA_ID}, {u"LoadDVC", VYRDROVA_LOADDVC}, {u"Merge", VYRDROVA_MERGE}}) {
    BSTR n = SysAllocString(name);
    DISPID id = 0;
    EXPECT_EQ(d->GetDispID(n, 0, &id), S_OK);
    EXPECT_EQ(id, want);
    SysFreeString(n);
  }
  // Built-in and status members come with the object.
  VARIANT r;
  DISPPARAMS none{};
  ASSERT_EQ(d->InvokeEx(VYRDISPID_SUCCESS, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_EQ(r.boolVal, VARIANT_TRUE);  // a constructed object starts as a success
  EXPECT_EQ(IdOf(d.get()), 0u);       // no class yet
  // Id can only be read. Using a known member in the wrong way gives a type mismatch, while 2 and
  // 77, which belong to no member, give member not found.
  EXPECT_EQ(Invoke(d.get(), VYRDROVA_ID, DISPATCH_PROPERTYPUT, Args().Number(5)).hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Method(d.get(), VYRDROVA_ID, Args()).hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Method(d.get(), 2, Args()).hr, DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(Method(d.get(), 77, Args()).hr, DISP_E_MEMBERNOTFOUND);
}

TEST_F(DrovaObject, LoadTextAndPickAClass) {
  ObjectPtr d = Construct();
  const char16_t* text = u"@define #card as public\r\n\tcolor: #102030\r\n\tlabel\r\n\t\ttext: Hi\r\n";
  EXPECT_EQ(Method(d.get(), VYRDROVA_LOADDVC, Args().Text(text)).value, VYRDROVA_OK);
  EXPECT_EQ(IdOf(d.get()), 0u);  // loading alone picks no class
  EXPECT_EQ(Method(d.get(), VYRDROVA_LOADDVC, Args().Text(text).Text(u"#card")).value, VYRDROVA_OK);
  // This handle is kept to the end of the test, so the later comparison can show that failed loads
  // left the very same class in place.
  pkg::DrovaHandle held = VYRDrovaClassOf(d.get());
  ASSERT_TRUE(held);
  EXPECT_EQ(held->className, "#card");
  EXPECT_NE(held->serial, 0u);
  EXPECT_EQ(IdOf(d.get()), held->serial);
  // The object holds a copy made for its window, not the registered class itself.
  EXPECT_NE(held, pkg::VYRLookupSkin(0, "#card", false));
  EXPECT_TRUE(held->parts.label.defined);
  EXPECT_EQ(held->parts.label.text, "Hi");

  // In the accepted cases the failure is in the returned status. The last two are refused before
  // any loading, so their value is the -1 that Invoke fills in. In "unknown class" the text itself
  // is good and just the pick fails.
  struct Case {
    const char* what;
    std::vector<const char16_t*> args;
    HRESULT hr;
    LONG value;
  } cases[] = {
      {"unknown class", {text, u"#nothing"}, S_OK, VYRDROVA_FAILED},
      {"empty text", {u""}, S_OK, VYRDROVA_FAILED},
      {"blank text", {u"  \t"}, S_OK, VYRDROVA_FAILED},
      {"key line outside a class", {u"color: red\r\n"}, S_OK, VYRDROVA_FAILED},
      {"missing file", {u"C:\\no\\such\\file.dvc"}, S_OK, VYRDROVA_FAILED},
      {"no arguments", {}, DISP_E_BADPARAMCOUNT, -1},
      {"three arguments", {text, u"#card", u"x"}, DISP_E_BADPARAMCOUNT, -1},
  };
  for (const Case& c : cases) {
    Args a;
    for (const char16_t* t : c.args) a.Text(t);
    Call r = Method(d.get(), VYRDROVA_LOADDVC, a);
    EXPECT_EQ(r.hr, c.hr) << c.what;
    if (c.hr == S_OK) EXPECT_EQ(r.value, c.value) << c.what;
  }
  // A failed pick keeps the class the object had.
  EXPECT_EQ(VYRDrovaClassOf(d.get()), held);
  // A number is no Drova text.
  EXPECT_EQ(Method(d.get(), VYRDROVA_LOADDVC, Args().Number(12)).value, VYRDROVA_FAILED);
  EXPECT_EQ(Invoke(d.get(), VYRDROVA_LOADDVC, DISPATCH_PROPERTYGET, Args().Text(text)).hr, DISP_E_TYPEMISMATCH);
}

TEST_F(DrovaObject, LongTextIsLoadedWhole) {
  // Texts beyond the path limit are definitions all the same: the last key must arrive.
  std::u16string text = u"@define #long as public\r\n";
  // Each line is 19 units long, so 200 of them add 3800 and the whole text has 3838, well past the
  // 2048 asserted below. The letters wrap after 26, so the same keys return several times and must
  // not stop the load.
  for (int i = 0; i < 200; ++i) text += u"\tkey" + std::u16string(1, u'a' + i % 26) + u": 0123456789\r\n";
  text += u"\tlast: here\r\n";
  ASSERT_GT(text.size(), 2048u);
  ObjectPtr d = Construct();
  EXPECT_EQ(Method(d.get(), VYRDROVA_LOADDVC, Args().Text(text.c_str()).Text(u"#long")).value, VYRDROVA_OK);
  pkg::DrovaHandle c = VYRDrovaClassOf(d.get());
  ASSERT_TRUE(c);
  // The keys of a class are found under "#class." in its own table, not under its name.
  EXPECT_EQ(pkg::DefsGetValue(*c->defs, "#class.last").value_or(""), "here");
}

TEST_F(DrovaObject, LoadFileReadsWindowPartsAndItsImages) {
  TempDir dir;
  // Eight signature bytes and "pixels" make the 14 bytes expected below. This is no complete
  // picture, so the test checks that the file's bytes are held, not that they decode.
  std::string png = dir.Write("over.png", std::string("\x89PNG\r\n\x1a\n", 8) + "pixels");
  std::string dvc = dir.Write("skin.dvc",
                              "@define #frame as public\r\n"
                              "\toverlay\r\n"
                              "\t\tfile: " + png + ", 0, 0, 4, 4\r\n"
                              "\t\tposition: 3, 4\r\n"
                              "\timage\r\n"
                              "\t\tfile: " + dir.win() + "\\missing.png\r\n"
                              "\ttitle\r\n"
                              "\t\tactive\r\n"
                              "\t\t\tcolor.fore: #ff0000\r\n"
                              "\t\tfont\r\n"
                              "\t\t\tface: @system.font.face\r\n"
                              "\t\t\theight: 12\r\n");
  // Widening byte by byte is right only for ASCII paths.
  std::u16string path(dvc.begin(), dvc.end());
  ObjectPtr d = Construct();
  ASSERT_EQ(Method(d.get(), VYRDROVA_LOADDVC, Args().Text(path.c_str()).Text(u"#frame")).value, VYRDROVA_OK);
  pkg::DrovaHandle c = VYRDrovaClassOf(d.get());
  ASSERT_TRUE(c);
  const pkg::SkinWindowParts& p = c->parts;
  ASSERT_TRUE(p.overlay.bitmap);
  EXPECT_EQ(p.overlay.bitmap->bytes.size(), 14u);
  EXPECT_TRUE(p.overlay.hasPosition);
  EXPECT_EQ(p.overlay.positionX, 3);
  EXPECT_EQ(p.overlay.positionY, 4);
  EXPECT_EQ(p.overlay.alignment, "");  // a position replaces the alignment
  EXPECT_TRUE(p.image.defined);
  EXPECT_FALSE(p.image.bitmap);  // an unreadable file leaves the part without a bitmap
  // "#ff0000" gains a full alpha byte in front, and -1 marks the colour that the text does not
  // set.
  EXPECT_EQ(p.title.activeFore, 0xFFFF0000);
  EXPECT_EQ(p.title.inactiveFore, -1);
  // The "@" name in the text has been replaced by the face it refers to.
  EXPECT_EQ(p.title.font.face, "Segoe UI");
  EXPECT_EQ(p.title.font.height, 12);
  // The registered class itself loads nothing: images belong to the copies in use.
  EXPECT_FALSE(pkg::VYRLookupSkin(0, "#frame", false)->parts.overlay.bitmap);
}

TEST_F(DrovaObject, MergeCopiesLoadedWindowPartsAndRepaints) {
  TempDir dir;
  std::string png = dir.Write("o.png", "img");
  std::string text = "@define #src as public\r\n\toverlay\r\n\t\tfile: " + png +
                     "\r\n\tlabel\r\n\t\ttext: from source\r\n"
                     "@define #dst as public\r\n\tlabel\r\n\t\ttext: mine\r\n\timage\r\n\t\tfile: keep.png\r\n";
  std::u16string wide(text.begin(), text.end());
  HWND window = MakeWindow();
  ASSERT_TRUE(window);
  ObjectPtr src = Construct(window), dst = Construct(window), empty = Construct(window);
  ASSERT_EQ(Method(src.get(), VYRDROVA_LOADDVC, Args().Text(wide.c_str()).Text(u"#src")).value, VYRDROVA_OK);
  ASSERT_EQ(Method(dst.get(), VYRDROVA_LOADDVC, Args().Text(wide.c_str()).Text(u"#dst")).value, VYRDROVA_OK);

  // Merge copies from the argument into the object it is called on. Both classes have a label and
  // the source's wins, while the image, which only the destination defines, stays.
  EXPECT_EQ(Method(dst.get(), VYRDROVA_MERGE, Args().Object(src.get())).value, VYRDROVA_OK);
  pkg::DrovaHandle merged = VYRDrovaClassOf(dst.get());
  ASSERT_TRUE(merged->parts.overlay.bitmap);
  EXPECT_EQ(merged->parts.overlay.file, png);
  EXPECT_EQ(merged->parts.label.text, "from source");
  EXPECT_EQ(merged->parts.image.file, "keep.png");  // the source has no image loaded
  // Comparing the whole vector proves a single repaint, and that it went to the owner window.
  EXPECT_EQ(gRepainted, std::vector<HWND>{window});
  EXPECT_FALSE(VYRDrovaClassOf(src.get())->parts.image.defined);  // the source is unchanged

  // An object without a class: 309, nothing copied, nothing repainted.
  gRepainted.clear();
  EXPECT_EQ(Method(empty.get(), VYRDROVA_MERGE, Args().Object(src.get())).value, VYRDROVA_NO_CLASS);
  EXPECT_TRUE(gRepainted.empty());

  // It has the right name but other member handlers, so a check by name alone would let it
  // through.
  ObjectPtr stranger(CVYRDispatchEx::Create(u"VYRDrova", nullptr, VYRFindMemberAdapter, nullptr, 0));
  struct Case {
    const char* what;
    CVYRDispatchEx* argument;
    HRESULT hr;
  } cases[] = {
      {"source without a class", empty.get(), DISP_E_TYPEMISMATCH},
      {"another class's object under the same name", stranger.get(), DISP_E_TYPEMISMATCH},
  };
  // A missing class is judged by side: without one in the destination the call is accepted and
  // answers VYRDROVA_NO_CLASS, without one in the source the argument itself is refused.
  for (const Case& c : cases) EXPECT_EQ(Method(dst.get(), VYRDROVA_MERGE, Args().Object(c.argument)).hr, c.hr) << c.what;
  EXPECT_EQ(Method(dst.get(), VYRDROVA_MERGE, Args().Text(u"#src")).hr, DISP_E_TYPEMISMATCH);
  EXPECT_EQ(Method(dst.get(), VYRDROVA_MERGE, Args()).hr, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Method(dst.get(), VYRDROVA_MERGE, Args().Object(src.get()).Object(src.get())).hr, DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Invoke(dst.get(), VYRDROVA_MERGE, DISPATCH_PROPERTYGET, Args().Object(src.get())).hr, DISP_E_TYPEMISMATCH);
  // Merging a class into itself changes nothing and succeeds.
  EXPECT_EQ(Method(dst.get(), VYRDROVA_MERGE, Args().Object(dst.get())).value, VYRDROVA_OK);
  // These two hold class copies made for the window, so they go before it does.
  dst.reset();
  src.reset();
  DestroyWindow(window);
}

TEST_F(DrovaObject, CreateHoldsTheGivenClass) {
  EXPECT_EQ(VYRDrovaCreate(nullptr), nullptr);
  size_t length = 0;
  std::string text = "@define #plain as public\r\n\tcolor: red\r\n";
  length = text.size();
  // The length goes in as the size of the text and is passed by pointer; a result of 1 means the
  // definitions were taken.
  ASSERT_EQ(pkg::DrovaLoadDefinitions(0, text, &length), 1);
  pkg::DrovaHandle c = pkg::VYRLookupSkin(0, "#plain", false);
  ObjectPtr d(VYRDrovaCreate(c));
  ASSERT_TRUE(d);
  EXPECT_TRUE(d->HasName(u"VYRDrova"));
  EXPECT_EQ(d->flags, DEXF_NAMED | DEXF_STATUS);
  EXPECT_EQ(IdOf(d.get()), c->serial);
  // Unlike LoadDVC, VYRDrovaCreate keeps the very handle it was given, here the registered class.
  EXPECT_EQ(VYRDrovaClassOf(d.get()), c);
  size_t live = VYRLiveObjectCount();
  d.reset();
  EXPECT_EQ(VYRLiveObjectCount(), live - 1);
}

TEST_F(DrovaObject, PageScriptMakesAndUsesObjects) {
  VYRDrovaRegisterScriptClass();
  Document doc;
  // The array is evaluated from left to right, and the order matters: b.Merge(a) first answers 309
  // because b has no class, then 0 once b has loaded "#t". The doubled backslashes leave the
  // escapes for the script to resolve.
  EXPECT_EQ(doc.Run(u"var a = new VYRDrova(); var b = new VYRDrova();"
                    u"var t = '@define #s as public\\r\\n\\tlabel\\r\\n\\t\\ttext: x\\r\\n"
                    u"@define #t as public\\r\\n\\tcolor: 1\\r\\n';"
                    u"[a.Id, a.LoadDVC(t, '#s'), a.Id > 0, b.Merge(a), b.LoadDVC(t, '#t'), b.Merge(a),"
                    u" String(a.Success)].join(',')"),
            u"0,0,true,309,0,0,true");
  // A failing HRESULT reaches the script as an exception, so the catch branch supplies the value
  // of the run.
  EXPECT_EQ(doc.Run(u"try { b.Merge(1); 'merged' } catch (e) { 'refused' }"), u"refused");
}

}  // namespace
