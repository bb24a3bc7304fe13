// "VYRSendEMail" as script calls it: seven texts in, status 0 when the server took the message.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "../net/peer_process.h"
#include "method_call.h"
#include "services/methods/mail_method.h"

namespace {

using vyr::services::methods_test::Answer;
using vyr::services::methods_test::Call;
using vyr::services::methods_test::N;
using vyr::services::methods_test::T;
using vyr::services::net_test::PeerProcess;

TEST(SendEMail, TakesExactlySevenArguments) {
  const std::string bad = std::to_string(DISP_E_BADPARAMCOUNT);
  EXPECT_EQ(Call(VYRCC_SENDEMAIL, {T("127.0.0.1"), T(""), T(""), T("a@x"), T("b@x"), T("s")}), (Answer{"!", bad}));
  EXPECT_EQ(Call(VYRCC_SENDEMAIL, {T("127.0.0.1"), T(""), T(""), T("a@x"), T("b@x"), T("s"), T("b"), T("x")}),
            (Answer{"!", bad}));
}

TEST(SendEMail, AnswersZeroWhenSentAndTwoOtherwise) {
  PeerProcess peer({"/usr/bin/python3", std::string(VYR_SOURCE_DIR) + "/tests/services/net/data/smtp_peer.py"});
  const std::string port = peer.ReadLine();
  ASSERT_GT(std::atoi(port.c_str()), 0);
  const std::string server = "127.0.0.1:" + port;
  // Refused before any connection: a line break in the subject.
  EXPECT_EQ(Call(VYRCC_SENDEMAIL, {T(server), T(""), T(""), T("a@x"), T("b@x"), T("s\r\nBcc: c@x"), T("body")}),
            (Answer{"status:2"}));
  EXPECT_EQ(Call(VYRCC_SENDEMAIL, {T(server), T(""), T(""), T("a@x"), T("b@x"), T("subject"), T("body")}),
            (Answer{"status:0"}));
  EXPECT_TRUE(peer.WaitForText("C: RCPT TO:<b@x>"));
  // The peer served its one session and ended: nobody answers any more.
  EXPECT_EQ(peer.Wait(), 0);
  EXPECT_EQ(Call(VYRCC_SENDEMAIL, {T(server), T(""), T(""), T("a@x"), T("b@x"), T("subject"), N(5)}),
            (Answer{"status:2"}));
}

}  // namespace
