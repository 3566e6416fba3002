#!/usr/bin/python3
"""The recorder benchmark's camera: gst-rtsp-server on 127.0.0.1 with one
shared 1920x1080 H.264 stream at a constant 4 Mbit/s (x264 CBR with filler
data, as cameras set to CBR send it), key frame every 2 s, no audio.

Run with Debian's /usr/bin/python3. Prints "ready rtsp://127.0.0.1:<port>"
(the stream is at /live); runs until killed.

  --port 0   RTSP port (0: any free one)
"""

import argparse
import random
import signal
import sys

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402

LAUNCH = (
    "( videotestsrc is-live=true pattern=ball ! "
    "video/x-raw,width=1920,height=1080,framerate=25/1 ! timeoverlay ! videoconvert ! "
    "x264enc tune=zerolatency speed-preset=superfast key-int-max=50 bitrate=4000 "
    "vbv-buf-capacity=1000 "
    "option-string=\"scenecut=0:sliced-threads=0:slices=1:nal-hrd=cbr:force-cfr=1\" ! "
    "rtph264pay name=pay0 pt=96 config-interval=0 )"
)


def not_seekable(media):
    """A live camera cannot seek: answer the media's SEEKING query with "no", so
    a new client's PLAY with a Range does not flush the shared pipeline under
    the clients already playing."""
    pay = media.get_element().get_by_name("pay0")
    if pay is None:
        return

    def on_query(_pad, info):
        query = info.get_query()
        if query is not None and query.type == Gst.QueryType.SEEKING:
            query.set_seeking(Gst.Format.TIME, False, 0, -1)
            return Gst.PadProbeReturn.HANDLED
        return Gst.PadProbeReturn.OK

    pay.get_static_pad("src").add_probe(Gst.PadProbeType.QUERY_UPSTREAM, on_query)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=0)
    args = parser.parse_args()
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address("127.0.0.1")
    server.set_service(str(args.port))
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(LAUNCH)
    # One pipeline for every client, never seeked: a new client's PLAY must
    # not disturb the others.
    factory.set_shared(True)
    factory.set_protocols(GstRtsp.RTSPLowerTrans.UDP | GstRtsp.RTSPLowerTrans.TCP)
    low = 30000 + 2 * random.randrange(0, 4000)
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range("127.0.0.1", "127.0.0.1", low, low + 1999, 0)
    factory.set_address_pool(pool)
    factory.connect("media-configure", lambda _f, media: not_seekable(media))
    server.get_mount_points().add_factory("/live", factory)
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
