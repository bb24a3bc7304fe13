// The wave device's audio thread: one pass per 2 ms timer tick starts requested rings, keeps
// the playout device fed while adapting the playout threshold, drains every finished input
// block with the delay and drift estimates, and watches the timer and the recording progress.
// The device lock is held for each step and released around every call into the voice engine.
#include <algorithm>
#include <climits>
#include <cstring>

#include "core/runtime/logging.h"
#include "engine/device/audio_device_buffer.h"
#include "engine/device/audio_device_wave.h"
#include "engine/system/clock_source.h"
#include "engine/system/trace.h"

namespace engine {

namespace {

// Bit 31 of a position counter. A last position above it can come only from a counter that uses
// all 32 bits, and unsigned subtraction already handles that wrap, so the width guess is limited
// to positions at or below it.
constexpr uint32_t kPow31 = 0x80000000u;

// The largest n in 15..30 with value > 2^n, or -1.
int CounterBits(uint32_t value) {
  // Scanning down finds the highest power of two below the value: 100000000 lies between 2^26 and
  // 2^27 and gives 26, which callers read as a counter of 27 bits. Values up to 32768 give -1, too
  // low to tell a width from.
  for (int n = 30; n >= 15; --n) {
    if (value > (1u << n)) return n;
  }
  return -1;
}

// The advance of a position counter that may have wrapped: when it went backwards, the counter
// is taken to have i + 1 bits for the largest i up to 31 with previous > 2^i.
uint32_t Advance(uint32_t previous, uint32_t current) {
  // For a 27-bit counter that went from 134217000 to 500, i ends at 26 and the result is 2^27 -
  // 134217000 + 500 = 1228 samples.
  if (current >= previous) return current - previous;
  int i = 31;
  while (i >= 0 && previous <= (uint32_t{1} << i)) --i;
  // With i at 31 the shift below would be by 32 bits, which is undefined in C++, so the modular
  // difference is used. i goes below 0 when previous is 1.
  if (i < 0 || i == 31) return current - previous;  // the plain 32-bit difference
  return (uint32_t{1} << (i + 1)) - previous + current;
}

}  // namespace

// The order within a pass matters: start requests come first, then playout, then recording, all
// measured against one time stamp. A timeout or wait error ends the pass early, so a start request
// stays pending until the next tick.
bool AudioDeviceWindowsWave::ThreadProcess() {
  if (!threadless_) {
    switch (timeEvent_->Wait(1000)) {
      case kEventSignaled:
        break;
      case kEventError:
        Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "EventWrapper::Wait() failed => restarting timer");
        timeEvent_->StopTimer();
        timeEvent_->StartTimer(true, kTimerPeriodMs);
        return true;
      case kEventTimeout:
        return true;
    }
  }
  const uint32_t time = TimeGetTime();

  // The request flag is cleared only when the preparation succeeds, so a failed one is tried again
  // on the next pass. The event comes last, so whoever it wakes finds playing_ already true.
  if (startPlay_) {
    ScopedCriticalSection lock(critSect_);
    if (PrepareStartPlayout() == 0) {
      // Without this reset, the idle time before the start would count as a late timer tick.
      prevTimerCheckTime_ = time;
      prevPlayTime_ = time;
      startPlay_ = false;
      playing_ = true;
      playStartEvent_->Set();
    }
  }
  if (startRec_) {
    ScopedCriticalSection lock(critSect_);
    if (PrepareStartRecording() == 0) {
      prevTimerCheckTime_ = time;
      prevRecTime_ = time;
      // The progress check measures from here, so time spent before recording is not mistaken for
      // a stall.
      prevRecByteCheckTime_ = time;
      startRec_ = false;
      recording_ = true;
      recStartEvent_->Set();
    }
  }

  // Both gaps are taken before PlayBlock moves prevPlayTime_, so the late-tick test below still
  // sees the full gap: 14 ms fills two blocks, 10 ms at most one. Unsigned subtraction also
  // survives a wrap of the millisecond clock.
  const uint32_t playDiff = playing_ ? time - prevPlayTime_ : 0;
  const uint32_t recDiff = recording_ ? time - prevRecTime_ : 0;
  if (playing_ || recording_) RestartTimerIfNeeded(time);

  if (playing_ && playDiff >= dTcheckPlayBufDelay_) PlayBlock(time);
  // A late tick fills a second block.
  if (playing_ && playDiff > 12) PlayBlock(time);

  if (recording_ && recDiff > 4) {
    ScopedCriticalSection lock(critSect_);
    // The flag was first read without the lock, so recording may have stopped before the lock was
    // taken.
    if (recording_) {
      // The platform's wave-in fills queued blocks when its handle is polled.
      MMTIME poll{};
      poll.wType = TIME_SAMPLES;
      calls_->waveInGetPosition(hWaveIn_, &poll);
      int32_t nRecordedBytes;
      int32_t blocks = 0;
      bool traced = false;
      int64_t recTime = 0;
      // Drains the ring: a positive result is a block taken, 0 means the next block is not ready,
      // and -1 ends the loop with a failure.
      while ((nRecordedBytes = RecProc(recTime)) > 0) {
        recordedBytes_ += static_cast<uint32_t>(nRecordedBytes);
        if (recTime != 0) {
          // Adds the seconds spent on a block to a sum that fades by 1% per block. It settles at
          // 100 times the time per block, which is the share of a 10 ms block: 1 ms of work gives
          // 0.001 / 0.01 = 0.1.
          avgCPULoad_ = static_cast<float>(0.99 * avgCPULoad_ + static_cast<double>(playAcc_ + recTime) / kPerfFreq);
          playAcc_ = 0;
        }
        if (++blocks == 10 && !traced) {
          Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "failed to compensate for reduced MM-timer resolution");
          traced = true;
        }
      }
      if (nRecordedBytes == -1) {
        Trace::Add(kTraceError, kTraceAudioDevice, id_, "RecProc() failed");
      }
      prevRecTime_ = time;
      // Runs even when no block was read, since a device that delivers nothing is what the stall
      // check has to notice.
      MonitorRecording(time);
    }
  }
  if (!recording_) {
    // The load figure is shared with the application's threads (InitRecording, CPULoad).
    ScopedCriticalSection lock(critSect_);
    prevRecByteCheckTime_ = time;
    avgCPULoad_ = 0;
  }
  return true;
}

// Counts passes in a row that come more than 7 ms after the previous one. The sixth restarts the
// timer, and a single punctual pass clears both counters. At most two restarts are made until that
// happens.
void AudioDeviceWindowsWave::RestartTimerIfNeeded(uint32_t time) {
  const uint32_t diff = time - prevTimerCheckTime_;
  prevTimerCheckTime_ = time;
  if (diff > 7) {
    ++timerFaults_;
    if (timerFaults_ > 5 && timerRestartAttempts_ < 2) {
      Trace::Add(kTraceWarning, kTraceUtility, id_, " timer issue detected => timer is restarted");
      if (!threadless_) {
        timeEvent_->StopTimer();
        timeEvent_->StartTimer(true, kTimerPeriodMs);
      }
      ++timerRestartAttempts_;
      // Starting from -20 gives the restarted timer time to settle: 26 more late passes are needed
      // before the second restart.
      timerFaults_ = -20;
    }
  } else {
    timerFaults_ = 0;
    timerRestartAttempts_ = 0;
  }
}

// Runs with the device lock held. Without an open output device it returns -1, which leaves the
// start request pending.
int32_t AudioDeviceWindowsWave::PrepareStartPlayout() {
  if (!hWaveOut_) return -1;
  // 30 ms of silence are queued before playing starts.
  int8_t zeros[4 * kBlockSamples] = {};
  Write(zeros, kBlockSamples);
  Write(zeros, kBlockSamples);
  Write(zeros, kBlockSamples);
  playWarning_ = 0;
  playError_ = 0;
  playAcc_ = 0;
  // The clock check starts afresh, because offsets from an earlier run say nothing about the new
  // position counter. A previous offset of 0 stands for none yet.
  dcY_ = 0;
  dcPrevOffset_ = 0;
  dcPrevTime_ = 0;
  dcPrevPlayed_ = 0;
  dcPenaltyCounter_ = 20;
  return 0;
}

int32_t AudioDeviceWindowsWave::PrepareStartRecording() {
  if (!hWaveIn_) return -1;
  playAcc_ = 0;
  recordedBytes_ = 0;
  recPutBackDelay_ = 4;
  MMTIME mmtime{};
  mmtime.wType = TIME_SAMPLES;
  MMRESULT res = calls_->waveInGetPosition(hWaveIn_, &mmtime);
  if (res != MMSYSERR_NOERROR) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "waveInGetPosition(TIME_SAMPLES) failed (err=%d)", res);
    TraceWaveInError(res);
  }
  // The read count starts at the device's own position, so the recording delay begins at zero even
  // if the device does not count from zero.
  readSamples_ = readSamplesOld_ = recSamplesOld_ = mmtime.u.sample;
  wrapCounter_ = 0;
  for (int n = 0; n < kBuffers; ++n) {
    WAVEHDR& hdr = waveHeaderIn_[n];
    // Clearing the header also zeroes dwBytesRecorded, which RecProc takes to mean that the device
    // has not filled the block yet.
    hdr = WAVEHDR{};
    hdr.lpData = reinterpret_cast<LPSTR>(recBuffer_[n]);
    // 480 samples of two bytes per channel: 960 bytes in mono, 1920 in stereo, which is the whole
    // slot.
    hdr.dwBufferLength = 2 * kBlockSamples * recChannels_;
    std::memset(recBuffer_[n], 0, sizeof recBuffer_[n]);
    res = calls_->waveInPrepareHeader(hWaveIn_, &hdr);
    WarnWaveIn(res, "waveInPrepareHeader", n);
    res = calls_->waveInAddBuffer(hWaveIn_, &hdr);
    WarnWaveIn(res, "waveInAddBuffer", n);
  }
  // The device is started after all 200 blocks are queued, so it has 2 seconds of room from its
  // first sample.
  res = calls_->waveInStart(hWaveIn_);
  WarnWaveIn(res, "waveInStart()");
  return 0;
}

// ----------------------------------------------------------------------------------------------
// Playout

void AudioDeviceWindowsWave::PlayBlock(uint32_t time) {
  // PlayProc gives up this lock while it asks the voice engine for data, so device state may
  // change during the call.
  ScopedCriticalSection lock(critSect_);
  if (!playing_) return;
  int64_t consumed = 0;
  if (PlayProc(consumed) == -1) {
    Trace::Add(kTraceError, kTraceAudioDevice, id_, "PlayProc() failed");
  }
  // The time moves on even after a failure, so a failing device is retried at the normal interval
  // instead of on every tick.
  prevPlayTime_ = time;
  playAcc_ += consumed;
}

// Holds the queued audio within 9 ms of a threshold and picks the time to the next check. At a
// threshold of 80, a queue of 70 gets a block and a check after 5 ms, 85 gets a block and 10 ms,
// and 95 gets no block and 2 ms.
int32_t AudioDeviceWindowsWave::PlayProc(int64_t& consumedTime) {
  consumedTime = 0;
  ++checkCounter_;
  uint32_t writtenSamples = 0, playedSamples = 0;
  const int32_t msecInPlayoutBuffer = static_cast<int32_t>(GetPlayoutBufferDelay(writtenSamples, playedSamples));
  const int32_t thresholdMS =
      playBufType_ == AudioDeviceModule::kAdaptiveBufferSize ? playBufDelay_ : playBufDelayFixed_;

  if (msecInPlayoutBuffer < thresholdMS + 9) {
    dTcheckPlayBufDelay_ = 5;
    if (msecInPlayoutBuffer == 0) {
      Trace::Add(kTraceDebug, kTraceUtility, id_, "playout buffer is empty => we must adapt...");
      // Adjustments wait until more than 30 calls have passed since the counter was last at zero,
      // which keeps the start of playout from raising the threshold.
      if (checkCounter_ > 30) {
        ++erZeroCounter_;
        // Repeated empty queues raise the threshold faster. From 80 with a minimum of 20, three in
        // a row give 95 and 30, then 110 and 50, then 140 and 75, the last minimum being cut to 65
        // below. The first two steps leave the counter at 50, so the next empty queue acts at
        // once, while the third closes the gate again.
        if (erZeroCounter_ == 2) {
          playBufDelay_ += 15;
          minPlayBufDelay_ += 20;
          checkCounter_ = 50;
          Trace::Add(kTraceDebug, kTraceUtility, id_,
                     "New playout states (er=0,erZero=2): minPlayBufDelay=%u, playBufDelay=%u", minPlayBufDelay_,
                     playBufDelay_);
        } else if (erZeroCounter_ == 3) {
          erZeroCounter_ = 0;
          playBufDelay_ += 30;
          minPlayBufDelay_ += 25;
          checkCounter_ = 0;
          Trace::Add(kTraceDebug, kTraceUtility, id_,
                     "New playout states (er=0, erZero=3): minPlayBufDelay=%u, playBufDelay=%u", minPlayBufDelay_,
                     playBufDelay_);
        } else {
          minPlayBufDelay_ += 10;
          playBufDelay_ += 15;
          checkCounter_ = 50;
          Trace::Add(kTraceDebug, kTraceUtility, id_,
                     "New playout states (er=0, erZero=1): minPlayBufDelay=%u, playBufDelay=%u", minPlayBufDelay_,
                     playBufDelay_);
        }
      }
    } else if (msecInPlayoutBuffer < minPlayBufDelay_) {
      if (checkCounter_ > 30) {
        playBufDelay_ += 10;
        // Resetting the counter makes the next raise wait another 31 calls, so one short dip does
        // not push the threshold up step after step.
        if (!startupFlag_) checkCounter_ = 0;
        Trace::Add(kTraceDebug, kTraceUtility, id_, "Playout threshold is increased: playBufDelay=%u", playBufDelay_);
      }
    } else if (msecInPlayoutBuffer < thresholdMS - 9) {
      // Enough is queued to end a run of empty buffers, but not to reach the threshold, so the 5
      // ms interval stays.
      erZeroCounter_ = 0;
    } else {
      erZeroCounter_ = 0;
      // Within the band, one 10 ms block every 10 ms matches what the device plays.
      dTcheckPlayBufDelay_ = 10;
    }

    // Fetch one block from the voice engine with the lock released.
    const int64_t t1 = PerformanceCounter();
    critSect_.Leave();
    ptrAudioBuffer_->RequestPlayoutData(kBlockSamples);
    critSect_.Enter();
    if (!hWaveOut_) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "output state has been modified during unlocked period");
      return -1;
    }
    const int32_t nSamples = ptrAudioBuffer_->GetPlayoutData(playBlock_);
    if (nSamples != static_cast<int32_t>(kBlockSamples)) {
      Trace::Add(kTraceError, kTraceUtility, id_, "invalid number of output samples(%d)", nSamples);
    }
    // The measured time includes waiting to get the lock back, not just the voice engine's work.
    consumedTime = PerformanceCounter() - t1;
    Write(playBlock_, kBlockSamples);
  } else if (msecInPlayoutBuffer > thresholdMS + 9) {
    erZeroCounter_ = 0;
    // No block is written, so the queue drains, and checking at the timer's own pace catches the
    // moment it falls back into the band.
    dTcheckPlayBufDelay_ = 2;
    Trace::Add(kTraceDebug, kTraceUtility, id_, "Need to check playout buffer more often (dT=%u, remTimeMS=%u)",
               dTcheckPlayBufDelay_.load(), msecInPlayoutBuffer);
    Trace::Add(kTraceDebug, kTraceUtility, id_, "(thresholdMS=%u, adapdative=%u, delay=%u, delayfixed=%u)",
               thresholdMS, playBufType_ == AudioDeviceModule::kAdaptiveBufferSize ? 1u : 0u, playBufDelay_,
               playBufDelayFixed_);
  }

  // After a long stretch without adjustment, the threshold creeps down to win back delay. Going
  // back to 1990 makes each further 1 ms step take 11 calls.
  if (checkCounter_ > 2000) {
    startupFlag_ = 0;
    --playBufDelay_;
    checkCounter_ = 1990;
    Trace::Add(kTraceDebug, kTraceUtility, id_, "Playout threshold is decreased: playBufDelay=%u", playBufDelay_);
  }
  if (playBufDelay_ < minPlayBufDelay_) {
    playBufDelay_ = minPlayBufDelay_;
    Trace::Add(kTraceDebug, kTraceUtility, id_, "Playout threshold is limited to %u", playBufDelay_);
  }
  if (playBufDelay_ > kMaxPlayBufDelayMs) {
    playBufDelay_ = kMaxPlayBufDelayMs;
    Trace::Add(kTraceDebug, kTraceUtility, id_, "Playout threshold is limited to %d", playBufDelay_);
  }
  // The cap applies while the sample position is in use. Once queued blocks are counted instead,
  // the minimum is set to 80 or 100, which this cap of 65 would undo.
  if (minPlayBufDelay_ > maxMinBuffer_ && useHeader_ == 0) {
    minPlayBufDelay_ = maxMinBuffer_;
    Trace::Add(kTraceDebug, kTraceUtility, id_, "Minimum playout threshold is limited to %d", maxMinBuffer_);
  }
  return 0;
}

// Copies one block into the next ring slot and queues it, with the lock held. It returns 0 without
// writing when playout is not initialised, and -1 when there is no device or the write fails.
int32_t AudioDeviceWindowsWave::Write(const int8_t* data, uint16_t nSamples) {
  if (!hWaveOut_) return -1;
  if (!playIsInitialized_) return 0;
  WAVEHDR& hdr = waveHeaderOut_[playBufCount_];
  // nSamples counts samples per channel and must not exceed 480: a stereo block is then 480 * 2 *
  // 2 = 1920 bytes, all that playBlock_ holds.
  std::memcpy(hdr.lpData, data, static_cast<size_t>(nSamples) * playChannels_ * 2);
  const MMRESULT res = calls_->waveOutWrite(hWaveOut_, &hdr);
  if (res == MMSYSERR_NOERROR) {
    writeErrors_ = 0;
    // The slot and the written count advance only on success, so a refused slot is used again and
    // the delay figure does not count audio that was not queued.
    playBufCount_ = static_cast<uint16_t>((playBufCount_ + 1) % kBuffers);
    writtenSamples_ += nSamples;
    return 0;
  }
  Trace::Add(kTraceError, kTraceAudioDevice, id_, "waveOutWrite(%d) failed (err=%d)", playBufCount_, res);
  TraceWaveOutError(res);
  ++writeErrors_;
  // One success clears the count, so the error flag needs eleven failed writes in a row.
  if (writeErrors_ > 10) {
    if (playError_ != 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "pending playout error exists");
    }
    playError_ = 1;
    Trace::Add(kTraceError, kTraceUtility, id_, "kPlayoutError message posted: _writeErrors=%u", writeErrors_);
    // Engine traces are off in the container: its log says once that playout failed.
    if (writeErrors_ == 11)
      VYRCCLogMessage("AudioDeviceWindowsWave::PlayProc: [ERROR] kPlayoutError message posted: _writeErrors=%u",
                      static_cast<unsigned>(writeErrors_));
  }
  return -1;
}

// Returns the milliseconds still queued and updates the state of the wrap and clock checks, so
// both PlayProc and RecProc feed those checks. When not playing, writtenSamples is left untouched,
// so callers must initialise it.
uint32_t AudioDeviceWindowsWave::GetPlayoutBufferDelay(uint32_t& writtenSamples, uint32_t& playedSamples) {
  if (!playing_) {
    playedSamples = 0;
    return 0;
  }
  MMTIME mmtime{};
  mmtime.wType = TIME_SAMPLES;
  const MMRESULT res = calls_->waveOutGetPosition(hWaveOut_, &mmtime);
  WarnWaveOut(res, "waveOutGetPosition()");
  writtenSamples = writtenSamples_;
  playedSamples = mmtime.u.sample;
  // 48 samples make one millisecond: 4800 written and 960 played leave 80 ms. The unsigned
  // difference stays right when the counts wrap at 32 bits.
  uint32_t msecInPlayoutBuffer = (writtenSamples - playedSamples) / 48;

  // Sound cards whose sample counter wraps before 32 bits.
  bool wrapped = false;
  if (static_cast<int32_t>(playedSamplesOld_ - playedSamples) > 64000 && playedSamplesOld_ <= kPow31) {
    const int n = CounterBits(playedSamplesOld_);
    if (n >= 0) {
      wrapped = true;
      Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "msecleft() => wrap around occured: %d bits used by sound card)",
                 n + 1);
      // Lowering the written count by the counter's full range puts it back in step with the
      // position. With 27 bits, 134221920 written and a position of 232, it becomes 4192, which
      // leaves (4192 - 232) / 48 = 82 ms.
      writtenSamples_ -= uint32_t{1} << (n + 1);
      writtenSamples = writtenSamples_;
      msecInPlayoutBuffer = (writtenSamples - playedSamples) / 48;
    }
  } else if (writtenSamplesOld_ > kPow31 && writtenSamples < 96000) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "  msecleft() (wrap around occured after having used all 32 bits)");
  } else if (writtenSamplesOld_ <= kPow31 && writtenSamples < 96000 && playedSamples > kPow31) {
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "  msecleft() (wrap around occured: correction of output is done)");
  }
  writtenSamplesOld_ = writtenSamples;
  playedSamplesOld_ = playedSamples;

  // Does the played position keep pace with the system clock?
  const uint32_t time = TimeGetTime();
  // A counter wrap is a jump of the position, not a slow clock: it restarts the check as a gap
  // does, instead of switching to counting queued blocks.
  if (msecInPlayoutBuffer < 20 || time - dcPrevTime_ > 40 || wrapped) {
    // Holds the mean still for this call and the next 99, since a nearly empty queue or a gap
    // between calls shifts the offset without the clock being slow.
    dcPenaltyCounter_ = 100;
    if (wrapped) dcPrevOffset_ = 0;
  }
  if (playedSamples != 0) {
    // Played time minus system time. It stays level while the two run at the same pace and falls
    // when the position lags behind.
    const int32_t offset = static_cast<int32_t>(playedSamples / 48) - static_cast<int32_t>(time);
    if (dcPrevOffset_ != 0 && dcPenaltyCounter_ == 0) {
      // In 64 bits: a position that jumps far must not overflow the mean.
      const int64_t mean = int64_t{dcY_} * 990 / 1000 + (int64_t{offset} - dcPrevOffset_) * 10;
      dcY_ = static_cast<int32_t>(std::clamp<int64_t>(mean, INT32_MIN, INT32_MAX));
    }
    dcPrevOffset_ = offset;
  }
  if (dcPenaltyCounter_ != 0) --dcPenaltyCounter_;
  // The mean is about 1000 times the average change per call in milliseconds, so -200 is a steady
  // loss of 0.2 ms per call. A single drop of 21 ms from a mean of 0 gives -210 and also triggers
  // the switch.
  if (dcY_ < -200) {
    // The sample position is no longer trusted: count queued blocks instead.
    ++useHeader_;
    dcY_ = 0;
    if (useHeader_ == 1) {
      minPlayBufDelay_ = 80;
      playWarning_ = 1;
      Trace::Add(kTraceDebug, kTraceUtility, -1, "Modification #1: _useHeader = %d, _minPlayBufDelay = %d", useHeader_,
                 minPlayBufDelay_);
    } else if (useHeader_ == 2) {
      minPlayBufDelay_ = 100;
      Trace::Add(kTraceDebug, kTraceUtility, -1, "Modification #2: _useHeader = %d, _minPlayBufDelay = %d", useHeader_,
                 minPlayBufDelay_);
    } else {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "further actions are required!");
    }
    if (playWarning_ != 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "pending playout warning exists");
    }
    playWarning_ = 1;
    Trace::Add(kTraceWarning, kTraceUtility, id_,
               "kPlayoutWarning message posted: switching to alternative playout delay method");
  }
  dcPrevTime_ = time;
  dcPrevPlayed_ = playedSamples;

  // Each block still held by the driver counts as a full 10 ms, which is coarse but does not
  // depend on the position counter.
  int32_t msHeader = 0;
  for (const WAVEHDR& hdr : waveHeaderOut_) {
    if (hdr.dwFlags & WHDR_INQUEUE) msHeader += 10;
  }
  if (static_cast<int64_t>(msHeader) - 50 > static_cast<int64_t>(msecInPlayoutBuffer)) {
    if (noMsecLeftWarnings_ % 20 == 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
                 "writtenSamples=%i, playedSamples=%i, msecInPlayoutBuffer=%i, ms_Header=%i", writtenSamples,
                 playedSamples, msecInPlayoutBuffer, msHeader);
    }
    ++noMsecLeftWarnings_;
  }
  if (useHeader_ > 0) return static_cast<uint32_t>(msHeader);
  // More audio cannot be waiting than is queued, so the block count wins here: 8 blocks against a
  // reported 95 ms give 80 - 6 = 74. The floor of 0 keeps an empty queue from turning into a huge
  // unsigned number.
  if (static_cast<int64_t>(msHeader) < static_cast<int64_t>(msecInPlayoutBuffer)) {
    if (noMsecLeftWarnings_ % 100 == 0) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_,
                 "_no_of_msecleft_warnings=%i, msecInPlayoutBuffer=%i ms_Header=%i (minBuffer=%i buffersize=%i "
                 "writtenSamples=%i playedSamples=%i)",
                 noMsecLeftWarnings_, msecInPlayoutBuffer, msHeader, minPlayBufDelay_, playBufDelay_, writtenSamples,
                 playedSamples);
    }
    ++noMsecLeftWarnings_;
    return static_cast<uint32_t>(std::max(msHeader - 6, 0));
  }
  return msecInPlayoutBuffer;
}

// ----------------------------------------------------------------------------------------------
// Recording

uint32_t AudioDeviceWindowsWave::GetRecordingBufferDelay(uint32_t& readSamples, uint32_t& recSamples) {
  // Returns the milliseconds captured but not yet read. The caller must first add the current
  // block to readSamples_, as RecProc does, or that block is counted as waiting.
  MMTIME mmtime{};
  mmtime.wType = TIME_SAMPLES;
  MMRESULT res = calls_->waveInGetPosition(hWaveIn_, &mmtime);
  WarnWaveIn(res, "waveInGetPosition()");
  readSamples = readSamples_;
  recSamples = mmtime.u.sample;

  if (static_cast<int32_t>(recSamplesOld_ - recSamples) > 64000) {
    Trace::Add(kTraceDebug, kTraceUtility, -1, "WRAP 1 (recDifference =%d)",
               static_cast<int32_t>(recSamplesOld_ - recSamples));
    const int n = recSamplesOld_ <= kPow31 ? CounterBits(recSamplesOld_) : -1;
    if (n >= 0) {
      readSamples_ -= uint32_t{1} << (n + 1);
      readSamples = readSamples_;
      ++wrapCounter_;
    } else {
      Trace::Add(kTraceWarning, kTraceUtility, -1, "AEC (_rec_samples_old %d recSamples %d)", recSamplesOld_, recSamples);
    }
  }
  // A 32-bit wrap needs no correction, so it returns early below. The limit stops that state from
  // lasting: after more than 200 such calls in a row, control falls through to the
  // resynchronisation.
  if (wrapCounter_ <= 200) {
    const bool wrap2 = recSamplesOld_ > kPow31 && recSamples < 96000;
    const bool wrap3 = recSamplesOld_ <= kPow31 && recSamples < 96000 && readSamples > kPow31;
    if (wrap2 || wrap3) {
      if (wrap2) {
        Trace::Add(kTraceDebug, kTraceUtility, -1, "WRAP 2 (_rec_samples_old %d recSamples %d)", recSamplesOld_, recSamples);
      } else {
        Trace::Add(kTraceDebug, kTraceUtility, -1, "WRAP 3 (readSamples %d recSamples %d)", readSamples, recSamples);
      }
      readSamplesOld_ = readSamples;
      recSamplesOld_ = recSamples;
      ++wrapCounter_;
      // Unsigned subtraction bridges the wrap: 4294967000 read and a position of 1240 differ by
      // 1536 samples, or 32 ms.
      return (recSamples - readSamples) / 48;
    }
  }
  readSamplesOld_ = readSamples_;
  recSamplesOld_ = recSamples;
  int32_t delay = static_cast<int32_t>(recSamples - readSamples_) / 48;
  // The cast catches negative delays as well as long ones: a read count 480 samples ahead gives
  // -10, which as unsigned is far above 2000.
  if (static_cast<uint32_t>(delay) > 2000 || wrapCounter_ > 200) {
    Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "msec_read error (res %d wrapCounter %d)", delay, wrapCounter_);
    MMTIME again{};
    again.wType = TIME_SAMPLES;
    res = calls_->waveInGetPosition(hWaveIn_, &again);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceWarning, kTraceAudioDevice, id_, "waveInGetPosition failed (mmr=%d)", res);
    }
    // The counts are brought level with a fresh position and a fixed 20 ms is reported, so one bad
    // reading does not distort the delays that follow.
    readSamples_ = readSamplesOld_ = recSamplesOld_ = again.u.sample;
    delay = 20;
  }
  wrapCounter_ = 0;
  return static_cast<uint32_t>(delay);
}

// How many more samples the playout side advanced than the recording side since the previous call:
// 485 against 480 gives 5, and a faster recording device gives a negative value.
int32_t AudioDeviceWindowsWave::GetClockDrift(uint32_t plSamp, uint32_t rcSamp) {
  const uint32_t plSampDiff = Advance(plSampOld_, plSamp);
  const uint32_t rcSampDiff = Advance(rcSampOld_, rcSamp);
  plSampOld_ = plSamp;
  rcSampOld_ = rcSamp;
  return static_cast<int32_t>(plSampDiff - rcSampDiff);
}

// Takes at most one block from the ring and returns its byte count, 0 when there is nothing to
// take yet, or -1 on failure. The lock is held on entry and exit but released during delivery.
int32_t AudioDeviceWindowsWave::RecProc(int64_t& consumedTime) {
  consumedTime = 0;
  if (recBufCount_ == kBuffers) recBufCount_ = 0;
  WAVEHDR& hdr = waveHeaderIn_[recBufCount_];
  const uint32_t fullBufferSizeInBytes = 2u * recChannels_ * kBlockSamples;
  const uint32_t nBytesRecorded = hdr.dwBytesRecorded;
  if (nBytesRecorded == 0) return 0;
  bool fullBuffer = true;
  if (nBytesRecorded < fullBufferSizeInBytes) {
    // A short block is waited for; the fifth look takes it without delivering it.
    if (++minorCount_ < 5) return 0;
    Trace::Add(kTraceDebug, kTraceAudioDevice, id_, "nBytesRecorded=%d => don't use", nBytesRecorded);
    minorCount_ = 0;
    // The block is not delivered, but it is still counted as read and recycled, so the ring and
    // the delay figures stay in step.
    fullBuffer = false;
  } else {
    minorCount_ = 0;
  }

  const uint32_t nSamplesRecorded = nBytesRecorded / (2u * recChannels_);
  ptrAudioBuffer_->SetRecordedBuffer(hdr.lpData, nSamplesRecorded);
  readSamples_ += nSamplesRecorded;

  uint32_t writtenSamples = 0, playedSamples = 0, readSamples = 0, recSamples = 0;
  const uint32_t msecOnPlaySide = GetPlayoutBufferDelay(writtenSamples, playedSamples);
  const uint32_t msecOnRecordSide = GetRecordingBufferDelay(readSamples, recSamples);
  // Read after GetPlayoutBufferDelay, which may just have given up on the sample position. Drift
  // from a position that is not trusted would mislead, so it is reported as 0.
  const int32_t drift = useHeader_ > 0 ? 0 : GetClockDrift(playedSamples, recSamples);
  ptrAudioBuffer_->SetVQEData(msecOnPlaySide, msecOnRecordSide, drift);
  sndCardPlayDelay_ = msecOnPlaySide;
  sndCardRecDelay_ = msecOnRecordSide;

  int64_t t1 = 0, t2 = 0;
  if (fullBuffer) {
    t1 = PerformanceCounter();
    critSect_.Leave();
    ptrAudioBuffer_->DeliverRecordedData();
    critSect_.Enter();
    t2 = PerformanceCounter();
    // Recording may have been stopped while the lock was released, and the calls below need the
    // handle.
    if (!hWaveIn_) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "input state has been modified during unlocked period");
      return -1;
    }
  }

  if (AGC_) {
    const uint32_t newMicLevel = ptrAudioBuffer_->NewMicLevel();
    // A level of 0 means no change. Others are handed to the volume setter through the pending
    // flag and its event, with the level stored first so that the setter finds it.
    if (newMicLevel != 0) {
      Trace::Add(kTraceStream, kTraceAudioDevice, id_, "AGC change of volume: => new=%u", newMicLevel);
      newMicLevel_ = newMicLevel;
      setVolumePending_ = true;
      setVolumeEvent_->Set();
    }
  }

  // Blocks go back to the device a few places behind the one just read.
  if (recPutBackCount_ + 1 > recPutBackDelay_) {
    // With a distance of 4, reading block 4 returns block 0, and reading block 2 after a lap
    // returns (2 - 4 + 200) % 200 = 198.
    const int putIndex = (recBufCount_ - recPutBackDelay_ + kBuffers) % kBuffers;
    WAVEHDR& back = waveHeaderIn_[putIndex];
    // Must be cleared before the block is queued, or the next lap would take the old count for
    // fresh audio.
    back.dwBytesRecorded = 0;
    MMRESULT res = calls_->waveInUnprepareHeader(hWaveIn_, &back);
    WarnWaveIn(res, "waveInUnprepareHeader", putIndex);
    res = calls_->waveInPrepareHeader(hWaveIn_, &back);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "waveInPrepareHeader(%d) failed (err=%d)", putIndex, res);
      TraceWaveInError(res);
      return -1;
    }
    res = calls_->waveInAddBuffer(hWaveIn_, &back);
    if (res != MMSYSERR_NOERROR) {
      Trace::Add(kTraceError, kTraceAudioDevice, id_, "waveInAddBuffer(%d) failed (err=%d)", putIndex, res);
      TraceWaveInError(res);
      if (recPutBackDelay_ < 50) {
        // Widening the distance makes the next call try the refused block again: r - 4 now and (r
        // + 1) - 5 then are the same slot.
        ++recPutBackDelay_;
        Trace::Add(kTraceError, kTraceAudioDevice, id_, "_recPutBackDelay increased to %d", recPutBackDelay_);
      } else {
        if (recError_ != 0) {
          Trace::Add(kTraceWarning, kTraceUtility, id_, "pending recording error exists");
        }
        recError_ = 1;
        Trace::Add(kTraceError, kTraceUtility, id_, "kRecordingError message posted: _recPutBackDelay=%u",
                   recPutBackDelay_);
      }
    }
  }
  if (recPutBackCount_ < recPutBackDelay_ + 1) ++recPutBackCount_;
  ++recBufCount_;

  if (fullBuffer) {
    consumedTime = t2 - t1;
    // A negative time or one over a second is not believable. The caller skips its load update
    // when it gets 0.
    if (consumedTime > kPerfFreq || consumedTime < 0) consumedTime = 0;
  }
  // A dropped short block also returns a positive count, so the caller's drain loop goes on to the
  // next one.
  return static_cast<int32_t>(nBytesRecorded);
}

void AudioDeviceWindowsWave::MonitorRecording(uint32_t time) {
  const uint32_t bytesPerSample = 2u * recChannels_;
  if (recordedBytes_ / bytesPerSample > 240000) {
    const uint32_t elapsed = time - prevRecByteCheckTime_;
    if (elapsed > 5700) {
      if (recWarning_ != 0) {
        Trace::Add(kTraceWarning, kTraceUtility, id_, "pending recording warning exists");
      }
      recWarning_ = 1;
      Trace::Add(kTraceWarning, kTraceUtility, id_, "kRecordingWarning message posted: time-_prevRecByteCheckTime=%d",
                 elapsed);
    }
    recordedBytes_ = 0;
    prevRecByteCheckTime_ = time;
  }
  if (time - prevRecByteCheckTime_ > 8000) {
    if (recError_ != 0) {
      Trace::Add(kTraceWarning, kTraceUtility, id_, "pending recording error exists");
    }
    recError_ = 1;
    Trace::Add(kTraceError, kTraceUtility, id_, "kRecordingError message posted: time-_prevRecByteCheckTime=%d",
               time - prevRecByteCheckTime_);
    // Restarting the window spaces repeated errors of a stalled device at least 8 seconds apart.
    prevRecByteCheckTime_ = time;
  }
}

}  // namespace engine
