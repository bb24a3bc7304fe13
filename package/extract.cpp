// Package extraction and mounting (see extract.h). Every output path is checked to lie
// inside the target before anything is written; links found on the way are refused.
#include "package/extract.h"

#include <algorithm>
#include <atomic>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <mutex>

#include "core/runtime/crypto.h"
#include "package/body_reader.h"
#include "package/defs.h"
#include "package/plog.h"
#include "package/vfs.h"

namespace vyr::package {

namespace {

std::mutex g_runnerLock;
ProgramRunner g_programRunner;
ScriptPageRunner g_scriptRunner;

std::mutex g_mountLock;
std::string g_applicationId;
bool g_rawAccess = false;

constexpr int kMaxRepeats = 8;  // an error handler cannot make an entry repeat without end
constexpr int kMaxNesting = 16;

uint32_t GetU32(const uint8_t* p) { return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24); }

bool ReadTag(PackageObject* p, const char* tag) {
  char t[3];
  return VYRPackageReadFile(t, 3, p) && std::memcmp(t, tag, 3) == 0;
}

// A file entry needs a name of its own: one that ends in a separator, or whose last part is
// "." (the folder itself), would have the folder that holds it (the target itself for "\\" or
// ".") replaced by a file.
bool LacksFileName(std::string_view entry) {
  if (entry.empty() || entry.back() == '\\' || entry.back() == '/') return true;
  const size_t separator = entry.find_last_of("\\/");
  return entry.substr(separator == std::string_view::npos ? 0 : separator + 1) == ".";
}

// Makes way for a file about to be written at `path`: an old file or link there goes (so that
// nothing is written through a link), a folder stays, and writing over it then fails.
void ClearForNewFile(const std::string& path) {
  std::error_code ec;
  if (!std::filesystem::is_directory(std::filesystem::symlink_status(ToHostPath(path), ec))) DeletePath(path);
}

bool HasDotDot(std::string_view path) {
  std::string n(path);
  std::replace(n.begin(), n.end(), '/', '\\');
  size_t i = 0;
  while (i <= n.size()) {
    size_t e = n.find('\\', i);
    if (e == std::string::npos) e = n.size();
    if (n.compare(i, e - i, "..") == 0 && e - i == 2) return true;
    i = e + 1;
  }
  return false;
}

// Entry paths nest at most this many folders below the target: real applications stay far
// below it, and a deeper path is refused with its own log line instead of costing a check of
// every folder on the way for every entry.
constexpr size_t kMaxEntryDepth = 128;

// True (with its log line) when a path has more than kMaxEntryDepth components.
bool EntryTooDeep(std::string_view path) {
  size_t depth = 0;
  for (size_t i = 0; i < path.size(); ++i) {
    const bool separator = path[i] == '\\' || path[i] == '/';
    if (!separator && (i == 0 || path[i - 1] == '\\' || path[i - 1] == '/')) ++depth;
  }
  if (depth <= kMaxEntryDepth) return false;
  Log("VYRPackageExtract: [FAILED] Entry nested deeper than %zu folders - Extract File: \"%.200s...\"",
      kMaxEntryDepth, std::string(path.substr(0, 200)).c_str());
  return true;
}

// True when `out` lies inside `target`, at most kMaxEntryDepth components below it, and (on
// disk) no existing component between them is a link. The cost is linear in the path.
bool OutputConfined(const std::string& target, const std::string& out, bool onDisk) {
  if (HasDotDot(out)) return false;
  std::string t = NormalizePath(target), o = NormalizePath(out);
  while (!t.empty() && t.back() == '\\') t.pop_back();
  if (!StartsWithNoCase(o, t) || (o.size() > t.size() && o[t.size()] != '\\')) return false;
  const std::string rest = o.substr(t.size());
  if (EntryTooDeep(rest)) return false;
  if (!onDisk) return true;
  namespace fs = std::filesystem;
  std::error_code ec;
  std::string walk = t;
  size_t i = 0;
  while (i < rest.size()) {
    while (i < rest.size() && rest[i] == '\\') ++i;
    size_t e = rest.find('\\', i);
    if (e == std::string::npos) e = rest.size();
    if (e > i) {
      walk.append("\\").append(rest, i, e - i);
      if (fs::is_symlink(ToHostPath(walk), ec)) return false;
    }
    i = e;
  }
  return true;
}

std::string TakeMarker(std::string* name, const char* marker) {
  std::string joined;
  size_t p;
  while ((p = name->find(marker)) != std::string::npos) {
    size_t b = p + std::strlen(marker), i = b;
    bool quoted = false;
    while (i < name->size() && !(name->at(i) == ')' && !quoted)) {
      if (name->at(i) == '"') quoted = !quoted;
      ++i;
    }
    if (!joined.empty()) joined += ' ';
    joined += name->substr(b, i - b);
    name->erase(p, i < name->size() ? i + 1 - p : std::string::npos);
  }
  return joined.substr(0, 2048);
}

bool IsPackageData(const Bytes& d) { return d.size() >= 11 && std::memcmp(d.data(), kPackageMagic, 11) == 0; }

std::string PackageFolder(const PackageObject* p) { return PathFolder(NormalizePath(p->path)); }

// Entries of at least this size are kept in a file of the private folder when mounted, and
// read from there when asked for, so that mounting holds no more than the small ones in memory.
constexpr size_t kKeptInMemoryBytes = 1u << 20;

// The place on disk of an entry that must be a real file or folder. For an extraction to a
// folder it is the output itself; for a mount into the VFS ("forcedump") it is the same place
// inside the process's private folder, never the VFS root's own name on the real disk. False
// when the private folder cannot be made.
bool DiskPlace(bool toVfs, const std::string& target, const std::string& out, std::string* diskTarget,
               std::string* diskOut) {
  if (!toVfs) {
    *diskTarget = target;
    *diskOut = out;
    return true;
  }
  const std::string folder = VfsPrivateFolder();
  if (folder.empty()) return false;
  std::string t = NormalizePath(target);
  while (!t.empty() && t.back() == '\\') t.pop_back();
  const std::string o = NormalizePath(out);
  *diskTarget = FromUtf8HostPath(folder) + "\\dump";
  *diskOut = *diskTarget + o.substr(std::min(t.size(), o.size()));
  return true;
}

// The page closes its own window once loaded, so its script runs once; the empty container
// argument names the page's own container (no page defines a name for it), and a run that
// waits for the window ends.
const char* kPageTemplate =
    "<!DOCTYPE HTML PUBLIC \"-//W3C//DTD HTML 4.0 Transitional//EN\">\r\n<VYR:Initialize />\r\n<html><head>\r\n"
    "<meta http-equiv=\"Content-Type\" content=\"text/html;charset=UTF-8\">\r\n<title>%s</title>\r\n</head>"
    "<body onload=\"window.external.VYRCloseWindow( '', '', 0 );\">\r\n";

uint32_t RunEntry(const std::string& out, const PackageDirectives& d) {
  bool wait = FindKeywordInList(d.exec, "wait");
  std::string ext = FileExtension(out);
  // The runners are copied out and called with no lock held: a run waits for its program or
  // page, and a page may itself extract a package that runs entries (on this thread), while
  // other threads' extractions go on meanwhile.
  ProgramRunner programRunner;
  ScriptPageRunner scriptRunner;
  {
    std::lock_guard<std::mutex> lock(g_runnerLock);
    programRunner = g_programRunner;
    scriptRunner = g_scriptRunner;
  }
  if (EqualsNoCase(ext, "exe")) {
    if (!programRunner) {
      Log("VYRPackageWriteFile: no program runner installed - \"%s\"", out.c_str());
      return 18;
    }
    return programRunner({ToHostPath(out)}, wait) ? 0 : 18;
  }
  if (EqualsNoCase(ext, "vyr") || EqualsNoCase(ext, "js") || EqualsNoCase(ext, "html")) {
    std::string script;
    if (!ReadWholeFileText(out, &script) || !scriptRunner) return 18;
    std::vector<char> head(std::strlen(kPageTemplate) + out.size() + 1);
    std::snprintf(head.data(), head.size(), kPageTemplate, out.c_str());
    std::string page = head.data();
    page += "<script language=\"javascript\" type=\"text/javascript\" defer=\"false\">\r\n\r\nVYRLOADER: {\r\n";
    page += script;
    page += "\r\n}\r\n\r\n</script></body></html>";
    uint32_t flags = FindKeywordInList(d.exec, "sthread") ? 0x219B000 : 0x211B000;
    return scriptRunner(page, flags, wait) ? 0 : 18;
  }
  return 18;
}

uint32_t WriteFileEntry(std::string_view nameFilter, bool toVfs, PackageObject* p, PackageDirectives& d,
                        const char* target, const std::string* entryPath, std::string_view packageFilter,
                        std::string* outPath, const std::string& key, uint32_t bits);

// A mounted entry's bytes written piece by piece into a file of the private folder, named in the
// VFS once whole; a file not committed is removed.
class KeptEntryFile {
 public:
  KeptEntryFile() {
    static std::atomic<uint64_t> count{0};
    const std::string folder = VfsPrivateFolder();
    if (folder.empty()) return;
    file_ = folder + "/streamed." + std::to_string(++count);
    out_.open(file_, std::ios::binary | std::ios::trunc);
  }
  ~KeptEntryFile() {
    if (file_.empty()) return;
    out_.close();
    std::error_code ec;
    std::filesystem::remove(file_, ec);
  }
  bool ok() const { return !file_.empty() && static_cast<bool>(out_); }
  bool Write(const uint8_t* data, size_t size) {
    out_.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    return static_cast<bool>(out_);
  }
  bool Commit(const std::string& path) {
    out_.close();
    if (!out_) return false;
    VfsPutFile(path, std::move(file_));
    file_.clear();
    return true;
  }

 private:
  std::string file_;
  std::ofstream out_;
};

// A plain file entry too large to hold in memory, mounted into the VFS: its data goes to a kept
// file piece by piece as it is inflated, so a mount never holds more than a piece of it. Only
// entries that ask for nothing but their place qualify (no directives, no macros, no package
// filter); -1 leaves the entry to the ordinary walk, 0 it is mounted, else the failure code.
int MountLargeEntry(PackageObject* p, PackageBodyReader& reader, const PackageEntryInfo& e, bool toVfs,
                    const std::string& target, std::string_view nameFilter, std::string_view packageFilter,
                    uint32_t bits) {
  if (!toVfs || target.empty() || e.type != '1' || e.length < kKeptInMemoryBytes || !Trim(packageFilter).empty() ||
      (bits & (EXTRACT_EXECUTE | EXTRACT_FILE | EXTRACT_ROOT)))
    return -1;
  if (e.path.find('%') != std::string::npos || e.path.empty() || e.path.back() == '\\' || e.path.back() == '/')
    return -1;
  for (const char* m : {":opt(", ":ref(", ":file(", ":exec("})
    if (e.path.find(m) != std::string::npos) return -1;
  if (!MatchWildcardList(nameFilter, e.path) || IsLocalPath(e.path)) return -1;
  const std::string O = JoinExtractPath(target, e.path, bits);
  if (O.empty() || !OutputConfined(target, O, false)) return -1;
  p->progress(p, nullptr);
  p->progress(p, O.c_str());
  KeptEntryFile kept;
  bool writeFailed = !kept.ok();
  const bool read = reader.EntryData(e, [&](const uint8_t* data, size_t n) {
    writeFailed = writeFailed || !kept.Write(data, n);
    return !writeFailed;
  });
  if (!writeFailed && read && kept.Commit(O)) return 0;
  if (!read && !writeFailed) return 8;  // the body is damaged: the reader said why
  Log("VYRPackageWriteFile: [FAILED] Unable to write data to file - Package: \"%s\", Extract File: \"%s\"",
      p->path.c_str(), O.c_str());
  return 11;
}

}  // namespace

void VYRPackageSetProgramRunner(ProgramRunner runner) {
  std::lock_guard<std::mutex> lock(g_runnerLock);
  g_programRunner = std::move(runner);
}

void VYRPackageSetScriptPageRunner(ScriptPageRunner runner) {
  std::lock_guard<std::mutex> lock(g_runnerLock);
  g_scriptRunner = std::move(runner);
}

bool VYRPackageScriptPageRunnerInstalled() {
  std::lock_guard<std::mutex> lock(g_runnerLock);
  return static_cast<bool>(g_scriptRunner);
}

std::string VYRMountedApplicationId() {
  std::lock_guard<std::mutex> lock(g_mountLock);
  return g_applicationId;
}

void VYRSetVfsRawAccess(bool keepOpen) {
  std::lock_guard<std::mutex> lock(g_mountLock);
  g_rawAccess = keepOpen;
}

int VYRPackageParseDirectives(PackageDirectives* d, PackageObject* p, std::string* entryPath) {
  // The markers belong to the last component, but their texts may hold separators of
  // their own: the component starts at the last separator before the first marker.
  size_t first = std::string::npos;
  for (const char* m : {":opt(", ":ref(", ":file(", ":exec("}) first = std::min(first, entryPath->find(m));
  size_t slash = entryPath->find_last_of('\\', first == std::string::npos ? std::string::npos : first);
  std::string folder = slash == std::string::npos ? std::string() : entryPath->substr(0, slash + 1);
  std::string name = slash == std::string::npos ? *entryPath : entryPath->substr(slash + 1);
  auto join = [](std::string* into, const std::string& more) {
    if (more.empty()) return;
    if (!into->empty()) *into += ' ';
    *into += more;
  };
  join(&d->opt, TakeMarker(&name, ":opt("));
  join(&d->ref, TakeMarker(&name, ":ref("));
  join(&d->file, TakeMarker(&name, ":file("));
  join(&d->exec, TakeMarker(&name, ":exec("));
  *entryPath = folder + name;
  d->entryPath = entryPath->substr(0, 260);
  std::string spwd;
  if (ExtractKeyedValue(d->opt, "spwd", &spwd)) d->entryKey = PackagePasswordToKey(spwd.c_str());
  std::string newName;
  if (ExtractKeyedValue(d->file, "name", &newName)) d->name = newName.substr(0, 260);
  return 1;
}

std::string JoinExtractPath(std::string_view target, std::string_view entry, uint32_t bits) {
  if (IsLocalPath(entry)) return std::string(entry);
  if (target.empty()) return {};
  std::string t(target);
  while (!t.empty() && (t.back() == '\\' || t.back() == '/')) t.pop_back();
  if (bits & EXTRACT_FILE) return t;
  if (bits & EXTRACT_ROOT) {
    size_t s = entry.find_last_of('\\');
    return t + "\\" + std::string(s == std::string_view::npos ? entry : entry.substr(s + 1));
  }
  if (entry.empty() || entry == "\\") return t;
  return t + (entry[0] == '\\' ? "" : "\\") + std::string(entry);
}

uint32_t VYRPackageFireExtractError(const std::string& output, PackageObject* p, const PackageDirectives& d,
                                    uint32_t code) {
  if (!p->errorHandler) return 0;
  return p->errorHandler(code, output, d.entryPath);
}

namespace {

uint32_t WriteFileEntry(std::string_view nameFilter, bool toVfs, PackageObject* p, PackageDirectives& d,
                        const char* target, const std::string* entryPath, std::string_view packageFilter,
                        std::string* outPath, const std::string& key, uint32_t bits) {
  bool tagged = p->header.flags & PKG_TAGGED;
  const char* pkg = p->path.c_str();
  std::string entry = entryPath ? *entryPath : std::string();
  std::string t = target ? std::string(target) : std::string();
  std::string O = JoinExtractPath(t, entry, bits);
  // Inside the VFS there is nothing on disk to check; a file that must be on disk is checked
  // again at its place there.
  if (!t.empty() && (IsLocalPath(entry) || !OutputConfined(t, O, !toVfs))) {
    Log("VYRPackageWriteFile: [FAILED] Entry leaves the target folder - Package: \"%s\", Extract File: \"%s\"", pkg,
        entry.c_str());
    // Skip the entry's data so the walk stays aligned for the next entry. The refused path
    // never enters the temporary-file list: closing must not delete outside the target.
    if (entryPath) VYRPackageSkipEntryData(p, nullptr, p->header.flags);
    *outPath = O;
    if (!FindKeywordInList(d.opt, "nofail")) return 19;
    Log("VYRPackageWriteFile: failure %u ignored (nofail) - Package: \"%s\", Extract File: \"%s\"", 19u, pkg,
        entry.c_str());
    return 0;
  }
  if (!t.empty() && entryPath && LacksFileName(entry)) {
    Log("VYRPackageWriteFile: [FAILED] Package Extract file name invalid - Package: \"%s\", Extract File: \"%s\"", pkg,
        entry.c_str());
    VYRPackageSkipEntryData(p, nullptr, p->header.flags);
    *outPath = O;
    if (!FindKeywordInList(d.opt, "nofail")) return 16;
    Log("VYRPackageWriteFile: failure %u ignored (nofail) - Package: \"%s\", Extract File: \"%s\"", 16u, pkg,
        entry.c_str());
    return 0;
  }
  p->progress(p, O.c_str());
  auto outcome = [&](uint32_t code) {
    if (!t.empty() && FindKeywordInList(d.opt, "provisional")) {
      std::lock_guard<std::mutex> lock(p->temporaryLock);
      p->temporaryFiles.push_back(O);
    }
    *outPath = O;
    if (code && FindKeywordInList(d.opt, "nofail")) {
      Log("VYRPackageWriteFile: failure %u ignored (nofail) - Package: \"%s\", Extract File: \"%s\"", code, pkg,
          O.c_str());
      return 0u;
    }
    return code;
  };
  uint32_t length;
  if (!entryPath) {
    length = p->Size();
    p->cursor = 0;
  } else {
    uint8_t len[4];
    if (!VYRPackageReadFile(len, 4, p)) {
      Log("VYRPackageWriteFile: [FAILED] Unable to read Content Length - Package: \"%s\", Extract File: \"%s\"", pkg,
          O.c_str());
      return outcome(6);
    }
    length = GetU32(len);
    if (tagged && !ReadTag(p, "//(")) {
      Log("VYRPackageWriteFile: [FAILED] Unable to read Content Open TAG - Package: \"%s\", Extract File: \"%s\"", pkg,
          O.c_str());
      return outcome(1);
    }
  }
  if (length > p->Size() - p->cursor) {
    Log("VYRPackageWriteFile: [FAILED] Unable to read Content - Package: \"%s\", Extract File: \"%s\"", pkg, O.c_str());
    return outcome(8);
  }
  Bytes data;
  if (!d.ref.empty()) {
    p->cursor += length;  // the entry's own bytes are not used
    if (tagged && !ReadTag(p, ")//")) return outcome(2);
    std::string R, Q;
    std::string refText = Trim(d.ref);
    size_t blank = std::string::npos;
    bool quoted = false;
    for (size_t i = 0; i < refText.size(); ++i) {
      if (refText[i] == '"') quoted = !quoted;
      else if (refText[i] == ' ' && !quoted) {
        blank = i;
        break;
      }
    }
    R = Unquote(Trim(refText.substr(0, blank)));
    if (blank != std::string::npos) Q = Unquote(Trim(refText.substr(blank + 1)));
    if (R.empty()) {
      Log("VYRPackageWriteFile: [FAILED] Unable to parse :ref - Package: \"%s\", Extract File: \"%s\"", pkg, O.c_str());
      return outcome(15);
    }
    std::string folder = PackageFolder(p);
    if (R.find(':') == std::string::npos) {
      if (folder.empty()) {
        Log("VYRPackageWriteFile: [FAILED] Unable adjust relative path :ref file \"%s\" - Package: \"%s\", Extract "
            "File: \"%s\"",
            R.c_str(), pkg, O.c_str());
        return outcome(12);
      }
      R = folder + (R[0] == '\\' ? "" : "\\") + R;
    }
    // A reference may only name files beside the package (its folder and below).
    if (folder.empty() || !OutputConfined(folder, R, true)) {
      Log("VYRPackageWriteFile: [FAILED] Unable adjust relative path :ref file \"%s\" - Package: \"%s\", Extract "
          "File: \"%s\"",
          R.c_str(), pkg, O.c_str());
      return outcome(12);
    }
    // One kind of separator from here on, as the check above saw it (a page may write the
    // reference with forward slashes).
    std::replace(R.begin(), R.end(), '/', '\\');
    if (!Q.empty()) {
      if (!MatchWildcardList(nameFilter, Q)) return outcome(20);
      PackageHandle ref = VYRPackageOpen(R, d.entryKey.c_str(), nullptr, PKG_KEY_IS_TEXT);
      if (!ref) {
        Log("VYRPackageWriteFile: [FAILED] Unable to open :ref package \"%s\" - Package: \"%s\", Extract File: \"%s\"",
            R.c_str(), pkg, O.c_str());
        return outcome(13);
      }
      PackageDirectives tmpl;
      tmpl.entryKey = d.entryKey;
      uint32_t rc = VYRPackageExtract(ref.get(), &tmpl, false, nullptr, Q, packageFilter, d.entryKey.c_str(),
                                      bits | 0x80000080);
      if (rc) {
        Log("VYRPackageWriteFile: [FAILED] Unable to extract :ref package \"%s\" -> \"%s\" - Package: \"%s\", Extract "
            "File: \"%s\"",
            R.c_str(), Q.c_str(), pkg, O.c_str());
        return outcome(rc);
      }
      data = ref->extracted;
      size_t s = Q.find_last_of('\\');
      if (!O.empty()) O += s == std::string::npos ? "\\" + Q : Q.substr(s);
    } else {
      size_t s = R.find_last_of('\\');
      if (!O.empty()) O += s == std::string::npos ? "\\" + R : R.substr(s);
      if (!MatchWildcardList(nameFilter, R)) return outcome(20);
      if (!HostFileExists(R)) {
        Log("VYRPackageWriteFile: [FAILED] Unable to locate :ref file \"%s\" - Package: \"%s\", Extract File: \"%s\"",
            R.c_str(), pkg, O.c_str());
        return outcome(12);
      }
      if (!ReadWholeFile(R, &data)) {
        Log("VYRPackageWriteFile: [FAILED] Unable to read :ref file \"%s\" - Package: \"%s\", Extract File: \"%s\"",
            R.c_str(), pkg, O.c_str());
        return outcome(14);
      }
    }
  } else {
    data.assign(p->content.begin() + p->cursor, p->content.begin() + p->cursor + length);
    p->cursor += length;
    if (entryPath && tagged && !ReadTag(p, ")//")) {
      Log("VYRPackageWriteFile: [FAILED] Unable to read Content Close TAG - Package: \"%s\", Extract File: \"%s\"", pkg,
          O.c_str());
      return outcome(2);
    }
  }
  if (!d.name.empty()) {
    size_t s = O.find_last_of('\\');
    // A new name is a name: separators or ".." would move the file elsewhere.
    if (s == std::string::npos || d.name.find_first_of("\\/:") != std::string::npos || d.name == "..") {
      Log("VYRPackageWriteFile: [FAILED] Package Extract file name invalid - Package: \"%s\", Extract File: \"%s\"", pkg,
          O.c_str());
      return outcome(16);
    }
    O = O.substr(0, s + 1) + d.name;
  }
  if (t.empty()) {
    p->extracted = std::move(data);
    *outPath = O;
    return 0;
  }
  bool forceDump = FindKeywordInList(d.file, "forcedump");
  if (!OutputConfined(t, O, !toVfs)) return outcome(19);
  if (FindKeywordInList(d.file, "unpack")) {
    PackageHandle nested = PackageObjectNew(-1, 0);
    nested->path = O;
    nested->keyText = d.entryKey;
    if (data.size() < kPackageHeaderSize) return outcome(17);
    nested->header.Parse(data.data());
    if (FindKeywordInList(d.file, "plain")) nested->header.flags &= ~PKG_ENCRYPTED;
    if (FindKeywordInList(d.file, "encrypt")) nested->header.flags |= PKG_ENCRYPTED;
    if (FindKeywordInList(d.file, "deflate")) nested->header.flags &= ~PKG_COMPRESSED;
    if (FindKeywordInList(d.file, "compress")) nested->header.flags |= PKG_COMPRESSED;
    if (!VYRPackageCheckHeader(nested->keyText, nested.get()) ||
        !VYRPackagePrepareContents(nested.get(), data.data() + kPackageHeaderSize, data.size() - kPackageHeaderSize,
                                   nested->header.flags)) {
      Log("VYRPackageWriteFile: [FAILED] Unable to unpack :file due toVYRPackageCheckHeader error - Package: \"%s\", "
          "Extract File: \"%s\"",
          pkg, O.c_str());
      return outcome(17);
    }
    if (FindKeywordInList(d.file, "absolute")) {
      // An absolute destination named by the package would write outside the target.
      Log("VYRPackageWriteFile: [FAILED] Unable to unpack :file due to VYRPackageExtract error - Package: \"%s\", "
          "Extract File: \"%s\"",
          pkg, O.c_str());
      return outcome(17);
    }
    std::string into = FindKeywordInList(d.file, "root") ? t : O;
    PackageDirectives tmpl;
    tmpl.entryKey = d.entryKey;
    uint32_t rc = VYRPackageExtract(nested.get(), &tmpl, toVfs, into.c_str(), "*", packageFilter,
                                    d.entryKey.c_str(), bits | EXTRACT_KEY_IS_TEXT);
    if (rc) {
      Log("VYRPackageWriteFile: [FAILED] Unable to unpack :file due to VYRPackageExtract error - Package: \"%s\", "
          "Extract File: \"%s\"",
          pkg, O.c_str());
      return outcome(17);
    }
    return outcome(0);
  }
  bool F = !Trim(packageFilter).empty() && MatchWildcardList(packageFilter, O);
  if (!IsPackageData(data)) {
    if (F && (bits & (EXTRACT_ENCRYPT | EXTRACT_COMPRESS))) {
      uint32_t flags = ((bits & EXTRACT_ENCRYPT) ? PKG_ENCRYPTED : 0) | ((bits & EXTRACT_COMPRESS) ? PKG_COMPRESSED : 0);
      if (!VYRPackageWriteSinglePackage(key, &data, flags)) {
        Log("VYRPackageWriteFile: [FAILED] Unable to create package file due to VYRPackageWriteSinglePackage - "
            "Package: \"%s\", Extract File: \"%s\"",
            pkg, O.c_str());
        return outcome(11);
      }
    }
  } else if (F && (bits & EXTRACT_ENCRYPT) && (!toVfs || forceDump)) {
    if (!VYRPackageChangePassword(key.c_str(), &data, d.entryKey)) {
      Log("VYRPackageWriteFile: [FAILED] Unable to update package password file - Package: \"%s\", Extract File: "
          "\"%s\"",
          pkg, O.c_str());
      return outcome(9);
    }
  }
  std::string diskTarget, diskOut;
  if (toVfs && !forceDump) {
    if (data.size() < kKeptInMemoryBytes || !VfsPutKept(O, data)) VfsPut(O, std::move(data));
  } else {
    if (!DiskPlace(toVfs, t, O, &diskTarget, &diskOut) || !CreateParentDirectory(diskOut)) {
      Log("VYRPackageWriteFile: [FAILED] Unable to create package file #1 - Package: \"%s\", Extract File: \"%s\"", pkg,
          O.c_str());
      return outcome(19);
    }
    // Re-checked now that the folders exist.
    if (!OutputConfined(diskTarget, diskOut, true)) return outcome(19);
    ClearForNewFile(diskOut);  // CREATE_ALWAYS semantics, and never write through an old link
    if (!WriteWholeFile(diskOut, data.data(), data.size())) {
      Log("VYRPackageWriteFile: [FAILED] Unable to write data to file - Package: \"%s\", Extract File: \"%s\"", pkg,
          O.c_str());
      return outcome(11);
    }
    uint32_t attrs = (FindKeywordInList(d.file, "+r") ? 0x1 : 0) | (FindKeywordInList(d.file, "+h") ? 0x2 : 0) |
                     (FindKeywordInList(d.file, "+s") ? 0x4 : 0);
    if (attrs) SetHostFileAttributes(diskOut, attrs);
    // A dumped file of a mount is also found under its name in the VFS.
    if (toVfs) VfsPutFile(O, ToHostPath(diskOut));
  }
  if ((bits & EXTRACT_EXECUTE) && FindKeywordInList(d.exec, "immediate")) {
    if (toVfs && !forceDump) return outcome(18);  // a virtual file cannot be run
    uint32_t rc = RunEntry(diskOut, d);
    if (rc) {
      Log("VYRPackageWriteFile: [FAILED] Unable to execute package file - Package: \"%s\", Extract File: \"%s\"", pkg,
          O.c_str());
      return outcome(rc);
    }
  }
  return outcome(0);
}

}  // namespace

uint32_t VYRPackageExtract(PackageObject* p, const PackageDirectives* tmpl, bool toVfs, const char* targetFolder,
                           std::string_view nameFilter, std::string_view packageFilter, const char* password,
                           uint32_t bits) {
  if (!p || !p->IsMemory()) return 21;
  // Nested, referenced and unpacked packages extract by recursion; a package that refers to
  // itself (or nests without end) is cut off here instead of exhausting the stack.
  static thread_local int depth = 0;
  if (depth >= kMaxNesting) {
    Log("VYRPackageExtract: [FAILED] Packages nested too deeply - Package: \"%s\"", p->path.c_str());
    return 8;
  }
  struct DepthGuard {
    int& d;
    explicit DepthGuard(int& v) : d(v) { ++d; }
    ~DepthGuard() { --d; }
  } guard(depth);
  // A deferred body is read entry by entry. One whose entry list does not check out, and the
  // walks that need the body itself, load it whole (before the account below counts it) and give
  // the answers of the whole-body walk.
  bool streamed = false;
  PackageBodyReader reader;
  if (p->bodyDeferred) {
    const bool rawApplication = (bits & EXTRACT_RAWVFS) && VYRApplicationPackage().get() == p;
    std::vector<PackageEntryInfo> entries;
    streamed = !p->walking && !rawApplication && p->header.mode != PKG_MODE_SINGLE &&
               VYRPackageWalkImage(p->storedImage.data(), p->storedImage.size(), p->keyText, p->path, nullptr,
                                   nullptr, &entries) &&
               reader.Open(p->storedImage.data(), p->storedImage.size(), p->keyText, p->path);
    if (!streamed && !p->walking && !VYRPackageLoadBody(p)) return 8;
  }
  // Everything this extraction inflates, nested and referenced packages included, counts
  // against one expansion account.
  PackageExpansionScope expansion(p);
  std::string target = targetFolder ? std::string(targetFolder) : std::string();
  while (!target.empty() && (target.back() == '\\' || target.back() == '/')) target.pop_back();
  const char* tgt = targetFolder ? target.c_str() : nullptr;
  std::string key = (bits & EXTRACT_KEY_IS_TEXT) ? std::string(password ? password : "")
                                                  : PackagePasswordToKey(password);
  const char* pkg = p->path.c_str();
  bool tagged = p->header.flags & PKG_TAGGED;
  uint32_t saved = p->cursor;
  p->cursor = 0;
  uint32_t result = 0;
  int extracted = 0;
  bool wildcard = HasWildcard(nameFilter);
  bool tooDeep = false;  // fails the whole extraction, whatever else it took
  auto fresh = [&]() {
    PackageDirectives d = tmpl ? *tmpl : PackageDirectives();
    if (d.entryKey.empty()) d.entryKey = key;
    return d;
  };

  if ((bits & EXTRACT_RAWVFS) && VYRApplicationPackage().get() == p) {
    std::string root = VfsRoot();
    VfsForEach([&](const std::string& k, const VfsBytes& bytes) {
      if (result || !MatchWildcardList(nameFilter, k)) return;
      ++extracted;
      if (!tgt) {
        p->extracted = *bytes;
        return;
      }
      std::string rel = PathIsInside(root, k) ? k.substr(root.size()) : PathFileName(k);
      std::string O = JoinExtractPath(target, rel, bits);
      if (!OutputConfined(target, O, true) || !CreateParentDirectory(O) || !WriteWholeFile(O, bytes->data(), bytes->size())) {
        Log("VYRPackageExtractVFSFile: [FAILED] Unable to write data to file - Extract File: \"%s\"", O.c_str());
        result = 11;
      }
    });
  } else if (p->header.mode != PKG_MODE_SINGLE) {
    int repeats = 0;
    bool done = false;
    // Walks the entries held in `content` from the cursor; with `oneEntry`, returns after the
    // first entry (the content then holds just that entry).
    auto walk = [&](bool oneEntry) {
      while (!done) {
        p->progress(p, nullptr);
        uint32_t entryStart = p->cursor;
        if (tagged) {
          if (p->cursor >= p->Size()) break;
          if (!ReadTag(p, "//{")) {
            Log("VYRPackageExtract: [FAILED] Unable to read Open TAG - Package: \"%s\", Extract To: \"%s\"", pkg,
                target.c_str());
            result = 1;
            break;
          }
        }
        std::string path;
        char type = 0;
        if (!VYRPackageReadRelativePath(p, &path, &type)) {
          if (tagged || (bits & EXTRACT_RECURSIVE)) {
            if (!tagged && p->cursor >= p->Size()) break;
            Log("VYRPackageExtract: [FAILED] Unable to read relative path - Package: \"%s\", Extract To: \"%s\"", pkg,
                target.c_str());
            result = tagged ? 2 : 3;
          }
          break;
        }
        // Refused before anything else looks at it: every later step is linear in the path.
        if (EntryTooDeep(path)) {
          result = 19;
          tooDeep = true;
          break;
        }
        path = DefsExpandMacros(path, 8);
        PackageDirectives d = fresh();
        VYRPackageParseDirectives(&d, p, &path);
        bool taken = !d.ref.empty() || MatchWildcardList(nameFilter, path);
        if (taken && type == '0') {
          std::string O = JoinExtractPath(target, path, bits);
          const bool onDisk = !toVfs || FindKeywordInList(d.file, "forcedump");
          bool confined = !O.empty() && !IsLocalPath(path) && OutputConfined(target, O, onDisk);
          if (tgt) {
            if (confined && FindKeywordInList(d.opt, "provisional")) {
              std::lock_guard<std::mutex> lock(p->temporaryLock);
              p->temporaryFiles.push_back(O);
            }
            std::string diskTarget, diskOut;
            if (onDisk) {
              bool ok = confined && DiskPlace(toVfs, target, O, &diskTarget, &diskOut) &&
                        OutputConfined(diskTarget, diskOut, true) && CreateDirectoryPath(diskOut);
              if (!ok && VYRPackageFireExtractError(O, p, d, 0) == 0) {
                Log("VYRPackageExtract: [FAILED] Unable to create Folder: \"%s\" - Package: \"%s\", Extract To: \"%s\"",
                    O.c_str(), pkg, target.c_str());
                result = 5;
                break;
              }
            }
          }
          ++extracted;
        } else if (taken && type == '1') {
          std::string out;
          uint32_t rc = WriteFileEntry(nameFilter, toVfs, p, d, tgt, &path, packageFilter, &out, key, bits);
          if (rc == 0) {
            ++extracted;
            if (!wildcard) done = true;
          } else if (rc != 20) {
            if (VYRPackageFireExtractError(out, p, d, rc) != 0 && ++repeats <= kMaxRepeats) {
              p->cursor = entryStart;
              continue;
            }
            result = rc;
            break;
          }
        } else if (type == '1') {
          uint8_t len[4];
          if (!VYRPackageReadFile(len, 4, p)) {
            Log("VYRPackageExtract: [FAILED] Unable to read Content Length - Package: \"%s\", Extract To: \"%s\"", pkg,
                target.c_str());
            result = 6;
            break;
          }
          uint32_t length = GetU32(len);
          if (tagged && !ReadTag(p, "//(")) {
            result = 2;
            break;
          }
          bool nestedPrefix = (bits & EXTRACT_RECURSIVE) && nameFilter.size() > path.size() &&
                              StartsWithNoCase(nameFilter, path);
          if (length > p->Size() - p->cursor) {
            Log("VYRPackageExtract: [FAILED] %s - Package: \"%s\", Extract To: \"%s\"",
                nestedPrefix ? "Unable to read file data" : "Unable to Skip File Data", pkg, target.c_str());
            result = nestedPrefix ? 8 : 10;
            break;
          }
          if (nestedPrefix) {
            PackageHandle nested = VYRPackageOpenImage(p->content.data() + p->cursor, length, key, path);
            p->cursor += length;
            if (nested) {
              PackageDirectives t2;
              t2.entryKey = key;
              uint32_t rc = VYRPackageExtract(nested.get(), &t2, toVfs, tgt, nameFilter.substr(path.size()),
                                              packageFilter, key.c_str(), bits | EXTRACT_KEY_IS_TEXT);
              if (rc == 0) {
                p->extracted = std::move(nested->extracted);
                ++extracted;
                done = true;
              }
            }
          } else {
            p->cursor += length;
          }
          if (tagged && !ReadTag(p, ")//")) {
            result = 2;
            break;
          }
        }
        if (tagged && !ReadTag(p, "}//")) {
          Log("VYRPackageExtract: [FAILED] Unable to read Close TAG - Package: \"%s\", Extract To: \"%s\"", pkg,
              target.c_str());
          result = 2;
          break;
        }
        repeats = 0;
        if (oneEntry) return true;
        if (!tagged && p->cursor >= p->Size()) break;
      }
      return false;
    };
    if (!streamed) {
      walk(false);
    } else {
      // One entry at a time: its bytes as stored in the plain body become the content, so
      // the walk above treats it exactly as it treats that entry in the whole body.
      Bytes entryBytes;
      auto put = [&entryBytes](const void* data, size_t n) {
        const auto* b = static_cast<const uint8_t*>(data);
        entryBytes.insert(entryBytes.end(), b, b + n);
      };
      auto putU32 = [&put](uint32_t v) {
        const uint8_t b[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v >> 16),
                              static_cast<uint8_t>(v >> 24)};
        put(b, 4);
      };
      bool natural = true;
      Bytes outer = std::move(p->content);  // nothing, unless a handler extracts again
      p->walking = true;
      while (!reader.AtEnd()) {
        PackageEntryInfo e;
        entryBytes.clear();
        if (tagged) put("//{", 3);
        if (!reader.NextEntry(&e)) {
          result = 8;
          break;
        }
        if (const int kept = MountLargeEntry(p, reader, e, toVfs, target, nameFilter, packageFilter, bits);
            kept >= 0) {
          if (kept > 0) {
            result = static_cast<uint32_t>(kept);
            break;
          }
          ++extracted;
          if (!wildcard) {
            done = true;
            break;
          }
          continue;
        }
        putU32(static_cast<uint32_t>(reader.Record().size()));
        put(reader.Record().data(), reader.Record().size());
        if (e.type == '1') {
          putU32(e.length);
          if (tagged) put("//(", 3);
          entryBytes.reserve(entryBytes.size() + e.length + 6);
        }
        if (!reader.EntryData(e, [&put](const uint8_t* data, size_t n) {
              put(data, n);
              return true;
            })) {
          result = 8;
          break;
        }
        if (e.type == '1' && tagged) put(")//", 3);
        if (tagged) put("}//", 3);
        p->content.swap(entryBytes);
        p->cursor = 0;
        natural = walk(true);
        p->content.swap(entryBytes);
        if (!natural || done || result) break;
      }
      // The whole-body walk asks once more before it finds the end of a tagged body.
      if (natural && !done && !result && tagged) p->progress(p, nullptr);
      p->walking = false;
      p->content = std::move(outer);
    }
  } else {
    PackageDirectives d = fresh();
    int repeats = 0;
    while (true) {
      std::string out;
      uint32_t rc = WriteFileEntry(nameFilter, toVfs, p, d, tgt, nullptr, packageFilter, &out, key, bits);
      if (rc == 0 || rc == 20) {
        extracted += rc == 0;
        break;
      }
      if (VYRPackageFireExtractError(out, p, d, rc) != 0 && ++repeats <= kMaxRepeats) continue;
      result = rc;
      break;
    }
  }
  p->cursor = saved;
  if (wildcard && extracted > 0 && !tooDeep) return 0;
  return result;
}

uint32_t VYRPackageExtractStreaming(const uint8_t* image, size_t length, std::string_view keyText,
                                    std::string_view name, const char* targetFolder) {
  const std::string pkg(name.substr(0, 260));
  std::string target = targetFolder ? std::string(targetFolder) : std::string();
  while (!target.empty() && (target.back() == '\\' || target.back() == '/')) target.pop_back();
  if (target.empty()) return EXTRACT_NEEDS_WHOLE_BODY;
  // First pass: the list must be sound, and ask for nothing but plain writing.
  VYRPackageHeader header;
  std::vector<PackageEntryInfo> entries;
  if (!VYRPackageWalkImage(image, length, keyText, name, &header, nullptr, &entries)) return 8;
  if (header.mode == PKG_MODE_SINGLE) return EXTRACT_NEEDS_WHOLE_BODY;
  for (const PackageEntryInfo& e : entries) {
    if (e.path.find('%') != std::string::npos) return EXTRACT_NEEDS_WHOLE_BODY;
    for (const char* m : {":opt(", ":ref(", ":file(", ":exec("}) {
      if (e.path.find(m) != std::string::npos) return EXTRACT_NEEDS_WHOLE_BODY;
    }
  }
  PackageBodyReader reader;
  if (!reader.Open(image, length, keyText, name)) return 8;
  // The same expansion rule as an extraction of the opened package.
  const PackageExpansionLimits limits = VYRPackageExpansionLimits();
  const uint64_t stored = std::max<uint64_t>(reader.StoredLength(), limits.ratioFloorBytes);
  const uint64_t ratio = std::max<uint32_t>(limits.maxRatio, 1);
  const uint64_t allowed = std::min(limits.maxTotalBytes, stored > UINT64_MAX / ratio ? UINT64_MAX : stored * ratio);
  if (reader.PlainLength() > allowed) {
    Log("VYRPackageDecompressData: [FAILED] \"%s\" - Expansion limit exceeded (%llu bytes)", pkg.c_str(),
        static_cast<unsigned long long>(reader.PlainLength()));
    return 8;
  }
  // Second pass: write while inflating.
  while (!reader.AtEnd()) {
    PackageEntryInfo e;
    if (!reader.NextEntry(&e)) return 8;
    const std::string O = JoinExtractPath(target, e.path, 0);
    const bool confined = !O.empty() && !IsLocalPath(e.path) && OutputConfined(target, O, true);
    if (e.type != '1') {
      if (!confined || !CreateDirectoryPath(O)) {
        Log("VYRPackageExtract: [FAILED] Unable to create Folder: \"%s\" - Package: \"%s\", Extract To: \"%s\"",
            O.c_str(), pkg.c_str(), target.c_str());
        return 5;
      }
      if (!reader.EntryData(e, nullptr)) return 8;
      continue;
    }
    if (LacksFileName(e.path)) {
      Log("VYRPackageWriteFile: [FAILED] Package Extract file name invalid - Package: \"%s\", Extract File: \"%s\"",
          pkg.c_str(), e.path.c_str());
      return 16;
    }
    if (!confined) {
      Log("VYRPackageWriteFile: [FAILED] Entry leaves the target folder - Package: \"%s\", Extract File: \"%s\"",
          pkg.c_str(), e.path.c_str());
      return 19;
    }
    if (!CreateParentDirectory(O) || !OutputConfined(target, O, true)) return 19;
    ClearForNewFile(O);
    HostFileWriter out(O);
    bool written = out.ok();
    if (!reader.EntryData(e, [&](const uint8_t* data, size_t n) { return written = written && out.Write(data, n); })) {
      if (!written) {
        Log("VYRPackageWriteFile: [FAILED] Unable to write data to file - Package: \"%s\", Extract File: \"%s\"",
            pkg.c_str(), O.c_str());
        return 11;
      }
      return 8;
    }
    if (!out.Close() || !written) {
      Log("VYRPackageWriteFile: [FAILED] Unable to write data to file - Package: \"%s\", Extract File: \"%s\"",
          pkg.c_str(), O.c_str());
      return 11;
    }
  }
  return reader.Finish() ? 0 : 8;
}

int VYRPackageMountVFS(PackageHandle p, const char* subFolder, uint32_t mode) {
  if (!p) return 0;
  if (VYRHasPackagePassword() && !(p->header.flags & PKG_ENCRYPTED)) {
    Log("VYRPackageMountVFS: [FAILED] \"%s\" - a configured password admits only enciphered packages", p->path.c_str());
    return 0;
  }
  // The container starts only what the packing tool would list: a damaged entry list is
  // refused before anything of it is mounted.
  if (!VYRPackageCheckEntryList(p.get())) {
    Log("VYRPackageMountVFS: [FAILED] \"%s\" - the entry list is damaged", p->path.c_str());
    return 0;
  }
  if (mode & 1) {
    if (!VYRApplicationPackage()) VYRSetApplicationPackage(p);
  } else {
    VfsClear();
    VYRSetApplicationPackage(p);
  }
  std::string target = VfsRoot();
  if (subFolder && *subFolder) {
    std::string_view s(subFolder);
    bool sep0 = s[0] == '\\' || s[0] == '/';
    bool sep1 = s.size() > 1 && (s[1] == '\\' || s[1] == '/');
    if (s.size() <= 1 || !sep0 || sep1 || HasDotDot(s)) return 0;
    target += std::string(s);
  }
  // Mounting never runs an entry: the execute bit is not passed.
  uint32_t rc = VYRPackageExtract(p.get(), nullptr, true, target.c_str(), "*", "", "", 0);
  {
    std::lock_guard<std::mutex> lock(g_mountLock);
    g_applicationId = p->customText.substr(0, 64);
  }
  bool raw;
  {
    std::lock_guard<std::mutex> lock(g_mountLock);
    raw = g_rawAccess;
  }
  if (!raw && VYRApplicationPackage() == p) VYRPackageClose(p.get(), nullptr, 0);
  return rc == 0 ? 1 : 0;
}

}  // namespace vyr::package
