// The "VYRCC" notification-area methods (see notify_icon_methods.h). The icon records and the
// shell calls are the container's icon list's; this file only fills records from script.
#include "services/methods/notify_icon_methods.h"

#include <cstring>
#include <mutex>

#include "core/macros.h"
#include "core/notify_icons.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "script/arguments.h"
#include "script/handles.h"
#include "script/values.h"
#include "services/container_object.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// Turns script arguments into notification icon records and has the icon list show, change or
// delete them. Creating finds a container, makes a record, fills it and adds it; changing and
// destroying first go from the script's handle back to the record through the icon id the handle
// carries. The image loader is shared by the whole process and guarded by this mutex. Callers take
// a copy of it, so loading an image does not hold the lock.
std::mutex gLoaderLock;
NotifyIconLoader gLoader;

NotifyIconLoader Loader() {
  std::lock_guard<std::mutex> guard(gLoaderLock);
  return gLoader;
}

// Keeps at most capacity - 1 bytes and ends the field with a zero. The capacity must be at least
// 1, or the subtraction wraps. With the tip's 128, a text of 200 bytes keeps its first 127; the
// cut counts bytes, not characters.
void CopyCut(char* field, size_t capacity, const std::string& text) {
  const size_t n = std::min(text.size(), capacity - 1);
  std::memcpy(field, text.data(), n);
  field[n] = '\0';
}

// Trims spaces and tabs, then takes off one outer pair of double quotes; blanks inside the quotes
// stay. A single quote character alone is kept, because a pair needs two characters.
std::string Unquoted(std::string text) {
  const size_t first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return std::string();
  text = text.substr(first, text.find_last_not_of(" \t") - first + 1);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') text = text.substr(1, text.size() - 2);
  return text;
}

// The first comma outside double quotes, or npos.
size_t UnquotedComma(const std::string& text) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    else if (text[i] == ',' && !quoted) return i;
  }
  return std::string::npos;
}

// Numbers count as given, even 0, and so does a string of blanks.
bool IsEmptyArgument(const VARIANT& value) {
  const VARIANT& v = Unwrapped(value);
  return v.vt == VT_EMPTY || v.vt == VT_NULL || (v.vt == VT_BSTR && (!v.bstrVal || !v.bstrVal[0]));
}

// Applies the icon path, tip and balloon arguments (from index 1 on) to the record's data.
void Fill(const NotifyIconRef& icon, DISPPARAMS* params, UINT count) {
  NOTIFYICONDATAA& data = icon->data;
  if (count > 1 && !IsEmptyArgument(ArgumentAt(params, 1))) {
    const NotifyIconLoader loader = Loader();
    if (loader.load) {
      if (HICON image = loader.load(AnsiArgument(ArgumentAt(params, 1)))) {
        // The old image goes through the destroy function stored with it, before the new loader's
        // function replaces that one; the two may differ if the loader was changed in between.
        // When loading fails, the old image and its flag stay.
        if (data.hIcon && icon->destroyIcon) icon->destroyIcon(data.hIcon);
        data.hIcon = image;
        icon->destroyIcon = loader.destroy;
        data.uFlags |= NIF_ICON;
      }
    }
  }
  if (count > 2 && !IsEmptyArgument(ArgumentAt(params, 2))) {
    CopyCut(data.szTip, kNotifyTipMax + 1, ExpandMacros(AnsiArgument(ArgumentAt(params, 2))));
    data.uFlags |= NIF_TIP;
  }
  if (count > 3 && !IsEmptyArgument(ArgumentAt(params, 3))) {
    data.uFlags |= NIF_INFO;
    // A new balloon resets what it leaves out: without arguments 5 and 4, the flags here and the
    // time-out below become 0 rather than keeping earlier values.
    data.dwInfoFlags = count > 5 ? static_cast<DWORD>(VariantToInteger(Unwrapped(ArgumentAt(params, 5)))) : 0;
    const std::string balloon = AnsiArgument(ArgumentAt(params, 3));
    // For the balloon "Disk, C", almost full with the quotes as written, the title is Disk, C and
    // the text is almost full. Without an unquoted comma the whole string is the title. The split
    // comes before ExpandMacros, so a comma from a macro's value cannot move it.
    const size_t comma = UnquotedComma(balloon);
    const std::string title = comma == std::string::npos ? balloon : balloon.substr(0, comma);
    const std::string text = comma == std::string::npos ? std::string() : balloon.substr(comma + 1);
    CopyCut(data.szInfoTitle, kNotifyBalloonTitleMax + 1, ExpandMacros(Unquoted(title)));
    CopyCut(data.szInfo, kNotifyBalloonTextMax + 1, ExpandMacros(Unquoted(text)));
    data.uTimeout = count > 4 ? static_cast<UINT>(VariantToInteger(Unwrapped(ArgumentAt(params, 4)))) : 0;
  }
}

NotifyIconRef IconOfArgument(const VARIANT& value) {
  VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(value));
  if (!handle || handle->kind != VYRHANDLE_NOTIFY_ICON || handle->typeCode.load() != VYRHANDLE_NOTIFY_ICON) {
    return nullptr;
  }
  // The handle holds an id, not a pointer, so the record is looked up afresh for each call.
  return NotifyIconFind(static_cast<UINT>(handle->object));
}

// A null icon and a handle that could not be made both give [2]. When no result is wanted, no
// handle is made.
HRESULT Answer(VARIANT* result, const NotifyIconRef& icon, HWND owner) {
  if (!result) return S_OK;
  VYRJSArray list;
  CVYRDispatchEx* handle =
      icon ? VYRCreateHandleObject(nullptr, owner, VYRHANDLE_NOTIFY_ICON, icon->data.uID, icon->data.uID) : nullptr;
  JSArrayAddInt(&list, handle ? 0 : 2);
  if (handle) {
    JSArrayAddDispatch(&list, handle);
    handle->Release();
  }
  JSArrayToVariant(&list, result);
  return S_OK;
}

}  // namespace

void VYRSetNotifyIconLoader(NotifyIconLoader loader) {
  std::lock_guard<std::mutex> guard(gLoaderLock);
  // Both pointers change under one lock, so a reader cannot pair one loader's load with another's
  // destroy.
  gLoader = loader;
}

bool VYRNotifyIconLoaderInstalled() {
  std::lock_guard<std::mutex> guard(gLoaderLock);
  return gLoader.load != nullptr;
}

HRESULT VYRCCNotifyIconMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                     VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  // The range test relies on the three DISPIDs being consecutive, which is also why the default
  // case below can stand for destroy.
  if (dispid < VYRCC_NACREATE || dispid > VYRCC_NADESTROY || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_NACREATE: {
      if (count < 1 || count > 6) return DISP_E_BADPARAMCOUNT;
      VYRContainerRef container = VYRIBCContainerFromVariant(Unwrapped(ArgumentAt(params, 0)));
      if (!container) container = VYRScriptContainerFromWindow(object->owner);
      if (!container) return Answer(result, nullptr, object->owner);
      NotifyIconRef icon = NotifyIconRecordNew(container->window, container);
      Fill(icon, params, count);
      if (!NotifyIconRecordShow(icon, NIM_ADD)) {
        // A failed add destroys the image that Fill loaded, and script gets [2].
        if (icon->data.hIcon && icon->destroyIcon) icon->destroyIcon(icon->data.hIcon);
        return Answer(result, nullptr, object->owner);
      }
      return Answer(result, icon, object->owner);
    }
    case VYRCC_NAMODIFY: {
      if (count < 1 || count > 6) return DISP_E_BADPARAMCOUNT;
      NotifyIconRef icon = IconOfArgument(ArgumentAt(params, 0));
      if (!icon) return Answer(result, nullptr, object->owner);
      Fill(icon, params, count);
      // Fill has already written to the record here, so a failed modify still leaves the new
      // values in it.
      return Answer(result, NotifyIconRecordShow(icon, NIM_MODIFY) ? icon : nullptr, object->owner);
    }
    default: {  // VYRNADestroy
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      NotifyIconRef icon = IconOfArgument(ArgumentAt(params, 0));
      return VariantSetLong(result, icon && NotifyIconRecordDelete(icon->data.uID) ? 0 : 2);
    }
  }
}
