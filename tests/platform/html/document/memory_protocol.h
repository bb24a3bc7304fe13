// A protocol handler for tests that serves pages from memory: the lookup gives a page's MIME
// type and bytes, or false for a page that does not exist. Beside it, what the rights tests
// read of a browser: the navigations it refused, and a script value of its page as text.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "platform/html/document/browser.h"
#include "platform/variant.h"

namespace platform::html {

class MemoryProtocol : public InternetProtocol {
 public:
  using Lookup = std::function<bool(const std::string& url, std::string* mime, std::string* bytes)>;
  explicit MemoryProtocol(Lookup lookup) : lookup_(std::move(lookup)) {}

  HRESULT Start(const std::string& url, InternetProtocolSink* sink, DWORD) override {
    std::string mime;
    if (!lookup_(url, &mime, &bytes_)) {
      sink->ReportResult(INET_E_RESOURCE_NOT_FOUND, 0, {});
      return INET_E_RESOURCE_NOT_FOUND;
    }
    sink->ReportProgress(BINDSTATUS_MIMETYPEAVAILABLE, mime);
    sink->ReportData(BSCF_DATAFULLYAVAILABLE, 0, 0);
    sink->ReportResult(S_OK, 0, {});
    return S_OK;
  }
  HRESULT Continue(const PROTOCOLDATA&) override { return S_OK; }
  HRESULT Terminate(DWORD) override { return S_OK; }
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override {
    ULONG n = static_cast<ULONG>(std::min<size_t>(count, bytes_.size() - pos_));
    std::memcpy(buffer, bytes_.data() + pos_, n);
    pos_ += n;
    *read = n;
    return n == 0 ? S_FALSE : S_OK;
  }

 private:
  Lookup lookup_;
  std::string bytes_;
  size_t pos_ = 0;
};

class Refusals : public WebBrowserEvents {
 public:
  void NavigationRefused(const std::string& url, const std::string&) override { refused.push_back(url); }
  std::vector<std::string> refused;
};

// The value of `code` run in the browser's page, as text.
inline std::string EvalText(WebBrowser& browser, const char16_t* code) {
  VARIANT r;
  VariantInit(&r);
  browser.document()->Engine()->ExecScript(code, u"", &r);
  std::string text = VariantText(r);
  VariantClear(&r);
  return text;
}

}  // namespace platform::html
