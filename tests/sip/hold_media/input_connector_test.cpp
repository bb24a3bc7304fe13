// What the "VYRSIP" object's HasInputConnector reads: the media bridge tells whether a sound
// has been connected to a call's input, and a call without one, or unknown to the bridge,
// has none.
#include <gtest/gtest.h>

#include "media/media_bridge.h"
#include "media/sound_into_call.h"
#include "sip/agent/sip_media_hooks.h"
#include "tests/media/media_test_support.h"

namespace {

TEST(InputConnector, IsThereOnceASoundPlaysIntoTheCallAndStaysWhilePaused) {
  SIPMediaHooks saved = SIPMedia();
  media::InstallMediaBridge();
  ASSERT_TRUE(SIPMedia().HasInputConnector);
  auto call = media::test::MakeCall(9301, 701);
  auto other = media::test::MakeCall(9301, 702);
  EXPECT_FALSE(SIPMedia().HasInputConnector(call)) << "a call the bridge does not know";
  EXPECT_FALSE(SIPMedia().HasInputConnector(nullptr));

  media::SoundData sound;
  sound.pcm.assign(16000, 0);  // one second of 8 kHz silence
  int status = -1;
  // A sound the call cannot carry is not connected.
  sound.bitsPerSample = 8;
  EXPECT_EQ(media::PlaySoundIntoCall(call, sound, [] {}, &status), 0);
  EXPECT_FALSE(SIPMedia().HasInputConnector(call));
  sound.bitsPerSample = 16;
  ASSERT_EQ(media::PlaySoundIntoCall(call, sound, [] {}, &status), 1);
  EXPECT_EQ(status, media::kSoundDone);
  EXPECT_TRUE(SIPMedia().HasInputConnector(call));
  EXPECT_FALSE(SIPMedia().HasInputConnector(other));
  ASSERT_EQ(media::PauseSoundIntoCall(call), 1);
  EXPECT_TRUE(SIPMedia().HasInputConnector(call));
  SIPMedia() = saved;
}

}  // namespace
