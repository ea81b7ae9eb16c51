"""An envelope reader of the tests' own, independent of the SDK: the layout parsed in Python, the
session key unwrapped, the data decrypted and the signature checked by the openssl command line."""

import hashlib
import os
import struct
import subprocess
import tempfile

HEADER = 88
ENTRY = 244
SIGNATURE = 128


def _der_length(n):
    if n < 0x80:
        return bytes([n])
    body = n.to_bytes((n.bit_length() + 7) // 8, "big")
    return bytes([0x80 | len(body)]) + body


def _der(tag, body):
    return bytes([tag]) + _der_length(len(body)) + body


def _der_integer(value):
    body = value.lstrip(b"\0") or b"\0"
    if body[0] & 0x80:
        body = b"\0" + body
    return _der(0x02, body)


def sm2_cipher_der(x, y, hash_value, cipher):
    """The DER SM2 ciphertext that openssl reads: SEQUENCE {x, y, hash, ciphertext}."""
    return _der(0x30, _der_integer(x) + _der_integer(y) + _der(0x04, hash_value) + _der(0x04, cipher))


def sm2_signature_der(r, s):
    return _der(0x30, _der_integer(r) + _der_integer(s))


def _openssl(*args, **kw):
    return subprocess.run(["openssl"] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE, **kw)


class Envelope(object):
    def __init__(self, data):
        assert data[0:2] == b"@2", "not a version 2 envelope"
        assert data[2:31] == b"@Vel Information Security Lab" and data[31:66] == b"\0" * 35
        assert data[66] == 0 and data[67:68] == b"@" and data[69:70] == b"@"
        assert data[78:79] == b"@" and data[87:88] == b"@"
        self.type = data[68]
        self.header_length = struct.unpack("<Q", data[70:78])[0]
        self.data_mark = struct.unpack("<Q", data[79:87])[0]
        count, rest = divmod(self.header_length - HEADER, ENTRY)
        assert rest == 0
        self.recipients = []
        for i in range(count):
            entry = data[HEADER + ENTRY * i:HEADER + ENTRY * (i + 1)]
            blob = entry[64:]
            assert blob[0:32] == b"\0" * 32 and blob[64:96] == b"\0" * 32
            assert struct.unpack("<I", blob[160:164])[0] == 16
            self.recipients.append((entry[:64], blob[32:64], blob[96:128], blob[128:160], blob[164:180]))
        h = self.header_length
        assert data[h:h + 1] == b"@"
        signed = self.type == 3
        assert self.data_mark == h + (1 + SIGNATURE if signed else 1)
        self.signature_block = data[h + 1:h + 1 + SIGNATURE] if signed else None
        assert data[self.data_mark:self.data_mark + 1] == b"@"
        self.ciphertext = data[self.data_mark + 1:]

    def session_key(self, private_key_pem, index):
        """Unwraps entry `index` with openssl and the recipient's private key file."""
        _, x, y, hash_value, cipher = self.recipients[index]
        with tempfile.TemporaryDirectory() as tmp:
            path = os.path.join(tmp, "wrapped.der")
            with open(path, "wb") as f:
                f.write(sm2_cipher_der(x, y, hash_value, cipher))
            r = _openssl("pkeyutl", "-decrypt", "-inkey", private_key_pem, "-in", path)
        assert r.returncode == 0, r.stderr
        assert len(r.stdout) == 16
        return r.stdout

    def _keystream_xor(self, key, data):
        r = _openssl("enc", "-sm4-ctr", "-K", key.hex(), "-iv", "00" * 16, input=data)
        assert r.returncode == 0, r.stderr
        return r.stdout

    def plaintext(self, key):
        return self._keystream_xor(key, self.ciphertext)

    def signature_valid(self, key, signer_public_pem):
        """The signature block checked by openssl over e = SM3(plaintext) (no signer ID)."""
        blob = self._keystream_xor(key, self.signature_block)
        r_value, s_value = blob[32:64], blob[96:128]
        assert blob[0:32] == b"\0" * 32 and blob[64:96] == b"\0" * 32
        digest = _openssl("dgst", "-sm3", "-binary", input=self.plaintext(key)).stdout
        with tempfile.TemporaryDirectory() as tmp:
            sig, e = os.path.join(tmp, "sig.der"), os.path.join(tmp, "e.bin")
            with open(sig, "wb") as f:
                f.write(sm2_signature_der(r_value, s_value))
            with open(e, "wb") as f:
                f.write(digest)
            r = _openssl("pkeyutl", "-verify", "-pubin", "-inkey", signer_public_pem, "-in", e, "-sigfile", sig)
        return r.returncode == 0
