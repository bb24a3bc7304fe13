// Received media and FEC packets in any order and shape: recovery must stay inside the
// packet buffers and keep its lists bounded.
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <list>

#include "engine/rtp/forward_error_correction.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  engine::ForwardErrorCorrection fec(0);
  std::list<engine::RecoveredPacket> recovered;
  size_t pos = 0;
  // Each record: flags byte (bit 0 FEC, bit 1 run recovery now), sequence number (2),
  // length (2), then that many bytes (capped by what is left).
  std::list<engine::ReceivedFecPacket> received;
  while (pos + 5 <= size) {
    const uint8_t flags = data[pos];
    const uint16_t seq = static_cast<uint16_t>((data[pos + 1] << 8) | data[pos + 2]);
    size_t length = static_cast<size_t>((data[pos + 3] << 8) | data[pos + 4]);
    pos += 5;
    if (length > size - pos) length = size - pos;
    if (length > engine::kFecPacketBufferSize) length = engine::kFecPacketBufferSize;
    auto packet = std::make_shared<engine::FecPacket>();
    std::memcpy(packet->data, data + pos, length);
    packet->length = static_cast<uint16_t>(length);
    pos += length;
    received.push_back({seq, 0x01020304, (flags & 1) != 0, packet});
    if (flags & 2) {
      fec.RecoverFromReceived(&received, &recovered);
      if (recovered.size() > static_cast<size_t>(engine::kMaxMediaPackets)) std::abort();
      for (const auto& r : recovered)
        if (r.pkt == nullptr || r.pkt->length > engine::kFecPacketBufferSize) std::abort();
    }
  }
  fec.RecoverFromReceived(&received, &recovered);
  if (fec.stored_fec_packets() > static_cast<size_t>(engine::kMaxMediaPackets)) std::abort();
  return 0;
}
