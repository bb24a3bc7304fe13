// A page's radio that loaded a sound and then fails to load another: the first sound is gone,
// so the radio must not go on claiming a loaded source, and it plays again once a good source
// loads. Run by the real container, headless, with its sound going to the file backend.
#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <string>
#include <vector>

#include "tests/app/services/application.h"

namespace {

using vyr::testing::ScriptPath;

// A mono 16-bit WAV of `frames` samples of a square wave at 8,000 Hz.
void WriteWave(const std::string& path, uint32_t frames) {
  std::vector<char> data;
  auto put32 = [&data](uint32_t v) {
    for (int i = 0; i < 4; ++i) data.push_back(static_cast<char>(v >> (8 * i)));
  };
  auto put16 = [&data](uint16_t v) {
    data.push_back(static_cast<char>(v));
    data.push_back(static_cast<char>(v >> 8));
  };
  data.insert(data.end(), {'R', 'I', 'F', 'F'});
  put32(36 + frames * 2);
  data.insert(data.end(), {'W', 'A', 'V', 'E', 'f', 'm', 't', ' '});
  put32(16);
  put16(1);
  put16(1);
  put32(8000);
  put32(16000);
  put16(2);
  put16(16);
  data.insert(data.end(), {'d', 'a', 't', 'a'});
  put32(frames * 2);
  for (uint32_t i = 0; i < frames; ++i) put16(static_cast<uint16_t>((i / 20) % 2 ? 8000 : -8000));
  std::ofstream(path, std::ios::binary).write(data.data(), static_cast<std::streamsize>(data.size()));
}

TEST(RadioReload, AFailedLoadLeavesNothingLoaded) {
  const ScratchDir dir("radio-reload");
  WriteWave(dir.File("tone.wav"), 8000);
  vyr::testing::WriteFile(dir.File("notes.wav"), "these are words, not sound\n");
  vyr::testing::WriteFile(dir.File("empty.wav"), "");
  // Each source that cannot be loaded, after a good one was.
  struct Case {
    const char* name;
    std::string source;
  };
  const std::vector<Case> cases = {
      {"missing file", ScriptPath(dir.File("missing.wav"))},
      {"text, not sound", ScriptPath(dir.File("notes.wav"))},
      {"empty file", ScriptPath(dir.File("empty.wav"))},
      {"a folder", ScriptPath(dir.path)},
      {"empty source", "''"},
  };
  std::string script = "var good = " + ScriptPath(dir.File("tone.wav")) + ", bad = [";
  for (const auto& c : cases) script += c.source + ",";
  script += R"js(];
function ready() {
  for (var i = 0; i < bad.length; i++) {
    var r = new VYRRadio(), heard = [];
    r.VYROnStateChange = function (l) { heard.push(l[0]); };
    var first = r.Load(good, -1).Success && r.Play().Success;
    heard = [];
    var second = r.Load(bad[i], -1).Success;
    var line = [first, second, '[' + r.State + ']', r.Play().Success, r.Pause().Success, r.Stop().Success,
                heard.length];
    var again = r.Load(good, -1).Success;
    line.push(again, '[' + r.State + ']', r.Play().Success, '[' + r.State + ']');
    r.Close();
    VYRCC.VYRLog('CASE ' + i + ' ' + line.join('|'));
  }
  VYRCC.VYRCCExit(0);
}
)js";
  vyr::testing::WriteApplication(dir, script, "0x7111");
  const vyr::testing::Finished f = vyr::testing::RunApplication(dir, {"VYR_AUDIO_BACKEND=file"});
  ASSERT_EQ(f.code, 0) << f.err;
  for (size_t i = 0; i < cases.size(); ++i) {
    const std::string line = "CASE " + std::to_string(i) + " ";
    const size_t at = f.log.find(line);
    ASSERT_NE(at, std::string::npos) << cases[i].name << "\n" << f.log;
    std::string got = f.log.substr(at + line.size(), f.log.find('\n', at) - at - line.size());
    if (!got.empty() && got.back() == '\r') got.pop_back();
    EXPECT_EQ(got,
              "true|false|[]|false|false|false|0|true|[ loaded ]|true|[ loaded playing ]")
        << cases[i].name;
  }
}

}  // namespace
