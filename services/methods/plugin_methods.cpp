// The "VYRCC" plug-in methods (see plugin_methods.h). Each loaded plug-in is a record in a
// table keyed by its id; its handle holds the id, and the handle's release takes the record out
// of the table, which uninitialises and closes the library.
#include "services/methods/plugin_methods.h"

#include <map>
#include <memory>
#include <mutex>

#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "package/loader.h"
#include "package/paths.h"
#include "platform/guid.h"
#include "platform/module/module.h"
#include "platform/text.h"
#include "script/arguments.h"
#include "script/handles.h"

using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;
using vyr::script::VariantToExpandedPath;

namespace {

using Initialize = int (*)(HWND container, uint32_t plugin);
using GetIDsOfNames = HRESULT (*)(const GUID* iid, const char16_t** names, UINT count, LCID lcid, DISPID* dispid);
using Invoke = HRESULT (*)(DISPID dispid, const GUID* iid, LCID lcid, WORD flags, DISPPARAMS* params,
                           VARIANT* result, EXCEPINFO* error, UINT* argument);
using Uninitialize = void (*)(uint32_t plugin);

// Loads plug-in libraries for script, calls their functions and unloads them. Loading checks the
// path against the permitted folders, opens the library, lets it accept a fresh id, enters it in
// the table and gives script a handle carrying that id. Calls find the plug-in again through the
// handle, and destroying the handle takes it out of the table. The table, the id counter and the
// folder list share one lock, which is not held while plug-in functions run.
constexpr LCID kPluginLocale = 0x800;

// Shared between the table and running calls. The library stays open until the last reference
// goes, so an unload during a call closes it when that call ends.
struct Plugin {
  uint32_t id = 0;
  std::string path;
  HMODULE module = nullptr;
  GetIDsOfNames getIDsOfNames = nullptr;
  Invoke invoke = nullptr;
  Uninitialize uninitialize = nullptr;
  ~Plugin() {
    // Must come before FreeLibrary, since the function lives in the library.
    if (uninitialize) uninitialize(id);
    if (module) FreeLibrary(module);
  }
};

std::mutex gLock;
std::map<uint32_t, std::shared_ptr<Plugin>>& Plugins() {
  static std::map<uint32_t, std::shared_ptr<Plugin>> plugins;
  return plugins;
}
uint32_t gNextId = 0;
std::vector<std::string> gFolders;

// Hands out a shared reference, which keeps the plug-in alive after the lock is released even if
// another thread unloads it.
std::shared_ptr<Plugin> Find(uint32_t id) {
  std::lock_guard<std::mutex> guard(gLock);
  auto it = Plugins().find(id);
  return it == Plugins().end() ? nullptr : it->second;
}

void ReleasePlugin(VYRHANDLE* handle) {
  std::shared_ptr<Plugin> plugin;
  {
    std::lock_guard<std::mutex> guard(gLock);
    auto it = Plugins().find(static_cast<uint32_t>(handle->object));
    if (it == Plugins().end()) return;
    plugin = std::move(it->second);
    Plugins().erase(it);
  }
  // Uninitialised and closed here, outside the table's lock (a call may still hold it shortly).
}

void InstallReleaser() {
  static std::once_flag once;
  std::call_once(once, [] { VYRSetHandleReleaser(VYRHANDLE_PLUGIN, ReleasePlugin); });
}

std::vector<std::string> PluginFolders() {
  {
    std::lock_guard<std::mutex> guard(gLock);
    // Folders set explicitly replace the application's own; they are not added to them.
    if (!gFolders.empty()) return gFolders;
  }
  const vyr::package::LoaderState& loader = vyr::package::VYRLoaderState();
  std::vector<std::string> folders;
  for (const std::string& folder : {loader.exeFolder, loader.loaderFolder, loader.instanceRoot}) {
    if (!folder.empty()) folders.push_back(folder);
  }
  return folders;
}

std::shared_ptr<Plugin> PluginOfArgument(const VARIANT& value) {
  VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(value));
  if (!handle || handle->kind != VYRHANDLE_PLUGIN || handle->typeCode.load() != VYRHANDLE_PLUGIN) return nullptr;
  return Find(static_cast<uint32_t>(handle->object));
}

void AnswerStatus(VARIANT* result, int32_t status) {
  if (!result) return;
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  JSArrayToVariant(&list, result);
}

// Returns 0 with the result filled in, or 2 with the result untouched, leaving the caller to write
// the [2].
int32_t Load(CVYRDispatchEx* object, const VARIANT& pathArgument, VARIANT* result) {
  const std::string path = VariantToExpandedPath(pathArgument, true);
  if (path.empty() || !VYRPluginPathAllowed(path)) {
    VYRCCLogMessage("VYRLoadPlugin: [REFUSED] %s", path.c_str());
    return 2;
  }
  auto plugin = std::make_shared<Plugin>();
  plugin->path = platform::module::ResolvedFilePath(path);
  plugin->module = LoadLibraryA(plugin->path.c_str());
  if (!plugin->module) {
    VYRCCLogMessage("VYRLoadPlugin: [FAILED] %s - Error: %u", plugin->path.c_str(), GetLastError());
    return 2;
  }
  auto initialize = reinterpret_cast<Initialize>(GetProcAddress(plugin->module, "VYRPlugInInitialize"));
  plugin->getIDsOfNames = reinterpret_cast<GetIDsOfNames>(GetProcAddress(plugin->module, "VYRInterfaceGetIDsOfNames"));
  plugin->invoke = reinterpret_cast<Invoke>(GetProcAddress(plugin->module, "VYRInterfaceInvoke"));
  {
    std::lock_guard<std::mutex> guard(gLock);
    // The id is needed before initialising, which receives it. After 4294967295 the counter wraps
    // to 0, which is skipped, as are ids still in the table.
    do plugin->id = ++gNextId;
    while (plugin->id == 0 || Plugins().count(plugin->id));
  }
  if (!initialize || !initialize(object->owner, plugin->id)) {
    // Refused (or no contract at all): closed at once, never uninitialised.
    VYRCCLogMessage("VYRLoadPlugin: [NOT INITIALIZED] %s", plugin->path.c_str());
    return 2;
  }
  // Set after the plug-in has accepted, because the destructor calls this whenever it is set; the
  // earlier returns thus close the library without uninitialising it.
  plugin->uninitialize = reinterpret_cast<Uninitialize>(GetProcAddress(plugin->module, "VYRPlugInUninitialize"));
  {
    std::lock_guard<std::mutex> guard(gLock);
    Plugins()[plugin->id] = plugin;
  }
  // The releaser has to be in place before a handle exists, since it is what removes the record
  // when the handle goes.
  InstallReleaser();
  CVYRDispatchEx* handle = VYRCreateHandleObject(nullptr, object->owner, VYRHANDLE_PLUGIN, plugin->id, plugin->id);
  if (!handle) {
    std::lock_guard<std::mutex> guard(gLock);
    // The local reference outlives this erase, so the plug-in is uninitialised and closed on
    // return, after the lock is released.
    Plugins().erase(plugin->id);
    return 2;
  }
  if (result) {
    VYRJSArray list;
    JSArrayAddInt(&list, 0);
    JSArrayAddDispatch(&list, handle);
    JSArrayToVariant(&list, result);
  }
  handle->Release();
  return 0;
}

void CallFunction(DISPPARAMS* params, UINT count, VARIANT* result) {
  // This reference keeps the library open through the whole call.
  std::shared_ptr<Plugin> plugin = count >= 2 ? PluginOfArgument(ArgumentAt(params, 0)) : nullptr;
  if (!plugin || !plugin->getIDsOfNames || !plugin->invoke) return AnswerStatus(result, 2);
  const std::u16string name = platform::AnsiToWide(vyr::script::AnsiArgument(ArgumentAt(params, 1)));
  const char16_t* names[] = {name.c_str()};
  DISPID dispid = DISPID_UNKNOWN;
  if (FAILED(plugin->getIDsOfNames(&GUID_NULL, names, 1, kPluginLocale, &dispid))) return AnswerStatus(result, 2);
  // Last element first: the plug-in's id, then copies of the script's third and later arguments.
  std::vector<VARIANT> arguments(count - 1);
  for (VARIANT& v : arguments) VariantInit(&v);
  VARIANT& id = arguments[count - 2];
  id.vt = VT_UI4;
  id.ulVal = plugin->id;
  // DISPPARAMS holds its arguments in reverse. For a call with handle, name, 10 and 20, count is 4
  // and there are three slots: 20 goes to slot 0, 10 to slot 1 and the id to slot 2, so the
  // plug-in sees id, 10, 20.
  for (UINT i = 2; i < count; ++i) VariantCopyInd(&arguments[count - 1 - i], &ArgumentAt(params, i));
  DISPPARAMS call{arguments.data(), nullptr, count - 1, 0};
  VARIANT answer;
  // Starts empty, so a function that writes no answer gives script [0, empty].
  VariantInit(&answer);
  UINT failing = 0;
  // The plug-in's HRESULT is its own business: the result is what it put into the VARIANT.
  plugin->invoke(dispid, &GUID_NULL, kPluginLocale, DISPATCH_METHOD, &call, &answer, nullptr, &failing);
  // The copies belong to this function and must last until the plug-in has returned.
  for (VARIANT& v : arguments) VariantClear(&v);
  if (result) {
    VYRJSArray list;
    JSArrayAddInt(&list, 0);
    JSArrayAddVariant(&list, &answer);
    JSArrayToVariant(&list, result);
  }
  VariantClear(&answer);
}

}  // namespace

void VYRSetPluginFolders(std::vector<std::string> folders) {
  std::lock_guard<std::mutex> guard(gLock);
  gFolders = std::move(folders);
}

bool VYRPluginPathAllowed(const std::string& path) {
  // Links are resolved in both the file and the folder before comparing, so a link inside a
  // plug-in folder that points elsewhere is judged by its target and refused.
  const std::string file = platform::module::ResolvedFilePath(path);
  if (file.empty() || !vyr::package::HostFileExists(file)) return false;
  for (const std::string& folder : PluginFolders()) {
    const std::string root = platform::module::ResolvedFilePath(folder);
    if (!root.empty() && vyr::package::PathIsInside(root, file)) return true;
  }
  return false;
}

// Counts table entries: a plug-in still initialising is not yet in it, and one unloaded during a
// call has already left it.
size_t VYRLoadedPluginCount() {
  std::lock_guard<std::mutex> guard(gLock);
  return Plugins().size();
}

HRESULT VYRCCPluginMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  if (dispid < VYRCC_LOADPLUGIN || dispid > VYRCC_CALLFUNCTIONFROMPLUGIN || !(flags & DISPATCH_METHOD)) {
    return DISP_E_MEMBERNOTFOUND;
  }
  const UINT count = PositionalCount(params);
  // Emptied before the argument checks, so a DISP_E_BADPARAMCOUNT return leaves an empty result.
  if (result) VariantInit(result);
  switch (dispid) {
    case VYRCC_LOADPLUGIN:
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      if (Load(object, ArgumentAt(params, 0), result) != 0) AnswerStatus(result, 2);
      return S_OK;
    case VYRCC_UNLOADPLUGIN: {
      // The second argument must be present, but its value is not read; the same holds for
      // loading.
      if (count != 2) return DISP_E_BADPARAMCOUNT;
      VYRHandleRef handle = VYRHandleFromVariant(Unwrapped(ArgumentAt(params, 0)));
      const bool went = handle && handle->kind == VYRHANDLE_PLUGIN && VYRHandleDestroy(false, handle) == 1;
      return VariantSetLong(result, went ? 0 : 2);
    }
    default:
      // Too few arguments give [2] here, not DISP_E_BADPARAMCOUNT as in the other two methods.
      CallFunction(params, count, result);
      return S_OK;
  }
}
