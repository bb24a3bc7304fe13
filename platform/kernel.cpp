// Events, mutexes, semaphores, threads and the handle waits; critical sections and
// interlocked operations. Named events and mutexes are found by name inside the process and,
// through small files in the user's runtime folder, across the user's processes: presence
// and mutex ownership are open-file-description locks, an event's state is a shared word.
#include "platform/kernel.h"

#include <csignal>

#include <fcntl.h>
#include <pwd.h>
#include <pthread.h>
#include <sched.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <future>
#include <map>
#include <mutex>
#include <thread>

#include "platform/handle_table.h"
#include "platform/text.h"

namespace platform {
namespace {

// ---- cross-process backing -------------------------------------------------------------

bool OfdLock(int fd, short type, off_t start, bool wait) {
  // These locks belong to the open file, not to the process or thread: two separate opens conflict
  // even inside one process, and the kernel drops the locks when the last descriptor of that open
  // file is closed, also when the process dies. They require l_pid to be 0, which the zero
  // initialisation provides. A signal that interrupts the call only leads to another try; other
  // failures return false with errno set.
  struct flock fl = {};
  fl.l_type = type;
  fl.l_whence = SEEK_SET;
  fl.l_start = start;
  fl.l_len = 1;
  for (;;) {
    if (fcntl(fd, wait ? F_OFD_SETLKW : F_OFD_SETLK, &fl) == 0) return true;
    if (errno != EINTR) return false;
  }
}

// A file in the runtime folder that the user's processes holding the same named object share.
// Byte 1 carries the presence locks (shared while open); byte 0 a named mutex's ownership.
class SharedNameFile {
 public:
  // The locks go with the descriptor, so destroying the object gives up presence and any
  // ownership. Removing the file is separate work, done by Leave while the descriptor is still
  // open.
  ~SharedNameFile() {
    if (map_) munmap(map_, kSize);
    if (fd_ >= 0) close(fd_);
  }
  // Opens or creates the file; *creator tells whether no other process had it open.
  bool Open(const char* kind, std::string_view name, bool* creator) {
    std::string folder = RuntimeFolder();
    if (folder.empty()) return false;
    if (name.size() > 200) {
      SetLastError(ERROR_FILENAME_EXCED_RANGE);
      return false;
    }
    path_ = folder + "/" + kind + "-" + ObjectFileName(name);
    // O_CLOEXEC matters for the locks as well: a program started with exec would otherwise inherit
    // the open file and keep its locks held after this process has let go. O_NOFOLLOW makes the
    // open fail when the last part of the path is a link.
    fd_ = open(path_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd_ < 0) return FailFromErrno(errno);
    // An exclusive lock on byte 1 is granted only when no other open file has a lock there, so
    // getting it means nobody else is present. The creator keeps it exclusive until Publish, which
    // holds back newcomers while the initial state is written.
    if (OfdLock(fd_, F_WRLCK, 1, false)) {
      *creator = true;
      if (ftruncate(fd_, kSize) != 0) return FailFromErrno(errno);
    } else {
      *creator = false;
      // Waits until the creator has published, then holds the shared presence lock for as long as
      // the file stays open. Mapping before this could show an event's words before they are set.
      if (!OfdLock(fd_, F_RDLCK, 1, true)) return FailFromErrno(errno);
      struct stat st;
      // Touching a mapped page that lies wholly past the end of the file raises SIGBUS, so the
      // file must have its full size before it is mapped.
      if (fstat(fd_, &st) != 0 || st.st_size < static_cast<off_t>(kSize)) {
        if (ftruncate(fd_, kSize) != 0) return FailFromErrno(errno);
      }
    }
    void* m = mmap(nullptr, kSize, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
    if (m == MAP_FAILED) return FailFromErrno(errno);
    map_ = static_cast<uint32_t*>(m);
    return true;
  }
  // After the creator has written the initial state, other processes may come in.
  void Publish() { OfdLock(fd_, F_RDLCK, 1, false); }
  // Called when this process lets go: the last one present removes the file.
  void Leave() {
    // Turning the shared lock into an exclusive one works only when no other open file still holds
    // its presence lock. Otherwise the attempt fails at once and the file stays for the others.
    if (fd_ >= 0 && OfdLock(fd_, F_WRLCK, 1, false)) unlink(path_.c_str());
  }
  // The 16 bytes hold four 32-bit words, so index must be 0 to 3. The mapping is shared, so an
  // atomic store here is seen by the other processes that map the same file.
  std::atomic<uint32_t>* Word(int index) {
    return reinterpret_cast<std::atomic<uint32_t>*>(map_ + index);
  }
  // Ownership of byte 0 tells open files apart, not threads: asking again through the same
  // descriptor succeeds. MutexObject therefore keeps the owning thread itself and uses this lock
  // only against other processes.
  bool TryOwn() { return OfdLock(fd_, F_WRLCK, 0, false); }
  void Disown() {
    struct flock fl = {};
    fl.l_type = F_UNLCK;
    fl.l_whence = SEEK_SET;
    fl.l_start = 0;
    fl.l_len = 1;
    fcntl(fd_, F_OFD_SETLK, &fl);
  }

 private:
  static constexpr size_t kSize = 16;
  std::string path_;
  int fd_ = -1;
  uint32_t* map_ = nullptr;
};

// ---- objects ----------------------------------------------------------------------------

class EventObject : public KernelObject {
 public:
  EventObject(bool manual, bool initial) : KernelObject(ObjectKind::Event), manual_(manual) {
    local_ = initial;
  }
  // Word 0: state, word 1: manual-reset flag, in the shared file.
  void AttachShared(std::unique_ptr<SharedNameFile> file, bool creator) {
    // The creator must store both words before Publish lets others in. A process that joins takes
    // the manual-reset flag from the file, whatever its own constructor was given, because the
    // event's type is fixed by whoever made it.
    shared_ = std::move(file);
    if (creator) {
      shared_->Word(1)->store(manual_ ? 1 : 0);
      shared_->Word(0)->store(local_ ? 1 : 0);
      shared_->Publish();
    } else {
      manual_ = shared_->Word(1)->load() != 0;
    }
  }
  bool IsSignaledLocked(DWORD) override {
    if (!shared_) return local_;
    // consumed_ means that this process has already turned the shared word from 1 to 0 but no wait
    // has completed with it yet. Testing again must still answer yes, although the word now reads
    // 0.
    if (consumed_) return true;
    if (manual_) return shared_->Word(0)->load() != 0;
    // An auto-reset event shared with other processes is consumed when seen, so that two
    // processes never both take one signal; a wait that then does not complete keeps it.
    uint32_t one = 1;
    if (shared_->Word(0)->compare_exchange_strong(one, 0)) consumed_ = true;
    return consumed_;
  }
  // A manual-reset event stays signalled through a wait. For a shared auto-reset event the word
  // was already cleared by the test, so only the claim is used up here; a local one is cleared
  // now.
  void AcquireLocked(DWORD, bool*) override {
    if (manual_) return;
    if (shared_) consumed_ = false;
    else local_ = false;
  }
  // A change made by another process arrives only as a new value in the shared word, with no
  // SignalChangedLocked call on this side, so a shared event asks to be polled.
  bool NeedsPollingLocked() const override { return shared_ != nullptr; }
  // Ends a test that did not lead to an acquisition. If a wait for two objects finds this event
  // signalled and the other not, the word has gone from 1 to 0 and is put back to 1 here.
  void CancelProbeLocked() override {
    if (shared_ && consumed_) {
      consumed_ = false;
      shared_->Word(0)->store(1);  // give the signal back for other processes
    }
  }
  void SetLocked(bool state) {
    if (shared_) {
      // A reset also drops a signal claimed by an earlier test; otherwise CancelProbeLocked would
      // later write 1 and undo the reset.
      if (!state) consumed_ = false;
      shared_->Word(0)->store(state ? 1 : 0);
    } else {
      local_ = state;
    }
    if (state) SignalChangedLocked();
  }
  bool manual() const { return manual_; }
  void OnLastHandleClosed() override {
    if (shared_) shared_->Leave();
  }

 private:
  bool manual_;
  bool local_ = false;
  bool consumed_ = false;
  std::unique_ptr<SharedNameFile> shared_;
};

class MutexObject;
// Declared ahead because AcquireLocked needs it, while its body uses the per-thread list, which in
// turn needs the MutexObject type.
void NoteOwned(const std::shared_ptr<MutexObject>& mutex);

class MutexObject : public KernelObject, public std::enable_shared_from_this<MutexObject> {
 public:
  MutexObject() : KernelObject(ObjectKind::Mutex) {}
  void AttachShared(std::unique_ptr<SharedNameFile> file, bool creator) {
    shared_ = std::move(file);
    if (creator) shared_->Publish();
  }
  // Two levels decide. owner_ settles it between the threads of this process, and the thread that
  // owns the mutex may always take it again. Only when no thread here owns it is the file lock
  // tried against other processes; once gained it is remembered in fileOwned_, even before a
  // thread becomes the owner.
  bool IsSignaledLocked(DWORD tid) override {
    if (owner_ == tid) return true;
    if (owner_ != 0) return false;
    if (shared_ && !fileOwned_) fileOwned_ = shared_->TryOwn();
    return !shared_ || fileOwned_;
  }
  // Must run on the thread that tid names, since NoteOwned adds the mutex to the calling thread's
  // own list. The caller sets *abandoned to false beforehand, as this only ever writes true. The
  // mark is cleared when reported, so one owner is told of it. A repeated acquisition only raises
  // the count.
  void AcquireLocked(DWORD tid, bool* abandoned) override {
    if (owner_ == tid) {
      ++count_;
      return;
    }
    owner_ = tid;
    count_ = 1;
    if (abandoned_) {
      *abandoned = true;
      abandoned_ = false;
    }
    NoteOwned(shared_from_this());
  }
  bool NeedsPollingLocked() const override { return shared_ != nullptr; }
  void CancelProbeLocked() override {
    // Gives back a file lock that was gained by testing alone. With owner_ set, the lock belongs
    // to a real acquisition and must stay.
    if (shared_ && fileOwned_ && owner_ == 0) {
      shared_->Disown();
      fileOwned_ = false;
    }
  }
  DWORD ReleaseLocked(DWORD tid) {
    if (owner_ != tid) return ERROR_NOT_OWNER;
    // Acquisitions nest: after two of them the first release takes count_ from 2 to 1 and the
    // thread still owns the mutex; the second reaches 0 and frees it.
    if (--count_ == 0) FreeLocked();
    return ERROR_SUCCESS;
  }
  // Frees the mutex whatever its nesting count, and leaves the mark that AcquireLocked reports to
  // the next owner. The owner check makes this harmless for a mutex the thread has released in the
  // meantime.
  void AbandonLocked(DWORD tid) {
    if (owner_ != tid) return;
    abandoned_ = true;
    FreeLocked();
  }
  void OnLastHandleClosed() override {
    if (shared_) shared_->Leave();
  }

 private:
  // Owner, count and file lock are all cleared before the change is announced, so a waiter that
  // tests the mutex afterwards finds it free and can take the file lock anew.
  void FreeLocked() {
    owner_ = 0;
    count_ = 0;
    if (shared_ && fileOwned_) {
      shared_->Disown();
      fileOwned_ = false;
    }
    SignalChangedLocked();
  }
  DWORD owner_ = 0;
  int count_ = 0;
  bool abandoned_ = false;
  bool fileOwned_ = false;
  std::unique_ptr<SharedNameFile> shared_;
};

// Mutexes still owned when their thread ends are released as abandoned.
struct OwnedMutexes {
  // Weak references, so that having owned a mutex does not keep it alive after its handles are
  // closed. An entry says only that the thread took the mutex at some time; AbandonLocked checks
  // whether it still owns it.
  std::vector<std::weak_ptr<MutexObject>> list;
  // Runs on the ending thread as its thread-local objects are destroyed, so the id obtained here
  // is the owner's. WaitLock is needed because other threads may be testing the same mutexes.
  ~OwnedMutexes() {
    DWORD tid = GetCurrentThreadId();
    std::lock_guard<std::mutex> guard(WaitLock());
    for (auto& w : list)
      if (auto m = w.lock()) m->AbandonLocked(tid);
  }
};
thread_local OwnedMutexes t_ownedMutexes;

void NoteOwned(const std::shared_ptr<MutexObject>& mutex) {
  auto& list = t_ownedMutexes.list;
  for (auto it = list.begin(); it != list.end();) {
    if (it->expired()) it = list.erase(it);
    else ++it;
  }
  list.push_back(mutex);
}

class SemaphoreObject : public KernelObject {
 public:
  SemaphoreObject(LONG initial, LONG maximum)
      : KernelObject(ObjectKind::Semaphore), count_(initial), max_(maximum) {}
  bool IsSignaledLocked(DWORD) override { return count_ > 0; }
  void AcquireLocked(DWORD, bool*) override { --count_; }
  bool ReleaseLocked(LONG n, LONG* previous) {
    // Written as a subtraction so that the sum cannot overflow. With a maximum of 5 and a count of
    // 3, releasing 2 is allowed and releasing 3 is refused; a refusal changes neither the count
    // nor *previous.
    if (n <= 0 || n > max_ - count_) return false;
    if (previous) *previous = count_;
    count_ += n;
    SignalChangedLocked();
    return true;
  }

 private:
  LONG count_;
  LONG max_;
};

// The state shared by a thread's handles and the running thread itself. The fields that change
// after creation are guarded by WaitLock, which is also the lock resume_ waits with. exitCode_
// stays STILL_ACTIVE until the start routine has returned.
class ThreadObject : public KernelObject {
 public:
  ThreadObject() : KernelObject(ObjectKind::Thread) {}
  bool IsSignaledLocked(DWORD) override { return done_; }
  bool done_ = false;
  DWORD exitCode_ = STILL_ACTIVE;
  DWORD tid_ = 0;
  bool suspended_ = false;
  int priority_ = THREAD_PRIORITY_NORMAL;
  std::condition_variable resume_;
};

// ---- names ------------------------------------------------------------------------------

struct NameTable {
  std::mutex lock;
  pid_t pid = 0;  // a forked child starts with an empty table: the objects are its parent's
  // The table does not keep objects alive. A name whose object is gone stays as an expired entry
  // until the next lookup of that name removes it.
  std::map<std::string, std::weak_ptr<KernelObject>> objects;
};
NameTable& Names() {
  // Allocated once and not destroyed, so threads still running while the process exits can use the
  // table.
  static NameTable* t = new NameTable;
  return *t;
}

// Finds or makes a named object. `make` builds a new one (and attaches the cross-process
// backing); it sets *existedElsewhere when another process had the name.
template <class Make>
HANDLE OpenOrCreateNamed(LPCSTR name, ObjectKind kind, bool createIfMissing, Make make) {
  NameTable& t = Names();
  // Held from the lookup to the final insertion, including the call of make. Two threads asking
  // for one new name therefore cannot both miss it and build two objects.
  std::lock_guard<std::mutex> guard(t.lock);
  if (t.pid != getpid()) {
    t.objects.clear();
    t.pid = getpid();
  }
  std::string key(KernelObjectName(name));
  auto it = t.objects.find(key);
  if (it != t.objects.end()) {
    if (auto existing = it->second.lock()) {
      // Inside the process all kinds share one set of names: once an event "X" exists, asking for
      // a mutex "X" fails here instead of making a second object.
      if (existing->Kind() != kind) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
      }
      HANDLE h = InsertHandle(existing);
      if (h) SetLastError(createIfMissing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
      return h;
    }
    t.objects.erase(it);
  }
  bool existedElsewhere = false;
  std::shared_ptr<KernelObject> object = make(&existedElsewhere);
  if (!object) return nullptr;
  // Opening runs make too, as only the attempt to open the file shows whether another process has
  // the name. If none has, the object just made is unwanted: OnLastHandleClosed removes its file
  // again and the caller gets "not found".
  if (!createIfMissing && !existedElsewhere) {
    object->OnLastHandleClosed();
    SetLastError(ERROR_FILE_NOT_FOUND);
    return nullptr;
  }
  HANDLE h = InsertHandle(object);
  if (!h) return nullptr;
  // Entered only after the handle exists, so a failed insertion leaves no name behind.
  t.objects[key] = object;
  SetLastError(existedElsewhere && createIfMissing ? ERROR_ALREADY_EXISTS : ERROR_SUCCESS);
  return h;
}

std::string NarrowName(LPCWSTR name) {
  return WideToAnsi(std::u16string_view(name, WideLength(name)));
}

// Passed to WaitForWaitables together with the handle list of WaitForMultipleObjects. It turns
// false as soon as one of the handles has been closed. The list is a local of that function and so
// outlives the wait.
bool HandlesStillOpen(void* context) {
  auto* handles = static_cast<std::vector<HANDLE>*>(context);
  for (HANDLE h : *handles)
    if (!IsHandleOpenLocked(h)) return false;
  return true;
}

}  // namespace

// Both prefixes are dropped, so "Local\X", "Global\X" and "X" are one object. The match is
// case-sensitive and removes one prefix at most: "Global\Local\X" gives "Local\X". The result
// points into the argument's characters and must not outlive them.
std::string_view KernelObjectName(std::string_view name) {
  for (std::string_view prefix : {std::string_view("Local\\"), std::string_view("Global\\")})
    if (name.substr(0, prefix.size()) == prefix) return name.substr(prefix.size());
  return name;
}

// Different names, once the prefix is off, give different file names, because '%' is itself
// escaped. No slash can get through either: "Local\My App/1" becomes "My%20App%2F1", where '/' is
// 0x2F, so the high half gives '2' and the low half 'F'. The unsigned type keeps both indexes
// within 0 to 15 for bytes above 127.
std::string ObjectFileName(std::string_view name) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : KernelObjectName(name)) {
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
        c == '_' || c == '-') {
      out += static_cast<char>(c);
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

namespace {

// A folder that no other user can have made or may change: ours, a real folder (no link), and
// writable by us alone. `strict` also asks that no one else may read it.
bool FolderIsOwn(const std::string& folder, bool strict, std::string* why) {
  // lstat does not follow a link, so a link to a folder fails the folder test below. *why is
  // written only on failure. A folder of mode 0755 passes the loose test, as 0755 & 022 is 0, but
  // not the strict one, as 0755 & 077 is 055.
  struct stat st;
  char text[160];
  if (lstat(folder.c_str(), &st) != 0) {
    snprintf(text, sizeof text, "cannot be read (%s)", strerror(errno));
  } else if (!S_ISDIR(st.st_mode)) {
    snprintf(text, sizeof text, "is not a folder");
  } else if (st.st_uid != getuid()) {
    snprintf(text, sizeof text, "belongs to user %u", static_cast<unsigned>(st.st_uid));
  } else if ((st.st_mode & (strict ? 077 : 022)) != 0) {
    snprintf(text, sizeof text, "is open to other users (mode %04o)", static_cast<unsigned>(st.st_mode & 07777));
  } else {
    return true;
  }
  *why = "\"" + folder + "\" " + text;
  return false;
}

// The folder of the user's caches ($XDG_CACHE_HOME, else ~/.cache), made when missing.
std::string UserCacheFolder() {
  // Only works out the path; ChooseRuntimeFolder makes the folder. Values that are not absolute
  // are passed over, since they would depend on the current folder. The user database is the last
  // resort, and an empty result means no home was found.
  const char* cache = getenv("XDG_CACHE_HOME");
  if (cache != nullptr && *cache == '/') return cache;
  const char* home = getenv("HOME");
  std::string base;
  if (home != nullptr && *home == '/') {
    base = home;
  } else if (const passwd* user = getpwuid(getuid()); user != nullptr && user->pw_dir != nullptr) {
    base = user->pw_dir;
  }
  return base.empty() ? std::string() : base + "/.cache";
}

// The runtime folder and what the log should say of it; empty when none may be used.
std::string ChooseRuntimeFolder(std::string* note) {
  std::string why;
  const char* xdg = getenv("XDG_RUNTIME_DIR");
  std::string parent;
  // The order of the tests matters: why is filled only when the path is absolute and the folder
  // check fails. That is how the branches below tell the three reasons apart.
  const bool session = xdg != nullptr && *xdg == '/' && FolderIsOwn(xdg, false, &why);
  if (session) {
    parent = xdg;
  } else {
    // No runtime folder of the session: the user's cache folder holds ours, where no one else
    // can make it first (a shared folder such as /tmp could hold another user's copy).
    if (xdg == nullptr || *xdg == '\0') {
      why = "XDG_RUNTIME_DIR is not set";
    } else if (*xdg != '/') {
      why = std::string("XDG_RUNTIME_DIR \"") + xdg + "\" is not an absolute path";
    } else {
      why = "XDG_RUNTIME_DIR " + why;
    }
    parent = UserCacheFolder();
    if (parent.empty()) {
      *note = "no runtime folder: " + why + " and the user has no home folder";
      return {};
    }
    // Makes the last level only. An entry that already exists is accepted for now, whatever it is,
    // and judged by the FolderIsOwn call that follows.
    if (mkdir(parent.c_str(), 0700) != 0 && errno != EEXIST) {
      *note = "no runtime folder: " + why + "; \"" + parent + "\" cannot be made (" + strerror(errno) + ")";
      return {};
    }
    std::string parentWhy;
    // The loose test is enough for the parent: others may read it, but if they cannot write to it
    // they cannot replace the folder made inside. That inner folder gets the strict test.
    if (!FolderIsOwn(parent, false, &parentWhy)) {
      *note = "no runtime folder: " + why + "; " + parentWhy;
      return {};
    }
  }
  std::string folder = parent + (session ? "/vyrcc" : "/vyrcc-run");
  if (mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
    *note = "no runtime folder: \"" + folder + "\" cannot be made (" + strerror(errno) + ")";
    return {};
  }
  std::string folderWhy;
  // Checked after mkdir, because "already exists" says nothing about the owner, the mode or
  // whether it is a folder at all.
  if (!FolderIsOwn(folder, true, &folderWhy)) {
    *note = "no runtime folder: " + folderWhy;
    return {};
  }
  *note = "runtime folder \"" + folder + "\" (the user's own, mode 0700)";
  // why is still set here only when the cache folder stands in for the session's folder, so the
  // log tells the reason for that as well.
  if (!why.empty()) *note += ": " + why;
  return folder;
}

}  // namespace

// The choice is made afresh on each call, so a change in the environment or in the folders shows
// at the next one. The report is filled on success and on failure alike.
std::string RuntimeFolder(std::string* report) {
  std::string note;
  std::string folder = ChooseRuntimeFolder(&note);
  // Another user's folder (or a link planted in a shared folder) must never hold our objects.
  if (folder.empty()) SetLastError(ERROR_ACCESS_DENIED);
  if (report != nullptr) *report = std::move(note);
  return folder;
}

}  // namespace platform

using namespace platform;

// ---- handles ------------------------------------------------------------------------------

BOOL CloseHandle(HANDLE handle) { return RemoveHandle(handle) ? TRUE : FALSE; }

BOOL DuplicateHandle(HANDLE, HANDLE source, HANDLE, HANDLE* target, DWORD, BOOL, DWORD) {
  if (!target) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  // The new handle refers to the same object, not to a copy, so setting an event through one is
  // seen through the other. The unnamed parameters (processes, access, inheritance, options) have
  // no effect.
  auto object = LookupHandle(source);
  if (!object) return FALSE;
  *target = InsertHandle(object);
  return *target ? TRUE : FALSE;
}

HANDLE GetCurrentProcess() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1)); }
// A fixed value meaning "the calling thread", not an entry made by InsertHandle. Functions that
// accept it compare against it before they look a handle up.
HANDLE GetCurrentThread() { return reinterpret_cast<HANDLE>(static_cast<intptr_t>(-2)); }

// ---- events -------------------------------------------------------------------------------

HANDLE CreateEventA(LPSECURITY_ATTRIBUTES, BOOL manualReset, BOOL initialState, LPCSTR name) {
  if (!name || !*name) {
    HANDLE h = InsertHandle(std::make_shared<EventObject>(manualReset, initialState));
    if (h) SetLastError(ERROR_SUCCESS);
    return h;
  }
  // The lambda runs only when the process does not have the name yet. For an event already open
  // here both state arguments are ignored; for one open in another process, AttachShared takes
  // over the type and leaves its state alone.
  return OpenOrCreateNamed(name, ObjectKind::Event, true, [&](bool* existed) {
    auto event = std::make_shared<EventObject>(manualReset, initialState);
    auto file = std::make_unique<SharedNameFile>();
    bool creator = false;
    if (!file->Open("event", name, &creator)) return std::shared_ptr<KernelObject>();
    *existed = !creator;
    event->AttachShared(std::move(file), creator);
    return std::static_pointer_cast<KernelObject>(event);
  });
}

HANDLE CreateEventW(LPSECURITY_ATTRIBUTES sa, BOOL manualReset, BOOL initialState, LPCWSTR name) {
  if (!name) return CreateEventA(sa, manualReset, initialState, nullptr);
  // The converted string is a temporary that lives until the call has returned. An empty name
  // stays empty and so still means an unnamed event.
  return CreateEventA(sa, manualReset, initialState, NarrowName(name).c_str());
}

HANDLE OpenEventA(DWORD, BOOL, LPCSTR name) {
  if (!name || !*name) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  return OpenOrCreateNamed(name, ObjectKind::Event, false, [&](bool* existed) {
    // The two values are placeholders: AttachShared loads the real type from the file of an
    // existing event, and a file made by this attempt is discarded by OpenOrCreateNamed.
    auto event = std::make_shared<EventObject>(false, false);
    auto file = std::make_unique<SharedNameFile>();
    bool creator = false;
    if (!file->Open("event", name, &creator)) return std::shared_ptr<KernelObject>();
    *existed = !creator;
    event->AttachShared(std::move(file), creator);
    return std::static_pointer_cast<KernelObject>(event);
  });
}

// how is 0 to set, 1 to reset and anything else to pulse. WaitLock is held across the change and
// the waking, so no wait can test the event in between.
static BOOL ChangeEvent(HANDLE handle, int how) {
  auto event = LookupHandleAs<EventObject>(handle, ObjectKind::Event);
  if (!event) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  if (how == 0) {
    event->SetLocked(true);
  } else if (how == 1) {
    event->SetLocked(false);
  } else {
    // Releases the threads waiting now (one for an auto-reset event); leaves it reset.
    event->SetLocked(false);
    event->PulseLocked(event->manual());
  }
  return TRUE;
}

BOOL SetEvent(HANDLE event) { return ChangeEvent(event, 0); }
BOOL ResetEvent(HANDLE event) { return ChangeEvent(event, 1); }
BOOL PulseEvent(HANDLE event) { return ChangeEvent(event, 2); }

// ---- mutexes ------------------------------------------------------------------------------

static HANDLE MakeMutex(BOOL initialOwner, LPCSTR name, bool create) {
  // Stays empty when the mutex was found in this process's table, since the lambda does not run
  // then. That, along with the last error, tells a new mutex from an existing one.
  std::shared_ptr<MutexObject> made;
  HANDLE h;
  if (!name || !*name) {
    if (!create) {
      SetLastError(ERROR_INVALID_PARAMETER);
      return nullptr;
    }
    made = std::make_shared<MutexObject>();
    h = InsertHandle(made);
    if (h) SetLastError(ERROR_SUCCESS);
  } else {
    h = OpenOrCreateNamed(name, ObjectKind::Mutex, create, [&](bool* existed) {
      auto mutex = std::make_shared<MutexObject>();
      auto file = std::make_unique<SharedNameFile>();
      bool creator = false;
      if (!file->Open("mutex", name, &creator)) return std::shared_ptr<KernelObject>();
      *existed = !creator;
      mutex->AttachShared(std::move(file), creator);
      made = mutex;
      return std::static_pointer_cast<KernelObject>(mutex);
    });
  }
  // As on Windows, an existing mutex is not taken by initialOwner.
  if (h && initialOwner && GetLastError() != ERROR_ALREADY_EXISTS && made) {
    // The initial ownership goes through an ordinary wait, so it also takes the file lock and is
    // noted for abandonment. The wait may change the last error, which callers read to learn
    // whether the mutex existed, so it is put back.
    DWORD saved = GetLastError();
    WaitForSingleObject(h, 0);
    SetLastError(saved);
  }
  return h;
}

HANDLE CreateMutexA(LPSECURITY_ATTRIBUTES, BOOL initialOwner, LPCSTR name) {
  return MakeMutex(initialOwner, name, true);
}
HANDLE CreateMutexW(LPSECURITY_ATTRIBUTES sa, BOOL initialOwner, LPCWSTR name) {
  if (!name) return CreateMutexA(sa, initialOwner, nullptr);
  return CreateMutexA(sa, initialOwner, NarrowName(name).c_str());
}
HANDLE OpenMutexA(DWORD, BOOL, LPCSTR name) { return MakeMutex(FALSE, name, false); }

BOOL ReleaseMutex(HANDLE handle) {
  auto mutex = LookupHandleAs<MutexObject>(handle, ObjectKind::Mutex);
  if (!mutex) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  // Ownership is per thread: a release from any other thread fails with ERROR_NOT_OWNER and leaves
  // the mutex as it was.
  DWORD err = mutex->ReleaseLocked(GetCurrentThreadId());
  if (err != ERROR_SUCCESS) {
    SetLastError(err);
    return FALSE;
  }
  return TRUE;
}

// ---- semaphores ---------------------------------------------------------------------------

HANDLE CreateSemaphoreA(LPSECURITY_ATTRIBUTES, LONG initialCount, LONG maximumCount, LPCSTR name) {
  if (maximumCount <= 0 || initialCount < 0 || initialCount > maximumCount) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // The flag is left untouched, so OpenOrCreateNamed takes the semaphore as not existing
  // elsewhere. The counts are captured by reference, which holds because make is used only before
  // this function returns.
  auto make = [&](bool*) {
    return std::static_pointer_cast<KernelObject>(
        std::make_shared<SemaphoreObject>(initialCount, maximumCount));
  };
  // Named semaphores are shared inside the process only.
  if (name && *name) return OpenOrCreateNamed(name, ObjectKind::Semaphore, true, make);
  bool unused = false;
  HANDLE h = InsertHandle(make(&unused));
  if (h) SetLastError(ERROR_SUCCESS);
  return h;
}

BOOL ReleaseSemaphore(HANDLE handle, LONG releaseCount, LONG* previousCount) {
  auto semaphore = LookupHandleAs<SemaphoreObject>(handle, ObjectKind::Semaphore);
  if (!semaphore) return FALSE;
  std::lock_guard<std::mutex> guard(WaitLock());
  if (!semaphore->ReleaseLocked(releaseCount, previousCount)) {
    // ReleaseLocked refuses for two reasons with one answer; the sign of the count tells which it
    // was.
    SetLastError(releaseCount <= 0 ? ERROR_INVALID_PARAMETER : ERROR_TOO_MANY_POSTS);
    return FALSE;
  }
  return TRUE;
}

// ---- waits --------------------------------------------------------------------------------

DWORD WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
  return WaitForMultipleObjects(1, &handle, FALSE, milliseconds);
}

DWORD WaitForMultipleObjects(DWORD count, const HANDLE* handles, BOOL waitAll, DWORD milliseconds) {
  if (count == 0 || count > MAXIMUM_WAIT_OBJECTS || !handles) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return WAIT_FAILED;
  }
  // These references keep the objects alive for the length of the wait, even if another thread
  // closes a handle meanwhile.
  std::vector<std::shared_ptr<Waitable>> objects;
  // A copy, so the list that HandlesStillOpen reads does not change if the caller's array does.
  std::vector<HANDLE> list(handles, handles + count);
  for (HANDLE h : list) {
    auto object = LookupHandle(h);
    if (!object) return WAIT_FAILED;  // ERROR_INVALID_HANDLE set
    objects.push_back(object);
  }
  return WaitForWaitables(objects, waitAll != FALSE, milliseconds, HandlesStillOpen, &list);
}

// ---- threads ------------------------------------------------------------------------------

namespace {
// 0 means "not asked yet"; the kernel gives no thread the id 0.
thread_local DWORD t_threadId = 0;
// A forked child runs on a thread with a new id; the cached one is the parent's.
void ForgetThreadIdInChild() { t_threadId = 0; }
// The child handler runs in the new process on its only thread, so it clears the very copy that
// thread will read. Without it the child would go on using its parent's id as mutex owner.
const int g_atforkRegistered = pthread_atfork(nullptr, nullptr, ForgetThreadIdInChild);
}  // namespace

DWORD GetCurrentThreadId() {
  (void)g_atforkRegistered;
  if (t_threadId == 0) t_threadId = static_cast<DWORD>(syscall(SYS_gettid));
  return t_threadId;
}

DWORD GetCurrentProcessId() { return static_cast<DWORD>(getpid()); }

void Sleep(DWORD milliseconds) {
  // Zero gives up the processor without a fixed delay, as SwitchToThread does.
  if (milliseconds == 0) {
    sched_yield();
    return;
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(milliseconds));
}

BOOL SwitchToThread() {
  sched_yield();
  return TRUE;
}

HANDLE CreateThread(LPSECURITY_ATTRIBUTES, SIZE_T, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                    DWORD flags, DWORD* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
  }
  // Shared by the handle table and the new thread, so the caller may close the handle while the
  // thread still runs.
  auto object = std::make_shared<ThreadObject>();
  object->suspended_ = (flags & CREATE_SUSPENDED) != 0;
  HANDLE h = InsertHandle(object);
  if (!h) return nullptr;
  // Owned jointly with the thread, which may still be inside set_value when this function has its
  // result and returns.
  auto started = std::make_shared<std::promise<DWORD>>();
  std::future<DWORD> tid = started->get_future();
  try {
    std::thread([object, start, parameter, started] {
      {
        std::unique_lock<std::mutex> lock(WaitLock());
        // The id is handed over before the wait for resumption, so creation completes for a
        // suspended thread too. Waiting on resume_ releases WaitLock, which ResumeThread needs to
        // clear the flag.
        object->tid_ = GetCurrentThreadId();
        started->set_value(object->tid_);
        object->resume_.wait(lock, [&] { return !object->suspended_; });
      }
      DWORD code = start(parameter);
      // Exit code and done_ change under one hold of the lock, so whoever sees the thread finished
      // also reads its final code.
      std::lock_guard<std::mutex> guard(WaitLock());
      object->exitCode_ = code;
      object->done_ = true;
      object->SignalChangedLocked();
    }).detach();
  } catch (const std::system_error&) {
    // No thread was started, so the handle that was inserted beforehand has to be taken back.
    RemoveHandle(h);
    SetLastError(ERROR_NOT_ENOUGH_MEMORY);
    return nullptr;
  }
  // Waits for the new thread to report its id, for which that thread must get WaitLock. Calling
  // CreateThread with WaitLock held would therefore block for good.
  DWORD id = tid.get();
  if (threadId) *threadId = id;
  SetLastError(ERROR_SUCCESS);
  return h;
}

DWORD ResumeThread(HANDLE thread) {
  auto object = LookupHandleAs<ThreadObject>(thread, ObjectKind::Thread);
  if (!object) return static_cast<DWORD>(-1);
  std::lock_guard<std::mutex> guard(WaitLock());
  // Suspension is a flag and not a count, so the result is 1 for the call that lets the thread
  // start and 0 for later ones.
  DWORD previous = object->suspended_ ? 1 : 0;
  object->suspended_ = false;
  object->resume_.notify_all();
  return previous;
}

namespace {
struct BeginThreadArgs {
  unsigned (*start)(void*);
  void* argument;
};
DWORD BeginThreadTrampoline(LPVOID p) {
  // The trampoline takes ownership of the arguments and frees them once the start routine has
  // returned. Its purpose is to fit the routine's signature to the one CreateThread calls.
  std::unique_ptr<BeginThreadArgs> args(static_cast<BeginThreadArgs*>(p));
  return args->start(args->argument);
}
}  // namespace

uintptr_t _beginthreadex(void*, unsigned, unsigned (*start)(void*), void* argument, unsigned flags,
                         unsigned* threadId) {
  if (!start) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  auto* args = new BeginThreadArgs{start, argument};
  DWORD id = 0;
  HANDLE h = CreateThread(nullptr, 0, BeginThreadTrampoline, args, flags, &id);
  if (!h) {
    // The trampoline never ran, so the arguments still belong to this function.
    delete args;
    return 0;
  }
  if (threadId) *threadId = id;
  return reinterpret_cast<uintptr_t>(h);
}

BOOL GetExitCodeThread(HANDLE thread, DWORD* exitCode) {
  auto object = LookupHandleAs<ThreadObject>(thread, ObjectKind::Thread);
  if (!object) return FALSE;
  if (!exitCode) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> guard(WaitLock());
  *exitCode = object->exitCode_;
  return TRUE;
}

DWORD GetThreadId(HANDLE thread) {
  if (thread == GetCurrentThread()) return GetCurrentThreadId();
  auto object = LookupHandleAs<ThreadObject>(thread, ObjectKind::Thread);
  if (!object) return 0;
  std::lock_guard<std::mutex> guard(WaitLock());
  return object->tid_;
}

BOOL SetThreadPriorityById(DWORD threadId, int priority) {
  // To the scheduling calls below 0 means the calling thread, so an unset id would quietly change
  // the wrong thread.
  if (threadId == 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const pid_t tid = static_cast<pid_t>(threadId);
  int nice_value = 0;
  switch (priority) {
    case THREAD_PRIORITY_IDLE: nice_value = 19; break;
    case THREAD_PRIORITY_LOWEST: nice_value = 10; break;
    case THREAD_PRIORITY_BELOW_NORMAL: nice_value = 5; break;
    case THREAD_PRIORITY_NORMAL: nice_value = 0; break;
    case THREAD_PRIORITY_ABOVE_NORMAL: nice_value = -5; break;
    case THREAD_PRIORITY_HIGHEST: nice_value = -10; break;
    // Tries round-robin real time at its lowest level. Where the system refuses, the thread gets
    // nice -15 instead, one step above what the highest ordinary level uses.
    case THREAD_PRIORITY_TIME_CRITICAL: {
      sched_param param{};
      param.sched_priority = sched_get_priority_min(SCHED_RR);
      if (sched_setscheduler(tid, SCHED_RR, &param) == 0) return TRUE;
      nice_value = -15;
      break;
    }
    default:
      SetLastError(ERROR_INVALID_PARAMETER);
      return FALSE;
  }
  if (priority != THREAD_PRIORITY_TIME_CRITICAL) {
    // Leaving real time, where an earlier call put the thread.
    sched_param param{};
    sched_setscheduler(tid, SCHED_OTHER, &param);
  }
  // On Linux the nice value belongs to each thread, and PRIO_PROCESS accepts a thread id. A lower
  // value usually needs a privilege, so raising a thread may end in ERROR_ACCESS_DENIED.
  if (setpriority(PRIO_PROCESS, static_cast<id_t>(tid), nice_value) != 0) {
    SetLastError(errno == ESRCH ? ERROR_INVALID_HANDLE : ERROR_ACCESS_DENIED);
    return FALSE;
  }
  return TRUE;
}

DWORD_PTR SetThreadAffinityMaskById(DWORD threadId, DWORD_PTR mask) {
  const pid_t tid = static_cast<pid_t>(threadId);
  cpu_set_t previous;
  CPU_ZERO(&previous);
  // The old mask is read before anything changes, as it is the return value; 0 is kept for
  // failure. An id of 0 is refused because it would mean the calling thread.
  if (threadId == 0 || mask == 0 || sched_getaffinity(tid, sizeof previous, &previous) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  cpu_set_t wanted;
  CPU_ZERO(&wanted);
  // Bit n stands for processor n: a mask of 5 allows processors 0 and 2.
  for (unsigned bit = 0; bit < sizeof(DWORD_PTR) * 8; ++bit)
    if (mask & (static_cast<DWORD_PTR>(1) << bit)) CPU_SET(bit, &wanted);
  if (sched_setaffinity(tid, sizeof wanted, &wanted) != 0) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return 0;
  }
  DWORD_PTR old_mask = 0;
  for (unsigned bit = 0; bit < sizeof(DWORD_PTR) * 8; ++bit)
    if (CPU_ISSET(bit, &previous)) old_mask |= static_cast<DWORD_PTR>(1) << bit;
  // A thread allowed on processors past the mask's width still had a previous mask.
  return old_mask ? old_mask : ~static_cast<DWORD_PTR>(0);
}

BOOL SetThreadPriority(HANDLE thread, int priority) {
  if (thread == GetCurrentThread()) {
    // The calling thread's level is applied directly, with no object to record it in, and a
    // refusal by the system is not reported.
    SetThreadPriorityById(GetCurrentThreadId(), priority);
    return TRUE;
  }
  auto object = LookupHandleAs<ThreadObject>(thread, ObjectKind::Thread);
  if (!object) return FALSE;
  DWORD tid = 0;
  {
    // The lock covers only the object's fields; the system calls are made after it is released,
    // with the copied id.
    std::lock_guard<std::mutex> guard(WaitLock());
    object->priority_ = priority;
    tid = object->tid_;
  }
  // The level is kept even where the system refuses to apply it, as a thread that cannot be
  // raised still runs; its callers read it back with GetThreadPriority.
  if (tid != 0) SetThreadPriorityById(tid, priority);
  return TRUE;
}

int GetThreadPriority(HANDLE thread) {
  if (thread == GetCurrentThread()) return THREAD_PRIORITY_NORMAL;
  auto object = LookupHandleAs<ThreadObject>(thread, ObjectKind::Thread);
  if (!object) return 0x7FFFFFFF;  // THREAD_PRIORITY_ERROR_RETURN
  std::lock_guard<std::mutex> guard(WaitLock());
  return object->priority_;
}

// ---- critical sections ------------------------------------------------------------------

void InitializeCriticalSection(LPCRITICAL_SECTION section) {
  // A recursive mutex, because the owning thread may enter a section again and must then leave it
  // as many times. The section owns it until DeleteCriticalSection, so initialising twice without
  // deleting would lose the first one.
  section->impl = new std::recursive_mutex;
}

// The spin count is ignored; success is reported because an allocation failure throws.
BOOL InitializeCriticalSectionAndSpinCount(LPCRITICAL_SECTION section, DWORD) {
  InitializeCriticalSection(section);
  return TRUE;
}

void EnterCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->impl)->lock();
}

BOOL TryEnterCriticalSection(LPCRITICAL_SECTION section) {
  return static_cast<std::recursive_mutex*>(section->impl)->try_lock() ? TRUE : FALSE;
}

void LeaveCriticalSection(LPCRITICAL_SECTION section) {
  static_cast<std::recursive_mutex*>(section->impl)->unlock();
}

// No thread may hold the section or be waiting for it. Afterwards impl is null, and the section
// must be initialised again before it is entered.
void DeleteCriticalSection(LPCRITICAL_SECTION section) {
  delete static_cast<std::recursive_mutex*>(section->impl);
  section->impl = nullptr;
}

// ---- interlocked --------------------------------------------------------------------------

LONG InterlockedIncrement(volatile LONG* t) { return __atomic_add_fetch(t, 1, __ATOMIC_SEQ_CST); }
// Increment and decrement return the new value, while the exchange and add functions return the
// old one.
LONG InterlockedDecrement(volatile LONG* t) { return __atomic_sub_fetch(t, 1, __ATOMIC_SEQ_CST); }
LONG InterlockedExchange(volatile LONG* t, LONG v) {
  return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
LONG InterlockedCompareExchange(volatile LONG* t, LONG exchange, LONG comparand) {
  // When the comparison fails, the builtin writes the current value into comparand; when it
  // succeeds, comparand already equals it. Either way the old value is returned. With comparand 5
  // and exchange 9, a target of 5 becomes 9 and gives 5, while a target of 7 stays and gives 7.
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
LONG InterlockedExchangeAdd(volatile LONG* t, LONG v) {
  // Returns the value from before the addition: adding 3 to 10 leaves 13 and gives 10.
  return __atomic_fetch_add(t, v, __ATOMIC_SEQ_CST);
}
LONGLONG InterlockedIncrement64(volatile LONGLONG* t) {
  return __atomic_add_fetch(t, 1, __ATOMIC_SEQ_CST);
}
LONGLONG InterlockedDecrement64(volatile LONGLONG* t) {
  return __atomic_sub_fetch(t, 1, __ATOMIC_SEQ_CST);
}
LONGLONG InterlockedCompareExchange64(volatile LONGLONG* t, LONGLONG exchange, LONGLONG comparand) {
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}
void* InterlockedExchangePointer(void* volatile* t, void* v) {
  return __atomic_exchange_n(t, v, __ATOMIC_SEQ_CST);
}
void* InterlockedCompareExchangePointer(void* volatile* t, void* exchange, void* comparand) {
  __atomic_compare_exchange_n(t, &comparand, exchange, false, __ATOMIC_SEQ_CST, __ATOMIC_SEQ_CST);
  return comparand;
}

BOOL IsDebuggerPresent() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    // The label is 10 characters long, and strtol skips the blank after it. The number is the id
    // of the tracing process, 0 when there is none. If the file cannot be read the answer is
    // FALSE.
    if (line.rfind("TracerPid:", 0) == 0) return std::strtol(line.c_str() + 10, nullptr, 10) != 0 ? TRUE : FALSE;
  }
  return FALSE;
}

// A breakpoint the debugger can step over: SIGTRAP, which both compilers raise the same way.
void DebugBreak() { std::raise(SIGTRAP); }

namespace {
int g_terminationPipe[2] = {-1, -1};
std::atomic<void (*)()> g_terminationHandler{nullptr};

// Only async-signal-safe work here: the watcher thread does the rest.
void TerminationSignal(int) {
  // The signal may arrive between a failed call and the code that reads its errno, so the value is
  // put back.
  const int saved = errno;
  const char byte = 1;
  if (::write(g_terminationPipe[1], &byte, 1) < 0) {
  }
  errno = saved;
}
}  // namespace

void OnTerminationRequest(void (*handler)()) {
  // Stored on each call and ahead of the one-time setup, so the watcher finds the latest handler
  // when the signal comes.
  g_terminationHandler = handler;
  static std::once_flag once;
  std::call_once(once, [] {
    // Without the pipe nothing else is set up: SIGTERM keeps its present effect, and call_once
    // does not try again.
    if (::pipe2(g_terminationPipe, O_CLOEXEC) != 0) return;
    std::thread([] {
      char byte = 0;
      // Sleeps until the signal handler writes its byte. The registered function then runs on this
      // ordinary thread, so it may lock and allocate, which a signal handler may not.
      while (::read(g_terminationPipe[0], &byte, 1) < 0 && errno == EINTR) {
      }
      if (void (*run)() = g_terminationHandler.load()) run();
      // The handler has 15 seconds to bring the process to its end. After that _Exit stops it
      // without running destructors or exit functions, which might hang; the status is 128 + 15 =
      // 143, as a shell reports for SIGTERM.
      std::this_thread::sleep_for(std::chrono::seconds(15));
      std::_Exit(128 + SIGTERM);
    }).detach();
    struct sigaction action {};
    // Installed last, so the pipe and its reader exist before the first signal can reach
    // TerminationSignal.
    action.sa_handler = TerminationSignal;
    sigemptyset(&action.sa_mask);
    // The first request goes to the watcher; the disposition then reverts, so a second one
    // ends the process at once.
    action.sa_flags = SA_RESTART | SA_RESETHAND;
    sigaction(SIGTERM, &action, nullptr);
  });
}
