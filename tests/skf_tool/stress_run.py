#!/usr/bin/python3
"""Four processes of skf-tool at once against one software token, each running a bounded number of
mixed operations (random, PIN verify, write and read of its own file, SM2 sign and verify). Checks
that every command ends in its expected result, that the token's trace shows every multi-command
operation unbroken (a PIN verification's challenge right before it, a file's pieces in order), and
that the store afterwards holds exactly what the processes wrote. Prints the figures.

    stress_run.py [--rounds N] [--workers N]      (SKF_TOOL_BIN, SOFTTOKEN_BIN name the programs)
"""

import argparse
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import threading
import time

TOOL = os.environ.get("SKF_TOOL_BIN", "skf-tool")
SOFTTOKEN = os.environ.get("SOFTTOKEN_BIN", "softtoken")
SERIAL = "STRESS0001"
PIN = "12345678"
CONTAINER = "VelContainer"
FILE_SIZE = 500  # three WriteFile and three ReadFile commands each way


def run_tool(*args, **kw):
    start = time.monotonic()
    r = subprocess.run([TOOL, "-d", SERIAL] + [str(a) for a in args], stdout=subprocess.PIPE,
                       stderr=subprocess.PIPE, stdin=subprocess.DEVNULL, timeout=120, **kw)
    return r, time.monotonic() - start


class Worker(threading.Thread):
    def __init__(self, index, rounds, workdir):
        threading.Thread.__init__(self)
        self.index, self.rounds, self.dir = index, rounds, workdir
        self.file = "stress-w%d" % index
        self.timings = {}
        self.failures = []
        self.last_written = None

    def step(self, name, check, *args):
        r, seconds = run_tool(*args)
        self.timings.setdefault(name, []).append(seconds)
        ok, why = r.returncode == 0, ""
        if ok:
            try:
                ok = check(r.stdout)
            except (OSError, ValueError) as e:  # a missing or malformed output is a failure too
                ok, why = False, str(e)
        if not ok:
            self.failures.append("worker %d %s %s -> %d: %s %s %s" % (self.index, name, " ".join(map(str, args)),
                                                                       r.returncode, r.stdout[:200], r.stderr[:400],
                                                                       why))

    def run(self):
        data_path = os.path.join(self.dir, "w%d.data" % self.index)
        back_path = os.path.join(self.dir, "w%d.back" % self.index)
        message = os.path.join(self.dir, "w%d.msg" % self.index)
        signature = os.path.join(self.dir, "w%d.sig" % self.index)
        for round_number in range(self.rounds):
            payload = os.urandom(FILE_SIZE)
            with open(data_path, "wb") as f:
                f.write(payload)
            with open(message, "wb") as f:
                f.write(b"worker %d round %d " % (self.index, round_number) + payload)
            self.step("random", lambda out: len(out.strip()) == 64, "random", 32)
            self.step("pin verify", lambda out: out == b"user PIN verified\n", "pin", "verify", "--pin", PIN)
            self.step("file write", lambda out: out.startswith(b"500 bytes written"),
                      "file", "write", self.file, "--in", data_path, "--pin", PIN)
            self.last_written = payload
            self.step("file read", lambda out: open(back_path, "rb").read() == payload,
                      "file", "read", self.file, "--out", back_path)
            self.step("sign", lambda out: os.path.getsize(signature) > 0,
                      "sign", "-c", CONTAINER, "--in", message, "--out", signature, "--pin", PIN)
            self.step("verify", lambda out: out == b"signature valid\n",
                      "verify", "-c", CONTAINER, "--in", message, "--signature", signature)


def inside(args):
    """Runs under `softtoken run`: creates one file per worker, runs the workers, reports."""
    for i in range(args.workers):
        empty = os.path.join(args.dir, "empty")
        open(empty, "wb").close()
        r, _ = run_tool("file", "write", "stress-w%d" % i, "--in", empty, "--create", "--size", FILE_SIZE,
                        "--read-rights", "anyone", "--write-rights", "user", "--pin", PIN)
        if r.returncode != 0:
            print(json.dumps({"setup_failure": r.stderr.decode(errors="replace")}))
            return 1
    workers = [Worker(i, args.rounds, args.dir) for i in range(args.workers)]
    start = time.monotonic()
    for w in workers:
        w.start()
    for w in workers:
        w.join()
    wall = time.monotonic() - start
    timings = {}
    for w in workers:
        for name, values in w.timings.items():
            timings.setdefault(name, []).extend(values)
    print(json.dumps({
        "wall": wall,
        "timings": timings,
        "failures": [f for w in workers for f in w.failures],
        "written": {w.file: (w.last_written or b"").hex() for w in workers},
    }))
    return 0


def read_store(args):
    """What the store holds, read in a fresh run: the file list and each file's bytes."""
    script = (
        "import json, subprocess, sys\n"
        "tool = %r\n"
        "names = subprocess.run([tool, '-d', %r, 'file', 'list'], stdout=subprocess.PIPE).stdout.split()\n"
        "out = {}\n"
        "for n in names:\n"
        "    r = subprocess.run([tool, '-d', %r, 'file', 'read', n, '--hex'], stdout=subprocess.PIPE)\n"
        "    out[n.decode()] = r.stdout.decode().strip()\n"
        "print(json.dumps(out))\n" % (TOOL, SERIAL, SERIAL))
    r = subprocess.run([SOFTTOKEN, "run", "--store", args.store, "--", sys.executable, "-c", script],
                       stdout=subprocess.PIPE, stderr=subprocess.PIPE, timeout=300)
    return json.loads(r.stdout.decode().strip().splitlines()[-1])


def check_trace(path):
    """Multi-command operations in the token's trace are unbroken. Returns (commands, problems)."""
    commands = []
    with open(path) as f:
        for line in f:
            parts = line.split()
            if len(parts) >= 4 and parts[2] in (">", "<"):
                commands.append((parts[2], parts[3], parts[4] if len(parts) > 4 else ""))
    problems = []
    pairs = []
    for i in range(0, len(commands) - 1, 2):
        (d1, n1, h1), (d2, n2, h2) = commands[i], commands[i + 1]
        if d1 != ">" or d2 != "<" or n1 != n2:
            problems.append("trace line %d: command and answer do not pair" % (i + 1))
            break
        pairs.append((n1, h1, h2))
    for i, (name, command, answer) in enumerate(pairs):
        if name == "VerifyPin":
            before = pairs[i - 1] if i > 0 else ("", "", "")
            if before[0] != "GenRandom" or before[1] != "80500000000008":
                problems.append("VerifyPin #%d not right after its 8-byte challenge: %s" % (i, before[0]))
            if not answer.endswith("9000"):
                problems.append("VerifyPin #%d answered %s" % (i, answer[-4:]))
        if name in ("WriteFile", "ReadFile"):
            body = bytes.fromhex(command[14:])
            offset = int.from_bytes(body[2:4], "big")
            if offset % 192 != 0:
                problems.append("%s #%d at offset %d" % (name, i, offset))
            elif offset > 0:
                prev = pairs[i - 1]
                prev_body = bytes.fromhex(prev[1][14:]) if prev[0] == name else b""
                if prev[0] != name or int.from_bytes(prev_body[2:4], "big") != offset - 192 or \
                        _file_name(name, prev_body) != _file_name(name, body):
                    problems.append("%s #%d at offset %d does not follow the piece before it" % (name, i, offset))
    return len(pairs), problems


def _file_name(command, body):
    pos = 6 if command == "ReadFile" else 4  # ReadFile carries the asked length before the name
    length = int.from_bytes(body[pos:pos + 2], "big")
    return body[pos + 2:pos + 2 + length]


def percentile(values, fraction):
    ordered = sorted(values)
    return ordered[min(len(ordered) - 1, int(round(fraction * (len(ordered) - 1))))]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--rounds", type=int, default=10)
    parser.add_argument("--workers", type=int, default=4)
    parser.add_argument("--inside", action="store_true", help=argparse.SUPPRESS)
    parser.add_argument("--dir", help=argparse.SUPPRESS)
    parser.add_argument("--store", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.inside:
        return inside(args)

    workdir = tempfile.mkdtemp(prefix="skf-tool-stress.")
    try:
        args.dir, args.store = workdir, os.path.join(workdir, "store")
        init = subprocess.run([SOFTTOKEN, "init", "--store", args.store, "--serial", SERIAL],
                              stdout=subprocess.PIPE, stderr=subprocess.PIPE)
        assert init.returncode == 0, init.stderr
        trace = os.path.join(workdir, "token.trace")
        env = dict(os.environ, SOFTTOKEN_TRACE=trace)
        r = subprocess.run([SOFTTOKEN, "run", "--store", args.store, "--", sys.executable, os.path.abspath(__file__),
                            "--inside", "--dir", workdir, "--rounds", str(args.rounds), "--workers",
                            str(args.workers)], stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env,
                           timeout=1500)
        lines = r.stdout.decode().strip().splitlines()
        if r.returncode != 0 or not lines:
            print("stress run failed (%d):\n%s\n%s" % (r.returncode, r.stdout.decode(), r.stderr.decode()[-3000:]))
            return 1
        report = json.loads(lines[-1])
        if "setup_failure" in report:
            print("stress setup failed: " + report["setup_failure"])
            return 1
        failures = list(report["failures"])
        commands, problems = check_trace(trace)
        failures += problems
        stored = read_store(args)
        expected = report["written"]
        if sorted(stored) != sorted(expected):
            failures.append("the store holds files %s, expected %s" % (sorted(stored), sorted(expected)))
        for name, data in expected.items():
            if stored.get(name) != data:
                failures.append("file %s holds other bytes than its last write" % name)

        operations = sum(len(v) for v in report["timings"].values())
        print("stress: %d processes x %d rounds: %d tool runs in %.1f s (%.1f runs/s), %d token commands"
              % (args.workers, args.rounds, operations, report["wall"], operations / report["wall"], commands))
        for name in ("random", "pin verify", "file write", "file read", "sign", "verify"):
            values = report["timings"].get(name, [])
            if values:
                print("  %-11s n=%3d  median %6.1f ms  p95 %6.1f ms  max %6.1f ms"
                      % (name, len(values), 1000 * statistics.median(values), 1000 * percentile(values, 0.95),
                         1000 * max(values)))
        print("  trace: %d command pairs, %d problems; store: %d files as written" %
              (commands, len(problems), len(stored)))
        for failure in failures:
            print("FAIL: " + failure)
        return 0 if not failures else 1
    finally:
        shutil.rmtree(workdir, ignore_errors=True)


if __name__ == "__main__":
    sys.exit(main())
