// A page of the built container plays a sox-made WAV file synchronously and a lame-made mp3
// file asynchronously through the VYRCC object on the file audio backend: the members answer
// their status codes, the page hears of the mp3's end, and the playout device received the
// mp3's whole length.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>

namespace {

std::string ReadFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

std::string Output(const std::string& cmd) {
  std::string out;
  if (FILE* p = popen(cmd.c_str(), "r")) {
    char buffer[256];
    while (fgets(buffer, sizeof buffer, p)) out += buffer;
    pclose(p);
  }
  return out;
}

class SoundPage : public ::testing::Test {
 protected:
  void SetUp() override {
    dir_ = ::testing::TempDir() + "vyr_sound_page_" + std::to_string(::getpid());
    std::filesystem::create_directories(dir_ + "/run");
  }
  void TearDown() override {
    if (!HasFailure()) std::filesystem::remove_all(dir_);
  }
  static void Run(const std::string& cmd) { ASSERT_EQ(std::system((cmd + " >/dev/null 2>&1").c_str()), 0) << cmd; }
  // Runs the container on `app`'s Loader.html with the file sound backend, which writes what the
  // device plays to `app`/playout.wav; the log goes to vyrcc.log and the console to console.txt.
  // `settings`: more environment ("NAME=value ..."). Answers the wait status.
  int RunContainer(const std::string& app, int seconds, const std::string& settings = "") const {
    const std::string container = std::string(VYR_BINARY_DIR) + "/app/vyrcc";
    const std::string cmd = "timeout " + std::to_string(seconds) + " env XDG_RUNTIME_DIR='" + dir_ + "/run' " +
                            settings + " VYR_AUDIO_BACKEND=file VYR_AUDIO_PLAYOUT_WAV='" + app +
                            "/playout.wav' ASAN_OPTIONS=detect_leaks=0 '" + container + "' 'log(" + app +
                            "/vyrcc.log)' '" + app + "/Loader.html' >'" + app + "/console.txt' 2>&1";
    return std::system(cmd.c_str());
  }
  std::string dir_;
};

TEST_F(SoundPage, PagePlaysAWavAndAnMp3ToTheDevice) {
  Run("sox -n -r 8000 -c 1 -b 16 '" + dir_ + "/tone.wav' synth 0.5 sine 1000");
  Run("sox -n -r 44100 -c 2 -b 16 '" + dir_ + "/music.wav' synth 1.0 sine 440");
  Run("lame --quiet -b 128 '" + dir_ + "/music.wav' '" + dir_ + "/music.mp3'");
  Run("echo text > '" + dir_ + "/note.txt'");
  const std::map<std::string, std::string> values{
      {"@ID@", "{5A0C1E2B-9D41-4C7E-8F11-" + std::to_string(100000000000 + ::getpid()) + "}"},
      {"@NOTES@", "C:" + dir_ + "/notes.txt"},
      {"@WAV@", "C:" + dir_ + "/tone.wav"},
      {"@TXT@", "C:" + dir_ + "/note.txt"},
      {"@MP3@", "C:" + dir_ + "/music.mp3"},
  };
  for (const char* name : {"Loader.def", "Loader.html", "app.js"}) {
    std::string text = ReadFile(std::string(VYR_TEST_DATA_DIR) + "/sound_app/" + name);
    for (const auto& [key, value] : values)
      for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
    std::ofstream(dir_ + "/" + name, std::ios::binary) << text;
  }
  const int status = RunContainer(dir_, 90);
  const std::string notes = ReadFile(dir_ + "/notes.txt");
  ASSERT_TRUE(WIFEXITED(status)) << notes;
  EXPECT_EQ(0, WEXITSTATUS(status)) << notes << ReadFile(dir_ + "/console.txt");
  EXPECT_EQ("info:0,8000,500\nwav:0\ntxt:2\nmp3:0\nfinalize\nexit:0\n", notes) << ReadFile(dir_ + "/vyrcc.log");
  // The last stream on the device was the mp3: its whole second (and the encoder's padding).
  const double seconds = std::atof(Output("soxi -D '" + dir_ + "/playout.wav'").c_str());
  EXPECT_NEAR(1.0, seconds, 0.06);
  EXPECT_EQ("44100\n", Output("soxi -r '" + dir_ + "/playout.wav'"));
}


// A page that plays a ring tone synchronously waits in the call until the tune has sounded;
// the tune's end notice reaches the page meanwhile, and the call then answers.
TEST_F(SoundPage, ASynchronousRingToneReturnsToThePageAfterItsNotes) {
  struct Case {
    const char* tune;
    double seconds;
  };
  const Case cases[] = {
      {"x:d=4,o=5,b=600:c,d", 0.2},       // two notes of 100 ms
      {"x:d=8,o=6,b=120:4c.,8p", 1.0},     // a dotted quarter of 750 ms and a rest of 250 ms
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.tune);
    const std::string app = dir_ + "/tone" + std::to_string(++n);
    std::filesystem::create_directories(app);
    std::ofstream(app + "/Loader.def") << "application\n\tname: Ring Tone Page\n\tversion: 1.0.0.0\n\tid: {5A0C1E2B-9D41-4C7E-8F12-"
                                       << 100000000000 + ::getpid() << "}\n";
    std::ofstream(app + "/Loader.html")
        << "<html><head><script>\n"
           "var notes = [];\n"
           "function note(t) { notes.push(t); VYRCC.VYRWriteTextFile('C:" << app << "/notes.txt', notes.join('\\n') + '\\n', 0); }\n"
           "function VYROnPlayRTTTLFinalize(melody) { note('finalize'); }\n"
           "function start() {\n"
           "  note('play:' + VYRCC.VYRPlayRTTTL(0, -1, '" << c.tune << "', '', 0, 0, 0, 1.0, 0)[0]);\n"
           "  window.close();\n"
           "}\n"
           "</script></head><body onload=\"start()\"></body></html>\n";
    const int status = RunContainer(app, 60, "VYRCC_HEADLESS=1");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << ReadFile(app + "/vyrcc.log");
    EXPECT_EQ("finalize\nplay:0\n", ReadFile(app + "/notes.txt"));
    EXPECT_NEAR(c.seconds, std::atof(Output("soxi -D '" + app + "/playout.wav'").c_str()), 1e-3);
    EXPECT_EQ("8000\n", Output("soxi -r '" + app + "/playout.wav'"));
  }
}

// A gain that is no number, or an endless one, from a page plays the sound as it is:
// the device receives the file's very samples.
TEST_F(SoundPage, AGainThatIsNoFiniteNumberPlaysTheSoundAsItIs) {
  struct Case {
    const char* gain;
    const char* synth;  // what sox makes
  };
  const Case cases[] = {
      {"NaN", "synth 0.3 sine 440"},
      {"Infinity", "trim 0 0.3"},  // silence (without dither)
      {"-Infinity", "trim 0 0.3"},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.gain);
    const std::string app = dir_ + "/gain" + std::to_string(++n);
    std::filesystem::create_directories(app);
    Run("sox -D -n -r 8000 -c 1 -b 16 '" + app + "/sound.wav' " + c.synth);
    std::ofstream(app + "/Loader.def") << "application\n\tname: Gain Page\n\tversion: 1.0.0.0\n\tid: {5A0C1E2B-9D41-4C7E-8F13-"
                                       << 100000000000 + ::getpid() << "}\n";
    std::ofstream(app + "/Loader.html")
        << "<html><head><script>\n"
           "function start() {\n"
           "  var answer = VYRCC.VYRPlaySound(0, -1, 'C:" << app << "/sound.wav', '', 0, 0, 0, " << c.gain << ", 0);\n"
           "  VYRCC.VYRWriteTextFile('C:" << app << "/notes.txt', 'play:' + answer[0] + '\\n', 0);\n"
           "  window.close();\n"
           "}\n"
           "</script></head><body onload=\"start()\"></body></html>\n";
    const int status = RunContainer(app, 60, "VYRCC_HEADLESS=1");
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(0, WEXITSTATUS(status)) << ReadFile(app + "/console.txt");
    EXPECT_EQ("play:0\n", ReadFile(app + "/notes.txt"));
    // The samples compared by python's wave reader, not by the container's own.
    EXPECT_EQ("same\n", Output("python3 -c \"import wave,sys\n"
                               "r=lambda p: wave.open(p).readframes(10**7)\n"
                               "print('same' if r(sys.argv[1])==r(sys.argv[2]) else 'different')\" '" +
                               app + "/sound.wav' '" + app + "/playout.wav'"));
  }
}

}  // namespace
