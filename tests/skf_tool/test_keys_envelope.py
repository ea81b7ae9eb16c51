"""skf-tool's key, envelope and self-test commands against the software token, with every
cryptographic result checked by the openssl command line: token signatures verified by openssl,
openssl ciphertexts decrypted by the token, exported PEM keys parsed by openssl, envelopes opened by
the tests' own reader. The tokens come with container "VelContainer" holding SM2 signing and
encryption pairs."""

import os
import subprocess

import pytest

from conftest import token, tool, tool_ok
from crypto_cli import CONTAINER, PIN, export_pub, openssl, openssl_ok, sm2_key, sm2_verified_by_openssl
from envelope_reader import Envelope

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
