// The transaction table and message matching. Every walk runs under the table lock; a
// message that matches nothing is handed back unchanged.
#include "sip/sip_table.h"

#include <algorithm>
#include <vector>

#include "sip/sip_log.h"
#include "sip/sip_dialog.h"
#include "sip/sip_state.h"

namespace {

// Keeps the registered transactions in one process-wide vector and finds the one a received
// message belongs to. SIPPushTransaction sets kind, method and links through SIPInitTransaction
// and then lists the transaction; SIPPopTransaction takes it out again. SIPMatchTransaction
// compares a message not with a member's current fields but with its OriginalRequest snapshot,
// which SIPInitTransaction builds for odd kinds. Table order matters, since the first member that
// matches wins.
std::vector<SIPTransactionHandle>& Table() {
  static std::vector<SIPTransactionHandle> table;
  return table;
}

// Kinds 3 and 4 share INVITE, the odd one being the server side. A kind without a case gives an
// empty text.
const char* MethodOfKind(int kind) {
  switch (kind) {
    case 2: return "REGISTER";
    case 3: case 4: return "INVITE";
    case 5: case 6: return "CANCEL";
    case 21: case 22: return "ACK";
    case 7: case 8: return "BYE";
    case 9: case 10: return "MESSAGE";
    case 11: case 12: return "NOTIFY";
    case 13: case 14: return "OPTIONS";
    case 15: case 16: return "SUBSCRIBE";
    case 17: case 18: return "REFER";
  }
  return "";
}

}  // namespace

// Recursive because the functions here call each other with the lock held: SIPPushTransaction
// calls SIPIsTransactionListed and SIPTableCount, which lock again. A plain mutex would deadlock
// there.
std::recursive_mutex& SIPTableLock() {
  static std::recursive_mutex lock;
  return lock;
}

int SIPTableCount() {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  return static_cast<int>(Table().size());
}

std::vector<SIPTransactionHandle> SIPTableMembers() {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  return Table();
}

int SIPIsTransactionListed(const SIPTransactionHandle& t) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  for (const auto& m : Table())
    if (m.get() == t.get()) return 1;
  return 0;
}

// Compares by address. One erase is enough because SIPPushTransaction lists a handle at most once;
// the remaining members keep their order.
int SIPRemoveFromTable(const SIPTransactionHandle& t) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  auto& table = Table();
  auto it = std::find_if(table.begin(), table.end(), [&](const SIPTransactionHandle& m) { return m.get() == t.get(); });
  if (it == table.end()) return 0;
  table.erase(it);
  return 1;
}

int SIPPopTransaction(const SIPTransactionHandle& t) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  if (!t || !SIPRemoveFromTable(t)) return 0;
  SIPTransactionDestroyTimer(0xFFFFFFFFu, t);
  SIPLogMessage("SIPPopTransaction: SIP: %08X - Remaining Transactions: %d", SIPRef(t), SIPTableCount());
  return 1;
}

// Also takes a listed transaction out of the table, so it cannot be matched until
// SIPPushTransaction lists it again. The handle must not be null.
int SIPSetTransactionKind(const SIPTransactionHandle& t, int kind) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  t->Kind = kind;
  t->State = SIPSTATE_READY;
  t->Outcome = 0;
  // A listed transaction with AuthAttempts 1 is popped here and stays at 1, while an unlisted one
  // starts again from 0.
  if (!SIPPopTransaction(t)) {
    // A transaction re-registered for a resend keeps its attempts and error.
    t->AuthAttempts = 0;
    t->ErrorCode = 0;
  }
  return 1;
}

int SIPInitTransaction(int kind, const SIPTransactionHandle& t, const SIPTransactionHandle& group,
                       const SIPTransactionHandle& referrer) {
  SIPSetTransactionKind(t, kind);
  // Set before the snapshot is made: the snapshot copies the method of a request, and matching
  // reads it from there.
  t->Msg.MethodText.Set(MethodOfKind(kind));
  // Odd kinds are the server side, see SIPIsClientTransaction: kind 3 gets a snapshot here, kind 4
  // does not. A snapshot that is still alive is kept, so a repeated registration goes on matching
  // the same request.
  if ((kind & 1) && !SIPIsTransactionAlive(t->OriginalRequest)) SIPSetOriginalRequest(t, SIPCreateIncomingTransaction(t));
  if (group) t->Group = group;
  if (referrer) t->Referrer = referrer;
  return 1;
}

SIPTransactionHandle SIPPushTransaction(int kind, const SIPTransactionHandle& t, const SIPTransactionHandle& group,
                                        const SIPTransactionHandle& referrer) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  SIPInitTransaction(kind, t, group, referrer);
  // SIPInitTransaction has already popped a listed transaction, so registering it again moves it
  // to the end, behind the other members in the matching walk.
  if (!SIPIsTransactionListed(t)) {
    Table().push_back(t);
    SIPLogMessage("SIPPushTransaction: SIP: %08X - Total Transactions: %d", SIPRef(t), SIPTableCount());
  }
  return t;
}

int SIPViaEquals(const SIPViaEntry& a, const SIPViaEntry& b) {
  if (!platform::EqualsNoCase(a.Protocol.View(), b.Protocol.View())) return 0;
  if (!platform::EqualsNoCase(a.SentBy.View(), b.SentBy.View())) return 0;
  // Only b's branch can be the wildcard: "z9hG4bK1" in a equals "0" in b, but not the other way
  // round. Callers therefore pass the stored entry first and the received one second.
  if (b.Branch.View() != "0" && !platform::EqualsNoCase(a.Branch.View(), b.Branch.View())) return 0;
  return 1;
}

int SIPTextEquals(std::string_view a, std::string_view b) { return a == b ? 1 : 0; }

int SIPURIEquals(const SIPURI& a, const SIPURI& b) {
  // Scheme and user are case-sensitive, the host and the text parameters are not. Ports compare as
  // numbers: "05060" equals "5060", while an absent port counts as 0 and differs from it.
  return a.Scheme.View() == b.Scheme.View() && a.User.View() == b.User.View() &&
         platform::EqualsNoCase(a.Host.View(), b.Host.View()) && SIPAtoi(a.Port.View()) == SIPAtoi(b.Port.View()) &&
         platform::EqualsNoCase(a.Maddr.View(), b.Maddr.View()) && platform::EqualsNoCase(a.Transport.View(), b.Transport.View()) &&
         platform::EqualsNoCase(a.UserParam.View(), b.UserParam.View()) && platform::EqualsNoCase(a.Method.View(), b.Method.View()) &&
         a.Ttl == b.Ttl && a.Lr == b.Lr;
}

// A missing tag on either side matches, because a request that opens a dialog has no To tag yet.
// Two present tags must agree in case too.
int SIPTagMatches(std::string_view a, std::string_view b) { return (a.empty() || b.empty() || a == b) ? 1 : 0; }

static bool SameRequestIdentity(const SIPMessageFields& o, const SIPMessageFields& m) {
  return SIPURIEquals(o.RequestURI, m.RequestURI) && SIPTagMatches(o.To.Tag.View(), m.To.Tag.View()) &&
         SIPTagMatches(o.From.Tag.View(), m.From.Tag.View()) && SIPTextEquals(o.CallID.View(), m.CallID.View()) &&
         o.CSeqNumber == m.CSeqNumber && SIPViaEquals(o.Via.Entries[0], m.Via.Entries[0]);
}

// Branches are compared for every member of the table; they share their magic-cookie start,
// so the last character (random in our branches and most peers') rejects a stranger at once.
static bool SameBranch(std::string_view a, std::string_view b) {
  return a.size() == b.size() && (a.empty() || platform::AsciiLower(a.back()) == platform::AsciiLower(b.back())) &&
         platform::EqualsNoCase(a, b);
}

// What the received message brings to every comparison of a table walk, worked out once.
struct ReceivedKeys {
  const SIPMessageFields& m;
  bool magicBranch;  // its top branch starts with the magic cookie
  bool isResponse;
};

static bool Matches(int flag, int cancelTarget, const ReceivedKeys& k, const SIPMessageFields& o) {
  const SIPMessageFields& m = k.m;
  const SIPViaEntry& mv = m.Via.Entries[0];
  const SIPViaEntry& ov = o.Via.Entries[0];
  std::string_view oMethod = o.MethodText.View();
  std::string_view mCSeq = m.CSeqMethod.View();
  bool isResponse = k.isResponse;
  if (k.magicBranch) {
    // A nonzero flag skips the branch. An ACK is then tied to its INVITE by the CSeq number below:
    // number 8 does not match an INVITE numbered 7.
    if (flag == 0 && !SameBranch(ov.Branch.View(), mv.Branch.View())) return false;
    // A CANCEL carries the branch of the request it cancels, so only the CSeq method tells which
    // of the two this response answers.
    if (isResponse) return platform::EqualsNoCase(mCSeq, oMethod);
    if (mv.SentBy.View() != ov.SentBy.View()) return false;
    if (platform::EqualsNoCase(mCSeq, "ACK")) {
      if (!platform::EqualsNoCase(oMethod, "INVITE")) return false;
      return flag == 0 || m.CSeqNumber == o.CSeqNumber;
    }
    // With any other cancelTarget a CANCEL reaches the last comparison and matches only a stored
    // CANCEL, as its retransmission should.
    if (platform::EqualsNoCase(mCSeq, "CANCEL") && cancelTarget == 1)
      return !platform::EqualsNoCase(oMethod, "CANCEL") && !platform::EqualsNoCase(oMethod, "ACK");
    return platform::EqualsNoCase(mCSeq, oMethod);
  }
  if (mv.Branch.View() != "0" && !SameBranch(ov.Branch.View(), mv.Branch.View())) return false;
  if (isResponse) return platform::EqualsNoCase(mCSeq, oMethod);
  if (platform::EqualsNoCase(mCSeq, "ACK")) {
    if (!platform::EqualsNoCase(oMethod, "INVITE") || !SameRequestIdentity(o, m)) return false;
    // SameRequestIdentity accepts a stored INVITE without a To tag, so the ACK's own tag decides
    // here: an ACK with a tag matches only under flag 1, one without a tag only under other
    // values.
    return flag == 1 ? !m.To.Tag.Empty() : m.To.Tag.Empty();
  }
  if (platform::EqualsNoCase(m.MethodText.View(), "CANCEL") || platform::EqualsNoCase(mCSeq, "CANCEL")) {
    if (platform::EqualsNoCase(oMethod, "CANCEL") || platform::EqualsNoCase(oMethod, "ACK")) return false;
    if (!SameRequestIdentity(o, m)) return false;
    return cancelTarget == 1 ? platform::EqualsNoCase(oMethod, "INVITE") : !platform::EqualsNoCase(oMethod, "INVITE");
  }
  return platform::EqualsNoCase(mCSeq, o.CSeqMethod.View()) && m.CSeqNumber == o.CSeqNumber && SIPViaEquals(ov, mv);
}

// A null message comes back as null. Getting message back is not always a miss: it may itself be
// listed and be the first member that matches.
SIPTransactionHandle SIPMatchTransaction(int flag, int cancelTarget, const SIPTransactionHandle& message) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  if (!message) return message;
  const SIPMessageFields& m = message->Msg;
  ReceivedKeys keys{m, platform::StartsWithNoCase(m.Via.Entries[0].Branch.View(), "z9hG4bK"),
                    SIPIsClientTransaction(*message) == 1};
  for (const auto& member : Table()) {
    // The table lock keeps the original request alive for the time of the walk.
    const SIPTransaction* o = member->OriginalRequest.get();
    if (!o) continue;
    if (Matches(flag, cancelTarget, keys, o->Msg)) return member;
  }
  return message;
}

void SIPSetOriginalRequest(const SIPTransactionHandle& t, SIPTransactionHandle snapshot) {
  if (!t) return;
  {
    std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
    t->OriginalRequest.swap(snapshot);
  }
}

static bool SDPPresent(const SDPSessionInfo& s) { return s.AudioPresent || s.Direction != 0; }

SIPTransactionHandle SIPCopyTransactionHeaders(const SIPTransactionHandle& destination,
                                               const SIPTransactionHandle& source) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  if (!destination || !source || destination.get() == source.get()) return destination;
  SIPMessageFields& d = destination->Msg;
  const SIPMessageFields& s = source->Msg;
  d.MessageType = s.MessageType;
  d.Version = s.Version;
  // The destination keeps what the source's type does not use: copying a response leaves its
  // method and request URI alone.
  if (s.MessageType == 0 || s.MessageType == 2) {
    d.MethodText = s.MethodText;
    d.RequestURI = s.RequestURI;
  } else {
    d.StatusCode = s.StatusCode;
  }
  // These fields identify the transaction and are overwritten even by empty ones. Most fields
  // further down replace the destination's only when the source has a value.
  d.CSeqNumber = s.CSeqNumber;
  d.CSeqMethod = s.CSeqMethod;
  d.Via = s.Via;
  d.Routes = s.Routes;
  d.CallID = s.CallID;
  // Presence is judged by the host, so a To without one is skipped together with its tag.
  if (!s.To.URI.Host.Empty()) d.To = s.To;
  if (!s.From.URI.Host.Empty()) d.From = s.From;
  if (!s.Contact.URI.Host.Empty()) d.Contact = s.Contact;
  if (!s.Event.Package.Empty()) d.Event = s.Event;
  if (!s.SubscriptionState.State.Empty()) d.SubscriptionState = s.SubscriptionState;
  if (!s.Expires.Empty()) d.Expires = s.Expires;
  if (!s.Challenge.Scheme.Empty()) d.Challenge = s.Challenge;
  if (!source->UserAgent.Empty()) destination->UserAgent = source->UserAgent;
  if (!s.ReferTo.URI.Host.Empty()) d.ReferTo = s.ReferTo;
  if (!s.ReferredBy.URI.Host.Empty()) d.ReferredBy = s.ReferredBy;
  if (!s.Replaces.CallID.Empty()) d.Replaces = s.Replaces;
  if (!s.ContentType.Empty()) d.ContentType = s.ContentType;
  if (!s.ContentLength.Empty()) d.ContentLength = s.ContentLength;
  // A sendrecv session has direction 0, so presence is judged by the audio section too.
  if (SDPPresent(s.OfferSDP)) d.OfferSDP = s.OfferSDP;
  if (SDPPresent(s.AnswerSDP)) d.AnswerSDP = s.AnswerSDP;
  if (SDPPresent(s.MediaSDP)) d.MediaSDP = s.MediaSDP;
  return destination;
}

int SIPHasPendingDialogRequest(std::string_view method, const std::shared_ptr<SIPDialog>& dialog,
                               const SIPTransactionHandle& t) {
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  if (!dialog) return 0;
  // Walks a copy, so that a call in the loop that changes the table under the recursive lock
  // cannot invalidate the iteration.
  std::vector<SIPTransactionHandle> members = Table();
  for (const auto& m : members) {
    if (!platform::EqualsNoCase(m->Msg.CSeqMethod.View(), method) || m->Msg.To.Tag.Empty()) continue;
    if (SIPFindTransactionDialog(m).get() != dialog.get()) continue;
    if (SIPIsFinalState(*m)) continue;
    if (!dialog->Transaction || !t) continue;
    // Neither side of this test depends on m: the dialog's transaction and t must both be client
    // or both be server, or no member counts.
    if (SIPIsClientTransaction(*dialog->Transaction) == SIPIsClientTransaction(*t)) return 1;
  }
  return 0;
}
