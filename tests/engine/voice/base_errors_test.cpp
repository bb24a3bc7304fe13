// The base interface's error codes and their exact texts, channel ids, and the rules that
// start and stop the device as channels come and go.
#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <vector>

#include "engine/coding/audio_coding_module.h"
#include "engine/system/trace.h"
#include "engine/voice/module_runner.h"
#include "engine/voice/voe_errors.h"
#include "engine/voice/voice_engine.h"
#include "tests/engine/voice/call_support.h"
#include "tests/engine/voice/fake_device.h"

namespace engine::voe {
namespace {

// Checks which error code and trace text each refused call leaves behind, and how channel changes
// drive the audio device. The fixture builds one engine per test and takes its base, codec and
// volume interfaces. Failures of all three are read back through base->LastError(), while the text
// is looked up in the trace the fixture captures. SetUp does not call Init, so a test that needs a
// running engine first passes the fake device to Init. The fake's counters and levels then show
// what the engine did to it.
class BaseTest : public test::Traced {
 public:
  void SetUp() override {
    Traced::SetUp();
    VoiceEngineConfig config;
    config.runner = &runner;
    engine = VoiceEngine::Create(config);
    base = VoEBase::GetInterface(engine);
    codec = VoECodec::GetInterface(engine);
    volume = VoEVolumeControl::GetInterface(engine);
  }
  void TearDown() override {
    // Teardown runs SetUp backwards: the interfaces are released before the engine they came from
    // is deleted, and the trace goes last so that it still stands while the engine shuts down.
    volume->Release();
    codec->Release();
    base->Release();
    VoiceEngine::Delete(engine);
    Traced::TearDown();
  }
  // Code and the text of the line that stored it ("<text> (error=<code>)").
  void ExpectError(int code, const std::string& text) {
    // Use this straight after the failing call, since the next failure replaces the stored code.
    EXPECT_EQ(base->LastError(), code);
    EXPECT_TRUE(trace.Contains(text + " (error=" + std::to_string(code) + ")")) << text;
  }

  // The engine gets the addresses of the runner and the device. As fixture members they outlive
  // TearDown, which deletes the engine.
  ManualModuleRunner runner;
  test::FakeDevice device;
  VoiceEngine* engine = nullptr;
  VoEBase* base = nullptr;
  VoECodec* codec = nullptr;
  VoEVolumeControl* volume = nullptr;
};

TEST_F(BaseTest, CallsBeforeInitFailWithNotInitialised) {
  struct Case {
    const char* name;
    // A plain function pointer holds only lambdas without captures, so the fixture comes in as an
    // argument.
    int (*call)(BaseTest&);
  } cases[] = {
      {"CreateChannel", [](BaseTest& t) { return t.base->CreateChannel(); }},
      {"DeleteChannel", [](BaseTest& t) { return t.base->DeleteChannel(0); }},
      {"SetLocalReceiver", [](BaseTest& t) { return t.base->SetLocalReceiver(0, 5000); }},
      {"StartSend", [](BaseTest& t) { return t.base->StartSend(0); }},
      {"StartPlayout", [](BaseTest& t) { return t.base->StartPlayout(0); }},
      {"SetSendCodec", [](BaseTest& t) {
         // This just fills the argument; the case's result is that of SetSendCodec.
         CodecInst c;
         t.codec->GetCodec(0, c);
         return t.codec->SetSendCodec(0, c);
       }},
      {"SetSpeakerVolume", [](BaseTest& t) { return t.volume->SetSpeakerVolume(10); }},
      {"SetSendCodecFormatParameters", [](BaseTest& t) { return t.codec->SetSendCodecFormatParameters(0, ""); }},
  };
  // Channel 0 does not exist yet, so the expected code also fixes the order of the checks: a
  // channel lookup made before the Init check would give VE_CHANNEL_NOT_VALID instead.
  for (const Case& c : cases) {
    EXPECT_EQ(c.call(*this), -1) << c.name;
    EXPECT_EQ(base->LastError(), VE_NOT_INITED) << c.name;
  }
  // These work without Init.
  EXPECT_EQ(base->MaxNumOfChannels(), 32);
  EXPECT_EQ(codec->NumOfCodecs(), 23);
  EXPECT_EQ(codec->SetAMREncFormat(0, 0), -1);
  ExpectError(VE_FUNC_NOT_SUPPORTED, "SetAMREncFormat() AMR codec is not supported");
}

TEST_F(BaseTest, ArgumentAndStateErrorsCarryTheirTexts) {
  ASSERT_EQ(base->Init(&device), 0);
  EXPECT_EQ(base->Init(&device), 0);
  EXPECT_EQ(device.inits, 1) << "a second Init leaves the device alone";
  const int ch = base->CreateChannel();
  ASSERT_EQ(ch, 0);

  // The new channel has no destination yet. A successful SetSendDestination before this line would
  // take away the error it looks for.
  EXPECT_EQ(base->StartSend(ch), -1);
  ExpectError(VE_DESTINATION_NOT_INITED, "StartSend() must set send destination first");
  // 70000 does not fit in 16 bits; cut down to them it would become 4464, a usable port, so the
  // range has to be checked on the full int. The same holds for -5 below, which would become
  // 65531.
  EXPECT_EQ(base->SetLocalReceiver(ch, 70000), -1);
  ExpectError(VE_INVALID_PORT_NMBR, "SetLocalReceiver() invalid RTP port");
  EXPECT_EQ(base->SetLocalReceiver(ch, 5000, 70000), -1);
  ExpectError(VE_INVALID_PORT_NMBR, "SetLocalReceiver() invalid RTCP port");
  EXPECT_EQ(base->SetSendDestination(ch, -5, "127.0.0.1"), -1);
  ExpectError(VE_INVALID_PORT_NMBR, "SetSendDestination() invalid RTP port");
  // Both SetLocalReceiver calls were refused, so the channel must still have no receiver, even
  // though the second one came with a good RTP port, 5000.
  EXPECT_EQ(base->StartReceive(ch), -1);
  ExpectError(VE_SOCKETS_NOT_INITED, "StartReceive() must set local receiver first");
  EXPECT_EQ(base->StartSend(7), -1);
  ExpectError(VE_CHANNEL_NOT_VALID, "StartSend() failed to locate channel");
  EXPECT_EQ(base->DeleteChannel(9), -1);
  ExpectError(VE_CHANNEL_NOT_VALID, "DeleteChannel() failed to locate channel");

  // Send codecs that may not be the send codec, and codec-list bounds.
  struct CodecCase {
    const char* name;
    int freq, pacsize, channels;
    const char* text;
  } codecs[] = {
      {"L16", 16000, 960, 1, "SetSendCodec() invalid L16 packet size"},
      {"CN", 8000, 80, 1, "SetSendCodec() invalid codec name"},
      {"telephone-event", 8000, 160, 1, "SetSendCodec() invalid codec name"},
      {"RED", 8000, 0, 1, "SetSendCodec() invalid codec name"},
      {"PCMU", 8000, 160, 3, "SetSendCodec() invalid number of channels"},
  };
  for (const CodecCase& c : codecs) {
    CodecInst inst;
    // Bounded by the size of plname and always terminated; the longest name here, telephone-event,
    // needs 16 bytes with its terminator.
    std::snprintf(inst.plname, sizeof inst.plname, "%s", c.name);
    inst.plfreq = c.freq;
    inst.pacsize = c.pacsize;
    inst.channels = c.channels;
    inst.pltype = 0;
    EXPECT_EQ(codec->SetSendCodec(ch, inst), -1) << c.name;
    // The rows share one code, so the text tells which check refused them: L16 fails on 960
    // samples, which is 60 ms at 16000 Hz, and PCMU on its 3 channels.
    ExpectError(VE_INVALID_ARGUMENT, c.text);
  }
  CodecInst row;
  // With 23 codecs in the list the valid indices are 0 to 22, so 23 is the first one out of range.
  EXPECT_EQ(codec->GetCodec(23, row), -1);
  ExpectError(VE_INVALID_LISTNR, "GetCodec() invalid index");
  // 95 lies just below the dynamic RTP payload types, 96 to 127. The next call passes 98, which is
  // inside them, so its refusal can only come from the frequency: comfort noise at 8000 Hz has the
  // static type 13.
  EXPECT_EQ(codec->SetSendCNPayloadType(ch, 95), -1);
  ExpectError(VE_INVALID_PLTYPE, "SetSendCNPayloadType() invalid payload type");
  EXPECT_EQ(codec->SetSendCNPayloadType(ch, 98, kFreq8000Hz), -1);
  ExpectError(VE_INVALID_PLFREQ, "SetSendCNPayloadType() invalid payload frequency");

  // A new channel sends PCMU unless told otherwise.
  CodecInst send;
  // This also shows that the refused SetSendCodec calls above left the channel's codec as it was.
  ASSERT_EQ(codec->GetSendCodec(ch, send), 0);
  EXPECT_STREQ(send.plname, "PCMU");
  EXPECT_EQ(send.pltype, 0);
}

// The send codec's format parameters: checked arguments, taken by every send codec (those
// without parameters ignore them).
TEST_F(BaseTest, SendCodecFormatParametersReachTheChannelsSendCodec) {
  ASSERT_EQ(base->Init(&device), 0);
  const int ch = base->CreateChannel();
  ASSERT_EQ(ch, 0);
  EXPECT_EQ(codec->SetSendCodecFormatParameters(ch, nullptr), -1);
  ExpectError(VE_INVALID_ARGUMENT, "SetSendCodecFormatParameters() invalid format parameters");
  EXPECT_EQ(codec->SetSendCodecFormatParameters(5, "annexb=no"), -1);
  ExpectError(VE_CHANNEL_NOT_VALID, "SetSendCodecFormatParameters() failed to locate channel");
  EXPECT_EQ(codec->SetSendCodecFormatParameters(ch, "annexb=no"), 0) << "PCMU takes no parameters";
  CodecInst g729;
  bool found = false;
  // The loop stops before another GetCodec once the name matches, so g729 keeps the matching row.
  for (int i = 0; i < codec->NumOfCodecs() && !found; ++i)
    found = codec->GetCodec(i, g729) == 0 && std::string(g729.plname) == "G729";
  ASSERT_TRUE(found);
  ASSERT_EQ(codec->SetSendCodec(ch, g729), 0);
  // The last value repeats the first, so a change from yes back to no is covered as well.
  for (const char* fmtp : {"annexb=no", "", "annexb=yes", "annexb=no"})
    EXPECT_EQ(codec->SetSendCodecFormatParameters(ch, fmtp), 0) << fmtp;
}

TEST_F(BaseTest, ChannelIdsAreTheLowestFreeAndThe33rdIsRefused) {
  ASSERT_EQ(base->Init(&device), 0);
  for (int i = 0; i < 32; ++i) ASSERT_EQ(base->CreateChannel(), i);
  EXPECT_EQ(base->CreateChannel(), -1);
  ExpectError(VE_CHANNEL_NOT_CREATED, "CreateChannel() failed to allocate memory for channel");
  EXPECT_EQ(base->DeleteChannel(1), 0) << "deleting a channel reports success once it is gone";
  EXPECT_EQ(base->DeleteChannel(2), 0);
  // Channel 2 was freed last, yet 1 comes back first: the lowest free id wins, not the latest one
  // freed.
  EXPECT_EQ(base->CreateChannel(), 1);
  EXPECT_EQ(base->CreateChannel(), 2);
  EXPECT_EQ(base->DeleteChannel(2), 0);
  EXPECT_EQ(base->DeleteChannel(2), -1);
  EXPECT_EQ(base->LastError(), VE_CHANNEL_NOT_VALID);
}

TEST_F(BaseTest, DeviceRecordsOnceForManySendersAndStopsWithTheLast) {
  ASSERT_EQ(base->Init(&device), 0);
  int ch[3];
  for (int& c : ch) {
    c = base->CreateChannel();
    // The ids 0, 1 and 2 give ports 40000, 40002 and 40004, leaving the odd port after each free
    // for RTCP.
    ASSERT_EQ(base->SetSendDestination(c, 40000 + 2 * c, "127.0.0.1"), 0);
    ASSERT_EQ(base->StartSend(c), 0);
    ASSERT_EQ(base->StartPlayout(c), 0);
  }
  EXPECT_EQ(device.recording_starts, 1);
  EXPECT_EQ(device.playout_starts, 1);
  ASSERT_EQ(base->StopSend(ch[0]), 0);
  ASSERT_EQ(base->StopPlayout(ch[0]), 0);
  EXPECT_TRUE(device.recording);
  EXPECT_TRUE(device.playing);
  // This channel is deleted while it still sends and plays, so deletion has to count as a stop.
  // ch[2] is then the last one keeping the device running.
  ASSERT_EQ(base->DeleteChannel(ch[1]), 0);
  EXPECT_TRUE(device.recording);
  // Deleting the last sender and player stops the device and still reports success.
  ASSERT_EQ(base->DeleteChannel(ch[2]), 0);
  EXPECT_FALSE(device.recording);
  EXPECT_FALSE(device.playing);
  EXPECT_EQ(device.recording_stops, 1);
  EXPECT_EQ(device.playout_stops, 1);
}

TEST_F(BaseTest, VolumesMapToTheDeviceScaleAndNeverDivideByZero) {
  ASSERT_EQ(base->Init(&device), 0);
  device.max_speaker = 65535;
  ASSERT_EQ(volume->SetSpeakerVolume(128), 0);
  // 128 of 255 on a scale up to 65535 is 128 * 65535 / 255 = 128 * 257 = 32896, and reading it
  // back gives exactly 128.
  EXPECT_EQ(device.speaker, 32896u);
  unsigned v = 0;
  ASSERT_EQ(volume->GetSpeakerVolume(v), 0);
  EXPECT_EQ(v, 128u);
  EXPECT_EQ(volume->SetSpeakerVolume(256), -1);
  EXPECT_EQ(base->LastError(), VE_INVALID_ARGUMENT);
  // A negative volume arrives as a huge unsigned value and is refused, not clamped high.
  EXPECT_EQ(volume->SetSpeakerVolume(static_cast<unsigned>(-1)), -1);
  EXPECT_EQ(device.speaker, 32896u);
  // Scaling a reading to 0..255 divides by the device's maximum, so a maximum of 0 needs its own
  // answer, which is 255.
  device.max_speaker = 0;
  device.speaker = 0;
  ASSERT_EQ(volume->GetSpeakerVolume(v), 0);
  EXPECT_EQ(v, 255u);
  // Microphone: at its maximum, 255 sets nothing; above it reads 255.
  device.max_mic = 100;
  device.mic = 100;
  ASSERT_EQ(volume->SetMicVolume(255), 0);
  EXPECT_EQ(device.mic_sets, 0);
  // Unclamped, 150 on a scale of 100 would read as 150 * 255 / 100, about 382.
  device.mic = 150;
  ASSERT_EQ(volume->GetMicVolume(v), 0);
  EXPECT_EQ(v, 255u);
  // This test creates no channel, so the code shows that the scaling's range is checked before the
  // channel is looked up.
  EXPECT_EQ(volume->SetChannelOutputVolumeScaling(0, 10.01f), -1);
  EXPECT_EQ(base->LastError(), VE_INVALID_ARGUMENT);
  EXPECT_EQ(volume->SetChannelOutputVolumeScaling(0, -0.5f), -1);
}

TEST_F(BaseTest, UnsupportedCodecAndDetectionCallsAnswerNotSupported) {
  // The fixture does not hold this interface, so the test must release it itself before TearDown
  // deletes the engine.
  VoEDtmf* dtmf = VoEDtmf::GetInterface(engine);
  // The AMR family refuses even before Init.
  struct Case {
    int (*call)(BaseTest&, VoEDtmf*);
    const char* text;
  } amr[] = {
      {[](BaseTest& t, VoEDtmf*) { return t.codec->SetAMRDecFormat(0, 0); }, "SetAMRDecFormat() AMR codec is not supported"},
      {[](BaseTest& t, VoEDtmf*) { return t.codec->SetAMRWbEncFormat(0, 0); },
       "SetAMRWbEncFormat() AMR-wb codec is not supported"},
      {[](BaseTest& t, VoEDtmf*) { return t.codec->SetAMRWbDecFormat(0, 0); },
       "SetAMRWbDecFormat() AMR-wb codec is not supported"},
  };
  for (const Case& c : amr) {
    EXPECT_EQ(c.call(*this, dtmf), -1);
    ExpectError(VE_FUNC_NOT_SUPPORTED, c.text);
  }
  ASSERT_EQ(base->Init(&device), 0);
  const int ch = base->CreateChannel();
  Case detection[] = {
      {[](BaseTest&, VoEDtmf* d) { return d->RegisterTelephoneEventDetection(0, 0, nullptr); },
       "SetTelephoneEventDetectionStatus() Dtmf detection is not supported"},
      {[](BaseTest&, VoEDtmf* d) { return d->DeRegisterTelephoneEventDetection(0); },
       "DeRegisterTelephoneEventDetection() Dtmf detection is not supported"},
      {[](BaseTest&, VoEDtmf* d) {
         // Left unset on purpose: the call is refused and neither value is read afterwards.
         bool on;
         int method;
         return d->GetTelephoneEventDetectionStatus(0, on, method);
       },
       "GetTelephoneEventDetectionStatus() Dtmf detection is not supported"},
  };
  for (const Case& c : detection) {
    EXPECT_EQ(c.call(*this, dtmf), -1);
    ExpectError(VE_FUNC_NOT_SUPPORTED, c.text);
  }
  dtmf->Release();

  // The device's own mutes: the fake device has none.
  bool muted = true;
  EXPECT_EQ(volume->SetSystemOutputMute(true), -1);
  // The texts begin with SpeakerMute() and MicrophoneMute(), not with the methods called, and both
  // failures carry the same code, so only the text tells them apart.
  ExpectError(VE_GET_MIC_VOL_ERROR, "SpeakerMute() unable to Set speaker mute");
  EXPECT_EQ(volume->GetSystemInputMute(muted), -1);
  ExpectError(VE_GET_MIC_VOL_ERROR, "MicrophoneMute() unable to get microphone mute state");

  // iSAC limits need iSAC as the send codec (the coding module does not offer iSAC sending yet).
  struct Isac {
    int (*call)(BaseTest&, int);
    const char* text;
  } isac[] = {
      {[](BaseTest& t, int c) { return t.codec->SetISACMaxRate(c, 40000); }, "SetISACMaxRate() send codec is not iSAC"},
      {[](BaseTest& t, int c) { return t.codec->SetISACMaxPayloadSize(c, 200); },
       "SetISACMaxPayloadSize() send codec is not iSAC"},
      {[](BaseTest& t, int c) { return t.codec->SetISACInitTargetRate(c, 20000); },
       "SetISACInitTargetRate() send codec is not iSAC"},
  };
  for (const Isac& c : isac) {
    // The channel still has its default send codec, PCMU, which is why each limit is refused.
    EXPECT_EQ(c.call(*this, ch), -1);
    ExpectError(VE_CODEC_ERROR, c.text);
  }
  // No channel 9 exists, and the code shows that the channel is looked up before its codec is
  // examined.
  EXPECT_EQ(codec->SetISACMaxRate(9, 40000), -1);
  ExpectError(VE_CHANNEL_NOT_VALID, "SetISACMaxRate() failed to locate channel");
}

}  // namespace
}  // namespace engine::voe
