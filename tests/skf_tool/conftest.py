"""Fixtures of the skf-tool tests. The tests run inside `softtoken run` (tests/skf_linux/with_tokens.sh):
each token of VEL_TEST_TOKENS is provisioned as shipped (application "VelApp", both PINs "12345678",
device key "1234567812345678"), and each test drives the tool as a user would, as a separate process."""

import os
import subprocess

import pytest

TOOL = os.environ.get("SKF_TOOL_BIN", "skf-tool")
SOFTTOKEN = os.environ.get("SOFTTOKEN_BIN", "softtoken")
TOKENS = os.environ.get("VEL_TEST_TOKENS", "").split()
DEFAULT_PIN = "12345678"
DEVICE_KEY = "31323334353637383132333435363738"


def tool(*args, **kw):
    """Runs skf-tool; returns the CompletedProcess (text output unless binary=True)."""
    binary = kw.pop("binary", False)
    kw.setdefault("stdin", subprocess.DEVNULL)
    return subprocess.run([TOOL] + [str(a) for a in args], stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=not binary, timeout=kw.pop("timeout", 120), **kw)


def tool_ok(*args, **kw):
    r = tool(*args, **kw)
    assert r.returncode == 0, "skf-tool %s failed (%d):\n%s\n%s" % (" ".join(map(str, args)), r.returncode,
                                                                   r.stdout, r.stderr)
    return r.stdout


def ctl(*words):
    subprocess.check_call([SOFTTOKEN, "ctl"] + list(words))


def token(prefix):
    """The test token whose serial starts with `prefix`."""
    matches = [t for t in TOKENS if t.startswith(prefix)]
    assert matches, "no token %s* in VEL_TEST_TOKENS=%r" % (prefix, TOKENS)
    return matches[0]


@pytest.fixture
def pin_file(tmp_path):
    path = tmp_path / "pin"
    path.write_text(DEFAULT_PIN + "\n")
    return str(path)
