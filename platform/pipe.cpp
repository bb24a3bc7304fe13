// See pipe.h. The socket is the handle's file descriptor: ReadFile and WriteFile reach it as
// they reach a file, with the handle marked as a message pipe.
#include "platform/pipe.h"

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <sys/un.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "platform/error.h"
#include "platform/file.h"
#include "platform/file_internal.h"
#include "platform/net/interrupted.h"

namespace platform {

// Opens the client end of a service's command socket and wraps it in a file handle.
// ServicePipePath gives the usual path; OpenMessagePipe connects to one, checks who is listening,
// sets the time limits and only then creates the handle, so a caller never holds a handle to a
// refused listener. Failures return null with the last error set.
std::string ServicePipePath(std::string_view serviceName) {
  const std::string name(serviceName);
  return "/run/" + name + "/" + name;
}

HANDLE OpenMessagePipe(const std::string& path, DWORD readTimeoutMs) {
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The path must leave room for its terminator in sun_path, and an embedded zero would cut it
  // short and name another socket.
  if (path.empty() || path.size() >= sizeof address.sun_path || path.find('\0') != std::string::npos) {
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
  // Non-blocking while connecting: a listener without room answers at once instead of holding
  // the caller.
  const int fd = ::socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) {
    FailFromErrno(errno);
    return nullptr;
  }
  if (net::ConnectUninterrupted(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    // Saved first, because close may overwrite errno.
    const int e = errno;
    ::close(fd);
    SetLastError(e == EAGAIN || e == EINPROGRESS ? ERROR_PIPE_BUSY
                 : e == EACCES || e == EPERM    ? ERROR_ACCESS_DENIED
                                                : ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  ucred peer{};
  socklen_t size = sizeof peer;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &peer, &size) != 0 || (peer.uid != 0 && peer.uid != ::getuid())) {
    ::close(fd);
    SetLastError(ERROR_ACCESS_DENIED);
    return nullptr;
  }
  // Blocking mode returns here; otherwise an empty socket would answer at once and the time limits
  // below would have no effect.
  const int flags = ::fcntl(fd, F_GETFL, 0);
  ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  // 1500 ms becomes 1 second and 500000 microseconds.
  timeval limit{};
  limit.tv_sec = static_cast<time_t>(readTimeoutMs / 1000);
  limit.tv_usec = static_cast<suseconds_t>((readTimeoutMs % 1000) * 1000);
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
  auto object = std::make_shared<FileObject>();
  object->fd = fd;
  object->linuxPath = path;
  // A socket has no file on disk to identify it, so the descriptor number tells open pipes apart.
  object->identity = FileIdentity{0, static_cast<ino_t>(fd)};
  object->canRead = true;
  object->canWrite = true;
  object->shareMode = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
  object->messagePipe = true;
  HANDLE h = InsertHandle(object);
  if (!h) SetLastError(ERROR_NOT_ENOUGH_MEMORY);
  return h;
}

}  // namespace platform
