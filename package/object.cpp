// Package object and operations: create, open, prepare, read, write, add entries, change
// entries, build images, close, passwords and the content policy. A failed entry write
// leaves nothing behind; an opened package is always fully in memory.
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "core/runtime/crypto.h"
#include "platform/random.h"
#include "platform/text.h"
#include "package/body_reader.h"
#include "package/defs.h"
#include "package/package.h"
#include "package/plog.h"
#include "package/signature.h"
#include "package/vfs.h"

namespace vyr::package {

namespace {

// Guards the three password values below. It is not recursive, so a function holding it must not
// call another one here that takes it.
std::mutex g_passwordLock;
std::string g_configuredPassword;
std::string g_builtinOverride;
bool g_builtinOverridden = false;

std::mutex g_appLock;
PackageHandle g_appPackage;
// Read by VYRPackageClose to decide whether the application's package also gives up its temporary
// files. Guarded by g_appLock, like the handle above.
bool g_shuttingDown = false;

std::mutex g_safeLock;
std::vector<std::string> g_safeUrls;

// The built-in value is kept as rows and assembled when needed, so it never sits whole in
// the executable's data.
std::string AssembleBuiltin() {
  static const std::array<const char*, 6> kRows = {"Vq7#rT2m", "Lp9$wX4z", "Kd3&nB8s",
                                                   "Hf6*yC1j", "Gt5!uE0k", "Ra2%oW9b"};
  std::string v;
  for (const char* r : kRows) v += r;
  return v;  // 48 characters
}

// Stores the lowest byte first: 0x01020304 becomes 04 03 02 01. GetU32 reads the same order back.
void PutU32(uint8_t* p, uint32_t v) {
  for (int i = 0; i < 4; ++i) p[i] = static_cast<uint8_t>(v >> (8 * i));
}
// The top byte is widened to unsigned before its shift. As a plain int, a byte of 0x80 or more
// moved up by 24 would run into the sign bit.
uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

std::string NewGuidText() {
  uint8_t b[16];
  platform::SecureRandomBytes(b, sizeof b);
  // Marks the random bytes as a version 4 GUID: the high half of byte 6 becomes 4 (0xAB turns into
  // 0x4B) and the top two bits of byte 8 become binary 10 (0xFF turns into 0xBF).
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  char t[40];
  std::snprintf(t, sizeof t, "%02x%02x%02x%02x-%02x%02x-%02x%02x-%02x%02x-%02x%02x%02x%02x%02x%02x", b[0], b[1], b[2],
                b[3], b[4], b[5], b[6], b[7], b[8], b[9], b[10], b[11], b[12], b[13], b[14], b[15]);
  return t;
}

// Position helpers shared by the append and roll-back paths.
uint64_t EndPosition(PackageObject* p) {
  // Besides returning the end, this moves the write position there, so the next write appends. The
  // value is an offset in the file, header included, for a file package, and an offset in the body
  // for a memory package. RollBack takes it in the same form.
  if (p->file) {
    p->file->seekp(0, std::ios::end);
    return static_cast<uint64_t>(p->file->tellp());
  }
  p->cursor = p->Size();
  return p->cursor;
}

void RollBack(PackageObject* p, uint64_t end) {
  if (p->file) {
    // The error state of a failed write has to go first, or the stream would ignore the flush and
    // the seek. The flush comes before the cut so that buffered bytes of the abandoned entry are
    // not written after it.
    p->file->clear();
    p->file->flush();
    std::error_code ec;
    std::filesystem::resize_file(ToHostPath(p->path), end, ec);
    p->file->seekp(static_cast<std::streamoff>(end));
    return;
  }
  // PackageStreamSetEnd cuts at the cursor, so the cursor must be set first.
  p->cursor = static_cast<uint32_t>(end);
  PackageStreamSetEnd(p);
}

bool IsTextRuleExtension(std::string_view ext) {
  static const char* kExt[] = {"js", "vyr", "htm", "html", "htc", "css", "xml", "xsl", "hid", "wsdl", "info", "data"};
  for (const char* e : kExt)
    if (EqualsNoCase(ext, e)) return true;
  return false;
}

// Writes one entry at the current position: path and type, then for type '1' a 4-byte length and
// the data. With PKG_TAGGED the parts are framed as //{ path length //( data )// }//, so a 5-byte
// file costs 21 bytes plus its path record. It stops at the first failed step without undoing the
// earlier ones. Callers take EndPosition before and call RollBack on false, and they update the
// header counts themselves.
bool WriteEntry(PackageObject* p, std::string_view relativePath, char type, const uint8_t* data, uint32_t length,
                const char* who, const char* source) {
  bool tagged = p->header.flags & PKG_TAGGED;
  uint8_t len[4];
  PutU32(len, length);
  auto fail = [&](const char* step) {
    if (source)
      Log("%s: [FAILED] \"%s\" - \"%s\" - %s - SystemError: %d", who, p->path.c_str(), source, step, 0);
    else
      Log("%s: [FAILED] \"%s\" - %s - SystemError: %d", who, p->path.c_str(), step, 0);
    return false;
  };
  if (tagged && !VYRPackageWriteBytes(3, p, "//{")) return fail("Unable to write TAG #1");
  if (!VYRPackageAddRelativePath(p, relativePath, type)) return fail("Unable to write Relative Path");
  if (type == '1') {
    if (!VYRPackageWriteBytes(4, p, len)) return fail("Unable to write package info #1");
    if (tagged && !VYRPackageWriteBytes(3, p, "//(")) return fail("Unable to write TAG #2");
    // An empty file has no data step, so data may be null when length is 0.
    if (length && !VYRPackageWriteBytes(length, p, data)) return fail("Unable to write package info #2");
    if (tagged && !VYRPackageWriteBytes(3, p, ")//")) return fail("Unable to write TAG #3");
  }
  if (tagged && !VYRPackageWriteBytes(3, p, "}//")) return fail("Unable to write TAG #4");
  return true;
}

}  // namespace

// ---- passwords ----

void VYRSetPackagePassword(std::string_view password) {
  std::lock_guard<std::mutex> lock(g_passwordLock);
  // An empty password clears the setting. VYRHasPackagePassword then reports false, and
  // VYRCheckPackagePolicy stops asking for encrypted packages.
  g_configuredPassword.assign(password.substr(0, 64));
}

bool VYRHasPackagePassword() {
  std::lock_guard<std::mutex> lock(g_passwordLock);
  return !g_configuredPassword.empty();
}

void VYRSetBuiltinPassword(std::string_view value) {
  std::lock_guard<std::mutex> lock(g_passwordLock);
  g_builtinOverride.assign(value.substr(0, 64));
  // An empty value ends the override instead of setting an empty one, so VYRBuiltinPassword goes
  // back to the environment or the assembled rows.
  g_builtinOverridden = !value.empty();
}

std::string VYRBuiltinPassword() {
  {
    std::lock_guard<std::mutex> lock(g_passwordLock);
    // The order is override, then environment variable, then assembled rows. An environment
    // variable that is set but empty counts as not set.
    if (g_builtinOverridden) return g_builtinOverride;
  }
  if (const char* env = std::getenv("VYRCC_BUILTIN_KEY"); env && *env) return std::string(env).substr(0, 64);
  return AssembleBuiltin();
}

std::string VYRGetPackagePassword(bool bypass) {
  {
    std::lock_guard<std::mutex> lock(g_passwordLock);
    // With bypass the configured password is skipped and the built-in value is returned. The lock
    // ends with this block because VYRBuiltinPassword takes the same mutex and would otherwise
    // deadlock.
    if (!bypass && !g_configuredPassword.empty()) return g_configuredPassword;
  }
  return VYRBuiltinPassword();
}

bool VYRResolvePasswordArgument(std::string* password, int* optionWord, uint32_t flags) {
  // The limit applies to the text the caller passed in, before any replacement, and a longer one
  // is refused with both outputs untouched. After that, flag 0x2 replaces the argument with the
  // built-in value, and an argument that is still empty becomes the configured password or,
  // without one, the built-in value.
  if (password->size() > 56) return false;
  // The word is the inverse of flag 0x1: 0 when the flag is set, 1 when it is not.
  if (optionWord) *optionWord = (flags & 0x1) ? 0 : 1;
  if (flags & 0x2) *password = VYRBuiltinPassword();
  if (password->empty()) *password = VYRGetPackagePassword(false);
  return true;
}

// ---- object ----

PackageHandle PackageObjectNew(int mode, uint32_t flags) {
  auto p = std::make_shared<PackageObject>();
  std::memcpy(p->header.magic, kPackageMagic, 11);
  std::string id = NewGuidText();
  std::memcpy(p->header.identifier, id.data(), id.size());
  p->header.mode = mode;
  p->header.flags = flags;
  // A callback that does nothing is installed from the start, so the add functions can call
  // progress without testing it. For the same reason the open path replaces it only when the
  // caller gave one.
  p->progress = [](PackageObject*, const char*) { return 1; };
  return p;
}

// A null password leaves the package without a key. With PKG_KEY_IS_TEXT the text is the key
// itself and is taken as it stands, up to 64 characters; otherwise the key is derived from the
// password.
void PackageObjectSetKey(PackageObject* p, const char* password, uint32_t flags) {
  if (!password) {
    p->keyText.clear();
    return;
  }
  if (flags & PKG_KEY_IS_TEXT) p->keyText.assign(password, strnlen(password, 64));
  else p->keyText = PackagePasswordToKey(password);
}

// The characters are overwritten before the clear, since clear() alone shortens the string and
// leaves the old bytes in its buffer.
static void Wipe(std::string* s) {
  std::fill(s->begin(), s->end(), '\0');
  s->clear();
}

// Drops the body, the key and a deferred image, but leaves header, path and the list of temporary
// files. VYRPackageClose depends on that: it clears the application's package first and may delete
// its temporary files afterwards.
void PackageObjectClear(PackageObject* p) {
  p->file.reset();
  std::fill(p->content.begin(), p->content.end(), 0);
  Bytes().swap(p->content);  // the memory itself goes back, not only the length
  p->cursor = 0;
  Wipe(&p->keyText);
  p->progress = [](PackageObject*, const char*) { return 1; };
  p->scriptValue = nullptr;
  Bytes().swap(p->extracted);
  p->modified = false;
  p->storedImage = Bytes();
  p->bodyDeferred = false;
  p->plainSize = 0;
}

// Without PKG_CREATE_FILE nothing touches the disk here: the package grows in memory and is
// written by VYRPackageClose. With it, an existing file at the path is truncated and entries go
// straight to the file. That needs a real host file, so a virtual path is refused.
PackageHandle VYRPackageCreate(uint32_t flags, std::string_view path, int mode, const char* password) {
  PackageHandle p = PackageObjectNew(mode, flags);
  p->path.assign(path.substr(0, 260));
  PackageObjectSetKey(p.get(), password, flags);
  if (flags & PKG_CREATE_FILE) {
    if (IsVirtualFile(path)) {
      Log("VYRPackageCreate: [FAILED] Unable to create file \"%s\"", p->path.c_str());
      Log("VYRPackageCreate: %s \"%s\"", "[FAILED]", p->path.c_str());
      return nullptr;
    }
    CreateParentDirectory(path);
    auto f = std::make_unique<std::fstream>(ToHostPath(path), std::ios::in | std::ios::out | std::ios::binary | std::ios::trunc);
    if (!*f) {
      Log("VYRPackageCreate: [FAILED] Unable to create file \"%s\"", p->path.c_str());
      Log("VYRPackageCreate: %s \"%s\"", "[FAILED]", p->path.c_str());
      return nullptr;
    }
    p->file = std::move(f);
    uint8_t bytes[kPackageHeaderSize];
    // This header is provisional. It reserves the first kPackageHeaderSize bytes so that entries
    // start behind it, and VYRPackageClose writes the final one once the body size is known.
    p->header.Serialize(bytes);
    p->file->write(reinterpret_cast<const char*>(bytes), kPackageHeaderSize);
    p->file->flush();
    if (!*p->file) {
      Log("VYRPackageCreate: [FAILED] Unable to allocate package header \"%s\"", p->path.c_str());
      Log("VYRPackageCreate: %s \"%s\"", "[FAILED]", p->path.c_str());
      return nullptr;
    }
  }
  Log("VYRPackageCreate: %s \"%s\"", "[OK]", p->path.c_str());
  return p;
}

// Turns a stored body into the plain one held in memory. The old contents are dropped first, so a
// failure leaves an empty package and not the previous body. A body of length 0 is logged but
// still returns true: a package without entries can be opened.
bool VYRPackagePrepareContents(PackageObject* p, const uint8_t* body, size_t length, uint32_t flags) {
  p->file.reset();
  p->cursor = 0;
  p->content.clear();
  if (!body && length) {
    Log("VYRPackagePrepareContents: [FAILED] No Input Data - Package: \"%s\"", p->path.c_str());
    return false;
  }
  if (length == 0) {
    Log("VYRPackagePrepareContents: [FAILED] Package is empty - Package: \"%s\"", p->path.c_str());
    return true;
  }
  // The preparation step rewrites its buffer in place, so it gets a copy and the caller's image
  // stays as it was.
  Bytes data(body, body + length);
  if (!VYRPackagePrepareInputData(&data, p->keyText, p, flags)) {
    Log("VYRPackagePrepareContents: [FAILED] Unable to VYRPackagePrepareInputData - Package: \"%s\"", p->path.c_str());
    return false;
  }
  // Sizes and the cursor are 32-bit, so a larger plain body could not be addressed.
  // VYRPackageWriteBytes holds to the same ceiling.
  if (data.size() > 0xFFFFFFF0u) return false;
  p->content = std::move(data);
  // This is the size as stored, before deciphering and inflating, and not the size of content.
  p->storedSize = length;
  return true;
}

namespace {

// Opens an image as VYRPackageOpenImage does; with `defer`, a multi-entry image whose body
// deciphers and inflates to its claimed end keeps the image instead of the plain body.
PackageHandle OpenImage(const uint8_t* image, size_t length, std::string_view keyText, std::string_view name,
                        bool defer) {
  PackageHandle p = PackageObjectNew(-1, 0);
  p->path.assign(name.substr(0, 260));
  p->keyText.assign(keyText.substr(0, 64));
  // Parse reads a full header, so the length has to be checked before it runs.
  if (length < kPackageHeaderSize) {
    Log("VYRPackageOpen: [FAILED] \"%s\" - Unable to read package header (size does not match)", p->path.c_str());
    return nullptr;
  }
  p->header.Parse(image);
  if (!VYRPackageCheckHeader(p->keyText, p.get())) {
    Log("VYRPackageOpen: [FAILED] \"%s\" - Unable to validate package header", p->path.c_str());
    return nullptr;
  }
  if (defer && p->header.mode != PKG_MODE_SINGLE && length > kPackageHeaderSize) {
    // The check inflates through a small window; a body it does not take is opened the
    // ordinary way below, which gives the ordinary answer.
    PackageBodyReader reader;
    // Drain runs through the whole body now, so a damaged one is noticed at opening and not at its
    // first use. PlainLength is compared with the limit before that work starts.
    if (reader.Open(image, length, p->keyText, p->path) && reader.PlainLength() <= kMaxPlainBody && reader.Drain()) {
      p->file.reset();
      p->cursor = 0;
      p->content.clear();
      // The image is kept with its header, which VYRPackageLoadBody skips again. Until then
      // content stays empty and plainSize holds the inflated size.
      p->storedImage.assign(image, image + length);
      p->storedSize = length - kPackageHeaderSize;
      p->plainSize = reader.PlainLength();
      p->bodyDeferred = true;
      return p;
    }
  }
  if (!VYRPackagePrepareContents(p.get(), image + kPackageHeaderSize, length - kPackageHeaderSize, p->header.flags)) {
    Log("VYRPackageOpen: [FAILED] \"%s\" - Unable to prepare contents", p->path.c_str());
    return nullptr;
  }
  return p;
}

PackageHandle OpenPath(std::string_view path, const char* password, PackageProgress progress, uint32_t keyFlags,
                       bool defer) {
  // An empty path means the application's own package. The caller gets the shared object, not a
  // fresh one, or null when none is set; the password and the progress callback are not used.
  if (path.empty()) return VYRApplicationPackage();
  std::string spath(path.substr(0, 260));
  // An executable carries its package inside it, so its bytes are not read as a package image
  // here. The password is handed on as given.
  if (EqualsNoCase(FileExtension(spath), "exe") || IsSignableExecutable(spath)) {
    PackageHandle p = VYRCCGetEmbededPackage(spath, password, defer);
    if (!p) {
      Log("VYRPackageOpen: [FAILED] \"%s\" - Unable to retieve embeded package", spath.c_str());
      Log("VYRPackageOpen: %s \"%s\"", "[FAILED]", spath.c_str());
      return nullptr;
    }
    if (progress) p->progress = progress;
    Log("VYRPackageOpen: %s \"%s\"", "[OK]", spath.c_str());
    return p;
  }
  Bytes image;
  if (!ReadWholeFile(spath, &image)) {
    Log("VYRPackageOpen: [FAILED] \"%s\" - Unable to open package", spath.c_str());
    Log("VYRPackageOpen: %s \"%s\"", "[FAILED]", spath.c_str());
    return nullptr;
  }
  // The probe exists only to turn the password and keyFlags into key text by the rules of
  // PackageObjectSetKey. OpenImage expects the finished key, not a password.
  PackageHandle probe = PackageObjectNew(-1, 0);
  PackageObjectSetKey(probe.get(), password, keyFlags);
  PackageHandle p = OpenImage(image.data(), image.size(), probe->keyText, spath, defer);
  if (!p) {
    Log("VYRPackageOpen: %s \"%s\"", "[FAILED]", spath.c_str());
    return nullptr;
  }
  if (progress) p->progress = progress;
  Log("VYRPackageOpen: %s \"%s\"", "[OK]", spath.c_str());
  return p;
}

}  // namespace

// keyText is a finished key as PackageObjectSetKey leaves it, cut to 64 characters. A nested
// package can therefore be opened with the key of the package around it.
PackageHandle VYRPackageOpenImage(const uint8_t* image, size_t length, std::string_view keyText, std::string_view name) {
  return OpenImage(image, length, keyText, name, false);
}

PackageHandle VYRPackageOpenImageDeferred(const uint8_t* image, size_t length, std::string_view keyText,
                                          std::string_view name) {
  return OpenImage(image, length, keyText, name, true);
}

PackageHandle VYRPackageOpen(std::string_view path, const char* password, PackageProgress progress, uint32_t keyFlags) {
  return OpenPath(path, password, std::move(progress), keyFlags, false);
}

PackageHandle VYRPackageOpenDeferred(std::string_view path, const char* password, PackageProgress progress,
                                     uint32_t keyFlags) {
  return OpenPath(path, password, std::move(progress), keyFlags, true);
}

// Swaps a deferred image for the plain body. A null package or one that is not deferred counts as
// loaded and returns true.
bool VYRPackageLoadBody(PackageObject* p) {
  if (!p || !p->bodyDeferred) return true;
  if (p->walking) return false;  // asked from inside its own extraction
  // The image is moved to a local so that it outlives PrepareContents, which reads from it, and is
  // freed on return. The member is then assigned an empty value because a moved-from vector has no
  // promised content.
  Bytes image = std::move(p->storedImage);
  p->storedImage = Bytes();
  p->bodyDeferred = false;
  p->plainSize = 0;
  if (image.size() <= kPackageHeaderSize) return false;
  return VYRPackagePrepareContents(p, image.data() + kPackageHeaderSize, image.size() - kPackageHeaderSize,
                                   p->header.flags);
}

bool VYRPackageReadFile(void* out, uint32_t count, PackageObject* p) {
  if (p->file) {
    Log("VYRPackageReadFile: [FAILED] #1");
    return false;
  }
  // The cursor may stand past the end after PackageStreamSkip or a seek. Clamping it keeps the
  // subtraction from wrapping: with size 10 and cursor 14, 0 bytes remain and a read of 3 is
  // refused. A refused read copies nothing and leaves the cursor in place.
  if (count > p->Size() - std::min(p->cursor, p->Size())) return false;
  std::memcpy(out, p->content.data() + p->cursor, count);
  p->cursor += count;
  return true;
}

bool VYRPackageWriteBytes(uint32_t count, PackageObject* p, const void* data) {
  // Set before the write is tried, so a failed or rolled-back write also marks the package as
  // changed.
  p->modified = true;
  if (p->file) {
    p->file->write(static_cast<const char*>(data), count);
    if (!*p->file) {
      Log("VYRPackageWriteFile: [FAILED] #1");
      return false;
    }
    return true;
  }
  // The sum is taken in 64 bits, since two 32-bit sizes could wrap to a small number and pass the
  // check.
  if (static_cast<uint64_t>(p->Size()) + count > 0xFFFFFFF0u) return false;
  // Memory writes insert at the cursor: a header written at 0 lands in front of the body.
  const uint8_t* b = static_cast<const uint8_t*>(data);
  p->cursor = std::min(p->cursor, p->Size());
  p->content.insert(p->content.begin() + p->cursor, b, b + count);
  p->cursor += count;
  return true;
}

// The type is "1" for a file or "0" for a folder. A folder entry stores just its path, and any
// data passed with it is not written. Only files enter the header's figures: a 5-byte file takes
// count 2 and total 100 to 3 and 105.
bool VYRPackageAddData(PackageObject* p, std::string_view relativePath, std::string_view type, const uint8_t* data,
                       uint32_t length) {
  if (p->header.mode != PKG_MODE_MULTI) return false;
  if (!EqualsNoCase(type, "1") && !EqualsNoCase(type, "0")) {
    Log("VYRPackageAddData: [FAILED] \"%s\" - Invalid Type", p->path.c_str());
    return false;
  }
  std::string rel(relativePath);
  p->progress(p, rel.c_str());
  uint64_t end = EndPosition(p);
  char t = type[0];
  if (!WriteEntry(p, rel, t, data, length, "VYRPackageAddData", nullptr)) {
    RollBack(p, end);
    return false;
  }
  if (t == '1') {
    p->header.count += 1;
    p->header.total += length;
  }
  return true;
}

bool VYRPackageAddFile(std::string_view sourcePath, PackageObject* p, std::string_view relativePath) {
  if (p->header.mode != PKG_MODE_MULTI) return false;
  std::string src(sourcePath);
  // No source path means an empty file entry.
  if (src.empty()) return VYRPackageAddData(p, relativePath, "1", nullptr, 0);
  p->progress(p, src.c_str());
  Bytes data;
  if (!ReadWholeFile(src, &data)) {
    Log("VYRPackageAddFile: [FAILED] \"%s\" - \"%s\" - Unable to open source - SystemError: %d", p->path.c_str(),
        src.c_str(), 2);
    return false;
  }
  if (data.size() > 0xFFFFFFF0u) {
    Log("VYRPackageAddFile: [FAILED] \"%s\" - \"%s\" - Unable to allocate memory - SystemError: %d", p->path.c_str(),
        src.c_str(), 8);
    return false;
  }
  // Under the text rule, a file with a listed extension must begin with the UTF-8 mark EF BB BF.
  // An empty .js file is refused too, as it has no mark. The check runs before EndPosition, so
  // nothing has to be rolled back.
  if ((p->header.flags & PKG_CREATE_TEXT_RULE) && IsTextRuleExtension(FileExtension(src)) &&
      !(data.size() >= 3 && data[0] == 0xEF && data[1] == 0xBB && data[2] == 0xBF)) {
    Log("VYRPackageAddFile: [FAILED] \"%s\" - \"%s\" - Due to VYR Rules - UTF-8 File Code Page Expected",
        p->path.c_str(), src.c_str());
    return false;
  }
  uint64_t end = EndPosition(p);
  if (!WriteEntry(p, relativePath, '1', data.data(), static_cast<uint32_t>(data.size()), "VYRPackageAddFile",
                  src.c_str())) {
    RollBack(p, end);
    return false;
  }
  p->header.count += 1;
  p->header.total += static_cast<double>(data.size());
  return true;
}

bool VYRPackageAddFolderEntry(PackageObject* p, std::string_view relativePath) {
  return VYRPackageAddData(p, relativePath, "0", nullptr, 0);
}

static bool AddFolderRecursive(PackageObject* p, const std::string& rel, const std::string& source,
                               std::string_view filter, uint32_t flags) {
  // A folder's entry is filtered by its path in the package, while files below are filtered by
  // their source path. A folder the filter rejects gets no entry but is still walked, so matching
  // files inside it are added. The top folder has no entry when rel is empty.
  if (!rel.empty() && MatchWildcardList(filter, rel) && !VYRPackageAddFolderEntry(p, rel)) return false;
  std::error_code ec;
  std::filesystem::directory_iterator it(ToHostPath(source), ec), end;
  if (ec) return false;
  std::vector<std::filesystem::directory_entry> items;
  for (; it != end; it.increment(ec)) {
    if (ec) return false;
    items.push_back(*it);
  }
  // A stable order makes the written package reproducible.
  std::sort(items.begin(), items.end(), [](auto& a, auto& b) { return a.path().filename() < b.path().filename(); });
  for (auto& item : items) {
    // The host's name (UTF-8) in the container's text, as entries and source paths hold it. A
    // name with letters that text cannot hold would be stored as '?' and meet its neighbours: it
    // is refused, and the folder with it.
    const std::string hostName = item.path().filename().string();
    std::string name = platform::Utf8ToAnsi(hostName);
    // Names that begin with a dot are left out, folders with everything below them included.
    if (name.empty() || name[0] == '.') continue;
    if (platform::AnsiToUtf8(name) != hostName) {
      Log("VYRPackageAddFolder: [FAILED] \"%s\" - \"%s\" - the name has letters outside Windows-1252", p->path.c_str(),
          platform::Utf8ToAnsi(item.path().string()).c_str());
      return false;
    }
    std::string childRel = rel;
    // Joins with one separator: "app" and "app\" both give "app\a.txt". An empty rel gives
    // "\a.txt", with a leading backslash.
    if (childRel.empty() || (childRel.back() != '\\' && childRel.back() != '/')) childRel += '\\';
    childRel += name;
    std::string childSource = NormalizePath(source + "\\" + name);
    if (item.is_directory(ec)) {
      // Without flag 1, subfolders are neither entered nor recorded.
      if ((flags & 1) && !AddFolderRecursive(p, childRel, childSource, filter, flags)) return false;
    } else if (MatchWildcardList(filter, childSource)) {
      if (!VYRPackageAddFile(childSource, p, childRel)) return false;
    }
  }
  return true;
}

bool VYRPackageAddFolder(PackageObject* p, std::string_view relativePath, std::string_view sourceFolder,
                         std::string_view filter, uint32_t flags) {
  if (p->header.mode != PKG_MODE_MULTI) return false;
  uint64_t end = EndPosition(p);
  // Entries written before a failure have already raised these figures, so they are saved to be
  // restored together with the bytes.
  int32_t count = p->header.count;
  double total = p->header.total;
  if (!AddFolderRecursive(p, std::string(relativePath), NormalizePath(sourceFolder), filter, flags)) {
    RollBack(p, end);  // the first failure undoes everything this call added
    p->header.count = count;
    p->header.total = total;
    return false;
  }
  return true;
}

// Changes the first entry that matches the pattern: null data removes it, other data replaces it.
// The result is 0 on success and also when the scan ends without a match; 21 means the package is
// file-backed. The scan reads content, so a deferred body must be loaded by VYRPackageLoadBody
// first.
uint32_t VYRPackageChangeEntry(PackageObject* p, std::string_view pattern, const uint8_t* data, uint32_t length,
                               uint32_t flags) {
  if (!p->IsMemory()) return 21;
  bool tagged = p->header.flags & PKG_TAGGED;
  p->cursor = 0;
  auto fail = [&](uint32_t code, const char* text) {
    Log("VYRPackageChangeEntry: [FAILED] %s - Package: \"%s\"", text, p->path.c_str());
    return code;
  };
  while (true) {
    // Remembered so that the later erase takes the whole entry, from its opening tag or path to
    // its end.
    uint32_t start = p->cursor;
    if (tagged) {
      if (p->cursor >= p->Size()) return 0;
      char tag[3];
      if (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "//{", 3) != 0) return fail(1, "Unable to read Open TAG");
    }
    std::string path;
    char type;
    if (!VYRPackageReadRelativePath(p, &path, &type)) {
      if (tagged) return fail(2, "Unable to read relative path");
      // Without tags, a path that cannot be read ends the scan as if nothing were left. Flag 0x80
      // turns that into error 3.
      if (flags & 0x80) return fail(3, "Unable to read relative path");
      return 0;
    }
    bool match = MatchWildcardList(pattern, DefsExpandMacros(path, 8));
    // With flag 0x80, a file entry whose path begins the pattern is taken as a nested package. For
    // entry "lib.pkg" and pattern "lib.pkg\a.js", the nested call gets the pattern "\a.js". The
    // stored path is compared here without macro expansion.
    bool nestedPrefix = !match && type == '1' && (flags & 0x80) && pattern.size() > path.size() &&
                        StartsWithNoCase(pattern, path);
    if (nestedPrefix) {
      // The entry is a package holding the rest of the pattern: change it there and put
      // the rebuilt image back in place of this entry.
      uint8_t len[4];
      if (!VYRPackageReadFile(len, 4, p)) return fail(6, "Unable to read Content Length");
      uint32_t n = GetU32(len);
      char tag[3];
      if (tagged && (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "//(", 3) != 0))
        return fail(2, "Unable to read Close TAG");
      if (n > p->Size() - p->cursor) return fail(8, "Unable to read file data");
      // The nested package owns a copy of its bytes, so it stays valid when the outer content is
      // erased and shifted below.
      PackageHandle nested = VYRPackageOpenImage(p->content.data() + p->cursor, n, p->keyText, path);
      p->cursor += n;
      if (tagged && (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, ")//", 3) != 0 ||
                     !VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "}//", 3) != 0))
        return fail(2, "Unable to read Close TAG");
      if (!nested) return fail(6, "Unable to get entry info");
      uint32_t rc = VYRPackageChangeEntry(nested.get(), pattern.substr(path.size()), data, length, flags);
      if (rc) return rc;
      Bytes image;
      // The new image is built before the old entry is erased, so a failure up to here leaves the
      // outer body unchanged.
      if (!VYRPackageBuildImage(nested.get(), &image)) return fail(6, "Unable to change entry info");
      p->content.erase(p->content.begin() + start, p->content.begin() + p->cursor);
      if (p->header.count > 0) p->header.count -= 1;  // a damaged header may claim none
      p->header.total -= n;
      p->cursor = start;
      // VYRPackageAddData appends, so the changed entry moves to the end of the body under its old
      // path. It also raises count and total again: with total 100, an old size of 40 and a new
      // one of 44, total goes to 60 and then 104.
      if (!VYRPackageAddData(p, path, "1", image.data(), static_cast<uint32_t>(image.size())))
        return fail(6, "Unable to change entry info");
      p->modified = true;
      return 0;
    }
    if (type == '1') {
      uint32_t old = 0;
      if (!VYRPackageSkipEntryData(p, &old, p->header.flags)) return fail(match ? 6 : 10, "Unable to Skip File Data");
      if (match) {
        if (tagged) {
          char tag[3];
          if (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "}//", 3) != 0) return fail(2, "Unable to read Close TAG");
        }
        p->content.erase(p->content.begin() + start, p->content.begin() + p->cursor);
        if (p->header.count > 0) p->header.count -= 1;  // a damaged header may claim none
        p->header.total -= old;
        p->cursor = start;
        // The new entry is stored under the pattern text, not under the path that matched, and
        // goes to the end of the body.
        if (data && !VYRPackageAddData(p, pattern, "1", data, length)) return fail(6, "Unable to change entry info");
        p->modified = true;
        return 0;
      }
    } else if (match) {
      if (tagged) {
        char tag[3];
        if (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "}//", 3) != 0) return fail(2, "Unable to read Close TAG");
      }
      // Folder entries were never counted, so count and total stay as they are. A replacement is
      // written as a file entry and does raise them.
      p->content.erase(p->content.begin() + start, p->content.begin() + p->cursor);
      p->cursor = start;
      if (data && !VYRPackageAddData(p, pattern, "1", data, length)) return fail(6, "Unable to change entry info");
      p->modified = true;
      return 0;
    }
    if (tagged) {
      char tag[3];
      if (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "}//", 3) != 0) return fail(2, "Unable to read Close TAG");
    }
    // An untagged body has no end mark, so the scan stops when the cursor reaches its size. The
    // tagged case is tested at the top of the loop.
    if (!tagged && p->cursor >= p->Size()) return 0;
  }
}

// Produces header and stored body as one block and leaves p->content plain, so the package can be
// used further. p does take over the finished header. A file-backed package is refused, as its
// body is not in memory.
bool VYRPackageBuildImage(PackageObject* p, Bytes* image) {
  if (!p->IsMemory()) return false;
  uint32_t plain = p->Size();
  Bytes body = p->content;
  uint32_t flags = p->header.flags & 0xFFFF;
  if ((flags & (PKG_COMPRESSED | PKG_ENCRYPTED)) && !VYRPackagePrepareOutputData(&body, p, p->keyText, flags))
    return false;
  // The header is written in front of the content of the object it is given. A temporary object
  // takes that, so p->content keeps holding the body alone.
  PackageHandle tmp = PackageObjectNew(p->header.mode, flags);
  tmp->header = p->header;
  tmp->customText = p->customText;
  tmp->path = p->path;
  tmp->content = std::move(body);
  if (!VYRPackageWriteHeader(tmp.get(), plain, p->keyText, flags)) return false;
  p->header = tmp->header;
  std::memcpy(p->header.custom, tmp->header.custom, 64);
  *image = std::move(tmp->content);
  return true;
}

// Wraps one block of data as a single-mode package. The caller's buffer is replaced only when the
// image was built; on failure it keeps its old content.
bool VYRPackageWriteSinglePackage(std::string_view keyText, Bytes* data, uint32_t flags) {
  PackageHandle p = PackageObjectNew(PKG_MODE_SINGLE, flags);
  p->keyText.assign(keyText.substr(0, 64));
  p->content = *data;
  Bytes image;
  if (!VYRPackageBuildImage(p.get(), &image)) return false;
  *data = std::move(image);
  return true;
}

static void DeleteTemporaryFiles(PackageObject* p) {
  std::lock_guard<std::mutex> lock(p->temporaryLock);
  // Goes from the newest to the oldest, so a file recorded after the folder it lies in is deleted
  // before that folder.
  for (auto it = p->temporaryFiles.rbegin(); it != p->temporaryFiles.rend(); ++it) {
    std::string path = *it;
    // Entries may be recorded as "vyr:" addresses, while DeletePath is given the bare path, so the
    // 4-character prefix is cut off.
    if (StartsWithNoCase(path, "vyr:")) path.erase(0, 4);
    DeletePath(path);
  }
  p->temporaryFiles.clear();
}

bool VYRPackageClose(PackageObject* p, std::ostream* out, uint32_t flags) {
  if (!p) return false;
  // The application's package is cleared and never written back. Its temporary files stay until
  // shutdown has been announced through VYRPackageSetShuttingDown, since the program may still be
  // using them.
  if (VYRApplicationPackage().get() == p) {
    PackageObjectClear(p);
    bool shutting;
    {
      std::lock_guard<std::mutex> lock(g_appLock);
      shutting = g_shuttingDown;
    }
    if (!shutting) return true;
    DeleteTemporaryFiles(p);
    return true;
  }
  DeleteTemporaryFiles(p);
  // An unchanged package is not written unless flag 1 asks for it. A deferred body is loaded only
  // after this test, so closing an untouched package does not inflate it.
  if (!p->modified && !(flags & 1)) return true;
  if (!VYRPackageLoadBody(p)) return false;
  bool ok = true;
  if (p->file) {
    // Buffered entries must reach the disk first, or file_size would miss them and the body would
    // be read short.
    p->file->flush();
    std::string host = ToHostPath(p->path);
    std::error_code ec;
    uint64_t size = std::filesystem::file_size(host, ec);
    if (!ec && size > kPackageHeaderSize) {
      uint32_t plain = static_cast<uint32_t>(size - kPackageHeaderSize);
      uint32_t hflags = p->header.flags & 0xFFFF;
      if (hflags & (PKG_COMPRESSED | PKG_ENCRYPTED)) {
        Bytes body(plain);
        p->file->seekg(kPackageHeaderSize);
        p->file->read(reinterpret_cast<char*>(body.data()), plain);
        ok = static_cast<bool>(*p->file) && VYRPackagePrepareOutputData(&body, p, p->keyText, hflags);
        if (ok) {
          p->file->close();
          // The stored body may be shorter than the plain one, so the file is cut back to its
          // header before writing; otherwise old plain bytes would remain behind it. The reopen
          // below leaves out trunc to keep the header's space.
          std::filesystem::resize_file(host, kPackageHeaderSize, ec);
          p->file->open(host, std::ios::in | std::ios::out | std::ios::binary);
          p->file->seekp(kPackageHeaderSize);
          p->file->write(reinterpret_cast<const char*>(body.data()), static_cast<std::streamsize>(body.size()));
          ok = static_cast<bool>(*p->file);
        }
      }
      // The header comes last and records the plain size taken before compression. When neither
      // compression nor encryption is set, the entries stay where they are and this is the only
      // write.
      ok = ok && VYRPackageWriteHeader(p, plain, p->keyText, hflags);
    }
    p->file.reset();
  } else if (IsSignableExecutable(p->path) || EqualsNoCase(FileExtension(p->path), "exe")) {
    Bytes image;
    ok = VYRPackageBuildImage(p, &image);
    if (!ok) Log("VYRPackageClose: [FAILED] \"%s\" - Prepare to embeded Package Failed", p->path.c_str());
    else if (!VYRCCSign(p->path, nullptr, image.data(), static_cast<uint32_t>(image.size()), VYRCC_SIGN_INHERIT)) {
      Log("VYRPackageClose: [FAILED] \"%s\" - Embeded Package Failed", p->path.c_str());
      ok = false;
    }
  } else {
    Bytes image;
    ok = VYRPackageBuildImage(p, &image);
    if (ok) {
      // A given stream receives the image in place of the file at p->path. File-backed packages
      // and executables do not use it.
      if (out) {
        out->write(reinterpret_cast<const char*>(image.data()), static_cast<std::streamsize>(image.size()));
        ok = static_cast<bool>(*out);
      } else {
        CreateParentDirectory(p->path);
        ok = WriteWholeFile(p->path, image.data(), image.size());
      }
    }
  }
  // After a success a second close returns early; after a failure the package still counts as
  // modified.
  if (ok) p->modified = false;
  Log("VYRPackageClose: %s \"%s\"", ok ? "[OK]" : "[FAILED]", p->path.c_str());
  return ok;
}

// There is no range check: the cursor may pass the end, and the read and write functions clamp it.
void PackageStreamSkip(PackageObject* p, uint32_t count) { p->cursor += count; }

// Method 0 counts from the start, 1 from the cursor and 2 back from the end, so size 100 and
// distance 10 give 90. A negative distance works with method 1 because unsigned addition wraps:
// cursor 10 and distance -4 give 6.
void PackageStreamSeek(PackageObject* p, int method, int64_t distance) {
  if (method == 0) p->cursor = static_cast<uint32_t>(distance);
  else if (method == 1) p->cursor += static_cast<uint32_t>(distance);
  else if (method == 2) p->cursor = static_cast<uint32_t>(p->Size() - distance);
}

void PackageStreamSetEnd(PackageObject* p) {
  // It can shorten the body but never lengthen it; a cursor at or past the end changes nothing.
  if (p->cursor < p->Size()) p->content.resize(p->cursor);
}

PackageHandle VYRApplicationPackage() {
  std::lock_guard<std::mutex> lock(g_appLock);
  // The caller gets its own share of the package, so the object stays alive even if another one is
  // set meanwhile.
  return g_appPackage;
}

void VYRSetApplicationPackage(PackageHandle package) {
  std::lock_guard<std::mutex> lock(g_appLock);
  g_appPackage = std::move(package);
}

void VYRPackageSetShuttingDown(bool shuttingDown) {
  std::lock_guard<std::mutex> lock(g_appLock);
  g_shuttingDown = shuttingDown;
}

void VYRRegisterSafeURL(std::string_view url) {
  std::lock_guard<std::mutex> lock(g_safeLock);
  g_safeUrls.emplace_back(url);
}

void VYRUnregisterSafeURL(std::string_view url) {
  std::lock_guard<std::mutex> lock(g_safeLock);
  // Every equal entry goes, so an address registered twice is gone after one call. The comparison
  // is exact, including case.
  g_safeUrls.erase(std::remove(g_safeUrls.begin(), g_safeUrls.end(), url), g_safeUrls.end());
}

// Decides whether content may be used. Virtual files and registered addresses pass, and so does
// everything while no password is configured; the built-in value does not count as one. Otherwise
// the content must be a package with PKG_ENCRYPTED in its header.
bool VYRCheckPackagePolicy(std::string_view path, const uint8_t* content, size_t length) {
  if (IsVirtualFile(path)) return true;
  {
    std::lock_guard<std::mutex> lock(g_safeLock);
    for (auto& u : g_safeUrls)
      if (u == path) return true;
  }
  if (!VYRHasPackagePassword()) return true;
  // The flags word lies at offset 160 and is 4 bytes long, hence the minimum of 164. The length
  // test comes first so that neither read goes past the content.
  return content && length >= 164 && std::memcmp(content, "VYRPACKAGE", 10) == 0 &&
         (GetU32(content + 160) & PKG_ENCRYPTED);
}

}  // namespace vyr::package
