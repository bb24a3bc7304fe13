// A script object gives native code the skin it stands for.
#include <gtest/gtest.h>

#include <memory>

#include "package/drova.h"
#include "package/script/drova_object.h"
#include "ui/skin/drova_skins.h"
#include "ui/skin/script/container_skin.h"

namespace {

using namespace vyr::package;

// Checks that SKINGetObjectSkin gives a script object made from a drova class the skin of that
// class, and an empty handle for another kind of object or for null. The skin factory is installed
// before the definitions are loaded, and the class is then looked up and wrapped in an object.
// This deleter lets unique_ptr hold such objects by dropping one reference instead of deleting
// them.
struct Released {
  void operator()(CVYRDispatchEx* o) const {
    if (o) o->Release();
  }
};
using ObjectPtr = std::unique_ptr<CVYRDispatchEx, Released>;

// Callbacks for the object of another class; the test only asks for its skin, so they know no name
// and do nothing.
HRESULT NoNames(CVYRDispatchEx*, const char16_t*, DWORD, DISPID*) { return DISP_E_UNKNOWNNAME; }
HRESULT NoCalls(CVYRDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*, IServiceProvider*) {
  return S_OK;
}

TEST(ObjectSkin, DrovaObjectsGiveTheirClassSkinOthersNone) {
  DrovaClearForTesting();
  SKINInstallDrovaSkins();
  std::string text =
      "@define #panel as public\r\n"
      "\tlayer1: 1\r\n"
      "\tlayer1.type: vector\r\n";
  size_t n = text.size();
  ASSERT_EQ(DrovaLoadDefinitions(0, text, &n), 1);
  DrovaHandle cls = VYRLookupSkin(0, "#panel", false);
  ASSERT_TRUE(cls);
  SkinHandle classSkin = SKINFromDrovaClass(*cls);
  ASSERT_TRUE(classSkin);

  ObjectPtr drova(VYRDrovaCreate(cls));
  ASSERT_TRUE(drova);
  SkinHandle got = SKINGetObjectSkin(drova.get());
  ASSERT_TRUE(got);
  EXPECT_EQ(got.get(), classSkin.get());  // the class's own skin, shared
  EXPECT_EQ(got->layerCount, 1);

  // An object of another class, and no object at all.
  ObjectPtr other(CVYRDispatchEx::Create(u"VYRBinary", nullptr, NoNames, NoCalls, DEXF_NAMED | DEXF_STATUS));
  ASSERT_TRUE(other);
  EXPECT_FALSE(SKINGetObjectSkin(other.get()));
  EXPECT_FALSE(SKINGetObjectSkin(nullptr));

  drova.reset();
  EXPECT_EQ(classSkin->layerCount, 1);  // the skin outlives the object
  // Factory and definitions outlive the test, so both are reset for later tests in the process.
  DrovaSetSkinFactory(nullptr);
  DrovaClearForTesting();
}

}  // namespace
