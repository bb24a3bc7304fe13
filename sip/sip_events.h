// Script events of the SIP stack: delivery gating, errors, outcomes and the final event that
// closes a transaction. Events go to the account's container through SIPEventSink.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/script_events.h"  // VYRACTION_* answers
#include "sip/sip_transaction.h"


uint32_t SIPInvokeEvent(const SIPTransactionHandle& t, std::string_view name, uint32_t mode,
                        std::vector<SIPEventArgument>& args, uint32_t flags);
uint32_t SIPRaiseError(const SIPTransactionHandle& t, int32_t code, uint32_t flags);
int SIPSetOutcome(const SIPTransactionHandle& t, uint32_t code, int force);
uint32_t VYRInvokeSIPDestroyTransactionEvent(const SIPTransactionHandle& t, std::string_view name, int force,
                                             uint32_t flags);
// Logs, when the page left an event that decides what the stack does without an answer (it
// defines no such function, or its function answered neither true nor false), what the stack
// does instead: a first page that lacks a handler would otherwise fail without a word.
void SIPLogUnansweredEvent(const SIPTransactionHandle& t, std::string_view name, uint32_t answer,
                           std::string_view consequence);
// The final-event name of a transaction ("VYROnSIPInviteCancelled"), empty when it has none.
std::string SIPFinalEventName(const SIPTransaction& t);
