"""skf-tool's object commands against the software token: applications, containers, files and
certificates (parsed and compared by the openssl command line)."""

import os

from conftest import DEFAULT_PIN, DEVICE_KEY, token, tool, tool_ok
from crypto_cli import PIN, openssl_ok, sm2_key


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
    before = set(tool_ok("-d", serial, "container", "list").split())
    tool_ok("-d", serial, "container", "create", "Box2", *PIN)
    assert set(tool_ok("-d", serial, "container", "list").split()) == before | {"Box2"}
    info = tool_ok("-d", serial, "container", "info", "Box")
    assert "type:                empty" in info and "signing cert:        none" in info
    tool_ok("-d", serial, "container", "delete", "Box", *PIN)
    assert set(tool_ok("-d", serial, "container", "list").split()) == before - {"Box"} | {"Box2"}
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
    tool_ok("-d", serial, "container", "create", "Certs", *PIN)
    key, _ = sm2_key(tmp_path / "ca")
    cert = tmp_path / "cert.pem"
    openssl_ok("req", "-new", "-x509", "-key", key, "-subj", "/CN=Tool Test/O=Vel", "-days", 30, "-out", cert,
               "-sm3")
    out = tool_ok("-d", serial, "cert", "import", "-c", "Certs", "--sign", cert, *PIN)
    assert "CN = Tool Test" in out
    der = tmp_path / "cert.der"
    openssl_ok("x509", "-in", cert, "-outform", "DER", "-out", der)
    tool_ok("-d", serial, "cert", "import", "-c", "Certs", "--ca", der, *PIN)
    exported = tmp_path / "exported.pem"
    out = tool_ok("-d", serial, "cert", "export", "-c", "Certs", "--out", exported)
    assert out.startswith("subject=") and "CN = Tool Test" in out
    assert "CN = Tool Test" in openssl_ok("x509", "-in", exported, "-noout", "-subject").decode()
    ca = tmp_path / "ca.der"
    tool_ok("-d", serial, "cert", "export", "-c", "Certs", "--ca", "--der", "--out", ca)
    assert ca.read_bytes() == der.read_bytes()
    assert "signing cert:        %d bytes" % len(der.read_bytes()) in tool_ok("-d", serial, "container", "info",
                                                                               "Certs")
    r = tool("-d", serial, "cert", "export", "-c", "Certs", "--enc")
    assert r.returncode == 1 and "SKF_ExportCertificate failed" in r.stderr
    bad = tmp_path / "bad.pem"
    bad.write_text("not a certificate")
    assert tool("-d", serial, "cert", "import", "-c", "Certs", bad, *PIN).returncode == 1


