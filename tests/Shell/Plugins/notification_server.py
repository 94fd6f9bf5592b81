#!/usr/bin/env python3
"""A small desktop notification service for tests: owns org.freedesktop.Notifications on
the session bus it is given (never start it on a real desktop's bus) and speaks the
protocol's core.

Standard output, one JSON object a line: {"ready": true} once the name is owned, then
{"notify": id, "app": …, "summary": …, "body": …, "actions": […], "replaces": …} and
{"close": id} as calls arrive. Standard input, one command a line: "click <id>" emits
ActionInvoked(id, "default"); "quit" ends it.
"""
import json
import sys
import threading

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def say(**fields):
    sys.stdout.write(json.dumps(fields) + "\n")
    sys.stdout.flush()


class Notifications(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, PATH)
        self.last_id = 0

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app, replaces, icon, summary, body, actions, hints, timeout):
        if replaces:
            nid = int(replaces)
        else:
            self.last_id += 1
            nid = self.last_id
        say(notify=nid, app=str(app), summary=str(summary), body=str(body),
            actions=[str(a) for a in actions], replaces=int(replaces),
            entry=str(hints.get("desktop-entry", "")))
        return dbus.UInt32(nid)

    @dbus.service.method(NAME, in_signature="u", out_signature="")
    def CloseNotification(self, nid):
        say(close=int(nid))
        self.NotificationClosed(nid, dbus.UInt32(3))

    @dbus.service.method(NAME, in_signature="", out_signature="as")
    def GetCapabilities(self):
        return ["actions", "body"]

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("mox-test-notifications", "mox", "1", "1.2")

    @dbus.service.signal(NAME, signature="us")
    def ActionInvoked(self, nid, action):
        pass

    @dbus.service.signal(NAME, signature="uu")
    def NotificationClosed(self, nid, reason):
        pass


def main():
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    service = Notifications(bus)
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    loop = GLib.MainLoop()

    def command(line):
        parts = line.split()
        if parts[:1] == ["click"] and len(parts) == 2:
            service.ActionInvoked(dbus.UInt32(int(parts[1])), "default")
        elif parts[:1] == ["quit"]:
            loop.quit()
        return False

    def read():
        for line in sys.stdin:
            GLib.idle_add(command, line)
        GLib.idle_add(loop.quit)

    threading.Thread(target=read, daemon=True).start()
    say(ready=True, name=str(name.get_name()))
    loop.run()


if __name__ == "__main__":
    main()
