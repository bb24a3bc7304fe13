// Raw datagrams into the SIP parser, then into the response builder and SDP negotiation:
// no input may crash, leak or read outside its buffer.
#include <cstddef>
#include <cstdint>
#include <string>

#include "core/runtime/logging.h"
#include "sip/sip_parser.h"
#include "sip/sip_requests.h"
#include "sip/sip_sdp.h"
#include "sip/sip_transaction.h"

static void DiscardLogLine(const char*) {}

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  // Log lines kept in memory would look like growth to the per-input leak check.
  VYRSetLogSink(&DiscardLogLine);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  std::string rebuilt;
  SIPHeaderSet set;
  SIPParseHeaders(text, rebuilt, set);
  SIPTransactionHandle t = SIPCreateParsed(text, "", true, {});
  if (!t) return 0;
  t->CodecList.resize(2);
  t->CodecList[0].pltype = 0;
  SIPSetCodecName(t->CodecList[0], "PCMU");
  t->CodecList[1].pltype = 97;
  SIPSetCodecName(t->CodecList[1], "iLBC");
  SIPNegotiateCodecs(t->Msg.OfferSDP, -1, 0, *t);
  SIPNegotiateCodecs(t->Msg.AnswerSDP, -1, 0, *t);
  if (SIPIsRequest(*t)) {
    t->Msg.To.Tag.Set("fuzz");
    if (SIPBuildResponse(200, "", "", "", t)) {
      SIPMessageFields again;
      SIPParseMessage(t->Message, "", true, again, SIPParseContext());
    }
  }
  std::string address;
  int32_t port = 0;
  SIPGetViaReturnAddress(t->Msg, &address, &port);
  // A return port is one a datagram can be sent to, or none (0, as it was).
  if (port < 0 || port > 65535) __builtin_trap();
  SIPParseRegisterContact(text, 0x1234, "u", "h", 1, "l", 2, t->Msg);
  // The body is a part of the datagram, never more.
  if (t->Msg.Body.size() > text.size()) __builtin_trap();
  // Faulty requests get their answer built (no transport is installed here).
  SIPAnswerFaultyMessage(t);
  SIPDestroyTransaction(t);
  return 0;
}
