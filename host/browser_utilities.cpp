// Container browser utilities (see browser_utilities.h).
#include "host/browser_utilities.h"

#include <algorithm>
#include <cctype>

#include "host/container.h"
#include "host/page_preparation.h"
#include "package/paths.h"
#include "package/vfs.h"
#include "platform/html/document/protocol.h"
#include "platform/variant.h"
#include "script/deliver.h"
#include "platform/text.h"

namespace vyr::host {

// Gives the rest of the host its small operations on a container's page: putting scripts into it,
// running text, editing history, and reading names and addresses. Script insertion all ends in one
// routine, which links a new element into the tree and then runs it; the helper script reaches it
// after its text has been found and decoded. History work is carried to the container's own
// thread, while the other routines call the browser directly on the caller's thread. Failure is
// told through return values: 0 or null in most routines, 2 when running text.
const char kBrowserHelperScript[] = "vyr:system.extension:\\BHOScript.js";

namespace {

}  // namespace

// The mode is a set of bits. Only the source bit chooses between address and text, so mode 5 gives
// inline text with the error-handler attributes and mode 6 gives an address with them.
int InjectScriptElement(platform::html::Document* document, platform::html::DomNode* anchor, const std::string& text,
                        const std::string& language, bool defer, int mode) {
  using platform::html::DomNode;
  if (document == nullptr || anchor == nullptr || anchor->parent == nullptr) return 0;
  // The page's one script language: any other is refused before anything is made.
  std::string lang = platform::ToLowerAscii(language);
  if (lang != "jscript" && lang != "javascript" && lang != "ecmascript") return 0;
  DomNode* script = document->CreateElement("script");
  script->SetAttribute("language", language);
  if (mode & kInjectWindowErrorHandler) {
    script->SetAttribute("for", "window");
    script->SetAttribute("event", "onerror()");
  }
  if (defer) script->SetAttribute("defer", "true");
  script->SetAttribute("type", "text/jscript");
  if (mode & kInjectSourceUrl) {
    script->SetAttribute("src", text);
  } else {
    document->SetInnerText(script, text);
  }
  auto& siblings = anchor->parent->children;
  auto at = std::find(siblings.begin(), siblings.end(), anchor);
  // An anchor whose parent does not list it gives no place to insert, so the new element is
  // neither linked nor run.
  if (at == siblings.end()) return 0;
  script->parent = anchor->parent;
  siblings.insert(at, script);
  // Running comes last, when the attributes, the content and the place in the tree are all set.
  document->RunScriptElement(script);
  return 1;
}

int InjectScriptSource(platform::html::Document* document, platform::html::DomNode* anchor, const std::string& url,
                       const std::string& language, bool defer) {
  return InjectScriptElement(document, anchor, url, language, defer, kInjectSourceUrl);
}

int StartBrowserHelperScript(BrowserContainer* container) {
  platform::html::Document* doc = GetContainerDocument(container);
  if (doc == nullptr) return 0;
  // The last SCRIPT element serves as the anchor, so a page without one gets no helper.
  std::vector<platform::html::DomNode*> scripts = doc->GetElementsByTagName("script");
  if (scripts.empty()) return 0;
  std::string path = kBrowserHelperScript;
  vyr::package::VYRResolvePath(&path, nullptr);
  // The file readers take a bare path, so a prefix left after resolving is removed: "vyr:C:\a.js"
  // becomes "C:\a.js".
  if (platform::ToLowerAscii(path.substr(0, 4)) == "vyr:") path.erase(0, 4);
  if (!vyr::package::IsLocalPath(path)) return 0;  // the application defines no such root
  std::string text;
  std::vector<uint8_t> bytes;
  // The virtual file is tried first, with a limit of 4194304 bytes; the file on disk is read only
  // when that fails.
  if (vyr::package::VfsReadVirtualFile(path, &bytes, 4u << 20)) {
    text.assign(bytes.begin(), bytes.end());
  } else if (!HostReadWholeFile(path, &text)) {
    return 0;
  }
  text = platform::html::DecodeContentBytes(text);
  if (!InjectScriptElement(doc, scripts.back(), text, "JScript", false, kInjectInlineText)) return 0;
  std::vector<VARIANT> args{TextArg(container->startUrl)};
  // The event goes to the container's own window, where the helper was just inserted.
  // FireScriptEvent would use the event window, which for a plain web container is its parent's.
  BrowserContainer::FireScriptEventAt(container->Window(), "TNBHO_Start", args, nullptr, VYRDF_COALESCE);
  ClearArgs(&args);
  return 1;
}

int VYRWBHistoryListOperation(int operation, int offset, const std::string& title, const std::string& url,
                              std::vector<std::string>* list, DWORD flags, HWND containerWindow) {
  int result = 0;
  // The call returns only after the work has run, so capturing locals and the caller's list by
  // reference holds. An unknown window or a detached container leaves the result at 0.
  BrowserContainer::CallOnThread(containerWindow, [&](BrowserContainer& c) {
    if (!c.Attached()) return;
    platform::html::WebBrowser& browser = c.Browser();
    switch (operation) {
      case 0: {
        if (list == nullptr) return;
        for (const platform::html::TravelEntry& e : browser.TravelEntries(flags)) {
          std::string text = "\"" + e.title + "\", \"" + e.url + "\"";
          list->push_back(text.substr(0, 2309));
        }
        // Entries are appended without clearing the list, so one that already held texts gives 1
        // even when nothing was selected.
        result = list->empty() ? 0 : 1;
        return;
      }
      case 1: result = browser.InsertTravelEntry(offset, url, title, flags != 0) ? 1 : 0; return;
      case 2: result = browser.RemoveTravelEntry(offset) ? 1 : 0; return;
      case 3: result = static_cast<int>(browser.TravelEntries(flags).size()); return;
      default: return;
    }
  });
  return result;
}

int ExecScriptText(const std::u16string& text, platform::html::WebBrowser* browser) {
  if (text.empty() || browser == nullptr) return 2;
  platform::html::Document* doc = browser->document();
  if (doc == nullptr || doc->Engine() == nullptr) return 2;
  VARIANT result;
  VariantInit(&result);
  HRESULT hr = doc->Engine()->ExecScript(text, u"JScript", &result);
  VariantClear(&result);
  // Only S_OK counts as success; another success code such as S_FALSE also gives 2. The script's
  // own value is dropped.
  return hr == S_OK ? 0 : 2;
}

platform::html::Document* GetContainerDocument(BrowserContainer* container) {
  if (container == nullptr || !container->Attached()) return nullptr;
  return container->CurrentDocument();
}

int GetContainerWindowName(BrowserContainer* container, std::string* name) {
  if (container == nullptr || !container->Attached()) return 0;
  *name = container->Name();
  platform::html::Document* doc = container->CurrentDocument();
  if (doc != nullptr && doc->Engine() != nullptr) {
    VARIANT v;
    VariantInit(&v);
    // The container's name is already stored, and only a non-empty string from the page replaces
    // it.
    if (SUCCEEDED(doc->Engine()->GetGlobal(u"name", &v)) && v.vt == VT_BSTR) {
      std::string pageName = platform::html::VariantText(v);
      if (!pageName.empty()) *name = pageName;
    }
    VariantClear(&v);
  }
  return 1;
}

int ResolveVyrUrlInPlace(std::string* url, const char* baseFolder) {
  if (url == nullptr || url->empty()) return 0;
  // Resolving works on a copy, so the caller's address is unchanged on failure.
  std::string resolved = *url;
  if (!vyr::package::VYRResolvePath(&resolved, baseFolder)) return 0;
  *url = resolved;
  return 1;
}

std::string ApplicationPageAddress(const std::string& address, const std::string& base) {
  if (address.empty() || !platform::html::UrlScheme(address).empty()) return address;
  const bool drivePath = address.size() >= 2 && std::isalpha(static_cast<unsigned char>(address[0])) &&
                         address[1] == ':';
  // Two leading separators of either kind count as a network path. This is tested before the
  // single-separator case below, which would otherwise return such a path without its "vyr:"
  // prefix.
  const bool uncPath = address.size() >= 2 && (address[0] == '\\' || address[0] == '/') &&
                       (address[1] == '\\' || address[1] == '/');
  if (drivePath || uncPath) return "vyr:" + address;
  if (address[0] == '/' || address[0] == '\\') return address;
  // The base is kept up to and including its last separator: "help.html" against
  // "vyr:C:\app\main.html" gives "vyr:C:\app\help.html". A base without a separator leaves the
  // address as it is.
  const size_t cut = base.find_last_of("/\\");
  return cut == std::string::npos ? address : base.substr(0, cut + 1) + address;
}

}  // namespace vyr::host
