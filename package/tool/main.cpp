// vyrpack: the packing tool. Makes a package from a folder with the package library's own
// writer, lists or extracts one, brands a container copy and gives it a desktop entry. It never
// runs anything it extracts and never prints a password.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "package/extract.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/signature.h"
#include "package/tool/desktop_entry.h"
#include "platform/text.h"

using namespace vyr::package;

namespace {

const char kUsage[] =
               "usage: vyrpack pack <folder> <out.pkg> [--password P] [--encrypt] [--plain] [--untagged] [--custom T]\n"
               "       vyrpack list <pkg> [--password P]\n"
               "       vyrpack extract <pkg> <folder> [--password P]\n"
               "       vyrpack brand <executable> <attachment> [--name N] [--version x.x.x.x] [--loader L]\n"
               "       vyrpack desktop-entry <executable> [--name N] [--comment C] [--icon <png|svg>] [--exec PROGRAM]\n"
               "               [--data-dir DIR]\n"
               "       vyrpack --help\n"
               "Each command takes --verbose (the package library's log on standard error). See vyrpack(1).\n";

// The usage on standard error for a wrong call (exit code 2), on standard output when asked.
int Usage() {
  std::fputs(kUsage, stderr);
  return 2;
}

struct Options {
  std::vector<std::string> positional;
  std::string password, custom, name, version, loader, comment, icon, exec, dataDir;
  bool encrypt = false, plain = false, untagged = false, verbose = false;
};

bool Parse(int argc, char** argv, Options* o) {
  for (int i = 2; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string* out) {
      if (i + 1 >= argc) return false;
      *out = argv[++i];
      return true;
    };
    if (a == "--password") { if (!value(&o->password)) return false; }
    else if (a == "--custom") { if (!value(&o->custom)) return false; }
    else if (a == "--name") { if (!value(&o->name)) return false; }
    else if (a == "--version") { if (!value(&o->version)) return false; }
    else if (a == "--loader") { if (!value(&o->loader)) return false; }
    else if (a == "--comment") { if (!value(&o->comment)) return false; }
    else if (a == "--icon") { if (!value(&o->icon)) return false; }
    else if (a == "--exec") { if (!value(&o->exec)) return false; }
    else if (a == "--data-dir") { if (!value(&o->dataDir)) return false; }
    else if (a == "--encrypt") o->encrypt = true;
    else if (a == "--plain") o->plain = true;
    else if (a == "--untagged") o->untagged = true;
    else if (a == "--verbose") o->verbose = true;
    else if (a.rfind("--", 0) == 0) return false;
    else o->positional.push_back(a);
  }
  return true;
}

// The package library reports why something failed through its log; the first failure line
// of a command is what the user is told when the command fails.
bool g_verbose = false;
std::string g_firstFailure;

void ToolLogLine(const char* line) {
  if (g_verbose) std::fprintf(stderr, "%s\n", line);
  if (g_firstFailure.empty() && std::strstr(line, "[FAILED]")) g_firstFailure = line;
}

int Fail(const char* what, const std::string& subject, const char* reason = nullptr) {
  std::string why = reason ? reason : g_firstFailure;
  if (why.empty()) why = "no reason given";
  std::fprintf(stderr, "vyrpack: cannot %s \"%s\": %s\n", what, subject.c_str(), why.c_str());
  return 1;
}

std::string Win(const std::string& host) {
  const std::string text = platform::Utf8ToAnsi(host);
  return text.empty() || text[0] != '/' ? NormalizePath(text) : FromHostPath(text);
}

// Names what the container will miss in a folder packed as an application: no files at all,
// no loader page at its top, or a loader page without its definitions. Names compare without
// case, as the container finds them. The package is made all the same.
void WarnAboutApplication(const std::string& folder) {
  namespace fs = std::filesystem;
  std::error_code ec;
  bool anyFile = false;
  // Hidden names (a leading dot) are not packed.
  for (fs::recursive_directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    if (it->path().filename().string().rfind('.', 0) == 0) {
      it.disable_recursion_pending();
    } else if (it->is_regular_file(ec)) {
      anyFile = true;
      break;
    }
  }
  if (!anyFile) {
    std::fprintf(stderr, "vyrpack: warning: \"%s\" is empty: the package holds no files\n", folder.c_str());
    return;
  }
  bool loader = false, definitions = false;
  for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (!it->is_regular_file(ec)) continue;
    loader = loader || EqualsNoCase(name, "Loader.html");
    definitions = definitions || EqualsNoCase(name, "Loader.def");
  }
  if (!loader) {
    std::fprintf(stderr,
                 "vyrpack: warning: \"%s\" has no Loader.html at its top: the container opens the package's "
                 "Loader.html\n",
                 folder.c_str());
  } else if (!definitions) {
    std::fprintf(stderr,
                 "vyrpack: warning: \"%s\" has Loader.html but no Loader.def beside it: the container needs "
                 "the loader's definitions (at least an application section with its name)\n",
                 folder.c_str());
  }
}

int Pack(const Options& o) {
  if (o.positional.size() != 2) return Usage();
  std::error_code ec;
  if (!std::filesystem::is_directory(o.positional[0], ec)) {
    std::fprintf(stderr, "vyrpack: cannot pack \"%s\": %s\n", o.positional[0].c_str(),
                 std::filesystem::exists(o.positional[0], ec) ? "it is not a folder" : "no such folder");
    return 1;
  }
  WarnAboutApplication(o.positional[0]);
  uint32_t flags = (o.plain ? 0 : PKG_COMPRESSED) | (o.untagged ? 0 : PKG_TAGGED) | (o.encrypt ? PKG_ENCRYPTED : 0);
  std::string out = Win(o.positional[1]);
  PackageHandle p = VYRPackageCreate(flags, out, PKG_MODE_MULTI, o.password.c_str());
  if (!p) return Fail("create", o.positional[1]);
  p->customText = o.custom.substr(0, 64);
  if (!VYRPackageAddFolder(p.get(), "", Win(o.positional[0]), "*", 1)) return Fail("add", o.positional[0]);
  if (!VYRPackageClose(p.get(), nullptr, 1)) return Fail("write", o.positional[1]);
  std::printf("%s: %d files, %.0f bytes\n", o.positional[1].c_str(), p->header.count, p->header.total);
  return 0;
}

const char kDamaged[] = "the entry list is damaged";

struct Entry {
  char type;
  uint32_t length;
  std::string path;
};

// Walks the whole entry list of a multi-entry package; false when it ends inside an entry or
// its tags are broken.
bool ReadEntries(PackageObject* p, std::vector<Entry>* entries) {
  if (p->header.mode == PKG_MODE_SINGLE) return true;
  const bool tagged = p->header.flags & PKG_TAGGED;
  p->cursor = 0;
  while (p->cursor < p->Size()) {
    char tag[3];
    if (tagged && (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "//{", 3) != 0)) return false;
    Entry e{};
    if (!VYRPackageReadRelativePath(p, &e.path, &e.type)) return false;
    if (e.type == '1' && !VYRPackageSkipEntryData(p, &e.length, p->header.flags)) return false;
    if (tagged && (!VYRPackageReadFile(tag, 3, p) || std::memcmp(tag, "}//", 3) != 0)) return false;
    entries->push_back(e);
  }
  p->cursor = 0;
  return true;
}

void PrintListing(const VYRPackageHeader& h, const std::string& custom, const std::vector<Entry>& entries) {
  // Entry names and the custom text are the package's Windows-1252 text; the terminal reads UTF-8.
  std::printf("id %.64s flags 0x%X mode %d count %d total %.0f custom \"%s\"\n", h.identifier, h.flags, h.mode,
              h.count, h.total, platform::AnsiToUtf8(custom).c_str());
  for (const Entry& e : entries) {
    std::printf("%c %10u %s\n", e.type == '1' ? 'f' : 'd', e.length, platform::AnsiToUtf8(e.path).c_str());
  }
}

int List(const Options& o) {
  if (o.positional.size() != 1) return Usage();
  const std::string path = Win(o.positional[0]);
  std::vector<Entry> entries;
  if (EqualsNoCase(FileExtension(path), "exe") || IsSignableExecutable(path)) {
    // A container's embedded package is opened whole.
    PackageHandle p = VYRPackageOpen(path, o.password.c_str(), nullptr, 0);
    if (!p) return Fail("open", o.positional[0]);
    if (!ReadEntries(p.get(), &entries)) return Fail("list", o.positional[0], kDamaged);
    PrintListing(p->header, p->customText, entries);
    return 0;
  }
  // A package file is listed while it inflates, without holding its plain body.
  Bytes image;
  if (!ReadWholeFile(path, &image)) return Fail("open", o.positional[0], "Unable to open package");
  PackageHandle probe = PackageObjectNew(-1, 0);
  PackageObjectSetKey(probe.get(), o.password.c_str(), 0);
  VYRPackageHeader header;
  std::string custom;
  std::vector<PackageEntryInfo> walked;
  if (!VYRPackageWalkImage(image.data(), image.size(), probe->keyText, path, &header, &custom, &walked)) {
    return Fail("list", o.positional[0]);
  }
  for (const PackageEntryInfo& w : walked) entries.push_back({w.type, w.length, w.path});
  PrintListing(header, custom, entries);
  return 0;
}

// Where a single blob is extracted in `folder`: a file named after the package, without its
// extension ("notes.pkg" gives "notes").
std::string BlobFile(const std::string& folder, const std::string& package) {
  return folder + "\\" + FileBaseName(package);
}

int Extract(const Options& o) {
  if (o.positional.size() != 2) return Usage();
  const std::string path = Win(o.positional[0]);
  if (!EqualsNoCase(FileExtension(path), "exe") && !IsSignableExecutable(path)) {
    // A package file is written out while it inflates, unless its entries need more.
    Bytes image;
    if (!ReadWholeFile(path, &image)) return Fail("open", o.positional[0], "Unable to open package");
    PackageHandle probe = PackageObjectNew(-1, 0);
    PackageObjectSetKey(probe.get(), o.password.c_str(), 0);
    const std::string folder = Win(o.positional[1]);
    if (!CreateDirectoryPath(folder)) return Fail("create the folder", o.positional[1]);
    // A package of entries fills the folder; a single blob becomes one file in it, named after
    // the package (its name without the extension).
    VYRPackageHeader header;
    if (image.size() >= kPackageHeaderSize) header.Parse(image.data());
    const bool blob = image.size() >= kPackageHeaderSize && header.mode == PKG_MODE_SINGLE;
    const std::string target = blob ? BlobFile(folder, path) : folder;
    const uint32_t rc = VYRPackageExtractStreaming(image.data(), image.size(), probe->keyText, path, target.c_str());
    if (rc == 0) return 0;
    if (rc != EXTRACT_NEEDS_WHOLE_BODY) {
      const std::string why = (g_firstFailure.empty() ? std::string("error code ") + std::to_string(rc)
                                                      : g_firstFailure + " (code " + std::to_string(rc) + ")");
      return Fail("extract", o.positional[0], why.c_str());
    }
  }
  PackageHandle p = VYRPackageOpen(Win(o.positional[0]), o.password.c_str(), nullptr, 0);
  if (!p) return Fail("open", o.positional[0]);
  // A damaged package is refused before anything is written.
  std::vector<Entry> entries;
  if (!ReadEntries(p.get(), &entries)) return Fail("extract", o.positional[0], kDamaged);
  std::string target = Win(o.positional[1]);
  if (!CreateDirectoryPath(target)) return Fail("create the folder", o.positional[1]);
  if (p->header.mode == PKG_MODE_SINGLE) target = BlobFile(target, Win(o.positional[0]));
  uint32_t rc = VYRPackageExtract(p.get(), nullptr, false, target.c_str(), "*", "", o.password.c_str(), 0);
  if (rc) {
    const std::string why = (g_firstFailure.empty() ? std::string("error code ") + std::to_string(rc)
                                                    : g_firstFailure + " (code " + std::to_string(rc) + ")");
    return Fail("extract", o.positional[0], why.c_str());
  }
  return 0;
}

int Brand(const Options& o) {
  if (o.positional.size() != 2) return Usage();
  SignatureRecord rec;
  rec.info.name = o.name;
  rec.info.version = o.version;
  rec.info.loader = o.loader;
  rec.flags = 0x2;
  std::string exe = Win(o.positional[0]);
  if (!VYRCCSign(exe, &rec, nullptr, 0, 0, Win(o.positional[1]))) return Fail("brand", o.positional[0]);
  SignatureRecord check;
  if (!VYRCCGetSignature(exe, &check, nullptr)) return Fail("read the signature of", o.positional[0]);
  std::printf("%s: signed, type %d kind %d payload %d bytes\n", o.positional[0].c_str(), check.type, check.kind,
              check.payloadLength);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  if (std::strcmp(argv[1], "--help") == 0 || std::strcmp(argv[1], "-h") == 0 || std::strcmp(argv[1], "help") == 0) {
    std::fputs(kUsage, stdout);
    return 0;
  }
  const std::string command = argv[1];
  if (command != "pack" && command != "list" && command != "extract" && command != "brand" &&
      command != "desktop-entry") {
    std::fprintf(stderr, "vyrpack: unknown command \"%s\"\n", argv[1]);
    return Usage();
  }
  Options o;
  if (!Parse(argc, argv, &o)) return Usage();
  g_verbose = o.verbose;
  VYRSetLogSink(ToolLogLine);
  VYRCCSetRetryPause([](unsigned) {});
  std::string cmd = argv[1];
  if (cmd == "pack") return Pack(o);
  if (cmd == "list") return List(o);
  if (cmd == "extract") return Extract(o);
  if (cmd == "brand") return Brand(o);
  if (cmd == "desktop-entry") {
    if (o.positional.size() != 1) return Usage();
    return MakeDesktopEntry({o.positional[0], o.name, o.comment, o.icon, o.exec, o.dataDir});
  }
  return Usage();
}
