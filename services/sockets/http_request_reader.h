// One HTTP request taken from bytes as they arrive, for servers that read many connections from
// one thread: the head up to its blank line (at most maxHead bytes, the blank line included) and
// its body, of its Content-Length or sent in chunks (decoded here, at most maxBody bytes; chunk
// lines and trailers count against the head's room). It keeps only what the request needs and
// never more than the limits; bytes after the request are left unread. A head that is too long,
// a body that cannot be delimited for sure (see HTTPMessageFraming) or is too large, and
// malformed chunks refuse the request, with the status its answer should carry.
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
  // The body as the handler reads it: chunks already joined.
  const std::string& Body() const { return body_; }
  // The bytes held (head, body and the chunk line being read).
  size_t Held() const { return head_.size() + body_.size() + line_.size(); }
  // A refused request's answer: 400 (its framing), 413 (its body is too large) or 431 (its
  // head is too long); 0 while it is not refused.
  int RefusalStatus() const { return refusal_; }

 private:
  enum class Part { kHead, kLength, kChunkSize, kChunkData, kChunkEnd, kTrailer };
  void Refuse(int status);
  size_t FeedHead(const char* data, size_t size);
  size_t FeedChunked(const char* data, size_t size);
  // Takes bytes into `line_` up to and including its CRLF; the bytes used, `*done` when whole.
  size_t TakeLine(const char* data, size_t size, size_t room, bool* done);

  size_t maxHead_;
  size_t maxBody_;
  State state_ = State::kNeedMore;
  Part part_ = Part::kHead;
  bool headDone_ = false;
  int refusal_ = 0;
  size_t bodyLength_ = 0;   // kLength: the whole body; chunks: what is left of this chunk
  size_t lineRoom_ = 0;     // bytes chunk lines and trailers may still take
  std::string head_;
  std::string body_;
  std::string line_;
};
