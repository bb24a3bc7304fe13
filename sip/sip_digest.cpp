// Digest authentication of requests (MD5 and SHA-256, each plain or session). Secrets live only in SIPChallenge and in the MD5
// contexts, which MD5Final wipes; nothing here logs.
#include "sip/sip_digest.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "core/runtime/crypto.h"
#include "sip/sip_random.h"
#include "sip/sip_uri.h"

namespace {

// Parses digest challenges and computes and formats the answers to them. SIPParseDigestChallenge
// fills a SIPChallenge from a message head and the account's credentials, SIPComputeDigestResponse
// adds the URI, the client nonce and the response hash, and SIPFormatAuthorization writes the
// header line. The calls must run in that order on the same SIPChallenge, which carries all state
// between them. The algorithm name kept there selects the MD5 or SHA-256 helpers and the session
// variants.
std::string ToHex(const uint8_t* digest, size_t size) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text(size * 2, '0');
  for (size_t i = 0; i < size; ++i) text[2 * i] = kDigits[digest[i] >> 4], text[2 * i + 1] = kDigits[digest[i] & 15];
  return text;
}

// Hashes the parts back to back, as if joined into one text, so callers pass each ":" separator as
// a part of its own. MD5Hex has the same signature, which lets DigestComputeResponse pick either
// through one pointer.
std::string SHA256Hex(std::initializer_list<std::string_view> parts) {
  SHA256Context context;
  SHA256Init(&context);
  for (auto p : parts) SHA256Update(&context, p.data(), p.size());
  uint8_t digest[kSHA256DigestSize];
  SHA256Final(digest, &context);
  std::string text = ToHex(digest, sizeof digest);
  std::fill(std::begin(digest), std::end(digest), 0);
  return text;
}

bool IsSHA256(std::string_view algorithm) {
  return platform::EqualsNoCase(algorithm, "SHA-256") || platform::EqualsNoCase(algorithm, "SHA-256-sess");
}

bool IsSession(std::string_view algorithm) {
  return platform::EqualsNoCase(algorithm, "MD5-sess") || platform::EqualsNoCase(algorithm, "SHA-256-sess");
}

std::string MD5Hex(std::initializer_list<std::string_view> parts) {
  MD5Context context;
  MD5Init(&context);
  for (auto p : parts) MD5Update(&context, p.data(), p.size());
  uint8_t digest[kMD5DigestSize];
  MD5Final(digest, &context);
  char text[kMD5TextSize];
  MD5DigestToHex(digest, text);
  return std::string(text, 32);
}

// A challenge parameter value. Quoted values are taken whole (a quoted list such as
// qop="auth,auth-int" keeps its commas); unquoted ones run to the next comma.
bool ChallengeParameter(std::string_view params, std::string_view name, std::string* value) {
  // A hit counts only as a whole name: before it, blanks aside, must stand the start or a comma,
  // and after it "=". So "nc" is not found inside "nonce", where an "o" precedes it. In realm="a",
  // nonce="b" the name nonce is at 11; stepping back over the blank reaches the comma at 9 and the
  // hit is accepted.
  size_t pos = 0;
  while (true) {
    size_t at = platform::FindNoCase(params, name, pos);
    if (at == std::string_view::npos) return false;
    // Set before the checks, so that each `continue` resumes one character past the rejected hit
    // and the loop is sure to end.
    pos = at + 1;
    size_t before = at;
    while (before > 0 && (params[before - 1] == ' ' || params[before - 1] == '\t')) --before;
    if (before > 0 && params[before - 1] != ',') continue;
    size_t i = at + name.size();
    while (i < params.size() && (params[i] == ' ' || params[i] == '\t')) ++i;
    if (i >= params.size() || params[i] != '=') continue;
    ++i;
    while (i < params.size() && (params[i] == ' ' || params[i] == '\t')) ++i;
    if (i < params.size() && params[i] == '"') {
      size_t close = params.find('"', i + 1);
      // With no closing quote the value runs to the end of the text.
      if (close == std::string_view::npos) close = params.size();
      value->assign(params.substr(i + 1, close - i - 1));
    } else {
      size_t comma = params.find(',', i);
      value->assign(SIPTrim(params.substr(i, comma == std::string_view::npos ? std::string_view::npos : comma - i)));
    }
    return true;
  }
}

// From a qop list we answer with "auth" when offered, otherwise with the first option.
std::string ChooseQop(std::string_view list) {
  // For "auth-int,auth" the first option is remembered, then "auth" is met and returned. For
  // "auth-int" alone the loop ends and "auth-int" is returned; an empty list gives an empty text.
  std::string first;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    std::string_view option = SIPTrim(list.substr(start, comma == std::string_view::npos ? std::string_view::npos : comma - start));
    if (platform::EqualsNoCase(option, "auth")) return std::string(option);
    if (first.empty()) first = std::string(option);
    if (comma == std::string_view::npos) break;
    start = comma + 1;
  }
  return first;
}

}  // namespace

// An empty name passes because a challenge without an algorithm means MD5.
bool SIPDigestAlgorithmSupported(std::string_view algorithm) {
  return algorithm.empty() || platform::EqualsNoCase(algorithm, "MD5") || platform::EqualsNoCase(algorithm, "MD5-sess") ||
         IsSHA256(algorithm);
}

namespace {

// The algorithm a challenge line names ("" when it names none, which means MD5).
std::string ChallengeAlgorithm(std::string_view value) {
  std::string_view v = SIPTrim(value);
  size_t blank = v.find_first_of(" \t");
  std::string algorithm;
  // The parameters begin after the scheme word; a line with no blank has none and yields "".
  if (blank != std::string_view::npos) ChallengeParameter(v.substr(blank + 1), "algorithm", &algorithm);
  return algorithm;
}

}  // namespace

int SIPParseDigestChallenge(std::string_view headerName, std::string_view head, SIPChallenge& c,
                            const SIPParseContext& ctx) {
  c.Clear();
  std::string value;
  // A missing header also returns 1, so callers recognise this case by the cleared fields, not by
  // the result.
  if (!SIPFindHeaderValue(head, headerName, &value)) return 1;
  // A server may offer one challenge per algorithm, the one it prefers first: we answer the
  // first we can compute. When none is, the first is kept so the caller sees what was asked.
  {
    std::string candidate;
    size_t from = 0, lineEnd = 0;
    while (SIPFindHeaderValue(head, headerName, &candidate, from, &lineEnd)) {
      // Continues after the line just read; without this the same header would be found forever.
      from = lineEnd;
      if (SIPDigestAlgorithmSupported(ChallengeAlgorithm(candidate))) {
        value = candidate;
        break;
      }
    }
  }
  std::string_view v = SIPTrim(value);
  size_t blank = v.find_first_of(" \t");
  // Without a blank the whole value is the scheme and the parameters stay empty.
  c.Scheme.Set(v.substr(0, blank));
  std::string_view params = blank == std::string_view::npos ? std::string_view() : v.substr(blank + 1);
  std::string p;
  if (ChallengeParameter(params, "realm", &p)) c.Realm.Set(p);
  // Held here only until SIPComputeDigestResponse replaces it with the request's URI.
  if (ChallengeParameter(params, "domain", &p)) c.URI.Set(p);
  // The credentials come from the parse context, never from the challenge.
  c.UserName.Set(ctx.AuthenticationUser);
  c.Password.Wipe();
  c.Password.Set(ctx.AuthenticationPassword);
  if (ChallengeParameter(params, "nc", &p)) c.NC.Set(p);
  if (ChallengeParameter(params, "nonce", &p)) c.Nonce.Set(p);
  if (ChallengeParameter(params, "opaque", &p)) c.Opaque.Set(p);
  if (ChallengeParameter(params, "stale", &p)) c.Stale.Set(p);
  if (ChallengeParameter(params, "algorithm", &p)) c.Algorithm.Set(p);
  // Makes the default explicit, so the authorization line names MD5 even when the challenge named
  // nothing.
  if (c.Algorithm.Empty()) c.Algorithm.Set("MD5");
  if (ChallengeParameter(params, "qop", &p)) c.Qop.Set(ChooseQop(p));
  return 1;
}

// The plain variants return the hash of user:realm:password and ignore both nonces. The session
// variants hash that result again with nonce and cnonce, so the client nonce must be chosen before
// this call. An algorithm outside the SHA-256 family, the empty name included, takes the MD5 path.
std::string DigestComputeHA1(std::string_view user, std::string_view nonce, std::string_view algorithm,
                             std::string_view realm, std::string_view password, std::string_view cnonce) {
  if (IsSHA256(algorithm)) {
    // The session key of the SHA-256 family hashes the hexadecimal text of the first hash.
    std::string ha1 = SHA256Hex({user, ":", realm, ":", password});
    if (IsSession(algorithm)) {
      std::string session = SHA256Hex({ha1, ":", nonce, ":", cnonce});
      std::fill(ha1.begin(), ha1.end(), '\0');
      return session;
    }
    return ha1;
  }
  MD5Context context;
  MD5Init(&context);
  MD5Update(&context, user.data(), user.size());
  MD5Update(&context, ":", 1);
  MD5Update(&context, realm.data(), realm.size());
  MD5Update(&context, ":", 1);
  MD5Update(&context, password.data(), password.size());
  uint8_t digest[kMD5DigestSize];
  MD5Final(digest, &context);
  if (platform::EqualsNoCase(algorithm, "MD5-SESS")) {
    // The session key hashes the binary digest, not its hexadecimal text.
    MD5Init(&context);
    MD5Update(&context, digest, sizeof(digest));
    MD5Update(&context, ":", 1);
    MD5Update(&context, nonce.data(), nonce.size());
    MD5Update(&context, ":", 1);
    MD5Update(&context, cnonce.data(), cnonce.size());
    // Overwrites the first digest, so the conversion below serves the plain and the session case
    // alike.
    MD5Final(digest, &context);
  }
  char text[kMD5TextSize];
  MD5DigestToHex(digest, text);
  std::fill(std::begin(digest), std::end(digest), 0);
  return std::string(text, 32);
}

std::string DigestComputeResponse(std::string_view ha1, std::string_view nonce, std::string_view nc,
                                  std::string_view cnonce, std::string_view qop, std::string_view method,
                                  std::string_view digestUri, std::string_view hEntityHex, std::string_view algorithm) {
  auto hash = IsSHA256(algorithm) ? SHA256Hex : MD5Hex;
  // The body's hash enters only for auth-int; for other qop values `hEntityHex` is ignored.
  std::string ha2 = platform::EqualsNoCase(qop, "AUTH-INT") ? hash({method, ":", digestUri, ":", hEntityHex})
                                                           : hash({method, ":", digestUri});
  // With a qop the hashed text is ha1:nonce:nc:cnonce:qop:ha2. Without one it is the older form
  // ha1:nonce:ha2, and nc and cnonce play no part.
  if (!qop.empty()) return hash({ha1, ":", nonce, ":", nc, ":", cnonce, ":", qop, ":", ha2});
  return hash({ha1, ":", nonce, ":", ha2});
}

int SIPComputeDigestResponse(SIPChallenge& c, std::string_view requestUri, std::string_view method,
                             std::string_view body) {
  // No realm means there is no challenge to answer: this reports success and leaves the response
  // as it was.
  if (c.Realm.Empty()) return 1;
  // Never answer with another algorithm than the one asked for: the server would take an
  // MD5 response labelled as something else for a wrong password, or worse, accept it.
  if (!SIPDigestAlgorithmSupported(c.Algorithm.View())) return 0;
  // The stored text is both hashed and later sent as the uri parameter. The two must be identical,
  // since the server repeats the hash with the uri it receives.
  c.URI.Set(SIPEnsureSipScheme(requestUri));
  if (!c.Qop.Empty()) {
    // Must precede DigestComputeHA1, because the session algorithms hash this value into HA1.
    c.CNonce.Set(SIPGenerateUniqueId());
    uint32_t count = static_cast<uint32_t>(std::strtoul(std::string(c.NC.View()).c_str(), nullptr, 10)) + 1;
    char nc[16];
    std::snprintf(nc, sizeof(nc), "%08u", count);
    c.NC.Set(nc);
  }
  std::string ha1 = DigestComputeHA1(c.UserName.View(), c.Nonce.View(), c.Algorithm.View(), c.Realm.View(),
                                     c.Password.View(), c.CNonce.View());
  // Computed for every request, an empty body included, though DigestComputeResponse uses it only
  // with auth-int.
  std::string hEntity = IsSHA256(c.Algorithm.View()) ? SHA256Hex({body}) : MD5Hex({body});
  c.Response.Set(DigestComputeResponse(ha1, c.Nonce.View(), c.NC.View(), c.CNonce.View(), c.Qop.View(), method,
                                       c.URI.View(), hEntity, c.Algorithm.View()));
  std::fill(ha1.begin(), ha1.end(), '\0');
  return 1;
}

// Gives an empty text when no header name is set; the parser here does not set one, so the caller
// has to. The line carries no line ending.
std::string SIPFormatAuthorization(const SIPChallenge& c) {
  if (c.HeaderName.Empty()) return std::string();
  std::string line = std::string(c.HeaderName.View()) + ": " + std::string(c.Scheme.View());
  line += " username=\"" + std::string(c.UserName.View()) + "\"";
  line += ",realm=\"" + std::string(c.Realm.View()) + "\"";
  line += ",nonce=\"" + std::string(c.Nonce.View()) + "\"";
  line += ",response=\"" + std::string(c.Response.View()) + "\"";
  line += ",uri=\"" + std::string(c.URI.View()) + "\"";
  if (!c.Opaque.Empty()) line += ",opaque=\"" + std::string(c.Opaque.View()) + "\"";
  // Algorithm, qop and nc are written without quotes, as the digest syntax requires, while the
  // other parameters are quoted.
  if (!c.Algorithm.Empty()) line += ",algorithm=" + std::string(c.Algorithm.View());
  // The client nonce and the count belong to qop: a server that offered none gets neither,
  // matching the shorter hash in DigestComputeResponse.
  if (!c.Qop.Empty()) {
    line += ",qop=" + std::string(c.Qop.View());
    line += ",cnonce=\"" + std::string(c.CNonce.View()) + "\"";
    line += ",nc=" + std::string(c.NC.View());
  }
  return line;
}

std::string SIPMD5Hex(std::string_view text) { return MD5Hex({text}); }

std::string SIPGenerateUniqueId() {
  // A fresh random GUID, hashed; the first 16 hexadecimal digits are the identifier.
  std::string guid = SIPNewGuidText();
  // No GUID gives an empty identifier rather than the hash of an empty text, which would be the
  // same on every call.
  if (guid.empty()) return std::string();
  return MD5Hex({guid}).substr(0, 16);
}
