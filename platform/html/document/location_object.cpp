// window.location (and document.location): the page's address in parts, and navigation by
// setting its href, assign, replace and reload. A location kept past its page (in a store that
// outlives it) answers a script error, never the page that went.
#include <string>

#include "platform/html/document/dom_object.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

// Takes an address apart and backs the script object that reads the parts and navigates by them.
// SplitAddress works on a shrinking copy: fragment, query, scheme and host are cut off in that
// order, and what is left is the path. InvokeEx asks the link for the document on each call,
// splits its current address afresh, then answers a part or starts a navigation. InstallLocation
// makes the object and hands it to the engine as a global.
AddressParts SplitAddress(const std::string& url) {
  AddressParts p;
  std::string rest = url;
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    p.hash = rest.size() > hash + 1 ? rest.substr(hash) : std::string();
    rest.erase(hash);
  }
  // Looked for only once the fragment is gone: in "/a#b?c" the "?c" belongs to the fragment, so
  // search stays empty.
  const size_t query = rest.find('?');
  if (query != std::string::npos) {
    p.search = rest.size() > query + 1 ? rest.substr(query) : std::string();
    rest.erase(query);
  }
  const size_t colon = rest.find(':');
  // A colon at index 1 is a drive letter ("C:\a"), and one behind a slash ("/a:b") is part of the
  // path; neither ends a scheme.
  if (colon != std::string::npos && colon > 1 && rest.find_first_of("/\\") > colon) {
    p.protocol = platform::ToLowerAscii(rest.substr(0, colon + 1));
    rest.erase(0, colon + 1);
  }
  if (rest.rfind("//", 0) == 0) {
    const size_t end = rest.find('/', 2);
    p.host = rest.substr(2, end == std::string::npos ? std::string::npos : end - 2);
    rest = end == std::string::npos ? std::string("/") : rest.substr(end);
    const size_t at = p.host.rfind('@');
    if (at != std::string::npos) p.host.erase(0, at + 1);
    const size_t portColon = p.host.rfind(':');
    // "[::1]:80" splits at its last colon into "[::1]" and "80"; in "[::1]" a bracket still
    // follows that colon, so there is no port.
    if (portColon != std::string::npos && p.host.find(']', portColon) == std::string::npos) {
      p.hostname = p.host.substr(0, portColon);
      p.port = p.host.substr(portColon + 1);
    } else {
      p.hostname = p.host;
    }
  }
  // Without "//" no host is cut: "about:blank" leaves "blank" here.
  p.pathname = rest;
  return p;
}

namespace {

class LocationObject : public PageObject {
 public:
  explicit LocationObject(std::shared_ptr<DocumentLink> link) : PageObject(1), link_(std::move(link)) {}
  const PageInterface* Interface() override { return LocationInterface(); }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    // Comes before the first return, so a failed call also leaves an empty result.
    if (result != nullptr) VariantInit(result);
    Document* doc = link_->Here();
    if (doc == nullptr) return E_ACCESSDENIED;
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const bool method = (flags & DISPATCH_METHOD) != 0;
    const AddressParts parts = SplitAddress(doc->Url());
    auto text = [&](const std::string& value) {
      SetVariantText(result, value);
      return S_OK;
    };
    switch (id) {
      // The default value shares href's code, so a put on the object itself navigates too.
      case DISPID_VALUE:
      case kHref:
        if (put) {
          Navigate(doc, doc->CombineUrl(DomArgText(params, 0)));
          return S_OK;
        }
        return text(doc->Url());
      case kToString:
        if (!method) return DISP_E_MEMBERNOTFOUND;
        return text(doc->Url());
      case kProtocol: return text(parts.protocol);
      case kHost: return text(parts.host);
      case kHostname: return text(parts.hostname);
      case kPort: return text(parts.port);
      case kPathname: return text(parts.pathname);
      case kSearch: return text(parts.search);
      case kHash:
        if (put) {
          std::string fragment = DomArgText(params, 0);
          if (!fragment.empty() && fragment[0] == '#') fragment.erase(0, 1);
          // The old fragment is replaced, not added to: on "/a#x" both "y" and "#y" give "/a#y".
          doc->NavigateToFragment(doc->Url().substr(0, doc->Url().find('#')) + "#" + fragment);
          return S_OK;
        }
        return text(parts.hash);
      case kReload:
        if (!method) return DISP_E_MEMBERNOTFOUND;
        // The page loads again, even where its address names a place in it.
        if (doc->Site() != nullptr) doc->Site()->RequestReload(doc->Url());
        return S_OK;
      case kAssign:
      case kReplace:
        if (!method) return DISP_E_MEMBERNOTFOUND;
        Navigate(doc, doc->CombineUrl(DomArgText(params, 0)));
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  static void Navigate(Document* doc, const std::string& url) {
    // Must come first: an address run as script ends here and never reaches the site.
    if (doc->RunScriptAddress(url)) return;
    // Another place in this page: the page stays.
    if (doc->IsFragmentOfPage(url)) return doc->NavigateToFragment(url);
    if (doc->Site() != nullptr) doc->Site()->RequestNavigate(url);
  }
  std::shared_ptr<DocumentLink> link_;
};

}  // namespace

void InstallLocation(Document* doc) {
  ComPtr<IDispatch> location = ComPtr<IDispatch>::Adopt(new LocationObject(doc->Link()));
  VARIANT v;
  VariantInit(&v);
  // Borrows the pointer without a reference of its own, so v must not be cleared; the ComPtr
  // releases it on return.
  v.vt = VT_DISPATCH;
  v.pdispVal = location.Get();
  doc->Engine()->SetGlobal(u"location", v);
}

}  // namespace platform::html
