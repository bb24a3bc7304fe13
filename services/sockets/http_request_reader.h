// One HTTP request taken from bytes as they arrive, for servers that read many connections from
// one thread: the head up to its blank line (at most maxHead bytes, the blank line included) and
// a body of its Content-Length (at most maxBody). It keeps only what the request needs and never
// more than the limits; bytes after the request are left unread. A head that is too long, or
// a Content-Length that is not a number or too large, refuses the request.
#pragma once

#include <cstddef>
#include <string>

#include "services/sockets/socket_routines.h"

class HTTPRequestReader {
 public:
  enum class State { kNeedMore, kComplete, kRefused };

  explicit HTTPRequestReader(size_t maxHead = kMaxHTTPHead, size_t maxBody = kMaxHTTPBody);
  // Takes bytes; answers the state after them and how many were taken (bytes past a complete
  // request, or after a refusal, are not taken).
  State Feed(const char* data, size_t size, size_t* taken = nullptr);
  State Current() const { return state_; }
  bool HeadComplete() const { return headDone_; }
  const std::string& Head() const { return head_; }
  const std::string& Body() const { return body_; }
  // The bytes held (head and body as far as they came).
  size_t Held() const { return head_.size() + body_.size(); }

 private:
  size_t maxHead_;
  size_t maxBody_;
  State state_ = State::kNeedMore;
  bool headDone_ = false;
  size_t bodyLength_ = 0;
  std::string head_;
  std::string body_;
};
