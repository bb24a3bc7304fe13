// SIP dialogs and subscriptions: the shared records, the process-wide lists and the
// lookups by Call-ID and tags. List locks nest inside the transaction table lock, never outside.
#pragma once

#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "sip/sip_transaction.h"

struct SIPDialog {
  SIPField<512> CallID;
  SIPURI LocalURI;
  SIPField<256> LocalTag;
  SIPField<512> LocalDisplayName;
  int32_t LocalCSeq = 0;
  SIPURI RemoteURI;
  SIPURI RemoteTarget;
  SIPField<256> RemoteTag;
  SIPField<512> RemoteDisplayName;
  int32_t RemoteCSeq = 0;
  SIPField<34> Method;
  SIPRouteList RouteSet;
  SIPTransactionHandle Transaction;
  // The peer's addresses (network order) and ports that in-dialog requests may come from,
  // resolved once for the target and route set named by AllowedSourcesKey. Under the list lock.
  std::vector<std::pair<uint32_t, int32_t>> AllowedSources;
  std::string AllowedSourcesKey;

  SIPDialog();
  ~SIPDialog();
};
using SIPDialogHandle = std::shared_ptr<SIPDialog>;

struct SIPSubscription {
  SIPField<35> Key;  // "SUBSCRIBE" or "REFER"
  SIPTransactionHandle Transaction;
  int32_t HasDialog = 0;
  SIPDialogHandle Dialog;
  int32_t State = 0;  // 0 created, 2 active, 3 pending, 4 terminated
  SIPField<128> Reason;
  SIPField<8> RetryAfter;
  SIPEventValue Event;
  int32_t Expires = -1;
  int32_t CSeqNumber = 0;
  SIPField<35> CSeqMethod;
  SIPField<512> CallID;
  SIPField<256> FromTag;
  uint32_t ExpiryTimer = 0;
  uint32_t RefreshTimer = 0;
  // A notifier keeps one NOTIFY of a subscription on the wire at a time: the next waits for
  // the previous one's final answer (or its time-out), so that NOTIFYs never overtake each
  // other and the subscriber sees the states in the order they happened. Under the list lock.
  struct QueuedNotify {
    SIPTransactionHandle Notify;  // its Event, Expires and Subscription-State already filled
    std::string ContentType;
    std::string Body;
  };
  SIPTransactionHandle OutstandingNotify;
  std::deque<QueuedNotify> QueuedNotifies;
};
using SIPSubscriptionHandle = std::shared_ptr<SIPSubscription>;

std::recursive_mutex& SIPDialogListLock();
std::recursive_mutex& SIPSubscriptionListLock();
int32_t SIPLiveDialogCount();

SIPDialogHandle SIPCreateDialog(const SIPTransactionHandle& t);
SIPDialogHandle SIPFindTransactionDialog(const SIPTransactionHandle& t);
SIPDialogHandle SIPDialogListFind(std::string_view callId, std::string_view tagA, std::string_view tagB,
                                  int orientation);
int SIPDialogMatches(const SIPDialog& d, std::string_view callId, std::string_view tagA, std::string_view tagB,
                     int orientation);
int SIPDialogListPush(const SIPDialogHandle& d);
int SIPDialogListPop(const SIPDialogHandle& d);
int SIPDialogListContains(const SIPDialogHandle& d);
int SIPDialogListRemove(const SIPDialogHandle& d);
int SIPDialogListCount();
// The dialogs listed now (a copy taken under the list lock).
std::vector<SIPDialogHandle> SIPDialogListMembers();
int SIPRemoveDialog(const SIPTransactionHandle& t);
int SIPHasDialog(const SIPDialogHandle& d);
// Copies the transaction's Contact URI into the dialog's remote target when present.
int SIPDialogUpdateRemoteTarget(const SIPDialogHandle& d, const SIPTransaction& t);

int SIPSubscriptionListPush(const SIPSubscriptionHandle& s);
int SIPSubscriptionListRemove(const SIPSubscriptionHandle& s);
int SIPSubscriptionListCount();
// A copy of the list, in list order.
std::vector<SIPSubscriptionHandle> SIPSubscriptionListMembers();
