// The container's own HTTP server on 127.0.0.1, through which the browser may load the
// application's pages and resources over plain http. It answers only GET requests over
// HTTP/1.1 from 127.0.0.1 whose target begins with the process's secret token
// ("/<token>/path"); the path names a file of the application (the mounted package or a folder
// under the application's roots) and nothing else: no environment variables, no "vyr:"
// aliases, no "." or ".." segments, no "%" escapes, no drive or network paths. Every other
// request gets "401 Only Registered VYRCC Calls"; peers other than 127.0.0.1 are closed
// without an answer. The token never appears in the log.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Longest request head read from one connection, and longest request target.
constexpr size_t kLocalHTTPMaxRequest = 8192;
constexpr size_t kLocalHTTPMaxTarget = 1024;
// How long a connection may take to deliver its whole request head.
constexpr uint32_t kLocalHTTPRequestTimeoutMs = 10000;
// The longest an answer may stall while it is sent.
constexpr uint32_t kLocalHTTPSendTimeoutMs = 30000;
// Connections served at the same time; further ones are closed at once.
constexpr int kLocalHTTPMaxConnections = 32;

// Starts the server once per process: binds 127.0.0.1 on a free port, draws the token from the
// system's CSPRNG, tells the host its base ("http://127.0.0.1:port") and maps the "loader2"
// alias to the loader address. True when it runs (also when it ran already).
bool StartLocalHTTPServer();
// Stops listening and waits for the connections being served; the host forgets the base.
void StopLocalHTTPServer();
// "http://127.0.0.1:port/<token>" while the server runs, else empty.
std::string LocalHTTPServerLoaderAddress();
// The bound port while the server runs, else 0.
int LocalHTTPServerPort();

// The application path ("vyr:/a/b.html") a request target names under the token; false when the
// target does not carry the token or names anything but an application file.
bool LocalHTTPTargetPath(const std::string& target, const std::string& token, std::string* path);
// The whole answer (head and content) to one request head.
std::string LocalHTTPAnswer(const std::string& request, const std::string& token);
// The answer to every request the server does not serve.
std::string LocalHTTPRefusal();

// The clock of the server's time-outs (null: the monotonic clock), for this and later starts;
// connections open now and the threads that serve them.
void LocalHTTPServerSetClock(std::function<uint64_t()> clock);
size_t LocalHTTPServerConnectionCount();
size_t LocalHTTPServerThreadCount();

// Chains start and stop of the server, and of the forwarding proxy beside it, into the
// container's hosting start-up and shut-down hooks (installed after the document host's own
// hooks). A server that does not start is logged and hosting goes on without it.
void VYRInstallLocalHTTPServerHooks();
