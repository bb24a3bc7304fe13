// The object-id group of "VYRCC" from real page script: ids that name an object for any page,
// closed on first use or by "VYRCloseId" and refused ever after, handle information, and the
// kinds of values that "VYRGetObjectType" tells apart.
#include <gtest/gtest.h>

#include "core/runtime/variants.h"
#include "script/objects/list_object.h"
#include "script/values.h"
#include "script_test_util.h"
#include "services/object_id_methods.h"

namespace {

using vyr::package::script_test::Document;

// Puts a "vyrcc" object on the window of a real page, so the tests reach the members by name
// through the script engine. The last checks call the invoke function directly, where the HRESULT
// itself can be compared.
class ObjectIds : public ::testing::Test {
 protected:
  ObjectIds() {
    VYRListRegisterScriptClasses();
    document = std::make_unique<Document>();
    vyrcc = CVYRDispatchEx::Create(u"VYRCC", document->window, VYRFindMemberAdapter, VYRCCObjectIdMethodsInvoke,
                                   DEXF_NAMED);
    const struct {
      DISPID id;
      const char16_t* name;
    } members[] = {{VYRCC_OBJECTTOID, u"VYRObjectToId"}, {VYRCC_IDTOOBJECT, u"VYRIdToObject"},
                   {VYRCC_GETIDINFO, u"VYRGetIdInfo"},   {VYRCC_CLOSEID, u"VYRCloseId"},
                   {VYRCC_GETOBJECTTYPE, u"VYRGetObjectType"}};
    // Ties each script name to its DISPID; a call by name from the page then arrives at the invoke
    // function with that id.
    for (const auto& m : members) VYRRegisterMember(vyrcc, m.id, m.name, VYRMEMBER_METHOD, 1);
    VARIANT window;
    VariantInit(&window);
    // Evaluating the bare name "window" yields the page's global object as a dispatch value, on
    // which "vyrcc" is then set as a property.
    document->engine->ExecScript(u"window", u"JScript", &window);
    IDispatchEx* windowEx = nullptr;
    window.pdispVal->QueryInterface(IID_IDispatchEx, reinterpret_cast<void**>(&windowEx));
    SetScriptPropertyDispatch(windowEx, u"vyrcc", vyrcc);
    windowEx->Release();
    VariantClear(&window);
  }
  ~ObjectIds() override {
    // The page goes first, while the fixture's own reference still keeps the object that its
    // window was given.
    document.reset();
    vyrcc->Release();
  }
  std::u16string Run(const std::u16string& code) { return document->Run(code); }
  std::unique_ptr<Document> document;
  CVYRDispatchEx* vyrcc = nullptr;
};

TEST_F(ObjectIds, IdsNameObjectsUntilClosed) {
  // Counts are compared with this starting value, so ids that already exist do not disturb the
  // test.
  const size_t before = VYRObjectIdCount();
  // "kept" has no second argument and resolves twice. "once" was made with true: its first use
  // gives 0 and the list of Length 1, its second only the one-element answer 2.
  EXPECT_EQ(Run(u"var l = new VYRList(); l.AddLast('x');"
                u"var kept = vyrcc.VYRObjectToId(l), once = vyrcc.VYRObjectToId(l, true);"
                u"var a = vyrcc.VYRIdToObject(kept[1]), b = vyrcc.VYRIdToObject(kept[1]);"
                u"var o1 = vyrcc.VYRIdToObject(once[1]), o2 = vyrcc.VYRIdToObject(once[1]);"
                u"[kept[0], kept[1] != once[1], a[0], a[1].Get(0).Param1, b[0], o1[0], o1[1].Length, o2.join(' ')].join(',')"),
            u"0,true,0,x,0,0,1,2");
  // Two ids were made and "once" went with its first use, which leaves one more than before.
  EXPECT_EQ(VYRObjectIdCount(), before + 1);
  // The first close answers 0 and the second 2. The number and the string get 2 and no id, so the
  // count returns to its start.
  EXPECT_EQ(Run(u"[vyrcc.VYRCloseId(kept[1]), vyrcc.VYRCloseId(kept[1]), vyrcc.VYRIdToObject(kept[1]).join(' '),"
                u" vyrcc.VYRIdToObject(12345).join(' '), vyrcc.VYRObjectToId(5).join(' '),"
                u" vyrcc.VYRObjectToId('text', true).join(' ')].join(',')"),
            u"0,2,2,2,2,2");
  EXPECT_EQ(VYRObjectIdCount(), before);
}

TEST_F(ObjectIds, TypesHandlesAndCallForms) {
  EXPECT_EQ(Run(u"[vyrcc.VYRGetObjectType(5), vyrcc.VYRGetObjectType('x'), vyrcc.VYRGetObjectType(new VYRList()),"
                u" vyrcc.VYRGetObjectType({}), vyrcc.VYRGetIdInfo(new VYRList()).join(' '),"
                u" vyrcc.VYRGetIdInfo(3).join(' ')].join(',')"),
            u"UNKNOWN,UNKNOWN,VYR,UNKNOWN,2,2");
  // A bare name in the output means the call threw; one that returned would add ":ok".
  EXPECT_EQ(Run(u"var out = [];"
                u"function t(name, f) { try { f(); out.push(name + ':ok'); } catch (e) { out.push(name); } }"
                u"t('to-none', function () { vyrcc.VYRObjectToId(); });"
                u"t('to-three', function () { vyrcc.VYRObjectToId(1, 2, 3); });"
                u"t('back-two', function () { vyrcc.VYRIdToObject(1, 2); });"
                u"t('close-none', function () { vyrcc.VYRCloseId(); });"
                u"t('type-two', function () { vyrcc.VYRGetObjectType(1, 2); });"
                u"out.join(' ')"),
            u"to-none to-three back-two close-none type-two");
  // A page whose browser is detached has no such members: the chain goes on.
  document->container->browserAttached = false;
  VARIANT value, result;
  // A plain number is a valid argument here, as the script calls above show, so the refusal comes
  // from the detached browser.
  VariantFromLong(&value, 1);
  VariantInit(&result);
  DISPPARAMS params{&value, nullptr, 1, 0};
  EXPECT_EQ(VYRCCObjectIdMethodsInvoke(vyrcc, VYRCC_GETOBJECTTYPE, 0, DISPATCH_METHOD, &params, &result, nullptr,
                                       nullptr),
            DISP_E_MEMBERNOTFOUND);
  // Attached again, so the next two refusals can only come from the call kind and the DISPID.
  document->container->browserAttached = true;
  // Not a method call, or a DISPID of another group.
  EXPECT_EQ(VYRCCObjectIdMethodsInvoke(vyrcc, VYRCC_GETOBJECTTYPE, 0, DISPATCH_PROPERTYGET, &params, &result, nullptr,
                                       nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(VYRCCObjectIdMethodsInvoke(vyrcc, 1036, 0, DISPATCH_METHOD, &params, &result, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  VariantClear(&result);
}

}  // namespace
