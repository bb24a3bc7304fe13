// Fuzz target: the servers' reader of one HTTP request from bytes as they arrive. The first byte
// chooses how the rest is cut into pieces. Whatever the bytes and the cuts, the reader holds no
// more than its limits, reaches the same end as when the bytes come in one piece, and a
// complete request is a head that ends at its first blank line with a body of its length, or
// the decoded chunks that it took no more bytes than were there for.
#include <cstddef>
#include <cstdint>
#include <string>

#include "services/sockets/http_request_reader.h"

namespace {

constexpr size_t kMaxHead = 512;
constexpr size_t kMaxBody = 1024;

struct Outcome {
  HTTPRequestReader::State state;
  std::string head, body;
  size_t taken = 0;
  int refusal = 0;
};

Outcome Read(const char* data, size_t size, size_t step) {
  HTTPRequestReader reader(kMaxHead, kMaxBody);
  Outcome out{HTTPRequestReader::State::kNeedMore, {}, {}, 0, 0};
  for (size_t at = 0; at < size && reader.Current() == HTTPRequestReader::State::kNeedMore; at += step) {
    const size_t length = step < size - at ? step : size - at;
    size_t taken = 0;
    reader.Feed(data + at, length, &taken);
    if (taken > length) __builtin_trap();
    out.taken += taken;
    if (reader.Held() > kMaxHead + kMaxBody) __builtin_trap();
    if (taken < length && reader.Current() == HTTPRequestReader::State::kNeedMore) __builtin_trap();
  }
  out.state = reader.Current();
  out.head = reader.Head();
  out.body = reader.Body();
  out.refusal = reader.RefusalStatus();
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const size_t step = 1 + data[0] % 64;
  const char* text = reinterpret_cast<const char*>(data + 1);
  const size_t length = size - 1;
  const Outcome pieces = Read(text, length, step);
  const Outcome whole = Read(text, length, length ? length : 1);
  if (pieces.state != whole.state) __builtin_trap();
  if (pieces.state == HTTPRequestReader::State::kComplete) {
    if (pieces.head != whole.head || pieces.body != whole.body || pieces.taken != whole.taken) __builtin_trap();
    const size_t blank = pieces.head.find("\r\n\r\n");
    if (blank == std::string::npos || blank + 4 != pieces.head.size()) __builtin_trap();
    const HTTPFraming framing = HTTPMessageFraming(pieces.head);
    if (framing.kind == HTTPFraming::kChunked) {
      // Every chunk costs more bytes than its data, and the body holds only data.
      if (pieces.body.size() + 5 > pieces.taken - pieces.head.size()) __builtin_trap();
      if (std::string(text, pieces.head.size()) != pieces.head) __builtin_trap();
    } else {
      if (framing.kind != HTTPFraming::kLength || framing.length != pieces.body.size()) __builtin_trap();
      if (pieces.head + pieces.body != std::string(text, pieces.taken)) __builtin_trap();
    }
  } else if (pieces.state == HTTPRequestReader::State::kRefused) {
    const int status = pieces.refusal;
    if (status != 400 && status != 413 && status != 431) __builtin_trap();
  }
  return 0;
}
