// Reading and writing the media engine's sound files: WAV (PCM, A-law, mu-law), raw 16-bit PCM
// at 8, 16 and 32 kHz, iLBC files, pre-encoded files, and AVI files with their sound and
// pictures (by name). Other reads go to an InStream and writes to an OutStream, so files and
// application streams are served alike; positions count 10 ms
// blocks (one frame for iLBC). Outside bytes are checked: chunk sizes against what the file
// holds, block sizes against the buffers, and every refusal is a clear error.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/coding/codec_inst.h"
#include "engine/device/media_file_defines.h"
#include "engine/rtp/video_codec_record.h"
#include "engine/system/file_wrapper.h"

namespace engine {

class AviFile;

class ModuleFileUtility {
 public:
  // 10 ms of 48 kHz 16-bit stereo: the largest block a WAV file may have.
  static constexpr int32_t kScratchBytes = 1920;

  explicit ModuleFileUtility(int32_t id);
  ~ModuleFileUtility();

  int32_t InitWavReading(InStream& stream, uint32_t startPointMs = 0, uint32_t stopPointMs = 0);
  int32_t ReadWavDataAsMono(InStream& stream, int8_t* audioBuffer, uint32_t dataLengthInBytes);
  int32_t ReadWavDataAsStereo(InStream& wav, int8_t* audioBufferLeft, int8_t* audioBufferRight,
                              uint32_t bufferLength);
  int32_t InitWavWriting(OutStream& stream, const CodecInst& codecInst);
  int32_t WriteWavData(OutStream& stream, const int8_t* buffer, uint32_t bufferLength);
  int32_t RewriteRiffHeader(OutStream& stream);

  int32_t InitPCMReading(InStream& stream, uint32_t startPointMs = 0, uint32_t stopPointMs = 0, uint32_t freqInHz = 16000);
  int32_t ReadPCMData(InStream& stream, int8_t* audioBuffer, uint32_t dataLengthInBytes);
  int32_t InitPCMWriting(OutStream& stream, uint32_t freqInHz = 16000);
  int32_t WritePCMData(OutStream& stream, const int8_t* buffer, uint32_t bufferLength);

  int32_t InitCompressedReading(InStream& stream, uint32_t startPointMs = 0, uint32_t stopPointMs = 0);
  int32_t ReadCompressedData(InStream& stream, int8_t* outData, uint32_t bufferSize);
  int32_t InitCompressedWriting(OutStream& stream, const CodecInst& codecInst);
  int32_t WriteCompressedData(OutStream& stream, const int8_t* inData, uint32_t dataLength);

  int32_t InitPreEncodedReading(InStream& stream, const CodecInst& codecInst);
  int32_t ReadPreEncodedData(InStream& stream, int8_t* outData, uint32_t bufferSize);
  int32_t InitPreEncodedWriting(OutStream& stream, const CodecInst& codecInst);
  int32_t WritePreEncodedData(OutStream& stream, const int8_t* inData, uint32_t dataLength);

  // The sound stream of an AVI file by name (PCMU, PCMA or linear PCM), read in 10 ms blocks
  // whatever the size of the file's chunks.
  int32_t InitAviAudioReading(const char* fileName, bool loop);
  // One 10 ms block: its bytes, or -1 at the end of the stream or when the block does not fit.
  int32_t ReadAviAudio(int8_t* audioBuffer, uint32_t bufferLength);
  // An AVI file with video (I420 or VP8) by name, and its sound too unless videoOnly.
  int32_t InitAviReading(const char* fileName, bool videoOnly, bool loop);
  // One video chunk (an encoded picture): its bytes, or -1 at the end, when it does not fit
  // or when no video is being read.
  int32_t ReadAviVideo(int8_t* videoBuffer, uint32_t bufferLength);
  // The video of the AVI file being read.
  int32_t VideoCodecInfo(VideoCodec& videoCodec) const;
  // An AVI file by name with a video stream for videoCodec (I420 or VP8) and, unless
  // videoOnly, a sound stream for audioCodec (PCMU, PCMA or L16, one channel).
  int32_t InitAviWriting(const char* fileName, const CodecInst& audioCodec, const VideoCodec& videoCodec,
                         bool videoOnly);
  // One chunk of the stream: the bytes the file grew by, or -1.
  int32_t WriteAviAudio(const int8_t* buffer, uint32_t bufferLength);
  int32_t WriteAviVideo(const int8_t* buffer, uint32_t bufferLength);
  // Releases the AVI readers, or completes and closes the written file; -1 when completing failed.
  int32_t CloseAvi();

  // Duration in ms of a file by name, or -1.
  int32_t FileDuration(const char* fileName, FileFormat fileFormat, uint32_t freqInHz = 16000);
  uint32_t PlayoutPosition() const { return reading_ ? playoutPositionMs_ : 0; }
  int32_t codec_info(CodecInst& codecInst) const;

  // The block of the file being read, in bytes per 10 ms, and what its header said.
  int32_t block_size() const { return readSizeBytes_; }
  int32_t data_size() const { return dataSize_; }
  uint16_t channels() const { return wavFormatObj_.nChannels; }
  uint32_t sample_rate() const { return wavFormatObj_.nSamplesPerSec; }
  uint16_t format_tag() const { return wavFormatObj_.formatTag; }
  bool reading() const { return reading_; }
  FileCodecId codec_id() const { return codecId_; }

  // Maps a codec record to its file codec id; -1 for codecs no file holds.
  int32_t SetCodecFromCodecInst(const CodecInst& codecInst);

 private:
  struct WavFormat {
    int16_t formatTag = 0;
    uint16_t nChannels = 0;
    uint32_t nSamplesPerSec = 0;
    uint32_t nAvgBytesPerSec = 0;
    uint16_t nBlockAlign = 0;
    uint16_t nBitsPerSample = 0;
  };

  int32_t ReadWavHeader(InStream& stream);
  int32_t SetCodecFromWav();
  int32_t WriteWavHeader(OutStream& stream, uint32_t freqInHz, uint32_t bytesPerSample, uint32_t channels,
                         uint32_t format, uint32_t lengthInBytes);
  int32_t ReadWavData(InStream& stream, uint8_t* buffer, uint32_t dataLengthInBytes);
  int32_t RestartWav(InStream& stream);
  int32_t ReadCompressedHeader(InStream& stream, char* line, int lineSize);

  int32_t id_;
  WavFormat wavFormatObj_;
  int32_t dataSize_ = 0;
  int32_t readSizeBytes_ = 0;
  uint32_t stopPointInMs_ = 0;
  uint32_t startPointInMs_ = 0;
  uint32_t playoutPositionMs_ = 0;
  uint32_t bytesWritten_ = 0;
  CodecInst codec_;
  FileCodecId codecId_ = kCodecNoCodec;
  int32_t bytesPerSample_ = 0;
  int32_t readPos_ = 0;
  bool reading_ = false;
  bool writing_ = false;
  uint8_t tempData_[kScratchBytes] = {};
  std::unique_ptr<AviFile> aviAudio_;
  std::unique_ptr<AviFile> aviVideo_;
  std::unique_ptr<AviFile> aviWriter_;
  VideoCodec videoCodec_{};
  // Bytes of AVI chunks read but not yet handed out.
  std::vector<uint8_t> aviPending_;
  size_t aviPendingPos_ = 0;
};

}  // namespace engine
