// Handle objects: registration counts per native thing, named handles that outlive their
// script objects, forced destroys that release once, and the members script sees.
#include <gtest/gtest.h>

#include "script/handles.h"

namespace {

int gSocketsClosed = 0;
void CloseSocket(VYRHANDLE*) { ++gSocketsClosed; }

TEST(Handles, TwoObjectsForOneSocketCloseItOnce) {
  VYRSetHandleReleaser(1, CloseSocket);
  gSocketsClosed = 0;
  CVYRDispatchEx* first = VYRCreateHandleObject(nullptr, nullptr, 1, 77, 77);
  CVYRDispatchEx* second = VYRCreateHandleObject(nullptr, nullptr, 1, 77, 77);
  first->Release();
  EXPECT_EQ(gSocketsClosed, 0);
  second->Release();
  EXPECT_EQ(gSocketsClosed, 1);
}

TEST(Handles, NamedHandlesLiveUntilAForcedDestroy) {
  VYRSetHandleReleaser(11, CloseSocket);
  gSocketsClosed = 0;
  CVYRDispatchEx* named = VYRCreateHandleObject("Ready", nullptr, 11, 5, 5);
  CVYRDispatchEx* other = VYRCreateHandleObject("READY", nullptr, 11, 6, 6);
  VYRHandleRef found = VYRHandleFindByName("ready");
  ASSERT_TRUE(found);
  EXPECT_EQ(found->object, 5u);  // the first record keeps the name
  named->Release();
  EXPECT_EQ(gSocketsClosed, 0);
  EXPECT_TRUE(VYRHandleFindByName("Ready"));
  EXPECT_EQ(VYRHandleDestroy(true, found), 1);
  EXPECT_EQ(gSocketsClosed, 1);
  EXPECT_FALSE(VYRHandleFindByName("Ready"));
  EXPECT_EQ(VYRHandleDestroy(true, found), 0);  // a second destroy does nothing
  other->Release();
  EXPECT_EQ(gSocketsClosed, 2);
}

TEST(Handles, ForcedDestroyThenObjectDeathReleasesOnce) {
  VYRSetHandleReleaser(8, CloseSocket);
  gSocketsClosed = 0;
  CVYRDispatchEx* object = VYRCreateHandleObject(nullptr, nullptr, 8, 9, 9);
  VARIANT v;
  VariantFromDispatch(&v, object);
  VYRHandleRef handle = VYRHandleFromVariant(v);
  ASSERT_TRUE(handle);
  EXPECT_EQ(VYRHandleDestroy(true, handle), 1);
  EXPECT_FALSE(VYRHandleFromVariant(v));
  EXPECT_FALSE(VYRHandleObjectIsValid(object));
  VariantClear(&v);
  object->Release();
  EXPECT_EQ(gSocketsClosed, 1);
  // A recycled identity counts afresh after a forced destroy.
  CVYRDispatchEx* again = VYRCreateHandleObject(nullptr, nullptr, 8, 9, 9);
  again->Release();
  EXPECT_EQ(gSocketsClosed, 2);
}

TEST(Handles, MembersSeenByScript) {
  CVYRDispatchEx* object = VYRCreateHandleObject(nullptr, nullptr, 4, 1234, 1234);
  BSTR names[] = {SysAllocString(u"Id"), SysAllocString(u"Cancel")};
  DISPID id = 0, cancel = 0;
  ASSERT_EQ(object->GetDispID(names[0], 0, &id), S_OK);
  ASSERT_EQ(object->GetDispID(names[1], 0, &cancel), S_OK);
  DISPPARAMS none{};
  VARIANT r;
  ASSERT_EQ(object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_UI4);
  EXPECT_EQ(r.ulVal, 1234u);
  EXPECT_EQ(object->InvokeEx(id, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(object->InvokeEx(cancel, 0, DISPATCH_METHOD, &none, &r, nullptr, nullptr), DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(object->InvokeEx(0, 0, DISPATCH_CONSTRUCT, &none, &r, nullptr, nullptr), DISP_E_EXCEPTION);
  for (BSTR n : names) SysFreeString(n);
  object->Release();
}

}  // namespace
