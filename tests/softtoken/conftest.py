"""Fixtures of the software token's wire tests: a fresh store per test and a
way to run a piece of client code inside `softtoken run`."""

import os
import subprocess
import sys
import textwrap

import pytest

HERE = os.path.dirname(os.path.abspath(__file__))
SOFTTOKEN = os.environ.get("SOFTTOKEN_BIN", "softtoken")

PRELUDE = """
import os, sys, subprocess, time
sys.path.insert(0, %r)
from sgclient import *
SOFTTOKEN = %r
def ctl(*words):
    subprocess.check_call([SOFTTOKEN, "ctl"] + list(words))
""" % (HERE, SOFTTOKEN)


def softtoken(*args, **kw):
    return subprocess.run([SOFTTOKEN] + list(args), stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                          universal_newlines=True, timeout=kw.pop("timeout", 60), **kw)


class Store(object):
    def __init__(self, path):
        self.path = path

    def init(self, serial, *extra):
        r = softtoken("init", "--store", self.path, "--serial", serial, *extra)
        assert r.returncode == 0, r.stderr
        return r

    def show(self):
        r = softtoken("show", "--store", self.path)
        assert r.returncode == 0, r.stderr
        return r.stdout

    def run(self, script, *run_args, **kw):
        """Runs client code under `softtoken run`; returns the CompletedProcess."""
        code = PRELUDE + textwrap.dedent(script)
        return softtoken("run", "--store", self.path, *run_args, "--", sys.executable, "-c", code, **kw)

    def run_ok(self, script, *run_args, **kw):
        r = self.run(script, *run_args, **kw)
        assert r.returncode == 0, "client failed:\n%s\n%s" % (r.stdout, r.stderr)
        return r.stdout


@pytest.fixture
def store(tmp_path):
    return Store(str(tmp_path / "store"))
