// The radio player (see radio_player.h).
#include "media/radio_player.h"

#include <curl/curl.h>
#include <mpg123.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/runtime/logging.h"
#include "core/runtime/records.h"
#include "core/runtime/urls.h"
#include "media/sound_decoder.h"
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

std::mutex trustedLock;
std::string& TrustedFile() {
  static std::string file;
  return file;
}
std::string RadioTrustedCertificates() {
  std::lock_guard<std::mutex> guard(trustedLock);
  return TrustedFile();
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
  step_ = outRate > 0 ? static_cast<double>(inRate) / outRate : 1.0;
  position_ = 1.0;
  channels_ = std::max(1, channels);
  last_.clear();
}

void RadioResampler::Process(const uint8_t* bytes, size_t size, std::vector<uint8_t>* out) {
  const size_t frames = size / (2 * static_cast<size_t>(channels_));
  if (frames == 0) return;
  // The chunk with the previous chunk's last frame in front (the first chunk repeats its own).
  std::vector<int16_t> f(static_cast<size_t>(channels_) * (frames + 1));
  std::memcpy(f.data() + channels_, bytes, frames * 2 * static_cast<size_t>(channels_));
  if (last_.empty()) std::copy(f.begin() + channels_, f.begin() + 2 * channels_, f.begin());
  else std::copy(last_.begin(), last_.end(), f.begin());
  const double end = static_cast<double>(frames);  // index of the chunk's last frame in f
  while (position_ <= end) {
    const size_t i = static_cast<size_t>(position_);
    const double frac = position_ - static_cast<double>(i);
    for (int c = 0; c < channels_; ++c) {
      const double a = f[i * channels_ + c];
      const double b = i + 1 <= frames ? f[(i + 1) * channels_ + c] : a;
      const auto v = static_cast<int16_t>(std::clamp<long>(std::lround(a + (b - a) * frac), -32768, 32767));
      uint8_t two[2];
      std::memcpy(two, &v, 2);
      out->insert(out->end(), two, two + 2);
    }
    position_ += step_;
  }
  position_ -= end;
  last_.assign(f.end() - channels_, f.end());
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
    streamEnded_ = true;  // the stream's reader stops at its next turn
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
  if (streamThread_.joinable()) streamThread_.join();
  std::lock_guard<std::mutex> guard(lock_);
  sound_.clear();
  pending_.clear();
  position_ = 0;
  played_ = 0;
  stream_ = streamFailed_ = formatKnown_ = resampling_ = false;
  streamEnded_ = false;
  channels_ = rate_ = 0;
}

bool RadioPlayer::Load(const std::string& source, int device, VYRRadioSoundFormat* format) {
  Close();
  if (source.empty()) return false;
  if (StartsWithNoCase(source, "http://") || StartsWithNoCase(source, "https://")) {
    if (!LoadStream(source)) {
      Close();
      return false;
    }
  } else if (StartsWithNoCase(source, "mms://")) {
    VYRCCLogMessage("RadioPlayer: [ERROR] Scheme not played - Source: \"%s\"", source.c_str());
    return false;
  } else {
    SoundData sound;
    if (!DecodeSoundFile(source.c_str(), &sound) || sound.bitsPerSample != 16) return false;
    std::lock_guard<std::mutex> guard(lock_);
    sound_ = std::move(sound.pcm);
    channels_ = sound.channels;
    rate_ = sound.samplesPerSecond;
  }
  std::lock_guard<std::mutex> guard(lock_);
  if (channels_ < 1 || channels_ > 2 || rate_ <= 0) return false;
  blockAlign_ = static_cast<uint32_t>(channels_) * 2;
  if (!OpenDevice(device)) return false;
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
    if (waveOutOpen(&device_, id, &wf, 0, 0, CALLBACK_NULL) == MMSYSERR_NOERROR) return true;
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
    if (stream_) {
      const std::vector<uint8_t> waiting(pending_.begin(), pending_.end());
      resampler_.Process(waiting.data(), waiting.size(), &converted);
      pending_.assign(converted.begin(), converted.end());
    } else {
      resampler_.Process(sound_.data(), sound_.size(), &converted);
      sound_ = std::move(converted);
    }
    rate_ = rate;
    return true;
  }
  return false;
}

void RadioPlayer::AppendDecoded(const std::vector<uint8_t>& pcm) {
  if (!resampling_) {
    pending_.insert(pending_.end(), pcm.begin(), pcm.end());
    return;
  }
  std::vector<uint8_t> converted;
  resampler_.Process(pcm.data(), pcm.size(), &converted);
  pending_.insert(pending_.end(), converted.begin(), converted.end());
}

bool RadioPlayer::LoadStream(const std::string& url) {
  std::unique_lock<std::mutex> guard(lock_, std::defer_lock);
  if (StartsWithNoCase(url, "https://")) {
    guard.lock();
    stream_ = true;
    streamThread_ = std::thread([this, url] { SecureStreamThread(url); });
  } else {
    std::string first;
    const net::SOCKET s = OpenHttpStream(url, &first);
    if (s == net::INVALID_SOCKET) return false;
    guard.lock();
    stream_ = true;
    streamThread_ = std::thread([this, s, first] { StreamThread(static_cast<uint64_t>(s), first); });
  }
  // The format is known once the first frames are decoded.
  const bool known = changed_.wait_for(guard, std::chrono::milliseconds(kRadioStreamTimeoutMs),
                                       [this] { return formatKnown_ || streamFailed_ || streamEnded_; });
  if (!known || !formatKnown_) {
    VYRCCLogMessage("RadioPlayer: [ERROR] No sound in the stream - Url: \"%s\"", url.c_str());
    return false;
  }
  return true;
}

void RadioPlayer::StreamThread(uint64_t socketHandle, std::string first) {
  VYRSOCKET s = static_cast<VYRSOCKET>(socketHandle);
  Mp3Feed decoder;
  std::vector<uint8_t> pcm;
  uint8_t buffer[8192];
  uint32_t waited = 0;
  bool failed = !decoder.ok();
  // The bytes that came with the head are the stream's first.
  if (!failed && !first.empty()) {
    failed = !decoder.Feed(reinterpret_cast<const uint8_t*>(first.data()), first.size(), &pcm);
    if (!failed) TakeDecoded(decoder.rate(), decoder.channels(), pcm);
  }
  while (!failed && WaitForRoom()) {
    const int n = net::recv(s, buffer, sizeof buffer, 0);
    if (n < 0) {
      const int error = net::WSAGetLastError();
      waited += kStreamReadSliceMs;
      if ((error == net::WSAETIMEDOUT || error == net::WSAEWOULDBLOCK) && waited < kRadioStreamTimeoutMs) continue;
      failed = true;
      break;
    }
    waited = 0;
    if (n == 0) break;  // the stream ended
    pcm.clear();
    if (!decoder.Feed(buffer, static_cast<size_t>(n), &pcm)) {
      failed = true;
      break;
    }
    TakeDecoded(decoder.rate(), decoder.channels(), pcm);
  }
  CloseSocketExt(&s);
  EndStream(failed);
}

bool RadioPlayer::WaitForRoom() {
  std::unique_lock<std::mutex> guard(lock_);
  changed_.wait(guard, [&] {
    const size_t ahead = static_cast<size_t>(kRadioStreamAheadMs) * std::max(1, rate_) / 1000 * std::max(2u, blockAlign_);
    return streamEnded_ || !formatKnown_ || pending_.size() < ahead;
  });
  return !streamEnded_;
}

void RadioPlayer::TakeDecoded(long rate, int channels, const std::vector<uint8_t>& pcm) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!formatKnown_ && rate > 0) {
    rate_ = static_cast<int>(rate);
    channels_ = channels;
    formatKnown_ = true;
  }
  if (formatKnown_) AppendDecoded(pcm);
  changed_.notify_all();
}

void RadioPlayer::EndStream(bool failed) {
  std::lock_guard<std::mutex> guard(lock_);
  if (failed) streamFailed_ = true;
  streamEnded_ = true;
  changed_.notify_all();
}

void RadioPlayer::SecureStreamThread(std::string url) {
  struct Reading {
    RadioPlayer* player;
    CURL* curl;
    Mp3Feed decoder;
    std::vector<uint8_t> pcm;
    bool failed = false;
  } reading{this, curl_easy_init(), {}, {}, false};
  if (reading.curl == nullptr || !reading.decoder.ok()) {
    if (reading.curl != nullptr) curl_easy_cleanup(reading.curl);
    EndStream(true);
    return;
  }
  CURL* curl = reading.curl;
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "https");
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(kRadioStreamTimeoutMs));
  // A stream that stalls as long as a connection may take is given up.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, static_cast<long>(kRadioStreamTimeoutMs / 1000));
  const std::string trusted = RadioTrustedCertificates();
  if (!trusted.empty()) curl_easy_setopt(curl, CURLOPT_CAINFO, trusted.c_str());
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &reading);
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, +[](char* bytes, size_t, size_t size, void* data) -> size_t {
    Reading* r = static_cast<Reading*>(data);
    long status = 0;
    curl_easy_getinfo(r->curl, CURLINFO_RESPONSE_CODE, &status);
    // Only a full answer (200) is a stream.
    if (status != 200 || !r->player->WaitForRoom()) return CURL_WRITEFUNC_ERROR;
    r->pcm.clear();
    if (!r->decoder.Feed(reinterpret_cast<const uint8_t*>(bytes), size, &r->pcm)) {
      r->failed = true;
      return CURL_WRITEFUNC_ERROR;
    }
    r->player->TakeDecoded(r->decoder.rate(), r->decoder.channels(), r->pcm);
    return size;
  });
  // A closing player is heard while the stream waits for bytes.
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION,
                   +[](void* data, curl_off_t, curl_off_t, curl_off_t, curl_off_t) -> int {
                     RadioPlayer* player = static_cast<RadioPlayer*>(data);
                     std::lock_guard<std::mutex> guard(player->lock_);
                     return player->streamEnded_ ? 1 : 0;
                   });
  const CURLcode code = curl_easy_perform(curl);
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  curl_easy_cleanup(curl);
  bool closing = false;
  {
    std::lock_guard<std::mutex> guard(lock_);
    closing = streamEnded_;
  }
  const bool failed = reading.failed || (code != CURLE_OK && !closing);
  if (failed && status != 200)
    VYRCCLogMessage("RadioPlayer: [ERROR] Stream not opened - Url: \"%s\", Status: %ld, Reason: \"%s\"", url.c_str(),
                    status, curl_easy_strerror(code));
  EndStream(failed);
}

size_t RadioPlayer::TakeSound(uint8_t* out, size_t size) {
  size -= size % std::max(1u, blockAlign_);
  if (!stream_) {
    const size_t n = std::min(size, sound_.size() - std::min(position_, sound_.size()));
    std::memcpy(out, sound_.data() + position_, n);
    position_ += n;
    return n;
  }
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
    b.data.resize(blockBytes);
    const size_t n = TakeSound(b.data.data(), blockBytes);
    if (n == 0) break;
    b.data.resize(n);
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
  }
}

void RadioPlayer::ResetDevice() {
  if (device_ == 0) return;
  MMTIME where{};
  where.wType = TIME_BYTES;
  waveOutGetPosition(device_, &where, sizeof where);
  for (Block& b : blocks_) {
    if (b.queued && (b.header.dwFlags & WHDR_DONE)) {
      played_ += b.header.dwBufferLength;
      b.queued = false;
    }
  }
  // What the device had not played yet goes back in front of the source, in order.
  std::vector<Block*> waiting;
  for (Block& b : blocks_) {
    if (b.queued) waiting.push_back(&b);
  }
  std::sort(waiting.begin(), waiting.end(), [](const Block* a, const Block* b) { return a->sequence < b->sequence; });
  std::vector<uint8_t> unplayed;
  for (const Block* b : waiting) unplayed.insert(unplayed.end(), b->data.begin(), b->data.end());
  waveOutReset(device_);
  for (Block& b : blocks_) b.queued = false;
  if (stream_) {
    pending_.insert(pending_.begin(), unplayed.begin(), unplayed.end());
  } else {
    position_ -= std::min(position_, unplayed.size());
  }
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

bool RadioPlayer::Stop() {
  std::lock_guard<std::mutex> guard(lock_);
  if (device_ == 0) return false;
  playing_ = false;
  ResetDevice();
  if (stream_) {
    pending_.clear();
    changed_.notify_all();
  } else {
    position_ = 0;
  }
  return true;
}

bool RadioPlayer::Seek(double seconds) {
  std::lock_guard<std::mutex> guard(lock_);
  if (device_ == 0 || !(seconds >= 0)) return false;
  if (stream_) return seconds == 0;
  ResetDevice();
  const double byte = std::floor(seconds * rate_) * blockAlign_;
  position_ = byte >= static_cast<double>(sound_.size()) ? sound_.size() : static_cast<size_t>(byte);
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
  return stream_ ? streamEnded_ && pending_.empty() : position_ >= sound_.size();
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
