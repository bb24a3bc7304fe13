// Audio device buffer: stores one captured block (after left/right selection) and hands it to
// the transport; fetches one playout block from the transport and copies it to the device.
// The transport is called only under the callback lock, so it is never removed mid-call.
#include "engine/device/audio_device_buffer.h"

#include <cstring>

#include "engine/system/trace.h"

namespace engine {

// Passes 16-bit PCM blocks between a sound device and the registered transport, one block per
// direction. Formats come first, since a zero rate or channel count makes the transfers fail. For
// capture, the device stores a block with SetRecordedBuffer, reports mic level and delays, calls
// DeliverRecordedData and then reads NewMicLevel. For playout, RequestPlayoutData has the
// transport fill the block and GetPlayoutData copies it out. critSect_ covers the stored blocks'
// setup and the two dump files, critSectCb_ the transport pointer, and no method here holds both
// at once.
AudioDeviceBuffer::AudioDeviceBuffer() : recFile_(FileWrapper::Create()), playFile_(FileWrapper::Create()) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s created", "engine::AudioDeviceBuffer::AudioDeviceBuffer");
}

AudioDeviceBuffer::~AudioDeviceBuffer() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s destroyed", "engine::AudioDeviceBuffer::~AudioDeviceBuffer");
  ScopedCriticalSection lock(critSect_);
  // Both files are flushed and closed whether or not a recording was started.
  recFile_->Flush();
  recFile_->CloseFile();
  playFile_->Flush();
  playFile_->CloseFile();
}

int32_t AudioDeviceBuffer::SetId(uint32_t id) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, static_cast<int32_t>(id), "AudioDeviceBuffer::SetId(id=%d)",
             static_cast<int32_t>(id));
  id_ = static_cast<int32_t>(id);
  return 0;
}

int32_t AudioDeviceBuffer::RegisterAudioCallback(AudioTransport* audioCallback) {
  // This waits for a transport call in progress, so once a null or new pointer is registered the
  // old transport gets no further calls from here and its owner may destroy it.
  ScopedCriticalSection lock(critSectCb_);
  ptrCbAudioTransport_ = audioCallback;
  return 0;
}

// Only traces: formats, the stored block and the dump file stay as they are.
int32_t AudioDeviceBuffer::InitPlayout() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceBuffer::InitPlayout");
  return 0;
}

int32_t AudioDeviceBuffer::InitRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceBuffer::InitRecording");
  return 0;
}

int32_t AudioDeviceBuffer::SetRecordingSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "AudioDeviceBuffer::SetRecordingSampleRate(fsHz=%u)", fsHz);
  ScopedCriticalSection lock(critSect_);
  // Nothing is resampled here; the rate is passed on to the transport with each block, and 0 makes
  // DeliverRecordedData return -1.
  recSampleRate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutSampleRate(uint32_t fsHz) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "AudioDeviceBuffer::SetPlayoutSampleRate(fsHz=%u)", fsHz);
  ScopedCriticalSection lock(critSect_);
  playSampleRate_ = fsHz;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingSampleRate() const { return static_cast<int32_t>(recSampleRate_); }
int32_t AudioDeviceBuffer::PlayoutSampleRate() const { return static_cast<int32_t>(playSampleRate_); }

int32_t AudioDeviceBuffer::SetRecordingChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "AudioDeviceBuffer::SetRecordingChannels(channels=%u)", channels);
  ScopedCriticalSection lock(critSect_);
  recChannels_ = channels;
  // Size of one sample frame over all channels, at two bytes a sample: 2 for mono, 4 for stereo.
  recBytesPerSample_ = static_cast<uint8_t>(2 * channels);
  // A left or right selection stays in force on a new stereo format and keeps its one sample
  // per frame; on a mono format it cannot apply, and mono data is one channel whatever was
  // selected before.
  if (channels == 2 && recChannel_ != AudioDeviceModule::kChannelBoth) recBytesPerSample_ = 2;
  if (channels != 2) recChannel_ = AudioDeviceModule::kChannelBoth;
  return 0;
}

int32_t AudioDeviceBuffer::SetPlayoutChannels(uint8_t channels) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "AudioDeviceBuffer::SetPlayoutChannels(channels=%u)", channels);
  ScopedCriticalSection lock(critSect_);
  playChannels_ = channels;
  // Also a whole frame, so 0 channels gives 0 bytes and RequestPlayoutData then refuses.
  playBytesPerSample_ = static_cast<uint8_t>(2 * channels);
  return 0;
}

uint8_t AudioDeviceBuffer::RecordingChannels() const {
  ScopedCriticalSection lock(critSect_);
  return recChannels_;
}

uint8_t AudioDeviceBuffer::PlayoutChannels() const {
  ScopedCriticalSection lock(critSect_);
  return playChannels_;
}

int32_t AudioDeviceBuffer::SetRecordingChannel(AudioDeviceModule::ChannelType channel) {
  ScopedCriticalSection lock(critSect_);
  // Mono has no sides to choose from, so even kChannelBoth is refused.
  if (recChannels_ == 1) return -1;
  if (channel != AudioDeviceModule::kChannelLeft && channel != AudioDeviceModule::kChannelRight &&
      channel != AudioDeviceModule::kChannelBoth)
    return -1;
  recChannel_ = channel;
  // recChannels_ keeps the device's own count; the frame size of 2 is what later tells
  // DeliverRecordedData that a single side was kept.
  recBytesPerSample_ = channel == AudioDeviceModule::kChannelBoth ? 4 : 2;
  return 0;
}

int32_t AudioDeviceBuffer::RecordingChannel(AudioDeviceModule::ChannelType& channel) const {
  channel = recChannel_;
  return 0;
}

// nSamples counts sample frames. With one side selected the source must still hold full stereo
// pairs: 480 frames read 960 values but store 480, or 960 bytes. A refused call leaves the
// previous block in place.
int32_t AudioDeviceBuffer::SetRecordedBuffer(const void* audioBuffer, uint32_t nSamples) {
  ScopedCriticalSection lock(critSect_);
  if (recBytesPerSample_ == 0 || !audioBuffer) return -1;
  // Widened before multiplying: 0x40000000 frames of 4 bytes would wrap to 0 in 32 bits and pass
  // the size check.
  const uint64_t size = uint64_t{nSamples} * recBytesPerSample_;
  if (size > kMaxBufferSizeBytes) return -1;
  recSamples_ = nSamples;
  recSize_ = static_cast<uint32_t>(size);
  if (recChannel_ == AudioDeviceModule::kChannelBoth) {
    std::memcpy(recBuffer_, audioBuffer, recSize_);
  } else {
    // The device delivers interleaved stereo; keep one side of each pair.
    const int16_t* src = static_cast<const int16_t*>(audioBuffer);
    int16_t* dst = reinterpret_cast<int16_t*>(recBuffer_);
    // Left samples sit at even positions and right ones at odd: for the right side, frame 3 comes
    // from src[7].
    const uint32_t side = recChannel_ == AudioDeviceModule::kChannelRight ? 1 : 0;
    for (uint32_t i = 0; i < nSamples; ++i) dst[i] = src[2 * i + side];
  }
  // The dump gets the block after the side selection, so a one-sided recording is a mono file.
  if (recFile_->Open()) recFile_->Write(recBuffer_, static_cast<int>(recSize_));
  return 0;
}

int32_t AudioDeviceBuffer::SetCurrentMicLevel(uint32_t level) {
  currentMicLevel_ = level;
  return 0;
}

uint32_t AudioDeviceBuffer::NewMicLevel() const { return newMicLevel_; }

// A long delay is only warned about; the values are stored regardless and go out with the next
// delivered block.
int32_t AudioDeviceBuffer::SetVQEData(uint32_t playDelayMS, uint32_t recDelayMS, int32_t clockDrift) {
  if (playDelayMS + recDelayMS > kDelayWarningMs) {
    Trace::Add(kTraceWarning, kTraceUtility, id_, "too long delay (play:%i rec:%i)", static_cast<int>(playDelayMS),
               static_cast<int>(recDelayMS));
  }
  playDelayMS_ = playDelayMS;
  recDelayMS_ = recDelayMS;
  clockDrift_ = clockDrift;
  return 0;
}

// A missing transport is not an error for the device: the block is dropped with a warning and the
// result is 0. Only an unset format or an empty block gives -1.
int32_t AudioDeviceBuffer::DeliverRecordedData() {
  ScopedCriticalSection lock(critSectCb_);
  if (recSampleRate_ == 0 || recSamples_ == 0 || recBytesPerSample_ == 0 || recChannels_ == 0) return -1;
  if (!ptrCbAudioTransport_) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to deliver recorded data (AudioTransport does not exist)");
    return 0;
  }
  // With one side of a stereo device selected, the block holds one channel.
  const uint8_t channels = recBytesPerSample_ == 2 ? 1 : recChannels_;
  // The transport gets one figure for the whole path: 60 ms of playout and 40 ms of recording
  // delay arrive as 100.
  const uint32_t totalDelayMS = playDelayMS_ + recDelayMS_;
  uint32_t newMicLevel = 0;
  const int32_t res = ptrCbAudioTransport_->RecordedDataIsAvailable(recBuffer_, recSamples_, recBytesPerSample_,
                                                                   channels, recSampleRate_, totalDelayMS,
                                                                   clockDrift_, currentMicLevel_, newMicLevel);
  // On -1 the level from the last successful delivery stays, so NewMicLevel does not fall to the 0
  // set above.
  if (res != -1) newMicLevel_ = newMicLevel;
  return 0;
}

// Returns the number of samples the transport reports, which is 0 when none is registered. A
// transport failure is logged and does not turn the result into -1.
int32_t AudioDeviceBuffer::RequestPlayoutData(uint32_t nSamples) {
  uint8_t bytesPerSample, channels;
  uint32_t rate;
  {
    // The format is checked and copied in this short scope, so the transport is called with values
    // that belong together and without critSect_ held; setters need not wait for it.
    ScopedCriticalSection lock(critSect_);
    if (playBytesPerSample_ == 0 || playChannels_ == 0 || playSampleRate_ == 0) return -1;
    const uint64_t size = uint64_t{nSamples} * playBytesPerSample_;
    if (size > kMaxBufferSizeBytes) return -1;
    playSamples_ = nSamples;
    playSize_ = static_cast<uint32_t>(size);
    bytesPerSample = playBytesPerSample_;
    channels = playChannels_;
    rate = playSampleRate_;
  }
  ScopedCriticalSection lock(critSectCb_);
  if (!ptrCbAudioTransport_) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "failed to feed data to playout (AudioTransport does not exist)");
    return 0;
  }
  // Starts at 0 so that a transport that leaves it untouched counts as no samples.
  uint32_t nSamplesOut = 0;
  if (ptrCbAudioTransport_->NeedMorePlayData(nSamples, bytesPerSample, channels, rate, playBuffer_, nSamplesOut) != 0) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "NeedMorePlayData() failed");
  }
  return static_cast<int32_t>(nSamplesOut);
}

// The amount copied is that of the last accepted request, not the transport's reported count: 480
// stereo frames need 1920 bytes of room in audioBuffer. The block is not consumed, so a second
// call copies it again.
int32_t AudioDeviceBuffer::GetPlayoutData(void* audioBuffer) {
  ScopedCriticalSection lock(critSect_);
  if (playSize_ > kMaxBufferSizeBytes) {
    Trace::Add(kTraceError, kTraceUtility, id_, "_playSize %i exceeds kMaxBufferSizeBytes in AudioDeviceBuffer::GetPlayoutData",
               static_cast<int>(playSize_));
    return -1;
  }
  std::memcpy(audioBuffer, playBuffer_, playSize_);
  // Written at the copy rather than at the request, so the dump follows what the device took.
  if (playFile_->Open()) playFile_->Write(playBuffer_, static_cast<int>(playSize_));
  return static_cast<int32_t>(playSamples_);
}

int32_t AudioDeviceBuffer::StartInputFileRecording(const char* fileName) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceBuffer::StartInputFileRecording");
  // SetRecordedBuffer writes under this same lock, so the file is never switched in the middle of
  // a block. A recording already running is closed first.
  ScopedCriticalSection lock(critSect_);
  recFile_->Flush();
  recFile_->CloseFile();
  return recFile_->OpenFile(fileName, false, false, false);
}

int32_t AudioDeviceBuffer::StopInputFileRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceBuffer::StopInputFileRecording");
  ScopedCriticalSection lock(critSect_);
  recFile_->Flush();
  recFile_->CloseFile();
  return 0;
}

int32_t AudioDeviceBuffer::StartOutputFileRecording(const char* fileName) {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceBuffer::StartOutputFileRecording");
  ScopedCriticalSection lock(critSect_);
  playFile_->Flush();
  playFile_->CloseFile();
  // The caller gets the result of opening the file; the earlier recording has ended by then even
  // if this fails.
  return playFile_->OpenFile(fileName, false, false, false);
}

// Later blocks still reach the device; GetPlayoutData just stops writing them once the file is
// closed.
int32_t AudioDeviceBuffer::StopOutputFileRecording() {
  Trace::Add(kTraceMemory, kTraceAudioDevice, id_, "%s", "engine::AudioDeviceBuffer::StopOutputFileRecording");
  ScopedCriticalSection lock(critSect_);
  playFile_->Flush();
  playFile_->CloseFile();
  return 0;
}

}  // namespace engine
