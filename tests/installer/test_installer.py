"""The bootstrap module as a user meets it: the real launcher starts the real runtime, which
imports the installer; the installer fetches its worker from a local HTTPS setup server."""
import glob
import os
import shutil
import socket
import ssl
import subprocess
import sys
import threading
import importlib.machinery

import pytest

APP_DIR = os.environ["RUNNEL_APP_DIR"]
SAMPLE_WORKER = os.environ["SAMPLE_WORKER"]
SETUP_HOST = os.environ.get("VEL_SETUP_HOST", "localhost")
sys.path.insert(0, os.environ["SETUP_SERVER_DIR"])
import setup_server  # noqa: E402

COMPILED_NAME = "worker" + importlib.machinery.EXTENSION_SUFFIXES[0]
DOWNLOAD_FAILED = "安装失败: 获取安装文件失败，请检查网络!"
WORKER_MISSING = "安装失败: 没有检测到安装脚本！"

SOURCE_WORKER = (
    "import os, sys\n"
    "def main():\n"
    "    with open(os.environ['WORKER_MARKER'], 'w') as out:\n"
    "        out.write('{tag} ' + ' '.join(sys.argv[1:]))\n")

pytestmark = pytest.mark.skipif(
    SETUP_HOST not in ("localhost", "127.0.0.1"),
    reason="the installer was built for setup host %r, not this machine" % SETUP_HOST)


@pytest.fixture(scope="module")
def certificate(tmp_path_factory):
    return setup_server.make_certificate(str(tmp_path_factory.mktemp("cert")))


class App:
    """A copy of the application directory (launcher, installer, runtime) in a fresh place."""

    def __init__(self, root, cert):
        self.root = root
        self.home = os.path.join(root, "app")
        self.work = os.path.join(root, "work")
        self.temp = os.path.join(root, "temp")
        self.served = os.path.join(root, "served")
        for d in (self.home, self.work, self.temp, self.served):
            os.makedirs(d)
        shutil.copy2(os.path.join(APP_DIR, "runnel"), self.home)
        for installer in glob.glob(os.path.join(APP_DIR, "installer*.so")):
            shutil.copy2(installer, self.home)
        os.symlink(os.path.join(APP_DIR, "runtime"), os.path.join(self.home, "runtime"))
        self.marker = os.path.join(root, "worker-ran")
        self.cert = cert
        self.log = os.path.join(self.temp, "VelAppInst", "log.log")

    def serve(self, name, content):
        mode = "wb" if isinstance(content, bytes) else "w"
        with open(os.path.join(self.served, name), mode) as out:
            out.write(content)

    def place(self, name, content):
        with open(os.path.join(self.home, name), "w") as out:
            out.write(content)

    def read(self, name):
        with open(os.path.join(self.home, name)) as f:
            return f.read()

    def run(self, *args, timeout=120, env_changes=None):
        env = dict(os.environ)
        env.update(temp=self.temp, WORKER_MARKER=self.marker, REQUESTS_CA_BUNDLE=self.cert[0])
        env.update(env_changes or {})
        env = {k: v for k, v in env.items() if v is not None}
        # The runtime is not built with the sanitizers; its own allocations at exit are not ours.
        env["ASAN_OPTIONS"] = "detect_leaks=0:verify_asan_link_order=0"
        env.pop("DISPLAY", None)
        done = subprocess.run([os.path.join(self.home, "runnel")] + list(args), cwd=self.work,
                              env=env, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                              timeout=timeout)
        self.stderr = done.stderr.decode("utf-8", "replace")
        return done.returncode

    def worker_ran(self):
        if not os.path.exists(self.marker):
            return None
        with open(self.marker) as f:
            return f.read()

    def leftovers(self):
        return [n for n in os.listdir(self.home) if n.endswith(".part")]


@pytest.fixture
def app(tmp_path, certificate):
    return App(str(tmp_path), certificate)


@pytest.fixture
def server(app):
    with setup_server.SetupServer(app.served, *app.cert) as running:
        yield running


def test_download_runs_the_compiled_worker(app, server):
    with open(SAMPLE_WORKER, "rb") as f:
        app.serve(COMPILED_NAME, f.read())
    assert app.run("--runnel-console", "extra") == 0, app.stderr
    assert app.worker_ran() == "compiled extra"
    assert server.requests == ["/setup/" + COMPILED_NAME]
    assert os.path.exists(os.path.join(app.home, COMPILED_NAME))
    assert app.leftovers() == []
    with open(app.log) as f:
        assert "DEBUG: Starting new HTTPS connection" in f.read()


def test_debug_fetches_the_source_worker(app, server):
    app.serve("worker.py", SOURCE_WORKER.format(tag="source"))
    assert app.run("--debug") == 0, app.stderr
    assert app.worker_ran() == "source --debug"
    assert server.requests == ["/setup/worker.py"]


@pytest.mark.parametrize("args", [("--localworker",), ("--debug", "--localworker")])
def test_localworker_makes_no_request(app, server, args):
    app.serve("worker.py", SOURCE_WORKER.format(tag="served"))
    app.place("worker.py", SOURCE_WORKER.format(tag="local"))
    assert app.run(*args) == 0, app.stderr
    assert app.worker_ran().startswith("local ")
    assert server.requests == []


def test_options_are_case_sensitive(app, server):
    app.place("worker.py", SOURCE_WORKER.format(tag="local"))
    assert app.run("--LocalWorker") == 1
    assert server.requests == ["/setup/" + COMPILED_NAME]


class _Silent:
    """Accepts connections on the setup port and never says a word."""

    def __enter__(self):
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", setup_server.PORT))
        self.sock.listen(8)
        return self

    def __exit__(self, *exc):
        self.sock.close()
        return False


@pytest.mark.parametrize("kind", ["not found", "server error", "refused", "never answers"])
def test_failed_download_keeps_the_previous_worker(app, kind):
    good = SOURCE_WORKER.format(tag="previous")
    app.place("worker.py", good)
    if kind == "refused":
        status = app.run("--debug")
    elif kind == "never answers":
        with _Silent():
            status = app.run("--debug")
    else:
        with setup_server.SetupServer(app.served, *app.cert) as server:
            if kind == "server error":
                # The server has a worker but answers 500 with an error page: nothing is replaced.
                app.serve("worker.py", SOURCE_WORKER.format(tag="served"))
                server.errors["worker.py"] = 500
            status = app.run("--debug")
    assert status == 1
    assert DOWNLOAD_FAILED in app.stderr
    assert app.read("worker.py") == good
    assert app.worker_ran() is None
    assert app.leftovers() == []
    with open(app.log) as f:
        assert " - ERROR: Traceback" in f.read()


class _Canned:
    """An HTTPS server on the setup port that answers every request with the same raw bytes, then
    closes the connection (as a server that stops early, or a FIN injected on the path)."""

    def __init__(self, cert, answer):
        self.answer = answer
        self.context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
        self.context.load_cert_chain(*cert)
        self.sock = socket.socket()
        self.sock.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.sock.bind(("127.0.0.1", setup_server.PORT))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.stop = threading.Event()
        self.thread = threading.Thread(target=self._serve)

    def _serve(self):
        while not self.stop.is_set():
            try:
                conn, _ = self.sock.accept()
            except socket.timeout:
                continue
            try:
                conn.settimeout(10)
                with self.context.wrap_socket(conn, server_side=True) as tls:
                    request = b""
                    while b"\r\n\r\n" not in request:
                        chunk = tls.recv(4096)
                        if not chunk:
                            break
                        request += chunk
                    tls.sendall(self.answer)
            except (OSError, ssl.SSLError):
                pass

    def __enter__(self):
        self.thread.start()
        return self

    def __exit__(self, *exc):
        self.stop.set()
        self.thread.join()
        self.sock.close()
        return False


_INCOMPLETE_ANSWERS = [
    ("truncated body", b"HTTP/1.1 200 OK\r\nContent-Length: 1000\r\nConnection: close\r\n\r\n"
                       + b"def main():\n    pass\n" + b"#" * 100),
    ("empty body", b"HTTP/1.1 200 OK\r\nContent-Length: 0\r\nConnection: close\r\n\r\n"),
    ("empty body, no length", b"HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n"),
    ("redirect to plain HTTP", b"HTTP/1.1 302 Found\r\nLocation: http://127.0.0.1:8888/setup/worker.py\r\n"
                               b"Content-Length: 0\r\nConnection: close\r\n\r\n"),
]


@pytest.mark.parametrize("kind,answer", _INCOMPLETE_ANSWERS, ids=[k for k, _ in _INCOMPLETE_ANSWERS])
def test_incomplete_answer_keeps_the_previous_worker(app, kind, answer):
    good = SOURCE_WORKER.format(tag="previous")
    app.place("worker.py", good)
    with _Canned(app.cert, answer):
        status = app.run("--debug")
    assert status == 1, kind
    assert DOWNLOAD_FAILED in app.stderr, kind
    assert app.read("worker.py") == good, kind
    assert app.worker_ran() is None, kind
    assert app.leftovers() == [], kind


def test_log_goes_to_a_directory_of_the_user_when_temp_is_unset(app, tmp_path):
    runtime_dir = tmp_path / "runtime-dir"
    runtime_dir.mkdir(mode=0o700)
    home = tmp_path / "home"
    home.mkdir()
    app.place("worker.py", "import logging\ndef main():\n    logging.info('logged')\n")
    assert app.run("--localworker", env_changes={"temp": None, "TMPDIR": app.temp,
                                                 "XDG_RUNTIME_DIR": str(runtime_dir)}) == 0, app.stderr
    with open(str(runtime_dir / "VelAppInst" / "log.log")) as f:
        assert " - INFO: logged" in f.read()
    assert not os.path.exists(os.path.join(app.temp, "VelAppInst")), "not in the shared directory"

    assert app.run("--localworker", env_changes={"temp": None, "XDG_RUNTIME_DIR": None,
                                                 "HOME": str(home)}) == 0, app.stderr
    log_dir = home / ".cache" / "VelAppInst"
    assert (log_dir / "log.log").is_file()
    assert os.stat(str(log_dir)).st_mode & 0o077 == 0, "the directory is the user's alone"


def test_planted_link_for_the_log_is_not_followed(app, tmp_path):
    victim = tmp_path / "victim"
    log_dir = os.path.dirname(app.log)
    os.makedirs(log_dir)
    os.symlink(str(victim), app.log)  # dangling: following it would create the victim
    app.place("worker.py", "import logging\ndef main():\n    logging.info('logged')\n")
    assert app.run("--localworker") == 0, app.stderr
    assert not victim.exists()
    assert not os.path.islink(app.log)
    with open(app.log) as f:
        assert " - INFO: logged" in f.read()


def test_missing_worker_is_reported(app):
    assert app.run("--localworker") == 1
    assert WORKER_MISSING in app.stderr
    with open(app.log) as f:
        assert "No module named 'worker'" in f.read()


@pytest.mark.parametrize("source,expected", [
    ("x = 1\n", "AttributeError"),
    ("def main():\n    raise RuntimeError('worker gave up')\n", "RuntimeError: worker gave up"),
])
def test_worker_failures_reach_the_boot_script(app, source, expected):
    app.place("worker.py", source)
    assert app.run("--localworker") == 1  # the boot script shows the traceback, then fails the run
    assert app.stderr.startswith("Error: Traceback (most recent call last):")
    assert expected in app.stderr


def test_log_is_recreated_each_run(app):
    os.makedirs(os.path.dirname(app.log))
    with open(app.log, "w") as f:
        f.write("from an earlier run\n")
    app.place("worker.py", "import logging\ndef main():\n    logging.info('worker says hello')\n")
    assert app.run("--localworker") == 0, app.stderr
    with open(app.log) as f:
        text = f.read()
    assert "from an earlier run" not in text
    assert " - INFO: worker says hello" in text
