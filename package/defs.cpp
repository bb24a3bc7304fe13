// Definition-file reader and definitions records (see defs.h). Outside text is parsed with
// bounded views only; imports are tracked per thread so a cycle ends with a failed load.
#include "package/defs.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <vector>

#include "package/defs_syntax.h"
#include "package/paths.h"
#include "package/plog.h"
#include "package/vfs.h"

namespace vyr::package {

namespace {

// Guards g_hooks. The expanders copy the struct under this lock and call the hook after releasing
// it, so a hook may itself call an expander without deadlocking on this non-recursive mutex.
std::mutex g_hooksLock;
DefsTextHooks g_hooks;

// Held just for a lookup, a store or a clear, not while a file loads: a nested import re-enters
// DefsLoadFile and takes this non-recursive lock again.
std::mutex g_cacheLock;
std::map<std::string, DefsHandle> g_cache;  // lower-case normalised path

// Being per thread, it needs no lock, and two threads loading the same file at once are not
// mistaken for a cycle.
thread_local std::vector<std::string> t_loadChain;  // files being loaded on this thread

constexpr size_t kMaxImportPath = 2048;
constexpr size_t kMaxImportDepth = 64;

// Dot, hyphen and underscore are not delimiters, so a reference can name a dotted key such as
// "@@system.font.face". "@" is one, which lets a second "@@" close the name.
bool IsReferenceDelimiter(unsigned char c) {
  static const std::string_view kDelims(" ,;:!?@()=+*#$%&\"'\r\n\t[]<>{}\\/|~^");
  return kDelims.find(static_cast<char>(c)) != std::string_view::npos || c == 0xB4 || c == 0x60 || c == 0xA8;
}

// Expands "@@name" references; `before` receives the text as it stood before the last
// replacement. Returns the number of replacements.
int ExpandReferences(const DefsRecord& record, std::string* text, std::string* before) {
  int count = 0;
  size_t i = 0;
  while (true) {
    size_t p = text->find("@@", i);
    if (p == std::string::npos) break;
    size_t ns = p + 2;
    // A "@@" at the end of the text or before a delimiter is no reference. The scan resumes right
    // behind it, so in "@@@@x" the second pair still starts the reference to "x".
    if (ns >= text->size() || IsReferenceDelimiter(static_cast<unsigned char>((*text)[ns]))) {
      i = ns;
      continue;
    }
    size_t ne = ns;
    while (ne < text->size() && !IsReferenceDelimiter(static_cast<unsigned char>((*text)[ne]))) ++ne;
    size_t end = ne;
    // A closing "@@" is optional and is swallowed with the reference: with a=1, "@@a@@b" becomes
    // "1b".
    if (text->compare(ne, 2, "@@") == 0) end = ne + 2;
    std::string name = text->substr(ns, ne - ns);
    size_t dots = 0;
    while (!name.empty() && name.back() == '.') {
      name.pop_back();
      ++dots;
    }
    // For "@@font.face." the name is "font.face" and the sentence dot survives. With a closing
    // "@@" the dots lie inside the markers and are replaced with them.
    if (end == ne) end -= dots;  // trailing dots stay in the text
    if (name.empty()) {
      i = ns;
      continue;
    }
    std::optional<std::string> value = DefsGetValue(record, name);
    // A bare section has no value and ends the expansion here just as a missing key does.
    if (!value) break;  // unknown name: the rest stays as written
    // Overwritten at each replacement: with a=1 and b=2, "@@a @@b" leaves "1 @@b" here, not the
    // text first given.
    if (before) *before = *text;
    text->replace(p, end - p, *value);
    // Continues behind the inserted value, which is not scanned again, so a value that contains
    // its own reference cannot loop.
    i = p + value->size();
    ++count;
  }
  return count;
}

// Keeps a file on the chain for exactly the scope of its load. The destructor pops on every way
// out, early failure returns included; a leftover entry would make later loads of that file look
// like cycles.
struct ChainGuard {
  bool pushed = false;
  explicit ChainGuard(const std::string& key) {
    t_loadChain.push_back(key);
    pushed = true;
  }
  ~ChainGuard() {
    if (pushed) t_loadChain.pop_back();
  }
};

// Turns the argument of an import or language line into a path. Quotes go first, then macros and
// environment variables are expanded, and only the result is resolved against the folder of the
// importing file.
std::string ResolveIncludedPath(std::string file, std::string_view currentFile) {
  file = Unquote(Trim(file));
  file = DefsExpandMacros(file, 8);
  file = ExpandEnvironment(file);
  std::string folder = PathFolder(currentFile);
  VYRResolvePath(&file, folder.empty() ? nullptr : folder.c_str());
  std::string_view rest = file;
  if (StartsWithNoCase(rest, "vyr:")) rest.remove_prefix(4);
  // Fallback for a name that is still relative: it is joined to the importing file's folder,
  // without its "vyr:" prefix. Web addresses, local paths and virtual files stay as resolved.
  if (!IsLocalPath(rest) && !IsWebAddress(rest) && !folder.empty() && !IsVirtualFile(file))
    file = NormalizePath(folder + "\\" + std::string(rest));
  return file;
}

}  // namespace

void DefsSetTextHooks(const DefsTextHooks& hooks) {
  std::lock_guard<std::mutex> lock(g_hooksLock);
  g_hooks = hooks;
}

std::string DefsExpandLanguage(std::string_view text) {
  DefsTextHooks h;
  {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    h = g_hooks;
  }
  return h.expandLanguage ? h.expandLanguage(text) : std::string(text);
}

std::string DefsExpandMacros(std::string_view text, int mode) {
  DefsTextHooks h;
  {
    std::lock_guard<std::mutex> lock(g_hooksLock);
    h = g_hooks;
  }
  return h.expandMacros ? h.expandMacros(text, mode) : std::string(text);
}

DefsHandle DefsCreate() {
  auto r = std::make_shared<DefsRecord>();
  // The reported system is NT 6.1, whose message font is Segoe UI at 12 points.
  r->entries["system.font.face"] = DefsEntry{std::string("Segoe UI"), std::nullopt};
  // The defaults are stored without an insertion number. Their order stays 0, ahead of stamped
  // entries, until a later put or set stamps the key.
  r->entries["system.font.height"] = DefsEntry{std::string("12"), std::nullopt};
  r->entries["system.font.weight"] = DefsEntry{std::string("400"), std::nullopt};
  return r;
}

DefsHandle LanguageTable() {
  static DefsHandle table = DefsCreate();
  return table;
}

// Gives a new entry its insertion number (skins list state-set layers in definition order).
static void StampOrder(DefsEntry& e) {
  static std::atomic<uint64_t> next{0};
  // Counting starts at 1, so 0 can mean "not stamped yet". An entry that is overwritten in place
  // keeps its first number and thus its position.
  if (e.order == 0) e.order = ++next;
}

// Expansion and store happen under one hold of the record's lock. ExpandReferences reads through
// DefsGetValue, which locks again, so the mutex has to be recursive. The record's lock is released
// before the language table's is taken, so this function does not hold both.
bool DefsPutValue(std::string_view value, bool isPublic, DefsRecord& record, std::string_view key) {
  if (key.empty()) return false;
  std::string text(value), before;
  {
    std::lock_guard<std::recursive_mutex> lock(record.lock);
    int n = ExpandReferences(record, &text, &before);
    DefsEntry& e = record.entries[std::string(key)];
    e.value = text;
    e.written = n ? std::optional<std::string>(before) : std::nullopt;
    StampOrder(e);
  }
  if (isPublic) {
    DefsHandle lang = LanguageTable();
    // When the record is the language table itself, the value is already in place.
    if (lang.get() != &record) {
      std::lock_guard<std::recursive_mutex> lock(lang->lock);
      lang->entries[std::string(key)] = DefsEntry{text, std::nullopt};
    }
  }
  return true;
}

bool DefsSetValue(DefsRecord& record, std::string_view key, std::string_view value) {
  if (key.empty()) return false;
  std::lock_guard<std::recursive_mutex> lock(record.lock);
  DefsEntry& e = record.entries[std::string(key)];
  e.value = std::string(value);
  // Drops the written form left by an earlier DefsPutValue, which would no longer belong to this
  // value.
  e.written = std::nullopt;
  StampOrder(e);
  return true;
}

static void PutSectionEntry(DefsRecord& record, const std::string& key, bool isPublic) {
  {
    std::lock_guard<std::recursive_mutex> lock(record.lock);
    // try_emplace leaves an existing entry alone, so a section line that repeats a known key does
    // not erase its value. A new entry has no value: DefsHasEntry finds it, DefsHasValue does not.
    StampOrder(record.entries.try_emplace(key).first->second);
  }
  if (isPublic) {
    DefsHandle lang = LanguageTable();
    if (lang.get() != &record) {
      std::lock_guard<std::recursive_mutex> lock(lang->lock);
      lang->entries.try_emplace(key);
    }
  }
}

std::string DefsMakeKey(std::string_view section, std::string_view key) {
  return section.empty() ? std::string(key) : syntax::JoinKey(section, key);
}

bool DefsHasEntry(const DefsRecord& record, std::string_view key) {
  std::lock_guard<std::recursive_mutex> lock(record.lock);
  return record.entries.count(std::string(key)) != 0;
}

// Gives nothing both for a missing key and for a bare section; DefsHasEntry tells them apart. The
// result is a copy, usable after the lock is gone.
std::optional<std::string> DefsGetValue(const DefsRecord& record, std::string_view key) {
  std::lock_guard<std::recursive_mutex> lock(record.lock);
  auto it = record.entries.find(std::string(key));
  if (it == record.entries.end()) return std::nullopt;
  return it->second.value;
}

bool DefsHasValue(const DefsRecord& record, std::string_view key) { return DefsGetValue(record, key).has_value(); }

bool DefsGetBoolean(const DefsRecord& record, std::string_view key, bool fallback) {
  auto v = DefsGetValue(record, key);
  if (!v) return fallback;
  std::string t = Trim(*v);
  // The fallback covers a missing value only: a present "1" or an empty text reads as false.
  return EqualsNoCase(t, "YES") || EqualsNoCase(t, "TRUE");
}

// Reads an optional sign, a base prefix and then digits up to the first character that does not
// fit the base: "12px" gives 12, "x1F" gives 31, "010" gives 8. `ok` reports whether at least one
// digit was read, so "0x" alone fails.
int64_t ParseDefsNumber(std::string_view text, bool* ok) {
  std::string t = Trim(text);
  bool neg = false;
  size_t i = 0;
  if (i < t.size() && (t[i] == '-' || t[i] == '+')) neg = t[i++] == '-';
  int base = 10;
  if (i + 1 < t.size() && t[i] == '0' && (t[i + 1] == 'x' || t[i + 1] == 'X')) {
    base = 16;
    i += 2;
  } else if (i < t.size() && (t[i] == 'x' || t[i] == 'X')) {
    base = 16;
    i += 1;
  } else if (i + 1 < t.size() && t[i] == '0') {
    // The leading 0 is not skipped but counts as a digit. In "08" the 8 ends the number, which
    // gives 0 with `ok` true.
    base = 8;
  }
  uint64_t v = 0;
  size_t digits = 0;
  for (; i < t.size(); ++i) {
    int d;
    char c = t[i];
    if (c >= '0' && c <= '9') d = c - '0';
    else if (c >= 'a' && c <= 'f') d = c - 'a' + 10;
    else if (c >= 'A' && c <= 'F') d = c - 'A' + 10;
    else break;
    if (d >= base) break;
    v = v * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
    // The cap of 48 bits leaves room for one more multiplication by 16 in 64 bits, and keeps the
    // signed cast and the negation below in range.
    if (v > 0xFFFFFFFFFFFFull) v = 0xFFFFFFFFFFFFull;  // saturate: no overflow on long input
    ++digits;
  }
  if (ok) *ok = digits > 0;
  int64_t r = static_cast<int64_t>(v);
  return neg ? -r : r;
}

int64_t DefsGetNumber(const DefsRecord& record, std::string_view key, int64_t fallback) {
  auto v = DefsGetValue(record, key);
  if (!v) return fallback;
  bool ok = false;
  int64_t n = ParseDefsNumber(*v, &ok);
  // A value without leading digits gives the fallback too, not 0.
  return ok ? n : fallback;
}

std::optional<DefsSection> DefsGetSection(const DefsRecord& record, std::string_view section,
                                          std::string_view key, const char* filter, bool recursive) {
  std::string base = DefsMakeKey(section, key);
  std::lock_guard<std::recursive_mutex> lock(record.lock);
  auto it = record.entries.find(base);
  if (it == record.entries.end()) return std::nullopt;
  DefsSection out;
  // Keys are sorted, so those sharing the prefix follow the base entry in one run and the first
  // mismatch ends the search. An existing entry without children gives an empty map, not nullopt.
  for (++it; it != record.entries.end(); ++it) {
    const std::string& k = it->first;
    if (k.compare(0, base.size(), base) != 0) break;
    // Skips rather than stops: for the base "font", the key "font-size" sorts before "font.face"
    // because "-" precedes "." in byte order.
    if (k.size() <= base.size() || k[base.size()] != '.') continue;
    if (!recursive && k.find('.', base.size() + 1) != std::string::npos) continue;
    // The wildcards are matched against the full dotted key, not just the part below the section.
    if (filter && !MatchWildcardList(filter, k)) continue;
    out.emplace(k, it->second);
  }
  return out;
}

void DefsCopy(DefsRecord& target, const DefsRecord& source) {
  if (&target == &source) return;
  // scoped_lock takes both locks without deadlock, even when another thread copies or merges the
  // same two records in the opposite direction.
  std::scoped_lock lock(target.lock, source.lock);
  target.entries = source.entries;
  target.name = source.name;
}

void DefsMerge(DefsRecord& target, const DefsRecord& source) {
  if (&target == &source) return;
  std::scoped_lock lock(target.lock, source.lock);
  // Entries are copied whole, order number included, so merged keys keep the numbers they had in
  // the source.
  for (auto& [k, e] : source.entries) target.entries[k] = e;
}

void DefsClearCache() {
  std::lock_guard<std::mutex> lock(g_cacheLock);
  // Records already handed out live on through their handles; only later loads read the files
  // again.
  g_cache.clear();
}

// Takes each line as directive, list item, key with value, or section, in that order. Directives
// must come first because an import path may contain a colon and would otherwise be read as a key.
// On failure the keys stored so far stay in the record.
bool DefsLoadText(std::string_view text, std::string_view fileName, DefsRecord& record, bool cache) {
  using namespace syntax;
  SectionPath section;
  bool sectionPublic = false;
  int listCounter = 0;
  std::vector<std::string_view> lines = SplitLines(text);
  for (size_t n = 0; n < lines.size(); ++n) {
    Line line = ScanLine(lines[n]);
    if (line.body.empty()) continue;
    std::string rest;
    if (MatchDirective(line.body, "- \t@", "import", &rest)) {
      // A disabled directive is still recognised, so that it is dropped here instead of being read
      // as a key or section.
      if (line.disabled) continue;
      std::string file = rest;
      {
        std::lock_guard<std::recursive_mutex> lock(record.lock);
        ExpandReferences(record, &file, nullptr);
      }
      if (file.size() > kMaxImportPath) file.resize(kMaxImportPath);
      std::string path = ResolveIncludedPath(file, fileName);
      // The handle owns nothing but is not null, so DefsLoadFile adds to this record, and success
      // still tests true. It must not outlive the record, and DefsLoadFile caches a separate
      // record in its place.
      DefsHandle target(std::shared_ptr<DefsRecord>(), &record);  // non-owning view
      if (!DefsLoadFile(path, target, cache)) {
        Log("DefsLoadFile: [FAILED] Unable to import \"%s\" - \"%s\"", path.c_str(), std::string(fileName).c_str());
        return false;
      }
      continue;
    }
    if (MatchDirective(line.body, "- \t@", "language", &rest)) {
      if (line.disabled) continue;
      std::string path = ResolveIncludedPath(rest, fileName);
      DefsLoadFile(path, LanguageTable(), cache);  // a missing language file is not an error
      continue;
    }
    if (line.body[0] == ':') {
      char key[16];
      // Zero padding makes the byte order of the keys equal the list order: the second item under
      // "menu" becomes "menu.00000001". The counter also advances for disabled items.
      std::snprintf(key, sizeof key, "%08d", listCounter++);
      std::string path = CutPath(section, line.level);
      std::string full = JoinKey(path, key);
      if (!PathDisabled(full)) DefsPutValue(Trim(line.body.substr(1)), sectionPublic, record, full);
      continue;
    }
    size_t colon = line.body.find(':');
    if (colon != std::string_view::npos) {
      std::string keyName = Trim(line.body.substr(0, colon));
      // A run of colons is one separator, and later colons belong to the value.
      size_t v = colon;
      while (v < line.body.size() && line.body[v] == ':') ++v;
      std::string value = Trim(line.body.substr(v));
      std::string full = JoinKey(CutPath(section, line.level), keyName);
      if (!value.empty() && value[0] == '#') {
        std::string blockName = keyName;
        // The end line names the block without the dash. A disabled block must still be collected,
        // or its lines would be parsed as settings; its text is then dropped by PathDisabled.
        if (!blockName.empty() && blockName[0] == '-') blockName.erase(0, 1);
        std::string collected;
        // Leaves n on the end line, which the loop's own increment then steps past.
        if (!CollectBlock(lines, &n, blockName, line.level, &collected)) {
          Log("DefsLoadFile: [FAILED] Block \"%s\" not terminated - \"%s\"", blockName.c_str(),
              std::string(fileName).c_str());
          return false;
        }
        if (!PathDisabled(full)) DefsPutValue(collected, sectionPublic, record, full);
        continue;
      }
      if (!PathDisabled(full)) DefsPutValue(value, sectionPublic, record, full);
      continue;
    }
    std::string name;
    bool isPublic = false;
    if (line.body.substr(0, 8) == "@public ") {
      name = std::string(line.body.substr(8));
      isPublic = true;
    } else {
      name = std::string(line.body);
    }
    EnterSection(&section, line.level, name);
    // Applies to the values that follow until the next section line; a subsection needs its own
    // "@public".
    sectionPublic = isPublic;
    // Numbering restarts at each section line, so opening the same section again overwrites its
    // items from 00000000 on.
    listCounter = 0;
    // The section was entered even if disabled, so the keys below it inherit the dash in their
    // path and are dropped too.
    if (!PathDisabled(section.path)) PutSectionEntry(record, section.path, isPublic);
  }
  return true;
}

// Checks the chain first, then the cache, then reads and parses the file. A failed parse returns
// before the store, so incomplete records are not cached.
DefsHandle DefsLoadFile(std::string_view pathIn, DefsHandle target, bool cache) {
  std::string path = NormalizePath(pathIn);
  std::string cacheKey = ToLowerAscii(path);
  if (std::find(t_loadChain.begin(), t_loadChain.end(), cacheKey) != t_loadChain.end()) {
    Log("DefsLoadFile: [FAILED] Import cycle at \"%s\"", path.c_str());
    return nullptr;
  }
  if (t_loadChain.size() >= kMaxImportDepth) {
    Log("DefsLoadFile: [FAILED] Imports nested too deeply at \"%s\"", path.c_str());
    return nullptr;
  }
  if (cache) {
    DefsHandle cached;
    {
      std::lock_guard<std::mutex> lock(g_cacheLock);
      auto it = g_cache.find(cacheKey);
      if (it != g_cache.end()) cached = it->second;
    }
    if (cached) {
      if (!target) return cached;  // shared: callers treat it as read-only
      // A second import of the same file must still add its keys to this target.
      DefsMerge(*target, *cached);
      return target;
    }
  }
  Bytes bytes;
  if (!ReadWholeFile(path, &bytes)) return nullptr;
  // Language strings are expanded in the whole text before it is split into lines.
  std::string text = DefsExpandLanguage(DecodeTextToUtf8(bytes));
  DefsHandle record = target ? target : DefsCreate();
  if (!target) record->name = path;
  // Must be in place before parsing, since nested imports look for this file on the chain.
  ChainGuard guard(cacheKey);
  if (!DefsLoadText(text, path, *record, cache)) return nullptr;
  if (cache) {
    // Cache this file's own keys: a record built for a target also holds the target's.
    DefsHandle own = record;
    if (target) {
      own = DefsCreate();
      own->name = path;
      // The file's own key is still on the chain from the outer guard, so cycles are caught in
      // this second parse as well. The extra entry counts towards the depth limit.
      ChainGuard again(cacheKey + "\x01");
      DefsLoadText(text, path, *own, cache);
    }
    std::lock_guard<std::mutex> lock(g_cacheLock);
    // Two threads may load the same file at once; the later store replaces the earlier one.
    g_cache[cacheKey] = own;
  }
  return record;
}

}  // namespace vyr::package
