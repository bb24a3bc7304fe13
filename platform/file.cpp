// Files, attributes, copy/move/delete and directories over POSIX calls. Sharing modes are
// checked between the handles of this process (Linux has no mandatory sharing); a file open
// without FILE_SHARE_DELETE cannot be deleted or renamed, as the retrying callers expect.
#include "platform/file.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>
#include <map>
#include <mutex>
#include <vector>

#include "platform/error.h"
#include "platform/file_internal.h"
#include "platform/path.h"
#include "platform/random.h"
#include "platform/replace_file.h"
#include "platform/text.h"

namespace platform {
namespace {

// The bookkeeping behind sharing and attributes, both maps guarded by `lock`. `open` holds plain
// pointers, one entry for each open, so an object must be taken out through OnLastHandleClosed
// before it is destroyed. `extraAttributes` keeps the attribute bits that mode bits cannot
// express; they live in this process only and end with it.
struct OpenFiles {
  std::mutex lock;
  std::multimap<FileIdentity, FileObject*> open;
  std::map<FileIdentity, DWORD> extraAttributes;
};
OpenFiles& Files() {
  // Allocated and not deleted, so that handles closed while static objects are being destroyed at
  // exit still find the tables.
  static OpenFiles* f = new OpenFiles;
  return *f;
}

constexpr DWORD kExtraBits = FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM |
                             FILE_ATTRIBUTE_ARCHIVE | FILE_ATTRIBUTE_TEMPORARY;

// Whether an open with (access, share) may join the opens already on the file.
// Handles without data or delete access (attributes only) take no part in sharing.
bool SharingAllows(const FileIdentity& id, bool read, bool write, bool del, DWORD share) {
  if (!read && !write && !del) return true;
  OpenFiles& f = Files();
  auto range = f.open.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    const FileObject* o = it->second;
    if (!o->canRead && !o->canWrite && !o->wantsDelete) continue;
    if (read && !(o->shareMode & FILE_SHARE_READ)) return false;
    if (write && !(o->shareMode & FILE_SHARE_WRITE)) return false;
    if (del && !(o->shareMode & FILE_SHARE_DELETE)) return false;
    if (o->canRead && !(share & FILE_SHARE_READ)) return false;
    if (o->canWrite && !(share & FILE_SHARE_WRITE)) return false;
    if (o->wantsDelete && !(share & FILE_SHARE_DELETE)) return false;
  }
  return true;
}

// Whether the file may be read or written now by a copy, which shares everything; sets a
// sharing violation as the last error when an open handle refuses it.
bool OpenHandlesAllow(const struct stat& st, bool read, bool write) {
  OpenFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  if (SharingAllows(FileIdentity{st.st_dev, st.st_ino}, read, write, false,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE))
    return true;
  SetLastError(ERROR_SHARING_VIOLATION);
  return false;
}

// Read-only means that nobody may write: mode 0444 counts, while 0464 does not because the group
// still can.
bool IsReadOnlyMode(mode_t mode) { return (mode & 0222) == 0; }

bool StatPath(const std::string& linux, struct stat* st) {
  if (stat(linux.c_str(), st) == 0) return true;
  // Both errors say that something on the path is missing; MissingPathError chooses which Win32
  // code to report for it.
  if (errno == ENOENT || errno == ENOTDIR) {
    SetLastError(MissingPathError(linux));
  } else {
    FailFromErrno(errno);
  }
  return false;
}

std::shared_ptr<FileObject> LookupFile(HANDLE file) {
  return LookupHandleAs<FileObject>(file, ObjectKind::File);
}

// A file handle opened for writing; otherwise null with the last error set.
std::shared_ptr<FileObject> LookupWritableFile(HANDLE file) {
  auto f = LookupFile(file);
  if (f && !f->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  return f;
}

// Copies bytes, times and mode through two descriptors. It makes no sharing checks of its own;
// CopyFileA and MoveFileExA do those beforehand, which matters because opening the destination
// with O_TRUNC already empties it.
bool CopyContents(const std::string& from, const std::string& to, bool failIfExists) {
  int in = open(from.c_str(), O_RDONLY | O_CLOEXEC);
  if (in < 0) {
    if (errno == ENOENT || errno == ENOTDIR) SetLastError(MissingPathError(from));
    else FailFromErrno(errno);
    return false;
  }
  struct stat st;
  fstat(in, &st);
  // Opening a directory read-only succeeds on Linux, so it has to be turned away here, before the
  // destination is created.
  if (S_ISDIR(st.st_mode)) {
    close(in);
    SetLastError(ERROR_ACCESS_DENIED);
    return false;
  }
  // O_EXCL lets the kernel decide when the destination must be new, which also covers a file that
  // appeared after the caller's own check.
  int flags = O_WRONLY | O_CREAT | O_CLOEXEC | (failIfExists ? O_EXCL : O_TRUNC);
  int out = open(to.c_str(), flags, st.st_mode & 0777);
  if (out < 0) {
    // Kept because close may overwrite errno before it is examined.
    int e = errno;
    close(in);
    if (e == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else if (e == ENOENT || e == ENOTDIR) SetLastError(ERROR_PATH_NOT_FOUND);
    else FailFromErrno(e);
    return false;
  }
  char buf[65536];
  bool ok = true;
  for (;;) {
    ssize_t n = read(in, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // FailFromErrno records the error and returns FALSE, which makes `ok` false.
      if (n < 0) ok = FailFromErrno(errno);
      break;
    }
    // write may take fewer bytes than offered. If 65536 were read and 40000 written, the next
    // round offers the remaining 25536 from offset 40000.
    for (ssize_t done = 0; done < n;) {
      ssize_t w = write(out, buf + done, static_cast<size_t>(n - done));
      if (w < 0 && errno == EINTR) continue;
      if (w < 0) {
        ok = FailFromErrno(errno);
        break;
      }
      done += w;
    }
    if (!ok) break;
  }
  // The copy keeps the source's last write time, as on Windows.
  struct timespec times[2] = {st.st_atim, st.st_mtim};
  // Has to come after the last write, since writing sets the modification time to now.
  futimens(out, times);
  // The mode given to open was cut by the umask and is ignored for a file that existed, so it is
  // set again here.
  fchmod(out, st.st_mode & 0777);
  close(in);
  close(out);
  return ok;
}

}  // namespace

FileObject::~FileObject() {
  // Covers an object dropped without OnLastHandleClosed, as when CreateFileA meets a sharing
  // violation. It only closes the descriptor, so such a refused open deletes nothing even with
  // FILE_FLAG_DELETE_ON_CLOSE.
  if (fd >= 0) close(fd);
}

// Undoes what opening registered: first the entry in the table, then the file itself if it was to
// be deleted, last the descriptor. CreateFileA and CreateReplacement also call it directly when
// they fail after registering the object.
void FileObject::OnLastHandleClosed() {
  OpenFiles& f = Files();
  {
    std::lock_guard<std::mutex> guard(f.lock);
    auto range = f.open.equal_range(identity);
    for (auto it = range.first; it != range.second; ++it) {
      // Several opens of one file share the same key, so the entry is found by its object. The
      // loop must stop after the erase, which invalidates the iterator.
      if (it->second == this) {
        f.open.erase(it);
        break;
      }
    }
  }
  if (deleteOnClose) {
    if (isDirectory) rmdir(linuxPath.c_str());
    else unlink(linuxPath.c_str());
  }
  if (fd >= 0) {
    close(fd);
    // Marks the descriptor as closed; otherwise the destructor would close the number again, by
    // then perhaps another file's.
    fd = -1;
  }
}

bool MapPathArgument(LPCSTR path, std::string* linuxPath) {
  if (!path || !*path) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return false;
  }
  return MapToLinuxPath(path, linuxPath);
}

bool HasWildcardName(LPCSTR path) {
  std::string_view p(path);
  if (p.size() >= 4 && (p[0] == '\\' || p[0] == '/') && (p[1] == '\\' || p[1] == '/') &&
      p[2] == '?' && (p[3] == '\\' || p[3] == '/'))
    p.remove_prefix(4);
  return p.find_first_of("?*") != std::string_view::npos;
}

// MapPathArgument for a path under which a new file or folder may be made.
static bool MapNewPathArgument(LPCSTR path, std::string* linuxPath) {
  if (!MapPathArgument(path, linuxPath)) return false;
  if (HasWildcardName(path)) {
    SetLastError(ERROR_INVALID_NAME);
    return false;
  }
  return true;
}

// Takes the table's lock itself, so it must not be called with that lock held. One open with data
// or delete access that lacks FILE_SHARE_DELETE is enough to forbid the deletion.
bool OpenForbidsDelete(const FileIdentity& id) {
  OpenFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  auto range = f.open.equal_range(id);
  for (auto it = range.first; it != range.second; ++it) {
    const FileObject* o = it->second;
    if (!o->canRead && !o->canWrite && !o->wantsDelete) continue;  // attributes only
    if (!(o->shareMode & FILE_SHARE_DELETE)) return true;
  }
  return false;
}

DWORD ExtraAttributes(const FileIdentity& id) {
  OpenFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  auto it = f.extraAttributes.find(id);
  return it == f.extraAttributes.end() ? 0 : it->second;
}

void SetExtraAttributes(const FileIdentity& id, DWORD bits) {
  OpenFiles& f = Files();
  std::lock_guard<std::mutex> guard(f.lock);
  // Only the four kept bits are stored, and none of them set removes the entry. Passing 0 is thus
  // how DeleteFileA and CommitReplacementFile forget a file.
  if (bits & kExtraBits) f.extraAttributes[id] = bits & kExtraBits;
  else f.extraAttributes.erase(id);
}

// Joins the bits kept in memory with those that the mode tells. FILE_ATTRIBUTE_NORMAL stands alone
// and is given only when no other bit is set. The lookup takes the table's lock, so the caller
// must not hold it.
DWORD AttributesFromStat(const struct stat& st) {
  DWORD a = ExtraAttributes(FileIdentity{st.st_dev, st.st_ino});
  if (S_ISDIR(st.st_mode)) a |= FILE_ATTRIBUTE_DIRECTORY;
  if (IsReadOnlyMode(st.st_mode)) a |= FILE_ATTRIBUTE_READONLY;
  return a == 0 ? FILE_ATTRIBUTE_NORMAL : a;
}

static uint64_t ToFileTime(const struct timespec& ts) {
  // Counts 100-nanosecond steps: 1 second and 500 nanoseconds after the Unix epoch add 10000000 +
  // 5. A time before 1970 has negative seconds, and the unsigned sum wraps round to the right
  // smaller value.
  return kFileTimeUnixEpoch + static_cast<uint64_t>(ts.tv_sec) * 10000000u +
         static_cast<uint64_t>(ts.tv_nsec) / 100u;
}

void FileTimesFromStat(const struct stat& st, FILETIME* creation, FILETIME* access,
                       FILETIME* write) {
  // Linux keeps no creation time in stat; the older of change and write time stands in.
  uint64_t m = ToFileTime(st.st_mtim), c = ToFileTime(st.st_ctim);
  // Each output may be null and is then skipped. When a file's write time was set back to last
  // year, the write time is the older one and is reported as the creation time too.
  if (creation) *creation = U64ToFileTime(m < c ? m : c);
  if (access) *access = U64ToFileTime(ToFileTime(st.st_atim));
  if (write) *write = U64ToFileTime(m);
}

DWORD CopyPathOut(const std::string& text, LPSTR buffer, DWORD size) {
  // Same contract as GetEnvironmentVariableA: the size needed, with the terminator, when the text
  // does not fit, else the length without it.
  if (!buffer || size < text.size() + 1) return static_cast<DWORD>(text.size() + 1);
  std::memcpy(buffer, text.c_str(), text.size() + 1);
  return static_cast<DWORD>(text.size());
}

}  // namespace platform

using namespace platform;

// ---- CreateFile ---------------------------------------------------------------------------

HANDLE CreateFileA(LPCSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES,
                   DWORD disposition, DWORD flags, HANDLE) {
  std::string linux;
  const bool mayCreate =
      disposition == CREATE_NEW || disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS;
  // Wildcards are refused as an invalid name only where the call might create a file; for opening
  // or truncating an existing one the path goes on to the ordinary lookup.
  if (!(mayCreate ? MapNewPathArgument(path, &linux) : MapPathArgument(path, &linux)))
    return INVALID_HANDLE_VALUE;
  if (disposition < CREATE_NEW || disposition > TRUNCATE_EXISTING) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }
  const bool read = access & (GENERIC_READ | GENERIC_ALL | FILE_READ_DATA);
  const bool write = access & (GENERIC_WRITE | GENERIC_ALL | FILE_WRITE_DATA | FILE_APPEND_DATA);
  // Deleting on close counts as delete access, so earlier opens of the file must share
  // FILE_SHARE_DELETE or this open is refused.
  const bool del = (access & DELETE_ACCESS) || (flags & FILE_FLAG_DELETE_ON_CLOSE);
  if (disposition == TRUNCATE_EXISTING && !write) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return INVALID_HANDLE_VALUE;
  }

  struct stat before;
  // stat follows links, so the checks below concern the file a link leads to. The result also
  // decides later whether to truncate, which attributes to store and what last error a success
  // leaves.
  bool existed = stat(linux.c_str(), &before) == 0;
  if (existed && S_ISDIR(before.st_mode)) {
    // A directory opens only with FILE_FLAG_BACKUP_SEMANTICS and only for OPEN_EXISTING or
    // OPEN_ALWAYS; the other dispositions would create or empty it.
    if (!(flags & FILE_FLAG_BACKUP_SEMANTICS) || disposition == CREATE_NEW ||
        disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING) {
      SetLastError(disposition == CREATE_NEW ? ERROR_FILE_EXISTS : ERROR_ACCESS_DENIED);
      return INVALID_HANDLE_VALUE;
    }
  }
  if (existed && disposition == CREATE_NEW) {
    SetLastError(ERROR_FILE_EXISTS);
    return INVALID_HANDLE_VALUE;
  }
  if (!existed && (disposition == OPEN_EXISTING || disposition == TRUNCATE_EXISTING)) {
    SetLastError(MissingPathError(linux));
    return INVALID_HANDLE_VALUE;
  }
  // Read-only files refuse writers (checked here too: the superuser ignores mode bits).
  if (existed && !S_ISDIR(before.st_mode) && IsReadOnlyMode(before.st_mode) &&
      (write || disposition == CREATE_ALWAYS)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }
  // Asking to execute a file is asking for its execute permission: the descriptor opened
  // below would not check it (a handle without read or write access needs no permission).
  if ((access & GENERIC_EXECUTE) && existed && !S_ISDIR(before.st_mode) && ::access(linux.c_str(), X_OK) != 0) {
    SetLastError(ERROR_ACCESS_DENIED);
    return INVALID_HANDLE_VALUE;
  }

  int oflags = O_CLOEXEC;
  // Directories are opened for reading whatever access was asked, because Linux refuses to open
  // one for writing.
  if (existed && S_ISDIR(before.st_mode)) oflags |= O_RDONLY | O_DIRECTORY;
  else if (read && write) oflags |= O_RDWR;
  else if (write) oflags |= O_WRONLY;
  else if (read) oflags |= O_RDONLY;
  else oflags |= O_PATH;
  if (disposition == CREATE_NEW) oflags |= O_CREAT | O_EXCL;
  if (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS) oflags |= O_CREAT;
  // The kernel ignores O_CREAT beside O_PATH, so an open that may create the file falls back to
  // plain reading.
  if ((oflags & O_CREAT) && (oflags & O_PATH)) oflags = (oflags & ~O_PATH) | O_RDONLY;
  mode_t mode = (flags & FILE_ATTRIBUTE_READONLY) ? 0444 : 0666;
  // O_TRUNC is left out on purpose of order: the content may only go once the sharing check below
  // has passed, or a refused open would still have emptied the file.
  int fd = open(linux.c_str(), oflags, mode);
  if (fd < 0) {
    int e = errno;
    if (e == EEXIST) SetLastError(ERROR_FILE_EXISTS);
    else if (e == ENOENT || e == ENOTDIR) SetLastError(ERROR_PATH_NOT_FOUND);
    else FailFromErrno(e);
    return INVALID_HANDLE_VALUE;
  }
  struct stat st;
  fstat(fd, &st);

  auto object = std::make_shared<FileObject>();
  object->fd = fd;
  object->linuxPath = linux;
  // Taken from the open descriptor, not from the earlier stat, so sharing is judged on the file
  // really opened, even if the path was replaced in between or has other hard links.
  object->identity = FileIdentity{st.st_dev, st.st_ino};
  object->canRead = read;
  object->canWrite = write;
  object->wantsDelete = del;
  object->shareMode = shareMode;
  object->deleteOnClose = (flags & FILE_FLAG_DELETE_ON_CLOSE) != 0;
  object->isDirectory = S_ISDIR(st.st_mode);
  {
    OpenFiles& f = Files();
    // The check and the registration share one lock; with two separate ones, two threads could
    // both pass the check and then hold opens that exclude each other.
    std::lock_guard<std::mutex> guard(f.lock);
    if (!SharingAllows(object->identity, read, write, del, shareMode)) {
      SetLastError(ERROR_SHARING_VIOLATION);
      return INVALID_HANDLE_VALUE;  // the object closes its descriptor
    }
    f.open.emplace(object->identity, object.get());
  }
  if (existed && (disposition == CREATE_ALWAYS || disposition == TRUNCATE_EXISTING)) {
    if (ftruncate(fd, 0) != 0) {
      // Converted before the cleanup, whose own system calls may change errno.
      DWORD e = Win32ErrorFromErrno(errno);
      object->OnLastHandleClosed();
      SetLastError(e);
      return INVALID_HANDLE_VALUE;
    }
  }
  DWORD extra = flags & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM | FILE_ATTRIBUTE_ARCHIVE |
                         FILE_ATTRIBUTE_TEMPORARY);
  // An existing file that is merely opened keeps its stored bits. A new file gets this call even
  // with no bits set, which clears anything left under a reused inode number.
  if (!existed || disposition == CREATE_ALWAYS) SetExtraAttributes(object->identity, extra);
  HANDLE h = InsertHandle(object);
  if (!h) {
    // The table still holds a plain pointer to the object, which is about to be destroyed, so the
    // entry has to go first.
    object->OnLastHandleClosed();
    return INVALID_HANDLE_VALUE;
  }
  // Success sets the last error too: a caller using CREATE_ALWAYS or OPEN_ALWAYS learns from
  // ERROR_ALREADY_EXISTS that the file was there before.
  SetLastError(existed && (disposition == CREATE_ALWAYS || disposition == OPEN_ALWAYS)
                   ? ERROR_ALREADY_EXISTS
                   : ERROR_SUCCESS);
  return h;
}

HANDLE CreateFileW(LPCWSTR path, DWORD access, DWORD shareMode, LPSECURITY_ATTRIBUTES sa,
                   DWORD disposition, DWORD flags, HANDLE templateFile) {
  // A null path is passed on, so that the narrow function reports it in one place; the other wide
  // functions do the same.
  if (!path) return CreateFileA(nullptr, access, shareMode, sa, disposition, flags, templateFile);
  std::string ansi = WideToAnsi(std::u16string_view(path, WideLength(path)));
  return CreateFileA(ansi.c_str(), access, shareMode, sa, disposition, flags, templateFile);
}

// ---- reading and writing ----------------------------------------------------------------

BOOL ReadFile(HANDLE file, LPVOID buffer, DWORD toRead, DWORD* readCount, OVERLAPPED* overlapped) {
  if (readCount) *readCount = 0;
  auto f = LookupFile(file);
  if (!f) return FALSE;
  // There is no asynchronous mode, so an OVERLAPPED is refused, not ignored. A null buffer is
  // accepted only for a length of zero.
  if (overlapped || (!buffer && toRead)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!f->canRead || f->isDirectory) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (f->messagePipe) {
    ssize_t n;
    do {
      // MSG_TRUNC makes recv return the message's full length even when the buffer is smaller. A
      // 10-byte message read with toRead 4 gives n = 10: *readCount becomes 4 and the call fails
      // with ERROR_MORE_DATA.
      n = recv(f->fd, buffer, toRead, MSG_TRUNC);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      // A receive that would block is reported as a timeout, any other error as a broken pipe.
      SetLastError(errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE);
      return FALSE;
    }
    // No bytes, although some were asked for, is taken as the other end having closed.
    if (n == 0 && toRead > 0) {
      SetLastError(ERROR_BROKEN_PIPE);
      return FALSE;
    }
    if (readCount) *readCount = static_cast<DWORD>(std::min<size_t>(static_cast<size_t>(n), toRead));
    if (static_cast<size_t>(n) > toRead) {
      SetLastError(ERROR_MORE_DATA);
      return FALSE;
    }
    return TRUE;
  }
  DWORD done = 0;
  auto* p = static_cast<char*>(buffer);
  // Reads on until the request is filled or the file ends, since one read may give less. At the
  // end the call still succeeds: asking 8 bytes of a 5-byte file gives TRUE and a count of 5.
  while (done < toRead) {
    ssize_t n = read(f->fd, p + done, toRead - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return FailFromErrno(errno);
    if (n == 0) break;
    done += static_cast<DWORD>(n);
  }
  if (readCount) *readCount = done;
  return TRUE;
}

BOOL WriteFile(HANDLE file, LPCVOID buffer, DWORD toWrite, DWORD* written, OVERLAPPED* overlapped) {
  if (written) *written = 0;
  auto f = LookupFile(file);
  if (!f) return FALSE;
  if (overlapped || (!buffer && toWrite)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (!f->canWrite) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (f->messagePipe) {
    ssize_t n;
    do {
      // The whole buffer goes out in one send, so that it stays one message. MSG_NOSIGNAL turns a
      // closed peer into an error return; without it SIGPIPE would end the process by default.
      n = send(f->fd, buffer, toWrite, MSG_NOSIGNAL);
    } while (n < 0 && errno == EINTR);
    if (n < 0) {
      SetLastError(errno == EAGAIN || errno == EWOULDBLOCK ? ERROR_TIMEOUT : ERROR_BROKEN_PIPE);
      return FALSE;
    }
    if (written) *written = static_cast<DWORD>(n);
    return TRUE;
  }
  DWORD done = 0;
  auto* p = static_cast<const char*>(buffer);
  while (done < toWrite) {
    ssize_t n = write(f->fd, p + done, toWrite - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      // Tells the caller how much went out before the error, since those bytes are already in the
      // file.
      if (written) *written = done;
      return FailFromErrno(errno);
    }
    done += static_cast<DWORD>(n);
  }
  if (written) *written = done;
  return TRUE;
}

// Turns all three methods into an absolute position, so that a target before the start can be told
// apart and reported as ERROR_NEGATIVE_SEEK. At position 10 a distance of -4 gives 6, while -11
// gives -1 and is refused.
static bool Seek(HANDLE file, int64_t distance, DWORD method, int64_t* position) {
  auto f = LookupFile(file);
  if (!f) return false;
  int whence = method == FILE_BEGIN ? SEEK_SET : method == FILE_CURRENT ? SEEK_CUR : method == FILE_END ? SEEK_END : -1;
  if (whence < 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return false;
  }
  off_t base = whence == SEEK_SET ? 0 : lseek(f->fd, 0, whence);
  if (base < 0) return FailFromErrno(errno);
  if (static_cast<int64_t>(base) + distance < 0) {
    SetLastError(ERROR_NEGATIVE_SEEK);
    return false;
  }
  off_t r = lseek(f->fd, static_cast<off_t>(base + distance), SEEK_SET);
  if (r < 0) return FailFromErrno(errno);
  *position = r;
  return true;
}

DWORD SetFilePointer(HANDLE file, LONG distance, LONG* distanceHigh, DWORD method) {
  // With a high part the low part is taken as unsigned: high 0 and low -1 mean 4294967295 forward,
  // high -1 and low -4 mean 4 back. Without it `distance` is a plain signed number, so -1 means
  // one byte back.
  int64_t d = distanceHigh ? static_cast<int64_t>((static_cast<uint64_t>(static_cast<uint32_t>(*distanceHigh)) << 32) |
                                                  static_cast<uint32_t>(distance))
                           : distance;
  int64_t position;
  if (!Seek(file, d, method, &position)) return INVALID_SET_FILE_POINTER;
  if (distanceHigh) *distanceHigh = static_cast<LONG>(position >> 32);
  // A position whose low part is 0xFFFFFFFF is told from failure by a zero last error.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(position);
}

BOOL SetFilePointerEx(HANDLE file, LARGE_INTEGER distance, LARGE_INTEGER* newPosition, DWORD method) {
  int64_t position;
  if (!Seek(file, distance.QuadPart, method, &position)) return FALSE;
  if (newPosition) newPosition->QuadPart = position;
  return TRUE;
}

DWORD GetFileSize(HANDLE file, DWORD* sizeHigh) {
  LARGE_INTEGER size;
  if (!GetFileSizeEx(file, &size)) return INVALID_FILE_SIZE;
  if (sizeHigh) *sizeHigh = static_cast<DWORD>(static_cast<uint64_t>(size.QuadPart) >> 32);
  // A size whose low part equals INVALID_FILE_SIZE is told from a failure by this zero. For 5 GiB
  // the high part is 1 and the result 1073741824.
  SetLastError(ERROR_SUCCESS);
  return static_cast<DWORD>(size.QuadPart);
}

BOOL GetFileSizeEx(HANDLE file, LARGE_INTEGER* size) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  struct stat st;
  if (!size || fstat(f->fd, &st) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  size->QuadPart = st.st_size;
  return TRUE;
}

BOOL SetEndOfFile(HANDLE file) {
  auto f = LookupWritableFile(file);
  if (!f) return FALSE;
  off_t position = lseek(f->fd, 0, SEEK_CUR);
  // Cuts or extends the file at the current position; an extension reads as zeros. Callers
  // therefore set the file pointer first.
  if (position < 0 || ftruncate(f->fd, position) != 0) return FailFromErrno(errno);
  return TRUE;
}

BOOL FlushFileBuffers(HANDLE file) {
  auto f = LookupWritableFile(file);
  if (!f) return FALSE;
  if (fsync(f->fd) != 0) return FailFromErrno(errno);
  return TRUE;
}

BOOL GetFileTime(HANDLE file, LPFILETIME creation, LPFILETIME lastAccess, LPFILETIME lastWrite) {
  auto f = LookupFile(file);
  if (!f) return FALSE;
  struct stat st;
  if (fstat(f->fd, &st) != 0) return FailFromErrno(errno);
  FileTimesFromStat(st, creation, lastAccess, lastWrite);
  return TRUE;
}

BOOL SetFileTime(HANDLE file, const FILETIME* creation, const FILETIME* lastAccess,
                 const FILETIME* lastWrite) {
  auto f = LookupWritableFile(file);
  if (!f) return FALSE;
  auto toSpec = [](const FILETIME* ft) {
    struct timespec ts;
    if (!ft) {
      ts.tv_sec = 0;
      // UTIME_OMIT leaves that time as it is, which is what a null pointer asks for. The creation
      // time is not used, as there is nothing on Linux to store it in.
      ts.tv_nsec = UTIME_OMIT;
      return ts;
    }
    int64_t v = static_cast<int64_t>(FileTimeToU64(*ft)) - static_cast<int64_t>(kFileTimeUnixEpoch);
    ts.tv_sec = v / 10000000;
    ts.tv_nsec = (v % 10000000) * 100;
    // Division rounds towards zero, but a timespec needs nanoseconds from 0 up. For v = -5 it
    // gives 0 seconds and -500 ns, which becomes -1 second and 999999500 ns.
    if (ts.tv_nsec < 0) {
      ts.tv_nsec += 1000000000;
      ts.tv_sec -= 1;
    }
    return ts;
  };
  struct timespec times[2] = {toSpec(lastAccess), toSpec(lastWrite)};
  if (futimens(f->fd, times) != 0) return FailFromErrno(errno);
  return TRUE;
}

DWORD GetFileType(HANDLE file) {
  auto f = LookupFile(file);
  return f ? FILE_TYPE_DISK : FILE_TYPE_UNKNOWN;
}

// ---- attributes ---------------------------------------------------------------------------

DWORD GetFileAttributesA(LPCSTR path) {
  std::string linux;
  if (!MapPathArgument(path, &linux)) return INVALID_FILE_ATTRIBUTES;
  struct stat st;
  if (!StatPath(linux, &st)) return INVALID_FILE_ATTRIBUTES;
  return AttributesFromStat(st);
}

DWORD GetFileAttributesW(LPCWSTR path) {
  if (!path) return GetFileAttributesA(nullptr);
  // The converted string is a temporary that lives until the call returns, so its c_str() stays
  // valid for the whole call.
  return GetFileAttributesA(WideToAnsi(std::u16string_view(path, WideLength(path))).c_str());
}

BOOL GetFileAttributesExA(LPCSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (level != GetFileExInfoStandard || !info) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::string linux;
  if (!MapPathArgument(path, &linux)) return FALSE;
  struct stat st;
  if (!StatPath(linux, &st)) return FALSE;
  auto* data = static_cast<WIN32_FILE_ATTRIBUTE_DATA*>(info);
  data->dwFileAttributes = AttributesFromStat(st);
  FileTimesFromStat(st, &data->ftCreationTime, &data->ftLastAccessTime, &data->ftLastWriteTime);
  // A directory reports size 0, not the size of its own entry on disk.
  uint64_t size = S_ISDIR(st.st_mode) ? 0 : static_cast<uint64_t>(st.st_size);
  data->nFileSizeHigh = static_cast<DWORD>(size >> 32);
  data->nFileSizeLow = static_cast<DWORD>(size);
  return TRUE;
}

BOOL GetFileAttributesExW(LPCWSTR path, GET_FILEEX_INFO_LEVELS level, LPVOID info) {
  if (!path) return GetFileAttributesExA(nullptr, level, info);
  return GetFileAttributesExA(WideToAnsi(std::u16string_view(path, WideLength(path))).c_str(),
                              level, info);
}

BOOL SetFileAttributesA(LPCSTR path, DWORD attributes) {
  std::string linux;
  if (!MapPathArgument(path, &linux)) return FALSE;
  struct stat st;
  if (!StatPath(linux, &st)) return FALSE;
  if (attributes & FILE_ATTRIBUTE_NORMAL) attributes &= ~FILE_ATTRIBUTE_NORMAL;
  mode_t mode = st.st_mode & 07777;
  // Setting read-only takes the write bit from everyone; clearing it gives it back to the owner
  // only. A file of mode 0666 goes to 0444 and returns as 0644. A file that was writable already
  // keeps its mode.
  if (attributes & FILE_ATTRIBUTE_READONLY) mode &= ~0222;
  else if (IsReadOnlyMode(st.st_mode)) mode |= 0200;
  // chmod runs only for a real change, so the bits kept in memory can be set on a file whose mode
  // this user may not alter.
  if (mode != (st.st_mode & 07777) && chmod(linux.c_str(), mode) != 0) return FailFromErrno(errno);
  SetExtraAttributes(FileIdentity{st.st_dev, st.st_ino}, attributes);
  return TRUE;
}

BOOL SetFileAttributesW(LPCWSTR path, DWORD attributes) {
  if (!path) return SetFileAttributesA(nullptr, attributes);
  return SetFileAttributesA(WideToAnsi(std::u16string_view(path, WideLength(path))).c_str(),
                            attributes);
}

// ---- copy, move, delete ------------------------------------------------------------------

BOOL CopyFileA(LPCSTR source, LPCSTR dest, BOOL failIfExists) {
  std::string from, to;
  if (!MapPathArgument(source, &from) || !MapNewPathArgument(dest, &to)) return FALSE;
  struct stat s, d;
  if (!StatPath(from, &s)) return FALSE;
  if (stat(to.c_str(), &d) == 0) {
    // Compared by device and inode, so a link or another spelling of the same file is caught too;
    // opening the destination would otherwise empty the source.
    if (s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
      SetLastError(ERROR_SHARING_VIOLATION);  // a file cannot be copied onto itself
      return FALSE;
    }
    if (failIfExists) {
      SetLastError(ERROR_FILE_EXISTS);
      return FALSE;
    }
    if (S_ISDIR(d.st_mode) || IsReadOnlyMode(d.st_mode)) {
      SetLastError(ERROR_ACCESS_DENIED);
      return FALSE;
    }
    // Both sharing checks come before CopyContents, which empties the destination as soon as it
    // opens it.
    if (!OpenHandlesAllow(d, false, true)) return FALSE;
  }
  if (!OpenHandlesAllow(s, true, false)) return FALSE;
  return CopyContents(from, to, failIfExists) ? TRUE : FALSE;
}

BOOL CopyFileW(LPCWSTR source, LPCWSTR dest, BOOL failIfExists) {
  // If either path is null both are passed as null, and CopyFileA fails with ERROR_PATH_NOT_FOUND.
  if (!source || !dest) return CopyFileA(nullptr, nullptr, failIfExists);
  return CopyFileA(WideToAnsi(std::u16string_view(source, WideLength(source))).c_str(),
                   WideToAnsi(std::u16string_view(dest, WideLength(dest))).c_str(), failIfExists);
}

BOOL MoveFileExA(LPCSTR source, LPCSTR dest, DWORD flags) {
  std::string from, to;
  if (!MapPathArgument(source, &from) || !MapNewPathArgument(dest, &to)) return FALSE;
  struct stat s, d;
  // lstat, as rename acts on a link itself and not on the file it leads to.
  if (lstat(from.c_str(), &s) != 0) {
    SetLastError(MissingPathError(from));
    return FALSE;
  }
  if (OpenForbidsDelete(FileIdentity{s.st_dev, s.st_ino})) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (lstat(to.c_str(), &d) == 0) {
    if (s.st_dev == d.st_dev && s.st_ino == d.st_ino) {
      // A change of case only: the destination resolved to the source; use the name as given.
      std::string exact;
      MapToLinuxPathExact(dest, &exact);
      // Renaming readme.txt to README.TXT maps the destination back to readme.txt. The folder part
      // is kept as mapped, and only the last name, with its slash, is taken from the exact
      // spelling.
      size_t slash = exact.find_last_of('/');
      to = to.substr(0, to.find_last_of('/')) + exact.substr(slash);
    } else if (!(flags & MOVEFILE_REPLACE_EXISTING)) {
      SetLastError(ERROR_ALREADY_EXISTS);
      return FALSE;
    } else if (S_ISDIR(d.st_mode) || IsReadOnlyMode(d.st_mode) ||
               OpenForbidsDelete(FileIdentity{d.st_dev, d.st_ino})) {
      SetLastError(S_ISDIR(d.st_mode) || IsReadOnlyMode(d.st_mode) ? ERROR_ACCESS_DENIED
                                                                   : ERROR_SHARING_VIOLATION);
      return FALSE;
    }
  }
  if (rename(from.c_str(), to.c_str()) == 0) return TRUE;
  // rename cannot cross file systems. A single file may then be copied and its source removed, if
  // the flags allow it; a directory cannot.
  if (errno == EXDEV) {
    if (S_ISDIR(s.st_mode) || !(flags & MOVEFILE_COPY_ALLOWED)) {
      SetLastError(ERROR_NOT_SAME_DEVICE);
      return FALSE;
    }
    if (!CopyContents(from, to, false)) return FALSE;
    if (unlink(from.c_str()) != 0) return FailFromErrno(errno);
    return TRUE;
  }
  // The source was found above, so a missing path here is taken to be the destination's folder.
  if (errno == ENOENT) {
    SetLastError(ERROR_PATH_NOT_FOUND);
    return FALSE;
  }
  return FailFromErrno(errno);
}

BOOL MoveFileA(LPCSTR source, LPCSTR dest) {
  // Without MOVEFILE_REPLACE_EXISTING an existing destination makes the move fail.
  return MoveFileExA(source, dest, MOVEFILE_COPY_ALLOWED);
}

BOOL DeleteFileA(LPCSTR path) {
  std::string linux;
  if (!MapPathArgument(path, &linux)) return FALSE;
  struct stat st;
  if (lstat(linux.c_str(), &st) != 0) {
    SetLastError(MissingPathError(linux));
    return FALSE;
  }
  // The read-only test applies to regular files alone. Linux itself would allow the unlink, as it
  // asks for write permission on the folder, not on the file.
  if (S_ISDIR(st.st_mode) || (S_ISREG(st.st_mode) && IsReadOnlyMode(st.st_mode))) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  if (OpenForbidsDelete(FileIdentity{st.st_dev, st.st_ino})) {
    SetLastError(ERROR_SHARING_VIOLATION);
    return FALSE;
  }
  if (unlink(linux.c_str()) != 0) return FailFromErrno(errno);
  // A later file may get the same inode number and would otherwise inherit the bits of the deleted
  // one.
  SetExtraAttributes(FileIdentity{st.st_dev, st.st_ino}, 0);
  return TRUE;
}

BOOL DeleteFileW(LPCWSTR path) {
  if (!path) return DeleteFileA(nullptr);
  return DeleteFileA(WideToAnsi(std::u16string_view(path, WideLength(path))).c_str());
}

BOOL CreateDirectoryA(LPCSTR path, LPSECURITY_ATTRIBUTES) {
  std::string linux;
  if (!MapNewPathArgument(path, &linux)) return FALSE;
  if (mkdir(linux.c_str(), 0777) == 0) return TRUE;
  // Given for whatever already has this name, a file as well as a folder.
  if (errno == EEXIST) SetLastError(ERROR_ALREADY_EXISTS);
  else if (errno == ENOENT || errno == ENOTDIR) SetLastError(ERROR_PATH_NOT_FOUND);
  else FailFromErrno(errno);
  return FALSE;
}

BOOL CreateDirectoryW(LPCWSTR path, LPSECURITY_ATTRIBUTES sa) {
  if (!path) return CreateDirectoryA(nullptr, sa);
  return CreateDirectoryA(WideToAnsi(std::u16string_view(path, WideLength(path))).c_str(), sa);
}

BOOL RemoveDirectoryA(LPCSTR path) {
  std::string linux;
  if (!MapPathArgument(path, &linux)) return FALSE;
  struct stat st;
  if (lstat(linux.c_str(), &st) != 0) {
    SetLastError(MissingPathError(linux));
    return FALSE;
  }
  if (!S_ISDIR(st.st_mode)) {
    SetLastError(ERROR_DIRECTORY);
    return FALSE;
  }
  if (rmdir(linux.c_str()) == 0) return TRUE;
  // POSIX allows either errno for a directory that still has entries.
  if (errno == ENOTEMPTY || errno == EEXIST) SetLastError(ERROR_DIR_NOT_EMPTY);
  else FailFromErrno(errno);
  return FALSE;
}

BOOL RemoveDirectoryW(LPCWSTR path) {
  if (!path) return RemoveDirectoryA(nullptr);
  return RemoveDirectoryA(WideToAnsi(std::u16string_view(path, WideLength(path))).c_str());
}

// ---- files written anew, whole ----------------------------------------------------------

namespace platform {
namespace {

// How long a temporary file of an older writer, whose name does not tell its process, must
// have lain untouched before it counts as left behind.
constexpr time_t kUnownedLeftoverSeconds = 60;

// Where the new content of `linux` is put in place: the file a link names (so the link stays),
// else the path itself.
std::string ReplacedPath(const std::string& linux) {
  struct stat st;
  if (lstat(linux.c_str(), &st) != 0 || !S_ISLNK(st.st_mode)) return linux;
  char* real = realpath(linux.c_str(), nullptr);
  // A link whose target does not exist cannot be resolved; the link's own path is then the one
  // replaced.
  if (!real) return linux;
  std::string out = real;
  free(real);
  return out;
}

// Removes "<name>.tmp..." files beside `target` that a writer left when it died before its
// rename: those of a process that is gone, and nameless older ones untouched for a while.
void RemoveLeftovers(const std::string& folder, const std::string& name) {
  DIR* dir = opendir(folder.c_str());
  if (!dir) return;
  const std::string prefix = name + ".tmp";
  const pid_t self = getpid();
  while (dirent* entry = readdir(dir)) {
    std::string_view child = entry->d_name;
    // The name must go on after the prefix, since what follows ".tmp" decides whether the file is
    // one of ours. For a.txt, "a.txt.tmp123-45" belongs to process 123, while "a.txt.tmpl" is left
    // alone because "l" is no number.
    if (child.size() <= prefix.size() || child.compare(0, prefix.size(), prefix) != 0) continue;
    std::string_view rest = child.substr(prefix.size());
    const size_t dash = rest.find('-');
    auto digits = [](std::string_view t) {
      // Ten digits are enough for any 32-bit number, and the limit keeps long digit strings away
      // from the conversion below.
      return !t.empty() && t.size() <= 10 && std::all_of(t.begin(), t.end(), [](char c) { return c >= '0' && c <= '9'; });
    };
    const std::string path = folder + "/" + std::string(child);
    if (dash != std::string_view::npos && digits(rest.substr(0, dash)) && digits(rest.substr(dash + 1))) {
      const pid_t owner = static_cast<pid_t>(std::stoul(std::string(rest.substr(0, dash))));
      // Signal 0 delivers nothing and only asks whether the process exists; ESRCH alone proves
      // that it is gone, while EPERM means that it runs under another user. Files of this process
      // are spared, as another thread may be writing one. Zero or less would address process
      // groups.
      if (owner != self && owner > 0 && kill(owner, 0) != 0 && errno == ESRCH) unlink(path.c_str());
    } else if (digits(rest)) {
      struct stat st;
      if (lstat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && time(nullptr) - st.st_mtime > kUnownedLeftoverSeconds)
        unlink(path.c_str());
    }
  }
  closedir(dir);
}

// The replacement file of `linux` (already mapped): a handle, or null with the last error set.
HANDLE CreateReplacement(const std::string& linux, bool windowsChecks) {
  // Writes go to a temporary file beside the target, which CommitReplacementFile later renames
  // over it; until then readers see the old content. With `windowsChecks` a read-only target or
  // one whose open handles do not share writing is refused, while ReplaceHostFile skips both
  // checks.
  const std::string target = ReplacedPath(linux);
  struct stat old;
  const bool existed = stat(target.c_str(), &old) == 0;
  DWORD attributes = 0;
  FileIdentity replacedIdentity;
  if (existed) {
    if (S_ISDIR(old.st_mode) || (windowsChecks && IsReadOnlyMode(old.st_mode))) {
      SetLastError(ERROR_ACCESS_DENIED);
      return nullptr;
    }
    const FileIdentity id{old.st_dev, old.st_ino};
    if (windowsChecks) {
      OpenFiles& f = Files();
      std::lock_guard<std::mutex> guard(f.lock);
      if (!SharingAllows(id, false, true, false, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE)) {
        SetLastError(ERROR_SHARING_VIOLATION);
        return nullptr;
      }
    }
    attributes = ExtraAttributes(id);
    replacedIdentity = id;
  }
  const size_t slash = target.find_last_of('/');
  // The folder of "/a.txt" is "/" and that of "a.txt" is "."; plain cutting would give an empty
  // name for both.
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : target.substr(0, slash));
  const std::string name = slash == std::string::npos ? target : target.substr(slash + 1);
  RemoveLeftovers(folder, name);
  std::string temporary;
  int fd = -1;
  for (int attempt = 0; attempt < 8 && fd < 0; ++attempt) {
    // The temporary file lies in the target's own folder because rename works only within one file
    // system. The process id in its name is what RemoveLeftovers uses to find out whether the
    // writer still lives.
    temporary = target + ".tmp" + std::to_string(getpid()) + "-" + std::to_string(SecureRandomUInt32());
    fd = open(temporary.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    // Only a name already taken is worth another try; any other error would come back each time.
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR) SetLastError(ERROR_PATH_NOT_FOUND);
    else FailFromErrno(errno);
    return nullptr;
  }
  if (existed) {
    // The new file is the old one's: its mode, and its owner where this process may say so.
    [[maybe_unused]] int changed = fchown(fd, old.st_uid, old.st_gid);
    // Follows fchown, because a change of owner may clear the set-user-id and set-group-id bits.
    // Unlike the mode given to open, this one is not cut by the umask.
    fchmod(fd, old.st_mode & 07777);
  }
  struct stat st;
  fstat(fd, &st);
  auto object = std::make_shared<FileObject>();
  object->fd = fd;
  object->linuxPath = temporary;
  object->identity = FileIdentity{st.st_dev, st.st_ino};
  object->canRead = true;
  object->canWrite = true;
  // Shares nothing, so no other data access through CreateFileA gets at the half-written file.
  object->shareMode = 0;
  object->deleteOnClose = true;  // dropped unless committed
  object->replaces = target;
  object->replacedAttributes = attributes;
  object->replacedIdentity = replacedIdentity;
  {
    OpenFiles& f = Files();
    std::lock_guard<std::mutex> guard(f.lock);
    // Needs no sharing check: O_EXCL has just made the file, so there is no earlier open to
    // conflict with.
    f.open.emplace(object->identity, object.get());
  }
  HANDLE h = InsertHandle(object);
  // Takes the entry out of the table and, as deleteOnClose is set, removes the temporary file; the
  // null handle then goes back to the caller.
  if (!h) object->OnLastHandleClosed();
  return h;
}

// Makes a rename in `folder` durable: without it a crash may bring the old name back empty.
void SyncFolder(const std::string& file) {
  const size_t slash = file.find_last_of('/');
  const std::string folder = slash == std::string::npos ? "." : (slash == 0 ? "/" : file.substr(0, slash));
  int fd = open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  // The rename has already happened, so a folder that cannot be opened does not turn the commit
  // into a failure.
  if (fd < 0) return;
  fsync(fd);
  close(fd);
}

}  // namespace

bool ReplaceHostFile(const std::string& linuxPath, const void* data, size_t size) {
  HANDLE h = CreateReplacement(linuxPath, false);
  if (!h) return false;
  const auto* p = static_cast<const uint8_t*>(data);
  while (size > 0) {
    // WriteFile counts in 32 bits, so larger data goes in steps of at most 1 GiB: 2.5 GiB takes
    // two full steps and one of half that size. A successful WriteFile has written the whole step.
    const DWORD step = static_cast<DWORD>(std::min<size_t>(size, 1u << 30));
    DWORD written = 0;
    if (!WriteFile(h, p, step, &written, nullptr)) {
      // Kept across CloseHandle so that the caller sees why the write failed. Closing the
      // uncommitted handle deletes the temporary file, and the old content stays in place.
      const DWORD error = GetLastError();
      CloseHandle(h);
      SetLastError(error);
      return false;
    }
    p += step;
    size -= step;
  }
  return CommitReplacementFile(h) != FALSE;
}

}  // namespace platform

HANDLE CreateReplacementFileA(LPCSTR path) {
  std::string linux;
  if (!MapNewPathArgument(path, &linux)) return INVALID_HANDLE_VALUE;
  HANDLE h = CreateReplacement(linux, true);
  // CreateReplacement reports failure with null, while callers of this function test for
  // INVALID_HANDLE_VALUE as with CreateFileA.
  return h ? h : INVALID_HANDLE_VALUE;
}

BOOL CommitReplacementFile(HANDLE file) {
  auto f = LookupFile(file);
  // Accepts only a handle from CreateReplacement that is not yet committed: `replaces` names the
  // target, and deleteOnClose is cleared by the commit. A file handle is closed whatever the
  // outcome, so the caller must not use or close it afterwards.
  if (!f || f->replaces.empty() || !f->deleteOnClose) {
    if (f) CloseHandle(file);
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
  }
  DWORD error = ERROR_SUCCESS;
  // The content must reach the disk before the name does; in the other order a crash could leave
  // the target's name on a file without its data.
  if (fsync(f->fd) != 0) {
    error = Win32ErrorFromErrno(errno);
  } else if (rename(f->linuxPath.c_str(), f->replaces.c_str()) != 0) {
    error = errno == ENOENT ? ERROR_PATH_NOT_FOUND : Win32ErrorFromErrno(errno);
  } else {
    f->linuxPath = f->replaces;
    // Must be cleared before CloseHandle, or OnLastHandleClosed would delete the file just put in
    // place. After a failed rename it stays set, so the temporary file is removed and the target
    // is untouched.
    f->deleteOnClose = false;
    // The stored bits hang on the inode, and the rename gave the name a new one: the old entry is
    // dropped and its bits move to the new file.
    SetExtraAttributes(f->replacedIdentity, 0);
    SetExtraAttributes(f->identity, f->replacedAttributes);
    SyncFolder(f->linuxPath);
  }
  // Gives up this function's own reference first, so that it does not keep the object alive past
  // CloseHandle.
  f.reset();
  CloseHandle(file);
  // Set after closing, so the caller gets the result of the commit itself; on success this is
  // ERROR_SUCCESS.
  SetLastError(error);
  return error == ERROR_SUCCESS ? TRUE : FALSE;
}

BOOL ReplaceFileContentsA(LPCSTR path, const void* data, DWORD size) {
  HANDLE h = CreateReplacementFileA(path);
  if (h == INVALID_HANDLE_VALUE) return FALSE;
  DWORD written = 0;
  // Size 0 skips the write and commits an empty file. After a failed write the handle is closed
  // without a commit, which leaves the old file as it was.
  if (size > 0 && !WriteFile(h, data, size, &written, nullptr)) {
    const DWORD error = GetLastError();
    CloseHandle(h);
    SetLastError(error);
    return FALSE;
  }
  return CommitReplacementFile(h);
}
