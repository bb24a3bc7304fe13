// SIP trace records: one "<<\Type=...\r\n...\r\nThread=...\"/>>" block per message, event or
// decision, written to the container log. Message texts are inserted as data, never as formats.
#pragma once

#include <string>
#include <string_view>

#include "sip/sip_transaction.h"

// Builds the record text (without writing it).
std::string SIPFormatTraceRecord(std::string_view type, std::string_view text1, std::string_view text2,
                                 uint32_t resultCode, std::string_view resultMessage, std::string_view attributes,
                                 std::string_view address, int port, const SIPTransactionHandle& t);
// Builds and writes the record; returns 1 when written.
int SIPWriteTraceRecord(std::string_view type, std::string_view text1, std::string_view text2, uint32_t resultCode,
                        std::string_view resultMessage, std::string_view attributes, std::string_view address,
                        int port, uint32_t flags, const SIPTransactionHandle& t);
