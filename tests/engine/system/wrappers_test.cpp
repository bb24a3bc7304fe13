// Engine system objects: events, threads, aligned memory, the wrap-extended tick, the
// file object, the containers and the CPU-load computation.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "engine/system/aligned_malloc.h"
#include "engine/system/clock_source.h"
#include "engine/system/containers.h"
#include "engine/system/cpu.h"
#include "engine/system/event_wrapper.h"
#include "engine/system/file_wrapper.h"
#include "engine/system/sync.h"
#include "engine/system/thread_wrapper.h"
#include "engine/system/tick_time.h"

using namespace engine;

namespace {
// Exercises the system wrappers against real threads, files and kernel data, and replaces the
// clock where a result depends on time. Tests with threads use events, waiting counts or Stop to
// reach a known state before they check anything. The tick tests install FakeClock through
// ClockScope, because TickTime keeps state between calls. The file tests each work in a temporary
// directory, and the CPU tests feed in counter text of known values.
class FakeClock : public ClockSource {
 public:
  uint32_t TimeGetTime() override { return tick; }
  uint64_t SystemTimeAsFileTime() override { return file_time; }
  uint32_t tick = 0;
  uint64_t file_time = kFileTimeTo1970;
};

// Resets TickTime on entry and on exit, since the last tick and the wraps it remembers would
// otherwise carry over from one clock to the next and look like a wrap.
struct ClockScope {
  explicit ClockScope(FakeClock* c) {
    SetClockSourceForTesting(c);
    TickTime::ResetForTesting();
  }
  ~ClockScope() {
    SetClockSourceForTesting(nullptr);
    TickTime::ResetForTesting();
  }
};
}  // namespace

TEST(EventWrapper, AutoResetSignalIsConsumedByOneWait) {
  std::unique_ptr<EventWrapper> e(EventWrapper::Create());
  // A wait of 0 only polls: a new event starts unsignaled, and the first successful wait uses the
  // signal up.
  EXPECT_EQ(kEventTimeout, e->Wait(0));
  e->Set();
  EXPECT_EQ(kEventSignaled, e->Wait(0));
  EXPECT_EQ(kEventTimeout, e->Wait(0));
}

TEST(EventWrapper, OneShotTimerSetsTheEvent) {
  std::unique_ptr<EventWrapper> e(EventWrapper::Create());
  // The event is due after 1 ms; the 5000 ms below is only a limit for a slow machine.
  ASSERT_TRUE(e->StartTimer(false, 1));
  EXPECT_EQ(kEventSignaled, e->Wait(5000));
  EXPECT_TRUE(e->StopTimer());
}

TEST(ThreadWrapper, RunsUntilTheRunFunctionReturnsFalse) {
  struct State {
    std::atomic<int> calls{0};
    std::unique_ptr<EventWrapper> done{EventWrapper::Create()};
  } state;
  // The lambda captures nothing, so it converts to a plain function pointer; the state travels
  // through the void pointer.
  auto run = [](void* p) {
    auto* s = static_cast<State*>(p);
    // Calls 1 to 4 return true and the thread calls again. The fifth sets the event and returns
    // false, which ends the loop, so the count stays at exactly 5.
    if (++s->calls < 5) return true;
    s->done->Set();
    return false;
  };
  std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(run, &state, kNormalPriority, "worker"));
  unsigned int id = 0;
  ASSERT_TRUE(t->Start(id));
  ASSERT_EQ(kEventSignaled, state.done->Wait(5000));
  EXPECT_TRUE(t->Stop());
  EXPECT_EQ(5, state.calls.load());
  // A stopped thread can be started again.
  state.calls = 0;
  // The first wait consumed the signal, so the next one can only be satisfied by the second run.
  ASSERT_TRUE(t->Start(id));
  ASSERT_EQ(kEventSignaled, state.done->Wait(5000));
  EXPECT_TRUE(t->Stop());
}

TEST(ThreadWrapper, EdgeCases) {
  auto never = [](void*) { return false; };
  std::unique_ptr<ThreadWrapper> idle(ThreadWrapper::CreateThread(never, nullptr));
  EXPECT_TRUE(idle->Stop()) << "a thread never started counts as stopped";

  std::unique_ptr<ThreadWrapper> no_fn(ThreadWrapper::CreateThread(nullptr, nullptr));
  unsigned int id;
  EXPECT_FALSE(no_fn->Start(id));

  std::string long_name(80, 'n');
  std::unique_ptr<ThreadWrapper> named(ThreadWrapper::CreateThread(never, nullptr, kNormalPriority, long_name.c_str()));
  EXPECT_EQ(63u, std::strlen(named->name()));

  const int two[] = {0, 2};
  // The call fails without a running thread, yet the mask is recorded: processors 0 and 2 give
  // bits 0 and 2.
  EXPECT_FALSE(named->SetAffinity(two, 2)) << "no running thread to place";
  EXPECT_EQ(0b101u, named->affinity_mask());
  // Processor numbers wrap at 32, so 33 sets bit 1. The new mask replaces the old one instead of
  // adding to it.
  const int high[] = {33};
  named->SetAffinity(high, 1);
  EXPECT_EQ(0b10u, named->affinity_mask());
}

namespace {
// One field of /proc/self/task/<tid>/status or stat, as the kernel reports it.
std::string TaskStatusField(unsigned int tid, const std::string& key) {
  FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/status").c_str(), "r");
  if (!f) return {};
  char line[512];
  std::string value;
  while (std::fgets(line, sizeof line, f)) {
    std::string l(line);
    // Matching the colon too keeps a key from matching a longer name, as Cpus_allowed would match
    // Cpus_allowed_list. A file that cannot be opened and a missing field both give an empty
    // string.
    if (l.rfind(key + ":", 0) == 0) {
      value = l.substr(key.size() + 1);
      value.erase(0, value.find_first_not_of(" \t"));
      value.erase(value.find_last_not_of(" \t\n") + 1);
    }
  }
  std::fclose(f);
  return value;
}

int TaskNice(unsigned int tid) {
  FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/stat").c_str(), "r");
  // 1000 lies outside the nice range of -20 to 19, so a failure cannot pass for a real value.
  if (!f) return 1000;
  char buf[1024] = {0};
  size_t n = std::fread(buf, 1, sizeof buf - 1, f);
  std::fclose(f);
  std::string stat(buf, n);
  // Fields after the command name, which ends at the last ')': state is field 3, nice 19.
  std::string rest = stat.substr(stat.rfind(')') + 2);
  std::vector<std::string> fields;
  size_t start = 0;
  while (start < rest.size()) {
    size_t end = rest.find(' ', start);
    if (end == std::string::npos) end = rest.size();
    fields.push_back(rest.substr(start, end - start));
    start = end + 1;
  }
  // Index 0 is field 3, so field 19 is at index 16.
  return fields.size() > 16 ? std::atoi(fields[16].c_str()) : 1000;
}

// Keeps a thread alive but idle while it is inspected. Run returns true each time, so it is called
// again until the thread is told to stop; the 50 ms wait bounds how long that can go unnoticed.
struct Parked {
  std::unique_ptr<EventWrapper> release{EventWrapper::Create()};
  static bool Run(void* p) {
    static_cast<Parked*>(p)->release->Wait(50);
    return true;
  }
};
}  // namespace

TEST(ThreadWrapper, RunningThreadTakesItsAffinityAndPriority) {
  Parked parked;
  std::unique_ptr<ThreadWrapper> t(ThreadWrapper::CreateThread(&Parked::Run, &parked, kLowPriority, "parked"));
  unsigned int id = 0;
  ASSERT_TRUE(t->Start(id));
  // The id must be the kernel's thread id, since the helpers look it up under /proc.
  ASSERT_NE(0u, id);
  // A lowered priority needs no privilege: the kernel shows the thread at nice 5.
  EXPECT_EQ(5, TaskNice(id));

  const int first[] = {0};
  EXPECT_TRUE(t->SetAffinity(first, 1));
  EXPECT_EQ("0", TaskStatusField(id, "Cpus_allowed_list"));
  const int absent[] = {31};
  // Processor 31 is sure to be missing only on a machine with fewer than 32.
  if (std::thread::hardware_concurrency() < 32) {
    EXPECT_FALSE(t->SetAffinity(absent, 1)) << "no such processor";
    EXPECT_EQ("0", TaskStatusField(id, "Cpus_allowed_list")) << "a refused mask changes nothing";
  }
  // The alive flag is cleared before the wake-up, so that the thread finds it cleared when Run
  // returns and does not park again.
  t->SetNotAlive();
  parked.release->Set();
  EXPECT_TRUE(t->Stop());
}

TEST(RWLockWrapper, WaitingWriterGoesBeforeLaterReaders) {
  std::unique_ptr<RWLockWrapper> lock(RWLockWrapper::CreateRWLock());
  std::mutex order_lock;
  std::vector<std::string> order;
  auto note = [&](const char* who) {
    std::lock_guard<std::mutex> l(order_lock);
    order.push_back(who);
  };
  // Held by the test thread so that the writer has to queue. The reader starts only once the
  // writer is waiting, and must queue behind it although the lock is only held shared.
  lock->AcquireLockShared();  // the first reader
  std::thread writer([&] {
    lock->AcquireLockExclusive();
    note("writer");
    lock->ReleaseLockExclusive();
  });
  while (lock->WritersWaiting() == 0) std::this_thread::yield();
  std::thread reader([&] {
    lock->AcquireLockShared();
    note("reader");
    lock->ReleaseLockShared();
  });
  while (lock->ReadersWaiting() == 0) std::this_thread::yield();
  // Both threads are known to be waiting at this point, so the order noted depends on the lock and
  // not on which thread started faster.
  lock->ReleaseLockShared();
  writer.join();
  reader.join();
  EXPECT_EQ((std::vector<std::string>{"writer", "reader"}), order);
}

TEST(AlignedMalloc, RefusesBadArgumentsAndAlignsOn64Bit) {
  // Refused in turn: an alignment that is no power of two, a size of zero and an alignment of
  // zero.
  EXPECT_EQ(nullptr, AlignedMalloc(10, 3));
  EXPECT_EQ(nullptr, AlignedMalloc(0, 8));
  EXPECT_EQ(nullptr, AlignedMalloc(8, 0));
  for (size_t alignment : {8u, 16u, 64u, 4096u}) {
    void* p = AlignedMalloc(100, alignment);
    ASSERT_NE(nullptr, p);
    EXPECT_EQ(0u, reinterpret_cast<uintptr_t>(p) % alignment);
    std::memset(p, 0xAB, 100);
    AlignedFree(p);  // would crash under ASan if the stored pointer were cut to 32 bits
  }
  AlignedFree(nullptr);
}

TEST(TickTime, CountsOnlyGenuineWraps) {
  FakeClock clock;
  ClockScope scope(&clock);
  clock.tick = 0xF0000001u;
  EXPECT_EQ(0xF0000001LL, TickTime::Now());
  clock.tick = 5;
  // The fall from 0xF0000001 to 5 counts as one wrap, which adds 2^32 to the result.
  EXPECT_EQ((1LL << 32) + 5, TickTime::Now());
  // Drops the wrap counted above; otherwise the last check would see 2^32 + 5.
  TickTime::ResetForTesting();
  clock.tick = 0xE0000000u;
  TickTime::Now();
  clock.tick = 5;
  EXPECT_EQ(5, TickTime::Now()) << "a drop from 0xE0000000 is not a wrap";
}

class FileWrapperTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The random seed and the test's name go into the path, so that tests do not share a
    // directory.
    dir_ = std::filesystem::temp_directory_path() / ("engine_fw_" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) +
                                                     "_" + ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::create_directories(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(const char* name) { return (dir_ / name).string(); }
  std::filesystem::path dir_;
};

TEST_F(FileWrapperTest, MaximumSizeRefusesTheBlockThatWouldPassIt) {
  std::unique_ptr<FileWrapper> f(FileWrapper::Create());
  ASSERT_EQ(0, f->OpenFile(Path("out.bin").c_str(), false));
  f->SetMaxFileSize(100);
  char block[90] = {0};
  ASSERT_TRUE(f->Write(block, 90));
  // 90 + 11 would make 101 bytes, one too many. The refused block writes nothing and leaves the
  // file open, so the 10 bytes that fill it to exactly 100 still fit.
  EXPECT_FALSE(f->Write(block, 11));
  EXPECT_TRUE(f->Write(block, 10));
  f->CloseFile();
  EXPECT_EQ(100u, std::filesystem::file_size(Path("out.bin")));
}

TEST_F(FileWrapperTest, AShortWriteFailsAndClosesTheFile) {
  std::unique_ptr<FileWrapper> f(FileWrapper::Create());
  if (f->OpenFile("/dev/full", false) != 0) GTEST_SKIP() << "no /dev/full here";
  std::vector<char> block(100000, 1);
  // The block is larger than the stream's buffer: the device takes part of it, then is full.
  EXPECT_FALSE(f->Write(block.data(), static_cast<int>(block.size())));
  EXPECT_FALSE(f->Open());
  EXPECT_FALSE(f->Write(block.data(), 10));
}

TEST_F(FileWrapperTest, ShortReadClosesUnlessLooping) {
  {
    // The inner scope destroys the writer before the file is opened for reading.
    std::unique_ptr<FileWrapper> w(FileWrapper::Create());
    ASSERT_EQ(0, w->OpenFile(Path("in.bin").c_str(), false));
    char data[140] = {0};
    w->Write(data, sizeof data);
  }
  char buf[100];
  for (bool loop : {false, true}) {
    std::unique_ptr<FileWrapper> f(FileWrapper::Create());
    ASSERT_EQ(0, f->OpenFile(Path("in.bin").c_str(), true, loop));
    EXPECT_EQ(100, f->Read(buf, 100));
    // Only 40 of the 140 bytes are left. The short count is returned in both modes, but without
    // looping the file is closed as well, and Rewind then fails.
    EXPECT_EQ(40, f->Read(buf, 100));
    EXPECT_EQ(loop, f->Open());
    EXPECT_EQ(loop ? 0 : -1, f->Rewind());
  }
}

TEST_F(FileWrapperTest, FileNameIsCutToTheCallersBuffer) {
  std::unique_ptr<FileWrapper> f(FileWrapper::Create());
  char name[8];
  EXPECT_EQ(-1, f->FileName(name, sizeof name));
  std::string path = Path("recording.pcm");
  ASSERT_EQ(0, f->OpenFile(path.c_str(), false));
  // Cutting the name is not an error: the 8-byte buffer takes seven characters and the null.
  ASSERT_EQ(0, f->FileName(name, sizeof name));
  EXPECT_EQ(path.substr(0, 7), name);
}

TEST(MapWrapper, IteratesInIdOrderAcrossErase) {
  MapWrapper map;
  int a, b, c;
  map.Insert(5, &a);
  map.Insert(1, &b);
  map.Insert(3, &c);
  MapItem* first = map.First();
  ASSERT_EQ(1, first->GetId());
  // Inserted as 5, 1, 3 but visited as 1, 3, 5; after 3 is erased, 1 leads straight to 5.
  EXPECT_EQ(3, map.Next(first)->GetId());
  EXPECT_EQ(0, map.Erase(3));
  EXPECT_EQ(5, map.Next(map.First())->GetId());
  EXPECT_EQ(-1, map.Erase(3));
  EXPECT_EQ(2, map.Size());
}

TEST(ListWrapper, KeepsOrderAndCount) {
  ListWrapper list;
  int a, b;
  list.PushBack(&a);
  list.PushFront(&b);
  EXPECT_EQ(&b, list.First()->GetItem());
  EXPECT_EQ(&a, list.Next(list.First())->GetItem());
  EXPECT_EQ(0, list.PopFront());
  EXPECT_EQ(1u, list.GetSize());
  EXPECT_EQ(-1, list.Erase(nullptr));
  list.PopFront();
  EXPECT_TRUE(list.Empty());
}

TEST(CpuLoad, BusyShareFromTwoReadingsWithTotalLast) {
  CpuLoadCounters counters;
  ASSERT_TRUE(counters.Update(
      "cpu  100 0 100 800 0 0 0 0 0 0\n"
      "cpu0 50 0 50 400 0 0 0 0 0 0\n"
      "cpu1 50 0 50 400 0 0 0 0 0 0\n"
      "intr 1\n"));
  // Two cores and the total: the text has the total first, the result has it last.
  ASSERT_EQ(3u, counters.usage().size());
  EXPECT_EQ(0, counters.usage()[2]) << "one reading gives no load yet";
  // Load comes from the differences between the readings. For cpu1 the busy counters grow from 100
  // to 200 and idle from 400 to 600: 100 of 300, cut to 33.
  ASSERT_TRUE(counters.Update(
      "cpu  250 0 150 1000 0 0 0 0 0 0\n"
      "cpu0 150 0 50 400 0 0 0 0 0 0\n"
      "cpu1 100 0 100 600 0 0 0 0 0 0\n"));
  EXPECT_EQ(100, counters.usage()[0]);  // 100 busy of 100
  EXPECT_EQ(33, counters.usage()[1]);   // 100 busy of 300
  EXPECT_EQ(50, counters.usage()[2]);   // 200 busy of 400
  EXPECT_FALSE(counters.Update("nothing here\n"));
}

TEST(CpuLoad, PollerAnswersFromTheCounterFile) {
  std::filesystem::path p = std::filesystem::temp_directory_path() / "engine_cpu_stat_fixture";
  FILE* f = std::fopen(p.c_str(), "w");
  std::fputs("cpu  10 0 10 80 0 0 0 0\ncpu0 10 0 10 80 0 0 0 0\n", f);
  std::fclose(f);
  std::unique_ptr<CpuWrapper> cpu(CpuWrapper::CreateCpu(p.c_str()));
  // Takes a reading at once, so the test does not wait for the poller.
  ASSERT_TRUE(cpu->RefreshForTesting());
  // The file never changes, so no particular load is expected, only an answer that is not an
  // error.
  EXPECT_GE(cpu->CpuUsage(), 0);
  uint32_t cores = 0;
  const int32_t* per_core = nullptr;
  EXPECT_GE(cpu->CpuUsageMultiCore(cores, per_core), 0);
  EXPECT_EQ(1u, cores);
  // The wrapper is destroyed before the file it reads is removed.
  cpu.reset();
  std::filesystem::remove(p);
  EXPECT_EQ(0, CpuFeatureSupported(2));
  EXPECT_EQ(0, AnyKeyPressed());
}
