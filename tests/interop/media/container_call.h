// The containers of the media interop tests: a side's call application made from the template
// in data/call_app, its container started on the file audio backend, and the speech it says.
// Each test gets a private folder (kept with VYR_KEEP_INTEROP or when it failed) and a registrar.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "tests/interop/media/media_interop_support.h"
#include "tests/interop/sip/peers.h"

namespace interop {

// A line's side of the call: its application folder, its files and its process.
struct Side {
  std::string role, user, password, folder;
  int localPort = 0;
  ChildProcess process;
  std::string Notes() const { return ReadFile(folder + "/notes.txt"); }
  std::vector<std::string> NoteLines() const {
    std::vector<std::string> out;
    std::istringstream in(Notes());
    for (std::string line; std::getline(in, line);)
      if (!line.empty()) out.push_back(line);
    return out;
  }
};

// Index of `line` in `lines`, or -1.
inline int IndexOf(const std::vector<std::string>& lines, const std::string& line) {
  for (size_t i = 0; i < lines.size(); ++i)
    if (lines[i] == line) return static_cast<int>(i);
  return -1;
}

inline std::string Joined(const std::vector<std::string>& lines) {
  std::string out;
  for (const auto& l : lines) out += l + "\n";
  return out;
}

class ContainerCallFixture : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vyr-media-e2e-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(std::filesystem::exists(Container())) << "the container is not built: " << Container();
    ASSERT_TRUE(registrar_.Start(dir_, {"bob:builder"})) << registrar_.Output();
  }
  void TearDown() override {
    if (!std::getenv("VYR_KEEP_INTEROP") && !dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }

  static std::string Container() { return std::string(VYR_BINARY_DIR) + "/app/vyrcc"; }

  // Makes the side's application from the template: its own application id (two copies of
  // one application would meet as one instance), its account and what it calls.
  void MakeApplication(Side& side, const std::string& id, const std::string& peer) {
    side.folder = dir_ + "/" + side.role;
    std::filesystem::create_directories(side.folder);
    std::filesystem::create_directories(side.folder + "/run");
    const std::map<std::string, std::string> values{
        {"@ROLE@", side.role},
        {"@ID@", id},
        {"@USER@", side.user},
        {"@PASSWORD@", side.password},
        {"@REGISTRAR_PORT@", std::to_string(registrar_.Port())},
        {"@LOCAL_PORT@", std::to_string(side.localPort)},
        {"@PEER@", peer},
        {"@NOTES@", "C:" + side.folder + "/notes.txt"},
        {"@RECORDING@", "C:" + side.folder + "/recording.wav"},
        {"@TALK_MS@", std::to_string(talkMs_)},
        {"@LIFETIME_MS@", "100000"},  // a bound for a stuck call, with room for a loaded machine
        {"@SETUP@", setupScript_},
    };
    for (const char* name : {"Loader.def", "Loader.html", "app.js"}) {
      std::string text = ReadFile(MediaData(std::string("call_app/") + name));
      for (const auto& [key, value] : values)
        for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
      WriteFile(side.folder + "/" + name, text);
    }
  }

  // Makes the caller's application, calling bob at `calleePort`, and starts it at once: its port
  // is picked just before the container binds it, as the callee may take up to a minute to
  // register, long enough for another test's socket to take a port picked at the start.
  bool MakeAndStartCaller(Side& caller, const std::string& id, int calleePort, const std::string& speechWav) {
    caller.localPort = FreeUdpPort();
    MakeApplication(caller, id, "sip:bob@127.0.0.1:" + std::to_string(calleePort));
    return StartSide(caller, speechWav);
  }

  // Starts the side's container on the file audio backend: the microphone reads `speechWav`,
  // the speaker writes "playout.wav" in the side's folder.
  bool StartSide(Side& side, const std::string& speechWav) {
    return StartSideWith(side, {"VYR_AUDIO_BACKEND=file", "VYR_AUDIO_CAPTURE_WAV=" + speechWav,
                                "VYR_AUDIO_PLAYOUT_WAV=" + side.folder + "/playout.wav"});
  }
  // Starts the side's container with the sound settings given (NAME=value).
  bool StartSideWith(Side& side, const std::vector<std::string>& soundSettings) {
    std::vector<std::string> args{"env", "XDG_RUNTIME_DIR=" + side.folder + "/run"};
    args.insert(args.end(), soundSettings.begin(), soundSettings.end());
    // Leaks of the container at its exit are not this test's subject.
    args.insert(args.end(), {"ASAN_OPTIONS=detect_leaks=0", Container(), "--verbose", "log(" + side.folder + "/vyrcc.log)",
                             side.folder + "/Loader.html"});
    return side.process.Start(args, side.folder + "/console.txt");
  }

  // The speech a side says: 8 kHz samples, and the same as a 48 kHz WAV for its microphone.
  std::vector<int16_t> MakeSpeech(const std::string& name, bool reversed) {
    const std::string raw = dir_ + "/" + name + ".raw", wav = dir_ + "/" + name + ".wav";
    std::vector<std::string> effects;
    if (reversed) effects.push_back("reverse");
    ChildProcess sox8k;
    std::vector<std::string> args{"sox", "-t", "raw", "-r", "8000", "-e", "signed-integer", "-b", "16", "-c", "1",
                                  SpeechFile(), "-t", "raw", raw};
    args.insert(args.end(), effects.begin(), effects.end());
    EXPECT_TRUE(sox8k.Start(args, dir_ + "/sox.out"));
    EXPECT_EQ(sox8k.Wait(10000), 0) << ReadFile(dir_ + "/sox.out");
    ChildProcess sox48k;
    EXPECT_TRUE(sox48k.Start({"sox", "-t", "raw", "-r", "8000", "-e", "signed-integer", "-b", "16", "-c", "1", raw,
                              "-r", "48000", wav},
                             dir_ + "/sox.out"));
    EXPECT_EQ(sox48k.Wait(10000), 0) << ReadFile(dir_ + "/sox.out");
    return ReadPcm(raw);
  }

  std::string dir_;
  Registrar registrar_;
  int talkMs_ = 3000;  // how long the caller talks before it hangs up
  std::string setupScript_;  // script the application runs as it starts, before it registers
};

}  // namespace interop
