// The video side of AVI file playback: reads the file's video chunks one at a time, paces
// them against the audio played so far (or the clock, for video-only playback), and turns
// each into a picture: raw I420 chunks as they are, VP8 through the file video coder. A
// chunk shorter than its picture is refused, never read past.
#pragma once

#include <cstdint>
#include <mutex>

#include "engine/rtp/rtp_utility.h"
#include "engine/video/avi_file.h"
#include "engine/video/file_video_coder.h"
#include "engine/video/scaler.h"

namespace engine {

// Scales pictures to a wanted size when they differ from it.
class FrameResizer {
 public:
  // 0, or -1 for an empty picture or one that could not be scaled.
  int32_t ResizeIfNeeded(I420VideoFrame& frame, uint32_t width, uint32_t height);

 private:
  Scaler scaler_;
  I420VideoFrame scratch_;
};

// The video codec of an AVI video stream: VP8 or I420 by its four-character code; false for
// any other code or a stream without size or frame rate.
bool VideoCodecOfAviStream(const AVISTREAMHEADER& header, const BITMAPINFOHEADER_AVI& format, VideoCodec* codec);
// The other way: the video stream an AVI recording of the codec gets, raw I420 for the name
// "I420" and VP8 for "VP8"; false for any other name or a codec without size or frame rate.
bool AviStreamOfVideoCodec(const VideoCodec& codec, AVISTREAMHEADER* header, BITMAPINFOHEADER_AVI* format);

class AviVideoPlayer {
 public:
  AviVideoPlayer(int32_t instance_id, RtpClock* clock);
  ~AviVideoPlayer();

  int32_t StartPlayingVideo(const char* file_name, bool loop, bool video_only);
  int32_t StopPlayingVideo();
  bool IsPlayingVideo() const;
  // Milliseconds until the next frame is due (0: now), -1 when nothing can be read. Called
  // once per frame taken; played_audio_ms is the audio played so far.
  int32_t TimeUntilNextVideoFrame(uint32_t played_audio_ms);
  int32_t GetVideoFrame(I420VideoFrame& frame);
  int32_t GetVideoFrame(I420VideoFrame& frame, uint32_t out_width, uint32_t out_height);
  int32_t VideoCodecInfo(VideoCodec& codec) const;
  int32_t DecodedVideoFrames() const;

 private:
  int32_t SetUpVideoDecoder();

  int32_t id_;
  RtpClock* clock_;
  mutable std::mutex lock_;
  AviFile avi_;
  bool playing_ = false;
  FileVideoCoder decoder_;
  VideoCodec codec_{};
  int32_t decoded_frames_ = 0;
  EncodedVideoData encoded_;
  int64_t start_time_ms_ = 0;
  int64_t accumulated_render_time_ms_ = 0;
  uint32_t frame_length_ms_ = 0;
  int32_t frames_read_ = 0;
  bool video_only_ = false;
  FrameResizer resizer_;
};

}  // namespace engine
