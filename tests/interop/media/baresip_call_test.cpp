// Calls between a real container and a second, independent softphone (baresip,
// from Debian), in both directions, with PCMU, G.722 and opus (baresip offers
// or accepts only the codec under test): each side sends a tone of its own and
// the other side's received stream must carry that tone. The container's side
// is its played-out WAV file; baresip's is the decoded stream its sound-file
// module writes. Only loopback is used: baresip is bound to 127.0.0.1 on ports
// the test picks.
#include <cmath>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/interop/media/container_call.h"
#include "tests/interop/media/media_interop_support.h"
#include "tests/interop/sip/peers.h"

namespace interop {
namespace {

constexpr int kContainerTone = 440; // what the container's microphone says
constexpr int kBaresipTone = 1000;  // what baresip's source says

// A codec both phones speak: its name, baresip's name for it in an account, the
// module that carries it, and the rate and channels baresip's sound runs at
// with it (its file source takes no other).
struct Codec {
  const char *name;
  const char *account;
  const char *module;
  int rate;
  int channels;
};
const Codec kCodecs[] = {{"PCMU", "PCMU", "g711.so", 8000, 1},
                         {"G722", "G722/16000/1", "g722.so", 16000, 1},
                         {"opus", "opus/48000/2", "opus.so", 48000, 2}};

class BaresipCall : public ContainerCallFixture,
                    public ::testing::WithParamInterface<Codec> {
protected:
  // Makes a tone WAV with sox: `seconds` of `hz` at `rate` on every channel, at
  // a third of full scale.
  std::string Tone(const std::string &name, int hz, int rate, int channels,
                   int seconds) {
    const std::string wav = dir_ + "/" + name + ".wav";
    ChildProcess sox;
    EXPECT_TRUE(sox.Start({"sox", "-n", "-r", std::to_string(rate), "-c",
                           std::to_string(channels), "-b", "16", wav, "synth",
                           std::to_string(seconds), "sine", std::to_string(hz),
                           "vol", "0.3"},
                          dir_ + "/sox.out"));
    EXPECT_EQ(sox.Wait(10000), 0) << ReadFile(dir_ + "/sox.out");
    return wav;
  }

  // Starts baresip as `user` on 127.0.0.1:port, answering every call at once
  // and saying the tone; with `dial` it calls that address as soon as it runs.
  // It ends by itself after `lifetimeSeconds` (hanging up a call it still has).
  bool StartBaresip(const std::string &user, int port,
                    const std::string &toneWav, const std::string &dial,
                    int lifetimeSeconds) {
    baresipFolder_ = dir_ + "/baresip";
    std::filesystem::create_directories(baresipFolder_);
    const int rtp = FreeUdpPort(true);
    WriteFile(baresipFolder_ + "/config",
              "poll_method epoll\n"
              "net_interface 127.0.0.1\n"
              "sip_listen 127.0.0.1:" +
                  std::to_string(port) +
                  "\n"
                  "audio_source aufile," +
                  toneWav +
                  "\n"
                  "audio_player alsa,null\n"
                  "audio_alert alsa,null\n"
                  "audio_srate " +
                  std::to_string(GetParam().rate) +
                  "\n"
                  "audio_channels " +
                  std::to_string(GetParam().channels) +
                  "\n"
                  "rtp_ports " +
                  std::to_string(rtp) + "-" + std::to_string(rtp + 19) +
                  "\n"
                  "module_path /usr/lib/baresip/modules\n"
                  "module " +
                  std::string(GetParam().module) +
                  "\n"
                  "module aufile.so\n"
                  "module alsa.so\n"
                  "module sndfile.so\n"
                  "module_app account.so\n"
                  "module_app menu.so\n"
                  "snd_path " +
                  baresipFolder_ + "\n");
    WriteFile(baresipFolder_ + "/accounts",
              "<sip:" + user + "@127.0.0.1:" + std::to_string(port) +
                  ">;regint=0;answermode=auto;audio_codecs=" +
                  GetParam().account + "\n");
    std::vector<std::string> args{"baresip", "-4",
                                  "-f",      baresipFolder_,
                                  "-t",      std::to_string(lifetimeSeconds)};
    if (!dial.empty())
      args.insert(args.end(), {"-e", "/dial " + dial});
    return baresip_.Start(args, baresipFolder_ + "/baresip.log");
  }
  std::string BaresipLog() const {
    return ReadFile(baresipFolder_ + "/baresip.log");
  }

  // What baresip decoded from the container (its sound-file module's
  // "-dec.wav", at the codec's rate), brought to 8 kHz.
  std::vector<int16_t> BaresipHeard() {
    for (const auto &entry :
         std::filesystem::directory_iterator(baresipFolder_)) {
      const std::string name = entry.path().filename().string();
      if (name.size() > 8 &&
          name.compare(name.size() - 8, 8, "-dec.wav") == 0) {
        WavContent w;
        if (ReadWavFile(entry.path().string(), &w))
          return Channel0At8k(w);
      }
    }
    return {};
  }
  // baresip sent and received the codec under test.
  void ExpectCodecInUse() {
    const std::string log = BaresipLog();
    for (const char *side : {"encoder: ", "decoder: "})
      EXPECT_NE(log.find(std::string(side) + GetParam().name + " "),
                std::string::npos)
          << log;
  }
  // What the container played out (its file backend's playout WAV), at 8 kHz.
  std::vector<int16_t> ContainerHeard(const Side &side) {
    WavContent w;
    if (!ReadWavFile(side.folder + "/playout.wav", &w))
      return {};
    return Channel0At8k(w);
  }

  // Each side's received stream carries the other's tone: at least a second of
  // blocks whose strongest frequency is that tone, and at least four in five of
  // the blocks with sound.
  void ExpectEachHearsTheOther(const Side &side) {
    struct Heard {
      const char *who;
      std::vector<int16_t> samples;
      int tone;
    } heard[] = {{"container", ContainerHeard(side), kBaresipTone},
                 {"baresip", BaresipHeard(), kContainerTone}};
    for (const Heard &h : heard) {
      const std::vector<int> found = DominantFrequencies(h.samples, 8000);
      const int at = BlocksAt(found, h.tone);
      EXPECT_GE(at, 10) << h.who << " heard " << h.samples.size()
                        << " samples, " << found.size() << " with sound";
      EXPECT_GE(at * 5, static_cast<int>(found.size()) * 4) << h.who;
      RecordProperty(std::string(h.who) + "_tone_blocks", at);
      RecordProperty(std::string(h.who) + "_sound_blocks",
                     static_cast<int>(found.size()));
    }
  }

  std::string baresipFolder_;
  ChildProcess baresip_;
};

TEST_P(BaresipCall, BaresipCallsTheContainerAndEachHearsTheOthersTone) {
  Side callee;
  callee.role = "callee", callee.user = "bob", callee.password = "builder";
  callee.localPort = FreeUdpPort();
  MakeApplication(callee, "0x5103", "");
  ASSERT_TRUE(
      StartSide(callee, Tone("container", kContainerTone, 48000, 1, 60)));
  ASSERT_TRUE(WaitUntil(
      [&] { return callee.Notes().find("registered") != std::string::npos; },
      60000))
      << callee.Notes() << ReadFile(callee.folder + "/vyrcc.log");
  // baresip ends after twelve seconds, hanging up the call; the container's
  // page then ends by itself.
  ASSERT_TRUE(StartBaresip(
      "carol", FreeSipPeerPort(),
      Tone("baresip", kBaresipTone, GetParam().rate, GetParam().channels, 60),
      "sip:bob@127.0.0.1:" + std::to_string(callee.localPort), 12));
  EXPECT_EQ(baresip_.Wait(90000), 0) << BaresipLog();
  EXPECT_EQ(callee.process.Wait(60000), 0)
      << callee.Notes() << ReadFile(callee.folder + "/console.txt");
  const std::vector<std::string> b = callee.NoteLines();
  EXPECT_NE(IndexOf(b, "incoming"), -1) << Joined(b);
  EXPECT_NE(IndexOf(b, "VYROnSIPInviteFinalized"), -1) << Joined(b);
  ExpectCodecInUse();
  ExpectEachHearsTheOther(callee);
  // The container withdrew its registration as it ended: the registrar knows
  // bob no more.
  EXPECT_EQ(registrar_.StatusForUser("bob"), 404)
      << ReadFile(callee.folder + "/vyrcc.log");
}

TEST_P(BaresipCall, TheContainerCallsBaresipAndEachHearsTheOthersTone) {
  const int baresipPort = FreeSipPeerPort();
  ASSERT_TRUE(StartBaresip(
      "carol", baresipPort,
      Tone("baresip", kBaresipTone, GetParam().rate, GetParam().channels, 60),
      "", 90));
  Side caller;
  caller.role = "caller", caller.user = "alice", caller.password = "wonderland";
  caller.localPort = FreeUdpPort();
  talkMs_ = 5000;
  MakeApplication(caller, "0x5104",
                  "sip:carol@127.0.0.1:" + std::to_string(baresipPort));
  ASSERT_TRUE(
      StartSide(caller, Tone("container", kContainerTone, 48000, 1, 60)));
  EXPECT_EQ(caller.process.Wait(120000), 0)
      << caller.Notes() << ReadFile(caller.folder + "/console.txt");
  const std::vector<std::string> a = caller.NoteLines();
  EXPECT_NE(IndexOf(a, "answered"), -1) << Joined(a) << BaresipLog();
  // baresip has written its recording once the call it had is over.
  EXPECT_TRUE(WaitUntil(
      [&] { return BaresipLog().find("terminated") != std::string::npos; },
      30000))
      << BaresipLog();
  baresip_.Stop();
  ExpectCodecInUse();
  ExpectEachHearsTheOther(caller);
}

INSTANTIATE_TEST_SUITE_P(Codecs, BaresipCall, ::testing::ValuesIn(kCodecs),
                         [](const ::testing::TestParamInfo<Codec> &info) {
                           return std::string(info.param.name);
                         });

} // namespace
} // namespace interop
