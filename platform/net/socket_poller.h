// A readiness poller over many sockets for servers that serve every connection from one thread:
// sockets are watched for reading and/or writing under a 64-bit key of the caller's choosing,
// and any thread may wake a waiting poller. Level-triggered: a socket stays reported while it
// is ready. Nothing here reads or writes a socket.
#pragma once

#include <cstdint>
#include <vector>

#include "platform/net/winsock.h"

namespace platform::net {

struct PollerEvent {
  uint64_t key = 0;
  bool readable = false;
  bool writable = false;
  bool failed = false;  // hang-up or error: a read tells which
};

class SocketPoller {
 public:
  SocketPoller();
  ~SocketPoller();
  SocketPoller(const SocketPoller&) = delete;
  SocketPoller& operator=(const SocketPoller&) = delete;

  bool Valid() const { return poll_ >= 0 && wake_ >= 0; }
  // Starts, changes or ends the watch of a socket. False on failure (WSAGetLastError).
  bool Watch(SOCKET s, uint64_t key, bool read, bool write);
  bool Change(SOCKET s, uint64_t key, bool read, bool write);
  void Forget(SOCKET s);
  // Waits up to timeoutMs (-1: no limit) for ready sockets or a wake; the events replace the
  // vector's contents (empty after a wake or the time-out). False when the wait failed.
  bool Wait(int timeoutMs, std::vector<PollerEvent>* events);
  // Ends the current or next Wait early; any thread.
  void Wake();

 private:
  int poll_ = -1;
  int wake_ = -1;
};

}  // namespace platform::net
