// The sound-device stand-in: endpoints, shared-mode streams and endpoint volume in the shape
// the engine's Core Audio device expects, over a chosen backend (ALSA or the file backend).
// Callers never see ALSA or file details; every call answers an HRESULT and never throws.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/types.h"

namespace platform::audio {

using UINT32 = uint32_t;
using UINT64 = uint64_t;

enum EDataFlow { eRender = 0, eCapture = 1, eAll = 2 };
enum ERole { eConsole = 0, eMultimedia = 1, eCommunications = 2 };

constexpr DWORD DEVICE_STATE_ACTIVE = 0x1;
constexpr DWORD DEVICE_STATE_DISABLED = 0x2;
constexpr DWORD DEVICE_STATE_NOTPRESENT = 0x4;
constexpr DWORD DEVICE_STATE_UNPLUGGED = 0x8;
constexpr DWORD DEVICE_STATEMASK_ALL = 0xF;

constexpr DWORD HARDWARE_SUPPORT_VOLUME = 0x1;
constexpr DWORD HARDWARE_SUPPORT_MUTE = 0x2;

constexpr DWORD AUDCLNT_BUFFERFLAGS_SILENT = 0x2;
constexpr WORD WAVE_FORMAT_PCM = 1;

constexpr HRESULT AUDCLNT_E_NOT_INITIALIZED = MakeHResult(0x88890001);
constexpr HRESULT AUDCLNT_E_ALREADY_INITIALIZED = MakeHResult(0x88890002);
constexpr HRESULT AUDCLNT_E_DEVICE_INVALIDATED = MakeHResult(0x88890004);
constexpr HRESULT AUDCLNT_E_NOT_STOPPED = MakeHResult(0x88890005);
constexpr HRESULT AUDCLNT_E_BUFFER_TOO_LARGE = MakeHResult(0x88890006);
constexpr HRESULT AUDCLNT_E_OUT_OF_ORDER = MakeHResult(0x88890007);
constexpr HRESULT AUDCLNT_E_UNSUPPORTED_FORMAT = MakeHResult(0x88890008);
constexpr HRESULT AUDCLNT_E_INVALID_SIZE = MakeHResult(0x88890009);
constexpr HRESULT AUDCLNT_E_DEVICE_IN_USE = MakeHResult(0x8889000A);
constexpr HRESULT AUDCLNT_S_BUFFER_EMPTY = 0x08890001;
constexpr HRESULT E_NOTFOUND = MakeHResult(0x80070490);

// WAVEFORMATEX, PCM only here.
struct WAVEFORMATEX {
  WORD wFormatTag = WAVE_FORMAT_PCM;
  WORD nChannels = 0;
  DWORD nSamplesPerSec = 0;
  DWORD nAvgBytesPerSec = 0;
  WORD nBlockAlign = 0;
  WORD wBitsPerSample = 16;
  WORD cbSize = 0;
};
WAVEFORMATEX MakePcm16Format(WORD channels, DWORD rate);
// The sample rates a stream may run at: what the devices' drivers offer.
constexpr DWORD kLowestStreamRate = 1000;
constexpr DWORD kHighestStreamRate = 192000;

// Results of AudioClient::WaitForBuffer (the stream's samples-ready event).
enum class WaitResult { kReady, kTimeout, kStopped };

// One shared-mode stream on an endpoint. Render: GetBuffer/ReleaseBuffer; capture:
// GetNextPacketSize/GetCaptureBuffer/ReleaseCaptureBuffer. Times are in 100-ns units.
class AudioClient {
 public:
  virtual ~AudioClient() = default;
  virtual HRESULT GetMixFormat(WAVEFORMATEX* format) = 0;
  // S_OK only for an exact yes; S_FALSE with closest filled in when another format would do.
  virtual HRESULT IsFormatSupported(const WAVEFORMATEX& format, WAVEFORMATEX* closest) = 0;
  virtual HRESULT Initialize(const WAVEFORMATEX& format, int64_t bufferDuration) = 0;
  virtual HRESULT GetBufferSize(UINT32* frames) = 0;
  virtual HRESULT GetStreamLatency(int64_t* latency) = 0;
  virtual HRESULT GetDevicePeriod(int64_t* period) = 0;
  virtual HRESULT GetCurrentPadding(UINT32* frames) = 0;
  virtual HRESULT Start() = 0;
  virtual HRESULT Stop() = 0;
  virtual HRESULT Reset() = 0;
  // Blocks until at least one device period can be written (render) or read (capture), the
  // stream is stopped or woken by Wake, or timeoutMs passes while the caller waits; time the
  // process was not running (stopped, suspended) does not count. A stream whose device failed
  // answers kReady, and the next call answers AUDCLNT_E_DEVICE_INVALIDATED.
  virtual WaitResult WaitForBuffer(DWORD timeoutMs) = 0;
  virtual void Wake() = 0;

  virtual HRESULT GetBuffer(UINT32 frames, BYTE** data) = 0;
  virtual HRESULT ReleaseBuffer(UINT32 frames, DWORD flags) = 0;

  virtual HRESULT GetNextPacketSize(UINT32* frames) = 0;
  virtual HRESULT GetCaptureBuffer(BYTE** data, UINT32* frames, DWORD* flags, UINT64* devicePosition,
                                   UINT64* qpcPosition) = 0;
  virtual HRESULT ReleaseCaptureBuffer(UINT32 frames) = 0;

  // The stream clock: position in frames at the device's rate (frequency = rate).
  virtual HRESULT GetClockFrequency(UINT64* frequency) = 0;
  virtual HRESULT GetClockPosition(UINT64* position) = 0;

  // Render streams that can keep their queue short: after EnableQueueTarget (before Start),
  // the writer keeps only GetQueueTarget frames queued, which the stream adjusts to what the
  // device needs, and WaitForBuffer wakes when a period fits under that. E_NOTIMPL elsewhere.
  virtual HRESULT EnableQueueTarget() { return E_NOTIMPL; }
  virtual HRESULT GetQueueTarget(UINT32* frames) { return E_NOTIMPL; }
  // Render: takes back up to `frames` of the frames written last that the device has not
  // played yet. They are never heard, and what is written next plays that much sooner;
  // *dropped says how many were taken back (fewer when the device holds fewer, or can give
  // back only part). E_NOTIMPL where a stream cannot take frames back.
  virtual HRESULT DropQueued(UINT32 frames, UINT32* dropped) { return E_NOTIMPL; }
};

// Master volume (0.0..1.0) and mute of an endpoint.
class AudioEndpointVolume {
 public:
  virtual ~AudioEndpointVolume() = default;
  virtual HRESULT GetMasterVolumeLevelScalar(float* level) = 0;
  virtual HRESULT SetMasterVolumeLevelScalar(float level) = 0;
  virtual HRESULT GetMute(BOOL* mute) = 0;
  virtual HRESULT SetMute(BOOL mute) = 0;
  virtual HRESULT GetChannelCount(UINT* channels) = 0;
  virtual HRESULT GetVolumeRange(float* minDb, float* maxDb, float* incrementDb) = 0;
  virtual HRESULT QueryHardwareSupport(DWORD* mask) = 0;
};

// What a capture endpoint's card offers around its volume: the inputs it can record from (its
// capture-source selector, one input chosen at a time) and the boost of its microphone input.
// Levels are 0.0..1.0 of the control's range.
class AudioInputControls {
 public:
  virtual ~AudioInputControls() = default;
  // The inputs in the selector's order; empty (and S_OK) when the card has no selector.
  virtual HRESULT GetInputs(std::vector<std::u16string>* names) = 0;
  virtual HRESULT GetSelectedInput(UINT* index) = 0;
  virtual HRESULT SelectInput(UINT index) = 0;
  // E_NOTIMPL when the card has no boost.
  virtual HRESULT GetBoostLevelScalar(float* level) = 0;
  virtual HRESULT SetBoostLevelScalar(float level) = 0;
};

class AudioEndpoint {
 public:
  virtual ~AudioEndpoint() = default;
  virtual HRESULT GetId(std::u16string* id) = 0;
  virtual HRESULT GetFriendlyName(std::u16string* name) = 0;
  virtual HRESULT GetState(DWORD* state) = 0;
  virtual EDataFlow Flow() const = 0;
  virtual HRESULT ActivateClient(std::unique_ptr<AudioClient>* client) = 0;
  // The endpoint volume; a session's simple volume uses the same object here.
  virtual HRESULT ActivateVolume(std::shared_ptr<AudioEndpointVolume>* volume) = 0;
  // The input selector and boost of a capture endpoint; E_NOINTERFACE where there are none.
  virtual HRESULT ActivateInputControls(std::shared_ptr<AudioInputControls>* controls) { return E_NOINTERFACE; }
};

using EndpointList = std::vector<std::shared_ptr<AudioEndpoint>>;

class AudioDeviceEnumerator {
 public:
  virtual ~AudioDeviceEnumerator() = default;
  virtual const char* BackendName() const = 0;
  virtual HRESULT EnumAudioEndpoints(EDataFlow flow, DWORD stateMask, EndpointList* endpoints) = 0;
  virtual HRESULT GetDefaultAudioEndpoint(EDataFlow flow, ERole role, std::shared_ptr<AudioEndpoint>* endpoint) = 0;
};

// The backend in use. Chosen once from the "VYR_AUDIO_BACKEND" environment setting ("alsa" or
// "file"); without a setting ALSA is used when it lists a sound card and the file backend
// otherwise. A test or the container may install its own (not owned; null restores).
AudioDeviceEnumerator& CurrentBackend();
void SetBackend(AudioDeviceEnumerator* backend);
// The ALSA backend of this process (always made; lists "null" even without a card).
AudioDeviceEnumerator& AlsaBackend();
// True when ALSA lists at least one hardware card.
bool AlsaHasSoundCard();
// The PCM that ALSA's default endpoint of a direction opens: "default" when that opens (a card,
// a sound server or whatever the configuration puts behind it), else "null".
std::string AlsaDefaultPcm(EDataFlow flow);

}  // namespace platform::audio
