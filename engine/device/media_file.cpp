// Media file module: start checks, one block per read or write, notifications and end reports
// made after the main lock is released.
#include "engine/device/media_file.h"

#include <cstring>

#include "engine/system/trace.h"

namespace engine {

namespace {
// Moves blocks of sound or pictures between a caller's buffer and one file at a time, leaving the
// file formats to a ModuleFileUtility. A start checks its arguments, builds that utility and sets
// playingActive_ or recordingActive_, which exclude each other; reads and writes then go through
// PlayoutData(), PlayoutStereoData() and IncomingData(). The state is guarded by crit_, while
// callbackCrit_ guards the callback alone. Several methods stop the module while already holding
// crit_, so that lock has to be re-entrant. An end of file or a failed write stops the module by
// itself, and the callback hears of it afterwards.
bool IsPcmFormat(FileFormat f) { return f == kFilePcm8kHz || f == kFilePcm16kHz || f == kFilePcm32kHz; }
}  // namespace

// The caller owns the module and gives it back through DestroyMediaFile().
MediaFile* MediaFile::CreateMediaFile(int32_t id) { return new MediaFileImpl(id); }
void MediaFile::DestroyMediaFile(MediaFile* module) { delete module; }

MediaFileImpl::MediaFileImpl(int32_t id) : id_(id) {
  codec_.pltype = 0;
  Trace::Add(kTraceMemory, kTraceFile, id_, "Created");
}

MediaFileImpl::~MediaFileImpl() {
  Trace::Add(kTraceMemory, kTraceFile, id_, "~MediaFileImpl()");
  // Stopping a running recording here, before the members go, finishes its file: a WAV header is
  // rewritten and an AVI file closed. StopPlaying() and StopRecording() take the same lock again.
  ScopedCriticalSection lock(crit_);
  if (playingActive_) StopPlaying();
  if (recordingActive_) StopRecording();
  ptrFileUtilityObj_.reset();
  ownedFile_.reset();
}

// The id marks the trace lines and is the first argument of the callbacks.
int32_t MediaFileImpl::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

int32_t MediaFileImpl::TimeUntilNextProcess() {
  Trace::Add(kTraceWarning, kTraceFile, id_, "TimeUntilNextProcess: This method is not used by MediaFile class.");
  return -1;
}

int32_t MediaFileImpl::Process() {
  Trace::Add(kTraceWarning, kTraceFile, id_, "Process: This method is not used by MediaFile class.");
  return -1;
}

// Raw PCM and pre-encoded data carry no description of themselves, so these formats need a codec
// from the caller. The other formats pass with null.
bool MediaFileImpl::ValidFileFormat(FileFormat format, const CodecInst* codecInst) {
  if (!codecInst && (format == kFilePreEncoded || IsPcmFormat(format))) {
    Trace::Add(kTraceError, kTraceFile, -1, "Codec info required for file format specified!");
    return false;
  }
  return true;
}

bool MediaFileImpl::ValidFileName(const char* fileName) {
  if (!fileName || fileName[0] == '\0') {
    Trace::Add(kTraceError, kTraceFile, -1, "FileName not specified!");
    return false;
  }
  return true;
}

// Positions are in milliseconds, and a stop of 0 means play to the end, whatever the start. From
// 1000, a stop of 1010 is refused and 1020 is the earliest accepted. Checking the order first
// keeps the unsigned subtraction from wrapping.
bool MediaFileImpl::ValidFilePositions(uint32_t start, uint32_t stop) {
  if (stop == 0) return true;
  if (start >= stop) {
    Trace::Add(kTraceError, kTraceFile, -1, "startPointMs must be less than stopPointMs!");
    return false;
  }
  if (stop - start < 20) {
    Trace::Add(kTraceError, kTraceFile, -1, "minimum play duration for files is 20 ms!");
    return false;
  }
  return true;
}

// Applies to raw PCM in either direction and to FileDuration().
bool MediaFileImpl::ValidFrequency(uint32_t frequency) {
  if (frequency == 8000 || frequency == 16000 || frequency == 32000) return true;
  Trace::Add(kTraceError, kTraceFile, -1, "Frequency should be 8000, 16000 or 32000 (Hz)");
  return false;
}

int32_t MediaFileImpl::StartPlayingAudio(const char* fileName, uint32_t notificationTimeMs, bool loop,
                                             FileFormat format, const CodecInst* codecInst, uint32_t start,
                                             uint32_t stop) {
  if (!ValidFileName(fileName) || !ValidFileFormat(format, codecInst) || !ValidFilePositions(start, stop)) return -1;
  // The played span is known only when both positions are set and the file does not loop. From
  // 1000 to 3000 ms, a notification time above 2000 could not be reached and is refused.
  if (start > 0 && stop > 0 && !loop && notificationTimeMs > stop - start) {
    Trace::Add(kTraceError, kTraceFile, id_, "specified notification time is longer than amount of ms that will be played");
    return -1;
  }
  // AVI files leave here because their reader opens the file by name and needs no stream.
  if (format == kFileAvi) return StartPlayingAvi(fileName, loop, notificationTimeMs, false, false);
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  if (file->OpenFile(fileName, true, loop) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "Could not open input file %s", fileName);
    return -1;
  }
  // The stream is started while the wrapper is still held locally, so on failure it is closed and
  // freed here.
  if (StartPlayingStream(*file, loop, notificationTimeMs, format, codecInst, start, stop) == -1) {
    file->CloseFile();
    return -1;
  }
  ScopedCriticalSection lock(crit_);
  // The module now owns the wrapper. ptrInStream_ already points at it, and moving the unique_ptr
  // does not change the object's address.
  ownedFile_ = std::move(file);
  std::strncpy(fileName_, fileName, sizeof fileName_ - 1);
  fileName_[sizeof fileName_ - 1] = '\0';
  return 0;
}

int32_t MediaFileImpl::StartPlayingVideo(const char* fileName, bool loop, bool videoOnly, FileFormat format) {
  // Other formats have no pictures, so the request becomes plain sound playing from start to end
  // without a notification.
  if (format != kFileAvi) return StartPlayingAudio(fileName, 0, loop, format, nullptr, 0, 0);
  if (!ValidFileName(fileName)) return -1;
  return StartPlayingAvi(fileName, loop, 0, true, videoOnly);
}

int32_t MediaFileImpl::StartPlayingAudio(InStream& stream, uint32_t notificationTimeMs, FileFormat format,
                                               const CodecInst* codecInst, uint32_t start, uint32_t stop) {
  // An AVI file can be played only by name; see StartPlayingAvi().
  if (format == kFileAvi) return -1;
  return StartPlayingStream(stream, false, notificationTimeMs, format, codecInst, start, stop);
}

// Shared by files and caller's streams. The loop flag is unnamed because looping is set on the
// file wrapper when it is opened. The state that marks the module as playing is written last,
// after each check has passed, so a failed start never looks active.
int32_t MediaFileImpl::StartPlayingStream(InStream& stream, bool, uint32_t notificationTimeMs, FileFormat format,
                                          const CodecInst* codecInst, uint32_t start, uint32_t stop) {
  if (!ValidFileFormat(format, codecInst) || !ValidFilePositions(start, stop)) return -1;
  ScopedCriticalSection lock(crit_);
  if (playingActive_ || recordingActive_) {
    Trace::Add(kTraceError, kTraceFile, id_, "StartPlaying called, but already playing or recording file %s",
               fileName_[0] ? fileName_ : "(name not set)");
    return -1;
  }
  if (ptrFileUtilityObj_) {
    Trace::Add(kTraceError, kTraceFile, id_, "StartPlaying called, but FileUtilityObj already exists!");
    StopPlayingLocked();
    return -1;
  }
  // Each start gets a new utility, so no position or header data from an earlier file carries
  // over.
  ptrFileUtilityObj_ = std::make_unique<ModuleFileUtility>(id_);
  int32_t rc = 0;
  switch (format) {
    case kFileWav:
      rc = ptrFileUtilityObj_->InitWavReading(stream, start, stop);
      if (rc == -1) Trace::Add(kTraceError, kTraceFile, id_, "Not a valid WAV file!");
      break;
    case kFileCompressed:
      rc = ptrFileUtilityObj_->InitCompressedReading(stream, start, stop);
      if (rc == -1) Trace::Add(kTraceError, kTraceFile, id_, "Not a valid Compressed file!");
      break;
    case kFilePreEncoded:
      // codecInst may be dereferenced here and in the PCM cases because ValidFileFormat() has
      // refused null for these formats.
      rc = ptrFileUtilityObj_->InitPreEncodedReading(stream, *codecInst);
      if (rc == -1) Trace::Add(kTraceError, kTraceFile, id_, "Not a valid PreEncoded file!");
      break;
    case kFilePcm8kHz:
    case kFilePcm16kHz:
    case kFilePcm32kHz:
      rc = (ValidFrequency(static_cast<uint32_t>(codecInst->plfreq)) &&
            ptrFileUtilityObj_->InitPCMReading(stream, start, stop, static_cast<uint32_t>(codecInst->plfreq)) == 0)
               ? 0
               : -1;
      if (rc == -1) Trace::Add(kTraceError, kTraceFile, id_, "Not a valid raw 8 or 16 KHz PCM file!");
      break;
    default:
      Trace::Add(kTraceError, kTraceFile, id_, "Invalid file format %d specified!", static_cast<int>(format));
      rc = -1;
      break;
  }
  if (rc == -1) {
    // The utility must not survive a failed start: the check above would take it for a leftover
    // and refuse the next one.
    StopPlayingLocked();
    return -1;
  }
  if (ptrFileUtilityObj_->codec_info(codec_) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "Failed to retrieve codec info!");
    StopPlayingLocked();
    return -1;
  }
  isStereo_ = codec_.channels == 2;
  // The channel count is known only after the file's header has been read, so this check cannot
  // come earlier.
  if (isStereo_ && format != kFileWav) {
    Trace::Add(kTraceWarning, kTraceFile, id_, "Stereo is only allowed for WAV files");
    StopPlayingLocked();
    return -1;
  }
  playingActive_ = true;
  playoutPositionMs_ = ptrFileUtilityObj_->PlayoutPosition();
  // Only the address is kept. A stream passed in by the caller has to live until playing stops.
  ptrInStream_ = &stream;
  notificationMs_ = notificationTimeMs;
  fileFormat_ = format;
  return 0;
}

// Starts AVI playing for sound alone (video false) or with the pictures made available to
// PlayoutVideo(). ptrInStream_ stays null throughout, which PlayoutData() accepts for this format
// only.
int32_t MediaFileImpl::StartPlayingAvi(const char* fileName, bool loop, uint32_t notificationTimeMs, bool video,
                                       bool videoOnly) {
  ScopedCriticalSection lock(crit_);
  if (playingActive_ || recordingActive_) {
    Trace::Add(kTraceError, kTraceFile, id_, "StartPlaying called, but already playing or recording file %s",
               fileName_[0] ? fileName_ : "(name not set)");
    return -1;
  }
  if (ptrFileUtilityObj_) {
    Trace::Add(kTraceError, kTraceFile, id_, "StartPlaying called, but FileUtilityObj already exists!");
    StopPlayingLocked();
    return -1;
  }
  ptrFileUtilityObj_ = std::make_unique<ModuleFileUtility>(id_);
  const int32_t rc = video ? ptrFileUtilityObj_->InitAviReading(fileName, videoOnly, loop)
                           : ptrFileUtilityObj_->InitAviAudioReading(fileName, loop);
  if (rc == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "Not a valid AVI file!");
    StopPlayingLocked();
    return -1;
  }
  if (ptrFileUtilityObj_->codec_info(codec_) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "Failed to retrieve codec info!");
    StopPlayingLocked();
    return -1;
  }
  isStereo_ = false;
  playingActive_ = true;
  playoutPositionMs_ = 0;
  notificationMs_ = notificationTimeMs;
  fileFormat_ = kFileAvi;
  std::strncpy(fileName_, fileName, sizeof fileName_ - 1);
  fileName_[sizeof fileName_ - 1] = '\0';
  return 0;
}

// The caller must hold crit_. playingActive_ is left alone, so this also serves starts that failed
// before it was set. The utility and the stream pointer go before the owned file, so neither is
// left referring to a closed one.
void MediaFileImpl::StopPlayingLocked() {
  isStereo_ = false;
  ptrFileUtilityObj_.reset();
  ptrInStream_ = nullptr;
  ownedFile_.reset();
  // Payload type 0 together with an empty name is the mark for an unknown codec that codec_info()
  // tests.
  codec_.pltype = 0;
  codec_.plname[0] = '\0';
}

int32_t MediaFileImpl::StopPlaying() {
  ScopedCriticalSection lock(crit_);
  StopPlayingLocked();
  if (!playingActive_) {
    Trace::Add(kTraceWarning, kTraceFile, id_, "playing is not active!");
    return -1;
  }
  playingActive_ = false;
  return 0;
}

bool MediaFileImpl::IsPlaying() {
  ScopedCriticalSection lock(crit_);
  return playingActive_;
}

// Sets the position to 0 when it returns -1, so the caller's variable is defined either way.
int32_t MediaFileImpl::PlayoutPosition(uint32_t& positionMs) const {
  ScopedCriticalSection lock(crit_);
  positionMs = 0;
  if (!playingActive_) return -1;
  positionMs = playoutPositionMs_;
  return 0;
}

int32_t MediaFileImpl::PlayoutAudio(int8_t* buffer, uint32_t& dataLengthInBytes) {
  return PlayoutData(buffer, dataLengthInBytes, false);
}

int32_t MediaFileImpl::PlayoutVideo(int8_t* buffer, uint32_t& dataLengthInBytes) {
  return PlayoutData(buffer, dataLengthInBytes, true);
}

// dataLengthInBytes goes in as the buffer size and comes out as the bytes read. It is cleared at
// once, so each failing path leaves it 0.
int32_t MediaFileImpl::PlayoutData(int8_t* buffer, uint32_t& dataLengthInBytes, bool video) {
  const uint32_t bufferLengthInBytes = dataLengthInBytes;
  dataLengthInBytes = 0;
  if (!buffer || bufferLengthInBytes == 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "Buffer pointer or length is NULL!");
    return -1;
  }
  int32_t bytesRead = 0;
  {
    ScopedCriticalSection lock(crit_);
    if (!playingActive_) {
      Trace::Add(kTraceWarning, kTraceFile, id_, "Not currently playing!");
      return -1;
    }
    // A missing stream is normal for AVI, whose reader holds the file itself; for the other
    // formats there would be nothing to read from.
    if (!ptrFileUtilityObj_ || (!ptrInStream_ && fileFormat_ != kFileAvi)) {
      Trace::Add(kTraceError, kTraceFile, id_, "Playing, but no FileUtility object!");
      StopPlaying();
      return -1;
    }
    switch (fileFormat_) {
      case kFileWav:
        // A stereo WAV file is delivered as mono here; PlayoutStereoData() is the way to get both
        // channels.
        bytesRead = ptrFileUtilityObj_->ReadWavDataAsMono(*ptrInStream_, buffer, bufferLengthInBytes);
        break;
      case kFileCompressed:
        bytesRead = ptrFileUtilityObj_->ReadCompressedData(*ptrInStream_, buffer, bufferLengthInBytes);
        break;
      case kFilePcm8kHz:
      case kFilePcm16kHz:
      case kFilePcm32kHz:
        bytesRead = ptrFileUtilityObj_->ReadPCMData(*ptrInStream_, buffer, bufferLengthInBytes);
        break;
      case kFileAvi:
        bytesRead = video ? ptrFileUtilityObj_->ReadAviVideo(buffer, bufferLengthInBytes)
                          : ptrFileUtilityObj_->ReadAviAudio(buffer, bufferLengthInBytes);
        break;
      case kFilePreEncoded:
        bytesRead = ptrFileUtilityObj_->ReadPreEncodedData(*ptrInStream_, buffer, bufferLengthInBytes);
        if (bytesRead > 0) {
          dataLengthInBytes = static_cast<uint32_t>(bytesRead);
          // A successful pre-encoded read returns at once, without updating the position or
          // checking the notification time. An empty or failed read goes on and is reported as the
          // end of the file.
          return 0;
        }
        break;
      default:
        bytesRead = -1;
        break;
    }
    if (bytesRead > 0) dataLengthInBytes = static_cast<uint32_t>(bytesRead);
  }
  // crit_ has been released by the closing brace. Were the callback run under it, other threads
  // would be kept out of the module for as long as the callback takes.
  ReportPlayProgress(bytesRead);
  // The end of the file and a read error both give 0 here with a length of 0, so callers must look
  // at the length to notice that playing is over. The call after that returns -1.
  return 0;
}

// Takes crit_ afresh after the read has released it, collects what is to be told in local
// variables, and makes the calls with only callbackCrit_ held.
void MediaFileImpl::ReportPlayProgress(int32_t bytesRead) {
  bool playEnded = false;
  uint32_t callbackNotifyMs = 0;
  {
    ScopedCriticalSection lock(crit_);
    if (bytesRead <= 0) {
      // Another thread may have stopped the module between the read and this lock, hence the test
      // here and the one on ptrFileUtilityObj_ below.
      if (playingActive_) StopPlaying();
      playEnded = true;
    } else if (ptrFileUtilityObj_) {
      playoutPositionMs_ = ptrFileUtilityObj_->PlayoutPosition();
      if (notificationMs_ && playoutPositionMs_ >= notificationMs_) {
        // Clearing the time makes the notification fire once. The callback gets the position
        // reached, not the time asked for: with 25 asked and a position going from 20 to 30, it is
        // told 30.
        notificationMs_ = 0;
        callbackNotifyMs = playoutPositionMs_;
      }
    }
  }
  // Held during the calls, so SetFileCallback() from another thread waits for a running callback.
  // Once it has returned, the old callback is no longer used.
  ScopedCriticalSection lock(callbackCrit_);
  if (!ptrCallback_) return;
  if (callbackNotifyMs) ptrCallback_->PlayNotification(id_, callbackNotifyMs);
  if (playEnded) ptrCallback_->PlayFileEnded(id_);
}

// Fills one buffer per channel and needs a stereo file; a mono one gives -1 without ending the
// playing. Length, end of file and notification work as in PlayoutData().
int32_t MediaFileImpl::PlayoutStereoData(int8_t* left, int8_t* right, uint32_t& dataLengthInBytes) {
  const uint32_t bufferLength = dataLengthInBytes;
  dataLengthInBytes = 0;
  if (!left || !right || bufferLength == 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "A buffer pointer or the length is NULL!");
    return -1;
  }
  int32_t bytesRead = 0;
  {
    ScopedCriticalSection lock(crit_);
    if (!playingActive_ || !isStereo_) {
      Trace::Add(kTraceWarning, kTraceFile, id_, "Not currently playing stereo!");
      return -1;
    }
    if (!ptrFileUtilityObj_ || !ptrInStream_) {
      Trace::Add(kTraceError, kTraceFile, id_, "Playing stereo, but the FileUtility objects is NULL!");
      StopPlaying();
      return -1;
    }
    if (fileFormat_ == kFileWav) {
      bytesRead = ptrFileUtilityObj_->ReadWavDataAsStereo(*ptrInStream_, left, right, bufferLength);
    } else {
      Trace::Add(kTraceError, kTraceFile, id_, "Trying to read non-WAV as stereo audio (not supported)");
      bytesRead = -1;
    }
    if (bytesRead > 0) dataLengthInBytes = static_cast<uint32_t>(bytesRead);
  }
  ReportPlayProgress(bytesRead);
  return 0;
}

// Opens the file, starts recording into it as a stream, and only then takes ownership. A
// maxSizeBytes of 0 sets no limit.
int32_t MediaFileImpl::StartRecordingAudio(const char* fileName, FileFormat format, const CodecInst& codecInst,
                                               uint32_t notificationTimeMs, uint32_t maxSizeBytes) {
  if (!ValidFileName(fileName) || !ValidFileFormat(format, &codecInst)) return -1;
  std::unique_ptr<FileWrapper> file(FileWrapper::Create());
  // A WAV header is rewritten at the start when recording stops: the file must rewind.
  if (file->OpenFile(fileName, false, format == kFileWav) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "Could not open output file '%s' for writing!", fileName);
    return -1;
  }
  if (maxSizeBytes) file->SetMaxFileSize(static_cast<int32_t>(maxSizeBytes));
  if (StartRecordingStream(*file, format, codecInst, notificationTimeMs) == -1) {
    file->CloseFile();
    return -1;
  }
  ScopedCriticalSection lock(crit_);
  // ptrOutStream_ already points at this wrapper. From here StopRecording() releases it.
  ownedFile_ = std::move(file);
  std::strncpy(fileName_, fileName, sizeof fileName_ - 1);
  return 0;
}

int32_t MediaFileImpl::StartRecordingAudio(OutStream& stream, FileFormat format, const CodecInst& codecInst,
                                                 uint32_t notificationTimeMs) {
  return StartRecordingStream(stream, format, codecInst, notificationTimeMs);
}

int32_t MediaFileImpl::StartRecordingVideo(const char* fileName, FileFormat format, const CodecInst& codecInst,
                                           const VideoCodec& videoCodec, bool videoOnly, uint32_t notificationTimeMs) {
  // Formats without pictures are recorded as sound alone, with no size limit, and videoCodec and
  // videoOnly are ignored.
  if (format != kFileAvi) return StartRecordingAudio(fileName, format, codecInst, notificationTimeMs, 0);
  if (!ValidFileName(fileName)) return -1;
  return StartRecordingAvi(fileName, codecInst, videoCodec, videoOnly, notificationTimeMs);
}

// A recording starts only on an idle module (a stale file utility is cleared on the way).
bool MediaFileImpl::RecordingMayStart() {
  if (recordingActive_ || playingActive_) {
    Trace::Add(kTraceError, kTraceFile, id_, "StartRecording called, but already recording or playing file %s!",
               fileName_);
    return false;
  }
  if (ptrFileUtilityObj_) {
    Trace::Add(kTraceError, kTraceFile, id_, "StartRecording called, but fileUtilityObj already exists!");
    StopRecording();
    return false;
  }
  return true;
}

int32_t MediaFileImpl::StartRecordingAvi(const char* fileName, const CodecInst& codecInst,
                                         const VideoCodec& videoCodec, bool videoOnly,
                                         uint32_t notificationTimeMs) {
  ScopedCriticalSection lock(crit_);
  if (!RecordingMayStart()) return -1;
  // Refused before the file is made, so that a refusal leaves no file behind.
  if (!videoOnly && codecInst.channels == 2) {
    Trace::Add(kTraceWarning, kTraceFile, id_, "Stereo is only allowed for WAV files");
    return -1;
  }
  ptrFileUtilityObj_ = std::make_unique<ModuleFileUtility>(id_);
  // Filled in by the utility and copied to codec_ only on success. The sample and duration counts
  // in IncomingData() then follow what the file really holds, not merely what was asked for.
  CodecInst recorded;
  if (ptrFileUtilityObj_->InitAviWriting(fileName, codecInst, videoCodec, videoOnly) == -1 ||
      ptrFileUtilityObj_->codec_info(recorded) == -1) {
    Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize AVI file!");
    // Dropped so that the next start does not find a leftover utility and refuse.
    ptrFileUtilityObj_.reset();
    return -1;
  }
  isStereo_ = false;
  codec_ = recorded;
  recordDurationMs_ = 0;
  ptrOutStream_ = nullptr;
  notificationMs_ = notificationTimeMs;
  fileFormat_ = kFileAvi;
  recordingActive_ = true;
  std::strncpy(fileName_, fileName, sizeof fileName_ - 1);
  fileName_[sizeof fileName_ - 1] = '\0';
  return 0;
}

// Writes the format's header, if it has one, through the utility and then marks the module as
// recording. The stream is not owned and must stay valid until StopRecording() has run.
int32_t MediaFileImpl::StartRecordingStream(OutStream& stream, FileFormat format, const CodecInst& codecInst,
                                            uint32_t notificationTimeMs) {
  ScopedCriticalSection lock(crit_);
  if (!RecordingMayStart()) return -1;
  ptrFileUtilityObj_ = std::make_unique<ModuleFileUtility>(id_);
  // Starts as a failure, so a format without a case below is refused. That includes AVI, which is
  // recorded by file name only, and 32 kHz PCM, which can be played but not recorded.
  int32_t rc = -1;
  switch (format) {
    case kFileWav:
      rc = ptrFileUtilityObj_->InitWavWriting(stream, codecInst);
      if (rc == -1) Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize WAV file!");
      break;
    case kFileCompressed:
      rc = ptrFileUtilityObj_->InitCompressedWriting(stream, codecInst);
      if (rc == -1) Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize Compressed file!");
      break;
    case kFilePreEncoded:
      rc = ptrFileUtilityObj_->InitPreEncodedWriting(stream, codecInst);
      if (rc == -1) Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize Pre-Encoded file!");
      break;
    case kFilePcm8kHz:
    case kFilePcm16kHz:
      rc = (ValidFrequency(static_cast<uint32_t>(codecInst.plfreq)) &&
            ptrFileUtilityObj_->InitPCMWriting(stream, static_cast<uint32_t>(codecInst.plfreq)) == 0)
               ? 0
               : -1;
      if (rc == -1) Trace::Add(kTraceError, kTraceFile, id_, "Failed to initialize 8 or 16KHz PCM file!");
      break;
    default:
      Trace::Add(kTraceError, kTraceFile, id_, "Invalid file format %d specified!", static_cast<int>(format));
      break;
  }
  if (rc == -1) {
    ptrFileUtilityObj_.reset();
    return -1;
  }
  isStereo_ = codecInst.channels == 2;
  if (isStereo_ && format != kFileWav) {
    Trace::Add(kTraceWarning, kTraceFile, id_, "Stereo is only allowed for WAV files");
    ptrFileUtilityObj_.reset();
    isStereo_ = false;
    return -1;
  }
  // Reached with stereo only for WAV. Of the codecs, linear, mu-law and A-law are accepted with
  // two channels.
  if (isStereo_ && !CodecNameIs(codecInst, "L16") && !CodecNameIs(codecInst, "PCMU") && !CodecNameIs(codecInst, "PCMA")) {
    Trace::Add(kTraceWarning, kTraceFile, id_, "Stereo is only allowed for codec PCMU, PCMA and L16 ");
    ptrFileUtilityObj_.reset();
    isStereo_ = false;
    return -1;
  }
  codec_ = codecInst;
  // The duration starts again from 0 with each recording, and the notification time is measured
  // against it.
  recordDurationMs_ = 0;
  ptrOutStream_ = &stream;
  notificationMs_ = notificationTimeMs;
  fileFormat_ = format;
  recordingActive_ = true;
  return 0;
}

int32_t MediaFileImpl::RecordAudio(const int8_t* buffer, uint32_t bufferLengthInBytes) {
  return IncomingData(buffer, bufferLengthInBytes, false);
}

int32_t MediaFileImpl::RecordVideo(const int8_t* buffer, uint32_t bufferLengthInBytes) {
  return IncomingData(buffer, bufferLengthInBytes, true);
}

// Writes one block and keeps the recorded duration. A block counts as written only in full;
// anything less ends the recording. As in playing, the callback is called after crit_ is released.
int32_t MediaFileImpl::IncomingData(const int8_t* buffer, uint32_t bufferLengthInBytes, bool video) {
  if (!buffer || bufferLengthInBytes == 0) {
    Trace::Add(kTraceError, kTraceFile, id_, "Buffer pointer or length is NULL!");
    return -1;
  }
  bool recordingEnded = false;
  uint32_t callbackNotifyMs = 0;
  {
    ScopedCriticalSection lock(crit_);
    if (!recordingActive_) {
      Trace::Add(kTraceWarning, kTraceFile, id_, "Not currently recording!");
      return -1;
    }
    // An AVI file is written by the reader-writer itself, not through a stream.
    if (!ptrOutStream_ && fileFormat_ != kFileAvi) {
      Trace::Add(kTraceError, kTraceFile, id_, "Recording is active, but output stream is NULL!");
      return -1;
    }
    int32_t bytesWritten = 0;
    // Starting value for coded sound, where a call is taken to bring one codec packet. Formats
    // whose sample count follows from the bytes replace it below.
    uint32_t samplesWritten = static_cast<uint32_t>(codec_.pacsize);
    if (ptrFileUtilityObj_) {
      switch (fileFormat_) {
        case kFilePcm8kHz:
        case kFilePcm16kHz:
          bytesWritten = ptrFileUtilityObj_->WritePCMData(*ptrOutStream_, buffer, bufferLengthInBytes);
          // Two bytes a sample: 160 bytes are 80 samples, which is 10 ms at 8000 Hz.
          if (bytesWritten > 0) samplesWritten = static_cast<uint32_t>(bytesWritten) >> 1;
          break;
        case kFileCompressed:
          bytesWritten = ptrFileUtilityObj_->WriteCompressedData(*ptrOutStream_, buffer, bufferLengthInBytes);
          break;
        case kFileWav:
          bytesWritten = ptrFileUtilityObj_->WriteWavData(*ptrOutStream_, buffer, bufferLengthInBytes);
          if (bytesWritten > 0 && CodecNameIs(codec_, "L16")) samplesWritten = static_cast<uint32_t>(bytesWritten) >> 1;
          break;
        case kFilePreEncoded:
          bytesWritten = ptrFileUtilityObj_->WritePreEncodedData(*ptrOutStream_, buffer, bufferLengthInBytes);
          break;
        case kFileAvi:
          if (video) {
            bytesWritten = ptrFileUtilityObj_->WriteAviVideo(buffer, bufferLengthInBytes);
          } else {
            bytesWritten = ptrFileUtilityObj_->WriteAviAudio(buffer, bufferLengthInBytes);
            // The chunk holds the bytes given, which need not be one codec packet: linear sound
            // counts two bytes a sample, mu-law and A-law one.
            if (bytesWritten > 0) {
              samplesWritten = CodecNameIs(codec_, "L16") ? bufferLengthInBytes / 2 : bufferLengthInBytes;
            }
          }
          break;
        default:
          bytesWritten = -1;
          break;
      }
    } else if (ptrOutStream_->Write(buffer, static_cast<int>(bufferLengthInBytes))) {
      bytesWritten = static_cast<int32_t>(bufferLengthInBytes);
    }
    // Only whole milliseconds per sample rate count; a frequency under 1 kHz counts nothing.
    const uint32_t samplesPerMs = static_cast<uint32_t>(codec_.plfreq) / 1000;
    // Pictures add nothing, so the duration and the notification follow the sound alone. 160
    // samples at 8000 Hz add 160 / 8 = 20 ms.
    if (!video && samplesPerMs > 0) recordDurationMs_ += samplesWritten / samplesPerMs;
    if (notificationMs_ && recordDurationMs_ >= notificationMs_) {
      // Cleared so that the notification is given once for each recording.
      notificationMs_ = 0;
      callbackNotifyMs = recordDurationMs_;
    }
    // Catches the error value -1 as well as a short count. The comparison is signed for that
    // reason; as unsigned, -1 would look like a very large success.
    if (bytesWritten < static_cast<int32_t>(bufferLengthInBytes)) {
      Trace::Add(kTraceWarning, kTraceFile, id_, "Failed to write all requested bytes!");
      // Done while crit_ is still held, so no other thread can write another block into the file
      // between the failure and the stop.
      StopRecording();
      recordingEnded = true;
    }
  }
  ScopedCriticalSection lock(callbackCrit_);
  if (ptrCallback_) {
    // One block can both reach the notification time and end the recording. The notification is
    // then given first, and RecordFileEnded() is the last call.
    if (callbackNotifyMs) ptrCallback_->RecordNotification(id_, callbackNotifyMs);
    if (recordingEnded) {
      ptrCallback_->RecordFileEnded(id_);
      return -1;
    }
  }
  return recordingEnded ? -1 : 0;
}

// Finishes the file and returns the module to idle. It returns -1 when nothing is being recorded,
// including after a failed write has already ended the recording.
int32_t MediaFileImpl::StopRecording() {
  ScopedCriticalSection lock(crit_);
  if (!recordingActive_) {
    Trace::Add(kTraceWarning, kTraceFile, id_, "recording is not active!");
    return -1;
  }
  isStereo_ = false;
  if (ptrFileUtilityObj_ && fileFormat_ == kFileWav && ptrOutStream_) {
    // Done while the utility and the stream both still exist: the header's sizes are known only
    // now, after the last block.
    ptrFileUtilityObj_->RewriteRiffHeader(*ptrOutStream_);
  }
  if (ptrFileUtilityObj_ && fileFormat_ == kFileAvi) ptrFileUtilityObj_->CloseAvi();
  ptrFileUtilityObj_.reset();
  ptrOutStream_ = nullptr;
  // Frees the file only when the module opened it. A stream supplied by the caller is merely
  // forgotten and stays open.
  ownedFile_.reset();
  recordingActive_ = false;
  codec_.pltype = 0;
  codec_.plname[0] = '\0';
  return 0;
}

bool MediaFileImpl::IsRecording() {
  ScopedCriticalSection lock(crit_);
  return recordingActive_;
}

// Gives the sound recorded so far, in milliseconds. Once the recording has stopped the result is
// -1 and the value 0, so it must be asked for before stopping.
int32_t MediaFileImpl::RecordedDuration(uint32_t& durationMs) {
  ScopedCriticalSection lock(crit_);
  durationMs = 0;
  if (!recordingActive_) return -1;
  durationMs = recordDurationMs_;
  return 0;
}

bool MediaFileImpl::IsStereo() {
  ScopedCriticalSection lock(crit_);
  return isStereo_;
}

// Uses callbackCrit_ and not crit_, so the callback can be changed while a block is being read or
// written. Null turns the reports off. The object is not owned and must live until it is replaced.
int32_t MediaFileImpl::SetFileCallback(FileCallback* callback) {
  ScopedCriticalSection lock(callbackCrit_);
  ptrCallback_ = callback;
  return 0;
}

// Works on a utility of its own, so it can be asked while this module plays or records another
// file. The frequency must be one of the three valid rates for each format, not just for raw PCM.
int32_t MediaFileImpl::FileDuration(const char* fileName, uint32_t& durationMs, FileFormat format,
                                      uint32_t freqInHz) {
  if (!ValidFileName(fileName) || !ValidFrequency(freqInHz)) return -1;
  ModuleFileUtility utility(id_);
  const int32_t duration = utility.FileDuration(fileName, format, freqInHz);
  if (duration == -1) {
    durationMs = 0;
    return -1;
  }
  durationMs = static_cast<uint32_t>(duration);
  return 0;
}

int32_t MediaFileImpl::codec_info(CodecInst& codecInst) const {
  ScopedCriticalSection lock(crit_);
  if (!playingActive_ && !recordingActive_) {
    Trace::Add(kTraceError, kTraceFile, id_, "Neither playout nor recording has been initialized!");
    return -1;
  }
  // Both parts are needed: payload type 0 is a valid number, that of mu-law in RTP, so only an
  // empty name beside it shows that no codec is known.
  if (codec_.pltype == 0 && codec_.plname[0] == '\0') {
    Trace::Add(kTraceError, kTraceFile, id_, "The CodecInst for %s is unknown!", playingActive_ ? "Playback" : "Recording");
    return -1;
  }
  codecInst = codec_;
  return 0;
}

// Answers only while playing or recording, since the picture codec is held by the utility, which
// exists for that time. Any result of the utility other than 0 becomes -1.
int32_t MediaFileImpl::VideoCodecInfo(VideoCodec& videoCodec) const {
  ScopedCriticalSection lock(crit_);
  if (!playingActive_ && !recordingActive_) {
    Trace::Add(kTraceError, kTraceFile, id_, "Neither playout nor recording has been initialized!");
    return -1;
  }
  if (!ptrFileUtilityObj_) return -1;
  return ptrFileUtilityObj_->VideoCodecInfo(videoCodec) == 0 ? 0 : -1;
}

}  // namespace engine
