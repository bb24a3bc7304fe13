// Endpoints of the platform sound device: lists, names, selection by role or index, speaker
// and microphone set-up, and volume and mute. Every failure of the backend answers -1;
// a name that cannot be read becomes "<Device not available>".
#include <algorithm>
#include <cstring>

#include "engine/device/audio_device_buffer.h"
#include "engine/device/audio_device_core.h"
#include "core/runtime/logging.h"
#include "engine/system/trace.h"

namespace engine {

using namespace platform::audio;

namespace {

// Declared as an array, not a pointer, so that sizeof covers the text and its terminating zero.
// The memcpy calls in DeviceName rely on that to copy 23 bytes into the 128-byte buffers.
constexpr const char kNotAvailable[] = "<Device not available>";

// UTF-16 to UTF-8, cut at a character boundary to fit the 128-byte caller buffers.
void CopyUtf8(const std::u16string& in, char* out, size_t size) {
  // The text is built up whole character by whole character, and out is written once at the end.
  // The result is zero-terminated and takes at most size bytes, so size must be at least 1.
  std::string s;
  for (size_t i = 0; i < in.size(); ++i) {
    uint32_t c = in[i];
    // A high surrogate counts as a pair only when a low surrogate follows. The pre-increment of i
    // consumes that second unit: D83D DE00 gives 0x10000 + (0x3D << 10) + 0x200 = 0x1F600.
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < in.size() && in[i + 1] >= 0xDC00 && in[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (in[++i] - 0xDC00);
    } else if (c >= 0xD800 && c <= 0xDFFF) {
      // A surrogate without its partner has no valid UTF-8 form, so the replacement character
      // U+FFFD stands in for it.
      c = 0xFFFD;
    }
    char buf[4];
    size_t n;
    // The ranges select one to four bytes. For example U+00E9 becomes C3 A9, U+20AC becomes E2 82
    // AC and U+1F600 becomes F0 9F 98 80.
    if (c < 0x80) {
      buf[0] = static_cast<char>(c);
      n = 1;
    } else if (c < 0x800) {
      buf[0] = static_cast<char>(0xC0 | (c >> 6));
      buf[1] = static_cast<char>(0x80 | (c & 0x3F));
      n = 2;
    } else if (c < 0x10000) {
      buf[0] = static_cast<char>(0xE0 | (c >> 12));
      buf[1] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[2] = static_cast<char>(0x80 | (c & 0x3F));
      n = 3;
    } else {
      buf[0] = static_cast<char>(0xF0 | (c >> 18));
      buf[1] = static_cast<char>(0x80 | ((c >> 12) & 0x3F));
      buf[2] = static_cast<char>(0x80 | ((c >> 6) & 0x3F));
      buf[3] = static_cast<char>(0x80 | (c & 0x3F));
      n = 4;
    }
    // The extra 1 reserves room for the terminating zero. With size 128 and 126 bytes stored, a
    // one-byte character still fits, while a two-byte one would need 129 and ends the copy,
    // dropping all the text after it.
    if (s.size() + n + 1 > size) break;
    s.append(buf, n);
  }
  std::memcpy(out, s.c_str(), s.size() + 1);
}

}  // namespace

void AudioDeviceCore::TraceHr(HRESULT hr) const {
  Trace::Add(kTraceError, kTraceAudioDevice, id_, "Core Audio method failed (hr=0x%x)", static_cast<unsigned>(hr));
}

int32_t AudioDeviceCore::Init() {
  ScopedCriticalSection lock(critSect_);
  // A repeated call succeeds without enumerating again.
  if (initialized_) return 0;
  for (Side* side : {&render_, &capture_}) {
    EndpointList all;
    // The enumeration serves only the trace counts. A backend failure here is ignored and Init
    // still succeeds, so a working endpoint is first required when a device is selected.
    if (SUCCEEDED(backend_->EnumAudioEndpoints(side->flow, DEVICE_STATEMASK_ALL, &all))) {
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_,
                 side->flow == eRender ? "#rendering endpoint devices (counting all): %u"
                                       : "#capturing endpoint devices (counting all): %u",
                 static_cast<unsigned>(all.size()));
    }
  }
  if (!trial_) LogWhereSoundGoes("AudioDeviceCore", *backend_);
  initialized_ = true;
  return 0;
}

bool AudioDeviceCore::CoreAudioIsSupported(AudioDeviceEnumerator* backend) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, -1, "%s", "engine::AudioDeviceWindowsCore::CoreAudioIsSupported");
  AudioDeviceCore trial(-1, backend);
  // Must be set before Init, which reads it to decide whether to log where the sound goes.
  trial.trial_ = true;
  bool failed = trial.Init() != 0;
  // Only the endpoints the stream device opens when the application names none: the default
  // communication endpoint it starts on and the default endpoint, each direction. A failure is
  // reported with the device type as its id, and the mark is kept, so every later one is
  // reported too.
  constexpr AudioDeviceModule::WindowsDeviceType kUsed[] = {AudioDeviceModule::kDefaultCommunicationDevice,
                                                            AudioDeviceModule::kDefaultDevice};
  for (const auto type : kUsed) {
    bool available = false;
    // The order matters: selecting the device stores the endpoint that InitMicrophone requires,
    // and the short-circuit skips the later steps once one has failed.
    if (trial.SetRecordingDevice(type) == -1 || trial.RecordingIsAvailable(available) == -1 || !available ||
        trial.InitMicrophone() == -1) {
      failed = true;
    }
    if (failed) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, -1,
                 "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Recording for device id=%i",
                 static_cast<int>(type));
    }
  }
  for (const auto type : kUsed) {
    bool available = false;
    if (trial.SetPlayoutDevice(type) == -1 || trial.PlayoutIsAvailable(available) == -1 || !available ||
        trial.InitSpeaker() == -1) {
      failed = true;
    }
    // Because failed carries over from the recording loop, a capture failure also produces both
    // playout warnings. If only the default capture device fails, three warnings appear: one for
    // recording and two for playout.
    if (failed) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, -1,
                 "AudioDeviceWindowsCore::CoreAudioIsSupported() Failed to use Core Audio Playout for device id=%i",
                 static_cast<int>(type));
    }
  }
  // Terminate stands on the left of the && so that it runs even when a check has already failed.
  // Swapping the operands would skip it in that case.
  const bool supported = trial.Terminate() == 0 && !failed;
  Trace::Add(kTraceStateInfo, kTraceAudioDevice, -1,
             supported ? "*** Windows Core Audio is supported ***"
                       : "*** Windows Core Audio is NOT supported => will revert to the Wave API ***");
  return supported;
}

int32_t AudioDeviceCore::Terminate() {
  if (!initialized_) return 0;
  // The streams are stopped before critSect_ is taken here, because the streaming threads work
  // under that lock and holding it while they wind down could block them.
  StopRecording();
  StopPlayout();
  ScopedCriticalSection lock(critSect_);
  speakerIsInitialized_ = false;
  microphoneIsInitialized_ = false;
  {
    // The volume calls use these objects under volumeCritSect_ alone, so holding critSect_ is not
    // enough to release them. Where both locks are needed, critSect_ is taken first; keep that
    // order to avoid a deadlock.
    ScopedCriticalSection volumeLock(volumeCritSect_);
    renderVolume_.reset();
    captureVolume_.reset();
  }
  // With the endpoints gone, InitSpeaker and InitMicrophone answer -1 until an endpoint has been
  // selected again. The remembered role or index is not reset.
  render_.endpoint.reset();
  capture_.endpoint.reset();
  initialized_ = false;
  return 0;
}

bool AudioDeviceCore::Initialized() const { return initialized_; }

// Replaces side.list with the endpoints that are active now, so an index obtained earlier may mean
// another device afterwards. Call it with critSect_ held, since the list is shared.
int32_t AudioDeviceCore::RefreshDeviceList(Side& side) {
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceCore::_RefreshDeviceList");
  const HRESULT hr = backend_->EnumAudioEndpoints(side.flow, DEVICE_STATE_ACTIVE, &side.list);
  if (FAILED(hr)) {
    TraceHr(hr);
    // An emptied list keeps a later lookup from using endpoints left over from an earlier
    // enumeration.
    side.list.clear();
    return -1;
  }
  return 0;
}

int16_t AudioDeviceCore::DeviceListCount(Side& side) {
  if (RefreshDeviceList(side) == -1) return -1;
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceCore::_DeviceListCount");
  // Capped so that the cast cannot turn a large count negative: 40000 entries would be reported as
  // 32767. Negative is reserved for a failed enumeration, while 0 means that no device is active.
  return static_cast<int16_t>(std::min<size_t>(side.list.size(), 0x7FFF));
}

int16_t AudioDeviceCore::PlayoutDevices() {
  ScopedCriticalSection lock(critSect_);
  return DeviceListCount(render_);
}

int16_t AudioDeviceCore::RecordingDevices() {
  ScopedCriticalSection lock(critSect_);
  return DeviceListCount(capture_);
}

// Fills name, and guid when it is given, for a position in the freshly read list; index 0xFFFF
// asks for the default communication endpoint instead. The result is 0 whenever an endpoint was
// found, even if its texts could not be read and hold the placeholder.
int32_t AudioDeviceCore::DeviceName(Side& side, uint16_t index, char name[128], char guid[128]) {
  const bool useDefault = index == 0xFFFF;
  if (useDefault) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "Default Communication endpoint device will be used");
  }
  ScopedCriticalSection lock(critSect_);
  const int16_t count = DeviceListCount(side);
  // The default request is checked as index 0, so it too fails when the list is empty. On this
  // early return the caller's buffers are untouched.
  const uint16_t checked = useDefault ? 0 : index;
  if (count <= 0 || checked > count - 1 || !name) return -1;
  std::memset(name, 0, 128);
  if (guid) std::memset(guid, 0, 128);
  Endpoint endpoint;
  if (useDefault) {
    // A failed lookup does not return at once: the null endpoint makes both texts below the
    // placeholder, and only then is -1 returned.
    const HRESULT hr = backend_->GetDefaultAudioEndpoint(side.flow, eCommunications, &endpoint);
    if (FAILED(hr)) {
      TraceHr(hr);
      endpoint.reset();
    }
  } else {
    endpoint = side.list[checked];
  }
  std::u16string text;
  if (endpoint && SUCCEEDED(endpoint->GetFriendlyName(&text)) && !text.empty()) {
    CopyUtf8(text, name, 128);
  } else {
    std::memcpy(name, kNotAvailable, sizeof kNotAvailable);
  }
  if (guid) {
    if (endpoint && SUCCEEDED(endpoint->GetId(&text)) && !text.empty()) {
      CopyUtf8(text, guid, 128);
    } else {
      std::memcpy(guid, kNotAvailable, sizeof kNotAvailable);
    }
  }
  return endpoint ? 0 : -1;
}

int32_t AudioDeviceCore::PlayoutDeviceName(uint16_t index, char name[128], char guid[128]) {
  return DeviceName(render_, index, name, guid);
}

int32_t AudioDeviceCore::RecordingDeviceName(uint16_t index, char name[128], char guid[128]) {
  return DeviceName(capture_, index, name, guid);
}

int32_t AudioDeviceCore::SelectByType(Side& side, AudioDeviceModule::WindowsDeviceType device, bool initialized) {
  // The caller passes whether its stream direction is initialized, and the endpoint cannot be
  // changed while it is.
  if (initialized) return -1;
  ScopedCriticalSection lock(critSect_);
  // The result is not needed, since the default endpoint comes from the backend by role and not
  // from the list.
  RefreshDeviceList(side);
  // The previous endpoint is dropped before the lookup, so a failure leaves this side with no
  // endpoint. SelectByIndex differs: its failure leaves the earlier endpoint in place.
  side.endpoint.reset();
  // Only kDefaultDevice maps to the console role; every other type value gets the communications
  // role. FetchEndpoint repeats this mapping, so the two must change together.
  const ERole role = device == AudioDeviceModule::kDefaultDevice ? eConsole : eCommunications;
  const HRESULT hr = backend_->GetDefaultAudioEndpoint(side.flow, role, &side.endpoint);
  if (FAILED(hr)) {
    TraceHr(hr);
    side.endpoint.reset();
    return -1;
  }
  std::u16string name;
  side.endpoint->GetFriendlyName(&name);
  char utf8[128];
  CopyUtf8(name, utf8, sizeof utf8);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "friendly name: \"%s\"", utf8);
  // The choice is recorded only after the lookup succeeded. FetchEndpoint later uses type and
  // usingIndex to repeat it.
  side.type = device;
  side.usingIndex = false;
  return 0;
}

int32_t AudioDeviceCore::SelectByIndex(Side& side, uint16_t index, bool initialized) {
  if (initialized) return -1;
  ScopedCriticalSection lock(critSect_);
  const int16_t count = DeviceListCount(side);
  // The comparison is done in int, so an empty list gives a limit of -1 and even index 0 is
  // refused. With three devices, indexes 0 to 2 pass.
  if (count < 0 || index > count - 1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "device index is out of range [0,%u]",
               static_cast<unsigned>(count - 1));
    return -1;
  }
  side.endpoint = side.list[index];
  std::u16string name;
  side.endpoint->GetFriendlyName(&name);
  char utf8[128];
  CopyUtf8(name, utf8, sizeof utf8);
  Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "friendly name: \"%s\"", utf8);
  side.index = index;
  side.usingIndex = true;
  return 0;
}

int32_t AudioDeviceCore::SetPlayoutDevice(AudioDeviceModule::WindowsDeviceType device) {
  return SelectByType(render_, device, playIsInitialized_);
}
int32_t AudioDeviceCore::SetPlayoutDevice(uint16_t index) { return SelectByIndex(render_, index, playIsInitialized_); }
int32_t AudioDeviceCore::SetRecordingDevice(AudioDeviceModule::WindowsDeviceType device) {
  return SelectByType(capture_, device, recIsInitialized_);
}
int32_t AudioDeviceCore::SetRecordingDevice(uint16_t index) {
  return SelectByIndex(capture_, index, recIsInitialized_);
}

// Looks the selected endpoint up afresh, so a changed default is picked up.
int32_t AudioDeviceCore::FetchEndpoint(Side& side) {
  // An index selection is remembered as a position, not as a device identity, so it resolves to
  // whatever holds that position in the refreshed list. If the position no longer exists,
  // side.endpoint keeps its old value. Call with critSect_ held.
  if (side.usingIndex) {
    const int16_t count = DeviceListCount(side);
    if (count < 0 || side.index > count - 1) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "current device selection is invalid => unable to initialize");
      return -1;
    }
    side.endpoint = side.list[side.index];
    return 0;
  }
  // Unlike the index branch, a failure here leaves the side without an endpoint, and it is not
  // traced; InitSpeaker and InitMicrophone write the message for this case.
  side.endpoint.reset();
  const ERole role = side.type == AudioDeviceModule::kDefaultDevice ? eConsole : eCommunications;
  if (FAILED(backend_->GetDefaultAudioEndpoint(side.flow, role, &side.endpoint))) {
    side.endpoint.reset();
    return -1;
  }
  return 0;
}

// Returns null both for a missing endpoint and for a failed activation, so callers need a single
// null test. Only the failed activation is traced.
std::shared_ptr<AudioEndpointVolume> AudioDeviceCore::ActivateVolume(const Endpoint& endpoint) const {
  std::shared_ptr<AudioEndpointVolume> volume;
  if (!endpoint) return nullptr;
  const HRESULT hr = endpoint->ActivateVolume(&volume);
  if (FAILED(hr)) {
    TraceHr(hr);
    return nullptr;
  }
  return volume;
}

int32_t AudioDeviceCore::SpeakerIsAvailable(bool& available) {
  ScopedCriticalSection lock(critSect_);
  // Availability means only that an endpoint has been selected. On -1 the caller's flag is left
  // unwritten.
  if (!render_.endpoint) return -1;
  available = true;
  return 0;
}

int32_t AudioDeviceCore::MicrophoneIsAvailable(bool& available) {
  ScopedCriticalSection lock(critSect_);
  if (!capture_.endpoint) return -1;
  available = true;
  return 0;
}

int32_t AudioDeviceCore::InitSpeaker() {
  ScopedCriticalSection lock(critSect_);
  // Refused while playing because FetchEndpoint below replaces render_.endpoint. An endpoint must
  // also have been selected beforehand.
  if (playing_ || !render_.endpoint) return -1;
  if (FetchEndpoint(render_) == -1) {
    // The message is limited to role selection, as the index path has already traced its own
    // failure.
    if (!render_.usingIndex) Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to initialize the rendering enpoint device");
    return -1;
  }
  // A device without a volume control still plays; its volume calls then answer -1.
  auto volume = ActivateVolume(render_.endpoint);
  // The volume lock is taken only for the swap, after the activation, so volume calls on other
  // threads do not wait for the backend to activate.
  ScopedCriticalSection volumeLock(volumeCritSect_);
  renderVolume_ = std::move(volume);
  speakerIsInitialized_ = true;
  return 0;
}

int32_t AudioDeviceCore::InitMicrophone() {
  ScopedCriticalSection lock(critSect_);
  if (recording_ || !capture_.endpoint) return -1;
  if (FetchEndpoint(capture_) == -1) {
    if (!capture_.usingIndex) Trace::Add(kTraceError, kTraceAudioDevice, id_, "failed to initialize the capturing enpoint device");
    return -1;
  }
  // As for the speaker, a null volume object does not fail the set-up; SetMicrophoneVolume and
  // MicrophoneVolume then answer -1.
  auto volume = ActivateVolume(capture_.endpoint);
  ScopedCriticalSection volumeLock(volumeCritSect_);
  captureVolume_ = std::move(volume);
  microphoneIsInitialized_ = true;
  return 0;
}

bool AudioDeviceCore::SpeakerIsInitialized() const { return speakerIsInitialized_; }
bool AudioDeviceCore::MicrophoneIsInitialized() const { return microphoneIsInitialized_; }

int32_t AudioDeviceCore::SpeakerVolumeIsAvailable(bool& available) {
  // The shared pointer is copied under the lock and used after it is released. The copy keeps the
  // endpoint alive if another thread selects a different one, and the backend calls do not hold up
  // the device lock.
  Endpoint endpoint;
  {
    ScopedCriticalSection lock(critSect_);
    if (!render_.endpoint) return -1;
    endpoint = render_.endpoint;
  }
  auto volume = ActivateVolume(endpoint);
  float level = 0;
  // Reading the level is the probe. A device without a usable volume control gives available =
  // false with result 0; -1 is kept for no endpoint being selected. InitSpeaker need not have run.
  available = volume && SUCCEEDED(volume->GetMasterVolumeLevelScalar(&level));
  return 0;
}

int32_t AudioDeviceCore::MicrophoneVolumeIsAvailable(bool& available) {
  Endpoint endpoint;
  {
    ScopedCriticalSection lock(critSect_);
    if (!capture_.endpoint) return -1;
    endpoint = capture_.endpoint;
  }
  auto volume = ActivateVolume(endpoint);
  float level = 0;
  available = volume && SUCCEEDED(volume->GetMasterVolumeLevelScalar(&level));
  return 0;
}

namespace {
// Maps the engine's 0 to 255 scale onto the device's 0.0 to 1.0: 0 gives 0.0, 51 gives 0.2 and 255
// gives 1.0. The caller holds volumeCritSect_, which keeps the object from being replaced during
// the call.
int32_t SetLevel(AudioEndpointVolume* volume, uint32_t level) {
  if (!volume || level > 255) return -1;
  return FAILED(volume->SetMasterVolumeLevelScalar(static_cast<float>(level) / 255.0f)) ? -1 : 0;
}
int32_t GetLevel(AudioEndpointVolume* volume, uint32_t& level) {
  float scalar = 0;
  if (!volume || FAILED(volume->GetMasterVolumeLevelScalar(&scalar))) return -1;
  // Adding 0.5 rounds to the nearest step, so a level set through SetLevel does not drop by one
  // from float truncation. A device level of 0.5 gives 127.5 + 0.5, read as 128.
  level = static_cast<uint32_t>(scalar * 255.0f + 0.5f);
  return 0;
}
}  // namespace

int32_t AudioDeviceCore::SetSpeakerVolume(uint32_t volume) {
  if (!speakerIsInitialized_ || volume > 255) return -1;
  // Only the volume lock is taken, so a level change does not wait for work done under the device
  // lock.
  ScopedCriticalSection volumeLock(volumeCritSect_);
  return SetLevel(renderVolume_.get(), volume);
}

int32_t AudioDeviceCore::SpeakerVolume(uint32_t& volume) const {
  if (!speakerIsInitialized_) return -1;
  ScopedCriticalSection volumeLock(volumeCritSect_);
  return GetLevel(renderVolume_.get(), volume);
}

int32_t AudioDeviceCore::MaxSpeakerVolume(uint32_t& maxVolume) const {
  if (!speakerIsInitialized_) return -1;
  // The limits and the step describe the fixed scale used by SetLevel and GetLevel and are not
  // asked of the device. Changing the scale means changing all of them together.
  maxVolume = 255;
  return 0;
}
int32_t AudioDeviceCore::MinSpeakerVolume(uint32_t& minVolume) const {
  if (!speakerIsInitialized_) return -1;
  minVolume = 0;
  return 0;
}
int32_t AudioDeviceCore::SpeakerVolumeStepSize(uint16_t& stepSize) const {
  if (!speakerIsInitialized_) return -1;
  stepSize = 1;
  return 0;
}

int32_t AudioDeviceCore::SetMicrophoneVolume(uint32_t volume) {
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "AudioDeviceCore::SetMicrophoneVolume(volume=%u)", volume);
  if (!microphoneIsInitialized_ || volume > 255) return -1;
  ScopedCriticalSection volumeLock(volumeCritSect_);
  // A level the device refused is reported, so the gain control does not count on it.
  return SetLevel(captureVolume_.get(), volume);
}

int32_t AudioDeviceCore::MicrophoneVolume(uint32_t& volume) const {
  // On either failure, not initialized or no readable level, volume keeps the value the caller
  // gave it.
  if (!microphoneIsInitialized_) return -1;
  ScopedCriticalSection volumeLock(volumeCritSect_);
  return GetLevel(captureVolume_.get(), volume);
}

int32_t AudioDeviceCore::MaxMicrophoneVolume(uint32_t& maxVolume) const {
  Trace::Add(kTraceStream, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceCore::MaxMicrophoneVolume");
  if (!microphoneIsInitialized_) return -1;
  maxVolume = 255;
  return 0;
}
int32_t AudioDeviceCore::MinMicrophoneVolume(uint32_t& minVolume) const {
  if (!microphoneIsInitialized_) return -1;
  minVolume = 0;
  return 0;
}
int32_t AudioDeviceCore::MicrophoneVolumeStepSize(uint16_t& stepSize) const {
  if (!microphoneIsInitialized_) return -1;
  stepSize = 1;
  return 0;
}

// Mute works on a volume object activated for the call and released after it.
int32_t AudioDeviceCore::SpeakerMuteIsAvailable(bool& available) {
  Endpoint endpoint;
  {
    ScopedCriticalSection lock(critSect_);
    if (!render_.endpoint) return -1;
    endpoint = render_.endpoint;
  }
  auto volume = ActivateVolume(endpoint);
  BOOL mute = FALSE;
  // A device that cannot report its mute state counts as having none: available becomes false and
  // the call still succeeds.
  available = volume && SUCCEEDED(volume->GetMute(&mute));
  return 0;
}

int32_t AudioDeviceCore::SetSpeakerMute(bool enable) {
  // Needs InitSpeaker first, although the volume object made there is not the one used here.
  if (!speakerIsInitialized_) return -1;
  auto volume = ActivateVolume(render_.endpoint);
  return volume && SUCCEEDED(volume->SetMute(enable ? TRUE : FALSE)) ? 0 : -1;
}

int32_t AudioDeviceCore::SpeakerMute(bool& enabled) const {
  if (!speakerIsInitialized_) return -1;
  auto volume = ActivateVolume(render_.endpoint);
  BOOL mute = FALSE;
  // enabled is written only when the state was read, so the caller must check the result before
  // using it.
  if (!volume || FAILED(volume->GetMute(&mute))) return -1;
  enabled = mute == TRUE;
  return 0;
}

int32_t AudioDeviceCore::MicrophoneMuteIsAvailable(bool& available) {
  Endpoint endpoint;
  {
    ScopedCriticalSection lock(critSect_);
    if (!capture_.endpoint) return -1;
    endpoint = capture_.endpoint;
  }
  auto volume = ActivateVolume(endpoint);
  BOOL mute = FALSE;
  available = volume && SUCCEEDED(volume->GetMute(&mute));
  return 0;
}

int32_t AudioDeviceCore::SetMicrophoneMute(bool enable) {
  if (!microphoneIsInitialized_) return -1;
  auto volume = ActivateVolume(capture_.endpoint);
  return volume && SUCCEEDED(volume->SetMute(enable ? TRUE : FALSE)) ? 0 : -1;
}

int32_t AudioDeviceCore::MicrophoneMute(bool& enabled) const {
  if (!microphoneIsInitialized_) return -1;
  auto volume = ActivateVolume(capture_.endpoint);
  BOOL mute = FALSE;
  if (!volume || FAILED(volume->GetMute(&mute))) return -1;
  enabled = mute == TRUE;
  return 0;
}

int32_t AudioDeviceCore::MicrophoneBoostIsAvailable(bool& available) {
  // Boost is not supported, and the query says so with a successful false. Setting or reading it
  // answers -1, and the read leaves its output unwritten.
  available = false;
  return 0;
}
int32_t AudioDeviceCore::SetMicrophoneBoost(bool) { return -1; }
int32_t AudioDeviceCore::MicrophoneBoost(bool&) const { return -1; }

}  // namespace engine
