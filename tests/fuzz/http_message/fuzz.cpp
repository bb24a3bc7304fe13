// The HTTP message reader over a real loopback stream: each input is written by the peer, which
// then closes its side, so a message that never completes ends the read instead of blocking.
// A message read back always begins what was sent: the head up to its blank line, then exactly
// the body its length names (or, sent in chunks, no more data than the bytes it took), with
// everything after it left in the socket; a refused message hands back nothing. Each input is
// read twice: whole (head and body) and head only, as the socket GET reads responses.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "services/sockets/socket_routines.h"

namespace {

namespace net = platform::net;

// Inputs longer than this could fill both socket buffers before the reader runs.
constexpr size_t kMaxInput = 48 * 1024;

net::SOCKET Listener(net::SOCKADDR_IN* address) {
  static net::SOCKADDR_IN bound{};
  static net::SOCKET listener = [] {
    net::SOCKET s = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    bound.sin_family = net::kAfInet;
    bound.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    net::bind(s, reinterpret_cast<net::SOCKADDR*>(&bound), sizeof bound);
    int length = sizeof bound;
    net::getsockname(s, reinterpret_cast<net::SOCKADDR*>(&bound), &length);
    net::listen(s, 4);
    return s;
  }();
  *address = bound;
  return listener;
}

// One message through the reader, as the server reads it (head and body) or as the socket GET
// reads a response (head only, under its smaller head limit).
void ReadOnce(const std::string& input, bool wantBody) {
  net::SOCKADDR_IN address{};
  net::SOCKET listener = Listener(&address);
  net::SOCKET client = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  if (net::connect(client, reinterpret_cast<net::SOCKADDR*>(&address), sizeof address) != 0) {
    net::closesocket(client);
    return;
  }
  net::SOCKET server = net::accept(listener, nullptr, nullptr);
  size_t sent = 0;
  while (sent < input.size()) {
    const int n = net::send(client, input.data() + sent, static_cast<int>(input.size() - sent), 0);
    if (n <= 0) break;
    sent += static_cast<size_t>(n);
  }
  net::closesocket(client);
  std::string head, body;
  constexpr size_t kHeadOnlyLimit = 8192;
  const int result = wantBody ? ReceiveHTTPMessage(server, &head, &body)
                              : ReceiveHTTPMessage(server, &head, nullptr, kHeadOnlyLimit);
  if (result == 1) {
    if (head.size() < 4 || head.compare(head.size() - 4, 4, "\r\n\r\n") != 0) std::abort();
    if (input.compare(0, head.size(), head) != 0) std::abort();
    const bool chunked = HTTPMessageFraming(head).kind == HTTPFraming::kChunked;
    if (!chunked && input.compare(head.size(), body.size(), body) != 0) std::abort();
    if (head.size() > (wantBody ? kMaxHTTPHead : kHeadOnlyLimit) || body.size() > kMaxHTTPBody) std::abort();
    if (!wantBody && !body.empty()) std::abort();
    // Nothing past the message was taken: the socket still holds the rest of the input.
    std::string rest;
    char buffer[4096];
    int n;
    while ((n = net::recv(server, buffer, sizeof buffer, 0)) > 0) rest.append(buffer, static_cast<size_t>(n));
    if (rest.size() > input.size() || input.compare(input.size() - rest.size(), rest.size(), rest) != 0) std::abort();
    const size_t taken = input.size() - rest.size();
    if (taken < head.size()) std::abort();
    if (!wantBody || !chunked) {
      if (taken != head.size() + body.size()) std::abort();
    } else if (body.size() + 5 > taken - head.size()) {
      std::abort();
    }
  } else if (!head.empty() || !body.empty()) {
    std::abort();
  }
  net::closesocket(server);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > kMaxInput) return 0;
  const std::string input(reinterpret_cast<const char*>(data), size);
  ReadOnce(input, true);
  ReadOnce(input, false);
  return 0;
}
