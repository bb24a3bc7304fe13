// AVI recording of video with or without audio: pictures handed in are queued until due,
// and a recorder thread encodes and writes them (raw I420 or VP8) in step with the encoded
// audio queued beside them, repeating or skipping pictures so that the two streams keep the
// same length. Each recording runs its own thread; a failed write is reported and ends it.
#pragma once

#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>

#include "engine/rtp/rtp_utility.h"
#include "engine/system/event_wrapper.h"
#include "engine/system/thread_wrapper.h"
#include "engine/video/avi_file.h"
#include "engine/video/avi_video_player.h"
#include "engine/video/file_video_coder.h"

namespace engine {

// One encoded audio block waiting to be written.
struct QueuedAudioFrame {
  static constexpr uint32_t kMaxBytes = 3840;
  uint8_t bytes[kMaxBytes];
  uint16_t length = 0;       // 0 when the given block was too long
  uint16_t duration_ms = 0;
  int64_t playout_time_ms = 0;
};

// Where a recording's chunks go when the recorder does not own the file (the media file
// module, which also counts what is written and tells its callback).
class AviChunkSink {
 public:
  virtual ~AviChunkSink() = default;
  // 0 or more when the chunk was written; -1 when it was not.
  virtual int32_t WriteVideoChunk(const uint8_t* data, int32_t length) = 0;
  virtual int32_t WriteAudioChunk(const uint8_t* data, int32_t length) = 0;
};

class AviVideoRecorder {
 public:
  // run_thread false: nothing writes until the owner calls Process (for callers that drive
  // the recorder from their own loop).
  AviVideoRecorder(int32_t instance_id, RtpClock* clock, bool run_thread = true);
  ~AviVideoRecorder();

  // audio: the format of the encoded audio to be recorded beside the video; null with
  // video_only.
  int32_t StartRecordingVideo(const char* file_name, const VideoCodec& video_codec,
                              const WAVEFORMATEX_AVI* audio_format, bool video_only);
  // The same into a file its owner has set up for the codec (and the audio unless video_only)
  // and closes after StopRecording; the sink is not owned and must outlive the recording.
  int32_t StartRecordingVideo(AviChunkSink* sink, const VideoCodec& video_codec, bool video_only);
  int32_t StopRecording();
  bool IsRecording() const;
  int32_t RecordVideoToFile(const I420VideoFrame& frame);
  // One encoded audio block of duration_ms; playout_time_ms < 0 means now.
  int32_t WriteEncodedAudio(const uint8_t* buffer, uint32_t length, uint16_t duration_ms,
                            int64_t playout_time_ms = -1);
  // One pass of the recorder: writes what is due. False when a write failed.
  bool Process();

  uint64_t written_video_frames() const;
  uint64_t written_audio_ms() const;
  uint64_t written_video_ms() const;

 private:
  static bool Run(void* object);
  bool RunPass();
  void StartRecorderThread();
  bool StopRecorderThread();
  int32_t PrepareVideoEncoder();
  int32_t WriteDueAudio();
  int32_t WriteVideoFrame(I420VideoFrame& frame);
  int32_t StartWriting(const VideoCodec& video_codec, bool video_only);
  void StopRecordingLocked();

  // The recorder's own file as a sink.
  class FileSink : public AviChunkSink {
   public:
    explicit FileSink(AviFile& avi) : avi_(avi) {}
    int32_t WriteVideoChunk(const uint8_t* data, int32_t length) override { return avi_.WriteVideoChunk(data, length); }
    int32_t WriteAudioChunk(const uint8_t* data, int32_t length) override { return avi_.WriteAudioChunk(data, length); }

   private:
    AviFile& avi_;
  };

  int32_t id_;
  RtpClock* clock_;
  const bool run_thread_;
  mutable std::recursive_mutex lock_;
  std::mutex audio_lock_;
  std::deque<std::unique_ptr<QueuedAudioFrame>> audio_queue_;
  AviFile avi_;
  FileSink file_sink_{avi_};
  // Null when not recording; &file_sink_ while recording into the recorder's own file.
  AviChunkSink* sink_ = nullptr;
  bool recording_ = false;
  VideoCodec video_codec_{};
  bool video_only_ = false;
  bool first_audio_received_ = false;
  VideoFramesQueue frames_;
  FrameResizer resizer_;
  FileVideoCoder encoder_;
  uint32_t max_video_payload_ = 0;
  EncodedVideoData encoded_;
  std::unique_ptr<EventWrapper> event_;
  std::unique_ptr<ThreadWrapper> thread_;
  bool thread_running_ = false;
  uint64_t written_video_frames_ = 0;
  uint64_t written_audio_ms_ = 0;
  uint64_t written_video_ms_ = 0;
};

}  // namespace engine
