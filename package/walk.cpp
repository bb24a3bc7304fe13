// Reading a package's entry list while its body inflates (see body_reader.h and package.h):
// the stored body is deciphered as a whole (it is no larger than the file), then inflated
// through a small window. Nothing here allocates by a length read from the package beyond the
// bounded path record.
#include "package/body_reader.h"

#include <algorithm>
#include <cstring>

#include "package/plog.h"

namespace vyr::package {

namespace {

// An entry's path record is a path, never a file: anything longer is a damaged list.
constexpr uint32_t kMaxPathRecord = 64 * 1024;
constexpr size_t kWindow = 64 * 1024;

// Assembles the value byte by byte, lowest first, so it depends on neither the host's byte order
// nor alignment: 01 02 00 00 gives 513.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

}  // namespace

PackageBodyReader::~PackageBodyReader() {
  // inflateEnd is due only after a successful inflateInit, and `started_` records exactly that.
  if (started_) inflateEnd(&z_);
}

bool PackageBodyReader::Open(const uint8_t* image, size_t length, std::string_view keyText, std::string_view name) {
  package_ = PackageObjectNew(-1, 0);
  package_->path.assign(name.substr(0, 260));
  if (length < kPackageHeaderSize) {
    Log("VYRPackageWalk: [FAILED] \"%s\" - Unable to read package header (size does not match)", Path());
    return false;
  }
  package_->header.Parse(image);
  if (!VYRPackageCheckHeader(keyText, package_.get())) return false;
  const uint32_t flags = package_->header.flags;
  tagged_ = flags & PKG_TAGGED;
  const uint8_t* body = image + kPackageHeaderSize;
  size_t bodyLength = length - kPackageHeaderSize;
  storedLength_ = bodyLength;
  if (flags & PKG_ENCRYPTED) {
    // The image is const, so deciphering works on a copy owned by the reader. Without encryption
    // the reader points straight into `image`, which must then outlive it.
    deciphered_.assign(body, body + bodyLength);
    if (!VYRPackageDecryptData(keyText, &deciphered_, package_.get())) return false;
    body = deciphered_.data();
    bodyLength = deciphered_.size();
  }
  compressed_ = (flags & PKG_COMPRESSED) != 0;
  if (!compressed_) {
    plain_ = body;
    plainLength_ = bodyLength;
    return true;
  }
  plainLength_ = bodyLength >= 4 ? GetU32(body) : 0;
  const PackageExpansionLimits limits = VYRPackageExpansionLimits();
  // Deflate cannot expand data by more than about 1032 to 1, so a larger claim is false. A body of
  // 104 bytes holds 100 compressed ones and may claim at most 103264. The length test comes first
  // because bodyLength - 4 would wrap for a shorter body.
  if (bodyLength < 4 || plainLength_ > static_cast<uint64_t>(bodyLength - 4) * 1032 + 64 ||
      plainLength_ > limits.maxTotalBytes) {
    Log("VYRPackageWalk: [FAILED] \"%s\" - Invalid size", Path());
    return false;
  }
  std::memset(&z_, 0, sizeof z_);
  z_.next_in = const_cast<Bytef*>(body + 4);
  z_.avail_in = static_cast<uInt>(bodyLength - 4);
  ok_ = inflateInit(&z_) == Z_OK;
  started_ = ok_;
  window_.resize(kWindow);
  if (!ok_) Log("VYRPackageWalk: [FAILED] \"%s\" - Unable to decompress", Path());
  return ok_;
}

bool PackageBodyReader::Fill() {
  z_.next_out = window_.data();
  z_.avail_out = static_cast<uInt>(window_.size());
  int rc = inflate(&z_, Z_NO_FLUSH);
  have_ = window_.size() - z_.avail_out;
  used_ = 0;
  // Reaching the end of the stream is no error, but if it yields no bytes the result is still
  // false: the caller wanted more than the stream holds.
  if (rc != Z_OK && rc != Z_STREAM_END) ok_ = false;
  return ok_ && have_ > 0;
}

bool PackageBodyReader::Read(uint8_t* out, uint64_t n, const ChunkSink& sink) {
  // The request is checked against the claimed length before any byte is delivered. std::min keeps
  // the subtraction from wrapping if the position is already beyond that length.
  if (!ok_ || n > plainLength_ - std::min(position_, plainLength_)) return false;
  while (n > 0) {
    const uint8_t* from;
    size_t take;
    if (!compressed_) {
      from = plain_ + position_;
      take = static_cast<size_t>(std::min<uint64_t>(n, kWindow));
    } else {
      if (have_ == used_ && !Fill()) return false;
      from = window_.data() + used_;
      take = static_cast<size_t>(std::min<uint64_t>(n, have_ - used_));
      used_ += take;
    }
    if (out) {
      std::memcpy(out, from, take);
      out += take;
    }
    // Chunks are passed on as they are read, so a sink may have received part of the data before a
    // later chunk fails. `sinkRefused_` lets EntryData tell a refusal by the sink from damage.
    if (sink && !sink(from, take)) {
      sinkRefused_ = true;
      return false;
    }
    position_ += take;
    n -= take;
  }
  return true;
}

bool PackageBodyReader::EndsCleanly() {
  if (!compressed_) return true;
  // Bytes left in the window are output that nobody consumed, so the stream holds more than was
  // read.
  if (used_ != have_) return false;
  uint8_t extra;
  z_.next_out = &extra;
  // One spare byte of output lets inflate process the stream's trailer and reveals any surplus
  // data, which would use that byte up.
  z_.avail_out = 1;
  int rc = inflate(&z_, Z_NO_FLUSH);
  // One stream that ends exactly at the claimed length, and nothing stored after it: a second
  // stream or trailing bytes are not part of any package we write.
  return rc == Z_STREAM_END && z_.avail_out == 1 && z_.avail_in == 0;
}

bool PackageBodyReader::Damaged() {
  if (!ok_) {
    Log("VYRPackageWalk: [FAILED] \"%s\" - Unable to decompress", Path());
  } else {
    Log("VYRPackageWalk: [FAILED] \"%s\" - Entry list damaged at byte %llu", Path(),
        static_cast<unsigned long long>(position_));
  }
  // The result is false on both paths, so callers can log and fail in a single return statement.
  return false;
}

bool PackageBodyReader::ReadTag(const char* tag) {
  uint8_t t[3];
  return Read(t, 3) && std::memcmp(t, tag, 3) == 0;
}

bool PackageBodyReader::ReadU32(uint32_t* v) {
  uint8_t b[4];
  if (!Read(b, 4)) return false;
  *v = GetU32(b);
  return true;
}

bool PackageBodyReader::NextEntry(PackageEntryInfo* e) {
  // A tagged entry is "//{", path length, path record, data length, "//(", data, ")//", "}//".
  // With a 10-byte record and 5 bytes of data that makes 3+4+10+4+3+5+3+3 = 35 bytes. Untagged
  // packages leave out the four markers. EntryData must follow with the same entry before the next
  // call, or the reader stands in the middle of an entry.
  if (tagged_ && !ReadTag("//{")) return Damaged();
  uint32_t n = 0;
  if (!ReadU32(&n) || n == 0 || n > kMaxPathRecord) return Damaged();
  record_.resize(n);
  if (!Read(reinterpret_cast<uint8_t*>(record_.data()), n)) return Damaged();
  *e = PackageEntryInfo();
  VYRPackageEntryPathFromRecord(record_, &e->path, &e->type);
  if (e->type == '1') {
    if (!ReadU32(&e->length)) return Damaged();
    if (tagged_ && !ReadTag("//(")) return Damaged();
  }
  return true;
}

bool PackageBodyReader::EntryData(const PackageEntryInfo& e, const ChunkSink& sink) {
  if (e.type == '1') {
    // A refusal by the sink is the caller's own decision, so it fails without being logged as a
    // damaged list.
    if (!Read(nullptr, e.length, sink)) return sinkRefused_ ? false : Damaged();
    if (tagged_ && !ReadTag(")//")) return Damaged();
  }
  if (tagged_ && !ReadTag("}//")) return Damaged();
  return true;
}

bool PackageBodyReader::Finish() { return EndsCleanly() ? true : Damaged(); }

bool PackageBodyReader::Drain() {
  if (!compressed_) {
    position_ = plainLength_;
    return true;
  }
  while (ok_) {
    z_.next_out = window_.data();
    z_.avail_out = static_cast<uInt>(window_.size());
    const int rc = inflate(&z_, Z_NO_FLUSH);
    // Counts the output without keeping it. Bytes still unread in the window are not included, so
    // call this before any Read or once the window is used up; otherwise the final length does not
    // match.
    position_ += window_.size() - z_.avail_out;
    if (position_ > plainLength_) return false;
    if (rc == Z_STREAM_END) return position_ == plainLength_ && z_.avail_in == 0;
    // This also covers input that runs out before the stream ends, so a truncated body fails
    // instead of looping.
    if (rc != Z_OK) ok_ = false;
  }
  return false;
}

bool PackageBodyReader::OpenPlain(const PackageObject& package, const uint8_t* plain, size_t length) {
  package_ = PackageObjectNew(-1, 0);
  package_->path = package.path;
  package_->header = package.header;
  tagged_ = (package.header.flags & PKG_TAGGED) != 0;
  compressed_ = false;
  // The bytes are not copied, so `plain` must stay valid for as long as the reader is used.
  plain_ = plain;
  plainLength_ = length;
  storedLength_ = package.storedSize;
  return true;
}

bool PackageBodyReader::WalkEntries(std::vector<PackageEntryInfo>* entries) {
  // A package in this mode is not walked as an entry list, so there is nothing to check.
  if (Header().mode == PKG_MODE_SINGLE) return true;
  while (!AtEnd()) {
    PackageEntryInfo e;
    if (!NextEntry(&e) || !EntryData(e, nullptr)) return false;
    // Added once the entry's data and closing markers have been read. If a later entry fails, the
    // vector keeps those gathered so far.
    if (entries) entries->push_back(std::move(e));
  }
  return Finish();
}

bool VYRPackageCheckEntryList(const PackageObject* package) {
  if (package == nullptr || package->header.mode == PKG_MODE_SINGLE) return true;
  PackageBodyReader reader;
  // A deferred body is still in its stored form and is deciphered and inflated during the walk;
  // otherwise the walk runs over the plain content already in memory.
  if (package->bodyDeferred) {
    if (!reader.Open(package->storedImage.data(), package->storedImage.size(), package->keyText, package->path)) {
      return false;
    }
  } else {
    reader.OpenPlain(*package, package->content.data(), package->content.size());
  }
  return reader.WalkEntries(nullptr);
}

bool VYRPackageWalkImage(const uint8_t* image, size_t length, std::string_view keyText, std::string_view name,
                         VYRPackageHeader* header, std::string* customText, std::vector<PackageEntryInfo>* entries) {
  PackageBodyReader reader;
  if (!reader.Open(image, length, keyText, name)) return false;
  // The header and custom text are handed over before the walk, so they are filled in even when
  // the entry list turns out to be damaged.
  if (header) *header = reader.Header();
  if (customText) *customText = reader.CustomText();
  return reader.WalkEntries(entries);
}

}  // namespace vyr::package
