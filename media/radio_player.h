// The player behind "VYRRadio": a sound file, or a stream over http, https or the mms
// protocols, of mp3 (through libmpg123) or of ASF/WMA and the other containers FFmpeg's
// libraries read, decoded to 16-bit PCM and played on a wave-out device chosen by number. A
// sample grabber keeps the latest second of what went to the device. The source is read and
// decoded by a thread of its own that stays at most a few seconds ahead of the device, so a
// long file or an endless stream never sits whole in memory; the device is fed by a pump
// thread every 10 ms. Nothing from a stream is run or stored: its bytes only go through the
// decoder, and a head or a decoder that does not answer in time fails the load.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "engine/dsp_audio/stream_resampler.h"
#include "media/audio_ring.h"
#include "platform/types.h"
#include "platform/audio/wave_api.h"

struct VYRRadioSoundFormat;

namespace media {

struct OpenedSound;
// Opens the player's source (again, for a file going back) and the reader of its sound.
using SoundOpener = std::function<bool(OpenedSound*)>;

// How long a stream may keep the player waiting for its head, its first sound or more data.
constexpr uint32_t kRadioStreamTimeoutMs = 10000;
// How far a stream's reader may run ahead of the device.
constexpr uint32_t kRadioStreamAheadMs = 4000;

// Rate conversion of interleaved 16-bit PCM fed chunk by chunk, for a source whose rate the
// device does not take: the engine's stream resampler, so chunks join without a seam and
// nothing above the lower rate's band folds back into the sound.
class RadioResampler {
 public:
  void Reset(int inRate, int outRate, int channels);
  // Appends the converted chunk (whole frames of `bytes`) to `out`.
  void Process(const uint8_t* bytes, size_t size, std::vector<uint8_t>* out);

 private:
  engine::StreamResampler stream_;
  std::vector<int16_t> in_, out_;
};

// The certificate authorities (a PEM file) https streams are checked against in place of the
// system's; empty returns to the system's. For tests with a private authority.
void SetRadioTrustedCertificates(const std::string& file);

class RadioPlayer {
 public:
  RadioPlayer();
  ~RadioPlayer();
  RadioPlayer(const RadioPlayer&) = delete;
  RadioPlayer& operator=(const RadioPlayer&) = delete;

  // Opens the source ("http://", "https://", "mms://", "mmsh://" or "mmst://" for a stream,
  // else a file path) on the device (-1: the system default) and learns its format; false
  // when it cannot be read, decoded or played. A second load replaces the first.
  bool Load(const std::string& source, int device, VYRRadioSoundFormat* format);
  bool Run();
  bool Pause();
  // Stops and goes back to the start (a stream: to where it is live now).
  bool Stop();
  // A file moves to the time; a stream can only go back to its live point (0).
  bool Seek(double seconds);
  // Hundredths of a decibel: 0 full volume, -10000 silence.
  bool SetVolume(int32_t hundredthsOfDecibel);
  bool GetVolume(int32_t* hundredthsOfDecibel) const;

  // The sample grabber's ring: the latest second of the sound handed to the device.
  AudioRing& Grabbed() { return *grabbed_; }
  // The grabbed sound's handle for a page's audio scope ("Scope"): a 32-bit id from the
  // process's handle table, never an address, the same for the player's whole life and
  // refused once the player is gone; 0 when the table is full.
  uint32_t ScopeHandle();
  // Sound bytes the device has played since the load, and whether the source is played out.
  uint64_t PlayedBytes() const;
  bool Ended() const;

 private:
  struct Block {
    WAVEHDR header{};
    std::vector<uint8_t> data;    // what the device was given: the sound at the volume
    std::vector<uint8_t> source;  // the same sound as the source gave it
    bool queued = false;    // handed to the device and not yet retired
    uint64_t sequence = 0;  // order of queuing
  };
  void Close();
  // Reads and decodes the source for the device: a file from where the last seek put it, a
  // stream as it comes.
  void SourceThread(const SoundOpener& open, bool file);
  // Under lock_: whether the source may decode more (at most a few seconds ahead).
  bool HasRoom() const;
  // Under lock_: a file's sound restarts at the frame (of the file's own rate).
  void SeekSourceTo(uint64_t frame);
  void PumpThread();
  // Under lock_: feeds the device; false when nothing is left to play.
  void Serve();
  // Under lock_: the next bytes of sound, at most `size`.
  size_t TakeSound(uint8_t* out, size_t size);
  // Under lock_: stops the device and gives what it had not played back to the source.
  void ResetDevice();
  // Under lock_: newly decoded sound joins what waits for the device.
  void AppendDecoded(const uint8_t* pcm, size_t size);
  // Under lock_: opens the device at the source's rate, else at a rate it takes with the
  // sound converted to it.
  bool OpenDevice(int device);

  mutable std::mutex lock_;
  std::condition_variable changed_;
  HWAVEOUT device_ = 0;
  int channels_ = 0, rate_ = 0;
  int sourceRate_ = 0;  // the source's own rate, which rate_ (the device's) may differ from
  uint32_t blockAlign_ = 0;
  bool stream_ = false, playing_ = false, quit_ = false;
  // Decoded sound not yet handed to the device.
  std::deque<uint8_t> pending_;
  // streamEnded_: the source gives no more (or the player closes); sourceAtEnd_: a file's
  // sound is all decoded, until a seek.
  bool streamEnded_ = false, streamFailed_ = false, formatKnown_ = false, sourceAtEnd_ = false;
  bool resampling_ = false;
  RadioResampler resampler_;
  // Where a file's sound is to start: a frame, and a count that tells each start from the last.
  uint64_t seekFrame_ = 0, seekGeneration_ = 0;
  Block blocks_[4];
  uint64_t sequence_ = 0;
  uint64_t played_ = 0;
  // Bytes handed to the device since it was opened or last reset, modulo 2^32 as the device
  // counts its position.
  uint32_t writtenSinceReset_ = 0;
  int32_t volume_ = 0;
  std::shared_ptr<AudioRing> grabbed_ = std::make_shared<AudioRing>();
  HANDLE scopeHandle_ = nullptr;  // guarded by lock_
  std::thread sourceThread_, pumpThread_;
};

// The grabbed-sound ring behind a live player's scope handle; null for any other value
// (0, a closed player's handle, another kind of handle).
std::shared_ptr<AudioRing> GrabbedSoundOfScopeHandle(uint32_t handle);

// Installs the player in "VYRRadio" (VYRRadioSetPlayerHooks).
void InstallRadioPlayer();

}  // namespace media
