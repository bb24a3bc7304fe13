// Key presses as the typing detection scans them: on a display, a key typed into any program
// (here pressed with xdotool on a private X server) counts once, a key held since the previous
// scan does not count again, and keys outside the scanned range never count.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <thread>

#include "engine/system/cpu.h"
#include "platform/user/user.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

class DisplayKeys : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(xvfb_.Ready());
    ASSERT_TRUE(platform::user::StartPresenter(xvfb_.Name().c_str()));
    AnyKeyPressed();  // forget what came before
  }
  void TearDown() override { platform::user::StopPresenter(); }
  // xdotool on the test's display: "keydown a", "keyup a" ...
  void Xdotool(const std::string& action, const std::string& key) {
    ASSERT_EQ(RunTool({"/usr/bin/env", "DISPLAY=" + xvfb_.Name(), "xdotool", action, key}).status, 0);
  }
  // Scans until a press is reported, as the capture thread does every 10 ms; false when none
  // came within the deadline.
  static bool PressSeen() {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (std::chrono::steady_clock::now() < end) {
      if (AnyKeyPressed() == 1) return true;
      std::this_thread::yield();
    }
    return false;
  }
  vyr::test::Xvfb xvfb_;
};

TEST_F(DisplayKeys, APressCountsOnceAndAHeldKeyNotAgain) {
  EXPECT_EQ(AnyKeyPressed(), 0) << "nothing pressed yet";
  Xdotool("keydown", "a");
  EXPECT_TRUE(PressSeen());
  for (int scan = 0; scan < 5; ++scan) EXPECT_EQ(AnyKeyPressed(), 0) << "held, scan " << scan;
  Xdotool("keyup", "a");
  EXPECT_EQ(AnyKeyPressed(), 0) << "a release is no press";
  Xdotool("keydown", "a");
  EXPECT_TRUE(PressSeen()) << "pressed again";
  Xdotool("keyup", "a");
}

TEST_F(DisplayKeys, KeysInsideTheScannedRangeCountAndOthersDoNot) {
  const struct {
    const char* key;
    bool counts;
  } cases[] = {{"space", true}, {"5", true}, {"F1", true}, {"Home", true}, {"Shift_L", false}, {"Escape", false}};
  for (const auto& c : cases) {
    Xdotool("keydown", c.key);
    if (c.counts) {
      EXPECT_TRUE(PressSeen()) << c.key;
    } else {
      // The server has the key down once xdotool returns; a scan sees it as a press or not.
      for (int scan = 0; scan < 5; ++scan) EXPECT_EQ(AnyKeyPressed(), 0) << c.key;
    }
    Xdotool("keyup", c.key);
    AnyKeyPressed();
  }
}

TEST(HeadlessKeys, NoDisplayAndNoKeysMeansNoPress) { EXPECT_EQ(AnyKeyPressed(), 0); }

}  // namespace
}  // namespace engine
