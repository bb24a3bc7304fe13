// See tcp_receive_framing.h.
#include "services/sockets/tcp_receive_framing.h"

#include <algorithm>
#include <cstring>

bool TCPReceiveFraming::Add(const char* data, size_t size) {
  for (size_t at = 0; at < size; at += kTCPReadSize) {
    const size_t length = std::min(kTCPReadSize, size - at);
    const void* zero = std::memchr(data + at, '\0', length);
    // A read of 70000 bytes becomes slices of 65535 and 4465, each cut at its own first zero byte.
    // A slice that starts with zero still queues an empty piece, which counts toward the limit.
    const size_t text = zero ? static_cast<size_t>(static_cast<const char*>(zero) - (data + at)) : length;
    pieces_.emplace_back(data + at, text);
  }
  return !Full();
}

std::string TCPReceiveFraming::Take() {
  if (pieces_.empty()) return std::string();
  std::string piece = std::move(pieces_.front());
  pieces_.pop_front();
  return piece;
}
