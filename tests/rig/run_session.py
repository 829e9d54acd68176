"""Starts tovrick-relay on a free port, an Xvfb of its own at 1920×1080 and the session
rig beside them, prints the rig's lines (the control code, the pairing code and the
console URL with the origin to present) and runs until Ctrl-C. Later lines of the rig
(the pending consent requests) are printed as they come, and lines typed here go to
the rig as the consent popup's actions.

usage: run_session.py TOVRICK_RELAY TOVRICK_SESSION_RIG [quic|wss] [unattended on|off]"""

import signal
import sys
import threading
import time

from session_world import SessionWorld


def forward_actions(world):
    for line in sys.stdin:
        world.rig.stdin.write(line.encode())
        world.rig.stdin.flush()


def echo_later_lines(world):
    shown = 0
    while True:
        with world.rig_later.lock:
            lines = world.rig_later.lines[shown:]
        for line in lines:
            print(line, flush=True)
        shown += len(lines)
        time.sleep(0.1)


def main():
    relay, rig = sys.argv[1:3]
    transport = sys.argv[3] if len(sys.argv) > 3 else "quic"
    unattended = (sys.argv[4] if len(sys.argv) > 4 else "on") == "on"
    world = SessionWorld(relay, rig, transport, unattended)
    try:
        print(f"display {world.display}")
        print(f"relay 127.0.0.1:{world.relay_port} sha256 {world.fingerprint}")
        print(f"control-code {world.control_code}")
        print(f"pairing-code {world.pairing_code}")
        print(f"console-url {world.console_url}")
        print(f"console-origin {world.origin}")
        print(f"config {world.config}", flush=True)
        threading.Thread(target=forward_actions, args=(world,), daemon=True).start()
        threading.Thread(target=echo_later_lines, args=(world,), daemon=True).start()
        signal.sigwait({signal.SIGINT, signal.SIGTERM})
    finally:
        world.close()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    main()
