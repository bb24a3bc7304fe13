// Voice-engine activity and registration (see media_container.h). Events are collected under
// the list lock and fired after it is left: delivery waits for the container's script thread,
// which may itself be on its way into this lock (a focus or hold change).
#include "media/media_container.h"

#include <map>
#include <memory>

#include "core/runtime/logging.h"
#include "media/call_media.h"
#include "sip/sip_services.h"

namespace media {

namespace {

// Tracks, per container id, the calls whose media runs there, and derives the conference array,
// the focus state and the activity flag from that list. Registration and activity updates share
// one path: rebuild under the container's veListLock, leave the lock, fire an event if the flag
// flipped, then bring the engines' conference modes into line. The container map, the event sink
// and each call list have their own lock, and the code here takes none of these while holding
// another; keep it so to avoid deadlocks.
std::mutex& ContainersLock() {
  static std::mutex lock;
  return lock;
}
// Allocated once and never freed, and no entry is ever erased. The references and raw pointers
// handed out below therefore stay valid without ContainersLock.
std::map<uint32_t, std::unique_ptr<MediaContainer>>& Containers() {
  static auto* containers = new std::map<uint32_t, std::unique_ptr<MediaContainer>>();
  return *containers;
}

std::mutex& SinkLock() {
  static std::mutex lock;
  return lock;
}
std::function<void(uint32_t, std::string_view)>& Sink() {
  static auto* sink = new std::function<void(uint32_t, std::string_view)>();
  return *sink;
}

// Calls a copy of the sink, so a slow sink does not block SinkLock and may even replace itself. A
// sink replaced meanwhile can still receive this one event.
void FireContainerEvent(uint32_t container, std::string_view name) {
  std::function<void(uint32_t, std::string_view)> sink;
  {
    std::lock_guard<std::mutex> guard(SinkLock());
    sink = Sink();
  }
  if (sink)
    sink(container, name);
  else
    FireContainerEventToSIP(container, name);
}

bool IsLive(const SIPTransactionHandle& call) { return call && call->Alive.load(); }

// Under the list lock; returns the event to fire, or none.
const char* UpdateLocked(MediaContainer& c) {
  // All slots are cleared, not just the used ones, so the array keeps no handle to a call that has
  // left.
  for (auto& slot : c.conference) slot.reset();
  c.conferenceCount = 0;
  int active = 0;
  int32_t focus = kNoFocusedCall;
  for (const SIPTransactionHandle& call : c.veList) {
    if (!IsLive(call)) continue;
    // The first live focused call in list order decides; later ones are ignored.
    if (call->Focus && focus == kNoFocusedCall)
      focus = call->Conference ? kFocusedInConference : kFocusedOutsideConference;
    if (call->Conference) {
      // Further conference calls still count for activity but get no slot: the array is full.
      if (c.conferenceCount < kConferenceSlots) c.conference[c.conferenceCount++] = call;
      ++active;
    }
    // A conference call counts even while held, and twice when not held. Only zero against
    // non-zero matters: one held conference call gives 1 and keeps the activity on, one held
    // ordinary call gives 0.
    if (!SIPIsOnHold(*call, true)) ++active;
  }
  c.focusState.store(focus);
  // activity is a flag, not a count, so only changes fire. As active goes 0, 2, 1, 0, the start
  // event fires at 2, nothing at 1, and the stop event at the last 0.
  if (active > 0 && c.activity == 0) {
    c.activity = 1;
    return "VYROnStartVEActivity";
  }
  if (active == 0 && c.activity == 1) {
    c.activity = 0;
    return "VYROnStopVEActivity";
  }
  return nullptr;
}

}  // namespace

void FireContainerEventToSIP(uint32_t container, std::string_view name) {
  if (SIPEventSink* events = SIPServices().Events) {
    std::vector<SIPEventArgument> args;
    events->FireScriptEvent(container, name, args, 1);
  }
}

bool MediaContainerEventSinkInstalled() {
  std::lock_guard<std::mutex> guard(SinkLock());
  return static_cast<bool>(Sink());
}

// An empty function is allowed and brings back the fallback to the SIP stack's event sink.
void SetMediaContainerEventSink(std::function<void(uint32_t, std::string_view)> sink) {
  std::lock_guard<std::mutex> guard(SinkLock());
  Sink() = std::move(sink);
}

MediaContainer& MediaContainerFor(uint32_t containerId) {
  {
    std::lock_guard<std::mutex> guard(ContainersLock());
    auto it = Containers().find(containerId);
    if (it != Containers().end() && it->second) return *it->second;
  }
  // A new container's engine is found, or made, outside the containers' lock: making it takes the
  // audio device's lock, which the capture thread holds while it looks up a call's container.
  VoiceEngineHolder* holder = DefaultVoiceEngineHolder();
  std::lock_guard<std::mutex> guard(ContainersLock());
  auto& slot = Containers()[containerId];
  // Checked again because another thread may have made the entry between the two locks; the first
  // one made is kept.
  if (!slot) {
    slot = std::make_unique<MediaContainer>();
    slot->id = containerId;
    slot->holder = holder;
  }
  return *slot;
}

MediaContainer& MediaContainerOfCall(SIPTransaction& call) {
  return MediaContainerFor(SIPGetRootSettings(call).Container);
}

// UpdateLocked calls this with the list lock held, and that mutex is not recursive, so nothing
// reached from here may take it again.
bool SIPIsOnHold(const SIPTransaction& call, bool includeBased) {
  if (call.LocalHoldActive.load() || call.RemoteHoldActive.load()) return true;
  return includeBased && SIPIsBasedOnHold(call);
}

int VYRVERegister(bool add, const SIPTransactionHandle& call) {
  if (!call) return 0;
  MediaContainer& c = MediaContainerOfCall(*call);
  int result = 0;
  const char* event;
  // Declared outside the locked block so that removed handles are dropped after the lock is left.
  // If one is the last reference, the call's destruction does not run under the list lock.
  std::vector<SIPTransactionHandle> released;
  {
    std::lock_guard<std::mutex> guard(c.veListLock);
    if (add) {
      // Each add first sweeps out calls that are no longer alive. A call swept here is gone from
      // the list, so its own later removal returns 0.
      for (auto it = c.veList.begin(); it != c.veList.end();) {
        if (!IsLive(*it)) {
          VYRCCLogMessage("VYRVERegister: REMOVE - %08X", SIPRef(*it));
          released.push_back(std::move(*it));
          it = c.veList.erase(it);
        } else {
          ++it;
        }
      }
      bool present = false;
      for (const auto& item : c.veList) present = present || item.get() == call.get();
      // Adding a call already listed returns 0, which the session's StartUp treats as a failed
      // start.
      if (!present) {
        c.veList.push_back(call);
        VYRCCLogMessage("VYRVERegister: ADD - SIP: %08X, Length: %d", SIPRef(call), static_cast<int>(c.veList.size()));
        result = 1;
      }
    } else {
      for (auto it = c.veList.begin(); it != c.veList.end(); ++it) {
        if (it->get() != call.get()) continue;
        VYRCCLogMessage("VYRVERegister: REMOVE - %08X", SIPRef(*it));
        released.push_back(std::move(*it));
        c.veList.erase(it);
        result = 1;
        break;
      }
    }
    // Runs even if this call changed nothing, since the sweep may have, or a hold or focus may
    // have moved.
    event = UpdateLocked(c);
  }
  if (event != nullptr) FireContainerEvent(c.id, event);
  ApplyConferenceModes();
  return result;
}

int VYRVEUpdateActivity(const SIPTransactionHandle& call) {
  if (!call) return 1;
  MediaContainer& c = MediaContainerOfCall(*call);
  const char* event;
  {
    std::lock_guard<std::mutex> guard(c.veListLock);
    event = UpdateLocked(c);
  }
  if (event != nullptr) FireContainerEvent(c.id, event);
  ApplyConferenceModes();
  return 1;
}

void VYRVEUpdateAllActivity() {
  std::vector<MediaContainer*> all;
  {
    std::lock_guard<std::mutex> guard(ContainersLock());
    for (auto& [id, c] : Containers()) all.push_back(c.get());
  }
  for (MediaContainer* c : all) {
    const char* event;
    {
      std::lock_guard<std::mutex> guard(c->veListLock);
      event = UpdateLocked(*c);
    }
    if (event != nullptr) FireContainerEvent(c->id, event);
  }
  // Once, after the loop, because the wanted mode depends on all containers together.
  ApplyConferenceModes();
}

namespace {

std::vector<MediaContainer*> AllContainers() {
  std::vector<MediaContainer*> all;
  std::lock_guard<std::mutex> guard(ContainersLock());
  for (auto& [id, c] : Containers()) all.push_back(c.get());
  return all;
}

}  // namespace

bool AnyConferenceCall() {
  for (MediaContainer* c : AllContainers()) {
    std::lock_guard<std::mutex> guard(c->veListLock);
    // The count dates from the last UpdateLocked, so a changed Conference flag shows only after an
    // activity update.
    if (c->conferenceCount > 0) return true;
  }
  return false;
}

void ApplyConferenceModes() {
  bool conference = false;
  std::vector<SIPTransactionHandle> calls;
  for (MediaContainer* c : AllContainers()) {
    std::lock_guard<std::mutex> guard(c->veListLock);
    // One flag spans all containers: a conference in one also switches the engines of single calls
    // registered in another.
    conference = conference || c->conferenceCount > 0;
    for (const SIPTransactionHandle& call : c->veList)
      if (IsLive(call)) calls.push_back(call);
  }
  const int32_t wanted = conference ? 1 : 0;
  // Engine calls are made outside every list lock.
  for (const SIPTransactionHandle& call : calls) {
    std::shared_ptr<CallMedia> m = FindCallMedia(call.get());
    VoiceEngineHolder* h = m ? m->channel.holder : nullptr;
    if (h == nullptr || h->audioProcessing == nullptr || h->conferenceModes.load() == wanted) continue;
    m->channel.ApplyConferenceProcessing(conference);
  }
}

int CopyConference(MediaContainer& container, std::array<SIPTransactionHandle, kConferenceSlots>& out) {
  std::lock_guard<std::mutex> guard(container.veListLock);
  // Slots past the returned count keep what the caller had in them: with three calls only out[0]
  // to out[2] are written.
  for (int i = 0; i < container.conferenceCount; ++i) out[i] = container.conference[i];
  return container.conferenceCount;
}

}  // namespace media
