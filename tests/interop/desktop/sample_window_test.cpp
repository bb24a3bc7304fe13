// The bundled sample application in the real container executable on a real X server: started
// with no loader named, the container mounts its sample package, whose page shows its window
// painted with the sample's heading as in its reference image; without an account the sample
// then places its call between its own two lines and ends by itself with exit code 0.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::CountDifferent;
using vyr::test::Eventually;
using vyr::test::ReadPng;
using vyr::test::WritePng;
using vyr::test::Xvfb;

// The window's place and size as the sample's page sets them, and the part of it the heading
// fills: the lines below it change as the call proceeds.
constexpr int kLeft = 100, kTop = 100, kWidth = 480, kHeight = 140;
constexpr int kHeadingHeight = 54;

// Pixels of a screenshot that are not the page's white background.
int Inked(const std::vector<uint32_t>& pixels) {
  int n = 0;
  for (uint32_t p : pixels) n += p != 0xFFFFFF ? 1 : 0;
  return n;
}

TEST(SampleWindow, TheSampleShowsItsWindowWithItsHeadingAndEndsByItselfWithZero) {
  ASSERT_TRUE(std::filesystem::exists(VYR_BINARY_DIR "/app/vyrcc.pkg")) << "the sample package is not built";
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("sample-window");  // goes with its files however the test ends
  const std::string& folder = scratch.path;
  // No loader named: the package beside the executable; the file audio backend, as on a machine
  // without a sound card.
  Container app(x.Name(), folder, {}, {"VYR_AUDIO_BACKEND=file"});
  ASSERT_TRUE(app.Started());

  std::string reference = std::string(VYR_TEST_DATA_DIR) + "/sample_window.png";
  std::vector<uint32_t> want = ReadPng(reference, kWidth, kHeadingHeight), shot;
  bool updating = std::getenv("VYRCC_UPDATE_REFERENCE") != nullptr;
  ASSERT_TRUE(updating || !want.empty()) << reference;
  bool shown = Eventually([&] {
    if (app.ExitCode() != -1) return true;
    // The window is mapped and painted once its corners show the page's white and the heading
    // has ink; the reference then says whether it is the sample's heading.
    if (x.Pixel(kLeft, kTop) != 0xFFFFFF || x.Pixel(kLeft + kWidth - 1, kTop + kHeight - 1) != 0xFFFFFF) return false;
    shot = x.Screenshot(kLeft, kTop, kWidth, kHeadingHeight);
    if (Inked(shot) < 200) return false;
    return updating || CountDifferent(shot, want) <= kWidth * kHeadingHeight / 200;
  });
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its window showed";
  if (updating) WritePng(reference, shot, kWidth, kHeadingHeight);
  ASSERT_TRUE(shown) << CountDifferent(shot, want) << " pixels differ from " << reference;
  // The window is where the page put it and no larger: the root's black around it.
  EXPECT_EQ(x.Pixel(kLeft - 1, kTop), 0x000000u);
  EXPECT_EQ(x.Pixel(kLeft + kWidth, kTop + kHeight), 0x000000u);
  // The page's script fills the line under the heading with what the sample does without an
  // account, a long line: the window shows it once the page is painted again.
  EXPECT_TRUE(Eventually([&] { return app.ExitCode() != -1 || Inked(x.Screenshot(kLeft + 300, kTop + kHeadingHeight, 150, 20)) > 50; }))
      << "the line under the heading never showed the sample's account text";
  EXPECT_EQ(app.ExitCode(), -1) << "the container ended before its window showed the account text";

  // The call between the sample's own lines, then its end by itself.
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; }, std::chrono::seconds(60)))
      << "the sample did not end by itself";
  EXPECT_EQ(app.ExitCode(), 0);
}

}  // namespace
