"""A real tovrick-relay under load from an independent client (Python's websockets and
cbor2): 100,000 requests on one connection and 5,000 connections that come and go leave
its memory and descriptors where they were, within stated margins."""

import asyncio
import os
import struct
import sys
import tempfile
import time

import websockets

from relay_peer import first_data, frame, start, stop, tls_context

CONNECTIONS = 5000
AT_ONCE = 25  # below the server's cap per address
REQUESTS = 100_000
# Margins over the idle figures. The sanitizer build keeps some freed memory, so they
# are generous; growth without bound would pass them many times over.
RSS_MARGIN_KIB = 96 * 1024
FD_MARGIN = 8


def rss_kib(pid):
    with open(f"/proc/{pid}/status") as f:
        for line in f:
            if line.startswith("VmRSS:"):
                return int(line.split()[1])
    raise RuntimeError("no VmRSS")


def fds(pid):
    return len(os.listdir(f"/proc/{pid}/fd"))


def url(port):
    return f"wss://127.0.0.1:{port}/zr-relay/v1"


async def many_requests(port):
    """100,000 Connects for codes nobody holds, sent as fast as the socket takes them."""
    async with websockets.connect(url(port), ssl=tls_context(), max_size=None) as ws:
        await ws.send(first_data(frame([10, 1, "scanner", "Linux", 10, 10, 1])))
        answers = 0

        async def read():
            nonlocal answers
            stream = b""
            while answers < REQUESTS + 1:
                msg = await ws.recv()
                if msg[:1] != b"\x01":
                    continue
                stream += msg[1:]
                while len(stream) >= 4:
                    (n,) = struct.unpack("<I", stream[:4])
                    if len(stream) < 4 + n:
                        break
                    answers += 1
                    stream = stream[4 + n :]

        async def read_until_cut():
            try:
                await read()
            except websockets.ConnectionClosed:
                pass  # a client that reads slower than it asks may be cut off

        reader = asyncio.create_task(read_until_cut())
        batch = b""
        try:
            for i in range(REQUESTS):
                batch += frame([2, [i, 100_000_000 + i, None, b"\x01"]])
                if len(batch) > 60_000:
                    await ws.send(first_data(batch))
                    batch = b""
            await ws.send(first_data(batch))
        except websockets.ConnectionClosed:
            pass
        await asyncio.wait_for(reader, 120)


async def come_and_go(port):
    async def one(i):
        try:
            await talk_once(i)
        except websockets.ConnectionClosed:
            pass  # refused by a limit: it came and went all the same

    async def talk_once(i):
        async with websockets.connect(url(port), ssl=tls_context()) as ws:
            role = i % 2
            msg = frame([10, role, f"peer-{i}", "Linux", 10, 10, 1])
            if role == 0:
                msg += frame([1, [None, False, False]])
            else:
                msg += frame([2, [1, 123_456_789, None, b"\x01"]])
            await ws.send(first_data(msg))
            await asyncio.wait_for(ws.recv(), 10)

    for first in range(0, CONNECTIONS, AT_ONCE):
        await asyncio.gather(*(one(i) for i in range(first, first + AT_ONCE)))


def settle(pid, idle_rss, idle_fds):
    """Waits, with a generous deadline, for the server to give back what it took."""
    deadline = time.monotonic() + 60
    while True:
        rss, open_fds = rss_kib(pid), fds(pid)
        if rss <= idle_rss + RSS_MARGIN_KIB and open_fds <= idle_fds + FD_MARGIN:
            return rss, open_fds
        if time.monotonic() > deadline:
            raise AssertionError(f"rss {rss} KiB (idle {idle_rss}), fds {open_fds} (idle {idle_fds})")
        time.sleep(0.2)


def main():
    env = dict(os.environ)
    # Freed memory goes back at once, so what is measured is what the server still holds.
    env["ASAN_OPTIONS"] = env.get("ASAN_OPTIONS", "") + ":quarantine_size_mb=0:allocator_release_to_os_interval_ms=100"
    env.setdefault("TOVRICK_LOG", "error")
    with tempfile.TemporaryDirectory() as state:
        # One thread: each pool thread's allocator cache would keep freed memory resident.
        relay, lines = start(sys.argv[1], "--state", state, "--threads", "1", env=env)
        try:
            port = int(lines["WSS"].rsplit(":", 1)[1])
            # One connection first, so lazily made state counts as idle.
            asyncio.run(come_and_go_once(port))
            time.sleep(1)
            idle_rss, idle_fds = rss_kib(relay.pid), fds(relay.pid)
            print("idle: rss %d KiB, fds %d" % (idle_rss, idle_fds))

            asyncio.run(many_requests(port))
            print("after 100,000 requests: rss %d KiB, fds %d" % settle(relay.pid, idle_rss, idle_fds))
            asyncio.run(come_and_go(port))
            print("after %d connections: rss %d KiB, fds %d" % ((CONNECTIONS,) + settle(relay.pid, idle_rss, idle_fds)))
        finally:
            stop(relay)
    print("ok")


async def come_and_go_once(port):
    async with websockets.connect(url(port), ssl=tls_context()) as ws:
        await ws.send(first_data(frame([10, 1, "warm-up", "Linux", 10, 10, 1])))
        await asyncio.wait_for(ws.recv(), 10)


if __name__ == "__main__":
    main()
