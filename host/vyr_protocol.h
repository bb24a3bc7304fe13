// The "vyr:" protocol: one handler object per request that serves what page preparation makes
// of the address, reports progress, MIME type and data to the binding's sink, and turns every
// failure into the Switch/Continue round trip that tells the container's script.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "platform/html/document/protocol.h"

namespace vyr::host {

constexpr HRESULT VYRIMPORT_NOT_FOUND = static_cast<HRESULT>(0x80000010);
constexpr HRESULT VYRIMPORT_NOT_PREPARED = static_cast<HRESULT>(0x80000013);

class VyrProtocol final : public platform::html::InternetProtocol {
 public:
  HRESULT Start(const std::string& url, platform::html::InternetProtocolSink* sink, DWORD flags) override;
  HRESULT Continue(const platform::html::PROTOCOLDATA& data) override;
  HRESULT Terminate(DWORD) override;
  HRESULT Read(void* buffer, ULONG count, ULONG* read) override;
  HRESULT ParseUrl(const std::string& url, DWORD action, std::string* out) override;

 private:
  platform::html::InternetProtocolSink* sink_ = nullptr;
  std::string url_;
  std::string content_;
  size_t position_ = 0;
};

// The security address of a "vyr:" address: "file:///" + a local path, "http://" + a web
// address; INET_E_DEFAULT_ACTION for anything else (a package path has no outside meaning).
HRESULT VyrParseSecurityUrl(const std::string& url, std::string* out);
// A relative address combined with a "vyr:" base ("#x" appended to the base as it is).
HRESULT VyrCombineUrl(const std::string& base, const std::string& relative, std::string* out);

// Who hears about a failed load: the window of the binding, the address and the code
// (0x80000010 missing, 0x80000013 present but not prepared).
using ImportErrorHandler = std::function<void(HWND window, const std::string& url, HRESULT code)>;
void VyrSetImportErrorHandler(ImportErrorHandler handler);

// Registers and unregisters the handler for the scheme "vyr".
void VyrRegisterProtocol();
void VyrUnregisterProtocol();

}  // namespace vyr::host
