// Registered window messages: one id per name (names compare without case), the same in every
// process of the user. The names live in one table file in the user's runtime folder, appended
// under an exclusive lock, so the id is 0xC000 plus the name's line in that file.
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/text.h"
#include "platform/user/user_internal.h"

namespace platform::user {
namespace {

constexpr UINT kFirstRegistered = 0xC000;
constexpr UINT kLastRegistered = 0xFFFF;

struct Table {
  std::mutex lock;
  std::map<std::string, UINT> ids;  // upper-cased names
  std::map<std::string, UINT> localOnly;
};

Table& T() {
  static auto* t = new Table();
  return *t;
}

// Looks the name up in the shared table file, appending it when missing. 0 when the file
// cannot be used.
UINT LookupShared(const std::string& name) {
  std::string folder = platform::RuntimeFolder();
  if (folder.empty()) return 0;
  std::string path = folder + "/window-messages";
  int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  UINT id = 0;
  if (::flock(fd, LOCK_EX) == 0) {
    std::string content;
    char buf[4096];
    ssize_t n;
    while ((n = ::pread(fd, buf, sizeof buf, static_cast<off_t>(content.size()))) > 0) {
      content.append(buf, static_cast<size_t>(n));
    }
    std::string upper = platform::ToUpperAscii(name);
    UINT index = 0;
    size_t start = 0;
    while (start < content.size()) {
      size_t end = content.find('\n', start);
      if (end == std::string::npos) break;  // a torn last line is ignored and overwritten
      std::string line = content.substr(start, end - start);
      if (platform::ToUpperAscii(line) == upper) {
        id = kFirstRegistered + index;
        break;
      }
      index++;
      start = end + 1;
    }
    if (id == 0 && kFirstRegistered + index <= kLastRegistered) {
      std::string line = name + "\n";
      if (::pwrite(fd, line.data(), line.size(), static_cast<off_t>(start)) ==
          static_cast<ssize_t>(line.size())) {
        ::ftruncate(fd, static_cast<off_t>(start + line.size()));
        id = kFirstRegistered + index;
      }
    }
    ::flock(fd, LOCK_UN);
  }
  ::close(fd);
  return id;
}

}  // namespace
}  // namespace platform::user

UINT RegisterWindowMessageA(LPCSTR name) {
  using namespace platform::user;
  if (name == nullptr || name[0] == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  std::string n = name;
  if (n.size() > 255 || n.find('\n') != std::string::npos || n.find('\r') != std::string::npos) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  Table& t = T();
  std::lock_guard<std::mutex> lock(t.lock);
  std::string key = platform::ToUpperAscii(n);
  auto it = t.ids.find(key);
  if (it != t.ids.end()) return it->second;
  UINT id = LookupShared(n);
  if (id == 0) {
    // Without a usable runtime folder the ids are still stable inside this process.
    id = kFirstRegistered + 0x3000 + static_cast<UINT>(t.localOnly.size());
    if (id > kLastRegistered) {
      SetLastError(ERROR_NOT_ENOUGH_MEMORY);
      return 0;
    }
    t.localOnly[key] = id;
  }
  t.ids[key] = id;
  return id;
}
