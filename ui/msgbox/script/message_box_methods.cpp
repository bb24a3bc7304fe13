// VYRMessageBox, VYRGetMessageBoxInfo, VYRSetMessageBoxInfo and VYRGetMessageBoxReturnInfo.
// A modeless box reaches script as a window handle whose record is the box's window record;
// only handles made here are read back as such.
#include "ui/msgbox/script/message_box_methods.h"

#include <mutex>
#include <set>

#include "core/runtime/records.h"
#include "host/container.h"
#include "core/runtime/variants.h"
#include "platform/text.h"
#include "script/deliver.h"
#include "script/handles.h"
#include "script/values.h"
#include "ui/msgbox/message_box.h"
#include "ui/window/script/container_methods.h"
#include "ui/window/script/script_arguments.h"
#include "ui/window/window_events.h"

namespace vyr::ui {
namespace {

// Serves the script calls that open a message box and that read or change one already open.
// VYRCCUserInterfaceInvoke checks the argument count, routes by DISPID and gives back one array,
// whose first element is 0 on success or 2 on failure and whose other elements are the results. A
// modeless box goes to script as a copied window record. The set of those records, guarded by the
// mutex, is how a handle that comes back as an argument is told from other window handles. The
// hooks for page bodies and handlers are installed before a box is opened here.
std::mutex g_lock;
std::set<const void*> g_boxHandles;  // records of the window handles made here

UINT Count(const DISPPARAMS* params) { return params ? params->cArgs - params->cNamedArgs : 0; }

// Argument i in script order (DISPPARAMS holds them last first), by-reference seen through.
const VARIANT& Arg(const DISPPARAMS* params, UINT i) {
  // With 14 arguments, i = 0 reads rgvarg[13] and i = 13 reads rgvarg[0]. The caller has checked
  // the count before, so i is in range.
  const VARIANT& v = params->rgvarg[Count(params) - 1 - i];
  return (v.vt == (VT_BYREF | VT_VARIANT) && v.pvarVal) ? *v.pvarVal : v;
}

// The converted text is a buffer owned by this function and freed once copied; a null result
// becomes an empty string.
std::string Text(const VARIANT& value) {
  char* text = VariantToString(value);
  std::string out = text ? text : "";
  MemFree(text);
  return out;
}

// The copy holds its own string or object reference, so it stays usable after the call's arguments
// are gone. The deleter clears the VARIANT before freeing it, which releases that reference.
std::shared_ptr<void> NewScriptValue(const VARIANT& value) {
  auto* copy = new VARIANT;
  VariantInit(copy);
  VariantCopy(copy, &value);
  return std::shared_ptr<void>(copy, [](void* p) {
    VariantClear(static_cast<VARIANT*>(p));
    delete static_cast<VARIANT*>(p);
  });
}

// Each call copies the record, so one box can have several entries in the set, each living as long
// as its holder. The deleter removes the entry before freeing the memory; otherwise a later record
// at the same address would pass for a box handle.
int AddBoxHandle(VYRJSArray* list, const BaseWindowHandle& record) {
  auto* copy = new BaseWindowHandle(record);
  std::shared_ptr<void> holder(copy, [](void* p) {
    {
      std::lock_guard<std::mutex> guard(g_lock);
      g_boxHandles.erase(p);
    }
    delete static_cast<BaseWindowHandle*>(p);
  });
  {
    std::lock_guard<std::mutex> guard(g_lock);
    g_boxHandles.insert(copy);
  }
  return JSArrayAddWindowHandle(list, holder, record->window, record->serial);
}

// The live message box behind a box handle, or null.
VYRMESSAGEBOX* BoxFromHandle(const VARIANT& value) {
  // The holder keeps the record alive to the end of this function.
  std::shared_ptr<void> holder = VYRHandleSharedRecord(VYRHandleFromVariant(value), VYRHANDLE_WINDOW);
  if (!holder) return nullptr;
  {
    std::lock_guard<std::mutex> guard(g_lock);
    if (!g_boxHandles.count(holder.get())) return nullptr;
  }
  const BaseWindowHandle& record = *static_cast<BaseWindowHandle*>(holder.get());
  // A handle can outlive its box, so the record, the window and the box pointer are each checked
  // before the box is given out.
  if (!IsBaseWindowHandleValid(record) || !IsWindow(record->window)) return nullptr;
  auto* box = static_cast<VYRMESSAGEBOX*>(record->messageBox);
  return IsMessageBoxRecord(box) ? box : nullptr;
}

// Begins as the single element 2, so a path that leaves without Ok reports failure. Ok sets it
// back to a single 0, and results are appended only after that.
class Answer {
 public:
  Answer() { JSArrayInsertUInt(&list_, 2, kJSArrayAppend); }
  VYRJSArray* list() { return &list_; }
  void Ok() { JSArrayResetToUInt(&list_, 0); }
  void Give(VARIANT* result) {
    if (result) JSArrayToVariant(&list_, result);
  }

 private:
  VYRJSArray list_;
};

void MessageBoxMethod(CVYRDispatchEx* object, const DISPPARAMS* params, Answer* answer) {
  MessageBoxRequest request;
  // The box opens over the container named first; empty, or anything that names no live
  // container, stands for the script's own.
  request.owner = script_args::ContainerHostOf(object, params, 0);
  if (request.owner == nullptr) request.owner = object->owner;
  request.text = Text(Arg(params, 1));
  request.details = Text(Arg(params, 2));
  request.caption = Text(Arg(params, 3));
  request.value = static_cast<uint32_t>(VariantToInteger(Arg(params, 4)));
  request.flags = (request.value & MBV_OWNERFREE) ? MBF_MODELESS : 0;
  request.body = Text(Arg(params, 5));
  request.checkBox = Text(Arg(params, 6));
  request.link = Text(Arg(params, 7));
  // Arguments 8, 9 and 10 are the button texts.
  for (int i = 0; i < 3; ++i) request.buttonTexts[i] = Text(Arg(params, 8 + static_cast<UINT>(i)));
  request.icon = Text(Arg(params, 11));
  request.handlerName = Text(Arg(params, 12));
  request.scriptValue = NewScriptValue(Arg(params, 13));

  int checked = 0;
  std::string entered;
  const intptr_t result = VYRCCMessageBox(request, &checked, &entered);
  // A result of 0 leaves the answer at 2.
  if (result == 0) return;
  if (request.flags & MBF_MODELESS) {
    // For a modeless box the result is the id of a window record, not a choice made in the box.
    BaseWindowHandle record = BaseWindowHandle::FromId(static_cast<uint32_t>(result));
    if (!IsBaseWindowHandleValid(record)) return;
    answer->Ok();
    AddBoxHandle(answer->list(), record);
    return;
  }
  answer->Ok();
  // A modal box answers four elements: 0, the result, the entered text, and "true" or "false" for
  // the check box.
  JSArrayInsertUInt(answer->list(), static_cast<uint32_t>(result), kJSArrayAppend);
  JSArrayAddString(answer->list(), entered.c_str());
  JSArrayAddString(answer->list(), checked ? "true" : "false");
}

// The container object of the container the box was opened over; null once it is gone.
void AddOwnerContainer(VYRJSArray* list, const VYRMESSAGEBOX* box) {
  VYRContainerRef owner = box->contents.owner ? VYRScriptContainerFromWindow(box->contents.owner) : nullptr;
  if (owner) {
    JSArrayAddIBC(list, owner);
  } else {
    // The null keeps the places of the elements after it.
    JSArrayAddNull(list);
  }
}

void GetInfo(VYRMESSAGEBOX* box, Answer* answer) {
  const MessageBoxRequest& c = box->contents;
  answer->Ok();
  AddOwnerContainer(answer->list(), box);
  for (const std::string* text : {&c.text, &c.details, &c.caption}) JSArrayAddString(answer->list(), text->c_str());
  JSArrayInsertUInt(answer->list(), c.value, kJSArrayAppend);
  for (const std::string* text : {&c.body, &c.checkBox, &c.link, &c.buttonTexts[0], &c.buttonTexts[1],
                                  &c.buttonTexts[2], &c.icon})
    JSArrayAddString(answer->list(), text->c_str());
  // Without a value an empty string fills its place, so the handler name stays the last element.
  if (c.scriptValue)
    JSArrayAddVariant(answer->list(), static_cast<const VARIANT*>(c.scriptValue.get()));
  else
    JSArrayAddString(answer->list(), "");
  JSArrayAddString(answer->list(), c.handlerName.c_str());
}

}  // namespace

void InstallMessageBoxPages() {
  using vyr::host::BrowserContainer;
  static std::once_flag once;
  std::call_once(once, [] {
    MessageBoxBrowserHooks hooks;
    hooks.create = [](DWORD flags) -> HWND {
      BrowserContainer* c = BrowserContainer::Create("", flags);
      if (c == nullptr) return nullptr;
      // A container without a window is destroyed at once: the caller knows containers by window
      // only and could not destroy it later.
      if (c->Window() == nullptr) {
        c->Destroy();
        return nullptr;
      }
      return c->Window();
    };
    hooks.navigate = [](HWND window, const std::string& url) {
      BrowserContainer* c = BrowserContainer::FromWindow(window);
      return c != nullptr && SUCCEEDED(c->Navigate(url));
    };
    hooks.destroy = [](HWND window) {
      if (BrowserContainer* c = BrowserContainer::FromWindow(window)) c->Destroy();
    };
    SetMessageBoxBrowserHooks(std::move(hooks));
    // A box's handler is a function of the owner's page; it gets the box's handle and what
    // happens, and may refuse the opening.
    SetMessageBoxNotifyHook([](HWND owner, HWND box, const std::string& handler, const char* notification) -> int {
      // The handler runs in the page of the owner's top window. Both records and that page's host
      // must exist, or no script is run.
      BaseWindowHandle ownerRecord = GetTopBaseWindow(owner);
      BaseWindowHandle boxRecord = MessageBoxWindowRecord(box);
      if (!IsBaseWindowHandleValid(ownerRecord) || !IsBaseWindowHandleValid(boxRecord)) return VYRERROR_NOTFOUND;
      HWND host = FindBrowserHostChild(ownerRecord->window);
      if (host == nullptr) return VYRERROR_NOTFOUND;
      VYRJSArray args;
      AddBoxHandle(&args, boxRecord);
      JSArrayAddString(&args, notification);
      return VYRFireScriptEvent(host, handler.c_str(), &args, nullptr, VYRDF_ACTION_ANSWER | VYRDF_NO_CALLER);
    });
  });
}

HRESULT VYRCCUserInterfaceInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  // With no object, or with lifecycle set, the call succeeds and leaves the result untouched.
  if (!object || object->lifecycle) return S_OK;
  UINT needed = 0;
  switch (dispid) {
    case kDispidMessageBox: needed = 14; break;
    case kDispidGetMessageBoxInfo:
    case kDispidGetMessageBoxReturnInfo: needed = 1; break;
    case kDispidSetMessageBoxInfo: needed = 3; break;
    // Other DISPIDs leave before the flag and count checks, which hold only for the four served
    // here.
    default: return VYRCCUIContainerMethodsInvoke(object, dispid, lcid, flags, params, result, error, caller);
  }
  if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  if (Count(params) != needed) return DISP_E_BADPARAMCOUNT;
  Answer answer;
  if (dispid == kDispidMessageBox) {
    InstallMessageBoxPages();
    MessageBoxMethod(object, params, &answer);
  } else if (VYRMESSAGEBOX* box = BoxFromHandle(Arg(params, 0))) {
    if (dispid == kDispidGetMessageBoxInfo) {
      GetInfo(box, &answer);
    } else if (dispid == kDispidGetMessageBoxReturnInfo) {
      MessageBoxDataControls(box->box);
      answer.Ok();
      AddOwnerContainer(answer.list(), box);
      JSArrayInsertUInt(answer.list(), static_cast<uint32_t>(box->result), kJSArrayAppend);
      JSArrayInsertUInt(answer.list(), static_cast<uint32_t>(box->checkState), kJSArrayAppend);
      JSArrayAddString(answer.list(), box->enteredText.c_str());
    } else if (platform::EqualsNoCase(Text(Arg(params, 1)), "NoImage")) {
      // A false value leaves the flag as it is and still answers 0; a property other than NoImage
      // leaves the answer at 2.
      if (VariantToBool(Arg(params, 2))) box->contents.value |= MBV_NOICON;
      answer.Ok();
    }
  }
  answer.Give(result);
  return S_OK;
}

}  // namespace vyr::ui
