// Symmetric latching of a received stream on its source; see the header for the rules.
#include "engine/rtp/rtp_source_latch.h"

#include <cstdio>
#include <cstring>

namespace engine {

bool RtpSourceLatch::Source::Is(const char* other_ip, uint16_t other_port) const {
  return port == other_port && std::strncmp(ip, other_ip, sizeof ip) == 0;
}

void RtpSourceLatch::Source::Set(const char* other_ip, uint16_t other_port) {
  std::snprintf(ip, sizeof ip, "%s", other_ip ? other_ip : "");
  port = other_port;
}

void RtpSourceLatch::Reset(const char* agreed_ip, uint16_t agreed_port) {
  *this = RtpSourceLatch();
  agreed_.Set(agreed_ip, agreed_port);
}

void RtpSourceLatch::Unlatch() {
  latched_ = false;
  delivered_ = 0;
  candidate_run_ = 0;
}

void RtpSourceLatch::LatchOn(const char* ip, uint16_t port, uint32_t ssrc) {
  source_.Set(ip, port);
  latched_ = true;
  ssrc_ = ssrc;
  delivered_ = 1;
  candidate_run_ = 0;
}

bool RtpSourceLatch::Accept(const char* ip, uint16_t port, uint32_t ssrc) {
  if (!ip) return false;
  if (!latched_) {
    LatchOn(ip, port, ssrc);
    return true;
  }
  if (source_.Is(ip, port)) {
    // The latched source may change its SSRC (a new stream after a re-offer, a relay that
    // switched streams); its packets stay ours. Any run of another source is broken.
    ssrc_ = ssrc;
    if (delivered_ < kSettledPackets) ++delivered_;
    candidate_run_ = 0;
    return true;
  }
  if (candidate_run_ > 0 && candidate_.Is(ip, port) && candidate_ssrc_ == ssrc) {
    ++candidate_run_;
  } else {
    candidate_.Set(ip, port);
    candidate_ssrc_ = ssrc;
    candidate_run_ = 1;
  }
  // Once the stream has settled, only its own SSRC (a relay that moved its port) or the
  // address the peer agreed to (the real peer after a spoofer got in first) may take it over;
  // before that, any steady source may, so a stray first packet cannot lock the stream out.
  const bool may_take_over = delivered_ < kSettledPackets || ssrc == ssrc_ || agreed_.Is(ip, port);
  if (!may_take_over || candidate_run_ < kRelatchPackets) return false;
  LatchOn(ip, port, ssrc);
  return true;
}

}  // namespace engine
