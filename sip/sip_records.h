// Parsed SIP header values: records of bounded text fields, sized by their content.
// Every write goes through SIPField, so no value outgrows its field's width.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

#include "sip/sip_text.h"

// Widths hold the long but valid values peers send (display names, user parts and parameters
// of several hundred characters); a message as a whole is bounded by kSIPMaxMessage.
struct SIPURI {
  SIPField<512> DisplayName;
  SIPField<16> Scheme;
  SIPField<512> User;  // user, or user ":" password
  SIPField<256> Host;
  SIPField<16> Port;   // kept as text
  SIPField<256> Maddr;
  SIPField<16> Transport;
  SIPField<128> UserParam;
  SIPField<515> Method;
  int32_t Ttl = 0;
  int32_t Lr = 0;
  SIPField<1024> OtherParams;
  SIPField<1024> Headers;
};

struct SIPNameAddr {
  SIPURI URI;
  SIPField<256> Tag;
  double Q = 0;
  int32_t Expires = 0;
  SIPField<1024> OtherParams;
};

struct SIPViaEntry {
  int32_t Used = 0;
  SIPField<16> Protocol;  // e.g. SIP/2.0/UDP
  SIPField<256> SentBy;
  SIPField<256> Branch;
  SIPField<64> Received;
  SIPField<256> Maddr;
  int32_t Rport = 0;
  int32_t Ttl = 0;
  SIPField<1024> OtherParams;
};

// As many Via values as a request can gather on its way (70 hops at most).
constexpr int kSIPMaxVia = 70;
constexpr int kSIPMaxRoutes = 10;

// A list of at most N entries holding only the entries written so far, so that a message
// with one Via pays for one. Reading past them gives an empty entry; writing entry i adds
// the empty entries before it. Clearing and assigning empty the entries in place (see
// SIPField), so the entries of a shared record stay where they are while it is parsed again.
template <typename T, size_t N>
class SIPBoundedList {
 public:
  static constexpr size_t Capacity = N;
  SIPBoundedList() = default;
  SIPBoundedList(const SIPBoundedList& other) : items_(other.begin(), other.end()), count_(other.count_) {}
  SIPBoundedList& operator=(const SIPBoundedList& other) {
    if (this == &other) return *this;
    clear();
    for (size_t i = 0; i < other.count_; ++i) (*this)[i] = other.items_[i];
    return *this;
  }
  SIPBoundedList& operator=(SIPBoundedList&& other) { return *this = static_cast<const SIPBoundedList&>(other); }
  T& operator[](size_t i) {
    assert(i < N);
    if (i >= items_.size()) items_.resize(i + 1);
    if (i >= count_) count_ = i + 1;
    return items_[i];
  }
  const T& operator[](size_t i) const {
    static const T kEmpty{};
    return i < count_ ? items_[i] : kEmpty;
  }
  size_t size() const { return count_; }
  void clear() {
    for (size_t i = 0; i < count_; ++i) items_[i] = T();
    count_ = 0;
  }
  auto begin() { return items_.begin(); }
  auto end() { return items_.begin() + static_cast<std::ptrdiff_t>(count_); }
  auto begin() const { return items_.begin(); }
  auto end() const { return items_.begin() + static_cast<std::ptrdiff_t>(count_); }

 private:
  std::vector<T> items_;
  size_t count_ = 0;  // entries in use; those past it are empty and kept for reuse
};

struct SIPViaList {
  SIPBoundedList<SIPViaEntry, kSIPMaxVia> Entries;
};

struct SIPRouteEntry {
  int32_t Used = 0;
  SIPURI URI;
  SIPField<1024> OtherParams;
};

struct SIPRouteList {
  SIPBoundedList<SIPRouteEntry, kSIPMaxRoutes> Entries;
};

struct SIPReferTo {
  SIPURI URI;
  SIPField<515> OtherParams;
};

struct SIPReferredBy {
  SIPURI URI;
  SIPField<128> Cid;
  SIPField<514> OtherParams;
};

struct SIPReplaces {
  SIPField<512> CallID;
  SIPField<256> ToTag;
  SIPField<256> FromTag;
  int32_t EarlyOnly = 0;
  SIPField<515> OtherParams;
};

struct SIPEventValue {
  SIPField<128> Package;
  SIPField<128> Id;
};

struct SIPSubscriptionStateValue {
  SIPField<128> State;
  SIPField<128> Reason;
  SIPField<8> RetryAfter;
  SIPField<9> Expires;
};

// The digest challenge of the last 401/407 and the state of our answers to it.
// The password is wiped when the record is cleared or destroyed.
struct SIPChallenge {
  SIPField<128> Realm;
  SIPField<64> Scheme;
  SIPField<128> URI;
  SIPField<128> UserName;
  SIPField<128> Password;
  SIPField<64> HeaderName;
  SIPField<64> Nonce;
  SIPField<64> Opaque;
  SIPField<64> Stale;
  SIPField<64> Algorithm;
  SIPField<64> Qop;
  SIPField<64> CNonce;
  SIPField<9> NC;
  SIPField<64> Response;  // 32 hexadecimal digits for MD5, 64 for SHA-256

  SIPChallenge() = default;
  SIPChallenge(const SIPChallenge&) = default;
  SIPChallenge& operator=(const SIPChallenge&) = default;
  ~SIPChallenge() { WipePassword(); }
  void WipePassword();
  void Clear();
};

// SDP of one side of a call: the audio section as parsed.
struct SDPSessionInfo {
  int32_t AudioPresent = 0;
  int32_t Spare[2] = {0, 0};
  SIPField<64> NetworkType;
  SIPField<64> AddressType;
  SIPField<129> ConnectionAddress;
  int32_t MediaPort = 0;
  SIPField<64> Transport;
  SIPField<130> Formats;
  int32_t PTime = -1;
  uint32_t OriginSessionId = 0;
  uint32_t OriginVersion = 0;
  int32_t Direction = 0;  // 0 sendrecv, 1 sendonly, 2 recvonly, -1 inactive
  SIPField<4099> Body;
};

// Gives a record back its empty state.
template <typename T>
void SIPClearRecord(T& record) {
  record = T();
}

int SIPCountListEntries(const SIPRouteList& list);
int SIPCountViaEntries(const SIPViaList& list);
