// SIP trace records: one "<<\Type=...\r\n...\r\nThread=...\"/>>" block per message, event or
// decision, written to the container log. Message texts are inserted as data, never as formats.
#pragma once

#include <string>
#include <string_view>

#include "sip/sip_transaction.h"

// The message text with the secrets of digest authentication replaced by "***": the response,
// nonce, cnonce, next nonce and rspauth of every Authorization, Proxy-Authorization,
// WWW-Authenticate, Proxy-Authenticate and Authentication-Info line. With them a log reader
// could try passwords offline. Everything else is kept byte for byte.
std::string SIPMaskCredentials(std::string_view text);

// Builds the record text (without writing it); message texts are masked.
std::string SIPFormatTraceRecord(std::string_view type, std::string_view text1, std::string_view text2,
                                 uint32_t resultCode, std::string_view resultMessage, std::string_view attributes,
                                 std::string_view address, int port, const SIPTransactionHandle& t);
// Builds and writes the record; returns 1 when written.
int SIPWriteTraceRecord(std::string_view type, std::string_view text1, std::string_view text2, uint32_t resultCode,
                        std::string_view resultMessage, std::string_view attributes, std::string_view address,
                        int port, uint32_t flags, const SIPTransactionHandle& t);
