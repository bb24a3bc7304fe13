// The bundled sample softphone in the real container executable on a real X server. Started
// with no loader named, the container mounts its sample package: the window is drawn by the
// sample's skin (a caption and minimise and close buttons, no window-manager frame) around the
// page, whose heading looks as its reference image. Without an account the sample places its
// call between its own two lines, lists both ends of it, and ends by itself with exit code 0;
// with an account against a real registrar (Kamailio) it registers, and its skin moves,
// minimises and closes the window as the user works it; its menu opens under its button and
// takes the user's choice.
#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/interop/desktop/container.h"
#include "tests/interop/desktop/xvfb.h"
#include "tests/interop/media/media_interop_support.h"
#include "tests/support/run_tool.h"

namespace {

using vyr::test::Container;
using vyr::test::CountDifferent;
using vyr::test::Eventually;
using vyr::test::ReadPng;
using vyr::test::WritePng;
using vyr::test::Xvfb;

// The window's place and size as the sample's page sets them; the page starts below the skin's
// 28-pixel caption, inside its 2-pixel border.
constexpr int kLeft = 100, kTop = 100, kWidth = 480, kHeight = 280;
constexpr int kPageLeft = kLeft + 2, kPageTop = kTop + 28, kPageWidth = 476;
// The page's heading (the lines below it change as the sample works).
constexpr int kHeadingHeight = 34;
// The skin's pictures: the caption, and the first (normal) look of each button.
constexpr uint32_t kCaption = 0x22385E, kMinimise = 0x3C5A8C, kClose = 0xB03030;
// Places on the screen, relative to the window: a point on the caption, the buttons' corners.
constexpr int kCaptionX = 40, kCaptionY = 10;
constexpr int kMinimiseX = 432 + 2, kCloseX = 456 + 2, kButtonY = 4 + 2;

// Pixels of a screenshot that are not the page's white background.
int Inked(const std::vector<uint32_t>& pixels) {
  int n = 0;
  for (uint32_t p : pixels) n += p != 0xFFFFFF ? 1 : 0;
  return n;
}

// The sample's window once it shows the skin at `left`, `top`: its caption and both buttons.
bool SkinShows(Xvfb& x, int left, int top) {
  return x.Pixel(left + kCaptionX, top + kCaptionY) == kCaption && x.Pixel(left + kMinimiseX, top + kButtonY) == kMinimise &&
         x.Pixel(left + kCloseX, top + kButtonY) == kClose;
}

TEST(SampleWindow, WithoutAnAccountItShowsItsSkinnedWindowListsItsCallAndEndsByItselfWithZero) {
  ASSERT_TRUE(std::filesystem::exists(std::string(VYR_BINARY_DIR) + "/app/vyrcc.pkg")) << "the sample package is not built";
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("sample-window");  // goes with its files however the test ends
  const std::string& folder = scratch.path;
  // No loader named: the package beside the executable; the file audio backend, as on a machine
  // without a sound card.
  Container app(x.Name(), folder, {}, {"VYR_AUDIO_BACKEND=file"});
  ASSERT_TRUE(app.Started());

  std::string reference = std::string(VYR_TEST_DATA_DIR) + "/sample_window.png";
  std::vector<uint32_t> want = ReadPng(reference, kPageWidth, kHeadingHeight), shot;
  bool updating = std::getenv("VYRCC_UPDATE_REFERENCE") != nullptr;
  ASSERT_TRUE(updating || !want.empty()) << reference;
  bool shown = Eventually([&] {
    if (app.ExitCode() != -1) return true;
    // The skin is drawn and the page painted once the page's white reaches its corners and the
    // heading has ink; the reference then says whether it is the sample's heading.
    if (!SkinShows(x, kLeft, kTop) || x.Pixel(kPageLeft + kPageWidth - 1, kPageTop) != 0xFFFFFF ||
        x.Pixel(kPageLeft, kTop + kHeight - 3) != 0xFFFFFF)
      return false;
    shot = x.Screenshot(kPageLeft, kPageTop, kPageWidth, kHeadingHeight);
    if (Inked(shot) < 200) return false;
    return updating || CountDifferent(shot, want) <= kPageWidth * kHeadingHeight / 200;
  });
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended before its window showed";
  if (updating) WritePng(reference, shot, kPageWidth, kHeadingHeight);
  ASSERT_TRUE(shown) << CountDifferent(shot, want) << " pixels differ from " << reference;
  // The window is where the page put it and no larger: its skin's border, the root around it.
  const xcb_window_t window = x.FindWindow("VYRCC Sample");
  ASSERT_NE(window, 0u);
  const Xvfb::Geometry at = x.GeometryOf(window);
  EXPECT_EQ(at.x, kLeft);
  EXPECT_EQ(at.y, kTop);
  EXPECT_EQ(at.width, kWidth);
  EXPECT_EQ(at.height, kHeight);

  // The page tells what the sample does without an account (a long line), and its call list
  // gets the call's two ends (the rows below the list's column names).
  EXPECT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 || Inked(x.Screenshot(kPageLeft + 300, kPageTop + 68, 150, 18)) > 50;
  })) << "the account line never showed the sample's text";
  EXPECT_TRUE(Eventually([&] {
    return app.ExitCode() != -1 || Inked(x.Screenshot(kPageLeft + 8, kPageTop + 140, 300, 34)) > 200;
  })) << "the call list never showed the call";
  EXPECT_EQ(app.ExitCode(), -1) << "the container ended before its window showed its call";

  // The skin's minimise button takes the window off the screen; the call goes on regardless,
  // and the sample ends by itself.
  x.Click(kLeft + kMinimiseX, kTop + kButtonY);
  EXPECT_TRUE(Eventually([&] { return app.ExitCode() != -1 || !x.IsViewable(window); }));
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; }, std::chrono::seconds(60)))
      << "the sample did not end by itself";
  EXPECT_EQ(app.ExitCode(), 0);
}

TEST(SampleWindow, WithAnAccountItRegistersAndTheSkinMovesAndClosesItsWindow) {
  ASSERT_TRUE(std::filesystem::exists(std::string(VYR_BINARY_DIR) + "/app/vyrcc.pkg")) << "the sample package is not built";
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("sample-account");
  const std::string& folder = scratch.path;
  interop::Registrar registrar;
  ASSERT_TRUE(registrar.Start(folder, {"carol:keys"})) << registrar.Output();
  // The account as start-up definitions named on the command line.
  const std::string definitions = folder + "/account.def";
  interop::WriteFile(definitions, "application\n\tmacros\n\t\tsampleaccount: carol:keys@127.0.0.1:" +
                                      std::to_string(registrar.Port()) + "\n");
  Container app(x.Name(), folder, {"def(" + definitions + ")"}, {"VYR_AUDIO_BACKEND=file"});
  ASSERT_TRUE(app.Started());

  // Registered: the registrar holds a binding for the user (it relays a request for the user
  // instead of answering 404).
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    const int status = registrar.StatusForUser("carol");
    return status != 404 && status != 0;
  }, std::chrono::seconds(40)))
      << interop::ReadFile(folder + "/vyrcc.log") << registrar.Output();
  ASSERT_EQ(app.ExitCode(), -1) << "the container ended instead of registering";
  ASSERT_TRUE(Eventually([&] { return SkinShows(x, kLeft, kTop); })) << "the skin never showed";
  const xcb_window_t window = x.FindWindow("VYRCC Sample");
  ASSERT_NE(window, 0u);

  // A drag on the caption: the window follows the pointer by as much as it moved.
  x.MoveTo(kLeft + kCaptionX, kTop + kCaptionY);
  x.Button(1, true);
  for (int step = 1; step <= 10; ++step) x.MoveTo(kLeft + kCaptionX + step * 10, kTop + kCaptionY + step * 5);
  EXPECT_TRUE(Eventually([&] {
    Xvfb::Geometry g = x.GeometryOf(window);
    return g.x == kLeft + 100 && g.y == kTop + 50;
  })) << "the window did not follow the caption drag";
  x.Button(1, false);
  ASSERT_TRUE(Eventually([&] { return SkinShows(x, kLeft + 100, kTop + 50); })) << "the skin did not show at the new place";

  // The close button at the window's new place ends the sample, which withdraws its binding.
  x.Click(kLeft + 100 + kCloseX, kTop + 50 + kButtonY);
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the close button did not end the sample";
  EXPECT_EQ(app.ExitCode(), 0);
  EXPECT_EQ(registrar.StatusForUser("carol"), 404) << interop::ReadFile(folder + "/vyrcc.log");
}

TEST(SampleWindow, ItsMenuOpensUnderItsButtonAndItsExitItemEndsTheSample) {
  ASSERT_TRUE(std::filesystem::exists(std::string(VYR_BINARY_DIR) + "/app/vyrcc.pkg")) << "the sample package is not built";
  Xvfb x;
  if (!x.Ready()) GTEST_SKIP() << "Xvfb could not be started";
  ScratchDir scratch("sample-menu");
  const std::string& folder = scratch.path;
  // An account keeps the sample open (its registrar need not answer for this).
  const std::string definitions = folder + "/account.def";
  interop::WriteFile(definitions, "application\n\tmacros\n\t\tsampleaccount: dave:pw@127.0.0.1:" +
                                      std::to_string(interop::FreeUdpPort()) + "\n");
  Container app(x.Name(), folder, {"def(" + definitions + ")"}, {"VYR_AUDIO_BACKEND=file"});
  ASSERT_TRUE(app.Started());
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || SkinShows(x, kLeft, kTop); })) << "the skin never showed";
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1 || x.Pixel(kPageLeft + kPageWidth - 1, kPageTop) == 0xFFFFFF; }));

  // The "Menu" button (8,36 on the page, 56 x 24): the menu's window opens below it, its items
  // drawn (text on the menu's light background).
  x.Click(kPageLeft + 8 + 28, kPageTop + 36 + 12);
  const int menuLeft = kLeft + 10, menuTop = kTop + 88;
  std::vector<uint32_t> menu;
  ASSERT_TRUE(Eventually([&] {
    if (app.ExitCode() != -1) return true;
    menu = x.Screenshot(menuLeft + 2, menuTop + 2, 60, 60);
    int background = 0, text = 0;
    for (uint32_t p : menu) {
      background += p == 0xF2F2F2 ? 1 : 0;
      text += (p & 0xFF) < 0x60 ? 1 : 0;
    }
    return background > 1000 && text > 30;
  })) << "the menu never showed its items";
  ASSERT_EQ(app.ExitCode(), -1);
  // Up from no choice is the last item, "Exit"; Return takes it.
  x.Type(0xff52);  // Up
  x.Type(0xff0d);  // Return
  ASSERT_TRUE(Eventually([&] { return app.ExitCode() != -1; })) << "the menu's Exit did not end the sample";
  EXPECT_EQ(app.ExitCode(), 0);
}

}  // namespace
