// Kernel objects and waits: events, mutexes, semaphores, wait-all, time-outs on the injected
// clock, threads, stale handles, critical sections, interlocked operations, and named objects
// seen from a second process.
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/handle_table.h"
#include "platform/kernel.h"
#include "platform/time.h"

namespace {

// Runs a wait on another thread while the test moves a manual clock, so that a time-out
// happens without anyone sleeping.
DWORD WaitWhileClockMoves(platform::ManualClock& clock, HANDLE handle, DWORD timeoutMs,
                          uint64_t* waitedMs) {
  std::atomic<bool> done{false};
  // UINT64_MAX means the waiter has not read the clock yet. The loop below leaves the clock alone
  // until then, so no advance is missed in the measured time.
  std::atomic<uint64_t> startedAt{UINT64_MAX};
  DWORD result = 0;
  std::thread waiter([&] {
    // Read before the wait begins, so the measured time covers the whole wait and cannot come out
    // shorter than it.
    startedAt = clock.MonotonicMs();
    result = WaitForSingleObject(handle, timeoutMs);
    *waitedMs = clock.MonotonicMs() - startedAt;
    // Set last, after result and *waitedMs are written; the test thread reads those plain
    // variables only after the join.
    done = true;
  });
  while (!done) {
    // Each pass adds 50 ms, so a 5000 ms time-out needs about 100 passes and no real waiting.
    if (startedAt != UINT64_MAX) clock.AdvanceMs(50);
    std::this_thread::yield();
  }
  waiter.join();
  return result;
}

TEST(Event, AutoResetReleasesOneWaitManualResetStaysSet) {
  // The second argument chooses manual reset and the third the initial state: autoEvent starts
  // set, manualEvent starts clear.
  HANDLE autoEvent = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE manualEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_NE(autoEvent, nullptr);
  ASSERT_NE(manualEvent, nullptr);

  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(autoEvent, 0), WAIT_TIMEOUT);  // consumed

  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);
  ASSERT_TRUE(SetEvent(manualEvent));
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_OBJECT_0);  // still set
  ASSERT_TRUE(ResetEvent(manualEvent));
  EXPECT_EQ(WaitForSingleObject(manualEvent, 0), WAIT_TIMEOUT);

  CloseHandle(autoEvent);
  CloseHandle(manualEvent);
}

TEST(Event, SetFromAnotherThreadWakesWaiter) {
  HANDLE event = CreateEventA(nullptr, FALSE, FALSE, nullptr);
  // The set may come before or after the wait begins. An auto-reset event stays set until a wait
  // takes it, so both orders end the wait.
  std::thread setter([&] { SetEvent(event); });
  EXPECT_EQ(WaitForSingleObject(event, INFINITE), WAIT_OBJECT_0);
  setter.join();
  CloseHandle(event);
}

TEST(Wait, TimeOutFollowsTheInjectedClock) {
  platform::ManualClock clock(1000);
  platform::ScopedClockOverride use(&clock);
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  uint64_t waited = 0;
  EXPECT_EQ(WaitWhileClockMoves(clock, event, 5000, &waited), WAIT_TIMEOUT);
  // The clock starts at 1000, so the wait is due at 6000. The other thread may advance it further
  // before the waiter reads it again, hence "at least" and not "equal".
  EXPECT_GE(waited, 5000u);
  CloseHandle(event);
}

// A wait begun on a test's clock that is put back goes on on the system clock: it ends when its
// time has passed there, though the test's clock never moves again.
class ReadClock : public platform::ManualClock {
 public:
  using ManualClock::ManualClock;
  uint64_t MonotonicMs() override {
    // The count is atomic because the waiting thread raises it while the test thread polls it.
    ++reads;
    return ManualClock::MonotonicMs();
  }
  std::atomic<int> reads{0};
};

TEST(Wait, AWaitOutlivesTheClockItBeganOn) {
  static ReadClock clock(1000);  // the wait may read it after the test
  HANDLE event = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  DWORD result = 0;
  std::thread waiter;
  {
    // The override lasts only for this block, so it is taken away while the waiter is still inside
    // its wait.
    platform::ScopedClockOverride use(&clock);
    // Taken after the override is in place, so only reads made from here on count towards the two
    // awaited below.
    const int before = clock.reads;
    waiter = std::thread([&] { result = WaitForSingleObject(event, 200); });
    // Once the wait has read the clock twice it waits on it, not merely begins.
    while (clock.reads < before + 2) std::this_thread::yield();
  }
  // Joined outside the block on purpose: the manual clock stands at 1000 for good, so the 200 ms
  // can run out only once the system clock is back.
  waiter.join();
  EXPECT_EQ(result, static_cast<DWORD>(WAIT_TIMEOUT));
  CloseHandle(event);
}

// The three start as: a clear with manual reset, b set with auto reset, c a semaphore with one of
// at most five permits. Each successful wait-any changes that state, so the order of the checks
// matters.
TEST(Wait, AnyGivesLowestSignaledIndexAllNeedsEveryObject) {
  HANDLE a = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE b = CreateEventA(nullptr, FALSE, TRUE, nullptr);
  HANDLE c = CreateSemaphoreA(nullptr, 1, 5, nullptr);
  HANDLE handles[] = {a, b, c};

  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 1);  // b consumed
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_OBJECT_0 + 2);  // c taken
  EXPECT_EQ(WaitForMultipleObjects(3, handles, FALSE, 0), WAIT_TIMEOUT);

  // Wait-all takes nothing until everything is signaled at once.
  SetEvent(a);
  SetEvent(b);
  // a and b are set but c's count is still 0 from the earlier wait, so the wait-all cannot
  // succeed.
  EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_OBJECT_0);  // b was not consumed by the failed wait
  // The check above took b, so it is set again, and c goes back to a count of 1; now all three are
  // signaled together.
  SetEvent(b);
  ReleaseSemaphore(c, 1, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(3, handles, TRUE, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(b, 0), WAIT_TIMEOUT);  // auto-reset consumed by wait-all
  EXPECT_EQ(WaitForSingleObject(c, 0), WAIT_TIMEOUT);
  EXPECT_EQ(WaitForSingleObject(a, 0), WAIT_OBJECT_0);  // manual stays set

  for (HANDLE h : handles) CloseHandle(h);
}

TEST(Wait, BadArgumentsFailCleanly) {
  // The event is set, so a wait that overlooked the bad count would succeed at once and show up
  // here.
  HANDLE e = CreateEventA(nullptr, TRUE, TRUE, nullptr);
  EXPECT_EQ(WaitForMultipleObjects(0, &e, FALSE, 0), WAIT_FAILED);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_PARAMETER);
  // One handle more than the limit, all of them valid, so the count alone is the reason for the
  // refusal.
  std::vector<HANDLE> many(MAXIMUM_WAIT_OBJECTS + 1, e);
  EXPECT_EQ(WaitForMultipleObjects(static_cast<DWORD>(many.size()), many.data(), FALSE, 0), WAIT_FAILED);
  CloseHandle(e);
}

TEST(Handles, ClosedOrForgedHandleIsRefusedNotDereferenced) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  ASSERT_TRUE(CloseHandle(e));
  // If the slot is reused, a table that looked only at the slot would take the stale e for this
  // new event. The loop expects e to be refused all the same.
  HANDLE reused = CreateEventA(nullptr, TRUE, FALSE, nullptr);  // likely takes the same slot
  for (HANDLE bad : {e, reinterpret_cast<HANDLE>(0x12345678), reinterpret_cast<HANDLE>(1),
                     INVALID_HANDLE_VALUE, static_cast<HANDLE>(nullptr)}) {
    // Cleared on each pass, so that the error checked below comes from this SetEvent and not from
    // the handle before.
    SetLastError(0);
    EXPECT_FALSE(SetEvent(bad));
    EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
    EXPECT_EQ(WaitForSingleObject(bad, 0), WAIT_FAILED);
    EXPECT_FALSE(CloseHandle(bad));
  }
  // A handle of another kind is refused the same way.
  EXPECT_FALSE(ReleaseMutex(reused));
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  // This handle must still be open: neither the stale e nor the failed ReleaseMutex may have
  // closed it.
  CloseHandle(reused);
}

TEST(Handles, ClosingAWaitedHandleWakesTheWaiter) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> waiting{false};
  DWORD result = 0, error = 0;
  std::thread waiter([&] {
    // Set just before the wait, so it shows only that the thread has started, not that it is
    // waiting.
    waiting = true;
    result = WaitForSingleObject(e, INFINITE);
    // The last error belongs to the thread that failed, so it has to be read here and carried out
    // in a variable.
    error = GetLastError();
  });
  while (!waiting) std::this_thread::yield();
  // The waiter may not have registered yet; closing either fails its lookup or wakes it.
  CloseHandle(e);
  waiter.join();
  EXPECT_EQ(result, WAIT_FAILED);
  EXPECT_EQ(error, ERROR_INVALID_HANDLE);
}

TEST(Mutex, ReentrantForOwnerRefusedToOthersAndReleaseByOwnerOnly) {
  // Created already owned, which is the first level. The wait below adds a second, so exactly two
  // releases succeed and the third is refused.
  HANDLE m = CreateMutexA(nullptr, TRUE, nullptr);
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // second level
  DWORD otherWait = 0;
  BOOL otherRelease = TRUE;
  DWORD otherError = 0;
  // The thread is joined at once, so the plain locals it writes can be read afterwards without
  // locking. They start with values that differ from the expected ones.
  std::thread([&] {
    otherWait = WaitForSingleObject(m, 0);
    otherRelease = ReleaseMutex(m);
    otherError = GetLastError();
  }).join();
  EXPECT_EQ(otherWait, WAIT_TIMEOUT);
  EXPECT_FALSE(otherRelease);
  EXPECT_EQ(otherError, ERROR_NOT_OWNER);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_FALSE(ReleaseMutex(m));  // not owned any more
  CloseHandle(m);
}

TEST(Mutex, OwnerThreadEndingAbandonsIt) {
  HANDLE m = CreateMutexA(nullptr, FALSE, nullptr);
  // The thread takes the mutex and ends without releasing it, which is what abandons it.
  std::thread([&] { EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0); }).join();
  // An abandoned wait still grants ownership, which is why the release that follows succeeds.
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_ABANDONED_0);
  EXPECT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(WaitForSingleObject(m, 0), WAIT_OBJECT_0);  // abandonment is reported once
  ReleaseMutex(m);
  CloseHandle(m);
}

TEST(Semaphore, CountsAndRefusesPostsPastMaximum) {
  // Starts at 2 with a maximum of 3. Two waits bring it to 0 and the third times out.
  HANDLE s = CreateSemaphoreA(nullptr, 2, 3, nullptr);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(s, 0), WAIT_TIMEOUT);
  LONG previous = -1;
  // The count goes from 0 to 3 and the old count comes back. One more post would make 4, past the
  // maximum, and is refused.
  EXPECT_TRUE(ReleaseSemaphore(s, 3, &previous));
  EXPECT_EQ(previous, 0);
  EXPECT_FALSE(ReleaseSemaphore(s, 1, nullptr));
  EXPECT_EQ(GetLastError(), ERROR_TOO_MANY_POSTS);
  // An initial count above the maximum is refused at creation.
  EXPECT_EQ(CreateSemaphoreA(nullptr, 4, 3, nullptr), nullptr);
  CloseHandle(s);
}

TEST(NamedObjects, SameNameInProcessIsOneObject) {
  // The process id in the name keeps test runs going on at the same time from sharing objects.
  std::string name = "vyrcc-test-inproc-" + std::to_string(getpid());
  HANDLE first = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  // Both creations give a valid handle; only the last error tells a new object from one that was
  // already there.
  EXPECT_EQ(GetLastError(), ERROR_SUCCESS);
  HANDLE second = CreateEventA(nullptr, FALSE, TRUE, name.c_str());  // flags of the first stay
  EXPECT_EQ(GetLastError(), ERROR_ALREADY_EXISTS);
  HANDLE opened = OpenEventA(EVENT_ALL_ACCESS, FALSE, ("Local\\" + name).c_str());
  ASSERT_NE(opened, nullptr);
  // The second creation asked for a set event, yet the object is still clear: its initial state
  // was ignored along with its reset mode.
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_TIMEOUT);
  SetEvent(second);
  EXPECT_EQ(WaitForSingleObject(opened, 0), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(first, 0), WAIT_OBJECT_0);  // manual reset, as created first

  // The name belongs to an event: a mutex of that name is refused.
  EXPECT_EQ(CreateMutexA(nullptr, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_INVALID_HANDLE);
  for (HANDLE h : {first, second, opened}) CloseHandle(h);
  // The name lives as long as some handle to the object. With all three closed, there is nothing
  // left to open.
  EXPECT_EQ(OpenEventA(EVENT_ALL_ACCESS, FALSE, name.c_str()), nullptr);
  EXPECT_EQ(GetLastError(), ERROR_FILE_NOT_FOUND);
}

// Runs `body` in a forked child and gives its exit status (a test in the child reports
// failure through the status, since gtest's state is the parent's).
int InChild(int (*body)(const std::string&), const std::string& name) {
  pid_t pid = fork();
  // _exit leaves without running the exit handlers or flushing the stdio buffers copied from the
  // parent, so gtest output is not written twice. The body is a plain function pointer, so its
  // lambda can capture nothing and gets its data through the string.
  if (pid == 0) _exit(body(name));
  int status = 0;
  waitpid(pid, &status, 0);
  // 100 stands for a child that did not exit normally, such as one killed by a signal. The bodies
  // here return smaller codes, so the two cannot be confused.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 100;
}

TEST(Thread, ForkedChildReportsItsOwnIds) {
  // The child starts with a copy of the parent's memory, so a thread id remembered from before the
  // fork would still equal this one. It is passed over as text.
  DWORD parentThread = GetCurrentThreadId();
  auto child = [](const std::string& parent) {
    bool differs = GetCurrentThreadId() != std::stoul(parent);
    bool process = GetCurrentProcessId() == static_cast<DWORD>(getpid());
    return differs && process ? 0 : 1;
  };
  EXPECT_EQ(InChild(child, std::to_string(parentThread)), 0);
}

TEST(NamedObjects, MutexHeldHereIsSeenTakenFromAnotherProcess) {
  std::string name = "vyrcc-test-mutex-" + std::to_string(getpid());
  HANDLE m = CreateMutexA(nullptr, TRUE, name.c_str());
  ASSERT_NE(m, nullptr);
  auto childTries = [](const std::string& n) {
    // Asking for ownership at creation has no effect on a mutex that already exists, so the wait
    // below decides whether the child gets it.
    HANDLE h = CreateMutexA(nullptr, TRUE, n.c_str());
    if (!h) return 1;
    if (GetLastError() != ERROR_ALREADY_EXISTS) return 2;
    DWORD r = WaitForSingleObject(h, 0);
    // Released before the child exits, so the mutex is not left abandoned. An abandoned or failed
    // wait falls through to 3, apart from the time-out's 20.
    if (r == WAIT_OBJECT_0) return ReleaseMutex(h) ? 10 : 11;  // got it
    return r == WAIT_TIMEOUT ? 20 : 3;
  };
  EXPECT_EQ(InChild(childTries, name), 20);  // held here: the child times out
  ASSERT_TRUE(ReleaseMutex(m));
  EXPECT_EQ(InChild(childTries, name), 10);  // released: the child takes it
  CloseHandle(m);
}

TEST(NamedObjects, FailedWaitAllDoesNotKeepTheMutexFromOtherProcesses) {
  std::string name = "vyrcc-test-waitall-" + std::to_string(getpid());
  HANDLE m = CreateMutexA(nullptr, FALSE, name.c_str());
  HANDLE never = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  HANDLE both[] = {m, never};
  // m is free but the event is never set, so the wait-all fails and must leave m untaken.
  EXPECT_EQ(WaitForMultipleObjects(2, both, TRUE, 0), WAIT_TIMEOUT);
  auto childTakes = [](const std::string& n) {
    HANDLE h = OpenMutexA(MUTEX_ALL_ACCESS, FALSE, n.c_str());
    if (!h) return 1;
    // Only WAIT_OBJECT_0 counts: a time-out would mean that m is still held by the parent, and an
    // abandoned result is not accepted either.
    return WaitForSingleObject(h, 0) == WAIT_OBJECT_0 ? 0 : 2;
  };
  EXPECT_EQ(InChild(childTakes, name), 0);
  CloseHandle(m);
  CloseHandle(never);
}

TEST(NamedObjects, EventSetInAnotherProcessWakesWaiterHere) {
  std::string name = "vyrcc-test-event-" + std::to_string(getpid());
  HANDLE e = CreateEventA(nullptr, FALSE, FALSE, name.c_str());
  ASSERT_NE(e, nullptr);
  auto childSets = [](const std::string& n) {
    HANDLE h = OpenEventA(EVENT_ALL_ACCESS, FALSE, n.c_str());
    if (!h) return 1;
    return SetEvent(h) ? 0 : 2;
  };
  // InChild returns after the child has exited, so the set state has to outlast the process that
  // set it. The parent's open handle keeps the object in being meanwhile.
  EXPECT_EQ(InChild(childSets, name), 0);
  EXPECT_EQ(WaitForSingleObject(e, 10000), WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);  // auto-reset consumed
  CloseHandle(e);
}

TEST(NamedObjects, RuntimeFolderOpenToOthersIsRefused) {
  // A writable array, because mkdtemp replaces the X characters in place.
  char folder[] = "/tmp/vyrcc-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  std::string inner = std::string(folder) + "/vyrcc";
  ASSERT_EQ(mkdir(inner.c_str(), 0700), 0);
  // chmod sets the mode exactly, while the mode given to mkdir is cut down by the umask.
  chmod(inner.c_str(), 0755);  // readable by other users: not a place for our objects
  const char* saved = getenv("XDG_RUNTIME_DIR");
  // Copied before setenv, which may invalidate the pointer getenv gave.
  std::string savedValue = saved ? saved : "";
  setenv("XDG_RUNTIME_DIR", folder, 1);
  std::string name = "vyrcc-test-refused-" + std::to_string(getpid());
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, name.c_str());
  // Read at once, before the clean-up calls can change it. The environment and folders are put
  // back before the results are checked.
  DWORD error = GetLastError();
  if (saved) setenv("XDG_RUNTIME_DIR", savedValue.c_str(), 1);
  else unsetenv("XDG_RUNTIME_DIR");
  rmdir(inner.c_str());
  rmdir(folder);
  EXPECT_EQ(e, nullptr);
  EXPECT_EQ(error, ERROR_ACCESS_DENIED);
}

// Where the user's cross-process objects live when the session names no runtime folder of its
// own: in the user's cache folder, which no other user can make first, and only while that
// folder and ours are the user's alone.
TEST(NamedObjects, WithoutASessionRuntimeFolderTheUsersCacheFolderHoldsOurs) {
  char scratch[] = "/tmp/vyrcc-runtime-XXXXXX";
  ASSERT_NE(mkdtemp(scratch), nullptr);
  const std::string root = scratch;
  struct Saved {
    const char* name;
    std::string value;
    // Tells an unset variable from an empty one, so that each can be restored as it was.
    bool set;
  } saved[] = {{"XDG_RUNTIME_DIR", "", false}, {"XDG_CACHE_HOME", "", false}, {"HOME", "", false}};
  for (Saved& v : saved) {
    const char* now = getenv(v.name);
    v.set = now != nullptr;
    v.value = now ? now : "";
  }
  // Each row sets up its own home folder. The report from RuntimeFolder must contain `says` even
  // in the usable rows, where it tells why XDG_RUNTIME_DIR was passed over.
  struct Case {
    const char* name;
    const char* runtime;  // XDG_RUNTIME_DIR below the scratch folder; null: unset
    const char* prepare;  // "", "open" (ours made 0755), "link" (ours a link), "foreign" (the
                          // cache folder another user's)
    bool usable;
    const char* says;
  } cases[] = {
      {"unset", nullptr, "", true, "XDG_RUNTIME_DIR is not set"},
      {"missing", "missing", "", true, "cannot be read"},
      {"open to others", nullptr, "open", false, "is open to other users (mode 0755)"},
      {"a link", nullptr, "link", false, "is not a folder"},
      {"cache folder of another user", nullptr, "foreign", false, "belongs to user 4242"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    if (std::string(c.prepare) == "foreign" && geteuid() != 0) continue;  // giving a folder away needs root
    const std::string home = root + "/" + c.name;
    const std::string cache = home + "/.cache";
    const std::string ours = cache + "/vyrcc-run";
    ASSERT_EQ(mkdir(home.c_str(), 0700), 0);
    if (std::string(c.prepare) == "open") {
      ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
      ASSERT_EQ(mkdir(ours.c_str(), 0700), 0);
      ASSERT_EQ(chmod(ours.c_str(), 0755), 0);
    } else if (std::string(c.prepare) == "link") {
      ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
      // The link leads to a real folder of this user with mode 0700, so a check that followed it
      // would find nothing amiss. Only looking at the link itself gives "is not a folder".
      ASSERT_EQ(symlink(home.c_str(), ours.c_str()), 0);
    } else if (std::string(c.prepare) == "foreign") {
      ASSERT_EQ(mkdir(cache.c_str(), 0700), 0);
      // The same number appears in the text expected of the report.
      ASSERT_EQ(chown(cache.c_str(), 4242, 4242), 0);
    }
    setenv("HOME", home.c_str(), 1);
    // With XDG_CACHE_HOME unset, the cache folder follows from HOME as .cache, which is the path
    // `ours` is built on.
    unsetenv("XDG_CACHE_HOME");
    if (c.runtime) {
      // Nothing makes this folder, so the variable is set but names a path that does not exist.
      setenv("XDG_RUNTIME_DIR", (home + "/" + c.runtime).c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
    std::string report;
    const std::string folder = platform::RuntimeFolder(&report);
    EXPECT_NE(report.find(c.says), std::string::npos) << report;
    if (c.usable) {
      // The usable rows prepare neither .cache nor the folder inside it, so both must have been
      // made during the call.
      EXPECT_EQ(folder, ours);
      struct stat st {};
      // lstat does not follow links, so a link in this place would fail the folder check.
      ASSERT_EQ(lstat(ours.c_str(), &st), 0);
      EXPECT_TRUE(S_ISDIR(st.st_mode));
      EXPECT_EQ(st.st_mode & 0777, 0700u);
      EXPECT_EQ(st.st_uid, getuid());
      // Named objects work there.
      HANDLE e = CreateEventA(nullptr, TRUE, FALSE, ("vyrcc-test-cache-" + std::to_string(getpid())).c_str());
      EXPECT_NE(e, nullptr);
      if (e) CloseHandle(e);
    } else {
      EXPECT_EQ(folder, "");
      EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_ACCESS_DENIED));
      // Creating a named object must fail as well, rather than fall back to some other place.
      HANDLE e = CreateEventA(nullptr, TRUE, FALSE, ("vyrcc-test-cache-" + std::to_string(getpid())).c_str());
      EXPECT_EQ(e, nullptr);
    }
  }
  for (const Saved& v : saved) {
    if (v.set) {
      setenv(v.name, v.value.c_str(), 1);
    } else {
      unsetenv(v.name);
    }
  }
  std::error_code ignored;
  // The error_code overload keeps a failed clean-up from throwing. remove_all deletes a link
  // itself and does not go into the folder it names.
  std::filesystem::remove_all(root, ignored);
}

TEST(Event, PulseReleasesWaitersAndLeavesItReset) {
  HANDLE e = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  std::atomic<bool> done{false};
  DWORD result = 0;
  std::thread waiter([&] {
    result = WaitForSingleObject(e, INFINITE);
    done = true;
  });
  while (!done) {  // a pulse releases only threads already waiting
    // A pulse that comes before the waiter is registered is lost, so pulses are repeated until one
    // gets through. The event is clear again after each, as the last check confirms.
    PulseEvent(e);
    std::this_thread::yield();
  }
  waiter.join();
  EXPECT_EQ(result, WAIT_OBJECT_0);
  EXPECT_EQ(WaitForSingleObject(e, 0), WAIT_TIMEOUT);
  CloseHandle(e);
}

// Gives the thread's parameter back as its exit code, cut to 32 bits, so a test can pass in 42 and
// look for it at the end.
DWORD ReturnParameter(LPVOID p) { return static_cast<DWORD>(reinterpret_cast<uintptr_t>(p)); }

TEST(Thread, HandleSignalsAtExitWithExitCode) {
  DWORD tid = 0;
  HANDLE t = CreateThread(nullptr, 0, ReturnParameter, reinterpret_cast<LPVOID>(42), 0, &tid);
  ASSERT_NE(t, nullptr);
  EXPECT_NE(tid, 0u);
  EXPECT_NE(tid, GetCurrentThreadId());
  EXPECT_EQ(WaitForSingleObject(t, INFINITE), WAIT_OBJECT_0);
  DWORD code = 0;
  EXPECT_TRUE(GetExitCodeThread(t, &code));
  EXPECT_EQ(code, 42u);
  // The id can still be asked for after the thread has ended, as long as its handle is open.
  EXPECT_EQ(GetThreadId(t), tid);
  CloseHandle(t);
}

TEST(Thread, SuspendedThreadRunsOnlyAfterResume) {
  // Static, because the thread body must convert to a plain function pointer and so cannot capture
  // a local. It is reset below in case the test is run more than once in one process.
  static std::atomic<int> ran{0};
  ran = 0;
  auto body = [](LPVOID) -> DWORD {
    ran = 1;
    return 0;
  };
  HANDLE t = CreateThread(nullptr, 0, body, nullptr, CREATE_SUSPENDED, nullptr);
  DWORD code = 0;
  GetExitCodeThread(t, &code);
  // A suspended thread counts as running, so its exit code is STILL_ACTIVE although the body has
  // not begun.
  EXPECT_EQ(code, STILL_ACTIVE);
  EXPECT_EQ(ran.load(), 0);
  ResumeThread(t);
  WaitForSingleObject(t, INFINITE);
  EXPECT_EQ(ran.load(), 1);
  CloseHandle(t);
}

TEST(CriticalSection, ReentrantAndTryEnterFailsFromAnotherThreadWhileHeld) {
  CRITICAL_SECTION cs;
  InitializeCriticalSection(&cs);
  EnterCriticalSection(&cs);
  EXPECT_TRUE(TryEnterCriticalSection(&cs));  // the owner enters again
  BOOL other = TRUE;
  // This needs a second thread, since the owner's own try would succeed. Two levels are held here,
  // so it takes both leaves below to free the section.
  std::thread([&] { other = TryEnterCriticalSection(&cs); }).join();
  EXPECT_FALSE(other);
  LeaveCriticalSection(&cs);
  LeaveCriticalSection(&cs);
  std::thread([&] {
    other = TryEnterCriticalSection(&cs);
    // Left by the thread that entered it, so the section is free when it is deleted.
    if (other) LeaveCriticalSection(&cs);
  }).join();
  EXPECT_TRUE(other);
  DeleteCriticalSection(&cs);
}

TEST(Interlocked, ReturnValuesFollowWin32) {
  volatile LONG v = 5;
  // Increment and decrement return the new value, while the exchange and add calls return the old
  // one.
  EXPECT_EQ(InterlockedIncrement(&v), 6);
  EXPECT_EQ(InterlockedDecrement(&v), 5);
  EXPECT_EQ(InterlockedExchange(&v, 9), 5);
  // The second argument is the new value and the third the one compared with: v is 9 and not 7, so
  // 9 comes back and nothing is stored.
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 7), 9);  // no match: unchanged
  EXPECT_EQ(v, 9);
  EXPECT_EQ(InterlockedCompareExchange(&v, 1, 9), 9);
  EXPECT_EQ(v, 1);
  EXPECT_EQ(InterlockedExchangeAdd(&v, 10), 1);
  EXPECT_EQ(v, 11);
  volatile LONG wraps = 0x7FFFFFFF;
  // The largest LONG plus one wraps to the smallest, with no overflow error.
  EXPECT_EQ(InterlockedIncrement(&wraps), static_cast<LONG>(0x80000000u));
}

TEST(Interlocked, ConcurrentIncrementsAreNotLost) {
  volatile LONG counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      // Four threads add 10000 each. If the read, add and write were separate steps, two threads
      // could store the same value and the total would fall short of 40000.
      for (int i = 0; i < 10000; ++i) InterlockedIncrement(&counter);
    });
  for (auto& t : threads) t.join();
  EXPECT_EQ(counter, 40000);
}

}  // namespace
