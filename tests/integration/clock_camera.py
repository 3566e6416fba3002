#!/usr/bin/python3
"""A camera whose pictures show the moment they were taken: gst-rtsp-server
on 127.0.0.1 with live H.264 whose top band holds 32 blocks, black or white,
the bits (most significant first) of the wall clock in milliseconds, modulo
2^32, when the picture was made. Tests read the time back from each decoded
picture.

Run with Debian's /usr/bin/python3 (the gi module). Prints
"ready rtsp://127.0.0.1:<port>" once it listens, and runs until killed.

  --port 0 --path /live --fps 25 --gop 25 --bitrate 1000 (kbit/s)
"""

import argparse
import random
import signal
import sys
import time

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtspServer  # noqa: E402

WIDTH, HEIGHT, BAND = 640, 360, 64
BLOCK = WIDTH // 32


def frame(ms):
    bits = [(ms >> (31 - i)) & 1 for i in range(32)]
    row = b"".join((b"\xeb" if bit else b"\x10") * BLOCK for bit in bits)
    # Below the band a grey ramp that moves, so frames differ as a scene does.
    shift = (ms // 40) % 256
    ramp = bytes((x + shift) % 200 + 28 for x in range(WIDTH))
    luma = row * BAND + ramp * (HEIGHT - BAND)
    chroma = b"\x80" * (WIDTH * HEIGHT // 2)
    return luma + chroma


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    parser.add_argument("--path", default="/live")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--gop", type=int, default=25)
    parser.add_argument("--bitrate", type=int, default=1000)
    args = parser.parse_args()

    Gst.init(None)
    low_port = 30000 + 2 * random.randrange(0, 4500)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))

    launch = (
        f"( appsrc name=src is-live=true do-timestamp=true format=time "
        f"caps=video/x-raw,format=I420,width={WIDTH},height={HEIGHT},framerate={args.fps}/1 ! "
        f"queue ! x264enc tune=zerolatency speed-preset=superfast key-int-max={args.gop} "
        f"bitrate={args.bitrate} option-string=\"scenecut=0:sliced-threads=0:slices=1\" ! "
        f"video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=0 )"
    )
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(True)
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range("127.0.0.1", "127.0.0.1", low_port, low_port + 999, 0)
    factory.set_address_pool(pool)

    def configure(_factory, media):
        src = media.get_element().get_by_name("src")
        period = 1000 // args.fps

        def push():
            ms = int(time.time() * 1000) & 0xFFFFFFFF
            result = src.emit("push-buffer", Gst.Buffer.new_wrapped(frame(ms)))
            return result == Gst.FlowReturn.OK

        push()
        GLib.timeout_add(period, push)

    factory.connect("media-configure", configure)
    server.get_mount_points().add_factory(args.path, factory)
    if server.attach(None) == 0:
        print("error: cannot listen", flush=True)
        return 1
    print(f"ready rtsp://127.0.0.1:{server.get_bound_port()}", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()
    return 0


if __name__ == "__main__":
    sys.exit(main())
