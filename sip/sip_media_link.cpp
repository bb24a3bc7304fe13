// Media session entry and exit, stop requests and call recording completion.
#include "sip/sip_media_link.h"

#include "sip/sip_events.h"

namespace {

// Fires the final event kept for the media session, once: whoever takes the name fires it.
uint32_t FireKeptEvent(const SIPTransactionHandle& t, std::string name, int32_t mode) {
  if (name.empty()) return VYRACTION_IGNORE;
  if (t->Outcome.exchange(SIPOUTCOME_FIRED) == SIPOUTCOME_FIRED) return VYRACTION_IGNORE;
  std::vector<SIPEventArgument> args;
  return SIPInvokeEvent(t, name, static_cast<uint32_t>(mode), args, 0x200);
}

// The session count drops under the lock the SIP side keeps a final event with, and only once
// no event is kept: an event kept while the session was there is fired here (before the call
// looks ended), and one kept later finds no session and is fired by the SIP side itself.
void LeaveSession(const SIPTransactionHandle& t) {
  std::unique_lock<std::mutex> lock(t->PendingEventLock);
  while (!t->PendingEventName.empty()) {
    std::string name;
    name.swap(t->PendingEventName);
    const int32_t mode = t->PendingEventMode;
    lock.unlock();
    FireKeptEvent(t, std::move(name), mode);
    lock.lock();
  }
  t->RTPListenerCount.fetch_sub(1);
  lock.unlock();
  t->RTPLock.unlock();
}

}  // namespace

int SIPEnterMediaSession(const SIPTransactionHandle& t) {
  if (!t) return 0;
  t->RTPListenerCount.fetch_add(1);
  t->RTPLock.lock();
  if (SIPIsTransactionAlive(t)) {
    t->RTPListenerActive = 1;
    t->RTPListenerActivateCount.fetch_add(1);
    return 1;
  }
  LeaveSession(t);
  return 0;
}

int SIPLeaveMediaSession(const SIPTransactionHandle& t) {
  if (!t) return 0;
  LeaveSession(t);
  return 1;
}

int SIPHasMediaSession(const SIPTransactionHandle& t) { return t && t->RTPListenerCount.load() > 0 ? 1 : 0; }

int SIPStopMediaSession(const SIPTransactionHandle& t) {
  if (SIPHasMediaSession(t)) t->RTPListenerActive = 0;
  return 1;
}

uint32_t SIPFirePendingEvent(const SIPTransactionHandle& t) {
  if (!t) return VYRACTION_IGNORE;
  std::string name;
  int32_t mode = 0;
  {
    std::lock_guard<std::mutex> lock(t->PendingEventLock);
    name.swap(t->PendingEventName);
    mode = t->PendingEventMode;
  }
  return FireKeptEvent(t, std::move(name), mode);
}

int SIPFinishRecording(SIPTransaction& t) {
  std::lock_guard<std::mutex> lock(t.RecordingLock);
  if (!t.Recording) return 0;
  SIPRecordingWriter* writer = SIPServices().Recorder;
  int result = 0;
  if (t.RecordToMemory) {
    if (!t.RecordFileName.Empty() && writer)
      t.RecordFile = writer->Open(std::string(t.RecordFileName.View()), t.RecordHeader);
    if (writer && t.RecordFile != 0 && t.RecordFile != -1)
      for (const auto& block : t.RecordPending) result = writer->Write(t.RecordFile, block);
    t.RecordPending.clear();
  }
  if (writer && t.RecordFile != 0 && t.RecordFile != -1) {
    result = writer->Finish(t.RecordFile, t.RecordHeader, t.RecordPassword, 1, t.RecordSampleRate, 16);
    writer->Close(t.RecordFile);
    t.RecordFile = 0;
  }
  t.RecordExtra.clear();
  t.RecordExtra.shrink_to_fit();
  t.Recording = 0;
  t.RecordToMemory = 0;
  return result;
}

int SIPRaiseMediaError(const SIPTransactionHandle& t) {
  SIPRaiseError(t, 900, 0);
  return 0;
}
