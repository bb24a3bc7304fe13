// Signature record, resource trailer and branding (see signature.h). The trailer is parsed
// with every length checked against the file; a damaged trailer reads as "no signature".
#include "package/signature.h"

#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <mutex>
#include <thread>

#include "core/runtime/crypto.h"
#include "package/loader.h"
#include "package/program_library.h"
#include "package/plog.h"
#include "package/vfs.h"

namespace vyr::package {

namespace {

namespace fs = std::filesystem;

constexpr char kTrailerMagic[8] = {'V', 'Y', 'R', 'R', 'S', 'R', 'C', '1'};
// The footer is the record count, the byte length of the records and the magic: 4 + 4 + 8 bytes at
// the very end of the file.
constexpr size_t kFooterSize = 16;
// The first 64 bytes of a record hold the marker, type, payload length, kind and flags and stay
// plain. The rest is enciphered.
constexpr size_t kInfoOffset = 64;
// The cipher works on whole 8-byte blocks, and 16,488 bytes are exactly 2,061 of them. A change to
// the record's fields must keep this a multiple of 8.
constexpr size_t kInfoSize = kSignatureRecordSize - kInfoOffset;  // 16,488
constexpr int kAttempts = 5;

// WithRetries waits through this pointer, so the one-second pauses can be exchanged through
// VYRCCSetRetryPause.
void (*g_pause)(unsigned) = [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };

// Held while VYRCCCheckSignature fills in the state and while the state is reset.
std::mutex g_stateLock;
SignatureState g_state;

// Stores the low byte first whatever the host's own order: 0x01020304 becomes 04 03 02 01.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before its shift. As a plain int, a byte of 0x80 or more
// shifted by 24 would run into the sign bit.
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

// Writes no terminator itself, so the block must be zero-filled beforehand, as Serialize does. A
// slot of 65 takes up to 64 bytes and a longer text is cut.
void PutText(uint8_t* block, size_t offset, size_t slot, const std::string& s) {
  std::memcpy(block + offset, s.data(), std::min(s.size(), slot - 1));  // the last byte stays zero
}
// Reads at most slot - 1 bytes, so a slot without any terminator still ends inside itself.
std::string GetText(const uint8_t* block, size_t offset, size_t slot) {
  const char* p = reinterpret_cast<const char*>(block + offset);
  return std::string(p, strnlen(p, slot - 1));
}

// Works in place. An empty key or a length that is no multiple of 8 fails before the data is
// touched, and a key longer than Blowfish accepts is cut to its limit.
bool Cipher(bool encrypt, std::string_view key, uint8_t* data, size_t length) {
  size_t k = std::min(key.size(), kBlowfishMaxKeyBytes);
  if (!k || length % 8) return false;
  return encrypt ? BlowfishEncryptWithKey(k, length, key.data(), data, data, BLOWFISH_MODE_CBC) != 0
                 : BlowfishDecryptWithKey(k, length, key.data(), data, data, BLOWFISH_MODE_CBC) != 0;
}

// An executable taken apart for rewriting. Without a usable trailer the image is the whole file
// and the items are empty. The map keeps items sorted by type and name, so equal items are written
// back in the same order.
struct Resources {
  Bytes image;  // the executable without its trailer
  std::map<std::pair<std::string, std::string>, Bytes> items;
};

// Parses the trailer records in `trailer` (the bytes between the image and the footer).
bool ParseTrailerItems(const uint8_t* f, size_t start, size_t end, uint32_t count,
                       std::map<std::pair<std::string, std::string>, Bytes>* out) {
  size_t pos = start;
  // Reads one field, a 4-byte length and then that many bytes. pos never passes end, so comparing
  // against end - pos cannot overflow, even for a length of 0xFFFFFFFF.
  auto take = [&](std::string* s, Bytes* b) {
    if (end - pos < 4) return false;
    uint32_t n = GetU32(f + pos);
    pos += 4;
    if (n > end - pos) return false;
    if (s) s->assign(reinterpret_cast<const char*>(f + pos), n);
    if (b) b->assign(f + pos, f + pos + n);
    pos += n;
    return true;
  };
  // Records are gathered in a local map, so a trailer that turns out damaged halfway leaves the
  // caller's map as it was.
  std::map<std::pair<std::string, std::string>, Bytes> items;
  // The count comes from the file, but a record takes at least 12 bytes for its three lengths. An
  // inflated count therefore fails as soon as the bytes run out.
  for (uint32_t i = 0; i < count; ++i) {
    std::string type, name;
    Bytes data;
    if (!take(&type, nullptr) || !take(&name, nullptr) || !take(nullptr, &data)) return false;
    items[{type, name}] = std::move(data);
  }
  *out = std::move(items);
  return true;
}

// Reads only the resource trailer of an executable: start-up looks up its signature record
// on every run, and the image itself is megabytes that need not be read for that.
bool LoadResourceItems(std::string_view exePath, std::map<std::pair<std::string, std::string>, Bytes>* items) {
  std::ifstream f(ToHostPath(exePath), std::ios::binary);
  if (!f) return false;
  std::error_code ec;
  // On Linux a directory can be opened as a stream, so the successful open above does not prove
  // that this is a file.
  if (fs::is_directory(ToHostPath(exePath), ec)) return false;
  f.seekg(0, std::ios::end);
  std::streamoff size = f.tellg();
  if (size < 0) return false;
  items->clear();
  // From here on, true with no items means a readable file that carries no resources; false is
  // kept for a file that cannot be read.
  if (static_cast<uint64_t>(size) < kFooterSize) return true;
  uint8_t footer[kFooterSize];
  f.seekg(size - static_cast<std::streamoff>(kFooterSize));
  if (!f.read(reinterpret_cast<char*>(footer), kFooterSize)) return false;
  if (std::memcmp(footer + 8, kTrailerMagic, 8) != 0) return true;
  uint32_t count = GetU32(footer), length = GetU32(footer + 4);
  if (length > static_cast<uint64_t>(size) - kFooterSize) return true;  // not ours: a plain image
  Bytes trailer(length);
  // In a file of 1,000 bytes the footer starts at 984, and with a length of 200 the records start
  // at 784.
  f.seekg(size - static_cast<std::streamoff>(kFooterSize) - length);
  if (length && !f.read(reinterpret_cast<char*>(trailer.data()), length)) return false;
  std::map<std::pair<std::string, std::string>, Bytes> parsed;
  // A trailer that does not parse leaves the items empty and still counts as a successful read.
  if (ParseTrailerItems(trailer.data(), 0, trailer.size(), count, &parsed)) *items = std::move(parsed);
  return true;
}

// Unlike LoadResourceItems this reads the whole file, because its callers write the image back
// with changed items.
bool LoadResources(std::string_view exePath, Resources* r) {
  if (!ReadWholeFile(exePath, &r->image)) return false;
  Bytes& f = r->image;
  if (f.size() < kFooterSize || std::memcmp(f.data() + f.size() - 8, kTrailerMagic, 8) != 0) return true;
  uint32_t count = GetU32(f.data() + f.size() - 16);
  uint32_t length = GetU32(f.data() + f.size() - 12);
  if (length > f.size() - kFooterSize) return true;  // not ours: treat as plain image
  size_t start = f.size() - kFooterSize - length, end = f.size() - kFooterSize;
  std::map<std::pair<std::string, std::string>, Bytes> items;
  // With a damaged trailer the image keeps the entire file, trailer bytes included, and the items
  // stay empty.
  if (!ParseTrailerItems(f.data(), start, end, count, &items)) return true;
  r->items = std::move(items);
  // The old trailer is cut off only after it has parsed. StoreResources appends a new one to this
  // image, so the two would otherwise pile up.
  f.resize(start);
  return true;
}

// Builds the complete file in memory: the image, then type, name and data of the items, each
// behind its own length, then the footer.
bool StoreResources(std::string_view exePath, const Resources& r) {
  Bytes out = r.image;
  size_t start = out.size();
  auto put = [&](const void* d, size_t n) {
    uint8_t len[4];
    PutU32(len, static_cast<uint32_t>(n));
    out.insert(out.end(), len, len + 4);
    const uint8_t* b = static_cast<const uint8_t*>(d);
    out.insert(out.end(), b, b + n);
  };
  for (auto& [key, data] : r.items) {
    put(key.first.data(), key.first.size());
    put(key.second.data(), key.second.size());
    put(data.data(), data.size());
  }
  // Without items no footer is written, so the file ends as a plain image and reads back as one.
  if (!r.items.empty()) {
    uint8_t footer[kFooterSize];
    PutU32(footer, static_cast<uint32_t>(r.items.size()));
    // The length covers the records without the footer. One item with a type of 1 byte, a name of
    // 1 and data of 3 gives 3 x 4 + 5 = 17.
    PutU32(footer + 4, static_cast<uint32_t>(out.size() - start));
    std::memcpy(footer + 8, kTrailerMagic, 8);
    out.insert(out.end(), footer, footer + kFooterSize);
  }
  // Written beside the target and renamed over it, so a running copy is never changed.
  std::string host = ToHostPath(exePath), tmp = host + ".vyrtmp";
  {
    // The stream lives in its own block, so it is closed before the permissions are set and the
    // file is renamed.
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    if (!f.write(reinterpret_cast<const char*>(out.data()), static_cast<std::streamsize>(out.size()))) return false;
  }
  std::error_code ec;
  // The new file starts with default permissions. Copying the target's keeps an executable
  // runnable after the rename.
  fs::perms perms = fs::status(host, ec).permissions();
  if (!ec) fs::permissions(tmp, perms, ec);
  fs::rename(tmp, host, ec);
  if (ec) fs::remove(tmp, ec);
  return !ec;
}

// The first attempt runs at once and a pause precedes each later one, so five failures cost four
// pauses. The attempt is run again from its start, so it must not rely on what a failed run left
// behind.
template <typename Fn>
bool WithRetries(const char* who, Fn attempt) {
  for (int i = 0; i < kAttempts; ++i) {
    if (i) {
      Log("%s: Failed - Retrying in %d ms", who, 1000);
      g_pause(1000);
    }
    if (attempt()) return true;
  }
  return false;
}

// Finds the payload by counting back from the end of the resource: the record comes last, the
// marker block before it when flag 0x1 is set, and the payload before that. Flag 0x2 says that the
// payload is enciphered.
bool LocatePayload(const Bytes& resource, const SignatureRecord& rec, std::string_view payloadKey, Bytes* out) {
  size_t tail = kSignatureRecordSize + ((rec.flags & 0x1) ? kMarkerBlockSize : 0);
  uint64_t len = static_cast<uint32_t>(rec.payloadLength);
  // The length comes from the record, so it must be positive, made of whole cipher blocks, and fit
  // into what is left once the tail is taken off.
  if (rec.payloadLength <= 0 || len % 8 || resource.size() < tail || len > resource.size() - tail) return false;
  size_t start = resource.size() - tail - static_cast<size_t>(len);
  out->assign(resource.begin() + static_cast<std::ptrdiff_t>(start),
              resource.begin() + static_cast<std::ptrdiff_t>(start + len));
  if ((rec.flags & 0x2) && !Cipher(false, payloadKey, out->data(), out->size())) return false;
  // The last byte tells how many padding bytes VYRCCSign added. A payload of 13 bytes was stored
  // as 16 with a 3 at the end, and is cut back to 13 here. A value outside 1 to 8 refuses the
  // payload.
  uint8_t pad = out->back();
  if (pad < 1 || pad > 8 || pad > out->size()) return false;
  out->resize(out->size() - pad);
  return true;
}

PackageHandle PackageFromPayload(const Bytes& payload, std::string_view packageKey, std::string_view exePath) {
  return VYRPackageOpenImage(payload.data(), payload.size(), packageKey, exePath);
}

// Windows-1252 differs from the first 256 Unicode codes only in 0x80 to 0x9F: 0x80 becomes 0x20AC,
// while 0xE9 stays as it is. Undefined codes such as 0x81 map to themselves.
uint16_t Cp1252ToUtf16(uint8_t c) {
  static const uint16_t k80[32] = {0x20AC, 0x81,   0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021,
                                   0x02C6, 0x2030, 0x0160, 0x2039, 0x0152, 0x8D,   0x017D, 0x8F,
                                   0x90,   0x2018, 0x2019, 0x201C, 0x201D, 0x2022, 0x2013, 0x2014,
                                   0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x9D,   0x017E, 0x0178};
  return (c >= 0x80 && c < 0xA0) ? k80[c - 0x80] : c;
}

// Version block: four version words, then fixed UTF-16 slots (sizes in code units).
struct VersionSlot {
  const char* name;
  size_t units;
};
// The order and sizes here are the layout of the stored block. Adding, moving or resizing a slot
// shifts those after it, and a new total size makes blocks already stored count as absent.
constexpr VersionSlot kVersionSlots[] = {
    {"CompanyName", 513},     {"FileVersion", 513},         {"InternalName", 513},    {"LegalCopyright", 513},
    {"LegalTrademarks", 513}, {"ProductName", 513},         {"ProductVersion", 513},  {"CompanyDescription", 2049},
    {"FileDescription", 2049}, {"StartArguments", 1025}};

// The 16 bytes of version words and 8,714 code units of two bytes each, 17,444 bytes in all.
size_t VersionBlockSize() {
  size_t n = 16;
  for (auto& s : kVersionSlots) n += s.units * 2;
  return n;
}

// Adds up the slots before the named one: "FileVersion" starts at 16 + 513 x 2 = 1,042. The first
// slot is at 16, which leaves 0 free to mean an unknown name; units is not set then.
size_t SlotOffset(std::string_view name, size_t* units) {
  size_t off = 16;
  for (auto& s : kVersionSlots) {
    if (name == s.name) {
      *units = s.units;
      return off;
    }
    off += s.units * 2;
  }
  return 0;
}

// The name must be one from kVersionSlots, because the lookup's result is used without a check.
void SetSlot(Bytes* block, const char* name, const std::string& ansi) {
  size_t units;
  size_t off = SlotOffset(name, &units);
  // The whole slot is cleared first, so a shorter value does not keep the end of the longer one it
  // replaces, and the terminator is in place.
  std::memset(block->data() + off, 0, units * 2);
  size_t n = std::min(ansi.size(), units - 1);  // never past the slot: longer values are cut
  for (size_t i = 0; i < n; ++i) {
    uint16_t u = Cp1252ToUtf16(static_cast<uint8_t>(ansi[i]));
    (*block)[off + 2 * i] = static_cast<uint8_t>(u);
    (*block)[off + 2 * i + 1] = static_cast<uint8_t>(u >> 8);
  }
}

}  // namespace

void VYRCCSetRetryPause(void (*pause)(unsigned)) {
  // A null pointer brings back the real sleep, so a replacement can be undone.
  g_pause = pause ? pause : [](unsigned ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); };
}

// Lays the record out at fixed offsets which Parse repeats one by one; a change must be made in
// both. The text slots adjoin: the loader at 80 with 4,097 bytes ends where the name begins, at
// 4,177.
Bytes SignatureRecord::Serialize(std::string_view key) const {
  Bytes b(kSignatureRecordSize, 0);
  std::memcpy(b.data(), kSignatureMarker, 44);
  PutU32(&b[48], static_cast<uint32_t>(type));
  PutU32(&b[52], static_cast<uint32_t>(payloadLength));
  PutU32(&b[56], static_cast<uint32_t>(kind));
  PutU32(&b[60], flags);
  uint8_t* d = b.data();
  PutU32(d + 64, static_cast<uint32_t>(info.firstWord));
  PutU32(d + 68, info.id);
  PutU32(d + 72, info.platformId);
  PutU32(d + 76, info.imageId);
  PutText(d, 80, 4097, info.loader);
  PutText(d, 4177, 1025, info.name);
  PutText(d, 5202, 1025, info.icon);
  PutText(d, 6227, 513, info.version);
  PutU32(d + 6740, info.publisherId);
  PutText(d, 6744, 1025, info.publisherName);
  PutText(d, 7769, 513, info.publisherAlias);
  PutText(d, 8282, 8193, info.publisherDescription);
  PutText(d, 16475, 65, info.password);
  PutU32(d + 16544, static_cast<uint32_t>(info.compress));
  PutU32(d + 16548, static_cast<uint32_t>(info.encrypt));
  // Enciphering comes last, when the fields from offset 64 on are filled in. The bytes before them
  // stay readable without the key.
  Cipher(true, key, d + kInfoOffset, kInfoSize);
  return b;
}

// The caller must supply kSignatureRecordSize bytes. False means that the marker is missing. A
// wrong key still returns true, with infoValid false and the information fields filled from
// whatever the deciphering gave.
bool SignatureRecord::Parse(const uint8_t* bytes, std::string_view key, bool* infoValid) {
  if (std::memcmp(bytes, kSignatureMarker, 44) != 0) return false;
  // Deciphering works in place, so it runs on a copy and the caller's bytes stay as they were.
  Bytes b(bytes, bytes + kSignatureRecordSize);
  type = static_cast<int32_t>(GetU32(&b[48]));
  payloadLength = static_cast<int32_t>(GetU32(&b[52]));
  kind = static_cast<int32_t>(GetU32(&b[56]));
  flags = GetU32(&b[60]);
  uint8_t* d = b.data();
  // The cipher alone cannot tell a wrong key from a right one, so the loader text is tested for
  // being readable package text.
  bool ok = Cipher(false, key, d + kInfoOffset, kInfoSize) && IsPackageText(4096, d + 80);
  if (infoValid) *infoValid = ok;
  info.firstWord = static_cast<int32_t>(GetU32(d + 64));
  info.id = GetU32(d + 68);
  info.platformId = GetU32(d + 72);
  info.imageId = GetU32(d + 76);
  info.loader = GetText(d, 80, 4097);
  info.name = GetText(d, 4177, 1025);
  info.icon = GetText(d, 5202, 1025);
  info.version = GetText(d, 6227, 513);
  info.publisherId = GetU32(d + 6740);
  info.publisherName = GetText(d, 6744, 1025);
  info.publisherAlias = GetText(d, 7769, 513);
  info.publisherDescription = GetText(d, 8282, 8193);
  info.password = GetText(d, 16475, 65);
  info.compress = static_cast<int32_t>(GetU32(d + 16544));
  info.encrypt = static_cast<int32_t>(GetU32(d + 16548));
  // The working copy contains the deciphered password, so it is zeroed before its memory is given
  // back.
  std::fill(b.begin(), b.end(), 0);
  return true;
}

// The characters are overwritten first, because clear() only sets the length and would leave the
// password in the string's buffer.
void SignatureRecord::ClearTail() {
  std::fill(info.password.begin(), info.password.end(), '\0');
  info.password.clear();
  info.firstWord = 0;
}

bool IsSignableExecutable(std::string_view path) {
  Bytes head;
  std::ifstream f(ToHostPath(path), std::ios::binary);
  char m[4] = {};
  // Tests the four bytes that open an ELF file; one that is missing or shorter gives false. The
  // literal is split because E is a hex digit and would otherwise be read as part of the \x7F
  // escape.
  return f && f.read(m, 4) && std::memcmp(m, "\x7F" "ELF", 4) == 0;
}

bool ReadExecutableResource(std::string_view exePath, std::string_view type, std::string_view name, Bytes* data) {
  std::map<std::pair<std::string, std::string>, Bytes> items;
  if (!LoadResourceItems(exePath, &items)) return false;
  // The output is assigned only on a match, so a failed lookup leaves the caller's data alone.
  auto it = items.find({std::string(type), std::string(name)});
  if (it == items.end()) return false;
  *data = it->second;
  return true;
}

// A null data pointer removes the resource. Removing one that is not there is no error, and the
// file is rewritten all the same.
bool WriteExecutableResource(std::string_view exePath, std::string_view type, std::string_view name, const Bytes* data) {
  Resources r;
  if (!LoadResources(exePath, &r)) return false;
  if (data) r.items[{std::string(type), std::string(name)}] = *data;
  else r.items.erase({std::string(type), std::string(name)});
  return StoreResources(exePath, r);
}

bool VYRCCGetSignature(std::string_view exePath, SignatureRecord* record, Bytes* resource) {
  std::string path(exePath);
  if (!HostFileExists(path)) {
    Log("VYRCCGetSignature: Unable to Open \"%s\"", path.c_str());
    return false;
  }
  Bytes res;
  // A resource too short to hold a record counts as no signature.
  if (!ReadExecutableResource(path, kSignatureType, kSignatureName, &res) || res.size() < kSignatureRecordSize)
    return false;
  std::string key = VYRBuiltinPassword();
  bool valid = false;
  // The record is the last part of the resource, so it is found from the end whatever payload
  // precedes it.
  if (!record->Parse(res.data() + res.size() - kSignatureRecordSize, key, &valid)) {
    Log("VYRCCGetSignature: Signature not found \"%s\"", path.c_str());
    return false;
  }
  // The function still returns true in this case. Callers tell it apart through InfoValid, which
  // examines this very text.
  if (!valid) record->info.loader.assign(1, '\xC7');  // marks undecipherable information
  if (resource) *resource = std::move(res);
  return true;
}

static bool InfoValid(const SignatureRecord& rec) {
  return IsPackageText(rec.info.loader.size(), reinterpret_cast<const uint8_t*>(rec.info.loader.data()));
}

const SignatureState& VYRCCSignatureState() { return g_state; }

void VYRCCResetSignatureStateForTesting() {
  std::lock_guard<std::mutex> lock(g_stateLock);
  g_state = SignatureState();
}

// True means that start-up may go on, not that the file is signed: an unsigned executable returns
// true as well and leaves signedContainer untouched. The path is lowered for the log alone; the
// file is opened under the name given.
bool VYRCCCheckSignature(std::string_view exePath, bool naked) {
  std::string path = ToLowerAscii(exePath);
  Log("VYRCCCheckSignature: Check Signature for \"%s\"", path.c_str());
  SignatureRecord rec;
  Bytes resource;
  if (!VYRCCGetSignature(exePath, &rec, &resource)) return true;  // unsigned container
  auto fail = [&]() {
    Log("VYRCCCheckSignature: [FAILED] - ErrorCode: %d", 13);
    return false;
  };
  if (!InfoValid(rec)) {
    Log("VYRCCCheckSignature: Invalid password");
    return fail();
  }
  // Taken once the record has been read and judged, then held to the end, so the state's fields
  // change together. The information is stored before type and kind are examined and stays set if
  // one of them is refused.
  std::lock_guard<std::mutex> lock(g_stateLock);
  g_state.info = rec.info;
  if (!rec.info.password.empty()) VYRSetPackagePassword(rec.info.password);
  // A naked start takes the information and the password from the record and stops before the
  // payload is looked at.
  if (naked) {
    g_state.signedContainer = true;
    g_state.loaderText = "%1";
    return true;
  }
  // The payload's key comes from the password inside the record, which is why the record must be
  // deciphered first.
  std::string payloadKey = PackagePasswordToKey(rec.info.password.c_str());
  // Type 0 carries no payload that is used here: the loader text of the record itself says what to
  // start.
  if (rec.type == 0) {
    Log("VYRCCCheckSignature: Signed for External Loader \"%s\"", rec.info.loader.c_str());
    g_state.signedContainer = true;
    g_state.loaderText = rec.info.loader;
    return true;
  }
  if (rec.type != 1) {
    Log("VYRCCCheckSignature: Signed for unknown type");
    return fail();
  }
  Bytes payload;
  if (rec.kind == 1) {
    Log("VYRCCCheckSignature: Signed for External Packager");
    if (!LocatePayload(resource, rec, payloadKey, &payload)) return fail();
    // The application's package is mounted as a package file is: kept as stored, inflated entry
    // by entry, its large entries left on disk.
    PackageHandle p = VYRPackageOpenImageDeferred(payload.data(), payload.size(), PackagePasswordToKey(""), exePath);
    if (!p) return fail();
    VYRSetApplicationPackage(p);
    g_state.signedContainer = true;
    g_state.loaderText = rec.info.loader;
    Log("VYRCCCheckSignature: Signed for External packager \"%s\"", rec.info.loader.c_str());
    return true;
  }
  if (rec.kind == 2 || rec.kind == 3) {
    Log("VYRCCCheckSignature: Signed for Internal Loader type %d", rec.kind);
    if (!LocatePayload(resource, rec, payloadKey, &payload)) return fail();
    std::string text(payload.begin(), payload.end());
    // Kind 2 is bare script and needs a page around it; kind 3 is a page already and is used as it
    // is. The script becomes a labelled block, so it can end early with "break VYRLOADER", and the
    // page exits with 0 once loaded.
    if (rec.kind == 2) {
      std::string page =
          "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<html><VYR:Initialize />\r\n<head>\r\n"
          "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n<title>" +
          rec.info.name + "</title>\r\n</head><body onload=\"window.external.VYRCCExit( 0 );\">\r\n" +
          "<script language=\"javascript\" type=\"text/javascript\">\r\n\r\nVYRLOADER: {\r\n" + text + "\r\n}" +
          "\r\n\r\n</script></body></html>";
      text = page;
    }
    std::string folder = PathFolder(NormalizePath(exePath));
    g_state.loaderFolder = folder;
    // The page exists only as a virtual file, and the loader text points to it. The folder of the
    // executable is recorded separately, since the page's own path says nothing about it.
    std::string virtualPath = NormalizePath(VfsRoot() + "\\load\\signed.html");
    VfsPut(virtualPath, Bytes(text.begin(), text.end()));
    g_state.loaderText = "vyr:" + virtualPath;
    g_state.signedContainer = true;
    return true;
  }
  Log("VYRCCCheckSignature: Signed for unknown type");
  return fail();
}

// Reads the embedded package without touching the shared signature state. A missing signature,
// unreadable information, a payload that is no package or one that cannot be located gives null.
PackageHandle VYRCCGetEmbededPackage(std::string_view exePath, const char* password, bool deferred) {
  SignatureRecord rec;
  Bytes resource;
  if (!VYRCCGetSignature(exePath, &rec, &resource)) return nullptr;
  if (!InfoValid(rec)) {
    Log("VYRCCGetEmbededPackage - VYRCCCheckSignature: Invalid password");
    return nullptr;
  }
  if (rec.type != 1 || rec.kind != 1) return nullptr;
  // This empty package object serves to turn the password into key text. That one key then
  // deciphers the payload and opens the package, unlike start-up, which takes two different keys.
  PackageHandle keyHolder = PackageObjectNew(-1, 0);
  PackageObjectSetKey(keyHolder.get(), password ? password : "", 0);
  Bytes payload;
  if (!LocatePayload(resource, rec, keyHolder->keyText, &payload)) return nullptr;
  if (deferred) return VYRPackageOpenImageDeferred(payload.data(), payload.size(), keyHolder->keyText, exePath);
  return PackageFromPayload(payload, keyHolder->keyText, exePath);
}

bool VYRCCDropSignature(std::string_view target) {
  // The signature is overwritten with a short placeholder, not removed, so the resource entry
  // itself stays in the executable.
  Bytes placeholder(kSignaturePlaceholder, kSignaturePlaceholder + std::strlen(kSignaturePlaceholder));
  return WithRetries("VYRCCDropSignature", [&]() {
    if (WriteExecutableResource(target, kSignatureType, kSignatureName, &placeholder)) return true;
    // The error number in this message is a constant; it is not read from the system.
    Log("VYRCCDropSignature: EndUpdateResource - Error: %d, VYRCC: \"%s\"", 5, std::string(target).c_str());
    return false;
  });
}

bool VYRCCAddSignature(std::string_view target, const Bytes& data) {
  // The old signature is replaced by the placeholder in a rewrite of its own. If the second
  // rewrite then fails, the target is left with the placeholder and not with its earlier
  // signature.
  if (!VYRCCDropSignature(target)) return false;
  return WithRetries("VYRCCAddSignature", [&]() {
    if (WriteExecutableResource(target, kSignatureType, kSignatureName, &data)) return true;
    Log("VYRCCAddSignature: UpdateResource - Error: %d, VYRCC: \"%s\"", 5, std::string(target).c_str());
    return false;
  });
}

bool VYRCCChangeVersion(std::string_view target, const ApplicationInfo& info) {
  // These values stay when the version is empty or does not begin with a number: "abc" stores
  // 65535 four times. "1.2.3" is refused, because a partial version would leave a word undecided.
  unsigned v[4] = {65535, 65535, 65535, 65535};
  int found = 0;
  if (!info.version.empty()) {
    unsigned a, b, c, d;
    found = std::sscanf(info.version.c_str(), "%u.%u.%u.%u", &a, &b, &c, &d);
    if (found > 0 && found < 4) {
      Log("VYRCCChangeVersion: [FAILED] Incomplete version info \"%s\" - Version info MUST be in format \"x.x.x.x\"",
          info.version.c_str());
      return false;
    }
    if (found == 4) {
      v[0] = a;
      v[1] = b;
      v[2] = c;
      v[3] = d;
    }
  }
  return WithRetries("VYRCCChangeVersion", [&]() {
    Bytes block;
    // A stored block of the expected size is edited in place, so slots not set below, such as
    // LegalCopyright, keep their values. One that is missing or of another size is replaced by
    // zeros.
    if (!ReadExecutableResource(target, "RT_VERSION", "1", &block) || block.size() != VersionBlockSize())
      block.assign(VersionBlockSize(), 0);
    uint32_t ms = ((v[0] & 0xFFFF) << 16) | (v[1] & 0xFFFF), ls = ((v[2] & 0xFFFF) << 16) | (v[3] & 0xFFFF);
    PutU32(&block[0], ms);
    PutU32(&block[4], ls);
    // The same pair is stored a second time; VYRCCReadVersionValue returns the first.
    PutU32(&block[8], ms);
    PutU32(&block[12], ls);
    SetSlot(&block, "CompanyName", info.publisherName);
    SetSlot(&block, "CompanyDescription", info.publisherDescription);
    SetSlot(&block, "ProductName", info.name);
    SetSlot(&block, "FileDescription", info.name);
    SetSlot(&block, "ProductVersion", info.version);
    SetSlot(&block, "FileVersion", info.version);
    SetSlot(&block, "InternalName", "VYR Client Container 3.1.600 RELEASE");
    return WriteExecutableResource(target, "RT_VERSION", "1", &block);
  });
}

bool VYRCCReadVersionValue(std::string_view exePath, std::string_view name, std::string* value,
                           uint32_t fileVersion[2]) {
  Bytes block;
  if (!ReadExecutableResource(exePath, "RT_VERSION", "1", &block) || block.size() != VersionBlockSize()) return false;
  // The version words are filled in before the name is looked up, so they are set even when an
  // unknown name makes the call fail. Callers that do not need them pass null.
  if (fileVersion) {
    fileVersion[0] = GetU32(&block[0]);
    fileVersion[1] = GetU32(&block[4]);
  }
  size_t units = 0;
  size_t off = SlotOffset(name, &units);
  if (!off) return false;
  value->clear();
  // Stops at the first zero unit, or one unit before the end of the slot when there is none.
  for (size_t i = 0; i + 1 < units; ++i) {
    uint16_t u = block[off + 2 * i] | (block[off + 2 * i + 1] << 8);
    if (!u) break;
    // Units below 0x100 come back as single bytes and larger ones as a question mark: 0xE9 is
    // returned unchanged, 0x20AC as '?'.
    value->push_back(u < 0x100 ? static_cast<char>(u) : '?');
  }
  return true;
}

bool VYRCCEmbedManifest(std::string_view target, std::string_view manifest) {
  return WithRetries("VYRCCEmbedManifest", [&]() {
    // The old manifest is taken out first, so an empty manifest amounts to removal. A retry
    // repeats this step harmlessly, since removing an absent resource is no error.
    if (!WriteExecutableResource(target, "RT_MANIFEST", "1", nullptr)) {
      Log("VYRCCEmbedManifest: #1 EndUpdateResource - Error: %d, VYRCC: \"%s\"", 5, std::string(target).c_str());
      return false;
    }
    if (manifest.empty()) {
      Log("VYRCCEmbedManifest: #2 - Contents is Empty");
      return true;
    }
    // Only the size is logged: a manifest is the packager's text, not log material.
    Log("VYRCCEmbedManifest: #2 - Contents: %zu bytes", manifest.size());
    Bytes data(manifest.begin(), manifest.end());
    if (!WriteExecutableResource(target, "RT_MANIFEST", "1", &data)) {
      Log("VYRCCEmbedManifest: #2 EndUpdateResource - Error: %d, VYRCC: \"%s\"", 5, std::string(target).c_str());
      return false;
    }
    return true;
  });
}

namespace {

// An icon directory has a 6-byte head with the type at 2 and the count at 4. Entries in a file
// take 16 bytes and end in a 4-byte offset; those in an executable's group take 14 and end in a
// 2-byte id.
constexpr size_t kIconDirectorySize = 6;
constexpr size_t kIconFileEntrySize = 16;
constexpr size_t kIconGroupEntrySize = 14;
// The group and image records of the executable's own icon.
constexpr std::string_view kIconGroupType = "RT_GROUP_ICON";
// Images are stored under their id written as text: "1", "2" and so on.
constexpr std::string_view kIconImageType = "RT_ICON";
constexpr std::string_view kMainIconName = "VYRCC_MAIN";

uint16_t GetU16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | (p[1] << 8)); }

// An icon as the executable keeps it: the group directory (entries of 14 bytes, the last two
// the image's id) and the images in the group's order.
struct IconRecords {
  Bytes group;
  std::vector<Bytes> images;
};

// From an .ico file: its directory turned into a group (ids 1, 2, ...) and the images read
// from their offsets. A directory or an image outside the file is refused.
bool IconRecordsFromFile(const Bytes& file, IconRecords* out) {
  // In this format type 1 is an icon and type 2 a cursor, so a cursor file is refused.
  if (file.size() < kIconDirectorySize || GetU16(&file[2]) != 1) return false;
  const uint16_t count = GetU16(&file[4]);
  if (count == 0 || file.size() < kIconDirectorySize + kIconFileEntrySize * count) return false;
  out->group.assign(file.begin(), file.begin() + kIconDirectorySize);
  out->images.clear();
  for (uint16_t i = 0; i < count; ++i) {
    const uint8_t* entry = &file[kIconDirectorySize + kIconFileEntrySize * i];
    // The offset is checked first, so the subtraction that follows cannot wrap, and an image whose
    // size and offset add up past 32 bits is caught as well.
    const uint64_t size = GetU32(entry + 8), offset = GetU32(entry + 12);
    if (size == 0 || offset > file.size() || size > file.size() - offset) return false;
    // The first 12 bytes of an entry are alike in both forms. The 4-byte file offset behind them
    // gives way to the 2-byte id, which makes the 14 bytes of a group entry.
    out->group.insert(out->group.end(), entry, entry + 12);
    // Ids start at 1. The largest count, 65,535, still gives an id that fits into 16 bits.
    const uint16_t id = static_cast<uint16_t>(i + 1);
    out->group.push_back(static_cast<uint8_t>(id & 0xFF));
    out->group.push_back(static_cast<uint8_t>(id >> 8));
    out->images.emplace_back(file.begin() + static_cast<std::ptrdiff_t>(offset),
                             file.begin() + static_cast<std::ptrdiff_t>(offset + size));
  }
  return true;
}

// From a branded executable: its own icon's group and images.
bool IconRecordsFromExecutable(std::string_view exePath, IconRecords* out) {
  if (!ReadExecutableResource(exePath, kIconGroupType, kMainIconName, &out->group)) return false;
  const Bytes& g = out->group;
  if (g.size() < kIconDirectorySize) return false;
  const uint16_t count = GetU16(&g[4]);
  // The size must match the count exactly: three images need 6 + 3 x 14 = 48 bytes.
  if (count == 0 || g.size() != kIconDirectorySize + kIconGroupEntrySize * count) return false;
  out->images.assign(count, Bytes());
  for (uint16_t i = 0; i < count; ++i) {
    const uint16_t id = GetU16(&g[kIconDirectorySize + kIconGroupEntrySize * i + 12]);
    // Each lookup reads the resource trailer from disk again, so an icon with four images costs
    // five reads. One missing image fails the whole icon.
    if (!ReadExecutableResource(exePath, kIconImageType, std::to_string(id), &out->images[i])) return false;
  }
  return true;
}

}  // namespace

namespace {

// The icon files last read from executables, by path, with the size and time of the file they
// came from: every new window asks for its executable's icon, and the records sit behind the
// whole embedded package, which is not to be read again each time.
struct CachedIcon {
  uintmax_t size = 0;
  fs::file_time_type written{};
  // A negative result is kept too, so an executable without an icon is not searched again until
  // its size or time changes.
  bool found = false;
  Bytes ico;
};
std::mutex g_iconCacheLock;
// Built on first use. Its users hold g_iconCacheLock around every access to it.
std::map<std::string, CachedIcon>& IconCache() {
  static std::map<std::string, CachedIcon> cache;
  return cache;
}
constexpr size_t kIconCacheEntries = 16;

bool BuildIconFile(std::string_view exePath, Bytes* ico) {
  IconRecords icon;
  if (!IsSignableExecutable(exePath) || !IconRecordsFromExecutable(exePath, &icon)) return false;
  // The group's 14-byte entries become the file's 16-byte ones, each with the offset of its
  // image, which follow the directory in the group's order.
  const size_t count = icon.images.size();
  Bytes out(icon.group.begin(), icon.group.begin() + kIconDirectorySize);
  // The first image follows the directory: with two images it starts at 6 + 2 x 16 = 38, and if it
  // has 1,000 bytes the second starts at 1,038.
  uint64_t offset = kIconDirectorySize + kIconFileEntrySize * count;
  for (size_t i = 0; i < count; ++i) {
    const uint8_t* entry = &icon.group[kIconDirectorySize + kIconGroupEntrySize * i];
    // The offset field has 32 bits, so a start beyond that cannot be written. An empty image is
    // refused as well.
    if (icon.images[i].empty() || offset > 0xFFFFFFFFu) return false;
    // The first 8 bytes of the entry are carried over. The size is written from the image actually
    // read, so the file's directory agrees with its contents.
    out.insert(out.end(), entry, entry + 8);
    uint8_t field[4];
    PutU32(field, static_cast<uint32_t>(icon.images[i].size()));
    out.insert(out.end(), field, field + 4);
    PutU32(field, static_cast<uint32_t>(offset));
    out.insert(out.end(), field, field + 4);
    offset += icon.images[i].size();
  }
  for (const Bytes& image : icon.images) out.insert(out.end(), image.begin(), image.end());
  *ico = std::move(out);
  return true;
}

}  // namespace

bool VYRCCReadIconFile(std::string_view exePath, Bytes* ico) {
  if (ico == nullptr) return false;
  const std::string host = ToHostPath(exePath);
  std::error_code sizeError, timeError;
  // Size and time are taken before the icon is read. If the file changes meanwhile, the result is
  // cached under the old stamp and the next call reads it again.
  const uintmax_t size = fs::file_size(host, sizeError);
  const fs::file_time_type written = fs::last_write_time(host, timeError);
  if (sizeError || timeError) return false;
  {
    // The lock is let go before the file is read, so a slow read does not hold up other callers.
    // Two of them may then read the same icon, and the later one stores its result.
    std::lock_guard<std::mutex> guard(g_iconCacheLock);
    auto it = IconCache().find(host);
    if (it != IconCache().end() && it->second.size == size && it->second.written == written) {
      // Where no icon was found the output is left untouched, the same as after a fresh read.
      if (it->second.found) *ico = it->second.ico;
      return it->second.found;
    }
  }
  CachedIcon read;
  read.size = size;
  read.written = written;
  read.found = BuildIconFile(exePath, &read.ico);
  const bool found = read.found;
  if (found) *ico = read.ico;
  std::lock_guard<std::mutex> guard(g_iconCacheLock);
  // At 16 entries the whole cache is emptied, with no order of use kept; icons still wanted are
  // read again.
  if (IconCache().size() >= kIconCacheEntries) IconCache().clear();
  IconCache()[host] = std::move(read);
  return found;
}

bool VYRCCChangeIcon(std::string_view source, std::string_view target) {
  const std::string from(source), to(target);
  IconRecords icon;
  bool read = false;
  // The extension alone chooses how the source is read. This happens once, before the retries, so
  // a bad source fails at once and without pauses.
  if (EndsWithNoCase(source, ".ico")) {
    Bytes file;
    read = ReadWholeFile(source, &file) && IconRecordsFromFile(file, &icon);
  } else if (EndsWithNoCase(source, ".exe")) {
    read = IconRecordsFromExecutable(source, &icon);
  }
  if (!read) {
    Log("VYRCCChangeIcon: no icon in \"%s\"", from.c_str());
    return false;
  }
  if (!IsSignableExecutable(target)) {
    Log("VYRCCChangeIcon: \"%s\" is not an executable", to.c_str());
    return false;
  }
  return WithRetries("VYRCCChangeIcon", [&]() {
    // One update of the file: the group and its images change together, and images of an
    // earlier, larger icon are taken out.
    Resources r;
    const std::pair<std::string, std::string> groupKey{std::string(kIconGroupType), std::string(kMainIconName)};
    bool stored = LoadResources(target, &r);
    if (stored) {
      // The count of the old icon is taken from its group before that group is overwritten,
      // because it tells which image ids may be left over.
      uint16_t oldCount = 0;
      auto old = r.items.find(groupKey);
      if (old != r.items.end() && old->second.size() >= kIconDirectorySize) oldCount = GetU16(&old->second[4]);
      for (size_t i = 0; i < icon.images.size(); ++i)
        r.items[{std::string(kIconImageType), std::to_string(i + 1)}] = icon.images[i];
      // With 5 old images and 3 new ones, ids 4 and 5 are removed here. With as many new ones or
      // more, the loop does nothing.
      for (size_t id = icon.images.size() + 1; id <= oldCount; ++id)
        r.items.erase({std::string(kIconImageType), std::to_string(id)});
      r.items[groupKey] = icon.group;
      stored = StoreResources(target, r);
    }
    if (!stored) Log("VYRCCChangeIcon: EndUpdateResource - Error: %d, VYRCC: \"%s\"", 5, to.c_str());
    return stored;
  });
}

// Signs in a fixed order: copy the executable if asked, settle the record, write the version
// block, then build payload, marker and record and store them as one resource. A failure along the
// way leaves the steps already done in the target.
bool VYRCCSign(std::string_view target, const SignatureRecord* descriptor, const uint8_t* attachment,
               uint32_t attachmentLength, uint32_t flags, std::string_view attachmentPath) {
  std::string t(target);
  // The copy comes first, so when inheriting is asked for as well, the record is taken from the
  // fresh copy.
  if (flags & VYRCC_SIGN_AUTOCOPY) {
    std::error_code ec;
    const std::string& self = VYRLoaderState().exePath;
    if (self.empty() || !fs::copy_file(ToHostPath(self), ToHostPath(t), fs::copy_options::overwrite_existing, ec)) {
      Log("VYRCCSign: AutoCopy failed - \"%s\"", t.c_str());
      return false;
    }
    // The executable runs the program library beside it: a copy in another folder takes one
    // along (one already there is left as it is).
    const fs::path program = fs::path(ToHostPath(self)).parent_path() / VYRCC_PROGRAM_FILE;
    const fs::path besideCopy = fs::path(ToHostPath(t)).parent_path() / VYRCC_PROGRAM_FILE;
    if (fs::exists(program, ec) && !fs::exists(besideCopy, ec) && !fs::copy_file(program, besideCopy, ec)) {
      Log("VYRCCSign: AutoCopy failed - \"%s\"", besideCopy.c_str());
      return false;
    }
  }
  SignatureRecord rec;
  if (flags & VYRCC_SIGN_INHERIT) {
    if (!VYRCCGetSignature(t, &rec, nullptr) || !InfoValid(rec)) {
      Log("VYRCCSign: Inherit Signature failed - \"%s\"", t.c_str());
      return false;
    }
    // Only the information and flags are inherited. The old payload is not carried over, so its
    // type, length and kind must not survive either.
    rec.type = rec.payloadLength = rec.kind = 0;
  } else if (descriptor) {
    rec = *descriptor;
  } else {
    Log("VYRCCSign: Invalid descriptor - \"%s\"", t.c_str());
    return false;
  }
  std::string payloadKey = PackagePasswordToKey(rec.info.password.c_str());
  if (!VYRCCChangeVersion(t, rec.info)) {
    Log("VYRCCSign: Change Version failed - \"%s\"", t.c_str());
    return false;
  }
  Bytes payload;
  std::string ap(attachmentPath);
  if (attachment || !ap.empty()) {
    // Bytes in memory win over the file, but the path still matters then: its extension decides
    // the kind when the bytes are no package.
    if (attachment) {
      payload.assign(attachment, attachment + attachmentLength);
    } else if (!ReadWholeFile(ap, &payload)) {
      Log("VYRCCSign: Attach file Open failed - \"%s\", \"%s\"", t.c_str(), ap.c_str());
      return false;
    }
    if (payload.empty()) {
      Log("VYRCCSign: Attach file Invalid size - \"%s\", \"%s\"", t.c_str(), ap.c_str());
      return false;
    }
    std::string ext = FileExtension(ap);
    // The package magic is looked at before the extension, so a package is recognized under any
    // file name.
    if (payload.size() >= 11 && std::memcmp(payload.data(), kPackageMagic, 11) == 0) {
      rec.kind = 1;
      // A package that is encrypted itself loses flag 0x2, so the payload is not enciphered a
      // second time as a whole.
      if (payload.size() >= kPackageHeaderSize && (GetU32(payload.data() + 160) & PKG_ENCRYPTED)) rec.flags &= ~0x2u;
    } else if (EqualsNoCase(ext, "js") || EqualsNoCase(ext, "vyr")) {
      rec.kind = 2;
    } else if (EqualsNoCase(ext, "htm") || EqualsNoCase(ext, "html")) {
      rec.kind = 3;
    } else {
      Log("VYRCCSign: Type is invalid - \"%s\", \"%s\"", t.c_str(), ap.c_str());
      return false;
    }
    // Padding is added even when the length already fits: 13 bytes get 3 and 16 get 8.
    // LocatePayload relies on this, since it takes the last byte as the padding count.
    uint8_t pad = static_cast<uint8_t>(8 - payload.size() % 8);
    payload.insert(payload.end(), pad, pad);
    if ((rec.flags & 0x2) && !Cipher(true, payloadKey, payload.data(), payload.size())) return false;
    // Left at 0, the type would make start-up treat the file as signed for an external loader and
    // ignore the payload.
    if (rec.type == 0) rec.type = 1;
    rec.payloadLength += static_cast<int32_t>(payload.size());
  }
  Bytes marker(kMarkerBlockSize, 0);
  std::memcpy(marker.data(), kSignatureMarker, 44);
  Cipher(true, payloadKey, marker.data(), 65536);
  // LocatePayload skips the marker block only when this flag is set, so it has to be in place
  // before the record is serialized.
  rec.flags |= 0x1;
  Bytes resource = std::move(payload);
  resource.insert(resource.end(), marker.begin(), marker.end());
  // The record is enciphered with the built-in key, not the payload's, because the password that
  // yields the payload's key is stored inside it. It goes last, where VYRCCGetSignature looks.
  Bytes record = rec.Serialize(VYRBuiltinPassword());
  resource.insert(resource.end(), record.begin(), record.end());
  // Wipes the password from this local record; the caller's descriptor keeps its own.
  rec.ClearTail();
  return VYRCCAddSignature(t, resource);
}

}  // namespace vyr::package
