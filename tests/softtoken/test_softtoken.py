"""The software token through its real transports: SG_IO on the emulated USB
disks of `softtoken run`, the serial line of `serve-pty`, the control socket,
and the store across runs."""

import os
import signal
import subprocess
import sys
import time

import pytest

from conftest import SOFTTOKEN, softtoken
from sgclient import SerialLine, gen_random, get_dev_info, devinfo_fields


def changes_of(show_output, serial):
    block = show_output.split("token " + serial + "\n", 1)[1]
    for line in block.splitlines():
        if line.strip().startswith("changes"):
            return int(line.split()[1])
    raise AssertionError("no change count for " + serial)


def token_file_identity(store, serial):
    st = os.stat(os.path.join(store.path, serial.encode().hex() + ".token"))
    return (st.st_ino, st.st_mtime_ns, st.st_size)


def test_sgio_answers_inquiry_devinfo_and_random(store):
    store.init("TK-A", "--label", "Alice", "--buffer-size", "1500")
    store.run_ok("""
        disks = sysfs_disks()
        assert [v for _, v in disks] == ["XOLP    "], disks
        node = disks[0][0]
        # The class device hangs below a USB interface of a USB device, as on a real stick.
        sg = "/sys/class/scsi_generic/" + os.path.basename(node)
        dev = os.path.realpath(sg + "/device")
        assert os.path.basename(os.readlink(dev + "/subsystem")) == "scsi"
        intf = os.path.dirname(os.path.dirname(os.path.dirname(dev)))
        assert open(intf + "/bInterfaceClass").read() == "08"
        assert "DEVTYPE=usb_device" in open(os.path.dirname(intf) + "/uevent").read()
        with SgDevice(node) as d:
            r = d.inquiry()
            assert r.status == 0 and r.resid == 0
            assert r.data[0] == 0x00 and r.data[1] == 0x80 and r.data[8:12] == b"XOLP"
            assert r.data[16:32].strip() and r.data[32:36].strip()
            data, sw = d.transmit(get_dev_info())
            assert sw == 0x9000 and len(data) == 288
            f = devinfo_fields(data)
            assert f["serial"] == b"TK-A" and f["label"] == b"Alice" and f["buffer_size"] == 1500
            for n in (1, 8, 1024):
                data, sw = d.transmit(gen_random(n))
                assert sw == 0x9000 and len(data) == n
            a, _ = d.transmit(gen_random(32))
            b, _ = d.transmit(gen_random(32))
            assert a != b
        # The block node answers the same pass-through.
        blk = "/dev/" + os.listdir(dev + "/block")[0]
        with SgDevice(blk) as d:
            assert d.transmit(gen_random(4))[1] == 0x9000
    """)


def test_hostile_commands_get_status_words(store):
    store.init("TK-H")
    store.run_ok("""
        cases = [
            (b"\\x80\\x99\\x00\\x00\\x00\\x00\\x00", 0x6D00),              # unknown instruction
            (b"\\x00\\x50\\x00\\x00\\x00\\x00\\x08", 0x6E00),              # wrong class
            (b"\\x80\\x50\\x00\\x00\\x00\\x00\\x00", 0x6700),              # GenRandom Le 0
            (b"\\x80\\x50\\x00\\x00\\x00\\x04\\x01", 0x6700),              # GenRandom Le 1025
            (b"\\x80\\x50\\x00", 0x6700),                                  # truncated header
            (b"\\x80\\x50\\x00\\x00\\x00\\x00", 0x6700),                   # truncated Le
            (b"\\x80\\x50\\x00\\x00\\x00\\x00\\x02\\xAA\\xBB", 0x6700),    # data where the form has none
            (b"\\x80\\x04\\x00\\x00\\x00\\x00\\x10\\x01", 0x6700),         # Lc beyond the bytes sent
            (b"\\x80\\x04\\x00\\x00\\x05\\x00\\x00", 0x6700),              # short-form length
            (b"\\x80\\x04\\x00\\x00", 0x6700),                             # header only
        ]
        with SgDevice(token_nodes()[0]) as d:
            for apdu, want in cases:
                data, sw = d.transmit(apdu)
                assert (sw, data) == (want, b""), (apdu.hex(), hex(sw), data)
            # A frame whose length runs past the data phase is refused at the SCSI level.
            r = d.send_frame(b"\\x12\\x01\\x00\\x80\\x50")
            assert r.status == 2 and r.sense[2] & 0x0F == 0x05
            r = d.send_frame(b"\\x13\\x00\\x01\\x00")
            assert r.status == 2
            # A host buffer smaller than the answer gets the first bytes, the rest is residue.
            d.send_frame(frame(get_dev_info()))
            r = d.fetch_frame(100)
            assert r.status == 0 and len(r.data) == 100 and r.data[:3] == b"\\x12\\x01\\x22"
            # Still answering normally afterwards.
            assert d.transmit(gen_random(16))[1] == 0x9000
    """)


def test_state_persists_across_runs_and_reads_write_nothing(store):
    store.init("TK-P", "--label", "Persist")
    before = token_file_identity(store, "TK-P")
    script = """
        with SgDevice(token_nodes()[0]) as d:
            for _ in range(3):
                assert d.transmit(gen_random(8))[1] == 0x9000
            data, sw = d.transmit(get_dev_info())
            assert devinfo_fields(data)["label"] == b"%s"
            # SetLabel changes the stored state.
            assert d.transmit(b"\\x80\\x02\\x00\\x00\\x00\\x00\\x04Next")[1] == 0x9000
    """
    store.run_ok("""
        with SgDevice(token_nodes()[0]) as d:
            for _ in range(3):
                assert d.transmit(gen_random(8))[1] == 0x9000
            assert devinfo_fields(d.transmit(get_dev_info())[0])["label"] == b"Persist"
    """)
    assert token_file_identity(store, "TK-P") == before, "commands that change nothing write nothing"
    assert changes_of(store.show(), "TK-P") == 0
    store.run_ok(script % "Persist")
    assert changes_of(store.show(), "TK-P") == 1
    store.run_ok(script % "Next")
    assert changes_of(store.show(), "TK-P") == 1, "the same label again is no change"
    assert sorted(os.listdir(store.path)) == sorted(f for f in os.listdir(store.path) if not ".tmp." in f)


def test_two_runs_on_one_store_serialise(store):
    store.init("TK-S", "--user-retries", "15")
    # Each wrong user PIN (no challenge was asked for) costs one try: a stored change.
    script = """
        verify = b"\\x80\\x18\\x00\\x01\\x00\\x00\\x12\\x00\\x01" + bytes(16)
        with SgDevice(token_nodes()[0]) as d:
            for _ in range(7):
                assert d.transmit(gen_random(8))[1] == 0x9000
                assert d.transmit(verify)[1] & 0xFFF0 == 0x63C0
    """
    from conftest import PRELUDE
    import textwrap
    procs = [subprocess.Popen([SOFTTOKEN, "run", "--store", store.path, "--", sys.executable, "-c",
                               PRELUDE + textwrap.dedent(script)]) for _ in range(2)]
    assert [p.wait(timeout=60) for p in procs] == [0, 0]
    # Each process kept the token in memory and still saw every change of the other: none lost.
    assert changes_of(store.show(), "TK-S") == 14
    store.run_ok("""
        with SgDevice(token_nodes()[0]) as d:
            data, sw = d.transmit(b"\\x80\\x14\\x00\\x01\\x00\\x00\\x02\\x00\\x01\\x00\\x00\\x03")
            assert (data, sw) == (bytes([15, 1, 1]), 0x9000), (data, sw)
    """)


@pytest.mark.parametrize("kind,check", [
    ("drop", "data == bytes(64)"),
    ("garbage", "data[0] != 0x12"),
    ("short", "data[:3] == b'\\x12\\x00\\x01' and r.resid == 60"),
    ("overlong", "data[0] == 0x12 and (data[1] << 8 | data[2]) > len(data) - 3"),
])
def test_fault_spoils_one_answer(store, kind, check):
    store.init("TK-F")
    store.run_ok("""
        ctl("fault", "TK-F", %r)
        with SgDevice(token_nodes()[0]) as d:
            r = d.send_frame(frame(gen_random(8)))
            assert r.status == 0
            r = d.fetch_frame(64)
            data = r.data
            assert r.status == 0 and (%s), data.hex()
            # Only the one command misbehaves.
            assert d.transmit(gen_random(8))[1] == 0x9000
    """ % (kind, check))


def test_fault_delay_count_dead_and_clear(store):
    store.init("TK-D")
    store.run_ok("""
        with SgDevice(token_nodes()[0]) as d:
            ctl("fault", "TK-D", "delay:1000")
            d.send_frame(frame(gen_random(8)))
            assert d.fetch_frame(64).data == bytes(64)       # too early: nothing yet
            time.sleep(1.05)
            assert unframe(d.fetch_frame(64).data)[-2:] == b"\\x90\\x00"
            ctl("fault", "TK-D", "drop", "2")
            for _ in range(2):
                d.send_frame(frame(gen_random(8)))
                assert d.fetch_frame(16).data == bytes(16)
            assert d.transmit(gen_random(8))[1] == 0x9000
            ctl("fault", "TK-D", "dead")
            for call in (d.inquiry, lambda: d.send_frame(frame(gen_random(8)))):
                try:
                    call()
                    raise AssertionError("a dead token answered")
                except OSError:
                    pass
            assert os.path.exists(d.node)                  # no removal
            ctl("fault", "TK-D", "garbage", "5")
            ctl("fault", "TK-D", "clear")                  # ends dead and drops pending faults
            assert d.inquiry().status == 0
            assert d.transmit(gen_random(8))[1] == 0x9000
    """)
    r = store.run("ctl('fault', 'TK-D', 'sideways')")
    assert r.returncode != 0 and "unknown fault" in r.stderr


def test_pull_and_plug_send_uevents(store):
    store.init("TK-1")
    store.run_ok("""
        mon = UdevMonitor()
        node = token_nodes()[0]
        d = SgDevice(node)
        ctl("pull", "TK-1")
        got = mon.events(5, until=lambda e: len(e) >= 7)
        assert {(a, s) for a, s, _ in got} >= {("remove", "scsi_generic"), ("remove", "block"),
                                               ("remove", "usb")}, got
        assert all(a == "remove" for a, _, _ in got)
        assert token_nodes() == []
        try:
            d.inquiry()
            raise AssertionError("a pulled token answered")
        except OSError as e:
            assert e.errno == errno.ENODEV
        d.close()
        r = subprocess.run([SOFTTOKEN, "ctl", "pull", "TK-1"], stderr=subprocess.PIPE)
        assert r.returncode != 0 and b"not plugged" in r.stderr
        # A token created while run is going, and the pulled one again.
        subprocess.check_call([SOFTTOKEN, "init", "--serial", "TK-2"], stdout=subprocess.DEVNULL)
        for serial in ("TK-2", "TK-1"):
            ctl("plug", serial)
            got = mon.events(5, until=lambda e: ("add", "block") in [(a, s) for a, s, _ in e])
            assert [a for a, _, _ in got] == ["add"] * len(got) and ("add", "scsi_generic") in [(a, s) for a, s, _ in got]
        assert sorted(token_by_serial()) == ["TK-1", "TK-2"]
    """)


def test_decoy_disk_is_not_a_token(store):
    store.init("TK-R")
    store.run_ok("""
        decoys = [n for n, _ in sysfs_disks("ACME")]
        assert len(decoys) == 1 and len(token_nodes()) == 1
        with SgDevice(decoys[0]) as d:
            assert d.inquiry().data[8:16] == b"ACME    "
            r = d.send_frame(frame(gen_random(8)))
            assert r.status == 2 and r.sense[12] == 0x20
    """, "--decoy", "ACME")


def test_run_passes_environment_and_exit_status(store):
    store.init("TK-E")
    r = store.run("""
        assert os.environ["SOFTTOKEN_STORE"] == os.path.realpath(os.environ["SOFTTOKEN_STORE"])
        assert os.path.exists(os.environ["SOFTTOKEN_CONTROL"])
        assert "libumockdev-preload" in os.environ["LD_PRELOAD"]
        sys.exit(7)
    """)
    assert r.returncode == 7, r.stderr
    r = store.run("os.kill(os.getpid(), 15)")
    assert r.returncode == 128 + 15
    r = store.run("pass", "--tokens", "NOPE")
    assert r.returncode != 0 and "NOPE" in r.stderr


def test_serial_ports_speak_the_serial_framing(store):
    store.init("TK-T", "--label", "Serial")
    store.run_ok("""
        import glob
        assert sysfs_disks() == []
        ttys = sorted(glob.glob("/sys/class/tty/ttyUSB*"))
        assert len(ttys) == 1
        parent = os.path.realpath(ttys[0] + "/device/..")
        assert open(parent + "/bInterfaceClass").read() == "ff"
        with SerialLine("/dev/" + os.path.basename(ttys[0])) as line:
            data, sw = line.transmit(get_dev_info())
            assert sw == 0x9000 and devinfo_fields(data)["label"] == b"Serial"
            data, sw = line.transmit(gen_random(64), wait=0.3)
            assert sw == 0x9000 and len(data) == 64
            ctl("fault", "TK-T", "short")
            line.write(gen_random(8))
            assert line.read_available(0.3)[:3] == b"\\x12\\x00\\x01"
        ctl("pull", "TK-T")
        assert glob.glob("/sys/class/tty/ttyUSB*") == []
        ctl("plug", "TK-T")
        tty = sorted(glob.glob("/sys/class/tty/ttyUSB*"))[0]
        with SerialLine("/dev/" + os.path.basename(tty)) as line:
            assert line.transmit(gen_random(8), wait=0.3)[1] == 0x9000
    """, "--serial-ports")


@pytest.fixture
def pty_server(store, tmp_path):
    store.init("TK-Y")
    link = str(tmp_path / "com5")
    control = str(tmp_path / "control")
    p = subprocess.Popen([SOFTTOKEN, "serve-pty", "--store", store.path, "--serial", "TK-Y", "--link", link,
                          "--control", control], stdout=subprocess.PIPE, universal_newlines=True)
    slave = p.stdout.readline().strip()
    yield p, slave, link, control
    if p.poll() is None:
        p.kill()
        p.wait()


def test_serve_pty(pty_server):
    p, slave, link, control = pty_server
    assert slave.startswith("/dev/pts/") and os.readlink(link) == slave

    def fault(*words):
        subprocess.check_call([SOFTTOKEN, "ctl", "--control", control, "fault", "TK-Y"] + list(words))

    with SerialLine(link) as line:
        data, sw = line.transmit(get_dev_info(), wait=0.3)
        assert sw == 0x9000 and devinfo_fields(data)["serial"] == b"TK-Y"
        data, sw = line.transmit(gen_random(1024), wait=0.4)
        assert sw == 0x9000 and len(data) == 1024
        # Bytes that fit no command end with a quiet gap and get a status word.
        for apdu, want in [(b"\x80\x77\x00\x00", 0x6D00), (b"\x80\x50\x00\x00\x00\x00", 0x6700),
                           (b"\x80\x04", 0x6700)]:
            assert line.transmit(apdu, wait=0.4) == (b"", want)
        # Two commands written back to back are two answers.
        line.write(gen_random(4) + gen_random(5))
        got = line.read_available(0.4)
        assert got[:3] == b"\x12\x00\x06" and got[9:12] == b"\x12\x00\x07"
        fault("garbage")
        line.write(gen_random(4))
        assert line.read_available(0.3)[0] != 0x12
        fault("drop")
        line.write(gen_random(4))
        assert line.read_available(0.3) == b""
        fault("overlong")
        line.write(gen_random(4))
        got = line.read_available(0.3)
        assert (got[1] << 8 | got[2]) > len(got) - 3
        fault("dead")
        line.write(gen_random(4))
        assert line.read_available(0.3) == b""
        fault("clear")
        assert line.transmit(gen_random(4), wait=0.3)[1] == 0x9000
    p.send_signal(signal.SIGTERM)
    assert p.wait(timeout=10) == 0
    assert not os.path.lexists(link)


def test_trace_lines(store, tmp_path):
    trace = str(tmp_path / "trace.log")
    store.init("TK-Z")
    env = dict(os.environ, SOFTTOKEN_TRACE=trace)
    store.run_ok("""
        with SgDevice(token_nodes()[0]) as d:
            d.transmit(gen_random(4))
            d.transmit(b"\\x80\\x99\\x00\\x00")
    """, env=env)
    lines = open(trace).read().splitlines()
    assert len(lines) == 4
    assert " TK-Z > GenRandom 80500000000004" in lines[0]
    assert " TK-Z < GenRandom " in lines[1] and lines[1].endswith("9000")
    assert lines[3].endswith("< ? 6d00")


def test_init_and_show(store):
    store.init("TK-I", "--label", "Shown")
    r = softtoken("init", "--store", store.path, "--serial", "TK-I")
    assert r.returncode != 0 and "already exists" in r.stderr
    store.init("TK-I", "--label", "Again", "--force")
    assert "Again" in store.show()
    for bad in (["--serial", "X" * 33], ["--serial", "OK", "--label", "L" * 33],
                ["--serial", "OK", "--buffer-size", "70000"], ["--label", "no serial"]):
        r = softtoken("init", "--store", store.path, *bad)
        assert r.returncode == 2, bad
    out = store.show()
    assert "token TK-I" in out and "buffer size    2048" in out and "challenge" not in out
    r = softtoken("show", env=dict(os.environ, SOFTTOKEN_STORE=store.path))
    assert "token TK-I" in r.stdout


def test_killed_mid_writes_the_store_keeps_whole_commands(store):
    """The serving process dies by SIGKILL while file writes stream in: every command is
    either saved whole or not at all, the store loads, and the token lock is free again."""
    store.init("TK-K")
    script = """
        import struct
        def create(name, size):
            record = name.encode().ljust(32, b"\\0") + struct.pack(">III", size, 0xFF, 0xFF)
            return b"\\x80\\x30\\x00\\x01\\x00\\x00\\x2c" + record
        def write(name, offset, data):
            body = struct.pack(">HHH", 1, offset, len(name)) + name.encode() + struct.pack(">H", len(data)) + data
            return b"\\x80\\x3a\\x00\\x00\\x00" + struct.pack(">H", len(body)) + body
        with SgDevice(token_nodes()[0]) as d:
            assert d.transmit(create("f", 1920))[1] == 0x9000
            n = 0
            while True:
                piece = n % 10
                assert d.transmit(write("f", piece * 192, bytes([n % 251 + 1]) * 192))[1] == 0x9000
                n += 1
                if n == 30:
                    open(os.environ["MARK"], "w").close()
    """
    from conftest import PRELUDE
    import textwrap
    mark = os.path.join(os.path.dirname(store.path), "mark")
    proc = subprocess.Popen([SOFTTOKEN, "run", "--store", store.path, "--", sys.executable, "-c",
                             PRELUDE + textwrap.dedent(script)], env=dict(os.environ, MARK=mark),
                            start_new_session=True, stderr=subprocess.DEVNULL)
    deadline = time.time() + 60
    while not os.path.exists(mark) and time.time() < deadline and proc.poll() is None:
        time.sleep(0.01)
    assert os.path.exists(mark), "the writes never got going"
    os.killpg(proc.pid, signal.SIGKILL)
    proc.wait(timeout=30)
    assert "file f  size 1920" in store.show()
    out = store.run_ok("""
        with SgDevice(token_nodes()[0]) as d:
            body = b"\\x00\\x01\\x00\\x00\\x07\\x80\\x00\\x01f"
            data, sw = d.transmit(b"\\x80\\x38\\x00\\x00\\x00\\x00\\x09" + body + b"\\x00\\x07\\x80")
            assert sw == 0x9000 and len(data) == 1920
            pieces = [data[i:i + 192] for i in range(0, 1920, 192)]
            assert all(p == p[:1] * 192 for p in pieces), pieces
            print("ok")
    """, timeout=60)
    assert "ok" in out
