// AVI video playback: chunk reading, pacing and decoding.
#include "engine/video/avi_video_player.h"

#include <cstring>

#include "engine/system/trace.h"

namespace engine {

namespace {
// Plays the video stream of an AVI file one chunk at a time. StartPlayingVideo opens the file,
// derives a codec from its stream header and sets up the decoder. After that the caller alternates
// TimeUntilNextVideoFrame, which reads a chunk when none is pending and says when it is due, with
// GetVideoFrame, which turns the pending chunk into a picture. The two share encoded_, where a
// payloadSize of 0 means that no chunk is waiting. The free functions convert between codec
// settings and AVI stream headers.
constexpr uint32_t kVp80 = MakeFourCc('V', 'P', '8', '0');
constexpr uint32_t kI420Code = MakeFourCc('I', '4', '2', '0');
}  // namespace

// Works in place: the picture is scaled into scratch_ and the two are then swapped. A frame that
// already has the wanted size is left alone and counts as success.
int32_t FrameResizer::ResizeIfNeeded(I420VideoFrame& frame, uint32_t width, uint32_t height) {
  if (frame.IsZeroSize()) return -1;
  if (width == 0 || height == 0) return 0;  // no size asked for
  if (static_cast<uint32_t>(frame.width()) == width && static_cast<uint32_t>(frame.height()) == height) return 0;
  if (scaler_.Set(frame.width(), frame.height(), static_cast<int>(width), static_cast<int>(height), kI420, kI420,
                  2) != 0)
    return -1;
  if (scaler_.Scale(frame, &scratch_) != 0) return -1;
  // The swap hands scratch_ to the caller, so the times must be copied first or the picture would
  // lose its own.
  scratch_.set_timestamp(frame.timestamp());
  scratch_.set_render_time_ms(frame.render_time_ms());
  frame.SwapFrame(scratch_);
  return 0;
}

bool VideoCodecOfAviStream(const AVISTREAMHEADER& header, const BITMAPINFOHEADER_AVI& format, VideoCodec* codec) {
  *codec = VideoCodec{};
  // The format's compression code wins; the stream's handler counts only when that code is 0.
  const uint32_t code = format.biCompression != 0 ? format.biCompression : header.fccHandler;
  if (code == kVp80) {
    codec->codecType = kVideoCodecVP8;
    std::strncpy(codec->plName, "VP8", sizeof codec->plName - 1);
  } else if (code == kI420Code) {
    codec->codecType = kVideoCodecI420;
    std::strncpy(codec->plName, "I420", sizeof codec->plName - 1);
  } else {
    return false;
  }
  // A scale of 0 is read as 1 to avoid dividing by zero. The division drops the fraction: 30000 /
  // 1001 gives 29.
  const uint32_t scale = header.dwScale == 0 ? 1 : header.dwScale;
  const uint32_t rate = header.dwRate / scale;
  // A rate of 0 would become a divisor later on, and one above 255 would not fit the 8 bits it is
  // stored in.
  if (format.biWidth <= 0 || format.biHeight == 0 || rate == 0 || rate > 255) return false;
  codec->width = static_cast<uint16_t>(format.biWidth);
  // Bottom-up bitmaps give a negative height; the picture is the same size.
  codec->height = static_cast<uint16_t>(format.biHeight < 0 ? -format.biHeight : format.biHeight);
  codec->maxFramerate = static_cast<uint8_t>(rate);
  return true;
}

bool AviStreamOfVideoCodec(const VideoCodec& codec, AVISTREAMHEADER* header, BITMAPINFOHEADER_AVI* format) {
  *header = AVISTREAMHEADER();
  *format = BITMAPINFOHEADER_AVI();
  uint32_t code = 0;
  if (std::strcmp(codec.plName, "I420") == 0) {
    code = kI420Code;
  } else if (std::strcmp(codec.plName, "VP8") == 0) {
    code = kVp80;
  } else {
    return false;
  }
  // Sizes stop at 0x7fff because rcFrame holds its corners as signed 16-bit numbers.
  if (codec.width == 0 || codec.height == 0 || codec.maxFramerate == 0 || codec.width > 0x7fff ||
      codec.height > 0x7fff)
    return false;
  header->fccType = MakeFourCc('v', 'i', 'd', 's');
  header->fccHandler = code;
  // With a scale of 1 the rate is plain frames per second, which VideoCodecOfAviStream reads back
  // unchanged.
  header->dwScale = 1;
  header->dwRate = codec.maxFramerate;
  header->dwSuggestedBufferSize = static_cast<uint32_t>(codec.width / 2) * codec.height * 3;
  header->dwQuality = 0xFFFFFFFFu;
  header->rcFrame = {0, 0, static_cast<int16_t>(codec.width), static_cast<int16_t>(codec.height)};
  format->biWidth = codec.width;
  format->biHeight = codec.height;
  format->biBitCount = 12;
  format->biCompression = code;
  // I420 takes 12 bits a pixel, so 640x480 gives 460800 bytes.
  format->biSizeImage = static_cast<uint32_t>(codec.width) * codec.height * 12 / 8;
  return true;
}

AviVideoPlayer::AviVideoPlayer(int32_t instance_id, RtpClock* clock)
    : id_(instance_id), clock_(clock), decoder_(instance_id, clock) {
  encoded_.frameType = kVideoFrameDelta;
  encoded_.codec = kVideoCodecUnknown;
}

AviVideoPlayer::~AviVideoPlayer() { StopPlayingVideo(); }

int32_t AviVideoPlayer::StartPlayingVideo(const char* file_name, bool loop, bool video_only) {
  std::lock_guard<std::mutex> guard(lock_);
  if (playing_ || file_name == nullptr) return -1;
  if (avi_.Open(AviFile::AVI_VIDEO, file_name, loop) != 0) return -1;
  decoded_frames_ = 0;
  accumulated_render_time_ms_ = 0;
  frame_length_ms_ = 0;
  frames_read_ = 0;
  video_only_ = video_only;
  // The file is already open here, so a failed setup has to close it again before returning.
  if (SetUpVideoDecoder() != 0) {
    avi_.Close();
    return -1;
  }
  playing_ = true;
  return 0;
}

// Runs with lock_ held and the file open. Besides the decoder it prepares frame_length_ms_ and
// encoded_ for the reads that follow.
int32_t AviVideoPlayer::SetUpVideoDecoder() {
  AVISTREAMHEADER header;
  BITMAPINFOHEADER_AVI format;
  int32_t config_length = 0;
  if (avi_.VideoStreamInfo(header, format, nullptr, config_length) != 0 ||
      !VideoCodecOfAviStream(header, format, &codec_)) {
    Trace::Add(kTraceWarning, kTraceVideo, id_,
               "FilePlayerImpl::SetVideoDecoder() failed to retrieve Codec info of file data.");
    codec_ = VideoCodec{};
    return -1;
  }
  if (decoder_.SetDecoder(codec_, 1) != 0) {
    Trace::Add(kTraceWarning, kTraceVideo, id_, "FilePlayerImpl::SetUpVideoDecoder() codec %s not supported",
               codec_.plName);
    return -1;
  }
  frame_length_ms_ = 1000 / codec_.maxFramerate;
  const uint32_t picture = static_cast<uint32_t>(codec_.width) * codec_.height * 3 / 2;
  // The buffer only grows, and its whole size is the room offered to ReadVideo. A raw 320x240
  // picture needs 115200 bytes.
  if (encoded_.payloadData.size() < picture) encoded_.payloadData.resize(picture);
  encoded_.payloadSize = 0;
  encoded_.encodedWidth = codec_.width;
  encoded_.encodedHeight = codec_.height;
  encoded_.payloadType = codec_.plType;
  encoded_.timeStamp = 0;
  return 0;
}

// Clears the state even when nothing was playing; only the result differs. The destructor relies
// on this too.
int32_t AviVideoPlayer::StopPlayingVideo() {
  std::lock_guard<std::mutex> guard(lock_);
  decoded_frames_ = 0;
  decoder_.Reset();
  encoded_.payloadSize = 0;
  const bool was_playing = playing_;
  playing_ = false;
  codec_ = VideoCodec{};
  avi_.Close();
  return was_playing ? 0 : -1;
}

bool AviVideoPlayer::IsPlayingVideo() const {
  std::lock_guard<std::mutex> guard(lock_);
  return playing_;
}

int32_t AviVideoPlayer::TimeUntilNextVideoFrame(uint32_t played_audio_ms) {
  std::lock_guard<std::mutex> guard(lock_);
  if (!playing_) return -1;
  const int64_t now = clock_->TimeInMilliseconds();
  // A chunk that is still pending is kept, so asking again before GetVideoFrame only recomputes
  // the wait and does not skip a picture.
  if (encoded_.payloadSize == 0) {
    int32_t length = static_cast<int32_t>(encoded_.payloadData.size());
    if (avi_.ReadVideo(encoded_.payloadData.data(), length) != 0) {
      Trace::Add(kTraceWarning, kTraceVideo, id_, "FilePlayerImpl::TimeUntilNextVideoFrame() error reading video data");
      return -1;
    }
    encoded_.payloadSize = static_cast<uint32_t>(length);
    encoded_.codec = codec_.codecType;
    ++frames_read_;
    if (frames_read_ == 1) {
      start_time_ms_ = now;
      accumulated_render_time_ms_ = 1;
    } else {
      // The frame length is rounded down: once a second the lost milliseconds are added.
      if (frames_read_ % codec_.maxFramerate == 0) accumulated_render_time_ms_ += 1000 % frame_length_ms_;
      // At 30 frames a second the length is 33 ms: 30 of them make 990, and the extra 1000 % 33 =
      // 10 completes the second.
      accumulated_render_time_ms_ += frame_length_ms_;
    }
  }
  // Video-only playback measures against the clock since the first read; otherwise the audio
  // played is the clock, so video waits when audio stalls. A late frame gives a negative value,
  // reported as 0.
  const int64_t time_to_next =
      video_only_ ? accumulated_render_time_ms_ - (now - start_time_ms_)
                  : accumulated_render_time_ms_ - static_cast<int64_t>(played_audio_ms);
  if (time_to_next < 0) return 0;
  if (time_to_next > 0x0FFFFFFF) return -1;
  return static_cast<int32_t>(time_to_next);
}

int32_t AviVideoPlayer::GetVideoFrame(I420VideoFrame& frame) {
  std::lock_guard<std::mutex> guard(lock_);
  if (encoded_.payloadSize == 0) {
    frame.ResetSize();
    return -1;
  }
  int32_t ret;
  if (std::strcmp(codec_.plName, "I420") == 0) {
    const int width = codec_.width, height = codec_.height;
    const int half_width = (width + 1) / 2, half_height = (height + 1) / 2;
    const int size_y = width * height, size_uv = half_width * half_height;
    // For 320x240 this asks for 76800 + 2 * 19200 = 115200 bytes, the three planes lying one after
    // another.
    if (encoded_.payloadSize < static_cast<uint32_t>(size_y + 2 * size_uv)) {
      ret = -1;  // a damaged chunk: too short for its picture
    } else {
      const uint8_t* p = encoded_.payloadData.data();
      ret = frame.CreateFrame(size_y, p, size_uv, p + size_y, size_uv, p + size_y + size_uv, width, height, width,
                              half_width, half_width);
    }
  } else {
    // The timestamp advances in 90 kHz units, 3000 a frame at 30 frames a second.
    encoded_.timeStamp += 90000 / codec_.maxFramerate;
    ret = decoder_.Decode(frame, encoded_);
  }
  frame.set_render_time_ms(clock_->TimeInMilliseconds());
  // The chunk is used up even when decoding failed, so the next TimeUntilNextVideoFrame reads a
  // new one instead of retrying it.
  encoded_.payloadSize = 0;
  if (ret == 0) ++decoded_frames_;
  return ret;
}

int32_t AviVideoPlayer::GetVideoFrame(I420VideoFrame& frame, uint32_t out_width, uint32_t out_height) {
  const int32_t ret = GetVideoFrame(frame);
  if (ret != 0 || frame.IsZeroSize()) return ret;
  // The mutex is not recursive: it can be taken only now, after the other overload has released
  // it.
  std::lock_guard<std::mutex> guard(lock_);
  return resizer_.ResizeIfNeeded(frame, out_width, out_height);
}

int32_t AviVideoPlayer::VideoCodecInfo(VideoCodec& codec) const {
  std::lock_guard<std::mutex> guard(lock_);
  // An empty name marks that no codec is set, as after StopPlayingVideo.
  if (codec_.plName[0] == 0) return -1;
  codec = codec_;
  return 0;
}

int32_t AviVideoPlayer::DecodedVideoFrames() const {
  std::lock_guard<std::mutex> guard(lock_);
  return decoded_frames_;
}

}  // namespace engine
