// TMMBR and TMMBN sets and the bounding-set computation (the requests that can limit
// some packet rate). A request with zero overhead is handled without dividing by it.
#pragma once

#include <cstdint>
#include <vector>

#include "engine/system/sync.h"

namespace engine {

// Keeps lists of bit-rate requests, each a rate, a packet overhead and an SSRC, and declares the
// helper that works out a bounding set from candidates. The helper owns three such lists by value,
// and callers fill and read them through the pointers its accessors return. Those pointers stay
// valid for as long as the helper lives.
class TMMBRSet {
 public:
  void VerifyAndAllocateSet(uint32_t minimumSize);
  void VerifyAndAllocateSetKeepingData(uint32_t minimumSize);
  uint32_t lengthOfSet() const { return length_; }
  uint32_t sizeOfSet() const { return static_cast<uint32_t>(data_.size()); }
  void clearSet() {
    data_.clear();
    length_ = 0;
  }
  // at() checks the index against the allocated size, not against length_, and throws
  // std::out_of_range beyond it. A negative index converts to a huge unsigned one and throws too.
  uint32_t Tmmbr(int i) const { return data_.at(i).tmmbr; }
  uint32_t PacketOH(int i) const { return data_.at(i).packet_oh; }
  uint32_t Ssrc(int i) const { return data_.at(i).ssrc; }
  void SetEntry(unsigned int i, uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet);
  void AddEntry(uint32_t tmmbrSet, uint32_t packetOHSet, uint32_t ssrcSet);
  void RemoveEntry(uint32_t sourceIdx);
  void SwapEntries(uint32_t firstIdx, uint32_t secondIdx);
  void ClearEntry(uint32_t idx) { SetEntry(idx, 0, 0, 0); }

 private:
  struct Entry {
    uint32_t tmmbr = 0;
    uint32_t packet_oh = 0;
    uint32_t ssrc = 0;
  };
  std::vector<Entry> data_;
  uint32_t length_ = 0;
};

class TMMBRHelper {
 public:
  TMMBRHelper();
  virtual ~TMMBRHelper();
  // These three inline getters take no lock, so whatever the caller does through the pointer is
  // not covered by critical_section_.
  TMMBRSet* BoundingSet() { return &bounding_set_; }
  TMMBRSet* CandidateSet() { return &candidate_set_; }
  TMMBRSet* BoundingSetToSend() { return &bounding_set_to_send_; }
  TMMBRSet* VerifyAndAllocateCandidateSet(uint32_t minimumSize);
  TMMBRSet* VerifyAndAllocateBoundingSet(uint32_t minimumSize);
  int32_t SetTMMBRBoundingSetToSend(const TMMBRSet* boundingSetToSend, uint32_t maxBitrateKbit);
  int32_t FindTMMBRBoundingSet(TMMBRSet*& boundingSet);
  bool IsOwner(uint32_t ssrc, uint32_t length) const;
  bool CalcMinBitRate(uint32_t* minBitrateKbit) const;

 protected:
  int32_t FindTMMBRBoundingSet(int32_t numCandidates, TMMBRSet& candidateSet);
  // Mutable so that const methods can enter it as well.
  mutable CriticalSectionWrapper critical_section_;

 private:
  TMMBRSet candidate_set_;
  TMMBRSet bounding_set_;
  TMMBRSet bounding_set_to_send_;
  std::vector<float> ptr_intersection_bounding_set_;
  std::vector<float> ptr_max_pr_bounding_set_;
};

}  // namespace engine
