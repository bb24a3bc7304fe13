# A small HTTP peer for the client tests: binds 127.0.0.1 on a free port, prints the port and
# answers a few fixed paths so that heads and bodies can be checked exactly. Given a certificate
# and a key file it speaks HTTPS.
import http.server
import sys
import time


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"
    count = 0

    def log_message(self, *args):
        pass

    def reply(self, code, body, headers=()):
        self.send_response(code)
        for name, value in headers:
            self.send_header(name, value)
        self.send_header("Content-Length", str(len(body)))
        self.end_headers()
        if self.command != "HEAD":
            self.wfile.write(body)

    def handle_any(self):
        length = int(self.headers.get("Content-Length") or 0)
        body = self.rfile.read(length) if length else b""
        path = self.path
        if path == "/echo":
            text = ("%s %s|%s|%s" % (self.command, self.headers.get("X-Tag", "-"),
                                     self.headers.get("User-Agent", "-"), body.decode("latin-1"))).encode("latin-1")
            self.reply(200, text, [("Content-Type", "text/plain")])
        elif path == "/utf8":
            self.reply(200, "Ol\u00e1 \u20ac".encode("utf-8"), [("Content-Type", "text/html; charset=UTF-8")])
        elif path == "/setcookie":
            self.reply(200, b"set", [("Set-Cookie", "a=1; Path=/"), ("Set-Cookie", "b=2; Path=/")])
        elif path == "/sessioncookie":
            self.reply(200, b"set", [("Set-Cookie", "sid=secret; Path=/; HttpOnly"), ("Set-Cookie", "theme=dark; Path=/")])
        elif path == "/cookies":
            self.reply(200, (self.headers.get("Cookie") or "none").encode(), [("Content-Type", "text/plain")])
        elif path == "/redirect":
            self.reply(302, b"", [("Location", "/echo")])
        elif path == "/loop":
            self.reply(302, b"", [("Location", "/loop")])
        elif path == "/twice":
            self.reply(200, b"x", [("X-Twice", "one"), ("X-Twice", "two")])
        elif path == "/big":
            self.reply(200, bytes((i % 26) + 65 for i in range(10000)), [("Content-Type", "text/plain")])
        elif path == "/count":
            Handler.count += 1
            self.reply(200, str(Handler.count).encode(), [("Content-Type", "text/plain")])
        elif path.startswith("/head/"):
            # A head of about the size named in KB: 100-byte header lines.
            lines = int(path[6:]) * 1024 // 100
            self.reply(200, b"ok", [("X-Fill-%d" % i, "f" * 84) for i in range(lines)])
        elif path == "/cached":
            self.reply(200, b"keep me", [("Cache-Control", "public, max-age=3600"),
                                         ("Last-Modified", "Tue, 15 Nov 1994 08:12:31 GMT")])
        elif path == "/nostore":
            self.reply(200, b"forget me", [("Cache-Control", "no-store")])
        elif path.startswith("/stall/"):
            # Half the body, then nothing for the seconds named, then the rest.
            self.send_response(200)
            self.send_header("Content-Length", "10")
            self.end_headers()
            self.wfile.write(b"12345")
            self.wfile.flush()
            time.sleep(float(path[7:]))
            try:
                self.wfile.write(b"67890")
            except OSError:
                pass
        elif path == "/missing":
            self.reply(404, b"gone", [("Content-Type", "text/plain")])
        else:
            self.reply(400, b"?")

    do_GET = do_POST = do_PUT = do_HEAD = handle_any


server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
if len(sys.argv) == 3:
    # HTTPS with the certificate and key files named on the command line.
    import ssl
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(sys.argv[1], sys.argv[2])
    server.socket = context.wrap_socket(server.socket, server_side=True)
print(server.server_address[1], flush=True)
server.serve_forever()
