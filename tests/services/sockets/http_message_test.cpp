// The HTTP message reader over a real loopback peer that writes whole messages in one send:
// the reader takes only its message from the socket, so what came with the head (a body the
// caller reads itself, a next request) is still there for the caller, byte for byte.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <thread>

#include "services/sockets/http_request_reader.h"
#include "services/sockets/socket_routines.h"

namespace {

namespace net = platform::net;

// A connected pair of stream sockets on 127.0.0.1; the peer writes from its own thread.
struct LoopbackPeer {
  LoopbackPeer() {
    net::SOCKET listener = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    net::SOCKADDR_IN a{};
    a.sin_family = net::kAfInet;
    a.sin_addr = net::IN_ADDR{{127, 0, 0, 1}};
    net::bind(listener, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
    int len = sizeof a;
    net::getsockname(listener, reinterpret_cast<net::SOCKADDR*>(&a), &len);
    net::listen(listener, 1);
    peer = net::socket(net::kAfInet, net::kSockStream, net::kIpProtoTcp);
    net::connect(peer, reinterpret_cast<net::SOCKADDR*>(&a), sizeof a);
    reader = net::accept(listener, nullptr, nullptr);
    net::closesocket(listener);
  }
  ~LoopbackPeer() {
    if (writer.joinable()) writer.join();
    if (peer != -1) net::closesocket(peer);
    if (reader != -1) net::closesocket(reader);
  }
  // One send of the whole text, then the peer closes its sending side.
  void SendOnce(std::string text) {
    writer = std::thread([this, text = std::move(text)] {
      ASSERT_EQ(net::send(peer, text.data(), static_cast<int>(text.size()), 0), static_cast<int>(text.size()));
      net::shutdown(peer, net::SD_SEND);
    });
  }
  // Everything the reader's socket still holds, up to the peer's close.
  std::string Rest() {
    std::string rest;
    char buffer[4096];
    int n;
    while ((n = net::recv(reader, buffer, sizeof buffer, 0)) > 0) rest.append(buffer, static_cast<size_t>(n));
    return rest;
  }
  net::SOCKET peer = -1, reader = -1;
  std::thread writer;
};

const std::string kResponseHead = "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 11\r\n\r\n";

TEST(ReceiveHTTPMessage, AHeadOnlyReadLeavesTheBodyThatCameWithItInTheSocket) {
  LoopbackPeer pair;
  pair.SendOnce(kResponseHead + "hello world");
  std::string head;
  ASSERT_EQ(ReceiveHTTPMessage(pair.reader, &head, nullptr), 1);
  EXPECT_EQ(head, kResponseHead);
  char body[11];
  int amount = sizeof body;
  ASSERT_EQ(ReceiveBuffer(pair.reader, body, &amount, 0), 0);
  EXPECT_EQ(std::string(body, sizeof body), "hello world");
  EXPECT_EQ(pair.Rest(), "");
}

TEST(ReceiveHTTPMessage, PipelinedRequestsInOneWriteAreReadOneAfterTheOther) {
  const std::string first = "POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\nabc";
  const std::string second = "GET /b HTTP/1.1\r\nHost: x\r\n\r\n";
  const std::string third = "POST /c HTTP/1.1\r\nContent-Length: 0\r\n\r\n";
  LoopbackPeer pair;
  pair.SendOnce(first + second + third + "trailing");
  struct Expected {
    const char* head;
    const char* body;
  };
  for (const Expected& e : {Expected{"POST /a HTTP/1.1\r\nContent-Length: 3\r\n\r\n", "abc"},
                            Expected{"GET /b HTTP/1.1\r\nHost: x\r\n\r\n", ""},
                            Expected{"POST /c HTTP/1.1\r\nContent-Length: 0\r\n\r\n", ""}}) {
    std::string head, body;
    ASSERT_EQ(ReceiveHTTPMessage(pair.reader, &head, &body), 1) << e.head;
    EXPECT_EQ(head, e.head);
    EXPECT_EQ(body, e.body);
  }
  EXPECT_EQ(pair.Rest(), "trailing");
}

// Heads longer than one look at the socket, with the blank line falling across the boundary of
// what one look sees, and the body right behind it.
TEST(ReceiveHTTPMessage, ABlankLineAcrossTheReadersLooksIsFoundAndNothingAfterItTaken) {
  for (size_t headLength : {2046u, 2047u, 2048u, 2049u, 2050u, 4096u, 6000u}) {
    const std::string start = "HTTP/1.1 200 OK\r\nX-Fill: ";
    const std::string end = "\r\nContent-Length: 4\r\n\r\n";
    const std::string head = start + std::string(headLength - start.size() - end.size(), 'f') + end;
    ASSERT_EQ(head.size(), headLength);
    LoopbackPeer pair;
    pair.SendOnce(head + "bodyNEXT");
    std::string readHead;
    ASSERT_EQ(ReceiveHTTPMessage(pair.reader, &readHead, nullptr), 1) << headLength;
    EXPECT_EQ(readHead, head);
    EXPECT_EQ(pair.Rest(), "bodyNEXT") << headLength;
  }
}

TEST(ReceiveHTTPMessage, AHeadOverTheLimitIsRefusedEvenWithItsBodyBehindIt) {
  LoopbackPeer pair;
  pair.SendOnce(kResponseHead + "hello world");
  std::string head;
  EXPECT_EQ(ReceiveHTTPMessage(pair.reader, &head, nullptr, kResponseHead.size() - 1), 0);
  EXPECT_TRUE(head.empty());
}

TEST(ReceiveHTTPMessage, APeerClosingBeforeTheBodyIsWholeGivesNothing) {
  LoopbackPeer pair;
  pair.SendOnce(kResponseHead + "hello");
  std::string head, body;
  EXPECT_EQ(ReceiveHTTPMessage(pair.reader, &head, &body), 0);
  EXPECT_TRUE(head.empty());
  EXPECT_TRUE(body.empty());
}

// How a request's body is delimited, as RFC 9112 section 6 reads: chunked coding wins over any
// Content-Length, repeated lengths must agree, and what cannot be delimited for sure is refused
// with the status its answer carries. Each message is also fed a byte at a time: the outcome is
// the same however the bytes arrive.
TEST(HTTPRequestReader, BodiesAreDelimitedOneWayOrRefused) {
  struct Case {
    const char* what;
    std::string message;
    HTTPRequestReader::State state;
    const char* body;
    int refusal;
    size_t rest;  // bytes left after the request
  } cases[] = {
      {"length", "POST / HTTP/1.1\r\nContent-Length: 3\r\n\r\nabcNEXT", HTTPRequestReader::State::kComplete, "abc", 0, 4},
      {"chunks decoded",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n4\r\nWiki\r\n6;note=x\r\npedia \r\nE\r\nin \r\n\r\nchunks."
       "\r\n0\r\nX-Trailer: 1\r\n\r\nNEXT",
       HTTPRequestReader::State::kComplete, "Wikipedia in \r\n\r\nchunks.", 0, 4},
      {"chunked wins over a length",
       "POST / HTTP/1.1\r\nContent-Length: 3\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
       HTTPRequestReader::State::kComplete, "hello", 0, 0},
      {"chunked last of codings", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip, chunked\r\n\r\n0\r\n\r\n",
       HTTPRequestReader::State::kComplete, "", 0, 0},
      {"the same length twice", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 02\r\n\r\nab",
       HTTPRequestReader::State::kComplete, "ab", 0, 0},
      {"a list of one length", "POST / HTTP/1.1\r\nContent-Length: 2, 2\r\n\r\nab", HTTPRequestReader::State::kComplete,
       "ab", 0, 0},
      {"differing lengths", "POST / HTTP/1.1\r\nContent-Length: 2\r\nContent-Length: 3\r\n\r\nabc",
       HTTPRequestReader::State::kRefused, "", 400, 0},
      {"a negative length", "POST / HTTP/1.1\r\nContent-Length: -1\r\n\r\n", HTTPRequestReader::State::kRefused, "",
       400, 0},
      {"a length past any number", "POST / HTTP/1.1\r\nContent-Length: 99999999999999999999\r\n\r\n",
       HTTPRequestReader::State::kRefused, "", 400, 0},
      {"an empty length", "POST / HTTP/1.1\r\nContent-Length: \r\n\r\n", HTTPRequestReader::State::kRefused, "", 400, 0},
      {"a blank before the colon", "POST / HTTP/1.1\r\nContent-Length : 1\r\n\r\na", HTTPRequestReader::State::kRefused,
       "", 400, 0},
      {"a coding that is not chunked", "POST / HTTP/1.1\r\nTransfer-Encoding: gzip\r\n\r\n",
       HTTPRequestReader::State::kRefused, "", 400, 0},
      {"chunked twice", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked, chunked\r\n\r\n0\r\n\r\n",
       HTTPRequestReader::State::kRefused, "", 400, 0},
      {"a chunk size that is no number", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nzz\r\n",
       HTTPRequestReader::State::kRefused, "", 400, 0},
      {"a chunk without its line end", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n2\r\nabX\r\n",
       HTTPRequestReader::State::kRefused, "", 400, 0},
      {"a chunk size past any chunk",
       "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\nFFFFFFFFFFFFFFFFFF\r\n", HTTPRequestReader::State::kRefused,
       "", 400, 0},
      {"chunks past the body limit", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n401\r\n",
       HTTPRequestReader::State::kRefused, "", 413, 0},
      {"a length past the body limit", "POST / HTTP/1.1\r\nContent-Length: 1025\r\n\r\n",
       HTTPRequestReader::State::kRefused, "", 413, 0},
      {"a head past its limit", "GET /" + std::string(600, 'a') + " HTTP/1.1\r\n\r\n", HTTPRequestReader::State::kRefused,
       "", 431, 0},
      {"chunks not finished yet", "POST / HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nab",
       HTTPRequestReader::State::kNeedMore, "ab", 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (size_t step : {c.message.size(), size_t{1}}) {
      HTTPRequestReader reader(512, 1024);
      size_t taken = 0;
      for (size_t at = 0; at < c.message.size() && reader.Current() == HTTPRequestReader::State::kNeedMore; at += step) {
        size_t used = 0;
        reader.Feed(c.message.data() + at, std::min(step, c.message.size() - at), &used);
        taken += used;
      }
      EXPECT_EQ(reader.Current(), c.state) << step;
      EXPECT_EQ(reader.RefusalStatus(), c.refusal) << step;
      if (c.state != HTTPRequestReader::State::kRefused) EXPECT_EQ(reader.Body(), c.body) << step;
      if (c.state == HTTPRequestReader::State::kComplete) EXPECT_EQ(c.message.size() - taken, c.rest) << step;
    }
  }
}

// A chunked message read from a socket: its data decoded, the next request left in the socket.
TEST(ReceiveHTTPMessage, AChunkedBodyIsDecodedAndTheNextRequestLeft) {
  LoopbackPeer pair;
  pair.SendOnce("POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n2\r\nde\r\n0\r\n\r\nGET / HTTP/1.1");
  std::string head, body;
  ASSERT_EQ(ReceiveHTTPMessage(pair.reader, &head, &body), 1);
  EXPECT_EQ(head, "POST /c HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n");
  EXPECT_EQ(body, "abcde");
  EXPECT_EQ(pair.Rest(), "GET / HTTP/1.1");
}

}  // namespace
