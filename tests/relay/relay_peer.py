"""What the independent Python clients of tovrick-relay share: control frames carried
in relay FirstData frames, the TLS context and starting the server."""

import ssl
import struct
import subprocess

import cbor2


def frame(value):
    body = cbor2.dumps(value)
    return struct.pack("<I", len(body)) + body


def first_data(payload):
    return b"\x01" + payload


def tls_context():
    ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_CLIENT)
    ctx.check_hostname = False
    ctx.verify_mode = ssl.CERT_NONE  # the tests pin the printed fingerprint themselves
    ctx.minimum_version = ssl.TLSVersion.TLSv1_3
    ctx.set_alpn_protocols(["http/1.1"])
    return ctx


def start(relay_path, *args, env=None):
    """Starts the server on a free port; returns it and its start-up lines by their second word."""
    relay = subprocess.Popen(
        [relay_path, "--listen", "127.0.0.1:0", *args], stdout=subprocess.PIPE, text=True, env=env
    )
    # One line per listener, then the fingerprint.
    lines = {}
    while "certificate" not in lines:
        words = relay.stdout.readline().split()
        assert words, "relay ended before its start-up lines"
        lines[words[1]] = words[-1]
    return relay, lines


def stop(relay):
    relay.terminate()
    assert relay.wait(10) == 0, "relay did not stop cleanly"
