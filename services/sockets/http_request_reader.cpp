// See http_request_reader.h. Chunks are checked strictly (hexadecimal sizes, each chunk closed
// by CRLF): a server that guesses at a malformed body is one that reads it differently from the
// peer in front of it.
#include "services/sockets/http_request_reader.h"

#include <algorithm>

namespace {

// Longest chunk-size line (size and extensions) taken: far above what any sender writes.
constexpr size_t kMaxChunkLine = 4096;

// Answers -1 for anything that is not a hexadecimal digit, which is how the chunk-size loop finds
// the end of the number.
int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

}  // namespace

// A caller can lower the two limits but not raise them past kMaxHTTPHead and kMaxHTTPBody.
HTTPRequestReader::HTTPRequestReader(size_t maxHead, size_t maxBody)
    : maxHead_(std::min(maxHead, kMaxHTTPHead)), maxBody_(std::min(maxBody, kMaxHTTPBody)) {}

// A refusal is final: Feed tests for kNeedMore before every step, so later calls take nothing. The
// head and body gathered so far stay readable.
void HTTPRequestReader::Refuse(int status) {
  state_ = State::kRefused;
  refusal_ = status;
  line_.clear();
}

size_t HTTPRequestReader::FeedHead(const char* data, size_t size) {
  const size_t before = head_.size();
  // The blank line may be split between two calls with up to three of its four bytes already held,
  // so the search steps back three. With 100 bytes held it starts at 97.
  const size_t searchFrom = before >= 3 ? before - 3 : 0;
  const size_t room = maxHead_ - before;
  head_.append(data, std::min(size, room));
  const size_t blank = head_.find("\r\n\r\n", searchFrom);
  if (blank == std::string::npos) {
    // A head that filled its room without its blank line is too long.
    if (head_.size() >= maxHead_) Refuse(431);
    return head_.size() - before;
  }
  // The append may have copied bytes past the blank line; they are cut off and not counted as
  // used. With 10 bytes held, 50 appended and the blank line at 30, the head ends at 34 and 24
  // bytes were used.
  head_.resize(blank + 4);
  const size_t used = head_.size() - before;
  headDone_ = true;
  const HTTPFraming framing = HTTPMessageFraming(head_);
  if (framing.kind == HTTPFraming::kChunked) {
    part_ = Part::kChunkSize;
    lineRoom_ = maxHead_ - head_.size();
  } else if (framing.kind != HTTPFraming::kLength) {
    Refuse(400);  // a request's body must be delimited for sure
  } else if (framing.length > maxBody_) {
    Refuse(413);
  } else if (framing.length == 0) {
    state_ = State::kComplete;
  } else {
    part_ = Part::kLength;
    bodyLength_ = framing.length;
    // Reserves only for bytes at hand plus a little, so a large announced length costs no memory
    // before its data arrives.
    body_.reserve(std::min(bodyLength_, size - used + 4096));
  }
  return used;
}

// The partial line stays in line_ between calls, so a line may arrive one byte at a time.
size_t HTTPRequestReader::TakeLine(const char* data, size_t size, size_t room, bool* done) {
  *done = false;
  size_t used = 0;
  while (used < size) {
    if (line_.size() >= room) {
      // 431 means the room shared with the head is used up; 400 means a single size line passed
      // its own cap.
      Refuse(line_.size() >= lineRoom_ ? 431 : 400);
      return used;
    }
    line_ += data[used++];
    if (line_.size() >= 2 && line_[line_.size() - 2] == '\r' && line_.back() == '\n') {
      *done = true;
      return used;
    }
  }
  return used;
}

size_t HTTPRequestReader::FeedChunked(const char* data, size_t size) {
  size_t used = 0;
  while (state_ == State::kNeedMore && used < size) {
    switch (part_) {
      case Part::kChunkSize:
      case Part::kTrailer: {
        bool done = false;
        const size_t room = part_ == Part::kChunkSize ? std::min(kMaxChunkLine, lineRoom_) : lineRoom_;
        used += TakeLine(data + used, size - used, room, &done);
        if (!done) break;
        // Cannot wrap: TakeLine never lets a line grow past the room given, which is at most
        // lineRoom_.
        lineRoom_ -= line_.size();
        const std::string line = std::move(line_);
        // A moved-from string has no promised content, so it is emptied before the next line is
        // gathered.
        line_.clear();
        if (part_ == Part::kTrailer) {
          // Trailer fields are not the handler's business; the blank line ends the request.
          if (line == "\r\n") state_ = State::kComplete;
          break;
        }
        // For "1A;x" the loop gives 1, then 1 * 16 + 10 = 26, and stops at the semicolon. Leading
        // zeros count towards the 15 digits allowed.
        size_t length = 0, digits = 0;
        for (; digits < line.size() && HexValue(line[digits]) >= 0; ++digits) {
          if (digits >= 15) return Refuse(400), used;  // no real chunk is that large
          length = length * 16 + static_cast<size_t>(HexValue(line[digits]));
        }
        // Always within the line, which ends in CRLF, and neither of those is a digit.
        const char after = line[digits];
        if (digits == 0 || (after != '\r' && after != ';' && after != ' ' && after != '\t')) return Refuse(400), used;
        if (length == 0) {
          part_ = Part::kTrailer;
        } else if (length > maxBody_ - body_.size()) {
          return Refuse(413), used;
        } else {
          bodyLength_ = length;
          part_ = Part::kChunkData;
        }
        break;
      }
      case Part::kChunkData: {
        const size_t want = std::min(bodyLength_, size - used);
        body_.append(data + used, want);
        used += want;
        bodyLength_ -= want;
        if (bodyLength_ == 0) part_ = Part::kChunkEnd;
        break;
      }
      // Takes one byte a round; a lone CR waits in line_ if the LF comes with the next call.
      case Part::kChunkEnd: {
        // Exactly CRLF after each chunk's data.
        line_ += data[used++];
        if (line_.size() == 2) {
          if (line_ != "\r\n") return Refuse(400), used;
          line_.clear();
          part_ = Part::kChunkSize;
        } else if (line_[0] != '\r') {
          return Refuse(400), used;
        }
        break;
      }
      default:
        return used;
    }
  }
  return used;
}

// One call can run from the head into the body, since FeedHead sets part_ for the steps below.
HTTPRequestReader::State HTTPRequestReader::Feed(const char* data, size_t size, size_t* taken) {
  size_t used = 0;
  if (state_ == State::kNeedMore && part_ == Part::kHead) used = FeedHead(data, size);
  if (state_ == State::kNeedMore && part_ == Part::kLength && used < size) {
    const size_t want = std::min(bodyLength_ - body_.size(), size - used);
    body_.append(data + used, want);
    used += want;
    if (body_.size() == bodyLength_) state_ = State::kComplete;
  }
  if (state_ == State::kNeedMore && part_ != Part::kHead && part_ != Part::kLength && used < size) {
    used += FeedChunked(data + used, size - used);
  }
  if (taken) *taken = used;
  return state_;
}
