"""Keyglue on Debian's Python: loading, argument conversion and refusal, and the token and
envelope operations against software tokens through the real libraries."""
import ctypes
import os
import subprocess
import sys

import pytest

from conftest import APP_DIR

GOOD_KEY = "ab" * 64


# --- Loading --------------------------------------------------------------------------------

def _import_in(tmp_path, argv0):
    """Imports Keyglue from the application directory in a fresh interpreter whose sys.argv[0]
    is argv0; returns (exit status, output)."""
    code = ("import sys; sys.argv[0] = %r; sys.path.insert(0, %r)\n"
            "try:\n"
            "    import Keyglue\n"
            "except OSError as e:\n"
            "    print('OSError', e); sys.exit(3)\n"
            "print(Keyglue.sdk_path)\n" % (argv0, APP_DIR))
    r = subprocess.run([sys.executable, "-c", code], cwd=str(tmp_path), stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, universal_newlines=True, timeout=60)
    return r.returncode, r.stdout.strip()


def test_libraries_load_from_the_module_directory(keyglue):
    assert keyglue.sdk_path == os.path.realpath(APP_DIR)
    assert os.path.basename(keyglue.dllHandle_VelSKF._name) == "libVelSKF.so"
    assert os.path.dirname(keyglue.dllHandle_VelSKF._name) == keyglue.sdk_path
    assert os.path.basename(keyglue.dllHandle_VelSDK._name) == "libVelSDK.so"
    # The crypto library is the one libVelSDK.so depends on.
    assert keyglue.dllHandle_GmSSL._name.startswith("libgcrypt.so")


def test_a_program_named_exe_selects_its_own_directory(tmp_path):
    program_dir = tmp_path / "program"
    program_dir.mkdir()
    for name in ("libVelSKF.so", "libVelSDK.so"):
        os.symlink(os.path.realpath(os.path.join(APP_DIR, name)), str(program_dir / name))
    status, out = _import_in(tmp_path, str(program_dir / "app.exe"))
    assert (status, out) == (0, str(program_dir))
    # Any other first argument keeps the module's directory.
    status, out = _import_in(tmp_path, str(program_dir / "app.exe.sh"))
    assert (status, out) == (0, os.path.realpath(APP_DIR))


def test_import_fails_with_oserror_when_a_library_is_missing(tmp_path):
    program_dir = tmp_path / "program"
    program_dir.mkdir()
    os.symlink(os.path.realpath(os.path.join(APP_DIR, "libVelSKF.so")),
               str(program_dir / "libVelSKF.so"))
    status, out = _import_in(tmp_path, str(program_dir / "app.exe"))
    assert status == 3 and "libVelSDK.so" in out, out


# --- Arguments, without a token ------------------------------------------------------------

@pytest.mark.parametrize("handle", [None, ctypes.c_void_p()], ids=["None", "null handle"])
def test_functions_without_a_handle(keyglue, handle):
    k = keyglue
    assert k.VEL_SKF_VerifyPIN(handle, "12345678") == -1
    assert k.VEL_SKF_VerifyPINwithCount(handle, "12345678") == -1
    assert k.VEL_SKF_ChangePIN(handle, "12345678", "87654321") == -1
    assert k.VEL_SKF_ExportPublicKey(handle, 1) is None
    assert k.VEL_SKF_IsDefaultPIN(handle) is None
    assert k.VEL_SKF_FreeHandle(handle) == -1


BAD_CALLS = [
    ("handle of another type", "VEL_SKF_VerifyPIN", (0x1234, "12345678"), TypeError),
    ("handle of another type", "VEL_SKF_FreeHandle", (ctypes.c_char_p(b"x"),), TypeError),
    ("PIN outside gbk", "VEL_SKF_VerifyPIN", (ctypes.c_void_p(8), "\U0001F511"), UnicodeEncodeError),
    ("PIN with NUL", "VEL_SKF_ChangePIN", (ctypes.c_void_p(8), "1234\x00", "5678"), ValueError),
    ("PIN not text", "VEL_SKF_VerifyPIN", (ctypes.c_void_p(8), 12345678), TypeError),
    ("recipient key not hex", "VEL_FileEncryptAndSign_V2", (["zz" * 64], "in", "out"), ValueError),
    ("recipient key short", "VEL_FileEncryptAndSign_V2", ([GOOD_KEY, "ab" * 63], "in", "out"),
     ValueError),
    ("recipient key long", "VEL_FileEncryptAndSign_V2", (["ab" * 65], "in", "out"), ValueError),
    ("recipient key not text", "VEL_FileEncryptAndSign_V2", ([b"\xab" * 64], "in", "out"),
     TypeError),
    ("flag not an integer", "VEL_FileEncryptAndSign_V2", ([], "in", "out", "3"), TypeError),
    ("flag beyond 32 bits", "VEL_FileEncryptAndSign_V2", ([], "in", "out", 2 ** 32 + 3),
     ValueError),
    ("signflag not an integer", "VEL_SKF_ExportPublicKey", (ctypes.c_void_p(8), 1.0), TypeError),
    ("path with NUL", "VEL_FileEncryptAndSign_V2", ([], "in\x00x", "out"), ValueError),
    ("session key short", "VEL_FileDecryptAndVerify_V2", (None, None, "in", "out", "00" * 15),
     ValueError),
    ("session key empty", "VEL_FileDecryptAndVerify_V2", (None, None, "in", "out", ""),
     ValueError),
    ("signer key short", "VEL_FileDecryptAndVerify_V2", (None, "ab" * 32, "in", "out", "00" * 16),
     ValueError),
    ("reader without session key argument", "VEL_FileDecryptAndVerify_V2",
     (None, None, "in", "out"), TypeError),
    ("listing with an argument", "VEL_SKF_EnumDev", (1,), TypeError),
    ("open without a name", "VEL_SKF_GetHandle", (), TypeError),
]


@pytest.mark.parametrize("what,function,args,error", BAD_CALLS,
                         ids=[c[0] + ":" + c[1] for c in BAD_CALLS])
def test_bad_arguments_raise_before_any_library_call(keyglue, tmp_path, what, function, args,
                                                    error):
    os.chdir(str(tmp_path))
    with open("in", "wb") as f:
        f.write(b"plaintext")
    # A fake handle address would crash the process if it ever reached the library.
    with pytest.raises(error):
        getattr(keyglue, function)(*args)
    assert os.listdir(".") == ["in"]


def test_open_with_a_library_that_does_not_exist(keyglue):
    assert keyglue.VEL_SKF_GetHandle("/nonexistent/libVelSKF.so") is None


def test_a_failed_open_releases_the_handle_the_sdk_handed_out(keyglue, monkeypatch):
    released = []
    real_free = keyglue._sdk_functions["VEL_SKF_FreeHandle"]

    def free(handle_pointer):
        before = handle_pointer._obj.value
        result = real_free(handle_pointer)
        released.append((before, handle_pointer._obj.value, result))
        return result

    monkeypatch.setitem(keyglue._sdk_functions, "VEL_SKF_FreeHandle", free)
    # Outside the software token no token is present: the open fails after the library loaded.
    assert keyglue.VEL_SKF_GetHandle("libVelSKF.so") is None
    assert len(released) == 1
    before, after, result = released[0]
    assert before and after is None and result == 0


# --- Listing tokens ------------------------------------------------------------------------

def test_listing_returns_the_first_token_or_empty_text(tokens):
    for serial in ("KG-LIST-B", "KG-LIST-A"):
        tokens.add(serial)
    got = tokens.run("""
        size = ctypes.c_uint32(512)
        names = ctypes.create_string_buffer(512)
        K.dllHandle_VelSKF.SKF_EnumDev(1, names, ctypes.byref(size))
        every = [n.decode() for n in names.raw[:size.value].split(b"\\0") if n]
        first = K.VEL_SKF_EnumDev()
        ctl("pull", every[0])
        second = K.VEL_SKF_EnumDev()
        ctl("pull", every[1])
        none = K.VEL_SKF_EnumDev()
        done([every, first, second, none])
    """)
    every, first, second, none = got
    assert sorted(every) == ["KG-LIST-A", "KG-LIST-B"]
    assert first == every[0]
    assert second == every[1]
    assert none == ""


def test_open_without_a_token_gives_none(keyglue, tokens):
    tokens.add("KG-GONE")
    got = tokens.run("""
        ctl("pull", "KG-GONE")
        done([K.VEL_SKF_GetHandle("libVelSKF.so") is None, K.VEL_SKF_EnumDev()])
    """)
    assert got == [True, ""]


# --- The token and envelope operations ----------------------------------------------------

def test_round_trip_through_the_token(keyglue, tokens):
    tokens.add("KG-ROUND")
    got = tokens.run("""
        r = {}
        plain = bytes(range(256)) * 41 + b"tail"
        with open("plain.bin", "wb") as f:
            f.write(plain)
        def read(name):
            with open(name, "rb") as f:
                return f.read()
        prikey, pubkey = ctypes.create_string_buffer(32), ctypes.create_string_buffer(64)
        assert K.dllHandle_VelSDK.VEL_GMSSL_SM2Genkey(prikey, pubkey) == 0
        software_key = pubkey.raw.hex()

        h = K.VEL_SKF_GetHandle("libVelSKF.so")
        r["open"] = bool(h)
        r["default"] = K.VEL_SKF_IsDefaultPIN(h)
        r["wrong"] = K.VEL_SKF_VerifyPINwithCount(h, "00000000")
        r["verify"] = K.VEL_SKF_VerifyPINwithCount(h, USER_PIN)
        sign_key = K.VEL_SKF_ExportPublicKey(h, 1)
        enc_key = K.VEL_SKF_ExportPublicKey(h, 0)
        r["keys"] = [sign_key, enc_key]
        e = K.VEL_FileEncryptAndSign_V2([enc_key, software_key], "plain.bin", "env.bin", 3, h)
        r["write"] = e["code"]
        r["sm4key"] = e["sm4key"]
        r["size"] = os.path.getsize("env.bin")
        r["by_token"] = K.VEL_FileDecryptAndVerify_V2(h, sign_key, "env.bin", "out1.bin", None)
        r["by_token_same"] = read("out1.bin") == plain
        r["by_key"] = K.VEL_FileDecryptAndVerify_V2(None, sign_key, "env.bin", "out2.bin",
                                                    e["sm4key"])
        r["by_key_same"] = read("out2.bin") == plain
        r["other_signer"] = K.VEL_FileDecryptAndVerify_V2(None, enc_key, "env.bin", "out3.bin",
                                                          e["sm4key"])
        r["no_signer"] = K.VEL_FileDecryptAndVerify_V2(h, "", "env.bin", "out4.bin", None)
        r["change"] = K.VEL_SKF_ChangePIN(h, USER_PIN, "new-pin-1")
        r["default_after"] = K.VEL_SKF_IsDefaultPIN(h)
        r["old_pin"] = K.VEL_SKF_VerifyPIN(h, USER_PIN)
        r["change_back"] = K.VEL_SKF_ChangePIN(h, "new-pin-1", USER_PIN)
        r["free"] = K.VEL_SKF_FreeHandle(h)
        r["after_free"] = [bool(h), K.VEL_SKF_VerifyPIN(h, USER_PIN),
                           K.VEL_SKF_ExportPublicKey(h, 1), K.VEL_SKF_FreeHandle(h)]
        done(r)
    """)
    assert got["open"] is True
    assert got["default"] is True
    result, remaining = got["wrong"]
    assert result == 0x0A000024 and remaining == 9
    assert got["verify"][0] == 0
    sign_key, enc_key = got["keys"]
    for key in (sign_key, enc_key):
        assert len(key) == 128 and key == key.lower() and int(key, 16)
    assert sign_key != enc_key
    assert got["write"] == 0
    assert len(got["sm4key"]) == 32 and got["sm4key"] != "0" * 32
    assert got["size"] == 88 + 244 * 2 + 130 + 256 * 41 + 4
    assert (got["by_token"], got["by_token_same"]) == (0, True)
    assert (got["by_key"], got["by_key_same"]) == (0, True)
    assert got["other_signer"] == 2
    assert got["no_signer"] == 0
    assert got["change"] == 0
    assert got["default_after"] is False
    assert got["old_pin"] == 0x0A000024
    assert got["change_back"] == 0
    assert got["free"] == 0
    assert got["after_free"] == [False, -1, None, -1]


def test_envelope_without_recipients_reads_back_with_its_session_key(keyglue, tmp_path):
    os.chdir(str(tmp_path))
    with open("plain", "wb") as f:
        f.write(b"five!")
    written = keyglue.VEL_FileEncryptAndSign_V2(PubkeysHex=[], inFile="plain", outFile="env")
    assert written["code"] == 0 and len(written["sm4key"]) == 32
    # Signed type without a token: 128 zero bytes in place of the signature.
    assert os.path.getsize("env") == 88 + 130 + 5
    assert keyglue.VEL_FileDecryptAndVerify_V2(keyhandler=None, signPubkeyHex=None, inFile="env",
                                               outFile="back", sm4keyHex=written["sm4key"]) == 0
    with open("back", "rb") as f:
        assert f.read() == b"five!"
    # Without a session key and without a token nothing can unwrap it.
    assert keyglue.VEL_FileDecryptAndVerify_V2(None, None, "env", "back2", None) != 0
    # Not an envelope.
    assert keyglue.VEL_FileDecryptAndVerify_V2(None, None, "plain", "back3",
                                               written["sm4key"]) == -1
    assert not os.path.exists("back3")


def test_envelope_for_a_software_recipient_without_a_token(keyglue, tmp_path):
    os.chdir(str(tmp_path))
    plain = os.urandom(10000)
    with open("plain", "wb") as f:
        f.write(plain)
    private, public = ctypes.create_string_buffer(32), ctypes.create_string_buffer(64)
    assert keyglue.dllHandle_VelSDK.VEL_GMSSL_SM2Genkey(private, public) == 0
    recipient = public.raw.hex()
    written = keyglue.VEL_FileEncryptAndSign_V2([recipient.upper()], "plain", "env", 3, None)
    assert written["code"] == 0
    with open("env", "rb") as f:
        envelope = f.read()
    assert len(envelope) == 88 + 244 + 130 + len(plain)
    assert envelope[88:152] == public.raw
    # No token signed: the block is zero, so a signer key finds no valid signature (2), while
    # the plaintext is written all the same; without a signer key the read succeeds.
    assert keyglue.VEL_FileDecryptAndVerify_V2(None, recipient, "env", "signed",
                                               written["sm4key"]) == 2
    assert keyglue.VEL_FileDecryptAndVerify_V2(None, "", "env", "unsigned",
                                               written["sm4key"]) == 0
    other_key = "%032x" % (int(written["sm4key"], 16) ^ 1)
    assert keyglue.VEL_FileDecryptAndVerify_V2(None, None, "env", "wrong", other_key) == 0
    for name, expected in (("signed", True), ("unsigned", True), ("wrong", False)):
        with open(name, "rb") as f:
            assert (f.read() == plain) is expected, name


def test_foreign_calls_release_the_interpreter_lock(keyglue, tmp_path):
    """A writer thread blocks inside the library opening a FIFO until this thread, in Python,
    opens the other end: that can only happen while the writer does not hold the interpreter
    lock. Runs in its own interpreter, so a lock that is held ends in a time-out, not a hang."""
    code = """
import os, sys, threading
sys.path.insert(0, %r)
import Keyglue as K
os.chdir(%r)
with open("plain", "wb") as f:
    f.write(b"through a pipe" * 1000)
os.mkfifo("pipe")
result = {}
writer = threading.Thread(
    target=lambda: result.update(K.VEL_FileEncryptAndSign_V2([], "plain", "pipe", 2)))
writer.start()
with open("pipe", "rb") as f:
    envelope = f.read()
writer.join()
with open("env", "wb") as f:
    f.write(envelope)
print(result["code"], K.VEL_FileDecryptAndVerify_V2(None, None, "env", "back", result["sm4key"]),
      open("back", "rb").read() == open("plain", "rb").read())
""" % (APP_DIR, str(tmp_path))
    r = subprocess.run([sys.executable, "-c", code], stdout=subprocess.PIPE,
                       stderr=subprocess.STDOUT, universal_newlines=True, timeout=60)
    assert (r.returncode, r.stdout.split()) == (0, ["0", "0", "True"]), r.stdout


def test_threads_with_a_handle_each(keyglue, tokens):
    tokens.add("KG-THREADS")
    got = tokens.run("""
        import threading
        results = {}
        # The PIN-verified state is the token's, shared by every handle on it, and closing an
        # application ends it: every thread opens before any verifies, and all are done before
        # any handle is released.
        opened, verified, finished = (threading.Barrier(4) for _ in range(3))
        def work(n):
            plain = os.urandom(5000 + n)
            src, env, out = "p%d" % n, "e%d" % n, "o%d" % n
            with open(src, "wb") as f:
                f.write(plain)
            h = K.VEL_SKF_GetHandle("libVelSKF.so")
            opened.wait()
            steps = [bool(h), K.VEL_SKF_VerifyPIN(h, USER_PIN)]
            verified.wait()
            sign_key = K.VEL_SKF_ExportPublicKey(h, 1)
            enc_key = K.VEL_SKF_ExportPublicKey(h, 0)
            steps.append(bool(sign_key and enc_key))
            for _ in range(2):
                e = K.VEL_FileEncryptAndSign_V2([enc_key], src, env, 3, h)
                steps.append(e["code"])
                steps.append(K.VEL_FileDecryptAndVerify_V2(h, sign_key, env, out, None))
                with open(out, "rb") as f:
                    steps.append(f.read() == plain)
            finished.wait()
            steps.append(K.VEL_SKF_FreeHandle(h))
            results[n] = steps
        threads = [threading.Thread(target=work, args=(n,)) for n in range(4)]
        for t in threads:
            t.start()
        for t in threads:
            t.join()
        done(results)
    """, timeout=300)
    assert len(got) == 4
    for steps in got.values():
        assert steps == [True, 0, True, 0, 0, True, 0, 0, True, 0]
