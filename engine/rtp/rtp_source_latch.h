// Symmetric latching of one received stream (RTP or RTCP) on its sender's address, as common
// user agents do it: the peer may send from any address of its own (multi-homed hosts, NAT,
// relays), so the first well-formed packet of the agreed stream latches its source, later
// packets must come from that source, and the stream moves only when a new source sends a run
// of packets of its own. One stray or spoofed datagram never moves the latch, and never locks
// the real stream out either. Pure bookkeeping: no sockets, no clock, no locking of its own.
#pragma once

#include <cstdint>

namespace engine {

class RtpSourceLatch {
 public:
  // Consecutive packets a new source must send, with no packet from the latched source in
  // between, before the stream moves to it.
  static constexpr int kRelatchPackets = 3;
  // Packets the latched source must have delivered before only the stream's own SSRC or the
  // agreed address may take it over. A source with a single packet may be a stray that got in
  // before the real stream: any steady source takes over from it.
  static constexpr int kSettledPackets = 2;

  // A new agreed peer (the address and port the session description gave): forgets the latch.
  void Reset(const char* agreed_ip, uint16_t agreed_port);
  // Forgets the latched source but keeps the agreed peer (the sources allowed have changed).
  void Unlatch();
  // Whether a packet of the stream from ip:port carrying `ssrc` is accepted. Call only for
  // packets whose form and payload type were checked (a packet that is not ours never
  // reaches the latch, so it cannot start or break a run).
  bool Accept(const char* ip, uint16_t port, uint32_t ssrc);

  bool Latched() const { return latched_; }
  // Latched on a source that has delivered enough packets to be the stream's (what a
  // symmetric sender may send to).
  bool Established() const { return latched_ && delivered_ >= kSettledPackets; }
  const char* LatchedIp() const { return source_.ip; }
  uint16_t LatchedPort() const { return source_.port; }
  uint32_t Ssrc() const { return ssrc_; }

 private:
  struct Source {
    char ip[64] = {};
    uint16_t port = 0;
    bool Is(const char* other_ip, uint16_t other_port) const;
    void Set(const char* other_ip, uint16_t other_port);
  };
  void LatchOn(const char* ip, uint16_t port, uint32_t ssrc);

  Source agreed_;
  Source source_;
  bool latched_ = false;
  uint32_t ssrc_ = 0;
  int delivered_ = 0;
  Source candidate_;
  uint32_t candidate_ssrc_ = 0;
  int candidate_run_ = 0;
};

}  // namespace engine
