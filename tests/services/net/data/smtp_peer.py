"""A scripted SMTP server for one session on 127.0.0.1.

Prints its port, serves one client, then prints every line the client sent as "C: <line>"
("C!" when the line did not end with CR LF), the mark "TLS" where the session turned to TLS,
and "END".

  smtp_peer.py [--starttls CERT KEY] [--auth MECHS] [--auth-reply REPLY] [--auth-refuse REPLY]
               [--rcpt-reply REPLY] [--no-ehlo]

--auth-reply answers the credentials; --auth-refuse answers the AUTH command itself.
"""
import socket
import ssl
import sys

args = sys.argv[1:]
opts = {"auth": "", "auth_reply": "235 2.7.0 ok", "rcpt_reply": "250 2.1.5 ok", "starttls": None, "ehlo": True,
        "auth_refuse": None}
i = 0
while i < len(args):
    a = args[i]
    if a == "--starttls":
        opts["starttls"] = (args[i + 1], args[i + 2]); i += 3
    elif a == "--auth":
        opts["auth"] = args[i + 1]; i += 2
    elif a == "--auth-reply":
        opts["auth_reply"] = args[i + 1]; i += 2
    elif a == "--auth-refuse":
        opts["auth_refuse"] = args[i + 1]; i += 2
    elif a == "--rcpt-reply":
        opts["rcpt_reply"] = args[i + 1]; i += 2
    elif a == "--no-ehlo":
        opts["ehlo"] = False; i += 1
    else:
        sys.exit("unknown option " + a)

server = socket.socket()
server.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
server.bind(("127.0.0.1", 0))
server.listen(1)
print(server.getsockname()[1], flush=True)
server.settimeout(60)
conn, _ = server.accept()
conn.settimeout(30)

log = []


class Lines:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def line(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                rest, self.buf = self.buf, b""
                if rest:
                    log.append("C! " + rest.decode("latin-1"))
                return None
            self.buf += data
        raw, self.buf = self.buf.split(b"\n", 1)
        text = raw.decode("latin-1")
        if text.endswith("\r"):
            log.append("C: " + text[:-1])
            return text[:-1]
        log.append("C! " + text)
        return text


def send(sock, text):
    sock.sendall(text.encode("latin-1") + b"\r\n")


def session(sock):
    reader = Lines(sock)
    tls = False
    send(sock, "220 peer.test ready")
    while True:
        line = reader.line()
        if line is None:
            return
        verb = line.split(" ", 1)[0].upper()
        if verb == "EHLO" and opts["ehlo"]:
            caps = ["peer.test", "SIZE 1000000"]
            if opts["starttls"] and not tls:
                caps.append("STARTTLS")
            if opts["auth"]:
                caps.append("AUTH " + opts["auth"])
            for n, cap in enumerate(caps):
                send(sock, ("250 " if n == len(caps) - 1 else "250-") + cap)
        elif verb == "EHLO":
            send(sock, "502 5.5.1 no")
        elif verb == "HELO":
            send(sock, "250 peer.test")
        elif verb == "STARTTLS" and opts["starttls"] and not tls:
            send(sock, "220 2.0.0 go ahead")
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(*opts["starttls"])
            try:
                sock = context.wrap_socket(sock, server_side=True)
            except (ssl.SSLError, OSError):
                log.append("TLS FAILED")
                return
            tls = True
            log.append("TLS")
            reader = Lines(sock)
        elif verb == "AUTH":
            parts = line.split(" ")
            mech = parts[1].upper() if len(parts) > 1 else ""
            if opts["auth_refuse"]:
                send(sock, opts["auth_refuse"])
                continue
            if mech == "PLAIN" and len(parts) == 2:
                send(sock, "334 ")
                if reader.line() is None:
                    return
            elif mech == "LOGIN":
                send(sock, "334 VXNlcm5hbWU6")
                if reader.line() is None:
                    return
                send(sock, "334 UGFzc3dvcmQ6")
                if reader.line() is None:
                    return
            send(sock, opts["auth_reply"])
        elif verb == "MAIL":
            send(sock, "250 2.1.0 ok")
        elif verb == "RCPT":
            send(sock, opts["rcpt_reply"])
        elif verb == "DATA":
            send(sock, "354 end with .")
            while True:
                data = reader.line()
                if data is None:
                    return
                if data == ".":
                    break
            send(sock, "250 2.0.0 queued")
        elif verb == "QUIT":
            send(sock, "221 2.0.0 bye")
            return
        else:
            send(sock, "502 5.5.2 unknown")


try:
    session(conn)
except (OSError, ssl.SSLError) as e:
    log.append("ERROR " + str(e))
for entry in log:
    print(entry)
print("END", flush=True)
