// File players and recorders: 10 ms of a file's audio at the rate the caller asks for
// (decoded through the audio coding module where the file is compressed, resampled, scaled
// with saturation), and 10 ms frames recorded into a file in its codec. Sound only.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/coding/audio_coding_module.h"
#include "engine/coding/audio_frame.h"
#include "engine/coding/codec_inst.h"
#include "engine/device/media_file.h"
#include "engine/dsp_audio/push_resampler.h"

namespace engine {

// One audio coding module used as a plain encoder and decoder of file payloads.
class FileAudioCoder : public AudioPacketizationCallback {
 public:
  explicit FileAudioCoder(int32_t instanceID);
  ~FileAudioCoder() override;
  int32_t SetEncoder(const CodecInst& codecInst);
  int32_t SetDecoder(const CodecInst& codecInst);
  // 10 ms at `samplesPerSec` from the payload (none: concealment).
  int32_t Decode(AudioFrame& decodedAudio, uint32_t samplesPerSec, const int8_t* incomingPayload, uint32_t payloadLength);
  // Encodes one 10 ms frame; the length is 0 until a whole codec frame is ready.
  int32_t Encode(const AudioFrame& audio, int8_t* encodedData, uint32_t& encodedLengthInBytes);
  int32_t SendData(FrameType frameType, uint8_t payloadType, uint32_t timeStamp, const uint8_t* payloadData,
                   uint16_t payloadSize, const RTPFragmentationHeader* fragmentation) override;

 private:
  std::unique_ptr<AudioCodingModuleImpl> acm_;
  CodecInst receiveCodec_;
  uint32_t decodeTimestamp_ = 0;
  uint32_t encodeTimestamp_ = 0;
  uint32_t encodedLengthInBytes_ = 0;
  int8_t* encodedData_ = nullptr;
  uint32_t encodedCapacity_ = 0;
  AudioFrame encodeFrame_;
};

class FilePlayer {
 public:
  static FilePlayer* CreateFilePlayer(uint32_t instanceID, FileFormat fileFormat);
  static void DestroyFilePlayer(FilePlayer* player);
  virtual ~FilePlayer() = default;

  // outBuffer holds 1,920 samples; lengthInSamples receives how many were written.
  virtual int32_t Get10msAudioFromFile(int16_t* outBuffer, int& lengthInSamples, int frequencyInHz) = 0;
  virtual int32_t SetFileCallback(FileCallback* callback) = 0;
  virtual int32_t StartPlayingFile(const char* fileName, bool loop, uint32_t startPosition, float volumeScaling,
                                   uint32_t notification, uint32_t stopPosition = 0,
                                   const CodecInst* codecInst = nullptr) = 0;
  virtual int32_t StartPlayingFile(InStream& sourceStream, uint32_t startPosition, float volumeScaling,
                                   uint32_t notification, uint32_t stopPosition = 0,
                                   const CodecInst* codecInst = nullptr) = 0;
  virtual int32_t StopPlayingFile() = 0;
  virtual bool IsPlayingFile() const = 0;
  virtual int32_t PlayoutPosition(uint32_t& durationMs) = 0;
  virtual int32_t AudioCodecInfo(CodecInst& audioCodec) const = 0;
  virtual int32_t PreferredFrequency() const = 0;
  virtual int32_t SetAudioScaling(float scaleFactor) = 0;
};

class FileRecorder {
 public:
  static FileRecorder* CreateFileRecorder(uint32_t instanceID, FileFormat fileFormat);
  static void DestroyFileRecorder(FileRecorder* recorder);
  virtual ~FileRecorder() = default;

  virtual int32_t SetFileCallback(FileCallback* callback) = 0;
  virtual FileFormat RecordingFormat() const = 0;
  virtual int32_t StartRecording(const char* fileName, const CodecInst& codecInst, uint32_t notification,
                                          int32_t packingFormat = 2) = 0;
  virtual int32_t StartRecording(OutStream& destStream, const CodecInst& codecInst, uint32_t notification,
                                          int32_t packingFormat = 2) = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool IsRecording() const = 0;
  virtual int32_t codec_info(CodecInst& codecInst) const = 0;
  // One 10 ms frame, mixed down, resampled or encoded as the file's codec needs.
  virtual int32_t RecordAudioToFile(const AudioFrame& frame) = 0;
};

}  // namespace engine
