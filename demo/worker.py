"""Demo worker: the road of a typical request, through Keyglue.

The setup server hands this module out (compiled, or as source with --debug); the bootstrap
module imports it and calls main(). It lists the token, opens it, checks whether the user PIN is
still the default one, verifies the PIN, exports both public keys, writes a signed envelope of a
sample file for two recipients (the token's encryption key and a software key made for the run),
reads it back once through the token and once with the session key, checks the signature and the
plaintext, changes the PIN and back, and releases the token. Each step is printed with its
result; any failed step ends the process with status 1.

VEL_DEMO_PIN overrides the user PIN (default: the PIN a token is shipped with).
"""
import ctypes
import os
import shutil
import sys
import tempfile

import Keyglue

SHIPPED_PIN = "12345678"
TEMPORARY_PIN = "demo-pin-2"
SKF_LIBRARY = "VelSKF.dll" if sys.platform == "win32" else "libVelSKF.so"
SAMPLE = ("Quarterly report, draft 3.\n" * 200).encode() + bytes(range(256)) * 64


class StepFailed(Exception):
    pass


class Road(object):
    def __init__(self):
        self.number = 0

    def step(self, what, value, ok, shown=None):
        """Prints the step and its result; raises StepFailed when ok is false."""
        self.number += 1
        text = value if shown is None else shown
        print("step %2d  %-46s %s  %s" % (self.number, what, "ok  " if ok else "FAIL", text))
        sys.stdout.flush()
        if not ok:
            raise StepFailed("step %d, %s" % (self.number, what))
        return value


def _software_key():
    """A software SM2 key pair made for the run; returns the raw public key as hexadecimal."""
    private, public = ctypes.create_string_buffer(32), ctypes.create_string_buffer(64)
    result = Keyglue.dllHandle_VelSDK.VEL_GMSSL_SM2Genkey(private, public)
    ctypes.memset(private, 0, 32)
    return result, public.raw.hex()


def _read(path):
    with open(path, "rb") as f:
        return f.read()


def _short(key):
    return key[:16] + "..." if key else repr(key)


def drive(road, work, pin):
    name = Keyglue.VEL_SKF_EnumDev()
    road.step("list the token (VEL_SKF_EnumDev)", name, bool(name), repr(name))

    handle = Keyglue.VEL_SKF_GetHandle(SKF_LIBRARY)
    road.step("open token, application, container", handle, bool(handle),
              "handle" if handle else "None")
    try:
        default = Keyglue.VEL_SKF_IsDefaultPIN(handle)
        road.step("default-PIN flag (VEL_SKF_IsDefaultPIN)", default, default is not None,
                  repr(default))
        result, tries = Keyglue.VEL_SKF_VerifyPINwithCount(handle, pin)
        road.step("verify the user PIN", result, result == 0,
                  "0x0" if result == 0 else "%s, tries left %d" % (hex(result), tries))

        sign_key = Keyglue.VEL_SKF_ExportPublicKey(handle, 1)
        road.step("export the signing public key", sign_key, bool(sign_key), _short(sign_key))
        enc_key = Keyglue.VEL_SKF_ExportPublicKey(handle, 0)
        road.step("export the encryption public key", enc_key, bool(enc_key), _short(enc_key))
        result, soft_key = _software_key()
        road.step("make a software key pair for the run", soft_key, result == 0, _short(soft_key))

        plain = os.path.join(work, "sample.txt")
        envelope = os.path.join(work, "sample.txt.vel")
        with open(plain, "wb") as f:
            f.write(SAMPLE)
        written = Keyglue.VEL_FileEncryptAndSign_V2([enc_key, soft_key], plain, envelope, 3,
                                                    handle)
        road.step("write a signed envelope for two recipients", written, written["code"] == 0,
                  "code %d, %d bytes -> %d bytes" % (written["code"], len(SAMPLE),
                                                     os.path.getsize(envelope)
                                                     if os.path.exists(envelope) else 0))

        back = os.path.join(work, "by-token.txt")
        result = Keyglue.VEL_FileDecryptAndVerify_V2(handle, sign_key, envelope, back, None)
        same = result == 0 and _read(back) == SAMPLE
        road.step("read it with the token, check the signature", result, same,
                  "code %d, plaintext %s" % (result, "identical" if same else "DIFFERS"))

        back = os.path.join(work, "by-session-key.txt")
        result = Keyglue.VEL_FileDecryptAndVerify_V2(None, sign_key, envelope, back,
                                                     written["sm4key"])
        same = result == 0 and _read(back) == SAMPLE
        road.step("read it with the session key, check it", result, same,
                  "code %d, plaintext %s" % (result, "identical" if same else "DIFFERS"))

        result = Keyglue.VEL_SKF_ChangePIN(handle, pin, TEMPORARY_PIN)
        road.step("change the user PIN", result, result == 0, hex(result))
        result = Keyglue.VEL_SKF_ChangePIN(handle, TEMPORARY_PIN, pin)
        road.step("change it back", result, result == 0, hex(result))
    finally:
        if handle:
            result = Keyglue.VEL_SKF_FreeHandle(handle)
            road.step("release the handle", result, result == 0 and not handle,
                      "%d, handle %s" % (result, "released" if not handle else "still set"))


def main():
    pin = os.environ.get("VEL_DEMO_PIN", SHIPPED_PIN)
    work = tempfile.mkdtemp(prefix="vel-road-")
    road = Road()
    try:
        drive(road, work, pin)
    except StepFailed as e:
        print("demo worker: the road failed at %s" % e)
        sys.stdout.flush()
        sys.exit(1)
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print("demo worker: the road is complete (%d steps)" % road.number)
    sys.stdout.flush()
