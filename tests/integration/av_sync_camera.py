#!/usr/bin/python3
"""A camera whose picture flashes white and whose sound beeps at the same
instant once a second, for measuring audio/video sync in recordings.

gst-rtsp-server on 127.0.0.1. Both sources are appsrc elements fed by this
script with time stamps it counts itself from 0: video frame n (25 fps) at
n x 40 ms, white for the first half of every second and black otherwise;
audio in 20 ms blocks, a 20 ms 1 kHz beep starting at every whole second and
silence otherwise. So in the camera's own time stamps every flash and its
beep begin together. Each block is handed over when the pipeline's running
time reaches its time stamp, as a live camera's capture would.

Run with Debian's /usr/bin/python3. Prints "ready rtsp://127.0.0.1:<port>/sync"
once it listens; runs until killed.

  --port 0            RTSP port (0: any free one)
  --audio pcma|aac    G.711 A-law 8 kHz, or AAC (MPEG4-GENERIC) 48 kHz
  --transport udp|tcp
"""

import argparse
import math
import sys
import time

from gst_rtsp_common import Gst, make_factory, make_server, random_port_window, serve

WIDTH, HEIGHT, FPS = 320, 180, 25
BLOCK_MS = 20


def launch_line(audio):
    video = (
        f"appsrc name=vsrc is-live=true format=time do-timestamp=false "
        f"caps=video/x-raw,format=I420,width={WIDTH},height={HEIGHT},framerate={FPS}/1 ! "
        "x264enc tune=zerolatency speed-preset=superfast key-int-max=25 bitrate=300 "
        "option-string=\"scenecut=0:sliced-threads=0:slices=1\" ! "
        "rtph264pay name=pay0 pt=96 config-interval=0"
    )
    rate = 8000 if audio == "pcma" else 48000
    sound = (f"appsrc name=asrc is-live=true format=time do-timestamp=false "
             f"caps=audio/x-raw,format=S16LE,layout=interleaved,rate={rate},channels=1 ! ")
    if audio == "pcma":
        sound += "alawenc ! rtppcmapay name=pay1 pt=8"
    else:
        encoder = "voaacenc" if Gst.ElementFactory.find("voaacenc") else "avenc_aac"
        sound += f"audioconvert ! {encoder} bitrate=64000 ! rtpmp4gpay name=pay1 pt=97"
    return f"( {video} {sound} )", rate


class Feeder:
    """Pushes one block per need-data call, waiting for its capture moment."""

    def __init__(self, media, rate):
        self.element = media.get_element()
        self.rate = rate
        self.frame = 0
        self.block = 0
        size = WIDTH * HEIGHT
        self.black = bytes([16]) * size + bytes([128]) * (size // 2)
        self.white = bytes([235]) * size + bytes([128]) * (size // 2)
        samples = rate * BLOCK_MS // 1000
        self.silence = bytes(2 * samples)
        beep = bytearray()
        for i in range(samples):
            v = int(26000 * math.sin(2 * math.pi * 1000 * i / rate))
            beep += int(v).to_bytes(2, "little", signed=True)
        self.beep = bytes(beep)
        self.element.get_by_name("vsrc").connect("need-data", self.need_video)
        self.element.get_by_name("asrc").connect("need-data", self.need_audio)

    def wait_for(self, pts):
        clock = self.element.get_clock()
        if clock is None:
            return
        while True:
            running = clock.get_time() - self.element.get_base_time()
            ahead = pts - running
            if ahead <= 0:
                return
            time.sleep(min(ahead, 50 * Gst.MSECOND) / Gst.SECOND)

    def push(self, src, data, pts, duration):
        self.wait_for(pts)
        buf = Gst.Buffer.new_wrapped(data)
        buf.pts = pts
        buf.dts = pts
        buf.duration = duration
        src.emit("push-buffer", buf)

    def need_video(self, src, _length):
        n = self.frame
        self.frame += 1
        white = (n % FPS) < FPS // 2
        self.push(src, self.white if white else self.black, n * Gst.SECOND // FPS, Gst.SECOND // FPS)

    def need_audio(self, src, _length):
        k = self.block
        self.block += 1
        beep = (k * BLOCK_MS) % 1000 == 0
        self.push(src, self.beep if beep else self.silence, k * BLOCK_MS * Gst.MSECOND,
                  BLOCK_MS * Gst.MSECOND)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--audio", default="pcma", choices=["pcma", "aac"])
    parser.add_argument("--transport", default="udp", choices=["udp", "tcp"])
    args = parser.parse_args()

    server = make_server(args.port)
    launch, rate = launch_line(args.audio)
    factory = make_factory(launch, True, args.transport, random_port_window())
    feeders = []
    factory.connect("media-configure", lambda _factory, media: feeders.append(Feeder(media, rate)))
    server.get_mount_points().add_factory("/sync", factory)
    return serve(server, "/sync")


if __name__ == "__main__":
    sys.exit(main())
