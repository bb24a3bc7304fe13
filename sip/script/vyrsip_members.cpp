// "VYRSIP" members: account settings, identity and state, call control, hold, focus and the
// media members. Members that need the voice engine go through the media hooks and answer
// as for an engine that is not running until the media bridge fills them. RTP sockets reach
// script only as reservation tokens of the UDP port group, never as addresses.
#include "sip/script/vyrsip_members.h"

#include <string>

#include "sip/sip_log.h"
#include "core/runtime/records.h"
#include "core/runtime/strings.h"
#include "core/runtime/variants.h"
#include "script/member_table.h"
#include "script/namespace.h"
#include "script/page_caller.h"
#include "script/script_container.h"
#include "platform/file.h"
#include "script/values.h"
#include "services/sockets/udp_port_group.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/script/vyrsip_object.h"
#include "sip/sip_events.h"
#include "sip/sip_media_link.h"
#include "sip/sip_parser.h"
#include "sip/sip_requests.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_uri.h"

namespace {

// The class's place in the script namespace.
constexpr int kVYRSIPNamespaceOrder = 20;

// One row of the member table. Kind goes to the registration unchanged; VYRSIPInvokeMember never
// reads it and picks its path from the id and the dispatch flags of each call, so a new row also
// needs its own case there.
struct MemberEntry {
  DISPID Id;
  const char16_t* Name;
  uint32_t Kind;
};

// Registration order is part of the object's contract (enumeration shows it).
const MemberEntry kMembers[] = {
    {1, u"Id", 2}, {2, u"WeakId", 2}, {3, u"DestroyTransaction", 1}, {10, u"StartListener", 1},
    {11, u"StopListener", 1}, {31, u"AcceptInvite", 1}, {55200, u"SetCodecs", 1}, {32, u"RefuseInvite", 1},
    {33, u"CancelInvite", 1}, {34, u"FinalizeSession", 1}, {36, u"RedirectInvite", 1}, {30, u"Invite", 1},
    {37, u"Transfer", 1}, {35, u"SendDTMF", 1}, {38, u"SendOptionsRequest", 1}, {39, u"UpdateConnection", 1},
    {4, u"Alive", 2}, {105, u"Type", 2}, {106, u"BasedTransaction", 2}, {107, u"Status", 2}, {108, u"CallID", 2},
    {109, u"DisplayName", 2}, {110, u"User", 2}, {111, u"AuthenticationUser", 2},
    {112, u"AuthenticationPassword", 2}, {113, u"Domain", 2}, {114, u"ProxyURI", 2},
    {151, u"RegisterExpiration", 2}, {152, u"DTMFType", 2}, {153, u"BaseTimeout", 2}, {154, u"DTMFPayload", 2},
    {155, u"SDPIP", 2}, {156, u"STUN", 2}, {157, u"RTPPort", 2}, {158, u"RTPFrameSize", 2},
    {160, u"NATKeepAlive", 2}, {162, u"TestOptions", 2}, {116, u"Outbound", 2}, {117, u"Options", 2},
    {118, u"SIPTOSDiffServ", 2}, {119, u"RTPTOSDiffServ", 2}, {120, u"NATOptions", 2}, {123, u"RouteOptions", 2},
    {124, u"ProxyRemotePort", 2}, {125, u"ProxyLocalPort", 2}, {126, u"To", 2}, {127, u"From", 2},
    {128, u"Contact", 2}, {129, u"CSeq", 2}, {130, u"ConnectionStatus", 2}, {131, u"LastError", 2},
    {132, u"IsBeforeFinalResponse", 2}, {133, u"IsRTPMediaStreaming", 2}, {134, u"RTPMediaType", 2},
    {135, u"IsSessionActive", 2}, {165, u"SetHeader", 1}, {166, u"GetHeader", 1}, {161, u"PutOnHold", 2},
    {139, u"HoldState", 2}, {163, u"PutOnConference", 2}, {121, u"Focus", 2}, {145, u"ConnectionInfo", 1},
    {148, u"RTPStreamInfo", 1}, {149, u"EncoderInfo", 1}, {150, u"DecoderInfo", 1}, {143, u"SetRecord", 1},
    {159, u"RecordPassword", 1}, {142, u"RecordOutputFile", 1}, {144, u"RecordFileCustomData", 1},
    {200, u"VESetMicrophoneDevice", 2}, {201, u"VESetSpeakerDevice", 2}, {203, u"VEDisableAudioInput", 2},
    {204, u"VEDisableAudioOutput", 2}, {206, u"VEMicrophoneVolume", 2}, {205, u"VESpeakerVolume", 2},
    {136, u"IsRTPListenerActive", 2}, {137, u"RTPListenerCount", 2}, {138, u"RTPListenerActivateCount", 2},
    {140, u"HasInputConnector", 2}, {141, u"IsReplacement", 2},
};

// Counts the arguments the script wrote: a DISPID_THIS entry among the named ones is taken off, so
// cArgs 3 with one such entry gives 2. Other named arguments, such as the one of a property put,
// stay in the count. A null block counts as 0.
UINT Count(const DISPPARAMS* p) {
  if (!p) return 0;
  UINT named = 0;
  for (UINT i = 0; i < p->cNamedArgs; ++i)
    if (p->rgdispidNamedArgs && p->rgdispidNamedArgs[i] == DISPID_THIS) ++named;
  return p->cArgs - named;
}

// Unwraps a by-reference variant, one level deep, so that callers can test `vt` for the real type.
// Other by-reference types pass unchanged. The answer refers to the caller's own storage and must
// not be kept past the call.
const VARIANT& Value(const VARIANT& v) {
  if ((v.vt & VT_BYREF) && (v.vt & ~VT_BYREF) == VT_VARIANT && v.pvarVal) return *v.pvarVal;
  return v;
}

// Argument `i` in script order (the caller checked the count).
const VARIANT& Arg(const DISPPARAMS* p, UINT i) { return Value(p->rgvarg[Count(p) - 1 - i]); }

// The converted buffer belongs to this function and is freed once copied. A conversion that gives
// null becomes an empty text, so callers cannot tell it from a value that was empty.
std::string Text(const VARIANT& v) {
  char* s = VariantToString(Value(v));
  std::string out = s ? s : "";
  if (s) MemFree(s);
  return out;
}

int32_t Number(const VARIANT& v) { return VariantToInteger(Value(v)); }

// The written value of a property put.
const VARIANT* PutValue(const DISPPARAMS* p) {
  // COM places the new value of a property put at index 0. Null means no value came with the put,
  // which the callers turn into DISP_E_BADPARAMCOUNT before they touch any state.
  if (!p || p->cArgs < 1 || !p->rgvarg) return nullptr;
  return &Value(p->rgvarg[0]);
}

// Gives the script a numeric outcome. The HRESULT stays S_OK even for a failure code, so a refused
// SIP operation reaches the script as a number to test and not as an exception.
HRESULT Status(VARIANT* result, int32_t code) {
  if (result) VariantFromLong(result, code);
  return S_OK;
}

// Answers an array whose first element is the code, followed by the new transaction's object if
// there is one: [0, object] on success, [2] on a failure. If the object cannot be created the
// array holds the code alone, so a script has to check the length before it reads the second
// element.
HRESULT ArrayResult(VARIANT* result, int32_t code, const SIPTransactionHandle& made = {}) {
  VYRJSArray list;
  JSArrayResetToUInt(&list, static_cast<uint32_t>(code));
  if (made) {
    if (CVYRDispatchEx* object = VYRSIPCreateObject(made)) {
      JSArrayAddDispatch(&list, object);
      object->Release();
    }
  }
  if (result) JSArrayToVariant(&list, result);
  JSArrayClear(&list);
  return S_OK;
}

// Turns a script's reservation token into the port record, whose ownership moves to the caller.
// Token 0 means no reserved socket and gives null without asking the port group; a token the group
// gives no record for is null as well. Since the record is taken before the SIP call that uses it
// runs, a call that then fails and keeps no reference lets the record go.
std::shared_ptr<UDPPortRecord> TakeRTPSocket(const VARIANT& v) {
  uint32_t token = static_cast<uint32_t>(Number(v));
  if (!token) return nullptr;
  std::unique_ptr<UDPPortRecord> record = VYRTakeUDPPortReservation(token);
  return std::shared_ptr<UDPPortRecord>(std::move(record));
}

SIPTransactionHandle Root(const SIPTransactionHandle& t) { return SIPGetRootTransaction(t); }

// Works on a copied address, so no table lock is needed while the object is built. If the return
// object cannot be created the script gets the number 2 in place of an object.
HRESULT NameAddrObject(CVYRDispatchEx* object, const SIPNameAddr& value, VARIANT* result) {
  CVYRDispatchEx* r = VYRCreateReturnObject(object->owner, 0, 0, 0, 0);
  if (!r) return Status(result, 2);
  VYRReturnAddString(r, u"DisplayName", std::string(value.URI.DisplayName.View()).c_str());
  VYRReturnAddString(r, u"URI", SIPFormatURI(value.URI, 0).c_str());
  VYRReturnAddString(r, u"Tag", value.Tag.c_str());
  HRESULT hr = VariantSetDispatch(result, r);
  r->Release();
  return hr;
}

// Blanks around a name and one pair of enclosing quotes are not part of it: scripts often
// write a name as they would in a header ("'alice'", " \"Alice\" ").
std::string TrimmedAndUnquoted(std::string text) {
  // The unquoting edits the characters in place and knows nothing of the string's length, so the
  // length is then cut to the new terminator. Without that cut the string would keep its old size,
  // with leftover characters behind the end of the name.
  UnquoteString(text.data());
  text.resize(std::strlen(text.c_str()));
  return text;
}

// How a text property stores what was written. ProxyURI and RecordOutputFile ask for AsGiven,
// because quotes or blanks may belong to their values; the other text properties use the trimmed
// form by default.
enum class TextForm { AsGiven, TrimmedAndUnquoted };

// The information members answer an object that the script may read as a property
// (c.EncoderInfo.Payload) or call as a method (c.EncoderInfo().Payload): called with no
// argument, the object gives itself; everything else is the plain return object's.
HRESULT InformationInvoke(CVYRDispatchEx* object, DISPID id, LCID lcid, WORD flags, DISPPARAMS* params,
                          VARIANT* result, EXCEPINFO* error, IServiceProvider* caller) {
  // Without a result slot there is nowhere to put the object, so that call goes on to the plain
  // handler too, as does one with arguments or on an object whose `lifecycle` is set.
  if (!object->lifecycle && id == DISPID_VALUE && (flags & DISPATCH_METHOD) && Count(params) == 0 && result)
    return VariantSetDispatch(result, object);
  return VYRReturnInvoke(object, id, lcid, flags, params, result, error, caller);
}

// Like an ordinary return object, but with InformationInvoke as its handler, which is what lets it
// be called as well as read. The caller owns the reference and normally ends with AnswerObject; on
// null the members answer the number 2.
CVYRDispatchEx* CreateInformationObject(HWND owner) {
  CVYRDispatchEx* r =
      CVYRDispatchEx::Create(u"VYRReturn", owner, VYRFindMemberAdapter, InformationInvoke, DEXF_NAMED | DEXF_STATUS);
  if (r) VYRReturnSetStatus(r, 0, 0, 0, 0);
  return r;
}

// Consumes the caller's reference whether or not a result is wanted, so `r` must not be used after
// this call.
HRESULT AnswerObject(CVYRDispatchEx* r, VARIANT* result) {
  HRESULT hr = result ? VariantSetDispatch(result, r) : S_OK;
  r->Release();
  return hr;
}

// What the information members report of a call's media, copied under the table lock that
// the negotiation and the media session write it under.
struct MediaSnapshot {
  bool CodecChosen = false;
  engine::CodecInst Codec{};
  std::string LocalAddress;
  int32_t LocalPort = 0;
  std::string RemoteAddress;
  int32_t RemotePort = 0;
};

// Everything is copied to plain values here, so the members can build their script objects after
// the lock is released. Without a media channel, or before its codec is chosen, the codec fields
// keep their defaults while the addresses are still filled.
MediaSnapshot SnapshotMedia(const SIPTransaction& t) {
  MediaSnapshot m;
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  if (t.MediaChannel && t.MediaChannel->CodecChosen) {
    m.CodecChosen = true;
    m.Codec = t.MediaChannel->SendCodec;
  }
  m.LocalAddress = std::string(t.MediaAddress.View());
  m.LocalPort = t.MediaPort;
  // The session that runs; before it starts, the peer's side of the negotiation.
  const SDPSessionInfo& remote = !t.Msg.MediaSDP.ConnectionAddress.Empty() ? t.Msg.MediaSDP
                                 : SIPIsClientTransaction(t) == 1          ? t.Msg.AnswerSDP
                                                                           : t.Msg.OfferSDP;
  // `remote` refers into the transaction's own message, so its text has to be copied before the
  // lock goes. The choice above: with an empty MediaSDP address, a client transaction reads the
  // answer it was sent, any other reads the offer it received.
  m.RemoteAddress = std::string(remote.ConnectionAddress.View());
  m.RemotePort = remote.MediaPort;
  return m;
}

// Get and put of a fixed-width text field; W is the most characters a put can keep. The put flag
// is tested first, so a call that carries both flags writes. A call with neither flag is refused
// with DISP_E_TYPEMISMATCH and changes nothing.
template <size_t W>
HRESULT TextProperty(SIPField<W>& field, WORD flags, DISPPARAMS* params, VARIANT* result,
                     TextForm form = TextForm::TrimmedAndUnquoted) {
  if (flags & DISPATCH_PROPERTYPUT) {
    const VARIANT* v = PutValue(params);
    if (!v) return DISP_E_BADPARAMCOUNT;
    // Cut to the field first, then trimmed: what is stored is what fitted.
    std::string text = Text(*v).substr(0, W);
    field.Set(form == TextForm::TrimmedAndUnquoted ? TrimmedAndUnquoted(std::move(text)) : text);
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYGET) {
    if (result) VariantFromString(result, field.c_str());
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// Reads the transaction's parsed message under the table lock: the listener copies every
// answer into it while the script looks.
template <typename Read>
auto Parsed(Read read) {
  // The result is returned by value, so it is complete before the lock is released. The reader
  // must therefore build an owning value, such as a std::string: a view into the message would
  // outlive the lock that protects it.
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  return read();
}

// `Field` is an int32_t, or an atomic one for the flags the audio threads read.
template <typename Field>
HRESULT NumberProperty(Field& field, WORD flags, DISPPARAMS* params, VARIANT* result, bool readOnly = false,
                       bool ignorePut = false) {
  // A put is handled in one of three ways: refused with DISP_E_TYPEMISMATCH when `readOnly`,
  // accepted but dropped when `ignorePut`, stored otherwise. An ignored put must still carry a
  // value, or it fails with DISP_E_BADPARAMCOUNT.
  if (flags & DISPATCH_PROPERTYPUT) {
    if (readOnly) return DISP_E_TYPEMISMATCH;
    const VARIANT* v = PutValue(params);
    if (!v) return DISP_E_BADPARAMCOUNT;
    if (!ignorePut) field = Number(*v);
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYGET) {
    if (result) VariantFromLong(result, static_cast<int32_t>(field));
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

// The getter runs before this returns and is not kept, which is why the callers' lambdas may
// capture locals by reference. It is skipped when no result is wanted, so a getter must not carry
// work that has to happen on each call.
HRESULT ReadOnly(WORD flags, VARIANT* result, const std::function<void(VARIANT*)>& get) {
  if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
  if (result) get(result);
  return S_OK;
}

// The account's identity changes with its user, display name and domain.
void RefreshIdentity(const SIPTransactionHandle& t) {
  // The settings written by the puts are the root's, so the identity is rebuilt on the root too,
  // even when the script wrote through a call based on it.
  SIPTransactionHandle root = Root(t);
  if (root) SIPSetAccountIdentity(*root);
}

// Answers 0 when done and 2 when the codec is refused. With `add` false the text is ignored and
// the list is emptied, so a script clears first and then adds in its order of preference. The lock
// is held throughout, including the codec lookup, so a reader that takes it never meets a
// half-made entry.
int SetCodecs(SIPTransaction& t, const std::string& text, bool add) {
  std::lock_guard<std::mutex> lock(t.CodecLock);
  if (!add) {
    t.CodecList.clear();
    return 0;
  }
  // "name,payload,frequency"; a number that is absent or not written as one stays -1, and
  // the frequency is read only after a payload type.
  std::string name = text.substr(0, text.find(','));
  // Traced: "PCMU,0,8000" gives payload 0 and frequency 8000. "PCMU,,8000" leaves both at -1,
  // since no number follows the first comma. "PCMU,0 ,8000" keeps payload 0 but not the frequency,
  // because the number must be followed directly by the comma.
  int payload = -1, frequency = -1;
  auto readNumber = [&](size_t at, int* out) -> size_t {
    const char* start = text.c_str() + at;
    char* end = nullptr;
    long v = std::strtol(start, &end, 10);
    // strtol leaves `end` at `start` when it finds no digits. The npos answer tells the caller to
    // stop, so the -1 already in the output stays.
    if (end == start) return std::string::npos;
    *out = static_cast<int>(v);
    return at + static_cast<size_t>(end - start);
  };
  size_t comma = text.find(',');
  if (comma != std::string::npos) {
    size_t after = readNumber(comma + 1, &payload);
    if (after != std::string::npos && after < text.size() && text[after] == ',') readNumber(after + 1, &frequency);
  }
  std::string_view trimmed = SIPTrim(name);
  // The bounds apply to the trimmed name, so a text of blanks alone counts as empty. Both cases
  // are refused before the engine is asked.
  if (trimmed.empty() || trimmed.size() > 128) return 2;
  engine::CodecInst codec;
  auto& hooks = SIPMedia();
  // Only 1 is a codec found: 0 is none of that name, -1 an engine without codecs.
  if (!hooks.FindCodec || hooks.FindCodec(trimmed, frequency, &codec) != 1) {
    SIPLogMessage("VYRSetCodec: [LOAD FAILED] \"%s\"", text.c_str());
    return 2;
  }
  // The order matters from here on. The script's payload type goes in first, and -1 keeps the one
  // the lookup gave. The telephone-event rule then overrides either: "telephone-event,96" is
  // stored with 101.
  if (payload != -1) codec.pltype = payload;
  if (platform::EqualsNoCase(SIPCodecName(codec), "telephone-event")) codec.pltype = 101;
  // Rate and packet size follow the payload type, so this has to come after the type is settled.
  // "iLBC,97" is stored with 15200 and 160; with any other type, "iLBC,98" for example, they are
  // 13300 and 240.
  if (platform::EqualsNoCase(SIPCodecName(codec), "iLBC")) {
    codec.rate = codec.pltype == 97 ? 15200 : 13300;
    codec.pacsize = codec.pltype == 97 ? 160 : 240;
  }
  t.CodecList.push_back(codec);
  SIPLogMessage("VYRSetCodec: [OK] \"%s\"", text.c_str());
  return 0;
}

// Adds, replaces or removes one custom header, answering 1 when the list was changed as asked and
// 0 when nothing was done. The list lock covers the search and the change together, so two callers
// cannot both miss a name and add it twice.
int SetHeader(SIPTransaction& t, std::string direction, const std::string& name, const std::string& value) {
  std::lock_guard<std::mutex> lock(t.HeaderListLock);
  if (name.empty()) {
    t.CustomResponseHeaders.clear();
    return 1;
  }
  // Header lines are written into messages: a name or value that would end the line is refused.
  if (name.find_first_of("\r\n:") != std::string::npos || value.find_first_of("\r\n") != std::string::npos) return 0;
  direction = TrimmedAndUnquoted(std::move(direction));
  // Only "out", in any letter case, selects the request headers; every other direction means the
  // response headers. Names match without regard to case: after "X-Info" with "1", setting
  // "x-info" to "2" changes the value and keeps the first spelling, and an empty value then
  // removes the entry.
  SIPHeaderPairs& list = platform::EqualsNoCase(direction, "out") ? t.CustomRequestHeaders : t.CustomResponseHeaders;
  for (auto it = list.begin(); it != list.end(); ++it) {
    if (platform::EqualsNoCase(it->first, name)) {
      if (value.empty()) {
        // Erasing invalidates the iterator, so the function has to leave at once and not carry on
        // with the loop.
        list.erase(it);
        return 1;
      }
      it->second = value;
      return 1;
    }
  }
  // An empty value means removal, and at this point no entry had that name: 0 tells the script
  // there was nothing to remove, and no empty header is added.
  if (value.empty()) return 0;
  list.emplace_back(name, value);
  return 1;
}

// Searches the message text itself, the one sent for "out" and the one received for any other
// direction, so it also finds headers that SetHeader never touched. A missing message, a missing
// header and an empty header all give an empty text.
std::string GetHeader(SIPTransaction& t, std::string direction, const std::string& name) {
  direction = TrimmedAndUnquoted(std::move(direction));
  const std::string text = platform::EqualsNoCase(direction, "out") ? SIPSentText(t) : t.ReceivedMessage;
  std::string value;
  if (text.empty() || !SIPFindHeaderValue(text, name, &value)) return std::string();
  return std::string(SIPTrim(value));
}

// The order of the tests decides the word. An active state wins over any outcome, so a call still
// in progress reads "proceeding". A recorded outcome then wins over the plain final state, and
// "completed" is left for a final state with none of the listed outcomes.
std::string StatusText(const SIPTransaction& t) {
  if (SIPIsActiveState(t)) return "proceeding";
  switch (t.Outcome) {
    case SIPOUTCOME_CANCELLED: return "cancelled";
    case SIPOUTCOME_REFUSED: return "refused";
    case SIPOUTCOME_FINALIZED: return "finalized";
    case SIPOUTCOME_REDIRECTED: return "redirected";
    case SIPOUTCOME_EXPIRED: return "expired";
    case SIPOUTCOME_FIRED: return "destroyed";
    default: break;
  }
  return SIPIsFinalState(t) ? "completed" : "idle";
}

HRESULT Volume(WORD flags, DISPPARAMS* params, VARIANT* result, const std::function<int()>& get,
               const std::function<int(uint32_t)>& set) {
  if (flags & DISPATCH_PROPERTYPUT) {
    const VARIANT* v = PutValue(params);
    if (!v) return DISP_E_BADPARAMCOUNT;
    // Scripts use percent, the engine hooks 0 to 255. The product is made in 64 bits because 255
    // times a large script number would overflow an int. Division rounds down: 50 becomes 127, and
    // 100 becomes 255.
    int64_t level = 255LL * Number(*v) / 100;
    // Must come before the cast to unsigned below, which would turn a negative level into a huge
    // one.
    if (level < 0) level = 0;
    if (set) set(static_cast<uint32_t>(level));
    return S_OK;
  }
  if (flags & DISPATCH_PROPERTYGET) {
    // A missing hook counts as -1 and is reported as 0. Both directions round down, so a value may
    // read back one lower than it was written: 50 is set as 127, and 127 * 100 / 255 gives 49.
    int level = get ? get() : -1;
    // No engine: no level to report.
    if (result) VariantFromLong(result, level <= 0 ? 0 : static_cast<LONG>(static_cast<uint32_t>(level) * 100u / 255u));
    return S_OK;
  }
  return DISP_E_TYPEMISMATCH;
}

}  // namespace

int VYRSIPRegisterMembers(CVYRDispatchEx* object) {
  for (const auto& m : kMembers) VYRRegisterMember(object, m.Id, m.Name, m.Kind, 1);
  return 1;
}

// Runs the script's `new`: with no argument it makes a transaction of its own, with one argument a
// transaction based on the given one. Two or more arguments are an error, but a transaction or
// object that cannot be made is answered as null with S_OK, so scripts must test for null.
HRESULT VYRSIPConstruct(CVYRDispatchEx* object, DISPPARAMS* params, VARIANT* result, IServiceProvider* caller) {
  UINT n = Count(params);
  if (n >= 2) return DISP_E_BADPARAMCOUNT;
  SIPTransactionHandle made;
  if (n == 0) {
    made = SIPCreateTransaction({}, {}, {});
  } else {
    SIPTransactionHandle based = SIPTransactionHandleFromVariant(Arg(params, 0));
    // An argument that leads to no known transaction leaves `made` empty, and the script gets
    // null. It does not fall back to an unbased transaction, which would hide the mistake.
    if (SIPHasTransaction(based)) made = SIPCreateTransaction(based, {}, {});
  }
  if (!made) {
    if (result) VariantSetNull(result);
    return S_OK;
  }
  // Records which container and page the transaction belongs to; the page-end observer in
  // VYRSIPRegisterScriptClass releases lines by this same pair. The calling page is preferred over
  // the page being shown, since a script may run on a page that is not in front. A window without
  // a container leaves the settings as they were.
  if (VYRContainerRef container = VYRScriptContainerFromWindow(object->owner)) {
    made->Settings.Container = container->id;
    VYRCallerPage page;
    if (VYRGetCallerPage(caller, &page)) made->Settings.Page = page.page;
    else made->Settings.Page = static_cast<uint32_t>(container->shownPage.load());
  }
  made->ScriptOwned = 1;
  CVYRDispatchEx* created = VYRSIPCreateObject(made);
  if (!created) {
    if (result) VariantSetNull(result);
    return S_OK;
  }
  VYRReturnSetStatus(created, 0, 0, static_cast<uint32_t>(-1), 0);
  created->success = 1;
  HRESULT hr = result ? VariantSetDispatch(result, created) : S_OK;
  created->Release();
  return hr;
}

// Carries out one member access on `t`. A method id reached without the method flag gives
// DISP_E_MEMBERNOTFOUND, and a wrong argument count DISP_E_BADPARAMCOUNT where it is checked.
// Failures of the SIP work itself come back as numbers in the result with S_OK.
HRESULT VYRSIPInvokeMember(CVYRDispatchEx* object, const SIPTransactionHandle& t, DISPID id, WORD flags,
                           DISPPARAMS* params, VARIANT* result) {
  bool method = (flags & DISPATCH_METHOD) != 0;
  UINT n = Count(params);
  // Has to stand before the two root lookups, which dereference the handle.
  if (!t) return DISP_E_MEMBERNOTFOUND;
  // Settings and connection come from the root, so writing an account property through a call
  // changes it for the whole account. Members that go through `t` directly, such as hold, focus
  // and recording, belong to this transaction alone.
  SIPSettings& s = SIPGetRootSettings(*t);
  SIPConnection& c = SIPGetRootConnection(*t);
  switch (id) {
    case 1: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromULong(r, t->Serial); });
    // A number that names the record while it lives (never its address).
    case 2: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromULong(r, t->InstanceId); });
    case 3: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n > 1) return DISP_E_BADPARAMCOUNT;
      // With an argument, that transaction is destroyed and not this one. An argument that names
      // none answers 2; it never falls back to destroying `t`.
      SIPTransactionHandle target = n == 1 ? SIPTransactionHandleFromVariant(Arg(params, 0)) : t;
      return Status(result, target && SIPDestroyTransaction(target) ? 0 : 2);
    }
    case 10:
    case 11: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      // The listener belongs to the account. A transaction whose base is still alive is a call on
      // an account, so it gets 1 and no listener is started or stopped.
      if (SIPIsTransactionAlive(t->Based)) return Status(result, 1);
      return Status(result, id == 10 ? SIPStartListener(t) : SIPStopListener(t));
    }
    case 30: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      return ArrayResult(result, SIPInviteTarget(t, Text(Arg(params, 0)), TakeRTPSocket(Arg(params, 1))));
    }
    case 31: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      return Status(result, SIPAcceptInvite(t, TakeRTPSocket(Arg(params, 0))));
    }
    case 32:
    case 33:
    case 34: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      // The three ids share one path: which ending takes place follows from the code the script
      // passes and from the transaction, not from the member's name. When the finalizing fails the
      // script gets 504.
      return Status(result, SIPFinalizeINVITE(Number(Arg(params, 0)), t) ? 0 : 504);
    }
    case 35: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      // Digits are sent only while the event sink still knows the account's container; without a
      // sink or a valid container the answer is 2.
      SIPEventSink* sink = SIPServices().Events;
      if (!sink || !sink->IsValidContainer(s.Container)) return Status(result, 2);
      int event = Number(Arg(params, 0));
      int send = Number(Arg(params, 1));
      // With no media session, or on hold from either side or through the account, the digit is
      // dropped and the answer is 0. So 0 here means nothing went wrong, not that a digit went
      // out.
      if (!SIPHasMediaSession(t) || t->LocalHoldActive.load() || t->RemoteHoldActive.load() || SIPIsBasedOnHold(*t))
        return Status(result, 0);
      // A digit that could not be sent is reported as not sent (2), never as done.
      if (t->DTMFMode == 3 && send == 1) {
        // The dialog is looked up before anything is created, so a call without one leaves no
        // stray INFO transaction behind.
        SIPDialogHandle d = SIPFindTransactionDialog(t);
        if (!d) return Status(result, 2);
        SIPTransactionHandle info = SIPCreateTransaction(t, t, {});
        std::string body = SIPFormat("Signal=%d\r\nDuration=250", event);
        // The transaction enters the table before its state is set and its request is built. The
        // chain below stops at the first step that fails, so nothing is sent unless both earlier
        // steps succeeded. Digit 5 gives the body "Signal=5" and "Duration=250" on two lines.
        SIPPushTransaction(SIPKIND_INFO_UAC, info, t, {});
        bool sent = SIPSetTransactionState(info, SIPSTATE_TRYING) &&
                    SIPBuildDialogRequest("INFO", "application/dtmf-relay", body, d, info) && SIPSendMessage(info, 0);
        return Status(result, sent ? 0 : 2);
      }
      if (t->DTMFMode == 2 && send == 1) {
        // In this mode the engine sends the digit within the media stream, and no SIP message is
        // made. A missing hook and a non-zero engine answer both count as not sent. Any other mode
        // falls through to the 0 below without sending.
        bool sent = SIPMedia().SendTelephoneEvent && SIPMedia().SendTelephoneEvent(t, event, 160, 10) == 0;
        return Status(result, sent ? 0 : 2);
      }
      return Status(result, 0);
    }
    case 36: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      return Status(result, SIPRedirectInvite(t, Text(Arg(params, 0))));
    }
    case 37: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      const VARIANT& target = Arg(params, 0);
      // A string is a target address, anything else is looked up as another transaction, and
      // SIPTransferCall gets the one with the other left empty. The type test also works for
      // by-reference variants, because Arg has already unwrapped them.
      SIPTransactionHandle other = target.vt == VT_BSTR ? nullptr : SIPTransactionHandleFromVariant(target);
      SIPTransactionHandle refer;
      int code = SIPTransferCall(t, target.vt == VT_BSTR ? Text(target) : std::string(), other,
                                 TakeRTPSocket(Arg(params, 1)), &refer);
      // The REFER transaction is handed to the script only on code 0; for any other code the array
      // holds just the code, even if a transaction had been made.
      return ArrayResult(result, code, code == 0 ? refer : nullptr);
    }
    case 38: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      SIPTransactionHandle options = SIPCreateTransaction(t, t, {});
      options->ScriptOwned = 1;
      return SIPSendOptions(options) ? ArrayResult(result, 0, options) : ArrayResult(result, 2);
    }
    case 39:
      if (!method) return DISP_E_MEMBERNOTFOUND;
      return ArrayResult(result, SIPUpdateConnection(t) ? 0 : 2);
    case 55200: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      return Status(result, SetCodecs(*t, Text(Arg(params, 0)), Number(Arg(params, 1)) != 0));
    }
    case 4: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromBool(r, SIPIsTransactionAlive(t) != 0); });
    case 105: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromULong(r, static_cast<ULONG>(t->Kind)); });
    case 106:
      // Called as a method this sets the base and answers whether that worked; read as a property
      // it gives the current base. A base that is no longer alive leaves the result untouched.
      if (method) {
        if (n != 1) return DISP_E_BADPARAMCOUNT;
        SIPTransactionHandle based = SIPTransactionHandleFromVariant(Arg(params, 0));
        if (result) VariantFromBool(result, based && SIPSetBased(*t, based));
        return S_OK;
      }
      return ReadOnly(flags, result, [&](VARIANT* r) {
        if (SIPIsTransactionAlive(t->Based)) SIPTransactionToVariant(t->Based, r);
      });
    case 107: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromString(r, StatusText(*t).c_str()); });
    case 108:
      return ReadOnly(flags, result, [&](VARIANT* r) {
        VariantFromString(r, Parsed([&] { return std::string(t->Msg.CallID.View()); }).c_str());
      });
    case 109: {
      HRESULT hr = TextProperty(s.DisplayName, flags, params, result);
      // Runs after the put, so that the identity is built from the new name. User and Domain below
      // do the same.
      if (flags & DISPATCH_PROPERTYPUT) RefreshIdentity(t);
      return hr;
    }
    case 110: {
      HRESULT hr = TextProperty(s.User, flags, params, result);
      if (flags & DISPATCH_PROPERTYPUT) RefreshIdentity(t);
      return hr;
    }
    case 111: return TextProperty(s.AuthenticationUser, flags, params, result);
    case 112:
      if (flags & DISPATCH_PROPERTYPUT) {
        const VARIANT* v = PutValue(params);
        if (!v) return DISP_E_BADPARAMCOUNT;
        // The old password is wiped first, because assigning a new text may free the old buffer
        // with its characters still in it.
        SIPWipeText(s.AuthenticationPassword);
        s.AuthenticationPassword = Text(*v);
        return S_OK;
      }
      // The password is write-only: reading it back gives an empty text.
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromString(r, ""); });
    case 113: {
      HRESULT hr = TextProperty(s.Domain, flags, params, result);
      if (flags & DISPATCH_PROPERTYPUT) RefreshIdentity(t);
      return hr;
    }
    case 114: return TextProperty(s.ProxyURI, flags, params, result, TextForm::AsGiven);
    case 151: return NumberProperty(s.RegisterExpiration, flags, params, result);
    case 152: return NumberProperty(s.DTMFType, flags, params, result);
    // A put is accepted and dropped: a script that sets BaseTimeout gets no error, and the value
    // stays as it was.
    case 153: return NumberProperty(s.BaseTimeout, flags, params, result, false, true);
    case 154: return NumberProperty(s.DTMFPayload, flags, params, result);
    case 155: return TextProperty(s.SDPIP, flags, params, result);
    case 156: return TextProperty(s.STUN, flags, params, result);
    case 157:
      // Put and get use different numbers. The script writes a reservation token and reads back
      // the media port itself, so the value read is not the one written. A refused token raises no
      // error and leaves the port unchanged.
      if (flags & DISPATCH_PROPERTYPUT) {
        const VARIANT* v = PutValue(params);
        if (!v) return DISP_E_BADPARAMCOUNT;
        // Only a live reservation is taken; any other number is refused.
        if (auto record = TakeRTPSocket(*v)) SIPReserveMediaPort(t, record, "");
        return S_OK;
      }
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromULong(r, static_cast<ULONG>(t->MediaPort)); });
    case 158: {
      HRESULT hr = NumberProperty(s.RTPFrameSize, flags, params, result);
      // Sizes from 1 to 9 are raised to 10 after the put: 5 is stored as 10, while 0, negative
      // numbers and anything from 10 up stay as written.
      if ((flags & DISPATCH_PROPERTYPUT) && s.RTPFrameSize >= 1 && s.RTPFrameSize <= 9) s.RTPFrameSize = 10;
      return hr;
    }
    case 160: return NumberProperty(s.NATKeepAlive, flags, params, result);
    case 162: return NumberProperty(s.TestOptions, flags, params, result);
    case 116: return NumberProperty(s.Outbound, flags, params, result);
    case 117: return NumberProperty(s.Options, flags, params, result);
    case 118: return NumberProperty(s.SIPTOSDiffServ, flags, params, result);
    case 119: return NumberProperty(s.RTPTOSDiffServ, flags, params, result);
    case 120: return NumberProperty(s.NATOptions, flags, params, result);
    case 123: return NumberProperty(s.RouteOptions, flags, params, result);
    case 124: return NumberProperty(s.ProxyRemotePort, flags, params, result);
    case 125: return NumberProperty(s.ProxyLocalPort, flags, params, result);
    case 126:
    case 127:
    case 128: {
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
      SIPNameAddr value;
      {
        // Only the copy is made under the lock; formatting the URI and building the object happen
        // after it is released.
        std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
        value = id == 126 ? t->Msg.To : id == 127 ? t->Msg.From : t->Msg.Contact;
      }
      return NameAddrObject(object, value, result);
    }
    case 129:
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromLong(r, Parsed([&] { return t->Msg.CSeqNumber; })); });
    case 130: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromULong(r, static_cast<ULONG>(c.Flags)); });
    case 131: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromULong(r, static_cast<ULONG>(t->ErrorCode)); });
    case 132:
    case 133: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromBool(r, SIPHasMediaSession(t) != 0); });
    case 134:
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromString(r, SIPIsProceeding(*t) ? "Early" : "Session"); });
    case 135: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromBool(r, SIPIsWaitingForAck(*t) != 0); });
    case 136: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromBool(r, t->RTPListenerActive.load() != 0); });
    case 137: return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromULong(r, t->RTPListenerCount.load()); });
    case 138:
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromULong(r, t->RTPListenerActivateCount.load()); });
    case 140:
      return ReadOnly(flags, result, [&](VARIANT* r) {
        VariantFromBool(r, SIPMedia().HasInputConnector && SIPMedia().HasInputConnector(t));
      });
    case 141:
      return ReadOnly(flags, result, [&](VARIANT* r) {
        VariantFromBool(r, Parsed([&] { return !t->Msg.Replaces.CallID.Empty(); }));
      });
    case 165: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 3) return DISP_E_BADPARAMCOUNT;
      return Status(result, SetHeader(*t, Text(Arg(params, 0)), Text(Arg(params, 1)), Text(Arg(params, 2))));
    }
    case 166: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 2) return DISP_E_BADPARAMCOUNT;
      if (result) VariantFromString(result, GetHeader(*t, Text(Arg(params, 0)), Text(Arg(params, 1))).c_str());
      return S_OK;
    }
    case 161:
      if (flags & DISPATCH_PROPERTYPUT) {
        const VARIANT* v = PutValue(params);
        if (!v) return DISP_E_BADPARAMCOUNT;
        bool hold = VariantToBool(*v);
        // Records what the script asked for, and this is what the property reads back. Whether the
        // call is really on hold, on which side, is told by HoldState.
        t->HoldRequested = hold ? 1 : 0;
        SIPLogMessage("SIPPutOnHold - USER: [%s] SIP: %08X, \"%s\"", hold ? "ENABLE" : "DISABLE", SIPRef(t),
                      Parsed([&] { return std::string(t->Msg.To.URI.User.View()); }).c_str());
        SIPPutOnHold(t, hold ? 1 : 0, 0);
        return S_OK;
      }
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromBool(r, t->HoldRequested.load() != 0); });
    case 139: {
      if (!(flags & DISPATCH_PROPERTYGET)) return DISP_E_TYPEMISMATCH;
      CVYRDispatchEx* r = VYRCreateReturnObject(object->owner, 0, 0, 0, 0);
      if (!r) return Status(result, 2);
      // The three kinds of hold are reported separately because any one of them can silence a
      // call; SendDTMF drops its digits on the same three conditions.
      VYRReturnAddBool(r, u"LocalHold", t->LocalHoldActive.load());
      VYRReturnAddBool(r, u"RemoteHold", t->RemoteHoldActive.load());
      VYRReturnAddBool(r, u"GlobalHold", SIPIsBasedOnHold(*t));
      HRESULT hr = VariantSetDispatch(result, r);
      r->Release();
      return hr;
    }
    case 163:
      if (flags & DISPATCH_PROPERTYPUT) {
        const VARIANT* v = PutValue(params);
        if (!v) return DISP_E_BADPARAMCOUNT;
        bool join = VariantToBool(*v);
        // Set before the hold calls below, so that they already see the new membership.
        t->Conference = join ? 1 : 0;
        // Leaving the conference, the call with the focus goes on talking (hold 0) and one without
        // it is put on hold (1). Joining lifts the hold, unless the script itself had asked for
        // one through PutOnHold, whose wish is kept.
        if (!join) SIPPutOnHold(t, t->Focus ? 0 : 1, 0);
        else if (!t->HoldRequested.load()) SIPPutOnHold(t, 0, 0);
        if (SIPMedia().UpdateActivity) SIPMedia().UpdateActivity();
        return S_OK;
      }
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromBool(r, t->Conference != 0); });
    case 121:
      if (flags & DISPATCH_PROPERTYPUT) {
        const VARIANT* v = PutValue(params);
        if (!v) return DISP_E_BADPARAMCOUNT;
        bool focus = VariantToBool(*v);
        SIPLogMessage("SIPPutOnFocus: [%s] SIP: %08X, \"%s\"", focus ? "ENABLE" : "DISABLE", SIPRef(t),
                      Parsed([&] { return std::string(t->Msg.To.URI.User.View()); }).c_str());
        SIPPutOnFocus(t, focus ? 1 : 0);
        return S_OK;
      }
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromBool(r, t->Focus != 0); });
    case 145: {
      CVYRDispatchEx* r = CreateInformationObject(object->owner);
      if (!r) return Status(result, 2);
      // Proxy and listener come from the root's connection and the contact from the root's
      // settings, so a call reports the addresses of its account.
      VYRReturnAddString(r, u"ProxyIP", c.ProxyAddressText.c_str());
      VYRReturnAddInt(r, u"ProxyPort", c.ProxyPort);
      VYRReturnAddString(r, u"ListenerIP", c.ListenerAddressText.c_str());
      VYRReturnAddInt(r, u"ListenerPort", c.ListenerPort);
      VYRReturnAddString(r, u"ContactIP", s.ContactAddress.c_str());
      VYRReturnAddInt(r, u"ContactPort", s.ContactPort);
      return AnswerObject(r, result);
    }
    case 148:
    case 149:
    case 150: {
      // Every member is there at every stage of the call; before a codec is chosen the codec
      // members are empty and the payload type -1.
      CVYRDispatchEx* r = CreateInformationObject(object->owner);
      if (!r) return Status(result, 2);
      // One snapshot feeds all members of the object, so they describe the same moment. It holds a
      // single codec, the sending one, and the encoder and decoder members are therefore filled
      // with the same values.
      MediaSnapshot m = SnapshotMedia(*t);
      std::string name = m.CodecChosen ? std::string(SIPCodecName(m.Codec)) : std::string();
      int32_t payload = m.CodecChosen ? m.Codec.pltype : -1;
      int32_t rate = m.CodecChosen ? m.Codec.rate : 0;
      if (id == 148) {
        VYRReturnAddString(r, u"EncoderRTPMapName", name.c_str());
        VYRReturnAddInt(r, u"EncoderPayload", payload);
        VYRReturnAddInt(r, u"EncoderRate", rate);
        VYRReturnAddString(r, u"DecoderRTPMapName", name.c_str());
        VYRReturnAddInt(r, u"DecoderPayload", payload);
        VYRReturnAddInt(r, u"DecoderRate", rate);
      } else {
        VYRReturnAddString(r, u"Description", name.c_str());
        VYRReturnAddString(r, u"RTPMapName", name.c_str());
        VYRReturnAddInt(r, u"Payload", payload);
        VYRReturnAddUInt(r, u"RTPIP", ParseDottedQuad(m.LocalAddress));
        VYRReturnAddInt(r, u"RTPPort", m.LocalPort);
        VYRReturnAddUInt(r, u"Address", ParseDottedQuad(m.RemoteAddress));
        VYRReturnAddInt(r, u"Port", m.RemotePort);
      }
      return AnswerObject(r, result);
    }
    case 143:
      // Recording belongs to the media bridge: without it no recording can start.
      if (flags & DISPATCH_PROPERTYPUT) {
        const VARIANT* v = PutValue(params);
        if (!v) return DISP_E_BADPARAMCOUNT;
        // Without the hook the put still succeeds but starts nothing; a script learns whether
        // recording runs by reading the property.
        if (SIPMedia().SetRecord) SIPMedia().SetRecord(t, VariantToBool(*v));
        return S_OK;
      }
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromBool(r, t->Recording != 0); });
    case 159:
      if (flags & DISPATCH_PROPERTYPUT) {
        const VARIANT* v = PutValue(params);
        if (!v) return DISP_E_BADPARAMCOUNT;
        // The lock covers both the wipe and the new value, so a holder of the same lock never
        // finds the password half replaced. What is kept is cut to 128 characters.
        std::lock_guard<std::mutex> lock(t->RecordingLock);
        SIPWipeText(t->RecordPassword);
        t->RecordPassword = Text(*v).substr(0, 128);
        return S_OK;
      }
      // Write-only, like the account password.
      return ReadOnly(flags, result, [&](VARIANT* r) { VariantFromString(r, ""); });
    case 142: {
      if (flags & DISPATCH_PROPERTYPUT) return TextProperty(t->RecordFileName, flags, params, result, TextForm::AsGiven);
      // A put was handled above. A read and a call both give the information object, so this
      // member accepts either flag.
      if (!(flags & (DISPATCH_PROPERTYGET | DISPATCH_METHOD))) return DISP_E_TYPEMISMATCH;
      std::string name;
      bool open;
      {
        // Name and state are copied together under the lock, so they belong to the same recording,
        // and the file system is then asked without holding it.
        std::lock_guard<std::mutex> lock(t->RecordingLock);
        name = std::string(t->RecordFileName.View());
        open = t->Recording && !t->RecordToMemory && t->RecordFile > 0;
      }
      CVYRDispatchEx* r = CreateInformationObject(object->owner);
      if (!r) return Status(result, 2);
      VYRReturnAddString(r, u"File", name.c_str());
      // Size and creation time only while the recording's file is open: a memory recording
      // has no file until it stops.
      WIN32_FILE_ATTRIBUTE_DATA data{};
      // A leading '+' is part of the stored name but not of the path: "+call.wav" is looked up as
      // "call.wav", while the File member still shows the plus.
      std::string path = !name.empty() && name[0] == '+' ? name.substr(1) : name;
      // If the attributes cannot be read, Size and CreationTime are simply left out and the object
      // is still answered with the file name.
      if (open && GetFileAttributesExA(path.c_str(), GetFileExInfoStandard, &data)) {
        VYRReturnAddUInt(r, u"Size", data.nFileSizeLow);
        VYRReturnAddFileTimeText(r, u"CreationTime", data.ftCreationTime);
      }
      return AnswerObject(r, result);
    }
    case 144:
      if (flags & DISPATCH_PROPERTYPUT) {
        const VARIANT* v = PutValue(params);
        if (!v) return DISP_E_BADPARAMCOUNT;
        std::lock_guard<std::mutex> lock(t->RecordingLock);
        // Cut to 4096 characters and kept as bytes with no terminator, which is why the read below
        // builds a string from them before handing them out.
        std::string text = Text(*v).substr(0, 4096);
        t->RecordExtra.assign(text.begin(), text.end());
        return S_OK;
      }
      return ReadOnly(flags, result, [&](VARIANT* r) {
        std::lock_guard<std::mutex> lock(t->RecordingLock);
        VariantFromString(r, std::string(t->RecordExtra.begin(), t->RecordExtra.end()).c_str());
      });
    case 200:
    case 201: {
      if (!method) return DISP_E_MEMBERNOTFOUND;
      if (n != 1) return DISP_E_BADPARAMCOUNT;
      int device = Number(Arg(params, 0));
      (id == 200 ? t->MicrophoneDevice : t->SpeakerDevice) = device;
      // The chosen device has already been stored on the transaction, so it is remembered even
      // when no engine is there to select it. The script then gets 2, as it does when the engine
      // refuses the device.
      auto& select = id == 200 ? SIPMedia().SelectRecordingDevice : SIPMedia().SelectPlayoutDevice;
      return Status(result, select && select(t, device) == 0 ? 0 : 2);
    }
    case 203: return NumberProperty(t->InputDisabled, flags, params, result);
    case 204: return NumberProperty(t->OutputDisabled, flags, params, result);
    // The hooks may be empty: Volume then reads as 0 and drops a put without an error.
    case 205: return Volume(flags, params, result, SIPMedia().GetSpeakerVolume, SIPMedia().SetSpeakerVolume);
    case 206: return Volume(flags, params, result, SIPMedia().GetMicrophoneVolume, SIPMedia().SetMicrophoneVolume);
    default: return DISP_E_MEMBERNOTFOUND;
  }
}

void VYRSIPRegisterScriptClass() {
  // Comes before the class is registered, so that the agent is in place by the time a script can
  // create its first object.
  SIPInstallAgent();
  // An account lives no longer than the page that made it.
  VYRAddPageEndObserver([](uint32_t container, uint32_t page) { SIPReleasePageLines(container, page); });
  VYRRegisterScriptClass({kVYRSIPNamespaceOrder, u"VYRSIP", u"VYRSIP", VYRFindMemberAdapter, VYRSIPInvoke});
}
