// The namespace table: class objects under their script names and the constants, registered on
// the document's window object. Nothing native is published unless the container was created
// with WB_ALLOWSVYR. The constant table is transcribed once from the published list; never
// edit single values by hand.
#include "script/namespace.h"
#include "script/namespace_classes.h"

#include <map>
#include <mutex>

#include "script/values.h"

namespace {

// Script classes are gathered in one process-wide map under their order number, and
// RegisterScriptNamespace turns that map and the constant table into properties of a container's
// window object. The built-in classes are added once, on the first call that needs the map's
// contents, through the same VYRRegisterScriptClass that others can use. This mutex guards the map
// and is not recursive, so built-in registration has to run before a caller takes it. Publishing
// works on a copy of the map, with the mutex released.
std::mutex gClassLock;
// The map is built on first use, so a class registered from another static initializer still finds
// it ready. The reference comes back unguarded: hold gClassLock for as long as it is used. Being a
// std::map, it is walked in ascending order number, which fixes the order of publication.
std::map<int, VYRScriptClass>& Classes() {
  static std::map<int, VYRScriptClass> classes;
  return classes;
}

// A row with text is published as a string and its number is ignored, so
// VYRPKG_CONTENT_TYPE_FOLDER reaches script as "0" and not as a number. Other rows are published
// as unsigned numbers, which values such as 2147483648 need because they do not fit a signed
// 32-bit integer. The first row must stay first, since RegisterScriptNamespace publishes it by
// index ahead of everything else. The row with a null name ends the walk and must stay last.
const VYRScriptConstant kConstants[] = {
    {u"VYRCC_CLSID", 0, "59877CC3-064B-4bf9-BCFB-725899B35512"},
    {u"VYRREADYSTATE_INITIALIZED", 10u, nullptr},
    {u"VYRREADYSTATE_LOADING", 20u, nullptr},
    {u"VYRREADYSTATE_LOADED", 30u, nullptr},
    {u"VYRREADYSTATE_INTERACTIVE", 40u, nullptr},
    {u"VYRREADYSTATE_ABORTED", 50u, nullptr},
    {u"VYRREADYSTATE_COMPLETE", 60u, nullptr},
    {u"VYRERROR_NOERROR", 0u, nullptr},
    {u"VYRERROR_NOACTION", 0u, nullptr},
    {u"VYRERROR_GENERALFAILURE", 2u, nullptr},
    {u"VYRERROR_INVALIDARGUMENT", 1u, nullptr},
    {u"VYRERROR_UNAUTHORIZED", 101u, nullptr},
    {u"VYRERROR_FORBIDDEN", 102u, nullptr},
    {u"VYRERROR_TEMPORARILYUNAVAILABLE", 103u, nullptr},
    {u"VYRERROR_NOTFOUND", 104u, nullptr},
    {u"VYRERROR_ALREADYEXISTS", 105u, nullptr},
    {u"VYRERROR_INCOMPATIBLE", 106u, nullptr},
    {u"VYRERROR_OUTOFRANGE", 107u, nullptr},
    {u"VYRERROR_TIMEOUT", 201u, nullptr},
    {u"VYRERROR_TRYAGAIN", 202u, nullptr},
    {u"VYRERROR_TOOBRIEF", 203u, nullptr},
    {u"VYRERROR_OPENED", 301u, nullptr},
    {u"VYRERROR_CLOSED", 302u, nullptr},
    {u"VYRERROR_ABORTED", 303u, nullptr},
    {u"VYRERROR_STOPPED", 304u, nullptr},
    {u"VYRERROR_ACCEPTED", 305u, nullptr},
    {u"VYRERROR_MOVED", 306u, nullptr},
    {u"VYRERROR_CANCELLED", 307u, nullptr},
    {u"VYRERROR_QUEUED", 308u, nullptr},
    {u"VYRERROR_NOTPREPARED", 309u, nullptr},
    {u"VYRERROR_TERMINATED", 310u, nullptr},
    {u"VYRERROR_UNEXPECTED", 311u, nullptr},
    {u"VYRERROR_DISABLED", 312u, nullptr},
    {u"VYRERROR_PENDING", 401u, nullptr},
    {u"VYRERROR_TRYING", 402u, nullptr},
    {u"VYRERROR_NOTACCEPTABLE", 501u, nullptr},
    {u"VYRERROR_NOTAPPLICABLE", 502u, nullptr},
    {u"VYRERROR_NOTSUPPORTED", 503u, nullptr},
    {u"VYRERROR_NOTALLOWED", 504u, nullptr},
    {u"VYRERROR_NOTIMPLEMENTED", 505u, nullptr},
    {u"VYRERROR_CREATING", 601u, nullptr},
    {u"VYRERROR_OPENING", 602u, nullptr},
    {u"VYRERROR_READING", 603u, nullptr},
    {u"VYRERROR_WRITING", 604u, nullptr},
    {u"VYRERROR_CLOSING", 605u, nullptr},
    {u"VYRERROR_NODATA", 701u, nullptr},
    {u"VYRERROR_UNDEFINED", 8192u, nullptr},
    {u"VYRACTION_CONTINUE", 8193u, nullptr},
    {u"VYRACTION_CANCEL", 8194u, nullptr},
    {u"VYRACTION_IGNORE", 8195u, nullptr},
    {u"WB_MODAL", 1u, nullptr},
    {u"WB_VISIBLE", 2u, nullptr},
    {u"WB_ALLOWSRENAVIGATION", 4u, nullptr},
    {u"WB_USESPLASH", 8u, nullptr},
    {u"WB_CENTERONDESKTOP", 16u, nullptr},
    {u"WB_SIZERELATIVETOCONTAINER", 32u, nullptr},
    {u"WB_VYRLOADERWINDOW", 128u, nullptr},
    {u"WB_DONTMOVEFRAME", 256u, nullptr},
    {u"WB_ALLOWSSCROLLBAR", 1024u, nullptr},
    {u"WB_ROOTWINDOW", 2048u, nullptr},
    {u"WB_ALLOWSMINIMIZE", 4096u, nullptr},
    {u"WB_ALLOWSMAXIMIZE", 8192u, nullptr},
    {u"WB_ASYNC", 16384u, nullptr},
    {u"WB_ALLOWSFULLSCREEN", 32768u, nullptr},
    {u"WB_ALLOWSRESIZEGRIP", 65536u, nullptr},
    {u"WB_DENYCLOSE", 131072u, nullptr},
    {u"WB_SEPARATEDTHREAD", 524288u, nullptr},
    {u"WB_ALLOWSVYR", 1048576u, nullptr},
    {u"WB_EXCLUSIVE", 2097152u, nullptr},
    {u"WB_ALLOWSTITLEICON", 8388608u, nullptr},
    {u"WB_WAITRENDERCOMPLETE", 16777216u, nullptr},
    {u"WB_SYSTEMAPPWINDOW", 33554432u, nullptr},
    {u"WB_MAINWINDOW", 67108864u, nullptr},
    {u"WB_USEADDRESSASCODE ", 134217728u, nullptr},
    {u"WB_TRACKCHILDREN ", 268435456u, nullptr},
    {u"WB_PROTECTED ", 1073741824u, nullptr},
    {u"WB_TOPWINDOW", 2147483648u, nullptr},
    {u"WB_STARTMAXIMIZED", 262144u, nullptr},
    {u"WB_STARTMINIMIZED", 4194304u, nullptr},
    {u"HKEY_CLASSES_ROOT", 2147483648u, nullptr},
    {u"HKEY_CURRENT_USER", 2147483649u, nullptr},
    {u"HKEY_LOCAL_MACHINE", 2147483650u, nullptr},
    {u"HKEY_USERS", 2147483651u, nullptr},
    {u"HKEY_PERFORMANCE_DATA", 2147483652u, nullptr},
    {u"HKEY_PERFORMANCE_TEXT", 2147483728u, nullptr},
    {u"HKEY_PERFORMANCE_NLSTEXT", 2147483744u, nullptr},
    {u"HKEY_CURRENT_CONFIG", 2147483653u, nullptr},
    {u"HKEY_DYN_DATA", 2147483654u, nullptr},
    {u"VYRREG_OPEN", 0u, nullptr},
    {u"VYRREG_CREATE", 1u, nullptr},
    {u"VYRREG_SAM_READ", 268435456u, nullptr},
    {u"VYRREG_SAM_WRITE", 536870912u, nullptr},
    {u"VYRREG_SAM_ALLACCESS", 2147483648u, nullptr},
    {u"VYRREG_ENUM_RECURSIVE", 1u, nullptr},
    {u"VYRHTTP_REQUEST", 1u, nullptr},
    {u"VYRHTTP_RESPONSE", 2u, nullptr},
    {u"VYRHTTP_AUTO", 0u, nullptr},
    {u"VYRHTTP_DIRECT", 1u, nullptr},
    {u"VYRHTTP_PROXY", 3u, nullptr},
    {u"VYRHTTP_AUTONOJSINS", 4u, nullptr},
    {u"VYRHTTP_FROMCACHE", 16777216u, nullptr},
    {u"VYRHTTP_OFFLINE", 16777216u, nullptr},
    {u"VYRHTTP_TRANSACTIONAL", 1u, nullptr},
    {u"VYRHTTP_STREAMED", 2u, nullptr},
    {u"VYRHTTP_HEADER_ADD", 536870912u, nullptr},
    {u"VYRHTTP_HEADER_ADD_IF_NEW", 268435456u, nullptr},
    {u"VYRHTTP_SEND_ASYNCH", 1u, nullptr},
    {u"VYRHTTP_SEND_ENSURE", 2u, nullptr},
    {u"VYRHTTP_SEND_WAITRESPONSE", 4u, nullptr},
    {u"VYRHTTP_RECEIVE_FRAGMENT", 1u, nullptr},
    {u"VYRHTTP_RECEIVE_ALL", 2u, nullptr},
    {u"VYRHTTP_GETINFO_SYNCH", 1u, nullptr},
    {u"VYRHTTP_ABORT_WAIT", 1u, nullptr},
    {u"VYRHTTP_OPEN_HYPERLINK", 1024u, nullptr},
    {u"VYRHTTP_OPEN_IGNORE_CERT_CN_INVALID", 4096u, nullptr},
    {u"VYRHTTP_OPEN_IGNORE_CERT_DATE_INVALID", 8192u, nullptr},
    {u"VYRHTTP_OPEN_IGNORE_REDIRECT_TO_HTTP", 32768u, nullptr},
    {u"VYRHTTP_OPEN_IGNORE_REDIRECT_TO_HTTPS", 16384u, nullptr},
    {u"VYRHTTP_OPEN_KEEP_CONNECTION", 4194304u, nullptr},
    {u"VYRHTTP_OPEN_ENSURE_OUTPUTFILE", 16u, nullptr},
    {u"VYRHTTP_OPEN_NO_AUTHENTICATION", 262144u, nullptr},
    {u"VYRHTTP_OPEN_NO_AUTO_REDIRECT", 2097152u, nullptr},
    {u"VYRHTTP_OPEN_USE_CACHE_IF_FAIL", 65536u, nullptr},
    {u"VYRHTTP_OPEN_DONT_ADD_TO_CACHE", 67108864u, nullptr},
    {u"VYRHTTP_OPEN_NO_COOKIES", 524288u, nullptr},
    {u"VYRHTTP_OPEN_IGNORE_PROXY_CACHE", 256u, nullptr},
    {u"VYRHTTP_OPEN_RELOAD", 2147483648u, nullptr},
    {u"VYRHTTP_OPEN_RESYNCHRONIZE", 2048u, nullptr},
    {u"VYRHTTP_OPEN_SECURE", 8388608u, nullptr},
    {u"VYRPKG_TYPE_SINGLE", 0u, nullptr},
    {u"VYRPKG_TYPE_MULTIPLE", 1u, nullptr},
    {u"VYRPKG_COMPRESS", 2u, nullptr},
    {u"VYRPKG_ENCRYPT", 4u, nullptr},
    {u"VYRPKG_TAGGED", 8u, nullptr},
    {u"VYRPKG_ENSUREVYRRULES", 536870912u, nullptr},
    {u"VYRPKG_CONTENT_TYPE_FOLDER", 0, "0"},
    {u"VYRPKG_CONTENT_TYPE_FILE", 0, "1"},
    {u"VYRPKG_FOLDER_RECURSIVE", 1u, nullptr},
    {u"VYRPKG_EXTRACT_EXECUTE", 1u, nullptr},
    {u"VYRPKG_EXTRACT_ROOT", 2u, nullptr},
    {u"VYRPKG_EXTRACT_RAW_VFS", 4u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_NOERROR", 0u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_OPENTAG", 1u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_CLOSETAG", 2u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_RELATIVEPATH", 3u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_PARSEDIRECTIVES", 4u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_CREATEFOLDER", 5u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_CONTENTLENGTH", 6u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_ALLOCATEMEMORY", 7u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_READDATA", 8u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_PREPAREDATA", 9u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_SKIPDATA", 10u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_WRITEDATA", 11u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_LOCATEREFERENCE", 12u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_OPENREFERENCEDATA", 13u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_READREFERENCEDATA", 14u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_PARSEREFERENCE", 15u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_INVALIDTARGETFILE", 16u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_INVALIDFILE", 17u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_UNABLETOEXECUTE", 18u, nullptr},
    {u"VYRPKG_EXTRACT_ERROR_CREATEFILE", 19u, nullptr},
    {u"SQLITE_OK", 0u, nullptr},
    {u"SQLITE_ERROR", 1u, nullptr},
    {u"SQLITE_INTERNAL", 2u, nullptr},
    {u"SQLITE_PERM", 3u, nullptr},
    {u"SQLITE_ABORT", 4u, nullptr},
    {u"SQLITE_BUSY", 5u, nullptr},
    {u"SQLITE_LOCKED", 6u, nullptr},
    {u"SQLITE_NOMEM", 7u, nullptr},
    {u"SQLITE_READONLY", 8u, nullptr},
    {u"SQLITE_INTERRUPT", 9u, nullptr},
    {u"SQLITE_IOERR", 10u, nullptr},
    {u"SQLITE_CORRUPT", 11u, nullptr},
    {u"SQLITE_NOTFOUND", 12u, nullptr},
    {u"SQLITE_FULL", 13u, nullptr},
    {u"SQLITE_CANTOPEN", 14u, nullptr},
    {u"SQLITE_PROTOCOL", 15u, nullptr},
    {u"SQLITE_EMPTY", 16u, nullptr},
    {u"SQLITE_SCHEMA", 17u, nullptr},
    {u"SQLITE_TOOBIG", 18u, nullptr},
    {u"SQLITE_CONSTRAINT", 19u, nullptr},
    {u"SQLITE_MISMATCH", 20u, nullptr},
    {u"SQLITE_MISUSE", 21u, nullptr},
    {u"SQLITE_NOLFS", 22u, nullptr},
    {u"SQLITE_AUTH", 23u, nullptr},
    {u"SQLITE_FORMAT", 24u, nullptr},
    {u"SQLITE_RANGE", 25u, nullptr},
    {u"SQLITE_NOTADB", 26u, nullptr},
    {u"SQLITE_ROW", 100u, nullptr},
    {u"SQLITE_DONE", 101u, nullptr},
    {nullptr, 0, nullptr},
};

// Declared early because VYRScriptClasses calls it, while its body needs the invoke handlers
// declared further down.
void RegisterBuiltinClasses();

}  // namespace

// The table has static storage, so the pointer stays valid for the whole run and must not be
// freed. No count comes with it: callers walk until they meet a null name.
const VYRScriptConstant* VYRScriptConstants() { return kConstants; }

// A class with an order number already in use replaces the earlier one without notice, so each
// class needs a number of its own. The built-ins hold 1, 3, 5 and 12. Windows already filled keep
// the objects they have; a new registration shows only in a later RegisterScriptNamespace call.
void VYRRegisterScriptClass(const VYRScriptClass& scriptClass) {
  std::lock_guard<std::mutex> guard(gClassLock);
  Classes()[scriptClass.order] = scriptClass;
}

std::vector<VYRScriptClass> VYRScriptClasses() {
  // This must come before the lock below: it registers through VYRRegisterScriptClass, which takes
  // gClassLock itself, and locking a std::mutex twice on one thread is undefined and commonly
  // hangs.
  RegisterBuiltinClasses();
  std::vector<VYRScriptClass> out;
  std::lock_guard<std::mutex> guard(gClassLock);
  // The result is a copy in ascending order number, so the caller can walk it without the lock
  // while other threads go on registering.
  for (const auto& entry : Classes()) out.push_back(entry.second);
  return out;
}

// Classes of this runtime; defined with their handlers.
HRESULT VYRPromptInvoke(CVYRDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                        IServiceProvider*);
// These declarations stand outside the unnamed namespace on purpose of linkage: inside it they
// would name separate internal functions instead of the external handlers.
HRESULT VYREchoInvoke(CVYRDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*, EXCEPINFO*,
                      IServiceProvider*);
HRESULT VYRCCGlobalClassInvoke(CVYRDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*,
                               EXCEPINFO*, IServiceProvider*);
HRESULT VYRBinaryClassInvoke(CVYRDispatchEx*, DISPID, LCID, WORD, DISPPARAMS*, VARIANT*,
                             EXCEPINFO*, IServiceProvider*);

namespace {

// The once flag makes repeated and concurrent calls harmless: later callers wait until the first
// has finished and then find the four classes present. It also means that a class which replaced a
// built-in afterwards is not overwritten by the next call.
void RegisterBuiltinClasses() {
  static std::once_flag once;
  std::call_once(once, [] {
    // The first handler of each entry resolves names and the second carries out calls. The prompt
    // and echo classes use VYRNoNamesAdapter, so asking them for any member by name gives
    // DISP_E_UNKNOWNNAME; the other two look names up in their member table.
    VYRRegisterScriptClass({1, u"prompt", u"VYRPrompt", VYRNoNamesAdapter, VYRPromptInvoke});
    VYRRegisterScriptClass({3, u"VYRCCGlobal", u"VYRCCGlobal", VYRFindMemberAdapter,
                            VYRCCGlobalClassInvoke});
    VYRRegisterScriptClass({5, u"echo", u"VYREcho", VYRNoNamesAdapter, VYREchoInvoke});
    VYRRegisterScriptClass({12, u"VYRBinary", u"VYRBinary", VYRFindMemberAdapter,
                            VYRBinaryClassInvoke});
  });
}

}  // namespace

// Zero is returned only when there is no container or its browser is not attached. A 1 does not
// prove that something was published: it is also the answer for a container without WB_ALLOWSVYR,
// a call away from the engine's owner thread and a missing window object.
int RegisterScriptNamespace(const VYRContainerRef& container) {
  if (!container || !container->browserAttached) return 0;
  // Native objects only for containers made to have them.
  if (!(container->windowFlags & WB_ALLOWSVYR)) return 1;
  // Properties are set on the window only from the engine's owner thread. From another thread the
  // window is left as it was.
  if (!container->engine || !container->engine->OnOwnerThread()) return 1;
  RegisterBuiltinClasses();
  platform::ComPtr<IDispatchEx> window =
      platform::ComPtr<IDispatchEx>::Adopt(container->engine->WindowObject());
  if (!window) return 1;
  // The copy lets the mutex go before any object is created or the window is touched. If one of
  // those calls led back to VYRRegisterScriptClass with the mutex still held, the thread would
  // block on itself.
  std::map<int, VYRScriptClass> classes;
  {
    std::lock_guard<std::mutex> guard(gClassLock);
    classes = Classes();
  }
  // Every call makes new objects, so two containers never share a class object made here. Release
  // gives back the reference obtained from Create, so afterwards the object lives only through
  // references taken while it was being set on the window.
  auto publish = [&](const VYRScriptClass& c) {
    CVYRDispatchEx* object =
        CVYRDispatchEx::Create(c.objectName, container->window, c.property, c.method, 0);
    SetScriptPropertyDispatch(window.Get(), c.scriptName, object);
    object->Release();
  };
  // This row goes out before the first class, and the constant loop therefore starts one row
  // later.
  SetScriptPropertyString(window.Get(), kConstants[0].name, kConstants[0].text);
  for (const auto& entry : classes) {
    // Order numbers up to 4 come before the constants and higher ones after them. With only the
    // built-ins this gives prompt, VYRCCGlobal, the constants, echo and VYRBinary. The limit
    // appears again in the last loop, and both places must change together or a class is published
    // twice or not at all.
    if (entry.first <= 4) publish(entry.second);
  }
  for (const VYRScriptConstant* c = kConstants + 1; c->name; ++c) {
    // The text pointer alone decides the type, so a numeric constant must keep it null, even when
    // its value is 0 as for SQLITE_OK.
    if (c->text) {
      SetScriptPropertyString(window.Get(), c->name, c->text);
    } else {
      SetScriptPropertyUInt(window.Get(), c->name, c->value);
    }
  }
  for (const auto& entry : classes) {
    // The exact complement of the first pass, so each class in the copy is published once.
    if (entry.first > 4) publish(entry.second);
  }
  return 1;
}
