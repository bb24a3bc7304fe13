// AVI recording: frame and audio queues, the recorder thread and its writes.
#include "engine/video/avi_video_recorder.h"

#include <cstring>

#include "engine/system/trace.h"

namespace engine {

namespace {
// Records queued pictures and encoded audio as AVI chunks. Callers fill the queues through
// RecordVideoToFile and WriteEncodedAudio, while Process, run by the recorder thread or by the
// owner, takes out what is due and passes it to sink_, either the recorder's own file or one
// supplied by the caller. With audio, the audio written so far decides how many pictures follow;
// without it, a timer sets the pace. The recursive lock_ guards the recording state and
// audio_lock_ the audio queue; where both are needed, lock_ is taken first.
constexpr size_t kMaxQueuedAudioFrames = 100;
}  // namespace

AviVideoRecorder::AviVideoRecorder(int32_t instance_id, RtpClock* clock, bool run_thread)
    : id_(instance_id),
      clock_(clock),
      run_thread_(run_thread),
      frames_(clock),
      encoder_(instance_id, clock),
      event_(EventWrapper::Create()) {
  frames_.SetRenderDelay(10);
  encoded_.frameType = kVideoFrameDelta;
  encoded_.codec = kVideoCodecUnknown;
}

AviVideoRecorder::~AviVideoRecorder() { StopRecording(); }

// Both stream headers have to be set before CreateFile, which lays them out in the file. The audio
// format may be null only for video_only.
int32_t AviVideoRecorder::StartRecordingVideo(const char* file_name, const VideoCodec& video_codec,
                                              const WAVEFORMATEX_AVI* audio_format, bool video_only) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (recording_ || file_name == nullptr) return -1;
  if (!video_only && audio_format == nullptr) return -1;
  // Names other than "I420" record as VP8.
  VideoCodec named = video_codec;
  if (!NameEquals(video_codec.plName, "I420", 5)) std::strncpy(named.plName, "VP8", sizeof named.plName);
  AVISTREAMHEADER video_header;
  BITMAPINFOHEADER_AVI format;
  if (!AviStreamOfVideoCodec(named, &video_header, &format)) return -1;
  if (avi_.SetVideoStream(video_header, format, nullptr, 0) != 0) return -1;
  if (!video_only) {
    AVISTREAMHEADER audio_header;
    audio_header.fccType = MakeFourCc('a', 'u', 'd', 's');
    // Rate over scale gives blocks per second: 32000 bytes a second in blocks of 2 gives 16000. A
    // block size of 0 becomes a scale of 1, so the scale is never zero.
    audio_header.dwScale = audio_format->nBlockAlign == 0 ? 1 : audio_format->nBlockAlign;
    audio_header.dwRate = audio_format->nAvgBytesPerSec;
    audio_header.dwSampleSize = audio_format->nBlockAlign;
    if (avi_.SetAudioStream(audio_header, *audio_format) != 0) {
      avi_.Close();
      return -1;
    }
  }
  if (avi_.CreateFile(file_name) != 0) {
    avi_.Close();
    return -1;
  }
  // Set before StartWriting, because StopRecordingLocked closes avi_ only when sink_ points to the
  // recorder's own file.
  sink_ = &file_sink_;
  return StartWriting(video_codec, video_only);
}

int32_t AviVideoRecorder::StartRecordingVideo(AviChunkSink* sink, const VideoCodec& video_codec, bool video_only) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (recording_ || sink == nullptr) return -1;
  sink_ = sink;
  return StartWriting(video_codec, video_only);
}

// Shared second half of both starts, called with lock_ held and sink_ set. On failure it undoes
// the start through StopRecordingLocked, which leaves a caller's sink open for its owner to close.
int32_t AviVideoRecorder::StartWriting(const VideoCodec& video_codec, bool video_only) {
  if (video_codec.maxFramerate == 0 || video_codec.width == 0 || video_codec.height == 0) {
    StopRecordingLocked();
    return -1;
  }
  first_audio_received_ = false;
  video_codec_ = video_codec;
  video_only_ = video_only;
  // The counters start from zero because Process compares the two durations to decide how many
  // pictures to write.
  written_video_frames_ = written_audio_ms_ = written_video_ms_ = 0;
  recording_ = true;
  if (PrepareVideoEncoder() != 0) {
    StopRecordingLocked();
    return -1;
  }
  // Only video-only recordings need a timer, 33 ms at 30 frames a second; with audio, each block
  // queued by WriteEncodedAudio sets the event instead.
  if (video_only) event_->StartTimer(true, 1000 / video_codec.maxFramerate);
  StartRecorderThread();
  return 0;
}

int32_t AviVideoRecorder::PrepareVideoEncoder() {
  max_video_payload_ = static_cast<uint32_t>(video_codec_.width) * video_codec_.height * 3 / 2;
  if (encoded_.payloadData.size() < max_video_payload_) encoded_.payloadData.resize(max_video_payload_);
  video_codec_.plType = FileVideoCoder::PayloadTypeForName(video_codec_.plName);
  // Raw pictures are copied straight into encoded_, so I420 needs no encoder.
  if (NameEquals(video_codec_.plName, "I420", 5)) return 0;
  return encoder_.SetEncoder(video_codec_, 1, 16000) == 0 ? 0 : -1;
}

void AviVideoRecorder::StartRecorderThread() {
  if (!run_thread_) return;
  // Every recording gets a thread of its own, so a second recording with this recorder
  // writes its video as the first did.
  thread_.reset(ThreadWrapper::CreateThread(&AviVideoRecorder::Run, this, kNormalPriority, "AviRecorder()"));
  unsigned int id = 0;
  thread_running_ = thread_ && thread_->Start(id);
  if (!thread_running_) thread_.reset();
}

// Takes the thread out of the object under lock_ but waits for it without that lock. A pass needs
// lock_ in RunPass and Process, so waiting with it held would block both sides.
bool AviVideoRecorder::StopRecorderThread() {
  std::unique_ptr<ThreadWrapper> thread;
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    thread = std::move(thread_);
    thread_running_ = false;
    // Wakes a thread sleeping in its 500 ms wait, so that it sees thread_running_ cleared at once.
    event_->Set();
  }
  if (!thread) return true;
  thread->SetNotAlive();
  if (!thread->Stop()) {
    // Still in its pass after the wait: it must not be deleted under itself.
    thread.release();
    return false;
  }
  return true;
}

// The thread goes first, before lock_ is taken and the file closed. Returns -1 when nothing was
// being recorded, though the cleanup runs all the same.
int32_t AviVideoRecorder::StopRecording() {
  event_->StopTimer();
  StopRecorderThread();
  std::lock_guard<std::recursive_mutex> guard(lock_);
  const bool was = recording_;
  StopRecordingLocked();
  return was ? 0 : -1;
}

// Needs lock_ held and audio_lock_ free, since it takes the latter, which is not recursive. It
// leaves the recorder thread alone; Process simply finds recording_ false.
void AviVideoRecorder::StopRecordingLocked() {
  if (sink_ == &file_sink_) avi_.Close();
  sink_ = nullptr;
  recording_ = false;
  std::lock_guard<std::mutex> audio(audio_lock_);
  audio_queue_.clear();
}

uint64_t AviVideoRecorder::written_video_frames() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return written_video_frames_;
}

uint64_t AviVideoRecorder::written_audio_ms() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return written_audio_ms_;
}

uint64_t AviVideoRecorder::written_video_ms() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return written_video_ms_;
}

bool AviVideoRecorder::IsRecording() const {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  return recording_;
}

// Only queues the picture; encoding and writing happen in Process. A picture the queue refuses
// ends the recording.
int32_t AviVideoRecorder::RecordVideoToFile(const I420VideoFrame& frame) {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!recording_ || frame.IsZeroSize()) return -1;
  const int32_t ret = frames_.AddFrame(frame);
  if (ret != 0) StopRecordingLocked();
  return ret;
}

int32_t AviVideoRecorder::WriteEncodedAudio(const uint8_t* buffer, uint32_t length, uint16_t duration_ms,
                                            int64_t playout_time_ms) {
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    if (!recording_ || video_only_ || length > QueuedAudioFrame::kMaxBytes || (buffer == nullptr && length > 0))
      return -1;
  }
  std::unique_lock<std::mutex> audio(audio_lock_);
  // The test comes before the push, so 101 blocks can wait; the next call finds them and ends the
  // recording.
  if (audio_queue_.size() > kMaxQueuedAudioFrames) {
    // Nothing is writing: the recording cannot keep up.
    audio.unlock();
    // audio_lock_ had to be released first: Process takes lock_ and then audio_lock_, so the
    // opposite order could deadlock, and StopRecordingLocked locks audio_lock_ itself.
    std::lock_guard<std::recursive_mutex> guard(lock_);
    StopRecordingLocked();
    return -1;
  }
  auto frame = std::make_unique<QueuedAudioFrame>();
  if (length > 0) std::memcpy(frame->bytes, buffer, length);
  // The cast loses nothing, as the length was checked against kMaxBytes, 3840, above.
  frame->length = static_cast<uint16_t>(length);
  frame->duration_ms = duration_ms;
  frame->playout_time_ms = playout_time_ms >= 0 ? playout_time_ms : clock_->TimeInMilliseconds();
  audio_queue_.push_back(std::move(frame));
  first_audio_received_ = true;
  audio.unlock();
  event_->Set();
  return 0;
}

bool AviVideoRecorder::Run(void* object) { return static_cast<AviVideoRecorder*>(object)->RunPass(); }

bool AviVideoRecorder::RunPass() {
  switch (event_->Wait(500)) {
    // A timeout writes nothing and just leads to the next wait.
    case kEventTimeout: return true;
    case kEventError: return false;
    default: break;
  }
  {
    std::lock_guard<std::recursive_mutex> guard(lock_);
    // Set false by StopRecorderThread, whose wake-up must not lead to another write.
    if (!thread_running_) return false;
  }
  return Process();
}

bool AviVideoRecorder::Process() {
  std::lock_guard<std::recursive_mutex> guard(lock_);
  if (!recording_) return true;
  I420VideoFrame* frame = frames_.DueFrame();
  if (!frame) return true;
  bool ok = true;
  const uint32_t frame_length = 1000u / video_codec_.maxFramerate;
  if (!video_only_) {
    {
      std::lock_guard<std::mutex> audio(audio_lock_);
      // Until the first audio block arrives there is no length to follow, so no pictures are
      // written either.
      if (!first_audio_received_) return true;
    }
    if (WriteDueAudio() != 0) ok = false;
    // The same picture as often as needed to catch up with the audio.
    while (ok && written_audio_ms_ > written_video_ms_) {
      if (WriteVideoFrame(*frame) != 0) {
        Trace::Add(kTraceError, kTraceVideo, id_, "AviRecorder::Process() error writing to file.");
        ok = false;
        break;
      }
      ++written_video_frames_;
      // With 20 ms audio blocks and 33 ms pictures, 20 ms of audio brings one picture (33), 40 ms
      // a second (66), and 60 ms none.
      written_video_ms_ += frame_length;
      if (written_video_frames_ % video_codec_.maxFramerate == 0) written_video_ms_ += 1000 % frame_length;
    }
  } else {
    const uint32_t rest = 1000 % frame_length;
    ++written_video_frames_;
    // At 30 frames a second the length is 33 and the rest 10, so every 99th picture is skipped (30
    // * 33 / 10). 99 ticks of 33 ms last 3267 ms, which is 98 pictures at the true rate.
    if (rest != 0 && written_video_frames_ % (video_codec_.maxFramerate * frame_length / rest) == 0) {
      // Skipping this picture takes up the drift of the rounded frame length.
      written_video_ms_ += frame_length;
      return true;
    }
    if (WriteVideoFrame(*frame) != 0) {
      Trace::Add(kTraceError, kTraceVideo, id_, "AviRecorder::Process() error writing to file.");
      ok = false;
    } else {
      written_video_ms_ += frame_length;
    }
  }
  return ok;
}

// Called from Process with lock_ held. Blocks leave the queue in order once their playout time has
// passed; a block whose write fails stays at the front and is not counted.
int32_t AviVideoRecorder::WriteDueAudio() {
  const int64_t now = clock_->TimeInMilliseconds();
  std::lock_guard<std::mutex> audio(audio_lock_);
  if (written_video_frames_ == 0) {
    // Audio from before the first picture is not recorded.
    I420VideoFrame* due = frames_.DueFrame();
    if (due) {
      while (!audio_queue_.empty() && audio_queue_.front()->playout_time_ms < due->render_time_ms())
        audio_queue_.pop_front();
    }
  }
  while (!audio_queue_.empty() && now - audio_queue_.front()->playout_time_ms > 0) {
    const QueuedAudioFrame& frame = *audio_queue_.front();
    if (sink_->WriteAudioChunk(frame.bytes, frame.length) < 0) return -1;
    written_audio_ms_ += frame.duration_ms;
    audio_queue_.pop_front();
  }
  return 0;
}

// May resize the given frame in place, so when Process repeats a picture, the later rounds find it
// at the right size already.
int32_t AviVideoRecorder::WriteVideoFrame(I420VideoFrame& frame) {
  if (!recording_ || frame.IsZeroSize()) return -1;
  if (resizer_.ResizeIfNeeded(frame, video_codec_.width, video_codec_.height) != 0) return -1;
  // Cleared so that the size of the previous picture cannot be taken for this one's.
  encoded_.payloadSize = 0;
  if (NameEquals(video_codec_.plName, "I420", 5)) {
    const int size = CalcBufferSize(kI420, frame.width(), frame.height());
    if (size <= 0) return -1;
    if (encoded_.payloadData.size() < static_cast<size_t>(size)) encoded_.payloadData.resize(static_cast<size_t>(size));
    if (ExtractBuffer(frame, size, encoded_.payloadData.data()) < 0) return -1;
    encoded_.payloadSize = static_cast<uint32_t>(size);
    encoded_.frameType = kVideoFrameKey;
  } else if (encoder_.Encode(frame, encoded_) != 0) {
    return -1;
  }
  if (encoded_.payloadSize == 0) {
    Trace::Add(kTraceError, kTraceVideo, id_,
               "FileRecorder::RecordVideoToFile() frame dropped by encoder bitrate likely to low.");
    // A picture the encoder dropped counts as success: Process still advances the video time, and
    // the recording goes on without that chunk.
    return 0;
  }
  if (sink_->WriteVideoChunk(encoded_.payloadData.data(), static_cast<int32_t>(encoded_.payloadSize)) < 0) {
    Trace::Add(kTraceError, kTraceVideo, id_, "Error writing AVI file");
    return -1;
  }
  return 0;
}

}  // namespace engine
