"""An aiosmtpd server on 127.0.0.1 that prints each message it takes.

Prints its port, then for each message "FROM <addr>", "TO <addr>", "USER <login>" (or
"USER -"), "DATA <length>", the data lines as "| <line>", and "END".

  aiosmtpd_peer.py [CERT KEY USER PASSWORD]

With a certificate the server offers STARTTLS and takes logins only over TLS.
"""
import asyncio
import socket
import ssl
import sys

from aiosmtpd.smtp import SMTP, AuthResult

loop = asyncio.new_event_loop()


class Handler:
    async def handle_DATA(self, server, session, envelope):
        print("FROM " + envelope.mail_from)
        for rcpt in envelope.rcpt_tos:
            print("TO " + rcpt)
        login = session.auth_data.login.decode() if session.authenticated and session.auth_data else "-"
        print("USER " + login)
        data = envelope.original_content
        print("DATA %d" % len(data))
        for line in data.decode("latin-1").split("\r\n"):
            print("| " + line)
        print("END", flush=True)
        return "250 OK"


kwargs = {}
if len(sys.argv) == 5:
    cert, key, user, password = sys.argv[1:]
    context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
    context.load_cert_chain(cert, key)

    def authenticate(server, session, envelope, mechanism, auth_data):
        ok = auth_data.login.decode() == user and auth_data.password.decode() == password
        return AuthResult(success=ok, handled=False, auth_data=auth_data)

    kwargs = dict(tls_context=context, require_starttls=True, authenticator=authenticate, auth_require_tls=True)

listener = socket.socket()
listener.bind(("127.0.0.1", 0))
listener.listen(4)
server = loop.run_until_complete(loop.create_server(lambda: SMTP(Handler(), hostname="peer.test", **kwargs),
                                                    sock=listener))
print(listener.getsockname()[1], flush=True)
# Runs until it is stopped, at the latest after two minutes.
loop.run_until_complete(asyncio.sleep(120))
