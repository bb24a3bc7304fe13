// Conference mixer pass: choose up to three voices, fade entries and exits, add anonymous
// audio, limit, report. Energies are 64-bit; on a pool failure every frame already taken
// goes back to the pool.
#include "engine/device/audio_conference_mixer.h"

#include <algorithm>
#include <cmath>
#include <new>

#include "engine/audio_processing/audio_processing_adapter.h"
#include "engine/device/audio_frame_operations.h"
#include "engine/system/tick_time.h"
#include "engine/system/trace.h"

namespace engine {

namespace {

// 80 factors from 0 to 1 in steps of 1/79, each rounded to four decimals.
struct RampTable {
  float v[AudioConferenceMixer::kRampLength];
  RampTable() {
    // Entry 1 is 1/79 = 0.01266, stored as 0.0127; the last entry is exactly 1.
    for (int i = 0; i < AudioConferenceMixer::kRampLength; ++i) v[i] = std::round(i / 79.0 * 10000.0) / 10000.0f;
  }
};
const RampTable kRamp;

// Scales the first kRampLength samples per channel, giving the channels of one sample the same
// factor. Fading out reads the table backwards, so the first sample keeps its full level. A
// shorter frame gets just the beginning of the ramp.
void ScaleFrames(AudioFrame& f, bool in) {
  const int channels = f.num_channels;
  const int frames = std::min<int>(f.samples_per_channel, AudioConferenceMixer::kRampLength);
  for (int i = 0; i < frames; ++i) {
    const float factor = kRamp.v[in ? i : AudioConferenceMixer::kRampLength - 1 - i];
    for (int c = 0; c < channels; ++c) {
      int16_t& s = f.data[i * channels + c];
      s = static_cast<int16_t>(static_cast<int32_t>(factor * s));
    }
  }
}

// Indexed by the peak in thousands: a peak of 12000 reads entry 12, level 6. The largest 16-bit
// magnitude, 32768, reads the last entry, 32.
const int32_t kLevelTable[33] = {0, 1, 2, 3, 4, 4, 5, 5, 5, 5, 6, 6, 6, 6, 6, 7, 7,
                                 7, 7, 8, 8, 8, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};

}  // namespace

void RampIn(AudioFrame& audioFrame) { ScaleFrames(audioFrame, true); }

// The fade takes the first 80 samples per channel and the rest is cleared, so a voice leaving the
// mix ends inside this frame. At 16 kHz a 10 ms frame is 80 fading samples and 80 zeros.
void RampOut(AudioFrame& audioFrame) {
  ScaleFrames(audioFrame, false);
  const size_t start = size_t{AudioConferenceMixer::kRampLength} * audioFrame.num_channels;
  const size_t end = size_t{audioFrame.samples_per_channel} * audioFrame.num_channels;
  for (size_t i = start; i < end && i < AudioFrame::kMaxDataSizeSamples; ++i) audioFrame.data[i] = 0;
}

uint64_t CalculateFrameEnergy(const AudioFrame& audioFrame) {
  uint64_t energy = 0;
  const size_t n = std::min<size_t>(size_t{audioFrame.samples_per_channel} * audioFrame.num_channels,
                                    AudioFrame::kMaxDataSizeSamples);
  // The sum is not divided by length or channels. One full-scale sample contributes 2^30, so 32
  // bits would overflow after four of them.
  for (size_t i = 0; i < n; ++i) energy += static_cast<uint64_t>(int64_t{audioFrame.data[i]} * audioFrame.data[i]);
  return energy;
}

// Collects the peak over several calls and publishes a level now and then, so the shown value does
// not flicker from block to block.
void LevelIndicator::ComputeLevel(const int16_t* speech, uint32_t nrOfSamples) {
  // Extremes kept in 16 bits, so that the loop takes eight samples at a time.
  int16_t max = 0, min = 0;
  for (uint32_t i = 0; i < nrOfSamples; ++i) {
    max = std::max(max, speech[i]);
    min = std::min(min, speech[i]);
  }
  // The minimum is widened before it is negated, because -32768 has no positive counterpart in 16
  // bits.
  max_ = std::max({max_, int32_t{max}, -int32_t{min}});
  if (count_ == 10) {
    int32_t position = max_ / 1000;
    // Peaks from 251 to 999 would round down to silence; they show as level 1 instead.
    if (position == 0 && max_ > 250) position = 1;
    level_ = kLevelTable[std::min(position, 32)];
    // Half the peak carries over, so the level falls gradually: after 12000 the next window starts
    // at 6000 and shows at least level 5.
    max_ >>= 1;
    count_ = 0;
  } else {
    ++count_;
  }
}

// Called once per pass. It moves the period mark forward and notes how many periods were skipped,
// which TimeToNextUpdate turns into immediate further passes.
int32_t TimeScheduler::UpdateScheduler() {
  ScopedCriticalSection lock(crit_);
  if (!isStarted_) {
    isStarted_ = true;
    lastPeriodMark_ = TickTime::Now();
    return 0;
  }
  // A pass that catches up uses one missed period and leaves the mark alone, since the mark was
  // already moved past it.
  if (missedPeriods_ > 0) {
    --missedPeriods_;
    return 0;
  }
  const int64_t elapsed = TickTime::Now() - lastPeriodMark_;
  int64_t periods = elapsed / periodMs_;
  // A call that comes early still counts as one whole period, so the mark may lie ahead of the
  // clock afterwards.
  if (periods < 1) periods = 1;
  // The mark moves by whole periods, not to the present time, so lateness does not add up. With a
  // 10 ms period and 35 ms elapsed it moves 30 ms, two periods are noted as missed, and the
  // remaining 5 ms count towards the next one.
  lastPeriodMark_ += periods * periodMs_;
  missedPeriods_ += static_cast<uint32_t>(periods - 1);
  return 0;
}

int32_t TimeScheduler::TimeToNextUpdate(int32_t& updateTimeInMs) const {
  ScopedCriticalSection lock(crit_);
  // While periods are owed the next pass is due at once.
  if (missedPeriods_ > 0) {
    updateTimeInMs = 0;
    return 0;
  }
  const int64_t next = lastPeriodMark_ + periodMs_ - TickTime::Now();
  updateTimeInMs = static_cast<int32_t>(std::max<int64_t>(0, next));
  return 0;
}

// Deletes just the idle frames. One still held by a user is not known here, so frames must be back
// before the pool goes.
MemoryPool::~MemoryPool() {
  for (AudioFrame* f : free_) delete f;
}

AudioFrame* MemoryPool::PopMemory() {
  // While failPops_ is positive a pop reports failure without touching the pool, which exercises
  // the callers' out-of-memory paths.
  if (failPops_ > 0) {
    --failPops_;
    return nullptr;
  }
  AudioFrame* f = nullptr;
  if (!free_.empty()) {
    // The frame returned last is reused first. Its samples are still those of its previous user.
    f = free_.back();
    free_.pop_back();
  } else {
    f = new (std::nothrow) AudioFrame();
    if (!f) return nullptr;
    // created_ counts the frames in existence, idle and lent; it falls again when a surplus frame
    // is deleted.
    ++created_;
    // Room to keep every frame ever made, so returning one never allocates.
    if (free_.capacity() < static_cast<size_t>(created_)) free_.reserve(static_cast<size_t>(created_) * 2);
  }
  ++out_;
  return f;
}

int32_t MemoryPool::PushMemory(AudioFrame* frame) {
  if (!frame) return -1;
  --out_;
  // Above kMaxIdle idle frames the returned one is deleted, so a burst of participants does not
  // hold its memory for good.
  if (static_cast<int32_t>(free_.size()) >= kMaxIdle) {
    delete frame;
    --created_;
    return 0;
  }
  // Only the header goes back to its defaults: every user writes the samples before reading
  // them, and clearing the whole capacity cost more than the mixing.
  frame->id = -1;
  frame->timestamp = 0;
  frame->samples_per_channel = 0;
  frame->sample_rate_hz = 0;
  frame->num_channels = 1;
  frame->speech_type = AudioFrame::kUndefined;
  frame->vad_activity = AudioFrame::kVadUnknown;
  frame->energy = 0xFFFFFFFF;
  free_.push_back(frame);
  return 0;
}

// Returns null if the limiter cannot be created or refuses a setting, so a mixer that is handed
// out has its limiter configured.
AudioConferenceMixer* AudioConferenceMixer::Create(int32_t id) {
  auto* mixer = new AudioConferenceMixer(id);
  if (!mixer->Init()) {
    delete mixer;
    return nullptr;
  }
  return mixer;
}

AudioConferenceMixer::AudioConferenceMixer(int32_t id) : id_(id) {}

AudioConferenceMixer::~AudioConferenceMixer() = default;

bool AudioConferenceMixer::Init() {
  limiter_ = AudioProcessingAdapter::Create();
  if (!limiter_) return false;
  if (SetOutputFrequency(kDefaultFrequency) == -1) return false;
  // A fixed digital gain 7 dB below full scale with its limiter, and no extra gain: the
  // limiter only tames the peaks of the summed voices.
  if (limiter_->SetGainControlMode(AudioProcessingAdapter::kFixedDigital) != 0) return false;
  // The level leaves room for the doubling after the limiter: 7 dB down plus about 6 dB for the
  // factor two ends near 1 dB below full scale.
  if (limiter_->SetTargetLevelDbfs(7) != 0) return false;
  if (limiter_->SetCompressionGainDb(0) != 0) return false;
  if (limiter_->EnableLimiter(true) != 0) return false;
  if (limiter_->EnableGainControl(true) != 0) return false;
  return true;
}

int32_t AudioConferenceMixer::ChangeUniqueId(int32_t id) {
  id_ = id;
  return 0;
}

int32_t AudioConferenceMixer::TimeUntilNextProcess() {
  int32_t timeUntilNextProcess = 0;
  ScopedCriticalSection lock(crit_);
  if (timeScheduler_.TimeToNextUpdate(timeUntilNextProcess) != 0) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "failed in TimeToNextUpdate() call");
    return -1;
  }
  return timeUntilNextProcess;
}

// Process calls this with cbCrit_ held. Where both locks are nested, cbCrit_ is taken first and
// crit_ inside it; the reverse order could deadlock.
int32_t AudioConferenceMixer::SetOutputFrequency(int32_t frequency) {
  ScopedCriticalSection lock(crit_);
  // The limiter takes the rate with each block; every rate the mixer chooses is one it runs at.
  outputFrequency_ = frequency;
  // Samples per channel in 10 ms: 32000 Hz gives 320.
  sampleSize_ = static_cast<uint16_t>(frequency / 100);
  return 0;
}

// Despite its name this returns the highest rate that a participant asks for, raised to the
// configured minimum if that is higher. Needs of 8000 and 16000 with a minimum of 32000 give
// 32000. It walks both participant lists, so the caller holds cbCrit_.
int32_t AudioConferenceMixer::GetLowestMixingFrequency() {
  int32_t highest = kNbInHz;
  for (MixerParticipant* p : participantList_) highest = std::max(highest, p->NeededFrequency(id_));
  int32_t highestAnonymous = kNbInHz;
  for (MixerParticipant* p : additionalParticipantList_) highestAnonymous = std::max(highestAnonymous, p->NeededFrequency(id_));
  highest = std::max(highest, highestAnonymous);
  if (minimumMixingFreq_ != kLowestPossible && highest < minimumMixingFreq_) return minimumMixingFreq_;
  return highest;
}

// One 10 ms pass: choose the rate and the frames under cbCrit_, mix and limit under crit_, then
// deliver under cbCrit_ again. The frames gathered in the first step stay in the working lists
// until ReleaseWorkingFrames at the end.
int32_t AudioConferenceMixer::Process() {
  {
    // This lock is released before cbCrit_ is taken, which keeps to the order cbCrit_ before
    // crit_.
    ScopedCriticalSection lock(crit_);
    timeScheduler_.UpdateScheduler();
  }
  {
    ScopedCriticalSection cbLock(cbCrit_);
    const int32_t needed = GetLowestMixingFrequency();
    int32_t chosen;
    // In-between needs are rounded up, 12000 to the 16 kHz step and 24000 to the 32 kHz one, so no
    // participant loses bandwidth.
    switch (needed) {
      case 8000: chosen = kNbInHz; break;
      case 12000:
      case 16000: chosen = kWbInHz; break;
      case 24000:
      case 32000: chosen = kSwbInHz; break;
      case 48000: chosen = kFbInHz; break;
      default:
        Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "needed mixing frequency %d is not supported", needed);
        // No frame has been taken from the pool yet, so there is nothing to give back.
        return -1;
    }
    if (chosen != outputFrequency_) SetOutputFrequency(chosen);
    ReserveWorkingLists();
    UpdateToMix();
    GetAdditionalAudio();
    // Must follow UpdateToMix, which reads IsMixed() as the state of the previous pass to decide
    // on fades. Updating the flags earlier would lose the fade-ins and fade-outs.
    UpdateMixedStatus();
    // The number is kept for the status callback, because the list is emptied before the callback
    // runs.
    scratchParticipantsToMixAmount_ = static_cast<uint32_t>(mixedParticipants_.size());
    mixedParticipants_.clear();
  }

  AudioFrame* mixedAudio = pool_.PopMemory();
  if (!mixedAudio) {
    Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
    // The gathered frames would otherwise stay in the working lists and be mixed again in the next
    // pass.
    ReleaseWorkingFrames();
    return -1;
  }

  int retval = 0;
  bool statusPass = false;
  {
    ScopedCriticalSection lock(crit_);
    int numChannels = 1;
    // The output takes the largest channel count found, so mono voices are widened to match and a
    // stereo voice is never added to a mono mix.
    for (const auto* list : {&mixList_, &rampOutList_, &additionalList_})
      for (const Held& h : *list) numChannels = std::max<int>(numChannels, h.frame->num_channels);

    // The output starts with zero samples per channel; the test after mixing uses this to
    // recognise a pass in which nothing was added.
    UpdateFrame(*mixedAudio, -1, timeStamp_, nullptr, 0, outputFrequency_, AudioFrame::kNormalSpeech,
                AudioFrame::kVadPassive, numChannels);
    // The timestamp counts samples per channel at the current output rate, and it advances even
    // when the pass delivers silence.
    timeStamp_ += sampleSize_;

    MixFromList(*mixedAudio, mixList_, true);
    MixFromList(*mixedAudio, additionalList_, false);
    MixFromList(*mixedAudio, rampOutList_, false);

    if (mixedAudio->samples_per_channel == 0) {
      // Nothing to mix: deliver silence of the right length.
      mixedAudio->samples_per_channel = sampleSize_;
      std::fill_n(mixedAudio->data, size_t{sampleSize_} * mixedAudio->num_channels, 0);
    } else if (!LimitMixedAudio(*mixedAudio)) {
      retval = -1;
    }
    // Measured after limiting, so the level describes what the receiver gets.
    mixedAudioLevel_.ComputeLevel(mixedAudio->data, sampleSize_);

    if (mixerStatusCb_) {
      UpdateVADPositiveParticipants();
      if (amountOf10MsUntilNextCallback_-- == 0) {
        amountOf10MsUntilNextCallback_ = amountOf10MsBetweenCallbacks_;
        statusPass = true;
      }
    }
  }
  {
    // Receivers are called without crit_ but with cbCrit_, so an unregister call from another
    // thread waits until this delivery is over.
    ScopedCriticalSection cbLock(cbCrit_);
    if (mixReceiver_) mixReceiver_->NewMixedAudio(id_, *mixedAudio, nullptr, 0);
    // The pointer is tested again because the receiver may have been unregistered after statusPass
    // was set.
    if (statusPass && mixerStatusCallback_) {
      mixerStatusCallback_->MixedParticipants(id_, scratchMixedParticipants_, scratchParticipantsToMixAmount_);
      mixerStatusCallback_->VADPositiveParticipants(id_, scratchVadPositiveParticipants_,
                                                    scratchVadPositiveParticipantsAmount_);
      mixerStatusCallback_->MixedAudioLevel(id_, static_cast<uint32_t>(mixedAudioLevel_.GetLevel()));
    }
  }
  // The frame goes back to the pool right after delivery, so a receiver that needs the audio later
  // must copy it.
  pool_.PushMemory(mixedAudio);
  ReleaseWorkingFrames();
  return retval;
}

// Gives the frames in the six working lists back to the pool. Clearing each list straight away
// keeps a second call from returning the same frame twice.
void AudioConferenceMixer::ReleaseWorkingFrames() {
  for (auto* list : {&mixList_, &rampOutList_, &additionalList_, &activeList_, &passiveWasMixedList_,
                     &passiveWasNotMixedList_}) {
    for (Held& h : *list) pool_.PushMemory(h.frame);
    list->clear();
  }
}

// Picks at most three registered voices. Active speakers come first and compete by energy; places
// left over go to passive participants mixed last time, then to other passive ones. A voice that
// enters is faded in, and an active one that loses its place is faded out through rampOutList_.
void AudioConferenceMixer::UpdateToMix() {
  const size_t budget = kMaximumAmountOfMixedParticipants;
  for (MixerParticipant* participant : participantList_) {
    const bool mustAddToPassiveList =
        budget > activeList_.size() + passiveWasMixedList_.size() + passiveWasNotMixedList_.size();
    const bool wasMixed = participant->IsMixed();
    AudioFrame* audioFrame = pool_.PopMemory();
    if (!audioFrame) {
      Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
      // Nothing of this pass's choice is mixed; every frame taken so far goes back.
      ReleaseWorkingFrames();
      return;
    }
    // The wanted rate is written into the frame before the participant is asked to fill it.
    audioFrame->sample_rate_hz = outputFrequency_;
    if (participant->GetAudioFrame(id_, *audioFrame) != 0) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "failed to GetAudioFrame() from participant");
      pool_.PushMemory(audioFrame);
      // A participant that delivers nothing is left out of this pass, and UpdateMixedStatus then
      // marks it as not mixed, so it fades in when it returns.
      continue;
    }
    if (audioFrame->vad_activity == AudioFrame::kVadUnknown) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "invalid VAD state from participant");
    }
    if (audioFrame->vad_activity == AudioFrame::kVadActive) {
      // The fade comes before the energy is measured, so a newcomer competes with its softened
      // beginning.
      if (!wasMixed) RampIn(*audioFrame);
      Held held{participant, audioFrame, kUnmeasured};
      if (activeList_.size() < budget) {
        // Newcomers go to the front, so the voice held longest stands at the back.
        activeList_.insert(activeList_.begin(), held);
        continue;
      }
      // The quietest held voice, if strictly quieter than the newcomer, makes room. A held
      // frame is not changed while it waits, so its energy is the same measured now as when
      // it was taken.
      held.energy = CalculateFrameEnergy(*audioFrame);
      uint64_t lowest = held.energy;
      auto replace = activeList_.end();
      for (auto it = activeList_.begin(); it != activeList_.end(); ++it) {
        if (it->energy == kUnmeasured) it->energy = CalculateFrameEnergy(*it->frame);
        // Held energies of 900, 400 and 700 against a newcomer of 600 select the 400. Against a
        // newcomer of 300 none is lower, and the newcomer itself drops out. On a tie the held
        // voice stays.
        if (it->energy < lowest) {
          lowest = it->energy;
          replace = it;
        }
      }
      // The newcomer is the loser unless a quieter voice was found, so the code below handles both
      // cases alike.
      Held out = held;
      if (replace != activeList_.end()) {
        out = *replace;
        // Erasing before inserting keeps the list within the budget and uses the iterator while it
        // is still valid.
        activeList_.erase(replace);
        activeList_.insert(activeList_.begin(), held);
      }
      // A loser heard in the last pass gets one more frame that fades to silence, mixed on top of
      // the chosen three; cutting it off would click. One that was not heard can go straight back.
      if (out.participant->IsMixed()) {
        RampOut(*out.frame);
        rampOutList_.push_back(out);
      } else {
        pool_.PushMemory(out.frame);
      }
    } else if (wasMixed) {
      // This voice continues from the previous pass, so it gets no ramp; its place is decided
      // after the active voices are known.
      passiveWasMixedList_.push_back({participant, audioFrame, 0});
    } else if (mustAddToPassiveList) {
      // A passive participant not heard before is kept only if fewer than three frames were held
      // when its turn came.
      RampIn(*audioFrame);
      passiveWasNotMixedList_.push_back({participant, audioFrame, 0});
    } else {
      pool_.PushMemory(audioFrame);
    }
  }
  for (Held& h : activeList_) {
    mixList_.push_back(h);
    mixedParticipants_.push_back(h.participant);
  }
  // Cleared without returning the frames, since mixList_ owns them now.
  activeList_.clear();
  for (auto* list : {&passiveWasMixedList_, &passiveWasNotMixedList_}) {
    for (Held& h : *list) {
      // Passive voices fill what the active ones left: two active and two passive voices mixed
      // before give one of the latter a place.
      if (mixList_.size() < budget) {
        mixList_.push_back(h);
        mixedParticipants_.push_back(h.participant);
      } else {
        pool_.PushMemory(h.frame);
      }
    }
    list->clear();
  }
}

// Anonymous participants do not compete for the three places and get no ramps; those that deliver
// samples are mixed.
void AudioConferenceMixer::GetAdditionalAudio() {
  for (MixerParticipant* participant : additionalParticipantList_) {
    AudioFrame* audioFrame = pool_.PopMemory();
    if (!audioFrame) {
      Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_, "failed PopMemory() call");
      // The frames already taken stay in additionalList_ and are still mixed; the final release
      // returns them.
      return;
    }
    audioFrame->sample_rate_hz = outputFrequency_;
    if (participant->GetAudioFrame(id_, *audioFrame) != 0) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "failed to GetAudioFrame() from participant");
      pool_.PushMemory(audioFrame);
      continue;
    }
    if (audioFrame->samples_per_channel == 0) {
      pool_.PushMemory(audioFrame);
      continue;
    }
    additionalList_.push_back({participant, audioFrame, 0});
  }
}

// Records the choice of this pass for the fades of the next. Anonymous participants are not in
// this list; their flag is cleared when they change lists.
void AudioConferenceMixer::UpdateMixedStatus() {
  for (MixerParticipant* p : participantList_) {
    p->SetMixed(std::find(mixedParticipants_.begin(), mixedParticipants_.end(), p) != mixedParticipants_.end());
  }
}

void AudioConferenceMixer::UpdateVADPositiveParticipants() {
  scratchVadPositiveParticipantsAmount_ = 0;
  // Looks at the chosen voices alone, so anonymous audio and voices that are fading out are not
  // reported as speaking.
  for (const Held& h : mixList_) {
    if (h.frame->vad_activity == AudioFrame::kVadActive &&
        scratchVadPositiveParticipantsAmount_ < kMaximumAmountOfMixedParticipants) {
      scratchVadPositiveParticipants_[scratchVadPositiveParticipantsAmount_++] = {h.frame->id, 0};
    }
  }
}

// Adds one list to the output. Ids are recorded for the status callback only for the chosen
// voices, not for anonymous or fading ones.
void AudioConferenceMixer::MixFromList(AudioFrame& mixedAudio, const std::vector<Held>& list, bool recordMixed) {
  if (list.empty()) return;
  if (amountOfMixableParticipants_ == 1) {
    // A single voice is passed on at full level, without the limiter.
    CopyFrom(mixedAudio, *list.front().frame);
    if (recordMixed) scratchMixedParticipants_[0] = {list.front().frame->id, 0};
    return;
  }
  uint32_t position = 0;
  for (const Held& h : list) {
    if (recordMixed && position >= kMaximumAmountOfMixedParticipants) {
      Trace::Add(kTraceMemory, kTraceAudioMixerServer, id_,
                 "Trying to mix more than max amount of mixed participants:%d!",
                 static_cast<int>(kMaximumAmountOfMixedParticipants));
      position = 0;
    }
    AudioFrame& frame = *h.frame;
    // Halving before the sum leaves room for peaks: two voices at 32767 add up to 32766.
    // LimitMixedAudio restores the level. The participant's frame is changed in place, which is
    // fine because it goes back to the pool after this pass.
    frame >>= 1;
    // Both frames need the same interleaving before they are added.
    if (mixedAudio.num_channels > frame.num_channels) AudioFrameOperations::MonoToStereo(frame);
    mixedAudio += frame;
    if (recordMixed) scratchMixedParticipants_[position] = {frame.id, 0};
    ++position;
  }
}

bool AudioConferenceMixer::LimitMixedAudio(AudioFrame& mixedAudio) {
  // A single voice was copied without halving, so doubling it here would be wrong.
  if (amountOfMixableParticipants_ == 1) return true;
  const int err = limiter_->ProcessStream(mixedAudio.data, mixedAudio.samples_per_channel, mixedAudio.sample_rate_hz,
                                          mixedAudio.num_channels, nullptr);
  // The halving before the sum is undone after the limiter has seen the peaks.
  mixedAudio += mixedAudio;
  // The error is looked at after the doubling, so the level is right even if the limiter failed.
  // Process then returns -1 but still delivers the frame.
  if (err != 0) {
    Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "Error from AudioProcessing: %d", err);
    return false;
  }
  return true;
}

int32_t AudioConferenceMixer::RegisterMixedStreamCallback(AudioMixerOutputReceiver& receiver) {
  ScopedCriticalSection lock(cbCrit_);
  // There is one place for a receiver; a second one is refused until the first is unregistered.
  if (mixReceiver_) return -1;
  mixReceiver_ = &receiver;
  return 0;
}

// Since delivery holds the same lock, the receiver is not called by a pass on another thread once
// this has returned.
int32_t AudioConferenceMixer::UnRegisterMixedStreamCallback() {
  ScopedCriticalSection lock(cbCrit_);
  if (!mixReceiver_) return -1;
  mixReceiver_ = nullptr;
  return 0;
}

int32_t AudioConferenceMixer::RegisterMixerStatusCallback(AudioMixerStatusReceiver& receiver,
                                                          uint32_t amountOf10MsBetweenCallbacks) {
  if (amountOf10MsBetweenCallbacks == 0) {
    Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "amountOf10MsBetweenCallbacks(%d) needs to be larger than 0",
               static_cast<int>(amountOf10MsBetweenCallbacks));
    return -1;
  }
  {
    ScopedCriticalSection lock(cbCrit_);
    if (mixerStatusCallback_) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixer status callback already registered");
      return -1;
    }
    // The receiver is stored before mixerStatusCb_ is set below, so a pass that sees the flag also
    // finds a receiver. The two locks are taken one after the other, not nested.
    mixerStatusCallback_ = &receiver;
  }
  ScopedCriticalSection lock(crit_);
  amountOf10MsBetweenCallbacks_ = amountOf10MsBetweenCallbacks;
  // Zero makes the first pass after registration send a report.
  amountOf10MsUntilNextCallback_ = 0;
  mixerStatusCb_ = true;
  return 0;
}

int32_t AudioConferenceMixer::UnRegisterMixerStatusCallback() {
  {
    ScopedCriticalSection lock(crit_);
    if (!mixerStatusCb_) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixer status callback not registered");
      return -1;
    }
    // The flag goes first, so that later passes stop preparing reports before the pointer is
    // removed.
    mixerStatusCb_ = false;
  }
  ScopedCriticalSection lock(cbCrit_);
  mixerStatusCallback_ = nullptr;
  return 0;
}

// Registered voices count up to the budget of three and anonymous ones in full: five and two give
// 5. A result of 1 makes the mix bypass halving and limiter. The caller holds cbCrit_, which
// guards both lists.
void AudioConferenceMixer::Recompute() {
  // Called by the application's thread: it only counts. The working lists belong to the
  // thread that runs the passes, which sizes them itself before each pass.
  const uint32_t amount = static_cast<uint32_t>(
      std::min<size_t>(participantList_.size(), kMaximumAmountOfMixedParticipants) + additionalParticipantList_.size());
  ScopedCriticalSection lock(crit_);
  amountOfMixableParticipants_ = amount;
}

void AudioConferenceMixer::ReserveWorkingLists() {
  // Room for every frame this pass can hold, so the lists never grow while frames are held.
  const size_t all = participantList_.size() + additionalParticipantList_.size() + kMaximumAmountOfMixedParticipants;
  for (auto* list : {&mixList_, &rampOutList_, &additionalList_, &activeList_, &passiveWasMixedList_,
                     &passiveWasNotMixedList_})
    list->reserve(all);
  mixedParticipants_.reserve(all);
}

int32_t AudioConferenceMixer::SetMixabilityStatus(MixerParticipant& participant, bool mixable) {
  // An anonymous participant is first moved back to the normal list, where the code below finds
  // and removes it. This happens before cbCrit_ is taken here, because the called method takes
  // that lock itself.
  if (!mixable) SetAnonymousMixabilityStatus(participant, false);
  {
    ScopedCriticalSection lock(cbCrit_);
    auto it = std::find(participantList_.begin(), participantList_.end(), &participant);
    const bool isMixed = it != participantList_.end();
    // Asking for the state that already holds is an error, unlike in SetAnonymousMixabilityStatus,
    // where it returns 0.
    if (isMixed == mixable) {
      Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_, "Mixable is aready %s", isMixed ? "ON" : "off");
      return -1;
    }
    // The flag from an earlier membership is cleared, so the participant is faded in when it is
    // first chosen.
    participant.SetMixed(false);
    if (mixable) {
      participantList_.push_back(&participant);
    } else {
      participantList_.erase(it);
    }
    Recompute();
  }
  return 0;
}

int32_t AudioConferenceMixer::MixabilityStatus(MixerParticipant& participant, bool& mixable) {
  ScopedCriticalSection lock(cbCrit_);
  mixable = std::find(participantList_.begin(), participantList_.end(), &participant) != participantList_.end();
  return 0;
}

// A participant is in one of the two lists at a time, and this moves it between them. It must have
// been registered through SetMixabilityStatus before it can become anonymous.
int32_t AudioConferenceMixer::SetAnonymousMixabilityStatus(MixerParticipant& participant, bool anonymous) {
  ScopedCriticalSection lock(cbCrit_);
  auto inAnonymous = std::find(additionalParticipantList_.begin(), additionalParticipantList_.end(), &participant);
  if (inAnonymous != additionalParticipantList_.end()) {
    if (anonymous) return 0;
    additionalParticipantList_.erase(inAnonymous);
    // Back among the competing voices it counts as not yet heard, so its first chosen frame is
    // faded in.
    participant.SetMixed(false);
    participantList_.push_back(&participant);
    Recompute();
    return 0;
  }
  // Not anonymous and not meant to be: this succeeds even for a participant that was never
  // registered.
  if (!anonymous) return 0;
  auto inList = std::find(participantList_.begin(), participantList_.end(), &participant);
  if (inList == participantList_.end()) {
    Trace::Add(kTraceWarning, kTraceAudioMixerServer, id_,
               "participant must be registered before turning it into anonymous");
    return -1;
  }
  participantList_.erase(inList);
  // From here UpdateMixedStatus no longer reaches this participant, so its flag is cleared by
  // hand.
  participant.SetMixed(false);
  additionalParticipantList_.push_back(&participant);
  // The frame budget follows the lists as they are now.
  Recompute();
  return 0;
}

int32_t AudioConferenceMixer::AnonymousMixabilityStatus(MixerParticipant& participant, bool& anonymous) {
  ScopedCriticalSection lock(cbCrit_);
  anonymous = std::find(additionalParticipantList_.begin(), additionalParticipantList_.end(), &participant) !=
              additionalParticipantList_.end();
  return 0;
}

int32_t AudioConferenceMixer::SetMinimumMixingFrequency(int32_t freq) {
  // The in-between rates are raised in the same way as in Process, so the stored minimum is a rate
  // the mixer can run at.
  if (freq == 12000) freq = kWbInHz;
  if (freq == 24000) freq = kSwbInHz;
  if (freq == kNbInHz || freq == kWbInHz || freq == kSwbInHz || freq == kLowestPossible) {
    minimumMixingFreq_ = freq;
    return 0;
  }
  Trace::Add(kTraceError, kTraceAudioMixerServer, id_, "SetMinimumMixingFrequency incorrect frequency: %i", freq);
  // A refused value leaves the earlier minimum in force.
  return -1;
}

}  // namespace engine
