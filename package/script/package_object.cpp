// "VYRPackage" objects (see package_object.h). Script decides paths, patterns and options:
// each is checked for count and kind, an entry copied into the running application must stay
// under the VFS root, and the extraction error handler is reached through the Global
// Interface Table by id, never through an address kept across calls.
#include "package/script/package_object.h"

#include <cmath>
#include <cstring>
#include <mutex>

#include "core/runtime/records.h"
#include "core/runtime/scanner.h"
#include "core/runtime/variants.h"
#include "package/extract.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "script/arguments.h"
#include "script/namespace.h"
#include "script/values.h"

namespace pkg = vyr::package;
using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::VariantToExpandedPath;

namespace {

constexpr int kNamespaceOrder = 8;
// The package layer keeps at most this much of a package's path: a longer one would be
// written back under a cut name, which is another file.
constexpr size_t kMaxPathLength = 260;
// SetCustom refuses a longer text and GetInfo cuts what it reports to this many bytes, so both
// ends of the custom text keep one limit.
constexpr size_t kMaxCustomText = 64;
// The extraction code of an entry that the name filter skipped.
constexpr uint32_t kNothingExtracted = 20;

// These ids tie the name table in Register to the switch in Member. kOnExtractError has no case
// there, because VYRPackageInvoke handles it as a property before Member is called.
enum : DISPID {
  kCreate = 1,
  kOpen = 2,
  kClose = 3,
  kGetInfo = 4,
  kSetCustom = 5,
  kAddData = 6,
  kGetData = 7,
  kAddFile = 8,
  kAddFolder = 9,
  kExtract = 10,
  kGetContent = 11,
  kSetContent = 12,
  kOnExtractError = 13,
  kSetPassword = 14,
  kRemove = 15,
  kChange = 16,
};

// The native state behind one script object, made in the constructing call and deleted in the
// destroying one. The package and the handler cookie live independently: Release drops the package
// but keeps the cookie, so a handler set before Open, or kept after Close, is bound again by the
// next Hold.
struct PackagePayload {
  std::string path;
  bool pathRefused = false;  // the path given was too long: nothing is created or opened
  // Empty while nothing is open. Member tests this to answer 105 when Create or Open finds a
  // package already there, and 309 when most other members find none.
  pkg::PackageHandle package;
  DWORD handlerCookie = 0;  // the script's extraction error handler in the GIT
};

// The payload is an untyped pointer, so it is cast only after both the method handler and the
// class name match. A null or foreign object gives null, and so does an object whose payload was
// already taken down.
PackagePayload* PayloadOf(CVYRDispatchEx* object) {
  if (!object || object->methodHandler != VYRPackageInvoke || !object->HasName(u"VYRPackage")) return nullptr;
  return static_cast<PackagePayload*>(object->payload);
}

// ---- result objects ----

HRESULT Answer(VARIANT* result, CVYRDispatchEx* answer) {
  // Takes over the caller's reference to the answer. A null answer is reported as an allocation
  // failure, so callers can pass the result of a creation call straight in.
  if (!answer) return E_OUTOFMEMORY;
  answer->SetErrorDescription("");
  answer->systemErrorCode = 0;
  // A call whose value script ignores has no result slot. The reference must be dropped here, or
  // the answer object would stay alive for good.
  if (!result) {
    answer->Release();
    return S_OK;
  }
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = answer;  // the result holds the only reference
  return S_OK;
}

// Success when `value` is non-zero; ErrorCode 0 then, else 2.
CVYRDispatchEx* Outcome(CVYRDispatchEx* object, bool value) {
  return VYRCreateReturnObject(object->owner, value ? 1 : 0, 1, 0xFFFFFFFFu, 0);
}

// Success when `code` is 0; ErrorCode is the code.
CVYRDispatchEx* Code(CVYRDispatchEx* object, uint32_t code) {
  return VYRCreateReturnObject(object->owner, static_cast<int32_t>(code), 0, 0xFFFFFFFFu, 1);
}

// The extracted bytes as "Content", "ContentLenght" and "ContentFormat", converted as the
// options ask ("ansi", then "utf-8", then "utf-16"); the package's copy is freed.
void AddContent(CVYRDispatchEx* answer, pkg::PackageObject* package, const std::string& options) {
  // The bytes are moved out, and the clear that follows puts the moved-from buffer into a known
  // empty state, so the next extraction into the package starts from nothing.
  pkg::Bytes bytes = std::move(package->extracted);
  package->extracted.clear();
  // The first keyword found wins: options naming both "utf-8" and "ansi" give mode 1. With none of
  // the three the mode stays 0 and the bytes go out unconverted.
  int mode = 0;
  if (pkg::FindKeywordInList(options, "ansi")) mode = 1;
  else if (pkg::FindKeywordInList(options, "utf-8")) mode = 2;
  else if (pkg::FindKeywordInList(options, "utf-16")) mode = 4;
  // Here the length is the number of extracted bytes, while the text is handed on as a
  // zero-terminated string: the bytes 41 00 42 give a length of 3 and a text that ends after "A".
  if (mode == 0) {
    std::string text(bytes.begin(), bytes.end());
    VYRReturnAddString(answer, u"Content", text.c_str());
    VYRReturnAddUInt(answer, u"ContentLenght", static_cast<uint32_t>(bytes.size()));
    VYRReturnAddUInt(answer, u"ContentFormat", 0);
    return;
  }
  // The decoders work on a runtime heap block with room for a terminator.
  int32_t size = static_cast<int32_t>(bytes.size());
  auto* block = static_cast<uint8_t*>(MemAlloc(bytes.size() + 4));
  if (!block) return;
  if (!bytes.empty()) std::memcpy(block, bytes.data(), bytes.size());
  // The decoder gets the address of both the block and the size. Both variables are therefore read
  // again after the call, and the block is freed through the same variable. Its return value
  // becomes ContentFormat.
  DWORD kind = mode == 1 ? DecodeTextToAnsi(&block, &size) : mode == 2 ? DecodeTextToUtf8(&block, &size)
                                                                      : DecodeTextToWide(&block, &size);
  // A negative size would turn into an enormous count when cast to size_t for the string
  // constructors below.
  if (size < 0) size = 0;
  if (mode == 4) {
    // The size is in bytes and the string wants code units: 10 bytes make 5 units, and an odd last
    // byte is left out.
    std::u16string wide(reinterpret_cast<const char16_t*>(block), static_cast<size_t>(size) / 2);
    VYRReturnAddWideString(answer, u"Content", wide.c_str());
  } else {
    std::string text(reinterpret_cast<const char*>(block), static_cast<size_t>(size));
    VYRReturnAddString(answer, u"Content", text.c_str());
  }
  // The length is counted in bytes after conversion, so five UTF-16 units are reported as 10.
  VYRReturnAddUInt(answer, u"ContentLenght", static_cast<uint32_t>(size));
  VYRReturnAddUInt(answer, u"ContentFormat", kind);
  MemFree(block);
}

// ---- the extraction error handler ----

// Installs the script's handler (when there is one) into the package the object holds. The
// handler reaches the object by registry id, so a package outliving its object calls nothing.
void BindErrorHandler(CVYRDispatchEx* object, PackagePayload* payload) {
  // Called both when script sets the handler and when a package is taken into the object, so the
  // two can happen in either order. With no package open there is nothing to do yet, since Hold
  // calls this again.
  if (!payload->package) return;
  // Without a cookie the callback is removed, which is how clearing the property reaches a package
  // that is already open.
  if (!payload->handlerCookie) {
    payload->package->errorHandler = nullptr;
    return;
  }
  uint32_t objectId = object->Id();
  payload->package->errorHandler = [objectId](uint32_t code, const std::string& output,
                                              const std::string& entry) -> uint32_t {
    // The lookup yields a reference that is released at the end. Holding it across the script call
    // keeps the object and its payload alive even if the handler drops script's last reference to
    // the object.
    CVYRDispatchEx* self = VYRDispatchExFromId(objectId);
    PackagePayload* p = PayloadOf(self);
    // The cookie is read at the time of the error, not when the callback was installed, and the
    // table returns a pointer usable on the calling thread.
    IDispatch* function = p && p->handlerCookie ? GITGetDispatch(p->handlerCookie) : nullptr;
    // This 0 goes back when the object is gone, when no handler is set or when the call to it
    // fails.
    uint32_t answer = 0;
    if (function) {
      VARIANT args[4];
      // Arguments are passed last first: the object, the entry, the output path, the code.
      VariantFromDispatch(&args[0], self);
      VariantFromString(&args[1], entry.c_str());
      VariantFromString(&args[2], output.c_str());
      VariantFromULong(&args[3], code);
      DISPPARAMS params{args, nullptr, 4, 0};
      VARIANT r;
      VariantInit(&r);
      // DISPID 0 is the default member, which for a script function is the call itself. Because
      // the array runs last to first, script sees handler(code, output, entry, object).
      if (SUCCEEDED(function->Invoke(0, IID_NULL, 0x409, DISPATCH_METHOD, &params, &r, nullptr, nullptr)))
        answer = static_cast<uint32_t>(VariantToInteger(r));
      VariantClear(&r);
      // The argument variants hold strings and an object made for this call. They are cleared
      // whether or not the call succeeded.
      for (VARIANT& a : args) VariantClear(&a);
      function->Release();
    }
    if (self) self->Release();
    return answer;
  };
}

// Serves reads and writes of "onextracterror". A write is tested first, and a use that is neither
// a write nor a read is answered as an unknown member.
HRESULT ErrorHandlerProperty(CVYRDispatchEx* object, PackagePayload* payload, WORD flags, DISPPARAMS* params,
                             VARIANT* result) {
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    // The value of a property write is the first argument, named DISPID_PROPERTYPUT.
    if (!params || !params->rgvarg || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
    // The old registration goes before the new one is made. The table holds its own reference to a
    // registered function, so a cookie overwritten without this would keep the old handler alive.
    if (payload->handlerCookie) GITRevokeInterface(payload->handlerCookie);
    payload->handlerCookie = 0;
    // A value that is no object leaves the cookie at 0, so assigning null removes the handler. The
    // table takes its own reference, which is why the local one is released straight after
    // registering.
    if (IDispatch* function = VariantGetDispatch(Unwrapped(params->rgvarg[0]))) {
      payload->handlerCookie = GITRegisterInterface(function);
      function->Release();
    }
    BindErrorHandler(object, payload);
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYGET) {
    if (!result) return S_OK;
    // The reference fetched from the table passes to script through the result, so it is not
    // released here.
    IDispatch* function = payload->handlerCookie ? GITGetDispatch(payload->handlerCookie) : nullptr;
    if (function) {
      VariantInit(result);
      result->vt = VT_DISPATCH;
      result->pdispVal = function;
    } else {
      VariantSetNull(result);
    }
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// ---- members ----

bool IsApplicationPackage(const pkg::PackageHandle& package) {
  // The comparison is by identity of the handle. The empty case is excluded first, since an empty
  // handle would otherwise equal an application package that is not set.
  return package && package == pkg::VYRApplicationPackage();
}

uint32_t OptionBits(const pkg::PackageHandle& package, const std::string& options) {
  return pkg::ParseExtractOptions(options, IsApplicationPackage(package));
}

// Extracts into memory; an extraction that took no entry at all is not a success (the walk
// itself reports 0 when it simply reached the end): it answers 20, "skipped by the filter".
uint32_t ExtractCounting(pkg::PackageObject* p, const std::string& pattern, uint32_t bits) {
  // The package's own progress callback is wrapped, not replaced: the wrapper counts calls that
  // carry a path and then passes them on. Without a callback it answers 1, the value Open's
  // callback gives too.
  pkg::PackageProgress saved = p->progress;
  uint32_t written = 0;
  p->progress = [&written, &saved](pkg::PackageObject* package, const char* path) {
    if (path) ++written;
    return saved ? saved(package, path) : 1;
  };
  uint32_t rc = pkg::VYRPackageExtract(p, nullptr, false, nullptr, pattern, "*", nullptr, bits);
  // The wrapper refers to local variables of this function, so it must be taken out before
  // returning. Left in place, the next extraction would write to a dead stack frame.
  p->progress = saved;
  // A pattern "*.txt" on a package holding only pictures ends with rc 0 and written 0, and is
  // answered as 20.
  if (rc == 0 && written == 0) return kNothingExtracted;
  return rc;
}

// Create and Open both take their package through here, so an error handler that script set
// beforehand is in force from the first extraction.
void Hold(CVYRDispatchEx* object, PackagePayload* payload, pkg::PackageHandle package) {
  payload->package = std::move(package);
  BindErrorHandler(object, payload);
}

// The callback is cleared before the handle is dropped, because other holders may keep the package
// alive and it would go on calling this object's handler.
void Release(PackagePayload* payload) {
  if (payload->package) payload->package->errorHandler = nullptr;
  payload->package.reset();
}

// The argument count decides what the positions mean: folder; folder, names; folder, names,
// options; folder, names, password, options; folder, names, package filter, password, options.
// Options come last wherever they are given, and a missing name filter means "*".
HRESULT Extract(CVYRDispatchEx* object, PackagePayload* payload, DISPPARAMS* params, UINT count, VARIANT* result) {
  pkg::PackageObject* p = payload->package.get();
  const VARIANT& first = Unwrapped(ArgumentAt(params, 0));
  // Five arguments are shared by two forms. An object in first place selects the copy into the
  // application; a string there is a folder and takes the ordinary path below.
  if (count == 5 && first.vt == VT_DISPATCH) {
    // One entry copied into the running application as a virtual file.
    CVYRDispatchEx* target = VariantToVYRDispatchEx(first);
    // The package handle is fetched before the reference to the target is released. A target that
    // is no "VYRPackage" object gives an empty handle and is refused with 501.
    pkg::PackageHandle targetPackage = VYRPackageObjectPackage(target);
    if (target) target->Release();
    if (!IsApplicationPackage(targetPackage)) return Answer(result, Code(object, VYRPACKAGE_NOT_ACCEPTABLE));
    std::string virtualPath = AnsiArgument(ArgumentAt(params, 1));
    std::string pattern = AnsiArgument(ArgumentAt(params, 2));
    uint32_t rc = pkg::VYRPackageExtract(p, nullptr, false, nullptr, pattern, "*", nullptr, pkg::EXTRACT_RECURSIVE);
    if (rc != 0) return Answer(result, Code(object, rc));
    // A separator is added only when the virtual path has none in front, so "a\b.txt" and
    // "\a\b.txt" give the same key. The checks run on the normalized key, the very string VfsPut
    // then stores.
    std::string root = pkg::VfsRoot();
    bool rooted = !virtualPath.empty() && (virtualPath[0] == '\\' || virtualPath[0] == '/');
    std::string key = pkg::NormalizePath(root + (rooted ? "" : "\\") + virtualPath);
    while (!key.empty() && key.back() == '\\') key.pop_back();
    // A virtual file is read in place of a real one: it must stay under the VFS root and
    // name a file below it.
    if (root.empty() || !pkg::PathIsInside(root, key) || pkg::PathIsInside(key, root)) {
      // An empty virtual path ends up here too: once its trailing separator is stripped, the key
      // is the root itself. The extracted bytes are dropped so that they do not stay with the open
      // package.
      p->extracted.clear();
      return Answer(result, Code(object, 19));
    }
    pkg::VfsPut(key, std::move(p->extracted));
    p->extracted.clear();
    return Answer(result, Code(object, 0));
  }
  std::string folder = AnsiArgument(first);
  std::string nameFilter = count >= 2 ? AnsiArgument(ArgumentAt(params, 1)) : std::string("*");
  std::string packageFilter = "*";
  std::string password;
  bool hasPassword = false;
  uint32_t bits = 0;
  if (count == 3) bits = OptionBits(payload->package, AnsiArgument(ArgumentAt(params, 2)));
  if (count == 4) {
    password = AnsiArgument(ArgumentAt(params, 2));
    hasPassword = true;
    bits = OptionBits(payload->package, AnsiArgument(ArgumentAt(params, 3)));
  }
  if (count == 5) {
    packageFilter = AnsiArgument(ArgumentAt(params, 2));
    password = AnsiArgument(ArgumentAt(params, 3));
    hasPassword = true;
    bits = OptionBits(payload->package, AnsiArgument(ArgumentAt(params, 4)));
  }
  // An empty folder text is passed as a null pointer, the form used elsewhere here to extract into
  // memory. An empty password likewise counts as none given.
  uint32_t rc = pkg::VYRPackageExtract(p, nullptr, false, folder.empty() ? nullptr : folder.c_str(), nameFilter,
                                       packageFilter, hasPassword && !password.empty() ? password.c_str() : nullptr,
                                       bits);
  return Answer(result, Code(object, rc));
}

HRESULT Member(CVYRDispatchEx* object, PackagePayload* payload, DISPID id, DISPPARAMS* params, VARIANT* result) {
  UINT count = PositionalCount(params);
  auto needs = [&](UINT low, UINT high) { return count >= low && count <= high; };
  // This second handle keeps the package alive until the call ends. Close empties the payload's
  // handle while p is still in use, and an error handler running during extraction may call Close
  // as well.
  pkg::PackageHandle held = payload->package;
  pkg::PackageObject* p = held.get();
  // Members other than extraction and the header's facts work on the whole plain body.
  if (p && p->bodyDeferred && id != kExtract && id != kGetData && id != kGetInfo && id != kClose &&
      !pkg::VYRPackageLoadBody(p)) {
    // The load comes before the argument counts are checked, so a failing body answers 8 even for
    // a call that would otherwise be refused for its count.
    return Answer(result, Code(object, 8));
  }
  switch (id) {
    // Arguments are counted from the end: flags; password, flags; mode, password, flags. With one
    // argument the flags sit at position 0, and the password index count - 2 would wrap around,
    // hence the test before it is used.
    case kCreate: {
      if (!needs(1, 3)) return DISP_E_BADPARAMCOUNT;
      if (p) return Answer(result, Code(object, VYRPACKAGE_ALREADY_OPEN));
      if (payload->pathRefused) return Answer(result, Outcome(object, false));
      int mode = count == 3 ? VariantToInteger(ArgumentAt(params, 0)) : pkg::PKG_MODE_MULTI;
      std::string password = count >= 2 ? AnsiArgument(ArgumentAt(params, count - 2)) : std::string();
      uint32_t flags = static_cast<uint32_t>(VariantToInteger(ArgumentAt(params, count - 1)));
      pkg::PackageHandle made =
          pkg::VYRPackageCreate(flags, payload->path, mode, count >= 2 && !password.empty() ? password.c_str() : nullptr);
      // The handle is copied into Hold, not moved, because the answer below still tests it.
      if (made) Hold(object, payload, made);
      return Answer(result, Outcome(object, made != nullptr));
    }
    case kOpen: {
      if (!needs(1, 2)) return DISP_E_BADPARAMCOUNT;
      if (p) return Answer(result, Code(object, VYRPACKAGE_ALREADY_OPEN));
      // An empty path opens the running application's package: a refused one opens nothing.
      if (payload->pathRefused) return Answer(result, Outcome(object, false));
      std::string password = AnsiArgument(ArgumentAt(params, 0));
      uint32_t keyFlags = count == 2 ? static_cast<uint32_t>(VariantToInteger(ArgumentAt(params, 1))) : 0;
      // Extraction reads the body entry by entry; other members load it when first used.
      pkg::PackageHandle opened = pkg::VYRPackageOpenDeferred(
          payload->path, password.empty() ? nullptr : password.c_str(),
          [](pkg::PackageObject*, const char*) { return 1; }, keyFlags);
      if (opened) Hold(object, payload, opened);
      return Answer(result, Outcome(object, opened != nullptr));
    }
    case kClose: {
      if (!needs(0, 1)) return DISP_E_BADPARAMCOUNT;
      // Closing an object that holds nothing is a plain failure, not the 309 the other members
      // answer.
      if (!p) return Answer(result, Outcome(object, false));
      uint32_t flags = count == 1 ? static_cast<uint32_t>(VariantToInteger(ArgumentAt(params, 0))) : 0;
      // The object lets go only after a successful close. When it fails, the package stays held
      // and script can call Close again.
      bool closed = pkg::VYRPackageClose(p, nullptr, flags);
      // The running application's package lives on with its other holders.
      if (closed) Release(payload);
      return Answer(result, Outcome(object, closed));
    }
    case kGetInfo: {
      if (!needs(0, 1)) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      CVYRDispatchEx* answer = Outcome(object, true);
      const pkg::VYRPackageHeader& h = p->header;
      VYRReturnAddString(answer, u"FullPath", p->path.c_str());
      // The identifier is a fixed array that may be filled to its last byte without a terminator,
      // so its length is bounded by the array's size.
      VYRReturnAddString(answer, u"UUID", std::string(h.identifier, strnlen(h.identifier, sizeof h.identifier)).c_str());
      VYRReturnAddString(answer, u"Custom", p->customText.substr(0, kMaxCustomText).c_str());
      VYRReturnAddUInt(answer, u"Version", h.versionMajor);
      VYRReturnAddUInt(answer, u"Release", h.versionRelease);
      VYRReturnAddUInt(answer, u"Build", static_cast<uint32_t>(h.build));
      VYRReturnAddUInt(answer, u"Type", static_cast<uint32_t>(h.mode));
      VYRReturnAddUInt(answer, u"Flags", h.flags);
      VYRReturnAddDouble(answer, u"FilesCount", static_cast<double>(h.count));
      VYRReturnAddDouble(answer, u"FilesSize", h.total);
      return Answer(result, answer);
    }
    case kSetCustom: {
      if (!needs(1, 2)) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      std::string text = AnsiArgument(ArgumentAt(params, 0));
      // The text is refused whole, not cut, and before anything changes: 64 bytes are accepted and
      // 65 answer 107.
      if (text.size() > kMaxCustomText) return Answer(result, Code(object, VYRPACKAGE_OUT_OF_RANGE));
      p->customText = text;
      p->modified = true;
      return Answer(result, Outcome(object, true));
    }
    case kAddData: {
      if (count != 4) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      std::string path = AnsiArgument(ArgumentAt(params, 0));
      std::string type = AnsiArgument(ArgumentAt(params, 1));
      std::string data = AnsiArgument(ArgumentAt(params, 2));
      // The data is cut at its first zero byte: "ab", a zero and "cd" store two bytes.
      data.resize(strnlen(data.c_str(), data.size()));
      bool added = pkg::VYRPackageAddData(p, path, type, reinterpret_cast<const uint8_t*>(data.data()),
                                          static_cast<uint32_t>(data.size()));
      return Answer(result, Outcome(object, added));
    }
    case kGetData: {
      if (!needs(1, 2)) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      std::string pattern = AnsiArgument(ArgumentAt(params, 0));
      std::string options = count == 2 ? AnsiArgument(ArgumentAt(params, 1)) : std::string();
      // The buffer belongs to the package and is shared by its members. It is emptied before the
      // walk so that no earlier bytes are taken for this result, and again afterwards so that none
      // remain.
      p->extracted.clear();
      // The one option text is used twice: as bits for the extractor here, and as conversion
      // keywords in AddContent.
      uint32_t rc = ExtractCounting(p, pattern, OptionBits(held, options));
      CVYRDispatchEx* answer = Code(object, rc);
      if (rc == 0) AddContent(answer, p, options);
      p->extracted.clear();
      return Answer(result, answer);
    }
    case kAddFile: {
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      std::string path = AnsiArgument(ArgumentAt(params, 0));
      std::string source = AnsiArgument(ArgumentAt(params, 1));
      // Script gives the path in the package first and the source file second; the package
      // function takes them the other way round.
      return Answer(result, Outcome(object, pkg::VYRPackageAddFile(source, p, path)));
    }
    case kAddFolder: {
      if (count != 4) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      std::string path = AnsiArgument(ArgumentAt(params, 0));
      std::string folder = AnsiArgument(ArgumentAt(params, 1));
      std::string filter = AnsiArgument(ArgumentAt(params, 2));
      uint32_t flags = static_cast<uint32_t>(VariantToInteger(ArgumentAt(params, 3)));
      return Answer(result, Outcome(object, pkg::VYRPackageAddFolder(p, path, folder, filter, flags)));
    }
    case kExtract:
      if (!needs(1, 5)) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      return Extract(object, payload, params, count, result);
    case kGetContent: {
      if (!needs(0, 1)) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      if (p->header.mode != pkg::PKG_MODE_SINGLE) return Answer(result, Code(object, VYRPACKAGE_WRONG_MODE));
      std::string options = count == 1 ? AnsiArgument(ArgumentAt(params, 0)) : std::string();
      p->extracted.clear();
      // Entries are not counted here as GetData does, so the walk's own code is the answer.
      uint32_t rc = pkg::VYRPackageExtract(p, nullptr, false, nullptr, "*", "*", nullptr, 0);
      CVYRDispatchEx* answer = Code(object, rc);
      if (rc == 0) AddContent(answer, p, options);
      p->extracted.clear();
      return Answer(result, answer);
    }
    case kSetContent: {
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      if (p->header.mode != pkg::PKG_MODE_SINGLE) return Answer(result, Code(object, VYRPACKAGE_WRONG_MODE));
      std::string data = AnsiArgument(ArgumentAt(params, 0));
      data.resize(strnlen(data.c_str(), data.size()));
      // The stream is rewound and ended at its start before writing. Otherwise a shorter text
      // would leave the tail of the old one: "xy" over "abcdef" would read "xycdef".
      pkg::PackageStreamSeek(p, 0, 0);
      pkg::PackageStreamSetEnd(p);
      bool written = pkg::VYRPackageWriteBytes(static_cast<uint32_t>(data.size()), p, data.data());
      return Answer(result, Outcome(object, written));
    }
    case kSetPassword:
      // Changing a package's password from script is not offered: the texts are read and
      // the call answers as a refusal.
      if (!needs(2, 3)) return DISP_E_BADPARAMCOUNT;
      if (p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      return Answer(result, Outcome(object, false));
    // Both members share one path: Remove takes pattern and options, Change takes pattern, content
    // and options. The options are last in both, so they are read at count - 1.
    case kRemove:
    case kChange: {
      if (count != (id == kRemove ? 2u : 3u)) return DISP_E_BADPARAMCOUNT;
      if (!p) return Answer(result, Code(object, VYRPACKAGE_NOT_OPEN));
      if (p->header.mode == pkg::PKG_MODE_SINGLE) return Answer(result, Code(object, VYRPACKAGE_WRONG_MODE));
      std::string pattern = AnsiArgument(ArgumentAt(params, 0));
      std::string options = AnsiArgument(ArgumentAt(params, count - 1));
      uint32_t bits = OptionBits(held, options);
      uint32_t rc;
      if (id == kRemove) {
        // Removing is the same package operation as changing, called with no content and a length
        // of 0.
        rc = pkg::VYRPackageChangeEntry(p, pattern, nullptr, 0, bits);
      } else {
        std::string content = AnsiArgument(ArgumentAt(params, 1));
        pkg::Bytes data;
        // With this keyword the argument itself is the new content, up to its first zero byte.
        // Without it the argument names a file, and one that cannot be read fails the call before
        // the package is touched.
        if (pkg::FindKeywordInList(options, "directcontent")) {
          data.assign(content.begin(), content.begin() + static_cast<std::ptrdiff_t>(strnlen(content.c_str(), content.size())));
        } else if (!pkg::ReadWholeFile(content, &data)) {
          return Answer(result, Outcome(object, false));
        }
        rc = pkg::VYRPackageChangeEntry(p, pattern, data.data(), static_cast<uint32_t>(data.size()), bits);
      }
      return Answer(result, Outcome(object, rc == 0));
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

HRESULT Construct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result) {
  if (PositionalCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  if (!result) return E_POINTER;
  std::string path = VariantToExpandedPath(ArgumentAt(params, 0), true);
  // An over-long path is refused rather than cut to the name of another file.
  bool refused = path.size() > kMaxPathLength;
  if (refused) path.clear();
  CVYRDispatchEx* made = CVYRDispatchEx::Create(u"VYRPackage", object->owner, VYRPackageGetIDsOfNames,
                                                VYRPackageInvoke, DEXF_NAMED | DEXF_STATUS);
  // Creating the object runs VYRPackageInvoke in its constructing phase, which attaches the
  // payload. A missing payload therefore means creation failed, and script gets null instead of an
  // error.
  PackagePayload* payload = PayloadOf(made);
  if (!payload) {
    if (made) made->Release();
    VariantSetNull(result);
    return S_OK;
  }
  payload->path = path;
  payload->pathRefused = refused;
  made->success = 1;
  VariantInit(result);
  result->vt = VT_DISPATCH;
  result->pdispVal = made;
  return S_OK;
}

// Runs in the constructing call of an object. Two names may share one id, so "Get" and "GetData",
// or "Remove" and "RemoveData", reach the same case in Member.
void Register(CVYRDispatchEx* object) {
  static const struct {
    DISPID id;
    const char16_t* name;
    uint32_t kind;
  } kMembers[] = {
      {kCreate, u"Create", VYRMEMBER_METHOD},         {kOpen, u"Open", VYRMEMBER_METHOD},
      {kClose, u"Close", VYRMEMBER_METHOD},           {kGetInfo, u"GetInfo", VYRMEMBER_METHOD},
      {kSetCustom, u"SetCustom", VYRMEMBER_METHOD},   {kAddData, u"AddData", VYRMEMBER_METHOD},
      {kGetData, u"GetData", VYRMEMBER_METHOD},       {kGetData, u"Get", VYRMEMBER_METHOD},
      {kAddFile, u"AddFile", VYRMEMBER_METHOD},       {kAddFolder, u"AddFolder", VYRMEMBER_METHOD},
      {kExtract, u"Extract", VYRMEMBER_METHOD},       {kGetContent, u"GetContent", VYRMEMBER_METHOD},
      {kSetContent, u"SetContent", VYRMEMBER_METHOD}, {kOnExtractError, u"onextracterror", VYRMEMBER_VALUE},
      {kSetPassword, u"SetPassword", VYRMEMBER_METHOD}, {kRemove, u"Remove", VYRMEMBER_METHOD},
      {kRemove, u"RemoveData", VYRMEMBER_METHOD},     {kChange, u"Change", VYRMEMBER_METHOD},
      {kChange, u"ChangeData", VYRMEMBER_METHOD},
  };
  for (const auto& m : kMembers) VYRRegisterMember(object, m.id, m.name, m.kind, 1);
}

}  // namespace

pkg::PackageHandle VYRPackageObjectPackage(CVYRDispatchEx* object) {
  PackagePayload* payload = PayloadOf(object);
  if (!payload) return nullptr;
  // Handed to code that reads the body itself.
  if (payload->package && !payload->package->walking) pkg::VYRPackageLoadBody(payload->package.get());
  return payload->package;
}

HRESULT VYRPackageGetIDsOfNames(CVYRDispatchEx* object, const char16_t* name, DWORD, DISPID* dispid) {
  return VYRFindMember(object, name, dispid);
}

HRESULT VYRPackageInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                         VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  // The lifecycle calls are answered before anything looks at the payload, because at this point
  // the object has none yet.
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new PackagePayload;
    Register(object);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    auto* payload = static_cast<PackagePayload*>(object->payload);
    if (payload) {
      if (payload->package) {
        // A package left open is written back as Close would; the running application's
        // package is only let go.
        if (!IsApplicationPackage(payload->package)) pkg::VYRPackageClose(payload->package.get(), nullptr, 0);
        Release(payload);
      }
      // The table would keep the script function alive after the object is gone, so its
      // registration ends with the payload.
      if (payload->handlerCookie) GITRevokeInterface(payload->handlerCookie);
      delete payload;
    }
    // From here on PayloadOf gives null for this object, so a late call cannot reach the deleted
    // state.
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return Construct(object, params, result);
  PackagePayload* payload = PayloadOf(object);
  if (!payload) return DISP_E_MEMBERNOTFOUND;
  if (dispid == kOnExtractError) return ErrorHandlerProperty(object, payload, flags, params, result);
  // Apart from the handler property, members can only be called: reading "Open" as a value,
  // without calling it, is answered as an unknown member.
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  return Member(object, payload, dispid, params, result);
}

void VYRPackageRegisterScriptClass() {
  VYRRegisterScriptClass({kNamespaceOrder, u"VYRPackage", u"VYRPackage", VYRPackageGetIDsOfNames, VYRPackageInvoke});
}
