// Handle objects: registration counts per native thing, named handles that outlive their
// script objects, forced destroys that release once, and the members script sees.
#include <gtest/gtest.h>

#include "script/handles.h"

#include "core/runtime/variants.h"

namespace {

// Each test that counts closes sets this back to zero first. They also use different type codes,
// because a releaser is installed per type and these stay installed.
int gSocketsClosed = 0;
void CloseSocket(VYRHANDLE*) { ++gSocketsClosed; }

// Both objects carry the same type and number, so they count as one native thing and the releaser
// runs when the last of them dies, not once per object.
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

// Names are matched without regard to case, so 'READY' collides with 'Ready' and the second record
// does not get the name. A named record outlives its script object; the second one, left without a
// name, closes with its object like an unnamed handle.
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
  // The name is not passed on to the second record, although that one is still alive and asked for
  // it.
  EXPECT_FALSE(VYRHandleFindByName("Ready"));
  EXPECT_EQ(VYRHandleDestroy(true, found), 0);  // a second destroy does nothing
  other->Release();
  EXPECT_EQ(gSocketsClosed, 2);
}

// A forced destroy closes the native thing while script may still hold the object. The object
// stays usable as a COM pointer but no longer yields a handle, and its later death must not close
// again.
TEST(Handles, ForcedDestroyThenObjectDeathReleasesOnce) {
  VYRSetHandleReleaser(8, CloseSocket);
  gSocketsClosed = 0;
  CVYRDispatchEx* object = VYRCreateHandleObject(nullptr, nullptr, 8, 9, 9);
  VARIANT v;
  // The VARIANT holds a reference of its own, so the object dies only after both this is cleared
  // and the test's reference is released.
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

// Two objects stand for one socket; closing it through one of them ends the socket for both,
// so the other's death never closes the number again (it may name a new socket by then).
TEST(Handles, AForcedDestroyEndsTheThingForEveryRecordOfIt) {
  VYRSetHandleReleaser(12, CloseSocket);
  gSocketsClosed = 0;
  CVYRDispatchEx* first = VYRCreateHandleObject(nullptr, nullptr, 12, 40, 40);
  CVYRDispatchEx* second = VYRCreateHandleObject(nullptr, nullptr, 12, 40, 40);
  VARIANT v;
  VariantFromDispatch(&v, first);
  EXPECT_EQ(VYRHandleDestroy(true, VYRHandleFromVariant(v)), 1);
  VariantClear(&v);
  EXPECT_EQ(gSocketsClosed, 1);
  // The destroy went through the first object, yet the second is invalid at once: validity follows
  // the thing, not the single record.
  EXPECT_FALSE(VYRHandleObjectIsValid(second));
  VariantFromDispatch(&v, second);
  EXPECT_FALSE(VYRHandleFromVariant(v));
  VariantClear(&v);
  // The reused number is a new socket, counted and closed on its own.
  CVYRDispatchEx* reused = VYRCreateHandleObject(nullptr, nullptr, 12, 40, 40);
  EXPECT_TRUE(VYRHandleObjectIsValid(reused));
  // The two old objects die while the reused number is open. If they still counted by number, one
  // of these releases would close the new socket; the count staying at 1 shows they do not.
  first->Release();
  second->Release();
  EXPECT_EQ(gSocketsClosed, 1);
  reused->Release();
  EXPECT_EQ(gSocketsClosed, 2);
}

// Id can be read but not called. Cancel has a DISPID even here, where no canceller is set for the
// type, and fails only when invoked. Constructing the object raises an exception code.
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

// ---- constructors by kind ----

DISPID Member(CVYRDispatchEx* object, const char16_t* name) {
  BSTR b = SysAllocString(name);
  DISPID id = DISPID_UNKNOWN;
  object->GetDispID(b, 0, &id);
  SysFreeString(b);
  return id;
}

// The pointer is borrowed from the list without an extra reference and is good only while the list
// lives. An element that is not an object, such as VT_NULL, gives null.
CVYRDispatchEx* ObjectAt(VYRJSArray& list, size_t index) {
  return list.elements.at(index).vt == VT_DISPATCH
             ? static_cast<CVYRDispatchEx*>(list.elements[index].pdispVal)
             : nullptr;
}

// The three adders share one signature and must behave alike, so a table drives them. The record
// belongs to the script object: it lives as long as that object, not as long as a VYRHandleRef to
// it.
TEST(Handles, SharedRecordsLiveWhileTheirObjectLives) {
  using Adder = int (*)(VYRJSArray*, std::shared_ptr<void>, HWND);
  struct Case {
    int32_t type;
    Adder add;
  } cases[] = {{VYRHANDLE_SOUND_PLAYBACK, JSArrayAddSoundPlaybackHandle},
               {VYRHANDLE_SOUND_RECORDING, JSArrayAddSoundRecordingHandle},
               {VYRHANDLE_MELODY, JSArrayAddMelodyHandle}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    auto record = std::make_shared<int>(7);
    std::weak_ptr<int> watch = record;
    // Allocated on the heap so that the test can pick the moment at which the script object dies.
    auto* list = new VYRJSArray;
    EXPECT_EQ(c.add(list, record, reinterpret_cast<HWND>(0x10)), 1);
    // Drops the test's own share; from here on the handle alone keeps the record alive, and watch
    // tells when it goes.
    record.reset();
    ASSERT_EQ(list->elements.size(), 1u);
    VYRHandleRef handle = VYRHandleFromVariant(list->elements[0]);
    ASSERT_TRUE(handle);
    EXPECT_EQ(handle->typeCode, c.type);
    EXPECT_EQ(handle->owner, reinterpret_cast<HWND>(0x10));
    // The identity is the record's address. Each lock() share ends with its statement, so it does
    // not disturb the expiry checks.
    EXPECT_EQ(handle->identity, reinterpret_cast<uintptr_t>(watch.lock().get()));
    EXPECT_EQ(VYRHandleSharedRecord(handle, c.type), watch.lock());
    // Asking with another type code gives null instead of a record of the wrong kind.
    EXPECT_EQ(VYRHandleSharedRecord(handle, c.type + 100), nullptr);
    EXPECT_FALSE(watch.expired());
    delete list;  // the list held the only script object
    EXPECT_TRUE(watch.expired());
    // The reference is still held here, but the record behind it has been let go.
    EXPECT_EQ(VYRHandleSharedRecord(handle, c.type), nullptr);
    // An empty record makes no object: the list gets VT_NULL.
    VYRJSArray empty;
    c.add(&empty, nullptr, nullptr);
    EXPECT_EQ(empty.elements.at(0).vt, VT_NULL);
  }
  VARIANT v;
  // Setting VT_NULL for an empty record still counts as success and answers 1; a null destination
  // answers 0.
  EXPECT_EQ(VariantSetMelodyHandle(&v, std::make_shared<int>(1), nullptr), 1);
  EXPECT_EQ(v.vt, VT_DISPATCH);
  VariantClear(&v);
  EXPECT_EQ(VariantSetSoundPlaybackHandle(&v, nullptr, nullptr), 1);
  EXPECT_EQ(v.vt, VT_NULL);
  EXPECT_EQ(VariantSetSoundPlaybackHandle(nullptr, std::make_shared<int>(1), nullptr), 0);
}

// The serial differs from the window value and from the record's address, so 4321 can only have
// come from the last argument.
TEST(Handles, WindowHandlesAnswerTheirSerialAsId) {
  VYRJSArray list;
  JSArrayAddWindowHandle(&list, std::make_shared<int>(0), reinterpret_cast<HWND>(0x20), 4321);
  CVYRDispatchEx* object = ObjectAt(list, 0);
  ASSERT_NE(object, nullptr);
  DISPPARAMS none{};
  VARIANT r;
  ASSERT_EQ(object->InvokeEx(Member(object, u"Id"), 0, DISPATCH_PROPERTYGET, &none, &r, nullptr,
                             nullptr),
            S_OK);
  EXPECT_EQ(r.vt, VT_UI4);
  EXPECT_EQ(r.ulVal, 4321u);
}

// Starts with one reference, the test's own. Release only counts and never deletes, because the
// object lives on the stack.
class FakeDownload : public IUnknown {
 public:
  HRESULT QueryInterface(REFIID, void** out) override {
    *out = nullptr;
    return E_NOINTERFACE;
  }
  ULONG AddRef() override { return ++refs; }
  ULONG Release() override { return --refs; }
  int refs = 1;
  int cancelled = 0;
};
FakeDownload* gDownload = nullptr;
void CancelDownload(VYRHANDLE* handle) {
  if (handle->download == gDownload) ++gDownload->cancelled;
}

// The handle adds one reference, taking the count from 1 to 2, and gives it back when the list is
// deleted. Cancel works only as a method and answers an array whose first element is 0.
TEST(Handles, DownloadsAreHeldAndCancelled) {
  FakeDownload download;
  gDownload = &download;
  VYRSetHandleCanceller(VYRHANDLE_DOWNLOAD, CancelDownload);
  auto* list = new VYRJSArray;
  JSArrayAddDownloadHandle(&download, list);
  EXPECT_EQ(download.refs, 2);
  CVYRDispatchEx* object = ObjectAt(*list, 0);
  ASSERT_NE(object, nullptr);
  DISPPARAMS none{};
  VARIANT r;
  VariantInit(&r);
  ASSERT_EQ(object->InvokeEx(Member(object, u"Cancel"), 0, DISPATCH_METHOD, &none, &r, nullptr,
                             nullptr),
            S_OK);
  EXPECT_EQ(download.cancelled, 1);
  ASSERT_EQ(r.vt, VT_ARRAY | VT_VARIANT);  // [0]
  LONG at = 0;
  VARIANT first;
  VariantInit(&first);
  SafeArrayGetElement(r.parray, &at, &first);
  EXPECT_EQ(VariantToInteger(first), 0);
  VariantClear(&r);
  EXPECT_EQ(object->InvokeEx(Member(object, u"Cancel"), 0, DISPATCH_PROPERTYGET, &none, &r,
                             nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  delete list;
  EXPECT_EQ(download.refs, 1);
  // The canceller reads gDownload, which points at a local, so it is removed before the test
  // returns.
  VYRSetHandleCanceller(VYRHANDLE_DOWNLOAD, nullptr);
  gDownload = nullptr;
}

bool TimerInterval(VYRHANDLE* handle, VARIANT* value) {
  if (handle->object != 99) return false;  // a timer that no longer exists keeps 0
  // The reader receives a VARIANT that already holds the default, so it clears it before writing.
  // Returning false leaves that default as the answer.
  VariantClear(value);
  VariantFromULong(value, 250);
  return true;
}

// Timer 99 is known and gives 250; timer 98 is not and keeps the unsigned 0. An event handle with
// the same number 99 never reaches the timer reader and answers VT_EMPTY.
TEST(Handles, ValueOfTimersComesFromTheTimerTable) {
  VYRSetHandleValueReader(VYRHANDLE_TIMER, TimerInterval);
  struct Case {
    int32_t type;
    uintptr_t object;
    VARTYPE vt;
    uint32_t value;
  } cases[] = {{VYRHANDLE_TIMER, 99, VT_UI4, 250},
               {VYRHANDLE_TIMER, 98, VT_UI4, 0},
               {VYRHANDLE_EVENT, 99, VT_EMPTY, 0}};
  for (const Case& c : cases) {
    CVYRDispatchEx* object = VYRCreateHandleObject(nullptr, nullptr, c.type, c.object, c.object);
    DISPPARAMS none{};
    VARIANT r;
    ASSERT_EQ(object->InvokeEx(Member(object, u"Value"), 0, DISPATCH_METHOD, &none, &r, nullptr,
                               nullptr),
              S_OK);
    EXPECT_EQ(r.vt, c.vt);
    // An empty VARIANT has no value to compare, so only its type is checked.
    if (c.vt == VT_UI4) EXPECT_EQ(r.ulVal, c.value);
    object->Release();
  }
  VYRSetHandleValueReader(VYRHANDLE_TIMER, nullptr);
}

LRESULT PlainProc(HWND w, UINT m, WPARAM wp, LPARAM lp) { return DefWindowProcA(w, m, wp, lp); }

TEST(Handles, TooltipsFindTheBrowserHostAndLeaveTheListWhenReleased) {
  WNDCLASSA wc{};
  wc.lpfnWndProc = PlainProc;
  wc.lpszClassName = "VYRTestTooltipHost";
  RegisterClassA(&wc);
  HWND top = CreateWindowExA(0, "VYRTestTooltipHost", "top", 0, 0, 0, 10, 10, nullptr, nullptr,
                             nullptr, nullptr);
  // For a child window the HMENU argument is its control id. This window has one and the inner
  // window has none; the search starts at the inner window and is expected to stop here.
  HWND host = CreateWindowExA(0, "VYRTestTooltipHost", "host", WS_CHILD, 0, 0, 10, 10, top,
                              reinterpret_cast<HMENU>(2000), nullptr, nullptr);
  HWND inner = CreateWindowExA(0, "VYRTestTooltipHost", "inner", WS_CHILD, 0, 0, 10, 10, host,
                               nullptr, nullptr, nullptr);
  auto container = std::make_shared<VYRScriptContainer>();
  container->window = inner;
  std::weak_ptr<VYRScriptContainer> watch = container;
  int tool = 0;
  // The list is process-wide, so the test compares sizes relative to this one.
  size_t before = VYRTooltipHandles().size();
  // The container is moved in, which leaves the handle as its only owner; watch then shows when
  // the handle lets go.
  CVYRDispatchEx* object = CreateTooltipHandleObject(&tool, reinterpret_cast<HWND>(0x30), 5,
                                                     std::move(container));
  ASSERT_NE(object, nullptr);
  std::vector<VYRHandleRef> listed = VYRTooltipHandles();
  ASSERT_EQ(listed.size(), before + 1);
  VYRHandleRef handle = listed.back();
  EXPECT_EQ(handle->owner, reinterpret_cast<HWND>(0x30));
  EXPECT_EQ(handle->control, host);
  EXPECT_EQ(handle->options, 5u);
  EXPECT_EQ(handle->object, reinterpret_cast<uintptr_t>(&tool));
  EXPECT_FALSE(watch.expired());
  // The test still holds references to the record, in handle and in listed. Even so, the object's
  // death takes it off the list and frees the container.
  object->Release();
  EXPECT_EQ(VYRTooltipHandles().size(), before);
  EXPECT_TRUE(watch.expired());
  // Destroying the top window destroys its child windows too.
  DestroyWindow(top);
}

}  // namespace
