// Any bytes as a file served through "vyr:": import assembly, the run-time information block
// and the font macros must never crash; any address must stay inside the roots.
#include <cstddef>
#include <cstdint>
#include <string>

#include "host/page_preparation.h"
#include "host/vyr_protocol.h"
#include "package/vfs.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  static const bool ready = [] {
    vyr::package::VYRCCBuildVFSRoot(0x99);
    vyr::package::VYRDefineProtocol(vyr::package::VfsRoot(), "loader", true);
    return true;
  }();
  (void)ready;
  std::string bytes(reinterpret_cast<const char*>(data), size);
  size_t cut = bytes.find('\n');
  std::string address = cut == std::string::npos ? bytes : bytes.substr(0, cut);
  std::string body = cut == std::string::npos ? std::string() : bytes.substr(cut + 1);
  vyr::package::VfsPut(vyr::package::VfsRoot() + "\\page.html", std::vector<uint8_t>(body.begin(), body.end()));
  vyr::package::VfsPut(vyr::package::VfsRoot() + "\\style.css", std::vector<uint8_t>(body.begin(), body.end()));
  std::string content;
  vyr::host::VYRCCPreParseData("vyr:/page.html", &content);
  vyr::host::VYRCCPreParseData("vyr:/style.css", &content);
  vyr::host::VYRCCPreParseData("vyr:" + address, &content);
  std::string out;
  vyr::host::VyrParseSecurityUrl("vyr:" + address, &out);
  vyr::host::VyrCombineUrl("vyr:C:\\app\\index.html", address, &out);
  vyr::host::HostPathInsideRoots(address);
  return 0;
}
