// The browser group (see browser_methods.h). Every browser call runs on the target container's
// own thread (BrowserContainer::CallOnThread), so a page may drive a container of another
// thread.
#include "services/browser_methods.h"

#include <atomic>
#include <functional>
#include <string>
#include <vector>

#include "core/macros.h"
#include "core/runtime/logging.h"
#include "core/runtime/variants.h"
#include "host/browser_utilities.h"
#include "host/container.h"
#include "platform/text.h"
#include "script/deliver.h"
#include "script/script_container.h"
#include "script/values.h"
#include "services/container_object.h"
#include "services/vyrcc_object.h"

namespace {

using vyr::host::BrowserContainer;
using vyr::services::ArgCount;
using vyr::services::ArgInteger;
using vyr::services::ArgText;
using vyr::services::ScriptArg;
using vyr::services::SetResultInt;

// The handler for members outside this group. It is atomic because it may be set on one thread
// while script calls arrive on another.
std::atomic<VYRMethodHandler> gOtherMembers{nullptr};

// The window of the container named by the argument at `index`: a "VYRIBC" object of a live
// container. Null when the value names none.
HWND ContainerArg(DISPPARAMS* params, UINT index) {
  const VARIANT* value = ScriptArg(params, index);
  if (!value) return nullptr;
  VYRContainerRef container = VYRIBCContainerFromVariant(*value);
  return container ? container->window : nullptr;
}

// Unlike the trim for expanded texts in the script values, this one removes line breaks as well.
std::string Trimmed(const std::string& text) {
  const char* blanks = " \t\r\n";
  const size_t first = text.find_first_not_of(blanks);
  if (first == std::string::npos) return std::string();
  return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

// Runs a change of a container's page on the container's thread: at once for another
// container; for the calling page's own container after its script returned (the change would
// pull the running script's document away under it). `check` tells, at once, whether the change
// can be made. 0 when it was made (or is on its way), else 2.
int32_t ChangePage(HWND own, HWND target, const std::function<bool(BrowserContainer&)>& check,
                   const std::function<HRESULT(BrowserContainer&)>& change) {
  if (!target) return VYRERROR_GENERALFAILURE;
  // Stays E_FAIL unless the lambda gets as far as the change, so a missing container, a detached
  // one and a refused check all end as a general failure.
  HRESULT hr = E_FAIL;
  BrowserContainer::CallOnThread(target, [&](BrowserContainer& c) {
    if (!c.Attached() || !check(c)) return;
    if (target != own) {
      hr = change(c);
      return;
    }
    // `change` is copied into the posted call because it runs after ChangePage has returned, when
    // the reference would dangle. For the same reason the callers' `change` lambdas capture by
    // value. The result of the late change is dropped: script gets 0 once the call is queued.
    // Attached() is asked again because the container may have lost its page by then.
    hr = BrowserContainer::PostToThread(target, [change](BrowserContainer& later) {
      if (later.Attached()) change(later);
    })
             ? S_OK
             : E_FAIL;
  });
  // Only S_OK counts as success; another success code such as S_FALSE is reported as a failure.
  return hr == S_OK ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE;
}

// "VYRWBNavigateToURL": the arguments by count, then the navigation.
int32_t NavigateToUrl(HWND own, DISPPARAMS* params) {
  const UINT count = ArgCount(params);
  // Trimming follows the macro expansion, so a URL that expands to blanks alone is refused below
  // as empty.
  const std::string url = Trimmed(ExpandMacros(ArgText(params, 0)));
  std::string headers, postData;
  HWND target = own;
  DWORD navFlags = 0;
  if (count >= 2) navFlags = static_cast<DWORD>(ArgInteger(params, count - 1));
  if (count >= 3) target = ContainerArg(params, count - 2);
  if (count >= 5) postData = ArgText(params, 2);
  if (count >= 6) headers = ArgText(params, 3);
  if (url.empty() || !target) return VYRERROR_GENERALFAILURE;
  // The target frame goes no further: a container shows one page.
  return VYRNavigateContainerWindow(own, target, url, navFlags, headers, postData);
}

// Back, forward and stop: subject to the renavigation check.
int32_t Move(HWND own, HWND target, DISPID dispid) {
  if (dispid == VYRCC_WBNAVIGATESTOP) {
    // Stopping leaves the page in place: at once.
    if (!target) return VYRERROR_GENERALFAILURE;
    HRESULT hr = E_FAIL;
    BrowserContainer::CallOnThread(target, [&](BrowserContainer& c) {
      if (c.Attached() && c.CheckRenavigation()) hr = c.Browser().Stop();
    });
    return hr == S_OK ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE;
  }
  const bool back = dispid == VYRCC_WBNAVIGATEBACK;
  return ChangePage(
      own, target,
      [back](BrowserContainer& c) {
        const platform::html::WebBrowser& b = c.Browser();
        const int position = b.TravelPosition();
        // Back needs an entry before the current one, forward one after it. In a log of three
        // entries at position 2, back is possible and forward is not, as 2 + 1 < 3 fails. The cast
        // keeps the comparison signed.
        const bool there = back ? position > 0 : position + 1 < static_cast<int>(b.TravelLog().size());
        // The renavigation check is asked only when there is an entry to go to.
        return there && c.CheckRenavigation();
      },
      [back](BrowserContainer& c) { return back ? c.Browser().GoBack() : c.Browser().GoForward(); });
}

// The check only asks for a page with a URL; unlike back, forward and navigation, a refresh does
// not go through CheckRenavigation.
int32_t Refresh(HWND own, HWND target, int level) {
  return ChangePage(
      own, target, [](BrowserContainer& c) { return !c.Browser().LocationURL().empty(); },
      [level](BrowserContainer& c) {
        // Copied before the refresh, so both log lines name the same location whatever the refresh
        // does to the page.
        const std::string location = c.Browser().LocationURL();
        VYRContainerRef record = VYRScriptContainerFromWindow(c.Window());
        // A window without a script container record is logged with id 0; the refresh goes ahead
        // all the same.
        const unsigned id = record ? record->id : 0;
        const unsigned window = static_cast<unsigned>(reinterpret_cast<uintptr_t>(c.Window()));
        VYRCCLogMessage("-REFRESH: [ENTER] - %s - IBC: %08X, hwnd: %08X", location.c_str(), id, window);
        const HRESULT hr = c.Browser().Refresh2(level);
        VYRCCLogMessage("-REFRESH: [LEAVE] - %s - IBC: %08X, hwnd: %08X", location.c_str(), id, window);
        return hr;
      });
}

// Removes one level of double quotes around a text.
std::string Unquoted(std::string text) {
  text = Trimmed(text);
  if (text.size() >= 2 && text.front() == '"' && text.back() == '"') return text.substr(1, text.size() - 2);
  return text;
}

// A travel-log text ("title", "url") as its title and URL: split at the first comma outside
// quotes.
void SplitEntry(const std::string& text, std::string* title, std::string* url) {
  bool quoted = false;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '"') quoted = !quoted;
    if (text[i] == ',' && !quoted) {
      *title = Unquoted(text.substr(0, i));
      *url = Unquoted(text.substr(i + 1));
      return;
    }
  }
  *title = Unquoted(text);
  url->clear();
}

// Script receives the status as an array of one element, the same shape as a full answer, so it
// can read element 0 in every case.
void AnswerStatus(VARIANT* result, int32_t status) {
  VYRJSArray list;
  JSArrayAddInt(&list, status);
  if (result) JSArrayToVariant(&list, result);
}

// Answers an array with the status first, then one [URL, title] pair for each entry. Failures also
// return S_OK: the status in the array tells script what happened, and no script error is raised.
HRESULT HistoryList(HWND target, DWORD selection, VARIANT* result) {
  if (!target || !BrowserContainer::Exists(target)) return AnswerStatus(result, VYRERROR_GENERALFAILURE), S_OK;
  std::vector<std::string> texts;
  // The first argument picks the operation: 0 fills `texts`, 1 adds, 2 removes and 3 counts, as
  // the calls in this group use it. A zero answer here becomes VYRWB_NOHISTORY, apart from the
  // general failure of a missing container.
  if (!vyr::host::VYRWBHistoryListOperation(0, 0, "", "", &texts, selection, target)) {
    return AnswerStatus(result, VYRWB_NOHISTORY), S_OK;
  }
  VYRJSArray list;
  JSArrayAddInt(&list, VYRERROR_NOERROR);
  for (const std::string& text : texts) {
    std::string title, url;
    SplitEntry(text, &title, &url);
    VYRJSArray entry;
    // The URL goes first here although the travel-log text has the title first.
    JSArrayAddString(&entry, url.c_str());
    JSArrayAddString(&entry, title.c_str());
    JSArrayAddArray(&list, &entry);
  }
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}

// The answer is [status, count]. An empty history is a success with count 0, whereas HistoryList
// reports a status of its own when the operation yields nothing.
HRESULT HistoryCount(HWND target, DWORD selection, VARIANT* result) {
  if (!target || !BrowserContainer::Exists(target)) return AnswerStatus(result, VYRERROR_GENERALFAILURE), S_OK;
  const int count = vyr::host::VYRWBHistoryListOperation(3, 0, "", "", nullptr, selection, target);
  VYRJSArray list;
  JSArrayAddInt(&list, VYRERROR_NOERROR);
  JSArrayAddInt(&list, count);
  if (result) JSArrayToVariant(&list, result);
  return S_OK;
}

// The range test relies on the ids from VYRCC_WBNAVIGATEBACK to VYRCC_WBGETCOUNTFROMHISTORYLIST
// belonging to this group. An id in that range without a case in VYRCCBrowserMethodsInvoke ends in
// its default branch and does not reach the other handler.
bool Owns(DISPID dispid) {
  return dispid == VYRCC_WBREFRESH || (dispid >= VYRCC_WBNAVIGATEBACK && dispid <= VYRCC_WBGETCOUNTFROMHISTORYLIST);
}

}  // namespace

// A 0 for the calling page's own container means the navigation is queued, not that it has begun.
// Pass as `own` the window whose script is running, since that comparison decides between at once
// and later.
int32_t VYRNavigateContainerWindow(HWND own, HWND target, const std::string& url, DWORD flags,
                                   const std::string& headers, const std::string& postData) {
  if (url.empty()) return VYRERROR_GENERALFAILURE;
  return ChangePage(
      own, target, [](BrowserContainer& c) { return c.CheckRenavigation(); },
      [url, flags, headers, postData](BrowserContainer& c) {
        return c.Browser().Navigate2(url, flags, headers, postData);
      });
}

// `text` wins when both are given, and `wideText` is used only when it is null. An empty script is
// a failure, as is a window without a container. The script runs on the container's thread, and
// `answer` keeps its failure value if the page is no longer attached.
int VYRContainerExecScript(HWND window, const char* text, const char16_t* wideText) {
  const std::u16string script = text ? platform::AnsiToWide(text) : std::u16string(wideText ? wideText : u"");
  VYRContainerRef container = window ? VYRScriptContainerFromWindow(window) : nullptr;
  if (!container || script.empty()) return VYRERROR_GENERALFAILURE;
  int answer = VYRERROR_GENERALFAILURE;
  BrowserContainer::CallOnThread(container->window, [&](BrowserContainer& c) {
    if (c.Attached()) answer = vyr::host::ExecScriptText(script, &c.Browser());
  });
  return answer;
}

void VYRCCBrowserSetOtherMembers(VYRMethodHandler handler) { gOtherMembers = handler; }

// Calls made while the object is being constructed or destroyed, and members outside this group,
// go to the other handler with all arguments unchanged. Without a handler, lifecycle calls succeed
// quietly and other members are reported as not found. For the group's own members, a wrong
// argument count is an HRESULT error, while a browser failure is a status in `result`.
HRESULT VYRCCBrowserMethodsInvoke(CVYRDispatchEx* object, DISPID dispid, LCID lcid, WORD flags, DISPPARAMS* params,
                                  VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  if (!object) return DISP_E_MEMBERNOTFOUND;
  const VYRMethodHandler other = gOtherMembers.load();
  if ((object->lifecycle & (DEXS_CONSTRUCTING | DEXS_DESTROYING)) || !Owns(dispid)) {
    if (other) return other(object, dispid, lcid, flags, params, result, error, caller);
    return object->lifecycle ? S_OK : DISP_E_MEMBERNOTFOUND;
  }
  BrowserContainer* own = vyr::services::VYRCCContainerOf(object);
  if (!own || !own->Attached() || !(flags & DISPATCH_METHOD)) return DISP_E_MEMBERNOTFOUND;
  // Set before the argument counts are checked, so `result` is a valid empty value on those error
  // returns too.
  if (result) VariantInit(result);
  const UINT count = ArgCount(params);
  const HWND ownWindow = own->Window();
  switch (dispid) {
    case VYRCC_WBREFRESH:
      if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
      // Here the container follows the level, at index 1; in the history methods and in back,
      // forward and stop it comes first.
      SetResultInt(result, Refresh(ownWindow, count == 2 ? ContainerArg(params, 1) : ownWindow, ArgInteger(params, 0)));
      return S_OK;
    case VYRCC_WBNAVIGATETOURL:
      if (count < 1 || count > 6) return DISP_E_BADPARAMCOUNT;
      SetResultInt(result, NavigateToUrl(ownWindow, params));
      return S_OK;
    case VYRCC_WBNAVIGATEBACK:
    case VYRCC_WBNAVIGATEFORWARD:
    case VYRCC_WBNAVIGATESTOP:
      if (count > 1) return DISP_E_BADPARAMCOUNT;
      SetResultInt(result, Move(ownWindow, count == 1 ? ContainerArg(params, 0) : ownWindow, dispid));
      return S_OK;
    case VYRCC_WBGETHISTORYLIST:
    case VYRCC_WBGETCOUNTFROMHISTORYLIST: {
      if (count < 1 || count > 2) return DISP_E_BADPARAMCOUNT;
      const HWND target = count == 2 ? ContainerArg(params, 0) : ownWindow;
      // The selection is the last argument, so it is at 0 without a container and at 1 with one.
      const DWORD selection = static_cast<DWORD>(ArgInteger(params, count - 1));
      return dispid == VYRCC_WBGETHISTORYLIST ? HistoryList(target, selection, result)
                                              : HistoryCount(target, selection, result);
    }
    case VYRCC_WBADDTOHISTORYLIST: {
      if (count < 4 || count > 5) return DISP_E_BADPARAMCOUNT;
      // With a container in front the remaining arguments move up by one, and `first` is the index
      // where they start.
      const UINT first = count == 5 ? 1 : 0;
      const HWND target = count == 5 ? ContainerArg(params, 0) : ownWindow;
      // The two texts are handed over in the reverse of their script order: the one at first + 2
      // goes before the one at first + 1. A null target skips the operation and gives a general
      // failure.
      const int done = target ? vyr::host::VYRWBHistoryListOperation(
                                    1, ArgInteger(params, first), ArgText(params, first + 2),
                                    ArgText(params, first + 1), nullptr,
                                    vyr::services::ArgBool(params, first + 3) ? 1 : 0, target)
                              : 0;
      SetResultInt(result, done ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE);
      return S_OK;
    }
    case VYRCC_WBREMOVEFROMHISTORYLIST: {
      if (count < 2 || count > 3) return DISP_E_BADPARAMCOUNT;
      // The same shift as for adding: three arguments mean that a container comes before the
      // integer.
      const UINT first = count == 3 ? 1 : 0;
      const HWND target = count == 3 ? ContainerArg(params, 0) : ownWindow;
      const int done =
          target ? vyr::host::VYRWBHistoryListOperation(2, ArgInteger(params, first), "", "", nullptr, 0, target) : 0;
      SetResultInt(result, done ? VYRERROR_NOERROR : VYRERROR_GENERALFAILURE);
      return S_OK;
    }
    default:
      return DISP_E_MEMBERNOTFOUND;
  }
}
