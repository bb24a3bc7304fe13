// Generic forward error correction for RTP (one protection level over whole packets): the
// send side XORs groups of media packets into FEC packets chosen by packet masks, the
// receive side recovers a media packet whenever exactly one packet covered by an FEC
// packet is missing. Every length read from an FEC packet is checked against the buffer.
#pragma once

#include <cstddef>
#include <cstdint>
#include <list>
#include <memory>
#include <vector>

#include "engine/rtp/rtp_header_parser.h"

namespace engine {

constexpr size_t kFecPacketBufferSize = 1500;
constexpr int kMaxMediaPackets = 48;
constexpr size_t kFecHeaderSize = 10;
constexpr size_t kUlpHeaderSizeLBitSet = 8;
constexpr size_t kUlpHeaderSizeLBitClear = 4;
// The largest media packet whose FEC packet still fits an IPv4/UDP datagram of 1500 bytes:
// 1500 - 28 (IP and UDP) - 18 (FEC and ULP headers).
constexpr size_t kMaxMediaPacketLength = 1454;

enum FecMaskType { kFecMaskRandom = 0, kFecMaskBursty = 1 };

// One packet's bytes; shared between the lists that refer to it.
struct FecPacket {
  uint16_t length = 0;
  uint8_t data[kFecPacketBufferSize] = {0};
};
using FecPacketRef = std::shared_ptr<FecPacket>;

struct ReceivedFecPacket {
  uint16_t seqNum = 0;
  uint32_t ssrc = 0;
  bool isFec = false;
  FecPacketRef pkt;
};

struct RecoveredPacket {
  uint16_t seqNum = 0;
  bool wasRecovered = false;
  bool returned = false;
  uint8_t lengthRecovery[2] = {0, 0};
  FecPacketRef pkt;
};

// True when a is later than b in RTP sequence order (wrap-aware).
bool LaterSequenceNumber(uint16_t a, uint16_t b);

// The packet masks of m FEC packets over k media packets (1 <= m <= k <= 48): m rows of
// 2 bytes (k <= 16) or 6 bytes, most significant bit first for media packet 0.
std::vector<uint8_t> PacketMaskTable(FecMaskType type, int k, int m);

class ForwardErrorCorrection {
 public:
  explicit ForwardErrorCorrection(int32_t id);

  static int FecPacketCount(int num_media_packets, uint8_t protection_factor);

  // media: whole RTP packets in send order. fec_packets receives references to internal
  // buffers, valid until the next generation.
  int32_t GenerateFEC(const std::list<FecPacketRef>& media_packets, uint8_t protection_factor,
                      int num_important_packets, bool use_unequal_protection, FecMaskType mask_type,
                      std::list<FecPacketRef>* fec_packets);

  int32_t RecoverFromReceived(std::list<ReceivedFecPacket>* received_packets,
                              std::list<RecoveredPacket>* recovered_packets);
  void ForgetRecoveryState(std::list<RecoveredPacket>* recovered_packets);

  bool fec_received() const { return fec_received_; }
  size_t stored_fec_packets() const { return fec_packets_.size(); }

 private:
  struct ProtectedPacket {
    uint16_t seqNum;
    FecPacketRef pkt;
  };
  struct StoredFecPacket {
    uint16_t seqNum;
    uint32_t ssrc;
    FecPacketRef pkt;
    std::list<ProtectedPacket> protectedPackets;
  };

  void InsertMediaPacket(const ReceivedFecPacket& rx, std::list<RecoveredPacket>* recovered);
  void InsertFecPacket(const ReceivedFecPacket& rx, const std::list<RecoveredPacket>& recovered);
  void AttachToFecPackets(const RecoveredPacket& packet);
  bool RecoverPacket(const StoredFecPacket& fec, RecoveredPacket* recovered) const;

  int32_t id_;
  std::vector<FecPacketRef> generated_;
  std::list<StoredFecPacket> fec_packets_;
  bool fec_received_ = false;
};

}  // namespace engine
