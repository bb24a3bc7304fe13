// What script hears when a call into a native object fails: the DOM exception the object
// raised (an object whose code, name and message the page reads, placed at the calling
// script's line), or an Error with the object's own description or the call and its result.
// Shared by the bridge of the container's objects and the binding of page objects.
#include <cstdio>
#include <cstring>

#include "platform/html/engine_internal.h"

namespace platform::html {

namespace {

// A native object raises a DOM exception with source "DOMException" and the exception's code.
bool IsDomException(const EXCEPINFO* info) {
  return info->wCode != 0 && info->bstrSource != nullptr && std::u16string(info->bstrSource) == u"DOMException";
}

// The script function nearest to the native code that runs now: its file and line.
void ScriptCaller(duk_context* ctx, char* file, size_t fileSize, int* line) {
  file[0] = '\0';
  *line = 0;
  const duk_idx_t base = duk_get_top(ctx);
  for (duk_int_t level = -2; level >= -16 && *line == 0; --level) {
    duk_inspect_callstack_entry(ctx, level);
    if (!duk_is_object(ctx, -1)) break;
    duk_get_prop_string(ctx, -1, "lineNumber");
    *line = duk_is_number(ctx, -1) ? duk_get_int(ctx, -1) : 0;
    duk_pop(ctx);
    duk_get_prop_string(ctx, -1, "function");
    if (*line != 0 && duk_is_object(ctx, -1)) {
      duk_get_prop_string(ctx, -1, "fileName");
      if (duk_is_string(ctx, -1)) snprintf(file, fileSize, "%s", duk_get_string(ctx, -1));
      duk_pop(ctx);
    }
    duk_pop_2(ctx);
  }
  duk_set_top(ctx, base);
}

}  // namespace

void ClearExcepInfo(EXCEPINFO* info) {
  SysFreeString(info->bstrSource);
  SysFreeString(info->bstrDescription);
  SysFreeString(info->bstrHelpFile);
  std::memset(info, 0, sizeof *info);
}

void FormatCallFailure(EngineState* s, char* message, const char* what, const std::u16string& name, HRESULT hr,
                       EXCEPINFO* info) {
  s->domExceptionCode = hr == DISP_E_EXCEPTION && info && IsDomException(info) ? info->wCode : 0;
  if (hr == DISP_E_EXCEPTION && info && info->bstrDescription) {
    std::string text = U16ToCesu(info->bstrDescription);
    snprintf(message, kCallMessageSize, "%s", text.c_str());
  } else {
    std::string member = U16ToCesu(name);
    snprintf(message, kCallMessageSize, "%s '%s' failed (0x%08X)", what, member.c_str(), static_cast<unsigned>(hr));
  }
  if (info) ClearExcepInfo(info);
}

duk_ret_t ThrowCallFailure(duk_context* ctx, const char* message) {
  EngineState* s = StateOf(ctx);
  if (s != nullptr && s->domExceptionCode != 0 && s->domExceptionSlot != 0) {
    const int code = s->domExceptionCode;
    s->domExceptionCode = 0;
    char file[kCallMessageSize];
    int line = 0;
    ScriptCaller(ctx, file, sizeof file, &line);
    StashPush(s, s->domExceptionSlot);
    duk_push_undefined(ctx);
    duk_push_int(ctx, code);
    duk_push_string(ctx, message);
    duk_push_string(ctx, file);
    duk_push_int(ctx, line);
    duk_call_method(ctx, 4);
    ThrowValueFromNative(ctx);
  }
  ThrowFromNative(ctx, DUK_ERR_ERROR, message);
}

}  // namespace platform::html
