// Sound file reader and writer. Chunk walking honours the pad byte after odd chunks and
// refuses a short "fmt " chunk; a data chunk that claims more than the file holds ends where
// the file ends; the WAV header written at stop counts every sample byte written.
#include "engine/device/media_file_utility.h"

#include <algorithm>
#include <cstring>
#include <memory>

#include "engine/system/trace.h"
#include "engine/video/avi_file.h"
#include "engine/video/avi_video_player.h"

namespace engine {

namespace {

// Built byte by byte, so the result depends neither on the host's byte order nor on the alignment
// of p: the bytes 0x34 0x12 give 0x1234.
uint16_t LE16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }
uint32_t LE32(const uint8_t* p) {
  // Each byte is widened to uint32_t before its shift. As a plain int, a top byte of 0x80 or more
  // would be shifted into the sign bit.
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
// Bits above the low 16 are dropped without notice, so a caller whose value may be larger has to
// check first, as WritePreEncodedData does.
void PutLE16(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
}
void PutLE32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}

// The struct is reset first, so no field of the previous codec survives. strncpy is held to one
// byte less than the array, so the last byte of plname keeps what the reset put there.
void SetCodec(CodecInst& c, int pltype, const char* name, int freq, int pacsize, int channels, int rate) {
  c = CodecInst();
  c.pltype = pltype;
  std::strncpy(c.plname, name, sizeof c.plname - 1);
  c.plfreq = freq;
  c.pacsize = pacsize;
  c.channels = channels;
  c.rate = rate;
}

// Reads until `len` bytes or the stream gives no more; the count read, or -1 on an error.
int ReadFull(InStream& s, void* buf, int len) {
  // A stream may hand out fewer bytes than asked for without being at its end, so one Read is not
  // enough. Callers compare the result with len to tell a full block from the end.
  int got = 0;
  while (got < len) {
    const int n = s.Read(static_cast<uint8_t*>(buf) + got, len - got);
    // An error after some bytes have arrived is reported as a short count, so those bytes are not
    // lost; -1 means that nothing was read at all.
    if (n < 0) return got > 0 ? got : -1;
    if (n == 0) break;
    got += n;
  }
  return got;
}

// Skips n bytes; false when the stream ends first.
bool Skip(InStream& s, uint64_t n) {
  // Input streams are only read and rewound in this module, so skipping means reading into a
  // throwaway buffer. 600 bytes go as 256, 256 and 88.
  uint8_t buf[256];
  while (n > 0) {
    const int step = static_cast<int>(std::min<uint64_t>(n, sizeof buf));
    // A read error and an early end both give false; callers treat the two alike.
    if (ReadFull(s, buf, step) != step) return false;
    n -= static_cast<uint64_t>(step);
  }
  return true;
}

// Both header lines are 9 bytes long with the newline and without the terminating zero.
// InitCompressedWriting writes exactly those 9 bytes, and the reader compares the whole line,
// newline included.
constexpr char kIlbc20[] = "#!iLBC20\n";
constexpr char kIlbc30[] = "#!iLBC30\n";

}  // namespace

ModuleFileUtility::ModuleFileUtility(int32_t id) : id_(id) {
  Trace::Add(kTraceMemory, kTraceFile, id_, "ModuleFileUtility::ModuleFileUtility()");
}

ModuleFileUtility::~ModuleFileUtility() {
  Trace::Add(kTraceMemory, kTraceFile, id_, "ModuleFileUtility::~ModuleFileUtility()");
}

// Opens the audio stream of an AVI file and sets up 10 ms blocks for ReadAviAudio. reading_ is
// cleared first and set again only at the end, so every failure leaves the object not reading and
// without an audio reader.
int32_t ModuleFileUtility::InitAviAudioReading(const char* fileName, bool loop) {
  reading_ = false;
  aviAudio_ = std::make_unique<AviFile>();
  if (aviAudio_->Open(AviFile::AVI_AUDIO, fileName, loop) != 0) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Unable to open AVI file (audio)");
    aviAudio_.reset();
    return -1;
  }
  WAVEFORMATEX_AVI format;
  if (aviAudio_->AudioStreamInfo(format) != 0) {
    aviAudio_.reset();
    return -1;
  }
  // The AVI format is copied into the WAV format object so that SetCodecFromWav can derive the
  // codec for both kinds of file.
  wavFormatObj_.formatTag = static_cast<int16_t>(format.wFormatTag);
  wavFormatObj_.nChannels = format.nChannels;
  wavFormatObj_.nSamplesPerSec = format.nSamplesPerSec;
  wavFormatObj_.nAvgBytesPerSec = format.nAvgBytesPerSec;
  wavFormatObj_.nBlockAlign = format.nBlockAlign;
  wavFormatObj_.nBitsPerSample = format.wBitsPerSample;
  // Mono sound only: the players read one channel of 10 ms blocks.
  if (format.nChannels != 1 || format.nAvgBytesPerSec < 100 || SetCodecFromWav() != 0) {
    aviAudio_.reset();
    return -1;
  }
  // One block is 10 ms: 16000 bytes per second give 160. The check above refuses rates below 100
  // bytes per second, which would make the block empty.
  readSizeBytes_ = static_cast<int32_t>(format.nAvgBytesPerSec / 100);
  // Bytes left over from a file read earlier must not be played at the head of this one.
  aviPending_.clear();
  aviPendingPos_ = 0;
  playoutPositionMs_ = 0;
  reading_ = true;
  return 0;
}

// AVI audio chunks may have any length, while callers take 10 ms at a time. aviPending_ sits
// between the two: it holds the bytes read so far, and aviPendingPos_ marks the first one not yet
// delivered.
int32_t ModuleFileUtility::ReadAviAudio(int8_t* out, uint32_t bufferLength) {
  if (!aviAudio_) {
    Trace::Add(kTraceError, kTraceVideo, -1, "AVI file not opened.");
    return -1;
  }
  const size_t block = static_cast<size_t>(readSizeBytes_);
  if (bufferLength < block) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer not large enough to hold 10 ms of AVI audio");
    return -1;
  }
  // With blocks of 160 bytes, a chunk of 400 serves two calls and leaves 80. The third call moves
  // those 80 to the front and appends the next chunk behind them, so a block may span two chunks.
  while (aviPending_.size() - aviPendingPos_ < block) {
    // Keep what is left of the last chunk and append the next one.
    aviPending_.erase(aviPending_.begin(), aviPending_.begin() + static_cast<std::ptrdiff_t>(aviPendingPos_));
    aviPendingPos_ = 0;
    const size_t kept = aviPending_.size();
    constexpr int32_t kMaxChunk = 65536;
    // The buffer is grown by the largest chunk accepted so that ReadAudio can write straight
    // behind the kept bytes; it is cut back to the real length afterwards.
    aviPending_.resize(kept + kMaxChunk);
    int32_t length = kMaxChunk;
    // length carries the room available in and the bytes read out. A successful read of no bytes
    // counts as a failure too, since the loop would otherwise make no progress.
    if (aviAudio_->ReadAudio(aviPending_.data() + kept, length) != 0 || length <= 0) {
      // The growth is undone, so the pending bytes are again only real audio. A remainder shorter
      // than one block is kept but not delivered.
      aviPending_.resize(kept);
      return -1;
    }
    aviPending_.resize(kept + static_cast<size_t>(length));
  }
  std::memcpy(out, aviPending_.data() + aviPendingPos_, block);
  aviPendingPos_ += block;
  playoutPositionMs_ += 10;
  return static_cast<int32_t>(block);
}

// Opens the file for video and, unless videoOnly is set, a second time through InitAviAudioReading
// for sound. The two readers are separate objects, so video and audio advance independently. If
// the sound cannot be used, the video reader is dropped as well.
int32_t ModuleFileUtility::InitAviReading(const char* fileName, bool videoOnly, bool loop) {
  reading_ = false;
  aviVideo_ = std::make_unique<AviFile>();
  if (!fileName || aviVideo_->Open(AviFile::AVI_VIDEO, fileName, loop) != 0) {
    Trace::Add(kTraceError, kTraceVideo, -1, "Unable to open AVI file (video)");
    aviVideo_.reset();
    return -1;
  }
  AVISTREAMHEADER header;
  BITMAPINFOHEADER_AVI format;
  uint8_t config[64];
  // Passed in as the capacity of config, so it must be set before the call.
  int32_t configLength = sizeof config;
  if (aviVideo_->VideoStreamInfo(header, format, config, configLength) != 0 ||
      !VideoCodecOfAviStream(header, format, &videoCodec_)) {
    aviVideo_.reset();
    return -1;
  }
  // This comes after the video checks because InitAviAudioReading sets reading_ itself; run
  // earlier, it would leave reading_ set when the video is then refused.
  if (!videoOnly && InitAviAudioReading(fileName, loop) != 0) {
    aviVideo_.reset();
    return -1;
  }
  playoutPositionMs_ = 0;
  reading_ = true;
  return 0;
}

int32_t ModuleFileUtility::ReadAviVideo(int8_t* out, uint32_t bufferLength) {
  if (!aviVideo_) {
    Trace::Add(kTraceError, kTraceVideo, -1, "AVI file not opened.");
    return -1;
  }
  // The length parameter is signed, so a larger buffer size is cut to INT32_MAX instead of turning
  // negative. The call replaces it with the size of the frame, which is what the method returns.
  int32_t length = static_cast<int32_t>(std::min<uint32_t>(bufferLength, INT32_MAX));
  if (aviVideo_->ReadVideo(reinterpret_cast<uint8_t*>(out), length) != 0 || length < 0) return -1;
  return length;
}

int32_t ModuleFileUtility::VideoCodecInfo(VideoCodec& videoCodec) const {
  // Both tests are needed: reading_ is also set for WAV, PCM and audio-only AVI reading, where
  // videoCodec_ does not describe the source.
  if (!reading_ || !aviVideo_) {
    Trace::Add(kTraceError, kTraceFile, id_, "CodecInst: not currently reading audio file!");
    return -1;
  }
  videoCodec = videoCodec_;
  return 0;
}

// Describes the video stream and, unless videoOnly is set, one mono audio stream to the writer,
// and creates the file only after that. Any refusal drops the writer and leaves writing_ false, so
// WriteAviAudio and WriteAviVideo return -1.
int32_t ModuleFileUtility::InitAviWriting(const char* fileName, const CodecInst& audioCodec,
                                          const VideoCodec& videoCodec, bool videoOnly) {
  writing_ = false;
  aviWriter_ = std::make_unique<AviFile>();
  AVISTREAMHEADER videoHeader;
  BITMAPINFOHEADER_AVI bitmap;
  if (!fileName || !AviStreamOfVideoCodec(videoCodec, &videoHeader, &bitmap)) {
    Trace::Add(kTraceError, kTraceFile, id_, "InitAviWriting() Codec not supported");
    aviWriter_.reset();
    return -1;
  }
  if (aviWriter_->SetVideoStream(videoHeader, bitmap, nullptr, 0) != 0) {
    aviWriter_.reset();
    return -1;
  }
  // A video-only file keeps this blank codec, and codec_info then reports it. With audio,
  // SetCodecFromWav replaces it below.
  codec_ = CodecInst();
  codec_.pltype = 0;
  if (!videoOnly) {
    AVISTREAMHEADER audioHeader;
    audioHeader.fccType = MakeFourCc('a', 'u', 'd', 's');
    // In an AVI stream header, dwRate divided by dwScale is the number of samples per second. With
    // a scale of 1, dwRate is simply the sample rate.
    audioHeader.dwScale = 1;
    audioHeader.dwQuality = 0xFFFFFFFFu;
    WAVEFORMATEX_AVI wave;
    wave.nChannels = 1;
    if (std::strcmp(audioCodec.plname, "PCMU") == 0 || std::strcmp(audioCodec.plname, "PCMA") == 0) {
      // The fourth letter of the name tells the two apart: WAV format tag 7 is mu-law, 6 is A-law.
      wave.wFormatTag = audioCodec.plname[3] == 'U' ? 7 : 6;
      wave.nSamplesPerSec = 8000;
      wave.nAvgBytesPerSec = 8000;
      wave.nBlockAlign = 1;
      wave.wBitsPerSample = 8;
      audioHeader.dwRate = 8000;
      // 10 ms of 8-bit sound at 8000 samples per second.
      audioHeader.dwSuggestedBufferSize = 80;
      audioHeader.dwSampleSize = 1;
    } else if (std::strcmp(audioCodec.plname, "L16") == 0 && audioCodec.plfreq >= 100) {
      const uint32_t freq = static_cast<uint32_t>(audioCodec.plfreq);
      wave.wFormatTag = 1;
      wave.nSamplesPerSec = freq;
      wave.nAvgBytesPerSec = 2 * freq;
      wave.nBlockAlign = 2;
      wave.wBitsPerSample = 16;
      audioHeader.dwRate = freq;
      // Also 10 ms. Dividing before doubling keeps the size a whole number of 16-bit samples:
      // 16000 gives 320 bytes, 11025 gives 220.
      audioHeader.dwSuggestedBufferSize = freq / 100 * 2;
      audioHeader.dwSampleSize = 2;
    } else {
      aviWriter_.reset();
      return -1;
    }
    if (aviWriter_->SetAudioStream(audioHeader, wave) != 0) {
      aviWriter_.reset();
      return -1;
    }
    // The format goes back through SetCodecFromWav, so codec_ and codecId_ are derived as they are
    // for reading. This also narrows the L16 rates to its table: 12000 passes the test above but
    // is refused here.
    wavFormatObj_.formatTag = static_cast<int16_t>(wave.wFormatTag);
    wavFormatObj_.nChannels = wave.nChannels;
    wavFormatObj_.nSamplesPerSec = wave.nSamplesPerSec;
    wavFormatObj_.nAvgBytesPerSec = wave.nAvgBytesPerSec;
    wavFormatObj_.nBlockAlign = wave.nBlockAlign;
    wavFormatObj_.nBitsPerSample = wave.wBitsPerSample;
    if (SetCodecFromWav() != 0) {
      aviWriter_.reset();
      return -1;
    }
  }
  // A file that cannot be created shows at the first write, which the media file module
  // reports as the end of the recording.
  aviWriter_->CreateFile(fileName);
  writing_ = true;
  return 0;
}

// The result is whatever WriteAudioChunk returns, not a byte count as in WriteWavData.
int32_t ModuleFileUtility::WriteAviAudio(const int8_t* buffer, uint32_t bufferLength) {
  if (!aviWriter_) {
    Trace::Add(kTraceError, kTraceFile, id_, "AVI file not initialized");
    return -1;
  }
  // The chunk length is passed on as a signed 32-bit number, so a larger one would turn negative.
  if (!writing_ || bufferLength > INT32_MAX) return -1;
  return aviWriter_->WriteAudioChunk(reinterpret_cast<const uint8_t*>(buffer), static_cast<int32_t>(bufferLength));
}

int32_t ModuleFileUtility::WriteAviVideo(const int8_t* buffer, uint32_t bufferLength) {
  if (!aviWriter_) {
    Trace::Add(kTraceError, kTraceFile, id_, "AVI file not initialized");
    return -1;
  }
  if (!writing_ || bufferLength > INT32_MAX) return -1;
  return aviWriter_->WriteVideoChunk(reinterpret_cast<const uint8_t*>(buffer), static_cast<int32_t>(bufferLength));
}

// The readers are simply destroyed, while the result of the writer's Close() is handed to the
// caller. The pointers are null afterwards, so later AVI reads and writes return -1.
int32_t ModuleFileUtility::CloseAvi() {
  int32_t result = 0;
  if (reading_) {
    aviAudio_.reset();
    aviVideo_.reset();
  }
  if (writing_ && aviWriter_) {
    result = aviWriter_->Close();
    aviWriter_.reset();
  }
  return result;
}

// Walks the chunks up to "data" and stops there, which leaves the stream on the first sample byte.
// InitWavReading starts reading from that position, and FileDuration measures it. On success
// dataSize_ and readSizeBytes_ are set.
int32_t ModuleFileUtility::ReadWavHeader(InStream& wav) {
  dataSize_ = 0;
  uint8_t riff[12];
  // The 12 bytes are "RIFF", a 4-byte size and "WAVE". The size is not looked at; the walk relies
  // on the sizes of the single chunks.
  if (ReadFull(wav, riff, 12) != 12) {
    Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (too short)");
    return -1;
  }
  if (std::memcmp(riff, "RIFF", 4) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (does not have RIFF)");
    return -1;
  }
  if (std::memcmp(riff + 8, "WAVE", 4) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "Not a wave file (does not have WAVE)");
    return -1;
  }
  bool dataFound = false;
  for (;;) {
    uint8_t chunk[8];
    // Fewer than 8 bytes left means there are no more chunks. That is not an error by itself; a
    // file without a data chunk is refused after the loop.
    if (ReadFull(wav, chunk, 8) != 8) break;
    const uint32_t size = LE32(chunk + 4);
    // RIFF chunks are padded to even sizes; the pad byte is not counted in the size. The sum
    // is taken in 64 bits: the largest odd size and its pad byte are 4 GiB, not nothing.
    const uint32_t pad = size & 1u;
    if (std::memcmp(chunk, "fmt ", 4) == 0) {
      // The first 16 bytes hold the six fields read below. The size must be at least that, or the
      // subtraction in the Skip call would wrap around.
      if (size < 16) {
        Trace::Add(kTraceError, kTraceFile, id_, "fmt chunk of %u bytes is too short", size);
        return -1;
      }
      uint8_t fmt[16];
      if (ReadFull(wav, fmt, 16) != 16) {
        Trace::Add(kTraceError, kTraceFile, id_, "File corrupted, reached EOF (reading fmt)");
        return -1;
      }
      // The tag is kept as a signed 16-bit number, so 0xFFFE becomes -2 and fails the format check
      // after the loop.
      wavFormatObj_.formatTag = static_cast<int16_t>(LE16(fmt));
      wavFormatObj_.nChannels = LE16(fmt + 2);
      wavFormatObj_.nSamplesPerSec = LE32(fmt + 4);
      wavFormatObj_.nAvgBytesPerSec = LE32(fmt + 8);
      wavFormatObj_.nBlockAlign = LE16(fmt + 12);
      wavFormatObj_.nBitsPerSample = LE16(fmt + 14);
      // Skips what a longer chunk adds: 2 bytes for a size of 18, and for a size of 17 one byte
      // plus its pad.
      if (!Skip(wav, uint64_t{size} - 16 + pad)) {
        Trace::Add(kTraceError, kTraceFile, id_, "File corrupted, reached EOF (reading fmt)");
        return -1;
      }
    } else if (std::memcmp(chunk, "data", 4) == 0) {
      // A size past what the file holds is cut where the data ends (see ReadWavData).
      dataSize_ = static_cast<int32_t>(std::min<uint32_t>(size, 0x7FFFFFFF));
      // A flag of its own is needed because a data chunk may be empty, so a dataSize_ of 0 does
      // not tell a missing chunk from an empty one.
      dataFound = true;
      break;
    } else if (!Skip(wav, uint64_t{size} + pad)) {
      Trace::Add(kTraceError, kTraceFile, id_, "File corrupted, reached EOF (reading other)");
      return -1;
    }
  }
  const int16_t tag = wavFormatObj_.formatTag;
  // Tag 1 is linear PCM, 6 is A-law and 7 is mu-law. SetCodecFromWav knows the same three.
  if (tag != 1 && tag != 6 && tag != 7) {
    Trace::Add(kTraceError, kTraceFile, id_, "Coding formatTag value=%d not supported!", tag);
    return -1;
  }
  if (wavFormatObj_.nChannels < 1 || wavFormatObj_.nChannels > 2) {
    Trace::Add(kTraceError, kTraceFile, id_, "nChannels value=%d not supported!", wavFormatObj_.nChannels);
    return -1;
  }
  if (wavFormatObj_.nBitsPerSample != 8 && wavFormatObj_.nBitsPerSample != 16) {
    Trace::Add(kTraceError, kTraceFile, id_, "nBitsPerSample value=%d not supported!", wavFormatObj_.nBitsPerSample);
    return -1;
  }
  if (!dataFound) {
    Trace::Add(kTraceError, kTraceFile, id_, "WAV file has no data chunk");
    return -1;
  }
  uint32_t samplesPer10ms = wavFormatObj_.nSamplesPerSec / 100;
  if (tag == 1) {
    if (wavFormatObj_.nSamplesPerSec == 11025) samplesPer10ms = 110;
    if (wavFormatObj_.nSamplesPerSec == 22050) samplesPer10ms = 220;
    // Plain division would give 441. SetCodecFromWav reports this rate as 44000 Hz, which has 440
    // samples in 10 ms, and the block has to match that.
    if (wavFormatObj_.nSamplesPerSec == 44100) samplesPer10ms = 440;
  }
  // The product is taken in 64 bits, so an absurd sample rate from the header cannot wrap to a
  // small block and pass the check below. Stereo 16-bit sound at 44100 Hz gives 2 * 2 * 440 = 1760
  // bytes.
  const uint64_t block = uint64_t{wavFormatObj_.nBitsPerSample / 8u} * wavFormatObj_.nChannels * samplesPer10ms;
  // Every block must fit the scratch buffer (stereo reads and start-point skips use it).
  if (block == 0 || block > kScratchBytes) {
    Trace::Add(kTraceError, kTraceFile, id_, "nSamplesPerSec value=%u not supported!", wavFormatObj_.nSamplesPerSec);
    return -1;
  }
  readSizeBytes_ = static_cast<int32_t>(block);
  return 0;
}

// Derives codec_ and codecId_ from wavFormatObj_, which ReadWavHeader or one of the AVI set-up
// methods must have filled before. On failure both keep their former values.
int32_t ModuleFileUtility::SetCodecFromWav() {
  const uint32_t rate = wavFormatObj_.nSamplesPerSec;
  const int ch = wavFormatObj_.nChannels;
  // This is the rate of one channel: 8000 samples of 16 bits give 128000, for stereo as well.
  const int bitrate = static_cast<int>(rate * wavFormatObj_.nBitsPerSample);
  switch (wavFormatObj_.formatTag) {
    case 1: {
      struct Row {
        uint32_t rate;
        int freq, pacsize;
        FileCodecId id;
      };
      const int bytes = wavFormatObj_.nBitsPerSample / 8;
      // 11025, 22050 and 44100 are reported as 11000, 22000 and 44000, which have whole 10 ms
      // blocks of 110, 220 and 440 samples. Rates without an id of their own share
      // kCodecL16_16kHz, so codecId_ alone does not tell the rate; codec_.plfreq does.
      const Row rows[] = {{8000, 8000, 80 * bytes, kCodecL16_8Khz},     {11025, 11000, 110, kCodecL16_16kHz},
                          {16000, 16000, 160 * bytes, kCodecL16_16kHz}, {22050, 22000, 220, kCodecL16_16kHz},
                          {32000, 32000, 320 * bytes, kCodecL16_32Khz}, {44100, 44000, 440, kCodecL16_16kHz},
                          {48000, 48000, 480, kCodecL16_16kHz}};
      for (const Row& r : rows) {
        if (r.rate == rate) {
          SetCodec(codec_, -1, "L16", r.freq, r.pacsize, ch, bitrate);
          codecId_ = r.id;
          return 0;
        }
      }
      Trace::Add(kTraceError, kTraceFile, id_, "Unsupported PCM frequency!");
      return -1;
    }
    case 6:
      // 8 and, below, 0 are the static RTP payload types of PCMA and PCMU. The packet is 10 ms
      // long: 80 samples at 8000 Hz.
      SetCodec(codec_, 8, "PCMA", static_cast<int>(rate), static_cast<int>(rate / 100), ch, bitrate);
      codecId_ = kCodecPcma;
      return 0;
    case 7:
      SetCodec(codec_, 0, "PCMU", static_cast<int>(rate), static_cast<int>(rate / 100), ch, bitrate);
      codecId_ = kCodecPcmu;
      return 0;
    default:
      Trace::Add(kTraceError, kTraceFile, id_, "unknown WAV format TAG!");
      return -1;
  }
}

// Expects the stream at its very beginning, so every repeat has to rewind first. start and stop
// are in milliseconds from the beginning of the sound; a stop of 0 means no stop point.
int32_t ModuleFileUtility::InitWavReading(InStream& wav, uint32_t start, uint32_t stop) {
  reading_ = false;
  if (ReadWavHeader(wav) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "failed to read WAV header!");
    return -1;
  }
  playoutPositionMs_ = 0;
  readPos_ = 0;
  if (start > 0) {
    // Only whole blocks are skipped, so the start is rounded up to the next 10 ms: a start of 25
    // reads three blocks and begins at 30.
    while (playoutPositionMs_ < start) {
      // The block must lie inside the stream and also inside the data chunk; otherwise bytes of a
      // later chunk would count as sound.
      if (ReadFull(wav, tempData_, readSizeBytes_) != readSizeBytes_ || readPos_ + readSizeBytes_ > dataSize_) {
        Trace::Add(kTraceError, kTraceFile, id_, "InitWavReading(), EOF before start position");
        return -1;
      }
      readPos_ += readSizeBytes_;
      playoutPositionMs_ += 10;
    }
  }
  // The header check accepts any rate whose block fits the buffer, so a PCM file at 12000 Hz gets
  // this far and is refused only here.
  if (SetCodecFromWav() != 0) return -1;
  bytesPerSample_ = wavFormatObj_.nBitsPerSample / 8;
  // Kept because looping runs this method again with the same two points.
  startPointInMs_ = start;
  stopPointInMs_ = stop;
  reading_ = true;
  return 0;
}

// The stream can only go back to its beginning, so the header is parsed again and the start point
// is reached again by skipping.
int32_t ModuleFileUtility::RestartWav(InStream& wav) {
  if (wav.Rewind() == -1) return -1;
  return InitWavReading(wav, startPointInMs_, stopPointInMs_);
}

// Delivers one full block and starts over at the end of the sound or at the stop point. It returns
// the block size on success, 0 when there is nothing more to play, and -1 on failure; in the last
// two cases reading_ is false.
int32_t ModuleFileUtility::ReadWavData(InStream& wav, uint8_t* buffer, uint32_t dataLengthInBytes) {
  const int32_t length = static_cast<int32_t>(dataLengthInBytes);
  // A remainder shorter than one block is not played: 1000 bytes in blocks of 160 give six blocks,
  // and the last 40 bytes lead to the restart.
  if (dataSize_ - readPos_ < length) {
    // Whether the sound loops depends on the stream: one that cannot rewind ends here, with 0 and
    // not with an error.
    if (wav.Rewind() == -1) {
      reading_ = false;
      return 0;
    }
    if (InitWavReading(wav, startPointInMs_, stopPointInMs_) == -1) {
      reading_ = false;
      return -1;
    }
    // Sound shorter than one block from the start point: what follows the data chunk (a
    // trailer, tags) is not sound, so there is nothing to play, looping or not.
    if (dataSize_ - readPos_ < length) {
      reading_ = false;
      return 0;
    }
  }
  int got = ReadFull(wav, buffer, length);
  if (got < 0) {
    reading_ = false;
    return -1;
  }
  if (got < length) {
    // The data chunk claimed more than the file holds: the audio ends here.
    dataSize_ = readPos_;
    if (RestartWav(wav) == -1) {
      reading_ = false;
      // Without a restart, a file that stops exactly between two blocks is a normal end. One that
      // stops inside a block is reported as a failure, since buffer holds only part of it.
      return got == 0 ? 0 : -1;
    }
    got = ReadFull(wav, buffer, length);
    // The restart is tried once only. If even the first block after it is incomplete, reading ends
    // instead of going round for ever.
    if (got != length) {
      reading_ = false;
      return -1;
    }
  }
  readPos_ += got;
  playoutPositionMs_ += 10;
  // The position counts from the beginning of the file and includes the part skipped at the start,
  // so a start of 1000 and a stop of 3000 play two seconds.
  if (stopPointInMs_ > 0 && playoutPositionMs_ >= stopPointInMs_) {
    // The restart happens after the last block is already in buffer, so that block is still
    // returned; a failure here shows only at the next call.
    if (RestartWav(wav) == -1) reading_ = false;
  }
  return got;
}

// A mono file is read straight into outData. A stereo block goes to tempData_ first and is mixed
// down from there, since it is twice as large as the output.
int32_t ModuleFileUtility::ReadWavDataAsMono(InStream& wav, int8_t* outData, uint32_t bufferSize) {
  const uint32_t totalBytesNeeded = static_cast<uint32_t>(readSizeBytes_);
  // For stereo 16-bit sound at 8000 Hz, a block of 320 bytes becomes 160 bytes of output.
  const uint32_t bytesRequested = wavFormatObj_.nChannels == 2 ? totalBytesNeeded / 2 : totalBytesNeeded;
  // Checked before anything is read, so a refused call does not move the position in the file.
  if (bufferSize < bytesRequested) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: output buffer is too short!");
    return -1;
  }
  if (!outData) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: output buffer NULL!");
    return -1;
  }
  if (!reading_) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: no longer reading file.");
    return -1;
  }
  const int32_t bytesRead = ReadWavData(
      wav, wavFormatObj_.nChannels == 2 ? tempData_ : reinterpret_cast<uint8_t*>(outData), totalBytesNeeded);
  // The end of the sound is passed on as 0 without an error trace, so the caller can tell it from
  // a failure.
  if (bytesRead == 0) return 0;
  if (bytesRead < 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsMono: failed to read data from WAV file.");
    return -1;
  }
  if (wavFormatObj_.nChannels == 2) {
    if (bytesPerSample_ == 1) {
      for (uint32_t i = 0; i < bytesRequested; ++i) {
        // The samples are added as int, since two 8-bit values can reach 510. Adding 1 before the
        // shift rounds halves up: 200 and 101 give 151.
        outData[i] = static_cast<int8_t>((int{tempData_[2 * i]} + int{tempData_[2 * i + 1]} + 1) >> 1);
      }
    } else {
      const int16_t* in = reinterpret_cast<const int16_t*>(tempData_);
      int16_t* out = reinterpret_cast<int16_t*>(outData);
      // bytesRequested counts bytes, and each output sample takes two of them: 160 bytes are 80
      // samples.
      for (uint32_t i = 0; i < bytesRequested / 2; ++i) {
        // The sum needs more than 16 bits, while the mean fits again. Halves are rounded up for
        // negative values too: -3 and -4 give -3.
        out[i] = static_cast<int16_t>((int32_t{in[2 * i]} + int32_t{in[2 * i + 1]} + 1) >> 1);
      }
    }
  }
  return static_cast<int32_t>(bytesRequested);
}

// Splits interleaved stereo into two buffers and returns the number of bytes written to each of
// them, not the sum.
int32_t ModuleFileUtility::ReadWavDataAsStereo(InStream& wav, int8_t* left, int8_t* right, uint32_t bufferSize) {
  if (!left || !right) return -1;
  if (wavFormatObj_.nChannels != 2) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsStereo: WAV file does not contain stereo data!");
    return -1;
  }
  if (!reading_) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsStereo: no longer reading file.");
    return -1;
  }
  const uint32_t totalBytesNeeded = static_cast<uint32_t>(readSizeBytes_);
  const uint32_t bytesRequested = totalBytesNeeded >> 1;
  if (bufferSize < bytesRequested) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavData: Output buffers are too short!");
    return -1;
  }
  // The end of the sound, which ReadWavData reports as 0, is a failure here too, unlike in
  // ReadWavDataAsMono.
  if (ReadWavData(wav, tempData_, totalBytesNeeded) <= 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavDataAsStereo: failed to read data from WAV file.");
    return -1;
  }
  if (bytesPerSample_ == 1) {
    // Left and right samples alternate in the file, left first, so pair i sits at 2 * i and 2 * i
    // + 1.
    for (uint32_t i = 0; i < bytesRequested; ++i) {
      left[i] = static_cast<int8_t>(tempData_[2 * i]);
      right[i] = static_cast<int8_t>(tempData_[2 * i + 1]);
    }
  } else if (bytesPerSample_ == 2) {
    const int16_t* in = reinterpret_cast<const int16_t*>(tempData_);
    int16_t* l = reinterpret_cast<int16_t*>(left);
    int16_t* r = reinterpret_cast<int16_t*>(right);
    for (uint32_t i = 0; i < bytesRequested / 2; ++i) {
      l[i] = in[2 * i];
      r[i] = in[2 * i + 1];
    }
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadWavStereoData: unsupported sample size %d!", bytesPerSample_);
    return -1;
  }
  return static_cast<int32_t>(bytesRequested);
}

// Finds the file codec id for a codec. A known name is not enough: L16 at 48000 Hz matches by name
// but gets no id and is refused. On failure codec_ stays as it was, but codecId_ has been cleared.
int32_t ModuleFileUtility::SetCodecFromCodecInst(const CodecInst& c) {
  codecId_ = kCodecNoCodec;
  if (CodecNameIs(c, "PCMU")) {
    codecId_ = kCodecPcmu;
  } else if (CodecNameIs(c, "PCMA")) {
    codecId_ = kCodecPcma;
  } else if (CodecNameIs(c, "L16")) {
    if (c.plfreq == 8000) codecId_ = kCodecL16_8Khz;
    if (c.plfreq == 16000) codecId_ = kCodecL16_16kHz;
    if (c.plfreq == 32000) codecId_ = kCodecL16_32Khz;
  } else if (CodecNameIs(c, "ilbc")) {
    // iLBC runs at 8000 Hz, so 160 samples are a 20 ms frame and 240 are a 30 ms frame.
    if (c.pacsize == 160) codecId_ = kCodecIlbc20Ms;
    if (c.pacsize == 240) codecId_ = kCodecIlbc30Ms;
  } else if (CodecNameIs(c, "isac")) {
    if (c.plfreq == 16000) codecId_ = kCodecIsac;
    if (c.plfreq == 32000) codecId_ = kCodecIsacSwb;
  } else if (CodecNameIs(c, "G722")) {
    codecId_ = kCodecG722;
  } else if (CodecNameIs(c, "G729")) {
    codecId_ = kCodecG729;
  }
  if (codecId_ == kCodecNoCodec) return -1;
  codec_ = c;
  return 0;
}

// Builds the plain 44-byte header with its fields at fixed offsets. It is written twice: with a
// length of 0 when recording starts, and with the real length by RewriteRiffHeader.
int32_t ModuleFileUtility::WriteWavHeader(OutStream& wav, uint32_t freq, uint32_t bytesPerSample, uint32_t channels,
                                          uint32_t format, uint32_t lengthInBytes) {
  uint8_t h[44];
  std::memcpy(h, "RIFF", 4);
  // The RIFF size leaves out its own 8 leading bytes: 44 - 8 = 36, plus the samples. 16000 sample
  // bytes give 16036.
  PutLE32(h + 4, lengthInBytes + 36);
  std::memcpy(h + 8, "WAVE", 4);
  std::memcpy(h + 12, "fmt ", 4);
  PutLE32(h + 16, 16);
  PutLE16(h + 20, format);
  PutLE16(h + 22, channels);
  PutLE32(h + 24, freq);
  // Bytes per second: mono L16 at 16000 Hz gives 16000 * 2 * 1 = 32000.
  PutLE32(h + 28, freq * bytesPerSample * channels);
  PutLE16(h + 32, (bytesPerSample * channels) & 0xFF);
  PutLE16(h + 34, (bytesPerSample * 8) & 0xFF);
  std::memcpy(h + 36, "data", 4);
  PutLE32(h + 40, lengthInBytes);
  return wav.Write(h, sizeof h) ? 0 : -1;
}

// Writes a header with a data length of 0, because the length is not known yet. RewriteRiffHeader
// has to follow the last WriteWavData to put in the real one. SetCodecFromCodecInst stores the
// codec that the second header is built from.
int32_t ModuleFileUtility::InitWavWriting(OutStream& wav, const CodecInst& codecInst) {
  if (SetCodecFromCodecInst(codecInst) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "codecInst identifies unsupported codec!");
    return -1;
  }
  // Cleared before the header is written, so a failed write or a codec without a WAV form leaves
  // the object not writing.
  writing_ = false;
  // A channel count of 0 is taken as mono. RewriteRiffHeader applies the same rule, so both
  // headers agree.
  const uint32_t channels = codecInst.channels == 0 ? 1 : static_cast<uint32_t>(codecInst.channels);
  if (CodecNameIs(codecInst, "PCMU")) {
    bytesPerSample_ = 1;
    if (WriteWavHeader(wav, 8000, 1, channels, 7, 0) == -1) return -1;
  } else if (CodecNameIs(codecInst, "PCMA")) {
    bytesPerSample_ = 1;
    if (WriteWavHeader(wav, 8000, 1, channels, 6, 0) == -1) return -1;
  } else if (CodecNameIs(codecInst, "L16")) {
    bytesPerSample_ = 2;
    if (WriteWavHeader(wav, static_cast<uint32_t>(codecInst.plfreq), 2, channels, 1, 0) == -1) return -1;
  } else {
    // Reached by codecs that pre-encoded files can hold but WAV writing does not cover, such as
    // G722.
    Trace::Add(kTraceError, kTraceFile, id_, "codecInst identifies unsupported codec for WAV file!");
    return -1;
  }
  writing_ = true;
  // Counts sample bytes only. The 44 header bytes are left out because this number goes into the
  // data size field.
  bytesWritten_ = 0;
  return 0;
}

int32_t ModuleFileUtility::WriteWavData(OutStream& out, const int8_t* buffer, uint32_t dataLength) {
  if (!buffer) {
    Trace::Add(kTraceError, kTraceFile, id_, "WriteWavData: input buffer NULL!");
    return -1;
  }
  if (!out.Write(buffer, static_cast<int>(dataLength))) return -1;
  // Counted only after the write has succeeded, so the final header does not claim bytes of a
  // failed write.
  bytesWritten_ += dataLength;
  return static_cast<int32_t>(dataLength);
}

// Goes back to the beginning and writes a header of the same 44 bytes over the first one, so the
// samples behind it are untouched. On a stream that cannot rewind, the header keeps its length of
// 0.
int32_t ModuleFileUtility::RewriteRiffHeader(OutStream& wav) {
  if (wav.Rewind() == -1) return -1;
  const uint32_t channels = codec_.channels == 0 ? 1 : static_cast<uint32_t>(codec_.channels);
  // The header counts every sample byte written, whole blocks or not, so no audio is lost.
  if (CodecNameIs(codec_, "L16")) return WriteWavHeader(wav, static_cast<uint32_t>(codec_.plfreq), 2, channels, 1, bytesWritten_);
  if (CodecNameIs(codec_, "PCMU")) return WriteWavHeader(wav, 8000, 1, channels, 7, bytesWritten_);
  if (CodecNameIs(codec_, "PCMA")) return WriteWavHeader(wav, 8000, 1, channels, 6, bytesWritten_);
  return 0;
}

// Raw PCM has no header, so the caller has to supply the rate. The stream must be at its
// beginning. On failure reading_ is left as it was, which is why ReadPCMData clears it itself
// after a failed restart.
int32_t ModuleFileUtility::InitPCMReading(InStream& pcm, uint32_t start, uint32_t stop, uint32_t freq) {
  if (freq == 8000) {
    SetCodec(codec_, -1, "L16", 8000, 160, 1, 128000);
    codecId_ = kCodecL16_8Khz;
  } else if (freq == 16000) {
    SetCodec(codec_, -1, "L16", 16000, 320, 1, 256000);
    codecId_ = kCodecL16_16kHz;
  } else if (freq == 32000) {
    SetCodec(codec_, -1, "L16", 32000, 320, 1, 512000);
    codecId_ = kCodecL16_32Khz;
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "InitPCMReading: frequency %u not supported", freq);
    return -1;
  }
  // 10 ms of 16-bit mono: 8000 Hz gives 160 bytes, 32000 Hz gives 640.
  readSizeBytes_ = static_cast<int32_t>(2 * freq / 100);
  playoutPositionMs_ = 0;
  startPointInMs_ = start;
  stopPointInMs_ = stop;
  while (playoutPositionMs_ < start) {
    if (ReadFull(pcm, tempData_, readSizeBytes_) != readSizeBytes_) return -1;
    playoutPositionMs_ += 10;
  }
  reading_ = true;
  return 0;
}

int32_t ModuleFileUtility::ReadPCMData(InStream& pcm, int8_t* outData, uint32_t bufferSize) {
  if (!outData || bufferSize < static_cast<uint32_t>(readSizeBytes_)) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadPCMData: buffer not long enough for a 10ms frame.");
    return -1;
  }
  if (!reading_) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadPCMData: no longer reading file.");
    return -1;
  }
  int got = ReadFull(pcm, outData, readSizeBytes_);
  // A read error is treated like the end of the data, so the restart below is tried in that case
  // as well.
  if (got < 0) got = 0;
  if (got < readSizeBytes_) {
    // Unlike WAV reading, a short block is completed and not dropped, so a loop has no gap. With
    // 100 of 160 bytes read, the other 60 come from the start point after the rewind.
    if (pcm.Rewind() == -1) {
      reading_ = false;
    } else if (InitPCMReading(pcm, startPointInMs_, stopPointInMs_, static_cast<uint32_t>(codec_.plfreq)) == -1) {
      reading_ = false;
    } else {
      const int missing = readSizeBytes_ - got;
      const int rest = ReadFull(pcm, outData + got, missing);
      if (rest > 0) got += rest;
      if (rest != missing) reading_ = false;
    }
    // A stream that cannot rewind still delivers its last partial block, so callers must go by the
    // returned count. -1 comes only when there was nothing left.
    if (got == 0) {
      Trace::Add(kTraceStream, kTraceFile, id_, "ReadPCMData: end of file");
      return -1;
    }
  }
  playoutPositionMs_ += 10;
  // At the stop point a looping source starts over; one that cannot rewind ends there.
  if (stopPointInMs_ > 0 && playoutPositionMs_ >= stopPointInMs_) {
    if (pcm.Rewind() == -1 ||
        InitPCMReading(pcm, startPointInMs_, stopPointInMs_, static_cast<uint32_t>(codec_.plfreq)) == -1) {
      reading_ = false;
    }
  }
  return got;
}

// Raw PCM has no header, so nothing is written to the stream here and the parameter stays unnamed.
int32_t ModuleFileUtility::InitPCMWriting(OutStream&, uint32_t freq) {
  if (freq == 8000) {
    SetCodec(codec_, -1, "L16", 8000, 160, 1, 128000);
    codecId_ = kCodecL16_8Khz;
  } else if (freq == 16000) {
    SetCodec(codec_, -1, "L16", 16000, 320, 1, 256000);
    codecId_ = kCodecL16_16kHz;
  } else if (freq == 32000) {
    SetCodec(codec_, -1, "L16", 32000, 320, 1, 512000);
    codecId_ = kCodecL16_32Khz;
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "CodecInst is not 8KHz PCM or 16KHz PCM!");
    return -1;
  }
  writing_ = true;
  bytesWritten_ = 0;
  return 0;
}

int32_t ModuleFileUtility::WritePCMData(OutStream& out, const int8_t* buffer, uint32_t dataLength) {
  if (!buffer) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
    return -1;
  }
  if (!out.Write(buffer, static_cast<int>(dataLength))) return -1;
  bytesWritten_ += dataLength;
  return static_cast<int32_t>(dataLength);
}

int32_t ModuleFileUtility::ReadCompressedHeader(InStream& in, char* line, int lineSize) {
  // One text line of at most 63 bytes including its "\n".
  std::memset(line, 0, static_cast<size_t>(lineSize));
  // Read one byte at a time so that the stream stops right behind the newline, where the first
  // frame begins. The last place in line stays zero and ends the string.
  for (int i = 0; i < lineSize - 1; ++i) {
    char c = 0;
    if (in.Read(&c, 1) != 1) return -1;
    line[i] = c;
    if (c == '\n') return 0;
  }
  // The buffer filled up without a newline, so this is not a header line.
  return -1;
}

// The header line decides the frame length, and with it the codec. Frames follow without any
// length of their own, so both the skip here and ReadCompressedData rely on the fixed sizes of 38
// and 50 bytes.
int32_t ModuleFileUtility::InitCompressedReading(InStream& in, uint32_t start, uint32_t stop) {
  startPointInMs_ = start;
  stopPointInMs_ = stop;
  codecId_ = kCodecNoCodec;
  playoutPositionMs_ = 0;
  reading_ = false;
  char line[64];
  if (ReadCompressedHeader(in, line, sizeof line) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "compressed file has no header line");
    return -1;
  }
  uint32_t frameMs = 0, frameBytes = 0;
  if (std::strcmp(line, kIlbc20) == 0) {
    SetCodec(codec_, 102, "ilbc", 8000, 160, 1, 13300);
    codecId_ = kCodecIlbc20Ms;
    frameMs = 20;
    frameBytes = 38;
  } else if (std::strcmp(line, kIlbc30) == 0) {
    SetCodec(codec_, 102, "ilbc", 8000, 240, 1, 13300);
    codecId_ = kCodecIlbc30Ms;
    frameMs = 30;
    frameBytes = 50;
  } else {
    Trace::Add(kTraceError, kTraceFile, id_, "compressed file header not recognised");
    return -1;
  }
  // The test is needed because the loop also runs while the position equals start: without it, a
  // start of 0 would lose the first frame.
  if (start > 0) {
    while (playoutPositionMs_ <= start) {
      if (ReadFull(in, tempData_, static_cast<int>(frameBytes)) != static_cast<int>(frameBytes)) return -1;
      playoutPositionMs_ += frameMs;
    }
  }
  reading_ = true;
  return 0;
}

int32_t ModuleFileUtility::ReadCompressedData(InStream& in, int8_t* outData, uint32_t bufferSize) {
  if (!reading_) {
    Trace::Add(kTraceError, kTraceFile, id_, "not currently reading!");
    return -1;
  }
  if (codecId_ != kCodecIlbc20Ms && codecId_ != kCodecIlbc30Ms) {
    Trace::Add(kTraceError, kTraceFile, id_, "ReadCompressedData() no bytes read, codec not supported");
    return -1;
  }
  // These sizes must agree with the ones in InitCompressedReading, or reading would lose the frame
  // boundaries.
  const int frameBytes = codecId_ == kCodecIlbc20Ms ? 38 : 50;
  const uint32_t frameMs = codecId_ == kCodecIlbc20Ms ? 20 : 30;
  if (!outData || bufferSize < static_cast<uint32_t>(frameBytes)) {
    Trace::Add(kTraceError, kTraceFile, id_, "output buffer is too short to read ILBC compressed data.");
    return -1;
  }
  int got = ReadFull(in, outData, frameBytes);
  // Part of an encoded frame cannot be joined with the start of another, so it is overwritten by
  // the first frame after the restart.
  if (got != frameBytes) {
    if (in.Rewind() == -1 || InitCompressedReading(in, startPointInMs_, stopPointInMs_) == -1 ||
        ReadFull(in, outData, frameBytes) != frameBytes) {
      reading_ = false;
      return -1;
    }
    got = frameBytes;
  }
  // Added after a possible restart, because InitCompressedReading sets the position back to the
  // start point.
  playoutPositionMs_ += frameMs;
  if (stopPointInMs_ > 0 && playoutPositionMs_ >= stopPointInMs_) {
    if (in.Rewind() == -1 || InitCompressedReading(in, startPointInMs_, stopPointInMs_) == -1) reading_ = false;
  }
  return got;
}

// The packet size selects the header line, and the reader later learns the frame length from that
// line alone.
int32_t ModuleFileUtility::InitCompressedWriting(OutStream& out, const CodecInst& codecInst) {
  writing_ = false;
  const char* header = nullptr;
  if (CodecNameIs(codecInst, "ilbc") && codecInst.pacsize == 160) header = kIlbc20;
  if (CodecNameIs(codecInst, "ilbc") && codecInst.pacsize == 240) header = kIlbc30;
  if (!header) {
    Trace::Add(kTraceError, kTraceFile, id_, "codecInst defines unsupported compression codec!");
    return -1;
  }
  if (!out.Write(header, 9)) return -1;
  codec_ = codecInst;
  codecId_ = codecInst.pacsize == 160 ? kCodecIlbc20Ms : kCodecIlbc30Ms;
  writing_ = true;
  return 0;
}

// Frames are written as they come, without a length. The file stays readable only if buffer holds
// whole frames of the size that the header stands for.
int32_t ModuleFileUtility::WriteCompressedData(OutStream& out, const int8_t* buffer, uint32_t dataLength) {
  if (!buffer) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
    return -1;
  }
  return out.Write(buffer, static_cast<int>(dataLength)) ? static_cast<int32_t>(dataLength) : -1;
}

// The first byte of the file is the FileCodecId it was written with. The caller names the codec it
// expects, and reading starts only if both agree.
int32_t ModuleFileUtility::InitPreEncodedReading(InStream& in, const CodecInst& codecInst) {
  uint8_t preEncodedID = 0;
  if (ReadFull(in, &preEncodedID, 1) != 1) return -1;
  if (SetCodecFromCodecInst(codecInst) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "Pre-encoded file send codec mismatch!");
    return -1;
  }
  if (preEncodedID != codecId_) {
    Trace::Add(kTraceError, kTraceFile, id_, "Pre-encoded file format codec mismatch!");
    return -1;
  }
  reading_ = true;
  return 0;
}

// Each record is a 2-byte little-endian length followed by that many bytes: 0x26 0x00 announces
// 38. Returns the payload bytes read, which are fewer than announced when the file ends inside the
// record.
int32_t ModuleFileUtility::ReadPreEncodedData(InStream& in, int8_t* outData, uint32_t bufferSize) {
  if (!outData) {
    Trace::Add(kTraceError, kTraceFile, id_, "output buffer NULL");
    return -1;
  }
  uint8_t buf[2];
  if (ReadFull(in, buf, 2) != 2) {
    uint8_t codecByte = 0;
    // At the end of the file reading starts over. The codec byte in front of the first record has
    // to be read past, or it would be taken for half of a length.
    if (in.Rewind() != 0 || ReadFull(in, &codecByte, 1) != 1 || ReadFull(in, buf, 2) != 2) return -1;
  }
  const uint32_t frameLen = LE16(buf);
  if (frameLen > bufferSize) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer not large enough to read %d bytes of pre-encoded data!",
               static_cast<int>(frameLen));
    return -1;
  }
  return ReadFull(in, outData, static_cast<int>(frameLen));
}

int32_t ModuleFileUtility::InitPreEncodedWriting(OutStream& out, const CodecInst& codecInst) {
  if (SetCodecFromCodecInst(codecInst) != 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "CodecInst not recognized!");
    return -1;
  }
  writing_ = true;
  // Starts at 1 for the codec byte written below; WritePreEncodedData adds each record with its
  // length field.
  bytesWritten_ = 1;
  // One byte is enough, since the largest codec id is 20.
  const uint8_t id = static_cast<uint8_t>(codecId_);
  return out.Write(&id, 1) ? 0 : -1;
}

int32_t ModuleFileUtility::WritePreEncodedData(OutStream& out, const int8_t* buffer, uint32_t dataLength) {
  if (!buffer) {
    Trace::Add(kTraceError, kTraceFile, id_, "buffer NULL");
    return -1;
  }
  // A length that does not fit the 16-bit field would desynchronise every later record.
  if (dataLength > 0xFFFF) return -1;
  uint8_t len[2];
  PutLE16(len, dataLength);
  if (!out.Write(len, 2) || !out.Write(buffer, static_cast<int>(dataLength))) return -1;
  bytesWritten_ += dataLength + 2;
  // Counts the length field too, so a payload of 38 bytes returns 40.
  return static_cast<int32_t>(dataLength + 2);
}

int32_t ModuleFileUtility::codec_info(CodecInst& codecInst) const {
  // codec_ keeps its value from an earlier file, so it is handed out only while a file is being
  // read or written.
  if (!reading_ && !writing_) {
    Trace::Add(kTraceError, kTraceFile, id_, "CodecInst: not currently reading audio file!");
    return -1;
  }
  codecInst = codec_;
  return 0;
}

// Returns the duration in milliseconds, or -1. It works on its own streams and on local reader
// objects, so a file this object is reading or writing is not disturbed.
int32_t ModuleFileUtility::FileDuration(const char* fileName, FileFormat fileFormat, uint32_t) {
  if (!fileName) {
    Trace::Add(kTraceError, kTraceFile, id_, "filename NULL");
    return -1;
  }
  std::unique_ptr<FileWrapper> in(FileWrapper::Create());
  if (in->OpenFile(fileName, true) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "failed to open file %s!", fileName);
    return -1;
  }
  int64_t size = 0;
  {
    // The size is found by reading the whole file once through a separate stream, which leaves the
    // first one at the beginning for the header.
    std::unique_ptr<FileWrapper> counter(FileWrapper::Create());
    counter->OpenFile(fileName, true);
    uint8_t buf[4096];
    int n;
    while ((n = counter->Read(buf, sizeof buf)) > 0) size += n;
  }
  int64_t duration = -1;
  switch (fileFormat) {
    case kFileWav: {
      ModuleFileUtility reader(id_);
      if (reader.ReadWavHeader(*in) == -1) {
        Trace::Add(kTraceError, kTraceFile, id_, "failed to read WAV file header!");
        return -1;
      }
      // From the audio the file really holds, at its byte rate: no division by a rate
      // rounded to whole bytes per millisecond.
      const uint32_t byteRate = reader.wavFormatObj_.nAvgBytesPerSec;
      // The rate comes from the file and may be 0; it is the divisor below.
      if (byteRate == 0) return -1;
      int64_t bytes = reader.dataSize_;
      int64_t headerEnd = 0;
      // The data starts where the header walk stopped; what follows it is the audio.
      {
        // The first stream has already been read past the header, so the walk is repeated on a
        // fresh one with its bytes counted.
        std::unique_ptr<FileWrapper> again(FileWrapper::Create());
        again->OpenFile(fileName, true);
        ModuleFileUtility probe(id_);
        // Passes reads through and adds up the bytes delivered. As ReadWavHeader stops at the
        // first sample, the total is the offset of the sound: 44 for the plain header that
        // WriteWavHeader builds.
        struct Counting : InStream {
          InStream& s;
          int64_t n = 0;
          explicit Counting(InStream& in) : s(in) {}
          int Read(void* b, int l) override {
            const int r = s.Read(b, l);
            if (r > 0) n += r;
            return r;
          }
        } counting(*again);
        probe.ReadWavHeader(counting);
        headerEnd = counting.n;
      }
      // The claimed size is limited to what follows the header. A file of 16044 bytes with a
      // 44-byte header that claims 32000 bytes has 16000, which is 1000 ms at 16000 bytes per
      // second.
      bytes = std::min<int64_t>(bytes, std::max<int64_t>(0, size - headerEnd));
      duration = bytes * 1000 / byteRate;
      break;
    }
    case kFileCompressed: {
      ModuleFileUtility reader(id_);
      char line[64];
      if (reader.ReadCompressedHeader(*in, line, sizeof line) == -1) return -1;
      if (std::strcmp(line, kIlbc20) == 0) {
        // A 20 ms frame has 38 bytes, or 304 bits, and size * 8 / 304 * 20 is the same as size *
        // 160 / 304: 38 bytes give 20 ms.
        duration = size * 160 / 304;
      } else if (std::strcmp(line, kIlbc30) == 0) {
        // The same for 30 ms frames of 50 bytes, or 400 bits: 50 * 240 / 400 = 30.
        duration = size * 240 / 400;
      } else {
        Trace::Add(kTraceError, kTraceFile, id_, "cannot determine duration of Pre-Encoded file!");
        return -1;
      }
      break;
    }
    case kFilePreEncoded:
      // The records hold only a length and a payload, and their sizes may vary, so the file size
      // says nothing about the playing time.
      Trace::Add(kTraceError, kTraceFile, id_, "cannot determine duration of Pre-Encoded file!");
      return -1;
    case kFilePcm16kHz:
      // 16000 samples of 2 bytes per second are 32 bytes per millisecond; at 8000 Hz, below, it is
      // 16.
      duration = size / 32;
      break;
    case kFilePcm8kHz:
      duration = size / 16;
      break;
    default:
      Trace::Add(kTraceError, kTraceFile, id_, "unsupported file format %d!", static_cast<int>(fileFormat));
      return -1;
  }
  // The calculation is done in 64 bits, and a longer duration is cut to the largest value the
  // return type holds, so it cannot turn negative and look like an error.
  return static_cast<int32_t>(std::min<int64_t>(duration, 0x7FFFFFFF));
}

}  // namespace engine
