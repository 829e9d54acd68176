"""An independent client: Python's websockets and cbor2 speak the relay frames and the
control records to a real tovrick-relay and check its hello and registration, its
refusals of what no client sends, and that a restart keeps its certificate."""

import asyncio
import hashlib
import os
import struct
import subprocess
import sys
import tempfile

import cbor2
import websockets

from relay_peer import first_data, frame, start, stop, tls_context


async def plain_request(port):
    """A plain HTTPS request learns what it reached."""
    reader, writer = await asyncio.open_connection("127.0.0.1", port, ssl=tls_context())
    writer.write(b"GET / HTTP/1.1\r\nHost: relay\r\n\r\n")
    reply = await asyncio.wait_for(reader.read(), 5)
    writer.close()
    assert reply.startswith(b"HTTP/1.1 426"), reply[:40]
    assert b"relay server" in reply, reply


async def oversized_data(port):
    """A Data frame beyond 64 KiB ends the connection instead of being held."""
    async with websockets.connect(f"wss://127.0.0.1:{port}/zr-relay/v1", ssl=tls_context(), max_size=None) as ws:
        await ws.send(b"\x03" + struct.pack("<II", 1, 0))
        await ws.send(b"\x04" + struct.pack("<I", 1) + bytes(65537))
        try:
            while True:
                await asyncio.wait_for(ws.recv(), 5)
        except websockets.ConnectionClosed:
            return


async def talk(port, fingerprint):
    ctx = tls_context()
    async with websockets.connect(f"wss://127.0.0.1:{port}/zr-relay/v1", ssl=ctx) as ws:
        der = ws.transport.get_extra_info("ssl_object").getpeercert(binary_form=True)
        assert hashlib.sha256(der).hexdigest() == fingerprint, "certificate is not the one printed"
        hello = [10, 0, "py-host", "Linux", 10, 10, 1]
        register = [1, [None, False, False]]
        await ws.send(first_data(frame(hello) + frame(register)))
        stream = b""
        messages = []
        while len(messages) < 2:
            msg = await asyncio.wait_for(ws.recv(), 5)
            assert isinstance(msg, bytes) and msg[0] == 1, f"unexpected relay frame {msg[:1]!r}"
            stream += msg[1:]
            while len(stream) >= 4:
                (n,) = struct.unpack("<I", stream[:4])
                if len(stream) < 4 + n:
                    break
                messages.append(cbor2.loads(stream[4 : 4 + n]))
                stream = stream[4 + n :]
        server_hello, registered = messages
        assert server_hello[0] == 10, server_hello
        assert registered[0] == 1, registered
        code, secret = registered[1]
        assert 100_000_000 <= code <= 999_999_999, code
        assert isinstance(secret, bytes) and len(secret) == 16, secret
        # An unknown request closes the connection with a relay Close frame.
        await ws.send(first_data(frame([77, []])))
        while True:
            msg = await asyncio.wait_for(ws.recv(), 5)
            if msg[0] == 9:
                (close_code,) = struct.unpack("<I", msg[1:5])
                assert close_code == 1, close_code
                break


def main():
    relay_path = sys.argv[1]
    usage = subprocess.run([relay_path, "--help"], capture_output=True, text=True, check=True).stdout
    for option in ("--listen", "--state", "--cert", "--key", "--threads", "--help", "TOVRICK_LOG"):
        assert option in usage, option
    bad = subprocess.run([relay_path, "--listen", "127.0.0.1:http"], capture_output=True, text=True)
    assert bad.returncode == 2 and "not a port number" in bad.stderr, bad
    for count in ("0", "257", "4x", ""):
        bad = subprocess.run([relay_path, "--listen", "127.0.0.1:0", "--threads", count], capture_output=True, text=True)
        assert bad.returncode == 2 and "not a thread count" in bad.stderr, (count, bad)

    with tempfile.TemporaryDirectory() as home:
        state = os.path.join(home, "state")
        relay, lines = start(relay_path, "--state", state, "--threads", "4")
        try:
            fingerprint = lines["certificate"]
            port = int(lines["WSS"].rsplit(":", 1)[1])
            assert lines["QUIC"] == lines["WSS"], "QUIC and WSS listen on one port number"
            assert len(fingerprint) == 64
            asyncio.run(talk(port, fingerprint))
            asyncio.run(plain_request(port))
            asyncio.run(oversized_data(port))
        finally:
            stop(relay)
        assert os.stat(state).st_mode & 0o077 == 0, "the state folder is owner-only"
        assert os.stat(os.path.join(state, "key.pem")).st_mode & 0o077 == 0, "the key is owner-only"
        relay, lines = start(relay_path, "--state", state)
        stop(relay)
        assert lines["certificate"] == fingerprint, "a restart keeps the certificate"
    print("ok")


if __name__ == "__main__":
    main()
