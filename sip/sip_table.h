// The process-wide transaction table: registration with a kind, removal, and the RFC 3261
// (17.1.3, 17.2.3) matching of received messages with the RFC 2543 fallback. Its lock guards
// every transaction's State; the media lock "SIPRTP" is never taken while it is held.
#pragma once

#include <mutex>
#include <string_view>
#include <vector>

#include "sip/sip_transaction.h"

struct SIPDialog;

std::recursive_mutex& SIPTableLock();

SIPTransactionHandle SIPPushTransaction(int kind, const SIPTransactionHandle& t, const SIPTransactionHandle& group,
                                        const SIPTransactionHandle& referrer);
int SIPInitTransaction(int kind, const SIPTransactionHandle& t, const SIPTransactionHandle& group,
                       const SIPTransactionHandle& referrer);
int SIPSetTransactionKind(const SIPTransactionHandle& t, int kind);
int SIPPopTransaction(const SIPTransactionHandle& t);
int SIPRemoveFromTable(const SIPTransactionHandle& t);
int SIPIsTransactionListed(const SIPTransactionHandle& t);
int SIPTableCount();
// A copy of the members, in table order.
std::vector<SIPTransactionHandle> SIPTableMembers();

// The table member that `message` belongs to, or `message` itself when none matches.
// flag 1: an ACK to an accepted INVITE matches whatever its branch; cancelTarget 1: a CANCEL
// matches the transaction it cancels.
SIPTransactionHandle SIPMatchTransaction(int flag, int cancelTarget, const SIPTransactionHandle& message);
// Replaces the snapshot a transaction is matched by (empty drops it) under the table lock, so
// a matching walk never reads a snapshot while it goes; the old one is released after the lock.
void SIPSetOriginalRequest(const SIPTransactionHandle& t, SIPTransactionHandle snapshot);

SIPTransactionHandle SIPCopyTransactionHeaders(const SIPTransactionHandle& destination,
                                               const SIPTransactionHandle& source);
int SIPHasPendingDialogRequest(std::string_view method, const std::shared_ptr<SIPDialog>& dialog,
                               const SIPTransactionHandle& t);

int SIPViaEquals(const SIPViaEntry& a, const SIPViaEntry& b);
int SIPTextEquals(std::string_view a, std::string_view b);
int SIPURIEquals(const SIPURI& a, const SIPURI& b);
int SIPTagMatches(std::string_view a, std::string_view b);
