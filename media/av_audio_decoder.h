// The one adapter over FFmpeg's libraries (libavformat, libavcodec, libswresample): sound of
// the containers and codecs they read (ASF with Windows Media Audio among them) decoded to
// interleaved 16-bit PCM piece by piece, as it is read, so that a long file or an endless
// stream never sits whole in memory. Its bytes come from the caller's source (a file, an http
// or https stream the player reads itself), or, for the mms protocols that only these
// libraries speak, from a URL they open. Only sound demuxers are allowed, so that no playlist
// or concatenation format opens further files or URLs named by what was read.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace media {

// Where a decoder's bytes come from, read in order.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  // Up to `size` bytes into `out`: how many, 0 at the end, -1 on failure or when reading is to
  // stop.
  virtual int Read(uint8_t* out, int size) = 0;
};

// Answers true when a decoder waiting for bytes is to give up (the player is closing).
using StopAsked = std::function<bool()>;

class AvAudioDecoder {
 public:
  AvAudioDecoder();
  ~AvAudioDecoder();
  AvAudioDecoder(const AvAudioDecoder&) = delete;
  AvAudioDecoder& operator=(const AvAudioDecoder&) = delete;

  // Reads the head of the source's bytes and finds its sound; false when there is none.
  bool Open(ByteSource* source);
  // Opens an "mmsh://" or "mmst://" URL; a wait for the server longer than `timeoutMs`, or
  // `stop` answering true, gives up.
  bool OpenUrl(const std::string& url, StopAsked stop, uint32_t timeoutMs);
  // Appends the next decoded sound to `pcm` (possibly nothing): 1 while there is more, 0 at
  // the end, -1 on an error. The first sound fixes the format; a change of it is an error.
  int Decode(std::vector<uint8_t>* pcm);

  int rate() const { return rate_; }
  // 1 or 2: sound of more channels is mixed down to two.
  int channels() const { return channels_; }
  // Why the last call failed, in the libraries' words.
  const std::string& error() const { return error_; }

 private:
  struct State;
  bool FindSound();
  int Convert(std::vector<uint8_t>* pcm);
  void Fail(const char* what, int code);

  std::unique_ptr<State> state_;
  int rate_ = 0, channels_ = 0;
  std::string error_;
};

}  // namespace media
