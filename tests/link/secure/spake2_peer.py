"""One side of SPAKE2 from the python-spake2 package, for the interoperability test.

usage: spake2_peer.py SIDE PASSWORD_HEX ID_A_HEX ID_B_HEX ENTROPY_HEX [PEER_MESSAGE_HEX]
Prints this side's message in hex and, when the peer's message is given, the key in hex.
The entropy makes the run repeatable, so the test can ask once for the message and
once more for the key.
"""
import sys
from binascii import hexlify, unhexlify

from spake2 import SPAKE2_A, SPAKE2_B

side, password, id_a, id_b, entropy = sys.argv[1], *map(unhexlify, sys.argv[2:6])
make = SPAKE2_A if side == "A" else SPAKE2_B
state = make(password, idA=id_a, idB=id_b, entropy_f=lambda n: entropy[:n])
print(hexlify(state.start()).decode())
if len(sys.argv) > 6:
    print(hexlify(state.finish(unhexlify(sys.argv[6]))).decode())
