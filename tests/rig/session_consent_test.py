"""Sessions that wait for the person at the host: the rig runs with unattended access
off, the test plays the local user through the consent popup's actions on the rig's
host, and the console (Python's websockets) reaches the host through a real
tovrick-relay. Nothing is shown or driven before the answer; an approval starts the
picture and the input, a refusal ends the session with its sentence.

usage: session_consent_test.py TOVRICK_RELAY TOVRICK_SESSION_RIG quic|wss approve|refuse|application"""

import asyncio
import ctypes
import json
import os
import sys
import time

from console_peer import connected_console, expect
from session_e2e_test import Decoder, halves, picture_arrives
from session_world import SessionWorld, run_scenario

RED, BLUE = 0xFF0000, 0x0000FF
W, H = SessionWorld.WIDTH, SessionWorld.HEIGHT
WAITING = "⏳ Aguardando aprovação do usuário local na máquina atendida..."
GRANTED = "✅ Acesso autorizado pelo usuário local."
REFUSED = "❌ Solicitação de acesso recusada pelo usuário local."
EARLY_INPUT = [{"type": "key", "code": "KeyQ", "down": True}, {"type": "key", "code": "KeyQ", "down": False}]
LATE_INPUT = [{"type": "mouseMove", "x": 0.5, "y": 0.25}, {"type": "text", "text": "depois"}]


async def until(condition, what, timeout=30):
    """The first true value of `condition()`; `what` (a text, or a function giving one at
    the end) says what never came."""
    end = time.monotonic() + timeout
    while not (found := condition()):
        if time.monotonic() >= end:
            raise AssertionError(what() if callable(what) else what)
        await asyncio.sleep(0.05)
    return found


def events(console, type_):
    return [m["event"] for m in console.history if m.get("type") == "event" and m["event"]["type"] == type_]


def chats(console, sender):
    return [e["text"] for e in events(console, "chat") if e["sender"] == sender]


async def waiting_session(world, application=False):
    """A console connected to the rig's host, whose session waits for the local user;
    the console, its session id and the request the popup shows."""
    console = await connected_console(world)
    reply = await console.call({"cmd": "connect", "code": world.control_code, "ch": 5,
                                "pairing": world.pairing_code, "application": application})
    expect("ok" in reply, f"connect failed: {reply}")
    sid = console.sid = reply["ok"]["sid"]
    await console.event("hello")
    await until(lambda: WAITING in chats(console, "Fennomar Pro"), "no waiting notice")
    requests = await until(world.consent_requests, "the popup shows no request")
    expect(len(requests) == 1, f"requests: {requests}")
    request = requests[0]
    expect(request["mode"] == ("application" if application else "desktop") and request["ip"] == "127.0.0.1"
           and request["safety"] == reply["ok"]["safety"] and request["timeoutSecs"] == 0 and request["chat"] == [],
           f"the popup shows {request}")
    return console, sid, request


async def chat_both_ways(world, console, sid, request):
    reply = await console.call({"cmd": "chat", "sid": sid, "text": "  bom dia, posso entrar?  "})
    expect("ok" in reply, f"chat refused: {reply}")
    await until(lambda: [(l["from"], l["text"]) for r in world.consent_requests() for l in r["chat"]]
                == [("controller", "bom dia, posso entrar?")],
                lambda: f"the technician's line isn't in the popup: {world.consent_requests()}")
    answer = await world.consent_action("sendConsentChat", sessionId=request["sessionId"], text="um momento")
    expect(answer == "ok sendConsentChat", f"the local line: {answer}")
    await until(lambda: chats(console, "Usuário local") == ["um momento"], "the local user's line didn't arrive")
    await until(lambda: [l["from"] for l in world.consent_requests()[0]["chat"]] == ["controller", "host"],
                lambda: f"the popup's chat: {world.consent_requests()}")


def nothing_shown_or_driven(world, console):
    expect(console.video.empty() and not events(console, "applications"), "the host showed something before the answer")
    expect(world.input_lines() == [], f"the host injected before the answer: {world.input_lines()}")


async def desktop_waits(world):
    world.painter.fill([(0, 0, W // 2, H, RED), (W // 2, 0, W - W // 2, H, BLUE)])
    console, sid, request = await waiting_session(world)
    reply = await console.call({"cmd": "input", "sid": sid, "events": EARLY_INPUT})
    expect("ok" in reply, f"input refused: {reply}")
    await chat_both_ways(world, console, sid, request)
    nothing_shown_or_driven(world, console)
    return console, sid, request


async def approve(world):
    console, sid, request = await desktop_waits(world)
    answer = await world.consent_action("respondConsent", sessionId=request["sessionId"], accept=True,
                                        permissions={"input": True})
    expect(answer == "ok respondConsent", f"the answer: {answer}")
    await until(lambda: GRANTED in chats(console, "Fennomar Pro"), "no approval notice")
    await until(lambda: world.consent_requests() == [], lambda: f"the popup still shows {world.consent_requests()}")
    await picture_arrives(console, Decoder(), sid, halves)

    for event in LATE_INPUT:
        reply = await console.call({"cmd": "input", "sid": sid, "events": [event]})
        expect("ok" in reply, f"input refused: {reply}")
    # The input sent before the answer was dropped, not held back.
    want = ["mouseMove 0.5 0.25", "text depois"]
    await until(lambda: [l.split(" ", 1)[1] for l in world.input_lines()] == want,
                lambda: f"the host's input service got {world.input_lines()}", timeout=10)

    reply = await console.call({"cmd": "disconnect", "sid": sid})
    expect("ok" in reply, f"disconnect refused: {reply}")
    await until(world.audit_lines, "the host wrote no audit line", timeout=60)
    await console.ws.close()


async def refuse(world):
    console, sid, request = await desktop_waits(world)
    answer = await world.consent_action("respondConsent", sessionId=request["sessionId"], accept=False,
                                        permissions={"input": True})
    expect(answer == "ok respondConsent", f"the answer: {answer}")
    closed = await until(lambda: events(console, "closed"), "the session didn't end")
    expect(closed[0]["reason"]["kind"] == "kicked" and closed[0]["retry"] is False, f"the end: {closed}")
    expect(events(console, "chat")[-1] == {"type": "chat", "sender": "Fennomar Pro", "text": REFUSED},
           f"the last chat line before the end: {events(console, 'chat')}")
    await until(lambda: world.consent_requests() == [], lambda: f"the popup still shows {world.consent_requests()}")
    lines = await until(world.audit_lines, "the host wrote no audit line", timeout=60)
    audit = json.loads(lines[0])
    expect(audit["outcome"] == "ok" and audit["peerIp"] == "127.0.0.1", f"audit line: {audit}")
    expect("local user rejected remote session" in world.rig_log_text(), "the host logged no refusal")
    nothing_shown_or_driven(world, console)
    await console.ws.close()


class TestWindow:
    """A top-level window of the test's own process, made on the painter's connection to
    the host's display and filled with the red and blue halves."""

    WIDTH, HEIGHT = 320, 240

    def __init__(self, painter, title):
        x = self.x = painter.x
        x.XCreateSimpleWindow.restype = ctypes.c_ulong
        x.XCreateSimpleWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_int, ctypes.c_uint,
                                          ctypes.c_uint, ctypes.c_uint, ctypes.c_ulong, ctypes.c_ulong]
        x.XStoreName.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_char_p]
        x.XInternAtom.restype = ctypes.c_ulong
        x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
        x.XChangeProperty.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_ulong, ctypes.c_int,
                                      ctypes.c_int, ctypes.c_void_p, ctypes.c_int]
        x.XMapWindow.argtypes = [ctypes.c_void_p, ctypes.c_ulong]
        self.d = painter.d
        self.w = x.XCreateSimpleWindow(self.d, painter.root, 200, 150, self.WIDTH, self.HEIGHT, 0, 0, RED)
        x.XStoreName(self.d, self.w, title.encode())
        # The host offers only windows of another process that it can name.
        pid = ctypes.c_ulong(os.getpid())
        x.XChangeProperty(self.d, self.w, x.XInternAtom(self.d, b"_NET_WM_PID", 0),
                          x.XInternAtom(self.d, b"CARDINAL", 0), 32, 0, ctypes.byref(pid), 1)
        x.XMapWindow(self.d, self.w)
        self.gc = x.XCreateGC(self.d, self.w, 0, None)
        self.paint()

    def paint(self):
        half = self.WIDTH // 2
        for left, colour in ((0, RED), (half, BLUE)):
            self.x.XSetForeground(self.d, self.gc, colour)
            self.x.XFillRectangle(self.d, self.w, self.gc, left, 0, half, self.HEIGHT)
        self.x.XSync(self.d, 0)


async def application(world):
    world.painter.fill([(0, 0, W, H, 0x00C000)])  # the desktop around the window is green
    window = TestWindow(world.painter, "Planilha de teste")
    console, sid, request = await waiting_session(world, application=True)
    reply = await console.call({"cmd": "application", "sid": sid})
    expect("ok" in reply, f"the window list request was refused: {reply}")
    await asyncio.sleep(1)  # a few window-list ticks of the host
    nothing_shown_or_driven(world, console)

    answer = await world.consent_action("respondConsent", sessionId=request["sessionId"], accept=True,
                                        permissions={"input": True})
    expect(answer == "ok respondConsent", f"the answer: {answer}")

    def offered():
        for listed in events(console, "applications"):
            for w in listed["windows"]:
                if w["title"] == "Planilha de teste":
                    return w
        return None

    reply = await console.call({"cmd": "application", "sid": sid})
    expect("ok" in reply, f"the window list request was refused: {reply}")
    chosen = await until(offered, lambda: f"the window isn't offered: {events(console, 'applications')}")
    expect((chosen["width"], chosen["height"]) == (TestWindow.WIDTH, TestWindow.HEIGHT), f"offered {chosen}")
    reply = await console.call({"cmd": "application", "sid": sid, "window": chosen["id"]})
    expect("ok" in reply, f"the window choice was refused: {reply}")
    window.paint()  # a change for the new capture to see
    await picture_arrives(console, Decoder(), sid, halves)

    reply = await console.call({"cmd": "disconnect", "sid": sid})
    expect("ok" in reply, f"disconnect refused: {reply}")
    await until(world.audit_lines, "the host wrote no audit line", timeout=60)
    await console.ws.close()


if __name__ == "__main__":
    scenarios = {"approve": approve, "refuse": refuse, "application": application}
    run_scenario(*sys.argv[1:4], scenarios[sys.argv[4]], unattended=False)
