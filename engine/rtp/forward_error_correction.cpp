// FEC generation and recovery over whole RTP packets.
#include "engine/rtp/forward_error_correction.h"

#include <algorithm>
#include <cstring>

#include "engine/system/trace.h"

namespace engine {

namespace {

constexpr const char* kGenerateName = "engine::ForwardErrorCorrection::GenerateFEC";

// Network byte order, high byte first: the bytes 0x12 0x34 read as 0x1234. The sequence numbers,
// lengths and fixed mask rows in this code go through this pair of helpers, so the host's byte
// order does not matter.
uint16_t Get16(const uint8_t* p) { return static_cast<uint16_t>((p[0] << 8) | p[1]); }
void Put16(uint8_t* p, uint16_t v) {
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
}

// Rows given exactly; other rows follow the rule in PacketMaskTable.
struct FixedRow {
  int k, m;
  uint16_t masks[4];
};
// Both tables must have the same number of rows: PacketMaskTable binds one reference to either of
// them, which needs identical array types.
constexpr FixedRow kRandomRows[] = {
    {2, 2, {0xc000, 0x8000}},         {3, 2, {0xc000, 0xa000}},         {3, 3, {0xc000, 0xa000, 0x6000}},
    {4, 2, {0xc000, 0xb000}},         {4, 3, {0xc000, 0xb000, 0x6000}}, {4, 4, {0xc000, 0xa000, 0x3000, 0x5000}},
};
constexpr FixedRow kBurstyRows[] = {
    {2, 2, {0x8000, 0xc000}},         {3, 2, {0xc000, 0xa000}},         {3, 3, {0x8000, 0xc000, 0x6000}},
    {4, 2, {0xa000, 0xd000}},         {4, 3, {0xc000, 0x6000, 0x9000}}, {4, 4, {0x8000, 0xc000, 0x6000, 0x3000}},
};

// Bit 0 is the top bit of a row's first byte. Bit 10 lands in byte 1 as 0x80 >> 2 = 0x20. The bit
// is ORed in, so setting it twice does no harm.
void SetBit(std::vector<uint8_t>& masks, int row, int width, int bit) {
  masks[static_cast<size_t>(row * width + bit / 8)] |= static_cast<uint8_t>(0x80 >> (bit % 8));
}

// Earliest sequence number first, which is what lets the pop_front calls below drop the oldest
// entries. Sorting a std::list relinks nodes, so elements are not copied.
template <typename T>
void SortBySequence(std::list<T>& list) {
  list.sort([](const T& a, const T& b) { return a.seqNum != b.seqNum && LaterSequenceNumber(b.seqNum, a.seqNum); });
}

}  // namespace

// A plain comparison, except when one number is below 0x00FF and the other above 0xFF00. The pair
// is then taken to straddle the wrap and the smaller number is the later one: 3 is later than
// 65535. Equal numbers are not later than each other, as the sort needs.
bool LaterSequenceNumber(uint16_t a, uint16_t b) {
  if (a == b) return false;
  const bool wrapped = (a < 0x00FF && b > 0xFF00) || (b < 0x00FF && a > 0xFF00);
  if (wrapped) return a < b;
  return a > b;
}

// Tries the fixed rows first, then builds the masks by rule. Bursty masks exist only up to 12
// media packets; larger groups use the random rows and the interleaved rule whatever the type.
// Arguments out of range give an empty vector, so callers must keep 1 <= m <= k <= 48 before they
// index the result.
std::vector<uint8_t> PacketMaskTable(FecMaskType type, int k, int m) {
  if (k < 1 || k > kMaxMediaPackets || m < 1 || m > k) return {};
  const int width = k <= 16 ? 2 : 6;
  std::vector<uint8_t> masks(static_cast<size_t>(m * width), 0);
  const auto& rows = type == kFecMaskBursty && k <= 12 ? kBurstyRows : kRandomRows;
  for (const auto& row : rows) {
    if (row.k == k && row.m == m) {
      for (int i = 0; i < m; ++i) Put16(&masks[static_cast<size_t>(i * width)], row.masks[i]);
      return masks;
    }
  }
  if (m == 1) {
    for (int j = 0; j < k; ++j) SetBit(masks, 0, width, j);
  } else if (type == kFecMaskBursty && k <= 12) {
    // Consecutive runs: FEC packet i covers the i-th run of about k/m neighbours and the
    // packet before it, so a burst is spread over several FEC packets.
    for (int j = 0; j < k; ++j) {
      // With k = 6 and m = 3, packets 0-1, 2-3 and 4-5 belong to rows 0, 1 and 2. The last packet
      // of a run also goes into the next row, so the rows cover {0,1}, {1,2,3} and {3,4,5}.
      const int i = j * m / k;
      SetBit(masks, i, width, j);
      if (i + 1 < m && (j + 1) * m / k != i) SetBit(masks, i + 1, width, j);
    }
  } else {
    // Interleaved: FEC packet i covers every m-th packet from i, and each packet is also
    // covered by the next row, so any single loss in a group is recoverable twice over.
    for (int j = 0; j < k; ++j) {
      // With k = 6 and m = 3 the rows cover {0,2,3,5}, {0,1,3,4} and {1,2,4,5}.
      SetBit(masks, j % m, width, j);
      SetBit(masks, (j + 1) % m, width, j);
    }
  }
  return masks;
}

// One buffer for each FEC packet a single generation can need, since FecPacketCount never exceeds
// the number of media packets. GenerateFEC reuses them instead of allocating.
ForwardErrorCorrection::ForwardErrorCorrection(int32_t id) : id_(id) {
  for (int i = 0; i < kMaxMediaPackets; ++i) generated_.push_back(std::make_shared<FecPacket>());
}

// The factor is a fraction of 256, rounded to nearest: 10 packets at 64 give (640 + 128) >> 8 = 3.
// A nonzero factor asks for at least one FEC packet, and the final minimum turns that back to 0
// when there are no media packets.
int ForwardErrorCorrection::FecPacketCount(int num_media_packets, uint8_t protection_factor) {
  int count = (num_media_packets * protection_factor + (1 << 7)) >> 8;
  if (count == 0 && protection_factor > 0) count = 1;
  return std::min(count, num_media_packets);
}

// Works in three stages: validate the input, build one mask row per FEC packet with columns
// counted from the first sequence number, then XOR the media packets selected by each row into its
// buffer. Failures return -1 before anything is added to the output list. Success can leave the
// list empty, when the protection factor is 0.
int32_t ForwardErrorCorrection::GenerateFEC(const std::list<FecPacketRef>& media_packets, uint8_t protection_factor,
                                            int num_important_packets, bool use_unequal_protection,
                                            FecMaskType mask_type, std::list<FecPacketRef>* fec_packets) {
  const int num_media = static_cast<int>(media_packets.size());
  if (media_packets.empty()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet list is empty", kGenerateName);
    return -1;
  }
  if (fec_packets == nullptr || !fec_packets->empty()) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s FEC packet list is not empty", kGenerateName);
    return -1;
  }
  if (num_media > kMaxMediaPackets) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s can only protect %d media packets per frame; %d requested",
               kGenerateName, kMaxMediaPackets, num_media);
    return -1;
  }
  if (num_important_packets > num_media) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_,
               "Number of important packets (%d) greater than number of media packets (%d)", num_important_packets,
               num_media);
    return -1;
  }
  if (num_important_packets < 0) {
    Trace::Add(kTraceError, kTraceRtpRtcp, id_, "Number of important packets (%d) less than zero",
               num_important_packets);
    return -1;
  }
  // The lower limit keeps the later subtraction of the RTP header size from wrapping around in
  // unsigned arithmetic. The upper limit ensures that the payload and up to 18 bytes of FEC
  // headers fit the 1500-byte buffer.
  for (const auto& media : media_packets) {
    if (media == nullptr || media->length < kRtpHeaderSize) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) is smaller than RTP header",
                 kGenerateName, media ? media->length : 0);
      return -1;
    }
    if (media->length > kMaxMediaPacketLength) {
      Trace::Add(kTraceError, kTraceRtpRtcp, id_, "%s media packet (%d bytes) with overhead is larger than MTU(%d)",
                 kGenerateName, media->length, 1500);
      return -1;
    }
  }
  const int num_fec = FecPacketCount(num_media, protection_factor);
  if (num_fec == 0) return 0;
  // The buffers must be cleared because the length is built up as a maximum from 0 and a row may
  // cover no packet at all. Clearing happens in place, so references handed out by the previous
  // call change too.
  for (int i = 0; i < num_fec; ++i) {
    *generated_[static_cast<size_t>(i)] = FecPacket();
    fec_packets->push_back(generated_[static_cast<size_t>(i)]);
  }

  // Masks over the media list, then spread over gaps in its sequence numbers.
  const int width = num_media <= 16 ? 2 : 6;
  std::vector<uint8_t> masks(static_cast<size_t>(num_fec * width), 0);
  // The first m1 rows cover only the important packets, which are the first ones in the list; the
  // remaining rows cover the whole list. With 8 media packets, 3 of them important, and 4 FEC
  // packets, m1 = min(3, 2) = 2, leaving two rows for all 8. Since m1 never exceeds the important
  // count, the table's m <= k rule holds.
  int m1 = 0;
  if (use_unequal_protection && num_important_packets > 0) {
    m1 = std::min(num_important_packets, num_fec / 2);
    if (num_fec == 1 && num_media > 2 * num_important_packets) m1 = 0;
  }
  if (m1 > 0) {
    const auto important = PacketMaskTable(mask_type, num_important_packets, m1);
    const int iw = num_important_packets <= 16 ? 2 : 6;
    // Copied row by row because the widths can differ: 3 important packets out of 20 give 2-byte
    // rows that go into 6-byte ones. The extra bytes stay zero.
    for (int r = 0; r < m1; ++r)
      std::memcpy(&masks[static_cast<size_t>(r * width)], &important[static_cast<size_t>(r * iw)],
                  static_cast<size_t>(std::min(iw, width)));
  }
  if (num_fec - m1 > 0) {
    const auto rest = PacketMaskTable(mask_type, num_media, num_fec - m1);
    std::memcpy(&masks[static_cast<size_t>(m1 * width)], rest.data(), rest.size());
  }

  std::vector<uint16_t> seq;
  for (const auto& media : media_packets) seq.push_back(Get16(&media->data[2]));
  int mask_bits = num_media;
  int mask_width = width;
  // The 16-bit cast makes the distance correct across the wrap: from 65534 to 1 is 3. Without gaps
  // it equals num_media - 1 and the masks can be used as they are.
  const uint16_t span = static_cast<uint16_t>(seq.back() - seq.front());
  if (num_media >= 2 && span != num_media - 1) {
    mask_width = span < 16 ? 2 : 6;
    std::vector<uint8_t> spread(static_cast<size_t>(num_fec * 6), 0);
    int column = 0;
    for (int j = 0; j < num_media && column < 48; ++j) {
      // Moves each list position to the column of its sequence number. For 100, 101, 104 the
      // columns are 0, 1 and 4: the third step adds 3 - 1 = 2 to a column already moved on to 2.
      // Skipped columns stay zero, so the receiver does not expect those packets. A row has 48
      // columns at most, so packets further on are left out of the masks.
      if (j > 0) column += static_cast<uint16_t>(seq[static_cast<size_t>(j)] - seq[static_cast<size_t>(j - 1)]) - 1;
      if (column >= 48) break;
      for (int r = 0; r < num_fec; ++r)
        if (masks[static_cast<size_t>(r * width + j / 8)] & (0x80 >> (j % 8))) SetBit(spread, r, 6, column);
      ++column;
    }
    mask_bits = std::min(column, 48);
    // The old masks may be overwritten only now, after the loop above has read them into the
    // spread rows.
    masks.assign(static_cast<size_t>(num_fec * mask_width), 0);
    for (int r = 0; r < num_fec; ++r)
      std::memcpy(&masks[static_cast<size_t>(r * mask_width)], &spread[static_cast<size_t>(r * 6)],
                  static_cast<size_t>(mask_width));
  }
  // The long form has 6 mask bytes per row and an 8-byte level header, the short form 2 and 4. The
  // choice holds for all FEC packets of this call, and the receiver learns it from bit 0x40 of the
  // first byte.
  const bool l_bit = mask_bits > 16 || mask_width == 6;
  const size_t ulp = l_bit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear;
  const int row_width = l_bit ? 6 : 2;
  std::vector<uint8_t> row_masks(static_cast<size_t>(num_fec * row_width), 0);
  for (int r = 0; r < num_fec; ++r)
    std::memcpy(&row_masks[static_cast<size_t>(r * row_width)], &masks[static_cast<size_t>(r * mask_width)],
                static_cast<size_t>(std::min(row_width, mask_width)));

  int r = 0;
  for (auto& fec : *fec_packets) {
    const uint8_t* mask = &row_masks[static_cast<size_t>(r * row_width)];
    bool first = true;
    int bit = 0;
    uint16_t prev = seq.front();
    size_t j = 0;
    for (const auto& media : media_packets) {
      // The column is the distance from the first sequence number, matching the spread masks
      // above. Summing 16-bit differences carries it over the wrap.
      bit += static_cast<uint16_t>(seq[j] - prev);
      prev = seq[j];
      ++j;
      if (bit >= row_width * 8) break;
      if (!(mask[bit / 8] & (0x80 >> (bit % 8)))) continue;
      const uint16_t payload_length = static_cast<uint16_t>(media->length - kRtpHeaderSize);
      uint8_t length_bytes[2];
      Put16(length_bytes, payload_length);
      uint8_t* out = fec->data;
      // Copying the first covered packet equals XORing it into the cleared buffer. Sequence number
      // and SSRC are not XORed: the receiver gets the first from the mask and the second from the
      // ssrc stored with the FEC packet.
      if (first) {
        out[0] = media->data[0];
        out[1] = media->data[1];
        std::memcpy(&out[4], &media->data[4], 4);
        out[8] = length_bytes[0];
        out[9] = length_bytes[1];
        std::memcpy(&out[kFecHeaderSize + ulp], &media->data[kRtpHeaderSize], payload_length);
        first = false;
      } else {
        out[0] ^= media->data[0];
        out[1] ^= media->data[1];
        for (int b = 4; b < 8; ++b) out[b] ^= media->data[b];
        out[8] ^= length_bytes[0];
        out[9] ^= length_bytes[1];
        // A shorter payload counts as padded with zeros. The XORed lengths let the receiver find
        // the true size: payloads of 100 and 60 bytes give 100 ^ 60 = 88, and 88 ^ 60 = 100 again.
        for (size_t b = 0; b < payload_length; ++b) out[kFecHeaderSize + ulp + b] ^= media->data[kRtpHeaderSize + b];
      }
      const uint16_t fec_length = static_cast<uint16_t>(payload_length + kFecHeaderSize + ulp);
      if (fec_length > fec->length) fec->length = fec_length;
    }
    uint8_t* out = fec->data;
    // The top two bits held XORed RTP version bits, which carry no information; they are replaced
    // by a zero bit and the mask-size flag. The lower six bits remain as recovery data.
    out[0] = static_cast<uint8_t>((out[0] & 0x3F) | (l_bit ? 0x40 : 0x00));
    // Each FEC packet carries the first media packet's sequence number as its base, even if its
    // own row does not cover that packet, because mask columns are counted from there.
    std::memcpy(&out[2], &media_packets.front()->data[2], 2);
    const uint16_t protection_length =
        fec->length >= kFecHeaderSize + ulp ? static_cast<uint16_t>(fec->length - kFecHeaderSize - ulp) : 0;
    if (fec->length < kFecHeaderSize + ulp) fec->length = static_cast<uint16_t>(kFecHeaderSize + ulp);
    Put16(&out[kFecHeaderSize], protection_length);
    std::memcpy(&out[12], mask, static_cast<size_t>(row_width));
    ++r;
  }
  return 0;
}

// Fills the open slots for this sequence number in the stored FEC packets. The slot shares
// ownership of the bytes, so they survive after the packet is trimmed from the recovered list.
void ForwardErrorCorrection::AttachToFecPackets(const RecoveredPacket& packet) {
  for (auto& fec : fec_packets_)
    for (auto& prot : fec.protectedPackets)
      if (prot.seqNum == packet.seqNum) prot.pkt = packet.pkt;
}

// A packet already listed is ignored, whether it was received twice or had been recovered before
// it arrived. Otherwise it is also attached to the FEC packets stored earlier, which may bring one
// of them down to a single missing packet.
void ForwardErrorCorrection::InsertMediaPacket(const ReceivedFecPacket& rx, std::list<RecoveredPacket>* recovered) {
  for (const auto& r : *recovered)
    if (r.seqNum == rx.seqNum) return;
  RecoveredPacket entry;
  entry.seqNum = rx.seqNum;
  entry.wasRecovered = false;
  entry.returned = true;
  entry.pkt = rx.pkt;
  recovered->push_back(entry);
  SortBySequence(*recovered);
  AttachToFecPackets(entry);
}

// Expects a non-null packet, which RecoverFromReceived checks. The received flag is set even if
// the packet is then dropped as a duplicate or malformed.
void ForwardErrorCorrection::InsertFecPacket(const ReceivedFecPacket& rx, const std::list<RecoveredPacket>& recovered) {
  fec_received_ = true;
  for (const auto& f : fec_packets_)
    if (f.seqNum == rx.seqNum) return;
  const FecPacket& pkt = *rx.pkt;
  // The FEC header and its mask must lie inside the packet.
  if (pkt.length < kFecHeaderSize + kUlpHeaderSizeLBitClear) return;
  // The flag decides how long the header is, so the length is checked once for the short form
  // before reading on and again for the form actually used.
  const bool l_bit = (pkt.data[0] & 0x40) != 0;
  const size_t ulp = l_bit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear;
  if (pkt.length < kFecHeaderSize + ulp) return;
  StoredFecPacket stored;
  stored.seqNum = rx.seqNum;
  stored.ssrc = rx.ssrc;
  stored.pkt = rx.pkt;
  // Mask bit n stands for base + n modulo 65536: with base 65535, bit 3 means sequence number 2.
  const uint16_t base = Get16(&pkt.data[2]);
  const int mask_bytes = l_bit ? 6 : 2;
  for (int b = 0; b < mask_bytes; ++b)
    for (int bit = 0; bit < 8; ++bit)
      if (pkt.data[12 + b] & (0x80 >> bit))
        stored.protectedPackets.push_back({static_cast<uint16_t>(base + b * 8 + bit), nullptr});
  if (stored.protectedPackets.empty()) {
    Trace::Add(kTraceWarning, kTraceRtpRtcp, id_, "FEC packet %u has an all-zero packet mask.", rx.seqNum);
    return;
  }
  // Links media that arrived before this FEC packet; AttachToFecPackets handles media that comes
  // later. Both are needed for the count of missing packets to be right in either order.
  for (auto& prot : stored.protectedPackets)
    for (const auto& r : recovered)
      if (r.seqNum == prot.seqNum) prot.pkt = r.pkt;
  fec_packets_.push_back(std::move(stored));
  SortBySequence(fec_packets_);
  if (fec_packets_.size() > static_cast<size_t>(kMaxMediaPackets)) fec_packets_.pop_front();
}

// XORs the packets present out of the FEC data, which leaves the missing one. Exactly one slot
// must be empty, as the caller ensures. On false the result is only partly filled and must not be
// used.
bool ForwardErrorCorrection::RecoverPacket(const StoredFecPacket& fec, RecoveredPacket* recovered) const {
  const FecPacket& in = *fec.pkt;
  const bool l_bit = (in.data[0] & 0x40) != 0;
  const size_t ulp = l_bit ? kUlpHeaderSizeLBitSet : kUlpHeaderSizeLBitClear;
  const size_t protection_length = Get16(&in.data[kFecHeaderSize]);
  // The protected payload must lie inside the FEC packet and fit behind an RTP header.
  if (kFecHeaderSize + ulp + protection_length > in.length ||
      protection_length + kRtpHeaderSize > kFecPacketBufferSize)
    return false;
  auto out = std::make_shared<FecPacket>();
  recovered->wasRecovered = true;
  recovered->returned = false;
  std::memcpy(&out->data[kRtpHeaderSize], &in.data[kFecHeaderSize + ulp], protection_length);
  recovered->lengthRecovery[0] = in.data[8];
  recovered->lengthRecovery[1] = in.data[9];
  out->data[0] = in.data[0];
  out->data[1] = in.data[1];
  std::memcpy(&out->data[4], &in.data[4], 4);
  // The SSRC is not part of the XOR data, so it is taken from the one stored with the FEC packet.
  out->data[8] = static_cast<uint8_t>(fec.ssrc >> 24);
  out->data[9] = static_cast<uint8_t>(fec.ssrc >> 16);
  out->data[10] = static_cast<uint8_t>(fec.ssrc >> 8);
  out->data[11] = static_cast<uint8_t>(fec.ssrc);
  uint16_t missing = 0;
  for (const auto& prot : fec.protectedPackets) {
    if (prot.pkt == nullptr) {
      missing = prot.seqNum;
      continue;
    }
    const FecPacket& media = *prot.pkt;
    if (media.length < kRtpHeaderSize) return false;
    out->data[0] ^= media.data[0];
    out->data[1] ^= media.data[1];
    for (int b = 4; b < 8; ++b) out->data[b] ^= media.data[b];
    const uint16_t payload_length = static_cast<uint16_t>(media.length - kRtpHeaderSize);
    recovered->lengthRecovery[0] ^= static_cast<uint8_t>(payload_length >> 8);
    recovered->lengthRecovery[1] ^= static_cast<uint8_t>(payload_length);
    for (size_t b = 0; b < payload_length && kRtpHeaderSize + b < kFecPacketBufferSize; ++b)
      out->data[kRtpHeaderSize + b] ^= media.data[kRtpHeaderSize + b];
  }
  // After the loop the length bytes hold the missing packet's payload size alone. It comes from
  // network data, so it is checked against the buffer before being stored.
  const size_t length = Get16(recovered->lengthRecovery) + kRtpHeaderSize;
  if (length > kFecPacketBufferSize) return false;
  // The top two bits came from the FEC header and the XORed media, so they are set to RTP version
  // 2 (binary 10).
  out->data[0] = static_cast<uint8_t>((out->data[0] | 0x80) & ~0x40);
  Put16(&out->data[2], missing);
  out->length = static_cast<uint16_t>(length);
  recovered->seqNum = missing;
  recovered->pkt = out;
  return true;
}

// Empties the received list, files each packet, then recovers as much as it can. Both lists
// persist between calls: FEC packets that still miss two or more packets wait for later arrivals.
// Apart from null list arguments, which give -1, the result is 0 even if nothing was recovered.
int32_t ForwardErrorCorrection::RecoverFromReceived(std::list<ReceivedFecPacket>* received,
                                                    std::list<RecoveredPacket>* recovered) {
  if (received == nullptr || recovered == nullptr) return -1;
  // With a full list and a jump of more than 48 in sequence number, the stored packets are treated
  // as belonging to an earlier stretch of the stream and dropped.
  if (recovered->size() == static_cast<size_t>(kMaxMediaPackets) && !received->empty() &&
      std::abs(static_cast<int>(received->front().seqNum) - static_cast<int>(recovered->back().seqNum)) >
          kMaxMediaPackets)
    ForgetRecoveryState(recovered);
  while (!received->empty()) {
    const ReceivedFecPacket rx = received->front();
    received->pop_front();
    if (rx.pkt == nullptr) continue;
    if (rx.isFec)
      InsertFecPacket(rx, *recovered);
    else
      InsertMediaPacket(rx, recovered);
  }
  while (recovered->size() > static_cast<size_t>(kMaxMediaPackets)) recovered->pop_front();

  auto it = fec_packets_.begin();
  while (it != fec_packets_.end()) {
    int missing = 0;
    // Counting stops at 2, since two or more missing packets are all handled the same way.
    for (const auto& prot : it->protectedPackets)
      if (prot.pkt == nullptr && ++missing >= 2) break;
    if (missing == 1) {
      RecoveredPacket packet;
      const bool ok = RecoverPacket(*it, &packet);
      // Erased whether or not recovery worked, so a bad FEC packet is not retried. This must
      // follow RecoverPacket, which still reads the entry.
      fec_packets_.erase(it);
      if (ok) {
        recovered->push_back(packet);
        SortBySequence(*recovered);
        AttachToFecPackets(packet);
        while (recovered->size() > static_cast<size_t>(kMaxMediaPackets)) recovered->pop_front();
      }
      // A recovered packet may complete an earlier entry, so the scan starts over. If one FEC
      // packet covers A and B, a later one B and C, and only C arrived, the second yields B and
      // the first then yields A. Each restart follows an erase, so the loop ends.
      it = fec_packets_.begin();
    } else if (missing == 0) {
      // Nothing left to recover, so the entry and its references to the media are released.
      it = fec_packets_.erase(it);
    } else {
      ++it;
    }
  }
  return 0;
}

// Clears the receive side only; the send buffers stay. A null list is allowed and leaves just the
// internal state to be reset.
void ForwardErrorCorrection::ForgetRecoveryState(std::list<RecoveredPacket>* recovered) {
  fec_received_ = false;
  if (recovered != nullptr) recovered->clear();
  fec_packets_.clear();
}

}  // namespace engine
