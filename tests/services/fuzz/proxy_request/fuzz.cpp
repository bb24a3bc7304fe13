// Fuzz target: the local proxy's readers of a client's request head. Any head gives an origin
// with a host and a port in range, or a refusal; the head sent on to the origin always ends in
// "Connection: close" and carries none of the proxy's own headers; the page server's request
// kind and the header lookup take any text.
#include <cstddef>
#include <cstdint>
#include <string>

#include "platform/text.h"
#include "services/net/http_server_object.h"
#include "services/net/local_http_proxy.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string head(reinterpret_cast<const char*>(data), size);
  (void)HTTPRequestKind(head);
  ProxyRequestInfo info;
  if (VYRHTTPProxyGetRequestInfo(head, &info)) {
    if (info.host.empty() || info.host.size() > kProxyMaxHost || info.method.size() > kProxyMaxMethod) __builtin_trap();
    if (info.port < 1 || info.port > 65535) __builtin_trap();
  }
  const std::string adjusted = VYRHTTPProxyAdjustRequestMessage(head);
  if (!adjusted.empty()) {
    if (adjusted.size() < 21 || adjusted.compare(adjusted.size() - 21, 21, "Connection: close\r\n\r\n") != 0) {
      __builtin_trap();
    }
    // Header lines only: the request line never counts.
    size_t at = adjusted.find("\r\n");
    while (at != std::string::npos && at + 2 < adjusted.size()) {
      const size_t end = adjusted.find("\r\n", at + 2);
      if (end == std::string::npos) break;
      if (platform::StartsWithNoCase(adjusted.substr(at + 2, end - at - 2), "Proxy-")) __builtin_trap();
      at = end;
    }
  }
  std::string value;
  if (HTTPGetHeaderValue(head, "Host", &value) && value.find("\r\n") != std::string::npos) __builtin_trap();
  return 0;
}
