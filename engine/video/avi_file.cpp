// AVI writing and reading.
#include "engine/video/avi_file.h"

#include <algorithm>
#include <cstring>
#include <mutex>

#include "engine/system/trace.h"

namespace engine {

namespace {

// Writes and reads AVI files through one object, which serves either writing or reading until
// Close resets it. To write, the streams are described first, CreateFile then lays out a
// fixed-size header, chunks are appended, and Close adds the index and rewrites the header with
// the final sizes and counts. To read, Open parses the headers up to the movie data, and later
// reads walk the chunks forward, picking those of the requested stream. Both directions keep their
// own byte position, from which the offsets and list ends are worked out. Public calls take the
// same recursive lock, and the private helpers rely on their caller holding it.
constexpr uint32_t kRiff = MakeFourCc('R', 'I', 'F', 'F');
constexpr uint32_t kAvi = MakeFourCc('A', 'V', 'I', ' ');
constexpr uint32_t kList = MakeFourCc('L', 'I', 'S', 'T');
constexpr uint32_t kHdrl = MakeFourCc('h', 'd', 'r', 'l');
constexpr uint32_t kAvih = MakeFourCc('a', 'v', 'i', 'h');
constexpr uint32_t kStrl = MakeFourCc('s', 't', 'r', 'l');
constexpr uint32_t kStrh = MakeFourCc('s', 't', 'r', 'h');
constexpr uint32_t kStrf = MakeFourCc('s', 't', 'r', 'f');
constexpr uint32_t kStrd = MakeFourCc('s', 't', 'r', 'd');
constexpr uint32_t kStrn = MakeFourCc('s', 't', 'r', 'n');
constexpr uint32_t kJunk = MakeFourCc('J', 'U', 'N', 'K');
constexpr uint32_t kMovi = MakeFourCc('m', 'o', 'v', 'i');
constexpr uint32_t kIdx1 = MakeFourCc('i', 'd', 'x', '1');
constexpr uint32_t kVids = MakeFourCc('v', 'i', 'd', 's');
constexpr uint32_t kAuds = MakeFourCc('a', 'u', 'd', 's');
constexpr uint32_t kI420 = MakeFourCc('I', '4', '2', '0');
constexpr uint32_t kM4s2 = MakeFourCc('M', '4', 'S', '2');
constexpr uint32_t kAvifMustUseIndex = 0x20;
constexpr char kStreamName[12] = {'E', 'n', 'g', 'i', 'n', 'e', '.', 'a', 'v', 'i', ' ', 0};
// Chunk data starts at this offset whatever the header list holds.
constexpr long kHeaderListSpace = 2008;
// Caps what the reader keeps of a stream's config bytes, so a huge size field in a file cannot
// cause a huge allocation. Writing allows 16 times as much, 1024 bytes, and anything past 64 is
// dropped when read back.
constexpr size_t kMaxConfig = 64;

}  // namespace

AviFile::AviFile() : lock_(CriticalSectionWrapper::CreateCriticalSection()) {}

// The result of Close is lost here, so a caller who needs to know whether the index and header
// reached the disk must call Close itself. The lock goes last because Close uses it.
AviFile::~AviFile() {
  Close();
  delete lock_;
}

// Returns the object to its unused state so it can be set up again for either direction. The patch
// positions and the open type are left alone, because CreateFile and Open set them before they are
// used. Takes no lock itself.
void AviFile::Reset() {
  file_.reset();
  position_ = 0;
  header_.clear();
  building_header_ = false;
  mode_ = kNotSet;
  video_header_ = AVISTREAMHEADER();
  audio_header_ = AVISTREAMHEADER();
  video_format_ = BITMAPINFOHEADER_AVI();
  audio_format_ = WAVEFORMATEX_AVI();
  video_config_.clear();
  audio_config_.clear();
  write_video_ = write_audio_ = created_ = write_failed_ = false;
  video_chunk_id_ = audio_chunk_id_ = 0;
  video_frames_ = audio_chunks_ = 0;
  index_.clear();
  has_video_ = has_audio_ = false;
  video_stream_number_ = audio_stream_number_ = streams_ = 0;
  data_start_ = 0;
  loop_ = false;
  opened_ = false;
}

// ---- writing ----

bool AviFile::Put(const void* data, size_t length) {
  // An empty write succeeds before the pointer is looked at, so an empty chunk may come with null
  // data.
  if (length == 0) return true;
  const auto* bytes = static_cast<const uint8_t*>(data);
  // While the header is being built, bytes go to memory only. The position advances the same way
  // in both cases, so offsets noted during building are valid file offsets.
  if (building_header_) {
    header_.insert(header_.end(), bytes, bytes + length);
  } else if (!file_ || !file_->Write(bytes, static_cast<int>(length))) {
    // This flag stays set until Reset, so one failed write makes Close report failure even if
    // later writes succeed.
    write_failed_ = true;
    return false;
  }
  position_ += static_cast<long>(length);
  return true;
}

bool AviFile::Put32(uint32_t v) {
  // Bytes are split out by hand, lowest first, so the file is little-endian whatever the host's
  // byte order.
  const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                        static_cast<uint8_t>(v >> 24)};
  return Put(b, 4);
}

bool AviFile::Put16(uint16_t v) {
  const uint8_t b[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  return Put(b, 2);
}

// Emits exactly 56 bytes, the size CreateFile announces before calling it. The length field sits
// at byte 32 of them, which the patch positions depend on, so the order and widths must not
// change. The frame rectangle is stored as four 16-bit values.
bool AviFile::PutStreamHeaderBody(const AVISTREAMHEADER& h) {
  return Put32(h.fccType) && Put32(h.fccHandler) && Put32(h.dwFlags) && Put16(h.wPriority) && Put16(h.wLanguage) &&
         Put32(h.dwInitialFrames) && Put32(h.dwScale) && Put32(h.dwRate) && Put32(h.dwStart) && Put32(h.dwLength) &&
         Put32(h.dwSuggestedBufferSize) && Put32(h.dwQuality) && Put32(h.dwSampleSize) &&
         Put16(static_cast<uint16_t>(h.rcFrame.left)) && Put16(static_cast<uint16_t>(h.rcFrame.top)) &&
         Put16(static_cast<uint16_t>(h.rcFrame.right)) && Put16(static_cast<uint16_t>(h.rcFrame.bottom));
}

// Every patched field lies in the header, which is written again at close.
void AviFile::PatchAt(long position, uint32_t value) {
  for (int i = 0; i < 4; ++i) header_[static_cast<size_t>(position) + i] = static_cast<uint8_t>(value >> (8 * i));
}

int32_t AviFile::SetVideoStream(const AVISTREAMHEADER& header, const BITMAPINFOHEADER_AVI& format,
                                const uint8_t* config, int32_t config_length) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  // Streams can be described only before the file is created, since the header is sized from them.
  // The first call fixes the object to writing until Close.
  if (mode_ == kRead || created_) return -1;
  // The header list must leave room for the filler before byte 2048.
  if (config_length > static_cast<int32_t>(kMaxConfig * 16)) return -1;
  mode_ = kWrite;
  write_video_ = true;
  video_header_ = header;
  video_format_ = format;
  if (config != nullptr && config_length > 0) video_config_.assign(config, config + config_length);
  return 0;
}

int32_t AviFile::SetAudioStream(const AVISTREAMHEADER& header, const WAVEFORMATEX_AVI& format) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  if (mode_ == kRead || created_) return -1;
  mode_ = kWrite;
  write_audio_ = true;
  audio_header_ = header;
  audio_format_ = format;
  return 0;
}

int32_t AviFile::CreateFile(const char* file_name) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  if (mode_ != kWrite || created_ || (!write_video_ && !write_audio_) || file_name == nullptr) return -1;
  // With this handler the config bytes follow the 40-byte format inside the same chunk; with other
  // handlers they get a separate chunk with its own 8-byte prefix.
  const bool config_in_strf = video_header_.fccHandler == kM4s2;
  const uint32_t config_size = static_cast<uint32_t>(video_config_.size());
  // Sums the list type (4), stream header (8 + 56), format (8 + 40), config and name chunk (8 +
  // 12). Without config that is 136. It must match what is written below byte for byte, or readers
  // lose their place.
  const uint32_t video_list = 4 + 64 + 8 + 40 + (config_in_strf ? config_size : 0) +
                              (!config_in_strf && config_size > 0 ? 8 + config_size : 0) + 20;
  const uint32_t audio_list = 4 + 64 + 8 + 18 + 20;
  // Video without config plus audio gives 4 + 64 + 8 + 136 + 8 + 114 = 334. The largest accepted
  // config, 1024 bytes, brings it to 1366, still under the 2008 available.
  const uint32_t header_list =
      4 + 64 + (write_video_ ? 8 + video_list : 0) + (write_audio_ ? 8 + audio_list : 0);
  if (header_list > kHeaderListSpace) return -1;
  file_.reset(FileWrapper::Create());
  if (!file_ || file_->OpenFile(file_name, false) != 0) {
    file_.reset();
    return -1;
  }
  position_ = 0;
  header_.clear();
  building_header_ = true;
  const uint32_t streams = (write_video_ ? 1 : 0) + (write_audio_ ? 1 : 0);
  // A zero scale would divide by zero, so it counts as 1. The division is whole-number: 30000 /
  // 1001 gives 29 frames per second, hence 34482 microseconds per frame.
  const uint32_t scale = video_header_.dwScale == 0 ? 1 : video_header_.dwScale;
  const uint32_t fps = write_video_ ? video_header_.dwRate / scale : 0;
  bool ok = Put32(kRiff);
  // Holds the offset just past the size field, which itself is at byte 4; the patch at close
  // subtracts 4 for that reason.
  riff_size_pos_ = 8;
  ok = ok && Put32(0) && Put32(kAvi) && Put32(kList) && Put32(header_list) && Put32(kHdrl) && Put32(kAvih) && Put32(56);
  // The two flag values differ only in bit 0x100, set when both streams are present. Neither
  // contains the must-use-index bit, which the reader refuses.
  ok = ok && Put32(fps > 0 ? 1000000 / fps : 0) && Put32(0) && Put32(0) && Put32(streams == 2 ? 0x10910 : 0x10810);
  // Counts the bytes before this field: 32 up to the end of the main header's chunk prefix, then
  // four 32-bit values. Adding a field earlier would shift it.
  total_frames_pos_ = 48;
  ok = ok && Put32(0) && Put32(0) && Put32(streams) && Put32(write_video_ ? video_header_.dwSuggestedBufferSize : 0);
  ok = ok && Put32(write_video_ ? static_cast<uint32_t>(video_header_.rcFrame.right - video_header_.rcFrame.left) : 0);
  ok = ok && Put32(write_video_ ? static_cast<uint32_t>(video_header_.rcFrame.bottom - video_header_.rcFrame.top) : 0);
  ok = ok && Put32(0) && Put32(0) && Put32(0) && Put32(0);
  if (write_video_) {
    ok = ok && Put32(kList) && Put32(video_list) && Put32(kStrl) && Put32(kStrh) && Put32(56);
    video_length_pos_ = position_ + 32;
    ok = ok && PutStreamHeaderBody(video_header_);
    ok = ok && Put32(kStrf) && Put32(40 + (config_in_strf ? config_size : 0));
    const auto& f = video_format_;
    ok = ok && Put32(f.biSize) && Put32(static_cast<uint32_t>(f.biWidth)) && Put32(static_cast<uint32_t>(f.biHeight)) &&
         Put16(f.biPlanes) && Put16(f.biBitCount) && Put32(f.biCompression) && Put32(f.biSizeImage) &&
         Put32(static_cast<uint32_t>(f.biXPelsPerMeter)) && Put32(static_cast<uint32_t>(f.biYPelsPerMeter)) &&
         Put32(f.biClrUsed) && Put32(f.biClrImportant);
    if (config_in_strf) {
      ok = ok && Put(video_config_.data(), config_size);
    } else if (config_size > 0) {
      ok = ok && Put32(kStrd) && Put32(config_size) && Put(video_config_.data(), config_size);
    }
    ok = ok && Put32(kStrn) && Put32(12) && Put(kStreamName, 12);
  }
  if (write_audio_) {
    ok = ok && Put32(kList) && Put32(audio_list) && Put32(kStrl) && Put32(kStrh) && Put32(56);
    audio_length_pos_ = position_ + 32;
    ok = ok && PutStreamHeaderBody(audio_header_);
    const auto& w = audio_format_;
    ok = ok && Put32(kStrf) && Put32(18) && Put16(w.wFormatTag) && Put16(w.nChannels) && Put32(w.nSamplesPerSec) &&
         Put32(w.nAvgBytesPerSec) && Put16(w.nBlockAlign) && Put16(w.wBitsPerSample) && Put16(w.cbSize);
    ok = ok && Put32(kStrn) && Put32(12) && Put(kStreamName, 12);
  }
  // The filler absorbs whatever the header list leaves free: a list of 334 bytes gets 1674. The
  // total is then 20 + 334 + 8 + 1674 + 12 = 2048, where the first chunk begins.
  const uint32_t junk = static_cast<uint32_t>(kHeaderListSpace) - header_list;
  ok = ok && Put32(kJunk) && Put32(junk);
  const std::vector<uint8_t> zeros(junk, 0);
  ok = ok && Put(zeros.data(), zeros.size());
  ok = ok && Put32(kList);
  movi_size_pos_ = position_;
  ok = ok && Put32(0);
  movi_type_pos_ = position_;
  ok = ok && Put32(kMovi);
  building_header_ = false;
  const long header_length = position_;
  // The position restarts because the buffered header is only now going to the file. Ending at the
  // same length as before confirms that offsets taken while building hold on disk.
  position_ = 0;
  ok = ok && Put(header_.data(), header_.size()) && position_ == header_length;
  if (!ok) {
    file_.reset();
    return -1;
  }
  created_ = true;
  // The two digits are the stream's number, following the order of the stream lists above: video
  // comes first, so audio is 01 beside video and 00 alone.
  video_chunk_id_ = video_header_.fccHandler == kI420 ? MakeFourCc('0', '0', 'd', 'b') : MakeFourCc('0', '0', 'd', 'c');
  audio_chunk_id_ = write_video_ ? MakeFourCc('0', '1', 'w', 'b') : MakeFourCc('0', '0', 'w', 'b');
  index_.clear();
  return 0;
}

int32_t AviFile::WriteChunk(uint32_t chunk_id, const uint8_t* data, int32_t length, uint32_t* count) {
  if (length < 0 || (data == nullptr && length > 0)) return -1;
  const long position = position_;
  // Index offsets count from the list type in front of the data, not from the file start. With
  // that type at 2044 and the first chunk at 2048, the first offset is 4.
  const uint32_t offset = static_cast<uint32_t>(position - movi_type_pos_);
  bool ok = Put32(chunk_id) && Put32(static_cast<uint32_t>(length)) && Put(data, static_cast<size_t>(length));
  // Chunks start on even offsets, so an odd length gets one zero byte. It is left out of the
  // stored size but included in the return value: 5 bytes of data return 14.
  if (ok && (length & 1)) ok = Put("\0", 1);
  if (!ok) return -1;
  // Reached only after the whole chunk is written, so a failed one is neither indexed nor counted.
  index_.push_back({chunk_id, 0, offset, static_cast<uint32_t>(length)});
  ++*count;
  return 8 + length + (length & 1);
}

int32_t AviFile::WriteVideoChunk(const uint8_t* data, int32_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  if (mode_ != kWrite || !created_ || !write_video_) return -1;
  return WriteChunk(video_chunk_id_, data, length, &video_frames_);
}

int32_t AviFile::WriteAudioChunk(const uint8_t* data, int32_t length) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  if (mode_ != kWrite || !created_ || !write_audio_) return -1;
  return WriteChunk(audio_chunk_id_, data, length, &audio_chunks_);
}

bool AviFile::FinishWrittenFile() {
  const long movi_end = position_;
  // Must be taken before the index is appended, as the index lies outside this list. The size
  // covers the list type but not itself: with no chunks it is 2048 - 2040 - 4 = 4.
  PatchAt(movi_size_pos_, static_cast<uint32_t>(movi_end - movi_size_pos_ - 4));
  PatchAt(total_frames_pos_, video_frames_);
  if (write_video_) PatchAt(video_length_pos_, video_frames_);
  if (write_audio_) PatchAt(audio_length_pos_, audio_chunks_);
  bool ok = Put32(kIdx1) && Put32(static_cast<uint32_t>(16 * index_.size()));
  for (const auto& e : index_) ok = ok && Put32(e.ckid) && Put32(e.flags) && Put32(e.offset) && Put32(e.size);
  // Comes after the index because this size spans the whole file except its first 8 bytes.
  PatchAt(riff_size_pos_ - 4, static_cast<uint32_t>(position_ - 8));
  // The header again, now with the sizes and counts.
  ok = ok && file_->Rewind() == 0;
  // Overwrites the start of the file in place; the header kept its length, so the chunks behind it
  // are untouched. It must follow the last patch, since patches change only the copy in memory.
  ok = ok && file_->Write(header_.data(), static_cast<int>(header_.size()));
  return ok && file_->Flush() == 0 && !write_failed_;
}

int32_t AviFile::Close() {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  int32_t result = 0;
  if (file_) {
    // A file that was never fully created is only closed. With no file at all the result is 0, so
    // repeated calls do no harm.
    if (mode_ == kWrite && created_ && !FinishWrittenFile()) result = -1;
    file_->CloseFile();
  }
  Reset();
  return result;
}

// ---- reading ----

bool AviFile::Get(void* data, size_t length) {
  if (length == 0) return true;
  if (!file_) return false;
  const int n = file_->Read(data, static_cast<int>(length));
  // A short read fails but still moves the position by what arrived, keeping it in step with the
  // file.
  if (n > 0) position_ += n;
  return n == static_cast<int>(length);
}

bool AviFile::Get32(uint32_t& v) {
  uint8_t b[4];
  if (!Get(b, 4)) return false;
  // The top byte is widened to unsigned first, because shifting it by 24 as an int could run into
  // the sign bit.
  v = b[0] | b[1] << 8 | b[2] << 16 | static_cast<uint32_t>(b[3]) << 24;
  return true;
}

bool AviFile::Get16(uint16_t& v) {
  uint8_t b[2];
  if (!Get(b, 2)) return false;
  v = static_cast<uint16_t>(b[0] | b[1] << 8);
  return true;
}

// Skipping reads and drops: the file is read front to back only. The length is 64 bits wide
// so that a chunk's size and its pad byte never wrap: the largest odd size skips 4 GiB.
bool AviFile::Skip(uint64_t length) {
  uint8_t scratch[4096];
  while (length > 0) {
    // The minimum is taken in 64 bits before narrowing, so large lengths are not cut. Skipping
    // 10000 bytes takes steps of 4096, 4096 and 1808.
    const uint32_t step = static_cast<uint32_t>(std::min<uint64_t>(length, sizeof scratch));
    if (!Get(scratch, step)) return false;
    length -= step;
  }
  return true;
}

bool AviFile::SkipTo(long position) {
  // Going back is impossible here, so a target already passed is a failure; during parsing that
  // means a stream's contents ran past its list.
  if (position < position_) return false;
  return Skip(static_cast<uint64_t>(position - position_));
}

bool AviFile::Rewind() {
  if (!file_ || file_->Rewind() != 0) return false;
  position_ = 0;
  return true;
}

bool AviFile::ReadStreamHeaderBody(AVISTREAMHEADER& h) {
  uint16_t l = 0, t = 0, r = 0, b = 0;
  const bool ok = Get32(h.fccType) && Get32(h.fccHandler) && Get32(h.dwFlags) && Get16(h.wPriority) &&
                  Get16(h.wLanguage) && Get32(h.dwInitialFrames) && Get32(h.dwScale) && Get32(h.dwRate) &&
                  Get32(h.dwStart) && Get32(h.dwLength) && Get32(h.dwSuggestedBufferSize) && Get32(h.dwQuality) &&
                  Get32(h.dwSampleSize) && Get16(l) && Get16(t) && Get16(r) && Get16(b);
  // The caller has already consumed the chunk's id and size, so these two fields are filled in
  // from known values.
  h.fcc = kStrh;
  h.cb = 56;
  // The values pass through a signed 16-bit type so that 0xFFFF becomes -1 and not 65535.
  h.rcFrame = {static_cast<int16_t>(l), static_cast<int16_t>(t), static_cast<int16_t>(r), static_cast<int16_t>(b)};
  return ok;
}

bool AviFile::ReadTrailingChunks(long list_end, std::vector<uint8_t>& config) {
  while (true) {
    // Ending at or beyond the list's end both count as done; no attempt is made to step back.
    if (position_ >= list_end) return true;
    uint32_t id, size;
    if (!Get32(id) || !Get32(size)) return false;
    if (id == kStrn || id == kStrd) {
      const size_t keep = std::min<size_t>(size, id == kStrn ? 32 : kMaxConfig);
      std::vector<uint8_t> bytes(keep);
      if (!Get(bytes.data(), keep)) return false;
      // Replaces config bytes taken from the format chunk, if there were any. A name chunk is read
      // past and dropped. For 100 bytes of config, 64 are kept and 36 skipped.
      if (id == kStrd) config = bytes;
      if (!Skip(static_cast<uint32_t>(size - keep))) return false;
    } else if (!Skip(size)) {
      return false;
    }
  }
}

bool AviFile::ReadVideoFormat(long list_end) {
  uint32_t id, size;
  if (!Get32(id) || id != kStrf || !Get32(size)) return false;
  auto& f = video_format_;
  uint32_t w, h, xp, yp;
  if (!(Get32(f.biSize) && Get32(w) && Get32(h) && Get16(f.biPlanes) && Get16(f.biBitCount) &&
        Get32(f.biCompression) && Get32(f.biSizeImage) && Get32(xp) && Get32(yp) && Get32(f.biClrUsed) &&
        Get32(f.biClrImportant)))
    return false;
  f.biWidth = static_cast<int32_t>(w), f.biHeight = static_cast<int32_t>(h);
  f.biXPelsPerMeter = static_cast<int32_t>(xp), f.biYPelsPerMeter = static_cast<int32_t>(yp);
  // Bytes beyond the fixed 40 are codec config. A size of 140 leaves 100, of which 64 are kept and
  // 36 skipped so that the next chunk is still found.
  if (size > 40) {
    const uint32_t surplus = size - 40;
    const size_t keep = std::min<size_t>(surplus, kMaxConfig);
    video_config_.resize(keep);
    if (!Get(video_config_.data(), keep) || !Skip(static_cast<uint32_t>(surplus - keep))) return false;
  }
  if (!ReadTrailingChunks(list_end, video_config_)) return false;
  video_stream_number_ = streams_++;
  return true;
}

bool AviFile::ReadAudioFormat(long list_end) {
  uint32_t id, size;
  if (!Get32(id) || id != kStrf || !Get32(size) || size < 16) return false;
  auto& w = audio_format_;
  if (!(Get16(w.wFormatTag) && Get16(w.nChannels) && Get32(w.nSamplesPerSec) && Get32(w.nAvgBytesPerSec) &&
        Get16(w.nBlockAlign) && Get16(w.wBitsPerSample)))
    return false;
  uint32_t left = size - 16;
  // The extra-size field is optional: a 16-byte format ends before it, while an 18-byte one
  // includes it and leaves nothing for config.
  if (left >= 2) {
    if (!Get16(w.cbSize)) return false;
    left -= 2;
  }
  const size_t keep = std::min<size_t>(left, kMaxConfig);
  audio_config_.resize(keep);
  if (!Get(audio_config_.data(), keep) || !Skip(static_cast<uint32_t>(left - keep))) return false;
  if (!ReadTrailingChunks(list_end, audio_config_)) return false;
  audio_stream_number_ = streams_++;
  return true;
}

bool AviFile::ReadHeaders() {
  uint32_t id, size, type;
  if (!Get32(id) || id != kList || !Get32(size) || !Get32(type) || type != kHdrl) return false;
  // The size includes the list type, which has been read by now, so its 4 bytes are taken off. The
  // stream lists below compute their end before reading the type and need no such correction.
  const long hdrl_end = position_ - 4 + static_cast<long>(size);
  if (!Get32(id) || id != kAvih || !Get32(size)) return false;
  uint32_t avih[14];
  for (auto& v : avih)
    if (!Get32(v)) return false;
  const uint32_t flags = avih[3], stream_count = avih[6];
  // Chunks are read in file order and the index is not consulted, so a file that demands its index
  // is refused.
  if ((flags & kAvifMustUseIndex) || stream_count == 0) return false;
  for (uint32_t s = 0; s < stream_count; ++s) {
    if (!Get32(id) || id != kList || !Get32(size)) return false;
    const long list_end = position_ + static_cast<long>(size);
    if (!Get32(type) || type != kStrl || !Get32(id) || id != kStrh || !Get32(size)) return false;
    AVISTREAMHEADER header;
    if (!ReadStreamHeaderBody(header)) return false;
    // The first video and the first audio stream are used; further ones and other kinds are
    // skipped whole.
    if (header.fccType == kVids && !has_video_) {
      video_header_ = header;
      // A video stream that declares no frames fails the whole open, even when audio is wanted.
      // Audio has no such check.
      if (!ReadVideoFormat(list_end) || header.dwLength == 0) return false;
      has_video_ = true;
    } else if (header.fccType == kAuds && !has_audio_) {
      audio_header_ = header;
      if (!ReadAudioFormat(list_end)) return false;
      has_audio_ = true;
    } else if (!SkipTo(list_end)) {
      return false;
    }
  }
  if (!has_video_ && !has_audio_) return false;
  // Other writers put more in the header list (an extended header list) and more between it
  // and the data (an info list, padding): everything up to the data list is passed over,
  // within a bounded number of chunks.
  if (position_ < hdrl_end && !SkipTo(hdrl_end)) return false;
  for (int chunks = 0; chunks < 64; ++chunks) {
    if (!Get32(id) || !Get32(size)) return false;
    if (id == kList) {
      // The size counts the type just read, so below 4 the subtraction further down would wrap to
      // an enormous skip.
      if (size < 4 || !Get32(type)) return false;
      // The position is now just past the list type, at the first chunk. Open saves it as the
      // point to which looping reads return.
      if (type == kMovi) return true;
      if (!Skip(uint64_t{size} - 4 + (size & 1))) return false;
    } else if (!Skip(uint64_t{size} + (size & 1))) {
      return false;
    }
  }
  return false;
}

int32_t AviFile::Open(AVIStreamType type, const char* file_name, bool loop) {
  Trace::Add(kTraceStateInfo, kTraceVideo, -1, "OpenAVIFile(%s)", file_name ? file_name : "");
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  if (mode_ != kNotSet) return -1;
  // Set before anything can fail, so after a failed open the object still counts as reading and
  // needs Close before it can be used again.
  mode_ = kRead;
  if (file_name == nullptr) {
    Trace::Add(kTraceError, kTraceVideo, -1, "\tfileName not valid!");
    return -1;
  }
  // Opened as looping so that a read at the end leaves it open and the scan can restart.
  file_.reset(FileWrapper::Create());
  position_ = 0;
  if (!file_ || file_->OpenFile(file_name, true, true) != 0) {
    file_.reset();
    Trace::Add(kTraceError, kTraceVideo, -1, "Could not open file!");
    return -1;
  }
  uint32_t id, size, form;
  auto fail = [this](const char* message) {
    Trace::Add(kTraceError, kTraceVideo, -1, "%s", message);
    file_.reset();
    return -1;
  };
  if (!Get32(id) || id != kRiff || !Get32(size)) return fail("Not a RIFF file!");
  if (!Get32(form) || form != kAvi) return fail("Not an AVI file!");
  if (!ReadHeaders()) return fail("Unsupported or corrupt AVI format");
  // These are set only once all headers have parsed; the opened flag goes last and is what allows
  // chunk reads.
  data_start_ = position_;
  open_type_ = type;
  loop_ = loop;
  opened_ = true;
  return 0;
}

// On entry length is the buffer's capacity, on success the chunk's size, and on failure 0. An id2
// of 0 means there is no second id to match. The scan continues from wherever the last call
// stopped.
int32_t AviFile::ReadMoviSubChunk(uint8_t* data, int32_t& length, uint32_t id, uint32_t id2) {
  if (!opened_ || !file_) {
    Trace::Add(kTraceDebug, kTraceVideo, -1, "AviFile::ReadMoviSubChunk(): File not open!");
    length = 0;
    return -1;
  }
  // A looping scan restarts at most once without finding a chunk of the stream, so a file
  // that holds none ends the read instead of spinning.
  bool found_since_restart = false;
  bool restarted = false;
  while (true) {
    uint32_t chunk_id, size;
    // The end is noticed by a failed read, not by the list's size. An index behind the data is
    // simply another chunk with a different id and is skipped.
    if (Get32(chunk_id) && Get32(size)) {
      if (chunk_id == id || (id2 != 0 && chunk_id == id2)) {
        found_since_restart = true;
        if (length < 0 || size > static_cast<uint32_t>(length)) {
          Trace::Add(kTraceDebug, kTraceVideo, -1, "AviFile::ReadMoviSubChunk(): AVI read buffer too small!");
          // The chunk is passed over, not kept for a retry: a call with a larger buffer gets the
          // next one. The skip also leaves the position on a chunk boundary.
          Skip(uint64_t{size} + (size & 1));
          length = 0;
          return -1;
        }
        // Data cut off midway ends the call with an error, even when looping.
        if (!Get(data, size)) break;
        if (size & 1) {
          uint8_t pad;
          // The result is ignored on purpose of the data already being complete: a last chunk
          // whose pad byte is absent still succeeds.
          Get(&pad, 1);
        }
        length = static_cast<int32_t>(size);
        return 0;
      }
      if (Skip(uint64_t{size} + (size & 1))) continue;
    }
    // Both flags are local, so the limit applies per call: with no matching chunk, a looping read
    // makes one pass to the end, one from the start, then fails.
    if (!loop_ || (restarted && !found_since_restart)) {
      Trace::Add(kTraceDebug, kTraceVideo, -1,
                 "AviFile::ReadMoviSubChunk(): Reached end of AVI                             file!");
      length = 0;
      return -1;
    }
    Trace::Add(kTraceDebug, kTraceVideo, -1,
               "AviFile::ReadMoviSubChunk(): Reached end of AVI                              data file, starting "
               "from the beginning.");
    // There is no direct seek, so returning to the data means going to byte 0 and reading forward
    // over the headers.
    if (!Rewind() || !SkipTo(data_start_)) {
      length = 0;
      return -1;
    }
    restarted = true;
    found_since_restart = false;
  }
  length = 0;
  return -1;
}

int32_t AviFile::ReadVideo(uint8_t* data, int32_t& length) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  if (mode_ != kRead) return -1;
  if (open_type_ != AVI_VIDEO) {
    length = 0;
    Trace::Add(kTraceDebug, kTraceVideo, -1, "File not open as video!");
    return -1;
  }
  // At most one video and one audio stream are accepted, so the number is 0 or 1. Video listed
  // after audio is looked for as 01dc or 01db.
  const char digit = static_cast<char>('0' + (video_stream_number_ == 1 || video_stream_number_ == 2 ? video_stream_number_ : 0));
  // Both endings are accepted because the writer itself uses db for I420 and dc for other
  // handlers.
  return ReadMoviSubChunk(data, length, MakeFourCc('0', digit, 'd', 'c'), MakeFourCc('0', digit, 'd', 'b'));
}

int32_t AviFile::ReadAudio(uint8_t* data, int32_t& length) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  if (mode_ != kRead) return -1;
  if (open_type_ != AVI_AUDIO) {
    length = 0;
    Trace::Add(kTraceDebug, kTraceVideo, -1, "File not open as audio!");
    return -1;
  }
  const char digit = static_cast<char>('0' + (audio_stream_number_ == 1 || audio_stream_number_ == 2 ? audio_stream_number_ : 0));
  return ReadMoviSubChunk(data, length, MakeFourCc('0', digit, 'w', 'b'), 0);
}

int32_t AviFile::VideoStreamInfo(AVISTREAMHEADER& header, BITMAPINFOHEADER_AVI& format, uint8_t* config,
                                 int32_t& config_length) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  // Also answers while writing, once the file is created, whereas the audio counterpart answers
  // only for an opened file.
  if (!(mode_ == kRead && opened_) && !created_) return -1;
  header = video_header_;
  format = video_format_;
  // config_length goes in as capacity and comes out as bytes copied. A null or too small buffer
  // gives 0 while the call still succeeds, so 0 does not prove that the stream has no config.
  if (config != nullptr && config_length >= static_cast<int32_t>(video_config_.size())) {
    if (!video_config_.empty()) std::memcpy(config, video_config_.data(), video_config_.size());
    config_length = static_cast<int32_t>(video_config_.size());
  } else {
    config_length = 0;
  }
  return 0;
}

int32_t AviFile::AudioStreamInfo(WAVEFORMATEX_AVI& format) {
  std::lock_guard<std::recursive_mutex> guard(lock_->native());
  // Opening for video does not block this: the check is on the file being open, not on which
  // stream was requested. A file without audio yields the default format.
  if (mode_ != kRead || !opened_) return -1;
  format = audio_format_;
  return 0;
}

}  // namespace engine
