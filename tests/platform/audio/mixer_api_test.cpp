// Mixer devices over the file backend: ids per endpoint, lines and controls found the ways
// callers search for them, and control values that are the endpoint's volume and mute.
#include "platform/audio/mixer_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/file_backend.h"

namespace platform::audio {
namespace {

// Runs the mixer calls over a backend with one speaker and two capture endpoints, the second
// without volume, which become mixers 0, 1 and 2. The tests work from the outside in: a line
// lookup yields a line id, that id lists the line's controls, and a control id then reads or
// writes values. The fixture installs its backend before each test and takes it out afterwards. A
// second fixture does the same with a single capture card that has several inputs, so there the
// mixer in use is 0.
class MixerApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The backend can come with endpoints of its own, so the list is emptied first; the ids the
    // tests expect count only what is added here, in this order.
    backend_.ClearEndpoints();
    FileEndpointConfig speaker;
    speaker.id = "spk";
    speaker.name = u"Speaker";
    backend_.AddEndpoint(speaker);
    FileEndpointConfig mic;
    mic.id = "mic";
    mic.name = u"Mic";
    mic.flow = eCapture;
    backend_.AddEndpoint(mic);
    // Copied from the microphone, so it is a capture endpoint too and becomes wave input 1.
    FileEndpointConfig bare = mic;
    bare.id = "bare";
    bare.name = u"No volume";
    bare.hasVolume = false;
    backend_.AddEndpoint(bare);
    SetBackend(&backend_);
  }
  // The backend is a member of the fixture, so the installed pointer has to go before the fixture
  // is destroyed.
  void TearDown() override { SetBackend(nullptr); }
  FileBackend backend_;
};

// Output devices take the first mixer ids and inputs follow: with one output, wave input 0 is
// mixer 1 and wave input 1 is mixer 2.
TEST_F(MixerApiTest, MixersFollowTheWaveDevices) {
  EXPECT_EQ(3u, mixerGetNumDevs());
  // The same number means different things under different flags: 1 is a good wave input but a bad
  // wave output, since there is only one. A value that is no open mixer handle gives a handle
  // error, not a device id error.
  const struct {
    UINT_PTR object;
    DWORD flags;
    MMRESULT result;
    UINT id;
  } cases[] = {{0, MIXER_OBJECTF_WAVEOUT, MMSYSERR_NOERROR, 0},     {0, MIXER_OBJECTF_WAVEIN, MMSYSERR_NOERROR, 1},
               {1, MIXER_OBJECTF_WAVEIN, MMSYSERR_NOERROR, 2},      {1, MIXER_OBJECTF_WAVEOUT, MMSYSERR_BADDEVICEID, 0},
               {2, MIXER_OBJECTF_MIXER, MMSYSERR_NOERROR, 2},       {3, MIXER_OBJECTF_MIXER, MMSYSERR_BADDEVICEID, 0},
               {0x20009, MIXER_OBJECTF_HMIXER, MMSYSERR_INVALHANDLE, 0}};
  for (const auto& c : cases) {
    // Seeded with a value no mixer here has, so a call that succeeds without writing the id is
    // caught.
    UINT id = 99;
    EXPECT_EQ(c.result, mixerGetID(c.object, &id, c.flags)) << c.object << " " << std::hex << c.flags;
    if (c.result == MMSYSERR_NOERROR) {
      EXPECT_EQ(c.id, id);
    }
  }
  MIXERCAPSW caps;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetDevCapsW(1, &caps, sizeof caps));
  EXPECT_EQ(std::u16string(u"Mic"), std::u16string(caps.szPname));
  EXPECT_EQ(1u, caps.cDestinations);
  HMIXER h = 0;
  // Opened by wave input number 0, yet the handle reports mixer 1. Once closed, the handle is dead
  // and a second close is refused.
  ASSERT_EQ(MMSYSERR_NOERROR, mixerOpen(&h, 0, 0, 0, MIXER_OBJECTF_WAVEIN));
  UINT id = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetID(h, &id, MIXER_OBJECTF_HMIXER));
  EXPECT_EQ(1u, id);
  EXPECT_EQ(MMSYSERR_NOERROR, mixerClose(h));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, mixerClose(h));
}

TEST_F(MixerApiTest, OpenWaveHandlesNameTheirMixerAndSpeakersHaveAWaveSource) {
  const WAVEFORMATEX f = MakePcm16Format(1, 48000);
  HWAVEOUT out = 0;
  HWAVEIN in = 0;
  // The output is device 0 and the input is device 1, the second capture endpoint, so the two
  // handles must lead to mixers 0 and 2.
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutOpen(&out, 0, &f, 0, 0, CALLBACK_NULL));
  ASSERT_EQ(MMSYSERR_NOERROR, waveInOpen(&in, 1, &f, 0, 0, CALLBACK_NULL));
  UINT id = 99;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetID(out, &id, MIXER_OBJECTF_HWAVEOUT));
  EXPECT_EQ(0u, id);
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetID(in, &id, MIXER_OBJECTF_HWAVEIN));
  EXPECT_EQ(2u, id) << "the second capture endpoint's mixer";
  // A handle counts only under the flag of its own kind: a live output handle is no input handle,
  // and zero is no handle at all.
  EXPECT_EQ(MMSYSERR_INVALHANDLE, mixerGetID(out, &id, MIXER_OBJECTF_HWAVEIN));
  EXPECT_EQ(MMSYSERR_INVALHANDLE, mixerGetID(0, &id, MIXER_OBJECTF_HWAVEOUT));
  waveOutClose(out);
  waveInClose(in);

  MIXERLINEW line{};
  line.cbStruct = sizeof line;
  // The zeroed structure asks for destination 0. For a speaker the controls sit on this
  // destination, and the wave source below it has none; a microphone is the other way round.
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(0, &line, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_DESTINATION));
  EXPECT_EQ(MIXERLINE_COMPONENTTYPE_DST_SPEAKERS, line.dwComponentType);
  EXPECT_EQ(1u, line.cConnections);
  EXPECT_EQ(2u, line.cControls);
  MIXERLINEW source{};
  source.cbStruct = sizeof source;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(0, &source, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_SOURCE));
  EXPECT_EQ(MIXERLINE_COMPONENTTYPE_SRC_WAVEOUT, source.dwComponentType);
  EXPECT_EQ(0u, source.cControls);
}

TEST_F(MixerApiTest, MicrophoneVolumeAndMuteThroughTheSourceLine) {
  MIXERLINEW line{};
  line.cbStruct = sizeof line;
  line.dwComponentType = MIXERLINE_COMPONENTTYPE_DST_WAVEIN;
  // In a lookup by component type the type is an input field, so it is set before the call.
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(1, &line, MIXER_OBJECTF_MIXER | MIXER_GETLINEINFOF_COMPONENTTYPE));
  EXPECT_EQ(1u, line.cConnections);
  EXPECT_EQ(0u, line.cControls);
  EXPECT_EQ(std::u16string(u"Recording Control"), std::u16string(line.szName));
  MIXERLINEW source{};
  source.cbStruct = sizeof source;
  // Wave input 0 and mixer 1 name the same endpoint, so this line belongs to the mixer queried
  // just above and its id works with mixer 1 below.
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(0, &source, MIXER_OBJECTF_WAVEIN | MIXER_GETLINEINFOF_SOURCE));
  EXPECT_EQ(MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, source.dwComponentType);
  EXPECT_EQ(2u, source.cControls);
  EXPECT_EQ(std::u16string(u"Mic"), std::u16string(source.Target.szPname));

  MIXERCONTROLW controls[2];
  MIXERLINECONTROLSW lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = source.dwLineID;
  // Room for both controls the source line reported; the call fills the caller's array, with
  // volume first and mute second.
  lc.cControls = 2;
  lc.cbmxctrl = sizeof(MIXERCONTROLW);
  lc.pamxctrl = controls;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineControlsW(1, &lc, MIXER_GETLINECONTROLSF_ALL));
  EXPECT_EQ(MIXERCONTROL_CONTROLTYPE_VOLUME, controls[0].dwControlType);
  EXPECT_EQ(65535u, controls[0].Bounds.u.dwMaximum);
  EXPECT_EQ(MIXERCONTROL_CONTROLTYPE_MUTE, controls[1].dwControlType);
  // Kept now because the next query reuses the array and puts the mute control in its first
  // element.
  const DWORD volumeId = controls[0].dwControlID;
  lc.dwControlType = MIXERCONTROL_CONTROLTYPE_MUTE;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineControlsW(1, &lc, MIXER_GETLINECONTROLSF_ONEBYTYPE));
  const DWORD muteId = controls[0].dwControlID;

  // Unequal channels show how two values become one: the larger, 0x8000, is stored and read back
  // for both.
  MIXERCONTROLDETAILS_UNSIGNED level[2] = {{0x4000}, {0x8000}};
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = volumeId;
  d.cChannels = 2;
  d.cbDetails = sizeof(MIXERCONTROLDETAILS_UNSIGNED);
  d.paDetails = level;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerSetControlDetails(1, &d, MIXER_SETCONTROLDETAILSF_VALUE));
  // Cleared so that the values checked below can only come from the read.
  level[0].dwValue = level[1].dwValue = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(1, &d, MIXER_GETCONTROLDETAILSF_VALUE));
  EXPECT_EQ(0x8000u, level[0].dwValue);  // the louder channel sets the one level
  EXPECT_EQ(0x8000u, level[1].dwValue);

  MIXERCONTROLDETAILS_BOOLEAN mute{1};
  // The structure is reused for a control with one value, so id, channel count, item size and
  // buffer change together; a leftover size or pointer would describe the volume array.
  d.dwControlID = muteId;
  d.cChannels = 1;
  d.cbDetails = sizeof mute;
  d.paDetails = &mute;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerSetControlDetails(1, &d, 0));
  mute.fValue = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(1, &d, 0));
  EXPECT_EQ(1, mute.fValue);
  MIXERCONTROLW speakerVolume;
  MIXERLINECONTROLSW speakerLc{};
  speakerLc.cbStruct = sizeof speakerLc;
  // The speaker's line id is written out here instead of looked up. It must be the destination, as
  // the speaker's source line has no controls.
  speakerLc.dwLineID = 0xFFFF0000;
  speakerLc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  speakerLc.cControls = 1;
  speakerLc.cbmxctrl = sizeof speakerVolume;
  speakerLc.pamxctrl = &speakerVolume;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineControlsW(0, &speakerLc, MIXER_GETLINECONTROLSF_ONEBYTYPE));
  // Everything else in the structure still fits the mute read that worked, so the foreign control
  // id is the one reason for the error.
  d.dwControlID = speakerVolume.dwControlID;  // a speaker control is not on the microphone's mixer
  EXPECT_EQ(MIXERR_INVALCONTROL, mixerGetControlDetailsW(1, &d, 0));
}

TEST_F(MixerApiTest, EndpointWithoutVolumeHasNoControls) {
  MIXERLINEW source{};
  source.cbStruct = sizeof source;
  // Mixer 2 is the endpoint without volume. It still has a source line, just with no controls on
  // it.
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(2, &source, MIXER_GETLINEINFOF_SOURCE));
  EXPECT_EQ(0u, source.cControls);
  MIXERCONTROLW control;
  MIXERLINECONTROLSW lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = source.dwLineID;
  lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof control;
  lc.pamxctrl = &control;
  // The line id is good and only the control is absent, so the error speaks of the control and not
  // of the line.
  EXPECT_EQ(MIXERR_INVALCONTROL, mixerGetLineControlsW(2, &lc, MIXER_GETLINECONTROLSF_ONEBYTYPE));
  MIXERLINEW bad{};
  bad.cbStruct = sizeof bad;
  bad.dwLineID = 0x12345678;
  EXPECT_EQ(MIXERR_INVALLINE, mixerGetLineInfoW(0, &bad, MIXER_GETLINEINFOF_LINEID));
  // Destination 0 exists, so the size alone makes this call fail: a structure too small for the
  // result is refused.
  bad.cbStruct = 4;
  EXPECT_EQ(MMSYSERR_INVALPARAM, mixerGetLineInfoW(0, &bad, MIXER_GETLINEINFOF_DESTINATION));
}

}  // namespace
}  // namespace platform::audio

namespace platform::audio {
namespace {

// A capture card with a capture-source selector of three inputs and a microphone boost: the
// recording destination lists one source per input and a multiplexer that chooses among them;
// the microphone source carries volume, mute and the boost.
class CardInputsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.ClearEndpoints();
    FileEndpointConfig mic;
    mic.id = "card";
    mic.name = u"Card";
    mic.flow = eCapture;
    // The order matters: it is the order of the selector's items, and the first input is the one
    // selected at the start.
    mic.inputs = {u"Line", u"Mic", u"CD"};
    mic.hasBoost = true;
    backend_.AddEndpoint(mic);
    SetBackend(&backend_);
  }
  void TearDown() override { SetBackend(nullptr); }
  // The controls of a line, all of them.
  std::vector<MIXERCONTROLW> ControlsOf(const MIXERLINEW& line) {
    // Sized from the count in the line, so the line must come from a lookup that succeeded.
    std::vector<MIXERCONTROLW> all(line.cControls);
    MIXERLINECONTROLSW lc{};
    lc.cbStruct = sizeof lc;
    lc.dwLineID = line.dwLineID;
    lc.cControls = line.cControls;
    lc.cbmxctrl = sizeof(MIXERCONTROLW);
    lc.pamxctrl = all.data();
    // EXPECT and not ASSERT, because gtest's ASSERT macros cannot be used in a function that
    // returns a value. After a failure the caller gets zeroed controls.
    EXPECT_EQ(MMSYSERR_NOERROR, mixerGetLineControlsW(0, &lc, MIXER_GETLINECONTROLSF_ALL));
    return all;
  }
  // Reads or writes the selector as one flag per input, in the caller's vector both ways. The item
  // count is taken from the vector, so it must hold as many entries as the control has items. The
  // result is returned unchecked so that tests can expect refusals.
  MMRESULT Selector(DWORD id, std::vector<MIXERCONTROLDETAILS_BOOLEAN>* values, bool set) {
    MIXERCONTROLDETAILS d{};
    d.cbStruct = sizeof d;
    d.dwControlID = id;
    d.cChannels = 1;
    d.cMultipleItems = static_cast<DWORD>(values->size());
    d.cbDetails = sizeof(MIXERCONTROLDETAILS_BOOLEAN);
    d.paDetails = values->data();
    return set ? mixerSetControlDetails(0, &d, MIXER_SETCONTROLDETAILSF_VALUE)
               : mixerGetControlDetailsW(0, &d, MIXER_GETCONTROLDETAILSF_VALUE);
  }
  FileBackend backend_;
};

TEST_F(CardInputsTest, TheSelectorListsTheInputsAndChoosesOne) {
  MIXERLINEW dest{};
  dest.cbStruct = sizeof dest;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(0, &dest, MIXER_GETLINEINFOF_DESTINATION));
  EXPECT_EQ(3u, dest.cConnections);
  ASSERT_EQ(1u, dest.cControls);
  // Copies the control, since the vector it comes from is gone at the end of this statement.
  const MIXERCONTROLW mux = ControlsOf(dest)[0];
  EXPECT_EQ(MIXERCONTROL_CONTROLTYPE_MUX, mux.dwControlType);
  // Stops the test on another count, because the arrays below have exactly three entries.
  ASSERT_EQ(3u, mux.cMultipleItems);

  MIXERCONTROLDETAILS_LISTTEXTW texts[3] = {};
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = mux.dwControlID;
  d.cChannels = 1;
  d.cMultipleItems = 3;
  d.cbDetails = sizeof texts[0];
  d.paDetails = texts;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(0, &d, MIXER_GETCONTROLDETAILSF_LISTTEXT));
  // The card was configured with names alone, and each source's component type is expected to
  // match its name. Only the microphone has controls.
  const struct {
    const char16_t* name;
    DWORD type;
    DWORD controls;
  } inputs[] = {{u"Line", MIXERLINE_COMPONENTTYPE_SRC_LINE, 0},
                {u"Mic", MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE, 3},
                {u"CD", MIXERLINE_COMPONENTTYPE_SRC_COMPACTDISC, 0}};
  for (DWORD i = 0; i < 3; ++i) {
    EXPECT_EQ(std::u16string(inputs[i].name), std::u16string(texts[i].szName));
    EXPECT_EQ(inputs[i].type, texts[i].dwParam2);
    MIXERLINEW line{};
    line.cbStruct = sizeof line;
    // Each list entry carries the id of its source line in the first parameter and the component
    // type in the second, so a caller can go from a selector item to its line.
    line.dwLineID = texts[i].dwParam1;
    ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(0, &line, MIXER_GETLINEINFOF_LINEID)) << i;
    EXPECT_EQ(inputs[i].type, line.dwComponentType);
    EXPECT_EQ(inputs[i].controls, line.cControls) << i;
  }

  std::vector<MIXERCONTROLDETAILS_BOOLEAN> values(3);
  ASSERT_EQ(MMSYSERR_NOERROR, Selector(mux.dwControlID, &values, false));
  EXPECT_EQ(1, values[0].fValue) << "the card starts on its first input";
  // A valid write sets exactly one flag; this one moves the choice from Line to Mic.
  values = {{0}, {1}, {0}};
  ASSERT_EQ(MMSYSERR_NOERROR, Selector(mux.dwControlID, &values, true));
  values = {{0}, {0}, {0}};
  ASSERT_EQ(MMSYSERR_NOERROR, Selector(mux.dwControlID, &values, false));
  EXPECT_EQ(0, values[0].fValue);
  EXPECT_EQ(1, values[1].fValue);
  // A multiplexer records from exactly one input.
  for (std::vector<MIXERCONTROLDETAILS_BOOLEAN> bad : {std::vector<MIXERCONTROLDETAILS_BOOLEAN>{{1}, {0}, {1}},
                                                        std::vector<MIXERCONTROLDETAILS_BOOLEAN>{{0}, {0}, {0}}})
    EXPECT_EQ(MMSYSERR_INVALPARAM, Selector(mux.dwControlID, &bad, true));
  // Two flags and no flag were both refused above, so Mic must still be the chosen input.
  values = {{0}, {0}, {0}};
  ASSERT_EQ(MMSYSERR_NOERROR, Selector(mux.dwControlID, &values, false));
  EXPECT_EQ(1, values[1].fValue) << "a refused write changes nothing";
}

TEST_F(CardInputsTest, TheMicrophoneCarriesVolumeMuteAndBoost) {
  MIXERLINEW mic{};
  mic.cbStruct = sizeof mic;
  // Found by type, as callers do, though it is the card's second input.
  mic.dwComponentType = MIXERLINE_COMPONENTTYPE_SRC_MICROPHONE;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineInfoW(0, &mic, MIXER_GETLINEINFOF_COMPONENTTYPE));
  EXPECT_EQ(std::u16string(u"Mic"), std::u16string(mic.szName));
  const std::vector<MIXERCONTROLW> controls = ControlsOf(mic);
  // Guards the index below: the boost is the third control.
  ASSERT_EQ(3u, controls.size());
  EXPECT_EQ(std::u16string(u"Microphone Boost"), std::u16string(controls[2].szName));
  // The boost takes an unsigned level like volume does, and full scale must come back exactly.
  MIXERCONTROLDETAILS_UNSIGNED boost{0xFFFF};
  MIXERCONTROLDETAILS d{};
  d.cbStruct = sizeof d;
  d.dwControlID = controls[2].dwControlID;
  d.cChannels = 1;
  d.cbDetails = sizeof boost;
  d.paDetails = &boost;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerSetControlDetails(0, &d, MIXER_SETCONTROLDETAILSF_VALUE));
  boost.dwValue = 0;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetControlDetailsW(0, &d, MIXER_GETCONTROLDETAILSF_VALUE));
  EXPECT_EQ(0xFFFFu, boost.dwValue);
  // Volume stays the first volume control the line offers.
  MIXERCONTROLW volume;
  MIXERLINECONTROLSW lc{};
  lc.cbStruct = sizeof lc;
  lc.dwLineID = mic.dwLineID;
  // A lookup by type returns a single control, so a caller that wants the recording level must get
  // Volume here and not the boost.
  lc.dwControlType = MIXERCONTROL_CONTROLTYPE_VOLUME;
  lc.cControls = 1;
  lc.cbmxctrl = sizeof volume;
  lc.pamxctrl = &volume;
  ASSERT_EQ(MMSYSERR_NOERROR, mixerGetLineControlsW(0, &lc, MIXER_GETLINECONTROLSF_ONEBYTYPE));
  EXPECT_EQ(std::u16string(u"Volume"), std::u16string(volume.szName));
}

}  // namespace
}  // namespace platform::audio
