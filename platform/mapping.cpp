// File mappings. A named page-file mapping is a POSIX shared-memory object private to the
// user ("/vyrcc-<uid>-<name>") that starts with a small header carrying the real size and the
// creator's process id, so a receiver learns the size and a creator that died without
// cleaning up does not block the name for ever. Views are remembered by address.
#include <fcntl.h>
#include <signal.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_internal.h"

namespace platform {
namespace {

// Header of a shared mapping, written field by field in this byte order (little-endian).
//   0  8  magic "VYRMAP01"
//   8  8  data size in bytes
//  16  4  creator process id
//  20 44  zero
constexpr size_t kHeaderSize = 64;
constexpr char kMagic[8] = {'V', 'Y', 'R', 'M', 'A', 'P', '0', '1'};

class MappingObject : public KernelObject {
 public:
  MappingObject() : KernelObject(ObjectKind::Mapping) {}
  ~MappingObject() override {
    if (fd >= 0) close(fd);
  }
  void OnLastHandleClosed() override {
    if (creator && !shmName.empty()) {
      // Remove the name only while it is still ours.
      struct stat a, b;
      if (fstat(fd, &a) == 0) {
        int other = shm_open(shmName.c_str(), O_RDONLY, 0);
        if (other >= 0) {
          if (fstat(other, &b) == 0 && a.st_ino == b.st_ino) shm_unlink(shmName.c_str());
          close(other);
        }
      }
    }
  }
  int fd = -1;
  uint64_t size = 0;
  uint64_t dataOffset = 0;  // kHeaderSize for shared mappings
  bool writable = true;
  bool creator = false;
  std::string shmName;
};

struct View {
  void* base;
  size_t length;
  size_t viewSize;
};

std::mutex g_viewLock;
std::map<uintptr_t, View> g_views;

std::string ShmName(LPCSTR name) {
  return "/vyrcc-" + std::to_string(getuid()) + "-" + ObjectFileName(name);
}

void WriteHeader(int fd, uint64_t size) {
  unsigned char h[kHeaderSize] = {};
  std::memcpy(h, kMagic, 8);
  for (int i = 0; i < 8; ++i) h[8 + i] = static_cast<unsigned char>(size >> (8 * i));
  uint32_t pid = static_cast<uint32_t>(getpid());
  for (int i = 0; i < 4; ++i) h[16 + i] = static_cast<unsigned char>(pid >> (8 * i));
  pwrite(fd, h, sizeof h, 0);
}

// Reads the header; false when the object is not one of ours or is cut short.
bool ReadHeader(int fd, uint64_t* size, uint32_t* pid) {
  unsigned char h[kHeaderSize];
  struct stat st;
  if (pread(fd, h, sizeof h, 0) != static_cast<ssize_t>(sizeof h) || std::memcmp(h, kMagic, 8) != 0 ||
      fstat(fd, &st) != 0)
    return false;
  uint64_t s = 0;
  for (int i = 0; i < 8; ++i) s |= static_cast<uint64_t>(h[8 + i]) << (8 * i);
  uint32_t p = 0;
  for (int i = 0; i < 4; ++i) p |= static_cast<uint32_t>(h[16 + i]) << (8 * i);
  if (s > static_cast<uint64_t>(st.st_size) - kHeaderSize) return false;
  *size = s;
  *pid = p;
  return true;
}

// Shared memory is one namespace for all users: an object under our name that another user
// made (or left open to others) could feed us forged data, so it is refused.
bool OwnedByUs(int fd) {
  struct stat st;
  return fstat(fd, &st) == 0 && st.st_uid == getuid() && (st.st_mode & 077) == 0;
}

HANDLE OpenShared(const std::string& shm, bool writable) {
  int fd = shm_open(shm.c_str(), writable ? O_RDWR : O_RDONLY, 0);
  if (fd < 0) {
    SetLastError(errno == ENOENT ? ERROR_FILE_NOT_FOUND : Win32ErrorFromErrno(errno));
    return nullptr;
  }
  auto m = std::make_shared<MappingObject>();
  m->fd = fd;
  if (!OwnedByUs(fd)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint32_t pid;
  if (!ReadHeader(fd, &m->size, &pid)) {
    SetLastError(ERROR_INVALID_DATA);
    return nullptr;
  }
  m->dataOffset = kHeaderSize;
  m->writable = writable;
  m->shmName = shm;
  return InsertHandle(m);
}

}  // namespace

uint64_t GetFileMappingSize(HANDLE mapping) {
  auto m = LookupHandleAs<MappingObject>(mapping, ObjectKind::Mapping);
  return m ? m->size : 0;
}

SIZE_T GetMappedViewSize(LPCVOID address) {
  std::lock_guard<std::mutex> guard(g_viewLock);
  auto it = g_views.find(reinterpret_cast<uintptr_t>(address));
  return it == g_views.end() ? 0 : it->second.viewSize;
}

}  // namespace platform

using namespace platform;

HANDLE CreateFileMappingA(HANDLE file, LPSECURITY_ATTRIBUTES, DWORD protect, DWORD maximumSizeHigh,
                          DWORD maximumSizeLow, LPCSTR name) {
  uint64_t size = (static_cast<uint64_t>(maximumSizeHigh) << 32) | maximumSizeLow;
  bool writable = (protect & 0xFF) == PAGE_READWRITE;
  if ((protect & 0xFF) != PAGE_READWRITE && (protect & 0xFF) != PAGE_READONLY) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (file != INVALID_HANDLE_VALUE) {
    auto f = LookupHandleAs<FileObject>(file, ObjectKind::File);
    if (!f) return nullptr;
    if (!f->canRead || (writable && !f->canWrite)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    struct stat st;
    fstat(f->fd, &st);
    if (size == 0) size = static_cast<uint64_t>(st.st_size);
    if (size == 0) {
      SetLastError(1006);  // ERROR_FILE_INVALID: an empty file cannot be mapped
      return nullptr;
    }
    if (size > static_cast<uint64_t>(st.st_size)) {
      if (!writable) {
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
      }
      if (ftruncate(f->fd, static_cast<off_t>(size)) != 0) {
        FailFromErrno(errno);
        return nullptr;
      }
    }
    auto m = std::make_shared<MappingObject>();
    m->fd = dup(f->fd);
    m->size = size;
    m->writable = writable;
    HANDLE h = InsertHandle(m);
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
  }
  if (size == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  if (!name || !*name) {
    int fd = memfd_create("vyrcc-mapping", MFD_CLOEXEC);
    if (fd < 0 || ftruncate(fd, static_cast<off_t>(size)) != 0) {
      FailFromErrno(errno);
      if (fd >= 0) close(fd);
      return nullptr;
    }
    auto m = std::make_shared<MappingObject>();
    m->fd = fd;
    m->size = size;
    m->writable = writable;
    HANDLE h = InsertHandle(m);
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
  }
  std::string shm = ShmName(name);
  for (int attempt = 0; attempt < 2; ++attempt) {
    int fd = shm_open(shm.c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    if (fd >= 0) {
      if (ftruncate(fd, static_cast<off_t>(kHeaderSize + size)) != 0) {
        FailFromErrno(errno);
        close(fd);
        shm_unlink(shm.c_str());
        return nullptr;
      }
      WriteHeader(fd, size);
      auto m = std::make_shared<MappingObject>();
      m->fd = fd;
      m->size = size;
      m->dataOffset = kHeaderSize;
      m->writable = true;
      m->creator = true;
      m->shmName = shm;
      HANDLE h = InsertHandle(m);
      if (h) SetLastError(ERROR_SUCCESS);
      return h;
    }
    if (errno != EEXIST) {
      FailFromErrno(errno);
      return nullptr;
    }
    // Taken: hand out the existing mapping, unless its creator died and left it behind
    // (or it is not a mapping of ours at all).
    int existing = shm_open(shm.c_str(), O_RDONLY, 0);
    uint64_t existingSize = 0;
    uint32_t pid = 0;
    if (existing >= 0 && !OwnedByUs(existing)) {
      close(existing);
      SetLastError(ERROR_ACCESS_DENIED);  // never unlink or use another user's object
      return nullptr;
    }
    bool valid = existing >= 0 && ReadHeader(existing, &existingSize, &pid);
    if (existing >= 0) close(existing);
    bool alive = valid && (kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
    if (alive) {
      HANDLE h = OpenShared(shm, true);
      if (h) SetLastError(ERROR_ALREADY_EXISTS);
      return h;
    }
    shm_unlink(shm.c_str());
  }
  SetLastError(ERROR_ACCESS_DENIED);
  return nullptr;
}

HANDLE OpenFileMappingA(DWORD access, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  HANDLE h = OpenShared(ShmName(name), (access & FILE_MAP_WRITE) != 0);
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

LPVOID MapViewOfFile(HANDLE mapping, DWORD access, DWORD offsetHigh, DWORD offsetLow, SIZE_T bytes) {
  auto m = LookupHandleAs<MappingObject>(mapping, ObjectKind::Mapping);
  if (!m) return nullptr;
  bool write = (access & FILE_MAP_WRITE) != 0;
  if (write && !m->writable) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t offset = (static_cast<uint64_t>(offsetHigh) << 32) | offsetLow;
  if (offset > m->size || (bytes && bytes > m->size - offset)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  uint64_t viewSize = bytes ? bytes : m->size - offset;
  if (viewSize == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  uint64_t start = m->dataOffset + offset;
  uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  uint64_t aligned = start / page * page;
  size_t length = static_cast<size_t>(start - aligned + viewSize);
  void* base = mmap(nullptr, length, PROT_READ | (write ? PROT_WRITE : 0), MAP_SHARED, m->fd,
                    static_cast<off_t>(aligned));
  if (base == MAP_FAILED) {
    FailFromErrno(errno);
    return nullptr;
  }
  void* view = static_cast<char*>(base) + (start - aligned);
  std::lock_guard<std::mutex> guard(g_viewLock);
  g_views[reinterpret_cast<uintptr_t>(view)] = View{base, length, static_cast<size_t>(viewSize)};
  return view;
}

BOOL UnmapViewOfFile(LPCVOID address) {
  View v;
  {
    std::lock_guard<std::mutex> guard(g_viewLock);
    auto it = g_views.find(reinterpret_cast<uintptr_t>(address));
    if (it == g_views.end()) {
      SetLastError(487);  // ERROR_INVALID_ADDRESS
      return FALSE;
    }
    v = it->second;
    g_views.erase(it);
  }
  munmap(v.base, v.length);
  return TRUE;
}
