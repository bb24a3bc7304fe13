// A small HTTP server on 127.0.0.1 for the hosting tests: each request path has the raw bytes
// it answers with (status line, headers and as much body as the test wants), after which the
// connection is closed. A response that announces more body than it sends is a transfer that
// fails after data began.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace vyr::host::testing {

class LoopbackHttpServer {
 public:
  // `basicAuth`: paths that answer 401 unless the request carries "Authorization: Basic <token>".
  explicit LoopbackHttpServer(std::map<std::string, std::string> responses,
                              std::map<std::string, std::string> basicAuth = {})
      : responses_(std::move(responses)), basicAuth_(std::move(basicAuth)) {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = 0;
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 8) != 0) return;
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { Serve(); });
  }
  ~LoopbackHttpServer() {
    stopping_ = true;
    ::shutdown(listen_, SHUT_RDWR);  // wakes the accept
    if (thread_.joinable()) thread_.join();
    ::close(listen_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  int Requests(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return counts_[path];
  }
  // Sets (or replaces) what `path` answers; pages that name the server's own address are
  // given once it listens.
  void Answer(const std::string& path, std::string reply) {
    std::lock_guard<std::mutex> guard(lock_);
    responses_[path] = std::move(reply);
  }
  // Every request path (with its query) in the order the requests came.
  std::vector<std::string> Paths() {
    std::lock_guard<std::mutex> guard(lock_);
    return paths_;
  }
  // Waits until `path` was asked for, at most `limit`; whether it was.
  bool WaitFor(const std::string& path, std::chrono::milliseconds limit) {
    std::unique_lock<std::mutex> guard(lock_);
    return arrived_.wait_for(guard, limit, [&] { return counts_[path] > 0; });
  }

 private:
  void Serve() {
    while (!stopping_) {
      int client = ::accept(listen_, nullptr, nullptr);
      if (client < 0) break;
      std::string request;
      char buffer[4096];
      while (request.find("\r\n\r\n") == std::string::npos && request.size() < 65536) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.append(buffer, static_cast<size_t>(got));
      }
      std::string path;
      size_t space = request.find(' ');
      if (space != std::string::npos) path = request.substr(space + 1, request.find(' ', space + 1) - space - 1);
      std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
      {
        std::lock_guard<std::mutex> guard(lock_);
        ++counts_[path];
        paths_.push_back(path);
        arrived_.notify_all();
        auto it = responses_.find(path);
        if (it != responses_.end()) reply = it->second;
        auto auth = basicAuth_.find(path);
        if (auth != basicAuth_.end() && request.find("Authorization: Basic " + auth->second + "\r\n") == std::string::npos) {
          reply = "HTTP/1.1 401 Unauthorized\r\nWWW-Authenticate: Basic realm=\"test\"\r\nContent-Length: 0\r\n"
                  "Connection: close\r\n\r\n";
        }
      }
      size_t sent = 0;
      while (sent < reply.size()) {
        ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
      ::close(client);
    }
  }

  std::map<std::string, std::string> responses_;
  std::map<std::string, std::string> basicAuth_;
  std::map<std::string, int> counts_;
  std::vector<std::string> paths_;
  std::condition_variable arrived_;
  std::mutex lock_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace vyr::host::testing
