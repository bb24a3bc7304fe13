// "VYRDrova" objects (see drova_object.h). Arguments come from page script: every one is
// checked for count and kind before use, another object is accepted only when it really is a
// "VYRDrova" object of this handler, and nothing here keeps a raw address of a class.
#include "package/script/drova_object.h"

#include <atomic>
#include <mutex>

#include "core/runtime/records.h"
#include "core/runtime/strings.h"
#include "core/runtime/urls.h"
#include "core/runtime/variants.h"
#include "package/defs.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "script/arguments.h"
#include "script/namespace.h"

namespace pkg = vyr::package;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::Utf8Argument;

namespace {

// Longest path "LoadDVC" takes.
constexpr size_t kMaxPathLength = 2048;
// The class's place in the document namespace.
constexpr int kNamespaceOrder = 21;

// Gives script an object that holds one shared class handle, kept in this payload. VYRDrovaInvoke
// creates and deletes the payload in the lifecycle steps and passes the other calls to Id, LoadDVC
// and Merge. LoadDVC loads definitions for the owner window and, when given a name, stores the
// class found; Id reports that class's serial and Merge copies another object's window parts into
// it. The payload lock guards only the handle and the parts lock the window parts; the two are
// never held together here, and hooks and the repaint handler run with neither.
struct DrovaPayload {
  std::mutex lock;
  pkg::DrovaHandle drovaClass;
};

// A single pointer, so an atomic is enough; it stays null until a handler is installed.
std::atomic<VYRDrovaRepaintFn> gRepaint{nullptr};
std::mutex gSkinHooksLock;
// Two pointers that must change as a pair, hence a mutex instead of atomics.
VYRDrovaSkinHooks gSkinHooks;

// Returns a copy so that a hook is called after the lock is released; a hook may then install
// other hooks without deadlock.
VYRDrovaSkinHooks SkinHooks() {
  std::lock_guard<std::mutex> guard(gSkinHooksLock);
  return gSkinHooks;
}

// Both the handler and the class name must match before the cast, because Merge passes in whatever
// object script supplied.
DrovaPayload* PayloadOf(CVYRDispatchEx* object) {
  if (!object || object->methodHandler != VYRDrovaInvoke || !object->HasName(u"VYRDrova")) return nullptr;
  return static_cast<DrovaPayload*>(object->payload);
}

// Null means either a foreign object or one without a class; callers cannot tell which. The
// returned handle keeps the class alive after the lock is gone.
pkg::DrovaHandle ClassOf(CVYRDispatchEx* object) {
  DrovaPayload* payload = PayloadOf(object);
  if (!payload) return nullptr;
  std::lock_guard<std::mutex> guard(payload->lock);
  return payload->drovaClass;
}

// Outcomes such as VYRDROVA_FAILED travel in the result with S_OK; failing HRESULTs are kept for
// calls that are wrong in form.
HRESULT IntegerResult(VARIANT* result, LONG value) {
  if (result) VariantFromLong(result, value);
  return S_OK;
}

// With one argument the definitions are loaded and the held class stays as it was. With two, the
// class is replaced only after the named one is found, so each failure leaves the old one in
// place.
HRESULT LoadDVC(CVYRDispatchEx* object, DrovaPayload* payload, WORD flags, DISPPARAMS* params,
                VARIANT* result) {
  if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
  UINT count = PositionalCount(params);
  if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
  std::string raw = Utf8Argument(ArgumentAt(params, 0));
  std::string text = pkg::DefsExpandMacros(raw, 8);
  pkg::VYRResolvePath(&text, nullptr);
  // Text made only of blanks and line breaks counts as nothing to load.
  if (pkg::Trim(text, " \t\r\n").empty()) return IntegerResult(result, VYRDROVA_FAILED);
  uint32_t window = HandleToId(object->owner);
  int loaded;
  // The choice is made on the expanded text, since a macro may supply the start of a path. The
  // length argument tells the loader which case it has: null for a path, a pointer for
  // definitions.
  if (IsURLOrPath(text.c_str())) {
    // A path longer than the limit is refused rather than cut to another file's name.
    if (text.size() > kMaxPathLength) return IntegerResult(result, VYRDROVA_FAILED);
    loaded = pkg::DrovaLoadDefinitions(window, text, nullptr);
  } else {
    // Drova text is taken whole, however long: cutting it would drop definitions.
    size_t length = text.size();
    loaded = pkg::DrovaLoadDefinitions(window, text, &length);
  }
  if (!loaded) return IntegerResult(result, VYRDROVA_FAILED);
  if (count == 2) {
    std::string name = Utf8Argument(ArgumentAt(params, 1));
    // Looked up after the load, so a class defined by the text just loaded can be named in the
    // same call.
    pkg::DrovaHandle found = pkg::VYRLookupSkin(window, name, true);
    if (!found) return IntegerResult(result, VYRDROVA_FAILED);
    {
      std::lock_guard<std::mutex> parts(pkg::DrovaPartsLock());
      pkg::SKINLoadImages(&found->parts);
    }
    // Called with the parts lock released and before the class is stored, so other calls on this
    // object see the class only once its images have been requested.
    if (auto load = SkinHooks().loadImages) load(*found);
    std::lock_guard<std::mutex> guard(payload->lock);
    payload->drovaClass = std::move(found);
  }
  return IntegerResult(result, VYRDROVA_OK);
}

// The argument is the source and this object's class the target. A source that is no such object,
// or holds no class, is a type mismatch, while a missing target is the ordinary result 309.
HRESULT Merge(CVYRDispatchEx* object, DrovaPayload* payload, WORD flags, DISPPARAMS* params, VARIANT* result) {
  if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
  if (PositionalCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  CVYRDispatchEx* other = VariantToVYRDispatchEx(Unwrapped(ArgumentAt(params, 0)));
  pkg::DrovaHandle source = ClassOf(other);
  // The argument's reference can go already: the source handle keeps the class alive on its own.
  if (other) other->Release();
  if (!source) return DISP_E_TYPEMISMATCH;
  pkg::DrovaHandle target;
  {
    std::lock_guard<std::mutex> guard(payload->lock);
    target = payload->drovaClass;
  }
  if (!target) return IntegerResult(result, VYRDROVA_NO_CLASS);
  bool copied = true;
  // Merging a class into itself copies nothing but still counts as done, so it repaints and
  // returns VYRDROVA_OK.
  if (source != target) {
    {
      std::lock_guard<std::mutex> parts(pkg::DrovaPartsLock());
      copied = pkg::SKINCopyWindowParts(&target->parts, &source->parts);
    }
    // The skin object is what paints: its window parts follow the record's.
    if (auto copy = SkinHooks().copyWindowParts; copied && copy) copied = copy(*target, *source) != 0;
  }
  // Either the record copy or the skin hook can have refused; the window is not repainted then.
  if (!copied) return IntegerResult(result, VYRDROVA_FAILED);
  HWND painted = IdToHandle(target->paintedWindow);
  // The class stores a window id, and that window may have been destroyed since, so the handle is
  // checked before use.
  if (painted && IsWindow(painted)) {
    // Loaded once into a local, so a handler removed between the test and the call cannot lead to
    // a null call.
    if (VYRDrovaRepaintFn repaint = gRepaint.load()) repaint(painted);
  }
  return IntegerResult(result, VYRDROVA_OK);
}

// The new object has no class yet: Id gives 0 and Merge gives 309 until a LoadDVC call names one.
HRESULT Construct(CVYRDispatchEx* object, VARIANT* result) {
  if (!result) return E_POINTER;
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRDrova", object->owner, VYRDrovaGetIDsOfNames,
                                                VYRDrovaInvoke, DEXF_NAMED | DEXF_STATUS);
  if (!made || !made->payload) {
    if (made) made->Release();
    VariantSetNull(result);
    return S_OK;
  }
  made->success = 1;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = made;  // the constructor's reference goes to the caller
  return S_OK;
}

}  // namespace

// The constructing step leaves the payload empty, so the class is put in after Create returns.
CVYRDispatchEx* VYRDrovaCreate(const pkg::DrovaHandle& drovaClass) {
  if (!drovaClass) return nullptr;
  CVYRDispatchEx* object = CVYRDispatchEx::Create(u"VYRDrova", IdToHandle(drovaClass->paintedWindow),
                                                  VYRDrovaGetIDsOfNames, VYRDrovaInvoke, DEXF_NAMED | DEXF_STATUS);
  DrovaPayload* payload = PayloadOf(object);
  if (!payload) {
    if (object) object->Release();
    return nullptr;
  }
  std::lock_guard<std::mutex> guard(payload->lock);
  payload->drovaClass = drovaClass;
  return object;
}

pkg::DrovaHandle VYRDrovaClassOf(CVYRDispatchEx* object) { return ClassOf(object); }

HRESULT VYRDrovaGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD, DISPID* dispid) {
  return VYRFindMember(object, name, dispid);
}

HRESULT VYRDrovaInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                       VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new DrovaPayload;
    VYRRegisterMember(object, VYRDROVA_ID, u"Id", VYRMEMBER_VALUE, 1);
    VYRRegisterMember(object, VYRDROVA_LOADDVC, u"LoadDVC", VYRMEMBER_METHOD, 1);
    VYRRegisterMember(object, VYRDROVA_MERGE, u"Merge", VYRMEMBER_METHOD, 1);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    delete static_cast<DrovaPayload*>(object->payload);
    object->payload = nullptr;
    return S_OK;
  }
  // Handled before the payload is looked up, since this object serves only to supply the owner
  // window of the new one.
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, result);
  DrovaPayload* payload = PayloadOf(object);
  if (!payload) return DISP_E_MEMBERNOTFOUND;
  switch (dispid) {
    case VYRDROVA_ID: {
      // Id is read-only: a get flag is required, and one combined with a put flag is refused.
      if (!(flags & DISPATCH_PROPERTYGET) || (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)))
        return DISP_E_TYPEMISMATCH;
      pkg::DrovaHandle held = ClassOf(object);
      // An object without a class has no serial to report: 0 is never a class's serial.
      if (result) VariantFromULong(result, held ? held->serial : 0);
      return S_OK;
    }
    case VYRDROVA_LOADDVC:
      return LoadDVC(object, payload, flags, params, result);
    case VYRDROVA_MERGE:
      return Merge(object, payload, flags, params, result);
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRDrovaRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRDrova", u"VYRDrova", VYRDrovaGetIDsOfNames, VYRDrovaInvoke});
}

void VYRDrovaSetRepaintHandler(VYRDrovaRepaintFn handler) { gRepaint = handler; }

// A LoadDVC or Merge call that has already copied the old hooks finishes with them.
void VYRDrovaSetSkinHooks(const VYRDrovaSkinHooks& hooks) {
  std::lock_guard<std::mutex> guard(gSkinHooksLock);
  gSkinHooks = hooks;
}
