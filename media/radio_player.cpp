// The radio player (see radio_player.h).
#include "media/radio_player.h"

#include <curl/curl.h>
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/runtime/files.h"
#include "core/runtime/logging.h"
#include "core/runtime/records.h"
#include "core/runtime/urls.h"
#include "media/av_audio_decoder.h"
#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/net/socket_extra.h"
#include "platform/net/winsock.h"
#include "platform/text.h"
#include "services/net/http_get.h"
#include "services/radio_object.h"
#include "services/sockets/socket_routines.h"

namespace media {

namespace net = platform::net;

namespace {

constexpr uint32_t kPumpIntervalMs = 10;
constexpr uint32_t kBlockMs = 50;
// How long each read of a stream waits, so that a closing player is heard between reads.
constexpr uint32_t kStreamReadSliceMs = 250;

using platform::StartsWithNoCase;

// Sends the GET of the split URL and reads the response head (at most kHeadLimit bytes); the
// stream's first bytes that came with the head are left in `rest`. The status code, or 0.
constexpr size_t kHeadLimit = 8192;
int ReadStreamHead(VYRSOCKET s, const UrlComponents& parts, std::string* rest) {
  std::string host = parts.host ? parts.host : "";
  if (parts.port && *parts.port) host += std::string(":") + parts.port;
  const std::string path = parts.path && *parts.path ? parts.path : "/";
  const std::string request = "GET " + path + " HTTP/1.0\r\nHost: " + host + "\r\nAccept: */*\r\n\r\n";
  if (SendBuffer(s, request.data(), static_cast<int>(request.size()), 0) != 0) return 0;
  std::string buffer;
  size_t blank = std::string::npos;
  char chunk[2048];
  while (blank == std::string::npos) {
    if (buffer.size() >= kHeadLimit) return 0;
    const int n = net::recv(s, chunk, static_cast<int>(std::min(sizeof chunk, kHeadLimit - buffer.size())), 0);
    if (n <= 0) return 0;
    const size_t from = buffer.size() >= 3 ? buffer.size() - 3 : 0;
    buffer.append(chunk, static_cast<size_t>(n));
    blank = buffer.find("\r\n\r\n", from);
  }
  *rest = buffer.substr(blank + 4);
  const std::string head = buffer.substr(0, blank + 4);
  // Radio servers may answer with their own status line ("ICY 200 OK") in place of HTTP's.
  if (head.rfind("ICY ", 0) == 0) return std::atoi(head.c_str() + 4);
  HTTPStatusLine status;
  return HTTPParseStatusLine(head, &status) ? status.Code : 0;
}

// Connects to the http URL and reads the answer's head; the socket, or INVALID_SOCKET. Only
// status 200 is taken.
net::SOCKET OpenHttpStream(const std::string& url, std::string* rest) {
  char* escaped = EscapeURLSpacesCopy(url.c_str());
  if (escaped == nullptr) return net::INVALID_SOCKET;
  UrlComponents parts;
  const int split = ParseURL(escaped, &parts);
  MemFree(escaped);
  struct PartsFree {
    UrlComponents* p;
    ~PartsFree() { FreeUrlComponents(p); }
  } partsFree{&parts};
  if (split == 0 || parts.host == nullptr || *parts.host == 0) return net::INVALID_SOCKET;
  int32_t port = 80;
  if (parts.port && *parts.port) {
    char* end = nullptr;
    const long value = std::strtol(parts.port, &end, 10);
    if (*end != 0 || value < 1 || value > 65535) return net::INVALID_SOCKET;
    port = static_cast<int32_t>(value);
  }
  const uint32_t address = GetHostIP(&port, parts.host, true);
  if (address == kInaddrNone || port < 1 || port > 65535) return net::INVALID_SOCKET;
  VYRSOCKET s = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
  if (s == net::INVALID_SOCKET) return s;
  InitializeSocket(s);
  SetSocketTimeOut(kRadioStreamTimeoutMs, s);
  net::SOCKADDR_IN to{};
  to.sin_family = net::kAfInet;
  to.sin_port = net::HostToNetwork16(static_cast<uint16_t>(port));
  std::memcpy(&to.sin_addr, &address, sizeof address);
  int code = 0;
  if (net::connect(s, reinterpret_cast<net::SOCKADDR*>(&to), sizeof to) != 0 ||
      (code = ReadStreamHead(s, parts, rest)) != 200) {
    VYRCCLogMessage("RadioPlayer: [ERROR] Stream not opened - Url: \"%s\", Status: %d", url.c_str(), code);
    CloseSocketExt(&s);
    return net::INVALID_SOCKET;
  }
  SetSocketTimeOut(kStreamReadSliceMs, s);
  return s;
}

std::mutex trustedLock;
std::string& TrustedFile() {
  static std::string file;
  return file;
}
std::string RadioTrustedCertificates() {
  std::lock_guard<std::mutex> guard(trustedLock);
  return TrustedFile();
}

// A decoder of mp3 bytes fed as they come, giving 16-bit PCM.
class Mp3Feed {
 public:
  Mp3Feed() {
    static std::once_flag once;
    std::call_once(once, [] { mpg123_init(); });
    int error = MPG123_OK;
    handle_ = mpg123_new(nullptr, &error);
    if (handle_ == nullptr) return;
    mpg123_param(handle_, MPG123_ADD_FLAGS, MPG123_QUIET, 0);
    mpg123_format_none(handle_);
    const long* rates = nullptr;
    size_t count = 0;
    mpg123_rates(&rates, &count);
    for (size_t i = 0; i < count; ++i) mpg123_format(handle_, rates[i], MPG123_MONO | MPG123_STEREO, MPG123_ENC_SIGNED_16);
    if (mpg123_open_feed(handle_) != MPG123_OK) {
      mpg123_delete(handle_);
      handle_ = nullptr;
    }
  }
  ~Mp3Feed() {
    if (handle_ != nullptr) mpg123_delete(handle_);
  }
  bool ok() const { return handle_ != nullptr; }
  // Feeds the bytes and appends what they decode to; false on a decoder error.
  bool Feed(const uint8_t* bytes, size_t size, std::vector<uint8_t>* pcm) {
    if (mpg123_feed(handle_, bytes, size) != MPG123_OK) return false;
    unsigned char chunk[16384];
    while (true) {
      size_t done = 0;
      const int r = mpg123_read(handle_, chunk, sizeof chunk, &done);
      pcm->insert(pcm->end(), chunk, chunk + done);
      if (r == MPG123_NEW_FORMAT) {
        long rate = 0;
        int channels = 0, encoding = 0;
        mpg123_getformat(handle_, &rate, &channels, &encoding);
        // The device was opened for the first format: a stream that changes it later is
        // played no further rather than at the wrong speed.
        if (rate_ != 0 && (rate != rate_ || channels != channels_)) return false;
        rate_ = rate;
        channels_ = channels;
        continue;
      }
      if (r == MPG123_OK) continue;
      return r == MPG123_NEED_MORE || r == MPG123_DONE;
    }
  }
  long rate() const { return rate_; }
  int channels() const { return channels_; }

 private:
  mpg123_handle* handle_ = nullptr;
  long rate_ = 0;
  int channels_ = 0;
};

}  // namespace

// A reader of decoded sound: the next piece of 16-bit PCM (possibly none yet) from its
// source; 1 while there is more, 0 at the end, -1 on an error.
class SoundReader {
 public:
  virtual ~SoundReader() = default;
  virtual int Decode(std::vector<uint8_t>* pcm) = 0;
  virtual long rate() const = 0;
  virtual int channels() const = 0;
};

namespace {

class Mp3Reader : public SoundReader {
 public:
  explicit Mp3Reader(ByteSource* source) : source_(source) {}
  bool ok() const { return feed_.ok(); }
  int Decode(std::vector<uint8_t>* pcm) override {
    uint8_t bytes[8192];
    const int n = source_->Read(bytes, sizeof bytes);
    if (n <= 0) return n;
    return feed_.Feed(bytes, static_cast<size_t>(n), pcm) ? 1 : -1;
  }
  long rate() const override { return feed_.rate(); }
  int channels() const override { return feed_.channels(); }

 private:
  ByteSource* source_;
  Mp3Feed feed_;
};

class AvReader : public SoundReader {
 public:
  AvAudioDecoder decoder;
  int Decode(std::vector<uint8_t>* pcm) override { return decoder.Decode(pcm); }
  long rate() const override { return decoder.rate(); }
  int channels() const override { return decoder.channels(); }
};

}  // namespace

// A source and the reader of its sound, opened together.
struct OpenedSound {
  std::unique_ptr<ByteSource> source;
  std::unique_ptr<SoundReader> reader;
};

namespace {

// A sound file read piece by piece through the container's file routines (container paths
// work as everywhere).
class FileSource : public ByteSource {
 public:
  explicit FileSource(const std::string& path)
      : file_(CreateFileExt(path.c_str(), GENERIC_READ, FILE_SHARE_READ, OPEN_EXISTING, FILE_FLAG_SEQUENTIAL_SCAN,
                            0)) {}
  ~FileSource() override {
    if (ok()) VYRFileClose(&file_);
  }
  bool ok() const { return file_ != INVALID_HANDLE_VALUE; }
  int Read(uint8_t* out, int size) override {
    DWORD got = 0;
    if (size <= 0 || !VYRFileRead(file_, out, static_cast<DWORD>(size), &got)) return -1;
    return static_cast<int>(got);
  }

 private:
  HANDLE file_;
};

// An http stream's socket after its head, starting with the bytes that came with the head.
// A closing player is heard between reads; a server silent for the stream time-out fails it.
class SocketSource : public ByteSource {
 public:
  SocketSource(net::SOCKET s, std::string first, StopAsked stop)
      : socket_(s), first_(std::move(first)), stop_(std::move(stop)) {}
  ~SocketSource() override {
    VYRSOCKET s = socket_;
    CloseSocketExt(&s);
  }
  int Read(uint8_t* out, int size) override {
    if (at_ < first_.size()) {
      const size_t n = std::min(first_.size() - at_, static_cast<size_t>(size));
      std::memcpy(out, first_.data() + at_, n);
      at_ += n;
      return static_cast<int>(n);
    }
    uint32_t waited = 0;
    while (!stop_()) {
      const int n = net::recv(socket_, out, size, 0);
      if (n >= 0) return n;
      const int error = net::WSAGetLastError();
      waited += kStreamReadSliceMs;
      if ((error != net::WSAETIMEDOUT && error != net::WSAEWOULDBLOCK) || waited >= kRadioStreamTimeoutMs) return -1;
    }
    return -1;
  }

 private:
  net::SOCKET socket_;
  std::string first_;
  size_t at_ = 0;
  StopAsked stop_;
};

// An https stream through the HTTP library, with its certificate checks, read as the decoder
// asks for bytes: the transfer moves only while the reader waits for more.
class SecureSource : public ByteSource {
 public:
  SecureSource(std::string url, StopAsked stop) : url_(std::move(url)), stop_(std::move(stop)) {
    easy_ = curl_easy_init();
    multi_ = curl_multi_init();
    if (easy_ == nullptr || multi_ == nullptr) return;
    curl_easy_setopt(easy_, CURLOPT_URL, url_.c_str());
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kRadioStreamTimeoutMs));
    // A stream that stalls as long as a connection may take is given up.
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kRadioStreamTimeoutMs / 1000));
    const std::string trusted = RadioTrustedCertificates();
    if (!trusted.empty()) curl_easy_setopt(easy_, CURLOPT_CAINFO, trusted.c_str());
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, +[](char* bytes, size_t, size_t size, void* data) -> size_t {
      auto* self = static_cast<SecureSource*>(data);
      long status = 0;
      curl_easy_getinfo(self->easy_, CURLINFO_RESPONSE_CODE, &status);
      // Only a full answer (200) is a stream.
      if (status != 200) return CURL_WRITEFUNC_ERROR;
      self->buffer_.append(bytes, size);
      return size;
    });
    added_ = curl_multi_add_handle(multi_, easy_) == CURLM_OK;
  }
  ~SecureSource() override {
    if (added_) curl_multi_remove_handle(multi_, easy_);
    if (easy_ != nullptr) curl_easy_cleanup(easy_);
    if (multi_ != nullptr) curl_multi_cleanup(multi_);
  }
  int Read(uint8_t* out, int size) override {
    while (at_ == buffer_.size()) {
      buffer_.clear();
      at_ = 0;
      if (done_) return result_ == CURLE_OK ? 0 : -1;
      if (!added_ || stop_()) return -1;
      int running = 0;
      if (curl_multi_perform(multi_, &running) != CURLM_OK) return -1;
      int left = 0;
      while (CURLMsg* message = curl_multi_info_read(multi_, &left)) {
        if (message->msg == CURLMSG_DONE) Finish(message->data.result);
      }
      if (at_ == buffer_.size() && !done_)
        curl_multi_poll(multi_, nullptr, 0, static_cast<int>(kStreamReadSliceMs), nullptr);
    }
    const size_t n = std::min(buffer_.size() - at_, static_cast<size_t>(size));
    std::memcpy(out, buffer_.data() + at_, n);
    at_ += n;
    return static_cast<int>(n);
  }

 private:
  void Finish(CURLcode code) {
    done_ = true;
    result_ = code;
    long status = 0;
    curl_easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    if (code != CURLE_OK && status != 200 && !stop_())
      VYRCCLogMessage("RadioPlayer: [ERROR] Stream not opened - Url: \"%s\", Status: %ld, Reason: \"%s\"", url_.c_str(),
                      status, curl_easy_strerror(code));
  }

  std::string url_;
  StopAsked stop_;
  CURL* easy_ = nullptr;
  CURLM* multi_ = nullptr;
  bool added_ = false, done_ = false;
  CURLcode result_ = CURLE_OK;
  std::string buffer_;
  size_t at_ = 0;
};

// The bytes already read for a look at the head, then the rest of the source.
class HeadFirstSource : public ByteSource {
 public:
  HeadFirstSource(std::unique_ptr<ByteSource> source, std::vector<uint8_t> head)
      : source_(std::move(source)), head_(std::move(head)) {}
  int Read(uint8_t* out, int size) override {
    if (at_ < head_.size()) {
      const size_t n = std::min(head_.size() - at_, static_cast<size_t>(size));
      std::memcpy(out, head_.data() + at_, n);
      at_ += n;
      return static_cast<int>(n);
    }
    return source_->Read(out, size);
  }

 private:
  std::unique_ptr<ByteSource> source_;
  std::vector<uint8_t> head_;
  size_t at_ = 0;
};

// A stream's container, told by its first bytes: ASF (and the other containers known by their
// mark) goes to FFmpeg's libraries; anything else is taken for mp3, which may begin anywhere
// in a frame.
bool IsContainerHead(const std::vector<uint8_t>& head) {
  static const uint8_t kAsf[16] = {0x30, 0x26, 0xB2, 0x75, 0x8E, 0x66, 0xCF, 0x11,
                                   0xA6, 0xD9, 0x00, 0xAA, 0x00, 0x62, 0xCE, 0x6C};
  auto starts = [&](const void* mark, size_t size) {
    return head.size() >= size && std::memcmp(head.data(), mark, size) == 0;
  };
  return starts(kAsf, sizeof kAsf) || starts("RIFF", 4) || starts("OggS", 4) || starts("fLaC", 4);
}

// Opens the reader the source's sound calls for: by the name's extension for a file (`named`),
// else by a look at its first bytes.
bool OpenReader(std::unique_ptr<ByteSource> source, const std::string& named, OpenedSound* out) {
  bool container = false;
  if (!named.empty()) {
    container = !platform::EndsWithNoCase(named, ".mp3");
  } else {
    std::vector<uint8_t> head(16);
    size_t got = 0;
    while (got < head.size()) {
      const int n = source->Read(head.data() + got, static_cast<int>(head.size() - got));
      if (n < 0) return false;
      if (n == 0) break;
      got += static_cast<size_t>(n);
    }
    head.resize(got);
    container = IsContainerHead(head);
    source = std::make_unique<HeadFirstSource>(std::move(source), std::move(head));
  }
  if (container) {
    auto reader = std::make_unique<AvReader>();
    if (!reader->decoder.Open(source.get())) {
      VYRCCLogMessage("RadioPlayer: [ERROR] Sound not read - Reason: \"%s\"", reader->decoder.error().c_str());
      return false;
    }
    out->reader = std::move(reader);
  } else {
    auto reader = std::make_unique<Mp3Reader>(source.get());
    if (!reader->ok()) return false;
    out->reader = std::move(reader);
  }
  out->source = std::move(source);
  return true;
}

// The URL the media libraries are given for an mms stream, rebuilt from the parts the URL
// parser found under the scheme asked for ("mmsh" or "mmst"); empty when it has no host.
std::string MmsUrl(const std::string& url, const char* scheme) {
  CURLU* parsed = curl_url();
  if (parsed == nullptr) return {};
  std::string out;
  if (curl_url_set(parsed, CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK &&
      curl_url_set(parsed, CURLUPART_SCHEME, scheme, CURLU_NON_SUPPORT_SCHEME) == CURLUE_OK) {
    char* host = nullptr;
    char* user = nullptr;
    // No user name or password is passed on: the stream protocols carry none.
    const bool hasUser = curl_url_get(parsed, CURLUPART_USER, &user, 0) == CURLUE_OK;
    if (curl_url_get(parsed, CURLUPART_HOST, &host, 0) == CURLUE_OK && host != nullptr && *host != 0 && !hasUser) {
      char* text = nullptr;
      if (curl_url_get(parsed, CURLUPART_URL, &text, 0) == CURLUE_OK) out = text;
      curl_free(text);
    }
    curl_free(host);
    curl_free(user);
  }
  curl_url_cleanup(parsed);
  return out;
}

double VolumeFactor(int32_t hundredths) {
  if (hundredths <= -10000) return 0.0;
  return std::pow(10.0, hundredths / 2000.0);
}

}  // namespace

void SetRadioTrustedCertificates(const std::string& file) {
  std::lock_guard<std::mutex> guard(trustedLock);
  TrustedFile() = file;
}

void RadioResampler::Reset(int inRate, int outRate, int channels) {
  if (!stream_.Reset(inRate, outRate, std::max(1, channels)))
    VYRCCLogMessage("RadioPlayer: [ERROR] Sound not converted - From: %d Hz, To: %d Hz", inRate, outRate);
}

void RadioResampler::Process(const uint8_t* bytes, size_t size, std::vector<uint8_t>* out) {
  const int channels = std::max(1, stream_.channels());
  const size_t frames = size / (2 * static_cast<size_t>(channels));
  if (frames == 0 || stream_.channels() == 0) return;
  in_.resize(frames * channels);
  std::memcpy(in_.data(), bytes, frames * 2 * channels);
  out_.clear();
  // Pieces of at most a second keep the counts within int.
  for (size_t at = 0; at < frames; at += 1u << 16) {
    const int n = static_cast<int>(std::min<size_t>(frames - at, 1u << 16));
    stream_.Push(in_.data() + at * channels, n, &out_);
  }
  const auto* converted = reinterpret_cast<const uint8_t*>(out_.data());
  out->insert(out->end(), converted, converted + out_.size() * 2);
}

RadioPlayer::RadioPlayer() : pumpThread_([this] { PumpThread(); }) {}

namespace {

// What a scope handle stands for: the grabbed sound of one player.
class GrabbedSoundObject : public platform::KernelObject {
 public:
  explicit GrabbedSoundObject(std::shared_ptr<AudioRing> ring)
      : platform::KernelObject(platform::ObjectKind::Other), ring(std::move(ring)) {}
  std::shared_ptr<AudioRing> ring;
};

uint32_t HandleValue(HANDLE h) { return static_cast<uint32_t>(reinterpret_cast<uintptr_t>(h)); }

}  // namespace

uint32_t RadioPlayer::ScopeHandle() {
  std::lock_guard<std::mutex> guard(lock_);
  if (scopeHandle_ == nullptr) scopeHandle_ = platform::InsertHandle(std::make_shared<GrabbedSoundObject>(grabbed_));
  return HandleValue(scopeHandle_);
}

std::shared_ptr<AudioRing> GrabbedSoundOfScopeHandle(uint32_t handle) {
  if (handle == 0) return nullptr;
  auto object = std::dynamic_pointer_cast<GrabbedSoundObject>(
      platform::LookupHandle(reinterpret_cast<HANDLE>(static_cast<uintptr_t>(handle)), platform::ObjectKind::Other));
  return object ? object->ring : nullptr;
}

RadioPlayer::~RadioPlayer() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    if (scopeHandle_ != nullptr) platform::RemoveHandle(scopeHandle_);
    scopeHandle_ = nullptr;
  }
  Close();
  {
    std::lock_guard<std::mutex> guard(lock_);
    quit_ = true;
  }
  changed_.notify_all();
  if (pumpThread_.joinable()) pumpThread_.join();
}

void RadioPlayer::Close() {
  {
    std::lock_guard<std::mutex> guard(lock_);
    playing_ = false;
    streamEnded_ = true;  // the source's reader stops at its next turn
    ResetDevice();
    if (device_ != 0) {
      for (Block& b : blocks_) {
        if (b.header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &b.header, sizeof b.header);
        b = Block{};
      }
      waveOutClose(device_);
      device_ = 0;
    }
  }
  changed_.notify_all();
  if (sourceThread_.joinable()) sourceThread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  pending_.clear();
  pending_.shrink_to_fit();
  played_ = 0;
  stream_ = streamFailed_ = formatKnown_ = resampling_ = sourceAtEnd_ = false;
  streamEnded_ = false;
  channels_ = rate_ = sourceRate_ = 0;
  seekFrame_ = 0;
}

namespace {

bool IsMmsUrl(const std::string& source) {
  return StartsWithNoCase(source, "mms://") || StartsWithNoCase(source, "mmsh://") ||
         StartsWithNoCase(source, "mmst://");
}

}  // namespace

bool RadioPlayer::Load(const std::string& source, int device, VYRRadioSoundFormat* format) {
  Close();
  if (source.empty()) return false;
  const StopAsked stop = [this] {
    std::lock_guard<std::mutex> guard(lock_);
    return streamEnded_;
  };
  SoundOpener open;
  bool file = false;
  if (StartsWithNoCase(source, "http://")) {
    // The connection and the answer's head come first, so that a refused or missing stream
    // fails the load at once.
    std::string first;
    const net::SOCKET s = OpenHttpStream(source, &first);
    if (s == net::INVALID_SOCKET) return false;
    auto socket = std::make_shared<std::unique_ptr<ByteSource>>(std::make_unique<SocketSource>(s, first, stop));
    open = [socket](OpenedSound* out) { return *socket != nullptr && OpenReader(std::move(*socket), {}, out); };
  } else if (StartsWithNoCase(source, "https://")) {
    open = [source, stop](OpenedSound* out) {
      return OpenReader(std::make_unique<SecureSource>(source, stop), {}, out);
    };
  } else if (IsMmsUrl(source)) {
    // "mms" is tried over http first, then over its own TCP protocol, as players do.
    std::vector<std::string> urls;
    for (const char* scheme : {"mmsh", "mmst"}) {
      if (StartsWithNoCase(source, "mms://") || StartsWithNoCase(source, std::string(scheme) + "://")) {
        const std::string url = MmsUrl(source, scheme);
        if (!url.empty()) urls.push_back(url);
      }
    }
    if (urls.empty()) {
      VYRCCLogMessage("RadioPlayer: [ERROR] Stream not opened - Url: \"%s\", Reason: \"not a stream address\"",
                      source.c_str());
      return false;
    }
    open = [urls, stop, source](OpenedSound* out) {
      std::string reasons;
      for (const std::string& url : urls) {
        auto reader = std::make_unique<AvReader>();
        if (reader->decoder.OpenUrl(url, stop, kRadioStreamTimeoutMs)) {
          out->reader = std::move(reader);
          return true;
        }
        reasons += (reasons.empty() ? "" : "; ") + url.substr(0, url.find(':')) + ": " + reader->decoder.error();
      }
      VYRCCLogMessage("RadioPlayer: [ERROR] Stream not opened - Url: \"%s\", Reason: \"%s\"", source.c_str(),
                      reasons.c_str());
      return false;
    };
  } else {
    file = true;
    open = [source](OpenedSound* out) {
      auto reading = std::make_unique<FileSource>(source);
      if (!reading->ok()) {
        VYRCCLogMessage("RadioPlayer: [ERROR] Cannot read \"%s\"", source.c_str());
        return false;
      }
      return OpenReader(std::move(reading), source, out);
    };
  }
  std::unique_lock<std::mutex> guard(lock_);
  stream_ = !file;
  seekFrame_ = 0;
  ++seekGeneration_;
  sourceThread_ = std::thread([this, open, file] { SourceThread(open, file); });
  // The format is known once the first sound is decoded.
  const bool known = changed_.wait_for(guard, std::chrono::milliseconds(kRadioStreamTimeoutMs),
                                       [this] { return formatKnown_ || streamFailed_ || streamEnded_; });
  if (!known || !formatKnown_ || channels_ < 1 || channels_ > 2 || rate_ <= 0) {
    VYRCCLogMessage("RadioPlayer: [ERROR] No sound in the %s - Source: \"%s\"", file ? "file" : "stream",
                    source.c_str());
    guard.unlock();
    Close();
    return false;
  }
  blockAlign_ = static_cast<uint32_t>(channels_) * 2;
  if (!OpenDevice(device)) {
    guard.unlock();
    Close();
    return false;
  }
  grabbed_->Reset(static_cast<size_t>(rate_) * blockAlign_);
  if (format != nullptr) {
    format->channels = static_cast<uint32_t>(channels_);
    format->bitsPerSample = 16;
    format->samplesPerSecond = static_cast<uint32_t>(rate_);
    format->bytesPerSecond = static_cast<uint32_t>(rate_) * blockAlign_;
  }
  return true;
}

bool RadioPlayer::OpenDevice(int device) {
  const UINT id = device < 0 ? WAVE_MAPPER : static_cast<UINT>(device);
  auto open = [&](int rate) {
    const platform::audio::WAVEFORMATEX wf = platform::audio::MakePcm16Format(channels_, static_cast<DWORD>(rate));
    if (waveOutOpen(&device_, id, &wf, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) {
      writtenSinceReset_ = 0;
      return true;
    }
    device_ = 0;
    return false;
  };
  if (open(rate_)) return true;
  // Radio streams come at rates (22,050 or 32,000 Hz) that not every device plays.
  for (const int rate : {48000, 44100}) {
    if (rate == rate_ || !open(rate)) continue;
    VYRCCLogMessage("RadioPlayer: Sound converted - From: %d Hz, To: %d Hz", rate_, rate);
    resampler_.Reset(rate_, rate, channels_);
    resampling_ = true;
    std::vector<uint8_t> converted;
    const std::vector<uint8_t> waiting(pending_.begin(), pending_.end());
    resampler_.Process(waiting.data(), waiting.size(), &converted);
    pending_.assign(converted.begin(), converted.end());
    rate_ = rate;
    return true;
  }
  return false;
}

void RadioPlayer::AppendDecoded(const uint8_t* pcm, size_t size) {
  if (!resampling_) {
    pending_.insert(pending_.end(), pcm, pcm + size);
    return;
  }
  std::vector<uint8_t> converted;
  resampler_.Process(pcm, size, &converted);
  pending_.insert(pending_.end(), converted.begin(), converted.end());
}

bool RadioPlayer::HasRoom() const {
  if (!formatKnown_) return true;
  const size_t ahead = static_cast<size_t>(kRadioStreamAheadMs) * std::max(1, rate_) / 1000 * std::max(2u, blockAlign_);
  return pending_.size() < ahead;
}

void RadioPlayer::SourceThread(const SoundOpener& open, bool file) {
  OpenedSound sound;
  uint64_t generation = 0;        // the start or seek being served
  uint64_t decoded = 0, skip = 0;  // source frames decoded since the source was opened, and to drop
  bool atEnd = false, failed = false;
  std::vector<uint8_t> pcm;
  std::unique_lock<std::mutex> guard(lock_);
  for (;;) {
    changed_.wait(guard, [&] { return streamEnded_ || seekGeneration_ != generation || (!atEnd && HasRoom()); });
    if (streamEnded_) break;
    if (seekGeneration_ != generation) {
      generation = seekGeneration_;
      skip = seekFrame_;
      atEnd = false;
      // A file goes back by reading it again from its start: its sound stays exactly what a
      // reading from the start gives. Forward, the sound on the way is decoded and dropped.
      if (sound.reader == nullptr || skip < decoded) {
        if (sound.reader != nullptr && !file) break;  // a stream cannot go back
        guard.unlock();
        sound = OpenedSound{};
        const bool opened = open(&sound);
        guard.lock();
        if (!opened) {
          failed = true;
          break;
        }
        decoded = 0;
      }
      continue;
    }
    guard.unlock();
    pcm.clear();
    const int result = sound.reader->Decode(&pcm);
    const long rate = sound.reader->rate();
    const int channels = sound.reader->channels();
    guard.lock();
    if (generation != seekGeneration_) continue;  // a seek came meanwhile: this sound is not wanted
    if (result <= 0 && (!file || !formatKnown_)) {
      // A stream's end, or a source that ends or fails before any sound.
      failed = result < 0;
      break;
    }
    if (result <= 0) {
      // A file whose sound breaks off plays what came before.
      if (result < 0) VYRCCLogMessage("RadioPlayer: [ERROR] Sound breaks off - Frame: %llu",
                                      static_cast<unsigned long long>(decoded));
      atEnd = sourceAtEnd_ = true;
      changed_.notify_all();
      continue;
    }
    if (!formatKnown_) {
      if (rate <= 0 || channels < 1 || channels > 2) continue;
      rate_ = sourceRate_ = static_cast<int>(rate);
      channels_ = channels;
      blockAlign_ = static_cast<uint32_t>(channels) * 2;
      formatKnown_ = true;
    }
    const size_t frameBytes = static_cast<size_t>(channels_) * 2;
    const size_t frames = pcm.size() / frameBytes;
    const size_t drop = decoded < skip ? static_cast<size_t>(std::min<uint64_t>(frames, skip - decoded)) : 0;
    decoded += frames;
    AppendDecoded(pcm.data() + drop * frameBytes, (frames - drop) * frameBytes);
    changed_.notify_all();
  }
  if (failed) streamFailed_ = true;
  streamEnded_ = true;
  changed_.notify_all();
  guard.unlock();
  // The source closes outside the lock: a stream's socket or transfer may take a moment.
  sound = OpenedSound{};
}

size_t RadioPlayer::TakeSound(uint8_t* out, size_t size) {
  size -= size % std::max(1u, blockAlign_);
  size_t n = std::min(size, pending_.size());
  n -= n % std::max(1u, blockAlign_);
  std::copy(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n), out);
  pending_.erase(pending_.begin(), pending_.begin() + static_cast<std::ptrdiff_t>(n));
  changed_.notify_all();
  return n;
}

void RadioPlayer::Serve() {
  if (device_ == 0) return;
  // The device retires what it has played when asked where it is.
  MMTIME where{};
  where.wType = TIME_BYTES;
  waveOutGetPosition(device_, &where, sizeof where);
  for (Block& b : blocks_) {
    if (b.queued && (b.header.dwFlags & WHDR_DONE)) {
      played_ += b.header.dwBufferLength;
      b.queued = false;
    }
  }
  if (!playing_) return;
  const size_t blockBytes = static_cast<size_t>(rate_) * blockAlign_ * kBlockMs / 1000;
  const double factor = VolumeFactor(volume_);
  for (Block& b : blocks_) {
    if (b.queued) continue;
    b.source.resize(blockBytes);
    const size_t n = TakeSound(b.source.data(), blockBytes);
    if (n == 0) break;
    b.source.resize(n);
    b.data = b.source;
    if (factor != 1.0) {
      for (size_t i = 0; i + 1 < n; i += 2) {
        int16_t sample;
        std::memcpy(&sample, &b.data[i], 2);
        sample = static_cast<int16_t>(std::clamp<long>(std::lround(sample * factor), -32768, 32767));
        std::memcpy(&b.data[i], &sample, 2);
      }
    }
    grabbed_->Write(b.data.data(), n);
    if (b.header.dwFlags & WHDR_PREPARED) waveOutUnprepareHeader(device_, &b.header, sizeof b.header);
    b.header = WAVEHDR{};
    b.header.lpData = reinterpret_cast<LPSTR>(b.data.data());
    b.header.dwBufferLength = static_cast<DWORD>(n);
    if (waveOutPrepareHeader(device_, &b.header, sizeof b.header) != MMSYSERR_NOERROR ||
        waveOutWrite(device_, &b.header, sizeof b.header) != MMSYSERR_NOERROR) {
      break;
    }
    b.queued = true;
    b.sequence = ++sequence_;
    writtenSinceReset_ += static_cast<uint32_t>(n);
  }
}

void RadioPlayer::ResetDevice() {
  if (device_ == 0) return;
  // Held first, so that where the device stands is where it stops.
  waveOutPause(device_);
  MMTIME where{};
  where.wType = TIME_BYTES;
  waveOutGetPosition(device_, &where, sizeof where);
  for (Block& b : blocks_) {
    if (b.queued && (b.header.dwFlags & WHDR_DONE)) {
      played_ += b.header.dwBufferLength;
      b.queued = false;
    }
  }
  // What the device had not played yet goes back in front of the source, in order, as the
  // source gave it (the volume is applied again when it is handed over). The device's position
  // counts the bytes it played since it was last reset: of the blocks still queued, only the
  // bytes after it were not heard, and a block begun is taken back from where it stands.
  std::vector<Block*> waiting;
  for (Block& b : blocks_) {
    if (b.queued) waiting.push_back(&b);
  }
  std::sort(waiting.begin(), waiting.end(), [](const Block* a, const Block* b) { return a->sequence < b->sequence; });
  std::vector<uint8_t> unplayed;
  for (const Block* b : waiting) unplayed.insert(unplayed.end(), b->source.begin(), b->source.end());
  size_t unheard = std::min<size_t>(static_cast<uint32_t>(writtenSinceReset_ - where.u.cb), unplayed.size());
  if (blockAlign_ > 0) unheard -= unheard % blockAlign_;
  played_ += unplayed.size() - unheard;
  waveOutReset(device_);
  writtenSinceReset_ = 0;
  for (Block& b : blocks_) b.queued = false;
  pending_.insert(pending_.begin(), unplayed.end() - static_cast<std::ptrdiff_t>(unheard), unplayed.end());
}

void RadioPlayer::PumpThread() {
  std::unique_lock<std::mutex> guard(lock_);
  while (!quit_) {
    Serve();
    changed_.wait_for(guard, std::chrono::milliseconds(kPumpIntervalMs), [this] { return quit_; });
  }
}

bool RadioPlayer::Run() {
  std::lock_guard<std::mutex> guard(lock_);
  if (device_ == 0) return false;
  playing_ = true;
  Serve();
  return true;
}

bool RadioPlayer::Pause() {
  std::lock_guard<std::mutex> guard(lock_);
  if (device_ == 0) return false;
  playing_ = false;
  ResetDevice();
  return true;
}

void RadioPlayer::SeekSourceTo(uint64_t frame) {
  pending_.clear();
  seekFrame_ = frame;
  ++seekGeneration_;
  sourceAtEnd_ = false;
  if (resampling_) resampler_.Reset(sourceRate_, rate_, channels_);
  changed_.notify_all();
}

bool RadioPlayer::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (device_ == 0) return false;
  playing_ = false;
  ResetDevice();
  if (stream_) {
    pending_.clear();
    changed_.notify_all();
  } else {
    SeekSourceTo(0);
  }
  return true;
}

bool RadioPlayer::Seek(double seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  if (device_ == 0 || !(seconds >= 0)) return false;
  if (stream_) return seconds == 0;
  ResetDevice();
  // Beyond any file's length: the file simply ends.
  const double frame = std::min(std::floor(seconds * sourceRate_), 9.0e15);
  SeekSourceTo(static_cast<uint64_t>(frame));
  Serve();
  return true;
}

bool RadioPlayer::SetVolume(int32_t hundredthsOfDecibel) {
  std::lock_guard<std::mutex> guard(lock_);
  if (device_ == 0) return false;
  volume_ = std::clamp<int32_t>(hundredthsOfDecibel, -10000, 0);
  return true;
}

bool RadioPlayer::GetVolume(int32_t* hundredthsOfDecibel) const {
  std::lock_guard<std::mutex> guard(lock_);
  if (device_ == 0 || hundredthsOfDecibel == nullptr) return false;
  *hundredthsOfDecibel = volume_;
  return true;
}

uint64_t RadioPlayer::PlayedBytes() const {
  std::lock_guard<std::mutex> guard(lock_);
  return played_;
}

bool RadioPlayer::Ended() const {
  std::lock_guard<std::mutex> guard(lock_);
  for (const Block& b : blocks_) {
    if (b.queued && !(b.header.dwFlags & WHDR_DONE)) return false;
  }
  return (streamEnded_ || sourceAtEnd_) && pending_.empty();
}

namespace {

RadioPlayer* PlayerOf(void* player) { return static_cast<RadioPlayer*>(player); }

}  // namespace

void InstallRadioPlayer() {
  VYRRadioPlayerHooks hooks;
  hooks.create = []() -> void* { return new RadioPlayer(); };
  hooks.destroy = [](void* player) { delete PlayerOf(player); };
  hooks.load = [](void* player, const char* source, int32_t device, VYRRadioSoundFormat* format) {
    return PlayerOf(player)->Load(source != nullptr ? source : "", device, format) ? 1 : 0;
  };
  hooks.run = [](void* player) { return PlayerOf(player)->Run() ? 1 : 0; };
  hooks.pause = [](void* player) { return PlayerOf(player)->Pause() ? 1 : 0; };
  hooks.stop = [](void* player) { return PlayerOf(player)->Stop() ? 1 : 0; };
  hooks.seek = [](void* player, double seconds) { return PlayerOf(player)->Seek(seconds) ? 1 : 0; };
  hooks.setVolume = [](void* player, int32_t volume) { return PlayerOf(player)->SetVolume(volume) ? 1 : 0; };
  hooks.getVolume = [](void* player, int32_t* volume) { return PlayerOf(player)->GetVolume(volume) ? 1 : 0; };
  // A handle from the process's table, never the ring's address; an audio scope given it as
  // its source shows the grabbed sound.
  hooks.scope = [](void* player) -> uint32_t { return PlayerOf(player)->ScopeHandle(); };
  VYRRadioSetPlayerHooks(hooks);
}

}  // namespace media
