// Definition files (".def"): the container's configuration format, read into definitions
// records of dotted keys. Imports are followed once per chain (a cycle fails the load, it is
// never followed), and a cached file imported again still adds its keys to the target.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace vyr::package {

struct DefsEntry {
  std::optional<std::string> value;    // after reference expansion; none for a bare section
  std::optional<std::string> written;  // the text as written, kept when a reference expanded
  uint64_t order = 0;  // process-wide insertion number: the order entries were defined in
};

// Sorted keyed list of entries; keys compare exactly (byte order, case-sensitive).
struct DefsRecord {
  mutable std::recursive_mutex lock;
  std::string name;
  std::map<std::string, DefsEntry> entries;
};
using DefsHandle = std::shared_ptr<DefsRecord>;
using DefsSection = std::map<std::string, DefsEntry>;

// A new record holding the system font defaults (OS version 6.1: "Segoe UI", 12, 400).
DefsHandle DefsCreate();
// Loads a file into `target` (a new record when null). With `cache`, a record already
// loaded for the path is reused: returned as it is without a target, or merged into the
// target. Null on failure (unreadable file, failed or cyclic import, open block); keys
// already added to a target stay.
DefsHandle DefsLoadFile(std::string_view path, DefsHandle target, bool cache);
// The same syntax over text in memory; `fileName` is the folder base for imports.
bool DefsLoadText(std::string_view text, std::string_view fileName, DefsRecord& target, bool cache);
// Expands "@@name" references against the record and stores the value; with `isPublic`
// the entry also goes into the language table. False for an empty key.
bool DefsPutValue(std::string_view value, bool isPublic, DefsRecord& record, std::string_view key);
// Stores the value as given (no reference expansion).
bool DefsSetValue(DefsRecord& record, std::string_view key, std::string_view value);
// Entries below "section.key" (direct children unless `recursive`), filtered by a
// comma-separated wildcard list; none when that entry does not exist.
std::optional<DefsSection> DefsGetSection(const DefsRecord& record, std::string_view section,
                                          std::string_view key, const char* filter, bool recursive);
// Replaces the target's entries and name with copies of the source's.
void DefsCopy(DefsRecord& target, const DefsRecord& source);
// Adds every entry of the source to the target (an existing key gets the new values).
void DefsMerge(DefsRecord& target, const DefsRecord& source);

std::string DefsMakeKey(std::string_view section, std::string_view key);
bool DefsHasValue(const DefsRecord& record, std::string_view key);
std::optional<std::string> DefsGetValue(const DefsRecord& record, std::string_view key);
bool DefsHasEntry(const DefsRecord& record, std::string_view key);
// "YES" or "TRUE" in any case is true; a missing key gives `fallback`.
bool DefsGetBoolean(const DefsRecord& record, std::string_view key, bool fallback);
// Decimal, octal (leading 0) or hexadecimal (0x or x); a missing key gives `fallback`.
int64_t DefsGetNumber(const DefsRecord& record, std::string_view key, int64_t fallback);
int64_t ParseDefsNumber(std::string_view text, bool* ok);

// The process-wide language table, created on first use.
DefsHandle LanguageTable();

// Text expanders of the macro and language layers; identity until start-up installs them.
struct DefsTextHooks {
  std::string (*expandLanguage)(std::string_view text) = nullptr;          // language strings
  std::string (*expandMacros)(std::string_view text, int mode) = nullptr;  // application macros
};
void DefsSetTextHooks(const DefsTextHooks& hooks);
std::string DefsExpandLanguage(std::string_view text);
std::string DefsExpandMacros(std::string_view text, int mode);

void DefsClearCache();

}  // namespace vyr::package
