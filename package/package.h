// Packages: the byte layout (176-byte header, zlib and Blowfish body layers, tagged entry
// stream) and the package object with its operations. Every length read from a package is
// checked against the bytes actually present before anything is allocated or copied; a
// failure is logged and reported by the result, never by a crash. Keys are never logged.
#pragma once

#include <cstdint>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "package/paths.h"

namespace vyr::package {

constexpr size_t kPackageHeaderSize = 176;
constexpr char kPackageMagic[11] = "VYRPACKAGE";  // ten letters and a zero byte

// Header flags.
constexpr uint32_t PKG_COMPRESSED = 0x2;
constexpr uint32_t PKG_ENCRYPTED = 0x4;
constexpr uint32_t PKG_TAGGED = 0x8;
constexpr uint32_t PKG_RESERVED_10 = 0x10;
// Creation options (not part of the format).
constexpr uint32_t PKG_CREATE_FILE = 0x40000000;
constexpr uint32_t PKG_CREATE_TEXT_RULE = 0x20000000;
constexpr uint32_t PKG_KEY_IS_TEXT = 0x80000000;

constexpr int PKG_MODE_SINGLE = 0;
constexpr int PKG_MODE_MULTI = 1;

// Upper bound on a plain body a reader will inflate: zlib cannot expand more than about
// 1032:1, and nothing larger than this is allocated whatever the prefix claims.
constexpr uint64_t kMaxPlainBody = 1ull << 31;

// How far packages may expand when read: a setting with generous defaults. `maxTotalBytes`
// caps the plain bytes one package body, and one extraction with everything it unpacks or
// references, may produce; `maxRatio` caps that sum against the bytes the outermost package
// stores (never below `ratioFloorBytes` of them), so nested packages cannot multiply a small
// file into gigabytes. One zlib layer stays under 1032:1, so the default ratio refuses no
// package that is not nested.
struct PackageExpansionLimits {
  uint64_t maxTotalBytes = 4ull << 30;
  uint32_t maxRatio = 1100;
  uint64_t ratioFloorBytes = 64 * 1024;
};
void VYRPackageSetExpansionLimits(const PackageExpansionLimits& limits);
PackageExpansionLimits VYRPackageExpansionLimits();
// Accounts every body inflated on this thread while it lives to one extraction of `root`
// (the outermost scope counts; scopes opened inside it join its account).
class PackageExpansionScope {
 public:
  explicit PackageExpansionScope(const struct PackageObject* root);
  ~PackageExpansionScope();
  PackageExpansionScope(const PackageExpansionScope&) = delete;
  PackageExpansionScope& operator=(const PackageExpansionScope&) = delete;

 private:
  bool outermost_ = false;
};

struct VYRPackageHeader {
  char magic[11] = {};
  char identifier[64] = {};
  uint8_t custom[64] = {};
  uint32_t versionMajor = 3;
  uint32_t versionRelease = 1;
  int32_t build = 600;
  int32_t mode = 1;
  uint32_t flags = 0;
  int32_t count = 0;
  double total = 0;

  void Serialize(uint8_t out[kPackageHeaderSize]) const;
  void Parse(const uint8_t in[kPackageHeaderSize]);
};

struct PackageObject;
using PackageHandle = std::shared_ptr<PackageObject>;
// Called before each entry is added or extracted (path null between entries).
using PackageProgress = std::function<int(PackageObject*, const char* path)>;
// Asked when an extraction step fails: non-zero repeats the entry, 0 ends the walk.
using PackageErrorHandler = std::function<uint32_t(uint32_t code, const std::string& output, const std::string& entry)>;

struct PackageObject {
  uint32_t eventTarget = 0;
  std::string path;
  VYRPackageHeader header;
  std::unique_ptr<std::fstream> file;  // file-backed packages being built
  Bytes content;                       // plain body of a memory package
  // A package opened for reading may keep its image as stored (header and body) instead of the
  // plain body: extraction then inflates it entry by entry, and anything else loads the body
  // first (VYRPackageLoadBody).
  Bytes storedImage;
  bool bodyDeferred = false;
  uint64_t plainSize = 0;  // the plain body's length while it is deferred
  bool walking = false;    // a deferred body is being extracted: `content` holds one entry
  uint64_t storedSize = 0;             // bytes of the body as read (before its layers were removed)
  uint32_t cursor = 0;
  PackageProgress progress;
  void* scriptValue = nullptr;
  std::string keyText;
  std::string customText;
  Bytes extracted;
  PackageErrorHandler errorHandler;
  bool modified = false;
  std::mutex temporaryLock;
  std::vector<std::string> temporaryFiles;

  bool IsMemory() const { return !file; }
  uint32_t Size() const { return static_cast<uint32_t>(content.size()); }
};

// ---- format: layers, header, entry paths ----
bool IsPackageText(size_t length, const uint8_t* bytes);
// Key text of a password: MD5 text for a non-empty one, else the container's password.
std::string PackagePasswordToKey(const char* password);
bool VYRPackageCompressData(Bytes* data, const PackageObject* package);
bool VYRPackageEncryptData(std::string_view keyText, const PackageObject* package, Bytes* data);
bool VYRPackageDecryptData(std::string_view keyText, Bytes* data, const PackageObject* package);
bool VYRPackageDecompressData(Bytes* data, const PackageObject* package);
bool VYRPackagePrepareOutputData(Bytes* data, const PackageObject* package, std::string_view keyText, uint32_t flags);
bool VYRPackagePrepareInputData(Bytes* data, std::string_view keyText, const PackageObject* package, uint32_t flags);
bool VYRPackageWriteHeader(PackageObject* package, uint32_t plainBodyLength, std::string_view keyText, uint32_t flags);
bool VYRPackageCheckHeader(std::string_view keyText, PackageObject* package);
bool VYRPackageAddRelativePath(PackageObject* package, std::string_view path, char type);
bool VYRPackageReadRelativePath(PackageObject* package, std::string* path, char* type);
// An entry's path record (type byte, path, optional NUL) as the reader gives it: "\\" in front,
// '/' at the start turned into '\\', nothing after a NUL.
void VYRPackageEntryPathFromRecord(std::string_view record, std::string* path, char* type);
bool VYRPackageSkipEntryData(PackageObject* package, uint32_t* oldLength, uint32_t flags);
// Re-keys a whole image in memory (null new key: the result is not enciphered).
bool VYRPackageChangePassword(const char* newKeyText, Bytes* image, std::string_view oldKeyText);

// ---- listing without the plain body ----
struct PackageEntryInfo {
  char type = 0;        // '1' file, '0' folder
  uint32_t length = 0;  // a file's data length
  std::string path;
};
// Walks the entry list of a package image (header and stored body) under a key text. The body
// is inflated in small pieces and each entry's data passed over, so a package that expands to
// gigabytes lists in a few kilobytes beside its stored bytes. False (with a log line) when the
// header is refused, the body does not inflate, the expansion limit is passed or the entry list
// is damaged; a single-entry package has no list and gives none.
bool VYRPackageWalkImage(const uint8_t* image, size_t length, std::string_view keyText, std::string_view name,
                         VYRPackageHeader* header, std::string* customText, std::vector<PackageEntryInfo>* entries);

// The packing tool's check of the entry list, over an opened package (its body whole or
// deferred): the container mounts only packages that pass it. True for a single-entry package.
bool VYRPackageCheckEntryList(const PackageObject* package);

// ---- passwords ----
// The configured package password (empty when none); set at start-up from the start-up file.
void VYRSetPackagePassword(std::string_view password);
bool VYRHasPackagePassword();
// The configured password, or the built-in value when none is configured or `bypass` is set.
std::string VYRGetPackagePassword(bool bypass);
// The built-in value: a setting ("package" section "builtin key" of the start-up file, or
// the environment variable VYRCC_BUILTIN_KEY) whose default is assembled at run time.
void VYRSetBuiltinPassword(std::string_view value);
std::string VYRBuiltinPassword();
bool VYRResolvePasswordArgument(std::string* password, int* optionWord, uint32_t flags);

// ---- package object ----
PackageHandle PackageObjectNew(int mode, uint32_t flags);
void PackageObjectSetKey(PackageObject* package, const char* password, uint32_t flags);
void PackageObjectClear(PackageObject* package);
PackageHandle VYRPackageCreate(uint32_t flags, std::string_view path, int mode, const char* password);
PackageHandle VYRPackageOpen(std::string_view path, const char* password, PackageProgress progress, uint32_t keyFlags);
// Opens an image held in memory (header and body) under a key text.
PackageHandle VYRPackageOpenImage(const uint8_t* image, size_t length, std::string_view keyText, std::string_view name);
// As VYRPackageOpenImage, with the body kept as stored the way VYRPackageOpenDeferred keeps it.
PackageHandle VYRPackageOpenImageDeferred(const uint8_t* image, size_t length, std::string_view keyText,
                                          std::string_view name);
// As VYRPackageOpen, but a multi-entry package whose body checks out keeps its stored image and
// inflates nothing whole: its plain body is read entry by entry when extracted, and loaded by
// VYRPackageLoadBody for anything else. Opens exactly what VYRPackageOpen opens.
PackageHandle VYRPackageOpenDeferred(std::string_view path, const char* password, PackageProgress progress,
                                     uint32_t keyFlags);
// Inflates a deferred body into `content` (nothing to do for any other package); false when it
// does not inflate.
bool VYRPackageLoadBody(PackageObject* package);
bool VYRPackagePrepareContents(PackageObject* package, const uint8_t* body, size_t length, uint32_t flags);
bool VYRPackageReadFile(void* out, uint32_t count, PackageObject* package);
bool VYRPackageWriteBytes(uint32_t count, PackageObject* package, const void* data);
bool VYRPackageAddData(PackageObject* package, std::string_view relativePath, std::string_view type,
                       const uint8_t* data, uint32_t length);
bool VYRPackageAddFile(std::string_view sourcePath, PackageObject* package, std::string_view relativePath);
bool VYRPackageAddFolderEntry(PackageObject* package, std::string_view relativePath);
bool VYRPackageAddFolder(PackageObject* package, std::string_view relativePath, std::string_view sourceFolder,
                         std::string_view filter, uint32_t flags);
uint32_t VYRPackageChangeEntry(PackageObject* package, std::string_view pattern, const uint8_t* data,
                               uint32_t length, uint32_t flags);
bool VYRPackageBuildImage(PackageObject* package, Bytes* image);
// Writes a modified package back (always with flags bit 0) and deletes its temporary files.
bool VYRPackageClose(PackageObject* package, std::ostream* out, uint32_t flags);
bool VYRPackageWriteSinglePackage(std::string_view keyText, Bytes* data, uint32_t flags);

void PackageStreamSkip(PackageObject* package, uint32_t count);
void PackageStreamSeek(PackageObject* package, int method, int64_t distance);
void PackageStreamSetEnd(PackageObject* package);

// ---- the running application's package ----
PackageHandle VYRApplicationPackage();
void VYRSetApplicationPackage(PackageHandle package);
// During shut-down closing the application's package also deletes its temporary files.
void VYRPackageSetShuttingDown(bool shuttingDown);

// ---- policy ----
bool VYRCheckPackagePolicy(std::string_view path, const uint8_t* content, size_t length);
void VYRRegisterSafeURL(std::string_view url);
// Takes a URL off the list again (every registration of it).
void VYRUnregisterSafeURL(std::string_view url);

}  // namespace vyr::package
