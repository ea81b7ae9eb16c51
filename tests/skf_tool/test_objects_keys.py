"""skf-tool's object, key, envelope and self-test commands against the software token, with every
cryptographic result checked by the openssl command line: token signatures verified by openssl,
openssl ciphertexts decrypted by the token, exported PEM keys parsed by openssl, envelopes opened by
the tests' own reader. The tokens come with container "VelContainer" holding SM2 signing and
encryption pairs."""

import os
import subprocess
import sys

import pytest

from conftest import DEFAULT_PIN, DEVICE_KEY, token, tool, tool_ok
from envelope_reader import Envelope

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


# --- objects -------------------------------------------------------------------------------------

def test_application_create_list_delete():
    serial = token("TOAPP")
    assert tool_ok("-d", serial, "app", "list").split() == ["VelApp"]
    tool_ok("-d", serial, "app", "create", "ToolApp", "--key", DEVICE_KEY, "--admin-pin", "adminpin1",
            "--user-pin", "userpin1", "--user-retries", 5)
    assert sorted(tool_ok("-d", serial, "app", "list").split()) == ["ToolApp", "VelApp"]
    assert "5 of 5 tries left" in tool_ok("-d", serial, "-a", "ToolApp", "pin", "info")
    tool_ok("-d", serial, "-a", "ToolApp", "pin", "verify", "--pin", "userpin1")
    r = tool("-d", serial, "app", "delete", "ToolApp", "--key", "00" * 16)
    assert r.returncode == 1 and "SKF_DevAuth failed" in r.stderr
    assert tool("-d", serial, "app", "delete", "ToolApp").returncode == 2  # no key and no terminal
    tool_ok("-d", serial, "app", "delete", "ToolApp", "--key", DEVICE_KEY)
    assert tool_ok("-d", serial, "app", "list").split() == ["VelApp"]
    r = tool("-d", serial, "app", "create", "Bad", "--key", DEVICE_KEY, "--admin-pin", "adminpin1",
             "--user-pin", "userpin1", "--create-rights", "everybody")
    assert r.returncode == 2


def test_container_create_info_delete():
    serial = token("TOCONT")
    r = tool("-d", serial, "container", "create", "Box")
    assert r.returncode == 1 and "SKF_CreateContainer failed: SAR_USER_NOT_LOGGED_IN (0x0A00002D)" in r.stderr
    tool_ok("-d", serial, "container", "create", "Box", *PIN)
    assert sorted(tool_ok("-d", serial, "container", "list").split()) == ["Box", CONTAINER]
    info = tool_ok("-d", serial, "container", "info", "Box")
    assert "type:                empty" in info and "signing cert:        none" in info
    info = tool_ok("-d", serial, "container", "info", CONTAINER)
    assert "type:                SM2" in info and "signing key:         present" in info
    assert "encryption key:      present" in info
    tool_ok("-d", serial, "container", "delete", "Box", *PIN)
    assert tool_ok("-d", serial, "container", "list").split() == [CONTAINER]
    r = tool("-d", serial, "container", "info", "Box")
    assert r.returncode == 1 and "SKF_OpenContainer failed" in r.stderr


def test_file_write_read_info_delete(tmp_path):
    serial = token("TOFILE")
    data = os.urandom(500)  # three commands each way
    src = tmp_path / "data.bin"
    src.write_bytes(data)
    tool_ok("-d", serial, "file", "write", "notes", "--in", src, "--create", "--size", 600,
            "--read-rights", "anyone", "--write-rights", "user", *PIN)
    assert "notes" in tool_ok("-d", serial, "file", "list").split()
    info = tool_ok("-d", serial, "file", "info", "notes")
    assert "size:                600" in info and "read rights:         anyone" in info
    assert "write rights:        user" in info
    out = tmp_path / "back.bin"
    tool_ok("-d", serial, "file", "read", "notes", "--size", 500, "--out", out)
    assert out.read_bytes() == data
    assert tool_ok("-d", serial, "file", "read", "notes", "--offset", 10, "--size", 4, "--hex").strip() == \
        data[10:14].hex()
    # Writing needs the user PIN on this file; the token refuses without it.
    r = tool("-d", serial, "file", "write", "notes", "--in", src)
    assert r.returncode == 1 and "SKF_WriteFile failed" in r.stderr
    tool_ok("-d", serial, "file", "delete", "notes", *PIN)
    r = tool("-d", serial, "file", "read", "notes")
    assert r.returncode == 1 and "SKF_GetFileInfo failed" in r.stderr


def test_certificate_import_and_export(tmp_path):
    serial = token("TOCERT")
    key, _ = sm2_key(tmp_path / "ca")
    cert = tmp_path / "cert.pem"
    openssl_ok("req", "-new", "-x509", "-key", key, "-subj", "/CN=Tool Test/O=Vel", "-days", 30, "-out", cert,
               "-sm3")
    out = tool_ok("-d", serial, "cert", "import", "-c", CONTAINER, "--sign", cert, *PIN)
    assert "CN = Tool Test" in out
    der = tmp_path / "cert.der"
    openssl_ok("x509", "-in", cert, "-outform", "DER", "-out", der)
    tool_ok("-d", serial, "cert", "import", "-c", CONTAINER, "--ca", der, *PIN)
    exported = tmp_path / "exported.pem"
    out = tool_ok("-d", serial, "cert", "export", "-c", CONTAINER, "--out", exported)
    assert out.startswith("subject=") and "CN = Tool Test" in out
    assert "CN = Tool Test" in openssl_ok("x509", "-in", exported, "-noout", "-subject").decode()
    ca = tmp_path / "ca.der"
    tool_ok("-d", serial, "cert", "export", "-c", CONTAINER, "--ca", "--der", "--out", ca)
    assert ca.read_bytes() == der.read_bytes()
    assert "signing cert:        %d bytes" % len(der.read_bytes()) in tool_ok("-d", serial, "container", "info",
                                                                               CONTAINER)
    r = tool("-d", serial, "cert", "export", "-c", CONTAINER, "--enc")
    assert r.returncode == 1
    bad = tmp_path / "bad.pem"
    bad.write_text("not a certificate")
    assert tool("-d", serial, "cert", "import", "-c", CONTAINER, bad, *PIN).returncode == 1


# --- keys ----------------------------------------------------------------------------------------

def test_pubkey_export_is_read_by_openssl(tmp_path):
    serial = token("TOKEYS")
    pub = export_pub(serial, tmp_path)
    text = openssl_ok("pkey", "-pubin", "-in", pub, "-text", "-noout").decode()
    raw = tool_ok("-d", serial, "pubkey", "export", "-c", CONTAINER, "--raw").strip()
    assert len(raw) == 128
    point = "".join(l.strip() for l in text.split("pub:")[1].split("ASN1")[0].splitlines()).replace(":", "")
    assert point == "04" + raw
    assert "SM2" in text or "ASN1 OID: SM2" in text


@pytest.mark.parametrize("signer_id", [None, "alice@example.org"])
def test_sm2_signature_verified_by_openssl_and_token(tmp_path, signer_id):
    serial = token("TOKEYS")
    pub = export_pub(serial, tmp_path)
    message = tmp_path / "message.txt"
    message.write_bytes(os.urandom(3000))
    sig = tmp_path / "message.sig"
    id_args = ["--id", signer_id] if signer_id else []
    tool_ok("-d", serial, "sign", "-c", CONTAINER, "--in", message, "--out", sig, *(list(PIN) + id_args))
    assert sm2_verified_by_openssl(pub, message, sig, signer_id or "1234567812345678")
    assert "Verified OK" in openssl_ok("dgst", "-sm3", "-verify", pub, "-sigopt",
                                       "distid:" + (signer_id or "1234567812345678"), "-signature", sig,
                                       message).decode()
    assert tool_ok("-d", serial, "verify", "--pubkey", pub, "--in", message, "--signature", sig, *id_args) == \
        "signature valid\n"
    message.write_bytes(message.read_bytes() + b"!")
    r = tool("-d", serial, "verify", "-c", CONTAINER, "--in", message, "--signature", sig, *id_args)
    assert r.returncode == 1 and "signature NOT valid" in r.stderr


def test_openssl_signature_verified_by_token(tmp_path):
    serial = token("TOKEYS")
    key, pub = sm2_key(tmp_path / "signer")
    message = tmp_path / "m"
    message.write_bytes(b"signed by openssl")
    sig = tmp_path / "m.sig"
    openssl_ok("pkeyutl", "-sign", "-inkey", key, "-rawin", "-in", message, "-digest", "sm3", "-pkeyopt",
               "distid:1234567812345678", "-out", sig)
    assert tool_ok("-d", serial, "verify", "--pubkey", pub, "--in", message, "--signature", sig) == "signature valid\n"
    r = tool("-d", serial, "verify", "--pubkey", pub, "--in", message, "--signature", sig, "--id", "other")
    assert r.returncode == 1


def test_sign_without_pin_is_refused_by_the_token(tmp_path):
    serial = token("TOKEYS")
    message = tmp_path / "m"
    message.write_bytes(b"x")
    r = tool("-d", serial, "sign", "-c", CONTAINER, "--in", message)
    assert r.returncode == 1 and "SKF_ECCSignData failed: status word 6982 (0x00006982)" in r.stderr


def test_keygen_sm2_then_sign(tmp_path):
    serial = token("TOKEYGEN")
    pub = tmp_path / "new.pub"
    tool_ok("-d", serial, "keygen", "sm2", "-c", "Fresh", "--create", "--out", pub, *PIN)
    assert pub.read_text() == open(export_pub(serial, tmp_path, "Fresh")).read()
    message, sig = tmp_path / "m", tmp_path / "m.sig"
    message.write_bytes(b"fresh key")
    tool_ok("-d", serial, "sign", "-c", "Fresh", "--in", message, "--out", sig, *PIN)
    assert sm2_verified_by_openssl(str(pub), message, sig)
    # The encryption pair: made here, imported enveloped under the signing key.
    enc_pub = tmp_path / "enc.pub"
    tool_ok("-d", serial, "keygen", "sm2", "--enc", "-c", "Fresh", "--out", enc_pub, *PIN)
    assert enc_pub.read_text() == open(export_pub(serial, tmp_path, "Fresh", "--enc")).read()
    plain, cipher, back = tmp_path / "p", tmp_path / "c", tmp_path / "b"
    plain.write_bytes(os.urandom(100))
    openssl_ok("pkeyutl", "-encrypt", "-pubin", "-inkey", enc_pub, "-in", plain, "-out", cipher)
    tool_ok("-d", serial, "decrypt", "-c", "Fresh", "--in", cipher, "--out", back, *PIN)
    assert back.read_bytes() == plain.read_bytes()


def test_keygen_rsa_then_sign_verified_by_openssl(tmp_path):
    serial = token("TOKEYGEN")
    pub = tmp_path / "rsa.pub"
    tool_ok("-d", serial, "keygen", "rsa2048", "-c", "RsaBox", "--create", "--out", pub, *PIN)
    assert "Public-Key: (2048 bit)" in openssl_ok("pkey", "-pubin", "-in", pub, "-text", "-noout").decode()
    message, sig = tmp_path / "m", tmp_path / "m.sig"
    message.write_bytes(os.urandom(1000))
    tool_ok("-d", serial, "sign", "-c", "RsaBox", "--in", message, "--out", sig, *PIN)
    assert "Verified OK" in openssl_ok("dgst", "-sha256", "-verify", pub, "-signature", sig, message).decode()
    assert tool_ok("-d", serial, "verify", "-c", "RsaBox", "--in", message, "--signature", sig) == "signature valid\n"
    assert tool("-d", serial, "keygen", "rsa1024", "--enc", "-c", "RsaBox", *PIN).returncode == 2


def test_encrypt_decrypted_by_openssl_and_openssl_ciphertext_decrypted_by_token(tmp_path):
    serial = token("TOKEYS")
    key, pub = sm2_key(tmp_path / "recipient")
    plain, cipher = tmp_path / "p", tmp_path / "c"
    plain.write_bytes(os.urandom(1024))
    tool_ok("-d", serial, "encrypt", "--pubkey", pub, "--in", plain, "--out", cipher)
    assert openssl_ok("pkeyutl", "-decrypt", "-inkey", key, "-in", cipher) == plain.read_bytes()
    enc_pub = export_pub(serial, tmp_path, which="--enc")
    for size in (1, 16, 255):
        plain.write_bytes(os.urandom(size))
        openssl_ok("pkeyutl", "-encrypt", "-pubin", "-inkey", enc_pub, "-in", plain, "-out", cipher)
        back = tmp_path / "back"
        tool_ok("-d", serial, "decrypt", "-c", CONTAINER, "--in", cipher, "--out", back, *PIN)
        assert back.read_bytes() == plain.read_bytes()
    plain.write_bytes(os.urandom(1025))
    assert tool("-d", serial, "encrypt", "--pubkey", pub, "--in", plain, "--out", cipher).returncode == 2
    assert tool("-d", serial, "decrypt", "-c", CONTAINER, "--in", plain, "--out", cipher, *PIN).returncode == 1


# --- envelopes -----------------------------------------------------------------------------------

def test_envelope_signed_for_two_recipients_opened_by_independent_reader(tmp_path):
    serial = token("TOENV")
    keys = [sm2_key(tmp_path / ("r%d" % i)) for i in range(2)]
    signer = export_pub(serial, tmp_path)
    plain, env = tmp_path / "plain", tmp_path / "env"
    plain.write_bytes(os.urandom(10000))
    out = tool_ok("-d", serial, "envelope", "encrypt", "--to", keys[0][1], "--to", keys[1][1], "--in", plain,
                  "--out", env, "--sign", "-c", CONTAINER, *PIN)
    assert "2 recipients, signed," in out
    envelope = Envelope(env.read_bytes())
    assert envelope.type == 3 and len(envelope.recipients) == 2
    for i, (private, _) in enumerate(keys):
        session_key = envelope.session_key(private, i)
        assert envelope.plaintext(session_key) == plain.read_bytes()
        assert envelope.signature_valid(session_key, signer)


def test_envelope_decrypt_with_container_key_and_signature_check(tmp_path):
    serial = token("TOENV")
    other = sm2_key(tmp_path / "other")
    enc_pub, signer = export_pub(serial, tmp_path, which="--enc"), export_pub(serial, tmp_path)
    plain, env, back = tmp_path / "plain", tmp_path / "env", tmp_path / "back"
    plain.write_bytes(os.urandom(70000))
    tool_ok("-d", serial, "envelope", "encrypt", "--to", other[1], "--to", enc_pub, "--in", plain, "--out", env,
            "--sign", "-c", CONTAINER, *PIN)
    out = tool_ok("-d", serial, "envelope", "decrypt", "-c", CONTAINER, "--in", env, "--out", back,
                  "--verify-with", signer, *PIN)
    assert out.endswith("signature valid\n") and back.read_bytes() == plain.read_bytes()
    # The wrong signer: the plaintext is there, the command fails and says why.
    r = tool("-d", serial, "envelope", "decrypt", "-c", CONTAINER, "--in", env, "--out", back,
             "--verify-with", other[1], *PIN)
    assert r.returncode == 1 and "does NOT verify" in r.stderr
    # Without the PIN the token does not unwrap.
    r = tool("-d", serial, "envelope", "decrypt", "-c", CONTAINER, "--in", env, "--out", back)
    assert r.returncode == 1 and "no recipient entry opens" in r.stderr
    plain.write_bytes(b"not an envelope")
    r = tool("-d", serial, "envelope", "decrypt", "-c", CONTAINER, "--in", plain, "--out", back, *PIN)
    assert r.returncode == 1 and "is not an envelope" in r.stderr


def test_envelope_progress_bar_only_on_a_terminal(tmp_path):
    import pty
    _, pub = sm2_key(tmp_path / "r")
    plain, env = tmp_path / "plain", tmp_path / "env"
    plain.write_bytes(os.urandom(6 << 20))
    r = tool("envelope", "encrypt", "--to", pub, "--in", plain, "--out", env)
    assert r.returncode == 0 and r.stderr == ""
    master, slave = pty.openpty()
    try:
        proc = subprocess.run([os.environ["SKF_TOOL_BIN"], "envelope", "encrypt", "--to", pub, "--in", str(plain),
                               "--out", str(env)], stdout=subprocess.PIPE, stderr=slave, timeout=120)
        os.close(slave)
        slave = None
        shown = b""
        while True:
            try:
                chunk = os.read(master, 4096)
            except OSError:
                break
            if not chunk:
                break
            shown += chunk
    finally:
        if slave is not None:
            os.close(slave)
        os.close(master)
    assert proc.returncode == 0
    assert b"encrypting [" in shown and b"100%" in shown


def test_self_test_signs_with_an_existing_key():
    serial = token("TOKEYS")
    out = tool_ok("-d", serial, "self-test", *PIN)
    assert "sign and verify       pass  container VelContainer" in out and out.endswith("self-test passed\n")
    out = tool_ok("-d", serial, "self-test", "--write", *PIN)
    assert "file round trip       pass" in out
