// Listing a package without its plain body (see package.h): the stored body is deciphered as a
// whole (it is no larger than the file), then inflated through a small window while the entry
// list is read from it. Nothing here allocates by a length read from the package beyond the
// bounded path record.
#include <zlib.h>

#include <algorithm>
#include <cstring>

#include "package/package.h"
#include "package/plog.h"

namespace vyr::package {

namespace {

// An entry's path record is a path, never a file: anything longer is a damaged list.
constexpr uint32_t kMaxPathRecord = 64 * 1024;
constexpr size_t kWindow = 64 * 1024;

uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

// The plain body as a byte stream: straight from memory, or inflated piece by piece.
class BodyStream {
 public:
  BodyStream(const uint8_t* data, size_t length, bool compressed, uint64_t plainLength)
      : compressed_(compressed), plainLength_(plainLength) {
    if (compressed_) {
      std::memset(&z_, 0, sizeof z_);
      z_.next_in = const_cast<Bytef*>(data);
      z_.avail_in = static_cast<uInt>(length);
      ok_ = inflateInit(&z_) == Z_OK;
      started_ = ok_;
      window_.resize(kWindow);
    } else {
      plain_ = data;
      plainLength_ = length;
    }
  }
  ~BodyStream() {
    if (started_) inflateEnd(&z_);
  }
  BodyStream(const BodyStream&) = delete;
  BodyStream& operator=(const BodyStream&) = delete;

  bool ok() const { return ok_; }
  uint64_t position() const { return position_; }
  bool AtEnd() { return position_ >= plainLength_; }

  // Copies `n` bytes to `out` (null: passes them over); false when the body ends first.
  bool Read(uint8_t* out, uint64_t n) {
    if (!ok_ || n > plainLength_ - std::min(position_, plainLength_)) return false;
    while (n > 0) {
      if (!compressed_) {
        if (out) std::memcpy(out, plain_ + position_, static_cast<size_t>(n));
        position_ += n;
        return true;
      }
      if (have_ == used_ && !Fill()) return false;
      const size_t take = static_cast<size_t>(std::min<uint64_t>(n, have_ - used_));
      if (out) {
        std::memcpy(out, window_.data() + used_, take);
        out += take;
      }
      used_ += take;
      position_ += take;
      n -= take;
    }
    return true;
  }

  // True when the inflated stream ends exactly at the claimed length.
  bool EndsCleanly() {
    if (!compressed_) return true;
    if (used_ != have_) return false;
    uint8_t extra;
    z_.next_out = &extra;
    z_.avail_out = 1;
    int rc = inflate(&z_, Z_NO_FLUSH);
    return rc == Z_STREAM_END && z_.avail_out == 1;
  }

 private:
  bool Fill() {
    z_.next_out = window_.data();
    z_.avail_out = static_cast<uInt>(window_.size());
    int rc = inflate(&z_, Z_NO_FLUSH);
    have_ = window_.size() - z_.avail_out;
    used_ = 0;
    if (rc != Z_OK && rc != Z_STREAM_END) ok_ = false;
    return ok_ && have_ > 0;
  }

  bool compressed_;
  bool ok_ = true;
  bool started_ = false;
  z_stream z_{};
  std::vector<uint8_t> window_;
  size_t have_ = 0, used_ = 0;
  const uint8_t* plain_ = nullptr;
  uint64_t plainLength_;
  uint64_t position_ = 0;
};

bool ReadTag(BodyStream* s, const char* tag) {
  uint8_t t[3];
  return s->Read(t, 3) && std::memcmp(t, tag, 3) == 0;
}

bool ReadU32(BodyStream* s, uint32_t* v) {
  uint8_t b[4];
  if (!s->Read(b, 4)) return false;
  *v = GetU32(b);
  return true;
}

}  // namespace

bool VYRPackageWalkImage(const uint8_t* image, size_t length, std::string_view keyText, std::string_view name,
                         VYRPackageHeader* header, std::string* customText, std::vector<PackageEntryInfo>* entries) {
  PackageHandle p = PackageObjectNew(-1, 0);
  p->path.assign(name.substr(0, 260));
  if (length < kPackageHeaderSize) {
    Log("VYRPackageWalk: [FAILED] \"%s\" - Unable to read package header (size does not match)", p->path.c_str());
    return false;
  }
  p->header.Parse(image);
  if (!VYRPackageCheckHeader(keyText, p.get())) return false;
  if (header) *header = p->header;
  if (customText) *customText = p->customText;
  const uint32_t flags = p->header.flags;
  if (p->header.mode == PKG_MODE_SINGLE) return true;

  const uint8_t* body = image + kPackageHeaderSize;
  size_t bodyLength = length - kPackageHeaderSize;
  Bytes deciphered;
  if (flags & PKG_ENCRYPTED) {
    deciphered.assign(body, body + bodyLength);
    if (!VYRPackageDecryptData(keyText, &deciphered, p.get())) return false;
    body = deciphered.data();
    bodyLength = deciphered.size();
  }
  uint64_t plainLength = bodyLength;
  if (flags & PKG_COMPRESSED) {
    plainLength = bodyLength >= 4 ? GetU32(body) : 0;
    const PackageExpansionLimits limits = VYRPackageExpansionLimits();
    if (bodyLength < 4 || plainLength > static_cast<uint64_t>(bodyLength - 4) * 1032 + 64 ||
        plainLength > limits.maxTotalBytes) {
      Log("VYRPackageWalk: [FAILED] \"%s\" - Invalid size", p->path.c_str());
      return false;
    }
    body += 4;
    bodyLength -= 4;
  }
  BodyStream stream(body, bodyLength, (flags & PKG_COMPRESSED) != 0, plainLength);
  const bool tagged = flags & PKG_TAGGED;
  auto damaged = [&] {
    if (!stream.ok()) {
      Log("VYRPackageWalk: [FAILED] \"%s\" - Unable to decompress", p->path.c_str());
    } else {
      Log("VYRPackageWalk: [FAILED] \"%s\" - Entry list damaged at byte %llu", p->path.c_str(),
          static_cast<unsigned long long>(stream.position()));
    }
    return false;
  };
  if (!stream.ok()) return damaged();
  std::string record;
  while (!stream.AtEnd()) {
    if (tagged && !ReadTag(&stream, "//{")) return damaged();
    uint32_t n = 0;
    if (!ReadU32(&stream, &n) || n == 0 || n > kMaxPathRecord) return damaged();
    record.resize(n);
    if (!stream.Read(reinterpret_cast<uint8_t*>(record.data()), n)) return damaged();
    PackageEntryInfo e;
    VYRPackageEntryPathFromRecord(record, &e.path, &e.type);
    if (e.type == '1') {
      if (!ReadU32(&stream, &e.length)) return damaged();
      if (tagged && !ReadTag(&stream, "//(")) return damaged();
      if (!stream.Read(nullptr, e.length)) return damaged();
      if (tagged && !ReadTag(&stream, ")//")) return damaged();
    }
    if (tagged && !ReadTag(&stream, "}//")) return damaged();
    entries->push_back(std::move(e));
  }
  if (!stream.EndsCleanly()) return damaged();
  return true;
}

}  // namespace vyr::package
