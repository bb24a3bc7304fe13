// Engine object, base interface and the 10 ms device callbacks. The device runs while a
// channel needs it: recording from the first StartSend until the last sender stops, playout
// from the first StartPlayout until the last player stops.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "engine/system/clock_source.h"
#include "engine/voice/mic_level.h"
#include "engine/voice/voe_errors.h"
#include "engine/voice/voice_engine_impl.h"

namespace engine::voe {

// Implements the engine object: creation and reference counting, start-up and shutdown, the calls
// that work on one channel, and the callbacks the audio device makes for every block. Init brings
// up the module runner, the device and the audio processing and sets the initialised flag last;
// calls on a channel test that flag through Ready, then find their channel through Locate. Start,
// stop and set-up calls hold api_lock_, which is recursive because they call one another. Captured
// blocks go through the transmit mixer to the channels, and playout requests pull audio from the
// output mixer, neither taking api_lock_.
std::atomic<int32_t> VoiceEngineImpl::instance_counter_{0};

namespace {
int64_t ClockMs(void* clock) { return static_cast<RtpClock*>(clock)->TimeInMilliseconds(); }
// A clock from the configuration stays the caller's and must outlive the engine; own is filled
// only when none was given.
RtpClock* PickClock(const VoiceEngineConfig& config, std::unique_ptr<RtpClock>& own) {
  if (config.clock) return config.clock;
  own = std::make_unique<SystemRtpClock>();
  return own.get();
}
}  // namespace

// Engines built so far; it only names the engine in the trace filter's line.
static std::atomic<int32_t> engine_count{0};

VoiceEngine* VoiceEngine::Create(const VoiceEngineConfig& config) {
  // Only the engine's own implementation is ever built: no code is loaded from elsewhere.
  auto* engine = new (std::nothrow) VoiceEngineImpl(config);
  // Allocation failure comes back as null instead of an exception. The reference taken next
  // belongs to the caller, who gives it back through Delete.
  if (!engine) return nullptr;
  engine->AddRef();
  ++engine_count;
  return engine;
}

int VoiceEngine::SetTraceFilter(unsigned int filter) {
  // Built from the count of engines, not from one engine's id: a count of 2 gives (2 << 16) + 99 =
  // 131171.
  const int32_t id = (engine_count.load() << 16) + 99;
  Trace::Add(kTraceApiCall, kTraceVoice, id, "SetTraceFilter(filter=0x%x)", filter);
  uint32_t old_filter = 0;
  Trace::LevelFilter(old_filter);
  const int32_t result = Trace::SetLevelFilter(filter);
  // The first trace ran under the old filter. If that was 0 the line is traced again, now under
  // the new one, so that the change itself can show up.
  if (old_filter == 0) Trace::Add(kTraceApiCall, kTraceVoice, id, "SetTraceFilter(filter=0x%x)", filter);
  return result;
}

bool VoiceEngine::Delete(VoiceEngine*& engine) {
  if (!engine) return false;
  auto* impl = static_cast<VoiceEngineImpl*>(engine);
  // Gives back only the reference taken by Create. Interfaces still held keep the engine alive;
  // the caller's pointer is cleared and true returned all the same.
  const int left = impl->Release();
  if (left != 0)
    Trace::Add(kTraceWarning, kTraceVoice, -1,
               "VoiceEngine::Delete did not release the very last reference.  %d references remain.", left);
  engine = nullptr;
  return true;
}

// Each successful call adds one reference, also when the same interface is asked for twice, and
// each needs its own Release. The pointer goes through VoiceEngineImpl so that the compiler can
// adjust it to the right base class.
template <class I>
static I* Get(VoiceEngine* engine) {
  if (!engine) return nullptr;
  auto* impl = static_cast<VoiceEngineImpl*>(engine);
  impl->AddRef();
  return impl;
}
VoEBase* VoEBase::GetInterface(VoiceEngine* e) { return Get<VoEBase>(e); }
VoECodec* VoECodec::GetInterface(VoiceEngine* e) { return Get<VoECodec>(e); }
VoEDtmf* VoEDtmf::GetInterface(VoiceEngine* e) { return Get<VoEDtmf>(e); }
VoEVolumeControl* VoEVolumeControl::GetInterface(VoiceEngine* e) { return Get<VoEVolumeControl>(e); }
VoEAudioProcessing* VoEAudioProcessing::GetInterface(VoiceEngine* e) { return Get<VoEAudioProcessing>(e); }
VoEExternalMedia* VoEExternalMedia::GetInterface(VoiceEngine* e) { return Get<VoEExternalMedia>(e); }
VoENetwork* VoENetwork::GetInterface(VoiceEngine* e) { return Get<VoENetwork>(e); }
VoERTP_RTCP* VoERTP_RTCP::GetInterface(VoiceEngine* e) { return Get<VoERTP_RTCP>(e); }
VoEEncryption* VoEEncryption::GetInterface(VoiceEngine* e) { return Get<VoEEncryption>(e); }
VoEHardware* VoEHardware::GetInterface(VoiceEngine* e) { return Get<VoEHardware>(e); }
VoEVideoSync* VoEVideoSync::GetInterface(VoiceEngine* e) { return Get<VoEVideoSync>(e); }
VoEFile* VoEFile::GetInterface(VoiceEngine* e) { return Get<VoEFile>(e); }
VoENetEqStats* VoENetEqStats::GetInterface(VoiceEngine* e) { return Get<VoENetEqStats>(e); }
VoECallReport* VoECallReport::GetInterface(VoiceEngine* e) { return Get<VoECallReport>(e); }

// PickClock writes own_clock_ while clock_ is being initialised, so own_clock_ must be declared
// before clock_, and clock_ before transmit_mixer_, whose monitor reads the clock in its
// constructor.
VoiceEngineImpl::VoiceEngineImpl(const VoiceEngineConfig& config)
    : instance_id_(++instance_counter_),
      clock_(PickClock(config, own_clock_)),
      runner_(config.runner),
      statistics_(instance_id_),
      channel_manager_(instance_id_),
      output_mixer_(instance_id_),
      transmit_mixer_(instance_id_, &ClockMs, clock_) {
  // The engine's own runner is only created here; Init starts it. It must exist before the
  // transmit mixer is linked below, since that registers the monitor with it.
  if (!runner_) {
    own_runner_ = ProcessThreadImpl::Create();
    runner_ = own_runner_;
  }
  output_mixer_.SetEngineInformation(statistics_);
  transmit_mixer_.SetEngineInformation(*runner_, statistics_, channel_manager_);
}

VoiceEngineImpl::~VoiceEngineImpl() {
  {
    std::lock_guard<std::recursive_mutex> l(api_lock_);
    TerminateInternal();
  }
  // Channels go before the mixers they are registered with.
  int32_t ids[ChannelManager::kMaxNumOfChannels];
  int32_t count = ChannelManager::kMaxNumOfChannels;
  // DeleteChannel refuses to work once the engine is uninitialised, so channels that are still
  // left are destroyed directly through the manager. count goes in as the capacity of ids and
  // comes back as the number filled in.
  channel_manager_.GetChannelIds(ids, count);
  for (int i = 0; i < count; ++i) channel_manager_.DestroyChannel(ids[i]);
  // The monitor leaves the runner while the runner still exists; the mixer's own destructor would
  // come too late for that.
  transmit_mixer_.ReleaseEngineInformation();
  // A runner passed in by the configuration is neither stopped nor destroyed here.
  if (own_runner_) {
    own_runner_->Stop();
    ProcessThreadImpl::Destroy(own_runner_);
  }
}

int VoiceEngineImpl::Release() {
  // The result is kept in a local variable because after delete this no member may be touched.
  const int left = --ref_count_;
  if (left == 0) {
    Trace::Add(kTraceApiCall, kTraceVoice, -1, "VoiceEngineImpl self deleting (voiceEngine=0x%p)",
               static_cast<void*>(this));
    delete this;
    return 0;
  }
  return left < 0 ? 0 : left;
}

// Stores the error itself, so callers only have to return -1.
bool VoiceEngineImpl::Ready() {
  if (statistics_.Initialized()) return true;
  statistics_.SetLastError(VE_NOT_INITED, kTraceError);
  return false;
}

// The pointer comes out of the caller's ScopedChannel, so that object must stay alive as long as
// the channel is used. A null result has already been reported.
Channel* VoiceEngineImpl::Locate(ScopedChannel& scoped, const char* method) {
  Channel* ch = scoped.ChannelPtr();
  if (!ch) {
    char message[128];
    std::snprintf(message, sizeof message, "%s() failed to locate channel", method);
    statistics_.SetLastError(VE_CHANNEL_NOT_VALID, kTraceError, message);
  }
  return ch;
}

int VoiceEngineImpl::RegisterVoiceEngineObserver(VoiceEngineObserver& observer) {
  // The channels first, then the callback lock: the order CreateChannel takes them in.
  ScopedChannel all(channel_manager_);
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  // Tested before any channel is told, so a refused observer is left registered nowhere.
  if (observer_) {
    statistics_.SetLastError(VE_INVALID_OPERATION, kTraceError, "RegisterVoiceEngineObserver() observer already enabled");
    return -1;
  }
  for (Channel* ch : all.Channels()) ch->RegisterVoiceEngineObserver(observer);
  transmit_mixer_.RegisterVoiceEngineObserver(observer);
  observer_ = &observer;
  return 0;
}

int VoiceEngineImpl::DeRegisterVoiceEngineObserver() {
  ScopedChannel all(channel_manager_);
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  // Nothing to remove still counts as success, though the error is stored.
  if (!observer_) {
    statistics_.SetLastError(VE_INVALID_OPERATION, kTraceError, "DeRegisterVoiceEngineObserver() observer already disabled");
    return 0;
  }
  observer_ = nullptr;
  for (Channel* ch : all.Channels()) ch->DeRegisterVoiceEngineObserver();
  // The transmit mixer reports warnings from the module runner: it must forget the observer
  // too, or it would call an object its owner may already have destroyed.
  transmit_mixer_.DeRegisterVoiceEngineObserver();
  return 0;
}

int VoiceEngineImpl::Init(VoiceDeviceModule* device) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  // A repeated Init returns at once and ignores the device it is given.
  if (statistics_.Initialized()) return 0;
  // Terminate does not stop the runner, so this also runs on a second Init after a Terminate.
  if (runner_->Start() != 0) {
    statistics_.SetLastError(VE_THREAD_ERROR, kTraceError, "Init() failed to start module process thread");
    return -1;
  }
  if (device) {
    Trace::Add(kTraceInfo, kTraceVoice, VoEId(instance_id_, -1),
               "An external ADM implementation will be used in VoiceEngine");
  } else if (!own_device_) {
    AudioDeviceModule* adm = AudioDeviceModule::Create(
        VoEId(instance_id_, -1), static_cast<AudioDeviceModule::AudioLayer>(audio_device_layer_));
    if (!adm) {
      statistics_.SetLastError(VE_NO_MEMORY, kTraceCritical, "Init() failed to create the ADM");
      return -1;
    }
    // Kept when a later step fails, so another Init uses this device instead of creating a second
    // one.
    own_device_ = std::make_unique<AdmVoiceDevice>(*adm);
    if (runner_->RegisterModule(&own_device_->module()) != 0) {
      statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "Init() failed to register the ADM");
      return -1;
    }
  }
  // A device passed in comes before the engine's own and stays the caller's: Terminate shuts it
  // down and drops the pointer but does not destroy it.
  device_ = device ? device : own_device_.get();
  // A failure to register either callback is only a warning and Init goes on, whereas a device
  // that cannot initialise ends it.
  if (device_->RegisterEventObserver(this) != 0)
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning,
                             "Init() failed to register event observer for the ADM");
  if (device_->RegisterAudioCallback(this) != 0)
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning,
                             "Init() failed to register audio callback for the ADM");
  if (device_->Init() != 0) {
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "Init() failed to initialize the ADM");
    return -1;
  }
  if (!apm_) {
    apm_ = AudioProcessingAdapter::Create();
    if (!apm_) {
      statistics_.SetLastError(VE_NO_MEMORY, kTraceCritical, "Init() failed to create the AP module");
      return -1;
    }
    // Both mixers get the same adapter, because echo cancellation has to know the played signal as
    // well as the captured one.
    transmit_mixer_.SetAudioProcessingModule(apm_.get());
    output_mixer_.SetAudioProcessingModule(apm_.get());
    // Filling the array makes all the calls, in the order written. Every setting is therefore
    // attempted even if an early one fails, and the loop afterwards reports the first failure.
    struct Step {
      int result;
      const char* message;
    } steps[] = {
        {apm_->SetEchoDeviceSampleRate(48000), "Init() failed to set the device sample rate to 48K for AP  module"},
        {apm_->EnableHighPassFilter(true), "Init() failed to set the high-pass filter for AP module"},
        {apm_->EnableEchoCancellation(false), "Init() failed to set EC state for AP module"},
        {apm_->SetNoiseSuppressionLevel(1), "Init() failed to set noise reduction level for AP module"},
        {apm_->EnableNoiseSuppression(false), "Init() failed to set noise reduction state for AP module"},
        {apm_->SetAnalogLevelLimits(0, 255), "Init() failed to set AGC analog level for AP module"},
        {apm_->SetGainControlMode(AudioProcessingAdapter::kAdaptiveAnalog), "Init() failed to set AGC mode for AP module"},
        {apm_->EnableGainControl(true), "Init() failed to set AGC state for AP module"},
        {apm_->EnableVoiceDetection(false), "Init() failed to set VAD state for AP module"},
    };
    for (const Step& s : steps) {
      if (s.result != 0) {
        statistics_.SetLastError(VE_APM_ERROR, kTraceError, s.message);
        return -1;
      }
    }
  }
  // Under analog gain control the level the control asks for must reach the microphone's
  // volume, and the volume come back to it; otherwise the control keeps asking and the sound
  // never changes.
  if (apm_->GainControlMode() != AudioProcessingAdapter::kFixedDigital &&
      device_->SetAGC(apm_->GainControlEnabled()) != 0)
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "Init() failed to set default AGC mode in ADM 0");
  // Set last, so that Ready turns callers away until device and audio processing are in place.
  return statistics_.SetInitialized();
}

int VoiceEngineImpl::Terminate() {
  // Taken here and not in TerminateInternal, which the destructor also calls under a lock of its
  // own.
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  return TerminateInternal();
}

int VoiceEngineImpl::TerminateInternal() {
  int32_t ids[ChannelManager::kMaxNumOfChannels];
  int32_t count = ChannelManager::kMaxNumOfChannels;
  channel_manager_.GetChannelIds(ids, count);
  // Comes before the flag is cleared, because DeleteChannel needs an initialised engine. It takes
  // api_lock_ again, which the recursive mutex permits.
  for (int i = 0; i < count; ++i) DeleteChannel(ids[i]);
  // Not tied to the initialised flag: an Init that failed after choosing its device can be cleaned
  // up here too.
  if (device_) {
    if (device_->StopPlayout() != 0)
      statistics_.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning, "TerminateInternal() failed to stop playout");
    if (device_->StopRecording() != 0)
      statistics_.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning, "TerminateInternal() failed to stop recording");
    // The device is stopped first, then loses its pointers to the engine, and only then is
    // terminated.
    device_->RegisterEventObserver(nullptr);
    device_->RegisterAudioCallback(nullptr);
    if (device_->Terminate() != 0)
      statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "TerminateInternal() failed to terminate the ADM");
    device_ = nullptr;
  }
  if (own_device_) {
    // The runner must let go of the device's module before the device is destroyed, or it would go
    // on calling it.
    runner_->DeRegisterModule(&own_device_->module());
    own_device_.reset();
  }
  if (apm_) {
    // Both mixers drop their pointers before the adapter is destroyed; the transmit mixer's setter
    // waits for a block still in processing.
    transmit_mixer_.SetAudioProcessingModule(nullptr);
    output_mixer_.SetAudioProcessingModule(nullptr);
    apm_.reset();
  }
  return statistics_.SetUninitialized();
}

int VoiceEngineImpl::MaxNumOfChannels() { return ChannelManager::kMaxNumOfChannels; }

int VoiceEngineImpl::CreateChannel() {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  // The device is handed to the new channel below, so Init has to have succeeded first.
  if (!Ready()) return -1;
  int32_t id = -1;
  if (!channel_manager_.CreateChannel(id)) {
    statistics_.SetLastError(VE_CHANNEL_NOT_CREATED, kTraceError, "CreateChannel() failed to allocate memory for channel");
    return -1;
  }
  // Becomes true only when linking and channel initialisation have both worked. The block below
  // ends before the flag is tested, so the ScopedChannel has let go of the channel before it may
  // be destroyed.
  bool ok = false;
  {
    ScopedChannel sc(channel_manager_, id);
    Channel* ch = sc.ChannelPtr();
    if (!ch) {
      statistics_.SetLastError(VE_CHANNEL_NOT_CREATED, kTraceError, "CreateChannel() failed to allocate memory for channel");
      return -1;
    }
    // The channel makes its RTP module (whose receiver takes its own lock) outside the
    // callback lock, and Init registers its modules with the runner outside it too: a module's
    // timeout report holds the receiver's or the runner's lock and then takes the callback lock.
    // The observer is handed on under the callback lock alone.
    int32_t linked = ch->SetEngineInformation(statistics_, output_mixer_, transmit_mixer_, *runner_, device_,
                                              clock_, nullptr, &callback_lock_);
    if (linked == 0) {
      std::lock_guard<std::recursive_mutex> cb(callback_lock_);
      if (observer_) ch->RegisterVoiceEngineObserver(*observer_);
    }
    if (linked != 0) {
      statistics_.SetLastError(VE_CHANNEL_NOT_CREATED, kTraceError,
                               "CreateChannel() failed to associate engine and channel. Destroying channel.");
    } else if (ch->Init() != 0) {
      statistics_.SetLastError(VE_CHANNEL_NOT_CREATED, kTraceError,
                               "CreateChannel() failed to initialize channel. Destroying channel.");
    } else {
      ok = true;
    }
  }
  if (!ok) {
    // A half-made channel is removed, so its id does not stay behind as a channel nobody can use.
    channel_manager_.DestroyChannel(id);
    return -1;
  }
  return id;
}

int VoiceEngineImpl::DeleteChannel(int channel) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  {
    // Only checks that the channel exists. The block ends before DestroyChannel, so this call does
    // not itself hold on to the channel it destroys.
    ScopedChannel sc(channel_manager_, channel);
    if (!Locate(sc, "DeleteChannel")) return -1;
  }
  if (channel_manager_.DestroyChannel(channel) != 0) {
    statistics_.SetLastError(VE_CHANNEL_NOT_VALID, kTraceError, "DeleteChannel() failed to destroy channel");
    return -1;
  }
  // The channel is gone whatever the device does now; a device that will not stop is a
  // warning, not a failure to delete.
  if (StopRecordingDevice() != 0 || StopPlayoutDevice() != 0)
    Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1),
               "DeleteChannel() channel deleted but the device could not be stopped");
  return 0;
}

// The cast turns negative numbers into very large ones, so one comparison checks both ends: -1
// becomes 4294967295 and fails, while 0 and 65535 pass.
static bool ValidPort(int port) { return static_cast<unsigned>(port) <= 65535; }

int VoiceEngineImpl::SetLocalReceiver(int channel, int port, int rtcp_port, const char* ip, const char* multicast_ip,
                                      bool share_ports) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  if (!ValidPort(port)) {
    statistics_.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetLocalReceiver() invalid RTP port");
    return -1;
  }
  // For RTCP, -1 means the port was not given; other negative values are refused.
  if (rtcp_port != -1 && !ValidPort(rtcp_port)) {
    statistics_.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetLocalReceiver() invalid RTCP port");
    return -1;
  }
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "SetLocalReceiver");
  if (!ch) return -1;
  // The channel receives 0 for an RTCP port not given, so passing 0 or -1 has the same effect.
  return ch->SetLocalReceiver(static_cast<uint16_t>(port), rtcp_port == -1 ? 0 : static_cast<uint16_t>(rtcp_port), ip,
                              multicast_ip, share_ports);
}

int VoiceEngineImpl::GetLocalReceiver(int channel, int& port, int& rtcp_port, char ip[64]) {
  // The getters do not take api_lock_; they reach the channel through ScopedChannel alone.
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "GetLocalReceiver");
  return ch ? ch->GetLocalReceiver(port, rtcp_port, ip) : -1;
}

int VoiceEngineImpl::SetSendDestination(int channel, int port, const char* ip, int source_port, int rtcp_port) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "SetSendDestination");
  if (!ch) return -1;
  // All arguments are checked before the channel is touched, so a refused call leaves the old
  // destination in force.
  if (!ValidPort(port)) {
    statistics_.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSendDestination() invalid RTP port");
    return -1;
  }
  if (rtcp_port != -1 && !ValidPort(rtcp_port)) {
    statistics_.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSendDestination() invalid RTCP port");
    return -1;
  }
  if (source_port != -1 && !ValidPort(source_port)) {
    statistics_.SetLastError(VE_INVALID_PORT_NMBR, kTraceError, "SetSendDestination() invalid source port");
    return -1;
  }
  if (!ip) {
    statistics_.SetLastError(VE_INVALID_IP_ADDRESS, kTraceError, "SetSendDestination() invalid IP address 1");
    return -1;
  }
  // An absent source port is passed on as -1, unlike the RTCP port, which is turned into 0.
  return ch->SetSendDestination(static_cast<uint16_t>(port), ip, source_port,
                                rtcp_port == -1 ? 0 : static_cast<uint16_t>(rtcp_port));
}

int VoiceEngineImpl::GetSendDestination(int channel, int& port, char ip[64], int& source_port, int& rtcp_port) {
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "GetSendDestination");
  return ch ? ch->GetSendDestination(port, ip, source_port, rtcp_port) : -1;
}

int VoiceEngineImpl::StartReceive(int channel) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "StartReceive");
  // Receiving needs no audio device, so neither this call nor StopListen starts or stops one.
  return ch ? ch->StartReceiving() : -1;
}

int VoiceEngineImpl::StopListen(int channel) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "StopListen");
  return ch ? ch->StopReceiving() : -1;
}

int VoiceEngineImpl::StartPlayout(int channel) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "StartPlayout");
  if (!ch) return -1;
  // A second start succeeds without touching the device or the channel.
  if (ch->Playing()) return 0;
  // The device comes first, so if it cannot start, the channel is not marked as playing.
  if (StartPlayoutDevice() != 0) {
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "StartPlayout() failed to start playout");
    return -1;
  }
  return ch->StartPlayout();
}

int VoiceEngineImpl::StopPlayout(int channel) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  {
    ScopedChannel sc(channel_manager_, channel);
    Channel* ch = Locate(sc, "StopPlayout");
    if (!ch) return -1;
    // A failure in the channel is only traced, because the device must still be considered below.
    // The result of the call is that of the device.
    if (ch->StopPlayout() != 0)
      Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1), "StopPlayout() failed to stop playout for channel %d",
                 channel);
  }
  return StopPlayoutDevice();
}

int VoiceEngineImpl::StartSend(int channel) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "StartSend");
  if (!ch) return -1;
  if (ch->Sending()) return 0;
  // A channel needs somewhere to send before the microphone is opened: either an external
  // transport or sockets set up through SetSendDestination.
  if (!ch->ExternalTransport() && !ch->SendSocketsInitialized()) {
    statistics_.SetLastError(VE_DESTINATION_NOT_INITED, kTraceError, "StartSend() must set send destination first");
    return -1;
  }
  // Does nothing if another sender already has the device recording.
  if (StartRecordingDevice() != 0) {
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "StartSend() failed to start recording");
    return -1;
  }
  return ch->StartSend();
}

int VoiceEngineImpl::StopSend(int channel) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  {
    ScopedChannel sc(channel_manager_, channel);
    Channel* ch = Locate(sc, "StopSend");
    if (!ch) return -1;
    if (ch->StopSend() != 0)
      Trace::Add(kTraceWarning, kTraceVoice, VoEId(instance_id_, -1), "StopSend() failed to stop sending for channel %d",
                 channel);
  }
  // With two channels sending, stopping the first leaves the device recording; stopping the second
  // ends it, unless the microphone is being recorded to a file.
  return StopRecordingDevice();
}

int VoiceEngineImpl::StartPlayoutDevice() {
  // No device, a device already playing and external playout all count as success with nothing to
  // do.
  if (!device_ || device_->Playing() || external_playout_) return 0;
  if (device_->InitPlayout() != 0 || device_->StartPlayout() != 0) return -1;
  return 0;
}

int VoiceEngineImpl::StopPlayoutDevice() {
  {
    // One playing channel is enough to keep the device going. The block releases the channels
    // before the device is told to stop.
    ScopedChannel all(channel_manager_);
    for (Channel* ch : all.Channels())
      if (ch->Playing()) return 0;
  }
  if (device_ && device_->StopPlayout() != 0) {
    statistics_.SetLastError(VE_CANNOT_STOP_PLAYOUT, kTraceError, "StopPlayout() failed to stop playout");
    return -1;
  }
  return 0;
}

int VoiceEngineImpl::StartRecordingDevice() {
  // With external recording the device is left alone, and the call still succeeds so that
  // StartSend can go on.
  if (!device_ || device_->Recording() || external_recording_) return 0;
  if (device_->InitRecording() != 0 || device_->StartRecording() != 0) return -1;
  return 0;
}

int VoiceEngineImpl::StopRecordingDevice() {
  // A microphone recording needs captured blocks even when no channel sends, so it too keeps the
  // device running.
  if (NumOfSendingChannels() > 0 || transmit_mixer_.IsRecordingMicrophone()) return 0;
  if (device_ && device_->StopRecording() != 0) {
    statistics_.SetLastError(VE_CANNOT_STOP_RECORDING, kTraceError, "StopSend() failed to stop recording");
    return -1;
  }
  // Clears the level meter, which would otherwise keep showing the last block captured.
  transmit_mixer_.StopSend();
  return 0;
}

uint16_t VoiceEngineImpl::NumOfSendingChannels() {
  ScopedChannel all(channel_manager_);
  uint16_t n = 0;
  for (Channel* ch : all.Channels())
    if (ch->Sending()) ++n;
  return n;
}

int VoiceEngineImpl::GetVersion(char version[1024]) {
  // The buffer must hold 1024 characters, since its size cannot be checked here; only a null
  // pointer is refused.
  if (!version) {
    statistics_.SetLastError(VE_INVALID_ARGUMENT, kTraceError);
    return -1;
  }
  const int n = std::snprintf(version, 1024, "VoiceEngine 4.1.0\nBuild: svn:%s %s\nExternal recording and playout build\n",
                              "Unavailable(issue687)", "Apr 23 2013 22:09:03 r");
  // snprintf returns the length the full text needs, so 1024 or more means it was cut, and that is
  // reported as a failure.
  return n < 0 || n >= 1024 ? -1 : 0;
}

int VoiceEngineImpl::LastError() { return statistics_.LastError(); }

int VoiceEngineImpl::SetOnHoldStatus(int channel, bool enable, OnHoldModes mode) {
  // The hold and NetEQ calls work on the channel alone and touch neither device nor engine state,
  // and they do without api_lock_.
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "SetOnHoldStatus");
  return ch ? ch->SetOnHoldStatus(enable, mode) : -1;
}

int VoiceEngineImpl::GetOnHoldStatus(int channel, bool& enabled, OnHoldModes& mode) {
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "GetOnHoldStatus");
  return ch ? ch->GetOnHoldStatus(enabled, mode) : -1;
}

int VoiceEngineImpl::SetNetEQPlayoutMode(int channel, NetEqModes mode) {
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "SetNetEQPlayoutMode");
  return ch ? ch->SetNetEQPlayoutMode(mode) : -1;
}

int VoiceEngineImpl::GetNetEQPlayoutMode(int channel, NetEqModes& mode) {
  if (!Ready()) return -1;
  ScopedChannel sc(channel_manager_, channel);
  Channel* ch = Locate(sc, "GetNetEQPlayoutMode");
  return ch ? ch->GetNetEQPlayoutMode(mode) : -1;
}

int32_t VoiceEngineImpl::RecordedDataIsAvailable(const void* samples, uint32_t n_samples, uint8_t /*bytes_per_sample*/,
                                                 uint8_t n_channels, uint32_t samples_per_sec, uint32_t total_delay_ms,
                                                 int32_t clock_drift, uint32_t current_mic_level,
                                                 uint32_t& new_mic_level) {
  // Under analog gain control the device level is mapped to the engine's 0..255 and back.
  const bool analog_agc = apm_ && apm_->GainControlEnabled() && apm_->GainControlMode() == AudioProcessingAdapter::kAdaptiveAnalog;
  uint32_t max_volume = 0;
  uint32_t voe_mic_level = 0;
  if (analog_agc && device_ && device_->MaxMicrophoneVolume(&max_volume) == 0)
    voe_mic_level = DeviceToEngineMicLevel(current_mic_level, max_volume);
  // A level the gain control asked for but lost to rounding on the device is not undone.
  if (current_mic_level == old_mic_level_) voe_mic_level = old_voe_mic_level_;
  uint16_t capture_age_ms = 0;
  // Set before DemuxAndMix, which uses it to leave out old blocks. A device that cannot tell the
  // age gives -1, which is different from an age of 0.
  transmit_mixer_.SetCaptureAge(device_ && device_->RecordingDelay(&capture_age_ms) == 0 ? capture_age_ms : -1);
  transmit_mixer_.PrepareDemux(samples, n_samples, n_channels, samples_per_sec, static_cast<uint16_t>(total_delay_ms),
                               clock_drift, static_cast<uint16_t>(voe_mic_level));
  // PrepareDemux has to have filled the shared frame first, and each channel has to have its copy
  // before it encodes.
  transmit_mixer_.DemuxAndMix();
  transmit_mixer_.EncodeAndSend();
  if (analog_agc) {
    const uint32_t new_voe_level = transmit_mixer_.ProcessedMicLevel();
    new_mic_level = EngineToDeviceMicLevel(new_voe_level, voe_mic_level, max_volume);
    // Saved as a pair: the level the control asked for and the device level seen with this block.
    // If the device shows the same level next time, the engine goes on from the level it asked
    // for.
    old_voe_mic_level_ = new_voe_level;
    old_mic_level_ = current_mic_level;
  }
  return 0;
}

int32_t VoiceEngineImpl::NeedMorePlayData(uint32_t /*n_samples*/, uint8_t /*bytes_per_sample*/, uint8_t n_channels,
                                          uint32_t samples_per_sec, void* samples, uint32_t& n_samples_out) {
  // Taken before any mixing, so that the time spent mixing does not shift the moment the request
  // is judged by.
  const uint64_t now_us = MonotonicMicroseconds();
  output_mixer_.MixActiveChannels();
  output_mixer_.DoOperationsOnCombinedSignal();
  output_mixer_.GetMixedAudio(static_cast<int>(samples_per_sec), n_channels, playout_frame_);
  // The device's buffer holds 3,840 bytes: 10 ms of 48 kHz stereo at most.
  size_t bytes = sizeof(int16_t) * playout_frame_.samples_per_channel * playout_frame_.num_channels;
  if (bytes > 3840 || playout_frame_.num_channels != n_channels) {
    // On failure the device's buffer is left unwritten and the count says there is nothing to
    // play.
    n_samples_out = 0;
    return -1;
  }
  std::memcpy(samples, playout_frame_.data, bytes);
  n_samples_out = playout_frame_.samples_per_channel;
  // Comes after the copy and the count, because it inspects the block just handed out.
  KeepPlayoutPhase(now_us);
  return 0;
}

// The device is asked to bring its requests forward when the packets have all waited for them
// for a while; what it leaves unplayed is the end of the block just handed out, which must be
// quiet.
void VoiceEngineImpl::KeepPlayoutPhase(uint64_t now_us) {
  const bool due = playout_phase_.OnRequest(now_us, output_mixer_.PacketsCameUs(), output_mixer_.PacketsCame());
  // Cleared right after being read and before the early return, so the next request is judged only
  // by packets that came after this one.
  output_mixer_.ForgetPacketsCame();
  if (!due) return;
  const int n = playout_frame_.samples_per_channel * playout_frame_.num_channels;
  bool quiet = true;
  // Looks at the samples of all channels and stops at the first loud one. The sample is widened to
  // int before abs, so -32768 becomes 32768 without overflow.
  for (int i = 0; i < n && quiet; ++i) quiet = std::abs(playout_frame_.data[i]) <= PlayoutPhase::kQuietPeak;
  const uint64_t sooner = playout_phase_.Move(quiet);
  // A result of 0 means no move this time. If there is no device or it declines, the phase tracker
  // is told, so it does not count on a move that did not happen.
  if (sooner > 0 && (!device_ || device_->AdvancePlayout(static_cast<uint32_t>(sooner)) != 0)) playout_phase_.Refused();
}

void VoiceEngineImpl::OnErrorIsReported(int error) {
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (!observer_) return;
  // Error 0 comes from recording and 1 from playout; any other number reaches the observer as code
  // 0. The channel is -1 because the device serves the whole engine.
  observer_->CallbackOnError(-1, error == 0 ? VE_RUNTIME_REC_ERROR : error == 1 ? VE_RUNTIME_PLAY_ERROR : 0);
}

void VoiceEngineImpl::OnWarningIsReported(int warning) {
  // Held during the callback, so DeRegisterVoiceEngineObserver waits until the observer has
  // returned.
  std::lock_guard<std::recursive_mutex> l(callback_lock_);
  if (!observer_) return;
  observer_->CallbackOnError(-1, warning == 0 ? VE_RUNTIME_REC_WARNING : warning == 1 ? VE_RUNTIME_PLAY_WARNING : 0);
}

}  // namespace engine::voe
