#!/usr/bin/python3
"""A camera whose RTP source behaves as deployed cameras' do where
gst-rtsp-server's cannot be made to: its own RTSP server on 127.0.0.1 in
front of a live H.264 encoder (gst, 320x180 clock overlay), sending the
payloader's packets itself over UDP or interleaved TCP with the SSRC,
numbers and times it chooses, and RTCP sender reports every second.

Run with Debian's /usr/bin/python3 (the gi module). Prints
"ready rtsp://127.0.0.1:<port>" once it listens (the stream is /live) and
runs until killed. One client plays at a time; a new PLAY starts over.

  --port 0                  RTSP port (0: any free one)
  --fps 25 --gop 25         pictures a second; a key frame every gop pictures
  --bitrate 300             kbit/s
  --one-packet-a-picture    each picture (parameter sets and slice) in one
                            RTP packet, as small cameras at low rates send
  --setup-ssrc own|none|0x...  the SSRC SETUP's Transport names: the
                            packets' own (default), none, or this one
                            while the packets carry another
  --first-picture-after S   the first picture leaves S seconds after PLAY
                            (the stream from the first key frame after PLAY,
                            held back so, at its own pace)
  --restart-after S         the encoder restarts S seconds after PLAY: its
                            last picture, a gap of --restart-gap-ms, then a
                            key frame on a new SSRC with numbers and times
                            from a random start
  --restart-gap-ms 300
  --bye                     an RTCP BYE of the old SSRC (RFC 3550 6.6) goes
                            out at the restart, before the gap
  --sent-pictures FILE      the camera's log of every picture it sent and
                            each PLAY (sent_pictures.py)

Every PLAY starts on a fresh random SSRC, first number and time; no
RTP-Info is sent, so the SSRC and numbers are known only from the packets.
"""

import argparse
import random
import socket
import struct
import sys
import threading
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstApp", "1.0")
gi.require_version("GstVideo", "1.0")
from gi.repository import Gst, GstApp, GstVideo  # noqa: E402,F401

from sent_pictures import SentPictures  # noqa: E402

ADDRESS = "127.0.0.1"


class Encoder:
    """A live encoder and payloader whose packets are pulled on a thread of
    their own and handed to on_packet(bytes)."""

    def __init__(self, fps, gop, bitrate, one_packet):
        # One slice a picture and no scene cuts, like a camera; parameter sets
        # before every key frame, so any key frame is a start. One thread:
        # x264's frame threads hold back a picture each, seconds at 1 fps.
        mtu = 60000 if one_packet else 1400
        launch = (
            "videotestsrc is-live=true pattern=ball ! "
            f"video/x-raw,width=320,height=180,framerate={fps}/1 ! "
            'timeoverlay font-desc="Sans 24" ! videoconvert ! '
            f"x264enc tune=zerolatency speed-preset=superfast threads=1 key-int-max={gop} bitrate={bitrate} "
            'option-string="scenecut=0:sliced-threads=0:slices=1" ! video/x-h264,profile=main ! '
            f"rtph264pay pt=96 config-interval=-1 mtu={mtu} aggregate-mode=zero-latency ! "
            "appsink name=out sync=false max-buffers=2000"
        )
        self.pipeline = Gst.parse_launch(launch)
        self.sink = self.pipeline.get_by_name("out")
        self.fmtp = None
        self.ready = threading.Event()
        self.on_packet = lambda data: None

    def start(self):
        self.pipeline.set_state(Gst.State.PLAYING)
        threading.Thread(target=self._pull, daemon=True).start()
        return self.ready.wait(30)

    def force_key_frame(self):
        self.sink.send_event(GstVideo.video_event_new_upstream_force_key_unit(Gst.CLOCK_TIME_NONE, True, 0))

    def _pull(self):
        while True:
            sample = self.sink.try_pull_sample(Gst.SECOND)
            if sample is None:
                continue
            if self.fmtp is None:
                caps = sample.get_caps().get_structure(0)
                fmtp = ["packetization-mode=1"]
                for field in ("profile-level-id", "sprop-parameter-sets"):
                    if caps.has_field(field):
                        fmtp.append(f"{field}={caps.get_string(field)}")
                self.fmtp = ";".join(fmtp)
                self.ready.set()
            buffer = sample.get_buffer()
            self.on_packet(buffer.extract_dup(0, buffer.get_size()))


def starts_key_picture(payload):
    """The first packet of a picture opens a key frame: parameter sets or an
    IDR slice, alone, first in an aggregation packet or as a fragment."""
    kind = payload[0] & 0x1F
    if kind == 24 and len(payload) > 3:  # STAP-A
        kind = payload[3] & 0x1F
    elif kind == 28 and len(payload) > 1:  # FU-A
        kind = payload[1] & 0x1F
    return kind in (5, 7, 8)


def rtcp_report(ssrc, rtp_time, packets, octets, bye):
    """A compound RTCP packet: a sender report, the CNAME and (bye) a BYE."""
    ntp = time.time() + 2208988800
    sr = struct.pack(">BBHIIIIII", 0x80, 200, 6, ssrc, int(ntp), int((ntp % 1) * (1 << 32)),
                     rtp_time, packets & 0xFFFFFFFF, octets & 0xFFFFFFFF)
    cname = b"camera@127.0.0.1"
    item = bytes([1, len(cname)]) + cname + b"\x00"
    item += b"\x00" * (-(4 + len(item)) % 4)
    sdes = struct.pack(">BBHI", 0x81, 202, (4 + len(item)) // 4, ssrc) + item
    out = sr + sdes
    if bye:
        out += struct.pack(">BBHI", 0x81, 203, 1, ssrc)
    return out


class Source:
    """What a run of the encoder puts in the packets: its SSRC, and numbers
    and times from a random start."""

    def __init__(self, avoid=None):
        self.ssrc = random.getrandbits(32)
        while self.ssrc == avoid:
            self.ssrc = random.getrandbits(32)
        self.seq = random.getrandbits(16)
        self.time_offset = random.getrandbits(32)
        self.rtp_time = 0
        self.packets = 0
        self.octets = 0
        print(f"source ssrc {self.ssrc:08X} first number {self.seq} time offset {self.time_offset}", flush=True)

    def rewrite(self, data):
        self.rtp_time = (struct.unpack(">I", data[4:8])[0] + self.time_offset) & 0xFFFFFFFF
        out = data[:2] + struct.pack(">HII", self.seq, self.rtp_time, self.ssrc) + data[12:]
        self.seq = (self.seq + 1) & 0xFFFF
        self.packets += 1
        self.octets += len(data) - 12
        return out


class Play:
    """One client's stream from its PLAY: which pictures go out, on which
    source, and when. Packets come from the encoder's thread and leave from
    a sender thread of their own, in order, none before its due time."""

    def __init__(self, camera, link):
        self.camera = camera
        self.link = link
        self.source = link.source
        self.started = time.monotonic()
        self.begin_at = self.started + camera.args.first_picture_after
        self.delay = 0.0  # how long every packet is held back
        self.restart_at = (self.started + camera.args.restart_after
                           if camera.args.restart_after > 0 else None)
        self.resume_at = None  # the restart's gap ends; its key frame asked for
        self.sending = False
        self.picture_time = None
        self.queue = []
        self.changed = threading.Condition()
        self.stopped = False
        self.last_report = 0.0
        threading.Thread(target=self._send, daemon=True).start()

    def stop(self):
        with self.changed:
            self.stopped = True
            self.changed.notify()

    def packet(self, data):
        """The encoder's next packet (its thread)."""
        if len(data) <= 12:
            return
        now = time.monotonic()
        picture = struct.unpack(">I", data[4:8])[0]
        if picture != self.picture_time:  # a picture's first packet
            self.picture_time = picture
            if self.restart_at is not None and self.sending and now >= self.restart_at:
                # The encoder stops after its last picture and comes back on
                # a new SSRC with a key frame.
                self.restart_at = None
                self.sending = False
                if self.camera.args.bye:
                    self._queue(("bye", None), now, self.source)
                self.resume_at = now + self.camera.args.restart_gap_ms / 1000.0
                self.source = Source(avoid=self.source.ssrc)
            if self.resume_at is not None and now >= self.resume_at:
                self.resume_at = None
                self.camera.encoder.force_key_frame()
            elif not self.sending and self.resume_at is None and starts_key_picture(data[12:]):
                self.sending = True
                if self.begin_at is not None:
                    self.delay = max(0.0, self.begin_at - now)
                    self.begin_at = None
        if self.sending:
            self._queue(("rtp", self.source.rewrite(data)), now + self.delay, self.source)

    def _queue(self, item, due, source=None):
        with self.changed:
            self.queue.append((due, item, source))
            self.changed.notify()

    def _send(self):
        while True:
            with self.changed:
                while not self.stopped and not self.queue:
                    self.changed.wait(0.5)
                if self.stopped:
                    return
                due, (kind, data), source = self.queue[0]
            wait = due - time.monotonic()
            if wait > 0:
                time.sleep(wait)
            with self.changed:
                self.queue.pop(0)
            if kind == "rtp":
                self.camera.log.packet(data)
                if not self.link.send(False, data):
                    return
            if kind == "bye" or time.monotonic() - self.last_report >= 1.0:
                self.last_report = time.monotonic()
                self.link.send(True, rtcp_report(source.ssrc, source.rtp_time, source.packets,
                                                 source.octets, kind == "bye"))


class Link:
    """Where a client's packets go: interleaved on its RTSP connection, or
    datagrams from our RTP and RTCP ports to its own."""

    def __init__(self, connection, lock):
        self.connection = connection
        self.lock = lock
        self.source = Source()  # the SSRC SETUP names unless told otherwise
        self.tcp = False
        self.channels = (0, 1)
        self.sockets = None
        self.client_ports = None

    def open_udp(self, client_ports):
        self.client_ports = client_ports
        for _ in range(100):
            low = 30000 + 2 * random.randrange(0, 5000)
            rtp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            rtcp = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
            try:
                rtp.bind((ADDRESS, low))
                rtcp.bind((ADDRESS, low + 1))
            except OSError:
                rtp.close()
                rtcp.close()
                continue
            self.sockets = (rtp, rtcp)
            return low
        raise SystemExit("no free UDP port pair")

    def send(self, rtcp, data):
        try:
            if self.tcp:
                frame = struct.pack(">BBH", 0x24, self.channels[1 if rtcp else 0], len(data)) + data
                with self.lock:
                    self.connection.sendall(frame)
            else:
                self.sockets[1 if rtcp else 0].sendto(data, (ADDRESS, self.client_ports[1 if rtcp else 0]))
            return True
        except OSError:
            return False

    def close(self):
        for s in self.sockets or ():
            s.close()


class Camera:
    def __init__(self, args):
        self.args = args
        self.encoder = Encoder(args.fps, args.gop, args.bitrate, args.one_packet_a_picture)
        self.log = SentPictures(args.sent_pictures or "/dev/null", "h264")
        self.plays = []
        self.plays_lock = threading.Lock()
        self.encoder.on_packet = self._packet

    def _packet(self, data):
        with self.plays_lock:
            plays = list(self.plays)
        for play in plays:
            play.packet(data)

    def serve(self, listener):
        while True:
            connection, _ = listener.accept()
            threading.Thread(target=self._client, args=(connection,), daemon=True).start()

    def _sdp(self):
        return (
            "v=0\r\no=- 1 1 IN IP4 127.0.0.1\r\ns=Camera\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\n"
            "a=control:*\r\na=range:npt=now-\r\n"
            "m=video 0 RTP/AVP 96\r\na=rtpmap:96 H264/90000\r\n"
            f"a=fmtp:96 {self.encoder.fmtp}\r\na=control:stream=0\r\n"
        )

    def _client(self, connection):
        lock = threading.Lock()
        link = Link(connection, lock)
        play = None
        data = b""
        try:
            while True:
                # Interleaved frames from the client (its receiver reports) are skipped.
                while data.startswith(b"$") and len(data) >= 4:
                    size = 4 + struct.unpack(">H", data[2:4])[0]
                    if len(data) < size:
                        break
                    data = data[size:]
                head_end = data.find(b"\r\n\r\n")
                if head_end < 0 or data.startswith(b"$"):
                    more = connection.recv(65536)
                    if not more:
                        return
                    data += more
                    continue
                lines = data[:head_end].decode("latin-1").split("\r\n")
                headers = {}
                for line in lines[1:]:
                    name, _, value = line.partition(":")
                    headers[name.strip().lower()] = value.strip()
                body_size = int(headers.get("content-length", "0"))
                if len(data) < head_end + 4 + body_size:
                    more = connection.recv(65536)
                    if not more:
                        return
                    data += more
                    continue
                data = data[head_end + 4 + body_size:]
                method, url = lines[0].split(" ")[:2]
                reply = [f"CSeq: {headers.get('cseq', '0')}"]
                body = ""
                if method == "OPTIONS":
                    reply.append("Public: OPTIONS, DESCRIBE, SETUP, PLAY, TEARDOWN, GET_PARAMETER")
                elif method == "DESCRIBE":
                    reply += ["Content-Type: application/sdp", f"Content-Base: {url.rstrip('/')}/"]
                    body = self._sdp()
                elif method == "SETUP":
                    transport = headers.get("transport", "")
                    if "interleaved=" in transport:
                        link.tcp = True
                        low = int(transport.split("interleaved=")[1].split("-")[0].split(";")[0])
                        link.channels = (low, low + 1)
                        answer = f"RTP/AVP/TCP;unicast;interleaved={low}-{low + 1}"
                    else:
                        ports = transport.split("client_port=")[1].split(";")[0].split("-")
                        server = link.open_udp((int(ports[0]), int(ports[-1])))
                        answer = (f"RTP/AVP;unicast;client_port={ports[0]}-{ports[-1]};"
                                  f"server_port={server}-{server + 1}")
                    if self.args.setup_ssrc == "own":
                        answer += f";ssrc={link.source.ssrc:08X}"
                    elif self.args.setup_ssrc != "none":
                        answer += f";ssrc={int(self.args.setup_ssrc, 0):08X}"
                    reply += ["Session: 5EC7E01;timeout=60", "Transport: " + answer]
                elif method == "PLAY":
                    reply += ["Session: 5EC7E01", "Range: npt=0.000-"]
                elif method == "TEARDOWN":
                    reply.append("Session: 5EC7E01")
                elif method != "GET_PARAMETER":
                    reply = [reply[0]]
                    self._reply(link, 501, "Not Implemented", reply, "")
                    continue
                self._reply(link, 200, "OK", reply, body)
                if method == "PLAY":
                    if play is not None:
                        self._end(play)
                    play = Play(self, link)
                    with self.plays_lock:
                        self.plays.append(play)
                    # Asked for once the play takes packets, or the key frame
                    # may pass before it does.
                    self.encoder.force_key_frame()
                    self.log.play()
                if method == "TEARDOWN":
                    return
        except OSError:
            return
        finally:
            if play is not None:
                self._end(play)
            link.close()
            connection.close()

    def _end(self, play):
        play.stop()
        with self.plays_lock:
            self.plays.remove(play)

    def _reply(self, link, status, reason, headers, body):
        text = f"RTSP/1.0 {status} {reason}\r\n" + "".join(h + "\r\n" for h in headers)
        if body:
            text += f"Content-Length: {len(body)}\r\n"
        text += "\r\n" + body
        with link.lock:
            link.connection.sendall(text.encode("latin-1"))


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--gop", type=int, default=25)
    parser.add_argument("--bitrate", type=int, default=300)
    parser.add_argument("--one-packet-a-picture", action="store_true")
    parser.add_argument("--setup-ssrc", default="own")
    parser.add_argument("--first-picture-after", type=float, default=0.0)
    parser.add_argument("--restart-after", type=float, default=0.0)
    parser.add_argument("--restart-gap-ms", type=int, default=300)
    parser.add_argument("--bye", action="store_true")
    parser.add_argument("--sent-pictures", default="")
    args = parser.parse_args()

    Gst.init(None)
    camera = Camera(args)
    if not camera.encoder.start():
        print("error: the encoder gave no packet", flush=True)
        return 1
    listener = socket.socket(socket.AF_INET, socket.SOCK_STREAM)
    listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
    listener.bind((ADDRESS, args.port))
    listener.listen(4)
    print(f"ready rtsp://{ADDRESS}:{listener.getsockname()[1]}", flush=True)
    camera.serve(listener)
    return 0


if __name__ == "__main__":
    sys.exit(main())
