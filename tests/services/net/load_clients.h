// Plain loopback clients for the servers' load tests: many connections that send part of a
// request and wait, a look at whether the server closed one, and the process's thread count.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace vyr::services::net_test {

// A connected socket to 127.0.0.1:port that sent `text`; -1 when the connection failed.
inline int ConnectAndSend(int port, const std::string& text) {
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  if (!text.empty() && send(fd, text.data(), text.size(), MSG_NOSIGNAL) != static_cast<ssize_t>(text.size())) {
    close(fd);
    return -1;
  }
  return fd;
}

// Whether the server closed the connection within `waitMs` (what it sent before is in `said`).
inline bool ClosedByServer(int fd, int waitMs, std::string* said = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  char buffer[4096];
  for (;;) {
    const int left = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count());
    pollfd p{fd, POLLIN, 0};
    if (poll(&p, 1, left > 0 ? left : 0) <= 0) return false;
    const ssize_t n = recv(fd, buffer, sizeof buffer, 0);
    if (n <= 0) return true;
    if (said) said->append(buffer, static_cast<size_t>(n));
  }
}

inline size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator("/proc/self/task")) ++n;
  return n;
}

// Waits (generously, without assuming speed) until `done` holds; false when it never did.
inline bool WaitUntil(const std::function<bool()>& done, int waitMs = 20000,
                      const std::function<void()>& meanwhile = nullptr) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(waitMs);
  while (!done()) {
    if (std::chrono::steady_clock::now() > end) return false;
    if (meanwhile) meanwhile();
    pollfd none{};
    poll(&none, 0, 5);
  }
  return true;
}

inline void CloseAll(std::vector<int>& fds) {
  for (int fd : fds)
    if (fd >= 0) close(fd);
  fds.clear();
}

}  // namespace vyr::services::net_test
