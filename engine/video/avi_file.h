// AVI files with at most one video and one audio stream: the writer lays out the headers so
// that chunk data starts at byte 2048 and appends an idx1 index at close; the reader scans
// the movi list chunk by chunk for its stream. Every size read from a file is checked
// against what the reader has room for; a write that fails is reported.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/system/file_wrapper.h"
#include "engine/system/sync.h"

namespace engine {

constexpr uint32_t MakeFourCc(char c0, char c1, char c2, char c3) {
  return static_cast<uint32_t>(static_cast<uint8_t>(c0)) | static_cast<uint32_t>(static_cast<uint8_t>(c1)) << 8 |
         static_cast<uint32_t>(static_cast<uint8_t>(c2)) << 16 | static_cast<uint32_t>(static_cast<uint8_t>(c3)) << 24;
}

struct AVISTREAMHEADER {
  uint32_t fcc = 0;
  uint32_t cb = 0;
  uint32_t fccType = 0;
  uint32_t fccHandler = 0;
  uint32_t dwFlags = 0;
  uint16_t wPriority = 0;
  uint16_t wLanguage = 0;
  uint32_t dwInitialFrames = 0;
  uint32_t dwScale = 0;
  uint32_t dwRate = 0;
  uint32_t dwStart = 0;
  uint32_t dwLength = 0;
  uint32_t dwSuggestedBufferSize = 0;
  uint32_t dwQuality = 0;
  uint32_t dwSampleSize = 0;
  struct {
    int16_t left, top, right, bottom;
  } rcFrame = {0, 0, 0, 0};
};

struct BITMAPINFOHEADER_AVI {
  uint32_t biSize = 40;
  int32_t biWidth = 0;
  int32_t biHeight = 0;
  uint16_t biPlanes = 1;
  uint16_t biBitCount = 0;
  uint32_t biCompression = 0;
  uint32_t biSizeImage = 0;
  int32_t biXPelsPerMeter = 0;
  int32_t biYPelsPerMeter = 0;
  uint32_t biClrUsed = 0;
  uint32_t biClrImportant = 0;
};

struct WAVEFORMATEX_AVI {
  uint16_t wFormatTag = 0;
  uint16_t nChannels = 0;
  uint32_t nSamplesPerSec = 0;
  uint32_t nAvgBytesPerSec = 0;
  uint16_t nBlockAlign = 0;
  uint16_t wBitsPerSample = 0;
  uint16_t cbSize = 0;
};

class AviFile {
 public:
  enum AVIStreamType { AVI_AUDIO = 0, AVI_VIDEO = 1 };

  AviFile();
  ~AviFile();
  AviFile(const AviFile&) = delete;
  AviFile& operator=(const AviFile&) = delete;

  int32_t SetVideoStream(const AVISTREAMHEADER& header, const BITMAPINFOHEADER_AVI& format,
                         const uint8_t* config, int32_t config_length);
  int32_t SetAudioStream(const AVISTREAMHEADER& header, const WAVEFORMATEX_AVI& format);
  int32_t CreateFile(const char* file_name);
  int32_t WriteVideoChunk(const uint8_t* data, int32_t length);
  int32_t WriteAudioChunk(const uint8_t* data, int32_t length);
  int32_t Close();

  int32_t Open(AVIStreamType type, const char* file_name, bool loop = false);
  int32_t ReadVideo(uint8_t* data, int32_t& length);
  int32_t ReadAudio(uint8_t* data, int32_t& length);
  int32_t VideoStreamInfo(AVISTREAMHEADER& header, BITMAPINFOHEADER_AVI& format, uint8_t* config,
                          int32_t& config_length);
  int32_t AudioStreamInfo(WAVEFORMATEX_AVI& format);

 private:
  enum Mode { kNotSet = 0, kRead = 1, kWrite = 2 };
  struct IndexEntry {
    uint32_t ckid, flags, offset, size;
  };

  // Writing.
  bool Put(const void* data, size_t length);
  bool Put32(uint32_t v);
  bool Put16(uint16_t v);
  bool PutStreamHeaderBody(const AVISTREAMHEADER& h);
  void PatchAt(long position, uint32_t value);
  int32_t WriteChunk(uint32_t chunk_id, const uint8_t* data, int32_t length, uint32_t* count);
  bool FinishWrittenFile();

  // Reading.
  bool Get(void* data, size_t length);
  bool Get32(uint32_t& v);
  bool Get16(uint16_t& v);
  bool Skip(uint64_t length);
  bool SkipTo(long position);
  bool Rewind();
  bool ReadHeaders();
  bool ReadStreamHeaderBody(AVISTREAMHEADER& h);
  bool ReadVideoFormat(long list_end);
  bool ReadAudioFormat(long list_end);
  bool ReadTrailingChunks(long list_end, std::vector<uint8_t>& config);
  int32_t ReadMoviSubChunk(uint8_t* data, int32_t& length, uint32_t id, uint32_t id2);
  void Reset();

  CriticalSectionWrapper* lock_;
  std::unique_ptr<FileWrapper> file_;
  // Bytes from the start of the file to the next read or write.
  long position_ = 0;
  // The header laid out by CreateFile, kept to write it again with the final sizes.
  std::vector<uint8_t> header_;
  bool building_header_ = false;
  Mode mode_ = kNotSet;
  AVISTREAMHEADER video_header_;
  AVISTREAMHEADER audio_header_;
  BITMAPINFOHEADER_AVI video_format_;
  WAVEFORMATEX_AVI audio_format_;
  std::vector<uint8_t> video_config_;
  std::vector<uint8_t> audio_config_;
  bool write_video_ = false;
  bool write_audio_ = false;
  bool created_ = false;
  bool write_failed_ = false;
  uint32_t video_chunk_id_ = 0;
  uint32_t audio_chunk_id_ = 0;
  uint32_t video_frames_ = 0;
  uint32_t audio_chunks_ = 0;
  long riff_size_pos_ = 0, movi_size_pos_ = 0, movi_type_pos_ = 0, total_frames_pos_ = 0;
  long video_length_pos_ = 0, audio_length_pos_ = 0;
  std::vector<IndexEntry> index_;
  // Reading state.
  bool has_video_ = false, has_audio_ = false;
  int video_stream_number_ = 0, audio_stream_number_ = 0, streams_ = 0;
  long data_start_ = 0;
  AVIStreamType open_type_ = AVI_AUDIO;
  bool loop_ = false;
  bool opened_ = false;
};

}  // namespace engine
