// Channel registry and scoped access; see channel_manager.h. Lock order: the channel lock
// before the registry lock, in lookup and in removal alike. A thread inside a ScopedChannel
// may open another one (a packet handed in while the caller holds its channel): it then
// holds the channel lock already and only waits for the registry lock, which no thread holds
// while it waits for the channel lock.
#include "engine/voice/channel_manager.h"

#include "engine/voice/channel.h"

namespace engine::voe {

ChannelManager::ChannelManager(int32_t instance_id) : instance_id_(instance_id) {
  for (bool& f : free_ids_) f = true;
}

ChannelManager::~ChannelManager() {
  std::lock_guard<std::mutex> l(registry_lock_);
  for (auto& [id, ch] : channels_) DeleteChannel(ch);
  channels_.clear();
}

Channel* ChannelManager::MakeChannel(int32_t channel_id) {
  Channel* ch = nullptr;
  return Channel::CreateChannel(ch, channel_id, instance_id_) == 0 ? ch : nullptr;
}

void ChannelManager::DeleteChannel(Channel* channel) { delete channel; }

bool ChannelManager::CreateChannel(int32_t& channel_id) {
  channel_id = -1;
  int id = -1;
  {
    std::lock_guard<std::mutex> l(registry_lock_);
    for (int i = 0; i < kMaxNumOfChannels; ++i) {
      if (free_ids_[i]) {
        free_ids_[i] = false;
        id = i;
        break;
      }
    }
    if (id < 0) return false;
  }
  Channel* ch = MakeChannel(id);
  std::lock_guard<std::mutex> l(registry_lock_);
  if (!ch) {
    free_ids_[id] = true;
    return false;
  }
  channels_[id] = ch;
  channel_id = id;
  return true;
}

int32_t ChannelManager::DestroyChannel(int32_t channel_id) {
  Channel* ch = nullptr;
  {
    std::unique_lock<std::shared_mutex> w(channel_lock_);
    std::lock_guard<std::mutex> l(registry_lock_);
    auto it = channels_.find(channel_id);
    if (it == channels_.end()) return -1;
    ch = it->second;
    channels_.erase(it);
    free_ids_[channel_id] = true;
  }
  DeleteChannel(ch);
  return 0;
}

int32_t ChannelManager::NumOfChannels() const {
  std::lock_guard<std::mutex> l(registry_lock_);
  return static_cast<int32_t>(channels_.size());
}

void ChannelManager::GetChannelIds(int32_t* ids, int32_t& count) const {
  std::lock_guard<std::mutex> l(registry_lock_);
  if (count > static_cast<int32_t>(channels_.size())) count = static_cast<int32_t>(channels_.size());
  if (count < 0) count = 0;
  int n = 0;
  for (auto& [id, ch] : channels_) {
    if (n >= count) break;
    ids[n++] = id;
  }
}

ScopedChannel::ScopedChannel(ChannelManager& manager, int32_t channel_id) : manager_(manager) {
  manager_.channel_lock_.lock_shared();
  std::lock_guard<std::mutex> l(manager_.registry_lock_);
  auto it = manager_.channels_.find(channel_id);
  if (it == manager_.channels_.end()) {
    manager_.channel_lock_.unlock_shared();
    return;
  }
  held_ = true;
  channel_ = it->second;
}

ScopedChannel::ScopedChannel(ChannelManager& manager) : manager_(manager) {
  manager_.channel_lock_.lock_shared();
  std::lock_guard<std::mutex> l(manager_.registry_lock_);
  if (manager_.channels_.empty()) {
    manager_.channel_lock_.unlock_shared();
    return;
  }
  held_ = true;
  for (auto& [id, ch] : manager_.channels_) list_[count_++] = ch;
}

ScopedChannel::~ScopedChannel() {
  if (held_) manager_.channel_lock_.unlock_shared();
}

}  // namespace engine::voe
