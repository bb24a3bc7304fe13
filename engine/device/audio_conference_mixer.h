// The conference mixer: sums the received audio of all calls into the one 10 ms frame that is
// played. At most three registered participants are heard (voice-active ones first, the
// loudest of them), anonymous ones always; entering voices fade in and displaced ones fade
// out over 80 samples, and a limiter keeps the sum from clipping. A mixing pass allocates
// nothing once its frames exist.
#pragma once

#include <cstdint>
#include <memory>
#include <vector>

#include "engine/coding/audio_frame.h"
#include "engine/system/module.h"
#include "engine/system/sync.h"

namespace engine {

class AudioProcessingAdapter;

class MixerParticipant {
 public:
  // 0 with a frame, -1 without one. The frame's rate is set to the mixing rate before the call.
  virtual int32_t GetAudioFrame(int32_t id, AudioFrame& audioFrame) = 0;
  // The rate the participant needs to be mixed at, in Hz.
  virtual int32_t NeededFrequency(int32_t id) = 0;
  // Whether the participant was heard in the previous pass (kept by the mixer).
  bool IsMixed() const { return mixHistory_; }
  void SetMixed(bool mixed) { mixHistory_ = mixed; }

 protected:
  MixerParticipant() = default;
  virtual ~MixerParticipant() = default;

 private:
  bool mixHistory_ = false;
};

struct ParticipantStatistics {
  int32_t participant = 0;
  int32_t level = 0;
};

class AudioMixerOutputReceiver {
 public:
  virtual void NewMixedAudio(int32_t id, const AudioFrame& generalAudioFrame, const AudioFrame** uniqueAudioFrames,
                             uint32_t size) = 0;

 protected:
  virtual ~AudioMixerOutputReceiver() = default;
};

class AudioMixerStatusReceiver {
 public:
  virtual void MixedParticipants(int32_t id, const ParticipantStatistics* participantStatistics, uint32_t size) = 0;
  virtual void VADPositiveParticipants(int32_t id, const ParticipantStatistics* participantStatistics,
                                       uint32_t size) = 0;
  virtual void MixedAudioLevel(int32_t id, uint32_t level) = 0;

 protected:
  virtual ~AudioMixerStatusReceiver() = default;
};

// Peak level 0..9 of the mixed audio, updated every 11th frame.
class LevelIndicator {
 public:
  void ComputeLevel(const int16_t* speech, uint32_t nrOfSamples);
  int32_t GetLevel() const { return level_; }

 private:
  int32_t max_ = 0;
  int32_t count_ = 0;
  int32_t level_ = 0;
};

// Keeps the 10 ms rhythm of the mixing passes; late passes are counted, not repeated.
class TimeScheduler {
 public:
  explicit TimeScheduler(uint32_t periodMs) : periodMs_(periodMs) {}
  int32_t UpdateScheduler();
  int32_t TimeToNextUpdate(int32_t& updateTimeInMs) const;

 private:
  mutable CriticalSectionWrapper crit_;
  bool isStarted_ = false;
  int64_t lastPeriodMark_ = 0;
  uint32_t periodMs_;
  uint32_t missedPeriods_ = 0;
};

// Frames for the mixing passes. Returned frames are kept for the next pass (up to a bound),
// so a steady pass takes and returns without allocating. Used by one thread at a time: the
// mixing pass.
class MemoryPool {
 public:
  static constexpr int32_t kMaxIdle = 256;
  ~MemoryPool();
  // Null only when memory runs out (or a test made the pool fail).
  AudioFrame* PopMemory();
  int32_t PushMemory(AudioFrame* frame);
  int32_t created() const { return created_; }
  int32_t out() const { return out_; }
  int32_t idle() const { return static_cast<int32_t>(free_.size()); }
  // Tests: the next `count` pops fail as if memory had run out.
  void FailNextPops(int32_t count) { failPops_ = count; }

 private:
  std::vector<AudioFrame*> free_;
  int32_t created_ = 0;
  int32_t out_ = 0;
  int32_t failPops_ = 0;
};

class AudioConferenceMixer : public Module {
 public:
  static constexpr uint32_t kMaximumAmountOfMixedParticipants = 3;
  static constexpr int kRampLength = 80;
  enum Frequency { kNbInHz = 8000, kWbInHz = 16000, kSwbInHz = 32000, kFbInHz = 48000, kLowestPossible = -1,
                   kDefaultFrequency = kWbInHz };

  // Null when the limiter cannot be made.
  static AudioConferenceMixer* Create(int32_t id);
  ~AudioConferenceMixer() override;

  int32_t ChangeUniqueId(int32_t id) override;
  int32_t TimeUntilNextProcess() override;
  int32_t Process() override;

  int32_t RegisterMixedStreamCallback(AudioMixerOutputReceiver& receiver);
  int32_t UnRegisterMixedStreamCallback();
  int32_t RegisterMixerStatusCallback(AudioMixerStatusReceiver& receiver, uint32_t amountOf10MsBetweenCallbacks);
  int32_t UnRegisterMixerStatusCallback();
  virtual int32_t SetMixabilityStatus(MixerParticipant& participant, bool mixable);
  int32_t MixabilityStatus(MixerParticipant& participant, bool& mixable);
  virtual int32_t SetAnonymousMixabilityStatus(MixerParticipant& participant, bool anonymous);
  int32_t AnonymousMixabilityStatus(MixerParticipant& participant, bool& anonymous);
  int32_t SetMinimumMixingFrequency(int32_t freq);

  int32_t OutputFrequency() const { return outputFrequency_; }
  MemoryPool& frame_pool() { return pool_; }

 private:
  // A frame taken in a pass. The energy of an active voice is measured only when voices
  // compete for the places in the mix (kUnmeasured until then).
  static constexpr uint64_t kUnmeasured = ~uint64_t{0};
  struct Held {
    MixerParticipant* participant;
    AudioFrame* frame;
    uint64_t energy;
  };

  explicit AudioConferenceMixer(int32_t id);
  bool Init();
  int32_t SetOutputFrequency(int32_t frequency);
  int32_t GetLowestMixingFrequency();
  void UpdateToMix();
  void GetAdditionalAudio();
  void UpdateMixedStatus();
  void UpdateVADPositiveParticipants();
  void ReleaseWorkingFrames();
  void MixFromList(AudioFrame& mixedAudio, const std::vector<Held>& list, bool recordMixed);
  bool LimitMixedAudio(AudioFrame& mixedAudio);
  void Recompute();
  void ReserveWorkingLists();

  CriticalSectionWrapper crit_;
  CriticalSectionWrapper cbCrit_;
  int32_t id_;
  int32_t minimumMixingFreq_ = kLowestPossible;
  AudioMixerOutputReceiver* mixReceiver_ = nullptr;
  AudioMixerStatusReceiver* mixerStatusCallback_ = nullptr;
  uint32_t amountOf10MsBetweenCallbacks_ = 1;
  uint32_t amountOf10MsUntilNextCallback_ = 0;
  bool mixerStatusCb_ = false;
  int32_t outputFrequency_ = kDefaultFrequency;
  uint16_t sampleSize_ = kDefaultFrequency / 100;

  ParticipantStatistics scratchMixedParticipants_[kMaximumAmountOfMixedParticipants];
  uint32_t scratchParticipantsToMixAmount_ = 0;
  ParticipantStatistics scratchVadPositiveParticipants_[kMaximumAmountOfMixedParticipants];
  uint32_t scratchVadPositiveParticipantsAmount_ = 0;

  MemoryPool pool_;
  std::vector<MixerParticipant*> participantList_;
  std::vector<MixerParticipant*> additionalParticipantList_;
  uint32_t amountOfMixableParticipants_ = 0;
  uint32_t timeStamp_ = 0;
  TimeScheduler timeScheduler_{10};
  LevelIndicator mixedAudioLevel_;
  std::unique_ptr<AudioProcessingAdapter> limiter_;

  // Working lists of one pass, touched only by the thread that runs the passes; their room is
  // reserved at the start of each pass, so a pass never grows them.
  std::vector<Held> mixList_;
  std::vector<Held> rampOutList_;
  std::vector<Held> additionalList_;
  std::vector<Held> activeList_;
  std::vector<Held> passiveWasMixedList_;
  std::vector<Held> passiveWasNotMixedList_;
  std::vector<MixerParticipant*> mixedParticipants_;
};

// Ramps count whole sample frames, so both channels of stereo audio fade alike.
void RampIn(AudioFrame& audioFrame);
void RampOut(AudioFrame& audioFrame);
// Sum of squares of all valid samples, in 64 bits (loud frames do not wrap).
uint64_t CalculateFrameEnergy(const AudioFrame& audioFrame);

}  // namespace engine
