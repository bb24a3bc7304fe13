// SIP URI and name-addr splitting and formatting, parameter extraction and URI escaping.
// Parsing never reports syntax errors: missing parts stay empty; long parts are cut to width.
#pragma once

#include <string>
#include <string_view>

#include "sip/sip_records.h"

// Takes the parameter `name` (whole word, case-insensitive, at the start or after ";") out
// of `text` with its value and separator. Returns true when present (value may be empty).
bool SIPExtractParameter(std::string& text, std::string_view name, std::string* value);

int SIPParseURI(SIPURI& uri, std::string_view text);
int SIPParseURIParams(SIPURI& uri, std::string_view addrSpec);
// Cuts the leading name-addr or addr-spec off `value`; `value` keeps the header parameters.
std::string SIPExtractAddrSpec(std::string& value);
// Parses a header value (not a whole message) into a cleared name-addr.
int SIPParseNameAddrValue(SIPNameAddr& out, std::string_view value);
// Finds the first header line `name` in `message` and parses its value.
int SIPParseNameAddr(SIPNameAddr& out, std::string_view headerName, std::string_view message);

enum SIPFormatURIFlags : unsigned {
  SIPURI_NoScheme = 0x1,
  SIPURI_NoMethod = 0x2,
  SIPURI_NoHeaders = 0x4,
  SIPURI_DefaultScheme = 0x8,
  SIPURI_NameAddr = 0x10,
  SIPURI_HostOnly = 0x20,
};
std::string SIPFormatURI(const SIPURI& uri, unsigned flags);

std::string SIPEscapeUser(std::string_view text);
std::string SIPEscapeURIText(std::string_view text, bool keepColon);
int SIPSanitizeURIHost(SIPURI& uri);
std::string SIPURIHostPart(std::string_view text);
int SIPURIHostPort(const SIPURI& uri, std::string& out);
std::string SIPEnsureSipScheme(std::string_view text);
