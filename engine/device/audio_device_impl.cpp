// Audio device module: creation, the init check in front of every device operation, the
// answer traces, and the once-a-second error and warning poll.
#include "engine/device/audio_device_impl.h"

#include "core/runtime/logging.h"
#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_wave.h"
#include "engine/system/clock_source.h"
#include "engine/system/trace.h"

namespace engine {

// Every guarded method below dereferences ptrAudioDevice_ with no null test of its own, and this
// check is what allows it: initialized_ turns true only in Init, after a non-null device has
// started, and UsePlatformDevice refuses to swap the device while the flag is set. The macro
// leaves off its last semicolon and hides a return, so use it as a statement of its own in a
// method that returns a signed integer.
#define CHECK_INITIALIZED() \
  if (!initialized_) return -1
// The variant for methods that return bool. With it, a module that is not initialized answers
// false, the same as a device that says no, so a caller who must tell the two apart has to ask
// Initialized first.
#define CHECK_INITIALIZED_BOOL() \
  if (!initialized_) return false

// Builds the module in two steps, because a constructor cannot return a failure. The || stops at
// the first failing step, so the buffer is attached only when a device exists. On failure the
// object is deleted directly, since no one else has seen the pointer yet. On success Create calls
// no AddRef itself.
AudioDeviceModule* AudioDeviceModule::Create(int32_t id, AudioLayer audioLayer) {
  auto* module = new AudioDeviceModuleImpl(id, audioLayer);
  module->CheckPlatform();
  if (module->CreatePlatformSpecificObjects() == -1 || module->AttachAudioBuffer() == -1) {
    delete module;
    return nullptr;
  }
  return module;
}

// Starting lastProcessTime_ at the current time puts the first poll one second after construction
// instead of at once.
AudioDeviceModuleImpl::AudioDeviceModuleImpl(int32_t id, AudioLayer audioLayer)
    : id_(id), platformAudioLayer_(audioLayer), lastProcessTime_(TimeGetTime()) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "engine::AudioDeviceModuleImpl::AudioDeviceModuleImpl");
}

AudioDeviceModuleImpl::~AudioDeviceModuleImpl() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed",
             "engine::AudioDeviceModuleImpl::~AudioDeviceModuleImpl");
  // The device holds a raw pointer to audioDeviceBuffer_, a member of this object. Destroying the
  // device here, in the destructor body, ends its use of the buffer before any member is
  // destroyed, whatever order the members are declared in.
  ptrAudioDevice_.reset();
}

int32_t AudioDeviceModuleImpl::CheckPlatform() {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceModuleImpl::CheckPlatform");
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "current platform is LINUX");
  return 0;
}

// Returns the layer the module was asked for, or kWindowsWaveAudio once
// CreatePlatformSpecificObjects has fallen back to the wave device. An unknown value is traced as
// a warning but still returned unchanged; the creation code then matches no branch and fails.
// ActiveAudioLayer differs in that it asks the device itself.
AudioDeviceModule::AudioLayer AudioDeviceModuleImpl::PlatformAudioLayer() const {
  switch (platformAudioLayer_) {
    case kPlatformDefaultAudio:
      Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: kPlatformDefaultAudio");
      break;
    case kWindowsWaveAudio:
      Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: kWindowsWaveAudio");
      break;
    case kWindowsCoreAudio:
      Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: kWindowsCoreAudio");
      break;
    case kLinuxAlsaAudio:
      Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: kLinuxAlsaAudio");
      break;
    default:
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "output: INVALID");
      break;
  }
  return platformAudioLayer_;
}

// Picks the device class from the requested layer and leaves it owned by ptrAudioDevice_, neither
// started nor attached to the buffer; AttachAudioBuffer and Init do those steps. Returns -1 when
// no branch made a device.
int32_t AudioDeviceModuleImpl::CreatePlatformSpecificObjects() {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceModuleImpl::CreatePlatformSpecificObjects");
  // The choice works on this copy, so the rewrite of platformAudioLayer_ in the fallback cannot
  // disturb the branches.
  const AudioLayer layer = PlatformAudioLayer();
  // Both devices sit on the sound backend (ALSA or the file backend). The default and core
  // layers get the stream device only when a trial of it opens, both ways, the endpoints it
  // would really use: the default communication and default endpoints. Every other listed
  // endpoint is left out on purpose: ALSA lists plug-in configurations (surround71, hdmi and
  // the like) that need more channels or outputs than the machine has, and even its real
  // hardware PCMs are held by the sound server on most desktops, so nearly every machine with
  // a card lists one that cannot be opened; failing on those would take the stream device and
  // its echo canceller from almost every user. Only a machine whose stream device cannot open
  // what it would use is served by the wave device, which opens only the device in use. The
  // ALSA layer asks for the stream device itself and gets it without the trial. A layer that
  // no device serves gives no module.
  if (layer == kWindowsWaveAudio) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Windows Wave APIs will be utilized");
    ptrAudioDevice_ = std::make_unique<AudioDeviceWindowsWave>(id_);
  } else if (layer == kPlatformDefaultAudio || layer == kWindowsCoreAudio) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "attempting to use the Windows Core Audio APIs...");
    if (AudioDeviceCore::CoreAudioIsSupported()) {
      ptrAudioDevice_ = std::make_unique<AudioDeviceCore>(id_);
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Windows Core Audio APIs will be utilized");
    } else {
      ptrAudioDevice_ = std::make_unique<AudioDeviceWindowsWave>(id_);
      // Records the fallback, so that PlatformAudioLayer names the wave device from now on. When
      // the stream device is taken, the field keeps the requested value, which may still be
      // kPlatformDefaultAudio.
      platformAudioLayer_ = kWindowsWaveAudio;
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
                 "Windows Core Audio is *not* supported => Wave APIs will be utilized instead");
      // Engine traces are off in the container: its log says why sound takes the other path.
      VYRCCLogMessage("AudioDeviceModuleImpl: a sound device cannot be opened as a stream, the wave device "
                      "serves sound");
    }
  } else if (layer == kLinuxAlsaAudio) {
    ptrAudioDevice_ = std::make_unique<AudioDeviceCore>(id_);
  }
  if (ptrAudioDevice_) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Linux sound backend \"%s\" will be utilized",
               platform::audio::CurrentBackend().BackendName());
  }
  if (!ptrAudioDevice_) {
    Trace::Add(kTraceCritical, kTraceAudioDevice, id_,
               "unable to create the platform specific audio device implementation");
    return -1;
  }
  return 0;
}

// Replaces the device with one supplied by the caller and takes ownership of it. Allowed only
// before Init or after a successful Terminate, because initialized_ speaks for the device that was
// started. A refused device is destroyed with the parameter; an accepted one destroys the previous
// device on assignment and must be given the buffer again, hence the attach.
int32_t AudioDeviceModuleImpl::UsePlatformDevice(std::unique_ptr<PlatformAudioDevice> device) {
  if (!device || initialized_) return -1;
  ptrAudioDevice_ = std::move(device);
  return AttachAudioBuffer();
}

// Lends the module's own buffer to the device. The buffer stays a member of the module, so the
// device must not delete it or use it after the module is gone. The id goes in first, so the
// buffer already carries it when the device receives the pointer.
int32_t AudioDeviceModuleImpl::AttachAudioBuffer() {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceModuleImpl::AttachAudioBuffer");
  if (!ptrAudioDevice_) return -1;
  audioDeviceBuffer_.SetId(static_cast<uint32_t>(id_));
  ptrAudioDevice_->AttachAudioBuffer(&audioDeviceBuffer_);
  return 0;
}

// The new id tags this module's traces from here on, and it is the value AttachAudioBuffer hands
// to the buffer the next time it runs.
int32_t AudioDeviceModuleImpl::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

// Milliseconds left until one second has passed since the last Process. With a last run at 5000, a
// call at 5400 gives 600. A call at 6200 gives -200, because the difference is cast to a signed
// type, so zero or less means a poll is due.
int32_t AudioDeviceModuleImpl::TimeUntilNextProcess() {
  const uint32_t now = TimeGetTime();
  return static_cast<int32_t>(lastProcessTime_ + 1000 - now);
}

// Collects the four condition flags the device raises and reports each to the observer on the
// calling thread. It needs a device but not Init, and it does not check the time itself: each call
// polls, and the one-second pace is left to callers of TimeUntilNextProcess.
int32_t AudioDeviceModuleImpl::Process() {
  lastProcessTime_ = TimeGetTime();
  if (!ptrAudioDevice_) return 0;
  if (ptrAudioDevice_->PlayoutWarning()) {
    // The lock is held through the callback, so another thread in RegisterEventObserver waits
    // until the report is over and cannot replace the observer in the middle of it. A slow
    // observer therefore holds up both this poll and such a registration.
    ScopedCriticalSection lock(critSectEventCb_);
    if (ptrCbAudioDeviceObserver_) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "=> OnWarningIsReported(kPlayoutWarning)");
      ptrCbAudioDeviceObserver_->OnWarningIsReported(AudioDeviceObserver::kPlayoutWarning);
    }
    // The flag is cleared even when no observer is registered. An observer that registers later is
    // thus not told of a condition from before its time, and one condition is not reported again
    // at each poll.
    ptrAudioDevice_->ClearPlayoutWarning();
  }
  if (ptrAudioDevice_->PlayoutError()) {
    ScopedCriticalSection lock(critSectEventCb_);
    if (ptrCbAudioDeviceObserver_) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "=> OnErrorIsReported(kPlayoutError)");
      ptrCbAudioDeviceObserver_->OnErrorIsReported(AudioDeviceObserver::kPlayoutError);
    }
    ptrAudioDevice_->ClearPlayoutError();
  }
  if (ptrAudioDevice_->RecordingWarning()) {
    ScopedCriticalSection lock(critSectEventCb_);
    if (ptrCbAudioDeviceObserver_) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "=> OnWarningIsReported(kRecordingWarning)");
      ptrCbAudioDeviceObserver_->OnWarningIsReported(AudioDeviceObserver::kRecordingWarning);
    }
    ptrAudioDevice_->ClearRecordingWarning();
  }
  // Each condition takes the lock anew, so the observer may change between two reports of the same
  // poll.
  if (ptrAudioDevice_->RecordingError()) {
    ScopedCriticalSection lock(critSectEventCb_);
    if (ptrCbAudioDeviceObserver_) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "=> OnErrorIsReported(kRecordingError)");
      ptrCbAudioDeviceObserver_->OnErrorIsReported(AudioDeviceObserver::kRecordingError);
    }
    ptrAudioDevice_->ClearRecordingError();
  }
  return 0;
}

int32_t AudioDeviceModuleImpl::AddRef() { return ++refCount_; }

// Gives up one reference and destroys the module when the count reaches zero.
int32_t AudioDeviceModuleImpl::Release() {
  // The new count is kept in a local because refCount_ no longer exists after delete this. The
  // caller must not touch the module once it gets 0 back.
  const int32_t count = --refCount_;
  if (count == 0) delete this;
  return count;
}

// Asks the device which layer it really uses, so it can name a concrete one where
// PlatformAudioLayer still says default. There is no init check, so the answer can be had before
// Init. The caller's variable is written only on success.
int32_t AudioDeviceModuleImpl::ActiveAudioLayer(AudioLayer* audioLayer) const {
  AudioDeviceModule::AudioLayer activeAudio;
  if (!audioLayer || ptrAudioDevice_->ActiveAudioLayer(activeAudio) == -1) return -1;
  *audioLayer = activeAudio;
  switch (activeAudio) {
    case kWindowsWaveAudio:
      Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: kWindowsWaveAudio");
      break;
    case kWindowsCoreAudio:
      Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: kWindowsCoreAudio");
      break;
    case kLinuxAlsaAudio:
      Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: kLinuxAlsaAudio");
      break;
    default:
      Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: NOT_SUPPORTED");
      break;
  }
  return 0;
}

// The two device name queries store kAdmErrArgument here when name is null. The other failures in
// these methods return -1 and leave the stored value as it was.
AudioDeviceModule::ErrorCode AudioDeviceModuleImpl::LastError() const { return lastError_; }

// Null turns the reports off, since Process tests the pointer before each call. Taking the same
// lock as Process means that a change made from another thread waits for a running report to
// finish.
int32_t AudioDeviceModuleImpl::RegisterEventObserver(AudioDeviceObserver* eventCallback) {
  ScopedCriticalSection lock(critSectEventCb_);
  ptrCbAudioDeviceObserver_ = eventCallback;
  return 0;
}

// The callback is kept by the buffer, not by the module, so it can be registered before Init and
// is not tied to the choice of device. It has its own lock, which keeps it from waiting on an
// event report.
int32_t AudioDeviceModuleImpl::RegisterAudioCallback(AudioTransport* audioCallback) {
  ScopedCriticalSection lock(critSectAudioCb_);
  audioDeviceBuffer_.RegisterAudioCallback(audioCallback);
  return 0;
}

// A second call returns 0 without touching the device. The flag is set only after the device has
// started, so a failed Init leaves the module closed to device operations and can be tried again.
int32_t AudioDeviceModuleImpl::Init() {
  if (initialized_) return 0;
  if (!ptrAudioDevice_) return -1;
  if (ptrAudioDevice_->Init() == -1) return -1;
  initialized_ = true;
  return 0;
}

// If the device fails to stop, initialized_ stays true: operations still reach the device and
// Terminate can be repeated. After a success the device object is kept, so Init may start it once
// more.
int32_t AudioDeviceModuleImpl::Terminate() {
  if (!initialized_) return 0;
  if (ptrAudioDevice_->Terminate() == -1) return -1;
  initialized_ = false;
  return 0;
}

bool AudioDeviceModuleImpl::Initialized() const {
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: %d", initialized_);
  return initialized_;
}

// The result is signed so that -1 can mean not initialized. The device's own answer is traced and
// returned as it is, including a negative one.
int16_t AudioDeviceModuleImpl::PlayoutDevices() {
  CHECK_INITIALIZED();
  const int16_t n = ptrAudioDevice_->PlayoutDevices();
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: #playout devices=%d", n);
  return n;
}

int16_t AudioDeviceModuleImpl::RecordingDevices() {
  CHECK_INITIALIZED();
  const int16_t n = ptrAudioDevice_->RecordingDevices();
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: #recording devices=%d", n);
  return n;
}

// name is required and guid is optional: a null guid is passed on to the device as it is, and only
// its trace is skipped. The bounds of index are left to the device, whose -1 comes back to the
// caller.
int32_t AudioDeviceModuleImpl::PlayoutDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                 char guid[kAdmMaxGuidSize]) {
  CHECK_INITIALIZED();
  if (!name) {
    lastError_ = kAdmErrArgument;
    return -1;
  }
  if (ptrAudioDevice_->PlayoutDeviceName(index, name, guid) == -1) return -1;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: name=%s", name);
  if (guid) Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: guid=%s", guid);
  return 0;
}

int32_t AudioDeviceModuleImpl::RecordingDeviceName(uint16_t index, char name[kAdmMaxDeviceNameSize],
                                                   char guid[kAdmMaxGuidSize]) {
  CHECK_INITIALIZED();
  if (!name) {
    lastError_ = kAdmErrArgument;
    return -1;
  }
  if (ptrAudioDevice_->RecordingDeviceName(index, name, guid) == -1) return -1;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: name=%s", name);
  if (guid) Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: guid=%s", guid);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutDevice(uint16_t index) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetPlayoutDevice(index);
}
// Selects by device type instead of list position. A plain integer argument always lands in the
// uint16_t overload, because C++ does not convert integers to an enumeration implicitly.
int32_t AudioDeviceModuleImpl::SetPlayoutDevice(WindowsDeviceType device) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetPlayoutDevice(device);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(uint16_t index) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetRecordingDevice(index);
}
int32_t AudioDeviceModuleImpl::SetRecordingDevice(WindowsDeviceType device) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetRecordingDevice(device);
}

// The bool-out queries share one shape: forward, write on success, trace the answer.
#define FORWARD_AVAILABLE(call)                                                              \
  CHECK_INITIALIZED();                                                                       \
  if (!available) return -1;                                                                 \
  bool isAvailable = false;                                                                  \
  if (ptrAudioDevice_->call(isAvailable) == -1) return -1;                                   \
  *available = isAvailable;                                                                  \
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: available=%d", isAvailable); \
  return 0

// Must be the whole body of a method whose parameter is named enabled, since it refers to that
// name, declares a local and ends in a return. The device writes to the local, so the caller's
// variable keeps its old value on any failure.
#define FORWARD_ENABLED(call)                                                              \
  CHECK_INITIALIZED();                                                                     \
  if (!enabled) return -1;                                                                 \
  bool onOff = false;                                                                      \
  if (ptrAudioDevice_->call(onOff) == -1) return -1;                                       \
  *enabled = onOff;                                                                        \
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: enabled=%u", onOff ? 1 : 0); \
  return 0

// The macro argument is the name of the device method, so this becomes
// ptrAudioDevice_->PlayoutIsAvailable(isAvailable). The parameter has to be called available for
// the macro to compile.
int32_t AudioDeviceModuleImpl::PlayoutIsAvailable(bool* available) { FORWARD_AVAILABLE(PlayoutIsAvailable); }

int32_t AudioDeviceModuleImpl::InitPlayout() {
  CHECK_INITIALIZED();
  // The buffer is prepared first, so the device finds it ready if it uses it during its own setup.
  // If the device then fails, the buffer has already been prepared; a new call runs both steps
  // again.
  audioDeviceBuffer_.InitPlayout();
  return ptrAudioDevice_->InitPlayout();
}

bool AudioDeviceModuleImpl::PlayoutIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->PlayoutIsInitialized();
}

int32_t AudioDeviceModuleImpl::RecordingIsAvailable(bool* available) { FORWARD_AVAILABLE(RecordingIsAvailable); }

int32_t AudioDeviceModuleImpl::InitRecording() {
  CHECK_INITIALIZED();
  // Same order as for playout: buffer first, then device.
  audioDeviceBuffer_.InitRecording();
  return ptrAudioDevice_->InitRecording();
}

bool AudioDeviceModuleImpl::RecordingIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->RecordingIsInitialized();
}

// This and the start and stop calls that follow add only the init check. Whether InitPlayout or
// InitRecording has run is not tested here; the device judges that and its result is returned
// unchanged.
int32_t AudioDeviceModuleImpl::StartPlayout() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->StartPlayout();
}
int32_t AudioDeviceModuleImpl::StopPlayout() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->StopPlayout();
}
bool AudioDeviceModuleImpl::Playing() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->Playing();
}
int32_t AudioDeviceModuleImpl::StartRecording() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->StartRecording();
}
int32_t AudioDeviceModuleImpl::StopRecording() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->StopRecording();
}
bool AudioDeviceModuleImpl::Recording() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->Recording();
}

int32_t AudioDeviceModuleImpl::SetAGC(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetAGC(enable);
}
bool AudioDeviceModuleImpl::AGC() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->AGC();
}

int32_t AudioDeviceModuleImpl::SetWaveOutVolume(uint16_t volumeLeft, uint16_t volumeRight) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetWaveOutVolume(volumeLeft, volumeRight);
}

// Both pointers are required, and the two values are written together after the device has
// answered, so a caller never gets one channel's volume without the other.
int32_t AudioDeviceModuleImpl::WaveOutVolume(uint16_t* volumeLeft, uint16_t* volumeRight) const {
  CHECK_INITIALIZED();
  if (!volumeLeft || !volumeRight) return -1;
  uint16_t l = 0, r = 0;
  if (ptrAudioDevice_->WaveOutVolume(l, r) == -1) return -1;
  *volumeLeft = l;
  *volumeRight = r;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "outputs: volumeLeft=%u, volumeRight=%u", l, r);
  return 0;
}

int32_t AudioDeviceModuleImpl::SpeakerIsAvailable(bool* available) { FORWARD_AVAILABLE(SpeakerIsAvailable); }
int32_t AudioDeviceModuleImpl::InitSpeaker() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->InitSpeaker();
}
bool AudioDeviceModuleImpl::SpeakerIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  const bool on = ptrAudioDevice_->SpeakerIsInitialized();
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: %d", on);
  return on;
}
int32_t AudioDeviceModuleImpl::MicrophoneIsAvailable(bool* available) { FORWARD_AVAILABLE(MicrophoneIsAvailable); }
int32_t AudioDeviceModuleImpl::InitMicrophone() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->InitMicrophone();
}
bool AudioDeviceModuleImpl::MicrophoneIsInitialized() const {
  CHECK_INITIALIZED_BOOL();
  const bool on = ptrAudioDevice_->MicrophoneIsInitialized();
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: %d", on);
  return on;
}

int32_t AudioDeviceModuleImpl::SpeakerVolumeIsAvailable(bool* available) {
  FORWARD_AVAILABLE(SpeakerVolumeIsAvailable);
}
// The volume is not checked against a range here. MinSpeakerVolume and MaxSpeakerVolume give the
// limits the device states, and a value outside them is left for the device to handle.
int32_t AudioDeviceModuleImpl::SetSpeakerVolume(uint32_t volume) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetSpeakerVolume(volume);
}

// The uint-out getters: forward, write on success, trace with the given text.
#define FORWARD_VALUE(type, out, call, text)                                 \
  CHECK_INITIALIZED();                                                       \
  if (!out) return -1;                                                       \
  type value = 0;                                                            \
  if (ptrAudioDevice_->call(value) == -1) return -1;                         \
  *out = value;                                                              \
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, text, unsigned{value}); \
  return 0

// The macro wraps the value in unsigned{value} for the trace. Braces reject narrowing, so a 16-bit
// or 32-bit type compiles but a 64-bit one would not. The text must hold exactly one integer
// conversion to match that argument.
int32_t AudioDeviceModuleImpl::SpeakerVolume(uint32_t* volume) const {
  FORWARD_VALUE(uint32_t, volume, SpeakerVolume, "output: volume=%u");
}
int32_t AudioDeviceModuleImpl::MaxSpeakerVolume(uint32_t* maxVolume) const {
  FORWARD_VALUE(uint32_t, maxVolume, MaxSpeakerVolume, "output: maxVolume=%d");
}
int32_t AudioDeviceModuleImpl::MinSpeakerVolume(uint32_t* minVolume) const {
  FORWARD_VALUE(uint32_t, minVolume, MinSpeakerVolume, "output: minVolume=%u");
}
// Written out instead of using FORWARD_VALUE because a device failure is traced as an error here,
// while the macro returns -1 without a trace.
int32_t AudioDeviceModuleImpl::SpeakerVolumeStepSize(uint16_t* stepSize) const {
  CHECK_INITIALIZED();
  if (!stepSize) return -1;
  uint16_t delta = 0;
  if (ptrAudioDevice_->SpeakerVolumeStepSize(delta) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the speaker-volume step size");
    return -1;
  }
  *stepSize = delta;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: stepSize=%u", delta);
  return 0;
}

int32_t AudioDeviceModuleImpl::MicrophoneVolumeIsAvailable(bool* available) {
  FORWARD_AVAILABLE(MicrophoneVolumeIsAvailable);
}
int32_t AudioDeviceModuleImpl::SetMicrophoneVolume(uint32_t volume) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetMicrophoneVolume(volume);
}
// Traces at the stream level, unlike FORWARD_VALUE, which uses the state level. The entry trace
// comes before the init check, so even a refused call leaves a mark in the trace.
int32_t AudioDeviceModuleImpl::MicrophoneVolume(uint32_t* volume) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceModuleImpl::MicrophoneVolume");
  CHECK_INITIALIZED();
  if (!volume) return -1;
  uint32_t level = 0;
  if (ptrAudioDevice_->MicrophoneVolume(level) == -1) return -1;
  *volume = level;
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "output: volume=%u", level);
  return 0;
}
int32_t AudioDeviceModuleImpl::MaxMicrophoneVolume(uint32_t* maxVolume) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceModuleImpl::MaxMicrophoneVolume");
  CHECK_INITIALIZED();
  if (!maxVolume) return -1;
  uint32_t level = 0;
  if (ptrAudioDevice_->MaxMicrophoneVolume(level) == -1) return -1;
  *maxVolume = level;
  // The cast matches the %d in the text and affects the trace alone; the caller receives the
  // unsigned value.
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "output: maxVolume=%d", static_cast<int>(level));
  return 0;
}
int32_t AudioDeviceModuleImpl::MinMicrophoneVolume(uint32_t* minVolume) const {
  FORWARD_VALUE(uint32_t, minVolume, MinMicrophoneVolume, "output: minVolume=%u");
}
int32_t AudioDeviceModuleImpl::MicrophoneVolumeStepSize(uint16_t* stepSize) const {
  FORWARD_VALUE(uint16_t, stepSize, MicrophoneVolumeStepSize, "output: stepSize=%u");
}

int32_t AudioDeviceModuleImpl::SpeakerMuteIsAvailable(bool* available) { FORWARD_AVAILABLE(SpeakerMuteIsAvailable); }
int32_t AudioDeviceModuleImpl::SetSpeakerMute(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetSpeakerMute(enable);
}
// The trace shows the answer as 1 or 0. An unmuted device is a success with false in enabled, so
// the return value tells only whether the question could be answered.
int32_t AudioDeviceModuleImpl::SpeakerMute(bool* enabled) const { FORWARD_ENABLED(SpeakerMute); }
int32_t AudioDeviceModuleImpl::MicrophoneMuteIsAvailable(bool* available) {
  FORWARD_AVAILABLE(MicrophoneMuteIsAvailable);
}
int32_t AudioDeviceModuleImpl::SetMicrophoneMute(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetMicrophoneMute(enable);
}
int32_t AudioDeviceModuleImpl::MicrophoneMute(bool* enabled) const { FORWARD_ENABLED(MicrophoneMute); }
int32_t AudioDeviceModuleImpl::MicrophoneBoostIsAvailable(bool* available) {
  FORWARD_AVAILABLE(MicrophoneBoostIsAvailable);
}
int32_t AudioDeviceModuleImpl::SetMicrophoneBoost(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetMicrophoneBoost(enable);
}
int32_t AudioDeviceModuleImpl::MicrophoneBoost(bool* enabled) const { FORWARD_ENABLED(MicrophoneBoost); }

int32_t AudioDeviceModuleImpl::StereoPlayoutIsAvailable(bool* available) const {
  FORWARD_AVAILABLE(StereoPlayoutIsAvailable);
}

// Has to be called after Init and before InitPlayout, as the channel count is fixed once the
// playing side is set up. Any non-zero result from the device counts as a refusal.
int32_t AudioDeviceModuleImpl::SetStereoPlayout(bool enable) {
  CHECK_INITIALIZED();
  if (ptrAudioDevice_->PlayoutIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "unable to set stereo mode while playing side is initialized");
    return -1;
  }
  if (ptrAudioDevice_->SetStereoPlayout(enable) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "stereo playout is not supported");
    return -1;
  }
  // Done last, so the buffer's channel count changes only when the device has accepted the mode;
  // otherwise the two would disagree on the layout of the samples. Enabling gives 2 channels,
  // disabling gives 1.
  audioDeviceBuffer_.SetPlayoutChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoPlayout(bool* enabled) const { FORWARD_ENABLED(StereoPlayout); }

int32_t AudioDeviceModuleImpl::StereoRecordingIsAvailable(bool* available) const {
  FORWARD_AVAILABLE(StereoRecordingIsAvailable);
}

// The recording twin of SetStereoPlayout: it is refused once the recording side is initialized.
// Here only -1 from the device counts as failure.
int32_t AudioDeviceModuleImpl::SetStereoRecording(bool enable) {
  CHECK_INITIALIZED();
  if (ptrAudioDevice_->RecordingIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "recording in stereo is not supported");
    return -1;
  }
  if (ptrAudioDevice_->SetStereoRecording(enable) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to enable stereo recording");
    return -1;
  }
  // As for playout, the buffer follows the device only after the device has agreed.
  audioDeviceBuffer_.SetRecordingChannels(enable ? 2 : 1);
  return 0;
}

int32_t AudioDeviceModuleImpl::StereoRecording(bool* enabled) const { FORWARD_ENABLED(StereoRecording); }

// The channel choice is held by the buffer, not the device. The device is queried first, and only
// the success of that query matters: a device that answers mono does not stop the call here.
int32_t AudioDeviceModuleImpl::SetRecordingChannel(ChannelType channel) {
  CHECK_INITIALIZED();
  bool stereo = false;
  if (ptrAudioDevice_->StereoRecording(stereo) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "recording in stereo is not supported");
    return -1;
  }
  return audioDeviceBuffer_.SetRecordingChannel(channel);
}

// Reads back the choice from the buffer, where SetRecordingChannel put it. The local's starting
// value never reaches the caller if the buffer reports -1.
int32_t AudioDeviceModuleImpl::RecordingChannel(ChannelType* channel) const {
  CHECK_INITIALIZED();
  if (!channel) return -1;
  ChannelType c = kChannelBoth;
  if (audioDeviceBuffer_.RecordingChannel(c) == -1) return -1;
  *channel = c;
  return 0;
}

// Refused while the playing side is initialized, so it belongs between Init and InitPlayout. The
// device's result is returned unchanged.
int32_t AudioDeviceModuleImpl::SetPlayoutBuffer(BufferType type, uint16_t sizeMS) {
  CHECK_INITIALIZED();
  if (ptrAudioDevice_->PlayoutIsInitialized()) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_,
               "unable to modify the playout buffer while playing side is initialized");
    return -1;
  }
  // The limits apply to the fixed type alone and are inclusive: 10 and 250 ms pass, 9 and 251 are
  // refused. For the other type, sizeMS goes to the device whatever its value.
  if (type == kFixedBufferSize && (sizeMS < 10 || sizeMS > 250)) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "size parameter is out of range");
    return -1;
  }
  const int32_t ret = ptrAudioDevice_->SetPlayoutBuffer(type, sizeMS);
  if (ret == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to set the playout buffer (error: %d)",
               static_cast<int>(LastError()));
  }
  return ret;
}

// Needs both pointers and fills them together. The values t and size start with are only
// initializers and are not handed out when the device fails.
int32_t AudioDeviceModuleImpl::PlayoutBuffer(BufferType* type, uint16_t* sizeMS) const {
  CHECK_INITIALIZED();
  if (!type || !sizeMS) return -1;
  BufferType t = kAdaptiveBufferSize;
  uint16_t size = 0;
  if (ptrAudioDevice_->PlayoutBuffer(t, size) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the buffer type and size");
    return -1;
  }
  *type = t;
  *sizeMS = size;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: type=%u, sizeMS=%u", static_cast<unsigned>(t), size);
  return 0;
}

// Delay in milliseconds as the device states it. The entry trace comes before the init check, as
// in MicrophoneVolume, and a device failure adds an error trace.
int32_t AudioDeviceModuleImpl::PlayoutDelay(uint16_t* delayMS) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceModuleImpl::PlayoutDelay");
  CHECK_INITIALIZED();
  if (!delayMS) return -1;
  uint16_t delay = 0;
  if (ptrAudioDevice_->PlayoutDelay(delay) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the playout delay");
    return -1;
  }
  *delayMS = delay;
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "output: delayMS=%u", delay);
  return 0;
}

int32_t AudioDeviceModuleImpl::RecordingDelay(uint16_t* delayMS) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceModuleImpl::RecordingDelay");
  CHECK_INITIALIZED();
  if (!delayMS) return -1;
  uint16_t delay = 0;
  if (ptrAudioDevice_->RecordingDelay(delay) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the recording delay");
    return -1;
  }
  *delayMS = delay;
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "output: delayMS=%u", delay);
  return 0;
}

// The device is the source of the figure; if it cannot supply one, the call fails with an error
// trace and load is left untouched.
int32_t AudioDeviceModuleImpl::CPULoad(uint16_t* load) const {
  CHECK_INITIALIZED();
  if (!load) return -1;
  uint16_t cpuLoad = 0;
  if (ptrAudioDevice_->CPULoad(cpuLoad) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the CPU load");
    return -1;
  }
  *load = cpuLoad;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: load=%u", cpuLoad);
  return 0;
}

// The raw recordings are made by the buffer, so the device takes no part, yet the module must
// still be initialized. A null name is refused here; an empty one is passed on to the buffer.
int32_t AudioDeviceModuleImpl::StartRawOutputFileRecording(const char* pcmFileNameUTF8) {
  CHECK_INITIALIZED();
  if (!pcmFileNameUTF8) return -1;
  return audioDeviceBuffer_.StartOutputFileRecording(pcmFileNameUTF8);
}
// The init check applies to stopping too. After Terminate this returns -1 without reaching the
// buffer, so stop a recording before terminating.
int32_t AudioDeviceModuleImpl::StopRawOutputFileRecording() {
  CHECK_INITIALIZED();
  return audioDeviceBuffer_.StopOutputFileRecording();
}
int32_t AudioDeviceModuleImpl::StartRawInputFileRecording(const char* pcmFileNameUTF8) {
  CHECK_INITIALIZED();
  if (!pcmFileNameUTF8) return -1;
  return audioDeviceBuffer_.StartInputFileRecording(pcmFileNameUTF8);
}
int32_t AudioDeviceModuleImpl::StopRawInputFileRecording() {
  CHECK_INITIALIZED();
  return audioDeviceBuffer_.StopInputFileRecording();
}

// Folds every non-zero device result into -1, so callers need to test for only one failure value.
int32_t AudioDeviceModuleImpl::SetRecordingSampleRate(uint32_t samplesPerSec) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetRecordingSampleRate(samplesPerSec) != 0 ? -1 : 0;
}

// The rate is read from the buffer, while SetRecordingSampleRate talks to the device.
int32_t AudioDeviceModuleImpl::RecordingSampleRate(uint32_t* samplesPerSec) const {
  CHECK_INITIALIZED();
  if (!samplesPerSec) return -1;
  const int32_t rate = audioDeviceBuffer_.RecordingSampleRate();
  // The failure value must be caught while the rate is still signed. After the cast to uint32_t,
  // -1 would read as a rate of 4294967295.
  if (rate == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the sample rate");
    return -1;
  }
  *samplesPerSec = static_cast<uint32_t>(rate);
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: samplesPerSec=%u", *samplesPerSec);
  return 0;
}

int32_t AudioDeviceModuleImpl::SetPlayoutSampleRate(uint32_t samplesPerSec) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetPlayoutSampleRate(samplesPerSec) != 0 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::PlayoutSampleRate(uint32_t* samplesPerSec) const {
  CHECK_INITIALIZED();
  if (!samplesPerSec) return -1;
  // Taken from the buffer and tested before the cast, for the same reason as the recording rate.
  const int32_t rate = audioDeviceBuffer_.PlayoutSampleRate();
  if (rate == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to retrieve the sample rate");
    return -1;
  }
  *samplesPerSec = static_cast<uint32_t>(rate);
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, id_, "output: samplesPerSec=%u", *samplesPerSec);
  return 0;
}

// Only -1 from the device is a failure here and any other result becomes 0. SetLoudspeakerStatus
// below is stricter: a device result of 1 gives 0 here but -1 there.
int32_t AudioDeviceModuleImpl::ResetAudioDevice() {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->ResetAudioDevice() == -1 ? -1 : 0;
}

int32_t AudioDeviceModuleImpl::SetLoudspeakerStatus(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->SetLoudspeakerStatus(enable) != 0 ? -1 : 0;
}

// Close to FORWARD_ENABLED, but it treats any non-zero device result as failure and does not trace
// the answer.
int32_t AudioDeviceModuleImpl::GetLoudspeakerStatus(bool* enabled) const {
  CHECK_INITIALIZED();
  if (!enabled) return -1;
  bool on = false;
  if (ptrAudioDevice_->GetLoudspeakerStatus(on) != 0) return -1;
  *enabled = on;
  return 0;
}

int32_t AudioDeviceModuleImpl::EnableBuiltInAEC(bool enable) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->EnableBuiltInAEC(enable);
}

// False can mean that the canceller is off or that the module is not initialized.
bool AudioDeviceModuleImpl::BuiltInAECIsEnabled() const {
  CHECK_INITIALIZED_BOOL();
  return ptrAudioDevice_->BuiltInAECIsEnabled();
}

// The step is given in microseconds, unlike the millisecond values of the buffer and delay calls,
// and goes to the device without conversion.
int32_t AudioDeviceModuleImpl::AdvancePlayout(uint32_t microseconds) {
  CHECK_INITIALIZED();
  return ptrAudioDevice_->AdvancePlayout(microseconds);
}

}  // namespace engine
