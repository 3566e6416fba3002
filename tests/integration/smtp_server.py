"""SMTP server for the mail tests: aiosmtpd on 127.0.0.1 with implicit TLS,
STARTTLS or plain text, optional AUTH (PLAIN, LOGIN or both). Every message is
stored as <out>/<n>.eml with its envelope in <n>.json; the log names each
EHLO, each sign-in and each stored message. Prints "ready" once listening."""

import argparse
import asyncio
import json
import os
import socket
import ssl
import sys
import threading

from aiosmtpd.controller import Controller
from aiosmtpd.smtp import AuthResult, SMTP


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--mode", choices=["tls", "starttls", "plain"], required=True)
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--auth", choices=["none", "plain", "login", "both"], default="none")
    p.add_argument("--user", default="")
    p.add_argument("--password", default="")
    p.add_argument("--out", required=True)
    p.add_argument("--refuse-rcpt", default="", help="recipient refused with 550")
    p.add_argument("--tempfail-data", type=int, default=0,
                   help="answer the first N messages with 451")
    args = p.parse_args()

    context = None
    if args.mode != "plain":
        context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        context.load_cert_chain(args.cert, args.key)

    state = {"count": 0, "tempfail": args.tempfail_data}
    lock = threading.Lock()

    def say(text):
        print(text, flush=True)

    class Handler:
        async def handle_EHLO(self, server, session, envelope, hostname, responses):
            say("EHLO %s tls=%s" % (hostname, args.mode == "tls" or session.ssl is not None))
            session.host_name = hostname
            return responses

        async def handle_RCPT(self, server, session, envelope, address, rcpt_options):
            if address == args.refuse_rcpt:
                return "550 5.1.1 no such user"
            envelope.rcpt_tos.append(address)
            return "250 OK"

        async def handle_DATA(self, server, session, envelope):
            with lock:
                if state["tempfail"] > 0:
                    state["tempfail"] -= 1
                    say("DATA tempfail")
                    return "451 4.3.0 try again later"
                state["count"] += 1
                n = state["count"]
            path = os.path.join(args.out, "%d.eml" % n)
            with open(path, "wb") as f:
                f.write(envelope.original_content)
            with open(os.path.join(args.out, "%d.json" % n), "w") as f:
                json.dump({"from": envelope.mail_from, "to": envelope.rcpt_tos}, f)
            say("MESSAGE %s" % path)
            return "250 2.0.0 queued as %d" % n

    def authenticator(server, session, envelope, mechanism, auth_data):
        user = auth_data.login.decode("utf-8", "replace")
        password = auth_data.password.decode("utf-8", "replace")
        ok = user == args.user and password == args.password
        say("AUTH %s user=%s ok=%s" % (mechanism, user, ok))
        # handled=False: aiosmtpd itself answers a refusal with 535.
        return AuthResult(success=ok, handled=False)

    exclude = {"none": [], "plain": ["LOGIN"], "login": ["PLAIN"], "both": []}[args.auth]
    server_kwargs = {}
    if args.auth != "none":
        # aiosmtpd 1.4 does not see a connection that began with TLS as
        # encrypted; there every connection is, so its check is left out.
        server_kwargs.update(authenticator=authenticator, auth_require_tls=args.mode != "tls",
                             auth_exclude_mechanism=exclude)
    if args.mode == "starttls":
        server_kwargs.update(tls_context=context, require_starttls=True)

    class TestController(Controller):
        def _trigger_server(self):
            # The base class connects once so the server builds its protocol
            # object; with implicit TLS that needs a client context of its own.
            with socket.create_connection(("127.0.0.1", self.port), 2.0) as s:
                if self.ssl_context:
                    client = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
                    client.check_hostname = False
                    client.verify_mode = ssl.CERT_NONE
                    with client.wrap_socket(s) as t:
                        t.recv(1024)
                else:
                    s.recv(1024)

    controller = TestController(Handler(), hostname="127.0.0.1", port=args.port,
                                ssl_context=context if args.mode == "tls" else None,
                                server_kwargs=server_kwargs)
    controller.start()
    say("ready %d" % args.port)
    try:
        threading.Event().wait()
    except KeyboardInterrupt:
        pass
    finally:
        controller.stop()


if __name__ == "__main__":
    sys.exit(main())
