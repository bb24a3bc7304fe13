// RED unwrapping and FEC recovery for received video.
#include "engine/rtp/receiver_fec.h"

#include <cstring>

#include "engine/rtp/rtp_header_parser.h"
#include "engine/system/trace.h"

namespace engine {

// Splits RED payloads into media and FEC blocks, queues them for recovery and passes media packets
// to the owner. AddReceivedFECPacket copies the blocks into received_. ProcessReceivedFEC then
// delivers the front entry if it is media, runs recovery and delivers what recovered_ holds. Both
// kinds go out through Deliver, which parses the RTP header again from the stored bytes.
// SetFecPayloadType has to come first, since packets are refused while the type is 255.
ReceiverFEC::ReceiverFEC(int32_t id, RecoveredPacketReceiver* owner) : id_(id), owner_(owner), fec_(id) {}

ReceiverFEC::~ReceiverFEC() {
  received_.clear();
  fec_.ForgetRecoveryState(&recovered_);
}

int32_t ReceiverFEC::AddReceivedFECPacket(const RTPHeader& header, const uint8_t* packet, uint16_t payload_length,
                                          bool& fec_packet) {
  fec_packet = false;
  if (payload_type_fec_ == 255 || packet == nullptr) return -1;
  const size_t h = header.header.headerLength;
  const size_t n = payload_length;
  // Ensures that red[0] exists and that header plus payload fit a FecPacket buffer, which bounds
  // the copies further down.
  if (n < 1 || h < kRtpHeaderSize || h + n > kFecPacketBufferSize) return -1;
  const uint8_t* red = packet + h;
  const uint8_t block_pt = red[0] & 0x7F;

  ReceivedFecPacket first;
  first.seqNum = header.header.sequenceNumber;
  first.pkt = std::make_shared<FecPacket>();
  if (block_pt == payload_type_fec_) {
    first.isFec = true;
    fec_packet = true;
  }
  // Rebuilds a plain RTP packet: the original header with its marker bit kept, the RED payload
  // type replaced by the block's own, then the block.
  auto media_block = [&](ReceivedFecPacket& entry, const uint8_t* block, size_t length) {
    std::memcpy(entry.pkt->data, packet, h);
    entry.pkt->data[1] = static_cast<uint8_t>((entry.pkt->data[1] & 0x80) | block_pt);
    std::memcpy(entry.pkt->data + h, block, length);
    entry.pkt->length = static_cast<uint16_t>(h + length);
  };
  // FEC is stored without the RTP header, so the SSRC is taken from header bytes 8 to 11 and kept
  // beside it.
  auto fec_block = [&](ReceivedFecPacket& entry, const uint8_t* block, size_t length) {
    entry.ssrc = (uint32_t{packet[8]} << 24) | (uint32_t{packet[9]} << 16) | (uint32_t{packet[10]} << 8) | packet[11];
    std::memcpy(entry.pkt->data, block, length);
    entry.pkt->length = static_cast<uint16_t>(length);
  };

  size_t red_header = 1;
  bool have_second = false;
  ReceivedFecPacket second;
  if (red[0] & 0x80) {
    // Two blocks: only a zero timestamp offset and exactly one more (final) header.
    if (n < 5 || red[1] != 0 || red[2] > 3) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "Corrupt payload found in %s",
                 "engine::ReceiverFEC::AddReceivedFECPacket");
      return -1;
    }
    // Ten-bit length of the first block: red[2] = 1 and red[3] = 44 give 256 + 44 = 300 bytes. The
    // second block has no length field and takes what remains after the five header bytes.
    const size_t block_length = (static_cast<size_t>(red[2] & 0x03) << 8) | red[3];
    if ((red[4] & 0x80) != 0 || n - 5 < block_length) return -1;
    if (block_length > 0) {
      media_block(first, red + 5, block_length);
      second.isFec = true;
      fec_packet = true;
      second.seqNum = first.seqNum;
      second.ssrc = 0;
      second.pkt = std::make_shared<FecPacket>();
      std::memcpy(second.pkt->data, red + 5 + block_length, n - 5 - block_length);
      second.pkt->length = static_cast<uint16_t>(n - 5 - block_length);
      have_second = true;
    } else {
      red_header = 4;
    }
  }
  if (!have_second) {
    if (n < red_header) return -1;
    const size_t length = n - red_header;
    if (first.isFec)
      fec_block(first, red + red_header, length);
    else
      media_block(first, red + red_header, length);
  }
  // Concerns an FEC block without bytes, which is dropped with success; a media entry's length
  // includes its RTP header and so is not zero here.
  if (first.pkt->length == 0) return 0;
  // Media goes in ahead of its FEC block because ProcessReceivedFEC looks at the front entry alone
  // for immediate delivery.
  received_.push_back(first);
  if (have_second) received_.push_back(second);
  return 0;
}

int32_t ReceiverFEC::Deliver(const FecPacket& packet) {
  RTPHeader header;
  RTPHeaderParser parser(packet.data, packet.length);
  if (!parser.Parse(header)) return -1;
  const size_t h = header.header.headerLength;
  // Keeps the payload length computed below from going negative and wrapping in the 16-bit cast.
  if (h > packet.length) return -1;
  return owner_->ReceiveRecoveredPacket(header, packet.data + h, static_cast<uint16_t>(packet.length - h)) == 0 ? 0
                                                                                                              : -1;
}

int32_t ReceiverFEC::ProcessReceivedFEC() {
  if (!received_.empty()) {
    // A failed delivery returns before recovery runs.
    if (!received_.front().isFec && Deliver(*received_.front().pkt) != 0) return -1;
    if (fec_.RecoverFromReceived(&received_, &recovered_) != 0) return -1;
  }
  for (auto& r : recovered_) {
    if (r.returned) continue;
    if (Deliver(*r.pkt) != 0) return -1;
    // Set after success, so a failed packet still in the list is tried again on the next call
    // while delivered ones are skipped.
    r.returned = true;
  }
  return 0;
}

}  // namespace engine
