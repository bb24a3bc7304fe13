// The hardware interface: endpoint lists and names, switching an endpoint under a running
// stream, and the audio device layer that can be chosen only before Init.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/voice/voe_errors.h"
#include "tests/engine/voice/call_support.h"

namespace engine::voe {
namespace {

// Checks which calls reach the device and which are refused before it, telling them apart by the
// error code and by the fake device's count of name queries.
TEST(Hardware, EndpointNamesComeFromTheDeviceAndBadArgumentsAreRefused) {
  engine::test::FakeRtpClock clock;
  test::Endpoint e(&clock);
  VoEHardware* hw = VoEHardware::GetInterface(e.engine);
  int n = 0;
  ASSERT_EQ(hw->GetNumOfPlayoutDevices(n), 0);
  EXPECT_EQ(n, 2);
  ASSERT_EQ(hw->GetNumOfRecordingDevices(n), 0);
  EXPECT_EQ(n, 1);
  char name[128], guid[128];
  ASSERT_EQ(hw->GetPlayoutDeviceName(1, name, guid), 0);
  EXPECT_STREQ(name, "Headset");
  EXPECT_STREQ(guid, "out-1");
  // The identifier buffer may be null, unlike the name buffer, which is refused below.
  ASSERT_EQ(hw->GetRecordingDeviceName(0, name, nullptr), 0);
  EXPECT_STREQ(name, "Microphone");
  // Taken after the successful queries, so an unchanged count proves that the refused call stopped
  // short of the device.
  const int queries = e.device.name_queries;
  EXPECT_EQ(hw->GetPlayoutDeviceName(0, nullptr, guid), -1);
  EXPECT_EQ(e.base->LastError(), VE_INVALID_ARGUMENT);
  EXPECT_EQ(e.device.name_queries, queries) << "a null name buffer never reaches the device";
  // The index is not checked beforehand: the device turns it down, which is why the code differs
  // from the one for a null name.
  EXPECT_EQ(hw->GetRecordingDeviceName(-1, name, guid), -1) << "-1 reaches the device as 0xFFFF";
  EXPECT_EQ(e.base->LastError(), VE_CANNOT_RETRIEVE_DEVICE_NAME);
  EXPECT_EQ(hw->ResetAudioDevice(), -1);
  EXPECT_EQ(e.base->LastError(), VE_FUNC_NOT_SUPPORTED);
  hw->Release();
}

// Playout and recording are both started first, since a restart can only be seen on a stream that
// is already running.
TEST(Hardware, SwitchingAnEndpointRestartsARunningStream) {
  engine::test::FakeRtpClock clock;
  test::Endpoint e(&clock);
  VoEHardware* hw = VoEHardware::GetInterface(e.engine);
  ASSERT_EQ(e.base->SetSendDestination(e.channel, 40200, "127.0.0.1"), 0);
  ASSERT_EQ(e.base->StartPlayout(e.channel), 0);
  ASSERT_EQ(e.base->StartSend(e.channel), 0);
  ASSERT_EQ(hw->SetPlayoutDevice(-1), 0);
  // The negative index arrives at the device unchanged, not converted to a list position.
  EXPECT_EQ(e.device.selected_playout, -1);
  EXPECT_TRUE(e.device.playing);
  EXPECT_EQ(e.device.playout_stops, 1);
  // One start comes from StartPlayout and one from the switch; with the single stop above, this
  // shows exactly one restart.
  EXPECT_EQ(e.device.playout_starts, 2);
  // The second argument selects the recording channel; 1 is passed on as it is, while 7 further
  // down becomes 2.
  ASSERT_EQ(hw->SetRecordingDevice(-2, 1), 0);
  EXPECT_EQ(e.device.selected_recording, -2);
  EXPECT_EQ(e.device.recording_channel, 1);
  EXPECT_TRUE(e.device.recording);
  // An index the device does not list is refused there; the stream stays stopped.
  EXPECT_EQ(hw->SetRecordingDevice(5), -1);
  EXPECT_EQ(e.base->LastError(), VE_AUDIO_DEVICE_MODULE_ERROR);
  EXPECT_FALSE(e.device.recording);
  // A refused switch does not lock the endpoint: the next valid index is accepted although
  // recording is stopped.
  ASSERT_EQ(hw->SetRecordingDevice(0, 7), 0);
  EXPECT_EQ(e.device.recording_channel, 2) << "any other channel value means both";
  hw->Release();
}

// The engine is made by hand here, because the layer has to be set between Create and Init.
TEST(Hardware, TheAudioLayerIsChosenBeforeInitOnly) {
  VoiceEngine* engine = VoiceEngine::Create();
  VoEHardware* hw = VoEHardware::GetInterface(engine);
  VoEBase* base = VoEBase::GetInterface(engine);
  // Starts at a value that neither check expects, so reading 0 shows that the getter wrote it.
  int layer = -1;
  ASSERT_EQ(hw->SetAudioDeviceLayer(7), 0);
  ASSERT_EQ(hw->GetAudioDeviceLayer(layer), 0);
  EXPECT_EQ(layer, 0) << "an unknown layer is stored as the platform default";
  ASSERT_EQ(hw->SetAudioDeviceLayer(3), 0);
  ASSERT_EQ(hw->GetAudioDeviceLayer(layer), 0);
  EXPECT_EQ(layer, 3);
  test::FakeDevice device;
  ASSERT_EQ(base->Init(&device), 0);
  // The same call with a known layer succeeded before Init, so only the timing can be the reason
  // for this refusal.
  EXPECT_EQ(hw->SetAudioDeviceLayer(2), -1);
  EXPECT_EQ(base->LastError(), VE_ALREADY_INITED);
  // Terminate comes first, while the device still exists, then both interfaces are released, and
  // the engine that they belong to is deleted last.
  base->Terminate();
  base->Release();
  hw->Release();
  VoiceEngine::Delete(engine);
}

// Status and load questions the fake device cannot answer fail with their codes; unsupported
// controls always answer "not supported"; the machine's load comes once a reading exists.
TEST(Hardware, DeviceStatusLoadAndUnsupportedControlsAnswerWithTheirCodes) {
  engine::test::FakeRtpClock clock;
  test::Endpoint e(&clock);
  VoEHardware* hw = VoEHardware::GetInterface(e.engine);
  bool available = true;
  // No load reading can be negative, so a surviving -7 shows that the failed calls left the output
  // alone.
  int load = -7;
  // Lambdas without captures convert to plain function pointers, so calls with different
  // parameters fit one table; each uses only the output it needs.
  struct Case {
    int (*call)(VoEHardware*, bool&, int&);
    int code;
  } cases[] = {
      {[](VoEHardware* h, bool& a, int&) { return h->GetRecordingDeviceStatus(a); }, VE_REC_UNDEFINED_SC_ERR},
      {[](VoEHardware* h, bool& a, int&) { return h->GetPlayoutDeviceStatus(a); }, VE_PLAY_UNDEFINED_SC_ERR},
      {[](VoEHardware* h, bool&, int& l) { return h->GetCPULoad(l); }, VE_CPU_INFO_ERROR},
      {[](VoEHardware* h, bool& a, int&) { return h->GetLoudspeakerStatus(a); }, VE_FUNC_NOT_SUPPORTED},
      {[](VoEHardware* h, bool&, int&) { return h->SetLoudspeakerStatus(true); }, VE_FUNC_NOT_SUPPORTED},
      {[](VoEHardware* h, bool&, int&) { return h->AudioDeviceControl(1, 2, 3); }, VE_FUNC_NOT_SUPPORTED},
  };
  for (const Case& c : cases) {
    // LastError is read straight after each call, before the next failure can replace the code.
    EXPECT_EQ(c.call(hw, available, load), -1);
    EXPECT_EQ(e.base->LastError(), c.code);
  }
  EXPECT_EQ(load, -7) << "nothing written on failure";
  EXPECT_EQ(hw->EnableBuiltInAEC(true), -1) << "the fake device has no built-in canceller";
  EXPECT_FALSE(hw->BuiltInAECIsEnabled());
  // The machine's load: either a percentage or "no reading yet", never anything else.
  const int r = hw->GetSystemCPULoad(load);
  if (r == 0) {
    EXPECT_GE(load, 0);
    EXPECT_LE(load, 100);
  } else {
    EXPECT_EQ(e.base->LastError(), VE_CPU_INFO_ERROR);
  }
  hw->Release();
}

}  // namespace
}  // namespace engine::voe
