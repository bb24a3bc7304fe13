// URI, name-addr and parameter handling. Values come from the network: every copy goes
// through a bounded field, and scanning stays inside the given views.
#include "sip/sip_uri.h"

#include <cstdlib>

#include "sip/sip_parser.h"

// Splits SIP URIs and name-addr header values into records, writes URIs back as text and escapes
// or normalizes pieces of them. A header value passes through SIPParseNameAddrValue, where
// SIPExtractAddrSpec parts the address from the header parameters; SIPParseURI then takes off the
// display name and brackets, and SIPParseURIParams fills the remaining fields. SIPExtractParameter
// removes what it finds, so whatever is left after the known names becomes OtherParams. Entry
// counting and the clearing of a challenge stand beside this.
void SIPChallenge::WipePassword() {
  Password.Wipe();
}

void SIPChallenge::Clear() {
  // The wipe comes before the assignment, so erasing the password does not depend on how
  // assignment treats the old bytes.
  WipePassword();
  *this = SIPChallenge();
}

int SIPCountListEntries(const SIPRouteList& list) {
  int n = 0;
  // Looks at the whole table instead of stopping at the first unused slot, so gaps between used
  // entries do not matter.
  for (const auto& e : list.Entries) n += e.Used ? 1 : 0;
  return n;
}

int SIPCountViaEntries(const SIPViaList& list) {
  int n = 0;
  for (const auto& e : list.Entries) n += e.Used ? 1 : 0;
  return n;
}

bool SIPExtractParameter(std::string& text, std::string_view name, std::string* value) {
  size_t pos = 0;
  while (pos <= text.size()) {
    size_t at = platform::FindNoCase(text, name, pos);
    // On a miss, text and *value stay untouched; callers that reuse one value string must look at
    // the result first.
    if (at == std::string::npos) return false;
    // Whole word: at the start or after ";" (blanks allowed in between).
    size_t before = at;
    while (before > 0 && (text[before - 1] == ' ' || text[before - 1] == '\t')) --before;
    bool startOk = before == 0 || text[before - 1] == ';';
    size_t end = at + name.size();
    bool endOk = end == text.size() || text[end] == ' ' || text[end] == '\t' || text[end] == '=' ||
                 text[end] == ';';
    // A hit inside a longer word or inside another parameter's value does not count; the search
    // resumes one character further on.
    if (!startOk || !endOk) {
      pos = at + 1;
      continue;
    }
    size_t v = end;
    while (v < text.size() && (text[v] == ' ' || text[v] == '\t' || text[v] == '=')) ++v;
    size_t stop = text.find(';', v);
    if (value) value->assign(text, v, (stop == std::string::npos ? text.size() : stop) - v);
    // Cut the parameter with one separator so that the remainder stays a clean list.
    size_t cutFrom = before, cutTo;
    // With a parameter behind it, the following ";" goes too: taking tag from "a=1;tag=x;q=2"
    // erases [4, 10) and leaves "a=1;q=2". The last parameter takes the preceding ";" instead:
    // "a=1;tag=x" becomes "a=1".
    if (stop != std::string::npos) {
      cutTo = stop + 1;
    } else {
      cutTo = text.size();
      if (cutFrom > 0 && text[cutFrom - 1] == ';') --cutFrom;
    }
    text.erase(cutFrom, cutTo - cutFrom);
    return true;
  }
  return false;
}

// Does not reset uri, so absent parts keep what the record held; SIPParseURI clears it beforehand.
// For "sip:bob@h:5060;transport=udp;lr?x=1" the scheme, user and headers are cut off in turn,
// leaving "h:5060;transport=udp;lr" for host, port and parameters.
int SIPParseURIParams(SIPURI& uri, std::string_view addrSpec) {
  std::string work(addrSpec);
  size_t colon = work.find(':');
  if (colon != std::string::npos) {
    // The view points into work, so the field must be set before erase shifts the characters.
    uri.Scheme.Set(std::string_view(work).substr(0, colon));
    work.erase(0, colon + 1);
  }
  size_t at = SIPFindLastOutsideQuotes(work, '@');
  if (at != std::string::npos) {
    uri.User.Set(std::string_view(work).substr(0, at));
    work.erase(0, at + 1);
  }
  size_t question = work.find('?');
  if (question != std::string::npos) {
    uri.Headers.Set(std::string_view(work).substr(question + 1));
    work.erase(question);
  }
  size_t semicolon = work.find(';');
  size_t hostEnd = semicolon == std::string::npos ? work.size() : semicolon;
  size_t portColon = work.find(':');
  // Only a colon ahead of the first ";" starts a port; a later one belongs to a parameter value.
  // In "h:5060;lr" hostEnd is 6 and portColon 1, so the port is the 4 characters from index 2.
  if (portColon != std::string::npos && portColon < hostEnd) {
    uri.Host.Set(std::string_view(work).substr(0, portColon));
    uri.Port.Set(std::string_view(work).substr(portColon + 1, hostEnd - portColon - 1));
  } else {
    uri.Host.Set(std::string_view(work).substr(0, hostEnd));
  }
  std::string params = hostEnd < work.size() ? work.substr(hostEnd + 1) : std::string();
  std::string value;
  if (SIPExtractParameter(params, "transport", &value)) uri.Transport.Set(value);
  if (SIPExtractParameter(params, "user", &value)) uri.UserParam.Set(value);
  if (SIPExtractParameter(params, "method", &value)) uri.Method.Set(value);
  if (SIPExtractParameter(params, "ttl", &value)) uri.Ttl = SIPAtoi(value);
  if (SIPExtractParameter(params, "maddr", &value)) uri.Maddr.Set(value);
  if (SIPExtractParameter(params, "lr", nullptr)) uri.Lr = 1;
  // Runs after the extractions, so SIPFormatURI does not write a known parameter a second time
  // from OtherParams.
  uri.OtherParams.Set(SIPRemoveBlanks(params));
  return 1;
}

static std::string_view StripOnePairOfQuotes(std::string_view v) {
  // The length check keeps a lone quote from counting as both the opening and the closing one.
  if (v.size() >= 2 && ((v.front() == '"' && v.back() == '"') || (v.front() == '\'' && v.back() == '\'')))
    return v.substr(1, v.size() - 2);
  return v;
}

int SIPParseURI(SIPURI& uri, std::string_view text) {
  SIPClearRecord(uri);
  std::string_view t = SIPTrimAll(text);
  size_t lt = SIPFindOutsideQuotes(t, '<');
  if (lt != std::string_view::npos) {
    uri.DisplayName.Set(StripOnePairOfQuotes(SIPTrim(t.substr(0, lt))));
    std::string_view inner = t.substr(lt + 1);
    size_t gt = inner.find('>');
    if (gt != std::string_view::npos) inner = inner.substr(0, gt);
    // Without a closing ">", inner still holds everything after "<", and that is parsed.
    return SIPParseURIParams(uri, SIPTrim(inner));
  }
  return SIPParseURIParams(uri, t);
}

std::string SIPExtractAddrSpec(std::string& value) {
  std::string out;
  size_t lt = SIPFindOutsideQuotes(value, '<');
  // Parameters inside the brackets belong to the URI, those behind them to the header:
  // "<sip:b@h;lr>;tag=7" yields "<sip:b@h;lr>" and leaves "tag=7". Without brackets, everything
  // from the first ";" on is left to the header.
  if (lt != std::string::npos) {
    size_t gt = SIPFindOutsideQuotes(value, '>', lt);
    if (gt == std::string::npos) {
      out = value + ">";
      value.clear();
    } else {
      out = value.substr(0, gt + 1);
      value.erase(0, gt + 1);
    }
  } else {
    size_t semicolon = value.find(';');
    out = value.substr(0, semicolon);
    value.erase(0, semicolon == std::string::npos ? value.size() : semicolon);
  }
  std::string_view rest = SIPTrimAll(value);
  if (!rest.empty() && rest.front() == ';') rest.remove_prefix(1);
  // rest is a view into value, so a separate string is built before value is overwritten.
  value = std::string(rest);
  return out;
}

int SIPParseNameAddrValue(SIPNameAddr& out, std::string_view text) {
  SIPClearRecord(out);
  std::string value(SIPTrimAll(text));
  std::string spec = SIPExtractAddrSpec(value);
  SIPParseURI(out.URI, spec);
  std::string v;
  if (SIPExtractParameter(value, "tag", &v)) out.Tag.Set(v);
  if (SIPExtractParameter(value, "q", &v)) out.Q = std::atof(v.c_str());
  if (SIPExtractParameter(value, "expires", &v)) out.Expires = SIPAtoi(v);
  out.OtherParams.Set(SIPRemoveBlanks(value));
  return 1;
}

int SIPParseNameAddr(SIPNameAddr& out, std::string_view headerName, std::string_view message) {
  std::string value;
  // A missing header resets out and still returns 1, so the result does not tell absence from
  // success.
  if (!SIPFindHeaderValue(message, headerName, &value)) {
    out = SIPNameAddr();
    return 1;
  }
  return SIPParseNameAddrValue(out, value);
}

std::string SIPFormatURI(const SIPURI& uri, unsigned flags) {
  std::string out;
  if (!(flags & SIPURI_NoScheme)) {
    if (uri.Scheme.Empty() && (flags & SIPURI_DefaultScheme)) out = "sip:";
    else out = std::string(uri.Scheme.View()) + ":";
  }
  if (!uri.User.Empty()) out += SIPEscapeUser(uri.User.View()) + "@";
  bool nameAddr = flags & SIPURI_NameAddr;
  // Has to follow the scheme and user, because it puts the quoted name and "<" in front of what is
  // already built.
  if (nameAddr) out = "\"" + std::string(uri.User.View()) + "\" <" + out;
  out += uri.Host.View();
  // HostOnly drops the port, parameters and headers; scheme, user and brackets are governed by
  // their own conditions.
  if (!(flags & SIPURI_HostOnly)) {
    if (!uri.Port.Empty()) out += ":" + std::string(uri.Port.View());
    if (!uri.Maddr.Empty()) out += ";maddr=" + std::string(uri.Maddr.View());
    if (!uri.Transport.Empty()) out += ";transport=" + std::string(uri.Transport.View());
    if (!uri.UserParam.Empty()) out += ";user=" + std::string(uri.UserParam.View());
    if (!uri.Method.Empty() && !(flags & SIPURI_NoMethod)) out += ";method=" + std::string(uri.Method.View());
    if (uri.Ttl) out += ";ttl=" + std::to_string(uri.Ttl);
    if (uri.Lr) out += ";lr";
    if (!uri.OtherParams.Empty()) out += ";" + std::string(uri.OtherParams.View());
    if (!uri.Headers.Empty() && !(flags & SIPURI_NoHeaders)) out += "?" + std::string(uri.Headers.View());
  }
  if (nameAddr) out += ">";
  return out;
}

static bool IsHexDigit(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

std::string SIPEscapeUser(std::string_view text) {
  size_t percent = text.find('%');
  // A first "%" followed by two hex digits marks the text as already escaped, and it is returned
  // unchanged. The bound keeps both digit reads inside the view.
  if (percent != std::string_view::npos && percent + 2 < text.size() + 0 &&
      IsHexDigit(text[percent + 1]) && IsHexDigit(text[percent + 2]))
    return std::string(text);
  return SIPEscapeURIText(text, true);
}

std::string SIPEscapeURIText(std::string_view text, bool keepColon) {
  std::string out;
  // Only a starting size: each escaped character grows to three, so "a;b" becomes the five
  // characters "a%3Bb".
  out.reserve(text.size());
  for (char c : text) {
    switch (c) {
      case ';': out += "%3B"; break;
      case '/': out += "%2F"; break;
      case '?': out += "%3F"; break;
      case ':': out += keepColon ? ":" : "%3A"; break;
      case '@': out += "%40"; break;
      case '&': out += "%26"; break;
      case '=': out += "%3D"; break;
      case '+': out += "%2B"; break;
      case '$': out += "%24"; break;
      case ',': out += "%2C"; break;
      default: out.push_back(c);
    }
  }
  return out;
}

int SIPSanitizeURIHost(SIPURI& uri) {
  if (uri.Scheme.Empty()) return 0;
  // Works in place, with blanks replacing the delimiters, so the length stays the same. Stopping
  // at the terminator matters also because strchr would find a zero character in any string.
  for (char* p = uri.Host.Data(); *p; ++p)
    if (std::strchr(";/?:@&=+$,\"", *p)) *p = ' ';
  return 1;
}

// Removes the scheme wherever it occurs and then the user; port and parameters stay, so
// "sip:bob@h:5060" gives "h:5060".
std::string SIPURIHostPart(std::string_view text) {
  std::string out(text);
  for (const char* scheme : {"sips:", "sip:"}) {
    size_t at;
    while ((at = platform::FindNoCase(out, scheme)) != std::string::npos) out.erase(at, std::strlen(scheme));
  }
  size_t at = SIPFindOutsideQuotes(out, '@');
  if (at != std::string::npos) out.erase(0, at + 1);
  return out;
}

int SIPURIHostPort(const SIPURI& uri, std::string& out) {
  // Without a host, out keeps its previous content.
  if (uri.Host.Empty()) return 0;
  out = std::string(uri.Host.View());
  if (!uri.Port.Empty()) out += ":" + std::string(uri.Port.View());
  return 1;
}

std::string SIPEnsureSipScheme(std::string_view text) {
  std::string_view t = SIPTrim(text);
  if (t.size() >= 2 && t.front() == '"' && t.back() == '"') t = t.substr(1, t.size() - 2);
  // A scheme anywhere in the text is enough, so "Bob <sip:b@h>" is not prefixed. "sips:" needs its
  // own test because it does not contain "sip:".
  if (platform::FindNoCase(t, "sip:") != std::string_view::npos || platform::FindNoCase(t, "sips:") != std::string_view::npos)
    return std::string(t);
  return "sip:" + std::string(t);
}
