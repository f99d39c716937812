"""A Secret Service (org.freedesktop.secrets) that answers as it is told, for the keyring tests.

Every search finds one unlocked item; what the service then does when asked for the item's secret
(GetSecrets, or the item's own GetSecret) is the one argument:

  answer      the secret given by --secret
  stall       never answers
  wrong-type  answers with a text instead of the secrets
  other-item  answers with the secret of another item
  large       answers with a secret of 60 MiB, near the 64 MiB that D-Bus lets an array have
  huge        answers with a secret of 100 MiB, which D-Bus does not carry (the bus drops the
              service's connection)
  no-item     (the search finds nothing)

Sessions are "plain" only, as a service may offer. It prints "ready" once it owns the name, and
runs until it is killed or --max-seconds have passed. Needs python3-dbus and python3-gi."""

import argparse
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

NAME = "org.freedesktop.secrets"
SERVICE_PATH = "/org/freedesktop/secrets"
COLLECTION = SERVICE_PATH + "/collection/login"
ITEM = COLLECTION + "/1"
OTHER_ITEM = COLLECTION + "/2"
SESSION = SERVICE_PATH + "/session/1"
SERVICE = "org.freedesktop.Secret.Service"
ITEM_IFACE = "org.freedesktop.Secret.Item"
PROPERTIES = "org.freedesktop.DBus.Properties"
SIZES = {"large": 60 << 20, "huge": 100 << 20}


class NotSupported(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.NotSupported"


class UnknownInterface(dbus.DBusException):
    _dbus_error_name = "org.freedesktop.DBus.Error.UnknownInterface"


class Behaviour:
    def __init__(self, mode, secret):
        self.mode = mode
        self.secret = secret.encode()
        self.stalled = []  # the reply callbacks of calls that are never answered

    def secret_struct(self):
        value = b"x" * SIZES[self.mode] if self.mode in SIZES else self.secret
        return dbus.Struct((dbus.ObjectPath(SESSION), dbus.ByteArray(b""), dbus.ByteArray(value),
                            "text/plain"), signature="oayays")

    def answer(self, reply, path):
        """Answers a request for the secret of `path` as the mode says."""
        if self.mode == "stall":
            self.stalled.append(reply)
        elif self.mode == "wrong-type":
            reply(dbus.String("not the secrets"))
        elif self.mode == "other-item":
            reply(dbus.Dictionary({dbus.ObjectPath(OTHER_ITEM): self.secret_struct()},
                                  signature="o(oayays)"))
        else:
            reply(dbus.Dictionary({dbus.ObjectPath(path): self.secret_struct()},
                                  signature="o(oayays)"))


class Service(dbus.service.Object):
    def __init__(self, bus, behaviour):
        super().__init__(bus, SERVICE_PATH)
        self.behaviour = behaviour

    @dbus.service.method(SERVICE, in_signature="sv", out_signature="vo")
    def OpenSession(self, algorithm, _input):
        if algorithm != "plain":
            raise NotSupported("only plain sessions")
        return dbus.String("", variant_level=1), dbus.ObjectPath(SESSION)

    @dbus.service.method(SERVICE, in_signature="a{ss}", out_signature="aoao")
    def SearchItems(self, _attributes):
        found = [] if self.behaviour.mode == "no-item" else [dbus.ObjectPath(ITEM)]
        return dbus.Array(found, signature="o"), dbus.Array([], signature="o")

    @dbus.service.method(SERVICE, in_signature="aoo", async_callbacks=("reply", "error"))
    def GetSecrets(self, items, _session, reply, error):
        self.behaviour.answer(reply, items[0] if items else ITEM)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != SERVICE:
            raise UnknownInterface(interface)
        return {"Collections": dbus.Array([dbus.ObjectPath(COLLECTION)], signature="o")}


class Item(dbus.service.Object):
    def __init__(self, bus, behaviour):
        super().__init__(bus, ITEM)
        self.behaviour = behaviour

    @dbus.service.method(ITEM_IFACE, in_signature="o", async_callbacks=("reply", "error"))
    def GetSecret(self, _session, reply, error):
        # The item's own call answers one secret, not a map; a wrong type stays a wrong type.
        def unwrap(value):
            if isinstance(value, dbus.Dictionary):
                value = list(value.values())[0]
            reply(value)
        self.behaviour.answer(unwrap, ITEM)

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        if interface != ITEM_IFACE:
            raise UnknownInterface(interface)
        return {"Locked": dbus.Boolean(False), "Label": dbus.String("an item"),
                "Attributes": dbus.Dictionary({}, signature="ss"),
                "Created": dbus.UInt64(0), "Modified": dbus.UInt64(0)}

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.GetAll(interface)[name]


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["answer", "stall", "wrong-type", "other-item", "large",
                                         "huge",
                                         "no-item"])
    parser.add_argument("--secret", default="")
    parser.add_argument("--max-seconds", type=int, default=600)
    args = parser.parse_args()
    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SessionBus()
    behaviour = Behaviour(args.mode, args.secret)
    objects = [Service(bus, behaviour), Item(bus, behaviour)]
    name = dbus.service.BusName(NAME, bus, do_not_queue=True)
    print("ready", flush=True)
    loop = GLib.MainLoop()
    GLib.timeout_add_seconds(args.max_seconds, loop.quit)
    loop.run()
    del objects, name


if __name__ == "__main__":
    sys.exit(main())
