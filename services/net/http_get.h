// Whether an http URL answers: a plain-socket GET that reads only the response head (through the
// same message reader as the HTTP server objects) and tells whether the status is 200.
// Redirects are not followed. Every failure answers 0 and nothing is logged.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "core/runtime/urls.h"
#include "services/sockets/socket_routines.h"

// The response head is read into at most this many bytes; a longer head is refused.
constexpr size_t kHTTPGetHeadLimit = 8192;
// How long the peer may keep us waiting for the connection or for each piece of the head.
constexpr uint32_t kHTTPGetTimeoutMs = 10000;

struct HTTPStatusLine {
  std::string Version;  // e.g. "HTTP/1.0", at most 64 characters
  int Code = 0;
  uint64_t ContentLength = 0;  // 0 when absent
};

// The number after the first "Content-Length" name (any case) followed, after blanks, by ':'.
// 1 when found and a plain decimal number that fits; the value is left alone otherwise.
int HTTPGetContentLength(std::string_view head, uint64_t* value);
// As above, with the value starting at 0.
int HTTPGetContentLengthOrZero(std::string_view head, uint64_t* value);
// Version, status code and Content-Length of a response head; 0 when the head does not start
// with "HTTP/" followed by a version and a three-digit code.
int HTTPParseStatusLine(std::string_view head, HTTPStatusLine* status);
// Removes every tab of the text in place and sends it whole; 1 when the send did not fail.
int SendTextStripTabs(std::string* text, VYRSOCKET s);
// Sends "GET <path> HTTP/1.0" for the split URL (the query is not sent) with its Host and
// User-Agent lines and reads the response head; 1 when a whole head arrived.
int HTTPSendGetRequest(const UrlComponents& url, VYRSOCKET s, std::string* head);
// 1 when the server answers the GET of the http URL with status 200, else 0.
int HTTPGetBySocket(const char* url, uint32_t timeoutMs = kHTTPGetTimeoutMs);
// Hosts compared without regard to case after cutting each at its colon; when b names a port,
// the ports must be equal too.
bool HostPortEquals(std::string_view a, std::string_view b);
