// Names a page's container looks up in DNS, against a name server of the test's own whose
// answers are larger than a datagram: the resolver takes them over TCP, and the container reads
// them whole. The container runs in a user, mount and network namespace of its own, where the
// server answers on 127.0.0.1:53 and /etc/resolv.conf names it; nothing leaves the machine.
#include <gtest/gtest.h>

#include <map>
#include <regex>
#include <string>

#include "tests/app/services/application.h"

namespace {

using vyr::testing::ReadFile;
using vyr::testing::ScriptPath;

// A name server for "many.example.test": 300 A records (10.0.1.1 first) and 300 SRV records
// for its SIP service, the record of priority k (300 down to 1) naming "host<k>", so that the
// best ones come last in the message. Over UDP it answers with the truncation bit and no
// records, as a server does whose answer does not fit; any other name does not exist.
constexpr const char kNameServer[] = R"py(
import socket, struct, sys, threading

def answer(query, whole):
    i = 12
    while query[i] != 0:
        i += 1 + query[i]
    question = query[12:i + 5]
    name = []
    j = 12
    while query[j] != 0:
        name.append(query[j + 1:j + 1 + query[j]].decode().lower())
        j += 1 + query[j]
    name = '.'.join(name)
    qtype = struct.unpack('>H', query[i + 1:i + 3])[0]
    records = b''
    count = 0
    known = name in ('many.example.test', '_sip._udp.many.example.test')
    if whole and name == 'many.example.test' and qtype == 1:
        for k in range(300):
            records += b'\xc0\x0c' + struct.pack('>HHIH', 1, 1, 600, 4) + bytes([10, 0, 1 + k // 250, 1 + k % 250])
            count += 1
    if whole and name == '_sip._udp.many.example.test' and qtype == 33:
        for k in range(300, 0, -1):
            target = b'%c' % len(b'host%d' % k) + b'host%d' % k + b'\x04many\x07example\x04test\x00'
            rdata = struct.pack('>HHH', k, 10, 5060) + target
            records += b'\xc0\x0c' + struct.pack('>HHIH', 33, 1, 600, len(rdata)) + rdata
            count += 1
    flags = 0x8180 | (0 if known else 3) | (0 if whole or not known else 0x0200)
    return query[:2] + struct.pack('>HHHHH', flags, 1, count, 0, 0) + question + records

def udp(s):
    while True:
        query, peer = s.recvfrom(4096)
        s.sendto(answer(query, False), peer)

def tcp(s):
    while True:
        c, _ = s.accept()
        with c:
            head = c.recv(2)
            if len(head) < 2:
                continue
            query = b''
            while len(query) < struct.unpack('>H', head)[0]:
                query += c.recv(65535)
            reply = answer(query, True)
            c.sendall(struct.pack('>H', len(reply)) + reply)

u = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
u.bind(('127.0.0.1', 53))
t = socket.socket()
t.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
t.bind(('127.0.0.1', 53))
t.listen(8)
threading.Thread(target=udp, args=(u,), daemon=True).start()
with open(sys.argv[1], 'w') as ready:
    ready.write('ready\n')
tcp(t)
)py";

// Runs the page in namespaces of its own with the name server beside it; 97 when this machine
// makes no such namespaces.
int RunWithNameServer(const ScratchDir& dir, std::string* err) {
  if (RunTool({"/usr/bin/unshare", "-rmn", "/bin/true"}).status != 0) return 97;
  vyr::testing::WriteFile(dir.File("names.py"), kNameServer);
  vyr::testing::WriteFile(dir.File("resolv.conf"), "nameserver 127.0.0.1\noptions timeout:5 attempts:2\n");
  const std::string script =
      "ip link set lo up && mount --bind \"$0/resolv.conf\" /etc/resolv.conf && mkfifo \"$0/ready\" || exit 97\n"
      "python3 \"$0/names.py\" \"$0/ready\" & server=$!\n"
      // A server that never starts must not hold the test for ever.
      "timeout 60 sh -c 'read line < \"$0/ready\"' \"$0\" || { kill $server; exit 96; }\n"
      "\"$@\"; code=$?\n"
      "kill $server\n"
      "exit $code\n";
  vyr::test::Process p = vyr::test::StartProcess(
      dir.path, {"/usr/bin/unshare", "-rmn", "/bin/sh", "-c", script, dir.path, vyr::testing::ContainerPath(),
                 "log(" + dir.File("run.log") + ")", "--msgbox-answer=ok", dir.File("Loader.html")});
  return vyr::testing::FinishProcess(p, err);
}

// A page asks for an address of a name whose answer holds 300 addresses, and a line whose
// server is that domain looks up its SIP service: 300 records, the best at the message's end.
// The address is the first of the answer; the line takes the sixteen best servers in order.
TEST(NameLookups, AnswersLargerThanADatagramAreReadWhole) {
  vyr::testing::Scratch dir;
  vyr::testing::WriteApplication(dir, "var RESULT = " + ScriptPath(dir.File("result.txt")) + R"js(;
var line = null;
function ready() {
  VYRCC.VYRWriteTextFile(RESULT, 'address=' + VYRCC.VYRDNSToIP('many.example.test').join(',') + '\n' +
                                 'missing=' + VYRCC.VYRDNSToIP('none.example.test').join(',') + '\n', 2);
  line = new VYRSIP();
  line.User = 'alice';
  line.AuthenticationUser = 'alice';
  line.AuthenticationPassword = 'secret';
  line.Domain = 'many.example.test';
  line.StartListener(0);
}
// None of the servers the line found has an address: its registration fails once it tried them.
function VYROnSIPError(l) { VYRCC.VYRCCExit(0); }
)js");
  std::string err;
  const int code = RunWithNameServer(dir, &err);
  if (code == 97) GTEST_SKIP() << "no user, mount and network namespaces here: " << err;
  const std::string log = ReadFile(dir.File("run.log"));
  ASSERT_NE(code, 96) << "the name server did not start: " << err;
  ASSERT_EQ(code, 0) << err << log;
  EXPECT_EQ(ReadFile(dir.File("result.txt")), "address=0,10.0.1.1\nmissing=2\n");
  std::vector<std::string> found;
  static const std::regex kFound(R"(SIPPrepareDNSSRV: \[FOUND\] SIP: [0-9A-F]+, Host: (\S+))");
  for (std::sregex_iterator it(log.begin(), log.end(), kFound), end; it != end; ++it) found.push_back((*it)[1]);
  std::vector<std::string> best;
  for (int k = 1; k <= 16; ++k) best.push_back("host" + std::to_string(k) + ".many.example.test:5060");
  EXPECT_EQ(found, best) << log;
}

}  // namespace
