"""An independent client: Python's websockets and cbor2 speak the relay frames and the
control records to a real tovrick-relay and check its hello and registration."""

import asyncio
import hashlib
import ssl
import struct
import subprocess
import sys

import cbor2
import websockets


def frame(value):
    body = cbor2.dumps(value)
    return struct.pack("<I", len(body)) + body


def first_data(payload):
    return b"\x01" + payload


async def talk(port, fingerprint):
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # pinned by fingerprint below
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    ctx.set_alpn_protocols(["http/1.1"])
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
    relay = subprocess.Popen([sys.argv[1], "--listen", "127.0.0.1:0"], stdout=subprocess.PIPE, text=True)
    try:
        # One line per listener, then the fingerprint.
        lines = {}
        while "certificate" not in lines:
            words = relay.stdout.readline().split()
            assert words, "relay ended before its start-up lines"
            lines[words[1]] = words[-1]
        fingerprint = lines["certificate"]
        port = int(lines["WSS"].rsplit(":", 1)[1])
        assert lines["QUIC"] == lines["WSS"], "QUIC and WSS listen on one port number"
        assert len(fingerprint) == 64
        asyncio.run(talk(port, fingerprint))
    finally:
        relay.terminate()
        assert relay.wait(10) == 0, "relay did not stop cleanly"
    print("ok")


if __name__ == "__main__":
    main()
