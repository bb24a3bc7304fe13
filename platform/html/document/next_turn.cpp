#include "platform/html/document/next_turn.h"

#include <algorithm>
#include <deque>
#include <utility>

#include "platform/html/script_engine.h"
#include "platform/user/user.h"

namespace platform::html {

namespace {

struct Piece {
  const void* owner;
  std::function<void()> run;
  unsigned long number;  // in the order added
};
// A plain pointer, made when the first piece waits and freed when none is left: it can be read
// whenever an owner goes, also while the thread ends.
thread_local std::deque<Piece>* tWaiting = nullptr;
thread_local unsigned long tNextNumber = 0;
thread_local UINT_PTR tTimer = 0;

void FreeIfEmpty() {
  if (tWaiting != nullptr && tWaiting->empty()) {
    delete tWaiting;
    tWaiting = nullptr;
  }
}

void TurnTimerProc(HWND, UINT, UINT_PTR, DWORD) { RunDeferredWork(); }

void ArmTimer() {
  if (tTimer != 0 || tWaiting == nullptr) return;
  tTimer = SetTimer(nullptr, 0, 0, TurnTimerProc);
}

// Frees what a thread that ends still had waiting: its owners are gone with it.
struct WaitingOwner {
  ~WaitingOwner() {
    delete tWaiting;
    tWaiting = nullptr;
  }
};
thread_local WaitingOwner tWaitingOwner;

}  // namespace

void DeferToNextTurn(const void* owner, std::function<void()> run, bool once) {
  if (once && DeferredFor(owner) > 0) return;
  if (tWaiting == nullptr) {
    static_cast<void>(&tWaitingOwner);
    tWaiting = new std::deque<Piece>();
  }
  tWaiting->push_back({owner, std::move(run), tNextNumber++});
  WhenThreadScriptsReturn(&ArmTimer);
}

size_t DeferredFor(const void* owner) {
  if (tWaiting == nullptr) return 0;
  return static_cast<size_t>(
      std::count_if(tWaiting->begin(), tWaiting->end(), [owner](const Piece& p) { return p.owner == owner; }));
}

void ForgetDeferred(const void* owner) {
  if (tWaiting == nullptr) return;
  tWaiting->erase(std::remove_if(tWaiting->begin(), tWaiting->end(), [owner](const Piece& p) { return p.owner == owner; }),
                  tWaiting->end());
  FreeIfEmpty();
}

void RunDeferredWork() {
  if (tTimer != 0) {
    KillTimer(nullptr, tTimer);
    tTimer = 0;
  }
  if (tWaiting == nullptr) return;
  if (ScriptsRunningOnThread() > 0) {
    WhenThreadScriptsReturn(&ArmTimer);
    return;
  }
  // One at a time, each taken off before it runs: a piece may make an owner go, whose other
  // pieces then leave the list with it.
  const unsigned long last = tNextNumber;
  while (tWaiting != nullptr && !tWaiting->empty() && tWaiting->front().number < last) {
    std::function<void()> run = std::move(tWaiting->front().run);
    tWaiting->pop_front();
    FreeIfEmpty();
    run();
  }
}

}  // namespace platform::html
