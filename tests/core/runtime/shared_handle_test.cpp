// Shared handles: the payload is destroyed exactly once (also when many threads copy and
// release at once), ids are weak references, and references carry handles across threads.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "core/runtime/shared_handle.h"

namespace {

// The payload's destructor and the release callback report to these counters, and the tests
// compare them with the number of handles still alive. The usual path is to create an owner, add
// holders by copy, by id or by reference, release them one at a time, and check that destruction
// comes with the last one. The counters are global and outlive a test, so the fixture sets them
// back to zero before each one. They are atomic because the thread test can destroy a payload on a
// worker thread.
std::atomic<int> gDestroyed{0};
std::atomic<int> gCallbacks{0};
std::atomic<int> gOrder{0};  // 1 when the callback ran before the destructor

struct Payload {
  // Atomic because several threads add to it through handles found by id.
  std::atomic<int> value{0};
  ~Payload() {
    // The destructor looks for a callback that has already been counted. If it ran first it would
    // see 0 and the order flag would stay 0.
    if (gCallbacks.load() == 1) gOrder = 1;
    ++gDestroyed;
  }
};

void CountCallback(Payload*) { ++gCallbacks; }

// A second payload type, so that an id can be looked up as the wrong type.
struct OtherPayload {
  int x = 0;
};

struct SharedHandleTest : ::testing::Test {
  void SetUp() override { gDestroyed = gCallbacks = gOrder = 0; }
};

TEST_F(SharedHandleTest, EmptyCopiesAndSelfAssignment) {
  SharedHandle<Payload> empty;
  SharedHandle<Payload> copy(empty);
  EXPECT_FALSE(copy);
  SharedHandle<Payload> owner(new Payload);
  SharedHandle<Payload>& alias = owner;
  // Source and target are the same object. Releasing the old payload before taking the new one
  // would drop the count from 1 to 0 and destroy it.
  owner = alias;
  EXPECT_EQ(owner.UseCount(), 1);
  EXPECT_EQ(gDestroyed, 0);
}

TEST_F(SharedHandleTest, LastOfThreeReleasesRunsCallbackOnceThenDestroys) {
  SharedHandle<Payload> a(new Payload);
  // The callback is set through one handle but must run when another one, c, lets go last, so it
  // belongs to the shared payload.
  a.SetReleaseCallback(CountCallback);
  SharedHandle<Payload> b(a), c;
  c = b;
  EXPECT_EQ(a.UseCount(), 3);
  a.Release();
  b.Release();
  EXPECT_EQ(gDestroyed, 0);
  c.Release();
  EXPECT_EQ(gDestroyed, 1);
  EXPECT_EQ(gCallbacks, 1);
  EXPECT_EQ(gOrder, 1);
  c.Release();  // releasing an empty handle does nothing
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(SharedHandleTest, IdsAreSharedWeakAndTyped) {
  SharedHandle<Payload> a(new Payload);
  SharedHandle<Payload> b(a);
  const uint32_t id = a.GetId();
  EXPECT_NE(id, 0u);
  EXPECT_EQ(b.GetId(), id);
  EXPECT_EQ(a.GetId(), id);

  // Starts at a value that is neither result, so the first check proves that the call wrote it.
  int32_t found = -1;
  {
    SharedHandle<Payload> viaId = SharedHandle<Payload>::FromId(id, &found);
    EXPECT_EQ(found, 1);
    EXPECT_EQ(viaId.get(), a.get());
    // The handle found by id counts as a full owner. The block ends its life here, so that a and b
    // are the last two below.
    EXPECT_EQ(a.UseCount(), 3);
  }
  EXPECT_FALSE(SharedHandle<OtherPayload>::FromId(id, &found)) << "an id never yields another type";
  EXPECT_EQ(found, 0);

  SharedHandle<Payload> zero = SharedHandle<Payload>::FromId(0, &found);
  EXPECT_FALSE(zero);
  // Id 0 stands for an empty handle and counts as found. The flag is what separates this from a
  // failed lookup, which also returns an empty handle.
  EXPECT_EQ(found, 1);

  a.Release();
  b.Release();
  EXPECT_EQ(gDestroyed, 1);
  // The id did not keep the payload alive, and looking it up afterwards fails cleanly.
  EXPECT_FALSE(SharedHandle<Payload>::FromId(id, &found));
  EXPECT_EQ(found, 0);
  EXPECT_EQ(SharedHandle<Payload>(new Payload).GetId() > id, true) << "ids are not reused";
}

TEST_F(SharedHandleTest, TemporaryReferenceIsConsumedOthersAreRemembered) {
  SharedHandle<Payload> owner(new Payload);
  HandleRef<Payload>* temp = owner.NewRef(1);
  SharedHandle<Payload> receiver;
  receiver.AssignRef(temp);  // consumed here: freed at once (ASan would flag a leak otherwise)
  // Owner and receiver make 2, so the reference has given up its own share.
  EXPECT_EQ(owner.UseCount(), 2);

  HandleRef<Payload>* kept = owner.NewRef(0);
  SharedHandle<Payload> keeper;
  keeper.SetRef(kept);
  // Four holders: owner, receiver, the kept reference and keeper. Releasing the three handles
  // still leaves the reference, which FreeRef has to give up separately.
  EXPECT_EQ(owner.UseCount(), 4);
  owner.Release();
  receiver.Release();
  keeper.Release();
  EXPECT_EQ(gDestroyed, 0) << "the remembered reference still holds the payload";
  keeper.FreeRef();
  EXPECT_EQ(gDestroyed, 1);
}

TEST_F(SharedHandleTest, ResetReleasesCopiesButNotOwners) {
  SharedHandle<Payload> owner(new Payload);
  SharedHandle<Payload> copy(owner);
  copy.Reset();
  EXPECT_FALSE(copy);
  owner.Reset();
  // Reset emptied the copy but leaves the handle that created the payload as it is.
  EXPECT_TRUE(owner);
  EXPECT_EQ(gDestroyed, 0);
}

TEST_F(SharedHandleTest, PayloadIsDestroyedExactlyOnceUnderThreads) {
  for (int round = 0; round < 20; ++round) {
    auto* shared = new SharedHandle<Payload>(new Payload);
    const uint32_t id = shared->GetId();
    std::atomic<bool> go{false};
    std::vector<std::thread> threads;
    std::vector<SharedHandle<Payload>*> starts;
    // The copies are made before a thread starts, so no thread reads the creator's handle, which
    // is deleted below, and the vector no longer grows while threads use it.
    for (int t = 0; t < 6; ++t) starts.push_back(new SharedHandle<Payload>(*shared));
    for (int t = 0; t < 6; ++t) {
      // The index is captured by value because the loop goes on changing it. The rest is shared by
      // reference, which holds because the threads are joined before the round ends.
      threads.emplace_back([&, t] {
        while (!go) std::this_thread::yield();
        SharedHandle<Payload>* mine = starts[t];
        for (int i = 0; i < 200; ++i) {
          SharedHandle<Payload> copy(*mine);
          SharedHandle<Payload> viaId = SharedHandle<Payload>::FromId(id);
          if (viaId) ++viaId->value;  // a found id always holds a live payload
          copy.Release();
        }
        // Whichever thread gets here last destroys the payload.
        delete mine;
      });
    }
    delete shared;  // the creator lets go while the others are busy
    go = true;
    for (auto& th : threads) th.join();
    // The counter is not reset between rounds, so exactly one destruction per round gives round +
    // 1.
    EXPECT_EQ(gDestroyed, round + 1);
    EXPECT_FALSE(SharedHandle<Payload>::FromId(id));
  }
}

}  // namespace
