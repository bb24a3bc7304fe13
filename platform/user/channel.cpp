// The cross-process channel: a listening Unix socket per process ("user.<pid>.sock" in the
// runtime folder) answering two requests, "find a top-level window" and "post a registered
// message". Every connection is checked for the same user id before anything is read; the
// requests are small fixed records and every length is bounded.
#include <dirent.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "platform/error.h"
#include "platform/kernel.h"
#include "platform/net/interrupted.h"
#include "platform/user/channel.h"
#include "platform/user/user_internal.h"

namespace platform::user {
namespace {

// First word of each request. The decoder rejects a mismatch as soon as eight bytes have arrived.
constexpr uint32_t kMagic = 0x55525956;  // "VYRU" little-endian
constexpr uint32_t kOpFind = 1;
constexpr uint32_t kOpPost = 2;
// Limit in bytes for each of the two names, so the longest find request is 16 + 1024 + 1024 = 2064
// bytes.
constexpr size_t kMaxName = 1024;

// Set only under g_startLock, after the listener thread has been started.
std::atomic<bool> g_started{false};
std::mutex g_startLock;

// Listener, connector and exit handler all build the path here. PeerPids parses the same pattern,
// so the two must change together.
std::string SocketPath(DWORD pid) {
  return platform::RuntimeFolder() + "/user." + std::to_string(pid) + ".sock";
}

// Loops because send may take only part of the data. MSG_NOSIGNAL turns a closed peer into an
// error return instead of a SIGPIPE, which by default would end the process.
bool WriteAll(int fd, const void* data, size_t size) {
  const char* p = static_cast<const char*>(data);
  while (size > 0) {
    ssize_t n = ::send(fd, p, size, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Succeeds only when all the bytes have arrived. A peer that closes early (recv gives 0) or a
// receive time-out counts as failure, and the buffer may then be partly filled.
bool ReadAll(int fd, void* data, size_t size) {
  char* p = static_cast<char*>(data);
  while (size > 0) {
    ssize_t n = ::recv(fd, p, size, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    p += n;
    size -= static_cast<size_t>(n);
  }
  return true;
}

// Writes the low byte first whatever the machine's order: 0x01020304 goes out as 04 03 02 01.
void PutU32(std::string& out, uint32_t v) {
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
void PutU64(std::string& out, uint64_t v) {
  for (int i = 0; i < 8; i++) out.push_back(static_cast<char>((v >> (8 * i)) & 0xFF));
}
// The top byte is cast before its shift because, as a promoted int, a value of 0x80 or more would
// overflow into the sign. Reading bytewise also allows unaligned positions.
uint32_t GetU32(const unsigned char* p) {
  return p[0] | (p[1] << 8) | (p[2] << 16) | (static_cast<uint32_t>(p[3]) << 24);
}
uint64_t GetU64(const unsigned char* p) {
  return GetU32(p) | (static_cast<uint64_t>(GetU32(p + 4)) << 32);
}

// The kernel supplies these credentials, so the peer cannot state its own. A failed lookup counts
// as a different user.
bool PeerIsSameUser(int fd) {
  struct ucred cred {};
  socklen_t len = sizeof cred;
  if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &cred, &len) != 0) return false;
  return cred.uid == ::getuid();
}

// Serves one connection: one request, one u32 answer.
void Serve(int fd) {
  if (!PeerIsSameUser(fd)) return;
  // Connections are served one at a time, so a client that goes silent for two seconds in a recv
  // is dropped instead of holding up those behind it.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  std::vector<uint8_t> buffer;
  ChannelRequest request;
  size_t used = 0;
  for (;;) {
    // The whole buffer is decoded again after each chunk: negative drops the connection without an
    // answer, zero asks for more bytes, positive means complete. The first pass sees an empty
    // buffer, which is simply incomplete.
    int state = DecodeChannelRequest(buffer.data(), buffer.size(), &request, &used);
    if (state < 0) return;
    if (state > 0) break;
    uint8_t chunk[512];
    ssize_t n = ::recv(fd, chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    buffer.insert(buffer.end(), chunk, chunk + n);
  }
  uint32_t answer = 0;
  if (request.op == kOpFind) {
    // A null name matches anything, which is not the same as an empty name; the any flags keep the
    // two apart across the socket.
    HWND h = FindLocalWindow(nullptr, nullptr, request.anyClass ? nullptr : request.className.c_str(),
                             request.anyTitle ? nullptr : request.title.c_str());
    answer = HandleToId(h);
    WriteAll(fd, &answer, sizeof answer);
    return;
  }
  // The range is checked on the receiving side too, since RemoteBroadcast sends without testing
  // it. The refusal is an answer of 0.
  if (request.op != kOpPost || !MessageMayCrossProcesses(request.message)) {
    WriteAll(fd, &answer, sizeof answer);
    return;
  }
  WPARAM w = static_cast<WPARAM>(request.wParam);
  LPARAM l = static_cast<LPARAM>(request.lParam);
  HWND target = HWND_BROADCAST;
  // 0xFFFF is the id RemoteBroadcast sends, and it keeps the broadcast target. Any other id must
  // name a window whose remotePid is 0, so a message is not passed on to a further process. The
  // lock covers only this lookup, not the socket write below.
  if (request.window != 0xFFFF) {
    target = IdToHandle(request.window);
    std::lock_guard<std::mutex> lock(Lock());
    Window* win = FindWindowLocked(target);
    if (win == nullptr || win->remotePid != 0) target = nullptr;
  }
  // The sender learns that the message was accepted before it is queued here: a process that
  // ends as soon as it has read the message must not turn a delivered message into a failure.
  answer = target != nullptr ? 1 : 0;
  WriteAll(fd, &answer, sizeof answer);
  if (target != nullptr) PostMessageA(target, request.message, w, l);
}

// Runs on the detached thread. An interrupted accept or a client that gave up early costs only
// that attempt. Serve returns from many places without closing the socket, so it is closed here.
void Listen(int listener) {
  for (;;) {
    int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      return;
    }
    Serve(fd);
    ::close(fd);
  }
}

// Returns a connected socket that the caller must close, or -1. The path needs room for its
// terminating zero, hence the refusal when its length equals the size of sun_path.
int Connect(DWORD pid) {
  std::string path = SocketPath(pid);
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return -1;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  if (platform::net::ConnectUninterrupted(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    // A refused connection alone is not proof: a live process may have bound its socket and not be
    // listening yet. Signal 0 only probes the pid, and ESRCH confirms it is gone. The order
    // matters, as kill overwrites the errno left by the connect.
    if (errno == ECONNREFUSED && ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH) {
      ::unlink(path.c_str());  // left behind by a process that is gone
    }
    ::close(fd);
    return -1;
  }
  // The peer must be ours too: a socket planted by someone else is not trusted.
  if (!PeerIsSameUser(fd)) {
    ::close(fd);
    return -1;
  }
  // Bounds the wait for the answer in Ask, so a hung peer cannot block the caller forever.
  timeval tv{2, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  return fd;
}

// One connection per request. False means the exchange failed, and the answer is then not to be
// used; a peer's refusal is true with an answer of 0.
bool Ask(DWORD pid, const std::string& request, uint32_t* answer) {
  int fd = Connect(pid);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, request.data(), request.size()) && ReadAll(fd, answer, sizeof *answer);
  ::close(fd);
  return ok;
}

// A snapshot taken from the socket file names; a listed process may have ended by the time it is
// asked, which Connect handles.
std::vector<DWORD> PeerPids() {
  std::vector<DWORD> pids;
  std::string folder = platform::RuntimeFolder();
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) return pids;
  while (dirent* e = ::readdir(dir)) {
    unsigned long pid = 0;
    char tail[8] = {0};
    // For "user.12.sock" the pattern reads 12 and then "ck". The suffix test turns away names such
    // as "user.12.socks"; subtracting 5 cannot underflow, as a match has at least ten characters.
    // Leaving out our own pid keeps a broadcast from coming back to this process.
    if (std::sscanf(e->d_name, "user.%lu.so%2s", &pid, tail) == 2 &&
        std::strcmp(e->d_name + std::strlen(e->d_name) - 5, ".sock") == 0 &&
        pid != GetCurrentProcessId()) {
      pids.push_back(static_cast<DWORD>(pid));
    }
  }
  ::closedir(dir);
  return pids;
}

// Asks the peers in directory order and takes the first window found; peers that fail to answer
// are passed over. Names are cut to kMaxName because the decoder rejects longer ones.
HWND RemoteFind(const char* className, const char* title) {
  std::string request;
  PutU32(request, kMagic);
  PutU32(request, kOpFind);
  size_t cl = className ? std::min(std::strlen(className), kMaxName) : 0;
  size_t tl = title ? std::min(std::strlen(title), kMaxName) : 0;
  // With class "Edit" and a null title the lengths are 4 and 0xFFFFFFFF, and the request is 20
  // bytes.
  PutU32(request, className ? static_cast<uint32_t>(cl) : 0xFFFFFFFFu);
  PutU32(request, title ? static_cast<uint32_t>(tl) : 0xFFFFFFFFu);
  if (className) request.append(className, cl);
  if (title) request.append(title, tl);
  for (DWORD pid : PeerPids()) {
    uint32_t id = 0;
    if (Ask(pid, request, &id) && id != 0) {
      return RemoteWindowHandle(pid, id, className ? className : "", title ? title : "");
    }
  }
  return nullptr;
}

// Four 32-bit words and two 64-bit ones make the fixed 32 bytes whose offsets DecodeChannelRequest
// reads.
std::string PostRequest(DWORD windowId, UINT message, WPARAM wParam, LPARAM lParam) {
  std::string request;
  PutU32(request, kMagic);
  PutU32(request, kOpPost);
  PutU32(request, windowId);
  PutU32(request, message);
  PutU64(request, static_cast<uint64_t>(wParam));
  PutU64(request, static_cast<uint64_t>(lParam));
  return request;
}

// TRUE means the peer accepted the message, not that a window has handled it. A failed exchange
// and a refusal both end as ERROR_INVALID_WINDOW_HANDLE.
BOOL RemoteDeliver(DWORD pid, DWORD windowId, UINT message, WPARAM wParam, LPARAM lParam) {
  if (!MessageMayCrossProcesses(message)) {
    SetLastError(ERROR_ACCESS_DENIED);
    return FALSE;
  }
  uint32_t answer = 0;
  if (!Ask(pid, PostRequest(windowId, message, wParam, lParam), &answer) || answer == 0) {
    SetLastError(ERROR_INVALID_WINDOW_HANDLE);
    return FALSE;
  }
  return TRUE;
}

// Best effort: peers are asked in turn, and failures and refusals are ignored.
void RemoteBroadcast(UINT message, WPARAM wParam, LPARAM lParam) {
  std::string request = PostRequest(0xFFFF, message, wParam, lParam);
  for (DWORD pid : PeerPids()) {
    uint32_t answer = 0;
    Ask(pid, request, &answer);
  }
}

}  // namespace

// Returns 1 for a complete request, 0 when more bytes are needed and -1 for a malformed one. Both
// outputs may be null and are written only on 1; used then tells how many bytes the request took.
int DecodeChannelRequest(const uint8_t* bytes, size_t length, ChannelRequest* request, size_t* used) {
  if (length < 8) return 0;
  if (GetU32(bytes) != kMagic) return -1;
  uint32_t op = GetU32(bytes + 4);
  ChannelRequest r;
  r.op = op;
  if (op == kOpFind) {
    if (length < 16) return 0;
    uint32_t classLen = GetU32(bytes + 8), titleLen = GetU32(bytes + 12);
    // 0xFFFFFFFF stands for "any" (a null pointer on the caller's side).
    r.anyClass = classLen == 0xFFFFFFFFu;
    r.anyTitle = titleLen == 0xFFFFFFFFu;
    // Checked before waiting for the names, so an oversized length is refused after 16 bytes
    // instead of being buffered.
    if ((!r.anyClass && classLen > kMaxName) || (!r.anyTitle && titleLen > kMaxName)) return -1;
    // The "any" mark must count as zero bytes here, or it would be added as a length of about four
    // billion.
    size_t cl = r.anyClass ? 0 : classLen, tl = r.anyTitle ? 0 : titleLen;
    if (length < 16 + cl + tl) return 0;
    r.className.assign(reinterpret_cast<const char*>(bytes + 16), cl);
    r.title.assign(reinterpret_cast<const char*>(bytes + 16 + cl), tl);
    // A name with a zero byte inside cannot name a window.
    if (r.className.find('\0') != std::string::npos || r.title.find('\0') != std::string::npos) return -1;
    if (used != nullptr) *used = 16 + cl + tl;
  } else if (op == kOpPost) {
    if (length < 32) return 0;
    r.window = GetU32(bytes + 8);
    r.message = GetU32(bytes + 12);
    r.wParam = GetU64(bytes + 16);
    r.lParam = GetU64(bytes + 24);
    if (used != nullptr) *used = 32;
  } else {
    return -1;
  }
  if (request != nullptr) *request = std::move(r);
  return 1;
}

// The range Windows gives to registered messages: 0xC000 passes, 0xBFFF does not. Lower messages
// can carry pointers, which mean nothing in another process.
bool MessageMayCrossProcesses(UINT message) { return message >= 0xC000 && message <= 0xFFFF; }

// Repeated calls return true without a second listener. A failure leaves g_started false, so a
// later call can try again.
bool StartProcessChannel() {
  std::lock_guard<std::mutex> guard(g_startLock);
  if (g_started) return true;
  std::string folder = platform::RuntimeFolder();
  if (folder.empty()) return false;
  std::string path = SocketPath(GetCurrentProcessId());
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  if (path.size() >= sizeof addr.sun_path) return false;
  std::memcpy(addr.sun_path, path.c_str(), path.size() + 1);
  int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ::unlink(path.c_str());
  // The unlink comes first because bind fails on an existing path, which an earlier process with
  // the same pid may have left.
  if (::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(fd, 16) != 0) {
    ::close(fd);
    return false;
  }
  // Installed only once the socket listens, so a failed start leaves the hooks as they were.
  RemoteHooks& hooks = Remote();
  hooks.find = RemoteFind;
  hooks.deliver = RemoteDeliver;
  hooks.broadcast = RemoteBroadcast;
  // The thread owns the listening socket from here and is never joined.
  std::thread(Listen, fd).detach();
  g_started = true;
  // Runs on a normal exit only; after a crash the file stays until a peer's Connect removes it.
  // The lambda rebuilds the path because atexit takes a plain function without captures.
  std::atexit([] { ::unlink(SocketPath(GetCurrentProcessId()).c_str()); });
  return true;
}

}  // namespace platform::user
