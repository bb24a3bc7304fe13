// Signing and branding of container executables. On Linux the executable is ELF: the
// signature resource, version block and manifest travel in a resource trailer appended after
// the ELF image (the loader never maps it). The "signature" is keyed obfuscation under the
// built-in key, not a proof of origin; nothing here trusts it for more than that.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "package/package.h"

namespace vyr::package {

constexpr size_t kSignatureRecordSize = 16552;
constexpr size_t kMarkerBlockSize = 65537;
constexpr char kSignatureMarker[] = "VYRCC.{59877CC3-064B-4bf9-BCFB-725899B35512}";  // 44 characters
constexpr char kSignaturePlaceholder[] = "<{59877CC3-064B-4bf9-BCFB-725899B35512}>";
constexpr char kSignatureType[] = "VYRSIGNATURE";
constexpr char kSignatureName[] = "IDR_VYRCCBASE";

constexpr uint32_t VYRCC_SIGN_AUTOCOPY = 0x1;
constexpr uint32_t VYRCC_SIGN_INHERIT = 0x2;

// The application information block (offsets 64..16551 of the record).
struct ApplicationInfo {
  int32_t firstWord = 0;
  uint32_t id = 0;
  uint32_t platformId = 0;
  uint32_t imageId = 0;
  std::string loader;       // 4,096
  std::string name;         // 1,024
  std::string icon;         // 1,024
  std::string version;      // 512
  uint32_t publisherId = 0;
  std::string publisherName;         // 1,024
  std::string publisherAlias;        // 512
  std::string publisherDescription;  // 8,192
  std::string password;     // 64
  int32_t compress = 0;
  int32_t encrypt = 0;
};

struct SignatureRecord {
  int32_t type = 0;           // 0 external loader, 1 embedded payload
  int32_t payloadLength = 0;  // padded
  int32_t kind = 0;           // 1 package, 2 script, 3 page
  uint32_t flags = 0;         // 0x1 marker block present, 0x2 payload enciphered
  ApplicationInfo info;

  // 16,552 bytes with the information block enciphered under `signatureKey`.
  Bytes Serialize(std::string_view signatureKey) const;
  // False when the marker is wrong or the information does not decipher to package text.
  bool Parse(const uint8_t* bytes, std::string_view signatureKey, bool* infoValid);
  // Zeroes the password field and the first word.
  void ClearTail();
};

// ---- the resource trailer of an executable ----
bool ReadExecutableResource(std::string_view exePath, std::string_view type, std::string_view name, Bytes* data);
// Writes (or with null data removes) one resource, replacing the file atomically.
bool WriteExecutableResource(std::string_view exePath, std::string_view type, std::string_view name, const Bytes* data);
// True for an ELF file (an executable that can carry a signature trailer).
bool IsSignableExecutable(std::string_view path);

// ---- signature operations ----
bool VYRCCGetSignature(std::string_view exePath, SignatureRecord* record, Bytes* resource);
// With `deferred`, the package is kept as stored and inflated entry by entry (VYRPackageOpenDeferred).
PackageHandle VYRCCGetEmbededPackage(std::string_view exePath, const char* password, bool deferred = false);
bool VYRCCSign(std::string_view target, const SignatureRecord* descriptor, const uint8_t* attachment,
               uint32_t attachmentLength, uint32_t flags, std::string_view attachmentPath = {});
bool VYRCCAddSignature(std::string_view target, const Bytes& data);
bool VYRCCDropSignature(std::string_view target);
bool VYRCCChangeVersion(std::string_view target, const ApplicationInfo& info);
bool VYRCCEmbedManifest(std::string_view target, std::string_view manifest);
// Gives the executable the icon of an ".ico" file or of another branded ".exe": the group
// record "VYRCC_MAIN" and one image record per size, beside its version and manifest.
bool VYRCCChangeIcon(std::string_view source, std::string_view target);
// The executable's own icon ("VYRCC_MAIN") as the bytes of an .ico file, images in the
// group's order; false for a file that is no executable or carries no icon.
bool VYRCCReadIconFile(std::string_view exePath, Bytes* ico);
// Version block of a branded executable: "Name=value" lookups for the tests and tools.
bool VYRCCReadVersionValue(std::string_view exePath, std::string_view name, std::string* value,
                           uint32_t fileVersion[2]);

// ---- start-up ----
struct SignatureState {
  bool signedContainer = false;
  std::string loaderText;
  std::string loaderFolder;
  ApplicationInfo info;
};
// Checks the running executable's signature; false ends start-up with 0x80000012.
bool VYRCCCheckSignature(std::string_view exePath, bool naked);
const SignatureState& VYRCCSignatureState();
void VYRCCResetSignatureStateForTesting();

// Pause between retried resource updates (tests install a no-op).
void VYRCCSetRetryPause(void (*pause)(unsigned milliseconds));

}  // namespace vyr::package
