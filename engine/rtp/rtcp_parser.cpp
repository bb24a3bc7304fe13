// Compound RTCP parser. Every read is bounded by the current packet's end, which itself
// is checked against the datagram's end before the packet is entered.
#include "engine/rtp/rtcp_parser.h"

#include <cstring>

#include "engine/rtp/rtp_utility.h"

namespace engine::rtcp {

// Walks a compound RTCP datagram as a state machine that yields one packet header or item per
// step. Begin rewinds and Iterate dispatches on state_: at top level it reads the next common
// header and enters the matching parser, which fills packet_, sets packet_type_ and picks the
// state for the items that follow. When an item parser finds nothing more, it moves the cursor to
// the packet's end and the same call continues at top level. The parsers share the cursor, the
// current packet's end and the count of remaining blocks. Validation happens once, on
// construction, and a datagram that fails it yields nothing.
RTCPParserV2::RTCPParserV2(const uint8_t* data, size_t length, bool reduced_size)
    : ptr_rtcp_data_begin_(data),
      rtcp_reduced_size_enable_(reduced_size),
      ptr_rtcp_data_end_(data ? data + length : nullptr),
      ptr_rtcp_data_(data),
      ptr_rtcp_block_end_(nullptr) {
  std::memset(&packet_, 0, sizeof packet_);
  Validate();
}

// Checks the first header alone; later ones are checked as the walk reaches them. Unless reduced
// size is enabled, the datagram has to open with a sender report (200) or receiver report (201).
// Null data leaves valid_packet_ false.
void RTCPParserV2::Validate() {
  if (!ptr_rtcp_data_begin_) return;
  CommonHeader header;
  if (!RTCPParseCommonHeader(ptr_rtcp_data_begin_, ptr_rtcp_data_end_, header)) return;
  if (!rtcp_reduced_size_enable_ && header.PT != 200 && header.PT != 201) return;
  valid_packet_ = true;
}

// Can be called again to repeat the walk, since the start pointer is kept. The item count needs no
// reset because it is loaded from the header of a packet before its items are read.
RTCPPacketTypes RTCPParserV2::Begin() {
  ptr_rtcp_data_ = ptr_rtcp_data_begin_;
  state_ = State_TopLevel;
  return Iterate();
}

RTCPPacketTypes RTCPParserV2::Iterate() {
  // Cleared first, so a step that parses nothing returns kRtcpNotValidCode, the caller's signal to
  // stop.
  packet_type_ = kRtcpNotValidCode;
  if (!valid_packet_) return packet_type_;
  switch (state_) {
    case State_TopLevel: IterateTopLevel(); break;
    case State_ReportBlockItem: IterateReportBlockItem(); break;
    case State_SDESChunk: IterateSDESChunk(); break;
    case State_BYEItem: IterateBYEItem(); break;
    case State_ExtendedJitterItem: IterateExtendedJitterItem(); break;
    case State_RTPFB_NACKItem: IterateNACKItem(); break;
    case State_RTPFB_TMMBRItem: IterateTMMBRItem(); break;
    case State_RTPFB_TMMBNItem: IterateTMMBNItem(); break;
    case State_PSFB_SLIItem: IterateSLIItem(); break;
    case State_PSFB_RPSIItem: IterateRPSIItem(); break;
    case State_PSFB_FIRItem: IterateFIRItem(); break;
    case State_PSFB_AppItem: IteratePsfbAppItem(); break;
    case State_PSFB_REMBItem: IteratePsfbREMBItem(); break;
    case State_AppItem: IterateAppItem(); break;
    case State_XRItem: IterateTopLevel(); break;
  }
  return packet_type_;
}

// Reads the four bytes that RTCP packet types share. The caller still has to compare the length
// with the end of the datagram.
bool RTCPParserV2::RTCPParseCommonHeader(const uint8_t* begin, const uint8_t* end, CommonHeader& h) const {
  if (end - begin < 4) return false;
  // The first byte packs a two-bit version, a padding flag and five bits whose meaning depends on
  // the packet type: a count, a subtype or a feedback format.
  h.V = begin[0] >> 6;
  h.P = (begin[0] & 0x20) != 0;
  h.IC = begin[0] & 0x1f;
  h.PT = begin[1];
  // 16-bit arithmetic: a length field of 0xFFFF computes to 0 and ends the walk.
  h.LengthInOctets = static_cast<uint16_t>((ReadBigEndian16(begin + 2) + 1) * 4);
  // A zero length has to fail, because the top-level loop would otherwise stay on the same header.
  // As an example of a good one, a length field of 6 gives (6 + 1) * 4 = 28 bytes, a sender report
  // without report blocks.
  return h.V == 2 && h.LengthInOctets != 0;
}

// Skips whatever is unread in the current packet. ptr_rtcp_block_end_ must already describe that
// packet, which IterateTopLevel sees to before it calls a parser.
void RTCPParserV2::EndCurrentBlock() { ptr_rtcp_data_ = ptr_rtcp_block_end_; }

// Loops until a packet yields something or the data ends. A parser that returns false must have
// moved the cursor to the packet's end, or the loop would read the same header again.
void RTCPParserV2::IterateTopLevel() {
  for (;;) {
    CommonHeader header;
    if (!RTCPParseCommonHeader(ptr_rtcp_data_, ptr_rtcp_data_end_, header)) return;
    ptr_rtcp_block_end_ = ptr_rtcp_data_ + header.LengthInOctets;
    // A packet that claims to reach beyond the datagram ends the walk; its contents are not read.
    if (ptr_rtcp_block_end_ > ptr_rtcp_data_end_) return;
    switch (header.PT) {
      // Report and jitter packets return whatever their parser says, so a truncated report gives
      // kRtcpNotValidCode for this step. The types further down are skipped instead when their
      // parser refuses them.
      case 200:
        number_of_blocks_ = header.IC;
        ParseSR();
        return;
      case 201:
        number_of_blocks_ = header.IC;
        ParseRR();
        return;
      case 195:
        number_of_blocks_ = header.IC;
        ParseIJ();
        return;
      case 202:
        number_of_blocks_ = header.IC;
        if (ParseSDES()) return;
        break;
      case 203:
        number_of_blocks_ = header.IC;
        if (ParseBYE()) return;
        break;
      case 204:
        if (ParseAPP(header)) return;
        break;
      case 205:
      case 206:
        if (ParseFBCommon(header)) return;
        break;
      case 207:
        if (ParseXR()) return;
        break;
      // Unknown types are stepped over by their length, so known packets after them are still
      // reached.
      default:
        EndCurrentBlock();
        break;
    }
  }
}

// This wrapper and those below share one pattern: when the item parser has nothing left, it has
// already reset the state and the cursor, so the next packet is parsed within the same call and
// the caller sees no empty step in between.
void RTCPParserV2::IterateReportBlockItem() {
  if (!ParseReportBlockItem()) IterateTopLevel();
}
void RTCPParserV2::IterateSDESChunk() {
  if (!ParseSDESChunk()) IterateTopLevel();
}
void RTCPParserV2::IterateBYEItem() {
  if (!ParseBYEItem()) IterateTopLevel();
}
void RTCPParserV2::IterateExtendedJitterItem() {
  if (!ParseIJItem()) IterateTopLevel();
}
void RTCPParserV2::IterateNACKItem() {
  if (!ParseNACKItem()) IterateTopLevel();
}
void RTCPParserV2::IterateTMMBRItem() {
  if (!ParseTMMBRItem()) IterateTopLevel();
}
void RTCPParserV2::IterateTMMBNItem() {
  if (!ParseTMMBNItem()) IterateTopLevel();
}
void RTCPParserV2::IterateSLIItem() {
  if (!ParseSLIItem()) IterateTopLevel();
}
void RTCPParserV2::IterateRPSIItem() {
  if (!ParseRPSIItem()) IterateTopLevel();
}
void RTCPParserV2::IterateFIRItem() {
  if (!ParseFIRItem()) IterateTopLevel();
}
void RTCPParserV2::IteratePsfbAppItem() {
  if (!ParsePsfbAppItem()) IterateTopLevel();
}
void RTCPParserV2::IteratePsfbREMBItem() {
  if (!ParsePsfbREMBItem()) IterateTopLevel();
}
void RTCPParserV2::IterateAppItem() {
  if (!ParseAPPItem()) IterateTopLevel();
}

// Needs 8 bytes, the common header and the sender's SSRC. A report without blocks also enters the
// item state; the next step then finds a zero count and moves on.
bool RTCPParserV2::ParseRR() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 8) {
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpRrCode;
  packet_.RR.SenderSSRC = ReadBigEndian32(ptr_rtcp_data_ + 4);
  packet_.RR.NumberOfReportBlocks = number_of_blocks_;
  ptr_rtcp_data_ += 8;
  state_ = State_ReportBlockItem;
  return true;
}

// Needs 28 bytes: header, SSRC and 20 bytes of sender information. The report blocks come out of
// later steps.
bool RTCPParserV2::ParseSR() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 28) {
    EndCurrentBlock();
    return false;
  }
  const uint8_t* p = ptr_rtcp_data_;
  packet_type_ = kRtcpSrCode;
  packet_.SR.SenderSSRC = ReadBigEndian32(p + 4);
  packet_.SR.NTPMostSignificant = ReadBigEndian32(p + 8);
  packet_.SR.NTPLeastSignificant = ReadBigEndian32(p + 12);
  packet_.SR.RTPTimestamp = ReadBigEndian32(p + 16);
  packet_.SR.SenderPacketCount = ReadBigEndian32(p + 20);
  packet_.SR.SenderOctetCount = ReadBigEndian32(p + 24);
  packet_.SR.NumberOfReportBlocks = number_of_blocks_;
  // With no blocks announced, the rest of the packet is passed over at once and the next step
  // starts at top level.
  if (number_of_blocks_ != 0) {
    ptr_rtcp_data_ += 28;
    state_ = State_ReportBlockItem;
  } else {
    state_ = State_TopLevel;
    EndCurrentBlock();
  }
  return true;
}

bool RTCPParserV2::ParseReportBlockItem() {
  // Both the announced count and the bytes present limit the items: a header claiming three blocks
  // with 48 bytes left yields two. Bytes after the last counted block are skipped.
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 24 || number_of_blocks_ == 0) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  const uint8_t* p = ptr_rtcp_data_;
  packet_.ReportBlockItem.SSRC = ReadBigEndian32(p);
  packet_.ReportBlockItem.FractionLost = p[4];
  packet_.ReportBlockItem.CumulativeNumOfPacketsLost = ReadBigEndian24(p + 5);
  packet_.ReportBlockItem.ExtendedHighestSequenceNumber = ReadBigEndian32(p + 8);
  packet_.ReportBlockItem.Jitter = ReadBigEndian32(p + 12);
  packet_.ReportBlockItem.LastSR = ReadBigEndian32(p + 16);
  packet_.ReportBlockItem.DelayLastSR = ReadBigEndian32(p + 20);
  ptr_rtcp_data_ += 24;
  --number_of_blocks_;
  packet_type_ = kRtcpReportBlockItemCode;
  return true;
}

// No size check is needed, as an accepted header has a nonzero length in multiples of 4 and so
// covers the 4 bytes skipped here.
bool RTCPParserV2::ParseIJ() {
  ptr_rtcp_data_ += 4;
  packet_type_ = kRtcpExtendedIjCode;
  state_ = State_ExtendedJitterItem;
  return true;
}

// Items are one 32-bit jitter value apiece, limited by the header's count as well as by the
// packet's end.
bool RTCPParserV2::ParseIJItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 4 || number_of_blocks_ == 0) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_.ExtendedJitterReportItem.Jitter = ReadBigEndian32(ptr_rtcp_data_);
  ptr_rtcp_data_ += 4;
  --number_of_blocks_;
  packet_type_ = kRtcpExtendedIjItemCode;
  return true;
}

// Reports the packet itself and leaves the cursor at the first chunk. A header with nothing behind
// it is skipped.
bool RTCPParserV2::ParseSDES() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 8) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  ptr_rtcp_data_ += 4;
  state_ = State_SDESChunk;
  packet_type_ = kRtcpSdesCode;
  return true;
}

// Returns the next chunk that carries a CNAME. Chunks without one are walked through and not
// reported, and running off the packet's end inside a chunk abandons the rest of the packet.
bool RTCPParserV2::ParseSDESChunk() {
  if (number_of_blocks_ == 0) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  --number_of_blocks_;
  while (ptr_rtcp_data_ < ptr_rtcp_block_end_) {
    if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 4) {
      state_ = State_TopLevel;
      EndCurrentBlock();
      return false;
    }
    uint32_t ssrc = ReadBigEndian32(ptr_rtcp_data_);
    ptr_rtcp_data_ += 4;
    bool found_cname = false;
    // Counts from just after the SSRC, which is itself 4 bytes, so the count modulo 4 gives the
    // position within a 32-bit word of the chunk.
    int item_octets_read = 0;
    for (;;) {
      if (ptr_rtcp_data_ >= ptr_rtcp_block_end_) {
        state_ = State_TopLevel;
        EndCurrentBlock();
        return false;
      }
      uint8_t tag = *ptr_rtcp_data_++;
      ++item_octets_read;
      if (tag == 0) {
        // A chunk is padded to a 32-bit boundary. A CNAME of 3 characters takes 5 bytes and the
        // end marker makes 6, so two more are skipped; with 5 characters the total is already 8
        // and none are.
        while (item_octets_read % 4 != 0 && ptr_rtcp_data_ < ptr_rtcp_block_end_) {
          ++ptr_rtcp_data_;
          ++item_octets_read;
        }
        break;
      }
      if (ptr_rtcp_data_ >= ptr_rtcp_block_end_) {
        state_ = State_TopLevel;
        EndCurrentBlock();
        return false;
      }
      uint8_t len = *ptr_rtcp_data_++;
      ++item_octets_read;
      if (tag == 1) {
        // The text must end before the packet does: a CNAME without its end marker is refused.
        if (ptr_rtcp_block_end_ - ptr_rtcp_data_ <= len) {
          state_ = State_TopLevel;
          EndCurrentBlock();
          return false;
        }
        for (uint8_t i = 0; i < len; ++i) {
          uint8_t c = ptr_rtcp_data_[i];
          // Accepts printable characters from space to '{', without '%' and backslash. One other
          // character gives up the whole SDES packet.
          if (c < ' ' || c > '{' || c == '%' || c == '\\') {
            state_ = State_TopLevel;
            EndCurrentBlock();
            return false;
          }
          packet_.CName.CName[i] = static_cast<char>(c);
        }
        // The length is at most 255 and the array holds 256, so the terminator fits.
        packet_.CName.CName[len] = 0;
        packet_.CName.SenderSSRC = ssrc;
        packet_type_ = kRtcpSdesChunkCode;
        found_cname = true;
      } else if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < len) {
        state_ = State_TopLevel;
        EndCurrentBlock();
        return false;
      }
      ptr_rtcp_data_ += len;
      item_octets_read += len;
    }
    // Tested after the end marker and padding are consumed, so the cursor already stands at the
    // next chunk when a CNAME is returned.
    if (found_cname) return true;
  }
  state_ = State_TopLevel;
  EndCurrentBlock();
  return false;
}

// Yields the first item in the same step, with no separate step for the header. A BYE that
// announces no sources is therefore skipped entirely.
bool RTCPParserV2::ParseBYE() {
  ptr_rtcp_data_ += 4;
  state_ = State_BYEItem;
  return ParseBYEItem();
}

bool RTCPParserV2::ParseBYEItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 4 || number_of_blocks_ == 0) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpByeCode;
  packet_.BYE.SenderSSRC = ReadBigEndian32(ptr_rtcp_data_);
  ptr_rtcp_data_ += 4;
  // Reports the first SSRC alone and steps over the others if they are present: a count of 3 skips
  // 8 more bytes. Zeroing the count makes the next step leave the packet, which also passes over a
  // trailing reason text.
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ >= 4 * (number_of_blocks_ - 1)) ptr_rtcp_data_ += 4 * (number_of_blocks_ - 1);
  number_of_blocks_ = 0;
  return true;
}

// Handles a single VoIP metrics block. The first 8 bytes are the common header and the sender's
// SSRC, which is not stored; the SSRC that is reported comes from the block.
bool RTCPParserV2::ParseXR() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 8) {
    EndCurrentBlock();
    return false;
  }
  const uint8_t* block = ptr_rtcp_data_ + 8;
  // The block has a 4-byte header and a 32-byte body. Checking both here covers the fixed offsets
  // read below, the last of which ends at p + 31.
  if (ptr_rtcp_block_end_ - block < 4 + 32) {
    EndCurrentBlock();
    return false;
  }
  // Type 7 is the VoIP metrics block, and its length of 8 counts 32-bit words, matching the 32
  // bytes read.
  if (block[0] != 7 || block[1] != 0 || block[3] != 8) {
    EndCurrentBlock();
    return false;
  }
  const uint8_t* p = block + 4;
  RTCPPacketXRVOIPMetricItem& m = packet_.XRVOIPMetricItem;
  m.SSRC = ReadBigEndian32(p);
  m.metric.lossRate = p[4];
  m.metric.discardRate = p[5];
  m.metric.burstDensity = p[6];
  m.metric.gapDensity = p[7];
  m.metric.burstDuration = ReadBigEndian16(p + 8);
  m.metric.gapDuration = ReadBigEndian16(p + 10);
  m.metric.roundTripDelay = ReadBigEndian16(p + 12);
  m.metric.endSystemDelay = ReadBigEndian16(p + 14);
  m.metric.signalLevel = p[16];
  m.metric.noiseLevel = p[17];
  m.metric.RERL = p[18];
  m.metric.Gmin = p[19];
  m.metric.Rfactor = p[20];
  m.metric.extRfactor = p[21];
  m.metric.MOSLQ = p[22];
  m.metric.MOSCQ = p[23];
  m.metric.RXconfig = p[24];
  m.metric.JBnominal = ReadBigEndian16(p + 26);
  m.metric.JBmax = ReadBigEndian16(p + 28);
  m.metric.JBabsMax = ReadBigEndian16(p + 30);
  packet_type_ = kRtcpXrVoipMetricCode;
  // Only the first block is examined; whatever follows in this packet is passed over.
  EndCurrentBlock();
  state_ = State_TopLevel;
  return true;
}

// Handles transport feedback (205) and payload-specific feedback (206), which share a 12-byte
// start: header, sender SSRC and media SSRC. The five count bits hold the feedback format here and
// do not count items. Formats with a body set an item state; the others finish the packet at once.
bool RTCPParserV2::ParseFBCommon(const CommonHeader& header) {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 12) {
    EndCurrentBlock();
    return false;
  }
  uint32_t sender = ReadBigEndian32(ptr_rtcp_data_ + 4);
  uint32_t media = ReadBigEndian32(ptr_rtcp_data_ + 8);
  ptr_rtcp_data_ += 12;
  if (header.PT == 205) {
    switch (header.IC) {
      case 1:
        packet_type_ = kRtcpRtpfbNackCode;
        packet_.NACK.SenderSSRC = sender;
        packet_.NACK.MediaSSRC = media;
        state_ = State_RTPFB_NACKItem;
        return true;
      case 3:
        packet_type_ = kRtcpRtpfbTmmbrCode;
        packet_.TMMBR.SenderSSRC = sender;
        packet_.TMMBR.MediaSSRC = media;
        state_ = State_RTPFB_TMMBRItem;
        return true;
      case 4:
        packet_type_ = kRtcpRtpfbTmmbnCode;
        packet_.TMMBN.SenderSSRC = sender;
        packet_.TMMBN.MediaSSRC = media;
        state_ = State_RTPFB_TMMBNItem;
        return true;
      // Reported by its type alone: the two SSRCs are not stored, so packet_ has nothing for the
      // caller to read.
      case 5:
        packet_type_ = kRtcpRtpfbSrReqCode;
        EndCurrentBlock();
        return true;
      default:
        EndCurrentBlock();
        return false;
    }
  }
  // Reached for 206 alone, since the switch above returns in each of its cases.
  switch (header.IC) {
    case 1:
      packet_type_ = kRtcpPsfbPliCode;
      packet_.PLI.SenderSSRC = sender;
      packet_.PLI.MediaSSRC = media;
      EndCurrentBlock();
      return true;
    case 2:
      packet_type_ = kRtcpPsfbSliCode;
      // Format 2 has no header member of its own in the union, so its SSRCs are stored in PLI.
      // Format 15 below does the same.
      packet_.PLI.SenderSSRC = sender;
      packet_.PLI.MediaSSRC = media;
      state_ = State_PSFB_SLIItem;
      return true;
    case 3:
      packet_type_ = kRtcpPsfbRpsiCode;
      packet_.RPSI.SenderSSRC = sender;
      packet_.RPSI.MediaSSRC = media;
      state_ = State_PSFB_RPSIItem;
      return true;
    case 4:
      packet_type_ = kRtcpPsfbFirCode;
      packet_.FIR.SenderSSRC = sender;
      packet_.FIR.MediaSSRC = media;
      state_ = State_PSFB_FIRItem;
      return true;
    case 15:
      packet_type_ = kRtcpPsfbAppCode;
      packet_.PLI.SenderSSRC = sender;
      packet_.PLI.MediaSSRC = media;
      state_ = State_PSFB_AppItem;
      return true;
    default:
      EndCurrentBlock();
      return false;
  }
}

// There is no item count in the packet, so items are read until fewer than 4 bytes are left. Each
// pairs a sequence number with a 16-bit mask for the packets that follow it.
bool RTCPParserV2::ParseNACKItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 4) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpRtpfbNackItemCode;
  packet_.NACKItem.PacketID = ReadBigEndian16(ptr_rtcp_data_);
  packet_.NACKItem.BitMask = ReadBigEndian16(ptr_rtcp_data_ + 2);
  ptr_rtcp_data_ += 4;
  return true;
}

// Unpacks 6 bits of exponent, 17 of mantissa and 9 of overhead, and turns the rate into kbit/s.
// Bytes 0x0D 0xF4 0x00 0x28 give exponent 3, mantissa 64000 and overhead 40: 64000 << 3 is 512000
// bit/s, stored as 512. The modulo keeps the shift count below the 32-bit width.
static void ReadTmmbItem(const uint8_t* p, RTCPPacketRTPFBTMMBRItem& item) {
  item.SSRC = ReadBigEndian32(p);
  uint8_t exponent = p[4] >> 2;
  uint32_t mantissa = (uint32_t{p[4]} & 0x03) << 15 | uint32_t{p[5]} << 7 | (uint32_t{p[6]} >> 1);
  item.MaxTotalMediaBitRate = (mantissa << (exponent % 32)) / 1000;
  item.MeasuredOverhead = (uint32_t{p[6]} & 0x01) << 8 | p[7];
}

bool RTCPParserV2::ParseTMMBRItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 8) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpRtpfbTmmbrItemCode;
  ReadTmmbItem(ptr_rtcp_data_, packet_.TMMBRItem);
  ptr_rtcp_data_ += 8;
  return true;
}

// Same 8-byte layout as a TMMBR item, stored in its own union member under its own type code so
// the caller can tell request from notification.
bool RTCPParserV2::ParseTMMBNItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 8) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpRtpfbTmmbnItemCode;
  ReadTmmbItem(ptr_rtcp_data_, packet_.TMMBNItem);
  ptr_rtcp_data_ += 8;
  return true;
}

bool RTCPParserV2::ParseSLIItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 4) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  // One 32-bit word holds 13 bits of first macroblock, 13 of macroblock count and 6 of picture id,
  // from the top down.
  uint32_t w = ReadBigEndian32(ptr_rtcp_data_);
  packet_type_ = kRtcpPsfbSliItemCode;
  packet_.SLIItem.FirstMB = static_cast<uint16_t>(w >> 19);
  packet_.SLIItem.NumberOfMB = static_cast<uint16_t>((w >> 6) & 0x1FFF);
  packet_.SLIItem.PictureId = static_cast<uint8_t>(w & 0x3F);
  ptr_rtcp_data_ += 4;
  return true;
}

// Takes the rest of the packet as one bit string preceded by a padding count and a payload type.
// The upper limit of 2 + 30 bytes is what makes the copy fit NativeBitString.
bool RTCPParserV2::ParseRPSIItem() {
  const ptrdiff_t n = ptr_rtcp_block_end_ - ptr_rtcp_data_;
  if (n < 4 || n > 2 + 30) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  const uint8_t padding_bits = ptr_rtcp_data_[0];
  const int string_bits = static_cast<int>(n - 2) * 8;
  // A padding count larger than the string would make the valid-bit count wrap.
  if (padding_bits > string_bits) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  // The same code as the header step, so a caller sees it twice for one packet: first with the
  // SSRCs alone, then with the bit string added to the same struct.
  packet_type_ = kRtcpPsfbRpsiCode;
  packet_.RPSI.PayloadType = ptr_rtcp_data_[1];
  std::memcpy(packet_.RPSI.NativeBitString, ptr_rtcp_data_ + 2, static_cast<size_t>(n - 2));
  // With n = 8 the string has 6 bytes or 48 bits, and a padding count of 4 leaves 44 valid ones.
  packet_.RPSI.NumberOfValidBits = static_cast<uint16_t>(string_bits - padding_bits);
  EndCurrentBlock();
  state_ = State_TopLevel;
  return true;
}

// Entries are 8 bytes: the SSRC, a command sequence number and three bytes that are passed over.
bool RTCPParserV2::ParseFIRItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 8) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpPsfbFirItemCode;
  packet_.FIRItem.SSRC = ReadBigEndian32(ptr_rtcp_data_);
  packet_.FIRItem.CommandSequenceNumber = ptr_rtcp_data_[4];
  ptr_rtcp_data_ += 8;
  return true;
}

// Recognizes application feedback by its four-character tag. With another tag the caller gets the
// kRtcpPsfbAppCode step and no item, and the walk goes on with the next packet.
bool RTCPParserV2::ParsePsfbAppItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 4 || std::memcmp(ptr_rtcp_data_, "REMB", 4) != 0) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpPsfbRembCode;
  ptr_rtcp_data_ += 4;
  state_ = State_PSFB_REMBItem;
  return true;
}

// Reads a count byte, 6 bits of exponent, 18 of mantissa and then the list of SSRCs. Exponent 2
// with mantissa 250000 gives 1000000 bit/s, which is not scaled to kbit/s as the TMMBR rate is.
bool RTCPParserV2::ParsePsfbREMBItem() {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 4) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  const uint8_t* p = ptr_rtcp_data_;
  uint8_t count = p[0];
  uint8_t exponent = p[1] >> 2;
  uint32_t mantissa = (uint32_t{p[1]} & 0x03) << 16 | uint32_t{p[2]} << 8 | p[3];
  // Has to precede the loop, which trusts the count. The SSRC array needs no check of its own: a
  // one-byte count cannot exceed its 255 entries.
  if (ptr_rtcp_block_end_ - (p + 4) < 4 * count) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpPsfbRembItemCode;
  packet_.REMBItem.NumberOfSSRCs = count;
  packet_.REMBItem.BitRate = mantissa << (exponent % 32);
  p += 4;
  for (int i = 0; i < count; ++i, p += 4) packet_.REMBItem.SSRCs[i] = ReadBigEndian32(p);
  ptr_rtcp_data_ = p;
  return true;
}

// Needs 12 bytes: header, SSRC and the four-byte name. The SSRC is not stored, and the five count
// bits serve as the subtype.
bool RTCPParserV2::ParseAPP(const CommonHeader& header) {
  if (ptr_rtcp_block_end_ - ptr_rtcp_data_ < 12) {
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpAppCode;
  packet_.APP.SubType = header.IC;
  packet_.APP.Name = ReadBigEndian32(ptr_rtcp_data_ + 8);
  ptr_rtcp_data_ += 12;
  state_ = State_AppItem;
  return true;
}

// Delivers the application data in pieces of up to 128 bytes, one per step: 300 bytes come out as
// 128, 128 and 44. Subtype and name from the header step stay in the same struct, so they remain
// readable with each piece.
bool RTCPParserV2::ParseAPPItem() {
  const ptrdiff_t left = ptr_rtcp_block_end_ - ptr_rtcp_data_;
  // Packet lengths and the 128-byte pieces are multiples of 4, so fewer than 4 bytes left means
  // that the data is used up.
  if (left < 4) {
    state_ = State_TopLevel;
    EndCurrentBlock();
    return false;
  }
  packet_type_ = kRtcpAppItemCode;
  size_t n = left > 128 ? 128 : static_cast<size_t>(left);
  std::memcpy(packet_.APP.Data, ptr_rtcp_data_, n);
  packet_.APP.Size = static_cast<uint16_t>(n);
  ptr_rtcp_data_ += n;
  return true;
}

}  // namespace engine::rtcp
