"""Starts tovrick-relay on a free port, an Xvfb of its own at 1920×1080 and the session
rig beside them, prints the rig's lines (the control code, the pairing code and the
console URL with the origin to present) and runs until Ctrl-C.

usage: run_session.py TOVRICK_RELAY TOVRICK_SESSION_RIG [quic|wss] [unattended on|off]"""

import signal
import sys

from session_world import SessionWorld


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
        signal.sigwait({signal.SIGINT, signal.SIGTERM})
    finally:
        world.close()


if __name__ == "__main__":
    signal.pthread_sigmask(signal.SIG_BLOCK, {signal.SIGINT, signal.SIGTERM})
    main()
