// "VYRIBC" (see container_object.h). Per-container values the object writes (arguments, the
// stored settings, the accepted tokens) live in a table keyed by the container's registry id and
// go when the container does.
#include "services/container_object.h"

#include <atomic>
#include <map>
#include <mutex>
#include <set>

#include "core/runtime/scanner.h"
#include "core/runtime/variants.h"
#include "host/container.h"
#include "script/deliver.h"
#include "script/scope_access.h"
#include "script/values.h"
#include "services/scope_members.h"
#include "services/vyrcc_object.h"

namespace {

// A container's state flag set when its document completed.
constexpr uint32_t kDocumentCompleteState = 0x8000000;
// Longest container name a token keeps.
constexpr size_t kMaxTokenName = 263;

struct AccessToken {
  uint32_t threadRelation = 0;
  int32_t usesLeft = 0;
  uint32_t creator = 0;
  std::string containerName;
};

struct ContainerValues {
  MemberTableRef table;
  VARIANT arguments{};
  VARIANT closeArguments{};
  int32_t maxMemoryUsage = -1;
  int32_t popupBlocker = 1;
  std::set<uint32_t> tokens;  // accepted tokens
  ContainerValues() {
    VariantInit(&arguments);
    VariantInit(&closeArguments);
  }
  ~ContainerValues() {
    VariantClear(&arguments);
    VariantClear(&closeArguments);
  }
};

std::mutex gLock;  // guards everything below
std::map<uint32_t, std::unique_ptr<ContainerValues>>& Values() {
  static std::map<uint32_t, std::unique_ptr<ContainerValues>> values;
  return values;
}
std::map<uint32_t, AccessToken>& Tokens() {
  static std::map<uint32_t, AccessToken> tokens;
  return tokens;
}
uint32_t gNextToken = 0x10000;
std::atomic<VYRGlobalMaker> gGlobalMaker{nullptr};

// The values of a live container (made on first use); the caller holds gLock.
ContainerValues* ValuesOf(const VYRContainerRef& container) {
  for (auto it = Values().begin(); it != Values().end();) {
    if (it->first != container->id && !VYRScriptContainerFromId(it->first)) it = Values().erase(it);
    else ++it;
  }
  auto& slot = Values()[container->id];
  if (!slot) {
    slot = std::make_unique<ContainerValues>();
    slot->table = std::make_shared<MemberTable>(false);
  }
  return slot.get();
}

uint32_t ContainerIdOf(CVYRDispatchEx* object) {
  return object->payload ? *static_cast<uint32_t*>(object->payload) : 0;
}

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
      {VYRIBC_MAXMEMORYUSAGE, u"MaxMemoryUsage", VYRMEMBER_VALUE},
      {VYRIBC_POPUPBLOCKER, u"PopupBlocker", VYRMEMBER_VALUE},
      {VYRIBC_VYRGLOBAL, u"VYRGlobal", VYRMEMBER_VALUE},
  };
  for (const auto& m : members) VYRRegisterMember(object, m.id, m.name, m.kind, 1);
}

HRESULT ValueMember(VARIANT ContainerValues::*field, WORD flags, DISPPARAMS* params, VARIANT* result,
                    const VYRContainerRef& container) {
  std::lock_guard<std::mutex> guard(gLock);
  ContainerValues* values = ValuesOf(container);
  if (flags & DISPATCH_PROPERTYGET) {
    if (result) VariantCopy(result, &(values->*field));
    return S_OK;
  }
  if (flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF)) {
    if (vyr::services::ArgCount(params) != 1) return DISP_E_BADPARAMCOUNT;
    VariantClear(&(values->*field));
    VariantCopy(&(values->*field), vyr::services::ScriptArg(params, 0));
    if (result) VariantFromBool(result, true);
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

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

HRESULT TextMember(const std::string& text, WORD flags, VARIANT* result) {
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
  if (result) VariantFromString(result, text.c_str());
  return S_OK;
}

bool TokenCheck(const VYRContainerRef& caller, uint32_t requestedRights) {
  if (!caller) return false;
  std::lock_guard<std::mutex> guard(gLock);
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

bool IsIBCAccessToken(uint32_t token) {
  std::lock_guard<std::mutex> guard(gLock);
  return Tokens().count(token) != 0;
}

namespace {

IDispatch* Factory(const VYRContainerRef& container) {
  if (!container || !VYRScriptContainerFromId(container->id)) return nullptr;
  MemberTableRef table;
  {
    std::lock_guard<std::mutex> guard(gLock);
    table = ValuesOf(container)->table;
  }
  CVYRDispatchEx* object =
      CVYRDispatchEx::Create(u"VYRIBC", container->window, VYRFindMemberAdapter, VYRIBCInvoke, DEXF_NAMED, table);
  if (object && object->payload) *static_cast<uint32_t*>(object->payload) = container->id;
  return object;
}

}  // namespace

HRESULT VYRIBCInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params, VARIANT* result,
                     EXCEPINFO*, IServiceProvider*) {
  if (!object) return E_POINTER;
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    object->payload = new uint32_t(0);
    // The table is the container's: its members are registered once, so that declarations
    // made through one object hold for all.
    bool fresh;
    {
      std::lock_guard<std::recursive_mutex> guard(object->table->lock);
      fresh = object->table->Find(u"Id") < 0;
    }
    if (fresh) RegisterMembers(object);
    return S_OK;
  }
  if (object->lifecycle & DEXS_DESTROYING) {
    delete static_cast<uint32_t*>(object->payload);
    object->payload = nullptr;
    return S_OK;
  }
  if (result) VariantInit(result);
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  VYRContainerRef container = VYRScriptContainerFromId(ContainerIdOf(object));
  if (!container) return DISP_E_EXCEPTION;
  // "Define", "Based" and the event members first; their failures leave them unknown here.
  if (ScopeMembersInvoke(object, dispid, flags, params, result) == S_OK) return S_OK;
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
      token.threadRelation = FindKeywordInList(vyr::services::ArgText(params, 0).c_str(), "relatetothread", true) ? 1 : 0;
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
      int32_t answer = VYRERROR_GENERALFAILURE;
      {
        std::lock_guard<std::mutex> guard(gLock);
        auto token = Tokens().find(id);
        ContainerValues* values = ValuesOf(container);
        if (token != Tokens().end()) {
          if (enable && token->second.containerName == container->name) {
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
      const std::string text = !host ? std::string() : dispid == VYRIBC_LOADERCSS ? host->loaderCss : host->startUrl;
      return TextMember(text, flags, result);
    }
    case VYRIBC_ISDOCUMENTCOMPLETE: {
      if (!get) return DISP_E_TYPEMISMATCH;
      vyr::host::BrowserContainer* host = vyr::host::BrowserContainer::FromWindow(container->window);
      const bool complete = host ? (host->State() & kDocumentCompleteState) != 0 : container->documentReady.load();
      if (result) VariantFromBool(result, complete);
      return S_OK;
    }
    case VYRIBC_MAXMEMORYUSAGE:
      return SettingMember(&ContainerValues::maxMemoryUsage, flags, params, result, container);
    case VYRIBC_POPUPBLOCKER:
      return SettingMember(&ContainerValues::popupBlocker, flags, params, result, container);
    case VYRIBC_VYRGLOBAL: {
      if (!get) return DISP_E_TYPEMISMATCH;
      const VYRGlobalMaker maker = gGlobalMaker.load();
      CVYRDispatchEx* store = maker ? maker(object->name.c_str(), container->window) : nullptr;
      if (!result) {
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

VYRContainerRef VYRIBCContainerFromVariant(const VARIANT& value) {
  CVYRDispatchEx* object = VariantToVYRDispatchEx(value);
  if (!object) return nullptr;
  VYRContainerRef container;
  if (object->methodHandler == VYRIBCInvoke) container = VYRScriptContainerFromId(ContainerIdOf(object));
  object->Release();
  return container;
}

void VYRIBCSetGlobalMaker(VYRGlobalMaker maker) { gGlobalMaker = maker; }

void VYRIBCInstall() {
  VYRSetIBCObjectFactory(Factory);
  VYRSetAccessTokenCheck(TokenCheck);
}
