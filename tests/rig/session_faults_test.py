"""Faults on the road of a console-driven session through the rig: a wrong pairing
code, and the relay killed mid-session and started again.

usage: session_faults_test.py TOVRICK_RELAY TOVRICK_SESSION_RIG quic|wss wrong_pairing|relay_killed"""

import asyncio
import json
import sys
import time

from console_peer import connected_console, expect
from session_world import run_scenario


async def until(condition, what, timeout=30):
    end = time.monotonic() + timeout
    while not condition():
        expect(time.monotonic() < end, what)
        await asyncio.sleep(0.05)


async def wrong_pairing(world):
    console = await connected_console(world)
    wrong = "000000" if world.pairing_code != "000000" else "111111"
    reply = await console.call({"cmd": "connect", "code": world.control_code, "ch": 5, "pairing": wrong})
    expect(reply.get("err", {}).get("kind") == "pairingFailed", f"a wrong pairing code got {reply}")
    await until(lambda: "a pairing attempt did not complete" in world.rig_log_text(), "the host counted no failure")
    failures = [l for l in world.rig_log_text().splitlines() if "a pairing attempt did not complete" in l]
    expect(len(failures) == 1 and "failures=1" in failures[0], f"the host's failure lines: {failures}")

    reply = await console.call({"cmd": "connect", "code": world.control_code, "ch": 6, "pairing": world.pairing_code})
    expect("ok" in reply, f"the right pairing code after a wrong one got {reply}")
    await console.ws.close()


async def relay_killed(world):
    console = await connected_console(world)
    reply = await console.call({"cmd": "connect", "code": world.control_code, "ch": 5, "pairing": world.pairing_code})
    expect("ok" in reply, f"connect failed: {reply}")
    await console.event("hello")
    port = world.relay_port
    world.kill_relay()

    def closed():
        return [m["event"] for m in console.history if m.get("type") == "event" and m["event"]["type"] == "closed"]

    def lost():
        return [m for m in console.history if m.get("type") == "server" and m["state"]["state"] == "disconnected"]

    await until(lambda: closed() and lost(), "the console didn't see the session and the server go", timeout=60)
    expect(closed()[0]["retry"] is True, f"the session's end: {closed()}")
    expect(lost()[0]["state"]["reason"]["kind"] in ("serverLost", "serverUnreachable"), f"the server state: {lost()}")
    await until(lambda: "host disconnected from the server: lost connection to the server" in world.rig_log_text(),
                "the host didn't see the relay go", timeout=60)
    await until(lambda: world.audit_lines(), "the cut session left no audit line", timeout=60)
    audit = [json.loads(line) for line in world.audit_lines()]
    expect(len(audit) == 1 and audit[0]["outcome"].startswith("error: "), f"the audit lines: {audit}")

    world.start_relay(port)
    # The host's session is torn down with its link, whose next generation registers
    # at the relay that is back.
    await until(lambda: world.rig_log_text().count("host connected to the server code=") == 2,
                "the host didn't register again", timeout=60)
    await console.ws.close()


if __name__ == "__main__":
    run_scenario(*sys.argv[1:4], {"wrong_pairing": wrong_pairing, "relay_killed": relay_killed}[sys.argv[4]])
