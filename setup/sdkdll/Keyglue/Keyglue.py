"""Keyglue: the token and file-envelope operations of VelSKF and VelSDK for the application's
scripts.

Importing the module loads the libraries from one directory and does nothing else. Its ten
functions only convert: texts (names, PINs, paths) go down as NUL-terminated byte strings,
public keys as hexadecimal text of their 64-byte raw form (X || Y), session keys as 32
hexadecimal digits; results come back as integers, texts, dictionaries, or None where data
would come back and the library failed. All token and cryptographic work happens in the
libraries.

An open token is a handle object (a ctypes c_void_p holding the SDK's token handle): true while
open, false once VEL_SKF_FreeHandle has released it. The foreign calls release the interpreter
lock, so scripts on several threads may call in at once; one handle belongs to one thread at a
time. Built into an extension module with Cython; the source runs on CPython 3.8 and later.
"""
import ctypes
import operator
import os
import re
import sys

_WINDOWS = sys.platform == "win32"

if _WINDOWS:
    # VelSDK.dll is linked against the crypto library when one is shipped beside it; a VelSDK.dll
    # that carries its crypto inside needs no separate file.
    _CRYPTO_FILE = "libVelGmCrypto-1_1.dll"
    _SKF_FILE = "VelSKF.dll"
    _SDK_FILE = "VelSDK.dll"
else:
    # libgcrypt is the crypto library here. It is a system library that libVelSDK.so names as
    # its dependency, so it is loaded by its shared-object name rather than from sdk_path.
    _CRYPTO_FILE = "libgcrypt.so.20"
    _SKF_FILE = "libVelSKF.so"
    _SDK_FILE = "libVelSDK.so"

_ULONG = ctypes.c_uint32
_PULONG = ctypes.POINTER(ctypes.c_uint32)
_PHANDLE = ctypes.POINTER(ctypes.c_void_p)

_RAW_PUBLIC_KEY_SIZE = 64
_SESSION_KEY_SIZE = 16
_NAME_LIST_SIZE = 512
_PUBLIC_KEY_BLOB_BUFFER = 256
_PUBLIC_KEY_BLOB_SIZE = 132  # ECCPUBLICKEYBLOB: BitLen, then X and Y in 64-byte fields
_NO_HANDLE = -1


def _library_directory():
    argv = getattr(sys, "argv", None) or [""]
    if re.match(r".*\.exe$", os.path.basename(argv[0])):
        return os.path.dirname(os.path.realpath(argv[0]))
    return os.path.dirname(os.path.realpath(__file__))


sdk_path = _library_directory()
if not _WINDOWS:
    dllHandle_GmSSL = ctypes.CDLL(_CRYPTO_FILE)
elif os.path.exists(os.path.join(sdk_path, _CRYPTO_FILE)):
    dllHandle_GmSSL = ctypes.CDLL(os.path.join(sdk_path, _CRYPTO_FILE))
else:
    dllHandle_GmSSL = None
if _WINDOWS:
    dllHandle_VelSKF = ctypes.windll.LoadLibrary(os.path.join(sdk_path, _SKF_FILE))
else:
    dllHandle_VelSKF = ctypes.CDLL(os.path.join(sdk_path, _SKF_FILE))
dllHandle_VelSDK = ctypes.CDLL(os.path.join(sdk_path, _SDK_FILE))


def _bind(library, name, restype, argtypes):
    try:
        function = getattr(library, name)
    except AttributeError:
        return None
    function.restype = restype
    function.argtypes = argtypes
    return function


_SKF_EnumDev = _bind(dllHandle_VelSKF, "SKF_EnumDev", _ULONG,
                     [ctypes.c_int32, ctypes.c_char_p, _PULONG])
_SDK = {
    "VEL_SKF_GetHandle": (_ULONG, [ctypes.c_char_p, _PHANDLE]),
    "VEL_SKF_FreeHandle": (_ULONG, [_PHANDLE]),
    "VEL_SKF_VerifyPIN": (_ULONG, [ctypes.c_void_p, ctypes.c_char_p, _PULONG]),
    "VEL_SKF_ChangePIN": (_ULONG, [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_char_p, _PULONG]),
    "VEL_SKF_GetPINInfo": (_ULONG, [ctypes.c_void_p, _PULONG, _PULONG, _PULONG]),
    "VEL_SKF_ExportPublicKey": (_ULONG, [ctypes.c_void_p, ctypes.c_int32, ctypes.c_char_p,
                                         _PULONG]),
    "VEL_FileEncryptAndSign_V2": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_int32,
                                                 ctypes.POINTER(ctypes.c_char_p), ctypes.c_int32,
                                                 ctypes.c_char_p, ctypes.c_char_p,
                                                 ctypes.c_char_p]),
    "VEL_FileDecryptAndVerify_V2": (ctypes.c_int, [ctypes.c_void_p, ctypes.c_char_p,
                                                   ctypes.c_char_p, ctypes.c_char_p,
                                                   ctypes.c_char_p]),
}
_sdk_functions = dict((name, _bind(dllHandle_VelSDK, name, restype, argtypes))
                      for name, (restype, argtypes) in _SDK.items())


def _sdk(name):
    function = _sdk_functions[name]
    if function is None:
        raise OSError("%s does not export %s" % (_SDK_FILE, name))
    return function


def _handle(keyhandler):
    """The handle object's address, or None for no handle (None, or an object holding null)."""
    if keyhandler is None:
        return None
    if not isinstance(keyhandler, ctypes.c_void_p):
        raise TypeError("keyhandler must be a handle from VEL_SKF_GetHandle or None, not %s"
                        % type(keyhandler).__name__)
    return keyhandler.value


def _no_nul(data, what):
    if b"\0" in data:
        raise ValueError("%s contains a NUL character" % what)
    return data


def _pin(text, what):
    """A PIN in the token's code page: the same bytes on every platform."""
    if not isinstance(text, str):
        raise TypeError("%s must be text, not %s" % (what, type(text).__name__))
    return _no_nul(text.encode("gbk"), what)


def _path(name, what):
    """A file name as the platform's file functions take it: the Windows ANSI code page (gbk),
    the file-system encoding elsewhere."""
    name = os.fspath(name)
    if isinstance(name, str):
        name = name.encode("gbk") if _WINDOWS else os.fsencode(name)
    elif not isinstance(name, bytes):
        raise TypeError("%s must be text, not %s" % (what, type(name).__name__))
    return _no_nul(name, what)


def _int32(value, what):
    value = operator.index(value)
    if not -2 ** 31 <= value < 2 ** 31:
        raise ValueError("%s does not fit in 32 bits: %d" % (what, value))
    return value


def _key(hex_text, size, what):
    if not isinstance(hex_text, str):
        raise TypeError("%s must be hexadecimal text, not %s" % (what, type(hex_text).__name__))
    data = bytes.fromhex(hex_text)
    if len(data) != size:
        raise ValueError("%s must be %d hexadecimal digits, not %d"
                         % (what, 2 * size, len(hex_text.replace(" ", ""))))
    return data


def VEL_SKF_EnumDev():
    """The first present token's name, "" when none is present, None when listing failed."""
    names = ctypes.create_string_buffer(_NAME_LIST_SIZE)
    size = _ULONG(_NAME_LIST_SIZE)
    if _SKF_EnumDev is None:
        raise OSError("%s does not export SKF_EnumDev" % _SKF_FILE)
    if _SKF_EnumDev(1, names, ctypes.byref(size)) != 0:
        return None
    return names.value.decode("ascii", "replace")


def VEL_SKF_GetHandle(skfdll_name):
    """Opens the first token, application and container through the SKF library of that file
    name; the handle object, or None when the open failed."""
    name = _path(skfdll_name, "skfdll_name")
    handle = ctypes.c_void_p()
    result = _sdk("VEL_SKF_GetHandle")(name, ctypes.byref(handle))
    if result == 0 and handle:
        return handle
    if handle:
        # The caller gets None, so nobody else could ever release what the SDK handed out.
        _sdk("VEL_SKF_FreeHandle")(ctypes.byref(handle))
    return None


def VEL_SKF_ExportPublicKey(keyhandler, signflag):
    """The container's signing (signflag 1) or encryption (0) public key as 128 lower-case
    hexadecimal digits; None on failure or without a handle."""
    address = _handle(keyhandler)
    if not address:
        return None
    blob = ctypes.create_string_buffer(_PUBLIC_KEY_BLOB_BUFFER)
    length = _ULONG(_PUBLIC_KEY_BLOB_BUFFER)
    flag = _int32(signflag, "signflag")
    if _sdk("VEL_SKF_ExportPublicKey")(address, flag, blob, ctypes.byref(length)) != 0:
        return None
    raw = blob.raw[:min(length.value, _PUBLIC_KEY_BLOB_BUFFER)]
    if len(raw) < _PUBLIC_KEY_BLOB_SIZE:
        return None
    return (raw[36:68] + raw[100:132]).hex()


def VEL_SKF_IsDefaultPIN(keyhandler):
    """True when the token reports that the user PIN is still its default, False when it
    reports otherwise; None without a handle or when the token could not be asked."""
    address = _handle(keyhandler)
    if not address:
        return None
    max_retries, remaining, default_flag = _ULONG(0), _ULONG(0), _ULONG(0)
    result = _sdk("VEL_SKF_GetPINInfo")(address, ctypes.byref(max_retries),
                                        ctypes.byref(remaining), ctypes.byref(default_flag))
    if result != 0:
        return None
    return default_flag.value == 1


def _verify_pin(keyhandler, passwd):
    address = _handle(keyhandler)
    if not address:
        return _NO_HANDLE, None
    pin = _pin(passwd, "passwd")
    retries = _ULONG(5)
    result = _sdk("VEL_SKF_VerifyPIN")(address, pin, ctypes.byref(retries))
    return result, retries.value


def VEL_SKF_VerifyPIN(keyhandler, passwd):
    """Presents the user PIN: 0, the SKF library's code, or -1 without a handle."""
    return _verify_pin(keyhandler, passwd)[0]


def VEL_SKF_VerifyPINwithCount(keyhandler, passwd):
    """Presents the user PIN: (result, remaining tries as reported), or -1 without a handle."""
    result, retries = _verify_pin(keyhandler, passwd)
    if retries is None:
        return result
    return result, retries


def VEL_SKF_ChangePIN(keyhandler, oldpasswd, newpasswd):
    """Changes the user PIN: 0, the SKF library's code, or -1 without a handle."""
    address = _handle(keyhandler)
    if not address:
        return _NO_HANDLE
    old_pin = _pin(oldpasswd, "oldpasswd")
    new_pin = _pin(newpasswd, "newpasswd")
    retries = _ULONG(5)
    return _sdk("VEL_SKF_ChangePIN")(address, old_pin, new_pin, ctypes.byref(retries))


def VEL_FileEncryptAndSign_V2(PubkeysHex, inFile, outFile, flag=3, keyhandler=None):
    """Writes outFile, the envelope of inFile for the recipients' public keys (flag 3: signed
    by the token behind keyhandler). {"code": the SDK's result, "sm4key": the session key}."""
    envelope_type = _int32(flag, "flag")
    keys = [_key(k, _RAW_PUBLIC_KEY_SIZE, "a recipient key") for k in PubkeysHex]
    key_pointers = (ctypes.c_char_p * max(len(keys), 1))(*keys)
    in_path = _path(inFile, "inFile")
    out_path = _path(outFile, "outFile")
    address = _handle(keyhandler)
    session_key = ctypes.create_string_buffer(2 * _SESSION_KEY_SIZE)
    result = _sdk("VEL_FileEncryptAndSign_V2")(address, envelope_type, key_pointers, len(keys),
                                               in_path, out_path, session_key)
    return {"code": result, "sm4key": session_key.raw[:_SESSION_KEY_SIZE].hex()}


def VEL_FileDecryptAndVerify_V2(keyhandler, signPubkeyHex, inFile, outFile, sm4keyHex):
    """Reads the envelope inFile into outFile, with the session key when sm4keyHex is given,
    else through the token; verifies the signature when signPubkeyHex is given. The SDK's
    result: 0, -1 not an envelope, 1 files or key unavailable, 2 signature not valid."""
    address = _handle(keyhandler)
    signer = None
    if signPubkeyHex:
        signer = _key(signPubkeyHex, _RAW_PUBLIC_KEY_SIZE, "signPubkeyHex")
    session_key = None
    if sm4keyHex is not None:
        session_key = _key(sm4keyHex, _SESSION_KEY_SIZE, "sm4keyHex")
    in_path = _path(inFile, "inFile")
    out_path = _path(outFile, "outFile")
    return _sdk("VEL_FileDecryptAndVerify_V2")(address, signer, in_path, out_path, session_key)


def VEL_SKF_FreeHandle(keyhandler):
    """Releases the token behind the handle object and leaves the object false: the SDK's
    result (0), or -1 without a handle."""
    if not _handle(keyhandler):
        return _NO_HANDLE
    return _sdk("VEL_SKF_FreeHandle")(ctypes.byref(keyhandler))
