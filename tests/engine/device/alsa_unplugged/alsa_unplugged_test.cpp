// A playout device that goes away in the middle of a stream, on real ALSA: a private ALSA
// configuration names a file tap over the "null" device that writes into a FIFO. While a reader
// drains the FIFO the stream plays; when the reader goes away, ALSA's writes fail as those of an
// unplugged card do. The device must not spin on it (the blocks it asked for stay within what
// real time allows) and the playout error must reach the module's observer and the log.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "core/runtime/logging.h"
#include "engine/device/audio_device_core.h"
#include "engine/device/audio_device_impl.h"
#include "engine/voice/voe_errors.h"
#include "engine/voice/voice_engine.h"
#include "platform/audio/core_audio.h"
#include "tests/engine/device/real_time_streaming.h"
#include "tests/support/run_tool.h"

namespace engine {
namespace {

std::mutex g_logMutex;
std::vector<std::string> g_log;
void KeepLogLine(const char* text) {
  std::lock_guard<std::mutex> l(g_logMutex);
  g_log.emplace_back(text);
}
bool Logged(const std::string& text) {
  std::lock_guard<std::mutex> l(g_logMutex);
  for (const auto& line : g_log)
    if (line.find(text) != std::string::npos) return true;
  return false;
}

// Points ALSA (and the sound backend) at a private configuration, with a fresh log.
void UseAlsaConfig(const std::string& conf) {
  ASSERT_EQ(0, setenv("ALSA_CONFIG_PATH", conf.c_str(), 1));
  platform::audio::SetBackend(&platform::audio::AlsaBackend());
  {
    std::lock_guard<std::mutex> l(g_logMutex);
    g_log.clear();
  }
  VYRSetLogSink(KeepLogLine);
}

void LeaveAlsaConfig() {
  VYRSetLogSink(nullptr);
  platform::audio::SetBackend(nullptr);
  unsetenv("ALSA_CONFIG_PATH");
}

// A case's device module and ALSA configuration, let go however the case ends: a failed
// assertion must not leave a device thread running into the next case and the process's exit.
class CaseModule {
 public:
  CaseModule(int32_t id, AudioDeviceModule::AudioLayer layer) : m_(AudioDeviceModule::Create(id, layer)) {
    if (m_) m_->AddRef();
  }
  ~CaseModule() {
    if (m_) {
      m_->RegisterEventObserver(nullptr);
      m_->RegisterAudioCallback(nullptr);
      m_->Terminate();
      m_->Release();
    }
    LeaveAlsaConfig();
  }
  CaseModule(const CaseModule&) = delete;
  CaseModule& operator=(const CaseModule&) = delete;
  AudioDeviceModule* get() const { return m_; }

 private:
  AudioDeviceModule* m_;
};

class Errors : public AudioDeviceObserver {
 public:
  void OnErrorIsReported(ErrorCode error) override { errors.push_back(error); }
  void OnWarningIsReported(WarningCode) override {}
  std::vector<ErrorCode> errors;
};

// Reads the FIFO the speaker writes into, counting what it drained, until it goes away.
class FifoReader {
 public:
  explicit FifoReader(const std::string& fifo) : fd_(open(fifo.c_str(), O_RDONLY | O_NONBLOCK)) {
    if (fd_ >= 0) thread_ = std::thread([this] { Drain(); });
  }
  ~FifoReader() { GoAway(); }
  bool open_ok() const { return fd_ >= 0; }
  long drained() const { return drained_; }
  void GoAway() {
    gone_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  void Drain() {
    char buf[65536];
    while (!gone_) {
      pollfd p{fd_, POLLIN, 0};
      if (poll(&p, 1, 20) > 0) {
        const ssize_t n = read(fd_, buf, sizeof buf);
        if (n > 0) drained_ += n;
      }
    }
    close(fd_);
  }
  int fd_;
  std::atomic<bool> gone_{false};
  std::atomic<long> drained_{0};
  std::thread thread_;
};

template <typename F>
bool WaitFor(F done, int seconds) {
  const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Both sound devices of the module meet the FIFO speaker going away: the stream device's render
// thread ends and raises the playout error; the wave device, whose timer thread goes on, counts
// its failing writes and raises the playout error after eleven of them.
TEST(AlsaUnplugged, APlayoutDeviceThatGoesAwayRaisesThePlayoutErrorWithoutSpinning) {
  struct Case {
    AudioDeviceModule::AudioLayer layer;
    bool renderThreadEnds;
    const char* logged;
  };
  const Case cases[] = {
      {AudioDeviceModule::kLinuxAlsaAudio, true,
       "AudioDeviceCore::RenderThread: [ERROR] kPlayoutError message posted: rendering thread has ended pre-maturely"},
      {AudioDeviceModule::kWindowsWaveAudio, false,
       "AudioDeviceWindowsWave::PlayProc: [ERROR] kPlayoutError message posted: _writeErrors=11"},
  };
  // Writing into a FIFO without a reader raises SIGPIPE, which a sound card never does; the
  // failed write is what this test is after.
  signal(SIGPIPE, SIG_IGN);
  for (const Case& k : cases) {
    SCOPED_TRACE(k.layer);
    ScratchDir dir{"alsa-unplugged"};
    const std::string fifo = dir.File("speaker.fifo");
    ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
    const std::string conf = dir.File("asound.conf");
    std::ofstream(conf) << "pcm.null { type null }\n"
                           "pcm.speaker { type file slave.pcm \"null\" file \"" << fifo
                        << "\" format \"raw\" hint { show on description \"Speaker on a FIFO\" } }\n";
    ASSERT_NO_FATAL_FAILURE(UseAlsaConfig(conf));

    // The reader drains the FIFO until told to go away.
    FifoReader reader(fifo);
    ASSERT_TRUE(reader.open_ok());

    CountingTransport transport;
    Errors errors;
    CaseModule module(9, k.layer);
    AudioDeviceModule* m = module.get();
    ASSERT_NE(nullptr, m);
    m->RegisterAudioCallback(&transport);
    m->RegisterEventObserver(&errors);
    ASSERT_EQ(0, m->Init());
    // The wave device n is active endpoint n of its direction; the stream device names its
    // endpoints by id.
    int speaker = -1;
    platform::audio::EndpointList listed;
    platform::audio::AlsaBackend().EnumAudioEndpoints(platform::audio::eRender, platform::audio::DEVICE_STATE_ACTIVE,
                                                      &listed);
    for (size_t i = 0; i < listed.size(); ++i) {
      std::u16string id;
      listed[i]->GetId(&id);
      if (id == u"speaker" && k.layer == AudioDeviceModule::kWindowsWaveAudio) speaker = static_cast<int>(i);
    }
    for (int i = 0; k.layer == AudioDeviceModule::kLinuxAlsaAudio && i < m->PlayoutDevices(); ++i) {
      char name[128], guid[128];
      if (m->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid) == 0 && std::strcmp(guid, "speaker") == 0)
        speaker = i;
    }
    ASSERT_GE(speaker, 0) << "ALSA lists the FIFO speaker";
    ASSERT_EQ(0, m->SetPlayoutDevice(static_cast<uint16_t>(speaker)));
    const auto started = std::chrono::steady_clock::now();
    ASSERT_EQ(0, m->InitPlayout());
    ASSERT_EQ(0, m->StartPlayout());
    // It plays while the FIFO is read.
    EXPECT_TRUE(WaitFor([&] { return reader.drained() > 64000; }, 20)) << reader.drained();
    auto* impl = static_cast<AudioDeviceModuleImpl*>(m);
    EXPECT_FALSE(impl->platform_device()->PlayoutError());

    reader.GoAway();
    ASSERT_TRUE(WaitFor([&] { return impl->platform_device()->PlayoutError(); }, 20))
        << "the stream went on as if the device were there";
    int played = 0;
    {
      std::lock_guard<std::mutex> l(transport.mutex);
      played = transport.played;
    }
    // No spin: no more 10 ms blocks than real time since the start gives, with a generous margin.
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    EXPECT_LE(played, ms.count() / 10 + 100) << "blocks rendered in " << ms.count() << " ms";
    // The module's periodic process reports the error to its observer.
    m->Process();
    ASSERT_GE(errors.errors.size(), 1u);
    EXPECT_EQ(AudioDeviceObserver::kPlayoutError, errors.errors[0]);
    // The device thread writes its log line just after it raised the error.
    EXPECT_TRUE(WaitFor([&] { return Logged(k.logged); }, 20)) << k.logged;
    if (k.renderThreadEnds) {
      // The render thread ended by itself: stopping it renders nothing more, and the error is
      // reported once.
      EXPECT_TRUE(m->Playing()) << "the side stays started until its owner stops it";
      EXPECT_EQ(0, m->StopPlayout());
      std::lock_guard<std::mutex> l(transport.mutex);
      EXPECT_EQ(played, transport.played);
      m->Process();
      EXPECT_EQ(1u, errors.errors.size());
    } else {
      EXPECT_EQ(0, m->StopPlayout());
    }
  }
}

// The voice engine on the same failing speaker, as the container uses it: its own device module
// on its own process thread, a channel that plays out. The playout error reaches the engine's
// observer as a runtime playout error of no channel.
TEST(AlsaUnplugged, TheVoiceEnginesObserverHearsThePlayoutError) {
  struct Observer : voe::VoiceEngineObserver {
    void CallbackOnError(int channel, int code) override {
      std::lock_guard<std::mutex> l(lock);
      errors.emplace_back(channel, code);
    }
    bool Has(int channel, int code) {
      std::lock_guard<std::mutex> l(lock);
      for (const auto& e : errors)
        if (e.first == channel && e.second == code) return true;
      return false;
    }
    std::mutex lock;
    std::vector<std::pair<int, int>> errors;
  } observer;
  signal(SIGPIPE, SIG_IGN);
  ScratchDir dir{"alsa-unplugged"};
  const std::string fifo = dir.File("speaker.fifo");
  ASSERT_EQ(0, mkfifo(fifo.c_str(), 0600));
  const std::string conf = dir.File("asound.conf");
  std::ofstream(conf) << "pcm.null { type null }\n"
                         "pcm.speaker { type file slave.pcm \"null\" file \"" << fifo
                      << "\" format \"raw\" hint { show on description \"Speaker on a FIFO\" } }\n";
  ASSERT_EQ(0, setenv("ALSA_CONFIG_PATH", conf.c_str(), 1));
  platform::audio::SetBackend(&platform::audio::AlsaBackend());
  FifoReader reader(fifo);
  ASSERT_TRUE(reader.open_ok());

  voe::VoiceEngine* ve = voe::VoiceEngine::Create();
  ASSERT_NE(nullptr, ve);
  voe::VoEBase* base = voe::VoEBase::GetInterface(ve);
  voe::VoEHardware* hw = voe::VoEHardware::GetInterface(ve);
  ASSERT_EQ(0, base->RegisterVoiceEngineObserver(observer));
  ASSERT_EQ(0, base->Init());
  int devices = 0, speaker = -1;
  ASSERT_EQ(0, hw->GetNumOfPlayoutDevices(devices));
  for (int i = 0; i < devices; ++i) {
    char name[128], guid[128];
    if (hw->GetPlayoutDeviceName(i, name, guid) == 0 && std::strcmp(guid, "speaker") == 0) speaker = i;
  }
  ASSERT_GE(speaker, 0) << "the engine lists the FIFO speaker";
  ASSERT_EQ(0, hw->SetPlayoutDevice(speaker));
  const int channel = base->CreateChannel();
  ASSERT_GE(channel, 0);
  ASSERT_EQ(0, base->StartPlayout(channel));
  EXPECT_TRUE(WaitFor([&] { return reader.drained() > 64000; }, 20)) << reader.drained();
  EXPECT_FALSE(observer.Has(-1, voe::VE_RUNTIME_PLAY_ERROR));

  reader.GoAway();
  EXPECT_TRUE(WaitFor([&] { return observer.Has(-1, voe::VE_RUNTIME_PLAY_ERROR); }, 20))
      << "no runtime playout error reached the observer";

  base->StopPlayout(channel);
  base->DeleteChannel(channel);
  base->Terminate();
  base->DeRegisterVoiceEngineObserver();
  hw->Release();
  base->Release();
  voe::VoiceEngine::Delete(ve);
  platform::audio::SetBackend(nullptr);
  unsetenv("ALSA_CONFIG_PATH");
}

// A card with a clock of its own (an ALSA plug-in of this test's, see plugin/) that gets lost
// while the stream device plays or captures on it. While it is there it streams (a card only
// starts playing once as much is written as its start threshold asks); from then on ALSA's
// delay, position and prepare calls fail with EIO. The stream device reads the card's queue through those calls:
// its thread ends and raises the error of its side, once, without spinning on the failing
// calls, and the log says so.
TEST(AlsaUnplugged, ACardWhoseDelayAndPositionCallsFailEndsItsSideWithoutSpinning) {
  struct Case {
    bool playout;
    const char* logged;
  };
  const Case cases[] = {
      {true, "AudioDeviceCore::RenderThread: [ERROR] kPlayoutError message posted: rendering thread has ended pre-maturely"},
      {false, "AudioDeviceCore::CaptureThread: [ERROR] kRecordingError message posted: capturing thread has ended pre-maturely"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.playout ? "playout" : "capture");
    ScratchDir dir{"alsa-lost-card"};
    const std::string pulled = dir.File("pulled");
    const std::string conf = dir.File("asound.conf");
    std::ofstream(conf) << "pcm_type.vyrlostcard { lib \"" << VYR_LOST_CARD_PLUGIN << "\" }\n"
                        << "pcm.lost { type vyrlostcard lost_when \"" << pulled
                        << "\" hint { show on description \"Card that gets lost\" } }\n";
    ASSERT_NO_FATAL_FAILURE(UseAlsaConfig(conf));

    CountingTransport transport;
    Errors errors;
    CaseModule module(10, AudioDeviceModule::kLinuxAlsaAudio);
    AudioDeviceModule* m = module.get();
    ASSERT_NE(nullptr, m);
    m->RegisterAudioCallback(&transport);
    m->RegisterEventObserver(&errors);
    ASSERT_EQ(0, m->Init());
    int card = -1;
    const int n = k.playout ? m->PlayoutDevices() : m->RecordingDevices();
    for (int i = 0; i < n; ++i) {
      char name[128], guid[128];
      const int rc = k.playout ? m->PlayoutDeviceName(static_cast<uint16_t>(i), name, guid)
                               : m->RecordingDeviceName(static_cast<uint16_t>(i), name, guid);
      if (rc == 0 && std::strcmp(guid, "lost") == 0) card = i;
    }
    ASSERT_GE(card, 0) << "ALSA lists the plug-in's card";
    auto* impl = static_cast<AudioDeviceModuleImpl*>(m);
    auto blocks = [&] {
      std::lock_guard<std::mutex> l(transport.mutex);
      return k.playout ? transport.played : transport.recorded;
    };
    auto failed = [&] {
      return k.playout ? impl->platform_device()->PlayoutError() : impl->platform_device()->RecordingError();
    };
    const auto started = std::chrono::steady_clock::now();
    if (k.playout) {
      ASSERT_EQ(0, m->SetPlayoutDevice(static_cast<uint16_t>(card)));
      ASSERT_EQ(0, m->InitPlayout());
      ASSERT_EQ(0, m->StartPlayout());
    } else {
      ASSERT_EQ(0, m->SetRecordingDevice(static_cast<uint16_t>(card)));
      ASSERT_EQ(0, m->InitRecording());
      ASSERT_EQ(0, m->StartRecording());
    }
    // The card streams on its own clock while it is there.
    EXPECT_TRUE(WaitFor([&] { return blocks() >= 20; }, 20)) << blocks();
    EXPECT_FALSE(failed());

    std::ofstream(pulled) << "gone";
    ASSERT_TRUE(WaitFor(failed, 20)) << "the stream went on as if the card were there";
    const int at_failure = blocks();
    const auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - started);
    // No spin: no more 10 ms blocks than real time since the start gives, with a generous margin.
    EXPECT_LE(at_failure, ms.count() / 10 + 100) << "blocks in " << ms.count() << " ms";
    m->Process();
    ASSERT_EQ(1u, errors.errors.size());
    EXPECT_EQ(k.playout ? AudioDeviceObserver::kPlayoutError : AudioDeviceObserver::kRecordingError, errors.errors[0]);
    // The device thread writes its log line just after it raised the error.
    EXPECT_TRUE(WaitFor([&] { return Logged(k.logged); }, 20)) << k.logged;
    // The side's thread ended by itself: stopping it moves nothing more, and the error is
    // reported once.
    EXPECT_EQ(0, k.playout ? m->StopPlayout() : m->StopRecording());
    EXPECT_EQ(at_failure, blocks());
    m->Process();
    EXPECT_EQ(1u, errors.errors.size());
  }
}

}  // namespace
}  // namespace engine
