// Dialog and subscription records and their lists. Lookups return empty handles, never errors.
#include "sip/sip_dialog.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "sip/sip_table.h"

namespace {

// Builds dialog records from transactions and keeps the process-wide lists of dialogs and
// subscriptions. SIPCreateDialog copies a transaction's message fields into a new record and lists
// it; SIPFindTransactionDialog later reduces a transaction to Call-ID, two tags and an
// orientation, and SIPDialogListFind compares these with each listed dialog. Both lists are
// touched only under their own recursive locks, and functions that read a transaction's fields for
// a lookup, creation or removal take the table lock first. The counter follows live records, which
// outlast their listing while a handle remains.
std::atomic<int32_t> g_dialogs{0};

// Built on first use, which C++ makes safe between threads; the returned reference is unguarded,
// so callers hold SIPDialogListLock while they use it.
std::vector<SIPDialogHandle>& Dialogs() {
  static std::vector<SIPDialogHandle> list;
  return list;
}

std::vector<SIPSubscriptionHandle>& Subscriptions() {
  static std::vector<SIPSubscriptionHandle> list;
  return list;
}

}  // namespace

SIPDialog::SIPDialog() { g_dialogs.fetch_add(1); }
SIPDialog::~SIPDialog() { g_dialogs.fetch_sub(1); }
int32_t SIPLiveDialogCount() { return g_dialogs.load(); }

// Recursive because the list functions nest: SIPCreateDialog holds it while calling
// SIPDialogListPush, which calls SIPDialogListContains. A plain mutex would deadlock there.
std::recursive_mutex& SIPDialogListLock() {
  static std::recursive_mutex lock;
  return lock;
}

std::recursive_mutex& SIPSubscriptionListLock() {
  static std::recursive_mutex lock;
  return lock;
}

int SIPHasDialog(const SIPDialogHandle& d) { return d ? 1 : 0; }

// A message without a Contact host leaves the earlier target in place and returns 0.
int SIPDialogUpdateRemoteTarget(const SIPDialogHandle& d, const SIPTransaction& t) {
  if (!d) return 0;
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  if (t.Msg.Contact.URI.Host.Empty()) return 0;
  d->RemoteTarget = t.Msg.Contact.URI;
  return 1;
}

int SIPDialogListContains(const SIPDialogHandle& d) {
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  return std::find(Dialogs().begin(), Dialogs().end(), d) != Dialogs().end() ? 1 : 0;
}

// Listing twice keeps one entry and still returns 1. The handle must not be empty, since
// SIPDialogListFind dereferences each entry.
int SIPDialogListPush(const SIPDialogHandle& d) {
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  if (!SIPDialogListContains(d)) Dialogs().push_back(d);
  return 1;
}

int SIPDialogListRemove(const SIPDialogHandle& d) {
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  auto it = std::find(Dialogs().begin(), Dialogs().end(), d);
  if (it == Dialogs().end()) return 0;
  Dialogs().erase(it);
  return 1;
}

// Unlike SIPDialogListRemove, returns 1 whether or not the dialog was listed.
int SIPDialogListPop(const SIPDialogHandle& d) {
  SIPDialogListRemove(d);
  return 1;
}

// The copied handles keep their dialogs alive, so a caller can walk them without the lock while
// others change the list.
std::vector<SIPDialogHandle> SIPDialogListMembers() {
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  return {Dialogs().begin(), Dialogs().end()};
}

int SIPDialogListCount() {
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  return static_cast<int>(Dialogs().size());
}

// Orientation 0 takes tagA as the local tag, any other value as the remote one. If we sent From
// tag a1 and got To tag b1, the dialog holds local a1, remote b1. A request from the peer then
// carries To a1, From b1 and matches with orientation 0; our own next request carries To b1, From
// a1 and matches with 1.
int SIPDialogMatches(const SIPDialog& d, std::string_view callId, std::string_view tagA, std::string_view tagB,
                     int orientation) {
  if (!platform::EqualsNoCase(d.CallID.View(), callId)) return 0;
  if (orientation == 0)
    return platform::EqualsNoCase(d.LocalTag.View(), tagA) && platform::EqualsNoCase(d.RemoteTag.View(), tagB);
  return platform::EqualsNoCase(d.RemoteTag.View(), tagA) && platform::EqualsNoCase(d.LocalTag.View(), tagB);
}

SIPDialogHandle SIPDialogListFind(std::string_view callId, std::string_view tagA, std::string_view tagB,
                                  int orientation) {
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  for (const auto& d : Dialogs())
    if (SIPDialogMatches(*d, callId, tagA, tagB, orientation)) return d;
  return {};
}

SIPDialogHandle SIPFindTransactionDialog(const SIPTransactionHandle& t) {
  if (!t) return {};
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());  // the message fields' lock, taken first
  // The To tag is the peer's on a client transaction and ours on a server one, hence the role
  // decides the orientation.
  int orientation = SIPIsClientTransaction(*t) == 1 ? 1 : 0;
  return SIPDialogListFind(t->Msg.CallID.View(), t->Msg.To.Tag.View(), t->Msg.From.Tag.View(), orientation);
}

SIPDialogHandle SIPCreateDialog(const SIPTransactionHandle& t) {
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());  // the message fields' lock, taken first
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  // Without a To tag one half of the dialog's identity is absent, so no record is made.
  if (!t || t->Msg.To.Tag.Empty()) return {};
  auto d = std::make_shared<SIPDialog>();
  const SIPMessageFields& m = t->Msg;
  // A strong reference: the transaction lives at least as long as this record. SIPRemoveDialog
  // also compares it to find the dialogs a transaction made.
  d->Transaction = t;
  d->Method = m.CSeqMethod.View();
  if (SIPIsClientTransaction(*t) == 1) {
    // The route set of a dialog we created runs in the reverse order of Record-Route.
    int n = 0;
    // Unused slots are skipped and the result is packed from 0: used slots 0, 1 and 3 become
    // entries 3, 1, 0.
    for (int i = kSIPMaxRoutes - 1; i >= 0; --i)
      if (m.Routes.Entries[i].Used) d->RouteSet.Entries[n++] = m.Routes.Entries[i];
    d->LocalURI = m.From.URI;
    d->LocalDisplayName = m.From.URI.DisplayName.View();
    d->LocalTag = m.From.Tag.View();
    d->LocalCSeq = m.CSeqNumber;
    d->RemoteURI = m.To.URI;
    d->RemoteDisplayName = m.To.URI.DisplayName.View();
    d->RemoteTag = m.To.Tag.View();
    // The peer has sent no request in this dialog yet, so its sequence number starts at 0; the
    // server branch does the same for ours.
    d->RemoteCSeq = 0;
  } else {
    int n = 0;
    for (const auto& e : m.Routes.Entries)
      if (e.Used) d->RouteSet.Entries[n++] = e;
    d->LocalURI = m.To.URI;
    d->LocalDisplayName = m.To.URI.DisplayName.View();
    d->LocalTag = m.To.Tag.View();
    d->LocalCSeq = 0;
    d->RemoteURI = m.From.URI;
    d->RemoteDisplayName = m.From.URI.DisplayName.View();
    d->RemoteTag = m.From.Tag.View();
    d->RemoteCSeq = m.CSeqNumber;
  }
  d->CallID = m.CallID.View();
  // A missing Contact does not stop creation; the remote target then stays as constructed.
  SIPDialogUpdateRemoteTarget(d, *t);
  SIPDialogListPush(d);
  return d;
}

// Unlists only dialogs that this very transaction created, not others with the same identifiers.
// Returns 1 even if none matched; 0 means an empty handle or no To tag.
int SIPRemoveDialog(const SIPTransactionHandle& t) {
  std::lock_guard<std::recursive_mutex> table(SIPTableLock());  // the message fields' lock, taken first
  if (!t || t->Msg.To.Tag.Empty()) return 0;
  std::lock_guard<std::recursive_mutex> lock(SIPDialogListLock());
  int orientation = SIPIsClientTransaction(*t) == 1 ? 1 : 0;
  auto& list = Dialogs();
  for (size_t i = 0; i < list.size();) {
    const auto& d = list[i];
    if (d->Transaction.get() == t.get() &&
        SIPDialogMatches(*d, t->Msg.CallID.View(), t->Msg.To.Tag.View(), t->Msg.From.Tag.View(), orientation)) {
      // Erasing moves the next entry into slot i, so i must not advance; `d` is no longer valid
      // from here.
      list.erase(list.begin() + static_cast<long>(i));
      continue;
    }
    ++i;
  }
  return 1;
}

int SIPSubscriptionListPush(const SIPSubscriptionHandle& s) {
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  auto& list = Subscriptions();
  if (std::find(list.begin(), list.end(), s) == list.end()) list.push_back(s);
  return 1;
}

// Only unlists: the record lives on while another handle to it exists.
int SIPSubscriptionListRemove(const SIPSubscriptionHandle& s) {
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  auto& list = Subscriptions();
  auto it = std::find(list.begin(), list.end(), s);
  if (it == list.end()) return 0;
  list.erase(it);
  return 1;
}

std::vector<SIPSubscriptionHandle> SIPSubscriptionListMembers() {
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  return Subscriptions();
}

int SIPSubscriptionListCount() {
  std::lock_guard<std::recursive_mutex> lock(SIPSubscriptionListLock());
  return static_cast<int>(Subscriptions().size());
}
