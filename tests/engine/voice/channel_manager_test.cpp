// The channel registry on its own: removal waits for every scoped access to end, so a channel
// is never deleted under a thread that is using it.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "engine/voice/channel_manager.h"

namespace engine::voe {
namespace {

// Channels are stand-ins here: only their addresses and deletion matter.
class CountingManager : public ChannelManager {
 public:
  CountingManager() : ChannelManager(1) {}
  ~CountingManager() override = default;
  std::atomic<int> deleted{0};

 protected:
  Channel* MakeChannel(int32_t) override { return reinterpret_cast<Channel*>(new char[1]); }
  void DeleteChannel(Channel* channel) override {
    delete[] reinterpret_cast<char*>(channel);
    ++deleted;
  }
};

TEST(ChannelManager, RemovalWaitsForTheScopedAccessOfAnotherThread) {
  CountingManager manager;
  int32_t id = -1;
  ASSERT_TRUE(manager.CreateChannel(id));
  ASSERT_EQ(id, 0);
  std::atomic<bool> done{false};
  std::thread remover;
  {
    ScopedChannel inside(manager, id);
    ASSERT_NE(inside.ChannelPtr(), nullptr);
    remover = std::thread([&] {
      EXPECT_EQ(manager.DestroyChannel(0), 0);
      done = true;
    });
    // However long the remover runs, it cannot finish while this scope holds the channel.
    for (int i = 0; i < 20000; ++i) std::this_thread::yield();
    EXPECT_FALSE(done.load());
    EXPECT_EQ(manager.deleted.load(), 0);
  }
  remover.join();
  EXPECT_TRUE(done.load());
  EXPECT_EQ(manager.deleted.load(), 1);
  EXPECT_EQ(manager.DestroyChannel(0), -1) << "already gone";
  ScopedChannel after(manager, 0);
  EXPECT_EQ(after.ChannelPtr(), nullptr);
}

}  // namespace
}  // namespace engine::voe
