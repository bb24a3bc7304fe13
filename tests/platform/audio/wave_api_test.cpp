// Wave device lists, capabilities and volume over the file backend's endpoints.
#include "platform/audio/wave_api.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "platform/audio/file_backend.h"

namespace platform::audio {
namespace {

// Checks the wave calls that need no open stream, over two outputs and one input. Device numbers
// count the endpoints of each direction in the order they were added, and WAVE_MAPPER stands for
// the default output. The second output has no volume, so each test can compare a supported and an
// unsupported device.
class WaveApiTest : public ::testing::Test {
 protected:
  void SetUp() override {
    backend_.ClearEndpoints();
    FileEndpointConfig a;
    a.id = "a";
    a.name = u"A speaker with a name far longer than thirty-one characters";
    a.rates = {44100, 48000};
    a.channels = {2};
    backend_.AddEndpoint(a);
    FileEndpointConfig b;
    b.id = "b";
    b.name = u"Headset";
    b.hasVolume = false;
    backend_.AddEndpoint(b);
    FileEndpointConfig mic;
    mic.id = "mic";
    mic.name = u"Microphone";
    mic.flow = eCapture;
    backend_.AddEndpoint(mic);
    // Fixes which output WAVE_MAPPER reaches; the mapper cases below expect this endpoint.
    backend_.SetDefault(eRender, eConsole, "a");
    SetBackend(&backend_);
  }
  void TearDown() override { SetBackend(nullptr); }
  FileBackend backend_;
};

TEST_F(WaveApiTest, DevicesAndCapabilities) {
  EXPECT_EQ(2u, waveOutGetNumDevs());
  EXPECT_EQ(1u, waveInGetNumDevs());
  WAVEOUTCAPSW caps;
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(0, &caps, sizeof caps));
  // The name field holds 32 characters with its terminating zero, so the long name is cut after
  // 31.
  EXPECT_EQ(std::u16string(u"A speaker with a name far longe"), std::u16string(caps.szPname));
  // The endpoint's other rate, 48 kHz, adds no bit to the expected mask.
  EXPECT_EQ(WAVE_FORMAT_4S16, caps.dwFormats);  // 44.1 kHz stereo only
  EXPECT_EQ(2, caps.wChannels);
  EXPECT_EQ(WAVECAPS_VOLUME, caps.dwSupport);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(1, &caps, sizeof caps));
  EXPECT_EQ(std::u16string(u"Headset"), std::u16string(caps.szPname));
  EXPECT_EQ(0u, caps.dwSupport);
  ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetDevCapsW(WAVE_MAPPER, &caps, sizeof caps));
  EXPECT_EQ(u'A', caps.szPname[0]);
  EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutGetDevCapsW(2, &caps, sizeof caps));
  // A structure even one byte short is refused, not partly filled.
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutGetDevCapsW(0, &caps, sizeof caps - 1));
  WAVEINCAPSW in;
  ASSERT_EQ(MMSYSERR_NOERROR, waveInGetDevCapsW(0, &in, sizeof in));
  EXPECT_EQ(std::u16string(u"Microphone"), std::u16string(in.szPname));
  EXPECT_EQ(MMSYSERR_BADDEVICEID, waveInGetDevCapsW(1, &in, sizeof in));
}

TEST_F(WaveApiTest, VolumeWordsMapOntoTheEndpointLevel) {
  // The low word is the left channel and the high word the right, but the endpoint keeps one
  // level. The louder wins: 0x8000FFFF reads back as 0xFFFFFFFF, while equal words come back
  // unchanged.
  const struct {
    DWORD set, got;
  } cases[] = {{0xFFFFFFFF, 0xFFFFFFFF}, {0x00000000, 0x00000000}, {0x8000FFFF, 0xFFFFFFFF}, {0x40004000, 0x40004000}};
  for (const auto& c : cases) {
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutSetVolume(0, c.set));
    DWORD v = 0;
    ASSERT_EQ(MMSYSERR_NOERROR, waveOutGetVolume(0, &v));
    EXPECT_EQ(c.got, v) << std::hex << c.set;
  }
  DWORD v;
  // A device that exists without volume is told apart from a number past the end of the list.
  EXPECT_EQ(MMSYSERR_NOTSUPPORTED, waveOutGetVolume(1, &v));
  EXPECT_EQ(MMSYSERR_NOTSUPPORTED, waveOutSetVolume(1, 0));
  EXPECT_EQ(MMSYSERR_BADDEVICEID, waveOutSetVolume(7, 0));
  EXPECT_EQ(MMSYSERR_INVALPARAM, waveOutGetVolume(0, nullptr));
}

// A wave device names its endpoint by the driver's function instance id: its size (with the
// terminating zero, in bytes), then the text; bad ids, short buffers and other messages fail.
TEST_F(WaveApiTest, DevicesNameTheirEndpointIds) {
  const struct {
    bool capture;
    UINT_PTR device;
    MMRESULT result;
    std::u16string id;
  } cases[] = {{false, 0, MMSYSERR_NOERROR, u"a"},          {false, 1, MMSYSERR_NOERROR, u"b"},
               {true, 0, MMSYSERR_NOERROR, u"mic"},         {false, 2, MMSYSERR_BADDEVICEID, u""},
               {true, 1, MMSYSERR_BADDEVICEID, u""},         {false, WAVE_MAPPER, MMSYSERR_NOERROR, u"a"}};
  for (const auto& c : cases) {
    // Sends the message through the input or output call, so both directions run the same checks.
    auto message = [&](UINT msg, DWORD_PTR p1, DWORD_PTR p2) {
      return c.capture ? waveInMessage(c.device, msg, p1, p2) : waveOutMessage(c.device, msg, p1, p2);
    };
    ULONG size = 0;
    ASSERT_EQ(c.result, message(DRV_QUERYFUNCTIONINSTANCEIDSIZE, reinterpret_cast<DWORD_PTR>(&size), 0)) << c.device;
    // A bad device yields no size, so there is nothing to read.
    if (c.result != MMSYSERR_NOERROR) continue;
    // For "mic" this is (3 + 1) * 2 = 8 bytes.
    EXPECT_EQ((c.id.size() + 1) * sizeof(WCHAR), size);
    // Filled with nonzero units, so the terminating zero must be written by the call; the string
    // built below depends on it.
    std::vector<WCHAR> text(size / sizeof(WCHAR), 0xFFFF);
    // One byte less than the reported size must fail; the exact size on the next line succeeds.
    EXPECT_EQ(MMSYSERR_INVALPARAM, message(DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(text.data()), size - 1));
    ASSERT_EQ(MMSYSERR_NOERROR, message(DRV_QUERYFUNCTIONINSTANCEID, reinterpret_cast<DWORD_PTR>(text.data()), size));
    EXPECT_EQ(c.id, std::u16string(text.data()));
    EXPECT_EQ(MMSYSERR_NOTSUPPORTED, message(0x0800, reinterpret_cast<DWORD_PTR>(&size), 0));
  }
}

}  // namespace
}  // namespace platform::audio
