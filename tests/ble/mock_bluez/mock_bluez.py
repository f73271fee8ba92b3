#!/usr/bin/python3
"""A small stand-in for the BlueZ 5.66 daemon, for tests on a private bus.

It owns org.bluez on the bus that DBUS_SYSTEM_BUS_ADDRESS names and behaves as the daemon does
where the program depends on it: Connect answers before the services are resolved, ReadValue
also changes Value, Disconnect of a live link takes a while, StartDiscovery while discovering is
refused, and without DuplicateData an advertisement that repeats the same data stays silent.

Tests drive it through one method, com.movra.MockBluez.Command on /mock, which takes and answers
a JSON text. It prints "ready" once it owns its name and quits by itself after --lifetime
seconds, so a test that goes wrong cannot keep it running.
"""

import argparse
import json
import sys

import dbus
import dbus.mainloop.glib
import dbus.service
from gi.repository import GLib

OBJECT_MANAGER = "org.freedesktop.DBus.ObjectManager"
PROPERTIES = "org.freedesktop.DBus.Properties"
ADAPTER = "org.bluez.Adapter1"
DEVICE = "org.bluez.Device1"
SERVICE = "org.bluez.GattService1"
CHARACTERISTIC = "org.bluez.GattCharacteristic1"
CONTROL = "com.movra.MockBluez"
ADAPTER_PATH = "/org/bluez/hci0"

# How long the daemon takes for what it does not answer at once, in milliseconds.
RESOLVE_MS = 30
DISCONNECT_MS = 100


class BluezError(dbus.DBusException):
    def __init__(self, name, message):
        super().__init__(message)
        self._dbus_error_name = "org.bluez.Error." + name


def full_uuid(text):
    return "0000%s-0000-1000-8000-00805f9b34fb" % text if len(text) == 4 else text


def byte_array(hex_text):
    return dbus.Array(bytes.fromhex(hex_text), signature="y")


def device_property(name, value):
    """A device property from its JSON form, typed as BlueZ sends it."""
    if name == "RSSI":
        return dbus.Int16(value)
    if name == "UUIDs":
        return dbus.Array([full_uuid(u) for u in value], signature="s")
    if name == "ManufacturerData":
        return dbus.Dictionary({dbus.UInt16(int(k)): byte_array(v) for k, v in value.items()}, signature="qv")
    if name == "ServiceData":
        return dbus.Dictionary({full_uuid(k): byte_array(v) for k, v in value.items()}, signature="sv")
    if name in ("Connected", "ServicesResolved"):
        return dbus.Boolean(value)
    return dbus.String(value)


class Root(dbus.service.Object):
    def __init__(self, bus):
        super().__init__(bus, "/")
        self.objects = {}

    @dbus.service.method(OBJECT_MANAGER, out_signature="a{oa{sa{sv}}}")
    def GetManagedObjects(self):
        return {path: obj.interfaces() for path, obj in self.objects.items()}

    @dbus.service.signal(OBJECT_MANAGER, signature="oa{sa{sv}}")
    def InterfacesAdded(self, path, interfaces):
        pass

    @dbus.service.signal(OBJECT_MANAGER, signature="oas")
    def InterfacesRemoved(self, path, interfaces):
        pass

    def export(self, obj):
        self.objects[obj.path] = obj
        self.InterfacesAdded(obj.path, obj.interfaces())

    def unexport(self, obj):
        del self.objects[obj.path]
        self.InterfacesRemoved(obj.path, [obj.interface])
        obj.remove_from_connection()


class BluezObject(dbus.service.Object):
    interface = None

    def __init__(self, bus, path, props):
        super().__init__(bus, path)
        self.path = path
        self.props = props

    def interfaces(self):
        return {self.interface: dbus.Dictionary(self.props, signature="sv")}

    def update(self, changes):
        self.props.update(changes)
        self.PropertiesChanged(self.interface, dbus.Dictionary(changes, signature="sv"), dbus.Array([], signature="s"))

    @dbus.service.method(PROPERTIES, in_signature="ss", out_signature="v")
    def Get(self, interface, name):
        return self.props[name]

    @dbus.service.method(PROPERTIES, in_signature="s", out_signature="a{sv}")
    def GetAll(self, interface):
        return dbus.Dictionary(self.props, signature="sv")

    @dbus.service.signal(PROPERTIES, signature="sa{sv}as")
    def PropertiesChanged(self, interface, changed, invalidated):
        pass


class Adapter(BluezObject):
    interface = ADAPTER

    def __init__(self, bus, mock):
        super().__init__(bus, ADAPTER_PATH, {
            "Address": dbus.String("00:1A:7D:DA:71:13"),
            "Name": dbus.String("mock"),
            "Alias": dbus.String("mock"),
            "Powered": dbus.Boolean(True),
            "Discovering": dbus.Boolean(False),
        })
        self.mock = mock
        self.filter = {}

    @dbus.service.method(ADAPTER, in_signature="a{sv}")
    def SetDiscoveryFilter(self, options):
        self.filter = {str(k): (str(v) if isinstance(v, dbus.String) else bool(v)) for k, v in options.items()}

    @dbus.service.method(ADAPTER)
    def StartDiscovery(self):
        if not self.props["Powered"]:
            raise BluezError("NotReady", "Resource Not Ready")
        if self.props["Discovering"]:
            raise BluezError("InProgress", "Operation already in progress")
        self.update({"Discovering": dbus.Boolean(True)})

    @dbus.service.method(ADAPTER)
    def StopDiscovery(self):
        if not self.props["Discovering"]:
            raise BluezError("Failed", "No discovery started")
        self.update({"Discovering": dbus.Boolean(False)})


class Characteristic(BluezObject):
    interface = CHARACTERISTIC

    def __init__(self, bus, path, service_path, desc, mock):
        super().__init__(bus, path, {
            "UUID": dbus.String(full_uuid(desc["uuid"])),
            "Service": dbus.ObjectPath(service_path),
            "Flags": dbus.Array(desc.get("flags", []), signature="s"),
            "Value": byte_array(desc.get("value", "")),
            "Notifying": dbus.Boolean(False),
        })
        self.short = desc["uuid"]
        self.mock = mock

    @dbus.service.method(CHARACTERISTIC, in_signature="a{sv}", out_signature="ay")
    def ReadValue(self, options):
        if "read" not in self.props["Flags"]:
            raise BluezError("NotPermitted", "Read not permitted")
        # As the daemon does: the value read is also published as the new Value.
        value = self.props["Value"]
        self.update({"Value": value})
        return value

    @dbus.service.method(CHARACTERISTIC, in_signature="aya{sv}")
    def WriteValue(self, value, options):
        kind = str(options.get("type", "request"))
        self.mock.writes.append([self.short, kind, bytes(value).hex()])

    @dbus.service.method(CHARACTERISTIC)
    def StartNotify(self):
        if not ({"notify", "indicate"} & set(self.props["Flags"])):
            raise BluezError("NotSupported", "Operation is not supported")
        self.update({"Notifying": dbus.Boolean(True)})

    @dbus.service.method(CHARACTERISTIC)
    def StopNotify(self):
        self.update({"Notifying": dbus.Boolean(False)})


class Service(BluezObject):
    interface = SERVICE

    def __init__(self, bus, path, device_path, uuid):
        super().__init__(bus, path, {
            "UUID": dbus.String(full_uuid(uuid)),
            "Device": dbus.ObjectPath(device_path),
            "Primary": dbus.Boolean(True),
        })


class Device(BluezObject):
    interface = DEVICE

    def __init__(self, bus, mock, address, props, gatt, resolve):
        path = ADAPTER_PATH + "/dev_" + address.replace(":", "_")
        typed = {
            "Address": dbus.String(address),
            "AddressType": dbus.String("public"),
            "Adapter": dbus.ObjectPath(ADAPTER_PATH),
            # Never absent: a nameless device's alias is its address with dashes.
            "Alias": dbus.String(props.get("Name", address.replace(":", "-"))),
            "Paired": dbus.Boolean(False),
            "Connected": dbus.Boolean(False),
            "ServicesResolved": dbus.Boolean(False),
            "UUIDs": dbus.Array([], signature="s"),
        }
        typed.update({k: device_property(k, v) for k, v in props.items()})
        super().__init__(bus, path, typed)
        self.bus = bus
        self.mock = mock
        self.gatt = gatt
        self.gatt_objects = []
        self.auto_resolve = resolve == "auto"

    def resolve(self):
        if not self.props["Connected"] or self.gatt_objects:
            return False
        handle = 0x000a
        for service in self.gatt:
            service_path = "%s/service%04x" % (self.path, handle)
            handle += 1
            self.gatt_objects.append(Service(self.bus, service_path, self.path, service["uuid"]))
            for desc in service.get("characteristics", []):
                chr_path = "%s/char%04x" % (service_path, handle)
                handle += 2
                self.gatt_objects.append(Characteristic(self.bus, chr_path, service_path, desc, self.mock))
        for obj in self.gatt_objects:
            self.mock.root.export(obj)
        self.update({"ServicesResolved": dbus.Boolean(True)})
        return False

    def drop_link(self):
        if self.props["ServicesResolved"]:
            self.update({"ServicesResolved": dbus.Boolean(False)})
        for obj in reversed(self.gatt_objects):
            self.mock.root.unexport(obj)
        self.gatt_objects = []
        if self.props["Connected"]:
            self.update({"Connected": dbus.Boolean(False)})

    def characteristic(self, uuid):
        for obj in self.gatt_objects:
            if isinstance(obj, Characteristic) and obj.short == uuid:
                return obj
        return None

    @dbus.service.method(DEVICE, async_callbacks=("done", "failed"))
    def Connect(self, done, failed):
        if self.props["Connected"]:
            failed(BluezError("AlreadyConnected", "Already Connected"))
            return
        self.update({"Connected": dbus.Boolean(True)})
        done()
        if self.auto_resolve:
            GLib.timeout_add(RESOLVE_MS, self.resolve)

    @dbus.service.method(DEVICE, async_callbacks=("done", "failed"))
    def Disconnect(self, done, failed):
        def finish():
            self.drop_link()
            done()
            return False
        GLib.timeout_add(DISCONNECT_MS, finish)


class Mock(dbus.service.Object):
    def __init__(self, bus, loop, with_adapter):
        super().__init__(bus, "/mock")
        self.bus = bus
        self.loop = loop
        self.root = Root(bus)
        self.adapter = None
        self.devices = {}
        self.writes = []
        if with_adapter:
            self.adapter = Adapter(bus, self)
            self.root.export(self.adapter)

    @dbus.service.method(CONTROL, in_signature="s", out_signature="s")
    def Command(self, text):
        command = json.loads(text)
        return json.dumps(getattr(self, "op_" + command.pop("op"))(**command), sort_keys=True)

    def op_add_device(self, address, props=None, gatt=None, resolve="auto"):
        """resolve: "auto" resolves the services a moment after Connect; "manual" waits for the
        resolve command."""
        device = Device(self.bus, self, address, props or {}, gatt or [], resolve)
        self.devices[address] = device
        self.root.export(device)
        return {"path": device.path}

    def op_advertise(self, address, props):
        """Properties heard in an advertisement: only while discovering, and an unchanged value
        only when the discovery filter asks for duplicate data."""
        if not self.adapter.props["Discovering"]:
            return {"sent": False}
        device = self.devices[address]
        duplicates = self.adapter.filter.get("DuplicateData", False)
        changes = {}
        for name, value in props.items():
            typed = device_property(name, value)
            if duplicates or device.props.get(name) != typed:
                changes[name] = typed
        if changes:
            device.update(changes)
        return {"sent": bool(changes)}

    def op_notify(self, address, characteristic, value):
        chr = self.devices[address].characteristic(characteristic)
        if chr is None or not chr.props["Notifying"]:
            return {"sent": False}
        chr.update({"Value": byte_array(value)})
        return {"sent": True}

    def op_resolve(self, address):
        self.devices[address].resolve()
        return {}

    def op_drop_link(self, address):
        self.devices[address].drop_link()
        return {}

    def op_remove_device(self, address):
        device = self.devices.pop(address)
        device.drop_link()
        self.root.unexport(device)
        return {}

    def op_power(self, on):
        self.adapter.update({"Powered": dbus.Boolean(on)})
        return {}

    def op_remove_adapter(self):
        for address in list(self.devices):
            self.op_remove_device(address)
        self.root.unexport(self.adapter)
        self.adapter = None
        return {}

    def op_state(self):
        return {
            "writes": self.writes,
            "filter": self.adapter.filter if self.adapter else {},
            "discovering": bool(self.adapter.props["Discovering"]) if self.adapter else False,
        }

    def op_quit(self):
        # Leave after this answer is on its way.
        GLib.idle_add(self.loop.quit)
        return {}


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--no-adapter", action="store_true")
    parser.add_argument("--lifetime", type=int, default=60)
    args = parser.parse_args()

    dbus.mainloop.glib.DBusGMainLoop(set_as_default=True)
    bus = dbus.SystemBus()
    loop = GLib.MainLoop()
    mock = Mock(bus, loop, not args.no_adapter)
    name = dbus.service.BusName("org.bluez", bus, do_not_queue=True)
    GLib.timeout_add_seconds(args.lifetime, loop.quit)
    print("ready", flush=True)
    loop.run()
    del name, mock


if __name__ == "__main__":
    sys.exit(main())
