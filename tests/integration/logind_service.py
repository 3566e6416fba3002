#!/usr/bin/env python3
"""A stand-in for systemd-logind's Inhibit call on a private bus.

Owns org.freedesktop.login1 on the bus at --address and serves
org.freedesktop.login1.Manager.Inhibit on /org/freedesktop/login1. Each granted
call hands out the write end of a fresh pipe; the read end stays here, so the
service sees (as EOF on its end) when the caller has let go of every copy.

--mode grant   every call gets a descriptor
--mode refuse  every call gets an error

The test reads what happened through test.Probe.State on the same object:
(calls, descriptors handed out, descriptors seen closed, last call's arguments).
Prints "ready" once the name is owned.
"""
import argparse
import os
import sys

import gi

gi.require_version("Gio", "2.0")
from gi.repository import Gio, GLib  # noqa: E402

NAME = "org.freedesktop.login1"
PATH = "/org/freedesktop/login1"
INTROSPECTION = """
<node>
  <interface name="org.freedesktop.login1.Manager">
    <method name="Inhibit">
      <arg name="what" type="s" direction="in"/>
      <arg name="who" type="s" direction="in"/>
      <arg name="why" type="s" direction="in"/>
      <arg name="mode" type="s" direction="in"/>
      <arg name="fd" type="h" direction="out"/>
    </method>
  </interface>
  <interface name="test.Probe">
    <method name="State">
      <arg name="calls" type="u" direction="out"/>
      <arg name="granted" type="u" direction="out"/>
      <arg name="closed" type="u" direction="out"/>
      <arg name="last" type="as" direction="out"/>
    </method>
  </interface>
</node>
"""


class Service:
    def __init__(self, mode):
        self.mode = mode
        self.calls = 0
        self.granted = 0
        self.closed = 0
        self.last = []

    def on_hang_up(self, fd, condition):
        self.closed += 1
        os.close(fd)
        print("closed", self.closed, flush=True)
        return False

    def inhibit(self, args, invocation):
        self.calls += 1
        self.last = list(args)
        print("call", self.calls, " | ".join(self.last), flush=True)
        if self.mode == "refuse":
            invocation.return_dbus_error("org.freedesktop.DBus.Error.AccessDenied", "refused by the test")
            return
        read_end, write_end = os.pipe()
        # The list owns write_end from here on: once the reply is gone, the
        # caller's copies are the only ones left.
        fds = Gio.UnixFDList.new_from_array([write_end])
        self.granted += 1
        GLib.io_add_watch(read_end, GLib.PRIORITY_DEFAULT, GLib.IO_HUP | GLib.IO_ERR, self.on_hang_up)
        invocation.return_value_with_unix_fd_list(GLib.Variant("(h)", (0,)), fds)

    def method_call(self, connection, sender, path, interface, method, params, invocation):
        if interface == "org.freedesktop.login1.Manager" and method == "Inhibit":
            self.inhibit(params.unpack(), invocation)
        elif interface == "test.Probe" and method == "State":
            invocation.return_value(GLib.Variant("(uuuas)", (self.calls, self.granted, self.closed, self.last)))
        else:
            invocation.return_dbus_error("org.freedesktop.DBus.Error.UnknownMethod", method)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--address", required=True)
    parser.add_argument("--mode", default="grant", choices=["grant", "refuse"])
    options = parser.parse_args()

    service = Service(options.mode)
    connection = Gio.DBusConnection.new_for_address_sync(
        options.address,
        Gio.DBusConnectionFlags.AUTHENTICATION_CLIENT | Gio.DBusConnectionFlags.MESSAGE_BUS_CONNECTION,
        None, None)
    node = Gio.DBusNodeInfo.new_for_xml(INTROSPECTION)
    for interface in node.interfaces:
        connection.register_object(PATH, interface, service.method_call, None, None)

    loop = GLib.MainLoop()

    def acquired(_connection, _name):
        print("ready", flush=True)

    def lost(_connection, _name):
        # A previous instance may still hold the name for a moment: the request
        # waits in the queue, so this means the bus itself went away.
        print("name lost", flush=True)
        loop.quit()

    Gio.bus_own_name_on_connection(connection, NAME, Gio.BusNameOwnerFlags.NONE, acquired, lost)
    loop.run()
    return 1


if __name__ == "__main__":
    sys.exit(main())
