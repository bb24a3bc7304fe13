// The threads that run pages' asynchronous web requests. The application's own pages have
// threads that no web page's request ever takes; web pages share the rest by origin: one
// origin runs at most a few transfers at once and the others take turns for the free threads.
// A web page's slow requests thus make only that origin's later requests wait, never the
// application's or another origin's for longer than a transfer may last.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <string>

namespace platform::html {

// Whose transfer a job is: the page's origin, and whether the page is one of the application's
// own (its origin then only names it).
struct TransferShare {
  std::string origin;
  bool application = false;
};

class TransferPool {
 public:
  struct Limits {
    int application = 6;  // transfers of the application's pages at once
    int perWebOrigin = 4;  // transfers of one web origin at once
    int web = 8;  // transfers of all web origins together at once
  };
  // The process's pool, with the limits above.
  static TransferPool& Instance();

  explicit TransferPool(Limits limits);
  // Waits for the jobs that run and drops those still waiting.
  ~TransferPool();
  TransferPool(const TransferPool&) = delete;
  TransferPool& operator=(const TransferPool&) = delete;

  // Runs `job` on a transfer thread once its share has room; jobs of one share start in the
  // order they were added.
  void Add(const TransferShare& share, std::function<void()> job);

 private:
  struct Lane {
    std::deque<std::function<void()>> waiting;
    int running = 0;
  };
  struct Job {
    Lane* lane = nullptr;
    std::string origin;  // of a web lane
    std::function<void()> run;
  };
  // The next job that may start now, marked as running (under the lock); false when none.
  bool TakeEligible(Job* job);
  void Serve(Job job);

  const Limits limits_;
  std::mutex lock_;
  std::condition_variable idle_;
  Lane application_;
  std::map<std::string, Lane> web_;
  // Web origins with waiting jobs, in the order they take turns.
  std::deque<std::string> turns_;
  int webRunning_ = 0;
  int threads_ = 0;
  bool closing_ = false;
};

}  // namespace platform::html
