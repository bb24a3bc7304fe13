// How bytes that arrive on a script's TCP connection become the texts script receives: each
// piece is what one read brought (at most kTCPReadSize bytes), cut at its first zero byte since
// script receives text. Pieces wait here, at most kTCPMaxQueuedPieces of them, until script takes
// them; a full queue tells the reader to stop reading that connection until script catches up,
// so a fast peer never fills the memory.
#pragma once

#include <cstddef>
#include <deque>
#include <string>

// Bytes asked for per read.
constexpr size_t kTCPReadSize = 65535;
constexpr size_t kTCPMaxQueuedPieces = 4;

class TCPReceiveFraming {
 public:
  // One read's bytes (more than kTCPReadSize are taken as several reads). Always taken; false
  // when the queue is full now, and the reader should stop reading until pieces are taken.
  bool Add(const char* data, size_t size);
  bool Full() const { return pieces_.size() >= kTCPMaxQueuedPieces; }
  bool Empty() const { return pieces_.empty(); }
  size_t Count() const { return pieces_.size(); }
  // The oldest piece, removed; empty text when there is none.
  std::string Take();

 private:
  std::deque<std::string> pieces_;
};
