// Digest authentication (MD5, MD5-sess, SHA-256, SHA-256-sess, qop=auth and auth-int, nonce counts) for requests
// challenged with 401/407. The password stays in the challenge record: it is never logged,
// traced or written anywhere but into the hash input.
#pragma once

#include <string>
#include <string_view>

#include "sip/sip_parser.h"

// Whether we can answer a challenge of this algorithm ("" means MD5).
bool SIPDigestAlgorithmSupported(std::string_view algorithm);

// Clears `challenge` and fills it from the first `headerName` line of `head` whose algorithm
// we support (the first line when none is).
int SIPParseDigestChallenge(std::string_view headerName, std::string_view head, SIPChallenge& challenge,
                            const SIPParseContext& ctx);

// H(A1) and request-digest in lower-case hexadecimal digits (32 for MD5, 64 for SHA-256).
std::string DigestComputeHA1(std::string_view user, std::string_view nonce, std::string_view algorithm,
                             std::string_view realm, std::string_view password, std::string_view cnonce);
std::string DigestComputeResponse(std::string_view ha1, std::string_view nonce, std::string_view nc,
                                  std::string_view cnonce, std::string_view qop, std::string_view method,
                                  std::string_view digestUri, std::string_view hEntityHex,
                                  std::string_view algorithm = "MD5");

// Updates uri, cnonce, nc and response of `challenge` for one request; does nothing while
// the realm is empty. `body` is the request body (H(entity-body) for auth-int). 0, with
// nothing computed, for an algorithm we do not support.
int SIPComputeDigestResponse(SIPChallenge& challenge, std::string_view requestUri, std::string_view method,
                             std::string_view body);

// The Authorization / Proxy-Authorization line; empty when no header name is set.
std::string SIPFormatAuthorization(const SIPChallenge& challenge);

// MD5 of a text as 32 lower-case hexadecimal digits.
std::string SIPMD5Hex(std::string_view text);

// 16 lower-case hexadecimal digits from the CSPRNG (tags, cnonces); empty on failure.
std::string SIPGenerateUniqueId();
