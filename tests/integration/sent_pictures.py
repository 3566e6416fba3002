"""The camera's own record of what it sent, so a test can hold a recording
against the camera rather than against the recorder's counters.

A probe on the video payloader's output sees every RTP packet the camera
sends, to every client, before it leaves (a camera that sends its packets
itself hands each to packet() as it leaves). It puts the packets of each
picture back together and writes one line per picture when the picture's
last packet (marker bit) goes out:

  pic <rtp-time> <key 0|1> <fingerprint> <monotonic-us>

rtp-time: the picture's 32-bit RTP timestamp; key: an IDR (H.264) or IRAP
(H.265) slice is in it; fingerprint: of the picture's last slice NAL unit
(header included, trailing zero bytes left out), which the recorder copies
unchanged into its files: its CRC-32 (zlib's) in the high 32 bits and its
length in the low ones, in hex; monotonic-us: CLOCK_MONOTONIC at sending,
the clock of std::chrono::steady_clock.

A client's PLAY is logged once it has been handled (its transport is then
taking packets): "play <monotonic-us>". Lines are flushed one by one, so a
camera stopped with SIGSTOP has logged all it sent.
"""

import struct
import time
import zlib

from gst_rtsp_common import Gst


def fingerprint(nal):
    # zlib's CRC in C keeps the probe cheap: it runs on the camera's
    # streaming thread, and a slow probe would delay what it logs.
    nal = nal.rstrip(b"\x00")
    return (zlib.crc32(nal) << 32) | (len(nal) & 0xFFFFFFFF)


def now_us():
    return time.clock_gettime_ns(time.CLOCK_MONOTONIC) // 1000


class _Picture:
    def __init__(self, codec):
        self.h265 = codec == "h265"
        self.nals = []
        self.fragment = None

    def _nal_type(self, nal):
        return (nal[0] >> 1) & 0x3F if self.h265 else nal[0] & 0x1F

    def add_payload(self, payload):
        """RFC 6184 / RFC 7798 payloads: single NAL units, aggregation
        packets and fragmentation units."""
        if not payload:
            return
        kind = self._nal_type(payload)
        if (not self.h265 and kind == 24) or (self.h265 and kind == 48):  # aggregation
            at = 1 if not self.h265 else 2
            while at + 2 <= len(payload):
                size = struct.unpack(">H", payload[at : at + 2])[0]
                self.nals.append(payload[at + 2 : at + 2 + size])
                at += 2 + size
        elif not self.h265 and kind == 28:  # FU-A
            header = payload[1]
            if header & 0x80:
                self.fragment = bytearray([(payload[0] & 0xE0) | (header & 0x1F)])
            if self.fragment is not None:
                self.fragment += payload[2:]
            if header & 0x40 and self.fragment is not None:
                self.nals.append(bytes(self.fragment))
                self.fragment = None
        elif self.h265 and kind == 49:  # FU
            header = payload[2]
            if header & 0x80:
                self.fragment = bytearray([(payload[0] & 0x81) | ((header & 0x3F) << 1), payload[1]])
            if self.fragment is not None:
                self.fragment += payload[3:]
            if header & 0x40 and self.fragment is not None:
                self.nals.append(bytes(self.fragment))
                self.fragment = None
        else:
            self.nals.append(bytes(payload))

    def summary(self):
        """(key, fingerprint of the last slice), or None without a slice."""
        if self.h265:
            slices = [n for n in self.nals if len(n) > 1 and self._nal_type(n) < 32]
            key = any(16 <= self._nal_type(n) <= 23 for n in slices)
        else:
            slices = [n for n in self.nals if n and 1 <= self._nal_type(n) <= 5]
            key = any(self._nal_type(n) == 5 for n in slices)
        if not slices:
            return None
        return key, fingerprint(slices[-1])


class SentPictures:
    def __init__(self, path, codec):
        self.out = open(path, "w", buffering=1)
        self.codec = codec
        self.picture = None
        self.rtp_time = None

    def packet(self, data):
        """One RTP packet as it leaves for a client."""
        if len(data) < 12 or data[0] >> 6 != 2:
            return
        count = data[0] & 0x0F
        at = 12 + 4 * count
        if data[0] & 0x10:  # header extension
            if len(data) < at + 4:
                return
            at += 4 + 4 * struct.unpack(">H", data[at + 2 : at + 4])[0]
        end = len(data)
        if data[0] & 0x20:  # padding
            end -= data[-1]
        marker = data[1] & 0x80
        rtp_time = struct.unpack(">I", data[4:8])[0]
        if self.picture is None or rtp_time != self.rtp_time:
            self.picture = _Picture(self.codec)
            self.rtp_time = rtp_time
        self.picture.add_payload(data[at:end])
        if marker:
            summary = self.picture.summary()
            if summary is not None:
                key, print_ = summary
                self.out.write(f"pic {rtp_time} {int(key)} {print_:016x} {now_us()}\n")
            self.picture = None

    def play(self):
        """A client's PLAY has been handled."""
        self.out.write(f"play {now_us()}\n")

    def probe(self, _pad, info):
        if info.type & Gst.PadProbeType.BUFFER_LIST:
            buffers = info.get_buffer_list()
            for i in range(buffers.length()):
                buffer = buffers.get(i)
                self.packet(buffer.extract_dup(0, buffer.get_size()))
        else:
            buffer = info.get_buffer()
            self.packet(buffer.extract_dup(0, buffer.get_size()))
        return Gst.PadProbeReturn.OK

    def watch(self, server, factory):
        """Probes the video payloader of the factory's media and logs each
        client's PLAY."""

        def configure(_factory, media):
            pad = media.get_element().get_by_name("pay0").get_static_pad("src")
            pad.add_probe(Gst.PadProbeType.BUFFER | Gst.PadProbeType.BUFFER_LIST, self.probe)

        def played(_client, _context):
            self.play()

        def connected(_server, client):
            client.connect("play-request", played)

        factory.connect("media-configure", configure)
        server.connect("client-connected", connected)
