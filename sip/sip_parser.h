// The SIP message parser: line normalisation, compact names, list splitting, folding and
// the header readers that fill a SIPMessageFields record. Input is untrusted datagram text:
// oversized messages are refused and every value is cut to its field width.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "sip/sip_records.h"

// Largest message text the stack builds or accepts after header rewriting (8,194 characters
// plus the terminator in the original buffers).
constexpr size_t kSIPMaxMessage = 8194;

// The parsed message that a transaction holds (there is no separate message object).
// What is wrong with a received message (bits of SIPMessageFields::Faults). The parser still
// fills what it can read; a request with faults is answered (see SIPFaultAnswer) and a
// response with faults is dropped.
enum SIPMessageFault : int32_t {
  SIPFAULT_ContentLength = 1 << 0,    // negative, not a number, or more than the body holds
  SIPFAULT_CSeq = 1 << 1,             // unreadable number, or a method other than the request's
  SIPFAULT_StatusCode = 1 << 2,       // not three digits in 100-699
  SIPFAULT_RepeatedHeader = 1 << 3,   // a single-value header given more than once
  SIPFAULT_MissingHeader = 1 << 4,    // Via, From, To, Call-ID, CSeq or a request's Max-Forwards absent
  SIPFAULT_TooLong = 1 << 5,          // a value or a list longer than its field holds (the
                                      // answer then repeats the request's own header lines)
  SIPFAULT_UnknownMethod = 1 << 6,    // a well-formed request line with a method we do not know
  SIPFAULT_Version = 1 << 7,          // a request line of another SIP version
  SIPFAULT_Syntax = 1 << 8,           // a request line not of three parts parted by single blanks, a
                                      // Request-URI in angle brackets or carrying headers, or an
                                      // empty parameter or list entry in Via, Contact, From, To or a route
  SIPFAULT_UriScheme = 1 << 9,        // a Request-URI of a scheme other than sip or sips
};

struct SIPMessageFields {
  int32_t MessageType = 0;
  int32_t Faults = 0;  // SIPMessageFault bits of the last parse  // 0 request, 1 response, 2 request in a dialog, 3 response in a dialog
  SIPField<35> MethodText;
  SIPURI RequestURI;
  SIPField<11> Version;
  int32_t StatusCode = 0;
  SIPField<259> Reason;
  SIPNameAddr To;
  SIPNameAddr From;
  SIPNameAddr Contact;
  SIPField<512> CallID;
  int32_t CSeqNumber = 0;
  SIPField<35> CSeqMethod;
  SIPViaList Via;
  SIPRouteList Routes;
  SIPChallenge Challenge;
  SIPField<8> Expires;
  SIPEventValue Event;
  SIPSubscriptionStateValue SubscriptionState;
  SIPReferTo ReferTo;
  SIPReferredBy ReferredBy;
  SIPReplaces Replaces;
  SIPField<128> ContentType;
  SIPField<22> ContentLength;
  std::string Body;
  SDPSessionInfo OfferSDP;
  SDPSessionInfo AnswerSDP;
  SDPSessionInfo MediaSDP;
};

// What the parser needs to know about the account it parses for.
struct SIPParseContext {
  std::string_view ListenerAddress;  // routes pointing at this address and port are dropped
  int32_t ListenerPort = 0;
  std::string_view AuthenticationUser;
  std::string_view AuthenticationPassword;
};

enum SIPHeaderId {
  SIPH_Accept, SIPH_AcceptEncoding, SIPH_AcceptLanguage, SIPH_AlertInfo, SIPH_AuthenticationInfo,
  SIPH_CallInfo, SIPH_Contact, SIPH_ContentEncoding, SIPH_ContentLanguage, SIPH_ErrorInfo,
  SIPH_InReplyTo, SIPH_ProxyRequire, SIPH_RecordRoute, SIPH_Require, SIPH_Route, SIPH_Supported,
  SIPH_Unsupported, SIPH_Via, SIPH_Warning,  // the nineteen list headers end here
  SIPH_Allow, SIPH_From, SIPH_To, SIPH_Expires, SIPH_MaxExpires, SIPH_Event, SIPH_SubscriptionState,
  SIPH_CSeq, SIPH_UserAgent, SIPH_CallID, SIPH_WWWAuthenticate, SIPH_ProxyAuthenticate, SIPH_ReferTo,
  SIPH_ReferredBy, SIPH_Replaces, SIPH_ContentLength, SIPH_ContentType, SIPH_MaxForwards,
  SIPH_Count
};

struct SIPHeaderSet {
  int32_t Seen[SIPH_Count] = {};  // how many values of each header (list headers count each entry)
  uint32_t FirstLine[SIPH_Count] = {};  // 1 + offset of its first line in the rebuilt text, 0 when absent
  int32_t EmptyEntries = 0;  // empty entries of comma-separated lists ("a,,b" or a trailing ",")
};

enum SIPMethod {
  SIPMETHOD_NONE = 0, SIPMETHOD_REGISTER, SIPMETHOD_INVITE, SIPMETHOD_ACK, SIPMETHOD_BYE,
  SIPMETHOD_CANCEL, SIPMETHOD_NOTIFY, SIPMETHOD_OPTIONS, SIPMETHOD_INFO, SIPMETHOD_SUBSCRIBE,
  SIPMETHOD_REFER, SIPMETHOD_PRACK, SIPMETHOD_MESSAGE
};

// Normalises and rewrites the header block of `text` into `rebuilt` (start line, one line
// per header value, empty line, body). Returns false when a header line has no ":" or when
// the rewritten text would exceed kSIPMaxMessage. `text` is read while `rebuilt` is written,
// so it must not be a view into `rebuilt`.
bool SIPParseHeaders(std::string_view text, std::string& rebuilt, SIPHeaderSet& set);

// Parses `text` into `msg`. `body` is the message body; when `useTextBody` is set the body
// is taken from the text itself. Returns 1, or 0 when the text is neither a request nor a
// response or its headers cannot be parsed (fields then keep what earlier messages wrote,
// apart from those already read). `rebuilt` receives the rewritten text when not null.
int SIPParseMessage(std::string_view text, std::string_view body, bool useTextBody,
                    SIPMessageFields& msg, const SIPParseContext& ctx, std::string* rebuilt = nullptr);

// Line finders: the first line starting with `name` (at the text start or after CR/LF,
// case-insensitive) whose next non-blank character is ':'.
bool SIPFindHeaderValue(std::string_view text, std::string_view name, std::string* value,
                        size_t from = 0, size_t* lineEnd = nullptr);
bool SIPFindHeaderInt(std::string_view text, std::string_view name, int32_t* value);

int SIPGetRequestMethod(std::string_view text);
// Whether the first line is a request line "method SP Request-URI SP SIP/x.y" of any method
// token and any version (known or not).
bool SIPIsRequestLine(std::string_view text);
// The answer owed to a request with faults: 505, 501 or 400 (reason in `reason`), or 0 when
// the message is sound.
int SIPFaultAnswer(const SIPMessageFields& msg, std::string* reason);
// The header lines a response repeats from its request (every Via in order, From, To,
// Call-ID, CSeq), each ending in CRLF, as they stand in the request's rewritten text; empty
// when the request's headers cannot be read or it has no Via.
std::string SIPEchoHeaderLines(std::string_view message);
int SIPParseStatusCode(std::string_view text);
int SIPIsStatusLine(std::string_view text);
int SIPGetContentLength(std::string_view text, int32_t* out);
int SIPCountContactHeaders(std::string_view text);
int SIPHasSDPBody(const SIPMessageFields& msg);
int SIPParseSipfrag(const SIPMessageFields& msg);
int SIPParseSipfragStatus(const SIPMessageFields& msg, int32_t* code);
int SIPGetViaReturnAddress(const SIPMessageFields& msg, std::string* address, int32_t* port);
int SIPEventMatches(const SIPEventValue& a, const SIPEventValue& b);
// The expiry granted to our binding in a REGISTER response, or -1.
int32_t SIPParseRegisterContact(std::string_view text, uint32_t instanceId, std::string_view user,
                                std::string_view contactAddress, int32_t contactPort,
                                std::string_view listenerAddress, int32_t listenerPort,
                                const SIPMessageFields& msg);

// Readers (each takes the rewritten text).
int SIPParseRequestLine(std::string_view text, SIPMessageFields& msg);
int SIPParseStatusLine(std::string_view text, SIPMessageFields& msg);
int SIPParseVia(std::string_view text, SIPMessageFields& msg);
int SIPParseRouteHeaders(std::string_view text, std::string_view name, SIPMessageFields& msg,
                         const SIPParseContext& ctx);
int SIPParseReplacesValue(std::string_view value, SIPReplaces& out);
