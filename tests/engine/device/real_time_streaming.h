// Shared by the tests that stream through a real sound device: a transport that counts the
// blocks both ways (playing a constant pattern) and notes what it was given, and a run of
// playout and capture until both have seen enough blocks.
#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>

#include "engine/device/audio_device_impl.h"

namespace engine {

class CountingTransport : public AudioTransport {
 public:
  int32_t RecordedDataIsAvailable(const void* samples, uint32_t nSamples, uint8_t nBytesPerSample, uint8_t,
                                  uint32_t rate, uint32_t, int32_t, uint32_t, uint32_t&) override {
    const int16_t* s = static_cast<const int16_t*>(samples);
    std::lock_guard<std::mutex> l(mutex);
    for (uint32_t i = 0; i < nSamples * nBytesPerSample / 2; ++i) nonZero += s[i] != 0;
    ++recorded;
    recordRate = rate;
    recordFrames = nSamples;
    cv.notify_all();
    return 0;
  }
  int32_t NeedMorePlayData(uint32_t nSamples, uint8_t, uint8_t nChannels, uint32_t rate, void* samples,
                           uint32_t& nSamplesOut) override {
    std::memset(samples, 0x11, nSamples * nChannels * 2);
    nSamplesOut = nSamples;
    std::lock_guard<std::mutex> l(mutex);
    ++played;
    playRate = rate;
    cv.notify_all();
    return 0;
  }
  std::mutex mutex;
  std::condition_variable cv;
  int recorded = 0, played = 0, nonZero = 0;
  uint32_t recordRate = 0, playRate = 0, recordFrames = 0;
};

// Starts playout and capture on the devices already chosen, waits until `blocks` blocks went
// each way, and stops both.
inline void StreamBlocks(AudioDeviceModule* m, CountingTransport& transport, int blocks) {
  ASSERT_EQ(0, m->InitPlayout());
  ASSERT_EQ(0, m->InitRecording());
  ASSERT_EQ(0, m->StartPlayout());
  ASSERT_EQ(0, m->StartRecording());
  {
    // The limit only guards a hang.
    std::unique_lock<std::mutex> l(transport.mutex);
    const bool done = transport.cv.wait_for(
        l, std::chrono::seconds(30), [&] { return transport.recorded >= blocks && transport.played >= blocks; });
    EXPECT_TRUE(done) << transport.recorded << " recorded, " << transport.played << " played";
  }
  EXPECT_EQ(0, m->StopRecording());
  EXPECT_EQ(0, m->StopPlayout());
}

}  // namespace engine
