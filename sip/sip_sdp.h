// SDP offer, answer and hold bodies for the call's one audio stream, the parse of received
// bodies, and codec negotiation (static payload types by number, dynamic ones by encoding
// name and clock rate) with telephone-event handling.
#pragma once

#include <string>
#include <string_view>

#include "sip/sip_transaction.h"

// Returns 1 when the body has an audio section (the record is then refilled), else 0.
int SDPParseAudioMedia(SDPSessionInfo& out, std::string_view body);
std::string SDPDirectionAttribute(int remoteHold, int localHold, int offer);
// The direction line of an answer to an offer of `offerDirection` (0 sendrecv, 1 sendonly,
// 2 recvonly, -1 inactive), by the answer table of offer/answer: what the offer does not send
// we do not receive, what it does not receive we do not send, and a local hold sends only.
std::string SDPAnswerDirection(int offerDirection, int localHold);
// Whether we may send media to a peer whose SDP has `remoteDirection`: only when it receives.
int SDPPeerReceives(int remoteDirection);

// The "encoding/clock[/channels]" text of a codec's rtpmap line, and the RTP clock rate of a
// codec (its sampling rate but for G.722, whose RTP clock is 8 kHz).
std::string SDPEncodingText(const engine::CodecInst& c);
int SDPClockRate(const engine::CodecInst& c);

int SIPBuildSDP(std::string& out, unsigned flags, SIPTransaction& t);
int SIPBuildSDPOffer(std::string& out, SIPTransaction& t);
int SIPBuildSDPAnswer(SIPTransaction& t, std::string& out);
int SIPBuildHoldSDP(int offer, int localHold, int remoteHold, std::string& out, SIPTransaction& t);

int SIPNegotiateCodecs(SDPSessionInfo& record, int forcedPayloadType, unsigned flags, SIPTransaction& t);
int SIPApplyTelephoneEvent(const SDPSessionInfo& record, SIPTransaction& t);
int SIPFindCodecByName(SIPTransaction& t, std::string_view name, engine::CodecInst* out);
int SIPCopySessionInfo(SDPSessionInfo& out, int slot, const SIPTransaction& t);
int SIPIsHoldSDP(int slot, SIPTransaction& t);
