// The browser object: the navigation sequence and its events, the travel log and ExecWB. A
// navigation asked for while a page's script runs is deferred until that script has returned,
// so a document is never destroyed under its own running script.
#include "platform/html/document/browser.h"

namespace platform::html {

namespace {
constexpr DWORD kNavNoHistory = 0x2;  // navNoHistory
}

WebBrowser::WebBrowser() = default;

WebBrowser::~WebBrowser() { ReleaseDocument(); }

void WebBrowser::ReleaseDocument() {
  if (!document_) return;
  if (sink_) sink_->DocumentReleasing(document_.get());
  document_->SetSite(nullptr);
  document_.reset();
}

HRESULT WebBrowser::Navigate2(const std::string& url, DWORD flags, const std::string& headers) {
  headers_ = headers;
  HRESULT hr = Load(url, flags, (flags & kNavNoHistory) == 0);
  headers_.clear();
  return hr;
}

HRESULT WebBrowser::Refresh() {
  if (location_.empty()) return S_OK;
  return Load(location_, 0, false);
}

HRESULT WebBrowser::Stop() {
  stopped_ = true;
  busy_ = false;
  if (sink_) sink_->StatusTextChange("");
  return S_OK;
}

HRESULT WebBrowser::GoBack() {
  if (travelPosition_ <= 0) return E_FAIL;
  HRESULT hr = Load(travelLog_[travelPosition_ - 1], 0, false);
  if (SUCCEEDED(hr) && location_ == travelLog_[travelPosition_ - 1]) --travelPosition_;
  if (sink_) {
    sink_->CommandStateChange(CSC_NAVIGATEBACK, travelPosition_ > 0);
    sink_->CommandStateChange(CSC_NAVIGATEFORWARD, travelPosition_ + 1 < static_cast<int>(travelLog_.size()));
  }
  return hr;
}

HRESULT WebBrowser::GoForward() {
  if (travelPosition_ + 1 >= static_cast<int>(travelLog_.size())) return E_FAIL;
  HRESULT hr = Load(travelLog_[travelPosition_ + 1], 0, false);
  if (SUCCEEDED(hr) && location_ == travelLog_[travelPosition_ + 1]) ++travelPosition_;
  if (sink_) {
    sink_->CommandStateChange(CSC_NAVIGATEBACK, travelPosition_ > 0);
    sink_->CommandStateChange(CSC_NAVIGATEFORWARD, travelPosition_ + 1 < static_cast<int>(travelLog_.size()));
  }
  return hr;
}

HRESULT WebBrowser::ExecWB(DWORD command, DWORD) {
  switch (command) {
    case OLECMDID_REFRESH: return Refresh();
    case OLECMDID_STOP: return Stop();
    case OLECMDID_OPTICAL_ZOOM: return S_OK;  // no layout: zoom has nothing to scale
    default: return E_NOTIMPL;
  }
}

bool WebBrowser::Quit() {
  bool cancel = false;
  if (sink_) sink_->WindowClosing(false, &cancel);
  if (cancel) return false;
  ReleaseDocument();
  return true;
}

HRESULT WebBrowser::Load(const std::string& url, DWORD flags, bool record) {
  bool cancel = false;
  if (sink_) sink_->BeforeNavigate2(url, flags, &cancel);
  headers_.clear();  // they belong to this request only
  if (cancel) return S_OK;
  if (depth_ > 0) {
    // Inside the current page's script: finish that first.
    pendingUrl_ = url;
    pendingRecord_ = record;
    return S_OK;
  }
  stopped_ = false;
  busy_ = true;
  if (sink_) {
    sink_->ProgressChange(0, 100);
    sink_->StatusTextChange(url);
  }
  LoadResult loaded = LoadUrl(url, window_);
  if (loaded.result == S_OK) loaded.bytes = DecodeContentBytes(loaded.bytes);
  if (loaded.result != S_OK) {
    busy_ = false;
    bool cancelError = false;
    if (sink_) {
      sink_->NavigateError(url, loaded.result, &cancelError);
      sink_->ProgressChange(-1, 100);
    }
    return loaded.result;
  }
  ReleaseDocument();
  bool isPage = IsHtmlMimeType(loaded.mimeType) ||
                (loaded.mimeType.empty() && IsHtmlMimeType(MimeTypeFromExtension(url)));
  document_ = Document::Parse(isPage ? loaded.bytes : "<html><body><pre></pre></body></html>", url);
  if (!isPage) {
    // Anything that is not a page is shown as text, never parsed as markup or run.
    std::vector<DomNode*> pre = document_->GetElementsByTagName("pre");
    if (!pre.empty()) document_->SetInnerText(pre.front(), loaded.bytes);
  }
  document_->SetSite(this);
  document_->SetFetcher([this](const std::string& src, std::string* bytes) {
    LoadResult r = LoadUrl(src, window_);
    if (r.result != S_OK) return false;
    *bytes = DecodeContentBytes(r.bytes);
    return true;
  });
  document_->SetScriptErrorHandler([this](const ScriptErrorInfo& error) {
    if (sink_) sink_->ScriptError(error);
  });
  location_ = url;
  if (record) {
    if (travelPosition_ + 1 < static_cast<int>(travelLog_.size())) travelLog_.resize(travelPosition_ + 1);
    travelLog_.push_back(url);
    travelTitles_.resize(travelLog_.size() - 1);
    travelTitles_.push_back(document_->Title());
    travelPosition_ = static_cast<int>(travelLog_.size()) - 1;
  }
  if (sink_) sink_->NavigateComplete2(url);
  std::string title = document_->Title();
  if (sink_ && !title.empty()) sink_->TitleChange(title);
  Document* doc = document_.get();
  ++depth_;
  if (sink_) sink_->DocumentCreated(doc);
  doc->RunScripts();
  // The page's load event comes after its scripts and before the host hears that the
  // document is complete, as in a browser.
  if (isPage) doc->FireLoad();
  --depth_;
  busy_ = false;
  if (sink_ && !stopped_) {
    sink_->ProgressChange(100, 100);
    sink_->DocumentComplete(url);
  }
  if (!pendingUrl_.empty()) {
    std::string next = std::move(pendingUrl_);
    pendingUrl_.clear();
    return Load(next, 0, pendingRecord_);
  }
  return S_OK;
}

std::vector<TravelEntry> WebBrowser::TravelEntries(DWORD flags) const {
  std::vector<TravelEntry> out;
  for (int i = 0; i < static_cast<int>(travelLog_.size()); ++i) {
    bool take = (i < travelPosition_ && (flags & TLEF_RELATIVE_BACK)) ||
                (i == travelPosition_ && (flags & TLEF_RELATIVE_INCLUDE_CURRENT)) ||
                (i > travelPosition_ && (flags & TLEF_RELATIVE_FORE));
    if (take) out.push_back({travelLog_[i], i < static_cast<int>(travelTitles_.size()) ? travelTitles_[i] : std::string()});
  }
  return out;
}

bool WebBrowser::InsertTravelEntry(int offset, const std::string& url, const std::string& title, bool behind) {
  long at = static_cast<long>(travelPosition_) + offset;
  if (travelPosition_ < 0 || at < 0 || at >= static_cast<long>(travelLog_.size())) return false;
  travelTitles_.resize(travelLog_.size());
  size_t index = static_cast<size_t>(at) + (behind ? 1 : 0);
  travelLog_.insert(travelLog_.begin() + static_cast<std::ptrdiff_t>(index), url);
  travelTitles_.insert(travelTitles_.begin() + static_cast<std::ptrdiff_t>(index), title);
  if (static_cast<int>(index) <= travelPosition_) ++travelPosition_;  // the current page stays current
  return true;
}

bool WebBrowser::RemoveTravelEntry(int offset) {
  long at = static_cast<long>(travelPosition_) + offset;
  // The current entry is the page on show: it cannot be removed.
  if (travelPosition_ < 0 || offset == 0 || at < 0 || at >= static_cast<long>(travelLog_.size())) return false;
  travelTitles_.resize(travelLog_.size());
  travelLog_.erase(travelLog_.begin() + at);
  travelTitles_.erase(travelTitles_.begin() + at);
  if (at < travelPosition_) --travelPosition_;
  return true;
}

void WebBrowser::RequestNewWindow(const std::string& url) {
  bool cancel = false;
  if (sink_) sink_->NewWindow3(&cancel, NWMF_USERINITED | NWMF_FIRST, location_, url);
}

void WebBrowser::RequestNavigate(const std::string& url) { Navigate2(url); }

void WebBrowser::TitleChanged(const std::string& title) {
  if (travelPosition_ >= 0 && travelPosition_ < static_cast<int>(travelLog_.size()) && location_ == travelLog_[travelPosition_]) {
    travelTitles_.resize(travelLog_.size());
    travelTitles_[travelPosition_] = title;
  }
  if (sink_) sink_->TitleChange(title);
}

}  // namespace platform::html
