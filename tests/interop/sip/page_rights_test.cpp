// The real `vyrcc` with an application page that makes a phone line and then leaves for a page
// from a web server on 127.0.0.1: the page from the network never hears the line's calls, and
// the line goes with the page that made it. The registrar, the caller and the callee a hostile
// page would reach are datagram sockets of the test's own.
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <map>

#include "tests/host/loopback_http_server.h"
#include "tests/interop/sip/peers.h"

namespace interop {
namespace {

using agenttest::Header;
using agenttest::LoopbackPeer;
using agenttest::ResponseTo;

// The status code of a SIP response ("SIP/2.0 480 ..."), 0 for anything else.
int StatusOf(const std::string& response) {
  return response.rfind("SIP/2.0 ", 0) == 0 ? std::atoi(response.c_str() + 8) : 0;
}

std::string AppData(const std::string& name) { return std::string(VYR_TEST_DATA_DIR) + "/page_line_app/" + name; }

std::string Substituted(std::string text, const std::map<std::string, std::string>& values) {
  for (const auto& [key, value] : values)
    for (size_t p; (p = text.find(key)) != std::string::npos;) text.replace(p, key.size(), value);
  return text;
}

std::string HttpPage(const std::string& body) {
  return "HTTP/1.1 200 OK\r\nContent-Type: text/html\r\nContent-Length: " + std::to_string(body.size()) +
         "\r\nConnection: close\r\n\r\n" + body;
}

// The next SIP request of `method` that reaches `peer` (responses and other requests skipped).
std::string NextRequest(LoopbackPeer& peer, const std::string& method, int timeoutMs = 30000) {
  return peer.ReceiveStarting(method + " ", timeoutMs);
}

// The expiry a REGISTER asks for: its Expires header, or the expires parameter of its Contact.
int RequestedExpiry(const std::string& registerRequest) {
  const std::string expires = Header(registerRequest, "Expires");
  if (!expires.empty()) return std::atoi(expires.c_str());
  const std::string contact = Header(registerRequest, "Contact");
  const size_t at = contact.find("expires=");
  return at == std::string::npos ? -1 : std::atoi(contact.c_str() + at + 8);
}

class PageRights : public ::testing::Test {
 protected:
  void SetUp() override {
    char pattern[] = "/tmp/vyr-page-rights-XXXXXX";
    dir_ = mkdtemp(pattern) ? pattern : "";
    ASSERT_FALSE(dir_.empty());
    ASSERT_TRUE(std::filesystem::exists(Container())) << "the container is not built: " << Container();
  }
  void TearDown() override {
    process_.Stop();
    if (!std::getenv("VYR_KEEP_INTEROP") && !dir_.empty() && !HasFailure()) std::filesystem::remove_all(dir_);
  }
  static std::string Container() { return std::string(VYR_BINARY_DIR) + "/app/vyrcc"; }

  // Starts the application with its page's values filled in.
  bool StartApp(std::map<std::string, std::string> values) {
    values["@NOTES@"] = "C:" + dir_ + "/notes.txt";
    std::filesystem::create_directories(dir_ + "/run");
    WriteFile(dir_ + "/Loader.def",
              Substituted(ReadFile(AppData("Loader.def")), {{"@ID@", "vyr.test.pagerights." + std::to_string(getpid())}}));
    for (const char* name : {"Loader.html", "LinePage.html", "app.js"})
      WriteFile(dir_ + "/" + name, Substituted(ReadFile(AppData(name)), values));
    return process_.Start({"env", "XDG_RUNTIME_DIR=" + dir_ + "/run", "VYR_AUDIO_BACKEND=file",
                           "ASAN_OPTIONS=detect_leaks=0", Container(), "log(" + dir_ + "/vyrcc.log)",
                           dir_ + "/Loader.html"},
                          dir_ + "/console.txt");
  }
  std::string Notes() const { return ReadFile(dir_ + "/notes.txt"); }
  bool WaitForNote(const std::string& line, int timeoutMs = 30000) {
    return WaitUntil([&] { return Notes().find(line + "\n") != std::string::npos; }, timeoutMs);
  }
  std::string Diagnostics() const {
    return "notes:\n" + Notes() + "console:\n" + ReadFile(dir_ + "/console.txt");
  }

  std::string dir_;
  ChildProcess process_;
};

// An application page registers its line and leaves for a page on the web. The line withdraws
// its binding as its page goes; a call that reaches it meanwhile is refused (480) without the
// web page hearing of it, so that page can neither answer it, record it nor place a call
// through it; once the registrar confirms, the line's port is free again.
TEST_F(PageRights, ALineGoesWithItsPageAndThePageAfterItHearsNothing) {
  LoopbackPeer registrar, caller, callee;
  ASSERT_NE(registrar.Port(), 0);
  const int linePort = FreeUdpPort();
  const std::string stolen = dir_ + "/stolen.wav";
  // The web page leaves its marks on its own server, by path.
  vyr::host::testing::LoopbackHttpServer web(
      {{"/elsewhere.html", HttpPage(Substituted(ReadFile(AppData("elsewhere.html")),
                                                {{"@MARKS@", "/mark"},
                                                 {"@STOLEN@", "C:" + stolen},
                                                 {"@BOB_PORT@", std::to_string(callee.Port())}}))}});
  ASSERT_TRUE(StartApp({{"@DOMAIN@", "127.0.0.1:" + std::to_string(registrar.Port())},
                        {"@LOCAL_PORT@", std::to_string(linePort)},
                        {"@NEXT@", web.Base() + "/elsewhere.html"}}));

  // The line registers; the registrar grants it an hour.
  const std::string registration = NextRequest(registrar, "REGISTER");
  ASSERT_FALSE(registration.empty()) << Diagnostics();
  ASSERT_GT(RequestedExpiry(registration), 0) << registration;
  registrar.Send(ResponseTo(registration, "200 OK", "reg1",
                            "Contact: " + Header(registration, "Contact") + ";expires=3600\r\nExpires: 3600\r\n"),
                 registrar.LastPort());
  ASSERT_TRUE(WaitForNote("registered")) << Diagnostics();

  // The page leaves: the web page is shown (its script runs) and the line withdraws its binding.
  ASSERT_TRUE(WaitUntil([&] { return web.Requests("/mark/shown") > 0; }, 30000))
      << "the web page never ran\n" << Diagnostics();
  std::string withdrawal;
  ASSERT_TRUE(WaitUntil(
      [&] {
        withdrawal = NextRequest(registrar, "REGISTER", 1000);
        return !withdrawal.empty() && RequestedExpiry(withdrawal) == 0;
      },
      30000))
      << "the line kept its binding after its page went\n" << Diagnostics();

  // The registrar has not answered yet, so the line still listens: a call reaches it.
  const std::string line = std::to_string(linePort), mine = std::to_string(caller.Port());
  const std::string body = agenttest::Sdp(FreeUdpPort(true));
  const std::string invite = "INVITE sip:alice@127.0.0.1:" + line + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + mine +
                             ";branch=z9hG4bKpagegone1\r\nFrom: <sip:mallory@127.0.0.1:" + mine +
                             ">;tag=mal1\r\nTo: <sip:alice@127.0.0.1:" + line +
                             ">\r\nCall-ID: page-gone-1\r\nCSeq: 1 INVITE\r\nContact: <sip:mallory@127.0.0.1:" + mine +
                             ">\r\nMax-Forwards: 70\r\nContent-Type: application/sdp\r\nContent-Length: " +
                             std::to_string(body.size()) + "\r\n\r\n" + body;
  caller.Send(invite, linePort);
  std::string final;
  std::vector<int> heard;
  for (int i = 0; i < 10 && final.empty(); ++i) {
    std::string answer = caller.ReceiveStarting("SIP/2.0 ", 30000);
    if (answer.empty()) break;
    heard.push_back(StatusOf(answer));
    if (StatusOf(answer) >= 200) final = answer;
  }
  ASSERT_FALSE(final.empty()) << "the call got no final answer\n" << Diagnostics();
  EXPECT_EQ(StatusOf(final), 480) << final;
  EXPECT_EQ(std::count(heard.begin(), heard.end(), 180), 0) << "the call rang for a page that is gone";
  caller.Send("ACK sip:alice@127.0.0.1:" + line + " SIP/2.0\r\nVia: SIP/2.0/UDP 127.0.0.1:" + mine +
                  ";branch=z9hG4bKpagegone1\r\nFrom: <sip:mallory@127.0.0.1:" + mine + ">;tag=mal1\r\nTo: " +
                  Header(final, "To") + "\r\nCall-ID: page-gone-1\r\nCSeq: 1 ACK\r\nMax-Forwards: 70\r\n"
                  "Content-Length: 0\r\n\r\n",
              linePort);

  // The web page heard of nothing, so it answered nothing, recorded nothing, called no one:
  // each of those would have come before the final answer the caller holds.
  for (const char* name : {"invite", "connect", "register", "unregister", "error", "refused", "cancelled", "finalized"})
    EXPECT_EQ(web.Requests(std::string("/mark/heard-") + name), 0) << name;
  EXPECT_TRUE(callee.Nothing(0)) << "the web page placed a call";
  EXPECT_FALSE(std::filesystem::exists(stolen));

  // The registrar confirms the withdrawal: the line stops listening and its port is free.
  registrar.Send(ResponseTo(withdrawal, "200 OK", "reg1", "Contact: " + Header(withdrawal, "Contact") + "\r\n"),
                 registrar.LastPort());
  EXPECT_TRUE(WaitUntil([&] { return LoopbackPeer(linePort).Port() == linePort; }, 30000))
      << "the line still holds its port\n" << Diagnostics();
}

}  // namespace
}  // namespace interop
