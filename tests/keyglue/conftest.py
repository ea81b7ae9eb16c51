"""Fixtures of the Keyglue tests: the module from the application directory of the build tree,
and scripts run against software tokens (each script in its own `softtoken run`)."""
import json
import os
import subprocess
import sys
import textwrap

import pytest

APP_DIR = os.environ["KEYGLUE_APP_DIR"]
SOFTTOKEN = os.environ["SOFTTOKEN_BIN"]
sys.path.insert(0, APP_DIR)

PRELUDE = """
import ctypes, json, os, subprocess, sys
sys.path.insert(0, %r)
import Keyglue as K
SOFTTOKEN = %r
USER_PIN = "12345678"
SAR_PIN_INCORRECT = 0x0A000024
def ctl(*words):
    subprocess.check_call([SOFTTOKEN, "ctl"] + list(words))
def done(value):
    sys.stdout.write("RESULT " + json.dumps(value) + "\\n")
""" % (APP_DIR, SOFTTOKEN)


class Tokens(object):
    """A store of software tokens and a way to run a script that sees them."""

    def __init__(self, root):
        self.root = root
        self.store = os.path.join(root, "store")

    def add(self, serial):
        r = subprocess.run([SOFTTOKEN, "init", "--store", self.store, "--serial", serial],
                           stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, timeout=60)
        assert r.returncode == 0, r.stderr

    def run(self, script, timeout=120):
        """Runs the script (after the prelude) under `softtoken run`; returns what it passed to
        done(), decoded from JSON."""
        code = PRELUDE + textwrap.dedent(script)
        r = subprocess.run([SOFTTOKEN, "run", "--store", self.store, "--", sys.executable, "-c",
                            code], cwd=self.root, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                           universal_newlines=True, timeout=timeout)
        results = [line[len("RESULT "):] for line in r.stdout.splitlines()
                   if line.startswith("RESULT ")]
        assert r.returncode == 0 and results, \
            "script failed (%d):\n%s\n%s" % (r.returncode, r.stdout, r.stderr)
        return json.loads(results[-1])


@pytest.fixture
def tokens(tmp_path):
    return Tokens(str(tmp_path))


@pytest.fixture(scope="session")
def keyglue():
    import Keyglue
    return Keyglue

