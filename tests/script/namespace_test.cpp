// A document's script namespace seen from script: class objects used with `new`, methods,
// properties, expandos and enumeration on the instances, the constants, the gate on
// WB_ALLOWSVYR, and the runtime's own classes (binary, global store, echo and prompt).
#include <gtest/gtest.h>

#include <thread>

#include "platform/kernel.h"
#include "script/core_classes.h"
#include "script/deliver.h"
#include "script/namespace.h"
#include "test_document.h"

namespace {

// One document serves the whole test and its scripts share a global scope, so order matters: t,
// made by the first line, is what the later lines read, extend and delete from.
TEST(Namespace, ScriptUsesNativeObjects) {
  TestDocument doc;
  EXPECT_EQ(doc.RunInt(u"var t = new VYRTestThing(); t.Add(40, 2)"), 42);
  EXPECT_EQ(doc.RunText(u"t.Name = 'first'; t.Name"), u"first");
  EXPECT_EQ(doc.RunText(u"t.note = 'expando'; t.note + ',' + typeof t.Other"), u"expando,undefined");
  // Enumeration gives the value member Name and then the expando stored just above. The method Add
  // is left out, though the next line shows that `in` finds it.
  EXPECT_EQ(doc.RunText(u"var k = []; for (var n in t) k.push(n); k.join(',')"), u"Name,note");
  EXPECT_EQ(doc.RunText(u"String('Add' in t) + String('Nope' in t)"), u"truefalse");
  EXPECT_EQ(doc.RunText(u"delete t.note; Object.keys(t).join(',')"), u"Name");
  // Error reads as the opposite of Success. The put on the next line stores a truth value, not the
  // text: 'yes' comes back as true.
  EXPECT_EQ(doc.RunText(u"String(t.Success) + String(t.Error)"), u"falsetrue");
  EXPECT_EQ(doc.RunText(u"t.Success = 'yes'; String(t.Success)"), u"true");
  // A faulting handler reaches script as an exception, the process goes on.
  EXPECT_EQ(doc.RunText(u"try { t.Throw(); 'none' } catch (e) { 'caught' }"), u"caught");
  // An expando cannot be called.
  EXPECT_EQ(doc.RunText(u"t.f = 1; try { t.f(); 'called' } catch (e) { 'refused' }"), u"refused");
}

TEST(Namespace, ConstantsKeepTheirTypesAndNames) {
  TestDocument doc;
  EXPECT_EQ(doc.RunInt(u"VYRERROR_NOTFOUND"), 104);
  EXPECT_EQ(doc.RunInt(u"VYRACTION_CANCEL"), 8194);
  // 2147483648 is 0x80000000, one past the largest signed 32-bit number. Handed over as a signed
  // long it would arrive as -2147483648 and fail the strict comparison.
  EXPECT_EQ(doc.RunText(u"String(WB_TOPWINDOW === 2147483648)"), u"true");
  EXPECT_EQ(doc.RunText(u"String(VYRERROR_NOERROR === VYRERROR_NOACTION)"), u"true");
  EXPECT_EQ(doc.RunText(u"String(VYRHTTP_FROMCACHE === VYRHTTP_OFFLINE && VYRHTTP_OFFLINE === 0x1000000)"), u"true");
  // The result is 'string' followed by '0', so this constant has to stay the text "0" and not
  // become the number 0.
  EXPECT_EQ(doc.RunText(u"typeof VYRPKG_CONTENT_TYPE_FOLDER + VYRPKG_CONTENT_TYPE_FOLDER"), u"string0");
  // The name ends in a blank, so script reaches it through brackets; without the blank the name is
  // undefined.
  EXPECT_EQ(doc.RunText(u"String(window['WB_PROTECTED '] === 0x40000000) + typeof window.WB_PROTECTED"), u"trueundefined");
  EXPECT_EQ(doc.RunText(u"VYRCC_CLSID"), u"59877CC3-064B-4bf9-BCFB-725899B35512");
  size_t count = 0;
  // The table ends at an entry with a null name. Adding or removing a constant means changing the
  // expected count below.
  for (const VYRScriptConstant* c = VYRScriptConstants(); c->name; ++c) ++count;
  EXPECT_EQ(count, 190u);
}

TEST(Namespace, NothingNativeWithoutTheFlag) {
  // Flag word 0 takes the place of the default one. typeof is used because it does not throw on an
  // undeclared name.
  TestDocument doc(0);
  EXPECT_EQ(doc.RunText(u"typeof VYRBinary + typeof VYRERROR_NOTFOUND + typeof echo"),
            u"undefinedundefinedundefined");
}

TEST(Namespace, BinaryObjects) {
  TestDocument doc;
  // A new binary object starts with Success true, unlike the VYRTestThing above.
  EXPECT_EQ(doc.RunText(u"var b = new VYRBinary(); typeof b.Id + String(b.Success)"), u"undefinedtrue");
  EXPECT_EQ(doc.RunText(u"try { new VYRBinary(1); 'made' } catch (e) { 'refused' }"), u"refused");
}

TEST(Namespace, TheGlobalStoreIsSharedAcrossContainersAndThreads) {
  TestDocument first;
  TestDocument second;
  ASSERT_EQ(first.Run(u"var g = new VYRCCGlobal(); g.Shared = 'seen'; g.Count = 3;"), S_OK);
  EXPECT_EQ(second.RunText(u"var h = new VYRCCGlobal(); h.Shared + h.Count"), u"seen3");
  // Objects are refused from an untrusted container.
  EXPECT_EQ(second.RunText(u"try { h.Obj = {}; 'stored' } catch (e) { 'refused' }"), u"refused");
  // TryLock fails while another thread holds the store's lock.
  ASSERT_EQ(first.Run(u"g.Lock();"), S_OK);
  // Starts as true, so the check below passes only if the thread really tried and failed.
  bool acquired = true;
  // The holding thread may enter the lock again, as h.TryLock() shows below, so the probe needs a
  // second thread. The join makes acquired readable afterwards.
  std::thread([&] {
    acquired = VYRCCGlobalTable()->lock.try_lock();
    if (acquired) VYRCCGlobalTable()->lock.unlock();
  }).join();
  EXPECT_FALSE(acquired);
  // A Release without Lock leaves the lock alone; the held lock is let go once.
  EXPECT_EQ(second.RunText(u"h.Release(); String(h.TryLock())"), u"true");
  // This pairs with h.TryLock() and the next line with g.Lock(). Two entries need two releases
  // before another thread can get in.
  ASSERT_EQ(second.Run(u"h.Release();"), S_OK);
  ASSERT_EQ(first.Run(u"g.Release();"), S_OK);
  std::thread([&] {
    acquired = VYRCCGlobalTable()->lock.try_lock();
    if (acquired) VYRCCGlobalTable()->lock.unlock();
  }).join();
  EXPECT_TRUE(acquired);
}

// Tests set button and typed before a call; RecordBox fills in the rest from what it was handed.
struct Box {
  std::string text, caption, field;
  uint32_t value = 0;
  int button = 1;
  std::string typed;
};
// The handler is a plain function with no context argument, so its record lives at namespace
// scope.
Box gBox;

int RecordBox(HWND, const std::string& text, const std::string& caption, uint32_t value, uint32_t,
              const std::string& field, std::string* answer) {
  gBox.text = text;
  gBox.caption = caption;
  gBox.value = value;
  gBox.field = field;
  // With typed empty, the caller's answer stays untouched.
  if (!gBox.typed.empty()) *answer = gBox.typed;
  return gBox.button;
}

TEST(Namespace, EchoAndPromptUseTheContainersBox) {
  TestDocument doc;
  VYRSetScriptMessageBoxHandler(RecordBox);
  gBox = Box{};
  EXPECT_EQ(doc.RunText(u"String(echo('hello'))"), u"true");
  EXPECT_EQ(gBox.text, "hello");
  EXPECT_EQ(gBox.caption, "%applicationname%, VYR Alert");
  EXPECT_EQ(doc.RunText(u"try { echo(); 'shown' } catch (e) { 'refused' }"), u"refused");
  gBox = Box{};
  gBox.typed = "typed";
  EXPECT_EQ(doc.RunText(u"prompt('Name?', 42)"), u"typed");
  // The default value 42 arrives as quoted text at the end of the field description.
  EXPECT_EQ(gBox.field, "EDIT, -1, 20, 0, \"42\"");
  EXPECT_EQ(gBox.value, 0x20101u);
  gBox = Box{};
  // Button 2 makes prompt return null, whereas button 1 with nothing typed, tested below, gives an
  // empty string.
  gBox.button = 2;
  EXPECT_EQ(doc.RunText(u"String(prompt('Name?'))"), u"null");
  gBox = Box{};
  EXPECT_EQ(doc.RunText(u"prompt('Name?', '')"), u"");
  // Resets the handler so that later tests do not write into gBox.
  VYRSetScriptMessageBoxHandler(nullptr);
}

}  // namespace

namespace {

// Accepts lifecycle calls and refuses every member, so a property that succeeds below was answered
// by the object core and not by this handler.
HRESULT Refuse(CVYRDispatchEx* object, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
               IServiceProvider*) {
  return object->lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
}

TEST(Namespace, ObjectsOfAContainerAnswerTheAmbientProperties) {
  TestDocument doc;
  // The three objects differ in one point each: owned has the window, quiet adds DEXF_NO_AMBIENT
  // and loose has no window. Just the first may answer.
  CVYRDispatchEx* owned = CVYRDispatchEx::Create(u"Any", doc.window, VYRFindMemberAdapter, Refuse, 0x1);
  CVYRDispatchEx* quiet = CVYRDispatchEx::Create(u"Any", doc.window, VYRFindMemberAdapter, Refuse,
                                                 0x1 | DEXF_NO_AMBIENT);
  CVYRDispatchEx* loose = CVYRDispatchEx::Create(u"Any", nullptr, VYRFindMemberAdapter, Refuse, 0x1);
  DISPPARAMS none{};
  VARIANT r;
  ASSERT_EQ(owned->InvokeEx(DISPID_AMBIENT_USERAGENT, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(std::u16string(r.bstrVal), kAmbientUserAgent);
  // The returned string belongs to the caller and must be freed before r is used again.
  VariantClear(&r);
  ASSERT_EQ(owned->InvokeEx(DISPID_AMBIENT_OFFLINEIFNOTCONNECTED, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr), S_OK);
  EXPECT_EQ(r.vt, VT_BOOL);
  EXPECT_NE(r.boolVal, 0);
  EXPECT_EQ(quiet->InvokeEx(DISPID_AMBIENT_USERAGENT, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  EXPECT_EQ(loose->InvokeEx(DISPID_AMBIENT_USERAGENT, 0, DISPATCH_PROPERTYGET, &none, &r, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  owned->Release();
  quiet->Release();
  loose->Release();
}

}  // namespace
