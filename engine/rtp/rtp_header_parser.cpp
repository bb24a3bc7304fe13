// RTP header parsing and the header-extension map. An extension element whose stated
// length runs past the extension's end stops element parsing; it is never read.
#include "engine/rtp/rtp_header_parser.h"

#include "engine/rtp/rtp_utility.h"
#include "engine/system/trace.h"

namespace engine {

// Turns the bytes of a datagram into an RTPHeader and resolves extension elements through a map
// from id to type. Parse checks version and lengths, fills the fixed fields and CSRCs, then passes
// a one-byte extension block to ParseOneByteExtensionHeader, which looks up each id with GetType.
// An element is therefore understood only if its type was registered first; an unknown id ends the
// element loop, yet Parse still succeeds. The map is ordered by id, and First, Next and the block
// offsets follow that order. Ids 0 and 15 are refused because the one-byte form reserves them.
int32_t RtpHeaderExtensionMap::Register(RTPExtensionType type, uint8_t id) {
  if (id < 1 || id > 14) return -1;
  if (extensionMap_.count(id)) return -1;
  // The time offset takes 4 bytes, one element byte plus a 24-bit value. Other types get 0 and so
  // add nothing to the length sums.
  extensionMap_[id] = Element{type, static_cast<uint8_t>(type == kRtpExtensionTransmissionTimeOffset ? 4 : 0)};
  return 0;
}

// Removing a type that is not registered also returns 0, so the call can be repeated.
int32_t RtpHeaderExtensionMap::Deregister(RTPExtensionType type) {
  uint8_t id;
  if (GetId(type, &id) != 0) return 0;
  extensionMap_.erase(id);
  return 0;
}

int32_t RtpHeaderExtensionMap::GetType(uint8_t id, RTPExtensionType* type) const {
  auto it = extensionMap_.find(id);
  if (it == extensionMap_.end()) return -1;
  *type = it->second.type;
  return 0;
}

int32_t RtpHeaderExtensionMap::GetId(RTPExtensionType type, uint8_t* id) const {
  for (const auto& e : extensionMap_) {
    if (e.second.type == type) {
      *id = e.first;
      return 0;
    }
  }
  return -1;
}

uint16_t RtpHeaderExtensionMap::GetTotalLengthInBytes() const {
  uint16_t length = 0;
  for (const auto& e : extensionMap_) length += e.second.length;
  // The extra 4 bytes are the profile word and the length word. With the time offset registered
  // the total is 4 + 4 = 8; with no element that takes room it is 0, not 4.
  return length == 0 ? 0 : static_cast<uint16_t>(length + 4);
}

int32_t RtpHeaderExtensionMap::GetLengthUntilBlockStartInBytes(RTPExtensionType type) const {
  uint8_t id;
  if (GetId(type, &id) != 0) return -1;
  int32_t length = 4;
  for (const auto& e : extensionMap_) {
    if (e.second.type == type) break;
    length += e.second.length;
  }
  return length;
}

RTPExtensionType RtpHeaderExtensionMap::First() const {
  return extensionMap_.empty() ? kRtpExtensionNone : extensionMap_.begin()->second.type;
}

// Both the last type and an unregistered one give kRtpExtensionNone, which ends a walk begun with
// First.
RTPExtensionType RtpHeaderExtensionMap::Next(RTPExtensionType type) const {
  uint8_t id;
  if (GetId(type, &id) != 0) return kRtpExtensionNone;
  auto it = extensionMap_.find(id);
  ++it;
  return it == extensionMap_.end() ? kRtpExtensionNone : it->second.type;
}

RTPHeaderParser::RTPHeaderParser(const uint8_t* data, size_t length)
    : _ptrRTPDataBegin(data), _ptrRTPDataEnd(data ? data + length : nullptr) {}

// Tests the whole second byte, marker bit included: a marked RTP packet of payload type 72 has 128
// + 72 = 200 there and reads as RTCP.
bool RTPHeaderParser::RTCP() const {
  if (!_ptrRTPDataBegin || _ptrRTPDataEnd - _ptrRTPDataBegin < 2) return false;
  uint8_t pt = _ptrRTPDataBegin[1];
  return pt == 192 || pt == 195 || (pt >= 200 && pt <= 207);
}

bool RTPHeaderParser::Parse(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* ptrExtensionMap) const {
  if (!_ptrRTPDataBegin) return false;
  const ptrdiff_t length = _ptrRTPDataEnd - _ptrRTPDataBegin;
  if (length < 12) return false;
  const uint8_t* p = _ptrRTPDataBegin;
  if ((p[0] & 0xC0) != 0x80) return false;
  const uint8_t CC = p[0] & 0x0F;
  // Checked before the CSRC loop reads: three CSRCs need 12 + 12 = 24 bytes.
  if (length < 12 + 4 * CC) return false;
  const bool P = (p[0] & 0x20) != 0;
  const bool X = (p[0] & 0x10) != 0;
  parsedPacket.header.markerBit = (p[1] & 0x80) != 0;
  parsedPacket.header.payloadType = p[1] & 0x7F;
  parsedPacket.header.sequenceNumber = ReadBigEndian16(p + 2);
  parsedPacket.header.timestamp = ReadBigEndian32(p + 4);
  parsedPacket.header.ssrc = ReadBigEndian32(p + 8);
  parsedPacket.header.numCSRCs = CC;
  // The last byte of the datagram states the padding size. It is stored as found;
  // IncomingRTPPacket compares it with the packet length.
  parsedPacket.header.paddingLength = P ? _ptrRTPDataEnd[-1] : 0;
  const uint8_t* ptr = p + 12;
  for (unsigned i = 0; i < CC; ++i, ptr += 4) parsedPacket.header.arrOfCSRCs[i] = ReadBigEndian32(ptr);
  parsedPacket.type.Audio.numEnergy = CC;
  parsedPacket.header.headerLength = static_cast<uint16_t>(12 + 4 * CC);
  // Cleared before the early return, so a reused header does not keep the offset of an earlier
  // packet.
  parsedPacket.extension.transmissionTimeOffset = 0;
  if (!X) return true;
  ptrdiff_t remain = _ptrRTPDataEnd - ptr;
  if (remain < 4) return false;
  parsedPacket.header.headerLength = static_cast<uint16_t>(parsedPacket.header.headerLength + 4);
  uint16_t definedByProfile = ReadBigEndian16(ptr);
  // The length field counts 32-bit words after the four-byte extension header, so 2 means 8 bytes.
  size_t XLen = static_cast<size_t>(ReadBigEndian16(ptr + 2)) * 4;
  ptr += 4;
  if (remain < static_cast<ptrdiff_t>(XLen) + 4) return false;
  // headerLength has 16 bits while XLen can reach 262,140, so a larger sum is refused before the
  // cast could cut it.
  if (parsedPacket.header.headerLength + XLen > 0xFFFF) return false;
  if (definedByProfile == kRtpOneByteHeaderExtensionId)
    ParseOneByteExtensionHeader(parsedPacket, ptrExtensionMap, ptr + XLen, ptr);
  // Added whether or not the elements were understood, so the payload start is right even after an
  // unknown profile or id.
  parsedPacket.header.headerLength = static_cast<uint16_t>(parsedPacket.header.headerLength + XLen);
  return true;
}

void RTPHeaderParser::ParseOneByteExtensionHeader(RTPHeader& parsedPacket, const RtpHeaderExtensionMap* map,
                                                  const uint8_t* end, const uint8_t* ptr) const {
  if (!map) return;
  while (end - ptr > 0) {
    // The low four bits hold the data length minus one: 0x52 is id 5 with 3 bytes of data.
    const uint8_t id = *ptr >> 4;
    const uint8_t len = *ptr & 0x0F;
    ++ptr;
    if (id == 15) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Ext id: 15 encountered, parsing terminated.");
      return;
    }
    RTPExtensionType type;
    if (map->GetType(id, &type) != 0) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Failed to find extension id: %d", id);
      return;
    }
    if (end - ptr < len + 1) {
      Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Extension element of id %d runs past the extension", id);
      return;
    }
    switch (type) {
      case kRtpExtensionTransmissionTimeOffset: {
        if (len != 2) {
          Trace::Add(kTraceWarning, kTraceRtpRtcp, -1, "Incorrect transmission time offset len: %d", len);
          return;
        }
        int32_t v = static_cast<int32_t>(ReadBigEndian24(ptr));
        // Extends the sign of a 24-bit value: 0xFFFFFF is 16,777,215, and less 16,777,216 it
        // becomes -1.
        if (v & 0x800000) v -= 0x1000000;
        parsedPacket.extension.transmissionTimeOffset = v;
        break;
      }
      // The value is not read, but the element is known, so the loop steps over it and reaches
      // those behind it.
      case kRtpExtensionAudioLevel:
        break;
      default:
        Trace::Add(kTraceStream, kTraceRtpRtcp, -1, "Extension type not implemented.");
        return;
    }
    ptr += len + 1;
    while (end - ptr > 0 && *ptr == 0) ++ptr;
  }
}

}  // namespace engine
