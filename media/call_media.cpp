// The per-call media records (see call_media.h).
#include "media/call_media.h"

#include <map>

#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_table.h"

namespace media {

namespace {

struct Entry {
  std::weak_ptr<SIPTransaction> call;
  std::shared_ptr<CallMedia> media;
};

std::mutex& RegistryLock() {
  static std::mutex lock;
  return lock;
}
std::map<const SIPTransaction*, Entry>& Registry() {
  static auto* registry = new std::map<const SIPTransaction*, Entry>();
  return *registry;
}

}  // namespace

std::shared_ptr<CallMedia> CallMediaFor(const SIPTransactionHandle& call) {
  if (!call) return nullptr;
  // The records of calls that went before are freed as new ones come: a flood of calls that only
  // ring, each with a record, would keep them all.
  if (FindCallMedia(call.get()) == nullptr) PurgeCallMedia();
  // An address reused by a new call must not inherit the old call's record.
  auto current = [&call]() -> std::shared_ptr<CallMedia> {
    auto it = Registry().find(call.get());
    return it != Registry().end() && it->second.call.lock() == call ? it->second.media : nullptr;
  };
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    if (auto media = current()) return media;
  }
  // Made outside the registry's lock: a new record may make the voice engine, whose mixer lock
  // the playout thread holds while it looks calls up here.
  auto media = std::make_shared<CallMedia>();
  media->serial = call->Serial;
  std::lock_guard<std::mutex> guard(RegistryLock());
  if (auto made = current()) return made;  // another thread made it meanwhile
  Registry()[call.get()] = Entry{call, media};
  return media;
}

std::shared_ptr<CallMedia> FindCallMedia(const SIPTransaction* call) {
  std::lock_guard<std::mutex> guard(RegistryLock());
  auto& reg = Registry();
  auto it = reg.find(call);
  if (it == reg.end() || it->second.call.expired()) return nullptr;
  return it->second.media;
}

void PurgeCallMedia() {
  std::vector<std::shared_ptr<CallMedia>> gone;
  {
    std::lock_guard<std::mutex> guard(RegistryLock());
    auto& reg = Registry();
    for (auto it = reg.begin(); it != reg.end();) {
      if (it->second.call.expired()) {
        gone.push_back(std::move(it->second.media));
        it = reg.erase(it);
      } else {
        ++it;
      }
    }
  }
  // Channels are deleted outside the registry lock: the engine may wait for its audio threads.
}

bool PeerReceives(const SIPTransaction& call) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  return !call.MediaChannel || call.MediaChannel->PeerReceives != 0;
}

int SetCallOnHold(const SIPTransactionHandle& call, bool hold) {
  std::shared_ptr<CallMedia> m = call ? FindCallMedia(call.get()) : nullptr;
  if (!m) return -1;
  int r = m->channel.SetOnHold(hold);
  // Taken off hold, the call still sends nothing to a peer that receives nothing.
  if (r == 0 && !hold && !PeerReceives(*call)) r = m->channel.SetSendOnHold(true);
  return r;
}

int SetCallSending(const SIPTransactionHandle& call, bool send) {
  std::shared_ptr<CallMedia> m = call ? FindCallMedia(call.get()) : nullptr;
  if (!m) return -1;
  // A call on hold stays silent whatever the peer receives.
  return m->channel.SetSendOnHold(!send || call->LocalHoldActive.load() != 0);
}

void InstallCallHoldHook() {
  SIPMedia().SetOnHold = SetCallOnHold;
  SIPMedia().SetSending = SetCallSending;
}

}  // namespace media
