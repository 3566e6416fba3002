#!/usr/bin/python3
"""A camera for the tests: gst-rtsp-server on 127.0.0.1 with live H.264 or
H.265 video (clock overlay), optional audio, optional Basic or Digest
authentication, over UDP, TCP or both.

Run with Debian's /usr/bin/python3 (the gi module). Prints
"ready rtsp://127.0.0.1:<port>" on standard output once it listens, and runs
until killed.

  --port 8554                     RTSP port (0: any free one)
  --mount /live[:CODEC[:AUDIO]]   repeatable; defaults to --codec and --audio
  --codec h264|h265
  --audio none|pcma|pcmu|l16|aac
  --audio-rate 8000 --audio-channels 1   (L16 and AAC; G.711 is always 8000 Hz mono)
  --auth none|basic|digest --user admin --password secret
  --transport udp|tcp|both
  --gop 25                        key-frame interval in frames
  --bframes 0                     B-frames between reference pictures (pictures out of order)
  --video-ssrc 0x12345678         the video's RTP SSRC (default: random)
  --size 640x360 --fps 25 --bitrate 1000 (kbit/s)
  --preset superfast              x265 speed preset of the camera without B-frames
  --pattern ball                  videotestsrc pattern (ball, red, smpte, ...)
  --udp-ports LOW-HIGH            server-side RTP/RTCP ports (loopback pool); by
                                  default a random 1000-port window in 30000-39999,
                                  so cameras of tests running side by side rarely meet
  --shared / --no-shared          one pipeline for every client (default shared)
  --sent-pictures FILE            log every video picture sent, with its RTP time
                                  and sending time (sent_pictures.py), and each PLAY
"""

import argparse
import sys

from gst_rtsp_common import Gst, GstRtsp, GstRtspServer, make_factory, make_server, random_port_window, serve


def video_branch(codec, width, height, fps, gop, bitrate, pattern="ball", bframes=0, preset="superfast"):
    source = (
        f"videotestsrc is-live=true pattern={pattern} ! "
        f"video/x-raw,width={width},height={height},framerate={fps}/1 ! "
        f"timeoverlay font-desc=\"Sans 24\" ! videoconvert ! "
    )
    # B-frames as a camera's "high profile" sends them: a fixed pattern, the
    # pictures out of order on the wire (zerolatency would switch them off).
    if codec == "h264" and bframes > 0:
        return source + (
            f"x264enc speed-preset=superfast bframes={bframes} b-adapt=false key-int-max={gop} "
            f"bitrate={bitrate} option-string=\"scenecut=0:sliced-threads=0:slices=1\" ! "
            f"video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=-1"
        )
    if codec == "h265" and bframes > 0:
        return source + (
            f"x265enc speed-preset=superfast key-int-max={gop} bitrate={bitrate} "
            f"option-string=\"scenecut=0:open-gop=0:repeat-headers=1:info=0:bframes={bframes}:"
            f"b-adapt=0:b-pyramid=0:rc-lookahead={bframes + 1}\" ! "
            f"rtph265pay name=pay0 pt=96 config-interval=0"
        )
    if codec == "h264":
        # One slice per picture and no scene cuts, like a camera.
        return source + (
            f"x264enc tune=zerolatency speed-preset=superfast key-int-max={gop} bitrate={bitrate} "
            f"option-string=\"scenecut=0:sliced-threads=0:slices=1\" ! "
            f"video/x-h264,profile=main ! rtph264pay name=pay0 pt=96 config-interval=0"
        )
    if codec == "h265":
        # IDR pictures with VPS/SPS/PPS in front of each, like a camera.
        return source + (
            f"x265enc tune=zerolatency speed-preset={preset} key-int-max={gop} bitrate={bitrate} "
            f"option-string=\"scenecut=0:open-gop=0:repeat-headers=1:info=0\" ! "
            f"rtph265pay name=pay0 pt=96 config-interval=0"
        )
    raise SystemExit(f"unknown codec {codec}")


def audio_branch(kind, rate, channels):
    if kind == "none":
        return ""
    source = (
        f" audiotestsrc is-live=true wave=sine freq=440 volume=0.3 ! audioconvert ! audioresample ! "
    )
    # G.711 on its static payload types is 8000 Hz mono (RFC 3551).
    if kind == "pcma":
        return source + "audio/x-raw,rate=8000,channels=1 ! alawenc ! rtppcmapay name=pay1 pt=8"
    if kind == "pcmu":
        return source + "audio/x-raw,rate=8000,channels=1 ! mulawenc ! rtppcmupay name=pay1 pt=0"
    if kind == "l16":
        return source + (
            f"audio/x-raw,format=S16BE,rate={rate},channels={channels} ! rtpL16pay name=pay1 pt=97"
        )
    if kind == "aac":
        encoder = "voaacenc" if Gst.ElementFactory.find("voaacenc") else "avenc_aac"
        return source + (
            f"audio/x-raw,rate={rate},channels={channels} ! {encoder} bitrate=32000 ! "
            f"rtpmp4gpay name=pay1 pt=97"
        )
    raise SystemExit(f"unknown audio kind {kind}")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--port", type=int, default=8554)
    parser.add_argument("--address", default="127.0.0.1")
    parser.add_argument("--mount", action="append", default=[])
    parser.add_argument("--codec", default="h264", choices=["h264", "h265"])
    parser.add_argument("--audio", default="none", choices=["none", "pcma", "pcmu", "l16", "aac"])
    parser.add_argument("--audio-rate", type=int, default=8000)
    parser.add_argument("--audio-channels", type=int, default=1)
    parser.add_argument("--auth", default="none", choices=["none", "basic", "digest"])
    parser.add_argument("--user", default="admin")
    parser.add_argument("--password", default="secret")
    parser.add_argument("--transport", default="both", choices=["udp", "tcp", "both"])
    parser.add_argument("--gop", type=int, default=25)
    parser.add_argument("--bframes", type=int, default=0)
    parser.add_argument("--size", default="640x360")
    parser.add_argument("--fps", type=int, default=25)
    parser.add_argument("--bitrate", type=int, default=1000)
    # ultrafast: a large H.265 picture that a busy machine still encodes live
    parser.add_argument("--preset", default="superfast")
    parser.add_argument("--pattern", default="ball")
    parser.add_argument("--udp-ports", default="")
    parser.add_argument("--video-ssrc", type=lambda v: int(v, 0), default=None)
    parser.add_argument("--shared", dest="shared", action="store_true", default=True)
    parser.add_argument("--no-shared", dest="shared", action="store_false")
    parser.add_argument("--sent-pictures", default="")
    args = parser.parse_args()

    server = make_server(args.port, args.address)
    width, height = (int(v) for v in args.size.lower().split("x"))
    if args.udp_ports:
        ports = tuple(int(v) for v in args.udp_ports.split("-"))
    else:
        ports = random_port_window()

    if args.auth != "none":
        auth = GstRtspServer.RTSPAuth()
        token = GstRtspServer.RTSPToken()
        token.set_string(GstRtspServer.RTSP_TOKEN_MEDIA_FACTORY_ROLE, "user")
        if args.auth == "basic":
            auth.add_basic(GstRtspServer.RTSPAuth.make_basic(args.user, args.password), token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.BASIC)
        else:
            auth.add_digest(args.user, args.password, token)
            auth.set_supported_methods(GstRtsp.RTSPAuthMethod.DIGEST)
        server.set_auth(auth)

    mounts = server.get_mount_points()
    for spec in args.mount or ["/live"]:
        pieces = spec.split(":")
        path = pieces[0]
        codec = pieces[1] if len(pieces) > 1 and pieces[1] else args.codec
        audio = pieces[2] if len(pieces) > 2 and pieces[2] else args.audio
        launch = "( " + video_branch(codec, width, height, args.fps, args.gop, args.bitrate, args.pattern,
                                     args.bframes, args.preset)
        if args.video_ssrc is not None:
            # A known SSRC, for tests that send packets of their own on it.
            launch = launch.replace("name=pay0", f"name=pay0 ssrc={args.video_ssrc}")
        launch += audio_branch(audio, args.audio_rate, args.audio_channels) + " )"
        factory = make_factory(launch, args.shared, args.transport, ports, args.address)
        if args.auth != "none":
            factory.add_role_from_structure(
                Gst.Structure.new_from_string(
                    "user, media.factory.access=(boolean)true, media.factory.construct=(boolean)true"
                )
            )
        if args.sent_pictures:
            from sent_pictures import SentPictures

            SentPictures(args.sent_pictures, codec).watch(server, factory)
        mounts.add_factory(path, factory)

    return serve(server)


if __name__ == "__main__":
    sys.exit(main())
