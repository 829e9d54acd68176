"""The console's end of the console WebSocket, as the web interface's worker holds it:
replies by id, events in order, video packets of its channel, each acknowledged."""

import asyncio
import json
import socket
import struct
import time

import websockets


def expect(condition, what):
    if not condition:
        raise AssertionError(what)


class Console:
    """The console's end of the WebSocket: replies by id, events, video by channel."""

    def __init__(self, ws, ch):
        self.ws = ws
        self.ch = ch
        self.next_id = 1
        self.texts = asyncio.Queue()
        self.video = asyncio.Queue()
        self.replies = {}
        self.closed = None
        self.sid = None
        self.history = []  # every message but replies, in order
        self.reader = asyncio.get_running_loop().create_task(self._read())

    async def _read(self):
        try:
            async for m in self.ws:
                if isinstance(m, str):
                    j = json.loads(m)
                    if j.get("type") == "reply":
                        self.replies[j["id"]].set_result(j)
                    else:
                        self.history.append(j)
                        await self.texts.put(j)
                else:
                    (ch,) = struct.unpack("<I", m[:4])
                    if ch == self.ch:
                        await self.shown(m[4:])
                        await self.video.put(m[4:])
        except websockets.ConnectionClosed as closed:
            self.closed = closed

    async def call(self, body, timeout=30):
        body = dict(body, id=self.next_id)
        fut = asyncio.get_running_loop().create_future()
        self.replies[self.next_id] = fut
        self.next_id += 1
        await self.ws.send(json.dumps(body))
        return await asyncio.wait_for(fut, timeout)

    async def event(self, type_, timeout=30, where=lambda e: True):
        end = time.monotonic() + timeout
        while True:
            j = await asyncio.wait_for(self.texts.get(), max(0.01, end - time.monotonic()))
            if j.get("type") == type_ or (j.get("type") == "event" and j["event"]["type"] == type_ and where(j["event"])):
                return j

    async def server_connected(self):
        end = time.monotonic() + 30
        while True:
            j = await asyncio.wait_for(self.texts.get(), max(0.01, end - time.monotonic()))
            if j.get("type") == "server" and j["state"]["state"] == "connected":
                return

    def stop_reading(self):
        """Reads nothing more, as a console worker that has hung: once the websockets
        queue and the socket's (shrunk) receive buffer are full, the rig's writes stall."""
        self.reader.cancel()
        self.ws.transport.get_extra_info("socket").setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 4096)

    def resume_reading(self):
        self.reader = asyncio.get_running_loop().create_task(self._read())

    async def shown(self, packet):
        """Acknowledges each video frame, as the web interface does once it is on screen."""
        if self.sid is not None and packet[0] == 1:
            (seq,) = struct.unpack("<I", packet[4:8])
            await self.ws.send(b"\x01" + struct.pack("<II", self.sid, seq) + packet[12:13])


async def connected_console(world, ch=5):
    """A console on `world`'s rig whose controller is connected to the relay."""
    ws = await websockets.connect(world.console_url, origin=world.origin, max_size=None, ping_interval=None)
    console = Console(ws, ch)
    await console.server_connected()
    return console
