"""A scripted SMTP server for what a real server will not do: no STARTTLS
offer, bytes injected before the TLS handshake, LF-only and multi-line
replies with control characters, a 5xx for the second recipient, a slow reply
after the end of the data, a connection lost after the data before its reply. Serves connections one after another on
127.0.0.1; logs every line it receives as "C: ..." and prints "ready"."""

import argparse
import socket
import ssl
import sys
import time


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--port", type=int, required=True)
    p.add_argument("--scenario", required=True,
                   choices=["no-starttls", "inject", "lf-multiline", "rcpt-550", "slow-data",
                            "drop-after-data"])
    p.add_argument("--cert")
    p.add_argument("--key")
    p.add_argument("--delay", type=float, default=0)
    args = p.parse_args()

    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind(("127.0.0.1", args.port))
    listener.listen(4)
    print("ready %d" % args.port, flush=True)

    args.messages = 0
    while True:
        conn, _ = listener.accept()
        try:
            serve(conn, args)
        except (OSError, ssl.SSLError) as e:
            print("connection ended: %s" % e, flush=True)
        finally:
            conn.close()


class Lines:
    def __init__(self, sock):
        self.sock = sock
        self.buf = b""

    def readline(self):
        while b"\n" not in self.buf:
            data = self.sock.recv(4096)
            if not data:
                raise OSError("client closed")
            self.buf += data
        line, self.buf = self.buf.split(b"\n", 1)
        text = line.rstrip(b"\r").decode("utf-8", "replace")
        print("C: %s" % text, flush=True)
        return text


def serve(conn, args):
    eol = "\n" if args.scenario == "lf-multiline" else "\r\n"

    def send(sock, *lines):
        sock.sendall("".join(l + eol for l in lines).encode())

    sock = conn
    lines = Lines(sock)
    if args.scenario == "lf-multiline":
        send(sock, "220-first greeting line", "220-second\rline with a bare CR", "220 ready")
    else:
        send(sock, "220 raw.test ESMTP")

    rcpt_count = 0
    while True:
        line = lines.readline()
        verb = line.split(" ")[0].upper()
        if verb == "EHLO":
            secure = sock is not conn
            if args.scenario == "no-starttls":
                send(sock, "250-raw.test", "250-AUTH PLAIN LOGIN", "250 8BITMIME")
            elif not secure:
                send(sock, "250-raw.test", "250 STARTTLS")
            else:
                send(sock, "250-raw.test", "250-AUTH PLAIN", "250 SIZE 1000000")
        elif verb == "STARTTLS":
            # The answer and a forged reply leave in one segment, before the
            # handshake: a client that kept them would take the forgery as
            # the reply to its next EHLO.
            if args.scenario == "inject":
                sock.sendall(b"220 go ahead\r\n250 AUTH NONE-OF-THESE\r\n")
            else:
                send(sock, "220 go ahead")
            context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            context.load_cert_chain(args.cert, args.key)
            sock = context.wrap_socket(conn, server_side=True)
            lines = Lines(sock)
        elif verb == "AUTH":
            send(sock, "235 2.7.0 accepted")
        elif verb == "MAIL":
            send(sock, "250 sender ok")
        elif verb == "RCPT":
            rcpt_count += 1
            if args.scenario == "rcpt-550" and rcpt_count == 2:
                send(sock, "550 5.1.1 mailbox unavailable")
            else:
                send(sock, "250 recipient ok")
        elif verb == "DATA":
            send(sock, "354 go on")
            size = 0
            while True:
                l = lines.readline()
                if l == ".":
                    break
                size += len(l) + 2
            print("MESSAGE %d bytes" % size, flush=True)
            args.messages += 1
            if args.scenario == "drop-after-data" and args.messages == 1:
                # The message is taken, the reply never comes.
                print("dropped before the reply", flush=True)
                conn.shutdown(socket.SHUT_RDWR)
                return
            if args.scenario == "slow-data":
                time.sleep(args.delay)
            if args.scenario == "lf-multiline":
                send(sock, "250-queued", "250-as", "250 12345")
            else:
                send(sock, "250 queued")
        elif verb == "QUIT":
            send(sock, "221 bye")
            return
        else:
            send(sock, "500 unknown")


if __name__ == "__main__":
    sys.exit(main())
