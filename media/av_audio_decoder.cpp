// The FFmpeg adapter (see av_audio_decoder.h).
#include "media/av_audio_decoder.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/log.h>
#include <libavutil/mem.h>
#include <libswresample/swresample.h>
}

#include <chrono>
#include <mutex>

namespace media {

namespace {

// The demuxers a radio source may be read with: sound containers only.
constexpr char kSoundFormats[] = "asf,wav,w64,flac,ogg,mp3,aac,mov,matroska,aiff,au,caf";
// The protocols an mms URL may use: its two forms and what they run over.
constexpr char kMmsProtocols[] = "mmsh,mmst,http,tcp";
constexpr int kIoBufferSize = 32768;

// The library wants its own end code rather than 0, and a negative error code. A source that was
// told to stop therefore shows up as an I/O error, just like a failed read.
int ReadFromSource(void* opaque, uint8_t* buffer, int size) {
  const int n = static_cast<ByteSource*>(opaque)->Read(buffer, size);
  if (n == 0) return AVERROR_EOF;
  return n < 0 ? AVERROR(EIO) : n;
}

std::string ErrorText(int code) {
  char text[AV_ERROR_MAX_STRING_SIZE] = {0};
  av_strerror(code, text, sizeof text);
  return text;
}

// The libraries' own messages stay out of the container's output: failures come back as
// error texts, which the player logs.
void QuietLibraries() {
  static std::once_flag once;
  // The log level belongs to the whole process, so it is set once and not again for each decoder.
  std::call_once(once, [] { av_log_set_level(AV_LOG_QUIET); });
}

}  // namespace

// Everything the libraries allocate for one opened sound. Open and OpenUrl replace the whole
// state, which frees the previous sound, and the pointers start as null so that the destructor can
// run after a failure at any step.
struct AvAudioDecoder::State {
  AVFormatContext* format = nullptr;
  AVIOContext* io = nullptr;
  AVCodecContext* codec = nullptr;
  SwrContext* swr = nullptr;
  AVPacket* packet = nullptr;
  AVFrame* frame = nullptr;
  int stream = -1;
  // Draining means the decoder was told that no more packets follow; ended means its last frame
  // was taken, after which Decode keeps answering 0.
  bool draining = false, ended = false;
  // The format of the first decoded sound, which the rest must keep.
  int inFormat = -1, inRate = 0, inChannels = 0;
  // For a URL the libraries read themselves: when to give up waiting.
  StopAsked stop;
  // 0 sets no limit.
  uint32_t timeoutMs = 0;
  std::chrono::steady_clock::time_point deadline{};

  // Restarts the clock before a step that may block. The limit thus covers one step, such as
  // opening or reading a packet, and not the whole playing time.
  void Wait() {
    if (timeoutMs != 0) deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
  }
  // The libraries poll this while they block, and a result of 1 makes them abandon the operation.
  // The stop question comes first, so it works without a time limit too.
  static int Interrupted(void* opaque) {
    auto* s = static_cast<State*>(opaque);
    if (s->stop && s->stop()) return 1;
    return s->timeoutMs != 0 && std::chrono::steady_clock::now() > s->deadline ? 1 : 0;
  }

  // The container is closed before its I/O context, which it may still use while closing. A custom
  // I/O context is not freed by that close, so it is freed here, with the buffer taken from the
  // context because the library may have replaced the one it was given.
  ~State() {
    av_frame_free(&frame);
    av_packet_free(&packet);
    swr_free(&swr);
    avcodec_free_context(&codec);
    avformat_close_input(&format);
    if (io != nullptr) {
      av_freep(&io->buffer);
      avio_context_free(&io);
    }
  }
};

AvAudioDecoder::AvAudioDecoder() { QuietLibraries(); }
// Defined here because destroying the state needs its full type, which the header only declares.
AvAudioDecoder::~AvAudioDecoder() = default;

void AvAudioDecoder::Fail(const char* what, int code) { error_ = std::string(what) + ": " + ErrorText(code); }

// The source is kept as a bare pointer and read again by later Decode calls, so it must outlive
// this decoder or the next open.
bool AvAudioDecoder::Open(ByteSource* source) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  auto* buffer = static_cast<uint8_t*>(av_malloc(kIoBufferSize));
  if (buffer == nullptr) {
    Fail("open", AVERROR(ENOMEM));
    return false;
  }
  s.io = avio_alloc_context(buffer, kIoBufferSize, 0, source, ReadFromSource, nullptr, nullptr);
  s.format = s.io != nullptr ? avformat_alloc_context() : nullptr;
  if (s.format == nullptr) {
    // Once the I/O context exists it holds the buffer and the state's destructor frees both; only
    // without a context must the buffer be freed here.
    if (s.io == nullptr) av_free(buffer);
    Fail("open", AVERROR(ENOMEM));
    return false;
  }
  s.format->pb = s.io;
  s.format->flags |= AVFMT_FLAG_CUSTOM_IO;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "format_whitelist", kSoundFormats, 0);
  // On failure this call frees the format context and nulls the pointer, so the destructor does
  // not close it twice. Options it did not take stay in the dictionary, which is freed either way.
  const int r = avformat_open_input(&s.format, nullptr, nullptr, &options);
  av_dict_free(&options);
  if (r < 0) {
    Fail("no sound container", r);
    return false;
  }
  return FindSound();
}

bool AvAudioDecoder::OpenUrl(const std::string& url, StopAsked stop, uint32_t timeoutMs) {
  state_ = std::make_unique<State>();
  State& s = *state_;
  s.stop = std::move(stop);
  s.timeoutMs = timeoutMs;
  s.format = avformat_alloc_context();
  if (s.format == nullptr) {
    Fail("open", AVERROR(ENOMEM));
    return false;
  }
  // Set before opening, so that the connection attempt itself can be interrupted. The state lives
  // on the heap and keeps its address for as long as the context can call back.
  s.format->interrupt_callback.callback = &State::Interrupted;
  s.format->interrupt_callback.opaque = &s;
  AVDictionary* options = nullptr;
  av_dict_set(&options, "protocol_whitelist", kMmsProtocols, 0);
  av_dict_set(&options, "format_whitelist", kSoundFormats, 0);
  s.Wait();
  const int r = avformat_open_input(&s.format, url.c_str(), nullptr, &options);
  av_dict_free(&options);
  if (r < 0) {
    Fail("not opened", r);
    return false;
  }
  return FindSound();
}

// Second half of both opens: reads far enough to know the streams, picks one sound stream and
// opens its decoder. The output rate and channels are still unknown here; Convert sets them from
// the first decoded frame.
bool AvAudioDecoder::FindSound() {
  State& s = *state_;
  s.Wait();
  int r = avformat_find_stream_info(s.format, nullptr);
  if (r < 0) {
    Fail("no sound found", r);
    return false;
  }
  const AVCodec* codec = nullptr;
  s.stream = av_find_best_stream(s.format, AVMEDIA_TYPE_AUDIO, -1, -1, &codec, 0);
  if (s.stream < 0 || codec == nullptr) {
    Fail("no sound stream", s.stream < 0 ? s.stream : AVERROR_DECODER_NOT_FOUND);
    return false;
  }
  // The demuxer may skip what is discarded, such as a cover picture; Decode still checks the
  // stream of each packet.
  for (unsigned i = 0; i < s.format->nb_streams; ++i) {
    if (static_cast<int>(i) != s.stream) s.format->streams[i]->discard = AVDISCARD_ALL;
  }
  s.codec = avcodec_alloc_context3(codec);
  s.packet = av_packet_alloc();
  s.frame = av_frame_alloc();
  if (s.codec == nullptr || s.packet == nullptr || s.frame == nullptr) {
    Fail("decoder", AVERROR(ENOMEM));
    return false;
  }
  // The decoder needs the container's parameters, such as codec setup data, before it is opened.
  r = avcodec_parameters_to_context(s.codec, s.format->streams[s.stream]->codecpar);
  if (r >= 0) r = avcodec_open2(s.codec, codec, nullptr);
  if (r < 0) {
    Fail("decoder", r);
    return false;
  }
  return true;
}

// Asks the decoder for a frame first and reads a packet only when it wants more input, since one
// packet can yield several frames. Each call hands over at most one frame.
int AvAudioDecoder::Decode(std::vector<uint8_t>* pcm) {
  if (state_ == nullptr || state_->codec == nullptr) return -1;
  State& s = *state_;
  if (s.ended) return 0;
  for (;;) {
    int r = avcodec_receive_frame(s.codec, s.frame);
    if (r == 0) {
      const int converted = Convert(pcm);
      av_frame_unref(s.frame);
      return converted < 0 ? -1 : 1;
    }
    // While draining, a request for more input also counts as the end; otherwise the loop would go
    // on reading past the end of the data.
    if (r == AVERROR_EOF || (r == AVERROR(EAGAIN) && s.draining)) {
      s.ended = true;
      return 0;
    }
    if (r != AVERROR(EAGAIN)) {
      Fail("decoding", r);
      return -1;
    }
    s.Wait();
    r = av_read_frame(s.format, s.packet);
    if (r == AVERROR_EOF) {
      // What the decoder still holds comes out before the end.
      avcodec_send_packet(s.codec, nullptr);
      s.draining = true;
      continue;
    }
    if (r < 0) {
      Fail("reading", r);
      return -1;
    }
    if (s.packet->stream_index != s.stream) {
      av_packet_unref(s.packet);
      continue;
    }
    r = avcodec_send_packet(s.codec, s.packet);
    av_packet_unref(s.packet);
    // A damaged packet is passed over, as a stream's listener would hear a gap.
    if (r < 0 && r != AVERROR_INVALIDDATA && r != AVERROR(EAGAIN)) {
      Fail("decoding", r);
      return -1;
    }
  }
}

// Appends the current frame to pcm and returns the sample frames added, 0 when there are none yet.
// On an error pcm keeps its earlier length.
int AvAudioDecoder::Convert(std::vector<uint8_t>* pcm) {
  State& s = *state_;
  const AVFrame* f = s.frame;
  const int inChannels = f->ch_layout.nb_channels;
  if (inChannels <= 0 || f->sample_rate <= 0 || f->nb_samples < 0) {
    error_ = "decoding: sound without a format";
    return -1;
  }
  if (s.swr == nullptr) {
    AVChannelLayout in{}, out{};
    // A frame may tell only how many channels it has; the usual layout for that count then stands
    // in, as the mixdown needs to know which channel is which.
    if (f->ch_layout.order == AV_CHANNEL_ORDER_UNSPEC) av_channel_layout_default(&in, inChannels);
    else av_channel_layout_copy(&in, &f->ch_layout);
    av_channel_layout_default(&out, inChannels == 1 ? 1 : 2);
    int r = swr_alloc_set_opts2(&s.swr, &out, AV_SAMPLE_FMT_S16, f->sample_rate, &in,
                                static_cast<AVSampleFormat>(f->format), f->sample_rate, 0, nullptr);
    av_channel_layout_uninit(&in);
    av_channel_layout_uninit(&out);
    if (r >= 0) r = swr_init(s.swr);
    if (r < 0) {
      Fail("conversion", r);
      return -1;
    }
    s.inFormat = f->format;
    s.inRate = f->sample_rate;
    s.inChannels = inChannels;
    rate_ = f->sample_rate;
    channels_ = inChannels == 1 ? 1 : 2;
  } else if (f->format != s.inFormat || f->sample_rate != s.inRate || inChannels != s.inChannels) {
    // The device was opened for the first format: the sound is played no further rather than
    // at the wrong speed.
    error_ = "decoding: the sound changed its format";
    return -1;
  }
  const int most = swr_get_out_samples(s.swr, f->nb_samples);
  if (most <= 0) return 0;
  const size_t at = pcm->size();
  const size_t frameBytes = static_cast<size_t>(channels_) * 2;
  // Makes room for the upper bound and cuts back to what really came. For 1,024 stereo frames that
  // is 4,096 bytes. The write pointer is taken after the resize, which may move the data.
  pcm->resize(at + static_cast<size_t>(most) * frameBytes);
  uint8_t* out = pcm->data() + at;
  const int got = swr_convert(s.swr, &out, most, const_cast<const uint8_t**>(f->extended_data), f->nb_samples);
  if (got < 0) {
    pcm->resize(at);
    Fail("conversion", got);
    return -1;
  }
  pcm->resize(at + static_cast<size_t>(got) * frameBytes);
  return got;
}

}  // namespace media
