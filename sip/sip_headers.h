// SIP header lines and the fixed order of the header block. Addresses known only at send
// time are written as "%listener_ip%", "%listener_port%", "%contact_ip%", "%contact_port%".
// A message never grows past kSIPMaxMessage: an over-long build is refused.
#pragma once

#include <string>
#include <string_view>

#include "sip/sip_dialog.h"
#include "sip/sip_transaction.h"

// Appends "name" + value to `text` under the inclusion rules; value cut to 1,024 characters.
int SIPAppendHeader(std::string& text, const SIPTransaction& t, std::string_view name, std::string_view value);

// Assembles the message; returns false (and leaves `out` empty) when it would exceed kSIPMaxMessage.
bool SIPBuildCommonHeaders(std::string& out, std::string_view startLine, std::string_view viaLines,
                           std::string_view routeLines, std::string_view fromValue, std::string_view toValue,
                           std::string_view contactValue, std::string_view callId, std::string_view extraLine,
                           std::string_view contentType, std::string_view body, SIPTransaction& t);

std::string SIPBuildVia(const SIPTransaction& t);
std::string SIPFormatViaValue(const SIPViaEntry& via, int messageType);
std::string SIPFormatRouteHeader(const SIPRouteEntry& entry, std::string_view name);
std::string SIPBuildRouteHeaders(const SIPURI* extra, const SIPRouteList& list, std::string_view name, bool skipFirst);
std::string SIPFormatFromValue(SIPTransaction& t);
std::string SIPFormatToValue(SIPTransaction& t);
std::string SIPBuildContact(SIPTransaction& t);
std::string SIPFormatDialogLocalParty(const SIPDialog& d);
std::string SIPFormatDialogRemoteParty(const SIPDialog& d);

int SIPInsertHeader(SIPTransaction& t, std::string_view name, std::string_view value);
int SIPSetReferredByFromAccount(std::string_view method, SIPTransaction& t);

extern const char kSIPAllowedMethods[];
