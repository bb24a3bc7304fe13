// Drova class reader and class table (see drova.h). Text from outside is parsed with bounded
// views; imports are tracked per thread and references resolved through a bounded chain.
#include "package/drova.h"

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <map>
#include <mutex>
#include <vector>

#include "package/defs_syntax.h"
#include "package/paths.h"
#include "package/plog.h"
#include "package/vfs.h"

namespace vyr::package {

namespace {

// Reads skin class definitions into a process-wide table and answers lookups and value references
// against it. DrovaLoadDefinitions decodes a file or text, and ParseDrovaText walks its lines,
// loading imports by recursion and registering each class through DrovaDefineClass before its
// values are filled in. Window parts, skin objects and the file time follow only once the whole
// text has parsed. The class table and the time table have a lock each, while the import chain is
// kept per thread.
std::mutex g_tableLock;
std::map<std::string, DrovaHandle> g_classes;  // lower-case registration name

// hasTime is also false for a real file whose time could not be read when it was recorded; such an
// entry then counts as unchanged until it is replaced or cleared.
struct FileTime {
  bool hasTime;
  int64_t time;
};
std::mutex g_timesLock;
std::map<std::string, FileTime> g_times;  // lower-case normalised path (or text)

std::string (*g_prefixResolver)(uint32_t) = nullptr;

// Keys of the files and texts this thread is parsing right now, innermost last; a key found here
// again means an import cycle.
thread_local std::vector<std::string> t_chain;
constexpr size_t kMaxImportDepth = 64;
constexpr int kMaxReferenceChain = 32;
constexpr size_t kMaxValue = 16384;

std::atomic<uint32_t> g_nextSerial{1};

// The counter may wrap: fetch_add then hands out 0 once, and the loop takes the next number
// instead.
uint32_t NextSerial() {
  uint32_t s;
  do s = g_nextSerial.fetch_add(1); while (s == 0);
  return s;
}

std::string TableKey(std::string_view name) { return ToLowerAscii(name); }

// Returns a shared handle, so the class outlives the lock even if a reload replaces its table
// entry.
DrovaHandle FindRegistered(const std::string& key) {
  std::lock_guard<std::mutex> lock(g_tableLock);
  auto it = g_classes.find(TableKey(key));
  return it == g_classes.end() ? nullptr : it->second;
}

bool SameFile(std::string_view a, std::string_view b) {
  return EqualsNoCase(NormalizePath(a), NormalizePath(b)) || a == b;
}

std::string DefiningFile(const DrovaHandle& c) {
  if (!c || !c->defs) return {};
  std::lock_guard<std::recursive_mutex> lock(c->defs->lock);
  return c->defs->name;
}

// Reduces each run of blanks outside quotes to one space, so that WordAfter can search for markers
// with exact spacing: "#b   based  #a" becomes "#b based #a".
std::string CollapseBlanks(std::string_view d) {
  std::string t = Trim(d, " \t");
  std::string out;
  bool quoted = false, lastBlank = false;
  for (char c : t) {
    if (c == '"') quoted = !quoted;
    bool blank = (c == ' ' || c == '\t') && !quoted;
    if (blank) {
      if (!lastBlank) out += ' ';
    } else {
      out += c;
    }
    lastBlank = blank;
  }
  return out;
}

// The marker carries its own blanks. In "#b based #a as public " the marker " based " is found at
// 2, the word starts at 9 and ends at the blank at 11, giving "#a".
std::string WordAfter(const std::string& text, std::string_view marker, bool* found) {
  size_t p = text.find(marker);
  *found = p != std::string::npos;
  if (!*found) return {};
  size_t b = p + marker.size();
  size_t e = text.find(' ', b);
  return text.substr(b, e == std::string::npos ? std::string::npos : e - b);
}

}  // namespace

void DrovaSetWindowPrefixResolver(std::string (*resolver)(uint32_t)) { g_prefixResolver = resolver; }
bool DrovaWindowPrefixResolverInstalled() { return g_prefixResolver != nullptr; }

// Window 0 has no prefix, so its names are looked up bare; with the default, window 7 gives
// "vyrwin.7:".
std::string DrovaWindowPrefix(uint32_t window) {
  if (window == 0) return {};
  if (g_prefixResolver) return g_prefixResolver(window);
  char buf[32];
  std::snprintf(buf, sizeof buf, "vyrwin.%u:", window);
  return buf;
}

std::mutex& DrovaPartsLock() {
  static std::mutex lock;
  return lock;
}

size_t DrovaClassCount() {
  std::lock_guard<std::mutex> lock(g_tableLock);
  return g_classes.size();
}

void DrovaClearForTesting() {
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    g_classes.clear();
  }
  std::lock_guard<std::mutex> lock(g_timesLock);
  g_times.clear();
}

namespace {
std::atomic<DrovaSkinFactory> g_skinFactory{nullptr};
}  // namespace

void DrovaSetSkinFactory(DrovaSkinFactory factory) { g_skinFactory.store(factory); }

// The window's private name is tried before the bare one, so a private class hides a public class
// of the same name. A copy still shares the defs, parent and base of its source; only the serial,
// window, origin and skin are its own.
DrovaHandle VYRLookupSkin(uint32_t window, std::string_view name, bool copy) {
  if (name.empty()) return nullptr;
  DrovaHandle found;
  if (window) found = FindRegistered(DrovaWindowPrefix(window) + std::string(name));
  if (!found) found = FindRegistered(std::string(name));
  if (!found || !copy) return found;
  // The copy reads parts and skin, which this lock guards. The factory runs with the lock held,
  // and the mutex is not recursive, so a factory must not take it again.
  std::lock_guard<std::mutex> parts(DrovaPartsLock());
  auto c = std::make_shared<DrovaClass>(*found);
  c->serial = NextSerial();
  c->paintedWindow = window;
  c->copiedFrom = found.get();
  if (DrovaSkinFactory factory = g_skinFactory.load()) c->skin = factory(*c, found.get());
  return c;
}

// Access is granted to public classes, to a requester bound to the same window (two classes of
// window 0 included), or to the file that defined the target. Without a requester only the first
// and last apply.
bool DrovaClassAccessible(std::string_view file, const DrovaHandle& requesting, const DrovaHandle& target) {
  if (!target) return false;
  if (target->isPublic) return true;
  if (requesting && requesting->boundWindow == target->boundWindow) return true;
  return SameFile(file, DefiningFile(target));
}

bool DrovaFileUnchanged(std::string_view path) {
  std::string key = ToLowerAscii(NormalizePath(path));
  std::lock_guard<std::mutex> lock(g_timesLock);
  auto it = g_times.find(key);
  if (it == g_times.end()) return false;
  if (!it->second.hasTime) return true;  // virtual files and texts are parsed once
  // If the time cannot be read now, the file counts as changed and the caller tries to load it.
  int64_t now;
  return FileLastWriteTime(path, &now) && now == it->second.time;
}

void DrovaRecordFileTime(std::string_view path) {
  std::string key = ToLowerAscii(NormalizePath(path));
  FileTime t{false, -1};
  if (!IsVirtualFile(path)) {
    int64_t w;
    if (FileLastWriteTime(path, &w)) t = FileTime{true, w};
  }
  std::lock_guard<std::mutex> lock(g_timesLock);
  g_times[key] = t;
}

// Checks a declaration such as "#a#b based #c as public" and registers the class. For the name
// "#a#b" the second '#' is at 2, so "#a" is the parent and must already be defined by this same
// file. The returned class has no defs yet; the caller attaches them.
DrovaHandle DrovaDefineClass(uint32_t window, std::string_view file, std::string_view declaration,
                             std::string* nameOut) {
  std::string d = CollapseBlanks(declaration);
  if (d.empty()) return nullptr;
  // The closing blank lets a marker match at the very end: "#b based" then has an empty base name
  // and is refused, instead of passing as a class without a base.
  d += ' ';
  std::string name = d.substr(0, d.find(' '));
  // Set before the checks, so that the caller can name the class in its log line when the
  // definition is refused.
  if (nameOut) *nameOut = name;
  if (name.empty() || name[0] != '#') return nullptr;
  DrovaHandle parent;
  size_t second = name.find('#', 1);
  if (second != std::string::npos) {
    parent = VYRLookupSkin(window, name.substr(0, second), false);
    if (!parent || !SameFile(DefiningFile(parent), file)) return nullptr;
  }
  if (DrovaHandle existing = VYRLookupSkin(window, name, false)) {
    // A class may be defined again only by the file that defined it (a reload after the
    // file changed); any other file may not take over its name.
    if (!SameFile(DefiningFile(existing), file)) return nullptr;
  }
  bool hasBase = false, hasAs = false;
  std::string baseName = WordAfter(d, " based ", &hasBase);
  DrovaHandle base;
  if (hasBase) {
    if (baseName.empty() || baseName[0] != '#') return nullptr;
    base = VYRLookupSkin(window, baseName, false);
    if (!base || base == parent) return nullptr;
  }
  auto c = std::make_shared<DrovaClass>();
  c->serial = NextSerial();
  c->boundWindow = window;
  if (base) {
    if (!DrovaClassAccessible(file, c, base)) return nullptr;
    c->base = base;
  }
  c->parent = parent;
  std::string as = WordAfter(d, " as ", &hasAs);
  if (hasAs) {
    if (EqualsNoCase(as, "public")) c->isPublic = true;
    else if (EqualsNoCase(as, "private")) c->isPublic = false;
    else return nullptr;
  }
  // A public class is registered under its bare name, a private one under the window's prefix. A
  // private class without a window has no name to register and is refused.
  std::string reg = c->isPublic ? name : (window ? DrovaWindowPrefix(window) + name : std::string());
  if (reg.empty()) return nullptr;
  c->skinName = reg;
  c->className = name;
  {
    std::lock_guard<std::mutex> lock(g_tableLock);
    // A redefinition replaces the entry only; handles taken earlier keep the old class.
    g_classes[TableKey(reg)] = c;
  }
  return c;
}

// Follows a reference until it reaches a plain value. "@#b.color" reads "#class.color" of "#b",
// and "@color" reads it from the current class. After a failure the value may already hold a later
// link of the chain.
int DrovaResolveValue(std::string* value, uint32_t window, std::string_view file, const DrovaHandle& current) {
  for (int depth = 0; depth < kMaxReferenceChain; ++depth) {
    const std::string& v = *value;
    if (v == "@system.font.face") {
      *value = "Segoe UI";
      return 0;
    }
    if (v == "@system.font.height") {
      *value = "12";
      return 0;
    }
    if (v == "@system.font.weight") {
      *value = "400";
      return 0;
    }
    std::string rest = v.substr(v.compare(0, 2, "@@") == 0 ? 2 : (v.empty() ? 0 : 1));
    // Reset on each round: if "#b" answers with "@accent", the next round looks for "accent" in
    // the current class, not in "#b".
    DrovaHandle cls = current;
    std::string key = rest;
    size_t dot = rest.find('.');
    if (!rest.empty() && rest[0] == '#' && dot != std::string::npos) {
      std::string cname = rest.substr(0, dot);
      key = rest.substr(dot + 1);
      if (EqualsNoCase(cname, "#parent")) cls = current ? current->parent : nullptr;
      else cls = VYRLookupSkin(window, cname, false);
    }
    if (!cls) return 3;
    // A class always reads itself, and a window's copy may also read the class it was copied from.
    bool own = current && (cls == current || cls.get() == current->copiedFrom);
    if (!own && !DrovaClassAccessible(file, current, cls)) return 1;
    std::optional<std::string> found = DefsGetValue(*cls->defs, "#class." + key);
    if (!found || found->empty()) return 2;
    *value = found->substr(0, kMaxValue);
    if ((*value)[0] != '@') return 0;
  }
  Log("DrovaResolveValue: [FAILED] Reference chain too long in \"%s\"", std::string(file).c_str());
  return 2;
}

// For "#class.a" this erases that entry and "#class.a.x" but keeps "#class.ab". Names that merely
// share the prefix are stepped over rather than ending the loop, since one like "#class.a-b" can
// sort between the two.
static void RemoveSection(DefsRecord& defs, const std::string& path) {
  std::lock_guard<std::recursive_mutex> lock(defs.lock);
  auto it = defs.entries.lower_bound(path);
  while (it != defs.entries.end() && it->first.compare(0, path.size(), path) == 0) {
    if (it->first.size() == path.size() || it->first[path.size()] == '.') it = defs.entries.erase(it);
    else ++it;
  }
}

// Stops at the first line it cannot accept. Classes defined before that line stay registered, but
// the caller records no file time.
static bool ParseDrovaText(uint32_t window, std::string_view text, const std::string& file, bool fromText,
                           std::vector<DrovaHandle>* defined) {
  using namespace syntax;
  DrovaHandle cls;
  SectionPath section;
  std::vector<std::string_view> lines = SplitLines(text);
  // Text loaded directly has no folder of its own: its relative imports resolve only
  // through the protocol roots.
  std::string folder = fromText ? std::string() : PathFolder(file);
  for (size_t n = 0; n < lines.size(); ++n) {
    Line line = ScanLine(lines[n]);
    if (line.body.empty()) continue;
    std::string rest;
    if (MatchDirective(line.body, "- \t@", "import", &rest)) {
      if (line.disabled) continue;
      std::string path = DefsExpandMacros(Unquote(Trim(rest)), 8);
      VYRResolvePath(&path, folder.empty() ? nullptr : folder.c_str());
      if (!IsLocalPath(path) && !IsWebAddress(path) && !folder.empty() && !IsVirtualFile(path))
        path = NormalizePath(folder + "\\" + path);
      // An import is loaded completely before the next line is read, so later classes can build on
      // its classes; if it fails, the importing text fails too.
      if (!DrovaLoadDefinitions(window, path, nullptr)) return false;
      continue;
    }
    if (MatchDirective(line.body, "- \t@", "language", &rest)) {
      if (line.disabled) continue;
      std::string path = Unquote(Trim(DefsExpandMacros(rest, 8)));
      VYRResolvePath(&path, folder.empty() ? nullptr : folder.c_str());
      DefsLoadFile(path, LanguageTable(), true);
      continue;
    }
    if (MatchDirective(line.body, "- \t@", "define", &rest)) {
      if (line.disabled) {
        cls.reset();
        continue;
      }
      std::string name;
      DrovaHandle c = DrovaDefineClass(window, file, rest, &name);
      if (!c) {
        Log("DrovaLoadDefinitions: [FAILED] Unable to define \"%s\" - \"%s\"", name.c_str(), file.c_str());
        return false;
      }
      DefsHandle defs = DefsCreate();
      // Inheritance works by copying: the class starts with the entries of its parent, then those
      // of its base, and its own lines are applied on top.
      if (c->parent) DefsCopy(*defs, *c->parent->defs);
      if (c->base) DefsCopy(*defs, *c->base->defs);
      defs->entries.try_emplace("#class");
      // DefiningFile returns this name, which decides both file-based access and who may define
      // the class again.
      defs->name = file;
      c->defs = defs;
      defined->push_back(c);
      cls = c;
      section = SectionPath{"#class", 0};
      continue;
    }
    size_t colon = line.body.find(':');
    if (colon == std::string_view::npos) {
      if (!cls) continue;
      if (line.level == 0) return false;  // a class's sections are indented
      bool isPrivate = line.body.substr(0, 9) == "@private ";
      std::string name(isPrivate ? line.body.substr(9) : line.body);
      EnterSection(&section, line.level, name);
      if (PathDisabled(section.path)) continue;
      // Drops what the section holds so far, inherited entries included, so that only the lines
      // that follow fill it.
      if (isPrivate) RemoveSection(*cls->defs, section.path);
      std::lock_guard<std::recursive_mutex> lock(cls->defs->lock);
      cls->defs->entries.try_emplace(section.path);
      continue;
    }
    // A key outside a class fails the load, whereas a line without a colon is passed over there.
    if (!cls) return false;
    std::string keyName = Trim(line.body.substr(0, colon));
    size_t v = colon;
    while (v < line.body.size() && line.body[v] == ':') ++v;
    std::string value = Trim(line.body.substr(v));
    std::string path = CutPath(section, line.level);
    std::string full = JoinKey(path, keyName);
    // A '-' at the start of the key or of a section above it shows up as ".-", as in
    // "#class.-font.size". Such a key is not stored, yet its block must still be closed and its
    // reference must still resolve.
    bool skip = path.empty() || full.find(".-") != std::string::npos;
    if (EqualsNoCase(value, "#begin")) {
      std::string blockName = keyName;
      // The end line carries the name without the '-', so a disabled block is closed like an
      // enabled one.
      if (!blockName.empty() && blockName[0] == '-') blockName.erase(0, 1);
      std::string collected;
      if (!CollectBlock(lines, &n, blockName, line.level, &collected)) return false;
      if (!skip) DefsSetValue(*cls->defs, full, collected);
      continue;
    }
    if (!value.empty() && value[0] == '@') {
      // Resolved while parsing, so a reference into the current class sees only inherited values
      // and those on earlier lines, and the stored result does not follow later changes.
      int r = DrovaResolveValue(&value, window, file, cls);
      if (r != 0) {
        Log("DrovaLoadDefinitions: [FAILED] Unable to resolve \"%s\" (%d) - \"%s\"", full.c_str(), r, file.c_str());
        return false;
      }
    }
    if (!skip) DefsSetValue(*cls->defs, full, value);
  }
  return true;
}

int DrovaLoadDefinitions(uint32_t window, std::string_view pathOrText, const size_t* textLength) {
  std::string name;
  std::string text;
  if (textLength) {
    text.assign(pathOrText.substr(0, std::min(*textLength, pathOrText.size())));
    // A text serves as its own name: it is the key in the time table and the import chain, and the
    // defining file of its classes.
    name = text;
  } else {
    name = NormalizePath(pathOrText);
  }
  if (DrovaFileUnchanged(name)) return 1;
  std::string chainKey = ToLowerAscii(textLength ? name : NormalizePath(name));
  // If A imports B and B imports A, A has no recorded time yet, so the second request gets here
  // and fails, and with it B and then A.
  if (std::find(t_chain.begin(), t_chain.end(), chainKey) != t_chain.end()) {
    Log("DrovaLoadDefinitions: [FAILED] Import cycle at \"%s\"", name.c_str());
    return 0;
  }
  if (t_chain.size() >= kMaxImportDepth) return 0;
  if (!textLength) {
    Bytes bytes;
    if (!ReadWholeFile(name, &bytes)) return 0;
    text = DecodeTextToUtf8(bytes);
  } else {
    text = DecodeTextToUtf8(text);
  }
  text = DefsExpandLanguage(text);
  t_chain.push_back(chainKey);
  std::vector<DrovaHandle> defined;
  bool ok = ParseDrovaText(window, text, name, textLength != nullptr, &defined);
  // Removed before the result is looked at, so a failed parse does not make the next attempt look
  // like a cycle.
  t_chain.pop_back();
  if (!ok) return 0;
  for (const DrovaHandle& c : defined) {
    std::lock_guard<std::mutex> parts(DrovaPartsLock());
    // Read only now because a class's values are complete only after the whole text has been
    // parsed.
    if (!SKINReadWindowParts(*c->defs, &c->parts)) return 0;
    if (DrovaSkinFactory factory = g_skinFactory.load()) c->skin = factory(*c, nullptr);
  }
  // Reached only on success, so after a failure the next call does not take this load for a
  // finished one.
  DrovaRecordFileTime(name);
  return 1;
}

}  // namespace vyr::package
