"""A desktop notification service of the tests' own, on the bus that DBUS_SESSION_BUS_ADDRESS
names: it takes org.freedesktop.Notifications and records every Notify, one JSON line each in
RECORD, with what the reports in FOLDER held at that moment (their SHA-256, or null when
absent), so a test can tell whether the notice came after both were written.

    notification_service.py RECORD FOLDER FULL SHORT [--silent]

--silent takes the name and never answers: a service that hangs. It prints "ready" once it owns
the name. Debian's python3-dbus and python3-gi: run it with /usr/bin/python3.
"""
import hashlib
import json
import os
import sys

import dbus
import dbus.service
from dbus.mainloop.glib import DBusGMainLoop
from gi.repository import GLib

NAME = "org.freedesktop.Notifications"
PATH = "/org/freedesktop/Notifications"


def digest(path):
    try:
        with open(path, "rb") as report:
            return hashlib.sha256(report.read()).hexdigest()
    except FileNotFoundError:
        return None


class Service(dbus.service.Object):
    def __init__(self, bus, record, folder, reports, silent):
        super().__init__(bus, PATH)
        self.record, self.folder, self.reports, self.silent = record, folder, reports, silent
        self.count = 0

    @dbus.service.method(NAME, in_signature="", out_signature="as",
                         async_callbacks=("reply", "error"))
    def GetCapabilities(self, reply, error):
        if not self.silent:
            reply(["body", "body-hyperlinks", "body-markup"])

    @dbus.service.method(NAME, in_signature="", out_signature="ssss")
    def GetServerInformation(self):
        return ("trelvano-test", "trelvano", "1", "1.2")

    @dbus.service.method(NAME, in_signature="susssasa{sv}i", out_signature="u")
    def Notify(self, app_name, replaces_id, app_icon, summary, body, actions, hints, timeout):
        self.count += 1
        entry = {
            "app_name": str(app_name), "replaces_id": int(replaces_id),
            "app_icon": str(app_icon), "summary": str(summary), "body": str(body),
            "actions": [str(a) for a in actions],
            "hints": {str(k): (list(map(str, v)) if isinstance(v, dbus.Array) else str(v))
                      for k, v in hints.items()},
            "expire_timeout": int(timeout),
            "reports": {name: digest(os.path.join(self.folder, name)) for name in self.reports},
        }
        with open(self.record, "a") as out:
            out.write(json.dumps(entry) + "\n")
        return dbus.UInt32(self.count)


def main():
    record, folder, full, short = sys.argv[1:5]
    silent = "--silent" in sys.argv[5:]
    DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    Service(bus, record, folder, [full, short], silent)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    try:
        loop.run()
    finally:
        del name


if __name__ == "__main__":
    main()
