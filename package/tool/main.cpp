// vyrpack: the build's packing tool. Makes a package from a folder with the package
// library's own writer, lists or extracts one, and brands a container copy. It never runs
// anything it extracts and never prints a password.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "core/runtime/logging.h"
#include "package/extract.h"
#include "package/package.h"
#include "package/paths.h"
#include "package/signature.h"

using namespace vyr::package;

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: vyrpack pack <folder> <out.pkg> [--password P] [--encrypt] [--plain] [--untagged] [--custom T]\n"
               "       vyrpack list <pkg> [--password P]\n"
               "       vyrpack extract <pkg> <folder> [--password P]\n"
               "       vyrpack brand <executable> <attachment> [--name N] [--version x.x.x.x] [--loader L]\n");
  return 2;
}

struct Options {
  std::vector<std::string> positional;
  std::string password, custom, name, version, loader;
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
    else if (a == "--encrypt") o->encrypt = true;
    else if (a == "--plain") o->plain = true;
    else if (a == "--untagged") o->untagged = true;
    else if (a == "--verbose") o->verbose = true;
    else if (a.rfind("--", 0) == 0) return false;
    else o->positional.push_back(a);
  }
  return true;
}

void PrintLine(const char* line) { std::fprintf(stderr, "%s\n", line); }
void DropLine(const char*) {}

std::string Win(const std::string& host) {
  return host.empty() || host[0] != '/' ? NormalizePath(host) : FromHostPath(host);
}

int Pack(const Options& o) {
  if (o.positional.size() != 2) return Usage();
  uint32_t flags = (o.plain ? 0 : PKG_COMPRESSED) | (o.untagged ? 0 : PKG_TAGGED) | (o.encrypt ? PKG_ENCRYPTED : 0);
  std::string out = Win(o.positional[1]);
  PackageHandle p = VYRPackageCreate(flags, out, PKG_MODE_MULTI, o.password.c_str());
  if (!p) return 1;
  p->customText = o.custom.substr(0, 64);
  if (!VYRPackageAddFolder(p.get(), "", Win(o.positional[0]), "*", 1)) {
    std::fprintf(stderr, "vyrpack: cannot add \"%s\"\n", o.positional[0].c_str());
    return 1;
  }
  if (!VYRPackageClose(p.get(), nullptr, 1)) return 1;
  std::printf("%s: %d files, %.0f bytes\n", o.positional[1].c_str(), p->header.count, p->header.total);
  return 0;
}

int List(const Options& o) {
  if (o.positional.size() != 1) return Usage();
  PackageHandle p = VYRPackageOpen(Win(o.positional[0]), o.password.c_str(), nullptr, 0);
  if (!p) return 1;
  bool tagged = p->header.flags & PKG_TAGGED;
  std::printf("id %.64s flags 0x%X mode %d count %d total %.0f custom \"%s\"\n", p->header.identifier,
              p->header.flags, p->header.mode, p->header.count, p->header.total, p->customText.c_str());
  p->cursor = 0;
  while (p->cursor < p->Size()) {
    char tag[3];
    if (tagged && !VYRPackageReadFile(tag, 3, p.get())) return 1;
    std::string path;
    char type;
    if (!VYRPackageReadRelativePath(p.get(), &path, &type)) return 1;
    uint32_t len = 0;
    if (type == '1' && !VYRPackageSkipEntryData(p.get(), &len, p->header.flags)) return 1;
    if (tagged && !VYRPackageReadFile(tag, 3, p.get())) return 1;
    std::printf("%c %10u %s\n", type == '1' ? 'f' : 'd', len, path.c_str());
  }
  return 0;
}

int Extract(const Options& o) {
  if (o.positional.size() != 2) return Usage();
  PackageHandle p = VYRPackageOpen(Win(o.positional[0]), o.password.c_str(), nullptr, 0);
  if (!p) return 1;
  std::string target = Win(o.positional[1]);
  CreateDirectoryPath(target);
  uint32_t rc = VYRPackageExtract(p.get(), nullptr, false, target.c_str(), "*", "", o.password.c_str(), 0);
  if (rc) std::fprintf(stderr, "vyrpack: extraction failed with code %u\n", rc);
  return rc ? 1 : 0;
}

int Brand(const Options& o) {
  if (o.positional.size() != 2) return Usage();
  SignatureRecord rec;
  rec.info.name = o.name;
  rec.info.version = o.version;
  rec.info.loader = o.loader;
  rec.flags = 0x2;
  std::string exe = Win(o.positional[0]);
  if (!VYRCCSign(exe, &rec, nullptr, 0, 0, Win(o.positional[1]))) return 1;
  SignatureRecord check;
  if (!VYRCCGetSignature(exe, &check, nullptr)) return 1;
  std::printf("%s: signed, type %d kind %d payload %d bytes\n", o.positional[0].c_str(), check.type, check.kind,
              check.payloadLength);
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) return Usage();
  Options o;
  if (!Parse(argc, argv, &o)) return Usage();
  VYRSetLogSink(o.verbose ? PrintLine : DropLine);
  VYRCCSetRetryPause([](unsigned) {});
  std::string cmd = argv[1];
  if (cmd == "pack") return Pack(o);
  if (cmd == "list") return List(o);
  if (cmd == "extract") return Extract(o);
  if (cmd == "brand") return Brand(o);
  return Usage();
}
