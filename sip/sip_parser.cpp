// Parses SIP message text into SIPMessageFields. The text comes off the network: it is
// bounded (kSIPMaxMessage), rewritten into a fresh string, and never used as a format.
#include "sip/sip_parser.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "sip/sip_digest.h"
#include "sip/sip_sdp.h"
#include "sip/sip_uri.h"

namespace {

struct HeaderName {
  std::string_view Name;
  SIPHeaderId Id;
};

const HeaderName kHeaderNames[] = {
    {"Accept", SIPH_Accept}, {"Accept-Encoding", SIPH_AcceptEncoding},
    {"Accept-Language", SIPH_AcceptLanguage}, {"Alert-Info", SIPH_AlertInfo},
    {"Authentication-Info", SIPH_AuthenticationInfo}, {"Call-Info", SIPH_CallInfo},
    {"Contact", SIPH_Contact}, {"Content-Encoding", SIPH_ContentEncoding},
    {"Content-Language", SIPH_ContentLanguage}, {"Error-Info", SIPH_ErrorInfo},
    {"In-Reply-To", SIPH_InReplyTo}, {"Proxy-Require", SIPH_ProxyRequire},
    {"Record-Route", SIPH_RecordRoute}, {"Require", SIPH_Require}, {"Route", SIPH_Route},
    {"Supported", SIPH_Supported}, {"Unsupported", SIPH_Unsupported}, {"Via", SIPH_Via},
    {"Warning", SIPH_Warning}, {"Allow", SIPH_Allow}, {"From", SIPH_From}, {"To", SIPH_To},
    {"Expires", SIPH_Expires}, {"Max-Expires", SIPH_MaxExpires}, {"Event", SIPH_Event},
    {"Subscription-State", SIPH_SubscriptionState}, {"CSeq", SIPH_CSeq},
    {"User-Agent", SIPH_UserAgent}, {"Call-ID", SIPH_CallID},
    {"WWW-Authenticate", SIPH_WWWAuthenticate}, {"Proxy-Authenticate", SIPH_ProxyAuthenticate},
    {"Refer-To", SIPH_ReferTo}, {"Referred-By", SIPH_ReferredBy}, {"Replaces", SIPH_Replaces},
    {"Content-Length", SIPH_ContentLength}, {"Content-Type", SIPH_ContentType}, {"Max-Forwards", SIPH_MaxForwards},
};

const char* ExpandCompactName(std::string_view name) {
  if (name.size() != 1) return nullptr;
  switch (name[0] | 0x20) {
    case 'a': return "Accept-Contact";
    case 'b': return "Referred-By";
    case 'c': return "Content-Type";
    case 'e': return "Content-Encoding";
    case 'f': return "From";
    case 'i': return "Call-ID";
    case 'k': return "Supported";
    case 'l': return "Content-Length";
    case 'm': return "Contact";
    case 'o': return "Event";
    case 'r': return "Refer-To";
    case 's': return "Subject";
    case 't': return "To";
    case 'u': return "Allow-Events";
    case 'v': return "Via";
  }
  return nullptr;
}

// Collapses runs of blanks and runs of tabs outside double quotes to one character.
void CollapseBlanksInto(std::string_view line, std::string& out) {
  out.clear();
  SIPQuoteScanner q;
  for (char c : line) {
    if (!q.Step(c) && (c == ' ' || c == '\t') && !out.empty() && out.back() == c) continue;
    out.push_back(c);
  }
}

// Offset of the body in raw message text: just past the first empty line that follows a
// non-empty one (lines end in LF or CRLF), or npos when the text has no body part.
size_t RawBodyStart(std::string_view s) {
  size_t lineStart = 0;
  bool sawLine = false;
  while (true) {
    size_t nl = s.find('\n', lineStart);
    if (nl == std::string_view::npos) return std::string_view::npos;
    size_t length = nl - lineStart;
    bool empty = length == 0 || (length == 1 && s[lineStart] == '\r');
    if (empty && sawLine) return nl + 1;
    if (!empty) sawLine = true;
    lineStart = nl + 1;
  }
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
         std::string_view("-.!%*_+`'~").find(c) != std::string_view::npos;
}

bool AllDigits(std::string_view v) {
  if (v.empty()) return false;
  for (char c : v)
    if (c < '0' || c > '9') return false;
  return true;
}

// Position of the first CR or LF at or after `from`, or npos.
size_t FindLineBreak(std::string_view text, size_t from = 0) {
  for (size_t i = from; i < text.size(); ++i)
    if (text[i] == '\r' || text[i] == '\n') return i;
  return std::string_view::npos;
}

std::string_view FirstLine(std::string_view text) {
  size_t end = FindLineBreak(text);
  return end == std::string_view::npos ? text : text.substr(0, end);
}

// At most four words of a line, kept as views into it.
struct WordList {
  std::string_view items[4];
  size_t count = 0;
  size_t size() const { return count; }
  bool empty() const { return count == 0; }
  std::string_view operator[](size_t i) const { return items[i]; }
};

// Splits a start line into blank-separated words; the last of `maxWords` (at most 4) takes
// the rest of the line.
WordList Words(std::string_view line, size_t maxWords) {
  WordList words;
  size_t i = 0;
  while (i < line.size() && words.count < maxWords) {
    while (i < line.size() && (line[i] == ' ' || line[i] == '\t')) ++i;
    if (i >= line.size()) break;
    if (words.count + 1 == maxWords) {
      words.items[words.count++] = SIPTrim(line.substr(i));
      break;
    }
    size_t start = i;
    while (i < line.size() && line[i] != ' ' && line[i] != '\t') ++i;
    words.items[words.count++] = line.substr(start, i - start);
  }
  return words;
}

// Whether collapsing blank runs would change the line: it holds two equal blanks in a row.
bool HasBlankRun(std::string_view line) {
  for (size_t i = 1; i < line.size(); ++i)
    if ((line[i] == ' ' || line[i] == '\t') && line[i - 1] == line[i]) return true;
  return false;
}

// Whether a request line is "Method SP Request-URI SP SIP-Version" exactly: two single
// blanks, no tabs, nothing before the method or after the version.
bool RequestLineWellFormed(std::string_view line) {
  int blanks = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\t') return false;
    if (line[i] != ' ') continue;
    if (i == 0 || i + 1 == line.size() || line[i - 1] == ' ') return false;
    ++blanks;
  }
  return blanks == 2;
}

// Whether a header value holds an empty parameter (";;", a ";" at its end or right before a
// comma) outside quotes. For an address only what follows it counts: a user part may hold
// ";;" of its own.
bool HasEmptyParameter(std::string_view value, bool addressFirst) {
  std::string_view params = value;
  if (addressFirst) {
    size_t close = SIPFindLastOutsideQuotes(value, '>');
    size_t at = value.rfind('@');
    if (close != std::string_view::npos) params = value.substr(close + 1);
    else if (at != std::string_view::npos) params = value.substr(at + 1);
  }
  SIPQuoteScanner q;
  bool open = false;  // a ";" seen and nothing after it yet
  for (char c : params) {
    if (q.Step(c)) {
      open = false;
      continue;
    }
    if (c == ' ' || c == '\t') continue;
    if (c == ';') {
      if (open) return true;
      open = true;
    } else if (c == ',' && open) {
      return true;
    } else {
      open = false;
    }
  }
  return open;
}

// The faults of a request line as it came (blanks not yet collapsed): its shape, and a
// Request-URI in angle brackets, of a scheme we do not speak, or carrying headers.
int32_t RequestLineFaults(std::string_view line) {
  int32_t faults = RequestLineWellFormed(line) ? 0 : SIPFAULT_Syntax;
  size_t first = line.find_first_of(" \t");
  if (first == std::string_view::npos) return faults | SIPFAULT_Syntax;
  std::string_view uri = line.substr(first);
  while (!uri.empty() && (uri[0] == ' ' || uri[0] == '\t')) uri.remove_prefix(1);
  uri = uri.substr(0, uri.find_first_of(" \t"));
  // A URI in angle brackets, or with a display name before it, is an address, not a Request-URI.
  if (uri.find_first_of("<>\"") != std::string_view::npos) return faults | SIPFAULT_Syntax;
  size_t colon = uri.find(':');
  std::string_view scheme = uri.substr(0, colon);
  if (colon == std::string_view::npos || (!platform::EqualsNoCase(scheme, "sip") && !platform::EqualsNoCase(scheme, "sips")))
    return faults | SIPFAULT_UriScheme;
  // Headers ("?name=value") have no place in a Request-URI; a "?" in the user part is fine.
  size_t at = uri.rfind('@');
  if (uri.find('?', at == std::string_view::npos ? colon : at) != std::string_view::npos) faults |= SIPFAULT_Syntax;
  return faults;
}

bool ParseInt(std::string_view v, int32_t* out) {
  v = SIPTrim(v);
  size_t i = 0;
  if (i < v.size() && (v[i] == '-' || v[i] == '+')) ++i;
  if (i >= v.size() || v[i] < '0' || v[i] > '9') return false;
  *out = SIPAtoi(v);
  return true;
}

}  // namespace

bool SIPFindHeaderValue(std::string_view text, std::string_view name, std::string* value, size_t from,
                        size_t* lineEnd) {
  // Only line starts are candidates: the text start and every position after a CR or LF.
  for (size_t at = from; at <= text.size();) {
    if (at != 0 && text[at - 1] != '\r' && text[at - 1] != '\n') {
      size_t next = FindLineBreak(text, at);
      if (next == std::string_view::npos) return false;
      at = next + 1;
      continue;
    }
    if (!platform::StartsWithNoCase(text.substr(at), name)) {
      size_t next = FindLineBreak(text, at);
      if (next == std::string_view::npos) return false;
      at = next + 1;
      continue;
    }
    size_t i = at + name.size();
    while (i < text.size() && (text[i] == ' ' || text[i] == '\t')) ++i;
    if (i >= text.size() || text[i] != ':') {
      size_t next = FindLineBreak(text, at);
      if (next == std::string_view::npos) return false;
      at = next + 1;
      continue;
    }
    size_t end = FindLineBreak(text, i + 1);
    if (end == std::string_view::npos) end = text.size();
    if (value) value->assign(text.substr(i + 1, end - i - 1));
    if (lineEnd) *lineEnd = end;
    return true;
  }
  return false;
}

bool SIPFindHeaderInt(std::string_view text, std::string_view name, int32_t* value) {
  std::string v;
  if (!SIPFindHeaderValue(text, name, &v)) return false;
  return ParseInt(v, value);
}

int SIPGetRequestMethod(std::string_view text) {
  std::string_view line = FirstLine(text);
  if (line.size() < 7 || !platform::EqualsNoCase(line.substr(line.size() - 7), "SIP/2.0")) return 0;
  static const char* const kMethods[] = {"REGISTER ", "INVITE ", "ACK ", "BYE ", "CANCEL ", "NOTIFY ",
                                         "OPTIONS ", "INFO ", "SUBSCRIBE ", "REFER ", "PRACK ", "MESSAGE "};
  for (int i = 0; i < 12; ++i)
    if (platform::StartsWithNoCase(line, kMethods[i])) return i + 1;
  return 0;
}

int SIPParseStatusCode(std::string_view text) {
  if (text.substr(0, 7) != "SIP/2.0") return -1;
  size_t i = 7;
  if (i >= text.size() || (text[i] != ' ' && text[i] != '\t')) return -1;
  int32_t code;
  std::string_view rest = text.substr(i);
  size_t end = FindLineBreak(rest);
  if (!ParseInt(rest.substr(0, end == std::string_view::npos ? rest.size() : end).substr(0, 16), &code))
    return -1;
  return code;
}

int SIPIsStatusLine(std::string_view text) { return SIPParseStatusCode(text) != -1 ? 1 : 0; }

bool SIPIsRequestLine(std::string_view text) {
  auto words = Words(FirstLine(text), 4);
  if (words.size() != 3) return false;
  for (char c : words[0])
    if (!IsTokenChar(c)) return false;
  if (words[1].find(':') == std::string_view::npos) return false;
  std::string_view version = words[2];
  if (!platform::StartsWithNoCase(version, "SIP/")) return false;
  version.remove_prefix(4);
  size_t dot = version.find('.');
  return dot != std::string_view::npos && AllDigits(version.substr(0, dot)) && AllDigits(version.substr(dot + 1));
}

int SIPFaultAnswer(const SIPMessageFields& msg, std::string* reason) {
  int32_t f = msg.Faults;
  if (!f) return 0;
  if (f & SIPFAULT_Version) return *reason = "Version Not Supported", 505;
  if (f & SIPFAULT_UnknownMethod) return *reason = "Not Implemented", 501;
  if ((f & SIPFAULT_UriScheme) && !(f & SIPFAULT_Syntax)) return *reason = "Unsupported URI Scheme", 416;
  if (f & SIPFAULT_MissingHeader) *reason = "Missing Header";
  else if (f & SIPFAULT_RepeatedHeader) *reason = "Repeated Header";
  else if (f & SIPFAULT_TooLong) *reason = "Header Too Long";
  else if (f & SIPFAULT_CSeq) *reason = "Bad CSeq";
  else if (f & SIPFAULT_ContentLength) *reason = "Bad Content-Length";
  else *reason = "Bad Request";
  return 400;
}

bool SIPParseHeaders(std::string_view input, std::string& rebuilt, SIPHeaderSet& set) {
  set = SIPHeaderSet();
  if (input.size() > kSIPMaxMessage) return false;
  // 1. The body is opaque bytes: it is split off first and kept as it came.
  std::string_view headPart = input, body;
  size_t bodyStart = RawBodyStart(input);
  if (bodyStart != std::string_view::npos) {
    headPart = input.substr(0, bodyStart);
    body = input.substr(bodyStart);
  }
  // 2-7. The header block is read a line at a time (a line ends in LF or CRLF; one CR before
  // the LF belongs to the line end). Logical lines (folded continuations joined by one
  // blank) are cleaned and written straight into the rebuilt text: start line first, then
  // one line per header value, each line ending in CRLF.
  rebuilt.clear();
  rebuilt.reserve(headPart.size() + 64 + body.size());
  std::string current, line;
  bool haveStart = false;
  bool failed = false;
  auto emit = [&](std::string_view logical) {
    std::string_view l = SIPTrim(logical);
    if (HasBlankRun(l)) {
      CollapseBlanksInto(l, line);
      l = line;
    }
    if (l.empty()) return;
    if (!haveStart) {
      haveStart = true;
      rebuilt += l;
      rebuilt += "\r\n";
      return;
    }
    // A header name holds no quotes, so the first colon ends it unless a quote comes first.
    size_t colon = l.find(':');
    if (colon != std::string_view::npos && l.substr(0, colon).find('"') != std::string_view::npos)
      colon = SIPFindOutsideQuotes(l, ':');
    if (colon == std::string_view::npos) {
      failed = true;
      return;
    }
    size_t nameEnd = colon;
    while (nameEnd > 0 && (l[nameEnd - 1] == ' ' || l[nameEnd - 1] == '\t')) --nameEnd;
    std::string_view name = l.substr(0, nameEnd);
    std::string_view value = l.substr(colon + 1);
    const char* longName = ExpandCompactName(name);
    std::string_view fullName = longName ? std::string_view(longName) : name;
    int id = -1;
    if (!fullName.empty()) {
      char first = static_cast<char>(fullName[0] | 0x20);
      for (const auto& h : kHeaderNames)
        if (h.Name.size() == fullName.size() && (h.Name[0] | 0x20) == first && platform::EqualsNoCase(fullName, h.Name)) {
          id = h.Id;
          break;
        }
    }
    bool split = false;
    if (id >= 0) {
      if (id <= SIPH_Warning && value.find(',') != std::string_view::npos &&
          SIPFindOutsideQuotes(value, ',') != std::string_view::npos) {
        split = true;
        // One pass over the value, cutting at each comma outside double quotes.
        SIPQuoteScanner q;
        size_t start = 0;
        for (size_t i = 0; i <= value.size(); ++i) {
          if (i < value.size() && (q.Step(value[i]) || value[i] != ',')) continue;
          std::string_view part = SIPTrim(value.substr(start, i - start));
          if (part.empty()) {
            if (id == SIPH_Via || id == SIPH_Contact || id == SIPH_Route || id == SIPH_RecordRoute) ++set.EmptyEntries;
          } else {
            if (!set.FirstLine[id]) set.FirstLine[id] = static_cast<uint32_t>(rebuilt.size() + 1);
            rebuilt += fullName;
            rebuilt += ": ";
            rebuilt += part;
            rebuilt += "\r\n";
            ++set.Seen[id];
          }
          start = i + 1;
        }
      } else {
        ++set.Seen[id];
        if (!set.FirstLine[id]) set.FirstLine[id] = static_cast<uint32_t>(rebuilt.size() + 1);
      }
    }
    if (!split) {
      rebuilt += fullName;
      rebuilt += ':';
      if (value.empty() || value[0] != ' ') rebuilt += ' ';
      rebuilt += value;
      rebuilt += "\r\n";
    }
    // Splitting grows the text; a datagram that would outgrow the message buffer is refused.
    if (rebuilt.size() + 2 + body.size() > kSIPMaxMessage) failed = true;
  };
  // The logical line being gathered: a view of one raw line, or `current` once folded.
  std::string_view pending;
  bool havePending = false, folded = false;
  size_t pos = 0;
  while (pos < headPart.size() && !failed) {
    size_t nl = headPart.find('\n', pos);
    std::string_view raw;
    if (nl == std::string_view::npos) {
      raw = headPart.substr(pos);
      pos = headPart.size();
    } else {
      size_t end = nl > pos && headPart[nl - 1] == '\r' ? nl - 1 : nl;
      raw = headPart.substr(pos, end - pos);
      pos = nl + 1;
    }
    if (havePending && !raw.empty() && (raw[0] == ' ' || raw[0] == '\t')) {
      if (!folded) {
        current.assign(pending);
        folded = true;
      }
      current += ' ';
      current += SIPTrim(raw);
    } else {
      if (havePending) emit(folded ? std::string_view(current) : pending);
      pending = raw;
      havePending = true;
      folded = false;
    }
  }
  if (havePending && !failed) emit(folded ? std::string_view(current) : pending);
  if (failed || !haveStart) {
    rebuilt.clear();
    return false;
  }
  rebuilt += "\r\n";
  rebuilt += body;
  return true;
}

int SIPParseRequestLine(std::string_view text, SIPMessageFields& msg) {
  auto words = Words(FirstLine(text), 3);
  if (words.empty()) return 0;
  msg.MethodText.Set(words[0]);
  if (words.size() > 1) SIPParseURI(msg.RequestURI, words[1]);
  if (words.size() > 2) msg.Version.Set(words[2]);
  return 1;
}

int SIPParseStatusLine(std::string_view text, SIPMessageFields& msg) {
  auto words = Words(FirstLine(text), 4);
  if (words.size() < 2) return 0;
  msg.Version.Set(words[0]);
  int32_t code;
  if (!ParseInt(words[1].substr(0, 16), &code)) return 0;
  msg.StatusCode = code;
  // The stored reason is the first word of the phrase ("Busy Here" is kept as "Busy").
  msg.Reason.Set(words.size() > 2 ? words[2] : std::string_view());
  return 1;
}

// Reads one Via value; returns false when a part of it is longer than its field.
static bool ParseViaValue(std::string_view value, SIPViaEntry& e) {
  bool fits = true;
  SIPClearRecord(e);
  std::string_view v = SIPTrim(value);
  auto token = [&v](bool stopAtSlash) {
    while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.remove_prefix(1);
    size_t i = 0;
    while (i < v.size() && v[i] != ' ' && v[i] != '\t' && !(stopAtSlash && v[i] == '/')) ++i;
    std::string_view t = v.substr(0, i);
    v.remove_prefix(i);
    while (!v.empty() && (v[0] == ' ' || v[0] == '\t')) v.remove_prefix(1);
    if (stopAtSlash && !v.empty() && v[0] == '/') v.remove_prefix(1);
    return t;
  };
  std::string_view name = token(true), version = token(true), transport = token(false);
  std::string protocol = std::string(name) + "/" + std::string(version) + "/" + std::string(transport);
  fits = fits && protocol.size() <= decltype(e.Protocol)::Width;
  e.Protocol.Set(protocol);
  size_t semicolon = v.find(';');
  std::string_view sentBy = SIPTrim(v.substr(0, semicolon));
  fits = fits && sentBy.size() <= decltype(e.SentBy)::Width;
  e.SentBy.Set(sentBy);
  std::string params = semicolon == std::string_view::npos ? std::string() : std::string(v.substr(semicolon + 1));
  std::string value2;
  if (SIPExtractParameter(params, "branch", &value2)) {
    fits = fits && value2.size() <= decltype(e.Branch)::Width;
    e.Branch.Set(value2);
  }
  if (SIPExtractParameter(params, "ttl", &value2)) e.Ttl = SIPAtoi(value2);
  if (SIPExtractParameter(params, "maddr", &value2)) e.Maddr.Set(value2);
  if (SIPExtractParameter(params, "received", &value2)) e.Received.Set(value2);
  if (SIPExtractParameter(params, "rport", &value2)) e.Rport = SIPAtoi(value2);
  SIPExtractParameter(params, "lr", nullptr);
  e.OtherParams.Set(SIPRemoveBlanks(params));
  e.Used = 1;
  return fits;
}

// Reads at most `lines` Via values (the count the header index saw, so the search ends at
// the last one); `cut` is set when one of them did not fit its fields.
static int ParseVias(std::string_view text, SIPMessageFields& msg, bool* cut, int lines = kSIPMaxVia) {
  SIPClearRecord(msg.Via);
  size_t from = 0, lineEnd = 0;
  std::string value;
  int n = 0;
  while (n < kSIPMaxVia && n < lines && SIPFindHeaderValue(text, "Via", &value, from, &lineEnd)) {
    if (!ParseViaValue(value, msg.Via.Entries[n++])) *cut = true;
    from = lineEnd;
  }
  return n;
}

// Whether the tag of a From or To value is longer than the tag field.
static bool TagTooLong(std::string_view head, std::string_view name) {
  // A line holding "tag=" and a longer tag is longer than both together.
  if (head.size() <= decltype(SIPNameAddr::Tag)::Width + 4) return false;
  std::string value;
  if (!SIPFindHeaderValue(head, name, &value)) return false;
  std::string rest(SIPTrimAll(value));
  SIPExtractAddrSpec(rest);
  std::string tag;
  return SIPExtractParameter(rest, "tag", &tag) && tag.size() > decltype(SIPNameAddr::Tag)::Width;
}

int SIPParseVia(std::string_view text, SIPMessageFields& msg) {
  bool cut = false;
  return ParseVias(text, msg, &cut);
}

// Reads at most `lines` route lines (see ParseVias).
static int ParseRoutes(std::string_view text, std::string_view name, SIPMessageFields& msg,
                       const SIPParseContext& ctx, int lines) {
  SIPClearRecord(msg.Routes);
  bool isRoute = platform::EqualsNoCase(name, "Route");
  size_t from = 0, lineEnd = 0;
  std::string value;
  int n = 0;
  for (int read = 0; n < kSIPMaxRoutes && read < lines && SIPFindHeaderValue(text, name, &value, from, &lineEnd);
       ++read) {
    from = lineEnd;
    SIPRouteEntry& e = msg.Routes.Entries[n];
    SIPClearRecord(e);
    std::string rest(SIPTrimAll(value));
    std::string spec = SIPExtractAddrSpec(rest);
    SIPParseURI(e.URI, spec);
    e.OtherParams.Set(SIPRemoveBlanks(rest));
    // Routes that point at this user agent itself never enter the route set.
    if (isRoute && !ctx.ListenerAddress.empty() && platform::EqualsNoCase(e.URI.Host.View(), ctx.ListenerAddress) &&
        SIPAtoi(e.URI.Port.View()) == ctx.ListenerPort) {
      SIPClearRecord(e);
      continue;
    }
    e.Used = 1;
    ++n;
  }
  return n;
}

int SIPParseRouteHeaders(std::string_view text, std::string_view name, SIPMessageFields& msg,
                         const SIPParseContext& ctx) {
  return ParseRoutes(text, name, msg, ctx, static_cast<int>(kSIPMaxMessage));
}

int SIPParseReplacesValue(std::string_view value, SIPReplaces& out) {
  out = SIPReplaces();
  std::string v(SIPTrimAll(value));
  size_t semicolon = v.find(';');
  out.CallID.Set(SIPTrim(std::string_view(v).substr(0, semicolon)));
  std::string params = semicolon == std::string::npos ? std::string() : v.substr(semicolon + 1);
  std::string p;
  if (SIPExtractParameter(params, "to-tag", &p)) out.ToTag.Set(p);
  if (SIPExtractParameter(params, "from-tag", &p)) out.FromTag.Set(p);
  if (SIPExtractParameter(params, "early-only", nullptr)) out.EarlyOnly = 1;
  out.OtherParams.Set(SIPRemoveBlanks(params));
  return 1;
}

static std::string HeaderParams(const std::string& v, std::string_view* head) {
  size_t semicolon = v.find(';');
  *head = SIPTrim(std::string_view(v).substr(0, semicolon));
  return semicolon == std::string::npos ? std::string() : v.substr(semicolon + 1);
}

int SIPParseMessage(std::string_view input, std::string_view bodyArg, bool useTextBody, SIPMessageFields& msg,
                    const SIPParseContext& ctx, std::string* rebuiltOut) {
  // The header block is text and ends at a NUL byte; the body is opaque bytes.
  size_t nul = input.find('\0');
  if (nul != std::string_view::npos && nul < RawBodyStart(input)) input = input.substr(0, nul);
  int method = SIPGetRequestMethod(input);
  bool request = method || SIPIsRequestLine(input);
  if (!request && SIPParseStatusCode(input) == -1) return 0;
  std::string text;
  SIPHeaderSet set;
  if (!SIPParseHeaders(input, text, set)) return 0;
  int32_t faults = 0;
  // Every value read from here on must fit its field whole: a cut value would be answered,
  // matched or dialled as something the peer never sent. The reason phrase of a status line
  // and the challenge parameters are not held to this (neither is repeated to the peer).
  const uint32_t cutsAtStart = SIPFieldCutCount();
  uint32_t cutsExempt = 0;
  if (request) {
    msg.MessageType = 0;
    std::string_view raw = input;
    while (!raw.empty() && (raw[0] == '\r' || raw[0] == '\n')) raw.remove_prefix(1);
    faults |= RequestLineFaults(FirstLine(raw));
    const uint32_t before = SIPFieldCutCount();
    if (!SIPParseRequestLine(text, msg)) return 0;
    // A Request-URI of another scheme is refused whole, never read: its parts need not fit.
    if (faults & SIPFAULT_UriScheme) cutsExempt += SIPFieldCutCount() - before;
    if (!platform::EqualsNoCase(msg.Version.View(), "SIP/2.0")) faults |= SIPFAULT_Version;
    auto words = Words(FirstLine(text), 3);
    if (!method && !SIPGetRequestMethod(std::string(words[0]) + " * SIP/2.0")) faults |= SIPFAULT_UnknownMethod;
    if (words[0].size() > decltype(msg.MethodText)::Width) faults |= SIPFAULT_TooLong;
  } else {
    if (!SIPIsStatusLine(text)) return 0;
    msg.MessageType = 1;
    const uint32_t before = SIPFieldCutCount();
    if (!SIPParseStatusLine(text, msg)) return 0;
    cutsExempt += SIPFieldCutCount() - before;
    auto words = Words(FirstLine(text), 3);
    if (words.size() < 2 || words[1].size() != 3 || !AllDigits(words[1]) || msg.StatusCode < 100 ||
        msg.StatusCode > 699)
      faults |= SIPFAULT_StatusCode;
  }
  for (int id : {SIPH_Via, SIPH_From, SIPH_To, SIPH_CallID, SIPH_CSeq})
    if (!set.Seen[id]) faults |= SIPFAULT_MissingHeader;
  // Every request carries its hop limit; responses have none.
  if (request && !set.Seen[SIPH_MaxForwards]) faults |= SIPFAULT_MissingHeader;
  for (int id : {SIPH_From, SIPH_To, SIPH_CallID, SIPH_CSeq, SIPH_ContentLength, SIPH_ContentType, SIPH_MaxForwards})
    if (set.Seen[id] > 1) faults |= SIPFAULT_RepeatedHeader;
  if (set.Seen[SIPH_Via] > kSIPMaxVia) faults |= SIPFAULT_TooLong;
  if (set.Seen[SIPH_RecordRoute] > kSIPMaxRoutes || set.Seen[SIPH_Route] > kSIPMaxRoutes) faults |= SIPFAULT_TooLong;
  size_t headEnd = text.find("\r\n\r\n");
  std::string_view head = std::string_view(text).substr(0, headEnd + 2);
  // The first line of a header, found once while rewriting (empty when absent).
  auto line = [&](int id) {
    if (!set.FirstLine[id]) return std::string_view();
    size_t at = set.FirstLine[id] - 1;
    size_t end = head.find("\r\n", at);
    return head.substr(at, end == std::string_view::npos ? std::string_view::npos : end + 2 - at);
  };
  std::string value;
  if (set.EmptyEntries) faults |= SIPFAULT_Syntax;
  {
    struct Named {
      int Id;
      const char* Name;
      bool Address;
    };
    static const Named kChecked[] = {{SIPH_Via, "Via", false},       {SIPH_Contact, "Contact", true},
                                     {SIPH_From, "From", true},      {SIPH_To, "To", true},
                                     {SIPH_Route, "Route", true},    {SIPH_RecordRoute, "Record-Route", true}};
    for (const Named& h : kChecked) {
      size_t at = set.FirstLine[h.Id] ? set.FirstLine[h.Id] - 1 : head.size(), lineEnd = 0;
      for (int i = 0; i < set.Seen[h.Id] && SIPFindHeaderValue(head, h.Name, &value, at, &lineEnd); ++i, at = lineEnd)
        if (HasEmptyParameter(value, h.Address)) faults |= SIPFAULT_Syntax;
    }
  }
  if (set.Seen[SIPH_From]) SIPParseNameAddr(msg.From, "From", line(SIPH_From));
  if (set.Seen[SIPH_To]) SIPParseNameAddr(msg.To, "To", line(SIPH_To));
  if (TagTooLong(line(SIPH_From), "From") || TagTooLong(line(SIPH_To), "To")) faults |= SIPFAULT_TooLong;
  bool viaCut = false;
  // List headers are read from their first line on.
  auto from = [&](int id) { return head.substr(set.FirstLine[id] ? set.FirstLine[id] - 1 : head.size()); };
  if (set.Seen[SIPH_Via]) ParseVias(from(SIPH_Via), msg, &viaCut, set.Seen[SIPH_Via]);
  if (viaCut) faults |= SIPFAULT_TooLong;
  if (set.Seen[SIPH_RecordRoute])
    ParseRoutes(from(SIPH_RecordRoute), "Record-Route", msg, ctx, set.Seen[SIPH_RecordRoute]);
  if (set.Seen[SIPH_Route] && SIPCountListEntries(msg.Routes) == 0)
    ParseRoutes(from(SIPH_Route), "Route", msg, ctx, set.Seen[SIPH_Route]);
  if (set.Seen[SIPH_Contact]) SIPParseNameAddr(msg.Contact, "Contact", line(SIPH_Contact));
  if (set.Seen[SIPH_CSeq] && SIPFindHeaderValue(line(SIPH_CSeq), "CSeq", &value)) {
    auto words = Words(SIPTrim(value), 3);
    msg.CSeqNumber = 0;
    msg.CSeqMethod.Clear();
    if (!words.empty()) ParseInt(words[0].substr(0, 16), &msg.CSeqNumber);
    if (words.size() > 1) msg.CSeqMethod.Set(words[1]);
    // The sequence number is at most 2^31 - 1 here, in 1-10 digits.
    if (words.size() != 2 || !AllDigits(words[0]) || words[0].size() > 10 || (words[0].size() == 10 && words[0] > "2147483647"))
      faults |= SIPFAULT_CSeq;
    else if (words[1].size() > decltype(msg.CSeqMethod)::Width)
      faults |= SIPFAULT_TooLong;
    else if (request && words[1] != msg.MethodText.View())
      faults |= SIPFAULT_CSeq;
  }
  if (set.Seen[SIPH_CallID] && SIPFindHeaderValue(line(SIPH_CallID), "Call-ID", &value)) {
    std::string_view id = SIPTrim(value);
    if (id.empty()) faults |= SIPFAULT_MissingHeader;
    if (id.size() > decltype(msg.CallID)::Width) faults |= SIPFAULT_TooLong;
    msg.CallID.Set(id);
  }
  {
    const uint32_t before = SIPFieldCutCount();
    if (set.Seen[SIPH_WWWAuthenticate])
      SIPParseDigestChallenge("WWW-Authenticate", head, msg.Challenge, ctx);
    if (set.Seen[SIPH_ProxyAuthenticate] && msg.Challenge.Scheme.Empty())
      SIPParseDigestChallenge("Proxy-Authenticate", head, msg.Challenge, ctx);
    cutsExempt += SIPFieldCutCount() - before;
  }
  std::string_view first;
  if (set.Seen[SIPH_Event] && SIPFindHeaderValue(line(SIPH_Event), "Event", &value)) {
    msg.Event = SIPEventValue();
    std::string params = HeaderParams(value, &first);
    msg.Event.Package.Set(first);
    std::string p;
    if (SIPExtractParameter(params, "id", &p)) msg.Event.Id.Set(p);
  }
  if (set.Seen[SIPH_SubscriptionState] && SIPFindHeaderValue(line(SIPH_SubscriptionState), "Subscription-State", &value)) {
    auto& s = msg.SubscriptionState;
    s = SIPSubscriptionStateValue();
    std::string params = HeaderParams(value, &first);
    s.State.Set(first);
    std::string p;
    if (SIPExtractParameter(params, "reason", &p)) s.Reason.Set(p);
    if (SIPExtractParameter(params, "retry-after", &p)) s.RetryAfter.Set(p);
    if (SIPExtractParameter(params, "expires", &p)) s.Expires.Set(p);
  }
  if (set.Seen[SIPH_ReferTo] && SIPFindHeaderValue(line(SIPH_ReferTo), "Refer-To", &value)) {
    msg.ReferTo = SIPReferTo();
    std::string rest(SIPTrimAll(value));
    SIPParseURI(msg.ReferTo.URI, SIPExtractAddrSpec(rest));
    msg.ReferTo.OtherParams.Set(SIPRemoveBlanks(rest));
  }
  if (set.Seen[SIPH_ReferredBy] && SIPFindHeaderValue(line(SIPH_ReferredBy), "Referred-By", &value)) {
    msg.ReferredBy = SIPReferredBy();
    std::string rest(SIPTrimAll(value));
    SIPParseURI(msg.ReferredBy.URI, SIPExtractAddrSpec(rest));
    std::string p;
    if (SIPExtractParameter(rest, "cid", &p)) msg.ReferredBy.Cid.Set(p);
    msg.ReferredBy.OtherParams.Set(SIPRemoveBlanks(rest));
  }
  if (set.Seen[SIPH_Replaces] && SIPFindHeaderValue(line(SIPH_Replaces), "Replaces", &value))
    SIPParseReplacesValue(value, msg.Replaces);
  if (set.Seen[SIPH_Expires] && SIPFindHeaderValue(line(SIPH_Expires), "Expires", &value)) {
    HeaderParams(value, &first);
    msg.Expires.Set(first);
  }
  msg.ContentType.Clear();
  msg.ContentLength.Clear();
  if (SIPFindHeaderValue(line(SIPH_ContentType), "Content-Type", &value)) msg.ContentType.Set(SIPTrim(value));
  if (SIPFindHeaderValue(line(SIPH_ContentLength), "Content-Length", &value)) msg.ContentLength.Set(SIPTrim(value));

  std::string_view body = bodyArg;
  if (useTextBody) body = std::string_view(text).substr(headEnd + 4);
  if (set.Seen[SIPH_ContentLength]) {
    std::string_view length = msg.ContentLength.View();
    if (!AllDigits(length) || length.size() > 9) {
      faults |= SIPFAULT_ContentLength;
    } else {
      // Bytes past Content-Length are not part of the message; fewer bytes are a fault.
      size_t n = static_cast<size_t>(SIPAtoi(length));
      if (n > body.size()) faults |= SIPFAULT_ContentLength;
      else if (useTextBody) body = body.substr(0, n);
    }
  }
  if (SIPFieldCutCount() - cutsAtStart != cutsExempt) faults |= SIPFAULT_TooLong;
  msg.Body.assign(body);
  if (SIPHasSDPBody(msg)) {
    if (msg.MessageType == 0 && method != SIPMETHOD_ACK) SDPParseAudioMedia(msg.OfferSDP, msg.Body);
    else SDPParseAudioMedia(msg.AnswerSDP, msg.Body);
  }
  msg.Faults = faults;
  if (rebuiltOut) *rebuiltOut = std::move(text);
  return 1;
}

std::string SIPEchoHeaderLines(std::string_view message) {
  size_t nul = message.find('\0');
  if (nul != std::string_view::npos && nul < RawBodyStart(message)) message = message.substr(0, nul);
  std::string text;
  SIPHeaderSet set;
  if (!SIPParseHeaders(message, text, set) || !set.Seen[SIPH_Via]) return {};
  std::string out;
  size_t at = text.find("\r\n");  // past the start line
  while (at != std::string::npos && at + 2 < text.size()) {
    size_t start = at + 2;
    size_t end = text.find("\r\n", start);
    if (end == std::string::npos || end == start) break;  // the empty line ends the header block
    std::string_view line = std::string_view(text).substr(start, end - start);
    std::string_view name = SIPTrim(line.substr(0, line.find(':')));
    for (std::string_view echoed : {"Via", "From", "To", "Call-ID", "CSeq"})
      if (platform::EqualsNoCase(name, echoed)) {
        out.append(line).append("\r\n");
        break;
      }
    at = end;
  }
  return out;
}

int SIPGetContentLength(std::string_view text, int32_t* out) {
  *out = 0;
  if (SIPFindHeaderInt(text, "Content-Length", out) || SIPFindHeaderInt(text, "l", out)) return 1;
  *out = 0;
  return 0;
}

int SIPCountContactHeaders(std::string_view text) {
  int n = 0;
  for (size_t at = text.find("Contact:"); at != std::string_view::npos; at = text.find("Contact:", at + 1)) ++n;
  return n;
}

int SIPHasSDPBody(const SIPMessageFields& msg) {
  return SIPAtoi(msg.ContentLength.View()) > 0 && platform::EqualsNoCase(msg.ContentType.View(), "application/sdp");
}

int SIPParseSipfrag(const SIPMessageFields& msg) {
  return SIPAtoi(msg.ContentLength.View()) > 0 && (platform::StartsWithNoCase(msg.ContentType.View(), "application/sipfrag") ||
                                                   platform::StartsWithNoCase(msg.ContentType.View(), "message/sipfrag"));
}

int SIPParseSipfragStatus(const SIPMessageFields& msg, int32_t* code) {
  if (!SIPParseSipfrag(msg)) return 0;
  int c = SIPParseStatusCode(msg.Body);
  if (c == -1) return 0;
  *code = c;
  return 1;
}

int SIPGetViaReturnAddress(const SIPMessageFields& msg, std::string* address, int32_t* port) {
  const SIPViaEntry& top = msg.Via.Entries[0];
  std::string_view sentBy = top.SentBy.View();
  size_t colon = sentBy.find(':');
  int found = 0;
  if (!top.Received.Empty()) *address = std::string(top.Received.View()), found = 1;
  else if (!sentBy.empty()) *address = std::string(sentBy.substr(0, colon)), found = 1;
  // Only a port a datagram can be sent to is handed back: "rport=70000" or "host:0" from a
  // peer names none, and the one the caller has stays.
  std::string_view sentPort = colon == std::string_view::npos ? std::string_view() : sentBy.substr(colon + 1);
  int32_t sentPortValue = AllDigits(sentPort) && sentPort.size() <= 5 ? SIPAtoi(sentPort) : 0;
  if (top.Rport > 0 && top.Rport <= 65535) *port = top.Rport, found = 1;
  else if (sentPortValue > 0 && sentPortValue <= 65535) *port = sentPortValue, found = 1;
  return found;
}

int SIPEventMatches(const SIPEventValue& a, const SIPEventValue& b) {
  bool same = platform::EqualsNoCase(a.Package.View(), "refer") ? platform::EqualsNoCase(a.Package.View(), b.Package.View())
                                                         : a.Package.View() == b.Package.View();
  if (!same) return 0;
  if (!a.Id.Empty() && !b.Id.Empty() && a.Id.View() != b.Id.View()) return 0;
  return 1;
}

static int32_t ExpiresAfter(std::string_view text, bool* found) {
  size_t at = text.find("expires=");
  *found = at != std::string_view::npos;
  return *found ? SIPAtoi(text.substr(at + 8)) : 0;
}

int32_t SIPParseRegisterContact(std::string_view text, uint32_t instanceId, std::string_view user,
                                std::string_view contactAddress, int32_t contactPort,
                                std::string_view listenerAddress, int32_t listenerPort,
                                const SIPMessageFields& msg) {
  bool found = false;
  int32_t expiry = 0;
  int contacts = SIPCountContactHeaders(text);
  if (contacts == 1) {
    size_t at = text.find("Contact:");
    size_t end = FindLineBreak(text, at);
    expiry = ExpiresAfter(text.substr(at, end == std::string_view::npos ? std::string_view::npos : end - at), &found);
  } else if (contacts > 1) {
    std::vector<std::string> candidates;
    candidates.push_back(SIPFormat("x-TNih=%x", instanceId));
    candidates.push_back(SIPFormat("%.*s@%.*s:%d", int(user.size()), user.data(), int(contactAddress.size()),
                                   contactAddress.data(), contactPort));
    if (!listenerAddress.empty())
      candidates.push_back(SIPFormat("%.*s@%.*s:%d", int(user.size()), user.data(), int(listenerAddress.size()),
                                     listenerAddress.data(), listenerPort));
    if (!msg.Via.Entries[0].Received.Empty())
      candidates.push_back(SIPFormat("%.*s@%s:%d", int(user.size()), user.data(), msg.Via.Entries[0].Received.c_str(),
                                     listenerPort));
    for (const auto& c : candidates) {
      size_t at = text.find(c);
      if (at == std::string_view::npos) continue;
      std::string_view rest = text.substr(at);
      size_t lineEnd = FindLineBreak(rest);
      rest = rest.substr(0, lineEnd);
      size_t comma = SIPFindOutsideQuotes(rest, ',');
      expiry = ExpiresAfter(rest.substr(0, comma), &found);
      break;
    }
  }
  if (found) return expiry;
  int32_t headerValue;
  if (SIPFindHeaderInt(text, "Expires", &headerValue)) return headerValue;
  return -1;
}
