// Hardware interface: endpoints and their names, switching an endpoint under a running
// stream, and the audio device layer chosen before Init.
#include <cstring>

#include "engine/voice/voe_errors.h"
#include "engine/voice/voice_engine_impl.h"

namespace engine::voe {

// Reports audio endpoints and their state, switches the recording or playout endpoint, and hands
// echo-canceller and CPU load requests on. Calls that use the device ask Ready() first; the layer
// getter instead tests the device pointer, so it also answers without one, and the layer can be
// chosen only before initialization. A switch holds the API lock and goes through stop, select,
// configure and restart, restarting only a stream that was running. Requests without support set
// VE_FUNC_NOT_SUPPORTED and return -1.
int VoiceEngineImpl::GetNumOfRecordingDevices(int& devices) {
  if (!Ready()) return -1;
  devices = device_->RecordingDevices();
  return 0;
}

int VoiceEngineImpl::GetNumOfPlayoutDevices(int& devices) {
  if (!Ready()) return -1;
  devices = device_->PlayoutDevices();
  return 0;
}

// Shared by the recording and playout getters, with `recording` choosing both the device call and
// the error text. The names are read into local buffers first, so a failure leaves the caller's
// buffers as they were. The name buffer is required, while the guid buffer may be null.
static int DeviceName(Statistics& statistics, VoiceDeviceModule& device, bool recording, int index,
                      char name_utf8[128], char guid_utf8[128]) {
  const char* what = recording ? "GetRecordingDeviceName()" : "GetPlayoutDeviceName()";
  char message[96];
  if (!name_utf8) {
    std::snprintf(message, sizeof message, "%s invalid argument", what);
    statistics.SetLastError(VE_INVALID_ARGUMENT, kTraceError, message);
    return -1;
  }
  char name[VoiceDeviceModule::kNameSize] = {}, guid[VoiceDeviceModule::kNameSize] = {};
  const uint16_t i = static_cast<uint16_t>(index);  // -1 reaches the device as 0xFFFF
  if ((recording ? device.RecordingDeviceName(i, name, guid) : device.PlayoutDeviceName(i, name, guid)) != 0) {
    std::snprintf(message, sizeof message, "%s failed to get device name", what);
    statistics.SetLastError(VE_CANNOT_RETRIEVE_DEVICE_NAME, kTraceError, message);
    return -1;
  }
  // Forces an end to both strings in case the device filled a buffer to its last byte.
  name[sizeof name - 1] = guid[sizeof guid - 1] = '\0';
  // Copies the whole buffer, not just the text, so the caller must provide all kNameSize bytes
  // even for a short name.
  std::memcpy(name_utf8, name, sizeof name);
  if (guid_utf8) std::memcpy(guid_utf8, guid, sizeof guid);
  return 0;
}

int VoiceEngineImpl::GetRecordingDeviceName(int index, char name_utf8[128], char guid_utf8[128]) {
  if (!Ready()) return -1;
  return DeviceName(statistics_, *device_, true, index, name_utf8, guid_utf8);
}

int VoiceEngineImpl::GetPlayoutDeviceName(int index, char name_utf8[128], char guid_utf8[128]) {
  if (!Ready()) return -1;
  return DeviceName(statistics_, *device_, false, index, name_utf8, guid_utf8);
}

// Switches the microphone, under a running capture if need be. Failing to stop, select or restart
// the device returns -1; trouble with the channel, microphone access or stereo mode is only a
// warning and the switch goes on.
int VoiceEngineImpl::SetRecordingDevice(int index, int recording_channel) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  // Has to be read before the stop below, since it decides at the end whether capture is resumed.
  const bool was_recording = device_->Recording();
  if (was_recording && device_->StopRecording() != 0) {
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "SetRecordingDevice() unable to stop recording");
    return -1;
  }
  // 0 and 1 are passed on and any other value becomes 2, so both -1 and 7 reach the device as 2.
  if (device_->SetRecordingChannel(recording_channel == 0 || recording_channel == 1 ? recording_channel : 2) != 0)
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceWarning,
                             "SetRecordingChannel() unable to set the recording channel");
  if (device_->SetRecordingDevice(index) != 0) {
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError,
                             "SetRecordingDevice() unable to set the recording device");
    return -1;
  }
  if (device_->InitMicrophone() != 0)
    statistics_.SetLastError(VE_REC_ERROR_CONTROL, kTraceWarning, "SetRecordingDevice() cannot access microphone");
  // Starts as false, so a query that fails without writing it leads to mono.
  bool stereo = false;
  if (device_->StereoRecordingIsAvailable(&stereo) != 0)
    statistics_.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning, "StereoRecordingIsAvailable() failed to query stereo recording");
  if (device_->SetStereoRecording(stereo) != 0)
    statistics_.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning, "SetRecordingDevice() failed to set mono recording mode");
  // Another microphone changes the way echo travels from speaker to microphone, so the processing
  // module is told, if there is one. This happens before capture resumes.
  if (apm_) apm_->EchoPathChanged();
  if (was_recording) {
    // The || starts the device only if its initialization succeeded.
    if (device_->InitRecording() != 0 || device_->StartRecording() != 0) {
      Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "SetRecordingDevice() failed to start recording");
      return -1;
    }
  }
  return 0;
}

// The playout counterpart of SetRecordingDevice, with the same lock and order of steps but no
// channel choice. An idle device is switched and stays idle.
int VoiceEngineImpl::SetPlayoutDevice(int index) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  if (!Ready()) return -1;
  const bool was_playing = device_->Playing();
  if (was_playing && device_->StopPlayout() != 0) {
    statistics_.SetLastError(VE_AUDIO_DEVICE_MODULE_ERROR, kTraceError, "SetPlayoutDevice() unable to stop playout");
    return -1;
  }
  if (device_->SetPlayoutDevice(index) != 0) {
    statistics_.SetLastError(VE_SOUNDCARD_ERROR, kTraceError, "SetPlayoutDevice() unable to set the playout device");
    return -1;
  }
  if (device_->InitSpeaker() != 0)
    statistics_.SetLastError(VE_PLAY_ERROR_CONTROL, kTraceWarning, "SetPlayoutDevice() cannot access speaker");
  bool stereo = false;
  device_->StereoPlayoutIsAvailable(&stereo);
  if (device_->SetStereoPlayout(stereo) != 0)
    statistics_.SetLastError(VE_SOUNDCARD_ERROR, kTraceWarning, "SetPlayoutDevice() failed to set stereo playout mode");
  // A new speaker changes the echo path just as a new microphone does.
  if (apm_) apm_->EchoPathChanged();
  if (was_playing) {
    if (device_->InitPlayout() != 0 || device_->StartPlayout() != 0) {
      Trace::Add(kTraceError, kTraceVoice, VoEId(instance_id_, -1), "SetPlayoutDevice() failed to start playout");
      return -1;
    }
  }
  return 0;
}

int VoiceEngineImpl::SetAudioDeviceLayer(int audio_layer) {
  std::lock_guard<std::recursive_mutex> l(api_lock_);
  // The layer is fixed once the engine is initialized, so a later change is refused.
  if (statistics_.Initialized()) {
    statistics_.SetLastError(VE_ALREADY_INITED, kTraceError);
    return -1;
  }
  // Values outside 1 to 4 are not refused but stored as 0: a call with 7 still returns success.
  audio_device_layer_ = audio_layer >= 1 && audio_layer <= 4 ? audio_layer : 0;
  return 0;
}

int VoiceEngineImpl::GetAudioDeviceLayer(int& audio_layer) {
  // The stored choice is the answer while there is no device; an existing device overwrites it
  // with the layer it really uses.
  int layer = audio_device_layer_;
  if (device_ && device_->ActiveAudioLayer(&layer) != 0) {
    statistics_.SetLastError(VE_UNDEFINED_SC_ERR, kTraceError, "  Audio Device error");
    return -1;
  }
  if (layer < 0 || layer > 4) {
    statistics_.SetLastError(VE_UNDEFINED_SC_ERR, kTraceError, "  unknown audio layer");
    return 0;
  }
  audio_layer = layer;
  return 0;
}

int VoiceEngineImpl::ResetAudioDevice() {
  if (!Ready()) return -1;
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "  no support for resetting sound device");
  return -1;
}

int VoiceEngineImpl::SetLoudspeakerStatus(bool) {
  if (!Ready()) return -1;
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "  no support for setting loudspeaker status");
  return -1;
}

int VoiceEngineImpl::GetLoudspeakerStatus(bool&) {
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "  no support for setting loudspeaker status");
  return -1;
}

int VoiceEngineImpl::AudioDeviceControl(unsigned int, unsigned int, unsigned int) {
  if (!Ready()) return -1;
  statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "  no support for resetting sound device");
  return -1;
}

int VoiceEngineImpl::GetRecordingDeviceStatus(bool& is_available) {
  if (!Ready()) return -1;
  // The answer goes through a local, so the caller's variable keeps its value if the query fails.
  // The playout status and CPU load below do the same.
  bool available = false;
  if (device_->RecordingIsAvailable(&available) != 0) {
    statistics_.SetLastError(VE_REC_UNDEFINED_SC_ERR, kTraceError, "  Audio Device error");
    return -1;
  }
  is_available = available;
  return 0;
}

int VoiceEngineImpl::GetPlayoutDeviceStatus(bool& is_available) {
  if (!Ready()) return -1;
  bool available = false;
  if (device_->PlayoutIsAvailable(&available) != 0) {
    statistics_.SetLastError(VE_PLAY_UNDEFINED_SC_ERR, kTraceError, "  Audio Device error");
    return -1;
  }
  is_available = available;
  return 0;
}

int VoiceEngineImpl::GetCPULoad(int& load_percent) {
  if (!Ready()) return -1;
  uint16_t load = 0;
  if (device_->CPULoad(&load) != 0) {
    statistics_.SetLastError(VE_CPU_INFO_ERROR, kTraceError, "  error getting system CPU load");
    return -1;
  }
  load_percent = load;
  return 0;
}

int VoiceEngineImpl::GetSystemCPULoad(int& load_percent) {
  if (!Ready()) return -1;
  // A lock of its own guards the CPU reader, which is made on first use and then kept. Without it
  // two threads could both find `cpu_` empty and create one each. If creation fails, the next call
  // tries again.
  std::lock_guard<std::mutex> l(cpu_lock_);
  if (!cpu_) cpu_.reset(CpuWrapper::CreateCpu());
  if (!cpu_) {
    statistics_.SetLastError(VE_FUNC_NOT_SUPPORTED, kTraceError, "  no support for getting system CPU load");
    return -1;
  }
  const int32_t load = cpu_->CpuUsage();
  if (load < 0) {  // no reading yet
    statistics_.SetLastError(VE_CPU_INFO_ERROR, kTraceError, "  error getting system CPU load");
    return -1;
  }
  load_percent = load;
  return 0;
}

int VoiceEngineImpl::EnableBuiltInAEC(bool enable) {
  if (!Ready()) return -1;
  // The device's result is returned as it is, and no last error is set here.
  return device_->EnableBuiltInAEC(enable);
}

// False can mean either that the canceller is off or that the engine is not ready; the result does
// not tell them apart.
bool VoiceEngineImpl::BuiltInAECIsEnabled() {
  if (!Ready()) return false;
  return device_->BuiltInAECIsEnabled();
}

}  // namespace engine::voe
