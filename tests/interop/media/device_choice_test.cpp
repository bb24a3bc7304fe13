// A container whose application chooses its microphone and speaker by id: on
// ALSA with a private configuration of four devices (file taps over ALSA's null
// device, two for listening and two for speaking), the application finds the
// second of each in the device lists, makes them its defaults, and takes a call
// from a second container. The call's sound must come from the chosen
// microphone's file and land in the chosen speaker's file, and the other
// speaker must receive nothing.
#include <filesystem>
#include <string>
#include <vector>

#include "tests/interop/media/container_call.h"
#include "tests/interop/media/media_interop_support.h"
#include "tests/interop/sip/peers.h"

namespace interop {
namespace {

constexpr int kCallerTone = 1000;   // what the caller's microphone says
constexpr int kChosenMicTone = 440; // what the callee's chosen microphone says

class DeviceChoice : public ContainerCallFixture {
protected:
  // Raw tone for an ALSA file tap to read: 48 kHz, two channels, 16 bits, as
  // the stream opens.
  std::string Tone(const std::string &name, int hz, int rate, int channels,
                   const std::string &type) {
    const std::string path = dir_ + "/" + name + "." + type;
    ChildProcess sox;
    EXPECT_TRUE(sox.Start({"sox", "-n", "-r", std::to_string(rate), "-c",
                           std::to_string(channels), "-b", "16", "-e",
                           "signed-integer", "-t", type, path, "synth", "60",
                           "sine", std::to_string(hz), "vol", "0.3"},
                          dir_ + "/sox.out"));
    EXPECT_EQ(sox.Wait(10000), 0) << ReadFile(dir_ + "/sox.out");
    return path;
  }

  // ALSA's configuration for the callee: the null device and four named taps
  // over it.
  std::string WriteAlsaConfig(const std::string &folder,
                              const std::string &chosenMicInput,
                              const std::string &otherMicInput,
                              const std::string &more = "") {
    auto tap = [&](const std::string &name, const std::string &description,
                   const std::string &input) {
      std::string text = "pcm." + name +
                         " {\n  type file\n  slave.pcm \"null\"\n  file \"" +
                         folder + "/" + name + ".wav\"\n  format \"wav\"\n";
      if (!input.empty())
        text += "  infile \"" + input + "\"\n";
      return text + "  hint { show on description \"" + description +
             "\" }\n}\n";
    };
    const std::string path = folder + "/asound.conf";
    WriteFile(path, "pcm.null { type null }\n" +
                        tap("speakerA", "Test speaker A", "") +
                        tap("speakerB", "Test speaker B", "") +
                        tap("micA", "Test microphone A", otherMicInput) +
                        tap("micB", "Test microphone B", chosenMicInput) +
                        more);
    return path;
  }

  // The call of the tests below; `moreAlsa` is added to the callee's ALSA
  // configuration. `log` receives the callee's container log.
  void CallWithChosenDevices(const std::string &moreAlsa, std::string *log);
};

TEST_F(DeviceChoice, TheChosenMicrophoneAndSpeakerCarryTheCall) {
  std::string log;
  ASSERT_NO_FATAL_FAILURE(CallWithChosenDevices("", &log));
  EXPECT_EQ(log.find("the wave device serves sound"), std::string::npos) << log;
}

// ALSA also lists a device whose plug-in is not installed, as desktops list
// configurations they cannot open: the stream device opens what it would use,
// so the container's voice engine keeps it, and the chosen microphone and
// speaker carry the call.
TEST_F(DeviceChoice, AnUnopenableListedDeviceKeepsTheStreamDevice) {
  std::string log;
  ASSERT_NO_FATAL_FAILURE(CallWithChosenDevices(
      "pcm.unplugged { type vyrabsentplugin hint { show on description "
      "\"Plug-in not installed\" } }\n",
      &log));
  EXPECT_EQ(log.find("the wave device serves sound"), std::string::npos)
      << log;
  EXPECT_EQ(log.find("AudioDeviceWindowsWave::"), std::string::npos) << log;
  // Without a card the stream device says itself where its sound goes.
  if (!std::filesystem::exists("/dev/snd")) {
    EXPECT_NE(log.find("AudioDeviceCore::Init: no sound card found"),
              std::string::npos)
        << log;
  }
}

void DeviceChoice::CallWithChosenDevices(const std::string &moreAlsa,
                                         std::string *log) {
  Side callee, caller;
  callee.role = "callee", callee.user = "bob", callee.password = "builder";
  caller.role = "caller", caller.user = "alice", caller.password = "wonderland";
  callee.localPort = FreeUdpPort();
  // The callee's page picks its devices by their names in the lists and notes
  // what it chose.
  setupScript_ = "function pick(kind, name) {"
                 "  var l = VYRCC.VYRQueryAudioDevices(kind, 0);"
                 "  for (var i = 1; i < l.length; i++) if (l[i][5] == name) "
                 "return l[i][0];"
                 "  return -1;"
                 "}"
                 "var mic = pick(0, 'Test microphone B'), speaker = pick(1, "
                 "'Test speaker B');"
                 "note('devices:' + (mic >= 0) + ',' + (speaker >= 0));"
                 "note('chosen:' + VYRCC.VYRSetDefaultAudioDevice(0, mic, 0) + "
                 "',' + VYRCC.VYRSetDefaultAudioDevice(1, speaker, 0));";
  MakeApplication(callee, "0x5105", "");
  setupScript_.clear();
  talkMs_ = 4000;

  const std::string config = WriteAlsaConfig(
      callee.folder, Tone("chosen", kChosenMicTone, 48000, 2, "raw"),
      Tone("other", 2000, 48000, 2, "raw"), moreAlsa);
  ASSERT_TRUE(StartSideWith(
      callee, {"VYR_AUDIO_BACKEND=alsa", "ALSA_CONFIG_PATH=" + config}));
  ASSERT_TRUE(WaitUntil(
      [&] { return callee.Notes().find("registered") != std::string::npos; },
      60000))
      << callee.Notes() << ReadFile(callee.folder + "/vyrcc.log");
  ASSERT_TRUE(MakeAndStartCaller(caller, "0x5106", callee.localPort,
                                 Tone("caller", kCallerTone, 48000, 1, "wav")));
  EXPECT_EQ(caller.process.Wait(120000), 0)
      << caller.Notes() << ReadFile(caller.folder + "/console.txt");
  EXPECT_EQ(callee.process.Wait(60000), 0)
      << callee.Notes() << ReadFile(callee.folder + "/console.txt");

  const std::vector<std::string> b = callee.NoteLines();
  EXPECT_NE(IndexOf(b, "devices:true,true"), -1) << Joined(b);
  EXPECT_NE(IndexOf(b, "chosen:0,0"), -1) << Joined(b);
  EXPECT_NE(IndexOf(b, "accept:0"), -1) << Joined(b);

  // The chosen speaker played the caller's tone; the other speaker was never
  // opened.
  WavContent played;
  ASSERT_TRUE(ReadWavFile(callee.folder + "/speakerB.wav", &played))
      << Joined(b);
  const std::vector<int> inSpeaker =
      DominantFrequencies(Channel0At8k(played), 8000);
  EXPECT_GE(BlocksAt(inSpeaker, kCallerTone), 10)
      << inSpeaker.size() << " blocks with sound";
  EXPECT_FALSE(std::filesystem::exists(callee.folder + "/speakerA.wav") &&
               std::filesystem::file_size(callee.folder + "/speakerA.wav") > 44)
      << "the speaker not chosen received sound";
  // The caller heard the chosen microphone's tone, never the other
  // microphone's.
  WavContent heard;
  ASSERT_TRUE(ReadWavFile(caller.folder + "/playout.wav", &heard));
  const std::vector<int> atCaller =
      DominantFrequencies(Channel0At8k(heard), 8000);
  EXPECT_GE(BlocksAt(atCaller, kChosenMicTone), 10)
      << atCaller.size() << " blocks with sound";
  EXPECT_EQ(BlocksAt(atCaller, 2000), 0);
  *log = ReadFile(callee.folder + "/vyrcc.log");
}

} // namespace
} // namespace interop
