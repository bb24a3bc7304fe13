// The wave device's mixer manager: which lines and controls its searches take on scripted
// mixers (multiplexed inputs, several microphone sources, destination-only controls), the
// limits of its reads, and volume and mute through the platform's mixers on the file backend.
#include "engine/device/audio_mixer_manager_wave.h"

#include <gtest/gtest.h>

#include "platform/audio/file_backend.h"
#include "tests/engine/device/wave_fakes.h"

namespace engine {
namespace {

using test::FakeControl;
using test::FakeLine;
using test::FakeMixer;
using test::FakeWave;

// Scripts mixers as trees of destinations, source lines and controls, and checks which ids
// AudioMixerManager picks from them. A test fills a FakeWave, runs a speaker or microphone search,
// and reads the result from the state kept per mixer. Opening a device then selects one of those
// mixers, and volume and mute calls act on the controls found there, so a search has to come
// before opening. The manager keeps using the same FakeWave, which lets tests edit the script
// between searches and read its counters afterwards. The last test runs the same calls on the
// platform's mixers.
FakeControl Control(DWORD id, DWORD type) {
  FakeControl c;
  c.id = id;
  c.type = type;
  return c;
}

FakeLine Line(DWORD lineId, DWORD type, std::vector<FakeControl> controls = {}, std::vector<FakeLine> sources = {}) {
  FakeLine l;
  l.lineId = lineId;
  l.componentType = type;
  l.controls = std::move(controls);
  l.sources = std::move(sources);
  return l;
}

// Volume is always control 1 and mute control 2. Leaving out the mute gives a mixer on which
// muting has to be refused.
FakeMixer SpeakerMixer(bool withMute = true) {
  FakeMixer m;
  std::vector<FakeControl> controls{Control(1, MIXERCONTROL_CONTROLTYPE_VOLUME)};
  if (withMute) controls.push_back(Control(2, MIXERCONTROL_CONTROLTYPE_MUTE));
  m.destinations.push_back(Line(100, MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, controls,
                                {Line(101, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT)}));
  return m;
}

// The destination id is 200 for each mixer built here, which is why the cases below can all expect
// that line id.
FakeMixer WaveInMixer(std::vector<FakeControl> controls, std::vector<FakeLine> sources) {
  FakeMixer m;
  m.destinations.push_back(Line(200, MIXERLINE_COMPONENTTYPE_DST_WAVEIN, std::move(controls), std::move(sources)));
  return m;
}

FakeLine Mic(DWORD lineId, std::vector<FakeControl> controls) {
  return Line(lineId, MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, std::move(controls));
}

TEST(WaveMixerManager, MicrophoneSearchCases) {
  FakeWave wave;
  // Position in this list is the mixer id that the cases and microphone_state use. This first one
  // has only a speaker destination, so the microphone search must leave its state invalid.
  wave.mixers.push_back(SpeakerMixer());
  // No controls on the destination: the last microphone source's controls win.
  wave.mixers.push_back(WaveInMixer({}, {Mic(11, {Control(21, MIXERCONTROL_CONTROLTYPE_VOLUME)}),
                                         Line(12, MIXERLINE_COMPONENTTYPE_SRC_LINE),
                                         Mic(13, {Control(23, MIXERCONTROL_CONTROLTYPE_VOLUME),
                                                  Control(24, MIXERCONTROL_CONTROLTYPE_MUTE)})}));
  // A lone MUX selecting the second-to-last of four items controls source 1.
  FakeControl mux = Control(30, MIXERCONTROL_CONTROLTYPE_MUX);
  mux.items = 4;
  // Items run in the opposite order to the sources: item 2 of 4 selects source 4 - 1 - 2 = 1, the
  // microphone with controls 33 and 34.
  mux.itemValues = {0, 0, 1, 0};
  wave.mixers.push_back(WaveInMixer({mux}, {Line(31, MIXERLINE_COMPONENTTYPE_SRC_LINE),
                                            Mic(32, {Control(33, MIXERCONTROL_CONTROLTYPE_VOLUME),
                                                     Control(34, MIXERCONTROL_CONTROLTYPE_ONOFF)}),
                                            Line(35, MIXERLINE_COMPONENTTYPE_SRC_LINE),
                                            Line(36, MIXERLINE_COMPONENTTYPE_SRC_LINE)}));
  // Controls on the destination and one source that is not a microphone: the destination's own
  // controls, a plain boolean counting as the on/off control.
  wave.mixers.push_back(WaveInMixer({Control(41, MIXERCONTROL_CONTROLTYPE_VOLUME),
                                     Control(42, MIXERCONTROL_CONTROLTYPE_BOOLEAN)},
                                    {Line(43, MIXERLINE_COMPONENTTYPE_SRC_LINE)}));
  // Controls on the destination and several sources: the line is found, no controls.
  wave.mixers.push_back(WaveInMixer({Control(51, MIXERCONTROL_CONTROLTYPE_VOLUME)},
                                    {Mic(52, {}), Mic(53, {})}));
  AudioMixerManager m(1, &wave);
  ASSERT_EQ(0, m.EnumerateMicrophones());
  EXPECT_FALSE(m.microphone_state(0).lineValid) << "a mixer without a wave-in destination";

  // Zero stands for a control that must not be found; no scripted control uses id 0. In the first
  // row 23 and 24 come from the second microphone, so control 21 of the first has been replaced.
  struct Case {
    UINT mixer;
    DWORD volume, mute, onOff;
  } cases[] = {{1, 23, 24, 0}, {2, 33, 0, 34}, {3, 41, 0, 42}, {4, 0, 0, 0}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mixer);
    const auto& s = m.microphone_state(c.mixer);
    EXPECT_TRUE(s.lineValid);
    // The stored line is the destination, even where the controls were taken from one of its
    // sources.
    EXPECT_EQ(200u, s.lineId);
    EXPECT_EQ(c.volume != 0, s.volumeValid);
    EXPECT_EQ(c.volume, s.volumeControlId);
    EXPECT_EQ(c.mute != 0, s.muteValid);
    EXPECT_EQ(c.mute, s.muteControlId);
    EXPECT_EQ(c.onOff != 0, s.onOffValid);
    EXPECT_EQ(c.onOff, s.onOffControlId);
  }

  // Item 0 set selects the last source.
  wave.mixers[2].destinations[0].controls[0].itemValues = {1, 0, 0, 0};
  // Item 0 maps to source 4 - 1 - 0 = 3, which was a plain line without controls, so it is swapped
  // for a microphone whose control id can be recognised.
  wave.mixers[2].destinations[0].sources[3] = Mic(36, {Control(37, MIXERCONTROL_CONTROLTYPE_VOLUME)});
  ASSERT_EQ(0, m.EnumerateMicrophones());
  EXPECT_EQ(37u, m.microphone_state(2).volumeControlId);

  // A selected source that is inactive sends the search on; the line stays marked.
  wave.mixers[2].destinations[0].sources[3].flags = MIXERLINE_LINEF_DISCONNECTED;
  ASSERT_EQ(0, m.EnumerateMicrophones());
  EXPECT_TRUE(m.microphone_state(2).lineValid);
  // The volume found by the previous search must be gone as well: a new search doesn't keep old
  // control ids.
  EXPECT_FALSE(m.microphone_state(2).volumeValid);
}

TEST(WaveMixerManager, SpeakerSearchAndLimits) {
  FakeWave wave;
  wave.mixers.push_back(SpeakerMixer());
  FakeMixer headphones;
  // A capture destination comes first, so the speaker search has to pass over it and go on to the
  // headphones at the next index.
  headphones.destinations.push_back(Line(300, MIXERLINE_COMPONENTTYPE_DST_WAVEIN));
  headphones.destinations.push_back(Line(301, MIXERLINE_COMPONENTTYPE_DST_HEADPHONES,
                                         {Control(5, MIXERCONTROL_CONTROLTYPE_VOLUME),
                                          Control(6, MIXERCONTROL_CONTROLTYPE_VOLUME)},
                                         {Line(302, MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT)}));
  wave.mixers.push_back(headphones);
  // A line reporting more controls than the reads have room for is read up to that room.
  FakeMixer crowded = SpeakerMixer();
  // With the volume and mute already there, this makes 27 controls. Those two come first in the
  // list, so a read cut short still reaches the volume.
  for (DWORD i = 0; i < 25; ++i) crowded.destinations[0].controls.push_back(Control(1000 + i, 0x40000000));
  wave.mixers.push_back(crowded);
  FakeMixer disconnected = SpeakerMixer();
  disconnected.destinations[0].flags |= MIXERLINE_LINEF_DISCONNECTED;
  wave.mixers.push_back(disconnected);

  AudioMixerManager m(1, &wave);
  ASSERT_EQ(0, m.EnumerateSpeakers());
  EXPECT_EQ(1u, m.speaker_state(0).volumeControlId);
  EXPECT_EQ(2u, m.speaker_state(0).muteControlId);
  EXPECT_EQ(301u, m.speaker_state(1).lineId);
  EXPECT_EQ(6u, m.speaker_state(1).volumeControlId) << "a later control of the same type replaces an earlier one";
  EXPECT_FALSE(m.speaker_state(1).muteValid);
  EXPECT_TRUE(m.speaker_state(2).volumeValid);
  // The fake's record of the largest request shows that the manager limits what it asks for, not
  // just what it uses.
  EXPECT_LE(wave.maxControlsAsked, AudioMixerManager::kMaxNumberOfControls);
  EXPECT_FALSE(m.speaker_state(3).lineValid);

  // More mixers than the states hold: both searches refuse.
  wave.mixerCountOverride = 41;
  // The same mixers were searched successfully above, so the count alone causes the refusal.
  EXPECT_EQ(-1, m.EnumerateSpeakers());
  EXPECT_EQ(-1, m.EnumerateMicrophones());
  // No speaker line anywhere.
  wave.mixerCountOverride = 0xFFFFFFFF;
  // Beside usable mixers this one only left its own state invalid; alone it makes the whole search
  // fail.
  wave.mixers = {disconnected};
  EXPECT_EQ(-1, m.EnumerateSpeakers());
}

TEST(WaveMixerManager, MuxReadsStayWithinTwentyItems) {
  FakeWave wave;
  FakeControl mux = Control(30, MIXERCONTROL_CONTROLTYPE_MUX);
  mux.items = 40;
  mux.itemValues.assign(40, 0);
  // Both the item and the count matter. With 20 items read, item 19 selects source 20 - 1 - 19 =
  // 0; counting all 40 would give source 20 and control 220.
  mux.itemValues[19] = 1;
  std::vector<FakeLine> sources;
  // Each source has its own volume id, 200 plus its index, so the id found tells which source was
  // selected.
  for (DWORD i = 0; i < 40; ++i) sources.push_back(Mic(100 + i, {Control(200 + i, MIXERCONTROL_CONTROLTYPE_VOLUME)}));
  wave.mixers.push_back(WaveInMixer({mux}, sources));
  AudioMixerManager m(1, &wave);
  ASSERT_EQ(0, m.EnumerateMicrophones());
  EXPECT_LE(wave.maxItemsAsked, AudioMixerManager::kMaxItems);
  EXPECT_EQ(200u, m.microphone_state(0).volumeControlId);  // item 19 of 20 read selects source 0
}

TEST(WaveMixerManager, OpenCloseVolumeAndMute) {
  FakeWave wave;
  wave.outDevices = 2;
  wave.mixers.push_back(SpeakerMixer(false));
  wave.mixers.push_back(SpeakerMixer(true));
  // Devices and mixers are crossed on purpose: device 0 belongs to mixer 1, which has a mute, and
  // device 1 to mixer 0, which has none. Using a device index as a mixer id would fail the checks
  // below.
  wave.outMixerOfDevice = {{0, 1}, {1, 0}};
  AudioMixerManager m(1, &wave);

  EXPECT_EQ(-1, m.SetSpeakerVolume(10)) << "no output mixer yet";
  ASSERT_EQ(0, m.EnumerateSpeakers());
  // The cast selects the overload that takes a device index; another takes an AudioDeviceModule
  // device value, as in the last test.
  ASSERT_EQ(0, m.OpenSpeaker(static_cast<uint16_t>(0)));
  EXPECT_TRUE(m.SpeakerIsInitialized());
  EXPECT_EQ(1u, m.output_mixer_id());
  EXPECT_TRUE(wave.outOpen.empty()) << "the wave device is opened only to find its mixer";
  ASSERT_EQ(0, m.SetSpeakerVolume(1234));
  uint32_t volume = 0, maxVolume = 0;
  ASSERT_EQ(0, m.SpeakerVolume(volume));
  EXPECT_EQ(1234u, volume);
  ASSERT_EQ(0, m.MaxSpeakerVolume(maxVolume));
  EXPECT_EQ(65535u, maxVolume);
  ASSERT_EQ(0, m.SetSpeakerMute(true));
  bool mute = false;
  ASSERT_EQ(0, m.SpeakerMute(mute));
  EXPECT_TRUE(mute);

  // The other device's mixer has no mute control: refused, nothing written.
  ASSERT_EQ(0, m.OpenSpeaker(static_cast<uint16_t>(1)));
  EXPECT_EQ(0u, m.output_mixer_id());
  EXPECT_EQ(1, wave.openMixers) << "the previous mixer was closed";
  EXPECT_EQ(-1, m.SetSpeakerMute(true));
  // Control 0 is this mixer's volume. No writes means the earlier 1234 went to the other mixer and
  // the refused mute did not touch the volume instead.
  EXPECT_EQ(0, wave.mixers[0].destinations[0].controls[0].writes);
  // Starts as true so that the query has to overwrite it. A missing mute is an answer, not an
  // error: the call returns 0.
  bool available = true;
  ASSERT_EQ(0, m.SpeakerMuteIsAvailable(available));
  EXPECT_FALSE(available);

  // Closing clears the mixer's state, so opening again needs a new search.
  ASSERT_EQ(0, m.CloseSpeaker());
  EXPECT_FALSE(m.SpeakerIsInitialized());
  // A second close is an error, since no mixer is open any more.
  EXPECT_EQ(-1, m.CloseSpeaker());
  EXPECT_EQ(-1, m.OpenSpeaker(static_cast<uint16_t>(1)));
  ASSERT_EQ(0, m.EnumerateSpeakers());
  EXPECT_EQ(0, m.OpenSpeaker(static_cast<uint16_t>(1)));
  // Close also releases the speaker mixer that was just reopened, bringing the count of open
  // mixers to zero.
  EXPECT_EQ(0, m.Close());
  EXPECT_EQ(0, wave.openMixers);
}

TEST(WaveMixerManager, PlatformMixersOnTheFileBackend) {
  platform::audio::FileBackend backend;
  // The backend is installed globally by pointer and lives on this stack frame. The inner block
  // destroys the manager first, and the pointer is reset before the backend goes away.
  platform::audio::SetBackend(&backend);
  {
    // No fake is passed, so the manager works on the platform's own mixers.
    AudioMixerManager m(1);
    EXPECT_EQ(0, m.EnumerateAll());
    ASSERT_EQ(0, m.EnumerateSpeakers());
    ASSERT_EQ(0, m.EnumerateMicrophones());
    ASSERT_EQ(0, m.OpenSpeaker(AudioDeviceModule::kDefaultCommunicationDevice));
    ASSERT_EQ(0, m.OpenMicrophone(static_cast<uint16_t>(0)));
    EXPECT_EQ(0u, m.output_mixer_id());
    EXPECT_EQ(1u, m.input_mixer_id()) << "capture mixers follow the playout ones";
    ASSERT_EQ(0, m.SetSpeakerVolume(65535));
    ASSERT_EQ(0, m.SetMicrophoneVolume(0));
    ASSERT_EQ(0, m.SetMicrophoneMute(true));
    // Start values differ from the expected results, so a read that stores nothing would be
    // noticed.
    uint32_t speaker = 0, microphone = 1;
    bool mute = false;
    ASSERT_EQ(0, m.SpeakerVolume(speaker));
    ASSERT_EQ(0, m.MicrophoneVolume(microphone));
    ASSERT_EQ(0, m.MicrophoneMute(mute));
    EXPECT_EQ(65535u, speaker);
    EXPECT_EQ(0u, microphone);
    EXPECT_TRUE(mute);
    // The endpoints themselves carry the levels.
    platform::audio::EndpointList capture;
    // Reads the first capture endpoint directly, without the manager, to show that the mute set
    // through the mixer arrived there.
    backend.EnumAudioEndpoints(platform::audio::eCapture, platform::audio::DEVICE_STATE_ACTIVE, &capture);
    std::shared_ptr<platform::audio::AudioEndpointVolume> v;
    ASSERT_EQ(S_OK, capture[0]->ActivateVolume(&v));
    BOOL endpointMute = FALSE;
    v->GetMute(&endpointMute);
    EXPECT_TRUE(endpointMute);
    bool boost = true;
    // The query succeeds and reports that there is no boost, and setting one is then refused.
    ASSERT_EQ(0, m.MicrophoneBoostIsAvailable(boost));
    EXPECT_FALSE(boost);
    EXPECT_EQ(-1, m.SetMicrophoneBoost(true));
  }
  platform::audio::SetBackend(nullptr);
}

}  // namespace
}  // namespace engine
