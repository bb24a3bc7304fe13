// "VYRSystemService" and "VYRImageList" from real page script. A service object starts, stops
// and queries its unit through a service manager the test serves on a private system bus, and
// answers as a system without one where none runs; an image list keeps the strip that the
// image pipeline loaded and the cell size script gave, or the image's own.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "script/objects/image_list_object.h"
#include "script/objects/system_service_object.h"
#include "script_test_util.h"
#include "tests/support/fake_service_manager.h"

namespace {

using vyr::package::script_test::Document;

TEST(SystemService, ConstructionAnswersAsASystemWithoutServiceManager) {
  VYRSystemServiceRegisterScriptClass();
  vyr::test::NoSystemBus none;
  Document document;
  EXPECT_EQ(document.Run(u"var s = new VYRSystemService('C:\\\\tools\\\\My Tool.exe', 0);"
                         u"[s.Success, s.ErrorCode, typeof s.Install, typeof s.Start].join(',')"),
            u"false,503,undefined,undefined");
  EXPECT_EQ(document.Run(u"var out = [];"
                         u"function t(name, f) { try { f(); out.push(name + ':ok'); } catch (e) { out.push(name); } }"
                         u"t('none', function () { new VYRSystemService(); });"
                         u"t('one', function () { new VYRSystemService('a.exe'); });"
                         u"t('three', function () { new VYRSystemService('a.exe', 0, 1); });"
                         u"t('call', function () { VYRSystemService('a.exe', 0); });"
                         u"out.join(' ')"),
            u"none one three call");
}

TEST(SystemService, StartsStopsAndQueriesItsUnitThroughTheServiceManager) {
  VYRSystemServiceRegisterScriptClass();
  vyr::test::PrivateSystemBus bus;
  ASSERT_TRUE(bus.Ok());
  vyr::test::FakeServiceManager manager(bus, {{"My_Tool.service", {"inactive", false}},
                                              {"Locked.service", {"inactive", true}}});
  ASSERT_TRUE(manager.Ok());
  Document document;
  EXPECT_EQ(document.Run(u"var s = new VYRSystemService('C:\\\\tools\\\\My Tool.exe', 0);"
                         u"var out = [s.Success];"
                         u"out.push(s.QueryInfo().State);"
                         u"out.push(s.Start().Success, s.QueryInfo().State);"
                         u"out.push(s.Start().Success);"  // already running counts as started
                         u"out.push(s.Stop().Success, s.QueryInfo().State);"
                         u"var i = s.Invoke('ping', 'x');"  // no command pipe to the service
                         u"out.push(i.Success, i.ErrorCode);"
                         u"out.join(',')"),
            u"true,Stopped,true,Running,true,true,Stopped,false,104");
  EXPECT_EQ(manager.Calls(),
            (std::vector<std::string>{"StartUnit My_Tool.service replace", "StopUnit My_Tool.service replace"}));
  // A unit the manager does not know: no state; removing it counts as done.
  EXPECT_EQ(document.Run(u"var m = new VYRSystemService('C:\\\\x\\\\Missing.exe', 0);"
                         u"var q = m.QueryInfo();"
                         u"[m.Success, q.Success, q.SystemErrorCode, typeof q.State, m.Uninstall().Success].join(',')"),
            u"true,false,1060,undefined,true");
}

TEST(SystemService, NamesAndPipeAnswers) {
  struct Name {
    const char* path;
    const char* service;
    const char* display;
  } names[] = {
      {"C:\\any\\folder\\My Tool.exe", "My_Tool", "My Tool"},
      {"/opt/x/run.me.exe", "run.me", "run.me"},
      {"plain", "plain", "plain"},
      {"C:\\a b\\c d e", "c_d_e", "c d e"},
  };
  for (const Name& n : names) {
    EXPECT_EQ(SystemServiceName(n.path), n.service) << n.path;
    EXPECT_EQ(SystemServiceDisplayName(n.path), n.display) << n.path;
  }
  struct Answer {
    const char* text;
    int32_t code;
    const char* data;
    int32_t systemError;
  } answers[] = {
      {"0,hello", 0, "hello", -1}, {"5,32", 5, "32", 32}, {"7,", 7, "", -1},
      {"0,a,b", 0, "a,b", -1},     {"nothing", 309, "", -1}, {"", 309, "", -1},
  };
  for (const Answer& a : answers) {
    const SystemServiceAnswer got = ParseSystemServiceAnswer(a.text);
    EXPECT_EQ(got.code, a.code) << a.text;
    EXPECT_EQ(got.data, a.data) << a.text;
    EXPECT_EQ(got.systemErrorCode, a.systemError) << a.text;
  }
}

// A loader standing in for the image pipeline: "strip.png" is 64 x 16, anything else is missing.
bool FakeLoader(const std::string& path, int size, VYRImageListImage* out) {
  if (path.find("strip.png") == std::string::npos || size != 32) return false;
  out->image = std::make_shared<int>(7);
  out->width = 64;
  out->height = 16;
  return true;
}

TEST(ImageList, CellsFromScriptOrFromTheWholeImage) {
  VYRImageListRegisterScriptClass();
  VYRImageListSetLoader(FakeLoader);
  Document document;
  document.Run(u"window.whole = new VYRImageList('C:\\\\img\\\\strip.png');"
               u"window.cells = new VYRImageList('C:\\\\img\\\\strip.png', 16, -1, 3);"
               u"window.missing = new VYRImageList('C:\\\\img\\\\none.png', 16, 16); ''");
  EXPECT_EQ(document.Run(u"[whole.Success, cells.Success, missing.Success].join(',')"), u"true,true,false");
  struct Case {
    const char16_t* name;
    bool image;
    int32_t width, height, extra;
  } cases[] = {{u"whole", true, 64, 16, 0}, {u"cells", true, 16, 16, 3}, {u"missing", false, 16, 16, 0}};
  for (const Case& c : cases) {
    VARIANT v;
    VariantInit(&v);
    ASSERT_EQ(document.engine->ExecScript(c.name, u"JScript", &v), S_OK);
    VYRImageListRecord record;
    ASSERT_TRUE(VYRImageListFromDispatch(v.pdispVal, &record));
    EXPECT_EQ(record.image != nullptr, c.image);
    EXPECT_EQ(record.cellWidth, c.width);
    EXPECT_EQ(record.cellHeight, c.height);
    EXPECT_EQ(record.extra, c.extra);
    VariantClear(&v);
  }
  // Two arguments are refused; the object answers no member of its own.
  EXPECT_EQ(document.Run(u"var r = []; try { new VYRImageList('a', 1); r.push('two:ok'); } catch (e) { r.push('two'); }"
                         u"try { whole.Draw(); r.push('draw:ok'); } catch (e) { r.push('draw'); }"
                         u"r.join(' ')"),
            u"two draw");
  VYRImageListSetLoader(nullptr);
  EXPECT_EQ(document.Run(u"new VYRImageList('C:\\\\img\\\\strip.png').Success + ''"), u"false");
}

}  // namespace
