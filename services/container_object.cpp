// "VYRIBC" (see container_object.h). Per-container values the object writes (arguments, the
// stored settings, the accepted tokens) live in a table keyed by the container's registry id and
// go when the container does.
#include "services/container_object.h"

#include <algorithm>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "core/macros.h"
#include "core/runtime/scanner.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "host/container.h"
#include "host/forwarded_members.h"
#include "host/security.h"
#include "package/paths.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/host_site.h"
#include "platform/text.h"
#include "platform/user/user.h"
#include "services/browser_methods.h"
#include "script/deliver.h"
#include "script/document_helpers.h"
#include "script/scope_access.h"
#include "script/values.h"
#include "services/scope_members.h"
#include "services/vyrcc_object.h"

namespace {

// A container's state flag set when its document completed.
constexpr uint32_t kDocumentCompleteState = 0x8000000;
// Longest container name a token keeps.
constexpr size_t kMaxTokenName = 263;

// A grant made by CreateAccessToken and spent by TokenCheck. It does nothing until SetAccessToken
// enables its id for a container whose name equals containerName. Both usesLeft and the name are
// looked at again on each check, so an enabled token can still be refused.
struct AccessToken {
  // A bit mask of rights, although CreateAccessToken sets bit 0 at most. TokenCheck wants all
  // requested bits present: a request of 1 passes against 1, while a request of 2 fails because 1
  // & 2 is 0.
  uint32_t threadRelation = 0;
  // Goes down by one for each granted check. At zero or below the token is passed over but stays
  // in the table, so IsIBCAccessToken still knows its id.
  int32_t usesLeft = 0;
  uint32_t creator = 0;
  std::string containerName;
};

// State that belongs to the container and not to one script object, so two objects for the same
// container read the same values. The struct owns raw VARIANTs that its destructor clears. A plain
// copy would make two owners of the same contents, which is why the map holds it through a
// unique_ptr.
struct ContainerValues {
  MemberTableRef table;
  VARIANT arguments{};
  bool argumentsWritten = false;  // until a page writes them, the arguments are the creation value
  VARIANT closeArguments{};
  int32_t maxMemoryUsage = -1;
  int32_t popupBlocker = 1;
  int32_t zoom = 0;
  int32_t mouseMoveEvents = 0;
  int32_t microphoneEnabled = 1;
  int32_t speakerEnabled = 1;
  // Handed unchanged to the audio open hook by OpenAudioDevice, together with playoutDevice.
  int32_t recordingDevice = -1;
  int32_t playoutDevice = -1;
  // The container's own voice engine; callers copy the handle under the lock and use it
  // outside, so an engine opened again or a container gone never closes one in use.
  std::shared_ptr<void> audioEngine;
  // Holds ids, not tokens: the uses left are kept in Tokens(), so all containers that enabled the
  // same id draw on one shared count.
  std::set<uint32_t> tokens;  // accepted tokens
  ContainerValues() {
    VariantInit(&arguments);
    VariantInit(&closeArguments);
  }
  // Runs when ValuesOf drops the entry of a container that is gone. The audio engine handle is
  // released after this body, and the engine closes then unless a running call still holds a copy.
  ~ContainerValues() {
    VariantClear(&arguments);
    VariantClear(&closeArguments);
  }
};

// In practice this covers Values(), Tokens() and gNextToken; the hooks and the atomic pointers are
// read without it. The mutex is not recursive, so code that holds it must not call a helper that
// takes it, such as ValueMember, SettingMember or StoredSwitch.
std::mutex gLock;  // guards everything below
// Keyed by container id. Entries appear through ValuesOf alone; TokenCheck searches the map
// without adding to it.
std::map<uint32_t, std::unique_ptr<ContainerValues>>& Values() {
  static std::map<uint32_t, std::unique_ptr<ContainerValues>> values;
  return values;
}
// Tokens live apart from the containers that enabled them. Disabling a token removes its id from
// one container's set and leaves the entry here.
std::map<uint32_t, AccessToken>& Tokens() {
  static std::map<uint32_t, AccessToken> tokens;
  return tokens;
}
// The next id to hand out, raised under gLock so that two pages creating tokens at the same moment
// get different ids. The first token is 0x10000, the second 0x10001.
uint32_t gNextToken = 0x10000;
// Set at start-up, before any page runs.
VYRIBCAudioDeviceHooks gAudioHooks;
VYRIBCWindowInputHooks gWindowInputHooks;
// Atomic because calls on different threads load it without gLock. Callers copy it into a local
// first, so the null test and the call see the same pointer.
std::atomic<VYRGlobalMaker> gGlobalMaker{nullptr};
std::atomic<VYRThreadObjectLookup> gThreadObjectLookup{nullptr};
// Set at start-up, before any page runs.
VYRIBCSkinHooks gSkinHooks;
// "DownloadFileAsync" reads the last of at most this many arguments.
constexpr UINT kMaxDownloadArguments = 1024;

// The values of a live container (made on first use); the caller holds gLock.
ContainerValues* ValuesOf(const VYRContainerRef& container) {
  // Clean-up is done here and not at the moment a container ends: each call walks the table and
  // erases the entries whose id no longer resolves. The requested id is exempt, so a caller must
  // make sure that its container is live, or an entry for a dead one is made and stays until a
  // later call for another container.
  for (auto it = Values().begin(); it != Values().end();) {
    if (it->first != container->id && !VYRScriptContainerFromId(it->first)) it = Values().erase(it);
    else ++it;
  }
  // operator[] adds an empty slot for a new id, and the block below fills it. The pointer returned
  // stays good while the caller holds gLock; after that, another call may erase the entry.
  auto& slot = Values()[container->id];
  if (!slot) {
    slot = std::make_unique<ContainerValues>();
    slot->table = std::make_shared<MemberTable>(false);
    slot->table->keepsRegisteredMembers = true;  // shared by every object of the container
  }
  return slot.get();
}

// The payload holds just the registry id, never a pointer to the container, so an object that
// outlives its container finds nothing instead of reaching freed memory. Without a payload the
// answer is 0. The cast is right for objects handled by VYRIBCInvoke and for no others.
uint32_t ContainerIdOf(CVYRDispatchEx* object) {
  return object->payload ? *static_cast<uint32_t*>(object->payload) : 0;
}

// Fills the container's shared member table with names and ids. The kind given here does not
// decide which calls are accepted: VYRIBCInvoke checks the flags again in its own cases. A new
// member needs a row here and a case there.
void RegisterMembers(CVYRDispatchEx* object) {
  RegisterInterfaceMember(object);
  RegisterEventMembers(object);
  VYRRegisterMember(object, VYRIBC_ID, u"Id", VYRMEMBER_METHOD, 13);
  const struct {
    DISPID id;
    const char16_t* name;
    uint32_t kind;
  } members[] = {
      {VYRIBC_MSHTMLCOMMAND, u"MSHTMLCommand", VYRMEMBER_METHOD},
      {VYRIBC_CREATEACCESSTOKEN, u"CreateAccessToken", VYRMEMBER_METHOD},
      {VYRIBC_SETACCESSTOKEN, u"SetAccessToken", VYRMEMBER_METHOD},
      {VYRIBC_NAME, u"Name", VYRMEMBER_VALUE},
      {VYRIBC_ARGUMENTS, u"Arguments", VYRMEMBER_VALUE},
      {VYRIBC_STARTARGUMENTS, u"StartArguments", VYRMEMBER_VALUE},
      {VYRIBC_CLOSEARGUMENTS, u"CloseArguments", VYRMEMBER_VALUE},
      {VYRIBC_LOADERCSS, u"LoaderCSS", VYRMEMBER_VALUE},
      {VYRIBC_STARTLOCATIONURL, u"StartLocationURL", VYRMEMBER_VALUE},
      {VYRIBC_ISDOCUMENTCOMPLETE, u"IsDocumentComplete", VYRMEMBER_VALUE},
      {VYRIBC_THREADOBJECT, u"ThreadObject", VYRMEMBER_VALUE},
      {VYRIBC_REGISTEROBJECT, u"RegisterObject", VYRMEMBER_VALUE},
      {VYRIBC_ISBROWSER, u"IsBrowser", VYRMEMBER_VALUE},
      {VYRIBC_ISDROPTARGET, u"IsDropTarget", VYRMEMBER_VALUE},
      {VYRIBC_URL, u"URL", VYRMEMBER_VALUE},
      {VYRIBC_NAMEPROP, u"NameProp", VYRMEMBER_VALUE},
      {VYRIBC_PROTOCOL, u"Protocol", VYRMEMBER_VALUE},
      {VYRIBC_SECURITY, u"Security", VYRMEMBER_VALUE},
      {VYRIBC_DOMAIN, u"Domain", VYRMEMBER_VALUE},
      {VYRIBC_MIMETYPE, u"MIMEType", VYRMEMBER_VALUE},
      {VYRIBC_ISTOPLEVEL, u"IsTopLevel", VYRMEMBER_VALUE},
      {VYRIBC_LOCATIONURL, u"LocationURL", VYRMEMBER_VALUE},
      {VYRIBC_LOCATIONNAME, u"LocationName", VYRMEMBER_VALUE},
      {VYRIBC_ISBUSY, u"IsBusy", VYRMEMBER_VALUE},
      {VYRIBC_ISMODAL, u"IsModal", VYRMEMBER_VALUE},
      {VYRIBC_ACCEPTMOUSEINPUT, u"AcceptMouseInput", VYRMEMBER_VALUE},
      {VYRIBC_ISCHILD, u"IsChild", VYRMEMBER_VALUE},
      {VYRIBC_SETDEFAULTSTATESET, u"SetDefaultStateSet", VYRMEMBER_VALUE},
      {VYRIBC_SETMAXIMIZEDSTATESET, u"SetMaximizedStateSet", VYRMEMBER_VALUE},
      {VYRIBC_ZOOM, u"Zoom", VYRMEMBER_VALUE},
      {VYRIBC_TAKESCREENSHOT, u"TakeScreenshot", VYRMEMBER_METHOD},
      {VYRIBC_PRINT, u"Print", VYRMEMBER_METHOD},
      {VYRIBC_SHOWPRINTPREVIEW, u"ShowPrintPreview", VYRMEMBER_METHOD},
      {VYRIBC_SHOWPAGESETUP, u"ShowPageSetup", VYRMEMBER_METHOD},
      {VYRIBC_SETFOCUS, u"SetFocus", VYRMEMBER_METHOD},
      {VYRIBC_ONMOUSEMOVEEVENT, u"OnMouseMoveEvent", VYRMEMBER_VALUE},
      {VYRIBC_OPENAUDIODEVICE, u"OpenAudioDevice", VYRMEMBER_VALUE},
      {VYRIBC_MUTEMICROPHONE, u"MuteMicrophone", VYRMEMBER_VALUE},
      {VYRIBC_MUTESPEAKER, u"MuteSpeaker", VYRMEMBER_VALUE},
      {VYRIBC_MICROPHONEVOLUME, u"MicrophoneVolume", VYRMEMBER_VALUE},
      {VYRIBC_SPEAKERVOLUME, u"SpeakerVolume", VYRMEMBER_VALUE},
      {VYRIBC_MAXMEMORYUSAGE, u"MaxMemoryUsage", VYRMEMBER_VALUE},
      {VYRIBC_POPUPBLOCKER, u"PopupBlocker", VYRMEMBER_VALUE},
      {VYRIBC_VYRGLOBAL, u"VYRGlobal", VYRMEMBER_VALUE},
      {VYRIBC_DROVACLASS, u"DrovaClass", VYRMEMBER_VALUE},
      {VYRIBC_STATESET, u"StateSet", VYRMEMBER_VALUE},
      {VYRIBC_FREEZEUI, u"FreezeUI", VYRMEMBER_METHOD},
      {VYRIBC_UNFREEZEUI, u"UnfreezeUI", VYRMEMBER_METHOD},
      {VYRIBC_DOWNLOADFILEASYNC, u"DownloadFileAsync", VYRMEMBER_METHOD},
  };
  // The row for "LocationURL" has a second role: VYRIBCInvoke looks that name up to learn whether
  // the table was filled before. If the row were removed or renamed, the registration would run
  // again for each new object of the container.
  for (const auto& m : members) VYRRegisterMember(object, m.id, m.name, m.kind, 1);
}

// One routine for both stored VARIANTs, chosen by member pointer. "Arguments" and "StartArguments"
// lead to the same field, so a write through one is seen through the other. A get is tested first
// and wins when the flags also carry a put.
HRESULT ValueMember(VARIANT ContainerValues::*field, WORD flags, DISPPARAMS* params, VARIANT* result,
                    const VYRContainerRef& container) {
  const bool arguments = field == &ContainerValues::arguments;
  std::lock_guard<std::mutex> guard(gLock);
  ContainerValues* values = ValuesOf(container);
  if (flags & DISPATCH_PROPERTYGET) {
    // The value the container was made with, fetched for the reading thread.
    if (arguments && !values->argumentsWritten) {
      if (result) VYRCopyContainerWindowArgument(container, result);
      return S_OK;
    }
    // VariantCopy clears its target before it copies, which needs a valid VARIANT there;
    // VYRIBCInvoke has already initialised the result.
    if (result) VariantCopy(result, &(values->*field));
    return S_OK;
  }
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
    // Set once and never reset. From here on reads give the stored value, even when the page wrote
    // an empty one, and the creation value is no longer reachable through this member.
    if (arguments) values->argumentsWritten = true;
    VariantClear(&(values->*field));
    VariantCopy(&(values->*field), vyr::services::ScriptArg(params, 0));
    if (result) VariantFromBool(result, true);
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// The integer counterpart of ValueMember. A put by reference is refused, and a successful put
// leaves the result empty, where ValueMember answers true. The lock is released on return, so
// callers such as the zoom and popup blocker cases can then call into the browser thread without
// holding it.
HRESULT SettingMember(int32_t ContainerValues::*field, WORD flags, DISPPARAMS* params, VARIANT* result,
                      const VYRContainerRef& container) {
  std::lock_guard<std::mutex> guard(gLock);
  ContainerValues* values = ValuesOf(container);
  if (flags & DISPATCH_PROPERTYGET) {
    if (result) VariantFromLong(result, values->*field);
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYPUT) {
    if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
    values->*field = vyr::services::ArgInteger(params, 0);
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// For read-only text. A put or a plain method call gets a type mismatch, and a null result is
// accepted because the caller may not want the value.
HRESULT TextMember(const std::string& text, WORD flags, VARIANT* result) {
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
  if (result) VariantFromString(result, text.c_str());
  return S_OK;
}

using vyr::host::BrowserContainer;

// Runs `work` with the container on its own thread while its browser is attached; false when
// it could not run.
bool WithBrowser(const VYRContainerRef& container, const std::function<void(BrowserContainer&)>& work) {
  // Stays false when the window has no container to run the work or the browser is not attached.
  // The local is captured by reference, which relies on CallOnThread coming back only after the
  // work is over. Do not call this with gLock held: the container's thread may be waiting for that
  // lock in a call of its own.
  bool ran = false;
  BrowserContainer::CallOnThread(container->window, [&](BrowserContainer& c) {
    if (!c.Attached()) return;
    work(c);
    ran = true;
  });
  return ran;
}

// Gives the scheme in lower case without the colon. A colon at index 0 or 1 does not count, so the
// path "C:\a.htm" has no scheme rather than the scheme "c".
std::string SchemeOf(const std::string& url) {
  const size_t colon = url.find(':');
  if (colon == std::string::npos || colon < 2) return std::string();
  return platform::ToLowerAscii(std::string_view(url).substr(0, colon));
}

// The host part of a network address ("" for any other).
std::string DomainOf(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme != "http" && scheme != "https" && scheme != "ftp") return std::string();
  size_t start = url.find("//");
  if (start == std::string::npos) return std::string();
  start += 2;
  // Without a closing delimiter find_first_of gives npos, and the subtraction leaves a huge length
  // that substr cuts at the end of the text. For "me@box:21/a" after the slashes, this step keeps
  // "me@box:21".
  std::string host = url.substr(start, url.find_first_of("/?#", start) - start);
  // The last '@' ends the user part, so "me@box:21" becomes "box:21". This has to come before the
  // port is cut, because a password in front of the '@' may contain a colon.
  if (const size_t at = host.rfind('@'); at != std::string::npos) host.erase(0, at + 1);
  // "box:21" becomes "box". Text with a ']' is left as it stands, since the colons of an IPv6
  // address in brackets would be taken for the start of a port.
  if (const size_t port = host.rfind(':'); port != std::string::npos && host.find(']') == std::string::npos) {
    host.erase(port);
  }
  return host;
}

// Fixed display names for known schemes. An address without a scheme gives an empty text, while a
// scheme outside the list, ftp among them, gives "Unknown Protocol".
std::string ProtocolName(const std::string& url) {
  const std::string scheme = SchemeOf(url);
  if (scheme == "http") return "HyperText Transfer Protocol";
  if (scheme == "https") return "HyperText Transfer Protocol with Privacy";
  if (scheme == "file") return "File Protocol";
  if (scheme == "vyr") return "VYR Protocol";
  if (scheme == "about") return "About Protocol";
  return scheme.empty() ? std::string() : "Unknown Protocol";
}

// The page's title, else the last part of its address.
std::string NameOfPage(platform::html::Document* document) {
  std::string title = document->Title();
  if (!title.empty()) return title;
  // The query and fragment go first, because a slash inside them would otherwise be taken for the
  // last path separator: "a/b.htm?x=c/d" has to give "b.htm", not "d".
  std::string url = document->Url().substr(0, document->Url().find_first_of("?#"));
  // The colon counts as a separator too, so "about:blank" is named "blank". An address that ends
  // in a separator gives an empty name.
  const size_t slash = url.find_last_of("/\\:");
  return slash == std::string::npos ? url : url.substr(slash + 1);
}

// A document property: `read` gives its text; empty without browser or document.
HRESULT DocumentText(const VYRContainerRef& container, WORD flags, VARIANT* result,
                     const std::function<std::string(BrowserContainer&, platform::html::Document&)>& read) {
  // The flags are tested before the container's thread is involved, so a wrong call costs no
  // thread switch.
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
  // Keeps two cases apart: a document whose text is empty gives an empty string, and no document
  // at all leaves the result an empty VARIANT. Both return S_OK, so a page sees no error while the
  // container is still loading.
  bool have = false;
  std::string text;
  WithBrowser(container, [&](BrowserContainer& c) {
    if (platform::html::Document* document = c.CurrentDocument()) {
      text = read(c, *document);
      have = true;
    }
  });
  if (have && result) VariantFromString(result, text.c_str());
  return S_OK;
}

// A browser flag: `read` gives it; false without browser.
HRESULT BrowserFlag(const VYRContainerRef& container, WORD flags, VARIANT* result,
                    const std::function<bool(BrowserContainer&)>& read) {
  // Unlike DocumentText, this gives a boolean in both cases, so a page cannot tell "no browser
  // attached" from a flag that is off.
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
  bool value = false;
  WithBrowser(container, [&](BrowserContainer& c) { value = read(c); });
  if (result) VariantFromBool(result, value);
  return S_OK;
}

HRESULT BoolResult(VARIANT* result, bool value) {
  if (result) VariantFromBool(result, value);
  return S_OK;
}

// GetParent gives the owner for an owned popup window, so the climb crosses from a dialog to the
// window that owns it. A window without parent or owner is returned itself.
HWND TopWindowOf(HWND window) {
  for (HWND parent = GetParent(window); parent; parent = GetParent(window)) window = parent;
  return window;
}

// A 32-bit bottom-up BMP file of the pixels (top row first, 0xAARRGGBB).
bool WriteBmp(const std::string& path, const std::vector<uint32_t>& pixels, int width, int height) {
  // Needs positive sizes and at least width * height pixels. The sum stays within 32 bits for
  // TakeScreenshot's limit: 16384 * 16384 * 4 is 1,073,741,824.
  const uint32_t imageBytes = static_cast<uint32_t>(width) * static_cast<uint32_t>(height) * 4;
  // 54 is the 14-byte file header plus the 40-byte info header. The vector starts zeroed, so
  // header fields that are not written below, such as the compression, are 0. A picture of 2 x 1
  // pixels makes a file of 54 + 8 = 62 bytes.
  std::vector<uint8_t> out(54 + static_cast<size_t>(imageBytes));
  auto put16 = [&](size_t at, uint32_t v) {
    out[at] = static_cast<uint8_t>(v);
    out[at + 1] = static_cast<uint8_t>(v >> 8);
  };
  // BMP fields are little-endian, so the low half goes first. For a pixel 0xAARRGGBB the bytes
  // come out as blue, green, red, alpha, the order that a 32-bit BMP expects.
  auto put32 = [&](size_t at, uint32_t v) {
    put16(at, v & 0xFFFF);
    put16(at + 2, v >> 16);
  };
  out[0] = 'B';
  out[1] = 'M';
  put32(2, static_cast<uint32_t>(out.size()));
  put32(10, 54);
  put32(14, 40);
  put32(18, static_cast<uint32_t>(width));
  put32(22, static_cast<uint32_t>(height));
  put16(26, 1);
  put16(28, 32);
  put32(34, imageBytes);
  // Pixels per metre, about 72 dots per inch.
  put32(38, 2835);
  put32(42, 2835);
  size_t at = 54;
  // A positive height in the header means that the bottom row is stored first, so the rows are
  // walked backwards. At four bytes a pixel each row is already a multiple of four bytes long and
  // needs no padding.
  for (int y = height - 1; y >= 0; --y) {
    for (int x = 0; x < width; ++x, at += 4) put32(at, pixels[static_cast<size_t>(y) * width + x]);
  }
  return vyr::package::WriteWholeFile(path, out.data(), out.size());
}

// "TakeScreenshot": the page as it is drawn in the container's view, scaled to `width` with its
// aspect kept, on a canvas of `width` x `height` (what does not fit is cut off, the rest stays
// black). Written as BMP when the file name ends in ".bmp"; the writing is not reported.
bool TakeScreenshot(const VYRContainerRef& container, const std::string& file, int width, int height) {
  bool drawn = false;
  WithBrowser(container, [&](BrowserContainer& c) {
    platform::html::Document* document = c.CurrentDocument();
    // The limits come before the allocations, so sizes given by a page cannot ask for an unbounded
    // canvas, and the byte count in WriteBmp cannot overflow.
    if (!document || width <= 0 || height <= 0 || width > 16384 || height > 16384) return;
    const int sw = document->ViewWidth(), sh = document->ViewHeight();
    if (sw <= 0 || sh <= 0) return;
    std::vector<uint32_t> source(static_cast<size_t>(sw) * sh);
    // The last argument is the length of a row in bytes, four for each pixel.
    document->Render(source.data(), sw, sh, sw * 4);
    // The width alone sets the scale. A view of 1000 x 500 drawn at width 200 gets 200 * 500 /
    // 1000 = 100 rows: on a canvas 200 high, rows 100 to 199 stay black, and on one 50 high the
    // lower half is cut off. The 64-bit product keeps large views from overflowing.
    const int drawnHeight = static_cast<int>(static_cast<int64_t>(width) * sh / sw);
    std::vector<uint32_t> target(static_cast<size_t>(width) * height, 0xFF000000u);
    // A very wide view can round drawnHeight down to 0: 2000 x 10 at width 100 gives 100 * 10 /
    // 2000 = 0. The loop then does not start, so the division by drawnHeight below never sees a
    // zero, and the canvas stays black.
    for (int y = 0; y < height && y < drawnHeight; ++y) {
      // Takes the nearest source row, without blending. With 500 source rows drawn as 100, row 50
      // reads source row 250. Since y is below drawnHeight, the index stays inside the view.
      const int sy = static_cast<int>(static_cast<int64_t>(y) * sh / drawnHeight);
      for (int x = 0; x < width; ++x) {
        const int sx = static_cast<int>(static_cast<int64_t>(x) * sw / width);
        // The alpha byte is forced to opaque, so pixels that the page left transparent do not
        // carry their alpha into the picture.
        target[static_cast<size_t>(y) * width + x] = source[static_cast<size_t>(sy) * sw + sx] | 0xFF000000u;
      }
    }
    // Set before the file is considered: true means that the page was drawn, also when the name
    // does not end in ".bmp" and nothing is written.
    drawn = true;
    if (file.size() > 4 && platform::EndsWithNoCase(file, ".bmp")) WriteBmp(file, target, width, height);
  });
  return drawn;
}

// A state-set name the page gives its window; the window layer reads it from the container.
HRESULT StateSetName(std::string VYRScriptContainer::*field, WORD flags, DISPPARAMS* params, VARIANT* result,
                     const VYRContainerRef& container) {
  // Uses the container's own lock and not gLock, because the names are fields of the container
  // that the window layer reads as well.
  std::lock_guard<std::mutex> guard(container->stateSetLock);
  if (flags & DISPATCH_PROPERTYGET) {
    if (result) VariantFromString(result, ((*container).*field).c_str());
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYPUT) {
    if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
    (*container).*field = vyr::services::ArgText(params, 0);
    return S_OK;
  }
  return DISP_E_MEMBERNOTFOUND;
}

// A stored switch the member shows inverted ("Mute..." over the enabled fields) or as it is.
HRESULT StoredSwitch(int32_t ContainerValues::*field, bool inverted, WORD flags, DISPPARAMS* params,
                     VARIANT* result, const VYRContainerRef& container) {
  std::lock_guard<std::mutex> guard(gLock);
  ContainerValues* values = ValuesOf(container);
  if (flags & DISPATCH_PROPERTYGET) {
    // The second comparison flips the value when inverted is true. With the default of 1 in
    // microphoneEnabled, "MuteMicrophone" reads (1 != 0) != true, which is false.
    if (result) VariantFromBool(result, ((values->*field) != 0) != inverted);
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYPUT) {
    if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
    // The same flip on the way in: writing true to "MuteMicrophone" gives true != true, so 0 is
    // stored as the enabled value, and the next read answers true again.
    values->*field = (vyr::services::ArgBool(params, 0) != inverted) ? 1 : 0;
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// "OpenAudioDevice": the container's engine is replaced by a new one on its devices.
bool OpenAudioDevice(const VYRContainerRef& container) {
  // Copied out under the lock so that the open hook below runs without it.
  int32_t recording, playout;
  {
    std::lock_guard<std::mutex> guard(gLock);
    ContainerValues* values = ValuesOf(container);
    recording = values->recordingDevice;
    playout = values->playoutDevice;
    // The old engine ends first (once no call still uses it).
    std::shared_ptr<void> old = std::move(values->audioEngine);
  }
  // Both hooks are needed, since an engine that could not be closed must not be opened. The
  // previous engine has been given up by now, so a failure from here on leaves the container
  // without one.
  if (!gAudioHooks.open || !gAudioHooks.close) return false;
  bool opened = false;
  void* made = gAudioHooks.open(recording, playout, &opened);
  if (!made) return false;
  // From here the handle owns the engine, and each way out closes it unless it is stored. It is
  // declared before the guard, so on the early return below the lock is released first and the
  // engine is closed after that.
  std::shared_ptr<void> engine(made, gAudioHooks.close);
  std::lock_guard<std::mutex> guard(gLock);
  // The container may have ended while the device was being opened. Without this test ValuesOf
  // would make a new entry for the dead id and keep the engine open in it.
  if (!VYRScriptContainerFromId(container->id)) return false;
  ValuesOf(container)->audioEngine = std::move(engine);
  // The engine is kept even when this is false: the answer tells whether the device opened, not
  // whether an engine exists.
  return opened;
}

// "MicrophoneVolume" and "SpeakerVolume": percent of the engine's 0..255 scale.
HRESULT AudioVolume(bool microphone, WORD flags, DISPPARAMS* params, VARIANT* result,
                    const VYRContainerRef& container) {
  // A get wins when both flags are set. The flags and the argument count are settled before the
  // engine is touched.
  const bool get = flags & DISPATCH_PROPERTYGET;
  if (!get && !(flags & DISPATCH_PROPERTYPUT)) return DISP_E_TYPEMISMATCH;
  if (!get && vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
  std::shared_ptr<void> engine;
  {
    std::lock_guard<std::mutex> guard(gLock);
    // The copy keeps the engine alive through the hook call below, even if another thread opens a
    // new one or the container's entry is erased meanwhile.
    engine = ValuesOf(container)->audioEngine;
  }
  auto read = microphone ? gAudioHooks.microphoneVolume : gAudioHooks.speakerVolume;
  auto write = microphone ? gAudioHooks.setMicrophoneVolume : gAudioHooks.setSpeakerVolume;
  if (get) {
    // A missing engine, a missing hook and a negative reading all end as -1, so a page can tell
    // "no volume available" from silence, which is 0.
    const int value = engine && read ? read(engine.get()) : -1;
    if (result) VariantFromLong(result, value < 0 ? -1 : static_cast<int32_t>(ComputePercent(value, 255)));
    return S_OK;
  }
  if (engine && write) {
    // A negative percent is silence, never a wrapped huge volume.
    const int32_t percent = std::max(0, vyr::services::ArgInteger(params, 0));
    const double volume = ApplyPercent(percent, 255);
    // Converting a double that does not fit in uint32_t is undefined in C++, so a very large
    // percent is capped before the cast.
    write(engine.get(), volume >= 4294967295.0 ? UINT32_MAX : static_cast<uint32_t>(volume));
  }
  return S_OK;
}

// "RegisterObject": a container script object put into the page's script under the name.
bool RegisterObject(const VYRContainerRef& container, const std::string& name, const VARIANT* value) {
  if (name.empty() || !value) return false;
  // Gives a counted reference when the value is one of the runtime's own script objects and null
  // otherwise. It has to be released on each path after the null test, which is why the work below
  // does not return from the outer function.
  CVYRDispatchEx* object = VariantToVYRDispatchEx(*value);
  if (!object) return false;
  bool done = false;
  WithBrowser(container, [&](BrowserContainer& c) {
    platform::html::Document* document = c.CurrentDocument();
    // Scripts can be reached only through a document that has an engine; without one, done stays
    // false and the object is not renamed.
    if (!document || !document->Engine()) return;
    // The object takes the name under which the page now knows it. The "VYRGlobal" member passes
    // an object's name to the global maker, so for an object of this kind the new name has an
    // effect there too.
    object->name = std::u16string(name.begin(), name.end());
    VARIANT held;
    VariantInit(&held);
    // The variant takes a reference of its own, which VariantClear gives back; the reference from
    // the conversion above is released separately at the end.
    VariantFromDispatch(&held, object);
    const std::u16string wide(name.begin(), name.end());
    done = document->Engine()->SetGlobal(wide, held) == S_OK;
    VariantClear(&held);
  });
  object->Release();
  return done;
}

// Answers whether the calling container may do something, and spends one use of the first enabled
// token that fits, in order of id. Refused requests cost nothing. A token with two uses lets two
// calls through and refuses the third, unless another enabled token fits.
bool TokenCheck(const VYRContainerRef& caller, uint32_t requestedRights) {
  if (!caller) return false;
  std::lock_guard<std::mutex> guard(gLock);
  // find is used and not ValuesOf, because a container without an entry has enabled no tokens, and
  // a mere check should not create one.
  auto values = Values().find(caller->id);
  if (values == Values().end()) return false;
  for (uint32_t id : values->second->tokens) {
    auto token = Tokens().find(id);
    if (token == Tokens().end() || token->second.containerName != caller->name || token->second.usesLeft <= 0) continue;
    if ((token->second.threadRelation & requestedRights) != requestedRights) continue;
    --token->second.usesLeft;
    return true;
  }
  return false;
}

}  // namespace

// Tells whether an id was ever handed out, not whether it is enabled or has uses left, because
// spent tokens stay in the table.
bool IsIBCAccessToken(uint32_t token) {
  std::lock_guard<std::mutex> guard(gLock);
  return Tokens().count(token) != 0;
}

namespace {

// The runtime's navigation of containers whose browser the document host keeps.
HRESULT NavigateHostContainer(HWND window, const std::string& url, DWORD flags, const std::string& headers,
                              const std::string& postData, bool posted) {
  if (posted) {
    // The text is captured by value because this returns before the navigation runs and the
    // caller's strings may be gone by then. S_OK means that the work was queued; the outcome of
    // the navigation is not known here.
    return BrowserContainer::PostToThread(window, [url, flags, headers, postData](BrowserContainer& c) {
             c.Browser().Navigate2(url, flags, headers, postData);
           })
               ? S_OK
               : E_FAIL;
  }
  // The answer while nothing has run: a window without a container to call leaves it as a failure.
  HRESULT answer = E_FAIL;
  BrowserContainer::CallOnThread(
      window, [&](BrowserContainer& c) { answer = c.Browser().Navigate2(url, flags, headers, postData); });
  return answer;
}

// Makes a script object for a container. The container must still be registered, since ValuesOf
// creates an entry for whatever id it is given. The caller receives the object's reference, or
// null.
IDispatch* Factory(const VYRContainerRef& container) {
  if (!container || !VYRScriptContainerFromId(container->id)) return nullptr;
  MemberTableRef table;
  {
    std::lock_guard<std::mutex> guard(gLock);
    // Copying the handle keeps the table alive after the lock is released. Create runs outside
    // gLock, so the object's construction is free to call code that takes it.
    table = ValuesOf(container)->table;
  }
  CVYRDispatchEx* object =
      CVYRDispatchEx::Create(u"VYRIBC", container->window, VYRFindMemberAdapter, VYRIBCInvoke, DEXF_NAMED, table);
  // The constructing call of VYRIBCInvoke makes the payload with id 0, and the real id is written
  // here. Until then the object does not stand for this container.
  if (object && object->payload) *static_cast<uint32_t*>(object->payload) = container->id;
  return object;
}

}  // namespace

// Finds the container of the page that makes a call: the page's service provider is asked for its
// own container object, whose owner window leads to the registry. Null at each failed step, and
// VYRIBCInvoke treats null as a refusal.
VYRContainerRef VYRContainerFromCaller(IServiceProvider* caller) {
  if (!caller) return nullptr;
  IDispatchEx* answer = nullptr;
  if (FAILED(caller->QueryService(SID_VYRContainerScriptObject, IID_IDispatchEx, reinterpret_cast<void**>(&answer))) ||
      !answer) {
    return nullptr;
  }
  CVYRDispatchEx* object = QueryVYRDispatchEx(answer);
  answer->Release();
  if (!object) return nullptr;
  // Read before Release, since the object may be destroyed with that reference.
  HWND owner = object->owner;
  object->Release();
  return owner ? VYRScriptContainerFromWindow(owner) : nullptr;
}

// Handles each call on a "VYRIBC" object. The order matters: life-cycle calls come first, as they
// have no container or caller, then the check that the object's container and the calling page are
// live, then functions that the page published, then the scope members, and last the built-in
// members. An earlier stage therefore hides a later one with the same id.
HRESULT VYRIBCInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO* error, IServiceProvider* caller) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new uint32_t(0);
    // The table is the container's: its members are registered once, so that declarations
    // made through one object hold for all.
    bool fresh;
    {
      std::lock_guard<std::recursive_mutex> guard(object->table->lock);
      // "LocationURL" stands for the whole set: if the shared table has it, an earlier object of
      // this container has registered the members already.
      fresh = object->table->Find(u"LocationURL") < 0;
    }
    if (fresh) RegisterMembers(object);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    delete static_cast<uint32_t*>(object->payload);
    // With the pointer cleared, a late ContainerIdOf gives 0 and does not read freed memory.
    object->payload = nullptr;
    return S_OK;
  }
  // Done before the first refusal, so each later path that does not write a value hands back an
  // empty VARIANT and not the caller's leftover contents.
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  // Resolved again for each call and held for its duration. A page that keeps the object after the
  // container has gone gets an exception instead of old values.
  VYRContainerRef container = VYRScriptContainerFromId(ContainerIdOf(object));
  if (!container) return DISP_E_EXCEPTION;
  // Only a page of a live container may use the object: a call that names no caller (as
  // IDispatch::Invoke never does) or one from a page whose container is gone is refused.
  VYRContainerRef calling = VYRContainerFromCaller(caller);
  if (!calling) return DISP_E_EXCEPTION;
  // Functions the container's page published on the object.
  if (vyr::host::IsRegisteredInterfaceDispid(dispid)) {
    return vyr::host::VYRInvokeRegisteredInterface(caller, object, dispid, flags, params, result, error, container);
  }
  // "Define", "Based" and the event members first; their failures leave them unknown here.
  if (ScopeMembersInvoke(object, dispid, flags, params, result) == S_OK) return S_OK;
  // Script engines may set the method and the get flag together, so the cases test single bits and
  // do not compare the whole flag word.
  const bool get = flags & DISPATCH_PROPERTYGET;
  const UINT count = vyr::services::ArgCount(params);
  switch (dispid) {
    case VYRIBC_ID:
      if (!(flags & (DISPATCH_METHOD | DISPATCH_PROPERTYGET))) return DISP_E_TYPEMISMATCH;
      if (result) VariantFromULong(result, container->id);
      return S_OK;
    case VYRIBC_MSHTMLCOMMAND:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      return count == 2 ? S_OK : DISP_E_BADPARAMCOUNT;
    case VYRIBC_CREATEACCESSTOKEN: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      AccessToken token;
      // The first argument is a keyword list; finding "relatetothread" in it gives right 1, the
      // one right a token can carry. Without it TokenCheck grants just requests for no rights at
      // all.
      token.threadRelation = FindKeywordInList(vyr::services::ArgText(params, 0).c_str(), "relatetothread", true) ? 1 : 0;
      // Taken as given: zero or a negative count makes a token that TokenCheck never accepts.
      token.usesLeft = vyr::services::ArgInteger(params, 1);
      token.creator = container->id;
      token.containerName = vyr::services::ArgText(params, 2).substr(0, kMaxTokenName);
      uint32_t id;
      {
        std::lock_guard<std::mutex> guard(gLock);
        id = gNextToken++;
        Tokens()[id] = token;
      }
      if (result) VariantFromULong(result, id);
      return S_OK;
    }
    case VYRIBC_SETACCESSTOKEN: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      const uint32_t id = static_cast<uint32_t>(vyr::services::ArgInteger(params, 0));
      const bool enable = vyr::services::ArgBool(params, 1);
      // Stays the answer for an unknown id, for a token made for another container name, and for
      // disabling a token that was not enabled. The failure is in the result; the call itself
      // still returns S_OK.
      int32_t answer = VYRERROR_GENERALFAILURE;
      {
        std::lock_guard<std::mutex> guard(gLock);
        auto token = Tokens().find(id);
        ContainerValues* values = ValuesOf(container);
        if (token != Tokens().end()) {
          if (enable && token->second.containerName == container->name) {
            // Enabling the same token twice succeeds both times. The set keeps one entry, and the
            // number of uses is not renewed.
            values->tokens.insert(id);
            answer = VYRERROR_NOERROR;
          } else if (!enable && values->tokens.erase(id) == 1) {
            answer = VYRERROR_NOERROR;
          }
        }
      }
      if (result) VariantFromLong(result, answer);
      return S_OK;
    }
    case VYRIBC_NAME:
      return TextMember(container->name, flags, result);
    case VYRIBC_ARGUMENTS:
    case VYRIBC_STARTARGUMENTS:
      return ValueMember(&ContainerValues::arguments, flags, params, result, container);
    case VYRIBC_CLOSEARGUMENTS:
      return ValueMember(&ContainerValues::closeArguments, flags, params, result, container);
    case VYRIBC_LOADERCSS:
    case VYRIBC_STARTLOCATIONURL: {
      vyr::host::BrowserContainer* host = vyr::host::BrowserContainer::FromWindow(container->window);
      // A container without a browser host gives an empty text, not an error.
      const std::string text = !host ? std::string() : dispid == VYRIBC_LOADERCSS ? host->loaderCss : host->startUrl;
      return TextMember(text, flags, result);
    }
    case VYRIBC_ISDOCUMENTCOMPLETE: {
      if (!get) return DISP_E_TYPEMISMATCH;
      vyr::host::BrowserContainer* host = vyr::host::BrowserContainer::FromWindow(container->window);
      // With a browser host its state bits decide; a container without one reports through its own
      // documentReady flag.
      const bool complete = host ? (host->State() & kDocumentCompleteState) != 0 : container->documentReady.load();
      if (result) VariantFromBool(result, complete);
      return S_OK;
    }
    case VYRIBC_THREADOBJECT: {
      if (!get) return DISP_E_TYPEMISMATCH;
      // Only a container that runs a script thread has one; any other gives nothing.
      if (!(container->windowFlags & VYRIBC_WB_PROTECTED) || !result) return S_OK;
      // A protected container without a lookup or without a thread answers null, while an
      // unprotected one left the result empty above, so a script can tell the two apart.
      const VYRThreadObjectLookup lookup = gThreadObjectLookup.load();
      IDispatch* thread = lookup ? lookup(container->id) : nullptr;
      if (!thread) return VariantSetNull(result), S_OK;
      VariantFromDispatch(result, thread);
      // The lookup hands over a reference and the variant holds its own, so this one is given
      // back.
      thread->Release();
      return S_OK;
    }
    case VYRIBC_REGISTEROBJECT:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      return BoolResult(result, RegisterObject(container, vyr::services::ArgText(params, 0),
                                               vyr::services::ScriptArg(params, 1)));
    case VYRIBC_ISBROWSER:
      return BrowserFlag(container, flags, result, [](BrowserContainer& c) { return c.Browser().RegisterAsBrowser(); });
    case VYRIBC_ISDROPTARGET:
      return BrowserFlag(container, flags, result, [](BrowserContainer& c) { return c.Browser().RegisterAsDropTarget(); });
    // Top level means that the container has no parent container, which is a different question
    // from the window style that "IsChild" looks at.
    case VYRIBC_ISTOPLEVEL:
      return BrowserFlag(container, flags, result, [](BrowserContainer& c) { return c.Parent() == nullptr; });
    case VYRIBC_ISBUSY:
      return BrowserFlag(container, flags, result, [](BrowserContainer& c) { return c.Browser().Busy(); });
    case VYRIBC_URL:
      return DocumentText(container, flags, result,
                          [](BrowserContainer&, platform::html::Document& d) { return d.Url(); });
    case VYRIBC_NAMEPROP:
      return DocumentText(container, flags, result,
                          [](BrowserContainer&, platform::html::Document& d) { return NameOfPage(&d); });
    case VYRIBC_PROTOCOL:
      return DocumentText(container, flags, result,
                          [](BrowserContainer&, platform::html::Document& d) { return ProtocolName(d.Url()); });
    case VYRIBC_SECURITY:
      return DocumentText(container, flags, result, [](BrowserContainer& c, platform::html::Document&) {
        return std::string(c.Browser().SecureLockIcon() != platform::html::SECURELOCKICON_UNSECURE
                               ? "This document is secure."
                               : "This type of document does not have a security certificate.");
      });
    case VYRIBC_DOMAIN:
      return DocumentText(container, flags, result,
                          [](BrowserContainer&, platform::html::Document& d) { return DomainOf(d.Url()); });
    case VYRIBC_MIMETYPE:
      // A fixed answer for a container with a document; without one the result stays empty, as for
      // the other document texts.
      return DocumentText(container, flags, result,
                          [](BrowserContainer&, platform::html::Document&) { return std::string("text/html"); });
    case VYRIBC_LOCATIONNAME:
      return DocumentText(container, flags, result,
                          [](BrowserContainer&, platform::html::Document& d) { return NameOfPage(&d); });
    case VYRIBC_LOCATIONURL: {
      if (get) {
        // Taken from the browser and not from the document, so it needs just an attached browser,
        // while "URL" needs a loaded document as well.
        std::string url;
        if (WithBrowser(container, [&](BrowserContainer& c) { url = c.Browser().LocationURL(); }) && result) {
          VariantFromString(result, url.c_str());
        }
        return S_OK;
      }
      if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_TYPEMISMATCH;
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // Macros are expanded before the trimming, so blanks that an expansion brings in at either
      // end go too.
      std::string url = ExpandMacros(vyr::services::ArgText(params, 0));
      const size_t first = url.find_first_not_of(" \t\r\n");
      // For two blanks, "a b" and a newline, the first kept index is 2 and the last is 4, so 4 - 2
      // + 1 = 3 characters remain: "a b". Text of blanks alone becomes empty, which the first test
      // handles because the length could not be computed from npos.
      url = first == std::string::npos ? std::string() : url.substr(first, url.find_last_not_of(" \t\r\n") - first + 1);
      // When the writing page is the container's own, the navigation waits until its script
      // returned.
      return BoolResult(result, VYRNavigateContainerWindow(calling->window, container->window, url, 0, std::string(),
                                                           std::string()) == VYRERROR_NOERROR);
    }
    case VYRIBC_ISMODAL:
      if (!get) return DISP_E_TYPEMISMATCH;
      return BoolResult(result, gWindowInputHooks.isModal != nullptr && gWindowInputHooks.isModal(container->window));
    case VYRIBC_ACCEPTMOUSEINPUT:
      if (!get) return DISP_E_TYPEMISMATCH;
      if (gWindowInputHooks.acceptsInput != nullptr) {
        return BoolResult(result, gWindowInputHooks.acceptsInput(container->window));
      }
      // Without the hook the top window's enabled state is the answer, because a modal dialog
      // normally disables the window that owns it.
      return BoolResult(result, IsWindowEnabled(TopWindowOf(container->window)) != 0);
    case VYRIBC_ISCHILD: {
      if (!get) return DISP_E_TYPEMISMATCH;
      const HWND parent = GetParent(container->window);
      // The style is read from the parent, not from the container's own window: true means that
      // the window around the container is itself a child of another one.
      return BoolResult(result, parent && (static_cast<DWORD>(GetWindowLongA(parent, GWL_STYLE)) & WS_CHILD));
    }
    case VYRIBC_SETFOCUS: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      bool focused = false;
      // Moved to the container's thread because SetFocus works only for windows attached to the
      // calling thread's message queue.
      WithBrowser(container, [&](BrowserContainer& c) {
        const HWND parent = GetParent(c.Window());
        if (!parent || !IsWindowVisible(c.Window()) || !IsWindowVisible(parent)) return;
        SetFocus(c.Window());
        // True says that the windows were visible and the focus was requested. The result of
        // SetFocus itself is not examined.
        focused = true;
      });
      return BoolResult(result, focused);
    }
    case VYRIBC_PRINT:
    case VYRIBC_SHOWPRINTPREVIEW:
    case VYRIBC_SHOWPAGESETUP: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      const DWORD command = dispid == VYRIBC_PRINT              ? OLECMDID_PRINT
                            : dispid == VYRIBC_SHOWPRINTPREVIEW ? OLECMDID_PRINTPREVIEW
                                                                : OLECMDID_PAGESETUP;
      // Queued and not awaited, so an open print dialog does not hold up the calling script. The
      // true below therefore does not say that anything was printed.
      BrowserContainer::PostToThread(container->window,
                                     [command](BrowserContainer& c) { c.Browser().ExecWB(command, 0); });
      return BoolResult(result, true);
    }
    case VYRIBC_ZOOM: {
      if (get) return SettingMember(&ContainerValues::zoom, flags, params, result, container);
      // The put is stored first, and its argument check also covers the read of argument 0 below.
      // A script that reads the zoom straight after writing gets the new value, even if the
      // browser has not applied it yet.
      const HRESULT hr = SettingMember(&ContainerValues::zoom, flags, params, result, container);
      if (hr != S_OK) return hr;
      const int32_t zoom = vyr::services::ArgInteger(params, 0);
      BrowserContainer::PostToThread(container->window, [zoom](BrowserContainer& c) {
        c.Browser().ExecWB(platform::html::OLECMDID_OPTICAL_ZOOM, static_cast<DWORD>(zoom));
      });
      return S_OK;
    }
    case VYRIBC_STATESET: {
      if (get) {
        std::string name;
        const bool skinned = gSkinHooks.stateSet && gSkinHooks.stateSet(container->window, &name);
        // A window without a skin answers with an empty string and not with an error, so scripts
        // can read the member without asking first.
        if (result) VariantFromString(result, skinned ? name.c_str() : "");
        return S_OK;
      }
      if (!(flags & DISPATCH_PROPERTYPUT)) return DISP_E_MEMBERNOTFOUND;
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      // Without a skin there is nothing to select: the put changes nothing.
      if (gSkinHooks.setStateSet) gSkinHooks.setStateSet(container->window, vyr::services::ArgText(params, 0));
      return S_OK;
    }
    case VYRIBC_DROVACLASS: {
      if (!get) return DISP_E_TYPEMISMATCH;
      CVYRDispatchEx* drova = gSkinHooks.drovaClass ? gSkinHooks.drovaClass(container->window) : nullptr;
      if (!drova) return S_OK;
      if (result) VariantFromDispatch(result, drova);
      // The hook's reference is given back here whether or not a result was wanted; the variant
      // has its own.
      drova->Release();
      return S_OK;
    }
    case VYRIBC_FREEZEUI:
    case VYRIBC_UNFREEZEUI: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      // The calling page's own window freezes, whichever container the object stands for. Its
      // painting belongs to its thread, where the work runs.
      const bool freeze = dispid == VYRIBC_FREEZEUI;
      BrowserContainer::CallOnThread(calling->window, [freeze](BrowserContainer& c) {
        if (freeze) VYRFreezeWindowPainting(c.Window());
        else VYRUnfreezeWindowPainting(c.Window());
      });
      return BoolResult(result, true);
    }
    case VYRIBC_DOWNLOADFILEASYNC: {
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      if (count < 1 || count > kMaxDownloadArguments) return DISP_E_BADPARAMCOUNT;
      // The address is the last argument whatever comes before it: with three arguments index 2 is
      // read, with one argument index 0.
      const std::string url = vyr::services::ArgText(params, count - 1);
      if (url.empty()) return BoolResult(result, false);
      // True means that the download was started. Its end is not awaited here.
      return BoolResult(result, vyr::host::StartURLDownload(container->window, url) != 0);
    }
    case VYRIBC_SETDEFAULTSTATESET:
      return StateSetName(&VYRScriptContainer::defaultStateSet, flags, params, result, container);
    case VYRIBC_SETMAXIMIZEDSTATESET:
      return StateSetName(&VYRScriptContainer::maximizedStateSet, flags, params, result, container);
    case VYRIBC_TAKESCREENSHOT:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      if (count != 3) return DISP_E_BADPARAMCOUNT;
      return BoolResult(result, TakeScreenshot(container, vyr::services::ArgText(params, 0),
                                               vyr::services::ArgInteger(params, 1),
                                               vyr::services::ArgInteger(params, 2)));
    case VYRIBC_ONMOUSEMOVEEVENT:
      return StoredSwitch(&ContainerValues::mouseMoveEvents, false, flags, params, result, container);
    case VYRIBC_MUTEMICROPHONE:
      return StoredSwitch(&ContainerValues::microphoneEnabled, true, flags, params, result, container);
    case VYRIBC_MUTESPEAKER:
      return StoredSwitch(&ContainerValues::speakerEnabled, true, flags, params, result, container);
    case VYRIBC_OPENAUDIODEVICE:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_TYPEMISMATCH;
      return BoolResult(result, OpenAudioDevice(container));
    case VYRIBC_MICROPHONEVOLUME:
    case VYRIBC_SPEAKERVOLUME:
      // Without a voice engine of the container's own: -1, and writes change nothing.
      return AudioVolume(dispid == VYRIBC_MICROPHONEVOLUME, flags, params, result, container);
    case VYRIBC_MAXMEMORYUSAGE:
      return SettingMember(&ContainerValues::maxMemoryUsage, flags, params, result, container);
    case VYRIBC_POPUPBLOCKER: {
      // The stored copy is what later reads return, and the copy given to the container below is
      // what takes effect. A failed put or a plain read stops here, so the two change together.
      const HRESULT hr = SettingMember(&ContainerValues::popupBlocker, flags, params, result, container);
      if (hr != S_OK || get) return hr;
      // The browser's new-window manager asks the container itself: the value goes there
      // before the page's next window.open.
      const int32_t blocker = vyr::services::ArgInteger(params, 0);
      // Called and not posted, so the new value is in place when the script's next statement runs.
      BrowserContainer::CallOnThread(container->window, [blocker](BrowserContainer& c) { c.popupBlocker = blocker; });
      return S_OK;
    }
    case VYRIBC_VYRGLOBAL: {
      if (!get) return DISP_E_TYPEMISMATCH;
      const VYRGlobalMaker maker = gGlobalMaker.load();
      // The object's own name goes to the maker, so objects with different names can ask for
      // different stores.
      CVYRDispatchEx* store = maker ? maker(object->name.c_str(), container->window) : nullptr;
      if (!result) {
        // The maker has run even though nobody wants the value, so its reference still has to be
        // released.
        if (store) store->Release();
        return S_OK;
      }
      if (!store) return VariantSetNull(result), S_OK;
      VariantFromDispatch(result, store);
      store->Release();
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

// Turns a script value back into the container it stands for. The result is null for other values,
// for other kinds of script object and for a container that has gone.
VYRContainerRef VYRIBCContainerFromVariant(const VARIANT& value) {
  CVYRDispatchEx* object = VariantToVYRDispatchEx(value);
  if (!object) return nullptr;
  VYRContainerRef container;
  // The handler is compared first because other objects keep something else in their payload, and
  // reading an id from it would be meaningless.
  if (object->methodHandler == VYRIBCInvoke) container = VYRScriptContainerFromId(ContainerIdOf(object));
  object->Release();
  return container;
}

void VYRIBCSetGlobalMaker(VYRGlobalMaker maker) { gGlobalMaker = maker; }

void VYRIBCSetThreadObjectLookup(VYRThreadObjectLookup lookup) { gThreadObjectLookup = lookup; }

// A plain copy without a lock, as the readers take none either. Replacing the hooks while calls
// are running would be a data race, so this belongs before the first page; the same holds for the
// window input and skin hooks below.
void VYRIBCSetAudioDeviceHooks(const VYRIBCAudioDeviceHooks& hooks) { gAudioHooks = hooks; }

void VYRIBCSetWindowInputHooks(const VYRIBCWindowInputHooks& hooks) { gWindowInputHooks = hooks; }
// True only with both hooks in place. The members do not depend on this answer: each tests its own
// hook, so without them "IsModal" gives false and "AcceptMouseInput" asks the window.
bool VYRIBCWindowInputHooksInstalled() {
  return gWindowInputHooks.isModal != nullptr && gWindowInputHooks.acceptsInput != nullptr;
}

void VYRIBCSetSkinHooks(const VYRIBCSkinHooks& hooks) { gSkinHooks = hooks; }

// Connects this object to the runtime: how container objects are made, how access tokens are
// checked, and how containers with a hosted browser are navigated. Until it runs, none of the
// three is reachable through the runtime, so it belongs in start-up before pages load.
void VYRIBCInstall() {
  VYRSetIBCObjectFactory(Factory);
  VYRSetAccessTokenCheck(TokenCheck);
  VYRSetContainerNavigator(NavigateHostContainer);
}
