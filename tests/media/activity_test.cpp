// Voice-engine activity of a container: the start and stop events follow holds, resumes and
// the conference, a registered call counts once, and the conference array stays bounded.
#include <gtest/gtest.h>

#include "media/media_container.h"
#include "tests/media/media_test_support.h"

namespace media {
namespace {

// Registers calls in containers, changes their hold, conference and Alive fields, and checks the
// events and counts that follow. The fixture installs a sink that records each event as
// "container:name", and Take() hands over and empties that record, so an expectation sees just
// what came since the last Take(). A changed field has no effect by itself: VYRVEUpdateActivity or
// a registration must follow before the events are read. Each test uses container numbers of its
// own.
class Activity : public ::testing::Test {
 protected:
  Activity() {
    SetMediaContainerEventSink([this](uint32_t container, std::string_view name) {
      std::lock_guard<std::mutex> guard(lock);
      events.push_back(std::to_string(container) + ":" + std::string(name));
    });
  }
  // The sink captures this, so it is removed here, while lock and events still exist.
  ~Activity() override { SetMediaContainerEventSink(nullptr); }
  std::vector<std::string> Take() {
    std::lock_guard<std::mutex> guard(lock);
    std::vector<std::string> out;
    out.swap(events);
    return out;
  }
  std::mutex lock;
  std::vector<std::string> events;
};

using Events = std::vector<std::string>;

TEST_F(Activity, HoldsAndResumesToggleTheEventsOnlyAtTheEdges) {
  const uint32_t box = 7001;
  auto a = test::MakeCall(box, 1), b = test::MakeCall(box, 2);
  EXPECT_EQ(VYRVERegister(true, a), 1);
  EXPECT_EQ(Take(), (Events{"7001:VYROnStartVEActivity"}));
  EXPECT_EQ(VYRVERegister(true, b), 1);
  EXPECT_EQ(Take(), Events{});
  EXPECT_EQ(VYRVERegister(true, b), 0);  // already listed
  // Two active calls become one, so no event comes; holding b as well takes the count from one to
  // zero, which is the stop edge.
  a->LocalHoldActive = 1;
  VYRVEUpdateActivity(a);
  EXPECT_EQ(Take(), Events{});  // b still active
  b->RemoteHoldActive = 1;
  VYRVEUpdateActivity(b);
  EXPECT_EQ(Take(), (Events{"7001:VYROnStopVEActivity"}));
  a->LocalHoldActive = 0;
  VYRVEUpdateActivity(a);
  EXPECT_EQ(Take(), (Events{"7001:VYROnStartVEActivity"}));
  EXPECT_EQ(VYRVERegister(false, a), 1);
  EXPECT_EQ(Take(), (Events{"7001:VYROnStopVEActivity"}));  // only held b remains
  EXPECT_EQ(VYRVERegister(false, a), 0);
  // b was held and already counted as inactive, so its removal crosses no edge.
  EXPECT_EQ(VYRVERegister(false, b), 1);
  EXPECT_EQ(Take(), Events{});
}

TEST_F(Activity, HeldCallInTheConferenceAndCallBasedOnHeldAccount) {
  const uint32_t box = 7002;
  auto a = test::MakeCall(box, 11);
  a->LocalHoldActive = 1;
  EXPECT_EQ(VYRVERegister(true, a), 1);
  EXPECT_EQ(Take(), Events{});
  // Conference membership outweighs the hold: LocalHoldActive stays 1, yet the call now counts as
  // active.
  a->Conference = 1;
  VYRVEUpdateActivity(a);
  EXPECT_EQ(Take(), (Events{"7002:VYROnStartVEActivity"}));

  // A call whose account transaction is on hold counts as held.
  const uint32_t other = 7003;
  auto account = test::MakeCall(other, 12);
  account->LocalHoldActive = 1;
  auto c = test::MakeCall(other, 13);
  c->Based = account;
  EXPECT_TRUE(SIPIsOnHold(*c, true));
  EXPECT_FALSE(SIPIsOnHold(*c, false));
  EXPECT_EQ(VYRVERegister(true, c), 1);
  EXPECT_EQ(Take(), Events{});
  VYRVERegister(false, a);
  VYRVERegister(false, c);
  Take();
}

TEST_F(Activity, DeadCallsArePurgedAndTheConferenceArrayIsBounded) {
  const uint32_t box = 7004;
  std::vector<SIPTransactionHandle> calls;
  for (uint32_t i = 0; i < kConferenceSlots + 20; ++i) {
    calls.push_back(test::MakeCall(box, 100 + i));
    calls.back()->Conference = 1;
    ASSERT_EQ(VYRVERegister(true, calls.back()), 1);
  }
  MediaContainer& c = MediaContainerFor(box);
  std::array<SIPTransactionHandle, kConferenceSlots> copy;
  EXPECT_EQ(CopyConference(c, copy), kConferenceSlots);
  // Clearing Alive removes nothing yet; the next registration in the container does.
  for (auto& call : calls) call->Alive = false;
  auto fresh = test::MakeCall(box, 999);
  EXPECT_EQ(VYRVERegister(true, fresh), 1);
  {
    std::lock_guard<std::mutex> guard(c.veListLock);
    EXPECT_EQ(c.veList.size(), 1u);  // the dead ones went at this registration
  }
  EXPECT_EQ(CopyConference(c, copy), 0);
  VYRVERegister(false, fresh);
  Take();
}

}  // namespace
}  // namespace media
