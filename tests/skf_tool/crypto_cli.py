"""The openssl command line as the tests' independent cryptography, and small helpers around
skf-tool's key export."""

import subprocess

from conftest import DEFAULT_PIN, tool_ok

CONTAINER = "VelContainer"
PIN = ("--pin", DEFAULT_PIN)


def openssl(*args, **kw):
    r = subprocess.run(["openssl"] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)
    return r


def openssl_ok(*args, **kw):
    r = openssl(*args, **kw)
    assert r.returncode == 0, "openssl %s: %s" % (" ".join(map(str, args)), r.stderr)
    return r.stdout


def sm2_key(path):
    """An SM2 key pair made by openssl: (private PEM, public PEM)."""
    private, public = str(path) + ".pem", str(path) + ".pub"
    openssl_ok("genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:SM2", "-out", private)
    openssl_ok("pkey", "-in", private, "-pubout", "-out", public)
    return private, public


def export_pub(serial, tmp_path, container=CONTAINER, which="--sign"):
    out = tmp_path / ("%s-%s.pub" % (container, which.strip("-")))
    tool_ok("-d", serial, "pubkey", "export", "-c", container, which, "--out", out)
    return str(out)


def sm2_verified_by_openssl(pub, message, signature, signer_id="1234567812345678"):
    r = openssl("pkeyutl", "-verify", "-pubin", "-inkey", pub, "-rawin", "-in", message, "-sigfile", signature,
                "-digest", "sm3", "-pkeyopt", "distid:" + signer_id)
    return r.returncode == 0 and b"Signature Verified Successfully" in r.stdout


