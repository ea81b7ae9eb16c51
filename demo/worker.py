"""Demo worker: lists the tokens that the VelSKF library sees and prints their device information.

The setup server hands this module out (compiled, or as source with --debug); the bootstrap
module imports it and calls main(). The VelSKF library is found through VEL_SKF_LIBRARY.
"""
import ctypes
import os
import sys

ULONG = ctypes.c_uint32
BOOL = ctypes.c_int32
DEVHANDLE = ctypes.c_void_p


class VERSION(ctypes.Structure):
    _pack_ = 1
    _fields_ = [("major", ctypes.c_ubyte), ("minor", ctypes.c_ubyte)]


class DEVINFO(ctypes.Structure):
    _pack_ = 1
    _fields_ = [
        ("Version", VERSION),
        ("Manufacturer", ctypes.c_char * 64),
        ("Issuer", ctypes.c_char * 64),
        ("Label", ctypes.c_char * 32),
        ("SerialNumber", ctypes.c_char * 32),
        ("HWVersion", VERSION),
        ("FirmwareVersion", VERSION),
        ("AlgSymCap", ULONG),
        ("AlgAsymCap", ULONG),
        ("AlgHashCap", ULONG),
        ("DevAuthAlgId", ULONG),
        ("TotalSpace", ULONG),
        ("FreeSpace", ULONG),
        ("MaxECCBufferSize", ULONG),
        ("MaxBufferSize", ULONG),
        ("Reserved", ctypes.c_ubyte * 64),
    ]


class DemoError(Exception):
    pass


def _load():
    path = os.environ.get("VEL_SKF_LIBRARY")
    if not path:
        raise DemoError("VEL_SKF_LIBRARY does not name the VelSKF library")
    loader = ctypes.WinDLL if sys.platform == "win32" else ctypes.CDLL
    try:
        library = loader(path)
    except OSError as e:
        raise DemoError("cannot load VelSKF from %s: %s" % (path, e))
    functions = {
        "SKF_EnumDev": [BOOL, ctypes.c_char_p, ctypes.POINTER(ULONG)],
        "SKF_ConnectDev": [ctypes.c_char_p, ctypes.POINTER(DEVHANDLE)],
        "SKF_GetDevInfo": [DEVHANDLE, ctypes.POINTER(DEVINFO)],
        "SKF_DisConnectDev": [DEVHANDLE],
    }
    for name, argtypes in functions.items():
        try:
            function = getattr(library, name)
        except AttributeError:
            raise DemoError("VelSKF does not export %s" % name)
        function.argtypes = argtypes
        function.restype = ULONG
    return library


def _check(name, rv):
    if rv != 0:
        raise DemoError("%s failed with 0x%08X" % (name, rv))


def _text(raw):
    return raw.split(b"\0", 1)[0].decode("gbk", "replace")


def list_tokens(library):
    size = ULONG(0)
    _check("SKF_EnumDev", library.SKF_EnumDev(1, None, ctypes.byref(size)))
    names = ctypes.create_string_buffer(max(size.value, 2))
    size = ULONG(len(names))
    _check("SKF_EnumDev", library.SKF_EnumDev(1, names, ctypes.byref(size)))
    # NUL-separated names, ended by an extra NUL; never read past what the library reported.
    raw = names.raw[:min(size.value, len(names))]
    return [n for n in raw.split(b"\0") if n]


def describe(library, name):
    device = DEVHANDLE()
    _check("SKF_ConnectDev", library.SKF_ConnectDev(name, ctypes.byref(device)))
    try:
        info = DEVINFO()
        _check("SKF_GetDevInfo", library.SKF_GetDevInfo(device, ctypes.byref(info)))
    finally:
        library.SKF_DisConnectDev(device)
    return info


def main():
    try:
        library = _load()
        names = list_tokens(library)
        print("demo worker: %d token(s)" % len(names))
        for name in names:
            info = describe(library, name)
            print("token %s: label %r, serial number %r, manufacturer %r, version %d.%d"
                  % (name.decode("gbk", "replace"), _text(info.Label),
                     _text(info.SerialNumber), _text(info.Manufacturer),
                     info.Version.major, info.Version.minor))
        sys.stdout.flush()
    except DemoError as e:
        sys.stderr.write("demo worker: %s\n" % e)
        sys.exit(2)
