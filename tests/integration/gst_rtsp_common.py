"""What every gst-rtsp-server camera of the tests and benchmarks shares: a
server on 127.0.0.1 only, media factories whose UDP ports come from a
loopback pool, the "ready <url>" line the C++ side waits for, and a main
loop that ends on SIGTERM or SIGINT. Run with Debian's /usr/bin/python3."""

import random
import signal

import gi

gi.require_version("Gst", "1.0")
gi.require_version("GstRtsp", "1.0")
gi.require_version("GstRtspServer", "1.0")
from gi.repository import GLib, Gst, GstRtsp, GstRtspServer  # noqa: E402,F401

PROTOCOLS = {
    "udp": GstRtsp.RTSPLowerTrans.UDP,
    "tcp": GstRtsp.RTSPLowerTrans.TCP,
    "both": GstRtsp.RTSPLowerTrans.UDP | GstRtsp.RTSPLowerTrans.TCP,
}


def random_port_window(size=1000):
    """An even first port in 30000-39999 and the last of size ports, so cameras
    of tests running side by side rarely meet."""
    low = 30000 + 2 * random.randrange(0, (10000 - size) // 2)
    return low, low + size - 1


def make_server(port, address="127.0.0.1"):
    """address: 127.0.0.1, or an address of a test's own network namespace."""
    Gst.init(None)
    server = GstRtspServer.RTSPServer()
    server.set_address(address)
    server.set_service(str(port))
    return server


def make_factory(launch, shared, transport, ports, address="127.0.0.1"):
    """transport: "udp", "tcp" or "both"; ports: (low, high) of the pool.
    Loopback only: without a pool the server binds its UDP ports on every
    address."""
    factory = GstRtspServer.RTSPMediaFactory()
    factory.set_launch(launch)
    factory.set_shared(shared)
    factory.set_protocols(PROTOCOLS[transport])
    pool = GstRtspServer.RTSPAddressPool()
    pool.add_range(address, address, ports[0], ports[1], 0)
    factory.set_address_pool(pool)
    return factory


def serve(server, path=""):
    """Listens, prints "ready rtsp://<address>:<port><path>" and runs until
    SIGTERM or SIGINT; returns the exit code."""
    if server.attach(None) == 0:
        print("error: cannot listen", flush=True)
        return 1
    print(f"ready rtsp://{server.get_address()}:{server.get_bound_port()}{path}", flush=True)
    loop = GLib.MainLoop()
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGTERM, loop.quit)
    GLib.unix_signal_add(GLib.PRIORITY_DEFAULT, signal.SIGINT, loop.quit)
    loop.run()
    return 0
