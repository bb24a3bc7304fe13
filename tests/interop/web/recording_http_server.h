// A web server on 127.0.0.1 that keeps every request it receives (method, path, header lines,
// body) and answers each path with the raw bytes the test gave it. A path the test marks as
// stalled is accepted and never answered: the connection stays open until the server goes. A
// trickled path answers a large body a byte at a time, a few bytes a second, for as long as
// the server lives: fast enough that no stall limit ends it. A gated answer waits until the
// test's condition holds.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <atomic>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace vyr::web_test {

struct ReceivedRequest {
  std::string method;
  std::string path;
  std::vector<std::string> headerLines;  // "Name: value", as sent
  std::string body;
  // The value of the first header of that name (case ignored), or "(none)".
  std::string Header(const std::string& name) const {
    auto lower = [](std::string s) {
      std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
      return s;
    };
    for (const std::string& line : headerLines) {
      size_t colon = line.find(':');
      if (colon != std::string::npos && lower(line.substr(0, colon)) == lower(name)) {
        size_t start = line.find_first_not_of(' ', colon + 1);
        return start == std::string::npos ? std::string() : line.substr(start);
      }
    }
    return "(none)";
  }
};

// "HTTP/1.1 <status>" with the given extra header lines and body, closing the connection.
inline std::string Answer(const std::string& status, const std::string& headers, const std::string& body) {
  return "HTTP/1.1 " + status + "\r\n" + headers + "Content-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// A page answered with 200 OK.
inline std::string Html(const std::string& body) { return Answer("200 OK", "Content-Type: text/html\r\n", body); }

class RecordingHttpServer {
 public:
  RecordingHttpServer() {
    listen_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listen_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listen_, 16) != 0) return;
    socklen_t length = sizeof address;
    ::getsockname(listen_, reinterpret_cast<sockaddr*>(&address), &length);
    port_ = ntohs(address.sin_port);
    accepter_ = std::thread([this] { Accept(); });
  }
  ~RecordingHttpServer() {
    {
      std::lock_guard<std::mutex> guard(lock_);
      stopping_ = true;
    }
    wake_.notify_all();
    ::shutdown(listen_, SHUT_RDWR);
    if (accepter_.joinable()) accepter_.join();
    {
      std::lock_guard<std::mutex> guard(lock_);
      for (int fd : open_) ::shutdown(fd, SHUT_RDWR);  // ends the stalled ones
    }
    for (std::thread& t : clients_) t.join();
    ::close(listen_);
  }
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(port_); }
  void Respond(const std::string& path, const std::string& raw) {
    std::lock_guard<std::mutex> guard(lock_);
    responses_[path] = raw;
  }
  void Stall(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    stalled_.insert(path);
  }
  void Trickle(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    trickled_.insert(path);
  }
  // `raw` once `ready()` holds (asked now and then, never under the server's lock).
  void RespondWhen(const std::string& path, const std::string& raw, std::function<bool()> ready) {
    std::lock_guard<std::mutex> guard(lock_);
    responses_[path] = raw;
    gates_[path] = std::move(ready);
  }
  // Connections for the path that are open now (a stalled or trickled one until the client or
  // the server gives up).
  size_t OpenCount(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    return openPaths_.count(path);
  }
  std::vector<ReceivedRequest> Received(const std::string& path) {
    std::lock_guard<std::mutex> guard(lock_);
    std::vector<ReceivedRequest> out;
    for (const ReceivedRequest& r : received_)
      if (r.path == path) out.push_back(r);
    return out;
  }
  size_t Count(const std::string& path) { return Received(path).size(); }

 private:
  void Accept() {
    while (!stopping_) {
      int client = ::accept(listen_, nullptr, nullptr);
      if (client < 0) break;
      std::lock_guard<std::mutex> guard(lock_);
      open_.insert(client);
      clients_.emplace_back([this, client] { Serve(client); });
    }
  }
  void Serve(int client) {
    std::string data;
    char buffer[65536];
    size_t headEnd = std::string::npos;
    while ((headEnd = data.find("\r\n\r\n")) == std::string::npos && data.size() < (1u << 20)) {
      ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
      if (got <= 0) break;
      data.append(buffer, static_cast<size_t>(got));
    }
    ReceivedRequest request;
    if (headEnd != std::string::npos) {
      std::string head = data.substr(0, headEnd);
      size_t lineEnd = head.find("\r\n");
      std::string first = head.substr(0, lineEnd);
      size_t space = first.find(' ');
      request.method = first.substr(0, space);
      request.path = first.substr(space + 1, first.find(' ', space + 1) - space - 1);
      size_t at = lineEnd == std::string::npos ? head.size() : lineEnd + 2;
      while (at < head.size()) {
        size_t end = head.find("\r\n", at);
        if (end == std::string::npos) end = head.size();
        request.headerLines.push_back(head.substr(at, end - at));
        at = end + 2;
      }
      size_t length = 0;
      std::string declared = request.Header("Content-Length");
      if (declared != "(none)") length = std::stoul(declared);
      request.body = data.substr(headEnd + 4);
      while (request.body.size() < length) {
        ssize_t got = ::recv(client, buffer, sizeof buffer, 0);
        if (got <= 0) break;
        request.body.append(buffer, static_cast<size_t>(got));
      }
    }
    std::string reply = "HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
    bool stall = false, trickle = false;
    std::function<bool()> gate;
    std::multiset<std::string>::iterator open;
    {
      std::lock_guard<std::mutex> guard(lock_);
      received_.push_back(request);
      open = openPaths_.insert(request.path);
      auto it = responses_.find(request.path);
      if (it != responses_.end()) reply = it->second;
      stall = stalled_.count(request.path) > 0;
      trickle = trickled_.count(request.path) > 0;
      auto g = gates_.find(request.path);
      if (g != gates_.end()) gate = g->second;
    }
    while (gate && !gate() && !Pause(20)) {
    }
    if (trickle) {
      const std::string head = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 100000000\r\n\r\n";
      bool sent = ::send(client, head.data(), head.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(head.size());
      while (sent && !Pause(250)) sent = ::send(client, "x", 1, MSG_NOSIGNAL) == 1;
    } else if (stall) {
      // Hold the connection without a byte until the client gives up or the server goes.
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
    } else {
      size_t sent = 0;
      while (sent < reply.size()) {
        ssize_t n = ::send(client, reply.data() + sent, reply.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) break;
        sent += static_cast<size_t>(n);
      }
      ::shutdown(client, SHUT_WR);
      while (::recv(client, buffer, sizeof buffer, 0) > 0) {
      }
    }
    std::lock_guard<std::mutex> guard(lock_);
    openPaths_.erase(open);
    open_.erase(client);
    ::close(client);
  }
  // Waits `ms` or until the server goes; true when it goes.
  bool Pause(int ms) {
    std::unique_lock<std::mutex> guard(lock_);
    return wake_.wait_for(guard, std::chrono::milliseconds(ms), [this] { return stopping_.load(); });
  }

  std::mutex lock_;
  std::map<std::string, std::string> responses_;
  std::set<std::string> stalled_;
  std::set<std::string> trickled_;
  std::map<std::string, std::function<bool()>> gates_;
  std::multiset<std::string> openPaths_;
  std::condition_variable wake_;
  std::vector<ReceivedRequest> received_;
  std::set<int> open_;
  std::vector<std::thread> clients_;
  int listen_ = -1;
  int port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread accepter_;
};

}  // namespace vyr::web_test
