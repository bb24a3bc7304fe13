// File player and recorder over the media file module. Scaling saturates (a factor up to 2
// would otherwise wrap loud samples), and a file whose rate the resampler cannot convert
// plays as silence of the asked length, never as noise.
#include "engine/device/file_player.h"

#include <algorithm>
#include <cstring>

#include "engine/device/audio_frame_operations.h"
#include "engine/device/avi_file_player.h"
#include "engine/rtp/rtp_utility.h"
#include "engine/system/trace.h"
#include "engine/video/avi_video_player.h"
#include "engine/video/avi_video_recorder.h"

namespace engine {

namespace {
// Plays files 10 ms at a time and records 10 ms frames into them, with a media file module doing
// the reading and writing. FilePlayerImpl pulls a block, decodes it through FileAudioCoder unless
// it is linear, then resamples and scales it; FileRecorderImpl mixes down, resamples or encodes,
// then writes. The AVI classes derive from these two and add a video player or recorder beside the
// sound. In both, codec_ doubles as the started flag: while its plfreq is 0, reading or recording
// sound fails, so a start must come first. The factories at the end return objects the caller
// owns.
constexpr int kMaxOutSamples = 1920;
}  // namespace

// One module serves as sender and receiver. Registering this object as its transport callback is
// what brings encoded packets back: they arrive in SendData(), and without that Encode() would
// report a length of 0 on each call.
FileAudioCoder::FileAudioCoder(int32_t instanceID) : acm_(AudioCodingModuleImpl::Create(instanceID)) {
  acm_->InitializeSender();
  acm_->InitializeReceiver();
  acm_->RegisterTransportCallback(this);
}

FileAudioCoder::~FileAudioCoder() = default;

int32_t FileAudioCoder::SetEncoder(const CodecInst& codecInst) {
  return acm_->RegisterSendCodec(codecInst) == -1 ? -1 : 0;
}

int32_t FileAudioCoder::SetDecoder(const CodecInst& codecInst) {
  if (acm_->RegisterReceiveCodec(codecInst) == -1) return -1;
  // Stored only after the module accepted the codec, because Decode() takes the payload type and
  // the packet's sample count from it. A refused codec leaves the earlier one in place.
  receiveCodec_ = codecInst;
  return 0;
}

// Feeds at most one packet to the module, then pulls 10 ms of sound out of it. A packet longer
// than 10 ms is therefore handed in once and drawn out over several calls, the later ones with a
// payloadLength of 0.
int32_t FileAudioCoder::Decode(AudioFrame& decodedAudio, uint32_t samplesPerSec, const int8_t* incomingPayload,
                               uint32_t payloadLength) {
  if (payloadLength > 0) {
    // File payloads carry no timestamp, so one is made up: it grows by the packet's sample count,
    // 160 for a 20 ms packet at 8000 Hz, and successive packets look contiguous to the module.
    // Unsigned arithmetic lets it wrap.
    decodeTimestamp_ += static_cast<uint32_t>(receiveCodec_.pacsize);
    if (acm_->IncomingPayload(reinterpret_cast<const uint8_t*>(incomingPayload), static_cast<int32_t>(payloadLength),
                              static_cast<uint8_t>(receiveCodec_.pltype), decodeTimestamp_) == -1)
      return -1;
  }
  return acm_->PlayoutData10Ms(static_cast<int32_t>(samplesPerSec), &decodedAudio);
}

// encodedLengthInBytes goes in as the size of encodedData and comes out as the bytes written. When
// -1 is returned it still holds the size that went in, so the result must be checked before the
// length is used.
int32_t FileAudioCoder::Encode(const AudioFrame& audio, int8_t* encodedData, uint32_t& encodedLengthInBytes) {
  CopyFrom(encodeFrame_, audio);
  // The caller's timestamp is replaced by a running sample count, so gaps or jumps in the incoming
  // frames' times do not reach the encoder. A 10 ms frame at 16000 Hz moves the count by 160.
  encodeFrame_.timestamp = encodeTimestamp_;
  encodeTimestamp_ += audio.samples_per_channel;
  // SendData() sets this only when a packet comes out during Process(). Clearing it first makes a
  // call that merely fills up a codec frame report 0 instead of the previous packet's size.
  encodedLengthInBytes_ = 0;
  if (acm_->Add10MsData(encodeFrame_) == -1) return -1;
  // The target and its size have to be in place before Process(), which is where the packet is
  // expected to come back through SendData().
  encodedData_ = encodedData;
  encodedCapacity_ = encodedLengthInBytes;
  if (acm_->Process() == -1) return -1;
  encodedLengthInBytes = encodedLengthInBytes_;
  return 0;
}

// Receives the finished packet while Encode() is still running and copies it straight into that
// call's buffer. It refuses a packet when no Encode() has set a buffer yet.
int32_t FileAudioCoder::SendData(FrameType, uint8_t, uint32_t, const uint8_t* payloadData, uint16_t payloadSize,
                                 const RTPFragmentationHeader*) {
  // The caller's buffer size bounds the copy.
  if (!encodedData_ || payloadSize > encodedCapacity_) return -1;
  std::memcpy(encodedData_, payloadData, payloadSize);
  encodedLengthInBytes_ = payloadSize;
  return 0;
}

namespace {

// Player for sound files, and the sound half of AviPlayer. It owns its media file module and keeps
// the decoder, resampler and scaling state between the 10 ms calls.
class FilePlayerImpl : public FilePlayer {
 public:
  FilePlayerImpl(uint32_t instanceID, FileFormat fileFormat)
      : instanceID_(instanceID),
        fileFormat_(fileFormat),
        fileModule_(MediaFile::CreateMediaFile(static_cast<int32_t>(instanceID))),
        audioDecoder_(static_cast<int32_t>(instanceID)) {
    codec_ = CodecInst();
  }
  ~FilePlayerImpl() override { MediaFile::DestroyMediaFile(fileModule_); }

  // Linear files are read at their own rate and resampled here; coded files are decoded with the
  // wanted rate passed to the decoder. At the end of a linear file the call returns 0 with
  // lengthInSamples 0, and since the module has then stopped itself, the next call returns -1.
  int32_t Get10msAudioFromFile(int16_t* outBuffer, int& lengthInSamples, int frequencyInHz) override {
    if (codec_.plfreq == 0) {
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                 "FilePlayerImpl::Get10msAudioFromFile() playing not started! codecFreq = %d, wantedFreq = %d",
                 codec_.plfreq, frequencyInHz);
      return -1;
    }
    if (CodecNameIs(codec_, "L16")) {
      int8_t block[7680];
      uint32_t length = sizeof block;
      if (fileModule_->PlayoutAudio(block, length) == -1) return -1;
      if (length == 0) {
        lengthInSamples = 0;
        return 0;
      }
      // The block is raw 16-bit mono, so its byte count is halved to get samples: 160 bytes make
      // 80 samples, 10 ms at 8000 Hz.
      UpdateFrame(unresampled_, -1, 0, reinterpret_cast<const int16_t*>(block), length / 2,
                  codec_.plfreq, AudioFrame::kNormalSpeech, AudioFrame::kVadUnknown, 1);
    } else {
      int8_t encoded[3840];
      uint32_t encodedLength = 0;
      // A packet is read only when the ones before it have been played out. With 20 ms packets
      // numberOf10MsPerFrame_ is 2, so every second call reads from the file; the calls between
      // pass a length of 0 and the decoder supplies the sound from what it holds.
      if (++numberOf10MsInDecoder_ >= numberOf10MsPerFrame_) {
        numberOf10MsInDecoder_ = 0;
        encodedLength = sizeof encoded;
        if (fileModule_->PlayoutAudio(encoded, encodedLength) == -1) return -1;
      }
      if (audioDecoder_.Decode(unresampled_, static_cast<uint32_t>(frequencyInHz), encoded, encodedLength) == -1)
        return -1;
    }
    int outLen = 0;
    // Equal rates need a plain copy, cut to what outBuffer is promised to hold. This is also the
    // usual way for coded files whose decoder delivered the rate it was asked for.
    if (unresampled_.sample_rate_hz == frequencyInHz) {
      outLen = std::min<int>(unresampled_.samples_per_channel, kMaxOutSamples);
      std::memcpy(outBuffer, unresampled_.data, static_cast<size_t>(outLen) * sizeof(int16_t));
    } else {
      outLen = resampler_.Resample10Msec(unresampled_.data, unresampled_.sample_rate_hz, outBuffer, frequencyInHz, 1);
      if (outLen < 0 || outLen > kMaxOutSamples) {
        Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                   "FilePlayerImpl::Get10msAudioFromFile() unexpected codec");
        // Silence must still have the length of a real block so that the caller's timing holds:
        // 16000 Hz gives 160 samples. Returning here also skips the scaling, which would change
        // nothing.
        outLen = std::min(frequencyInHz / 100, kMaxOutSamples);
        std::fill_n(outBuffer, outLen, 0);
        lengthInSamples = outLen;
        return 0;
      }
    }
    lengthInSamples = outLen;
    if (scaling_ != 1.0f) {
      for (int i = 0; i < outLen; ++i) {
        const float v = scaling_ * static_cast<float>(outBuffer[i]);
        // Clamped while still a float, because converting an out-of-range value to int16_t would
        // not saturate. At factor 2, 20000 becomes 40000 and is written as 32767, and -20000 is
        // written as -32768. Values in range lose their fraction towards zero.
        outBuffer[i] = v >= 32767.0f ? 32767 : v <= -32768.0f ? -32768 : static_cast<int16_t>(static_cast<int32_t>(v));
      }
    }
    // AviPlayer reads this count through decoded_length_ms() to decide when the next picture is
    // due, so it has to move with the sound handed out.
    decodedLengthInMS_ += 10;
    return 0;
  }

  int32_t SetFileCallback(FileCallback* callback) override {
    return fileModule_->SetFileCallback(callback);
  }

  // Starts the module first and the decoder second, since the codec is known only once the module
  // has opened the file. Raw PCM gets a codec built from the format and pre-encoded files need the
  // caller's; for the others null is passed, as the file itself tells its codec.
  int32_t StartPlayingFile(const char* fileName, bool loop, uint32_t startPosition, float volumeScaling,
                           uint32_t notification, uint32_t stopPosition, const CodecInst* codecInst) override {
    int32_t rc;
    if (fileFormat_ == kFilePcm16kHz || fileFormat_ == kFilePcm8kHz || fileFormat_ == kFilePcm32kHz) {
      const CodecInst pcm = PcmCodec();
      rc = fileModule_->StartPlayingAudio(fileName, notification, loop, fileFormat_, &pcm, startPosition,
                                              stopPosition);
    } else if (fileFormat_ == kFilePreEncoded) {
      rc = fileModule_->StartPlayingAudio(fileName, notification, loop, fileFormat_, codecInst);
      if (rc == -1) {
        Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                   "FilePlayerImpl::StartPlayingPreEncodedFile() failed to initialize pre-encoded file %s playout.",
                   fileName ? fileName : "");
        return -1;
      }
    } else {
      rc = fileModule_->StartPlayingAudio(fileName, notification, loop, fileFormat_, nullptr, startPosition,
                                              stopPosition);
    }
    if (rc == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                 "FilePlayerImpl::StartPlayingFile() failed to initialize file %s playout.", fileName ? fileName : "");
      return -1;
    }
    // A pre-encoded file keeps the factor already in force. A factor outside 0 to 2 does not stop
    // the start: the result is ignored and the earlier factor stays.
    if (fileFormat_ != kFilePreEncoded) SetAudioScaling(volumeScaling);
    if (SetUpAudioDecoder() == -1) {
      // By now the module is playing and codec_ may be filled in. Stopping clears both, so a
      // failed start leaves the player refusing to read and ready for another start. The call is
      // virtual, so in an AviPlayer it stops the pictures too.
      StopPlayingFile();
      return -1;
    }
    return 0;
  }

  // The stream variant differs in that it has no loop argument: a stream is played through once.
  // The stream stays the caller's and must outlive the playing, because the module keeps a pointer
  // to it.
  int32_t StartPlayingFile(InStream& sourceStream, uint32_t startPosition, float volumeScaling,
                           uint32_t notification, uint32_t stopPosition, const CodecInst* codecInst) override {
    int32_t rc;
    if (fileFormat_ == kFilePcm16kHz || fileFormat_ == kFilePcm8kHz || fileFormat_ == kFilePcm32kHz) {
      const CodecInst pcm = PcmCodec();
      rc = fileModule_->StartPlayingAudio(sourceStream, notification, fileFormat_, &pcm, startPosition,
                                                stopPosition);
    } else if (fileFormat_ == kFilePreEncoded) {
      rc = fileModule_->StartPlayingAudio(sourceStream, notification, fileFormat_, codecInst);
    } else {
      rc = fileModule_->StartPlayingAudio(sourceStream, notification, fileFormat_, nullptr, startPosition,
                                                stopPosition);
    }
    if (rc == -1) {
      Trace::Add(kTraceError, kTraceVoice, static_cast<int32_t>(instanceID_),
                 "FilePlayerImpl::StartPlayingFile() failed to initialize stream playout.");
      return -1;
    }
    SetAudioScaling(volumeScaling);
    if (SetUpAudioDecoder() == -1) {
      StopPlayingFile();
      return -1;
    }
    return 0;
  }

  // Resets codec_ even when the module turns out not to be playing, in which case the result is
  // -1. Clearing it is what makes Get10msAudioFromFile() refuse further calls.
  int32_t StopPlayingFile() override {
    codec_ = CodecInst();
    numberOf10MsPerFrame_ = 0;
    numberOf10MsInDecoder_ = 0;
    return fileModule_->StopPlaying();
  }

  bool IsPlayingFile() const override { return fileModule_->IsPlaying(); }
  int32_t PlayoutPosition(uint32_t& durationMs) override { return fileModule_->PlayoutPosition(durationMs); }
  int32_t AudioCodecInfo(CodecInst& audioCodec) const override {
    audioCodec = codec_;
    return 0;
  }

  // Maps the file's rate to one the caller can ask for in Get10msAudioFromFile(): 11000 goes up to
  // 16000, while 22000, 44000 and 48000 go to 32000. Other rates are returned as they are, and -1
  // means nothing is started.
  int32_t PreferredFrequency() const override {
    if (codec_.plfreq == 0) return -1;
    if (codec_.plfreq == 11000) return 16000;
    if (codec_.plfreq == 22000 || codec_.plfreq == 44000 || codec_.plfreq == 48000) return 32000;
    return codec_.plfreq;
  }

  int32_t SetAudioScaling(float scaleFactor) override {
    // Written as a range test that must succeed, so a NaN is refused along with factors below 0 or
    // above 2.
    if (scaleFactor >= 0.0f && scaleFactor <= 2.0f) {
      scaling_ = scaleFactor;
      return 0;
    }
    Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
               "FilePlayerImpl::SetAudioScaling() not allowed scale factor");
    return -1;
  }

  uint32_t decoded_length_ms() const { return decodedLengthInMS_; }

 protected:
  uint32_t instanceID_;

 private:
  // Describes headerless PCM, whose rate can come only from the chosen file format. The bit rate
  // is the sampling rate times 16 bits: 8000 Hz gives 128000. Any format other than 8 or 16 kHz
  // falls to the 32 kHz branch, so call it for the three PCM formats only.
  CodecInst PcmCodec() const {
    CodecInst c;
    c.pltype = 93;
    std::strcpy(c.plname, "L16");
    c.channels = 1;
    if (fileFormat_ == kFilePcm8kHz) {
      c.plfreq = 8000;
      c.pacsize = 80;
      c.rate = 128000;
    } else if (fileFormat_ == kFilePcm16kHz) {
      c.plfreq = 16000;
      c.pacsize = 160;
      c.rate = 256000;
    } else {
      c.plfreq = 32000;
      c.pacsize = 160;
      c.rate = 512000;
    }
    return c;
  }

  // Copies the module's codec into codec_ and prepares the decoder when the file is not linear. It
  // can fail after codec_ is set, so a caller has to stop the player on -1.
  int32_t SetUpAudioDecoder() {
    if (fileModule_->codec_info(codec_) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                 "FilePlayerImpl::StartPlayingFile() failed to retrieve Codec info of file data.");
      return -1;
    }
    if (!CodecNameIs(codec_, "L16") && audioDecoder_.SetDecoder(codec_) == -1) {
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                 "FilePlayerImpl::StartPlayingFile() codec %s not supported", codec_.plname);
      return -1;
    }
    numberOf10MsInDecoder_ = 0;
    const int per10ms = codec_.plfreq / 100;
    // Packet length in 10 ms steps: 240 samples at 8000 Hz give 240 / 80 = 3. The result is at
    // least 1, so packets under 10 ms are read on each call, and the test on per10ms avoids a
    // division by zero for rates below 100 Hz.
    numberOf10MsPerFrame_ = per10ms > 0 ? std::max(1, codec_.pacsize / per10ms) : 1;
    return 0;
  }

  FileFormat fileFormat_;
  // Owned; created in the constructor and given back in the destructor.
  MediaFile* fileModule_;
  uint32_t decodedLengthInMS_ = 0;
  FileAudioCoder audioDecoder_;
  CodecInst codec_;
  int32_t numberOf10MsPerFrame_ = 0;
  int32_t numberOf10MsInDecoder_ = 0;
  PushResampler resampler_;
  float scaling_ = 1.0f;
  AudioFrame unresampled_;
};

// Recorder for sound files, and the base of AviRecorder, which replaces the start, stop and write
// steps but keeps RecordAudioToFile().
class FileRecorderImpl : public FileRecorder {
 public:
  FileRecorderImpl(uint32_t instanceID, FileFormat fileFormat)
      : instanceID_(instanceID),
        fileFormat_(fileFormat),
        moduleFile_(MediaFile::CreateMediaFile(static_cast<int32_t>(instanceID))),
        audioEncoder_(static_cast<int32_t>(instanceID)) {
    codec_ = CodecInst();
  }
  ~FileRecorderImpl() override {
    // Called from a destructor, this reaches the version of this class and not an override, so a
    // derived class with more to stop must do so in its own destructor.
    StopRecording();
    MediaFile::DestroyMediaFile(moduleFile_);
  }

  int32_t SetFileCallback(FileCallback* callback) override {
    return moduleFile_->SetFileCallback(callback);
  }
  FileFormat RecordingFormat() const override { return fileFormat_; }

  int32_t StartRecording(const char* fileName, const CodecInst& codecInst, uint32_t notification,
                                  int32_t) override {
    // Set before the encoder is prepared, because SetUpAudioEncoder() reads the codec from here
    // and not from an argument.
    codec_ = codecInst;
    int32_t rc = moduleFile_->StartRecordingAudio(fileName, fileFormat_, codecInst, notification);
    if (rc == 0) rc = SetUpAudioEncoder();
    if (rc != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                 "FileRecorder::StartRecording() failed to initialize file %s for recording.", fileName ? fileName : "");
      // The file may already be open when the encoder refuses the codec; the recording is then
      // ended so that the module is free again.
      if (IsRecording()) StopRecording();
    }
    return rc;
  }

  int32_t StartRecording(OutStream& destStream, const CodecInst& codecInst, uint32_t notification,
                                  int32_t) override {
    codec_ = codecInst;
    int32_t rc = moduleFile_->StartRecordingAudio(destStream, fileFormat_, codecInst, notification);
    if (rc == 0) rc = SetUpAudioEncoder();
    if (rc != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                 "FileRecorder::StartRecording() failed to initialize outStream for recording.");
      if (IsRecording()) StopRecording();
    }
    return rc;
  }

  int32_t StopRecording() override {
    codec_ = CodecInst();
    return moduleFile_->IsRecording() ? moduleFile_->StopRecording() : -1;
  }
  bool IsRecording() const override { return moduleFile_->IsRecording(); }
  int32_t codec_info(CodecInst& codecInst) const override {
    if (codec_.plfreq == 0) return -1;
    codecInst = codec_;
    return 0;
  }

  // Turns one frame into file bytes and hands them to the virtual WriteEncodedAudio(), which is
  // where plain files and AVI files part. It returns 0 both when bytes were written and when the
  // encoder is still collecting samples.
  int32_t RecordAudioToFile(const AudioFrame& incomingAudioFrame, const int64_t* playoutTimeMs) override {
    if (codec_.plfreq == 0) return -1;
    // Stereo in, mono file: mix down first.
    const AudioFrame* in = &incomingAudioFrame;
    if (codec_.channels == 1 && incomingAudioFrame.num_channels == 2) {
      // The frame belongs to the caller and is const, so the mix goes into tempFrame_. This call
      // sets the fields for one channel, and StereoToMono() then fills in the samples.
      UpdateFrame(tempFrame_, incomingAudioFrame.id, incomingAudioFrame.timestamp, nullptr,
                  incomingAudioFrame.samples_per_channel, incomingAudioFrame.sample_rate_hz,
                  incomingAudioFrame.speech_type, incomingAudioFrame.vad_activity, 1);
      AudioFrameOperations::StereoToMono(incomingAudioFrame.data, incomingAudioFrame.samples_per_channel,
                                         tempFrame_.data);
      in = &tempFrame_;
    }
    uint32_t encodedLen = 0;
    // This test is the exact opposite of the one in SetUpAudioEncoder(). They must stay so: a
    // frame sent to Encode() without a registered codec would fail.
    if (CodecNameIs(codec_, "L16") && fileFormat_ != kFilePreEncoded) {
      // Linear files take the samples at the file's rate.
      const int channels = in->num_channels;
      int outLen;
      if (in->sample_rate_hz == codec_.plfreq) {
        outLen = in->samples_per_channel;
        std::memcpy(encoded_, in->data, static_cast<size_t>(outLen) * channels * sizeof(int16_t));
      } else {
        outLen = resampler_.Resample10Msec(in->data, in->sample_rate_hz, reinterpret_cast<int16_t*>(encoded_),
                                           codec_.plfreq, channels);
        if (outLen < 0) return -1;
      }
      // outLen counts samples per channel, so the bytes are samples times channels times 2: 160
      // samples in stereo make 640 bytes.
      encodedLen = static_cast<uint32_t>(outLen * channels * 2);
    } else {
      encodedLen = sizeof encoded_;
      if (audioEncoder_.Encode(*in, reinterpret_cast<int8_t*>(encoded_), encodedLen) == -1) return -1;
    }
    // No packet is complete yet. With 20 ms packets this happens for one frame in two, and it is
    // not an error.
    if (encodedLen == 0) return 0;
    const int perMs = incomingAudioFrame.sample_rate_hz / 1000;
    // 441 samples at 44100 Hz give 441 / 44 = 10 ms, the division dropping the rest. Rates below
    // 1000 Hz would divide by zero and report 0 instead.
    const uint16_t ms = perMs > 0 ? static_cast<uint16_t>(incomingAudioFrame.samples_per_channel / perMs) : 0;
    return WriteEncodedAudio(reinterpret_cast<const int8_t*>(encoded_), encodedLen, ms, playoutTimeMs);
  }

 protected:
  int32_t WriteEncodedAudio(const int8_t* buffer, uint32_t length, uint16_t, const int64_t*) override {
    return moduleFile_->RecordAudio(buffer, length);
  }

  int32_t SetUpAudioEncoder() {
    // Linear samples go into the file as they are and need no encoder, except in a pre-encoded
    // file, where L16 passes through the coder like other codecs.
    if (fileFormat_ == kFilePreEncoded || !CodecNameIs(codec_, "L16")) {
      if (audioEncoder_.SetEncoder(codec_) == -1) {
        Trace::Add(kTraceError, kTraceVoice, static_cast<int32_t>(instanceID_),
                   "FileRecorder::StartRecording() codec %s not supported", codec_.plname);
        return -1;
      }
    }
    return 0;
  }

  uint32_t instanceID_;
  FileFormat fileFormat_;
  MediaFile* moduleFile_;
  CodecInst codec_;

 private:
  // Holds the block on its way to the file, either as 16-bit samples or as a coded packet; its
  // size is the limit Encode() is given.
  uint8_t encoded_[3840 * 2];
  FileAudioCoder audioEncoder_;
  PushResampler resampler_;
  AudioFrame tempFrame_;
};

// An AVI file's sound through the media file module, its pictures through the video player,
// which paces them by the sound played (or the clock, when the file is played for its
// pictures only).
class AviPlayer : public FilePlayerImpl {
 public:
  AviPlayer(uint32_t instanceID, RtpClock* clock)
      : FilePlayerImpl(instanceID, kFileAvi), video_(static_cast<int32_t>(instanceID), clock ? clock : &clock_) {}

  int32_t StartPlayingVideo(const char* fileName, bool loop, bool videoOnly) override {
    // The pictures are started first. If the sound then fails to start they are stopped again, so
    // the file plays with both or not at all.
    if (IsPlayingFile() || video_.StartPlayingVideo(fileName, loop, videoOnly) != 0) return -1;
    if (!videoOnly && StartPlayingFile(fileName, loop, 0, 1.0f, 0, 0, nullptr) != 0) {
      video_.StopPlayingVideo();
      return -1;
    }
    videoOnly_ = videoOnly;
    return 0;
  }

  int32_t StopPlayingFile() override {
    videoOnly_ = false;
    // Both stops are run before the results are combined; joined in one expression, a successful
    // first stop would skip the second. One of the two succeeding is enough for 0.
    const bool video = video_.StopPlayingVideo() == 0;
    const bool audio = FilePlayerImpl::StopPlayingFile() == 0;
    return video || audio ? 0 : -1;
  }

  // With sound the file plays until its sound ends; pictures alone until they end or stop.
  bool IsPlayingFile() const override {
    return videoOnly_ ? video_.IsPlayingVideo() : FilePlayerImpl::IsPlayingFile();
  }

  int32_t TimeUntilNextVideoFrame() override {
    if (!IsPlayingFile()) return -1;
    return video_.TimeUntilNextVideoFrame(decoded_length_ms());
  }
  int32_t VideoCodecInfo(VideoCodec& videoCodec) const override { return video_.VideoCodecInfo(videoCodec); }
  int32_t GetVideoFrame(I420VideoFrame& frame) override { return video_.GetVideoFrame(frame); }
  int32_t GetVideoFrame(I420VideoFrame& frame, uint32_t width, uint32_t height) override {
    return video_.GetVideoFrame(frame, width, height);
  }

 private:
  // Declared before video_, which may hold its address, so it is constructed earlier and destroyed
  // later. The same order matters in AviRecorder, where video_ also uses sink_.
  SystemRtpClock clock_;
  AviVideoPlayer video_;
  bool videoOnly_ = false;
};

// Records sound and pictures into an AVI file through the media file module, which counts the
// sound written and tells the recorder's callback: encoded sound is queued for the video
// recorder's thread, which writes it beside the pictures so that the two keep in step.
class AviRecorder : public FileRecorderImpl {
 public:
  AviRecorder(uint32_t instanceID, RtpClock* clock, bool runThread)
      : FileRecorderImpl(instanceID, kFileAvi),
        sink_(*moduleFile_),
        video_(static_cast<int32_t>(instanceID), clock ? clock : &clock_, runThread) {}

  bool RunPass() { return video_.Process(); }
  // The override has to run here, while video_ and sink_ still exist. The base destructor stops
  // too, but by then only its own version can be called, and it finds nothing recording.
  ~AviRecorder() override { AviRecorder::StopRecording(); }

  // An AVI recording starts with its pictures (StartRecordingVideo); sound alone is refused.
  int32_t StartRecording(const char* fileName, const CodecInst&, uint32_t, int32_t) override {
    Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
               "FileRecorder::StartRecording() failed to initialize file %s for recording.", fileName ? fileName : "");
    return -1;
  }
  int32_t StartRecording(OutStream&, const CodecInst&, uint32_t, int32_t) override {
    Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
               "FileRecorder::StartRecording() failed to initialize outStream for recording.");
    return -1;
  }

  int32_t StartRecordingVideo(const char* fileName, const CodecInst& audioCodec, const VideoCodec& videoCodec,
                              int32_t, bool videoOnly, uint32_t notification) override {
    if (IsRecording()) return -1;
    // What is left of a recording the media file module ended after a failed write.
    video_.StopRecording();
    // The module comes first because the video recorder writes into it through sink_, and chunks
    // arriving before the module records would be refused. Each later failure stops what has been
    // started so far.
    if (moduleFile_->StartRecordingVideo(fileName, kFileAvi, audioCodec, videoCodec, videoOnly, notification) != 0) {
      Trace::Add(kTraceWarning, kTraceVoice, static_cast<int32_t>(instanceID_),
                 "FileRecorder::StartRecording() failed to initialize file %s for recording.",
                 fileName ? fileName : "");
      return -1;
    }
    if (!videoOnly) {
      codec_ = audioCodec;
      // The sound stream's byte rate: linear sound two bytes a sample, mu-law and A-law one.
      audioBytesPerSecond_ = static_cast<uint32_t>(audioCodec.plfreq) * (CodecNameIs(audioCodec, "L16") ? 2 : 1);
      if (SetUpAudioEncoder() != 0) {
        StopRecording();
        return -1;
      }
    }
    if (video_.StartRecordingVideo(&sink_, videoCodec, videoOnly) != 0) {
      StopRecording();
      return -1;
    }
    return 0;
  }

  int32_t RecordVideoToFile(const I420VideoFrame& frame) override { return video_.RecordVideoToFile(frame); }

  int32_t StopRecording() override {
    codec_ = CodecInst();
    audioBytesPerSecond_ = 0;
    // The video recorder stops before the module, so chunks it still writes while stopping find
    // the file open. After the module has stopped, they would be turned away.
    const bool video = video_.StopRecording() == 0;
    const bool file = moduleFile_->IsRecording() && moduleFile_->StopRecording() == 0;
    return video || file ? 0 : -1;
  }
  // Both must be running. The module ends a recording by itself after a short write, and this then
  // turns false although the video recorder has not been stopped.
  bool IsRecording() const override { return video_.IsRecording() && moduleFile_->IsRecording(); }

 protected:
  // The duration written follows the bytes: a codec packet may hold more than the 10 ms
  // block that completed it.
  int32_t WriteEncodedAudio(const int8_t* buffer, uint32_t length, uint16_t, const int64_t* playoutTimeMs) override {
    // Zero means there is no sound stream, as in a recording of pictures only; it would also be
    // the divisor below.
    if (audioBytesPerSecond_ == 0) return -1;
    // 240 bytes of mu-law at 8000 bytes a second are 30 ms. The product is taken in 64 bits so
    // that it cannot overflow before the division.
    const uint16_t ms = static_cast<uint16_t>(uint64_t{length} * 1000 / audioBytesPerSecond_);
    return video_.WriteEncodedAudio(reinterpret_cast<const uint8_t*>(buffer), length, ms,
                                    playoutTimeMs ? *playoutTimeMs : -1);
  }

 private:
  // The recorder thread's chunks go to the media file module.
  class ModuleSink : public AviChunkSink {
   public:
    explicit ModuleSink(MediaFile& file) : file_(file) {}
    int32_t WriteVideoChunk(const uint8_t* data, int32_t length) override {
      // The length is signed here and unsigned in the module, so a negative one would turn into a
      // huge size if it were passed on.
      return length <= 0 ? -1 : file_.RecordVideo(reinterpret_cast<const int8_t*>(data), static_cast<uint32_t>(length));
    }
    int32_t WriteAudioChunk(const uint8_t* data, int32_t length) override {
      return length <= 0 ? -1 : file_.RecordAudio(reinterpret_cast<const int8_t*>(data), static_cast<uint32_t>(length));
    }

   private:
    MediaFile& file_;
  };

  SystemRtpClock clock_;
  ModuleSink sink_;
  AviVideoRecorder video_;
  uint32_t audioBytesPerSecond_ = 0;
};

}  // namespace

FilePlayer* CreateAviFilePlayer(uint32_t instanceID, RtpClock* clock) { return new AviPlayer(instanceID, clock); }

FileRecorder* CreateAviFileRecorder(uint32_t instanceID, RtpClock* clock, bool runThread) {
  return new AviRecorder(instanceID, clock, runThread);
}

// The cast is unchecked: passing a recorder of any other kind is undefined behaviour.
bool RunAviRecorderPass(FileRecorder* aviRecorder) { return static_cast<AviRecorder*>(aviRecorder)->RunPass(); }

// Returns null for a format it does not know. The AVI player gets a null clock, so it runs on its
// own system clock.
FilePlayer* FilePlayer::CreateFilePlayer(uint32_t instanceID, FileFormat fileFormat) {
  switch (fileFormat) {
    case kFileWav:
    case kFileCompressed:
    case kFilePreEncoded:
    case kFilePcm16kHz:
    case kFilePcm8kHz:
    case kFilePcm32kHz:
      return new FilePlayerImpl(instanceID, fileFormat);
    case kFileAvi:
      return new AviPlayer(instanceID, nullptr);
    default:
      return nullptr;
  }
}

void FilePlayer::DestroyFilePlayer(FilePlayer* player) { delete player; }

// An AVI recorder made here has its own thread for writing, so RunAviRecorderPass() is not needed
// to get chunks into the file.
FileRecorder* FileRecorder::CreateFileRecorder(uint32_t instanceID, FileFormat fileFormat) {
  switch (fileFormat) {
    case kFileWav:
    case kFileCompressed:
    case kFilePreEncoded:
    case kFilePcm16kHz:
    case kFilePcm8kHz:
    case kFilePcm32kHz:
      return new FileRecorderImpl(instanceID, fileFormat);
    case kFileAvi:
      return new AviRecorder(instanceID, nullptr, true);
    default:
      return nullptr;
  }
}

void FileRecorder::DestroyFileRecorder(FileRecorder* recorder) { delete recorder; }

}  // namespace engine
