// Streaming of the platform sound device: format choice, the render and capture threads and
// their 10 ms exchange with the audio device buffer, delays, clock drift and load. A stream
// that ends without being asked raises the side's error flag for the module to report.
#include "engine/device/audio_device_core.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "engine/audio_processing/audio_processing_adapter.h"
#include "engine/device/audio_device_buffer.h"
#include "core/runtime/logging.h"
#include "engine/system/trace.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace engine {

using namespace platform::audio;

namespace {
// Monotonic microseconds. CaptureBlocks subtracts a packet's capture stamp from this value, so
// both have to run on the same clock for the recording delay to mean anything.
uint64_t NowUs() { return platform::CurrentClock().MonotonicUs(); }
}  // namespace

// A null backend selects the current platform backend. The echo canceller is created here once and
// kept only if echo cancellation could be switched on, so a non-null aec_ means it is usable;
// EnableBuiltInAEC relies on that.
AudioDeviceCore::AudioDeviceCore(int32_t id, AudioDeviceEnumerator* backend)
    : id_(id), backend_(backend ? backend : &CurrentBackend()), aec_(AudioProcessingAdapter::Create()) {
  if (aec_ && (aec_->EnableEchoCancellation(true) != 0)) aec_.reset();
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "engine::AudioDeviceCore::AudioDeviceCore");
}

AudioDeviceCore::~AudioDeviceCore() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "engine::AudioDeviceCore::~AudioDeviceCore");
  Terminate();
}

int32_t AudioDeviceCore::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kLinuxAlsaAudio;
  return 0;
}

// audioBuffer must not be null, since it is used straight away. Only the pointer is kept, so the
// buffer has to outlive its use by the streams.
void AudioDeviceCore::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  ScopedCriticalSection lock(critSect_);
  ptrAudioBuffer_ = audioBuffer;
  // The real formats follow at InitPlayout / InitRecording.
  ptrAudioBuffer_->SetRecordingSampleRate(0);
  ptrAudioBuffer_->SetPlayoutSampleRate(0);
  ptrAudioBuffer_->SetRecordingChannels(0);
  ptrAudioBuffer_->SetPlayoutChannels(0);
}

// The answer is in available; the return value is 0 either way. The lock is left before the trial
// because InitPlayout and StopPlayout take it themselves. After a failed trial StopPlayout finds
// nothing initialized and returns at once.
int32_t AudioDeviceCore::PlayoutIsAvailable(bool& available) {
  // Asking must not disturb a stream: a side that is already set up is available as it is;
  // otherwise it is set up once to see, and closed again.
  {
    ScopedCriticalSection lock(critSect_);
    if (playIsInitialized_ || playing_) {
      available = true;
      return 0;
    }
  }
  available = InitPlayout() != -1;
  StopPlayout();
  return 0;
}

// Works as PlayoutIsAvailable does, on the capture side. With the built-in echo canceller enabled,
// the trial covers just the canceller's own format.
int32_t AudioDeviceCore::RecordingIsAvailable(bool& available) {
  {
    ScopedCriticalSection lock(critSect_);
    if (recIsInitialized_ || recording_) {
      available = true;
      return 0;
    }
  }
  available = InitRecording() != -1;
  StopRecording();
  return 0;
}

int32_t AudioDeviceCore::InitPlayout() { return InitSide(true); }
int32_t AudioDeviceCore::InitRecording() { return InitSide(false); }

// Sets up one direction: activates a client on the endpoint, picks a PCM format, derives block
// sizes, initializes the client and tells the audio buffer the format. Returns -1 while that side
// is streaming and 0 if it is already set up. Without an endpoint it fails. The initialized flag
// is set last, so a failure on the way leaves the side uninitialized.
int32_t AudioDeviceCore::InitSide(bool playout) {
  ScopedCriticalSection lock(critSect_);
  if (playout ? playing_.load() : recording_.load()) return -1;
  if (playout ? playIsInitialized_ : recIsInitialized_) return 0;
  Side& side = playout ? render_ : capture_;
  if (!side.endpoint) return -1;
  // The speaker or microphone set-up runs without the device lock. The endpoint may change in that
  // gap, which is why it is tested again after relocking. A failed set-up is only traced; the
  // stream can still be opened.
  lock.Leave();
  if ((playout ? InitSpeaker() : InitMicrophone()) == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, playout ? "InitSpeaker() failed" : "InitMicrophone() failed");
  }
  ScopedCriticalSection relock(critSect_);
  if (!side.endpoint) return -1;

  auto& client = playout ? ptrClientOut_ : ptrClientIn_;
  // The old client is released before a new one is activated on the endpoint.
  client.reset();
  HRESULT hr = side.endpoint->ActivateClient(&client);
  if (FAILED(hr)) {
    TraceHr(hr);
    client.reset();
    return -1;
  }
  WAVEFORMATEX mix;
  if (SUCCEEDED(client->GetMixFormat(&mix))) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_,
               playout ? "Audio Engine's current rendering mix format:" : "Audio Engine's current capturing mix format:");
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "nChannels      : %d", mix.nChannels);
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "nSamplesPerSec : %d", static_cast<int>(mix.nSamplesPerSec));
  }

  const uint16_t* prio = playout ? playChannelsPrioList_ : recChannelsPrioList_;
  // This start value stands if every trial below is refused.
  WAVEFORMATEX chosen = MakePcm16Format(prio[1], kCandidateRates[5]);
  bool accepted = false;
  if (!playout && builtInAecEnabled_) {
    // The echo canceller takes 16 kHz mono; nothing else is tried.
    chosen = MakePcm16Format(1, kAecRate);
    accepted = true;
  }
  // Both channel counts are tried at one rate before the next rate, so the rate outranks the
  // channel preference: with stereo preferred, mono at the first rate wins over stereo at the
  // second.
  for (uint32_t rate : kCandidateRates) {
    if (accepted) break;
    for (int c = 0; c < 2 && !accepted; ++c) {
      const WAVEFORMATEX trial = MakePcm16Format(prio[c], rate);
      WAVEFORMATEX closest;
      // Only S_OK counts. S_FALSE, with which the device merely proposes a closest format, is
      // treated as a refusal, because the engine needs exactly 16-bit PCM at the rate asked for.
      if (client->IsFormatSupported(trial, &closest) == S_OK) {
        chosen = trial;
        accepted = true;
      } else {
        Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "nChannels=%d, nSamplesPerSec=%d is not supported", prio[c],
                   static_cast<int>(rate));
      }
    }
    if (accepted) break;
  }
  // Nothing accepted: the last candidate still goes to Initialize, which decides.
  uint32_t rate = chosen.nSamplesPerSec;
  // Frames in 10 ms: 48000 gives 480, 44100 gives 441.
  uint32_t block = rate / 100;
  if (playout) {
    // The device's true rate and block are kept apart from the values shown to the engine. Delay
    // and take-back arithmetic needs the true ones: at 44.1 kHz these stay 44100 and 441 while
    // playSampleRate_ and playBlockSize_ become 44000 and 440.
    devicePlaySampleRate_ = rate;
    devicePlayBlockSize_ = rate / 100;
  }
  // A 44.1 kHz device is presented to the engine as 44 kHz in 440-frame blocks; the clock
  // drift handed with the recorded blocks accounts for the difference.
  if (block == 441) {
    rate = 44000;
    block = 440;
  }
  if (playout) {
    playAudioFrameSize_ = chosen.nBlockAlign;
    playBlockSize_ = block;
    playSampleRate_ = rate;
    playChannels_ = chosen.nChannels;
  } else {
    recAudioFrameSize_ = chosen.nBlockAlign;
    recBlockSize_ = block;
    recSampleRate_ = rate;
    recChannels_ = chosen.nChannels;
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_,
             playout ? "VoE selected this rendering format:" : "VoE selected this capturing format:");
  // The drift depends on the pair of rates, so it is worked out anew whenever either side is set
  // up.
  UpdateClockDrift();

  hr = client->Initialize(chosen, 0);
  if (FAILED(hr)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "IAudioClient::Initialize() failed:");
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "no format suggested");
    TraceHr(hr);
    client.reset();
    return -1;
  }
  // The buffer is given the presented rate, 44000 rather than 44100. With no buffer attached,
  // initialization still succeeds, but RenderBlocks and CaptureBlocks fail at their first event.
  if (ptrAudioBuffer_) {
    if (playout) {
      ptrAudioBuffer_->SetPlayoutSampleRate(playSampleRate_);
      ptrAudioBuffer_->SetPlayoutChannels(static_cast<uint8_t>(playChannels_));
    } else {
      ptrAudioBuffer_->SetRecordingSampleRate(recSampleRate_);
      ptrAudioBuffer_->SetRecordingChannels(static_cast<uint8_t>(recChannels_));
    }
  } else {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "AudioDeviceBuffer must be attached before streaming can start");
  }
  UINT32 frames = 0;
  if (SUCCEEDED(client->GetBufferSize(&frames))) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "IAudioClient::GetBufferSize() => %u (<=> %u bytes)", frames,
               frames * chosen.nBlockAlign);
  }
  if (playout) {
    playIsInitialized_ = true;
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "render side is now initialized");
  } else {
    recIsInitialized_ = true;
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "capture side is now initialized");
  }
  return 0;
}

// A 44.1 kHz side moves 441 frames in 10 ms while the engine counts 440, so it is off by one frame
// per block. Expressed in 48 kHz samples that is 48/44 = 1.0909091 for playout and 48/44.1 =
// 1.0884354, negated, for recording. If both sides are presented as 44 kHz they are off alike and
// the drift is zero. The carried fraction starts afresh too.
void AudioDeviceCore::UpdateClockDrift() {
  sampleDriftAt48kHz_ = 0.0f;
  driftAccumulator_ = 0.0f;
  if (playSampleRate_ == 44000 && recSampleRate_ != 44000) {
    sampleDriftAt48kHz_ = 1.0909091f;
  } else if (recSampleRate_ == 44000 && playSampleRate_ != 44000) {
    sampleDriftAt48kHz_ = -1.0884354f;
  }
}

bool AudioDeviceCore::PlayoutIsInitialized() const { return playIsInitialized_; }
bool AudioDeviceCore::RecordingIsInitialized() const { return recIsInitialized_; }
bool AudioDeviceCore::Playing() const { return playing_; }
bool AudioDeviceCore::Recording() const { return recording_; }

// Render set-up: initial delay, the endpoint buffer filled with silence, the stream started.
int32_t AudioDeviceCore::PrepareRender() {
  ScopedCriticalSection lock(critSect_);
  if (!ptrClientOut_) return -1;
  UINT32 bufferFrames = 0;
  int64_t latency = 0, period = 0;
  if (FAILED(ptrClientOut_->GetBufferSize(&bufferFrames)) || FAILED(ptrClientOut_->GetStreamLatency(&latency)) ||
      FAILED(ptrClientOut_->GetDevicePeriod(&period)))
    return -1;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "[REND] size of buffer       : %u", bufferFrames);
  // A stream that keeps its queue short is filled to its queue target rather than its buffer.
  UINT32 target = 0;
  if (SUCCEEDED(ptrClientOut_->EnableQueueTarget()) && SUCCEEDED(ptrClientOut_->GetQueueTarget(&target)))
    bufferFrames = target;
  renderBufferFrames_ = bufferFrames;
  // Latency and period are in units of 100 ns, so dividing by 10000 gives milliseconds; each whole
  // queued block adds 10. With latency 50000, period 100000 and 1440 frames in blocks of 480: 15 +
  // 30 = 45 ms. RenderBlocks replaces this estimate once the device clock can be read.
  sndCardPlayDelay_ = static_cast<uint32_t>((latency + period) / 10000 + 10 * (bufferFrames / playBlockSize_));
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "[REND] initial delay        : %u", sndCardPlayDelay_.load());
  writtenSamples_ = 0;
  advanceFrames_ = 0;
  // A new stream gets a fresh chance to give frames back, even if the last one refused.
  canTakeBack_ = true;
  BYTE* data = nullptr;
  if (FAILED(ptrClientOut_->GetBuffer(bufferFrames, &data)) ||
      FAILED(ptrClientOut_->ReleaseBuffer(bufferFrames, AUDCLNT_BUFFERFLAGS_SILENT)))
    return -1;
  // The silence counts as written because the device clock will run through it as well; without it
  // the measured delay would come out too short.
  writtenSamples_ += bufferFrames;
  if (FAILED(ptrClientOut_->Start())) return -1;
  return 0;
}

// Enter and Leave are called by hand because RenderBlocks itself leaves and re-enters the lock in
// the middle; it must hold the lock again on each of its returns.
int32_t AudioDeviceCore::RenderEvent() {
  // The device lock is held throughout except around the engine call.
  critSect_.Enter();
  const int32_t result = RenderBlocks();
  critSect_.Leave();
  return result;
}

// Tops the queue up until less than one block of room is left. Call with critSect_ held. A return
// of 0 means the queue is full enough, -1 ends the stream.
int32_t AudioDeviceCore::RenderBlocks() {
  if (!ptrClientOut_ || !ptrAudioBuffer_) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "output state has been modified during unlocked period");
    return -1;
  }
  for (;;) {
    UINT32 padding = 0, target = 0;
    if (FAILED(ptrClientOut_->GetCurrentPadding(&padding))) return -1;
    if (SUCCEEDED(ptrClientOut_->GetQueueTarget(&target))) renderBufferFrames_ = target;
    // The queue target can shrink below what is already queued; the min keeps the unsigned
    // subtraction from wrapping. With a target of 1440, 500 frames queued and blocks of 480, 940
    // frames are free and one block is written.
    const uint32_t framesAvailable = renderBufferFrames_ - std::min(padding, renderBufferFrames_);
    if (framesAvailable < playBlockSize_) return 0;
    const uint32_t blocks = framesAvailable / playBlockSize_;
    for (uint32_t n = 0; n < blocks; ++n) {
      BYTE* data = nullptr;
      if (FAILED(ptrClientOut_->GetBuffer(playBlockSize_, &data))) return -1;
      const uint64_t t1 = NowUs();
      // The engine produces the block without the device lock, so other calls on the device are
      // not held up by its mixing.
      critSect_.Leave();
      const int32_t nSamples = ptrAudioBuffer_->RequestPlayoutData(playBlockSize_);
      critSect_.Enter();
      // The client may have been released while the lock was open. With a render thread
      // StopPlayout joins it first, but in threadless mode nothing prevents a stop from arriving
      // here, and data would then point into a released buffer.
      if (!ptrClientOut_) {
        Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "output state has been modified during unlocked period");
        return -1;
      }
      if (nSamples == -1) {
        // A buffer once taken must be handed back; zero frames means nothing is queued.
        ptrClientOut_->ReleaseBuffer(0, 0);
        Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to read data from render client");
        return -1;
      }
      if (static_cast<uint32_t>(nSamples) != playBlockSize_) {
        Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "nSamples(%d) != _playBlockSize(%d)", nSamples,
                   static_cast<int>(playBlockSize_));
      }
      ptrAudioBuffer_->GetPlayoutData(data);
      // The far end is read straight from the device buffer, so this has to come before
      // ReleaseBuffer gives that memory back.
      if (builtInAecEnabled_ && recIsInitialized_) AnalyzePlayedBlock(reinterpret_cast<const int16_t*>(data));
      // Adds up the render time until the capture loop folds it into the load figure and clears
      // it.
      writtenProcessingUs_ += NowUs() - t1;
      if (FAILED(ptrClientOut_->ReleaseBuffer(playBlockSize_, 0))) return -1;
      writtenSamples_ += playBlockSize_;
      // The exchange takes a request exactly once. Requests do not add up: a later AdvancePlayout
      // before this point replaces an earlier one.
      if (const uint32_t advance = advanceFrames_.exchange(0)) TakeBackQueued(advance);
    }
    UINT64 frequency = 0, position = 0;
    if (SUCCEEDED(ptrClientOut_->GetClockFrequency(&frequency)) && frequency > 0 &&
        SUCCEEDED(ptrClientOut_->GetClockPosition(&position))) {
      // Delay is the time written less the time played. With 4800 frames written at 48000 (100 ms)
      // and the clock at 70 ms, the delay is 30 ms. A clock slightly ahead of the written count is
      // held at 0, and if the clock cannot be read the last value stays.
      const double ms = (static_cast<double>(writtenSamples_) / devicePlaySampleRate_ -
                         static_cast<double>(position) / static_cast<double>(frequency)) * 1000.0;
      sndCardPlayDelay_ = static_cast<uint32_t>(std::max(0.0, std::round(ms)));
    }
  }
}

// Only notes the request; the render loop carries it out after its next block, so 0 does not mean
// that anything was taken back yet. 10000 microseconds at 48000 Hz become 480 frames. The product
// is formed in 64 bits because 100000 microseconds at that rate already exceed 32.
int32_t AudioDeviceCore::AdvancePlayout(uint32_t microseconds) {
  if (!playing_ || !canTakeBack_ || devicePlaySampleRate_ == 0) return -1;
  advanceFrames_ = static_cast<uint32_t>(uint64_t{microseconds} * devicePlaySampleRate_ / 1000000);
  return 0;
}

// What is taken back is the end of the block just written: the device keeps at least one
// block queued, so it never runs dry for it, and asks for the next block that much sooner. A
// stream that gives nothing back (a sound server that cannot rewind) is asked no more.
void AudioDeviceCore::TakeBackQueued(uint32_t frames) {
  UINT32 padding = 0, dropped = 0;
  if (FAILED(ptrClientOut_->GetCurrentPadding(&padding)) || padding <= devicePlayBlockSize_) return;
  // With 1200 frames queued, a device block of 480 and 960 asked for, only 720 are dropped and 480
  // stay.
  const HRESULT hr = ptrClientOut_->DropQueued(std::min<UINT32>(frames, padding - devicePlayBlockSize_), &dropped);
  if (hr == E_NOTIMPL || (SUCCEEDED(hr) && dropped == 0)) canTakeBack_ = false;
  if (FAILED(hr)) return;
  // Dropped frames will not be played, so they leave the written count; otherwise the delay would
  // stay too high from here on.
  writtenSamples_ -= dropped;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "playout brought forward by %u frames", dropped);
}

// Runs before the capture thread exists and empties what an earlier run left behind. The frame and
// block sizes must already be set by InitSide.
int32_t AudioDeviceCore::PrepareCapture() {
  ScopedCriticalSection lock(critSect_);
  if (!ptrClientIn_) return -1;
  UINT32 bufferFrames = 0;
  if (FAILED(ptrClientIn_->GetBufferSize(&bufferFrames))) return -1;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "[CAPT] size of buffer       : %u", bufferFrames);
  captureBufferFrames_ = bufferFrames;
  // Packets are at most one endpoint buffer and whole blocks leave after each packet, so two
  // buffers always hold what is pending. Made once per start: the 10 ms path never allocates.
  syncBuffer_.assign(2u * std::max(bufferFrames, recBlockSize_) * recAudioFrameSize_, 0);
  syncBufferFill_ = 0;
  readSamples_ = 0;
  // Marks that no position is expected yet, so the first packet after a start cannot be taken for
  // a gap.
  nextCapturePosition_ = UINT64_MAX;
  lostBlock_.assign(static_cast<size_t>(recBlockSize_) * recAudioFrameSize_, 0);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "[CAPT] size of sync buffer  : %u [bytes]",
             static_cast<unsigned>(syncBuffer_.size()));
  if (FAILED(ptrClientIn_->Start())) return -1;
  return 0;
}

int32_t AudioDeviceCore::CaptureEvent() {
  critSect_.Enter();
  const int32_t result = CaptureBlocks();
  critSect_.Leave();
  return result;
}

// Drains the packets that are waiting, cuts them into 10 ms blocks and hands each to the engine.
// Call with critSect_ held; it is released around each delivery and held again on return. 0 means
// the device is drained, -1 ends the stream.
int32_t AudioDeviceCore::CaptureBlocks() {
  if (!ptrClientIn_ || !ptrAudioBuffer_) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "input state has been modified during unlocked period");
    return -1;
  }
  for (;;) {
    BYTE* data = nullptr;
    UINT32 frames = 0;
    DWORD flags = 0;
    UINT64 devicePosition = 0, qpcPosition = 0;
    const HRESULT hr = ptrClientIn_->GetCaptureBuffer(&data, &frames, &flags, &devicePosition, &qpcPosition);
    if (FAILED(hr)) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_,
                 "IAudioCaptureClient::GetBuffer returned AUDCLNT_E_BUFFER_ERROR, hr = 0x%08X", static_cast<unsigned>(hr));
      return -1;
    }
    // This is a success code, so the FAILED test above lets it through.
    if (hr == AUDCLNT_S_BUFFER_EMPTY) return 0;
    const bool silent = (flags & AUDCLNT_BUFFERFLAGS_SILENT) != 0;
    // A position past the expected one: the device dropped what this thread did not read in
    // time (it was held up longer than the device buffers). That time still passed for the
    // call: it goes to the engine ahead of the packet, too old to be sent but counted.
    const uint64_t lostFrames = nextCapturePosition_ != UINT64_MAX && devicePosition > nextCapturePosition_
                                    ? devicePosition - nextCapturePosition_
                                    : 0;
    // A silent packet stands for frames lost before it and moves the position on by none.
    nextCapturePosition_ = devicePosition + (silent ? 0 : frames);
    if (silent) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "AUDCLNT_BUFFERFLAGS_SILENT");
      data = nullptr;
    }
    // New frames go behind the part block left from the last packet.
    const size_t offset = static_cast<size_t>(syncBufferFill_) * recAudioFrameSize_;
    const size_t bytes = static_cast<size_t>(frames) * recAudioFrameSize_;
    if (offset + bytes > syncBuffer_.size()) {
      // The packet is given back before failing, as it was already taken from the device.
      ptrClientIn_->ReleaseCaptureBuffer(frames);
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "capture packet of %u frames does not fit", frames);
      return -1;
    }
    if (data) {
      std::memcpy(syncBuffer_.data() + offset, data, bytes);
    } else {
      std::memset(syncBuffer_.data() + offset, 0, bytes);
    }
    if (FAILED(ptrClientIn_->ReleaseCaptureBuffer(frames))) return -1;
    readSamples_ += frames;
    syncBufferFill_ += frames;

    // The stamp counts 100 ns units, so microseconds are multiplied by ten first and the
    // difference divided down to milliseconds. Signed arithmetic lets a stamp slightly ahead of
    // the clock come out negative instead of huge.
    const int64_t sinceCaptureMs = (static_cast<int64_t>(NowUs()) * 10 - static_cast<int64_t>(qpcPosition)) / 10000;
    if (lostFrames > 0 && DeliverLostFrames(lostFrames, sinceCaptureMs, sndCardPlayDelay_) == -1) return -1;
    // Delay of the first block in the sync buffer. With 10 ms since capture and 960 frames held in
    // blocks of 480 it is 10 + 20 - 10 = 20 ms; the loop below takes off 10 per block, so the
    // second gets 10.
    int64_t recDelay = sinceCaptureMs + (10 * int64_t{syncBufferFill_}) / recBlockSize_ - 10;
    // Read once, so that the blocks of one packet share a value even if the render thread updates
    // it meanwhile.
    const uint32_t playDelay = sndCardPlayDelay_;

    // Fewer frames than a block stay behind for the next packet.
    while (syncBufferFill_ >= recBlockSize_) {
      if (builtInAecEnabled_) {
        // The echo is removed here, so the engine sees no delays and no drift.
        CancelEcho(reinterpret_cast<int16_t*>(syncBuffer_.data()), playDelay,
                   static_cast<uint32_t>(std::max<int64_t>(0, recDelay)));
        ptrAudioBuffer_->SetRecordedBuffer(syncBuffer_.data(), recBlockSize_);
        ptrAudioBuffer_->SetVQEData(0, 0, 0);
      } else {
        ptrAudioBuffer_->SetRecordedBuffer(syncBuffer_.data(), recBlockSize_);
        // The engine takes whole samples of drift, so the fraction is carried over. At 1.0909091
        // per block most blocks report 1 and about every eleventh reports 2. The cast truncates
        // towards zero, so a negative drift carries a negative remainder in the same way.
        const float x = sampleDriftAt48kHz_ + driftAccumulator_;
        const int32_t drift = static_cast<int32_t>(x);
        driftAccumulator_ = x - static_cast<float>(drift);
        ptrAudioBuffer_->SetVQEData(playDelay, static_cast<uint32_t>(std::max<int64_t>(0, recDelay)), drift);
      }
      sndCardRecDelay_ = static_cast<uint32_t>(std::max<int64_t>(0, recDelay));

      const uint64_t t1 = NowUs();
      const bool streamStays = DeliverRecordedUnlocked();
      const uint64_t t2 = NowUs();
      // A decaying sum that settles at a hundred times the seconds spent per block, which is the
      // share of each 10 ms in use. One millisecond per block settles at 0.001 / 0.01 = 0.1, and
      // CPULoad reports that as about 10 percent.
      avgCPULoad_ = 0.99f * avgCPULoad_ + static_cast<float>(static_cast<double>(t2 - t1 + writtenProcessingUs_) / 1e6);
      writtenProcessingUs_ = 0;
      if (!streamStays) return -1;
      const size_t blockBytes = static_cast<size_t>(recBlockSize_) * recAudioFrameSize_;
      // The remaining frames move to the front. Source and target may overlap, hence memmove
      // rather than memcpy.
      std::memmove(syncBuffer_.data(), syncBuffer_.data() + blockBytes,
                   static_cast<size_t>(syncBufferFill_) * recAudioFrameSize_ - blockBytes);
      syncBufferFill_ -= recBlockSize_;
      recDelay -= 10;
    }
    // A level of 0 means the engine asks for no change. The new level is left for the volume
    // thread instead of being set here, which keeps mixer calls off the capture path. Only the
    // latest level is kept, limited to 16 bits.
    if (AGC_) {
      const uint32_t newMicLevel = ptrAudioBuffer_->NewMicLevel();
      if (newMicLevel != 0) {
        Trace::Add(kTraceStream, kTraceAudioDevice, id_, "AGC change of volume: new=%u", newMicLevel);
        std::lock_guard<std::mutex> l(volumeMutex_);
        newMicLevel_ = static_cast<uint16_t>(std::min<uint32_t>(newMicLevel, 0xFFFF));
        volumePending_ = true;
        volumeWake_.notify_one();
      }
    }
  }
}

// Hands silent blocks to the engine in place of frames the device dropped. Call with critSect_
// held; -1 means the client went away during a delivery.
int32_t AudioDeviceCore::DeliverLostFrames(uint64_t frames, int64_t ageMs, uint32_t playDelay) {
  // More than ten seconds (a suspended machine) is not worth the engine's time block by block:
  // the rest of it is left out of the call's time.
  constexpr uint64_t kMostBlocks = 1000;
  if (recBlockSize_ == 0) return 0;
  // Whole blocks only: 1000 frames in blocks of 480 make two, and the other 40 are left out.
  const uint64_t blocks = std::min<uint64_t>(frames / recBlockSize_, kMostBlocks);
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "capture lost %llu frames while held up",
             static_cast<unsigned long long>(frames));
  for (uint64_t k = 0; k < blocks; ++k) {
    // The oldest block goes first with the greatest age. Two blocks ahead of a packet 15 ms old
    // are given 35 and then 25 ms.
    const int64_t age = ageMs + static_cast<int64_t>(blocks - k) * 10;
    ptrAudioBuffer_->SetRecordedBuffer(lostBlock_.data(), recBlockSize_);
    ptrAudioBuffer_->SetVQEData(playDelay, static_cast<uint32_t>(std::max<int64_t>(0, age)), 0);
    sndCardRecDelay_ = static_cast<uint32_t>(std::max<int64_t>(0, age));
    if (!DeliverRecordedUnlocked()) return -1;
  }
  return 0;
}

// Expects critSect_ held and holds it again on return, but not during the engine call. On false
// the client has been released in between, and the caller must leave without touching it.
bool AudioDeviceCore::DeliverRecordedUnlocked() {
  critSect_.Leave();
  ptrAudioBuffer_->DeliverRecordedData();
  critSect_.Enter();
  if (ptrClientIn_) return true;
  Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "input state has been modified during unlocked period");
  return false;
}

// The pending level is copied out under volumeMutex_ and applied after it is released, so the
// capture thread never waits for the mixer. With gain control on, the actual level is then read
// back and passed to the engine, which also picks up changes made elsewhere.
void AudioDeviceCore::VolumeEvent() {
  bool pending = false;
  uint16_t level = 0;
  {
    std::lock_guard<std::mutex> l(volumeMutex_);
    pending = volumePending_;
    level = newMicLevel_;
    volumePending_ = false;
  }
  if (pending && SetMicrophoneVolume(level) == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  the required modification of the microphone volume failed");
  }
  uint32_t current = 0;
  if (AGC() && MicrophoneVolume(current) == 0) {
    ScopedCriticalSection lock(critSect_);
    if (ptrAudioBuffer_) ptrAudioBuffer_->SetCurrentMicLevel(current);
  }
}

// Audio threads ask for time-critical scheduling, as far as the system permits (a loaded
// machine delays an ordinary thread by tens of milliseconds), and trace what they got.
static void RaiseThisAudioThread(int32_t id, const char* which) {
  const bool raised = SetThreadPriorityById(GetCurrentThreadId(), THREAD_PRIORITY_TIME_CRITICAL) != FALSE;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id, "%s thread priority: %s", which, raised ? "raised" : "unchanged");
}

void AudioDeviceCore::RenderThread() {
  RaiseThisAudioThread(id_, "render");
  // The plain pointer stays good for the whole thread because StopPlayout joins this thread before
  // it releases the client.
  AudioClient* client = ptrClientOut_.get();
  for (;;) {
    const WaitResult w = client->WaitForBuffer(kBufferWaitMs);
    // Tested before the wait result, so that a requested stop is not reported as a timeout or a
    // playout error.
    if (shutdownRender_) {
      client->Stop();
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "_Rendering thread is now terminated properly");
      return;
    }
    if (w == WaitResult::kTimeout) {
      client->Stop();
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "render event timed out after 0.5 seconds");
      break;
    }
    if (w == WaitResult::kStopped) {
      client->Stop();
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "unknown wait termination on render side");
      break;
    }
    if (RenderEvent() == -1) break;
  }
  EndRenderWithError();
}

// Stops the stream, then resets it, an order the client requires. The client, the initialized flag
// and playing_ are left as they are, so StopPlayout is still needed to join the thread and close
// the side.
void AudioDeviceCore::EndRenderWithError() {
  ScopedCriticalSection lock(critSect_);
  if (ptrClientOut_) {
    ptrClientOut_->Stop();
    ptrClientOut_->Reset();
  }
  playError_ = 1;
  Trace::Add(kTraceError, kTraceUtility, id_, "kPlayoutError message posted: rendering thread has ended pre-maturely");
  // Engine traces are off in the container: the container's log says that playout ended.
  VYRCCLogMessage("AudioDeviceCore::RenderThread: [ERROR] kPlayoutError message posted: rendering thread has ended pre-maturely");
}

// Built like RenderThread: the shutdown flag comes before the wait result, and each exit but the
// requested one raises the recording error.
void AudioDeviceCore::CaptureThread() {
  RaiseThisAudioThread(id_, "capture");
  AudioClient* client = ptrClientIn_.get();
  for (;;) {
    const WaitResult w = client->WaitForBuffer(kBufferWaitMs);
    if (shutdownCapture_) {
      client->Stop();
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "_Capturing thread is now terminated properly");
      return;
    }
    if (w == WaitResult::kTimeout) {
      client->Stop();
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "capture event timed out after 0.5 seconds");
      break;
    }
    if (w == WaitResult::kStopped) {
      client->Stop();
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "unknown wait termination on capture side");
      break;
    }
    if (CaptureEvent() == -1) break;
  }
  EndCaptureWithError();
}

void AudioDeviceCore::EndCaptureWithError() {
  ScopedCriticalSection lock(critSect_);
  if (ptrClientIn_) {
    ptrClientIn_->Stop();
    ptrClientIn_->Reset();
  }
  recError_ = 1;
  Trace::Add(kTraceError, kTraceUtility, id_, "kRecordingError message posted: capturing thread has ended pre-maturely");
  VYRCCLogMessage("AudioDeviceCore::CaptureThread: [ERROR] kRecordingError message posted: capturing thread has ended pre-maturely");
}

// The level is handled once before the first wait, so the engine learns it soon after the start.
// The lock ends with each pass, which matters because VolumeEvent locks the same non-recursive
// mutex.
void AudioDeviceCore::VolumeThread() {
  for (;;) {
    VolumeEvent();
    std::unique_lock<std::mutex> l(volumeMutex_);
    // About once a second the level is read again; a level the gain control asked for is
    // applied at once.
    volumeWake_.wait_for(l, std::chrono::seconds(1), [&] { return shutdownCapture_.load() || volumePending_; });
    if (shutdownCapture_) return;
  }
}

// Needs a successful InitPlayout first; a second start returns 0 and changes nothing. The silence
// is queued and the device running before the thread begins. In threadless mode no thread is made
// and RenderEvent has to be called from outside.
int32_t AudioDeviceCore::StartPlayout() {
  if (!playIsInitialized_) return -1;
  if (renderThread_.joinable() || playing_) return 0;
  if (PrepareRender() == -1) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "rendering did not start up properly");
    return -1;
  }
  shutdownRender_ = false;
  if (!threadless_) renderThread_ = std::thread([this] { RenderThread(); });
  playing_ = true;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "rendering audio stream has now started...");
  return 0;
}

int32_t AudioDeviceCore::StopRenderThread() {
  if (!renderThread_.joinable()) return 0;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "closing down the render thread...");
  // The flag is set before the wake, so the thread sees it as soon as its wait ends rather than
  // after the full timeout. It is cleared again only once the thread has been joined.
  shutdownRender_ = true;
  ptrClientOut_->Wake();
  renderThread_.join();
  shutdownRender_ = false;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "render thread is now closed");
  return 0;
}

int32_t AudioDeviceCore::StopPlayout() {
  if (!playIsInitialized_) return 0;
  if (!renderThread_.joinable()) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "no rendering stream is active => close down the stream only");
  }
  // The thread is joined before critSect_ is taken. RenderEvent needs that lock to finish, so
  // joining with it held would deadlock.
  StopRenderThread();
  ScopedCriticalSection lock(critSect_);
  if (ptrClientOut_) ptrClientOut_->Stop();
  // Without a client the side is no longer initialized, so InitPlayout has to come before another
  // start.
  ptrClientOut_.reset();
  playIsInitialized_ = false;
  playing_ = false;
  sndCardPlayDelay_ = 0;
  return 0;
}

int32_t AudioDeviceCore::StartRecording() {
  if (!recIsInitialized_) return -1;
  if (captureThread_.joinable() || recording_) return 0;
  // The canceller needs the played signal as its reference, so playout has to be running first.
  if (builtInAecEnabled_ && !playing_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Playout must be started before recording when using the built-in AEC");
    return -1;
  }
  if (PrepareCapture() == -1) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "capturing did not start up properly");
    return -1;
  }
  shutdownCapture_ = false;
  {
    // Set before the capture thread runs: it updates both from its first block on.
    ScopedCriticalSection lock(critSect_);
    avgCPULoad_ = 0.0f;
    writtenProcessingUs_ = 0;
  }
  if (!threadless_) {
    captureThread_ = std::thread([this] { CaptureThread(); });
    volumeThread_ = std::thread([this] { VolumeThread(); });
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "capture audio stream has now started...");
  recording_ = true;
  return 0;
}

int32_t AudioDeviceCore::StopCaptureThreads() {
  if (!captureThread_.joinable() && !volumeThread_.joinable()) return 0;
  {
    // The flag is set under the mutex the volume thread waits with. Otherwise the notification
    // could fall between its test and its wait, and the stop would take up to a second.
    std::lock_guard<std::mutex> l(volumeMutex_);
    shutdownCapture_ = true;
  }
  volumeWake_.notify_all();
  if (ptrClientIn_) ptrClientIn_->Wake();
  if (captureThread_.joinable()) captureThread_.join();
  if (volumeThread_.joinable()) volumeThread_.join();
  shutdownCapture_ = false;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "capture thread is now closed");
  return 0;
}

int32_t AudioDeviceCore::StopRecording() {
  if (!recIsInitialized_) return 0;
  // As in StopPlayout, the threads are joined before the lock is taken, because both of them use
  // it.
  StopCaptureThreads();
  ScopedCriticalSection lock(critSect_);
  if (ptrClientIn_) ptrClientIn_->Stop();
  ptrClientIn_.reset();
  recIsInitialized_ = false;
  recording_ = false;
  sndCardRecDelay_ = 0;
  return 0;
}

int32_t AudioDeviceCore::EnableBuiltInAEC(bool enable) {
  ScopedCriticalSection lock(critSect_);
  // InitSide picks the capture format by this flag, so it may change only while recording is not
  // set up.
  if (recIsInitialized_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Attempt to set Windows AEC with recording already initialized");
    return -1;
  }
  if (!aec_) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "Built-in AEC DMO was not initialized properly at create time");
    return -1;
  }
  builtInAecEnabled_ = enable;
  return 0;
}

bool AudioDeviceCore::BuiltInAECIsEnabled() const { return builtInAecEnabled_; }

// The played block, as 16 kHz mono, is the far end the canceller removes from the capture.
void AudioDeviceCore::AnalyzePlayedBlock(const int16_t* samples) {
  const uint32_t frames = playBlockSize_;
  // 1920 frames are 10 ms at 192 kHz; a longer block is not passed to the canceller.
  if (frames > 1920) return;
  for (uint32_t i = 0; i < frames; ++i) {
    // Stereo is averaged with a 32-bit sum: 30000 + 30000 would not fit in 16 bits, and the shift
    // brings it back to 30000.
    aecMono_[i] = playChannels_ == 2 ? static_cast<int16_t>((int32_t{samples[2 * i]} + samples[2 * i + 1]) >> 1)
                                     : samples[i];
  }
  // CancelEcho takes the same mutex, so the canceller is not fed the far end while it works on a
  // captured block.
  std::lock_guard<std::mutex> l(aecMutex_);
  const int n = aecResampler_.Resample10Msec(aecMono_, static_cast<int>(playSampleRate_), aecReverse_,
                                            static_cast<int>(kAecRate), 1);
  // Only a full 160-sample block goes in; a failed or short conversion is dropped.
  if (n == static_cast<int>(kAecRate / 100)) aec_->AnalyzeReverseStream(aecReverse_, n, static_cast<int>(kAecRate), 1);
}

void AudioDeviceCore::CancelEcho(int16_t* samples, uint32_t playDelayMs, uint32_t recDelayMs) {
  std::lock_guard<std::mutex> l(aecMutex_);
  // The echo path is the playout delay plus the recording delay, held to 500 ms: 350 + 200 is
  // passed as 500.
  aec_->set_stream_delay_ms(static_cast<int>(std::min<uint32_t>(playDelayMs + recDelayMs, 500)));
  aec_->ProcessStream(samples, static_cast<int>(kAecRate / 100), static_cast<int>(kAecRate), 1, nullptr);
}

int32_t AudioDeviceCore::SetAGC(bool enable) {
  ScopedCriticalSection lock(critSect_);
  AGC_ = enable;
  return 0;
}

bool AudioDeviceCore::AGC() const {
  ScopedCriticalSection lock(critSect_);
  return AGC_;
}

// Not supported here: both calls return -1, and the references passed to WaveOutVolume are left
// unset.
int32_t AudioDeviceCore::SetWaveOutVolume(uint16_t, uint16_t) { return -1; }
int32_t AudioDeviceCore::WaveOutVolume(uint16_t&, uint16_t&) const { return -1; }

int32_t AudioDeviceCore::StereoPlayoutIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceCore::SetStereoPlayout(bool enable) {
  ScopedCriticalSection lock(critSect_);
  // The order steers the next InitPlayout; the other channel count stays as the fallback.
  // playChannels_ is set at once so that StereoPlayout answers before then, and InitSide later
  // overwrites it with what the device accepted.
  playChannelsPrioList_[0] = enable ? 2 : 1;
  playChannelsPrioList_[1] = enable ? 1 : 2;
  playChannels_ = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceCore::StereoPlayout(bool& enabled) const {
  enabled = playChannels_ == 2;
  return 0;
}

int32_t AudioDeviceCore::StereoRecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceCore::SetStereoRecording(bool enable) {
  ScopedCriticalSection lock(critSect_);
  // Same scheme as for playout, except that the built-in echo canceller ignores this order and
  // records mono.
  recChannelsPrioList_[0] = enable ? 2 : 1;
  recChannelsPrioList_[1] = enable ? 1 : 2;
  recChannels_ = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceCore::StereoRecording(bool& enabled) const {
  enabled = recChannels_ == 2;
  return 0;
}

// The size counts only for the fixed type; for other types the stored fixed size is left as it
// was.
int32_t AudioDeviceCore::SetPlayoutBuffer(AudioDeviceModule::BufferType type, uint16_t sizeMS) {
  ScopedCriticalSection lock(critSect_);
  playBufType_ = type;
  if (type == AudioDeviceModule::kFixedBufferSize) playBufDelayFixed_ = sizeMS;
  return 0;
}

int32_t AudioDeviceCore::PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const {
  ScopedCriticalSection lock(critSect_);
  type = playBufType_;
  // A fixed buffer reports the size that was set, any other type the delay currently measured on
  // the device.
  sizeMS = type == AudioDeviceModule::kFixedBufferSize ? playBufDelayFixed_
                                                       : static_cast<uint16_t>(sndCardPlayDelay_.load());
  return 0;
}

int32_t AudioDeviceCore::PlayoutDelay(uint16_t& delayMS) const {
  delayMS = static_cast<uint16_t>(sndCardPlayDelay_.load());
  return 0;
}

int32_t AudioDeviceCore::RecordingDelay(uint16_t& delayMS) const {
  delayMS = static_cast<uint16_t>(sndCardRecDelay_.load());
  return 0;
}

// Turns the running share of each 10 ms into percent, cutting off the fraction. The lock is needed
// because the capture loop updates the average.
int32_t AudioDeviceCore::CPULoad(uint16_t& load) const {
  ScopedCriticalSection lock(critSect_);
  load = static_cast<uint16_t>(100 * avgCPULoad_);
  return 0;
}

}  // namespace engine
