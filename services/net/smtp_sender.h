// The e-mail sender of the "VYRCC" object: one plain-text message to one recipient through an
// SMTP server, over one connection per message. The dialogue is libcurl's: EHLO (HELO when the
// server does not know it), STARTTLS whenever the server offers it, an authentication mechanism
// the server announces (PLAIN in its RFC 4616 form), the addresses in angle brackets, body
// lines beginning with "." doubled, and nothing more sent once the server refuses the login.
#pragma once

#include <string>

namespace vyr::services::net {

struct MailMessage {
  std::string server;  // host name or address, optionally ":port" (25 when none)
  std::string user;    // empty: no authentication
  std::string password;
  std::string from;
  std::string to;
  std::string subject;
  std::string body;
};

struct MailTransport {
  long replyTimeoutMs = 10000;  // for the connection and for each reply of the server
  std::string trustedCertificates;  // PEM file trusted besides the system's authorities
};

enum class MailOutcome {
  kSent,
  kRefusedInput,  // a line break in a header field or an address, or a malformed server text
  kFailed,        // unreachable server, refused login, address or message, broken session
};

// Sends the message and waits for the server's last answer.
MailOutcome SendMail(const MailMessage& message, const MailTransport& transport = {});

// The message as it goes after DATA, before the transfer doubles leading dots: the From, To,
// Date (local month.day.year) and Subject fields, an empty line, then the body cut at each line
// feed with its CR and LF removed, every line ended by CR LF. Empty when a field holds CR or LF.
std::string ComposeMailText(const MailMessage& message);

}  // namespace vyr::services::net
