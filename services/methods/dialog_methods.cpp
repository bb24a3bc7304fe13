// The "VYRCC" dialog methods (see dialog_methods.h). A dialog's thread owns its request; the
// choice reaches script only through the delivery to the owner's container, which runs the
// callback on that container's thread.
#include "services/methods/dialog_methods.h"

#include <memory>
#include <mutex>
#include <thread>

#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "script/arguments.h"
#include "script/deliver.h"

using vyr::script::AnsiArgument;
using vyr::script::ArgumentAt;
using vyr::script::PositionalCount;
using vyr::script::Unwrapped;

namespace {

// A file or folder call packs its arguments into a request, starts a detached thread and returns
// at once, so the script's own thread does not wait for the user. The thread fetches the installed
// chooser, runs it and either delivers the chosen paths to the callback or logs a cancellation. A
// callback given as a function object is held in the Global Interface Table under a cookie, and
// each way out has to see that entry released: the delivery, the cancellation, or the caller when
// no thread could start. The chooser is the one shared variable and is used under a lock.
constexpr uint32_t kOpenFlags = OFN_ENABLESIZING | OFN_EXPLORER | OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR;
// Saving differs from opening in that the user is asked before an existing file is replaced.
constexpr uint32_t kSaveFlags = kOpenFlags | OFN_OVERWRITEPROMPT;
constexpr uint32_t kFolderFlags = BIF_RETURNONLYFSDIRS | BIF_EDITBOX | BIF_NEWDIALOGSTYLE;

// Guards gChooser, which dialog threads read while another thread may be installing a new one.
std::mutex gChooserLock;
DialogChooser gChooser;

// The installed chooser (the container installs its window chooser); without one every dialog
// counts as cancelled.
DialogChooser Chooser() {
  // Returns a copy, so the lock is not held while a dialog is open, and a chooser installed
  // meanwhile affects later dialogs only.
  std::lock_guard<std::mutex> guard(gChooserLock);
  return gChooser;
}

// The callback as a call name: a function name as it is, a function object by its cookie in
// the Global Interface Table (the delivery revokes it after the call).
std::string CallbackName(const VARIANT& argument, DWORD* cookie) {
  *cookie = 0;
  const VARIANT& value = Unwrapped(argument);
  // A function object is not carried to the dialog thread directly. It is registered in the table,
  // and its cookie, written as decimal text, takes the place of a function name.
  if (value.vt == VT_DISPATCH) {
    IDispatch* function = VariantGetDispatch(value);
    if (!function) return std::string();
    *cookie = GITRegisterObject(function);
    // Drops the reference taken above; from here on the table entry keeps the function alive until
    // its cookie is revoked.
    function->Release();
    return std::to_string(*cookie);
  }
  return AnsiArgument(value);
}

// Runs `work` on a thread of its own; false when no thread could be started.
bool StartDialogThread(std::function<void()> work) {
  // Creating a std::thread throws when the system has no thread to give, and the catch turns that
  // into false. The thread is detached and nobody joins it, so the work must own everything it
  // uses.
  try {
    std::thread(std::move(work)).detach();
    return true;
  } catch (...) {
    return false;
  }
}

void Deliver(HWND owner, const std::string& callback, const std::string& text) {
  // A container closed meanwhile simply receives nothing (the delivery finds no container).
  VARIANT argument;
  VariantFromString(&argument, text.c_str());
  VYRDeliverAPC(owner, callback.c_str(), nullptr, nullptr, &argument, nullptr, VYRDF_NO_CALLER);
}

// The callback is not called after a cancellation, so no delivery will revoke the cookie and it
// has to happen here. A cookie of 0 means the callback was given by name and nothing is
// registered.
void Cancelled(const std::string& what, DWORD cookie) {
  if (cookie) GITRevokeInterface(cookie);
  VYRCCLogMessage("%s: [CANCELLED]", what.c_str());
}

}  // namespace

void VYRSetDialogChooser(DialogChooser chooser) {
  std::lock_guard<std::mutex> guard(gChooserLock);
  gChooser = std::move(chooser);
}

// True only when both choosers are set; one of them alone does not count as installed.
bool VYRDialogChooserInstalled() {
  std::lock_guard<std::mutex> guard(gChooserLock);
  return gChooser.chooseFiles && gChooser.chooseFolder;
}

// Turns script filter text into name and pattern pairs. "Images:*.png,*.jpg;All:*.*" becomes
// "Images:*.png;*.jpg,All:*.*," and then the pairs Images with "*.png;*.jpg" and All with "*.*".
// The ";" added at the end closes the last field; empty text gives no pairs.
std::vector<std::pair<std::string, std::string>> ConvertDialogFilter(const std::string& text) {
  // "," and ";" trade places (a "+" also becomes ";"), then ":" and "," end the fields.
  std::string swapped = text + ";";
  // The placeholder keeps the two directions apart: changing "," straight to ";" would make the
  // new ones look like the old ones in the next loop.
  for (char& c : swapped) {
    if (c == ',' || c == '+') c = '\x01';
  }
  for (char& c : swapped) {
    if (c == ';') c = ',';
  }
  for (char& c : swapped) {
    if (c == '\x01') c = ';';
  }
  std::vector<std::string> fields;
  std::string field;
  for (char c : swapped) {
    if (c == ':' || c == ',') {
      fields.push_back(field);
      field.clear();
    } else {
      field += c;
    }
  }
  std::vector<std::pair<std::string, std::string>> pairs;
  // Fields are taken in twos, and a last name without a pattern is left out.
  for (size_t i = 0; i + 1 < fields.size(); i += 2) {
    // The list ends at the first empty field, as a NUL-separated list does.
    if (fields[i].empty() || fields[i + 1].empty()) break;
    pairs.emplace_back(fields[i], fields[i + 1]);
  }
  return pairs;
}

// Each path is quoted, so a comma inside a file name does not look like a separator: two paths
// give "a.txt","b.txt" as one string.
std::string ReportFileDialogResult(const std::vector<std::string>& paths) {
  std::string text;
  for (const std::string& path : paths) {
    if (!text.empty()) text += ",";
    text += "\"" + path + "\"";
  }
  return text;
}

HRESULT VYRCCDialogMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID, WORD flags, DISPPARAMS* params,
                                 VARIANT* result, EXCEPINFO*, IServiceProvider*) {
  if (!object || object->lifecycle) return S_OK;
  // Numbers outside the range stop here, which is what lets the default branch below serve as the
  // folder dialog.
  if (dispid < VYRCC_SHOWCOLORPICKER || dispid > VYRCC_SELECTOPENFOLDERNAME || !(flags & DISPATCH_METHOD)) {
    return DISP_E_MEMBERNOTFOUND;
  }
  const UINT count = PositionalCount(params);
  switch (dispid) {
    case VYRCC_SHOWCOLORPICKER:
      if (count != 1) return DISP_E_BADPARAMCOUNT;
      return VariantSetULong(result, static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 0)))));
    case VYRCC_SELECTOPENFILENAME:
    case VYRCC_SELECTSAVEFILENAME: {
      if (count != 6) return DISP_E_BADPARAMCOUNT;
      FileDialogRequest request;
      request.owner = object->owner;
      request.save = dispid == VYRCC_SELECTSAVEFILENAME;
      request.title = AnsiArgument(ArgumentAt(params, 1));
      request.filters = ConvertDialogFilter(AnsiArgument(ArgumentAt(params, 2)));
      request.filterIndex = VariantToInteger(Unwrapped(ArgumentAt(params, 3)));
      request.initialFile = AnsiArgument(ArgumentAt(params, 4));
      const uint32_t scriptFlags = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 5))));
      // The script's flag bits are applied to open dialogs only; a save dialog keeps its fixed
      // set.
      request.flags = request.save ? kSaveFlags : kOpenFlags;
      if (!request.save) {
        if (scriptFlags & 1) request.flags |= OFN_ALLOWMULTISELECT;
        if (scriptFlags & 2) request.flags |= OFN_NODEREFERENCELINKS;
        if (scriptFlags & 4) request.flags |= OFN_HIDEREADONLY;
      }
      DWORD cookie = 0;
      const std::string callback = CallbackName(ArgumentAt(params, 0), &cookie);
      // Request, callback and cookie are captured by value because this function returns while the
      // dialog may still be open.
      const bool started = StartDialogThread([request, callback, cookie] {
        const DialogChooser chooser = Chooser();
        std::vector<std::string> paths;
        // A missing chooser, a refusal and an empty list are all treated as a cancellation.
        if (!chooser.chooseFiles || !chooser.chooseFiles(request, &paths) || paths.empty()) {
          return Cancelled(request.save ? "SaveFileDialogThread" : "OpenFileDialogThread", cookie);
        }
        // Without multiple selection just the first path is reported, even if the chooser returned
        // more. The list cannot be empty at this point.
        if (!(request.flags & OFN_ALLOWMULTISELECT)) paths.resize(1);
        Deliver(request.owner, callback, ReportFileDialogResult(paths));
      });
      // If the thread did not start, neither Deliver nor Cancelled will run, so the cookie is
      // released here.
      if (!started && cookie) GITRevokeInterface(cookie);
      // 0 says that the dialog thread was started, not that anything was chosen; the choice comes
      // later through the callback.
      return VariantSetLong(result, started ? 0 : 1);
    }
    default: {  // VYRSelectOpenFolderName
      if (count != 4) return DISP_E_BADPARAMCOUNT;
      FolderDialogRequest request;
      request.owner = object->owner;
      request.caption = AnsiArgument(ArgumentAt(params, 1));
      request.instruction = AnsiArgument(ArgumentAt(params, 2));
      const uint32_t scriptFlags = static_cast<uint32_t>(VariantToInteger(Unwrapped(ArgumentAt(params, 3))));
      request.flags = kFolderFlags;
      if (scriptFlags & 1) request.flags |= BIF_BROWSEINCLUDEFILES;
      if (scriptFlags & 2) request.flags |= BIF_BROWSEINCLUDEURLS;
      if (scriptFlags & 4) request.flags |= BIF_RETURNFSANCESTORS;
      DWORD cookie = 0;
      const std::string callback = CallbackName(ArgumentAt(params, 0), &cookie);
      const bool started = StartDialogThread([request, callback, cookie] {
        const DialogChooser chooser = Chooser();
        std::string folder;
        if (!chooser.chooseFolder || !chooser.chooseFolder(request, &folder) || folder.empty()) {
          return Cancelled("BrowseForFolderThread", cookie);
        }
        // The folder is delivered as it is, without the quotes that file paths get.
        Deliver(request.owner, callback, folder);
      });
      if (!started && cookie) GITRevokeInterface(cookie);
      return VariantSetLong(result, started ? 0 : 1);
    }
  }
}
