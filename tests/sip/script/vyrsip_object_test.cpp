// "VYRSIP" objects: each stands for its transaction and gives the same handle back, objects of
// one transaction share their members, nothing else is ever taken for one, and an object whose
// container has gone does nothing.
#include <gtest/gtest.h>

#include <memory>

#include "script/member_table.h"
#include "script/script_container.h"
#include "sip/script/vyrsip_object.h"
#include "tests/sip/sip_test_support.h"

namespace {

// A registered container on this thread's window (no document is needed to own objects).
class Container {
 public:
  Container() {
    static bool registered = false;
    if (!registered) {
      WNDCLASSA wc{};
      wc.lpfnWndProc = DefWindowProcA;
      wc.lpszClassName = "VYRSIPObjectTest";
      RegisterClassA(&wc);
      registered = true;
    }
    ref = std::make_shared<VYRScriptContainer>();
    ref->window = CreateWindowExA(0, "VYRSIPObjectTest", "c", 0, 0, 0, 10, 10, nullptr, nullptr, nullptr, nullptr);
    VYRRegisterScriptContainer(ref);
  }
  ~Container() {
    VYRUnregisterScriptContainer(ref);
    DestroyWindow(ref->window);
  }
  VYRContainerRef ref;
};

HRESULT Put(IDispatchEx* object, const char16_t* name, const char16_t* text) {
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetDispID(n, fdexNameEnsure, &id);
  SysFreeString(n);
  if (FAILED(hr)) return hr;
  VARIANT value;
  value.vt = VT_BSTR;
  value.bstrVal = SysAllocString(text);
  DISPID named = DISPID_PROPERTYPUT;
  DISPPARAMS params{&value, &named, 1, 1};
  hr = object->InvokeEx(id, 0, DISPATCH_PROPERTYPUT, &params, nullptr, nullptr, nullptr);
  VariantClear(&value);
  return hr;
}

std::u16string Get(IDispatchEx* object, const char16_t* name) {
  BSTR n = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  HRESULT hr = object->GetDispID(n, 0, &id);
  SysFreeString(n);
  if (FAILED(hr)) return u"<none>";
  DISPPARAMS none{};
  VARIANT value;
  VariantInit(&value);
  std::u16string text = u"<not a text>";
  if (SUCCEEDED(object->InvokeEx(id, 0, DISPATCH_PROPERTYGET, &none, &value, nullptr, nullptr)) &&
      value.vt == VT_BSTR && value.bstrVal) {
    text = value.bstrVal;
  }
  VariantClear(&value);
  return text;
}

// An object of another class that also calls itself "VYRSIP" and keeps a payload of its own.
HRESULT ForeignInvoke(CVYRDispatchEx* object, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      IServiceProvider*) {
  static int payload = 0x5A5A5A5A;
  if (object->lifecycle & DEXS_CONSTRUCTING) object->payload = &payload;
  if (object->lifecycle & DEXS_DESTROYING) object->payload = nullptr;
  return object->lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
}

}  // namespace

class VYRSIPObject : public SIPStackTest {
 protected:
  void SetUp() override {
    SIPStackTest::SetUp();
    account = Account();
    account->Settings.Container = container.ref->id;
    call = Track(SIPCreateTransaction(account, {}, {}));
  }
  Container container;
  SIPTransactionHandle account, call;
};

TEST_F(VYRSIPObject, StandsForItsTransactionAndGivesItBack) {
  CVYRDispatchEx* object = VYRSIPCreateObject(call);
  ASSERT_NE(object, nullptr);
  EXPECT_TRUE(object->HasName(u"VYRSIP"));
  // The account's container owns the objects of all its transactions.
  EXPECT_EQ(object->owner, container.ref->window);
  EXPECT_EQ(object->table.get(), call->Members.get());

  SIPTransactionHandle back;
  EXPECT_EQ(SIPTransactionHandleFromDispatch(&back, object), 1);
  EXPECT_EQ(back.get(), call.get());

  VARIANT value;
  ASSERT_EQ(SIPTransactionToVariant(call, &value), 1);
  ASSERT_EQ(value.vt, VT_DISPATCH);
  EXPECT_EQ(SIPTransactionHandleFromVariant(value).get(), call.get());
  VariantClear(&value);
  object->Release();

  ASSERT_EQ(SIPTransactionToVariant({}, &value), 1);
  EXPECT_EQ(value.vt, VT_NULL);
  EXPECT_EQ(SIPTransactionToVariant(call, nullptr), 0);
}

TEST_F(VYRSIPObject, AnythingElseGivesNoTransaction) {
  CVYRDispatchEx* foreign =
      CVYRDispatchEx::Create(u"VYRSIP", nullptr, VYRFindMemberAdapter, ForeignInvoke, DEXF_NAMED);
  CVYRDispatchEx* otherName = CVYRDispatchEx::Create(u"VYRSIPX", nullptr, VYRFindMemberAdapter, VYRSIPInvoke,
                                                     DEXF_NAMED);
  struct Case {
    const char* what;
    IUnknown* object;
  } cases[] = {{"foreign class named VYRSIP", foreign}, {"other name", otherName}, {"null", nullptr}};
  for (const auto& c : cases) {
    SIPTransactionHandle t = call;  // must be emptied
    EXPECT_EQ(SIPTransactionHandleFromDispatch(&t, c.object), 0) << c.what;
    EXPECT_FALSE(t) << c.what;
  }
  // An object of the class that was never bound to a transaction.
  CVYRDispatchEx* unbound = CVYRDispatchEx::Create(u"VYRSIP", nullptr, VYRFindMemberAdapter, VYRSIPInvoke,
                                                   DEXF_NAMED | DEXF_STATUS);
  SIPTransactionHandle t;
  EXPECT_EQ(SIPTransactionHandleFromDispatch(&t, unbound), 0);

  VARIANT values[3];
  VariantInit(&values[0]);
  values[1].vt = VT_I4;
  values[1].lVal = 5;
  values[2].vt = VT_DISPATCH;
  values[2].pdispVal = foreign;
  for (const VARIANT& v : values) EXPECT_FALSE(SIPTransactionHandleFromVariant(v));
  foreign->Release();
  otherName->Release();
  unbound->Release();
}

TEST_F(VYRSIPObject, ObjectsOfOneTransactionShareTheirMembers) {
  CVYRDispatchEx* fromScript = VYRSIPCreateObject(call);
  CVYRDispatchEx* fromEvent = VYRSIPCreateObject(call);
  CVYRDispatchEx* ofAccount = VYRSIPCreateObject(account);
  ASSERT_EQ(Put(fromScript, u"Note", u"ringing"), S_OK);
  EXPECT_EQ(Get(fromEvent, u"Note"), u"ringing");
  EXPECT_EQ(Get(ofAccount, u"Note"), u"<none>");
  fromScript->Release();
  fromEvent->Release();
  ofAccount->Release();
  // Members stay with the transaction, not with an object.
  CVYRDispatchEx* later = VYRSIPCreateObject(call);
  EXPECT_EQ(Get(later, u"Note"), u"ringing");
  later->Release();
}

TEST_F(VYRSIPObject, HoldsItsTransactionOnlyWhileItLives) {
  std::weak_ptr<SIPTransaction> watch;
  CVYRDispatchEx* object = nullptr;
  {
    auto request = SIPCreateTransaction(call, {}, {});
    watch = request;
    object = VYRSIPCreateObject(request);
    SIPDestroyTransaction(request);
  }
  EXPECT_FALSE(watch.expired());  // the script may still read a destroyed transaction
  object->Release();
  EXPECT_TRUE(watch.expired());
}

TEST_F(VYRSIPObject, ObjectOfAGoneContainerDoesNothing) {
  CVYRDispatchEx* object = VYRSIPCreateObject(call);
  DISPPARAMS none{};
  VARIANT result;
  VariantInit(&result);
  // Attached, "Id" answers the transaction's serial number.
  EXPECT_EQ(object->InvokeEx(1, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), S_OK);
  EXPECT_EQ(result.vt, VT_UI4);
  EXPECT_EQ(result.ulVal, call->Serial);
  VariantClear(&result);
  container.ref->browserAttached = false;
  EXPECT_EQ(object->InvokeEx(1, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), DISP_E_EXCEPTION);
  object->Release();
  // Without a container at all the object is made without an owner, and does nothing.
  account->Settings.Container = container.ref->id + 1000;
  object = VYRSIPCreateObject(call);
  EXPECT_EQ(object->owner, nullptr);
  EXPECT_EQ(object->InvokeEx(1, 0, DISPATCH_PROPERTYGET, &none, &result, nullptr, nullptr), DISP_E_EXCEPTION);
  object->Release();
}
