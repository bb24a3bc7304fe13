// The wave device's object: device lists and names, opening and closing the wave devices, the
// volumes through the mixer manager, the microphone level threads and the life cycle.
#include "engine/device/audio_device_wave.h"

#include <cstring>
#include <string>

#include "core/runtime/logging.h"
#include "engine/device/audio_device_buffer.h"
#include "engine/system/clock_source.h"
#include "engine/system/trace.h"
#include "platform/audio/core_audio.h"
#include "platform/text.h"

namespace engine {

using platform::audio::MakePcm16Format;

namespace {

// Drives sound in and out through the table of wave calls in calls_, with a separate mixer manager
// for levels, mutes and boost. For each side the order is: choose a device, init (which opens the
// handle), start, stop (which closes it again); the choice is refused while the side is
// initialised, and Terminate forgets it. Starting only raises a request flag, which ThreadProcess
// answers on the audio thread, or inline when threadless_ is set. critSect_ guards the handles,
// the buffer pointer and the delays, and two further threads read and set the microphone level.
constexpr bool kSpeaker = true;
constexpr bool kMicrophone = false;

// UTF-8 of a product name into a 128-byte buffer; false when it does not fit.
bool CopyUtf8(const WCHAR* wide, char out[128]) {
  // The view finds its length from the terminating zero, so the wide name must have one.
  const std::string utf8 = platform::WideToUtf8(std::u16string_view(wide));
  // The terminator needs a byte as well, so 127 bytes fit and 128 do not. A name that is too long
  // is refused whole instead of being cut inside a multi-byte character, and out is left
  // untouched.
  if (utf8.size() >= 128) return false;
  std::memcpy(out, utf8.c_str(), utf8.size() + 1);
  return true;
}

// Opens the wave device (out or in, through `open`) chosen by index or by type, when it takes the
// format: the communication device falls back to the default device when it does not.
template <typename Handle, typename Open>
MMRESULT OpenChosenDevice(Open open, bool byIndex, UINT index, int deviceType, const platform::audio::WAVEFORMATEX& format,
                          const char* direction, int32_t id, Handle& h) {
  MMRESULT res;
  if (byIndex) {
    // WAVE_FORMAT_QUERY only asks whether the device takes the format and opens nothing, hence the
    // null handle pointer. On refusal h keeps its old value and res carries the error, so callers
    // must test res before they use h.
    res = open(nullptr, index, &format, WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id, "opening %s device corresponding to device ID %u", direction, index);
      // CALLBACK_NULL means the driver reports nothing when a block is finished; progress has to
      // be found by polling.
      res = open(&h, index, &format, CALLBACK_NULL);
    }
  } else if (deviceType == AudioDeviceModule::kDefaultCommunicationDevice) {
    res = open(nullptr, WAVE_MAPPER, &format, WAVE_FORMAT_QUERY | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
    if (res == MMSYSERR_NOERROR) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id, "opening default communication device");
      res = open(&h, WAVE_MAPPER, &format, CALLBACK_NULL | WAVE_MAPPED_DEFAULT_COMMUNICATION_DEVICE);
    } else {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id, "unable to open default communication device => using default instead");
      // No query comes first here. The result of this open replaces the earlier refusal in res, so
      // the caller sees an error only if the default device fails too.
      res = open(&h, WAVE_MAPPER, &format, CALLBACK_NULL);
    }
  } else {
    // Every type other than the communication device ends here and leaves the choice to the wave
    // mapper.
    res = open(nullptr, WAVE_MAPPER, &format, WAVE_FORMAT_QUERY);
    if (res == MMSYSERR_NOERROR) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id, "opening default %s device", direction);
      res = open(&h, WAVE_MAPPER, &format, CALLBACK_NULL);
    }
  }
  return res;
}

}  // namespace

// A null calls argument selects the platform's own table. mixerManager_ is built from calls_ and
// not from the argument, so that it shares the substituted table; as members are initialised in
// declaration order, calls_ has to be declared before it. No device is opened and no thread is
// started here.
AudioDeviceWindowsWave::AudioDeviceWindowsWave(int32_t id, WaveCalls* calls)
    : id_(id),
      calls_(calls ? calls : &PlatformWaveCalls()),
      mixerManager_(id, calls_),
      timeEvent_(EventWrapper::Create()),
      recStartEvent_(EventWrapper::Create()),
      playStartEvent_(EventWrapper::Create()),
      getVolumeEvent_(EventWrapper::Create()),
      setVolumeEvent_(EventWrapper::Create()) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "engine::AudioDeviceWindowsWave::AudioDeviceWindowsWave");
}

AudioDeviceWindowsWave::~AudioDeviceWindowsWave() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed",
             "engine::AudioDeviceWindowsWave::~AudioDeviceWindowsWave");
  // Terminate ends the threads but does not close the wave handles, which is why the two stops
  // follow it.
  Terminate();
  // Devices left open by a failed stop are closed here.
  if (hWaveOut_) StopPlayout();
  if (hWaveIn_) StopRecording();
}

int64_t AudioDeviceWindowsWave::PerformanceCounter() { return static_cast<int64_t>(SystemTimeAsFileTime()); }

void AudioDeviceWindowsWave::TraceWaveOutError(MMRESULT error) const {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Error details: wave output error %u", error);
}

void AudioDeviceWindowsWave::TraceWaveInError(MMRESULT error) const {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Error details: wave input error %u", error);
}

// Does nothing on success, so callers hand over every result without testing it. It serves the
// calls whose failure is traced but does not end the operation.
void AudioDeviceWindowsWave::WarnWaveOut(MMRESULT res, const char* call) const {
  if (res == MMSYSERR_NOERROR) return;
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s failed (err=%d)", call, res);
  TraceWaveOutError(res);
}

void AudioDeviceWindowsWave::WarnWaveIn(MMRESULT res, const char* call) const {
  if (res == MMSYSERR_NOERROR) return;
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s failed (err=%d)", call, res);
  TraceWaveInError(res);
}

void AudioDeviceWindowsWave::WarnWaveOut(MMRESULT res, const char* call, int block) const {
  if (res == MMSYSERR_NOERROR) return;
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s(%d) failed (err=%d)", call, block, res);
  TraceWaveOutError(res);
}

void AudioDeviceWindowsWave::WarnWaveIn(MMRESULT res, const char* call, int block) const {
  if (res == MMSYSERR_NOERROR) return;
  Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "%s(%d) failed (err=%d)", call, block, res);
  TraceWaveInError(res);
}

int32_t AudioDeviceWindowsWave::ActiveAudioLayer(AudioDeviceModule::AudioLayer& audioLayer) const {
  audioLayer = AudioDeviceModule::kWindowsWaveAudio;
  return 0;
}

void AudioDeviceWindowsWave::AttachAudioBuffer(AudioDeviceBuffer* audioBuffer) {
  // The buffer is borrowed and is used at once, so it must not be null and must outlive its use by
  // the threads.
  ScopedCriticalSection lock(critSect_);
  ptrAudioBuffer_ = audioBuffer;
  ptrAudioBuffer_->SetRecordingSampleRate(kSampleRate);
  ptrAudioBuffer_->SetPlayoutSampleRate(kSampleRate);
  // These are the buffer's starting counts. SetStereoPlayout and SetStereoRecording below change
  // only this object's counts and do not tell the buffer.
  ptrAudioBuffer_->SetRecordingChannels(1);
  ptrAudioBuffer_->SetPlayoutChannels(2);
}

// ----------------------------------------------------------------------------------------------
// Life cycle

int32_t AudioDeviceWindowsWave::Init() {
  ScopedCriticalSection lock(critSect_);
  // A repeated Init succeeds without resetting the clocks or counters of a running device.
  if (initialized_) return 0;
  const uint32_t now = TimeGetTime();
  // All the reference times start from one reading, so the first intervals are measured from Init
  // and not from a previous session.
  prevPlayTime_ = prevRecTime_ = prevTimerCheckTime_ = prevRecByteCheckTime_ = now;
  playWarning_ = playError_ = recWarning_ = recError_ = 0;
  recordedBytes_ = 0;
  // The result is not looked at: a system without usable mixers can still play and record, and
  // InitSpeaker and InitMicrophone enumerate again.
  mixerManager_.EnumerateAll();

  // In threadless mode there is no audio thread, timer or volume thread. StartSide then calls
  // ThreadProcess itself, and VolumeEvent does the work of both volume threads.
  if (!threadless_) {
    // A thread kept from an earlier Init that failed at a later step is used again, so a retry
    // does not start a second one.
    if (!ptrThread_) {
      ptrThread_.reset(ThreadWrapper::CreateThread(ThreadFunc, this, kRealtimePriority, "engine_audio_module_thread"));
      if (!ptrThread_) {
        Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to create the audio thread");
        return -1;
      }
      unsigned int threadID = 0;
      if (!ptrThread_->Start(threadID)) {
        Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to start the audio thread");
        ptrThread_.reset();
        return -1;
      }
      threadID_ = threadID;
    }
    if (!timeEvent_->StartTimer(true, kTimerPeriodMs)) {
      Trace::Add(kTraceCritical, kTraceAudioDevice, id_, "failed to start the timer event");
      // The order matters: the thread is marked as ending first, then woken through the event,
      // then waited for. Woken before the mark, it could go round and wait again.
      ptrThread_->SetNotAlive();
      timeEvent_->Set();
      // The wrapper is released only once the thread has really stopped, because a running thread
      // still uses it and this object.
      if (ptrThread_->Stop()) {
        ptrThread_.reset();
      } else {
        Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "unable to stop the activated thread");
      }
      return -1;
    }
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "periodic timer (dT=%d) is now active", kTimerPeriodMs);

    // Cleared before the volume threads start; a flag left set by an earlier Terminate would end
    // them at their first signal.
    volumeShutdown_ = false;
    unsigned int tid = 0;
    getVolumeThread_.reset(ThreadWrapper::CreateThread(GetVolumeThreadFunc, this, kNormalPriority, "engine_wave_get_volume"));
    if (!getVolumeThread_ || !getVolumeThread_->Start(tid)) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "  failed to create the volume getter thread");
      getVolumeThread_.reset();
      return -1;
    }
    setVolumeThread_.reset(ThreadWrapper::CreateThread(SetVolumeThreadFunc, this, kNormalPriority, "engine_wave_set_volume"));
    if (!setVolumeThread_ || !setVolumeThread_->Start(tid)) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "  failed to create the volume setter thread");
      setVolumeThread_.reset();
      return -1;
    }
  }
  LogWhereSoundGoes("AudioDeviceWindowsWave", platform::audio::CurrentBackend());
  // Set last, so that after a failed step Init does its work again instead of returning early.
  initialized_ = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::Terminate() {
  if (!initialized_) return 0;
  // Entered by hand and not through a scoped lock, because it has to be left before the wait
  // below: a thread that needs critSect_ to finish its round could never end while this one held
  // it.
  critSect_.Enter();
  mixerManager_.Close();
  if (ptrThread_) {
    // Moved out while the lock is held, so ptrThread_ is already empty when the lock is left and
    // the wait runs on a local owner.
    std::unique_ptr<ThreadWrapper> thread = std::move(ptrThread_);
    critSect_.Leave();
    thread->SetNotAlive();
    timeEvent_->Set();
    if (!thread->Stop()) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to close down the audio thread");
      // The thread may still run this object: keep it.
      ptrThread_ = std::move(thread);
      return -1;
    }
  } else {
    critSect_.Leave();
  }

  // Raised before the events are set, because a volume thread tests it when it wakes from a
  // signal. The setter waits without a limit, so without its event it would never see the flag.
  volumeShutdown_ = true;
  if (getVolumeThread_) {
    getVolumeThread_->SetNotAlive();
    getVolumeEvent_->Set();
    // On failure initialized_ stays true, so Terminate can be called again; the audio thread is
    // gone by then and that part is skipped.
    if (!getVolumeThread_->Stop()) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "  failed to close down volume getter thread");
      return -1;
    }
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "  volume getter thread is now closed");
    getVolumeThread_.reset();
  }
  if (setVolumeThread_) {
    setVolumeThread_->SetNotAlive();
    setVolumeEvent_->Set();
    if (!setVolumeThread_->Stop()) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "  failed to close down volume setter thread");
      return -1;
    }
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "  volume setter thread is now closed");
    setVolumeThread_.reset();
  }
  timeEvent_->StopTimer();
  initialized_ = false;
  // The device choice does not survive Terminate: InitPlayout and InitRecording return -1 until a
  // device has been set again.
  outputDeviceIsSpecified_ = false;
  inputDeviceIsSpecified_ = false;
  return 0;
}

// The thread wrapper takes a plain function and an untyped pointer, so the object travels as void*
// and is cast back here. The volume threads below use the same pattern.
bool AudioDeviceWindowsWave::ThreadFunc(void* object) { return static_cast<AudioDeviceWindowsWave*>(object)->ThreadProcess(); }

// ----------------------------------------------------------------------------------------------
// Microphone level threads

bool AudioDeviceWindowsWave::GetVolumeThreadFunc(void* object) {
  return static_cast<AudioDeviceWindowsWave*>(object)->GetVolumeProcess();
}

bool AudioDeviceWindowsWave::SetVolumeThreadFunc(void* object) {
  return static_cast<AudioDeviceWindowsWave*>(object)->SetVolumeProcess();
}

bool AudioDeviceWindowsWave::GetVolumeProcess() {
  switch (getVolumeEvent_->Wait(1000)) {
    // Timing out is the normal case, not an error: it makes the level below be read about once a
    // second.
    case kEventTimeout:
      break;
    case kEventSignaled:
      if (volumeShutdown_) return false;
      break;
    default:
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  unknown wait termination on get volume thread");
      return false;
  }
  if (AGC_) {
    uint32_t level = 0;
    // The mixer is read without critSect_, which is taken only to use the buffer pointer. If the
    // read fails, the buffer keeps the last level it was given.
    if (MicrophoneVolume(level) == 0) {
      ScopedCriticalSection lock(critSect_);
      if (ptrAudioBuffer_) ptrAudioBuffer_->SetCurrentMicLevel(level);
    }
  }
  return true;
}

bool AudioDeviceWindowsWave::SetVolumeProcess() {
  // Unlike the getter, this thread has no periodic work, so it sleeps until it is signalled.
  switch (setVolumeEvent_->Wait(kEventInfinite)) {
    case kEventSignaled:
      if (volumeShutdown_) return false;
      break;
    case kEventTimeout:
      return true;
    default:
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  unknown wait termination on set volume thread");
      return false;
  }
  // The exchange takes the request and clears it in one step, so each request is applied once.
  // Clearing before the level is read means that a request arriving in between raises the flag
  // again and is not lost. If levels 100 and 120 are both posted before the thread wakes, only 120
  // is set.
  if (setVolumePending_.exchange(false)) {
    critSect_.Enter();
    const uint32_t level = newMicLevel_;
    // The lock is left before the mixer call, so setting the volume does not hold up the other
    // users of critSect_.
    critSect_.Leave();
    if (SetMicrophoneVolume(level) == -1) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  the required modification of the microphone volume failed");
    }
  }
  return true;
}

// Does one round of both volume threads' work without waiting. The level is read before a pending
// one is applied, so the buffer gets the level from before that change and sees the new one on the
// next call.
void AudioDeviceWindowsWave::VolumeEvent() {
  if (AGC_) {
    uint32_t level = 0;
    if (MicrophoneVolume(level) == 0) {
      ScopedCriticalSection lock(critSect_);
      if (ptrAudioBuffer_) ptrAudioBuffer_->SetCurrentMicLevel(level);
    }
  }
  if (setVolumePending_.exchange(false)) {
    critSect_.Enter();
    const uint32_t level = newMicLevel_;
    critSect_.Leave();
    if (SetMicrophoneVolume(level) == -1) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  the required modification of the microphone volume failed");
    }
  }
}

// ----------------------------------------------------------------------------------------------
// Devices

int16_t AudioDeviceWindowsWave::PlayoutDevices() { return static_cast<int16_t>(calls_->waveOutGetNumDevs()); }
int16_t AudioDeviceWindowsWave::RecordingDevices() { return static_cast<int16_t>(calls_->waveInGetNumDevs()); }

int32_t AudioDeviceWindowsWave::DeviceName(bool playout, uint16_t index, char name[128], char guid[128]) {
  const uint16_t nDevices = static_cast<uint16_t>(playout ? PlayoutDevices() : RecordingDevices());
  // 0xFFFF names device 0.
  if (index == static_cast<uint16_t>(-1)) index = 0;
  // With no devices even index 0 is refused, including one that came from 0xFFFF, because 0 >= 0
  // holds.
  if (index >= nDevices || name == nullptr) return -1;
  // Clearing the whole buffer first means that a name that does not fit leaves an empty string and
  // not old contents.
  std::memset(name, 0, 128);
  if (guid) std::memset(guid, 0, 128);
  WCHAR* product;
  // Both structures live at function level because product points into one of them and is still
  // read when the guid is filled.
  WAVEOUTCAPSW outCaps{};
  WAVEINCAPSW inCaps{};
  MMRESULT res;
  if (playout) {
    res = calls_->waveOutGetDevCapsW(index, &outCaps, sizeof outCaps);
    product = outCaps.szPname;
  } else {
    res = calls_->waveInGetDevCapsW(index, &inCaps, sizeof inCaps);
    product = inCaps.szPname;
  }
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, playout ? "waveOutGetDevCaps() failed (err=%d)"
                                                             : "waveInGetDevCaps() failed (err=%d)",
               res);
    return -1;
  }
  // A name that does not fit is only traced: the method still returns 0 and the caller gets an
  // empty name.
  if (!CopyUtf8(product, name)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "WideCharToMultiByte(CP_UTF8) failed with error code %d - 1", 122);
  }
  if (guid) {
    // The sound system offers no separate function instance id: the guid holds the product name.
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_,
               playout ? "waveOutMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)"
                       : "waveInMessage(DRV_QUERYFUNCTIONINSTANCEIDSIZE) failed (err=%d)",
               MMSYSERR_NOTSUPPORTED);
    if (!CopyUtf8(product, guid)) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "WideCharToMultiByte(CP_UTF8) failed with error code %d - 2", 122);
    }
  }
  return 0;
}

int32_t AudioDeviceWindowsWave::PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) {
  return DeviceName(true, index, name, guid);
}

int32_t AudioDeviceWindowsWave::RecordingDeviceName(uint16_t index, char name[128], char guid[128]) {
  return DeviceName(false, index, name, guid);
}

int32_t AudioDeviceWindowsWave::SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) {
  // The open handle belongs to the earlier choice, so the device can change only after
  // StopPlayout. The other three setters keep the same rule for their side.
  if (playIsInitialized_) return -1;
  outputDeviceType_ = device;
  // Tells InitPlayout and InitSpeaker to go by type; an index set earlier stays stored but is
  // ignored.
  usingOutputDeviceIndex_ = false;
  outputDeviceIsSpecified_ = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetPlayoutDevice(uint16_t index) {
  if (playIsInitialized_) return -1;
  const UINT nDevices = calls_->waveOutGetNumDevs();
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "number of availiable waveform-audio output devices is %u", nDevices);
  // With two devices, indexes 0 and 1 are accepted and 2 is refused. A refusal leaves the earlier
  // choice in force.
  if (index >= nDevices) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "device index is out of range [0,%u]", nDevices - 1);
    return -1;
  }
  outputDeviceIndex_ = index;
  usingOutputDeviceIndex_ = true;
  outputDeviceIsSpecified_ = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) {
  if (recIsInitialized_) return -1;
  inputDeviceType_ = device;
  usingInputDeviceIndex_ = false;
  inputDeviceIsSpecified_ = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetRecordingDevice(uint16_t index) {
  if (recIsInitialized_) return -1;
  const UINT nDevices = calls_->waveInGetNumDevs();
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "number of availiable waveform-audio input devices is %u", nDevices);
  // The range is checked against the devices present now. The index is used again only at
  // InitRecording, where a device that has gone since shows up as a failed open.
  if (index >= nDevices) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "device index is out of range [0,%u]", nDevices - 1);
    return -1;
  }
  inputDeviceIndex_ = index;
  usingInputDeviceIndex_ = true;
  inputDeviceIsSpecified_ = true;
  return 0;
}

// ----------------------------------------------------------------------------------------------
// Opening and closing the wave devices

// Availability queries leave a device that is set up, or running, as it is: only a device that
// was closed is opened for the question and closed again.
int32_t AudioDeviceWindowsWave::PlayoutIsAvailable(bool& available) {
  if (playIsInitialized_) {
    available = true;
    return 0;
  }
  // Noted beforehand because InitPlayout also opens the speaker in the mixer, while StopPlayout
  // closes only the wave device.
  const bool speakerWasOpen = mixerManager_.SpeakerIsInitialized();
  // InitPlayout also fails when no device has been chosen, so the answer is then false while the
  // method itself still returns 0.
  available = InitPlayout() != -1;
  // Harmless after a failed init, since StopPlayout returns at once when playout is not
  // initialised.
  StopPlayout();
  if (!speakerWasOpen && mixerManager_.SpeakerIsInitialized()) mixerManager_.CloseSpeaker();
  return 0;
}

int32_t AudioDeviceWindowsWave::RecordingIsAvailable(bool& available) {
  if (recIsInitialized_) {
    available = true;
    return 0;
  }
  const bool microphoneWasOpen = mixerManager_.MicrophoneIsInitialized();
  available = InitRecording() != -1;
  // Recording was never started here, so StopRecording closes the device without unpreparing any
  // headers.
  StopRecording();
  if (!microphoneWasOpen && mixerManager_.MicrophoneIsInitialized()) mixerManager_.CloseMicrophone();
  return 0;
}

// Puts the playout delay control back to its starting values, so nothing learned in an earlier
// session carries over. InitPlayout calls it with critSect_ held. Right afterwards PlayoutBuffer
// reports 80 ms unless a fixed size is chosen.
void AudioDeviceWindowsWave::ResetPlayoutControl() {
  playBufDelay_ = 80;
  minPlayBufDelay_ = 25;
  maxMinBuffer_ = kMinPlayBufDelayCapMs;
  dTcheckPlayBufDelay_ = 10;
  erZeroCounter_ = 0;
  startupFlag_ = 1;
  checkCounter_ = 1700;
}

int32_t AudioDeviceWindowsWave::InitPlayout() {
  // InitSpeaker below enters critSect_ again on the same thread, so the lock has to be re-entrant.
  ScopedCriticalSection lock(critSect_);
  // Tested before the initialised flag: a call during playout is an error, while a second call
  // before the start succeeds and changes nothing.
  if (playing_ || !outputDeviceIsSpecified_) return -1;
  if (playIsInitialized_) return 0;
  // Only a warning: without a mixer line the volume cannot be controlled, but the wave device may
  // still open and play.
  if (InitSpeaker() == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "InitSpeaker() failed");
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "number of availiable waveform-audio output devices is %u",
             calls_->waveOutGetNumDevs());
  // A handle still held is closed first, since storing the new one would lose it.
  if (hWaveOut_) {
    const MMRESULT res = calls_->waveOutClose(hWaveOut_);
    WarnWaveOut(res, "waveOutClose()");
    hWaveOut_ = 0;
  }
  const platform::audio::WAVEFORMATEX format = MakePcm16Format(playChannels_, kSampleRate);
  HWAVEOUT h = 0;
  MMRESULT res = OpenChosenDevice(
      [this](HWAVEOUT* p, UINT id, const platform::audio::WAVEFORMATEX* f, DWORD flags) {
        return calls_->waveOutOpen(p, id, f, flags);
      },
      usingOutputDeviceIndex_, outputDeviceIndex_, outputDeviceType_, format, "output", id_, h);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "waveOutOpen() failed (err=%d)", res);
    TraceWaveOutError(res);
    return -1;
  }
  // Stored only after a successful open, so a failure leaves hWaveOut_ at zero.
  hWaveOut_ = h;
  waveFormatOut_ = format;

  for (int n = 0; n < kBuffers; ++n) {
    WAVEHDR& hdr = waveHeaderOut_[n];
    hdr = WAVEHDR{};
    // The header points into this object's own memory, and the driver may use both until
    // StopPlayout unprepares the header, so neither may move or be freed before that.
    hdr.lpData = reinterpret_cast<LPSTR>(playBuffer_[n]);
    // The length is in bytes: two per 16-bit sample, for each channel. A stereo block therefore
    // takes 4 * kBlockSamples bytes and a mono one half of that.
    hdr.dwBufferLength = 2 * kBlockSamples * playChannels_;
    std::memset(playBuffer_[n], 0, sizeof playBuffer_[n]);
    res = calls_->waveOutPrepareHeader(hWaveOut_, &hdr);
    WarnWaveOut(res, "waveOutPrepareHeader", n);
    if (hdr.dwFlags != WHDR_PREPARED) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "waveOutPrepareHeader(%d) failed (dwFlags != WHDR_PREPARED)", n);
    }
  }
  ResetPlayoutControl();
  useHeader_ = 0;
  writtenSamples_ = writtenSamplesOld_ = playedSamplesOld_ = 0;
  sndCardPlayDelay_ = 0;
  sndCardRecDelay_ = 0;
  playBufCount_ = 0;
  writeErrors_ = 0;
  // Set once the handle, headers and counters are ready, because StartSide relies on this flag
  // alone.
  playIsInitialized_ = true;
  Trace::Add(kTraceDebug, kTraceUtility, id_, "initial playout status: _playBufDelay=%d, _minPlayBufDelay=%d",
             playBufDelay_, minPlayBufDelay_);
  return 0;
}

int32_t AudioDeviceWindowsWave::InitRecording() {
  ScopedCriticalSection lock(critSect_);
  if (recording_ || !inputDeviceIsSpecified_) return -1;
  if (recIsInitialized_) return 0;
  avgCPULoad_ = 0;
  playAcc_ = 0;
  // Also stores the microphone's volume limits, which MaxMicrophoneVolume and MinMicrophoneVolume
  // return later.
  if (InitMicrophone() == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "InitMicrophone() failed");
  }
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "number of availiable waveform-audio input devices is %u",
             calls_->waveInGetNumDevs());
  if (hWaveIn_) {
    const MMRESULT res = calls_->waveInClose(hWaveIn_);
    WarnWaveIn(res, "waveInClose()");
    hWaveIn_ = 0;
  }
  const platform::audio::WAVEFORMATEX format = MakePcm16Format(recChannels_, kSampleRate);
  HWAVEIN h = 0;
  MMRESULT res = OpenChosenDevice(
      [this](HWAVEIN* p, UINT id, const platform::audio::WAVEFORMATEX* f, DWORD flags) {
        return calls_->waveInOpen(p, id, f, flags);
      },
      usingInputDeviceIndex_, inputDeviceIndex_, inputDeviceType_, format, "input", id_, h);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "waveInOpen() failed (err=%d)", res);
    TraceWaveInError(res);
    return -1;
  }
  hWaveIn_ = h;
  waveFormatIn_ = format;
  // Unlike playout, no headers are prepared at this point, which is why StopRecording unprepares
  // them only when recording had run.
  recPutBackCount_ = 0;
  recBufCount_ = 0;
  minorCount_ = 0;
  recIsInitialized_ = true;
  return 0;
}

// Starts either side by raising its request flag and waiting for ThreadProcess to answer. No lock
// is held during the wait, so the audio thread can take critSect_ to do the work.
int32_t AudioDeviceWindowsWave::StartSide(bool playout) {
  std::atomic<bool>& initializedFlag = playout ? playIsInitialized_ : recIsInitialized_;
  std::atomic<bool>& running = playout ? playing_ : recording_;
  std::atomic<bool>& request = playout ? startPlay_ : startRec_;
  EventWrapper& started = playout ? *playStartEvent_ : *recStartEvent_;
  if (!initializedFlag) return -1;
  if (running) return 0;
  request = true;
  bool signalled;
  if (threadless_) {
    ThreadProcess();
    // Without a thread there is no event to wait for. One round is run here, and a cleared request
    // flag shows that it was served.
    signalled = !request;
  } else {
    signalled = started.Wait(kStartWaitMs) == kEventSignaled;
  }
  if (!signalled) {
    // Withdrawn before the side is closed, so that a late round of the audio thread does not try
    // to start a device that is gone.
    request = false;
    playout ? StopPlayout() : StopRecording();
    Trace::Add(kTraceError, kTraceAudioDevice, id_, playout ? "failed to activate playout" : "failed to activate recording");
    return -1;
  }
  // An answer alone is not success: the request may have been handled without the side running.
  if (!running) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, playout ? "failed to activate playing" : "failed to activate recording");
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsWave::StartPlayout() { return StartSide(true); }
int32_t AudioDeviceWindowsWave::StartRecording() { return StartSide(false); }

int32_t AudioDeviceWindowsWave::StopPlayout() {
  ScopedCriticalSection lock(critSect_);
  // Stopping a side that is not initialised succeeds, which lets the availability query call this
  // after a failed init.
  if (!playIsInitialized_) return 0;
  if (!hWaveOut_) return -1;
  playIsInitialized_ = false;
  playing_ = false;
  // Both delays are cleared, so RecordingDelay also reads 0 after playout stops, until a new value
  // is stored.
  sndCardPlayDelay_ = 0;
  sndCardRecDelay_ = 0;
  // The reset makes the driver give back the blocks it still has queued. It must come before the
  // unprepare calls, which fail for a block that is still in the queue.
  MMRESULT res = calls_->waveOutReset(hWaveOut_);
  WarnWaveOut(res, "waveOutReset()");
  for (int n = 0; n < kBuffers; ++n) {
    res = calls_->waveOutUnprepareHeader(hWaveOut_, &waveHeaderOut_[n]);
    WarnWaveOut(res, "waveOutUnprepareHeader()");
  }
  res = calls_->waveOutClose(hWaveOut_);
  WarnWaveOut(res, "waveOutClose()");
  // Cleared even when the close failed, so the handle is not used again. Another start needs
  // InitPlayout first, but the chosen device is kept.
  hWaveOut_ = 0;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "_hWaveOut is now set to NULL");
  return 0;
}

int32_t AudioDeviceWindowsWave::StopRecording() {
  ScopedCriticalSection lock(critSect_);
  if (!recIsInitialized_) return 0;
  if (!hWaveIn_) return -1;
  // Read before the flag is cleared below, as it decides whether there are headers to unprepare.
  const bool wasRecording = recording_;
  recIsInitialized_ = false;
  recording_ = false;
  MMRESULT res = calls_->waveInStop(hWaveIn_);
  WarnWaveIn(res, "waveInStop()");
  // Returns the remaining input blocks, so that their headers can be unprepared and the device
  // closed.
  res = calls_->waveInReset(hWaveIn_);
  WarnWaveIn(res, "waveInReset()");
  if (wasRecording) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "waveInUnprepareHeader() will be performed");
    for (int n = 0; n < kBuffers; ++n) {
      res = calls_->waveInUnprepareHeader(hWaveIn_, &waveHeaderIn_[n]);
      WarnWaveIn(res, "waveInUnprepareHeader()");
    }
  }
  res = calls_->waveInClose(hWaveIn_);
  WarnWaveIn(res, "waveInClose()");
  hWaveIn_ = 0;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "_hWaveIn is now set to NULL");
  return 0;
}

int32_t AudioDeviceWindowsWave::SetAGC(bool enable) {
  // Only switches the reporting of the microphone level to the buffer; a pending volume request is
  // carried out whether this is on or off.
  AGC_ = enable;
  return 0;
}

// ----------------------------------------------------------------------------------------------
// Wave-out volume

int32_t AudioDeviceWindowsWave::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
  ScopedCriticalSection lock(critSect_);
  HWAVEOUT device = hWaveOut_;
  if (!device) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "no open playout device exists => using default");
    device = 0;
  }
  // Zeroed because a failed query below is only a warning: dwSupport then stays 0 and the method
  // ends with -1 instead of acting on random bits.
  WAVEOUTCAPSW caps{};
  MMRESULT res = calls_->waveOutGetDevCapsW(device, &caps, sizeof caps);
  WarnWaveOut(res, "waveOutGetDevCaps()");
  if (!(caps.dwSupport & WAVECAPS_VOLUME)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "device does not support volume control using the Wave API");
    return -1;
  }
  if (!(caps.dwSupport & WAVECAPS_LRVOLUME)) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "device does not support volume control on both channels");
  }
  // Left goes in the low word and right in the high word: left 0x8000 and right 0x4000 give
  // 0x40008000. The cast comes before the shift because a 16-bit value would otherwise be promoted
  // to a signed int and could overflow.
  const DWORD word = static_cast<DWORD>(volumeLeft) | (static_cast<DWORD>(volumeRight) << 16);
  res = calls_->waveOutSetVolume(device, word);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "waveOutSetVolume() failed (err=%d)", res);
    TraceWaveOutError(res);
    return -1;
  }
  return 0;
}

int32_t AudioDeviceWindowsWave::WaveOutVolume(uint16_t& volumeLeft, uint16_t& volumeRight) const {
  ScopedCriticalSection lock(critSect_);
  HWAVEOUT device = hWaveOut_;
  if (!device) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "no open playout device exists => using default");
    device = 0;
  }
  WAVEOUTCAPSW caps{};
  MMRESULT res = calls_->waveOutGetDevCapsW(device, &caps, sizeof caps);
  WarnWaveOut(res, "waveOutGetDevCaps()");
  if (!(caps.dwSupport & WAVECAPS_VOLUME)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "device does not support volume control using the Wave API");
    return -1;
  }
  if (!(caps.dwSupport & WAVECAPS_LRVOLUME)) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "device does not support volume control on both channels");
  }
  DWORD word = 0;
  res = calls_->waveOutGetVolume(device, &word);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "waveOutGetVolume() failed (err=%d)", res);
    TraceWaveOutError(res);
    return -1;
  }
  // Undoes the packing in SetWaveOutVolume: 0x40008000 gives left 0x8000 and right 0x4000. The
  // outputs are written only on this successful path.
  volumeLeft = static_cast<uint16_t>(word & 0xFFFF);
  volumeRight = static_cast<uint16_t>(word >> 16);
  return 0;
}

// ----------------------------------------------------------------------------------------------
// Speaker and microphone through the mixer manager

int32_t AudioDeviceWindowsWave::SpeakerIsAvailable(bool& available) {
  // A speaker that is already open answers the question by itself and is not closed, so volume
  // control in use is not disturbed.
  if (mixerManager_.SpeakerIsInitialized()) {
    available = true;
    return 0;
  }
  if (InitSpeaker() == -1) {
    available = false;
    return 0;
  }
  available = true;
  mixerManager_.CloseSpeaker();
  return 0;
}

int32_t AudioDeviceWindowsWave::InitSpeaker() {
  ScopedCriticalSection lock(critSect_);
  // The mixer line is not reopened under a running playout. Callers that find the speaker closed
  // while playing therefore get -1.
  if (playing_) return -1;
  if (mixerManager_.EnumerateSpeakers() == -1) return -1;
  // The index or type used here is the same one that InitPlayout opens, so the mixer and wave
  // device follow one choice.
  if (usingOutputDeviceIndex_) return mixerManager_.OpenSpeaker(outputDeviceIndex_) == -1 ? -1 : 0;
  return mixerManager_.OpenSpeaker(static_cast<AudioDeviceModule::WindowsDeviceType>(outputDeviceType_)) == -1 ? -1 : 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneIsAvailable(bool& available) {
  if (mixerManager_.MicrophoneIsInitialized()) {
    available = true;
    return 0;
  }
  if (InitMicrophone() == -1) {
    available = false;
    return 0;
  }
  available = true;
  mixerManager_.CloseMicrophone();
  return 0;
}

int32_t AudioDeviceWindowsWave::InitMicrophone() {
  ScopedCriticalSection lock(critSect_);
  if (recording_) return -1;
  if (mixerManager_.EnumerateMicrophones() == -1) return -1;
  const int32_t rc = usingInputDeviceIndex_
                         ? mixerManager_.OpenMicrophone(inputDeviceIndex_)
                         : mixerManager_.OpenMicrophone(static_cast<AudioDeviceModule::WindowsDeviceType>(inputDeviceType_));
  if (rc == -1) return -1;
  uint32_t value = 0;
  if (mixerManager_.MaxMicrophoneVolume(value) == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  unable to retrieve max microphone volume");
    value = 0;
  }
  // Kept at 0 when the read failed; MaxMicrophoneVolume takes that as having no maximum and
  // returns -1.
  maxMicVolume_ = value;
  value = 0;
  if (mixerManager_.MinMicrophoneVolume(value) == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "  unable to retrieve min microphone volume");
    value = 0;
  }
  minMicVolume_ = value;
  return 0;
}

// A control question asked of the mixer manager: a speaker or microphone that is not open is
// opened for it and closed again; one that cannot be opened has no controls.
int32_t AudioDeviceWindowsWave::MixerControlIsAvailable(bool speaker, int32_t (AudioMixerManager::*query)(bool&),
                                                        bool& available) {
  const bool wasOpen = speaker ? mixerManager_.SpeakerIsInitialized() : mixerManager_.MicrophoneIsInitialized();
  // During playout a speaker that is not open cannot be opened for the question, because
  // InitSpeaker refuses, so its controls are reported as not available.
  if (!wasOpen && (speaker ? InitSpeaker() : InitMicrophone()) == -1) {
    available = false;
    return 0;
  }
  // Starts as false because the query's return value is not looked at: a query that fails without
  // writing its answer counts as not available.
  bool isAvailable = false;
  (mixerManager_.*query)(isAvailable);
  available = isAvailable;
  // Closes only what was opened for the question, so a speaker or microphone opened by the caller
  // stays open.
  if (!wasOpen) speaker ? mixerManager_.CloseSpeaker() : mixerManager_.CloseMicrophone();
  return 0;
}

int32_t AudioDeviceWindowsWave::SpeakerVolumeIsAvailable(bool& available) {
  return MixerControlIsAvailable(kSpeaker, &AudioMixerManager::SpeakerVolumeIsAvailable, available);
}

int32_t AudioDeviceWindowsWave::SetSpeakerVolume(uint32_t volume) { return mixerManager_.SetSpeakerVolume(volume); }
int32_t AudioDeviceWindowsWave::SpeakerVolume(uint32_t& volume) const { return mixerManager_.SpeakerVolume(volume); }
int32_t AudioDeviceWindowsWave::MaxSpeakerVolume(uint32_t& maxVolume) const {
  return mixerManager_.MaxSpeakerVolume(maxVolume);
}
int32_t AudioDeviceWindowsWave::MinSpeakerVolume(uint32_t& minVolume) const {
  return mixerManager_.MinSpeakerVolume(minVolume);
}
int32_t AudioDeviceWindowsWave::SpeakerVolumeStepSize(uint16_t& stepSize) const {
  return mixerManager_.SpeakerVolumeStepSize(stepSize);
}

int32_t AudioDeviceWindowsWave::MicrophoneVolumeIsAvailable(bool& available) {
  return MixerControlIsAvailable(kMicrophone, &AudioMixerManager::MicrophoneVolumeIsAvailable, available);
}

int32_t AudioDeviceWindowsWave::SetMicrophoneVolume(uint32_t volume) { return mixerManager_.SetMicrophoneVolume(volume); }

int32_t AudioDeviceWindowsWave::MicrophoneVolume(uint32_t& volume) const {
  uint32_t level = 0;
  // Read into a local first, so volume keeps its old value when the mixer fails.
  if (mixerManager_.MicrophoneVolume(level) == -1) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to retrive current microphone level");
    return -1;
  }
  volume = level;
  return 0;
}

int32_t AudioDeviceWindowsWave::MaxMicrophoneVolume(uint32_t& maxVolume) const {
  // The maximum read when the microphone was set up; none then means none now.
  if (maxMicVolume_ == 0) return -1;
  maxVolume = maxMicVolume_;
  return 0;
}

int32_t AudioDeviceWindowsWave::MinMicrophoneVolume(uint32_t& minVolume) const {
  // Also a stored value, from InitMicrophone. A failed read there is stored as 0 and cannot be
  // told from a real minimum of 0, so this never reports an error.
  minVolume = minMicVolume_;
  return 0;
}

int32_t AudioDeviceWindowsWave::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
  return mixerManager_.MicrophoneVolumeStepSize(stepSize);
}

int32_t AudioDeviceWindowsWave::SpeakerMuteIsAvailable(bool& available) {
  return MixerControlIsAvailable(kSpeaker, &AudioMixerManager::SpeakerMuteIsAvailable, available);
}

int32_t AudioDeviceWindowsWave::SetSpeakerMute(bool enable) { return mixerManager_.SetSpeakerMute(enable); }
int32_t AudioDeviceWindowsWave::SpeakerMute(bool& enabled) const { return mixerManager_.SpeakerMute(enabled); }

int32_t AudioDeviceWindowsWave::MicrophoneMuteIsAvailable(bool& available) {
  return MixerControlIsAvailable(kMicrophone, &AudioMixerManager::MicrophoneMuteIsAvailable, available);
}

int32_t AudioDeviceWindowsWave::SetMicrophoneMute(bool enable) { return mixerManager_.SetMicrophoneMute(enable); }
int32_t AudioDeviceWindowsWave::MicrophoneMute(bool& enabled) const { return mixerManager_.MicrophoneMute(enabled); }

int32_t AudioDeviceWindowsWave::MicrophoneBoostIsAvailable(bool& available) {
  return MixerControlIsAvailable(kMicrophone, &AudioMixerManager::MicrophoneBoostIsAvailable, available);
}

int32_t AudioDeviceWindowsWave::SetMicrophoneBoost(bool enable) { return mixerManager_.SetMicrophoneBoost(enable); }
int32_t AudioDeviceWindowsWave::MicrophoneBoost(bool& enabled) const { return mixerManager_.MicrophoneBoost(enabled); }

// ----------------------------------------------------------------------------------------------
// Channels, buffer and delays

int32_t AudioDeviceWindowsWave::StereoPlayoutIsAvailable(bool& available) {
  // No device is asked. Whether the chosen one really takes two channels shows only in
  // InitPlayout, when it is opened with that format.
  available = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetStereoPlayout(bool enable) {
  // Has to be set before InitPlayout, which fixes the wave format and the block length from this
  // count; a device that is already open keeps its format.
  playChannels_ = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoPlayout(bool& enabled) const {
  enabled = playChannels_ == 2;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoRecordingIsAvailable(bool& available) {
  available = true;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetStereoRecording(bool enable) {
  // Takes effect in the format built by the next InitRecording.
  recChannels_ = enable ? 2 : 1;
  return 0;
}

int32_t AudioDeviceWindowsWave::StereoRecording(bool& enabled) const {
  enabled = recChannels_ == 2;
  return 0;
}

int32_t AudioDeviceWindowsWave::SetPlayoutBuffer(AudioDeviceModule::BufferType type, uint16_t sizeMS) {
  ScopedCriticalSection lock(critSect_);
  playBufType_ = type;
  // The size is kept only for the fixed type and is ignored for others. After a fixed size of 100,
  // PlayoutBuffer returns 100; with another type it returns the current playBufDelay_.
  if (type == AudioDeviceModule::kFixedBufferSize) playBufDelayFixed_ = sizeMS;
  return 0;
}

int32_t AudioDeviceWindowsWave::PlayoutBuffer(AudioDeviceModule::BufferType& type, uint16_t& sizeMS) const {
  ScopedCriticalSection lock(critSect_);
  type = playBufType_;
  sizeMS = type == AudioDeviceModule::kFixedBufferSize ? playBufDelayFixed_ : playBufDelay_;
  return 0;
}

int32_t AudioDeviceWindowsWave::PlayoutDelay(uint16_t& delayMS) const {
  ScopedCriticalSection lock(critSect_);
  // The last value stored, not a fresh measurement; InitPlayout and StopPlayout set it to 0.
  delayMS = static_cast<uint16_t>(sndCardPlayDelay_);
  return 0;
}

int32_t AudioDeviceWindowsWave::RecordingDelay(uint16_t& delayMS) const {
  ScopedCriticalSection lock(critSect_);
  delayMS = static_cast<uint16_t>(sndCardRecDelay_);
  return 0;
}

int32_t AudioDeviceWindowsWave::CPULoad(uint16_t& load) const {
  // Scaled by 100, with the fraction cut off: 0.257 becomes 25. InitRecording sets the average
  // back to 0.
  load = static_cast<uint16_t>(100 * avgCPULoad_);
  return 0;
}

}  // namespace engine
