// Bounding-set computation over the received TMMBR requests.
#include "engine/rtp/tmmbr_help.h"

#include <limits>

namespace engine {

// Reduces the received bandwidth requests, each a bit rate with a per-packet overhead, to the few
// that limit the sender at some packet rate. Requests go into the candidate set,
// FindTMMBRBoundingSet works on a copy and leaves the result in bounding_set_, and
// SetTMMBRBoundingSetToSend keeps a separate, capped copy. A rate of zero marks an empty slot
// throughout the search. The helper's methods call each other while holding critical_section_, so
// that lock has to be re-entrant.
void TMMBRSet::VerifyAndAllocateSet(uint32_t n) {
  if (n > data_.size()) data_.resize(n);
  for (auto& e : data_) e = Entry();
  length_ = 0;
}

// Only grows the storage; existing entries and the length stay as they are.
void TMMBRSet::VerifyAndAllocateSetKeepingData(uint32_t n) {
  if (n > data_.size()) data_.resize(n);
}

// The length becomes the highest index written plus one, so writing slot 4 of an empty set makes
// it 5. An index beyond the allocated size throws, so allocate first.
void TMMBRSet::SetEntry(unsigned int i, uint32_t tmmbr, uint32_t oh, uint32_t ssrc) {
  Entry& e = data_.at(i);
  e.tmmbr = tmmbr;
  e.packet_oh = oh;
  e.ssrc = ssrc;
  if (i >= length_) length_ = i + 1;
}

void TMMBRSet::AddEntry(uint32_t tmmbr, uint32_t oh, uint32_t ssrc) { SetEntry(length_, tmmbr, oh, ssrc); }

void TMMBRSet::RemoveEntry(uint32_t idx) {
  size_t size = data_.size();
  data_.erase(data_.begin() + idx);
  // Erasing moves later entries down by one; the resize adds an empty slot at the end so that the
  // allocated size stays the same.
  data_.resize(size);
  --length_;
}

void TMMBRSet::SwapEntries(uint32_t a, uint32_t b) { std::swap(data_.at(a), data_.at(b)); }

TMMBRHelper::TMMBRHelper() = default;
TMMBRHelper::~TMMBRHelper() = default;

TMMBRSet* TMMBRHelper::VerifyAndAllocateCandidateSet(uint32_t n) {
  ScopedCriticalSection l(critical_section_);
  candidate_set_.VerifyAndAllocateSet(n);
  return &candidate_set_;
}

TMMBRSet* TMMBRHelper::VerifyAndAllocateBoundingSet(uint32_t n) {
  ScopedCriticalSection l(critical_section_);
  // This test has to come before the set is allocated below, because afterwards the set would
  // already have grown and the two float arrays would stay too short.
  if (n > bounding_set_.sizeOfSet()) {
    ptr_intersection_bounding_set_.assign(n, 0.0f);
    ptr_max_pr_bounding_set_.assign(n, 0.0f);
  }
  bounding_set_.VerifyAndAllocateSet(n);
  return &bounding_set_;
}

int32_t TMMBRHelper::SetTMMBRBoundingSetToSend(const TMMBRSet* set, uint32_t max_kbit) {
  ScopedCriticalSection l(critical_section_);
  if (!set) {
    bounding_set_to_send_.clearSet();
    return 0;
  }
  bounding_set_to_send_.VerifyAndAllocateSet(set->lengthOfSet());
  for (uint32_t i = 0; i < set->lengthOfSet(); ++i) {
    uint32_t bitrate = set->Tmmbr(i);
    // A max_kbit of 0 means no cap. With a cap of 500, a request for 800 is stored as 500 with its
    // overhead and SSRC unchanged.
    if (max_kbit && bitrate > max_kbit) bitrate = max_kbit;
    bounding_set_to_send_.SetEntry(i, bitrate, set->PacketOH(i), set->Ssrc(i));
  }
  return 0;
}

// Returns the number of bounding entries, 0 when there are no requests, or -1 on failure;
// boundingSet is set only for a positive result. It then points at the helper's own set, which the
// next search overwrites.
int32_t TMMBRHelper::FindTMMBRBoundingSet(TMMBRSet*& boundingSet) {
  ScopedCriticalSection l(critical_section_);
  // The search clears entries as it uses them, so it gets a copy and the received requests
  // survive.
  TMMBRSet candidates;
  candidates.VerifyAndAllocateSet(candidate_set_.sizeOfSet());
  int32_t n = 0;
  for (uint32_t i = 0; i < candidate_set_.sizeOfSet(); ++i) {
    if (candidate_set_.Tmmbr(i)) {
      candidates.AddEntry(candidate_set_.Tmmbr(i), candidate_set_.PacketOH(i), candidate_set_.Ssrc(i));
      ++n;
    }
  }
  if (n == 0) return 0;
  int32_t r = FindTMMBRBoundingSet(n, candidates);
  if (r <= 0 || static_cast<uint32_t>(r) > candidate_set_.sizeOfSet()) return -1;
  boundingSet = &bounding_set_;
  return r;
}

namespace {
// Packets per second a request allows at its overhead. A zero overhead allows any rate.
float MaxPacketRate(uint32_t kbit, uint32_t overhead) {
  if (overhead == 0) return std::numeric_limits<float>::infinity();
  // 100 kbit/s at 40 bytes of overhead gives 100000 / 320 = 312.5 packets per second, the point
  // where headers use up the whole rate.
  return static_cast<float>(static_cast<double>(kbit * 1000u) / static_cast<double>(overhead * 8u));
}
}  // namespace

// Treats each request as a line: the media rate left falls as the packet rate rises, and faster
// with a larger overhead. The bounding set is the lower edge of all these lines. numCandidates
// must equal the number of non-zero entries, because the count derived from it ends the main loop.
int32_t TMMBRHelper::FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidateSet) {
  ScopedCriticalSection l(critical_section_);
  uint32_t remaining = static_cast<uint32_t>(numCandidates);
  const uint32_t size = candidateSet.sizeOfSet();
  VerifyAndAllocateBoundingSet(size);
  if (numCandidates == 1) {
    uint32_t copied = 0;
    for (uint32_t i = 0; i < size; ++i) {
      if (candidateSet.Tmmbr(i)) {
        bounding_set_.AddEntry(candidateSet.Tmmbr(i), candidateSet.PacketOH(i), candidateSet.Ssrc(i));
        ++copied;
      }
    }
    return copied == 1 ? 1 : -1;
  }
  // Sort by overhead, stable.
  for (uint32_t i = size; i > 1; --i)
    for (uint32_t j = 0; j + 1 < i; ++j)
      if (candidateSet.PacketOH(j) > candidateSet.PacketOH(j + 1)) candidateSet.SwapEntries(j, j + 1);
  // Per overhead keep only the smallest request.
  for (uint32_t i = 0; i < size; ++i) {
    if (!candidateSet.Tmmbr(i)) continue;
    uint32_t current_oh = candidateSet.PacketOH(i);
    uint32_t current_min = candidateSet.Tmmbr(i);
    uint32_t current_idx = i;
    for (uint32_t j = i + 1; j < size; ++j) {
      // Of two equal smallest requests the first is kept. With 500 and 300 kbit/s both at 40
      // bytes, only 300 remains.
      if (candidateSet.PacketOH(j) == current_oh && candidateSet.Tmmbr(j) && candidateSet.Tmmbr(j) < current_min) {
        current_min = candidateSet.Tmmbr(j);
        current_idx = j;
      }
    }
    for (uint32_t j = 0; j < size; ++j) {
      if (candidateSet.PacketOH(j) == current_oh && j != current_idx && candidateSet.Tmmbr(j)) {
        candidateSet.ClearEntry(j);
        --remaining;
      }
    }
  }
  // The smallest request starts the bounding set.
  uint32_t min_idx = 0;
  uint32_t min_rate = 0xFFFFFFFF;
  for (uint32_t i = 0; i < size; ++i) {
    // On equal rates the later entry wins; after the sort it has the larger overhead and is
    // therefore the tighter limit.
    if (candidateSet.Tmmbr(i) && candidateSet.Tmmbr(i) <= min_rate) {
      min_rate = candidateSet.Tmmbr(i);
      min_idx = i;
    }
  }
  int32_t num_bounding = 0;
  bounding_set_.SetEntry(0, candidateSet.Tmmbr(min_idx), candidateSet.PacketOH(min_idx), candidateSet.Ssrc(min_idx));
  ptr_intersection_bounding_set_[0] = 0;
  ptr_max_pr_bounding_set_[0] = MaxPacketRate(bounding_set_.Tmmbr(0), bounding_set_.PacketOH(0));
  ++num_bounding;
  candidateSet.ClearEntry(min_idx);
  --remaining;
  for (uint32_t i = 0; i < size; ++i) {
    // A request with a higher or equal rate and a smaller overhead than the first entry lies above
    // it at every packet rate, so it can never be the limit.
    if (candidateSet.Tmmbr(i) && candidateSet.PacketOH(i) < bounding_set_.PacketOH(0)) {
      candidateSet.ClearEntry(i);
      --remaining;
    }
  }
  if (remaining == 0) return num_bounding;
  bool get_new_candidate = true;
  uint32_t cur_candidate_tmmbr = 0, cur_candidate_oh = 0, cur_candidate_ssrc = 0;
  int32_t i = 1;
  int32_t last = 0;
  while (remaining > 0) {
    if (get_new_candidate) {
      // The entries are sorted, so this picks the waiting request with the smallest overhead.
      for (uint32_t j = 0; j < size; ++j) {
        if (candidateSet.Tmmbr(j)) {
          cur_candidate_tmmbr = candidateSet.Tmmbr(j);
          cur_candidate_oh = candidateSet.PacketOH(j);
          cur_candidate_ssrc = candidateSet.Ssrc(j);
          candidateSet.ClearEntry(j);
          break;
        }
      }
    }
    uint32_t dr = cur_candidate_tmmbr - bounding_set_.Tmmbr(last);
    uint32_t doh = (cur_candidate_oh - bounding_set_.PacketOH(last)) * 8u;
    // Equal overheads give an infinite crossing rate instead of a division by zero.
    float u = doh == 0 ? std::numeric_limits<float>::infinity()
                       : static_cast<float>(static_cast<double>(dr) * 1000.0 / static_cast<double>(doh));
    // u is the packet rate at which the candidate drops below the last entry. If that entry itself
    // only takes over at u or later, the candidate is already lower by then.
    if (ptr_intersection_bounding_set_[i - 1] >= u) {
      // The last bounding entry no longer bounds anything: drop it and retry.
      bounding_set_.ClearEntry(static_cast<uint32_t>(last));
      ptr_intersection_bounding_set_[last] = 0;
      ptr_max_pr_bounding_set_[last] = 0;
      --i;
      --last;
      --num_bounding;
      // The candidate was cleared from its set when picked and exists only in the cur_ variables,
      // so it must be compared with the previous entry before another is fetched.
      get_new_candidate = false;
      if (last < 0) {
        // Nothing left to compare against: the candidate starts the set afresh.
        i = 1;
        last = 0;
        num_bounding = 1;
        bounding_set_.SetEntry(0, cur_candidate_tmmbr, cur_candidate_oh, cur_candidate_ssrc);
        ptr_intersection_bounding_set_[0] = 0;
        ptr_max_pr_bounding_set_[0] = MaxPacketRate(cur_candidate_tmmbr, cur_candidate_oh);
        --remaining;
        get_new_candidate = true;
      }
    } else {
      // The candidate matters only if it crosses before the last entry reaches zero media rate.
      // Last entry 100 kbit/s at 20 bytes, candidate 150 at 40: u = 50000 / 160 = 312.5, below the
      // last entry's 625, so it is added.
      if (ptr_max_pr_bounding_set_[i - 1] > u) {
        bounding_set_.SetEntry(static_cast<uint32_t>(i), cur_candidate_tmmbr, cur_candidate_oh, cur_candidate_ssrc);
        ptr_intersection_bounding_set_[i] = u;
        ptr_max_pr_bounding_set_[i] = MaxPacketRate(cur_candidate_tmmbr, cur_candidate_oh);
        ++num_bounding;
        ++i;
        ++last;
      }
      // Added or rejected, the candidate is now used up.
      --remaining;
      get_new_candidate = true;
    }
  }
  // Entries past the bounding set's count were cleared above; keep the length honest.
  bounding_set_.VerifyAndAllocateSetKeepingData(static_cast<uint32_t>(num_bounding));
  return num_bounding;
}

bool TMMBRHelper::IsOwner(uint32_t ssrc, uint32_t length) const {
  ScopedCriticalSection l(critical_section_);
  if (length == 0) return false;
  // length is meant to be the count the search returned; the second test keeps a larger value
  // inside the allocated entries.
  for (uint32_t i = 0; i < length && i < bounding_set_.sizeOfSet(); ++i)
    if (bounding_set_.Ssrc(i) == ssrc) return true;
  return false;
}

bool TMMBRHelper::CalcMinBitRate(uint32_t* min_kbit) const {
  ScopedCriticalSection l(critical_section_);
  if (candidate_set_.sizeOfSet() == 0) return false;
  *min_kbit = 0xFFFFFFFF;
  for (uint32_t i = 0; i < candidate_set_.lengthOfSet(); ++i) {
    uint32_t v = candidate_set_.Tmmbr(i);
    // Each entry counts as at least 30 kbit/s, so requests of 20 and 500 give 30.
    if (v < 30) v = 30;
    if (v < *min_kbit) *min_kbit = v;
  }
  // Still the start value when storage exists but no entry was set, which is reported as no limit.
  return *min_kbit != 0xFFFFFFFF;
}

}  // namespace engine
