// Trace record layout. The identifiers of one record are read under the table lock so that
// they agree with each other; message texts are copied in verbatim.
#include "sip/sip_trace.h"

#include <algorithm>

#include "sip/sip_log.h"
#include "sip/sip_dialog.h"
#include "sip/sip_table.h"

namespace {

// Builds one text record per call and writes it to the log. SIPWriteTraceRecord calls
// SIPFormatTraceRecord, which finds the transaction to file the record under, takes the
// identifiers from it, its group and its root, and passes both message texts through
// SIPMaskCredentials. That function goes through the text by header and hands only authentication
// headers to MaskValue, which replaces the secret values and copies the rest.
bool IsAuthenticationHeader(std::string_view name) {
  for (std::string_view h : {"Authorization", "Proxy-Authorization", "WWW-Authenticate", "Proxy-Authenticate",
                             "Authentication-Info"})
    if (platform::EqualsNoCase(name, h)) return true;
  return false;
}

// Compares whole names, so each secret needs its own entry: "nonce" does not cover "cnonce".
// Parameters not listed, such as realm, stay readable.
bool IsSecretParameter(std::string_view name) {
  for (std::string_view p : {"response", "nonce", "cnonce", "nextnonce", "rspauth"})
    if (platform::EqualsNoCase(name, p)) return true;
  return false;
}

bool IsTokenChar(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '!' || c == '%' || c == '*' || c == '+' || c == '`' || c == '\'' || c == '~';
}

// Masks the secret parameters of one header value (continuation lines included).
void MaskValue(std::string_view value, std::string& out) {
  size_t i = 0;
  while (i < value.size()) {
    if (!IsTokenChar(value[i])) {
      if (value[i] == '"') {  // a quoted string is copied whole: it is not a parameter name
        size_t end = i + 1;
        while (end < value.size() && value[end] != '"') end += value[end] == '\\' ? 2 : 1;
        // A backslash advances by two, which can carry end past a value that is cut off inside its
        // quotes; the limit keeps the copy within it.
        end = std::min(end + 1, value.size());
        out.append(value.substr(i, end - i));
        i = end;
        continue;
      }
      out.push_back(value[i++]);
      continue;
    }
    size_t start = i;
    while (i < value.size() && IsTokenChar(value[i])) ++i;
    std::string_view name = value.substr(start, i - start);
    out.append(name);
    size_t eq = i;
    while (eq < value.size() && (value[eq] == ' ' || value[eq] == '\t')) ++eq;
    // Only the name has been copied so far. The loop goes on at the character after it, so for
    // realm="x" the equals sign and then the quoted string are copied by the branch above.
    if (eq >= value.size() || value[eq] != '=' || !IsSecretParameter(name)) continue;
    size_t v = eq + 1;
    while (v < value.size() && (value[v] == ' ' || value[v] == '\t')) ++v;
    out.append(value.substr(i, v - i));
    if (v < value.size() && value[v] == '"') {
      size_t end = v + 1;
      while (end < value.size() && value[end] != '"') end += value[end] == '\\' ? 2 : 1;
      out.append("\"***\"");
      i = std::min(end + 1, value.size());
    } else {
      // An unquoted value ends at a comma, blank or line end, which is left for the loop to copy.
      size_t end = v;
      while (end < value.size() && value[end] != ',' && value[end] != ' ' && value[end] != '\t' && value[end] != '\r' &&
             value[end] != '\n')
        ++end;
      out.append("***");
      i = end;
    }
  }
}

SIPClock::LocalTime Now(SIPClock* clock) {
  if (clock) return clock->Now();
  return SIPDefaultClock().Now();
}

}  // namespace

std::string SIPMaskCredentials(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  size_t pos = 0;
  while (pos < text.size()) {
    size_t eol = text.find('\n', pos);
    size_t lineEnd = eol == std::string_view::npos ? text.size() : eol + 1;
    std::string_view line = text.substr(pos, lineEnd - pos);
    size_t colon = line.find(':');
    // A line without a colon gets an empty name and is copied as it is, so the masking below
    // always has a colon to split at.
    std::string_view name = colon == std::string_view::npos ? std::string_view() : line.substr(0, colon);
    while (!name.empty() && (name.back() == ' ' || name.back() == '\t')) name.remove_suffix(1);
    if (!IsAuthenticationHeader(name)) {
      out.append(line);
      pos = lineEnd;
      continue;
    }
    // The header runs on over continuation lines (starting with a blank).
    size_t end = lineEnd;
    while (end < text.size() && (text[end] == ' ' || text[end] == '\t')) {
      size_t next = text.find('\n', end);
      end = next == std::string_view::npos ? text.size() : next + 1;
    }
    out.append(line.substr(0, colon + 1));
    // The value runs to the end of the last continuation line, so a secret on a later line is
    // masked as well: Digest realm="x", response="ab12" becomes Digest realm="x", response="***".
    MaskValue(text.substr(pos + colon + 1, end - pos - colon - 1), out);
    pos = end;
  }
  return out;
}

std::string SIPFormatTraceRecord(std::string_view type, std::string_view text1, std::string_view text2,
                                 uint32_t resultCode, std::string_view resultMessage, std::string_view attributes,
                                 std::string_view address, int port, const SIPTransactionHandle& t) {
  SIPClock* clock = SIPServices().Clock;
  if (!clock) clock = &SIPDefaultClock();
  // Read before the lock is taken, so the record's time does not include the wait for it.
  SIPClock::LocalTime now = Now(clock);
  std::lock_guard<std::recursive_mutex> lock(SIPTableLock());
  SIPTransactionHandle filed = t;
  if (t) {
    // Files the record under the transaction the message belongs to, so that a request and its
    // answer can share identifiers. When the walk hands t back, the transaction of its dialog is
    // used if there is one.
    filed = SIPMatchTransaction(0, 0, t);
    if (filed.get() == t.get()) {
      SIPDialogHandle dialog = SIPFindTransactionDialog(t);
      if (dialog && dialog->Transaction) filed = dialog->Transaction;
    }
  }
  SIPTransactionHandle group = filed;
  // Without a living group the transaction stands for its own group.
  if (filed && SIPIsTransactionAlive(filed->Group)) group = filed->Group;
  std::string category;
  if (filed) {
    // The snapshot's method goes first, since it names the request that started the transaction.
    if (filed->OriginalRequest && !filed->OriginalRequest->Msg.MethodText.Empty())
      category = filed->OriginalRequest->Msg.MethodText.View();
    else
      category = filed->Msg.MethodText.View();
  }
  uint32_t id = SIPRef(group);
  uint32_t baseId = filed ? SIPRef(filed->Based) : 0;
  SIPTransactionHandle root = group ? SIPGetRootTransaction(group) : SIPTransactionHandle();
  uint32_t rootId = root ? root->InstanceId : 0;
  std::string groupId = (group && !category.empty()) ? std::string(group->Msg.CallID.View()) : std::string();
  std::string listener;
  int listenerPort = 0;
  if (t) {
    // The local address comes from t's own root, not from the transaction the record is filed
    // under.
    SIPConnection& c = SIPGetRootConnection(*t);
    listener = c.ListenerAddressText.View();
    listenerPort = c.ListenerPort;
  }
  // The address is a view that need not end in a zero, so its length is passed along.
  std::string remote = SIPFormat("%.*s:%d", static_cast<int>(address.size()), address.data(), port);
  std::string local = listener + ":" + std::to_string(listenerPort);
  // The direction is read from the attribute text, so a caller must spell it exactly like this,
  // capitals and quotes included.
  bool out = attributes.find("Direction=\"OUT\"") != std::string_view::npos;
  bool in = attributes.find("Direction=\"IN\"") != std::string_view::npos;
  std::string typeText(type);
  std::string ids = SIPFormat("Id=\"%08X\", BaseId=\"%08X\", RootId=\"%08X\", GroupId=\"%s\"", id, baseId, rootId,
                              groupId.c_str());
  // The message is appended rather than formatted, so percent signs in it have no effect.
  std::string result = SIPFormat("ResultCode=\"%08X\", ResultMessage=\"", resultCode) + std::string(resultMessage) + "\"";
  std::string record = "<<\\Type=\"" + typeText + "\", ";
  bool message = type == "SIP:Message";
  if (message) {
    record += "Category=\"" + category + "\", " + ids + ", ";
    if (out) record += "Source=\"" + local + "\", Target=\"" + remote + "\", ";
    else record += "Target=\"" + local + "\", Source=\"" + remote + "\", ";
  } else if (type != "SIP:Event" && in) {
    record += ids + ", Source=\"" + remote + "\", ";
  } else if (type != "SIP:Event" && out) {
    record += ids + ", Target=\"" + remote + "\", ";
  } else {
    record += ids + ", ";
  }
  record += result;
  if (!attributes.empty()) record += ", " + std::string(attributes);
  // Kind 0 is what SIPCreatePlainTransaction sets, so this marks a message whose group never got
  // another kind.
  if (message && group && group->Kind == 0) record += ", Mode=\"Probe\"";
  if (!text1.empty()) {
    // A message without the OUT direction is marked as received, the same choice as for Source and
    // Target above.
    if (message) record += out ? "\r\n> " : "\r\n< ";
    else record += "\r\n";
    record += SIPMaskCredentials(text1);
  }
  if (!text2.empty()) {
    record += "\r\n";
    record += SIPMaskCredentials(text2);
  }
  record += "\r\n";
  record += SIPFormat("Thread=\"%08X\", Date=\"%02d/%02d/%04d\", Time=\"%02d:%02d:%02d:%03d\", HRCounter=\"%.0f\"/>>",
                      clock ? clock->ThreadId() : 0u, now.Day, now.Month, now.Year, now.Hour, now.Minute, now.Second,
                      now.Millisecond, clock ? clock->HighResolutionCounter() : 0.0);
  return record;
}

int SIPWriteTraceRecord(std::string_view type, std::string_view text1, std::string_view text2, uint32_t resultCode,
                        std::string_view resultMessage, std::string_view attributes, std::string_view address,
                        int port, uint32_t flags, const SIPTransactionHandle& t) {
  // Tested first, so that a quiet log costs neither the table lock nor the matching walk.
  if (SIPLogIsQuiet()) return 0;
  std::string record =
      SIPFormatTraceRecord(type, text1, text2, resultCode, resultMessage, attributes, address, port, t);
  // The record is data: it goes through "%s" so that its percent signs stay as they are.
  SIPLogMessage("%s", record.c_str());
  return 1;
}
