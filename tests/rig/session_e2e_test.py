"""A whole session as the web interface's console worker drives it: Python's websockets
package, an independent client, speaks the console protocol to the session rig, which
reaches the host through a real tovrick-relay; ffmpeg decodes the video it receives
and the frames must show what an X client drew on the host's Xvfb.

usage: session_e2e_test.py TOVRICK_RELAY TOVRICK_SESSION_RIG quic|wss"""

import asyncio
import json
import struct
import sys
import time

import websockets

from console_peer import Console, expect
from session_world import SessionWorld, run_scenario

RED, BLUE, GREEN = 0xFF0000, 0x0000FF, 0x00C000
W, H = SessionWorld.WIDTH, SessionWorld.HEIGHT
TOLERANCE = 48  # per channel, after H.264 and the scale down


def header(packet):
    kind, flags, _codec, length = packet[0], packet[1], packet[2], packet[3]
    (seq,) = struct.unpack("<I", packet[4:8])
    width, height = struct.unpack("<HH", packet[8:12])
    return {"kind": kind, "keyframe": bool(flags & 1), "len": length, "seq": seq, "w": width, "h": height}


class Decoder:
    """The Annex B stream received so far, decoded by ffmpeg; the last frame as 16×9 RGB."""

    def __init__(self):
        self.stream = b""

    def feed(self, payload):
        self.stream += payload

    async def last_frame(self):
        proc = await asyncio.create_subprocess_exec(
            "ffmpeg", "-loglevel", "error", "-f", "h264", "-i", "pipe:0", "-vf", "scale=16:9:flags=area",
            "-f", "rawvideo", "-pix_fmt", "rgb24", "pipe:1",
            stdin=asyncio.subprocess.PIPE, stdout=asyncio.subprocess.PIPE, stderr=asyncio.subprocess.DEVNULL)
        frames, _ = await proc.communicate(self.stream)
        size = 16 * 9 * 3
        return frames[-size:] if len(frames) >= size else None


def matches(frame, expected):
    """`expected(x, y)` is the colour of the 16×9 cell; every cell within the tolerance."""
    for y in range(9):
        for x in range(16):
            at = (y * 16 + x) * 3
            want = expected(x, y)
            got = frame[at : at + 3]
            for c, shift in enumerate((16, 8, 0)):
                if abs(got[c] - ((want >> shift) & 0xFF)) > TOLERANCE:
                    return False
    return True


def halves(x, _y):
    return RED if x < 8 else BLUE


def green_top(x, y):
    return GREEN if y < 4 else halves(x, y)


async def picture_arrives(console, decoder, sid, expected, timeout=30):
    """Video packets are acknowledged and decoded until a frame shows `expected`."""
    end = time.monotonic() + timeout
    while time.monotonic() < end:
        try:
            packet = await asyncio.wait_for(console.video.get(), 1)
        except asyncio.TimeoutError:
            packet = None
        if packet is None or packet[0] != 1:
            continue
        decoder.feed(packet[header(packet)["len"]:])
        if console.video.empty():
            frame = await decoder.last_frame()
            if frame and matches(frame, expected):
                return
    raise AssertionError("the decoded video never showed the expected picture")


async def next_video(console, sid, where, timeout=30):
    end = time.monotonic() + timeout
    while True:
        packet = await asyncio.wait_for(console.video.get(), max(0.01, end - time.monotonic()))
        if packet[0] != 1:
            continue
        if where(header(packet)):
            return header(packet)


async def session(world):
    world.painter.fill([(0, 0, W // 2, H, RED), (W // 2, 0, W - W // 2, H, BLUE)])
    async with websockets.connect(world.console_url, origin=world.origin, max_size=None, ping_interval=None) as ws:
        console = Console(ws, ch=5)
        await console.server_connected()
        reply = await console.call({"cmd": "connect", "code": world.control_code, "ch": 5,
                                    "pairing": world.pairing_code})
        expect("ok" in reply, f"connect failed: {reply}")
        ok = reply["ok"]
        sid = console.sid = ok["sid"]
        expect(ok["code"].replace(" ", "") == world.control_code, f"the reply names another code: {ok}")
        expect(list(ok) == ["sid", "code", "hostName", "hostOs", "resume", "hostKey", "safety"], f"reply keys: {ok}")

        hello = (await console.event("hello"))["event"]
        expect(hello["displays"][0]["width"] == W and hello["displays"][0]["height"] == H, f"displays: {hello}")

        decoder = Decoder()
        await picture_arrives(console, decoder, sid, halves)
        # Acknowledged frames keep the host's window open: the stats show no stall.
        stats = (await console.event("stats", where=lambda e: e["frames"] > 0))["event"]
        expect(stats["stallPct"] == 0 and stats["width"] == W, f"stats: {stats}")

        world.painter.fill([(0, 0, W, H * 4 // 9, GREEN)])
        await picture_arrives(console, decoder, sid, green_top)

        events = [{"type": "mouseMove", "x": 0.25, "y": 0.5}, {"type": "mouseButton", "button": "left", "down": True},
                  {"type": "mouseButton", "button": "left", "down": False}, {"type": "key", "code": "KeyA", "down": True},
                  {"type": "key", "code": "KeyA", "down": False}, {"type": "text", "text": "hej"},
                  {"type": "wheel", "dx": 0, "dy": -3}]
        sent_at = time.monotonic()
        for event in events:  # one batch each, so that their order is the host's to keep
            reply = await console.call({"cmd": "input", "sid": sid, "events": [event]})
            expect("ok" in reply, f"input refused: {reply}")
        want = ["mouseMove 0.25 0.5", "mouseButton left down", "mouseButton left up", "key KeyA down", "key KeyA up",
                "text hej", "wheel 0 -3"]
        while [l.split(" ", 1)[1] for l in world.input_lines()] != want:
            expect(time.monotonic() - sent_at < 10, f"the host's input service got {world.input_lines()}")
            await asyncio.sleep(0.05)

        reply = await console.call({"cmd": "settings", "sid": sid, "settings": {
            "fps": 30, "bitrateKbps": 1500, "maxShort": 540, "adaptive": False, "codec": "h264"}})
        expect("ok" in reply, f"settings refused: {reply}")
        world.painter.fill([(0, 0, W, H, BLUE)])  # something to encode at the new size
        smaller = await next_video(console, sid, lambda h: h["h"] == 540)
        expect(smaller["w"] == 960, f"the smaller picture is {smaller}")

        reply = await console.call({"cmd": "disconnect", "sid": sid})
        expect("ok" in reply, f"disconnect refused: {reply}")
        reply = await console.call({"cmd": "keyframe", "sid": sid})
        expect(reply.get("err", {}).get("kind") == "noSession", f"the session is still there: {reply}")

        end = time.monotonic() + 60
        while not world.audit_lines():
            expect(time.monotonic() < end, "the host wrote no audit line")
            await asyncio.sleep(0.1)
    # The controller let go without a goodbye: the host's own rules end the session.
    line = json.loads(world.audit_lines()[0])
    expect(line["peerIp"] == "127.0.0.1" and line["transport"] == world.transport and line["accessMode"] == "hybrid",
           f"audit line: {line}")


if __name__ == "__main__":
    run_scenario(*sys.argv[1:4], session)
