"""Test-side client of the software token: talks SG_IO to the emulated disks
(under `softtoken run`) and termios to a serial line, and watches udev events.
Written independently of the token library so that both can be checked
against the wire. Runs on CPython 3.8 and later."""

import ctypes
import errno
import fcntl
import glob
import os
import select
import struct
import termios
import time

SG_IO = 0x2285
SG_DXFER_NONE = -1
SG_DXFER_TO_DEV = -2
SG_DXFER_FROM_DEV = -3

SIGNATURE = b"GMCAPIDF"


class SgIoHdr(ctypes.Structure):
    _fields_ = [
        ("interface_id", ctypes.c_int),
        ("dxfer_direction", ctypes.c_int),
        ("cmd_len", ctypes.c_ubyte),
        ("mx_sb_len", ctypes.c_ubyte),
        ("iovec_count", ctypes.c_ushort),
        ("dxfer_len", ctypes.c_uint),
        ("dxferp", ctypes.c_void_p),
        ("cmdp", ctypes.c_void_p),
        ("sbp", ctypes.c_void_p),
        ("timeout", ctypes.c_uint),
        ("flags", ctypes.c_uint),
        ("pack_id", ctypes.c_int),
        ("usr_ptr", ctypes.c_void_p),
        ("status", ctypes.c_ubyte),
        ("masked_status", ctypes.c_ubyte),
        ("msg_status", ctypes.c_ubyte),
        ("sb_len_wr", ctypes.c_ubyte),
        ("host_status", ctypes.c_ushort),
        ("driver_status", ctypes.c_ushort),
        ("resid", ctypes.c_int),
        ("duration", ctypes.c_uint),
        ("info", ctypes.c_uint),
    ]


class ScsiError(Exception):
    pass


class SgResult(object):
    def __init__(self, status, data, resid, sense):
        self.status = status
        self.data = data
        self.resid = resid
        self.sense = sense


class SgDevice(object):
    """An open /dev/sgN (or /dev/sdX) of an emulated disk."""

    def __init__(self, node):
        self.node = node
        self.fd = os.open(node, os.O_RDWR)

    def close(self):
        if self.fd >= 0:
            os.close(self.fd)
            self.fd = -1

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def io(self, cdb, direction, data=b"", length=0):
        """One SG_IO request; raises OSError when the request itself fails."""
        cdb_buf = ctypes.create_string_buffer(bytes(cdb), len(cdb))
        sense = ctypes.create_string_buffer(32)
        if direction == SG_DXFER_TO_DEV:
            buf = ctypes.create_string_buffer(bytes(data), len(data))
            n = len(data)
        elif direction == SG_DXFER_FROM_DEV:
            buf = ctypes.create_string_buffer(length)
            # Poison the buffer so that untouched bytes are visible.
            ctypes.memset(buf, 0xEE, length)
            n = length
        else:
            buf = None
            n = 0
        hdr = SgIoHdr()
        hdr.interface_id = ord("S")
        hdr.dxfer_direction = direction
        hdr.cmd_len = len(cdb)
        hdr.mx_sb_len = len(sense)
        hdr.dxfer_len = n
        hdr.dxferp = ctypes.addressof(buf) if buf is not None else None
        hdr.cmdp = ctypes.addressof(cdb_buf)
        hdr.sbp = ctypes.addressof(sense)
        hdr.timeout = 10000
        fcntl.ioctl(self.fd, SG_IO, hdr)
        data_in = buf.raw[: n - hdr.resid] if direction == SG_DXFER_FROM_DEV else b""
        return SgResult(hdr.status, data_in, hdr.resid, sense.raw[: hdr.sb_len_wr])

    def inquiry(self, length=36):
        return self.io([0x12, 0, 0, 0, length, 0], SG_DXFER_FROM_DEV, length=length)

    def send_frame(self, frame):
        return self.io(bytes([0xFE, 0x01]) + SIGNATURE, SG_DXFER_TO_DEV, data=frame)

    def fetch_frame(self, capacity=4096):
        return self.io(bytes([0xFE, 0x02]) + SIGNATURE, SG_DXFER_FROM_DEV, length=capacity)

    def transmit(self, apdu, capacity=4096):
        """Sends one command and returns (response data, status word)."""
        r = self.send_frame(frame(apdu))
        if r.status != 0:
            raise ScsiError("FE 01 failed with status %d" % r.status)
        r = self.fetch_frame(capacity)
        if r.status != 0:
            raise ScsiError("FE 02 failed with status %d" % r.status)
        payload = unframe(r.data)
        if len(payload) < 2:
            raise ScsiError("answer shorter than a status word")
        return payload[:-2], (payload[-2] << 8) | payload[-1]


def frame(payload):
    return bytes([0x12, len(payload) >> 8, len(payload) & 0xFF]) + bytes(payload)


def unframe(data):
    if len(data) < 3 or data[0] != 0x12:
        raise ScsiError("not a frame: %r" % bytes(data[:8]))
    n = (data[1] << 8) | data[2]
    if n > len(data) - 3:
        raise ScsiError("frame length %d exceeds the %d bytes received" % (n, len(data) - 3))
    return bytes(data[3 : 3 + n])


def gen_random(n):
    return bytes([0x80, 0x50, 0, 0, 0, n >> 8, n & 0xFF])


def get_dev_info():
    return bytes([0x80, 0x04, 0, 0, 0, 0, 0])


def devinfo_fields(record):
    return {
        "version": record[0:2],
        "manufacturer": record[4:68].rstrip(b"\0"),
        "issuer": record[68:132].rstrip(b"\0"),
        "label": record[132:164].rstrip(b"\0"),
        "serial": record[164:196].rstrip(b"\0"),
        "buffer_size": (record[224] << 8) | record[225],
    }


def sysfs_disks(vendor=None):
    """{serial-less view} list of (sg node, vendor) as a scan of sysfs sees them."""
    out = []
    for d in sorted(glob.glob("/sys/class/scsi_generic/*")):
        try:
            with open(os.path.join(d, "device", "vendor")) as f:
                v = f.read()
        except OSError:
            continue
        if vendor is None or v.strip() == vendor:
            out.append(("/dev/" + os.path.basename(d), v))
    return out


def token_nodes():
    return [node for node, _ in sysfs_disks("XOLP")]


def token_by_serial():
    """{serial: /dev/sgN} for every token, found through GetDevInfo."""
    out = {}
    for node in token_nodes():
        with SgDevice(node) as dev:
            data, sw = dev.transmit(get_dev_info())
            assert sw == 0x9000, hex(sw)
            out[devinfo_fields(data)["serial"].decode()] = node
    return out


class UdevMonitor(object):
    """udev events through libudev (ctypes)."""

    def __init__(self, subsystem=None):
        lib = ctypes.CDLL("libudev.so.1")
        lib.udev_new.restype = ctypes.c_void_p
        lib.udev_monitor_new_from_netlink.restype = ctypes.c_void_p
        lib.udev_monitor_new_from_netlink.argtypes = [ctypes.c_void_p, ctypes.c_char_p]
        lib.udev_monitor_filter_add_match_subsystem_devtype.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p]
        lib.udev_monitor_enable_receiving.argtypes = [ctypes.c_void_p]
        lib.udev_monitor_get_fd.argtypes = [ctypes.c_void_p]
        lib.udev_monitor_receive_device.restype = ctypes.c_void_p
        lib.udev_monitor_receive_device.argtypes = [ctypes.c_void_p]
        for fn in ("udev_device_get_action", "udev_device_get_sysname", "udev_device_get_subsystem"):
            getattr(lib, fn).restype = ctypes.c_char_p
            getattr(lib, fn).argtypes = [ctypes.c_void_p]
        lib.udev_device_unref.argtypes = [ctypes.c_void_p]
        self.lib = lib
        self.udev = lib.udev_new()
        self.mon = lib.udev_monitor_new_from_netlink(self.udev, b"udev")
        if subsystem:
            lib.udev_monitor_filter_add_match_subsystem_devtype(self.mon, subsystem.encode(), None)
        lib.udev_monitor_enable_receiving(self.mon)
        self.fd = lib.udev_monitor_get_fd(self.mon)

    def events(self, timeout=5.0, until=None):
        """(action, subsystem, sysname) tuples until `until(events)` holds or the time is up."""
        got = []
        deadline = time.time() + timeout
        while time.time() < deadline:
            r, _, _ = select.select([self.fd], [], [], max(0.0, deadline - time.time()))
            if not r:
                break
            dev = self.lib.udev_monitor_receive_device(self.mon)
            if not dev:
                continue
            got.append((self.lib.udev_device_get_action(dev).decode(),
                        (self.lib.udev_device_get_subsystem(dev) or b"").decode(),
                        self.lib.udev_device_get_sysname(dev).decode()))
            self.lib.udev_device_unref(dev)
            if until is not None and until(got):
                break
        return got


class SerialLine(object):
    """The host side of a serial token: raw termios, bare command out, frame back."""

    def __init__(self, path):
        self.fd = os.open(path, os.O_RDWR | os.O_NOCTTY)
        attrs = termios.tcgetattr(self.fd)
        attrs[0] = 0  # iflag
        attrs[1] = 0  # oflag
        attrs[2] = termios.CS8 | termios.CREAD | termios.CLOCAL
        attrs[3] = 0  # lflag
        attrs[4] = attrs[5] = termios.B115200
        attrs[6][termios.VMIN] = 0
        attrs[6][termios.VTIME] = 0
        termios.tcsetattr(self.fd, termios.TCSANOW, attrs)

    def close(self):
        os.close(self.fd)

    def __enter__(self):
        return self

    def __exit__(self, *exc):
        self.close()

    def write(self, data):
        os.write(self.fd, bytes(data))

    def read_available(self, wait=0.6):
        """What the line holds after `wait` seconds, as the host reads it."""
        time.sleep(wait)
        out = b""
        while True:
            r, _, _ = select.select([self.fd], [], [], 0)
            if not r:
                return out
            try:
                chunk = os.read(self.fd, 4096)
            except OSError as e:
                if e.errno in (errno.EAGAIN, errno.EIO):
                    return out
                raise
            if not chunk:
                return out
            out += chunk

    def transmit(self, apdu, wait=0.6):
        self.write(apdu)
        payload = unframe(self.read_available(wait))
        return payload[:-2], (payload[-2] << 8) | payload[-1]
