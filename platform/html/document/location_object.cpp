// window.location (and document.location): the page's address in parts, and navigation by
// setting its href, assign, replace and reload. An address of the container's own scheme
// ("vyr:C:\app\page.html") has no host: its path is what follows the scheme.
#include <string>

#include "platform/html/document/automation_object.h"
#include "platform/html/document/dom.h"
#include "platform/html/document/dom_members.h"
#include "platform/text.h"
#include "platform/variant.h"

namespace platform::html {

namespace {

enum LocationMember : DISPID {
  kHref = 1, kProtocol, kHost, kHostname, kPort, kPathname, kSearch, kHash, kReload, kAssign, kReplace, kToString,
};

struct LocationMemberName {
  const char16_t* name;
  DISPID id;
};
const LocationMemberName kLocationMembers[] = {
    {u"href", kHref},         {u"protocol", kProtocol}, {u"host", kHost},       {u"hostname", kHostname},
    {u"port", kPort},         {u"pathname", kPathname}, {u"search", kSearch},   {u"hash", kHash},
    {u"reload", kReload},     {u"assign", kAssign},     {u"replace", kReplace}, {u"toString", kToString},
};

// The parts of an address: scheme with its colon, host (with port), host name, port, path,
// query with its "?" and fragment with its "#" (each empty when absent).
struct AddressParts {
  std::string protocol, host, hostname, port, pathname, search, hash;
};

AddressParts Split(const std::string& url) {
  AddressParts p;
  std::string rest = url;
  const size_t hash = rest.find('#');
  if (hash != std::string::npos) {
    p.hash = rest.size() > hash + 1 ? rest.substr(hash) : std::string();
    rest.erase(hash);
  }
  const size_t query = rest.find('?');
  if (query != std::string::npos) {
    p.search = rest.size() > query + 1 ? rest.substr(query) : std::string();
    rest.erase(query);
  }
  const size_t colon = rest.find(':');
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
    if (portColon != std::string::npos && p.host.find(']', portColon) == std::string::npos) {
      p.hostname = p.host.substr(0, portColon);
      p.port = p.host.substr(portColon + 1);
    } else {
      p.hostname = p.host;
    }
  }
  p.pathname = rest;
  return p;
}

class LocationObject : public AutomationObject {
 public:
  explicit LocationObject(Document* doc) : AutomationObject(1), doc_(doc) {}

  HRESULT QueryInterface(REFIID iid, void** object) override {
    if (object != nullptr && iid == IID_IScriptPlainObject) {
      *object = static_cast<IDispatchEx*>(this);
      AddRef();
      return S_OK;
    }
    return AutomationObject::QueryInterface(iid, object);
  }

  HRESULT GetDispID(BSTR name, DWORD, DISPID* id) override {
    if (id == nullptr) return E_POINTER;
    *id = DISPID_UNKNOWN;
    if (name == nullptr) return DISP_E_UNKNOWNNAME;
    const std::u16string n(name, SysStringLen(name));
    for (const LocationMemberName& m : kLocationMembers) {
      if (n == m.name) {
        *id = m.id;
        return S_OK;
      }
    }
    return DISP_E_UNKNOWNNAME;
  }

  HRESULT InvokeEx(DISPID id, LCID, WORD flags, DISPPARAMS* params, VARIANT* result, EXCEPINFO*,
                   IServiceProvider*) override {
    if (result != nullptr) VariantInit(result);
    const bool put = (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) != 0;
    const bool method = (flags & DISPATCH_METHOD) != 0;
    const AddressParts parts = Split(doc_->Url());
    auto text = [&](const std::string& value) {
      SetVariantText(result, value);
      return S_OK;
    };
    auto argument = [&]() {
      const VARIANT* v = NodeMemberArg(params, 0);
      return v != nullptr ? VariantText(*v) : std::string();
    };
    switch (id) {
      case DISPID_VALUE:
      case kHref:
        if (put) {
          Navigate(doc_->CombineUrl(argument()));
          return S_OK;
        }
        return text(doc_->Url());
      case kToString:
        if (!method) return DISP_E_MEMBERNOTFOUND;
        return text(doc_->Url());
      case kProtocol: return text(parts.protocol);
      case kHost: return text(parts.host);
      case kHostname: return text(parts.hostname);
      case kPort: return text(parts.port);
      case kPathname: return text(parts.pathname);
      case kSearch: return text(parts.search);
      case kHash: return text(parts.hash);
      case kReload:
        if (!method) return DISP_E_MEMBERNOTFOUND;
        Navigate(doc_->Url());
        return S_OK;
      case kAssign:
      case kReplace:
        if (!method) return DISP_E_MEMBERNOTFOUND;
        Navigate(doc_->CombineUrl(argument()));
        return S_OK;
      default:
        return DISP_E_MEMBERNOTFOUND;
    }
  }

 private:
  void Navigate(const std::string& url) {
    if (doc_->Site() != nullptr) doc_->Site()->RequestNavigate(url);
  }
  Document* doc_;
};

}  // namespace

void InstallLocation(Document* doc) {
  ComPtr<IDispatch> location = ComPtr<IDispatch>::Adopt(new LocationObject(doc));
  VARIANT v;
  VariantInit(&v);
  v.vt = VT_DISPATCH;
  v.pdispVal = location.Get();
  doc->Engine()->SetGlobal(u"location", v);
}

}  // namespace platform::html
