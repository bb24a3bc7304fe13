// Iterator over one received compound RTCP datagram. It reads the caller's buffer in
// place and yields one packet or item at a time; malformed or unknown packets are
// skipped or end the walk, and no count or length in the packet can make it read past
// the datagram.
#pragma once

#include <cstddef>
#include <cstdint>

#include "engine/rtp/rtp_rtcp_defines.h"

namespace engine::rtcp {

// Defines the results of a walk over an RTCP datagram and the parser that produces them. A step
// returns one of these codes, which tells the caller which member of the RTCPPacket union to read;
// zero means that the step found nothing. Header codes and item codes are separate for most
// formats, because a packet is reported first and its entries in later steps. The parser keeps its
// position between calls as a cursor, a state and a count of remaining blocks, and a caller starts
// with Begin and goes on with Iterate.
enum RTCPPacketTypes {
  kRtcpNotValidCode = 0,
  kRtcpRrCode = 1,
  kRtcpSrCode = 2,
  kRtcpReportBlockItemCode = 3,
  kRtcpSdesCode = 4,
  kRtcpSdesChunkCode = 5,
  kRtcpByeCode = 6,
  kRtcpExtendedIjCode = 7,
  kRtcpExtendedIjItemCode = 8,
  kRtcpRtpfbNackCode = 9,
  kRtcpRtpfbNackItemCode = 10,
  kRtcpPsfbPliCode = 11,
  kRtcpPsfbRpsiCode = 12,
  kRtcpPsfbSliCode = 13,
  kRtcpPsfbSliItemCode = 14,
  kRtcpPsfbAppCode = 15,
  kRtcpPsfbRembCode = 16,
  kRtcpPsfbRembItemCode = 17,
  kRtcpRtpfbTmmbrCode = 18,
  kRtcpRtpfbTmmbrItemCode = 19,
  kRtcpRtpfbTmmbnCode = 20,
  kRtcpRtpfbTmmbnItemCode = 21,
  kRtcpPsfbFirCode = 22,
  kRtcpPsfbFirItemCode = 23,
  kRtcpRtpfbSrReqCode = 24,
  kRtcpXrVoipMetricCode = 25,
  kRtcpAppCode = 26,
  kRtcpAppItemCode = 27,
};

struct RTCPPacketRR {
  uint32_t SenderSSRC;
  uint8_t NumberOfReportBlocks;
};
struct RTCPPacketSR {
  uint32_t SenderSSRC;
  uint8_t NumberOfReportBlocks;
  uint32_t NTPMostSignificant;
  uint32_t NTPLeastSignificant;
  uint32_t RTPTimestamp;
  uint32_t SenderPacketCount;
  uint32_t SenderOctetCount;
};
struct RTCPPacketReportBlockItem {
  uint32_t SSRC;
  uint8_t FractionLost;
  uint32_t CumulativeNumOfPacketsLost;
  uint32_t ExtendedHighestSequenceNumber;
  uint32_t Jitter;
  uint32_t LastSR;
  uint32_t DelayLastSR;
};
struct RTCPPacketSDESCName {
  uint32_t SenderSSRC;
  // Null-terminated; the one-byte length on the wire allows 255 characters plus the terminator.
  char CName[256];
};
struct RTCPPacketExtendedJitterReportItem {
  uint32_t Jitter;
};
struct RTCPPacketBYE {
  uint32_t SenderSSRC;
};
struct RTCPPacketXRVOIPMetricItem {
  uint32_t SSRC;
  RTCPVoIPMetric metric;
};
struct RTCPPacketRTPFBNACK {
  uint32_t SenderSSRC;
  uint32_t MediaSSRC;
};
struct RTCPPacketRTPFBNACKItem {
  uint16_t PacketID;
  uint16_t BitMask;
};
struct RTCPPacketRTPFBTMMBR {
  uint32_t SenderSSRC;
  uint32_t MediaSSRC;
};
struct RTCPPacketRTPFBTMMBRItem {
  uint32_t SSRC;
  uint32_t MaxTotalMediaBitRate;  // kbit/s
  uint32_t MeasuredOverhead;
};
// The SSRC pair of a feedback header. It also serves FIR, and the SLI and application feedback
// headers are stored through the PLI member as well.
struct RTCPPacketPSFBPLI {
  uint32_t SenderSSRC;
  uint32_t MediaSSRC;
};
struct RTCPPacketPSFBSLIItem {
  uint16_t FirstMB;
  uint16_t NumberOfMB;
  uint8_t PictureId;
};
struct RTCPPacketPSFBRPSI {
  uint32_t SenderSSRC;
  uint32_t MediaSSRC;
  uint8_t PayloadType;
  // Counts bits, with the padding at the end of the string already taken off.
  uint16_t NumberOfValidBits;
  uint8_t NativeBitString[30];
};
struct RTCPPacketPSFBREMBItem {
  // In bit/s, unlike the TMMBR rate.
  uint32_t BitRate;
  uint8_t NumberOfSSRCs;
  // Entries from NumberOfSSRCs onward are not written and may hold bytes of earlier items.
  uint32_t SSRCs[255];
};
struct RTCPPacketPSFBFIRItem {
  uint32_t SSRC;
  uint8_t CommandSequenceNumber;
};
struct RTCPPacketAPP {
  uint8_t SubType;
  uint32_t Name;
  uint8_t Data[128];
  // Number of bytes of Data filled by the latest step; it is set in the item step and not in the
  // header step.
  uint16_t Size;
};

// Members share storage, so an item overwrites the header reported before it: NACKItem lands on
// NACK.SenderSSRC. Copy the header fields that are still needed before the next Iterate. RPSI and
// APP are different, as their later steps fill in the same struct.
union RTCPPacket {
  RTCPPacketRR RR;
  RTCPPacketSR SR;
  RTCPPacketReportBlockItem ReportBlockItem;
  RTCPPacketSDESCName CName;
  RTCPPacketBYE BYE;
  RTCPPacketExtendedJitterReportItem ExtendedJitterReportItem;
  RTCPPacketRTPFBNACK NACK;
  RTCPPacketRTPFBNACKItem NACKItem;
  RTCPPacketPSFBPLI PLI;
  RTCPPacketPSFBSLIItem SLIItem;
  RTCPPacketPSFBRPSI RPSI;
  RTCPPacketPSFBREMBItem REMBItem;
  RTCPPacketRTPFBTMMBR TMMBR;
  RTCPPacketRTPFBTMMBRItem TMMBRItem;
  RTCPPacketRTPFBTMMBR TMMBN;
  RTCPPacketRTPFBTMMBRItem TMMBNItem;
  RTCPPacketPSFBPLI FIR;
  RTCPPacketPSFBFIRItem FIRItem;
  RTCPPacketXRVOIPMetricItem XRVOIPMetricItem;
  RTCPPacketAPP APP;
};

// Holds pointers into the caller's buffer and does not copy or free it, so the buffer must outlive
// the parser and stay unchanged during the walk. Typical use is to check IsValid, call Begin, then
// handle Packet and call Iterate until kRtcpNotValidCode comes back.
class RTCPParserV2 {
 public:
  RTCPParserV2(const uint8_t* rtcpData, size_t rtcpDataLength, bool rtcpReducedSizeEnable);
  RTCPPacketTypes PacketType() const { return packet_type_; }
  // The reference stays the same across steps while its contents change with them.
  const RTCPPacket& Packet() const { return packet_; }
  RTCPPacketTypes Begin();
  RTCPPacketTypes Iterate();
  bool IsValid() const { return valid_packet_; }
  // Measured to the end of the datagram and not of the current packet; zero when the data pointer
  // was null.
  ptrdiff_t LengthLeft() const { return ptr_rtcp_data_end_ - ptr_rtcp_data_; }

 private:
  // Says what the next Iterate expects at the cursor: a new common header, or a further item of
  // the packet already entered.
  enum ParseState {
    State_TopLevel,
    State_ReportBlockItem,
    State_SDESChunk,
    State_BYEItem,
    State_ExtendedJitterItem,
    State_RTPFB_NACKItem,
    State_RTPFB_TMMBRItem,
    State_RTPFB_TMMBNItem,
    State_PSFB_SLIItem,
    State_PSFB_RPSIItem,
    State_PSFB_FIRItem,
    State_PSFB_AppItem,
    State_PSFB_REMBItem,
    State_XRItem,
    State_AppItem,
  };
  struct CommonHeader {
    uint8_t V;
    bool P;
    // The low five bits of the first byte: a block count for reports, SDES and BYE, a subtype for
    // APP, a format for feedback.
    uint8_t IC;
    uint8_t PT;
    // Whole packet including these first four bytes, already converted from the word count on the
    // wire.
    uint16_t LengthInOctets;
  };

  void Validate();
  void IterateTopLevel();
  void IterateReportBlockItem();
  void IterateSDESChunk();
  void IterateBYEItem();
  void IterateExtendedJitterItem();
  void IterateNACKItem();
  void IterateTMMBRItem();
  void IterateTMMBNItem();
  void IterateSLIItem();
  void IterateRPSIItem();
  void IterateFIRItem();
  void IteratePsfbAppItem();
  void IteratePsfbREMBItem();
  void IterateAppItem();

  void EndCurrentBlock();
  bool RTCPParseCommonHeader(const uint8_t* begin, const uint8_t* end, CommonHeader& header) const;
  bool ParseRR();
  bool ParseSR();
  bool ParseReportBlockItem();
  bool ParseSDES();
  bool ParseSDESChunk();
  bool ParseSDESItem();
  bool ParseBYE();
  bool ParseBYEItem();
  bool ParseIJ();
  bool ParseIJItem();
  bool ParseXR();
  bool ParseFBCommon(const CommonHeader& header);
  bool ParseNACKItem();
  bool ParseTMMBRItem();
  bool ParseTMMBNItem();
  bool ParseSLIItem();
  bool ParseRPSIItem();
  bool ParseFIRItem();
  bool ParsePsfbAppItem();
  bool ParsePsfbREMBItem();
  bool ParseAPP(const CommonHeader& header);
  bool ParseAPPItem();

  const uint8_t* const ptr_rtcp_data_begin_;
  const bool rtcp_reduced_size_enable_;
  const uint8_t* const ptr_rtcp_data_end_;
  bool valid_packet_ = false;
  const uint8_t* ptr_rtcp_data_;
  // End of the packet being parsed, set at top level. Item parsers measure against it, so one
  // packet's items cannot run into the next.
  const uint8_t* ptr_rtcp_block_end_;
  ParseState state_ = State_TopLevel;
  // Items still announced by the current header. Feedback and APP items do not use it and go by
  // the bytes left.
  uint8_t number_of_blocks_ = 0;
  RTCPPacketTypes packet_type_ = kRtcpNotValidCode;
  RTCPPacket packet_;
};

}  // namespace engine::rtcp
