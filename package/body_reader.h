// The plain body of a package image read front to back while it inflates: entry by entry, each
// entry's data handed over in pieces of at most 64 KB. Used where the whole plain body must not
// be held (listing, extraction of large packages to a folder). Every length is checked against
// what the body holds before it is used.
#pragma once

#include <zlib.h>

#include <functional>
#include <string>
#include <vector>

#include "package/package.h"

namespace vyr::package {

class PackageBodyReader {
 public:
  // Receives a piece of an entry's data; false stops the reading.
  using ChunkSink = std::function<bool(const uint8_t* data, size_t length)>;

  PackageBodyReader() = default;
  ~PackageBodyReader();
  PackageBodyReader(const PackageBodyReader&) = delete;
  PackageBodyReader& operator=(const PackageBodyReader&) = delete;

  // Checks the header under the key text, deciphers the stored body and starts inflating it;
  // false (with a log line) when the header is refused or the claimed size passes the limits.
  bool Open(const uint8_t* image, size_t length, std::string_view keyText, std::string_view name);
  // Right after Open: inflates the whole body into nothing; true when it inflates to exactly
  // the length it claims, as one stream with nothing stored after it.
  bool Drain();
  // Reads a body that is already plain (a package opened whole) by the same rules.
  bool OpenPlain(const PackageObject& package, const uint8_t* plain, size_t length);
  // Walks every entry to the end of the body (a single-entry body has no list): false when the
  // list is damaged or the body does not end exactly after it.
  bool WalkEntries(std::vector<PackageEntryInfo>* entries);
  const VYRPackageHeader& Header() const { return package_->header; }
  const std::string& CustomText() const { return package_->customText; }
  // Bytes of the body as stored, and of the plain body it claims.
  uint64_t StoredLength() const { return storedLength_; }
  uint64_t PlainLength() const { return plainLength_; }

  bool AtEnd() const { return position_ >= plainLength_; }
  // The next entry's record (for a file, up to its data); then EntryData passes its data to
  // `sink` (or over it, when null) and reads the entry's closing tags.
  bool NextEntry(PackageEntryInfo* entry);
  bool EntryData(const PackageEntryInfo& entry, const ChunkSink& sink);
  // After the last entry: true when the inflated body ends exactly there.
  bool Finish();
  // The record NextEntry read last, as stored (type byte and path).
  const std::string& Record() const { return record_; }

 private:
  const char* Path() const { return package_->path.c_str(); }
  bool Fill();
  bool Read(uint8_t* out, uint64_t n, const ChunkSink& sink = nullptr);
  bool ReadTag(const char* tag);
  bool ReadU32(uint32_t* value);
  bool EndsCleanly();
  bool Damaged();

  PackageHandle package_;
  bool tagged_ = false;
  bool compressed_ = false;
  bool ok_ = true;
  bool started_ = false;
  bool sinkRefused_ = false;  // the receiver stopped the reading: not a fault of the package
  z_stream z_{};
  Bytes deciphered_;
  std::vector<uint8_t> window_;
  size_t have_ = 0, used_ = 0;
  const uint8_t* plain_ = nullptr;
  uint64_t storedLength_ = 0;
  uint64_t plainLength_ = 0;
  uint64_t position_ = 0;
  std::string record_;
};

}  // namespace vyr::package
