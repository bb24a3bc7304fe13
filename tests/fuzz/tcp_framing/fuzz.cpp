// Fuzz target: how bytes read from a script's TCP connection become the texts script receives.
// The input is a run of reads, each a length byte and that many bytes (the length scaled up now
// and then to pass the read size), with takes in between. Every piece is one read's bytes cut at
// its first zero byte, none is longer than a read, pieces come out in the order they came in,
// and the queue tells the reader to stop once it holds its limit.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <deque>
#include <string>

#include "services/sockets/tcp_receive_framing.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  TCPReceiveFraming framing;
  std::deque<std::string> expected;
  std::string big;
  size_t at = 0;
  while (at < size) {
    const uint8_t control = data[at++];
    if (control & 0x80) {
      // A take, as script does when it catches up.
      const bool empty = framing.Empty();
      const std::string piece = framing.Take();
      if (empty != expected.empty()) __builtin_trap();
      if (!empty) {
        if (piece != expected.front()) __builtin_trap();
        expected.pop_front();
      }
      continue;
    }
    size_t length = control & 0x3F;
    if (length > size - at) length = size - at;
    const char* read = reinterpret_cast<const char*>(data + at);
    at += length;
    std::string bytes(read, length);
    if (control & 0x40) {
      // A read larger than one read's size: the bytes repeated.
      big.clear();
      while (big.size() <= kTCPReadSize && !bytes.empty()) big += bytes;
      bytes = big;
    }
    // A read brings at least one byte: none means the peer closed.
    if (bytes.empty()) continue;
    const bool room = framing.Add(bytes.data(), bytes.size());
    for (size_t from = 0; from < bytes.size(); from += kTCPReadSize) {
      std::string piece = bytes.substr(from, kTCPReadSize);
      if (const size_t zero = piece.find('\0'); zero != std::string::npos) piece.resize(zero);
      expected.push_back(piece);
    }
    if (room == framing.Full()) __builtin_trap();
    if (framing.Count() != expected.size()) __builtin_trap();
  }
  while (!framing.Empty()) {
    const std::string piece = framing.Take();
    if (piece.size() > kTCPReadSize || piece.find('\0') != std::string::npos) __builtin_trap();
    if (expected.empty() || piece != expected.front()) __builtin_trap();
    expected.pop_front();
  }
  if (!expected.empty()) __builtin_trap();
  return 0;
}
