"""skf-tool's device and access commands against the software token: listing, device information,
random bytes, device events, PINs from every source, device authentication, errors and the trace."""

import json
import os
import select
import signal
import subprocess
import time

import pytest

from conftest import DEFAULT_PIN, DEVICE_KEY, TOKENS, TOOL, ctl, token, tool, tool_ok


def test_list_plain_and_json():
    assert sorted(tool_ok("list").split()) == sorted(TOKENS)
    assert sorted(json.loads(tool_ok("list", "--json"))["devices"]) == sorted(TOKENS)


def test_info_decodes_device_information():
    serial = token("TLINFO")
    info = json.loads(tool_ok("-d", serial, "info", "--json"))
    assert info["device"] == serial and info["serial"] == serial
    assert info["label"] == "SoftToken" and info["manufacturer"] == "SoftToken Project"
    assert info["symmetric"] == ["SM4-ECB", "SM4-CBC", "SM4-CFB", "SM4-OFB", "SM4-MAC"]
    assert info["asymmetric"] == ["SM2-sign", "SM2-exchange", "SM2-encrypt"]
    assert info["hash"] == ["SM3", "SHA-1", "SHA-256"]
    assert info["device_auth_algorithm"] == "SM4-ECB"
    assert (info["total_space"], info["max_buffer"], info["max_ecc_buffer"]) == (65536, 2048 - 32, 2048 - 101)
    text = tool_ok("-d", serial, "info")
    assert "serial:" in text and serial in text and "SM3 SHA-1 SHA-256 (0x00000007)" in text


def test_random_hex_and_raw_file(tmp_path):
    serial = token("TLINFO")
    first, second = tool_ok("-d", serial, "random", 32).split(), tool_ok("-d", serial, "random", 32).split()
    assert len(first[0]) == 64 and int(first[0], 16) >= 0 and first != second
    out = tmp_path / "random.bin"
    tool_ok("-d", serial, "random", 2500, "--out", out)  # more than two 1024-byte chunks
    data = out.read_bytes()
    assert len(data) == 2500 and len(set(data)) > 200


@pytest.mark.parametrize("args", [("random", 0), ("random", "many"), ("random", 2 ** 20 + 1), ("random",),
                                  ("list", "--bogus"), ("pin",), ("nosuchcommand",)])
def test_usage_errors_exit_2(args):
    r = tool(*args)
    assert r.returncode == 2, (r.stdout, r.stderr)


def test_every_command_has_help():
    for command in (["list"], ["info"], ["random"], ["watch"], ["pin"], ["pin", "info"], ["pin", "verify"],
                    ["pin", "change"], ["pin", "unblock"], ["dev-auth"]):
        r = tool(*(command + ["--help"]))
        assert r.returncode == 0 and "Usage:" in r.stdout and "Exit status" in r.stdout, command


def test_failures_name_the_function_and_result():
    r = tool("-d", "NOSUCHTOKEN", "info")
    assert r.returncode == 1
    assert r.stderr == "skf-tool info: SKF_ConnectDev failed: SAR_DEVICE_REMOVED (0x0A000023)\n"
    r = tool("-d", token("TLINFO"), "-a", "NoSuchApp", "pin", "info")
    assert r.returncode == 1 and r.stderr.startswith("skf-tool pin info: SKF_OpenApplication failed: status word")


def test_module_without_a_function_is_named():
    other = os.environ["SKF_TOOL_OTHER_MODULE"]
    r = tool("--module", other, "list")
    assert r.returncode == 1 and ("has no function SKF_EnumDev") in r.stderr
    # Another library by path: ours, and one that has nothing but the device list.
    assert sorted(tool_ok("--module", os.environ["SKF_TOOL_OUR_MODULE"], "list").split()) == sorted(TOKENS)
    partial = os.environ["SKF_TOOL_PARTIAL_MODULE"]
    assert tool_ok("--module", partial, "list", "--json") == '{"devices": ["PARTIAL01"]}\n'
    r = tool("--module", partial, "info")
    assert r.returncode == 1 and r.stderr == "skf-tool info: the SKF library %s has no function SKF_GetDevInfo\n" % partial
    r = tool("--module", "/nonexistent/libSKF.so", "list")
    assert r.returncode == 1 and "cannot load the SKF library /nonexistent/libSKF.so" in r.stderr


def test_pin_from_every_source(pin_file):
    serial = token("TLPINSRC")
    sources = [("--pin-file", pin_file), ("--pin-env", "SKF_TEST_PIN"), ("--pin-stdin",), ("--pin", DEFAULT_PIN)]
    env = dict(os.environ, SKF_TEST_PIN=DEFAULT_PIN)
    for source in sources:
        r = tool("-d", serial, "pin", "verify", *source, env=env, input=DEFAULT_PIN + "\n", stdin=None)
        assert r.returncode == 0 and r.stdout == "user PIN verified\n", (source, r.stderr)
    r = tool("-d", serial, "pin", "verify", "--admin", "--pin-file", pin_file)
    assert r.stdout == "administrator PIN verified\n"


def test_pin_sources_refused():
    serial = token("TLPINSRC")
    # No source and no terminal: a usage error, before anything reaches the token.
    r = tool("-d", serial, "pin", "verify", start_new_session=True)
    assert r.returncode == 2 and "no terminal" in r.stderr
    r = tool("-d", serial, "pin", "verify", "--pin-env", "SKF_TEST_UNSET_VARIABLE")
    assert r.returncode == 2 and "SKF_TEST_UNSET_VARIABLE is not set" in r.stderr
    r = tool("-d", serial, "pin", "verify", "--pin-file", "/nonexistent/pin")
    assert r.returncode == 1 and "/nonexistent/pin" in r.stderr
    r = tool("-d", serial, "pin", "verify", "--pin-stdin", "--pin", DEFAULT_PIN)
    assert r.returncode == 2
    r = tool("-d", serial, "pin", "verify", "--pin", "123")
    assert r.returncode == 1 and "SAR_PIN_LEN_RANGE (0x0A000027)" in r.stderr


def test_wrong_pin_counts_down_then_locks_and_unblock_sets_a_new_one():
    serial = token("TLLOCK")
    r = tool("-d", serial, "pin", "verify", "--pin", "00000000")
    assert r.returncode == 1
    assert "SKF_VerifyPIN failed: SAR_PIN_INCORRECT (0x0A000024); 9 tries left" in r.stderr
    assert tool_ok("-d", serial, "pin", "info") == "user PIN of VelApp: 9 of 10 tries left, default PIN: yes\n"
    for left in range(8, 0, -1):
        assert "; %d tries left" % left in tool("-d", serial, "pin", "verify", "--pin", "00000000").stderr
    r = tool("-d", serial, "pin", "verify", "--pin", "00000000")
    assert r.returncode == 1 and "SAR_PIN_LOCKED (0x0A000025)" in r.stderr
    r = tool("-d", serial, "pin", "verify", "--pin", DEFAULT_PIN)
    assert r.returncode == 1 and "SAR_PIN_LOCKED" in r.stderr
    # The administrator PIN is untouched by the user PIN's tries.
    assert "10 of 10" in tool_ok("-d", serial, "pin", "info", "--admin")
    tool_ok("-d", serial, "pin", "unblock", "--pin-stdin", "--new-pin-stdin", input=DEFAULT_PIN + "\n4321abcd\n",
            stdin=None)
    assert tool_ok("-d", serial, "pin", "info") == "user PIN of VelApp: 10 of 10 tries left, default PIN: no\n"
    tool_ok("-d", serial, "pin", "verify", "--pin", "4321abcd")


def test_pin_change_user_and_admin():
    serial = token("TLCHANGE")
    tool_ok("-d", serial, "pin", "change", "--pin-stdin", "--new-pin-stdin", input=DEFAULT_PIN + "\nnewuser1\n",
            stdin=None)
    tool_ok("-d", serial, "pin", "verify", "--pin", "newuser1")
    assert tool("-d", serial, "pin", "verify", "--pin", DEFAULT_PIN).returncode == 1
    r = tool("-d", serial, "pin", "change", "--admin", "--pin", "wrongpin", "--new-pin", "newadmin")
    assert r.returncode == 1 and "SKF_ChangePIN failed: SAR_PIN_INCORRECT" in r.stderr
    tool_ok("-d", serial, "pin", "change", "--admin", "--pin", DEFAULT_PIN, "--new-pin", "newadmin")
    assert "default PIN: no" in tool_ok("-d", serial, "pin", "info", "--admin")
    tool_ok("-d", serial, "pin", "verify", "--admin", "--pin", "newadmin")


def test_dev_auth_and_key_change():
    serial = token("TLAUTH")
    assert tool_ok("-d", serial, "dev-auth", "--key", DEVICE_KEY) == "device authenticated\n"
    r = tool("-d", serial, "dev-auth", "--key", "00" * 16)
    assert r.returncode == 1 and "wrong device key, 9 tries left" in r.stderr
    new_key = "00112233445566778899aabbccddeeff"
    env = dict(os.environ, SKF_TEST_KEY=DEVICE_KEY)
    out = tool_ok("-d", serial, "dev-auth", "--key-env", "SKF_TEST_KEY", "--new-key", new_key, env=env)
    assert out == "device authenticated\ndevice key changed\n"
    tool_ok("-d", serial, "dev-auth", "--key", new_key.upper())
    assert tool("-d", serial, "dev-auth", "--key", DEVICE_KEY).returncode == 1
    for bad in ("0011", "zz" * 16):
        assert tool("-d", serial, "dev-auth", "--key", bad).returncode == 2


def test_trace_masks_secrets_unless_asked():
    serial = token("TLTRACE")
    r = tool("-d", serial, "--trace", "pin", "verify", "--pin", DEFAULT_PIN)
    assert r.returncode == 0
    lines = [l for l in r.stderr.splitlines() if l.startswith("VelSKF[")]
    commands = [l.split()[1:3] for l in lines]
    assert [">", "GenRandom"] in commands and ["<", "VerifyPin"] in commands
    verify = [l for l in lines if "> VerifyPin" in l][0]
    header, data = verify.split()[3][:14], verify.split()[3][14:]
    assert header.startswith("8018") and data and set(data) == {"*"}
    assert not any("*" in l for l in lines if "VerifyPin" not in l)
    r = tool("-d", serial, "--trace", "--trace-secrets", "pin", "verify", "--pin", DEFAULT_PIN)
    verify = [l for l in r.stderr.splitlines() if "> VerifyPin" in l][0]
    assert "*" not in verify
    # Every command that carries a PIN block or an authentication cryptogram is masked.
    for args in (["pin", "change", "--pin", DEFAULT_PIN, "--new-pin", "87654321"],
                 ["pin", "change", "--pin", "87654321", "--new-pin", DEFAULT_PIN],
                 ["dev-auth", "--key", DEVICE_KEY]):
        r = tool("-d", serial, "--trace", *args)
        assert r.returncode == 0, r.stderr
        secret_lines = [l for l in r.stderr.splitlines() if l.split()[1:2] == [">"] and
                        l.split()[2] in ("VerifyPin", "ChangePin", "DevAuth")]
        assert secret_lines and all(set(l.split()[3][14:]) == {"*"} for l in secret_lines), r.stderr
    # Without --trace the library prints nothing.
    assert "VelSKF[" not in tool("-d", serial, "pin", "verify", "--pin", DEFAULT_PIN).stderr


def start_watch(*args):
    """Starts `skf-tool --trace watch ARGS` and returns once it has listed the tokens (its first traced
    exchange comes after it took over Ctrl-C and before it waits)."""
    watcher = subprocess.Popen([TOOL, "--trace", "watch"] + list(args), stdout=subprocess.PIPE,
                               stderr=subprocess.PIPE, universal_newlines=True)
    deadline = time.time() + 60
    while time.time() < deadline:
        ready, _, _ = select.select([watcher.stderr], [], [], deadline - time.time())
        line = watcher.stderr.readline() if ready else ""
        if not line or line.startswith("VelSKF["):
            break
    time.sleep(0.5)
    return watcher


def finish(watcher):
    try:
        out, err = watcher.communicate(timeout=60)
    finally:
        if watcher.poll() is None:
            watcher.kill()
    return out, err


def next_line(watcher, seconds):
    ready, _, _ = select.select([watcher.stdout], [], [], seconds)
    return watcher.stdout.readline() if ready else ""


def wait_for_line(watcher, wanted, seconds):
    """Reads the watcher's lines until `wanted` comes or `seconds` pass; returns the lines read."""
    lines, deadline = [], time.time() + seconds
    while time.time() < deadline:
        ready, _, _ = select.select([watcher.stdout], [], [], deadline - time.time())
        if not ready:
            break
        line = watcher.stdout.readline()
        if not line:
            break
        lines.append(line.rstrip("\n"))
        if lines[-1] == wanted:
            break
    return lines


def test_watch_reports_removal_and_arrival():
    serial = token("TLWATCH")
    removed, arrived = "removed " + serial, "arrived " + serial
    watcher = start_watch()
    lines = []
    try:
        # Events between two waits of the watcher go unseen; a slow start can miss a first round.
        for _ in range(5):
            ctl("pull", serial)
            lines += wait_for_line(watcher, removed, 5)
            time.sleep(1.0)
            ctl("plug", serial)
            lines += wait_for_line(watcher, arrived, 5)
            if removed in lines and arrived in lines[lines.index(removed):]:
                break
        watcher.send_signal(signal.SIGINT)
        out, err = finish(watcher)
    finally:
        if watcher.poll() is None:
            watcher.kill()
    assert watcher.returncode == 0, err
    assert set(lines + out.splitlines()) <= {removed, arrived}
    assert removed in lines and arrived in lines[lines.index(removed):]


@pytest.mark.parametrize("sig", [signal.SIGINT, signal.SIGTERM])
def test_watch_ends_cleanly_on_interrupt(sig):
    watcher = start_watch()
    watcher.send_signal(sig)
    out, err = finish(watcher)
    assert watcher.returncode == 0, err
    assert out == ""
