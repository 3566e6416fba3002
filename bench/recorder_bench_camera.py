#!/usr/bin/python3
"""The recorder benchmark's camera: gst-rtsp-server on 127.0.0.1 with one
shared 1920x1080 H.264 stream at a constant 4 Mbit/s (x264 CBR with filler
data, as cameras set to CBR send it), key frame every 2 s, no audio.

Run with Debian's /usr/bin/python3. Prints "ready rtsp://127.0.0.1:<port>"
(the stream is at /live); runs until killed.

  --port 0   RTSP port (0: any free one)
"""

import argparse
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "tests", "integration"))
from gst_rtsp_common import Gst, make_factory, make_server, random_port_window, serve  # noqa: E402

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
    server = make_server(args.port)
    # One pipeline for every client, never seeked: a new client's PLAY must
    # not disturb the others.
    factory = make_factory(LAUNCH, True, "both", random_port_window(2000))
    factory.connect("media-configure", lambda _f, media: not_seekable(media))
    server.get_mount_points().add_factory("/live", factory)
    return serve(server)


if __name__ == "__main__":
    sys.exit(main())
