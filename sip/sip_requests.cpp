// Request, response and ACK builders. A build that would outgrow the message buffer gives
// an empty handle and leaves the transaction's Message as it was.
#include "sip/sip_requests.h"

#include <utility>

#include "sip/sip_log.h"
#include "sip/sip_digest.h"
#include "sip/sip_events.h"
#include "sip/sip_headers.h"
#include "sip/sip_parser.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_uri.h"

namespace {

uint32_t Tick() { return SIPDefaultClock().TickCount(); }

// Last step of the builders that go through SIPBuildCommonHeaders. An empty text is taken as a
// message that was too long. The built text is parsed back into the transaction, so its fields
// describe what is about to be sent.
bool Finish(const SIPTransactionHandle& t, const std::string& text, std::string_view body) {
  if (text.empty()) {
    SIPLogMessage("!SIPBuildMessage: SIP: %08X - message too long, not built", SIPRef(t));
    return false;
  }
  std::string cleanBody;
  for (char c : body)
    if (c != '\t') cleanBody.push_back(c);
  // The text and its parsed fields change together, under the table lock the sender reads
  // them under.
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  // Message is replaced only once the parse has succeeded, so a failure here leaves the previous
  // text in place.
  if (!SIPCreateParsed(text, cleanBody, false, t)) return false;
  t->Message = text;
  return true;
}

// Gives an empty string, and so a request without credentials, when no challenge has been stored
// (empty Realm) or when the digest cannot be computed. Computing it writes into the transaction's
// own Challenge record.
std::string Authorization(SIPTransaction& t, std::string_view requestUri, std::string_view method,
                          std::string_view body) {
  SIPChallenge& c = t.Msg.Challenge;
  if (c.Realm.Empty()) return std::string();
  if (!SIPComputeDigestResponse(c, requestUri, method, body)) return std::string();
  return SIPFormatAuthorization(c);
}

}  // namespace

// Codes outside the table give "Undefined", never an empty phrase. 100 has no entry because
// BuildResponse supplies "Trying" before it asks here.
std::string_view SIPReasonPhrase(int code) {
  switch (code) {
    case 180: return "Ringing";
    case 181: return "Call Is Being Forwarded";
    case 182: return "Queued";
    case 183: return "Session Progress";
    case 200: return "OK";
    case 202: return "Accepted";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Moved Temporarily";
    case 305: return "Use Proxy";
    case 380: return "Alternative Service";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 402: return "Payment Required";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 407: return "Proxy Authentication Required";
    case 408: return "Request Timeout";
    case 410: return "Gone";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Unsupported URI Scheme";
    case 420: return "Bad Extension";
    case 421: return "Extension Required";
    case 423: return "Interval Too Brief";
    case 480: return "Temporarily Unavailable";
    case 481: return "Call Transaction/Dialog Does Not Exist";
    case 482: return "Loop Detected";
    case 483: return "Too Many Hops";
    case 484: return "Address Incomplete";
    case 485: return "Ambiguous";
    case 486: return "Busy Here";
    case 487: return "Request Terminated";
    case 488: return "Not Acceptable Here";
    case 489: return "Bad Event";
    case 491: return "Request Pending";
    case 493: return "Undecipherable";
    case 500: return "Server Internal Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Server Timeout";
    case 505: return "Version Not Supported";
    case 513: return "Message Too Large";
    case 600: return "Busy Everywhere";
    case 603: return "Decline";
    case 604: return "Does Not Exist Anywhere";
    case 606: return "Not Acceptable";
  }
  return "Undefined";
}

int SIPSetLocalURI(SIPTransaction& t, const SIPURI* uri) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  if (uri) {
    t.Msg.To.URI = *uri;
    t.Msg.To.URI.DisplayName = uri->User.View();
  } else {
    SIPSettings& s = SIPGetRootSettings(t);
    SIPParseURI(t.Msg.To.URI, "sip:" + SIPEscapeUser(s.User.View()) + "@" + std::string(s.Domain.View()));
  }
  return 1;
}

// Routes of a request: loose routing keeps the request URI and lists every entry; strict
// routing sends to the first entry and moves the target to a last Route line.
static std::string RouteLines(const SIPRouteList& routes, std::string& requestUri, const SIPURI& target,
                              bool isCancel) {
  // Without routes `requestUri` stays as the caller set it.
  if (SIPCountListEntries(routes) == 0) return std::string();
  // A CANCEL has to carry the same Request-URI as the request it cancels, so this case lists the
  // routes but leaves `requestUri` alone, even when the first route is strict.
  if (isCancel) return SIPBuildRouteHeaders(nullptr, routes, "Route", false);
  // The lr flag of the first entry alone picks between loose and strict routing; later entries are
  // not looked at.
  if (routes.Entries[0].URI.Lr) {
    // This replaces whatever the caller prepared: a SUBSCRIBE that started with "sip:" plus the
    // domain goes to the target's URI once a loose route exists.
    requestUri = SIPFormatURI(target, 0);
    return SIPBuildRouteHeaders(nullptr, routes, "Route", false);
  }
  requestUri = SIPFormatURI(routes.Entries[0].URI, 0);
  return SIPBuildRouteHeaders(&target, routes, "Route", true);
}

// Writes a request whose start-line parts and headers are ready, with its credentials.
static SIPTransactionHandle CompleteRequest(std::string_view method, const std::string& requestUri,
                                            const std::string& via, const std::string& routes, const std::string& from,
                                            const std::string& to, const std::string& contact,
                                            std::string_view contentType, std::string_view body,
                                            const SIPTransactionHandle& t) {
  SIPSetReferredByFromAccount(method, *t);
  // The digest covers the Request-URI, so this must run after RouteLines has had its chance to
  // change it, and with the very string that goes into the start line below. A different spelling
  // would make the server reject the credentials.
  std::string authorization = Authorization(*t, requestUri, method, body);
  std::string startLine = std::string(method) + " " + requestUri + " SIP/2.0";
  std::string text;
  SIPBuildCommonHeaders(text, startLine, via, routes, from, to, contact, t->Msg.CallID.View(), authorization,
                        contentType, body, *t);
  // On failure the caller gets an empty handle, not `t`, and must test it before sending.
  return Finish(t, text, body) ? t : SIPTransactionHandle();
}

// Builds a request from the transaction's own fields, without a dialog. The CSeq number is not
// advanced here: apart from ACK, which takes it from the last request, the caller must have set
// it.
SIPTransactionHandle SIPBuildRequest(std::string_view method, std::string_view contentType, std::string_view body,
                                     const SIPTransactionHandle& t) {
  if (!t) return {};
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  bool isAck = platform::EqualsNoCase(method, "ACK");
  bool isCancel = platform::EqualsNoCase(method, "CANCEL");
  SIPTransactionHandle last = t->LastRequest;
  // An ACK takes its URI, Via, Contact, Call-ID and CSeq number from the last request, so without
  // one there is nothing to acknowledge.
  if (isAck && !last) return {};
  SIPMessageFields& m = t->Msg;
  m.MessageType = 0;
  SIPSettings& s = SIPGetRootSettings(*t);
  std::string requestUri;
  if (isAck) {
    requestUri = SIPFormatURI(last->Msg.RequestURI, 0);
  } else if (isCancel) {
    requestUri = SIPFormatURI(m.RequestURI, 0);
  } else if (platform::EqualsNoCase(method, "REGISTER") || platform::EqualsNoCase(method, "SUBSCRIBE")) {
    requestUri = "sip:" + std::string(s.Domain.View());
  } else {
    // Other methods go to the address in To. A request line holds a bare URI, so the display name
    // copied along with it is cleared before formatting.
    m.RequestURI = m.To.URI;
    m.RequestURI.DisplayName.Clear();
    requestUri = SIPFormatURI(m.RequestURI, 0);
  }
  std::string routes;
  // A REGISTER ignores stored routes and keeps the domain as its Request-URI. For the rest this
  // call may rewrite `requestUri`, so it has to come before the digest and the start line.
  if (!platform::EqualsNoCase(method, "REGISTER")) routes = RouteLines(m.Routes, requestUri, m.To.URI, isCancel);
  // The ACK for a refused INVITE belongs to the INVITE's transaction and must repeat its Via
  // branch, hence the Via is built from the last request.
  std::string via = SIPBuildVia(isAck ? *last : *t);
  if (isAck) {
    // Only the method differs in the ACK's CSeq: an INVITE sent with "7 INVITE" is acknowledged
    // with "7 ACK".
    m.CallID = last->Msg.CallID;
    m.CSeqNumber = last->Msg.CSeqNumber;
  }
  m.CSeqMethod.Set(method);
  std::string contact = SIPBuildContact(isAck ? *last : *t);
  // Unlike Via and Contact, From and To come from `t` even for an ACK, so `t` must hold the right
  // headers beforehand; SIPSendACK calls SIPCopyTransactionHeaders for this before it builds.
  std::string from = SIPFormatFromValue(*t);
  std::string to = SIPFormatToValue(*t);
  return CompleteRequest(method, requestUri, via, routes, from, to, contact, contentType, body, t);
}

SIPTransactionHandle SIPBuildDialogRequest(std::string_view method, std::string_view contentType,
                                           std::string_view body, const SIPDialogHandle& dialog,
                                           const SIPTransactionHandle& t) {
  if (!t || !dialog) return {};
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  SIPMessageFields& m = t->Msg;
  m.MessageType = 2;
  // Must precede SIPBuildVia below, which is to carry the new branch. This also covers the ACK of
  // a 2xx, which is a transaction of its own, unlike the ACK built by SIPBuildRequest.
  SIPNewBranch(*t);
  bool isAck = platform::EqualsNoCase(method, "ACK");
  bool isCancel = platform::EqualsNoCase(method, "CANCEL");
  SIPURI target;
  SIPRouteList routeSet;
  {
    // Taken inside the table lock, the same order as in SIPRespondServerError; the reverse order
    // could deadlock. Target and route set are copied out so that the lines below need not hold
    // this lock for them.
    std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
    target = dialog->RemoteTarget;
    routeSet = dialog->RouteSet;
    // ACK and CANCEL reuse the number of the request they refer to, so `m.CSeqNumber` must already
    // hold it and the dialog's counter stays put.
    if (!isAck && !isCancel) {
      // Zero means that the dialog has sent no numbered request yet. The start is the low byte of
      // the tick count plus the transaction's number: tick 0x1234 gives 52, with CSeqNumber 1 that
      // makes 53, and the request goes out as 54. The next one is 55.
      if (dialog->LocalCSeq == 0) dialog->LocalCSeq = static_cast<int32_t>(Tick() & 0xFF) + m.CSeqNumber;
      dialog->LocalCSeq += 1;
      m.CSeqNumber = dialog->LocalCSeq;
    }
    m.CallID = dialog->CallID.View();
  }
  m.RequestURI = target;
  std::string requestUri = SIPFormatURI(target, 0);
  std::string routes = RouteLines(routeSet, requestUri, target, isCancel);
  std::string via = SIPBuildVia(*t);
  m.CSeqMethod.Set(method);
  std::string contact = SIPBuildContact(*t);
  // From is our side and To the peer, whichever of the two opened the dialog.
  std::string from = SIPFormatDialogLocalParty(*dialog);
  std::string to = SIPFormatDialogRemoteParty(*dialog);
  return CompleteRequest(method, requestUri, via, routes, from, to, contact, contentType, body, t);
}

static SIPTransactionHandle BuildResponse(int code, std::string_view reason, std::string_view contentType,
                                          std::string_view body, const SIPRouteList& recordRoutes,
                                          const SIPTransactionHandle& t) {
  SIPMessageFields& m = t->Msg;
  m.StatusCode = code;
  // A reason given by the caller wins, then "Trying" for 100, then the table.
  std::string phrase = !reason.empty() ? std::string(reason) : code == 100 ? "Trying" : std::string(SIPReasonPhrase(code));
  m.Reason.Set(phrase);
  std::string statusLine = SIPFormat("%s %d ", "SIP/2.0", code) + phrase;
  // The start "SIP/2.0 486 " takes 12 characters, which leaves 135 for the phrase.
  if (statusLine.size() > 147) statusLine.resize(147);
  std::string via = SIPBuildVia(*t);
  std::string routes;
  // Record-Route goes into answers that can set up a dialog: 183 and 202 carry it, 100 and 486 do
  // not.
  if ((code >= 180 && code <= 189) || (code >= 200 && code <= 299))
    routes = SIPBuildRouteHeaders(nullptr, recordRoutes, "Record-Route", false);
  std::string from = SIPFormatFromValue(*t);
  std::string to = SIPFormatToValue(*t);
  std::string contact = SIPBuildContact(*t);
  std::string text;
  SIPBuildCommonHeaders(text, statusLine, via, routes, from, to, contact, m.CallID.View(), "", contentType, body, *t);
  return Finish(t, text, body) ? t : SIPTransactionHandle();
}

SIPTransactionHandle SIPBuildResponse(int code, std::string_view reason, std::string_view contentType,
                                      std::string_view body, const SIPTransactionHandle& t) {
  if (!t) return {};
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  t->Msg.MessageType = 1;
  // A copy, because the argument must not alias `t->Msg`, which BuildResponse writes to and Finish
  // parses into again.
  SIPRouteList routes = t->Msg.Routes;
  return BuildResponse(code, reason, contentType, body, routes, t);
}

namespace {

// Gives the Via parameter `name` (";rport", ";received") the value `value`, in place of any
// value the sender wrote; false when the line has no such parameter.
bool SetViaParameter(std::string& line, std::string_view name, const std::string& value) {
  // A hit that turns out to be part of a longer name does not end the search; it resumes one
  // character further on.
  for (size_t at = platform::FindNoCase(line, name); at != std::string::npos; at = platform::FindNoCase(line, name, at + 1)) {
    size_t after = at + name.size();
    // The name must end here, so ";rport" does not match inside ";rportx".
    if (after < line.size() && line[after] != ';' && line[after] != ' ' && line[after] != '=') continue;
    size_t end = after;
    if (end < line.size() && line[end] == '=') {
      // The old value ends at the next ";", blank or comma, so the parameters after it survive.
      end = line.find_first_of("; ,", end + 1);
      if (end == std::string::npos) end = line.size();
    }
    // With port 5062, both ";rport;branch=x" and ";rport=1;branch=x" become
    // ";rport=5062;branch=x".
    line.replace(after, end - after, "=" + value);
    return true;
  }
  return false;
}

// The request's top Via as the listener stamped it: the sender's port as rport when it asked for
// one, and the sender's address as received, whatever values the sender wrote there.
std::string StampedVia(std::string line, const SIPViaEntry& top) {
  // The result is ignored on purpose of the rule above: a sender that wrote no rport gets none
  // back. A missing received, in contrast, is appended; that works because the rewritten text has
  // one Via value per line.
  if (top.Rport > 0) SetViaParameter(line, ";rport", std::to_string(top.Rport));
  if (!top.Received.Empty() && !SetViaParameter(line, ";received", std::string(top.Received.View())))
    line += ";received=" + std::string(top.Received.View());
  return line;
}

}  // namespace

// Answers from the received text instead of the parsed fields, so headers the parser faulted still
// go back as the sender wrote them. It bypasses Finish: the text is not parsed again, and of the
// fields only message type, status code and reason change.
SIPTransactionHandle SIPBuildEchoResponse(int code, std::string_view reason, const SIPTransactionHandle& t) {
  if (!t) return {};
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  std::string lines = SIPEchoHeaderLines(t->ReceivedMessage);
  if (lines.empty()) return {};
  std::string phrase = !reason.empty() ? std::string(reason) : std::string(SIPReasonPhrase(code));
  std::string text = "SIP/2.0 " + std::to_string(code) + " " + phrase + "\r\n";
  bool topVia = true;
  for (size_t at = 0; at < lines.size();) {
    // SIPEchoHeaderLines ends each line in CRLF, so the search succeeds and the loop moves past
    // the pair.
    size_t end = lines.find("\r\n", at);
    std::string line = lines.substr(at, end - at);
    at = end + 2;
    std::string_view name = SIPTrim(std::string_view(line).substr(0, line.find(':')));
    if (topVia && platform::EqualsNoCase(name, "Via")) {
      // The const view matters: reading entry 0 of an empty list through it yields an empty entry,
      // while the non-const operator would add one to the transaction's list. Only the first Via
      // is stamped, as the lower ones belong to earlier hops.
      line = StampedVia(line, std::as_const(t->Msg).Via.Entries[0]);
      topVia = false;
    } else if (platform::EqualsNoCase(name, "To") && platform::FindNoCase(line, ";tag=") == std::string::npos) {
      // A tag already present identifies an existing dialog and must come back unchanged; only a
      // To without one gets a new tag.
      line += ";tag=" + SIPGenerateUniqueId();
    }
    text += line + "\r\n";
  }
  text += "Content-Length: 0\r\n\r\n";
  t->Msg.MessageType = 1;
  t->Msg.StatusCode = code;
  t->Msg.Reason.Set(phrase);
  t->Message = text;
  return t;
}

SIPTransactionHandle SIPBuildDialogResponse(int code, std::string_view reason, std::string_view contentType,
                                            std::string_view body, const SIPDialogHandle& dialog,
                                            const SIPTransactionHandle& t) {
  if (!t || !dialog) return {};
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  int method = SIPGetTransactionMethod(*t);
  if (code >= 200 && code <= 299 &&
      (method == SIPMETHOD_INVITE || method == SIPMETHOD_SUBSCRIBE || method == SIPMETHOD_REFER ||
       method == SIPMETHOD_NOTIFY)) {
    // When the CSeq is too old, the 500 has already been built and handed to the transport, so the
    // empty handle means there is nothing more to send. That 500 comes back through this function
    // but skips this 2xx branch, which ends the recursion.
    if (!SIPRespondServerError(dialog, t)) return {};
    // The request's Contact refreshes the target; once a provisional answer was built into
    // the transaction its fields hold our own Contact, which must never become the target.
    if (SIPIsRequest(*t)) SIPDialogUpdateRemoteTarget(dialog, *t);
  }
  SIPRouteList routes;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
    routes = dialog->RouteSet;
    // A response repeats the CSeq of its request: the dialog's is the last request taken in
    // order, which a refused request (491, or the 500 of an old CSeq) is not.
    if (t->Msg.CSeqMethod.Empty()) {
      t->Msg.CSeqNumber = dialog->RemoteCSeq;
      t->Msg.CSeqMethod = dialog->Method.View();
    }
  }
  t->Msg.MessageType = 3;
  // The Record-Route lines come from the dialog's route set here, not from the transaction's
  // Routes as in SIPBuildResponse.
  return BuildResponse(code, reason, contentType, body, routes, t);
}

int SIPRespondServerError(const SIPDialogHandle& dialog, const SIPTransactionHandle& t) {
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());  // always before the dialog-list lock
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  // With RemoteCSeq 5, a request numbered 4 is refused while 5 and 6 pass. Equal must pass, since
  // a second answer to the same request comes through here again. Zero means no request has been
  // recorded yet, so any number is taken.
  if (dialog->RemoteCSeq != 0 && t->Msg.CSeqNumber < dialog->RemoteCSeq) {
    if (SIPBuildDialogResponse(500, "Server Internal Error", "", "", dialog, t)) {
      SIPTransport* transport = SIPServices().Transport;
      if (transport) transport->SendMessage(t, 0);
    }
    // Zero means refused, even if the 500 could not be built or no transport is set.
    return 0;
  }
  // Recorded only on acceptance, so a refused request never moves the dialog's number back.
  dialog->RemoteCSeq = t->Msg.CSeqNumber;
  dialog->Method = t->Msg.CSeqMethod.View();
  return 1;
}

int SIPNoteRequestSent(const SIPTransactionHandle& t) {
  if (!t) return 0;
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  if (!SIPIsRequest(*t)) return 0;
  SIPTransactionHandle snapshot = SIPCreateIncomingTransaction(t);
  // OriginalRequest is set once and keeps the first request, while LastRequest moves on with each
  // call; SIPBuildRequest later builds an ACK from the latter.
  if (!t->OriginalRequest) SIPSetOriginalRequest(t, snapshot);
  t->LastRequest = snapshot;
  return 1;
}

SIPTransactionHandle SIPSendACK(const SIPTransactionHandle& invite, const SIPDialogHandle& dialog) {
  if (!SIPIsTransactionAlive(invite)) return {};
  SIPTransactionHandle ack = SIPCreateTransaction(invite, {}, {});
  SIPInitTransaction(SIPKIND_ACK_UAC, ack, {}, {});
  SIPCopyTransactionHeaders(ack, invite);
  ack->OriginalRequest = invite->OriginalRequest;
  // Needed before building: SIPBuildRequest refuses an ACK whose LastRequest is empty.
  ack->LastRequest = invite->LastRequest;
  // With a dialog the ACK goes to the remote target along the route set under a new branch;
  // without one it repeats the Via of the refused INVITE.
  SIPTransactionHandle built = dialog ? SIPBuildDialogRequest("ACK", "", "", dialog, ack)
                                      : SIPBuildRequest("ACK", "", "", ack);
  if (!built) return {};
  {
    // Kept so that a repeated final response is answered with this very ACK. It is linked
    // before it leaves, and only to a live INVITE: the call may be destroyed as soon as the
    // peer has the ACK, and a link made after that would hold the two (the ACK is based on the
    // INVITE) for ever.
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    if (invite->Alive) invite->AckTransaction = ack;
  }
  SIPTransport* transport = SIPServices().Transport;
  // Without a transport the ACK is still linked and returned, so a non-empty result does not prove
  // that it was sent.
  if (transport) transport->SendMessage(ack, 0);
  return ack;
}

int SIPCompleteRejectedInvite(int code, const SIPTransactionHandle& invite) {
  if (!invite) return 0;
  // An outcome set earlier, such as a cancellation, is kept, and the error check at the end
  // depends on that.
  if (invite->Outcome == 0) invite->Outcome = SIPOUTCOME_REFUSED;
  // An INVITE whose group is still alive is ended here without an ACK from this function and
  // without raising an error.
  if (invite->Kind == SIPKIND_INVITE_UAC && SIPIsTransactionAlive(invite->Group)) {
    SIPSetTransactionState(invite, SIPSTATE_TERMINATED);
    return 1;
  }
  SIPTransactionHandle ack = SIPSendACK(invite, {});
  SIPSetTransactionState(invite, SIPSTATE_COMPLETED);
  // The state moves to completed even when no ACK could be built, but the error is raised only
  // after a built ACK and not for a call we cancelled: a 486 is reported, the 487 that follows a
  // CANCEL is not.
  if (ack && invite->Outcome != SIPOUTCOME_CANCELLED) SIPRaiseError(invite, code, 0);
  return ack ? 1 : 0;
}
