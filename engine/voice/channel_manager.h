// The registry of an engine's voice channels: ids 0..31, lowest free id first, and scoped
// access that keeps a channel alive. A channel is removed only under the exclusive channel
// lock, so it is never deleted while any thread is inside a ScopedChannel that holds it.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <shared_mutex>
#include <span>

namespace engine::voe {

class Channel;

class ChannelManager {
 public:
  static constexpr int kMaxNumOfChannels = 32;
  explicit ChannelManager(int32_t instance_id);
  virtual ~ChannelManager();

  // Writes the new id (or -1); false when all 32 ids are taken or no channel could be made.
  bool CreateChannel(int32_t& channel_id);
  // -1 when the id is not registered; waits for every scoped access to end before deleting.
  int32_t DestroyChannel(int32_t channel_id);
  int32_t NumOfChannels() const;
  int32_t MaxNumOfChannels() const { return kMaxNumOfChannels; }
  void GetChannelIds(int32_t* ids, int32_t& count) const;

 protected:
  virtual Channel* MakeChannel(int32_t channel_id);
  virtual void DeleteChannel(Channel* channel);

 private:
  friend class ScopedChannel;
  mutable std::mutex registry_lock_;
  std::map<int32_t, Channel*> channels_;
  bool free_ids_[kMaxNumOfChannels];
  mutable std::shared_mutex channel_lock_;
  int32_t instance_id_;
};

class ScopedChannel {
 public:
  ScopedChannel(ChannelManager& manager, int32_t channel_id);
  explicit ScopedChannel(ChannelManager& manager);  // every registered channel, ascending ids
  ~ScopedChannel();
  ScopedChannel(const ScopedChannel&) = delete;
  ScopedChannel& operator=(const ScopedChannel&) = delete;

  Channel* ChannelPtr() const { return channel_; }
  // Fixed storage: the 10 ms paths walk every channel without allocating.
  std::span<Channel* const> Channels() const { return {list_, static_cast<size_t>(count_)}; }

 private:
  ChannelManager& manager_;
  Channel* channel_ = nullptr;
  Channel* list_[ChannelManager::kMaxNumOfChannels];  // the first count_ are set; the rest is never read
  int count_ = 0;
  bool held_ = false;
};

}  // namespace engine::voe
