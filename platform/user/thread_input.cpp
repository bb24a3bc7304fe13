// Attached thread input: pairs of threads that share their input state (keyboard focus), with
// a count per pair so that every join needs its own separation. Guarded by the user lock.
#include <algorithm>
#include <map>
#include <utility>

#include "platform/error.h"
#include "platform/user/user_internal.h"

namespace platform::user {
namespace {

std::map<std::pair<DWORD, DWORD>, int>& Joins() {
  static auto* joins = new std::map<std::pair<DWORD, DWORD>, int>;
  return *joins;
}

std::pair<DWORD, DWORD> PairOf(DWORD a, DWORD b) { return {std::min(a, b), std::max(a, b)}; }

}  // namespace

bool ThreadInputsAttachedLocked(DWORD a, DWORD b) {
  if (a == b) return true;
  auto it = Joins().find(PairOf(a, b));
  return it != Joins().end() && it->second > 0;
}

}  // namespace platform::user

using namespace platform::user;

BOOL AttachThreadInput(DWORD idAttach, DWORD idAttachTo, BOOL fAttach) {
  if (idAttach == 0 || idAttachTo == 0 || idAttach == idAttachTo) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  std::lock_guard<std::mutex> lock(Lock());
  if (!QueueOfThread(idAttach) || !QueueOfThread(idAttachTo)) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  const auto key = PairOf(idAttach, idAttachTo);
  if (fAttach) {
    ++Joins()[key];
    return TRUE;
  }
  auto it = Joins().find(key);
  if (it == Joins().end()) {
    SetLastError(ERROR_INVALID_PARAMETER);
    return FALSE;
  }
  if (--it->second <= 0) Joins().erase(it);
  return TRUE;
}
