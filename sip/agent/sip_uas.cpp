// The server side of calls: INVITE and re-INVITE, ACK, CANCEL, BYE and OPTIONS received, the
// media-session start, and the answer, redirect and codec-list actions of a call. In-dialog
// requests reach a call only through a dialog matched by Call-ID and both tags.
#include "sip/sip_log.h"
#include "sip/agent/sip_agent.h"
#include "sip/agent/sip_media_hooks.h"
#include "sip/sip_digest.h"
#include "sip/sip_events.h"
#include "sip/sip_parser.h"
#include "sip/sip_requests.h"
#include "sip/sip_sdp.h"
#include "sip/sip_state.h"
#include "sip/sip_table.h"
#include "sip/sip_uri.h"

namespace {

void Respond(int code, const SIPTransactionHandle& t) {
  if (SIPBuildResponse(code, "", "", "", t)) SIPSendMessage(t, 0);
}

void RespondInDialog(int code, const SIPDialogHandle& d, const SIPTransactionHandle& t, std::string_view type = {},
                     std::string_view body = {}) {
  if (SIPBuildDialogResponse(code, "", type, body, d, t)) SIPSendMessage(t, 0);
}

engine::CodecInst MakeCodec(int pt, const char* name, int freq, int pac, int rate) {
  engine::CodecInst c;
  c.pltype = pt;
  SIPSetCodecName(c, name);
  c.plfreq = freq;
  c.pacsize = pac;
  c.channels = 1;
  c.rate = rate;
  return c;
}

// Incoming calls left ringing at once, at most: a flood of INVITEs gets 480 beyond them and
// costs no memory for the calls nobody can answer.
constexpr int kSIPMaxRingingCalls = 16;

int RingingCalls() {
  int n = 0;
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  for (const auto& member : SIPTableMembers())
    if (member->Kind == SIPKIND_INVITE_UAS && member->State == SIPSTATE_PROCEEDING && member->Outcome == 0) ++n;
  return n;
}

// The same Call-ID as the dialog's call: a request that matched by branch alone is not enough.
bool SameCall(const SIPTransaction& a, const SIPTransaction& b) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  return a.Msg.CallID.View() == b.Msg.CallID.View();
}

}  // namespace

SIPMediaHooks& SIPMedia() {
  static SIPMediaHooks hooks;
  return hooks;
}

void SIPEnsureCodecList(SIPTransaction& call) {
  std::vector<engine::CodecInst> source;
  {
    std::lock_guard<std::mutex> lock(call.CodecLock);
    if (!call.CodecList.empty()) return;
  }
  SIPTransactionHandle root = call.Based;
  while (root && SIPIsTransactionAlive(root->Based)) root = root->Based;
  if (root && root.get() != &call) {
    std::lock_guard<std::mutex> lock(root->CodecLock);
    source = root->CodecList;
  }
  // Without a list of the script's own, calls offer the codecs every peer has.
  if (source.empty()) {
    // Best first: the offer's order is the order of preference, and the answerer takes the
    // first it shares.
    source.push_back(MakeCodec(120, "opus", 48000, 960, 32000));
    source.push_back(MakeCodec(9, "G722", 16000, 320, 64000));
    source.push_back(MakeCodec(0, "PCMU", 8000, 160, 64000));
    source.push_back(MakeCodec(8, "PCMA", 8000, 160, 64000));
    source.push_back(MakeCodec(101, "telephone-event", 8000, 0, 0));
  }
  std::lock_guard<std::mutex> lock(call.CodecLock);
  if (call.CodecList.empty()) call.CodecList = std::move(source);
}

void SIPApplyPeerDirection(const SIPTransactionHandle& call, int remoteDirection) {
  if (!call || !call->MediaChannel) return;
  int receives = SDPPeerReceives(remoteDirection);
  int before;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    before = call->MediaChannel->PeerReceives;
    call->MediaChannel->PeerReceives = receives;
  }
  if ((before != receives || !receives) && SIPMedia().SetSending) SIPMedia().SetSending(call, receives != 0);
}

int SIPStartMediaSession(int mode, const SIPTransactionHandle& call) {
  if (!call || !call->MediaChannel || !call->MediaChannel->CodecChosen) return 0;
  auto& hooks = SIPMedia();
  if (hooks.StartSession) return hooks.StartSession(mode, call);
  // No media bridge: the session the call agreed on is still recorded.
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  SIPCopySessionInfo(call->Msg.MediaSDP, mode, *call);
  return 1;
}

SIPTransactionHandle SIPFindAcceptedInvite(const SIPTransactionHandle& ack) {
  SIPDialogHandle dialog = SIPFindTransactionDialog(ack);
  if (!dialog) return {};
  uint32_t cseq;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    cseq = ack->Msg.CSeqNumber;
  }
  for (const auto& member : SIPTableMembers()) {
    if (member.get() == ack.get() || member->Kind != SIPKIND_INVITE_UAS || !SIPIsAccepted(*member)) continue;
    {
      std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
      if (member->Msg.CSeqNumber != cseq) continue;
    }
    if (SIPFindTransactionDialog(member).get() == dialog.get()) return member;
  }
  return {};
}

void SIPEndUnansweredCall(const SIPTransactionHandle& invite) {
  if (!SIPIsTransactionAlive(invite) || !SIPIsProceeding(*invite) || !SIPIsOutcomePending(*invite)) return;
  SIPLogMessage("SIPListenerThread: SIP: %08X - [408] - Rang unanswered, ending the call...", SIPRef(invite));
  if (!SIPSetTransactionState(invite, SIPSTATE_COMPLETED)) return;
  SIPSetOutcome(invite, SIPOUTCOME_EXPIRED, 0);
  invite->ErrorCode = 408;
  Respond(408, invite);
  VYRInvokeSIPDestroyTransactionEvent(invite, "", 0, 0x200);
}

void SIPEndUnacknowledgedCall(const SIPTransactionHandle& invite) {
  if (!invite) return;
  SIPTransactionHandle call = invite;
  if (SIPTransactionHandle group = SIPGetGroupTransaction(invite)) call = group;
  SIPLogMessage("SIPListenerThread: SIP: %08X - [2xx] - No ACK received, ending the call...", SIPRef(call));
  SIPSendBye(call);
}

int SIPListenerOnInvite(const SIPTransactionHandle&, const SIPTransactionHandle& t) {
  SIPTransactionHandle match = SIPMatchTransaction(0, 1, t);
  if (match.get() != t.get()) {
    if (SameCall(*match, *t) && (SIPIsProceeding(*match) || SIPIsAccepted(*match))) SIPRetransmitLast(match);
    return 1;
  }
  std::vector<SIPEventArgument> args;
  if (t->Msg.To.Tag.Empty() && RingingCalls() >= kSIPMaxRingingCalls) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [480] - %d calls ringing already", SIPRef(t), kSIPMaxRingingCalls);
    t->Msg.To.Tag.Set(SIPGenerateUniqueId());
    SIPPushTransaction(SIPKIND_INVITE_UAS, t, {}, {});
    if (SIPSetTransactionState(t, SIPSTATE_PROCEEDING) && SIPSetTransactionState(t, SIPSTATE_COMPLETED)) {
      SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0);
      t->ErrorCode = 480;
      Respond(480, t);
    }
    return 1;
  }
  if (t->Msg.To.Tag.Empty()) {
    t->Msg.To.Tag.Set(SIPGenerateUniqueId());
    SIPCreateDialog(t);
    t->ScriptOwned = 1;
    SIPPushTransaction(SIPKIND_INVITE_UAS, t, {}, {});
    SIPEnsureCodecList(*t);
    if (!SIPSetTransactionState(t, SIPSTATE_PROCEEDING)) return 1;
    Respond(100, t);
    uint32_t answer;
    if (!t->Msg.Replaces.CallID.Empty()) {
      SIPDialogHandle replaced =
          SIPDialogListFind(t->Msg.Replaces.CallID.View(), t->Msg.Replaces.ToTag.View(), t->Msg.Replaces.FromTag.View(), 0);
      if (!replaced) {
        SIPLogMessage("SIPListenerThread: SIP: %08X - [REPLACES] - Dialog not found...", SIPRef(t));
        SIPSetTransactionState(t, SIPSTATE_COMPLETED);
        SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0);
        Respond(481, t);
        return 0;
      }
      args.push_back(SIPEventArgument(replaced->Transaction));
      answer = SIPInvokeEvent(t, "VYROnReplaceSIPInvite", 1, args, 0);
    } else {
      answer = SIPInvokeEvent(t, "VYROnSIPInvite", 1, args, 0);
      SIPLogUnansweredEvent(t, "VYROnSIPInvite", answer, "the call rings until its caller gives up");
    }
    // A line whose page is no longer there to hear the call refuses it rather than ringing.
    if (answer == VYRACTION_IGNORE && SIPGetRootSettings(*t).Page != 0) answer = VYRACTION_CANCEL;
    if (answer == VYRACTION_CANCEL) {
      if (SIPSetTransactionState(t, SIPSTATE_COMPLETED)) {
        if (t->Outcome == 0) {
          t->ErrorCode = 480;
          SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0);
          Respond(480, t);
        } else {
          t->ErrorCode = t->Msg.StatusCode;
        }
      }
      return 1;
    }
    if (SIPIsActiveState(*t)) {
      if (SIPNegotiateCodecs(t->Msg.OfferSDP, -1, 1, *t)) {
        if (SIPMedia().AdjustAudioDevices) SIPMedia().AdjustAudioDevices(t);
        Respond(180, t);
      } else {
        // A caller whose offer shares no codec with us gets its final answer now, instead
        // of an INVITE left ringing for ever.
        if (SIPSetTransactionState(t, SIPSTATE_COMPLETED)) {
          SIPSetOutcome(t, SIPOUTCOME_REFUSED, 0);
          t->ErrorCode = 488;
          Respond(488, t);
        }
        SIPRaiseError(t, 488, 0);
      }
    }
    return 1;
  }
  // re-INVITE
  SIPLogMessage("SIPListenerThread: SIP: %08X - Received RE-INVITE request...", SIPRef(t));
  SIPDialogHandle dialog = SIPFindTransactionDialog(t);
  if (!dialog || !dialog->Transaction) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [RE-INVITE] - Dialog not found...", SIPRef(t));
    Respond(481, t);
    return 1;
  }
  SIPTransactionHandle call = dialog->Transaction;
  if (!SIPIsWaitingForAck(*call)) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [RE-INVITE] - Server Internal Error...", SIPRef(t));
    Respond(500, t);
    return 1;
  }
  if (SIPHasPendingDialogRequest("INVITE", dialog, t)) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [RE-INVITE] - Request Pending...", SIPRef(t));
    RespondInDialog(491, dialog, t);
    return 1;
  }
  SIPPushTransaction(SIPKIND_INVITE_UAS, t, call, {});
  if (!SIPSetTransactionState(t, SIPSTATE_PROCEEDING)) return 1;
  std::string answerBody;
  bool notAcceptable = false;
  if (SIPHasSDPBody(t->Msg)) {
    if (!t->Msg.OfferSDP.AudioPresent) {
      notAcceptable = true;
    } else {
      {
        std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
        if (t->Msg.OfferSDP.OriginVersion != call->Msg.MediaSDP.OriginVersion) call->SDPVersion += 1;
        call->Msg.OfferSDP = t->Msg.OfferSDP;
      }
      int remoteHold = t->Msg.OfferSDP.Direction != 0 ? 1 : 0;
      int before = call->RemoteHoldActive.exchange(remoteHold);
      int ok;
      if (before != remoteHold) {
        std::vector<SIPEventArgument> hold{SIPEventArgument(static_cast<uint32_t>(call->LocalHoldActive.load())),
                                           SIPEventArgument(static_cast<uint32_t>(remoteHold)),
                                           SIPEventArgument(static_cast<uint32_t>(SIPIsBasedOnHold(*call)))};
        SIPInvokeEvent(call, "VYROnSIPHoldChange", 1, hold, 0x1);
        int pt = call->MediaChannel && call->MediaChannel->CodecChosen ? call->MediaChannel->SendCodec.pltype : -1;
        ok = SIPNegotiateCodecs(call->Msg.OfferSDP, pt, 0, *call) &&
             SIPBuildHoldSDP(0, call->LocalHoldActive.load(), remoteHold, answerBody, *call) && !answerBody.empty();
      } else {
        ok = SIPNegotiateCodecs(call->Msg.OfferSDP, -1, 0, *call) && SIPBuildSDP(answerBody, 0, *call);
      }
      if (!ok) {
        notAcceptable = true;
      } else {
        SIPStartMediaSession(2, call);
        SIPApplyPeerDirection(call, t->Msg.OfferSDP.Direction);
      }
    }
  }
  if (notAcceptable) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [RE-INVITE] - Not Accepted here...", SIPRef(t));
    if (SIPSetTransactionState(t, SIPSTATE_COMPLETED)) Respond(488, t);
    return 1;
  }
  // Accepted and waiting for its ACK before the 200 leaves, as a new call is.
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    SIPSetTransactionState(t, SIPSTATE_ACCEPTED);
    t->AckPending = 1;
  }
  RespondInDialog(200, dialog, t, "application/sdp", answerBody);
  return 1;
}

int SIPListenerOnAck(const SIPTransactionHandle&, const SIPTransactionHandle& t) {
  // The ACK of a non-2xx final answer belongs to the INVITE server transaction (same branch):
  // it ends the answer's retransmissions and lets the transaction linger in CONFIRMED.
  SIPTransactionHandle match = SIPMatchTransaction(0, 1, t);
  if (match.get() != t.get() && SameCall(*match, *t)) {
    int state = SIPGetTransactionState(*match);
    if (state == SIPSTATE_CONFIRMED) return 1;  // a repeated ACK
    if (state == SIPSTATE_COMPLETED) SIPSetTransactionState(match, SIPSTATE_CONFIRMED);
    if (match->Outcome != 0) VYRInvokeSIPDestroyTransactionEvent(match, "", 0, 0x200);
    return 1;
  }
  // The ACK of a 2xx is a request of the dialog, with a branch of its own, and may come along
  // another path than the INVITE did (a proxy that does not record-route): it is matched by
  // the dialog and the CSeq number.
  match = SIPMatchTransaction(1, 1, t);
  if (match.get() == t.get() || !SameCall(*match, *t)) match = SIPFindAcceptedInvite(t);
  if (match) {
    // The page may hang up while the ACK is taken. A call's outcome changes under the table
    // lock, so it is read and acted on under it: a call still without one is confirmed and
    // stays for its session (the answer to our BYE reports its end); one whose end came first
    // has it reported now. Read apart from the confirmation, a hang-up landing in between would
    // make the confirmation free the call as ended before its end is reported, and the answer
    // to the BYE would find no call to report.
    bool endOwed;
    {
      std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
      const uint32_t outcome = match->Outcome;
      endOwed = outcome != 0 && outcome != SIPOUTCOME_FIRED;
      if (!endOwed && SIPIsAccepted(*match)) SIPSetTransactionState(match, SIPSTATE_TERMINATED);
    }
    if (endOwed) VYRInvokeSIPDestroyTransactionEvent(match, "", 0, 0x200);
  }
  SIPDialogHandle dialog = SIPFindTransactionDialog(t);
  if (!dialog || !dialog->Transaction) return 1;
  SIPTransactionHandle call = dialog->Transaction;
  if (call->Kind != SIPKIND_INVITE_UAS || !SIPHasSDPBody(t->Msg)) return 1;
  // Delayed offer: the ACK carries the caller's answer to the offer of our 200.
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    call->Msg.AnswerSDP = !t->Msg.AnswerSDP.Body.Empty() ? t->Msg.AnswerSDP : t->Msg.OfferSDP;
  }
  if (SIPNegotiateCodecs(call->Msg.AnswerSDP, -1, 0, *call)) {
    SIPStartMediaSession(1, call);
    SIPApplyPeerDirection(call, call->Msg.AnswerSDP.Direction);
  }
  return 1;
}

int SIPListenerOnCancel(const SIPTransactionHandle&, const SIPTransactionHandle& t) {
  SIPTransactionHandle match = SIPMatchTransaction(0, 0, t);
  if (match.get() != t.get()) {
    SIPRetransmitLast(match);
    return 1;
  }
  SIPPushTransaction(SIPKIND_CANCEL_UAS, t, {}, {});
  bool trying = SIPSetTransactionState(t, SIPSTATE_TRYING) != 0;
  SIPTransactionHandle invite = SIPMatchTransaction(0, 1, t);
  if (invite.get() == t.get() || !SameCall(*invite, *t)) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [CANCEL] - Transaction doesn\xB4t exist...", SIPRef(t));
    Respond(481, t);
    if (trying) SIPSetTransactionState(t, SIPSTATE_COMPLETED);
    return 1;
  }
  if (trying) {
    Respond(200, t);
    SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  }
  bool inviteRequest;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    const SIPTransaction* original = invite->OriginalRequest.get();
    inviteRequest = original != nullptr && platform::EqualsNoCase(original->Msg.MethodText.View(), "INVITE");
  }
  if (inviteRequest && !SIPIsFinalState(*invite)) {
    if (SIPSetTransactionState(invite, SIPSTATE_COMPLETED)) {
      SIPSetOutcome(invite, SIPOUTCOME_CANCELLED, 0);
      invite->ErrorCode = 487;
      Respond(487, invite);
    }
  }
  return 1;
}

// The dialog of a new in-dialog request. A retransmission gets our last answer again and a
// request outside any call gets 481; both give null.
static SIPDialogHandle NewRequestInCall(const SIPTransactionHandle& t, const char* method) {
  SIPTransactionHandle match = SIPMatchTransaction(0, 0, t);
  if (match.get() != t.get()) {
    SIPRetransmitLast(match);
    return {};
  }
  SIPDialogHandle dialog = SIPFindTransactionDialog(t);
  if (!dialog || !dialog->Transaction) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [%s] - Dialog doesn\xB4t exist...", SIPRef(t), method);
    Respond(481, t);
    return {};
  }
  return dialog;
}

int SIPListenerOnBye(const SIPTransactionHandle&, const SIPTransactionHandle& t) {
  SIPDialogHandle dialog = NewRequestInCall(t, "BYE");
  if (!dialog) return 1;
  SIPTransactionHandle call = dialog->Transaction;
  SIPPushTransaction(SIPKIND_BYE_UAS, t, {}, {});
  if (SIPSetTransactionState(t, SIPSTATE_TRYING)) {
    if (!SIPRespondServerError(dialog, t)) return 1;
    SIPSetOutcome(call, SIPOUTCOME_FINALIZED, 0);
    RespondInDialog(200, dialog, t);
    SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  }
  VYRInvokeSIPDestroyTransactionEvent(call, "", 0, 0x200);
  return 1;
}

namespace {

// The "name=value" line of a dtmf-relay body (name compared without case), trimmed.
std::string RelayValue(std::string_view body, std::string_view name) {
  size_t at = 0;
  while (at < body.size()) {
    size_t end = body.find_first_of("\r\n", at);
    std::string_view line = body.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at);
    at = end == std::string_view::npos ? body.size() : end + 1;
    size_t eq = line.find('=');
    if (eq != std::string_view::npos && platform::EqualsNoCase(SIPTrimAll(line.substr(0, eq)), name))
      return std::string(SIPTrimAll(line.substr(eq + 1)));
  }
  return std::string();
}

}  // namespace

int SIPReportInfoDigit(const SIPTransactionHandle& call, const SIPTransactionHandle& info, std::string_view contentType,
                       std::string_view body) {
  if (!call || !info) return 0;
  const std::string_view type = SIPTrimAll(contentType);
  std::string signal;
  int32_t duration = -1;
  if (platform::EqualsNoCase(type, "application/dtmf-relay")) {
    signal = RelayValue(body, "Signal");
    std::string d = RelayValue(body, "Duration");
    if (!d.empty()) duration = SIPAtoi(d);
  } else if (platform::EqualsNoCase(type, "application/dtmf")) {
    signal = std::string(SIPTrimAll(body.substr(0, body.find_first_of("\r\n"))));
  } else {
    return 0;
  }
  // Only what a keypad sends: a digit, *, #, A to D, or an event number 0 to 16.
  bool valid = !signal.empty() && signal.size() <= 2;
  for (char c : signal) valid = valid && ((c >= '0' && c <= '9') || c == '*' || c == '#' || (c >= 'A' && c <= 'D') || (c >= 'a' && c <= 'd'));
  if (signal.size() == 2) valid = valid && signal[0] == '1' && signal[1] >= '0' && signal[1] <= '6';
  if (!valid) {
    SIPLogMessage("SIPListenerThread: SIP: %08X - [INFO] - No DTMF signal in the body", SIPRef(call));
    return 0;
  }
  info->ScriptOwned = 1;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    info->Outcome = SIPOUTCOME_FINALIZED | SIPOUTCOME_FIRED;
  }
  std::vector<SIPEventArgument> args{SIPEventArgument(call), SIPEventArgument(signal), SIPEventArgument(duration)};
  SIPInvokeEvent(info, "VYROnSIPInfoFinalized", 1, args, 0x200);
  return 1;
}

int SIPListenerOnInfo(const SIPTransactionHandle&, const SIPTransactionHandle& t) {
  // INFO lives inside a call (DTMF relay from the peer); outside one there is nothing to inform.
  SIPDialogHandle dialog = NewRequestInCall(t, "INFO");
  if (!dialog) return 1;
  SIPPushTransaction(SIPKIND_INFO_UAS, t, dialog->Transaction, {});
  if (SIPSetTransactionState(t, SIPSTATE_TRYING)) {
    if (!SIPRespondServerError(dialog, t)) return 1;
    std::string type, body;
    {
      // Read before the answer is built: it is built into the same record.
      std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
      type = std::string(t->Msg.ContentType.View());
      body = t->Msg.Body;
    }
    SIPLogMessage("SIPListenerThread: SIP: %08X - [INFO] - Accepted (%s)", SIPRef(dialog->Transaction), type.c_str());
    RespondInDialog(200, dialog, t);
    SIPSetTransactionState(t, SIPSTATE_COMPLETED);
    SIPReportInfoDigit(dialog->Transaction, t, type, body);
  }
  return 1;
}

int SIPListenerOnOptions(const SIPTransactionHandle&, const SIPTransactionHandle& t) {
  SIPTransactionHandle match = SIPMatchTransaction(0, 1, t);
  if (match.get() != t.get()) {
    SIPRetransmitLast(match);
    return 1;
  }
  SIPPushTransaction(SIPKIND_OPTIONS_UAS, t, {}, {});
  if (!SIPSetTransactionState(t, SIPSTATE_TRYING)) return 1;
  t->Msg.To.Tag.Set(SIPGenerateUniqueId());
  Respond(200, t);
  SIPSetTransactionState(t, SIPSTATE_COMPLETED);
  return 1;
}

int SIPAcceptInvite(const SIPTransactionHandle& call, std::shared_ptr<UDPPortRecord> rtp) {
  if (!call) return 2;
  SIPDialogHandle dialog = SIPFindTransactionDialog(call);
  if (!dialog || !dialog->Transaction) {
    if (!SIPSetTransactionState(call, SIPSTATE_COMPLETED)) return 504;
    Respond(488, call);
    return 501;
  }
  SIPTransactionHandle invite = dialog->Transaction;
  SIPReserveMediaPort(invite, std::move(rtp), "");
  SIPEnsureCodecList(*invite);
  std::string answer;
  if (!SIPNegotiateCodecs(invite->Msg.OfferSDP, -1, 1, *invite)) return 2;
  // An INVITE without an offer gets our offer in the 200 (the answer comes in the ACK).
  if (!SIPBuildSDP(answer, invite->Msg.OfferSDP.Body.Empty() ? 1 : 0, *invite) || answer.empty()) return 2;
  if (!SIPSetTransactionState(invite, SIPSTATE_ACCEPTED)) return 504;
  SIPStartMediaSession(2, invite);
  if (!invite->Msg.OfferSDP.Body.Empty()) SIPApplyPeerDirection(invite, invite->Msg.OfferSDP.Direction);
  {
    // The call waits for its ACK before the 200 leaves: an ACK that the listener takes at once
    // must find a session to confirm, not a transaction to end.
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    invite->AckPending = 1;
  }
  RespondInDialog(200, dialog, invite, "application/sdp", answer);
  std::vector<SIPEventArgument> none;
  SIPInvokeEvent(invite, "VYROnAcceptSIPInvite", 1, none, 0);
  return 0;
}

int SIPRedirectInvite(const SIPTransactionHandle& call, std::string_view target) {
  if (!call) return 2;
  SIPURI uri;
  if (!SIPParseURI(uri, target) || uri.Host.Empty()) return 2;
  std::string text = SIPFormatURI(uri, 0);
  if (text.size() > 260) return 2;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    call->Msg.Contact = SIPNameAddr();
    if (!SIPParseURI(call->Msg.Contact.URI, text)) return 2;
  }
  if (!SIPSetTransactionState(call, SIPSTATE_COMPLETED)) return 504;
  SIPSetOutcome(call, SIPOUTCOME_REDIRECTED, 0);
  if (!SIPBuildResponse(302, "", "", "", call)) return 2;
  return SIPSendMessage(call, 0) ? 0 : 2;
}
