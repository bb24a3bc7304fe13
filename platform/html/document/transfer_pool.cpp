// The transfer threads (see transfer_pool.h). Threads are interchangeable: a thread that ends a
// job takes the next one any share may start, and ends when there is none; the limits count
// jobs, not threads, so at most application + web threads ever run.
#include "platform/html/document/transfer_pool.h"

#include <thread>

namespace platform::html {

TransferPool& TransferPool::Instance() {
  // Never destroyed: transfer threads may still run while the process ends.
  static auto* pool = new TransferPool(Limits{});
  return *pool;
}

TransferPool::TransferPool(Limits limits) : limits_(limits) {}

TransferPool::~TransferPool() {
  std::unique_lock<std::mutex> guard(lock_);
  closing_ = true;
  // Running jobs still count themselves out of their lanes: the lanes stay.
  application_.waiting.clear();
  for (auto& entry : web_) entry.second.waiting.clear();
  turns_.clear();
  idle_.wait(guard, [this] { return threads_ == 0; });
}

void TransferPool::Add(const TransferShare& share, std::function<void()> job) {
  std::lock_guard<std::mutex> guard(lock_);
  if (closing_) return;
  if (share.application) {
    application_.waiting.push_back(std::move(job));
  } else {
    Lane& lane = web_[share.origin];
    if (lane.waiting.empty()) turns_.push_back(share.origin);
    lane.waiting.push_back(std::move(job));
  }
  Job next;
  while (TakeEligible(&next)) {
    ++threads_;
    std::thread([this, next = std::move(next)]() mutable { Serve(std::move(next)); }).detach();
  }
}

bool TransferPool::TakeEligible(Job* job) {
  if (!application_.waiting.empty() && application_.running < limits_.application) {
    ++application_.running;
    *job = {&application_, std::string(), std::move(application_.waiting.front())};
    application_.waiting.pop_front();
    return true;
  }
  if (webRunning_ >= limits_.web) return false;
  // The first origin in turn that has room; it goes to the back of the line with what it has
  // left, so that every origin with waiting jobs gets the next free thread in its turn.
  for (size_t i = 0; i < turns_.size(); ++i) {
    const std::string origin = turns_[i];
    Lane& lane = web_[origin];
    if (lane.running >= limits_.perWebOrigin) continue;
    turns_.erase(turns_.begin() + static_cast<std::ptrdiff_t>(i));
    ++lane.running;
    ++webRunning_;
    *job = {&lane, origin, std::move(lane.waiting.front())};
    lane.waiting.pop_front();
    if (!lane.waiting.empty()) turns_.push_back(origin);
    return true;
  }
  return false;
}

void TransferPool::Serve(Job job) {
  for (;;) {
    job.run();
    job.run = nullptr;  // what the job holds goes before the next one runs
    std::lock_guard<std::mutex> guard(lock_);
    Lane* lane = job.lane;
    --lane->running;
    if (lane != &application_) {
      --webRunning_;
      // An origin that has nothing left goes from the table.
      if (lane->running == 0 && lane->waiting.empty()) web_.erase(job.origin);
    }
    if (closing_ || !TakeEligible(&job)) {
      --threads_;
      idle_.notify_all();
      return;
    }
  }
}

}  // namespace platform::html
