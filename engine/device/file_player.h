// File players and recorders: 10 ms of a file's audio at the rate the caller asks for
// (decoded through the audio coding module where the file is compressed, resampled, scaled
// with saturation), and 10 ms frames recorded into a file in its codec. The AVI player and
// recorder (format kFileAvi) also play and record the pictures of an AVI file, kept in step
// with its sound.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/coding/audio_coding_module.h"
#include "engine/coding/audio_frame.h"
#include "engine/coding/codec_inst.h"
#include "engine/device/media_file.h"
#include "engine/dsp_audio/push_resampler.h"

namespace engine {

class I420VideoFrame;
struct VideoCodec;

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

  // Pictures of an AVI file; -1 from players of sound files.
  // Milliseconds until the next picture is due (0: now); called once per picture taken.
  virtual int32_t TimeUntilNextVideoFrame() { return -1; }
  virtual int32_t StartPlayingVideo(const char* /*fileName*/, bool /*loop*/, bool /*videoOnly*/) { return -1; }
  virtual int32_t VideoCodecInfo(VideoCodec& /*videoCodec*/) const { return -1; }
  virtual int32_t GetVideoFrame(I420VideoFrame& /*frame*/) { return -1; }
  // The picture scaled to width x height when it has another size.
  virtual int32_t GetVideoFrame(I420VideoFrame& /*frame*/, uint32_t /*width*/, uint32_t /*height*/) { return -1; }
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
  // One 10 ms frame, mixed down, resampled or encoded as the file's codec needs. The playout
  // time (engine clock, ms; null: now) places the sound against the pictures of an AVI file.
  virtual int32_t RecordAudioToFile(const AudioFrame& frame, const int64_t* playoutTimeMs = nullptr) = 0;

  // AVI recording of pictures, with the sound in audioCodec (PCMU, PCMA or L16) unless
  // videoOnly; -1 from recorders of sound files.
  // The notification time counts the sound recorded (the callback's RecordNotification).
  virtual int32_t StartRecordingVideo(const char* /*fileName*/, const CodecInst& /*audioCodec*/,
                                      const VideoCodec& /*videoCodec*/, int32_t /*packingFormat*/ = 2,
                                      bool /*videoOnly*/ = false, uint32_t /*notification*/ = 0) {
    return -1;
  }
  virtual int32_t RecordVideoToFile(const I420VideoFrame& /*frame*/) { return -1; }

 protected:
  // Encoded sound of `milliseconds` ms, written at once or queued for the AVI recorder.
  virtual int32_t WriteEncodedAudio(const int8_t* buffer, uint32_t length, uint16_t milliseconds,
                                    const int64_t* playoutTimeMs) = 0;
};

}  // namespace engine
