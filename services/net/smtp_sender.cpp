// The e-mail sender (see smtp_sender.h).
#include "services/net/smtp_sender.h"

#include <curl/curl.h>

#include <cstring>

#include "platform/time.h"

namespace vyr::services::net {

namespace {

bool HasLineBreak(const std::string& text) { return text.find_first_of("\r\n") != std::string::npos; }

// "host" or "host:port" with a host of letters, digits, '.', '-' and '_' and a port of 1-65535;
// anything else (user parts, paths, brackets, blanks) would change what the address means.
bool ServerUrl(const std::string& server, std::string* url) {
  // Only the first colon splits the text, so a second one lands in the port and fails the digit
  // check there; "::1" already fails on its empty host.
  const size_t colon = server.find(':');
  const std::string host = server.substr(0, colon);
  if (host.empty() || host.size() > 253) return false;
  for (char c : host) {
    const bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
                    c == '-' || c == '_';
    if (!ok) return false;
  }
  std::string port = "25";
  if (colon != std::string::npos) {
    port = server.substr(colon + 1);
    if (port.empty() || port.size() > 5) return false;
    // At most five digits get here, so the value cannot exceed 99999 and the sum cannot overflow
    // before the range check.
    unsigned long value = 0;
    for (char c : port) {
      if (c < '0' || c > '9') return false;
      value = value * 10 + static_cast<unsigned long>(c - '0');
    }
    if (value == 0 || value > 65535) return false;
    port = std::to_string(value);
  }
  *url = "smtp://" + host + ":" + port;
  return true;
}

struct Upload {
  const std::string* text;
  size_t offset;
};

// libcurl calls this repeatedly during the transfer, and the offset carries the position from call
// to call. With 20 bytes of text and a 16-byte buffer it returns 16, then 4, then 0, which libcurl
// takes as the end of the data.
size_t ReadUpload(char* buffer, size_t size, size_t count, void* user) {
  Upload* upload = static_cast<Upload*>(user);
  const size_t left = upload->text->size() - upload->offset;
  const size_t n = left < size * count ? left : size * count;
  std::memcpy(buffer, upload->text->data() + upload->offset, n);
  upload->offset += n;
  return n;
}

void InitOnce() {
  // The initialisation of a function-local static runs once even when several threads send their
  // first mail together; the others wait until it is done.
  static const bool done = [] {
    curl_global_init(CURL_GLOBAL_DEFAULT);
    return true;
  }();
  (void)done;
}

}  // namespace

std::string ComposeMailText(const MailMessage& message) {
  // A line break in one of these would end its header line and let the rest pass as further
  // fields. Valid input always yields header text, so SendMail can read an empty result as a
  // refusal.
  if (HasLineBreak(message.from) || HasLineBreak(message.to) || HasLineBreak(message.subject)) return {};
  SYSTEMTIME now{};
  GetLocalTime(&now);
  std::string text = "From: " + message.from + "\r\nTo: " + message.to + "\r\nDate: " + std::to_string(now.wMonth) +
                     "." + std::to_string(now.wDay) + "." + std::to_string(now.wYear) + "\r\nSubject: " +
                     message.subject + "\r\n\r\n";
  size_t start = 0;
  // The text after the last line feed counts as a line even when empty: "a\nb" gives two lines,
  // "a\n" gives "a" and an empty line, and an empty body gives one empty line.
  for (;;) {
    const size_t end = message.body.find('\n', start);
    const std::string piece = message.body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    for (char c : piece)
      if (c != '\r') text += c;
    text += "\r\n";
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return text;
}

MailOutcome SendMail(const MailMessage& message, const MailTransport& transport) {
  std::string url;
  if (!ServerUrl(message.server, &url)) return MailOutcome::kRefusedInput;
  // The login is checked here because ComposeMailText never sees it.
  if (message.from.empty() || message.to.empty() || HasLineBreak(message.user) || HasLineBreak(message.password))
    return MailOutcome::kRefusedInput;
  const std::string text = ComposeMailText(message);
  if (text.empty()) return MailOutcome::kRefusedInput;

  InitOnce();
  CURL* curl = curl_easy_init();
  if (!curl) return MailOutcome::kFailed;
  curl_slist* recipients = curl_slist_append(nullptr, message.to.c_str());
  // Holds a pointer to the local text, which must stay unchanged until the transfer returns.
  Upload upload{&text, 0};
  curl_easy_setopt(curl, CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "smtp");
  // Keeps libcurl from using signals for its time-outs, which matters in a process with several
  // threads.
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT_MS, transport.replyTimeoutMs);
  // This option counts whole seconds, so the milliseconds are rounded up: 1500 becomes 2, and 500
  // becomes 1 rather than 0.
  curl_easy_setopt(curl, CURLOPT_SERVER_RESPONSE_TIMEOUT, (transport.replyTimeoutMs + 999) / 1000);
  // A server that stops taking the message for as long as a reply may take ends the transfer.
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L);
  curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, (transport.replyTimeoutMs + 999) / 1000);
  curl_easy_setopt(curl, CURLOPT_USE_SSL, static_cast<long>(CURLUSESSL_TRY));
  if (!transport.trustedCertificates.empty())
    curl_easy_setopt(curl, CURLOPT_CAINFO, transport.trustedCertificates.c_str());
  // Without a user name the password is ignored.
  if (!message.user.empty()) {
    curl_easy_setopt(curl, CURLOPT_USERNAME, message.user.c_str());
    curl_easy_setopt(curl, CURLOPT_PASSWORD, message.password.c_str());
  }
  curl_easy_setopt(curl, CURLOPT_MAIL_FROM, message.from.c_str());
  curl_easy_setopt(curl, CURLOPT_MAIL_RCPT, recipients);
  curl_easy_setopt(curl, CURLOPT_UPLOAD, 1L);
  curl_easy_setopt(curl, CURLOPT_INFILESIZE_LARGE, static_cast<curl_off_t>(text.size()));
  curl_easy_setopt(curl, CURLOPT_READFUNCTION, ReadUpload);
  curl_easy_setopt(curl, CURLOPT_READDATA, &upload);
  const CURLcode code = curl_easy_perform(curl);
  // libcurl keeps only the pointer to this list, so it is freed after the transfer, not before.
  curl_slist_free_all(recipients);
  curl_easy_cleanup(curl);
  return code == CURLE_OK ? MailOutcome::kSent : MailOutcome::kFailed;
}

}  // namespace vyr::services::net
