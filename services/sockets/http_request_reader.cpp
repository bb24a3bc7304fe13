// See http_request_reader.h.
#include "services/sockets/http_request_reader.h"

#include <algorithm>

HTTPRequestReader::HTTPRequestReader(size_t maxHead, size_t maxBody)
    : maxHead_(std::min(maxHead, kMaxHTTPHead)), maxBody_(std::min(maxBody, kMaxHTTPBody)) {}

HTTPRequestReader::State HTTPRequestReader::Feed(const char* data, size_t size, size_t* taken) {
  size_t used = 0;
  if (state_ == State::kNeedMore && !headDone_) {
    const size_t before = head_.size();
    const size_t searchFrom = before >= 3 ? before - 3 : 0;
    const size_t room = maxHead_ - before;
    head_.append(data, std::min(size, room));
    const size_t blank = head_.find("\r\n\r\n", searchFrom);
    if (blank == std::string::npos) {
      used = head_.size() - before;
      // A head that filled its room without its blank line is too long.
      if (head_.size() >= maxHead_) state_ = State::kRefused;
    } else {
      head_.resize(blank + 4);
      used = head_.size() - before;
      headDone_ = true;
      bool bad = false;
      bodyLength_ = HTTPContentLength(head_, &bad);
      if (bad || bodyLength_ > maxBody_) state_ = State::kRefused;
      else if (bodyLength_ == 0) state_ = State::kComplete;
      else body_.reserve(std::min(bodyLength_, size - used + 4096));
    }
  }
  if (state_ == State::kNeedMore && headDone_ && used < size) {
    const size_t want = std::min(bodyLength_ - body_.size(), size - used);
    body_.append(data + used, want);
    used += want;
    if (body_.size() == bodyLength_) state_ = State::kComplete;
  }
  if (taken) *taken = used;
  return state_;
}
