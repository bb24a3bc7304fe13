// Package byte layout: header serialisation, the zlib and Blowfish body layers, entry paths
// and re-keying. Lengths from the file are checked against the bytes present before any
// allocation or copy; a bad length is a logged failure, never an over-read.
#include <zlib.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "core/runtime/crypto.h"
#include "package/package.h"
#include "package/plog.h"

namespace vyr::package {

namespace {

// Converts package data between plain bytes and their stored form. The header keeps little-endian
// fields at fixed offsets. A body may be deflated, enciphered or both, and each layer starts with
// the 4-byte length of what it wraps, so reading peels the layers in the reverse of the writing
// order. Entry records are read and written at the package's cursor, so their calls must follow
// the stored order. Inflated bytes are charged to a per-thread account that the outermost
// PackageExpansionScope opens and closes.
void PutU32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v);
  p[1] = static_cast<uint8_t>(v >> 8);
  p[2] = static_cast<uint8_t>(v >> 16);
  p[3] = static_cast<uint8_t>(v >> 24);
}

// Each byte is widened before its shift: as a plain int, a top byte of 0x80 or more would be
// shifted into the sign bit.
uint32_t GetU32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

const char* PathOf(const PackageObject* p) { return p ? p->path.c_str() : ""; }

// Key bytes past the Blowfish maximum are ignored, so two keys that differ only there act as the
// same key.
size_t KeyLength(std::string_view key) { return std::min(key.size(), kBlowfishMaxKeyBytes); }

// Works in place, with data as both input and output. CBC needs whole 8-byte blocks, so the caller
// pads first; a zero or uneven length and an empty key are refused before the data is touched.
bool Cipher(bool encrypt, std::string_view key, uint8_t* data, size_t length) {
  if (length == 0 || length % 8 != 0) return false;
  if (key.empty()) return false;
  return encrypt ? BlowfishEncryptWithKey(KeyLength(key), length, key.data(), data, data, BLOWFISH_MODE_CBC) != 0
                 : BlowfishDecryptWithKey(KeyLength(key), length, key.data(), data, data, BLOWFISH_MODE_CBC) != 0;
}

// Entry-name characters refused in the file name part of an entry path.
bool NameCharAllowed(char c) { return std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos; }

std::string CutDirectives(std::string_view name) {
  // The extraction markers are allowed in a name; cut them for the character check only.
  static const char* kMarkers[] = {":file(", ":exec(", ":ref(", ":opt("};
  std::string s(name);
  // The search restarts from the front after each cut, so repeated markers go too, as does one
  // formed when a cut joins its two sides.
  for (const char* m : kMarkers) {
    size_t p;
    while ((p = s.find(m)) != std::string::npos) {
      size_t i = p + std::strlen(m);
      bool quoted = false;
      // A closing bracket inside quotes does not end the marker: a.exe:opt("x)y").txt becomes
      // a.exe.txt.
      while (i < s.size() && !(s[i] == ')' && !quoted)) {
        if (s[i] == '"') quoted = !quoted;
        ++i;
      }
      // An unclosed marker takes the rest of the name with it.
      s.erase(p, i < s.size() ? i + 1 - p : std::string::npos);
    }
  }
  return s;
}

}  // namespace

void VYRPackageHeader::Serialize(uint8_t out[kPackageHeaderSize]) const {
  // The fields leave gaps, such as bytes 139 to 143 after custom. Clearing first makes them zero
  // instead of leftover memory.
  std::memset(out, 0, kPackageHeaderSize);
  std::memcpy(out, magic, 11);
  std::memcpy(out + 11, identifier, 64);
  std::memcpy(out + 75, custom, 64);
  PutU32(out + 144, versionMajor);
  PutU32(out + 148, versionRelease);
  PutU32(out + 152, static_cast<uint32_t>(build));
  PutU32(out + 156, static_cast<uint32_t>(mode));
  PutU32(out + 160, flags);
  PutU32(out + 164, static_cast<uint32_t>(count));
  uint64_t bits;
  // The total travels as its raw 8-byte pattern, low half first, so Parse restores it bit for bit.
  std::memcpy(&bits, &total, 8);
  PutU32(out + 168, static_cast<uint32_t>(bits));
  PutU32(out + 172, static_cast<uint32_t>(bits >> 32));
}

// Only copies fields and judges nothing. The magic and the key are checked by the callers or by
// VYRPackageCheckHeader.
void VYRPackageHeader::Parse(const uint8_t in[kPackageHeaderSize]) {
  std::memcpy(magic, in, 11);
  std::memcpy(identifier, in + 11, 64);
  std::memcpy(custom, in + 75, 64);
  versionMajor = GetU32(in + 144);
  versionRelease = GetU32(in + 148);
  build = static_cast<int32_t>(GetU32(in + 152));
  mode = static_cast<int32_t>(GetU32(in + 156));
  flags = GetU32(in + 160);
  count = static_cast<int32_t>(GetU32(in + 164));
  uint64_t bits = GetU32(in + 168) | (static_cast<uint64_t>(GetU32(in + 172)) << 32);
  std::memcpy(&total, &bits, 8);
}

// Tells a right key from a wrong one: text deciphered with a wrong key almost surely holds a high
// byte outside the table. Bytes below 0x80 pass, including the NULs that pad a short custom text.
bool IsPackageText(size_t length, const uint8_t* bytes) {
  if (!bytes) return false;
  static const uint8_t kAllowed[] = {0xA9, 0xAE, 0xC1, 0xC3, 0xC9, 0xCA, 0xCD, 0xD3, 0xD4, 0xDA, 0xE0,
                                     0xE1, 0xE2, 0xE3, 0xE7, 0xE9, 0xEA, 0xED, 0xF3, 0xF4, 0xF5, 0xFA};
  for (size_t i = 0; i < length; ++i) {
    uint8_t b = bytes[i];
    if (b < 0x80) continue;
    if (std::find(std::begin(kAllowed), std::end(kAllowed), b) == std::end(kAllowed)) return false;
  }
  return true;
}

// A given password becomes the 32 hex digits of its MD5, and that text is the cipher key. Null or
// empty falls back to VYRGetPackagePassword.
std::string PackagePasswordToKey(const char* password) {
  if (password && *password) {
    char text[kMD5TextSize];
    MD5BufferToHex(static_cast<DWORD>(std::strlen(password)), password, text);
    return std::string(text, 32);
  }
  return VYRGetPackagePassword(false);
}

bool VYRPackageCompressData(Bytes* data, const PackageObject* package) {
  if (data->size() > 0xFFFFFFFFu) {
    Log("VYRPackageCompressData: [FAILED] \"%s\" - Invalid size", PathOf(package));
    return false;
  }
  // compressBound gives the worst case, so incompressible input still fits. The buffer is trimmed
  // to the real length afterwards.
  uLongf outLen = compressBound(static_cast<uLong>(data->size()));
  Bytes out(4 + outLen);
  int rc = compress2(out.data() + 4, &outLen, data->data(), static_cast<uLong>(data->size()), 8);
  if (rc != Z_OK) {
    Log("VYRPackageCompressData: [FAILED] \"%s\" - Unable to compress", PathOf(package));
    data->clear();
    return false;
  }
  // Must run before data is replaced, because the prefix records the plain size, which the
  // inflater needs to size its buffer.
  PutU32(out.data(), static_cast<uint32_t>(data->size()));
  out.resize(4 + outLen);
  *data = std::move(out);
  return true;
}

bool VYRPackageEncryptData(std::string_view keyText, const PackageObject* package, Bytes* data) {
  size_t n = data->size();
  if (n > 0xFFFFFFF0u) {
    Log("VYRPackageEncryptData: [FAILED] \"%s\" - Unable to encrypt", PathOf(package));
    data->clear();
    return false;
  }
  // For n = 5, m is 8; for n = 8, m is 16. The padding is zeros and says nothing of its own
  // length, so the plain length in the prefix is what lets decryption cut it off.
  size_t m = n - (n % 8) + 8;  // always at least one byte of padding
  data->resize(m + 4, 0);
  // The regions overlap, hence memmove. It opens room for the prefix, which stays outside the
  // ciphertext.
  std::memmove(data->data() + 4, data->data(), n);
  std::memset(data->data() + 4 + n, 0, m - n);
  if (!Cipher(true, keyText, data->data() + 4, m)) {
    Log("VYRPackageEncryptData: [FAILED] \"%s\" - Unable to encrypt", PathOf(package));
    data->clear();
    return false;
  }
  PutU32(data->data(), static_cast<uint32_t>(n));
  return true;
}

bool VYRPackageDecryptData(std::string_view keyText, Bytes* data, const PackageObject* package) {
  size_t len = data->size();
  // The smallest valid input is 12 bytes: the prefix and one block, which is what encrypting empty
  // data gives.
  bool ok = len >= 12 && (len - 4) % 8 == 0;
  uint32_t n = ok ? GetU32(data->data()) : 0;
  // The plain length must fit in the ciphertext; a larger prefix is a damaged package.
  ok = ok && n <= len - 4;
  ok = ok && Cipher(false, keyText, data->data() + 4, len - 4);
  if (!ok) {
    // Without a package the failure is silent, though data is still cleared, so a caller never
    // goes on with half-deciphered bytes.
    if (package) Log("VYRPackageDecompressData: [FAILED] \"%s\" - Unable to decrypt", PathOf(package));
    data->clear();
    return false;
  }
  std::memmove(data->data(), data->data() + 4, n);
  data->resize(n);
  return true;
}

namespace {

std::mutex g_limitsLock;
PackageExpansionLimits g_limits;

// What one thread may still inflate under the current scope. Being thread-local, it needs no lock,
// but a scope must end on the thread that began it.
struct ExpansionAccount {
  uint64_t allowed = 0;
  uint64_t used = 0;
};
thread_local ExpansionAccount* t_account = nullptr;

}  // namespace

// A scope copies the limits when it opens, so a change here does not move the allowance of one
// already running.
void VYRPackageSetExpansionLimits(const PackageExpansionLimits& limits) {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  g_limits = limits;
}

PackageExpansionLimits VYRPackageExpansionLimits() {
  std::lock_guard<std::mutex> lock(g_limitsLock);
  return g_limits;
}

PackageExpansionScope::PackageExpansionScope(const PackageObject* root) {
  // A nested scope joins the account already open, so nested packages share one allowance instead
  // of each getting a fresh one.
  if (t_account) return;
  outermost_ = true;
  const PackageExpansionLimits limits = VYRPackageExpansionLimits();
  // Plain bytes the package already holds count as used from the start. For a deferred body its
  // known plain size stands in for them.
  const uint64_t present = !root ? 0 : root->bodyDeferred ? root->plainSize : root->content.size();
  const uint64_t stored = std::max<uint64_t>(root && root->storedSize ? root->storedSize : present,
                                             limits.ratioFloorBytes);
  // Dividing first avoids overflow in the product, which saturates instead. With 2,000,000 stored
  // bytes, a lower floor and a ratio of 100, the result is 200,000,000, still capped by
  // maxTotalBytes. A ratio of 0 counts as 1.
  const uint64_t byRatio = stored > UINT64_MAX / std::max<uint32_t>(limits.maxRatio, 1)
                               ? UINT64_MAX
                               : stored * std::max<uint32_t>(limits.maxRatio, 1);
  t_account = new ExpansionAccount{std::min(limits.maxTotalBytes, byRatio), present};
}

PackageExpansionScope::~PackageExpansionScope() {
  if (!outermost_) return;
  delete t_account;
  t_account = nullptr;
}

bool VYRPackageDecompressData(Bytes* data, const PackageObject* package) {
  size_t len = data->size();
  // The claimed plain length. With 10 bytes after the prefix it may be at most 10 * 1032 + 64 =
  // 10384.
  uint64_t L = len >= 4 ? GetU32(data->data()) : 0;
  // zlib expands at most about 1032:1; a larger claim cannot be genuine.
  if (len < 4 || L > kMaxPlainBody || L > static_cast<uint64_t>(len - 4) * 1032 + 64) {
    if (package) Log("VYRPackageDecompressData: [FAILED] \"%s\" - Invalid size", PathOf(package));
    data->clear();
    return false;
  }
  // The limits are checked against the claimed size before anything is allocated; the
  // inflater below never writes past it.
  const uint64_t ownLimit = VYRPackageExpansionLimits().maxTotalBytes;
  // The inner min stops the unsigned subtraction from wrapping when used already exceeds allowed:
  // 100 allowed and 120 used leave 0, so any non-empty body is refused.
  if (L > ownLimit || (t_account && L > t_account->allowed - std::min(t_account->allowed, t_account->used))) {
    Log("VYRPackageDecompressData: [FAILED] \"%s\" - Expansion limit exceeded (%llu bytes)",
        PathOf(package), static_cast<unsigned long long>(L));
    data->clear();
    return false;
  }
  // Charged before inflating and not given back on failure, so repeated damaged bodies also use up
  // the allowance.
  if (t_account) t_account->used += L;
  // The spare bytes keep the buffer non-empty when L is 0. They are not offered to zlib, whose
  // limit is outLen, and are cut off below.
  Bytes out(static_cast<size_t>(L) + 3, 0);
  uLongf outLen = static_cast<uLongf>(L);
  uLong consumed = static_cast<uLong>(len - 4);
  int rc = uncompress2(out.data(), &outLen, data->data() + 4, &consumed);
  // One stream giving exactly the claimed length and ending with the stored bytes: a second
  // stream or bytes after the first are a damaged body, as the entry-list walk finds it.
  if (rc != Z_OK || outLen != L || consumed != static_cast<uLong>(len - 4)) {
    if (package) Log("VYRPackageDecompressData: [FAILED] \"%s\" - Unable to decompress", PathOf(package));
    data->clear();
    return false;
  }
  out.resize(outLen);
  *data = std::move(out);
  return true;
}

// Compression comes first because ciphertext hardly shrinks. VYRPackagePrepareInputData must keep
// the mirrored order.
bool VYRPackagePrepareOutputData(Bytes* data, const PackageObject* package, std::string_view keyText, uint32_t flags) {
  if ((flags & PKG_COMPRESSED) && !VYRPackageCompressData(data, package)) return false;
  if ((flags & PKG_ENCRYPTED) && !VYRPackageEncryptData(keyText, package, data)) return false;
  return true;
}

bool VYRPackagePrepareInputData(Bytes* data, std::string_view keyText, const PackageObject* package, uint32_t flags) {
  if ((flags & PKG_ENCRYPTED) && !VYRPackageDecryptData(keyText, data, package)) return false;
  if ((flags & PKG_COMPRESSED) && !VYRPackageDecompressData(data, package)) return false;
  return true;
}

bool VYRPackageWriteHeader(PackageObject* p, uint32_t plainBodyLength, std::string_view keyText, uint32_t flags) {
  VYRPackageHeader& h = p->header;
  // Through the reference h the changes also land in the package's own header, and they stay even
  // if the write fails.
  h.flags = flags & 0xFFFF;
  if (h.mode == PKG_MODE_SINGLE) {
    h.flags &= ~PKG_TAGGED;
    h.count = 1;
    h.total = plainBodyLength;
  }
  h.flags &= ~PKG_RESERVED_10;
  std::memset(h.custom, 0, sizeof h.custom);
  // A text of 64 bytes or more fills the field with no terminator, so readers must bound their
  // scan, as VYRPackageCheckHeader does.
  std::memcpy(h.custom, p->customText.data(), std::min<size_t>(p->customText.size(), 64));
  // Only this copy is enciphered; the header in memory keeps its readable custom text.
  VYRPackageHeader written = h;
  if ((h.flags & PKG_ENCRYPTED) && !Cipher(true, keyText, written.custom, 64)) return false;
  uint8_t bytes[kPackageHeaderSize];
  written.Serialize(bytes);
  if (p->file) {
    p->file->seekp(0);
    p->file->write(reinterpret_cast<const char*>(bytes), kPackageHeaderSize);
    p->file->flush();
    return static_cast<bool>(*p->file);
  }
  // An in-memory package is written at its cursor, so the cursor goes back to the start and moves
  // on with the write.
  p->cursor = 0;
  return VYRPackageWriteBytes(kPackageHeaderSize, p, bytes);
}

bool VYRPackageCheckHeader(std::string_view keyText, PackageObject* p) {
  if (std::memcmp(p->header.magic, kPackageMagic, 11) != 0) {
    Log("VYRPackageCheckHeader: [FAILED] \"%s\" - Invalid Header", p->path.c_str());
    return false;
  }
  uint8_t block[64];
  // Deciphers a copy, so a wrong password leaves the header as it was. After success custom holds
  // plain text; for an encrypted package a second call without a fresh Parse would decipher it
  // again.
  std::memcpy(block, p->header.custom, 64);
  if (p->header.flags & PKG_ENCRYPTED) {
    if (!Cipher(false, keyText, block, 64) || !IsPackageText(64, block)) {
      Log("VYRPackageCheckHeader: [FAILED] \"%s\" - Invalid Password", p->path.c_str());
      return false;
    }
  }
  std::memcpy(p->header.custom, block, 64);
  p->customText.assign(reinterpret_cast<const char*>(block), strnlen(reinterpret_cast<const char*>(block), 64));
  return true;
}

bool VYRPackageAddRelativePath(PackageObject* p, std::string_view path, char type) {
  if (path.empty()) {
    Log("VYRPackageAddRelativePath: [FAILED] \"%s\" - SystemError: %d", p->path.c_str(), 87);
    return false;
  }
  // Only records of type '1' have their name checked, and only the last path component.
  if (type == '1') {
    std::string name = CutDirectives(PathFileName(path));
    for (char c : name)
      if (!NameCharAllowed(c)) {
        Log("VYRPackageAddRelativePath: [FAILED] \"%s\" - SystemError: %d", p->path.c_str(), 123);
        return false;
      }
  }
  if (path.size() + 1 > 0xFFFFFFFFu) return false;
  uint8_t len[4];
  // The length counts the type byte: for a.txt it is 6, followed by 1a.txt.
  PutU32(len, static_cast<uint32_t>(path.size() + 1));
  std::string bytes(1, type);
  bytes += path;
  return VYRPackageWriteBytes(4, p, len) && VYRPackageWriteBytes(static_cast<uint32_t>(bytes.size()), p, bytes.data());
}

// Gives a path that starts with a backslash: 1dir/a.txt yields type '1' and \dir/a.txt, as only a
// leading slash is turned. Text from the first NUL on is dropped, and an empty record yields a NUL
// type and a lone backslash.
void VYRPackageEntryPathFromRecord(std::string_view record, std::string* path, char* type) {
  *type = record.empty() ? '\0' : record[0];
  std::string rest(record.substr(record.empty() ? 0 : 1));
  size_t nul = rest.find('\0');
  if (nul != std::string::npos) rest.resize(nul);
  if (!rest.empty() && rest[0] == '/') rest[0] = '\\';
  if (rest.empty() || rest[0] != '\\') rest.insert(0, 1, '\\');
  *path = rest;
}

bool VYRPackageReadRelativePath(PackageObject* p, std::string* path, char* type) {
  uint8_t len[4];
  if (!VYRPackageReadFile(len, 4, p)) return false;
  uint32_t n = GetU32(len);
  // Zero is refused because a record holds at least its type byte. The cursor has already passed
  // the length field when this fails.
  if (n == 0 || n > p->Size() - p->cursor) return false;  // checked before copying
  std::string_view record(reinterpret_cast<const char*>(p->content.data() + p->cursor), n);
  p->cursor += n;
  VYRPackageEntryPathFromRecord(record, path, type);
  return true;
}

bool VYRPackageSkipEntryData(PackageObject* p, uint32_t* oldLength, uint32_t flags) {
  uint8_t len[4];
  if (!VYRPackageReadFile(len, 4, p)) return false;
  uint32_t n = GetU32(len);
  // Set before the later checks, so the caller may see a length even when the result is false.
  if (oldLength) *oldLength = n;
  char tag[3];
  if ((flags & PKG_TAGGED) && (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "//(", 3) != 0)) return false;
  if (n > p->Size() - p->cursor) return false;
  // The length leaves out the tags: a tagged entry of 5 bytes moves the cursor by 4 + 3 + 5 + 3 =
  // 15.
  p->cursor += n;
  if ((flags & PKG_TAGGED) && (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, ")//", 3) != 0)) return false;
  return true;
}

// Swaps only the cipher layer, so a compressed body stays compressed. A null new key removes
// encryption, while an empty one fails in Cipher.
bool VYRPackageChangePassword(const char* newKeyText, Bytes* image, std::string_view oldKeyText) {
  if (image->size() < kPackageHeaderSize || std::memcmp(image->data(), kPackageMagic, 11) != 0) return false;
  VYRPackageHeader h;
  h.Parse(image->data());
  // Body and header are changed as copies, and image is rewritten only once every step has
  // succeeded, so a failure leaves it intact.
  Bytes body(image->begin() + kPackageHeaderSize, image->end());
  if (h.flags & PKG_ENCRYPTED) {
    if (!VYRPackageDecryptData(oldKeyText, &body, nullptr)) return false;
    if (!Cipher(false, oldKeyText, h.custom, 64)) return false;
  }
  if (newKeyText) {
    h.flags |= PKG_ENCRYPTED;
    if (!VYRPackageEncryptData(newKeyText, nullptr, &body)) return false;
    if (!Cipher(true, newKeyText, h.custom, 64)) return false;
  } else {
    h.flags &= ~PKG_ENCRYPTED;
  }
  image->assign(kPackageHeaderSize, 0);
  h.Serialize(image->data());
  image->insert(image->end(), body.begin(), body.end());
  return true;
}

}  // namespace vyr::package
