// Header forms and inclusion rules of outgoing messages. Values are cut to 1,024 characters
// and the whole text is bounded by kSIPMaxMessage.
#include "sip/sip_headers.h"

#include "sip/sip_table.h"

#include "sip/sip_uri.h"

// Builds the text of outgoing SIP messages from a transaction's parsed fields, its root account
// settings and, for dialog parties, the dialog. Small formatters produce Via, route, From, To and
// Contact text, which the caller hands to the common builder; that adds the headers depending on
// method and direction, then the body. Single headers pass through one gate that applies the
// inclusion rules and the length cut, while ready-made blocks are joined as they are. Pieces carry
// no trailing CRLF: the separator goes in front of the next piece, and the blank line is written
// once at the end. Via and Contact may still hold literal %...% address markers.
const char kSIPAllowedMethods[] = "INVITE, ACK, OPTIONS, CANCEL, BYE, INFO, SUBSCRIBE, NOTIFY, REFER";

namespace {

// Message types 0 and 2 count as requests, 1 and 3 as responses; SIPAppendHeader makes the same
// split.
bool IsRequest(const SIPTransaction& t) { return t.Msg.MessageType == 0 || t.Msg.MessageType == 2; }

// An empty block must add nothing: a stray CRLF here would form a blank line and end the headers
// early.
void AppendLines(std::string& text, std::string_view lines) {
  if (lines.empty()) return;
  if (!text.empty()) text += "\r\n";
  text += lines;
}

std::string Quoted(std::string_view display, std::string_view uri) {
  return "\"" + std::string(display) + "\"<" + std::string(uri) + ">";
}

// Without a host in the message, the account's own user and domain stand in, for To as well as
// From.
std::string PartyValue(SIPTransaction& t, const SIPNameAddr& party) {
  if (!party.URI.Host.Empty()) return Quoted(party.URI.DisplayName.View(), SIPFormatURI(party.URI, 0));
  SIPSettings& s = SIPGetRootSettings(t);
  return Quoted(s.DisplayName.View(), "sip:" + SIPEscapeUser(s.User.View()) + "@" + std::string(s.Domain.View()));
}

}  // namespace

// `name` must include the colon and space ("Contact: "): it is written as given, and the rules
// below compare against that exact form, ignoring case. Returns 0 when the header is left out, by
// rule or because the value is empty.
int SIPAppendHeader(std::string& text, const SIPTransaction& t, std::string_view name, std::string_view value) {
  int method = SIPGetTransactionMethod(t);
  bool response = t.Msg.MessageType == 1 || t.Msg.MessageType == 3;
  if (platform::EqualsNoCase(name, "Contact: ") &&
      (t.Kind == 0 || method == SIPMETHOD_CANCEL || (response && method == SIPMETHOD_ACK)))
    return 0;
  if (platform::EqualsNoCase(name, "Expires: ") &&
      (t.Kind == 0 || (method != SIPMETHOD_REGISTER && method != SIPMETHOD_SUBSCRIBE)))
    return 0;
  if (platform::EqualsNoCase(name, "User-Agent: ") && response) return 0;
  // The cut counts the value only, so a 1,100-character value keeps its first 1,024 and the name
  // comes on top.
  if (value.size() > 1024) value = value.substr(0, 1024);
  if (value.empty()) return 0;
  if (!text.empty()) text += "\r\n";
  text += name;
  text += value;
  return 1;
}

std::string SIPFormatViaValue(const SIPViaEntry& via, int messageType) {
  std::string line = "Via: " + std::string(via.Protocol.View()) + " " + std::string(via.SentBy.View());
  if (!via.Branch.Empty()) line += ";branch=" + std::string(via.Branch.View());
  if (!via.Received.Empty()) line += ";received=" + std::string(via.Received.View());
  // Zero or negative means no port to report, and the parameter is omitted.
  if (via.Rport > 0) line += ";rport=" + std::to_string(via.Rport);
  if (!via.OtherParams.Empty()) line += ";" + std::string(via.OtherParams.View());
  (void)messageType;
  return line;
}

std::string SIPBuildVia(const SIPTransaction& t) {
  // The doubled percent signs survive formatting as single ones, so the line holds the literal
  // text %listener_ip%:%listener_port%. A request writes only its own top entry.
  if (IsRequest(t))
    return SIPFormat("Via: %s/UDP %%listener_ip%%:%%listener_port%%;branch=%s;rport", "SIP/2.0",
                     t.Msg.Via.Entries[0].Branch.c_str());
  std::string lines;
  // A response repeats the used entries in list order, one line each; the order matters because
  // SIP responses travel back along the Via list from the top.
  for (const auto& e : t.Msg.Via.Entries) {
    if (!e.Used) continue;
    if (!lines.empty()) lines += "\r\n";
    lines += SIPFormatViaValue(e, t.Msg.MessageType);
  }
  return lines;
}

std::string SIPFormatRouteHeader(const SIPRouteEntry& entry, std::string_view name) {
  std::string line = std::string(name) + ": ";
  if (!entry.URI.DisplayName.Empty()) line += "\"" + std::string(entry.URI.DisplayName.View()) + "\"";
  if (!entry.URI.Host.Empty()) line += "<" + SIPFormatURI(entry.URI, 0) + ">";
  return line;
}

// `extra` goes after the list. With three entries, `skipFirst` and an `extra`, the result is entry
// 1, entry 2, then `extra`. This is the shape strict routing needs, where the first route moves to
// the request line and the remote target goes last.
std::string SIPBuildRouteHeaders(const SIPURI* extra, const SIPRouteList& list, std::string_view name, bool skipFirst) {
  std::string lines;
  int n = SIPCountListEntries(list);
  for (int i = skipFirst ? 1 : 0; i < n; ++i) {
    if (!lines.empty()) lines += "\r\n";
    lines += SIPFormatRouteHeader(list.Entries[i], name);
  }
  if (extra) {
    SIPRouteEntry e;
    e.URI = *extra;
    e.Used = 1;
    if (!lines.empty()) lines += "\r\n";
    lines += SIPFormatRouteHeader(e, name);
  }
  return lines;
}

std::string SIPFormatFromValue(SIPTransaction& t) {
  std::string v = PartyValue(t, t.Msg.From);
  if (!t.Msg.From.Tag.Empty()) v += ";tag=" + std::string(t.Msg.From.Tag.View());
  return v;
}

std::string SIPFormatToValue(SIPTransaction& t) {
  std::string v = PartyValue(t, t.Msg.To);
  // Among requests, only ACK and CANCEL show a To tag here; responses show it whenever one is set.
  bool tagged = !IsRequest(t) || platform::EqualsNoCase(t.Msg.CSeqMethod.View(), "ACK") ||
                platform::EqualsNoCase(t.Msg.CSeqMethod.View(), "CANCEL");
  if (tagged && !t.Msg.To.Tag.Empty()) v += ";tag=" + std::string(t.Msg.To.Tag.View());
  return v;
}

// Unlike PartyValue, the dialog forms have no fallback to the account, and they write the tag for
// any method, since tags are what identify the dialog.
std::string SIPFormatDialogLocalParty(const SIPDialog& d) {
  std::string v = Quoted(d.LocalDisplayName.View(), SIPFormatURI(d.LocalURI, 0));
  if (!d.LocalTag.Empty()) v += ";tag=" + std::string(d.LocalTag.View());
  return v;
}

std::string SIPFormatDialogRemoteParty(const SIPDialog& d) {
  std::string v = Quoted(d.RemoteDisplayName.View(), SIPFormatURI(d.RemoteURI, 0));
  if (!d.RemoteTag.Empty()) v += ";tag=" + std::string(d.RemoteTag.View());
  return v;
}

std::string SIPBuildContact(SIPTransaction& t) {
  std::string v;
  // A redirect names the new target from the message's own Contact; everything else advertises the
  // account's user at the marker address.
  if (t.Msg.StatusCode == 302) {
    v = Quoted(t.Msg.Contact.URI.DisplayName.View(), SIPFormatURI(t.Msg.Contact.URI, SIPURI_DefaultScheme));
  } else {
    SIPSettings& s = SIPGetRootSettings(t);
    v = "\"" + std::string(s.DisplayName.View()) + "\"<sip:" + SIPEscapeUser(s.User.View()) +
        "@%contact_ip%:%contact_port%>";
  }
  // Once a registration has an outcome, expires=0 asks the registrar to drop this binding.
  // SIPBuildCommonHeaders leaves out the Expires header under the same condition, so the two must
  // change together.
  if (t.Kind == SIPKIND_REGISTER_UAC && t.Outcome != 0) v += ";expires=0";
  return v;
}

// Must run before the headers are built, because Referred-By is only written once its host is set.
// Returns 0 and changes nothing for methods other than REFER.
int SIPSetReferredByFromAccount(std::string_view method, SIPTransaction& t) {
  if (!platform::EqualsNoCase(method, "REFER")) return 0;
  SIPSettings& s = SIPGetRootSettings(t);
  t.Msg.ReferredBy.URI.Scheme.Set("sip");
  t.Msg.ReferredBy.URI.User.Set(s.User.View());
  t.Msg.ReferredBy.URI.Host.Set(s.Domain.View());
  return 1;
}

// The Via, route and extra blocks must arrive as complete header lines; the From, To, Contact and
// Call-ID arguments are bare values. Returns false with `out` empty when the finished text exceeds
// kSIPMaxMessage.
bool SIPBuildCommonHeaders(std::string& out, std::string_view startLine, std::string_view viaLines,
                           std::string_view routeLines, std::string_view fromValue, std::string_view toValue,
                           std::string_view contactValue, std::string_view callId, std::string_view extraLine,
                           std::string_view contentType, std::string_view body, SIPTransaction& t) {
  std::string text;
  text.reserve(1024 + body.size());
  const SIPMessageFields& m = t.Msg;
  bool request = IsRequest(t);
  std::string_view method = m.CSeqMethod.View();
  AppendLines(text, startLine);
  AppendLines(text, viaLines);
  AppendLines(text, routeLines);
  SIPAppendHeader(text, t, "From: ", fromValue);
  SIPAppendHeader(text, t, "To: ", toValue);
  SIPAppendHeader(text, t, "Contact: ", contactValue);
  SIPAppendHeader(text, t, "Call-ID: ", callId);
  SIPAppendHeader(text, t, "CSeq: ", SIPFormat("%d %s", m.CSeqNumber, m.CSeqMethod.c_str()));
  if (request) SIPAppendHeader(text, t, "Max-Forwards: ", std::to_string(SIPGetRootSettings(t).MaxForwards));
  // Event, Subscription-State, Expires, Refer-To, Referred-By, Replaces.
  if (request && (platform::EqualsNoCase(method, "SUBSCRIBE") || platform::EqualsNoCase(method, "NOTIFY")) && !m.Event.Package.Empty()) {
    std::string v(m.Event.Package.View());
    if (!m.Event.Id.Empty()) v += ";id=" + std::string(m.Event.Id.View());
    SIPAppendHeader(text, t, "Event: ", v);
  }
  // State "terminated" with reason "noresource" gives "terminated;reason=noresource"; empty parts
  // leave no parameter behind.
  if (request && platform::EqualsNoCase(method, "NOTIFY") && !m.SubscriptionState.State.Empty()) {
    const auto& s = m.SubscriptionState;
    std::string v(s.State.View());
    if (!s.Expires.Empty()) v += ";expires=" + std::string(s.Expires.View());
    if (!s.Reason.Empty()) v += ";reason=" + std::string(s.Reason.View());
    if (!s.RetryAfter.Empty()) v += ";retry-after=" + std::string(s.RetryAfter.View());
    SIPAppendHeader(text, t, "Subscription-State: ", v);
  }
  if (request && platform::EqualsNoCase(method, "REGISTER")) {
    // The SUBSCRIBE branch does not test `request`, so responses to SUBSCRIBE can carry the
    // granted time too.
    if (t.Outcome == 0) SIPAppendHeader(text, t, "Expires: ", std::to_string(SIPGetRootSettings(t).RegisterExpiration));
  } else if (platform::EqualsNoCase(method, "SUBSCRIBE") && !m.Expires.Empty()) {
    SIPAppendHeader(text, t, "Expires: ", m.Expires.View());
  }
  if (request && platform::EqualsNoCase(method, "REFER") && !m.ReferTo.URI.Host.Empty()) {
    std::string v = SIPFormatURI(m.ReferTo.URI, 0);
    if (!m.ReferTo.OtherParams.Empty()) v += ";" + std::string(m.ReferTo.OtherParams.View());
    SIPAppendHeader(text, t, "Refer-To: ", v);
  }
  // INVITE is included so that a call placed because of a transfer can name who referred it.
  if (request && (platform::EqualsNoCase(method, "REFER") || platform::EqualsNoCase(method, "INVITE")) &&
      !m.ReferredBy.URI.Host.Empty()) {
    std::string v = SIPFormatURI(m.ReferredBy.URI, 0);
    if (!m.ReferredBy.Cid.Empty()) v += ";cid=" + std::string(m.ReferredBy.Cid.View());
    if (!m.ReferredBy.OtherParams.Empty()) v += ";" + std::string(m.ReferredBy.OtherParams.View());
    SIPAppendHeader(text, t, "Referred-By: ", v);
  }
  // Call-ID "abc" with tags 1 and 2 gives "abc;to-tag=1;from-tag=2", identifying the dialog the
  // new call takes over.
  if (request && platform::EqualsNoCase(method, "INVITE") && !m.Replaces.CallID.Empty()) {
    const auto& r = m.Replaces;
    std::string v(r.CallID.View());
    if (!r.ToTag.Empty()) v += ";to-tag=" + std::string(r.ToTag.View());
    if (!r.FromTag.Empty()) v += ";from-tag=" + std::string(r.FromTag.View());
    if (r.EarlyOnly) v += ";early-only";
    if (!r.OtherParams.Empty()) v += ";" + std::string(r.OtherParams.View());
    SIPAppendHeader(text, t, "Replaces: ", v);
  }
  if (request) AppendLines(text, extraLine);
  SIPAppendHeader(text, t, "User-Agent: ", t.UserAgent.View());
  // Allow (with Accept and Accept-Language for OPTIONS).
  if (SIPGetTransactionMethod(t) == SIPMETHOD_OPTIONS) {
    SIPAppendHeader(text, t, "Allow: ", kSIPAllowedMethods);
    SIPAppendHeader(text, t, "Accept: ", "application/sdp");
    // A 405 response has to list the methods that are accepted, hence Allow there whatever the
    // method.
    SIPAppendHeader(text, t, "Accept-Language: ", "en");
  } else if ((m.MessageType == 0 && platform::EqualsNoCase(method, "INVITE")) || (m.MessageType == 1 && m.StatusCode == 405)) {
    SIPAppendHeader(text, t, "Allow: ", kSIPAllowedMethods);
  }
  {
    // The lock keeps the list stable while it is walked. Custom headers pass the same gate, so a
    // custom User-Agent is still dropped from a response.
    std::lock_guard<std::mutex> lock(t.HeaderListLock);
    const SIPHeaderPairs& custom = request ? t.CustomRequestHeaders : t.CustomResponseHeaders;
    for (const auto& [name, value] : custom) SIPAppendHeader(text, t, name + ": ", value);
  }
  std::string cleanBody;
  // Tabs are removed before the length is taken, so Content-Length matches the bytes sent: "a",
  // tab, "b" counts as 2. A body of tabs alone is treated as empty and loses its Content-Type.
  for (char c : body)
    if (c != '\t') cleanBody.push_back(c);
  if (!cleanBody.empty()) {
    if (!contentType.empty()) SIPAppendHeader(text, t, "Content-Type: ", contentType);
    SIPAppendHeader(text, t, "Content-Length: ", std::to_string(cleanBody.size()));
    text += "\r\n\r\n";
    text += cleanBody;
  } else {
    SIPAppendHeader(text, t, "Content-Length: ", "0");
    text += "\r\n\r\n";
  }
  // Cleared before the size test so that a failed build cannot leave an earlier message in `out`.
  out.clear();
  if (text.size() > kSIPMaxMessage) return false;
  out = std::move(text);
  return true;
}

// Adds a header to the already built t.Message, under the table lock. As in SIPAppendHeader,
// `name` carries its own colon and space, but no inclusion rules apply. Returns 0 with the message
// unchanged if the value is empty, no blank line exists, or the result would exceed
// kSIPMaxMessage.
int SIPInsertHeader(SIPTransaction& t, std::string_view name, std::string_view value) {
  if (value.empty()) return 0;
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  size_t blank = t.Message.rfind("\r\n\r\n");
  if (blank == std::string::npos) return 0;
  std::string line = "\r\n" + std::string(name) + std::string(value.substr(0, 1024));
  if (t.Message.size() + line.size() > kSIPMaxMessage) return 0;
  // The new line starts with its own CRLF and lands ahead of the existing CRLF pair, which then
  // ends it and still forms the blank line.
  t.Message.insert(blank, line);
  return 1;
}
