// The radio player against Python's http.server on 127.0.0.1 serving a small mp3 file, ASF/WMA
// and WAV files made by ffmpeg, and on the same files read from disk: the device on the file
// audio backend receives the decoded sound (exactly, for mp3 and WAV; as ffmpeg decodes it,
// for WMA), the sample grabber keeps its last second, volume scales it, seeking skips, a long
// file plays with bounded memory, and sources that are missing, refused or carry no sound
// (mms with no server) fail the load.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <malloc.h>
#include <unistd.h>

#if defined(__has_feature)
#if __has_feature(address_sanitizer)
#include <sanitizer/allocator_interface.h>
#endif
#endif

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/logging.h"
#include "host/container.h"
#include "media/radio_player.h"
#include "media/sound_decoder.h"
#include "platform/audio/file_backend.h"
#include "platform/html/document/dom.h"
#include "platform/user/user.h"
#include "platform/variant.h"
#include "services/radio_object.h"
#include "services/vyrcc_object.h"
#include "tests/host/host_fixture.h"
#include "tests/services/net/peer_process.h"

namespace media {
namespace {

using platform::audio::FileBackend;

const std::string kDataDir = VYR_TEST_DATA_DIR;

// Python's http.server on the test data folder (or another).
class DataServer {
 public:
  explicit DataServer(const std::string& folder = kDataDir) {
    process_ = std::make_unique<vyr::services::net_test::PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", folder, "0"});
    // "Serving HTTP on 127.0.0.1 port N (http://127.0.0.1:N/) ..."
    const std::string line = process_->ReadLine();
    const size_t at = line.find(" port ");
    if (at != std::string::npos) port_ = std::atoi(line.c_str() + at + 6);
  }
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

 private:
  std::unique_ptr<vyr::services::net_test::PeerProcess> process_;
  int port_ = 0;
};

std::vector<int16_t> Samples(const std::vector<uint8_t>& bytes) {
  std::vector<int16_t> out(bytes.size() / 2);
  std::memcpy(out.data(), bytes.data(), out.size() * 2);
  return out;
}

class RadioStream : public ::testing::Test {
 protected:
  void SetUp() override {
    platform::audio::SetBackend(&backend_);
    ASSERT_TRUE(DecodeSoundFile((kDataDir + "/radio_tone.mp3").c_str(), &decoded_));
  }
  void TearDown() override { platform::audio::SetBackend(nullptr); }

  // Waits (bounded) until the player has played out its source.
  static bool WaitEnded(const RadioPlayer& player) {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    while (!player.Ended()) {
      if (std::chrono::steady_clock::now() > until) return false;
      std::this_thread::yield();
    }
    return true;
  }

  FileBackend backend_;
  SoundData decoded_;
};

TEST_F(RadioStream, StreamAndFilePlayTheDecodedSoundToTheDevice) {
  DataServer server;
  ASSERT_GT(server.port(), 0);
  struct Case {
    std::string source;
    int32_t volume;  // hundredths of a decibel
    double seek;     // seconds, before playing
  };
  const Case cases[] = {
      {server.Url("/radio_tone.mp3"), 0, 0},
      {kDataDir + "/radio_tone.mp3", 0, 0},
      {server.Url("/radio_tone.mp3"), -10000, 0},
      {kDataDir + "/radio_tone.mp3", 0, 0.25},
  };
  const std::vector<int16_t> whole = Samples(decoded_.pcm);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.source + " volume " + std::to_string(c.volume) + " seek " + std::to_string(c.seek));
    RadioPlayer player;
    VYRRadioSoundFormat format;
    ASSERT_TRUE(player.Load(c.source, -1, &format));
    EXPECT_EQ(format.channels, 1u);
    EXPECT_EQ(format.bitsPerSample, 16u);
    EXPECT_EQ(format.samplesPerSecond, 44100u);
    EXPECT_EQ(format.bytesPerSecond, 88200u);
    // The grabber holds one second of the format.
    EXPECT_EQ(player.Grabbed().Capacity(), 88200u);
    ASSERT_TRUE(player.SetVolume(c.volume));
    ASSERT_TRUE(player.Seek(c.seek));
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitEnded(player));

    const size_t skipped = static_cast<size_t>(c.seek * 44100);
    std::vector<int16_t> expected(whole.begin() + static_cast<std::ptrdiff_t>(skipped), whole.end());
    if (c.volume <= -10000) std::fill(expected.begin(), expected.end(), 0);
    EXPECT_EQ(player.PlayedBytes(), expected.size() * 2);
    const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
    EXPECT_EQ(rendered.format.nSamplesPerSec, 44100u);
    ASSERT_GE(rendered.kept.size(), expected.size());
    EXPECT_TRUE(std::equal(expected.begin(), expected.end(), rendered.kept.begin()));
    // The grabber's ring ends with what the device got last.
    std::vector<uint8_t> grabbed(player.Grabbed().Size());
    ASSERT_TRUE(player.Grabbed().Read(grabbed.data(), grabbed.size()));
    const std::vector<int16_t> tail = Samples(grabbed);
    ASSERT_LE(tail.size(), expected.size());
    EXPECT_TRUE(std::equal(tail.begin(), tail.end(), expected.end() - static_cast<std::ptrdiff_t>(tail.size())));
  }
}

// Python's https server on the test data folder, with a self-signed certificate for 127.0.0.1
// made in a private folder.
class SecureDataServer {
 public:
  SecureDataServer() {
    char folder[] = "/tmp/vyrradiotlsXXXXXX";
    if (mkdtemp(folder) == nullptr) return;
    folder_ = folder;
    vyr::services::net_test::PeerProcess maker({"/usr/bin/openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes",
                                                "-keyout", folder_ + "/key.pem", "-out", Certificate(), "-days", "2",
                                                "-subj", "/CN=127.0.0.1", "-addext", "subjectAltName=IP:127.0.0.1"});
    if (maker.Wait() != 0) return;
    const char* script =
        "import functools, http.server, ssl, sys\n"
        "handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])\n"
        "server = http.server.ThreadingHTTPServer(('127.0.0.1', 0), handler)\n"
        "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
        "context.load_cert_chain(sys.argv[2], sys.argv[3])\n"
        "server.socket = context.wrap_socket(server.socket, server_side=True)\n"
        "print(server.server_address[1], flush=True)\n"
        "server.serve_forever()\n";
    process_ = std::make_unique<vyr::services::net_test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-u", "-c", script, kDataDir, Certificate(), folder_ + "/key.pem"});
    port_ = std::atoi(process_->ReadLine().c_str());
  }
  ~SecureDataServer() {
    process_.reset();
    if (!folder_.empty()) std::filesystem::remove_all(folder_);
  }
  std::string Url(const std::string& path) const { return "https://127.0.0.1:" + std::to_string(port_) + path; }
  std::string Certificate() const { return folder_ + "/cert.pem"; }
  int port() const { return port_; }

 private:
  std::string folder_;
  std::unique_ptr<vyr::services::net_test::PeerProcess> process_;
  int port_ = 0;
};

TEST_F(RadioStream, SecureStreamPlaysOnlyFromATrustedServer) {
  SecureDataServer server;
  ASSERT_GT(server.port(), 0);
  const std::vector<int16_t> whole = Samples(decoded_.pcm);
  {
    // The certificate is checked: unknown to the system's authorities, the server is refused.
    static std::vector<std::string> lines;
    lines.clear();
    VYRSetLogSink([](const char* text) { lines.push_back(text); });
    RadioPlayer player;
    VYRRadioSoundFormat format;
    EXPECT_FALSE(player.Load(server.Url("/radio_tone.mp3"), -1, &format));
    VYRSetLogSink(nullptr);
    std::string log;
    for (const std::string& line : lines) log += line + "\n";
    EXPECT_NE(log.find("Stream not opened"), std::string::npos) << log;
    EXPECT_NE(log.find("certificate"), std::string::npos) << log;
  }
  SetRadioTrustedCertificates(server.Certificate());
  {
    RadioPlayer player;
    VYRRadioSoundFormat format;
    EXPECT_FALSE(player.Load(server.Url("/missing.mp3"), -1, &format));
    ASSERT_TRUE(player.Load(server.Url("/radio_tone.mp3"), -1, &format));
    EXPECT_EQ(format.channels, 1u);
    EXPECT_EQ(format.samplesPerSecond, 44100u);
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitEnded(player));
    EXPECT_EQ(player.PlayedBytes(), whole.size() * 2);
    const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
    ASSERT_GE(rendered.kept.size(), whole.size());
    EXPECT_TRUE(std::equal(whole.begin(), whole.end(), rendered.kept.begin()));
  }
  {
    // A player closed while its stream is still coming ends at once.
    RadioPlayer player;
    VYRRadioSoundFormat format;
    ASSERT_TRUE(player.Load(server.Url("/radio_tone.mp3"), -1, &format));
  }
  SetRadioTrustedCertificates("");
}

TEST_F(RadioStream, SoundAtARateTheDeviceRefusesIsConvertedToOneItTakes) {
  // The file backend's device plays 8, 16, 32, 44.1, 48 and 96 kHz, not 22.05 kHz.
  DataServer server;
  ASSERT_GT(server.port(), 0);
  SoundData source;
  ASSERT_TRUE(DecodeSoundFile((kDataDir + "/radio_tone_22k.mp3").c_str(), &source));
  ASSERT_EQ(source.samplesPerSecond, 22050);
  const double sourceFrames = static_cast<double>(source.pcm.size() / 2);
  for (const std::string& where : {server.Url("/radio_tone_22k.mp3"), kDataDir + "/radio_tone_22k.mp3"}) {
    SCOPED_TRACE(where);
    RadioPlayer player;
    VYRRadioSoundFormat format;
    ASSERT_TRUE(player.Load(where, -1, &format));
    EXPECT_EQ(format.samplesPerSecond, 48000u);
    EXPECT_EQ(format.bytesPerSecond, 96000u);
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitEnded(player));
    const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
    EXPECT_EQ(rendered.format.nSamplesPerSec, 48000u);
    // The same playing time: every source frame spreads over 48000 / 22050 device frames.
    const double expected = sourceFrames * 48000.0 / 22050.0;
    EXPECT_NEAR(static_cast<double>(player.PlayedBytes() / 2), expected, 3.0);
    // And the same pitch: a 440 Hz tone crosses zero 880 times a second.
    const size_t frames = std::min<size_t>(rendered.kept.size(), static_cast<size_t>(expected));
    int crossings = 0;
    for (size_t i = 4800; i + 1 < frames - 2400; ++i) crossings += (rendered.kept[i] < 0) != (rendered.kept[i + 1] < 0);
    const double seconds = static_cast<double>(frames - 2400 - 4800) / 48000.0;
    EXPECT_NEAR(crossings / seconds, 880.0, 20.0);
  }
}

TEST_F(RadioStream, SourcesWithoutSoundFailTheLoad) {
  DataServer server;
  ASSERT_GT(server.port(), 0);
  // A port nobody listens on: a listener closed before the load.
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  close(listener);
  const int closedPort = ntohs(address.sin_port);
  const std::string cases[] = {
      server.Url("/missing.mp3"),                                       // 404
      server.Url("/uac_pcap_call.xml"),                                 // a body that is no sound
      "http://127.0.0.1:" + std::to_string(closedPort) + "/radio.mp3",  // refused
      "mms://127.0.0.1:" + std::to_string(closedPort) + "/radio.asf",   // no mms server on either protocol
      "mmst://127.0.0.1:" + std::to_string(closedPort) + "/radio.asf",
      "mms:///radio.asf",                                               // no host
      kDataDir + "/missing.mp3",
      "",
  };
  for (const std::string& source : cases) {
    RadioPlayer player;
    VYRRadioSoundFormat format;
    EXPECT_FALSE(player.Load(source, -1, &format)) << source;
    EXPECT_FALSE(player.Run()) << source;
  }
  // An mms address tells why it failed on each protocol it was tried on.
  static std::vector<std::string> lines;
  lines.clear();
  VYRSetLogSink([](const char* text) { lines.push_back(text); });
  {
    RadioPlayer player;
    VYRRadioSoundFormat format;
    EXPECT_FALSE(player.Load("mms://127.0.0.1:" + std::to_string(closedPort) + "/live", -1, &format));
  }
  VYRSetLogSink(nullptr);
  std::string log;
  for (const std::string& line : lines) log += line + "\n";
  EXPECT_NE(log.find("Stream not opened"), std::string::npos) << log;
  EXPECT_NE(log.find("mmsh: "), std::string::npos) << log;
  EXPECT_NE(log.find("mmst: "), std::string::npos) << log;
  EXPECT_NE(log.find("refused"), std::string::npos) << log;
}

// A pause hands back what the device had not played: the sound goes on where it stood, with
// nothing lost and nothing heard twice.
TEST_F(RadioStream, PausedStreamResumesWithoutLosingSound) {
  DataServer server;
  ASSERT_GT(server.port(), 0);
  const std::vector<int16_t> whole = Samples(decoded_.pcm);
  for (const std::string& source : {server.Url("/radio_tone.mp3"), kDataDir + "/radio_tone.mp3"}) {
    SCOPED_TRACE(source);
    RadioPlayer player;
    VYRRadioSoundFormat format;
    ASSERT_TRUE(player.Load(source, -1, &format));
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(player.Pause());
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitEnded(player));
    EXPECT_EQ(player.PlayedBytes(), decoded_.pcm.size());
    const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
    ASSERT_GE(rendered.kept.size(), whole.size());
    const auto differs = std::mismatch(whole.begin(), whole.end(), rendered.kept.begin());
    EXPECT_EQ(differs.first, whole.end()) << "the device's sound parts from the source at sample "
                                          << (differs.first - whole.begin());
  }
}

// A private folder made by mkdtemp, removed with its files.
class TempFolder {
 public:
  TempFolder() {
    char pattern[] = "/tmp/vyrradioXXXXXX";
    if (mkdtemp(pattern) != nullptr) path_ = pattern;
  }
  ~TempFolder() {
    if (!path_.empty()) std::filesystem::remove_all(path_);
  }
  std::string File(const std::string& name) const { return path_ + "/" + name; }
  const std::string& path() const { return path_; }

 private:
  std::string path_;
};

// Runs ffmpeg with the arguments; true when it succeeded.
bool Ffmpeg(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {"/usr/bin/ffmpeg", "-hide_banner", "-loglevel", "error", "-nostdin", "-y"};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return vyr::services::net_test::PeerProcess(argv).Wait() == 0;
}

// 16-bit samples of a raw little-endian file.
std::vector<int16_t> RawSamples(const std::string& path) {
  std::vector<uint8_t> bytes;
  std::FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return {};
  uint8_t chunk[65536];
  size_t n;
  while ((n = std::fread(chunk, 1, sizeof chunk, f)) > 0) bytes.insert(bytes.end(), chunk, chunk + n);
  std::fclose(f);
  return Samples(bytes);
}

double Rms(const int16_t* x, size_t n) {
  double sum = 0;
  for (size_t i = 0; i < n; ++i) sum += double(x[i]) * x[i];
  return n ? std::sqrt(sum / double(n)) : 0.0;
}

// The normalised correlation of two equally long pieces of sound.
double Correlation(const int16_t* a, const int16_t* b, size_t n) {
  double ab = 0, aa = 0, bb = 0;
  for (size_t i = 0; i < n; ++i) {
    ab += double(a[i]) * b[i];
    aa += double(a[i]) * a[i];
    bb += double(b[i]) * b[i];
  }
  return aa > 0 && bb > 0 ? ab / std::sqrt(aa * bb) : 0.0;
}

// Sign changes per second of the first channel of interleaved sound, a change counted once
// the sound is well past zero (a lossy codec's noise makes small wiggles around it).
double Crossings(const int16_t* x, size_t frames, int channels, int rate) {
  constexpr int kBand = 1000;
  int count = 0, side = 0;
  for (size_t i = 0; i < frames; ++i) {
    const int v = x[i * channels];
    const int now = v > kBand ? 1 : (v < -kBand ? -1 : side);
    count += side != 0 && now != side;
    side = now;
  }
  return frames > 1 ? count * double(rate) / double(frames - 1) : 0.0;
}

// Sound in ASF with Windows Media Audio (and a WAV file) made by ffmpeg, served over http by
// a loopback server and read from disk: the device gets what ffmpeg's own decoding of the same
// file gives, at its level and pitch, through the whole file.
TEST_F(RadioStream, AsfWindowsMediaAudioAndWaveSoundPlayFromStreamsAndFiles) {
  backend_.SetKeepFrames(44100 * 3);
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  // A 440 Hz tone on the left and 660 Hz on the right (stereo); a lone 880 Hz tone (mono).
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=660:sample_rate=44100:duration=2", "-filter_complex", "amerge=inputs=2",
                      "-c:a", "wmav2", "-b:a", "128k", folder.File("stereo.wma")}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=880:sample_rate=44100:duration=2", "-c:a", "wmav2", "-b:a",
                      "64k", "-f", "asf", folder.File("mono.asf")}));
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-ac", "2", "-c:a",
                      "pcm_s16le", folder.File("tone.wav")}));
  DataServer server(folder.path());
  ASSERT_GT(server.port(), 0);
  struct Case {
    std::string name;
    int channels;
    double left, right;  // tone of each channel, Hz
  };
  const Case cases[] = {{"stereo.wma", 2, 440, 660}, {"mono.asf", 1, 880, 880}, {"tone.wav", 2, 440, 440}};
  for (const Case& c : cases) {
    // ffmpeg's decoding of the file is the reference.
    const std::string raw = folder.File(c.name + ".raw");
    ASSERT_TRUE(Ffmpeg({"-i", folder.File(c.name), "-f", "s16le", "-acodec", "pcm_s16le", raw}));
    const std::vector<int16_t> reference = RawSamples(raw);
    ASSERT_GT(reference.size(), 44100u * c.channels);
    for (const std::string& source : {server.Url("/" + c.name), folder.File(c.name)}) {
      SCOPED_TRACE(source);
      RadioPlayer player;
      VYRRadioSoundFormat format;
      ASSERT_TRUE(player.Load(source, -1, &format));
      EXPECT_EQ(format.channels, static_cast<uint32_t>(c.channels));
      EXPECT_EQ(format.samplesPerSecond, 44100u);
      ASSERT_TRUE(player.Run());
      ASSERT_TRUE(WaitEnded(player));
      EXPECT_EQ(player.PlayedBytes(), reference.size() * 2);
      const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
      EXPECT_EQ(rendered.format.nChannels, static_cast<uint32_t>(c.channels));
      ASSERT_GE(rendered.kept.size(), reference.size());
      const int16_t* played = rendered.kept.data();
      if (c.name == "tone.wav") {
        // Plain samples come through unchanged.
        EXPECT_TRUE(std::equal(reference.begin(), reference.end(), played));
      }
      const size_t n = reference.size();
      EXPECT_GT(Correlation(reference.data(), played, n), 0.999);
      const double level = 20 * std::log10(Rms(played, n) / Rms(reference.data(), n));
      EXPECT_NEAR(level, 0.0, 0.1) << "dB";
      // The pitch, away from the codec's lead-in and tail.
      const size_t frames = n / static_cast<size_t>(c.channels) - 2 * 11025;
      const int16_t* middle = played + 11025 * c.channels;
      EXPECT_NEAR(Crossings(middle, frames, c.channels, 44100), 2 * c.left, 2 * c.left * 0.01);
      if (c.channels == 2) EXPECT_NEAR(Crossings(middle + 1, frames, 2, 44100), 2 * c.right, 2 * c.right * 0.01);
    }
  }
}

// Level of one channel's tone over a span (a whole number of its periods), and of what is
// left once the tone is taken out, both relative to `reference` (amplitude).
struct ToneLevels {
  double toneDb, residueDb;
};
ToneLevels MeasureTone(const int16_t* x, size_t frames, int channels, int rate, double hz, double reference) {
  double re = 0, im = 0;
  for (size_t i = 0; i < frames; ++i) {
    re += x[i * channels] * std::cos(2 * M_PI * hz * i / rate);
    im += x[i * channels] * std::sin(2 * M_PI * hz * i / rate);
  }
  double residue = 0;
  for (size_t i = 0; i < frames; ++i) {
    const double w = 2 * M_PI * hz * i / rate;
    const double e = x[i * channels] - 2 * (re * std::cos(w) + im * std::sin(w)) / frames;
    residue += e * e;
  }
  return {20 * std::log10(2 * std::hypot(re, im) / frames / reference),
          20 * std::log10(std::sqrt(residue / frames) / (reference / std::sqrt(2.0)))};
}

// A WAV file at 22.05 kHz with tones near the top of its band (9 kHz left, 4 kHz right): the
// device takes 48 kHz instead, and the converted sound keeps each tone's level within 0.5 dB
// and adds nothing (images of the tones, noise) within 55 dB of it.
TEST_F(RadioStream, ConvertedSoundKeepsItsBandAndAddsNothingAboveIt) {
  backend_.SetKeepFrames(48000 * 3);
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=9000:sample_rate=22050:duration=2", "-f", "lavfi", "-i",
                      "sine=frequency=4000:sample_rate=22050:duration=2", "-filter_complex", "amerge=inputs=2",
                      "-c:a", "pcm_s16le", folder.File("high.wav")}));
  const std::string raw = folder.File("high.raw");
  ASSERT_TRUE(Ffmpeg({"-i", folder.File("high.wav"), "-f", "s16le", "-acodec", "pcm_s16le", raw}));
  const std::vector<int16_t> source = RawSamples(raw);
  ASSERT_GT(source.size(), 2u * 22050);
  RadioPlayer player;
  VYRRadioSoundFormat format;
  ASSERT_TRUE(player.Load(folder.File("high.wav"), -1, &format));
  EXPECT_EQ(format.samplesPerSecond, 48000u);
  ASSERT_TRUE(player.Run());
  ASSERT_TRUE(WaitEnded(player));
  const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
  ASSERT_EQ(rendered.format.nSamplesPerSec, 48000u);
  ASSERT_EQ(rendered.format.nChannels, 2u);
  const size_t sourceFrames = source.size() / 2;
  EXPECT_NEAR(static_cast<double>(player.PlayedBytes() / 4), sourceFrames * 48000.0 / 22050, 3.0);
  ASSERT_GE(rendered.kept.size() / 2, sourceFrames * 48000 / 22050);
  // Half a second from 0.5 s on: whole periods of both tones at both rates.
  for (int channel = 0; channel < 2; ++channel) {
    const double hz = channel == 0 ? 9000 : 4000;
    const ToneLevels in = MeasureTone(source.data() + 11025 * 2 + channel, 11025, 2, 22050, hz, 1.0);
    const double level = std::pow(10, in.toneDb / 20);
    const ToneLevels out = MeasureTone(rendered.kept.data() + 24000 * 2 + channel, 24000, 2, 48000, hz, level);
    EXPECT_NEAR(out.toneDb, 0.0, 0.5) << "channel " << channel;
    EXPECT_LT(out.residueDb, -55.0) << "channel " << channel << " (the source's own: " << in.residueDb - in.toneDb
                                    << " dB)";
  }
}

// A small mms-over-http server in Python: every request is answered with the ASF file's header
// as an "$H" chunk and its data packets as "$D" chunks, then the connection closes, as a
// live stream that ends would.
class MmshServer {
 public:
  explicit MmshServer(const std::string& asfFile) {
    const char* script =
        "import socket, struct, sys, threading\n"
        "data = open(sys.argv[1], 'rb').read()\n"
        "d = data.index(bytes.fromhex('3626b2758e66cf11a6d900aa0062ce6c'))\n"
        "f = data.index(bytes.fromhex('a1dcab8c47a9cf118ee400c00c205365'))\n"
        "size = struct.unpack_from('<I', data, f + 92)[0]\n"
        "body = data[d + 50:d + struct.unpack_from('<Q', data, d + 16)[0]]\n"
        "def chunk(kind, payload, seq):\n"
        "    return struct.pack('<HHIBBH', kind, len(payload) + 8, seq, 0, 12, len(payload) + 8) + payload\n"
        "stream = chunk(0x4824, data[:d + 50], 0) + b''.join(\n"
        "    chunk(0x4424, body[i:i + size], 1 + i // size) for i in range(0, len(body), size))\n"
        "def serve(conn):\n"
        "    try:\n"
        "        request = b''\n"
        "        while b'\\r\\n\\r\\n' not in request:\n"
        "            more = conn.recv(4096)\n"
        "            if not more: return\n"
        "            request += more\n"
        "        conn.sendall(b'HTTP/1.0 200 OK\\r\\nContent-Type: application/vnd.ms.wms-hdr.asfv1\\r\\n\\r\\n' + stream)\n"
        "    except OSError:\n"
        "        pass\n"
        "    conn.close()\n"
        "server = socket.socket()\n"
        "server.bind(('127.0.0.1', 0))\n"
        "server.listen(8)\n"
        "print(server.getsockname()[1], flush=True)\n"
        "while True:\n"
        "    threading.Thread(target=serve, args=(server.accept()[0],), daemon=True).start()\n";
    process_ = std::make_unique<vyr::services::net_test::PeerProcess>(
        std::vector<std::string>{"/usr/bin/python3", "-u", "-c", script, asfFile});
    port_ = std::atoi(process_->ReadLine().c_str());
  }
  int port() const { return port_; }

 private:
  std::unique_ptr<vyr::services::net_test::PeerProcess> process_;
  int port_ = 0;
};

// An ASF stream over mms (its http form) plays as ffmpeg decodes the file it came from, both
// when asked for as "mmsh" and as plain "mms" (tried over http first).
TEST_F(RadioStream, MmsStreamOverHttpPlaysItsSound) {
  backend_.SetKeepFrames(44100 * 3);
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string file = folder.File("live.asf");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=2", "-c:a", "wmav2", "-b:a",
                      "64k", "-f", "asf", file}));
  ASSERT_TRUE(Ffmpeg({"-i", file, "-f", "s16le", "-acodec", "pcm_s16le", file + ".raw"}));
  const std::vector<int16_t> reference = RawSamples(file + ".raw");
  ASSERT_GT(reference.size(), 44100u);
  MmshServer server(file);
  ASSERT_GT(server.port(), 0);
  for (const char* scheme : {"mmsh", "mms"}) {
    SCOPED_TRACE(scheme);
    RadioPlayer player;
    VYRRadioSoundFormat format;
    const std::string url = std::string(scheme) + "://127.0.0.1:" + std::to_string(server.port()) + "/live";
    ASSERT_TRUE(player.Load(url, -1, &format));
    EXPECT_EQ(format.channels, 1u);
    EXPECT_EQ(format.samplesPerSecond, 44100u);
    ASSERT_TRUE(player.Run());
    ASSERT_TRUE(WaitEnded(player));
    // The stream's packets all came: its sound plays whole.
    EXPECT_EQ(player.PlayedBytes(), reference.size() * 2);
    const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
    const size_t n = std::min(reference.size(), rendered.kept.size());
    ASSERT_GT(n, 44100u);
    EXPECT_GT(Correlation(reference.data(), rendered.kept.data(), n), 0.999);
    EXPECT_NEAR(20 * std::log10(Rms(rendered.kept.data(), n) / Rms(reference.data(), n)), 0.0, 0.1) << "dB";
  }
}

// Live heap bytes of the process, as its allocator counts them.
size_t HeapInUse() {
#if defined(__has_feature)
#if __has_feature(address_sanitizer)
  return __sanitizer_get_current_allocated_bytes();
#endif
#endif
  return mallinfo2().uordblks;
}

// A ten-minute mp3 file, whose sound would take 53 MB decoded, plays with the decoder staying
// a few seconds ahead of the device: the heap grows by far less than the sound, and a seek to
// its last second plays that second and ends.
TEST_F(RadioStream, ALongFilePlaysWithBoundedMemory) {
  TempFolder folder;
  ASSERT_FALSE(folder.path().empty());
  const std::string file = folder.File("long.mp3");
  ASSERT_TRUE(Ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=600", "-c:a", "libmp3lame",
                      "-b:a", "32k", file}));
  const size_t before = HeapInUse();
  RadioPlayer player;
  VYRRadioSoundFormat format;
  ASSERT_TRUE(player.Load(file, -1, &format));
  ASSERT_EQ(format.samplesPerSecond, 44100u);
  ASSERT_EQ(format.channels, 1u);
  ASSERT_TRUE(player.Run());
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (player.PlayedBytes() < 2 * 88200u && std::chrono::steady_clock::now() < until) std::this_thread::yield();
  ASSERT_GE(player.PlayedBytes(), 2 * 88200u);
  const size_t whole = 600u * 88200u;
  const size_t grown = HeapInUse() - std::min(before, HeapInUse());
  EXPECT_LT(grown, 8u << 20) << "of " << whole << " bytes of sound";

  ASSERT_TRUE(player.Seek(599.0));
  const uint64_t playedBefore = player.PlayedBytes();
  ASSERT_TRUE(WaitEnded(player));
  // About the last second (the encoder's padding aside) came after the seek.
  const double after = static_cast<double>(player.PlayedBytes() - playedBefore) / 88200.0;
  EXPECT_NEAR(after, 1.0, 0.1);
  // The grabber's last second is the tone of the file's end.
  std::vector<uint8_t> grabbed(player.Grabbed().Size());
  ASSERT_TRUE(player.Grabbed().Read(grabbed.data(), grabbed.size()));
  const std::vector<int16_t> last = Samples(grabbed);
  ASSERT_GE(last.size(), 40000u);
  EXPECT_NEAR(Crossings(last.data() + last.size() - 40000, 40000, 1, 44100), 880.0, 10.0);
  EXPECT_GT(Rms(last.data() + last.size() - 40000, 40000), 1000.0);
  EXPECT_LT(HeapInUse() - std::min(before, HeapInUse()), 8u << 20);
}

// "VYRRadio" on a page of an application, over the player start-up installs.
class RadioPage : public vyr::host::testing::HostFixture {
 protected:
  void SetUp() override {
    HostFixture::SetUp();
    platform::audio::SetBackend(&backend_);
    vyr::services::VYRCCInstallScriptObject();
    VYRRadioRegisterScriptClass();
    InstallRadioPlayer();
    Write("app/main.html", "<html><body>main</body></html>");
    UseFolder();
    app_ = vyr::host::BrowserContainer::Create("app", vyr::host::WB_ALLOWSVYR);
    ASSERT_EQ(app_->Navigate("vyr:/main.html"), S_OK);
  }
  void TearDown() override {
    if (app_ != nullptr) app_->Destroy();
    VYRRadioSetPlayerHooks({});
    platform::audio::SetBackend(nullptr);
    HostFixture::TearDown();
  }
  std::string Run(const std::u16string& code) {
    VARIANT v;
    VariantInit(&v);
    HRESULT hr = app_->CurrentDocument()->Engine()->ExecScript(
        u"(function () { try { return String((" + code + u")); } catch (e) { return 'throws'; } })()", u"JScript", &v);
    std::string text = hr == S_OK ? platform::html::VariantText(v) : "failed";
    VariantClear(&v);
    return text;
  }
  FileBackend backend_;
  vyr::host::BrowserContainer* app_ = nullptr;
};

TEST_F(RadioPage, ScriptPlaysAStreamToTheDevice) {
  DataServer server;
  ASSERT_GT(server.port(), 0);
  SoundData decoded;
  ASSERT_TRUE(DecodeSoundFile((kDataDir + "/radio_tone.mp3").c_str(), &decoded));
  const std::u16string url = platform::html::Utf8ToUtf16(server.Url("/radio_tone.mp3"));
  EXPECT_EQ(Run(u"r = new VYRRadio(), l = r.Load('" + url + u"', -1), [l.Success, l.PCMChannels, "
                u"l.PCMSamplesPerSecond, l.PCMBytesPerSecond]"),
            "true,1,44100,88200");
  EXPECT_EQ(Run(u"r.Play().Success && '[' + r.State + ']'"), "[ loaded playing ]");
  // The device gets the whole decoded sound (bounded wait: it plays in real time).
  const uint64_t frames = decoded.pcm.size() / 2;
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (backend_.Rendered("file:out").frames < frames && std::chrono::steady_clock::now() < until) {
    std::this_thread::yield();
  }
  const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
  ASSERT_GE(rendered.frames, frames);
  const std::vector<int16_t> whole = Samples(decoded.pcm);
  EXPECT_TRUE(std::equal(whole.begin(), whole.end(), rendered.kept.begin()));
  EXPECT_EQ(Run(u"r.Stop().Success && '[' + r.State + ']|' + r.Position"), "[ loaded ]|0");
  EXPECT_EQ(Run(u"r.Load('" + platform::html::Utf8ToUtf16(server.Url("/missing.mp3")) + u"', -1).Success"), "false");
}

}  // namespace
}  // namespace media
