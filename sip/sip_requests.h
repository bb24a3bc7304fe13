// Complete SIP requests, responses and ACKs built from a transaction, in and out of dialogs.
// Each builder parses its own text back into the transaction and keeps it as `Message`.
#pragma once

#include <string>
#include <string_view>

#include "sip/sip_dialog.h"
#include "sip/sip_transaction.h"

std::string_view SIPReasonPhrase(int code);

SIPTransactionHandle SIPBuildRequest(std::string_view method, std::string_view contentType, std::string_view body,
                                     const SIPTransactionHandle& t);
SIPTransactionHandle SIPBuildDialogRequest(std::string_view method, std::string_view contentType,
                                           std::string_view body, const SIPDialogHandle& dialog,
                                           const SIPTransactionHandle& t);
SIPTransactionHandle SIPBuildResponse(int code, std::string_view reason, std::string_view contentType,
                                      std::string_view body, const SIPTransactionHandle& t);
SIPTransactionHandle SIPBuildDialogResponse(int code, std::string_view reason, std::string_view contentType,
                                            std::string_view body, const SIPDialogHandle& dialog,
                                            const SIPTransactionHandle& t);
// A response made of the received request's own header lines (every Via, From, To, Call-ID,
// CSeq) rather than of the parsed fields, for a request whose values did not fit them: the
// peer gets back what it sent, never a cut copy. The text is kept as `Message`, not parsed
// back. An empty handle when the received text has no readable Via.
SIPTransactionHandle SIPBuildEchoResponse(int code, std::string_view reason, const SIPTransactionHandle& t);
// Builds and sends the ACK for a final response in a new transaction. With a dialog (a 2xx)
// the ACK gets a new branch; without one (non-2xx) it repeats the INVITE's branch.
SIPTransactionHandle SIPSendACK(const SIPTransactionHandle& invite, const SIPDialogHandle& dialog);
int SIPCompleteRejectedInvite(int code, const SIPTransactionHandle& invite);
int SIPSetLocalURI(SIPTransaction& t, const SIPURI* uri);
int SIPRespondServerError(const SIPDialogHandle& dialog, const SIPTransactionHandle& t);
// Records that the transaction's request left: its first request becomes OriginalRequest and
// every one LastRequest (plain snapshots). Called by the transport after a send.
int SIPNoteRequestSent(const SIPTransactionHandle& t);
