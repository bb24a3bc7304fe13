// The "VYROnWBNewWindow" event object and the new-window request that waits on it. The object's
// payload holds a manual-reset event set by "Result" and the value given; the waiting side
// never waits on a page that cannot answer.
#include "script/new_window_event.h"

#include <mutex>

#include "core/runtime/variants.h"
#include "platform/kernel.h"
#include "script/core_classes.h"
#include "script/deliver.h"
#include "script/values.h"

namespace {

struct NewWindowPayload {
  VYRContainerRef container;
  HANDLE answered = nullptr;
  std::mutex valueLock;
  VARIANT result{};
  int held = 0;  // times this object entered its table's lock through "Lock"/"TryLock"
};

NewWindowPayload* PayloadOf(CVYRDispatchEx* event) {
  if (!event || event->name != u"VYROnWBNewWindow") return nullptr;
  return static_cast<NewWindowPayload*>(event->payload);
}

HRESULT NewWindowEventInvoke(CVYRDispatchEx* object, DISPID id, LCID, WORD flags,
                             DISPPARAMS* params, VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (object->lifecycle & DEXS_CONSTRUCTING) {
    auto* payload = new NewWindowPayload;
    VariantInit(&payload->result);
    payload->answered = CreateEventA(nullptr, TRUE, FALSE, nullptr);
    object->payload = payload;
    VYRRegisterTableLockMembers(object);
    VYRRegisterMember(object, 4, u"Result", VYRMEMBER_VALUE, 1);
    return S_OK;
  }
  auto* payload = static_cast<NewWindowPayload*>(object->payload);
  if (object->lifecycle & DEXS_DESTROYING) {
    if (!payload) return S_OK;
    // A script that locked and never released must not leave the table locked.
    VYRTableLockReleaseAll(object, &payload->held);
    VariantClear(&payload->result);
    if (payload->answered) CloseHandle(payload->answered);
    delete payload;
    object->payload = nullptr;
    return S_OK;
  }
  if (flags & DISPATCH_CONSTRUCT) return DISP_E_UNKNOWNINTERFACE;
  if (!payload) return DISP_E_MEMBERNOTFOUND;
  switch (id) {
    case 1:
    case 2:
    case 3:
      if (!(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
      VYRTableLockMember(object, id, &payload->held, result);
      return S_OK;
    case 4: {
      if (!(flags & (DISPATCH_PROPERTYPUT | DISPATCH_PROPERTYPUTREF))) return DISP_E_TYPEMISMATCH;
      if (!params || params->cArgs < 1) return DISP_E_BADPARAMCOUNT;
      {
        std::lock_guard<std::mutex> guard(payload->valueLock);
        VariantClear(&payload->result);
        const VARIANT& given = params->rgvarg[0];
        if (given.vt == (VT_BYREF | VT_VARIANT) && given.pvarVal) {
          VariantCopy(&payload->result, given.pvarVal);
        } else {
          VariantCopy(&payload->result, &given);
        }
      }
      SetEvent(payload->answered);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}

bool IsAnswered(NewWindowPayload* payload) {
  return payload->answered && WaitForSingleObject(payload->answered, 0) == WAIT_OBJECT_0;
}

}  // namespace

CVYRDispatchEx* VYRCreateNewWindowEventObject(HWND owner, const VYRContainerRef& container) {
  CVYRDispatchEx* event =
      CVYRDispatchEx::Create(u"VYROnWBNewWindow", owner, VYRFindMemberAdapter,
                             NewWindowEventInvoke, DEXF_NAMED | DEXF_STATUS);
  if (!event) return nullptr;
  auto* payload = static_cast<NewWindowPayload*>(event->payload);
  if (!payload || !payload->answered) {
    event->Release();
    return nullptr;
  }
  payload->container = container;
  event->success = 1;
  return event;
}

bool NewWindowEventAnswered(CVYRDispatchEx* event, VARIANT* result) {
  if (result) VariantInit(result);
  NewWindowPayload* payload = PayloadOf(event);
  if (!payload || !IsAnswered(payload)) return false;
  if (result) {
    std::lock_guard<std::mutex> guard(payload->valueLock);
    VariantCopy(result, &payload->result);
  }
  return true;
}

bool NewWindowEventWait(CVYRDispatchEx* event, HWND window, VARIANT* result) {
  if (result) VariantInit(result);
  NewWindowPayload* payload = PayloadOf(event);
  if (!payload) return false;
  HANDLE handle = payload->answered;
  for (;;) {
    if (IsAnswered(payload)) return NewWindowEventAnswered(event, result);
    if (VYRIsScriptShutdown() || (window && !IsWindow(window))) return false;
    // Short slices: the shut-down flag and the window are checked again even when no message
    // arrives.
    DWORD rc = MsgWaitForMultipleObjects(1, &handle, FALSE, 100, QS_ALLINPUT);
    if (rc == WAIT_OBJECT_0) continue;
    if (rc == WAIT_FAILED) return false;
    MSG msg;
    while (PeekMessageA(&msg, nullptr, 0, 0, PM_REMOVE)) {
      if (msg.message == WM_QUIT) {
        // The application is leaving: hand the quit on and stop waiting.
        PostQuitMessage(static_cast<int>(msg.wParam));
        return NewWindowEventAnswered(event, result);
      }
      TranslateMessage(&msg);
      DispatchMessageA(&msg);
    }
  }
}

bool VYROnWBNewWindow(HWND eventWindow, const VYRContainerRef& container, IDispatch* newContainer,
                      bool tab, bool userInitiated, VARIANT* result) {
  if (result) VariantInit(result);
  CVYRDispatchEx* event = VYRCreateNewWindowEventObject(eventWindow, container);
  if (!event) return false;
  VYRJSArray args;
  JSArrayAddDispatch(&args, event);
  JSArrayAddDispatch(&args, newContainer);
  JSArrayInsertBool(&args, tab, kJSArrayAppend);
  JSArrayInsertBool(&args, userInitiated, kJSArrayAppend);
  VARIANT packed;
  VariantInit(&packed);
  JSArrayToVariant(&args, &packed);
  // Delivered as a direct call, not a coalesced one: its answer tells whether the page has a
  // handler at all, and a page without one must not leave this thread waiting for ever.
  int code = VYRDeliverAPC(eventWindow, "VYROnWBNewWindow", nullptr, nullptr, &packed, nullptr,
                           VYRDF_EXPAND_ARRAY | VYRDF_NO_CALLER);
  VARIANT answer;
  VariantInit(&answer);
  bool answered = false;
  if (code == VYRERROR_NOERROR) {
    answered = NewWindowEventWait(event, eventWindow, &answer);
  } else {
    answered = NewWindowEventAnswered(event, &answer);
  }
  bool accepted = answered && answer.vt == VT_BOOL && answer.boolVal != VARIANT_FALSE;
  if (result) {
    VariantCopy(result, &answer);
  }
  VariantClear(&answer);
  event->Release();
  return accepted;
}
