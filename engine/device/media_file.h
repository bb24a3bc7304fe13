// The media file module: one playback or one recording at a time, from or into a named file or
// a stream, one block per call on the caller's thread. It counts played and recorded time and
// tells its FileCallback when a notification time is reached and when a playback or recording
// ends by itself; callbacks run with only the callback lock held, so they may call back in.
// AVI files (by name only) are played for their sound, their pictures or both, and recorded
// with pictures and, unless video only, sound; a picture is one encoded chunk of the file.
#pragma once

#include <cstdint>
#include <memory>

#include "engine/coding/codec_inst.h"
#include "engine/device/media_file_defines.h"
#include "engine/device/media_file_utility.h"
#include "engine/system/file_wrapper.h"
#include "engine/system/module.h"
#include "engine/system/sync.h"

namespace engine {

class MediaFile : public Module {
 public:
  static MediaFile* CreateMediaFile(int32_t id);
  static void DestroyMediaFile(MediaFile* module);

  virtual int32_t PlayoutAudio(int8_t* audioBuffer, uint32_t& dataLengthInBytes) = 0;
  // One encoded picture of the AVI file being played; length 0 once the pictures have ended.
  virtual int32_t PlayoutVideo(int8_t* videoBuffer, uint32_t& dataLengthInBytes) = 0;
  virtual int32_t PlayoutStereoData(int8_t* audioBufferLeft, int8_t* audioBufferRight,
                                    uint32_t& dataLengthInBytes) = 0;
  virtual int32_t StartPlayingAudio(const char* fileName, uint32_t notificationTimeMs, bool loop,
                                        FileFormat format, const CodecInst* codecInst = nullptr,
                                        uint32_t startPointMs = 0, uint32_t stopPointMs = 0) = 0;
  virtual int32_t StartPlayingVideo(const char* fileName, bool loop, bool videoOnly, FileFormat format) = 0;
  virtual int32_t StartPlayingAudio(InStream& stream, uint32_t notificationTimeMs, FileFormat format,
                                          const CodecInst* codecInst = nullptr, uint32_t startPointMs = 0,
                                          uint32_t stopPointMs = 0) = 0;
  virtual int32_t StopPlaying() = 0;
  virtual bool IsPlaying() = 0;
  virtual int32_t PlayoutPosition(uint32_t& durationMs) const = 0;
  virtual int32_t RecordAudio(const int8_t* audioBuffer, uint32_t bufferLength) = 0;
  virtual int32_t RecordVideo(const int8_t* videoBuffer, uint32_t bufferLength) = 0;
  virtual int32_t StartRecordingAudio(const char* fileName, FileFormat format, const CodecInst& codecInst,
                                          uint32_t notificationTimeMs = 0, uint32_t maxSizeBytes = 0) = 0;
  // An AVI recording of pictures in videoCodec and, unless videoOnly, sound in codecInst. The
  // notification time counts the sound recorded, as for sound files.
  virtual int32_t StartRecordingVideo(const char* fileName, FileFormat format, const CodecInst& codecInst,
                                      const VideoCodec& videoCodec, bool videoOnly = false,
                                      uint32_t notificationTimeMs = 0) = 0;
  virtual int32_t StartRecordingAudio(OutStream& stream, FileFormat format, const CodecInst& codecInst,
                                            uint32_t notificationTimeMs = 0) = 0;
  virtual int32_t StopRecording() = 0;
  virtual bool IsRecording() = 0;
  virtual int32_t RecordedDuration(uint32_t& durationMs) = 0;
  virtual bool IsStereo() = 0;
  virtual int32_t SetFileCallback(FileCallback* callback) = 0;
  virtual int32_t FileDuration(const char* fileName, uint32_t& durationMs, FileFormat format,
                                 uint32_t freqInHz = 16000) = 0;
  virtual int32_t codec_info(CodecInst& codecInst) const = 0;
  // The video of the AVI file being played.
  virtual int32_t VideoCodecInfo(VideoCodec& videoCodec) const = 0;
};

class MediaFileImpl : public MediaFile {
 public:
  explicit MediaFileImpl(int32_t id);
  ~MediaFileImpl() override;

  int32_t ChangeUniqueId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t PlayoutAudio(int8_t* audioBuffer, uint32_t& dataLengthInBytes) override;
  int32_t PlayoutVideo(int8_t* videoBuffer, uint32_t& dataLengthInBytes) override;
  int32_t PlayoutStereoData(int8_t* audioBufferLeft, int8_t* audioBufferRight, uint32_t& dataLengthInBytes) override;
  int32_t StartPlayingAudio(const char* fileName, uint32_t notificationTimeMs, bool loop, FileFormat format,
                                const CodecInst* codecInst, uint32_t startPointMs, uint32_t stopPointMs) override;
  int32_t StartPlayingVideo(const char* fileName, bool loop, bool videoOnly, FileFormat format) override;
  int32_t StartPlayingAudio(InStream& stream, uint32_t notificationTimeMs, FileFormat format,
                                  const CodecInst* codecInst, uint32_t startPointMs, uint32_t stopPointMs) override;
  int32_t StopPlaying() override;
  bool IsPlaying() override;
  int32_t PlayoutPosition(uint32_t& durationMs) const override;
  int32_t RecordAudio(const int8_t* audioBuffer, uint32_t bufferLength) override;
  int32_t RecordVideo(const int8_t* videoBuffer, uint32_t bufferLength) override;
  int32_t StartRecordingAudio(const char* fileName, FileFormat format, const CodecInst& codecInst,
                                  uint32_t notificationTimeMs, uint32_t maxSizeBytes) override;
  int32_t StartRecordingVideo(const char* fileName, FileFormat format, const CodecInst& codecInst,
                              const VideoCodec& videoCodec, bool videoOnly, uint32_t notificationTimeMs) override;
  int32_t StartRecordingAudio(OutStream& stream, FileFormat format, const CodecInst& codecInst,
                                    uint32_t notificationTimeMs) override;
  int32_t StopRecording() override;
  bool IsRecording() override;
  int32_t RecordedDuration(uint32_t& durationMs) override;
  bool IsStereo() override;
  int32_t SetFileCallback(FileCallback* callback) override;
  int32_t FileDuration(const char* fileName, uint32_t& durationMs, FileFormat format, uint32_t freqInHz) override;
  int32_t codec_info(CodecInst& codecInst) const override;
  int32_t VideoCodecInfo(VideoCodec& videoCodec) const override;

 private:
  static bool ValidFileFormat(FileFormat format, const CodecInst* codecInst);
  static bool ValidFileName(const char* fileName);
  static bool ValidFilePositions(uint32_t startPointMs, uint32_t stopPointMs);
  static bool ValidFrequency(uint32_t frequency);
  // video: the file is played for its pictures (and its sound unless videoOnly); otherwise for
  // its sound alone.
  int32_t StartPlayingAvi(const char* fileName, bool loop, uint32_t notificationTimeMs, bool video, bool videoOnly);
  bool RecordingMayStart();
  int32_t StartRecordingAvi(const char* fileName, const CodecInst& codecInst, const VideoCodec& videoCodec,
                            bool videoOnly, uint32_t notificationTimeMs);
  int32_t PlayoutData(int8_t* buffer, uint32_t& dataLengthInBytes, bool video);
  int32_t IncomingData(const int8_t* buffer, uint32_t bufferLength, bool video);
  int32_t StartPlayingStream(InStream& stream, bool loop, uint32_t notificationTimeMs, FileFormat format,
                             const CodecInst* codecInst, uint32_t startPointMs, uint32_t stopPointMs);
  int32_t StartRecordingStream(OutStream& stream, FileFormat format, const CodecInst& codecInst,
                               uint32_t notificationTimeMs);
  void ReportPlayProgress(int32_t bytesRead);
  void StopPlayingLocked();

  int32_t id_;
  mutable CriticalSectionWrapper crit_;
  CriticalSectionWrapper callbackCrit_;
  std::unique_ptr<ModuleFileUtility> ptrFileUtilityObj_;
  CodecInst codec_;
  InStream* ptrInStream_ = nullptr;
  OutStream* ptrOutStream_ = nullptr;
  std::unique_ptr<FileWrapper> ownedFile_;
  int32_t fileFormat_ = -1;
  uint32_t recordDurationMs_ = 0;
  uint32_t playoutPositionMs_ = 0;
  uint32_t notificationMs_ = 0;
  bool playingActive_ = false;
  bool recordingActive_ = false;
  bool isStereo_ = false;
  char fileName_[512] = {};
  FileCallback* ptrCallback_ = nullptr;
};

}  // namespace engine
