"""The processes of an end-to-end session test: an Xvfb of its own with a picture
drawn by an X client the test holds, tovrick-relay on a free port, and the session
rig beside them; each stopped and reaped at the end."""

import asyncio
import ctypes
import json
import os
import random
import select
import subprocess
import sys
import tempfile
import threading
import time


def _announced(proc, count, deadline):
    """The first `count` lines of stdout."""
    seen = []
    end = time.monotonic() + deadline
    buf = b""
    while len(seen) < count:
        left = end - time.monotonic()
        if left <= 0 or proc.poll() is not None:
            raise RuntimeError(f"{proc.args[0]} didn't announce itself: {seen}")
        ready, _, _ = select.select([proc.stdout], [], [], left)
        if not ready:
            continue
        chunk = os.read(proc.stdout.fileno(), 4096)
        if not chunk:
            continue
        buf += chunk
        while b"\n" in buf:
            line, buf = buf.split(b"\n", 1)
            seen.append(line.decode())
    proc.unread = buf
    return seen


def _terminate(proc, patience):
    """SIGTERM, then SIGKILL after `patience` seconds; the exit status, or None if killed."""
    proc.terminate()
    try:
        return proc.wait(patience)
    except subprocess.TimeoutExpired:
        proc.kill()
        proc.wait()
        return None


class LaterLines:
    """What a process prints after its announcement, read on a thread of its own."""

    def __init__(self, proc):
        self.lines = []
        self.lock = threading.Lock()
        self.thread = threading.Thread(target=self._read, args=(proc,), daemon=True)
        self.thread.start()

    def _read(self, proc):
        buf = proc.unread
        while True:
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                with self.lock:
                    self.lines.append(line.decode())
            chunk = os.read(proc.stdout.fileno(), 4096)
            if not chunk:
                return
            buf += chunk

    def starting(self, prefix):
        """The lines that start with `prefix`, without it."""
        with self.lock:
            return [l[len(prefix):] for l in self.lines if l.startswith(prefix)]


class Painter:
    """An X client that fills rectangles of the root window; the connection stays open,
    since the server resets its screen when its last client leaves."""

    def __init__(self, display):
        self.x = ctypes.CDLL("libX11.so.6")
        self.x.XOpenDisplay.restype = ctypes.c_void_p
        self.x.XOpenDisplay.argtypes = [ctypes.c_char_p]
        self.x.XDefaultRootWindow.restype = ctypes.c_ulong
        self.x.XDefaultRootWindow.argtypes = [ctypes.c_void_p]
        self.x.XCreateGC.restype = ctypes.c_void_p
        self.x.XCreateGC.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_void_p]
        self.x.XSetForeground.argtypes = [ctypes.c_void_p, ctypes.c_void_p, ctypes.c_ulong]
        self.x.XFillRectangle.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_void_p, ctypes.c_int,
                                          ctypes.c_int, ctypes.c_uint, ctypes.c_uint]
        self.x.XSync.argtypes = [ctypes.c_void_p, ctypes.c_int]
        self.x.XCloseDisplay.argtypes = [ctypes.c_void_p]
        self.d = self.x.XOpenDisplay(display.encode())
        if not self.d:
            raise RuntimeError(f"can't open X display {display}")
        self.root = self.x.XDefaultRootWindow(self.d)
        self.gc = self.x.XCreateGC(self.d, self.root, 0, None)

    def fill(self, rects):
        """Each of `rects` is (x, y, w, h, 0xRRGGBB)."""
        for x, y, w, h, rgb in rects:
            self.x.XSetForeground(self.d, self.gc, rgb)
            self.x.XFillRectangle(self.d, self.root, self.gc, x, y, w, h)
        self.x.XSync(self.d, 0)

    def close(self):
        if self.d:
            self.x.XCloseDisplay(self.d)
            self.d = None


class SessionWorld:
    WIDTH, HEIGHT = 1920, 1080

    def __init__(self, relay_bin, rig_bin, transport, unattended=True):
        self.dir = tempfile.TemporaryDirectory(prefix="tovrick-session-")
        self.transport = transport
        self.procs = []
        self.painter = None
        try:
            self._start(relay_bin, rig_bin, transport, unattended)
        except BaseException:
            self.close()
            raise

    def _spawn(self, args, **kw):
        proc = subprocess.Popen(args, stdout=subprocess.PIPE, stderr=kw.pop("stderr", subprocess.DEVNULL), **kw)
        self.procs.append(proc)
        return proc

    def _start(self, relay_bin, rig_bin, transport, unattended):
        r, w = os.pipe()
        xvfb = subprocess.Popen(["Xvfb", "-displayfd", str(w), "-screen", "0", f"{self.WIDTH}x{self.HEIGHT}x24",
                                 "-nolisten", "tcp"], pass_fds=[w], stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        self.procs.append(xvfb)
        os.close(w)
        number = b""
        while not number.endswith(b"\n"):
            ready, _, _ = select.select([r], [], [], 30)
            chunk = os.read(r, 16) if ready else b""
            if not chunk:
                raise RuntimeError("Xvfb didn't start")
            number += chunk
        os.close(r)
        self.display = ":" + number.decode().strip()
        self.painter = Painter(self.display)

        self.relay_bin = relay_bin
        self.start_relay(0)
        address = f"127.0.0.1:{self.relay_port}" if transport == "quic" else f"wss://127.0.0.1:{self.relay_port}/"
        self.config = os.path.join(self.dir.name, "config")
        self.input_log = os.path.join(self.dir.name, "input.log")
        self.rig_log = open(os.path.join(self.dir.name, "rig.log"), "wb")
        rig = self._spawn([rig_bin, "--relay", address, "--fingerprint", self.fingerprint, "--display", self.display,
                           "--config", self.config, "--unattended", "on" if unattended else "off",
                           "--input-log", self.input_log], stderr=self.rig_log, stdin=subprocess.PIPE)
        self.rig = rig
        announced = dict(line.split(" ", 1) for line in _announced(rig, 4, 60))
        self.rig_later = LaterLines(rig)
        self.control_code = announced["control-code"]
        self.pairing_code = announced["pairing-code"]
        self.console_url = announced["console-url"]
        self.origin = announced["console-origin"]

    def start_relay(self, port):
        """On `port` (0: a free one), with the certificate of the previous run. A free port
        is picked below the ephemeral range: the relay killed mid-session comes back on its
        port, which no other test's outgoing socket may have taken meanwhile."""
        if port:
            self._start_relay_on(port)
            return
        low = int(open("/proc/sys/net/ipv4/ip_local_port_range").read().split()[0])
        for _ in range(20):
            try:
                self._start_relay_on(random.randrange(10000, low))
                return
            except RuntimeError:
                pass  # taken: the relay could not listen there
        raise RuntimeError("tovrick-relay found no free port")

    def _start_relay_on(self, port):
        log = open(os.path.join(self.dir.name, "relay.log"), "ab")
        self.relay = self._spawn([self.relay_bin, "--listen", f"127.0.0.1:{port}", "--threads", "2",
                                  "--state", os.path.join(self.dir.name, "relay")], stderr=log)
        log.close()
        try:
            lines = _announced(self.relay, 3, 30)
        except RuntimeError:
            self.relay.kill()
            self.relay.wait()
            raise
        for line in lines:
            if line.startswith("tovrick-relay: QUIC on udp "):
                self.relay_port = int(line.rsplit(":", 1)[1])
            if line.startswith("tovrick-relay: certificate sha256 "):
                self.fingerprint = line.rsplit(" ", 1)[1]

    def kill_relay(self):
        self.relay.kill()
        self.relay.wait()

    def audit_lines(self):
        try:
            with open(os.path.join(self.config, "session-audit.jsonl")) as f:
                return [line for line in f.read().splitlines() if line]
        except FileNotFoundError:
            return []

    def input_lines(self):
        try:
            with open(self.input_log) as f:
                return f.read().splitlines()
        except FileNotFoundError:
            return []

    def consent_requests(self):
        """The pending consent requests the rig printed last, as the consent popup gets them."""
        printed = self.rig_later.starting("consent-requests ")
        return json.loads(printed[-1]) if printed else []

    async def consent_action(self, action, **args):
        """Runs a consent popup action on the rig's host; the rig's answer line."""
        done = len(self.rig_later.starting("action-"))
        self.rig.stdin.write((json.dumps(dict(args, action=action)) + "\n").encode())
        self.rig.stdin.flush()
        end = time.monotonic() + 30
        while time.monotonic() < end:
            answers = self.rig_later.starting("action-")
            if len(answers) > done:
                return answers[done]
            await asyncio.sleep(0.02)
        raise AssertionError(f"the rig didn't answer the action {action}")

    def rig_log_text(self):
        self.rig_log.flush()
        with open(os.path.join(self.dir.name, "rig.log"), errors="replace") as f:
            return f.read()

    def stop_rig(self):
        """Stops the rig as a user would and hands back its exit status: a clean stop is 0,
        a sanitizer's report at shutdown is not."""
        status = _terminate(self.rig, 60)
        return "still running 60 s after SIGTERM" if status is None else status

    def close(self):
        if self.painter:
            self.painter.close()
        for proc in reversed(self.procs):
            if proc.poll() is None:
                _terminate(proc, 15)
        self.dir.cleanup()


def run_scenario(relay_bin, rig_bin, transport, scenario, timeout=240, unattended=True):
    """Runs the coroutine `scenario(world)` in a world of its own; on failure the rig's
    log goes to stderr."""
    world = SessionWorld(relay_bin, rig_bin, transport, unattended)
    try:
        asyncio.run(asyncio.wait_for(scenario(world), timeout))
        status = world.stop_rig()
        if status != 0:
            raise AssertionError(f"the rig didn't stop cleanly: {status}")
    except BaseException:
        print(world.rig_log_text()[-6000:], file=sys.stderr)
        raise
    finally:
        world.close()
    print("ok")
