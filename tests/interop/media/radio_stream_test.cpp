// The radio player against Python's http.server on 127.0.0.1 serving a small mp3 file, and on
// the same file read from disk: the device on the file audio backend receives exactly the
// decoded sound, the sample grabber keeps its last second, volume scales it, seeking skips,
// and sources that are missing, refused or carry no sound fail the load.
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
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

// Python's http.server on the test data folder.
class DataServer {
 public:
  DataServer() {
    process_ = std::make_unique<vyr::services::net_test::PeerProcess>(std::vector<std::string>{
        "/usr/bin/python3", "-u", "-m", "http.server", "--bind", "127.0.0.1", "--directory", kDataDir, "0"});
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
      "mms://127.0.0.1/radio.mp3",                                      // not played
      kDataDir + "/missing.mp3",
      "",
  };
  for (const std::string& source : cases) {
    RadioPlayer player;
    VYRRadioSoundFormat format;
    EXPECT_FALSE(player.Load(source, -1, &format)) << source;
    EXPECT_FALSE(player.Run()) << source;
  }
}

TEST_F(RadioStream, PausedStreamResumesWithoutLosingSound) {
  DataServer server;
  ASSERT_GT(server.port(), 0);
  RadioPlayer player;
  VYRRadioSoundFormat format;
  ASSERT_TRUE(player.Load(server.Url("/radio_tone.mp3"), -1, &format));
  ASSERT_TRUE(player.Run());
  ASSERT_TRUE(player.Pause());
  ASSERT_TRUE(player.Run());
  ASSERT_TRUE(WaitEnded(player));
  // Whatever the device had not played when paused was handed to it again.
  EXPECT_GE(player.PlayedBytes(), decoded_.pcm.size());
  const platform::audio::RenderedAudio rendered = backend_.Rendered("file:out");
  const std::vector<int16_t> whole = Samples(decoded_.pcm);
  ASSERT_GE(rendered.kept.size(), whole.size());
  EXPECT_TRUE(std::equal(whole.end() - 1000, whole.end(), rendered.kept.end() - 1000));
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
